// Border removal: the black bands a scanner leaves along the page sides.
//
// For each requested side every row is measured: how far ink reaches in
// from the edge before a white run longer than the white-noise length. The
// whole column of widths then decides whether the side has a border (not
// text or a picture touching the edge) and smooths the widths; the border
// is reported, gathered and painted white. Left and right are taken on the
// rows as stored; top and bottom after a quarter turn of the page, which is
// turned back afterwards. The page-region mode instead whitens large dark
// objects that touch the sides.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"

namespace {

using namespace vkip_cleanup;
using vkip::ScopedBlock;

constexpr uint32_t kFlagMask = 0x81E, kFlagVariance = 0x800, kFlagSurround = 0x1000;

const BorderRemoveOptions kDefaults = {VKIP_BORDER_REMOVE_OPTIONS_SIZE, 0x800, 15, 20, 3, 3,
                                       nullptr, nullptr, 0};

struct Pass {
  BitmapRecord* page;
  BorderRemoveOptions* opts;   // the options in force
  int sense;
  int second;                  // 0 first pass, 1 second (page turned)
  int pageW, pageH, pageView;  // the page before the turn
  const RunList* saved;
  HRGN output;
  BorderCallback callback;
  void* userData;
  bool* callerStop;  // set when the callback or the status callback ends the work
};

// Border found or not; C receives the widths to remove (-1 rows marked).
int SmoothBorderWidths(int32_t* c, const int32_t* a, int64_t t, int v, int w, int h) {
  int y = 0;
  while (y < h && a[y] > t) c[y++] = -1;
  if (y == h) return 0;
  const int first = y;
  y = h - 1;
  while (y >= 0 && a[y] > t) c[y--] = -1;
  const int last = y;
  int64_t sum = 0;
  int count = 0;
  for (int i = first; i <= last; ++i)
    if (a[i] <= t) {
      sum += a[i];
      ++count;
    }
  const int m = count ? static_cast<int>(sum / count) : 0;
  const float q = static_cast<float>(count) / static_cast<float>(std::max(last - first, 1));
  int k = 0;
  for (int i = 0; i < h; ++i)
    if (a[i] > w / 2) ++k;
  if (static_cast<double>(k) / h > 0.6 || q < 0.333f) return 0;
  if (last - first < 2) return 0;
  int p = a[first];
  for (int i = first; i <= last; ++i) {
    if (a[i] - std::max(m, p) > v) c[i] = p;
    else p = a[i];
  }
  int r = std::max(m, a[last]);
  for (int i = last; i >= first; --i) {
    if (a[i] - std::max(r, m) <= v) {
      c[i] = a[i];
      r = a[i];
    } else if (c[i] < r) {
      c[i] = r;
    }
  }
  return 1;
}

// One side's border: built, reported, gathered. *keep is set when the
// callback keeps it. Answers 1 or the answer that ends the pass.
int ReportBorder(const Pass& p, int side, const int32_t* widths, int rows, bool* keep) {
  *keep = false;
  HRGN region = EdgeWidthsToRegion(side, p.second, p.saved, p.page, rows, widths);
  if (region == nullptr) return VKIP_ERR_FAIL;
  const int pair = side == 1 ? 1 : 2;
  const int code = p.second ? MapSideMaskByView(p.page, MapSidePairByView(p.page, pair, 0), 0)
                            : MapSideMaskByView(p.page, pair, 0);
  const uint32_t flags = p.opts->_uFlags;
  RECT box;
  GetRgnBox(region, &box);
  bool gather = true;
  if (p.callback && !IsRectEmpty(&box)) {
    const bool hand = (flags & VKIP_CLEANUP_ITEM_REGIONS) != 0;
    HRGN mine = region;
    if (hand) {
      // The callback owns what it gets; a copy stays here for the gathering.
      mine = (flags & VKIP_CLEANUP_GATHER_REGION) ? CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__) : nullptr;
      if ((flags & VKIP_CLEANUP_GATHER_REGION) &&
          (mine == nullptr || CombineRgn(mine, region, nullptr, RGN_COPY) == ERROR)) {
        DeleteRegion(mine);
        DeleteRegion(region);
        return VKIP_ERR_FAIL;
      }
    }
    const int answer = p.callback(hand ? ReleaseToCaller(region) : nullptr, code, &box, p.userData);
    region = mine;
    gather = answer == 1;
    if (answer == 2) {
      *keep = true;
      p.opts->_uBorderToRemove &= ~static_cast<uint32_t>(pair);
    } else if (answer <= 0) {
      DeleteRegion(region);
      *p.callerStop = true;
      return answer;
    }
  }
  int r = VKIP_OK;
  if (gather && region && (flags & VKIP_CLEANUP_GATHER_REGION) &&
      CombineRgn(p.output, p.output, region, RGN_OR) == ERROR)
    r = VKIP_ERR_FAIL;
  DeleteRegion(region);
  return r;
}

