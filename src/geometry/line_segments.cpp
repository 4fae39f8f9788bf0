// Line segments of document-corner detection: each line peak, strongest
// first, claims the edge pixels near its line that point its way (a pixel
// belongs to the first line that claims it); the claimed pixels are split
// into 8-connected pieces, each piece becomes a segment with its ends on
// the line, collinear segments across small gaps are joined, short ones
// dropped, and lines without enough support rejected.
//
// The claims touch only what a line reaches: the box mask is built from
// the list of the line's claimed pixels (the same bytes as a full line
// mask cut to the box), the fixed form looks up each row's band in the
// row's list of edge pixels, and the float form walks a list of the edge
// pixels that no line has claimed yet, in row-major order, instead of the
// whole picture for every peak.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_tracewalk.h"
#include "vkipcore_transform.h"

namespace {

using vkip::ScopedBlock;

inline float FoldDirection(float d) {
  if (d < 0.0f) d = (d + 360.0f) - 180.0f;
  if (d > 179.0f) d = 179.0f;
  return d;
}

// |p - q| as the library measures it: the root of the integer sum of
// squares, taken in double precision and rounded to single.
// The whole degree of a folded direction (0..179).
inline int DirectionBin(float d) {
  const int b = static_cast<int>(d);
  return b < 0 ? 0 : b > 179 ? 179 : b;
}

inline float Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const double dx = static_cast<double>(x1) - x2, dy = static_cast<double>(y1) - y2;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

inline int32_t Span(const LineSegment& s) { return vkip::TruncToInt(Distance(s.x1, s.y1, s.x2, s.y2)); }

inline void SetSlope(LineSegment* s) {
  s->slope = s->orientation == 1 ? static_cast<float>(s->y1 - s->y2) / static_cast<float>(s->x1 - s->x2)
                                 : static_cast<float>(s->x1 - s->x2) / static_cast<float>(s->y1 - s->y2);
}

// Joins b into a or a into b when they line up across a small gap; true
// when a join was made.
bool TryJoin(LineSegment* a, LineSegment* b, bool fixedForm) {
  if (!(a->slope - b->slope < 2.0f) || a->orientation != b->orientation) return false;
  const int32_t smaller = std::min(a->span, b->span);
  const int32_t L = fixedForm ? std::min(5 * std::min(a->longestPiece, b->longestPiece), smaller) : smaller;
  const int32_t o = -(L / 2), g = L + L / 30;
  const bool alongX = a->orientation == 1;
  const int32_t aStart = alongX ? a->x1 : a->y1, aEnd = alongX ? a->x2 : a->y2;
  const int32_t bStart = alongX ? b->x1 : b->y1, bEnd = alongX ? b->x2 : b->y2;
  // A gap is at least its extent along the segment's axis, so a gap that
  // reaches g there needs no root.
  auto near = [g](int32_t along, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return std::abs(int64_t{along}) < g && vkip::TruncToInt(Distance(x1, y1, x2, y2)) < g;
  };
  LineSegment *first, *second;
  if (bStart - aEnd > o && near(bStart - aEnd, b->x1, b->y1, a->x2, a->y2)) {
    first = a;
    second = b;
  } else if (aStart - bEnd > o && near(aStart - bEnd, a->x1, a->y1, b->x2, b->y2)) {
    first = b;
    second = a;
  } else {
    return false;
  }
  float joint;
  if (alongX) {
    if (first->x2 == second->x1) return false;
    joint = static_cast<float>(first->y2 - second->y1) / static_cast<float>(first->x2 - second->x1);
  } else {
    if (first->y2 == second->y1) return false;
    joint = static_cast<float>(first->x2 - second->x1) / static_cast<float>(first->y2 - second->y1);
  }
  const float da = std::fabs(joint - a->slope), db = std::fabs(joint - b->slope);
  if (!(std::min(da, db) < 2.0f)) return false;
  second->merged = 1;
  first->x2 = std::max(0, second->x2);
  first->y2 = std::max(0, second->y2);
  SetSlope(first);
  first->span = Span(*first);
  if (fixedForm) {
    first->pieces += second->pieces;
    first->longestPiece = std::max(first->longestPiece, second->longestPiece);
  }
  return true;
}

}  // namespace

