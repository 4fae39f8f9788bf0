// Barcode zones read back by outside decoders: the original page cropped at
// the zone we report, padded with white, must decode to the symbol's text.
// The decoders (zbarimg, ZXingReader) and the EAN-13 encoder (barcode) come
// from Debian packages that scripts/deps installs; each test skips when its
// tool is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_barcodes.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

bool HaveTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0;
}

// The standard output of a command, without its trailing newlines.
std::string Run(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A grey picture, rows of `width` bytes.
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

Grey WhitePage(int w, int h) {
  Grey g;
  g.width = w;
  g.height = h;
  g.px.assign(static_cast<size_t>(w) * h, 255);
  return g;
}

vkiptest::BitmapHolder ToBitmap(const Grey& g) {
  return vkiptest::MakeBitmap(g.width, g.height, 8, [&g](int x, int y) -> uint64_t { return g.at(x, y); });
}

Grey FromBitmap(const BitmapRecord* b) {
  Grey g = WhitePage(b->pixelWidth, b->pixelHeight);
  for (int y = 0; y < g.height; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, y);
    std::copy(row.begin(), row.begin() + g.width, g.px.begin() + static_cast<size_t>(y) * g.width);
  }
  return g;
}

// Writes zone (right and bottom exclusive) of the picture, with pad white
// pixels round it, as a binary PGM file, and returns its path.
std::string WriteCrop(const Grey& g, RECT zone, int pad, const std::string& name) {
  const int l = std::max<int>(zone.left, 0), t = std::max<int>(zone.top, 0);
  const int r = std::min<int>(zone.right, g.width), b = std::min<int>(zone.bottom, g.height);
  const int w = r - l + 2 * pad, h = b - t + 2 * pad;
  const std::string path = vkiptest::TempPath(name + ".pgm");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  std::vector<uint8_t> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 255);
    const int sy = t + y - pad;
    if (sy >= t && sy < b)
      for (int x = l; x < r; ++x) row[static_cast<size_t>(x - l + pad)] = g.at(x, sy);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return path;
}

std::string Zbar(const std::string& path) { return Run("zbarimg --raw -q '" + path + "' 2> /dev/null"); }

// ZXingReader prints "Text:" among other fields; the text after it.
std::string Zxing(const std::string& path) {
  const std::string out = Run("ZXingReader -format QRCode '" + path + "' 2> /dev/null");
  const size_t at = out.find("Text:");
  if (at == std::string::npos) return "";
  size_t a = out.find('"', at), e = a == std::string::npos ? a : out.find('"', a + 1);
  if (a == std::string::npos || e == std::string::npos) return "";
  return out.substr(a + 1, e - a - 1);
}

// Bars of one module row, drawn at module x moduleW px over rows [y, y + h).
void DrawBars(Grey& g, const std::vector<bool>& modules, int x, int y, int moduleW, int h) {
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i])
      for (int yy = y; yy < y + h; ++yy)
        for (int k = 0; k < moduleW; ++k) g.at(x + static_cast<int>(i) * moduleW + k, yy) = 0;
}

// A symbol of GNU barcode (encoding "ean13": 12 digits, the encoder adds
// the check digit; "code39") as modules, from the bar and space widths the
// encoder writes into its SVG output (spaces first). Empty when the encoder
// is missing. text holds only letters and digits.
std::vector<bool> EncodedModules(const std::string& encoding, const std::string& text) {
  const std::string svg = Run("barcode -e " + encoding + " -n -S -b " + text + " 2> /dev/null");
  const std::string key = "(space first): ";
  const size_t at = svg.find(key);
  std::vector<bool> modules;
  if (at == std::string::npos) return modules;
  bool dark = false;
  for (size_t i = at + key.size(); i < svg.size() && svg[i] >= '0' && svg[i] <= '9'; ++i, dark = !dark)
    modules.insert(modules.end(), static_cast<size_t>(svg[i] - '0'), dark);
  // Leading and trailing quiet modules are not part of the bar extent.
  while (!modules.empty() && !modules.back()) modules.pop_back();
  const auto first = std::find(modules.begin(), modules.end(), true);
  modules.erase(modules.begin(), first);
  return modules;
}

