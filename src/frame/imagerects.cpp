// The single-pass outline tracer: node pool, row walk, joins, closing and
// measuring of outlines, and FindComponentRects.
//
// The unit crack edges between foreground (0) and background (1) pixels
// are nodes (a vertical boundary over several rows one node with a length),
// oriented so that the foreground lies on their right (y grows downwards):
// outer outlines run clockwise, hole outlines counter-clockwise.
// The nodes of one boundary form a circular doubly linked ring; an open
// outline is a chain whose two ends wait in the open-end array (vertical
// ends, one per column boundary) or in the walk's horizontal end h.
//
// Start nodes (the edge with the lowest, then leftmost, start corner) are
// kept as a union-find forest through the start field: a ring's start node
// is the root reached from any of its edges, so merging two rings or moving
// the start to a new edge costs one pointer write.
#include "vkipcore_tracewalk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore_utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "1-bit rows are read as big-endian words by swapping");

namespace vkip_trace {

// ---------------------------------------------------------------- closing

namespace {

struct Point {
  int x, y;
};

inline float Dist(Point a, Point b) {
  const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

inline Unit Advance(Unit u, int steps) {
  for (int i = 0; i < steps; ++i) u.Next();
  return u;
}

}  // namespace

// The chord-pair search shared by the check-box test and the square-hole
// classification: the four reference points and the four searched corners
// (x, y each; TL, TR, BR, BL). false when a quadrant gets no pair.
bool FindSquareCorners(OutlineNode* s, int n, int dw, int dh, int refXY[8], int cornerXY[8]) {
  const int larger = std::max(dw, dh), smaller = std::min(dw, dh);
  const float q = static_cast<float>(n / 2) /
                  (static_cast<float>(larger) / static_cast<float>(smaller) + 1.0f);
  const int k = static_cast<int>(static_cast<float>(static_cast<int>(q)) * 0.9f) / 2;
  // Edge i (1..n) is i steps after s; edge 0 is s itself.
  const int ia = s->cls == 0 ? k : n - k;
  const int ib = s->cls == 0 ? n - k : k;
  Unit a = Advance(Unit{s, 0}, ((ia % n) + n) % n);
  Unit b = Advance(Unit{s, 0}, ((ib % n) + n) % n);
  Unit pa[4], pb[4];
  bool found[4] = {false, false, false, false};
  int best[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const int ax = a.x(), ay = a.y(), bx = b.x(), by = b.y();
    const int quad = by > ay ? (bx > ax ? 0 : 1) : (bx > ax ? 2 : 3);
    const int cost = std::abs(std::abs(bx - ax) - std::abs(by - ay));
    if (!found[quad] || cost < best[quad]) {
      pa[quad] = a;
      pb[quad] = b;
      best[quad] = cost;
      found[quad] = true;
    }
    a.Next();
    b.Next();
  }
  for (int qd = 0; qd < 4; ++qd)
    if (!found[qd]) return false;
  auto clamp0 = [](Point p) { return Point{std::max(p.x, 0), std::max(p.y, 0)}; };
  // Quadrants 0..3 are Q1..Q4; references TL (Q2), TR (Q4), BR (Q3), BL (Q1).
  Point ref[4], corner[4];
  ref[0] = clamp0({pb[1].x(), pa[1].y()});
  ref[1] = clamp0({pa[3].x(), pb[3].y()});
  ref[2] = clamp0({pb[2].x(), pa[2].y()});
  ref[3] = clamp0({pa[0].x(), pb[0].y()});
  const int quadOf[4] = {1, 3, 2, 0};
  for (int c = 0; c < 4; ++c) {
    const int qd = quadOf[c];
    const Unit from = s->cls == 1 ? pa[qd] : pb[qd];
    const Unit to = s->cls == 1 ? pb[qd] : pa[qd];
    if (from == to) {
      corner[c] = clamp0({s->x, s->y});
      continue;
    }
    int bestD = -1;
    Point bestP{0, 0};
    for (Unit e = from;;) {
      e.Next();
      const int d = std::abs(e.x() - ref[c].x) + std::abs(e.y() - ref[c].y);
      if (bestD < 0 || d < bestD) {
        bestD = d;
        bestP = {e.x(), e.y()};
      }
      if (bestD == 0 || e == to) break;
    }
    corner[c] = clamp0(bestP);
  }
  for (int c = 0; c < 4; ++c) {
    refXY[2 * c] = ref[c].x, refXY[2 * c + 1] = ref[c].y;
    cornerXY[2 * c] = corner[c].x, cornerXY[2 * c + 1] = corner[c].y;
  }
  return true;
}

namespace {

struct Sides {
  float top, right, bottom, left, q, ra, rb;
};

inline Sides SidesOf(const Point c[4]) {
  Sides s;
  s.top = Dist(c[0], c[1]);
  s.right = Dist(c[1], c[2]);
  s.bottom = Dist(c[2], c[3]);
  s.left = Dist(c[3], c[0]);
  s.q = (s.left + s.right) * (s.top + s.bottom) * 0.25f;
  s.ra = std::max(s.top, s.bottom) > 0 ? std::min(s.top, s.bottom) / std::max(s.top, s.bottom) : 0.0f;
  s.rb = std::max(s.left, s.right) > 0 ? std::min(s.left, s.right) / std::max(s.left, s.right) : 0.0f;
  return s;
}

inline float LineDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len == 0.0f) return std::sqrt((px - ax) * (px - ax) + (py - ay) * (py - ay));
  return std::fabs(dx * (py - ay) - dy * (px - ax)) / len;
}

}  // namespace