namespace {

// The segments of a line from the traced pieces of its box: one a piece,
// its ends on the line.
int SegmentsFromPieces(int traced, const ComponentRect& anchor, int32_t count, float angle, int32_t boxX,
                       int32_t boxY, int32_t cx, int32_t cy, int32_t* segmentCount, LineSegment** segments,
                       float distance) {
  if (traced != 1) return VKIP_ERR_FAIL;
  if (count <= 0) return VKIP_OK;
  ScopedBlock<LineSegment> out(VK_ALLOC(static_cast<size_t>(count), sizeof(LineSegment)));
  if (!out) return VKIP_ERR_FAIL;
  const double a = static_cast<double>(angle * 3.1416f / 180.0f);
  const bool alongX = angle > 45.0f && angle < 135.0f;
  const float k = static_cast<float>(std::tan(a));
  const float r = alongX ? distance / static_cast<float>(std::sin(a)) : distance / static_cast<float>(std::cos(a));
  int32_t n = 0;
  for (const ComponentRect* c = anchor.next; c && n < count; c = c->next, ++n) {
    LineSegment& s = out[n];
    std::memset(&s, 0, sizeof s);
    const int32_t left = c->left + boxX, right = c->right + boxX, top = c->top + boxY, bottom = c->bottom + boxY;
    if (alongX) {
      s.x1 = left;
      s.y1 = vkip::TruncToInt(r - static_cast<float>(left - cx) / k + static_cast<float>(cy));
      s.x2 = right;
      s.y2 = vkip::TruncToInt(r - static_cast<float>(right - cx) / k + static_cast<float>(cy));
    } else {
      s.x1 = vkip::TruncToInt(r - static_cast<float>(top - cy) * k + static_cast<float>(cx));
      s.y1 = top;
      s.x2 = vkip::TruncToInt(r - static_cast<float>(bottom - cy) * k + static_cast<float>(cx));
      s.y2 = bottom;
    }
  }
  *segmentCount = n;
  *segments = out.release();
  return VKIP_OK;
}

// The pieces of a box traced by trace(count, cursor, chain), then their
// segments.
template <class Trace>
int TraceBox(Trace trace, float angle, int32_t boxX, int32_t boxY, int32_t cx, int32_t cy, int32_t* segmentCount,
             LineSegment** segments, float distance) {
  ComponentRect anchor{};
  ComponentRect *cursor = &anchor, *chain = nullptr;
  int32_t count = 0;
  const int traced = trace(&count, &cursor, &chain);
  struct ChainRelease {
    ComponentRect*& chain;
    ~ChainRelease() { FreeComponentRectBlocks(chain); }
  } release{chain};
  return SegmentsFromPieces(traced, anchor, count, angle, boxX, boxY, cx, cy, segmentCount, segments, distance);
}

}  // namespace

int TraceLineSegments(uint8_t* boxMask, int32_t boxWidth, int32_t boxHeight, float angle, int32_t boxX,
                      int32_t boxY, int32_t cx, int32_t cy, int32_t* segmentCount, LineSegment** segments,
                      float distance) {
  return TraceBox(
      [&](int32_t* count, ComponentRect** cursor, ComponentRect** chain) {
        return FindComponentsInMask(boxMask, boxWidth, boxHeight, count, cursor, chain, nullptr);
      },
      angle, boxX, boxY, cx, cy, segmentCount, segments, distance);
}

int TraceLineSegmentsInBits(uint64_t* boxRows, int32_t boxWidth, int32_t boxHeight, float angle, int32_t boxX,
                            int32_t boxY, int32_t cx, int32_t cy, int32_t* segmentCount, LineSegment** segments,
                            float distance) {
  return TraceBox(
      [&](int32_t* count, ComponentRect** cursor, ComponentRect** chain) {
        return FindComponentsInBits(boxRows, boxWidth, boxHeight, count, cursor, chain, nullptr);
      },
      angle, boxX, boxY, cx, cy, segmentCount, segments, distance);
}

