// Correlation over a list of templates: at every window position of the
// search the template with the smallest sum of absolute differences within
// the limit wins (the earlier one on equal sums), and its index is reported
// beside the point. Found windows are kept in a mask of the search area;
// points are bitmap coordinates.
//
// The list's items are shallow records of the list; a template in another
// view is turned on a copy of its own, so the list is never written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "vkipcore.h"
#include "vkipcore_colour.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ImageRows;
using vkip::ScopedBlock;

// State shared by the row passes of one search. points and indexes are parallel arrays with room
// for maximum entries, and *count is both the result and the next free slot in them. mask has the
// size of the search area, not of the whole bitmap.
struct ListSearch {
  const ImageRows* image;
  const ImageRows* templ;  // count templates
  int templates;
  uint8_t* mask;
  POINT* points;
  uint32_t* indexes;
  int maximum;
  int* count;
  int xStep;
  // Largest accepted sum over all samples of a whole window, not per sample.
  uint64_t limit;
  int originX;
};

// Tests the windows whose top row is r in the search area; y is the same row in bitmap
// coordinates. The caller ensures that r + th stays within the area and that a slot is free,
// because a point is stored before *count is compared with the maximum.
template <bool kWide>
void MatchRowWindowsList(ListSearch& s, int r, int y) {
  const int tw = s.templ[0].width, th = s.templ[0].height, ww = s.image->width;
  auto marked = [&](int mx, int my) { return s.mask[static_cast<size_t>(my) * ww + mx] != 0; };
  // Positions advance in 64 bits: a step up to INT_MAX must leave the row,
  // not wrap to a negative column.
  for (int64_t next = 0; next <= ww - tw;) {
    const int x = static_cast<int>(next);
    // Tested and marked windows are both tw x th, so an overlap always puts a corner of this one
    // in a marked area. While nothing is found the mask is all zero and need not be read.
    if (*s.count > 0 &&
        (marked(x, r) || marked(x, r + th - 1) || marked(x + tw - 1, r) || marked(x + tw - 1, r + th - 1))) {
      next += s.xStep;
      continue;
    }
    int best = -1;
    uint64_t bestSum = 0;
    // The bound tightens with each winner. With a limit of 1000 and a first sum of 600, the next
    // template is held to 599, so another 600 loses and the earlier index stays.
    for (int i = 0; i < s.templates; ++i) {
      // A later template wins only with a smaller sum.
      const uint64_t bound = best < 0 ? s.limit : bestSum - 1;
      if (best >= 0 && bestSum == 0) break;
      const uint64_t sum = vkip::WindowSad<kWide>(*s.image, s.templ[i], x, r, bound);
      if (sum <= bound) {
        best = i;
        bestSum = sum;
        // No later sum can be below 0; leaving here also keeps bestSum - 1 from wrapping.
        if (sum == 0) break;
      }
    }
    if (best < 0) {
      next += s.xStep;
      continue;
    }
    s.points[*s.count] = POINT{s.originX + x, y};
    s.indexes[*s.count] = static_cast<uint32_t>(best);
    // The mask is indexed by r, the row in the search area, not by y.
    for (int j = 0; j < th; ++j) std::memset(s.mask + static_cast<size_t>(r + j) * ww + x, 1, static_cast<size_t>(tw));
    if (++*s.count >= s.maximum) return;
    // Resumes at the first column clear of the found window, which can shift the step grid: with
    // tw 10 and xStep 4, a hit at 8 is followed by 18, then 22.
    next += tw;
  }
}

