// Marker candidates of stent tracking: the feature images in which the two
// markers of a frame's region stand out as bright peaks, the strongest
// peaks of such an image, and the choice of the pair of peaks that best
// continues the previous frame's pair.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"
#include "vkipcore_median.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;

inline uint32_t Word(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}
inline void PutWord(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}

size_t BufferBytes(const BitmapRecord* b) {
  return static_cast<size_t>(b->rowStride) * static_cast<size_t>(std::max(b->pixelHeight, 0));
}

// Euclidean distance in single precision from integer differences.
inline float Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const float dx = static_cast<float>(x1 - x2), dy = static_cast<float>(y1 - y2);
  return std::sqrt(dx * dx + dy * dy);
}
inline int32_t TruncDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return static_cast<int32_t>(Distance(x1, y1, x2, y2));
}

template <class T>
void MergeSortByThird(size_t n, T* records, T* temporary) {
  static_assert(sizeof(T) == 5 * sizeof(int32_t), "five-field records");
  auto key = [](const T& r) {
    int32_t k[5];
    std::memcpy(k, &r, sizeof k);
    return k[2];
  };
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) temporary[k++] = key(records[i]) <= key(records[j]) ? records[i++] : records[j++];
      while (i < mid) temporary[k++] = records[i++];
      while (j < hi) temporary[k++] = records[j++];
    }
    std::memcpy(records, temporary, n * sizeof(T));
  }
}

// The blob kernel of the 16-bit feature image: positive centre, negative
// ring (its last row differs from its first in the second entry).
constexpr int kBlob[9][9] = {
    {-2, -1, -1, -1, -2, -1, -1, -1, -2}, {-1, -2, 0, 0, 0, 0, 0, -2, -1}, {-1, 0, 1, 1, 1, 1, 1, 0, -1},
    {-1, 0, 1, 3, 4, 3, 1, 0, -1},        {-2, 0, 1, 4, 5, 4, 1, 0, -2},   {-1, 0, 1, 3, 4, 3, 1, 0, -1},
    {-1, 0, 1, 1, 1, 1, 1, 0, -1},        {-1, -2, 0, 0, 0, 0, 0, -2, -1}, {-2, 0, -1, -1, -2, -1, -1, -1, -2}};

// Normalised correlation numerator over the template's own spread:
// (225 Sxt - Sx St) / sqrt(225 Stt - St^2); a flat (or missing) template
// correlates 0.
double TemplateCorrelation(const MarkerTemplate* t, int64_t sxt, int64_t sx) {
  if (!t) return 0.0;
  const int64_t st = static_cast<int64_t>(t->sum), stt = static_cast<int64_t>(t->sumSquares);
  const int64_t spread = 225 * stt - st * st;
  if (spread <= 0) return 0.0;
  return static_cast<double>(225 * sxt - sx * st) / std::sqrt(static_cast<double>(spread));
}

// Sxt of the 15 x 15 window at (x, y) with both templates in one pass
// (a missing template's sum stays 0). Every product is below 2^48 and the
// sums below 2^56, so unsigned 64-bit sums are exact.
void TemplateSums(const uint16_t* table, size_t stride, int x, int y, const MarkerTemplate* t1,
                  const MarkerTemplate* t2, int64_t* sxt1, int64_t* sxt2) {
  static const MarkerTemplate kNone = {};
  const uint32_t* v1 = (t1 ? t1 : &kNone)->values;
  const uint32_t* v2 = (t2 ? t2 : &kNone)->values;
  uint64_t s1 = 0, s2 = 0;
  for (int r = 0; r < 15; ++r) {
    const uint16_t* row = table + static_cast<size_t>(y - 7 + r) * stride + (x - 7);
    for (int c = 0; c < 15; ++c) {
      const uint64_t v = row[c];
      s1 += v * v1[15 * r + c];
      s2 += v * v2[15 * r + c];
    }
  }
  *sxt1 = static_cast<int64_t>(s1);
  *sxt2 = static_cast<int64_t>(s2);
}

// The blocks of one feature-image call: kept in the caller's scratch from
// call to call (grown when too small, cleared when asked), or taken and
// freed by the call itself when there is no scratch.
class WorkBlocks {
 public:
  explicit WorkBlocks(FeatureScratch* scratch) : scratch_(scratch) {}
  ~WorkBlocks() {
    for (void* p : owned_)
      if (p) VK_FREE(p);
  }
  WorkBlocks(const WorkBlocks&) = delete;
  WorkBlocks& operator=(const WorkBlocks&) = delete;
  void* Get(int slot, size_t count, size_t size, bool zeroed) {
    if (!scratch_) return owned_[slot] = zeroed ? VK_ALLOC_ZEROED(count, size) : VK_ALLOC(count, size);
    void*& block = scratch_->blocks[slot];
    size_t& have = scratch_->bytes[slot];
    const size_t bytes = count * size;
    if (have < bytes || !block) {
      if (block) VK_FREE(block);
      block = VK_ALLOC(count, size);
      have = block ? bytes : 0;
    }
    if (block && zeroed) std::memset(block, 0, bytes);
    return block;
  }