namespace {

// An edge pixel of the fixed form's row lists, and a row's share of them.
struct EdgeEntry {
  int32_t x;
  float direction;
};
struct RowEdges {
  int32_t first, last;   // its entries
  int32_t firstX, lastX; // the columns of the first and last (w and -1 without any)
};

// An unclaimed edge pixel of the float form.
struct OpenEdge {
  int32_t x, y;
  float direction;
};

// The degrees whose edge pixels are sorted by row (the edges run across
// the rows); the others are sorted by column.
inline bool ByRows(int degree) { return degree >= 45 && degree < 135; }

// The rows and the columns outside which no pixel of the picture lies
// within 11 pixels of the line (x - cx) c + (y - cy) s = p: bounds taken
// in double precision with a margin far above the rounding of the float
// distance test, or the whole picture where the line is too steep for a
// useful bound.
struct Stretch {
  int64_t rowLow, rowHigh, columnLow, columnHigh;
};
Stretch StretchOf(float c, float s, float p, int32_t w, int32_t h, int32_t cx, int32_t cy) {
  const double margin = 11.0 + 2.0 + 1e-4 * (static_cast<double>(w) + h + std::fabs(static_cast<double>(p)));
  // The values of a (v - centre) over v in [0, extent - 1].
  auto reach = [](double a, int32_t extent, int32_t centre, double& low, double& high) {
    const double v0 = a * (0.0 - centre), v1 = a * (static_cast<double>(extent) - 1.0 - centre);
    low = std::min(v0, v1);
    high = std::max(v0, v1);
  };
  // The keys v of the other axis with (v - centre) b in [lo, hi].
  auto range = [](double b, double lo, double hi, int32_t centre, int32_t extent, int64_t& first, int64_t& last) {
    first = 0;
    last = extent - 1;
    if (std::fabs(b) < 0.05) return;
    double v0 = lo / b, v1 = hi / b;
    if (v0 > v1) std::swap(v0, v1);
    first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(v0 + centre)) - 1);
    last = std::min<int64_t>(extent - 1, static_cast<int64_t>(std::ceil(v1 + centre)) + 1);
  };
  Stretch r;
  double low, high;
  reach(c, w, cx, low, high);
  range(s, p - margin - high, p + margin - low, cy, h, r.rowLow, r.rowHigh);
  reach(s, h, cy, low, high);
  range(c, p - margin - high, p + margin - low, cx, w, r.columnLow, r.columnHigh);
  return r;
}

}  // namespace

