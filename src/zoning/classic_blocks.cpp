// The classic engine's line and block stages: text blobs joined side by side
// into lines, lines stacked into blocks, blocks merged, and text blocks,
// graphics and tables made disjoint by merging, trimming and cutting.
//
// Every pairwise stage that reads one list and writes another clears the used
// marks, lets each candidate that is still unused at its turn absorb the
// unused candidates that qualify (in list order), and writes it out; the
// absorbed ones are not written again.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {
namespace classic {

namespace {

int W_(const ZoneCandidate& c) { return c.right - c.left; }
int H_(const ZoneCandidate& c) { return c.bottom - c.top; }
RECT R(const ZoneCandidate& c) { return RECT{c.left, c.top, c.right, c.bottom}; }
void SetRect(ZoneCandidate* c, const RECT& r) {
  c->left = r.left;
  c->top = r.top;
  c->right = r.right;
  c->bottom = r.bottom;
}
// An emptied candidate keeps its place, so indices stay valid during a scan, and its zero
// rectangle intersects nothing.
void Clear(ZoneCandidate* c) { c->left = c->top = c->right = c->bottom = 0; }
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Window-style intersection: empty when it has no width or no height.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
  // Rectangles that only share an edge do not intersect: columns 0 to 10 and 10 to 20 give an
  // empty result. SharesRows and SharesColumns below do count a shared edge.
  RECT i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (i.left >= i.right || i.top >= i.bottom) {
    if (out) *out = RECT{0, 0, 0, 0};
    return false;
  }
  if (out) *out = i;
  return true;
}
bool Intersect(const ZoneCandidate& a, const ZoneCandidate& b, RECT* out = nullptr) { return Intersect(R(a), R(b), out); }
// An emptied rectangle would stretch the span to the page origin, so callers must keep such
// candidates out.
RECT Span(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
uint32_t Area(const RECT& r) {
  // Unsigned 32-bit product: it is right only for rectangles that are not inverted and whose area
  // stays below 2^32.
  return static_cast<uint32_t>(r.right - r.left) * static_cast<uint32_t>(r.bottom - r.top);
}
uint32_t Area(const ZoneCandidate& c) { return Area(R(c)); }

bool SharesRows(const ZoneCandidate& a, const ZoneCandidate& b) { return b.top <= a.bottom && a.top <= b.bottom; }
bool SharesColumns(const ZoneCandidate& a, const ZoneCandidate& b) { return b.left <= a.right && a.left <= b.right; }
bool Between(int v, int lo, int hi) { return lo <= v && v <= hi; }

// Line-height ratio in single precision; a zero height fails every range.
bool RatioWithin(int a, int b, float lo, float hi) {
  if (b == 0) return false;
  const float r = static_cast<float>(a) / static_cast<float>(b);
  return r >= lo && r <= hi;
}
// Like RatioWithin, but a ratio equal to either limit fails.
bool RatioStrictly(int a, int b, float lo, float hi) {
  if (b == 0) return false;
  const float r = static_cast<float>(a) / static_cast<float>(b);
  return r > lo && r < hi;
}

// A pair is crossing when the rectangle spanning both meets a graphic or a
// table of the classified blob list.
bool Crossing(const ZoneCandidate& a, const ZoneCandidate& b, const ZoneCandidate* blobs, int32_t blobCount) {
  // The span covers both candidates and the space between them, so an obstacle lying in the gap
  // keeps the pair apart.
  const RECT s = Span(R(a), R(b));
  for (int32_t i = 0; i < blobCount; ++i)
    if ((blobs[i].kind == kKindGraphic || blobs[i].kind == kKindTable) && Intersect(s, R(blobs[i]), nullptr))
      return true;
  return false;
}

// The graphics and tables of a blob list, gathered once per stage so that
// the crossing test of every pair looks at them alone; a list with more of
// them than fit here is scanned whole.
class Obstacles {
 public:
  Obstacles(const ZoneCandidate* blobs, int32_t count) : blobs_(blobs), count_(count) {
    for (int32_t i = 0; i < count && n_ >= 0; ++i) {
      if (blobs[i].kind != kKindGraphic && blobs[i].kind != kKindTable) continue;
      // The 513th obstacle sets -1, which also ends the loop; from then on Crossing goes through
      // the whole list.
      if (n_ == kCapacity) n_ = -1;
      else rects_[n_++] = R(blobs[i]);
    }
  }
  bool Crossing(const ZoneCandidate& a, const ZoneCandidate& b) const {
    // Qualified because the member of the same name hides the free function.
    if (n_ < 0) return vkip_zoning::classic::Crossing(a, b, blobs_, count_);
    const RECT s = Span(R(a), R(b));
    for (int32_t i = 0; i < n_; ++i)
      if (Intersect(s, rects_[i], nullptr)) return true;
    return false;
  }

 private:
  static constexpr int32_t kCapacity = 512;
  const ZoneCandidate* blobs_;
  int32_t count_;
  int32_t n_ = 0;
  RECT rects_[kCapacity];
};

// Changes only the rectangle of a. Line height, marks and the fate of b are left to the caller.
void Absorb(ZoneCandidate* a, const ZoneCandidate& b) { SetRect(a, Span(R(*a), R(b))); }

void WriteOut(const ZoneCandidate& a, ZoneCandidate* out, int32_t* n, bool withHeight) {
  ZoneCandidate& o = out[(*n)++];
  // Only the rectangle, the kind and, if asked for, the line height survive a stage; every other
  // field starts again at 0.
  std::memset(&o, 0, sizeof o);
  SetRect(&o, R(a));
  o.kind = a.kind;
  if (withHeight) o.lineHeight = a.lineHeight;
}

// The common pairwise pattern. test(a, b) answers whether b merges into a;
// merge(a, b) does the merge and the marks.
template <class Test, class Merge>
void Pairwise(ZoneCandidate* in, int32_t count, ZoneCandidate* out, int32_t* outCount, bool withHeight, Test test,
              Merge merge) {
  for (int32_t i = 0; i < count; ++i) in[i].used = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& a = in[i];
    if (a.used) continue;
    // One pass per candidate. a grows while the pass runs, so later entries are tested against the
    // grown rectangle, but an entry refused earlier in the pass is not tried again.
    for (int32_t j = 0; j < count; ++j) {
      if (j == i || in[j].used) continue;
      if (test(a, in[j])) merge(a, in[j]);
    }
    WriteOut(a, out, &n, withHeight);
  }
  *outCount = n;
}

// Pieces are added only while the list holds fewer than capacity - 1.
void Append(ZoneCandidate* list, int32_t* count, int32_t capacity, const ZoneCandidate& from, const RECT& r) {
  // When the list is full the piece is dropped without a signal, so that area is lost. The piece
  // inherits all other fields of the candidate it was cut from.
  if (*count >= capacity - 1) return;
  ZoneCandidate& p = list[(*count)++];
  p = from;
  SetRect(&p, r);
}

// Band cut of s around i: above, left, right, below; then s is removed.
void BandCut(ZoneCandidate* list, int32_t* count, int32_t capacity, int32_t s, const RECT& i) {
  // A copy, because the appends write to the same list. Cutting 0,0,100,100 around 20,30,60,50
  // gives 0,0,100,30 above, 0,30,20,50 left, 60,30,100,50 right and 0,50,100,100 below: the upper
  // and lower pieces keep the full width.
  const ZoneCandidate S = list[s];
  if (S.left < S.right && S.top < i.top) Append(list, count, capacity, S, RECT{S.left, S.top, S.right, i.top});
  if (S.left < i.left && i.top < i.bottom) Append(list, count, capacity, S, RECT{S.left, i.top, i.left, i.bottom});
  if (i.right < S.right && i.top < i.bottom) Append(list, count, capacity, S, RECT{i.right, i.top, S.right, i.bottom});
  if (S.left < S.right && i.bottom < S.bottom) Append(list, count, capacity, S, RECT{S.left, i.bottom, S.right, S.bottom});
  // Removed last: the pieces go to the end of the list, so index s still names the original up to
  // here.
  RemoveCandidate(list, count, s);
}

// Column cut of s around r: left strip, above, below, right strip; then s
// is removed.
void ColumnCut(ZoneCandidate* list, int32_t* count, int32_t capacity, int32_t s, const RECT& r) {
  // The side strips keep the full height here. The rectangle cut in BandCut's example gives
  // 0,0,20,100 left, 20,0,60,30 above, 20,50,60,100 below and 60,0,100,100 right. If r covers S
  // completely no piece is made, and the call simply removes S.
  const ZoneCandidate S = list[s];
  if (S.left < r.left && S.top < S.bottom) Append(list, count, capacity, S, RECT{S.left, S.top, r.left, S.bottom});
  if (r.left < r.right && S.top < r.top) Append(list, count, capacity, S, RECT{r.left, S.top, r.right, r.top});
  if (r.left < r.right && r.bottom < S.bottom) Append(list, count, capacity, S, RECT{r.left, r.bottom, r.right, S.bottom});
  if (r.right < S.right && S.top < S.bottom) Append(list, count, capacity, S, RECT{r.right, S.top, S.right, S.bottom});
  RemoveCandidate(list, count, s);
}

void DropRegion(BitmapRecord* page) {
  if (ImageHasRegion(page)) ClearImageRegion(page);
}

// The scans restart after every change; this bound keeps a pathological
// list from looping for ever (far above what any page needs).
constexpr int64_t kMaxSteps = 200000000;

// Answers with the first cell, in grid order, that overlaps the block; first receives the overlap,
// not the cell. A table without a grid meets nothing.
bool CellMeets(const ZoneCandidate& table, const ZoneCandidate& block, RECT* first) {
  const TableGrid* g = table.grid;
  if (!g) return false;
  for (int32_t k = 0; k < g->cellCount && k < g->capacity; ++k) {
    const RECT& c = g->cells[k];
    if (!c.left && !c.top && !c.right && !c.bottom) continue;
    RECT i;
    if (Intersect(c, R(block), &i)) {
      if (first) *first = i;
      return true;
    }
  }
  return false;
}

bool HasCells(const ZoneCandidate& t) { return t.grid && t.grid->cellCount > 0; }

// Whether c lies inside g once g is widened by margin on every side. Blob
// rectangles are scaled up from the reduced page and padded, so a narrow
// block made of a picture's light specks can stick out of the picture's own
// graphic by a few pixels.
bool InsideWithin(const ZoneCandidate& c, const ZoneCandidate& g, int margin) {
  return c.left >= g.left - margin && c.top >= g.top - margin && c.right <= g.right + margin &&
         c.bottom <= g.bottom + margin;
}

// Graphics against text blocks (blocks true) or against tables.
void GraphicsAgainst(ZoneCandidate* graphics, int32_t* gCount, ZoneCandidate* other, int32_t* oCount,
                     int32_t capacity, bool blocks, int D) {
  // The graphics always give way: text blocks and tables keep their shape, except for the narrow
  // blocks that are taken for part of a picture. Both lists can change length, so the counts are
  // read again at each step.
  int32_t i = 0, j = 0;
  int64_t steps = 0;
  while (i < *gCount && ++steps < kMaxSteps) {
    if (j >= *oCount) {
      ++i;
      j = 0;
      continue;
    }
    RECT I;
    if (!Intersect(graphics[i], other[j], &I)) {
      ++j;
      continue;
    }
    // The graphic lies completely inside the other candidate, so nothing of it would remain after
    // a cut.
    if (SameRect(I, R(graphics[i]))) {
      RemoveCandidate(graphics, gCount, i);
    } else if (blocks && W_(other[j]) < 9 * D && InsideWithin(other[j], graphics[i], D / 4)) {
      // Only blocks narrower than 9 hundredths of the page width can go this way. On a page 2500
      // wide, D is 25, so the block must be under 225 wide and may stick out by up to 6.
      RemoveCandidate(other, oCount, j);
      j = 1;
      continue;
    } else {
      // Cut around the overlap alone, so the parts of the graphic beside the other candidate live
      // on as separate graphics.
      BandCut(graphics, gCount, capacity, i, I);
    }
    i = 0;
    ++j;
  }
}

bool Touching(const ZoneCandidate& a, const ZoneCandidate& b) {
  // Compares edges only. For a pair already known to intersect, the equal cases cannot hold, so a
  // true answer there means an overlap exactly one pixel deep in some direction.
  return a.bottom == b.top || a.bottom == b.top + 1 || a.right == b.left || a.right == b.left + 1 ||
         b.bottom == a.top || b.bottom == a.top + 1 || b.right == a.left || b.right == a.left + 1;
}

// Text blocks against text blocks: merge, trim or cut each overlapping pair.
void BlocksAgainstBlocks(const BitmapRecord* page, ZoneCandidate* t, int32_t* n, int32_t capacity) {
  // On larger pages hairline overlaps are left alone: one pixel deep above 100 dpi, under two
  // pixels in either direction otherwise. On smaller pages every overlap is resolved.
  const bool large = std::min(page->pixelWidth, page->pixelHeight) >= 1000;
  const bool fine = page->dpiX > 100;
  int64_t steps = 0;
  for (int32_t i = 0; i < *n && steps < kMaxSteps; ++i) {
    for (int32_t j = 0; j < *n && ++steps < kMaxSteps; ++j) {
      if (i == j) continue;
      ZoneCandidate& a = t[i];
      ZoneCandidate& b = t[j];
      RECT I;
      if (!Intersect(a, b, &I)) continue;
      if (large) {
        if (fine && Touching(a, b)) continue;
        if (!fine && (I.bottom - I.top < 2 || I.right - I.left < 2)) continue;
      }
      // m is the smaller of the two uncovered areas. The overlap is never larger than either
      // block, so the unsigned differences cannot wrap.
      const uint32_t A = Area(a), B = Area(b), O = Area(I), m = std::min(A - O, B - O);
      const float fA = static_cast<float>(A), fB = static_cast<float>(B), fO = static_cast<float>(O),
                  fm = static_cast<float>(m);
      bool merge = false, cut = false;
      // One block is almost covered by the other, and the pair is either small or made of two wide
      // lines. With A 4000, B 20000 and O 3700, m is 300, below 0.09 * 4000 = 360; O exceeds 1600
      // and A is under 5000, so they merge.
      if ((0.09f * fA > fm || 0.09f * fB > fm) && (fO > 0.4f * fA || fO > 0.4f * fB) &&
          (A < 5000 || B < 5000 || (W_(a) > 2 * H_(a) && W_(b) > 2 * H_(b)))) {
        merge = true;
      } else if (fO >= 0.05f * fA || fO >= 0.05f * fB) {
        // An overlap of at least 5 percent of a block is too much to trim away. Above 80 percent
        // of either block they merge; at 3000 of two areas of 10000 the smaller is cut.
        if (fO > 0.8f * fA || fO > 0.8f * fB) merge = true;
        else cut = true;
      } else if (a.left >= b.left && a.right <= b.right) {
        // Here a lies within the columns of b, so only a is shortened. With b ending at row 100
        // and a running from 95 to 200, a then starts at 100.
        if (a.top > b.top) a.top = b.bottom;
        else a.bottom = b.top;
      } else if (a.right >= b.right && (a.left < b.left || (a.left <= b.left && a.right > b.right))) {
        // The mirrored case: b lies within the columns of a, so b is the one shortened.
        if (a.top < b.top) b.top = a.bottom;
        else b.bottom = a.top;
      } else if (b.top <= a.top && a.bottom <= b.bottom) {
        // a lies within the rows of b and loses the overlapping columns.
        if (a.left < b.left) a.right = b.left;
        else a.left = b.right;
      } else if (b.top < a.top && a.bottom > b.bottom) {
        // The two overlap at a corner, where moving a single edge would give up more than the
        // overlap, so one of them is cut.
        cut = true;
      } else if (b.bottom > a.bottom) {
        if (SameRect(I, R(a))) {
          RemoveCandidate(t, n, i);
          i = 0;  // the outer scan starts again at the second entry
          break;
        }
        cut = true;
      } else {
        // What is left is b lying within the rows of a, so b gives up the overlapping columns.
        if (b.left < a.left) b.right = a.left;
        else b.left = a.right;
      }
      if (merge) {
        // b is emptied rather than removed, so the indices stay valid and the scan can go on
        // without a restart.
        Absorb(&a, b);
        Clear(&b);
      } else if (cut) {
        // The smaller block is cut; with equal areas it is the one at i. The references a and b
        // must not be used after the cut, since the list has changed.
        const int32_t s = Area(b) < Area(a) ? j : i;
        ColumnCut(t, n, capacity, s, I);
        i = 0;
        break;
      }
    }
  }
}

// Graphics against graphics, or tables against tables: the inner one goes,
// the smaller of two overlapping ones is cut around the other.
void SameKindOverlaps(ZoneCandidate* list, int32_t* n, int32_t capacity) {
  int64_t steps = 0;
  for (int32_t i = 0; i < *n && steps < kMaxSteps; ++i) {
    for (int32_t j = 0; j < *n && ++steps < kMaxSteps; ++j) {
      if (i == j) continue;
      RECT I;
      if (!Intersect(list[i], list[j], &I)) continue;
      // Catches list[i] inside list[j]. The opposite nesting falls to the cut below, which makes
      // no pieces when the other rectangle covers the smaller one and so just removes it.
      if (SameRect(I, R(list[i]))) {
        RemoveCandidate(list, n, i);
      } else {
        const bool jSmaller = Area(list[j]) < Area(list[i]);
        const int32_t s = jSmaller ? j : i;
        // A copy, since the cut rewrites the list that holds this rectangle.
        const RECT around = R(list[jSmaller ? i : j]);
        ColumnCut(list, n, capacity, s, around);
      }
      i = 0;
      break;
    }
  }
}

// Text blocks against the tables whose cells they meet.
void BlocksAgainstTables(ZoneCandidate* blocks, int32_t* bn, int32_t capacity, ZoneCandidate* tables, int32_t* tn) {
  int64_t steps = 0;
  for (int32_t i = 0; i < *bn && steps < kMaxSteps; ++i) {
    bool changed = false;
    for (int32_t k = 0; k < *tn && ++steps < kMaxSteps; ++k) {
      RECT I;
      // The cells decide whether the two meet, so a block over a part of the table without cells
      // is left alone. Once they meet, the overlap with the whole table rectangle is what counts.
      if (!CellMeets(tables[k], blocks[i], nullptr) || !Intersect(tables[k], blocks[i], &I)) continue;
      // A table completely inside a text block gives way to it; a block completely inside the
      // table goes instead, and a partial overlap cuts the block.
      if (SameRect(I, R(tables[k]))) {
        RemoveCandidate(tables, tn, k);
      } else if (SameRect(I, R(blocks[i]))) {
        RemoveCandidate(blocks, bn, i);
      } else {
        ColumnCut(blocks, bn, capacity, i, I);
      }
      changed = true;
      break;
    }
    if (changed) i = 0;
  }
}

// Continuations of b's row for JoinFullWidthLines and ExtendJoinedLines:
// every unused block touching R must continue b's row and is absorbed;
// false at the first that does not.
bool AbsorbRow(ZoneCandidate* list, int32_t count, int32_t a, int32_t b, RECT* r) {
  // a is the block being extended, b the first piece of the new row and r the rectangle spanning
  // them, which grows with each piece taken. On false nothing is undone: b keeps the pieces it has
  // already absorbed, and those stay marked as used.
  int64_t steps = 0;
  for (int32_t k = 0; k < count && ++steps < kMaxSteps; ++k) {
    if (k == a || k == b) continue;
    ZoneCandidate& c = list[k];
    // A reference, so that after each absorbed piece the gap is measured from the new right edge
    // of the row.
    const ZoneCandidate& B = list[b];
    if (c.used) continue;
    if (!(c.bottom >= r->top && c.top <= r->bottom && c.left <= r->right && c.right >= r->left)) continue;
    const int gap = c.left - B.right;
    // A continuation has the same line height, top and bottom to within one pixel, and follows at
    // a word-like distance: for a line height of 20 the gap must be 11 to 79.
    if (!(std::abs(c.lineHeight - B.lineHeight) < 2 && std::abs(c.top - B.top) < 2 &&
          std::abs(c.bottom - B.bottom) < 2 && B.lineHeight / 2 < gap && gap < 4 * B.lineHeight))
      return false;
    Absorb(&list[b], c);
    *r = Span(*r, R(c));
    c.used = 1;
    k = 0;  // starts again at the second block
  }
  return true;
}

// Whole records are copied in their old order, so joined, width and lineGeometry are still there
// for ExtendJoinedLines.
int32_t CompactUnused(ZoneCandidate* list, int32_t count, ZoneCandidate* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (!list[i].used) {
      out[n] = list[i];
      out[n].used = 0;
      ++n;
    }
  return n;
}

}  // namespace

