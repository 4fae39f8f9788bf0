// The image pyramid of the multiscale enhancement: halving by keeping every
// second sample of every second row, and doubling with the five-tap weights
// 5, 25, 40, 25, 5 per cent.
//
// Both build their result in a new bitmap through row readers (mode 2, so
// 8-bit samples arrive as bytes and deeper ones as 16-bit words) and hand it
// over to the caller's handle only when every row succeeded.
//
// Grey images on processors with AVX2 take a row-pair path (see
// ExpandGrey); every other expansion keeps a ring of three source rows, each
// multiplied once into 5s, 25s and 40s, so that the two or three output rows
// a source row serves only add and divide. Per output position (source samples s, weights of
// the kernel doubled to 0.1, 0.8, 0.1 at even and 0.5, 0.5 at odd places):
//   even row, even column  the source sample
//   even row, odd column   (5a[k] + 40b[k] + 5c[k] + 5a[k+1] + 40b[k+1] + 5c[k+1] + 50) / 100
//   odd row, even column   (5(b+c)[k-1] + 40(b+c)[k] + 5(b+c)[k+1] + 50) / 100
//   odd row, odd column    (25(b+c)[k] + 25(b+c)[k+1] + 50) / 100
// with a, b, c the source rows m - 1, m, m + 1 of output rows 2m and 2m + 1
// and every source coordinate clamped to the image.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

std::atomic<bool> gScalarOnly{false};

// The result bitmap of a step: created on the caller's as model, its data
// freed unless they were handed over.
class ResultBitmap {
 public:
  ResultBitmap() { std::memset(&rec_, 0, sizeof rec_); }
  ~ResultBitmap() {
    if (rec_.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&rec_);
  }
  ResultBitmap(const ResultBitmap&) = delete;
  ResultBitmap& operator=(const ResultBitmap&) = delete;
  BitmapRecord* get() { return &rec_; }

  // The caller's handle takes the result over (its old data freed first).
  void HandOverTo(BitmapRecord* caller) {
    MarkImageChanged(caller);
    MarkImageChanged(&rec_);
    FreeImageData(caller);
    CopyImageRecord(caller, &rec_, VKIP_BITMAP_RECORD_SIZE);
    std::memset(&rec_, 0, sizeof rec_);
  }

 private:
  BitmapRecord rec_;
};

// The steps both operations share up to the first row: the source's reader
// and buffer, the result bitmap, its writer and buffer, the writer's pass.
struct RowPipe {
  ScopedRowReader reader, writer;
  ScopedBlock<uint8_t> in, out;
  int bits = 8, spp = 1;

  int OpenSource(BitmapRecord* source) {
    VKIP_TRY(reader.Open(source, VKP_MODE_SAMPLES));
    in.reset(AllocRowBuffer(reader.get()));
    if (!in) return VKIP_ERR_FAIL;
    bits = GetReaderBitsPerSample(reader.get());
    spp = GetReaderSamplesPerPixel(reader.get());
    uint32_t kind = 0;
    return QueryImageState(source, &kind, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  int OpenResult(BitmapRecord* result, BitmapRecord* source, int width, int height) {
    VKIP_TRY(CreateScaledImage(result, source, VKIP_BITMAP_RECORD_SIZE, width, height, source->bitDepth, 3));
    VKIP_TRY(writer.Open(result, VKP_MODE_SAMPLES));
    out.reset(AllocRowBuffer(writer.get()));
    if (!out) return VKIP_ERR_FAIL;
    return BeginRowPass(writer.get(), 0, 100);
  }
};

// The size of one side after the expansion.
int ExpandedSide(int source, int wanted) {
  if (source == 1) return wanted;
  return std::max(std::min(wanted, 2 * source), 2 * source - 1);
}

inline int Clamp(int k, int w) { return k < 0 ? 0 : (k >= w ? w - 1 : k); }

// One output sample, one sample at a time, source columns clamped. k is
// the source column of the output column 2k or 2k + 1.
inline uint32_t EvenRowSample(const ExpandRowRecord* r, int x, int ch, int S, int w) {
  const int k = x >> 1;
  const size_t i0 = static_cast<size_t>(Clamp(k, w)) * S + ch;
  if (!(x & 1)) return r[1].s[i0];
  const size_t i1 = static_cast<size_t>(Clamp(k + 1, w)) * S + ch;
  return (r[0].m5[i0] + r[1].m40[i0] + r[2].m5[i0] + r[0].m5[i1] + r[1].m40[i1] + r[2].m5[i1] + 50) / 100;
}

inline uint32_t OddRowSample(const ExpandRowRecord* r, int x, int ch, int S, int w) {
  const int k = x >> 1;
  const size_t i0 = static_cast<size_t>(Clamp(k, w)) * S + ch;
  const size_t i1 = static_cast<size_t>(Clamp(k + 1, w)) * S + ch;
  const ExpandRowRecord& b = r[1];
  const ExpandRowRecord& c = r[2];
  if (x & 1) return (b.m25[i0] + c.m25[i0] + b.m25[i1] + c.m25[i1] + 50) / 100;
  const size_t im = static_cast<size_t>(Clamp(k - 1, w)) * S + ch;
  return (b.m5[im] + c.m5[im] + b.m40[i0] + c.m40[i0] + b.m5[i1] + c.m5[i1] + 50) / 100;
}

// (v + 50) / 100 in four lanes, exact for every 32-bit v below 4.9e9:
// v * ceil(2^38 / 100) >> 38.
inline __m128i Div100(__m128i v) {
  const __m128i m = _mm_set1_epi32(static_cast<int>(2748779070u));
  v = _mm_add_epi32(v, _mm_set1_epi32(50));
  const __m128i lo = _mm_srli_epi64(_mm_mul_epu32(v, m), 38);
  const __m128i hi = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), m), 38);
  return _mm_or_si128(lo, _mm_slli_epi64(hi, 32));
}

