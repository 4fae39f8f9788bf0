// Optical mark reading on an A4 300-dpi answer sheet: 200 bubbles (every
// fifth filled) beside text, and a column of timing bars in the left
// margin. No open library reads marks, so the zone reader holds a budget of
// its own (200 zones within 20 ms) and the two page analyses are set beside
// the document binarizer they start with, on the same page (their budget:
// the binarizer's time plus 50 ms).
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"

namespace {

struct Sheet {
  vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 7);
  std::unique_ptr<vkbench::PageBitmap> bmp, binarized;
  std::vector<RECT> zones;
  int filled = 0;
  Sheet() {
    const int w = page.width, h = page.height;
    const int r = vkbench::Tiny() ? 3 : 18;
    const int dx = w / 14, dy = h / 24;
    // The bubble block: 10 columns x 20 rows in the middle of the page,
    // cleared of the synthetic text first.
    const int x0 = w / 4, y0 = h / 8;
    for (int y = y0 - 2 * r; y < std::min(h, y0 + 20 * dy); ++y)
      for (int x = x0 - 2 * r; x < std::min(w, x0 + 10 * dx); ++x) page.Row(y)[x] = 235;
    for (int row = 0; row < 20; ++row)
      for (int col = 0; col < 10; ++col) {
        const int cx = x0 + col * dx, cy = y0 + row * dy;
        const bool fill = (row * 10 + col) % 5 == 2;
        filled += fill;
        for (int y = cy - r; y <= cy + r; ++y)
          for (int x = cx - r; x <= cx + r; ++x) {
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            const double d = std::hypot(x - cx, y - cy);
            if (d <= r && (fill || d > r - 3)) page.Row(y)[x] = 20;
          }
        zones.push_back(RECT{cx - r - 4, cy - r - 4, cx + r + 5, cy + r + 5});
      }
    // Timing bars along the left margin, one per bubble row.
    const int bw = vkbench::Tiny() ? 8 : 60, bh = vkbench::Tiny() ? 4 : 20;
    for (int row = 0; row < 20; ++row)
      for (int y = y0 + row * dy - bh / 2; y < y0 + row * dy + bh / 2; ++y)
        for (int x = w / 30; x < w / 30 + bw; ++x) page.Row(y)[x] = 10;
    bmp = std::make_unique<vkbench::PageBitmap>(page);
    binarized = std::make_unique<vkbench::PageBitmap>(page);
  }
};

std::shared_ptr<Sheet> TheSheet() {
  static std::shared_ptr<Sheet> s = std::make_shared<Sheet>();
  return s;
}

// The document binarizer on the same page, as the reference of the page
// analyses.
void AddBinarizer(vkbench::Comparison& c, const std::shared_ptr<Sheet>& s) {
  c.peer = "vkipcore document binarizer, same page";
  c.theirs = [s] { return V_IntModAutoDocumentBinarization(s->binarized->get(), 0, 1, 0) == VKIP_OK; };
}

vkbench::Comparison Zones() {
  auto s = TheSheet();
  auto records = std::make_shared<std::vector<OmrZoneRecord>>();
  vkbench::Comparison c;
  c.op = "OMR zone reading, 200 bubble zones";
  c.input = vkbench::Describe(s->page, "A4 answer sheet 300 dpi 8-bit");
  c.target = "<= 20 ms";
  c.reset = [s, records] {
    s->bmp->Restore();
    records->clear();
    for (const RECT& z : s->zones) records->push_back(OmrZoneRecord{VKIP_OMR_ZONE_RECORD_SIZE, z, 0, 0});
  };
  c.ours = [s, records] { return V_OMR(s->bmp->get(), records->data(), (uint32_t)records->size(), 0x20) == VKIP_OK; };
  c.check = [s, records] {
    int filled = 0;
    for (const OmrZoneRecord& z : *records) filled += z._nState == 1;
    return filled == s->filled ? std::string() : "filled " + std::to_string(filled) + " of " + std::to_string(s->filled);
  };
  return c;
}

vkbench::Comparison Marks() {
  auto s = TheSheet();
  auto found = std::make_shared<int32_t>(0);
  vkbench::Comparison c;
  c.op = "OMR sheet marks";
  c.input = vkbench::Describe(s->page, "A4 answer sheet 300 dpi 8-bit");
  c.target = "<= binarizer + 50 ms";
  c.reset = [s] {
    s->bmp->Restore();
    s->binarized->Restore();
  };
  c.ours = [s, found] {
    RECT* rects = nullptr;
    const int r = V_DetectOmrMarks(s->bmp->get(), &rects, found.get(), 0, 0);
    if (*found > 0) FreeMemory(rects, __LINE__, __FILE__);
    return r == VKIP_OK;
  };
  AddBinarizer(c, s);
  c.check = [found] { return vkbench::Tiny() || *found >= 150 ? std::string() : "found " + std::to_string(*found) + " marks"; };
  return c;
}

vkbench::Comparison Timing() {
  auto s = TheSheet();
  auto bars = std::make_shared<int32_t>(0);
  vkbench::Comparison c;
  c.op = "OMR timing pattern";
  c.input = vkbench::Describe(s->page, "A4 answer sheet 300 dpi 8-bit");
  c.target = "<= binarizer + 50 ms";
  c.reset = [s] {
    s->bmp->Restore();
    s->binarized->Restore();
  };
  c.ours = [s, bars] {
    TimingPatternResult* r = nullptr;
    const int code = V_DetectOMRTimingPattern(s->bmp->get(), &r);
    if (r) {
      *bars = r->leftCount;
      if (r->leftPattern) FreeMemory(r->leftPattern, __LINE__, __FILE__);
      if (r->rightPattern) FreeMemory(r->rightPattern, __LINE__, __FILE__);
      FreeMemory(r, __LINE__, __FILE__);
    }
    return code == VKIP_OK;
  };
  AddBinarizer(c, s);
  c.check = [bars] { return vkbench::Tiny() || *bars == 20 ? std::string() : "found " + std::to_string(*bars) + " bars"; };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("omr_zones/A4x200", Zones);
  vkbench::Register("omr_marks/A4", Marks);
  vkbench::Register("omr_timing/A4", Timing);
  return true;
}();

}  // namespace
