// Contrast-limited adaptive histogram equalisation.
//
// The samples are stretched to a 24-bit working range in a plane padded by
// 60 mirrored columns and rows; the plane is cut into tiles x tiles tiles,
// each tile's histogram is clipped and its excess spread over the bins, and
// the tile's cumulative histogram read through a table of the target
// distribution becomes its mapping. Every pixel is mapped by a bilinear
// blend of the four tile mappings around it and scaled back into the input's
// sample range.
//
// The work runs on a 16-bit working copy that replaces the caller's data only
// at the end, so a failure anywhere leaves the caller's bitmap as it was (an
// 8-bit caller in particular never stays at 16 bits).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedBlockArray;

constexpr int kPad = 60;            // mirrored columns and rows
constexpr int kTableSize = 1000;    // samples of the target distribution
constexpr uint32_t kTableTop = 16711680u;  // 255 x 65536
constexpr int kOutShift = 8;        // mapping >> 8 gives 0 .. 65280


// Clips a histogram of `bins` counts at `clip` and spreads the excess.
void ClipHistogram(uint32_t* h, uint32_t bins, int64_t clip) {
  int64_t excess = 0;
  for (uint32_t i = 0; i < bins; ++i)
    if (h[i] > clip) excess += h[i] - clip;
  if (excess == 0) return;
  const int64_t incr = excess / bins;
  const int64_t upper = clip - incr;
  for (uint32_t i = 0; i < bins; ++i) {
    const int64_t v = h[i];
    if (v > clip) {
      h[i] = static_cast<uint32_t>(clip);
    } else if (v > upper) {
      excess -= clip - v;
      h[i] = static_cast<uint32_t>(clip);
    } else {
      excess -= incr;
      h[i] = static_cast<uint32_t>(v + incr);
    }
  }
  // The rest goes one count at a time to bins below the limit, in passes of
  // an even step. The passes would never end when no bin below the limit is
  // left, or when the only ones left are never visited (start runs 1 ..
  // bins - 1 after the first pass): a full cycle of passes without progress
  // hands the rest to the remaining bins in order.
  int64_t room = 0;
  for (uint32_t i = 0; i < bins; ++i)
    if (h[i] < clip) room += clip - h[i];
  uint32_t start = 0;
  uint32_t idle = 0;
  while (excess > 0 && room > 0) {
    const uint32_t step = static_cast<uint32_t>(std::max<int64_t>(1, bins / excess));
    bool placed = false;
    for (uint32_t i = start; i < bins && excess > 0; i += step)
      if (h[i] < clip) {
        ++h[i];
        --excess;
        --room;
        placed = true;
      }
    start = start + 1 >= bins ? 1 : start + 1;
    idle = placed ? 0 : idle + 1;
    if (idle >= bins) {
      for (uint32_t i = 0; i < bins && excess > 0; ++i)
        while (h[i] < clip && excess > 0) {
          ++h[i];
          --excess;
        }
      return;
    }
  }
}

// One row of one block of the blend: row y of a block subX x subY between
// the mappings LU, RU (upper) and LB, RB (lower), block columns x in
// [xb, xe). load(x) gives the mapping index of column x, store(x, v) takes
// its result.
template <class Load, class Store>
inline void BlendRow(int y, int subX, int subY, int xb, int xe, const uint32_t* LU, const uint32_t* RU,
                     const uint32_t* LB, const uint32_t* RB, Load load, Store store) {
  if (LU == RU && LU == LB && LU == RB) {
    for (int x = xb; x < xe; ++x) store(x, LU[load(x)] >> kOutShift);
    return;
  }
  if (subX == 1 || subY == 1) {
    // A block one pixel wide or high has no span to blend over: each pixel
    // takes the mapping of the nearest tile.
    const bool upper = 2 * y < subY;
    for (int x = xb; x < xe; ++x) {
      const bool left = 2 * x < subX;
      const uint32_t* m = upper ? (left ? LU : RU) : (left ? LB : RB);
      store(x, m[load(x)] >> kOutShift);
    }
    return;
  }
  const float norm = 1.0f / static_cast<float>((subX - 1) * (subY - 1));
  const uint64_t yw = static_cast<uint64_t>(y);
  const uint64_t yInv = static_cast<uint64_t>(subY - 1 - y);
  for (int x = xb; x < xe; ++x) {
    const uint64_t xw = static_cast<uint64_t>(x);
    const uint64_t xInv = static_cast<uint64_t>(subX - 1 - x);
    const uint32_t k = load(x);
    const uint64_t sum = yInv * (xInv * LU[k] + xw * RU[k]) + yw * (xInv * LB[k] + xw * RB[k]);
    // The shifted sum is far below 2^63 and the result below 2^16: both
    // conversions as signed values, one instruction each.
    const float f = static_cast<float>(static_cast<int64_t>(sum >> kOutShift)) * norm;
    store(x, static_cast<uint32_t>(static_cast<int32_t>(f)));
  }
}

