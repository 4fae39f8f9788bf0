// Plane operations of the document edge map: row copies between an 8-bit
// grey bitmap and planes, the 64-bin scaled histogram, the normalised
// gradient magnitude, the two convolutions with an excluded rectangle, the
// two forms of non-maximum suppression over four direction sectors, the
// 3 x 3 neighbourhood codes and the thinning tables.
#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;

// The eight neighbours of a code counted counter-clockwise from the east,
// x[1] = E, x[2] = NE, x[3] = N, x[4] = NW, x[5] = W, x[6] = SW, x[7] = S,
// x[8] = SE, and x[9] = x[1].
struct Ring {
  int x[10];
};
constexpr Ring RingOf(int code) {
  Ring r{};
  const int bits[9] = {0, 7, 6, 3, 0, 1, 2, 5, 8};
  for (int i = 1; i <= 8; ++i) r.x[i] = (code >> bits[i]) & 1;
  r.x[9] = r.x[1];
  return r;
}

enum class ThinRule { Crossing, Neighbour, FirstPass, SecondPass };

constexpr std::array<uint8_t, 512> MakeThinTable(ThinRule rule) {
  std::array<uint8_t, 512> t{};
  for (int code = 0; code < 512; ++code) {
    if (!(code & 16)) continue;
    const Ring r = RingOf(code);
    const int* x = r.x;
    bool keep = false;
    switch (rule) {
      case ThinRule::Crossing: {
        int xh = 0;
        for (int i = 1; i <= 4; ++i) xh += (x[2 * i - 1] == 0 && (x[2 * i] == 1 || x[2 * i + 1] == 1)) ? 1 : 0;
        keep = xh == 1;
        break;
      }
      case ThinRule::Neighbour: {
        int a = 0, b = 0;
        for (int k = 1; k <= 4; ++k) {
          a += (x[2 * k - 1] | x[2 * k]);
          b += (x[2 * k] | x[2 * k + 1]);
        }
        const int lo = a < b ? a : b;
        keep = lo >= 2 && lo <= 3;
        break;
      }
      case ThinRule::FirstPass:
        keep = ((x[2] | x[3] | (1 - x[8])) & x[1]) == 0;
        break;
      case ThinRule::SecondPass:
        keep = ((x[6] | x[7] | (1 - x[4])) & x[5]) == 0;
        break;
    }
    t[code] = keep ? 1 : 0;
  }
  return t;
}


inline bool Excluded(const EdgeExclusion& e, int32_t x, int32_t y) {
  return e.left != e.right && x >= e.left && x <= e.right && y >= e.top && y <= e.bottom;
}

// Row copy of an 8-bit bitmap into a plane of T.
template <class T>
int CopyRows(BitmapRecord* bitmap, T* plane) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int32_t stride = bitmap->rowStride > w ? bitmap->rowStride : w;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (!row) return VKIP_ERR_FAIL;
  int result = BeginImageAccess(bitmap, 0);
  if (result != VKIP_OK) return result < 0 ? result : VKIP_ERR_FAIL;
  for (int32_t y = 0; y < h && result == VKIP_OK; ++y) {
    if (ReadImageRow(bitmap, row.get(), y, stride) != VKIP_OK) {
      result = VKIP_ERR_FAIL;
      break;
    }
    T* out = plane + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) out[x] = static_cast<T>(row[x]);
  }
  EndImageAccess(bitmap, 0, result);
  return result;
}

// Sector of a gradient (1..4; 0 for the zero gradient), tried in order.
template <class T>
inline int SectorOf(T gx, T gy) {
  if ((gy <= 0 && gx > -gy) || (gy >= 0 && gx < -gy)) return 1;
  if ((gx > 0 && gx <= -gy) || (gx < 0 && -gy <= gx)) return 2;
  if ((gx <= 0 && gy < gx) || (gx >= 0 && gx < gy)) return 3;
  if ((gy < 0 && gx <= gy) || (gy > 0 && gy <= gx)) return 4;
  return 0;
}

// Offsets of the sector's two pairs: first pair (r weight, 1 - r weight),
// second pair likewise.
struct SectorPairs {
  int32_t a1, b1, a2, b2;
  bool ratioYX;  // r = |gy / gx| (else |gx / gy|)
};
inline SectorPairs PairsOf(int sector, int32_t w) {
  const int32_t N = -w, S = w, E = 1, W = -1;
  switch (sector) {
    case 1: return {N + E, E, S + W, W, true};
    case 2: return {N + E, N, S + W, S, false};
    case 3: return {N + W, N, S + E, S, false};
    default: return {N + W, W, S + E, E, true};
  }
}

}  // namespace

