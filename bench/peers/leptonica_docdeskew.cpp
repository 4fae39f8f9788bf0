// Leptonica's pixFindSkew, pixFindSkewSweepAndSearch and pixDeskew on a 1-bit page.
#include "leptonica_docdeskew.h"

#include "leptonica_common.h"

namespace peer_leptonica {

SkewPage::SkewPage(const std::uint8_t* rows, int width, int height, int stride) {
  // The severity is global to the library, so it also affects the other peer classes in the
  // process.
  setMsgSeverity(L_SEVERITY_ERROR);  // no note for pages it cannot measure
  in_ = PixFromPacked(rows, width, height, stride, /*inkIsZero=*/true);  // the peer's 1 is black
}

SkewPage::~SkewPage() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool SkewPage::FindSkew(float* degrees, float* confidence) {
  l_float32 angle = 0, conf = 0;
  // The peer returns 0 on success. The outputs are written in either case, and start from 0.
  const l_int32 failed = pixFindSkew(P(in_), &angle, &conf);
  *degrees = angle;
  *confidence = conf;
  return failed == 0;
}

bool SkewPage::FindSkewSweepAndSearch(float range, float* degrees, float* confidence) {
  l_float32 angle = 0, conf = 0;
  const l_int32 failed = pixFindSkewSweepAndSearch(P(in_), &angle, &conf, 4, 2, range, 1.0f, 0.01f);
  *degrees = angle;
  *confidence = conf;
  return failed == 0;
}

bool SkewPage::Deskew() {
  // For a page with too small an angle or too low a confidence the peer returns a clone of its
  // input, so out_ may share the image with in_; each slot still owns its own reference.
  PIX* result = pixDeskew(P(in_), 0);
  Replace(out_, result);
  return result != nullptr;
}

long SkewPage::ResultInk() const {
  PIX* pix = P(out_);
  if (!pix) return -1;
  l_int32 count = 0;
  pixCountPixels(pix, &count, nullptr);
  return count;
}

}  // namespace peer_leptonica