inline __m128i Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Writes flat samples i .. i + 3 of the even and odd output columns (the
// flat sample i = k S + ch lands at output sample 2 k S + ch and, for the
// odd column, S further on), one at a time for colour.
template <class T>
inline void ScatterPixels(T* out, size_t i, int S, __m128i even, __m128i odd) {
  alignas(16) uint32_t e[4], o[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(e), even);
  _mm_store_si128(reinterpret_cast<__m128i*>(o), odd);
  for (int j = 0; j < 4; ++j) {
    const size_t f = i + j;
    const size_t at = 2 * f - f % S;
    out[at] = static_cast<T>(e[j]);
    out[at + S] = static_cast<T>(o[j]);
  }
}

// Grey: the even and odd columns interleaved and packed in registers.
inline void Scatter(uint8_t* out, size_t i, int S, __m128i even, __m128i odd) {
  if (S != 1) return ScatterPixels(out, i, S, even, odd);
  const __m128i lo = _mm_unpacklo_epi32(even, odd), hi = _mm_unpackhi_epi32(even, odd);
  const __m128i words = _mm_packs_epi32(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packus_epi16(words, words));
}

inline void Scatter(uint16_t* out, size_t i, int S, __m128i even, __m128i odd) {
  if (S != 1) return ScatterPixels(out, i, S, even, odd);
  // Unsigned 32 to 16 bits with the signed pack: shifted by 32768 and back.
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i lo = _mm_sub_epi32(_mm_unpacklo_epi32(even, odd), bias32);
  const __m128i hi = _mm_sub_epi32(_mm_unpackhi_epi32(even, odd), bias32);
  const __m128i words = _mm_xor_si128(_mm_packs_epi32(lo, hi), _mm_set1_epi16(static_cast<short>(0x8000)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), words);
}

// The columns the vector loop does not take: output columns of source
// columns below k0 and from kv on.
template <class T, class F>
inline void ScalarColumns(T* out, int S, int width, int k0, int kv, F sample) {
  const int left = std::min(2 * k0, width);
  for (int x = 0; x < left; ++x)
    for (int ch = 0; ch < S; ++ch) out[static_cast<size_t>(x) * S + ch] = static_cast<T>(sample(x, ch));
  for (int x = std::max(2 * kv, left); x < width; ++x)
    for (int ch = 0; ch < S; ++ch) out[static_cast<size_t>(x) * S + ch] = static_cast<T>(sample(x, ch));
}

// Flat samples per vector step: whole pixels, so that the vector loop ends
// on a pixel boundary.
inline size_t Block(int S) { return S == 3 ? 12 : 4; }

template <class T>
void EvenRow(const ExpandRowRecord* r, T* out, int S, int width, int w) {
  // Vector columns: source k in [0, w - 1), where k + 1 needs no clamp and
  // both output columns 2k and 2k + 1 lie inside the row.
  const int k0 = 0;
  const int k1 = gScalarOnly.load(std::memory_order_relaxed) ? 0 : std::max(0, std::min(w - 1, width / 2));
  const size_t begin = static_cast<size_t>(k0) * S, end = static_cast<size_t>(k1) * S, step = Block(S);
  size_t i = begin;
  for (; i + step <= end; i += step) {
    for (size_t j = i; j < i + step; j += 4) {
      const __m128i v0 = _mm_add_epi32(_mm_add_epi32(Load(r[0].m5 + j), Load(r[1].m40 + j)), Load(r[2].m5 + j));
      const __m128i v1 =
          _mm_add_epi32(_mm_add_epi32(Load(r[0].m5 + j + S), Load(r[1].m40 + j + S)), Load(r[2].m5 + j + S));
      Scatter(out, j, S, Load(r[1].s + j), Div100(_mm_add_epi32(v0, v1)));
    }
  }
  ScalarColumns(out, S, width, k0, static_cast<int>(i / S), [&](int x, int ch) { return EvenRowSample(r, x, ch, S, w); });
}

template <class T>
void OddRow(const ExpandRowRecord* r, T* out, int S, int width, int w) {
  // Vector columns: source k in [1, w - 1), so that k - 1 and k + 1 need no
  // clamp.
  const int k0 = 1;
  const int k1 = gScalarOnly.load(std::memory_order_relaxed) ? 1 : std::max(1, std::min(w - 1, width / 2));
  const ExpandRowRecord& b = r[1];
  const ExpandRowRecord& c = r[2];
  const size_t begin = static_cast<size_t>(k0) * S, end = static_cast<size_t>(k1) * S, step = Block(S);
  size_t i = begin;
  for (; i + step <= end; i += step) {
    for (size_t j = i; j < i + step; j += 4) {
      const __m128i side = _mm_add_epi32(_mm_add_epi32(Load(b.m5 + j - S), Load(c.m5 + j - S)),
                                         _mm_add_epi32(Load(b.m5 + j + S), Load(c.m5 + j + S)));
      const __m128i even = _mm_add_epi32(side, _mm_add_epi32(Load(b.m40 + j), Load(c.m40 + j)));
      const __m128i odd = _mm_add_epi32(_mm_add_epi32(Load(b.m25 + j), Load(c.m25 + j)),
                                        _mm_add_epi32(Load(b.m25 + j + S), Load(c.m25 + j + S)));
      Scatter(out, j, S, Div100(even), Div100(odd));
    }
  }
  ScalarColumns(out, S, width, k0, static_cast<int>(i / S), [&](int x, int ch) { return OddRowSample(r, x, ch, S, w); });
}

// Multiplies one delivered source row into a ring entry.
inline void StoreProducts(ExpandRowRecord* e, size_t i, __m128i s) {
  const __m128i s5 = _mm_add_epi32(_mm_slli_epi32(s, 2), s);
  const __m128i s40 = _mm_slli_epi32(s5, 3);
  const __m128i s25 = _mm_add_epi32(_mm_slli_epi32(s5, 2), s5);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e->s + i), s);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e->m5 + i), s5);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e->m25 + i), s25);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e->m40 + i), s40);
}

