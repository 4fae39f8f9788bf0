// Page utilities of the zoning engines: the release of working bitmaps and
// candidate arrays, the thinning of a page's corners, the content class of
// a table cell, the direction of the text in a cell, and the grey
// pre-filter (a maximum filter, then the ink grown back from the unfiltered
// page).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_objects.h"
#include "vkipcore_utils.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;

// Direct access to an 8-bit page's samples, for as long as it lives; ok()
// is false for data kept by rows.
class Samples {
 public:
  // Each condition that fails leaves base_ null, which is what ok() reports: no page, a depth
  // other than 8, data that is not addressable, or access that could not begin. The const is cast
  // away because the access calls work on a plain BitmapRecord pointer.
  explicit Samples(const BitmapRecord* page) : page_(const_cast<BitmapRecord*>(page)) {
    if (page_ && page_->bitDepth == 8 && VkbIsAddressable(page_) && BeginImageAccess(page_, 0) == VKIP_OK) {
      began_ = true;
      base_ = static_cast<uint8_t*>(page_->pixelData);
    }
  }
  // Ends the access only if the constructor began it, so every return of a function holding a
  // Samples keeps the two calls paired.
  ~Samples() {
    if (began_) EndImageAccess(page_, 0, VKIP_OK);
  }
  bool ok() const { return base_ != nullptr; }
  // The row number is widened before the multiplication, so the offset is not limited to the range
  // of int. Neither y nor ok() is checked here; callers do both.
  uint8_t* Row(int y) const { return base_ + static_cast<size_t>(y) * page_->rowStride; }

 private:
  BitmapRecord* page_;
  // Kept apart from base_, because access that has begun must be ended even if pixelData turns out
  // to be null.
  bool began_ = false;
  uint8_t* base_ = nullptr;
};

// Holds the blocks behind a chain of component rectangles and frees them when the scope ends, on
// early returns too. The chain's rectangles must not be read after that.
struct RectBlocks {
  ComponentRect* chain = nullptr;
  ~RectBlocks() {
    if (chain) FreeComponentRectBlocks(chain);
  }
};

}  // namespace