 private:
  FeatureScratch* scratch_;
  void* owned_[FeatureScratch::kSlots] = {};
};

template <class T>
class WorkBlock {
 public:
  WorkBlock(WorkBlocks& blocks, int slot, size_t count, bool zeroed = false)
      : p_(static_cast<T*>(blocks.Get(slot, count, sizeof(T), zeroed))) {}
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

}  // namespace

void SortPeaksByValue(size_t n, MarkerPeak* records, MarkerPeak* temporary) {
  if (records && temporary) MergeSortByThird(n, records, temporary);
}
void SortPeaksByValue(size_t n, PairCandidate* records, PairCandidate* temporary) {
  if (records && temporary) MergeSortByThird(n, records, temporary);
}

int TopHatWhole(BitmapRecord* bitmap) {
  if (!bitmap) return VKIP_ERR_NULL;
  const size_t bytes = BufferBytes(bitmap);
  ScopedBlock<uint8_t> source(VK_ALLOC(bytes + 8, 1));
  ScopedBlock<uint8_t> closed(VK_ALLOC(bytes + 8, 1));
  if (!source || !closed) return VKIP_ERR_FAIL;
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  VKIP_TRY(V_MaxFilterBitmap(copy.get(), 9, 0));
  VKIP_TRY(V_MinFilterBitmap(copy.get(), 9, 0));
  VKIP_TRY(CopyBitmapToBuffer(bitmap, source.get()));
  VKIP_TRY(CopyBitmapToBuffer(copy.get(), closed.get()));
  copy.reset();
  // The closing never lies below the samples: c - s is the top-hat, from 0
  // up to the sample range, and is stored as it is so that it never wraps.
  const int n = bitmap->bitDepth / 8;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  for (int y = 0; y < bitmap->pixelHeight; ++y) {
    uint8_t* s = source.get() + static_cast<size_t>(y) * stride;
    const uint8_t* c = closed.get() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < bitmap->pixelWidth; ++x) {
      if (n == 1) {
        s[x] = static_cast<uint8_t>(c[x] - s[x]);
      } else if (n == 2) {
        uint8_t* p = s + 2 * static_cast<size_t>(x);
        PutWord(p, (Word(c + 2 * static_cast<size_t>(x)) - Word(p)) & 0xFFFFu);
      }
    }
  }
  VKIP_TRY(CopyBufferToBitmap(bitmap, source.get()));
  MarkImageChanged(bitmap);
  return VKIP_OK;
}

