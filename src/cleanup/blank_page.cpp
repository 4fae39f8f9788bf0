// The blank-page detector: whether a scanned page carries content, and how
// sure the verdict is (in hundredths of a per cent).
//
// Default mode: a quick verdict from the advanced zoning engine's component
// statistics on a copy of the page (reduced to 1024 pixels across for large
// pages); when that leaves the question open, a chain of ink measurements on
// the page cropped to its margins, with optional despeckling, line removal
// and auto-trim between them. Zone-analysis mode: the engine's quick mode on
// a cleaned 1-bit copy, read back by DecideBlankByZones, with a second pass
// on the copy turned a quarter when the components look like vertical text.
// The caller's pixels are never changed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_pages.h"
#include "vkipcore_zoning_advanced.h"

namespace {

using vkip::WorkingBitmap;

// Confidences run from 0 to 10000 in hundredths of a per cent, so this stands for 100 %.
constexpr int kCertain = 10000;

// Options of the zoning engine's reduced modes.
constexpr uint32_t kStatisticsOptions = 0x11008001u;
constexpr uint32_t kQuickFirstPass = 0x10008001u;
constexpr uint32_t kQuickSecondPass = 0x90008001u;  // no worker threads, the copy left as it is
constexpr uint32_t kQuickDensityTest = 0x2000000u;

constexpr int64_t kReducePixels = 1048576;  // pages from this size on are judged first at 1024 across
constexpr int kReducedWidth = 1024;

int Confidence(double p, int base) {
  return static_cast<int>(std::min<int64_t>(kCertain, static_cast<int64_t>(p * 666) + base));
}

// Black ink at a level: pixels below 128 (with the flag) or 190 / 191 become
// black, then the page is packed to 1 bit. A 1-bit page stays as it is.
int BinarizeCopy(BitmapRecord* copy, int level) {
  if (copy->bitDepth == 1) return VKIP_OK;
  // The level has to be applied before the packing, because a page already at 1 bit has no grey
  // values left to compare with it.
  int r = vkip::Muted([&] { return ThresholdImage(copy, level, 255, 0x000000, 0xFFFFFF, 0); });
  if (r != VKIP_OK) return r;
  return vkip::Muted(
      [&] { return ChangeBitsPerPixel(copy, copy, VKIP_BITMAP_RECORD_SIZE, 1, VKB_CBPP_PLAIN, 0, nullptr, 0, 0, 0); });
}

// The zoning engine's outputs of one quick-mode call.
struct QuickModeCall {
  VEXAZONEDATA* zones = nullptr;
  RECT* small = nullptr;
  RECT* big = nullptr;
  int* lengths = nullptr;
  int count = 0, chains = 0, bigCount = 0, mean = 0, linked = 0;
};

}  // namespace

// ---------------------------------------------------------------- measurements

int MeasureInkRatio(const BitmapRecord* bitmap, uint64_t* black, uint64_t* white, double* ratio) {
  // The ratio is black per hundred white pixels, not a share of the page: 50 black against 950
  // white give 5.26. Pixels between the two end bins count for neither, so callers binarize first.
  // A page without white is given one white pixel, which avoids a division by zero and makes the
  // ratio very large.
  uint64_t bins[256];
  // A failed histogram is an error, never a verdict from stale counts.
  const int r = GetHistogram(bitmap, bins, 256, 0x11, 0, 0);
  if (r != VKIP_OK) return r;
  *black = bins[0];
  *white = bins[255] ? bins[255] : 1;
  *ratio = static_cast<double>(*black) / static_cast<double>(*white) * 100.0;
  return VKIP_OK;
}

