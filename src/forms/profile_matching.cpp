// The measurements with which a filled page is compared with a master page:
// the scale and shift under which the cumulative profiles follow each other,
// a band's column profile, the similarity of object-size distributions and
// how well the filled page's objects cover the master's.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_forms.h"
#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_utils.h"

namespace {

constexpr int kShiftRange = 120;

// Integer square root of a 64-bit sum, truncated; 0 for a negative value.
inline int64_t RootOf(int64_t v) { return v > 0 ? static_cast<int64_t>(std::sqrt(static_cast<double>(v))) : 0; }

// steps[j] = a[j] - a[j - 1] for 1 <= j < n; false when a step leaves
// -2^30..2^30, where the difference of two steps might not fit 32 bits.
bool FillSteps(const int32_t* a, int n, int32_t* steps) {
  int64_t low = 0, high = 0;
  for (int j = 1; j < n; ++j) {
    const int64_t d = static_cast<int64_t>(a[j]) - a[j - 1];
    low = std::min(low, d);
    high = std::max(high, d);
    steps[j] = static_cast<int32_t>(d);
  }
  return low >= -(int64_t{1} << 30) && high <= (int64_t{1} << 30);
}

// out[i] = |a[i] - b[i]|; the caller guarantees every difference fits.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void StepMagnitudes(
    const int32_t* __restrict a, const int32_t* __restrict b, uint32_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) {
    const int32_t d = a[i] - b[i];
    out[i] = static_cast<uint32_t>(d < 0 ? -d : d);
  }
}

// The least sum of L consecutive magnitudes starting in [lo, hi - L], and
// where it starts (the first such start).
int64_t LeastWindow(const uint32_t* dp, int lo, int hi, int L, int* at) {
  int64_t cost = 0;
  for (int j = lo; j < lo + L; ++j) cost += dp[j];
  int64_t least = cost;
  *at = lo;
  for (int a = lo + 1; a + L <= hi; ++a) {
    cost += static_cast<int64_t>(dp[a + L - 1]) - dp[a - 1];
    if (cost < least) least = cost, *at = a;
  }
  return least;
}

}  // namespace

