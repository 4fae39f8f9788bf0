// Ruling lines of a 1-bit page for the table stages: the line-removal engine
// runs in find-only mode and reports every line to a callback that keeps its
// end points, length and inclination. The page search runs as four searches
// (two directions, two bands each) at the same time, on three worker
// threads and the calling thread, or as two searches on the calling thread; the per-table search of the cell refinement lives with
// the refinement and shares the workers and callbacks below.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ruling_lines_internal.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;

constexpr double kMaxInclination = 9.0;

RulingLine* AllocLineList() {
  return static_cast<RulingLine*>(VK_ALLOC(kMaxRulingLines, sizeof(RulingLine)));
}

// Inclination in degrees of a line from its start and its far end, or a
// value past the limit when the line has no extent along its axis.
double Inclination(double rise, double run) {
  if (run == 0) return rise == 0 ? 0.0 : 90.0;
  return std::atan(rise / run) * 180.0 / 3.1415926535;
}

int RecordLine(HRGN region, int top, int left, int length, void* user, bool table) {
  auto* ctx = static_cast<LineFinderContext*>(user);
  RECT box{0, 0, 0, 0};
  const bool haveBox = region != nullptr && GetRgnBox(region, &box) != 0;
  vkip_cleanup::DeleteRegion(region);
  if (!haveBox) return 2;
  box.right -= 1;
  box.bottom -= 1;
  const int x1 = left, y1 = top;
  int x2, y2;
  double incl;
  if (ctx->horizontal) {
    x2 = box.right;
    y2 = std::abs(box.top - y1) > std::abs(box.bottom - y1) ? box.top : box.bottom;
    incl = Inclination(static_cast<double>(y2 - y1), static_cast<double>(x1 - x2));
  } else {
    y2 = box.bottom;
    const bool toLeft = std::abs(box.left - x1) > std::abs(box.right - x1);
    x2 = toLeft ? box.left : box.right;
    incl = toLeft ? Inclination(static_cast<double>(x1 - x2), static_cast<double>(y1 - y2))
                  : Inclination(static_cast<double>(x1 - x2), static_cast<double>(y2 - y1));
  }
  if (!(std::fabs(incl) < kMaxInclination)) return 2;
  // Inside a table a steep short vertical stroke is more likely a letter.
  if (table && !ctx->horizontal && !(std::fabs(incl) <= 5.0 || length >= 100)) return 2;
  if (ctx->count >= kMaxRulingLines) return 2;
  RulingLine& l = ctx->list[ctx->count];
  l.index = ctx->count;
  l.x1 = x1;
  l.y1 = y1;
  l.x2 = x2;
  l.y2 = y2;
  l.length = length;
  l.horizontal = ctx->horizontal;
  l.inclination = incl;
  l.box = table ? box : RECT{0, 0, 0, 0};
  ++ctx->count;
  return 2;
}

unsigned VKAPI LineWorker(void* p) {
  auto* task = static_cast<LineFinderTask*>(p);
  if (task->startEvent) {
    if (task->thread) CloseEventHandle(task->thread);
    task->thread = nullptr;
    HANDLE self = nullptr;
    DuplicateThreadHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, TRUE,
                          DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS);
    task->thread = self;
    SetEvent(task->startEvent);
  }
  LineFinderContext* ctx = task->context;
  BitmapRecord* bitmap = task->table ? task->bitmap : ctx->bitmap;
  BitmapRecord* mask = task->table ? task->mask : ctx->mask;
  const int r = vkip::Muted([&] {
    // On the page itself (no mask) the page must stay as it is: other
    // searches read it at the same time.
    return LineRemoveBitmapInternal(bitmap, &task->options, task->table ? RecordTableLine : RecordPageLine,
                                    ctx, 0, 1, mask ? 1 : 0, mask, ctx->rect);
  });
  task->result = r;
  return r == VKIP_OK ? 1u : static_cast<unsigned>(r);
}

