// Text page or picture: the two-level score of a grey page. A filter pulls
// every pixel towards the page's ink level or its paper level; the score is
// the share of pixels that then sit exactly at the two levels. Directly
// addressable pages are filtered in horizontal bands on the kernel's pool.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_cheques.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;

constexpr int kInkLast = 39, kPaperFirst = 180;

// ---------------------------------------------------------------- the filter

// One pixel of the pixel pass: c and its four neighbours.
inline int PixelPassValue(int c, const int (&n)[4], int ink, int paper, int current) {
  int nearest = 256, nearInk = 256, nearPaper = 256;
  for (int v : n) {
    nearest = std::min(nearest, std::abs(c - v));
    nearInk = std::min(nearInk, std::abs(ink - v));
    nearPaper = std::min(nearPaper, std::abs(paper - v));
  }
  if (nearest > 10) return c <= 128 ? ink : paper;
  if (nearInk < 20 && nearPaper < 20) return ink;
  return current;
}

#if defined(__SSE2__)
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// 0xFF where v is at most limit.
inline __m128i AtMost(__m128i v, int limit) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(limit))), _mm_setzero_si128());
}
#endif

// Pixel pass: output rows 0 .. h - 3 from input rows 1 .. h - 2 (the output
// already holds those rows), columns 1 .. w - 2. Sixteen pixels at a time
// where the vector unit allows (the same byte arithmetic), then one by one.
void PixelPass(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int w, int h, int ink,
               int paper) {
  for (int y = 1; y < h - 1; ++y) {
    const uint8_t* up = in + inStride * (y - 1);
    const uint8_t* row = in + inStride * y;
    const uint8_t* down = in + inStride * (y + 1);
    uint8_t* o = out + outStride * (y - 1);
    int x = 1;
#if defined(__SSE2__)
    const __m128i vInk = _mm_set1_epi8(static_cast<char>(ink)), vPaper = _mm_set1_epi8(static_cast<char>(paper));
    for (; x + 16 <= w - 1; x += 16) {
      auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
      const __m128i c = load(row + x), l = load(row + x - 1), r = load(row + x + 1), u = load(up + x),
                    d = load(down + x);
      const __m128i nearest =
          _mm_min_epu8(_mm_min_epu8(AbsDiff(c, l), AbsDiff(c, r)), _mm_min_epu8(AbsDiff(c, u), AbsDiff(c, d)));
      const __m128i nearInk = _mm_min_epu8(_mm_min_epu8(AbsDiff(vInk, l), AbsDiff(vInk, r)),
                                           _mm_min_epu8(AbsDiff(vInk, u), AbsDiff(vInk, d)));
      const __m128i nearPaper = _mm_min_epu8(_mm_min_epu8(AbsDiff(vPaper, l), AbsDiff(vPaper, r)),
                                             _mm_min_epu8(AbsDiff(vPaper, u), AbsDiff(vPaper, d)));
      const __m128i noise = _mm_xor_si128(AtMost(nearest, 10), _mm_set1_epi8(-1));
      const __m128i both = _mm_and_si128(AtMost(nearInk, 19), AtMost(nearPaper, 19));
      const __m128i current = load(o + x);
      const __m128i quiet = Select(both, vInk, current);
      const __m128i loud = Select(AtMost(c, 128), vInk, vPaper);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), Select(noise, loud, quiet));
    }
#endif
    for (; x < w - 1; ++x) {
      const int n[4] = {row[x - 1], row[x + 1], up[x], down[x]};
      o[x] = static_cast<uint8_t>(PixelPassValue(row[x], n, ink, paper, o[x]));
    }
  }
}

// Stroke pass on one row: a short dark stretch between two bright pixels
// becomes its darkest value, the bright pixels of the stretch the brighter
// of its ends.
void StrokePass(uint8_t* row, int w) {
  int previous = -1, darkest = 256;
  for (int x = 0; x < w; ++x) {
    const int v = row[x];
    if (v > 200) {
      if (previous >= 0 && previous != x - 1 && x - previous < 20 && darkest < 70) {
        const uint8_t bright = std::max(row[previous], row[x]);
        for (int p = previous; p < x; ++p) row[p] = row[p] < 100 ? static_cast<uint8_t>(darkest) : bright;
      }
      previous = x;
      darkest = 256;
    } else if (v < 70) {
      darkest = std::min(darkest, v);
    }
  }
}

