// Rotation by any angle, resampling, cropping and filling.
#include "ops_codec.h"
#include "ops_bitplane_fast.h"
#include "ops_rotate_fast.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vkbops;

namespace {

// The raw sample of a colour at the bitmap's depth (palettes: the nearest
// entry, grey palettes by brightness). Needs no memory.
uint64_t fillRaw(const BitmapRecord* b, COLORREF c) {
  const Format f = formatOf(b, false);
  const Px p{widen8(GetRValue(c)), widen8(GetGValue(c)), widen8(GetBValue(c)), 0xFFFF};
  if (f.bpp > 8) {
    Encoder enc(f);
    return enc.encode(p);
  }
  const int g = bright8(p);
  if (!f.palette) return (uint64_t)(g >> (8 - f.bpp));
  const uint32_t n = std::min<uint32_t>(f.paletteCount, 1u << f.bpp);
  bool grey = true;
  for (uint32_t i = 0; i < n && grey; ++i)
    grey = f.palette[i].rgbRed == f.palette[i].rgbGreen && f.palette[i].rgbGreen == f.palette[i].rgbBlue;
  if (grey) return (uint64_t)nearestEntry(f.palette, n, g, g, g);
  return (uint64_t)nearestEntry(f.palette, n, GetRValue(c), GetGValue(c), GetBValue(c));
}

// Catmull-Rom weights for the fraction t of the tap between 0 and 1.
void cubicWeights(double t, double w[4]) {
  const double a = -0.5;
  double x;
  x = 1.0 + t; w[0] = ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  x = t;       w[1] = ((a + 2) * x - (a + 3)) * x * x + 1;
  x = 1.0 - t; w[2] = ((a + 2) * x - (a + 3)) * x * x + 1;
  x = 2.0 - t; w[3] = ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
}

enum Method { kNearest, kArea, kBilinear, kBicubic };

Method methodOf(int method) {
  if (method & 4) return kBicubic;
  if (method & 2) return kBilinear;
  if (method & 1) return kArea;
  return kNearest;
}

// ---- separable weights ----
struct Taps {
  int32_t* first = nullptr;  // per output index: index into idx/wt
  int32_t* count = nullptr;
  int32_t* idx = nullptr;
  float* wt = nullptr;
  Block store;
};

int buildTaps(int32_t srcN, int32_t dstN, Method m, Taps* t) {
  const double scale = (double)srcN / (double)dstN;
  size_t per = m == kBicubic ? 4 : m == kBilinear ? 2 : (size_t)std::ceil(scale) + 2;
  size_t total = per * (size_t)dstN;
  size_t bytes = (size_t)dstN * 2 * sizeof(int32_t) + total * (sizeof(int32_t) + sizeof(float));
  t->store.p = VK_ALLOC(bytes, 1);
  if (!t->store.p) return VKB_ERR_FAIL;
  t->first = t->store.as<int32_t>();
  t->count = t->first + dstN;
  t->idx = t->count + dstN;
  t->wt = reinterpret_cast<float*>(t->idx + total);
  size_t k = 0;
  for (int32_t o = 0; o < dstN; ++o) {
    t->first[o] = (int32_t)k;
    size_t k0 = k;
    if (m == kArea) {
      double a = o * scale, b = (o + 1) * scale;
      int32_t s0 = (int32_t)std::floor(a), s1 = (int32_t)std::ceil(b);
      for (int32_t s = s0; s < s1 && s < srcN && k - k0 < per; ++s) {
        double ov = std::min(b, (double)s + 1) - std::max(a, (double)s);
        if (ov <= 0) continue;
        t->idx[k] = s;
        t->wt[k++] = (float)(ov / scale);
      }
    } else {
      double c = (o + 0.5) * scale - 0.5;
      double f0 = std::floor(c);
      double fr = c - f0;
      int32_t s0 = (int32_t)f0;
      if (m == kBilinear) {
        t->idx[k] = std::clamp(s0, 0, srcN - 1);
        t->wt[k++] = (float)(1.0 - fr);
        t->idx[k] = std::clamp(s0 + 1, 0, srcN - 1);
        t->wt[k++] = (float)fr;
      } else {
        double w[4];
        cubicWeights(fr, w);
        for (int i = 0; i < 4; ++i) {
          t->idx[k] = std::clamp(s0 - 1 + i, 0, srcN - 1);
          t->wt[k++] = (float)w[i];
        }
      }
    }
    t->count[o] = (int32_t)(k - k0);
  }
  return VKB_OK;
}

void rowToComps(const Format& f, int nc, const uint8_t* row, int32_t width, float* out) {
  uint32_t c[4];
  for (int32_t x = 0; x < width; ++x) {
    rawToComp(f, getRaw(row, x, f.bpp), c);
    for (int k = 0; k < nc; ++k) out[(size_t)x * nc + k] = (float)c[k];
  }
}

// Where the weighted resampling of byte samples takes its rows from and
// where it puts its results:
//   int source(y, spare, &row)  source row y (width * nc bytes): the row in
//                               place, or spare filled with it; 1 or a code
//   uint8_t* target(i, spare)   where destination row i is to be written
//   int done(i, row)            row i is complete: 1 or a code
// A whole bitmap (ResizeImage) reads and writes its planes in place.
struct PlaneRows {
  static constexpr bool kInPlace = true;  // needs no ring and no row buffer
  const Plane& src;
  const Plane& dst;
  int source(int32_t y, uint8_t*, const uint8_t** row) const {
    *row = src.row(y);
    return VKB_OK;
  }
  uint8_t* target(int32_t i, uint8_t*) const { return dst.row(i); }
  int done(int32_t, const uint8_t*) const { return VKB_OK; }
};

// The caller's reader and writer: rows pass through the engine's buffers.
struct CallbackRows {
  static constexpr bool kInPlace = false;
  VkbResizeRowReader read;
  VkbResizeRowWriter write;
  void* context;
  int source(int32_t y, uint8_t* spare, const uint8_t** row) const {
    *row = spare;
    return read(context, y, spare);
  }
  uint8_t* target(int32_t, uint8_t* spare) const { return spare; }
  int done(int32_t i, const uint8_t* row) const { return write(context, i, row); }
};

// Area, bilinear and bicubic resampling of byte samples (nc of them a
// pixel, at most maxv), one destination row at a time: each destination row
// sums its source rows into one float row (the vertical pass), then its
// pixels are taken from that row (the horizontal pass). Source rows are
// asked for in ascending order, each at most once (rows that no
// destination row uses are skipped), and kept in a ring as deep as the
// widest window of source rows one destination row reads: the windows only
// move down, so a row leaves the ring once no later window holds it.
template <class Rows>
int resampleByteRows(int32_t srcWidth, int32_t dstWidth, int32_t dstHeight, int nc, uint32_t maxv, Method m,
                     const Taps& tx, const Taps& ty, Rows& rows) {
  int32_t depth = 1;
  for (int32_t i = 0; i < dstHeight; ++i)
    if (ty.count[i] > 0) depth = std::max(depth, ty.idx[ty.first[i] + ty.count[i] - 1] - ty.idx[ty.first[i]] + 1);
  const size_t n = (size_t)srcWidth * nc;
  Block ringB(Rows::kInPlace ? 1 : n * (size_t)depth), outB(Rows::kInPlace ? 1 : (size_t)dstWidth * nc);
  Block heldB((size_t)depth * (sizeof(const uint8_t*) + sizeof(int32_t))), accB(n * sizeof(float));
  if (!ringB.p || !heldB.p || !accB.p || !outB.p) return VKB_ERR_FAIL;
  uint8_t* ring = ringB.as<uint8_t>();
  const uint8_t** held = heldB.as<const uint8_t*>();  // the row in each slot
  int32_t* heldY = reinterpret_cast<int32_t*>(held + depth);
  std::fill(heldY, heldY + depth, -1);
  float* acc = accB.as<float>();
  int32_t next = 0;  // the first source row not read yet
  for (int32_t i = 0; i < dstHeight; ++i) {
    const int32_t k0 = ty.first[i], kn = ty.count[i];
    if (kn > 0) {
      const int32_t last = ty.idx[k0 + kn - 1];
      for (int32_t y = std::max(next, ty.idx[k0]); y <= last; ++y) {
        const int32_t slot = y % depth;
        const int r = rows.source(y, ring + (size_t)slot * n, &held[slot]);
        if (r != VKB_OK) return r;
        heldY[slot] = y;
      }
      next = std::max(next, last + 1);
      for (int32_t k = k0; k < k0 + kn; ++k)
        if (heldY[ty.idx[k] % depth] != ty.idx[k]) return VKB_ERR_FAIL;  // windows that move back
    }
    auto in = [&](int32_t k) { return held[ty.idx[k] % depth]; };
    if (kn == 2) {
      // Two rows (bilinear): one pass with the same sums, in the same
      // order, as the general loop.
      const uint8_t* in0 = in(k0);
      const uint8_t* in1 = in(k0 + 1);
      const float w0 = ty.wt[k0], w1 = ty.wt[k0 + 1];
      for (size_t q = 0; q < n; ++q) acc[q] = (0.0f + w0 * (float)in0[q]) + w1 * (float)in1[q];
    } else {
      std::fill(acc, acc + n, 0.0f);
      for (int32_t k = k0; k < k0 + kn; ++k) {
        const uint8_t* src = in(k);
        const float w = ty.wt[k];
        for (size_t q = 0; q < n; ++q) acc[q] += w * (float)src[q];
      }
    }
    uint8_t* out = rows.target(i, outB.as<uint8_t>());
    if (nc == 1 && m == kBilinear) {
      // Two taps a pixel, unrolled.
      for (int32_t j = 0; j < dstWidth; ++j) {
        const int32_t k = tx.first[j];
        float x = 0;
        x += tx.wt[k] * acc[tx.idx[k]];
        if (tx.count[j] > 1) x += tx.wt[k + 1] * acc[tx.idx[k + 1]];
        if (!(x > 0.0f)) x = 0.0f;
        const uint32_t q = (uint32_t)(x + 0.5f);
        out[j] = (uint8_t)(q > maxv ? maxv : q);
      }
    } else if (nc == 1) {
      // One component: the sum stays in a register.
      for (int32_t j = 0; j < dstWidth; ++j) {
        float x = 0;
        for (int32_t k = tx.first[j]; k < tx.first[j] + tx.count[j]; ++k) x += tx.wt[k] * acc[tx.idx[k]];
        if (!(x > 0.0f)) x = 0.0f;
        const uint32_t q = (uint32_t)(x + 0.5f);
        out[j] = (uint8_t)(q > maxv ? maxv : q);
      }
    } else {
      for (int32_t j = 0; j < dstWidth; ++j) {
        float v[4] = {0, 0, 0, 0};
        for (int32_t k = tx.first[j]; k < tx.first[j] + tx.count[j]; ++k) {
          const float* a = acc + (size_t)tx.idx[k] * nc;
          const float wt = tx.wt[k];
          for (int c = 0; c < nc; ++c) v[c] += wt * a[c];
        }
        for (int c = 0; c < nc; ++c) {
          float x = v[c];
          if (!(x > 0.0f)) x = 0.0f;
          const uint32_t q = (uint32_t)(x + 0.5f);
          out[(size_t)j * nc + c] = (uint8_t)(q > maxv ? maxv : q);
        }
      }
    }
    const int r = rows.done(i, out);
    if (r != VKB_OK) return r;
  }
  return VKB_OK;
}

// Resamples src (format f) into dst of the same depth. 1 or -1.
int resamplePlane(const Plane& src, const Format& f, const Plane& dst, int method) {
  Method m = methodOf(method);
  const CompInfo ci = compInfo(f);
  if (!ci.interpolate) m = kNearest;
  if (ci.binary && (method & 1)) m = kArea;  // average, then threshold
  if (m == kNearest && f.bpp == 1 && src.bpp == 1 && dst.bpp == 1 && bitPlaneFastEnabled())
    return resizeNearestBits(src, dst);  // the same picks, a byte of pixels at a time
  if (m == kNearest) {
    Block xs((size_t)dst.width * sizeof(int32_t));
    if (!xs.p) return VKB_ERR_FAIL;
    int32_t* mx = xs.as<int32_t>();
    for (int32_t j = 0; j < dst.width; ++j)
      mx[j] = (int32_t)(((2 * (int64_t)j + 1) * src.width) / (2 * (int64_t)dst.width));
    // Whole-byte samples are copied as bytes, and a destination row that
    // picks the same source row as the one before is a copy of it.
    const int bytes = f.bpp % 8 == 0 ? f.bpp / 8 : 0;
    const size_t rowBytes = bytes ? (size_t)dst.width * bytes : 0;
    int32_t lastSy = -1;
    for (int32_t i = 0; i < dst.height; ++i) {
      int32_t sy = (int32_t)(((2 * (int64_t)i + 1) * src.height) / (2 * (int64_t)dst.height));
      const uint8_t* in = src.row(sy);
      uint8_t* out = dst.row(i);
      if (bytes && sy == lastSy) {
        std::memcpy(out, dst.row(i - 1), rowBytes);
      } else if (bytes == 1) {
        for (int32_t j = 0; j < dst.width; ++j) out[j] = in[mx[j]];
      } else if (bytes) {
        for (int32_t j = 0; j < dst.width; ++j) std::memcpy(out + (size_t)j * bytes, in + (size_t)mx[j] * bytes, bytes);
      } else {
        for (int32_t j = 0; j < dst.width; ++j) setRaw(out, j, f.bpp, getRaw(in, mx[j], f.bpp));
      }
      lastSy = sy;
    }
    return VKB_OK;
  }
  Taps tx, ty;
  if (buildTaps(src.width, dst.width, m, &tx) != VKB_OK) return VKB_ERR_FAIL;
  if (buildTaps(src.height, dst.height, m, &ty) != VKB_OK) return VKB_ERR_FAIL;
  if (ci.binary && f.bpp == 1 && src.bpp == 1 && dst.bpp == 1 && bitPlaneFastEnabled())
    return resizeWeightedBits(src, dst, {tx.first, tx.count, tx.idx, tx.wt}, {ty.first, ty.count, ty.idx, ty.wt});
  const int nc = ci.nc;
  // Grey bytes and 24- and 32-bit colour store their components as bytes:
  // those rows go through the row-streaming loop, its source rows read in
  // place and its results written straight into the destination.
  const bool bytes = !ci.binary && ((f.bpp == 8 && nc == 1) || (f.bpp == 24 && nc == 3) || (f.bpp == 32 && nc == 4)) &&
                     src.bpp == f.bpp &&
                     dst.bpp == f.bpp;
  if (bytes) {
    PlaneRows rows{src, dst};
    return resampleByteRows(src.width, dst.width, dst.height, nc, ci.maxv[0], m, tx, ty, rows);
  }
  Block accB((size_t)src.width * nc * sizeof(float)), tmpB((size_t)src.width * nc * sizeof(float));
  if (!accB.p || !tmpB.p) return VKB_ERR_FAIL;
  float* acc = accB.as<float>();
  float* tmp = tmpB.as<float>();
  const size_t n = (size_t)src.width * nc;
  for (int32_t i = 0; i < dst.height; ++i) {
    std::fill(acc, acc + n, 0.0f);
    for (int32_t k = ty.first[i]; k < ty.first[i] + ty.count[i]; ++k) {
      rowToComps(f, nc, src.row(ty.idx[k]), src.width, tmp);
      const float w = ty.wt[k];
      for (size_t q = 0; q < n; ++q) acc[q] += w * tmp[q];
    }
    uint8_t* out = dst.row(i);
    for (int32_t j = 0; j < dst.width; ++j) {
      float v[4] = {0, 0, 0, 0};
      for (int32_t k = tx.first[j]; k < tx.first[j] + tx.count[j]; ++k) {
        const float* a = acc + (size_t)tx.idx[k] * nc;
        for (int c = 0; c < nc; ++c) v[c] += tx.wt[k] * a[c];
      }
      setRaw(out, j, f.bpp, compToRaw(f, ci, v));
    }
  }
  return VKB_OK;
}

// Region of b cropped to the rectangle; *out null without a region.
int cropRegion(const BitmapRecord* b, int32_t l, int32_t t, int32_t w, int32_t h, RunList** out) {
  *out = nullptr;
  if (!b->regionRuns) return VKB_OK;
  Block ms, cs;
  Plane mask, crop;
  int r = regionToMask(b->regionRuns, b->pixelWidth, b->pixelHeight, &mask, &ms);
  if (r != VKB_OK) return r;
  if ((r = allocPlane(w, h, 1, &crop, &cs)) != VKB_OK) return r;
  for (int32_t y = 0; y < h; ++y) copyRaw(crop.row(y), 0, mask.row(t + y), l, w, 1);
  bool ok;
  *out = maskToRegion(crop, &ok);
  return ok ? VKB_OK : VKB_ERR_FAIL;
}

#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Sixteen pixels of the grey bilinear rotation at once, from the row's
// position (X, Y) on, while all sixteen lie on the short path of
// bilinearByteRow and each half of eight reads its samples from 16 bytes of
// at most three neighbouring rows (one row crossing a half: every angle up
// to about 8 degrees from an axis). The sums are the scalar path's, done in
// 16-bit lanes where they fit:
//   top = a (256 - fx) + b fx <= 65280 (exact in a word),
//   (top (256 - fy) + bottom fy + 32768) >> 16 from the high and low words
//   of the two products, the low words' carry counted exactly,
// so the bytes are the same. Only scalar bounds are tested per step: the
// first and last pixels bound the linear walk. Returns the number of pixels
// written (a multiple of 16).
__attribute__((noinline)) int32_t bilinearByteRow16(const uint8_t* base, size_t stride, size_t readable,
                                                    uint64_t innerX, uint64_t innerY, int64_t X, int64_t Y,
                                                    int64_t dX, int64_t dY, uint8_t* out, int32_t n) {
  if (n < 16 || readable > ((size_t)1 << 62)) return 0;
  const int64_t halfPx = int64_t{1} << 31;
  // k * step split into whole 2^-24 units and the rest below them, for the
  // lanes in the order that packs to pixel order: {0..3, 8..11} and
  // {4..7, 12..15}.
  alignas(32) int32_t hx[2][8], lx[2][8], hy[2][8], ly[2][8];
  for (int v = 0; v < 2; ++v)
    for (int l = 0; l < 8; ++l) {
      const int64_t k = (l < 4 ? l : l + 4) + 4 * v;
      const int64_t ax = k * dX, ay = k * dY;
      hx[v][l] = (int32_t)(ax >> 24);
      lx[v][l] = (int32_t)(ax & 0xFFFFFF);
      hy[v][l] = (int32_t)(ay >> 24);
      ly[v][l] = (int32_t)(ay & 0xFFFFFF);
    }
  const __m256i HX0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(hx[0]));
  const __m256i HX1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(hx[1]));
  const __m256i LX0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lx[0]));
  const __m256i LX1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lx[1]));
  const __m256i HY0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(hy[0]));
  const __m256i HY1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(hy[1]));
  const __m256i LY0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ly[0]));
  const __m256i LY1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ly[1]));
  const __m256i zero = _mm256_setzero_si256(), low8 = _mm256_set1_epi16(0xFF), w256 = _mm256_set1_epi16(256);
  const __m256i one16 = _mm256_set1_epi16(1);
  // 2^-24 units of each pixel's position from the first pixel's, as words
  // in pixel order, plus the first pixel's fraction byte f: the low byte of
  // the sum is the pixel's fraction, the high byte its whole offset.
  auto offsets = [&](int64_t P, __m256i H0, __m256i H1, __m256i L0, __m256i L1) {
    const __m256i low = _mm256_set1_epi32((int32_t)(P & 0xFFFFFF));
    const __m256i q0 = _mm256_add_epi32(H0, _mm256_srli_epi32(_mm256_add_epi32(low, L0), 24));
    const __m256i q1 = _mm256_add_epi32(H1, _mm256_srli_epi32(_mm256_add_epi32(low, L1), 24));
    return _mm256_add_epi16(_mm256_packs_epi32(q0, q1), _mm256_set1_epi16((int16_t)((P >> 24) & 0xFF)));
  };
  int64_t U = X - halfPx, V = Y - halfPx;
  const int64_t last = 15 * dX, lastY = 15 * dY, ahead = 192;
  int32_t j = 0;
  for (; j + 16 <= n; j += 16, U += 16 * dX, V += 16 * dY) {
    if (!((uint64_t)U < innerX && (uint64_t)(U + last) < innerX && (uint64_t)V < innerY &&
          (uint64_t)(V + lastY) < innerY))
      break;
    const int64_t c0 = U >> 32, r0 = V >> 32;
    int64_t minCol[2], lowRow[2], spread[2];
    bool ok = true;
    for (int g = 0; g < 2; ++g) {
      const int64_t ca = (U + 8 * g * dX) >> 32, cb = (U + (8 * g + 7) * dX) >> 32;
      const int64_t ra = (V + 8 * g * dY) >> 32, rb = (V + (8 * g + 7) * dY) >> 32;
      minCol[g] = std::min(ca, cb);
      lowRow[g] = std::min(ra, rb);
      spread[g] = std::max(ra, rb) - lowRow[g];
      ok = ok && spread[g] <= 1 && std::max(ca, cb) - minCol[g] <= 14 &&
           (size_t)(lowRow[g] + 1 + spread[g]) * stride + (size_t)minCol[g] + 16 <= readable;
    }
    if (!ok) break;
    {
      // The walk crosses source rows at an angle, which the hardware
      // prefetch does not follow: ask for the lines twelve steps ahead.
      const int64_t au = U + ahead * dX, av = V + ahead * dY;
      if ((uint64_t)au < innerX && (uint64_t)av < innerY) {
        const uint8_t* p = base + (size_t)(av >> 32) * stride + (size_t)(au >> 32);
        _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p + stride), _MM_HINT_T0);
      }
    }
    const __m256i ox = offsets(U, HX0, HX1, LX0, LX1), oy = offsets(V, HY0, HY1, LY0, LY1);
    const __m256i fx = _mm256_and_si256(ox, low8), fy = _mm256_and_si256(oy, low8);
    // Each half's columns from its own first column, and its rows: the
    // lanes one row below the half's upper row take the next pair.
    const __m256i idx = _mm256_sub_epi16(_mm256_srai_epi16(ox, 8),
                                         _mm256_set_m128i(_mm_set1_epi16((int16_t)(minCol[1] - c0)),
                                                          _mm_set1_epi16((int16_t)(minCol[0] - c0))));
    const __m256i second = _mm256_cmpeq_epi16(
        _mm256_srai_epi16(oy, 8), _mm256_set_m128i(_mm_set1_epi16((int16_t)(lowRow[1] - r0 + 1)),
                                                   _mm_set1_epi16((int16_t)(lowRow[0] - r0 + 1))));
    // Per half: bytes 0..7 pick the left neighbours, 8..15 the right ones.
    const __m256i ctl = _mm256_packus_epi16(idx, _mm256_add_epi16(idx, one16));
    const uint8_t* p0 = base + (size_t)lowRow[0] * stride + (size_t)minCol[0];
    const uint8_t* p1 = base + (size_t)lowRow[1] * stride + (size_t)minCol[1];
    auto rowPair = [&](size_t off0, size_t off1) {
      const __m256i r = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + off0))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + off1)), 1);
      return _mm256_shuffle_epi8(r, ctl);
    };
    const __m256i s0 = rowPair(0, 0), s1 = rowPair(stride, stride);
    const __m256i s2 = rowPair((size_t)(1 + spread[0]) * stride, (size_t)(1 + spread[1]) * stride);
    const __m256i l0 = _mm256_unpacklo_epi8(s0, zero), h0 = _mm256_unpackhi_epi8(s0, zero);
    const __m256i l1 = _mm256_unpacklo_epi8(s1, zero), h1 = _mm256_unpackhi_epi8(s1, zero);
    const __m256i l2 = _mm256_unpacklo_epi8(s2, zero), h2 = _mm256_unpackhi_epi8(s2, zero);
    const __m256i a = _mm256_blendv_epi8(l0, l1, second), b = _mm256_blendv_epi8(h0, h1, second);
    const __m256i c = _mm256_blendv_epi8(l1, l2, second), d = _mm256_blendv_epi8(h1, h2, second);
    const __m256i gx = _mm256_sub_epi16(w256, fx), gy = _mm256_sub_epi16(w256, fy);
    const __m256i top = _mm256_add_epi16(_mm256_mullo_epi16(a, gx), _mm256_mullo_epi16(b, fx));
    const __m256i bottom = _mm256_add_epi16(_mm256_mullo_epi16(c, gx), _mm256_mullo_epi16(d, fx));
    const __m256i loP = _mm256_mullo_epi16(top, gy), loQ = _mm256_mullo_epi16(bottom, fy);
    const __m256i hi = _mm256_add_epi16(_mm256_mulhi_epu16(top, gy), _mm256_mulhi_epu16(bottom, fy));
    // floor((loP + loQ + 32768) / 65536) = ((h >> 14) + 1) >> 1 with
    // h = floor((loP + loQ) / 2).
    const __m256i h = _mm256_sub_epi16(_mm256_avg_epu16(loP, loQ),
                                       _mm256_and_si256(_mm256_xor_si256(loP, loQ), one16));
    const __m256i v = _mm256_add_epi16(hi, _mm256_avg_epu16(_mm256_srli_epi16(h, 14), zero));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(bytes));
  }
  return j;
}