// Copies n records into out from position at (kept below the limit), scaled
// by k, with their direction. Answers the new count.
int32_t MergeLines(RulingLine* out, int32_t at, const RulingLine* in, int32_t n, int k, int horizontal) {
  for (int32_t i = 0; i < n && at < kMaxRulingLines; ++i, ++at) {
    RulingLine& o = out[at];
    o.index = at;
    o.x1 = in[i].x1 * k;
    o.y1 = in[i].y1 * k;
    o.x2 = in[i].x2 * k;
    o.y2 = in[i].y2 * k;
    o.length = in[i].length * k;
    o.horizontal = horizontal;
    o.inclination = in[i].inclination;
    o.box = RECT{0, 0, 0, 0};
  }
  return at;
}

void RemovePageRegion(BitmapRecord* page) {
  if (ImageHasRegion(page)) ClearImageRegion(page);
}

}  // namespace

int VKAPI RecordPageLine(HRGN region, int top, int left, int length, void* user) {
  return RecordLine(region, top, left, length, user, false);
}

int VKAPI RecordTableLine(HRGN region, int top, int left, int length, void* user) {
  return RecordLine(region, top, left, length, user, true);
}

LineRemoveOptions RulingLineOptions(LineSearchKind kind, int width, int height, BitmapRecord* emptyOutput) {
  const double s = std::max(4.0, width / 100.0), t = std::max(6.0, height / 100.0);
  LineRemoveOptions o;
  std::memset(&o, 0, sizeof o);
  o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  o._uFlags = 0x808;
  // minimum length, maximum width, wall, wall percent, gap, variance, direction
  int32_t v[7];
  switch (kind) {
    case LineSearchKind::PageHorizontal: {
      const int32_t page[7] = {static_cast<int32_t>(5 * s), static_cast<int32_t>(s / 2), static_cast<int32_t>(4 * s),
                               10, static_cast<int32_t>(s / 2), static_cast<int32_t>(s / 6), 1};
      std::memcpy(v, page, sizeof v);
      break;
    }
    case LineSearchKind::PageVertical: {
      // The width-based s also sizes the vertical lines' width and variance.
      const int32_t page[7] = {static_cast<int32_t>(2 * t), static_cast<int32_t>(s), static_cast<int32_t>(4 * t),
                               10, static_cast<int32_t>(t / 2), static_cast<int32_t>(s), 2};
      std::memcpy(v, page, sizeof v);
      break;
    }
    case LineSearchKind::TableVertical: {
      const int32_t table[7] = {50, 9, 15, 15, 3, 3, 2};
      std::memcpy(v, table, sizeof v);
      break;
    }
    default: {
      const int32_t table[7] = {100, 9, 15, 10, 3, 3, 1};
      std::memcpy(v, table, sizeof v);
      break;
    }
  }
  o._iMinLineLength = v[0];
  o._iMaxLineWidth = v[1];
  o._iWall = v[2];
  o._iMaxWallPercent = v[3];
  o._iGapLength = v[4];
  o._iVariance = v[5];
  o._uRemoveFlags = static_cast<uint32_t>(v[6]);
  o._hRgn = nullptr;
  // An empty record the engine leaves untouched with these flags.
  std::memset(emptyOutput, 0, sizeof(BitmapRecord));
  emptyOutput->recordSize = VKIP_BITMAP_RECORD_SIZE;
  o._bitmapRegion = emptyOutput;
  o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  return o;
}

int QueueLineWorker(LineFinderTask* task) {
  task->proc = LineWorker;
  task->thread = nullptr;
  task->result = VKIP_OK;
  task->startEvent = CreateStartEvent();
  if (!task->startEvent) return VKIP_ERR_FAIL;
  const int q = QueueThreadTask(task);
  if (q != VKIP_OK) {
    CloseEventHandle(task->startEvent);
    task->startEvent = nullptr;
    return q == 0 ? VKIP_ERR_FAIL : q;
  }
  return VKIP_OK;
}

void AwaitLineWorker(LineFinderTask* task) {
  if (!task->startEvent) return;
  WaitForSingleObject(task->startEvent, INFINITE);
  CloseEventHandle(task->startEvent);
  task->startEvent = nullptr;
}

int StartLineWorker(LineFinderTask* task) {
  VKIP_TRY(QueueLineWorker(task));
  AwaitLineWorker(task);
  return VKIP_OK;
}