int SharpenInvertMedian(BitmapRecord* bitmap) {
  if (!bitmap) return VKIP_ERR_NULL;
  const int n = bitmap->bitDepth / 8;
  if (bitmap->bitDepth != 8 && bitmap->bitDepth != 16) return VKIP_ERR_PARAM;
  const size_t bytes = BufferBytes(bitmap);
  ScopedBlock<uint8_t> out(VK_ALLOC(bytes + 8, 1));
  ScopedBlock<uint8_t> src(VK_ALLOC(bytes + 8, 1));
  if (!out || !src) return VKIP_ERR_FAIL;
  VKIP_TRY(CopyBitmapToBuffer(bitmap, src.get()));
  std::memcpy(out.get(), src.get(), bytes);
  // Each weighted sample is an integer below 2^24 and their sum is exact,
  // so the sum is taken in integers. A neighbour outside the bitmap is left
  // out, which is the same as a 0 there: three rows of samples with a
  // border of zeros roll down the bitmap (a zero row above the first and
  // below the last), and every pixel takes the same nine terms.
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  const size_t pw = static_cast<size_t>(w) + 2;
  ScopedBlock<int32_t> rows(VK_ALLOC_ZEROED(3 * pw, sizeof(int32_t)));
  if (!rows) return VKIP_ERR_FAIL;
  auto load = [&](int y, int32_t* p) {
    if (y < 0 || y >= h) {
      std::fill(p, p + w, 0);
      return;
    }
    const uint8_t* row = src.get() + static_cast<size_t>(y) * stride;
    if (n == 1)
      for (int x = 0; x < w; ++x) p[x] = row[x];
    else
      for (int x = 0; x < w; ++x) p[x] = static_cast<int32_t>(Word(row + 2 * static_cast<size_t>(x)));
  };
  int32_t* a = rows.get() + 1;  // the row above
  int32_t* c = a + pw;
  int32_t* b = c + pw;
  load(-1, a);
  load(0, c);
  const int32_t top = n == 1 ? 255 : 65535;
  for (int y = 0; y < h; ++y) {
    load(y + 1, b);
    uint8_t* o = out.get() + static_cast<size_t>(y) * stride;
    auto value = [&](int x) {
      const int32_t sum = 13 * c[x] - 2 * (a[x] + b[x] + c[x - 1] + c[x + 1]) - (a[x - 1] + a[x + 1] + b[x - 1] + b[x + 1]);
      return top - std::clamp(sum, 0, top);
    };
    if (n == 1) {
      for (int x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(value(x));
    } else {
      for (int x = 0; x < w; ++x) PutWord(o + 2 * static_cast<size_t>(x), static_cast<uint32_t>(value(x)));
    }
    int32_t* spare = a;
    a = c;
    c = b;
    b = spare;
  }
  VKIP_TRY(CopyBufferToBitmap(bitmap, out.get()));
  MarkImageChanged(bitmap);

  return vkip::Muted([&] { return MedianUnsignedAround(bitmap, 3); });
}

int MedianUnsignedAround(BitmapRecord* bitmap, uint32_t size) {
  if (!bitmap) return VKIP_ERR_NULL;
  const bool isSigned = vkip::IsSigned(bitmap);
  if (isSigned) VKIP_TRY(ConvertSignedToUnsigned(bitmap, 0, 0));
  const int median = MedianFilterCore(bitmap, size);
  if (isSigned) {
    const int back = ConvertUnsignedToSigned(bitmap, 1, 0);
    if (median == VKIP_OK && back != VKIP_OK) return back;
  }
  return median;
}

int RingMinimum(const int32_t* window, int32_t cap, int32_t* minimum) {
  int32_t m = cap + 1;
  for (int i = 1; i <= 25; ++i) {
    m = std::min({m, window[27 * 1 + i], window[27 * 25 + i], window[27 * i + 1], window[27 * i + 25]});
  }
  *minimum = m;
  return 30;
}

void FreeFeatureScratch(FeatureScratch* scratch) {
  if (!scratch) return;
  for (int i = 0; i < FeatureScratch::kSlots; ++i) {
    if (scratch->blocks[i]) VK_FREE(scratch->blocks[i]);
    scratch->blocks[i] = nullptr;
    scratch->bytes[i] = 0;
  }
}

int FeatureImages16(BitmapRecord* A, BitmapRecord* B, BitmapRecord* pooled, const MarkerTemplate* t1,
                    const MarkerTemplate* t2) {
  return FeatureImages16(A, B, pooled, t1, t2, nullptr);
}

int FeatureImages16(BitmapRecord* A, BitmapRecord* B, BitmapRecord* pooled, const MarkerTemplate* t1,
                    const MarkerTemplate* t2, FeatureScratch* scratch) {
  if (!A || !B) return VKIP_ERR_NULL;
  if (A->pixelWidth < 35 || A->pixelHeight < 35) return VKIP_OK;
  // Both images are read and written as 16-bit words of the same layout.
  if (A->bitDepth != 16 || B->bitDepth != 16 || B->pixelWidth != A->pixelWidth ||
      B->pixelHeight != A->pixelHeight || B->rowStride != A->rowStride)
    return VKIP_ERR_PARAM;
  const int w = A->pixelWidth, h = A->pixelHeight;
  const size_t pixels = static_cast<size_t>(w) * h, stride = static_cast<size_t>(A->rowStride);
  const size_t bytes = BufferBytes(A);
  // The 27 x 27 window block comes first, and its failure answers 0; the
  // windows themselves are read through the running figures below.
  WorkBlocks work(scratch);
  WorkBlock<int32_t> window(work, 0, 27 * 27);
  if (!window) return 0;
  WorkBlock<uint8_t> source(work, 1, bytes + 8);
  WorkBlock<uint8_t> outA(work, 2, bytes + 8);
  WorkBlock<uint8_t> outB(work, 3, bytes + 8);
  // The samples as a plane of words (the dark-spot depths are taken again
  // where needed rather than kept in a second plane).
  WorkBlock<uint16_t> table(work, 4, pixels);
  WorkBlock<uint32_t> histogram(work, 5, 65536, true);
  if (!source || !outA || !outB || !table || !histogram) return VKIP_ERR_FAIL;

  // The working image: the pooled median when there is one (its data are
  // taken over), otherwise A filtered here.
  if (pooled && (pooled->stateFlags & VKB_STATE_ALLOCATED)) {
    if (pooled->pixelWidth != w || pooled->pixelHeight != h || pooled->bitDepth != 16 ||
        pooled->rowStride != A->rowStride)
      return VKIP_ERR_PARAM;
    vkip::WorkingBitmap filtered;
    VKIP_TRY(filtered.Duplicate(pooled));
    VKIP_TRY(filtered.HandOverTo(A));
    FreeImageData(pooled);
    pooled->stateFlags &= ~VKB_STATE_ALLOCATED;
  } else {
    VKIP_TRY(vkip::Muted([&] { return V_MedianFilterBitmap(A, 3, 0); }));
  }
  VKIP_TRY(CopyBitmapToBuffer(A, source.get()));
  VKIP_TRY(CopyBitmapToBuffer(B, outB.get()));
  std::memcpy(outA.get(), source.get(), bytes);
  RECT box = {0, 0, 0, 0};
  ImageRegionBox(A, 0, &box);
  if (box.left > box.right || box.top > box.bottom) return VKIP_ERR_PARAM;
  box.left = std::max<LONG>(box.left, 0);
  box.top = std::max<LONG>(box.top, 0);
  box.right = std::min<LONG>(box.right, w);
  box.bottom = std::min<LONG>(box.bottom, h);

  // Samples of the box into the table; both outputs start at 0 there.
  uint16_t* I = table.get();
  const size_t boxBytes = 2 * static_cast<size_t>(std::max<LONG>(box.right - box.left, 0));
  for (int y = box.top; y < box.bottom; ++y) {
    const size_t o = static_cast<size_t>(y) * stride + 2 * static_cast<size_t>(box.left);
    const uint8_t* in = source.get() + o;
    std::memcpy(I + static_cast<size_t>(y) * w + box.left, in, boxBytes);
    std::memset(outA.get() + o, 0, boxBytes);
    std::memset(outB.get() + o, 0, boxBytes);
  }

  // Dark-spot depth over the candidate area (the box inset by 14, so that
  // every window below stays inside the box).
  const int cx0 = box.left + 14, cx1 = box.right - 14, cy0 = box.top + 14, cy1 = box.bottom - 14;
  // max(0, min of the four differences) = the smallest of the four
  // samples less the centre, or 0 when that is not above it.
  auto depthAt = [&](const uint16_t* p) {
    const int32_t c = *p;
    const int32_t m = std::min(std::min<int32_t>(p[-6 * w], p[6 * w]), std::min<int32_t>(p[-6], p[6]));
    return m > c ? m - c : 0;
  };
  uint32_t nonzero = 0;
  for (int y = cy0; y < cy1; ++y) {
    const uint16_t* row = I + static_cast<size_t>(y) * w;
    for (int x = cx0; x < cx1; ++x) {
      const int32_t d = depthAt(row + x);
      if (d != 0) {
        ++nonzero;
        ++histogram.get()[d];
      }
    }
  }
  if (nonzero == 0) return 0;
  // The deepest 8 % of the dark spots are the candidates.
  const uint32_t quota = static_cast<uint32_t>(0.08f * static_cast<float>(nonzero));
  int32_t threshold = 1;
  uint32_t running = 0;
  for (int32_t d = 65535; d > 0; --d) {
    running += histogram.get()[d];
    if (running > quota) {
      threshold = d;
      break;
    }
  }

  // Blob responses of the candidates: low for a dark blob. Each is kept
  // for the second pass, in scan order.
  auto blob = [&](int x, int y) {
    int64_t r = 0;
    for (int i = 0; i < 9; ++i) {
      const uint16_t* row = I + static_cast<size_t>(y - 4 + i) * w + (x - 4);
      for (int j = 0; j < 9; ++j) r += static_cast<int64_t>(kBlob[i][j]) * row[j];
    }
    return r;
  };
  // The candidates' positions in scan order; their number is the
  // histogram's from the threshold up.
  size_t candidates = 0;
  for (int32_t d = threshold; d <= 65535; ++d) candidates += histogram.get()[d];
  // One spare entry: every pixel's position is written, and kept when it
  // is a candidate.
  WorkBlock<uint32_t> positions(work, 6, candidates + 1);
  WorkBlock<int64_t> responses(work, 7, std::max<size_t>(candidates, 1));
  if (!positions || !responses) return VKIP_ERR_FAIL;
  size_t k = 0;
  for (int y = cy0; y < cy1; ++y) {
    const uint16_t* row = I + static_cast<size_t>(y) * w;
    for (int x = cx0; x < cx1; ++x) {
      positions[k] = static_cast<uint32_t>(static_cast<size_t>(y) * w + x);
      k += depthAt(row + x) >= threshold;
    }
  }
  int64_t rmax = -0x7FFFFFFF, rmin = INT64_MAX;
  for (k = 0; k < candidates; ++k) {
    const int64_t r = responses[k] = blob(static_cast<int>(positions[k] % w), static_cast<int>(positions[k] / w));
    rmax = std::max(rmax, r);
    rmin = std::min(rmin, r);
  }
  // Rmax - R can exceed 16 bits on 16-bit data: a wider spread is scaled
  // into 0..65535 instead of wrapping, which would scramble the ranking.
  const int64_t spread = rmax - rmin;

  // Column-wise figures over the rows of the candidate area, so that each
  // candidate's 27 x 27 window takes one row of them: the minimum and
  // maximum of the 27 rows centred on the row, from blocks of prefix and
  // suffix rows (three picks per sample whatever the window). They are
  // exact, so they equal the window figures taken sample by sample.
  const int rows = cy1 - cy0, x0 = cx0 - 13, x1 = cx1 + 13, span = x1 - x0;
  const size_t plane = static_cast<size_t>(rows) * span, line = static_cast<size_t>(span);
  WorkBlock<uint16_t> colMin(work, 8, plane);
  WorkBlock<uint16_t> colMax(work, 9, plane);
  WorkBlock<uint16_t> suffix(work, 10, 2 * 27 * line);
  WorkBlock<uint16_t> prefix(work, 11, 2 * line);
  if (!colMin || !colMax || !suffix || !prefix) return VKIP_ERR_FAIL;
  // Window j of the outputs covers rows first + j .. first + j + 26.
  const int first = cy0 - 13;
  auto row = [&](int j) { return I + static_cast<size_t>(first + j) * w + x0; };
  uint16_t* hMin = suffix.get();
  uint16_t* hMax = suffix.get() + 27 * line;
  uint16_t* gMin = prefix.get();
  uint16_t* gMax = prefix.get() + line;
  const size_t lineBytes = line * sizeof(uint16_t);
  for (int b = 0; b < rows; b += 27) {
    const int e = std::min(b + 27, rows);
    std::memcpy(hMin + 26 * line, row(b + 26), lineBytes);
    std::memcpy(hMax + 26 * line, row(b + 26), lineBytes);
    for (int j = 25; j >= 0; --j) {
      const uint16_t* in = row(b + j);
      const uint16_t *nMin = hMin + (j + 1) * line, *nMax = hMax + (j + 1) * line;
      uint16_t *oMin = hMin + j * line, *oMax = hMax + j * line;
      for (int c = 0; c < span; ++c) {
        oMin[c] = std::min(in[c], nMin[c]);
        oMax[c] = std::max(in[c], nMax[c]);
      }
    }
    std::memcpy(colMin.get() + static_cast<size_t>(b) * line, hMin, lineBytes);
    std::memcpy(colMax.get() + static_cast<size_t>(b) * line, hMax, lineBytes);
    for (int j = b + 1; j < e; ++j) {
      const uint16_t* in = row(j + 26);
      if (j == b + 1) {
        std::memcpy(gMin, in, lineBytes);
        std::memcpy(gMax, in, lineBytes);
      } else {
        for (int c = 0; c < span; ++c) {
          gMin[c] = std::min(gMin[c], in[c]);
          gMax[c] = std::max(gMax[c], in[c]);
        }
      }
      const uint16_t *sMin = hMin + (j - b) * line, *sMax = hMax + (j - b) * line;
      uint16_t* oMin = colMin.get() + static_cast<size_t>(j) * line;
      uint16_t* oMax = colMax.get() + static_cast<size_t>(j) * line;
      for (int c = 0; c < span; ++c) {
        oMin[c] = std::min(sMin[c], gMin[c]);
        oMax[c] = std::max(sMax[c], gMax[c]);
      }
    }
  }

  for (k = 0; k < candidates; ++k) {
    {
      const int x = static_cast<int>(positions[k] % w), y = static_cast<int>(positions[k] / w);
      const size_t o = static_cast<size_t>(y - cy0) * span;
      const int64_t response = responses[k];
      const size_t out = static_cast<size_t>(y) * stride + 2 * static_cast<size_t>(x);
      // Image A: a spot darker at its centre than on a ring around it.
      int32_t wmin = INT32_MAX, wmax = INT32_MIN, cmin = INT32_MAX;
      for (int c = x - 13; c <= x + 13; ++c) {
        wmin = std::min<int32_t>(wmin, colMin[o + static_cast<size_t>(c - x0)]);
        wmax = std::max<int32_t>(wmax, colMax[o + static_cast<size_t>(c - x0)]);
      }
      for (int r = -2; r <= 2; ++r) {
        const uint16_t* line5 = I + static_cast<size_t>(y + r) * w + (x - 2);
        for (int c = 0; c < 5; ++c) cmin = std::min<int32_t>(cmin, line5[c]);
      }
      if (static_cast<float>(cmin) <= 1.1f * static_cast<float>(wmin)) {
        // The ring at distance 12 lies inside the window: its minimum is
        // never above wmax.
        int32_t ringMin = wmax + 1;
        const uint16_t* above = I + static_cast<size_t>(y - 12) * w;
        const uint16_t* below = I + static_cast<size_t>(y + 12) * w;
        for (int c = x - 12; c <= x + 12; ++c) ringMin = std::min<int32_t>({ringMin, above[c], below[c]});
        for (int r = y - 12; r <= y + 12; ++r) {
          const uint16_t* side = I + static_cast<size_t>(r) * w;
          ringMin = std::min<int32_t>({ringMin, side[x - 12], side[x + 12]});
        }
        if (ringMin - cmin >= 10) {
          int64_t v = rmax - response;
          if (spread > 65535) v = v * 65535 / spread;
          PutWord(outA.get() + out, static_cast<uint32_t>(v));
        }
      }
      // Image B: 1000 x the better normalised correlation with the templates.
      int64_t sx = 0, sxx = 0;
      for (int r = -7; r <= 7; ++r) {
        const uint16_t* line15 = I + static_cast<size_t>(y + r) * w + (x - 7);
        for (int c = 0; c < 15; ++c) {
          sx += line15[c];
          sxx += static_cast<int64_t>(line15[c]) * line15[c];
        }
      }
      const int64_t var = 225 * sxx - sx * sx;
      uint32_t score = 0;
      if (var > 0) {
        int64_t sxt1 = 0, sxt2 = 0;
        TemplateSums(I, static_cast<size_t>(w), x, y, t1, t2, &sxt1, &sxt2);
        const double c1 = TemplateCorrelation(t1, sxt1, sx);
        const double c2 = TemplateCorrelation(t2, sxt2, sx);
        const double best = std::max({0.0, c1, c2});
        score = static_cast<uint32_t>(std::min(65535.0, 1000.0 * best / std::sqrt(static_cast<double>(var))));
      }
      PutWord(outB.get() + out, score);
    }
  }

  VKIP_TRY(CopyBufferToBitmap(A, outA.get()));
  VKIP_TRY(CopyBufferToBitmap(B, outB.get()));
  MarkImageChanged(A);
  MarkImageChanged(B);
  return VKIP_OK;
}

void FindPeaks(const BitmapRecord* bitmap, MarkerPeak* buffer, size_t capacity, MarkerPeak* best, int32_t* count,
               int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  if (!bitmap || !buffer || !best || !count) return;
  const size_t bytes = BufferBytes(bitmap);
  ScopedBlock<uint8_t> copy(VK_ALLOC(bytes + 8, 1));
  if (!copy) return;
  if (CopyBitmapToBuffer(const_cast<BitmapRecord*>(bitmap), copy.get()) != VKIP_OK) return;
  std::memset(buffer, 0, capacity * sizeof(MarkerPeak));
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, bitmap->pixelWidth);
  y1 = std::min(y1, bitmap->pixelHeight);
  const bool bytesOnly = bitmap->bitDepth >= 8 && bitmap->bitDepth <= 15;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  size_t n = 0;
  for (int y = y0; y < y1 && n < capacity; ++y) {
    const uint8_t* row = copy.get() + static_cast<size_t>(y) * stride;
    for (int x = x0; x < x1 && n < capacity; ++x) {
      const int32_t v = static_cast<int32_t>(bytesOnly ? row[x] : Word(row + 2 * static_cast<size_t>(x)));
      if (v != 0) buffer[n++] = MarkerPeak{x, y, v, 0, 0};
    }
  }
  if (n == 0) {
    *count = 0;
    return;
  }
  // The records in ascending order of value, stable: the values are
  // samples (at most 16 bits), so a counting sort of their indices gives
  // the merge sort's order in one pass; the merge sort of the records
  // remains the way when the index blocks cannot be had.
  int32_t top = 0;
  for (size_t i = 0; i < n; ++i) top = std::max(top, buffer[i].value);
  ScopedBlock<uint32_t> order(VK_ALLOC(n, sizeof(uint32_t)));
  ScopedBlock<uint32_t> starts(order ? VK_ALLOC_ZEROED(static_cast<size_t>(top) + 2, sizeof(uint32_t)) : nullptr);
  if (order && starts) {
    uint32_t* first = starts.get();
    for (size_t i = 0; i < n; ++i) ++first[buffer[i].value + 1];
    for (int32_t v = 1; v <= top + 1; ++v) first[v] += first[v - 1];
    for (size_t i = 0; i < n; ++i) order[first[buffer[i].value]++] = static_cast<uint32_t>(i);
  } else {
    order.reset();
    ScopedBlock<MarkerPeak> temporary(VK_ALLOC(n, sizeof(MarkerPeak)));
    if (!temporary) return;
    SortPeaksByValue(n, buffer, temporary.get());
  }
  auto ascending = [&](size_t k) -> const MarkerPeak& { return order ? buffer[order[k]] : buffer[k]; };
  // Strongest first; a weaker peak within 20 pixels of a stronger one is
  // part of it.
  int32_t found = 0;
  best[found++] = ascending(n - 1);
  for (size_t k = n - 1; k-- > 0 && found < 10;) {
    const MarkerPeak& p = ascending(k);
    bool apart = true;
    for (int32_t j = 0; j < found && apart; ++j) apart = Distance(p.x, p.y, best[j].x, best[j].y) >= 20.0f;
    if (apart) best[found++] = p;
  }
  *count = found;
}