template <class T>
void FillRingEntry(ExpandRowRecord* e, const T* row, size_t n) {
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i v;
    if constexpr (sizeof(T) == 1) {
      int32_t four;
      std::memcpy(&four, row + i, 4);
      v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    } else {
      v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)), zero);
    }
    StoreProducts(e, i, v);
  }
  for (; i < n; ++i) {
    const uint32_t s = row[i];
    e->s[i] = s;
    e->m5[i] = 5 * s;
    e->m25[i] = 25 * s;
    e->m40[i] = 40 * s;
  }
}


// Grey rows (one sample a pixel) on processors with AVX2: each pair of
// output rows 2m, 2m + 1 is made straight from the source rows a, b, c
// (m - 1, m, m + 1, clamped) without the product ring. A vertical pass
// gives V = 5a + 40b + 5c (the even row's column sums) and P = b + c (the
// odd row's), each padded by its edge value on both sides; the horizontal
// pass then makes both output columns of 16 (bytes) or 8 (words) source
// columns at a time:
//   even row   b[k],                              (V[k] + V[k+1] + 50) / 100
//   odd row    (5P[k-1] + 40P[k] + 5P[k+1] + 50) / 100,  (25P[k] + 25P[k+1] + 50) / 100
// Bytes stay in 16-bit lanes (every sum is at most 25500), words in 32-bit
// lanes.
bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

