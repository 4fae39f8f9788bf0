// Leptonica's component boxes on a 1-bit image.
#include "leptonica_tracer.h"

#include "leptonica_common.h"

namespace peer_leptonica {

// Keeps one Leptonica image, built in the constructor and freed in the destructor, and runs
// component counts and cleanups on it. The queries leave that image unchanged: their results live
// in temporary boxes or images that each call frees before it returns. A null image, or a
// Leptonica call that returns no object, ends in -1, or in an empty vector from ConnCompBoxes.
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

long Binary::RemoveSmall(int maxWidth, int maxHeight) const {
  if (pix_ == nullptr) return -1;
  PIX* pix = static_cast<PIX*>(pix_);
  // Connectivity is 4 here but 8 in the box methods, so pixels touching only at a corner are
  // separate components. Both sides must fit the limits: with 3 x 3, a 2 x 3 speck is taken and a
  // 2 x 4 one stays.
  PIX* small = pixSelectBySize(pix, maxWidth, maxHeight, 4, L_SELECT_IF_BOTH, L_SELECT_IF_LTE, nullptr);
  if (small == nullptr) return -1;
  PIX* rest = pixSubtract(nullptr, pix, small);
  pixDestroy(&small);
  if (rest == nullptr) return -1;
  l_int32 count = 0;
  pixCountPixels(rest, &count, nullptr);
  pixDestroy(&rest);
  return count;
}

long Binary::RemoveIsolated() const {
  if (pix_ == nullptr) return -1;
  // Built on the first call and shared by later ones. The capital X marks both the hit and the
  // origin, so a match lands on the lone pixel itself.
  static SEL* sel = selCreateFromString("ooo"
                                        "oXo"
                                        "ooo",
                                        3, 3, "isolated");
  if (sel == nullptr) return -1;
  PIX* pix = static_cast<PIX*>(pix_);
  PIX* lone = pixHMT(nullptr, pix, sel);
  if (lone == nullptr) return -1;
  PIX* rest = pixSubtract(nullptr, pix, lone);
  pixDestroy(&lone);
  if (rest == nullptr) return -1;
  l_int32 count = 0;
  pixCountPixels(rest, &count, nullptr);
  pixDestroy(&rest);
  return count;
}

}  // namespace peer_leptonica
