// Marker tracking of stent enhancement: the reference markers refined on
// the median-filtered reference frame, the marker templates, the pool
// median of the frame crops, and the frame-to-frame tracker that proposes a
// pair on two feature images, decides between them, checks the choice
// against the reference distance and registers the frame into the sums and
// counts, or detects its markers afresh and leaves it out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_median.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

inline float Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const float dx = static_cast<float>(x1 - x2), dy = static_cast<float>(y1 - y2);
  return std::sqrt(dx * dx + dy * dy);
}
inline float PairDistance(const MarkerPair& p) { return Distance(p.x1, p.y1, p.x2, p.y2); }

inline uint32_t SampleAt(const uint8_t* row, int x, bool bytes) {
  if (bytes) return row[x];
  uint16_t w;
  std::memcpy(&w, row + 2 * static_cast<size_t>(x), 2);
  return w;
}

// A contiguous copy of a bitmap's rows, read with coordinates clamped to
// the bitmap so that windows near an edge repeat the edge pixels. The copy
// may be a part of a larger frame: it then lies at (originX, originY) of a
// frame of frameW x frameH, coordinates are the frame's, and every clamped
// coordinate read must fall inside the part.
class ClampedSamples {
 public:
  int Load(BitmapRecord* b, bool bytes, int originX = 0, int originY = 0, int frameW = -1, int frameH = -1) {
    w_ = frameW < 0 ? b->pixelWidth : frameW;
    h_ = frameH < 0 ? b->pixelHeight : frameH;
    ox_ = originX;
    oy_ = originY;
    stride_ = static_cast<size_t>(b->rowStride);
    bytes_ = bytes;
    if (w_ <= 0 || h_ <= 0 || b->pixelWidth <= 0 || b->pixelHeight <= 0) return VKIP_ERR_PARAM;
    data_.reset(VK_ALLOC(stride_ * static_cast<size_t>(b->pixelHeight) + 8, 1));
    if (!data_) return VKIP_ERR_FAIL;
    return CopyBitmapToBuffer(b, data_.get());
  }
  int32_t At(int x, int y) const {
    x = std::clamp(x, 0, w_ - 1) - ox_;
    y = std::clamp(y, 0, h_ - 1) - oy_;
    return static_cast<int32_t>(SampleAt(data_.get() + static_cast<size_t>(y) * stride_, x, bytes_));
  }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  ScopedBlock<uint8_t> data_;
  size_t stride_ = 0;
  int w_ = 0, h_ = 0, ox_ = 0, oy_ = 0;
  bool bytes_ = true;
};

// The darkest pixel of the 15 x 15 window around (x, y), clipped to the
// bitmap: strictly darker than every earlier one in row-major order,
// starting above every sample. False when the window misses the bitmap.
bool DarkestNear(const ClampedSamples& s, int x, int y, int* outX, int* outY) {
  const int x0 = std::max(x - 7, 0), x1 = std::min(x + 7, s.width() - 1);
  const int y0 = std::max(y - 7, 0), y1 = std::min(y + 7, s.height() - 1);
  int32_t best = 0x10000;
  bool found = false;
  for (int yy = y0; yy <= y1; ++yy)
    for (int xx = x0; xx <= x1; ++xx) {
      const int32_t v = s.At(xx, yy);
      if (v < best) {
        best = v;
        *outX = xx;
        *outY = yy;
        found = true;
      }
    }
  return found;
}

void BuildTemplateFrom(const ClampedSamples& s, MarkerTemplate* t, int32_t x, int32_t y) {
  int mx = 0, my = 0;
  if (!DarkestNear(s, x, y, &mx, &my)) return;
  int32_t block = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) block += s.At(mx + dx, my + dy);
  MarkerTemplate out;
  out.x = mx;
  out.y = my;
  out.mean3 = block / 9;
  out.sum = 0;
  out.sumSquares = 0;
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 15; ++c) {
      const uint32_t v = static_cast<uint32_t>(s.At(mx - 7 + c, my - 7 + r));
      out.values[15 * r + c] = v;
      out.sum += v;
      out.sumSquares += static_cast<uint64_t>(v) * v;
    }
  *t = out;
}

