// Hole-punch removal: punched holes show on a scanned 1-bit page as dark
// discs in a row along one side. The quarter of the page along that side is
// searched (on a copy whose ink is eroded by a 2 x 2 box, so that strokes
// touching a hole come loose) with the object tracing engine; objects that
// look like filled discs become candidates; the largest group of alike
// candidates spread along the side is taken, and each hole, enlarged by a
// tenth about its centre, is filled white.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using namespace vkip_cleanup;
using vkip::ScopedBlock;

// kUnits and kUseSizes together choose where the size limits come from. kGather asks for the union
// of the filled holes, which goes into a bitmap record instead of a plain region when kToBitmap is
// set as well. kFindOnly runs every step but the painting.
constexpr uint32_t kUnits = 0x1, kGather = 0x2, kToBitmap = 0x4, kItemRegions = 0x8, kFindOnly = 0x10,
                   kUseSizes = 0x20, kUseCounts = 0x40, kUseLocation = 0x80, kUniformity = 0x10000;
// Fixes the size of the entry array and of the fill and run arrays in HolePunchEngine, which is
// why a caller's maximum count above it is refused.
constexpr int kMaxHoles = 300;

// The region is the enlarged one that gets painted, while bounds and both counts describe the hole
// as it was traced. Sorting and grouping therefore work on the traced sizes. Entries are sorted
// and moved as plain data, so copying one does not duplicate its region.
struct HoleEntry {
  HRGN region;  // tracked
  RECT bounds;
  int nonInkCount;
  int inkCount;
};

// Up to kMaxHoles entries; the regions it still holds are deleted with it.
class HoleList {
 public:
  ~HoleList() { Clear(); }
  bool Full() const { return count_ >= kMaxHoles; }
  // There is no bounds check here: the caller must test Full() first, as HoleCandidateCallback
  // does.
  void Add(const HoleEntry& e) { items_[count_++] = e; }
  int size() const { return count_; }
  HoleEntry& operator[](int i) { return items_[i]; }
  HoleEntry* begin() { return items_; }
  HoleEntry* end() { return items_ + count_; }
  void Clear() {
    for (int i = 0; i < count_; ++i) DeleteRegion(items_[i].region);
    // Resetting the count keeps the destructor from deleting the same regions again.
    count_ = 0;
  }
  // Keeps entries [first, first + n) and deletes the regions of the rest.
  void KeepRange(int first, int n) {
    for (int i = 0; i < count_; ++i)
      if (i < first || i >= first + n) DeleteRegion(items_[i].region);
    // Source and target may overlap, as when first is 1 and n is 3, so memcpy would not do. The
    // handles overwritten or left beyond the new count belong to regions deleted just above.
    std::memmove(items_, items_ + first, static_cast<size_t>(n) * sizeof(HoleEntry));
    count_ = n;
  }

 private:
  HoleEntry items_[kMaxHoles];
  int count_ = 0;
};

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// page is the page itself, not the eroded copy that the tracer reads, so the ellipse tests measure
// the ink before erosion.
struct CandidateContext {
  const BitmapRecord* page;
  uint32_t flags;
  HoleList* list;
};

// Black and white pixels of the page inside the ellipse inscribed in box,
// measured on a record of its own so that the page keeps its region.
int EllipseCounts(const BitmapRecord* page, const RECT& box, uint64_t* black, uint64_t* white) {
  BitmapRecord view;
  // A shallow copy: the view shares the page's pixels. Only its region pointer is reset, so that
  // the ellipse becomes a region of the view alone and clearing it afterwards cannot release the
  // page's own.
  std::memcpy(&view, page, sizeof view);
  view.regionRuns = nullptr;
  int r = SetImageRegionEllipse(&view, nullptr, &box, VKP_COMBINE_SET);
  if (r == VKIP_OK) {
    uint64_t bins[256] = {};
    r = GetHistogram(&view, bins, 256, 0x11, 0, 0);
    *black = bins[0];
    *white = bins[255];
  }
  if (view.regionRuns) ClearImageRegion(&view);
  return r;
}