int ScanBorderPass(const Pass& p, int progressStart, int progressEnd) {
  BitmapRecord* page = p.page;
  const int w = page->pixelWidth, h = page->pixelHeight;
  const uint32_t sides = p.opts->_uBorderToRemove;
  bool doLeft = (sides & 1) != 0, doRight = (sides & 2) != 0;
  ScopedBlock<int32_t> arrays(VK_ALLOC(static_cast<size_t>(h) * 4, sizeof(int32_t)));
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(page->rowStride) + 4, 1));
  int32_t cap = 0;
  GetRowSegmentCapacity(page, &cap);
  ScopedBlock<int32_t> seg(VK_ALLOC(static_cast<size_t>(std::max(cap, 2)), sizeof(int32_t)));
  if (!arrays || !row || !seg) return VKIP_ERR_FAIL;
  int32_t* a = arrays.get();
  int32_t* b = a + h;
  int32_t* c = b + h;
  int32_t* d = c + h;

  RowProgress progress(progressStart, progressEnd, h);
  int r = progress.Begin();
  if (r != VKIP_OK) {
    *p.callerStop = true;
    return r;
  }

  RECT box;
  const bool testOutput = p.second && GetRgnBox(p.output, &box) != NULLREGION;
  const bool sameOrder = p.pageView == 1 || p.pageView == 3;
  const int n = std::max(p.opts->_iWhiteNoiseLength, 0);
  auto isInk = [&](int x, int y) {
    const bool ink = p.sense == PALETTE_SENSE_BLACK_FIRST ? TestRowBitClear(row.get(), x)
                                                          : TestRowBit(row.get(), x);
    if (!ink || !testOutput) return ink;
    // The point on the page before the turn: borders gathered by the first
    // pass do not extend the top and bottom ones.
    const int px = sameOrder ? p.pageW - 1 - y : y;
    const int py = sameOrder ? x : p.pageH - 1 - x;
    return !PtInRegion(p.output, px, py);
  };
  for (int y = 0; y < h; ++y) {
    VKIP_TRY(ReadImageRow(page, row.get(), y, page->rowStride));
    if (doLeft) {
      int x = 0, budget = n;
      for (; x < w; ++x) {
        if (isInk(x, y)) budget = n;
        else if (budget == 0) break;
        else --budget;
      }
      a[y] = x - n + budget;
    }
    if (doRight) {
      int x = 0, budget = n;
      for (; x < w; ++x) {
        if (isInk(w - 1 - x, y)) budget = n;
        else if (budget == 0) break;
        else --budget;
      }
      b[y] = x - n + budget;
    }
    r = progress.Row();
    if (r != VKIP_OK) {
      *p.callerStop = true;
      return r;
    }
  }
  std::memcpy(c, a, sizeof(int32_t) * h);
  std::memcpy(d, b, sizeof(int32_t) * h);
  const int64_t t = static_cast<int64_t>(p.opts->_iBorderPercent) * w / 100;
  const int v = p.opts->_iVariance;
  bool keep;
  if (doLeft) {
    doLeft = SmoothBorderWidths(c, a, t, v, w, h) != 0;
    if (doLeft) {
      VKIP_TRY(ReportBorder(p, 1, c, h, &keep));
      if (keep) doLeft = false;
    }
  }
  if (doRight) {
    doRight = SmoothBorderWidths(d, b, t, v, w, h) != 0;
    if (doRight) {
      VKIP_TRY(ReportBorder(p, 2, d, h, &keep));
      if (keep) doRight = false;
    }
  }
  if ((p.opts->_uFlags & VKIP_CLEANUP_FIND_ONLY) || (!doLeft && !doRight)) return VKIP_OK;
  const bool region = ImageHasRegion(page) != 0;
  bool changed = false;
  for (int y = 0; y < h; ++y) {
    const int left = doLeft ? std::min(c[y], w) : 0;
    const int right = doRight ? std::min(d[y], w) : 0;
    if (left <= 0 && right <= 0) continue;
    VKIP_TRY(ReadImageRow(page, row.get(), y, page->rowStride));
    auto paint = [&](int first, int last) {
      if (p.sense == PALETTE_SENSE_BLACK_FIRST) SetRowBits(row.get(), first, last);
      else ClearRowBits(row.get(), first, last);
    };
    if (left > 0) paint(0, left - 1);
    if (right > 0) paint(w - right, w - 1);
    int32_t count = 0;
    if (region) VKIP_TRY(GetRegionRowSegments(page, y, seg.get(), &count));
    VKIP_TRY(WriteImageRowSegments(page, row.get(), y, region ? seg.get() : nullptr, count));
    changed = true;
  }
  if (changed) MarkImageChanged(page);
  return VKIP_OK;
}

