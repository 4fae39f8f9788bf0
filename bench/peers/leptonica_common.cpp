// Conversions between raw page buffers and the peer's images.
#include "leptonica_common.h"

namespace peer_leptonica {

PIX* PixFromGray(const std::uint8_t* src, int width, int height, int stride) {
  PIX* pix = pixCreate(width, height, 8);
  for (int y = 0; y < height; ++y) {
    // Rows are counted in 32-bit words (wpl), not bytes, so the offset is added to a word pointer.
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
    // The macro places the byte correctly within its 32-bit word on either byte order; a plain
    // byte copy would scramble pixels on little-endian machines.
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

PIX* PixFromBgr(const std::uint8_t* src, int width, int height, int stride) {
  PIX* pix = pixCreate(width, height, 32);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
    // The source holds blue first, while composeRGBPixel wants red, green, blue, hence offsets 2,
    // 1, 0.
    for (int x = 0; x < width; ++x) composeRGBPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], line + x);
  }
  return pix;
}

PIX* PixFromPacked(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero) {
  PIX* pix = pixCreate(width, height, 1);
  if (pix == nullptr) return nullptr;
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * wpl;
    const std::uint8_t* src = rows + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // For x = 10 this reads byte 1 and shifts by 7 - 2 = 5, the third bit from the left.
      const bool bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
      // pixCreate clears the image, so only set bits need writing.
      if (bit != inkIsZero) SET_DATA_BIT(line, x);
    }
  }
  return pix;
}

void BinaryToSamples(PIX* pix, int width, int height, std::uint8_t* dst, int stride) {
  for (int y = 0; y < height; ++y) {
    const l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    std::uint8_t* row = dst + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) row[x] = GET_DATA_BIT(line, x) ? 0 : 255;
  }
}

}  // namespace peer_leptonica
