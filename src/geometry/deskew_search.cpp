// The skew search of the document deskew path.
//
// Shear search: every row y is paired with row y + d, column x with column
// x + 256, for the 185 offsets d = -92..92. Text lines falling by d rows
// over 256 columns make the two pixels of a pair alike; on 1-bit images a
// pair counts when both pixels are ink, on other depths it adds the
// product of the two darknesses (255 - grey level). Ink pairs, not paper
// pairs: the paper pairs of an offset also grow with every ink pixel that
// its shifted rows leave out, so an offset whose rows miss a text line at
// the top or bottom of the page would look better than the true slope of
// evenly spaced lines. Every offset pairs the same number of rows, centred
// on the page (rows A and B = A + d span rows 46 .. H - 47 between them),
// so that ink cut off by the first or last rows scored weighs alike on
// both sides of the slope. The 93 even offsets are scored first, the
// profile is smoothed over three of them, and only the two odd neighbours
// of the best one are scored afterwards. Evenly spaced lines also pair
// with their neighbours at offsets a whole line pitch from the slope, so
// the other high peaks of the profile are weighed against the best one by
// how sharply the rows project along their slopes over the full width.
// A peak so broad that it cannot place the slope (a page mostly of solid
// areas, of sparse strokes) is settled by the same projection over the
// offsets of its top.
// A profile that keeps rising or falling, or an angle beyond 19 degrees,
// is looked at once more on the image turned a quarter: the two answers
// must agree in sign, else the page counts as straight.
//
// Ruling-line mode: the horizontal lines the line-removal engine finds are
// averaged, each weighted by an eighth of its length.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;

constexpr double kPi = 3.1415926535;
constexpr int kShiftWords = kSkewSearchShift / 64;
constexpr int32_t kLargeAngle = 1900;
constexpr uint32_t kFilterStep = 0x01000000;  // filter, invert and spread the search image first

inline uint8_t Brightness(const RGBQUAD& q) {
  return static_cast<uint8_t>((2 * q.rgbRed + 5 * q.rgbGreen + q.rgbBlue + 4) >> 3);
}

// Every row of the search image, read once.
struct SearchRows {
  ScopedBlock<uint8_t> store;
  ScopedBlock<uint8_t*> rows;
  int32_t width = 0, height = 0;
  int32_t units = 0;        // whole bytes (1 bit) or samples (other depths) of row A that pair
  uint8_t partialMask = 0;  // the bits of the last, partly paired byte of row A
  bool packed = false;      // 1 bit per pixel
  bool whiteIsZero = false; // 1-bit: a clear bit is paper
  // 1 bit: the store holds every row as ink bits (set = ink) in 64-bit
  // words, `stride` words a row, every bit past the row's last pixel
  // cleared. Row A of a pair is a row from column 0, row B a row from
  // column 256 (word 4): the bits of row A past its last pair meet only
  // the cleared end of row B. With the first and one past the last word of
  // each that holds ink (equal when the row has none).
  ScopedBlock<int32_t> bounds;  // loA, hiA, loB, hiB per row
  int32_t words = 0;            // words of row A (and of row B) that pair
  size_t stride = 0;
  const uint64_t* RowA(int32_t y) const {
    return reinterpret_cast<const uint64_t*>(store.get()) + static_cast<size_t>(y) * stride;
  }
  const uint64_t* RowB(int32_t y) const { return RowA(y) + kShiftWords; }
  // The words [lo, hi) where row A of ya and row B of yb both hold ink;
  // false when there are none.
  bool PairWords(int32_t ya, int32_t yb, int32_t* lo, int32_t* hi) const {
    const int32_t* ra = bounds.get() + 4 * static_cast<size_t>(ya);
    const int32_t* rb = bounds.get() + 4 * static_cast<size_t>(yb);
    *lo = ra[0] > rb[2] ? ra[0] : rb[2];
    *hi = ra[1] < rb[3] ? ra[1] : rb[3];
    return *lo < *hi;
  }
};

// Set bits of (a AND b) over n words.
inline uint64_t AndCountScalar(const uint64_t* a, const uint64_t* b, int32_t n) {
  uint64_t c = 0;
  for (int32_t j = 0; j < n; ++j) c += static_cast<uint64_t>(__builtin_popcountll(a[j] & b[j]));
  return c;
}

// The rows A that offset d scores: the pairs of rows A and B = A + d are
// centred on the rows 46 .. H - 47 (half the reach from each end), so that
// ink cut off at the top or bottom of the scored rows weighs alike on both
// sides of the slope. With row A fixed at 92 .. H - 93 instead, a solid
// area or a text line running into the last rows pairs with more ink on
// one side of the slope than on the other, and the profile's peak moves.
constexpr int kHalfReach = kSkewSearchReach / 2;
inline void ScoredRowsOfOffset(int32_t H, int d, int32_t* y0, int32_t* y1) {
  const int half = d >= 0 ? d / 2 : -((1 - d) / 2);  // floor(d / 2)
  *y0 = kHalfReach - half;
  *y1 = H - 1 - kHalfReach - half;
}

// The even offsets (k = 2t, d = 2t - 92) that score row A = y: those whose
// centred row range holds y.
inline void EvenOffsetsOfRow(int32_t H, int32_t y, int* tLo, int* tHi) {
  *tLo = std::max(0, kSkewSearchReach - y);
  *tHi = static_cast<int>(std::min<int32_t>(kSkewSearchReach, H - 1 - y));
}

// Ink pairs of offset d over rows y0..y1, a row pair only over the words
// where both rows hold ink.
__attribute__((target_clones("popcnt", "default")))
uint64_t PackedOffsetScoreScalar(const SearchRows& s, int d, int32_t y0, int32_t y1) {
  uint64_t n = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    int32_t lo, hi;
    if (!s.PairWords(y, y + d, &lo, &hi)) continue;
    n += AndCountScalar(s.RowA(y) + lo, s.RowB(y + d) + lo, hi - lo);
  }
  return n;
}

