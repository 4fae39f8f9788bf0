// The document edge map: a Canny-type detector that turns a grey working
// copy into a one-pixel-wide outline of its strong, connected edges.
//
// Gaussian smoothing (separable), derivative-of-Gaussian gradients,
// magnitude, a double threshold from a 64-bin magnitude histogram,
// non-maximum suppression between interpolated neighbours, three cycles of
// hysteresis, one pass of two-sub-iteration thinning, then the margin, the
// bands along a search rectangle and (fixed form) what lies far from that
// rectangle or outside a turned page are painted white.
//
// The smoothed picture is 0 outside its valid range (n pixels from each
// border). The gradient is taken only where its whole window lies inside
// that range (2n from the borders): a window that reaches the zero frame
// would see a strong step at the border of every picture that is not
// black, so a flat picture would never count as flat.
//
// Two forms: fixed point (Q25 in 64-bit integers, bit-exact whatever the
// compiler does with floats) and single-precision floats.
#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkipcore_frame.h"
#include "vkpaint.h"

namespace {

using vkip::ScopedBlock;

constexpr int64_t kOne = int64_t{1} << 25;
constexpr float kOneF = 33554432.0f;
constexpr EdgeExclusion kNoExclusion = {0, 0, 0, 0};

inline size_t Area(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

inline float DoubleExp(float v) { return static_cast<float>(std::exp(static_cast<double>(v))); }

// Gradient where the whole window lies inside the smoothed range (2n from
// every border), 0 inside the exclusion and left as it is elsewhere. The
// derivative kernel is odd along x and even along y (DY is its
// transpose), so the window is folded first: tap (n + dy, n + dx) of DX
// meets S(y +- dy, x + dx) - S(y +- dy, x - dx). For integers this gives
// the full kernel's bits (their sums do not depend on the order) with a
// quarter of the products; for floats, a flat window gives exactly 0.
// Integer sums are shifted right by `shift`.
template <class T>
void FoldedGradient(const T* S, T* GX, T* GY, const T* DX, int32_t w, int32_t h, int32_t n, EdgeExclusion ex,
                    int shift) {
  const int32_t m = 2 * n + 1;
  const ptrdiff_t W = w;
  const int32_t x0 = 2 * n, x1 = w - 2 * n;  // columns [x0, x1)
  if (x1 <= x0) return;
  for (int32_t y = 2 * n; y < h - 2 * n; ++y) {
    T* gx = GX + Area(w, y);
    T* gy = GY + Area(w, y);
    const T* centre = S + Area(w, y);
    for (int32_t x = x0; x < x1; ++x) gx[x] = gy[x] = 0;
    // One tap at a time over the whole row, so that the inner loops run
    // along contiguous memory.
    for (int32_t dy = 0; dy <= n; ++dy) {
      const T* up = centre - dy * W;
      const T* down = centre + dy * W;
      const T* tx = DX + (n + dy) * m + n;
      for (int32_t dx = 1; dx <= n; ++dx) {
        const T tap = tx[dx];
        const T* below = centre + dx * W;
        const T* above = centre - dx * W;
        if (dy == 0) {
          for (int32_t x = x0; x < x1; ++x) {
            gx[x] += tap * (up[x + dx] - up[x - dx]);
            gy[x] += tap * (below[x] - above[x]);
          }
        } else {
          for (int32_t x = x0; x < x1; ++x) {
            gx[x] += tap * ((up[x + dx] - up[x - dx]) + (down[x + dx] - down[x - dx]));
            gy[x] += tap * ((below[x + dy] - above[x + dy]) + (below[x - dy] - above[x - dy]));
          }
        }
      }
    }
    if constexpr (std::is_integral_v<T>) {
      for (int32_t x = x0; x < x1; ++x) {
        gx[x] >>= shift;
        gy[x] >>= shift;
      }
    }
    if (ex.left != ex.right && y >= ex.top && y <= ex.bottom)
      for (int32_t x = ex.left < x0 ? x0 : ex.left; x <= ex.right && x < x1; ++x) gx[x] = gy[x] = 0;
  }
}

// The exclusions that a search rectangle gives: the smoothing exclusion
// (the rectangle shrunk by m when it is at least minSide x minSide) and
// the search rectangle itself.
struct Exclusions {
  bool hasSearch = false;
  bool hasSmoothing = false;
  EdgeExclusion search = kNoExclusion;
  EdgeExclusion smoothing = kNoExclusion;
};
Exclusions ExclusionsOf(const RECT& r, int32_t m, int32_t minSide) {
  Exclusions e;
  if (r.left == r.right) return e;
  e.hasSearch = true;
  e.search = {r.left, r.top, r.right, r.bottom};
  const int64_t rh = static_cast<int64_t>(r.bottom) - r.top + 1, rw = static_cast<int64_t>(r.right) - r.left + 1;
  if (rh >= minSide && rw >= minSide) {
    e.hasSmoothing = true;
    e.smoothing = {r.left + m, r.top + m, r.right - m, r.bottom - m};
  }
  return e;
}

// Automatic high threshold from the 64 counts: the first k whose lower
// bins hold more than the share of pixels, as k / 64.
float HighFromHistogram(const int32_t* hist, int32_t w, int32_t h, float share) {
  const float limit = static_cast<float>(static_cast<int64_t>(static_cast<float>(h) * share * static_cast<float>(w)));
  int64_t below = 0;
  for (int k = 1; k <= 63; ++k) {
    below += hist[k - 1];
    if (static_cast<float>(below) > limit) return static_cast<float>(k) / 64.0f;
  }
  return 1.0f;
}

// Bit rows of the hysteresis: bit x % 64 of word x / 64 stands for column x.
uint64_t ReverseBits(uint64_t v) {
  v = __builtin_bswap64(v);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
}

// The pixels of the runs of `run` (weak pixels) that a seed reaches going
// towards higher columns: a seed and every run pixel after it up to the
// run's end. Adding the seeds to the runs carries through each run from
// its first seed; the carries into run pixels are those reached.
inline uint64_t Reached(uint64_t run, uint64_t seeds, uint64_t& carry) {
  const unsigned __int128 sum = static_cast<unsigned __int128>(run) + seeds + carry;
  const uint64_t low = static_cast<uint64_t>(sum);
  carry = static_cast<uint64_t>(sum >> 64);
  return ((low ^ run ^ seeds) & run) | seeds;
}

// One sweep of row `row` (bits weak and strong), its neighbours in the row
// `other` (strong bits) above or below: left to right, a weak pixel with a
// strong pixel at W, or in `other` at x or x - 1, turns strong, and the
// change counts at once for the pixel after it; right to left likewise with
// E and x + 1.
void SweepRight(uint64_t* weak, uint64_t* strong, const uint64_t* other, const uint64_t* inner, int32_t words) {
  uint64_t carry = 0, lastOther = 0, lastStrong = 0;
  for (int32_t k = 0; k < words; ++k) {
    const uint64_t run = weak[k] & inner[k];
    const uint64_t support = other[k] | (other[k] << 1) | (lastOther >> 63) | (strong[k] << 1) | (lastStrong >> 63);
    lastOther = other[k];
    lastStrong = strong[k];
    const uint64_t reached = Reached(run, run & support, carry);
    strong[k] |= reached;
    weak[k] &= ~reached;
    // The carry leaving this word belongs to a run that goes on only when
    // the next word starts with a run pixel; Reached masks it by the run.
  }
}
void SweepLeft(uint64_t* weak, uint64_t* strong, const uint64_t* other, const uint64_t* inner, int32_t words) {
  uint64_t carry = 0, nextOther = 0, nextStrong = 0;
  for (int32_t k = words - 1; k >= 0; --k) {
    const uint64_t run = weak[k] & inner[k];
    const uint64_t support = other[k] | (other[k] >> 1) | (nextOther << 63) | (strong[k] >> 1) | (nextStrong << 63);
    nextOther = other[k];
    nextStrong = strong[k];
    const uint64_t reached = ReverseBits(Reached(ReverseBits(run), ReverseBits(run & support), carry));
    strong[k] |= reached;
    weak[k] &= ~reached;
  }
}

// Hysteresis on a mark plane (0 none, 1 weak, 2 strong): three cycles of
// four sweeps over rows 1..h-2 and columns 1..w-2; a weak pixel turns
// strong when one of its three neighbours behind the sweep is strong, and
// counts as strong at once for the pixels after it. The rows are held as
// bits, so that a sweep moves along whole runs of weak pixels at once.
// False without memory (the plane unchanged).
bool Hysteresis(uint8_t* marks, int32_t w, int32_t h) {
  if (w < 3 || h < 3) return true;
  const int32_t words = (w + 63) / 64;
  const size_t rowWords = static_cast<size_t>(words);
  ScopedBlock<uint64_t> bits(VK_ALLOC_ZEROED((2 * static_cast<size_t>(h) + 1) * rowWords, sizeof(uint64_t)));
  if (!bits) return false;
  uint64_t* weak = bits.get();
  uint64_t* strong = weak + static_cast<size_t>(h) * rowWords;
  uint64_t* inner = strong + static_cast<size_t>(h) * rowWords;
  for (int32_t x = 1; x + 1 < w; ++x) inner[x / 64] |= uint64_t{1} << (x % 64);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = marks + Area(w, y);
    uint64_t* wy = weak + Area(words, y);
    uint64_t* sy = strong + Area(words, y);
    int32_t x = 0;
    // Sixteen marks at a time become sixteen bits (x is a multiple of 16).
    const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2);
    for (; x + 16 <= w; x += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const uint64_t ones = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, one)));
      const uint64_t twos = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, two)));
      wy[x / 64] |= ones << (x % 64);
      sy[x / 64] |= twos << (x % 64);
    }
    for (; x < w; ++x) {
      const uint64_t bit = uint64_t{1} << (x % 64);
      if (row[x] == 1) wy[x / 64] |= bit;
      if (row[x] == 2) sy[x / 64] |= bit;
    }
  }
  auto W = [&](int32_t y) { return weak + Area(words, y); };
  auto S = [&](int32_t y) { return strong + Area(words, y); };
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int32_t y = 1; y + 1 < h; ++y) {
      SweepRight(W(y), S(y), S(y - 1), inner, words);
      SweepLeft(W(y), S(y), S(y - 1), inner, words);
    }
    for (int32_t y = h - 2; y >= 1; --y) {
      SweepLeft(W(y), S(y), S(y + 1), inner, words);
      SweepRight(W(y), S(y), S(y + 1), inner, words);
    }
  }
  // The weak pixels that turned strong are the strong bits that were weak.
  for (int32_t y = 1; y + 1 < h; ++y) {
    uint8_t* row = marks + Area(w, y);
    const uint64_t* s = S(y);
    for (int32_t k = 0; k < words; ++k) {
      uint64_t turned = s[k];
      while (turned) {
        const int32_t x = k * 64 + __builtin_ctzll(turned);
        turned &= turned - 1;
        if (row[x] == 1) row[x] = 2;
      }
    }
  }
  return true;
}

