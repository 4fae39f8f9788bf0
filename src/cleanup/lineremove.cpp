// The line-removal engine: straight ruling lines of one direction found on
// a bit map of the page and erased from the page.
//
// The search always walks vertical lines. Its image holds the page mirrored
// left to right for vertical lines, and transposed (search row = page
// column) for horizontal ones, so that horizontal lines stand vertical. It
// is built straight from the page's rows: the page itself is never turned
// or mirrored for the work, so a failure anywhere leaves it as it came. Ink
// flags and visited marks are two bit planes, so the search needs two bits
// a pixel, and whole bytes without fresh ink are stepped over.
//
// Erased line rows are kept as pieces in page coordinates and painted into
// the page at the end, pixel by pixel inside the page's region, so a byte
// that straddles the region's edge keeps its pixels outside it. The rows
// are read first and kept, so that a failing write (or a failing output
// copy) puts the page back as it was.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"

namespace {

using namespace vkip_cleanup;
using vkip::ScopedBlock;

constexpr uint32_t kFlagUnits = 0x1, kFlagRepair = 0x200, kFlagGap = 0x400, kFlagVariance = 0x800;
constexpr uint32_t kFlagMask = 0xE1F;

constexpr uint32_t kStateLine = 1, kStateWall = 2, kStateOutlier = 4, kStateGap = 8;
constexpr uint32_t kStateRepaired = 0x10000000;
constexpr uint32_t kRemovable = 0x10000001;

// The search image: two bit planes of the search frame (bit x & 7 of byte
// x / 8 of a row), the ink flags and the visited marks.
struct Planes {
  uint8_t* ink;
  uint8_t* visited;
  size_t stride;
  size_t Byte(int x, int y) const { return static_cast<size_t>(y) * stride + (static_cast<unsigned>(x) >> 3); }
  static uint8_t Bit(int x) { return static_cast<uint8_t>(1u << (x & 7)); }
  bool Ink(int x, int y) const { return (ink[Byte(x, y)] & Bit(x)) != 0; }
  bool Visited(int x, int y) const { return (visited[Byte(x, y)] & Bit(x)) != 0; }
  void SetInk(int x, int y) { ink[Byte(x, y)] |= Bit(x); }
  void ClearInk(int x, int y) { ink[Byte(x, y)] &= static_cast<uint8_t>(~Bit(x)); }
  void SetVisited(int x, int y) { visited[Byte(x, y)] |= Bit(x); }
  // Bits x0..x1 of a row of a plane (x0 <= x1).
  static void SetRange(uint8_t* row, int x0, int x1) {
    const int b0 = x0 >> 3, b1 = x1 >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFFu << (x0 & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFFu >> (7 - (x1 & 7)));
    if (b0 == b1) {
      row[b0] |= static_cast<uint8_t>(head & tail);
      return;
    }
    row[b0] |= head;
    for (int i = b0 + 1; i < b1; ++i) row[i] = 0xFF;
    row[b1] |= tail;
  }
  void SetVisitedRange(int x0, int x1, int y) { SetRange(visited + static_cast<size_t>(y) * stride, x0, x1); }
};

struct LineRow {
  int32_t savedLeft, savedRight, left, right;
  uint32_t state;
};

// One erased piece of a line in page coordinates (inclusive corners).
struct Span {
  int32_t x0, x1, y0, y1;
  bool operator<(const Span& o) const { return y0 < o.y0; }
};

struct Settings {
  uint32_t flags;
  int minLength, maxWidth, wall, maxWallPercent, gap, variance;
};

class LineSearch {
 public:
  LineSearch(Planes image, int w, int h, const RECT& work, const Settings& s, LineRow* rows,
             bool horizontal, bool mapToPage, HRGN output, std::vector<Span>* spans)
      : img_(image), w_(w), h_(h), work_(work), s_(s), rows_(rows), horizontal_(horizontal),
        mapToPage_(mapToPage), output_(output), spans_(spans) {}

  int Run(LineCallback callback, void* userData, int progressStart, int progressEnd, bool quiet);
  // The search ended on a failure of its own (not on the caller's answer).
  bool Failed() const { return failed_; }

 private:
  bool Ink(int x, int y) const { return img_.Ink(x, y); }
  // The first pixel at or after x in row y (before the work rectangle's
  // right) with ink and no visited mark; right when there is none. The row
  // is read afresh each time, since an erased line clears its own row, 64
  // bits at a time (bit t of the word at byte x / 8 is column 8 * (x / 8)
  // + t); a bit found past the rectangle gives its right.
  int NextFresh(int x, int y) const {
    while (x < work_.right) {
      const size_t at = img_.Byte(x, y);
      uint64_t ink, seen;
      std::memcpy(&ink, img_.ink + at, sizeof ink);
      std::memcpy(&seen, img_.visited + at, sizeof seen);
      const uint64_t fresh = (ink & ~seen) >> (x & 7);
      if (fresh) return std::min<int>(x + __builtin_ctzll(fresh), work_.right);
      x += 64 - (x & 7);
    }
    return work_.right;
  }
  // The first column after x (an ink pixel of row y) without ink: the end
  // of x's run. The spare bytes of every row hold no ink, so the run ends
  // inside the row.
  int RunEnd(int x, int y) const {
    const uint8_t* row = img_.ink + static_cast<size_t>(y) * img_.stride;
    for (++x;;) {
      uint64_t word;
      std::memcpy(&word, row + (x >> 3), sizeof word);
      const int k = x & 7;
      // Bits past the 64 - k read stand as paper here.
      const uint64_t paper = ~(word >> k);
      const int t = paper ? __builtin_ctzll(paper) : 64;
      if (t < 64 - k) return x + t;
      x += 64 - k;
    }
  }

