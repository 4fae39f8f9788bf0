// Pages as bitmaps of the library.
#include <cstring>
#include <stdexcept>

#include "vkbench.h"

namespace vkbench {

PageBitmap::PageBitmap(const GrayPage& page) : page_(page) {
  int rc = CreateImage(&rec_, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, 8, 2,
                       nullptr, 1, nullptr, 0);
  if (rc != 1) throw std::runtime_error("CreateImage refused the page: " + std::to_string(rc));
  rec_.dpiX = rec_.dpiY = 300;
  // The first fill takes the same path as later resets, so every run starts from the same pixels.
  Restore();
}

PageBitmap::~PageBitmap() { FreeImageData(&rec_); }

// Puts the page's pixels back after a call that changed the bitmap in place. At 8 bits a pixel is
// one byte, so the width is also the row's byte count.
void PageBitmap::Restore() {
  for (int y = 0; y < page_.height; ++y) WriteImageRow(&rec_, page_.Row(y), y, page_.width);
}

// Rows are packed at the record's own stride, so index the result by rowStride, not by the width.
std::vector<std::uint8_t> PageBitmap::Snapshot() const {
  std::vector<std::uint8_t> out(static_cast<size_t>(rec_.rowStride) * rec_.pixelHeight);
  for (int y = 0; y < rec_.pixelHeight; ++y)
    ReadImageRow(&rec_, out.data() + static_cast<size_t>(y) * rec_.rowStride, y, rec_.rowStride);
  return out;
}

Picture::Picture(int w, int h, int b) : width(w), height(h), bits(b) {
  const int rc = CreateImage(&bitmap, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, b, b >= 24 ? 1 : 2, nullptr,
                             1, nullptr, 0);
  if (rc != 1) throw std::runtime_error("CreateImage refused the picture: " + std::to_string(rc));
  // The stride is known only once CreateImage has succeeded, and it sizes the buffer below. The
  // bitmap itself stays unwritten until Restore.
  stride = bitmap.rowStride;
  pixels.assign(static_cast<size_t>(stride) * h, 0);
}

Picture::~Picture() { FreeImageData(&bitmap); }

void Picture::Restore() {
  for (int y = 0; y < height; ++y) WriteImageRow(&bitmap, Row(y), y, stride);
}

// Has the same size and stride as pixels, so the two can be compared byte by byte.
std::vector<std::uint8_t> Picture::Current() const {
  std::vector<std::uint8_t> rows(pixels.size());
  for (int y = 0; y < height; ++y) ReadImageRow(&bitmap, rows.data() + static_cast<size_t>(y) * stride, y, stride);
  return rows;
}

}  // namespace vkbench
