// Automatic seed segmentation: the object inside a seed rectangle becomes
// the bitmap's region. A 24-bit copy of the rectangle is tissue-equalised,
// stretched, smoothed and binarized; the majority colour of its border is the
// background; an outline through the first object pixel from the top and
// from the bottom of every column bounds the object, and the object-coloured
// pixels inside it form the region.
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_regiontools.h"

namespace {

constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kWhite = 0xFFFFFF;

// Object colour of a binarized copy: white when its border is mostly black,
// else black (a tie segments the black pixels).
COLORREF ObjectColour(const BitmapRecord* copy) {
  const int32_t W = copy->pixelWidth, H = copy->pixelHeight;
  int64_t dark = 0, light = 0;
  auto census = [&](int32_t row, int32_t column) { (ReadPixelColor(copy, row, column) == 0 ? dark : light) += 1; };
  for (int32_t x = 0; x < W; ++x) census(0, x);
  for (int32_t y = 0; y < H; ++y) census(y, 0);
  for (int32_t x = 0; x < W; ++x) census(H - 1, x);
  for (int32_t y = 0; y < H; ++y) census(y, W - 1);
  return dark > light ? kWhite : kBlack;
}

// Marks the pixels of row y that have the object's colour (1, else 0). A
// 24-bit row is compared byte by byte: black and white read the same in
// either channel order.
int ObjectRow(const BitmapRecord* copy, int32_t y, COLORREF object, uint8_t* stored, uint8_t* marks) {
  const int32_t W = copy->pixelWidth;
  if (copy->bitDepth == 24) {
    VKIP_TRY(ReadImageRow(copy, stored, y, copy->rowStride));
    const uint8_t v = object == kBlack ? 0x00 : 0xFF;
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t* p = stored + 3 * static_cast<size_t>(x);
      marks[x] = p[0] == v && p[1] == v && p[2] == v;
    }
    return VKIP_OK;
  }
  for (int32_t x = 0; x < W; ++x) marks[x] = ReadPixelColor(copy, y, x) == object;
  return VKIP_OK;
}

// The outline: per column the first object pixel from the top (rows 0 ..
// H - 2) left to right, then the first from the bottom (rows H - 1 .. 1)
// right to left. One pass over the rows in storage order finds both for
// every column. The number of points, or a negative code.
int32_t TraceOutline(const BitmapRecord* copy, COLORREF object, POINT* points) {
  const int32_t W = copy->pixelWidth, H = copy->pixelHeight;
  const size_t width = static_cast<size_t>(W);
  vkip::ScopedBlock<int32_t> top(VK_ALLOC(2 * width, sizeof(int32_t)));
  vkip::ScopedBlock<uint8_t> stored(VK_ALLOC(static_cast<size_t>(copy->rowStride) + width, 1));
  if (!top || !stored) return VKIP_ERR_FAIL;
  int32_t* bottom = top.get() + width;
  uint8_t* marks = stored.get() + copy->rowStride;
  for (size_t x = 0; x < width; ++x) top.get()[x] = bottom[x] = -1;
  for (int32_t y = 0; y < H; ++y) {
    VKIP_TRY(ObjectRow(copy, y, object, stored.get(), marks));
    for (size_t x = 0; x < width; ++x) {
      if (!marks[x]) continue;
      if (top.get()[x] < 0 && y <= H - 2) top.get()[x] = y;
      if (y >= 1) bottom[x] = y;
    }
  }
  int32_t n = 0;
  for (int32_t x = 0; x < W; ++x)
    if (top.get()[x] >= 0) points[n++] = {x, top.get()[x]};
  for (int32_t x = W - 1; x >= 0; --x)
    if (bottom[x] >= 0) points[n++] = {x, bottom[x]};
  return n;
}

}  // namespace

