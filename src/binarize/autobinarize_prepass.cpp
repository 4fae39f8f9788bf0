// The inverse-region pre-pass stage of the document binarizer. Until the
// pre-pass is built in, every page is reported as not for the pre-pass, so
// the driver goes on without region records and with frame mode off.
#include "vkipcore.h"
#include "vkipcore_binarize.h"

int RunInversePrepass(BitmapRecord* /*page*/, InversePrepassResult* result) {
  *result = InversePrepassResult{};
  return kInversePrepassSkipped;
}

int IsTextLighterThanBackground(BitmapRecord* /*page*/, RegionRecord* /*record*/) { return 0; }