// Eight pixels of the grey bilinear rotation at once, starting at pixel j
// of the row, when all eight lie on the short path of bilinearByteRow (all
// four neighbours inside the source) and every 32-bit read stays inside the
// plane. The integer arithmetic is the scalar path's, lane by lane, so the
// bytes are the same. Returns the number of pixels written (0 or a
// multiple of 8).
__attribute__((noinline)) int32_t bilinearByteRowAvx2(const uint8_t* base, size_t stride, size_t readable,
                                                      uint64_t innerX, uint64_t innerY, int64_t X, int64_t Y,
                                                      int64_t dX, int64_t dY, uint8_t* out, int32_t n) {
  if (n < 8 || stride > 0x7FFFFFFF || readable > ((size_t)1 << 62)) return 0;
  const int64_t halfPx = int64_t{1} << 31;
  auto lanes = [&](int64_t start, int64_t step, int64_t first) {
    // start + (first + k) * step for k = 0..3, minus half a pixel.
    const __m256i base4 = _mm256_set1_epi64x(start + first * step - halfPx);
    const __m256i mul = _mm256_set1_epi64x(step);
    // k * step for small k: step * {0, 1, 2, 3} by adds.
    const __m256i s1 = _mm256_blend_epi32(_mm256_setzero_si256(), mul, 0xFC);   // 0, s, s, s
    const __m256i s2 = _mm256_blend_epi32(_mm256_setzero_si256(), mul, 0xF0);   // 0, 0, s, s
    const __m256i s3 = _mm256_blend_epi32(_mm256_setzero_si256(), mul, 0xC0);   // 0, 0, 0, s
    return _mm256_add_epi64(base4, _mm256_add_epi64(s1, _mm256_add_epi64(s2, s3)));
  };
  __m256i U0 = lanes(X, dX, 0), U1 = lanes(X, dX, 4), V0 = lanes(Y, dY, 0), V1 = lanes(Y, dY, 4);
  const __m256i step8X = _mm256_set1_epi64x(8 * dX), step8Y = _mm256_set1_epi64x(8 * dY);
  const __m256i minus1 = _mm256_set1_epi64x(-1);
  const __m256i limUX = _mm256_set1_epi64x((int64_t)innerX), limUY = _mm256_set1_epi64x((int64_t)innerY);
  // The last readable start of a 32-bit read on the lower of the two rows.
  const __m256i lastRead = _mm256_set1_epi64x((int64_t)readable - (int64_t)stride - 4);
  const __m256i strideV = _mm256_set1_epi64x((int64_t)stride);
  const __m256i byteMask = _mm256_set1_epi32(0xFF), v256 = _mm256_set1_epi32(256), round = _mm256_set1_epi32(32768);
  const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi64(U0, minus1), _mm256_cmpgt_epi64(limUX, U0)),
                         _mm256_and_si256(_mm256_cmpgt_epi64(U1, minus1), _mm256_cmpgt_epi64(limUX, U1))),
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi64(V0, minus1), _mm256_cmpgt_epi64(limUY, V0)),
                         _mm256_and_si256(_mm256_cmpgt_epi64(V1, minus1), _mm256_cmpgt_epi64(limUY, V1))));
    if (_mm256_movemask_epi8(inside) != -1) break;
    const __m256i off0 = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(V0, 32), strideV), _mm256_srli_epi64(U0, 32));
    const __m256i off1 = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(V1, 32), strideV), _mm256_srli_epi64(U1, 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi64(off0, lastRead), _mm256_cmpgt_epi64(off1, lastRead))) != 0)
      break;
    // The fraction bytes and source columns, moved from the 64-bit lanes to
    // 32-bit lanes in pixel order.
    auto low32 = [&](__m256i a, __m256i b, int shift) {
      const __m128i count = _mm_cvtsi32_si128(shift);
      const __m256i fa = _mm256_permutevar8x32_epi32(_mm256_srl_epi64(a, count), pack);
      const __m256i fb = _mm256_permutevar8x32_epi32(_mm256_srl_epi64(b, count), pack);
      return _mm256_permute2x128_si256(fa, fb, 0x20);
    };
    auto frac = [&](__m256i a, __m256i b) { return _mm256_and_si256(low32(a, b, 24), byteMask); };
    __m256i topW, botW;
    const int64_t firstRow = _mm256_extract_epi64(V0, 0) >> 32, lastRow = _mm256_extract_epi64(V1, 3) >> 32;
    const int64_t firstCol = _mm256_extract_epi64(U0, 0) >> 32, lastCol = _mm256_extract_epi64(U1, 3) >> 32;
    const int64_t lowRow = std::min(firstRow, lastRow), minCol = std::min(firstCol, lastCol);
    const int64_t rows = std::max(firstRow, lastRow) - lowRow + 1;
    const int64_t minOff = lowRow * (int64_t)stride + minCol;
    if (rows <= 2 && std::max(firstCol, lastCol) - minCol <= 14 && minOff + rows * (int64_t)stride + 16 <= (int64_t)readable) {
      // All eight pixels read within 16 bytes of one or two pairs of
      // neighbouring rows (the usual case at small angles; along a row the
      // source columns and rows are monotonic, so the first and last pixels
      // bound them): loads and byte shuffles instead of gathers.
      const __m256i idx = _mm256_sub_epi32(low32(U0, U1, 32), _mm256_set1_epi32((int32_t)minCol));
      const __m128i p16 = _mm_packus_epi32(_mm256_castsi256_si128(idx), _mm256_extracti128_si256(idx, 1));
      const __m128i c0 = _mm_packus_epi16(p16, p16), c1 = _mm_add_epi8(c0, _mm_set1_epi8(1));
      // Low byte: the left neighbour, next byte: the right one (the gather
      // path's word layout).
      auto pairs = [&](const uint8_t* row) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        return _mm256_or_si256(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(r, c0)),
                               _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(r, c1)), 8));
      };
      const uint8_t* rowA = base + minOff;
      const __m256i a = pairs(rowA), bRow = pairs(rowA + stride);
      if (rows == 1) {
        topW = a;
        botW = bRow;
      } else {
        // Lanes on the lower row take the next pair of rows.
        const __m256i second =
            _mm256_cmpeq_epi32(low32(V0, V1, 32), _mm256_set1_epi32((int32_t)(lowRow + 1)));
        const __m256i c = pairs(rowA + 2 * stride);
        topW = _mm256_blendv_epi8(a, bRow, second);
        botW = _mm256_blendv_epi8(bRow, c, second);
      }
    } else {
      const int* b32 = reinterpret_cast<const int*>(base);
      const int* b32n = reinterpret_cast<const int*>(base + stride);
      topW = _mm256_set_m128i(_mm256_i64gather_epi32(b32, off1, 1), _mm256_i64gather_epi32(b32, off0, 1));
      botW = _mm256_set_m128i(_mm256_i64gather_epi32(b32n, off1, 1), _mm256_i64gather_epi32(b32n, off0, 1));
    }
    const __m256i fx = frac(U0, U1), fy = frac(V0, V1);
    const __m256i gx = _mm256_sub_epi32(v256, fx), gy = _mm256_sub_epi32(v256, fy);
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(topW, byteMask), gx),
                                         _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(topW, 8), byteMask), fx));
    const __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(botW, byteMask), gx),
                                            _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(botW, 8), byteMask), fx));
    const __m256i v = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(top, gy), _mm256_mullo_epi32(bottom, fy)), round), 16);
    // Eight values of 0..255 in 32-bit lanes to eight bytes.
    const __m256i w16 = _mm256_packus_epi32(v, v);       // per 128-bit half: 4 words twice
    const __m256i w8 = _mm256_packus_epi16(w16, w16);    // per half: 4 bytes four times
    const uint32_t lo = (uint32_t)_mm256_extract_epi32(w8, 0), hi = (uint32_t)_mm256_extract_epi32(w8, 4);
    std::memcpy(out + j, &lo, 4);
    std::memcpy(out + j + 4, &hi, 4);
    U0 = _mm256_add_epi64(U0, step8X);
    U1 = _mm256_add_epi64(U1, step8X);
    V0 = _mm256_add_epi64(V0, step8Y);
    V1 = _mm256_add_epi64(V1, step8Y);
  }
  return j;
}