// The set bits of every byte of v.
__attribute__((target("avx2"))) inline __m256i NibbleCounts(__m256i table, __m256i low, __m256i v) {
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, low)),
                         _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
}

// The bits of a[j] & b[j] for j in [lo, hi): whole four-word steps are
// counted through a nibble table into bytes and summed into the 64-bit
// lanes of acc; the words after the last whole step are counted into the
// result.
__attribute__((target("avx2,popcnt"), always_inline)) inline uint64_t AndCountAvx2(const uint64_t* a,
                                                                                  const uint64_t* b, int32_t lo,
                                                                                  int32_t hi, __m256i& acc) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0F);
  int32_t j = lo;
  while (j + 4 <= hi) {
    // At most 8 a byte each step: 31 steps fit the byte counters.
    const int32_t end = hi - j > 124 ? j + 124 : hi;
    __m256i bytes = _mm256_setzero_si256();
    for (; j + 4 <= end; j += 4) {
      const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j)));
      bytes = _mm256_add_epi8(bytes, NibbleCounts(table, low, v));
    }
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
  }
  uint64_t n = 0;
  for (; j < hi; ++j) n += static_cast<uint64_t>(__builtin_popcountll(a[j] & b[j]));
  return n;
}

// The same with 256-bit words: bytes counted through a nibble table, the
// byte counts summed into 64-bit lanes.
__attribute__((target("avx2,popcnt")))
uint64_t PackedOffsetScoreAvx2(const SearchRows& s, int d, int32_t y0, int32_t y1) {
  __m256i acc = _mm256_setzero_si256();
  uint64_t n = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    int32_t lo, hi;
    if (!s.PairWords(y, y + d, &lo, &hi)) continue;
    const uint64_t* a = s.RowA(y);
    const uint64_t* b = s.RowB(y + d);
    n += AndCountAvx2(a, b, lo, hi, acc);
  }
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return n + lanes[0] + lanes[1] + lanes[2] + lanes[3];
}


// The even offsets of rows of up to 4N words, every pair over all N steps
// of four words with row A held in registers: the words outside a pair's
// bounds hold no ink on one side, and those past the last pair (up to 4N)
// meet the cleared end of row B, so the counts are the same.
template <int N>
__attribute__((target("avx2,popcnt")))
void EvenScoresWholeSteps(const SearchRows& s, __m256i* acc) {
  const int32_t* bd = s.bounds.get();
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0F);
  for (int parity = 0; parity < 2; ++parity) {
    for (int32_t y = parity; y < s.height; y += 2) {
      const int32_t* ra = bd + 4 * static_cast<size_t>(y);
      if (ra[0] >= ra[1]) continue;
      const uint64_t* a = s.RowA(y);
      __m256i av[N];
      for (int i = 0; i < N; ++i) av[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * i));
      int tLo, tHi;
      EvenOffsetsOfRow(s.height, y, &tLo, &tHi);
      for (int t = tLo; t <= tHi; ++t) {
        const int32_t yb = y + 2 * t - kSkewSearchReach;
        int32_t lo, hi;
        if (!s.PairWords(y, yb, &lo, &hi)) continue;
        const uint64_t* b = s.RowB(yb);
        // At most 8 a byte each step.
        __m256i bytes = _mm256_setzero_si256();
        for (int i = 0; i < N; ++i)
          bytes = _mm256_add_epi8(
              bytes, NibbleCounts(table, low,
                                  _mm256_and_si256(av[i], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * i)))));
        acc[t] = _mm256_add_epi64(acc[t], _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
      }
    }
  }
}

// All even offsets (k = 0, 2, .., 184) at once, the row pairs taken row A by
// row A: the partners of one row A, 93 rows of one parity, stay in the
// first-level cache while their counts are taken, where one offset after
// the other would stream both planes each time. Rows A of one parity come
// first, then the others, so that the partners of the next row A are
// mostly those of the last one. out[t] is the count of k = 2t.
__attribute__((target("avx2,popcnt")))
void PackedEvenScoresAvx2(const SearchRows& s, uint64_t* out) {
  constexpr int kEven = (kSkewSearchOffsets + 1) / 2;
  const int32_t* bd = s.bounds.get();
  __m256i acc[kEven];
  uint64_t rest[kEven];
  for (int t = 0; t < kEven; ++t) {
    acc[t] = _mm256_setzero_si256();
    rest[t] = 0;
  }
  // Rows of up to eight steps: the whole-step loop (the row store is long
  // enough for it); longer rows count each pair over its own bounds.
  const int steps = (s.words + 3) / 4;
  const bool whole = steps >= 1 && steps <= 8 && static_cast<size_t>(4 * steps + kShiftWords) <= s.stride;
  switch (whole ? steps : 0) {
    case 1: EvenScoresWholeSteps<1>(s, acc); break;
    case 2: EvenScoresWholeSteps<2>(s, acc); break;
    case 3: EvenScoresWholeSteps<3>(s, acc); break;
    case 4: EvenScoresWholeSteps<4>(s, acc); break;
    case 5: EvenScoresWholeSteps<5>(s, acc); break;
    case 6: EvenScoresWholeSteps<6>(s, acc); break;
    case 7: EvenScoresWholeSteps<7>(s, acc); break;
    case 8: EvenScoresWholeSteps<8>(s, acc); break;
    default: break;
  }
  for (int parity = 0; parity < 2 && !whole; ++parity) {
    for (int32_t y = parity; y < s.height; y += 2) {
      const int32_t* ra = bd + 4 * static_cast<size_t>(y);
      if (ra[0] >= ra[1]) continue;
      const uint64_t* a = s.RowA(y);
      int tLo, tHi;
      EvenOffsetsOfRow(s.height, y, &tLo, &tHi);
      for (int t = tLo; t <= tHi; ++t) {
        const int32_t yb = y + 2 * t - kSkewSearchReach;
        int32_t lo, hi;
        if (!s.PairWords(y, yb, &lo, &hi)) continue;
        const uint64_t* b = s.RowB(yb);
        rest[t] += AndCountAvx2(a, b, lo, hi, acc[t]);
      }
    }
  }
  for (int t = 0; t < kEven; ++t) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[t]);
    out[t] = rest[t] + lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
}

