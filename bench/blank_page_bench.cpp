// The blank-page detector and the advanced engine's reduced modes on a
// 300-dpi A4 page of text.
//
// - The detector's default mode on a page with clear content beside one
//   statistics pass of the zoning engine on the page's 1024-wide copy: the
//   verdict must come from that pass alone (the check fails when the
//   statistics leave the question open, that is when the full-resolution
//   ink chain would run).
// - The statistics and quick modes beside the component pass they are built
//   on (target: within 1.5 x).
#include <memory>
#include <string>
#include <vector>

#include "onebitpage.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_pages.h"
#include "vkipcore_zoning_advanced.h"
#include "vkipcore_zoning_components.h"

namespace {

using vkbench::OneBitPage;

struct Page {
  std::unique_ptr<OneBitPage> page;
  BitmapRecord reduced{};  // the 1024-wide copy, 8-bit grey as the engine's working page would be
  std::string what;
  ~Page() {
    if (reduced.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&reduced);
  }
};

std::shared_ptr<Page> A4Text() {
  auto in = std::make_shared<Page>();
  const vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 11);
  in->page = OneBitPage::FromGray(grey);
  in->what = vkbench::Describe(grey, "A4 300 dpi 1-bit");
  BitmapRecord* p = in->page->get();
  const int h = static_cast<int>(static_cast<float>(p->pixelHeight) / static_cast<float>(p->pixelWidth) * 1024);
  CreateImage(&in->reduced, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 1024, h, 1, 0, nullptr, 1, nullptr, 0);
  ResizeImageInto(p, &in->reduced, 1);
  return in;
}

// One statistics pass on a fresh copy of src; false when it fails.
bool Statistics(const BitmapRecord* src, int* n, int* starts, int* followers, int* mean) {
  BitmapRecord copy{};
  if (DuplicateImage(&copy, src, VKB_BITMAP_RECORD_SIZE) != VKIP_OK) return false;
  RECT* rects = nullptr;
  const int r = vkip_zoning::AutoZoneAdvanced(&copy, nullptr, n, 0x11008001u, nullptr, nullptr, starts, followers,
                                              nullptr, mean, nullptr, &rects, nullptr, nullptr, nullptr);
  if (rects) VK_FREE(rects);
  FreeImageData(&copy);
  return r == VKIP_OK;
}

vkbench::Comparison DefaultMode() {
  auto in = A4Text();
  vkbench::Comparison c;
  c.op = "blank page, default mode (content)";
  c.input = in->what;
  c.peer = "one zoning statistics pass on the 1024-wide copy";
  c.target = "<= 1.2";
  c.reset = [] {};
  c.ours = [in] {
    int blank = -1, value = -1;
    return V_BlankPageDetectorBitmap(in->page->get(), &blank, &value, nullptr, 0) == VKIP_OK && blank == 0;
  };
  c.theirs = [in] {
    int n = 0, a = 0, b = 0, mean = 0;
    return Statistics(&in->reduced, &n, &a, &b, &mean);
  };
  c.check = [in] {
    int n = 0, a = 0, b = 0, mean = 0, blank = -1, value = -1;
    if (!Statistics(&in->reduced, &n, &a, &b, &mean)) return std::string("the statistics pass failed");
    const BitmapRecord* p = in->page->get();
    if (!QuickStatisticsVerdict(n, a, b, mean, int64_t(p->pixelWidth) * p->pixelHeight, 0, &blank, &value))
      return std::string("the statistics leave the page open: the ink chain would run");
    return blank == 0 ? std::string() : std::string("judged blank");
  };
  return c;
}

vkbench::Comparison ReducedMode(uint32_t options) {
  auto in = A4Text();
  vkbench::Comparison c;
  c.op = options == 0x11008001u ? "zoning statistics mode" : "zoning quick mode";
  c.input = in->what;
  c.peer = "the zoning component pass";
  c.target = "<= 1.5";
  c.reset = [in] { in->page->Restore(); };
  c.ours = [in, options] {
    VEXAZONEDATA* zones = nullptr;
    RECT *small = nullptr, *big = nullptr;
    int* lengths = nullptr;
    int n = 0, a = 0, b = 0, mean = 0, links = 0;
    const int r = vkip_zoning::AutoZoneAdvanced(in->page->get(), options == 0x11008001u ? nullptr : &zones, &n,
                                                options, nullptr, nullptr, &a, &b, &small, &mean, nullptr, &big,
                                                &links, &lengths, nullptr);
    if (zones) V_FreeZoneData(zones, n);
    if (small) VK_FREE(small);
    if (big) VK_FREE(big);
    if (lengths) VK_FREE(lengths);
    return r == VKIP_OK && n > 0;
  };
  c.theirs = [in] {
    BitmapRecord* p = in->page->get();
    std::vector<uint8_t> cells(static_cast<size_t>((p->pixelWidth + 15) / 16) * ((p->pixelHeight + 15) / 16), 0);
    PageGridContext ctx;
    vkip_zoning::PreparePageGridContext(&ctx, p->pixelWidth, p->pixelHeight, cells.data());
    vkip_zoning::ZoningComponentPass pass{};
    const int r = vkip_zoning::BuildZoningComponents(p, &ctx, {}, &pass);
    vkip_zoning::FreeZoningComponentOutputs(&pass);
    return r == VKIP_OK;
  };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("cleanup/blankpage/A4", [] { return DefaultMode(); });
  vkbench::Register("zoning/statistics/A4", [] { return ReducedMode(0x11008001u); });
  vkbench::Register("zoning/quick/A4", [] { return ReducedMode(0x90008001u); });
  return true;
}();

}  // namespace
