// The registration-mark detector: reduces ink to a one-pixel skeleton, finds
// its end and branch points, grows a region of similar colour from each
// candidate end point and accepts it when its size, fill and skeleton
// geometry are those of a T of the expected width and height.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_marks.h"

namespace vkip {

namespace {

// A list of points grown while scanning (kernel region memory).
class PointList {
 public:
  PointList() = default;
  ~PointList() { FreeMarkPoints(p_); }
  PointList(const PointList&) = delete;
  PointList& operator=(const PointList&) = delete;

  // Capacity starts at 16 and doubles, so scanning a long list costs few reallocations. When a
  // grow fails, p_ and cap_ are left as they were, so the points gathered so far still belong to
  // the list and its destructor.
  bool Append(MarkPoint pt) {
    if (n_ == cap_) {
      const uint32_t cap = cap_ ? cap_ * 2 : 16;
      void* grown = p_ ? VK_REGION_REALLOC(p_, cap * sizeof(MarkPoint)) : VK_REGION_ALLOC(sizeof(MarkPoint), cap);
      if (!grown) return false;
      p_ = static_cast<MarkPoint*>(grown);
      cap_ = cap;
    }
    p_[n_++] = pt;
    return true;
  }
  const MarkPoint* data() const { return p_; }
  uint32_t size() const { return n_; }

  // An exactly sized copy (null for an empty list) handed to the caller.
  int Hand(MarkPoint** out, uint32_t* count) const {
    *out = nullptr;
    *count = 0;
    // Callers must judge success by the return code, since an empty list also yields a null
    // pointer.
    if (n_ == 0) return VKIP_OK;
    auto* copy = static_cast<MarkPoint*>(VK_REGION_ALLOC(sizeof(MarkPoint), n_));
    if (!copy) return VKIP_ERR_FAIL;
    std::memcpy(copy, p_, n_ * sizeof(MarkPoint));
    *out = copy;
    *count = n_;
    return VKIP_OK;
  }