int MeasureOutline(OutlineNode** startNode, POINT* topLeft, POINT* bottomRight, int sizeThreshold,
                   int holeRecords, int resolution, int lowResolution, int chevron) {
  OutlineNode* s = *startNode;
  // The ring's edges, box, class changes and counts are kept on its start
  // node while the walk builds it.
  const int n = s->edges;
  const int left = s->minX, right = s->maxX, top = s->minY, bottom = s->maxY;
  const int64_t holeArea = s->holeArea;
  const int32_t square = s->squareScore, scored = s->scoredHoles, scoredSize = s->scoredHoleSize;
  const int dw = right - left, dh = bottom - top;
  s->spanProduct = dw * dh;
  s->shape1 = s->shape2 = std::max(dw, dh) * n;
  s->squareScore = 0;
  s->checkBox = 0;
  if (topLeft) *topLeft = POINT{left, top};
  if (bottomRight) *bottomRight = POINT{right, bottom};
  if (holeRecords) return n;

  if (chevron == 1) {
    if (s->cls == 1) return n;
    const float l = static_cast<float>(left), r = static_cast<float>(right);
    const float t = static_cast<float>(top), b = static_cast<float>(bottom);
    const float mid = static_cast<float>((top + bottom) / 2);
    const float tol = static_cast<float>(std::max(2, dw / 5));
    float less = 0.0f, greater = 0.0f;
    const Unit first{s, 0};
    Unit u = first;
    do {
      u.Next();
      const float px = static_cast<float>(u.x()), py = static_cast<float>(u.y());
      const float d1 = LineDistance(px, py, l, t, r, mid), d2 = LineDistance(px, py, l, b, r, mid);
      const float d3 = LineDistance(px, py, r, t, l, mid), d4 = LineDistance(px, py, r, b, l, mid);
      less += std::max(0.0f, std::min(d3, d4) - tol);
      greater += std::max(0.0f, std::min(d1, d2) - tol);
    } while (!(u == first));
    s->shape1 = static_cast<int32_t>(less);
    s->shape2 = static_cast<int32_t>(greater);
    return n;
  }

  // Check-box test.
  if (dw <= 0 || dh <= 0) return n;
  const float ratio = static_cast<float>(std::min(dw, dh)) / static_cast<float>(std::max(dw, dh));
  if (!(ratio > 0.6f)) return n;
  if (s->cls == 1) {
    if (!(dw > 8 && dh > 8 && dw < sizeThreshold && dh < sizeThreshold)) return n;
  } else if (!(dw > 12 && dh > 12 && square > 0 && scored == 1)) {
    return n;
  }
  int refXY[8], cXY[8];
  if (!FindSquareCorners(s, n, dw, dh, refXY, cXY)) return n;
  const Point c[4] = {{cXY[0], cXY[1]}, {cXY[2], cXY[3]}, {cXY[4], cXY[5]}, {cXY[6], cXY[7]}};
  const Sides sd = SidesOf(c);
  if (std::fabs(sd.q) < 0.0001f) return n;
  const float holeRatio = static_cast<float>(std::llabs(holeArea)) / sd.q;
  const float fill = sd.q / static_cast<float>(dw * dh);
  const bool cls1 = s->cls == 1;
  if (!(sd.ra > 0.8f && sd.rb > 0.8f && sd.ra + sd.rb > 1.82f &&
        ((!cls1 && fill > 0.7f) || (cls1 && holeRatio < 1.5f && fill > 0.5f))))
    return n;
  int score = static_cast<int>(100.0f * (sd.ra + sd.rb));
  if (cls1 && holeRatio > 1.3f && fill < 0.6f) score = 0;
  if (sd.ra + sd.rb > 1.999f && (fill < 0.8f || (cls1 && holeRatio > 1.2f))) score = 0;
  const float dTL = Dist(c[0], {left, top}), dTR = Dist(c[1], {right, top});
  const float dBR = Dist(c[2], {right, bottom}), dBL = Dist(c[3], {left, bottom});
  const bool rounded = dTR + dBR > 2.0f * (dTL + dBL) && dTR > 1.0f && dBR > 1.0f && dTR > dTL &&
                       dTR > dBL && dBR > dTL && dBR > dBL;
  if (rounded) {
    if (cls1) score = 50;
    else if (square == 50) score = 0;
  }
  s->squareScore = score;
  if (!cls1 && score > 150) {
    const float span = static_cast<float>(dw * dh);
    const float holeRatioBox = scoredSize > 0 ? span / static_cast<float>(scoredSize) : INFINITY;
    if (holeRatioBox < 3.0f ||
        (lowResolution == 1 && resolution < 150 && std::max(dw, dh) < 25 && holeRatioBox < 5.0f))
      s->checkBox = 1;
  }
  return n;
}