int JoinPicturePieces(const BitmapRecord* page, ZoneCandidate* blobs, int32_t count) {
  // The limits scale with the page width: at 2400, D is 24, edges may differ by 6 and the pieces
  // may lie up to 96 apart. Below a width of 400 the edges must match exactly.
  const int D = page->pixelWidth / 100, tol = D / 4, reach = 4 * D;
  auto clear = [&](const RECT& gap) {
    for (int32_t k = 0; k < count; ++k)
      if ((blobs[k].kind == kKindText || blobs[k].kind == kKindTable) && Intersect(gap, R(blobs[k]), nullptr))
        return false;
    return true;
  };
  int64_t steps = 0;
  // Repeated until a full round changes nothing, since a grown graphic can line up with a piece
  // that did not fit before.
  for (bool changed = true; changed && steps < kMaxSteps;) {
    changed = false;
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t j = 0; j < count && blobs[i].kind == kKindGraphic; ++j) {
        ++steps;
        ZoneCandidate& a = blobs[i];
        const ZoneCandidate& b = blobs[j];
        if (j == i || b.kind != kKindGraphic) continue;
        // Only a piece to the right of a is taken here, or below it in the stacked test. The
        // opposite order is met when the two swap roles in the loops.
        const bool side = std::abs(a.top - b.top) <= tol && std::abs(a.bottom - b.bottom) <= tol &&
                          b.left > a.right && b.left - a.right <= reach;
        const bool stacked = std::abs(a.left - b.left) <= tol && std::abs(a.right - b.right) <= tol &&
                             b.top > a.bottom && b.top - a.bottom <= reach;
        if (!side && !stacked) continue;
        // The gap is the strip between the facing edges, limited to the rows or columns both
        // pieces share. Text or a table in it means that the pieces are separate pictures.
        const RECT gap = side ? RECT{a.right, std::max(a.top, b.top), b.left, std::min(a.bottom, b.bottom)}
                              : RECT{std::max(a.left, b.left), a.bottom, std::min(a.right, b.right), b.top};
        if (!clear(gap)) continue;
        Absorb(&a, b);
        // Kind 0 takes the absorbed piece out of the list's graphics without moving any entry.
        blobs[j].kind = 0;
        changed = true;
      }
    }
  }
  return VKIP_OK;
}

