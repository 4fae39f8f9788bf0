// Invoice text lines and row words: text boxes are linked to the nearest
// suitable box on their right, however far, so that the cells of one table
// row end up in one line; every line then becomes a row whose components
// are mended where a character broke into stacked parts, linked side by
// side and grouped into words.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_invoice.h"

namespace {

using vkip::ScopedBlock;

// Each slot holds the index of a neighbouring box, or -1 for none. Index 0 is valid, so both slots
// must be reset before any pair is offered.
int& RightOf(TextObjectRecord& t) { return t.marks[kInvoiceRightBox]; }
int& LeftOf(TextObjectRecord& t) { return t.marks[kInvoiceLeftBox]; }
int MarkOf(const TextObjectRecord& t) { return t.marks[kInvoiceMarkBox]; }

using Rect = RECT;
Rect Of(const TextObjectRecord& t) { return Rect{t.left, t.top, t.right, t.bottom}; }
Rect Of(const ObjectRecord& o) { return Rect{o.left, o.top, o.right, o.bottom}; }
bool Intersect(const Rect& a, const Rect& b, Rect* out = nullptr) { return MeetRects(a, b, out); }
// Both edges belong to the box: columns 0..9 by rows 0..4 give 50. The width is widened before the
// product, so a large box does not overflow an int.
int64_t Area(const Rect& r) { return static_cast<int64_t>(r.right - r.left + 1) * (r.bottom - r.top + 1); }
// Inclusive area of the part of r inside the space s (0 when apart).
int64_t AreaInside(const Rect& r, const Rect& s) {
  const int w = std::min(r.right, s.right) - std::max(r.left, s.left) + 1;
  const int h = std::min(r.bottom, s.bottom) - std::max(r.top, s.top) + 1;
  return (w > 0 && h > 0) ? static_cast<int64_t>(w) * h : 0;
}

// Of the two edge offsets, the smaller in absolute value (the top one on a
// tie) lies under 0.35 of the larger.
bool OneEdgeAligned(int topOffset, int bottomOffset) {
  // Offsets 2 and 10 pass, as 2 is under 3.5; 4 and 10 do not. Two zero offsets fail too, because
  // the comparison is strict.
  const int a = std::abs(topOffset), b = std::abs(bottomOffset);
  const int small = a <= b ? a : b, large = a <= b ? b : a;
  return static_cast<float>(small) < 0.35f * static_cast<float>(large);
}

}  // namespace