  __attribute__((always_inline)) inline void MeasureRowRun(int x0, int y, int* left, int* right);
  int TraceLine(int x0, int y0);
  void MarkWidthOutliers(int y0, int n);
  void RepairLineRows(int y0, int n, bool forward);
  int EraseLineRows(int y0, int n);
  HRGN LineRegion(int y0, int n, int* status);
  void MapRect(int x0, int x1, int y0, int y1, RECT* out) const;

  Planes img_;
  int w_, h_;
  RECT work_;
  Settings s_;
  LineRow* rows_;
  bool horizontal_, mapToPage_;
  HRGN output_;
  std::vector<Span>* spans_;
  bool failed_ = false;
};

// Runs of ink next to x0, each at most the wall: 64 bits of the plane at a
// time where the row allows it, bit by bit otherwise.
inline void LineSearch::MeasureRowRun(int x0, int y, int* left, int* right) {
  const int cap = std::max(s_.wall, 0);
  const uint8_t* row = img_.ink + static_cast<size_t>(y) * img_.stride;
  int r = 0, l = 0;
  const int rightCap = std::min(cap, w_ - 1 - x0);
  if (rightCap > 0 && rightCap <= 56) {
    const int p = x0 + 1;
    uint64_t word;
    std::memcpy(&word, row + (p >> 3), sizeof word);
    word >>= (p & 7);
    r = ~word ? std::min(rightCap, __builtin_ctzll(~word)) : rightCap;
  } else {
    while (r < rightCap && Ink(x0 + 1 + r, y)) ++r;
  }
  const int leftCap = std::min(cap, x0);
  const int q = x0 - 1;
  if (leftCap > 0 && leftCap <= 56 && (q >> 3) >= 7) {
    const int base = (q >> 3) - 7;
    uint64_t word;
    std::memcpy(&word, row + base, sizeof word);
    word <<= 63 - (q - base * 8);
    l = ~word ? std::min(leftCap, __builtin_clzll(~word)) : leftCap;
  } else {
    while (l < leftCap && Ink(x0 - 1 - l, y)) ++l;
  }
  *left = l;
  *right = r;
}

int LineSearch::TraceLine(int x0, int y0) {
  int l, r;
  MeasureRowRun(x0, y0, &l, &r);
  LineRow& first = rows_[y0];
  if (l + r + 1 > s_.wall) {
    first.left = first.right = x0;
    return 0;
  }
  first = LineRow{0, 0, x0 - l, x0 + r, kStateLine};
  int c = x0, curL = l, curR = r, budget = s_.gap;
  bool gapMode = false;
  int y = y0 + 1;
  for (; y < work_.bottom; ++y) {
    LineRow& row = rows_[y];
    if (img_.Visited(c, y)) break;
    int m = -1;
    if (Ink(c, y)) {
      gapMode = false;
      budget = s_.gap;
      m = c;
    } else {
      // Candidates in their order, tested as they come: pairs c + k, c - k
      // while both runs reach k (up to 99 columns), then the rest of the
      // right run and of the left run (up to 100), then one column past
      // each end when fewer than 99 were listed.
      auto inkAt = [&](int col) { return col >= 0 && col < w_ && Ink(col, y); };
      int found = -1, n = 0, k = 1;
      for (; found < 0 && k <= curR && k <= curL && n < 99; ++k) {
        n += 2;
        if (inkAt(c + k)) found = c + k;
        else if (inkAt(c - k)) found = c - k;
      }
      for (int kr = k; found < 0 && kr <= curR && n < 100; ++kr) {
        ++n;
        if (inkAt(c + kr)) found = c + kr;
      }
      for (int kl = k; found < 0 && kl <= curL && n < 100; ++kl) {
        ++n;
        if (inkAt(c - kl)) found = c - kl;
      }
      if (found < 0 && n < 99) {
        if (c + curR + 1 <= work_.right - 1 && inkAt(c + curR + 1)) found = c + curR + 1;
        else if (c - curL - 1 >= 0 && inkAt(c - curL - 1)) found = c - curL - 1;
      }
      if (found >= 0 && !gapMode) {
        m = found;
      } else if (found >= 0) {
        row = LineRow{0, 0, c, c, kStateGap};
        continue;
      } else {
        if (budget < 1) break;
        --budget;
        gapMode = true;
        row = LineRow{0, 0, c, c, kStateGap};
        continue;
      }
    }
    int ml, mr;
    MeasureRowRun(m, y, &ml, &mr);
    if (ml + mr + 1 <= s_.wall) {
      row = LineRow{0, 0, m - ml, m + mr, kStateLine};
      img_.SetVisitedRange(m - ml, m + mr, y);
      c = m;
      curL = ml;
      curR = mr;
    } else {
      row = LineRow{0, 0, std::max(c - ml, 0), std::min(c + mr, w_ - 1), kStateWall};
    }
  }
  return y - y0;
}

void LineSearch::MarkWidthOutliers(int y0, int n) {
  int64_t sum = 0;
  int count = 0;
  for (int i = y0; i < y0 + n; ++i)
    if (rows_[i].state == kStateLine) {
      sum += rows_[i].right - rows_[i].left;
      ++count;
    }
  const int64_t mean = count ? sum / count : 0;
  int r0 = -1;
  for (int i = y0; i < y0 + n; ++i)
    if (rows_[i].state == kStateLine && rows_[i].right - rows_[i].left >= mean) {
      r0 = i;
      break;
    }
  if (r0 < 0) return;
  auto width = [&](int i) { return rows_[i].right - rows_[i].left; };
  int p = width(r0);
  for (int i = r0 + 1; i < y0 + n; ++i) {
    if (rows_[i].state != kStateLine) continue;
    if (width(i) - p > s_.variance) rows_[i].state = kStateOutlier;
    else p = width(i);
  }
  p = width(r0);
  for (int i = r0 - 1; i >= y0; --i) {
    if (rows_[i].state != kStateLine) continue;
    if (width(i) - p > s_.variance) rows_[i].state = kStateOutlier;
    else p = width(i);
  }
}

void LineSearch::RepairLineRows(int y0, int n, bool forward) {
  const int step = forward ? 1 : -1;
  const int begin = forward ? y0 : y0 + n - 1, end = forward ? y0 + n : y0 - 1;
  int i = begin;
  while (i != end && rows_[i].state != kStateLine) i += step;
  if (i == end) return;
  int last = i;
  for (i += step; i != end; i += step) {
    LineRow& row = rows_[i];
    if (row.state == kStateWall || row.state == kStateOutlier) {
      row.savedLeft = row.left;
      row.savedRight = row.right;
      row.left = rows_[last].left;
      row.right = rows_[last].right;
      row.state += kStateRepaired;
    } else {
      last = i;
    }
  }
}

// Page coordinates of the search rectangle [x0, x1] x [y0, y1] (inclusive),
// as a RECT with right and bottom exclusive.
void LineSearch::MapRect(int x0, int x1, int y0, int y1, RECT* out) const {
  if (horizontal_) {
    *out = RECT{y0, x0, y1 + 1, x1 + 1};
  } else {
    *out = RECT{w_ - 1 - x1, y0, w_ - x0, y1 + 1};
  }
}

int LineSearch::EraseLineRows(int y0, int n) {
  try {
    // Consecutive rows with the same ends make one piece.
    int i = y0;
    while (i < y0 + n) {
      const LineRow& row = rows_[i];
      if (!(row.state & kRemovable) || row.left > row.right) {
        ++i;
        continue;
      }
      const int l = std::max(row.left, 0), r = std::min(row.right, w_ - 1);
      int j = i;
      for (;;) {
        for (int x = l; x <= r; ++x) img_.ClearInk(x, j);
        if (j + 1 >= y0 + n) break;
        const LineRow& next = rows_[j + 1];
        if (!(next.state & kRemovable) || next.left != row.left || next.right != row.right) break;
        ++j;
      }
      if (!mapToPage_) {
        spans_->push_back(Span{l, r, i, j});
      } else {
        RECT m;
        MapRect(l, r, i, j, &m);
        spans_->push_back(Span{m.left, m.right - 1, m.top, m.bottom - 1});
      }
      i = j + 1;
    }
  } catch (const std::bad_alloc&) {
    return VKIP_ERR_FAIL;
  }
  return VKIP_OK;
}

// The line's removable rows cut into pieces of equal ends, as one region in
// page coordinates (tracked). Null with *status -1 when it cannot be built.
HRGN LineSearch::LineRegion(int y0, int n, int* status) {
  *status = VKIP_OK;
  std::vector<RECT> rects;
  try {
    int i = y0;
    while (i < y0 + n) {
      if (!(rows_[i].state & kRemovable)) {
        ++i;
        continue;
      }
      int j = i;
      while (j + 1 < y0 + n && (rows_[j + 1].state & kRemovable) &&
             rows_[j + 1].left == rows_[i].left && rows_[j + 1].right == rows_[i].right)
        ++j;
      RECT r;
      MapRect(rows_[i].left, rows_[i].right, i, j, &r);
      rects.push_back(r);
      i = j + 1;
    }
  } catch (const std::bad_alloc&) {
    *status = VKIP_ERR_FAIL;
    return nullptr;
  }
  if (rects.empty()) {
    HRGN e = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
    if (!e) *status = VKIP_ERR_FAIL;
    return e;
  }
  // One block of region data first; the union of single rectangles when
  // that cannot be had.
  const DWORD bytes = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  ScopedBlock<RGNDATA> data(VK_ALLOC(bytes, 1));
  if (data) {
    RECT bound = rects[0];
    for (const RECT& r : rects) UnionRectInPlace(&bound, &r);
    data.get()->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES,
                                    static_cast<DWORD>(rects.size()),
                                    static_cast<DWORD>(rects.size() * sizeof(RECT)), bound};
    std::memcpy(data.get()->Buffer, rects.data(), rects.size() * sizeof(RECT));
    HRGN rgn = CreateRegionFromData(nullptr, bytes, data.get(), __LINE__, __FILE__);
    if (rgn) return rgn;
  }
  HRGN rgn = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
  if (!rgn) {
    *status = VKIP_ERR_FAIL;
    return nullptr;
  }
  for (const RECT& r : rects) {
    HRGN piece = CreateRectRegion(r.left, r.top, r.right, r.bottom, __LINE__, __FILE__);
    const int c = piece ? CombineRgn(rgn, rgn, piece, RGN_OR) : ERROR;
    DeleteRegion(piece);
    if (c == ERROR) {
      DeleteRegion(rgn);
      *status = VKIP_ERR_FAIL;
      return nullptr;
    }
  }
  return rgn;
}

