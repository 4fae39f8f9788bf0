// Smoothing of 1-bit edges: along the horizontal and vertical edges of the
// black and white areas, a short run that sticks out of an area (a bump)
// takes the other colour and a short run that cuts into it (a nick) is
// filled. Four passes: down and up over the rows, then down and up over the
// columns (the columns taken from the right, as the rows of the page turned
// a quarter counter-clockwise, with the page's rows as their positions).
//
// A line lies on an edge at a position where the line before it holds a 0
// bit and the line after it a 1 bit (stored bits, whatever the palette).
// Along a stretch of such positions the line's runs of equal bits that are
// bounded on both sides are bumps (1 bits, cleared) or nicks (0 bits, set)
// when they are at most _iLength long. Within a line the runs are handled
// by length (shorter first, longer first with 0x100); a changed run cancels
// the runs it touches.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using namespace vkip_cleanup;
using vkip::ScopedBlock;

constexpr uint32_t kMask = 0x116, kGather = 0x2, kToBitmap = 0x4, kFindOnly = 0x10, kLongFirst = 0x100;

// One run of a line: kind 0 cleared, 1 set, 2 cancelled; [start, end) with
// end the bounding position (which already holds the new value); next in
// length order (0 ends the list; record 0 heads it).
struct SmoothRun {
  int kind;
  int start, end;
  int length;
  int next;
};

struct Smoother {
  BitmapRecord* page;
  const SmoothOptions* o;
  SmoothCallback callback;
  void* userData;
  int sense;
  uint8_t* mark;  // page-size bit plane or null
  int markStride;
  int w, h;
  bool region;

  // Line i of a pass and position p: the page pixel (row, column).
  void Pixel(bool columns, int i, int p, int* row, int* col) const {
    if (columns) {
      *row = p;
      *col = w - 1 - i;
    } else {
      *row = i;
      *col = p;
    }
  }
  uint8_t* Row(int y) const { return static_cast<uint8_t*>(page->pixelData) + static_cast<size_t>(y) * page->rowStride; }
  int Bit(int y, int x) const { return (Row(y)[x >> 3] & vkip_bits::Mask(x)) != 0; }
  void ReadLine(bool columns, int i, uint8_t* out, int from, int to) const {
    for (int p = from; p < to; ++p) {
      int y, x;
      Pixel(columns, i, p, &y, &x);
      out[p] = static_cast<uint8_t>(Bit(y, x));
    }
  }

  int Pass(bool columns, bool downward, int progressStart, int progressEnd);
};

void InsertRun(SmoothRun* runs, int index, bool longFirst) {
  int prev = 0;
  const int len = runs[index].length;
  while (runs[prev].next != 0) {
    const int n = runs[prev].next;
    if (longFirst ? runs[n].length <= len : runs[n].length >= len) break;
    prev = n;
  }
  runs[index].next = runs[prev].next;
  runs[prev].next = index;
}

int Smoother::Pass(bool columns, bool downward, int progressStart, int progressEnd) {
  // The work rectangle in the pass's lines and positions.
  RECT bounds = vkip::RegionBounds(page);
  if (!region) bounds = RECT{0, 0, w, h};
  int firstLine, endLine, left, right;
  if (columns) {
    firstLine = w - bounds.right;
    endLine = w - bounds.left;
    left = bounds.top;
    right = bounds.bottom;
  } else {
    firstLine = bounds.top;
    endLine = bounds.bottom;
    left = bounds.left;
    right = bounds.right;
  }
  const int lines = endLine - firstLine;
  RowProgress progress(progressStart, progressEnd, std::max(lines - 2, 0));
  int r = progress.Begin();
  if (r != VKIP_OK) return r;
  // Fewer than three lines: no line has one before and one after it.
  if (lines < 3) return VKIP_OK;
  const int length = columns ? h : w;
  ScopedBlock<uint8_t> buffers(VK_ALLOC(static_cast<size_t>(length) * 3, 1));
  ScopedBlock<SmoothRun> runs(VK_ALLOC(static_cast<size_t>(length) + 2, sizeof(SmoothRun)));
  if (!buffers || !runs) return VKIP_ERR_FAIL;
  uint8_t* before = buffers.get();
  uint8_t* cur = before + length;
  uint8_t* after = cur + length;
  const int step = downward ? 1 : -1;
  const int from = downward ? firstLine + 1 : endLine - 2, to = downward ? endLine - 1 : firstLine;
  int last = 1;
  for (int i = from; i != to; i += step) {
    ReadLine(columns, i - step, before, left, right);
    ReadLine(columns, i, cur, left, right);
    ReadLine(columns, i + step, after, left, right);
    // Runs along the stretches of edge positions.
    int count = 0;
    runs[0].next = 0;
    int p = left;
    while (p < right) {
      auto edge = [&](int q) {
        if (before[q] != 0 || after[q] != 1) return false;
        if (!region) return true;
        int y, x;
        Pixel(columns, i, q, &y, &x);
        return IsPointInImageRegion(page, y, x) != 0;
      };
      if (!edge(p)) {
        ++p;
        continue;
      }
      int stretchEnd = p;
      while (stretchEnd < right && edge(stretchEnd)) ++stretchEnd;
      // Maximal runs of equal bits within [p, stretchEnd); the first and an
      // open last one are not taken.
      int a = p;
      bool first = true;
      while (a < stretchEnd) {
        int b = a;
        while (b < stretchEnd && cur[b] == cur[a]) ++b;
        if (!first && b < stretchEnd && b - a <= o->_iLength) {
          ++count;
          runs[count] = SmoothRun{cur[a] ? 0 : 1, a, b, b - a, 0};
          InsertRun(runs.get(), count, (o->_uFlags & kLongFirst) != 0);
        }
        first = false;
        a = b;
      }
      p = stretchEnd;
    }
    int result = count == 0 ? 2 : 1;
    bool changed = false;
    for (int k = runs[0].next; k != 0; k = runs[k].next) {
      SmoothRun& run = runs[k];
      if (run.kind == 2) continue;
      int y0, x0;
      Pixel(columns, i, run.start, &y0, &x0);
      if (callback) {
        const int kind = sense == PALETTE_SENSE_BLACK_FIRST ? 1 - run.kind : run.kind;
        result = callback(kind, y0, x0, run.length, columns ? 1 : 0, userData);
        if (result == 2) continue;
        if (result != 1) break;
      }
      if (!(o->_uFlags & kFindOnly)) {
        for (int q = run.start; q <= run.end; ++q) cur[q] = static_cast<uint8_t>(run.kind);
        changed = true;
        if (k > 1 && runs[k - 1].end == run.start) runs[k - 1].kind = 2;
        if (k < count && runs[k + 1].start == run.end) runs[k + 1].kind = 2;
      }
      if (mark)
        for (int q = run.start; q < run.end; ++q) {
          int y, x;
          Pixel(columns, i, q, &y, &x);
          mark[static_cast<size_t>(y) * markStride + (x >> 3)] |= vkip_bits::Mask(x);
        }
    }
    // A line whose smoothing was ended is not written.
    if (result <= 0) return result;
    if (changed)
      for (int q = left; q < right; ++q) {
        int y, x;
        Pixel(columns, i, q, &y, &x);
        uint8_t* row = Row(y);
        if (cur[q]) row[x >> 3] |= vkip_bits::Mask(x);
        else row[x >> 3] &= static_cast<uint8_t>(~vkip_bits::Mask(x));
      }
    last = result;
    r = progress.Row();
    if (r != VKIP_OK) return r;
  }
  return last == 1 || last == 2 ? VKIP_OK : last;
}

}  // namespace

