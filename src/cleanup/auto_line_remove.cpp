// The automatic line remover: two directional passes over byte maps of a
// 1-bit page, the horizontal one on a full copy turned a quarter, the
// vertical one on the page itself, so that each sees the page's ink as it
// was and crossing lines are found both ways; the copy is then merged into
// the page. The passes run one after the other or as two jobs of the
// kernel's thread pool.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_autolines.h"
#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"

namespace vkip {

namespace {

// Eight map bytes (ink 0x10 or 0) for each byte of a 1-bit row, most
// significant bit first: direct (a set bit is ink) or inverted.
struct InkTables {
  uint8_t direct[256][8];
  uint8_t inverted[256][8];
  constexpr InkTables() : direct(), inverted() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) {
        const bool set = (b >> (7 - k)) & 1;
        direct[b][k] = set ? kMapInk : 0;
        inverted[b][k] = set ? 0 : kMapInk;
      }
  }
};
constexpr InkTables kInk;

bool Addressable(const BitmapRecord* b) {
  return (b->stateFlags & VKB_STATE_ADDRESSABLE) && !(b->stateFlags & VKB_STATE_ROWMASK);
}

// Rows of the page into the map (a byte a pixel plus 8 spare bytes).
int UnpackPage(BitmapRecord* page, uint8_t* map, bool inkIsClear) {
  const int32_t w = page->pixelWidth, h = page->pixelHeight, stride = page->rowStride;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (!row) return VKIP_ERR_FAIL;
  const auto& table = inkIsClear ? kInk.inverted : kInk.direct;
  const int token = BeginImageAccess(page, 0);
  int r = VKIP_OK;
  for (int32_t y = 0; y < h && r == VKIP_OK; ++y) {
    r = ReadImageRow(page, row.get(), y, stride);
    // Whole bytes eight map bytes at a time: a row's last byte may write
    // into the next row's first bytes (or the 8 spare ones), which the next
    // row then overwrites.
    uint8_t* out = map + static_cast<size_t>(y) * w;
    for (int32_t i = 0, n = (w + 7) / 8; i < n; ++i) std::memcpy(out + 8 * i, table[row[i]], 8);
  }
  return EndImageAccess(page, token, r);
}