int CheckOptions(const BorderRemoveOptions* o) {
  if (o->recordSize != VKIP_BORDER_REMOVE_OPTIONS_SIZE) return VKIP_ERR_PARAM;
  if (o->_uFlags & ~kFlagMask) return VKIP_ERR_PARAM;
  if (!(o->_uBorderToRemove & 15)) return VKIP_ERR_PARAM;
  if (o->_iWhiteNoiseLength < 0 || o->_iVariance < 0) return VKIP_ERR_PARAM;
  return CheckOutputFields(o->_uFlags, OutputFields{nullptr, o->_bitmapRegion, o->_uBitmapRegionSize});
}

// Page-region mode: large dark objects along the sides become white.
int RemovePageSurround(BitmapRecord* page) {
  if (page == nullptr) return VKIP_ERR_NULL;
  if (!(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOTALLOC;
  VKIP_TRY(vkip::CheckRecordSize(page));
  vkip::FixHighBit(page);
  VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, page, page->recordSize, 1); }));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(page, 8); }));
  auto back = [&](int r) {
    const int b = vkip::Muted([&] {
      return ChangeBitsPerPixel(page, page, page->recordSize, 1, 1, 0, nullptr, 0, 0, 0);
    });
    return r == VKIP_OK ? b : r;
  };
  int r = vkip::Muted([&] { return ThresholdImage(page, 128, 255, 0, 0xFFFFFF, 0); });
  if (r != VKIP_OK) return back(r);
  vkip::WorkingBitmap copy;
  r = copy.Duplicate(page);
  if (r != VKIP_OK) return back(r);
  if (copy->regionRuns) ClearImageRegion(copy.get());
  r = vkip::Muted([&] { return MinFilterKernel(copy.get(), 3); });
  if (r != VKIP_OK) return back(r);

  const int w = copy->pixelWidth, h = copy->pixelHeight;
  const RECT strips[4] = {
      {0, 0, static_cast<LONG>(0.1f * (w - 1)), h - 1},
      {0, 0, w - 1, static_cast<LONG>(0.075f * (h - 1))},
      {static_cast<LONG>(0.9f * (w - 1)), 0, w - 1, h - 1},
      {0, static_cast<LONG>(0.925f * (h - 1)), w - 1, h - 1}};
  const int limitLR = static_cast<int>(0.3 * h), limitTB = static_cast<int>(0.3 * w);
  const int64_t big = static_cast<int64_t>(w) * h / 3;
  for (int round = 0; round < 3; ++round) {
    ObjectRecord* recs = nullptr;
    int count = 0, tooMany = 0;
    r = CollectObjectRecords(copy.get(), &recs, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany,
                             kObjectFilterNone, nullptr, nullptr, 0, 0, 0);
    if (r != VKIP_OK) {
      if (recs) VK_FREE(recs);
      return back(r);
    }
    ScopedBlock<ObjectRecord> hold(recs);
    for (int i = 0; i < count; ++i) recs[i].word112 = 0;  // done mark
    for (int side = 0; side < 4; ++side) {
      const bool lr = side == 0 || side == 2;
      const int limit = lr ? limitLR : limitTB;
      const RECT& strip = strips[side];
      for (int i = 0; i < count; ++i) {
        ObjectRecord& o = recs[i];
        if (o.word112 || o.pixelCount > big) continue;
        const int64_t small = static_cast<int64_t>(limit) * limit;
        if (lr && o.height < o.width && o.pixelCount < small) continue;
        if (!lr && o.height > o.width && o.pixelCount < small) continue;
        const RECT obj = {o.left, o.top, o.right + 1, o.bottom + 1};
        const RECT st = {strip.left, strip.top, strip.right + 1, strip.bottom + 1};
        RECT inter;
        if (!IntersectRect(&inter, &obj, &st)) continue;
        const int mid = lr ? (o.left + o.right) / 2 : (o.top + o.bottom) / 2;
        bool take = false;
        switch (side) {
          case 0: take = o.left <= 2 || (mid <= strip.right && o.left <= 0.045f * (w - 1)); break;
          case 1: take = o.right == w - 1 || o.top == 1 || (mid <= strip.bottom && o.top <= 0.045f * (h - 1)); break;
          case 2: take = o.right >= w - 2 || (mid >= strip.left && o.right <= 0.955f * (w - 1)); break;
          default: take = mid >= strip.top; break;
        }
        if (!take) continue;
        const int e = std::max(o.height, o.width);
        const bool fill = e >= limit || (side == 1 && o.right == w - 1 && o.top == 1 && e >= 2 * limit / 3);
        if (!fill) continue;
        if (SetImageRegionWand(copy.get(), o.seedX, o.seedY, 0, 0x808080, 1) == VKIP_OK)
          vkip::Muted([&] { return FillImage(copy.get(), 0xFFFFFF); });
        ClearImageRegion(copy.get());
        o.word112 = 1;
      }
    }
  }
  r = vkip::Muted([&] { return CombineImages(page, 0, 0, w, h, copy.get(), 0, 0, 0x300); });
  return back(r);
}