// The traced region enlarged by 1.1 about the centre of its bounds (null
// when that fails).
HRGN EnlargedRegion(HRGN region) {
  RECT box{};
  GetRgnBox(region, &box);
  const float cx = static_cast<float>((box.left + box.right) / 2);
  const float cy = static_cast<float>((box.top + box.bottom) / 2);
  // The first call only asks for the size of the data; the second one must then deliver exactly
  // that many bytes.
  const DWORD bytes = GetRegionData(region, 0, nullptr);
  if (bytes == 0) return nullptr;
  ScopedBlock<RGNDATA> data(VK_ALLOC(bytes, 1));
  if (!data || GetRegionData(region, bytes, data.get()) != bytes) return nullptr;
  // Each coordinate becomes 1.1 * x - 0.1 * cx, which leaves the centre where it is. With a box
  // from 100 to 200, cx is 150, so the left edge goes to 110 - 15 = 95 and the right edge to 220 -
  // 15 = 205.
  const XFORM xf{1.1f, 0.0f, 0.0f, 1.1f, -0.1f * cx, -0.1f * cy};
  return CreateRegionFromData(&xf, bytes, data.get(), __LINE__, __FILE__);
}

// Called by the tracing engine for each object. The callback owns the region and deletes it on
// each path, since the list keeps an enlarged one instead. It returns 2 whether the object is
// taken or not; other values are error codes.
int VKAPI HoleCandidateCallback(HRGN region, RECT* bounds, int nonInk, int ink, void* user) {
  auto* c = static_cast<CandidateContext*>(user);
  if (region) TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
  const int w = Width(*bounds), h = Height(*bounds);
  // The area of the ellipse inscribed in the box, against which the ink is measured. A 30 x 30 box
  // gives about 706.9, so an object needs at least 566 ink pixels to reach the fill of 0.8 asked
  // for below.
  const double e = static_cast<double>(w) * h * 3.1415926535 * 0.25;
  const double fill = ink / e;
  bool yes = true;
  uint64_t black = 0, white = 0;
  if (c->flags & kUniformity) {
    // Two pixels are taken off each side so that a ragged rim does not count against an otherwise
    // even disc.
    const RECT inner{bounds->left + 2, bounds->top + 2, bounds->right - 2, bounds->bottom - 2};
    const int r = EllipseCounts(c->page, inner, &black, &white);
    if (r != VKIP_OK) {
      DeleteRegion(region);
      return r;
    }
    const uint64_t all = black + white;
    // Either colour may dominate, but it must hold more than 80 percent: 850 of 1000 pixels pass,
    // 800 do not. An ellipse without pixels fails instead of dividing by zero.
    yes = all > 0 && static_cast<double>(std::max(black, white)) / static_cast<double>(all) > 0.8;
  } else if (h + 1 > 20 && w + 1 > 20) {
    // Only boxes at least 20 wide and high are compared with the page; smaller ones are judged by
    // their fill alone.
    const int r = EllipseCounts(c->page, *bounds, &black, &white);
    if (r != VKIP_OK) {
      DeleteRegion(region);
      return r;
    }
    // Rejects an object when the ellipse on the page holds over a quarter less black than the ink
    // the tracer counted. With 600 ink pixels, 440 black ones give 160 / 600 = 0.267 and fail,
    // while 450 give exactly 0.25 and pass.
    if (ink != 0 && (static_cast<double>(ink) - static_cast<double>(black)) / ink > 0.25) yes = false;
    else if (nonInk == 0 && black + white > 0 &&
             static_cast<double>(white) / static_cast<double>(black + white) > 0.3)
      yes = false;
  }
  const bool candidate = yes && static_cast<double>(nonInk) + ink > 0.8 * e && fill >= 0.8;
  // Once the list is full, further candidates are dropped without an error and the trace goes on.
  if (!candidate || region == nullptr || c->list->Full()) {
    DeleteRegion(region);
    return 2;
  }
  // A hole that cannot be enlarged would be filled short of its rim: the
  // run ends with the failure instead.
  HRGN enlarged = EnlargedRegion(region);
  DeleteRegion(region);
  if (!enlarged) return VKIP_ERR_FAIL;
  c->list->Add(HoleEntry{enlarged, *bounds, nonInk, ink});
  return 2;
}