// output: rows 1 .. h - 2 of band, filtered.
int FilterBandTwoLevel(BitmapRecord* output, BitmapRecord* band, int ink, int paper) {
  if (!VkbIsAddressable(output) || !VkbIsAddressable(band)) return VKIP_OK;
  VKIP_TRY(BeginImageAccess(band, 0));
  int r = BeginImageAccess(output, 0);
  if (r != VKIP_OK) return EndImageAccess(band, 0, r);
  const int w = band->pixelWidth;
  PixelPass(band->pixelData, band->rowStride, output->pixelData, output->rowStride, w, band->pixelHeight, ink, paper);
  for (int y = 0; y < output->pixelHeight; ++y) StrokePass(output->pixelData + static_cast<size_t>(output->rowStride) * y, w);
  r = EndImageAccess(output, 0, VKIP_OK);
  return EndImageAccess(band, 0, r);
}

// ---------------------------------------------------------------- the bands

// Large areas are counted into four tables in turn, so that runs of equal
// values (paper) do not wait on one counter, then added up.
void AddRowsToHistogram(const uint8_t* data, size_t stride, int w, int h, uint32_t* histogram) {
  if (static_cast<int64_t>(w) * h < 65536) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = data + stride * y;
      for (int x = 0; x < w; ++x) ++histogram[row[x]];
    }
    return;
  }
  uint32_t part[4][256] = {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = data + stride * y;
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      ++part[0][row[x]];
      ++part[1][row[x + 1]];
      ++part[2][row[x + 2]];
      ++part[3][row[x + 3]];
    }
    for (; x < w; ++x) ++part[0][row[x]];
  }
  for (int v = 0; v < 256; ++v) histogram[v] += part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

// Adds the bitmap's values to the histogram (a band's on its item's own
// thread).
int CountValues(BitmapRecord* band, uint32_t* histogram) {
  if (!VkbIsAddressable(band)) {
    ScopedBlock<uint8_t> row(VK_ALLOC(band->rowStride, 1));
    if (!row) return VKIP_ERR_FAIL;
    for (int y = 0; y < band->pixelHeight; ++y) {
      const int r = ReadImageRow(band, row.get(), y, band->rowStride);
      if (r < 0) return r;
      AddRowsToHistogram(row.get(), 0, band->pixelWidth, 1, histogram);
    }
    return VKIP_OK;
  }
  VKIP_TRY(BeginImageAccess(band, 0));
  AddRowsToHistogram(band->pixelData, band->rowStride, band->pixelWidth, band->pixelHeight, histogram);
  return EndImageAccess(band, 0, VKIP_OK);
}

struct BandFilterItem {
  int32_t* status;
  int32_t* pending;
  VKWaitEvent* event;
  BitmapRecord band;
  BitmapRecord output;
  uint32_t levels;  // paper << 16 | ink
  uint32_t histogram[256];  // of the filtered output, counted by the item
};

unsigned VKAPI BandFilterWorkItem(void* context) {
  BandFilterItem* item = static_cast<BandFilterItem*>(context);
  if (PoolStatus(item->status) == VKIP_OK) {
    int r = CropImageCopy(&item->output, &item->band, VKIP_BITMAP_RECORD_SIZE, 0, 1, item->band.pixelWidth,
                          item->band.pixelHeight - 2);
    if (r == VKIP_OK)
      r = FilterBandTwoLevel(&item->output, &item->band, static_cast<int>(item->levels & 0xFFFF),
                             static_cast<int>(item->levels >> 16));
    if (r == VKIP_OK) r = CountValues(&item->output, item->histogram);
    PoolKeepFailure(item->status, r);
  }
  if (item->event) PoolCountDown(item->pending, item->event);
  return 0;
}

// One band per core, with at least 20 rows in each band.
int BandCount(int H) {
  int bands = std::max(1, VADevozeDuridErazido::GetCoreCount());
  if (H / bands < 20) bands = std::max(1, H / 20);
  return bands;
}

// Rows y0 .. y1 - 1 of band b of H rows in `bands` bands.
void BandRows(int H, int b, int bands, int* y0, int* y1) {
  *y0 = std::clamp(static_cast<int>(static_cast<int64_t>(H) * b / bands), 0, H);
  *y1 = b == bands - 1 ? H : std::clamp(static_cast<int>(static_cast<int64_t>(H) * (b + 1) / bands), 0, H);
}