int LineSearch::Run(LineCallback callback, void* userData, int progressStart, int progressEnd,
                    bool quiet) {
  const int rowsToGo = static_cast<int>(work_.bottom - work_.top);
  RowProgress progress(progressStart, progressEnd, rowsToGo, quiet);
  int r = progress.Begin();
  if (r != VKIP_OK) return r;
  for (int y = work_.top; y < work_.bottom; ++y) {
    for (int x = NextFresh(work_.left, y); x < work_.right; x = NextFresh(x + 1, y)) {
      int n = TraceLine(x, y);
      if (n < 1) {
        // The start's run is wider than the wall. Measured from any other
        // pixel of the same run (either side capped at the wall), it is too
        // wide as well, and a refused start changes nothing: the rest of
        // the run is passed over.
        x = RunEnd(x, y) - 1;
        continue;
      }
      while (n > 1 && (rows_[y + n - 1].state == kStateWall || rows_[y + n - 1].state == kStateGap))
        --n;
      if (n < s_.minLength) continue;
      if (s_.flags & kFlagVariance) MarkWidthOutliers(y, n);
      if (s_.flags & kFlagRepair) {
        RepairLineRows(y, n, true);
        RepairLineRows(y, n, false);
      }
      int64_t sum = 0;
      int lineRows = 0, walls = 0;
      for (int i = y; i < y + n; ++i) {
        if (rows_[i].state == kStateLine) {
          sum += rows_[i].right - rows_[i].left;
          ++lineRows;
        }
        if (rows_[i].state & kStateWall) ++walls;
      }
      const int64_t meanWidth = lineRows ? sum / lineRows : 0;
      const int64_t wallShare = static_cast<int64_t>(100) * walls / n;
      if (meanWidth > s_.maxWidth || wallShare > s_.maxWallPercent) continue;

      int top, left;
      if (horizontal_) {
        top = rows_[y].left;
        left = y;
      } else {
        top = y;
        left = w_ - 1 - rows_[y].right;
      }
      HRGN region = nullptr;
      if (s_.flags & VKIP_CLEANUP_ITEM_REGIONS) {
        int st;
        region = LineRegion(y, n, &st);
        if (st != VKIP_OK) {
          failed_ = true;
          return st;
        }
        if ((s_.flags & VKIP_CLEANUP_GATHER_REGION) &&
            CombineRgn(output_, output_, region, RGN_OR) == ERROR) {
          DeleteRegion(region);
          failed_ = true;
          return VKIP_ERR_FAIL;
        }
      }
      if (callback) {
        const int answer = callback(ReleaseToCaller(region), top, left, n, userData);
        if (answer == 1) {
          if ((r = EraseLineRows(y, n)) != VKIP_OK) {
            failed_ = true;
            return r;
          }
        } else if (answer != 2) {
          return answer;
        }
      } else {
        DeleteRegion(region);
        if (!(s_.flags & VKIP_CLEANUP_FIND_ONLY) && (r = EraseLineRows(y, n)) != VKIP_OK) {
          failed_ = true;
          return r;
        }
      }
    }
    r = progress.Row();
    if (r != VKIP_OK) return r;
  }
  return VKIP_OK;
}

