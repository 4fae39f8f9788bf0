// Leptonica's rotation by shears or sampling, its deskew, its orientation
// test and its hit-miss removal of isolated pixels.
#include "leptonica_rotate.h"

#include "leptonica_common.h"

namespace peer_leptonica {

BinaryPage::BinaryPage(const std::uint8_t* rows, int width, int height, int stride) {
  setMsgSeverity(L_SEVERITY_WARNING);  // no note on every rotation
  in_ = PixFromPacked(rows, width, height, stride, /*inkIsZero=*/true);  // the peer's 1 is black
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

bool BinaryPage::OrientDetect(float* upConfidence, float* leftConfidence) {
  l_float32 up = 0, left = 0;
  const l_int32 failed = pixOrientDetect(P(in_), &up, &left, 0, 0);
  *upConfidence = up;
  *leftConfidence = left;
  return failed == 0;
}

bool BinaryPage::RemoveIsolated() {
  static SEL* const isolated = selCreateFromString("ooo"
                                                   "oXo"
                                                   "ooo",
                                                   3, 3, "isolated");
  PIX* hits = pixHMT(nullptr, P(in_), isolated);
  if (!hits) return false;
  PIX* result = pixSubtract(nullptr, P(in_), hits);
  pixDestroy(&hits);
  Replace(out_, result);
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
