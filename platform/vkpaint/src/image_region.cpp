// A bitmap's region: queries, save and restore through GDI regions, copies
// and the setters from GDI regions, rectangles, ellipses and polygons.
#include "run_rows.h"

#include <algorithm>
#include <cmath>
#include <new>

using vkpaint::RunRows;
using vkpaint::SetOp;

namespace {

// Runs a setter or copy body and turns std::bad_alloc into VKB_ERR_FAIL, because the row
// containers allocate and the exported functions have C linkage and report failure by return code.
// Other exception types pass through.
template <class F>
int Guard(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return VKB_ERR_FAIL;
  }
}

// A negative width or height counts as 0, so the result is an empty rectangle and not an inverted
// one.
RECT WholeBitmap(const BitmapRecord* b) {
  return RECT{0, 0, std::max(b->pixelWidth, 0), std::max(b->pixelHeight, 0)};
}

// The rectangle with its edges put in order (left <= right, top <= bottom).
RECT Ordered(RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Common tail of the setters: transform, clip, combine and install.
int SetShape(BitmapRecord* bitmap, const ScaleRegionRecord* transform, RunRows shape, int mode) {
  // The transform must run before the clip: it may bring rows that start outside the bitmap into
  // it, and clipping first would lose them.
  if (!vkpaint::ApplyTransform(transform, bitmap, shape)) return VKB_ERR_PARAM;
  shape = vkpaint::Clip(shape, bitmap->pixelWidth, bitmap->pixelHeight);
  return vkpaint::ApplyShape(bitmap, shape, mode);
}

}  // namespace

// No run list means that the whole bitmap is selected, while a run list without pixels means that
// nothing is. The queries below depend on this difference.
extern "C" int ImageHasRegion(const BitmapRecord* bitmap) {
  return bitmap && bitmap->regionRuns ? 1 : 0;
}

extern "C" int ImageRegionBounds(const BitmapRecord* bitmap, int, RECT* rect) {
  if (!bitmap || !rect) return VKB_ERR_NULL;
  if (!bitmap->regionRuns) {
    *rect = WholeBitmap(bitmap);
    return VKB_OK;
  }
  const RunList* l = bitmap->regionRuns;
  // A region without extent is reported as the zero rectangle, whatever its stored bounds are.
  if (l->boundsLeft >= l->boundsRight || l->boundsTop >= l->boundsBottom)
    *rect = RECT{0, 0, 0, 0};
  else
    *rect = RECT{l->boundsLeft, l->boundsTop, l->boundsRight, l->boundsBottom};
  return VKB_OK;
}

extern "C" int ImageRegionBox(const BitmapRecord* bitmap, int reserved, RECT* rect) {
  return ImageRegionBounds(bitmap, reserved, rect);
}

extern "C" int ImageRegionArea(const BitmapRecord* bitmap, uint32_t* area) {
  if (!bitmap || !area) return VKB_ERR_NULL;
  if (!bitmap->regionRuns) {
    // Multiplied in 64 bits and then capped: 65536 x 65536 is 4294967296, one more than the result
    // can hold, and is reported as 4294967295.
    uint64_t a = uint64_t(std::max(bitmap->pixelWidth, 0)) * uint64_t(std::max(bitmap->pixelHeight, 0));
    *area = static_cast<uint32_t>(std::min<uint64_t>(a, UINT32_MAX));
    return VKB_OK;
  }
  const RunList* l = bitmap->regionRuns;
  uint64_t sum = 0;
  if (l->runs) {
    // The runs are start/end pairs of 4-byte values. Clearing the lowest bit drops an unpaired
    // last value, so 20 bytes give 5 values, of which 4 are used.
    uint32_t n = (l->runBytes / 4) & ~1u;
    // Ends are exclusive, so a run from 3 to 7 adds 4 pixels. The widening to 64 bits comes before
    // the subtraction, which therefore cannot overflow.
    for (uint32_t i = 0; i < n; i += 2) sum += uint64_t(int64_t(l->runs[i + 1]) - l->runs[i]);
  }
  *area = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  return VKB_OK;
}

// Note the argument order, row before column. A point off the bitmap is outside even when there is
// no region; without a region, each point on the bitmap is inside.
extern "C" int IsPointInImageRegion(const BitmapRecord* bitmap, int row, int column) {
  if (!bitmap) return 0;
  if (row < 0 || column < 0 || row >= bitmap->pixelHeight || column >= bitmap->pixelWidth) return 0;
  const RunList* l = bitmap->regionRuns;
  if (!l) return 1;
  if (row < l->boundsTop || row >= l->boundsBottom || !l->rowIndex || !l->runs) return 0;
  uint32_t i = static_cast<uint32_t>(row - l->boundsTop);
  // Each row has two index values, the number of run values and their byte offset, 8 bytes
  // together. Row 3 below the top therefore needs an index of at least 32 bytes.
  if ((uint64_t(i) + 1) * 8 > l->rowIndexBytes) return 0;
  uint32_t n = l->rowIndex[2 * i] & ~1u, offset = l->rowIndex[2 * i + 1];
  // An offset that is not a multiple of 4, or runs that reach past runBytes, make the row count as
  // empty. The sum is taken in 64 bits so that a large offset cannot wrap round and pass.
  if (n == 0 || (offset & 3) != 0 || uint64_t(offset) + uint64_t(n) * 4 > l->runBytes) return 0;
  const int32_t* v = l->runs + offset / 4;
  // The last run whose start is <= column decides.
  uint32_t lo = 0, hi = n / 2;  // runs [lo, hi)
  // Binary search over ascending runs. With [2,5) and [8,10) and column 6, start 8 is too high and
  // start 2 fits, so lo ends at 1; the run before it ends at 5, and the point is outside. Column 8
  // gives lo = 2 and lies inside [8,10).
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (v[2 * mid] <= column) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 && column < v[2 * (lo - 1) + 1] ? 1 : 0;
}