// Catmull-Rom weights of four lanes of fractions, with cubicWeights'
// operations in its order (so the same doubles).
inline void cubicWeights4(__m256d t, __m256d w[4]) {
  const __m256d a = _mm256_set1_pd(-0.5), a5 = _mm256_set1_pd(5 * -0.5), a8 = _mm256_set1_pd(8 * -0.5),
                a4 = _mm256_set1_pd(4 * -0.5), a2 = _mm256_set1_pd(-0.5 + 2), a3 = _mm256_set1_pd(-0.5 + 3),
                one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
  auto outer = [&](__m256d x) {  // ((a x - 5a) x + 8a) x - 4a
    return _mm256_sub_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(a, x), a5), x), a8), x), a4);
  };
  auto inner = [&](__m256d x) {  // ((a + 2) x - (a + 3)) x x + 1
    return _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(a2, x), a3), x), x), one);
  };
  w[0] = outer(_mm256_add_pd(one, t));
  w[1] = inner(t);
  w[2] = inner(_mm256_sub_pd(one, t));
  w[3] = outer(_mm256_sub_pd(two, t));
}

// Eight bytes (lanes 0..7 of a vector of 32-bit values 0..255 or of
// per-lane masks) packed into the low 8 bytes.
inline __m128i packLanes8(__m256i v) {
  const __m128i p16 = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_packs_epi16(p16, p16);
}

