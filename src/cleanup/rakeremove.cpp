// Rake removal: a rake (comb mark) is a horizontal bar, the spine, with a
// tooth at each end and smaller teeth along it. Candidate spines are the
// horizontal lines the line-removal engine finds on a copy whose black
// strokes were thickened by a 3 x 3 minimum; each candidate is checked on
// that copy: a black component must touch each end (the side teeth, not
// too tall for the spine), the smaller components found along the spine
// (the middle teeth) are erased from the page at once, and the spine with
// its side teeth is handed to the callback or erased.
//
// The page keeps its region: the erasing paints through run lists of its
// own, never through the page's region.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using namespace vkip_cleanup;
using vkip::ScopedBlock;

constexpr int kMaxSpines = 100;
const RakeRemoveOptions kDefaults = {50, 3, 10, 25, 60, 50, 5, 1, 1};

struct Spine {
  int nearY, nearX, farY, farX;
  int length;
  HRGN region;  // untracked, the engine's
};

struct Workspace {
  Spine spines[kMaxSpines];
  int count = 0;
  ~Workspace() {
    for (int i = 0; i < count; ++i)
      if (spines[i].region) DeleteObject(spines[i].region);
  }
};

int VKAPI CollectRakeSpine(HRGN region, int topRow, int leftColumn, int length, void* user) {
  auto* ws = static_cast<Workspace*>(user);
  if (region == nullptr) return 2;
  RECT box{};
  GetRgnBox(region, &box);
  const int l = box.left, r = box.right - 1, t = box.top, b = box.bottom - 1;
  const int nearX = std::abs(leftColumn - l) < std::abs(leftColumn - r) ? l : r;
  const int farX = nearX == l ? r : l;
  const int nearY = std::abs(topRow - t) < std::abs(topRow - b) ? t : b;
  const int farY = nearY == t ? b : t;
  int d = std::abs(leftColumn - nearX);
  if (d == 0) d = 1;
  if (ws->count >= kMaxSpines || (b - t) / d > 14) {
    DeleteObject(region);
    return 2;
  }
  ws->spines[ws->count++] = Spine{nearY, nearX, farY, farX, length, region};
  return 2;
}

// A plain GDI region owned by the scope.
struct Region {
  HRGN r = nullptr;
  Region() = default;
  explicit Region(HRGN h) : r(h) {}
  ~Region() {
    if (r) DeleteObject(r);
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  HRGN release() {
    HRGN h = r;
    r = nullptr;
    return h;
  }
};

class RakeEngine {
 public:
  RakeEngine(BitmapRecord* page, RakeCallback cb, const RakeRemoveOptions& o, void* user)
      : page_(page), cb_(cb), o_(o), user_(user) {}
  ~RakeEngine() {
    if (copy_.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&copy_);
  }
  int Run();

 private:
  int Paint(BitmapRecord* target, HRGN region) const {
    RunList* runs = nullptr;
    VKIP_TRY(RegionToRunList(region, &runs));
    PaintRunsWhite(target, runs, sense_ == PALETTE_SENSE_BLACK_FIRST);
    FreeRunList(&runs);
    return VKIP_OK;
  }
  bool BlackInCopy(int y, int x) const {
    if (x < 0 || y < 0 || x >= copy_.pixelWidth || y >= copy_.pixelHeight) return false;
    const uint8_t* row = static_cast<const uint8_t*>(copy_.pixelData) + static_cast<size_t>(y) * copy_.rowStride;
    const bool set = (row[x >> 3] & vkip_bits::Mask(x)) != 0;
    return set != (sense_ == PALETTE_SENSE_BLACK_FIRST);
  }
  // The black component of the copy at (x, y) as a plain region with its
  // height and area. 1 or a code.
  int Component(int x, int y, Region* out, int* height, uint32_t* area) {
    int r = SetImageRegionWand(&copy_, x, y, 0x808080, 0x808080, VKP_COMBINE_SET);
    if (r == VKIP_OK) r = ImageRegionArea(&copy_, area);
    RECT b{};
    if (r == VKIP_OK) r = ImageRegionBounds(&copy_, 0, &b);
    *height = b.bottom - b.top - 1;
    if (r == VKIP_OK) r = CopyImageRegionOut(&copy_, 0, &out->r);
    ClearImageRegion(&copy_);
    return r;
  }
  // The first black pixel of the copy in the 5 x 5 square around (x, y),
  // rows outer; inBounds: positions on row or column 0 or outside are left.
  bool Probe(int x, int y, bool inBounds, int* fx, int* fy) const {
    for (int yy = y - 2; yy <= y + 2; ++yy)
      for (int xx = x - 2; xx <= x + 2; ++xx) {
        if (inBounds && (yy <= 0 || xx <= 0 || yy >= copy_.pixelHeight || xx >= copy_.pixelWidth)) continue;
        if (BlackInCopy(yy, xx)) {
          *fx = xx;
          *fy = yy;
          return true;
        }
      }
    return false;
  }
  int Examine(Spine& s);
  int Report(int percent) { return ReportProgress(&progress_, percent); }