int ScaleByDpi(int value, int dpi) {
  return static_cast<int>(static_cast<int64_t>(value) * dpi / 1000);
}

int CheckOptions(const LineRemoveOptions* o) {
  const uint32_t f = o->_uFlags;
  if (f & ~kFlagMask) return VKIP_ERR_PARAM;
  if (o->_iMinLineLength < 1) return VKIP_ERR_PARAM;
  if (o->_iMaxLineWidth < 1 || o->_iMaxLineWidth > 100) return VKIP_ERR_PARAM;
  if (static_cast<uint32_t>(o->_iMaxWallPercent) > 100) return VKIP_ERR_PARAM;
  if ((f & kFlagGap) && o->_iGapLength < 0) return VKIP_ERR_PARAM;
  if ((f & kFlagVariance) && o->_iVariance < 0) return VKIP_ERR_PARAM;
  if (o->_uRemoveFlags != 1 && o->_uRemoveFlags != 2) return VKIP_ERR_PARAM;
  return CheckOutputFields(f, OutputFields{nullptr, o->_bitmapRegion, o->_uBitmapRegionSize});
}

// The ink byte of stored byte k of a row (pixel 8k + j in bit 7 - j),
// pixels past the width cleared.
inline uint8_t InkByte(const uint8_t* row, int k, int w, int sense) {
  uint8_t v = sense == PALETTE_SENSE_BLACK_FIRST ? static_cast<uint8_t>(~row[k]) : row[k];
  const int left = w - 8 * k;
  if (left < 8) v &= static_cast<uint8_t>(0xFF << (8 - left));
  return v;
}

// The pixels of stored byte k (pixel 8k + j in bit 7 - j) that lie in the
// page columns [c0, c1].
inline uint8_t ColumnBits(int k, int c0, int c1) {
  const int a = std::max(c0 - 8 * k, 0), b = std::min(c1 - 8 * k, 7);
  if (a > b) return 0;
  return static_cast<uint8_t>((0xFFu >> a) & (0xFFu << (7 - b)));
}