int JoinLinePieces(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* text, ZoneCandidate* out,
                   int32_t blobCount, int32_t textCount, int32_t* outCount, uint32_t /*options*/, int pass) {
  const bool coarse = page->dpiX <= 100;
  const Obstacles obstacles(blobs, blobCount);
  Pairwise(text, textCount, out, outCount, true,
           [&](const ZoneCandidate& a, const ZoneCandidate& b) {
             int g;
             // The largest gap allowed between two pieces. Above 100 dpi it is 0.7 of the smaller
             // line height in the first pass and of the larger one in the second: heights 25 and
             // 35 allow 17, then 24. On coarse pages the first pass uses a fixed 35.
             if (coarse) g = pass == 0 ? 35 : std::min(a.lineHeight, b.lineHeight);
             else
               g = static_cast<int>(0.7f * static_cast<float>(pass == 0 ? std::min(a.lineHeight, b.lineHeight)
                                                                         : std::max(a.lineHeight, b.lineHeight)));
             // Pieces that overlap in their columns make both distances negative and are not
             // joined here; MergeOverlappingLines handles those that truly overlap.
             const int d1 = b.left - a.right, d2 = a.left - b.right;
             if (!(Between(d1, 0, g) || Between(d2, 0, g)) || !SharesRows(a, b)) return false;
             // Two tall pieces (blocks of several lines) join in the second
             // pass only when they touch and their lines are alike.
             if (pass == 1 && 2 * a.lineHeight < H_(a) && 2 * b.lineHeight < H_(b)) {
               if (!Between(d1, 0, 2) && !Between(d2, 0, 2)) return false;
               if (!RatioWithin(a.lineHeight, b.lineHeight, 0.6f, 1.6f)) return false;
             }
             return !obstacles.Crossing(a, b);
           },
           [](ZoneCandidate& a, ZoneCandidate& b) {
             Absorb(&a, b);
             // If the joined piece is less than about one and a half lines high, it is taken for a
             // single line and its height becomes the line height. With line height 20, a height
             // of 28 gives 28, while a height of 35 leaves 20.
             if (static_cast<int>(std::floor(1.5f * static_cast<float>(a.lineHeight))) > H_(a)) a.lineHeight = H_(a);
             a.used = 1;
           });
  return VKIP_OK;
}

