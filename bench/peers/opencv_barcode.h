// OpenCV's barcode locator, seen through raw buffers only (its headers stay
// inside opencv_barcode.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_BARCODE_H
#define VKIP_BENCH_PEER_OPENCV_BARCODE_H

#include <cstdint>

namespace peer_opencv {

// Locates barcodes (without decoding) in an 8-bit grey buffer: the number
// found, or -1 when the module is not built in.
int DetectBarcodes(const std::uint8_t* grey, int width, int height, int stride);

// Locates one QR code (QRCodeDetector::detect, without decoding): 1 when
// found, 0 when not, -1 when the module is not built in.
int DetectQr(const std::uint8_t* grey, int width, int height, int stride);

}  // namespace peer_opencv

#endif
