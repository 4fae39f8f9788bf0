// zxing-cpp's reader, seen through raw buffers only (its headers stay
// inside zxing_read.cpp).
#ifndef VKIP_BENCH_PEER_ZXING_H
#define VKIP_BENCH_PEER_ZXING_H

#include <cstdint>
#include <string>

namespace peer_zxing {

std::string Version();
// Reads every symbol of the rectangle [left, right) x [top, bottom) of an
// 8-bit grey buffer: the number decoded.
int ReadBarcodes(const std::uint8_t* grey, int width, int height, int stride, int left, int top, int right,
                 int bottom);
// The same, restricted to QR symbols.
int ReadQrCodes(const std::uint8_t* grey, int width, int height, int stride);

}  // namespace peer_zxing

#endif
