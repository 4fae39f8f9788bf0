// Page slicing: the pieces scanned together on one sheet (cards, receipts,
// photos), found on a grey copy reduced to 540 pixels on its longer side,
// optionally deskewed, widened to the dominant line in the gaps between them
// and handed to the caller one by one as rectangles of the full page and, on
// request, as bitmaps of their own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"
#include "vkipcore_slicing.h"

namespace vkip_slicing {

namespace {

using vkip::Muted;
using vkip::WorkingBitmap;

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
bool Intersects(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}
bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

int LoadSlicePlane(const BitmapRecord* b, SlicePlane* plane) {
  plane->width = b->pixelWidth;
  plane->height = b->pixelHeight;
  plane->px.assign(static_cast<size_t>(plane->width) * plane->height, 0);
  vkip::ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(b->rowStride) + 8, 1));
  if (!row) return VKIP_ERR_FAIL;
  for (int y = 0; y < plane->height; ++y) {
    const int r = ReadImageRow(b, row.get(), y, b->rowStride);
    if (r < VKIP_OK) return r;
    std::memcpy(&plane->at(0, y), row.get(), plane->width);
  }
  return VKIP_OK;
}

int SeedObjectExtent(SlicePlane& p, int x, int y, RECT* extent, int* dense) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return VKIP_ERR_PARAM;
  static const int kDx[8] = {-1, 0, 1, 0, -1, -1, 1, 1};
  static const int kDy[8] = {0, -1, 0, 1, -1, 1, -1, 1};
  RECT e{p.width, p.height, 0, 0};
  int64_t reached = 0;
  std::vector<std::pair<int, int>> stack;
  stack.reserve(1024);
  stack.push_back({x, y});
  // The seed itself counts (and is erased) only when the flood comes back
  // to it from a neighbour.
  while (!stack.empty()) {
    const auto [cx, cy] = stack.back();
    stack.pop_back();
    for (int k = 0; k < 8; ++k) {
      const int nx = cx + kDx[k], ny = cy + kDy[k];
      if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height || p.at(nx, ny) == 0) continue;
      p.at(nx, ny) = 0;
      stack.push_back({nx, ny});
      ++reached;
      e.left = std::min<LONG>(e.left, nx);
      e.top = std::min<LONG>(e.top, ny);
      e.right = std::max<LONG>(e.right, nx);
      e.bottom = std::max<LONG>(e.bottom, ny);
    }
  }
  const int64_t area = static_cast<int64_t>(e.bottom - e.top) * (e.right - e.left);
  *extent = e;
  *dense = (area > 0 && reached * 100 / area >= 35) ? 1 : 0;
  return VKIP_OK;
}

int CountObjectExtents(SlicePlane& p) {
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (p.at(x, y) == 0) continue;
      RECT e;
      int dense = 0;
      SeedObjectExtent(p, x, y, &e, &dense);
      if (!EmptyRect(e)) ++n;
    }
  return n;
}

namespace {

// The pieces of an object much wider than the page's proportions: the crop
// of the object on the 24-bit copy, its bright area made solid and eroded so
// that the pieces stand apart, counted.
int CountWidePieces(const BitmapRecord* colour, const RECT& e, int* pieces) {
  *pieces = 0;
  WorkingBitmap crop;
  const int w = e.right - e.left, h = e.bottom - e.top;
  VKIP_TRY(Muted([&] { return CropImageCopy(crop.get(), colour, VKIP_BITMAP_RECORD_SIZE, e.left, e.top, w, h); }));
  BitmapRecord* c = crop.get();
  VKIP_TRY(SetImageRegionColorRange(c, 0xC8C8C8, 0xFFFFFF, VKP_COMBINE_SET));
  VKIP_TRY(ImageOp66(c));
  VKIP_TRY(FillImage(c, 0xFFFFFF));
  VKIP_TRY(ClearImageRegion(c));
  VKIP_TRY(Muted([&] { return MinFilterKernel(c, 45); }));
  VKIP_TRY(Muted([&] { return ConvertToGray(c, 8); }));
  SlicePlane plane;
  VKIP_TRY(LoadSlicePlane(c, &plane));
  *pieces = CountObjectExtents(plane);
  return VKIP_OK;
}

}  // namespace

