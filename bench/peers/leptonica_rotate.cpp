// Leptonica's rotation by shears or sampling and its deskew.
#include <leptonica/allheaders.h>

#include "leptonica_rotate.h"

namespace peer_leptonica {

namespace {
PIX* P(void* p) { return static_cast<PIX*>(p); }

void Replace(void*& slot, PIX* pix) {
  PIX* old = P(slot);
  pixDestroy(&old);
  slot = pix;
}
}  // namespace

BinaryPage::BinaryPage(const std::uint8_t* rows, int width, int height, int stride) {
  setMsgSeverity(L_SEVERITY_WARNING);  // no note on every rotation
  PIX* pix = pixCreate(width, height, 1);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * wpl;
    const std::uint8_t* row = rows + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x)
      if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) SET_DATA_BIT(line, x);  // the peer's 1 is black
  }
  in_ = pix;
}

BinaryPage::~BinaryPage() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool BinaryPage::Rotate(float radians, bool shear) {
  // pixRotate takes shears for every 1-bit image; sampling is asked for
  // directly.
  PIX* in = P(in_);
  PIX* result = shear ? pixRotate(in, radians, L_ROTATE_SHEAR, L_BRING_IN_WHITE, 0, 0)
                      : pixRotateBySampling(in, pixGetWidth(in) / 2, pixGetHeight(in) / 2, radians, L_BRING_IN_WHITE);
  Replace(out_, result);
  return result != nullptr;
}

bool BinaryPage::Deskew(float* degrees, bool* trusted) {
  l_float32 angle = 0, confidence = 0;
  PIX* result = pixDeskewGeneral(P(in_), 0, 0.0f, 0.0f, 0, 0, &angle, &confidence);
  Replace(out_, result);
  *degrees = angle;
  *trusted = confidence >= 3.0f;
  return result != nullptr;
}

long BinaryPage::ResultInk() const {
  PIX* pix = P(out_);
  if (!pix) return -1;
  l_int32 count = 0;
  pixCountPixels(pix, &count, nullptr);
  return count;
}

}  // namespace peer_leptonica