struct CountItem {
  int32_t* pending;
  VKWaitEvent* event;
  const uint8_t* rows;
  size_t stride;
  int width, height;
  uint32_t histogram[256];
};

unsigned VKAPI CountWorkItem(void* context) {
  CountItem* item = static_cast<CountItem*>(context);
  AddRowsToHistogram(item->rows, item->stride, item->width, item->height, item->histogram);
  PoolCountDown(item->pending, item->event);
  return 0;
}

// The histogram of a directly addressable page, its bands counted on the
// pool (the page is only read meanwhile).
int CountValuesInBands(BitmapRecord* page, uint32_t* histogram) {
  const int H = page->pixelHeight, bands = BandCount(H);
  ScopedBlock<CountItem> items(VK_ALLOC_ZEROED(bands, sizeof(CountItem)));
  if (!items) return VKIP_ERR_FAIL;
  PoolShared shared;
  if (shared.event.Create(0, 0) != 1) return VKIP_ERR_FAIL;
  shared.pending = bands;
  VKIP_TRY(BeginImageAccess(page, 0));
  int result = VKIP_OK;
  for (int b = 0; b < bands; ++b) {
    CountItem& item = items[b];
    int y0, y1;
    BandRows(H, b, bands, &y0, &y1);
    item.pending = &shared.pending;
    item.event = &shared.event;
    item.rows = page->pixelData + static_cast<size_t>(page->rowStride) * y0;
    item.stride = static_cast<size_t>(page->rowStride);
    item.width = page->pixelWidth;
    item.height = y1 - y0;
    if (VKThreadPool::QueueUserWorkItem(CountWorkItem, &item, 0) != 1) {
      result = VKIP_ERR_FAIL;
      PoolCountDown(&shared.pending, &shared.event);
    }
  }
  shared.event.WaitOne(0xFFFFFFFF);
  result = EndImageAccess(page, 0, result);
  if (result != VKIP_OK) return result;
  for (int b = 0; b < bands; ++b)
    for (int v = 0; v < 256; ++v) histogram[v] += items[b].histogram[v];
  return VKIP_OK;
}

// Filters the page in bands; *outputs receives bandCount filtered bands
// (owned by the caller: each band's data and then the array). histogram,
// when not null, receives the counts of every band's values added up (each
// item counts its own band).
int FilterBandsInParallel(BitmapRecord* page, BitmapRecord** outputs, int* bandCount, int paper, int ink,
                          uint32_t* histogram = nullptr) {
  const int H = page->pixelHeight;
  const int bands = BandCount(H);
  if (bandCount) *bandCount = bands;
  vkip::CallbackMute mute;

  ScopedBlock<BandFilterItem> items(VK_ALLOC_ZEROED(bands, sizeof(BandFilterItem)));
  ScopedBlock<BitmapRecord> out(VK_ALLOC_ZEROED(bands, sizeof(BitmapRecord)));
  if (!items || !out) return VKIP_ERR_FAIL;
  PoolShared shared;
  if (shared.event.Create(0, 0) != 1) return VKIP_ERR_FAIL;
  shared.status = VKIP_OK;
  shared.pending = bands;

  int queueFailure = VKIP_OK;
  for (int b = 0; b < bands; ++b) {
    BandFilterItem& item = items[b];
    item.status = &shared.status;
    item.pending = &shared.pending;
    item.event = &shared.event;
    item.levels = static_cast<uint32_t>(paper) << 16 | static_cast<uint32_t>(ink);
    int y0, y1;
    BandRows(H, b, bands, &y0, &y1);
    const int top = std::max(y0 - 1, 0), end = std::min(H, y1 + 1);
    const int r = CropImageCopy(&item.band, page, VKIP_BITMAP_RECORD_SIZE, 0, top, page->pixelWidth, end - top);
    if (r != VKIP_OK) {
      // Not queued: its failure is kept and the launcher counts it off.
      PoolKeepFailure(&shared.status, r);
      PoolCountDown(&shared.pending, &shared.event);
      continue;
    }
    if (VKThreadPool::QueueUserWorkItem(BandFilterWorkItem, &item, 0) != 1) {
      queueFailure = VKIP_ERR_FAIL;
      PoolCountDown(&shared.pending, &shared.event);
    }
  }
  // Every band was either queued or counted off here, so the event is set
  // exactly once, by whoever brought the count to 0.
  shared.event.WaitOne(0xFFFFFFFF);

  int result = queueFailure != VKIP_OK ? queueFailure : PoolStatus(&shared.status);
  for (int b = 0; b < bands; ++b) {
    FreeImageData(&items[b].band);
    if (result == VKIP_OK) {
      const int r = CopyImageRecord(&out[b], &items[b].output, VKIP_BITMAP_RECORD_SIZE);
      if (r != VKIP_OK) result = r;
    }
  }
  if (result != VKIP_OK) {
    for (int b = 0; b < bands; ++b) FreeImageData(&items[b].output);
    return result;
  }
  if (histogram)
    for (int b = 0; b < bands; ++b)
      for (int v = 0; v < 256; ++v) histogram[v] += items[b].histogram[v];
  *outputs = out.release();
  return VKIP_OK;
}