// The same eight words at a time where the processor counts the bits of
// 64-bit lanes itself; the last, partial step loads only the words in range.
__attribute__((target("avx512f,avx512vpopcntdq")))
uint64_t PackedOffsetScoreAvx512(const SearchRows& s, int d, int32_t y0, int32_t y1) {
  __m512i acc = _mm512_setzero_si512();
  for (int32_t y = y0; y <= y1; ++y) {
    int32_t lo, hi;
    if (!s.PairWords(y, y + d, &lo, &hi)) continue;
    const uint64_t* a = s.RowA(y);
    const uint64_t* b = s.RowB(y + d);
    int32_t j = lo;
    for (; j + 8 <= hi; j += 8)
      acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_loadu_si512(a + j), _mm512_loadu_si512(b + j))));
    if (j < hi) {
      const __mmask8 m = static_cast<__mmask8>((1u << (hi - j)) - 1);
      acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_maskz_loadu_epi64(m, a + j),
                                                                       _mm512_maskz_loadu_epi64(m, b + j))));
    }
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, acc);
  uint64_t n = 0;
  for (const uint64_t v : lanes) n += v;
  return n;
}

// The stored rows made ink bits, and the bounds of every row (1 bit).
int PrepareInkRows(SearchRows* s) {
  const int32_t H = s->height;
  s->bounds.reset(static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(H) * 4, sizeof(int32_t))));
  if (!s->bounds) return VKIP_ERR_FAIL;
  const uint8_t flip = s->whiteIsZero ? 0 : 0xFF;
  const size_t rowBytes = s->stride * 8;
  const size_t used = static_cast<size_t>(s->width + 7) / 8;
  const int rest = s->width & 7;
  const int32_t words = s->words;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = s->rows[static_cast<size_t>(y)];
    for (size_t j = 0; j < used; ++j) row[j] = static_cast<uint8_t>(row[j] ^ flip);
    if (rest) row[used - 1] = static_cast<uint8_t>(row[used - 1] & (0xFF << (8 - rest)));
    std::memset(row + used, 0, rowBytes - used);
    const uint64_t* w = s->RowA(y);
    for (int half = 0; half < 2; ++half) {
      const uint64_t* v = w + (half ? kShiftWords : 0);
      int32_t lo = 0, hi = words;
      while (lo < hi && v[lo] == 0) ++lo;
      while (hi > lo && v[hi - 1] == 0) --hi;
      if (lo == hi) lo = hi = 0;
      s->bounds[4 * static_cast<size_t>(y) + 2 * half] = lo;
      s->bounds[4 * static_cast<size_t>(y) + 2 * half + 1] = hi;
    }
  }
  return VKIP_OK;
}

// Products of the darknesses of row a and of row b 256 samples on, in
// units of 255 x 255 (the remainder of each row dropped).
uint32_t GreyRowScore(const uint8_t* a, const uint8_t* b, int32_t units) {
  const uint8_t* bb = b + kSkewSearchShift;
  uint64_t sum = 0;
  for (int32_t x = 0; x < units; ++x) sum += static_cast<uint32_t>(255 - a[x]) * (255u - bb[x]);
  return static_cast<uint32_t>(sum / 65025u);
}

// Which packed counting the processor runs: 2 eight 64-bit counts a step,
// 1 256-bit nibble tables, 0 the scalar loop.
int PackedLevel() {
  static const int level = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq") ? 2
                           : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")           ? 1
                                                                                                            : 0;
  return level;
}

bool ScoresAnything(const SearchRows& s) {
  return s.height - kSkewSearchReach >= kSkewSearchReach + 1 && s.units > 0;
}

// The score of offset index k (d = k - 92) over the rows 92 .. H - 93.
uint32_t ShearCorrelationScore(const SearchRows& s, int k) {
  const int32_t H = s.height;
  if (!ScoresAnything(s)) return 0;
  const int d = k - kSkewSearchReach;
  if (s.packed) {
    const int level = PackedLevel();
    int32_t y0, y1;
    ScoredRowsOfOffset(H, d, &y0, &y1);
    // Row sums wrap as 32-bit counts; so does their total.
    const uint64_t n = level == 2   ? PackedOffsetScoreAvx512(s, d, y0, y1)
                       : level == 1 ? PackedOffsetScoreAvx2(s, d, y0, y1)
                                    : PackedOffsetScoreScalar(s, d, y0, y1);
    return static_cast<uint32_t>(n);
  }
  int32_t y0, y1;
  ScoredRowsOfOffset(H, d, &y0, &y1);
  uint32_t score = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* a = s.rows[static_cast<size_t>(y)];
    const uint8_t* b = s.rows[static_cast<size_t>(y + d)];
    score += GreyRowScore(a, b, s.units);
  }
  return score;
}

// scores[k] for the even k.
void EvenShearScores(const SearchRows& s, uint32_t* scores) {
  if (s.packed && PackedLevel() == 1 && ScoresAnything(s)) {
    uint64_t n[(kSkewSearchOffsets + 1) / 2];
    PackedEvenScoresAvx2(s, n);
    for (int k = 0; k < kSkewSearchOffsets; k += 2) scores[k] = static_cast<uint32_t>(n[k / 2]);
    return;
  }
  for (int k = 0; k < kSkewSearchOffsets; k += 2) scores[k] = ShearCorrelationScore(s, k);
}

// The sharpness of the page's rows projected along the slope d / 256 over
// the full width: the ink of every group of eight columns is added to the
// row it reaches when moved back along the slope, and the squared
// differences of neighbouring rows are summed. Text lines make a sharp
// profile only along their own slope; along a slope a whole line pitch
// away (which pairs every line with its neighbour 256 columns on as well
// as the slope does) they are smeared over a pitch every 256 columns.
//
// The ink of every group of eight columns is taken once per row and kept
// column by column (the whole height of group 0, then of group 1, ...):
// moved back along a slope, a group's column lands on consecutive rows, so
// every projection only adds each group's column into the rows at its own
// shift, a run of whole vectors, where reading the page again row by row
// would scatter single adds. 1 bit: the rows must hold ink bits
// (PrepareInkRows); a group's ink is its count of set bits. Other depths: the
// darkness (255 - grey) summed over its eight samples.
constexpr struct BitsOfByte {
  uint8_t v[256];
  constexpr BitsOfByte() : v() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) +
                                                             ((i >> 4) & 1) + ((i >> 5) & 1) + ((i >> 6) & 1) + (i >> 7));
  }
  uint8_t operator[](uint8_t i) const { return v[i]; }
} kBitsOfByte;

