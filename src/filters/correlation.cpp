// Correlation search: the places where a template occurs in a bitmap.
//
// A window of the template's size slides over the search area (the
// bitmap's region bounds, or the whole bitmap) in x and y steps. Its
// difference from the template is the sum of the absolute differences of
// their samples; a window whose sum stays within tw x th x s x d (d the
// per-sample limit of the threshold) is found, and its top-left corner
// reported in bitmap coordinates. A window that overlaps one already found
// is skipped: found windows are marked in a mask of the search area, and
// since all windows have the same size, one of the four corners of an
// overlapping window always lies in a marked one.
//
// Both images are read once into rows of equal samples; the sum of a window
// stops at the first row that takes it over the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "vkipcore.h"
#include "vkipcore_colour.h"
#include "vkipcore_frame.h"

namespace vkip {

uint64_t SadRow8(const uint8_t* a, const uint8_t* b, int n) {
  int i = 0;
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  uint64_t s = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  for (; i < n; ++i) s += static_cast<uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return s;
}

uint64_t SadRow16(const uint16_t* a, const uint16_t* b, int n) {
  uint64_t s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return s;
}

int ImageRows::Load(BitmapRecord* b, int mode, const RECT& rect) {
  ScopedRowReader reader;
  VKIP_TRY(reader.Open(b, mode));
  samples = GetReaderSamplesPerPixel(reader.get());
  bits = GetReaderBitsPerSample(reader.get());
  width = rect.right - rect.left;
  height = rect.bottom - rect.top;
  rowBytes = static_cast<size_t>(width) * samples * (bits / 8);
  ScopedBlock<uint8_t> buffer(AllocRowBuffer(reader.get()));
  data.reset(VK_ALLOC(static_cast<size_t>(height) * rowBytes + 16u, 1));
  if (!buffer || !data) return VKIP_ERR_FAIL;
  const size_t skip = static_cast<size_t>(rect.left) * samples * (bits / 8);
  for (int y = 0; y < height; ++y) {
    VKIP_TRY(ReadRow(reader.get(), buffer.get(), rect.top + y, nullptr, nullptr));
    std::memcpy(Row(y), buffer.get() + skip, rowBytes);
  }
  return VKIP_OK;
}

bool IsDeepClass(const BitmapRecord* b) {
  const int d = b->bitDepth;
  return d == 12 || d == 48 || d == 64 || (d == 16 && IsGrayImage(b));
}

}  // namespace vkip

