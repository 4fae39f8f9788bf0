/* The export frame: the steps every exported V_ function shares.
 *
 * An export validates the caller's bitmap and arguments, brings the bitmap
 * into the form its work needs (unsigned samples, top-left view, region set
 * aside), reports progress through the caller's status callback while nested
 * kernel calls stay silent, undoes every change on the way out, releases all
 * it took and returns 1 or a negative code. This header gives those steps as
 * one mechanism; an export picks the steps it needs, in its own order, and
 * never writes them out itself.
 *
 * 1. Opening tests (plain functions, each answers VKIP_OK or the code):
 *      CheckReserved(flags)                 flags != 0        -> -13
 *      CheckFlagMask(flags, mask)           bits outside mask -> -13
 *      CheckBitmap(b, {null, notAlloc, size})  in that order; see BitmapTest
 *      CheckNotNull / CheckAllocated / CheckRecordSize   the single tests
 *      FixHighBit(b)                        highestBit -1 -> bitDepth - 1 (kept)
 *      CheckFormat(b)                       channelOrder 2 with 32 bits -> -1364
 *      CheckDepth(b, {8, 24}, code)         other depths -> code (-27)
 *      CheckUnsigned(b)                     signed samples -> -1360
 *      CheckOptionRecord(rec, size, nullCode)  null -> nullCode, size field -> -789
 *    VKIP_TRY(expr) returns the code when it is not VKIP_OK. Use it only
 *    before an ExportFrame holds a step; afterwards use VKIP_FRAME_TRY.
 *
 * 2. ExportFrame: the steps that must be undone, undone in reverse order by
 *    Finish(r) (and, as a safety net, by the destructor):
 *      ConvertSigned(b, mode)     signed -> unsigned now, back on the way out;
 *                                 the work's error wins, else the first back
 *                                 conversion's error, else 1. Consecutive
 *                                 conversions are converted back first first.
 *      TurnToTopLeft(b)           view form (a): turned to view 1 now and back
 *                                 to the kept view on the way out.
 *      TurnToTopLeftAndKeep(b)    view form (b): turned and left so.
 *      TurnQuarterViews(b)        only views 5..8, by TurnImageView, and back.
 *      SetRegionAside(b)          region form (a): the region is copied out
 *                                 as a GDI region (SavedRegion()), taken off
 *                                 the bitmap for the work, and put back
 *                                 exactly on every path; the GDI copy is
 *                                 registered and deleted through the tracker.
 *      SetRegionAsideScaled(b, W, H)  the same for a call that resizes b:
 *                                 the region comes back scaled to W x H
 *                                 when the call answers 1.
 *      StartProgress(reportFinal) progress object started on the caller's
 *                                 callback (call it before any mute); with
 *                                 reportFinal, Finish reports 100 after a
 *                                 successful undo (unless 100 was the last
 *                                 report) and a non-1 answer replaces the
 *                                 result 1.
 *      Report(p)                  a fixed percentage; != 1 ends the export.
 *      ReportRow(y, rows)         the row-loop rule: p = y * 100 / (rows - 1)
 *                                 (100 for one row), only when p changed and
 *                                 never for row 0.
 *    Region form (b) needs no undo: RegionBounds(b) gives the rectangle.
 *
 * 3. Muting nested kernel calls: Muted([&] { return CallIntoKernel(); }) or a
 *    CallbackMute scope. The callback is restored also when the call failed.
 *
 * 4. Temporaries, released when they go out of scope. Declare them after the
 *    frame, so that the undo runs first and the cleanup after it; a
 *    temporary that a frame step acts on (say ConvertSigned(copy.get(), 0))
 *    is declared before the frame instead, so that it outlives the undo:
 *      WorkingBitmap    a 216-byte record owned by the export; Duplicate()
 *                       (muted), HandOverTo(caller) moves its data into the
 *                       caller's record (no allocation, the caller's old data
 *                       freed only after the new ones are in place, never
 *                       more than the caller's recordSize written).
 *      ScopedBlock<T>   one block of the kernel allocator (VK_ALLOC...).
 *      ScopedBlockArray<T>  an array of blocks: elements first, then array.
 *      ScopedRowReader  a row reader, closed at the end.
 *      ScopedGdiRegion  a GDI region, registered and deleted at the end.
 *
 * Two ways to use it:
 *
 *  (A) In place: the steps act on the caller's bitmap. Simple, but an undo
 *      step that fails after the work changed pixels (a view turned back, a
 *      back conversion) leaves the changed pixels with an error code.
 *
 *   VKIP_API(int) V_SomeFilterBitmap(BitmapRecord* b, int flags) {
 *     VKIP_TRY(CheckReserved(flags));
 *     VKIP_TRY(CheckBitmap(b, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
 *     FixHighBit(b);
 *     VKIP_TRY(CheckFormat(b));
 *     vkip::ExportFrame f;
 *     VKIP_FRAME_TRY(f, f.ConvertSigned(b, 0));
 *     VKIP_FRAME_TRY(f, f.TurnToTopLeft(b));
 *     VKIP_FRAME_TRY(f, f.StartProgress(true));
 *     VKIP_FRAME_TRY(f, f.SetRegionAside(b));
 *     ScopedBlock<uint8_t> row(VK_ALLOC(b->rowStride, 1));
 *     if (!row) return f.Finish(VKIP_ERR_FAIL);
 *     for (int y = 0; y < rows; ++y) {
 *       ... work on row y of b ...
 *       VKIP_FRAME_TRY(f, f.ReportRow(y, rows));
 *     }
 *     MarkImageChanged(b);
 *     return f.Finish(VKIP_OK);
 *   }
 *
 *  (B) On a copy, committed last: the caller keeps its bitmap on every
 *      failure, because the only step after the undo is the hand-over,
 *      which cannot fail.
 *
 *     vkip::WorkingBitmap copy;            // before the frame: steps act on it
 *     VKIP_TRY(copy.Duplicate(b));
 *     vkip::ExportFrame f;
 *     VKIP_FRAME_TRY(f, f.ConvertSigned(copy.get(), 0));
 *     VKIP_FRAME_TRY(f, f.TurnToTopLeft(copy.get()));
 *     VKIP_FRAME_TRY(f, f.StartProgress(true));
 *     VKIP_FRAME_TRY(f, f.SetRegionAside(copy.get()));
 *     ... work on copy.get(), f.ReportRow(...) ...
 *     VKIP_TRY(f.Finish(VKIP_OK));         // undo on the copy, final report
 *     return copy.HandOverTo(b);           // the caller's region is kept
 *
 * Every return after the first frame step goes through f.Finish(r)
 * (VKIP_FRAME_TRY does that). */