ComponentRecord* CloseOutline(OutlineNode* s, TraceContext& ctx, ComponentRecord* cursor,
                              OutlineNode* enclosing) {
  TraceStatistics* st = ctx.stats;
  int threshold = 50;
  if (st) threshold = std::max(threshold, std::max(st->pageWidth, st->pageHeight) / 25);
  POINT tl, br;
  const int n = MeasureOutline(&s, &tl, &br, threshold, ctx.holeRecords, ctx.resolution,
                               ctx.lowResolution, ctx.chevron);
  const int dw = br.x - tl.x, dh = br.y - tl.y, span = dw * dh;
  if (st) {
    if (s->checkBox) st->checkBoxes += 1;
    if (span <= 4) {
      if (s->cls == 1) {
        st->tinyHoles += 1;
      } else {
        if (st->cells && st->cellsAcross > 0 && tl.x >= 0 && tl.y >= 0) {
          const int cx = tl.x / 16, cy = tl.y / 16;
          if (cx < st->cellsAcross && cy < st->cellsDown) st->cells[cy * st->cellsAcross + cx] += 1;
        }
        st->tinySpecks += 1;
        if (dw == 1 && dh == 1) st->onePixel += 1;
      }
    } else {
      st->largerOutlines += 1;
    }
  }
  if (s->cls == 1) {
    if (enclosing) {
      OutlineNode* p = enclosing;
      p->area += s->area;
      p->squareScore += s->squareScore;
      p->holeArea += s->holeArea;
      if (s->squareScore != 0) {
        p->scoredHoles += 1;
        p->scoredHoleSize = s->spanProduct;
      }
      if (n < 5) p->smallHoles += 1;
      else p->largeHoles += 1;
      p->largeHoles += s->largeHoles;
      p->smallHoles += s->smallHoles;
      // What parts of the component parked on this ring before they joined
      // it is handed on with the hole's own counts.
      p->holePerimeter += (ctx.holeRecords ? s->classChanges : n) + s->holePerimeter;
    }
    if (!ctx.holeRecords) return cursor;
  }
  if (st) {
    if (s->cls == 0) st->componentsClosed += 1;
    const float fw = static_cast<float>(dw), fh = static_cast<float>(dh);
    const float r1 = fh != 0.0f ? fw / fh : 0.0f, r2 = fw != 0.0f ? fh / fw : 0.0f;
    if ((span > 4 && dw <= 5 && dh <= 5) || (r1 > 2.5f && r1 < 3.5f) || (r2 > 2.5f && r2 < 3.5f))
      st->smallOrElongated += 1;
  }
  ComponentRecord* slot = cursor->next;
  if (slot == nullptr) {
    const int per = ctx.recordBlock;
    slot = static_cast<ComponentRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(per), sizeof(ComponentRecord)));
    if (slot == nullptr) {
      ctx.failed = true;  // lost records must not read as a sparse page
      return cursor;
    }
    slot[0].blockLink = *ctx.recordChain;
    *ctx.recordChain = slot;
    for (int i = 0; i + 1 < per; ++i) slot[i].next = &slot[i + 1];
    slot[per - 1].next = nullptr;
    cursor->next = slot;
  }
  slot->left = tl.x;
  slot->top = tl.y;
  slot->right = br.x;
  slot->bottom = br.y;
  slot->edges = n;
  slot->area = s->area;
  slot->largeHoles = s->largeHoles;
  slot->smallHoles = s->smallHoles;
  slot->classChanges = ctx.holeRecords ? (s->cls == 1 ? 1 : 0) : s->classChanges;
  slot->holePerimeter = s->holePerimeter;
  slot->junctions = s->junctions;
  slot->startX = s->x;
  slot->startY = s->y;
  slot->checkBox = s->checkBox;
  if (!ctx.holeRecords) {
    slot->shape1 = s->shape1;
    slot->shape2 = s->shape2;
  }
  if (st && dw + dh <= 3 && !(st->keepTiny == 1 && st->rejected == 0)) return cursor;
  if (st && !ctx.holeRecords) {
    if (st->innerLeft < br.x && tl.x < st->innerRight && st->innerTop < br.y && tl.y < st->innerBottom &&
        n > 8) {
      if (s->junctions) st->innerWithJunctions += 1;
      else st->innerWithoutJunctions += 1;
    }
    st->sumJunctions += s->junctions;
    st->maxJunctions = std::max(st->maxJunctions, s->junctions);
  }
  if (*ctx.count <= kComponentRecordCap || (dh >= 5 && dw >= 5)) {
    *ctx.count += 1;
    return slot;
  }
  if (st) st->rejected += 1;
  return cursor;
}