// Eight pixels of the grey bicubic rotation at once, from pixel j of row i
// on, while all eight have their sixteen taps inside the source (no
// clamping) within 16 bytes of four or five neighbouring rows. Each lane
// repeats the scalar loop's double and float operations in its order, so
// the bytes are the same. Returns the number of pixels written (a multiple
// of 8).
__attribute__((noinline)) int32_t bicubicByteRowAvx2(const uint8_t* base, size_t stride, size_t readable, int32_t W,
                                                     int32_t H, double c, double s, double ocx, double scx,
                                                     double scy, double yo, int32_t j, uint8_t* out, int32_t n,
                                                     uint32_t maxv) {
  const __m256d cV = _mm256_set1_pd(c), sV = _mm256_set1_pd(s), half = _mm256_set1_pd(0.5);
  const __m256d yosV = _mm256_set1_pd(yo * s), yocV = _mm256_set1_pd(yo * c);
  const __m256d scxV = _mm256_set1_pd(scx), scyV = _mm256_set1_pd(scy), ocxV = _mm256_set1_pd(ocx);
  const __m256d lo = _mm256_set1_pd(1.0), hiX = _mm256_set1_pd((double)W - 3), hiY = _mm256_set1_pd((double)H - 3);
  const __m256d neg = _mm256_set1_pd(-0.0);
  int32_t done = 0;
  for (; done + 8 <= n; done += 8) {
    __m256d wx[2][4], wy[2][4];
    __m128i x0[2], y0[2];
    bool ok = true;
    for (int h = 0; h < 2 && ok; ++h) {
      const int32_t j0 = j + done + 4 * h;
      const __m256d jd = _mm256_setr_pd(j0, j0 + 1, j0 + 2, j0 + 3);
      const __m256d xo = _mm256_sub_pd(_mm256_add_pd(jd, half), ocxV);
      const __m256d xs = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(xo, cV), yosV), scxV);
      const __m256d ys = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_xor_pd(xo, neg), sV), yocV), scyV);
      const __m256d u = _mm256_sub_pd(xs, half), v = _mm256_sub_pd(ys, half);
      const __m256d fx0 = _mm256_floor_pd(u), fy0 = _mm256_floor_pd(v);
      // Interior: taps x0 - 1 .. x0 + 2 and y0 - 1 .. y0 + 2 need no clamp
      // (the ordered compares also refuse NaN).
      const __m256d in = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(fx0, lo, _CMP_GE_OQ), _mm256_cmp_pd(fx0, hiX, _CMP_LE_OQ)),
          _mm256_and_pd(_mm256_cmp_pd(fy0, lo, _CMP_GE_OQ), _mm256_cmp_pd(fy0, hiY, _CMP_LE_OQ)));
      if (_mm256_movemask_pd(in) != 0xF) {
        ok = false;
        break;
      }
      cubicWeights4(_mm256_sub_pd(u, fx0), wx[h]);
      cubicWeights4(_mm256_sub_pd(v, fy0), wy[h]);
      x0[h] = _mm256_cvttpd_epi32(fx0);
      y0[h] = _mm256_cvttpd_epi32(fy0);
    }
    if (!ok) break;
    const int32_t firstX = _mm_cvtsi128_si32(x0[0]), lastX = _mm_extract_epi32(x0[1], 3);
    const int32_t firstY = _mm_cvtsi128_si32(y0[0]), lastY = _mm_extract_epi32(y0[1], 3);
    const int32_t lowRow = std::min(firstY, lastY), highRow = std::max(firstY, lastY);
    const int32_t minCol = std::min(firstX, lastX) - 1;
    // Along a row the source columns and rows are monotonic, so the first
    // and last pixels bound them.
    if (highRow - lowRow > 1 || std::max(firstX, lastX) + 2 - minCol > 15) break;
    const int rows = 4 + (highRow - lowRow);
    const size_t first = (size_t)(lowRow - 1) * stride + (size_t)minCol;
    if (first + (size_t)(rows - 1) * stride + 16 > readable) break;
    __m128i R[5];
    for (int r = 0; r < rows; ++r) R[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + first + (size_t)r * stride));
    const __m256i y8 = _mm256_set_m128i(y0[1], y0[0]), x8 = _mm256_set_m128i(x0[1], x0[0]);
    const __m128i second = highRow > lowRow ? packLanes8(_mm256_cmpeq_epi32(y8, _mm256_set1_epi32(highRow)))
                                            : _mm_setzero_si128();
    __m128i ctl[4];
    for (int tx = 0; tx < 4; ++tx) ctl[tx] = packLanes8(_mm256_sub_epi32(x8, _mm256_set1_epi32(minCol + 1 - tx)));
    __m256 acc = _mm256_setzero_ps();
    for (int ty = 0; ty < 4; ++ty) {
      for (int tx = 0; tx < 4; ++tx) {
        const __m128i a = _mm_shuffle_epi8(R[ty], ctl[tx]);
        const __m128i b = rows > 4 ? _mm_shuffle_epi8(R[ty + 1], ctl[tx]) : a;
        const __m256 sample = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_blendv_epi8(a, b, second)));
        const __m256 w = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(wx[1][tx], wy[1][ty])),
                                         _mm256_cvtpd_ps(_mm256_mul_pd(wx[0][tx], wy[0][ty])));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(w, sample));
      }
    }
    acc = _mm256_and_ps(acc, _mm256_cmp_ps(acc, _mm256_setzero_ps(), _CMP_GT_OQ));
    __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(acc, _mm256_set1_ps(0.5f)));
    q = _mm256_min_epi32(q, _mm256_set1_epi32((int32_t)maxv));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)),
                                           _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j + done), bytes);
  }
  return done;
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