#ifndef VKIPCORE_FRAME_H
#define VKIPCORE_FRAME_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_platform.h"

#define VKIP_TRY(expr)                        \
  do {                                        \
    const int vkip_try_r_ = (expr);           \
    if (vkip_try_r_ != VKIP_OK) return vkip_try_r_; \
  } while (0)

#define VKIP_FRAME_TRY(frame, expr)                           \
  do {                                                        \
    const int vkip_try_r_ = (expr);                           \
    if (vkip_try_r_ != VKIP_OK) return (frame).Finish(vkip_try_r_); \
  } while (0)

namespace vkip {

/* ===================== Opening tests ===================== */

inline int CheckReserved(uint32_t flags) { return flags != 0 ? VKIP_ERR_PARAM : VKIP_OK; }
inline int CheckFlagMask(uint32_t flags, uint32_t mask) {
  return (flags & ~mask) != 0 ? VKIP_ERR_PARAM : VKIP_OK;
}

inline bool IsAcceptedRecordSize(uint32_t size, bool currentOnly = false) {
  return size == VKIP_BITMAP_RECORD_SIZE || (!currentOnly && size == VKIP_BITMAP_RECORD_SIZE_OLD);
}

inline int CheckNotNull(const void* p, int code = VKIP_ERR_NULL) { return p ? VKIP_OK : code; }
inline int CheckAllocated(const BitmapRecord* b, int code = VKIP_ERR_NOTALLOC) {
  return (b->stateFlags & VKB_STATE_ALLOCATED) ? VKIP_OK : code;
}
inline int CheckRecordSize(const BitmapRecord* b, bool currentOnly = false) {
  return IsAcceptedRecordSize(b->recordSize, currentOnly) ? VKIP_OK : VKIP_ERR_SIZE;
}

/* The usual opening tests in their usual order: null, not allocated, record
 * size. notAllocCode 0 skips the allocation test; testSize false skips the
 * size test. A null bitmap is always refused before any field is read. */
struct BitmapTest {
  int nullCode = VKIP_ERR_NULL;
  int notAllocCode = 0;
  bool testSize = true;
  bool sizeCurrentOnly = false;
};
inline int CheckBitmap(const BitmapRecord* b, const BitmapTest& t) {
  if (b == nullptr) return t.nullCode;
  if (t.notAllocCode != 0 && !(b->stateFlags & VKB_STATE_ALLOCATED)) return t.notAllocCode;
  if (t.testSize && !IsAcceptedRecordSize(b->recordSize, t.sizeCurrentOnly)) return VKIP_ERR_SIZE;
  return VKIP_OK;
}

/* The bound of bounded work (see VKIP_WORK_CELLS_PER_PIXEL): cells of the
 * working areas and outputs a call needs, against the pixels of its page.
 * MulCells saturates, so sizes from any parameter can be formed safely. */
inline uint64_t MulCells(uint64_t a, uint64_t b) {
  return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}
inline int CheckWorkCells(uint64_t cells, uint64_t pagePixels) {
  const uint64_t scaled = MulCells(pagePixels, VKIP_WORK_CELLS_PER_PIXEL);
  const uint64_t limit = scaled > UINT64_MAX - VKIP_WORK_CELLS_FLOOR ? UINT64_MAX : scaled + VKIP_WORK_CELLS_FLOOR;
  return cells <= limit ? VKIP_OK : VKIP_ERR_PARAM;
}
inline uint64_t PagePixels(const BitmapRecord* b) {
  return MulCells(static_cast<uint64_t>(std::max(b->pixelWidth, 0)), static_cast<uint64_t>(std::max(b->pixelHeight, 0)));
}

/* highestBit -1 stands for bitDepth - 1; the fix is written into the
 * caller's record and kept whatever happens later. */
inline void FixHighBit(BitmapRecord* b) {
  if (b->highestBit == -1) b->highestBit = b->bitDepth - 1;
}

inline int CheckFormat(const BitmapRecord* b) {
  return (b->channelOrder == 2 && b->bitDepth == 32) ? VKIP_ERR_ORDER32 : VKIP_OK;
}
inline int CheckDepth(const BitmapRecord* b, std::initializer_list<int> depths,
                      int code = VKIP_ERR_DEPTH) {
  for (int d : depths)
    if (b->bitDepth == d) return VKIP_OK;
  return code;
}
inline bool IsSigned(const BitmapRecord* b) { return (b->stateFlags & VKB_STATE_SIGNED) != 0; }
inline int CheckUnsigned(const BitmapRecord* b) { return IsSigned(b) ? VKIP_ERR_SIGNED : VKIP_OK; }

/* An option record whose first field is its own size in bytes. */
inline int CheckOptionRecord(const void* record, uint32_t size, int nullCode = VKIP_ERR_NULL) {
  if (record == nullptr) return nullCode;
  uint32_t field;
  std::memcpy(&field, record, sizeof field);
  return field == size ? VKIP_OK : VKIP_ERR_SIZE;
}

/* Directly addressable data (0x2 set, none of the row-store kinds). */
inline bool IsAddressable(const BitmapRecord* b) {
  return (b->stateFlags & VKB_STATE_ADDRESSABLE) && !(b->stateFlags & VKB_STATE_ROWMASK);
}

/* Region form (b): the rectangle to work in (the region's bounds, or the
 * whole bitmap). */
inline RECT RegionBounds(const BitmapRecord* b) {
  RECT r = {0, 0, 0, 0};
  ImageRegionBounds(b, 0, &r);
  return r;
}

/* ===================== Muting ===================== */

/* Silences the kernel's status callback for its lifetime. */
class CallbackMute {
 public:
  CallbackMute() { SwapStatusCallback(nullptr, nullptr, &old_, &oldData_); }
  ~CallbackMute() { SwapStatusCallback(old_, oldData_, nullptr, nullptr); }
  CallbackMute(const CallbackMute&) = delete;
  CallbackMute& operator=(const CallbackMute&) = delete;
 private:
  VKStatusCallback old_ = nullptr;
  void* oldData_ = nullptr;
};

/* Runs one nested kernel call with the callback muted and restored right
 * after, whatever it answered. */
template <class F>
inline auto Muted(F&& call) -> decltype(call()) {
  CallbackMute mute;
  return call();
}

/* ===================== Temporaries ===================== */

/* One block of the kernel allocator, freed at the end of the scope. Adopt
 * it where it is allocated so that the allocator sees the caller's line:
 *   ScopedBlock<uint8_t> row(static_cast<uint8_t*>(VK_ALLOC(n, 1))); */
template <class T>
class ScopedBlock {
 public:
  ScopedBlock() = default;
  explicit ScopedBlock(T* p) : p_(p) {}
  explicit ScopedBlock(void* p) : p_(static_cast<T*>(p)) {}
  ~ScopedBlock() { reset(); }
  ScopedBlock(const ScopedBlock&) = delete;
  ScopedBlock& operator=(const ScopedBlock&) = delete;
  void reset(void* p = nullptr) {
    if (p_) VK_FREE(p_);
    p_ = static_cast<T*>(p);
  }
  T* get() const { return p_; }
  T* release() { T* p = p_; p_ = nullptr; return p; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }
 private:
  T* p_ = nullptr;
};

/* An array of count blocks (each may be null): the elements are freed
 * first, then the array. */
template <class T>
class ScopedBlockArray {
 public:
  ScopedBlockArray() = default;
  ScopedBlockArray(void* array, size_t count) : a_(static_cast<T**>(array)), n_(count) {}
  ~ScopedBlockArray() { reset(); }
  ScopedBlockArray(const ScopedBlockArray&) = delete;
  ScopedBlockArray& operator=(const ScopedBlockArray&) = delete;
  /* Adopts a zero-filled array of count pointers (VK_ALLOC_ZEROED). */
  void reset(void* array = nullptr, size_t count = 0) {
    if (a_) {
      for (size_t i = 0; i < n_; ++i)
        if (a_[i]) VK_FREE(a_[i]);
      VK_FREE(a_);
    }
    a_ = static_cast<T**>(array);
    n_ = array ? count : 0;
  }
  T** get() const { return a_; }
  T*& operator[](size_t i) const { return a_[i]; }
  size_t size() const { return n_; }
  explicit operator bool() const { return a_ != nullptr; }
 private:
  T** a_ = nullptr;
  size_t n_ = 0;
};

/* A row reader, closed at the end of the scope. */
class ScopedRowReader {
 public:
  ScopedRowReader() = default;
  ~ScopedRowReader() { reset(); }
  ScopedRowReader(const ScopedRowReader&) = delete;
  ScopedRowReader& operator=(const ScopedRowReader&) = delete;
  int Open(BitmapRecord* b, int mode) {
    reset();
    return OpenRowReader(b, &r_, mode);
  }
  void reset() {
    if (r_) CloseRowReader(r_);
    r_ = nullptr;
  }
  RowReader* get() const { return r_; }
  RowReader* operator->() const { return r_; }
 private:
  RowReader* r_ = nullptr;
};

/* A GDI region owned by the export: registered with the tracker (kind 3)
 * and deleted through it at the end of the scope. */
class ScopedGdiRegion {
 public:
  ScopedGdiRegion() = default;
  explicit ScopedGdiRegion(HRGN r) : r_(r) {}
  ~ScopedGdiRegion() { reset(); }
  ScopedGdiRegion(const ScopedGdiRegion&) = delete;
  ScopedGdiRegion& operator=(const ScopedGdiRegion&) = delete;
  void reset(HRGN r = nullptr) {
    if (r_) {
      TrackResource(VKB_TRACK_GDI, r_, __LINE__, __FILE__);
      DeleteTrackedObject(r_, __LINE__, __FILE__);
    }
    r_ = r;
  }
  HRGN get() const { return r_; }
  HRGN* out() { reset(); return &r_; }
 private:
  HRGN r_ = nullptr;
};

/* A working bitmap: a full-size record owned by the export. Its data are
 * freed at the end of the scope unless they were handed over. */
class WorkingBitmap {
 public:
  WorkingBitmap() { std::memset(&rec_, 0, sizeof rec_); }
  ~WorkingBitmap() { reset(); }
  WorkingBitmap(const WorkingBitmap&) = delete;
  WorkingBitmap& operator=(const WorkingBitmap&) = delete;