// The page rectangle of a search rectangle (inclusive, search frame) of
// the page route: page columns [*c0, *c1], rows [*r0, *r1]; the whole page
// without one.
void PageBand(const BitmapRecord* page, bool horizontal, const RECT* band, int* c0, int* c1, int* r0, int* r1) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  *c0 = 0;
  *c1 = w - 1;
  *r0 = 0;
  *r1 = h - 1;
  if (!band) return;
  if (horizontal) {
    // search column = page row, search row = page column
    *r0 = std::max<int>(band->left, 0);
    *r1 = std::min<int>(band->right, h - 1);
    *c0 = std::max<int>(band->top, 0);
    *c1 = std::min<int>(band->bottom, w - 1);
  } else {
    // search column = w - 1 - page column, search row = page row
    *c0 = std::max<int>(w - 1 - band->right, 0);
    *c1 = std::min<int>(w - 1 - band->left, w - 1);
    *r0 = std::max<int>(band->top, 0);
    *r1 = std::min<int>(band->bottom, h - 1);
  }
}

// Vertical lines, no region: search bit w - 1 - x of each row. The eight
// pixels of a stored byte land, in the same bit order, on eight
// consecutive search bits starting at w - 8 - 8k. Only the page columns
// and rows of band (search frame, null: all) are read.
int MirrorInk(const BitmapRecord* page, int sense, Planes img, uint8_t* row, const RECT* band) {
  const int w = page->pixelWidth;
  int c0, c1, r0, r1;
  PageBand(page, false, band, &c0, &c1, &r0, &r1);
  if (c0 > c1) return VKIP_OK;
  const int k0 = c0 / 8, k1 = c1 / 8;
  for (int y = r0; y <= r1; ++y) {
    VKIP_TRY(ReadImageRow(page, row, y, page->rowStride));
    uint8_t* d = img.ink + static_cast<size_t>(y) * img.stride;
    for (int k = k0; k <= k1; ++k) {
      uint8_t v = InkByte(row, k, w, sense);
      if (k == k0 || k == k1) v &= ColumnBits(k, c0, c1);
      if (!v) continue;
      const int p0 = w - 8 - 8 * k;
      if (p0 < 0) {
        for (int j = 0; j < 8; ++j)
          if (v & (0x80u >> j)) img.SetInk(w - 1 - (8 * k + j), y);
        continue;
      }
      d[p0 >> 3] |= static_cast<uint8_t>(v << (p0 & 7));
      if (p0 & 7) d[(p0 >> 3) + 1] |= static_cast<uint8_t>(v >> (8 - (p0 & 7)));
    }
  }
  return VKIP_OK;
}

// Horizontal lines, no region: search row x holds page column x. Blocks of
// eight rows by eight columns are transposed at once. Only the page rows
// and columns of band (search frame, null: all) are read.
int TransposeInk(const BitmapRecord* page, int sense, Planes img, const RECT* band) {
  const int w = page->pixelWidth;
  int c0, c1, r0, r1;
  PageBand(page, true, band, &c0, &c1, &r0, &r1);
  if (c0 > c1 || r0 > r1) return VKIP_OK;
  const int k0 = c0 / 8, k1 = c1 / 8;
  const size_t stride = static_cast<size_t>(page->rowStride);
  ScopedBlock<uint8_t> block(VK_ALLOC_ZEROED(8 * stride + 4, 1));
  if (!block) return VKIP_ERR_FAIL;
  // Blocks stay aligned to eight page rows; the rows of a block outside
  // the band stay paper.
  for (int y0 = r0 & ~7; y0 <= r1; y0 += 8) {
    const int first = std::max(r0 - y0, 0), n = std::min(8, r1 - y0 + 1);
    for (int i = first; i < n; ++i) VKIP_TRY(ReadImageRow(page, block.get() + i * stride, y0 + i, page->rowStride));
    for (int k = k0; k <= k1; ++k) {
      const uint8_t keep = (k == k0 || k == k1) ? ColumnBits(k, c0, c1) : 0xFF;
      uint8_t b[8] = {};
      uint8_t any = 0;
      for (int i = first; i < n; ++i) any |= b[i] = InkByte(block.get() + i * stride, k, w, sense) & keep;
      if (!any) continue;
      // Bit 8i + c holds row i, stored bit c (column 7 - c); three swaps of
      // bit fields move it to bit 8c + i.
      uint64_t m = 0;
      for (int i = 0; i < 8; ++i) m |= static_cast<uint64_t>(b[i]) << (8 * i);
      uint64_t t = (m ^ (m >> 7)) & 0x00AA00AA00AA00AAull;
      m ^= t ^ (t << 7);
      t = (m ^ (m >> 14)) & 0x0000CCCC0000CCCCull;
      m ^= t ^ (t << 14);
      t = (m ^ (m >> 28)) & 0x00000000F0F0F0F0ull;
      m ^= t ^ (t << 28);
      for (int j = 0; j < 8 && 8 * k + j < w; ++j) {
        const uint8_t out = static_cast<uint8_t>(m >> (8 * (7 - j)));
        if (out) img.ink[static_cast<size_t>(8 * k + j) * img.stride + (y0 >> 3)] |= out;
      }
    }
  }
  return VKIP_OK;
}