// The pixels of one block of the blend: rows y0 .. y0 + subY - 1, columns
// x0 .. x0 + subX - 1, between the mappings LU, RU (upper) and LB, RB
// (lower).
void BlendBlock(uint32_t* plane, int PW, int x0, int y0, int subX, int subY, const uint32_t* LU,
                const uint32_t* RU, const uint32_t* LB, const uint32_t* RB, int b) {
  for (int y = 0; y < subY; ++y) {
    uint32_t* p = plane + static_cast<size_t>(y0 + y) * PW + x0;
    BlendRow(
        y, subX, subY, 0, subX, LU, RU, LB, RB, [p, b](int x) { return p[x] >> b; },
        [p](int x, uint32_t v) { p[x] = v; });
  }
}

}  // namespace

namespace vkip {

// Tiles per side: 0 is taken as 1, above 60 as 60.
uint32_t ClaheTiles(uint32_t tiles) { return tiles == 0 ? 1 : std::min<uint32_t>(tiles, 60); }

// The distribution the flags pick: the lowest of the four bits that is set,
// Rayleigh when none is.
uint32_t ClaheDistribution(uint32_t flags) {
  for (uint32_t bit = 1; bit <= 8; bit <<= 1)
    if (flags & bit) return bit;
  return VKIP_CLAHE_RAYLEIGH;
}

// log2 of the bin count: the smallest n with 2^n >= 65536 / binWidth (0 for
// a single bin); -1 for binWidth 0, which gives no bin count.
int ClaheBinBits(uint32_t binWidth) {
  if (binWidth == 0) return -1;
  const uint32_t g = 65536u / binWidth;
  int n = 0;
  while ((1u << n) < g) ++n;
  return n;
}

// The 1000 samples of the target distribution over 0 .. 16711680. Single
// precision throughout; exp, ln and sqrt are taken in double of their
// single-precision argument and narrowed back.
void ClaheDistributionTable(uint32_t distribution, float alpha, uint32_t* table) {
  const float F = 16711680.0f;
  for (int i = 0; i < kTableSize; ++i) {
    const float x = static_cast<float>(i) / 999.0f;
    float v;
    switch (distribution) {
      case VKIP_CLAHE_EXPONENTIAL: {
        const float q = 1.0f - static_cast<float>(std::exp(static_cast<double>(-alpha)));
        const float l = static_cast<float>(std::log(static_cast<double>(1.0f - std::min(x * q, 0.99999f))));
        v = l * (-1.0f / alpha);
        break;
      }
      case VKIP_CLAHE_UNIFORM:
        v = x;
        break;
      case VKIP_CLAHE_SIGMOID: {
        const float a = alpha * 5.0f + 1.0f;
        const float d = 1.0f / (static_cast<float>(std::exp(static_cast<double>(-a))) + 1.0f) - 0.5f;
        const float l = static_cast<float>(std::log(static_cast<double>(1.0f / (x * d + 0.5f) - 1.0f)));
        v = l * (-1.0f / a);
        break;
      }
      default: {  // Rayleigh
        const float s2 = (alpha + alpha) * alpha;
        const float q = 1.0f - static_cast<float>(std::exp(static_cast<double>(-1.0f / s2)));
        const float l = static_cast<float>(std::log(static_cast<double>(1.0f - std::min(0.9999f, x * q))));
        v = static_cast<float>(std::sqrt(static_cast<double>(-(l * s2))));
        break;
      }
    }
    const float e = v * F;
    // Not a number (an alpha the formula cannot take) gives the top; a
    // negative value, which no valid alpha produces, is held at 0.
    if (std::isnan(e) || e >= F)
      table[i] = kTableTop;
    else if (e <= 0.0f)
      table[i] = 0;
    else
      table[i] = static_cast<uint32_t>(e);
  }
}

// The clip limit of a tile of T pixels with 2^n bins: between the mean bin
// count plus one (factor 0) and T + 1 (factor 1, nothing clipped). Limits
// above T + 1 clip nothing either and are held there; limits below 0 are
// held at 0.
int64_t ClaheClipLimit(uint32_t T, int n, float clipFactor) {
  const uint32_t avg = T >> n;
  const float c = static_cast<float>(T - avg) * clipFactor + 1.0f;
  const int64_t top = static_cast<int64_t>(T) + 1;
  int64_t add;
  if (c >= static_cast<float>(top))
    add = top;
  else if (c <= -static_cast<float>(top))
    add = -top;
  else
    add = static_cast<int64_t>(c);
  return std::clamp<int64_t>(static_cast<int64_t>(avg) + add, 0, top);
}

// Rewrites the padded plane with the blended mappings.
void BlendTileMappings(uint32_t* plane, uint32_t* const* maps, int tiles, int th, int tw, int PH, int PW,
                       int n) {
  const int b = 24 - n;
  if (tiles == 1) {
    BlendBlock(plane, PW, 0, 0, PW, PH, maps[0], maps[0], maps[0], maps[0], b);
    return;
  }
  int y0 = 0;
  for (int j = 0; j <= tiles; ++j) {
    const int subY = (j == 0 || j == tiles) ? th / 2 : th;
    const int yU = j == 0 ? 0 : j - 1;
    const int yB = j == tiles ? tiles - 1 : j;
    int x0 = 0;
    for (int i = 0; i <= tiles; ++i) {
      const int subX = (i == 0 || i == tiles) ? tw / 2 : tw;
      const int xL = i == 0 ? 0 : i - 1;
      const int xR = i == tiles ? tiles - 1 : i;
      if (subX > 0 && subY > 0)
        BlendBlock(plane, PW, x0, y0, subX, subY, maps[yU * tiles + xL], maps[yU * tiles + xR],
                   maps[yB * tiles + xL], maps[yB * tiles + xR], b);
      x0 += subX;
    }
    y0 += subY;
  }
}

// Clips every tile's histogram and replaces it with the tile's mapping:
// its cumulative counts read through the table of the distribution.
int TileMappings(uint32_t* const* maps, size_t count, uint32_t bins, uint32_t T, int64_t clip,
                 const uint32_t* table) {
  ScopedBlock<uint64_t> cum(VK_ALLOC(bins, sizeof(uint64_t)));
  if (!cum) return VKIP_ERR_FAIL;
  for (size_t t = 0; t < count; ++t) {
    uint32_t* h = maps[t];
    ClipHistogram(h, bins, clip);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < bins; ++i) {
      sum += h[i];
      cum[i] = sum;
    }
    for (uint32_t i = 0; i < bins; ++i) {
      const uint64_t idx = cum[i] * 999u / T;
      h[i] = table[std::min<uint64_t>(idx, kTableSize - 1)];
    }
  }
  return VKIP_OK;
}