// Each box votes with its nearest neighbour: one close above or below lowers the score, one close
// beside raises it, and a negative total suggests vertical text. *angle is written only when the
// result is clear enough, so the caller must set it beforehand.
int EstimateTextOrientation(const BitmapRecord* page, const VEXAZONEDATA* zones, int count, int* angle) {
  struct Box {
    int left, top, right, bottom, w, h;
  };
  // Boxes whose width plus height is below this are dropped as too small to vote. A 12 x 12 box
  // (24) is dropped on a large 300 dpi page but kept elsewhere.
  const int floor =
      (page->dpiX >= 300 && page->dpiY >= 300 && std::max(page->pixelWidth, page->pixelHeight) > 1500) ? 25 : 12;
  // At least one entry is requested, so that an empty list cannot be taken for a failed
  // allocation.
  vkip::ScopedBlock<Box> kept(static_cast<Box*>(VK_ALLOC(std::max(count, 1), sizeof(Box))));
  if (!kept) return VKIP_ERR_FAIL;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const RECT& r = zones[i]._location;
    // The right and bottom edges are inclusive, hence the + 1: columns 10 to 19 are 10 wide.
    const Box b{r.left, r.top, r.right, r.bottom, r.right - r.left + 1, r.bottom - r.top + 1};
    if (b.w + b.h >= floor) kept[n++] = b;
  }
  // The page diagonal serves as "no neighbour": a distance has to be strictly below it to be
  // chosen.
  const int64_t D = static_cast<int64_t>(
      std::sqrt(double(page->pixelWidth) * page->pixelWidth + double(page->pixelHeight) * page->pixelHeight));
  int score = 0;
  for (int i = 0; i < n; ++i) {
    const Box& a = kept[i];
    int64_t best = D;
    int nearest = -1;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const Box& b = kept[j];
      // Positive means that at least three columns are shared: 0..10 and 8..20 give 10 - 8 - 1 =
      // 1. Otherwise the negated value is the gap plus two: 0..10 and 15..20 give -6 for the four
      // columns between them. oy does the same for rows.
      const int64_t ox = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left) - 1;
      const int64_t oy = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top) - 1;
      int64_t d = D;
      if (ox > 0 && oy > 0) {
        // A box nested in another is passed over as a neighbour, while a partial overlap counts as
        // distance 0 and later costs the box its vote.
        const bool aInB = a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
        const bool bInA = b.left >= a.left && b.right <= a.right && b.top >= a.top && b.bottom <= a.bottom;
        d = (aInB || bInA) ? D : 0;
      } else if (ox > 0) {
        // The boxes stand one above the other. They are compared only when the narrower is wider
        // than a fifth of the other, so 10 against 50 fails and 11 against 50 passes. Boxes that
        // share neither columns nor rows keep the distance D, so diagonal neighbours do not count.
        if (5 * std::min(a.w, b.w) > std::max(a.w, b.w)) d = -oy;
      } else if (oy > 0) {
        if (5 * std::min(a.h, b.h) > std::max(a.h, b.h)) d = -ox;
      }
      if (d < best) {
        best = d;
        nearest = j;
      }
    }
    // No vote comes from a box without a neighbour or from one that overlaps its nearest box.
    if (nearest < 0 || best <= 0) continue;
    const Box& m = kept[nearest];
    // Only the index of the nearest box was kept, so the direction is worked out again: shared
    // columns mean that it lies above or below.
    const int64_t ox = int64_t(std::min(a.right, m.right)) - std::max(a.left, m.left) - 1;
    if (ox > 0) {
      // The neighbour must be closer than a quarter of the wider box, with 16 as the least size.
      // For widths 10 and 12 a distance of 3 votes (12 < 16) and one of 4 does not.
      if (4 * best < std::max({16, a.w, m.w})) --score;
    } else if (4 * best < std::max({16, a.h, m.h})) {
      ++score;
    }
  }
  // Up to 100 boxes, one net vote for vertical is enough; beyond that it takes five. A score of -3
  // gives 90 with 80 boxes but 0 with 150. With 100 boxes or fewer and a score of 0 or more,
  // *angle stays as it was.
  if (score < 0 && (score <= -5 || n <= 100)) *angle = 90;
  else if (score > -5 && n > 100) *angle = 0;
  return VKIP_OK;
}

// ---------------------------------------------------------------- zone analysis

void FreeZoneStatistics(ZoneStatistics* s) {
  // All arrays belong to the statistics record, including the widths allocated while judging. The
  // pointers are cleared afterwards so that a repeated call frees nothing twice; the counts are
  // left alone.
  if (s->zones) VK_FREE(s->zones);
  if (s->bigRects) VK_FREE(s->bigRects);
  if (s->chainLengths) VK_FREE(s->chainLengths);
  if (s->smallRects) VK_FREE(s->smallRects);
  if (s->widths) VK_FREE(s->widths);
  s->zones = nullptr;
  s->bigRects = nullptr;
  s->chainLengths = nullptr;
  s->smallRects = nullptr;
  s->widths = nullptr;
}

