// Mean-shift filter: edge-keeping smoothing of colour pictures in YIQ.
//
// Every pixel starts from its own colour m. The samples of the disc of
// radius r around it (coordinates outside the bitmap read at the nearest
// edge) whose squared colour distance to m, truncated, is at most c^2 give
// a new m (their mean colour) and a new position (their mean position);
// this repeats while colour and position together still move by more than
// 3 and fewer than 100 rounds were made. The disc stays centred on the
// pixel; the position only enters the measure of the move.
//
// The picture is worked on a 24-bit copy turned to the top-left view; Y, I
// and Q are computed once per pixel into tables kept column by column (the
// outer loop runs over columns). The result goes back at the caller's
// depth: grey pictures through the grey conversion, colour ones through the
// depth conversion.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_colour.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;

struct Offset {
  int32_t dx, dy;
  ptrdiff_t linear;  // dx * height + dy in the column-major tables
};

struct Tables {
  float* y;
  float* i;
  float* q;
  int width, height;
  size_t At(int x, int yy) const { return static_cast<size_t>(x) * static_cast<size_t>(height) + yy; }
};

inline int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// One round's move: the colour m and position p become the means of the n
// samples taken in (colour sums sY, sI, sQ, position sums sx, sy). False
// once the move was too small to go on.
inline bool MoveMean(int32_t n, float sY, float sI, float sQ, int64_t sx, int64_t sy, float& mY, float& mI,
                     float& mQ, int& px, int& py) {
  const float k = 1.0f / static_cast<float>(n);
  const float nY = sY * k, nI = sI * k, nQ = sQ * k;
  const int nx = static_cast<int>(static_cast<double>(static_cast<float>(sx) * k) + 0.5);
  const int ny = static_cast<int>(static_cast<double>(static_cast<float>(sy) * k) + 0.5);
  const float eY = nY - mY, eI = nI - mI, eQ = nQ - mQ;
  const float shift = static_cast<float>((nx - px) * (nx - px) + (ny - py) * (ny - py)) +
                      (eY * eY + eI * eI + eQ * eQ);
  mY = nY;
  mI = nI;
  mQ = nQ;
  px = nx;
  py = ny;
  return shift > 3.0f;
}

// One pixel: iterates its colour and answers the final m.
template <bool kInterior>
void ShiftPixel(const Tables& t, const Offset* offsets, size_t count, int x, int y, float limit,
                float* outY, float* outI, float* outQ) {
  const size_t centre = t.At(x, y);
  float mY = t.y[centre], mI = t.i[centre], mQ = t.q[centre];
  int px = x, py = y;
  for (int round = 0; round < 100; ++round) {
    float sY = 0.0f, sI = 0.0f, sQ = 0.0f;
    int64_t sx = 0, sy = 0;
    int32_t n = 0;
    for (size_t k = 0; k < count; ++k) {
      const Offset& o = offsets[k];
      size_t at;
      if (kInterior)
        at = static_cast<size_t>(static_cast<ptrdiff_t>(centre) + o.linear);
      else
        at = t.At(Clamp(x + o.dx, t.width - 1), Clamp(y + o.dy, t.height - 1));
      const float dY = t.y[at] - mY, dI = t.i[at] - mI, dQ = t.q[at] - mQ;
      const float d = dY * dY + dI * dI + dQ * dQ;
      // trunc(d) <= c^2 exactly when d < c^2 + 1 (d is never negative).
      if (d < limit) {
        sY += t.y[at];
        sI += t.i[at];
        sQ += t.q[at];
        sx += x + o.dx;
        sy += y + o.dy;
        ++n;
      }
    }
    // A refined colour may lie too far from every sample; it is kept then.
    if (n == 0) break;
    if (!MoveMean(n, sY, sI, sQ, sx, sy, mY, mI, mQ, px, py)) break;
  }
  *outY = mY;
  *outI = mI;
  *outQ = mQ;
}

// Back to RGB: each value truncated toward zero, its low 8 bits kept.
inline void YiqToRgb(float y, float i, float q, uint8_t* r, uint8_t* g, uint8_t* b) {
  const float fr = y + 0.9563f * i + 0.621f * q;
  const float fg = y - 0.2721f * i - 0.6473f * q;
  const float fb = y - 1.107f * i + 1.7046f * q;
  *r = static_cast<uint8_t>(static_cast<int32_t>(fr) & 0xFF);
  *g = static_cast<uint8_t>(static_cast<int32_t>(fg) & 0xFF);
  *b = static_cast<uint8_t>(static_cast<int32_t>(fb) & 0xFF);
}