// Turns every tile's histogram into its mapping and blends the plane.
// 1, or -1 when memory runs out (nothing is left allocated).
int EqualizeTilePlane(uint32_t* plane, int PH, int PW, uint32_t distribution, float alpha, uint32_t tiles,
                      float clipFactor, int n) {
  const uint32_t bins = 1u << n;
  const int b = 24 - n;
  const int th = PH / static_cast<int>(tiles);
  const int tw = PW / static_cast<int>(tiles);
  uint32_t table[kTableSize];
  ClaheDistributionTable(distribution, alpha, table);
  const uint32_t T = static_cast<uint32_t>(tw) * static_cast<uint32_t>(th);
  const int64_t clip = ClaheClipLimit(T, n, clipFactor);

  const size_t count = static_cast<size_t>(tiles) * tiles;
  ScopedBlockArray<uint32_t> maps(VK_ALLOC_ZEROED(count, sizeof(uint32_t*)), count);
  if (!maps) return VKIP_ERR_FAIL;
  for (size_t t = 0; t < count; ++t) {
    maps[t] = static_cast<uint32_t*>(VK_ALLOC_ZEROED(bins, sizeof(uint32_t)));
    if (!maps[t]) return VKIP_ERR_FAIL;
  }
  // Counting, one pass over the rows the grid covers.
  for (uint32_t r = 0; r < tiles; ++r)
    for (int y = static_cast<int>(r) * th; y < static_cast<int>(r + 1) * th; ++y) {
      const uint32_t* row = plane + static_cast<size_t>(y) * PW;
      for (uint32_t c = 0; c < tiles; ++c) {
        uint32_t* h = maps[r * tiles + c];
        const uint32_t* p = row + static_cast<size_t>(c) * tw;
        for (int x = 0; x < tw; ++x) ++h[p[x] >> b];
      }
    }

  VKIP_TRY(TileMappings(maps.get(), count, bins, T, clip, table));
  BlendTileMappings(plane, maps.get(), static_cast<int>(tiles), th, tw, PH, PW, n);
  return VKIP_OK;
}

}  // namespace vkip

