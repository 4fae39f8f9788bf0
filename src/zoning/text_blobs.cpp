// The classic engine's text blobs: a reduced page is smeared along its rows
// so that the characters of a line run together, its components become
// blobs, and the blobs are classified as text, graphic or small marks by
// their heights and sizes, with marks attached to the text beside them and
// headings paired.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;

// Either side alone is enough: a 2000 by 500 page counts as small although it is wide.
bool SmallPage(int w, int h) { return w < 450 || h < 600; }

// Extents are plain differences without the + 1 that the component groups use, so a rectangle
// cleared to zeros has height 0.
int H(const ZoneCandidate& c) { return c.bottom - c.top; }
int Wd(const ZoneCandidate& c) { return c.right - c.left; }

// Gives the finder's blocks back on an early return. Code that frees the chain itself has to null
// the pointer afterwards, or the destructor frees it a second time.
struct RectBlocks {
  ComponentRect* chain = nullptr;
  ~RectBlocks() {
    if (chain) FreeComponentRectBlocks(chain);
  }
};

// Votes of equal heights; -1 without memory. The most-voted blobs' largest
// and smallest heights go to *hmax and *hmin.
int HeightVotes(const ZoneCandidate* list, int32_t count, int tol, int* hmax, int* hmin) {
  // The size is at least 1 so that an empty list does not ask for a zero-byte block, whose null
  // result would look like missing memory.
  ScopedBlock<int32_t> votes(VK_ALLOC_ZEROED(std::max(count, 1), sizeof(int32_t)));
  if (!votes) return VKIP_ERR_FAIL;
  int best = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Every blob is compared with itself too, so each has at least one vote and best is at least 1
    // for a list that is not empty. The cost grows with the square of the count.
    for (int32_t j = 0; j < count; ++j) votes[i] += std::abs(H(list[i]) - H(list[j])) <= tol;
    best = std::max(best, votes[i]);
  }
  *hmax = INT32_MIN;
  *hmin = INT32_MAX;
  // All blobs that share the top vote take part, even from separate height clusters. Heights 10,
  // 10, 40, 40 with tolerance 2 get two votes each and give hmin 10 and hmax 40.
  for (int32_t i = 0; i < count; ++i)
    if (votes[i] == best) {
      *hmax = std::max(*hmax, H(list[i]));
      *hmin = std::min(*hmin, H(list[i]));
    }
  return VKIP_OK;
}

// Clears all kinds first, so it has to run before the steps that classify by size, attach marks or
// pair headings. Blobs that fit no rule keep kind 0, which ClassifySizes then settles.
int ClassifyHeights(const BitmapRecord* page, ZoneCandidate* list, int32_t count, bool small) {
  for (int32_t i = 0; i < count; ++i) list[i].kind = 0;
  if (count == 0) return VKIP_OK;
  const int Hp = page->pixelHeight, Wp = page->pixelWidth;
  int hmax = 0, hmin = 0;
  // A small page groups heights much more loosely: 500 rows give 2 + 40 = 42 there, while 1000
  // rows of a regular page give 2 + 20 = 22.
  VKIP_TRY(HeightVotes(list, count, small ? 2 + 4 * Hp / 50 : 2 + Hp / 50, &hmax, &hmin));
  // With hmax 30 and hmin 20 the tolerance is 17, so heights 13 to 47 are text; avg is 25, s1 is
  // 11.5 and s2 is 7.5. The floor of 6 keeps the mark limits usable when the voted heights are
  // tiny.
  const int tol = hmax / 2 + 2, avg = (hmin + hmax) / 2, M = Wp / 100;
  const double s1 = std::max(6.0, avg * 0.5 - 1.0), s2 = std::max(6.0, avg * 0.3);
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& c = list[i];
    const int h = H(c), w = Wd(c);
    // Tested before the mark rules, so a low blob still counts as text when the dominant height is
    // low: hmax 12 has tolerance 8 and takes in heights from 4 up.
    if (std::abs(h - hmax) <= tol) {
      c.kind = kKindText;
    } else if (small) {
      if (h < s1 && (w < M || h < s2)) c.kind = kKindMark;
    } else if (h < static_cast<int>(s1)) {
      // Here a mark has to be both narrow and low. A wide blob that is very low becomes text, and
      // one between the two limits stays 0: with the limits 11 and 7, a wide blob of height 9 is
      // left for the size rule.
      if (w < M && h < M) c.kind = kKindMark;
      else if (h < static_cast<int>(s2)) c.kind = kKindText;
    }
  }
  return VKIP_OK;
}