// One row of the grey bilinear rotation from its first source position
// (X, Y) and its step (dX, dY) in 32.32 fixed point. A function of its own
// so that its loop keeps its values in registers.
__attribute__((noinline)) void bilinearByteRow(const Plane& src, int32_t W, int32_t H, int64_t X, int64_t Y,
                                               int64_t dX, int64_t dY, uint8_t fillByte, uint8_t* out, int32_t NW) {
  const int64_t limX = (int64_t)W << 32, limY = (int64_t)H << 32, halfPx = int64_t{1} << 31;
  // Positions whose four neighbours all lie inside the source (no
  // clamping needed) take the short path; it computes the same value.
  const uint64_t innerX = (uint64_t)(W - 1) << 32, innerY = (uint64_t)(H - 1) << 32;
  const uint8_t* base = src.data;
  const size_t stride = src.stride;
  static const bool avx2Cpu = __builtin_cpu_supports("avx2");
  const bool avx2 = avx2Cpu && rotateFastRowsEnabled();
  const size_t readable = (size_t)H * stride;
  for (int32_t j = 0; j < NW; ++j, X += dX, Y += dY) {
    if (avx2 && ((j & 7) == 0)) {
      // Runs of inner pixels go through the vector paths: sixteen a step
      // from loaded rows, else eight a step (also with gathers).
      int32_t done = bilinearByteRow16(base, stride, readable, innerX, innerY, X, Y, dX, dY, out + j, NW - j);
      if (done > 0) {
        j += done;
        X += dX * done;
        Y += dY * done;
        if (j >= NW) break;
      }
      done = bilinearByteRowAvx2(base, stride, readable, innerX, innerY, X, Y, dX, dY, out + j, NW - j);
      if (done > 0) {
        j += done;
        X += dX * done;
        Y += dY * done;
        if (j >= NW) break;
      }
    }
    const int64_t U = X - halfPx, V = Y - halfPx;
    if ((uint64_t)U < innerX && (uint64_t)V < innerY) {
      const uint32_t fx = (uint32_t)(U >> 24) & 0xFF, fy = (uint32_t)(V >> 24) & 0xFF;
      const uint8_t* r0 = base + (size_t)(V >> 32) * stride + (size_t)(U >> 32);
      const uint32_t top = r0[0] * (256 - fx) + r0[1] * fx;
      const uint32_t bottom = r0[stride] * (256 - fx) + r0[stride + 1] * fx;
      out[j] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
      continue;
    }
    if (!(X >= 0 && Y >= 0 && X < limX && Y < limY)) {
      out[j] = fillByte;
      continue;
    }
    // U and V are at least -0.5 pixel here.
    const int32_t x0 = (int32_t)(U >> 32), y0 = (int32_t)(V >> 32);
    const uint32_t fx = (uint32_t)(U >> 24) & 0xFF, fy = (uint32_t)(V >> 24) & 0xFF;
    const int32_t xa = std::clamp(x0, 0, W - 1), xb = std::clamp(x0 + 1, 0, W - 1);
    const uint8_t* r0 = src.row(std::clamp(y0, 0, H - 1));
    const uint8_t* r1 = src.row(std::clamp(y0 + 1, 0, H - 1));
    const uint32_t top = r0[xa] * (256 - fx) + r0[xb] * fx;
    const uint32_t bottom = r1[xa] * (256 - fx) + r1[xb] * fx;
    out[j] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
  }
}