// The removal rule of one thinning sub-iteration: the pass table, the
// neighbour-count and the crossing table all 1.
std::array<uint8_t, 512> RemovalTable(const std::array<uint8_t, 512>& pass) {
  std::array<uint8_t, 512> t{};
  for (int c = 0; c < 512; ++c) t[c] = pass[c] && ThinNeighbourTable[c] && ThinCrossingTable[c];
  return t;
}

// One thinning pass of two sub-iterations on a 0/1 plane. Each
// sub-iteration decides on the neighbourhood codes of the plane as it was
// before it: the rows above and at the pixel are kept as they were (in
// scratch, 2 w bytes), the row below is not yet changed.
void Thin(uint8_t* edges, uint8_t* scratch, int32_t w, int32_t h) {
  static const std::array<uint8_t, 512> removals[2] = {RemovalTable(ThinFirstPassTable),
                                                       RemovalTable(ThinSecondPassTable)};
  if (w < 3 || h < 3) return;
  for (const auto& remove : removals) {
    uint8_t* above = scratch;
    uint8_t* here = scratch + w;
    std::memcpy(above, edges, static_cast<size_t>(w));
    for (int32_t y = 1; y + 1 < h; ++y) {
      uint8_t* row = edges + Area(w, y);
      const uint8_t* below = row + w;
      std::memcpy(here, row, static_cast<size_t>(w));
      auto decide = [&](int32_t x) {
        const int32_t code = (above[x - 1] != 0) | (here[x - 1] != 0) << 1 | (below[x - 1] != 0) << 2 |
                             (above[x] != 0) << 3 | 1 << 4 | (below[x] != 0) << 5 | (above[x + 1] != 0) << 6 |
                             (here[x + 1] != 0) << 7 | (below[x + 1] != 0) << 8;
        if (remove[code]) row[x] = 0;
      };
      // The edge pixels of sixteen columns at a time, as bits.
      int32_t x = 1;
      const __m128i zero = _mm_setzero_si128();
      for (; x + 16 <= w - 1; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + x));
        uint32_t set = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFFu;
        while (set) {
          decide(x + __builtin_ctz(set));
          set &= set - 1;
        }
      }
      for (; x + 1 < w; ++x)
        if (here[x]) decide(x);
      std::swap(above, here);
    }
  }
}