// Tries to make box j the right neighbour of box i and returns 1 once the link is set. A neighbour
// already present is kept, moved outward with the new box put between, or cut off. Links are
// mutual: RightOf(A) == j goes with LeftOf(B) == i.
int LinkTextBoxes(TextObjectRecord* boxes, int i, int j) {
  TextObjectRecord& A = boxes[i];
  TextObjectRecord& B = boxes[j];
  if (RightOf(A) == j || MarkOf(A) == 1 || MarkOf(B) == 1) return 0;
  // B must begin and end further right than A. Both edges therefore grow along a chain, which
  // rules out cycles and makes the call with swapped indices fail.
  if (!(A.left < B.left && B.right > A.right && A.top < B.bottom && B.top < A.bottom)) return 0;
  const int ha = A.bottom - A.top + 1, hb = B.bottom - B.top + 1;
  const float hs = static_cast<float>(std::min(ha, hb)), hl = static_cast<float>(std::max(ha, hb));
  const float q = hs / hl;
  const int gap = B.left - A.right;
  // The overlap is a difference of edges while the heights count both edges, so two equal boxes of
  // 20 rows give 19 / 20 = 0.95.
  const int v = std::min(A.bottom, B.bottom) - std::max(A.top, B.top);
  const float s = static_cast<float>(v) / hs, l = static_cast<float>(v) / hl;
  Rect in{};
  if (Intersect(Of(A), Of(B), &in)) {
    const double ia = static_cast<double>(Area(in));
    // Boxes covering over 40 percent of one another may still link while both slots are free. Once
    // either is in use, the shared rows must reach 0.6 of the taller box.
    if ((ia > 0.4 * static_cast<double>(Area(Of(A))) || ia > 0.4 * static_cast<double>(Area(Of(B)))) &&
        (RightOf(A) >= 0 || LeftOf(B) >= 0) && l < 0.6f)
      return 0;
  }
  // A negative gap is a sideways overlap, refused when wider than the lower box is high. There is
  // no upper limit; the neighbour tests below settle distance.
  if (static_cast<float>(gap) < -hs || q < 0.55f) return 0;
  // Rows 0..19 and 6..25 share 13, so s = l = 0.65. Both offsets are 6, so no edge counts as
  // aligned, but the heights are equal and the last case accepts the pair.
  const bool ok = s > 0.78999f || (s > 0.6f && l > 0.5f && OneEdgeAligned(A.top - B.top, A.bottom - B.bottom)) ||
                  (q > 0.8f && s > 0.48f && s < 0.8f && l > 0.48f && l < 0.8f);
  if (!ok) return 0;
  if (RightOf(A) >= 0) {
    const int c = RightOf(A);
    TextObjectRecord& C = boxes[c];
    if (C.left < B.left) return 0;
    // B goes between A and C if it has no right neighbour and lies by over 95 percent in the space
    // they enclose. Otherwise A takes B instead, and C loses its left link below.
    const Rect between{A.right, std::min(A.top, C.top), C.left, std::max(A.bottom, C.bottom)};
    if (RightOf(B) < 0 && static_cast<double>(AreaInside(Of(B), between)) > 0.95 * static_cast<double>(Area(Of(B)))) {
      RightOf(B) = c;
      LeftOf(C) = j;
      // Cleared so that the clean-up before the final link does not wipe the left link C has just
      // received.
      RightOf(A) = -1;
    }
  }
  if (LeftOf(B) >= 0) {
    const int d = LeftOf(B);
    TextObjectRecord& D = boxes[d];
    // The mirror of the case above: D starts nearer to B than A does, so B keeps it.
    if (D.left > A.left) return 0;
    Rect da{};
    if (Intersect(Of(D), Of(A), &da) && static_cast<double>(Area(da)) > 0.7 * static_cast<double>(Area(Of(A)))) return 0;
    const Rect between{D.right, std::min(D.top, B.top), B.left, std::max(D.bottom, B.bottom)};
    if (LeftOf(A) < 0 && static_cast<double>(AreaInside(Of(A), between)) > 0.95 * static_cast<double>(Area(Of(A)))) {
      LeftOf(A) = d;
      RightOf(D) = i;
      // D now points at A, and that link must survive the clean-up below.
      LeftOf(B) = -1;
    }
  }
  // A neighbour that was not moved outward loses its link back, so no box points to a partner that
  // has left it.
  if (RightOf(A) >= 0) LeftOf(boxes[RightOf(A)]) = -1;
  if (LeftOf(B) >= 0) RightOf(boxes[LeftOf(B)]) = -1;
  RightOf(A) = j;
  LeftOf(B) = i;
  return 1;
}

