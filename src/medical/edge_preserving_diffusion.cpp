// Edge-preserving smoothing of medical images: Perona-Malik diffusion over
// the 8-neighbourhood and speckle-reducing anisotropic diffusion. Each
// channel is diffused on float planes; 16-bit grey is one 0..65535 channel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <immintrin.h>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_segmentation.h"

namespace {

using vkip::ExportFrame;
using vkip::ScopedBlock;

// The byte channels of a buffer, or the one 16-bit grey channel.
struct Channels {
  uint8_t* buffer;
  size_t stride;
  int width, height;
  int bytes;     // bytes per pixel
  int count;     // channels diffused (the fourth byte of 32 bits is kept)
  int shares;    // channels the progress is shared out over (4 for 32 bits)
  bool wide;     // one 16-bit channel
  float maximum; // largest sample value

  static Channels Of(BitmapRecord* b, uint8_t* buffer) {
    Channels c{buffer, static_cast<size_t>(b->rowStride), b->pixelWidth, b->pixelHeight,
               b->bitDepth / 8, 0, 0, b->bitDepth == 16, 255.0f};
    c.count = c.wide ? 1 : (c.bytes == 4 ? 3 : c.bytes);
    c.shares = c.wide ? 1 : c.bytes;
    if (c.wide) c.maximum = 65535.0f;
    return c;
  }
  // One row of a channel as floats.
  void LoadRow(int channel, int y, float* __restrict out) const {
    const uint8_t* __restrict row = buffer + static_cast<size_t>(y) * stride;
    const int n = width, step = bytes;
    if (wide)
      for (int x = 0; x < n; ++x) out[x] = static_cast<float>(row[2 * x] | (row[2 * x + 1] << 8));
    else if (step == 1)
      for (int x = 0; x < n; ++x) out[x] = row[x];
    else
      for (int x = 0; x < n; ++x) out[x] = row[x * step + channel];
  }
  void Load(int channel, float* plane) const {
    for (int y = 0; y < height; ++y) LoadRow(channel, y, plane + static_cast<size_t>(y) * width);
  }
  // Stores a row back, each value clamped to the sample range first.
  // The fields are read once: the byte stores could alias them.
  void StoreRow(int channel, int y, const float* __restrict in) const {
    uint8_t* __restrict row = buffer + static_cast<size_t>(y) * stride;
    const int n = width, step = bytes;
    const float top = maximum;
    auto clamped = [top](float v) {
      return static_cast<int>(v >= 0.0f ? (v <= top ? v : top) : 0.0f);  // NaN as 0
    };
    if (wide) {
      for (int x = 0; x < n; ++x) {
        const int v = clamped(in[x]);
        row[2 * x] = static_cast<uint8_t>(v & 0xFF);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      uint8_t* __restrict out = row + channel;
      for (int x = 0; x < n; ++x) out[x * step] = static_cast<uint8_t>(clamped(in[x]));
    }
  }
  void Store(int channel, const float* plane) const {
    for (int y = 0; y < height; ++y) StoreRow(channel, y, plane + static_cast<size_t>(y) * width);
  }
};

int CheckDiffusionDepth(const BitmapRecord* b) {
  return vkip::CheckDepth(b, {8, 16, 24, 32}, VKIP_ERR_OTSUDEPTH);
}

// Brings 8- and 16-bit bitmaps to grey of their own depth, muted.
int MakeGrey(BitmapRecord* b) {
  if (b->bitDepth != 8 && b->bitDepth != 16) return VKIP_OK;
  return vkip::Muted([&] { return ConvertToGray(b, b->bitDepth); });
}

int WriteBack(BitmapRecord* b, const uint8_t* buffer) {
  BeginImageAccess(b, 0);
  const int r = CopyBufferToBitmap(b, buffer);
  EndImageAccess(b, 1, 1);
  if (r == VKIP_OK) MarkImageChanged(b);
  return r;
}

struct Neighbour {
  int dx, dy;
  float weight;
};
constexpr Neighbour kNeighbours[8] = {{-1, -1, 0.5f}, {0, -1, 1.0f}, {1, -1, 0.5f}, {-1, 0, 1.0f},
                                      {1, 0, 1.0f},   {-1, 1, 0.5f}, {0, 1, 1.0f},  {1, 1, 0.5f}};

// The flux of one difference: exponential from the table (the difference
// truncated and clamped to -255..255 picks the entry), or rational.
template <int kKind>
struct Conduction {
  float k;
  const float* table;
  float operator()(float d) const {
    if constexpr (kKind == 1) {
      const int t = d >= -255.0f ? (d <= 255.0f ? static_cast<int>(d) : 255) : -255;
      return table[t + 255] * d;
    } else {
      const float r = d / k;
      return d / (1.0f + r * r);
    }
  }
};

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Eight conductions at once, each lane exactly as Conduction computes it:
// the clamp takes a not-a-number to -255 as the scalar comparisons do, and
// there is no fused multiply-add (the target adds no FMA).
template <int kKind>
__attribute__((target("avx2"))) inline __m256 ConductEight(__m256 d, const Conduction<kKind>& g) {
  if constexpr (kKind == 1) {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(d, _mm256_set1_ps(-255.0f)), _mm256_set1_ps(255.0f));
    const __m256i t = _mm256_cvttps_epi32(c);
    return _mm256_mul_ps(_mm256_i32gather_ps(g.table + 255, t, 4), d);
  } else {
    const __m256 r = _mm256_div_ps(d, _mm256_set1_ps(g.k));
    return _mm256_div_ps(d, _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(r, r)));
  }
}

