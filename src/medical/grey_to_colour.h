// The pass that the colourisation and the data selection share: a grey
// source of 8, 12 or 16 bits becomes a new 24-bit destination (B, G, R,
// colour order 1, the source's view and region). Every pixel starts as its
// display grey; the pixels inside the source's region are painted by the
// caller's rule.
#ifndef VKIPCORE_MEDICAL_GREY_TO_COLOUR_H
#define VKIPCORE_MEDICAL_GREY_TO_COLOUR_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace vkip {

// One source row as the grey reader delivers it: bytes for 8-bit data,
// 16-bit words otherwise (12-bit samples in the top 12 bits).
struct GreyRow {
  const uint8_t* bytes;
  const uint16_t* words;
};

// An open data access, closed at the end of the scope unless End() was
// called.
class AccessScope {
 public:
  AccessScope() = default;
  ~AccessScope() { End(); }
  AccessScope(const AccessScope&) = delete;
  AccessScope& operator=(const AccessScope&) = delete;
  bool Begin(BitmapRecord* b) {
    if (BeginImageAccess(b, 0) != VKIP_OK) return false;
    b_ = b;
    if (!b->pixelData) {
      End();
      return false;
    }
    return true;
  }
  int End() {
    BitmapRecord* b = b_;
    b_ = nullptr;
    return b ? EndImageAccess(b, 1, VKIP_OK) : VKIP_OK;
  }
 private:
  BitmapRecord* b_ = nullptr;
};

class GreyToColour {
 public:
  // Opens the source reader and makes the grey tests: -12 for colour or a
  // depth other than 8, 12 or 16.
  int Open(BitmapRecord* source) {
    source_ = source;
    VKIP_TRY(in_.Open(source, VKP_MODE_SAMPLES));
    if (GetReaderSamplesPerPixel(in_.get()) != 1) return VKIP_ERR_NEEDGRAY;
    const int d = source->bitDepth;
    if (d != 8 && d != 12 && d != 16) return VKIP_ERR_NEEDGRAY;
    bytes_ = GetReaderBitsPerSample(in_.get()) == 8;
    // Rows read as stored give the same samples when no palette stands
    // between the index and the grey.
    raw_ = d == 12 || (d == 16 && source->channelOrder == 2) || (d == 8 && IdentityGrey(source));
    return VKIP_OK;
  }
  bool Bytes() const { return bytes_; }

