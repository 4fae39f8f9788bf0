// Leptonica's untiled Sauvola binarizer.
#include <leptonica/allheaders.h>

#include "leptonica_binarize_more.h"

namespace peer_leptonica {

namespace {
PIX* P(void* p) { return static_cast<PIX*>(p); }
void Replace(void*& slot, PIX* pix) {
  PIX* old = P(slot);
  pixDestroy(&old);
  slot = pix;
}
}  // namespace

SauvolaInput::SauvolaInput(const std::uint8_t* src, int width, int height, int stride, int bits)
    : width_(width), height_(height), bits_(bits) {
  PIX* pix = pixCreate(width, height, bits == 24 ? 32 : 8);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (bits == 24)
        composeRGBPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], line + x);
      else
        SET_DATA_BYTE(line, x, row[x]);
    }
  }
  in_ = pix;
}

SauvolaInput::~SauvolaInput() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool SauvolaInput::Run(int halfWindow, float factor) {
  PIX* grey = bits_ == 24 ? pixConvertRGBToLuminance(P(in_)) : pixClone(P(in_));
  PIX* result = nullptr;
  const l_ok rc = pixSauvolaBinarize(grey, halfWindow, factor, 1, nullptr, nullptr, nullptr, &result);
  pixDestroy(&grey);
  Replace(out_, result);
  return rc == 0 && result != nullptr;
}

void SauvolaInput::Result(std::uint8_t* dst, int stride) const {
  PIX* pix = P(out_);
  if (!pix) return;
  for (int y = 0; y < height_; ++y) {
    const l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    std::uint8_t* row = dst + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width_; ++x) row[x] = GET_DATA_BIT(line, x) ? 0 : 255;
  }
}

}  // namespace peer_leptonica