// (v + 50) / 100 for 16-bit lanes v + 50 below 43690: v * ceil(2^22 / 100) >> 22.
__attribute__((target("avx2"))) inline __m256i Div100Words(__m256i v) {
  v = _mm256_add_epi16(v, _mm256_set1_epi16(50));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(41944))), 6);
}
// (v + 50) / 100 for 32-bit lanes, as Div100.
__attribute__((target("avx2"))) inline __m256i Div100Dwords(__m256i v) {
  const __m256i m = _mm256_set1_epi32(static_cast<int>(2748779070u));
  v = _mm256_add_epi32(v, _mm256_set1_epi32(50));
  const __m256i lo = _mm256_srli_epi64(_mm256_mul_epu32(v, m), 38);
  const __m256i hi = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), m), 38);
  return _mm256_or_si256(lo, _mm256_slli_epi64(hi, 32));
}
template <class V>
__attribute__((target("avx2"))) inline __m256i LoadU(const V* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The vertical pass into v[0 .. w) and p[0 .. w), with v[-1], p[-1], v[w]
// and p[w] set to the edge values.
template <class T, class A>
__attribute__((target("avx2"))) void GreyColumnSums(const T* a, const T* b, const T* c, int w, A* v, A* p) {
  int k = 0;
  if constexpr (sizeof(T) == 1) {
    for (; k + 16 <= w; k += 16) {
      const __m256i ra = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)));
      const __m256i rb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
      const __m256i rc = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k)));
      const __m256i ac5 = _mm256_mullo_epi16(_mm256_add_epi16(ra, rc), _mm256_set1_epi16(5));
      const __m256i b40 = _mm256_mullo_epi16(rb, _mm256_set1_epi16(40));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k), _mm256_add_epi16(ac5, b40));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), _mm256_add_epi16(rb, rc));
    }
  } else {
    for (; k + 8 <= w; k += 8) {
      const __m256i ra = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)));
      const __m256i rb = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
      const __m256i rc = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k)));
      const __m256i ac = _mm256_add_epi32(ra, rc);
      const __m256i ac5 = _mm256_add_epi32(_mm256_slli_epi32(ac, 2), ac);
      const __m256i b5 = _mm256_add_epi32(_mm256_slli_epi32(rb, 2), rb);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k), _mm256_add_epi32(ac5, _mm256_slli_epi32(b5, 3)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), _mm256_add_epi32(rb, rc));
    }
  }
  for (; k < w; ++k) {
    v[k] = static_cast<A>(5 * (a[k] + c[k]) + 40 * b[k]);
    p[k] = static_cast<A>(b[k] + c[k]);
  }
  v[-1] = v[0];
  p[-1] = p[0];
  v[w] = v[w - 1];
  p[w] = p[w - 1];
}