int BuildCandidateLines(uint8_t* edgeMap, const float* directions, const float* gx, const float* gy, int32_t w,
                        int32_t h, const HoughPeak* peaks, int32_t peakCount, CandidateLine* lines,
                        const float* folded) {
  const bool fixedForm = directions != nullptr;
  const size_t total = static_cast<size_t>(w) * static_cast<size_t>(h);
  const int32_t cx = w / 2, cy = h / 2;
  const float diag = HoughDiagonal(w, h);
  size_t edges = 0;
  for (size_t i = 0; i < total; ++i) edges += edgeMap[i] == 0 ? 1 : 0;
  // The claims of one line, the box mask (plus the tracer's spare byte)
  // and, for the float form, the unclaimed edge pixels with their
  // directions.
  ScopedBlock<int32_t> claimed(VK_ALLOC(std::max<size_t>(edges, 1), sizeof(int32_t)));
  const size_t boxWords = static_cast<size_t>(vkip_trace::RowWords(w));
  ScopedBlock<uint64_t> box(VK_ALLOC(static_cast<size_t>(h) * boxWords, sizeof(uint64_t)));
  // Float form: the unclaimed edge pixels, grouped by whole degrees of
  // their direction, so that a line looks only at the degrees its
  // tolerance reaches. Within a degree they are sorted by the coordinate
  // across the edges of that direction (rows where it is 45 to 134, else
  // columns), so that a line looks only at the stretch its band can reach.
  ScopedBlock<OpenEdge> open;
  int32_t binStart[181] = {}, binCount[180] = {};
  // Fixed form: the edge pixels row by row, their columns ascending, with
  // their directions beside them (a claimed pixel's direction becomes
  // infinite, which no line accepts), and for every 32 columns of a row
  // the first of its edge pixels from there on: a band is looked up in a
  // short list instead of the picture row and the direction plane.
  ScopedBlock<EdgeEntry> edgeList;
  ScopedBlock<RowEdges> rowEdges;
  ScopedBlock<int32_t> blockStart;
  const int32_t blocks = (w + 31) >> 5;
  if (!claimed || !box) return VKIP_ERR_FAIL;
  if (fixedForm) {
    edgeList.reset(VK_ALLOC(std::max<size_t>(edges, 1), sizeof(EdgeEntry)));
    rowEdges.reset(VK_ALLOC(static_cast<size_t>(h), sizeof(RowEdges)));
    blockStart.reset(VK_ALLOC(static_cast<size_t>(h) * static_cast<size_t>(blocks), sizeof(int32_t)));
    if (!edgeList || !rowEdges || !blockStart) return VKIP_ERR_FAIL;
    int32_t e = 0;
    for (int32_t y = 0; y < h; ++y) {
      RowEdges& r = rowEdges[y];
      r.first = e;
      const uint8_t* row = edgeMap + static_cast<size_t>(y) * w;
      const float* dir = directions + static_cast<size_t>(y) * w;
      int32_t* starts = blockStart.get() + static_cast<size_t>(y) * blocks;
      int32_t block = 0;
      for (const uint8_t* at = row; (at = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(row + w - at)))); ++at) {
        const int32_t x = static_cast<int32_t>(at - row);
        for (; block <= x >> 5; ++block) starts[block] = e;
        edgeList[e++] = {x, dir[x]};
      }
      for (; block < blocks; ++block) starts[block] = e;
      r.last = e;
      r.firstX = r.first < e ? edgeList[r.first].x : w;
      r.lastX = r.first < e ? edgeList[e - 1].x : -1;
    }
  } else {
    open.reset(VK_ALLOC(std::max<size_t>(edges, 1), sizeof(OpenEdge)));
    ScopedBlock<float> direction(VK_ALLOC(std::max<size_t>(edges, 1), sizeof(float)));
    if (!open || !direction) return VKIP_ERR_FAIL;
    // The directions of the edge pixels in row-major order, then the
    // pixels placed by degree (row-major within it).
    size_t e = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = edgeMap + static_cast<size_t>(y) * w;
      for (const uint8_t* at = row; (at = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(row + w - at)))); ++at) {
        const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(at - row);
        const float d = folded ? folded[i]
                               : FoldDirection(static_cast<float>(std::atan2(static_cast<double>(gy[i]),
                                                                             static_cast<double>(gx[i]))) *
                                               180.0f / 3.1416f);
        direction[e++] = d;
        ++binCount[DirectionBin(d)];
      }
    }
    for (int b = 0; b < 180; ++b) binStart[b + 1] = binStart[b] + binCount[b];
    int32_t fill[180];
    std::memcpy(fill, binStart, sizeof fill);
    e = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = edgeMap + static_cast<size_t>(y) * w;
      for (const uint8_t* at = row; (at = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(row + w - at)))); ++at) {
        const float d = direction[e++];
        open[fill[DirectionBin(d)]++] = {static_cast<int32_t>(at - row), y, d};
      }
    }
    direction.reset();
    // The degrees sorted by column: a counting sort of each.
    int32_t largest = 0;
    for (int b = 0; b < 180; ++b)
      if (!ByRows(b)) largest = std::max(largest, binCount[b]);
    if (largest > 1) {
      ScopedBlock<OpenEdge> spare(VK_ALLOC(static_cast<size_t>(largest), sizeof(OpenEdge)));
      ScopedBlock<int32_t> columns(VK_ALLOC(static_cast<size_t>(w) + 1, sizeof(int32_t)));
      if (!spare || !columns) return VKIP_ERR_FAIL;
      int32_t* at = columns.get();
      for (int b = 0; b < 180; ++b) {
        if (ByRows(b) || binCount[b] < 2) continue;
        OpenEdge* list = open.get() + binStart[b];
        const int32_t count = binCount[b];
        std::memset(at, 0, (static_cast<size_t>(w) + 1) * sizeof(int32_t));
        for (int32_t k = 0; k < count; ++k) ++at[list[k].x + 1];
        for (int32_t x = 0; x < w; ++x) at[x + 1] += at[x];
        for (int32_t k = 0; k < count; ++k) spare[at[list[k].x]++] = list[k];
        std::memcpy(list, spare.get(), static_cast<size_t>(count) * sizeof(OpenEdge));
      }
    }
  }
  for (int32_t i = 0; i < peakCount; ++i) {
    CandidateLine& line = lines[i];
    const float t = static_cast<float>(peaks[i].angleIndex);
    const float p = static_cast<float>(peaks[i].distanceIndex) - diag;
    const double a = static_cast<double>(t * 3.1416f / 180.0f);
    const float s = static_cast<float>(std::sin(a));
    float c = static_cast<float>(std::cos(a));
    int32_t minX = w, maxX = -1, minY = h, maxY = -1;
    size_t n = 0;
    auto claim = [&](int32_t x, int32_t y) {
      claimed[n++] = y * w + x;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    };
    if (fixedForm) {
      if (c == 0.0f) c = 0.00001f;
      const float U = (((p + 11.0f) + static_cast<float>(cy) * s) + static_cast<float>(cx) * c) / c;
      const float V = (((p - 11.0f) + static_cast<float>(cy) * s) + static_cast<float>(cx) * c) / c;
      const float k = s / c;
      const bool wraps = t < 11.0f || t > 169.0f;
      const float hi = static_cast<float>(w - 1);
      for (int32_t y = 0; y < h; ++y) {
        float u = U - static_cast<float>(y) * k, v = V - static_cast<float>(y) * k;
        u = std::min(std::max(u, 0.0f), hi);
        v = std::min(std::max(v, 0.0f), hi);
        const int32_t from = static_cast<int32_t>(std::min(u, v)), to = static_cast<int32_t>(std::max(u, v));
        uint8_t* row = edgeMap + static_cast<size_t>(y) * w;
        const RowEdges& r = rowEdges[y];
        if (r.lastX < from || r.firstX > to) continue;
        int32_t e = blockStart[static_cast<size_t>(y) * blocks + (from >> 5)];
        EdgeEntry* const list = edgeList.get();
        while (list[e].x < from) ++e;
        for (; e < r.last && list[e].x <= to; ++e) {
          const float d = list[e].direction;
          if (std::fabs(d - t) < 11.0f || (wraps && std::fabs(180.0f - d - t) < 11.0f)) {
            const int32_t x = list[e].x;
            row[x] = 1;
            list[e].direction = std::numeric_limits<float>::infinity();
            claim(x, y);
          }
        }
      }
    } else {
      const bool wraps = t < 6.0f || t > 174.0f;
      const int32_t ti = peaks[i].angleIndex;
      bool scan[180] = {};
      for (int32_t b = std::max(0, ti - 6); b <= std::min(179, ti + 5); ++b) scan[b] = true;
      if (ti < 6)
        for (int32_t b = 174 - ti; b <= 179; ++b) scan[b] = true;
      if (ti > 174)
        for (int32_t b = 0; b <= std::min(179, 185 - ti); ++b) scan[b] = true;
      const Stretch stretch = StretchOf(c, s, p, w, h, cx, cy);
      for (int32_t b = 0; b < 180; ++b) {
        if (!scan[b]) continue;
        OpenEdge* const list = open.get() + binStart[b];
        const int32_t count = binCount[b];
        const bool byRows = ByRows(b);
        const int64_t lowKey = byRows ? stretch.rowLow : stretch.columnLow;
        const int64_t highKey = byRows ? stretch.rowHigh : stretch.columnHigh;
        auto key = [byRows](const OpenEdge& o) { return byRows ? o.y : o.x; };
        const int32_t from = static_cast<int32_t>(
            std::partition_point(list, list + count, [&](const OpenEdge& o) { return key(o) < lowKey; }) - list);
        const int32_t to = static_cast<int32_t>(
            std::partition_point(list + from, list + count, [&](const OpenEdge& o) { return key(o) <= highKey; }) -
            list);
        int32_t kept = from;
        for (int32_t k = from; k < to; ++k) {
          const OpenEdge o = list[k];
          const float dist = (static_cast<float>(o.x - cx) * c + static_cast<float>(o.y - cy) * s) - p;
          if (std::fabs(dist) <= 11.0f &&
              (std::fabs(o.direction - t) < 6.0f || (wraps && std::fabs(180.0f - o.direction - t) < 6.0f))) {
            claim(o.x, o.y);
          } else {
            list[kept++] = o;
          }
        }
        if (kept < to) {
          std::memmove(list + kept, list + to, static_cast<size_t>(count - to) * sizeof(OpenEdge));
          binCount[b] = count - (to - kept);
        }
      }
    }
    line.angle = t;
    line.distance = p;
    line.pixels = static_cast<int32_t>(n);
    line.segmentCount = 0;
    line.segments = nullptr;
    if (n == 0) continue;
    const int32_t x0 = std::max(0, minX - 1), x1 = std::min(w - 1, maxX + 1);
    const int32_t y0 = std::max(0, minY - 1), y1 = std::min(h - 1, maxY + 1);
    const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    // The box in rows of bits: class 1 everywhere but at the claims.
    const int32_t words = vkip_trace::RowWords(bw);
    const uint64_t tail = bw & 63 ? vkip_trace::LeadingPixels(bw & 63) : ~uint64_t{0};
    uint64_t* const rows = box.get();
    for (int32_t r = 0; r < bh; ++r) {
      uint64_t* row = rows + static_cast<size_t>(r) * words;
      std::memset(row, 0xFF, static_cast<size_t>(words - 1) * sizeof(uint64_t));
      row[words - 1] = tail;
    }
    for (size_t k = 0; k < n; ++k) {
      const int32_t x = claimed[k] % w - x0, y = claimed[k] / w - y0;
      rows[static_cast<size_t>(y) * words + (x >> 6)] &= ~vkip_trace::PixelMask(x & 63);
    }
    // Missing memory is reported rather than taken for a line without
    // support.
    VKIP_TRY(TraceLineSegmentsInBits(rows, bw, bh, t, x0, y0, cx, cy, &line.segmentCount, &line.segments, p));
  }
  return VKIP_OK;
}