int JoinLinePiecesSmall(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* text, ZoneCandidate* out,
                        int32_t blobCount, int32_t textCount, int32_t* outCount, uint32_t options) {
  // The reach depends on the page width alone: at 1000 it is 100, or 300 with wide joins. Line
  // heights play no part, and they are written out as 0.
  const int g = (page->pixelWidth / 10) * ((options & kZoneWideJoins) ? 3 : 1);
  const Obstacles obstacles(blobs, blobCount);
  Pairwise(text, textCount, out, outCount, false,
           [&](const ZoneCandidate& a, const ZoneCandidate& b) {
             return (Between(b.left - a.right, 0, g) || Between(a.left - b.right, 0, g)) && SharesRows(a, b) &&
                    !obstacles.Crossing(a, b);
           },
           [](ZoneCandidate& a, ZoneCandidate& b) {
             Absorb(&a, b);
             // Marking a as well keeps a later candidate from absorbing a block that has already
             // been written out.
             a.used = b.used = 1;
           });
  return VKIP_OK;
}

int MergeOverlappingLines(ZoneCandidate* lines, const ZoneCandidate* blobs, ZoneCandidate* out, int32_t blobCount,
                          int32_t lineCount, int32_t* outCount, int /*unused*/) {
  // Needs a true overlap; a shared edge is not enough. Line heights up to a factor of two apart
  // still merge, and the result keeps the larger, which the next comparison then uses.
  const Obstacles obstacles(blobs, blobCount);
  Pairwise(lines, lineCount, out, outCount, true,
           [&](const ZoneCandidate& a, const ZoneCandidate& b) {
             return Intersect(a, b) && !obstacles.Crossing(a, b) &&
                    RatioWithin(a.lineHeight, b.lineHeight, 0.5f, 2.0f);
           },
           [](ZoneCandidate& a, ZoneCandidate& b) {
             Absorb(&a, b);
             a.lineHeight = std::max(a.lineHeight, b.lineHeight);
             a.used = b.used = 1;
           });
  return VKIP_OK;
}

