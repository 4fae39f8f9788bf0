// Multiscale contrast enhancement over an image pyramid.
//
// The image is split into one detail layer per halving: level i keeps G (the
// image at that level) and A (the smoothed, halved image, level i + 1). The
// detail of a level is G minus A enlarged back, kept as two one-sided planes
// P = max(G - E, 0) and Q = max(E - G, 0), each mapped through the level's
// gain table (a power law of the contrast, raised for the finest levels and
// lowered for the coarsest under their flags). The image is rebuilt from
// the coarsest level: enlarge, add P, subtract Q.
//
// Threads: the finest levels, which carry almost all the work, are queued
// as pool jobs (J = cores / 2 of them) as soon as each is ready while the
// calling thread goes on halving; the others are processed on the calling
// thread. Smoothing of a large level and a large enlargement are split into
// bands on K = cores - J - 1 pool workers. A level job works on a private
// copy of its level record and signals its done flag (release) as its last
// change of the record; the calling thread reads the level only after it
// saw the flag (acquire). The shared status keeps the first failure with a
// compare-exchange; a level whose job skipped its work after another job
// failed is never combined, the failure is returned instead.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

struct MseLevelSize {
  int32_t width, height, nextWidth, nextHeight;
};

struct MseLevelRecord {
  uint32_t tableSize;
  int32_t pyramid;
  MseLevelSize size;
  int32_t method;
  uint32_t contrast;
  uint32_t flags;
  int32_t levels;
  int32_t index;
  const uint32_t* fineLevels;
  const uint32_t* fineGain;
  const uint32_t* coarseLevels;
  const uint32_t* coarseGain;
  int32_t perLevelGain;
  BitmapRecord* P;
  BitmapRecord* Q;
  BitmapRecord A;
  BitmapRecord G;
};

namespace {

using vkip::Muted;
using vkip::ScopedBlock;

constexpr int kSmoothBandPixels = 262144;
constexpr int64_t kExpandBandPixels = 4194304;

inline int Half(int v) { return static_cast<int>(v * 0.5 + 0.5); }

// A bitmap record of the allocator, with its data: freed together.
void FreeOwnedBitmap(BitmapRecord*& b) {
  if (!b) return;
  FreeImageData(b);
  VK_FREE(b);
  b = nullptr;
}

void FreeLevel(MseLevelRecord* r) {
  FreeOwnedBitmap(r->P);
  FreeOwnedBitmap(r->Q);
  FreeImageData(&r->A);
  FreeImageData(&r->G);
}

inline void SetFlag(int32_t* flag) {
  std::atomic_ref<int32_t> f(*flag);
  f.store(1, std::memory_order_release);
}
// Waits for a flag by polling with short sleeps (the standard library's
// atomic wait would put a process-wide waiter table among the library's
// exported symbols).
inline void WaitFlag(int32_t* flag) {
  std::atomic_ref<int32_t> f(*flag);
  for (int spins = 0; f.load(std::memory_order_acquire) == 0; ++spins) {
    if (spins < 64) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// Runs a band or level job for an item the pool refused, on this thread.
using Job = unsigned(VKAPI*)(void*);
inline bool QueueOrRun(Job job, PoolWorkItem* item) {
  if (VKThreadPool::QueueUserWorkItem(job, item, 0) == 1) return true;
  job(item);
  return false;
}

// The largest sample of the layouts the detail pass reads in place (grey
// 8 and 16 bits, colour 24 and 48 bits), 0 for any other.
uint32_t DirectMaximum(const BitmapRecord* b) {
  if (vkip::IsSigned(b)) return 0;
  if (b->channelOrder == 2 && (b->bitDepth == 8 || b->bitDepth == 16)) return b->bitDepth == 8 ? 255 : 65535;
  if (b->channelOrder == 1 && (b->bitDepth == 24 || b->bitDepth == 48)) return b->bitDepth == 24 ? 255 : 65535;
  return 0;
}

template <class T>
void DetailRow(T* e, T* g, size_t n, const uint32_t* table) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t gv = g[i], ev = e[i];
    e[i] = static_cast<T>(table[gv > ev ? gv - ev : 0]);
    g[i] = static_cast<T>(table[ev > gv ? ev - gv : 0]);
  }
}

// Both one-sided details of a level in one pass, in place: E becomes
// T[max(G - E, 0)] and G becomes T[max(E - G, 0)], the samples the two
// combinations and table passes give, without a third image. False (nothing
// changed) when the data cannot be addressed that way.
bool DetailsInPlace(BitmapRecord* E, BitmapRecord* G, const uint32_t* table, uint32_t tableSize) {
  const uint32_t maxv = DirectMaximum(E);
  if (maxv == 0 || maxv + 1 != tableSize || DirectMaximum(G) != maxv || E->bitDepth != G->bitDepth ||
      E->pixelWidth != G->pixelWidth || E->pixelHeight != G->pixelHeight || ImageHasRegion(E) || ImageHasRegion(G))
    return false;
  SampleRows e(E), g(G);
  if (!e.direct() || !g.direct()) return false;
  const int spp = E->bitDepth == 24 || E->bitDepth == 48 ? 3 : 1;
  const size_t n = static_cast<size_t>(E->pixelWidth) * spp;
  const int h = E->pixelHeight;
  VkbForEachRowBand(h, VkbRowBandCount(h, static_cast<int64_t>(n), 1), [&](int, int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
      if (maxv == 255)
        DetailRow(e.Row(y), g.Row(y), n, table);
      else
        DetailRow(reinterpret_cast<uint16_t*>(e.Row(y)), reinterpret_cast<uint16_t*>(g.Row(y)), n, table);
    }
  });
  e.Close();
  g.Close();
  MarkImageChanged(E);
  MarkImageChanged(G);
  return true;
}

