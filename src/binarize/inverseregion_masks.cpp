// Override masks of the inverse regions: built from the region's pixels,
// then framed boxes, grids of boxes and text lines inside the region are
// handed back to the binarizer and large holes made white.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_inverse.h"
#include "vkipcore_utils.h"

using vkip::ScopedBlock;

namespace {

// A region's records for the length of one step.
struct Records {
  // Filled by CollectRegionRecords, which leaves the pointer null and the count 0 when it finds no
  // component. The array belongs to this object, so pointers into it die with the enclosing scope.
  RegionRecord* r = nullptr;
  int n = 0;
  Records() = default;
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  ~Records() { ReleaseRegionRecords(r, n); }
};

// Copies the edges unchanged, so right - left is one less than Width(r).
RECT CornerRect(const RegionRecord& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// The mask of a region: W bytes a row, H rows.
struct Mask {
  // Borrowed from a record's overrideMask; the struct neither allocates nor frees it.
  uint8_t* m;
  // W is right - left and H is bottom - top of the region, each one less than Width and Height
  // give.
  int W, H;
  // Mask rows y0 .. y1 - 1 and columns x0 .. x1 - 1, clipped to the mask.
  void Fill(int x0, int y0, int x1, int y1, uint8_t v) const {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, W), y1 = std::min(y1, H);
    // A negative width would turn into a huge size_t in memset. An empty row range needs no such
    // test because the loop does not run.
    if (x1 <= x0) return;
    for (int y = y0; y < y1; ++y) std::memset(m + static_cast<size_t>(y) * W + x0, v, static_cast<size_t>(x1 - x0));
  }
  // The rows of a record given in corner coordinates: mask row i is page
  // row top + 1 + i of the region, so a corner box (l, t, r, b) covers mask
  // rows t - top .. b - top - 1.
  void FillBox(const RegionRecord& region, int l, int t, int r, int b, uint8_t v) const {
    Fill(l - region.left, t - region.top, r - region.left, b - region.top, v);
  }
  // Covers the W * H mask bytes only; the spare bytes that BuildMasks allocates behind them keep
  // their 255.
  void All(uint8_t v) const { std::memset(m, v, static_cast<size_t>(W) * H); }
};

int Count255(const uint8_t* row, int w) {
  int n = 0;
  for (int x = 0; x < w; ++x) n += row[x] == 255;
  return n;
}

// A tall region's rows that are nearly all background at its top and bottom
// are the margins of a frame around it: they go to the binarizer.
void OpenMarginRows(const Mask& mask) {
  const int W = mask.W, H = mask.H;
  // With W = 240 a row needs more than 220 background pixels to count, and 12 columns at each side
  // stay as built. At most a tenth of the rows is examined at either end.
  const int thr = W - W / 12, m = W / 20, n = static_cast<int>(static_cast<float>(H) * 0.1f);
  int r = -1;
  for (int y = 0; y < n; ++y) {
    if (Count255(mask.m + static_cast<size_t>(y) * W, W) <= thr) break;
    r = y;
  }
  // r is the last row of the run and Fill's end is exclusive, so row r itself keeps its pixels.
  // The run must also pass about a hundredth of the height: with H = 1000, r = 10 fails and r = 11
  // passes.
  if (r > 0 && H / r < 100) mask.Fill(m, 0, W - m, r, 255);
  r = -1;
  for (int y = H - 1; y >= H - n && y >= 0; --y) {
    if (Count255(mask.m + static_cast<size_t>(y) * W, W) <= thr) break;
    r = y;
  }
  // Here r is the innermost row of the run and is left out again, so a run of one row changes
  // nothing.
  if (r >= 0 && r < H - 1) mask.Fill(m, r + 1, W - m, H, 255);
}

int Height(const RegionRecord& r) { return r.bottom - r.top + 1; }
int Width(const RegionRecord& r) { return r.right - r.left + 1; }

// Steps 1 to 3 of the masks: every candidate's mask from its pixels.
int BuildMasks(BitmapRecord* page, RegionRecord* records, int count, uint8_t background, int64_t* total) {
  // Rows are read through pixelData only if the page is addressable and has no row mask; otherwise
  // each one goes through ReadImageRow into a buffer allocated at the first candidate.
  const bool direct = (page->stateFlags & VKB_STATE_ROWMASK) == 0 && (page->stateFlags & VKB_STATE_ADDRESSABLE) != 0;
  ScopedBlock<uint8_t> row;
  BeginImageAccess(page, 0);
  // Every return after BeginImageAccess goes through here, so the access is closed on failures
  // too.
  auto end = [&](int r) {
    EndImageAccess(page, 1, 1);
    return r;
  };
  for (int i = 0; i < count; ++i) {
    RegionRecord& rec = records[i];
    if (rec.inverseCandidate != 1) continue;
    *total += rec.pixelCount;
    if (!direct && !row) {
      row.reset(VK_ALLOC(static_cast<size_t>(page->rowStride) + 8, 1));
      if (!row) return end(VKIP_ERR_FAIL);
    }
    const int W = rec.right - rec.left, H = rec.bottom - rec.top;
    const size_t bytes = static_cast<size_t>(W + 1) * static_cast<size_t>(H + 1);
    auto* m = static_cast<uint8_t*>(VK_ALLOC(bytes, 1));
    if (m == nullptr) return end(VKIP_ERR_FAIL);
    // Stored before any row is read, so after a failed read the block is still reachable through
    // its record.
    rec.overrideMask = m;
    // The block holds (W + 1) * (H + 1) bytes but the mask uses only W * H. With W = 3 and H = 2,
    // 6 of the 12 bytes are mask and the other 6 become 255.
    std::memset(m + static_cast<size_t>(W) * H, 255, bytes - static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
      // Rows are offset by one and columns are not: mask cell (0, 0) is page column rec.left, row
      // rec.top + 1. FillBox relies on the same mapping.
      const int pageRow = rec.top + 1 + y;
      const uint8_t* src;
      if (direct) {
        src = page->pixelData + static_cast<ptrdiff_t>(pageRow) * page->rowStride;
      } else {
        const int r = ReadImageRow(page, row.get(), pageRow, page->rowStride);
        if (r != VKIP_OK) return end(r);
        src = row.get();
      }
      uint8_t* out = m + static_cast<size_t>(y) * W;
      // Only an exact match with the background level gives 255; a pixel one level away is already
      // part of the region and gets 0.
      for (int x = 0; x < W; ++x) out[x] = src[rec.left + x] == background ? 255 : 0;
    }
    if (direct && W < H) OpenMarginRows(Mask{m, W, H});
  }
  return end(VKIP_OK);
}

// Step 4: large holes come out white.
void WhitenHoles(RegionRecord* records, int count) {
  for (int i = 0; i < count; ++i) {
    RegionRecord& rec = records[i];
    if (rec.inverseCandidate != 1 || !rec.overrideMask || !rec.holeRects) continue;
    const Mask mask{rec.overrideMask, rec.right - rec.left, rec.bottom - rec.top};
    const RECT region = CornerRect(rec);
    for (int k = 0; k < rec.holeRectCount; ++k) {
      // Each hole takes four consecutive integers, in the order left, top, right, bottom.
      const int32_t* h = rec.holeRects + 4 * k;
      const RECT hole = {h[0], h[1], h[2], h[3]};
      RECT c;
      IntersectRect(&c, &hole, &region);
      // A hole must measure at least 11 pixels both ways after clipping to the region; smaller
      // ones, such as the insides of letters, keep what BuildMasks wrote.
      if (IsRectEmpty(&c) || c.right - c.left + 1 <= 10 || c.bottom - c.top + 1 <= 10) continue;
      // The value 254 keeps holes apart from the 255 of areas left to the binarizer. Later steps
      // may overwrite it, since they run after this one.
      mask.FillBox(rec, c.left, c.top, c.right, c.bottom, 254);
    }
  }
}

// Step 7: the levels that cover much of the region. Answers 1 to go on with
// the text search, 2 when the region is finished (solid), or a failure code.
int ScanLevels(BitmapRecord* page, RegionRecord& rec, const Mask& mask, int64_t area, float factor) {
  const uint64_t* hist = rec.histogram;
  const RECT region = CornerRect(rec);
  for (int g = 0; g < 256; ++g) {
    // With factor 3 a level must hold more than a third of the area, with factor 10 more than a
    // tenth: for an area of 30000 that is over 10000 or over 3000 pixels.
    if (!(static_cast<float>(hist[g]) * factor > static_cast<float>(area))) continue;
    Records level;
    // Side counts are requested because both IsBoxGrid and the frame test below read them.
    int r = CollectRegionRecords(page, static_cast<uint8_t>(g), &level.r, &level.n, 1, 1, 0, 0, region);
    if (r != VKIP_OK) return r;
    if (IsBoxGrid(level.r, level.n, page->pixelWidth, page->pixelHeight)) {
      // The grid opens the whole mask in any case, but the region is confirmed as inverse only
      // when this level covers more than 80 percent of it. The caller still runs the text search
      // afterwards.
      if (10 * static_cast<int64_t>(hist[g]) > 8 * area) rec.inverseConfirmed = 1;
      mask.All(255);
      return VKIP_OK;
    }
    const RegionRecord* b = nullptr;
    // Finds the component with the most pixels; on a tie the earlier one stays.
    for (int i = 0; i < level.n; ++i)
      if (level.r[i].pixelCount > 0 && (b == nullptr || level.r[i].pixelCount > b->pixelCount)) b = &level.r[i];
    if (b == nullptr) continue;
    const int hB = Height(*b), wB = Width(*b);
    // Counts the sides that the component follows almost completely. A 100 by 50 box with three
    // full sides and none at the fourth has held = 3 and passes, although around is only about
    // 0.67 if the missing side is a long one.
    const int held = (std::abs(hB - b->leftSideRows) < 8) + (std::abs(hB - b->rightSideRows) < 8) +
                     (std::abs(wB - b->bottomSideColumns) < 8) + (std::abs(wB - b->topSideColumns) < 8);
    const float around = static_cast<float>(b->leftSideRows + b->rightSideRows + b->bottomSideColumns + b->topSideColumns) /
                         static_cast<float>(2 * (wB + hB));
    if (!(held >= 3 || around > 0.85f)) continue;
    const float share = static_cast<float>(hist[g]) / static_cast<float>(area);
    if (g >= 229 && g <= 232 && share > 0.4f && share < 0.7f) {
      // The mask is cleared completely, holes included, and the 2 makes ProcessInverseRegions skip
      // FindTextLines for this region.
      mask.All(0);
      return 2;
    }
    // A framed box: the binarizer decides inside it, except for the
    // candidates nested in it.
    mask.FillBox(rec, b->left, b->top, b->right, b->bottom, 255);
    Records inner;
    r = CollectRegionRecords(page, static_cast<uint8_t>(g), &inner.r, &inner.n, 0, 0, 0, 0, CornerRect(*b));
    if (r != VKIP_OK) return r;
    r = ClassifyInverseCandidates(page, inner.r, inner.n);
    if (r != VKIP_OK) return r;
    for (int i = 0; i < inner.n; ++i) {
      const RegionRecord& c = inner.r[i];
      if (c.inverseCandidate == 1) mask.FillBox(rec, c.left, c.top, c.right, c.bottom, 0);
    }
  }
  return VKIP_OK;
}

// Steps 8 to 12: text lines in the region go to the binarizer; a region
// that is mostly text goes to it whole.
int FindTextLines(BitmapRecord* page, RegionRecord& rec, const Mask& mask, int64_t area) {
  // The page's region is used as scratch to limit the histogram to the mask's rectangle. It is
  // cleared on every path before the components are collected, and a region set by the caller does
  // not survive.
  ClearImageRegion(page);
  const RECT pixels = OverrideMaskRect(rec);
  int r = SetImageRegionRect(page, nullptr, &pixels, VKP_COMBINE_SET);
  if (r != VKIP_OK) {
    ClearImageRegion(page);
    return r;
  }
  uint64_t bins[256] = {};
  r = vkip::Muted([&] { return GetHistogram(page, bins, 256, 0, 0, 0); });
  ClearImageRegion(page);
  if (r != VKIP_OK) return r;
  uint32_t narrow[256];
  // The threshold routine takes 32-bit counts; the 64-bit bins are kept for the sum below.
  for (int v = 0; v < 256; ++v) narrow[v] = static_cast<uint32_t>(bins[v]);
  int32_t t = 0;
  OtsuLevelFromHistogram(narrow, &t, nullptr);
  uint64_t darkPixels = 0;
  // Counts the pixels strictly below the threshold, which later serve as the measure of how much
  // of the ink the text lines account for.
  for (int v = 0; v < t && v < 256; ++v) darkPixels += bins[v];

  Records dark;
  r = CollectRegionRecords(page, static_cast<uint8_t>(t), &dark.r, &dark.n, 0, 0, 1, 0, CornerRect(rec));
  if (r != VKIP_OK) return r;
  RegionRecord* d = dark.r;
  const int n = dark.n;
  for (int i = 0; i < n; ++i) {
    d[i].leftLink = d[i].rightLink = d[i].chainTail = nullptr;
    d[i].chainCharCount = d[i].chainAccepted = 0;
  }

  // Neighbours along a line: each component links to the nearest one on
  // its right that overlaps it enough vertically.
  auto linkable = [](const RegionRecord& c) {
    const int h = Height(c), w = Width(c);
    // (h / 2 + w) / h is the width in heights, rounded: at h = 20 a width of 65 gives 3 and
    // passes, 70 gives 4 and does not. Strokes under 3 pixels wide pass only up to a height of 18.
    return (w >= 3 || h <= 18) && (h / 2 + w) / h < 4;
  };
  for (int i = 0; i < n; ++i) {
    RegionRecord& a = d[i];
    const int ha = Height(a);
    if (!linkable(a) || ha <= 10 || 19 * ha >= page->pixelHeight) continue;
    for (int j = 0; j < n; ++j) {
      if (j == i || !linkable(d[j])) continue;
      RegionRecord& b = d[j];
      const int hb = Height(b);
      const int gap = b.left - a.right;
      // Boxes may overlap by 3 pixels or more only below a fifth of the smaller height: at 30
      // pixels a gap of -5 passes and -6 does not. This also rejects components well to the left
      // of a.
      if (gap <= -3 && !(5 * std::abs(gap) < std::min(ha, hb))) continue;
      if (!(static_cast<float>(gap) < 1.06f * static_cast<float>(std::max(ha, hb)))) continue;
      // The shared rows must exceed half of the taller box, which keeps neighbouring lines and
      // tall rules out of a chain.
      if (!(2 * (std::min(a.bottom, b.bottom) - std::max(a.top, b.top)) > std::max(ha, hb))) continue;
      bool take = true;
      if (RegionRecord* p = b.leftLink) {
        if (b.left - p->right < gap) {
          take = false;
        } else {
          p->rightLink = nullptr;
          b.leftLink = nullptr;
        }
      }
      if (RegionRecord* q = a.rightLink) {
        if (q->left - a.right < gap) continue;
        q->leftLink = nullptr;
        a.rightLink = nullptr;
      }
      if (take) {
        // Links are set and cut in pairs, so a chain never branches and can be walked by rightLink
        // alone.
        a.rightLink = &b;
        b.leftLink = &a;
      }
    }
  }

  int64_t chars = 0, chainArea = 0, boxes = 0;
  float ratio = 0.0f;
  for (int i = 0; i < n; ++i) {
    RegionRecord& head = d[i];
    // Only the leftmost member starts a walk, so each chain is measured once; components without
    // neighbours are passed over.
    if (head.leftLink != nullptr || head.rightLink == nullptr) continue;
    const int hHead = Height(head);
    int members = 0, c = 0, holed = 0, minGap = 1000, maxGap = 0, minH = hHead, maxH = hHead;
    RegionRecord* m = &head;
    for (int guard = 0; m != nullptr && guard < n; ++guard) {
      const int h = Height(*m), w = Width(*m);
      ++members;
      // Touching letters count by their width: 65 by 20 counts as 3 characters, while a narrow 5
      // by 20 stroke still counts as 1.
      c += std::max(1, (h / 2 + w) / h);
      head.chainTail = m;
      RegionRecord* next = m->rightLink;
      if (next == nullptr) break;
      if (h > 50 && static_cast<float>(w) / static_cast<float>(h) < 1.8f && next->largeHoleCount > 2) ++holed;
      const int gap = next->left - m->right;
      minGap = std::min(minGap, gap);
      maxGap = std::max(maxGap, gap);
      minH = std::min(minH, Height(*next));
      maxH = std::max(maxH, Height(*next));
      m = next;
    }
    head.chainCharCount = c;
    const RegionRecord& tail = *head.chainTail;
    bool equal = false;
    if (members == 2 && c == 2) {
      equal = std::abs(Height(tail) - hHead) < 2;
      auto fillOf = [](const RegionRecord& x) {
        return static_cast<float>(x.pixelCount) / (static_cast<float>(Width(x)) * static_cast<float>(Height(x)));
      };
      const float f1 = fillOf(head), f2 = fillOf(tail);
      // Two single characters whose fill differs by more than a factor of 2.5 are not taken for
      // text; zero members fails the members > 1 test below.
      if (std::min(f1, f2) / std::max(f1, f2) < 0.4f) members = 0;
    }
    // Low lines of 13 to 18 pixels need more than 15 members of one character each. The last
    // condition allows at most two extra characters from touching letters.
    bool accepted = (hHead > 18 || (hHead > 12 && c == members && members > 15)) && members > 1 &&
                    holed < members / 2 && c - members < 3;
    // Up to four characters are weak evidence, so heights must agree within about 8 percent and
    // gaps stay small: with minH = 40 the widest gap may be 9, or 11 for an equal pair.
    if (accepted && c <= 4)
      accepted = 100 * minH > 92 * maxH && (equal ? 35 * maxGap < 10 * minH : 40 * maxGap < 10 * minH);
    if (accepted) {
      // At least one gap must be tight. With minH = 30 the smallest may be 7, or 10 for an equal
      // pair; from 40 on the limit is minH / 5.5, so 8 at 44.
      if (minH < 40) accepted = equal ? minGap * 3 <= minH : minGap * 4 <= minH;
      else accepted = 5.5f * static_cast<float>(minGap) <= static_cast<float>(minH);
    }
    if (!accepted) continue;
    head.chainAccepted = 1;
    chars += c;
    const int64_t span = tail.right - head.left;
    chainArea += span * hHead;
    // The line's box with its surroundings: a span of 400 at height 40 adds 400 * 40 = 16000 to
    // chainArea, but 480 * 50 = 24000 here.
    boxes += static_cast<int64_t>(static_cast<double>(span + 2 * hHead) * (static_cast<double>(hHead) * 1.25));
    ratio = static_cast<float>(chainArea) / static_cast<float>(darkPixels);
    // These limits already satisfy the test after the loop, which opens the whole mask, so the
    // remaining chains need no measuring.
    if (chars > 120 && static_cast<double>(boxes) / static_cast<double>(area) > 0.1 && ratio > 0.75f) break;
  }

  if (static_cast<double>(boxes) / static_cast<double>(area) > 0.1 && (chars > 500 || (chars > 100 && ratio > 0.75f))) {
    rec.inverseConfirmed = 1;
    mask.All(255);
    return VKIP_OK;
  }
  for (int i = 0; i < n; ++i) {
    const RegionRecord& head = d[i];
    if (head.chainAccepted != 1) continue;
    const RegionRecord& tail = *head.chainTail;
    const int hh = head.bottom - head.top;
    // Padding grows with the line: hh = 40 gives 24 rows above and below and 46 columns at each
    // side. The head's top and bottom stand for the whole line; only the right edge comes from the
    // tail.
    const int pv = hh / 2 + 4, ph = (hh + 6) & ~1;
    const int l = std::max(head.left - ph, rec.left), t = std::max(head.top - pv, rec.top);
    const int r2 = std::min(tail.right + ph, rec.right), b = std::min(head.bottom + pv, rec.bottom);
    mask.FillBox(rec, l, t, r2, b, 255);
  }
  return VKIP_OK;
}

}  // namespace