// Both ends are included, and nothing matches when hi is below lo.
bool Within(int v, int lo, int hi) { return lo <= v && v <= hi; }

}  // namespace

// The factor by which FindTextBlobs multiplies blob coordinates to reach page coordinates. A 1000
// by 1400 page gives 0.5 * 1000 / 500 = 1.0 and a 2000 by 3000 page 2.0. It can also fall below 1:
// 480 by 640 gives 0.5.
double TextAnalysisScale(int w, int h) {
  if (SmallPage(w, h)) return 1.0;
  double s = 1.0;
  if (w > h && h > 700) s = h / 700.0;
  else if (w <= h && w > 500) s = w / 500.0;
  return 0.5 * s;
}

// Turns every sample of value 0 into a run of k zeros around it and all else into 255. For k = 5,
// a is 3 and b is 2, so a dark sample at x covers x - 2 to x + 2. Two dark samples therefore merge
// when they are at most k apart, which closes gaps of up to k - 1 light samples.
int SmearDarkRunsHorizontally(BitmapRecord* page, int k) {
  if (k < 1) return VKIP_ERR_PARAM;
  if (!page || !(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(page));
  vkip::FixHighBit(page);
  VKIP_TRY(vkip::CheckFormat(page));
  VKIP_TRY(vkip::CheckUnsigned(page));
  if (page->bitDepth != 8) return VKIP_ERR_DEPTH;
  const int w = page->pixelWidth, h = page->pixelHeight, a = (k + 1) / 2, b = k - a;
  ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(page->rowStride) + 8, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(page->rowStride) + 8, 1));
  // Checked before image access begins, so this return leaves no access open.
  if (!in || !out) return VKIP_ERR_FAIL;
  BeginImageAccess(page, 0);
  int r = VKIP_OK;
  for (int y = 0; y < h && r == VKIP_OK; ++y) {
    // Source and result rows are separate buffers; smearing in place would let freshly darkened
    // samples spread again and run to the end of the row.
    if ((r = ReadImageRow(page, in.get(), y, page->rowStride)) != VKIP_OK) break;
    std::memset(out.get(), 255, static_cast<size_t>(page->rowStride));
    // Each dark sample darkens its reach; what an earlier sample already
    // darkened is not written again, so a row costs its width.
    int filled = -1;
    const uint8_t* row = in.get();
    for (int x = 0; x < w; ++x) {
      if (row[x] != 0) continue;
      // With k = 5 and dark samples at 10 and 12, the first writes 8 to 12 and the second only 13
      // to 14. When the reach is already covered, from exceeds to and nothing is written.
      const int from = std::max({0, x - a + 1, filled + 1}), to = std::min(w - 1, x + b);
      if (from <= to) std::memset(out.get() + from, 0, static_cast<size_t>(to - from + 1));
      filled = std::max(filled, to);
    }
    r = WriteImageRow(page, out.get(), y, page->rowStride);
  }
  // Reached after a failed read or write as well, so that each begin has its end; the result code
  // is passed along.
  EndImageAccess(page, 0, r);
  if (r == VKIP_OK) MarkImageChanged(page);
  return r;
}

int SmearPageHorizontally(BitmapRecord* page) {
  const int view = page->viewCode;
  // The page is turned to view 1 first because rows must run along the text lines, and the width
  // used for the reach below has to be the one after turning.
  if (view != 1) VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, page, page->recordSize, 1); }));
  // The reach grows with the page: 600 samples give 4, and anything under 450 gets the minimum of
  // 2.
  const int r = SmearDarkRunsHorizontally(page, std::max(page->pixelWidth / 150, 2));
  if (r == VKIP_OK && view != 1)
    return vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, page, page->recordSize, view); });
  return r;
}