// The angle a turn of b takes on its stored data: 0 .. 35999, negated under
// a mirrored view (the stored data turn the other way).
int storedAngle(const BitmapRecord* b, int angle) {
  Dihedral vm = viewMatrix(b->viewCode >= 1 && b->viewCode <= 8 ? b->viewCode : 1);
  int a = angle % 36000;
  if (vm.a00 * vm.a11 - vm.a01 * vm.a10 < 0) a = -a;
  if (a < 0) a += 36000;
  return a;
}

// Quarter and half turns that move the whole page exactly (applyDihedral).
bool wholePageTurn(int a, bool turned, int32_t W, int32_t H) {
  return a != 0 && a % 9000 == 0 && (a == 18000 || turned || W == H);
}

// The inverse map of a turn by the stored angle a (see RotationMap) and the
// turned page's size.
struct Turn {
  double c = 1, s = 0, scx = 0, scy = 0, ocx = 0, ocy = 0;
  int32_t width = 0, height = 0;
};

int setupTurn(int32_t W, int32_t H, int a, bool turned, bool useCentre, float cx, float cy, Turn* t) {
  double c, s;
  if (a % 9000 == 0) {
    c = a == 0 ? 1 : a == 18000 ? -1 : 0;
    s = a == 9000 ? 1 : a == 27000 ? -1 : 0;
  } else {
    const double th = a * 3.14159265358979323846 / 18000.0;
    c = std::cos(th);
    s = std::sin(th);
  }
  int32_t NW = W, NH = H;
  if (turned) {
    double bw = std::fabs(W * c) + std::fabs(H * s), bh = std::fabs(W * s) + std::fabs(H * c);
    if (bw > 2.0e9 || bh > 2.0e9) return VKB_ERR_FAIL;
    NW = std::max<int32_t>(1, (int32_t)std::ceil(bw - 1e-6));
    NH = std::max<int32_t>(1, (int32_t)std::ceil(bh - 1e-6));
  }
  const double scx = useCentre ? cx : W / 2.0, scy = useCentre ? cy : H / 2.0;
  t->c = c;
  t->s = s;
  t->scx = scx;
  t->scy = scy;
  t->ocx = turned ? NW / 2.0 : scx;
  t->ocy = turned ? NH / 2.0 : scy;
  t->width = NW;
  t->height = NH;
  return VKB_OK;
}

// Pixels (offX .. offX + dst.width - 1, offY .. offY + dst.height - 1) of
// the turned page into dst, from the source plane of b. Every value is the
// one the same pixel gets when the whole page is turned: the window's
// positions are whole numbers apart from the page's, so the half-pixel
// offsets (j + 0.5 - ocx) come out exactly the same, and the grey bilinear
// walk starts from the page row's first position and steps. Progress over
// [p0, p1] when p1 > p0 (20 bands of rows).
int turnRows(const BitmapRecord* b, const Plane& src, const Plane& dst, const Turn& t, uint32_t kind, COLORREF fill,
             int32_t offX, int32_t offY, int p0, int p1) {
  const bool progress = p1 > p0;
  const int32_t W = src.width, H = src.height, NW = dst.width, NH = dst.height;
  const double c = t.c, s = t.s, scx = t.scx, scy = t.scy;
  // The window's own origin: j + 0.5 - ocx is the page column's offset.
  const double ocx = t.ocx - offX, ocy = t.ocy - offY;
  const Format f = formatOf(b, false);
  const CompInfo ci = compInfo(f);
  const Method m = !ci.interpolate ? kNearest : (kind & 4) ? kBicubic : (kind & 2) ? kBilinear : kNearest;
  const uint64_t fr = fillRaw(b, fill);
  const int bpp = b->bitDepth, nc = ci.nc;
  const int bands = progress ? 20 : 1;
  int band = 0;
  int r;
  uint32_t comp[4];
  // Nearest rows of 1-bit and whole-byte depths move blocks of pixels; the
  // loop below stays for the rest (and when that helper cannot start).
  NearestRotator fast;
  const bool fastRows = m == kNearest && fast.init(src, NW, NH, RotationMap{c, s, scx, scy, ocx, ocy}, fr);
  // Bilinear rows of one byte a pixel (grey, or a monotone grey palette)
  // take an integer loop without the per-pixel format calls (within one
  // level of the general loop's floating-point result).
  const bool byteBilinear = m == kBilinear && bpp == 8 && nc == 1 && !ci.binary;
  const bool byteCubic = m == kBicubic && bpp == 8 && nc == 1 && !ci.binary;
  for (int32_t i = 0; i < NH; ++i) {
    uint8_t* out = dst.row(i);
    if (fastRows) {
      fast.row(i, out);
    } else if (byteBilinear) {
      // Source positions step by (c, -s) along the row, kept in 32.32
      // fixed point (the drift over a row stays below 1e-6 pixel); the
      // weights are the position's top 8 fraction bits. The walk starts at
      // the page's first column.
      const double yo = (i + offY) + 0.5 - t.ocy;
      const double yos = yo * s, yoc = yo * c;
      const uint8_t fillByte = static_cast<uint8_t>(fr);
      const double one = 4294967296.0;
      const double x0d = (0.5 - t.ocx) * c + yos + scx, y0d = -(0.5 - t.ocx) * s + yoc + scy;
      int64_t X = (int64_t)std::llround(x0d * one), Y = (int64_t)std::llround(y0d * one);
      const int64_t dX = (int64_t)std::llround(c * one), dY = (int64_t)std::llround(-s * one);
      X += dX * offX;
      Y += dY * offX;
      bilinearByteRow(src, W, H, X, Y, dX, dY, fillByte, out, NW);
    } else if (byteCubic) {
      // The general loop's arithmetic on grey bytes, without its per-pixel
      // format calls: the same samples.
      const double yo = i + 0.5 - ocy;
      const uint8_t fillByte = static_cast<uint8_t>(fr);
      const uint32_t maxv = ci.maxv[0];
      static const bool avx2Cpu = __builtin_cpu_supports("avx2");
      const bool avx2 = avx2Cpu && rotateFastRowsEnabled() && maxv <= 255 && src.stride <= 0x7FFFFFFF;
      for (int32_t j = 0; j < NW; ++j) {
        if (avx2 && (j & 7) == 0) {
          // Runs of eight interior pixels go through the vector path.
          j += bicubicByteRowAvx2(src.data, src.stride, (size_t)H * src.stride, W, H, c, s, ocx, scx, scy, yo, j,
                                  out, NW - j, maxv);
          if (j >= NW) break;
        }
        const double xo = j + 0.5 - ocx;
        const double xs = xo * c + yo * s + scx, ys = -xo * s + yo * c + scy;
        if (!(xs >= 0 && ys >= 0 && xs < W && ys < H)) {
          out[j] = fillByte;
          continue;
        }
        const double u = xs - 0.5, v = ys - 0.5;
        const double fx0 = std::floor(u), fy0 = std::floor(v);
        const int32_t x0 = (int32_t)fx0, y0 = (int32_t)fy0;
        double wx[4], wy[4];
        cubicWeights(u - fx0, wx);
        cubicWeights(v - fy0, wy);
        int32_t xi[4];
        for (int tx = 0; tx < 4; ++tx) xi[tx] = std::clamp(x0 - 1 + tx, 0, W - 1);
        float acc = 0;
        for (int ty = 0; ty < 4; ++ty) {
          const uint8_t* in = src.row(std::clamp(y0 - 1 + ty, 0, H - 1));
          for (int tx = 0; tx < 4; ++tx) acc += (float)(wx[tx] * wy[ty]) * (float)in[xi[tx]];
        }
        if (!(acc > 0.0f)) acc = 0.0f;
        const uint32_t q = (uint32_t)(acc + 0.5f);
        out[j] = static_cast<uint8_t>(q > maxv ? maxv : q);
      }
    } else {
      const double yo = i + 0.5 - ocy;
      for (int32_t j = 0; j < NW; ++j) {
        const double xo = j + 0.5 - ocx;
        const double xs = xo * c + yo * s + scx, ys = -xo * s + yo * c + scy;
        if (!(xs >= 0 && ys >= 0 && xs < W && ys < H)) {
          setRaw(out, j, bpp, fr);
          continue;
        }
        if (m == kNearest) {
          int32_t sx = std::min<int32_t>((int32_t)xs, W - 1), sy = std::min<int32_t>((int32_t)ys, H - 1);
          setRaw(out, j, bpp, getRaw(src.row(sy), sx, bpp));
          continue;
        }
        const double u = xs - 0.5, v = ys - 0.5;
        const double fx0 = std::floor(u), fy0 = std::floor(v);
        const int32_t x0 = (int32_t)fx0, y0 = (int32_t)fy0;
        double wx[4], wy[4];
        int taps, off;
        if (m == kBilinear) {
          taps = 2; off = 0;
          wx[0] = 1 - (u - fx0); wx[1] = u - fx0;
          wy[0] = 1 - (v - fy0); wy[1] = v - fy0;
        } else {
          taps = 4; off = -1;
          cubicWeights(u - fx0, wx);
          cubicWeights(v - fy0, wy);
        }
        float acc[4] = {0, 0, 0, 0};
        for (int ty = 0; ty < taps; ++ty) {
          const uint8_t* in = src.row(std::clamp(y0 + off + ty, 0, H - 1));
          for (int tx = 0; tx < taps; ++tx) {
            rawToComp(f, getRaw(in, std::clamp(x0 + off + tx, 0, W - 1), bpp), comp);
            const float w = (float)(wx[tx] * wy[ty]);
            for (int k = 0; k < nc; ++k) acc[k] += w * (float)comp[k];
          }
        }
        setRaw(out, j, bpp, compToRaw(f, ci, acc));
      }
    }
    if (progress && (int64_t)(i + 1) * bands / NH > band) {
      band = (int)((int64_t)(i + 1) * bands / NH);
      if ((r = reportProgress(p0 + (int)((int64_t)(p1 - p0) * band / bands))) != VKB_OK) return r;
    }
  }
  return VKB_OK;
}