namespace {

bool Aligned(const ZoneCandidate& a, const ZoneCandidate& b, int W) {
  // Two percent of the page width, for either the left edges or the centres, so that left-aligned
  // and centred lines both stack. At width 1000, left edges 19 apart pass and 20 do not.
  const double lim = 2.0 * W / 100.0;
  return std::abs(a.left - b.left) < lim || std::abs((W_(a) / 2 + a.left) - (W_(b) / 2 + b.left)) < lim;
}

}  // namespace

int BuildTextBlocks(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* lines, ZoneCandidate* out,
                    int32_t blobCount, int32_t lineCount, int32_t* outCount, uint32_t /*options*/, int /*unused*/) {
  const int W = page->pixelWidth;
  const Obstacles obstacles(blobs, blobCount);
  Pairwise(lines, lineCount, out, outCount, true,
           [&](const ZoneCandidate& a, const ZoneCandidate& b) {
             // Lines stack when their vertical gap is at most 0.3 of the smaller line height, but
             // never less than 2: heights 25 and 40 allow 7, and very small type still allows 2.
             const int v = static_cast<int>(std::max(2.0f, std::min(0.3f * static_cast<float>(a.lineHeight),
                                                                    0.3f * static_cast<float>(b.lineHeight))));
             if (!(Between(b.top - a.bottom, 0, v) || Between(a.top - b.bottom, 0, v)) || !SharesColumns(a, b))
               return false;
             // The height ratio keeps a heading apart from its body text: 40 over 20 is 2.0 and
             // fails.
             return Aligned(a, b, W) && !obstacles.Crossing(a, b) &&
                    RatioWithin(a.lineHeight, b.lineHeight, 0.6f, 1.6f);
           },
           [](ZoneCandidate& a, ZoneCandidate& b) {
             // The line height of a is left alone, so a block carries that of the line it started
             // from.
             Absorb(&a, b);
             a.used = b.used = 1;
           });
  return VKIP_OK;
}

