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

std::vector<std::array<int, 4>> Binary::ConnCompBoxes() const {
  std::vector<std::array<int, 4>> out;
  if (pix_ == nullptr) return out;
  BOXA* boxa = pixConnCompBB(static_cast<PIX*>(pix_), 8);
  if (boxa == nullptr) return out;
  const int n = boxaGetCount(boxa);
  for (int i = 0; i < n; ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h);
    out.push_back({x, y, w, h});
  }
  boxaDestroy(&boxa);
  return out;
}

int Binary::ConnComp() const {
  if (pix_ == nullptr) return -1;
  BOXA* boxa = pixConnComp(static_cast<PIX*>(pix_), nullptr, 8);
  if (boxa == nullptr) return -1;
  const int n = boxaGetCount(boxa);
  boxaDestroy(&boxa);
  return n;
}

}  // namespace peer_leptonica