namespace {

// Index i of a mirrored extension of n samples with the edge sample
// repeated (n - 1 - j for i = n + j), reflecting again where n is shorter
// than the margin.
int Mirror(int i, int n) {
  const int p = 2 * n;
  i %= p;
  return i < n ? i : p - 1 - i;
}

// Rows of a bitmap inside an access bracket: in place when addressable,
// else through a row buffer.
class RowAccess {
 public:
  explicit RowAccess(BitmapRecord* b) : b_(b) {}
  ~RowAccess() {
    if (open_) EndImageAccess(b_, 0, VKIP_OK);
  }
  int Open() {
    const int r = BeginImageAccess(b_, 0);
    if (r != VKIP_OK) return r;
    open_ = true;
    direct_ = vkip::IsAddressable(b_) && b_->pixelData != nullptr;
    if (!direct_) {
      buf_.reset(VK_ALLOC(static_cast<size_t>(b_->rowStride), 1));
      if (!buf_) return VKIP_ERR_FAIL;
    }
    return VKIP_OK;
  }
  // Row y for reading (and writing in place); null with *code on failure.
  uint8_t* Read(int y, int* code) {
    if (direct_) return b_->pixelData + static_cast<size_t>(y) * b_->rowStride;
    *code = ReadImageRow(b_, buf_.get(), y, b_->rowStride);
    return *code == VKIP_OK ? buf_.get() : nullptr;
  }
  int Write(int y) { return direct_ ? VKIP_OK : WriteImageRow(b_, buf_.get(), y, b_->rowStride); }

