// Shared by the ruled-table tests: pages drawn from a grey picture, the line
// remover's two lists, and one detection run that owns everything it makes.
#ifndef VKIP_TESTS_RULED_TABLES_TESTING_H
#define VKIP_TESTS_RULED_TABLES_TESTING_H

#include <cstdint>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "vkipcore_autolines.h"
#include "vkipcore_ruledtables.h"

namespace ruledtest {

using vkiptest::BitmapHolder;

// A 1-bit page (0 is ink) and the 8-bit working page (255 white) of a grey
// picture; a byte below 128 is ink.
inline BitmapHolder OneBitPage(const std::vector<uint8_t>& grey, int w, int h) {
  return vkiptest::MakeBitmap(w, h, 1, [&](int x, int y) -> uint64_t { return grey[size_t(y) * w + x] < 128 ? 0 : 1; });
}
inline BitmapHolder WorkingPage(const std::vector<uint8_t>& grey, int w, int h) {
  return vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return grey[size_t(y) * w + x] < 128 ? 0 : 255; });
}

// A grey picture drawn from a predicate (true: ink).
inline std::vector<uint8_t> Draw(int w, int h, const std::function<bool(int, int)>& ink) {
  std::vector<uint8_t> g(size_t(w) * h, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (ink(x, y)) g[size_t(y) * w + x] = 0;
  return g;
}

// A line as the line remover records it: position and length along its
// main axis, thickness, angle, the cross coordinates at both ends, and (of
// horizontal lines) the further integer.
struct Seg {
  int start, length, thickness;
  int c0, c1;
  float angle = 0;
  int tag = 0;
};

// A line list of synthetic records whose run tables (tableSize entries)
// hold straight runs between the two cross coordinates.
inline LineTraceList* MakeList(const std::vector<Seg>& segs, int tableSize) {
  LineTraceList* list = vkip::NewLineTraceList();
  for (const Seg& s : segs) {
    auto* rec = static_cast<LineTrace*>(VK_ALLOC_ZEROED(1, sizeof(LineTrace)));
    vkip::InitLineTrace(rec, tableSize);
    rec->start = s.start;
    rec->length = s.length;
    rec->widthBound = s.thickness;
    rec->slant = s.angle;
    rec->firstCentre = s.c0;
    rec->lastCentre = s.c1;
    rec->removed = s.tag;
    for (int p = s.start; p < s.start + s.length && p < tableSize; ++p) {
      if (p < 0) continue;
      const int c = s.c0 + (s.length > 1 ? (s.c1 - s.c0) * (p - s.start) / (s.length - 1) : 0);
      rec->rows[p].left = c - s.thickness / 2;
      rec->rows[p].right = c - s.thickness / 2 + s.thickness - 1;
      rec->rows[p].state = 1;
    }
    vkip::AppendLineTrace(list, rec);
  }
  return list;
}

// One detection: the line lists, the line tables, the cells and tables.
struct RuledRun {
  BitmapHolder work;
  UnderlineList underlines;
  LineTraceList* vertical = nullptr;
  LineTraceList* horizontal = nullptr;
  TableLine* h = nullptr;
  TableLine* v = nullptr;
  int32_t nH = 0, nV = 0;
  vkip::CellArray cells;
  int32_t cellCount = 0;
  vkip::TableArray tables;
  int32_t tableCount = 0;

  RuledRun() {
    vkip::InitUnderlineList(&underlines);
    vkip::InitGrowableArray(&cells);
    vkip::InitGrowableArray(&tables);
  }
  ~RuledRun() { Free(); }
  vkip::RuledTableOutputs out{};
  void Free() {
    if (out.pageCopy) {
      if (out.pageCopy->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(out.pageCopy);
      VK_FREE(out.pageCopy);
      out.pageCopy = nullptr;
    }
    if (out.checkBoxes) VK_FREE(out.checkBoxes), out.checkBoxes = nullptr;
    vkip::ReleaseRuledTableData(vertical, horizontal, h, v, &cells, nV, nH, &tables, tableCount, cellCount);
    vertical = horizontal = nullptr;
    h = v = nullptr;
    nH = nV = cellCount = tableCount = 0;
    vkip::Release(&cells);
    vkip::Release(&tables);
    vkip::ReleaseUnderlineList(&underlines);
  }

  // The line remover's lists of the picture (the zoning mode: collect and
  // remove statistically); the working page keeps the lines.
  int FindLines(const std::vector<uint8_t>& grey, int w, int hgt) {
    BitmapHolder page = OneBitPage(grey, w, hgt);
    work = WorkingPage(grey, w, hgt);
    int32_t found = 0;
    return vkip::AutoLineRemoveDriver(page.get(), 0, 0, &underlines, &vertical, &horizontal,
                                      vkip::kLinesCollect | vkip::kLinesStatistical, 0, 0, &found);
  }

  // Line tables, cells, overlaps and nesting.
  int BuildCells(int mode = 0) {
    nH = static_cast<int32_t>(horizontal->count);
    nV = static_cast<int32_t>(vertical->count);
    int r = vkip::BuildTableLines(work.get(), vertical, horizontal, &h, &v);
    if (r != VKIP_OK) return r;
    const int64_t C = vkip::RuledTableCapacity(nV, nH);
    if (cells.growBy > C) cells.growBy = static_cast<int32_t>(C);
    r = vkip::BuildTableCells(h, v, nV, nH, work.get(), &cells, &cellCount, C, mode);
    if (r != VKIP_OK) return r;
    vkip::ResolveCellOverlaps(&cells, &cellCount, h);
    vkip::LinkNestedCells(&cells, cellCount);
    return VKIP_OK;
  }

  // Synthetic lists on a working page drawn from `grey` (w x hgt).
  void SetLines(const std::vector<Seg>& horizontalSegs, const std::vector<Seg>& verticalSegs,
                const std::vector<uint8_t>& grey, int w, int hgt) {
    horizontal = MakeList(horizontalSegs, w);
    vertical = MakeList(verticalSegs, hgt);
    work = WorkingPage(grey, w, hgt);
  }

  // The whole detection on the lists and the working page.
  int Detect(int mode = 0) {
    const int r = vkip::DetectRuledTables(work.get(), work.get(), vertical, horizontal, &cells, &tables, &out, mode);
    h = out.horizontalLines;
    v = out.verticalLines;
    nH = out.nH;
    nV = out.nV;
    cellCount = out.cellCount;
    tableCount = out.tableCount;
    return r;
  }
  std::vector<const RuledTable*> LiveTables() const {
    std::vector<const RuledTable*> t;
    for (int32_t i = 0; i < tableCount; ++i)
      if (tables.data[i].absorbedBy == -1 && !tables.data[i].dropped) t.push_back(&tables.data[i]);
    return t;
  }

  std::vector<TableCell> LiveCells() const {
    std::vector<TableCell> out;
    for (int32_t i = 0; i < cellCount; ++i)
      if (!cells.data[i].removed) out.push_back(cells.data[i]);
    return out;
  }
};

}  // namespace ruledtest

#endif