int ProcessLevel(MseLevelRecord* rec, uint32_t* table) {
  ScopedBlock<uint32_t> own;
  if (!table) {
    own.reset(VK_ALLOC(rec->tableSize, sizeof(uint32_t)));
    if (!own) return VKIP_ERR_FAIL;
    table = own.get();
  }
  BitmapRecord* E = &rec->A;
  const int W = rec->size.width, H = rec->size.height;
  VKIP_TRY(rec->pyramid ? PyramidExpand(E, W, H) : Muted([&] { return ResizeImage(E, W, H, rec->method); }));
  if (rec->perLevelGain) {
    BuildGainTable(table, rec->tableSize, rec->contrast, rec->flags, rec->levels, rec->index, rec->fineLevels,
                   rec->fineGain, rec->coarseLevels, rec->coarseGain);
  } else if (own) {
    BuildGainTable(table, rec->tableSize, rec->contrast, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  rec->P = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  if (!rec->P) return VKIP_ERR_FAIL;
  if (DetailsInPlace(E, &rec->G, table, rec->tableSize)) {
    // P takes E's data, Q takes G's.
    rec->Q = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    if (!rec->Q) return VKIP_ERR_FAIL;
    CopyImageRecord(rec->P, E, VKIP_BITMAP_RECORD_SIZE);
    std::memset(E, 0, sizeof *E);
    CopyImageRecord(rec->Q, &rec->G, VKIP_BITMAP_RECORD_SIZE);
    std::memset(&rec->G, 0, sizeof rec->G);
    return VKIP_OK;
  }
  VKIP_TRY(DuplicateImage(rec->P, E, VKIP_BITMAP_RECORD_SIZE));
  VKIP_TRY(CombineImagesExt(rec->P, 0, 0, E->pixelWidth, E->pixelHeight, &rec->G, 0, 0, 0x500));
  VKIP_TRY(ApplyLookupTable(rec->P, table, static_cast<int>(rec->tableSize), 0, 0, 100));
  rec->Q = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  if (!rec->Q) return VKIP_ERR_FAIL;
  CopyImageRecord(rec->Q, &rec->G, VKIP_BITMAP_RECORD_SIZE);
  std::memset(&rec->G, 0, sizeof rec->G);
  VKIP_TRY(CombineImages(rec->Q, 0, 0, rec->Q->pixelWidth, rec->Q->pixelHeight, E, 0, 0, 0x500));
  VKIP_TRY(ApplyLookupTable(rec->Q, table, static_cast<int>(rec->tableSize), 0, 0, 100));
  FreeImageData(E);
  return VKIP_OK;
}

unsigned VKAPI LevelJob(void* context) {
  PoolWorkItem* item = static_cast<PoolWorkItem*>(context);
  std::atomic_ref<int32_t>(item->started).store(1, std::memory_order_release);
  if (PoolStatus(item->status) == VKIP_OK) PoolKeepFailure(item->status, ProcessLevel(item->levelCopy, nullptr));
  int32_t* pending = item->pending;
  VKWaitEvent* event = item->event;
  SetFlag(&item->done);
  PoolCountDown(pending, event);
  return 0;
}

unsigned VKAPI SmoothBandJob(void* context) {
  PoolWorkItem* item = static_cast<PoolWorkItem*>(context);
  if (PoolStatus(item->status) == VKIP_OK) PoolKeepFailure(item->status, SmoothImage(&item->image, 3));
  PoolCountDown(item->pending, item->event);
  return 0;
}

unsigned VKAPI ExpandBandJob(void* context) {
  PoolWorkItem* item = static_cast<PoolWorkItem*>(context);
  if (PoolStatus(item->status) == VKIP_OK) {
    const int W = static_cast<int>(item->image.pixelWidth * item->scaleX + 0.5);
    const int H = 2 * item->image.pixelHeight;
    PoolKeepFailure(item->status, PyramidExpand(&item->image, W, H));
  }
  PoolCountDown(item->pending, item->event);
  return 0;
}

// count band items of a launcher, freed with their bitmaps.
class BandItems {
 public:
  explicit BandItems(int count) : n_(count) {
    items_ = static_cast<PoolWorkItem*>(VK_ALLOC_ZEROED(static_cast<size_t>(count), sizeof(PoolWorkItem)));
  }
  ~BandItems() {
    if (!items_) return;
    for (int k = 0; k < n_; ++k) FreeImageData(&items_[k].image);
    VK_FREE(items_);
  }
  BandItems(const BandItems&) = delete;
  BandItems& operator=(const BandItems&) = delete;
  PoolWorkItem* get() const { return items_; }
  PoolWorkItem& operator[](int k) const { return items_[k]; }

 private:
  PoolWorkItem* items_ = nullptr;
  int n_;
};

// Queues the prepared bands (made by makeBand, which answers 1 or a code)
// and waits for them. A band the pool refuses runs on this thread. A band
// that cannot be made stops the launch: the bands not launched come off the
// pending count and the queued ones are waited for.
template <class MakeBand>
int RunBands(BandItems& items, int count, Job job, MakeBand makeBand) {
  PoolShared shared;
  shared.event.Create(0, 0);
  shared.pending = count;
  int made = 0, queued = 0, r = VKIP_OK;
  for (; made < count; ++made) {
    PoolWorkItem& it = items[made];
    it.status = &shared.status;
    it.pending = &shared.pending;
    it.event = &shared.event;
    r = makeBand(made, &it);
    if (r != VKIP_OK) break;
    if (QueueOrRun(job, &it)) ++queued;
  }
  PoolCountDown(&shared.pending, &shared.event, count - made);
  if (queued > 0) shared.event.WaitOne(0xFFFFFFFF);
  return r != VKIP_OK ? r : PoolStatus(&shared.status);
}

inline void BandRows(int h, int k, int b, int* top, int* bottom) {
  *top = std::clamp(static_cast<int>(static_cast<int64_t>(h) * k / b), 0, h);
  *bottom = std::clamp(static_cast<int>(static_cast<int64_t>(h) * (k + 1) / b), 0, h);
}

int SmoothBands(BitmapRecord* bitmap, int count) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (count == -1) count = std::max(VADevozeDuridErazido::GetCoreCount(), 1);
  const int b = std::max(1, std::min(count, (h + 3) / 4));
  BandItems items(b);
  if (!items.get()) return VKIP_ERR_FAIL;
  VKIP_TRY(RunBands(items, b, SmoothBandJob, [&](int k, PoolWorkItem* it) {
    int top, bottom;
    BandRows(h, k, b, &top, &bottom);
    const int start = std::max(top - 3, 0), end = std::min(bottom + 3, h);
    it->top = top;
    it->bottom = bottom;
    it->first = top - start;
    it->end = bottom - start;
    return CropImageCopy(&it->image, bitmap, VKIP_BITMAP_RECORD_SIZE, 0, start, w, end - start);
  }));
  // Each band's own rows replace the image's.
  int r = VKIP_OK;
  for (int k = 0; k < b && r == VKIP_OK; ++k) {
    const PoolWorkItem& it = items[k];
    if (it.bottom > it.top)
      r = Muted([&] { return CombineImages(bitmap, 0, it.top, w, it.bottom - it.top, &it.image, 0, it.first, 0x120); });
  }
  return r;
}

// The enlargement of a large level in bands: each band carries margin rows
// around its own rows (at least one on each inner side, which is all the
// five-tap scheme reads), so that the bands' rows are exactly those of the
// whole image enlarged at once.
int ExpandBands(BitmapRecord* bitmap, int W, int H, int count) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const double sx = static_cast<double>(W) / w, sy = static_cast<double>(H) / h;
  const int margin = h / (count - 1);
  BandItems items(count);
  if (!items.get()) return VKIP_ERR_FAIL;
  VKIP_TRY(RunBands(items, count, ExpandBandJob, [&](int k, PoolWorkItem* it) {
    int top, bottom;
    BandRows(h, k, count, &top, &bottom);
    int start = std::max((top + bottom) / 2 - margin / 2, 0);
    int end = std::min(h, start + margin);
    start = std::max(std::min(start, top - 1), 0);
    end = std::min(std::max(end, bottom + 1), h);
    it->top = top;
    it->bottom = bottom;
    it->first = top - start;
    it->end = bottom - start;
    it->scaleX = sx;
    it->scaleY = sy;
    return CropImageCopy(&it->image, bitmap, VKIP_BITMAP_RECORD_SIZE, 0, start, w, end - start);
  }));
  BitmapRecord result;
  std::memset(&result, 0, sizeof result);
  VKIP_TRY(CreateScaledImage(&result, bitmap, VKIP_BITMAP_RECORD_SIZE, W, H, bitmap->bitDepth, 3));
  int r = VKIP_OK;
  for (int k = 0; k < count && r == VKIP_OK; ++k) {
    const PoolWorkItem& it = items[k];
    // Output rows 2m and 2m + 1 come from source row m.
    const int y0 = 2 * it.top, y1 = std::min(2 * it.bottom, H);
    if (y1 > y0) r = CombineImages(&result, 0, y0, W, y1 - y0, &it.image, 0, 2 * it.first, 0x120);
  }
  if (r != VKIP_OK) {
    FreeImageData(&result);
    return r;
  }
  MarkImageChanged(&result);
  FreeImageData(bitmap);
  CopyImageRecord(bitmap, &result, VKIP_BITMAP_RECORD_SIZE);
  return VKIP_OK;
}