// Erodes the ink of the page by a 2 x 2 box over the area (a pixel stays
// ink only when it and its right, lower and lower-right neighbours are; at
// the page's last row and column the pixel stands for its missing
// neighbours).
void ErodeInk2x2(BitmapRecord* page, const RECT& area, bool setIsInk) {
  if (BeginImageAccess(page, 0) != VKIP_OK) return;
  const int w = page->pixelWidth, h = page->pixelHeight;
  auto* base = static_cast<uint8_t*>(page->pixelData);
  auto ink = [&](const uint8_t* row, int x) {
    const bool set = (row[x >> 3] & vkip_bits::Mask(x)) != 0;
    return set == setIsInk;
  };
  // Erosion can work in place because each pixel looks only at neighbours to the right and below,
  // which this order has not changed yet. In a block of ink over columns 4 to 7, only column 7 is
  // lost from a row with ink below it. Going from right to left, each removal would feed the next
  // and eat the whole row.
  for (int y = std::max<int>(area.top, 0); y < std::min<int>(area.bottom, h); ++y) {
    uint8_t* row = base + static_cast<size_t>(y) * page->rowStride;
    const uint8_t* below = y + 1 < h ? row + page->rowStride : row;
    for (int x = std::max<int>(area.left, 0); x < std::min<int>(area.right, w); ++x) {
      const int xr = x + 1 < w ? x + 1 : x;
      const bool keep = ink(row, x) && ink(row, xr) && ink(below, x) && ink(below, xr);
      if (ink(row, x) && !keep) {
        // Turning ink into ground means clearing the bit where set bits are ink, and setting it
        // otherwise.
        if (setIsInk) row[x >> 3] &= static_cast<uint8_t>(~vkip_bits::Mask(x));
        else row[x >> 3] |= vkip_bits::Mask(x);
      }
    }
  }
  EndImageAccess(page, 1, VKIP_OK);
}

// Area descending, then pixel count descending, then position along the
// side, then non-ink pixels ascending.
bool HoleBefore(const HoleEntry& a, const HoleEntry& b, int location) {
  const int64_t aa = static_cast<int64_t>(Width(a.bounds)) * Height(a.bounds);
  const int64_t ba = static_cast<int64_t>(Width(b.bounds)) * Height(b.bounds);
  if (aa != ba) return aa > ba;
  const int64_t an = static_cast<int64_t>(a.nonInkCount) + a.inkCount;
  const int64_t bn = static_cast<int64_t>(b.nonInkCount) + b.inkCount;
  if (an != bn) return an > bn;
  int ka = 0, kb = 0;
  // The edge compared is the one on the searched side: left for 1, right for 2, top for 3 and
  // bottom for 4.
  switch (location) {
    case 1: ka = a.bounds.left; kb = b.bounds.left; break;
    case 2: ka = a.bounds.right; kb = b.bounds.right; break;
    case 3: ka = a.bounds.top; kb = b.bounds.top; break;
    default: ka = a.bounds.bottom; kb = b.bounds.bottom; break;
  }
  if (ka != kb) return ka < kb;
  return a.nonInkCount < b.nonInkCount;
}

// Compares neighbours in the sorted list. Areas within 10 percent are enough; otherwise the ink
// must be close too and one side nearly equal. Against 30 x 30, a 26 x 30 hole has an area ratio
// of 0.867 but equal heights, so it passes if its ink fits. A 27 x 28 hole has 0.84 with side
// ratios of 0.903 and 0.935 and fails.
bool Alike(const HoleEntry& next, const HoleEntry& cur) {
  const double na = static_cast<double>(Width(next.bounds)) * Height(next.bounds);
  const double ca = static_cast<double>(Width(cur.bounds)) * Height(cur.bounds);
  if (ca <= 0) return false;
  const double ratio = na / ca;
  if (ratio >= 0.9 && ratio <= 1.1) return true;
  if (ratio < 0.75 || ratio > 1.33 || cur.inkCount == 0) return false;
  const double inkRatio = static_cast<double>(next.inkCount) / cur.inkCount;
  if (inkRatio < 0.8 || inkRatio > 1.25) return false;
  const int w0 = Width(next.bounds), w1 = Width(cur.bounds), h0 = Height(next.bounds), h1 = Height(cur.bounds);
  const double wr = static_cast<double>(std::min(w0, w1) + 1) / (std::max(w0, w1) + 1);
  const double hr = static_cast<double>(std::min(h0, h1) + 1) / (std::max(h0, h1) + 1);
  return wr > 0.96 || hr > 0.96;
}

