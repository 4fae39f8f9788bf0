// The background colour of rectangles of a 1-bit page: the inverted-page
// test on each rectangle of a black-and-white copy tells which of the page's
// two palette colours covers most of it.
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_pages.h"

namespace {

bool IsEntry(const RGBQUAD& q, uint8_t v) { return q.rgbBlue == v && q.rgbGreen == v && q.rgbRed == v; }

}  // namespace

VKIP_API(int) V_GetBitmapBackgroundColor(BitmapRecord* bitmap, RECT* rects, uint32_t count, uint32_t* colors,
                                         int /*reserved*/) {
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  if (rects == nullptr || colors == nullptr) return VKIP_ERR_PARAM;
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  // The inverted-page test answers -27 for such pages; give it before the
  // palette is read.
  if (copy->bitDepth != 1 || copy->paletteCount < 2 || copy->paletteEntries == nullptr)
    return f.Finish(VKIP_ERR_DEPTH);
  RGBQUAD palette[2];
  std::memcpy(palette, copy->paletteEntries, sizeof palette);
  // The test compares the dark and the light level of a black-and-white
  // page: pixels of entry 0 count as dark whatever the caller's colours.
  if (!IsEntry(palette[0], 0) || !IsEntry(palette[1], 255)) {
    copy->paletteEntries[0] = RGBQUAD{0, 0, 0, 0};
    copy->paletteEntries[1] = RGBQUAD{255, 255, 255, 0};
  }
  const int width = copy->pixelWidth, height = copy->pixelHeight;
  for (uint32_t i = 0; i < count; ++i) {
    RECT& r = rects[i];
    {
      vkip::CallbackMute mute;
      // The caller's rectangle is rewritten in place for a page that is not
      // shown top-left: callers read the stored coordinates back from it.
      if (bitmap->viewCode != 1) {
        const int m = MapRectToView(bitmap, 1, &r);
        if (m != VKIP_OK) return f.Finish(m);
      }
      if (r.left < 0 || r.top < 0 || r.right > width || r.bottom > height || r.right <= r.left ||
          r.bottom <= r.top)
        return f.Finish(VKIP_ERR_RECT);
      int rc = SetImageRegionRect(copy.get(), nullptr, &r, VKP_COMBINE_SET);
      if (rc != VKIP_OK) return f.Finish(rc);
      int inverted = 0;
      rc = V_InvertedPageBitmap(copy.get(), &inverted, 1);
      if (rc != VKIP_OK) return f.Finish(rc);
      const RGBQUAD& c = inverted ? palette[0] : palette[1];
      uint8_t* out = reinterpret_cast<uint8_t*>(&colors[i]);
      out[0] = c.rgbBlue;
      out[1] = c.rgbGreen;
      out[2] = c.rgbRed;
    }
    VKIP_FRAME_TRY(f, f.Report(static_cast<int>(99ull * (i + 1) / count)));
  }
  f.Report(100);
  return f.Finish(VKIP_OK);
}