// The fluxes of a row's pixels to their lower neighbours (south-west,
// south, south-east), kept for the next row: the flux between two pixels
// is odd in their difference, so the row below takes them negated instead
// of evaluating them again.
struct DownFluxes {
  float* sw;
  float* s;
  float* se;
};

// The inner pixels x .. of a middle row, eight at a time, while a whole
// group lies left of the last pixel; the same sums in the same order as
// the scalar loop of TadRow. Answers the first pixel left over and leaves
// the flux of that pixel to its west neighbour in west.
template <int kKind>
__attribute__((target("avx2"))) int TadInnerEight(const float* mid, const float* down, float* out, int w, float rate,
                                                  const Conduction<kKind>& g, const DownFluxes& prev,
                                                  const DownFluxes& curr, int x, float* west) {
  const __m256 half = _mm256_set1_ps(0.5f), minusHalf = _mm256_set1_ps(-0.5f);
  const __m256 sign = _mm256_set1_ps(-0.0f), vrate = _mm256_set1_ps(rate);
  const __m256i previous = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  __m256 carry = _mm256_set1_ps(*west);
  for (; x + 8 <= w - 1; x += 8) {
    const __m256 v = _mm256_loadu_ps(mid + x);
    const __m256 east = ConductEight(_mm256_sub_ps(_mm256_loadu_ps(mid + x + 1), v), g);
    // Lane i's west flux is the negated east flux of lane i - 1; lane 0
    // takes the one carried from the group before.
    const __m256 westV =
        _mm256_blend_ps(_mm256_xor_ps(_mm256_permutevar8x32_ps(east, previous), sign), carry, 0x01);
    const __m256 sw = ConductEight(_mm256_sub_ps(_mm256_loadu_ps(down + x - 1), v), g);
    const __m256 s = ConductEight(_mm256_sub_ps(_mm256_loadu_ps(down + x), v), g);
    const __m256 se = ConductEight(_mm256_sub_ps(_mm256_loadu_ps(down + x + 1), v), g);
    __m256 flux = _mm256_mul_ps(minusHalf, _mm256_loadu_ps(prev.se + x - 1));
    flux = _mm256_add_ps(flux, _mm256_xor_ps(_mm256_loadu_ps(prev.s + x), sign));
    flux = _mm256_add_ps(flux, _mm256_mul_ps(minusHalf, _mm256_loadu_ps(prev.sw + x + 1)));
    flux = _mm256_add_ps(flux, westV);
    flux = _mm256_add_ps(flux, east);
    flux = _mm256_add_ps(flux, _mm256_mul_ps(half, sw));
    flux = _mm256_add_ps(flux, s);
    flux = _mm256_add_ps(flux, _mm256_mul_ps(half, se));
    _mm256_storeu_ps(out + x, _mm256_add_ps(v, _mm256_mul_ps(vrate, flux)));
    _mm256_storeu_ps(curr.sw + x, sw);
    _mm256_storeu_ps(curr.s + x, s);
    _mm256_storeu_ps(curr.se + x, se);
    carry = _mm256_xor_ps(_mm256_permutevar8x32_ps(east, _mm256_set1_epi32(7)), sign);
  }
  *west = _mm_cvtss_f32(_mm256_castps256_ps128(carry));
  return x;
}