RECT Clamped(int32_t l, int32_t t, int32_t r, int32_t b, int32_t w, int32_t h) {
  RECT out;
  out.left = l < 0 ? 0 : l;
  out.top = t < 0 ? 0 : t;
  out.right = r > w - 1 ? w - 1 : r;
  out.bottom = b > h - 1 ? h - 1 : b;
  return out;
}

// Margin and (when withBands) the four bands along R into one region,
// painted white. 1 or the failing call's code.
int BlankMarginAndBands(BitmapRecord* bitmap, bool withBands, const EdgeExclusion& R) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const RECT margin[4] = {{0, 0, w - 1, 5}, {0, h - 6, w - 1, h - 1}, {0, 0, 5, h}, {w - 6, 0, w - 1, h}};
  int rc = VKIP_OK;
  for (int k = 0; k < 4 && rc == VKIP_OK; ++k)
    rc = SetImageRegionRect(bitmap, nullptr, &margin[k], k == 0 ? VKP_COMBINE_SET : VKP_COMBINE_ADD);
  if (withBands) {
    const RECT bands[4] = {Clamped(R.left, R.top - 5, R.right, R.top + 5, w, h),
                           Clamped(R.left, R.bottom - 5, R.right, R.bottom + 5, w, h),
                           Clamped(R.left - 5, R.top, R.left + 5, R.bottom, w, h),
                           Clamped(R.right - 5, R.top, R.right + 5, R.bottom, w, h)};
    for (int k = 0; k < 4 && rc == VKIP_OK; ++k) rc = SetImageRegionRect(bitmap, nullptr, &bands[k], VKP_COMBINE_ADD);
  }
  if (rc == VKIP_OK) rc = FillImage(bitmap, 0xFFFFFF);
  ClearImageRegion(bitmap);
  return rc;
}