// The horizontal pass of one row pair into W output samples (odd row
// optional: the last row of an odd height has none).
template <class T, class A>
__attribute__((target("avx2"))) void GreyRowPair(const T* b, const A* v, const A* p, int w, int W, T* even,
                                                 T* odd) {
  // Source columns whose both output columns exist (a one-column source
  // may be asked for any width).
  const int pairs = std::min(W / 2, w);
  int k = 0;
  if constexpr (sizeof(T) == 1) {
    for (; k + 16 <= pairs; k += 16) {
      const __m256i e = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
      const __m256i o = Div100Words(_mm256_add_epi16(LoadU(v + k), LoadU(v + k + 1)));
      const __m256i lo = _mm256_unpacklo_epi16(e, o), hi = _mm256_unpackhi_epi16(e, o);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + 2 * k), _mm256_packus_epi16(lo, hi));
      if (!odd) continue;
      const __m256i pc = LoadU(p + k), pr = LoadU(p + k + 1);
      const __m256i side = _mm256_add_epi16(LoadU(p + k - 1), pr);
      const __m256i oe = Div100Words(_mm256_add_epi16(_mm256_mullo_epi16(side, _mm256_set1_epi16(5)),
                                                       _mm256_mullo_epi16(pc, _mm256_set1_epi16(40))));
      const __m256i oo = Div100Words(_mm256_mullo_epi16(_mm256_add_epi16(pc, pr), _mm256_set1_epi16(25)));
      const __m256i olo = _mm256_unpacklo_epi16(oe, oo), ohi = _mm256_unpackhi_epi16(oe, oo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + 2 * k), _mm256_packus_epi16(olo, ohi));
    }
  } else {
    for (; k + 8 <= pairs; k += 8) {
      const __m256i e = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
      const __m256i o = Div100Dwords(_mm256_add_epi32(LoadU(v + k), LoadU(v + k + 1)));
      const __m256i lo = _mm256_unpacklo_epi32(e, o), hi = _mm256_unpackhi_epi32(e, o);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + 2 * k), _mm256_packus_epi32(lo, hi));
      if (!odd) continue;
      const __m256i pc = LoadU(p + k), pr = LoadU(p + k + 1);
      const __m256i side = _mm256_add_epi32(LoadU(p + k - 1), pr);
      const __m256i side5 = _mm256_add_epi32(_mm256_slli_epi32(side, 2), side);
      const __m256i pc5 = _mm256_add_epi32(_mm256_slli_epi32(pc, 2), pc);
      const __m256i oe = Div100Dwords(_mm256_add_epi32(side5, _mm256_slli_epi32(pc5, 3)));
      const __m256i s = _mm256_add_epi32(pc, pr);
      const __m256i s5 = _mm256_add_epi32(_mm256_slli_epi32(s, 2), s);
      const __m256i oo = Div100Dwords(_mm256_add_epi32(_mm256_slli_epi32(s5, 2), s5));
      const __m256i olo = _mm256_unpacklo_epi32(oe, oo), ohi = _mm256_unpackhi_epi32(oe, oo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + 2 * k), _mm256_packus_epi32(olo, ohi));
    }
  }
  // The rest, with the source column clamped.
  auto at = [w](const A* r, int j) { return static_cast<uint32_t>(r[std::clamp(j, 0, w - 1)]); };
  for (int x = 2 * k; x < W; ++x) {
    const int j = x >> 1;
    if (x & 1) {
      even[x] = static_cast<T>((at(v, j) + at(v, j + 1) + 50) / 100);
      if (odd) odd[x] = static_cast<T>((25 * (at(p, j) + at(p, j + 1)) + 50) / 100);
    } else {
      even[x] = b[std::min(j, w - 1)];
      if (odd) odd[x] = static_cast<T>((5 * (at(p, j - 1) + at(p, j + 1)) + 40 * at(p, j) + 50) / 100);
    }
  }
}