// ---------------------------------------------------------------- rows as bits

namespace {

// Bit-reversed bytes: the most significant pixel first becomes bit 0.
struct ReverseTable {
  uint8_t v[256];
  constexpr ReverseTable() : v() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
      v[b] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ReverseTable kReverse;

}  // namespace

namespace {
// Sixteen flags of the SSE mask (first pixel in bit 0) in pixel order.
inline uint64_t Reverse16(uint32_t m) {
  return (static_cast<uint64_t>(kReverse.v[m & 0xFF]) << 8) | kReverse.v[(m >> 8) & 0xFF];
}
}  // namespace

void PackClassBytes(const uint8_t* bytes, int width, uint64_t* out) {
  const int words = RowWords(width);
  for (int k = 0; k < words; ++k) {
    const int n = std::min(64, width - (k << 6));
    const uint8_t* src = bytes + (k << 6);
    uint64_t w = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const uint32_t isZero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
      w |= Reverse16(~isZero & 0xFFFFu) << (48 - i);
    }
#endif
    for (; i < n; ++i) w |= static_cast<uint64_t>(src[i] != 0) << (63 - i);
    out[k] = w;
  }
}

void PackGrayLevels(const uint8_t* grey, int width, bool invert, uint64_t* out) {
  const int words = RowWords(width);
  const uint64_t flip = invert ? ~uint64_t{0} : 0;
  for (int k = 0; k < words; ++k) {
    const int n = std::min(64, width - (k << 6));
    const uint8_t* src = grey + (k << 6);
    uint64_t w = 0;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      w |= Reverse16(static_cast<uint32_t>(_mm_movemask_epi8(v))) << (48 - i);
    }
#endif
    for (; i < n; ++i) w |= static_cast<uint64_t>(src[i] >> 7) << (63 - i);
    out[k] = w ^ flip;
  }
}

void PackPackedBits(const uint8_t* bits, int width, bool invert, uint64_t* out) {
  // A 1-bit row is already in pixel order: eight bytes read big-endian make
  // one word.
  const int bytes = (width + 7) >> 3;
  const uint64_t flip = invert ? ~uint64_t{0} : 0;
  const int whole = bytes >> 3;
  for (int k = 0; k < whole; ++k) {
    uint64_t v;
    std::memcpy(&v, bits + 8 * k, 8);
    out[k] = __builtin_bswap64(v) ^ flip;
  }
  if (whole < RowWords(width)) {
    uint8_t tail[8] = {};
    std::memcpy(tail, bits + 8 * whole, static_cast<size_t>(bytes - 8 * whole));
    uint64_t v;
    std::memcpy(&v, tail, 8);
    out[whole] = __builtin_bswap64(v) ^ flip;
  }
}