// Our linear-zone chain on an 8-bit page: dip binarization, bar candidates
// (mode 1: one-module bars are thinner than the default lower bound on a
// large page), the zone and its confirmation.
void CheckLinearZone(const Grey& page, RECT barExtent, const std::string& text, const std::string& name) {
  auto b = ToBitmap(page);
  ASSERT_EQ(BinarizeBarDips(b.get()), 1);
  ObjectRecord* up = nullptr;
  int n = 0;
  ASSERT_EQ(CollectBarCandidates(b.get(), &up, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, 1), 1);
  EXPECT_GE(n, 20);
  RECT z{};
  const int r = AssembleLinearZone(b.get(), up, &n, &z, nullptr, nullptr, 1);
  if (up) VK_FREE(up);
  ASSERT_EQ(r, 1);
  EXPECT_NEAR(z.left, barExtent.left, 5);
  EXPECT_NEAR(z.top, barExtent.top, 5);
  EXPECT_NEAR(z.right, barExtent.right - 1, 5);
  EXPECT_NEAR(z.bottom, barExtent.bottom - 1, 5);
  RECT confirmed{};
  EXPECT_EQ(ConfirmLinearZone(b.get(), &confirmed, z), 1);
  // The zone's right and bottom are inclusive.
  EXPECT_EQ(Zbar(WriteCrop(page, RECT{z.left, z.top, z.right + 1, z.bottom + 1}, 20, name)), text);
}

#ifdef VKIP_HAVE_PAGEGEN
bool RenderPage(uint32_t seed, pagegen::Page* p) {
  pagegen::Options po;
  po.seed = seed;
  std::string error;
  return pagegen::Render(po, p, &error);
}

const pagegen::Code* CodeOf(const pagegen::Page& p, const char* kind) {
  for (const auto& c : p.codes)
    if (c.kind == kind) return &c;
  return nullptr;
}

Grey GreyOf(const pagegen::Page& p) {
  Grey g;
  g.width = p.width;
  g.height = p.height;
  g.px = p.clean;
  return g;
}