int CountSmallEntries(const ZoneStatistics& s) {
  // Unused entries are all zero, and so is the rectangle of a one-pixel
  // component at (0, 0): the count runs to the last entry holding anything,
  // and such a component (always small) counts when nothing follows it.
  if (!s.smallRects) return 0;
  int count = 0;
  // Empty entries before the last filled one are counted too: with entries 0, 1 and 3 filled the
  // result is 4. The array must hold componentCount entries.
  for (int i = 0; i < s.componentCount; ++i) {
    const RECT& r = s.smallRects[i];
    if (r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0) count = i + 1;
  }
  // The small list alone cannot tell an unused entry from a pixel at the origin, so the full
  // component list is asked.
  if (count == 0 && s.zones) {
    for (int i = 0; i < s.componentCount; ++i) {
      const RECT& r = s.zones[i]._location;
      if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) return 1;
    }
  }
  return count;
}

// Each limit belongs to the next step: 1499 gives 10 and 1500 gives 15. A page 2480 pixels across
// its shorter side gets 19.
int BlankWidthThreshold(int shorterSide) {
  if (shorterSide < 1500) return 10;
  if (shorterSide < 2000) return 15;
  if (shorterSide < 3000) return 19;
  if (shorterSide < 4000) return 22;
  if (shorterSide < 6000) return 25;
  return 28;
}

// The rules are tried in order and the first that applies decides, always with full confidence.
// State 0 is left only on a first pass whose components look vertical, which asks the caller for a
// pass on the turned copy. The arrays stay with the caller, also on failure.
int ZoneVerdictFromStatistics(const BitmapRecord* copy, const BitmapRecord* page, const ZoneVerdictParams& params,
                              ZoneStatistics* s, ZoneVerdict* verdict) {
  auto decide = [&](int blank) {
    verdict->state = 1;
    verdict->isBlank = blank;
    verdict->confidence = kCertain;
    return VKIP_OK;
  };
  auto vertical = [&](bool* undecided) {
    // The start value matters, since the estimate may leave the angle unwritten; that then reads
    // as not vertical.
    int angle = 0;
    const int r = EstimateTextOrientation(copy, s->zones, s->zones ? s->componentCount : 0, &angle);
    *undecided = angle == 90;
    return r;
  };
  verdict->state = 0;
  verdict->isBlank = 0;
  verdict->confidence = 0;
  s->smallCount = CountSmallEntries(*s);
  // The threshold follows the original page, not the copy, which may have been cropped or turned.
  s->widthThreshold = BlankWidthThreshold(std::min(page->pixelWidth, page->pixelHeight));

  // A chain means content whatever the flags say, so this comes before every other rule.
  if (s->chainCount > 0) return decide(0);
  if (s->bigCount == 0 && s->smallCount == 0) return decide(1);
  // With this flag, components that form no chain are not content by themselves. Only two or more
  // big rectangles on a first pass can still hold up the blank verdict.
  if (params.verticalText) {
    if (params.secondPass || s->bigCount <= 1) return decide(1);
    bool undecided = false;
    VKIP_TRY(vertical(&undecided));
    if (undecided) {
      s->undecided = 1;
      return VKIP_OK;
    }
    return decide(1);
  }
  // Without grading, any component that got this far makes the page non-blank.
  if (!params.graded) return decide(0);
  bool thin = false, large = false;
  // A box is thin when its shorter side is under a tenth of the longer: 3 x 40 is thin, 4 x 40 is
  // not. A thin box is not also tested for size, so a 12 x 130 rule sets only thin, while 20 x 130
  // sets large. Unused zero entries measure 1 x 1 and set neither.
  for (int i = 0; i < s->smallCount; ++i) {
    const RECT& r = s->smallRects[i];
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    const int lo = std::min(w, h), hi = std::max(w, h);
    if (hi > 0 && static_cast<double>(lo) / hi < 0.1) thin = true;
    else if (hi > 100) large = true;
  }
  if (!params.thinIgnore && thin) return decide(0);
  if (large) return decide(0);
  // The second pass skips this question, so the turned page cannot ask for yet another turn.
  if (!params.secondPass && s->bigCount > 0) {
    bool undecided = false;
    VKIP_TRY(vertical(&undecided));
    if (undecided) {
      s->undecided = 1;
      return VKIP_OK;
    }
  }
  // The widths of the big-list rectangles against the threshold.
  if (s->bigCount > 0) {
    // Released by FreeZoneStatistics together with the other arrays.
    s->widths = static_cast<int*>(VK_ALLOC(s->bigCount, sizeof(int)));
    if (!s->widths) return VKIP_ERR_FAIL;
  }
  bool wide = false;
  for (int i = 0; i < s->bigCount; ++i) {
    s->widths[i] = s->bigRects[i].right - s->bigRects[i].left + 1;
    // The comparison is strict: with a threshold of 10, a width of 10 still passes as blank and 11
    // makes the page content. The loop goes on after a wide one so that every width is recorded.
    wide = wide || s->widths[i] > s->widthThreshold;
  }
  return decide(wide ? 0 : 1);
}