namespace {

// Spans, slopes and orientations of a line's traced segments, before the
// joins.
void PrepareSegments(CandidateLine& line, bool fixedForm) {
  line.rejected = 0;
  const int32_t orientation = line.angle > 45.0f && line.angle < 135.0f ? 1 : 0;
  for (int32_t k = 0; k < line.segmentCount; ++k) {
    LineSegment& s = line.segments[k];
    s.span = Span(s);
    s.merged = 0;
    s.orientation = orientation;
    SetSlope(&s);
    if (fixedForm) {
      s.pieces = 1;
      s.longestPiece = s.span;
    }
  }
}

// The joins of one line, every segment against every other, two passes.
void JoinPairwise(CandidateLine& line, bool fixedForm) {
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t ia = 0; ia < line.segmentCount; ++ia) {
      LineSegment* a = &line.segments[ia];
      if (a->merged) continue;
      for (int32_t ib = 0; ib < line.segmentCount; ++ib) {
        LineSegment* b = &line.segments[ib];
        if (ib == ia || b->merged) continue;
        TryJoin(a, b, fixedForm);
      }
    }
}

// An end of a segment on its line's axis, with the segment's index; kept
// sorted by (along, index).
struct AxisKey {
  int32_t along, index;
  bool operator<(const AxisKey& o) const { return along < o.along || (along == o.along && index < o.index); }
};