int CollectSliceCandidates(const BitmapRecord* page, std::vector<SliceRecord>* list) {
  list->clear();
  RECT box{0, 0, page->pixelWidth, page->pixelHeight};
  ImageRegionBox(page, 0, &box);
  const double reference = static_cast<double>(box.right - box.left) * (box.bottom - box.top);
  WorkingBitmap colour;
  VKIP_TRY(colour.Duplicate(page));
  VKIP_TRY(Muted([&] {
    return ChangeBitsPerPixel(colour.get(), colour.get(), VKIP_BITMAP_RECORD_SIZE, 24, 4, 0, nullptr, 0, 0, 0);
  }));
  SlicePlane plane;
  VKIP_TRY(LoadSlicePlane(page, &plane));
  const int W = page->pixelWidth, H = page->pixelHeight;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (plane.at(x, y) == 0) continue;
      RECT e;
      int dense = 0;
      VKIP_TRY(SeedObjectExtent(plane, x, y, &e, &dense));
      if (!dense || EmptyRect(e)) continue;
      const int w = e.right - e.left, h = e.bottom - e.top;
      const double fraction = reference > 0 ? static_cast<double>(w) * h / reference : 0;
      if (fraction < 0.0025) continue;
      if (static_cast<int64_t>(H) * w / (static_cast<int64_t>(h) * W) >= 3) {
        int n = 0;
        VKIP_TRY(CountWidePieces(colour.get(), e, &n));
        if (n == 0) continue;
        const int step = w / n;
        for (int k = 0; k < n; ++k) {
          const RECT piece{e.left + k * step, e.top, e.left + (k + 1) * step, e.bottom};
          if (EmptyRect(piece)) return VKIP_ERR_NOBITMAP;
          list->push_back(SliceRecord{piece, 1, 0, 0, 0, 0, 0});
        }
      } else if (fraction > 0.0025) {
        list->push_back(SliceRecord{e, 0, 0, 0, 0, 0, 0});
      }
    }
  return VKIP_OK;
}

void GroupRects(const std::vector<RECT>& rects, bool columns, std::vector<RECT>* groups) {
  groups->clear();
  const size_t n = rects.size();
  std::vector<char> active(n, 1);
  auto lo = [columns](const RECT& r) { return columns ? r.left : r.top; };
  auto hi = [columns](const RECT& r) { return columns ? r.right : r.bottom; };
  for (size_t i = 0; i < n; ++i) {
    if (!active[i]) continue;
    RECT cur = rects[i];
    for (size_t j = 0; j < n; ++j) {
      if (j == i || !active[j]) continue;
      const RECT& o = rects[j];
      if (!(lo(o) < hi(cur) && hi(o) > lo(cur))) continue;
      const double extent = hi(o) - lo(o);
      if (extent <= 0) continue;
      const double ratio = (hi(cur) - lo(cur)) / extent;
      if (ratio < 0.33 || ratio > 3.3) continue;
      const RECT u = Union(cur, o);
      bool blocked = false;
      for (size_t k = 0; k < n && !blocked; ++k)
        blocked = k != i && k != j && active[k] && Intersects(u, rects[k]);
      if (blocked) continue;
      active[i] = active[j] = 0;
      cur = u;
      j = static_cast<size_t>(-1);  // the scan starts again at the first record
    }
    groups->push_back(cur);
  }
}