void BuildTemplate(BitmapRecord* bitmap, MarkerTemplate* t, int32_t x, int32_t y, bool bytes) {
  if (!bitmap || !t) return;
  ClampedSamples s;
  if (s.Load(bitmap, bytes) != VKIP_OK) return;
  BuildTemplateFrom(s, t, x, y);
}

// Moves a region-relative marker to the darkest pixel near it.
void MoveToDarkest(const ClampedSamples& s, POINT* marker, const RECT& region) {
  int x = 0, y = 0;
  if (DarkestNear(s, marker->x + region.left, marker->y + region.top, &x, &y))
    *marker = POINT{x - region.left, y - region.top};
}

int MutedMedian(BitmapRecord* b) {
  return vkip::Muted([&] { return MedianUnsignedAround(b, 3); });
}

}  // namespace

void BuildMarkerTemplate8(BitmapRecord* bitmap, MarkerTemplate* t, int32_t x, int32_t y) {
  BuildTemplate(bitmap, t, x, y, true);
}
void BuildMarkerTemplate16(BitmapRecord* bitmap, MarkerTemplate* t, int32_t x, int32_t y) {
  BuildTemplate(bitmap, t, x, y, false);
}

int32_t BlockMean2x2(BitmapRecord* bitmap, int32_t x, int32_t y) {
  constexpr int32_t kNone = -10000;
  if (!bitmap || x < 2 || y < 2 || x >= bitmap->pixelWidth || y >= bitmap->pixelHeight) return kNone;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 8, 1));
  if (!row) return kNone;
  const bool bytes = bitmap->bitDepth == 8;
  int32_t sum = 0;
  if (BeginImageAccess(bitmap, 0) != VKIP_OK) return kNone;
  for (int yy = y - 1; yy <= y; ++yy) {
    if (ReadImageRow(bitmap, row.get(), yy, bitmap->rowStride) != VKIP_OK) {
      EndImageAccess(bitmap, 1, 1);
      return kNone;
    }
    sum += static_cast<int32_t>(SampleAt(row.get(), x - 1, bytes) + SampleAt(row.get(), x, bytes));
  }
  EndImageAccess(bitmap, 1, 1);
  return sum / 4;
}

void RefineMarker8(BitmapRecord* bitmap, POINT* marker, const RECT* region) {
  if (!bitmap || !marker || !region) return;
  if (MutedMedian(bitmap) != VKIP_OK) return;
  ClampedSamples s;
  if (s.Load(bitmap, true) != VKIP_OK) return;
  MoveToDarkest(s, marker, *region);
}

void RefineMarkers16(BitmapRecord* bitmap, POINT* marker1, POINT* marker2, const RECT* region) {
  if (!bitmap || !marker1 || !marker2 || !region) return;
  if (MutedMedian(bitmap) != VKIP_OK) return;
  ClampedSamples s;
  if (s.Load(bitmap, false) != VKIP_OK) return;
  MoveToDarkest(s, marker1, *region);
  MoveToDarkest(s, marker2, *region);
}

unsigned VKAPI MedianJob(void* context) {
  PoolWorkItem* item = static_cast<PoolWorkItem*>(context);
  if (item->crop && (item->crop->stateFlags & VKB_STATE_ALLOCATED) && PoolStatus(item->status) == VKIP_OK)
    PoolKeepFailure(item->status, MedianUnsignedAround(item->crop, static_cast<uint32_t>(item->medianSize)));
  PoolCountDown(item->pending, item->event);
  return 0;
}