namespace {

// The peak search of FindStrongestPeaks on rows of samples of type T.
template <class T>
int StrongestPeaksOf(const uint8_t* base, size_t stride, int w, int h, MarkerPeak* best, int32_t* count) {
  auto value = [](const uint8_t* row, int x) -> uint32_t {
    T v;
    std::memcpy(&v, row + sizeof(T) * static_cast<size_t>(x), sizeof(T));
    return v;
  };
  // FindPeaks takes the samples in descending value, the later index first
  // among equals: the keys value << 32 | index sort the same way.
  auto key = [&](uint32_t v, int x, int y) {
    return static_cast<uint64_t>(v) << 32 | (static_cast<uint64_t>(y) * static_cast<uint64_t>(w) + x);
  };
  int32_t found = 0;
  // The greedy choice over keys sorted in descending order.
  auto take = [&](uint64_t* keys, size_t m) {
    std::sort(keys, keys + m, [](uint64_t a, uint64_t b) { return a > b; });
    for (size_t k = 0; k < m && found < 10; ++k) {
      const int32_t index = static_cast<int32_t>(keys[k] & 0xFFFFFFFFu);
      const MarkerPeak p = {index % w, index / w, static_cast<int32_t>(keys[k] >> 32), 0, 0};
      bool apart = true;
      // sqrt(d) >= 20 in single precision exactly when d >= 400.
      for (int32_t j = 0; j < found && apart; ++j) {
        const int64_t dx = p.x - best[j].x, dy = p.y - best[j].y;
        apart = dx * dx + dy * dy >= 400;
      }
      if (apart) best[found++] = p;
    }
  };
  constexpr size_t kBand = 4096;
  ScopedBlock<uint64_t> keys(VK_ALLOC(kBand, sizeof(uint64_t)));
  if (!keys) return VKIP_ERR_FAIL;
  size_t capacity = kBand;
  {
    // A sparse image (few nonzero samples) is listed whole in one pass.
    size_t m = 0;
    bool sparse = true;
    for (int y = 0; y < h && sparse; ++y) {
      const uint8_t* row = base + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const uint32_t v = value(row, x);
        if (v == 0) continue;
        if (m == kBand) {
          sparse = false;
          break;
        }
        keys[m++] = key(v, x, y);
      }
    }
    if (sparse) {
      take(keys.get(), m);
      *count = found;
      return VKIP_OK;
    }
  }
  // Otherwise in bands: counts of the nonzero values by their top eight
  // bits (of the largest value's width) pick the bands' lower bounds, and
  // each band holds the samples below the one before.
  uint32_t top = sizeof(T) == 1 ? 255 : 0;
  for (int y = 0; y < h && sizeof(T) > 1; ++y) {
    const uint8_t* row = base + static_cast<size_t>(y) * stride;
    for (int x = 0; x < w; ++x) top = std::max(top, value(row, x));
  }
  int shift = 0;
  while ((top >> shift) > 255) ++shift;
  uint32_t coarse[256] = {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = base + static_cast<size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const uint32_t v = value(row, x);
      coarse[v >> shift] += v != 0;
    }
  }
  uint32_t upper = 0x10000;  // the band holds values below this
  for (int bucket = 255; bucket >= 0 && found < 10 && upper > 1;) {
    size_t n = 0;
    int low = bucket;
    for (; low >= 0 && (n == 0 || n + coarse[low] <= kBand); --low) n += coarse[low];
    bucket = low;
    const uint32_t lower = std::max<uint32_t>(static_cast<uint32_t>(low + 1) << shift, 1);
    if (n > capacity) {
      keys.reset(VK_ALLOC(n, sizeof(uint64_t)));
      if (!keys) return VKIP_ERR_FAIL;
      capacity = n;
    }
    size_t m = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = base + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const uint32_t v = value(row, x);
        if (v >= lower && v < upper) keys[m++] = key(v, x, y);
      }
    }
    upper = lower;
    take(keys.get(), m);
  }
  *count = found;
  return VKIP_OK;
}

}  // namespace

