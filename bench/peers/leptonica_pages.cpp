// Leptonica's hit-miss removal of isolated pixels and its orientation test.
#include "leptonica_pages.h"

#include "leptonica_common.h"

namespace peer_leptonica {

BinaryPage::BinaryPage(const std::uint8_t* rows, int width, int height, int stride) {
  setMsgSeverity(L_SEVERITY_ERROR);
  in_ = PixFromPacked(rows, width, height, stride, /*inkIsZero=*/true);  // the peer's 1 is black
  // Each "o" demands a clear pixel and the "X" a set one; the capital also marks the origin, so a
  // match is reported at the isolated pixel itself.
  sel_ = selCreateFromString("ooo"
                             "oXo"
                             "ooo",
                             3, 3, "isolated");
}

BinaryPage::~BinaryPage() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
  SEL* sel = static_cast<SEL*>(sel_);
  selDestroy(&sel);
}

bool BinaryPage::RemoveIsolated() {
  PIX* hits = pixHMT(nullptr, P(in_), static_cast<SEL*>(sel_));
  // Leaving here keeps the previous result in out_, whereas a failed subtraction below replaces it
  // with null.
  if (!hits) return false;
  // The null destination asks for a new image, so in_ stays intact for further runs.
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

bool BinaryPage::OrientDetect(float* upConfidence, float* leftConfidence) {
  l_float32 up = 0, left = 0;
  // The first 0 selects the peer's default minimum count, the second turns debug output off.
  const l_int32 failed = pixOrientDetect(P(in_), &up, &left, 0, 0);
  *upConfidence = up;
  *leftConfidence = left;
  return failed == 0;
}

}  // namespace peer_leptonica