// Distance between the centres of the group's first and last entries in sort order, measured
// vertically for locations 1 and 2 and horizontally for the others. Boxes spanning 100 to 130 and
// 900 to 930 have centres 115 and 915, hence a spread of 800.
int HoleGroupSpread(const HoleEntry& first, const HoleEntry& last, int location) {
  if (location <= 2)
    return std::abs((first.bounds.top + first.bounds.bottom) / 2 - (last.bounds.top + last.bounds.bottom) / 2);
  return std::abs((first.bounds.left + first.bounds.right) / 2 - (last.bounds.left + last.bounds.right) / 2);
}

// Sorts the candidates and keeps the chosen group (none: the list is
// emptied).
void SelectHoleGroup(HoleList& list, int location, int minCount, int maxCount) {
  std::sort(list.begin(), list.end(),
            [location](const HoleEntry& a, const HoleEntry& b) { return HoleBefore(a, b, location); });
  // Starting from size 1 and spread 0 means that a single hole, or a group whose ends share a
  // centre position, can never win.
  int bestFirst = 0, bestSize = 1, bestSpread = 0;
  int first = 0;
  // Judges the run [first, end). To replace the best so far it must have both more holes and more
  // spread: after three holes spread over 800, four holes over 600 lose. On ties the earlier group
  // stays, which is the one with the larger areas.
  auto close = [&](int end) {
    const int size = end - first;
    const int spread = HoleGroupSpread(list[first], list[end - 1], location);
    if (spread > bestSpread && size > bestSize && size >= minCount && size <= maxCount) {
      bestFirst = first;
      bestSize = size;
      bestSpread = spread;
    }
  };
  // Only adjacent entries are compared, so sizes may drift within a group: 30 x 30, 29 x 29 and 28
  // x 28 stay together although the last has just 0.87 of the first one's area.
  for (int i = 1; i < list.size(); ++i)
    if (!Alike(list[i], list[i - 1])) {
      close(i);
      first = i;
    }
  // The last group has no unlike entry after it to close it, so it is closed here. The test keeps
  // an empty list from being indexed.
  if (list.size() > 0) close(list.size());
  if (bestSize < 2 || bestSize < minCount || bestSize > maxCount) {
    list.Clear();
    return;
  }
  list.KeepRange(bestFirst, bestSize);
}

struct Sizes {
  int minW, minH, maxW, maxH;
};

