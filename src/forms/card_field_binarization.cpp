// Binarization of one filled ID-card field over a printed background: the
// field's text line is found among the components of a binarized copy (or
// taken as the darkest band of the expected height), the strip around it is
// cut into character groups along the darkest value of each column, each
// group is binarized on its own, and the groups whose main stroke looks like
// writing are pasted onto a white page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_quality.h"
#include "vkipcore_utils.h"
#include "vkpaint.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int kIncomingSlots = 5;

using Objects = CardObjects;

int StrokeOf(const ObjectRecord& o) { return EstimateStrokeWidth(o.edges, o.holePerimeter, o.holeFlag, o.pixelCount); }

// Rows of an 8-bit grey working bitmap, read into one block and written
// back.
class Rows {
 public:
  int Load(BitmapRecord* b) {
    w_ = b->pixelWidth;
    h_ = b->pixelHeight;
    stride_ = static_cast<size_t>(b->rowStride);
    data_.reset(VK_ALLOC(std::max<size_t>(stride_ * static_cast<size_t>(h_), 1), 1));
    if (!data_) return VKIP_ERR_FAIL;
    return CopyBitmapToBuffer(b, data_.get());
  }
  int Store(BitmapRecord* b) const {
    BeginImageAccess(b, 0);
    int r = VKIP_OK;
    for (int y = 0; y < h_ && r == VKIP_OK; ++y)
      r = WriteImageRow(b, Row(y), y, static_cast<int32_t>(stride_));
    EndImageAccess(b, 1, r);
    MarkImageChanged(b);
    return r;
  }
  uint8_t* Row(int y) const { return data_.get() + static_cast<size_t>(y) * stride_; }
  int Width() const { return w_; }
  int Height() const { return h_; }

 private:
  ScopedBlock<uint8_t> data_;
  int w_ = 0, h_ = 0;
  size_t stride_ = 0;
};

// Lowers the pixels on the dark side of every strong step along the rows:
// for each column x the means of the n - k samples left (x - n .. x - k - 1)
// and right (x + k .. x + n - 1) of it are compared, and a difference d of
// 31 or more lowers the darker side by d / 3 (the lowerings add up, samples
// stop at 0).
int EnhanceDarkEdges(BitmapRecord* b, int n) {
  const int k = std::max(2, n / 4);
  if (n <= k) return VKIP_OK;
  Rows rows;
  VKIP_TRY(rows.Load(b));
  const int w = rows.Width();
  if (w < 2 * n + 1) return VKIP_OK;
  ScopedBlock<int64_t> prefix(VK_ALLOC(static_cast<size_t>(w) + 1, sizeof(int64_t)));
  ScopedBlock<int64_t> lower(VK_ALLOC(static_cast<size_t>(w) + 1, sizeof(int64_t)));
  if (!prefix || !lower) return VKIP_ERR_FAIL;
  const int span = n - k;
  for (int y = 0; y < rows.Height(); ++y) {
    uint8_t* row = rows.Row(y);
    prefix[0] = 0;
    for (int x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + row[x];
    std::memset(lower.get(), 0, (static_cast<size_t>(w) + 1) * sizeof(int64_t));
    bool any = false;
    for (int x = n; x <= w - n - 1; ++x) {
      const int64_t A = prefix[x - k] - prefix[x - n];
      const int64_t B = prefix[x + n] - prefix[x + k];
      const int64_t d = (A - B) / span;
      if (d >= 31) {
        lower[x + k] += d / 3;
        lower[x + n] -= d / 3;
        any = true;
      } else if (d <= -31) {
        lower[x - n] += -d / 3;
        lower[x - k] -= -d / 3;
        any = true;
      }
    }
    if (!any) continue;
    int64_t run = 0;
    for (int x = 0; x < w; ++x) {
      run += lower[x];
      const int64_t v = row[x] - run;
      row[x] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
  }
  return rows.Store(b);
}

// Top row of the n-row window with the smallest sum (first on ties), 0 when
// the page has no more than n rows.
int FindDarkestBand(BitmapRecord* b, int n, int* top) {
  *top = 0;
  if (n <= 0 || b->pixelHeight <= n) return VKIP_OK;
  vkip::GreyPlane plane;
  VKIP_TRY(plane.Open(b));
  const int h = plane.Height(), w = plane.Width();
  ScopedBlock<int64_t> sums(VK_ALLOC(static_cast<size_t>(h), sizeof(int64_t)));
  if (!sums) return VKIP_ERR_FAIL;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = plane.Row(y);
    int64_t s = 0;
    for (int x = 0; x < w; ++x) s += row[x];
    sums[y] = s;
  }
  int64_t window = 0;
  for (int y = 0; y < n; ++y) window += sums[y];
  int64_t best = window;
  for (int t = 1; t <= h - n - 1; ++t) {
    window += sums[t + n - 1] - sums[t - 1];
    if (window < best) {
      best = window;
      *top = t;
    }
  }
  return VKIP_OK;
}

// Grey to two levels above the Otsu level of the histogram: every sample
// above level + 10 becomes 255, every other 0.
int BinarizeAboveOtsu(BitmapRecord* b) {
  if (!(b->bitDepth == 8 && IsGrayImage(b))) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(b, 8); }));
  uint64_t bins[256] = {};
  VKIP_TRY(vkip::Muted([&] { return GetHistogram(b, bins, 256, 0, 0, 0); }));
  uint32_t hist[256];
  for (int i = 0; i < 256; ++i) hist[i] = static_cast<uint32_t>(std::min<uint64_t>(bins[i], UINT32_MAX));
  int32_t level = 0;
  OtsuLevelFromHistogram(hist, &level, nullptr);
  Rows rows;
  VKIP_TRY(rows.Load(b));
  for (int y = 0; y < rows.Height(); ++y) {
    uint8_t* row = rows.Row(y);
    for (int x = 0; x < rows.Width(); ++x) row[x] = row[x] > level + 10 ? 255 : 0;
  }
  return rows.Store(b);
}