// Frees the pixels before the record that points to them, then clears the caller's pointer, so a
// second call finds null and returns.
void ReleaseWorkBitmap(BitmapRecord** bitmap) {
  if (!bitmap || !*bitmap) return;
  if ((*bitmap)->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(*bitmap);
  VK_FREE(*bitmap);
  *bitmap = nullptr;
}

// The grids are released through releaseCopy only, and before the array that holds them. For
// tableList just the array itself is freed. Either pointer may be null.
void FreeCandidateArrays(ZoneCandidate* releaseCopy, ZoneCandidate* tableList) {
  if (releaseCopy) {
    FreeCandidateGrids(releaseCopy, kMaxGridTables);
    VK_FREE(releaseCopy);
  }
  if (tableList) VK_FREE(tableList);
}

// n must not exceed the number of slots in the array. Empty slots are skipped, and the caller's
// pointer ends as null.
void ReleasePointerArray(void*** array, int n) {
  if (!array || !*array) return;
  for (int i = 0; i < n; ++i)
    if ((*array)[i]) {
      VK_FREE((*array)[i]);
      (*array)[i] = nullptr;
    }
  VK_FREE(*array);
  *array = nullptr;
}

// Works in place in reading order, so a pixel cleared here already counts as paper for the pixels
// after it. Changing the scan order would change the result.
void ThinSetSamplesInRect(BitmapRecord* page, int left, int top, int right, int bottom) {
  Samples s(page);
  if (!s.ok()) return;
  const int W = page->pixelWidth, H = page->pixelHeight;
  // The ink rule of the frame's palette kinds: kind 1 takes bytes of 128 and
  // above as ink (cleared to 0), every other page bytes below 128 (cleared
  // to 255), so that paper next to ink never turns dark.
  const bool kind1 = GetBitonalPaletteKind(page) == PALETTE_SENSE_BLACK_FIRST;
  const uint8_t cleared = kind1 ? 0 : 255;
  auto set = [&](int x, int y) {
    const uint8_t v = s.Row(y)[x];
    return kind1 ? v >= 128 : v < 128;
  };
  // Stays one pixel inside the page, so that all eight neighbours of a visited pixel exist.
  for (int y = std::max(top, 1); y <= std::min(bottom, H - 2); ++y)
    for (int x = std::max(left, 1); x <= std::min(right, W - 2); ++x) {
      if (!set(x, y)) continue;
      const bool N = set(x, y - 1), S = set(x, y + 1), E = set(x + 1, y), Wt = set(x - 1, y);
      const bool NE = set(x + 1, y - 1), NW = set(x - 1, y - 1), SE = set(x + 1, y + 1), SW = set(x - 1, y + 1);
      const int b = !N + !S + !E + !Wt + !NE + !NW + !SE + !SW;
      // Goes on only with pixels that have at least five ink neighbours; an isolated dot has eight
      // paper neighbours and is left alone.
      if (b > 3) continue;
      const bool P = ((E || Wt || !N) && !(!S && !N && E && Wt)) || (!E && !Wt && N && !S);
      const bool X = (!SW && !NE) || (!SE && !NW) || (!NE && ((!Wt && N) || (!S && E))) ||
                     (!NW && ((!S && Wt) || (!E && N))) || (!SW && ((!N && Wt) || (!E && S)));
      const bool Q = SE || ((N || !E) && (Wt || !S));
      // A pixel stays only if P and Q hold and X does not. One inside solid ink stays, as does one
      // on a straight top edge (N, NE and NW missing). With just NE and SW missing, X is true and
      // the pixel is cleared.
      if (!(P && !X && Q)) s.Row(y)[x] = cleared;
    }
}

// Each corner area is about a seventieth of the page on a side: a width of 1400 gives columns 0 to
// 20 and 1380 to 1399, of which the clipping skips 0 and 1399. When both sides are below 70, dx
// and dy are 0 and nothing is thinned.
void ThinPageCorners(BitmapRecord* page) {
  const int W = page->pixelWidth, H = page->pixelHeight, dx = W / 70, dy = H / 70;
  ThinSetSamplesInRect(page, 0, 0, dx, dy);
  ThinSetSamplesInRect(page, W - dx, 0, W - 1, dy);
  ThinSetSamplesInRect(page, 0, H - dy, dx, H - 1);
  ThinSetSamplesInRect(page, W - dx, H - dy, W - 1, H - 1);
}

// Lets each component vote for the direction of its nearest neighbour of similar size and returns
// 1 when the vertical votes win. A tie, a cell without components and any failed step give 0.
int IsColumnTextCell(const BitmapRecord* page, int left, int top, int right, int bottom) {
  vkip::WorkingBitmap cell;
  if (vkip::Muted([&] {
        return CropImageCopy(cell.get(), page, VKIP_BITMAP_RECORD_SIZE, left, top, right - left + 1, bottom - top + 1);
      }) != VKIP_OK)
    return 0;
  const int w = cell->pixelWidth, h = cell->pixelHeight;
  ComponentRect anchor{};
  ComponentRect* cursor = &anchor;
  RectBlocks blocks;
  int count = 0;
  // A result of 0 is the failure here, unlike the crop above, which is compared with VKIP_OK.
  if (!vkip::Muted([&] {
        return FindComponentRectsExt(cell.get(), &count, &cursor, &blocks.chain, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0);
      }))
    return 0;
  struct Box {
    int l, t, r, b;  // inclusive
  };
  // At least one element is asked for, so a cell without components does not look like a failed
  // allocation.
  ScopedBlock<Box> boxes(VK_ALLOC(std::max(count, 1), sizeof(Box)));
  ScopedBlock<int32_t> dir(VK_ALLOC_ZEROED(std::max(count, 1), sizeof(int32_t)));
  if (!boxes || !dir) return 0;
  int n = 0;
  // The anchor carries no box, so the walk starts behind it; n < count keeps it inside the array.
  // Right and bottom lie one past the component and are made inclusive: 10 to 20 becomes 10 to 19.
  for (const ComponentRect* c = anchor.next; c && n < count; c = c->next)
    boxes[n++] = Box{c->left, c->top, c->right - 1, c->bottom - 1};
  for (int i = 0; i < n; ++i) {
    const Box& a = boxes[i];
    // The size is the longer side less 2. Sides of 12 and 22 give 10 and 20, and 20 < 22 lets them
    // pair; 12 and 24 give 22 < 22 and do not.
    const int si = std::max(a.b - a.t - 1, a.r - a.l - 1);
    int64_t best = INT_MAX;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const Box& o = boxes[j];
      const int sj = std::max(o.b - o.t - 1, o.r - o.l - 1);
      // Positive values are overlaps, negative ones gaps. Boxes at x 0 to 9 and 14 to 23 in the
      // same rows 0 to 9 give dx -5 and dy 9: distance 5, and dx < dy makes the direction
      // horizontal (1). Stacked boxes give -1. A pair that overlaps on neither axis is skipped.
      const int dx = std::min(a.r, o.r) - std::max(a.l, o.l), dy = std::min(a.b, o.b) - std::max(a.t, o.t);
      if (!(dx > 0 || dy > 0) || !(std::max(si, sj) < 2 * std::min(si, sj) + 2)) continue;
      const int64_t d = std::abs(std::min(dx, dy));
      if (d < best) {
        best = d;
        dir[i] = dx < dy ? 1 : -1;
      }
    }
  }
  int hCount = 0, vCount = 0;
  // Only fairly square components vote, and only if their shorter side exceeds this floor, which
  // keeps specks and ruling pieces out. A cell of 500 by 300 gives 3, so 4 pixels are needed.
  const int floor = std::max(std::min(w, h) / 100, 2);
  for (int i = 0; i < n; ++i) {
    const int bw = boxes[i].r - boxes[i].l + 1, bh = boxes[i].b - boxes[i].t + 1;
    const int shorter = std::min(bw, bh), longer = std::max(bw, bh);
    if (!(static_cast<float>(shorter) / longer > 0.5f && shorter > floor)) continue;
    if (dir[i] == 1) ++hCount;
    if (dir[i] == -1) ++vCount;
  }
  return vCount > hCount ? 1 : 0;
}