// ---------------------------------------------------------------- the score

// The highest percentage of the range (first on ties, only above 0); -1
// when there is none.
int Peak(const float* percent, int first, int last) {
  int best = -1;
  for (int v = first; v <= last; ++v)
    if (percent[v] > 0.0f && (best < 0 || percent[v] > percent[best])) best = v;
  return best;
}

void Percentages(const uint32_t* histogram, double pixels, float floor, float* percent) {
  for (int v = 0; v < 256; ++v) {
    const float p = static_cast<float>(histogram[v] / pixels * 100.0);
    percent[v] = p < floor ? 0.0f : p;
  }
}

// Histogram of the filtered page, the pool's way (rows 0 and H - 1 left
// out).
int FilteredHistogramInBands(BitmapRecord* page, int ink, int paper, uint32_t* histogram) {
  BitmapRecord* bands = nullptr;
  int count = 0;
  VKIP_TRY(FilterBandsInParallel(page, &bands, &count, paper, ink, histogram));
  for (int b = 0; b < count; ++b) FreeImageData(&bands[b]);
  VK_FREE(bands);
  return VKIP_OK;
}

// The same filter on the calling thread, for pages read row by row.
int FilteredHistogramByRows(BitmapRecord* page, int ink, int paper, uint32_t* histogram) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  const size_t stride = static_cast<size_t>(page->rowStride);
  ScopedBlock<uint8_t> in(VK_ALLOC(stride * h, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(stride * h, 1));
  if (!in || !out) return VKIP_ERR_FAIL;
  for (int y = 0; y < h; ++y) {
    const int r = ReadImageRow(page, in.get() + stride * y, y, page->rowStride);
    if (r < 0) return r;
  }
  std::memcpy(out.get(), in.get(), stride * h);
  if (h >= 3) PixelPass(in.get(), stride, out.get() + stride, stride, w, h, ink, paper);
  for (int y = 0; y < h; ++y) StrokePass(out.get() + stride * y, w);
  AddRowsToHistogram(out.get(), stride, w, h, histogram);
  return VKIP_OK;
}

}  // namespace

int vkip::ScoreTwoLevelContent(BitmapRecord* page, int* passed, int threshold, float* score) {
  *score = 1.0f;
  *passed = 0;
  const double pixels = static_cast<double>(page->pixelWidth) * page->pixelHeight;
  uint32_t histogram[256] = {};
  const bool inBands = VkbIsAddressable(page) && page->pixelHeight >= 3;
  VKIP_TRY(inBands ? CountValuesInBands(page, histogram) : CountValues(page, histogram));
  float percent[256];
  Percentages(histogram, pixels, 0.01f, percent);
  const int ink0 = Peak(percent, 0, kInkLast), paper0 = Peak(percent, kPaperFirst, 255);
  const int ink = ink0 < 0 ? 0 : ink0, paper = paper0 < 0 ? 255 : paper0;

  std::memset(histogram, 0, sizeof histogram);
  if (inBands)
    VKIP_TRY(FilteredHistogramInBands(page, ink, paper, histogram));
  else
    VKIP_TRY(FilteredHistogramByRows(page, ink, paper, histogram));
  Percentages(histogram, pixels, 0.009f, percent);
  const int inkPeak = Peak(percent, 0, kInkLast), paperPeak = Peak(percent, kPaperFirst, 255);
  if (inkPeak < 0 || paperPeak < 0) return VKIP_OK;
  *score = (percent[inkPeak] + percent[paperPeak]) / 100.0f;
  *passed = *score > threshold / 100.0f ? 1 : 0;
  return VKIP_OK;
}