// The caller's status callback stays muted for the engine's work; each
// report reinstates it just around the report.
class EngineProgress {
 public:
  int Start() {
    std::memset(&ps_, 0, sizeof ps_);
    VKIP_TRY(StartProgress(&ps_));
    SwapStatusCallback(nullptr, ps_.userData, &old_, &oldData_);
    muted_ = true;
    return VKIP_OK;
  }
  ~EngineProgress() {
    if (muted_) SwapStatusCallback(old_, oldData_, nullptr, nullptr);
  }
  int Report(int percent) {
    SwapStatusCallback(ps_.callback, ps_.userData, nullptr, nullptr);
    const int r = ReportProgress(&ps_, percent);
    SwapStatusCallback(nullptr, ps_.userData, nullptr, nullptr);
    return r;
  }

 private:
  ProgressState ps_;
  VKStatusCallback old_ = nullptr;
  void* oldData_ = nullptr;
  bool muted_ = false;
};

// All the engine holds; Release waits for every queued level job before it
// frees anything.
struct EngineState {
  int L = 0;
  MseLevelRecord* levels = nullptr;
  PoolWorkItem* items = nullptr;
  MseLevelSize* sizes = nullptr;
  bool* queued = nullptr;
  int queuedCount = 0;
  PoolShared shared;