int DecideBlankByZones(BitmapRecord* copy, const BitmapRecord* page, const ZoneVerdictParams& params,
                       ZoneStatistics* s, ZoneVerdict* verdict) {
  uint32_t options = params.secondPass ? kQuickSecondPass : kQuickFirstPass;
  if (params.thinIgnore) options |= kQuickDensityTest;
  // This return comes before the record is cleared, so the caller must have initialised it if it
  // frees the record afterwards.
  if (copy->pixelWidth < 8 || copy->pixelHeight < 8) return VKIP_ERR_TOOSMALL;
  // Pointers from an earlier pass would be lost here, so they have to be freed before the record
  // is used again.
  std::memset(s, 0, sizeof *s);
  const int r = vkip_zoning::AutoZoneAdvanced(copy, &s->zones, &s->componentCount, options, nullptr, nullptr,
                                              &s->chainCount, &s->bigCount, &s->smallRects, &s->meanArea, nullptr,
                                              &s->bigRects, &s->linkedCount, &s->chainLengths, nullptr);
  if (r != VKIP_OK) return r;
  return ZoneVerdictFromStatistics(copy, page, params, s, verdict);
}

namespace {

// Runs one DecideBlankByZones pass; its statistics are freed on every path.
int ZonePass(BitmapRecord* copy, const BitmapRecord* page, const ZoneVerdictParams& params, ZoneVerdict* verdict) {
  // Zeroed here because DecideBlankByZones can return before clearing it, and the release below
  // would then act on stray pointers.
  ZoneStatistics s{};
  const int r = DecideBlankByZones(copy, page, params, &s, verdict);
  FreeZoneStatistics(&s);
  return r;
}

int PaintWhiteFrame(BitmapRecord* copy) {
  const int w = copy->pixelWidth, h = copy->pixelHeight;
  // Four overlapping strips along the edges. The w - 6 and h - 6 origins need a page larger than
  // that, which the caller's size test ensures.
  const RECT bands[4] = {{0, 0, 5, h - 1}, {0, h - 6, w - 1, h - 1}, {0, 0, w - 1, 5}, {w - 6, 0, w - 1, h - 1}};
  int r = VKIP_OK;
  // The first strip replaces the region and the others are added to it, so one fill paints the
  // whole frame.
  for (int i = 0; i < 4 && r == VKIP_OK; ++i)
    r = SetImageRegionRect(copy, nullptr, &bands[i], i == 0 ? VKP_COMBINE_SET : VKP_COMBINE_ADD);
  if (r == VKIP_OK) r = vkip::Muted([&] { return FillImage(copy, 0xFFFFFF); });
  // Cleared on failure too, so that no later step is confined to the frame.
  ClearImageRegion(copy);
  return r;
}

// The copy is oriented, binarized, freed of borders if asked, cropped and framed before the engine
// sees it. Since the steps work on a duplicate, page still has its original size when the width
// threshold is taken from it.
int ZoneAnalysis(BitmapRecord* page, const BlankPageMargins& m, uint32_t flags, int* isBlank, int* confidence) {
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(page));
  VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, copy.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));
  VKIP_TRY(BinarizeCopy(copy.get(), (flags & VKIP_BLANK_DARK_INK) ? 128 : 191));
  if (flags & VKIP_BLANK_BORDERS) {
    BorderRemoveOptions o{};
    o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
    o._uFlags = 0x1000;
    o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
    VKIP_TRY(RemoveWorkingCopyBorders(copy.get(), &o));
  }
  // Skipped when all four margins are zero, as with margins in use but none supplied.
  if (m._uLeftMargin || m._uTopMargin || m._uRightMargin || m._uBottomMargin) {
    const int w = copy->pixelWidth, h = copy->pixelHeight;
    VKIP_TRY(vkip::Muted([&] {
      return CropImage(copy.get(), static_cast<int>(m._uLeftMargin), static_cast<int>(m._uTopMargin),
                       w - static_cast<int>(m._uRightMargin + m._uLeftMargin),
                       h - static_cast<int>(m._uBottomMargin + m._uTopMargin));
    }));
  }
  // The frame follows the crop so that it lies along the final edges. Above 20 pixels the opposite
  // strips cannot meet: at a width of 21 they start at 0 and 15, leaving an interior.
  if (copy->pixelWidth > 20 && copy->pixelHeight > 20 && (flags & (VKIP_BLANK_THIN | VKIP_BLANK_BORDERS)))
    VKIP_TRY(PaintWhiteFrame(copy.get()));

  ZoneVerdictParams params{};
  params.thinIgnore = (flags & VKIP_BLANK_THIN) ? 1 : 0;
  params.verticalText = (flags & VKIP_BLANK_VERTICAL_TEXT) ? 1 : 0;
  params.graded = (flags & VKIP_BLANK_GRADED) ? 1 : 0;
  ZoneVerdict verdict{};
  VKIP_TRY(ZonePass(copy.get(), page, params, &verdict));
  if (verdict.state == 0) {
    // Vertical text: the turned copy (the engine's working page from the
    // first pass) always decides.
    VKIP_TRY(vkip::Muted([&] { return RotateImageQuarter(copy.get(), 0, 0, 0); }));
    // Marking the second pass selects the other engine options and rules out a further undecided
    // result. With thinIgnore off, thin components count as content again in graded mode.
    params.secondPass = 1;
    params.thinIgnore = 0;
    VKIP_TRY(ZonePass(copy.get(), page, params, &verdict));
  }
  *isBlank = verdict.isBlank;
  *confidence = verdict.confidence;
  return VKIP_OK;
}