int FindStrongestPeaks(const BitmapRecord* bitmap, MarkerPeak* best, int32_t* count) {
  if (!bitmap || !best || !count) return VKIP_ERR_NULL;
  const int w = std::max(bitmap->pixelWidth, 0), h = std::max(bitmap->pixelHeight, 0);
  const size_t bytes = BufferBytes(bitmap), stride = static_cast<size_t>(bitmap->rowStride);
  // The rows in place when they can be addressed, else a copy of them.
  vkip::DirectRows direct(const_cast<BitmapRecord*>(bitmap));
  ScopedBlock<uint8_t> buffer;
  if (!direct.ok()) {
    buffer.reset(VK_ALLOC(bytes + 8, 1));
    if (!buffer) return VKIP_ERR_FAIL;
    VKIP_TRY(CopyBitmapToBuffer(const_cast<BitmapRecord*>(bitmap), buffer.get()));
  }
  const uint8_t* const base = direct.ok() ? direct.row(0) : buffer.get();
  const bool bytesOnly = bitmap->bitDepth >= 8 && bitmap->bitDepth <= 15;
  return bytesOnly ? StrongestPeaksOf<uint8_t>(base, stride, w, h, best, count)
                   : StrongestPeaksOf<uint16_t>(base, stride, w, h, best, count);
}

