// zxing-cpp's reader on a rectangle of a raw 8-bit buffer.
#include "zxing.h"

#include <ZXing/ReadBarcode.h>

namespace peer_zxing {

std::string Version() { return "zxing-cpp"; }

int ReadBarcodes(const std::uint8_t* grey, int width, int height, int stride, int left, int top, int right,
                 int bottom) {
  (void)width, (void)height;
  // The view starts at the rectangle's first pixel but keeps the full page's stride: top 2, stride
  // 100 and left 5 start at byte 205. The rectangle must lie inside the page, as nothing here
  // clips it.
  ZXing::ImageView view(grey + static_cast<size_t>(top) * stride + left, right - left, bottom - top,
                        ZXing::ImageFormat::Lum, stride);
  ZXing::DecodeHints hints;
  hints.setTryHarder(false);
  const auto results = ZXing::ReadBarcodes(view, hints);
  int n = 0;
  // Counts only results that decoded without error.
  for (const auto& r : results) n += r.isValid();
  return n;
}

int ReadQrCodes(const std::uint8_t* grey, int width, int height, int stride) {
  ZXing::ImageView view(grey, width, height, ZXing::ImageFormat::Lum, stride);
  ZXing::DecodeHints hints;
  hints.setTryHarder(false);
  // Limiting the formats spares the search for other symbologies.
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  int n = 0;
  for (const auto& r : ZXing::ReadBarcodes(view, hints)) n += r.isValid();
  return n;
}

}  // namespace peer_zxing
