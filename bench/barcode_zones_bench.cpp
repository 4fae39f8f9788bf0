// Barcode zone detection on generated A4 pages at 300 dpi holding one
// symbol each (a Code 128 or a QR code; the other one is painted out):
// V_AnalyzeBarcode beside OpenCV's barcode and QR locators, and our call
// followed by a zxing-cpp read of our output zone beside a zxing-cpp read
// of the whole page.
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv_barcode.h"
#endif
#ifdef VKIP_HAVE_ZXING
#include "zxing.h"
#endif

namespace {

#ifdef VKIP_HAVE_PAGEGEN
// The page (kept to restore the caller's bitmap before every call) and the
// working bitmap V_AnalyzeBarcode changes.
struct SymbolPage {
  pagegen::Page page;
  vkiptest::BitmapHolder pristine, work;
  RECT zone{};
  int type = 0;
};

std::shared_ptr<SymbolPage> MakeSymbolPage(const std::string& keep) {
  auto p = std::make_shared<SymbolPage>();
  pagegen::Options o;
  o.seed = 1;
  if (vkbench::Tiny()) o.dpi = 100;
  std::string error;
  if (!pagegen::Render(o, &p->page, &error)) return nullptr;
  pagegen::Page& pg = p->page;
  bool kept = false;
  for (const auto& c : pg.codes) {
    if (c.kind == keep) {
      kept = true;
      continue;
    }
    const auto& k = c.where.bounds;
    for (int y = std::max(k.y - 10, 0); y < std::min(k.y + k.h + 10, pg.height); ++y)
      for (int x = std::max(k.x - 10, 0); x < std::min(k.x + k.w + 10, pg.width); ++x)
        pg.clean[static_cast<size_t>(y) * pg.width + x] = 255;
  }
  if (!kept) return nullptr;
  vkiptest::BitmapSpec spec;
  spec.width = pg.width;
  spec.height = pg.height;
  spec.bits = 8;
  spec.dpi = o.dpi;
  const pagegen::Page* src = &p->page;
  p->pristine = vkiptest::MakeBitmap(spec, [src](int x, int y) -> uint64_t {
    return src->clean[static_cast<size_t>(y) * src->width + x];
  });
  return p;
}

void Restore(SymbolPage& p) {
  p.work.reset();
  DuplicateImage(p.work.get(), p.pristine.get(), VKIP_BITMAP_RECORD_SIZE);
}

bool Analyze(SymbolPage& p, uint32_t flags = 0) {
  return V_AnalyzeBarcode(p.work.get(), &p.type, &p.zone, flags) == VKIP_OK;
}

// On the full-size page the symbol must be found (the tiny run's 100-dpi
// page is too coarse for it).
std::string FoundCheck(const SymbolPage* p) {
  if (!p || vkbench::Tiny() || p->type != 0) return std::string();
  return "no barcode found";
}

std::string Describe(const SymbolPage* p, const char* symbol) {
  if (!p) return "no page";
  return std::to_string(p->page.width) + "x" + std::to_string(p->page.height) + " 8-bit page, text, table, " +
         symbol;
}

// V_AnalyzeBarcode beside OpenCV's locator of the same kind of symbol.
vkbench::Comparison AnalyzeVsLocator(const std::string& kind) {
  auto p = MakeSymbolPage(kind);
  vkbench::Comparison c;
  c.op = "barcode zone, " + kind;
  c.input = Describe(p.get(), kind == "qr" ? "QR code" : "Code 128");
  c.target = "<= 1.0";
  c.reset = [p] {
    if (p) Restore(*p);
  };
  c.ours = [p] { return p && Analyze(*p); };
  c.check = [p] { return FoundCheck(p.get()); };
#if defined(VKIP_HAVE_OPENCV)
  if (p && (kind == "qr" ? peer_opencv::DetectQr(p->page.clean.data(), 8, 8, p->page.width)
                         : peer_opencv::DetectBarcodes(p->page.clean.data(), 8, 8, p->page.width)) >= 0) {
    c.peer = kind == "qr" ? "OpenCV QRCodeDetector::detect" : "OpenCV barcode::BarcodeDetector::detect";
    c.theirs = [p, kind] {
      const pagegen::Page& g = p->page;
      return (kind == "qr" ? peer_opencv::DetectQr(g.clean.data(), g.width, g.height, g.width)
                           : peer_opencv::DetectBarcodes(g.clean.data(), g.width, g.height, g.width)) > 0;
    };
  }
#endif
  return c;
}

// Our call plus a read of our zone against a read of the whole page. The
// linear zone is rendered by the document binarizer (flag 0x2): the bar
// redrawing of the default path moves edges by a pixel or two, which a
// reader of 4-px modules does not forgive.
vkbench::Comparison AnalyzeAndReadVsFullRead(const std::string& kind) {
  auto p = MakeSymbolPage(kind);
  vkbench::Comparison c;
  c.op = "barcode zone + zone read, " + kind;
  c.input = Describe(p.get(), kind == "qr" ? "QR code" : "Code 128");
  c.target = "<= 1.0";
  c.reset = [p] {
    if (p) Restore(*p);
  };
#if defined(VKIP_HAVE_ZXING)
  auto reads = std::make_shared<std::pair<int, int>>(0, 0);
  c.ours = [p, reads, kind] {
    if (!p || !Analyze(*p, kind == "qr" ? 0 : 0x2)) return false;
    // A linear zone that was not confirmed is reported as zeros: read the
    // whole output page then, which is white around the symbol.
    BitmapRecord* b = p->work.get();
    RECT z = p->zone;
    if (z.right <= z.left) z = RECT{0, 0, b->pixelWidth, b->pixelHeight};
    std::vector<uint8_t> grey(static_cast<size_t>(b->rowStride) * b->pixelHeight);
    for (int y = z.top; y < z.bottom; ++y) ReadImageRow(b, grey.data() + static_cast<size_t>(y) * b->rowStride, y, b->rowStride);
    reads->first = peer_zxing::ReadBarcodes(grey.data(), b->pixelWidth, b->pixelHeight, b->rowStride, z.left, z.top,
                                            z.right + 1, z.bottom + 1);
    return true;
  };
  c.peer = peer_zxing::Version() + " ReadBarcodes, whole page";
  c.theirs = [p, reads] {
    const pagegen::Page& g = p->page;
    reads->second = peer_zxing::ReadBarcodes(g.clean.data(), g.width, g.height, g.width, 0, 0, g.width, g.height);
    return true;
  };
  c.check = [p, reads] {
    if (vkbench::Tiny()) return std::string();
    if (reads->first < 1) return std::string("our zone read decoded nothing");
    return FoundCheck(p.get());
  };
#else
  c.ours = [p] { return p && Analyze(*p); };
  c.check = [p] { return FoundCheck(p.get()); };
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("barcode_zone/code128/A4", [] { return AnalyzeVsLocator("code128"); });
  vkbench::Register("barcode_zone/qr/A4", [] { return AnalyzeVsLocator("qr"); });
  vkbench::Register("barcode_zone_read/code128/A4", [] { return AnalyzeAndReadVsFullRead("code128"); });
  vkbench::Register("barcode_zone_read/qr/A4", [] { return AnalyzeAndReadVsFullRead("qr"); });
  return true;
}();
#endif

}  // namespace