// ---------------------------------------------------------------- default mode

int JudgeBlank(int* isBlank, int* confidence, int blank, int value) {
  *isBlank = blank;
  *confidence = value;
  // QuickStatisticsVerdict passes this value on as "decided" and uses 0 for "open", so it relies
  // on VKIP_OK being non-zero.
  return VKIP_OK;
}

}  // namespace

// The working copy of the quick statistics: the whole page, or a large page
// reduced to 1024 pixels across and cropped to its (scaled) margins.
int QuickStatisticsCopy(const BitmapRecord* page, const BlankPageMargins& m, WorkingBitmap* copy) {
  const int width = page->pixelWidth, height = page->pixelHeight;
  // Smaller pages are judged whole: their margins are not cut off for the quick statistics.
  if (static_cast<int64_t>(width) * height < kReducePixels) return copy->Duplicate(page);
  // The proportions are kept: 2480 x 3508 becomes 1024 x 1448. A narrow but long page is enlarged,
  // 800 x 2000 to 1024 x 2560.
  const int newHeight = static_cast<int>(static_cast<float>(height) / static_cast<float>(width) * kReducedWidth);
  BitmapRecord* c = copy->get();
  VKIP_TRY(PrepareImageRecord(c, VKIP_BITMAP_RECORD_SIZE, kReducedWidth, newHeight, page->bitDepth));
  VKIP_TRY(AllocImageData(c, VKB_KIND_CONVENTIONAL));
  CopyImageFormatInfo(c, page);
  c->viewCode = page->viewCode;
  c->dpiX = page->dpiX;
  c->dpiY = page->dpiY;
  c->channelOrder = page->channelOrder;
  VKIP_TRY(vkip::Muted([&] { return ResizeImageInto(page, c, page->bitDepth == 1 ? 1 : 2); }));
  // Only nine tenths of the top and bottom margins are cut, while the side margins are cut in
  // full. With a top margin of 318 on that 3508-row page, t is 286 and the crop starts at row 286
  // * 1448 / 3508 = 118.
  const int64_t t = static_cast<int64_t>(m._uTopMargin * 0.9);
  const int64_t b = static_cast<int64_t>(m._uBottomMargin * 0.9);
  const int64_t left = int64_t(m._uLeftMargin) * kReducedWidth / width;
  const int64_t top = t * newHeight / height;
  // Multiplying in 64 bits before dividing keeps the fraction until the end. Side margins of 381
  // on a 2480-wide page leave 1718 * 1024 / 2480 = 709 columns.
  const int64_t w = (int64_t(width) - m._uRightMargin - m._uLeftMargin) * kReducedWidth / width;
  const int64_t h = (int64_t(height) - b - t) * newHeight / height;
  return vkip::Muted([&] {
    return CropImage(c, static_cast<int>(left), static_cast<int>(top), static_cast<int>(w), static_cast<int>(h));
  });
}

