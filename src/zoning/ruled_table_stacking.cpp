// Stacked ruled tables and header cells: tables standing on each other are
// joined (with a gap cell where a narrower table leaves room beside it), and
// header cells are added above tables whose column lines rise above the top
// line. Both run after the tables were erased from the working page and
// erase what they add.
#include <algorithm>
#include <cstdlib>

#include "vkipcore_rects.h"
#include "vkipcore_ruledtables.h"

namespace vkip {

namespace {

// Both edges belong to the rectangle, so 0..9 by 0..4 has area 50. Widening before the subtraction
// keeps large products from overflowing 32 bits.
int64_t Area(const RECT& r) {
  return (static_cast<int64_t>(r.right) - r.left + 1) * (static_cast<int64_t>(r.bottom) - r.top + 1);
}
// A table that was merged into another carries that table's index in absorbedBy and takes no
// further part.
bool Live(const RuledTable& t) { return t.absorbedBy == -1; }
CellPoint NonNegative(int32_t x, int32_t y) { return CellPoint{std::max(x, 0), std::max(y, 0)}; }

// Paints a polygon white on the page (a failed region call leaves it).
void ErasePolygon(BitmapRecord* page, const POINT* pts, int n) {
  // The fill is confined by the region, so it runs only once the region is set; without one it
  // would not be limited to the polygon.
  if (SetImageRegionPolygon(page, nullptr, pts, n, VKP_FILL_ALTERNATE, VKP_COMBINE_SET) == 1)
    FillImage(page, 0xFFFFFF);
  // A region left behind would confine later drawing on the same page.
  if (ImageHasRegion(page)) ClearImageRegion(page);
}

// The result is signed: 10..50 and 40..90 give 10, while 10..30 and 40..90 give -10, the size of
// the gap. Callers compare it with positive thresholds.
int32_t Overlap(int32_t lo1, int32_t hi1, int32_t lo2, int32_t hi2) { return std::min(hi1, hi2) - std::max(lo1, lo2); }

}  // namespace

// Returns the index of the first live, undropped table that shares more than a tenth of its own
// area or of the rectangle's, or -1 if there is none.
int RectOverlapsTable(const TableArray* tables, int32_t count, const RECT& rect) {
  for (int32_t i = 0; i < count; ++i) {
    const RuledTable& t = tables->data[i];
    if (!Live(t) || t.dropped) continue;
    const RECT tr = TableRect(t);
    if (!RectsOverlapOrTouch(&tr, &rect)) continue;
    RECT inter;
    if (!IntersectCellRects(tr, rect, &inter)) continue;
    const float a = static_cast<float>(Area(inter));
    // Testing both shares catches a small rectangle on a big table: an overlap of 100 is 1% of a
    // table of 10000 but 25% of a rectangle of 400.
    if (a / static_cast<float>(Area(tr)) > 0.1f || a / static_cast<float>(Area(rect)) > 0.1f) return i;
  }
  return -1;
}

// Looks in the relation codes of table t for a table related by mask. The caller must preset
// *found to -1 and *unique to 1; a second match clears *unique and leaves the first in *found.
void FindRelatedTable(TableArray* tables, int32_t t, int32_t count, int32_t* found, int32_t* unique, int32_t mask,
                      int32_t reference) {
  const RuledTable& T = tables->data[t];
  if (!Live(T) || !T.indexed) return;
  // The row of codes may be shorter than the table count or not allocated; tables past its end are
  // treated as unrelated.
  const int32_t n = std::min<int64_t>(count, T.relations.data ? T.relations.capacity : 0);
  for (int32_t j = 0; j < n; ++j) {
    if (j == t || !Live(tables->data[j])) continue;
    const int32_t c = T.relations.data[j];
    // A relation counts whether it is held in the mask bit itself or in the bit eight places
    // higher.
    if (!c || !((c & mask) || (c & (mask * 256)))) continue;
    // Tables that lie inside the reference, or are more than 90% covered by a larger reference,
    // are passed over so that they don't spoil the uniqueness of the match.
    if (reference != -1 && j != reference) {
      const RuledTable& e = tables->data[reference];
      const RuledTable& J = tables->data[j];
      if (J.left >= e.left && J.right <= e.right && J.top >= e.top && J.bottom <= e.bottom) continue;
      RECT inter;
      if (static_cast<int64_t>(e.width) * e.height > static_cast<int64_t>(J.width) * J.height &&
          IntersectCellRects(TableRect(e), TableRect(J), &inter) &&
          static_cast<float>(Area(inter)) / static_cast<float>(Area(TableRect(J))) > 0.9f)
        continue;
    }
    if (*found == -1) {
      *found = j;
    } else {
      *unique = 0;
      return;
    }
  }
}

void EraseRect(BitmapRecord* page, const RECT& rect) {
  if (SetImageRegionRect(page, nullptr, &rect, VKP_COMBINE_SET) == 1) FillImage(page, 0xFFFFFF);
  if (ImageHasRegion(page)) ClearImageRegion(page);
}

// Completes the relation codes of all usable pairs, then joins pairs that stand on each other and
// share a side. Returns 1 when done, 0 or -1 on failure; joins made before a failure remain, and
// *cellCount then includes the cells already added.
int JoinStackedTables(BitmapRecord* page, int32_t* cellCount, TableArray* tables, int32_t tableCount, TableLine* h,
                      TableLine* v, int32_t nV, int32_t nH, CellArray* cells) {
  int32_t n = *cellCount;
  if (tableCount <= 0) return 1;
  if (!EnsureCapacity(tables, tableCount)) return 0;
  auto usable = [&](int32_t i) { return Live(tables->data[i]) && !tables->data[i].dropped; };
  // Every usable table gets a full row of codes before the pair loop below reads any of them.
  for (int32_t a = 0; a < tableCount; ++a) {
    if (!usable(a)) continue;
    if (!EnsureCapacity(RelationArray(&tables->data[a]), tableCount)) return 0;
  }
  for (int32_t a = 0; a < tableCount; ++a) {
    if (!usable(a)) continue;
    for (int32_t b = 0; b < tableCount; ++b) {
      // Codes that are already set are kept; just the zero entries are computed.
      if (b == a || !usable(b) || tables->data[a].relations.data[b] != 0) continue;
      if (!ComputeTableRelation(tables, a, b)) return 0;
    }
  }
  MarkIsolatedTables(tables, tableCount);
  // Distance within which a line counts as lying on a table edge: 5 pixels on pages under 3000 on
  // the longer side, otherwise 10.
  const int32_t e = std::max(page->pixelWidth, page->pixelHeight) < 3000 ? 5 : 10;
  for (int32_t ai = 0; ai < tableCount; ++ai) {
    if (!usable(ai) || tables->data[ai].isolated) continue;
    if (!EnsureCapacity(RelationArray(&tables->data[ai]), tableCount)) {
      *cellCount = n;
      return -1;
    }
    for (int32_t bi = 0; bi < tableCount; ++bi) {
      // Table ai is tested again for each bi because a merge in an earlier round may have absorbed
      // it.
      if (bi == ai || !usable(ai) || !usable(bi) || tables->data[bi].isolated) continue;
      RuledTable* A = &tables->data[ai];
      RuledTable* B = &tables->data[bi];
      const int32_t code = A->relations.data[bi];
      if (!code) continue;
      int32_t side = 0;
      // The left side wins when both sides agree, which fixes where the free strip is looked for.
      if (code & (REL_SAME_LEFT | REL_SAME_LEFT * REL_ALIGNED))
        side = REL_SAME_LEFT;
      else if (code & (REL_SAME_RIGHT | REL_SAME_RIGHT * REL_ALIGNED))
        side = REL_SAME_RIGHT;
      if (!side || !(code & (REL_ABOVE | REL_ABOVE * REL_ALIGNED))) continue;
      // Positive when A is the wider table: A at 100..500 and B at 100..350 give 150. The gap
      // tests run from 20 upwards; below that the pair goes straight to the strip check without a
      // gap cell.
      const int32_t dw = (A->right - A->left) - (B->right - B->left);
      int32_t narrowIndex = dw >= 0 ? bi : ai, wideIndex = dw >= 0 ? ai : bi;
      bool gap = false;
      if (dw >= 20) {
        // B must be the one table with this relation to A. Passing bi as the reference keeps
        // tables inside B from counting as rivals.
        int32_t found = -1, unique = 1;
        FindRelatedTable(tables, ai, tableCount, &found, &unique, REL_ABOVE, bi);
        if (found != bi || !unique) continue;
        int32_t above = -1, aboveUnique = 1;
        FindRelatedTable(tables, bi, tableCount, &above, &aboveUnique, REL_ABOVE, -1);
        const RuledTable& N = tables->data[narrowIndex];
        const RuledTable& W = tables->data[wideIndex];
        // With no further table beyond B, ruled lines have to show that the space beside B belongs
        // to the table. All eight border indices are needed, as they address h and v directly.
        if (above == -1) {
          if (A->topLine < 0 || A->bottomLine < 0 || A->leftLine < 0 || A->rightLine < 0 || B->topLine < 0 ||
              B->bottomLine < 0 || B->leftLine < 0 || B->rightLine < 0)
            continue;
          // With widths 400 and 240, spare is 40, so both the top and bottom lines of the narrow
          // table must cover more than 280 pixels of the wide one. Failing that, both side lines
          // of the wide table must run along more than a quarter of the narrow table's height.
          const int32_t spare = (W.width - N.width) / 4;
          const TableLine& nt = h[N.topLine];
          const TableLine& nb = h[N.bottomLine];
          const int32_t along = std::min(Overlap(nt.x0, nt.x1, W.left, W.right), Overlap(nb.x0, nb.x1, W.left, W.right));
          const TableLine& wl = v[W.leftLine];
          const TableLine& wr = v[W.rightLine];
          const int32_t down = std::min(Overlap(wl.y0, wl.y1, N.top, N.bottom), Overlap(wr.y0, wr.y1, N.top, N.bottom));
          gap = along - N.width > spare || down > N.height / 4;
          if (!gap) {
            // The free range beside the narrow table, right of it when the left sides agree and
            // left of it otherwise.
            const int32_t rl = side == REL_SAME_LEFT ? N.right : W.left;
            const int32_t rr = side == REL_SAME_LEFT ? W.right : N.left;
            int32_t best = -1, bestOverlap = 0;
            for (int32_t k = 0; k < nH; ++k) {
              const TableLine& l = h[k];
              const bool nearTop = (l.y0 > N.top - e && l.y0 < N.top + e) || (l.y1 > N.top - e && l.y1 < N.top + e);
              if (!nearTop) continue;
              const int32_t o = Overlap(l.x0, l.x1, rl, rr);
              // The first line near the top is taken even with a negative overlap; the test after
              // the loop still asks for more than a quarter of the free range.
              if (best < 0 || o > bestOverlap) best = k, bestOverlap = o;
            }
            if (best >= 0 && bestOverlap > (rr - rl + 1) / 4) gap = true;
          }
          if (!gap) {
            // Last evidence: a vertical line on the wide table's outer edge that runs beside more
            // than a quarter of the narrow table's height.
            const int32_t edge = side == REL_SAME_LEFT ? W.right : W.left;
            for (int32_t k = 0; k < nV && !gap; ++k) {
              const TableLine& l = v[k];
              const bool nearEdge = (l.x0 > edge - e && l.x0 < edge + e) || (l.x1 > edge - e && l.x1 < edge + e);
              if (nearEdge && Overlap(l.y0, l.y1, N.top, N.bottom) > N.height / 4) gap = true;
            }
          }
        } else if (aboveUnique) {
          // B lies between A and a single further table C. When C shares the same side with A, has
          // B as its only neighbour towards A and matches both edges of A within 19 pixels, the
          // gap is accepted without line evidence.
          const int32_t c = above;
          const int32_t codeAC = A->relations.data[c];
          if (!((codeAC & side) || (codeAC & (side * REL_ALIGNED)))) continue;
          int32_t below = -1, belowUnique = 1;
          FindRelatedTable(tables, c, tableCount, &below, &belowUnique, REL_BELOW, bi);
          if (below != bi || !belowUnique) continue;
          const RuledTable& C = tables->data[c];
          if (std::abs(A->right - C.right) > 19 || std::abs(A->left - C.left) > 19) continue;
          gap = true;
        } else {
          // Several tables beyond B leave the stacking ambiguous, so the pair is not joined.
          continue;
        }
      }
      // The strip beside the narrow table over its height.
      const RuledTable& N = tables->data[narrowIndex];
      const RuledTable& W = tables->data[wideIndex];
      RECT strip;
      // Taking the inner corner of each slanted side keeps the strip between the tables: right
      // corners 350 and 353 against 500 and 498 give 353..498.
      if (side == REL_SAME_LEFT) {
        strip.left = std::max(N.topRight.x, N.bottomRight.x);
        strip.right = std::min(W.topRight.x, W.bottomRight.x);
      } else {
        strip.left = std::max(W.topLeft.x, W.bottomLeft.x);
        strip.right = std::min(N.topLeft.x, N.bottomLeft.x);
      }
      strip.top = std::max(N.topLeft.y, N.topRight.y);
      strip.bottom = std::min(N.bottomLeft.y, N.bottomRight.y);
      // This check applies with or without a gap cell, so another table in the strip prevents the
      // join altogether.
      if (RectOverlapsTable(tables, tableCount, strip) != -1) continue;
      if (gap) {
        if (!EnsureCapacity(cells, static_cast<int64_t>(n) + 1)) {
          *cellCount = n;
          return 0;
        }
        cells->data[n] = MakeTableCell(strip, NonNegative(strip.left, strip.top), NonNegative(strip.right, strip.top),
                                 NonNegative(strip.left, strip.bottom), NonNegative(strip.right, strip.bottom),
                                 N.topLine, N.bottomLine, W.leftLine, W.rightLine);
        RuledTable& Nm = tables->data[narrowIndex];
        // The count is raised only after the table has accepted the cell, so a failure here leaves
        // the half-entered cell uncounted.
        if (!AddTableMember(&Nm, n)) {
          *cellCount = n;
          return 0;
        }
        ++n;
        // The narrow table now reaches across the wide one, and its size has to follow before the
        // merge reads it.
        Nm.left = W.left;
        Nm.right = W.right;
        Nm.width = Nm.right - Nm.left + 1;
        Nm.height = Nm.bottom - Nm.top + 1;
        EraseRect(page, strip);
      }
      A = &tables->data[ai];
      B = &tables->data[bi];
      if (!MergeRuledTables(tables, ai, bi, h, v, nV, nH, tableCount, 1, B->top > A->top ? 1 : 0, cells)) {
        *cellCount = n;
        return 0;
      }
    }
  }
  *cellCount = n;
  return 1;
}

// Adds cells above a table's top line between neighbouring column lines whose upper ends are
// level. It stops quietly when memory runs out, keeping the cells added so far.
void AddOpenHeaderCells(TableArray* tables, int32_t tableCount, TableLine* h, TableLine* v, int32_t nV, int32_t nH,
                        BitmapRecord* page, CellArray* cells, int32_t* cellCount) {
  int64_t all = 0;
  for (int32_t i = 0; i < tableCount; ++i) all += tables->data[i].cellCount;
  if (all <= 2) return;
  // The buffer serves twice per table: first as flags by vertical line index, then as the packed
  // list of the lines that were kept.
  OwnedBuffer<int32_t> L(std::max(nH, nV));
  if (!L.data) return;
  int32_t n = *cellCount;
  bool full = false;
  for (int32_t ti = 0; ti < tableCount && !full; ++ti) {
    RuledTable* T = &tables->data[ti];
    if (!Live(*T) || T->dropped || T->topLine < 0) continue;
    const int32_t hi = T->topLine;
    TableLine& top = h[hi];
    if (top.excluded || !top.hasCells) continue;
    std::fill(L.data, L.data + L.count, 0);
    int32_t last = -1;
    for (int32_t k = 0; k + 1 < nV; ++k) {
      const LineCrossing& c = top.crossings[k];
      if (c.cellIndex < 0 || c.cellRight < 0) continue;
      // The margin of 5 pixels admits a crossing slightly left of the table but leaves out its
      // right border, where no cell of this table starts.
      if (c.x < T->left - 5 || c.x >= T->right - 5) continue;
      L.data[k] = 1;
      last = k;
    }
    if (last < 0) continue;
    // The right border of the last cell starts no cell itself, so it is flagged separately;
    // without it the last column could get no header.
    const int32_t r = top.crossings[last].cellRight;
    if (r >= 0 && r < nV) L.data[r] = 1;
    // The column lines rising more than 40 pixels above the top line, in
    // index order up to r, unless a line above already starts a cell there.
    int32_t m = 0;
    for (int32_t k = 0; k <= r && k < nV; ++k) {
      if (!L.data[k]) continue;
      // A crossing at y 300 keeps a line that begins at y 250, as 50 exceeds 40, and drops one
      // that begins at 265.
      if (std::abs(top.crossings[k].y - v[k].y0) <= 40) continue;
      bool taken = false;
      // Line r is exempt because it merely closes the last header cell, so a cell starting there
      // higher up is no conflict.
      if (k != r)
        for (int32_t above = 0; above < hi && !taken; ++above) taken = h[above].crossings[k].cellIndex >= 0;
      // Packing in place works because m never exceeds k, so no flag is overwritten before it has
      // been read.
      if (!taken) L.data[m++] = k;
    }
    int32_t highest = T->top;
    bool used = false;
    for (int32_t q = 0; q + 1 < m; ++q) {
      const int32_t p = L.data[q], s = L.data[q + 1];
      // The upper ends must differ by less than 10 pixels, or the two lines don't bound one cell.
      if (std::abs(v[p].y0 - v[s].y0) >= 10) continue;
      const RECT area = {v[p].x0, v[p].y0, v[s].x0, top.crossings[p].y};
      if (RectOverlapsTable(tables, tableCount, area) != -1) continue;
      if (!EnsureCapacity(cells, static_cast<int64_t>(n) + 1)) {
        // Ends the outer loop as well, while the count written at the end still covers the
        // finished cells.
        full = true;
        break;
      }
      const CellPoint tl = NonNegative(v[p].x0, v[p].y0 - 4), tr = NonNegative(v[s].x0, v[s].y0 - 4);
      const CellPoint bl = NonNegative(top.crossings[p].x, top.crossings[p].y);
      const CellPoint br = NonNegative(top.crossings[s].x, top.crossings[s].y);
      const RECT rect = {std::min(tl.x, bl.x), std::min(tl.y, tr.y), std::max(tr.x, br.x), std::max(bl.y, br.y)};
      // No ruled line closes the cell at the top, hence -1; the old top line becomes its lower
      // border.
      cells->data[n] = MakeTableCell(rect, tl, tr, bl, br, -1, hi, p, s);
      T = &tables->data[ti];
      if (!AddTableMember(T, n)) {
        full = true;
        break;
      }
      ++n;
      // The table no longer has a ruled top border. The local hi and top still refer to the old
      // line, so the remaining pairs can go on using it.
      T->topLine = -1;
      T->width = T->right - T->left + 1;
      T->height = T->bottom - T->top + 1;
      // The outline is moved 2 pixels outwards at each corner so that the erasure also takes in
      // pixels just beyond the cell's corners.
      const POINT quad[4] = {{tl.x - 2, tl.y - 2}, {tr.x + 2, tr.y - 2}, {br.x + 2, br.y + 2}, {bl.x - 2, bl.y + 2}};
      ErasePolygon(page, quad, 4);
      highest = std::min(highest, v[p].y0);
      used = true;
    }
    if (used) T->top = std::min(T->top, highest);
  }
  *cellCount = n;
}

}  // namespace vkip
