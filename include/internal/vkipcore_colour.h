/* Shared pieces of the colour filters: 24-bit rows as colours, the
 * twenty-per-cent progress rule and the hand-over of a working copy that
 * was turned to the top-left view. */
#ifndef VKIPCORE_COLOUR_H
#define VKIPCORE_COLOUR_H

#include <cstdint>

#include "vkipcore_frame.h"

namespace vkip {

/* Byte positions of red, green and blue in a stored 24-bit pixel: order 1
 * keeps B, G, R, every other order R, G, B. */
struct Rgb24Layout {
  int r, g, b;
  explicit Rgb24Layout(const BitmapRecord* b24)
      : r(b24->channelOrder == 1 ? 2 : 0), g(1), b(b24->channelOrder == 1 ? 0 : 2) {}
};

/* Reports 20 k per cent (k = 1..4, each once) the first time
 * x > k (width / 5) and y > k (height / 5) hold together. */
class FifthsProgress {
 public:
  FifthsProgress(ExportFrame* frame, int width, int height)
      : frame_(frame), stepX_(width / 5), stepY_(height / 5) {}
  /* Answers 1 to go on, or the caller's answer to stop. */
  int At(int x, int y) {
    while (next_ <= 4 && x > next_ * stepX_ && y > next_ * stepY_) {
      const int r = frame_ ? frame_->Report(20 * next_) : VKIP_OK;
      ++next_;
      if (r != VKIP_OK) return r;
    }
    return VKIP_OK;
  }

 private:
  ExportFrame* frame_;
  int stepX_, stepY_;
  int next_ = 1;
};

/* Gives the caller the working copy's data (see WorkingBitmap::HandOverTo).
 * When the copy was turned to another view, the caller's region is
 * replaced by the copy's, which was turned with the pixels. */
inline int HandOverTurned(WorkingBitmap& work, BitmapRecord* caller) {
  const bool turned = work->viewCode != caller->viewCode;
  RunList* runs = nullptr;
  if (turned && ImageHasRegion(caller)) {
    runs = work->regionRuns;
    work->regionRuns = nullptr;
  }
  const int r = work.HandOverTo(caller);
  if (r != VKIP_OK) {
    if (runs) FreeRegionRunList(runs);
    return r;
  }
  if (turned && caller->regionRuns) {
    ClearImageRegion(caller);
    caller->regionRuns = runs;
  }
  return VKIP_OK;
}

/* Rows of a rectangle of an image read once through a row reader: width x
 * samples values of bits (8 or 16) per row, rows packed. */
struct ImageRows {
  ScopedBlock<uint8_t> data;
  int width = 0, height = 0, samples = 0, bits = 0;
  size_t rowBytes = 0;
  uint8_t* Row(int y) const { return data.get() + static_cast<size_t>(y) * rowBytes; }
  /* Reads rect (inside the image) in the reader mode. 1 or a code. */
  int Load(BitmapRecord* b, int mode, const RECT& rect);
};

/* Sums of absolute differences of n samples. */
uint64_t SadRow8(const uint8_t* a, const uint8_t* b, int n);
uint64_t SadRow16(const uint16_t* a, const uint16_t* b, int n);

/* The sum of absolute differences of the template tp against the window of
 * im at column x, row r (16-bit samples when kWide), or bound + 1 as soon
 * as a row takes it past bound. */
template <bool kWide>
uint64_t WindowSad(const ImageRows& im, const ImageRows& tp, int x, int r, uint64_t bound) {
  const int n = tp.width * tp.samples;
  uint64_t sum = 0;
  for (int j = 0; j < tp.height; ++j) {
    if (kWide)
      sum += SadRow16(reinterpret_cast<const uint16_t*>(im.Row(r + j)) + static_cast<size_t>(x) * im.samples,
                      reinterpret_cast<const uint16_t*>(tp.Row(j)), n);
    else
      sum += SadRow8(im.Row(r + j) + static_cast<size_t>(x) * im.samples, tp.Row(j), n);
    if (sum > bound) return bound + 1;
  }
  return sum;
}

/* The deep class of the template searches: 12, 48 and 64 bits, and 16-bit
 * grey. */
bool IsDeepClass(const BitmapRecord* b);

/* A form of an image that a read-only search can use: the image itself
 * when its samples are unsigned and its rows run in the top-left view,
 * else a copy made so (the caller's image is never changed, so nothing
 * needs undoing). *use receives the record to read. */
inline int ReadableTopLeft(BitmapRecord* image, WorkingBitmap& copy, BitmapRecord** use) {
  *use = image;
  if (!IsSigned(image) && image->viewCode == 1) return VKIP_OK;
  VKIP_TRY(copy.Duplicate(image));
  if (IsSigned(copy.get())) VKIP_TRY(ConvertSignedToUnsigned(copy.get(), 0, 0));
  if (copy->viewCode != 1)
    VKIP_TRY(Muted([&] { return CopyWithOrientation(nullptr, copy.get(), VKIP_BITMAP_RECORD_SIZE, 1, 0); }));
  *use = copy.get();
  return VKIP_OK;
}

}  // namespace vkip

#endif /* VKIPCORE_COLOUR_H */