  // Creates destination (overwritten, never read; freed again on failure)
  // and fills it: grey(row, x) gives a pixel's display grey, paint(row, x,
  // bgr) sets all three bytes of a pixel inside the region. Progress runs from 0 to 100 per
  // row.
  template <class Grey, class Paint>
  int Run(BitmapRecord* destination, Grey grey, Paint paint) {
    BitmapRecord* src = source_;
    DestinationGuard out(destination);
    destination->stateFlags &= ~VKB_STATE_ALLOCATED;
    VKIP_TRY(CreateImage(destination, VKIP_BITMAP_RECORD_SIZE, 0x201, src->pixelWidth, src->pixelHeight, 24, 1,
                         nullptr, src->viewCode, nullptr, 0));
    const bool region = ImageHasRegion(src) != 0;
    if (region) {
      ScopedGdiRegion rgn;
      VKIP_TRY(CopyImageRegionOut(src, 0, rgn.out()));
      VKIP_TRY(SetImageRegionFromGdi(destination, nullptr, rgn.get(), VKP_COMBINE_SET));
    }
    ScopedRowReader dst;
    VKIP_TRY(dst.Open(destination, VKP_MODE_SAMPLES));
    const int W = src->pixelWidth;
    const size_t stored = static_cast<size_t>(std::max(src->rowStride, 0)) + 8;
    ScopedBlock<uint8_t> srcRow(raw_ ? VK_ALLOC_ZEROED(stored + 2 * static_cast<size_t>(W) + 8, 1)
                                     : AllocRowBuffer(in_.get()));
    ScopedBlock<uint8_t> dstRow(VK_ALLOC_ZEROED(static_cast<size_t>(destination->rowStride) + 8, 1));
    int32_t capacity = 0;
    VKIP_TRY(GetRowSegmentCapacity(src, &capacity));
    ScopedBlock<int32_t> segments(VK_ALLOC(static_cast<size_t>(capacity), sizeof(int32_t)));
    if (!srcRow || !dstRow || !segments) return VKIP_ERR_FAIL;
    RECT bounds;
    VKIP_TRY(ImageRegionBounds(src, 0, &bounds));
    VKIP_TRY(SetupRowReader(in_.get()));
    VKIP_TRY(BeginRowPass(dst.get(), 0, 100));
    // The new bitmap is written in place when its data are addressable.
    AccessScope access;
    const bool direct = IsAddressable(destination) && access.Begin(destination);

    // Raw rows: the stored row first, then its samples as words (12 bits
    // unpacked and moved to the top of the word, like the reader does).
    uint16_t* words = raw_ ? reinterpret_cast<uint16_t*>(srcRow.get() + ((stored + 1) & ~size_t{1}))
                           : reinterpret_cast<uint16_t*>(srcRow.get());
    // 8-bit rows of an addressable source are read in place, and the rows
    // of the new bitmap are painted in place.
    AccessScope srcAccess;
    const bool srcDirect = raw_ && src->bitDepth == 8 && IsAddressable(src) && srcAccess.Begin(src);
    GreyRow row = {srcRow.get(), words};
    uint8_t* o = dstRow.get();
    for (int y = 0; y < src->pixelHeight; ++y) {
      if (direct) o = destination->pixelData + static_cast<size_t>(y) * destination->rowStride;
      if (srcDirect) {
        row.bytes = src->pixelData + static_cast<size_t>(y) * src->rowStride;
      } else if (raw_) {
        VKIP_TRY(ReadImageRow(src, srcRow.get(), y, src->rowStride));
        if (src->bitDepth == 12) {
          const uint8_t* p = srcRow.get();
          for (int x = 0; x < W; ++x) {
            const size_t at = static_cast<size_t>(x) + static_cast<size_t>(x) / 2;
            const uint32_t w = p[at] | (static_cast<uint32_t>(p[at + 1]) << 8);
            words[x] = static_cast<uint16_t>(((x & 1) ? (w >> 4) : (w & 0xFFF)) << 4);
          }
        } else if (src->bitDepth == 16) {
          std::memcpy(words, srcRow.get(), 2 * static_cast<size_t>(W));
        }
      } else {
        VKIP_TRY(ReadRow(in_.get(), srcRow.get(), y, nullptr, nullptr));
      }
      if (!region) {
        // No region: every pixel is inside.
        for (int x = 0; x < W; ++x) paint(row, x, o + 3 * x);
      } else {
        for (int x = 0; x < W; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = grey(row, x);
      }
      if (region && y >= bounds.top && y < bounds.bottom) {
        int32_t n = 0;
        VKIP_TRY(GetRegionRowSegments(src, y, segments.get(), &n));
        for (int32_t k = 0; k + 1 < n; k += 2)
          for (int x = std::max(0, segments[k]); x < std::min(W, segments[k + 1]); ++x) paint(row, x, o + 3 * x);
      }
      if (!direct) VKIP_TRY(WriteImageRow(destination, o, y, destination->rowStride));
      VKIP_TRY(AdvanceRowPass(dst.get()));
    }
    srcAccess.End();
    if (direct) VKIP_TRY(access.End());
    dst.reset();
    MarkImageChanged(src);
    MarkImageChanged(destination);
    out.Keep();
    return VKIP_OK;
  }

 private:
  static bool IdentityGrey(const BitmapRecord* b) {
    if (b->channelOrder == 2 || !b->paletteEntries) return true;
    if (b->paletteCount < 256) return false;
    for (int i = 0; i < 256; ++i) {
      const RGBQUAD& e = b->paletteEntries[i];
      if (e.rgbBlue != i || e.rgbGreen != i || e.rgbRed != i) return false;
    }
    return true;
  }

  BitmapRecord* source_ = nullptr;
  ScopedRowReader in_;
  bool bytes_ = false;
  bool raw_ = false;
};

}  // namespace vkip

#endif  // VKIPCORE_MEDICAL_GREY_TO_COLOUR_H