// Ink flags of the page in the search frame. mapToPage: vertical lines
// mirror the columns, horizontal lines transpose the page; otherwise the
// page already stands in the search frame. With band (inclusive, search
// frame) only the ink inside it is flagged.
int BuildFromPage(const BitmapRecord* page, int sense, bool horizontal, bool mapToPage,
                  Planes img, const RECT* band) {
  const int w = page->pixelWidth;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(page->rowStride) + 4, 1));
  int32_t cap = 0;
  GetRowSegmentCapacity(page, &cap);
  ScopedBlock<int32_t> seg(VK_ALLOC(static_cast<size_t>(std::max(cap, 2)), sizeof(int32_t)));
  if (!row || !seg) return VKIP_ERR_FAIL;
  const bool region = ImageHasRegion(page) != 0;
  if (!region && mapToPage)
    return horizontal ? TransposeInk(page, sense, img, band) : MirrorInk(page, sense, img, row.get(), band);
  int c0, c1, r0, r1;
  PageBand(page, horizontal && mapToPage, mapToPage ? band : nullptr, &c0, &c1, &r0, &r1);
  const uint8_t paper = sense == PALETTE_SENSE_BLACK_FIRST ? 0xFF : 0x00;
  for (int y = r0; y <= r1; ++y) {
    VKIP_TRY(ReadImageRow(page, row.get(), y, page->rowStride));
    int32_t count = 2;
    if (region) {
      VKIP_TRY(GetRegionRowSegments(page, y, seg.get(), &count));
    } else {
      seg[0] = 0;
      seg[1] = w;
    }
    for (int s = 0; s + 1 < count; s += 2) {
      const int a = std::max(seg[s], c0), b = std::min(seg[s + 1], c1 + 1);
      for (int x = a; x < b; ++x) {
        const uint8_t byte = row[x >> 3];
        if (byte == paper && (x & 7) == 0 && x + 8 <= b) {
          x += 7;
          continue;
        }
        const int bit = (byte >> (7 - (x & 7))) & 1;
        const bool ink = sense == PALETTE_SENSE_BLACK_FIRST ? bit == 0 : bit != 0;
        if (!ink) continue;
        if (!mapToPage) img.SetInk(x, y);
        else if (horizontal) img.SetInk(y, x);
        else img.SetInk(w - 1 - x, y);
      }
    }
  }
  return VKIP_OK;
}

// Ink flags from an 8-bit mask in the search frame: zero bytes are ink,
// inside rect (inclusive) when given, and inside the page's region.
int BuildFromMask(const BitmapRecord* page, const BitmapRecord* mask, const RECT* rect,
                  Planes img, int sw, int sh) {
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(mask->rowStride) + 4, 1));
  if (!row) return VKIP_ERR_FAIL;
  int x0 = 0, x1 = sw - 1, y0 = 0, y1 = sh - 1;
  if (rect) {
    x0 = std::max<int>(rect->left, 0);
    x1 = std::min<int>(rect->right, sw - 1);
    y0 = std::max<int>(rect->top, 0);
    y1 = std::min<int>(rect->bottom, sh - 1);
  }
  const bool region = ImageHasRegion(page) != 0;
  for (int y = y0; y <= y1; ++y) {
    VKIP_TRY(ReadImageRow(mask, row.get(), y, mask->rowStride));
    if (region) {
      for (int x = x0; x <= x1; ++x)
        if (row[x] == 0 && IsPointInImageRegion(page, y, x)) img.SetInk(x, y);
      continue;
    }
    // Without a region eight mask bytes make one byte of ink flags at a
    // time (bit x & 7 of byte x / 8) between the partial bytes at the ends.
    int x = x0;
    for (; x <= x1 && (x & 7); ++x)
      if (row[x] == 0) img.SetInk(x, y);
    uint8_t* out = img.ink + img.Byte(x, y);
    for (; x + 7 <= x1; x += 8, ++out) {
      const uint8_t* m = row.get() + x;
      uint8_t bits = 0;
      for (int j = 0; j < 8; ++j) bits |= static_cast<uint8_t>((m[j] == 0) << j);
      *out |= bits;
    }
    for (; x <= x1; ++x)
      if (row[x] == 0) img.SetInk(x, y);
  }
  return VKIP_OK;
}

// Paints the spans as paper into the page, only inside its region. Every
// touched row is read first; a failing write puts back the rows written.
class PageWriter {
 public:
  explicit PageWriter(BitmapRecord* page) : page_(page) {}
  ~PageWriter() {
    if (saved_) VK_FREE(saved_);
  }
  int Paint(std::vector<Span>& spans, int sense);
  void Restore() { RestoreUpTo(written_); }

 private:
  void RestoreUpTo(size_t n) {
    for (size_t i = 0; i < n; ++i)
      WriteImageRow(page_, saved_ + i * stride_, rows_[i], page_->rowStride);
    written_ = 0;
  }
  BitmapRecord* page_;
  uint8_t* saved_ = nullptr;
  size_t stride_ = 0, written_ = 0;
  std::vector<int32_t> rows_;
  std::vector<Span> active_;
};