// The map's ink back into the page's rows; the bits past each row's last
// pixel keep their stored values. With changedRows only the rows marked
// there are written (the others hold the page's own ink).
int PackPage(BitmapRecord* page, const uint8_t* map, bool inkIsClear, const uint8_t* changedRows) {
  const int32_t w = page->pixelWidth, h = page->pixelHeight, stride = page->rowStride;
  const bool direct = Addressable(page);
  ScopedBlock<uint8_t> buffer;
  if (!direct) {
    buffer.reset(VK_ALLOC(static_cast<size_t>(stride), 1));
    if (!buffer) return VKIP_ERR_FAIL;
  }
  const int token = BeginImageAccess(page, 0);
  int r = VKIP_OK;
  for (int32_t y = 0; y < h && r == VKIP_OK; ++y) {
    if (changedRows && !changedRows[y]) continue;
    uint8_t* out = direct ? static_cast<uint8_t*>(page->pixelData) + static_cast<size_t>(y) * stride : buffer.get();
    if (!direct) r = ReadImageRow(page, out, y, stride);
    const uint8_t* m = map + static_cast<size_t>(y) * w;
    for (int32_t x0 = 0; x0 < w; x0 += 8) {
      const int n = std::min(8, w - x0);
      // Bit 4 of eight map bytes, the first in the most significant bit
      // (the bytes past the row end belong to the next row or the spare
      // bytes; their bits are masked off).
      uint64_t v;
      std::memcpy(&v, m + x0, 8);
      uint8_t bits = static_cast<uint8_t>((((v >> 4) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
      if (inkIsClear) bits = static_cast<uint8_t>(~bits);
      const uint8_t used = static_cast<uint8_t>(0xFF00 >> n);
      uint8_t& o = out[x0 >> 3];
      o = static_cast<uint8_t>((o & ~used) | (bits & used));
    }
    if (!direct && r == VKIP_OK) r = WriteImageRow(page, out, y, stride);
  }
  r = EndImageAccess(page, token, r);
  if (r == VKIP_OK) MarkImageChanged(page);
  return r;
}

// The page a quarter turn for the horizontal pass (direction 0) or back (1).
int TurnForLinePass(BitmapRecord* bitmap, int direction, int progressStart, int progressEnd) {
  if (bitmap->stateFlags & VKB_STATE_KIND4) {
    // Data of this storage kind move into a plain bitmap first.
    BitmapRecord fresh;
    std::memset(&fresh, 0, sizeof fresh);
    int r = CreateImage(&fresh, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, bitmap->pixelWidth,
                        bitmap->pixelHeight, bitmap->bitDepth, 2, nullptr, bitmap->viewCode, nullptr, 0);
    if (r == VKIP_OK) r = CopyImageData(&fresh, bitmap);
    if (r != VKIP_OK) {
      if (fresh.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&fresh);
      return r;
    }
    const uint32_t size = bitmap->recordSize;
    FreeImageData(bitmap);
    CopyImageRecord(bitmap, &fresh, size);
    bitmap->recordSize = size;
  }
  return RotateQuarterByView(bitmap, direction, progressStart, progressEnd);
}

// One job of the pool: a pass with shared status and pending counter.
struct LinePassJob {
  std::atomic<int>* status;
  std::atomic<int>* pending;
  VKWaitEvent* event;
  BitmapRecord* bitmap;
  const LineRemoveOptions* record;
  UnderlineList* underlines;
  LineTraceList* lines;
  uint32_t flags;
  int32_t crossingFlag;
};

// Takes one job off the pending counter; the last one sets the event.
void Done(LinePassJob* job) {
  if (job->pending->fetch_sub(1) == 1) job->event->Set();
}

unsigned VKAPI RunLinePassJob(void* context) {
  auto* job = static_cast<LinePassJob*>(context);
  if (job->status->load() == VKIP_OK) {
    const int r = RemoveLinesInDirection(job->bitmap, job->record, job->underlines, job->lines, job->flags,
                                         &job->crossingFlag);
    if (r != VKIP_OK) {
      int expected = VKIP_OK;
      job->status->compare_exchange_strong(expected, r);  // the first failure wins
    }
  }
  Done(job);
  return 0;
}

// Merges the copy of the horizontal pass into the page: a pixel whitened by
// either pass is white.
int MergePasses(BitmapRecord* page, BitmapRecord* copy) {
  const bool orMerge = GetBitonalPaletteKind(page) == PALETTE_SENSE_BLACK_FIRST;
  const size_t stride = static_cast<size_t>(page->rowStride);
  const int tp = BeginImageAccess(page, 0), tc = BeginImageAccess(copy, 0);
  int r = VKIP_OK;
  auto combine = [orMerge](uint8_t* a, const uint8_t* b, size_t n) {
    if (orMerge)
      for (size_t i = 0; i < n; ++i) a[i] |= b[i];
    else
      for (size_t i = 0; i < n; ++i) a[i] &= b[i];
  };
  if (Addressable(page) && Addressable(copy)) {
    combine(static_cast<uint8_t*>(page->pixelData), static_cast<const uint8_t*>(copy->pixelData),
            stride * static_cast<size_t>(page->pixelHeight));
  } else {
    ScopedBlock<uint8_t> a(VK_ALLOC(stride, 1)), b(VK_ALLOC(stride, 1));
    if (!a || !b) {
      r = VKIP_ERR_FAIL;
    } else {
      for (int32_t y = 0; y < page->pixelHeight && r == VKIP_OK; ++y) {
        r = ReadImageRow(page, a.get(), y, static_cast<int>(stride));
        if (r == VKIP_OK) r = ReadImageRow(copy, b.get(), y, static_cast<int>(stride));
        if (r == VKIP_OK) {
          combine(a.get(), b.get(), stride);
          r = WriteImageRow(page, a.get(), y, static_cast<int>(stride));
        }
      }
    }
  }
  const int rc = EndImageAccess(copy, tc, VKIP_OK);
  r = EndImageAccess(page, tp, r);
  if (r == VKIP_OK && rc != VKIP_OK) r = rc;
  if (r == VKIP_OK) MarkImageChanged(page);
  return r;
}

}  // namespace

int RemoveLinesInDirection(BitmapRecord* bitmap, const LineRemoveOptions* record, UnderlineList* underlines,
                           LineTraceList* lines, uint32_t flags, int32_t* crossingFlag) {
  VKIP_TRY(CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  VKIP_TRY(CheckFormat(bitmap));
  VKIP_TRY(CheckUnsigned(bitmap));
  VKIP_TRY(CheckOptionRecord(record, VKIP_LINE_REMOVE_OPTIONS_SIZE));
  VKIP_TRY(CheckDepth(bitmap, {1}));
  const int kind = GetBitonalPaletteKind(bitmap);
  if (kind == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  LineRemoveOptions rec = *record;
  const bool horizontal = rec._uRemoveFlags == 1;
  const bool inkIsClear = kind == PALETTE_SENSE_BLACK_FIRST;
  if (bitmap->stateFlags & (VKB_STATE_ROWSTORE1 | VKB_STATE_ROWSTORE3))
    if (MakeImageConventional(bitmap) != VKIP_OK) return VKIP_ERR_FAIL;
  if (horizontal) VKIP_TRY(TurnForLinePass(bitmap, 0, 0, 10));
  auto turnBack = [&] { return Muted([&] { return TurnForLinePass(bitmap, 1, 91, 100); }); };

  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  ScopedBlock<uint8_t> map(VK_ALLOC(static_cast<size_t>(w) * h + 8, 1));
  int r = map ? UnpackPage(bitmap, map.get(), inkIsClear) : VKIP_ERR_FAIL;
  if (r != VKIP_OK) {
    if (horizontal) turnBack();
    return r;
  }
  if (map) std::memset(map.get() + static_cast<size_t>(w) * h, 0, 8);
  // The rows a removal touched: only they go back into the page.
  ScopedBlock<uint8_t> changed(VK_ALLOC_ZEROED(static_cast<size_t>(h), 1));
  int core = changed ? VKIP_OK : VKIP_ERR_FAIL;
  if (core == VKIP_OK && w > 1 && h > 1) {
    const RECT rect = {0, 0, w - 1, h - 1};
    core = LineCandidateCore(bitmap, &rec, rect, horizontal ? 11 : 0, horizontal ? 90 : 100, map.get(),
                             horizontal ? underlines : nullptr, lines, flags, crossingFlag, changed.get());
  }
  if (horizontal && core != VKIP_OK) {
    turnBack();
    return core;
  }
  const int packed = PackPage(bitmap, map.get(), inkIsClear, changed.get());
  map.reset();
  if (horizontal) {
    const int back = TurnForLinePass(bitmap, 1, 91, 100);
    return packed != VKIP_OK ? packed : back;
  }
  return packed != VKIP_OK ? packed : core;
}

int AutoLineRemoveDriver(BitmapRecord* bitmap, int threadsAllowed, int listMode, UnderlineList* underlines,
                         LineTraceList** verticalLines, LineTraceList** horizontalLines, uint32_t flags,
                         int reserved, int doubleMinLength, int32_t* crossingFlag) {
  (void)reserved;
  if (doubleMinLength == 1) flags |= kLinesDoubleLength;
  ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.TurnQuarterViews(bitmap));

  LineRemoveOptions base;
  std::memset(&base, 0, sizeof base);
  base.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  base._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  LineRemoveOptions horizontalRecord = base, verticalRecord = base;
  horizontalRecord._uRemoveFlags = 1;
  verticalRecord._uRemoveFlags = 2;

  LineTraceList* vertical = nullptr;
  LineTraceList* horizontalList = nullptr;
  if (listMode == 0 && verticalLines && horizontalLines) {
    vertical = NewLineTraceList();
    horizontalList = NewLineTraceList();
    if (!vertical || !horizontalList) {
      FreeLineTraceList(vertical);
      FreeLineTraceList(horizontalList);
      return frame.Finish(VKIP_ERR_FAIL);
    }
    *verticalLines = vertical;
    *horizontalLines = horizontalList;
  }

  const int cores = VADevozeDuridErazido::GetCoreCount();
  const bool pool = cores != 0 && cores != 1 && listMode != 1 && threadsAllowed != 0 && !(flags & kLinesRemoveAccepted);

  WorkingBitmap copy;
  int result = VKIP_OK;
  int32_t crossH = 0, crossV = 0;
  if (!pool) {
    VKIP_FRAME_TRY(frame, copy.Duplicate(bitmap));
    result = RemoveLinesInDirection(copy.get(), &horizontalRecord, underlines, horizontalList, flags, &crossH);
    if (result == VKIP_OK)
      result = RemoveLinesInDirection(bitmap, &verticalRecord, nullptr, vertical, flags, &crossV);
  } else {
    VKWaitEvent event;
    VKIP_FRAME_TRY(frame, event.Create(0, 0));
    std::atomic<int> status{VKIP_OK}, pending{2};
    VKIP_FRAME_TRY(frame, copy.Duplicate(bitmap));
    LinePassJob job1 = {&status, &pending, &event, copy.get(), &horizontalRecord, underlines, horizontalList, flags, 0};
    LinePassJob job2 = {&status, &pending, &event, bitmap, &verticalRecord, nullptr, vertical, flags, 0};
    const int q1 = VKThreadPool::QueueUserWorkItem(RunLinePassJob, &job1, 0);
    if (q1 != VKIP_OK) {
      result = q1;
    } else {
      const int q2 = VKThreadPool::QueueUserWorkItem(RunLinePassJob, &job2, 0);
      if (q2 != VKIP_OK) Done(&job2);  // only job 1's end releases the wait
      event.WaitOne(0xFFFFFFFFu);
      result = q2 != VKIP_OK ? q2 : status.load();
      crossH = job1.crossingFlag;
      crossV = job2.crossingFlag;
    }
  }
  if (crossingFlag && (crossH || crossV)) *crossingFlag = 1;
  if (result == VKIP_OK) result = MergePasses(bitmap, copy.get());
  return frame.Finish(result);
}

}  // namespace vkip

VKIP_API(int) V_AutoLineRemove(BitmapRecord* bitmap) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (bitmap->bitDepth != 1)
    VKIP_TRY(vkip::Muted([&] {
      return ChangeBitsPerPixel(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
    }));
  if (GetBitonalPaletteKind(bitmap) == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  return vkip::AutoLineRemoveDriver(bitmap, 0, 0, nullptr, nullptr, nullptr, vkip::kLinesStatistical, 0, 0, nullptr);
}
