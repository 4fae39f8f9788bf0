/* Internal pieces of the page-quality detectors and zone binarization. */
#ifndef VKIPCORE_QUALITY_INTERNAL_H
#define VKIPCORE_QUALITY_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace vkip {

/* 8-bit grey rows of a bitmap for reading: the bitmap's own data when it is
 * addressable 8-bit grey, otherwise those of a grey copy, and rows that are
 * not addressable are gathered into one buffer. */
class GreyPlane {
 public:
  GreyPlane() = default;
  ~GreyPlane() { Close(); }
  GreyPlane(const GreyPlane&) = delete;
  GreyPlane& operator=(const GreyPlane&) = delete;

  /* 1, or the code of the copy, the conversion or a row read. */
  int Open(BitmapRecord* b) {
    Close();
    BitmapRecord* src = b;
    if (!(b->bitDepth == 8 && IsGrayImage(b))) {
      VKIP_TRY(copy_.Duplicate(b));
      VKIP_TRY(Muted([&] { return ConvertToGray(copy_.get(), 8); }));
      src = copy_.get();
    }
    width_ = src->pixelWidth;
    height_ = src->pixelHeight;
    stride_ = static_cast<size_t>(src->rowStride);
    if (IsAddressable(src)) {
      BeginImageAccess(src, 0);
      accessed_ = src;
      data_ = src->pixelData;
      return VKIP_OK;
    }
    buffer_.reset(VK_ALLOC(static_cast<size_t>(height_) * stride_ + 1, 1));
    if (!buffer_) return VKIP_ERR_FAIL;
    VKIP_TRY(CopyBitmapToBuffer(src, buffer_.get()));
    data_ = buffer_.get();
    return VKIP_OK;
  }
  void Close() {
    if (accessed_) EndImageAccess(accessed_, 1, 1);
    accessed_ = nullptr;
    data_ = nullptr;
    buffer_.reset();
    copy_.reset();
  }
  const uint8_t* Row(int y) const { return data_ + static_cast<size_t>(y) * stride_; }
  const uint8_t* Data() const { return data_; }
  size_t Stride() const { return stride_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  WorkingBitmap copy_;
  ScopedBlock<uint8_t> buffer_;
  BitmapRecord* accessed_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t stride_ = 0;
  int width_ = 0, height_ = 0;
};

/* The most frequent grey value of the bitmap (ties: the lowest) and its
 * share of all pixels. 1 or a code. */
int FindDominantGreyLevel(BitmapRecord* bitmap, int* level, double* share);
/* The verdict on one text block: *flag 1 blurred, 0 sharp. 1 or a code. */
int IsTextBlockBlurred(BitmapRecord* bitmap, int* flag);

/* The same on width x height grey samples at data (rows stride apart). */
void DominantGreyLevelOf(const uint8_t* data, size_t stride, int width, int height, int* level,
                         double* share);
int TextBlockBlurredOf(const uint8_t* data, size_t stride, int width, int height);

/* Zone binarization: empties every zone whose centre lies inside another
 * one (left, top and right set to 0), in array order. */
void EmptyNestedZones(RECT* zones, int count);
/* The window half-size shared by all zones of a page of the given height. */
int ZoneWindowHalfSize(const RECT* zones, int count, int pageHeight);
/* Tests: the zone binarizer keeps to its scalar code (true) or uses the
 * vector code where the processor has it (false, the default). */
void SetZoneBinarizerScalarForTest(bool scalarOnly);

}  // namespace vkip

/* One pass of the preview-text detection: the bitmap is grid-binarized in
 * place (30 tiles per side) and zoned as a business card (flags 8); the
 * four outputs receive the zones that are not deleted, their characters,
 * those of them with more than 7 characters and theirs. 1, or the code of
 * the binarizer or the zoning (outputs untouched). */
int CountPreviewTextZones(BitmapRecord* bitmap, int* zones, int* chars, int* bigZones, int* bigChars);

#endif /* VKIPCORE_QUALITY_INTERNAL_H */