int FindDominantLine(const BitmapRecord* bitmap, int* position, int orientation) {
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  SlicePlane p;
  VKIP_TRY(LoadSlicePlane(bitmap, &p));
  const RECT r = vkip::RegionBounds(bitmap);
  const int diag = static_cast<int>(std::sqrt(double(p.width) * p.width + double(p.height) * p.height));
  const size_t cells = static_cast<size_t>(2 * diag + 1);
  vkip::ScopedBlock<int32_t> acc(VK_ALLOC_ZEROED(10 * cells, sizeof(int32_t)));
  if (!acc) return VKIP_ERR_FAIL;
  double sn[10], cs[10];
  for (int a = 95; a >= 86; --a) {
    const double t = a * 3.1415926535 / 180.0;
    sn[95 - a] = std::sin(t);
    cs[95 - a] = std::cos(t);
  }
  const int x0 = std::max<int>(r.left, 0), x1 = std::min<int>(r.right, p.width);
  const int y0 = std::max<int>(r.top, 0), y1 = std::min<int>(r.bottom, p.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (p.at(x, y) == 0) continue;
      for (int k = 0; k < 10; ++k) {
        const int rho = orientation == 0 ? static_cast<int>(y * sn[k] + x * cs[k])
                                         : static_cast<int>(y * cs[k] + x * sn[k]);
        const int idx = diag + rho;
        if (idx >= 0 && static_cast<size_t>(idx) < cells) ++acc[static_cast<size_t>(k) * cells + idx];
      }
    }
  // Among 91, 90 and 89 degrees and rho 1 .. diag, the highest count; the
  // later cell wins ties.
  int bestK = 6, bestRho = diag;
  int32_t best = -1;
  for (int a : {91, 90, 89}) {
    const int k = 95 - a;
    for (int rho = 1; rho <= diag; ++rho) {
      const int32_t v = acc[static_cast<size_t>(k) * cells + diag + rho];
      if (v >= best) {
        best = v;
        bestK = k;
        bestRho = rho;
      }
    }
  }
  *position = static_cast<int>(bestRho / sn[bestK]);
  return VKIP_OK;
}

namespace {

struct MarginRecord {
  RECT rect;
  int kind;  // 3 row group, 4 column group
  int d1, d2;
};

// The position of the dominant line in a gap of copy B; -1 for an empty gap,
// a failed crop or no line inside the gap.
int LineIn(const BitmapRecord* b, const RECT& gap, int orientation) {
  const int w = gap.right - gap.left, h = gap.bottom - gap.top;
  if (w <= 0 || h <= 0) return -1;
  WorkingBitmap crop;
  if (Muted([&] { return CropImageCopy(crop.get(), b, VKIP_BITMAP_RECORD_SIZE, gap.left, gap.top, w, h); }) != VKIP_OK)
    return -1;
  int p = 0;
  FindDominantLine(crop.get(), &p, orientation);
  // A gap without ink answers a position past its far side: no line there,
  // so the slice is not widened across the gap into its neighbour.
  const int extent = orientation == 0 ? h : w;
  return p >= 0 && p <= extent ? p : -1;
}

void MeasureGaps(const BitmapRecord* b, const std::vector<SliceRecord>& list, bool columns,
                 std::vector<MarginRecord>* margins) {
  const int kind = columns ? 2 : 1;
  const int W = b->pixelWidth, H = b->pixelHeight;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].kind != kind) continue;
    const RECT& R = list[i].rect;
    const SliceRecord* before = nullptr;
    const SliceRecord* after = nullptr;
    int bestBefore = 50000, bestAfter = 50000;
    for (size_t j = 0; j < list.size(); ++j) {
      if (j == i || list[j].kind != kind) continue;
      const RECT& o = list[j].rect;
      const int db = columns ? R.left - o.right : R.top - o.bottom;
      const int da = columns ? o.left - R.right : o.top - R.bottom;
      // Touching columns count as neighbours, touching rows do not.
      const int least = columns ? 0 : 1;
      if (db >= least && db < bestBefore) bestBefore = db, before = &list[j];
      if (da >= least && da < bestAfter) bestAfter = da, after = &list[j];
    }
    int d1 = 0, d2 = 0;
    if (!columns) {
      const RECT above{R.left, before ? before->rect.bottom : 0, R.right, R.top};
      const RECT below{R.left, R.bottom, R.right, after ? after->rect.top : H};
      const int pa = LineIn(b, above, 0), pb = LineIn(b, below, 0);
      d1 = pa < 0 ? 0 : std::max(0, static_cast<int>(above.bottom - above.top) - pa);
      d2 = pb < 0 ? 0 : pb;
    } else {
      const RECT left{before ? before->rect.right : 0, R.top, R.left, R.bottom};
      const RECT right{R.right, R.top, after ? after->rect.left : W, R.bottom};
      const int pl = left.right - left.left >= 2 ? LineIn(b, left, 1) : -1;
      const int pr = right.right - right.left >= 2 ? LineIn(b, right, 1) : -1;
      d1 = pl < 0 ? 0 : std::max(0, static_cast<int>(left.right - left.left) - pl);
      d2 = pr < 0 ? 0 : pr;
    }
    margins->push_back(MarginRecord{R, columns ? 4 : 3, d1, d2});
  }
}