int rotate(BitmapRecord* b, int angle, uint32_t kind, COLORREF fill, int p0, int p1, bool useCentre, float cx,
           float cy) {
  int r = checkBitmap(b);
  if (r != VKB_OK) return r;
  const int a = storedAngle(b, angle);
  const bool progress = p1 > p0;
  const int32_t W = b->pixelWidth, H = b->pixelHeight;
  if (a == 0) return progress ? reportProgress(p1) : VKB_OK;

  const bool turned = (kind & 1) != 0;
  if (wholePageTurn(a, turned, W, H)) {
    Dihedral d = a == 9000 ? viewMatrix(6) : a == 18000 ? Dihedral{-1, 0, 0, -1} : viewMatrix(8);
    return applyDihedral(b, d, b->viewCode, p0, p1);
  }
  Turn t;
  if ((r = setupTurn(W, H, a, turned, useCentre, cx, cy, &t)) != VKB_OK) return r;

  if (progress && (r = reportProgress(p0)) != VKB_OK) return r;
  SourcePlane sp;
  if ((r = sp.open(b)) != VKB_OK) return r;
  ResultImage res;
  if ((r = res.create(b, t.width, t.height, b->bitDepth, b->channelOrder, nullptr)) != VKB_OK) return r;
  if ((r = turnRows(b, sp.plane(), res.plane(), t, kind, fill, 0, 0, p0, p1)) != VKB_OK) return r;
  sp.release();
  if ((r = res.finish()) != VKB_OK) return r;
  res.commit(b, false, true, nullptr);
  return VKB_OK;
}

}  // namespace