// Settles only the clear cases. VKIP_OK means that the outputs are filled in, 0 that they are
// untouched and the ink measurements must decide.
int QuickStatisticsVerdict(int componentCount, int chainStarts, int followers, int meanArea, int64_t pageArea,
                           uint32_t flags, int* isBlank, int* confidence) {
  const double r = pageArea > 0 ? static_cast<double>(meanArea) / static_cast<double>(pageArea) : 0.0;
  const uint32_t A = static_cast<uint32_t>(followers), B = static_cast<uint32_t>(chainStarts);
  // The average chain length, rounded down: 4 starts with 6 followers give 2, which is not enough
  // below, while 8 followers give 3. The test for zero starts also guards the division.
  const uint32_t L = (A != 0 && B != 0) ? (A + B) / B : 0;
  const bool content = r > 5e-5 || (r > 1e-5 && componentCount > 20) || (B > 3 && L > 2);
  // Signs of content alone do not suffice: with five components or fewer the question stays open.
  // A blank verdict on the next line needs the graded flag, no chain start and a very small mean
  // area.
  if (content && componentCount > 5) return JudgeBlank(isBlank, confidence, 0, kCertain);
  if (!content && (flags & VKIP_BLANK_GRADED) && B == 0 && r < 5e-6) return JudgeBlank(isBlank, confidence, 1, kCertain);
  return 0;  // open
}

// Ink is measured again after each cleaning step, and the first clear result ends the chain. The
// cleaning works on a cropped copy, so later steps see what earlier ones left.
int BlankPageInkChain(const BitmapRecord* page, const BlankPageMargins& m, int level, uint32_t flags, int* isBlank,
                      int* confidence) {
  const bool graded = (flags & VKIP_BLANK_GRADED) != 0;
  const bool lines = (flags & VKIP_BLANK_THIN) != 0;
  const int width = page->pixelWidth, height = page->pixelHeight;
  WorkingBitmap crop;
  VKIP_TRY(vkip::Muted([&] {
    return CropImageCopy(crop.get(), page, VKIP_BITMAP_RECORD_SIZE, static_cast<int>(m._uLeftMargin),
                         static_cast<int>(m._uTopMargin), width - static_cast<int>(m._uRightMargin + m._uLeftMargin),
                         height - static_cast<int>(m._uBottomMargin + m._uTopMargin));
  }));
  // A region carried over from the page would narrow the work area of the following steps to less
  // than the crop.
  if (crop->regionRuns) ClearImageRegion(crop.get());
  VKIP_TRY(BinarizeCopy(crop.get(), (flags & VKIP_BLANK_DARK_INK) ? 128 : 190));

  uint64_t k = 0, w = 0;
  double p = 0;
  VKIP_TRY(MeasureInkRatio(crop.get(), &k, &w, &p));
  const uint64_t lv = static_cast<uint64_t>(level);
  // The least ink that counts, moving from a share of the white pixels at level 0 to a fixed 3
  // pixels at level 100. With 4,100,000 white pixels the share is 184, and level 50 gives (50 *
  // 184 + 150) / 100 = 93. A level above 100 would wrap the unsigned subtraction.
  const uint64_t minimum = ((100 - lv) * static_cast<uint64_t>(w * 4.5e-5) + 3 * lv) / 100;
  // This has to precede the minimum test: on a small crop at level 0 the minimum can be 0, and a
  // page without ink would then pass as content.
  if (p == 0) return JudgeBlank(isBlank, confidence, 1, kCertain);
  if (!graded && !lines && k >= minimum) return JudgeBlank(isBlank, confidence, 0, kCertain);
  if (p >= 8.0) return JudgeBlank(isBlank, confidence, 0, graded ? Confidence(p, 6500) : kCertain);

  // The ink before line removal. Graded mode replaces it with the value after despeckling, so that
  // removed specks are not taken for removed lines.
  double previous = p;
  if (graded) {
    VKIP_TRY(vkip::Muted([&] { return V_DespeckleBitmap(crop.get(), 0); }));
    VKIP_TRY(MeasureInkRatio(crop.get(), &k, &w, &p));
    if (p == 0) return JudgeBlank(isBlank, confidence, 1, kCertain);
    previous = p;
  }
  if (lines) {
    BitmapRecord output;
    std::memset(&output, 0, sizeof output);
    output.recordSize = VKIP_BITMAP_RECORD_SIZE;
    LineRemoveOptions o{};
    o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
    o._uFlags = 0xE00;
    o._iMinLineLength = 50;
    o._iMaxLineWidth = 9;
    o._iWall = 15;
    o._iMaxWallPercent = 10;
    o._iGapLength = 3;
    o._iVariance = 3;
    o._uRemoveFlags = 1;
    o._bitmapRegion = &output;
    o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
    VKIP_TRY(vkip::Muted(
        [&] { return LineRemoveBitmapInternal(crop.get(), &o, nullptr, nullptr, 0, 0, 0, nullptr, nullptr); }));
    VKIP_TRY(MeasureInkRatio(crop.get(), &k, &w, &p));
    // Without grading, three black pixels left after the lines are gone are enough for content.
    if (!graded && p > 0 && k >= 3) return JudgeBlank(isBlank, confidence, 0, kCertain);
    if (p == 0) return JudgeBlank(isBlank, confidence, 1, kCertain);
    // When line removal took much of the ink, the rest must reach 0.5 to count; otherwise 0.2 is
    // enough and the confidence starts higher. A drop from 3.0 to 0.8 gives 6532, one from 0.9 to
    // 0.3 gives 6699.
    if (previous - p >= 2.0 && p >= 0.5) return JudgeBlank(isBlank, confidence, 0, Confidence(p, 6000));
    if (previous - p < 2.0 && p >= 0.2) return JudgeBlank(isBlank, confidence, 0, Confidence(p, 6500));
  }
  // The limit falls as the level rises: 1.0 at level 0, 0.65 at 50 and 0.3 at 100.
  const double q = ((100 - level) * 0.7 + 30) / 100;
  if (p >= q) return JudgeBlank(isBlank, confidence, 0, Confidence(p, 6500));

  if (flags & VKIP_BLANK_BORDERS) {
    const int r = vkip::Muted([&] { return V_AutoTrimBitmap(crop.get(), 128, 0); });
    if (r != VKIP_OK && r != VKIP_ERR_NOTALLOC) return r;  // nothing to trim is no error
    VKIP_TRY(MeasureInkRatio(crop.get(), &k, &w, &p));
    // The trimmed rectangle as a whole percentage of the full page, not of the crop. Below 2 % the
    // page is blank however dense the remaining ink: 1 % gives a confidence of 9900.
    const int64_t s = int64_t(crop->pixelWidth) * crop->pixelHeight * 100 / (int64_t(width) * height);
    if (s < 2) return JudgeBlank(isBlank, confidence, 1, static_cast<int>((100 - s) * 100));
    if (!graded) return JudgeBlank(isBlank, confidence, k > 2 ? 0 : 1, kCertain);
    // Graded mode asks for both a number of pixels and a density, as the trim removes white and so
    // raises p even for a few specks.
    return JudgeBlank(isBlank, confidence, (k >= 12 && p >= 0.5) ? 0 : 1, kCertain - static_cast<int>(p * 100));
  }
  // Without line removal the earlier minimum test has already let only smaller counts through, so
  // the answer here is blank. After line removal k is new and is compared afresh.
  if (!graded) return JudgeBlank(isBlank, confidence, k > minimum ? 0 : 1, kCertain);
  // p is below the limit q here, which is at most 1, so the confidence stays at 9900 or above: p =
  // 0.25 gives 9975.
  return JudgeBlank(isBlank, confidence, 1, kCertain - static_cast<int>(p * 100));
}