// One output row of an iteration from the rows above (null on the first
// row), at and below (null on the last row). With fluxes (both sides at
// least 3), a middle row takes the upper fluxes from prev, leaves its own
// lower ones in curr and swaps the two; the first row leaves its lower ones
// in prev.
template <class G>
void TadRow(const float* up, const float* mid, const float* down, float* out, int w, float rate, const G& g,
            bool fluxes, DownFluxes& prev, DownFluxes& curr) {
  auto edge = [&](int x) {
    const float v = mid[x];
    float flux = 0.0f;
    for (const Neighbour& n : kNeighbours) {
      const int nx = x + n.dx;
      const float* row = n.dy < 0 ? up : (n.dy > 0 ? down : mid);
      if (nx < 0 || nx >= w || row == nullptr) continue;
      flux += n.weight * g(row[nx] - v);
    }
    out[x] = v + rate * flux;
  };
  if (!fluxes || up == nullptr || down == nullptr) {
    for (int x = 0; x < w; ++x) edge(x);
    if (fluxes && up == nullptr) {
      // The lower fluxes of the whole first row (its two end pixels too).
      for (int x = 0; x < w; ++x) {
        const float v = mid[x];
        prev.s[x] = g(down[x] - v);
        if (x > 0) prev.sw[x] = g(down[x - 1] - v);
        if (x < w - 1) prev.se[x] = g(down[x + 1] - v);
      }
    }
    return;
  }
  auto lower = [&](int x) {
    const float v = mid[x];
    curr.s[x] = g(down[x] - v);
    if (x > 0) curr.sw[x] = g(down[x - 1] - v);
    if (x < w - 1) curr.se[x] = g(down[x + 1] - v);
  };
  edge(0);
  lower(0);
  float west = -g(mid[1] - mid[0]);  // the flux of pixel 1 to pixel 0
  int x = 1;
  if constexpr (std::is_same_v<G, Conduction<1>> || std::is_same_v<G, Conduction<2>>)
    if (kHaveAvx2) x = TadInnerEight(mid, down, out, w, rate, g, prev, curr, x, &west);
  // The pixels left over (all inner ones without AVX2).
  for (; x < w - 1; ++x) {
    const float v = mid[x];
    const float east = g(mid[x + 1] - v);
    const float sw = g(down[x - 1] - v), s = g(down[x] - v), se = g(down[x + 1] - v);
    // The neighbours in their fixed order, as the edge pixels sum them.
    float flux = 0.5f * -prev.se[x - 1];
    flux += 1.0f * -prev.s[x];
    flux += 0.5f * -prev.sw[x + 1];
    flux += 1.0f * west;
    flux += 1.0f * east;
    flux += 0.5f * sw;
    flux += 1.0f * s;
    flux += 0.5f * se;
    out[x] = v + rate * flux;
    curr.sw[x] = sw;
    curr.s[x] = s;
    curr.se[x] = se;
    west = -east;
  }
  edge(w - 1);
  lower(w - 1);
  std::swap(prev, curr);
}

