// Text blobs on a 1-bit page: reduce, close along the rows, box the
// components; and the peer's page segmentation into regions.
#include "leptonica_zoning.h"

#include "leptonica_common.h"

namespace peer_leptonica {

// Counts text-like areas on a page in two independent ways, by smearing ink along the rows or by
// Leptonica's own segmentation. Each class builds its image once and frees it in the destructor,
// while Run works on temporaries and can be repeated on the same page.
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
  // The closing works on the half-size image, so a length of 10 bridges gaps of up to 9 reduced
  // pixels, about 18 on the page. Height 1 keeps separate rows from being joined.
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

PageRegions::PageRegions(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero) {
  pix_ = PixFromPacked(rows, width, height, stride, inkIsZero);
}

PageRegions::~PageRegions() {
  PIX* pix = static_cast<PIX*>(pix_);
  if (pix) pixDestroy(&pix);
}

int PageRegions::Run() const {
  if (pix_ == nullptr) return -1;
  PIX *halftone = nullptr, *textLines = nullptr, *textBlocks = nullptr;
  if (pixGetRegionsBinary(static_cast<PIX*>(pix_), &halftone, &textLines, &textBlocks, nullptr) != 0) return -1;
  int n = 0;
  // Without a text-line mask the count stays 0; a failed box call gives -1 but still reaches the
  // cleanup below.
  if (textLines) {
    BOXA* boxa = pixConnCompBB(textLines, 8);
    n = boxa ? boxaGetCount(boxa) : -1;
    boxaDestroy(&boxa);
  }
  pixDestroy(&halftone);
  pixDestroy(&textLines);
  pixDestroy(&textBlocks);
  return n;
}

}  // namespace peer_leptonica