class RowProjector {
 public:
  explicit RowProjector(const SearchRows& s) : s_(s) {}

  // The columns of every group, taken once before the first projection.
  int Prepare() { return Ready() ? VKIP_OK : VKIP_ERR_FAIL; }

  // Gives the columns back (Prepare takes them again).
  void Release() {
    shift_.reset();
    counts_.reset();
    darkness_.reset();
    bins_.reset();
  }

  // The sharpness along d (after Prepare).
  double Sharpness(int d) {
    const int32_t H = s_.height, groups = Groups();
    int32_t* shift = shift_.get();
    for (int32_t g = 0; g < groups; ++g)
      shift[g] = static_cast<int32_t>(std::floor((g * 8.0 + 4.0) * d / kSkewSearchShift + 0.5));
    const int32_t first = shift[0], last = shift[groups - 1];
    const int32_t low = std::min(0, -last), high = std::max(0, -last);
    const size_t n = static_cast<size_t>(H + high - low + 1);
    const int32_t lo = -low - std::min(first, last), hi = H - 1 - low - std::max(first, last);
    // 1 bit: at most eight a group in every row, which 32-bit rows hold for
    // any width.
    if (s_.packed) {
      uint32_t* bins = reinterpret_cast<uint32_t*>(bins_.get());
      std::memset(bins, 0, n * sizeof(uint32_t));
      for (int32_t g = 0; g < groups; ++g)
        AddColumn(bins + (-low - shift[g]), counts_.get() + static_cast<size_t>(g) * H, H);
      return StepSum(bins, lo, hi);
    }
    uint64_t* bins = bins_.get();
    std::memset(bins, 0, n * sizeof(uint64_t));
    for (int32_t g = 0; g < groups; ++g)
      AddColumn(bins + (-low - shift[g]), darkness_.get() + static_cast<size_t>(g) * H, H);
    return StepSum(bins, lo, hi);
  }

 private:
  // Only rows that every group reaches inside the image count: at the
  // first and last of them ink cut off by the image's edge would make a
  // step of its own, sharpest along the rows (d = 0).
  template <class Bin>
  static double StepSum(const Bin* bins, int32_t lo, int32_t hi) {
    double sum = 0;
    for (int32_t i = lo + 1; i <= hi; ++i) {
      const double step = static_cast<double>(bins[i]) - static_cast<double>(bins[i - 1]);
      sum += step * step;
    }
    return sum;
  }

  int32_t Groups() const { return (s_.width + 7) / 8; }