void JoinLineWorker(LineFinderTask* task) {
  if (!task->thread) return;
  WaitForSingleObject(task->thread, INFINITE);
  CloseEventHandle(task->thread);
  task->thread = nullptr;
}

int RunLineSearchHere(LineFinderTask* task) {
  task->proc = LineWorker;
  task->startEvent = nullptr;
  task->thread = nullptr;
  LineWorker(task);
  return task->result;
}

namespace {

// The eight bytes (0 ink, 255 paper) of each stored byte of a 1-bit row,
// most significant bit first.
struct ByteExpansion {
  uint8_t bytes[256][8];
  ByteExpansion(bool clearIsInk) {
    for (int v = 0; v < 256; ++v)
      for (int j = 0; j < 8; ++j) {
        const bool set = (v & (0x80 >> j)) != 0;
        bytes[v][j] = set == clearIsInk ? 255 : 0;
      }
  }
};

const ByteExpansion& ExpansionFor(const BitmapRecord* page) {
  static const ByteExpansion clearInk(true), setInk(false);
  return vkip_cleanup::PageSense(page) == PALETTE_SENSE_BLACK_FIRST ? clearInk : setInk;
}

void ExpandRow(const ByteExpansion& e, const uint8_t* in, int w, uint8_t* out) {
  const int whole = w / 8;
  for (int k = 0; k < whole; ++k) std::memcpy(out + 8 * k, e.bytes[in[k]], 8);
  for (int x = 8 * whole; x < w; ++x) out[x] = e.bytes[in[x >> 3]][x & 7];
}

// Transposes an 8 x 8 block of bytes held as eight words (byte j of word i
// is element (i, j)).
inline void Transpose8x8(uint64_t a[8]) {
  for (int i = 0; i < 8; i += 2) {
    const uint64_t t = (a[i] ^ (a[i + 1] << 8)) & 0xFF00FF00FF00FF00ull;
    a[i] ^= t;
    a[i + 1] ^= t >> 8;
  }
  for (int i : {0, 1, 4, 5}) {
    const uint64_t t = (a[i] ^ (a[i + 2] << 16)) & 0xFFFF0000FFFF0000ull;
    a[i] ^= t;
    a[i + 2] ^= t >> 16;
  }
  for (int i = 0; i < 4; ++i) {
    const uint64_t t = (a[i] ^ (a[i + 4] << 32)) & 0xFFFFFFFF00000000ull;
    a[i] ^= t;
    a[i + 4] ^= t >> 32;
  }
}

// Writes the n rows of w bytes of band (rows stride apart) as column
// bytes: byte k of output row x (rows outStride apart) is byte x of band
// row k. Whole 8 x 8 blocks go through words.
void TransposeBand(const uint8_t* band, size_t stride, int n, int w, uint8_t* out, size_t outStride) {
  const int n8 = n & ~7, w8 = w & ~7;
  for (int k0 = 0; k0 < n8; k0 += 8) {
    for (int x0 = 0; x0 < w8; x0 += 8) {
      uint64_t a[8];
      for (int i = 0; i < 8; ++i) std::memcpy(&a[i], band + static_cast<size_t>(k0 + i) * stride + x0, 8);
      Transpose8x8(a);
      for (int j = 0; j < 8; ++j) std::memcpy(out + static_cast<size_t>(x0 + j) * outStride + k0, &a[j], 8);
    }
    for (int x = w8; x < w; ++x)
      for (int k = k0; k < k0 + 8; ++k) out[static_cast<size_t>(x) * outStride + k] = band[static_cast<size_t>(k) * stride + x];
  }
  for (int k = n8; k < n; ++k)
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(x) * outStride + k] = band[static_cast<size_t>(k) * stride + x];
}

// An 8-bit grey bitmap of w x h for a mask; 1 or the kernel's code.
int CreateMask(BitmapRecord* mask, int w, int h) {
  return vkip::Muted([&] { return CreateImage(mask, VKIP_BITMAP_RECORD_SIZE, 1, w, h, 8, 2, nullptr, 1, nullptr, 0); });
}