 private:
  BitmapRecord* b_;
  bool open_ = false;
  bool direct_ = false;
  ScopedBlock<uint8_t> buf_;
};

uint16_t Sample16(const uint8_t* row, int x) {
  uint16_t v;
  std::memcpy(&v, row + 2 * static_cast<size_t>(x), 2);
  return v;
}

// Blended values p[x0 .. x1 - 1] back into the input's range, written as
// 16-bit samples or (bytes) their high bytes.
inline void PutSamples(uint8_t* row, const uint32_t* p, int x0, int x1, float rscale, float base, bool bytes) {
  for (int x = x0; x < x1; ++x) {
    const float v = static_cast<float>(p[x]) * rscale + base;
    const uint16_t s = static_cast<uint16_t>(std::min(static_cast<int32_t>(v), 65535));
    if (bytes)
      row[x] = static_cast<uint8_t>(s >> 8);
    else
      std::memcpy(row + 2 * static_cast<size_t>(x), &s, 2);
  }
}

// The blocks of the blend along one side of tileSize-sample tiles: block i
// starts where block i - 1 ends, and lies between tiles a and b. With one
// tile a single block spans the whole padded side.
struct BlendSpan {
  int size, a, b;
};
BlendSpan SpanOf(int i, int tiles, int tileSize, int padded) {
  if (tiles == 1) return {padded, 0, 0};
  return {(i == 0 || i == tiles) ? tileSize / 2 : tileSize, i == 0 ? 0 : i - 1, i == tiles ? tiles - 1 : i};
}

// The 8-bit form of the equalisation, with the same results as the padded
// 24-bit plane but without it: a sample's mapping index depends on its byte
// alone, so the tiles count bytes (mirrored rows and columns read where the
// plane would hold them) and fold the counts into their bins, every tile
// mapping is read through a table of the 256 bytes, and each row is blended
// from its bytes and written back at once. Only the rows and columns of the
// bitmap itself are blended.
int EqualizeBytes(BitmapRecord* w, uint32_t lo, uint32_t range, const uint32_t* stretch, uint32_t distribution,
                  float alpha, uint32_t tiles, float clipFactor, int n) {
  const int W = w->pixelWidth, H = w->pixelHeight;
  const int PW = W + kPad, PH = H + kPad;
  const uint32_t bins = 1u << n;
  const int b = 24 - n;
  const int nt = static_cast<int>(tiles);
  const int th = PH / nt;
  const int tw = PW / nt;
  uint32_t table[kTableSize];
  vkip::ClaheDistributionTable(distribution, alpha, table);
  const uint32_t T = static_cast<uint32_t>(tw) * static_cast<uint32_t>(th);
  const int64_t clip = vkip::ClaheClipLimit(T, n, clipFactor);
  uint32_t index[256];
  for (int v = 0; v < 256; ++v) index[v] = stretch[v] >> b;

  const size_t count = static_cast<size_t>(tiles) * tiles;
  ScopedBlockArray<uint32_t> maps(VK_ALLOC_ZEROED(count, sizeof(uint32_t*)), count);
  if (!maps) return VKIP_ERR_FAIL;
  for (size_t t = 0; t < count; ++t) {
    maps[t] = static_cast<uint32_t*>(VK_ALLOC_ZEROED(bins, sizeof(uint32_t)));
    if (!maps[t]) return VKIP_ERR_FAIL;
  }
  const int GW = nt * tw;
  ScopedBlock<int32_t> column(VK_ALLOC(static_cast<size_t>(GW), sizeof(int32_t)));
  // Four byte counts per tile of a row of tiles, taken in turn so that
  // neighbouring equal bytes do not wait on each other's increments.
  ScopedBlock<uint32_t> counts(VK_ALLOC_ZEROED(static_cast<size_t>(tiles) * 4 * 256, sizeof(uint32_t)));
  ScopedBlock<uint32_t> lut(VK_ALLOC(count * 256, sizeof(uint32_t)));
  ScopedBlock<uint32_t> line(VK_ALLOC(static_cast<size_t>(W), sizeof(uint32_t)));
  if (!column || !counts || !lut || !line) return VKIP_ERR_FAIL;
  for (int x = 0; x < GW; ++x) column[x] = Mirror(x, W);

  {
    RowAccess rows(w);
    VKIP_TRY(rows.Open());
    for (int r = 0; r < nt; ++r) {
      for (int y = r * th; y < (r + 1) * th; ++y) {
        int code = VKIP_OK;
        const uint8_t* row = rows.Read(Mirror(y, H), &code);
        if (!row) return code;
        for (int c = 0; c < nt; ++c) {
          uint32_t* h0 = counts.get() + static_cast<size_t>(c) * 1024;
          uint32_t* h1 = h0 + 256;
          uint32_t* h2 = h0 + 512;
          uint32_t* h3 = h0 + 768;
          int x = c * tw;
          const int end = x + tw;
          const int inside = std::min(end, W);
          for (; x + 4 <= inside; x += 4) {
            ++h0[row[x]];
            ++h1[row[x + 1]];
            ++h2[row[x + 2]];
            ++h3[row[x + 3]];
          }
          for (; x < inside; ++x) ++h0[row[x]];
          for (; x < end; ++x) ++h0[row[column[x]]];
        }
      }
      for (int c = 0; c < nt; ++c) {
        uint32_t* h = maps[static_cast<size_t>(r) * tiles + c];
        uint32_t* k = counts.get() + static_cast<size_t>(c) * 1024;
        for (int v = 0; v < 256; ++v) h[index[v]] += k[v] + k[v + 256] + k[v + 512] + k[v + 768];
        std::memset(k, 0, 1024 * sizeof(uint32_t));
      }
    }
  }

  VKIP_TRY(vkip::TileMappings(maps.get(), count, bins, T, clip, table));
  for (size_t t = 0; t < count; ++t)
    for (int v = 0; v < 256; ++v) lut[t * 256 + v] = maps[t][index[v]];

  const float rscale = static_cast<float>(range) / 65535.0f;
  const float base = static_cast<float>(lo);
  const bool region = ImageHasRegion(w) != 0;
  int32_t capacity = 2;
  ScopedBlock<int32_t> segs;
  if (region) {
    GetRowSegmentCapacity(w, &capacity);
    segs.reset(VK_ALLOC(static_cast<size_t>(std::max(capacity, 2)), sizeof(int32_t)));
    if (!segs) return VKIP_ERR_FAIL;
  }
  RowAccess rows(w);
  VKIP_TRY(rows.Open());
  const int blocks = nt == 1 ? 1 : nt + 1;
  int y0 = 0;
  for (int j = 0; j <= blocks && y0 < H; ++j) {
    // Past the last block (never reached in practice) the plane keeps its
    // stretched samples.
    const BlendSpan sy = j < blocks ? SpanOf(j, nt, th, PH) : BlendSpan{H - y0, 0, 0};
    for (int yy = 0; yy < sy.size && y0 + yy < H; ++yy) {
      const int y = y0 + yy;
      int code = VKIP_OK;
      uint8_t* row = rows.Read(y, &code);
      if (!row) return code;
      int x0 = 0;
      for (int i = 0; i < blocks && x0 < W; ++i) {
        const BlendSpan sx = SpanOf(i, nt, tw, PW);
        if (j < blocks && sx.size > 0) {
          const uint8_t* src = row + x0;
          uint32_t* out = line.get() + x0;
          const uint32_t* U = lut.get() + static_cast<size_t>(sy.a) * tiles * 256;
          const uint32_t* B = lut.get() + static_cast<size_t>(sy.b) * tiles * 256;
          BlendRow(
              yy, sx.size, sy.size, 0, std::min(sx.size, W - x0), U + sx.a * 256, U + sx.b * 256, B + sx.a * 256,
              B + sx.b * 256, [src](int x) { return static_cast<uint32_t>(src[x]); },
              [out](int x, uint32_t v) { out[x] = v; });
        } else if (j >= blocks) {
          for (int x = x0; x < std::min(x0 + sx.size, W); ++x) line[x] = stretch[row[x]];
        }
        x0 += sx.size;
      }
      for (int x = x0; x < W; ++x) line[x] = stretch[row[x]];
      if (!region) {
        PutSamples(row, line.get(), 0, W, rscale, base, true);
      } else {
        int32_t segCount = 0;
        VKIP_TRY(GetRegionRowSegments(w, y, segs.get(), &segCount));
        for (int32_t i = 0; i + 1 < segCount; i += 2)
          PutSamples(row, line.get(), std::clamp(segs[i], 0, W), std::clamp(segs[i + 1], 0, W), rscale, base, true);
      }
      VKIP_TRY(rows.Write(y));
    }
    y0 += sy.size;
  }
  return VKIP_OK;
}

// Equalises an unsigned grey bitmap in place: 16-bit samples, or (bytes)
// 8-bit grey samples seen as their 16-bit widening v * 257 and narrowed
// back by dropping the low byte, as the grey conversions do.
int EqualizeWorkingBitmap(BitmapRecord* w, float alpha, uint32_t tiles, float clipFactor, int n,
                          uint32_t distribution, bool bytes) {
  const int W = w->pixelWidth, H = w->pixelHeight;
  const int PW = W + kPad, PH = H + kPad;

  // The sample range first, then every sample stretched through a table of
  // the range's values.
  uint32_t lo = 65536, hi = 0;
  {
    RowAccess rows(w);
    VKIP_TRY(rows.Open());
    for (int y = 0; y < H; ++y) {
      int code = VKIP_OK;
      const uint8_t* row = rows.Read(y, &code);
      if (!row) return code;
      if (bytes) {
        uint8_t bl = 255, bh = 0;
        for (int x = 0; x < W; ++x) bl = std::min(bl, row[x]), bh = std::max(bh, row[x]);
        lo = std::min<uint32_t>(lo, bl * 257u);
        hi = std::max<uint32_t>(hi, bh * 257u);
        continue;
      }
      uint32_t rl = lo, rh = hi;
      for (int x = 0; x < W; ++x) {
        const uint32_t v = Sample16(row, x);
        rl = std::min(rl, v);
        rh = std::max(rh, v);
      }
      lo = rl, hi = rh;
    }
  }
  const uint32_t range = hi - lo;
  const float scale = 16777215.0f / static_cast<float>(range + 1);
  const uint32_t levels = bytes ? 256 : 65536;
  ScopedBlock<uint32_t> stretch(VK_ALLOC(levels, sizeof(uint32_t)));
  if (!stretch) return VKIP_ERR_FAIL;
  for (uint32_t v = 0; v < levels; ++v) {
    const uint32_t p = bytes ? v * 257 : v;
    // Values outside the range do not occur; they are held at its ends.
    const uint32_t d = p < lo ? 0 : std::min(p, hi) - lo;
    const float f = static_cast<float>(d) * scale;
    stretch[v] = std::min<uint32_t>(static_cast<uint32_t>(static_cast<int32_t>(f)), 16777215u);
  }
  if (bytes) return EqualizeBytes(w, lo, range, stretch.get(), distribution, alpha, tiles, clipFactor, n);

  ScopedBlock<uint32_t> plane(VK_ALLOC(static_cast<size_t>(PW) * PH, sizeof(uint32_t)));
  if (!plane) return VKIP_ERR_FAIL;
  {
    RowAccess rows(w);
    VKIP_TRY(rows.Open());
    for (int y = 0; y < H; ++y) {
      int code = VKIP_OK;
      const uint8_t* row = rows.Read(y, &code);
      if (!row) return code;
      uint32_t* p = plane.get() + static_cast<size_t>(y) * PW;
      if (bytes)
        for (int x = 0; x < W; ++x) p[x] = stretch[row[x]];
      else
        for (int x = 0; x < W; ++x) p[x] = stretch[Sample16(row, x)];
      for (int j = 0; j < kPad; ++j) p[W + j] = p[Mirror(W + j, W)];
    }
  }
  for (int j = 0; j < kPad; ++j)
    std::memcpy(plane.get() + static_cast<size_t>(H + j) * PW,
                plane.get() + static_cast<size_t>(Mirror(H + j, H)) * PW, sizeof(uint32_t) * PW);

  VKIP_TRY(vkip::EqualizeTilePlane(plane.get(), PH, PW, distribution, alpha, tiles, clipFactor, n));

  // Back into the input's range, inside the region only.
  const float rscale = static_cast<float>(range) / 65535.0f;
  const float base = static_cast<float>(lo);
  const bool region = ImageHasRegion(w) != 0;
  int32_t capacity = 2;
  ScopedBlock<int32_t> segs;
  if (region) {
    GetRowSegmentCapacity(w, &capacity);
    segs.reset(VK_ALLOC(static_cast<size_t>(std::max(capacity, 2)), sizeof(int32_t)));
    if (!segs) return VKIP_ERR_FAIL;
  }
  uint32_t outLo = 65535, outHi = 0;
  {
    RowAccess rows(w);
    VKIP_TRY(rows.Open());
    for (int y = 0; y < H; ++y) {
      int code = VKIP_OK;
      uint8_t* row = rows.Read(y, &code);
      if (!row) return code;
      const uint32_t* p = plane.get() + static_cast<size_t>(y) * PW;
      auto put = [&](int x0, int x1) { PutSamples(row, p, x0, x1, rscale, base, bytes); };
      if (!region) {
        put(0, W);
      } else {
        int32_t count = 0;
        VKIP_TRY(GetRegionRowSegments(w, y, segs.get(), &count));
        for (int32_t i = 0; i + 1 < count; i += 2)
          put(std::clamp(segs[i], 0, W), std::clamp(segs[i + 1], 0, W));
      }
      for (int x = 0; x < W && !bytes; ++x) {
        const uint32_t s = Sample16(row, x);
        outLo = std::min(outLo, s);
        outHi = std::max(outHi, s);
      }
      VKIP_TRY(rows.Write(y));
    }
  }

  // The 16-bit display table becomes a ramp over the output range.
  if (!bytes && w->recordSize == VKIP_BITMAP_RECORD_SIZE && w->lut16Entries != nullptr) {
    const uint32_t count = w->lut16Count;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t v;
      if (i < outLo)
        v = 0;
      else if (i < outHi)
        v = static_cast<uint16_t>(static_cast<float>(i - outLo) / static_cast<float>(outHi - outLo) * 65535.0f);
      else
        v = 65535;
      uint16_t* e = w->lut16Entries + 4 * static_cast<size_t>(i);
      e[0] = e[1] = e[2] = v;
    }
  }
  return VKIP_OK;
}