void AssignMargins(std::vector<SliceRecord>* list, const std::vector<MarginRecord>& margins) {
  for (SliceRecord& e : *list) {
    if (e.kind != 0) continue;
    for (const MarginRecord& f : margins) {
      if (!Intersects(e.rect, f.rect)) continue;
      if (f.kind == 3) {
        e.top = std::abs(e.rect.top - f.rect.top) + f.d1;
        e.bottom = std::abs(e.rect.bottom - f.rect.bottom) + f.d2;
      } else if (e.origin == 1) {
        e.left = std::abs(e.rect.left - f.rect.left);
        e.right = std::abs(e.rect.right - f.rect.right);
      } else {
        e.left = std::abs(e.rect.left - f.rect.left) + f.d1;
        e.right = std::abs(e.rect.right - f.rect.right) + f.d2;
      }
    }
  }
}

struct Call {
  vkip::ExportFrame* frame;
  SliceCallback callback;
  void* user;
  uint32_t flags;
  double sx, sy;
  int angle;
  bool deskewed;      // the full page is the caller's page turned by angle
  COLORREF fill;      // with the fill colour
};

int DeliverSlices(const BitmapRecord* source, const std::vector<SliceRecord>& list, const Call& c) {
  const int W = source->pixelWidth, H = source->pixelHeight;
  for (const SliceRecord& s : list) {
    if (s.kind != 0) continue;
    // Margins are measured from lines that may lie inside the candidate (an
    // empty gap, say): a negative one is taken as none.
    const LONG left = static_cast<LONG>(s.rect.left * c.sx), top = static_cast<LONG>(s.rect.top * c.sy);
    const LONG right = static_cast<LONG>((s.rect.right + 1.5) * c.sx);
    const LONG bottom = static_cast<LONG>((s.rect.bottom + 1.5) * c.sy);
    const LONG mt = static_cast<LONG>(std::max(s.top, 0) * c.sy), mb = static_cast<LONG>(std::max(s.bottom, 0) * c.sy);
    const LONG ml = static_cast<LONG>(std::max(s.left, 0) * c.sx), mr = static_cast<LONG>(std::max(s.right, 0) * c.sx);
    // The rectangle is clipped to the page before the crop, so that the
    // crop and the callback see the same area.
    RECT R{std::max<LONG>(left - ml, 0), std::max<LONG>(top - mt, 0), std::min<LONG>(right + mr, W),
           std::min<LONG>(bottom + mb, H)};
    if (EmptyRect(R)) continue;
    BitmapRecord* slice = nullptr;
    if (c.flags & VKIP_SLICE_CROP) {
      slice = static_cast<BitmapRecord*>(VK_REGION_ALLOC_ZEROED(VKIP_BITMAP_RECORD_SIZE, 1));
      if (!slice) return VKIP_ERR_FAIL;
      UntrackResource(VKB_TRACK_REGIONMEM, slice, __LINE__, __FILE__);
      // A deskewed slice is cut from the turned page: the kernel turns just
      // the slice's rectangle, with the very pixels and record a turned copy
      // of the whole page would give, so no turned page is ever held.
      const int r = Muted([&] {
        return c.deskewed ? RotateImageWindow(slice, source, VKIP_BITMAP_RECORD_SIZE, c.angle, 0, c.fill, R.left, R.top,
                                              R.right - R.left, R.bottom - R.top)
                          : CropImageCopy(slice, source, VKIP_BITMAP_RECORD_SIZE, R.left, R.top, R.right - R.left,
                                          R.bottom - R.top);
      });
      if (r != VKIP_OK) {
        VK_REGION_FREE(slice);
        return r;
      }
    }
    if (c.callback) {
      // The slice bitmap belongs to the callback from here on.
      const int r = c.callback(slice, &R, c.angle, c.user);
      if (r != VKIP_OK) return r;
    } else if (slice) {
      FreeImageData(slice);
      VK_REGION_FREE(slice);
    }
  }
  return VKIP_OK;
}