  // The columns of every group, taken on the first projection.
  bool Ready() {
    if (shift_) return true;
    const int32_t W = s_.width, H = s_.height, groups = Groups();
    const size_t cells = static_cast<size_t>(groups) * static_cast<size_t>(H);
    bins_.reset(VK_ALLOC(static_cast<size_t>(H) + static_cast<size_t>(W) * kSkewSearchReach / kSkewSearchShift + 8,
                         sizeof(uint64_t)));
    if (s_.packed)
      counts_.reset(VK_ALLOC(cells, sizeof(uint8_t)));
    else
      darkness_.reset(VK_ALLOC(cells, sizeof(uint16_t)));
    if (!bins_ || !(s_.packed ? static_cast<bool>(counts_) : static_cast<bool>(darkness_))) return false;
    // A band of rows at a time, so that each group's part of the band is
    // written in one run while the band's rows stay in the cache; 1 bit:
    // blocks of 16 rows and 16 groups counted and turned in registers.
    const bool blocks = s_.packed && PackedLevel() >= 1;
    constexpr int32_t kBand = 64;
    for (int32_t y0 = 0; y0 < H; y0 += kBand) {
      const int32_t y1 = std::min(H, y0 + kBand);
      int32_t g = 0, yBlocks = y0;
      if (blocks) {
        yBlocks = y0 + (y1 - y0) / 16 * 16;
        for (; g + 16 <= groups; g += 16)
          for (int32_t y = y0; y < yBlocks; y += 16)
            CountBlock16(s_.rows.get() + y, g, counts_.get() + static_cast<size_t>(g) * H + y, static_cast<size_t>(H));
      }
      for (int32_t gg = 0; gg < groups; ++gg) {
        const size_t column = static_cast<size_t>(gg) * H;
        // What the blocks left: the last groups, the band's last rows.
        const int32_t from = gg < g ? yBlocks : y0;
        if (s_.packed) {
          uint8_t* out = counts_.get() + column;
          for (int32_t y = from; y < y1; ++y) out[y] = kBitsOfByte[s_.rows[static_cast<size_t>(y)][gg]];
        } else {
          uint16_t* out = darkness_.get() + column;
          const int32_t x0 = gg * 8, x1 = std::min(W, x0 + 8);
          for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* row = s_.rows[static_cast<size_t>(y)];
            uint32_t dark = 0;
            for (int32_t x = x0; x < x1; ++x) dark += 255u - row[x];
            out[y] = static_cast<uint16_t>(dark);
          }
        }
      }
    }
    // Taken last: its presence says the columns are complete.
    shift_.reset(VK_ALLOC(static_cast<size_t>(groups), sizeof(int32_t)));
    return static_cast<bool>(shift_);
  }

  // The set bits of bytes g .. g + 15 of the 16 rows from rows[0], written
  // group by group: out[j * stride + i] for group g + j and row i.
  __attribute__((target("avx2"))) static void CountBlock16(uint8_t* const* rows, int32_t g, uint8_t* out,
                                                           size_t stride) {
    const __m128i table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m128i low = _mm_set1_epi8(0x0F);
    __m128i x[16], y[16];
    for (int i = 0; i < 16; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + g));
      x[i] = _mm_add_epi8(_mm_shuffle_epi8(table, _mm_and_si128(v, low)),
                          _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(v, 4), low)));
    }
    // Rows paired, then in fours, eights and sixteens: y[0..7] groups 0-7
    // and y[8..15] groups 8-15, one 16-bit unit a group.
    for (int i = 0; i < 8; ++i) {
      y[i] = _mm_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
      y[i + 8] = _mm_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
    // x[G + i]: groups G .. G + 3, rows 4i .. 4i + 3.
    for (int h = 0; h < 16; h += 8)
      for (int i = 0; i < 4; ++i) {
        x[h + i] = _mm_unpacklo_epi16(y[h + 2 * i], y[h + 2 * i + 1]);
        x[h + 4 + i] = _mm_unpackhi_epi16(y[h + 2 * i], y[h + 2 * i + 1]);
      }
    for (int G = 0; G < 16; G += 4) {
      // y[G], y[G + 1]: groups G, G + 1 and G + 2, G + 3 over rows 0-7;
      // y[G + 2], y[G + 3] the same over rows 8-15.
      y[G] = _mm_unpacklo_epi32(x[G], x[G + 1]);
      y[G + 1] = _mm_unpackhi_epi32(x[G], x[G + 1]);
      y[G + 2] = _mm_unpacklo_epi32(x[G + 2], x[G + 3]);
      y[G + 3] = _mm_unpackhi_epi32(x[G + 2], x[G + 3]);
      const __m128i columns[4] = {_mm_unpacklo_epi64(y[G], y[G + 2]), _mm_unpackhi_epi64(y[G], y[G + 2]),
                                  _mm_unpacklo_epi64(y[G + 1], y[G + 3]), _mm_unpackhi_epi64(y[G + 1], y[G + 3])};
      for (int j = 0; j < 4; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(G + j) * stride), columns[j]);
    }
  }

  template <class Bin, class T>
  static void AddColumn(Bin* bins, const T* column, int32_t n) {
    if (PackedLevel() >= 1) {
      AddColumnAvx2(bins, column, n);
      return;
    }
    for (int32_t i = 0; i < n; ++i) bins[i] += column[i];
  }

  __attribute__((target("avx2"))) static void AddColumnAvx2(uint32_t* bins, const uint8_t* column, int32_t n) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + i));
      __m256i* at = reinterpret_cast<__m256i*>(bins + i);
      _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_cvtepu8_epi32(sixteen)));
      _mm256_storeu_si256(at + 1, _mm256_add_epi32(_mm256_loadu_si256(at + 1),
                                                   _mm256_cvtepu8_epi32(_mm_srli_si128(sixteen, 8))));
    }
    for (; i < n; ++i) bins[i] += column[i];
  }

  __attribute__((target("avx2"))) static void AddColumnAvx2(uint64_t* bins, const uint16_t* column, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + i));
      __m256i* at = reinterpret_cast<__m256i*>(bins + i);
      _mm256_storeu_si256(at, _mm256_add_epi64(_mm256_loadu_si256(at), _mm256_cvtepu16_epi64(four)));
    }
    for (; i < n; ++i) bins[i] += column[i];
  }

  const SearchRows& s_;
  ScopedBlock<uint8_t> counts_;     // 1 bit: set bits of every group, column by column
  ScopedBlock<uint16_t> darkness_;  // other depths: darkness of every group, column by column
  ScopedBlock<uint64_t> bins_;
  ScopedBlock<int32_t> shift_;      // the row shift of every group along the slope
};

// The best even offset of the smoothed profile, checked against the other
// peaks that come near it. Regular text lines pitch p rows apart give peaks
// at the slope and at the slope plus or minus whole pitches; the one whose
// full-width projection is clearly the sharpest wins. Peaks next to the
// best one (within kNearPeak offsets) are its own shoulders and are not
// looked at, nor are peaks below two thirds of the best.
constexpr int kNearPeak = 6;
constexpr int kMostPeaks = 8;
// *chosenOut receives the offset index; VKIP_OK or an error code.
int SharpestPeak(const SearchRows& s, RowProjector& projector, const uint32_t* smooth, int best, int* chosenOut) {
  *chosenOut = best;
  if (!ScoresAnything(s) || smooth[best] == 0) return VKIP_OK;
  int peaks[kMostPeaks];
  int count = 0;
  for (int k = 0; k < kSkewSearchOffsets; k += 2) {
    if (std::abs(k - best) < kNearPeak) continue;
    const uint32_t v = smooth[k];
    if (static_cast<uint64_t>(v) * 3 < static_cast<uint64_t>(smooth[best]) * 2) continue;
    const bool left = k < 2 || v >= smooth[k - 2], right = k + 2 >= kSkewSearchOffsets || v > smooth[k + 2];
    if (!left || !right) continue;
    if (count < kMostPeaks) {
      peaks[count++] = k;
    } else {
      int lowest = 0;
      for (int i = 1; i < count; ++i)
        if (smooth[peaks[i]] < smooth[peaks[lowest]]) lowest = i;
      if (v > smooth[peaks[lowest]]) peaks[lowest] = k;
    }
  }
  if (count == 0) return VKIP_OK;
  VKIP_TRY(projector.Prepare());
  int chosen = best;
  const double bestSharpness = projector.Sharpness(best - kSkewSearchReach);
  double top = bestSharpness;
  for (int i = 0; i < count; ++i) {
    const double v = projector.Sharpness(peaks[i] - kSkewSearchReach);
    if (v > top) top = v, chosen = peaks[i];
  }
  // Only a clearly sharper peak (by half) replaces the best one.
  if (top > bestSharpness * 1.5) *chosenOut = chosen;
  return VKIP_OK;
}

