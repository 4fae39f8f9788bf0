// The advanced zoning engine, options 0x2007 (text, graphics, ruled
// tables) and 0x10007 (the same with check boxes), on the eight CCITT fax
// pages and on generated A4 forms (the synthetic text page with a ruled
// table, check boxes and underlines drawn in), against Tesseract's layout
// analysis down to text lines and Leptonica's page segmentation
// (pixGetRegionsBinary, masks only).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "onebitpage.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "zoning_peers.h"

namespace {

struct Page {
  std::string name;
  std::unique_ptr<vkbench::OneBitPage> bits;
  std::vector<std::uint8_t> grey;  // 0 ink, 255 paper, rows of width bytes
};

void FillGrey(vkbench::GrayPage* p, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, p->width - 1);
  if (x0 > x1) return;
  for (int y = std::max(y0, 0); y <= std::min(y1, p->height - 1); ++y) std::fill(p->Row(y) + x0, p->Row(y) + x1 + 1, 0);
}

// The synthetic A4 text page with a ruled 4 x 5 table, a row of six check
// boxes and two underlines drawn into its lower third.
std::shared_ptr<Page> GeneratedForm(std::uint32_t seed) {
  vkbench::GrayPage g = vkbench::SyntheticA4Page(300, seed);
  const int W = g.width, H = g.height;
  const int x0 = W / 10, x1 = W * 9 / 10, y0 = H * 2 / 3, y1 = y0 + H / 6;
  // Clear the table's area first so the text does not cross its lines.
  for (int y = y0 - 10; y <= y1 + 260 && y < H; ++y) std::fill(g.Row(y) + x0 - 10, g.Row(y) + x1 + 10, 255);
  for (int r = 0; r <= 4; ++r) {
    const int y = y0 + (y1 - y0) * r / 4;
    FillGrey(&g, x0, y, x1 + 3, y + 3);
  }
  for (int c = 0; c <= 5; ++c) {
    const int x = x0 + (x1 - x0) * c / 5;
    FillGrey(&g, x, y0, x + 3, y1 + 3);
  }
  for (int i = 0; i < 6; ++i) {
    const int bx = x0 + i * (x1 - x0) / 6, by = y1 + 80;
    FillGrey(&g, bx, by, bx + 44, by + 2);
    FillGrey(&g, bx, by + 42, bx + 44, by + 44);
    FillGrey(&g, bx, by, bx + 2, by + 44);
    FillGrey(&g, bx + 42, by, bx + 44, by + 44);
  }
  FillGrey(&g, x0, y1 + 200, x0 + 900, y1 + 203);
  FillGrey(&g, x1 - 900, y1 + 200, x1, y1 + 203);
  auto p = std::make_shared<Page>();
  p->name = "generated A4 form " + std::to_string(seed) + " 300 dpi 1-bit";
  p->bits = vkbench::OneBitPage::FromGray(g, 300);
  p->grey.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) p->grey[static_cast<size_t>(y) * W + x] = g.Row(y)[x] < 128 ? 0 : 255;
  return p;
}

std::shared_ptr<Page> FaxPage(size_t i) {
  static const auto pages = [] {
    std::string what;
    return std::make_shared<std::vector<std::unique_ptr<vkbench::OneBitPage>>>(vkbench::CorpusFaxPages(0, &what));
  }();
  if (i >= pages->size()) return nullptr;
  const vkbench::OneBitPage& b = *(*pages)[i];
  auto p = std::make_shared<Page>();
  p->name = "CCITT page " + std::to_string(i + 1) + " 1-bit";
  p->bits = std::make_unique<vkbench::OneBitPage>(*const_cast<vkbench::OneBitPage&>(b).get());
  const int W = b.Width(), H = b.Height(), stride = b.Stride();
  p->grey.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      p->grey[static_cast<size_t>(y) * W + x] = ((b.Rows()[static_cast<size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1) ? 255 : 0;
  return p;
}

// Stress pages on a blank A4 (a tenth of it in a tiny run), each a
// pattern of one kind repeated over the page.
std::shared_ptr<Page> StressPage(const std::string& kind) {
  vkbench::GrayPage g;
  g.width = vkbench::Tiny() ? 248 : 2480;
  g.height = vkbench::Tiny() ? 351 : 3508;
  if (kind == "lines2000") {
    // 2000 ruling lines each way: a 6000 x 6000 page ruled every 3 pixels
    // (the dense-area path of very many lines).
    g.width = g.height = vkbench::Tiny() ? 600 : 6000;
  }
  g.stride = g.width;
  g.pixels.assign(static_cast<size_t>(g.stride) * g.height, 255);
  const int W = g.width, H = g.height;
  if (kind == "tables1000") {
    // 1000 small ruled tables of 2 x 2 cells, 25 across and 40 down (8 in
    // a tiny run).
    const int cols = vkbench::Tiny() ? 2 : 25, rows = vkbench::Tiny() ? 4 : 40, tw = W / cols, th = H / rows;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const int x0 = c * tw + 8, y0 = r * th + 8, x1 = x0 + tw - 24, y1 = y0 + th - 24;
        for (int k = 0; k <= 2; ++k) {
          FillGrey(&g, x0, y0 + (y1 - y0) * k / 2, x1, y0 + (y1 - y0) * k / 2 + 1);
          FillGrey(&g, x0 + (x1 - x0) * k / 2, y0, x0 + (x1 - x0) * k / 2 + 1, y1);
        }
      }
  } else if (kind == "squares5000") {
    // 5000 check-box-like squares of 24 px with 2-px walls, 50 across and
    // 100 down (50 in a tiny run).
    const int cols = vkbench::Tiny() ? 5 : 50, rows = vkbench::Tiny() ? 10 : 100, sw = W / cols, sh = H / rows;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const int x0 = c * sw + 10, y0 = r * sh + 5, x1 = x0 + 23, y1 = y0 + 23;
        FillGrey(&g, x0, y0, x1, y0 + 1);
        FillGrey(&g, x0, y1 - 1, x1, y1);
        FillGrey(&g, x0, y0, x0 + 1, y1);
        FillGrey(&g, x1 - 1, y0, x1, y1);
      }
  } else if (kind == "lines2000") {
    for (int y = 1; y < H; y += 3) FillGrey(&g, 0, y, W - 1, y);
    for (int x = 1; x < W; x += 3) FillGrey(&g, x, 0, x, H - 1);
  } else if (kind == "components40000") {
    // 40000 separate 4 x 4 dots, every 14 pixels each way.
    for (int y = 6; y + 4 < H; y += 14)
      for (int x = 6; x + 4 < W; x += 14) FillGrey(&g, x, y, x + 3, y + 3);
  }
  auto p = std::make_shared<Page>();
  p->name = kind + " stress page " + std::to_string(W) + " x " + std::to_string(H) + " 300 dpi 1-bit";
  p->bits = vkbench::OneBitPage::FromGray(g, 300);
  p->grey = g.pixels;
  return p;
}