  BitmapRecord* get() { return &rec_; }
  BitmapRecord* operator->() { return &rec_; }
  bool HasData() const { return (rec_.stateFlags & VKB_STATE_ALLOCATED) != 0; }

  /* Frees the data (when there are any; with the kernel's creation flags
   * when freeFlags is not 0) and clears the record. */
  void reset(uint32_t freeFlags = 0) {
    if (HasData()) {
      if (freeFlags != 0) FreeImageDataWithFlags(&rec_, freeFlags);
      else FreeImageData(&rec_);
    }
    std::memset(&rec_, 0, sizeof rec_);
  }

  /* A deep copy of source (region included; drop it with
   * ClearImageRegion(get()) when the work should not see it). The kernel's
   * progress is muted. */
  int Duplicate(const BitmapRecord* source) {
    reset();
    const int r = Muted([&] { return DuplicateImage(&rec_, source, VKIP_BITMAP_RECORD_SIZE); });
    if (r != VKIP_OK) std::memset(&rec_, 0, sizeof rec_);
    return r;
  }

  /* Replaces the caller's data by this bitmap's. Nothing is allocated: the
   * record is copied into the caller's (at most the caller's recordSize
   * bytes) and only then are the caller's old data freed. The caller's
   * region, when it has one, is kept. On failure the caller keeps its
   * bitmap and this one keeps its data. Marks the caller changed.
   * freeFlags: the kernel's creation flags to free the caller's old data
   * with (0: plainly). */
  int HandOverTo(BitmapRecord* caller, uint32_t freeFlags = 0) {
    if (!HasData()) return VKIP_ERR_FAIL;
    const uint32_t callerSize = caller->recordSize;
    if (!IsAcceptedRecordSize(callerSize)) return VKIP_ERR_SIZE;
    BitmapRecord old;
    std::memset(&old, 0, sizeof old);
    std::memcpy(&old, caller, callerSize);
    RunList* keptRegion = old.regionRuns;
    old.regionRuns = nullptr;
    if (rec_.regionRuns) ClearImageRegion(&rec_);
    rec_.recordSize = VKIP_BITMAP_RECORD_SIZE;
    const int r = CopyImageRecord(caller, &rec_, callerSize);
    if (r != VKIP_OK) {
      std::memcpy(caller, &old, callerSize);
      caller->regionRuns = keptRegion;
      return r;
    }
    caller->recordSize = callerSize;
    caller->regionRuns = keptRegion;
    /* A smaller caller record cannot hold the 16-bit display table. */
    if (callerSize < VKIP_BITMAP_RECORD_SIZE && rec_.lut16Entries) VK_FREE(rec_.lut16Entries);
    std::memset(&rec_, 0, sizeof rec_);
    if (old.stateFlags & VKB_STATE_ALLOCATED) {
      if (freeFlags != 0) FreeImageDataWithFlags(&old, freeFlags);
      else FreeImageData(&old);
    }
    MarkImageChanged(caller);
    return VKIP_OK;
  }

