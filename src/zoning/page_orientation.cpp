// Basic page orientation: whether a page lies on its side, told by the bands
// of text rows of a reduced 1-bit copy before and after a quarter turn (text
// lines run across the page, so an upright page shows more bands across its
// height than a turned one).
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

int CountTextBands(BitmapRecord* page, int* count) {
  *count = 0;
  const int width = page->pixelWidth, height = page->pixelHeight;
  vkip::ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(page->rowStride) + 8, 1));
  if (!row) return VKIP_ERR_FAIL;
  RGBQUAD palette[2] = {};
  ReadImagePaletteAll(page, 0, 2, palette);
  auto white = [](const RGBQUAD& q) { return q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255; };
  const bool white0 = white(palette[0]), white1 = white(palette[1]);
  int bands = 0, ends = 0;
  bool inBand = false;
  for (int y = 0; y < height; ++y) {
    const int r = ReadImageRow(page, row.get(), y, page->rowStride);
    if (r < VKIP_OK) return r;
    // Blank: the first pixel that is not white lies in the last three
    // columns, or there is none.
    int first = width;
    for (int x = 0; x < width; ++x) {
      const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
      if (!(bit ? white1 : white0)) {
        first = x;
        break;
      }
    }
    const bool blank = first >= width - 3;
    const bool endsBand = blank && inBand;
    if (!blank && !inBand) {
      inBand = true;
      ++bands;
    } else if (endsBand) {
      inBand = false;
      ++ends;
    }
    // The last row adds one more, once: when it ends a band, when it is not
    // blank, or when the page holds a single band (so one band that ends
    // before the last row counts 2).
    if (y == height - 1 && (endsBand || !blank || bands == 1)) ++ends;
  }
  *count = ends;
  return VKIP_OK;
}

}  // namespace vkip_zoning

namespace {

// The reduced 1-bit copy of the page: thresholded at 181, scaled so that its
// shorter side lands near 1000 pixels (height 1400 on landscape pages), and
// cleared of scanner borders when its edges carry ink.
int PrepareOrientationCopy(const BitmapRecord* page, vkip::WorkingBitmap* c) {
  VKIP_TRY(c->Duplicate(page));
  BitmapRecord* b = c->get();
  if (b->regionRuns) ClearImageRegion(b);
  VKIP_TRY(ThresholdImage(b, 181, 255, 0x000000, 0xFFFFFF, 0));
  const int w = b->pixelWidth, h = b->pixelHeight;
  float s = 1.0f;
  if (w > h && h > 700) s = static_cast<float>(h) / 700.0f;
  else if (w <= h && w > 500) s = static_cast<float>(w) / 500.0f;
  s *= 0.5f;
  const int nw = static_cast<int>(static_cast<float>(w) / s), nh = static_cast<int>(static_cast<float>(h) / s);
  if (nw != w || nh != h) VKIP_TRY(ResizeImage(b, nw, nh, 0));
  if (b->bitDepth != 1) VKIP_TRY(ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, 1, 0, 0, nullptr, 0, 0, 0));
  if (HasInkOnEdges(b) == 1) {
    BorderRemoveOptions o;
    std::memset(&o, 0, sizeof o);
    o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
    o._uBorderToRemove = 15;
    o._iBorderPercent = 20;
    o._iWhiteNoiseLength = 9;
    o._iVariance = 3;
    o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
    VKIP_TRY(RemoveWorkingCopyBorders(b, &o));
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_BasicOrientation(const VKImageList* list, int* turned) {
  if (list == nullptr || turned == nullptr) return VKIP_ERR_NULL;
  BitmapRecord first;
  std::memset(&first, 0, sizeof first);
  // An empty list has no first page to read: refuse it rather than copy a
  // page that is not there.
  if (ImageListGet(list, 0, &first, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK ||
      !(first.stateFlags & VKB_STATE_ALLOCATED))
    return VKIP_ERR_NOBITMAP;
  vkip::CallbackMute mute;
  vkip::WorkingBitmap c;
  VKIP_TRY(PrepareOrientationCopy(&first, &c));
  int upright = 0, across = 0;
  VKIP_TRY(vkip_zoning::CountTextBands(c.get(), &upright));
  VKIP_TRY(RotateImage(c.get(), 9000, 1, 0));
  VKIP_TRY(vkip_zoning::CountTextBands(c.get(), &across));
  *turned = across > upright ? 1 : 0;
  return VKIP_OK;
}
