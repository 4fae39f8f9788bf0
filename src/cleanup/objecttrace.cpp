// The object tracing engine: the objects of a 1-bit page one by one, each
// a connected area of ink together with everything it encloses, kept when
// its size lies in a range, offered to a callback and changed through a
// pixel modifier its caller chooses.
//
// The scan runs row by row over the work rectangle and starts an object at
// each ink pixel not yet taken by an accepted object. The object's ink is
// followed run by run; the follow gives up as soon as the object reaches a
// row above its start (its top was already seen from an earlier start) or
// grows past the largest size, so a large object costs one bounded follow
// per ink run it shows to the scan. An accepted object's area is its ink
// plus every pixel the outside cannot reach (through the opposite
// connectivity) inside its box: its holes and anything nested in them.
//
// The page is read through an ink plane built once (pixels outside the page
// are paper in both palette senses) and changed only at the end, after the
// outputs were built, so a failure leaves the page as it came.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;
using namespace vkip_cleanup;

constexpr uint32_t kUnits = 0x1, kGather = 0x2, kToBitmap = 0x4, kItemRegions = 0x8, kFindOnly = 0x10,
                   kUseSizes = 0x20, kEight = 0x1000;

// A list of plain items in the kernel's allocator; Push fails (false) when
// it cannot grow.
template <class T>
class GrowList {
 public:
  GrowList() = default;
  ~GrowList() {
    if (items_) VK_FREE(items_);
  }
  GrowList(const GrowList&) = delete;
  GrowList& operator=(const GrowList&) = delete;
  bool Reserve(size_t n) {
    if (n <= cap_) return true;
    void* p = VK_REALLOC_KEEP(items_, cap_ * sizeof(T), n * sizeof(T));
    if (!p) return false;
    items_ = static_cast<T*>(p);
    cap_ = n;
    return true;
  }
  bool Push(const T& v) {
    if (count_ == cap_ && !Reserve(cap_ + std::max<size_t>(100, cap_ / 2))) return false;
    items_[count_++] = v;
    return true;
  }
  T Pop() { return items_[--count_]; }
  void Clear() { count_ = 0; }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }

 private:
  T* items_ = nullptr;
  size_t count_ = 0, cap_ = 0;
};

// One row piece [x0, x1) of row y.
struct Span {
  int32_t y, x0, x1;
};

// A page-size plane of bits, most significant bit first.
class BitPlane {
 public:
  bool Allocate(int w, int h) {
    w_ = w;
    h_ = h;
    stride_ = (w + 7) / 8;
    bits_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(stride_) * h, 1));
    return static_cast<bool>(bits_);
  }
  uint8_t* Row(int y) const { return bits_.get() + static_cast<size_t>(y) * stride_; }
  bool Get(int y, int x) const { return (Row(y)[x >> 3] & vkip_bits::Mask(x)) != 0; }
  void SetSpan(int y, int x0, int x1) {
    if (x0 < x1) SetRowBits(Row(y), x0, x1 - 1);
  }
  void ClearSpan(int y, int x0, int x1) {
    if (x0 < x1) ClearRowBits(Row(y), x0, x1 - 1);
  }
  int stride() const { return stride_; }

 private:
  ScopedBlock<uint8_t> bits_;
  int w_ = 0, h_ = 0, stride_ = 0;
};

// The first x in [x, end) where a has a bit that b lacks (end when none).
int NextAndNot(const uint8_t* a, const uint8_t* b, int x, int end) {
  while (x < end) {
    if ((x & 7) == 0 && x + 8 <= end) {
      const uint8_t m = static_cast<uint8_t>(a[x >> 3] & ~b[x >> 3]);
      if (m == 0) {
        x += 8;
        continue;
      }
      return x + __builtin_clz(static_cast<unsigned>(m)) - 24;
    }
    if ((a[x >> 3] & ~b[x >> 3]) & vkip_bits::Mask(x)) return x;
    ++x;
  }
  return end;
}

int CountBits(const uint8_t* row, int x0, int x1) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += (row[x >> 3] >> (7 - (x & 7))) & 1;
  return n;
}

struct Limits {
  int minW, minH, maxW, maxH;
};

enum { kTraced = 1, kTooLarge = -2, kAbove = -3 };