 private:
  BitmapRecord rec_;
};

/* ===================== The frame ===================== */

class ExportFrame {
 public:
  ExportFrame() { std::memset(&progress_, 0, sizeof progress_); }
  ~ExportFrame() { Undo(VKIP_ERR_FAIL); }
  ExportFrame(const ExportFrame&) = delete;
  ExportFrame& operator=(const ExportFrame&) = delete;

  /* Signed samples, converted form: when the bitmap has signed samples they
   * are converted to unsigned now (a failure is returned and nothing was
   * changed) and back on the way out. mode: 0 median and correlation, 1
   * minimum and maximum. */
  int ConvertSigned(BitmapRecord* b, int mode) {
    if (!IsSigned(b)) return VKIP_OK;
    if (!Room()) return VKIP_ERR_FAIL;
    const int r = ConvertSignedToUnsigned(b, 0, mode);
    if (r != VKIP_OK) return r;
    Push(Step{StepKind::Signed, b, mode, nullptr, nullptr, nullptr});
    return VKIP_OK;
  }

  /* View form (a): to view 1 for the call, back to the kept view after. */
  int TurnToTopLeft(BitmapRecord* b) {
    if (b->viewCode == 1) return VKIP_OK;
    if (!Room()) return VKIP_ERR_FAIL;
    const int kept = b->viewCode;
    const int r = Muted([&] { return CopyWithOrientation(nullptr, b, b->recordSize, 1, 0); });
    if (r != VKIP_OK) return r;
    Push(Step{StepKind::View, b, kept, nullptr, nullptr, nullptr});
    return VKIP_OK;
  }