void MatchProfiles(PageFeatureRecord* filled, PageFeatureRecord* master, float s0, int mode, int flag) {
  ProfileGroup& mg = mode == 0 ? master->rowProfile : master->columnProfile;
  const ProfileGroup& fg = mode == 0 ? filled->rowProfile : filled->columnProfile;
  const float half = mode == 0 ? 0.04f : 0.002f, step = mode == 0 ? 0.004f : 0.001f;
  mg.filledInk = 0;
  mg.masterInk = 0;
  float r = 1.0f;
  bool search = true;
  if (mode == 1) {
    // The ink ratio of the preceding row match: without filled ink in its
    // window there is nothing to scale the columns by.
    if (master->rowProfile.filledInk == 0) search = false;
    else r = static_cast<float>(master->rowProfile.masterInk) / static_cast<float>(master->rowProfile.filledInk);
  }
  const float sMin = std::max(0.55f, s0 - half), sMax = std::min(1.95f, s0 + half);
  int masterStart, masterEnd, filledStart, filledEnd, L;
  if (flag == 0) {
    masterStart = mg.start12;
    masterEnd = mg.end87;
    filledStart = 0;
    filledEnd = fg.length - 1;
    L = (mg.end87 - mg.start12) - 5;
  } else {
    masterStart = 0;
    masterEnd = mg.length - 1;
    filledStart = fg.start1;
    filledEnd = fg.end99;
    L = std::min(mg.length / 6, static_cast<int>(static_cast<float>(fg.end99 - fg.start1) * sMin));
  }
  int64_t best = kNoCost;
  int bestShift = 0;
  float bestScale = 1.0f;
  if (!(sMax < sMin) && L >= 1 && search && std::isfinite(r)) {
    int32_t* W = filled->workProfile;
    int32_t* D = filled->workDifferences;
    const int32_t* M = mg.cumulative;
    const int32_t* C = fg.cumulative;
    // Indices j of the master array and j - t of the work arrays must stay
    // inside both: a master larger than the filled page reaches past the
    // filled page's arrays otherwise.
    const int jLimit = std::min(master->profileLength, filled->profileLength);
    // The per-index steps of both profiles, kept as 32-bit values when they
    // are small enough for their difference to fit: the difference loop
    // then runs on vectors. Without the scratch (or with larger steps) the
    // 64-bit form gives the same magnitudes.
    const size_t len = static_cast<size_t>(std::max(jLimit, filled->profileLength)) + 1;
    vkip::ScopedBlock<int32_t> masterSteps(static_cast<int32_t*>(VK_ALLOC(len, sizeof(int32_t))));
    vkip::ScopedBlock<int32_t> workSteps(static_cast<int32_t*>(VK_ALLOC(len, sizeof(int32_t))));
    const bool narrowMaster = masterSteps && workSteps && FillSteps(M, jLimit, masterSteps.get());
    for (float s = sMin; s <= sMax; s += step) {
      const int n = std::min(static_cast<int>(static_cast<float>(fg.length) * s), filled->profileLength);
      const int sStart = static_cast<int>(static_cast<float>(filledStart) * s);
      const int sEnd = static_cast<int>(static_cast<float>(filledEnd) * s);
      const uint32_t step16 = static_cast<uint32_t>(65536.0f / s);
      const uint64_t m = static_cast<uint64_t>(static_cast<double>(s) * static_cast<double>(r) * 65536.0);
      uint64_t pos = 0;
      const int last = fg.length > 0 ? fg.length - 1 : 0;
      for (int i = 0; i < n; ++i, pos += step16) {
        const int src = std::min(static_cast<int>(pos >> 16), last);
        W[i] = static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(C[src])) * m) >> 16);
      }
      const bool narrow = narrowMaster && FillSteps(W, n, workSteps.get());
      for (int t = -kShiftRange; t < kShiftRange; t += 2) {
        int lo = std::max(masterStart, sStart + t) + 1;
        int hi = std::min(masterEnd, sEnd + t) - 1;
        lo = std::max(lo, t + 1);
        hi = std::min({hi, jLimit, n + t});
        if (hi - lo <= L) continue;
        // One pass: the per-index differences of the two profiles, kept as
        // their magnitudes for the slide. The differences are taken in 64
        // bits when the steps are large (a large ink ratio makes the
        // resampled profile large).
        uint32_t* dp = reinterpret_cast<uint32_t*>(D);
        if (narrow) {
          StepMagnitudes(masterSteps.get() + lo, workSteps.get() + lo - t, dp + lo, hi - lo);
        } else {
          for (int j = lo; j < hi; ++j) {
            const int64_t d =
                (static_cast<int64_t>(M[j]) - M[j - 1]) - (static_cast<int64_t>(W[j - t]) - W[j - 1 - t]);
            dp[j] = static_cast<uint32_t>(std::min<int64_t>(d < 0 ? -d : d, 0xFFFFFFFF));
          }
        }
        int at = lo;
        const int64_t least = LeastWindow(dp, lo, hi, L, &at);
        if (least < best) {
          best = least;
          bestShift = t;
          bestScale = s;
          mg.masterInk = M[at + L - 1] - M[at - 1];
          mg.filledInk = W[at + L - 1 - t] - W[at - 1 - t];
          mg.normCost = static_cast<float>(least) / static_cast<float>(mg.masterInk);
          mg.windowStart = at;
          mg.windowEnd = at + L;
        }
      }
    }
  }
  mg.shift = bestShift;
  mg.scale = bestScale;
  if (best < kNoCost && flag == 1) best /= L;
  mg.cost = static_cast<int32_t>(std::min<int64_t>(best, kNoCost));
}

int BuildBandColumnProfile(PageFeatureRecord* page, int bandStart, int bandEnd, float s, int shift) {
  // A master loaded from its bytes hands in its list's page, at the list's
  // depth: the band is counted on a 1-bit copy made as the page features
  // make theirs.
  vkip::WorkingBitmap oneBit;
  BitmapRecord* b = page->pageBitmap;
  if (b->bitDepth != 1) {
    if (oneBit.Duplicate(b) != VKIP_OK ||
        vkip::Muted([&] { return V_IntModAutoDocumentBinarization(oneBit.get(), 0, 0, 0); }) != VKIP_OK ||
        vkip::Muted([&] {
          return ChangeBitsPerPixel(oneBit.get(), oneBit.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
        }) != VKIP_OK) {
      return 0;
    }
    b = oneBit.get();
  }
  // Master rows j lie at filled rows (j - shift) / s (j = f x s + shift).
  const int y0 = std::max(0, static_cast<int>(static_cast<float>(bandStart - shift) / s));
  const int y1 = std::min(b->pixelHeight, static_cast<int>(static_cast<float>(bandEnd - shift) / s));
  const int width = std::min(page->width, b->pixelWidth);
  ProfileGroup& g = page->columnProfile;
  std::memset(g.cumulative, 0, sizeof(int32_t) * static_cast<size_t>(page->profileLength));
  InitBitExpandTables();
  const uint8_t (*table)[8] = GetBitonalPaletteKind(b) == PALETTE_SENSE_BLACK_FIRST ? g_bitExpandDirect
                                                                                   : g_bitExpandInverted;
  uint8_t* row = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(b->rowStride) + 8, 1));
  uint8_t* bytes = static_cast<uint8_t*>(VK_ALLOC(8 * (static_cast<size_t>(b->rowStride) + 8), 1));
  if (row == nullptr || bytes == nullptr) {
    if (row) VK_FREE(row);
    if (bytes) VK_FREE(bytes);
    return 0;
  }
  BeginImageAccess(b, 0);
  for (int y = y0; y < y1; ++y) {
    if (ReadImageRow(b, row, y, b->rowStride) != VKIP_OK) continue;
    ExpandBitsToBytes(row, bytes, width, table);
    for (int x = 0; x < width; ++x) g.cumulative[x] += bytes[x] != 1;
  }
  EndImageAccess(b, 0, 1);
  VK_FREE(row);
  VK_FREE(bytes);
  for (int x = 1; x < width; ++x) g.cumulative[x] += g.cumulative[x - 1];
  page->totalInk = width > 0 ? g.cumulative[width - 1] : 0;
  g.length = width;
  SetProfilePercentiles(&g, page->totalInk);
  return 1;
}