// restorable: a failure puts the page's rows back as they came. Without it
// (a working copy its caller drops on failure) no copy of the rows is kept,
// which spares a page-sized block alive across both quarter turns.
// The page's checks, in their order; they all come before the option
// record is read, so a bad page with a bad record answers the page's code.
// *sense gets the palette sense of an accepted page.
int CheckPage(BitmapRecord* page, int* sense) {
  if (page == nullptr || !(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(page));
  vkip::FixHighBit(page);
  VKIP_TRY(vkip::CheckFormat(page));
  VKIP_TRY(vkip::CheckUnsigned(page));
  if (page->bitDepth != 1) return VKIP_ERR_DEPTH;
  *sense = PageSense(page);
  return *sense == PALETTE_SENSE_NONE ? VKIP_ERR_PALETTE : VKIP_OK;
}

int RemoveBordersOnPage(BitmapRecord* page, BorderRemoveOptions* options, BorderCallback callback,
                        void* userData, bool restorable) {
  int sense = PALETTE_SENSE_NONE;
  VKIP_TRY(CheckPage(page, &sense));

  // The caller's record is read only once its size is known to be right.
  if (options && options->recordSize != VKIP_BORDER_REMOVE_OPTIONS_SIZE) return VKIP_ERR_PARAM;
  BorderRemoveOptions defaults = kDefaults;
  BorderRemoveOptions* opts = options ? options : &defaults;
  if (opts->_uFlags & kFlagSurround) return RemovePageSurround(page);

  int r = CheckOptions(opts);
  if (r != VKIP_OK) return r;
  // The rows as they came (restorable pages): a failure (not a stop asked
  // for by the caller) puts them back, so that an error never leaves a
  // half-cleaned page.
  const int w0 = page->pixelWidth, h0 = page->pixelHeight;
  const size_t stride = static_cast<size_t>(page->rowStride);
  ScopedBlock<uint8_t> rowsBefore;
  if (restorable) {
    rowsBefore.reset(VK_ALLOC(static_cast<size_t>(h0), stride));
    if (!rowsBefore) return VKIP_ERR_FAIL;
    for (int y = 0; y < h0; ++y)
      VKIP_TRY(ReadImageRow(page, rowsBefore.get() + y * stride, y, page->rowStride));
  }
  HRGN output = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
  if (!output) return VKIP_ERR_FAIL;
  bool callerStop = false;
  auto fail = [&](int code) {
    DeleteRegion(output);
    if (rowsBefore && page->pixelWidth == w0 && page->pixelHeight == h0) {
      for (int y = 0; y < h0; ++y) WriteImageRow(page, rowsBefore.get() + y * stride, y, page->rowStride);
      MarkImageChanged(page);
    }
    return code;
  };

  const uint32_t requested = opts->_uBorderToRemove;
  const int s = MapSideMaskByView(page, static_cast<int>(requested), 1);
  Pass p{page, opts, sense, 0, page->pixelWidth, page->pixelHeight,
         page->viewCode, nullptr, output, callback, userData, &callerStop};
  const bool second = (s & 12) != 0;
  if (s & 3) {
    // The first pass takes the sides as they lie in the stored rows.
    opts->_uBorderToRemove = static_cast<uint32_t>(s & 3);
    r = ScanBorderPass(p, 0, second ? 39 : 100);
    // A kept border's side left the record's mask; the others come back.
    const uint32_t kept = opts->_uBorderToRemove;
    opts->_uBorderToRemove = requested;
    for (int bit = 1; bit <= 2; bit <<= 1)
      if ((s & bit) && !(kept & static_cast<uint32_t>(bit)))
        opts->_uBorderToRemove &= ~static_cast<uint32_t>(MapSideMaskByView(page, bit, 0));
    if (r != VKIP_OK && !callerStop) {
      opts->_uBorderToRemove = requested;
      return fail(r);
    }
  }
  if (r == VKIP_OK && second) {
    RunList* saved = nullptr;
    if (ImageHasRegion(page) && (r = CopyRegionRunList(page, &saved)) != VKIP_OK) return fail(r);
    const int pair = MapSidePairByView(page, s, 1);
    const bool first = (s & 3) != 0;
    r = RotateImageQuarter(page, 0, first ? 40 : 0, first ? 49 : 9);
    if (r != VKIP_OK) {
      FreeRegionRunList(saved);
      return fail(r);
    }
    const uint32_t before = opts->_uBorderToRemove;
    opts->_uBorderToRemove = static_cast<uint32_t>(pair);
    p.second = 1;
    p.saved = saved;
    r = ScanBorderPass(p, first ? 50 : 10, 89);
    opts->_uBorderToRemove = before;
    const int t = UndoTurn([&] { return RotateImageQuarter(page, 1, 90, 100); });
    FreeRegionRunList(saved);
    if (t != VKIP_OK) return fail(t);
    if (r != VKIP_OK && !callerStop) return fail(r);
  }
  // Outputs are handed over also when the caller stopped the work.
  const int h = HandOverRegion(opts->_uFlags,
                               OutputFields{&opts->_hRgn, opts->_bitmapRegion, opts->_uBitmapRegionSize},
                               page, output);
  if (h != VKIP_OK) {
    output = nullptr;
    return fail(h);
  }
  return r;
}

struct TurnedCallback {
  BorderCallback callback;
  void* userData;
  const ViewTurn* turn;
};

int VKAPI MapBorderBack(HRGN region, int code, RECT* box, void* user) {
  const auto* t = static_cast<const TurnedCallback*>(user);
  if (region && MapCallerRegion(*t->turn, &region) != VKIP_OK) {
    DeleteObject(region);
    return VKIP_ERR_FAIL;
  }
  RECT mapped = t->turn->Rect(*box);
  return t->callback(region, code, &mapped, t->userData);
}

int BorderRemoveBitmap(BitmapRecord* bitmap, BorderRemoveOptions* options, BorderCallback callback,
                       void* userData, int flags, bool restorable) {
  if (flags != 0) return VKIP_ERR_PARAM;
  int sense = PALETTE_SENSE_NONE;
  VKIP_TRY(CheckPage(bitmap, &sense));
  // The variance is dropped on a copy of the caller's record; what the
  // engine hands back (the kept sides, the region) goes to the record.
  BorderRemoveOptions work;
  BorderRemoveOptions* opts = nullptr;
  if (options) {
    if (options->recordSize != VKIP_BORDER_REMOVE_OPTIONS_SIZE) return VKIP_ERR_PARAM;
    work = *options;
    if (!(work._uFlags & kFlagVariance)) work._iVariance = 0;
    opts = &work;
  }
  // The page-region mode brings any view to view 1 itself and leaves it so.
  const bool surround = options && (work._uFlags & kFlagSurround);
  const int angle = surround ? 0 : QuarterViewAngle(bitmap->viewCode);
  if (angle == 0) {
    const int r = RemoveBordersOnPage(bitmap, opts, callback, userData, restorable);
    if (options) {
      options->_uBorderToRemove = work._uBorderToRemove;
      options->_hRgn = work._hRgn;
    }
    return r;
  }
  const ViewTurn turn(bitmap, angle);
  const int t0 = vkip::Muted([&] { return TurnImageView(bitmap, angle); });
  if (t0 != VKIP_OK) return t0;
  TurnedCallback mapped{callback, userData, &turn};
  const HRGN before = options ? work._hRgn : nullptr;
  int r = RemoveBordersOnPage(bitmap, opts, callback ? MapBorderBack : nullptr, callback ? &mapped : nullptr,
                              restorable);
  if (options && (work._uFlags & 0x6) == 0x6)
    TurnOutputBack(OutputFields{&work._hRgn, work._bitmapRegion, work._uBitmapRegionSize}, -angle);
  const int t1 = UndoTurn([&] { return vkip::Muted([&] { return TurnImageView(bitmap, -angle); }); });
  if (r == VKIP_OK && t1 != VKIP_OK) r = t1;
  if (options) {
    if (work._hRgn != before && work._hRgn != nullptr) {
      const int m = MapCallerRegion(turn, &work._hRgn);
      if (r == VKIP_OK) r = m;
    }
    options->_uBorderToRemove = work._uBorderToRemove;
    options->_hRgn = work._hRgn;
  }
  return r;
}

}  // namespace

int RemoveBorders(BitmapRecord* page, BorderRemoveOptions* options, BorderCallback callback,
                  void* userData) {
  return RemoveBordersOnPage(page, options, callback, userData, true);
}

int RemoveWorkingCopyBorders(BitmapRecord* copy, BorderRemoveOptions* options) {
  return BorderRemoveBitmap(copy, options, nullptr, nullptr, 0, false);
}

VKIP_API(int) V_BorderRemoveBitmap(BitmapRecord* bitmap, BorderRemoveOptions* options,
                                   BorderCallback callback, void* userData, int flags) {
  return BorderRemoveBitmap(bitmap, options, callback, userData, flags, true);
}