enum class Peer { Tesseract, Leptonica, None };

vkbench::Comparison Zoning(std::shared_ptr<Page> page, uint32_t options, Peer peer) {
  vkbench::Comparison c;
  char op[64];
  std::snprintf(op, sizeof op, "advanced zoning 0x%X", options);
  c.op = op;
  c.input = page->name;
  c.reset = [page] { page->bits->Restore(); };
  c.ours = [page, options] {
    VEXAZONEDATA* zones = nullptr;
    int count = 0, dithering = 0, dotMatrix = 0, underlineCount = 0, boxCount = 0, flag = 0;
    RECT* underlines = nullptr;
    RECT* boxes = nullptr;
    int* types = nullptr;
    BitmapRecord* tables = nullptr;
    const int r = V_IntAutoZoneBitmap(page->bits->get(), &zones, &count, options, nullptr, nullptr, &dithering,
                                      &dotMatrix, &underlines, &underlineCount, &tables, &boxes, &boxCount, &types,
                                      &flag);
    if (zones) V_FreeZoneData(zones, count);
    if (underlines) VK_FREE(underlines);
    if (boxes) VK_FREE(boxes);
    if (types) VK_FREE(types);
    if (tables) {
      FreeImageData(tables);
      VK_FREE(tables);
    }
    return r == VKIP_OK;
  };
  if (peer == Peer::None)
    c.target = "within 2x (tables, squares) or 5x (lines, components) the form's time";
  else
    vkbench::SetZoningPeer(c, page,
                           peer == Peer::Tesseract ? vkbench::ZoningPeer::Tesseract : vkbench::ZoningPeer::Leptonica);
  c.check = [] { return std::string(); };
  return c;
}

void RegisterPage(const std::string& tag, const std::function<std::shared_ptr<Page>()>& load) {
  auto get = vkbench::LoadOnce<Page>(load);
  for (uint32_t options : {0x2007u, 0x10007u}) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", options);
    vkbench::Register("advanced_engine_" + std::string(hex) + "/" + tag,
                      [get, options] { return Zoning(get(), options, Peer::Tesseract); });
    vkbench::Register("advanced_engine_" + std::string(hex) + "_lept/" + tag,
                      [get, options] { return Zoning(get(), options, Peer::Leptonica); });
  }
}

[[maybe_unused]] const bool registered = [] {
  for (std::uint32_t seed = 1; seed <= (vkbench::Tiny() ? 1u : 2u); ++seed)
    RegisterPage("form" + std::to_string(seed), [seed] { return GeneratedForm(seed); });
  const size_t fax = vkiptest::CorpusFiles("ccitt", ".png").size();
  for (size_t i = 0; i < std::min<size_t>(fax, vkbench::Tiny() ? 1 : 8); ++i)
    RegisterPage("ccitt" + std::to_string(i + 1), [i] { return FaxPage(i); });
  for (const char* kind : {"tables1000", "squares5000", "lines2000", "components40000"}) {
    const std::string k = kind;
    auto get = vkbench::LoadOnce<Page>([k] { return StressPage(k); });
    vkbench::Register("advanced_engine_10007_stress/" + k, [get] { return Zoning(get(), 0x10007u, Peer::None); });
    // Without check boxes or the ruled route the tables come from the grid
    // finder: the 1000-table page through the grid-table path, the zone
    // builder and the graphic candidates.
    if (k == "tables1000")
      vkbench::Register("advanced_engine_7_stress/" + k, [get] { return Zoning(get(), 0x7u, Peer::None); });
  }
  return true;
}();

}  // namespace
