// Fast magic wand: an engine keeps a copy of the bitmap and one mark bit per
// pixel across calls; each call grows a 4-connected object from a seed as
// runs of a row (a span fill): a run is widened left and right as far as its
// pixels are free, then the free runs it touches in the rows above and below
// become runs of their own. Free means not marked and passing the colour test
// against the seed; both are taken 64 pixels at a time (a word of marks, a
// word of test results), so the fill works on words, not pixels. Marks
// persist, so a later object never runs through pixels an earlier one took;
// the seed itself always belongs to its object. A seed an earlier object
// took grows along its column first: when the pixel above or below it is
// free, its own run is the seed alone, and its left and right neighbours
// join only through other pixels of the object (as the engine has always
// answered for such seeds).
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_regiontools.h"

namespace {

void FreeEngine(FastMagicWandEngine* e) {
  if (!e) return;
  if (e->marks) VK_FREE(e->marks);
  if (e->spans) VK_FREE(e->spans);
  if (e->copy) {
    FreeImageData(e->copy);
    VK_FREE(e->copy);
  }
  VK_FREE(e);
}

// The colour test against the seed: per channel |S - C| below the
// tolerance, or equal (grey level for 8 bits, exact colour for depths other
// than 8, 24 and 32).
class ColourTest {
 public:
  ColourTest(int bits, COLORREF seed, int32_t tolerance) : bits_(bits), tol_(tolerance), seed_(seed) {
    if (bits_ == 8) seedGrey_ = Grey(seed);
  }
  bool operator()(COLORREF c) const {
    if (bits_ == 24 || bits_ == 32) {
      for (int shift = 0; shift <= 16; shift += 8)
        if (!Near(static_cast<int32_t>((seed_ >> shift) & 0xFF), static_cast<int32_t>((c >> shift) & 0xFF)))
          return false;
      return true;
    }
    if (bits_ == 8) return Near(seedGrey_, Grey(c));
    return c == seed_;
  }

 private:
  static int32_t Grey(COLORREF c) {
    return static_cast<int32_t>((2 * (c & 0xFF) + 5 * ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) + 4) >> 3);
  }
  bool Near(int32_t s, int32_t c) const {
    return s == c || (s < static_cast<int64_t>(c) + tol_ && s > static_cast<int64_t>(c) - tol_);
  }
  int bits_;
  int64_t tol_;
  COLORREF seed_;
  int32_t seedGrey_ = 0;
};

// The free pixels of the engine's copy for one wand call: a pixel is free
// when it lies inside the bitmap, is not marked and passes the colour test.
// 8-bit rows in memory are tested a word of 64 pixels at a time (bit i of
// Free(y, k) for pixel (64 k + i, y)); other bitmaps a pixel at a time
// (At), as each pixel is read through the kernel.
class FreePixels {
 public:
  FreePixels(FastMagicWandEngine* e, COLORREF seed, int32_t tolerance)
      : e_(e), copy_(e->copy), w_(e->copy->pixelWidth), stored_(e->copy), passes_(e->bitsPerPixel, seed, tolerance) {
    // 8-bit rows in memory: the test depends on the sample alone, so it is
    // made once per sample value; a table that passes one interval of
    // values (the usual grey palette) is tested 16 samples at a time.
    direct_ = stored_.direct() && copy_->bitDepth == 8;
    if (!direct_) return;
    int lo = -1, hi = -1;
    for (uint32_t v = 0; v < 256; ++v) {
      const RGBQUAD* q = copy_->paletteEntries && v < copy_->paletteCount ? &copy_->paletteEntries[v] : nullptr;
      table_[v] = passes_(q ? RGB(q->rgbRed, q->rgbGreen, q->rgbBlue) : RGB(v, v, v));
      if (table_[v]) {
        if (lo < 0) lo = static_cast<int>(v);
        hi = static_cast<int>(v);
      }
    }
    interval_ = lo >= 0;
    for (int v = lo; interval_ && v <= hi; ++v) interval_ = table_[v];
    lo_ = static_cast<uint8_t>(lo < 0 ? 0 : lo);
    span_ = static_cast<uint8_t>(hi - lo);
  }