 private:
  MarkPoint* p_ = nullptr;
  uint32_t n_ = 0, cap_ = 0;
};

// Two lists handed out together: both or neither.
int HandBoth(const PointList& ends, const PointList& branches, MarkPoint** newEnds, MarkPoint** newBranches,
             uint32_t* newEndCount, uint32_t* newBranchCount) {
  // A failure here has allocated nothing yet, so a plain return is enough. A failure on the second
  // list must first release the copy already made of the first.
  VKIP_TRY(ends.Hand(newEnds, newEndCount));
  const int r = branches.Hand(newBranches, newBranchCount);
  if (r != VKIP_OK) {
    FreeMarkPoints(*newEnds);
    *newEnds = nullptr;
    *newEndCount = 0;
  }
  return r;
}

// Owns a pair of lists returned by the routines below.
struct PointPair {
  MarkPoint* ends = nullptr;
  MarkPoint* branches = nullptr;
  uint32_t endCount = 0, branchCount = 0;
  PointPair() = default;
  PointPair(const PointPair&) = delete;
  PointPair& operator=(const PointPair&) = delete;
  ~PointPair() { Reset(); }
  void Reset() {
    FreeMarkPoints(ends);
    FreeMarkPoints(branches);
    ends = branches = nullptr;
    endCount = branchCount = 0;
  }
  // Replaces this pair by the result of a step on it.
  template <class Step>
  int Apply(Step step, uint32_t distanceTimes10) {
    // The step reads the old arrays while building new ones, so its results go to a separate pair.
    // After the swaps that pair holds the old arrays and frees them on leaving; if the step fails,
    // this pair stays unchanged.
    PointPair next;
    VKIP_TRY(step(ends, branches, endCount, branchCount, &next.ends, &next.branches, &next.endCount,
                  &next.branchCount, distanceTimes10));
    std::swap(ends, next.ends);
    std::swap(branches, next.branches);
    std::swap(endCount, next.endCount);
    std::swap(branchCount, next.branchCount);
    return VKIP_OK;
  }
};

int CheckListArgs(const MarkPoint* ends, const MarkPoint* branches, uint32_t endCount, uint32_t branchCount,
                  MarkPoint** newEnds, MarkPoint** newBranches, uint32_t* newEndCount, uint32_t* newBranchCount) {
  if (!newEnds || !newBranches || !newEndCount || !newBranchCount) return VKIP_ERR_PARAM;
  // A null list is accepted when its count is zero, which is what Hand produces for an empty list.
  if ((endCount && !ends) || (branchCount && !branches)) return VKIP_ERR_PARAM;
  *newEnds = *newBranches = nullptr;
  *newEndCount = *newBranchCount = 0;
  return VKIP_OK;
}

// Copies of both lists, for a step that has nothing to do.
int CopyBoth(const MarkPoint* ends, const MarkPoint* branches, uint32_t endCount, uint32_t branchCount,
             MarkPoint** newEnds, MarkPoint** newBranches, uint32_t* newEndCount, uint32_t* newBranchCount) {
  PointList e, b;
  for (uint32_t i = 0; i < endCount; ++i)
    if (!e.Append(ends[i])) return VKIP_ERR_FAIL;
  for (uint32_t i = 0; i < branchCount; ++i)
    if (!b.Append(branches[i])) return VKIP_ERR_FAIL;
  return HandBoth(e, b, newEnds, newBranches, newEndCount, newBranchCount);
}

double Distance(const MarkPoint& a, const MarkPoint& b) {
  // Converting to double before subtracting keeps the difference signed and free of integer
  // overflow.
  return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
}

// 1 end point, 2 branch point, 0 neither, for a nonzero centre pixel at
// column x of the padded rows (the samples at x - 1 .. x + 1 exist; those
// outside the scanned rectangle are zero). The neighbours are walked in
// circular order and split into runs of circular neighbours.
template <class T>
int ClassifySkeletonPixel(const T* above, const T* row, const T* below, int x) {
  // Clockwise from the upper left, so that adjacent indices, and 7 with 0, are adjacent pixels.
  // The run counting below depends on this order.
  const bool n[8] = {above[x - 1] != 0, above[x] != 0, above[x + 1] != 0, row[x + 1] != 0,
                     below[x + 1] != 0, below[x] != 0, below[x - 1] != 0, row[x - 1] != 0};
  int runs = 0, longest = 0, set = 0;
  for (int k = 0; k < 8; ++k) set += n[k];
  if (set == 0 || set == 8) return 0;
  for (int k = 0; k < 8; ++k) {
    // A run starts at a set neighbour whose predecessor is clear. With just n[7] and n[0] set, k =
    // 0 is skipped because n[7] is set, and k = 7 starts one run of length 2, so a run across the
    // wrap counts once.
    if (!n[k] || n[(k + 7) % 8]) continue;
    ++runs;
    int len = 0;
    while (n[(k + len) % 8]) ++len;
    longest = std::max(longest, len);
  }
  // The tip of a line touches one neighbour, or two adjacent ones where the line bends or steps.
  if (runs == 1 && longest <= 2) return 1;
  // Three separate arms meet here. A crossing with four arms has four runs and is classified as
  // neither kind.
  if (runs == 3 && longest <= 2) return 2;
  return 0;
}

template <class T>
int ScanSkeleton(RowReader* reader, const RECT& r, PointList* ends, PointList* branches) {
  const int width = r.right - r.left;
  // One zero column on each side lets the classifier read x - 1 and x + 1 at the rectangle's edges
  // without a special case.
  const size_t padded = static_cast<size_t>(width) + 2;
  ScopedBlock<uint8_t> raw(AllocRowBuffer(reader));
  ScopedBlock<T> window(VK_ALLOC_ZEROED(padded * 3, sizeof(T)));
  if (!raw || !window) return VKIP_ERR_FAIL;
  T* rows[3] = {window.get(), window.get() + padded, window.get() + 2 * padded};
  // Loads stored row y (zero outside the rectangle) into a window slot.
  auto load = [&](T* slot, int y) -> int {
    // Clearing first matters because the slots are reused: rows outside the rectangle and the two
    // padding columns must read as empty.
    std::memset(slot, 0, padded * sizeof(T));
    if (y < r.top || y >= r.bottom) return VKIP_OK;
    VKIP_TRY(ReadRow(reader, raw.get(), y, nullptr, nullptr));
    // r.left counts samples, not bytes, so T must match the sample size the reader delivers.
    std::memcpy(slot + 1, reinterpret_cast<const T*>(raw.get()) + r.left, static_cast<size_t>(width) * sizeof(T));
    return VKIP_OK;
  };
  // rows[0] is still zero from the allocation and serves as the row above the first one.
  VKIP_TRY(load(rows[1], r.top));
  for (int y = r.top; y < r.bottom; ++y) {
    VKIP_TRY(load(rows[2], y + 1));
    for (int i = 1; i <= width; ++i) {
      if (!rows[1][i]) continue;
      const int kind = ClassifySkeletonPixel<T>(rows[0], rows[1], rows[2], i);
      // Window column 1 is image column r.left, hence the - 1. Points are gathered top to bottom
      // and left to right, and later steps rely on that index order.
      const MarkPoint pt{r.left + i - 1, y};
      if (kind == 1 && !ends->Append(pt)) return VKIP_ERR_FAIL;
      if (kind == 2 && !branches->Append(pt)) return VKIP_ERR_FAIL;
    }
    // Rotates the pointers, not the samples: the current row becomes the one above, the next
    // becomes current, and the oldest slot is free for the next load.
    std::rotate(rows, rows + 1, rows + 3);
  }
  return VKIP_OK;
}

// Region pixels of a bitmap as a byte mask over its bounds (1 inside).
void MarkRegionPixels(const BitmapRecord* b, const RECT& bounds, uint8_t* mask, int maskWidth) {
  // The mask is indexed by image coordinates, not relative to bounds, so it must cover the whole
  // bitmap with maskWidth as its row length.
  for (int y = bounds.top; y < bounds.bottom; ++y)
    for (int x = bounds.left; x < bounds.right; ++x)
      if (IsPointInImageRegion(b, y, x)) mask[static_cast<size_t>(y) * maskWidth + x] = 1;
}

// Paints every pixel of the bitmap outside its region with colour 0, and
// keeps the region.
int PaintOutsideRegion(BitmapRecord* b) {
  ScopedGdiRegion rgn;
  // The region is saved first because the next call replaces it with its outside so that the fill
  // lands there; the saved copy is put back last.
  VKIP_TRY(CopyImageRegionOut(b, 0, rgn.out()));
  VKIP_TRY(SetImageRegionFromGdi(b, nullptr, rgn.get(), VKP_COMBINE_OUTSIDE));
  VKIP_TRY(FillImage(b, 0));
  return SetImageRegionFromGdi(b, nullptr, rgn.get(), VKP_COMBINE_SET);
}

const COLORREF kWandTolerance = RGB(50, 50, 50);

}  // namespace

void FreeMarkPoints(MarkPoint* points) {
  if (points) VK_REGION_FREE(points);
}

int FindMarkPoints(BitmapRecord* bitmap, MarkPoint** ends, uint32_t* endCount, MarkPoint** branches,
                   uint32_t* branchCount) {
  if (!bitmap || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  if (!ends || !endCount || !branches || !branchCount) return VKIP_ERR_PARAM;
  *ends = *branches = nullptr;
  *endCount = *branchCount = 0;
  const RECT r = RegionBounds(bitmap);
  ScopedRowReader reader;
  VKIP_TRY(reader.Open(bitmap, VKP_MODE_SCALED));
  VKIP_TRY(SetupRowReader(reader.get()));
  PointList e, b;
  // An empty rectangle skips the scan and returns two empty lists with VKIP_OK.
  if (r.right > r.left && r.bottom > r.top) {
    VKIP_TRY(GetReaderBitsPerSample(reader.get()) == 16 ? ScanSkeleton<uint16_t>(reader.get(), r, &e, &b)
                                                         : ScanSkeleton<uint8_t>(reader.get(), r, &e, &b));
  }
  return HandBoth(e, b, ends, branches, endCount, branchCount);
}

// Turns a small fork at the end of a stroke into one end point: a branch point with exactly two
// end points closer than the distance becomes an end point itself, and those two are dropped.
int MergeSpurs(const MarkPoint* ends, const MarkPoint* branches, uint32_t endCount, uint32_t branchCount,
               MarkPoint** newEnds, MarkPoint** newBranches, uint32_t* newEndCount, uint32_t* newBranchCount,
               uint32_t distanceTimes10) {
  VKIP_TRY(CheckListArgs(ends, branches, endCount, branchCount, newEnds, newBranches, newEndCount, newBranchCount));
  if (endCount == 0 || branchCount == 0)
    return CopyBoth(ends, branches, endCount, branchCount, newEnds, newBranches, newEndCount, newBranchCount);
  // The distance arrives in tenths of a pixel, so 100 means 10.0 pixels. The comparison is strict:
  // a point exactly that far away is not close.
  const double d = distanceTimes10 / 10.0;
  ScopedBlock<uint8_t> endGone(VK_ALLOC_ZEROED(endCount, 1));
  ScopedBlock<uint8_t> merged(VK_ALLOC_ZEROED(branchCount, 1));
  if (!endGone || !merged) return VKIP_ERR_FAIL;
  for (uint32_t i = 0; i < branchCount; ++i) {
    uint32_t first = 0, second = 0, near = 0;
    // Counting stops at three, since exactly two is the one case that merges and a third close end
    // point already rules it out.
    for (uint32_t j = 0; j < endCount && near < 3; ++j) {
      if (Distance(branches[i], ends[j]) >= d) continue;
      if (near == 0) first = j;
      if (near == 1) second = j;
      ++near;
    }
    if (near != 2) continue;
    merged[i] = 1;
    // endGone is not consulted while counting, so two branch points sharing a close end point can
    // both merge and the result does not depend on their order.
    endGone[first] = endGone[second] = 1;
  }
  // The remaining end points, then the merged branch points, each in order.
  PointList e, b;
  for (uint32_t j = 0; j < endCount; ++j)
    if (!endGone[j] && !e.Append(ends[j])) return VKIP_ERR_FAIL;
  for (uint32_t i = 0; i < branchCount; ++i)
    if (!(merged[i] ? e.Append(branches[i]) : b.Append(branches[i]))) return VKIP_ERR_FAIL;
  return HandBoth(e, b, newEnds, newBranches, newEndCount, newBranchCount);
}

// Unlike MergeSpurs, this keeps neither side: an end point and a branch point closer than the
// distance both vanish, as with a short whisker on a stroke.
int RemoveClosePairs(const MarkPoint* ends, const MarkPoint* branches, uint32_t endCount, uint32_t branchCount,
                     MarkPoint** newEnds, MarkPoint** newBranches, uint32_t* newEndCount,
                     uint32_t* newBranchCount, uint32_t distanceTimes10) {
  VKIP_TRY(CheckListArgs(ends, branches, endCount, branchCount, newEnds, newBranches, newEndCount, newBranchCount));
  if (endCount == 0 || branchCount == 0)
    return CopyBoth(ends, branches, endCount, branchCount, newEnds, newBranches, newEndCount, newBranchCount);
  const double d = distanceTimes10 / 10.0;
  ScopedBlock<uint8_t> endGone(VK_ALLOC_ZEROED(endCount, 1));
  ScopedBlock<uint8_t> branchGone(VK_ALLOC_ZEROED(branchCount, 1));
  if (!endGone || !branchGone) return VKIP_ERR_FAIL;
  // Points are marked first and dropped afterwards, so one end point can remove several branch
  // points and the reverse.
  for (uint32_t j = 0; j < endCount; ++j)
    for (uint32_t i = 0; i < branchCount; ++i)
      if (Distance(ends[j], branches[i]) < d) endGone[j] = branchGone[i] = 1;
  PointList e, b;
  for (uint32_t j = 0; j < endCount; ++j)
    if (!endGone[j] && !e.Append(ends[j])) return VKIP_ERR_FAIL;
  for (uint32_t i = 0; i < branchCount; ++i)
    if (!branchGone[i] && !b.Append(branches[i])) return VKIP_ERR_FAIL;
  return HandBoth(e, b, newEnds, newBranches, newEndCount, newBranchCount);
}

int CheckMarkRegionSize(const BitmapRecord* bitmap, uint32_t minSize, uint32_t maxSize, uint32_t W, uint32_t H,
                        const RECT& bounds) {
  const double hi = std::max(minSize, maxSize);
  // The two sizes may come in either order. The floor of 1 keeps the division by lo * lo below
  // defined.
  const double lo = std::max<uint32_t>(std::min(minSize, maxSize), 1);
  const int64_t w = static_cast<int64_t>(bounds.right) - bounds.left;
  const int64_t h = static_cast<int64_t>(bounds.bottom) - bounds.top;
  if (w <= 0 || h <= 0 || W == 0 || H == 0) return 0;
  const double mx = static_cast<double>(std::max(w, h)), mn = static_cast<double>(std::min(w, h));
  // The longer side must reach the lower size and the shorter side must not pass the upper one.
  // With sizes 20 and 40, a 60 by 10 box passes here and is left to the aspect test.
  if (mx < lo || mn > hi) return 0;
  // The box's proportions relative to the expected ones: for W = H = 30, a 30 by 20 box gives 1.5
  // and just passes.
  const double aspect = (static_cast<double>(w) / h) / (static_cast<double>(W) / H);
  if (aspect < 0.8 || aspect > 1.5) return 0;
  uint32_t area = 0;
  if (ImageRegionArea(bitmap, &area) != VKIP_OK) return 0;
  // Thin strokes: a solid blob of the same size is no mark.
  const double fill = area / (static_cast<double>(w) * h);
  // With both sizes 30 the limit is 1.414 * 30 * 9 / 900, about 0.42, so a region filling more
  // than 42% of its box is refused. A wider size range raises the limit.
  return fill > std::sqrt(2.0) * hi * 9.0 / (lo * lo) ? 0 : 1;
}

// Returns 1 for a T and 0 for anything else; failures come back as error codes. It fills the
// region's holes and thins the pixels of the bitmap it is given, so a caller that still needs the
// image must pass a copy.
int CheckTShape(BitmapRecord* bitmap, uint32_t W, uint32_t H) {
  if (W == 0 || H == 0) return 0;
  // A T encloses no hole.
  uint32_t before = 0, after = 0;
  VKIP_TRY(ImageRegionArea(bitmap, &before));
  VKIP_TRY(FillRegionHoles(bitmap));
  VKIP_TRY(ImageRegionArea(bitmap, &after));
  if (before != after) return 0;
  // A quarter of the mark's height, in tenths of a pixel.
  const int hb = bitmap->pixelHeight;
  // The 2 is the one-pixel margin above and below that SearchMarksInRect adds to its crop. A
  // height of 42 gives 10 * 40 / 4 = 100, or 10.0 pixels. At a height of 2 or less the distance is
  // 0, and both steps then leave the lists alone.
  const uint32_t d = hb > 2 ? static_cast<uint32_t>(10 * (hb - 2) / 4) : 0;
  VKIP_TRY(ThinImage(bitmap, 200));
  PointPair pts;
  VKIP_TRY(FindMarkPoints(bitmap, &pts.ends, &pts.endCount, &pts.branches, &pts.branchCount));
  // Merging must come first. Run on its own, RemoveClosePairs would delete a forked tip together
  // with its branch point, and that arm would lose its end.
  VKIP_TRY(pts.Apply(MergeSpurs, d));
  VKIP_TRY(pts.Apply(RemoveClosePairs, d));
  if (pts.branchCount != 1 || pts.endCount != 3) return 0;

  const MarkPoint P = pts.branches[0];
  const MarkPoint* E = pts.ends;
  // S: the free end of the stem, the end point with the largest x (the
  // lower index on equal x); A and B the ends of the bar in index order.
  int s = 0;
  for (int k = 1; k < 3; ++k)
    if (E[k].x > E[s].x) s = k;
  const int a = s == 0 ? 1 : 0, b = s == 2 ? 1 : 2;
  const double dS = Distance(E[s], P), dA = Distance(E[a], P), dB = Distance(E[b], P);
  // dA needs no test here: a zero dA gives balance 0, which the next check refuses.
  if (dB == 0 || dS == 0) return 0;
  // Arm balance.
  const double balance = dA / dB;
  if (!(balance - 0.005 <= 2.0 && balance + 0.005 >= 0.5)) return 0;
  // Right angles between the stem and each arm.
  const double sa = Distance(E[a], E[s]), sb = Distance(E[b], E[s]);
  if (sa == 0 || sb == 0) return 0;
  // By Pythagoras each ratio is 1 at a right angle. With stem and arm both 10 long, the limits 0.8
  // and 1.25 admit angles from about 69 to 124 degrees.
  const double ra = std::sqrt(dS * dS + dA * dA) / sa, rb = std::sqrt(dS * dS + dB * dB) / sb;
  if (ra < 0.8 || ra > 1.25 || rb < 0.8 || rb > 1.25) return 0;
  // Proportions of the arms against the stem.
  const double expected = std::atan(static_cast<double>(H) / (2.0 * W));
  const double tol = std::fabs(expected - std::atan(static_cast<double>(H) / (4.0 * W))) / expected;
  for (double arm : {dA, dB}) {
    // The relative error is cut to two decimals before comparing, so for W = H an error of 0.475
    // becomes 0.47 and still passes.
    const double e = std::trunc(100.0 * std::fabs(expected - std::atan(arm / dS)) / expected) / 100.0;
    if (e > tol) return 0;
  }
  return 1;
}

// Coordinates in points are those of area. points needs room for wanted entries and at least one,
// since points[0] is written even when nothing is found. wanted must be 1 or more because the stop
// test runs after counting.
int SearchMarksInRect(BitmapRecord* area, uint32_t minSize, uint32_t maxSize, uint32_t W, uint32_t H,
                      uint32_t wanted, uint32_t* found, POINT* points, ProgressState* progress, int step,
                      int base) {
  if (!area || !(area->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  *found = 0;
  points[0] = POINT{-1, -1};
  CallbackMute mute;
  ExportFrame frame;
  // The wand selections below replace and clear the region of area, so the caller's region is set
  // aside first. Returns after this point go through the frame.
  VKIP_FRAME_TRY(frame, frame.SetRegionAside(area));

  // The skeleton of the ink, a little widened first so that broken strokes
  // join.
  PointPair pts;
  {
    WorkingBitmap work;
    VKIP_FRAME_TRY(frame, work.Duplicate(area));
    VKIP_FRAME_TRY(frame, ConvertToGray(work.get(), 8));
    VKIP_FRAME_TRY(frame, V_MinFilterBitmap(work.get(), 3, 0));
    VKIP_FRAME_TRY(frame, ThresholdImage(work.get(), 128, 255, 0, 0xFFFFFF, 0));
    VKIP_FRAME_TRY(frame, ConvertToGray(work.get(), 8));
    VKIP_FRAME_TRY(frame, ConvertToGray(work.get(), area->bitDepth));
    VKIP_FRAME_TRY(frame, ThinImage(work.get(), 200));
    VKIP_FRAME_TRY(frame, FindMarkPoints(work.get(), &pts.ends, &pts.endCount, &pts.branches, &pts.branchCount));
  }
  // 100 is a reach of 10.0 pixels.
  VKIP_FRAME_TRY(frame, pts.Apply(MergeSpurs, 100));
  if (pts.endCount == 0 && pts.branchCount == 0) return frame.Finish(VKIP_OK);

  // Pixels of regions already examined; their end points are skipped.
  const int aw = area->pixelWidth;
  ScopedBlock<uint8_t> examined(VK_ALLOC_ZEROED(static_cast<size_t>(aw) * area->pixelHeight, 1));
  if (!examined) return frame.Finish(VKIP_ERR_FAIL);

  const uint32_t n = pts.endCount;
  for (uint32_t k = 0; k < n; ++k) {
    // Spreads step over the candidates: base 20, step 30 and three end points report 30, 40 and
    // 50. The 64-bit product avoids overflow.
    const int percent = base + static_cast<int>(static_cast<int64_t>(step) * (k + 1) / n);
    const int answer = ReportProgress(progress, percent);
    if (answer != VKIP_OK) return frame.Finish(answer);
    const MarkPoint c = pts.ends[k];
    // A T has three end points in one region; this test keeps it from being examined and counted
    // three times.
    if (examined[static_cast<size_t>(c.y) * aw + c.x]) continue;

    // Grown on the original image, not the skeleton, because the size and fill tests need strokes
    // at full width.
    VKIP_FRAME_TRY(frame, SetImageRegionWand(area, c.x, c.y, kWandTolerance, kWandTolerance, VKP_COMBINE_SET));
    RECT bounds = RegionBounds(area);
    int isMark = CheckMarkRegionSize(area, minSize, maxSize, W, H, bounds);
    if (isMark == 1) {
      RECT grown = bounds;
      InflateRect(&grown, 1, 1);
      WorkingBitmap crop;
      int r = CropImageCopy(crop.get(), area, VKIP_BITMAP_RECORD_SIZE, grown.left, grown.top,
                            grown.right - grown.left, grown.bottom - grown.top);
      // Other ink that falls inside the box would add its own end and branch points to the
      // skeleton, so it is blanked before the shape test.
      if (r == VKIP_OK) r = PaintOutsideRegion(crop.get());
      if (r == VKIP_OK) r = CheckTShape(crop.get(), W, H);
      if (r < 0) {
        ClearImageRegion(area);
        return frame.Finish(r);
      }
      isMark = r;
    }
    // Must run before the region is cleared, since the mask is read from it. Rejected regions are
    // marked too, so their other end points are not tried again.
    MarkRegionPixels(area, bounds, examined.get(), aw);
    ClearImageRegion(area);
    if (isMark == 1) {
      // The reported position is the end point the region was grown from, not the mark's centre.
      points[*found] = POINT{c.x, c.y};
      if (++*found == wanted) {
        const int last = ReportProgress(progress, base + step);
        if (last != VKIP_OK) return frame.Finish(last);
        break;
      }
    }
  }
  if (*found == 0) points[0] = POINT{-1, -1};
  return frame.Finish(VKIP_OK);
}

int IsRegMarkCore(BitmapRecord* paddedArea, uint32_t minSize, uint32_t maxSize, uint32_t W, uint32_t H) {
  if (!paddedArea || !(paddedArea->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  ProgressState progress;
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(StartProgress(&progress));
  // Every exit reports 100; that answer is not used.
  struct FinalReport {
    ProgressState* p;
    ~FinalReport() { ReportProgress(p, 100); }
  } finalReport{&progress};

  PointPair pts;
  {
    WorkingBitmap copy;
    // Thinning goes to a copy because the wand and the size test below need the strokes of
    // paddedArea intact.
    VKIP_TRY(copy.Duplicate(paddedArea));
    VKIP_TRY(ReportProgress(&progress, 10));
    VKIP_TRY(Muted([&] { return ThinImage(copy.get(), 200); }));
    VKIP_TRY(ReportProgress(&progress, 35));
    VKIP_TRY(FindMarkPoints(copy.get(), &pts.ends, &pts.endCount, &pts.branches, &pts.branchCount));
  }
  VKIP_TRY(ReportProgress(&progress, 50));
  VKIP_TRY(pts.Apply(MergeSpurs, 50));
  // Without an end point there is no seed for the wand.
  if (pts.endCount == 0) return VKIP_FALSE;
  VKIP_TRY(ReportProgress(&progress, 70));

  CallbackMute mute;
  // One seed is enough for an image expected to hold a single mark: if the region grown from the
  // first end point fails, no other is tried.
  VKIP_TRY(SetImageRegionWand(paddedArea, pts.ends[0].x, pts.ends[0].y, kWandTolerance, kWandTolerance,
                              VKP_COMBINE_SET));
  const RECT bounds = RegionBounds(paddedArea);
  const int sized = CheckMarkRegionSize(paddedArea, minSize, maxSize, W, H, bounds);
  if (sized != 1) return sized;
  // Runs on paddedArea itself, so after this call its pixels are thinned and its region is the
  // wand's selection with any holes filled.
  return CheckTShape(paddedArea, W, H);
}

}  // namespace vkip