inline int32_t StartAlong(const LineSegment& s) { return s.orientation == 1 ? s.x1 : s.y1; }
inline int32_t EndAlong(const LineSegment& s) { return s.orientation == 1 ? s.x2 : s.y2; }

// The work space of the indexed joins, sized for the line with the most
// segments.
struct JoinIndex {
  ScopedBlock<AxisKey> starts, ends;
  ScopedBlock<int32_t> candidates;
  int32_t endCount = 0;

  bool Reserve(int32_t n) {
    const size_t m = static_cast<size_t>(std::max(n, 1));
    starts.reset(VK_ALLOC(m, sizeof(AxisKey)));
    ends.reset(VK_ALLOC(m, sizeof(AxisKey)));
    candidates.reset(VK_ALLOC(2 * m, sizeof(int32_t)));
    return starts && ends && candidates;
  }
  void RemoveEnd(AxisKey key) {
    AxisKey* e = ends.get();
    AxisKey* at = std::lower_bound(e, e + endCount, key);
    if (at == e + endCount || at->along != key.along || at->index != key.index) return;
    std::memmove(at, at + 1, static_cast<size_t>(e + endCount - at - 1) * sizeof(AxisKey));
    --endCount;
  }
  void InsertEnd(AxisKey key) {
    AxisKey* e = ends.get();
    AxisKey* at = std::lower_bound(e, e + endCount, key);
    std::memmove(at + 1, at, static_cast<size_t>(e + endCount - at) * sizeof(AxisKey));
    *at = key;
    ++endCount;
  }
};

