// The classic zoning engine, options 0x7 (text, graphics, grid tables), on
// the eight CCITT fax pages and on the synthetic A4 300-dpi page at 1 and
// 24 bits, against Tesseract's layout analysis down to text lines and
// Leptonica's page segmentation (pixGetRegionsBinary, masks only). The
// peers get the same page as 8-bit grey (Tesseract) or 1-bit (Leptonica).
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
  std::unique_ptr<vkbench::OneBitPage> bits;  // the 1-bit page (ours at 1 bit, Leptonica)
  std::unique_ptr<vkbench::Picture> colour;   // the 24-bit copy ours runs on, or null
  std::vector<std::uint8_t> grey;             // 0 ink, 255 paper, rows of width bytes (Tesseract)
  BitmapRecord* ours() { return colour ? &colour->bitmap : bits->get(); }
};

// The grey rows of a 1-bit page.
std::vector<std::uint8_t> GreyOf(const vkbench::OneBitPage& b) {
  const int W = b.Width(), H = b.Height(), stride = b.Stride();
  std::vector<std::uint8_t> grey(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      grey[static_cast<size_t>(y) * W + x] =
          ((b.Rows()[static_cast<size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1) ? 255 : 0;
  return grey;
}

std::shared_ptr<Page> Generated(int bits) {
  const vkbench::GrayPage g = vkbench::SyntheticA4Page(300, 1);
  auto p = std::make_shared<Page>();
  p->name = vkbench::Describe(g, bits == 1 ? "A4 300 dpi 1-bit" : "A4 300 dpi 24-bit");
  p->bits = vkbench::OneBitPage::FromGray(g, 300);
  p->grey = GreyOf(*p->bits);
  if (bits == 24) {
    p->colour = std::make_unique<vkbench::Picture>(g.width, g.height, 24);
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) std::fill_n(p->colour->Row(y) + 3 * x, 3, g.Row(y)[x]);
    p->colour->bitmap.dpiX = p->colour->bitmap.dpiY = 300;
    p->colour->Restore();
  }
  return p;
}

std::shared_ptr<Page> FaxPage(size_t i) {
  static const auto pages = [] {
    std::string what;
    return std::make_shared<std::vector<std::unique_ptr<vkbench::OneBitPage>>>(vkbench::CorpusFaxPages(0, &what));
  }();
  if (i >= pages->size()) return nullptr;
  auto p = std::make_shared<Page>();
  p->name = "CCITT page " + std::to_string(i + 1) + " 1-bit";
  p->bits = std::make_unique<vkbench::OneBitPage>(*(*pages)[i]->get());
  p->grey = GreyOf(*p->bits);
  return p;
}

enum class Peer { Tesseract, Leptonica };

vkbench::Comparison Zoning(std::shared_ptr<Page> page, Peer peer) {
  vkbench::Comparison c;
  c.op = "classic zoning 0x7";
  c.input = page->name;
  c.reset = [page] {
    if (page->colour)
      page->colour->Restore();
    else
      page->bits->Restore();
  };
  c.ours = [page] {
    VEXAZONEDATA* zones = nullptr;
    int count = 0;
    const int r = V_AutoZoneBitmap(page->ours(), &zones, &count, 0x7, nullptr, nullptr);
    if (zones) V_FreeZoneData(zones, count);
    return r == VKIP_OK;
  };
  vkbench::SetZoningPeer(c, page,
                         peer == Peer::Tesseract ? vkbench::ZoningPeer::Tesseract : vkbench::ZoningPeer::Leptonica);
  c.check = [] { return std::string(); };
  return c;
}

void RegisterPage(const std::string& tag, const std::function<std::shared_ptr<Page>()>& load) {
  auto get = vkbench::LoadOnce<Page>(load);
  vkbench::Register("classic_engine_7/" + tag, [get] { return Zoning(get(), Peer::Tesseract); });
  vkbench::Register("classic_engine_7_lept/" + tag, [get] { return Zoning(get(), Peer::Leptonica); });
}

[[maybe_unused]] const bool registered = [] {
  for (int bits : {1, 24})
    RegisterPage("a4_" + std::to_string(bits) + "bit", [bits] { return Generated(bits); });
  const size_t fax = vkiptest::CorpusFiles("ccitt", ".png").size();
  for (size_t i = 0; i < std::min<size_t>(fax, vkbench::Tiny() ? 1 : 8); ++i)
    RegisterPage("ccitt" + std::to_string(i + 1), [i] { return FaxPage(i); });
  return true;
}();

}  // namespace
