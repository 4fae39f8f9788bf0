// Results of the cleanup engines: the checks of the three output fields,
// the hand-over of the gathered region (as a GDI region or as the region of
// the caller's bitmap handle), the turn of that handle with the page and
// the row progress that the engines report straight to the kernel.
#include <algorithm>
#include <cstring>

#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace vkip_cleanup {

int CheckOutputFields(uint32_t flags, const OutputFields& out) {
  if (!(flags & VKIP_CLEANUP_TO_BITMAP)) return VKIP_OK;
  if (!(flags & VKIP_CLEANUP_GATHER_REGION) || out.bitmapRegion == nullptr) return VKIP_ERR_PARAM;
  // The handle is filled as far as the record size the caller gave, and no
  // further: only the two layouts the kernel knows are taken.
  if (!vkip::IsAcceptedRecordSize(out.bitmapRegionSize)) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

int CheckFlaggedRequest(BitmapRecord* page, int flags, const void* options, uint32_t optionSize) {
  if (page == nullptr || !(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(page));
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(flags)));
  vkip::FixHighBit(page);
  VKIP_TRY(vkip::CheckFormat(page));
  VKIP_TRY(vkip::CheckUnsigned(page));
  return vkip::CheckOptionRecord(options, optionSize);
}

int PageSense(const BitmapRecord* page) {
  const int s = GetBitonalPaletteKind(page);
  return s != PALETTE_SENSE_NONE ? s : CompareBitonalPaletteEntries(page);
}

void DeleteRegion(HRGN region) {
  if (region == nullptr) return;
  TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
  DeleteTrackedObject(region, __LINE__, __FILE__);
}

int HandOverRegion(uint32_t flags, const OutputFields& out, const BitmapRecord* page, HRGN region) {
  if (!(flags & VKIP_CLEANUP_GATHER_REGION)) {
    DeleteRegion(region);
    return VKIP_OK;
  }
  if (!(flags & VKIP_CLEANUP_TO_BITMAP)) {
    *out.hRgn = ReleaseToCaller(region);
    return VKIP_OK;
  }
  RunList* runs = nullptr;
  int r = RegionToRunList(region, &runs);
  DeleteRegion(region);
  if (r != VKIP_OK) return r;
  // The handle gets a copy of the page of its own, so that turning or
  // freeing it never touches the page's pixels; it is written only as far
  // as the record size the caller gave.
  BitmapRecord* h = out.bitmapRegion;
  h->recordSize = out.bitmapRegionSize;
  r = vkip::Muted([&] { return DuplicateImage(h, page, out.bitmapRegionSize); });
  if (r != VKIP_OK) {
    FreeRunList(&runs);
    return r;
  }
  if (h->regionRuns) ClearImageRegion(h);
  h->regionRuns = runs;
  MarkImageChanged(h);
  return VKIP_OK;
}

int BitRowsToRunList(const uint8_t* bits, int stride, int w, int h, RunList** out) {
  RECT bounds{0, 0, w, h};
  RunListBuilder b;
  if (InitRunList(&b, &bounds) != VKIP_OK) return VKIP_ERR_FAIL;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bits + static_cast<size_t>(y) * stride;
    int x = 0;
    while (x < w) {
      // Whole empty bytes are passed at once.
      if ((x & 7) == 0 && row[x >> 3] == 0) {
        x += 8;
        continue;
      }
      if (!(row[x >> 3] & vkip_bits::Mask(x))) {
        ++x;
        continue;
      }
      const int a = x;
      while (x < w && (row[x >> 3] & vkip_bits::Mask(x))) {
        if ((x & 7) == 0 && x + 8 <= w && row[x >> 3] == 0xFF) x += 8;
        else ++x;
      }
      b.runs[b.rowFirstValue + b.rowValues++] = a;
      b.runs[b.rowFirstValue + b.rowValues++] = std::min(x, w);
    }
    if (AppendRunRow(&b) != VKIP_OK) return VKIP_ERR_FAIL;
  }
  ShrinkRunList(&b);
  *out = b.header;
  return VKIP_OK;
}