// ---------------------------------------------------------------- page walk

namespace {

// The row walk of a page, multi-versioned: on x86-64-v3 the column loop's
// variable shifts and bit counts take the forms that leave the count
// register free.
__attribute__((target_clones("arch=x86-64-v3", "default"))) ComponentRecord* WalkPageRow(
    const uint64_t* cur, const uint64_t* below, const uint64_t* work, int y, int width, OutlineNode** ends,
    TraceContext& ctx, ComponentRecord* cursor) {
  OutlineNode* fl = *ctx.freeList;
  ComponentRecord* r = WalkRowWith<true>(cur, below, work, y, width, ends, fl, ctx, cursor);
  *ctx.freeList = fl;
  return r;
}

// The classes of stored row y. false when the row cannot be read.
bool ReadClassBits(const RowSource& src, int y, uint8_t* buf, uint64_t* out) {
  BitmapRecord* bm = src.bitmap;
  const int w = bm->pixelWidth;
  if (src.kind == RowSource::kConstant) {
    FillClassBits(out, w, src.constantClass);
    return true;
  }
  const uint8_t* row = buf;
  if (VkbIsAddressable(bm) && bm->pixelData) {
    row = bm->pixelData + static_cast<ptrdiff_t>(y) * bm->rowStride;
  } else if (ReadImageRow(bm, buf, y, bm->rowStride) != 1) {
    return false;
  }
  if (src.kind == RowSource::kGray8) PackGrayLevels(row, w, src.invert, out);
  else PackPackedBits(row, w, src.invert, out);
  return true;
}

}  // namespace

int TracePage(const RowSource& src, int* count, ComponentRecord** cursor, ComponentRecord** blockChain,
              TraceStatistics* stats, int earlyStop, int holeRecords, int32_t* columnProfile,
              int32_t* rowProfile, int lowResolution, int chevron, int recordBlock) {
  BitmapRecord* bm = src.bitmap;
  const int w = bm->pixelWidth, hgt = bm->pixelHeight;
  if (w < 1 || hgt < 1) return 0;
  const size_t wz = static_cast<size_t>(w);
  const size_t words = static_cast<size_t>(RowWords(w));
  uint64_t* bits = static_cast<uint64_t*>(VK_ALLOC(3 * words, sizeof(uint64_t)));
  OutlineNode** ends = static_cast<OutlineNode**>(VK_ALLOC_ZEROED(wz + 1, sizeof(OutlineNode*)));
  uint8_t* buf = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(bm->rowStride) + 16, 1));
  OutlineNode* freeList = nullptr;
  OutlineNode* nodeChain = nullptr;
  auto release = [&]() {
    if (bits) VK_FREE(bits);
    if (ends) VK_FREE(ends);
    if (buf) VK_FREE(buf);
    FreeComponentNodeBlocks(nodeChain);
  };
  // Node blocks sized to the page: one pixel's worth of nodes in 128 (a
  // block then holds no more bytes than the 8-bit page), from 64 nodes up to
  // the full 2000, which pages of 256000 pixels or more take. A full block
  // is several times the bytes of a small page (a field, one character
  // group), whose open outlines need far fewer nodes. Further blocks, when
  // the free list runs out, have the same size.
  const int nodeBlock = static_cast<int>(
      std::min<size_t>(std::max<size_t>(wz * static_cast<size_t>(hgt) / 128, 64), kComponentNodeBlock));
  if (!bits || !ends || !buf || !AllocComponentNodeBlock(&nodeChain, &freeList, nodeBlock)) {
    release();
    return 0;
  }
  uint64_t* cur = bits;
  uint64_t* below = bits + words;
  uint64_t* work = bits + 2 * words;
  BeginImageAccess(bm, 0);
  auto fail = [&]() {
    EndImageAccess(bm, 0, 1);
    release();
    *cursor = nullptr;
    return 0;
  };
  if (columnProfile && rowProfile) {
    for (int y = 0; y < hgt; ++y) {
      if (!ReadClassBits(src, y, buf, cur)) return fail();
      int32_t n = 0;
      for (size_t k = 0; k < words; ++k) {
        uint64_t ink = ~cur[k];
        if (k + 1 == words && (w & 63)) ink &= LeadingPixels(w & 63);
        while (ink) {
          const int i = FirstPixel(ink);
          ink ^= PixelMask(i);
          columnProfile[(k << 6) + static_cast<size_t>(i)] += 1;
          ++n;
        }
      }
      rowProfile[y] = n;
    }
    for (int i = 1; i < hgt; ++i) rowProfile[i] += rowProfile[i - 1];
    for (int i = 1; i < w; ++i) columnProfile[i] += columnProfile[i - 1];
  }
  TraceContext ctx{&freeList, &nodeChain, count, blockChain, stats, holeRecords,
                   std::min(bm->dpiX, bm->dpiY), lowResolution, chevron, false, nullptr, recordBlock, nodeBlock};
  ComponentRecord* rec = *cursor;
  FillClassBits(below, w, 1);
  const int last2 = std::max(hgt - 2, 0);
  // The rows are read from the bottom up, a few hundred bytes each: the
  // page's memory is asked for some rows ahead of the walk.
  const uint8_t* const pixels =
      src.kind != RowSource::kConstant && VkbIsAddressable(bm) ? bm->pixelData : nullptr;
  const ptrdiff_t stride = bm->rowStride;
  const ptrdiff_t rowBytes = src.kind == RowSource::kGray8 ? w : (w + 7) / 8;
  enum { kRowsAhead = 6 };
  for (int y = hgt - 1; y >= 0;) {
    if (pixels && y >= kRowsAhead) {
      const uint8_t* ahead = pixels + (y - kRowsAhead) * stride;
      for (ptrdiff_t i = 0; i < rowBytes; i += 64) __builtin_prefetch(ahead + i);
      __builtin_prefetch(ahead + rowBytes - 1);
    }
    if (y == 0 || y == 1 || y == hgt - 1 || y == last2) {
      FillClassBits(cur, w, 1);
    } else {
      if (!ReadClassBits(src, y, buf, cur)) return fail();
      SetClassBit(cur, w - 1, 1);
    }
    // A row with no column to visit and no open end right of the last
    // pixel leaves the walk as it is.
    if (WorkMask(cur, below, w, work) != 0 || ends[w] != nullptr) {
      rec = WalkPageRow(cur, below, work, y, w, ends, ctx, rec);
      if (rec == nullptr || ctx.failed) return fail();
    }
    std::swap(cur, below);
    if (earlyStop && stats && stats->rejected > 0 && y > 2) {
      y = 0;
    } else {
      --y;
    }
  }
  EndImageAccess(bm, 0, 1);
  release();
  rec->next = nullptr;
  *cursor = rec;
  return 1;
}

}  // namespace vkip_trace