// A missing region is handed on as a null run list; the whole bitmap is not put in its place here,
// unlike in ImageRegionBounds. The out handle is written only on success.
extern "C" int CopyImageRegionOut(const BitmapRecord* bitmap, int, HRGN* out) {
  if (!bitmap || !out) return VKB_ERR_NULL;
  return RunListToRegion(bitmap->regionRuns, out);
}

// Clearing selects the whole bitmap again; it does not leave an empty selection. The pointer is
// reset so that a second call finds nothing to free.
extern "C" int ClearImageRegion(BitmapRecord* bitmap) {
  if (!bitmap) return VKB_ERR_NULL;
  if (bitmap->regionRuns) FreeRegionRunList(bitmap->regionRuns);
  bitmap->regionRuns = nullptr;
  return VKB_OK;
}

extern "C" int CopyImageRegion(BitmapRecord* destination, const BitmapRecord* source, int, int) {
  if (!destination || !source) return VKB_ERR_NULL;
  if (destination == source) return VKB_OK;
  // A source without a region selects everything, so the destination loses its region too and does
  // not get a rectangle of the source's size.
  if (!source->regionRuns) return ClearImageRegion(destination);
  return Guard([&]() -> int {
    // The two bitmaps may differ in size, so the rows are cut to the destination before they are
    // installed.
    RunRows rows = vkpaint::Clip(vkpaint::BitmapRows(source), destination->pixelWidth,
                                 destination->pixelHeight);
    return vkpaint::InstallRows(destination, rows);
  });
}

extern "C" int CopyRegionBetweenImages(BitmapRecord* destination, const BitmapRecord* source,
                                       int reserved1, int reserved2) {
  return CopyImageRegion(destination, source, reserved1, reserved2);
}

// A bitmap without a region gives a null list and VKB_OK, so callers must test the pointer as well
// as the code. If the duplicate fails, the out pointer is left as it was.
extern "C" int CopyRegionRunList(const BitmapRecord* bitmap, RunList** out) {
  if (!bitmap || !out) return VKB_ERR_NULL;
  if (!bitmap->regionRuns) {
    *out = nullptr;
    return VKB_OK;
  }
  RunList* copy = DuplicateRunList(bitmap->regionRuns);
  if (!copy) return VKB_ERR_FAIL;
  *out = copy;
  return VKB_OK;
}

extern "C" int SetImageRegionFromGdi(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                     HRGN region, int mode) {
  if (!bitmap || !region) return VKB_ERR_NULL;
  if (!vkpaint::ValidMode(mode)) return VKB_ERR_PARAM;
  return Guard([&]() -> int {
    RunRows shape;
    // Without a transform only the part over the bitmap matters.
    const RECT whole = WholeBitmap(bitmap);
    // With a transform no limit is passed, since parts now off the bitmap may land on it.
    if (!vkpaint::FromRegion(region, shape, transform ? nullptr : &whole)) return VKB_ERR_PARAM;
    return SetShape(bitmap, transform, std::move(shape), mode);
  });
}

extern "C" int SetImageRegionRect(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                  const RECT* rect, int mode) {
  if (!bitmap || !rect) return VKB_ERR_NULL;
  if (!vkpaint::ValidMode(mode)) return VKB_ERR_PARAM;
  return Guard([&]() -> int {
    // Clip first so that a huge rectangle costs no more than the bitmap.
    RECT r = Ordered(*rect);
    if (!transform) {
      RECT whole = WholeBitmap(bitmap);
      r.left = std::max(r.left, whole.left);
      r.top = std::max(r.top, whole.top);
      r.right = std::min(r.right, whole.right);
      r.bottom = std::min(r.bottom, whole.bottom);
      // A rectangle beside the bitmap has crossed edges after the clip: 150..200 on a width of 100
      // becomes 150..100. It is reduced to an empty shape, which still goes through SetShape so
      // that the mode takes effect.
      if (r.left >= r.right || r.top >= r.bottom) r = RECT{0, 0, 0, 0};
    }
    return SetShape(bitmap, transform, vkpaint::RectRows(r.left, r.top, r.right, r.bottom), mode);
  });
}

