// Leptonica's tiled Sauvola and adaptive Otsu binarizers.
#include "leptonica_binarize.h"

#include "leptonica_common.h"

namespace peer_leptonica {

BinarizeInput::BinarizeInput(const std::uint8_t* src, int width, int height, int stride, int bits)
    : width_(width), height_(height), bits_(bits) {
  // Any depth other than 24 is read as 8-bit grey.
  in_ = bits == 24 ? PixFromBgr(src, width, height, stride) : PixFromGray(src, width, height, stride);
}

BinarizeInput::~BinarizeInput() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool BinarizeInput::Sauvola(int halfWindow, float factor, int tilesX, int tilesY) {
  // pixClone only adds a reference to the held page, so pixDestroy below is right for both
  // branches: it frees a fresh luminance image but leaves in_ alive.
  PIX* grey = bits_ == 24 ? pixConvertRGBToLuminance(P(in_)) : pixClone(P(in_));
  PIX* result = nullptr;
  const l_ok rc = pixSauvolaBinarizeTiled(grey, halfWindow, factor, tilesX, tilesY, nullptr, &result);
  pixDestroy(&grey);
  // A null result is stored too, so the previous result is gone and Result then writes nothing.
  Replace(out_, result);
  return rc == 0 && result != nullptr;
}

bool BinarizeInput::OtsuAdaptive(int tileWidth, int tileHeight, int smoothX, int smoothY, float scoreFraction) {
  PIX* grey = bits_ == 24 ? pixConvertRGBToLuminance(P(in_)) : pixClone(P(in_));
  PIX* result = nullptr;
  // The null argument declines the map of per-tile thresholds; only the binarized page is asked
  // for.
  const l_ok rc = pixOtsuAdaptiveThreshold(grey, tileWidth, tileHeight, smoothX, smoothY, scoreFraction,
                                           nullptr, &result);
  pixDestroy(&grey);
  Replace(out_, result);
  return rc == 0 && result != nullptr;
}

void BinarizeInput::Result(std::uint8_t* dst, int stride) const {
  PIX* pix = P(out_);
  // Without a result dst keeps its old contents.
  if (!pix) return;
  BinaryToSamples(pix, width_, height_, dst, stride);
}

}  // namespace peer_leptonica