int IsBoxGrid(const RegionRecord* records, int count, int pageWidth, int pageHeight) {
  if (records == nullptr || count < 60) return 0;
  struct Entry {
    int32_t index, score, width, height, group;
  };
  ScopedBlock<Entry> list(VK_ALLOC(static_cast<size_t>(count), sizeof(Entry)));
  // A failed allocation answers the same as no grid, so callers see no error.
  if (!list) return 0;
  const int t = static_cast<int>(static_cast<float>(std::max(pageWidth, pageHeight)) * 0.02f);
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const RegionRecord& r = records[i];
    const int w = Width(r), h = Height(r);
    // Both sides must exceed 2 percent of the longer page side, about 66 pixels on a page of 3300.
    if (std::min(w, h) > t) list[static_cast<size_t>(kept++)] = Entry{i, 0, w, h, 0};
  }
  if (kept < 15) return 0;
  int scored = 0;
  for (int k = 0; k < kept; ++k) {
    Entry& e = list[static_cast<size_t>(k)];
    const RegionRecord& r = records[e.index];
    const int w = e.width, h = e.height;
    const int sides = (std::abs(h - r.leftSideRows) < 4) + (std::abs(h - r.rightSideRows) < 4) +
                      (std::abs(w - r.bottomSideColumns) < 4) + (std::abs(w - r.topSideColumns) < 4);
    const float ratio = static_cast<float>(r.leftSideRows + r.rightSideRows + r.bottomSideColumns + r.topSideColumns) /
                        static_cast<float>(2 * (w + h));
    e.score = (sides >= 3 || ratio > 0.85f) ? static_cast<int>(ratio * 100.0f) : 0;
    // Compacts in place: scored never exceeds k, so no entry is overwritten before it is read.
    if (e.score != 0) list[static_cast<size_t>(scored++)] = e;  // scored ones to the front
  }
  // Of 15 large boxes at least 13 must be scored. Passing this also means scored is above zero for
  // the division at the end.
  if (static_cast<float>(scored) / static_cast<float>(kept) < 0.85f) return 0;
  // Two scored boxes whose heights differ by less than 3 are grouped; in
  // height order that is a neighbour within 2.
  Entry* s = list.get();
  std::sort(s, s + scored, [](const Entry& a, const Entry& b) { return a.height < b.height; });
  int grouped = 0;
  for (int k = 0; k < scored; ++k) {
    // Neighbours are compared pairwise, so heights 50, 52 and 54 are all grouped although the
    // outer two differ by 4.
    const bool prev = k > 0 && s[k].height - s[k - 1].height < 3;
    const bool next = k + 1 < scored && s[k + 1].height - s[k].height < 3;
    grouped += prev || next;
  }
  return static_cast<float>(grouped) / static_cast<float>(scored) >= 0.9f ? 1 : 0;
}