void MedianFilterCrops(BitmapRecord** crops, int32_t count, int32_t workers) {
  if (!crops || count <= 0) return;
  workers = std::max(workers, 1);
  // The status callback is the calling thread's; the jobs never touch it.
  vkip::CallbackMute mute;
  for (int32_t start = 0; start < count;) {
    const int32_t n = std::min(count - start, workers);
    ScopedBlock<PoolWorkItem> items(VK_ALLOC_ZEROED(static_cast<size_t>(n), sizeof(PoolWorkItem)));
    if (items) {
      PoolShared shared;
      shared.pending = n;
      int last = shared.event.Create(0, 0);
      int32_t queued = 0;
      for (int32_t j = 0; j < n && last == 1; ++j) {
        PoolWorkItem& it = items[static_cast<size_t>(j)];
        it.status = &shared.status;
        it.pending = &shared.pending;
        it.event = &shared.event;
        it.medianSize = 3;
        it.crop = crops[start + j];
        last = VKThreadPool::QueueUserWorkItem(MedianJob, &it, 0);
        if (last == 1) ++queued;
      }
      // Items that were not queued come off the count, so the wait ends
      // with the queued ones.
      PoolCountDown(&shared.pending, &shared.event, n - queued);
      if (queued > 0) shared.event.WaitOne(0xFFFFFFFF);
    }
    start += n;
  }
}

void FreeStentTracker(StentTracker* t) {
  if (!t) return;
  for (void* block : {static_cast<void*>(t->mask), static_cast<void*>(t->values), static_cast<void*>(t->count),
                      static_cast<void*>(t->sum), static_cast<void*>(t->records)})
    if (block) VK_FREE(block);
  t->mask = nullptr;
  t->values = nullptr;
  t->count = nullptr;
  t->sum = nullptr;
  t->records = nullptr;
  FreeFeatureScratch(&t->scratch);
}

int InitStentTracker(StentTracker* t, BitmapRecord* output, int32_t frameCount, int32_t referenceIndex,
                     const RECT* region, const MarkerPair* reference) {
  if (!t || !output || !region || !reference || frameCount <= 0) return VKIP_ERR_NULL;
  std::memset(t, 0, sizeof *t);
  t->output = output;
  t->region = *region;
  t->referenceIndex = referenceIndex;
  t->frameCount = frameCount;
  t->reference = *reference;
  t->previous = *reference;
  t->distance = static_cast<int32_t>(PairDistance(*reference));
  const RECT r = *region;
  const int W = r.right - r.left, H = r.bottom - r.top;
  if (W <= 0 || H <= 0) return VKIP_ERR_PARAM;
  const size_t n = static_cast<size_t>(W) * H;
  t->mask = static_cast<uint8_t*>(VK_ALLOC(n, 1));
  t->values = static_cast<int32_t*>(VK_ALLOC(n, sizeof(int32_t)));
  t->count = static_cast<uint32_t*>(VK_ALLOC_ZEROED(n, sizeof(uint32_t)));
  t->sum = static_cast<uint32_t*>(VK_ALLOC_ZEROED(n, sizeof(uint32_t)));
  t->records = static_cast<StentFrameRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(frameCount), sizeof(StentFrameRecord)));
  if (!t->mask || !t->values || !t->count || !t->sum || !t->records) {
    FreeStentTracker(t);
    return VKIP_ERR_FAIL;
  }
  auto fail = [&](int code) {
    FreeStentTracker(t);
    return code;
  };
  int rc = vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, output, VKIP_BITMAP_RECORD_SIZE, 1); });
  if (rc != VKIP_OK) return fail(rc);
  {
    // The reference frame is counted once, before any other frame.
    WorkingBitmap crop;
    rc = vkip::Muted([&] { return CropImageCopy(crop.get(), output, VKIP_BITMAP_RECORD_SIZE, r.left, r.top, W, H); });
    if (rc != VKIP_OK) return fail(rc);
    if (crop->pixelWidth != W || crop->pixelHeight != H) return fail(VKIP_ERR_PARAM);
    const size_t stride = static_cast<size_t>(crop->rowStride);
    ScopedBlock<uint8_t> buffer(VK_ALLOC(stride * static_cast<size_t>(H) + 8, 1));
    if (!buffer) return fail(VKIP_ERR_FAIL);
    rc = CopyBitmapToBuffer(crop.get(), buffer.get());
    if (rc != VKIP_OK) return fail(rc);
    const bool bytes = crop->bitDepth / 8 == 1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = static_cast<size_t>(y) * W + x;
        t->count[i] = 1;
        t->sum[i] = SampleAt(buffer.get() + static_cast<size_t>(y) * stride, x, bytes);
      }
  }
  // The templates come from the median-filtered frame. They read at most
  // 14 pixels from a marker, and the median there at most 15: when that
  // box lies inside a frame without a region, only the box is copied and
  // filtered, which gives the same templates.
  const bool bytes = output->bitDepth == 8;
  const POINT f1 = {reference->x1 + r.left, reference->y1 + r.top}, f2 = {reference->x2 + r.left, reference->y2 + r.top};
  const RECT part = {std::min(f1.x, f2.x) - 15, std::min(f1.y, f2.y) - 15, std::max(f1.x, f2.x) + 16,
                     std::max(f1.y, f2.y) + 16};
  WorkingBitmap copy;
  if (!output->regionRuns && part.left >= 0 && part.top >= 0 && part.right <= output->pixelWidth &&
      part.bottom <= output->pixelHeight) {
    rc = vkip::Muted([&] {
      return CropImageCopy(copy.get(), output, VKIP_BITMAP_RECORD_SIZE, part.left, part.top, part.right - part.left,
                           part.bottom - part.top);
    });
    if (rc != VKIP_OK) return fail(rc);
    vkip::Muted([&] { return V_MedianFilterBitmap(copy.get(), 3, 0); });
    ClampedSamples s;
    if (s.Load(copy.get(), bytes, part.left, part.top, output->pixelWidth, output->pixelHeight) == VKIP_OK) {
      BuildTemplateFrom(s, &t->template1, f1.x, f1.y);
      BuildTemplateFrom(s, &t->template2, f2.x, f2.y);
    }
    return VKIP_OK;
  }
  rc = copy.Duplicate(output);
  if (rc != VKIP_OK) return fail(rc);
  vkip::Muted([&] { return V_MedianFilterBitmap(copy.get(), 3, 0); });
  BuildTemplate(copy.get(), &t->template1, f1.x, f1.y, bytes);
  BuildTemplate(copy.get(), &t->template2, f2.x, f2.y, bytes);
  return VKIP_OK;
}

