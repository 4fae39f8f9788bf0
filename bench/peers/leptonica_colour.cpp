// Leptonica's colour fraction on a colour picture.
#include "leptonica_colour.h"

#include "leptonica_common.h"

namespace peer_leptonica {

Colour::Colour(const std::uint8_t* bgr, int width, int height, int stride) {
  pix_ = PixFromBgr(bgr, width, height, stride);
}

Colour::~Colour() {
  // pixDestroy takes the address of a typed pointer, which the void* member cannot supply
  // directly.
  PIX* pix = static_cast<PIX*>(pix_);
  pixDestroy(&pix);
}

bool Colour::ColorFraction(float* pixelFraction, float* colorFraction) const {
  // Below 20 counts as dark, above 244 as light, and a channel spread of 40 makes a pixel
  // coloured; factor 1 skips no pixels.
  return pixColorFraction(static_cast<PIX*>(pix_), 20, 244, 40, 1, pixelFraction, colorFraction) == 0;
}

}  // namespace peer_leptonica