int SelectMarkerPair(const BitmapRecord* image, const MarkerPair* previous, MarkerPair* pair, PairScore* score) {
  if (!image || !previous || !pair || !score) return 0;
  const MarkerPair& p = *previous;
  const int32_t dp = TruncDistance(p.x1, p.y1, p.x2, p.y2);
  MarkerPeak b[10];
  int32_t n = 0;
  if (FindStrongestPeaks(image, b, &n) != VKIP_OK) return VKIP_ERR_FAIL;
  *pair = MarkerPair{-1, -1, -1, -1};
  score->valueSum = score->cost = score->ratio = -1;
  // Ratios to the previous distance need a previous pair that is apart.
  if (n < 2 || dp == 0) return 0;

  // Cost of giving peak i to marker 1 and peak j to marker 2.
  auto cost = [&](int i, int j) {
    return TruncDistance(b[i].x, b[i].y, p.x1, p.y1) + TruncDistance(b[j].x, b[j].y, p.x2, p.y2);
  };
  int first = 0, second = 1;
  if (n == 2) {
    score->ratio = static_cast<int32_t>(Distance(b[0].x, b[0].y, b[1].x, b[1].y) / static_cast<float>(dp) * 100.0f);
    score->valueSum = b[0].value + b[1].value;
    score->cost = std::min(cost(0, 1), cost(1, 0));
  } else {
    PairCandidate cand[45], temporary[45];
    int m = 0;
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < a; ++c) {
        const double r = static_cast<double>(Distance(b[a].x, b[a].y, b[c].x, b[c].y)) / dp;
        if (r < 0.85 || r > 1.0 / 0.85) continue;
        const int32_t ab = cost(a, c), ba = cost(c, a), sum = b[a].value + b[c].value;
        const int32_t ratio = static_cast<int32_t>(r * 100.0);
        cand[m++] = ab >= ba ? PairCandidate{c, a, sum, ba, ratio} : PairCandidate{a, c, sum, ab, ratio};
      }
    if (m == 0) return 0;
    SortPeaksByValue(static_cast<size_t>(m), cand, temporary);
    auto dev = [&](int k) { return std::abs(100 - cand[k].ratio); };
    const int V = m - 1;
    int R = V, C = V;
    for (int k = 0; k < m - 1; ++k) {
      if (dev(k) < dev(R) || (dev(k) == dev(R) && cand[k].cost < cand[R].cost)) R = k;
      if (cand[k].cost < cand[C].cost || (cand[k].cost == cand[C].cost && dev(k) < dev(C))) C = k;
    }
    const double valV = cand[V].valueSum, valR = cand[R].valueSum, valC = cand[C].valueSum;
    const int32_t costV = cand[V].cost, costR = cand[R].cost, costC = cand[C].cost;
    const int32_t devV = dev(V), devC = dev(C);
    int chosen = -1;
    if (devC < 9 && valC > 0.75 * valV && 3 * costC < costV) chosen = C;
    else if (devC < 4 && valC > 0.98 * valV && costV - costC > 10) chosen = C;
    else if (devV < 4 && (1.1 * costC > costV || costV - costC < 15)) chosen = V;
    else if (R == C) chosen = C;
    else if (R == V || C == V) chosen = V;
    else if (valR > 0.9 * valV && valC > 0.9 * valV) chosen = (devC < 5 && 2 * costC < costR) ? C : costR < 100 ? R : -1;
    else if (valC > 0.9 * valV) chosen = C;
    else if (valC > 0.85 * valV && devC < 5 && costC < costV / 2) chosen = C;
    else if (valR > 0.9 * valV) chosen = R;
    else if (devV < 9 && costV < 2 * costC) chosen = V;
    else
      for (int k = V - 1; k >= 0; --k)
        if (dev(k) < 9 && cand[k].valueSum > 0.75 * valV && cand[k].cost < 2 * costC) chosen = k;
    if (chosen < 0) return 0;
    score->valueSum = cand[chosen].valueSum;
    score->cost = cand[chosen].cost;
    score->ratio = cand[chosen].ratio;
    first = cand[chosen].marker1;
    second = cand[chosen].marker2;
  }
  *pair = MarkerPair{b[first].x, b[first].y, b[second].x, b[second].y};

  // The pair's distance must stay within 15 % of the previous one.
  const int32_t d = TruncDistance(pair->x1, pair->y1, pair->x2, pair->y2);
  if (std::abs(d - dp) > 0.15 * dp) return 0;
  // Marker 1 is the one nearer the previous marker 1.
  const float straight = Distance(pair->x1, pair->y1, p.x1, p.y1) + Distance(pair->x2, pair->y2, p.x2, p.y2);
  const float crossed = Distance(pair->x1, pair->y1, p.x2, p.y2) + Distance(pair->x2, pair->y2, p.x1, p.y1);
  if (straight > crossed) *pair = MarkerPair{pair->x2, pair->y2, pair->x1, pair->y1};
  return 1;
}