int Step(vkip::ExportFrame& f, int result, int percent) {
  if (result != VKIP_OK) return result;
  return f.Report(percent);
}

int FindSlices(BitmapRecord* page, const BitmapRecord* source, const Call& c) {
  vkip::ExportFrame& f = *c.frame;
  const int32_t low[1] = {100}, mid[1] = {150}, high[1] = {180};
  VKIP_TRY(Step(f, Muted([&] { return ToneAdjustImage(page, low, mid, high, 2); }), 33));
  // Copy B: the page's pieces in two levels with the scanner borders gone,
  // where the lines in the gaps are looked for.
  WorkingBitmap b;
  VKIP_TRY(b.Duplicate(page));
  BitmapRecord* B = b.get();
  VKIP_TRY(Step(f, Muted([&] { return AutoBinarizeImage(B, 50, 0, 1); }), 36));
  VKIP_TRY(Step(f, Muted([&] { return ChangeBitsPerPixel(B, B, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }),
                39));
  VKIP_TRY(Step(f, Muted([&] { return InvertImage(B); }), 43));
  BorderRemoveOptions bo;
  std::memset(&bo, 0, sizeof bo);
  bo.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
  bo._uFlags = 0x800;
  bo._uBorderToRemove = 15;
  bo._iBorderPercent = 2;
  bo._iWhiteNoiseLength = 5;
  bo._iVariance = 2;
  VKIP_TRY(Step(f, Muted([&] { return RemoveBorders(B, &bo, nullptr, nullptr); }), 46));
  VKIP_TRY(Step(f, Muted([&] { return InvertImage(B); }), 49));
  VKIP_TRY(Step(f, Muted([&] { return ConvertToGray(B, 8); }), 52));
  // The page itself: bright pieces become solid objects.
  VKIP_TRY(Step(f, Muted([&] { return ThresholdImage(page, 150, 255, 0x000000, 0xFFFFFF, 0); }), 56));
  VKIP_TRY(Step(f, Muted([&] { return ConvertToGray(page, 8); }), 59));
  VKIP_TRY(Step(f, BinaryMinMaxFilter(page, 3, 1), 62));
  VKIP_TRY(Step(f, BinaryMinMaxFilter(page, 3, 0), 65));
  VKIP_TRY(Step(f, BinaryMinMaxFilter(page, 9, 2), 69));
  std::vector<SliceRecord> list;
  VKIP_TRY(Step(f, CollectSliceCandidates(page, &list), 85));
  std::vector<RECT> rects;
  for (const SliceRecord& s : list) rects.push_back(s.rect);
  std::vector<RECT> rows, cols;
  GroupRects(rects, false, &rows);
  GroupRects(rects, true, &cols);
  for (const RECT& g : rows)
    if (!EmptyRect(g)) list.push_back(SliceRecord{g, 1, 0, 0, 0, 0, 1});
  for (const RECT& g : cols)
    if (!EmptyRect(g)) list.push_back(SliceRecord{g, 2, 0, 0, 0, 0, 2});
  std::vector<MarginRecord> margins;
  MeasureGaps(B, list, false, &margins);
  VKIP_TRY(f.Report(88));
  MeasureGaps(B, list, true, &margins);
  VKIP_TRY(f.Report(95));
  AssignMargins(&list, margins);
  return DeliverSlices(source, list, c);
}

}  // namespace

}  // namespace vkip_slicing