// Six flux rows of w floats each: prev and curr.
struct FluxPair {
  DownFluxes prev{}, curr{};
  FluxPair() = default;
  FluxPair(float* rows, size_t w)
      : prev{rows, rows + w, rows + 2 * w}, curr{rows + 3 * w, rows + 4 * w, rows + 5 * w} {}
};

// One whole iteration from plane cur into plane next.
template <class G>
void TadIteration(const float* cur, float* next, int w, int h, float rate, const G& g, float* rows) {
  const bool fluxes = w >= 3 && h >= 3;
  FluxPair f(rows, static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const float* mid = cur + static_cast<size_t>(y) * w;
    TadRow(y > 0 ? mid - w : nullptr, mid, y < h - 1 ? mid + w : nullptr, next + static_cast<size_t>(y) * w, w,
           rate, g, fluxes, f.prev, f.curr);
  }
}

template <class G>
void TadChannel(float*& cur, float*& next, int w, int h, float rate, const G& g, float* rows) {
  TadIteration(cur, next, w, h, rate, g, rows);
  std::swap(cur, next);
}

// Floats the row stream of T iterations needs on a row of w pixels: per
// iteration a ring of three input rows and six flux rows, and an output row.
size_t TadStreamFloats(int w, int T) { return (static_cast<size_t>(T) * 9 + 1) * static_cast<size_t>(w); }

// All iterations of one channel in a single pass over the rows: iteration
// t computes its row y as soon as iteration t - 1 has delivered row y + 1,
// so only three rows of every iteration are kept instead of two whole
// planes. Each row is computed exactly as the plane pass computes it. The
// last iteration's rows go back into the channel (rows not read again).
template <class G, class Report>
class TadStream {
 public:
  TadStream(const Channels& ch, int channel, int T, float rate, const G& g, float* memory, Report& report)
      : ch_(ch), c_(channel), T_(T), w_(ch.width), h_(ch.height), rate_(rate), g_(g), mem_(memory),
        report_(report) {}

  int Run() {
    for (int y = 0; y < h_; ++y) {
      ch_.LoadRow(c_, y, Ring(0, y));
      VKIP_TRY(Arrive(0, y));
    }
    return VKIP_OK;
  }

 private:
  float* Ring(int level, int y) const {
    return mem_ + (static_cast<size_t>(level) * 3 + static_cast<size_t>(y % 3)) * w_;
  }
  float* Fluxes(int level) const { return mem_ + (static_cast<size_t>(T_) * 3 + 6 * static_cast<size_t>(level)) * w_; }
  float* Output() const { return mem_ + static_cast<size_t>(T_) * 9 * w_; }

  // Row y of the level's successor, from rows y - 1 .. y + 1 of the level.
  int Compute(int level, int y) {
    if (y == 0) VKIP_TRY(report_(level + 1));
    const float* mid = Ring(level, y);
    const float* up = y > 0 ? Ring(level, y - 1) : nullptr;
    const float* down = y < h_ - 1 ? Ring(level, y + 1) : nullptr;
    const bool last = level + 1 == T_;
    float* out = last ? Output() : Ring(level + 1, y);
    FluxPair& f = flux_[level];
    TadRow(up, mid, down, out, w_, rate_, g_, true, f.prev, f.curr);
    if (last) {
      ch_.StoreRow(c_, y, out);
      return VKIP_OK;
    }
    return Arrive(level + 1, y);
  }

  // Row y of the level is in its ring.
  int Arrive(int level, int y) {
    if (y == 0) flux_[level] = FluxPair(Fluxes(level), static_cast<size_t>(w_));
    if (y >= 1) VKIP_TRY(Compute(level, y - 1));
    if (y == h_ - 1) VKIP_TRY(Compute(level, y));
    return VKIP_OK;
  }