// Paints the rectangles white (region rectangles: right and bottom
// excluded); the first one sets the region, the others join it.
int PaintWhite(BitmapRecord* b, const RECT* rects, int count) {
  for (int i = 0; i < count; ++i)
    VKIP_TRY(SetImageRegionRect(b, nullptr, &rects[i], i == 0 ? VKP_COMBINE_SET : VKP_COMBINE_ADD));
  const int r = vkip::Muted([&] { return FillImage(b, 0xFFFFFF); });
  ClearImageRegion(b);
  return r;
}

// ------------------------------------------------------------ field lines

struct FieldLineRecord {
  int* members;  // object indexes from left to right
  RECT bounds;   // inclusive
  int boundsHeight;
  int minHeight, maxHeight, meanHeight;
  float heightDeviation;
  int minStroke, maxStroke, meanStroke;
  float strokeDeviation;
  float heightRatio, strokeRatio;
  int rejected;
  float regularity;
  float borderShare;
  int memberCount;
};

FieldLineRecord DefaultLine(int expectedHeight) {
  FieldLineRecord d;
  std::memset(&d, 0, sizeof d);
  d.minHeight = d.maxHeight = d.meanHeight = expectedHeight;
  d.minStroke = d.maxStroke = d.meanStroke = 4;
  return d;
}

struct Part {
  int index;       // object
  int stroke;
  int rightLink;   // part index, -1 none
  int incoming[kIncomingSlots];
  int incomingCount;
};