class Engine {
 public:
  Engine(BitmapRecord* page, DotRemoveOptions* rec, ObjectCallback cb, void* user, PixelAccessor ink,
         PixelAccessor modifier, const ViewTurn* turn)
      : page_(page), rec_(rec), cb_(cb), user_(user), inkTest_(ink), modifier_(modifier), turn_(turn),
        w_(page->pixelWidth), h_(page->pixelHeight), eight_((rec->_uFlags & kEight) != 0) {}

  int Run(const RECT& work, const Limits& lim);

 private:
  bool BuildInkPlane();
  int Follow(int y0, int x0, int x1);
  int Fill(int* ink, int* nonInk);
  int Offer(bool* stop, int* answer);
  int Finish(int status, bool stoppedByCallback);
  HRGN SpansRegion() const;

  BitmapRecord* page_;
  DotRemoveOptions* rec_;
  ObjectCallback cb_;
  void* user_;
  PixelAccessor inkTest_, modifier_;
  const ViewTurn* turn_;
  const int w_, h_;
  const bool eight_;
  Limits lim_{};
  BitPlane ink_, mark_;
  GrowList<Span> runs_;    // the followed object's ink runs
  GrowList<Span> spans_;   // its area, row by row
  GrowList<Span> kept_;    // areas of the objects the callback kept
  GrowList<int32_t> stack_;
  ScopedBlock<uint8_t> box_;
  size_t boxBytes_ = 0;
  RECT bb_{};
};

bool Engine::BuildInkPlane() {
  if (!ink_.Allocate(w_, h_) || !mark_.Allocate(w_, h_)) return false;
  const int stride = ink_.stride();
  const bool noRegion = page_->regionRuns == nullptr;
  const bool clearIsInk = inkTest_ == &IsBitClearChecked || (noRegion && inkTest_ == &IsBitClearInRegion);
  const bool setIsInk = inkTest_ == &GetBitChecked || (noRegion && inkTest_ == &GetBitInRegion);
  const uint8_t tail = static_cast<uint8_t>(w_ % 8 ? 0xFF00u >> (w_ % 8) : 0xFF);
  for (int y = 0; y < h_; ++y) {
    uint8_t* out = ink_.Row(y);
    if (clearIsInk || setIsInk) {
      const uint8_t* in = static_cast<const uint8_t*>(page_->pixelData) + static_cast<size_t>(y) * page_->rowStride;
      for (int i = 0; i < stride; ++i) out[i] = clearIsInk ? static_cast<uint8_t>(~in[i]) : in[i];
      out[stride - 1] &= tail;
    } else {
      for (int x = 0; x < w_; ++x)
        if (inkTest_(page_, nullptr, y, x)) out[x >> 3] |= vkip_bits::Mask(x);
    }
  }
  return true;
}

// Follows the ink of the object whose run [x0, x1) of row y0 was found,
// marking it. kTraced, kTooLarge, kAbove (both leave nothing marked) or -1.
int Engine::Follow(int y0, int x0, int x1) {
  runs_.Clear();
  bb_ = RECT{x0, y0, x1 - 1, y0};
  auto undo = [&](int r) {
    for (Span& s : runs_) mark_.ClearSpan(s.y, s.x0, s.x1);
    return r;
  };
  mark_.SetSpan(y0, x0, x1);
  if (!runs_.Push(Span{y0, x0, x1})) return undo(VKIP_ERR_FAIL);
  const int reach = eight_ ? 1 : 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    const Span r = runs_[i];
    for (int dy : {-1, 1}) {
      const int y = r.y + dy;
      if (y < 0 || y >= h_) continue;
      const uint8_t* ink = ink_.Row(y);
      uint8_t* mark = mark_.Row(y);
      const int end = std::min(w_, r.x1 + reach);
      int x = std::max(0, r.x0 - reach);
      while ((x = NextAndNot(ink, mark, x, end)) < end) {
        if (y < y0) return undo(kAbove);
        int a = x, b = x + 1;
        while (a > 0 && (ink[(a - 1) >> 3] & ~mark[(a - 1) >> 3] & vkip_bits::Mask(a - 1))) --a;
        while (b < w_ && (ink[b >> 3] & ~mark[b >> 3] & vkip_bits::Mask(b))) ++b;
        mark_.SetSpan(y, a, b);
        if (!runs_.Push(Span{y, a, b})) return undo(VKIP_ERR_FAIL);
        bb_.left = std::min<LONG>(bb_.left, a);
        bb_.right = std::max<LONG>(bb_.right, b - 1);
        bb_.bottom = std::max<LONG>(bb_.bottom, y);
        if (bb_.right - bb_.left >= lim_.maxW || bb_.bottom - bb_.top >= lim_.maxH) return undo(kTooLarge);
        x = b;
      }
    }
  }
  return kTraced;
}