// Measures darkness and fine texture, lets cheap thresholds decide where they can, and collects
// objects only for what is left. a receives the dark count of each row and b that of each column;
// both need room for the longer side of the shrunk rectangle. The result is 1 or 0, and 0 also
// stands for a failure.
int ClassifyRectContent(const BitmapRecord* page, int32_t* a, int32_t* b, int singleCell, int left, int top, int right,
                        int bottom) {
  const int W = page->pixelWidth, H = page->pixelHeight;
  const bool small = W < 1000 || H < 1000;
  Samples s(page);
  if (!s.ok()) return 0;
  int l = std::min(std::max(left, 1), W - 3), r = std::min(std::max(right, 2), W - 2);
  int t = std::min(std::max(top, 1), H - 3), bt = std::min(std::max(bottom, 2), H - 2);
  // Takes a tenth off every side, so ruling lines along the cell's rim do not enter the counts:
  // 100 to 299 becomes 120 to 279.
  const int mx = static_cast<int>(std::floor(0.1f * static_cast<float>(r - l + 1)));
  const int my = static_cast<int>(std::floor(0.1f * static_cast<float>(bt - t + 1)));
  l += mx;
  r -= mx;
  t += my;
  bt -= my;
  const int cw = r - l + 1, ch = bt - t + 1;
  if (cw <= 0 || ch <= 0) return 0;
  const int span = std::max(cw, ch);
  std::memset(a, 0, static_cast<size_t>(span) * sizeof(int32_t));
  std::memset(b, 0, static_cast<size_t>(span) * sizeof(int32_t));
  int64_t darkTotal = 0, hChanges = 0, vChanges = 0;
  // Without branches: on dithered or ruled content the tests below change
  // from one pixel to the next.
  for (int y = t + 1; y <= bt - 2; ++y) {
    const uint8_t* row = s.Row(y);
    const uint8_t* up = s.Row(y - 1);
    const uint8_t* down = s.Row(y + 1);
    int32_t rowDark = 0, rowH = 0, rowV = 0;
    for (int x = l + 1; x <= r - 2; ++x) {
      const uint8_t v = row[x];
      // Every value below 255 counts as dark, light grey included.
      const int32_t dark = v < 255;
      rowDark += dark;
      b[x - l - 1] += dark;
      // Counts a pixel that differs from both its neighbours: 255 0 255 counts once in the middle,
      // while the plain edge 255 0 0 adds nothing. This measures dots and thin strokes rather than
      // outlines.
      rowH += (v != row[x - 1]) & (v != row[x + 1]);
      rowV += (v != up[x]) & (v != down[x]);
    }
    a[y - t - 1] += rowDark;
    darkTotal += rowDark;
    hChanges += rowH;
    vChanges += rowV;
  }
  const double area = static_cast<double>(cw) * ch;
  const float dark = static_cast<float>(100.0 * darkTotal / area);
  const float hc = static_cast<float>(100.0 * hChanges / area), vc = static_cast<float>(100.0 * vChanges / area);
  const float aspect = static_cast<float>(cw) / static_cast<float>(ch);
  if (small && dark < 30) return 0;
  if (aspect > 1.0f && dark < 15 && hc < 2 && vc < 1.6f) return 0;
  if (aspect > 4.5f && dark < 30 && hc < 2 && vc < 2) return 0;
  if (aspect > 6.0f && dark < 30) return 0;
  if (dark < 15) return 0;
  if ((dark < 25 && hc > 0.85f && vc > 0.85f) || (dark > 35 && hc > 0.55f && vc > 0.55f)) {
    // A row is on when a thirteenth of the width is dark, for a width of 160 from 12 pixels up.
    const int k = static_cast<int>(cw / 13);
    int full = 0;
    for (int i = 0; i < ch; ++i) full += a[i] >= k;
    if (full > 0.8 * ch && hc > 5 && vc > 5 && aspect < 4.5f) return 1;
    // Rows are counted up to index ch - 4, so the last three entries of a stay 0. With k above 0
    // they close a run that reaches the bottom, and no step is needed after the loop.
    int longest = 0, longRuns = 0, start = -1;
    bool prev = false;
    for (int i = 0; i < ch; ++i) {
      const bool on = a[i] >= k;
      if (on && !prev) start = i == 0 ? 1 : i;
      if (!on && prev && start >= 0) {
        const int len = i - start;
        longest = std::max(longest, len);
        longRuns += len > 10;
      }
      prev = on;
    }
    // Three or more separate runs of over 10 rows, as lines of text make them, rule the class out
    // before the looser tests below.
    if (longRuns > 2) return 0;
    if (hc > 1.5f && vc > 1.0f && aspect < 4.5f) return 1;
    if (longest > 0.8 * ch) return 1;
  }
  if (dark > 20 && hc > 0.85f && vc > 0.85f) return 1;
  if (dark > 50 && singleCell) return 1;
  const float ratio = static_cast<float>(std::min(r - l, bt - t)) / static_cast<float>(std::max(r - l, bt - t));
  if (!(ratio > 0.7f)) return 0;
  vkip::WorkingBitmap copy;
  if (vkip::Muted([&] { return CropImageCopy(copy.get(), page, VKIP_BITMAP_RECORD_SIZE, l, t, r - l, bt - t); }) !=
      VKIP_OK)
    return 0;
  ObjectRecord* recs = nullptr;
  int count = 0, ink = 0, tooMany = 0;
  const int c = vkip::Muted([&] {
    return CollectObjectRecords(copy.get(), &recs, &count, nullptr, nullptr, 0, &ink, 0, &tooMany, kObjectFilterNone,
                                nullptr, nullptr, 0, 0, 0);
  });
  // Takes the records over before the result is looked at, so they are freed on failure as well.
  ScopedBlock<ObjectRecord> hold(recs);
  if (c != VKIP_OK) return 0;
  int tallest = 0;
  for (int i = 0; i < count; ++i) tallest = std::max(tallest, recs[i].height);
  const double copyArea = static_cast<double>(copy->pixelWidth) * copy->pixelHeight;
  // Wants much ink in few objects, one of them nearly as high as the copy: at 200 by 200, more
  // than 15200 ink pixels, at most 18 objects and one taller than 170.
  return ink > 0.38 * copyArea && count < 19 && tallest > 0.85 * copy->pixelHeight ? 1 : 0;
}

