// Leptonica's component boxes on a 1-bit image.
#include "leptonica_tracer.h"

#include <leptonica/allheaders.h>

namespace peer_leptonica {

Binary::Binary(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero) {
  PIX* pix = pixCreate(width, height, 1);
  if (pix == nullptr) return;
  for (int y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    const std::uint8_t* src = rows + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const bool bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
      if (bit != inkIsZero) SET_DATA_BIT(line, x);
    }
  }
  pix_ = pix;
}

Binary::~Binary() {
  PIX* pix = static_cast<PIX*>(pix_);
  if (pix) pixDestroy(&pix);
}

int Binary::ConnCompBB() const {
  if (pix_ == nullptr) return -1;
  BOXA* boxa = pixConnCompBB(static_cast<PIX*>(pix_), 8);
  if (boxa == nullptr) return -1;
  const int n = boxaGetCount(boxa);
  boxaDestroy(&boxa);
  return n;
}

}  // namespace peer_leptonica