// Links the boxes, then sums up each chain as one record with its union box, its counts and its
// first box. The array passes to the caller; the chain can still be followed from firstBox through
// the marks.
int BuildInvoiceLines(int boxCount, TextObjectRecord* boxes, int* lineCount, InvoiceLineRecord** lines) {
  *lineCount = 0;
  *lines = nullptr;
  if (boxCount <= 0) return VKIP_OK;
  for (int i = 0; i < boxCount; ++i) RightOf(boxes[i]) = LeftOf(boxes[i]) = -1;
  // Both orders of a pair are offered because the boxes need not come sorted. A later pair can
  // split or replace an earlier link, so the chains are read only after these loops.
  for (int i = 0; i < boxCount; ++i)
    for (int j = 0; j < boxCount; ++j)
      if (i != j) LinkTextBoxes(boxes, i, j);
  ScopedBlock<InvoiceLineRecord> out(VK_ALLOC_ZEROED(static_cast<size_t>(boxCount), sizeof(InvoiceLineRecord)));
  if (!out) return VKIP_ERR_FAIL;
  int n = 0;
  for (int i = 0; i < boxCount; ++i) {
    // A box marked 1 is refused by LinkTextBoxes and cannot start a line here, so it ends up in no
    // line.
    if (LeftOf(boxes[i]) != -1 || MarkOf(boxes[i]) != 0) continue;
    InvoiceLineRecord line{};
    line.bounds = RECT{boxes[i].left, boxes[i].top, boxes[i].right, boxes[i].bottom};
    line.boxCount = 1;
    line.charTotal = boxes[i].charCount;
    line.firstBox = i;
    // Links run strictly to the right, so a chain has at most boxCount boxes.
    int steps = 0;
    for (int b = RightOf(boxes[i]); b >= 0 && steps < boxCount; b = RightOf(boxes[b]), ++steps) {
      const TextObjectRecord& t = boxes[b];
      line.bounds.left = std::min(line.bounds.left, t.left);
      line.bounds.top = std::min(line.bounds.top, t.top);
      line.bounds.right = std::max(line.bounds.right, t.right);
      line.bounds.bottom = std::max(line.bounds.bottom, t.bottom);
      ++line.boxCount;
      line.charTotal += t.charCount;
    }
    // Chains of 5 rows or fewer are dropped: 10..14 goes, 10..15 stays.
    if (line.bounds.bottom - line.bounds.top + 1 > 5) out[n++] = line;
  }
  // Flat fragments inside a big line (an underline of single characters).
  for (int a = 0; a < n; ++a) {
    InvoiceLineRecord& L = out[a];
    const int lh = L.bounds.bottom - L.bounds.top + 1, lw = L.bounds.right - L.bounds.left + 1;
    // Candidates have at most 4 characters, one per box, and are over five times as wide as high:
    // 6 rows need at least 31 columns.
    if (L.charTotal > 4 || L.boxCount != L.charTotal || lw <= 5 * lh) continue;
    for (int b = 0; b < n; ++b) {
      const InvoiceLineRecord& M = out[b];
      if (b == a || M.bounds.bottom == 0 || M.charTotal <= 10) continue;
      Rect in{};
      const Rect lr{L.bounds.left, L.bounds.top, L.bounds.right, L.bounds.bottom};
      const Rect mr{M.bounds.left, M.bounds.top, M.bounds.right, M.bounds.bottom};
      if (!Intersect(lr, mr, &in)) continue;
      const int mh = M.bounds.bottom - M.bounds.top + 1;
      // For a fragment of 10 rows by 60 columns, M needs at least 16 rows, and the two must share
      // at least 6 rows and 49 columns.
      if (mh > 1.5 * lh && (in.bottom - in.top + 1) > 0.5 * lh && (in.right - in.left + 1) > 0.8 * lw) {
        // The slot stays in the array and in lineCount; the zero bottom is the sign by which
        // BuildInvoiceRowWords skips it.
        L.bounds.bottom = 0;
        break;
      }
    }
  }
  *lineCount = n;
  *lines = out.release();
  return VKIP_OK;
}