int ProcessInverseRegions(BitmapRecord* grey, RegionRecord* records, int count, uint8_t background,
                          int64_t* total) {
  // The mask code indexes rows by column, one byte a pixel.
  if (grey == nullptr || grey->bitDepth != 8) return VKIP_ERR_PARAM;
  int64_t sum = 0;
  int r = BuildMasks(grey, records, count, background, &sum);
  if (r != VKIP_OK) return r;
  // Holes come before the level and text steps, whose fills take precedence over them.
  WhitenHoles(records, count);
  for (int i = 0; i < count; ++i) {
    RegionRecord& rec = records[i];
    if (rec.inverseCandidate != 1 || rec.overrideMask == nullptr) continue;
    // Without a histogram (a small region) the mask stays as built.
    if (rec.histogram == nullptr) continue;
    const Mask mask{rec.overrideMask, rec.right - rec.left, rec.bottom - rec.top};
    const int w = Width(rec), h = Height(rec);
    const int64_t area = static_cast<int64_t>(w) * h;
    // Compact regions get the stricter share: 300 by 200 gives 3, while an elongated 300 by 100
    // gives 10.
    const float factor = static_cast<float>(std::min(w, h)) / static_cast<float>(std::max(w, h)) > 0.5f ? 3.0f : 10.0f;
    uint64_t held = 0;
    for (int v = 0; v < 256; ++v) held += rec.histogram[v];
    // Pixels of the rectangle missing from the histogram are credited to the background, so that
    // ScanLevels compares against the full area: 45000 counted of 60000 adds 15000. The record's
    // own histogram is changed.
    if (held < static_cast<uint64_t>(area)) rec.histogram[background] += static_cast<uint64_t>(area) - held;
    r = ScanLevels(grey, rec, mask, area, factor);
    // Must be tested before the failure check, which would otherwise return 2 as an error.
    if (r == 2) continue;
    if (r != VKIP_OK) return r;
    r = FindTextLines(grey, rec, mask, area);
    if (r != VKIP_OK) return r;
  }
  // Written only on success; after a failure the caller's value is untouched, while masks built so
  // far stay on their records.
  if (total) *total = sum;
  return VKIP_OK;
}
