// Tesseract's page layout analysis, seen through raw buffers only (its
// headers stay inside tesseract_layout.cpp).
#ifndef VKIP_BENCH_PEER_TESSERACT_H
#define VKIP_BENCH_PEER_TESSERACT_H

#include <cstdint>
#include <string>

namespace peer_tesseract {

// "Tesseract <version>"; loads the layout engine once (no language data).
std::string Init();
// Runs the layout analysis of an 8-bit grey buffer down to text lines: the
// number of lines found, or -1 when the engine cannot run.
int AnalyseLayoutLines(const std::uint8_t* grey, int width, int height, int stride);

// Orientation and script detection with the "osd" data (Debian's
// tesseract-ocr-osd): the page's turn in degrees (0, 90, 180 or 270), or -1
// when the data are missing or the detection fails.
int DetectOrientation(const std::uint8_t* grey, int width, int height, int stride, int dpi);
// Whether the "osd" data could be loaded.
bool HaveOrientationData();

}  // namespace peer_tesseract

#endif