// 8-bit samples that are their own grey level: no display table in use and
// a palette that is the identity grey ramp, or none.
bool IsPlainGrey8(const BitmapRecord* b) {
  if (b->bitDepth != 8 || (b->stateFlags & VKB_STATE_DISPLAYWIN) || b->lutEntries) return false;
  if (b->recordSize == VKIP_BITMAP_RECORD_SIZE && b->lut16Entries) return false;
  if (!b->paletteEntries) return b->paletteCount == 0;
  if (b->paletteCount != 256) return false;
  for (uint32_t i = 0; i < 256; ++i) {
    const RGBQUAD& e = b->paletteEntries[i];
    if (e.rgbRed != i || e.rgbGreen != i || e.rgbBlue != i) return false;
  }
  return true;
}

}  // namespace

VKIP_API(int) V_CLAHE(BitmapRecord* bitmap, float alpha, uint32_t tiles, float clipFactor, uint32_t binWidth,
                      uint32_t flags) {
  tiles = vkip::ClaheTiles(tiles);
  const uint32_t distribution = vkip::ClaheDistribution(flags);
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckDepth(bitmap, {8, 16}, VKIP_ERR_PARAM));
  const int n = vkip::ClaheBinBits(binWidth);
  if (n < 0 || std::isnan(clipFactor)) return VKIP_ERR_PARAM;
  const int entryDepth = bitmap->bitDepth;

  // Unsigned data addressed in place are read whole before the first write,
  // and the writes cannot fail: they are equalised on the caller's bitmap
  // directly. 8-bit data qualify when their samples are plain grey levels
  // (no display table, a grey ramp or no palette), which is what the grey
  // conversions would give.
  if (vkip::IsAddressable(bitmap) && !vkip::IsSigned(bitmap) && (entryDepth == 16 || IsPlainGrey8(bitmap))) {
    VKIP_TRY(EqualizeWorkingBitmap(bitmap, alpha, tiles, clipFactor, n, distribution, entryDepth == 8));
    MarkImageChanged(bitmap);
    return VKIP_OK;
  }

  // Anything else is worked on a 16-bit unsigned copy that replaces the
  // caller's data at the end.
  vkip::WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  if (entryDepth == 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(work.get(), 16); }));
  if (vkip::IsSigned(work.get())) VKIP_TRY(ConvertSignedToUnsigned(work.get(), 3, 0));
  VKIP_TRY(EqualizeWorkingBitmap(work.get(), alpha, tiles, clipFactor, n, distribution, false));
  if (entryDepth == 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(work.get(), 8); }));
  return work.HandOverTo(bitmap);
}