int ResolveBlankPageMargins(const BitmapRecord* page, BlankPageMargins* margins, uint32_t flags,
                            BlankPageMargins* out) {
  const uint32_t width = static_cast<uint32_t>(page->pixelWidth), height = static_cast<uint32_t>(page->pixelHeight);
  if (!(flags & VKIP_BLANK_USE_MARGINS)) {
    // The default margins ignore the caller's structure: a 2480 x 3508 page gets 381 at each side
    // and 318 at top and bottom.
    out->_uLeftMargin = out->_uRightMargin = static_cast<uint32_t>(page->pixelWidth / 6.5);
    out->_uTopMargin = out->_uBottomMargin = static_cast<uint32_t>(page->pixelHeight / 11.0);
    return VKIP_OK;
  }
  *out = BlankPageMargins{};
  if (margins == nullptr) return VKIP_OK;
  if (flags & (VKIP_BLANK_MARGINS_INCH | VKIP_BLANK_MARGINS_CM)) {
    auto convert = [&](uint32_t value, int32_t dpi) {
      // Margins are given in thousandths of an inch or centimetre: 500 at 300 dpi is 150 pixels,
      // or 150 / 2.54 = 59 for centimetres. The product is formed in 64 bits so that it cannot
      // overflow.
      uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(value) * static_cast<uint32_t>(dpi) / 1000);
      if (flags & VKIP_BLANK_MARGINS_CM) v = static_cast<uint32_t>(static_cast<float>(v) / 2.54f);
      return v;
    };
    // The caller's structure is overwritten with pixel values. It must be filled in again before
    // another call with the same unit flag, or the margins are converted twice.
    margins->_uLeftMargin = convert(margins->_uLeftMargin, page->dpiX);
    margins->_uRightMargin = convert(margins->_uRightMargin, page->dpiX);
    margins->_uTopMargin = convert(margins->_uTopMargin, page->dpiY);
    margins->_uBottomMargin = convert(margins->_uBottomMargin, page->dpiY);
  }
  *out = *margins;
  // The sums are 64 bits wide so that two large margins cannot wrap round to a small one. Passing
  // the check leaves at least one column and one row.
  const uint64_t lr = uint64_t(out->_uLeftMargin) + out->_uRightMargin;
  const uint64_t tb = uint64_t(out->_uTopMargin) + out->_uBottomMargin;
  if (out->_uLeftMargin >= width || out->_uRightMargin >= width || out->_uTopMargin >= height ||
      out->_uBottomMargin >= height || lr >= width || tb >= height)
    return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// Zone analysis answers alone when asked for; otherwise the quick statistics come first and the