// The even offsets around the best one whose smoothed score stays within
// a tenth of its own: [*lo, *hi].
constexpr int kBroadPeak = kSkewSearchOffsets / 4;
int PeakPlateau(const uint32_t* smooth, int best, int* lo, int* hi) {
  const uint64_t floor = static_cast<uint64_t>(smooth[best]) * 9;
  *lo = *hi = best;
  while (*lo >= 2 && static_cast<uint64_t>(smooth[*lo - 2]) * 10 >= floor) *lo -= 2;
  while (*hi + 2 < kSkewSearchOffsets && static_cast<uint64_t>(smooth[*hi + 2]) * 10 >= floor) *hi += 2;
  return VKIP_OK;
}

// A broad peak (solid areas, sparse strokes): the offsets of its plateau
// are weighed by how sharply the rows project along their slopes over the
// full width, and the sharpest gives *d.
int SharpestOffsetOfPlateau(RowProjector& projector, int lo, int hi, int* d) {
  VKIP_TRY(projector.Prepare());
  // Coarse to fine: every eighth offset of the plateau (and its last), then
  // the neighbours four, two and one offsets either side of every coarse
  // offset that reaches half the sharpest. A sharp peak between two coarse
  // offsets shows only a part of its height at them, so the sharpest coarse
  // offset (edges along the rows, say) need not lead to the sharpest peak.
  double known[kSkewSearchOffsets];
  for (double& v : known) v = -1;
  auto sharpness = [&](int k) {
    if (known[k] < 0) known[k] = projector.Sharpness(k - kSkewSearchReach);
    return known[k];
  };
  int coarse[kSkewSearchOffsets / 8 + 2];
  int count = 0;
  double coarseTop = -1;
  for (int k = lo;; k = std::min(k + 8, hi)) {
    coarse[count++] = k;
    coarseTop = std::max(coarseTop, sharpness(k));
    if (k == hi) break;
  }
  int chosen = lo;
  double top = -1;
  for (int i = 0; i < count; ++i) {
    const double v = known[coarse[i]];
    if (v * 2 < coarseTop) continue;
    int at = coarse[i];
    double here = v;
    for (const int step : {4, 2, 1}) {
      const int centre = at;
      for (const int k : {centre - step, centre + step}) {
        if (k < 0 || k >= kSkewSearchOffsets) continue;
        const double w = sharpness(k);
        if (w > here) here = w, at = k;
      }
    }
    if (here > top) top = here, chosen = at;
  }
  *d = chosen - kSkewSearchReach;
  return VKIP_OK;
}

}  // namespace

float PeakEvidence(const uint32_t* smooth, int best) {
  uint32_t even[(kSkewSearchOffsets + 1) / 2];
  int n = 0;
  for (int k = 0; k < kSkewSearchOffsets; k += 2) even[n++] = smooth[k];
  std::nth_element(even, even + n / 2, even + n);
  const uint32_t top = smooth[best], median = even[n / 2];
  if (top == 0) return 0.0f;
  // A peak falls off on both sides within kPeakReach offsets; a profile
  // still high at the end of the range (rising towards it) has none.
  const uint64_t low = static_cast<uint64_t>(top) * 4;  // below 80 % of the top, times 5
  for (const int step : {-2, 2}) {
    bool falls = false;
    for (int k = best + step; k >= 0 && k < kSkewSearchOffsets && std::abs(k - best) <= kPeakReach; k += step)
      falls = falls || static_cast<uint64_t>(smooth[k]) * 5 < low;
    if (!falls) return 0.0f;
  }
  return static_cast<float>(static_cast<double>(top - median) / top);
}

int32_t CombineSearchEvidence(int32_t a1, float e1, int32_t a2, float e2) {
  const bool clear1 = e1 >= kClearPeakEvidence, clear2 = e2 >= kClearPeakEvidence;
  if (clear1 && !clear2) return a1;
  if (clear2 && !clear1) return a2;
  // Neither clear: a search with some peak still outweighs one with at most
  // half its evidence (a page of sparse strokes seen from the side).
  if (!clear1 && !clear2) {
    if (e1 >= kSomePeakEvidence && e2 * 2 <= e1) return a1;
    if (e2 >= kSomePeakEvidence && e1 * 2 <= e2) return a2;
  }
  return CombineSearchAngles(a1, a2);
}

int32_t CombineSearchAngles(int32_t a1, int32_t a2) {
  if (a1 == 0 || a2 == 0) return 0;
  const int32_t m1 = std::abs(a1), m2 = std::abs(a2);
  if (m1 > kLargeAngle && m2 > kLargeAngle) return 0;
  if ((a1 < 0) != (a2 < 0) && m1 <= kLargeAngle && m2 <= kLargeAngle) return 0;
  return m1 < m2 ? a1 : a2;
}

int VKAPI AccumulateLineAngle(HRGN region, int topRow, int leftColumn, int length, void* userData) {
  auto* acc = static_cast<LineAngleAccumulator*>(userData);
  RECT box = {0, 0, 0, 0};
  const bool haveBox = region != nullptr && GetRgnBox(region, &box) != 0;
  vkip_cleanup::DeleteRegion(region);
  if (!haveBox || acc == nullptr) return 2;
  const int dx = leftColumn - box.right + 1;
  const int dy = std::abs(topRow - (box.bottom - 1)) < std::abs(topRow - box.top) ? box.top - topRow
                                                                                   : (box.bottom - 1) - topRow;
  const int w = length / 8;
  acc->weight += w;
  // A line one column long has no direction.
  if (dx != 0) acc->sum += std::atan(static_cast<double>(dy) / dx) * 180 / kPi * w;
  return 2;
}