  static constexpr int kMaxIterations = 300;
  const Channels& ch_;
  int c_, T_, w_, h_;
  float rate_;
  const G& g_;
  float* mem_;
  Report& report_;
  FluxPair flux_[kMaxIterations] = {};
};

}  // namespace

VKIP_API(int) V_TADAnisotropicDiffusion(BitmapRecord* bitmap, int iterations, int lambda, int kappa,
                                        int conduction) {
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  vkip::FixHighBit(bitmap);
  if ((conduction != 1 && conduction != 2) || iterations < 1 || iterations > 300 || lambda < 1 ||
      lambda > 25 || kappa < 1 || kappa > 100)
    return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(CheckDiffusionDepth(bitmap));
  VKIP_TRY(MakeGrey(bitmap));

  ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Large enough images stream their rows through all iterations at once;
  // small ones (or many iterations on few rows) iterate on two planes.
  const bool stream = w >= 3 && h >= 3 && static_cast<int64_t>(iterations) * 9 + 1 <= 2 * static_cast<int64_t>(h);
  ScopedBlock<uint8_t> buffer(VK_ALLOC(static_cast<size_t>(h) * bitmap->rowStride + 1, 1));
  ScopedBlock<float> planeA(VK_ALLOC(stream ? TadStreamFloats(w, iterations) : pixels + 1, sizeof(float)));
  ScopedBlock<float> planeB(stream ? nullptr : VK_ALLOC(pixels + 1, sizeof(float)));
  ScopedBlock<float> rows(stream ? nullptr : VK_ALLOC(6 * static_cast<size_t>(w) + 1, sizeof(float)));
  if (!buffer || !planeA || (!stream && (!planeB || !rows))) return f.Finish(VKIP_ERR_FAIL);
  VKIP_FRAME_TRY(f, CopyBitmapToBuffer(bitmap, buffer.get()));
  VKIP_FRAME_TRY(f, f.Report(0));

  const float K = std::max(static_cast<float>(kappa), 1e-6f);
  const float rate = static_cast<float>(lambda) / 100.0f;
  float table[512];
  for (int i = 0; i < 512; ++i) {
    const float r = static_cast<float>(i - 255) / K;
    table[i] = std::exp(-(r * r));
  }
  const Conduction<1> exponential{K, table};
  const Conduction<2> rational{K, table};
  const Channels ch = Channels::Of(bitmap, buffer.get());
  const int B = ch.shares;
  int last = 0;
  for (int c = 0; c < ch.count; ++c) {
    // The report before iteration i of this channel.
    auto report = [&](int i) {
      const float share = static_cast<float>(i) / static_cast<float>(iterations + 1) +
                          static_cast<float>(c + 1) / static_cast<float>(B);
      int p = static_cast<int>(share * static_cast<float>(c + 1) / static_cast<float>(B + 1) * 100.0f);
      p = std::min(std::max(p, last), 95);
      last = p;
      return f.Report(p);
    };
    if (stream) {
      const int r = conduction == 1
                        ? TadStream(ch, c, iterations, rate, exponential, planeA.get(), report).Run()
                        : TadStream(ch, c, iterations, rate, rational, planeA.get(), report).Run();
      VKIP_FRAME_TRY(f, r);
      continue;
    }
    float* cur = planeA.get();
    float* next = planeB.get();
    ch.Load(c, cur);
    for (int i = 1; i <= iterations; ++i) {
      VKIP_FRAME_TRY(f, report(i));
      if (conduction == 1)
        TadChannel(cur, next, ch.width, ch.height, rate, exponential, rows.get());
      else
        TadChannel(cur, next, ch.width, ch.height, rate, rational, rows.get());
    }
    ch.Store(c, cur);
  }
  VKIP_FRAME_TRY(f, WriteBack(bitmap, buffer.get()));
  buffer.reset();
  planeA.reset();
  planeB.reset();
  rows.reset();
  f.Report(100);
  return f.Finish(VKIP_OK);
}