using namespace vkip_trace;

namespace {

// In front of every node block, inside its allocation: the allocation itself
// (the block starts on the next 64-byte boundary) and the previous block.
struct NodeBlockHeader {
  void* allocation;
  OutlineNode* older;
};
constexpr size_t kNodeAlign = alignof(OutlineNode);
static_assert(kNodeAlign >= alignof(NodeBlockHeader), "node alignment");

NodeBlockHeader* HeaderOf(OutlineNode* block) {
  return reinterpret_cast<NodeBlockHeader*>(reinterpret_cast<unsigned char*>(block) - sizeof(NodeBlockHeader));
}

}  // namespace

OutlineNode* AllocComponentNodeBlock(OutlineNode** nodeChain, OutlineNode** freeList, int count) {
  if (count < 1) count = 1;
  const size_t bytes = sizeof(OutlineNode) * static_cast<size_t>(count) + sizeof(NodeBlockHeader) + kNodeAlign - 1;
  void* raw = VK_ALLOC(1, bytes);
  if (raw == nullptr) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(NodeBlockHeader);
  const uintptr_t aligned = (first + kNodeAlign - 1) & ~static_cast<uintptr_t>(kNodeAlign - 1);
  OutlineNode* block = reinterpret_cast<OutlineNode*>(aligned);
  NodeBlockHeader* header = HeaderOf(block);
  header->allocation = raw;
  header->older = *nodeChain;
  for (int i = 0; i < count; ++i) {
    block[i].next = i + 1 < count ? &block[i + 1] : *freeList;
    block[i].prev = i > 0 ? &block[i - 1] : nullptr;
  }
  *nodeChain = block;
  *freeList = block;
  return block;
}

void FreeComponentNodeBlocks(OutlineNode* newest) {
  while (newest != nullptr) {
    NodeBlockHeader* header = HeaderOf(newest);
    OutlineNode* older = header->older;
    VK_FREE(header->allocation);
    if (older == newest) break;
    newest = older;
  }
}