// The disc as runs along the columns: for each dx the dy from dy0 to
// dy0 + len - 1, which lie next to each other in the column-major tables.
struct Run {
  int32_t dx, dy0, len;
  ptrdiff_t linear;  // dx * height + dy0
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline float Sum8(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}
__attribute__((target("avx2"))) inline int32_t Sum8(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

// An interior pixel, eight samples of a run at a time. The tables carry 8
// spare entries at their end, so that the last run may load past it (the
// lanes past a run are masked off). The sums are the same as the plain
// loop's up to the order of the additions.
__attribute__((target("avx2"))) void ShiftPixelAvx2(const Tables& t, const Run* runs, size_t count, int x, int y,
                                                    float limit, float* outY, float* outI, float* outQ) {
  const size_t centre = t.At(x, y);
  float mY = t.y[centre], mI = t.i[centre], mQ = t.q[centre];
  int px = x, py = y;
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 lim = _mm256_set1_ps(limit);
  const __m256i one = _mm256_set1_epi32(1);
  for (int round = 0; round < 100; ++round) {
    const __m256 vY = _mm256_set1_ps(mY), vI = _mm256_set1_ps(mI), vQ = _mm256_set1_ps(mQ);
    __m256 aY = _mm256_setzero_ps(), aI = _mm256_setzero_ps(), aQ = _mm256_setzero_ps();
    __m256i aN = _mm256_setzero_si256(), aDx = _mm256_setzero_si256(), aDy = _mm256_setzero_si256();
    for (size_t k = 0; k < count; ++k) {
      const Run& r = runs[k];
      const float* py0 = t.y + centre + r.linear;
      const float* pi0 = t.i + centre + r.linear;
      const float* pq0 = t.q + centre + r.linear;
      const __m256i dx = _mm256_set1_epi32(r.dx);
      for (int off = 0; off < r.len; off += 8) {
        const __m256i within = _mm256_cmpgt_epi32(_mm256_set1_epi32(r.len - off), lane);
        const __m256 sy = _mm256_loadu_ps(py0 + off), si = _mm256_loadu_ps(pi0 + off), sq = _mm256_loadu_ps(pq0 + off);
        const __m256 dY = _mm256_sub_ps(sy, vY), dI = _mm256_sub_ps(si, vI), dQ = _mm256_sub_ps(sq, vQ);
        const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dY, dY), _mm256_mul_ps(dI, dI)), _mm256_mul_ps(dQ, dQ));
        const __m256i in = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(d, lim, _CMP_LT_OQ)), within);
        const __m256 inf = _mm256_castsi256_ps(in);
        aY = _mm256_add_ps(aY, _mm256_and_ps(inf, sy));
        aI = _mm256_add_ps(aI, _mm256_and_ps(inf, si));
        aQ = _mm256_add_ps(aQ, _mm256_and_ps(inf, sq));
        aN = _mm256_add_epi32(aN, _mm256_and_si256(in, one));
        aDx = _mm256_add_epi32(aDx, _mm256_and_si256(in, dx));
        aDy = _mm256_add_epi32(aDy, _mm256_and_si256(in, _mm256_add_epi32(lane, _mm256_set1_epi32(r.dy0 + off))));
      }
    }
    const int32_t n = Sum8(aN);
    if (n == 0) break;
    const float sY = Sum8(aY), sI = Sum8(aI), sQ = Sum8(aQ);
    const int64_t sx = static_cast<int64_t>(n) * x + Sum8(aDx), sy = static_cast<int64_t>(n) * y + Sum8(aDy);
    if (!MoveMean(n, sY, sI, sQ, sx, sy, mY, mI, mQ, px, py)) break;
  }
  *outY = mY;
  *outI = mI;
  *outQ = mQ;
}
#endif

// Filters the 24-bit top-left copy in place. Reports 20, 40, 60 and 80.
int MeanShiftCore(BitmapRecord* work, int radius, uint32_t colorRadius, vkip::ExportFrame& frame) {
  const int width = work->pixelWidth, height = work->pixelHeight;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const int64_t r = radius;

  // The disc as runs (one per dx: dy from -half to half, half the integer
  // root of r^2 - dx^2), and as single offsets, dx outer and dy inner.
  ScopedBlock<Run> runs(VK_ALLOC(static_cast<size_t>(2 * r + 1), sizeof(Run)));
  if (!runs) return VKIP_ERR_FAIL;
  size_t runCount = 0;
  int64_t discCount = 0;
  for (int64_t dx = -r; dx <= r; ++dx) {
    const int64_t rest = r * r - dx * dx;
    int64_t half = static_cast<int64_t>(std::sqrt(static_cast<double>(rest)));
    while (half * half > rest) --half;
    while ((half + 1) * (half + 1) <= rest) ++half;
    runs[runCount++] = {static_cast<int32_t>(dx), static_cast<int32_t>(-half), static_cast<int32_t>(2 * half + 1),
                        static_cast<ptrdiff_t>(dx * height - half)};
    discCount += 2 * half + 1;
  }
  ScopedBlock<Offset> offsets(VK_ALLOC(static_cast<size_t>(discCount), sizeof(Offset)));
  ScopedBlock<float> ty(VK_ALLOC_ZEROED(pixels + 8u, sizeof(float)));
  ScopedBlock<float> ti(VK_ALLOC_ZEROED(pixels + 8u, sizeof(float)));
  ScopedBlock<float> tq(VK_ALLOC_ZEROED(pixels + 8u, sizeof(float)));
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(work->rowStride) + 8u, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(pixels, 3));
  if (!offsets || !ty || !ti || !tq || !row || !out) return VKIP_ERR_FAIL;
  {
    size_t k = 0;
    for (size_t i = 0; i < runCount; ++i)
      for (int32_t j = 0; j < runs[i].len; ++j) {
        const int32_t dx = runs[i].dx, dy = runs[i].dy0 + j;
        offsets[k++] = {dx, dy, static_cast<ptrdiff_t>(static_cast<int64_t>(dx) * height + dy)};
      }
  }
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
#else
  const bool avx2 = false;
