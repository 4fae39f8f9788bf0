// Leptonica's error diffusion to 1 bit.
#include "leptonica_halftone.h"

#include "leptonica_common.h"

namespace peer_leptonica {

Dither::Dither(const std::uint8_t* src, int width, int height, int stride) {
  in_ = PixFromGray(src, width, height, stride);
}

Dither::~Dither() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool Dither::Run() {
  // The new image is made before Replace frees the old one, so both exist for a moment.
  Replace(out_, pixDitherToBinary(P(in_)));
  return out_ != nullptr;
}

double Dither::BlackShare() const {
  PIX* pix = P(out_);
  if (!pix) return -1.0;
  l_int32 count = 0;
  pixCountPixels(pix, &count, nullptr);
  // Widening before the multiplication keeps the pixel count from overflowing an int. With 25 set
  // bits on a 10 x 10 page the share is 0.25.
  return static_cast<double>(count) / (static_cast<double>(pixGetWidth(pix)) * pixGetHeight(pix));
}

}  // namespace peer_leptonica