// The lines of the field: chains of objects along their nearest right
// neighbours of similar height, with their statistics; sorted by mean stroke
// width, widest first. Member arrays come from one block.
class FieldLines {
 public:
  int Build(const Objects& objs, int W, int H) {
    const int n = objs.count;
    parts_.reset(VK_ALLOC(std::max(n, 1), sizeof(Part)));
    if (!parts_) return VKIP_ERR_FAIL;
    np_ = 0;
    for (int i = 0; i < n; ++i) {
      const ObjectRecord& o = objs.recs[i];
      if (o.height < 7 || o.width < 5 || o.smallHoles >= 11) continue;
      const double wh = static_cast<double>(o.width) / o.height;
      if ((wh > 2.8 && o.width > W / 4) || (wh > 1.8 && o.width > W / 2)) continue;
      Part& p = parts_[np_++];
      p.index = i;
      p.stroke = StrokeOf(o);
      p.rightLink = -1;
      p.incomingCount = 0;
    }
    Link(objs);
    // Lines start at the parts without incoming links that have a right
    // link; their members share one block (chains may share their tails).
    int heads = 0;
    for (int a = 0; a < np_; ++a)
      if (parts_[a].incomingCount == 0 && parts_[a].rightLink >= 0) ++heads;
    lines_.reset(VK_ALLOC(std::max(heads, 1), sizeof(FieldLineRecord)));
    if (!lines_) return VKIP_ERR_FAIL;
    size_t total = 0;
    for (int a = 0; a < np_; ++a)
      if (parts_[a].incomingCount == 0 && parts_[a].rightLink >= 0)
        for (int c = a; c >= 0; c = parts_[c].rightLink) ++total;
    members_.reset(VK_ALLOC(std::max<size_t>(total, 1), sizeof(int)));
    strokes_.reset(VK_ALLOC(std::max<size_t>(total, 1), sizeof(int)));
    ScopedBlock<int> sorted(VK_ALLOC(std::max(np_, 1), sizeof(int)));
    if (!members_ || !strokes_ || !sorted) return VKIP_ERR_FAIL;
    nl_ = 0;
    size_t used = 0;
    for (int a = 0; a < np_; ++a) {
      if (parts_[a].incomingCount != 0 || parts_[a].rightLink < 0) continue;
      FieldLineRecord& L = lines_[nl_++];
      std::memset(&L, 0, sizeof L);
      L.members = members_.get() + used;
      int* st = strokes_.get() + used;
      int m = 0;
      for (int c = a; c >= 0; c = parts_[c].rightLink) {
        L.members[m] = parts_[c].index;
        st[m] = parts_[c].stroke;
        ++m;
      }
      used += static_cast<size_t>(m);
      m = FilterHeights(objs, L.members, st, m, sorted.get());
      Measure(objs, L, st, m, W, H);
    }
    // Widest mean stroke first; equal strokes keep their order.
    for (int i = 1; i < nl_; ++i)
      for (int k = i; k > 0 && lines_[k - 1].meanStroke < lines_[k].meanStroke; --k)
        std::swap(lines_[k - 1], lines_[k]);
    for (int i = 0; i < nl_; ++i) {
      FieldLineRecord& L = lines_[i];
      L.rejected = (L.boundsHeight < 20 || L.regularity < 0.25f || (L.memberCount < 4 && L.regularity < 0.6f) ||
                    (L.memberCount < 3 && L.regularity < 0.8f) || L.borderShare > 0.5f)
                       ? 1
                       : 0;
    }
    return VKIP_OK;
  }

  // The first line that was not rejected, or null.
  const FieldLineRecord* Survivor() const {
    for (int i = 0; i < nl_; ++i)
      if (!lines_[i].rejected) return &lines_[i];
    return nullptr;
  }

 private:
  void Link(const Objects& objs) {
    for (int a = 0; a < np_; ++a) {
      const ObjectRecord& A = objs.recs[parts_[a].index];
      const int cx = (A.left + A.right) / 2, cy = (A.top + A.bottom) / 2;
      int bestGap = 0;
      for (int b = 0; b < np_; ++b) {
        if (b == a) continue;
        const ObjectRecord& B = objs.recs[parts_[b].index];
        if (!(B.top < cy && cy < B.bottom && B.left > cx)) continue;
        const int hMin = std::min(A.height, B.height), hMax = std::max(A.height, B.height);
        if (hMin <= 0) continue;
        const double r = static_cast<double>(std::min(A.pixelCount, B.pixelCount)) /
                         std::max(1, std::max(A.pixelCount, B.pixelCount));
        if (r < 0.3) {
          const double ov = static_cast<double>(std::min(A.bottom, B.bottom) - std::max(A.top, B.top)) / hMin;
          const double dt = std::abs(A.top - B.top) / static_cast<double>(hMin);
          const double db = std::abs(A.bottom - B.bottom) / static_cast<double>(hMin);
          if (ov < 0.65 && dt > 0.35 && db > 0.35) continue;
        }
        if (!(static_cast<double>(hMin) / hMax > 0.5)) continue;
        const int gap = B.left - A.right;
        if (parts_[a].rightLink < 0 || gap < bestGap) {
          parts_[a].rightLink = b;
          bestGap = gap;
        }
      }
    }
    for (int a = 0; a < np_; ++a) {
      const int b = parts_[a].rightLink;
      if (b < 0) continue;
      Part& t = parts_[b];
      if (t.incomingCount < kIncomingSlots) t.incoming[t.incomingCount++] = a;
    }
  }