extern "C" int SetImageRegionEllipse(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                     const RECT* rect, int mode) {
  if (!bitmap || !rect) return VKB_ERR_NULL;
  if (!vkpaint::ValidMode(mode)) return VKB_ERR_PARAM;
  return Guard([&]() -> int {
    RECT r = Ordered(*rect);
    RunRows shape;
    // The conversion to double comes before the sum, so edges near the integer limits do not
    // overflow.
    const double cx = (double(r.left) + r.right) / 2, cy = (double(r.top) + r.bottom) / 2;
    const double rx = (double(r.right) - r.left) / 2, ry = (double(r.bottom) - r.top) / 2;
    // A rectangle without width or height has no ellipse and would divide by zero below; the shape
    // stays empty.
    if (rx > 0 && ry > 0) {
      // Pixel (x, y) is inside when its centre lies in the ellipse.
      int32_t y0 = std::max<int32_t>(r.top, transform ? INT32_MIN : 0);
      int32_t y1 = std::min<int32_t>(r.bottom, transform ? INT32_MAX : bitmap->pixelHeight);
      for (int32_t y = y0; y < y1; ++y) {
        double dy = (y + 0.5 - cy) / ry;
        double q = 1.0 - dy * dy;
        if (q < 0) continue;
        double hw = rx * std::sqrt(q);
        // For the rectangle 0,0,4,4, row 0 has dy = -0.75 and hw of about 1.32, so s = ceil(0.18)
        // = 1 and e = floor(2.82) + 1 = 3: the run is [1,3). Row 1 gives [0,4).
        double s = std::ceil(cx - hw - 0.5), e = std::floor(cx + hw - 0.5) + 1;
        s = std::max(s, double(r.left));
        e = std::min(e, double(r.right));
        if (s >= e) continue;
        const int32_t run[2] = {int32_t(s), int32_t(e)};
        shape.appendRow(y, run, 2);
      }
    }
    return SetShape(bitmap, transform, std::move(shape), mode);
  });
}

extern "C" int SetImageRegionPolygon(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                     const POINT* points, int count, int fillMode, int mode) {
  if (!bitmap || !points) return VKB_ERR_NULL;
  if (count < 0 || (fillMode != VKP_FILL_ALTERNATE && fillMode != VKP_FILL_WINDING) ||
      !vkpaint::ValidMode(mode))
    return VKB_ERR_PARAM;
  return Guard([&]() -> int {
    RunRows shape;
    // Fewer than three points enclose nothing. The empty shape is still combined by mode and is
    // not an error.
    if (count >= 3) {
      int32_t ymin = points[0].y, ymax = points[0].y;
      for (int i = 1; i < count; ++i) {
        ymin = std::min(ymin, points[i].y);
        ymax = std::max(ymax, points[i].y);
      }
      if (!transform) {
        ymin = std::max(ymin, 0);
        ymax = std::min(ymax, bitmap->pixelHeight);
      }
      struct Cross { double x; int dir; };
      std::vector<Cross> xs;
      std::vector<int32_t> runs, merged;
      for (int32_t y = ymin; y < ymax; ++y) {
        // Crossings of the scan line through the pixel centres.
        const double yc = y + 0.5;
        xs.clear();
        for (int i = 0; i < count; ++i) {
          const POINT& p = points[i];
          // The modulo joins the last point to the first, so the caller need not repeat the
          // starting point.
          const POINT& q = points[(i + 1) % count];
          if (p.y == q.y) continue;
          bool down = p.y < q.y;
          double y0 = down ? p.y : q.y, y1 = down ? q.y : p.y;
          if (yc < y0 || yc >= y1) continue;
          double x = p.x + (yc - p.y) * double(q.x - p.x) / double(q.y - p.y);
          xs.push_back({x, down ? 1 : -1});
        }
        std::sort(xs.begin(), xs.end(), [](const Cross& a, const Cross& b) { return a.x < b.x; });
        runs.clear();
        int wind = 0;
        for (size_t k = 0; k < xs.size(); ++k) {
          // Crossings at 0, 2, 6 and 8 with directions 1, 1, -1, -1 show the difference. Alternate
          // filling flips at each one and gives [0,2) and [6,8); winding counts 1, 2, 1, 0 and
          // gives the single run [0,8).
          bool insideBefore = fillMode == VKP_FILL_ALTERNATE ? (k % 2) == 1 : wind != 0;
          wind += xs[k].dir;
          bool insideAfter = fillMode == VKP_FILL_ALTERNATE ? (k % 2) == 0 : wind != 0;
          // A run starts or ends at the first pixel centre right of x.
          if (insideBefore != insideAfter) runs.push_back(int32_t(std::ceil(xs[k].x - 0.5)));
        }
        if (runs.size() % 2) runs.pop_back();
        vkpaint::CombineRow(runs, {}, SetOp::Or, merged);  // drops empty runs
        shape.appendRow(y, merged.data(), merged.size());
      }
    }
    return SetShape(bitmap, transform, std::move(shape), mode);
  });
}