namespace {

// Working values of one page object during the word step.
struct WordLink {
  int right, left;  // object indices, -1 none
  float ratio;      // link height ratio, on the right member
  int taken;        // -1 once the object belongs to a word
};

// Offers object b as the right neighbour of object a.
int LinkWordCharacters(const ObjectRecord* objs, WordLink* links, int ai, int bi) {
  const ObjectRecord& A = objs[ai];
  const ObjectRecord& B = objs[bi];
  // Less one, the heights are edge differences like v below, so equal boxes give a ratio of 1. An
  // object one row high yields 0 and is refused before any division.
  const float hs = static_cast<float>(std::min(A.height, B.height) - 1);
  const float hl = static_cast<float>(std::max(A.height, B.height) - 1);
  if (hs <= 0.0f || hl <= 0.0f) return 0;
  Rect in{};
  if (Intersect(Of(A), Of(B), &in)) {
    const int w = in.right - in.left + 1;
    // A slight overlap is allowed: with hs at 40, five shared columns pass and seven do not.
    if (w > 4 && static_cast<float>(w) > 0.15f * hs) return 0;
  }
  const float q = hs / hl;
  if (B.left <= A.left) return 0;
  const int g = B.left - A.right;
  if (static_cast<float>(g) > 0.8f * hs) return 0;
  const int v = std::min(A.bottom, B.bottom) - std::max(A.top, B.top);
  const float s = static_cast<float>(v) / hs, l = static_cast<float>(v) / hl;
  const int dt = std::abs(A.top - B.top), db = std::abs(A.bottom - B.bottom);
  const bool oneEdge = static_cast<float>(std::min(dt, db)) < 0.35f * static_cast<float>(std::max(dt, db));
  // All cases need shared rows of about 0.4 of the taller object, so a full stop beside a capital
  // does not link. Rows 8..18 beside 0..18 give s = 1 and l = 0.56 with the bottoms level, which
  // the third case takes.
  const bool ok = (s > 0.7999f && l > 0.7999f) || (s > 0.9999f && l > 0.68f && g < 3) ||
                  (s > 0.69999f && l > 0.4999f && oneEdge) ||
                  (q > 0.79999f && s > 0.39999f && l > 0.3999f && s < 0.79999f && l < 0.79999f) ||
                  (q > 0.83f && g < 3 && s > 0.599999f && l > 0.59999f && s < 0.85f && l < 0.85f);
  if (!ok) return 0;
  WordLink& la = links[ai];
  WordLink& lb = links[bi];
  if (la.right >= 0) {
    const ObjectRecord& C = objs[la.right];
    bool replace = false;
    // When C and B overlap each other, likeness in height to A comes before distance: a B above
    // 0.9 replaces a C below 0.65, and in the reverse case C stays.
    if (Intersect(Of(C), Of(B))) {
      const int ca = A.height - 1, cc = C.bottom - C.top;
      const float r = std::max(ca, cc) > 0 ? static_cast<float>(std::min(ca, cc)) / static_cast<float>(std::max(ca, cc)) : 1.0f;
      if (r < 0.65f && q > 0.9f) replace = true;
      else if (q < 0.65f && r > 0.9f) return 0;
    }
    if (!replace && C.left - A.right <= g) return 0;
    links[la.right].left = -1;
    links[la.right].ratio = 0.0f;
  }
  if (lb.left >= 0) {
    const ObjectRecord& D = objs[lb.left];
    if (B.left - D.right <= g) return 0;
    links[lb.left].right = -1;
  }
  la.right = bi;
  lb.left = ai;
  lb.ratio = q;
  return 1;
}

// The stable exchange order by left edge of the row's object indices.
void SortByLeft(const ObjectRecord* objs, int* idx, int n) {
  // Insertion sort: stable, and rows hold few objects.
  for (int i = 1; i < n; ++i) {
    const int v = idx[i];
    int k = i - 1;
    while (k >= 0 && objs[idx[k]].left > objs[v].left) {
      idx[k + 1] = idx[k];
      --k;
    }
    idx[k + 1] = v;
  }
}

// The derived sizes are renewed because the height filter and LinkWordCharacters read height again
// later. The other fields keep the values of a.
void Unite(ObjectRecord& a, const ObjectRecord& b) {
  a.left = std::min(a.left, b.left);
  a.top = std::min(a.top, b.top);
  a.right = std::max(a.right, b.right);
  a.bottom = std::max(a.bottom, b.bottom);
  a.width = a.right - a.left + 1;
  a.height = a.bottom - a.top + 1;
  a.area = a.width * a.height;
}

// Merges the stacked parts of broken characters among the row's objects.
int MergeStackedParts(ObjectRecord* objs, int* idx, int n) {
  // Needs idx in order of left edge. The union is written into the left part's record and the
  // other part leaves idx. The scan then restarts, since the larger box may reach parts it missed
  // before; each merge shortens the list, so this ends.
  for (int a = 0; a < n; ++a) {
    bool merged = true;
    while (merged) {
      merged = false;
      ObjectRecord& A = objs[idx[a]];
      for (int b = a + 1; b < n && objs[idx[b]].left <= A.right; ++b) {
        const ObjectRecord& B = objs[idx[b]];
        const int hov = std::min(A.right, B.right) - std::max(A.left, B.left);
        if (hov <= (std::min(A.right - A.left, B.right - B.left) + 1) / 2) continue;
        const int v = std::min(A.bottom, B.bottom) - std::max(A.top, B.top);
        // The parts nearly touch, or one lies within the rows of the other. A stem starting at row
        // 20 takes a dot ending at row 18 (v = -2), but not one ending at 17.
        if (!(std::abs(v) < 3 || v == std::min(A.bottom - A.top, B.bottom - B.top))) continue;
        const Rect u{std::min(A.left, B.left), std::min(A.top, B.top), std::max(A.right, B.right),
                     std::max(A.bottom, B.bottom)};
        bool free = true;
        // A union that meets a third object of the row is refused, as it would run over a
        // neighbouring character.
        for (int k = 0; k < n && free; ++k)
          if (k != a && k != b && Intersect(u, Of(objs[idx[k]]))) free = false;
        if (!free) continue;
        Unite(A, B);
        std::memmove(idx + b, idx + b + 1, sizeof(int) * static_cast<size_t>(n - b - 1));
        --n;
        merged = true;
        break;
      }
    }
  }
  return n;
}

// The words of one row from its remaining objects.
int BuildWords(const ObjectRecord* objs, WordLink* links, const int* idx, int n, InvoiceRowRecord& row) {
  row.words = static_cast<InvoiceWordRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(n, 1)), sizeof(InvoiceWordRecord)));
  if (row.words == nullptr) return VKIP_ERR_FAIL;
  // Unused slots are zeroed, so FreeInvoiceRowRecord can walk the whole capacity even after a
  // failed allocation below.
  row.wordCapacity = n;
  for (int a = 0; a < n; ++a) {
    const int first = idx[a];
    if (links[first].taken == -1) continue;
    int members = 1;
    for (int o = links[first].right; o >= 0 && links[o].taken != -1 && members < n; o = links[o].right) ++members;
    InvoiceWordRecord& w = row.words[row.wordCount];
    w.objects = static_cast<ObjectRecord*>(VK_ALLOC(static_cast<size_t>(members), sizeof(ObjectRecord)));
    if (w.objects == nullptr) return VKIP_ERR_FAIL;
    ++row.wordCount;
    w.bounds = RECT{objs[first].left, objs[first].top, objs[first].right, objs[first].bottom};
    for (int o = first, k = 0; k < members; o = links[o].right, ++k) {
      // The word keeps copies, so it outlives the page's object list, which is freed when the
      // caller returns.
      w.objects[k] = objs[o];
      // The mark lasts beyond this row: an object lying inside two overlapping lines goes to the
      // first one only.
      links[o].taken = -1;
      w.bounds.left = std::min<LONG>(w.bounds.left, objs[o].left);
      w.bounds.top = std::min<LONG>(w.bounds.top, objs[o].top);
      w.bounds.right = std::max<LONG>(w.bounds.right, objs[o].right);
      w.bounds.bottom = std::max<LONG>(w.bounds.bottom, objs[o].bottom);
    }
    w.objectCount = members;
  }
  return VKIP_OK;
}

}  // namespace