VKIP_API(int) V_SmoothBitmap(BitmapRecord* bitmap, SmoothOptions* options, SmoothCallback callback,
                             void* userData, int flags) {
  VKIP_TRY(vkip_cleanup::CheckFlaggedRequest(bitmap, flags, options, VKIP_SMOOTH_OPTIONS_SIZE));
  const int sense = PageSense(bitmap);
  if (sense == PALETTE_SENSE_NONE) return VKIP_ERR_DEPTH;
  if (bitmap->pixelWidth < 3 || bitmap->pixelHeight < 3) return VKIP_OK;
  const uint32_t f = options->_uFlags;
  VKIP_TRY(vkip::CheckFlagMask(f, kMask));
  VKIP_TRY(CheckOutputFields(f, OutputFields{&options->_hRgn, options->_bitmapRegion, options->_uBitmapRegionSize}));
  if (options->_iLength < 1 || bitmap->bitDepth != 1) return VKIP_ERR_PARAM;
  if (!vkip::IsAddressable(bitmap)) VKIP_TRY(MakeImageConventional(bitmap));

  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int markStride = (w + 7) / 8;
  ScopedBlock<uint8_t> mark;
  if (f & kGather) {
    mark.reset(VK_ALLOC_ZEROED(static_cast<size_t>(markStride) * h, 1));
    if (!mark) return VKIP_ERR_FAIL;
  }
  VKIP_TRY(BeginImageAccess(bitmap, 0));
  Smoother s{bitmap, options, callback, userData, sense, mark.get(), markStride, w, h, ImageHasRegion(bitmap) != 0};
  const struct { bool columns, downward; int start, end; } passes[] = {
      {false, true, 0, 19}, {false, false, 20, 39}, {true, true, 50, 69}, {true, false, 70, 89}};
  int r = VKIP_OK;
  for (const auto& p : passes) {
    r = s.Pass(p.columns, p.downward, p.start, p.end);
    if (r != VKIP_OK) break;
  }
  MarkImageChanged(bitmap);
  if (r == VKIP_OK) {
    // The turns of the column passes were the rest of the progress range.
    void* data = nullptr;
    VKStatusCallback cb = CurrentStatusCallback(&data);
    if (cb) r = cb(100, data);
  }
  // The outputs are made whatever the passes answered.
  if (f & kGather) {
    RunList* runs = nullptr;
    int o = BitRowsToRunList(mark.get(), markStride, w, h, &runs);
    HRGN region = nullptr;
    if (o == VKIP_OK) {
      o = RunListToRegion(runs, &region);
      FreeRunList(&runs);
    }
    if (o == VKIP_OK) {
      TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
      o = HandOverRegion(f, OutputFields{&options->_hRgn, options->_bitmapRegion, options->_uBitmapRegionSize},
                         bitmap, region);
    }
    if (o != VKIP_OK && r == VKIP_OK) r = o;
  }
  return EndImageAccess(bitmap, 1, r);
}