int CorrelationListSearch(BitmapRecord* bitmap, BitmapRecord* templates, int templateCount, POINT* points,
                          uint32_t* indexes, int maximum, int* count, int xStep, int yStep, int d, int mode,
                          const RECT& work, vkip::ExportFrame& frame) {
  const int ww = work.right - work.left, wh = work.bottom - work.top;
  // This is raw memory, so each ImageRows is constructed in place and must be destroyed by hand.
  // release is declared after rows and therefore runs before the block is freed, on early returns
  // too.
  ScopedBlock<ImageRows> rows(VK_ALLOC(static_cast<size_t>(templateCount), sizeof(ImageRows)));
  if (!rows) return VKIP_ERR_FAIL;
  for (int i = 0; i < templateCount; ++i) new (&rows[i]) ImageRows();
  struct Release {  // ends the rows before their array goes
    ImageRows* a;
    int n;
    ~Release() {
      for (int i = 0; i < n; ++i) a[i].~ImageRows();
    }
  } release{rows.get(), templateCount};
  // Keeps ww - tw and wh - th from going negative; the loops and the progress divisor below rely
  // on that.
  if (templates[0].pixelWidth > ww || templates[0].pixelHeight > wh) return VKIP_ERR_PARAM;
  VKIP_TRY(frame.StartProgress(true));
  int last = -1;
  // Passes a percentage on only when it differs from the last one; loading takes the range up to
  // 20, the search the rest.
  auto report = [&](int p) -> int {
    if (p == last) return VKIP_OK;
    last = p;
    return frame.Report(p);
  };
  for (int i = 0; i < templateCount; ++i) {
    BitmapRecord* t = &templates[i];
    VKIP_TRY(rows[i].Load(t, mode, RECT{0, 0, t->pixelWidth, t->pixelHeight}));
    if (i > 0) VKIP_TRY(report(16 * i / templateCount));
  }
  ImageRows image;
  VKIP_TRY(image.Load(bitmap, mode, work));
  VKIP_TRY(report(18));
  for (int i = 0; i < templateCount; ++i)
    if (rows[i].samples != image.samples || rows[i].bits != image.bits) return VKIP_ERR_PARAM;
  ScopedBlock<uint8_t> mask(VK_ALLOC_ZEROED(static_cast<size_t>(ww) * static_cast<size_t>(wh), 1));
  if (!mask) return VKIP_ERR_FAIL;
  VKIP_TRY(report(20));

  const int tw = rows[0].width, th = rows[0].height;
  // d is on the 0 to 255 scale; 257 stretches it to 16 bits, since 255 x 257 = 65535. A d of 51
  // becomes 13107.
  const uint64_t perSample = static_cast<uint64_t>(d) * (image.bits == 16 ? 257u : 1u);
  ListSearch s{&image, rows.get(), templateCount, mask.get(), points, indexes, maximum, count, xStep,
               static_cast<uint64_t>(tw) * static_cast<uint64_t>(th) * static_cast<uint64_t>(image.samples) * perSample,
               static_cast<int>(work.left)};
  for (int64_t k = 0;; ++k) {
    const int64_t r = k * yStep;
    if (r > wh - th) break;
    const int y = static_cast<int>(work.top + r);
    if (image.bits == 16)
      MatchRowWindowsList<true>(s, static_cast<int>(r), y);
    else
      MatchRowWindowsList<false>(s, static_cast<int>(r), y);
    if (*count >= maximum) break;
    // Maps r to 20 through 98. With wh 100, th 20 and r 40, 40 * 79 / 81 gives 39, reported as 59.
    // The + 1 avoids a division by zero when the template is as high as the area.
    if (k > 0) VKIP_TRY(report(static_cast<int>(r * 79 / (wh - th + 1)) + 20));
  }
  return VKIP_OK;
}

// The list's templates as records the search may read: shallow records for
// those in the top-left view, turned deep copies for the others.
class TemplateSet {
 public:
  // Frees only the copies made by Turn; the pixels of shallow records belong to the list.
  ~TemplateSet() {
    if (!records_ || !owned_) return;
    for (int i = 0; i < count_; ++i)
      if (owned_[i] && (records_[i].stateFlags & VKB_STATE_ALLOCATED)) FreeImageData(&records_[i]);
  }
  int Init(int count) {
    count_ = count;
    records_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(count), sizeof(BitmapRecord)));
    owned_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(count), 1));
    return (records_ && owned_) ? VKIP_OK : VKIP_ERR_FAIL;
  }
  BitmapRecord* Get(int i) { return &records_[i]; }
  // Replaces shallow record i by a deep copy in view 1. The slot is cleared first, with item
  // keeping the source, and owned_ is set before the turn so that a failed turn still frees the
  // copy.
  int Turn(int i) {
    BitmapRecord item = records_[i];
    std::memset(&records_[i], 0, sizeof(BitmapRecord));
    VKIP_TRY(vkip::Muted([&] { return DuplicateImage(&records_[i], &item, VKIP_BITMAP_RECORD_SIZE); }));
    owned_[i] = 1;
    return vkip::Muted(
        [&] { return CopyWithOrientation(nullptr, &records_[i], records_[i].recordSize, 1, 0); });
  }
  BitmapRecord* Records() { return records_.get(); }

 private:
  ScopedBlock<BitmapRecord> records_;
  ScopedBlock<uint8_t> owned_;
  int count_ = 0;
};

}  // namespace