// Gives one row of words per line that was not dropped. The page itself is changed by the
// orientation step and, at some depths, by the grey conversion. The caller releases each row with
// FreeInvoiceRowRecord and then the array.
int BuildInvoiceRowWords(BitmapRecord* page, int lineCount, const InvoiceLineRecord* lines, InvoiceRowRecord** rows,
                         int* rowCount) {
  *rows = nullptr;
  *rowCount = 0;
  VKIP_TRY(vkip::CheckBitmap(page, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(page);
  vkip::CallbackMute mute;
  VKIP_TRY(ChangeBitmapOrientation(nullptr, page, VKIP_BITMAP_RECORD_SIZE, 1));
  if (page->bitDepth != 8 && page->bitDepth != 24 && page->bitDepth != 32) VKIP_TRY(ConvertToGray(page, 8));
  // The objects are traced on 8-bit grey; an 8-bit page is traced as it is.
  vkip::WorkingBitmap grey;
  BitmapRecord* traced = page;
  if (page->bitDepth != 8 || !IsGrayImage(page)) {
    VKIP_TRY(grey.Duplicate(page));
    VKIP_TRY(ConvertToGray(grey.get(), 8));
    traced = grey.get();
  }
  ObjectRecord* raw = nullptr;
  int n = 0;
  VKIP_TRY(CollectPixelBoxObjects(traced, 0, 0, 0, 0, &raw, &n));
  ScopedBlock<ObjectRecord> objs(raw);
  grey.reset();
  ScopedBlock<WordLink> links(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(WordLink)));
  ScopedBlock<int> idx(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(int)));
  ScopedBlock<InvoiceRowRecord> out(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(lineCount, 1)), sizeof(InvoiceRowRecord)));
  if (!links || !idx || !out) return VKIP_ERR_FAIL;
  for (int i = 0; i < n; ++i) links[i] = WordLink{-1, -1, 0.0f, 0};
  int filled = 0;
  // The word blocks hang on the rows and must be freed one by one. No column arrays exist yet,
  // hence the column count of 0.
  auto releaseRows = [&]() {
    for (int r = 0; r < filled; ++r) FreeInvoiceRowRecord(&out[r], 0);
  };
  for (int li = 0; li < lineCount; ++li) {
    const InvoiceLineRecord& line = lines[li];
    // Rows are packed, so a row's index can differ from its line's index.
    if (line.bounds.bottom == 0) continue;
    InvoiceRowRecord& row = out[filled++];
    row.bounds = line.bounds;
    row.parent = -1;
    const Rect lr{line.bounds.left, line.bounds.top, line.bounds.right, line.bounds.bottom};
    // Records come by top row: only those from the line's top on can lie inside.
    int lo = 0, hi = n;
    // Tops 3, 8, 8, 15 and a line top of 8 end with lo = 1, the first of the equal ones.
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (objs[mid].top < lr.top) lo = mid + 1;
      else hi = mid;
    }
    int k = 0;
    for (int o = lo; o < n && objs[o].top < lr.bottom; ++o) {
      Rect in{};
      const Rect r = Of(objs[o]);
      if (Intersect(r, lr, &in) && in.left == r.left && in.top == r.top && in.right == r.right && in.bottom == r.bottom)
        idx[k++] = o;
    }
    SortByLeft(objs.get(), idx.get(), k);
    // Merging comes before the height filter: in a line of 40 rows a dot under 10 rows would be
    // dropped, but joined to its stem it stays.
    k = MergeStackedParts(objs.get(), idx.get(), k);
    const int minHeight = (line.bounds.bottom - line.bounds.top + 1) / 4;
    int m = 0;
    for (int a = 0; a < k; ++a)
      if (objs[idx[a]].height >= minHeight && links[idx[a]].taken != -1) idx[m++] = idx[a];
    for (int a = 0; a < m; ++a) links[idx[a]].right = links[idx[a]].left = -1;
    for (int a = 0; a < m; ++a)
      for (int b = a + 1; b < m; ++b) LinkWordCharacters(objs.get(), links.get(), idx[a], idx[b]);
    const int r = BuildWords(objs.get(), links.get(), idx.get(), m, row);
    if (r != VKIP_OK) {
      releaseRows();
      return r;
    }
  }
  *rows = out.release();
  *rowCount = filled;
  return VKIP_OK;
}

