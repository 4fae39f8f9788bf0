// Segment matching: a table header's blocks learnt from a marked rectangle
// of a master page, and found again on filled pages.
#include <algorithm>
#include <new>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_segments.h"

namespace {

// The page binarized and made 8-bit grey, on a copy that the caller gets
// only when the call succeeds.
int PreparePage(vkip::WorkingBitmap& work, BitmapRecord* bitmap, bool invert) {
  // Works on a duplicate, so a failure in any later step leaves the caller's bitmap as it was.
  VKIP_TRY(work.Duplicate(bitmap));
  if (invert) VKIP_TRY(vkip::Muted([&] { return InvertImage(work.get()); }));
  VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(work.get(), 0, 0, 0); }));
  if (work.get()->bitDepth != 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(work.get(), 8); }));
  return VKIP_OK;
}

// With i 40 high, a block 20 high gives a ratio of 2.0 and still passes, while one 15 high gives
// 2.67 and is left out even if it overlaps.
bool InRows(const SegmentRecord& i, const SegmentRecord& j) {
  const int centre = (j.top + j.bottom) / 2;
  auto in = [&](int y) { return y >= i.top && y <= i.bottom; };
  if (!(in(j.top) || in(j.bottom) || in(centre))) return false;
  const double hr = static_cast<double>(i.height) / j.height;
  return hr >= 0.5 && hr <= 2.0;
}

// The largest row group of blocks, one block per column; the kept blocks
// in group order at the front of s. Returns their count.
int SelectHeaderRow(SegmentRecord* s, int n, const int32_t* boundaries, int boundaryCount) {
  std::vector<int> best;
  for (int i = 0; i < n; ++i) {
    if (s[i].examined) continue;
    s[i].examined = 1;
    std::vector<int> group{i};
    for (int j = i + 1; j < n; ++j) {
      if (s[j].examined || !InRows(s[i], s[j])) continue;
      group.push_back(j);
      // A member that ends no lower than block i is used up. One that reaches lower stays open,
      // since it may start a larger group of its own.
      if (!(s[j].bottom > s[i].bottom)) s[j].examined = 1;
    }
    // Strictly larger, so the earlier of two equal groups is kept.
    if (group.size() > best.size()) best = group;
  }
  std::vector<bool> taken(static_cast<size_t>(boundaryCount), false);
  std::vector<SegmentRecord> kept;
  for (int m : best) {
    // A block ending past the last boundary belongs to the last column.
    int c = boundaryCount - 1;
    // The column is the first boundary at or beyond the block's right edge: with boundaries 100,
    // 250 and 400, a right edge of 180 falls in column 1.
    for (int k = 0; k < boundaryCount; ++k) {
      if (boundaries[k] >= s[m].right) {
        c = k;
        break;
      }
    }
    // The first block in group order keeps the column and later ones are left out.
    if (taken[static_cast<size_t>(c)]) continue;
    taken[static_cast<size_t>(c)] = true;
    kept.push_back(s[m]);
  }
  // The indices in best refer to s, so s is overwritten only after all kept blocks have been
  // copied out. The marks are cleared because the records go into the stored header.
  for (size_t k = 0; k < kept.size(); ++k) {
    s[k] = kept[k];
    s[k].examined = 0;
  }
  return static_cast<int>(kept.size());
}

