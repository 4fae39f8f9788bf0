// Leptonica's untiled Sauvola binarizer.
#include "leptonica_binarize_more.h"

#include "leptonica_common.h"

namespace peer_leptonica {

SauvolaInput::SauvolaInput(const std::uint8_t* src, int width, int height, int stride, int bits)
    : width_(width), height_(height), bits_(bits) {
  in_ = bits == 24 ? PixFromBgr(src, width, height, stride) : PixFromGray(src, width, height, stride);
}

SauvolaInput::~SauvolaInput() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool SauvolaInput::Run(int halfWindow, float factor) {
  // The grey conversion is repeated on each call for a colour page, while a grey page only gains a
  // reference, which pixDestroy gives back.
  PIX* grey = bits_ == 24 ? pixConvertRGBToLuminance(P(in_)) : pixClone(P(in_));
  PIX* result = nullptr;
  // The three nulls decline the mean, deviation and threshold images, leaving the binary page as
  // the sole output.
  const l_ok rc = pixSauvolaBinarize(grey, halfWindow, factor, 1, nullptr, nullptr, nullptr, &result);
  pixDestroy(&grey);
  Replace(out_, result);
  return rc == 0 && result != nullptr;
}

void SauvolaInput::Result(std::uint8_t* dst, int stride) const {
  PIX* pix = P(out_);
  if (!pix) return;
  BinaryToSamples(pix, width_, height_, dst, stride);
}

}  // namespace peer_leptonica