VKIP_API(int) V_SliceBitmap(BitmapRecord* bitmap, SliceOptions* options, int32_t* angle, SliceCallback callback,
                            void* userData, int32_t reserved) {
  using vkip::Muted;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL}));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(reserved)));
  VKIP_TRY(vkip::CheckOptionRecord(options, VKIP_SLICE_OPTIONS_SIZE));
  if (!(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  vkip::WorkingBitmap reduced;
  VKIP_FRAME_TRY(f, reduced.Duplicate(bitmap));
  BitmapRecord* page = reduced.get();
  if (page->regionRuns) ClearImageRegion(page);
  VKIP_FRAME_TRY(f, Muted([&] { return ConvertToGray(page, 8); }));
  VKIP_FRAME_TRY(f, f.Report(5));
  const int W = page->pixelWidth, H = page->pixelHeight;
  // The longer side becomes 540 pixels.
  const int nw = W > H ? 540 : W * 540 / H;
  const int nh = W > H ? H * 540 / W : 540;
  VKIP_FRAME_TRY(f, Muted([&] { return ResizeImage(page, std::max(nw, 1), std::max(nh, 1), 2); }));
  VKIP_FRAME_TRY(f, f.Report(10));
  int turn = 0;
  const bool deskew = !(options->flags & VKIP_SLICE_NO_DESKEW);
  if (deskew) {
    vkip::WorkingBitmap second;
    VKIP_FRAME_TRY(f, second.Duplicate(page));
    VKIP_FRAME_TRY(f, Muted([&] { return ThresholdImage(second.get(), 30, 255, 0xFFFFFF, 0x000000, 0); }));
    VKIP_FRAME_TRY(f, f.Report(15));
    VKIP_FRAME_TRY(f, Muted([&] {
      return ChangeBitsPerPixel(second.get(), second.get(), VKIP_BITMAP_RECORD_SIZE, 1, 2, 0, nullptr, 0, 0, 0);
    }));
    int32_t measured = 0;
    VKIP_FRAME_TRY(f, Muted([&] { return DocumentDeskew(second.get(), &measured, 0, 0x10001); }));
    VKIP_FRAME_TRY(f, f.Report(25));
    const int L = options->largestAngle;
    // A skew at or beyond the largest angle is clamped to it; the reduced
    // page is turned by the clamped angle too, so that the slices found on
    // it match the turned full page.
    turn = std::max(-L, std::min(L, static_cast<int>(measured)));
    if (turn != 0) VKIP_FRAME_TRY(f, Muted([&] { return RotateImage(page, turn, 0, 0); }));
    // The full page is the caller's page turned by the angle with the fill
    // colour, its region dropped. The turn keeps the size, so the scale
    // factors come from the caller's page, and only the slices' rectangles
    // are ever turned (when their bitmaps are asked for).
    if (angle) *angle = turn;
  }
  VKIP_FRAME_TRY(f, f.Report(30));
  const vkip_slicing::Call call{&f,
                                callback,
                                userData,
                                options->flags,
                                static_cast<double>(bitmap->pixelWidth) / page->pixelWidth,
                                static_cast<double>(bitmap->pixelHeight) / page->pixelHeight,
                                turn,
                                deskew,
                                options->fillColour};
  VKIP_FRAME_TRY(f, vkip_slicing::FindSlices(page, bitmap, call));
  VKIP_FRAME_TRY(f, f.Report(100));
  return f.Finish(VKIP_OK);
}