// Everything outside the upright page that, turned by angle, has the
// picture as its bounding box is painted white. Angles whose remainder
// by 90 degrees is 0 do nothing; so does a remainder of 45 degrees, where
// the page is undefined (the divisor of its height is 0), and any
// remainder so close to it that the page's corners leave the int range.
int BlankOutsideTurnedPage(BitmapRecord* bitmap, int32_t angle) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  int32_t a = angle % 9000;
  if (a == 0) return VKIP_OK;
  if (a > 4500) a -= 9000;
  const int32_t mag = a < 0 ? -a : a;
  const float theta = static_cast<float>(mag) / 100.0f / 180.0f * 3.1415926535f;
  const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
  const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
  const float W2 = static_cast<float>(w) * 0.5f, H2 = static_cast<float>(h) * 0.5f;
  const float divisor = c * c / s - s;
  if (divisor == 0.0f) return VKIP_OK;
  const float u = ((c / s) * H2 - W2) / divisor;
  const float v = (H2 - u * c) / s;
  const float twoV = 2.0f * v, twoU = 2.0f * u;
  if (!(std::fabs(twoV) < 1.0e9f) || !(std::fabs(twoU) < 1.0e9f)) return VKIP_OK;
  const int32_t hw = (static_cast<int32_t>(twoV) - 16) / 2;
  const int32_t hh = (static_cast<int32_t>(twoU) - 16) / 2;
  const float signedTheta = a < 0 ? -theta : theta;
  const float cs = static_cast<float>(std::cos(static_cast<double>(signedTheta)));
  const float sn = static_cast<float>(std::sin(static_cast<double>(signedTheta)));
  const float cx = static_cast<float>(w / 2), cy = static_cast<float>(h / 2);
  const int32_t corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  POINT points[4];
  for (int k = 0; k < 4; ++k) {
    const float X = static_cast<float>(corners[k][0]), Y = static_cast<float>(corners[k][1]);
    points[k].x = static_cast<int32_t>(cx + X * cs - Y * sn);
    points[k].y = static_cast<int32_t>(cy + Y * cs + X * sn);
  }
  int rc = SetImageRegionPolygon(bitmap, nullptr, points, 4, VKP_FILL_ALTERNATE, VKP_COMBINE_OUTSIDE);
  if (rc == VKIP_OK) rc = FillImage(bitmap, 0xFFFFFF);
  ClearImageRegion(bitmap);
  return rc;
}

}  // namespace

void MakeEdgeKernels(float sigma, EdgeKernels* k) {
  if (sigma == 0.0f) sigma = 1.0f;
  const float s2 = sigma * sigma;
  int32_t n = 30;
  for (int32_t i = 0; i < 30; ++i) {
    const float g = DoubleExp(-static_cast<float>((i + 1) * (i + 1)) / (2.0f * s2));
    if (g <= 0.0001f) {
      n = i < 1 ? 1 : i;
      break;
    }
  }
  const int32_t m = 2 * n + 1;
  k->n = n;
  k->m = m;
  for (int32_t j = -n; j <= n; ++j) {
    const float e = DoubleExp(-static_cast<float>(j * j) / (2.0f * s2));
    k->smooth[j + n] = e / (6.2832f * s2);
    k->smoothFixed[j + n] = static_cast<int64_t>(e * kOneF / (6.2832f * s2));
  }
  for (int32_t r = 0; r < m; ++r) {
    for (int32_t c = 0; c < m; ++c) {
      const float x = static_cast<float>(c - n), y = static_cast<float>(r - n);
      const float e = DoubleExp(-0.5f * (x * x + y * y) * s2);
      const float value = e * x / (s2 * -3.1416f);
      k->dx[r * m + c] = x * e / (-3.1416f * s2);
      k->dxFixed[r * m + c] = static_cast<int64_t>(value * kOneF);
    }
  }
}

const EdgeKernels& UnitEdgeKernels() {
  static const EdgeKernels unit = [] {
    EdgeKernels k;
    MakeEdgeKernels(1.0f, &k);
    return k;
  }();
  return unit;
}

namespace {

// The kernels of sigma: the shared unit kernels, or a block of their own
// (held by `own`). Null without memory.
const EdgeKernels* KernelsFor(float sigma, ScopedBlock<EdgeKernels>& own) {
  if (sigma == 0.0f || sigma == 1.0f) return &UnitEdgeKernels();
  own.reset(VK_ALLOC(1, sizeof(EdgeKernels)));
  if (!own) return nullptr;
  new (own.get()) EdgeKernels();
  MakeEdgeKernels(sigma, own.get());
  return own.get();
}

}  // namespace