  ~EngineState() { Release(); }
  void Release() {
    if (queuedCount > 0) {
      shared.event.WaitOne(0xFFFFFFFF);
      queuedCount = 0;
    }
    if (items) {
      for (int i = 0; i < L; ++i)
        if (items[i].levelCopy) {
          FreeLevel(items[i].levelCopy);
          VK_FREE(items[i].levelCopy);
        }
      VK_FREE(items);
      items = nullptr;
    }
    if (levels) {
      for (int i = 0; i < L; ++i) FreeLevel(&levels[i]);
      VK_FREE(levels);
      levels = nullptr;
    }
    if (sizes) VK_FREE(sizes);
    sizes = nullptr;
    if (queued) VK_FREE(queued);
    queued = nullptr;
  }
};

// Decomposition, level processing and reconstruction on the working bitmap
// (the caller's handle, or the region's rectangle).
int RunLevels(BitmapRecord* bitmap, EngineState& st, EngineProgress& progress, uint32_t* table,
              const MseLevelRecord& model, int J, int K, int percent) {
  const int L = st.L;
  const bool pyramid = model.pyramid != 0;
  int attempted = 0;
  const int jobs = std::min(J, L);
  auto fail = [&](int r) {
    PoolCountDown(&st.shared.pending, &st.shared.event, jobs - attempted);
    attempted = jobs;
    return r;
  };
  for (int i = 0; i < L; ++i) {
    MseLevelRecord& lv = st.levels[i];
    int r = Muted([&] { return DuplicateImage(&lv.G, bitmap, VKIP_BITMAP_RECORD_SIZE); });
    if (r != VKIP_OK) return fail(r);
    const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
    st.sizes[i] = {w, h, Half(w), Half(h)};
    const bool bands = static_cast<int64_t>(w) * h > kSmoothBandPixels && !ImageHasRegion(bitmap) && K > 1;
    r = bands ? SmoothBands(bitmap, K) : SmoothImage(bitmap, 3);
    if (r != VKIP_OK) return fail(r);
    r = pyramid ? PyramidReduce(bitmap) : Muted([&] { return ResizeImage(bitmap, Half(w), Half(h), 1); });
    if (r != VKIP_OK) return fail(r);
    r = progress.Report(percent);
    if (r != VKIP_OK) return fail(r);
    r = Muted([&] { return DuplicateImage(&lv.A, bitmap, VKIP_BITMAP_RECORD_SIZE); });
    if (r != VKIP_OK) return fail(r);
    const BitmapRecord A = lv.A, G = lv.G;
    lv = model;
    lv.A = A;
    lv.G = G;
    lv.size = st.sizes[i];
    lv.index = i;
    if (i < jobs) {
      ++attempted;
      auto* copy = static_cast<MseLevelRecord*>(VK_ALLOC(1, sizeof(MseLevelRecord)));
      if (!copy) {
        PoolCountDown(&st.shared.pending, &st.shared.event);
        return fail(VKIP_ERR_FAIL);
      }
      std::memcpy(copy, &lv, sizeof lv);
      std::memset(&lv.A, 0, sizeof lv.A);
      std::memset(&lv.G, 0, sizeof lv.G);
      PoolWorkItem& it = st.items[i];
      it.status = &st.shared.status;
      it.pending = &st.shared.pending;
      it.event = &st.shared.event;
      it.levelIndex = i;
      it.levelCopy = copy;
      if (VKThreadPool::QueueUserWorkItem(LevelJob, &it, 0) == 1) {
        st.queued[i] = true;
        ++st.queuedCount;
      } else {
        // The calling thread takes this level with the coarse ones.
        std::memcpy(&lv, copy, sizeof lv);
        VK_FREE(copy);
        it.levelCopy = nullptr;
        PoolCountDown(&st.shared.pending, &st.shared.event);
      }
    }
  }
  for (int j = L - 1; j >= 0; --j) {
    if (st.queued[j]) continue;
    std::atomic_ref<int32_t>(st.items[j].started).store(1, std::memory_order_relaxed);
    VKIP_TRY(ProcessLevel(&st.levels[j], table));
    std::atomic_ref<int32_t>(st.items[j].done).store(1, std::memory_order_relaxed);
  }
  for (int j = L - 1; j >= 0; --j) {
    MseLevelRecord& lv = st.levels[j];
    PoolWorkItem& it = st.items[j];
    if (st.queued[j]) {
      WaitFlag(&it.done);
      std::memcpy(&lv, it.levelCopy, sizeof lv);
      VK_FREE(it.levelCopy);
      it.levelCopy = nullptr;
    }
    VKIP_TRY(PoolStatus(&st.shared.status));
    if (!lv.P || !lv.Q) return VKIP_ERR_FAIL;
    const int W = lv.P->pixelWidth, H = lv.P->pixelHeight;
    int r;
    const int64_t pixels = static_cast<int64_t>(bitmap->pixelWidth) * bitmap->pixelHeight;
    const bool banded = pixels > kExpandBandPixels && K > 1;
    if (pyramid && !banded && CanExpandWithDetails(bitmap, lv.P, lv.Q)) {
      // Enlarged straight into the added detail's data: no third image.
      VKIP_TRY(PyramidExpandWithDetails(bitmap, lv.P, lv.Q));
      FreeOwnedBitmap(lv.P);
      FreeOwnedBitmap(lv.Q);
      continue;
    }
    if (pyramid) {
      r = banded ? ExpandBands(bitmap, W, H, K) : PyramidExpand(bitmap, W, H);
    } else {
      r = Muted([&] { return ResizeImage(bitmap, W, H, lv.method); });
    }
    VKIP_TRY(r);
    VKIP_TRY(CombineImages(bitmap, 0, 0, W, H, lv.P, 0, 0, 0x300));
    VKIP_TRY(CombineImages(bitmap, 0, 0, W, H, lv.Q, 0, 0, 0x400));
    FreeOwnedBitmap(lv.P);
    FreeOwnedBitmap(lv.Q);
  }
  return VKIP_OK;
}

}  // namespace