// The caller owns *list and has to free it even after some failures: once allocated it stays set
// when the memory for the rectangles is missing, with *count still 0.
int FindTextBlobs(const BitmapRecord* page, BitmapRecord* smeared, ZoneCandidate** list, int32_t* count, double s) {
  *list = nullptr;
  *count = 0;
  const int Hp = page->pixelHeight;
  s = TextAnalysisScale(page->pixelWidth, Hp);
  // A smeared page this small is taken as not reduced, so its coordinates are used one to one.
  if (smeared->pixelWidth < 450 || smeared->pixelHeight < 600) s = 1.0;
  // An unknown (zero) resolution counts as equal to the other.
  const int ratio = page->dpiX > 0 && page->dpiY > 0 ? page->dpiX / page->dpiY : 1;
  // The division is whole-numbered: 200 by 100 dpi gives 2, while 100 by 200 gives 0 and is raised
  // to 1.
  const int r = std::max(1, ratio);
  // The second part counts the page rows lost by reducing and enlarging again. With 1001 rows and
  // s = 2, 500 * 2 = 1000 leaves one row, so blobs are padded by 1 at equal resolutions.
  const int pad = r - 1 + (Hp - static_cast<int>(static_cast<int>(Hp / s) * s));
  // A dummy head for the finder's list: the results are read from anchor.next on, and the anchor
  // holds no component.
  ComponentRect anchor{};
  ComponentRect* cursor = &anchor;
  RectBlocks blocks;
  int n = 0;
  if (!vkip::Muted([&] {
        return FindComponentRectsExt(smeared, &n, &cursor, &blocks.chain, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     0);
      }))
    return VKIP_ERR_FAIL;
  *list = static_cast<ZoneCandidate*>(VK_ALLOC_ZEROED(static_cast<size_t>(2) * n + 1000, sizeof(ZoneCandidate)));
  if (!*list) return VKIP_ERR_FAIL;
  // A page without components is a success with an empty but allocated list.
  if (n == 0) return VKIP_OK;
  ScopedBlock<RECT> rects(VK_ALLOC(n, sizeof(RECT)));
  if (!rects) return VKIP_ERR_FAIL;
  // The finder's list order reversed, then a stable sort by top and left.
  int k = n;
  // Filling runs from the back and stops at slot 0 should the chain hold more than n entries. A
  // shorter chain leaves a gap at the front: 3 entries with n = 5 fill slots 4, 3 and 2, so the
  // used part starts at k = 2.
  for (const ComponentRect* c = anchor.next; c && k > 0; c = c->next) rects[--k] = RECT{c->left, c->top, c->right, c->bottom};
  const int got = n - k;
  RECT* first = rects.get() + k;
  std::stable_sort(first, first + got, [](const RECT& x, const RECT& y) {
    return x.top != y.top ? x.top < y.top : x.left < y.left;
  });
  // The rectangles have been copied by value, so the finder's blocks are no longer needed.
  FreeComponentRectBlocks(blocks.chain);
  blocks.chain = nullptr;
  const int cut = static_cast<int>(s);
  int32_t m = 0;
  for (int i = 0; i < got; ++i) {
    const RECT& c = first[i];
    // Drops specks of at most 5 by 5, measured in smeared pixels before scaling; a 6 by 1 streak
    // is kept.
    if (!(c.right - c.left > 5 || c.bottom - c.top > 5)) continue;
    ZoneCandidate& b = (*list)[m++];
    // All four edges are shifted by cut after the limits to the page are applied. With s = 2 and
    // pad 1, the box 10, 20, 60, 30 becomes 18, 36, 118, 59, provided the page is tall enough.
    b.left = static_cast<int>(std::max(c.left * s, 0.0)) - cut;
    b.top = std::max(static_cast<int>(c.top * s) - pad - 1, 0) - cut;
    b.right = static_cast<int>(c.right * s) - cut;
    b.bottom = std::min(static_cast<int>(c.bottom * s) + pad, Hp - 1) - cut;
    b.lineHeight = b.bottom - b.top;
    b.width = b.right - b.left;
  }
  *count = m;
  return VKIP_OK;
}