int ShrinkRegionToObject(BitmapRecord* copy) {
  if (!copy) return VKIP_ERR_NOBITMAP;
  vkip::ScopedBlock<POINT> outline(VK_ALLOC(2 * static_cast<size_t>(copy->pixelWidth), sizeof(POINT)));
  if (!outline) return VKIP_ERR_FAIL;
  VKIP_TRY(V_TissueEqualizeBitmap(copy, 2));
  VKIP_TRY(ImageOp102(copy, 1000, 0, 0, 0));
  VKIP_TRY(ImageOp97(copy, 75, 0));
  VKIP_TRY(V_AutoBinarizeBitmap(copy, 0, 0x41));
  const COLORREF object = ObjectColour(copy);
  const COLORREF background = object == kWhite ? kBlack : kWhite;
  const int32_t count = TraceOutline(copy, object, outline.get());
  if (count < 0) return count;
  if (SetImageRegionPolygon(copy, nullptr, outline.get(), count, 1, VKP_COMBINE_OUTSIDE) != VKIP_OK &&
      ImageHasRegion(copy))
    ClearImageRegion(copy);
  outline.reset();
  int r = FillImage(copy, background);
  if (r == VKIP_OK) r = ClearImageRegion(copy);
  if (r == VKIP_OK) r = SetImageRegionColorRange(copy, object, object, VKP_COMBINE_SET);
  if (r == VKIP_OK) r = ImageOp66(copy);
  if (r != VKIP_OK && ImageHasRegion(copy)) ClearImageRegion(copy);
  return r;
}

void FreeAutoSegmentTemps(BitmapRecord* copy, HRGN region) {
  if (copy) {
    if (ImageHasRegion(copy)) ClearImageRegion(copy);
    FreeImageData(copy);
    VK_FREE(copy);
  }
  if (region) {
    TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
    DeleteTrackedObject(region, __LINE__, __FILE__);
  }
}

namespace {

// The working copy of the seed rectangle, 24-bit and unsigned. The caller's
// samples are left as they are: a round trip of deep grey data through 24
// bits would lose their low bits.
int CropSeed(BitmapRecord* bitmap, const RECT& seed, BitmapRecord* copy) {
  VKIP_TRY(CropImageCopy(copy, bitmap, VKIP_BITMAP_RECORD_SIZE, seed.left, seed.top, seed.right - seed.left,
                         seed.bottom - seed.top));
  if (ImageHasRegion(copy)) VKIP_TRY(ClearImageRegion(copy));
  if (vkip::IsSigned(copy)) {
    VKIP_TRY(ImageOp28(copy, 0));
    VKIP_TRY(ConvertSignedToUnsigned(copy, 0, 0));
  }
  if (copy->bitDepth != 24)
    VKIP_TRY(ChangeBitsPerPixel(copy, copy, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, 0, 0, 0, 0));
  return VKIP_OK;
}

int AutoSegment(BitmapRecord* bitmap, const RECT& seed, ProgressState* progress) {
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, 1));
  auto* copy = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  if (!copy) return VKIP_ERR_FAIL;
  HRGN region = nullptr;
  int r = CropSeed(bitmap, seed, copy);
  if (r == VKIP_OK) r = ReportProgress(progress, 10);
  if (r == VKIP_OK) r = ShrinkRegionToObject(copy);
  if (r == VKIP_OK) r = ReportProgress(progress, 90);
  if (r == VKIP_OK) r = CopyImageRegionOut(copy, 0, &region);
  if (r == VKIP_OK) {
    OffsetRgn(region, seed.left, seed.top);
    r = SetImageRegionFromGdi(bitmap, nullptr, region, VKP_COMBINE_SET);
  }
  FreeAutoSegmentTemps(copy, region);
  return r;
}

}  // namespace

VKIP_API(int) V_AutoSegmentBitmap(BitmapRecord* bitmap, const RECT* seedRect, uint32_t) {
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(nullptr, nullptr, &old, &oldData);
  struct Restore {
    VKStatusCallback cb;
    void* data;
    ~Restore() { SwapStatusCallback(cb, data, nullptr, nullptr); }
  } restore{old, oldData};
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  VKIP_TRY(vkip::CheckNotNull(seedRect));
  const RECT seed = *seedRect;
  if (seed.left < 0 || seed.top < 0 || seed.right > bitmap->pixelWidth - 1 || seed.bottom > bitmap->pixelHeight - 1 ||
      seed.right <= seed.left || seed.bottom <= seed.top)
    return VKIP_ERR_PARAM;
  ProgressState progress{};
  VKIP_TRY(StartProgress(&progress));
  VKIP_TRY(ReportProgress(&progress, 0));
  VKIP_TRY(AutoSegment(bitmap, seed, &progress));
  return ReportProgress(&progress, 100);
}