int BuildTextBlocksSmall(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* lines,
                         ZoneCandidate* out, int32_t blobCount, int32_t lineCount, int32_t* outCount,
                         uint32_t options) {
  const int W = page->pixelWidth, Hp = page->pixelHeight;
  // The vertical reach is a share of the page height, 7.5 percent or 15 with wide joins: 30 or 60
  // on a page 400 high. Line heights are not consulted in this variant.
  const int v = (options & kZoneWideJoins) ? static_cast<int>(3.0 * Hp / 20) : static_cast<int>(1.5 * Hp / 20);
  const Obstacles obstacles(blobs, blobCount);
  Pairwise(lines, lineCount, out, outCount, false,
           [&](const ZoneCandidate& a, const ZoneCandidate& b) {
             if (!(Between(b.top - a.bottom, 0, v) || Between(a.top - b.bottom, 0, v)) || !SharesColumns(a, b))
               return false;
             return Aligned(a, b, W) && !obstacles.Crossing(a, b);
           },
           [](ZoneCandidate& a, ZoneCandidate& b) {
             Absorb(&a, b);
             a.used = b.used = 1;
           });
  return VKIP_OK;
}

int MergeTextBlocks(ZoneCandidate* blocks, const ZoneCandidate* /*blobs*/, ZoneCandidate* out, int32_t /*blobCount*/,
                    int32_t blockCount, int32_t* outCount, int /*unused*/) {
  // Nested means that the overlap covers more than 98 percent of either block. The area checks
  // keep an empty block from dividing by zero.
  auto nested = [](const ZoneCandidate& a, const ZoneCandidate& b, RECT* I) {
    if (!Intersect(a, b, I)) return false;
    const float o = static_cast<float>(Area(*I));
    return (Area(a) && o / static_cast<float>(Area(a)) > 0.98f) || (Area(b) && o / static_cast<float>(Area(b)) > 0.98f);
  };
  Pairwise(blocks, blockCount, out, outCount, true,
           [&](const ZoneCandidate& a, const ZoneCandidate& b) {
             // Two blocks with the same sides to within 3 pixels join when less than 6 pixels lie
             // between them. The difference may be negative, so blocks that overlap vertically
             // qualify too.
             const bool vertical = std::abs(a.left - b.left) < 4 && std::abs(a.right - b.right) < 4 &&
                                   ((a.top - b.bottom < 6 && b.bottom < a.bottom) ||
                                    (b.top - a.bottom < 6 && a.bottom < b.bottom));
             const bool horizontal = std::abs(a.top - b.top) < 4 && std::abs(a.bottom - b.bottom) < 4 &&
                                     ((a.left - b.right < 6 && b.right < a.right) ||
                                      (b.left - a.right < 6 && a.right < b.right));
             RECT I;
             return vertical || horizontal || nested(a, b, &I);
           },
           [](ZoneCandidate& a, ZoneCandidate& b) {
             Absorb(&a, b);
             a.lineHeight = std::max(a.lineHeight, b.lineHeight);
             a.used = b.used = 1;
           });
  for (int32_t i = 0; i < *outCount; ++i) out[i].used = 0;
  // Blocks nested in another are emptied; they stay in the list.
  for (int32_t i = 0; i < *outCount; ++i)
    for (int32_t j = 0; j < *outCount; ++j) {
      RECT I;
      // Needed after the merge pass because blocks grew there and may now cover ones that were
      // refused earlier. Of two equal blocks the one at i is emptied; it then intersects nothing,
      // so its twin survives.
      if (i == j || !Intersect(out[i], out[j], &I)) continue;
      const float o = static_cast<float>(Area(I));
      if (Area(out[i]) && o / static_cast<float>(Area(out[i])) > 0.98f) Clear(&out[i]);
      else if (Area(out[j]) && o / static_cast<float>(Area(out[j])) > 0.98f) Clear(&out[j]);
    }
  return VKIP_OK;
}