// The generator's Code 128 among text, and an EAN-13 from the outside
// encoder pasted over the place of that symbol.
TEST(BarcodeReaders, LinearZonesDecode) {
  if (!HaveTool("zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  if (!pagegen::HaveCode128()) GTEST_SKIP() << "no Code 128 encoder in the page generator";
  for (uint32_t seed : {1u, 3u}) {
    SCOPED_TRACE(seed);
    pagegen::Page p;
    if (!RenderPage(seed, &p)) GTEST_SKIP() << "no font for the page generator";
    const pagegen::Code* bars = CodeOf(p, "code128");
    if (!bars) continue;
    const auto& k = bars->where.bounds;
    CheckLinearZone(GreyOf(p), RECT{k.x, k.y, k.x + k.w, k.y + k.h}, bars->data, "code128-" + std::to_string(seed));
  }
  if (!HaveTool("barcode")) GTEST_SKIP() << "barcode (GNU barcode) is not installed";
  SCOPED_TRACE("EAN-13");
  const std::vector<bool> ean = EncodedModules("ean13", "590123412345");
  ASSERT_EQ(ean.size(), 95u);  // 3 + 42 + 5 + 42 + 3 modules
  pagegen::Page p;
  if (!RenderPage(1, &p)) GTEST_SKIP() << "no font for the page generator";
  const pagegen::Code* bars = CodeOf(p, "code128");
  ASSERT_NE(bars, nullptr);
  Grey g = GreyOf(p);
  const auto& k = bars->where.bounds;
  const int module = 4, height = 240;
  // White over the old symbol and a quiet zone of 40 px round the new one.
  const int x = k.x, y = k.y, w = 95 * module;
  for (int yy = std::max(y - 40, 0); yy < std::min(std::max(y + height, k.y + k.h) + 40, g.height); ++yy)
    for (int xx = std::max(x - 40, 0); xx < std::min(std::max(x + w, k.x + k.w) + 40, g.width); ++xx) g.at(xx, yy) = 255;
  DrawBars(g, ean, x, y, module, height);
  CheckLinearZone(g, RECT{x, y, x + w, y + height}, "5901234123457", "ean13");
}
#endif

// The zone of a QR symbol lies one module inside its outer corners (the
// union of the finder rectangles the tracer reports): the crop takes the
// zone grown by a twentieth of its size on each side, which holds the outer
// module ring of symbols of version 2 and up (23 modules or more inside).
RECT Grown(RECT z) {
  const int dx = (z.right - z.left) / 20 + 1, dy = (z.bottom - z.top) / 20 + 1;
  return RECT{z.left - dx, z.top - dy, z.right + dx, z.bottom + dy};
}

// QR symbols of versions 2 and 6 at 4-px modules on a 1240 x 1754 page, and
// the generator's QR codes: found, the zone within 3 px of the union of the
// finder holes, and the crop at the zone decodes.
TEST(BarcodeReaders, QrZonesDecode) {
  if (!HaveTool("ZXingReader")) GTEST_SKIP() << "ZXingReader (zxing-cpp-tools) is not installed";
#ifdef VKIP_HAVE_PAGEGEN
  if (!pagegen::HaveQr()) GTEST_SKIP() << "no QR encoder in the page generator";
  struct Case {
    int version;
    const char* text;
  };
  const Case cases[] = {{2, "VKIP-QR-0002"}, {6, "vkipcore QR symbol of version six, 4 px modules"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<bool> on;
    int n = 0;
    ASSERT_TRUE(pagegen::EncodeQrModules(c.text, c.version, &on, &n));
    const int m = 4, x0 = 400, y0 = 600;
    Grey g = WhitePage(1240, 1754);
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < n; ++q)
        if (on[static_cast<size_t>(r) * n + q])
          for (int yy = 0; yy < m; ++yy)
            for (int xx = 0; xx < m; ++xx) g.at(x0 + q * m + xx, y0 + r * m + yy) = 0;
    auto b = ToBitmap(g);
    RECT z{};
    int found = 0;
    ASSERT_EQ(V_DetectQRBarcode(b.get(), &z, &found, nullptr), 1);
    ASSERT_EQ(found, 1);
    // The union of the finder holes: one module inside the symbol's corners.
    EXPECT_NEAR(z.left, x0 + m, 3);
    EXPECT_NEAR(z.top, y0 + m, 3);
    EXPECT_NEAR(z.right, x0 + (n - 1) * m, 3);
    EXPECT_NEAR(z.bottom, y0 + (n - 1) * m, 3);
    EXPECT_EQ(Zxing(WriteCrop(g, Grown(z), 4 * m, "qr" + std::to_string(c.version))), c.text);
  }
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    pagegen::Page p;
    if (!RenderPage(seed, &p)) GTEST_SKIP() << "no font for the page generator";
    const pagegen::Code* qr = CodeOf(p, "qr");
    if (!qr) continue;
    const Grey g = GreyOf(p);
    auto b = ToBitmap(g);
    RECT z{};
    int found = 0;
    ASSERT_EQ(V_DetectQRBarcode(b.get(), &z, &found, nullptr), 1);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(Zxing(WriteCrop(g, Grown(z), 4 * qr->module, "qr-page" + std::to_string(seed))), qr->data);
  }
#else
  GTEST_SKIP() << "the page generator is not built";
#endif
}

#ifdef VKIP_HAVE_PAGEGEN
// A Code 128 symbol blurred with a Gaussian (sigma 1.2 px): the rebuilt
// rows put the bar edges back within 1 px on at least 90 % of the rows (a
// bar's left edge within 2 px, see below), and the rebuilt symbol decodes.
// Modules are 5 px: the drawn opening pixel widens every bar by one, which
// narrows one-module spaces of 3 or 4 px beyond what the decoder takes.
TEST(BarcodeReaders, RebuiltBlurredSymbolDecodes) {
  if (!HaveTool("zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  std::vector<bool> modules;
  int n = 0;
  const std::string text = "VKIP-0123456789";
  if (!pagegen::EncodeCode128Modules(text, &modules, &n)) GTEST_SKIP() << "no Code 128 encoder";
  const int m = 5, margin = 60, top = 20, bars = 80;
  const int W = n * m + 2 * margin, H = bars + 2 * top;
  Grey sharp = WhitePage(W, H);
  DrawBars(sharp, modules, margin, top, m, bars);
  // A separable Gaussian across the rows (the bars are vertical).
  const double sigma = 1.2;
  double taps[7], sum = 0;
  for (int i = -3; i <= 3; ++i) sum += taps[i + 3] = std::exp(-i * i / (2 * sigma * sigma));
  Grey blurred = sharp;
  for (int y = 0; y < H; ++y)
    for (int x = 3; x < W - 3; ++x) {
      double v = 0;
      for (int i = -3; i <= 3; ++i) v += taps[i + 3] * sharp.at(x + i, y);
      blurred.at(x, y) = static_cast<uint8_t>(std::lround(v / sum));
    }
  auto b = ToBitmap(blurred);
  ASSERT_EQ(RebuildBarRows(b.get(), RECT{0, top, W, top + bars}), 1);
  const Grey rebuilt = FromBitmap(b.get());
  // The sharp edges: x where the colour changes between x - 1 and x.
  std::vector<int> edges;
  for (int x = 1; x < W; ++x)
    if ((sharp.at(x, top) == 0) != (sharp.at(x - 1, top) == 0)) edges.push_back(x);
  int good = 0, rows = 0;
  // Each rebuilt row lands one row above its window centre: the last zone
  // row is not written.
  for (int y = top; y < top + bars - 2; ++y, ++rows) {
    std::vector<int> got;
    for (int x = 1; x < W; ++x)
      if ((rebuilt.at(x, y) == 0) != (rebuilt.at(x - 1, y) == 0)) got.push_back(x);
    bool ok = got.size() == edges.size();
    // Even edges open a bar: the opening flag is the first light pixel left
    // of the valley, drawn black, so a left edge may lie one pixel further
    // out than a right edge.
    for (size_t i = 0; ok && i < edges.size(); ++i) {
      const int d = got[i] - edges[i];
      ok = i % 2 == 0 ? d >= -2 && d <= 1 : std::abs(d) <= 1;
    }
    good += ok;
  }
  EXPECT_GE(good * 10, rows * 9) << good << " of " << rows;
  EXPECT_EQ(Zbar(WriteCrop(rebuilt, RECT{0, top, W, top + bars - 2}, 20, "rebuilt")), text);
}
#endif

#ifdef VKIP_HAVE_PAGEGEN
// V_AnalyzeBarcode's reader-ready output, cropped at the zone it reports:
// the generator's Code 128 and a GNU barcode Code 39 among text and ruled
// tables decode with zbarimg; a QR symbol turned by 3 degrees decodes with
// ZXingReader after the straightening.
TEST(BarcodeReaders, AnalyzedOutputsDecode) {
  if (!HaveTool("zbarimg") || !HaveTool("ZXingReader") || !HaveTool("barcode"))
    GTEST_SKIP() << "zbarimg, ZXingReader or barcode is not installed";
  if (!pagegen::HaveCode128() || !pagegen::HaveQr()) GTEST_SKIP() << "no encoders in the page generator";
  struct Linear {
    uint32_t seed;
    const char* encoding;  // null: the generator's Code 128
    int module;
    uint32_t flags;
  };
  const Linear linear[] = {{1, nullptr, 0, 0}, {3, nullptr, 0, 2}, {2, "code39", 4, 0}, {4, "code39", 3, 2}};
  for (const Linear& c : linear) {
    SCOPED_TRACE(std::to_string(c.seed) + (c.encoding ? " code39" : " code128") + " flags " + std::to_string(c.flags));
    pagegen::Options o = pagegen::RandomOptions(c.seed, 300);
    o.codes = c.encoding == nullptr;
    o.table = true;
    pagegen::Page p;
    std::string error;
    if (!pagegen::Render(o, &p, &error)) GTEST_SKIP() << error;
    Grey g = GreyOf(p);
    std::string text;
    if (c.encoding) {
      const std::vector<bool> m = EncodedModules(c.encoding, "VKIP39");
      // The encoder appends the Code 39 check character, which the decoder
      // hands back with the text.
      text = "VKIP39K";
      ASSERT_FALSE(m.empty());
      const int x0 = 300, y0 = g.height - 600;
      for (int y = y0 - 40; y < y0 + 190; ++y)
        for (int x = x0 - 60; x < x0 + static_cast<int>(m.size()) * c.module + 60; ++x) g.at(x, y) = 255;
      DrawBars(g, m, x0, y0, c.module, 150);
    } else {
      const pagegen::Code* bars = CodeOf(p, "code128");
      const pagegen::Code* qr = CodeOf(p, "qr");
      ASSERT_TRUE(bars && qr);
      text = bars->data;
      // Only the linear symbol stays.
      const auto& k = qr->where.bounds;
      for (int y = std::max(k.y - 10, 0); y < std::min(k.y + k.h + 10, g.height); ++y)
        for (int x = std::max(k.x - 10, 0); x < std::min(k.x + k.w + 10, g.width); ++x) g.at(x, y) = 255;
    }
    auto b = ToBitmap(g);
    int type = -1;
    RECT z{};
    ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, c.flags), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(Zbar(WriteCrop(FromBitmap(b.get()), z, 20, "analyzed-" + std::to_string(c.seed))), text);
  }
  // A version 2 symbol of 6-px modules turned by 3 degrees about its centre,
  // on pages under and over 1,500,000 pixels.
  const std::string text = "VKIP turned QR";
  std::vector<bool> on;
  int n = 0;
  ASSERT_TRUE(pagegen::EncodeQrModules(text, 2, &on, &n));
  for (const auto& size : {std::pair<int, int>{900, 800}, std::pair<int, int>{1300, 1200}}) {
    SCOPED_TRACE(size.first);
    const int m = 6;
    const double cx = size.first / 2.0, cy = size.second / 2.0, a = 3 * 3.14159265358979 / 180;
    Grey g = WhitePage(size.first, size.second);
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) {
        // The module under the pixel centre, turned back.
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const double u = std::cos(a) * dx + std::sin(a) * dy + n * m / 2.0;
        const double v = -std::sin(a) * dx + std::cos(a) * dy + n * m / 2.0;
        const int q = static_cast<int>(std::floor(u / m)), r = static_cast<int>(std::floor(v / m));
        if (q >= 0 && r >= 0 && q < n && r < n && on[static_cast<size_t>(r) * n + q]) g.at(x, y) = 0;
      }
    auto b = ToBitmap(g);
    int type = -1;
    RECT z{};
    ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, 0), 1);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(Zxing(WriteCrop(FromBitmap(b.get()), z, 4 * m, "analyzed-qr")), text);
  }
}