// The two variants differ in the vote tolerance and in what counts as a mark; the choice between
// them is the caller's.
int ClassifyBlobsByHeight(const BitmapRecord* page, ZoneCandidate* list, int32_t count) {
  return ClassifyHeights(page, list, count, false);
}
int ClassifyBlobsByHeightSmall(const BitmapRecord* page, ZoneCandidate* list, int32_t count) {
  return ClassifyHeights(page, list, count, true);
}

namespace {

// Marks wide enough become text; unclassified blobs of at least the given
// share of the page's area or height become graphic, the others text.
void ClassifySizes(ZoneCandidate* list, int32_t count, int W, int64_t area, int tall) {
  // At width 1500 a mark becomes text from 20 pixels on. At width 200 the limit is 4, so the fixed
  // minimum of 6 decides. After this pass no blob has kind 0.
  const int wide = 2 * std::max(W / 150, 2);
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& c = list[i];
    const int w = Wd(c), h = H(c);
    if (c.kind == kKindMark && w >= 6 && w >= wide) c.kind = kKindText;
    else if (c.kind == 0) c.kind = static_cast<int64_t>(w) * h >= area || h >= tall ? kKindGraphic : kKindText;
  }
}

}  // namespace

int ClassifyBlobsBySize(const BitmapRecord* page, ZoneCandidate* list, int32_t count) {
  // Single-precision products on a regular page.
  const int W = page->pixelWidth, Hp = page->pixelHeight;
  // A 1000 by 1400 page gives an area limit of 70000 and a height limit of 70. Double precision
  // could move the truncated limits by one on some page sizes.
  ClassifySizes(list, count, W, static_cast<int64_t>(0.05f * static_cast<float>(W) * static_cast<float>(Hp)),
                static_cast<int>(0.05f * static_cast<float>(Hp)));
  return VKIP_OK;
}

int ClassifyBlobsBySizeSmall(const BitmapRecord* page, ZoneCandidate* list, int32_t count) {
  const int W = page->pixelWidth, Hp = page->pixelHeight;
  // Small pages use a tenth instead of a twentieth: 400 by 500 gives 20000 and 50. Starting with
  // 0.1 keeps the whole product in floating point, so it cannot overflow an int.
  ClassifySizes(list, count, W, static_cast<int64_t>(0.1 * W * Hp), static_cast<int>(0.1 * Hp));
  return VKIP_OK;
}

// A mark turned into text serves at once as an anchor for the marks after it in the list, so a row
// of marks can attach one after another and the list order affects the result. Below a page width
// of 400 the slack d is 0 and edges have to agree exactly.
int AttachMarksToText(const BitmapRecord* page, ZoneCandidate* list, int32_t count) {
  const int d = (page->pixelWidth / 100) / 4;
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& m = list[i];
    if (m.kind != kKindMark) continue;
    for (int32_t j = 0; j < count; ++j) {
      const ZoneCandidate& t = list[j];
      if (j == i || t.kind != kKindText) continue;
      const int th = H(t);
      bool match = false;
      // One edge of the mark inside the text's rows is enough, and the reach to either side is
      // three text heights: 90 pixels for text 30 high.
      if (Within(m.top, t.top, t.bottom) || Within(m.bottom, t.top, t.bottom))
        match = Within(m.left, t.right, t.right + 3 * th) || Within(m.right, t.left - 3 * th, t.left);
      if (!match)
        match = std::abs(m.top - t.top) <= d && std::abs(m.bottom - t.bottom) <= d && std::abs(H(m) - th) <= d &&
                (std::abs(m.left - t.right) <= Wd(m) || std::abs(m.right - t.left) <= Wd(m));
      if (match) {
        m.kind = kKindText;
        break;
      }
    }
  }
  return VKIP_OK;
}