extern "C" {

int RotateImage(BitmapRecord* bitmap, int angle, uint32_t kind, COLORREF fill) {
  return rotate(bitmap, angle, kind, fill, 0, 100, false, 0, 0);
}

int RotateImageWithProgress(BitmapRecord* bitmap, int angle, uint32_t kind, COLORREF fill, int progressStart,
                            int progressEnd, float cx, float cy) {
  const bool centre = (kind & 8) != 0 && std::isfinite(cx) && std::isfinite(cy);
  return rotate(bitmap, angle, kind, fill, progressStart, progressEnd, centre, cx, cy);
}

int RotateImageWindow(BitmapRecord* dst, const BitmapRecord* src, uint32_t recordSize, int angle, uint32_t kind,
                      COLORREF fill, int32_t left, int32_t top, int32_t width, int32_t height) {
  if (!dst) return VKB_ERR_NULL;
  if (!VkbValidRecordSize(recordSize)) return VKB_ERR_SIZE;
  int r = checkBitmap(src);
  if (r != VKB_OK) return r;
  if (kind & 1) return VKB_ERR_PARAM;
  const int32_t W = src->pixelWidth, H = src->pixelHeight;
  const int a = storedAngle(src, angle);
  // The record is built aside (with dst's size word, see CropImageCopy) so
  // that dst stays as it was on failure and may be src.
  BitmapRecord out;
  std::memset(&out, 0, sizeof out);
  out.recordSize = dst->recordSize == VKB_BITMAP_RECORD_SIZE_OLD ? VKB_BITMAP_RECORD_SIZE_OLD : 0;
  if (wholePageTurn(a, false, W, H)) {
    // Those turns move the whole page: a turned copy is cut.
    BitmapRecord page;
    std::memset(&page, 0, sizeof page);
    if ((r = DuplicateImage(&page, src, VKB_BITMAP_RECORD_SIZE)) != VKB_OK) return r;
    if (page.regionRuns) FreeRegionRunList(page.regionRuns);
    page.regionRuns = nullptr;
    r = rotate(&page, angle, kind, fill, 0, 0, false, 0, 0);
    if (r == VKB_OK) r = CropImageCopy(&out, &page, recordSize, left, top, width, height);
    FreeImageData(&page);
    if (r != VKB_OK) return r;
  } else {
    // The cut of the page itself gives the record, its tables and the row
    // padding; the turned pixels replace its pixels.
    if ((r = CropImageCopy(&out, src, recordSize, left, top, width, height)) != VKB_OK) return r;
    if (out.regionRuns) FreeRegionRunList(out.regionRuns);
    out.regionRuns = nullptr;
    if (a != 0) {
      const int32_t offX = std::max(left, 0), offY = std::max(top, 0);
      Turn t;
      SourcePlane sp;
      r = setupTurn(W, H, a, false, false, 0, 0, &t);
      if (r == VKB_OK) r = sp.open(src);
      bool direct = false;
      if (r == VKB_OK && VkbIsAddressable(&out) && (r = BeginImageAccess(&out, 0)) == VKB_OK) {
        direct = out.pixelData != nullptr;
        if (direct) {
          const Plane into{out.pixelData, out.pixelWidth, out.pixelHeight, out.bitDepth, (size_t)out.rowStride};
          r = EndImageAccess(&out, 1, turnRows(src, sp.plane(), into, t, kind, fill, offX, offY, 0, 0));
        } else {
          EndImageAccess(&out, 1, 1);
        }
      }
      if (r == VKB_OK && !direct) {
        // Rows reached through the row calls: the window's rows are read,
        // turned and written back.
        Plane rows{nullptr, out.pixelWidth, out.pixelHeight, out.bitDepth, (size_t)out.rowStride};
        Block store(rows.stride * (size_t)rows.height);
        rows.data = store.as<uint8_t>();
        if (!rows.data) r = VKB_ERR_FAIL;
        for (int32_t y = 0; r == VKB_OK && y < rows.height; ++y) r = ReadImageRow(&out, rows.row(y), y, out.rowStride);
        if (r == VKB_OK) r = turnRows(src, sp.plane(), rows, t, kind, fill, offX, offY, 0, 0);
        for (int32_t y = 0; r == VKB_OK && y < rows.height; ++y)
          r = WriteImageRow(&out, rows.row(y), y, out.rowStride);
        if (r != VKB_OK && r > 0) r = VKB_ERR_FAIL;
      }
      if (r != VKB_OK) {
        FreeImageData(&out);
        return r;
      }
    }
  }
  if (dst == src) FreeImageData(dst);
  std::memcpy(dst, &out, out.recordSize);
  return VKB_OK;
}

int ResizeImage(BitmapRecord* bitmap, int width, int height, int method) {
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  if (width < 1 || height < 1 || method < 0) return VKB_ERR_PARAM;
  if (width == bitmap->pixelWidth && height == bitmap->pixelHeight) return VKB_OK;
  SourcePlane sp;
  if ((r = sp.open(bitmap)) != VKB_OK) return r;
  ResultImage res;
  if ((r = res.create(bitmap, width, height, bitmap->bitDepth, bitmap->channelOrder, nullptr)) != VKB_OK) return r;
  if ((r = resamplePlane(sp.plane(), formatOf(bitmap, false), res.plane(), method)) != VKB_OK) return r;
  sp.release();
  if ((r = res.finish()) != VKB_OK) return r;
  res.commit(bitmap, false, true, nullptr);
  return VKB_OK;
}

int ResizeImageInto(const BitmapRecord* src, BitmapRecord* dst, int method) {
  int r = checkBitmap(src);
  if (r != VKB_OK) return r;
  if ((r = checkBitmap(dst)) != VKB_OK) return r;
  if (src == dst) return VKB_ERR_PARAM;
  if (method < 0) return VKB_ERR_PARAM;
  if (dst->bitDepth != src->bitDepth) return VKB_ERR_DEPTH;
  SourcePlane sp;
  if ((r = sp.open(src)) != VKB_OK) return r;
  // Write into the destination's data: directly, or through a row buffer.
  Plane out;
  out.width = dst->pixelWidth;
  out.height = dst->pixelHeight;
  out.bpp = dst->bitDepth;
  out.stride = (size_t)dst->rowStride;
  Block own;
  bool direct = false;
  if (VkbIsAddressable(dst) && BeginImageAccess(dst, 0) == VKB_OK) {
    if (dst->pixelData) {
      out.data = dst->pixelData;
      direct = true;
    } else {
      EndImageAccess(dst, 1, 1);
    }
  }
  if (!direct) {
    own.p = VK_ALLOC_ZEROED(out.stride * (size_t)out.height, 1);
    if (!own.p) return VKB_ERR_FAIL;
    out.data = own.as<uint8_t>();
  }
  r = resamplePlane(sp.plane(), formatOf(src, false), out, method);
  if (direct) return EndImageAccess(dst, 1, r);
  for (int32_t y = 0; r == VKB_OK && y < out.height; ++y) {
    int w = WriteImageRow(dst, out.row(y), y, dst->rowStride);
    if (w < 1) r = w < 0 ? w : VKB_ERR_FAIL;
  }
  return r;
}

int ResizeRowStream(int32_t srcWidth, int32_t srcHeight, int32_t width, int32_t height, int samplesPerPixel,
                    int method, VkbResizeRowReader read, VkbResizeRowWriter write, void* context) {
  if (srcWidth < 1 || srcHeight < 1 || width < 1 || height < 1 || method < 0 || !read || !write) return VKB_ERR_PARAM;
  if (samplesPerPixel != 1 && samplesPerPixel != 3 && samplesPerPixel != 4) return VKB_ERR_PARAM;
  const Method m = methodOf(method);
  if (m == kNearest) return VKB_ERR_PARAM;
  CallbackRows rows{read, write, context};
  if (width == srcWidth && height == srcHeight) {
    // ResizeImage leaves such a bitmap as it is: the rows pass unchanged.
    Block rowB((size_t)srcWidth * samplesPerPixel);
    if (!rowB.p) return VKB_ERR_FAIL;
    for (int32_t y = 0; y < srcHeight; ++y) {
      const uint8_t* row = nullptr;
      int r = rows.source(y, rowB.as<uint8_t>(), &row);
      if (r == VKB_OK) r = rows.done(y, row);
      if (r != VKB_OK) return r;
    }
    return VKB_OK;
  }
  Taps tx, ty;
  if (buildTaps(srcWidth, width, m, &tx) != VKB_OK) return VKB_ERR_FAIL;
  if (buildTaps(srcHeight, height, m, &ty) != VKB_OK) return VKB_ERR_FAIL;
  return resampleByteRows(srcWidth, width, height, samplesPerPixel, 255, m, tx, ty, rows);
}

int CropImage(BitmapRecord* bitmap, int left, int top, int width, int height) {
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  if (width < 1 || height < 1) return VKB_ERR_PARAM;
  int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
  int64_t rr = std::min<int64_t>((int64_t)left + width, bitmap->pixelWidth);
  int64_t bb = std::min<int64_t>((int64_t)top + height, bitmap->pixelHeight);
  if (rr <= l || bb <= t) return VKB_ERR_PARAM;
  const int32_t w = (int32_t)(rr - l), h = (int32_t)(bb - t);
  if (w == bitmap->pixelWidth && h == bitmap->pixelHeight) return VKB_OK;
  SourcePlane sp;
  if ((r = sp.open(bitmap)) != VKB_OK) return r;
  ResultImage res;
  if ((r = res.create(bitmap, w, h, bitmap->bitDepth, bitmap->channelOrder, nullptr)) != VKB_OK) return r;
  for (int32_t y = 0; y < h; ++y)
    copyRaw(res.plane().row(y), 0, sp.plane().row((int32_t)t + y), (int)l, w, bitmap->bitDepth);
  RunList* region = nullptr;
  if ((r = cropRegion(bitmap, (int32_t)l, (int32_t)t, w, h, &region)) != VKB_OK) return r;
  sp.release();
  if ((r = res.finish()) != VKB_OK) {
    if (region) FreeRegionRunList(region);
    return r;
  }
  res.commit(bitmap, false, bitmap->regionRuns != nullptr, region);
  return VKB_OK;
}

int FillImage(BitmapRecord* bitmap, COLORREF color) {
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  const uint64_t v = fillRaw(bitmap, color);
  const int bpp = bitmap->bitDepth;
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const RunList* reg = bitmap->regionRuns;

  bool direct = false;
  if (VkbIsAddressable(bitmap) && BeginImageAccess(bitmap, 0) == VKB_OK) {
    if (bitmap->pixelData) direct = true;
    else EndImageAccess(bitmap, 1, 1);
  }
  Block rowB(direct ? 1 : (size_t)bitmap->rowStride);
  if (!rowB.p) return VKB_ERR_FAIL;

  auto fillSpan = [&](uint8_t* row, int32_t s, int32_t e) {
    s = std::max<int32_t>(s, 0);
    e = std::min<int32_t>(e, W);
    if (e <= s) return;
    if (bpp == 8) { std::memset(row + s, (int)v, (size_t)(e - s)); return; }
    if (bpp == 1 || bpp == 2 || bpp == 4) {
      // Whole bytes of the repeated sample between the partial end bytes
      // (samples are packed from the high bit down).
      const uint32_t spread = bpp == 1 ? 0xFFu : bpp == 2 ? 0x55u : 0x11u;
      const uint8_t pattern = (uint8_t)(((uint32_t)v & ((1u << bpp) - 1)) * spread);
      const size_t b0 = (size_t)s * bpp, b1 = (size_t)e * bpp;  // bit range [b0, b1)
      size_t first = b0 >> 3;
      const size_t last = (b1 - 1) >> 3;
      const uint8_t head = (uint8_t)(0xFFu >> (b0 & 7)), tail = (uint8_t)(0xFFu << (7 - ((b1 - 1) & 7)));
      if (first == last) {
        const uint8_t m = head & tail;
        row[first] = (uint8_t)((row[first] & ~m) | (pattern & m));
        return;
      }
      row[first] = (uint8_t)((row[first] & ~head) | (pattern & head));
      row[last] = (uint8_t)((row[last] & ~tail) | (pattern & tail));
      ++first;
      if (last > first) std::memset(row + first, pattern, last - first);
      return;
    }
    for (int32_t x = s; x < e; ++x) setRaw(row, x, bpp, v);
  };
  for (int32_t y = 0; y < H && r == VKB_OK; ++y) {
    const int32_t* runs = nullptr;
    uint32_t count = 0;
    if (reg) {
      int64_t i = (int64_t)y - reg->boundsTop;
      if (!reg->rowIndex || !reg->runs || i < 0 || (uint64_t)i >= reg->rowIndexBytes / 8) continue;
      count = reg->rowIndex[2 * i];
      uint32_t off = reg->rowIndex[2 * i + 1];
      if (count == 0 || (uint64_t)off + (uint64_t)count * 4 > reg->runBytes) continue;
      runs = reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(reg->runs) + off);
    }
    uint8_t* row = direct ? bitmap->pixelData + (size_t)y * (size_t)bitmap->rowStride : rowB.as<uint8_t>();
    if (!direct) {
      int q = ReadImageRow(bitmap, row, y, bitmap->rowStride);
      if (q < 1) { r = q < 0 ? q : VKB_ERR_FAIL; break; }
    }
    if (runs) for (uint32_t k = 0; k + 1 < count; k += 2) fillSpan(row, runs[k], runs[k + 1]);
    else fillSpan(row, 0, W);
    if (!direct) {
      int q = WriteImageRow(bitmap, row, y, bitmap->rowStride);
      if (q < 1) r = q < 0 ? q : VKB_ERR_FAIL;
    }
  }
  if (direct) return EndImageAccess(bitmap, 1, r);
  return r;
}

}  // extern "C"
