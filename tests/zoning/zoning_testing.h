// Helpers of the zoning tests: 1-bit pages drawn from rectangles or from
// generated pages, and the grid-table pipeline run the way the engines run
// it.
#ifndef VKIP_TESTS_ZONING_TESTING_H
#define VKIP_TESTS_ZONING_TESTING_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore_frame.h"
#include "vkipcore_zones.h"

namespace zoningtest {

using vkip_zoning::ZoneCandidate;


// Ink rectangles, inclusive.
struct Ink {
  int x0, y0, x1, y1;
};

// A white 1-bit page (palette black, white) with the rectangles in black.
inline vkiptest::BitmapHolder InkPage(int width, int height, const std::vector<Ink>& ink, int dpi = 300);
// A 1-bit page from 8-bit grey pixels (rows of `width` bytes): below 128 is ink.
inline vkiptest::BitmapHolder PageFromGrey(int width, int height, const std::vector<std::uint8_t>& grey, int dpi = 300);

// Rules of a grid: horizontal rules at ys across [x0, x1], vertical rules
// at xs across [y0, y1], t pixels thick.
inline std::vector<Ink> Rules(const std::vector<int>& xs, const std::vector<int>& ys, int t = 3) {
  std::vector<Ink> ink;
  for (int y : ys) ink.push_back({xs.front(), y, xs.back() + t - 1, y + t - 1});
  for (int x : xs) ink.push_back({x, ys.front(), x + t - 1, ys.back() + t - 1});
  return ink;
}

// The hand-marked cells of the ruled invoice form (tests/data), in page
// pixels of corpus file ccitt/page3.
inline std::vector<RECT> InvoiceCells() {
  std::ifstream in(vkiptest::SourcePath("tests/data/ccitt_page3_cells.tsv"));
  std::vector<RECT> cells;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string part;
    RECT r{};
    if (f >> part >> r.left >> r.top >> r.right >> r.bottom) cells.push_back(r);
  }
  return cells;
}

// Whether a found cell lies within tol pixels of a marked one on every side.
inline bool SameCell(const RECT& a, const RECT& b, int tol) {
  return std::abs(a.left - b.left) <= tol && std::abs(a.top - b.top) <= tol && std::abs(a.right - b.right) <= tol &&
         std::abs(a.bottom - b.bottom) <= tol;
}

// Whether pixel (x, y) of a 1-bit page (palette black, white) is ink.
inline bool IsInk(const BitmapRecord* page, int x, int y);
// Ink pixels inside an inclusive rectangle.
inline long InkIn(const BitmapRecord* page, int x0, int y0, int x1, int y1);

// One table as the pipeline hands it on.
struct FoundTable {
  RECT rect;
  POINT corners[4];
  int irregular;
  int rows, columns;
  std::vector<RECT> cells;  // the cells kept
};

// The fault sweeps of a grid-table stage, on a width x height page with the
// ink: every failing allocation (pixels may change, as the erasure paints
// table after table; row failures are the line engine's, swept with its
// searches), then every failing worker of the thread service, each run of
// which must fail and leave no block behind. Lists the failures ("" when
// all passed); *allocPoints and *workers receive the points tried.
inline std::string SweepGridStage(int width, int height, const std::vector<Ink>& ink,
                                  const std::function<int(BitmapRecord*)>& call, long* allocPoints, long* workers);

// A found table with its kept cells (the candidate must have a grid).
inline FoundTable ToFoundTable(const ZoneCandidate& c);