// The whole grey expansion of the source into the result's rows; the
// source rows come from `source` (rows in place) or through the pipe's
// reader into a ring of three copies, the result rows go in place or
// through the writer.
template <class T, class A>
int ExpandGrey(RowPipe& pipe, const SampleRows& source, const SampleRows& target, int w, int h, int W, int H) {
  const size_t sumsLength = 2 * (static_cast<size_t>(w) + 2) + 32;
  if (source.direct() && target.direct()) {
    // Each row pair stands alone: row bands, each with sums of its own.
    const int pairs = (H + 1) / 2;
    const int bands = VkbRowBandCount(pairs, 2 * static_cast<int64_t>(W), 1);
    ScopedBlock<A> sums(VK_ALLOC(sumsLength * static_cast<size_t>(bands), sizeof(A)));
    if (!sums) return VKIP_ERR_FAIL;
    auto at = [&](int y) { return reinterpret_cast<const T*>(source.Row(Clamp(y, h))); };
    VkbForEachRowBand(pairs, bands, [&](int k, int top, int bottom) {
      A* v = sums.get() + sumsLength * static_cast<size_t>(k) + 1;
      A* p = v + w + 2;
      for (int m = top; m < bottom; ++m) {
        GreyColumnSums(at(m - 1), at(m), at(m + 1), w, v, p);
        const bool hasOdd = 2 * m + 1 < H;
        GreyRowPair(at(m), v, p, w, W, reinterpret_cast<T*>(target.Row(2 * m)),
                    hasOdd ? reinterpret_cast<T*>(target.Row(2 * m + 1)) : nullptr);
      }
    });
    return VKIP_OK;
  }
  ScopedBlock<A> sums(VK_ALLOC(sumsLength, sizeof(A)));
  ScopedBlock<T> copies;
  if (!source.direct()) copies.reset(VK_ALLOC(3 * (static_cast<size_t>(w) + 16), sizeof(T)));
  if (!sums || (!source.direct() && !copies)) return VKIP_ERR_FAIL;
  A* v = sums.get() + 1;
  A* p = v + w + 2;
  int held[3] = {-1, -1, -1};
  auto sourceRow = [&](int y, const T** out) -> int {
    y = Clamp(y, h);
    if (source.direct()) {
      *out = reinterpret_cast<const T*>(source.Row(y));
      return VKIP_OK;
    }
    T* slot = copies.get() + static_cast<size_t>(y % 3) * (static_cast<size_t>(w) + 16);
    if (held[y % 3] != y) {
      VKIP_TRY(ReadRow(pipe.reader.get(), pipe.in.get(), y, nullptr, nullptr));
      std::memcpy(slot, pipe.in.get(), sizeof(T) * static_cast<size_t>(w));
      held[y % 3] = y;
    }
    *out = slot;
    return VKIP_OK;
  };
  T* writeRows[2] = {reinterpret_cast<T*>(pipe.out.get()), nullptr};
  ScopedBlock<T> second;
  if (!target.direct()) {
    second.reset(VK_ALLOC(static_cast<size_t>(W) + 16, sizeof(T)));
    if (!second) return VKIP_ERR_FAIL;
    writeRows[1] = second.get();
  }
  for (int m = 0; 2 * m < H; ++m) {
    const T *a, *b, *c;
    VKIP_TRY(sourceRow(m + 1, &c));
    VKIP_TRY(sourceRow(m, &b));
    VKIP_TRY(sourceRow(m - 1, &a));
    GreyColumnSums(a, b, c, w, v, p);
    const bool hasOdd = 2 * m + 1 < H;
    T* even = target.direct() ? reinterpret_cast<T*>(target.Row(2 * m)) : writeRows[0];
    T* odd = !hasOdd ? nullptr : target.direct() ? reinterpret_cast<T*>(target.Row(2 * m + 1)) : writeRows[1];
    GreyRowPair(b, v, p, w, W, even, odd);
    if (!target.direct()) {
      VKIP_TRY(WritePassRow(pipe.writer.get(), reinterpret_cast<uint8_t*>(even), 2 * m, nullptr, 0));
      if (odd) VKIP_TRY(WritePassRow(pipe.writer.get(), reinterpret_cast<uint8_t*>(odd), 2 * m + 1, nullptr, 0));
    }
  }
  return VKIP_OK;
}

}  // namespace

bool CanExpandWithDetails(BitmapRecord* bitmap, BitmapRecord* plus, BitmapRecord* minus) {
  if (!HasAvx2() || gScalarOnly.load(std::memory_order_relaxed)) return false;
  for (BitmapRecord* b : {bitmap, plus, minus})
    if (b->bitDepth != 16 || b->channelOrder != 2 || vkip::IsSigned(b) || ImageHasRegion(b) || !VkbIsAddressable(b))
      return false;
  const int W = plus->pixelWidth, H = plus->pixelHeight;
  return minus->pixelWidth == W && minus->pixelHeight == H && ExpandedSide(bitmap->pixelWidth, W) == W &&
         ExpandedSide(bitmap->pixelHeight, H) == H;
}