constinit const std::array<uint8_t, 512> ThinCrossingTable = MakeThinTable(ThinRule::Crossing);
constinit const std::array<uint8_t, 512> ThinNeighbourTable = MakeThinTable(ThinRule::Neighbour);
constinit const std::array<uint8_t, 512> ThinFirstPassTable = MakeThinTable(ThinRule::FirstPass);
constinit const std::array<uint8_t, 512> ThinSecondPassTable = MakeThinTable(ThinRule::SecondPass);

int CopyRowsToBytes(BitmapRecord* bitmap, uint8_t* plane) { return CopyRows(bitmap, plane); }
int CopyRowsToFloats(BitmapRecord* bitmap, float* plane) { return CopyRows(bitmap, plane); }

int WriteBytesToRows(BitmapRecord* bitmap, const uint8_t* plane) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  int rc = BeginImageAccess(bitmap, 0);
  if (rc != VKIP_OK) return rc < 0 ? rc : VKIP_ERR_FAIL;
  for (int32_t y = 0; y < h && rc == VKIP_OK; ++y) rc = WriteImageRow(bitmap, plane + static_cast<size_t>(y) * w, y, w);
  return EndImageAccess(bitmap, 0, rc);
}

int32_t* ScaledHistogram64(const float* plane, int32_t w, int32_t h) {
  int32_t* hist = static_cast<int32_t*>(VK_ALLOC_ZEROED(64, sizeof(int32_t)));
  if (hist) AddScaledCounts64(plane, static_cast<size_t>(w) * h, hist);
  return hist;
}

void NeighbourhoodCodes(const uint8_t* plane, int32_t* codes, int32_t w, int32_t h) {
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* up = plane + static_cast<size_t>(y - 1) * w;
    const uint8_t* mid = up + w;
    const uint8_t* down = mid + w;
    int32_t* out = codes + static_cast<size_t>(y) * w;
    for (int32_t x = 1; x + 1 < w; ++x) {
      if (!mid[x]) continue;
      const int32_t code = (up[x - 1] != 0) | (mid[x - 1] != 0) << 1 | (down[x - 1] != 0) << 2 |
                           (up[x] != 0) << 3 | 1 << 4 | (down[x] != 0) << 5 | (up[x + 1] != 0) << 6 |
                           (mid[x + 1] != 0) << 7 | (down[x + 1] != 0) << 8;
      out[x] = code;
    }
  }
}

int NormalizedMagnitude(float* out, const float* gx, const float* gy, int32_t w, int32_t h) {
  const size_t total = static_cast<size_t>(w) * h;
  // The single-precision root of a float is the double root rounded.
  const float largest = MagnitudeFloat(gx, gy, out, total);
  if (largest == 0.0f) return 0;
  for (size_t i = 0; i < total; ++i) out[i] = out[i] / largest;
  return 1;
}

int ConvolveColumnsFixed(int64_t* source, int64_t* destination, const int64_t* taps, int32_t w, int32_t h,
                         int32_t count, EdgeExclusion exclusion) {
  const size_t total = static_cast<size_t>(w) * h;
  ScopedBlock<int64_t> temporary;
  int64_t* out = destination;
  if (destination == source) {
    temporary.reset(VK_ALLOC_ZEROED(total ? total : 1, sizeof(int64_t)));
    if (!temporary) return VKIP_ERR_FAIL;
    out = temporary.get();
  }
  const int32_t half = (count - 1) / 2;
  for (int32_t y = half; y < h - half; ++y) {
    int64_t* o = out + static_cast<size_t>(y) * w;
    const int64_t* top = source + static_cast<size_t>(y - half) * w;
    for (int32_t x = 0; x < w; ++x) {
      if (Excluded(exclusion, x, y)) {
        o[x] = 0;
        continue;
      }
      int64_t sum = 0;
      const int64_t* s = top + x;
      for (int32_t t = 0; t < count; ++t, s += w) sum += taps[t] * *s;
      o[x] = sum >> 25;
    }
  }
  if (temporary) std::memcpy(source, temporary.get(), total * sizeof(int64_t));
  return VKIP_OK;
}