  // In a line of more than 5 members whose median height (bottom - top) m
  // is above 20, when at least 70 % but not all lie within m +- m / 3, only
  // those below m + m / 3 stay. Returns the member count.
  static int FilterHeights(const Objects& objs, int* members, int* strokes, int m, int* sorted) {
    if (m <= 5) return m;
    for (int i = 0; i < m; ++i) sorted[i] = objs.recs[members[i]].bottom - objs.recs[members[i]].top;
    std::sort(sorted, sorted + m);
    const int med = sorted[m / 2];
    if (med <= 20) return m;
    const int lo = med - med / 3, hi = med + med / 3;
    int within = 0;
    for (int i = 0; i < m; ++i) {
      const int v = objs.recs[members[i]].bottom - objs.recs[members[i]].top;
      if (v >= lo && v <= hi) ++within;
    }
    if (within == m || 10 * within < 7 * m) return m;
    int kept = 0;
    for (int i = 0; i < m; ++i) {
      const int v = objs.recs[members[i]].bottom - objs.recs[members[i]].top;
      if (v < hi) {
        members[kept] = members[i];
        strokes[kept] = strokes[i];
        ++kept;
      }
    }
    return kept;
  }

  static void Measure(const Objects& objs, FieldLineRecord& L, const int* strokes, int m, int W, int H) {
    L.memberCount = m;
    if (m == 0) {
      L.rejected = 1;
      return;
    }
    double hs = 0, hs2 = 0, ss = 0, ss2 = 0;
    int border = 0;
    L.minHeight = L.minStroke = INT32_MAX;
    L.maxHeight = L.maxStroke = 0;
    for (int i = 0; i < m; ++i) {
      const ObjectRecord& o = objs.recs[L.members[i]];
      if (i == 0) L.bounds = RECT{o.left, o.top, o.right, o.bottom};
      L.bounds.left = std::min<LONG>(L.bounds.left, o.left);
      L.bounds.top = std::min<LONG>(L.bounds.top, o.top);
      L.bounds.right = std::max<LONG>(L.bounds.right, o.right);
      L.bounds.bottom = std::max<LONG>(L.bounds.bottom, o.bottom);
      L.minHeight = std::min(L.minHeight, o.height);
      L.maxHeight = std::max(L.maxHeight, o.height);
      L.minStroke = std::min(L.minStroke, strokes[i]);
      L.maxStroke = std::max(L.maxStroke, strokes[i]);
      hs += o.height;
      hs2 += static_cast<double>(o.height) * o.height;
      ss += strokes[i];
      ss2 += static_cast<double>(strokes[i]) * strokes[i];
      if (o.left < 4 || o.top < 4 || o.right >= W - 4 || o.bottom >= H - 4) ++border;
    }
    L.boundsHeight = L.bounds.bottom - L.bounds.top + 1;
    int64_t heightSum = 0, strokeSum = 0;
    for (int i = 0; i < m; ++i) {
      heightSum += objs.recs[L.members[i]].height;
      strokeSum += strokes[i];
    }
    L.meanHeight = static_cast<int>(heightSum / m);
    L.meanStroke = static_cast<int>(strokeSum / m);
    L.heightDeviation = static_cast<float>(std::sqrt(std::max(0.0, hs2 / m - (hs / m) * (hs / m))));
    L.strokeDeviation = static_cast<float>(std::sqrt(std::max(0.0, ss2 / m - (ss / m) * (ss / m))));
    L.heightRatio = L.maxHeight > 0 ? static_cast<float>(L.minHeight) / L.maxHeight : 0.0f;
    L.strokeRatio = L.maxStroke > 0 ? static_cast<float>(L.minStroke) / L.maxStroke : 0.0f;
    L.borderShare = static_cast<float>(border) / m;
    int alike = 0;
    for (int i = 0; i + 1 < m; ++i) {
      const ObjectRecord& a = objs.recs[L.members[i]];
      const ObjectRecord& b = objs.recs[L.members[i + 1]];
      const int h0 = std::min(a.height, b.height), h1 = std::max(a.height, b.height);
      const int s0 = std::min(strokes[i], strokes[i + 1]), s1 = std::max(strokes[i], strokes[i + 1]);
      if (h0 <= 0 || s1 <= 0) continue;
      const double dt = std::abs(a.top - b.top) / static_cast<double>(h0);
      const double db = std::abs(a.bottom - b.bottom) / static_cast<double>(h0);
      if (static_cast<double>(h0) / h1 > 0.8 && static_cast<double>(s0) / s1 > 0.8 && (dt < 0.2 || db < 0.2)) ++alike;
    }
    L.regularity = m > 1 ? static_cast<float>(alike) / (m - 1) : 0.0f;
  }