namespace {

// New templates around the accepted pair P (region-relative): taken from a
// copy of the frame median-filtered in two small squares around the
// markers, or from the frame itself when no copy can be made. A template
// reads at most 14 pixels from its marker and the filtered squares read 8:
// when both markers lie 15 pixels inside an upright frame, only the part of
// the frame around them is copied and filtered, which gives the same
// templates.
void RenewTemplates(StentTracker* t, BitmapRecord* frame, const MarkerPair& P) {
  const RECT& r = t->region;
  const POINT f1 = {P.x1 + r.left, P.y1 + r.top}, f2 = {P.x2 + r.left, P.y2 + r.top};
  const bool bytes = t->output->bitDepth == 8;
  constexpr int kReach = 15;
  const RECT part = {std::min(f1.x, f2.x) - kReach, std::min(f1.y, f2.y) - kReach, std::max(f1.x, f2.x) + kReach + 1,
                     std::max(f1.y, f2.y) + kReach + 1};
  if (frame->viewCode == 1 && part.left >= 0 && part.top >= 0 && part.right <= frame->pixelWidth &&
      part.bottom <= frame->pixelHeight) {
    WorkingBitmap crop;
    vkip::CallbackMute mute;
    if (CropImageCopy(crop.get(), frame, VKIP_BITMAP_RECORD_SIZE, part.left, part.top, part.right - part.left,
                      part.bottom - part.top) == VKIP_OK) {
      ClearImageRegion(crop.get());
      const RECT s1 = {f1.x - 7 - part.left, f1.y - 7 - part.top, f1.x + 8 - part.left, f1.y + 8 - part.top};
      const RECT s2 = {f2.x - 7 - part.left, f2.y - 7 - part.top, f2.x + 8 - part.left, f2.y + 8 - part.top};
      SetImageRegionRect(crop.get(), nullptr, &s1, VKP_COMBINE_SET);
      SetImageRegionRect(crop.get(), nullptr, &s2, VKP_COMBINE_ADD);
      V_MedianFilterBitmap(crop.get(), 3, 0);
      ClearImageRegion(crop.get());
      ClampedSamples s;
      if (s.Load(crop.get(), bytes, part.left, part.top, frame->pixelWidth, frame->pixelHeight) == VKIP_OK) {
        BuildTemplateFrom(s, &t->template1, f1.x, f1.y);
        BuildTemplateFrom(s, &t->template2, f2.x, f2.y);
      }
      return;
    }
  }
  WorkingBitmap dup;
  BitmapRecord* source = frame;
  if (dup.Duplicate(frame) == VKIP_OK) {
    vkip::CallbackMute mute;
    ClearImageRegion(dup.get());
    ChangeBitmapOrientation(nullptr, dup.get(), VKIP_BITMAP_RECORD_SIZE, 1);
    const RECT whole = {0, 0, dup->pixelWidth, dup->pixelHeight};
    RECT s1 = {f1.x - 7, f1.y - 7, f1.x + 8, f1.y + 8}, s2 = {f2.x - 7, f2.y - 7, f2.x + 8, f2.y + 8};
    const bool in1 = IntersectRectangles(&s1, &s1, &whole) != 0, in2 = IntersectRectangles(&s2, &s2, &whole) != 0;
    if (in1) SetImageRegionRect(dup.get(), nullptr, &s1, VKP_COMBINE_SET);
    if (in2) SetImageRegionRect(dup.get(), nullptr, &s2, in1 ? VKP_COMBINE_ADD : VKP_COMBINE_SET);
    if (in1 || in2) V_MedianFilterBitmap(dup.get(), 3, 0);
    ClearImageRegion(dup.get());
    source = dup.get();
  }
  BuildTemplate(source, &t->template1, f1.x, f1.y, bytes);
  BuildTemplate(source, &t->template2, f2.x, f2.y, bytes);
}

int64_t IntensityCost(StentTracker* t, BitmapRecord* crop, const MarkerPair& p) {
  return std::llabs(static_cast<int64_t>(BlockMean2x2(crop, p.x1, p.y1)) - t->template1.mean3) +
         std::llabs(static_cast<int64_t>(BlockMean2x2(crop, p.x2, p.y2)) - t->template2.mean3);
}

}  // namespace

