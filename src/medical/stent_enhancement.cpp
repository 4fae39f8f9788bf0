// Stent enhancement over a frame sequence: the reference frame is copied
// into the output and its markers refined, every frame's region is cropped
// (16-bit frames are median-filtered on the pool first), the markers are
// tracked from the reference frame back to the first frame and forward to
// the last, and the registered frames are averaged into the output's
// region. The per-frame results and the sum and count tables go back to
// the caller for later re-registration.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;

// Formats four integers as one debug line and hands it to the debugger.
void TraceFour(int32_t a, int32_t b, int32_t c, int32_t d) {
  char text[200];
  const int n = std::snprintf(text, sizeof text, "%d,  %d,  %d,  %d\n", a, b, c, d);
  WCHAR wide[200];
  const int len = std::clamp(n, 0, 199);
  for (int i = 0; i < len; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  wide[len] = 0;
  OutputDebugStringW(wide);
}

// The frame crops of one call: a record per frame and a table of pointers
// to them (null for 8-bit frames, which are not cropped ahead). Every crop
// still holding data is freed with the tables.
class CropTable {
 public:
  ~CropTable() {
    if (records_)
      for (int32_t i = 0; i < count_; ++i) Release(i);
  }
  int Allocate(int32_t count) {
    count_ = count;
    pointers_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(count), sizeof(BitmapRecord*)));
    records_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(count), sizeof(BitmapRecord)));
    if (!pointers_ || !records_) {
      pointers_.reset();
      records_.reset();
      return VKIP_ERR_FAIL;
    }
    return VKIP_OK;
  }
  BitmapRecord* record(int32_t i) { return &records_[static_cast<size_t>(i)]; }
  BitmapRecord** pointers() { return pointers_.get(); }
  BitmapRecord* pointer(int32_t i) { return pointers_[static_cast<size_t>(i)]; }
  void Release(int32_t i) {
    BitmapRecord* b = record(i);
    if (b->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(b);
  }

 private:
  ScopedBlock<BitmapRecord*> pointers_;
  ScopedBlock<BitmapRecord> records_;
  int32_t count_ = 0;
};

struct TrackerGuard {
  StentTracker* t;
  ~TrackerGuard() { FreeStentTracker(t); }
};

// The caller's output record as it came in: put back (and the copy made
// here freed) unless the call succeeded.
class OutputGuard {
 public:
  explicit OutputGuard(BitmapRecord* b) : b_(b) { std::memcpy(&saved_, b, sizeof saved_); }
  ~OutputGuard() {
    if (kept_) return;
    if (filled_ && (b_->stateFlags & VKB_STATE_ALLOCATED)) FreeImageData(b_);
    std::memcpy(b_, &saved_, sizeof saved_);
  }
  void Filled() { filled_ = true; }
  void Keep() { kept_ = true; }

 private:
  BitmapRecord* b_;
  BitmapRecord saved_;
  bool filled_ = false, kept_ = false;
};

// The arrays handed to the caller, stored into the caller's variables as
// they are obtained; all four set to null when one cannot be had.
int HandBack(const StentTracker& t, int32_t frames, size_t n, StentFrameRecord** records, uint32_t** flags,
             uint32_t** sums, uint32_t** counts) {
  *records = static_cast<StentFrameRecord*>(VK_ALLOC(static_cast<size_t>(frames), sizeof(StentFrameRecord)));
  *flags = static_cast<uint32_t*>(VK_ALLOC(static_cast<size_t>(frames), sizeof(uint32_t)));
  *sums = static_cast<uint32_t*>(VK_ALLOC(n, sizeof(uint32_t)));
  *counts = static_cast<uint32_t*>(VK_ALLOC(n, sizeof(uint32_t)));
  if (!*records || !*flags || !*sums || !*counts) {
    for (void** p : {reinterpret_cast<void**>(records), reinterpret_cast<void**>(flags),
                     reinterpret_cast<void**>(sums), reinterpret_cast<void**>(counts)}) {
      if (*p) VK_FREE(*p);
      *p = nullptr;
    }
    return VKIP_ERR_FAIL;
  }
  std::memcpy(*records, t.records, static_cast<size_t>(frames) * sizeof(StentFrameRecord));
  for (int32_t i = 0; i < frames; ++i) (*flags)[i] = t.records[i].found != 0 ? 1u : 0u;
  std::memcpy(*sums, t.sum, n * sizeof(uint32_t));
  std::memcpy(*counts, t.count, n * sizeof(uint32_t));
  return VKIP_OK;
}

