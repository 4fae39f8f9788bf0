// The advanced engine's zone builder on hand-built inputs: graphics, grid
// tables, ruled tables with nested cells, dotted groups and underlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vkipcore.h"
#include "vkipcore_zoning_builder.h"

namespace {

using vkip_zoning::BuildZonesAdvanced;
using vkip_zoning::ZoneCandidate;

constexpr int kW = 2000, kH = 2000;

std::vector<int> g_calls;
int VKAPI Record(RECT*, int type, void*) {
  g_calls.push_back(type);
  return 0;
}

ZoneCandidate Candidate(RECT r) {
  ZoneCandidate c{};
  c.left = r.left, c.top = r.top, c.right = r.right, c.bottom = r.bottom;
  c.lineHeight = r.bottom - r.top;
  c.width = r.right - r.left;
  return c;
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Every input of the builder, owned the way the engine owns them.
struct Inputs {
  std::vector<ZoneCandidate> graphics;
  std::vector<ZoneCandidate> grids;  // their TableGrid blocks are freed at the end
  std::vector<TableCell> cells;
  std::vector<std::vector<int32_t>> members, nested;
  std::vector<RuledTable> ruled;
  int32_t ruledCount = 0;
  std::vector<RectListZoneData> groups;
  UnderlineList underlines{};
  uint32_t options = 0x2;
  const BitmapRecord* tableBitmap = nullptr;
  int ruledPage = 0, perCellFlags = 0, reducedText = 0;

  Inputs() { vkip::InitUnderlineList(&underlines); }
  ~Inputs() {
    vkip_zoning::FreeCandidateGrids(grids.data(), static_cast<int>(grids.size()));
    for (RectListZoneData& g : groups)
      if (g._rects) VK_FREE(g._rects);
    vkip::ReleaseUnderlineList(&underlines);
  }

  void Grid(RECT r, int rows, int columns, const std::vector<RECT>& cellRects) {
    ZoneCandidate c = Candidate(r);
    c.kind = vkip_zoning::kKindTable;
    auto* g = static_cast<vkip_zoning::TableGrid*>(VK_ALLOC_ZEROED(1, sizeof(vkip_zoning::TableGrid)));
    g->cells = static_cast<RECT*>(VK_ALLOC(cellRects.size(), sizeof(RECT)));
    std::copy(cellRects.begin(), cellRects.end(), g->cells);
    g->rows = rows, g->columns = columns;
    g->cellCount = g->capacity = g->limit = static_cast<int32_t>(cellRects.size());
    c.grid = g;
    grids.push_back(c);
  }
  int32_t Cell(RECT r, int removed = 0) {
    TableCell c{};
    c.left = r.left, c.top = r.top, c.right = r.right, c.bottom = r.bottom;
    c.removed = removed;
    c.parent = -1;
    cells.push_back(c);
    nested.emplace_back();
    return static_cast<int32_t>(cells.size() - 1);
  }
  void Nest(int32_t parent, std::vector<int32_t> inside) { nested[parent] = std::move(inside); }
  void Ruled(RECT r, std::vector<int32_t> cellIndices, int absorbedBy = -1, int dropped = 0) {
    RuledTable t{};
    t.left = r.left, t.top = r.top, t.right = r.right, t.bottom = r.bottom;
    t.absorbedBy = absorbedBy;
    t.dropped = dropped;
    t.cellCount = static_cast<int32_t>(cellIndices.size());
    ruled.push_back(t);
    members.push_back(std::move(cellIndices));
    if (absorbedBy == -1 && !dropped) ++ruledCount;
  }
  void Group(const std::vector<RECT>& rects, int32_t value = 1) {
    RectListZoneData g{};
    g._rects = static_cast<RECT*>(VK_ALLOC(std::max<size_t>(rects.size(), 1), sizeof(RECT)));
    std::copy(rects.begin(), rects.end(), g._rects);
    g._count = static_cast<int32_t>(rects.size());
    g._value = value;
    groups.push_back(g);
  }
  void Underline(RECT r, int kind, bool removed = false) {
    UnderlineNode* node = underlines.cursor;
    vkip::AppendUnderline(&underlines, r, kind);
    if (removed) vkip::MarkUnderlineRemoved(&underlines, node);
  }

  // The ruled records point into members and nested.
  void Link() {
    for (size_t i = 0; i < ruled.size(); ++i) ruled[i].cells = members[i].data();
    for (size_t i = 0; i < cells.size(); ++i) {
      cells[i].childCount = static_cast<int32_t>(nested[i].size());
      cells[i].attached = nested[i].empty() ? nullptr : nested[i].data();
    }
  }
};

struct Output {
  VEXAZONEDATA* zones = nullptr;
  int count = -7;
  RECT* underlines = nullptr;
  int underlineCount = -7;
  int* types = nullptr;
  int rc = 0;
  ~Output() {
    if (zones) V_FreeZoneData(zones, count);
    if (underlines) VK_FREE(underlines);
    if (types) VK_FREE(types);
  }
};

void Build(Inputs& in, Output& out, bool wantUnderlines = true) {
  in.Link();
  g_calls.clear();
  out.rc = BuildZonesAdvanced(&out.zones, in.options, &out.count, Record, nullptr, in.graphics.data(),
                              static_cast<int32_t>(in.graphics.size()), nullptr, in.grids.data(),
                              static_cast<int32_t>(in.grids.size()), kW, kH, &in.underlines,
                              wantUnderlines ? &out.underlines : nullptr, wantUnderlines ? &out.underlineCount : nullptr,
                              in.tableBitmap, in.ruled.data(), static_cast<int32_t>(in.ruled.size()), in.ruledCount,
                              in.ruledPage, in.cells.data(), static_cast<int32_t>(in.cells.size()),
                              wantUnderlines ? &out.types : nullptr, in.perCellFlags, in.reducedText,
                              static_cast<int32_t>(in.groups.size()), in.groups.data());
}

// Graphics, two grid tables sharing one cell, three dotted groups of which
// one is empty, underlines of which one is removed.
void GridPage(Inputs& in) {
  in.graphics = {Candidate({100, 1500, 400, 1800}), Candidate({1200, 100, 1500, 300})};
  in.Grid({100, 400, 700, 600}, 2, 2,
          {{100, 400, 400, 500}, {400, 400, 700, 500}, {100, 500, 400, 600}, {400, 500, 700, 600}});
  in.Grid({400, 500, 1000, 600}, 1, 2, {{400, 500, 700, 600}, {700, 500, 1000, 600}});
  in.Group({{800, 1000, 803, 1003}, {810, 1000, 813, 1004}, {820, 999, 823, 1003}}, 7);
  in.Group({});
  in.Group({{50, 1900, 53, 1903}});
  in.Underline({10, 10, 300, 12}, 5);
  in.Underline({10, 40, 300, 42}, 0, true);
  in.Underline({10, 70, 300, 72}, 0);
}

// A ruled table whose first cell holds two nested cells (one removed), an
// absorbed and a dropped table, and one graphic.
void RuledPage(Inputs& in) {
  in.ruledPage = 1;
  in.graphics = {Candidate({1200, 1200, 1500, 1400})};
  const int32_t a = in.Cell({100, 100, 500, 300}), b = in.Cell({500, 100, 900, 300});
  const int32_t c = in.Cell({100, 300, 900, 500});
  const int32_t n1 = in.Cell({120, 120, 200, 160}), n2 = in.Cell({220, 120, 300, 160}, 1);
  in.Nest(a, {n1, n2});
  in.Ruled({100, 100, 900, 500}, {a, b, c});
  in.Ruled({100, 100, 500, 300}, {a}, 0);
  in.Ruled({500, 100, 900, 300}, {b}, -1, 1);
}

std::vector<int> Types(const Output& out) {
  std::vector<int> t;
  for (int i = 0; i < out.count; ++i) t.push_back(out.zones[i]._zoneType);
  return t;
}

TEST(AdvancedZoneBuilder, ZoneOrderCallbacksAndReadingOrder) {
  struct Row {
    std::string name;
    void (*page)(Inputs&);
    uint32_t options;
    std::vector<int> types;  // array order; callbacks follow it without type 3
  };
  const std::vector<Row> rows = {
      {"grid tables", GridPage, 0x2, {1, 1, 2, 2, 3, 3}},
      {"grid tables without graphics", GridPage, 0x4, {2, 2, 3, 3}},
      {"ruled tables", RuledPage, 0x2, {1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Inputs in;
    row.page(in);
    in.options = row.options;
    Output out;
    Build(in, out);
    ASSERT_EQ(out.rc, VKIP_OK);
    ASSERT_NE(out.zones, nullptr);
    EXPECT_EQ(Types(out), row.types);
    std::vector<int> called;
    for (int t : row.types)
      if (t != 3) called.push_back(t);
    EXPECT_EQ(g_calls, called);
    // Indices: a permutation following top, then left.
    std::vector<int> byIndex(out.count, -1);
    for (int i = 0; i < out.count; ++i) {
      ASSERT_GE(out.zones[i]._index, 0);
      ASSERT_LT(out.zones[i]._index, out.count);
      byIndex[out.zones[i]._index] = i;
      EXPECT_EQ(out.zones[i]._size, VKIP_ZONE_DATA_SIZE);
    }
    for (int k = 1; k < out.count; ++k) {
      const RECT& p = out.zones[byIndex[k - 1]]._location;
      const RECT& q = out.zones[byIndex[k]]._location;
      EXPECT_TRUE(p.top < q.top || (p.top == q.top && p.left <= q.left)) << k;
    }
  }
}

TEST(AdvancedZoneBuilder, GridTablesDottedGroupsAndUnderlines) {
  const long live = VkbLiveAllocations();
  {
    Inputs in;
    GridPage(in);
    Output out;
    Build(in, out);
    ASSERT_EQ(out.rc, VKIP_OK);
    ASSERT_EQ(out.count, 6);
    const auto* t1 = static_cast<const TABLEZONEDATA*>(out.zones[2]._typeData);
    const auto* t2 = static_cast<const TABLEZONEDATA*>(out.zones[3]._typeData);
    EXPECT_EQ(t1->_rows, 2);
    EXPECT_EQ(t1->_columns, 2);
    // The shared cell appears once over both tables; the grids keep the
    // counts of the cells kept.
    int shared = 0;
    for (const TABLEZONEDATA* t : {t1, t2})
      for (int i = 0; i < t->_cellsCount; ++i) shared += Same(t->_cells[i], RECT{400, 500, 700, 600});
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(t1->_cellsCount + t2->_cellsCount, 5);
    EXPECT_EQ(in.grids[0].grid->cellCount, t1->_cellsCount);
    EXPECT_EQ(in.grids[1].grid->cellCount, t2->_cellsCount);
    // No table bitmap: defined types and flags; grid tables have no nested
    // cells and no bounds to draw.
    for (int i = 0; i < t1->_cellsCount; ++i) {
      EXPECT_EQ(t1->_cellTypes[i], 0);
      EXPECT_EQ(t1->_cellFlags[i], 1);
      EXPECT_EQ(t1->_insideCellsNumber[i], 0);
    }
    EXPECT_EQ(t1->_insideCells, nullptr);
    EXPECT_EQ(t1->_boundsToDraw, nullptr);
    // Dotted groups: the union, the rectangles taken over, the empty group
    // freed without a zone; one spare zeroed record stays past the count.
    EXPECT_TRUE(Same(out.zones[4]._location, RECT{800, 999, 823, 1004}));
    const auto* d = static_cast<const RectListZoneData*>(out.zones[4]._typeData);
    EXPECT_EQ(d->_count, 3);
    EXPECT_EQ(d->_value, 7);
    for (const RectListZoneData& g : in.groups) EXPECT_EQ(g._rects, nullptr);
    const VEXAZONEDATA spare = out.zones[6];
    EXPECT_EQ(spare._size, 0u);
    EXPECT_EQ(spare._typeData, nullptr);
    // Underlines: the live ones with their types; the list is released.
    ASSERT_EQ(out.underlineCount, 2);
    EXPECT_TRUE(Same(out.underlines[0], RECT{10, 10, 300, 12}));
    EXPECT_TRUE(Same(out.underlines[1], RECT{10, 70, 300, 72}));
    EXPECT_EQ(out.types[0], 1);
    EXPECT_EQ(out.types[1], 0);
    EXPECT_EQ(in.underlines.count, 0);
    EXPECT_EQ(in.underlines.cursor, &in.underlines.first);
  }
  EXPECT_EQ(VkbLiveAllocations(), live);
}

TEST(AdvancedZoneBuilder, RuledTablesCarryNestedCellsAndBounds) {
  Inputs in;
  RuledPage(in);
  Output out;
  Build(in, out);
  ASSERT_EQ(out.rc, VKIP_OK);
  ASSERT_EQ(out.count, 2);  // the absorbed and the dropped table make no zone
  EXPECT_TRUE(Same(out.zones[1]._location, RECT{100, 100, 900, 500}));
  const auto* t = static_cast<const TABLEZONEDATA*>(out.zones[1]._typeData);
  EXPECT_EQ(t->_rows, 0);
  EXPECT_EQ(t->_columns, 0);
  ASSERT_EQ(t->_cellsCount, 3);
  EXPECT_TRUE(Same(t->_cells[2], RECT{100, 300, 900, 500}));
  // The removed nested cell is left out.
  EXPECT_EQ(t->_insideCellsNumber[0], 1);
  EXPECT_TRUE(Same(t->_insideCells[0][0], RECT{120, 120, 200, 160}));
  EXPECT_EQ(t->_insideCellsNumber[1], 0);
  ASSERT_NE(t->_boundsToDraw, nullptr);
  EXPECT_TRUE(Same(t->_boundsToDraw[0], RECT{98, 98, 498, 300}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t->_cellFlags[i], 1);
}

TEST(AdvancedZoneBuilder, CellClassesTypesAndFlags) {
  // A solid cell is graphic, a blank wide one is not.
  vkiptest::BitmapSpec spec;
  spec.width = spec.height = 1200;
  auto page = vkiptest::MakeBitmap(spec, [](int x, int y) -> uint64_t {
    return x >= 100 && x <= 400 && y >= 100 && y <= 400 ? 0 : 255;
  });
  const RECT solid{100, 100, 400, 400}, blank{100, 500, 700, 600};
  struct Row {
    uint32_t options;
    int ruled, reducedText;
    std::vector<int> types;  // per kept cell
  };
  const std::vector<Row> rows = {
      {0x2, 0, 0, {1, 0}},
      {0x2, 0, 1, {0, 0}},  // reduced text analysis: every cell type 0
      {0x4, 0, 0, {0}},     // grid: a graphic cell without graphics is dropped
      {0x4, 1, 0, {0, 0}},  // ruled: it keeps its rectangle with type 0, flag 1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.options << " ruled " << row.ruled << " reduced " << row.reducedText);
    Inputs in;
    in.options = row.options;
    in.tableBitmap = page.get();
    in.reducedText = row.reducedText;
    if (row.ruled) {
      in.ruledPage = 1;
      const int32_t s = in.Cell(solid), b = in.Cell(blank), n = in.Cell({150, 150, 200, 200});
      in.Nest(s, {n});
      in.Ruled({100, 100, 700, 600}, {s, b});
    } else {
      in.Grid({100, 100, 700, 600}, 2, 1, {solid, blank});
    }
    Output out;
    Build(in, out);
    ASSERT_EQ(out.rc, VKIP_OK);
    ASSERT_EQ(out.count, 1);
    const auto* t = static_cast<const TABLEZONEDATA*>(out.zones[0]._typeData);
    ASSERT_EQ(t->_cellsCount, static_cast<int>(row.types.size()));
    for (int i = 0; i < t->_cellsCount; ++i) {
      EXPECT_EQ(t->_cellTypes[i], row.types[i]) << i;
      EXPECT_EQ(t->_cellFlags[i], 1) << i;
    }
    if (row.ruled) {
      EXPECT_EQ(t->_insideCellsNumber[0], 0);
    }
  }
}

TEST(AdvancedZoneBuilder, PerCellFlagsMarkColumnText) {
  // Square glyphs down a column in the first cell, along a row in the second.
  auto page = vkiptest::MakeBitmap(1200, 1200, 8, [](int x, int y) -> uint64_t {
    for (int k = 0; k < 8; ++k) {
      if (x >= 140 && x <= 160 && y >= 120 + 30 * k && y <= 140 + 30 * k) return 0;
      if (x >= 520 + 30 * k && x <= 540 + 30 * k && y >= 140 && y <= 160) return 0;
    }
    return 255;
  });
  for (int flags : {0, 1}) {
    Inputs in;
    in.options = 0x2;
    in.tableBitmap = page.get();
    in.perCellFlags = flags;
    in.Grid({100, 100, 900, 400}, 1, 2, {{100, 100, 400, 400}, {500, 100, 900, 400}});
    Output out;
    Build(in, out);
    ASSERT_EQ(out.count, 1);
    const auto* t = static_cast<const TABLEZONEDATA*>(out.zones[0]._typeData);
    ASSERT_EQ(t->_cellsCount, 2);
    EXPECT_EQ(t->_cellFlags[0], flags ? 0 : 1);
    EXPECT_EQ(t->_cellFlags[1], 1);
  }
}

TEST(AdvancedZoneBuilder, CountsOutputsAndReadingOrderFallback) {
  // Many near-square graphic candidates are form squares: no graphic zone.
  for (int n : {60, 61}) {
    Inputs in;
    for (int i = 0; i < n; ++i) in.graphics.push_back(Candidate({20 * i, 10, 20 * i + 10, 20}));
    Output out;
    Build(in, out);
    EXPECT_EQ(out.count, n == 60 ? 60 : -7) << n;
    EXPECT_EQ(out.zones == nullptr, n == 61) << n;
  }
  {
    // An empty underline list leaves the caller's outputs alone; no inputs
    // at all leave the zone outputs alone.
    Inputs in;
    Output out;
    Build(in, out);
    EXPECT_EQ(out.rc, VKIP_OK);
    EXPECT_EQ(out.underlineCount, -7);
    EXPECT_EQ(out.underlines, nullptr);
    EXPECT_EQ(out.count, -7);
  }
  {
    // Without underline outputs the list is still released.
    Inputs in;
    in.Underline({1, 1, 50, 2}, 1);
    Output out;
    Build(in, out, false);
    EXPECT_EQ(in.underlines.count, 0);
  }
  {
    // A zone below the page cannot be picked: the array positions stand.
    Inputs in;
    in.graphics = {Candidate({0, kH + 500, 10, kH + 510}), Candidate({500, 500, 510, 510}),
                   Candidate({100, 100, 110, 110})};
    Output out;
    Build(in, out);
    ASSERT_EQ(out.count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.zones[i]._index, i);
  }
}

TEST(AdvancedZoneBuilder, BoundsToDrawSnapToTheTableLines) {
  const std::vector<RECT> cells = {{100, 100, 200, 150}, {202, 101, 300, 150}, {100, 152, 200, 200},
                                   {201, 151, 299, 201}};
  const std::vector<int32_t> types = {0, 0, 1, 0};
  std::vector<RECT> bounds(4);
  vkip_zoning::ComputeBoundsToDraw(4, cells.data(), bounds.data(), types.data());
  EXPECT_TRUE(Same(bounds[0], RECT{98, 98, 199, 151}));
  EXPECT_TRUE(Same(bounds[1], RECT{199, 98, 301, 151}));
  EXPECT_TRUE(Same(bounds[2], cells[2]));  // type 1 keeps its rectangle
  EXPECT_TRUE(Same(bounds[3], RECT{199, 151, 301, 202}));
}

TEST(AdvancedZoneBuilder, OutOfMemoryReleasesEverything) {
  // With a table bitmap the cells are classified and flagged too.
  auto page = vkiptest::MakeBitmap(1200, 1200, 8, [](int x, int y) -> uint64_t {
    return (x / 7 + y / 5) % 3 == 0 && x > 300 ? 0 : 255;
  });
  for (int run = 0; run < 4; ++run) {
    const bool ruled = run & 1, classified = run & 2;
    SCOPED_TRACE(::testing::Message() << (ruled ? "ruled" : "grid") << (classified ? ", classified" : ""));
    bool reached = true;
    for (long n = 1; reached && n < 3000; ++n) {
      const long live = VkbLiveAllocations();
      {
        Inputs in;
        ruled ? RuledPage(in) : GridPage(in);
        if (classified) in.tableBitmap = page.get(), in.perCellFlags = 1;
        in.Underline({5, 5, 60, 7}, 1);
        Output out;
        out.zones = reinterpret_cast<VEXAZONEDATA*>(&out);  // must be overwritten
        in.Link();
        VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
        Build(in, out);
        reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
        VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
        ASSERT_TRUE(out.rc == VKIP_OK || out.rc == VKIP_ERR_FAIL) << n;
        if (out.rc != VKIP_OK) {
          EXPECT_EQ(out.zones, nullptr) << n;
          if (n <= 2) {
            // The underline copy itself failed.
            EXPECT_EQ(out.underlines, nullptr) << n;
            EXPECT_EQ(out.underlineCount, 0) << n;
            EXPECT_EQ(out.types, nullptr) << n;
          }
        }
      }
      EXPECT_EQ(VkbLiveAllocations(), live) << n;
    }
    EXPECT_FALSE(reached);
  }
}

}  // namespace