namespace {

// Zeroes the columns of row y that lie inside an exclusion.
template <class T>
void ClearExcluded(T* row, int32_t y, int32_t x0, int32_t x1, const EdgeExclusion& ex) {
  if (ex.left == ex.right || y < ex.top || y > ex.bottom) return;
  for (int32_t x = ex.left < x0 ? x0 : ex.left; x <= ex.right && x < x1; ++x) row[x] = 0;
}

// The three row passes of the nine-tap forms: the horizontal smoothing of
// the grey bytes into Hz (0 within 4 pixels of the sides), the vertical
// smoothing into S (0 in the 4 top and bottom rows) and the gradient where
// its whole window lies inside that range (0 elsewhere), each 0 inside its
// exclusion. smooth(in, out, x0, x1), columns(rows, out, w) and
// gradient(rows, gx, gy, x0, x1) are the row kernels.
template <class H, class T, class Smooth, class Columns, class Gradient>
void NineTapPasses(const uint8_t* grey, H* Hz, T* S, T* GX, T* GY, int32_t w, int32_t h, const EdgeExclusion& smoothEx,
                   const EdgeExclusion& gradEx, Smooth smooth, Columns columns, Gradient gradient) {
  constexpr int32_t n = 4;
  const size_t row = Area(w, 1);
  for (int32_t y = 0; y < h; ++y) {
    H* out = Hz + Area(w, y);
    if (w <= 2 * n) {
      std::memset(out, 0, row * sizeof(H));
      continue;
    }
    std::memset(out, 0, n * sizeof(H));
    std::memset(out + w - n, 0, n * sizeof(H));
    smooth(grey + Area(w, y), out, n, w - n);
    ClearExcluded(out, y, n, w - n, smoothEx);
  }
  for (int32_t y = 0; y < h; ++y) {
    T* out = S + Area(w, y);
    if (y < n || y >= h - n) {
      std::memset(out, 0, row * sizeof(T));
      continue;
    }
    const H* rows[9];
    for (int j = 0; j < 9; ++j) rows[j] = Hz + Area(w, y - n + j);
    columns(rows, out, w);
    ClearExcluded(out, y, 0, w, smoothEx);
  }
  const int32_t x0 = 2 * n, x1 = w - 2 * n;
  for (int32_t y = 0; y < h; ++y) {
    T* gx = GX + Area(w, y);
    T* gy = GY + Area(w, y);
    if (y < 2 * n || y >= h - 2 * n || x1 <= x0) {
      std::memset(gx, 0, row * sizeof(T));
      std::memset(gy, 0, row * sizeof(T));
      continue;
    }
    for (int32_t x = 0; x < x0; ++x) gx[x] = gy[x] = 0;
    for (int32_t x = x1; x < w; ++x) gx[x] = gy[x] = 0;
    const T* rows[9];
    for (int j = 0; j < 9; ++j) rows[j] = S + Area(w, y - n + j);
    gradient(rows, gx, gy, x0, x1);
    ClearExcluded(gx, y, x0, x1, gradEx);
    ClearExcluded(gy, y, x0, x1, gradEx);
  }
}

// The fixed form from the gradient on, for 64-bit or 32-bit planes:
// magnitude (into M), thresholds, suppression, hysteresis, thinning (codes:
// a plane of w * h ints, which may be M's), the blanking and the
// directions, written as floats into the first w * h words of `wide` (they
// may overwrite GX: each word is read before it is written).
template <class G>
int FinishFixed(BitmapRecord* bitmap, float low, float high, const G* GX, const G* GY, G* M, int32_t* codes,
                uint8_t* map, uint8_t* wide, const Exclusions& ex, RECT searchRect, int32_t angle) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t total = Area(w, h);

  // Magnitude, the largest scaled to 2^25.
  G largest = 0;
  if constexpr (std::is_same_v<G, int32_t>) {
    largest = MagnitudeNarrow(GX, GY, M, total);
  } else {
    for (size_t i = 0; i < total; ++i) {
      const int64_t gx = GX[i], gy = GY[i];
      const int64_t sq = (gx * gx + gy * gy) >> 25;
      const float root = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(sq))));
      M[i] = static_cast<G>(root);
      if (M[i] > largest) largest = M[i];
    }
  }
  if (largest < 30000) return 0;
  const float scale = kOneF / static_cast<float>(largest);
  for (size_t i = 0; i < total; ++i) M[i] = static_cast<G>(static_cast<float>(M[i]) * scale);

  // Thresholds.
  if (low == 0.0f || high == 0.0f) {
    int32_t hist[64] = {};
    AddScaledCounts64(M, total, hist);
    high = HighFromHistogram(hist, w, h, 0.85f);
    low = 0.4f * high;
  }
  const int64_t low64 = static_cast<int64_t>(low * kOneF), high64 = static_cast<int64_t>(high * kOneF);

  SuppressNonMaximaFixed(GX, GY, M, w, h, low64, high64, map);
  if (!Hysteresis(map, w, h)) return VKIP_ERR_FAIL;
  for (size_t i = 0; i < total; ++i) map[i] = map[i] == 2 ? 1 : 0;

  Thin(map, reinterpret_cast<uint8_t*>(codes), w, h);

  size_t edges = 0;
  for (size_t i = 0; i < total; ++i) {
    edges += map[i];
    map[i] = map[i] ? 0 : 255;
  }
  if (static_cast<float>(edges) / static_cast<float>(total) > 0.2f) return 0;

  int rc = WriteBytesToRows(bitmap, map);
  if (rc != VKIP_OK) return rc;
  ClearImageRegion(bitmap);
  rc = BlankMarginAndBands(bitmap, ex.hasSmoothing, ex.search);
  if (rc == VKIP_OK && ex.hasSmoothing) {
    const int32_t rw = searchRect.right - searchRect.left + 1, rh = searchRect.bottom - searchRect.top + 1;
    const int32_t d = rw / rh >= 5 ? 5 * rh : 3 * rh;
    const RECT keep = Clamped(searchRect.left - 3 * rw, searchRect.top - d, searchRect.right + 3 * rw,
                              searchRect.bottom + d, w, h);
    rc = SetImageRegionRect(bitmap, nullptr, &keep, VKP_COMBINE_OUTSIDE);
    if (rc == VKIP_OK) rc = FillImage(bitmap, 0xFFFFFF);
    ClearImageRegion(bitmap);
  }
  if (rc == VKIP_OK && angle != 0) rc = BlankOutsideTurnedPage(bitmap, angle);
  if (rc != VKIP_OK) return rc;

  rc = CopyRowsToBytes(bitmap, map);
  if (rc != VKIP_OK) return rc;
  for (size_t i = 0; i < total; ++i) {
    float direction = 0.0f;
    if (map[i] == 0)
      direction = static_cast<float>(std::atan2(static_cast<double>(GY[i]), static_cast<double>(GX[i])) * 180.0 /
                                     3.1416);
    std::memcpy(wide + i * sizeof(float), &direction, sizeof(float));
  }
  return VKIP_OK;
}