#endif

  const vkip::Rgb24Layout lay(work);
  Tables t{ty.get(), ti.get(), tq.get(), width, height};
  for (int y = 0; y < height; ++y) {
    VKIP_TRY(ReadImageRow(work, row.get(), y, work->rowStride));
    const uint8_t* p = row.get();
    for (int x = 0; x < width; ++x, p += 3) {
      const int32_t R = p[lay.r], G = p[lay.g], B = p[lay.b];
      const size_t at = t.At(x, y);
      t.y[at] = static_cast<float>(2990 * R + 5870 * G + 1140 * B) / 10000.0f;
      t.i[at] = static_cast<float>(5957 * R - 2744 * G - 3212 * B) / 10000.0f;
      t.q[at] = static_cast<float>(2114 * R - 5226 * G + 3111 * B) / 10000.0f;
    }
  }

  const float limit = static_cast<float>(colorRadius * colorRadius + 1u);
  vkip::FifthsProgress fifths(&frame, width, height);
  for (int x = 0; x < width; ++x) {
    const bool columnInside = x - r >= 0 && x + r < width;
    for (int y = 0; y < height; ++y) {
      VKIP_TRY(fifths.At(x, y));
      float mY, mI, mQ;
      const bool inside = columnInside && y - r >= 0 && y + r < height;
#if defined(__x86_64__)
      if (inside && avx2)
        ShiftPixelAvx2(t, runs.get(), runCount, x, y, limit, &mY, &mI, &mQ);
      else
#endif
      if (inside)
        ShiftPixel<true>(t, offsets.get(), static_cast<size_t>(discCount), x, y, limit, &mY, &mI, &mQ);
      else
        ShiftPixel<false>(t, offsets.get(), static_cast<size_t>(discCount), x, y, limit, &mY, &mI, &mQ);
      uint8_t* o = out.get() + (static_cast<size_t>(y) * width + x) * 3;
      YiqToRgb(mY, mI, mQ, &o[lay.r], &o[lay.g], &o[lay.b]);
    }
  }

  for (int y = 0; y < height; ++y) {
    std::memset(row.get(), 0, static_cast<size_t>(work->rowStride));
    std::memcpy(row.get(), out.get() + static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
    VKIP_TRY(WriteImageRow(work, row.get(), y, work->rowStride));
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_MeanShiftFilterBitmap(BitmapRecord* bitmap, int spatialRadius, uint32_t colorRadius,
                                      uint32_t flags) {
  (void)flags;
  if (spatialRadius < 0) return VKIP_ERR_PARAM;
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  if (colorRadius > 255) return VKIP_ERR_PARAM;
  // The disc's offsets: a radius far beyond the page would take more than
  // the bound of bounded work.
  const uint64_t side = 2 * static_cast<uint64_t>(spatialRadius) + 1;
  VKIP_TRY(vkip::CheckWorkCells(vkip::MulCells(side, side), vkip::PagePixels(bitmap)));

  const int depth = bitmap->bitDepth;
  const int order = bitmap->channelOrder;
  const bool grey = IsGrayImage(bitmap) != 0;

  // The work is done on a copy, which replaces the caller's data only once
  // everything has succeeded.
  vkip::WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  if (depth != 24)
    VKIP_TRY(vkip::Muted(
        [&] { return ChangeBitsPerPixel(work.get(), work.get(), VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  if (work->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, work.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));

  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.StartProgress(true));
  VKIP_FRAME_TRY(frame, frame.Report(0));
  VKIP_FRAME_TRY(frame, MeanShiftCore(work.get(), spatialRadius, colorRadius, frame));

  // Back to the caller's depth: grey as grey, colour as colour.
  if (depth != 24) {
    const int r = vkip::Muted([&] {
      return grey ? ConvertToGray(work.get(), depth)
                  : ChangeBitsPerPixel(work.get(), work.get(), VKIP_BITMAP_RECORD_SIZE, depth, order == 1 ? 1u : 0u,
                                       0, nullptr, 0, 0, 0);
    });
    VKIP_FRAME_TRY(frame, r);
  }
  VKIP_TRY(frame.Finish(VKIP_OK));
  return vkip::HandOverTurned(work, bitmap);
}