// The followed object's area into spans_ (and the mark plane), with its
// ink and non-ink pixel counts. 1 or -1.
int Engine::Fill(int* inkCount, int* nonInkCount) {
  spans_.Clear();
  const int bw = bb_.right - bb_.left + 1, bh = bb_.bottom - bb_.top + 1;
  std::sort(runs_.begin(), runs_.end(),
            [](const Span& a, const Span& b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
  if (bw <= 2 || bh <= 2) {
    // Nothing can be enclosed in a box this thin.
    for (Span& s : runs_)
      if (!spans_.Push(s)) return VKIP_ERR_FAIL;
  } else {
    // The box with a one-pixel ring: 1 the object's ink, 2 reached from
    // outside through the opposite connectivity, 0 enclosed.
    const int mw = bw + 2, mh = bh + 2;
    const size_t bytes = static_cast<size_t>(mw) * mh;
    if (bytes > boxBytes_) {
      box_.reset(VK_ALLOC(bytes, 1));
      if (!box_) {
        boxBytes_ = 0;
        return VKIP_ERR_FAIL;
      }
      boxBytes_ = bytes;
    }
    uint8_t* m = box_.get();
    std::memset(m, 0, bytes);
    for (Span& s : runs_)
      std::memset(m + static_cast<size_t>(s.y - bb_.top + 1) * mw + (s.x0 - bb_.left + 1), 1,
                  static_cast<size_t>(s.x1 - s.x0));
    const bool diagonal = !eight_;
    stack_.Clear();
    m[0] = 2;
    if (!stack_.Push(0)) return VKIP_ERR_FAIL;
    while (stack_.size()) {
      const int32_t i = stack_.Pop();
      const int cx = i % mw, cy = i / mw;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0)) continue;
          const int nx = cx + dx, ny = cy + dy;
          if (nx < 0 || ny < 0 || nx >= mw || ny >= mh) continue;
          const int32_t j = ny * mw + nx;
          if (m[j] != 0) continue;
          m[j] = 2;
          if (!stack_.Push(j)) return VKIP_ERR_FAIL;
        }
    }
    for (int y = 1; y <= bh; ++y) {
      const uint8_t* row = m + static_cast<size_t>(y) * mw;
      int x = 1;
      while (x <= bw) {
        if (row[x] == 2) {
          ++x;
          continue;
        }
        const int a = x;
        while (x <= bw && row[x] != 2) ++x;
        const int py = bb_.top + y - 1;
        if (!spans_.Push(Span{py, bb_.left + a - 1, bb_.left + x - 1})) return VKIP_ERR_FAIL;
      }
    }
  }
  long ink = 0, all = 0;
  for (Span& s : spans_) {
    mark_.SetSpan(s.y, s.x0, s.x1);
    ink += CountBits(ink_.Row(s.y), s.x0, s.x1);
    all += s.x1 - s.x0;
  }
  *inkCount = static_cast<int>(ink);
  *nonInkCount = static_cast<int>(all - ink);
  return VKIP_OK;
}

// A tracked GDI region of spans_ (null on failure).
HRGN Engine::SpansRegion() const {
  GrowList<Span>& spans = const_cast<GrowList<Span>&>(spans_);
  const size_t n = spans.size();
  const size_t bytes = sizeof(RGNDATAHEADER) + n * sizeof(RECT);
  ScopedBlock<RGNDATA> data(VK_ALLOC(bytes, 1));
  if (!data) return nullptr;
  RGNDATA* d = data.get();
  d->rdh.dwSize = sizeof(RGNDATAHEADER);
  d->rdh.iType = RDH_RECTANGLES;
  d->rdh.nCount = static_cast<DWORD>(n);
  d->rdh.nRgnSize = static_cast<DWORD>(n * sizeof(RECT));
  d->rdh.rcBound = RECT{bb_.left, bb_.top, bb_.right + 1, bb_.bottom + 1};
  RECT* r = reinterpret_cast<RECT*>(d->Buffer);
  for (size_t i = 0; i < n; ++i) r[i] = RECT{spans[i].x0, spans[i].y, spans[i].x1, spans[i].y + 1};
  return CreateRegionFromData(nullptr, static_cast<DWORD>(bytes), d, __LINE__, __FILE__);
}