  ScopedBlock<Part> parts_;
  ScopedBlock<FieldLineRecord> lines_;
  ScopedBlock<int> members_, strokes_;
  int np_ = 0, nl_ = 0;
};

// ------------------------------------------------------------ segments

struct Segment {
  int first, last;  // strip columns, inclusive
  int split;        // -1: none
  float flatness;
  int from, to;     // widened columns, inclusive
};

// The character groups of the strip along its column profile (the darkest
// value of each column after the edge enhancement). Returns the count.
int FindSegments(const uint8_t* profile, int w, const FieldLineRecord& line, Segment* seg) {
  uint32_t hist[256] = {};
  for (int x = 0; x < w; ++x) ++hist[profile[x]];
  int32_t level = 0;
  OtsuLevelFromHistogram(hist, &level, nullptr);
  const int stroke = line.meanStroke, height = line.meanHeight;
  int n = 0;
  for (int x = 0; x < w;) {
    if (profile[x] >= level) {
      ++x;
      continue;
    }
    const int first = x;
    while (x < w && profile[x] < level) ++x;
    const int last = x - 1;
    if (last - first < 1 || last - first < stroke) continue;
    if (n > 0 && first - seg[n - 1].last < stroke && last - seg[n - 1].first < height) {
      seg[n - 1].last = last;
      continue;
    }
    seg[n++] = Segment{first, last, -1, 0.0f, first, last};
  }
  // Splits of long groups at their lightest inner column.
  int count = n;
  for (int i = 0; i < n; ++i) {
    Segment& s = seg[i];
    const int len = s.last - s.first;
    if (len <= height) continue;
    int best = -1;
    for (int x = s.first + len / 10 + 1; x < s.last - len / 10; ++x)
      if (best < 0 || profile[x] > profile[best]) best = x;
    if (best < 0 || !(best - s.first > 0.3 * len && s.last - best > 0.3 * len)) continue;
    s.split = best;
    seg[count++] = Segment{best + 2, s.last, -1, 0.0f, best + 2, s.last};
    s.last = best - 2;
  }
  // Splitting appended the right halves: bring the groups back into column
  // order.
  for (int i = 1; i < count; ++i)
    for (int k = i; k > 0 && seg[k - 1].first > seg[k].first; --k) std::swap(seg[k - 1], seg[k]);
  for (int i = 0; i < count; ++i) {
    Segment& s = seg[i];
    int longest = 1, run = 1;
    for (int x = s.first + 1; x <= s.last; ++x) {
      run = std::abs(profile[x] - profile[x - 1]) <= 4 ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    const int len = s.last - s.first;
    s.flatness = len > 0 ? static_cast<float>(longest) / len : 1.0f;
  }
  if (count == 1) {
    seg[0].from = std::max(seg[0].first - 4, 2);
    seg[0].to = std::min(seg[0].last + 4, w - 1);
    return count;
  }
  for (int i = 0; i < count; ++i) {
    Segment& s = seg[i];
    const int d = std::max((s.last - s.first) / 6, 3);
    int from = s.first - d;
    if (i > 0 && from < seg[i - 1].to) from = std::max(seg[i - 1].to + 2, s.first - 3);
    int to = s.last + d;
    const int limit = i + 1 < count ? seg[i + 1].first : w - 1;
    if (to > limit) to = std::min(limit - 2, s.last + 3);
    s.from = std::max(from, 0);
    s.to = std::min(to, w - 1);
  }
  return count;
}

// The group's main object (the largest by pixel count, the first on ties),
// or null.
const ObjectRecord* MainObject(const Objects& objs) {
  int best = -1;
  for (int i = 0; i < objs.count; ++i)
    if (best < 0 || objs.recs[i].pixelCount > objs.recs[best].pixelCount) best = i;
  return best < 0 ? nullptr : &objs.recs[best];
}

int BinarizeField(BitmapRecord* bitmap, int expectedHeight) {
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  RECT band{0, 0, 0, H};  // top and bottom rows (inclusive)
  FieldLineRecord line = DefaultLine(expectedHeight);
  {
    WorkingBitmap page;
    VKIP_TRY(page.Duplicate(bitmap));
    ClearImageRegion(page.get());
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(page.get(), 8); }));
    VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(page.get(), 4, 0, 0); }));
    const RECT border[4] = {{0, 0, W, 1}, {0, 0, 1, H}, {W - 2, 0, W, H}, {0, H - 2, W, H}};
    VKIP_TRY(PaintWhite(page.get(), border, 4));
    Objects objs;
    VKIP_TRY(objs.Collect(page.get()));
    FieldLines lines;
    VKIP_TRY(lines.Build(objs, W, H));
    const FieldLineRecord* survivor = lines.Survivor();
    if (survivor) {
      band.top = survivor->bounds.top;
      band.bottom = survivor->bounds.bottom;
      line = *survivor;
      line.members = nullptr;
    }
    if (expectedHeight > 0 && (!survivor || survivor->bounds.bottom - survivor->bounds.top < 0.7 * expectedHeight)) {
      int t = 0;
      VKIP_TRY(FindDarkestBand(page.get(), expectedHeight, &t));
      band.top = t;
      band.bottom = t + expectedHeight;
      line = DefaultLine(expectedHeight);
    }
  }
  // The band never leaves the page.
  band.top = std::min(std::max<LONG>(band.top, 0), H - 1);
  band.bottom = std::min(std::max<LONG>(band.bottom, band.top), H - 1);
  const int stripTop = band.top, stripRows = band.bottom - band.top + 1;

  WorkingBitmap strip;
  VKIP_TRY(vkip::Muted(
      [&] { return CropImageCopy(strip.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, 2, stripTop, W - 3, stripRows); }));
  ClearImageRegion(strip.get());
  if (!(strip->bitDepth == 8 && IsGrayImage(strip.get())))
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(strip.get(), 8); }));
  const int sw = strip->pixelWidth, sh = strip->pixelHeight;

  // A: the strip with its dark edges strengthened along rows and columns.
  ScopedBlock<uint8_t> profile(VK_ALLOC(std::max(sw, 1), 1));
  if (!profile) return VKIP_ERR_FAIL;
  {
    WorkingBitmap A, B;
    VKIP_TRY(A.Duplicate(strip.get()));
    VKIP_TRY(B.Duplicate(A.get()));
    VKIP_TRY(EnhanceDarkEdges(A.get(), line.meanStroke));
    VKIP_TRY(vkip::Muted([&] { return RotateImageQuarter(B.get(), 0, 0, 0); }));
    VKIP_TRY(EnhanceDarkEdges(B.get(), line.meanStroke));
    VKIP_TRY(vkip::Muted([&] { return RotateImageQuarter(B.get(), 1, 0, 0); }));
    VKIP_TRY(vkip::Muted([&] { return CombineImages(A.get(), 0, 0, sw, sh, B.get(), 0, 0, 0xA00); }));
    B.reset();
    VKIP_TRY(vkip::Muted([&] { return AdjustImageLevels(A.get(), 0, 50, 50, 1); }));
    vkip::GreyPlane plane;
    VKIP_TRY(plane.Open(A.get()));
    std::memset(profile.get(), 255, static_cast<size_t>(sw));
    for (int y = 0; y < sh; ++y) {
      const uint8_t* row = plane.Row(y);
      for (int x = 0; x < sw; ++x) profile[x] = std::min(profile[x], row[x]);
    }
  }
  // Every split adds at most one group to the runs, of which there are at
  // most sw / 2.
  ScopedBlock<Segment> segs(VK_ALLOC(static_cast<size_t>(sw) + 1, sizeof(Segment)));
  if (!segs) return VKIP_ERR_FAIL;
  const int count = FindSegments(profile.get(), sw, line, segs.get());

  WorkingBitmap canvas;
  VKIP_TRY(canvas.Duplicate(strip.get()));
  VKIP_TRY(vkip::Muted([&] { return FillImage(canvas.get(), 0xFFFFFF); }));
  for (int i = 0; i < count; ++i) {
    const Segment& s = segs[i];
    if (s.to < s.from) continue;
    WorkingBitmap group;
    VKIP_TRY(vkip::Muted(
        [&] { return CropImageCopy(group.get(), strip.get(), VKIP_BITMAP_RECORD_SIZE, s.from, 0, s.to - s.from + 1, sh); }));
    VKIP_TRY(BinarizeAboveOtsu(group.get()));
    Objects objs;
    VKIP_TRY(objs.Collect(group.get()));
    const ObjectRecord* main = MainObject(objs);
    if (!main || !KeepsFieldGroup(*main, line.meanHeight, line.minStroke, s.flatness)) continue;
    VKIP_TRY(vkip::Muted(
        [&] { return CombineImages(canvas.get(), s.from, 0, s.to - s.from + 1, sh, group.get(), 0, 0, 0x120); }));
  }
  strip.reset();

  WorkingBitmap result;
  VKIP_TRY(result.Duplicate(bitmap));
  ClearImageRegion(result.get());
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(result.get(), 8); }));
  VKIP_TRY(vkip::Muted([&] { return FillImage(result.get(), 0xFFFFFF); }));
  VKIP_TRY(vkip::Muted([&] { return CombineImages(result.get(), 2, stripTop, sw, sh, canvas.get(), 0, 0, 0x120); }));
  canvas.reset();
  if (expectedHeight > 0) {
    int t = 0;
    VKIP_TRY(FindDarkestBand(result.get(), expectedHeight, &t));
    const int above = std::max(t - 3, 1);
    const int below = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(t) + expectedHeight + 3, H - 1));
    const RECT rows[2] = {{0, 0, W, above}, {0, below, W, H}};
    VKIP_TRY(PaintWhite(result.get(), rows, 2));
  }
  return result.HandOverTo(bitmap);
}

}  // namespace