// Fills in missing options, traces, selects the group, asks the callback, allocates and finally
// paints. The defaults are written into *o, which HolePunchRemoveImpl makes a copy of the caller's
// options.
int HolePunchEngine(BitmapRecord* page, HolePunchOptions* o, HoleCallback callback, void* userData,
                    int sense, const ViewTurn* turn) {
  if (!(o->_uFlags & kUseLocation)) {
    o->_uFlags |= kUseLocation;
    o->_iLocation = 1;
  }
  switch (o->_uFlags & (kUnits | kUseSizes)) {
    case 0: {
      // Without units or sizes, the limits follow the shorter side: 1700 pixels give 24 to 99.
      const int s = std::min(page->pixelWidth, page->pixelHeight);
      o->_iMinHoleWidth = o->_iMinHoleHeight = static_cast<int>(s * 0.0147);
      o->_iMaxHoleWidth = o->_iMaxHoleHeight = static_cast<int>(s * 0.0588);
      break;
    }
    case kUnits:
      // Thousandths of an inch, so 0.12 to 0.37 inch. kUnits stays set and is passed on to the
      // tracer with the sizes.
      o->_iMinHoleWidth = o->_iMinHoleHeight = 120;
      o->_iMaxHoleWidth = o->_iMaxHoleHeight = 370;
      break;
    default:
      break;
  }
  o->_uFlags |= kUseSizes;
  if (!(o->_uFlags & kUseCounts)) {
    o->_uFlags |= kUseCounts;
    // By default exactly three holes must be found; a group of two or four is not taken.
    o->_iMinHoleCount = o->_iMaxHoleCount = 3;
  }
  const int w = page->pixelWidth, h = page->pixelHeight;
  RECT area{0, 0, w, h};
  switch (o->_iLocation) {
    case 1: area.right = w / 4; break;
    case 2: area.left = 3 * w / 4; break;
    case 3: area.bottom = h / 4; break;
    default: area.top = 3 * h / 4; break;
  }

  const PixelAccessor inkTest = InkTestFor(page, sense);
  HoleList list;
  int engine;
  {
    // The working copy lives only in this block, so it is released before the callback runs and
    // the outputs are allocated.
    vkip::WorkingBitmap copy;
    VKIP_TRY(copy.Duplicate(page));
    ErodeInk2x2(copy.get(), area, sense == 2);
    DotRemoveOptions rec{};
    rec.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
    // The mask hands on kUnits, kFindOnly and kUseSizes. Item regions are forced because
    // HoleCandidateCallback rejects an object that comes without one.
    rec._uFlags = (o->_uFlags & 0x31) | kItemRegions;
    rec._iMinDotWidth = o->_iMinHoleWidth;
    rec._iMinDotHeight = o->_iMinHoleHeight;
    rec._iMaxDotWidth = o->_iMaxHoleWidth;
    rec._iMaxDotHeight = o->_iMaxHoleHeight;
    CandidateContext context{page, o->_uFlags, &list};
    engine = TraceObjectsEngine(copy.get(), &rec, &area, HoleCandidateCallback, &context, inkTest, &SetBit);
  }
  if (engine == 0) return VKIP_ERR_PARAM;
  if (engine != VKIP_OK) return engine;
  // Finding too few holes is not an error: the run goes on with an empty list, calls no callback,
  // paints nothing and still delivers any region asked for.
  if (list.size() < o->_iMinHoleCount) list.Clear();
  else SelectHoleGroup(list, o->_iLocation, o->_iMinHoleCount, o->_iMaxHoleCount);

  // The callback decides first; then every allocation is made; only then
  // is the page (and the output handle's copy of it) filled.
  const int count = list.size();
  bool fill[kMaxHoles] = {};
  int result = VKIP_OK;
  for (int i = 0; i < count; ++i) {
    int answer = 1;
    if (callback) {
      HRGN given = nullptr;
      if (o->_uFlags & kItemRegions) {
        given = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
        if (!given) return VKIP_ERR_FAIL;
        // The callback gets a region of its own, since the list still needs its region for
        // painting and deletes it later.
        CombineRgn(given, list[i].region, nullptr, RGN_COPY);
        given = ReleaseToCaller(given);
        if (turn && MapCallerRegion(*turn, &given) != VKIP_OK) {
          DeleteObject(given);
          return VKIP_ERR_FAIL;
        }
      }
      RECT bounds = turn ? turn->Rect(list[i].bounds) : list[i].bounds;
      answer = callback(given, &bounds, i + 1, count, list[i].nonInkCount, list[i].inkCount, userData);
    }
    // An answer of 1 fills the hole and 2 leaves it. Anything else ends the questions and becomes
    // the return value, yet the holes accepted before it are still painted below.
    fill[i] = answer == 1;
    if (answer != 1 && answer != 2) {
      result = answer;
      break;
    }
  }
  HRGN output = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
  if (!output) return VKIP_ERR_FAIL;
  struct RegionOwner {
    HRGN r;
    ~RegionOwner() { DeleteRegion(r); }
  } outputOwner{output};
  RunList* runs[kMaxHoles] = {};
  struct RunsOwner {
    RunList** r;
    int n;
    ~RunsOwner() {
      for (int i = 0; i < n; ++i)
        if (r[i]) FreeRunList(&r[i]);
    }
  } owner{runs, count};
  for (int i = 0; i < count; ++i) {
    if (!fill[i]) continue;
    // All run lists are built before any painting, so a failure here leaves the page as it was;
    // the owner above frees those already made.
    VKIP_TRY(RegionToRunList(list[i].region, &runs[i]));
    if (o->_uFlags & kGather) CombineRgn(output, output, list[i].region, RGN_OR);
  }
  const bool toHandle = (o->_uFlags & (kGather | kToBitmap)) == (kGather | kToBitmap);
  HRGN callerRegion = nullptr;
  if ((o->_uFlags & kGather) && !toHandle) {
    // The caller's copy, in the caller's view, made before the page changes.
    callerRegion = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
    if (!callerRegion) return VKIP_ERR_FAIL;
    CombineRgn(callerRegion, output, nullptr, RGN_COPY);
    callerRegion = ReleaseToCaller(callerRegion);
    if (turn && MapCallerRegion(*turn, &callerRegion) != VKIP_OK) {
      DeleteObject(callerRegion);
      return VKIP_ERR_FAIL;
    }
  }
  // Deletes the caller's region on any early return. Ownership passes to the options only at the
  // very end, where r is set to null.
  struct CallerRegionOwner {
    HRGN r;
    ~CallerRegionOwner() {
      if (r) DeleteObject(r);
    }
  } callerOwner{callerRegion};
  RunList* handleRuns = nullptr;
  if (toHandle) {
    VKIP_TRY(RegionToRunList(output, &handleRuns));
    BitmapRecord* hd = o->_pBitmapRegion;
    hd->recordSize = o->_uBitmapRegionSize;
    // The copy is taken from the unpainted page, so the loop below has to paint both records.
    const int r = vkip::Muted([&] { return DuplicateImage(hd, page, o->_uBitmapRegionSize); });
    if (r != VKIP_OK) {
      FreeRunList(&handleRuns);
      return r;
    }
  }
  if (!(o->_uFlags & kFindOnly)) {
    bool changed = false;
    for (BitmapRecord* target : {page, toHandle ? o->_pBitmapRegion : nullptr}) {
      if (!target) continue;
      for (int i = 0; i < count; ++i) {
        if (!runs[i]) continue;
        PaintRunsWhite(target, runs[i], sense == 1);
        changed = true;
      }
    }
    if (changed) {
      MarkImageChanged(page);
      if (toHandle) MarkImageChanged(o->_pBitmapRegion);
    }
  }
  o->_hRgn = nullptr;
  if (toHandle) {
    BitmapRecord* hd = o->_pBitmapRegion;
    // The duplicate may have brought the page's region along; it is released before the gathered
    // runs take its place. From then on the record owns handleRuns.
    if (hd->regionRuns) ClearImageRegion(hd);
    hd->regionRuns = handleRuns;
  } else if (o->_uFlags & kGather) {
    o->_hRgn = callerRegion;
    callerOwner.r = nullptr;
  }
  return result;
}

}  // namespace