int MergeNearbyBlocks(const BitmapRecord* page, ZoneCandidate* blocks, int32_t count, uint32_t options) {
  // Sideways reach d and downward reach e. On a page of 2000 by 3000 they are 60 and 30, or 200
  // and 150 with wide joins.
  const int W = page->pixelWidth, Hp = page->pixelHeight, D = W / 100;
  const bool wide = (options & kZoneWideJoins) != 0;
  const int d = wide ? W / 10 : 3 * D, e = wide ? Hp / 20 : W / 65;
  const float page_area = static_cast<float>(W) * static_cast<float>(Hp);
  // Under one percent of the page, so under 60000 pixels at 2000 by 3000. The test is made on the
  // grown block, which ends the sideways joining once a block has become large enough.
  auto smallBlock = [&](const ZoneCandidate& c) { return static_cast<float>(Area(c)) / page_area < 0.01f; };
  auto empty = [](const ZoneCandidate& c) { return !c.left && !c.top && !c.right && !c.bottom; };
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = 0; j < count; ++j) {
      ZoneCandidate& a = blocks[i];
      ZoneCandidate& b = blocks[j];
      // Emptied blocks remain in the list. Without this check their zero rectangle could pass for
      // a neighbour near the page corner and pull the span to the origin.
      if (i == j || empty(a) || empty(b)) continue;
      if ((Between(b.left - a.right, 0, d) || Between(a.left - b.right, 0, d)) && SharesRows(a, b) && smallBlock(a) &&
          smallBlock(b)) {
        Absorb(&a, b);
        Clear(&b);
      }
    }
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = 0; j < count; ++j) {
      ZoneCandidate& a = blocks[i];
      ZoneCandidate& b = blocks[j];
      if (i == j || a.bottom == 0 || b.bottom == 0) continue;
      // The second round stacks blocks of any size, provided both side edges agree to within a
      // twentieth of the width of a: for 600, less than 30 apart.
      if ((Between(b.top - a.bottom, 0, e) || Between(a.top - b.bottom, 0, e)) && SharesColumns(a, b) &&
          20 * std::abs(a.left - b.left) < W_(a) && 20 * std::abs(a.right - b.right) < W_(a)) {
        Absorb(&a, b);
        Clear(&b);
      }
    }
  return VKIP_OK;
}

int ResolveZoneOverlaps(BitmapRecord* page, ZoneCandidate* blocks, int32_t* blockCount, ZoneCandidate* graphics,
                        int32_t* graphicCount, ZoneCandidate* tables, int32_t* tableCount, int32_t capacity) {
  DropRegion(page);
  const int D = page->pixelWidth / 100;
  // Graphics give way first, to text and then to tables, before each list is made disjoint in
  // itself. Blocks meet the tables last, once both lists have their own overlaps resolved. Every
  // step updates the counts through the pointers, so each works on what the one before left.
  GraphicsAgainst(graphics, graphicCount, blocks, blockCount, capacity, true, D);
  GraphicsAgainst(graphics, graphicCount, tables, tableCount, capacity, false, D);
  BlocksAgainstBlocks(page, blocks, blockCount, capacity);
  SameKindOverlaps(graphics, graphicCount, capacity);
  // This is the only step here that can lengthen the table list, and it keeps it below 999 entries
  // even when capacity is larger.
  SameKindOverlaps(tables, tableCount, std::min(capacity, 999));
  BlocksAgainstTables(blocks, blockCount, capacity, tables, tableCount);
  return VKIP_OK;
}

int CutTextAroundTables(BitmapRecord* page, ZoneCandidate* blocks, int32_t* blockCount, int32_t capacity,
                        ZoneCandidate* /*graphics*/, int32_t* /*graphicCount*/, ZoneCandidate* tables,
                        int32_t* tableCount) {
  DropRegion(page);
  const int D = page->pixelWidth / 100;
  int64_t steps = 0;
  for (int32_t i = 0; i < *blockCount && steps < kMaxSteps; ++i) {
    // The block count is checked here as well, because removing or cutting a block inside this
    // loop changes the list under i.
    for (int32_t k = 0; k < *tableCount && i < *blockCount && ++steps < kMaxSteps; ++k) {
      if (!HasCells(tables[k]) || !Intersect(blocks[i], tables[k])) continue;
      RECT I;
      // Unlike BlocksAgainstTables, the cut follows the overlap with a single cell. Other cells
      // that the pieces still meet are dealt with as the scan goes on.
      if (!CellMeets(tables[k], blocks[i], &I)) continue;
      // The overlap equals the table only when one cell fills it and the block covers it all; then
      // the text wins.
      if (SameRect(I, R(tables[k]))) {
        RemoveCandidate(tables, tableCount, k);
        break;
      }
      if (SameRect(I, R(blocks[i]))) RemoveCandidate(blocks, blockCount, i);
      else ColumnCut(blocks, blockCount, capacity, i, I);
      i = 0;  // back to the first block; the table loop goes on
    }
  }
  for (int32_t k = 0; k < *tableCount;) {
    // Tables no wider than a hundredth of the page width are dropped, then those no higher than
    // the same measure. Starting again after each removal makes no assumption about where the
    // remaining entries now stand.
    if (W_(tables[k]) <= D) {
      RemoveCandidate(tables, tableCount, k);
      k = 0;
    } else {
      ++k;
    }
  }
  for (int32_t k = 0; k < *tableCount;) {
    if (H_(tables[k]) <= D) {
      RemoveCandidate(tables, tableCount, k);
      k = 0;
    } else {
      ++k;
    }
  }
  return VKIP_OK;
}