void CorrelateSizeDistributions(const float* a, const float* b, int masterLength, int filledLength,
                                float* similarity) {
  int i0 = 0;
  for (int i = 0; i < masterLength; ++i) {
    if (a[i] > 99.0f) {
      i0 = i;
      break;
    }
  }
  const int n = i0 + 1;
  if (n > masterLength || n > filledLength) {
    *similarity = 0.0f;
    return;
  }
  float ma = 0, mb = 0;
  for (int i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= static_cast<float>(n);
  mb /= static_cast<float>(n);
  float saa = 0, sbb = 0, sab = 0;
  for (int i = 0; i < n; ++i) {
    saa += a[i] * a[i];
    sbb += b[i] * b[i];
    sab += (a[i] - ma) * (b[i] - mb);
  }
  saa -= static_cast<float>(n) * ma * ma;
  sbb -= static_cast<float>(n) * mb * mb;
  *similarity = static_cast<float>(static_cast<double>(sab) / std::sqrt(static_cast<double>(saa * sbb)));
}

void CorrelateCoverage(const int32_t* a, const int32_t* b, int n, int32_t* shift, float* correlation,
                       const int32_t* /*squaresA*/, int32_t* squaresB) {
  *shift = 0;
  *correlation = 0.0f;
  if (n <= 0) return;
  // The sums come from the coverage itself in 64 bits; the square arrays
  // keep their 32-bit form for the stored features.
  int64_t sumA = 0, sumA2 = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t v = b[i];
    squaresB[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v * v)));
    sumA += a[i];
    sumA2 += static_cast<int64_t>(a[i]) * a[i];
  }
  const int64_t meanA = sumA / n;
  const int64_t normA = RootOf(sumA2 - meanA * meanA * n);
  const int D = std::min(n / 8, kShiftRange);
  if (D < 1 || normA == 0) return;
  // B's window [max(0, d), min(n, n + d)), kept incrementally over d.
  int64_t sumB = 0, sumB2 = 0;
  int wLo = std::max(0, -D), wHi = std::min(n, n - D);
  for (int i = wLo; i < wHi; ++i) sumB += b[i], sumB2 += static_cast<int64_t>(b[i]) * b[i];
  double best = 0.0;
  for (int d = -D; d < D; ++d) {
    const int lo = std::max(0, d), hi = std::min(n, n + d);
    while (wHi < hi) sumB += b[wHi], sumB2 += static_cast<int64_t>(b[wHi]) * b[wHi], ++wHi;
    while (wLo < lo) sumB -= b[wLo], sumB2 -= static_cast<int64_t>(b[wLo]) * b[wLo], ++wLo;
    const int64_t meanB = sumB / n;
    const int64_t normB = RootOf(sumB2 - sumB * meanB);
    if (normB == 0) continue;
    int64_t sumAB = 0;
    const int i0 = std::max(0, -d), i1 = std::min(n, n - d);
    for (int i = i0; i < i1; ++i) sumAB += static_cast<int64_t>(a[i]) * b[i + d];
    const double c = static_cast<double>(sumAB - sumB * meanA) / static_cast<double>(normB);
    if (c > best) best = c, *shift = d;
  }
  *correlation = static_cast<float>(best / static_cast<double>(normA));
}