  bool Words() const { return direct_; }
  bool At(int32_t x, int32_t y) const {
    return !WandTookPixel(e_, x, y) && passes_(ReadPixelColor(copy_, y, x));
  }
  uint64_t Free(int32_t y, int32_t k) const {
    const uint64_t unmarked = ~e_->marks[static_cast<size_t>(y) * static_cast<size_t>(e_->markWords) + k];
    return unmarked ? Pass(y, k) & unmarked : 0;
  }

 private:
  uint64_t Pass(int32_t y, int32_t k) const {
    const int32_t x0 = k * 64;
    const int32_t count = w_ - x0 < 64 ? w_ - x0 : 64;
    uint64_t bits = 0;
    const uint8_t* row = stored_.Row(y) + x0;
#if defined(__SSE2__)
    if (interval_ && count == 64) {
      // v passes when v - lo <= hi - lo, unsigned.
      const __m128i lo = _mm_set1_epi8(static_cast<char>(lo_)), span = _mm_set1_epi8(static_cast<char>(span_));
      for (int j = 0; j < 4; ++j) {
        const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * j)), lo);
        const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, span), d));
        bits |= static_cast<uint64_t>(static_cast<uint16_t>(m)) << (16 * j);
      }
      return bits;
    }
#endif
    for (int32_t i = 0; i < count; ++i) bits |= static_cast<uint64_t>(table_[row[i]]) << i;
    return bits;
  }

  FastMagicWandEngine* e_;
  const BitmapRecord* copy_;
  int32_t w_;
  SampleRows stored_;
  ColourTest passes_;
  bool direct_ = false, interval_ = false;
  uint8_t lo_ = 0, span_ = 0;
  bool table_[256] = {};
};

// Sets bits from .. to of a row of 64-bit words.
void PaintRun(uint64_t* row, int32_t from, int32_t to) {
  const int32_t k0 = from >> 6, k1 = to >> 6;
  const uint64_t head = ~uint64_t{0} << (from & 63), tail = ~uint64_t{0} >> (63 - (to & 63));
  if (k0 == k1) {
    row[k0] |= head & tail;
    return;
  }
  row[k0] |= head;
  for (int32_t k = k0 + 1; k < k1; ++k) row[k] = ~uint64_t{0};
  row[k1] |= tail;
}

int CountTrailingZeros(uint64_t v) { return __builtin_ctzll(v); }
int HighestBit(uint64_t v) { return 63 - __builtin_clzll(v); }

// The span fill of one wand call over the free pixels.
class SpanFill {
 public:
  SpanFill(FastMagicWandEngine* e, const FreePixels& free)
      : e_(e),
        free_(free),
        w_(e->copy->pixelWidth),
        h_(e->copy->pixelHeight),
        markWords_(e->markWords),
        byWords_(free.Words()) {}

  // Fills from the seed; the spans are e->spans[0 .. count). false: no
  // memory for the span list.
  bool Run(int32_t x, int32_t y, size_t* count) {
    size_t n = 0;
    if (!Reserve(1)) return false;
    const bool columnFirst =
        WandTookPixel(e_, x, y) && ((y > 0 && IsFree(x, y - 1)) || (y + 1 < h_ && IsFree(x, y + 1)));
    const int32_t s = columnFirst ? x : RunStart(y, x - 1), t = columnFirst ? x : RunEnd(y, x + 1);
    Mark(y, s, t);
    e_->spans[n++] = {y, s, t};
    for (size_t i = 0; i < n; ++i) {
      const WandSpan span = e_->spans[i];
      for (const int32_t ny : {span.y - 1, span.y + 1}) {
        if (ny < 0 || ny >= h_) continue;
        for (int32_t p = span.x0; p <= span.x1;) {
          const int32_t a = NextFree(ny, p, span.x1);
          if (a < 0) break;
          const int32_t from = RunStart(ny, a - 1), to = RunEnd(ny, a + 1);
          Mark(ny, from, to);
          if (!Reserve(n + 1)) return false;
          e_->spans[n++] = {ny, from, to};
          p = to + 2;  // to + 1 is not free
        }
      }
    }
    *count = n;
    return true;
  }

