/*
 * Counts text lines by walking the layout of a grey page, using one engine that is built on first
 * use and then shared by all calls. Each call sets the image before its resolution and clears the
 * page data at the end.
 */
#include "tesseract.h"

#include <tesseract/baseapi.h>

#include <memory>

namespace peer_tesseract {
namespace {

tesseract::TessBaseAPI* Engine() {
  static std::unique_ptr<tesseract::TessBaseAPI> api = [] {
    auto a = std::make_unique<tesseract::TessBaseAPI>();
    a->InitForAnalysePage();
    a->SetPageSegMode(tesseract::PSM_AUTO);
    return a;
  }();
  return api.get();
}

}  // namespace

std::string Init() {
  Engine();
  return std::string("Tesseract ") + tesseract::TessBaseAPI::Version();
}

int AnalyseLayoutLines(const std::uint8_t* grey, int width, int height, int stride) {
  tesseract::TessBaseAPI* api = Engine();
  api->SetImage(grey, width, height, 1, stride);
  api->SetSourceResolution(300);  // cards are scanned or shot at about 300 dpi
  std::unique_ptr<tesseract::PageIterator> it(api->AnalyseLayout());
  int lines = 0;
  if (it) {
    // The iterator already stands on the first line, so count before moving on.
    do {
      ++lines;
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api->Clear();
  return it ? lines : -1;
}

}  // namespace peer_tesseract
