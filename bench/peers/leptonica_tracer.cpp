// Leptonica's component boxes on a 1-bit image.
#include "leptonica_tracer.h"

#include "leptonica_common.h"

namespace peer_leptonica {

Binary::Binary(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero) {
  pix_ = PixFromPacked(rows, width, height, stride, inkIsZero);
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