// Offers the filled object to the callback. Sets *answer; *stop when the
// answer ends the run. 1 or -1.
int Engine::Offer(bool* stop, int* answer) {
  *stop = false;
  *answer = 1;
  int inkCount = 0, nonInk = 0;
  VKIP_TRY(Fill(&inkCount, &nonInk));
  if (!cb_) return VKIP_OK;
  HRGN region = nullptr;
  if (rec_->_uFlags & kItemRegions) {
    region = SpansRegion();
    if (!region) return VKIP_ERR_FAIL;
  }
  RECT bounds{bb_.left, bb_.top, bb_.right + 1, bb_.bottom + 1};
  region = ReleaseToCaller(region);
  if (turn_) {
    if (region && MapCallerRegion(*turn_, &region) != VKIP_OK) {
      DeleteObject(region);
      return VKIP_ERR_FAIL;
    }
    bounds = turn_->Rect(bounds);
  }
  *answer = cb_(region, &bounds, nonInk, inkCount, user_);
  if (*answer == 2) {
    for (Span& s : spans_)
      if (!kept_.Push(s)) return VKIP_ERR_FAIL;
  } else if (*answer != 1) {
    *stop = true;
  }
  return VKIP_OK;
}

// The end of a run (also a stopped one): the outputs are built first, then
// the accepted objects are changed on the page (and on the output handle's
// copy of it).
int Engine::Finish(int status, bool stoppedByCallback) {
  const uint32_t flags = rec_->_uFlags;
  for (Span& s : kept_) mark_.ClearSpan(s.y, s.x0, s.x1);
  RunList* runs = nullptr;
  HRGN region = nullptr;
  BitmapRecord* handle = (flags & kGather) && (flags & kToBitmap) ? rec_->_bitmapRegion : nullptr;
  if (flags & kGather) {
    VKIP_TRY(BitRowsToRunList(mark_.Row(0), mark_.stride(), w_, h_, &runs));
    if (!handle) {
      int r = RunListToRegion(runs, &region);
      FreeRunList(&runs);
      if (r == VKIP_OK && turn_) r = MapCallerRegion(*turn_, &region);
      if (r != VKIP_OK) {
        if (region) DeleteObject(region);
        return r;
      }
    } else {
      handle->recordSize = rec_->_uBitmapRegionSize;
      const int r = vkip::Muted([&] { return DuplicateImage(handle, page_, rec_->_uBitmapRegionSize); });
      if (r != VKIP_OK) {
        FreeRunList(&runs);
        return r;
      }
    }
  }
  if (stoppedByCallback)
    for (Span& s : spans_) mark_.ClearSpan(s.y, s.x0, s.x1);
  const bool handleAccess = handle && BeginImageAccess(handle, 0) == VKIP_OK;
  if (!(flags & kFindOnly)) {
    bool changed = false;
    for (int y = 0; y < h_; ++y) {
      const uint8_t* row = mark_.Row(y);
      for (int i = 0; i < mark_.stride(); ++i) {
        if (!row[i]) continue;
        for (int k = 0; k < 8; ++k) {
          if (!(row[i] & (0x80 >> k))) continue;
          const int x = i * 8 + k;
          modifier_(page_, nullptr, y, x);
          if (handleAccess) modifier_(handle, nullptr, y, x);
          changed = true;
        }
      }
    }
    if (changed) MarkImageChanged(page_);
  }
  if (handleAccess) EndImageAccess(handle, 1, VKIP_OK);
  rec_->_hRgn = nullptr;
  if (handle) {
    if (handle->regionRuns) ClearImageRegion(handle);
    handle->regionRuns = runs;
    MarkImageChanged(handle);
  } else if (region) {
    rec_->_hRgn = region;
  }
  return status;
}

