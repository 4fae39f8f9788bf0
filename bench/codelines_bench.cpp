// Machine-readable zone detection on an A4 300-dpi page, with a drawn
// two-line zone and without one, beside the document binarizer on the same
// page: no open library finds these zones, so the binarizer that the
// detection starts with is the yardstick (a page with a zone should cost
// about one binarization more than it, a page without one about twice).
#include <algorithm>
#include <memory>
#include <string>

#include "quality.h"
#include "vkbench.h"
#include "vkipcore.h"

namespace {

// Two lines of 44 fixed-pitch rings and chevrons near the bottom.
void DrawZone(vkbench::GrayPage& page) {
  const int gw = std::max(page.width / 90, 4), gh = gw * 12 / 7, pitch = gw * 3 / 2;
  const int left = (page.width - 44 * pitch) / 2, top = page.height - page.height / 12;
  for (int y = std::max(top - gh, 0); y < page.height; ++y)  // plain paper under the zone
    std::fill(page.Row(y), page.Row(y) + page.width, std::uint8_t{232});
  for (int line = 0; line < 2; ++line)
    for (int i = 0; i < 44; ++i) {
      const int l = left + i * pitch, t = top + line * gh * 5 / 3, s = std::max(gw / 4, 1);
      for (int y = t; y < t + gh && y < page.height; ++y)
        for (int x = l; x < l + gw && x < page.width; ++x) {
          const bool ring = y < t + s || y >= t + gh - s || x < l + s || x >= l + gw - s;
          if (ring) page.Row(y)[x] = 20;
        }
    }
}

struct Inputs {
  vkbench::GrayPage page;
  BitmapRecord mrz{}, bin{};
  // big: a 5000 x 7000 page, for the peak memory.
  Inputs(bool zone, bool big)
      : page(big ? vkbench::SyntheticPage(vkbench::Scaled(5000), vkbench::Scaled(7000), 21)
                 : vkbench::SyntheticA4Page(300, 21)) {
    if (zone) DrawZone(page);
    Rebuild(&mrz);
    Rebuild(&bin);
  }
  ~Inputs() {
    FreeImageData(&mrz);
    FreeImageData(&bin);
  }
  void Rebuild(BitmapRecord* rec) {
    FreeImageData(rec);
    CreateImage(rec, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, 8, 2, nullptr, 1,
                nullptr, 0);
    rec->dpiX = rec->dpiY = 300;
    vkbench::WritePage(rec, page, 8);
  }
};

vkbench::Comparison Make(bool zone, bool big = false) {
  auto in = std::make_shared<Inputs>(zone, big);
  vkbench::Comparison c;
  c.op = zone ? "MRZ detection, page with a zone" : "MRZ detection, page without a zone";
  c.input = vkbench::Describe(in->page, big ? "8-bit" : "A4 300 dpi 8-bit");
  c.peer = "our document binarizer";
  c.target = big ? "peak <= 4 x the 8-bit page + object records"
                 : zone ? "<= binarizer + 40 ms" : "<= 2 x (binarizer + 40 ms)";
  c.reset = [in] {
    in->Rebuild(&in->mrz);
    in->Rebuild(&in->bin);
  };
  auto found = std::make_shared<RECT>();
  c.ours = [in, found] {
    MrzDetectionRecord r{sizeof(MrzDetectionRecord), 0, RECT{0, 0, in->page.width, in->page.height}, {}, 0, 0};
    const bool ok = V_MRZDetectionExt(&in->mrz, &r, 0) == 1;
    *found = r.rcMRZZone;
    return ok;
  };
  c.theirs = [in] { return V_IntModAutoDocumentBinarization(&in->bin, 0, 0, 0) == 1; };
  c.check = [found, zone]() -> std::string {
    if (vkbench::Tiny()) return "";  // the drawn glyphs are too small there
    const bool has = found->right > found->left;
    return has == zone ? "" : (zone ? "no zone found" : "a zone found on a page without one");
  };
  return c;
}

const auto* kWith = vkbench::Register("mrz_detection/zone", [] { return Make(true); });
const auto* kWithout = vkbench::Register("mrz_detection/no_zone", [] { return Make(false); });
const auto* kBig = vkbench::Register("mrz_detection/no_zone_5000x7000", [] { return Make(false, true); });

}  // namespace