int ConvolveFloat(float* source, float* destination, const float* kernel, int32_t w, int32_t h, int32_t kw,
                  int32_t kh, EdgeExclusion exclusion) {
  const size_t total = static_cast<size_t>(w) * h;
  ScopedBlock<float> temporary;
  float* out = destination;
  if (destination == source) {
    temporary.reset(VK_ALLOC_ZEROED(total ? total : 1, sizeof(float)));
    if (!temporary) return VKIP_ERR_FAIL;
    out = temporary.get();
  }
  const int32_t kw2 = (kw - 1) / 2, kh2 = (kh - 1) / 2;
  for (int32_t y = kh2; y < h - kh2; ++y) {
    float* o = out + static_cast<size_t>(y) * w;
    for (int32_t x = kw2; x < w - kw2; ++x) {
      if (Excluded(exclusion, x, y)) {
        o[x] = 0.0f;
        continue;
      }
      // Taps are summed in mirrored pairs (c with kw - 1 - c, then row r
      // with kh - 1 - r), so that an antisymmetric kernel on a flat
      // window gives exactly 0.
      const float* base = source + static_cast<size_t>(y - kh2) * w + (x - kw2);
      auto rowSum = [&](int32_t r) {
        const float* s = base + static_cast<size_t>(r) * w;
        const float* k = kernel + static_cast<size_t>(r) * kw;
        float sum = 0.0f;
        for (int32_t c = 0; c < kw / 2; ++c) sum += k[c] * s[c] + k[kw - 1 - c] * s[kw - 1 - c];
        if (kw & 1) sum += k[kw / 2] * s[kw / 2];
        return sum;
      };
      float sum = 0.0f;
      for (int32_t r = 0; r < kh / 2; ++r) sum += rowSum(r) + rowSum(kh - 1 - r);
      if (kh & 1) sum += rowSum(kh / 2);
      o[x] = sum;
    }
  }
  if (temporary) std::memcpy(source, temporary.get(), total * sizeof(float));
  return VKIP_OK;
}

namespace {

// |minor * 2^25 / major| truncated. A quotient up to 2^25 comes from the
// double division, one too large when the rounding reached the next
// integer (a rounded quotient never falls below an integer that the exact
// one reaches), and is then corrected.
inline int64_t RatioQ25(int64_t minor, int64_t major) {
  const int64_t a = minor < 0 ? -minor : minor, b = major < 0 ? -major : major;
  if (b == 0 || a > b || b >= (int64_t{1} << 37)) return std::llabs((minor * (int64_t{1} << 25)) / major);
  const int64_t top = a << 25;
  int64_t q = static_cast<int64_t>(static_cast<double>(top) / static_cast<double>(b));
  if (q * b > top) --q;
  return q;
}

// Row by row, in chunks: the pixels above low with a direction are
// listed first, their ratios then taken in one loop (independent
// divisions), and the comparisons made last; the marks are those of
// taking each pixel in turn.
template <class T>
void SuppressNonMaxima(const T* gx, const T* gy, const T* magnitude, int32_t w, int32_t h, int64_t low, int64_t high,
                       uint8_t* marks) {
  constexpr int64_t kOne = int64_t{1} << 25;
  constexpr int kChunk = 256;
  int32_t xs[kChunk];
  int8_t sectors[kChunk];
  int64_t minors[kChunk], majors[kChunk], ratios[kChunk];
  for (int32_t y = 1; y + 1 < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    int32_t x = 1;
    if constexpr (std::is_same_v<T, int32_t>) x = SuppressRowNarrow(gx + row, gy + row, magnitude + row, w, low, high, marks + row);
    while (x + 1 < w) {
      int n = 0;
      auto list = [&](int32_t at) {
        const size_t i = row + at;
        const int sector = SectorOf<int64_t>(gx[i], gy[i]);
        if (sector == 0) return;  // no direction: M is 0 as well
        const bool yx = PairsOf(sector, w).ratioYX;
        xs[n] = at;
        sectors[n] = static_cast<int8_t>(sector);
        minors[n] = yx ? gy[i] : gx[i];
        majors[n] = yx ? gx[i] : gy[i];
        ++n;
      };
      if constexpr (std::is_same_v<T, int32_t>) {
        // Four magnitudes at a time against low (which fits 32 bits).
        if (low >= INT32_MIN && low <= INT32_MAX) {
          const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(low));
          for (; x + 4 <= w - 1 && n + 4 <= kChunk; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude + row + x));
            int above = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, limit)));
            while (above) {
              list(x + __builtin_ctz(static_cast<unsigned>(above)));
              above &= above - 1;
            }
          }
        }
      }
      for (; x + 1 < w && n < kChunk; ++x)
        if (magnitude[row + x] > low) list(x);
      for (int k = 0; k < n; ++k) ratios[k] = RatioQ25(minors[k], majors[k]);
      for (int k = 0; k < n; ++k) {
        const size_t i = row + xs[k];
        const int64_t M = magnitude[i];
        const SectorPairs p = PairsOf(sectors[k], w);
        const int64_t r = ratios[k];
        const int64_t m1 = (r * magnitude[i + p.a1] + (kOne - r) * magnitude[i + p.b1]) >> 25;
        const int64_t m2 = (r * magnitude[i + p.a2] + (kOne - r) * magnitude[i + p.b2]) >> 25;
        if (M >= m1 && M >= m2) marks[i] = M > high ? 2 : 1;
      }
    }
  }
}

}  // namespace