// A 1-bit bitmap of w x h with the page's palette and resolution.
int CreateFrame(BitmapRecord* frame, const BitmapRecord* page, int w, int h) {
  RGBQUAD palette[2] = {};
  ReadImagePaletteAll(page, 0, 2, palette);
  const int r = vkip::Muted([&] { return CreateImage(frame, VKIP_BITMAP_RECORD_SIZE, 1, w, h, 1, 0, palette, 1, nullptr, 0); });
  if (r == VKIP_OK) {
    frame->dpiX = page->dpiX;
    frame->dpiY = page->dpiY;
  }
  return r;
}

}  // namespace

int ExpandToByteMask(const BitmapRecord* source, BitmapRecord* destination) {
  if (!source || !destination || source->bitDepth != 1 || destination->bitDepth != 8 ||
      source->pixelWidth != destination->pixelWidth || source->pixelHeight != destination->pixelHeight)
    return 0;
  const int w = source->pixelWidth, h = source->pixelHeight;
  const ByteExpansion& e = ExpansionFor(source);
  ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(source->rowStride) + 8, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(destination->rowStride) + 8, 1));
  if (!in || !out) return 0;
  for (int y = 0; y < h; ++y) {
    if (ReadImageRow(source, in.get(), y, source->rowStride) != VKIP_OK) return 0;
    ExpandRow(e, in.get(), w, out.get());
    if (WriteImageRow(destination, out.get(), y, destination->rowStride) != VKIP_OK) return 0;
  }
  MarkImageChanged(destination);
  return 1;
}

OwnedSearchPages::OwnedSearchPages() { std::memset(rec_, 0, sizeof rec_); }
OwnedSearchPages::~OwnedSearchPages() { reset(); }

void OwnedSearchPages::reset() {
  for (BitmapRecord& r : rec_) {
    if (r.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&r);
    std::memset(&r, 0, sizeof r);
  }
}

LineSearchPages OwnedSearchPages::pages() { return LineSearchPages{&rec_[0], &rec_[1], &rec_[2], &rec_[3]}; }

int OwnedSearchPages::Prepare(const BitmapRecord* page) {
  reset();
  auto fail = [&](int r) {
    reset();
    return r;
  };
  if (!page || page->bitDepth != 1) return VKIP_ERR_DEPTH;
  const int w = page->pixelWidth, h = page->pixelHeight;
  // The vertical search reads the page mirrored left to right, the
  // horizontal one the mirrored page turned a quarter: the page transposed,
  // the frames the line engine searches in. With a mask the engine reads
  // only the mask; its bitmap gives the frame's size and palette, so the
  // two search bitmaps are made in those frames without their pixels and
  // both masks are written straight from the page's rows.
  int r;
  if ((r = CreateFrame(&rec_[0], page, w, h)) != VKIP_OK || (r = CreateMask(&rec_[1], w, h)) != VKIP_OK ||
      (r = CreateFrame(&rec_[2], page, h, w)) != VKIP_OK || (r = CreateMask(&rec_[3], h, w)) != VKIP_OK)
    return fail(r);
  BitmapRecord* vm = &rec_[1];
  BitmapRecord* hm = &rec_[3];
  if (!VkbIsAddressable(vm) || !VkbIsAddressable(hm)) return fail(VKIP_ERR_FAIL);
  const ByteExpansion& e = ExpansionFor(page);
  // Rows are expanded a band at a time, so that the transposed mask is
  // written in runs of band bytes.
  constexpr int kBand = 32;
  const size_t stride = static_cast<size_t>(w) + 8;
  ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(page->rowStride) + 8, 1));
  ScopedBlock<uint8_t> band(VK_ALLOC(stride * kBand, 1));
  if (!in || !band) return fail(VKIP_ERR_FAIL);
  BeginImageAccess(vm, 0);
  BeginImageAccess(hm, 0);
  uint8_t* vbase = static_cast<uint8_t*>(vm->pixelData);
  uint8_t* hbase = static_cast<uint8_t*>(hm->pixelData);
  r = VKIP_OK;
  for (int y0 = 0; y0 < h && r == VKIP_OK; y0 += kBand) {
    const int n = std::min(kBand, h - y0);
    for (int k = 0; k < n && r == VKIP_OK; ++k) {
      r = ReadImageRow(page, in.get(), y0 + k, page->rowStride);
      if (r != VKIP_OK) break;
      uint8_t* row = band.get() + static_cast<size_t>(k) * stride;
      ExpandRow(e, in.get(), w, row);
      std::reverse_copy(row, row + w, vbase + static_cast<size_t>(y0 + k) * vm->rowStride);
    }
    if (r != VKIP_OK) break;
    TransposeBand(band.get(), stride, n, w, hbase + y0, hm->rowStride);
  }
  EndImageAccess(hm, 0, VKIP_OK);
  EndImageAccess(vm, 0, VKIP_OK);
  if (r != VKIP_OK) return fail(r);
  MarkImageChanged(vm);
  MarkImageChanged(hm);
  return VKIP_OK;
}

