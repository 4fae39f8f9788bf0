// Invoice segmentation on an A4 invoice of 60 items at 300 and 600 dpi. No
// open library segments invoice tables: the document binarizer on the same
// page stands beside it, since the budget is the binarizer's time plus
// 60 ms at 300 dpi, and at most five times the 300-dpi time at 600 dpi.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

// Each side has its own bitmap, so the segmenter and the binarizer never work on each other's
// output. The columns and the header are in pixels of the drawn page, already scaled.
struct Invoice {
  vkbench::GrayPage page;
  std::unique_ptr<vkbench::PageBitmap> bmp;  // the segmenter's input
  std::unique_ptr<vkbench::PageBitmap> bin;  // the binarizer's input
  std::vector<InVoiceColumnBoundaries> columns;
  RECT header{};
  int scale = 1;
};

// Works on a buffer without row padding, so a row is exactly width bytes. It clips at the right
// and bottom only; x and y must not be negative.
void Fill(std::vector<std::uint8_t>& px, int width, int height, int x, int y, int w, int h) {
  for (int yy = y; yy < y + h && yy < height; ++yy)
    for (int xx = x; xx < x + w && xx < width; ++xx) px[static_cast<size_t>(yy) * width + xx] = 0;
}

// Text, or without the page generator a row of blocks, at x, baseline.
void Text(std::vector<std::uint8_t>& px, int width, int height, int size, int x, int baseline, const std::string& s) {
#ifdef VKIP_HAVE_PAGEGEN
  // The error text is not used: any failure falls through to the blocks below, so the page has
  // marks in the right places even without the font.
  std::string error;
  if (pagegen::DrawString(px, width, height, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", size, x, baseline, s,
                          0, 0, nullptr, &error))
    return;
#endif
  // Size 36 gives blocks 18 wide and 25 high, one every 24 pixels. A space takes its step without
  // drawing.
  const int h = size * 7 / 10, w = size / 2;
  for (size_t k = 0; k < s.size(); ++k)
    if (s[k] != ' ') Fill(px, width, height, x + static_cast<int>(k) * (w + w / 3), baseline - h, w, h);
}

std::shared_ptr<Invoice> MakeInvoice(int scale) {
  auto inv = std::make_shared<Invoice>();
  const int s = scale;
  vkbench::GrayPage& p = inv->page;
  p.width = vkbench::Scaled(2480) * s;
  p.height = vkbench::Scaled(3508) * s;
  // Rows are padded to a multiple of four bytes in the page, while px below is packed. The two
  // layouts are joined by the row copy at the end.
  p.stride = (p.width + 3) & ~3;
  std::vector<std::uint8_t> px(static_cast<size_t>(p.width) * p.height, 255);
  const int W = p.width;
  // Scales with the real page width, so it covers both the 600-dpi page and the reduced one of a
  // tiny run: with W = 4960, X(150) is 300.
  auto X = [W](int at) { return at * W / 2480; };  // positions of the 300-dpi layout
  // Neighbouring columns share their boundary, and each text starts at least 20 layout pixels to
  // the right of its column's left edge.
  inv->columns = {{X(150), X(500)}, {X(500), X(1500)}, {X(1500), X(1850)}, {X(1850), X(2300)}};
  const int size = 36 * W / 2480;
  // At 300 dpi the header box runs from y = 264 to 312 and the rule below it starts at 318,
  // outside the box.
  const int top = 300 * W / 2480, pitch = 50 * W / 2480;
  inv->header = RECT{X(150), top - size, X(2300), top + size / 3};
  Text(px, p.width, p.height, size, X(170), top, "ITEM");
  Text(px, p.width, p.height, size, X(520), top, "DESCRIPTION");
  Text(px, p.width, p.height, size, X(1520), top, "QTY");
  Text(px, p.width, p.height, size, X(1870), top, "AMOUNT");
  Fill(px, p.width, p.height, X(150), top + size / 2, X(2300) - X(150), 3 * s);
  static const char* const kGoods[] = {"Steel bolts M8", "Copper wire red", "Hinge set brass", "Paint white matt",
                                       "Garden hose", "Drill bits", "Padlock hardened", "Cable ties black"};
  // The first item has its baseline two pitches below the header. At 300 dpi item 0 is at y = 400
  // and item 59 at 3350; 3350 + 50 is still below 3508, so all 60 fit and the break is not taken.
  for (int i = 0; i < 60; ++i) {
    const int y = top + (i + 2) * pitch;
    if (y + pitch >= p.height) break;
    Text(px, p.width, p.height, size, X(170), y, "A-" + std::to_string(1000 + 7 * i));
    Text(px, p.width, p.height, size, X(520), y, kGoods[i % 8]);
    Text(px, p.width, p.height, size, X(1560), y, std::to_string(3 + i % 17));
    // The last two digits are fixed: item 0 reads 550 and item 59 reads 71350.
    Text(px, p.width, p.height, size, X(1890), y, std::to_string(12 * i + 5) + "50");
  }
  p.pixels.assign(static_cast<size_t>(p.stride) * p.height, 255);
  for (int y = 0; y < p.height; ++y) std::memcpy(p.Row(y), &px[static_cast<size_t>(y) * p.width], p.width);
  inv->bmp = std::make_unique<vkbench::PageBitmap>(p);
  inv->bin = std::make_unique<vkbench::PageBitmap>(p);
  inv->scale = scale;
  return inv;
}

