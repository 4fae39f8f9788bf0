// Text blobs on a 1-bit page: reduce, close along the rows, box the
// components.
#include "leptonica_zoning.h"

#include "leptonica_common.h"

namespace peer_leptonica {

SmearedBlobs::SmearedBlobs(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero) {
  pix_ = PixFromPacked(rows, width, height, stride, inkIsZero);
}

SmearedBlobs::~SmearedBlobs() {
  PIX* pix = static_cast<PIX*>(pix_);
  if (pix) pixDestroy(&pix);
}

int SmearedBlobs::Run(int length) const {
  if (pix_ == nullptr) return -1;
  PIX* reduced = pixReduceRankBinary2(static_cast<PIX*>(pix_), 1, nullptr);
  if (reduced == nullptr) return -1;
  PIX* closed = pixCloseSafeBrick(nullptr, reduced, length, 1);
  pixDestroy(&reduced);
  if (closed == nullptr) return -1;
  BOXA* boxa = pixConnCompBB(closed, 8);
  pixDestroy(&closed);
  if (boxa == nullptr) return -1;
  const int n = boxaGetCount(boxa);
  boxaDestroy(&boxa);
  return n;
}

}  // namespace peer_leptonica