  BitmapRecord* page_;
  RakeCallback cb_;
  RakeRemoveOptions o_;
  void* user_;
  int sense_ = 0;
  BitmapRecord copy_{};
  ProgressState progress_{};
  Workspace ws_;
};

// One spine candidate. 1 (a rake or not), or the answer or code that ends
// the run.
int RakeEngine::Examine(Spine& s) {
  // The spine's pixels, then the spine painted out of the copy.
  POINT* points = nullptr;
  int32_t pointCount = 0;
  VKIP_TRY(SetImageRegionFromGdi(&copy_, nullptr, s.region, VKP_COMBINE_SET));
  int r = GetRegionPoints(&copy_, &points, &pointCount);
  ClearImageRegion(&copy_);
  if (r != VKIP_OK) return r;
  ScopedBlock<POINT> pointsOwner(points);
  VKIP_TRY(Paint(&copy_, s.region));
  // Side teeth.
  Region nearTooth, farTooth;
  int nearHeight = 0, farHeight = 0;
  uint32_t nearArea = 0, farArea = 0;
  int fx = 0, fy = 0;
  if (!Probe(s.nearX, s.nearY, true, &fx, &fy)) return VKIP_OK;
  VKIP_TRY(Component(fx, fy, &nearTooth, &nearHeight, &nearArea));
  VKIP_TRY(Paint(&copy_, nearTooth.r));
  if (static_cast<int64_t>(nearHeight) * 100 > static_cast<int64_t>(s.length) * o_.nMaxSideteethLength) return VKIP_OK;
  if (!Probe(s.farX, s.farY, true, &fx, &fy)) return VKIP_OK;
  VKIP_TRY(Component(fx, fy, &farTooth, &farHeight, &farArea));
  VKIP_TRY(Paint(&copy_, farTooth.r));
  if (static_cast<int64_t>(farHeight) * 100 > static_cast<int64_t>(s.length) * o_.nMaxSideteethLength) return VKIP_OK;
  // Middle teeth, erased from the page as they are found.
  for (int k = 0; k < pointCount; k += o_.nTeethSpacing) {
    if (!Probe(points[k].x, points[k].y, false, &fx, &fy)) continue;
    Region tooth;
    int m = 0;
    uint32_t a = 0;
    VKIP_TRY(Component(fx, fy, &tooth, &m, &a));
    if (m < o_.nMaxMidteethLength && 10 * m > nearHeight && 10 * static_cast<uint64_t>(a) > nearArea && a < nearArea)
      VKIP_TRY(Paint(page_, tooth.r));
  }
  // The rake: spine and side teeth.
  Region rake(CreateRectRgn(0, 0, 0, 0));
  if (!rake.r) return VKIP_ERR_FAIL;
  CombineRgn(rake.r, s.region, nearTooth.r, RGN_OR);
  CombineRgn(rake.r, rake.r, farTooth.r, RGN_OR);
  int answer = 1;
  if (cb_) {
    Region given(CreateRectRgn(0, 0, 0, 0));
    if (!given.r) return VKIP_ERR_FAIL;
    CombineRgn(given.r, rake.r, nullptr, RGN_COPY);
    answer = cb_(given.release(), s.length, user_);
  }
  if (answer == 1) return Paint(page_, rake.r);
  return answer == 2 ? VKIP_OK : answer;
}

int RakeEngine::Run() {
  VKIP_TRY(StartProgress(&progress_));
  auto done = [&](int r) {
    const int p = Report(100);
    return r == VKIP_OK ? p : r;
  };
  int r = Report(0);
  if (r != VKIP_OK) return done(r);
  sense_ = PageSense(page_);
  // The working copy, its strokes thickened by one pixel on every side.
  r = vkip::Muted([&] { return DuplicateImage(&copy_, page_, VKIP_BITMAP_RECORD_SIZE); });
  if (r != VKIP_OK) {
    std::memset(&copy_, 0, sizeof copy_);
    return done(r);
  }
  if (copy_.regionRuns) ClearImageRegion(&copy_);
  r = vkip::Muted([&] { return V_MinFilterBitmap(&copy_, 3, 0); });
  if (r != VKIP_OK) return done(r);
  if (!vkip::IsAddressable(&copy_)) {
    r = MakeImageConventional(&copy_);
    if (r != VKIP_OK) return done(r);
  }
  r = BeginImageAccess(&copy_, 0);
  if (r != VKIP_OK) return done(r);
  // Horizontal lines of the copy: the spine candidates.
  LineRemoveOptions lo{};
  lo.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  lo._uFlags = 0xC08;
  lo._iMinLineLength = o_.nMinLength;
  lo._iMaxLineWidth = o_.nMaxWidth;
  lo._iWall = o_.nMinWallHeight;
  lo._iMaxWallPercent = o_.nMaxWallPercent;
  lo._iGapLength = o_.nGaps;
  lo._iVariance = o_.nVariance;
  lo._uRemoveFlags = 1;
  r = vkip::Muted([&] {
    return LineRemoveBitmapInternal(&copy_, &lo, CollectRakeSpine, &ws_, 0, 1, 0, nullptr, nullptr);
  });
  if (r != VKIP_OK || ws_.count == 0) return done(r);
  r = Report(10);
  if (r == VKIP_OK) r = Report(15);
  if (r != VKIP_OK) return done(r);
  const int step = 80 / ws_.count;
  for (int i = 0; i < ws_.count; ++i) {
    r = Examine(ws_.spines[i]);
    if (copy_.regionRuns) ClearImageRegion(&copy_);
    if (r != VKIP_OK) return done(r);
    r = Report(15 + (i + 1) * step);
    if (r != VKIP_OK) return done(r);
  }
  MarkImageChanged(page_);
  return done(VKIP_OK);
}

int RakeRemoveCore(BitmapRecord* page, RakeCallback callback, const RakeRemoveOptions& options, void* userData) {
  if (!vkip::IsAddressable(page)) VKIP_TRY(MakeImageConventional(page));
  VKIP_TRY(BeginImageAccess(page, 0));
  int r;
  {
    RakeEngine engine(page, callback, options, userData);
    r = engine.Run();
  }
  return EndImageAccess(page, 1, r);
}

int CheckRakeOptions(const RakeRemoveOptions& o, int width) {
  if (o.nMaxMidteethLength < 1 || o.nMaxSideteethLength < 1 || o.nMaxWallPercent < 1 ||
      static_cast<uint32_t>(o.nMaxWidth) > 20 || o.nMinLength < 5 || o.nMinLength > width || o.nMinWallHeight < 1 ||
      o.nTeethSpacing < 4 || o.nVariance < 0 || o.nGaps < 0)
    return VKIP_ERR_PARAM;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_RakeRemoveBitmap(BitmapRecord* bitmap, int useDefaults, RakeRemoveOptions* options, RECT* areas,
                                 int areaCount, RakeCallback callback, void* userData, int /*flags*/) {
  // The bitmap is looked at before anything is read from it.
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOBITMAP, true}));
  if (options) VKIP_TRY(CheckRakeOptions(*options, bitmap->pixelWidth));
  if (!options && !useDefaults) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckDepth(bitmap, {1}));
  if (PageSense(bitmap) == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  {
    // The page is left in view 1.
    vkip::ExportFrame f;
    VKIP_TRY(f.TurnToTopLeftAndKeep(bitmap));
  }
  const RakeRemoveOptions o = useDefaults ? kDefaults : *options;
  if (areas == nullptr) return RakeRemoveCore(bitmap, callback, o, userData);
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  for (int i = 0; i < areaCount; ++i) {
    const RECT& a = areas[i];
    if (a.left < 0 || a.top < 0 || a.right > w - 1 || a.bottom > h - 1 || a.right <= a.left || a.bottom <= a.top)
      return VKIP_ERR_RAKERECT;
  }
  for (int i = 0; i < areaCount; ++i) {
    const RECT& a = areas[i];
    vkip::WorkingBitmap part;
    const int c = vkip::Muted([&] {
      return CropImageCopy(part.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, a.left, a.top, a.right - a.left, a.bottom - a.top);
    });
    if (c != VKIP_OK) return c;
    if (part->regionRuns) ClearImageRegion(part.get());
    VKIP_TRY(RakeRemoveCore(part.get(), callback, o, userData));
    // The page's region is set aside for the paste, so that the whole
    // area comes back.
    RunList* kept = bitmap->regionRuns;
    bitmap->regionRuns = nullptr;
    const int p = vkip::Muted([&] {
      return CombineImages(bitmap, a.left, a.top, a.right - a.left, a.bottom - a.top, part.get(), 0, 0, 0x120);
    });
    bitmap->regionRuns = kept;
    if (p != VKIP_OK) return p;
  }
  return VKIP_OK;
}