  /* View form (b): to view 1, and left so (kept even when the call fails). */
  int TurnToTopLeftAndKeep(BitmapRecord* b) {
    if (b->viewCode == 1) return VKIP_OK;
    return Muted([&] { return CopyWithOrientation(nullptr, b, b->recordSize, 1, 0); });
  }

  /* Views 5..8 only: a quarter turn to row order now, the opposite turn on
   * the way out. */
  int TurnQuarterViews(BitmapRecord* b) {
    static const int kAngle[4] = {90, -90, 270, -270};
    if (b->viewCode < 5 || b->viewCode > 8) return VKIP_OK;
    if (!Room()) return VKIP_ERR_FAIL;
    const int angle = kAngle[b->viewCode - 5];
    const int r = Muted([&] { return TurnImageView(b, angle); });
    if (r != VKIP_OK) return r;
    Push(Step{StepKind::Quarter, b, -angle, nullptr, nullptr, nullptr});
    return VKIP_OK;
  }

  /* Region form (a): a bitmap with a region has it copied out as a GDI
   * region and taken off for the work; on the way out the very same region
   * is put back (whatever the work did) and the GDI copy deleted through
   * the tracker. Without a region nothing happens. */
  int SetRegionAside(BitmapRecord* b) {
    if (!ImageHasRegion(b)) return VKIP_OK;
    if (!Room()) return VKIP_ERR_FAIL;
    HRGN rgn = nullptr;
    const int r = CopyImageRegionOut(b, 0, &rgn);
    if (r != VKIP_OK) {
      if (rgn) DeleteGdi(rgn);
      return r;
    }
    /* The run list itself is kept aside: putting it back cannot fail. */
    RunList* runs = b->regionRuns;
    b->regionRuns = nullptr;
    Push(Step{StepKind::Region, b, 0, rgn, runs, nullptr});
    return VKIP_OK;
  }