int Engine::Run(const RECT& work, const Limits& lim) {
  lim_ = lim;
  if (!BuildInkPlane()) return VKIP_ERR_FAIL;
  if (!runs_.Reserve(static_cast<size_t>(w_)) || !spans_.Reserve(static_cast<size_t>(w_)))
    return VKIP_ERR_FAIL;
  const int rows = work.bottom - work.top;
  RowProgress progress(0, 100, rows);
  int status = progress.Begin();
  bool stopped = status != VKIP_OK, byCallback = false;
  for (int y = work.top; !stopped && y < work.bottom; ++y) {
    const uint8_t* ink = ink_.Row(y);
    int x = work.left;
    while (!stopped && (x = NextAndNot(ink, mark_.Row(y), x, work.right)) < work.right) {
      int end = x + 1;
      while (end < w_ && (ink[end >> 3] & vkip_bits::Mask(end))) ++end;
      const int next = end + 1;
      if (end - x <= lim_.maxW) {
        const int t = Follow(y, x, end);
        if (t == VKIP_ERR_FAIL) return t;
        if (t == kTraced) {
          const int bw = bb_.right - bb_.left + 1, bh = bb_.bottom - bb_.top + 1;
          if (bw < lim_.minW || bw > lim_.maxW || bh < lim_.minH || bh > lim_.maxH) {
            for (Span& s : runs_) mark_.ClearSpan(s.y, s.x0, s.x1);
          } else {
            int answer = 1;
            VKIP_TRY(Offer(&stopped, &answer));
            if (stopped) {
              status = answer;
              byCallback = true;
            }
          }
        }
      }
      x = next;
    }
    if (!stopped) {
      const int p = progress.Row();
      if (p != VKIP_OK) {
        status = p;
        stopped = true;
      }
    }
  }
  return Finish(stopped ? status : VKIP_OK, byCallback);
}

}  // namespace

int TraceObjectsEngine(BitmapRecord* page, DotRemoveOptions* record, const RECT* workRect,
                       ObjectCallback callback, void* userData, PixelAccessor inkTest,
                       PixelAccessor modifier) {
  return TraceObjectsEngine(page, record, workRect, callback, userData, inkTest, modifier, nullptr);
}

int TraceObjectsEngine(BitmapRecord* page, DotRemoveOptions* record, const RECT* workRect,
                       ObjectCallback callback, void* userData, PixelAccessor inkTest,
                       PixelAccessor modifier, const ViewTurn* turn) {
  const uint32_t flags = record->_uFlags;
  Limits lim{record->_iMinDotWidth, record->_iMinDotHeight, record->_iMaxDotWidth, record->_iMaxDotHeight};
  if (page->viewCode >= 5 && page->viewCode <= 8) {
    std::swap(lim.minW, lim.minH);
    std::swap(lim.maxW, lim.maxH);
  }
  switch (flags & (kUnits | kUseSizes)) {
    case kUseSizes:
      break;
    case kUnits | kUseSizes: {
      if (page->dpiX <= 0 || page->dpiY <= 0) return VKIP_ERR_PARAM;
      auto px = [](int v, int dpi) { return static_cast<int>(static_cast<int64_t>(v) * dpi / 1000); };
      lim = Limits{px(lim.minW, page->dpiX), px(lim.minH, page->dpiY), px(lim.maxW, page->dpiX),
                   px(lim.maxH, page->dpiY)};
      break;
    }
    default:
      lim = Limits{1, 1, 2, 2};
  }
  record->_iMinDotWidth = lim.minW;
  record->_iMinDotHeight = lim.minH;
  record->_iMaxDotWidth = lim.maxW;
  record->_iMaxDotHeight = lim.maxH;
  record->_hRgn = nullptr;

  RECT work = workRect ? *workRect : RECT{0, 0, page->pixelWidth, page->pixelHeight};
  if (workRect) AdjustRectForView(page, &work);
  RECT pageRect{0, 0, page->pixelWidth, page->pixelHeight};
  RECT clipped{};
  if (!IntersectRectangles(&clipped, &work, &pageRect)) clipped = RECT{0, 0, 0, 0};
  if (ImageHasRegion(page)) {
    RECT bounds = vkip::RegionBounds(page);
    RECT both{};
    if (!IntersectRectangles(&both, &clipped, &bounds)) both = RECT{0, 0, 0, 0};
    clipped = both;
  }

  if (!vkip::IsAddressable(page)) {
    const int r = MakeImageConventional(page);
    if (r != VKIP_OK) return r;
  }
  const int access = BeginImageAccess(page, 0);
  if (access != VKIP_OK) return access;
  int r;
  {
    Engine engine(page, record, callback, userData, inkTest, modifier, turn);
    r = engine.Run(clipped, lim);
  }
  return EndImageAccess(page, 1, r);
}