int PageWriter::Paint(std::vector<Span>& spans, int sense) {
  if (spans.empty()) return VKIP_OK;
  try {
    std::sort(spans.begin(), spans.end());
    std::vector<uint8_t> dirty(static_cast<size_t>(page_->pixelHeight), 0);
    for (const Span& s : spans)
      for (int y = std::max(s.y0, 0); y <= s.y1 && y < page_->pixelHeight; ++y) dirty[y] = 1;
    for (int y = 0; y < page_->pixelHeight; ++y)
      if (dirty[y]) rows_.push_back(y);
    active_.reserve(spans.size());
  } catch (const std::bad_alloc&) {
    return VKIP_ERR_FAIL;
  }
  stride_ = static_cast<size_t>(page_->rowStride);
  saved_ = static_cast<uint8_t*>(VK_ALLOC(rows_.size(), stride_));
  ScopedBlock<uint8_t> work(VK_ALLOC(stride_ + 4, 1));
  int32_t cap = 0;
  GetRowSegmentCapacity(page_, &cap);
  ScopedBlock<int32_t> seg(VK_ALLOC(static_cast<size_t>(std::max(cap, 2)), sizeof(int32_t)));
  if (!saved_ || !work || !seg) return VKIP_ERR_FAIL;
  for (size_t i = 0; i < rows_.size(); ++i)
    VKIP_TRY(ReadImageRow(page_, saved_ + i * stride_, rows_[i], page_->rowStride));
  const bool region = ImageHasRegion(page_) != 0;
  size_t k = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const int y = rows_[i];
    std::memcpy(work.get(), saved_ + i * stride_, stride_);
    for (; k < spans.size() && spans[k].y0 <= y; ++k) active_.push_back(spans[k]);
    active_.erase(std::remove_if(active_.begin(), active_.end(), [y](const Span& s) { return s.y1 < y; }),
                  active_.end());
    for (const Span& s : active_) {
      if (sense == PALETTE_SENSE_BLACK_FIRST) SetRowBits(work.get(), s.x0, s.x1);
      else ClearRowBits(work.get(), s.x0, s.x1);
    }
    int32_t count = 0;
    int r = VKIP_OK;
    if (region) r = GetRegionRowSegments(page_, rows_[i], seg.get(), &count);
    if (r == VKIP_OK)
      r = WriteImageRowSegments(page_, work.get(), rows_[i], region ? seg.get() : nullptr, count);
    if (r != VKIP_OK) {
      RestoreUpTo(i);
      return r;
    }
    written_ = i + 1;
  }
  MarkImageChanged(page_);
  return VKIP_OK;
}

// The horizontal search reads the page transposed instead of turning it a
// quarter turn and back; the turns' shares of the progress are still
// reported, their start and their end (0 and 10 before the search, 91 and
// 100 after the write-back). A report other than 1 is the answer.
int ReportTurnShare(int start, int end) {
  RowProgress share(start, end, 1);
  const int r = share.Begin();
  return r != VKIP_OK ? r : share.Row();
}

}  // namespace