  /* Region form (a) for a call that changes the bitmap's size: as
   * SetRegionAside, but a successful call gets the region back scaled from
   * the present size to newWidth x newHeight (stored axes) through a
   * ScaleRegionRecord, a failed one the region unchanged. The scaled region
   * is made now, on a record of the new geometry, so that putting it back
   * cannot fail once the work is done. */
  int SetRegionAsideScaled(BitmapRecord* b, int32_t newWidth, int32_t newHeight) {
    if (!ImageHasRegion(b)) return VKIP_OK;
    if (!Room()) return VKIP_ERR_FAIL;
    HRGN rgn = nullptr;
    int r = CopyImageRegionOut(b, 0, &rgn);
    if (r != VKIP_OK) {
      if (rgn) DeleteGdi(rgn);
      return r;
    }
    const ScaleRegionRecord scale = {1, newWidth, b->pixelWidth, newHeight, b->pixelHeight, 0, 0};
    BitmapRecord shape;
    PrepareImageRecord(&shape, VKIP_BITMAP_RECORD_SIZE, newWidth, newHeight, b->bitDepth);
    r = SetImageRegionFromGdi(&shape, &scale, rgn, VKP_COMBINE_SET);
    if (r != VKIP_OK) {
      if (shape.regionRuns) FreeRegionRunList(shape.regionRuns);
      DeleteGdi(rgn);
      return r;
    }
    RunList* runs = b->regionRuns;
    b->regionRuns = nullptr;
    Push(Step{StepKind::Region, b, 0, rgn, runs, shape.regionRuns});
    return VKIP_OK;
  }

  /* The GDI copy made by SetRegionAside (null without a region). */
  HRGN SavedRegion() const {
    for (int i = count_ - 1; i >= 0; --i)
      if (steps_[i].kind == StepKind::Region) return steps_[i].rgn;
    return nullptr;
  }

  /* Progress: started on the callback installed now (so call this before
   * muting). reportFinal: Finish reports 100 after a successful call, unless
   * the last report already was 100. */
  int StartProgress(bool reportFinal = true) {
    std::memset(&progress_, 0, sizeof progress_);
    const int r = ::StartProgress(&progress_);
    if (r != VKIP_OK) return r;
    progressStarted_ = true;
    reportFinal_ = reportFinal;
    lastPercent_ = -1;
    return VKIP_OK;
  }
  bool ProgressStarted() const { return progressStarted_; }
  ProgressState* Progress() { return &progress_; }