// ink chain follows only if they stay open. Results are gathered in locals, so an error leaves the
// caller's two outputs unwritten.
int DetectBlankPage(BitmapRecord* bitmap, int* isBlank, int* confidence, BlankPageMargins* margins, int level,
                    uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  const int bits = bitmap->bitDepth;
  if (bits == 12 || bits == 16 || bits == 48 || bits == 64) return VKIP_ERR_PARAM;
  if (isBlank == nullptr || confidence == nullptr) return VKIP_ERR_NULL;
  // The minimum ink is computed with 100 - level: a level outside 0..100
  // would wrap it.
  if (level < 0 || level > 100) return VKIP_ERR_PARAM;
  BlankPageMargins m{};
  VKIP_TRY(ResolveBlankPageMargins(bitmap, margins, flags, &m));

  vkip::CallbackMute mute;
  int blank = 0, value = 0;
  if (flags & VKIP_BLANK_ZONES) {
    VKIP_TRY(ZoneAnalysis(bitmap, m, flags, &blank, &value));
    return JudgeBlank(isBlank, confidence, blank, value);
  }

  {
    // The block ends the copy's life before the ink chain makes its own crop, so the two are not
    // held together.
    WorkingBitmap copy;
    VKIP_TRY(QuickStatisticsCopy(bitmap, m, &copy));
    // Tested after the crop, so wide margins can make an otherwise large page too small.
    if (copy->pixelWidth < 8 || copy->pixelHeight < 8) return VKIP_ERR_TOOSMALL;
    int n = 0, starts = 0, followers = 0, mean = 0;
    RECT* rects = nullptr;
    const int r = vkip_zoning::AutoZoneAdvanced(copy.get(), nullptr, &n, kStatisticsOptions, nullptr, nullptr,
                                                &starts, &followers, nullptr, &mean, nullptr, &rects, nullptr,
                                                nullptr, nullptr);
    // Freed before the result is checked, so that a failing call does not leak the list; the
    // verdict does not use it.
    if (rects) VK_FREE(rects);
    if (r != VKIP_OK) return r;
    const int64_t pageArea = int64_t(bitmap->pixelWidth) * bitmap->pixelHeight;
    if (QuickStatisticsVerdict(n, starts, followers, mean, pageArea, flags, &blank, &value))
      return JudgeBlank(isBlank, confidence, blank, value);
  }
  VKIP_TRY(BlankPageInkChain(bitmap, m, level, flags, &blank, &value));
  return JudgeBlank(isBlank, confidence, blank, value);
}

VKIP_API(int) V_BlankPageDetectorBitmapExt(BitmapRecord* bitmap, int* isBlank, int* confidence,
                                           BlankPageMargins* margins, int level, uint32_t flags) {
  return DetectBlankPage(bitmap, isBlank, confidence, margins, level, flags);
}

// The fixed level of 100 sets the minimum ink to 3 pixels whatever the page size, and the ink
// limit to its lowest value, 0.3.
VKIP_API(int) V_BlankPageDetectorBitmap(BitmapRecord* bitmap, int* isBlank, int* confidence,
                                        BlankPageMargins* margins, uint32_t flags) {
  return DetectBlankPage(bitmap, isBlank, confidence, margins, 100, flags);
}
