/*
 * Finds how far a page is turned, using one engine that is started on first use and shared by both
 * public functions. A page's image and resolution are set before detection, and its data are
 * cleared before the answer is returned.
 */
#include "tesseract.h"

#include <tesseract/baseapi.h>

#include <memory>

namespace peer_tesseract {
namespace {

// An engine started with the orientation data, or null without them.
tesseract::TessBaseAPI* Engine() {
  static std::unique_ptr<tesseract::TessBaseAPI> api = []() -> std::unique_ptr<tesseract::TessBaseAPI> {
    auto a = std::make_unique<tesseract::TessBaseAPI>();
    // A nonzero result means the data did not load; the null is then kept, so later calls do not
    // retry.
    if (a->Init(nullptr, "osd") != 0) return nullptr;
    a->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    return a;
  }();
  return api.get();
}

}  // namespace

bool HaveOrientationData() { return Engine() != nullptr; }

int DetectOrientation(const std::uint8_t* grey, int width, int height, int stride, int dpi) {
  tesseract::TessBaseAPI* api = Engine();
  if (!api) return -1;
  api->SetImage(grey, width, height, 1, stride);
  api->SetSourceResolution(dpi);
  int degrees = -1;
  float orientationConfidence = 0, scriptConfidence = 0;
  const char* script = nullptr;
  const bool ok = api->DetectOrientationScript(&degrees, &orientationConfidence, &script, &scriptConfidence);
  api->Clear();
  return ok ? degrees : -1;
}

}  // namespace peer_tesseract
