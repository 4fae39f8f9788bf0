// Leptonica's projective warp on raw buffers.
#include "leptonica_geometry.h"

#include "leptonica_common.h"

namespace peer_leptonica {

ColourPage::ColourPage(const std::uint8_t* rows, int width, int height, int stride)
    : in_(PixFromBgr(rows, width, height, stride)) {}

ColourPage::~ColourPage() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool ColourPage::Projective(const float c[8]) {
  l_float32 vc[8];
  // The peer takes a non-const array, so it gets a copy of the coefficients.
  for (int i = 0; i < 8; ++i) vc[i] = c[i];
  Replace(out_, pixProjective(P(in_), vc, L_BRING_IN_BLACK));
  return out_ != nullptr;
}

int ColourPage::Sample(int x, int y, int channel) const {
  // -1 means no result; a position outside the image reads as 0 instead, since v stays 0.
  if (!out_) return -1;
  l_uint32 v = 0;
  pixGetPixel(P(out_), x, y, &v);
  l_int32 r, g, b;
  extractRGBValues(v, &r, &g, &b);
  // Any channel other than 0 and 1 gives red.
  return channel == 0 ? b : channel == 1 ? g : r;
}

}  // namespace peer_leptonica
