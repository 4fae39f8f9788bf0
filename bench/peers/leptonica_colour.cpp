// Leptonica's colour fraction on a colour picture.
#include <leptonica/allheaders.h>

#include "leptonica_colour.h"

namespace peer_leptonica {

Colour::Colour(const std::uint8_t* bgr, int width, int height, int stride) {
  PIX* pix = pixCreate(width, height, 32);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    const std::uint8_t* row = bgr + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) composeRGBPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], line + x);
  }
  pix_ = pix;
}

Colour::~Colour() {
  PIX* pix = static_cast<PIX*>(pix_);
  pixDestroy(&pix);
}

bool Colour::ColorFraction(float* pixelFraction, float* colorFraction) const {
  return pixColorFraction(static_cast<PIX*>(pix_), 20, 244, 40, 1, pixelFraction, colorFraction) == 0;
}

}  // namespace peer_leptonica