namespace {

// The homogeneous rectangle clamped to the image, as the coefficients use it.
RECT ClampRectangle(const RECT& r, int w, int h) {
  RECT c;
  c.left = r.left < 1 ? 0 : std::min<LONG>(r.left, w);
  c.top = r.top < 1 ? 0 : std::min<LONG>(r.top, h);
  c.right = r.right < 1 ? 0 : std::min<LONG>(r.right, w);
  c.bottom = r.bottom < 1 ? 0 : std::min<LONG>(r.bottom, h);
  return c;
}

// J and the coefficients; the four differences of a pixel are used where
// they are computed, so they need no planes of their own.
struct SradPlanes {
  float* J;
  float* c;
  int32_t *west, *east, *north, *south;
};

// One channel of SRAD; answers 1 or the progress code that stopped it.
int SradChannel(ExportFrame& f, const Channels& ch, int channel, int iterations, float rate, const RECT& rect,
                const SradPlanes& s, float* progress, int* last) {
  const int w = ch.width, h = ch.height, B = ch.shares;
  auto report = [&](int p) {
    p = std::min(std::max(p, *last), 95);
    *last = p;
    return f.Report(p);
  };
  *progress = std::max(*progress, static_cast<float>(channel + 1) / static_cast<float>(B + 1));
  const float P = *progress;
  VKIP_TRY(report(static_cast<int>(std::min(P * 100.0f, 95.0f))));
  const size_t n = static_cast<size_t>(w) * h;
  ch.Load(channel, s.J);
  float mn = 2147483647.0f, mx = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    mn = std::min(mn, s.J[k]);
    mx = std::max(mx, s.J[k]);
  }
  VKIP_TRY(report(static_cast<int>(125.0f * P)));
  const float range = mx == mn ? 1.0f : mx - mn;
  for (size_t k = 0; k < n; ++k) s.J[k] = std::exp((s.J[k] - mn) / range);
  VKIP_TRY(report(static_cast<int>(150.0f * P)));