int FinestLevelShare(int levels, int total) {
  if (levels <= 0) return total;
  double sum = 0, top = 1;
  for (int i = 0; i < levels; ++i) {
    sum += top;
    if (i + 1 < levels) top *= 4;
  }
  return std::min(static_cast<int>(total * top / sum + 0.5), total);
}

void BuildGainTable(uint32_t* table, uint32_t n, uint32_t contrast, uint32_t flags, uint32_t levels,
                    uint32_t level, const uint32_t* fineLevels, const uint32_t* fineGain,
                    const uint32_t* coarseLevels, const uint32_t* coarseGain) {
  const uint32_t k1 = fineLevels ? *fineLevels : 3;
  const uint32_t k2 = coarseLevels ? *coarseLevels : 5;
  const double g1 = fineGain ? *fineGain / 100.0 : 1.7;
  const double g2 = coarseGain ? *coarseGain / 100.0 : 1.4;
  const double a = 1.0 - contrast / 10000.0;
  const double step = 1.0 / (n - 1);
  // The level factors do not depend on the entry.
  double factor = 1.0;
  if ((flags & MSE_FINE_BOOST) && level < k1) factor *= std::pow(g1, 1.0 - static_cast<double>(level) / k1);
  if ((flags & MSE_COARSE_DAMP) && level >= levels - k2) {
    const double e = static_cast<double>(static_cast<int64_t>(levels) - k2 - level - 1) / k2;
    factor *= std::pow(g2, e);
  }
  // The entries in row bands (a power costs about as much as a row pass
  // over 16 samples). x goes up by repeated steps, so each band first adds
  // the steps up to its first entry, as one pass over the table would.
  const int entries = static_cast<int>(n);
  VkbForEachRowBand(entries, VkbRowBandCount(entries, 16, 1), [&](int, int top, int bottom) {
    double x = 0;
    for (int j = 0; j < top; ++j) x += step;
    for (int j = top; j < bottom; ++j) {
      double g = std::pow(x, a) * factor;
      g = std::clamp(g, 0.0, 1.0);
      table[j] = static_cast<uint32_t>((n - 1) * g + 0.5);
      x += step;
    }
  });
}