// Paints the runs of a list white on an addressable 1-bit page (white is
// a set bit when setIsWhite), clipped to the page. Nothing is allocated, so
// a fill that began also ends.
void PaintRunsWhite(BitmapRecord* page, const RunList* list, bool setIsWhite) {
  if (BeginImageAccess(page, 0) != VKIP_OK) return;
  auto* base = static_cast<uint8_t*>(page->pixelData);
  for (int y = std::max(list->boundsTop, 0); y < std::min(list->boundsBottom, page->pixelHeight); ++y) {
    const uint32_t i = static_cast<uint32_t>(y - list->boundsTop);
    if ((i + 1) * 8 > list->rowIndexBytes) break;
    const uint32_t n = list->rowIndex[2 * i], offset = list->rowIndex[2 * i + 1];
    const int32_t* v = list->runs + offset / 4;
    uint8_t* row = base + static_cast<size_t>(y) * page->rowStride;
    for (uint32_t k = 0; k + 1 < n; k += 2) {
      const int a = std::max(v[k], 0), b = std::min(v[k + 1], page->pixelWidth);
      if (a >= b) continue;
      if (setIsWhite) SetRowBits(row, a, b - 1);
      else ClearRowBits(row, a, b - 1);
    }
  }
  EndImageAccess(page, 1, VKIP_OK);
}

int QuarterViewAngle(int view) {
  static const int kAngle[4] = {90, -90, 270, -270};
  return (view >= 5 && view <= 8) ? kAngle[view - 5] : 0;
}

int TurnQuiet(BitmapRecord* bitmap, int angle) {
  return vkip::Muted([&] { return TurnImageView(bitmap, angle); });
}

void TurnOutputBack(const OutputFields& out, int angleBack) {
  BitmapRecord* h = out.bitmapRegion;
  if (h == nullptr || angleBack == 0 || !(h->stateFlags & VKB_STATE_ALLOCATED)) return;
  vkip::Muted([&] { return TurnImageView(h, angleBack); });
}

POINT ViewTurn::Point(int x, int y) const {
  if (Clockwise()) return POINT{y, h_ - 1 - x};
  return POINT{w_ - 1 - y, x};
}

RECT ViewTurn::Rect(const RECT& r) const {
  if (r.right <= r.left || r.bottom <= r.top) return RECT{0, 0, 0, 0};
  const POINT a = Point(r.left, r.top), b = Point(r.right - 1, r.bottom - 1);
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}

HRGN ViewTurn::Region(HRGN region) const {
  const DWORD bytes = GetRegionData(region, 0, nullptr);
  if (bytes == 0) return nullptr;
  vkip::ScopedBlock<RGNDATA> data(VK_ALLOC(bytes, 1));
  if (!data || GetRegionData(region, bytes, data.get()) != bytes) return nullptr;
  // Edges of half-open rectangles: clockwise x' = y, y' = h - x; the other
  // way x' = w - y, y' = x.
  XFORM xf;
  if (Clockwise()) xf = XFORM{0.0f, -1.0f, 1.0f, 0.0f, 0.0f, static_cast<FLOAT>(h_)};
  else xf = XFORM{0.0f, 1.0f, -1.0f, 0.0f, static_cast<FLOAT>(w_), 0.0f};
  return CreateRegionFromData(&xf, bytes, data.get(), __LINE__, __FILE__);
}

int MapCallerRegion(const ViewTurn& turn, HRGN* rgn) {
  HRGN mapped = turn.Region(*rgn);
  if (mapped == nullptr) return VKIP_ERR_FAIL;
  DeleteObject(*rgn);
  *rgn = ReleaseToCaller(mapped);
  return VKIP_OK;
}

RowProgress::RowProgress(int start, int end, int rows, bool quiet)
    : percent_(start), step_(0), rem_(0), rows_(rows) {
  if (!quiet) cb_ = CurrentStatusCallback(&data_);
  if (rows > 0) {
    step_ = (end - start) / rows;
    rem_ = (end - start) % rows;
  }
}

int RowProgress::Begin() { return cb_ ? cb_(percent_, data_) : VKIP_OK; }

int RowProgress::Row() {
  if (cb_ == nullptr || rows_ <= 0) return VKIP_OK;
  const int before = percent_;
  percent_ += step_;
  carry_ += rem_;
  if (carry_ >= rows_) {
    carry_ -= rows_;
    ++percent_;
  }
  return percent_ != before ? cb_(percent_, data_) : VKIP_OK;
}

}  // namespace vkip_cleanup