int StentEnhanceCore(BitmapRecord* output, VKImageList* list, const RECT* region, StentFrameRecord** frameRecords,
                     uint32_t** sums, uint32_t** counts, uint32_t** frameFlags, POINT* point1, POINT* point2,
                     int32_t referenceIndex) {
  if (!output) return VKIP_ERR_NOBITMAP;
  if (!list || !region || !frameRecords || !sums || !counts || !frameFlags || !point1 || !point2)
    return VKIP_ERR_NULL;
  int32_t frames = 0;
  VKIP_TRY(ImageListCount(list, &frames));
  BitmapRecord reference;
  std::memset(&reference, 0, sizeof reference);
  VKIP_TRY(ImageListGet(list, referenceIndex, &reference, VKIP_BITMAP_RECORD_SIZE));
  VKIP_TRY(vkip::CheckAllocated(&reference, VKIP_ERR_NOBITMAP));
  if (reference.bitDepth != 8 && reference.bitDepth != 16) return VKIP_ERR_PARAM;
  const RECT r = *region;
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > reference.pixelWidth ||
      r.bottom > reference.pixelHeight)
    return VKIP_ERR_PARAM;
  const int W = r.right - r.left, H = r.bottom - r.top;

  OutputGuard guard(output);
  VKIP_TRY(vkip::Muted([&] { return DuplicateImage(output, &reference, VKIP_BITMAP_RECORD_SIZE); }));
  guard.Filled();

  // The reference markers move to the darkest pixel near each, on the
  // median-filtered reference frame (the 8-bit form filters per marker).
  if (output->bitDepth == 8) {
    RefineMarker8(output, point1, &r);
    RefineMarker8(output, point2, &r);
  } else {
    RefineMarkers16(output, point1, point2, &r);
  }
  TraceFour(r.left, r.right, r.top, r.bottom);
  TraceFour(point1->x, point1->y, point2->x, point2->y);
  // Coinciding markers give no distance to track against.
  if (point1->x == point2->x && point1->y == point2->y) return VKIP_ERR_PARAM;
  const MarkerPair referencePair = {point1->x, point1->y, point2->x, point2->y};

  ProgressState progress;
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(StartProgress(&progress));
  // The host hears only this call's own reports (the state keeps its
  // callback); nested calls report nothing.
  vkip::CallbackMute mute;

  CropTable crops;
  VKIP_TRY(crops.Allocate(frames));
  const int workers = std::max(VADevozeDuridErazido::GetCoreCount(), 1);
  if (output->bitDepth != 8) {
    for (int32_t i = 0; i < frames; ++i) {
      crops.pointers()[i] = crops.record(i);
      BitmapRecord frame;
      std::memset(&frame, 0, sizeof frame);
      VKIP_TRY(ImageListGet(list, i, &frame, VKIP_BITMAP_RECORD_SIZE));
      VKIP_TRY(CropImageCopy(crops.record(i), &frame, VKIP_BITMAP_RECORD_SIZE, r.left, r.top, W, H));
      VKIP_TRY(ChangeBitmapOrientation(nullptr, crops.record(i), VKIP_BITMAP_RECORD_SIZE, 1));
    }
    MedianFilterCrops(crops.pointers(), frames, workers);
  }
  if (frames < 2) {
    guard.Keep();
    return VKIP_OK;
  }

  StentTracker tracker;
  std::memset(&tracker, 0, sizeof tracker);
  TrackerGuard trackerGuard{&tracker};
  VKIP_TRY(InitStentTracker(&tracker, output, frames, referenceIndex, &r, &referencePair));
  auto track = [&](int32_t i) -> int {
    BitmapRecord frame;
    std::memset(&frame, 0, sizeof frame);
    VKIP_TRY(ImageListGet(list, i, &frame, VKIP_BITMAP_RECORD_SIZE));
    TrackFrame(&tracker, &frame, crops.pointer(i), i);
    crops.Release(i);
    return VKIP_OK;
  };
  if (referenceIndex > 0) {
    // The backward pass lets the templates and the previous pair drift with
    // the frames; the forward pass starts again from the reference frame's.
    const MarkerTemplate t1 = tracker.template1, t2 = tracker.template2;
    const MarkerPair previous = tracker.previous;
    for (int32_t i = referenceIndex - 1; i >= 0; --i) VKIP_TRY(track(i));
    tracker.template1 = t1;
    tracker.template2 = t2;
    tracker.previous = previous;
  }
  uint32_t threshold = 15;
  for (int32_t i = referenceIndex; i < frames; ++i) {
    const uint32_t percent = static_cast<uint32_t>(i) * 100u / static_cast<uint32_t>(frames);
    if (percent > threshold) {
      threshold += 15;
      VKIP_TRY(ReportProgress(&progress, static_cast<int>(percent)));
    }
    VKIP_TRY(track(i));
  }
  VKIP_TRY(ReportProgress(&progress, 95));

  VKIP_TRY(RenderStentImage(output, tracker.count, &r, tracker.sum));
  VKIP_TRY(HandBack(tracker, frames, static_cast<size_t>(W) * H, frameRecords, frameFlags, sums, counts));
  guard.Keep();
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_StentEnhancement2(BitmapRecord* output, VKImageList* list, const RECT* region,
                                  StentFrameRecord** frameRecords, uint32_t** sums, uint32_t** counts,
                                  uint32_t** frameFlags, POINT* point1, POINT* point2, int32_t referenceIndex) {
  return StentEnhanceCore(output, list, region, frameRecords, sums, counts, frameFlags, point1, point2,
                          referenceIndex);
}