int TrackFrame(StentTracker* t, BitmapRecord* frame, BitmapRecord* pooled, int32_t i) {
  if (!frame || !t || !t->output) return VKIP_ERR_NOBITMAP;
  if (i < 0 || i >= t->frameCount) return VKIP_ERR_PARAM;
  const RECT r = t->region;
  const int W = r.right - r.left, H = r.bottom - r.top;
  WorkingBitmap crop;
  VKIP_TRY(vkip::Muted([&] { return CropImageCopy(crop.get(), frame, VKIP_BITMAP_RECORD_SIZE, r.left, r.top, W, H); }));
  VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, crop.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));
  // The tables and the warp take the reference frame's region and format.
  if (crop->pixelWidth != W || crop->pixelHeight != H || crop->bitDepth != t->output->bitDepth)
    return VKIP_ERR_PARAM;
  StentFrameRecord& record = t->records[i];
  if (i == t->referenceIndex) {
    record = StentFrameRecord{t->reference.x1, t->reference.y1, t->reference.x2, t->reference.y2, 1};
    return 1;
  }

  // Two proposals, one from each feature image.
  WorkingBitmap A, B;
  VKIP_TRY(A.Duplicate(crop.get()));
  VKIP_TRY(B.Duplicate(crop.get()));
  int features;
  if (crop->bitDepth == 8) {
    features = TopHatWhole(A.get());
    if (features == VKIP_OK) features = SharpenInvertMedian(B.get());
  } else {
    features = FeatureImages16(A.get(), B.get(), pooled, &t->template1, &t->template2, &t->scratch);
  }
  const MarkerPair none = {-1, -1, -1, -1};
  MarkerPair PA = none, PB = none;
  PairScore SA = {0, 0, -1, -1, -1}, SB = SA;
  if (features == VKIP_OK) {
    SelectMarkerPair(A.get(), &t->previous, &PA, &SA);
    SelectMarkerPair(B.get(), &t->previous, &PB, &SB);
  }
  if (PA.x1 == -1 && PB.x1 != -1) PA = PB;
  else if (PB.x1 == -1 && PA.x1 != -1) PB = PA;

  const float D = static_cast<float>(t->distance);
  MarkerPair P;
  PairScore S;
  bool agreed = false;
  if (static_cast<int32_t>(Distance(PA.x1, PA.y1, PB.x1, PB.y1)) < 5 &&
      static_cast<int32_t>(Distance(PA.x2, PA.y2, PB.x2, PB.y2)) < 5) {
    P = PA;
    S = SA;
    agreed = true;
  } else {
    const MarkerPair& q = t->previous;
    const float qA = D > 0 ? std::fabs(PairDistance(PA) / D - 1.0f) : 0.0f;
    const float qB = D > 0 ? std::fabs(PairDistance(PB) / D - 1.0f) : 0.0f;
    const float sA = Distance(PA.x1, PA.y1, q.x1, q.y1) + Distance(PA.x2, PA.y2, q.x2, q.y2);
    const float sB = Distance(PB.x1, PB.y1, q.x1, q.y1) + Distance(PB.x2, PB.y2, q.x2, q.y2);
    const float gap = std::fabs(qA - qB);
    bool takeA;
    if (gap < 0.06f) takeA = IntensityCost(t, crop.get(), PA) < IntensityCost(t, crop.get(), PB);
    else if (gap < 0.085f) takeA = sA <= sB;
    else takeA = qA <= qB;
    P = takeA ? PA : PB;
    S = takeA ? SA : SB;
  }

  // The chosen pair must keep the reference distance and move both markers
  // alike.
  const MarkerPair& ref = t->reference;
  const float e1 = Distance(P.x1, P.y1, ref.x1, ref.y1), e2 = Distance(P.x2, P.y2, ref.x2, ref.y2);
  const bool passed = D > 0 && std::fabs(static_cast<float>(static_cast<int32_t>(PairDistance(P))) - D) <= 0.15f * D &&
                      std::fabs(e1 - e2) <= 0.17f * D;
  if (!passed) {
    MarkerPair Q = {0, 0, 0, 0};
    DetectMarkerPair(frame, &Q, &r);
    record = StentFrameRecord{Q.x1 - r.left, Q.y1 - r.top, Q.x2 - r.left, Q.y2 - r.top, 0};
    return 0;
  }
  record = StentFrameRecord{P.x1, P.y1, P.x2, P.y2, 1};
  if (agreed || (std::abs(100 - S.ratio) < 8 && 0.85f * D > static_cast<float>(S.cost))) {
    t->previous = P;
    t->distance = static_cast<int32_t>(PairDistance(P) + 0.5f);
    RenewTemplates(t, frame, P);
  }

  SimilarityParams params;
  if (!SimilarityFromMarkers(&params, P.x1, P.y1, P.x2, P.y2, ref.x1, ref.y1, ref.x2, ref.y2)) return 0;
  const size_t n = static_cast<size_t>(W) * H;
  std::memset(t->mask, 0, n);
  std::memset(t->values, 0, n * sizeof(int32_t));
  const int warped = WarpToReference(crop.get(), &params, t->mask, t->values);
  if (warped != 1) return warped;
  AccumulateFrame(t->sum, t->count, t->mask, t->values, n, false);
  return 1;
}