void FreeComponentRecordBlocks(ComponentRecord* newest) { vkip_trace::FreeBlocks(newest); }

void ExpandBitsToBytes(const uint8_t* source, uint8_t* target, int count, const uint8_t (*table)[8]) {
  if (count <= 0) return;
  const int bytes = (count + 7) / 8;
  for (int i = 0; i < bytes; ++i) std::memcpy(target + 8 * i, table[source[i]], 8);
}

ComponentRecord* LinkRowRuns(const uint8_t* row, int y, int width, OutlineNode** ends,
                             OutlineNode** freeList, int* count, ComponentRecord* cursor,
                             OutlineNode** nodeChain, ComponentRecord** recordChain, int /*sequence*/,
                             int /*reserved*/, TraceStatistics* stats, int holeRecords, int resolution,
                             int lowResolution, int chevron) {
  if (row == nullptr || width < 1 || ends == nullptr || cursor == nullptr) return nullptr;
  const size_t words = static_cast<size_t>(RowWords(width));
  uint64_t* bits = static_cast<uint64_t*>(VK_ALLOC(3 * words, sizeof(uint64_t)));
  if (bits == nullptr) return nullptr;
  uint64_t* cur = bits;
  uint64_t* below = bits + words;
  uint64_t* work = bits + 2 * words;
  PackClassBytes(row, width, cur);
  // The row below changes class exactly where an open end waits: its
  // classes are the running parity of the ends, from class 1 on the left.
  uint64_t carry = 0;
  for (size_t k = 0; k < words; ++k) {
    uint64_t o = 0;
    const int n = std::min<int>(64, width - static_cast<int>(k << 6));
    for (int i = 0; i < n; ++i) o |= static_cast<uint64_t>(ends[(k << 6) + i] != nullptr) << (63 - i);
    for (int sh = 1; sh < 64; sh <<= 1) o ^= o >> sh;
    o ^= carry;
    carry = (o & 1) ? ~uint64_t{0} : 0;
    below[k] = ~o;
  }
  WorkMask(cur, below, width, work);
  TraceContext ctx{freeList, nodeChain, count, recordChain, stats, holeRecords, resolution,
                   lowResolution, chevron, false, nullptr};
  ComponentRecord* r = WalkRow<true>(cur, below, work, y, width, ends, ctx, cursor);
  VK_FREE(bits);
  return ctx.failed ? nullptr : r;
}

// ---------------------------------------------------------------- the finder

int vkip_trace::TraceBitmap(BitmapRecord* bitmap, int* count, ComponentRecord** cursor,
                            ComponentRecord** blockChain, TraceStatistics* stats, int earlyStop, int holeRecords,
                            int32_t* columnProfile, int32_t* rowProfile, int lowResolution, int chevron,
                            int recordBlock) {
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return 0;
  if (count == nullptr || cursor == nullptr || *cursor == nullptr || blockChain == nullptr) return 0;
  // The record's own size: an older, shorter record is never written past.
  const uint32_t size =
      VkbValidRecordSize(bitmap->recordSize) ? bitmap->recordSize : VKB_BITMAP_RECORD_SIZE;
  if (bitmap->viewCode != 1 && ChangeBitmapOrientation(bitmap, bitmap, size, 1) != 1) return 0;
  if (!(bitmap->bitDepth == 8 && bitmap->channelOrder == 2) && ConvertToGray(bitmap, 8) != 1) return 0;
  if (bitmap->bitDepth != 8) return 0;
  // Palette kind 1 (black then white) takes the dark half as background.
  const RowSource src{bitmap, RowSource::kGray8, GetBitonalPaletteKind(bitmap) == 1, 0};
  return TracePage(src, count, cursor, blockChain, stats, earlyStop, holeRecords, columnProfile,
                   rowProfile, lowResolution, chevron, recordBlock);
}

int FindComponentRects(BitmapRecord* bitmap, int* count, ComponentRecord** cursor,
                       ComponentRecord** blockChain, int /*reserved*/, TraceStatistics* stats,
                       int earlyStop, int holeRecords, int32_t* columnProfile, int32_t* rowProfile,
                       int lowResolution, int chevron) {
  return TraceBitmap(bitmap, count, cursor, blockChain, stats, earlyStop, holeRecords, columnProfile, rowProfile,
                     lowResolution, chevron, 4);
}