int LineRemoveCore(BitmapRecord* page, LineRemoveOptions* options, LineCallback callback,
                   void* userData, int findOnly, int keepWorkingView, BitmapRecord* searchMask,
                   const RECT* maskRect) {
  if (page == nullptr || !(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(page));
  vkip::FixHighBit(page);
  VKIP_TRY(vkip::CheckFormat(page));
  VKIP_TRY(vkip::CheckUnsigned(page));
  VKIP_TRY(vkip::CheckOptionRecord(options, VKIP_LINE_REMOVE_OPTIONS_SIZE, VKIP_ERR_NULL));
  VKIP_TRY(CheckOptions(options));
  if (page->bitDepth != 1) return VKIP_ERR_DEPTH;
  const int sense = PageSense(page);
  if (sense == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  if (searchMask &&
      (!(searchMask->stateFlags & VKB_STATE_ALLOCATED) || searchMask->bitDepth != 8 ||
       searchMask->pixelWidth != page->pixelWidth || searchMask->pixelHeight != page->pixelHeight))
    return VKIP_ERR_PARAM;

  const bool horizontal = options->_uRemoveFlags == 1;
  const bool mapToPage = searchMask == nullptr;
  const int pw = page->pixelWidth, ph = page->pixelHeight;
  const int sw = (mapToPage && horizontal) ? ph : pw;
  const int sh = (mapToPage && horizontal) ? pw : ph;
  const uint32_t flags = options->_uFlags;
  const OutputFields out{&options->_hRgn, options->_bitmapRegion, options->_uBitmapRegionSize};

  // With keepWorkingView the page is left in the search frame on every exit.
  // Otherwise a horizontal search on the page reports the turn back's share
  // on every exit after the first turn's (muted after a stopped search).
  const bool turnShares = mapToPage && horizontal && !keepWorkingView;
  bool turnedBack = false;
  auto finish = [&](int r) {
    if (turnShares && !turnedBack) {
      turnedBack = true;
      const int t = ReportTurnShare(91, 100);
      return (r == VKIP_OK && t != VKIP_OK) ? t : r;
    }
    if (!keepWorkingView || !mapToPage) return r;
    int t = vkip::Muted([&] { return MirrorImage(page); });
    if (t == VKIP_OK && horizontal) t = vkip::Muted([&] { return RotateQuarterByView(page, 0, 0, 0); });
    return (r == VKIP_OK && t != VKIP_OK) ? t : r;
  };

  Settings s{flags, options->_iMinLineLength, options->_iMaxLineWidth, options->_iWall,
             options->_iMaxWallPercent, (flags & kFlagGap) ? options->_iGapLength : 0,
             options->_iVariance};
  if (flags & kFlagUnits) {
    const int dpi = (mapToPage && horizontal) ? page->dpiY : page->dpiX;
    s.minLength = ScaleByDpi(s.minLength, dpi);
    s.maxWidth = ScaleByDpi(s.maxWidth, dpi);
    s.wall = ScaleByDpi(s.wall, dpi);
    s.gap = ScaleByDpi(s.gap, dpi);
    s.variance = ScaleByDpi(s.variance, dpi);
  }

  if (turnShares) VKIP_TRY(ReportTurnShare(0, 10));

  // Two bit planes (ink, visited) with a spare byte a row.
  const size_t stride = static_cast<size_t>(sw) / 8 + 2;
  const size_t plane = stride * static_cast<size_t>(sh);
  ScopedBlock<uint8_t> img(VK_ALLOC_ZEROED(2 * plane + 8, 1));
  ScopedBlock<LineRow> rows(VK_ALLOC_ZEROED(static_cast<size_t>(sh), sizeof(LineRow)));
  if (!img || !rows) return finish(VKIP_ERR_FAIL);
  const Planes planes{img.get(), img.get() + plane, stride};
  int r = mapToPage ? BuildFromPage(page, sense, horizontal, true, planes, maskRect)
                    : BuildFromMask(page, searchMask, maskRect, planes, sw, sh);
  if (r != VKIP_OK) return finish(r);

  HRGN output = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
  if (!output) return finish(VKIP_ERR_FAIL);

  RECT work;
  if (maskRect) {
    // The mask rectangle is inclusive; the work rectangle is half-open.
    work = RECT{maskRect->left, maskRect->top, maskRect->right + 1, maskRect->bottom + 1};
  } else if (ImageHasRegion(page)) {
    RECT b = vkip::RegionBounds(page);
    if (!mapToPage) work = b;
    else if (horizontal) work = RECT{b.top, b.left, b.bottom, b.right};
    else work = RECT{pw - b.right, b.top, pw - b.left, b.bottom};
  } else {
    work = RECT{0, 0, sw - 1, sh - 1};
  }
  work.left = std::max<LONG>(work.left, 0);
  work.top = std::max<LONG>(work.top, 0);
  work.right = std::min<LONG>(work.right, sw);
  work.bottom = std::min<LONG>(work.bottom, sh);

  std::vector<Span> spans;
  if (work.top < work.bottom && work.left < work.right) {
    LineSearch search(planes, sw, sh, work, s, rows.get(), horizontal, mapToPage, output, &spans);
    r = search.Run(callback, userData, horizontal ? 11 : 0, horizontal ? 90 : 100,
                   keepWorkingView != 0);
    if (r != VKIP_OK && (horizontal || search.Failed())) {
      // A stopped horizontal search (and any failure) leaves the pixels; the
      // turn back after a stopped horizontal search reports nothing.
      DeleteRegion(output);
      if (horizontal) turnedBack = true;
      return finish(r);
    }
  }
  img.reset();
  rows.reset();

  PageWriter writer(page);
  if (!findOnly) {
    const int w = writer.Paint(spans, sense);
    if (w != VKIP_OK) {
      DeleteRegion(output);
      return finish(w);
    }
  }
  r = finish(r);
  if (r != VKIP_OK) {
    DeleteRegion(output);
    return r;
  }
  const int h = HandOverRegion(flags, out, page, output);
  if (h != VKIP_OK) writer.Restore();
  return h;
}

namespace {

// The caller's callback behind a page turned for the work: positions and
// regions go back to the caller's coordinates.
struct TurnedCallback {
  LineCallback callback;
  void* userData;
  const ViewTurn* turn;
  bool horizontal;
};

int VKAPI MapLineBack(HRGN region, int top, int left, int length, void* user) {
  const auto* t = static_cast<const TurnedCallback*>(user);
  if (region && MapCallerRegion(*t->turn, &region) != VKIP_OK) {
    DeleteObject(region);
    return VKIP_ERR_FAIL;
  }
  const POINT a = t->turn->Point(left, top);
  const POINT b = t->horizontal ? t->turn->Point(left + length - 1, top)
                                : t->turn->Point(left, top + length - 1);
  return t->callback(region, std::min(a.y, b.y), std::min(a.x, b.x), length, t->userData);
}

}  // namespace

int LineRemoveBitmapInternal(BitmapRecord* page, LineRemoveOptions* options, LineCallback callback,
                             void* userData, int flags, int findOnly, int keepWorkingView,
                             BitmapRecord* searchMask, const RECT* maskRect) {
  if (flags != 0) return VKIP_ERR_PARAM;
  if (page == nullptr) return VKIP_ERR_NOBITMAP;
  const int angle = QuarterViewAngle(page->viewCode);
  if (angle == 0 || !(page->stateFlags & VKB_STATE_ALLOCATED) ||
      !vkip::IsAcceptedRecordSize(page->recordSize))
    return LineRemoveCore(page, options, callback, userData, findOnly, keepWorkingView, searchMask,
                          maskRect);
  const ViewTurn turn(page, angle);
  const int t0 = vkip::Muted([&] { return TurnImageView(page, angle); });
  if (t0 != VKIP_OK) return t0;
  const bool validOptions = vkip::CheckOptionRecord(options, VKIP_LINE_REMOVE_OPTIONS_SIZE) == VKIP_OK;
  TurnedCallback mapped{callback, userData, &turn, validOptions && options->_uRemoveFlags == 1};
  const HRGN before = validOptions ? options->_hRgn : nullptr;
  int r = LineRemoveCore(page, options, callback ? MapLineBack : nullptr, callback ? &mapped : nullptr,
                         findOnly, keepWorkingView, searchMask, maskRect);
  if (validOptions && r == VKIP_OK && (options->_uFlags & 0x6) == 0x6)
    TurnOutputBack(OutputFields{&options->_hRgn, options->_bitmapRegion, options->_uBitmapRegionSize},
                   -angle);
  const int t1 = UndoTurn([&] { return vkip::Muted([&] { return TurnImageView(page, -angle); }); });
  if (r == VKIP_OK && t1 != VKIP_OK) r = t1;
  if (validOptions && options->_hRgn != before && options->_hRgn != nullptr) {
    const int m = MapCallerRegion(turn, &options->_hRgn);
    if (r == VKIP_OK) r = m;
  }
  return r;
}

VKIP_API(int) V_LineRemoveBitmap(BitmapRecord* bitmap, LineRemoveOptions* options,
                                 LineCallback callback, void* userData, int flags) {
  return LineRemoveBitmapInternal(bitmap, options, callback, userData, flags, 0, 0, nullptr, nullptr);
}
