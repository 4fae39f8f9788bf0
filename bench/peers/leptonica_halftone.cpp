// Leptonica's error diffusion to 1 bit.
#include <leptonica/allheaders.h>

#include "leptonica_halftone.h"

namespace peer_leptonica {

namespace {
PIX* P(void* p) { return static_cast<PIX*>(p); }
}  // namespace

Dither::Dither(const std::uint8_t* src, int width, int height, int stride) {
  PIX* pix = pixCreate(width, height, 8);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  in_ = pix;
}

Dither::~Dither() {
  PIX* in = P(in_);
  PIX* out = P(out_);
  pixDestroy(&in);
  pixDestroy(&out);
}

bool Dither::Run() {
  PIX* old = P(out_);
  pixDestroy(&old);
  out_ = pixDitherToBinary(P(in_));
  return out_ != nullptr;
}

double Dither::BlackShare() const {
  PIX* pix = P(out_);
  if (!pix) return -1.0;
  l_int32 count = 0;
  pixCountPixels(pix, &count, nullptr);
  return static_cast<double>(count) / (static_cast<double>(pixGetWidth(pix)) * pixGetHeight(pix));
}

}  // namespace peer_leptonica