// Filters the page in place. The size is 5 only when largePage is set and the longer side exceeds
// 3750, otherwise 3.
int ApplyPrefilterMaximum(BitmapRecord* page, int largePage) {
  const int size = largePage && std::max(page->pixelWidth, page->pixelHeight) > 3750 ? 5 : 3;
  return vkip::Muted([&] { return V_MaxFilterBitmap(page, size, 0); });
}

// Makes one pass down and one up and does not repeat them until nothing changes. Both images must
// be 8-bit and of equal size, otherwise the page is left as it is.
void ReconstructFromReference(BitmapRecord* p, const BitmapRecord* ref) {
  if (!p || !(p->stateFlags & VKB_STATE_ALLOCATED) || p->bitDepth != 8 || !ref || ref->bitDepth != 8 ||
      ref->pixelWidth != p->pixelWidth || ref->pixelHeight != p->pixelHeight)
    return;
  const bool kind1 = GetBitonalPaletteKind(p) == PALETTE_SENSE_BLACK_FIRST;
  // F is full ink and T full paper under the page's palette. Only these exact values take part: a
  // grey byte neither changes nor passes ink on.
  const uint8_t F = kind1 ? 255 : 0, T = kind1 ? 0 : 255;
  const int W = p->pixelWidth, H = p->pixelHeight;
  const size_t n = static_cast<size_t>(p->rowStride) + 8;
  ScopedBlock<uint8_t> above(VK_ALLOC(n, 1)), row(VK_ALLOC(n, 1)), below(VK_ALLOC(n, 1)), refRow(VK_ALLOC(n, 1));
  if (!above || !row || !below || !refRow) return;
  auto read = [&](const BitmapRecord* b, uint8_t* buf, int y) { return ReadImageRow(b, buf, y, b->rowStride) == VKIP_OK; };
  // Only a byte that is T on the page and F on the reference can change,
  // and a change turns it F: each pass lists those columns of its row once
  // (sixteen bytes compared at a time) and runs its two sweeps over the
  // list, in the same order as over every column, so each change sees the
  // changes before it.
  ScopedBlock<int> columns(VK_ALLOC(static_cast<size_t>(std::max(W, 1)), sizeof(int)));
  if (!columns) return;
  int* list = columns.get();
  const __m128i tv = _mm_set1_epi8(static_cast<char>(T)), fv = _mm_set1_epi8(static_cast<char>(F));
  auto candidates = [&](const uint8_t* c, const uint8_t* r) {
    int n = 0, x = 1;
    // A block must end before column W - 1, since the sweeps look at x + 1. With W = 34 the blocks
    // start at 1 and 17 and cover columns 1 to 32.
    for (; x + 16 <= W - 1; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, tv), _mm_cmpeq_epi8(b, fv))));
      // Takes the lowest set bit and then clears it, so columns come out in rising order, which
      // the sweeps rely on. Bits 1 and 4 at x = 1 give columns 2 and 5.
      for (; m; m &= m - 1) list[n++] = x + __builtin_ctz(m);
    }
    for (; x <= W - 2; ++x)
      if (c[x] == T && r[x] == F) list[n++] = x;
    return n;
  };
  // Downward: from above and the left, then from the right and below.
  for (int y = 1; y <= H - 3; ++y) {
    // The row above is read after its own change was written, so ink can travel down many rows in
    // one pass.
    if (!read(p, above.get(), y - 1) || !read(p, row.get(), y) || !read(p, below.get(), y + 1) ||
        !read(ref, refRow.get(), y))
      return;
    uint8_t* c = row.get();
    const uint8_t *a = above.get(), *d = below.get();
    const int n = candidates(c, refRow.get());
    for (int i = 0; i < n; ++i) {
      const int x = list[i];
      if (a[x] == F || c[x - 1] == F) c[x] = F;
    }
    // Goes through the list backwards, so that a column filled at x + 1 can fill x in the same
    // sweep.
    for (int i = n - 1; i >= 0; --i) {
      const int x = list[i];
      if (c[x] == T && (c[x + 1] == F || d[x] == F)) c[x] = F;
    }
    if (WriteImageRow(p, c, y, p->rowStride) != VKIP_OK) return;
  }
  // Upward: from below, then from the left.
  for (int y = H - 2; y >= 2; --y) {
    // The row below has already been rewritten by this pass, which carries ink upwards. The row
    // above is not consulted.
    if (!read(p, row.get(), y) || !read(p, below.get(), y + 1) || !read(ref, refRow.get(), y)) return;
    uint8_t* c = row.get();
    const uint8_t* d = below.get();
    const int n = candidates(c, refRow.get());
    for (int i = n - 1; i >= 0; --i) {
      const int x = list[i];
      if (d[x] == F) c[x] = F;
    }
    for (int i = 0; i < n; ++i) {
      const int x = list[i];
      if (c[x] == T && c[x - 1] == F) c[x] = F;
    }
    if (WriteImageRow(p, c, y, p->rowStride) != VKIP_OK) return;
  }
  MarkImageChanged(p);
}

void PrefilterGrayPage(BitmapRecord* page, int largePage) {
  if (!page || !(page->stateFlags & VKB_STATE_ALLOCATED) || page->bitDepth != 8) return;
  vkip::WorkingBitmap reference;
  // The copy must be taken before the maximum filter changes the page, as it is the only record of
  // the unfiltered ink. If it cannot be made, the page stays unfiltered.
  if (reference.Duplicate(page) != VKIP_OK) return;
  if (ApplyPrefilterMaximum(page, largePage) == VKIP_OK) ReconstructFromReference(page, reference.get());
}

}  // namespace vkip_zoning