 private:
  bool IsFree(int32_t x, int32_t y) const {
    return byWords_ ? (free_.Free(y, x >> 6) >> (x & 63)) & 1u : free_.At(x, y);
  }
  // The largest e >= p - 1 with p .. e all free.
  int32_t RunEnd(int32_t y, int32_t p) const {
    if (!byWords_) {
      while (p < w_ && free_.At(p, y)) ++p;
      return p - 1;
    }
    if (p >= w_) return p - 1;
    int32_t k = p >> 6;
    uint64_t f = free_.Free(y, k) | ((uint64_t{1} << (p & 63)) - 1);
    for (;;) {
      if (~f) return k * 64 + CountTrailingZeros(~f) - 1;
      if (++k >= markWords_) return w_ - 1;
      f = free_.Free(y, k);
    }
  }
  // The smallest s <= p + 1 with s .. p all free.
  int32_t RunStart(int32_t y, int32_t p) const {
    if (!byWords_) {
      while (p >= 0 && free_.At(p, y)) --p;
      return p + 1;
    }
    if (p < 0) return p + 1;
    int32_t k = p >> 6;
    const int b = p & 63;
    uint64_t f = free_.Free(y, k) | (b == 63 ? 0 : ~uint64_t{0} << (b + 1));
    for (;;) {
      if (~f) return k * 64 + HighestBit(~f) + 1;
      if (--k < 0) return 0;
      f = free_.Free(y, k);
    }
  }
  // The first free column of p .. last, or -1.
  int32_t NextFree(int32_t y, int32_t p, int32_t last) const {
    if (!byWords_) {
      for (; p <= last; ++p)
        if (free_.At(p, y)) return p;
      return -1;
    }
    int32_t k = p >> 6;
    uint64_t f = free_.Free(y, k) & (~uint64_t{0} << (p & 63));
    for (;;) {
      if (f) {
        const int32_t x = k * 64 + CountTrailingZeros(f);
        return x <= last ? x : -1;
      }
      if (++k * 64 > last) return -1;
      f = free_.Free(y, k);
    }
  }
  void Mark(int32_t y, int32_t from, int32_t to) {
    PaintRun(e_->marks + static_cast<size_t>(y) * static_cast<size_t>(markWords_), from, to);
  }
  bool Reserve(size_t need) {
    if (need <= e_->spanCapacity) return true;
    size_t capacity = e_->spanCapacity ? e_->spanCapacity : 1024;
    while (capacity < need) capacity *= 2;
    if (capacity > SIZE_MAX / sizeof(WandSpan)) return false;
    auto* grown = static_cast<WandSpan*>(VK_REALLOC(e_->spans, capacity * sizeof(WandSpan)));
    if (!grown) return false;
    e_->spans = grown;
    e_->spanCapacity = capacity;
    return true;
  }

  FastMagicWandEngine* e_;
  const FreePixels& free_;
  int32_t w_, h_, markWords_;
  bool byWords_;
};

}  // namespace

VKIP_API(int) V_StartFastMagicWandEngine(FastMagicWandEngine** engine, BitmapRecord* bitmap, uint32_t) {
  vkip::CallbackMute mute;
  if (!engine) return VKIP_ERR_NULL;
  if (!bitmap || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  auto* e = static_cast<FastMagicWandEngine*>(VK_ALLOC_ZEROED(1, sizeof(FastMagicWandEngine)));
  if (!e) return VKIP_ERR_FAIL;
  int r = ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, 1);
  if (r == VKIP_OK) {
    e->copy = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    r = e->copy ? DuplicateImage(e->copy, bitmap, VKIP_BITMAP_RECORD_SIZE) : VKIP_ERR_FAIL;
    if (r != VKIP_OK && e->copy) std::memset(e->copy, 0, sizeof(BitmapRecord));
  }
  if (r == VKIP_OK) {
    e->bitsPerPixel = bitmap->bitDepth;
    e->markWords = (e->copy->pixelWidth + 63) / 64;
    e->marks = static_cast<uint64_t*>(
        VK_ALLOC_ZEROED(static_cast<size_t>(e->markWords) * static_cast<size_t>(e->copy->pixelHeight), sizeof(uint64_t)));
    if (!e->marks) r = VKIP_ERR_FAIL;
  }
  if (r != VKIP_OK) {
    FreeEngine(e);
    return r;
  }
  *engine = e;
  return VKIP_OK;
}