// The smaller side of the rectangle whose half perimeter and area are those
// of the component, after the outline lengths were corrected for corners.
int EstimateStrokeWidth(int a, int b, int c, int p) {
  const double s = (a + b) - 4.0 * std::sqrt(static_cast<double>(p));
  if (s <= 0) return 1;
  const double m = std::min(s, static_cast<double>(c / 2));
  const int t = (a + b - static_cast<int>(m)) / 2;
  const double disc = std::max(0.0, static_cast<double>(t) * t - 4.0 * p);
  return static_cast<int>((t - std::sqrt(disc)) / 2 + 0.5);
}

bool KeepsFieldGroup(const ObjectRecord& o, int meanHeight, int minStroke, float flatness) {
  const int s = StrokeOf(o), h = o.height, holes = o.largeHoles;
  if (h < meanHeight / 2) return false;
  if (holes > (flatness < 0.3f ? 4 : 6)) return false;
  if (s <= minStroke && holes > 2) return false;
  if (h > meanHeight && holes > 2) return false;
  if (s < 3 && h > 45) return false;
  return true;
}

VKIP_API(int) V_BinarizeFilledIDCardField(BitmapRecord* bitmap, int expectedHeight, int* value) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  VKIP_TRY(vkip::CheckNotNull(value));
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  *value = 0;
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }
  return BinarizeField(bitmap, expectedHeight);
}