// The grid-table pipeline on a 1-bit page: the grid finder, then per table
// the full-size refinement (halfSize false: lines on the page itself) or the
// classic engine's half-size route (the page reduced to half size, lines
// doubled, the cells snapped on the half page). threaded uses the worker
// searches. Answers the finder's result; *tables the tables.
inline std::string SweepGridStage(int width, int height, const std::vector<Ink>& ink,
                                  const std::function<int(BitmapRecord*)>& call, long* allocPoints, long* workers) {
  auto make = [&](BitmapRecord* out) {
    vkiptest::BitmapHolder p = InkPage(width, height, ink);
    std::memcpy(out, p.get(), sizeof(BitmapRecord));
    std::memset(p.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
  vkiptest::SweepOptions o;
  o.pixelsMayChange = true;
  o.rowFaults = false;
  const vkiptest::SweepReport report = vkiptest::RunFaultSweep(make, call, o);
  std::string failures = report.failures;
  *allocPoints = report.allocPoints;
  for (long n = 1;; ++n) {
    BitmapRecord page;
    make(&page);
    const long blocks = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_POOL, n);
    const int r = call(&page);
    const long calls = VkbFaultCalls(VKB_FAULT_POOL);
    VkbFaultInjectAt(VKB_FAULT_POOL, 0);
    const std::string at = "worker " + std::to_string(n) + ": ";
    if (VkbLiveAllocations() != blocks) failures += at + "blocks left\n";
    FreeImageData(&page);
    if (calls < n) {
      if (r != VKIP_OK) failures += at + "fault-free run answered " + std::to_string(r) + "\n";
      *workers = n - 1;
      return failures;
    }
    if (r >= 0) failures += at + "answered " + std::to_string(r) + "\n";
  }
}

inline FoundTable ToFoundTable(const ZoneCandidate& c) {
  FoundTable t;
  t.rect = RECT{c.left, c.top, c.right, c.bottom};
  std::memcpy(t.corners, c.corners, sizeof t.corners);
  t.irregular = c.irregular;
  t.rows = c.grid->rows;
  t.columns = c.grid->columns;
  for (int32_t k = 0; k < c.grid->cellCount; ++k) {
    const RECT& cell = c.grid->cells[k];
    if (cell.left || cell.top || cell.right || cell.bottom) t.cells.push_back(cell);
  }
  return t;
}

inline int RunGridPipeline(BitmapRecord* page, bool halfSize, bool threaded, std::vector<FoundTable>* tables,
                    int loose = 0);




inline vkiptest::BitmapHolder InkPage(int width, int height, const std::vector<Ink>& ink, int dpi) {
  vkiptest::BitmapSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bits = 1;
  spec.dpi = dpi;
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
    for (const Ink& r : ink)
      if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return 0;
    return 1;
  });
}

inline vkiptest::BitmapHolder PageFromGrey(int width, int height, const std::vector<std::uint8_t>& grey, int dpi) {
  vkiptest::BitmapSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bits = 1;
  spec.dpi = dpi;
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
    return grey[static_cast<size_t>(y) * width + x] < 128 ? 0 : 1;
  });
}

inline bool IsInk(const BitmapRecord* page, int x, int y) { return vkiptest::PixelValue(*page, x, y) == 0; }

inline long InkIn(const BitmapRecord* page, int x0, int y0, int x1, int y1) {
  long n = 0;
  for (int y = y0; y <= y1; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(page, y);
    for (int x = x0; x <= x1; ++x) n += (row[static_cast<size_t>(x) >> 3] & (0x80u >> (x & 7))) == 0;
  }
  return n;
}

inline int RunGridPipeline(BitmapRecord* page, bool halfSize, bool threaded, std::vector<FoundTable>* tables, int loose) {
  tables->clear();
  vkip::WorkingBitmap work;
  int r = work.Duplicate(page);
  if (r != VKIP_OK) return r;
  if (halfSize) {
    r = ResizeImage(work.get(), page->pixelWidth / 2, page->pixelHeight / 2, 1);
    if (r != VKIP_OK) return r;
  }
  std::vector<ZoneCandidate> candidates(vkip_zoning::kMaxGridTables);
  int32_t count = 0;
  r = vkip_zoning::FindGridTables(page, work.get(), candidates.data(), &count, threaded ? 1 : 0, halfSize ? 0 : 1,
                                  loose);
  if (r != VKIP_OK) return r;
  if (!halfSize) {
    // The full-size refinement needs the byte mask of the page and, for the
    // per-table searches, the mirrored and transposed pages.
    vkip_zoning::OwnedSearchPages search;
    if ((r = search.Prepare(work.get())) != VKIP_OK) {
      vkip_zoning::FreeCandidateGrids(candidates.data(), count);
      return r;
    }
    vkip::WorkingBitmap bytes;
    r = CreateImage(bytes.get(), VKIP_BITMAP_RECORD_SIZE, 1, page->pixelWidth, page->pixelHeight, 8, 2, nullptr, 1,
                    nullptr, 0);
    if (r == VKIP_OK && !vkip_zoning::ExpandToByteMask(work.get(), bytes.get())) r = VKIP_ERR_FAIL;
    const vkip_zoning::LineSearchPages pages = search.pages();
    for (int32_t i = 0; r == VKIP_OK && i < count; ++i)
      vkip_zoning::RefineTableFullSize(work.get(), bytes.get(), pages, &candidates[i], threaded ? 1 : 0);
  } else {
    for (int32_t i = 0; i < count; ++i) vkip_zoning::RefineTableHalfSize(work.get(), &candidates[i]);
  }
  for (int32_t i = 0; i < count; ++i) tables->push_back(ToFoundTable(candidates[i]));
  vkip_zoning::FreeCandidateGrids(candidates.data(), count);
  return r;
}

}  // namespace zoningtest

#endif