// Looks only at blobs that end in the top third of the page and turns both into text when they sit
// side by side with similar sizes. At least one of the two must not be text yet. A blob promoted
// as b can in its own turn as a pull in a further neighbour.
int PairHeadingBlobs(const BitmapRecord* page, ZoneCandidate* list, int32_t count) {
  const int W = page->pixelWidth, Hp = page->pixelHeight, T3 = Hp / 3;
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& a = list[i];
    if (!(a.bottom < T3)) continue;
    for (int32_t j = 0; j < count; ++j) {
      ZoneCandidate& b = list[j];
      if (j == i || (a.kind == kKindText && b.kind == kKindText) || b.bottom >= T3) continue;
      if (!Within(a.top, b.top, b.bottom) && !Within(a.bottom, b.top, b.bottom)) continue;
      // Blobs may overlap by up to 10 pixels or lie apart by up to the height of a, so the test
      // can differ when the roles are swapped.
      const bool beside = (a.left >= b.right - 10 && a.left - b.right <= H(a)) ||
                          (b.left >= a.right - 10 && b.left - a.right <= H(a));
      if (!beside) continue;
      // The zero tests protect the two divisions below.
      if (!(Wd(a) < W / 2 && Wd(b) < W / 2 && H(a) < Hp / 2 && H(b) < Hp / 2) || Wd(a) == 0 || H(a) == 0) continue;
      const double rw = static_cast<double>(Wd(b)) / Wd(a), rh = static_cast<double>(H(b)) / H(a);
      if (rw > 0.5 && rw < 2.0 && rh > 0.5 && rh < 2.0) {
        a.kind = kKindText;
        b.kind = kKindText;
        break;
      }
    }
  }
  return VKIP_OK;
}

// Keeps the list order and needs room in out for every match, at worst count entries. The array
// must be a separate one, because an output entry is cleared before the source entry is read.
int SelectCandidatesByKind(const ZoneCandidate* list, int32_t count, ZoneCandidate* out, int32_t* outCount,
                           int32_t kind) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i].kind != kind) continue;
    ZoneCandidate& o = out[n++];
    std::memset(&o, 0, sizeof o);
    o.left = list[i].left;
    o.top = list[i].top;
    o.right = list[i].right;
    o.bottom = list[i].bottom;
    std::memcpy(o.carried1, list[i].carried1, sizeof o.carried1);
    std::memcpy(o.carried2, list[i].carried2, sizeof o.carried2);
    o.lineHeight = list[i].lineHeight;
    o.width = list[i].width;
    o.kind = kind;
  }
  *outCount = n;
  return VKIP_OK;
}

// The entry stays in the list with its kind and stored sizes; only the rectangle becomes empty, so
// indices and count stay valid. A block 7 high and 300 wide is cleared, one 8 high is kept.
void ClearThinBlocks(ZoneCandidate* list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& c = list[i];
    const int h = H(c), w = Wd(c);
    if ((h < 8 && w > 200) || (w < 8 && h > 200)) c.left = c.top = c.right = c.bottom = 0;
  }
}

// Works on t itself, so a failing step leaves it partly processed.
int PrepareTablePage(BitmapRecord* t) {
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(t, 8); }));
  vkip::WorkingBitmap t2;
  // The copy has to be taken before the first blur, so that both directions start from the same
  // grey page.
  VKIP_TRY(t2.Duplicate(t));
  auto run = [&](auto&& f) { return vkip::Muted(f); };
  // Along the columns (90 degrees), then along the rows, each thresholded;
  // the darker of the two is kept.
  VKIP_TRY(run([&] { return DirectionalBlur(t, 25, 9000, 0); }));
  VKIP_TRY(run([&] { return ThresholdImage(t, 128, 255, 0, 0xFFFFFF, 0); }));
  VKIP_TRY(run([&] { return DirectionalBlur(t2.get(), 50, 0, 0); }));
  VKIP_TRY(run([&] { return ThresholdImage(t2.get(), 128, 255, 0, 0xFFFFFF, 0); }));
  VKIP_TRY(run([&] { return CombineImages(t, 0, 0, t->pixelWidth, t->pixelHeight, t2.get(), 0, 0, 0x0A00); }));
  VKIP_TRY(run([&] { return ThresholdImage(t, 200, 255, 0, 0xFFFFFF, 0); }));
  return run([&] { return ChangeBitsPerPixel(t, t, VKIP_BITMAP_RECORD_SIZE, 1, VKB_CBPP_PLAIN, 0, nullptr, 0, 0, 0); });
}

}  // namespace vkip_zoning