int PyramidExpandWithDetails(BitmapRecord* bitmap, BitmapRecord* plus, BitmapRecord* minus) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int W = plus->pixelWidth, H = plus->pixelHeight;
  // Each row pair stands alone: row bands, each with sums and enlarged rows
  // of its own.
  const int pairs = (H + 1) / 2;
  const int bands = VkbRowBandCount(pairs, 2 * static_cast<int64_t>(W), 1);
  const size_t sumsLength = 2 * (static_cast<size_t>(w) + 2) + 32, rowsLength = 2 * (static_cast<size_t>(W) + 16);
  ScopedBlock<uint32_t> sums(VK_ALLOC(sumsLength * static_cast<size_t>(bands), sizeof(uint32_t)));
  ScopedBlock<uint16_t> expanded(VK_ALLOC(rowsLength * static_cast<size_t>(bands), sizeof(uint16_t)));
  if (!sums || !expanded) return VKIP_ERR_FAIL;
  {
    SampleRows source(bitmap), p(plus), q(minus);
    if (!source.direct() || !p.direct() || !q.direct()) return VKIP_ERR_FAIL;
    auto at = [&](int y) { return reinterpret_cast<const uint16_t*>(source.Row(Clamp(y, h))); };
    VkbForEachRowBand(pairs, bands, [&](int band, int top, int bottom) {
      uint32_t* v = sums.get() + sumsLength * static_cast<size_t>(band) + 1;
      uint32_t* pairSums = v + w + 2;
      uint16_t* rows[2] = {expanded.get() + rowsLength * static_cast<size_t>(band), nullptr};
      rows[1] = rows[0] + W + 16;
      for (int m = top; m < bottom; ++m) {
        GreyColumnSums(at(m - 1), at(m), at(m + 1), w, v, pairSums);
        const bool hasOdd = 2 * m + 1 < H;
        GreyRowPair(at(m), v, pairSums, w, W, rows[0], hasOdd ? rows[1] : nullptr);
        for (int k = 0; k < (hasOdd ? 2 : 1); ++k) {
          uint16_t* out = reinterpret_cast<uint16_t*>(p.Row(2 * m + k));
          const uint16_t* sub = reinterpret_cast<const uint16_t*>(q.Row(2 * m + k));
          const uint16_t* e = rows[k];
          for (int x = 0; x < W; ++x) {
            const uint32_t added = std::min<uint32_t>(static_cast<uint32_t>(e[x]) + out[x], 65535);
            out[x] = static_cast<uint16_t>(added > sub[x] ? added - sub[x] : 0);
          }
        }
      }
    });
  }
  // The bitmap takes the result (in the plus image's data) over.
  MarkImageChanged(plus);
  FreeImageData(bitmap);
  CopyImageRecord(bitmap, plus, VKIP_BITMAP_RECORD_SIZE);
  std::memset(plus, 0, sizeof *plus);
  return VKIP_OK;
}

void SetPyramidScalarKernelsForTest(bool scalarOnly) { gScalarOnly.store(scalarOnly); }

void ExpandEvenRow8(const ExpandRowRecord* ring, uint8_t* out, int spp, int width, int sourceWidth) {
  EvenRow(ring, out, spp, width, sourceWidth);
}
void ExpandEvenRow16(const ExpandRowRecord* ring, uint16_t* out, int spp, int width, int sourceWidth) {
  EvenRow(ring, out, spp, width, sourceWidth);
}
void ExpandOddRow8(const ExpandRowRecord* ring, uint8_t* out, int spp, int width, int sourceWidth) {
  OddRow(ring, out, spp, width, sourceWidth);
}
void ExpandOddRow16(const ExpandRowRecord* ring, uint16_t* out, int spp, int width, int sourceWidth) {
  OddRow(ring, out, spp, width, sourceWidth);
}

int PyramidReduce(BitmapRecord* bitmap) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int nw = static_cast<int>(w * 0.5 + 0.5), nh = static_cast<int>(h * 0.5 + 0.5);
  RowPipe pipe;
  VKIP_TRY(pipe.OpenSource(bitmap));
  ResultBitmap result;
  VKIP_TRY(pipe.OpenResult(result.get(), bitmap, nw, nh));
  const int S = pipe.spp == 3 ? 3 : 1;
  const size_t px = static_cast<size_t>(S) * (pipe.bits == 8 ? 1 : 2);
  {
    SampleRows source(bitmap), target(result.get());
    for (int y = 0; y < nh; ++y) {
      const uint8_t* src = pipe.in.get();
      if (source.direct()) {
        src = source.Row(2 * y);
      } else {
        VKIP_TRY(ReadRow(pipe.reader.get(), pipe.in.get(), 2 * y, nullptr, nullptr));
      }
      uint8_t* dst = target.direct() ? target.Row(y) : pipe.out.get();
      if (px == 1) {
        for (int x = 0; x < nw; ++x) dst[x] = src[2 * x];
      } else if (px == 2) {
        const uint16_t* s16 = reinterpret_cast<const uint16_t*>(src);
        uint16_t* d16 = reinterpret_cast<uint16_t*>(dst);
        for (int x = 0; x < nw; ++x) d16[x] = s16[2 * x];
      } else {
        for (int x = 0; x < nw; ++x) std::memcpy(dst + x * px, src + 2 * x * px, px);
      }
      if (!target.direct()) VKIP_TRY(WritePassRowExt(pipe.writer.get(), pipe.out.get(), y, nullptr, 0, 0));
    }
  }
  pipe.reader.reset();
  pipe.writer.reset();
  result.HandOverTo(bitmap);
  return VKIP_OK;
}