// The keys of sorted with along in [lo, hi] whose segment comes after
// `after`, is not `self` and is not merged, appended to out.
int32_t* CollectInRange(const AxisKey* sorted, int32_t count, int64_t lo, int64_t hi, int32_t after, int32_t self,
                        const LineSegment* segments, int32_t* out) {
  if (lo > hi) return out;
  const AxisKey* at = std::lower_bound(sorted, sorted + count, lo,
                                       [](const AxisKey& k, int64_t v) { return k.along < v; });
  for (; at < sorted + count && at->along <= hi; ++at)
    if (at->index > after && at->index != self && !segments[at->index].merged) *out++ = at->index;
  return out;
}

// The joins of JoinPairwise, visiting for each segment a only those others
// that can join it. A join needs a gap below g = L + L / 30 along the axis
// and an overlap below L / 2, with L at most a's span: so b's start lies
// within (aEnd - span / 2, aEnd + span + span / 30) or b's end within
// (aStart - span - span / 30, aStart + span / 2). Those are taken from the
// starts (which never move) and the ends (kept up to date on every join)
// sorted along the axis, and visited in index order; when a join moves a's
// end, the rest are taken again from the next index on. The joins, their
// order and every result are those of JoinPairwise.
void JoinIndexed(CandidateLine& line, bool fixedForm, JoinIndex& index) {
  const int32_t n = line.segmentCount;
  LineSegment* seg = line.segments;
  // A segment shorter than 2 never joins (L would be below 2, leaving no
  // gap to join across) and so never changes: it is left out.
  int32_t m = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (seg[k].span < 2) continue;
    index.starts[m] = {StartAlong(seg[k]), k};
    index.ends[m] = {EndAlong(seg[k]), k};
    ++m;
  }
  std::sort(index.starts.get(), index.starts.get() + m);
  std::sort(index.ends.get(), index.ends.get() + m);
  index.endCount = m;
  int32_t* const cand = index.candidates.get();
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t ia = 0; ia < n; ++ia) {
      LineSegment* a = &seg[ia];
      if (a->merged || a->span < 2) continue;
      bool aIndexed = true;
      int32_t after = -1;
      bool again = true;
      while (again) {
        again = false;
        const int64_t span = a->span, reach = span + span / 30, overlap = span / 2;
        const int64_t aStart = StartAlong(*a), aEnd = EndAlong(*a);
        int32_t* last = CollectInRange(index.starts.get(), m, aEnd - overlap + 1, aEnd + reach - 1, after, ia, seg, cand);
        last = CollectInRange(index.ends.get(), index.endCount, aStart - reach + 1, aStart + overlap - 1, after, ia, seg,
                              last);
        std::sort(cand, last);
        last = std::unique(cand, last);
        for (int32_t* c = cand; c < last; ++c) {
          const int32_t ib = *c;
          LineSegment* b = &seg[ib];
          if (b->merged) continue;
          const AxisKey aKey{EndAlong(*a), ia}, bKey{EndAlong(*b), ib};
          if (!TryJoin(a, b, fixedForm)) continue;
          if (b->merged) {
            // a took b in: b is gone and a's end moved.
            index.RemoveEnd(bKey);
            if (aIndexed) {
              index.RemoveEnd(aKey);
              index.InsertEnd({EndAlong(*a), ia});
            }
            after = ib;
            again = true;
            break;
          }
          // b took a in: a is gone (it still joins the rest as before) and
          // b's end moved.
          index.RemoveEnd(bKey);
          index.InsertEnd({EndAlong(*b), ib});
          if (aIndexed) index.RemoveEnd(aKey);
          aIndexed = false;
        }
      }
    }
}