namespace {

// The page in top-left view for the searches, and its own view back after.
class TopLeftView {
 public:
  explicit TopLeftView(BitmapRecord* page) : page_(page), oldView_(page->viewCode) {}
  int Begin() {
    if (oldView_ == 1) return VKIP_OK;
    return vkip::Muted([&] { return CopyWithOrientation(nullptr, page_, page_->recordSize, 1, 0); });
  }
  // r, or the failure of the turn back when r is 1.
  int End(int r) {
    if (oldView_ != 1) {
      const int t = vkip::Muted([&] { return CopyWithOrientation(nullptr, page_, page_->recordSize, oldView_, 0); });
      if (r == VKIP_OK) r = t;
    }
    return r;
  }

 private:
  BitmapRecord* page_;
  int oldView_;
};

// The columns of the search frame, either side of a band, that a line
// starting inside the band may read: the measure of a run and the search
// for its next pixel reach a wall and one past the run's ends, and a line
// kept is less than the inclination limit off its axis, so that over the
// search's length (rows) its far end lies at most that far across.
int BandContext(const LineRemoveOptions& o, int rows) {
  const double drift = std::tan(kMaxInclination * 3.1415926535 / 180.0) * rows;
  return 2 * (std::max(o._iWall, 0) + 1) + static_cast<int>(std::ceil(drift));
}

// Copies the records whose start lies in [lo, hi] (page rows for
// horizontal lines, page columns for vertical ones), like MergeLines.
int32_t MergeBandLines(RulingLine* out, int32_t at, const RulingLine* in, int32_t n, int k, int horizontal, int lo,
                       int hi) {
  for (int32_t i = 0; i < n && at < kMaxRulingLines; ++i) {
    const int start = horizontal ? in[i].y1 : in[i].x1;
    if (start >= lo && start <= hi) at = MergeLines(out, at, &in[i], 1, k, horizontal);
  }
  return at;
}

}  // namespace