int PyramidExpand(BitmapRecord* bitmap, int width, int height) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int W = ExpandedSide(w, width), H = ExpandedSide(h, height);
  RowPipe pipe;
  VKIP_TRY(pipe.OpenSource(bitmap));
  const int S = pipe.spp;
  if (S == 1 && HasAvx2() && !gScalarOnly.load(std::memory_order_relaxed)) {
    ResultBitmap result;
    VKIP_TRY(pipe.OpenResult(result.get(), bitmap, W, H));
    {
      SampleRows source(bitmap), target(result.get());
      const int r = pipe.bits == 8 ? ExpandGrey<uint8_t, uint16_t>(pipe, source, target, w, h, W, H)
                                   : ExpandGrey<uint16_t, uint32_t>(pipe, source, target, w, h, W, H);
      VKIP_TRY(r);
    }
    pipe.reader.reset();
    pipe.writer.reset();
    result.HandOverTo(bitmap);
    return VKIP_OK;
  }
  const size_t n = static_cast<size_t>(w) * S;
  // The ring: three entries of four buffers each.
  ScopedBlock<uint32_t> buffers[12];
  ExpandRowRecord ring[3];
  for (int e = 0; e < 3; ++e) {
    uint32_t** parts[4] = {&ring[e].m5, &ring[e].m25, &ring[e].m40, &ring[e].s};
    for (int k = 0; k < 4; ++k) {
      buffers[e * 4 + k].reset(VK_ALLOC(n + 4, sizeof(uint32_t)));
      if (!buffers[e * 4 + k]) return VKIP_ERR_FAIL;
      *parts[k] = buffers[e * 4 + k].get();
    }
  }
  ResultBitmap result;
  VKIP_TRY(pipe.OpenResult(result.get(), bitmap, W, H));
  const bool bytes = pipe.bits == 8;
  int sourceRow = -1, rowInBuffer = -1;
  ExpandRowRecord order[3] = {ring[0], ring[1], ring[2]};
  {
    SampleRows source(bitmap), target(result.get());
    const uint8_t* in = pipe.in.get();
    for (int v = -4; v < H; ++v) {
      if (!(v & 1)) {
        // Push the next source row: it goes into the oldest entry, which
        // then becomes the newest.
        const int row = Clamp(sourceRow++, h);
        if (source.direct()) {
          in = source.Row(row);
        } else if (row != rowInBuffer) {
          VKIP_TRY(ReadRow(pipe.reader.get(), pipe.in.get(), row, nullptr, nullptr));
          rowInBuffer = row;
        }
        ExpandRowRecord oldest = order[0];
        order[0] = order[1];
        order[1] = order[2];
        order[2] = oldest;
        if (bytes) {
          FillRingEntry(&order[2], in, n);
        } else {
          FillRingEntry(&order[2], reinterpret_cast<const uint16_t*>(in), n);
        }
      }
      if (v < 0) continue;
      uint8_t* outRow = target.direct() ? target.Row(v) : pipe.out.get();
      if (bytes) {
        (v & 1) ? ExpandOddRow8(order, outRow, S, W, w) : ExpandEvenRow8(order, outRow, S, W, w);
      } else {
        uint16_t* out = reinterpret_cast<uint16_t*>(outRow);
        (v & 1) ? ExpandOddRow16(order, out, S, W, w) : ExpandEvenRow16(order, out, S, W, w);
      }
      if (!target.direct()) VKIP_TRY(WritePassRow(pipe.writer.get(), pipe.out.get(), v, nullptr, 0));
    }
  }
  pipe.reader.reset();
  pipe.writer.reset();
  result.HandOverTo(bitmap);
  return VKIP_OK;
}