// The corpus: generator pages with a Code 128 and a QR code (the zone
// reported must decode to one of them), and pages without codes carrying a
// GNU barcode Code 39 or EAN-13 of 2 to 5 px modules (every other seed).
// VKIP_BARCODE_SEEDS widens the sweep (40 for the full corpus: 60 symbols).
TEST(BarcodeReaders, CorpusDecodes) {
  if (!HaveTool("zbarimg") || !HaveTool("ZXingReader") || !HaveTool("barcode"))
    GTEST_SKIP() << "zbarimg, ZXingReader or barcode is not installed";
  if (!pagegen::HaveCode128() || !pagegen::HaveQr()) GTEST_SKIP() << "no encoders in the page generator";
  const char* env = std::getenv("VKIP_BARCODE_SEEDS");
  const uint32_t seeds = env ? static_cast<uint32_t>(std::atoi(env)) : 2;
  int symbols = 0, decoded = 0;
  std::string misses;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    const uint32_t flags = seed % 2 ? 0 : 2;
    for (int kind = 0; kind < 2; ++kind) {
      if (kind == 1 && seed % 2) continue;
      pagegen::Options o = pagegen::RandomOptions(seed, 300);
      o.codes = kind == 0;
      pagegen::Page p;
      std::string error;
      if (!pagegen::Render(o, &p, &error)) GTEST_SKIP() << error;
      Grey g = GreyOf(p);
      std::string texts[2];  // linear, QR
      if (kind == 0) {
        const pagegen::Code* bars = CodeOf(p, "code128");
        const pagegen::Code* qr = CodeOf(p, "qr");
        ASSERT_TRUE(bars && qr);
        texts[0] = bars->data;
        texts[1] = qr->data;
      } else {
        const bool ean = seed % 4 == 0;
        const int module = 2 + static_cast<int>((seed / 2) % 4), x0 = 300, y0 = g.height - 600;
        const std::vector<bool> m = ean ? EncodedModules("ean13", "400638133393") : EncodedModules("code39", "PAGE" + std::to_string(seed));
        ASSERT_FALSE(m.empty());
        texts[0] = ean ? "4006381333931" : "";
        for (int y = y0 - 40; y < y0 + 190; ++y)
          for (int x = x0 - 60; x < std::min(x0 + static_cast<int>(m.size()) * module + 60, g.width); ++x) g.at(x, y) = 255;
        DrawBars(g, m, x0, y0, module, 150);
      }
      auto b = ToBitmap(g);
      int type = -1;
      RECT z{};
      ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, flags), 1);
      const std::string crop = WriteCrop(FromBitmap(b.get()), z, 20, "corpus");
      const std::string got = type == 2 ? Zxing(crop) : type == 1 ? Zbar(crop) : "";
      // A Code 39 comes back with the check character the encoder appends.
      const bool ok = type == 2 ? got == texts[1]
                                : kind == 0 ? got == texts[0]
                                            : (texts[0].empty() ? got.rfind("PAGE" + std::to_string(seed), 0) == 0
                                                                : got == texts[0]);
      ++symbols;
      decoded += ok;
      if (!ok) misses += "seed " + std::to_string(seed) + " kind " + std::to_string(kind) + ": type " +
                         std::to_string(type) + " '" + got + "'; ";
    }
  }
  // At least 58 of 60 on the full corpus.
  EXPECT_GE(decoded * 30, symbols * 29) << decoded << " of " << symbols << ": " << misses;
}
#endif

}  // namespace