int JoinFullWidthLines(const BitmapRecord* page, ZoneCandidate* out, ZoneCandidate* blocks, int32_t count,
                       int32_t* outCount) {
  const int W = page->pixelWidth, Hp = page->pixelHeight;
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& c = blocks[i];
    c.used = 0;
    c.joined = 0;
    // From here each block is treated as one line, so its line height is simply its height.
    c.lineHeight = H_(c);
    c.width = W_(c);
    if (c.lineHeight && c.width) {
      // The three limits are the largest distance to the next line, the width in line heights and
      // the largest shift of the left edge. A block 1200 wide and 20 high gets 30, 60 and 6.
      c.lineGeometry[0] = static_cast<int>(std::floor(1.5f * static_cast<float>(c.lineHeight)));
      c.lineGeometry[1] = c.width / c.lineHeight;
      c.lineGeometry[2] = static_cast<int>(std::floor(0.3f * static_cast<float>(c.lineHeight)));
    } else {
      // Marked as used from the start, so empty blocks take no part and CompactUnused leaves them
      // out.
      c.used = 1;
      c.lineGeometry[0] = c.lineGeometry[1] = c.lineGeometry[2] = 0;
    }
  }
  const int topLimit = static_cast<int>(std::floor(0.05f * static_cast<float>(Hp)));
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& a = blocks[i];
    // Only a long line can start a join: below the top 5 percent of the page, wider than half of
    // it and at least 16 times as wide as high.
    if (a.used || !(a.top > topLimit && a.width > W / 2 && a.lineGeometry[1] >= 16)) continue;
    for (int32_t j = 0; j < count; ++j) {
      ZoneCandidate& b = blocks[j];
      if (j == i || b.used) continue;
      // Measured from the current bottom of a, which moves down with each joined line. The limits
      // in lineGeometry stay those of the first line.
      const int d = b.top - a.bottom;
      if (!(0 < d && d < a.lineGeometry[0] && RatioStrictly(b.lineHeight, a.lineHeight, 0.787f, 1.27f) &&
            std::abs(b.left - a.left) < a.lineGeometry[2]))
        continue;
      RECT r = Span(R(a), R(b));
      // a takes the new rectangle only if everything touching it belongs to the row of b;
      // otherwise a stays as it was.
      if (!AbsorbRow(blocks, count, i, j, &r)) continue;
      SetRect(&a, r);
      // Read by ExtendJoinedLines, which extends only blocks that have joined at least one line.
      a.joined = 1;
      b.used = 1;
    }
  }
  *outCount = CompactUnused(blocks, count, out);
  return VKIP_OK;
}

int ExtendJoinedLines(const BitmapRecord* /*page*/, ZoneCandidate* out, ZoneCandidate* blocks, int32_t count,
                      int32_t* outCount, const ZoneCandidate* graphics, int32_t graphicCount) {
  // Must run on the output of JoinFullWidthLines, since it relies on the joined, width and
  // lineGeometry values set there.
  for (int32_t i = 0; i < count; ++i) blocks[i].used = 0;
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& a = blocks[i];
    if (!a.joined || a.used) continue;
    for (int32_t j = 0; j < count; ++j) {
      ZoneCandidate& b = blocks[j];
      if (j == i || b.used) continue;
      // Looks upward for a line shaped like the indented start of a paragraph. With a at 100 and
      // 900 wide, the left edge of b must lie from 101 to 399.
      if (!(b.bottom < a.top && a.left < b.left && b.left < a.left + a.width / 3 &&
            a.top - b.bottom < a.lineGeometry[0] && RatioStrictly(b.lineHeight, a.lineHeight, 0.787f, 1.27f)))
        continue;
      RECT r = Span(R(a), R(b));
      if (!AbsorbRow(blocks, count, i, j, &r)) continue;
      bool meets = false;
      // The whole grown rectangle is tested, so a graphic beside the short line also prevents the
      // join.
      for (int32_t g = 0; g < graphicCount && !meets; ++g) meets = Intersect(r, R(graphics[g]), nullptr);
      if (meets) continue;
      SetRect(&a, r);
      b.used = 1;
      // At most one such line is added to each block.
      break;
    }
  }
  *outCount = CompactUnused(blocks, count, out);
  return VKIP_OK;
}

}  // namespace classic

int SplitOverlappingCandidates(BitmapRecord* page, ZoneCandidate* list, int32_t* count) {
  if (ImageHasRegion(page)) ClearImageRegion(page);
  int64_t steps = 0;
  for (int32_t i = 0; i < *count && steps < classic::kMaxSteps; ++i) {
    for (int32_t j = 0; j < *count && ++steps < classic::kMaxSteps; ++j) {
      if (i == j) continue;
      RECT I;
      if (!classic::Intersect(list[i], list[j], &I)) continue;
      // A candidate completely inside another is removed; otherwise the smaller is cut around the
      // larger. With equal areas the one at j is cut, where SameKindOverlaps cuts the one at i.
      if (classic::SameRect(I, classic::R(list[i]))) {
        RemoveCandidate(list, count, i);
      } else {
        const bool iLarger = classic::Area(list[i]) >= classic::Area(list[j]);
        const int32_t s = iLarger ? j : i;
        // The fixed bound of 999 means that the list must have room for that many entries,
        // whatever count says on entry.
        classic::ColumnCut(list, count, 999, s, classic::R(list[iLarger ? i : j]));
      }
      i = 0;
      break;
    }
  }
  return VKIP_OK;
}

int DropSlimCandidates(BitmapRecord* page, ZoneCandidate* list, int32_t* count) {
  if (ImageHasRegion(page)) ClearImageRegion(page);
  // One hundredth of the page width serves for both passes, widths first and then heights: at 2480
  // anything up to 24 goes. Below a page width of 100 the limit is 0, and only candidates without
  // extent are dropped.
  const int D = page->pixelWidth / 100;
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t i = 0; i < *count;) {
      const int extent = pass == 0 ? classic::W_(list[i]) : classic::H_(list[i]);
      if (extent <= D) {
        RemoveCandidate(list, count, i);
        i = 0;
      } else {
        ++i;
      }
    }
  return VKIP_OK;
}

}  // namespace vkip_zoning