VKIP_API(int) V_CorrelationListBitmap(BitmapRecord* bitmap, VKImageList* templates, POINT* points,
                                      uint32_t* indexes, int maxPoints, int* count, int xStep, int yStep,
                                      int threshold, uint32_t flags) {
  if (count) *count = 0;
  VKIP_TRY(vkip::CheckReserved(flags));
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  if (xStep < 1 || yStep < 1 || threshold < 0 || threshold > 100 || count == nullptr || maxPoints < 0)
    return VKIP_ERR_PARAM;
  // Succeeds before points, indexes or the templates are looked at.
  if (maxPoints == 0) {
    CancelProgress();
    return VKIP_OK;
  }
  if (points == nullptr || indexes == nullptr) return VKIP_ERR_PARAM;

  int32_t n = 0;
  VKIP_TRY(ImageListCount(templates, &n));
  if (n <= 0) return VKIP_ERR_PARAM;
  const bool bitmapGrey = IsGrayImage(bitmap) != 0;
  const bool bitmapDeep = vkip::IsDeepClass(bitmap);
  TemplateSet set;
  VKIP_TRY(set.Init(n));
  int greyCount = 0, deepCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    BitmapRecord* t = set.Get(i);
    VKIP_TRY(ImageListGet(templates, i, t, VKIP_BITMAP_RECORD_SIZE));
    if (!vkip::IsAcceptedRecordSize(t->recordSize)) return VKIP_ERR_SIZE;
    if (!(t->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
    if (t->pixelWidth != set.Get(0)->pixelWidth || t->pixelHeight != set.Get(0)->pixelHeight)
      return VKIP_ERR_PARAM;
    if (vkip::IsSigned(t)) return VKIP_ERR_SIGNED;
    VKIP_TRY(vkip::CheckFormat(t));
    if (IsGrayImage(t)) ++greyCount;
    if (vkip::IsDeepClass(t)) ++deepCount;
    if (t->viewCode != 1) VKIP_TRY(set.Turn(i));
  }
  if (set.Get(0)->pixelWidth < 1 || set.Get(0)->pixelHeight < 1) return VKIP_ERR_PARAM;

  // A single bitmap or template outside the deep class brings all of them down to 8-bit samples.
  const bool allDeep = bitmapDeep && deepCount == n;
  int mode;
  // One mode serves all images so that their samples can be compared one to one; a single grey
  // image makes the whole search grey.
  if (bitmapGrey || greyCount > 0)
    mode = allDeep ? VKP_MODE_GRAY16 : VKP_MODE_GRAY8;
  else
    mode = allDeep ? VKP_MODE_COLOR16 : VKP_MODE_BGR;

  vkip::WorkingBitmap imageCopy;
  BitmapRecord* image = bitmap;
  VKIP_TRY(vkip::ReadableTopLeft(bitmap, imageCopy, &image));
  vkip::ExportFrame frame;
  const RECT turnedWork = vkip::RegionBounds(image);
  // Threshold 0 gives 255, 80 gives 255 - 204 = 51, and 100 gives 0, which accepts exact matches
  // only.
  const int d = 255 - threshold * 255 / 100;
  const int r = CorrelationListSearch(image, set.Records(), n, points, indexes, maxPoints, count, xStep, yStep, d,
                                      mode, turnedWork, frame);
  // After a failure or a cancelled search, entries may already be stored in points and indexes; a
  // count of 0 disowns them.
  if (r != VKIP_OK) *count = 0;
  return frame.Finish(r);
}
