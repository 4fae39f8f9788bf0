// vkip_pagegen: writes generated pages, their degraded copies and their
// ground truth into a folder.
#include "pagegen.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <array>
#include <optional>
#include <string>

namespace {

// Writes px as an 8-bit grey PNG of w by h tagged with the resolution. Answers false when the file
// does not open, libpng reports an error or the close fails; a failed write can leave a partial
// file behind.
bool WritePng(const std::string& path, const std::vector<std::uint8_t>& px, int w, int h, int dpi) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // With no error handler given, libpng reports errors by jumping back to this setjmp, so a
  // failure in a later png_ call runs the clean-up below. The null tests come first because
  // png_jmpbuf needs a valid png. png and info do not change after this point, so their values
  // still hold after the jump.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // PNG stores pixels per metre: 300 dpi is 300 / 0.0254 = 11811.02, stored as 11811.
  png_uint_32 ppm = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
  png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(px.data() + static_cast<size_t>(y) * w));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only now, so a full disk can show up as a failed close.
  return std::fclose(f) == 0;
}

void Usage() {
  std::fputs(
      "usage: vkip_pagegen --out DIR [options]\n"
      "  --seed N          first seed (default 1)\n"
      "  --count K         pages, seeds N .. N+K-1 (default 1)\n"
      "  --dpi D           resolution (default 300; A4 paper)\n"
      "  --random          draw skew, borders, holes, table and degradation from the seed\n"
      "  --skew DEG        turn of the paper, counter-clockwise positive\n"
      "  --border L,T,R,B  dark scanner border in pixels\n"
      "  --holes 0|2|4     hole punches on the left edge\n"
      "  --no-table        no ruled table\n"
      "  --no-codes        no barcodes\n"
      "  --illumination F  light fall-off of the degraded copy, 0..1\n"
      "  --noise S         noise sigma of the degraded copy (grey levels)\n"
      "  --blur R          box blur radius of the degraded copy\n"
      "writes DIR/page-<seed>.png, DIR/page-<seed>-degraded.png and DIR/page-<seed>.json\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::uint32_t seed = 1;
  int count = 1, dpi = 300;
  bool random = false;
  // An empty optional keeps what RandomOptions or the defaults gave, so an explicit --skew 0 can
  // be told from no --skew at all.
  std::optional<double> skew, illumination, noise;
  std::optional<int> holes, blur;
  std::optional<std::array<int, 4>> border;
  bool noTable = false, noCodes = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value it returns, so the loop does not read that value as an option. Ends
    // the program with 2 when the arguments run out.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vkip_pagegen: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--out") out = value();
    else if (a == "--seed") seed = static_cast<std::uint32_t>(std::strtoul(value(), nullptr, 10));
    else if (a == "--count") count = std::atoi(value());
    else if (a == "--dpi") dpi = std::atoi(value());
    else if (a == "--random") random = true;
    else if (a == "--skew") skew = std::atof(value());
    else if (a == "--holes") holes = std::atoi(value());
    else if (a == "--no-table") noTable = true;
    else if (a == "--no-codes") noCodes = true;
    else if (a == "--illumination") illumination = std::atof(value());
    else if (a == "--noise") noise = std::atof(value());
    else if (a == "--blur") blur = std::atoi(value());
    else if (a == "--border") {
      std::array<int, 4> b{};
      if (std::sscanf(value(), "%d,%d,%d,%d", &b[0], &b[1], &b[2], &b[3]) != 4) {
        Usage();
        return 2;
      }
      border = b;
    } else {
      Usage();
      // Asking for help counts as success, an unknown option does not; both print the usage.
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  if (out.empty() || count < 1) {
    Usage();
    return 2;
  }
  std::error_code ec;
  // The error_code form does not throw; a folder that cannot be created shows up when WritePng
  // fails to open its file.
  std::filesystem::create_directories(out, ec);
  for (int k = 0; k < count; ++k) {
    // The seed alone tells the pages of a run apart: --seed 5 --count 3 uses 5, 6 and 7, and the
    // sum wraps at 2^32.
    std::uint32_t s = seed + static_cast<std::uint32_t>(k);
    // Drawn options come first and explicit ones overwrite them, so --random with --holes 2 varies
    // the rest but keeps two holes.
    pagegen::Options o = random ? pagegen::RandomOptions(s, dpi) : pagegen::Options{};
    o.seed = s;
    o.dpi = dpi;
    if (skew) o.skewDeg = *skew;
    if (border) std::copy(border->begin(), border->end(), o.border);
    if (holes) o.holes = *holes;
    if (noTable) o.table = false;
    if (noCodes) o.codes = false;
    if (illumination) o.illumination = *illumination;
    if (noise) o.noiseSigma = *noise;
    if (blur) o.blurRadius = *blur;
    pagegen::Page page;
    std::string error;
    if (!pagegen::Render(o, &page, &error)) {
      std::fprintf(stderr, "vkip_pagegen: %s\n", error.c_str());
      return 1;
    }
    std::string base = out + "/page-" + std::to_string(s);
    if (!WritePng(base + ".png", page.clean, page.width, page.height, dpi) ||
        !WritePng(base + "-degraded.png", page.degraded, page.width, page.height, dpi)) {
      std::fprintf(stderr, "vkip_pagegen: cannot write %s.png\n", base.c_str());
      return 1;
    }
    std::ofstream(base + ".json") << pagegen::GroundTruthJson(page);
    std::printf("%s.png %dx%d skew %.2f, %zu lines, %zu tables, %zu codes, %zu holes\n", base.c_str(), page.width,
                page.height, o.skewDeg, page.lines.size(), page.tables.size(), page.codes.size(), page.holes.size());
  }
  return 0;
}