int SuppressNonMaximaFixed(const int64_t* gx, const int64_t* gy, const int64_t* magnitude, int32_t w, int32_t h,
                           int64_t low, int64_t high, uint8_t* marks) {
  SuppressNonMaxima(gx, gy, magnitude, w, h, low, high, marks);
  return VKIP_OK;
}

int SuppressNonMaximaFixed(const int32_t* gx, const int32_t* gy, const int32_t* magnitude, int32_t w, int32_t h,
                           int64_t low, int64_t high, uint8_t* marks) {
  SuppressNonMaxima(gx, gy, magnitude, w, h, low, high, marks);
  return VKIP_OK;
}

namespace {

// Whether pixel i of its sector's pairs p is a float local maximum.
inline bool IsSectorMaximum(const SectorPairs& p, const float* gx, const float* gy, const float* magnitude, size_t i) {
  const float r = p.ratioYX ? std::fabs(gy[i] / gx[i]) : std::fabs(gx[i] / gy[i]);
  const float M = magnitude[i];
  const float m1 = r * magnitude[i + p.a1] + (1.0f - r) * magnitude[i + p.b1];
  const float m2 = r * magnitude[i + p.a2] + (1.0f - r) * magnitude[i + p.b2];
  return M >= m1 && M >= m2;
}

}  // namespace

bool MarkSectorMaxima(const float* gx, const float* gy, const float* magnitude, int32_t w, int32_t h, float low,
                      float high, uint8_t* marks) {
  const SectorPairs pairs[4] = {PairsOf(1, w), PairsOf(2, w), PairsOf(3, w), PairsOf(4, w)};
  bool strong = false;
  for (int32_t y = 1; y + 1 < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    const int32_t done =
        MarkSectorMaximaRow(gx + row, gy + row, magnitude + row, w, low, high, marks + row, &strong);
    for (int32_t x = done; x + 1 < w; ++x) {
      const size_t i = row + x;
      const float M = magnitude[i];
      if (!(M > low) && !(M > high)) continue;
      const int sector = SectorOf(gx[i], gy[i]);
      if (sector == 0 || !IsSectorMaximum(pairs[sector - 1], gx, gy, magnitude, i)) continue;
      if (M > high) {
        marks[i] = 2;
        strong = true;
      } else {
        marks[i] = 1;
      }
    }
  }
  return strong;
}

int CollectSectorMaxima(int sector, const float* gx, const float* gy, const float* magnitude, int32_t w,
                        int32_t h, int32_t* xs, int32_t* ys, int32_t* count) {
  int32_t n = 0;
  if (sector >= 1 && sector <= 4) {
    const SectorPairs p = PairsOf(sector, w);
    for (int32_t y = 1; y + 1 < h; ++y) {
      for (int32_t x = 1; x + 1 < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (SectorOf(gx[i], gy[i]) != sector) continue;
        if (IsSectorMaximum(p, gx, gy, magnitude, i)) {
          xs[n] = x;
          ys[n] = y;
          ++n;
        }
      }
    }
  }
  *count = n;
  return VKIP_OK;
}