// The fixed form in 64-bit planes, for any kernels: GX and GY planes of
// its own, the smoothed picture, then the magnitudes, in the wide buffer.
int FixedWide(BitmapRecord* bitmap, float low, float high, const EdgeKernels& kernels, uint8_t* wide, uint8_t* map,
              int32_t angle, RECT searchRect, const Exclusions& ex) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t total = Area(w, h);
  const int32_t n = kernels.n, m = kernels.m;
  const int64_t* K = kernels.smoothFixed;
  const EdgeExclusion smoothEx = ex.hasSmoothing ? ex.smoothing : kNoExclusion;
  const EdgeExclusion gradEx = ex.hasSearch ? ex.search : kNoExclusion;

  ScopedBlock<int64_t> gxPlane(VK_ALLOC_ZEROED(total, sizeof(int64_t)));
  ScopedBlock<int64_t> gyPlane(VK_ALLOC_ZEROED(total, sizeof(int64_t)));
  if (!gxPlane || !gyPlane) return VKIP_ERR_FAIL;
  int64_t* GX = gxPlane.get();
  int64_t* GY = gyPlane.get();
  int64_t* S = reinterpret_cast<int64_t*>(wide);

  // Horizontal smoothing into the GX plane (64-bit sums, no shift), then
  // the vertical pass into the wide buffer (shifted: Q25 grey levels).
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = map + Area(w, y);
    int64_t* out = GX + Area(w, y);
    for (int32_t x = n; x < w - n; ++x) {
      // The taps are even: pairs of samples share one product.
      int64_t sum = K[n] * in[x];
      for (int32_t j = 1; j <= n; ++j) sum += K[n + j] * (in[x + j] + in[x - j]);
      out[x] = sum;
    }
    ClearExcluded(out, y, n, w - n, smoothEx);
  }
  std::memset(S, 0, total * sizeof(int64_t));
  ConvolveColumnsFixed(GX, S, K, w, h, m, smoothEx);
  std::memset(map, 0, total);
  std::memset(GX, 0, total * sizeof(int64_t));

  FoldedGradient(S, GX, GY, kernels.dxFixed, w, h, n, gradEx, 25);
  return FinishFixed(bitmap, low, high, GX, GY, S, reinterpret_cast<int32_t*>(wide), map, wide, ex, searchRect,
                     angle);
}

// The fixed form in 32-bit planes (kernels that NarrowEdgeTaps accepts):
// GX and GY in the two halves of the wide buffer, the horizontal sums in
// the GY half before them, and one plane of its own for the smoothed
// picture, then the magnitudes, then the thinning codes.
int FixedNarrow(BitmapRecord* bitmap, float low, float high, const NarrowEdgeTaps& taps, uint8_t* wide,
                uint8_t* map, int32_t angle, RECT searchRect, const Exclusions& ex) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t total = Area(w, h);
  const EdgeExclusion smoothEx = ex.hasSmoothing ? ex.smoothing : kNoExclusion;
  const EdgeExclusion gradEx = ex.hasSearch ? ex.search : kNoExclusion;

  ScopedBlock<int32_t> plane(VK_ALLOC(total, sizeof(int32_t)));
  if (!plane) return VKIP_ERR_FAIL;
  int32_t* S = plane.get();
  int32_t* GX = reinterpret_cast<int32_t*>(wide);
  int32_t* GY = GX + total;
  uint32_t* Hz = reinterpret_cast<uint32_t*>(GY);

  NineTapPasses(
      map, Hz, S, GX, GY, w, h, smoothEx, gradEx,
      [&](const uint8_t* in, uint32_t* out, int32_t x0, int32_t x1) { SmoothRowNarrow(in, out, x0, x1, taps); },
      [&](const uint32_t* const* rows, int32_t* out, int32_t x1) { SmoothColumnsNarrow(rows, out, 0, x1, taps); },
      [&](const int32_t* const* rows, int32_t* gx, int32_t* gy, int32_t x0, int32_t x1) {
        GradientRowNarrow(rows, gx, gy, x0, x1, taps);
      });
  std::memset(map, 0, total);
  return FinishFixed(bitmap, low, high, GX, GY, S, S, map, wide, ex, searchRect, angle);
}

}  // namespace

int BuildEdgeMapFixed(BitmapRecord* bitmap, float low, float high, float sigma, uint8_t* wide, uint8_t* map,
                      int32_t angle, RECT searchRect) {
  if (low == 0.0f && high != 0.0f) low = 0.4f * high;
  ScopedBlock<EdgeKernels> ownKernels;
  const EdgeKernels* kernels = KernelsFor(sigma, ownKernels);
  if (!kernels) return VKIP_ERR_FAIL;

  int rc = CopyRowsToBytes(bitmap, map);
  if (rc != VKIP_OK) return rc;
  const Exclusions ex = ExclusionsOf(searchRect, kernels->m, 31);
  NarrowEdgeTaps taps;
  if (taps.Fill(*kernels)) return FixedNarrow(bitmap, low, high, taps, wide, map, angle, searchRect, ex);
  return FixedWide(bitmap, low, high, *kernels, wide, map, angle, searchRect, ex);
}