  float logMin = 2147483648.0f, logMax = 0.0f;
  const double area = static_cast<double>(rect.bottom - rect.top) * (rect.right - rect.left);
  for (int t = 1; t <= iterations; ++t) {
    VKIP_TRY(report(static_cast<int>((P * t / iterations + 1.5f * P) * 100.0f)));
    double sum = 0.0, squares = 0.0;
    for (LONG y = rect.top; y < rect.bottom; ++y)
      for (LONG x = rect.left; x < rect.right; ++x) {
        const double v = s.J[static_cast<size_t>(y) * w + x];
        sum += v;
        squares += v * v;
      }
    double mean2 = sum / area;
    mean2 *= mean2;
    if (mean2 == 0.0) mean2 = 1e-6;
    double q0 = (squares / area - mean2) / mean2;
    // A rectangle without variance would divide the coefficients by zero.
    if (!(q0 >= 1e-5)) q0 = 1e-5;
    const float q0f = static_cast<float>(q0);
    const float scale = q0f * (1.0f + q0f);
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) {
        const size_t k = static_cast<size_t>(i) * w + j;
        const float Jc = s.J[k];
        const float dW = s.J[static_cast<size_t>(i) * w + s.west[j]] - Jc;
        const float dE = s.J[static_cast<size_t>(i) * w + s.east[j]] - Jc;
        const float dN = s.J[static_cast<size_t>(s.north[i]) * w + j] - Jc;
        const float dS = s.J[static_cast<size_t>(s.south[i]) * w + j] - Jc;
        const float G2 = 0.5f * (dW * dW + dE * dE + dS * dS + dN * dN) / (Jc * Jc);
        const float L = (dW + dE + dS + dN) / Jc;
        const float lq = 1.0f + L / 4.0f;
        const float q = (G2 - L * L / 16.0f) / (lq * lq);
        float c = 1.0f / (1.0f + (q - q0f) / scale);
        if (!(c > 0.0f)) c = 0.0f;  // also a not-a-number
        if (c > 1.0f) c = 1.0f;
        s.c[k] = c;
        const float D = s.c[static_cast<size_t>(i) * w + s.east[j]] * dE + c * dW + c * dN +
                        s.c[static_cast<size_t>(s.south[i]) * w + j] * dS;
        s.J[k] = Jc + rate * 0.25f * D;
      }
    }
  }
  // The logarithms are taken after the last pass: taken inside it, later
  // pixels would difference their values against logarithms.
  for (size_t k = 0; k < n; ++k) {
    const float J = std::log(s.J[k]);
    s.J[k] = J;
    logMin = std::min(logMin, J);
    logMax = std::max(logMax, J);
  }
  VKIP_TRY(report(static_cast<int>(175.0f * P)));
  // A channel without log range (or one that lost its values) keeps its
  // samples rather than dividing by zero.
  const float span = logMax - logMin;
  if (!(span > 0.0f) || !std::isfinite(span)) return VKIP_OK;
  for (size_t k = 0; k < n; ++k) s.J[k] = (s.J[k] - logMin) / span * range + mn;
  ch.Store(channel, s.J);
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_SRADAnisotropicDiffusion(BitmapRecord* bitmap, int iterations, int lambda,
                                         const RECT* rectangle) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  vkip::FixHighBit(bitmap);
  if (lambda < 1 || lambda > 100 || iterations < 1 || iterations > 300) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(CheckDiffusionDepth(bitmap));
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const RECT given = rectangle ? *rectangle : RECT{10, 10, w - 10, h - 10};
  const RECT rect = ClampRectangle(given, w, h);
  // An empty homogeneous rectangle measures no speckle level.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return VKIP_ERR_PARAM;
  const float rate = static_cast<float>(lambda) / 100.0f;
  VKIP_TRY(MakeGrey(bitmap));

  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) + 1;
  ScopedBlock<uint8_t> buffer(VK_ALLOC(static_cast<size_t>(h) * bitmap->rowStride + 1, 1));
  ScopedBlock<float> planes[2];
  for (auto& p : planes) p.reset(VK_ALLOC(n, sizeof(float)));
  ScopedBlock<int32_t> west(VK_ALLOC(w, sizeof(int32_t))), east(VK_ALLOC(w, sizeof(int32_t)));
  ScopedBlock<int32_t> north(VK_ALLOC(h, sizeof(int32_t))), south(VK_ALLOC(h, sizeof(int32_t)));
  for (auto& p : planes)
    if (!p) return VKIP_ERR_FAIL;
  if (!buffer || !west || !east || !north || !south) return VKIP_ERR_FAIL;
  std::memset(planes[1].get(), 0, n * sizeof(float));
  VKIP_TRY(CopyBitmapToBuffer(bitmap, buffer.get()));
  ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  VKIP_FRAME_TRY(f, f.Report(0));
  for (int j = 0; j < w; ++j) {
    west[j] = j == 0 ? 0 : j - 1;
    east[j] = j == w - 1 ? w - 1 : j + 1;
  }
  for (int i = 0; i < h; ++i) {
    north[i] = i == 0 ? 0 : i - 1;
    south[i] = i == h - 1 ? h - 1 : i + 1;
  }
  const SradPlanes s{planes[0].get(), planes[1].get(), west.get(), east.get(), north.get(), south.get()};
  const Channels ch = Channels::Of(bitmap, buffer.get());
  float progress = 0.0f;
  int last = 0;
  for (int c = 0; c < ch.count; ++c)
    VKIP_FRAME_TRY(f, SradChannel(f, ch, c, iterations, rate, rect, s, &progress, &last));
  VKIP_FRAME_TRY(f, WriteBack(bitmap, buffer.get()));
  buffer.reset();
  return f.Finish(f.Report(100));
}