int FindRulingLinesThreaded(BitmapRecord* page, RulingLine* out, int32_t* count, int fullSize) {
  *count = 0;
  const int k = fullSize ? 1 : 2;
  ScopedBlock<RulingLine> lists[4];
  for (auto& l : lists) {
    l.reset(AllocLineList());
    if (!l) return VKIP_ERR_FAIL;
  }
  TopLeftView view(page);
  VKIP_TRY(view.Begin());
  // The four searches read the page at the same time and write nothing of
  // it: its region goes first (the calling-thread search drops it after its
  // horizontal search), and the high bit is settled here, not in the
  // engine.
  RemovePageRegion(page);
  vkip::FixHighBit(page);
  const int w = page->pixelWidth, h = page->pixelHeight;
  enum { kTop, kBottom, kLeft, kRight };
  // Each search owns a band of the page: horizontal lines by the page row of
  // their start (top and bottom half), vertical ones by its page column
  // (right and left part). It reads its band widened by the context a line
  // starting in it may need, so that a line is traced as on the whole page;
  // the lines started in the widening belong to the neighbour band and are
  // dropped from this one's list.
  struct Band {
    int lo, hi;  // page rows or columns owned
  };
  const Band owned[4] = {{0, h / 2 - 1}, {h / 2, h - 1}, {w / 2, w - 1}, {0, w / 2 - 1}};
  LineFinderContext ctx[4];
  LineFinderTask tasks[4];
  BitmapRecord outputs[4];
  RECT rects[4];
  for (int i = 0; i < 4; ++i) {
    const bool horizontal = i == kTop || i == kBottom;
    std::memset(&tasks[i], 0, sizeof tasks[i]);
    tasks[i].options = RulingLineOptions(horizontal ? LineSearchKind::PageHorizontal : LineSearchKind::PageVertical,
                                         w, h, &outputs[i]);
    // The search frame: horizontal lines read the page transposed (columns
    // are page rows, w rows), vertical ones mirrored (column w - 1 - x, h
    // rows).
    const int columns = horizontal ? h : w, rows = horizontal ? w : h;
    const int c = BandContext(tasks[i].options, rows);
    const int lo = horizontal ? owned[i].lo : w - 1 - owned[i].hi;
    const int hi = horizontal ? owned[i].hi : w - 1 - owned[i].lo;
    rects[i] = RECT{std::max(lo - c, 0), 0, std::min(hi + c, columns - 1), rows - 1};
    ctx[i] = LineFinderContext{0, horizontal ? 1 : 0, page, nullptr, lists[i].get(), &rects[i]};
    tasks[i].context = &ctx[i];
  }
  // Three workers and the calling thread; the calling thread searches
  // before it waits for the workers' handles, so that it never waits for a
  // worker to be scheduled before its own search.
  int started = 0, queued = VKIP_OK;
  for (; started < 3; ++started)
    if ((queued = QueueLineWorker(&tasks[started])) != VKIP_OK) break;
  if (queued == VKIP_OK) RunLineSearchHere(&tasks[3]);
  for (int i = started - 1; i >= 0; --i) {
    AwaitLineWorker(&tasks[i]);
    JoinLineWorker(&tasks[i]);
  }
  if (queued != VKIP_OK) return view.End(queued);
  // A search whose engine failed makes the whole search fail: its list is
  // incomplete.
  for (const LineFinderTask& t : tasks)
    if (t.result != VKIP_OK) return view.End(t.result);
  int32_t n = 0;
  for (int i : {kTop, kBottom})
    n = MergeBandLines(out, n, lists[i].get(), ctx[i].count, k, 1, owned[i].lo, owned[i].hi);
  for (int i : {kLeft, kRight})
    n = MergeBandLines(out, n, lists[i].get(), ctx[i].count, k, 0, owned[i].lo, owned[i].hi);
  *count = n;
  return view.End(VKIP_OK);
}

int FindRulingLines(BitmapRecord* page, RulingLine* out, int32_t* count, int fullSize) {
  *count = 0;
  const int k = fullSize ? 1 : 2;
  ScopedBlock<RulingLine> list(AllocLineList());
  if (!list) return VKIP_ERR_FAIL;
  TopLeftView view(page);
  VKIP_TRY(view.Begin());
  auto putViewBack = [&](int r) { return view.End(r); };
  const int w = page->pixelWidth, h = page->pixelHeight;
  BitmapRecord output;
  LineFinderContext ctx{0, 1, page, nullptr, list.get(), nullptr};
  LineRemoveOptions o = RulingLineOptions(LineSearchKind::PageHorizontal, w, h, &output);
  int r = vkip::Muted([&] { return LineRemoveBitmapInternal(page, &o, RecordPageLine, &ctx, 0, 1, 0, nullptr, nullptr); });
  if (r != VKIP_OK) return putViewBack(r);
  int32_t n = MergeLines(out, 0, list.get(), ctx.count, k, 1);
  RemovePageRegion(page);
  // Kept as the search has always worked: a page without a horizontal line
  // holds no grid table, so the vertical search is skipped.
  if (n == 0) return putViewBack(VKIP_OK);
  ctx = LineFinderContext{0, 0, page, nullptr, list.get(), nullptr};
  o = RulingLineOptions(LineSearchKind::PageVertical, w, h, &output);
  r = vkip::Muted([&] { return LineRemoveBitmapInternal(page, &o, RecordPageLine, &ctx, 0, 1, 0, nullptr, nullptr); });
  if (r != VKIP_OK) return putViewBack(r);
  n = MergeLines(out, n, list.get(), ctx.count, k, 0);
  *count = n;
  return putViewBack(VKIP_OK);
}

}  // namespace vkip_zoning