namespace {

// The float form's gradient exclusion: the search rectangle moved inwards
// by tenths of the smoothing exclusion.
EdgeExclusion FloatGradientExclusion(const Exclusions& ex) {
  if (!ex.hasSearch) return kNoExclusion;
  const EdgeExclusion& s = ex.smoothing;
  const int32_t tenthH = ex.hasSmoothing ? (s.bottom - s.top + 1) / 10 : 0;
  const int32_t tenthW = ex.hasSmoothing ? (s.right - s.left + 1) / 10 : 0;
  return {ex.search.left + tenthH, ex.search.top + tenthW, ex.search.right - tenthH, ex.search.bottom - tenthW};
}

// The float form's GX, GY and magnitude planes: the caller's, or blocks of
// their own (GX and GY are taken only as a pair). Take is false without
// memory.
struct FloatPlanes {
  ScopedBlock<float> ownGx, ownGy, ownMag;
  float* GX = nullptr;
  float* GY = nullptr;
  float* M = nullptr;
  bool Take(float* magnitude, float* gx, float* gy, size_t total) {
    GX = gx;
    GY = gy;
    if (!gx || !gy) {
      ownGx.reset(VK_ALLOC(total, sizeof(float)));
      ownGy.reset(VK_ALLOC(total, sizeof(float)));
      if (!ownGx || !ownGy) return false;
      GX = ownGx.get();
      GY = ownGy.get();
    }
    M = magnitude;
    if (!M) {
      ownMag.reset(VK_ALLOC(total, sizeof(float)));
      if (!ownMag) return false;
      M = ownMag.get();
    }
    return true;
  }
};

// The float form's blanking once its edge image is in the bitmap.
int FinishFloat(BitmapRecord* bitmap, const Exclusions& ex) {
  ClearImageRegion(bitmap);
  const EdgeExclusion& s = ex.smoothing;
  const bool bands = ex.hasSmoothing && s.bottom - s.top + 1 > 100 && s.right - s.left + 1 > 100;
  return BlankMarginAndBands(bitmap, bands, ex.hasSmoothing ? s : kNoExclusion);
}

}  // namespace

namespace {

// The float form for kernels of any size, through whole planes.
int FloatAnyKernels(BitmapRecord* bitmap, float low, float high, const EdgeKernels* kernels, float* magnitude,
                    float* gx, float* gy, RECT searchRect) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t total = Area(w, h);
  const int32_t n = kernels->n, m = kernels->m;

  ScopedBlock<float> grey(VK_ALLOC(total, sizeof(float)));
  if (!grey) return VKIP_ERR_FAIL;
  int rc = CopyRowsToFloats(bitmap, grey.get());
  if (rc != VKIP_OK) return rc;
  ScopedBlock<uint8_t> candidates(VK_ALLOC_ZEROED(total, 1));
  if (!candidates) return VKIP_ERR_FAIL;

  const Exclusions ex = ExclusionsOf(searchRect, m, 101);
  const EdgeExclusion smoothEx = ex.hasSmoothing ? ex.smoothing : kNoExclusion;
  const EdgeExclusion gradEx = FloatGradientExclusion(ex);

  if (ConvolveFloat(grey.get(), grey.get(), kernels->smooth, w, h, m, 1, smoothEx) != VKIP_OK) return VKIP_ERR_FAIL;
  if (ConvolveFloat(grey.get(), grey.get(), kernels->smooth, w, h, 1, m, smoothEx) != VKIP_OK) return VKIP_ERR_FAIL;

  FloatPlanes planes;
  if (!planes.Take(magnitude, gx, gy, total)) return VKIP_ERR_FAIL;
  float* GX = planes.GX;
  float* GY = planes.GY;
  float* M = planes.M;
  std::memset(GX, 0, total * sizeof(float));
  std::memset(GY, 0, total * sizeof(float));
  FoldedGradient(grey.get(), GX, GY, kernels->dx, w, h, n, gradEx, 0);
  grey.reset();

  if (NormalizedMagnitude(M, GX, GY, w, h) == 0) return VKIP_OK;

  if (low == 0.0f || high == 0.0f) {
    ScopedBlock<int32_t> hist(ScaledHistogram64(M, w, h));
    if (!hist) return VKIP_ERR_FAIL;
    high = HighFromHistogram(hist.get(), w, h, 0.7f);
    low = 0.4f * high;
  }

  // Suppression, sector by sector, into one pair of coordinate lists.
  ScopedBlock<int32_t> xs(VK_ALLOC(total, sizeof(int32_t)));
  ScopedBlock<int32_t> ys(VK_ALLOC(total, sizeof(int32_t)));
  ScopedBlock<int32_t> strong(VK_ALLOC(total, sizeof(int32_t)));
  if (!xs || !ys || !strong) return VKIP_ERR_FAIL;
  uint8_t* cand = candidates.get();
  size_t strongCount = 0;
  for (int sector = 1; sector <= 4; ++sector) {
    int32_t count = 0;
    CollectSectorMaxima(sector, GX, GY, M, w, h, xs.get(), ys.get(), &count);
    for (int32_t k = 0; k < count; ++k) {
      const size_t i = Area(w, ys[k]) + xs[k];
      if (M[i] > low) cand[i] = 1;
      if (M[i] > high) strong[strongCount++] = static_cast<int32_t>(i);
    }
  }
  xs.reset();
  ys.reset();