namespace {

using vkip::ImageRows;
using vkip::ScopedBlock;

struct Search {
  const ImageRows* image;
  const ImageRows* templ;
  uint8_t* mask;  // image->width x image->height, 1 where a found window lies
  POINT* points;
  int maximum;
  int* count;
  int xStep;
  uint64_t limit;  // of a whole window
  int originX, originY;
};

bool Marked(const Search& s, int x, int y) {
  return s.mask[static_cast<size_t>(y) * s.image->width + x] != 0;
}

// Within the limit: the sum of the window at (x, r), stopped as soon as a
// row takes it over.
template <bool kWide>
bool WithinLimit(const Search& s, int x, int r) {
  return vkip::WindowSad<kWide>(*s.image, *s.templ, x, r, s.limit) <= s.limit;
}

template <bool kWide>
void MatchRowWindows(Search& s, int r) {
  const int tw = s.templ->width, th = s.templ->height, ww = s.image->width;
  if (*s.count >= s.maximum || tw > ww) return;
  // Positions advance in 64 bits: a step up to INT_MAX must leave the row,
  // not wrap to a negative column.
  for (int64_t next = 0; next + tw <= ww;) {
    const int x = static_cast<int>(next);
    if (*s.count > 0 && (Marked(s, x, r) || Marked(s, x, r + th - 1) || Marked(s, x + tw - 1, r) ||
                         Marked(s, x + tw - 1, r + th - 1))) {
      next += s.xStep;
      continue;
    }
    if (!WithinLimit<kWide>(s, x, r)) {
      next += s.xStep;
      continue;
    }
    s.points[*s.count] = POINT{s.originX + x, s.originY + r};
    for (int j = 0; j < th; ++j) std::memset(s.mask + static_cast<size_t>(r + j) * ww + x, 1, static_cast<size_t>(tw));
    if (++*s.count >= s.maximum) return;
    next += static_cast<int64_t>(tw) - 1 + s.xStep;
  }
}

struct Format {
  bool grey;
  bool deep;
};

Format FormatOf(const BitmapRecord* b) { return {IsGrayImage(b) != 0, vkip::IsDeepClass(b)}; }

int CorrelationSearch(BitmapRecord* bitmap, BitmapRecord* templ, POINT* points, int maximum, int* count, int xStep,
                      int yStep, int d, vkip::ExportFrame& frame) {
  const RECT work = vkip::RegionBounds(bitmap);
  const RECT window = vkip::RegionBounds(templ);
  const int ww = work.right - work.left, wh = work.bottom - work.top;
  const int tw = window.right - window.left, th = window.bottom - window.top;
  if (tw <= 0 || th <= 0 || tw > ww || th > wh) return VKIP_ERR_PARAM;

  // Rows of equal samples: the same form when both agree; otherwise colour
  // bytes for two colour images, grey of the shared class when only the
  // sample count differs, grey bytes when the classes differ.
  const Format fb = FormatOf(bitmap), ft = FormatOf(templ);
  int mode = VKP_MODE_SAMPLES;
  vkip::WorkingBitmap greyCopy;
  BitmapRecord* readImage = bitmap;
  BitmapRecord* readTempl = templ;
  if (fb.grey == ft.grey && fb.deep == ft.deep) {
    mode = VKP_MODE_SAMPLES;
  } else if (!fb.grey && !ft.grey) {
    mode = VKP_MODE_BGR;
  } else if (fb.deep == ft.deep) {
    BitmapRecord* colour = fb.grey ? templ : bitmap;
    VKIP_TRY(greyCopy.Duplicate(colour));
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(greyCopy.get(), fb.deep ? 16 : 8); }));
    (fb.grey ? readTempl : readImage) = greyCopy.get();
  } else {
    mode = VKP_MODE_GRAY8;
  }

  ImageRows tr, ir;
  VKIP_TRY(tr.Load(readTempl, mode, window));
  VKIP_TRY(frame.StartProgress(true));
  VKIP_TRY(ir.Load(readImage, mode, work));
  greyCopy.reset();
  if (tr.samples != ir.samples || tr.bits != ir.bits) return VKIP_ERR_PARAM;

  ScopedBlock<uint8_t> mask(VK_ALLOC_ZEROED(static_cast<size_t>(ww) * static_cast<size_t>(wh), 1));
  if (!mask) return VKIP_ERR_FAIL;
  const uint64_t perSample = static_cast<uint64_t>(d) * (ir.bits == 16 ? 257u : 1u);
  Search s{&ir, &tr, mask.get(), points, maximum, count, xStep,
           static_cast<uint64_t>(tw) * static_cast<uint64_t>(th) * static_cast<uint64_t>(ir.samples) * perSample,
           static_cast<int>(work.left), static_cast<int>(work.top)};
  *count = 0;
  int last = -1;
  for (int64_t k = 0;; ++k) {
    const int64_t r = k * yStep;
    if (r + th > wh) break;
    if (ir.bits == 16)
      MatchRowWindows<true>(s, static_cast<int>(r));
    else
      MatchRowWindows<false>(s, static_cast<int>(r));
    if (*count >= maximum) break;
    if (k > 0) {
      const int p = static_cast<int>(r * 99 / wh);
      if (p != last) {
        last = p;
        VKIP_TRY(frame.Report(p));
      }
    }
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_CorrelationBitmap(BitmapRecord* bitmap, BitmapRecord* templ, POINT* points, int maxPoints,
                                  int* count, int xStep, int yStep, int threshold, uint32_t flags) {
  VKIP_TRY(vkip::CheckReserved(flags));
  if (bitmap) VKIP_TRY(vkip::CheckRecordSize(bitmap));
  if (templ) VKIP_TRY(vkip::CheckRecordSize(templ));
  if (bitmap) VKIP_TRY(vkip::CheckFormat(bitmap));
  if (templ) VKIP_TRY(vkip::CheckFormat(templ));
  if (bitmap == nullptr || templ == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED) ||
      !(templ->stateFlags & VKB_STATE_ALLOCATED))
    return VKIP_ERR_NOBITMAP;
  if (xStep < 1 || yStep < 1 || threshold < 0 || threshold > 100 || count == nullptr || maxPoints < 0)
    return VKIP_ERR_PARAM;
  *count = 0;
  if (maxPoints == 0) {
    CancelProgress();
    return VKIP_OK;
  }
  if (points == nullptr) return VKIP_ERR_PARAM;

  // Signed samples and other views are read from converted copies, so the
  // caller's images stay as they are on every path.
  vkip::WorkingBitmap imageCopy, templCopy;
  BitmapRecord* image = bitmap;
  BitmapRecord* pattern = templ;
  VKIP_TRY(vkip::ReadableTopLeft(bitmap, imageCopy, &image));
  VKIP_TRY(vkip::ReadableTopLeft(templ, templCopy, &pattern));
  vkip::ExportFrame frame;
  const int d = 255 - threshold * 255 / 100;
  const int r = CorrelationSearch(image, pattern, points, maxPoints, count, xStep, yStep, d, frame);
  if (r != VKIP_OK) *count = 0;
  return frame.Finish(r);
}