namespace {

// ---------------------------------------------------------------- colour

bool IsColouredPixel(int a, int b, int c, int level) {
  const int mx = std::max({a, b, c}), mn = std::min({a, b, c}), range = mx - mn;
  if (!(mx >= 100 || range > mx / 2)) return false;
  if (mx >= 171 && mx <= 199 && range <= 40) return false;
  if (range <= 20 || mx < 50) return false;
  return 255 - mn * 255 / mx > level;
}

int TestColourContent(BitmapRecord* page, int* nearlyGrey, int level) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  const size_t stride = static_cast<size_t>(page->rowStride);
  const bool direct = VkbIsAddressable(page) != 0;
  ScopedBlock<uint8_t> buffer;
  if (direct) {
    VKIP_TRY(BeginImageAccess(page, 0));
  } else {
    buffer.reset(VK_ALLOC(stride, 1));
    if (!buffer) return VKIP_ERR_FAIL;
  }
  long coloured = 0;
  int r = VKIP_OK;
  for (int y = 0; y < h && coloured < 11; ++y) {
    const uint8_t* row;
    if (direct) {
      row = page->pixelData + stride * y;
    } else {
      r = ReadImageRow(page, buffer.get(), y, page->rowStride);
      if (r < 0) break;
      r = VKIP_OK;
      row = buffer.get();
    }
    for (int x = 0; x < w; ++x, row += 3)
      if (IsColouredPixel(row[0], row[1], row[2], level)) ++coloured;
  }
  if (direct) r = EndImageAccess(page, 0, r);
  if (r != VKIP_OK) return r;
  *nearlyGrey = coloured < 11 ? 1 : 0;
  return VKIP_OK;
}

// ---------------------------------------------------------------- exports

int CheckArguments(BitmapRecord* bitmap, const void* out) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  if (!out) return VKIP_ERR_NULL;
  vkip::FixHighBit(bitmap);
  return VKIP_OK;
}

// The working copy: grey or 24-bit (colour order 1), in the top-left view.
int PrepareCopy(BitmapRecord* bitmap, vkip::WorkingBitmap* copy) {
  VKIP_TRY(copy->Duplicate(bitmap));
  BitmapRecord* c = copy->get();
  if (!IsGrayImage(c) && c->bitDepth != 24)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(c, c, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  return vkip::Muted([&] { return ChangeBitmapOrientation(c, c, VKIP_BITMAP_RECORD_SIZE, 1); });
}

int ToGrey8(BitmapRecord* b) {
  return vkip::Muted([&] { return ConvertToGray(b, 8); });
}

}  // namespace

VKIP_API(int) V_DocumentSegmentBitmap(BitmapRecord* bitmap, int* isDocument, int flags) {
  VKIP_TRY(CheckArguments(bitmap, isDocument));
  *isDocument = 0;
  const bool loose = (flags & 1) != 0;
  const int threshold = loose ? 75 : 99, colourLevel = loose ? 100 : 80;
  vkip::WorkingBitmap copy;
  VKIP_TRY(PrepareCopy(bitmap, &copy));
  BitmapRecord* c = copy.get();
  float score = 1.0f;
  switch (c->bitDepth) {
    case 1:
      *isDocument = 1;
      return VKIP_OK;
    case 24: {
      int nearlyGrey = 0;
      VKIP_TRY(TestColourContent(c, &nearlyGrey, colourLevel));
      if (!nearlyGrey) return VKIP_OK;
      VKIP_TRY(ToGrey8(c));
      return vkip::ScoreTwoLevelContent(c, isDocument, threshold, &score);
    }
    case 8:
      VKIP_TRY(ToGrey8(c));
      return vkip::ScoreTwoLevelContent(c, isDocument, threshold, &score);
    default:
      return VKIP_OK;
  }
}

VKIP_API(int) V_IsFigureImage(BitmapRecord* bitmap, int* isFigure) {
  VKIP_TRY(CheckArguments(bitmap, isFigure));
  *isFigure = 0;
  vkip::WorkingBitmap copy;
  VKIP_TRY(PrepareCopy(bitmap, &copy));
  BitmapRecord* c = copy.get();
  if (c->bitDepth == 1) return VKIP_OK;
  float score = 1.0f;
  int passed = 0;
  VKIP_TRY(ToGrey8(c));
  VKIP_TRY(vkip::ScoreTwoLevelContent(c, &passed, 85, &score));
  *isFigure = score < 0.4f ? 1 : 0;
  return VKIP_OK;
}