  if (strongCount > 0) {
    // The candidate plane becomes a mark plane: 2 at the strong points
    // (connection 0), 1 at the other candidates; after the hysteresis the
    // edges are the pixels whose connection reached 0.
    for (size_t k = 0; k < strongCount; ++k) cand[strong[k]] = 2;
    strong.reset();
    if (!Hysteresis(cand, w, h)) return VKIP_ERR_FAIL;
    for (size_t i = 0; i < total; ++i) cand[i] = cand[i] == 2 ? 1 : 0;
    ScopedBlock<uint8_t> scratch(VK_ALLOC(2 * static_cast<size_t>(w), 1));
    if (!scratch) return VKIP_ERR_FAIL;
    Thin(cand, scratch.get(), w, h);
  }
  strong.reset();

  for (size_t i = 0; i < total; ++i) cand[i] = cand[i] ? 0 : 255;
  rc = WriteBytesToRows(bitmap, cand);
  candidates.reset();
  if (rc != VKIP_OK) return rc;
  return FinishFloat(bitmap, ex);
}

// The float form with 9 taps: the grey bytes in the candidate plane, the
// horizontal sums in a plane of its own (later the thinning codes), the
// smoothed picture in the magnitude plane until the magnitudes replace it,
// and the suppression in one pass straight into the candidate plane.
int FloatNineTaps(BitmapRecord* bitmap, float low, float high, const EdgeKernels& kernels, float* magnitude,
                  float* gx, float* gy, RECT searchRect) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t total = Area(w, h);

  ScopedBlock<uint8_t> candidates(VK_ALLOC_ZEROED(total, 1));
  if (!candidates) return VKIP_ERR_FAIL;
  uint8_t* cand = candidates.get();
  int rc = CopyRowsToBytes(bitmap, cand);
  if (rc != VKIP_OK) return rc;
  ScopedBlock<float> rowSums(VK_ALLOC(total, sizeof(float)));
  if (!rowSums) return VKIP_ERR_FAIL;
  FloatPlanes planes;
  if (!planes.Take(magnitude, gx, gy, total)) return VKIP_ERR_FAIL;
  float* GX = planes.GX;
  float* GY = planes.GY;
  float* M = planes.M;

  const Exclusions ex = ExclusionsOf(searchRect, kernels.m, 101);
  const EdgeExclusion smoothEx = ex.hasSmoothing ? ex.smoothing : kNoExclusion;
  const EdgeExclusion gradEx = FloatGradientExclusion(ex);

  float* Hz = rowSums.get();
  const float* K = kernels.smooth;
  const float* DX = kernels.dx;
  NineTapPasses(
      cand, Hz, M, GX, GY, w, h, smoothEx, gradEx,
      [K](const uint8_t* in, float* out, int32_t x0, int32_t x1) { SmoothRowFloat(in, out, x0, x1, K); },
      [K](const float* const* rows, float* out, int32_t x1) { SmoothColumnsFloat(rows, out, 0, x1, K); },
      [DX](const float* const* rows, float* gx, float* gy, int32_t x0, int32_t x1) {
        GradientRowFloat(rows, gx, gy, x0, x1, DX);
      });
  std::memset(cand, 0, total);

  if (NormalizedMagnitude(M, GX, GY, w, h) == 0) return VKIP_OK;

  if (low == 0.0f || high == 0.0f) {
    int32_t hist[64] = {};
    AddScaledCounts64(M, total, hist);
    high = HighFromHistogram(hist, w, h, 0.7f);
    low = 0.4f * high;
  }

  // Without a strong point every candidate is an edge, unthinned.
  if (MarkSectorMaxima(GX, GY, M, w, h, low, high, cand)) {
    if (!Hysteresis(cand, w, h)) return VKIP_ERR_FAIL;
    for (size_t i = 0; i < total; ++i) cand[i] = cand[i] == 2 ? 1 : 0;
    Thin(cand, reinterpret_cast<uint8_t*>(Hz), w, h);
  }
  for (size_t i = 0; i < total; ++i) cand[i] = cand[i] ? 0 : 255;
  rc = WriteBytesToRows(bitmap, cand);
  if (rc != VKIP_OK) return rc;
  return FinishFloat(bitmap, ex);
}

}  // namespace

int BuildEdgeMapFloat(BitmapRecord* bitmap, float low, float high, float sigma, float* magnitude, float* gx,
                      float* gy, RECT searchRect) {
  if (low == 0.0f && high != 0.0f) low = 0.4f * high;
  ScopedBlock<EdgeKernels> ownKernels;
  const EdgeKernels* kernels = KernelsFor(sigma, ownKernels);
  if (!kernels) return VKIP_ERR_FAIL;
  if (kernels->n == 4) return FloatNineTaps(bitmap, low, high, *kernels, magnitude, gx, gy, searchRect);
  return FloatAnyKernels(bitmap, low, high, kernels, magnitude, gx, gy, searchRect);
}