namespace {

// Ruling-line mode: the weighted mean angle of the horizontal lines.
int RulingLineAngle(BitmapRecord* S, int32_t* angleOut) {
  const int32_t W = S->pixelWidth, H = S->pixelHeight;
  VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(S, S, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  VKIP_TRY(ApplyImageFilter(S, 204, 258));
  // The filter leaves the page as it is, so after the inversion the strokes
  // are light: lightening the page with itself moved a column either way
  // widens them by a pixel on each side. The line engine looks for dark
  // lines, so the strokes are turned dark again for it.
  VKIP_TRY(InvertImage(S));
  VKIP_TRY(CombineImages(S, 1, 0, W, H, S, 0, 0, 0x100));
  VKIP_TRY(CombineImages(S, -1, 0, W, H, S, 0, 0, 0x100));
  VKIP_TRY(InvertImage(S));

  BitmapRecord outputRecord;
  std::memset(&outputRecord, 0, sizeof outputRecord);
  LineRemoveOptions options;
  std::memset(&options, 0, sizeof options);
  options.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  options._uFlags = 0x80A;
  options._iMinLineLength = 50;
  options._iMaxLineWidth = 9;
  options._iWall = 15;
  options._iMaxWallPercent = 10;
  options._iGapLength = 3;
  options._iVariance = 3;
  options._uRemoveFlags = 1;
  options._hRgn = nullptr;
  options._bitmapRegion = &outputRecord;
  options._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  LineAngleAccumulator acc{0, 0.0};
  const int r = LineRemoveBitmapInternal(S, &options, AccumulateLineAngle, &acc, 0, 0, 0, nullptr, nullptr);
  // The engine hands back the area of the lines; nothing here uses it.
  if (options._hRgn) {
    TrackResource(VKB_TRACK_GDI, options._hRgn, __LINE__, __FILE__);
    DeleteTrackedObject(options._hRgn, __LINE__, __FILE__);
    options._hRgn = nullptr;
  }
  if (outputRecord.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&outputRecord);
  if (r != VKIP_OK) return r;
  *angleOut = acc.weight != 0 ? static_cast<int32_t>(acc.sum / acc.weight * 100) : 0;
  return VKIP_OK;
}

// Reads every row of S into one block (1 bit: stored rows; other depths:
// one grey byte a pixel).
int ReadSearchRows(BitmapRecord* S, SearchRows* out) {
  const int32_t W = S->pixelWidth, H = S->pixelHeight;
  out->width = W;
  out->height = H;
  out->packed = S->bitDepth == 1;
  vkip::ScopedRowReader reader;
  size_t B, stored;
  if (out->packed) {
    // Rows are kept a whole number of words long, long enough for row B
    // (four words on) to cover every word of row A that pairs, rounded up
    // to whole steps of four words.
    B = static_cast<size_t>(S->rowStride);
    const int32_t pairs = W - kSkewSearchShift;
    out->words = pairs > 0 ? (pairs + 63) / 64 : 0;
    const size_t need = static_cast<size_t>((out->words + 3) / 4 * 4 + kShiftWords) * 8;
    out->stride = ((B > need ? B : need) + 7) / 8;
    stored = out->stride * 8;
  } else {
    VKIP_TRY(reader.Open(S, VKP_MODE_GRAY8));
    B = static_cast<size_t>(reader->rowBytes) + 4;
    stored = B;
  }
  // Eight spare bytes after the last row for the word loads.
  out->store.reset(VK_ALLOC(static_cast<size_t>(H) * stored + 8, 1));
  out->rows.reset(VK_ALLOC(static_cast<size_t>(H), sizeof(uint8_t*)));
  if (!out->store || !out->rows) return VKIP_ERR_FAIL;
  std::memset(out->store.get() + static_cast<size_t>(H) * stored, 0, 8);
  for (int32_t y = 0; y < H; ++y) out->rows[static_cast<size_t>(y)] = out->store.get() + static_cast<size_t>(y) * stored;
  if (out->packed) {
    int r = BeginImageAccess(S, 0);
    if (r != VKIP_OK) return r;
    for (int32_t y = 0; y < H; ++y) {
      r = ReadImageRow(S, out->rows[static_cast<size_t>(y)], y, static_cast<int32_t>(B));
      if (r < 1) return EndImageAccess(S, 0, r);
    }
    EndImageAccess(S, 0, VKIP_OK);
  } else {
    for (int32_t y = 0; y < H; ++y) {
      const int r = ReadRow(reader.get(), out->rows[static_cast<size_t>(y)], y, nullptr, nullptr);
      if (r != VKIP_OK) return r;
    }
  }
  return VKIP_OK;
}

// The shear search (or the ruling-line mode); *evidence receives the peak
// evidence of the shear profile (0 for the ruling-line mode).
// A quarter-turned search given angleSkipped may leave a broad peak without
// a clear one unprojected (its answer then counts only if the first search
// turns out large or one-sided): *angleSkipped says so, and *angleOut is 0.
int ShearSearch(BitmapRecord* S, uint32_t* scores, int32_t* angleOut, uint32_t flags, int isSecondSearch,
                float* evidence, bool* angleSkipped = nullptr) {
  if (angleSkipped) *angleSkipped = false;
  *evidence = 0.0f;
  if (S == nullptr || scores == nullptr || angleOut == nullptr) return VKIP_ERR_NULL;
  if (!vkip::IsAcceptedRecordSize(S->recordSize)) return VKIP_ERR_SIZE;
  const int32_t W = S->pixelWidth;

  SearchRows s;
  VKIP_TRY(ReadSearchRows(S, &s));

  // Which bit value is ink, and how much of row A has a partner.
  const int32_t pairs = W - kSkewSearchShift;
  if (s.packed) {
    if (S->paletteEntries == nullptr) return VKIP_ERR_NOBITMAP;
    RGBQUAD entries[256] = {};
    const int32_t count = static_cast<int32_t>(S->paletteCount < 256 ? S->paletteCount : 256);
    VKIP_TRY(ReadImagePaletteAll(S, 0, count, entries));
    s.whiteIsZero = Brightness(entries[1]) < Brightness(entries[0]);
    s.units = pairs > 0 ? pairs >> 3 : 0;
    const int rest = pairs > 0 ? pairs & 7 : 0;
    s.partialMask = rest ? static_cast<uint8_t>(0xFF << (8 - rest)) : 0;
  } else {
    s.units = pairs > 0 ? pairs : 0;
  }

  // The filter step changes the image after its rows were read: only the
  // ruling-line mode works on the changed image.
  if (!isSecondSearch && (flags & kFilterStep)) {
    VKIP_TRY(ApplyImageFilter(S, 204, 258));
    VKIP_TRY(InvertImage(S));
    VKIP_TRY(MinFilterKernel(S, 11));
  }

  if (flags & DESKEW_RULING_LINES) {
    s.store.reset();
    s.rows.reset();
    return RulingLineAngle(S, angleOut);
  }

  if (s.packed && s.units + (s.partialMask ? 1 : 0) > 0) VKIP_TRY(PrepareInkRows(&s));

  // Even offsets first.
  std::memset(scores, 0, sizeof(uint32_t) * kSkewSearchOffsets);
  EvenShearScores(s, scores);

  ScopedBlock<uint32_t> smooth(VK_ALLOC_ZEROED(kSkewSearchOffsets, sizeof(uint32_t)));
  if (!smooth) return VKIP_ERR_FAIL;
  auto clampIndex = [](int k) { return k < 0 ? 0 : k > kSkewSearchOffsets - 1 ? kSkewSearchOffsets - 1 : k; };
  for (int k = 0; k < kSkewSearchOffsets; k += 2) {
    const uint64_t sum = static_cast<uint64_t>(scores[clampIndex(k - 2)]) + scores[k] + scores[clampIndex(k + 2)];
    smooth[static_cast<size_t>(k)] = static_cast<uint32_t>(sum / 3);
  }

  int best = 0;
  for (int k = 1; k < kSkewSearchOffsets; ++k)
    if (smooth[static_cast<size_t>(k)] > smooth[static_cast<size_t>(best)]) best = k;

  RowProjector projector(s);
  VKIP_TRY(SharpestPeak(s, projector, smooth.get(), best, &best));
  *evidence = PeakEvidence(smooth.get(), best);

  int trend = 0;
  uint32_t prev = 0;
  for (int k = 0; k < kSkewSearchOffsets; k += 2) {
    trend += smooth[static_cast<size_t>(k)] >= prev ? 1 : -1;
    prev = smooth[static_cast<size_t>(k)];
  }

  // The odd neighbours of the best even offset.
  int d = best - kSkewSearchReach;
  if (best > 0) {
    scores[best - 1] = ShearCorrelationScore(s, best - 1);
    if (scores[best - 1] > scores[best]) d = best - kSkewSearchReach - 1;
  }
  if (best < kSkewSearchOffsets - 1) {
    scores[best + 1] = ShearCorrelationScore(s, best + 1);
    if (scores[best + 1] > scores[d + kSkewSearchReach]) d = best - kSkewSearchReach + 1;
  }

  int plateauLo = best, plateauHi = best;
  VKIP_TRY(PeakPlateau(smooth.get(), best, &plateauLo, &plateauHi));
  const bool clear = *evidence >= kClearPeakEvidence;
  // A broad peak without a clear one: the quarter-turned search follows in
  // any case, and when that one has a clear peak its answer is taken as it
  // stands, so the projection over the plateau waits for it.
  bool pending = plateauHi - plateauLo >= kBroadPeak && !clear;
  if (pending && isSecondSearch && angleSkipped == nullptr) pending = false;
  if (pending && isSecondSearch) {
    *angleSkipped = true;
    *angleOut = 0;
    return VKIP_OK;
  }
  if (!pending && plateauHi - plateauLo >= kBroadPeak) VKIP_TRY(SharpestOffsetOfPlateau(projector, plateauLo, plateauHi, &d));

  // Stored lines falling by d > 0 rows need a counter-clockwise turn of the
  // picture where it shows them falling as well: views 1, 3 (turned half),
  // 6 and 8 (transposed ones that keep the sense). The mirrored views 2 and
  // 4 and the other transposed ones show them rising.
  auto shownAngle = [&] {
    return ShownTurnForStoredSkew(static_cast<int32_t>(std::atan(d * 0.00390625) * 180 / kPi * 100), S->viewCode);
  };
  int32_t angle = pending ? 0 : shownAngle();

  // The quarter-turned copy is searched when the profile looks one-sided or
  // the angle is large, and also when the profile has no clear peak (a page
  // of vertical text lines shows its lines only when turned).
  bool checked = !pending && (std::abs(trend) > 6 || std::abs(angle) > kLargeAngle);
  if (!isSecondSearch && (checked || !clear)) {
    if (!pending) {
      s.store.reset();
      s.rows.reset();
      s.bounds.reset();
      projector.Release();
    }
    smooth.reset();
    std::memset(scores, 0, sizeof(uint32_t) * kSkewSearchOffsets);
    VKIP_TRY(vkip::Muted([&] { return RotateImage(S, -9000, 1, 0xFFFFFF); }));
    int32_t second = 0;
    float secondEvidence = 0.0f;
    // Unless this search is large or one-sided, the turned one only counts
    // with a clear peak.
    bool secondSkipped = false;
    VKIP_TRY(ShearSearch(S, scores, &second, flags, 1, &secondEvidence, checked ? nullptr : &secondSkipped));
    const bool secondClear = secondEvidence >= kClearPeakEvidence;
    if (pending && secondClear) {
      // Neither the slope of this search nor its check can outweigh it.
      *angleOut = second;
      return VKIP_OK;
    }
    if (pending) {
      VKIP_TRY(SharpestOffsetOfPlateau(projector, plateauLo, plateauHi, &d));
      angle = shownAngle();
      checked = std::abs(trend) > 6 || std::abs(angle) > kLargeAngle;
    }
    // The turned image is left as the search found it: searched again, it
    // gives the same profile, now projected.
    if (checked && secondSkipped) VKIP_TRY(ShearSearch(S, scores, &second, flags, 1, &secondEvidence));
    if (checked || secondClear) angle = CombineSearchEvidence(angle, *evidence, second, secondEvidence);
  }
  *angleOut = angle;
  return VKIP_OK;
}

}  // namespace

int SearchSkewAngle(BitmapRecord* S, uint32_t* scores, int32_t* angleOut, uint32_t flags, int isSecondSearch) {
  float evidence = 0.0f;
  return ShearSearch(S, scores, angleOut, flags, isSecondSearch, &evidence);
}