vkbench::Comparison Segmenter(int scale) {
  auto inv = MakeInvoice(scale);
  auto rows = std::make_shared<int>(0);
  vkbench::Comparison c;
  c.op = "invoice segmentation";
  c.input = vkbench::Describe(inv->page, scale == 1 ? "A4 300 dpi 8-bit, 60 items" : "A4 600 dpi 8-bit, 60 items");
  c.peer = "our document binarizer";
  c.target = scale == 1 ? "<= binarizer + 60 ms" : "<= 5 x the 300-dpi time";
  c.reset = [inv] {
    inv->bmp->Restore();
    inv->bin->Restore();
  };
  c.ours = [inv, rows] {
    // Each run gets a fresh copy of the columns, so nothing the segmenter might write there
    // reaches the next run. The copy must outlive the call, since the table info points into it.
    std::vector<InVoiceColumnBoundaries> cols = inv->columns;
    InVoiceTableInfo t{inv->header, static_cast<int32_t>(cols.size()), cols.data(), nullptr, 0, 0};
    InVoiceResultStruct res{};
    const int r = V_InvoiceSegmenter(inv->bmp->get(), &t, &res);
    *rows = res._rowsNumber;
    // Each row owns up to five arrays, which are freed before the array of rows that holds their
    // pointers. This is part of the run, so its time is counted too.
    for (int i = 0; i < res._rowsNumber; ++i) {
      InVoiceRowResult& row = res._rowsInfo[i];
      for (void* q : {static_cast<void*>(row._cellColumns), static_cast<void*>(row._cellRects),
                      static_cast<void*>(row._omrColumns), static_cast<void*>(row._omrRects),
                      static_cast<void*>(row._cellFlags)})
        if (q) VK_FREE(q);
    }
    if (res._rowsInfo) VK_FREE(res._rowsInfo);
    // The tiny page of the smoke run is too small for text: no item there.
    return r == VKIP_OK || (vkbench::Tiny() && r == VKIP_FALSE);
  };
  // With the tile count the text boxes use.
  const int tiles = static_cast<int64_t>(inv->page.width) * inv->page.height >= 1500000 ? 30 : 50;
  // The full pages are far above the limit (2480 x 3508 is about 8.7 million pixels) and use 30
  // tiles; only a smaller page gets 50. The product is formed in 64 bits.
  c.theirs = [inv, tiles] { return V_IntModAutoDocumentBinarization(inv->bin->get(), tiles, 0, 0) == VKIP_OK; };
  // Each item must give exactly one row, so split and merged rows both show up as a wrong count. A
  // tiny run accepts any count.
  c.check = [rows] {
    return vkbench::Tiny() || *rows == 60 ? std::string() : std::to_string(*rows) + " rows instead of 60";
  };
  return c;
}

// The invoices are drawn inside the factories, not during static initialisation, when only the
// names are registered.
[[maybe_unused]] const bool registered = [] {
  vkbench::Register("invoices/segmenter/300dpi", [] { return Segmenter(1); });
  vkbench::Register("invoices/segmenter/600dpi", [] { return Segmenter(2); });
  return true;
}();

}  // namespace