// A width of 0 traces the whole page. Otherwise the boxes count from the corner of the cropped
// part, and the caller must allow for that offset. The records belong to the caller.
int CollectPixelBoxObjects(BitmapRecord* page, int left, int top, int width, int height, ObjectRecord** records,
                           int* count) {
  *records = nullptr;
  *count = 0;
  vkip::WorkingBitmap part;
  BitmapRecord* source = page;
  if (width > 0) {
    vkip::CallbackMute mute;
    VKIP_TRY(CropImageCopy(part.get(), page, VKIP_BITMAP_RECORD_SIZE, left, top, width, height));
    source = part.get();
  }
  int tooMany = 0;
  VKIP_TRY(CollectObjectRecords(source, records, count, nullptr, nullptr, 0, nullptr, 0, &tooMany, kObjectFilterSize,
                                nullptr, nullptr, 1, 0, 0));
  ObjectBoxesToInclusive(*records, *count);
  return VKIP_OK;
}

// Frees what the row points to, not the record itself. columnCount must match the one used for the
// column arrays, as it bounds the walk over columnWords. Pointers are nulled, so a second call
// does nothing.
void FreeInvoiceRowRecord(InvoiceRowRecord* record, int columnCount) {
  if (record == nullptr) return;
  auto release = [](auto*& p) {
    if (p) VK_FREE(p);
    p = nullptr;
  };
  release(record->columnObjectCount);
  release(record->columnWordCount);
  release(record->firstObject);
  release(record->lastObject);
  release(record->boundaryMarker);
  release(record->members);
  release(record->columnUsed);
  release(record->intersections);
  if (record->columnWords) {
    for (int c = 0; c < columnCount; ++c) release(record->columnWords[c]);
    release(record->columnWords);
  }
  if (record->words) {
    for (int w = 0; w < record->wordCapacity; ++w) release(record->words[w].objects);
    release(record->words);
  }
  record->wordCount = record->wordCapacity = 0;
}