int HeaderInto(BitmapRecord* bitmap, const RECT& r, int boundaryCount, const int32_t* boundaries,
               SegmentHeaderInfo* header) {
  vkip::WorkingBitmap work;
  VKIP_TRY(PreparePage(work, bitmap, false));
  vkip::WorkingBitmap crop;
  VKIP_TRY(vkip::Muted([&] {
    // The rectangle's edges are inclusive, hence the + 1: left 10 and right 109 make a crop 100
    // wide.
    return CropImageCopy(crop.get(), work.get(), VKIP_BITMAP_RECORD_SIZE, r.left, r.top, r.right - r.left + 1,
                         r.bottom - r.top + 1);
  }));
  VKIP_TRY(vkip::Muted(
      [&] { return ChangeBitsPerPixel(crop.get(), crop.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  int inverted = 0;
  VKIP_TRY(vkip::Muted([&] { return V_InvertedPageBitmap(crop.get(), &inverted, 0); }));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(crop.get(), 8); }));
  SegmentRecord* segments = nullptr;
  int count = 0;
  double gapRatio = 1.0;
  VKIP_TRY(FindSegments(crop.get(), &segments, &count, boundaries, boundaryCount, &gapRatio));
  // Holds the blocks so that the early returns below release them, until the header takes them
  // over.
  vkip::ScopedBlock<SegmentRecord> own(segments);
  count = SelectHeaderRow(segments, count, boundaries, boundaryCount);
  // One block gives no row to recognise: 0 is returned with the bitmap and header unchanged.
  if (count < 2) return 0;
  const RECT box = SegmentLayoutBox(segments, count);
  const double lw = box.right - box.left, lh = box.bottom - box.top;
  if (lw <= 0 || lh <= 0) return 0;
  // The last step that can fail, done before the header is written, so an error leaves no
  // half-filled header.
  VKIP_TRY(work.HandOverTo(bitmap));
  header->segments = own.release();
  header->count = count;
  header->inverted = inverted;
  header->gapRatio = gapRatio;
  // Margins between the marked rectangle and the blocks, as fractions of the blocks' box; the
  // blocks are in crop coordinates, so box.left is itself the left margin. For a box from 20 to
  // 420 and r.right - r.left = 500, the left ratio is 20 / 400 = 0.05 and the right one 80 / 400 =
  // 0.2.
  header->leftRatio = box.left / lw;
  header->rightRatio = (r.right - r.left - box.right) / lw;
  header->topRatio = box.top / lh;
  header->bottomRatio = (r.bottom - r.top - box.bottom) / lh;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) SegmentMatching_HeaderProcessing(BitmapRecord* bitmap, int left, int top, int right, int bottom,
                                               int boundaryCount, const int32_t* boundaries,
                                               SegmentHeaderInfo* header) {
  if (header == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  // Every block is placed in a column: at least one boundary is needed.
  if (boundaries == nullptr || boundaryCount < 1) return VKIP_ERR_PARAM;
  // Equal edges pass, since they mean a rectangle one pixel wide or high.
  if (right < left || bottom < top) return VKIP_ERR_PARAM;
  try {
    return HeaderInto(bitmap, RECT{left, top, right, bottom}, boundaryCount, boundaries, header);
  } catch (const std::bad_alloc&) {
    return VKIP_ERR_FAIL;
  }
}

// Tests only the rectangle pointer, which it must read; the other arguments are checked by the
// function it calls.
VKIP_API(int) SegmentMatching_HeaderProcessing2(BitmapRecord* bitmap, const RECT* rect, int boundaryCount,
                                                const int32_t* boundaries, SegmentHeaderInfo* header) {
  if (rect == nullptr) return VKIP_ERR_NULL;
  return SegmentMatching_HeaderProcessing(bitmap, rect->left, rect->top, rect->right, rect->bottom, boundaryCount,
                                          boundaries, header);
}

VKIP_API(int) SegmentMatching_FilledProcessing(BitmapRecord* bitmap, const SegmentHeaderInfo* header, RECT* rect,
                                               double* score) {
  if (rect == nullptr || score == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(CheckSegmentHeader(header));
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::WorkingBitmap work;
  // A header learnt from an inverted area is looked for on an inverted copy, so that its blocks
  // come out in the same polarity.
  VKIP_TRY(PreparePage(work, bitmap, header->inverted == 1));
  SegmentRecord* found = nullptr;
  int n = 0;
  // A copy, because FindSegments takes the ratio by address and the header is const. It is the
  // value HeaderInto got from the master page.
  double ratio = header->gapRatio;
  VKIP_TRY(FindSegments(work.get(), &found, &n, nullptr, 0, &ratio));
  vkip::ScopedBlock<SegmentRecord> own(found);
  RECT out{};
  double sc = 0;
  const int r = MatchHeaderSegments(header, found, n, &out, &sc);
  // Also the way out when no row matches; the bitmap, rect and score are still untouched here.
  if (r != VKIP_OK) return r;
  VKIP_TRY(work.HandOverTo(bitmap));
  *rect = out;
  *score = sc;
  return VKIP_OK;
}