// Without a turn, bounds and regions are reported in the page's own stored coordinates.
int HolePunchRemoveImpl(BitmapRecord* bitmap, HolePunchOptions* options, HoleCallback callback, void* userData) {
  return HolePunchRemoveImpl(bitmap, options, callback, userData, nullptr);
}

int HolePunchRemoveImpl(BitmapRecord* bitmap, HolePunchOptions* options, HoleCallback callback, void* userData,
                        const ViewTurn* turn) {
  int sense = 0;
  VKIP_TRY(CheckObjectPage(bitmap, options, VKIP_HOLE_PUNCH_OPTIONS_SIZE, &sense));
  HolePunchOptions o = *options;
  const uint32_t flags = o._uFlags;
  VKIP_TRY(CheckOutputFields(flags, OutputFields{&o._hRgn, o._pBitmapRegion, o._uBitmapRegionSize}));
  // A minimum below 2 is refused because a group needs two holes to have a spread.
  if ((flags & kUseCounts) && (o._iMaxHoleCount < 0 || o._iMaxHoleCount < o._iMinHoleCount ||
                               o._iMaxHoleCount > kMaxHoles || o._iMinHoleCount < 2))
    return VKIP_ERR_PARAM;
  if ((flags & kUseSizes) && (o._iMaxHoleWidth < o._iMinHoleWidth || o._iMaxHoleHeight < o._iMinHoleHeight))
    return VKIP_ERR_PARAM;
  if ((flags & kUseLocation) && (o._iLocation < 1 || o._iLocation > 4)) return VKIP_ERR_PARAM;
  // Sizes in thousandths of an inch need the page's resolution.
  if ((flags & kUnits) && (bitmap->dpiX <= 0 || bitmap->dpiY <= 0)) return VKIP_ERR_PARAM;
  const int result = HolePunchEngine(bitmap, &o, callback, userData, sense, turn);
  // The region handle is the only field copied back, so the defaults filled in by the engine do
  // not show in the caller's options.
  options->_hRgn = o._hRgn;
  return result;
}

VKIP_API(int) V_HolePunchRemoveBitmap(BitmapRecord* bitmap, HolePunchOptions* options, HoleCallback callback,
                                      void* userData, int flags) {
  return RunInCallerView(bitmap, options, flags, [&](const ViewTurn* turn) {
    return HolePunchRemoveImpl(bitmap, options, callback, userData, turn);
  });
}