float MeasureObjectMismatch(const PageFeatureRecord* master, const PageFeatureRecord* filled, float s,
                            int horizShift, int vertShift) {
  const float inv = 1.0f / s;
  const int maxRow = static_cast<int>(static_cast<float>(master->height) * inv) - 1;
  const int minSize = static_cast<int>(inv * 10.0f);
  const int count = static_cast<int>(master->objectCount), filledCount = static_cast<int>(filled->objectCount);
  const int stride = count > 4000 ? 2 : 1;
  uint32_t sumArea = 0, sumMiss = 0;
  int cursor = 0;
  auto mapped = [&](int v, int shift) { return static_cast<int>(static_cast<float>(v + shift) * inv + 0.5f); };
  for (int k = 0; k < count; k += stride) {
    if (k == count / 2) {
      const float ratio = static_cast<float>(sumMiss) / static_cast<float>(sumArea);
      if (ratio > 0.8f) return ratio;
    }
    const ObjectRecord& o = master->objects[k];
    if (std::max(o.width, o.height) < minSize) continue;
    const RECT m{mapped(o.left, horizShift), mapped(o.top, vertShift), mapped(o.right, horizShift),
                 mapped(o.bottom, vertShift)};
    if (m.left < 0 || m.top < 0 || m.right < 0 || m.bottom < 0) continue;
    const int hs = static_cast<int>(static_cast<float>(o.height) * inv + 0.5f);
    const int ws = static_cast<int>(static_cast<float>(o.width) * inv + 0.5f);
    const int64_t area = static_cast<int64_t>(ws) * hs;
    sumArea += static_cast<uint32_t>(area);
    const int tolX = hs / 4, tolY = ws / 4;
    const int lo = std::max(0, static_cast<int>(m.top) - (tolY + 3));
    const int hi = std::min(maxRow, static_cast<int>(m.top) + tolY + 3);
    int64_t miss = area;
    int first = -1;
    for (int j = cursor; j < filledCount; ++j) {
      if (filled->objects[j].top >= lo) {
        first = j;
        break;
      }
    }
    if (first >= 0) {
      cursor = first;
      for (int j = cursor; j < filledCount && filled->objects[j].top <= hi; ++j) {
        const ObjectRecord& c = filled->objects[j];
        if (std::max(c.width, c.height) < minSize) continue;
        int64_t mismatch = area;
        const RECT rc{c.left, c.top, c.right, c.bottom};
        RECT both;
        if (std::abs(c.left - m.left) < tolX && std::abs(c.right - m.right) < tolX &&
            std::abs(c.bottom - m.bottom) < tolY && IntersectRect(&both, &m, &rc)) {
          mismatch = std::max<int64_t>(
              0, area - static_cast<int64_t>(both.right - both.left) * (both.bottom - both.top));
        }
        miss = std::min(miss, mismatch);
      }
    }
    sumMiss += static_cast<uint32_t>(miss);
  }
  return static_cast<float>(sumMiss) / static_cast<float>(sumArea);
}

float ScoreAlignment(PageFeatureRecord* master, PageFeatureRecord* filled, float s, int32_t* horizShift,
                     int32_t* vertShift, float* columnCorrelation, float* rowCorrelation) {
  const int fl = filled->profileLength, ml = master->profileLength;
  BuildColumnCoverage(filled->objects, static_cast<int>(filled->objectCount), s, filled->columnCoverage, fl);
  BuildRowCoverage(filled->objects, static_cast<int>(filled->objectCount), s, filled->rowCoverage, fl);
  const int N = std::min(ml, fl);
  auto lastEnd = [&](const int32_t* a, const int32_t* b) {
    for (int i = N - 1; i > 0; --i)
      if (a[i] != 0 || b[i] != 0) return i;
    return 0;
  };
  const int cEnd = lastEnd(master->columnCoverage, filled->columnCoverage);
  if (cEnd + 5 > ml || cEnd + 5 > fl) return 1.0f;
  int32_t hs = 0, vs = 0;
  CorrelateCoverage(master->columnCoverage, filled->columnCoverage, cEnd, &hs, columnCorrelation,
                    master->columnCoverageSquares, filled->columnCoverageSquares);
  if (!(*columnCorrelation >= 0.35f)) return 1.0f;
  const int rEnd = lastEnd(master->rowCoverage, filled->rowCoverage);
  if (rEnd + 5 > ml || rEnd + 5 > fl) return 1.0f;
  CorrelateCoverage(master->rowCoverage, filled->rowCoverage, rEnd, &vs, rowCorrelation,
                    master->rowCoverageSquares, filled->rowCoverageSquares);
  if (!(*rowCorrelation >= 0.35f)) return 1.0f;
  *horizShift = hs;
  *vertShift = vs;
  return MeasureObjectMismatch(master, filled, s, hs, vs);
}