// Drops the short segments, totals the spans, picks the best segment and
// rejects a line without enough support.
void FinishLine(CandidateLine& line) {
  line.totalSpan = 0;
  line.bestSpan = 0;
  line.bestIndex = 0;
  for (int32_t k = 0; k < line.segmentCount; ++k) {
    LineSegment& s = line.segments[k];
    if (s.merged) continue;
    if (s.span < 6) s.merged = 1;
    else line.totalSpan += s.span;
  }
  for (int32_t k = 0; k < line.segmentCount; ++k) {
    const LineSegment& s = line.segments[k];
    if (s.merged) continue;
    const int32_t span = Span(s);
    if (span > line.bestSpan) {
      line.bestSpan = span;
      line.bestIndex = k;
    }
  }
  if (line.bestSpan < 20 || line.totalSpan < 50) line.rejected = 1;
}

// Lines with fewer segments are joined pairwise: the index would not pay.
constexpr int32_t kIndexedJoinFrom = 8;

}  // namespace

void RefineLineSegments(CandidateLine* lines, int32_t count, bool fixedForm) {
  int32_t most = 0;
  for (int32_t i = 0; i < count; ++i) most = std::max(most, lines[i].segmentCount);
  JoinIndex index;
  // Without memory for the index every line is joined pairwise, with the
  // same result.
  const bool indexed = most >= kIndexedJoinFrom && index.Reserve(most);
  for (int32_t i = 0; i < count; ++i) {
    CandidateLine& line = lines[i];
    PrepareSegments(line, fixedForm);
    if (indexed && line.segmentCount >= kIndexedJoinFrom) JoinIndexed(line, fixedForm, index);
    else JoinPairwise(line, fixedForm);
    FinishLine(line);
  }
}

void RefineLineSegmentsPairwise(CandidateLine* lines, int32_t count, bool fixedForm) {
  for (int32_t i = 0; i < count; ++i) {
    PrepareSegments(lines[i], fixedForm);
    JoinPairwise(lines[i], fixedForm);
    FinishLine(lines[i]);
  }
}

void FreeLineSegments(CandidateLine* lines, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (lines[i].segments) VK_FREE(lines[i].segments);
    lines[i].segments = nullptr;
  }
}