int MultiScaleEngine(BitmapRecord* bitmap, int32_t contrast, int32_t fineLevels, int32_t fineGain,
                     int32_t coarseLevels, int32_t coarseGain, uint32_t flags) {
  if (bitmap->bitDepth == 8 && (IsGrayImage(bitmap) || bitmap->channelOrder == 2))
    VKIP_TRY(Muted([&] { return ConvertToGray(bitmap, 8); }));
  int bits, spp;
  {
    vkip::ScopedRowReader reader;
    VKIP_TRY(reader.Open(bitmap, VKP_MODE_SAMPLES));
    bits = GetReaderBitsPerSample(reader.get());
    spp = GetReaderSamplesPerPixel(reader.get());
  }
  const int longer = std::max(bitmap->pixelWidth, bitmap->pixelHeight);
  const int L = static_cast<int>(std::ceil(std::log(static_cast<double>(longer)) / std::log(2.0)));
  if ((flags & MSE_FINE_BOOST) && fineLevels != -1 &&
      (fineLevels == 0 || static_cast<uint32_t>(fineLevels) > static_cast<uint32_t>(L)))
    return VKIP_ERR_PARAM;
  if ((flags & MSE_COARSE_DAMP) && coarseLevels != -1 &&
      (coarseLevels == 0 || static_cast<uint32_t>(coarseLevels) > static_cast<uint32_t>(L)))
    return VKIP_ERR_PARAM;
  const uint32_t clamped = std::min<uint32_t>(static_cast<uint32_t>(contrast), 10000u);
  const int tableBits = (bits == 16 && spp == 1) ? bitmap->bitDepth : bits;
  const uint32_t n = 1u << tableBits;
  EngineProgress progress;
  VKIP_TRY(progress.Start());
  ScopedBlock<uint32_t> table(VK_ALLOC(n, sizeof(uint32_t)));
  if (!table) return VKIP_ERR_FAIL;
  const bool perLevel = (flags & (MSE_FINE_BOOST | MSE_COARSE_DAMP)) != 0;
  if (!perLevel) BuildGainTable(table.get(), n, clamped, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  // The optional values the level records refer to.
  const uint32_t given[4] = {static_cast<uint32_t>(fineLevels), static_cast<uint32_t>(fineGain),
                             static_cast<uint32_t>(coarseLevels), static_cast<uint32_t>(coarseGain)};
  const int32_t raw[4] = {fineLevels, fineGain, coarseLevels, coarseGain};
  const uint32_t* refs[4];
  for (int k = 0; k < 4; ++k) refs[k] = raw[k] == -1 ? nullptr : &given[k];

  // A region: the engine works on a copy of its bounding rectangle.
  BitmapRecord saved;
  std::memset(&saved, 0, sizeof saved);
  RECT rect = {0, 0, 0, 0};
  const bool region = ImageHasRegion(bitmap) != 0;
  if (region) {
    CopyImageRecord(&saved, bitmap, VKIP_BITMAP_RECORD_SIZE);
    ImageRegionBounds(&saved, 0, &rect);
    const int r = Muted([&] {
      return CropImageCopy(bitmap, &saved, VKIP_BITMAP_RECORD_SIZE, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top);
    });
    if (r != VKIP_OK) {
      CopyImageRecord(bitmap, &saved, VKIP_BITMAP_RECORD_SIZE);
      return r;
    }
    ClearImageRegion(bitmap);
  }
  auto giveBack = [&](int r) {
    if (!region) return r;
    if (r == VKIP_OK) {
      r = Muted([&] {
        return CombineImages(&saved, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, bitmap, 0,
                             0, 0x120);
      });
    }
    FreeImageData(bitmap);
    CopyImageRecord(bitmap, &saved, VKIP_BITMAP_RECORD_SIZE);
    return r;
  };

  int r = VKIP_OK;
  {
    EngineState st;
    st.L = L;
    if (L > 0) {
      st.sizes = static_cast<MseLevelSize*>(VK_ALLOC_ZEROED(static_cast<size_t>(L) + 1, sizeof(MseLevelSize)));
      st.levels = static_cast<MseLevelRecord*>(VK_ALLOC_ZEROED(L, sizeof(MseLevelRecord)));
      st.items = static_cast<PoolWorkItem*>(VK_ALLOC_ZEROED(L, sizeof(PoolWorkItem)));
      st.queued = static_cast<bool*>(VK_ALLOC_ZEROED(L, sizeof(bool)));
      if (!st.sizes || !st.levels || !st.items || !st.queued) r = VKIP_ERR_FAIL;
    }
    if (r == VKIP_OK) {
      const int cores = (flags & MSE_NO_THREADS) ? 1 : std::max(VADevozeDuridErazido::GetCoreCount(), 1);
      const int J = cores / 2, K = cores - J - 1;
      st.shared.event.Create(0, 0);
      st.shared.pending = std::min(J, L);
      MseLevelRecord model;
      std::memset(&model, 0, sizeof model);
      model.tableSize = n;
      model.pyramid = (flags & 0x3) == 0;
      static const int kMethod[4] = {0, 2, 4, 0};
      model.method = kMethod[flags & 0x3];
      model.contrast = clamped;
      model.flags = flags;
      model.levels = L;
      model.fineLevels = refs[0];
      model.fineGain = refs[1];
      model.coarseLevels = refs[2];
      model.coarseGain = refs[3];
      model.perLevelGain = perLevel;
      const int percent = 20 * FinestLevelShare(L, 90) / 100;
      r = RunLevels(bitmap, st, progress, table.get(), model, J, K, percent);
    }
  }
  if (r == VKIP_OK) r = progress.Report(100);
  r = giveBack(r);
  if (r == VKIP_OK) MarkImageChanged(bitmap);
  return r;
}

namespace {

int CheckEnhancementBitmap(BitmapRecord* bitmap) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  return vkip::CheckAllocated(bitmap);
}

// The engine on a bitmap turned top-left and unsigned, and back.
int EnhanceFramed(BitmapRecord* work, int32_t contrast, int32_t fineLevels, int32_t fineGain, int32_t coarseLevels,
                  int32_t coarseGain, uint32_t flags) {
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.TurnToTopLeft(work));
  VKIP_FRAME_TRY(f, f.ConvertSigned(work, 0));
  VKIP_FRAME_TRY(f, MultiScaleEngine(work, contrast, fineLevels, fineGain, coarseLevels, coarseGain, flags));
  return f.Finish(VKIP_OK);
}

}  // namespace

int MultiScaleEnhanceInPlace(BitmapRecord* bitmap, int32_t contrast, int32_t fineLevels, int32_t fineGain,
                             int32_t coarseLevels, int32_t coarseGain, uint32_t flags) {
  VKIP_TRY(CheckEnhancementBitmap(bitmap));
  return EnhanceFramed(bitmap, contrast, fineLevels, fineGain, coarseLevels, coarseGain, flags);
}

VKIP_API(int) V_MultiScaleEnhancementBitmap(BitmapRecord* bitmap, int32_t contrast, int32_t fineLevels,
                                            int32_t fineGain, int32_t coarseLevels, int32_t coarseGain,
                                            uint32_t flags) {
  VKIP_TRY(CheckEnhancementBitmap(bitmap));
  // The work runs on a copy that replaces the caller's data only when all
  // succeeded: a failure or a stop leaves the caller's image as it was.
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  VKIP_TRY(EnhanceFramed(copy.get(), contrast, fineLevels, fineGain, coarseLevels, coarseGain, flags));
  return copy.HandOverTo(bitmap);
}
