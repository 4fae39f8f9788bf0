// Table headers on a ruled A4 invoice at 300 dpi (no open library describes
// table headers): the description of its ruled header beside the document
// binarizer (budget: the binarizer's time plus the line engine's plus
// 40 ms), and the ruling-line collection beside the line engine's own pass
// with the same options (budget: 1.2 x).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_table_header.h"

namespace {

struct Ruled {
  vkbench::GrayPage page;
  std::unique_ptr<vkbench::PageBitmap> ours, theirs;
  RECT header{};
};

void Fill(vkbench::GrayPage& p, int x, int y, int w, int h) {
  for (int yy = y; yy < y + h && yy < p.height; ++yy)
    for (int xx = x; xx < x + w && xx < p.width; ++xx) p.Row(yy)[xx] = 0;
}

// A ruled table: header labels as blocks between six column rules, a rule
// above and under the header and under every body row. A dense body holds
// rows of separate words (about 3000 text boxes) instead of one word per
// cell.
std::shared_ptr<Ruled> MakeRuled(int scale = 1, bool dense = false) {
  auto r = std::make_shared<Ruled>();
  vkbench::GrayPage& p = r->page;
  p.width = vkbench::Scaled(2480) * scale;
  p.height = vkbench::Scaled(3508) * scale;
  p.stride = (p.width + 3) & ~3;
  p.pixels.assign(static_cast<size_t>(p.stride) * p.height, 255);
  const int W = p.width;
  auto X = [W](int at) { return at * W / 2480; };
  const int top = X(400), headerBottom = X(500), bottom = X(3300);
  const int rules[] = {X(150), X(600), X(1050), X(1500), X(1900), X(2330)};
  for (int k = 0; k + 1 < 6; ++k)
    for (int c = 0; c < 6; ++c) Fill(p, rules[k] + X(60) + c * X(30), top + X(30), X(22), X(36));
  Fill(p, X(150), top, X(2183), 3);
  const int pitch = dense ? X(38) : X(50);
  for (int y = headerBottom; y < bottom; y += pitch) Fill(p, X(150), y, X(2183), 3);
  for (int x : rules) Fill(p, x, top, 3, bottom - top);
  if (dense) {
    // Words wider than high, most of a height apart, so that the text
    // boxes keep them apart.
    for (int y = headerBottom + X(6); y + X(30) < bottom; y += pitch)
      for (int k = 0; k + 1 < 6; ++k)
        for (int x = rules[k] + X(40); x + X(34) < rules[k + 1]; x += X(46)) Fill(p, x, y, X(24), X(26));
  } else {
    // Body cells: words of blocks between the row rules.
    for (int y = headerBottom + X(12); y + X(40) < bottom; y += pitch)
      for (int k = 0; k + 1 < 6; ++k)
        for (int c = 0; c < 4; ++c) Fill(p, rules[k] + X(40) + c * X(24), y, X(18), X(26));
  }
  r->header = RECT{X(150), top, X(2332), headerBottom + 2};
  r->ours = std::make_unique<vkbench::PageBitmap>(p);
  r->theirs = std::make_unique<vkbench::PageBitmap>(p);
  return r;
}

vkbench::Comparison Extraction() {
  auto r = MakeRuled();
  auto columns = std::make_shared<int>(0);
  vkbench::Comparison c;
  c.op = "table-header description";
  c.input = vkbench::Describe(r->page, "ruled A4 300 dpi 8-bit, 5 columns");
  c.peer = "our document binarizer";
  c.target = "<= binarizer + line engine + 40 ms";
  c.reset = [r] {
    r->ours->Restore();
    r->theirs->Restore();
  };
  c.ours = [r, columns] {
    RECT rect = r->header;
    TABLEHEADER* d = nullptr;
    const int rc = V_ExtractTableHeaderData(r->ours->get(), &rect, 0, 0, 0, 0, &d, 2);
    *columns = d ? d->_nTableColumnsCount : 0;
    FreeTableHeader(&d);
    return rc == VKIP_OK;
  };
  c.theirs = [r] { return V_IntModAutoDocumentBinarization(r->theirs->get(), 0, 1, 0) == VKIP_OK; };
  c.check = [columns] {
    return vkbench::Tiny() || *columns == 5 ? std::string() : std::to_string(*columns) + " columns instead of 5";
  };
  return c;
}

int VKAPI KeepLine(HRGN region, int, int, int, void* count) {
  if (region) {
    TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
    DeleteTrackedObject(region, __LINE__, __FILE__);
  }
  ++*static_cast<int*>(count);
  return 2;
}

vkbench::Comparison Lines() {
  auto r = MakeRuled();
  auto found = std::make_shared<int>(0);
  auto engine = std::make_shared<int>(0);
  // The engine works on a 1-bit copy; the collection makes its own.
  auto bits = std::make_shared<BitmapRecord>();
  std::memset(bits.get(), 0, sizeof(BitmapRecord));
  ChangeBitsPerPixel(bits.get(), r->ours->get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
  vkbench::Comparison c;
  c.op = "ruling-line collection";
  c.input = vkbench::Describe(r->page, "ruled A4 300 dpi 8-bit");
  c.peer = "our line engine alone";
  c.target = "<= 1.2";
  c.reset = [] {};
  c.ours = [r, found] {
    RulingLineList* list = nullptr;
    const int rc = CollectRulingLines(r->ours->get(), &list);
    *found = list ? list->count : -1;
    FreeRulingLineList(&list);
    return rc == VKIP_OK;
  };
  c.theirs = [bits, engine] {
    BitmapRecord unused;
    std::memset(&unused, 0, sizeof unused);
    unused.recordSize = VKIP_BITMAP_RECORD_SIZE;
    LineRemoveOptions o{VKIP_LINE_REMOVE_OPTIONS_SIZE, 0x408, 400, 9, 15, 10, 3, 3, 1, nullptr, &unused,
                        VKIP_BITMAP_RECORD_SIZE};
    *engine = 0;
    return LineRemoveBitmapInternal(bits.get(), &o, KeepLine, engine.get(), 0, 0, 0, nullptr, nullptr) == VKIP_OK;
  };
  c.check = [found, engine] {
    return *found == *engine ? std::string()
                             : std::to_string(*found) + " lines against the engine's " + std::to_string(*engine);
  };
  return c;
}

// Detection of the header described on the same page; the stored
// description is made once, outside the timed calls.
vkbench::Comparison Detection(int scale) {
  auto r = MakeRuled(scale, scale > 1);
  auto stored = std::shared_ptr<TABLEHEADER*>(new TABLEHEADER*(nullptr), [](TABLEHEADER** d) {
    FreeTableHeader(d);
    delete d;
  });
  {
    RECT rect = r->header;
    V_ExtractTableHeaderData(r->ours->get(), &rect, 0, 0, 0, 0, stored.get(), 2);
    r->ours->Restore();
  }
  int boxes = 0, height = 0;
  {
    TextObjectRecord* list = nullptr;
    ExtractTextObjects(r->ours->get(), &boxes, &list, &height);
    if (list) VK_FREE(list);
    r->ours->Restore();
  }
  auto found = std::make_shared<int>(0);
  vkbench::Comparison c;
  c.op = "table-header detection";
  const std::string what = std::string(scale == 1 ? "ruled A4 300 dpi 8-bit, " : "ruled A4 600 dpi 8-bit, ") +
                           std::to_string(boxes) + " text boxes";
  c.input = vkbench::Describe(r->page, what.c_str());
  c.peer = "our document binarizer";
  c.target = "<= binarizer + line engine + 40 ms";
  c.reset = [r] {
    r->ours->Restore();
    r->theirs->Restore();
  };
  c.ours = [r, stored, found] {
    if (*stored == nullptr) return vkbench::Tiny();
    DETECTEDTABLEHEADER* list = nullptr;
    int n = 0;
    const int rc = V_TableHeaderDetection(r->ours->get(), *stored, &list, &n, 0);
    *found = n;
    FreeDetectedTableHeaders(&list, n);
    return rc == VKIP_OK;
  };
  c.theirs = [r] { return V_IntModAutoDocumentBinarization(r->theirs->get(), 0, 1, 0) == VKIP_OK; };
  c.check = [found] { return vkbench::Tiny() || *found >= 1 ? std::string() : std::string("header not found"); };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("table-headers/detect/300dpi", [] { return Detection(1); });
  vkbench::Register("table-headers/detect/600dpi", [] { return Detection(2); });
  vkbench::Register("table-headers/extract/300dpi", Extraction);
  vkbench::Register("table-headers/ruling-lines/300dpi", Lines);
  return true;
}();

}  // namespace