VKIP_API(int) V_FastMagicWand(FastMagicWandEngine* engine, int32_t tolerance, int32_t x, int32_t y, ObjectInfo* info,
                              uint32_t) {
  if (!engine) return VKIP_ERR_PARAM;
  if (!engine->copy || !engine->marks) return VKIP_ERR_NOBITMAP;
  if (!info) return VKIP_ERR_NULL;
  std::memset(info, 0, sizeof *info);
  const int32_t w = engine->copy->pixelWidth, h = engine->copy->pixelHeight;
  if (x < 0 || y < 0 || x >= w || y >= h) return VKIP_ERR_PARAM;
  size_t n = 0;
  {
    const FreePixels free(engine, ReadPixelColor(engine->copy, y, x), tolerance);
    if (!SpanFill(engine, free).Run(x, y, &n)) return VKIP_ERR_FAIL;
  }
  const WandSpan* spans = engine->spans;
  int32_t minX = x, maxX = x, minY = y, maxY = y;
  for (size_t i = 0; i < n; ++i) {
    if (spans[i].x0 < minX) minX = spans[i].x0;
    if (spans[i].x1 > maxX) maxX = spans[i].x1;
    if (spans[i].y < minY) minY = spans[i].y;
    if (spans[i].y > maxY) maxY = spans[i].y;
  }
  const int32_t cols = maxX - minX + 1, rows = maxY - minY + 1;
  // The spans are painted into a bit matrix of the box first, then written
  // out a block of rows at a time, so that each column array is written in
  // runs rather than one value per row at a time.
  const size_t rowWords = (static_cast<size_t>(cols) + 63) / 64;
  auto* painted = static_cast<uint64_t*>(VK_ALLOC_ZEROED(rowWords * static_cast<size_t>(rows), sizeof(uint64_t)));
  if (!painted) return VKIP_ERR_FAIL;
  for (size_t i = 0; i < n; ++i) PaintRun(painted + (spans[i].y - minY) * rowWords, spans[i].x0 - minX, spans[i].x1 - minX);
  auto** columns = static_cast<uint32_t**>(VK_ALLOC_ZEROED(static_cast<size_t>(cols), sizeof(uint32_t*)));
  for (int32_t c = 0; columns && c < cols; ++c) {
    columns[c] = static_cast<uint32_t*>(VK_ALLOC(static_cast<size_t>(rows), sizeof(uint32_t)));
    if (!columns[c]) {
      for (int32_t i = 0; i < c; ++i) VK_FREE(columns[i]);
      VK_FREE(columns);
      columns = nullptr;
    }
  }
  if (!columns) {
    VK_FREE(painted);
    return VKIP_ERR_FAIL;
  }
  constexpr int32_t kBlock = 64;
  for (int32_t r0 = 0; r0 < rows; r0 += kBlock) {
    const int32_t r1 = r0 + kBlock < rows ? r0 + kBlock : rows;
    for (int32_t c = 0; c < cols; ++c) {
      const uint64_t* word = painted + static_cast<size_t>(c >> 6);
      const int shift = c & 63;
      uint32_t* column = columns[c];
      for (int32_t r = r0; r < r1; ++r) column[r] = static_cast<uint32_t>((word[r * rowWords] >> shift) & 1u);
    }
  }
  VK_FREE(painted);
  info->left = minX;
  info->top = minY;
  info->right = maxX;
  info->bottom = maxY;
  info->columns = columns;
  return VKIP_OK;
}

VKIP_API(int) V_DeleteObjectInfo(ObjectInfo* info, uint32_t) {
  if (!info) return VKIP_ERR_NULL;
  if (!info->columns) return VKIP_OK;
  const int64_t cols = static_cast<int64_t>(info->right) - info->left + 1;
  for (int64_t c = 0; c < cols; ++c)
    if (info->columns[c]) VK_FREE(info->columns[c]);
  VK_FREE(info->columns);
  info->columns = nullptr;
  return VKIP_OK;
}

VKIP_API(int) V_EndFastMagicWandEngine(FastMagicWandEngine* engine, uint32_t) {
  if (!engine) return VKIP_ERR_PARAM;
  FreeEngine(engine);
  return VKIP_OK;
}