  /* A fixed percentage. Anything but 1 is the caller's order to stop. */
  int Report(int percent) {
    if (!progressStarted_) return VKIP_OK;
    lastPercent_ = percent;
    return ReportProgress(&progress_, percent);
  }

  /* The row-loop rule: p = y * 100 / (rows - 1), 100 with a single row;
   * reported only when it differs from the last report, never for row 0.
   * first..last maps the loop into a part of the percentage range. */
  int ReportRow(int y, int rows, int first = 0, int last = 100) {
    if (!progressStarted_ || y == 0) return VKIP_OK;
    const int64_t span = last - first;
    const int p = first + static_cast<int>(rows <= 1 ? span : static_cast<int64_t>(y) * span / (rows - 1));
    if (p == lastPercent_) return VKIP_OK;
    lastPercent_ = p;
    return ReportProgress(&progress_, p);
  }

  /* Ends the call with result r: undoes every step in reverse order (the
   * region, the view, the samples' signedness), combines the results
   * (r wins when it is not 1, else the first failing undo), and then, when
   * the progress object asked for it, reports 100 (a non-1 answer replaces
   * 1). Returns the export's result. Calling it again returns r unchanged. */
  int Finish(int r) {
    r = Undo(r);
    if (r == VKIP_OK && progressStarted_ && reportFinal_ && lastPercent_ != 100) {
      reportFinal_ = false;
      const int p = ReportProgress(&progress_, 100);
      if (p != VKIP_OK) r = p;
    }
    return r;
  }

 private:
  enum class StepKind { Signed, View, Quarter, Region };
  struct Step {
    StepKind kind;
    BitmapRecord* bitmap;
    int value; /* mode, kept view or angle back */
    HRGN rgn;
    RunList* runs;
    RunList* scaledRuns; /* the region after a successful resize */
  };
  static constexpr int kMaxSteps = 8;

  bool Room() const { return count_ < kMaxSteps; }
  void Push(const Step& s) { steps_[count_++] = s; }

  static void DeleteGdi(HRGN rgn) {
    TrackResource(VKB_TRACK_GDI, rgn, __LINE__, __FILE__);
    DeleteTrackedObject(rgn, __LINE__, __FILE__);
  }

  /* Undoes one step of a call that ended with result; answers its result. */
  static int UndoStep(Step& s, int result) {
    switch (s.kind) {
      case StepKind::Signed:
        return ConvertUnsignedToSigned(s.bitmap, 1, s.value);
      case StepKind::View: {
        BitmapRecord* b = s.bitmap;
        return Muted([&] { return CopyWithOrientation(nullptr, b, b->recordSize, s.value, 0); });
      }
      case StepKind::Quarter: {
        BitmapRecord* b = s.bitmap;
        return Muted([&] { return TurnImageView(b, s.value); });
      }
      case StepKind::Region: {
        /* Whatever the work left as the bitmap's region goes; the saved one
         * comes back. */
        if (s.bitmap->regionRuns) ClearImageRegion(s.bitmap);
        RunList* back = s.runs;
        RunList* drop = s.scaledRuns;
        if (s.scaledRuns && result == VKIP_OK) std::swap(back, drop);
        s.bitmap->regionRuns = back;
        if (drop) FreeRegionRunList(drop);
        if (s.rgn) DeleteGdi(s.rgn);
        return VKIP_OK;
      }
    }
    return VKIP_OK;
  }

  int Undo(int r) {
    int i = count_ - 1;
    while (i >= 0) {
      if (steps_[i].kind == StepKind::Signed) {
        /* A run of conversions goes back in the order it was made. */
        int first = i;
        while (first > 0 && steps_[first - 1].kind == StepKind::Signed) --first;
        for (int j = first; j <= i; ++j) {
          const int b = UndoStep(steps_[j], r);
          if (r == VKIP_OK && b != VKIP_OK) r = b;
        }
        i = first - 1;
      } else {
        const int b = UndoStep(steps_[i], r);
        if (r == VKIP_OK && b != VKIP_OK) r = b;
        --i;
      }
    }
    count_ = 0;
    return r;
  }

  Step steps_[kMaxSteps] = {};
  int count_ = 0;
  ProgressState progress_;
  bool progressStarted_ = false;
  bool reportFinal_ = false;
  int lastPercent_ = -1;
};

}  // namespace vkip

#endif /* VKIPCORE_FRAME_H */
