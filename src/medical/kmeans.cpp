// K-means segmentation: grey values clustered on the histogram, colours
// per pixel with distance bounds that skip searches which cannot change a
// pixel's cluster.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_segmentation.h"

namespace {
HalftoneRandom gStartRandom(0x5EEDu);
}  // namespace

namespace vkip {

HalftoneRandom& SegmentationRandom() { return gStartRandom; }

}  // namespace vkip

namespace {

using vkip::ExportFrame;
using vkip::ScopedBlock;

constexpr int kMaxIterations = 100;
constexpr float kBoundSlack = 1e-3f;
// A random start that keeps drawing values already taken gives up after
// this many draws and keeps the duplicate (only reachable when the colour
// count and the pixels disagree).
constexpr int kMaxDraws = 1 << 20;

struct Sample {
  const uint8_t* buffer;
  size_t stride;
  int width, height;
};

// The pixel of one random draw: x from the first number, y from the second.
const uint8_t* RandomPixel(const Sample& s, int bytes) {
  HalftoneRandom& r = vkip::SegmentationRandom();
  const int x = static_cast<int>(r.Next15() / 32767.0 * (s.width - 1));
  const int y = static_cast<int>(r.Next15() / 32767.0 * (s.height - 1));
  return s.buffer + static_cast<size_t>(y) * s.stride + static_cast<size_t>(x) * bytes;
}

// Few colours: the image's own colours are the centres. Answers the number
// of centres found (written to out from slot 0).
int CollectColours(const Sample& s, bool grey, int32_t* out, int wanted) {
  if (grey) {
    bool seen[256] = {};
    for (int y = 0; y < s.height; ++y) {
      const uint8_t* row = s.buffer + static_cast<size_t>(y) * s.stride;
      for (int x = 0; x < s.width; ++x) seen[row[x]] = true;
    }
    int n = 0;
    for (int v = 0; v < 256 && n < wanted; ++v)
      if (seen[v]) out[n++] = v << 16;
    return n;
  }
  int n = 0;
  int32_t previous = -1;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* row = s.buffer + static_cast<size_t>(y) * s.stride;
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = row + 3 * x;
      const int32_t c = p[0] | (p[1] << 8) | (p[2] << 16);
      if (c == previous) continue;
      previous = c;
      bool known = false;
      for (int i = 0; i < n && !known; ++i) known = out[i] == c;
      if (known) continue;
      out[n++] = c;
      if (n == wanted) return n;
    }
  }
  return n;
}

int ReportIteration(ExportFrame& f, int iteration) {
  const int left = kMaxIterations - 1 - iteration;
  const int p = 115 - left;
  return f.Report(p < 95 ? p : 95);
}

int ClusterGrey(ExportFrame& f, const Sample& s, uint8_t* buffer, int k, int initMode,
                const int32_t* initial, int32_t** centres, int32_t* centreCount) {
  ScopedBlock<float> centre(VK_ALLOC(k, sizeof(float)));
  ScopedBlock<uint64_t> members(VK_ALLOC_ZEROED(k, sizeof(uint64_t)));
  ScopedBlock<uint64_t> sums(VK_ALLOC_ZEROED(k, sizeof(uint64_t)));
  if (!centre || !members || !sums) return VKIP_ERR_FAIL;
  VKIP_TRY(f.Report(5));
  uint64_t histogram[256] = {};
  int classOf[256];
  for (int& c : classOf) c = -1;
  int smallest = 255, largest = 0;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* row = s.buffer + static_cast<size_t>(y) * s.stride;
    for (int x = 0; x < s.width; ++x) ++histogram[row[x]];
  }
  for (int v = 0; v < 256; ++v)
    if (histogram[v]) {
      if (v < smallest) smallest = v;
      largest = v;
    }

  for (int i = 0; i < k; ++i) {
    if (initMode == 1) {
      int v = *RandomPixel(s, 1);
      for (int draws = 0; draws < kMaxDraws; ++draws) {
        bool taken = false;
        for (int j = 0; j < i && !taken; ++j) taken = centre[j] == static_cast<float>(v);
        if (!taken) break;
        v = *RandomPixel(s, 1);
      }
      centre[i] = static_cast<float>(v);
    } else if (initMode == 2) {
      centre[i] = static_cast<float>(i + 1) * (255.0f / static_cast<float>(k + 1));
    } else {
      centre[i] = static_cast<float>((initial[i] >> 8) & 0xFF);
    }
  }
  VKIP_TRY(f.Report(15));

  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (int v = smallest; v <= largest; ++v) {
      int best = 0;
      float bestDistance = std::fabs(centre[0] - static_cast<float>(v));
      for (int j = 1; j < k && bestDistance != 0.0f; ++j) {
        const float d = std::fabs(centre[j] - static_cast<float>(v));
        if (d < bestDistance) {
          bestDistance = d;
          best = j;
        }
      }
      const int old = classOf[v];
      if (old == best) continue;
      if (old >= 0) {
        members[old] -= histogram[v];
        sums[old] -= histogram[v] * static_cast<uint64_t>(v);
      }
      members[best] += histogram[v];
      sums[best] += histogram[v] * static_cast<uint64_t>(v);
      classOf[v] = best;
    }
    float movement = 0.0f;
    for (int j = 0; j < k; ++j) {
      if (members[j] == 0) continue;
      const float updated = static_cast<float>(sums[j]) / static_cast<float>(members[j]);
      movement += std::fabs(updated - centre[j]);
      centre[j] = updated;
    }
    VKIP_TRY(ReportIteration(f, iteration));
    if (movement <= 1.0f) break;
  }

  uint8_t paint[256] = {};
  for (int v = smallest; v <= largest; ++v)
    if (classOf[v] >= 0) paint[v] = static_cast<uint8_t>(static_cast<int>(centre[classOf[v]]));
  for (int y = 0; y < s.height; ++y) {
    uint8_t* row = buffer + static_cast<size_t>(y) * s.stride;
    for (int x = 0; x < s.width; ++x) row[x] = paint[row[x]];
  }
  int used = 0;
  for (int j = 0; j < k; ++j) used += members[j] != 0;
  ScopedBlock<int32_t> out(VK_ALLOC(used ? used : 1, sizeof(int32_t)));
  if (!out) return VKIP_ERR_FAIL;
  for (int j = 0, n = 0; j < k; ++j)
    if (members[j]) out[n++] = (static_cast<int>(centre[j]) & 0xFF) << 16;
  *centres = out.release();
  *centreCount = used;
  return VKIP_OK;
}

struct Rgb {
  int32_t c[3];
};

inline int64_t SquaredDistance(const int32_t* a, const uint8_t* p) {
  const int64_t d0 = a[0] - p[0], d1 = a[1] - p[1], d2 = a[2] - p[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

inline int64_t SquaredDistance(const Rgb& a, const Rgb& b) {
  const int64_t d0 = a.c[0] - b.c[0], d1 = a.c[1] - b.c[1], d2 = a.c[2] - b.c[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// The distance bounds of every pixel are kept in 1/128ths of a grey level
// in 16 bits: the upper bound rounded up and the lower one down, so both
// stay bounds and only a few more pixels are searched. No colour lies
// further than sqrt(3) * 255 from a centre, so an upper bound is capped
// there and a lower bound below 0 is 0 (the search test takes the larger
// of it and half a centre gap).
constexpr float kBoundUnits = 128.0f;
constexpr int kBoundCap = 56535;  // sqrt(3) * 255 * 128, rounded up

// Both without branches, so that the loops over all pixels vectorise; a
// not-a-number becomes the cap (upper) or 0 (lower).
inline uint16_t UpperUnits(float d) {
  float u = d * kBoundUnits;
  u = u < static_cast<float>(kBoundCap) ? u : static_cast<float>(kBoundCap);
  u = u > 0.0f ? u : 0.0f;
  const int t = static_cast<int>(u);
  return static_cast<uint16_t>(t + (static_cast<float>(t) < u ? 1 : 0));
}

inline uint16_t LowerUnits(float d) {
  float u = d * kBoundUnits;
  u = u > 0.0f ? u : 0.0f;
  u = u < static_cast<float>(kBoundCap) ? u : static_cast<float>(kBoundCap);
  return static_cast<uint16_t>(static_cast<int>(u));
}

inline float Units(uint16_t u) { return static_cast<float>(u) / kBoundUnits; }

// The smallest bound in units that does not lie below d + slack: a pixel
// whose upper bound lies below it cannot be nearer another centre.
inline int SearchLimit(float d) {
  const float t = d * kBoundUnits - kBoundSlack * kBoundUnits;
  if (!(t > 0.0f)) return 0;  // also a not-a-number
  if (!(t < static_cast<float>(kBoundCap))) return kBoundCap + 1;
  const int c = static_cast<int>(t);
  return c + (static_cast<float>(c) < t ? 1 : 0);
}

// The nearest and second-nearest centres of a pixel, by the first
// assignment's rule (the second is a distance different from the best).
inline int Nearest(const Rgb* centre, int k, const uint8_t* p, uint16_t* best, uint16_t* second) {
  float b = 2147483648.0f, s2 = 2147483648.0f;
  int label = 0;
  for (int j = 0; j < k; ++j) {
    const float d = static_cast<float>(SquaredDistance(centre[j].c, p));
    if (d < b) {
      s2 = b;
      b = d;
      label = j;
    } else if (d < s2) {
      // A tie with the best is the second distance too: the lower bound
      // must not exceed the distance to any other centre.
      s2 = d;
    }
  }
  *best = UpperUnits(static_cast<float>(std::sqrt(static_cast<double>(b))));
  *second = LowerUnits(static_cast<float>(std::sqrt(static_cast<double>(s2))));
  return label;
}

int ClusterColour(ExportFrame& f, const Sample& s, uint8_t* buffer, int k, int initMode,
                  const int32_t* initial, int32_t** centres, int32_t* centreCount) {
  const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  ScopedBlock<uint64_t> members(VK_ALLOC_ZEROED(k, sizeof(uint64_t)));
  ScopedBlock<Rgb> centre(VK_ALLOC(k, sizeof(Rgb)));
  if (!members || !centre) return VKIP_ERR_FAIL;
  VKIP_TRY(f.Report(5));
  for (int i = 0; i < k; ++i) {
    Rgb& c = centre[i];
    if (initMode == 1) {
      const uint8_t* p = RandomPixel(s, 3);
      for (int draws = 0; draws < kMaxDraws; ++draws) {
        bool taken = false;
        for (int j = 0; j < i && !taken; ++j)
          taken = centre[j].c[0] == p[0] && centre[j].c[1] == p[1] && centre[j].c[2] == p[2];
        if (!taken) break;
        p = RandomPixel(s, 3);
      }
      c = Rgb{{p[0], p[1], p[2]}};
    } else if (initMode == 2) {
      const int v = static_cast<int>(static_cast<float>(i + 1) * (255.0f / static_cast<float>(k + 1)));
      c = Rgb{{v, v, v}};
    } else {
      c = Rgb{{initial[i] & 0xFF, (initial[i] >> 16) & 0xFF, (initial[i] >> 8) & 0xFF}};
    }
  }
  VKIP_TRY(f.Report(15));
  // Channel sums are 64-bit: one cluster may hold every pixel of a large page.
  ScopedBlock<int64_t> sums(VK_ALLOC_ZEROED(static_cast<size_t>(k) * 3, sizeof(int64_t)));
  ScopedBlock<float> moved(VK_ALLOC_ZEROED(k, sizeof(float)));
  ScopedBlock<float> apart(VK_ALLOC_ZEROED(k, sizeof(float)));
  int32_t halfLimit[255] = {}, grow[255] = {};  // per cluster, in bound units
  // Labels fit a byte: there are at most 255 clusters.
  ScopedBlock<uint8_t> label(VK_ALLOC_ZEROED(pixels, 1));
  ScopedBlock<uint16_t> upper(VK_ALLOC_ZEROED(pixels, sizeof(uint16_t)));
  ScopedBlock<uint16_t> lower(VK_ALLOC_ZEROED(pixels, sizeof(uint16_t)));
  if (!sums || !moved || !apart || !label || !upper || !lower) return VKIP_ERR_FAIL;

  size_t i = 0;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* row = s.buffer + static_cast<size_t>(y) * s.stride;
    for (int x = 0; x < s.width; ++x, ++i) {
      const uint8_t* p = row + 3 * x;
      const int a = Nearest(centre.get(), k, p, &upper[i], &lower[i]);
      label[i] = static_cast<uint8_t>(a);
      ++members[a];
      for (int c = 0; c < 3; ++c) sums[3 * a + c] += p[c];
    }
  }
  VKIP_TRY(f.Report(15));

  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (int j = 0; j < k; ++j) {
      int64_t nearest = 2147483647;
      for (int o = 0; o < k; ++o)
        if (o != j) {
          const int64_t d = SquaredDistance(centre[j], centre[o]);
          if (d < nearest) nearest = d;
        }
      apart[j] = static_cast<float>(std::sqrt(static_cast<double>(nearest)));
      halfLimit[j] = SearchLimit(0.5f * apart[j]);
    }
    i = 0;
    for (int y = 0; y < s.height; ++y) {
      const uint8_t* row = s.buffer + static_cast<size_t>(y) * s.stride;
      for (int x = 0; x < s.width; ++x, ++i) {
        const int a = label[i];
        // The slack covers the rounding of the float distances, and an
        // equal distance is searched, so that ties go to the lowest centre
        // as in a search over all centres. In units the test against the
        // lower bound needs no slack: the bounds are whole units apart.
        const int limit = halfLimit[a] > lower[i] ? halfLimit[a] : lower[i];
        if (upper[i] < limit) continue;
        const float half = 0.5f * apart[a];
        const float below = Units(lower[i]);
        const float m = half > below ? half : below;
        const uint8_t* p = row + 3 * x;
        const float exact = static_cast<float>(std::sqrt(static_cast<double>(SquaredDistance(centre[a].c, p))));
        upper[i] = UpperUnits(exact);
        if (exact + kBoundSlack < m) continue;
        const int b = Nearest(centre.get(), k, p, &upper[i], &lower[i]);
        if (b == a) continue;
        --members[a];
        ++members[b];
        for (int c = 0; c < 3; ++c) {
          sums[3 * a + c] -= p[c];
          sums[3 * b + c] += p[c];
        }
        label[i] = static_cast<uint8_t>(b);
      }
    }
    float total = 0.0f, largest = -1.0f, secondLargest = -1.0f;
    int largestCluster = -1;
    for (int j = 0; j < k; ++j) {
      if (members[j] == 0) continue;
      // The truncated mean of a positive sum is its integer quotient.
      const int64_t n = static_cast<int64_t>(members[j]);
      const Rgb updated{{static_cast<int32_t>(sums[3 * j] / n), static_cast<int32_t>(sums[3 * j + 1] / n),
                         static_cast<int32_t>(sums[3 * j + 2] / n)}};
      moved[j] = static_cast<float>(std::sqrt(static_cast<double>(SquaredDistance(centre[j], updated))));
      centre[j] = updated;
      total += moved[j];
      if (moved[j] > largest) {
        secondLargest = largest;
        largest = moved[j];
        largestCluster = j;
      } else if (moved[j] > secondLargest) {
        // An equal movement counts as the second: the pixels of the
        // largest cluster must see every other cluster's movement.
        secondLargest = moved[j];
      }
    }
    if (total < 1.0f) break;
    // The movements in whole units, rounded up: the upper bounds grow and
    // the lower ones shrink by at least the movement.
    for (int j = 0; j < k; ++j) grow[j] = UpperUnits(moved[j]);
    const int dropLargest = UpperUnits(secondLargest > 0.0f ? secondLargest : 0.0f);
    const int dropOthers = UpperUnits(largest > 0.0f ? largest : 0.0f);
    i = 0;
    for (; i < pixels; ++i) {
      const int a = label[i];
      const int up = upper[i] + grow[a];
      const int down = lower[i] - (a == largestCluster ? dropLargest : dropOthers);
      upper[i] = static_cast<uint16_t>(up < kBoundCap ? up : kBoundCap);
      lower[i] = static_cast<uint16_t>(down > 0 ? down : 0);
    }
    VKIP_TRY(ReportIteration(f, iteration));
  }

  i = 0;
  for (int y = 0; y < s.height; ++y) {
    uint8_t* row = buffer + static_cast<size_t>(y) * s.stride;
    for (int x = 0; x < s.width; ++x, ++i)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(centre[label[i]].c[c]);
  }
  int used = 0;
  for (int j = 0; j < k; ++j) used += members[j] != 0;
  ScopedBlock<int32_t> out(VK_ALLOC(used ? used : 1, sizeof(int32_t)));
  if (!out) return VKIP_ERR_FAIL;
  for (int j = 0, n = 0; j < k; ++j)
    if (members[j])
      out[n++] = (centre[j].c[0] & 0xFF) | ((centre[j].c[1] & 0xFF) << 8) | ((centre[j].c[2] & 0xFF) << 16);
  *centres = out.release();
  *centreCount = used;
  return VKIP_OK;
}

}  // namespace

int KMeansSegment(BitmapRecord* bitmap, int clusterCount, int initMode, int32_t** centres,
                  const int32_t* initialCentres, int32_t* centreCount) {
  if (bitmap == nullptr || centres == nullptr || centreCount == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  if (initMode == 3 && initialCentres == nullptr) return VKIP_ERR_NULL;
  if (initMode < 1 || initMode > 3) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  if (clusterCount < 1 || clusterCount > 255) return VKIP_ERR_PARAM;

  if (!IsGrayImage(bitmap))
    VKIP_TRY(ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, 24, 1, 0, nullptr, 0, 0, 0));
  if (IsGrayImage(bitmap) && bitmap->bitDepth != 8) VKIP_TRY(ConvertToGray(bitmap, 8));
  const bool grey = bitmap->bitDepth == 8;

  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  ScopedBlock<uint8_t> buffer(VK_ALLOC(static_cast<size_t>(bitmap->pixelHeight) * stride + 1, 1));
  if (!buffer) return VKIP_ERR_FAIL;
  if (vkip::IsSigned(bitmap)) VKIP_TRY(ConvertToGray(bitmap, bitmap->bitDepth));
  VKIP_TRY(CopyBitmapToBuffer(bitmap, buffer.get()));

  *centres = nullptr;
  *centreCount = 0;
  uint32_t colours = 0;
  VKIP_TRY(vkip::Muted([&] { return CountImageColors(bitmap, &colours, 0); }));
  ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  const Sample s{buffer.get(), stride, bitmap->pixelWidth, bitmap->pixelHeight};
  int k = clusterCount;

  if (colours <= static_cast<uint32_t>(k)) {
    k = static_cast<int>(colours);
    ScopedBlock<int32_t> found(VK_ALLOC(k ? k : 1, sizeof(int32_t)));
    if (!found) return f.Finish(VKIP_ERR_FAIL);
    *centreCount = k;
    *centres = found.get();
    VKIP_FRAME_TRY(f, (found.release(), f.Report(30)));
    const int n = CollectColours(s, grey, *centres, k);
    if (n == k) {
      buffer.reset();
      const int done = f.Report(100);
      if (done != VKIP_OK) {
        V_FreeKmeansOutput(*centres);
        *centres = nullptr;
        *centreCount = 0;
      }
      return f.Finish(done);
    }
    // The pixels hold fewer colours than counted: cluster into those.
    VK_FREE(*centres);
    *centres = nullptr;
    *centreCount = 0;
    if (n == 0) return f.Finish(VKIP_ERR_FAIL);
    k = n;
  }

  const int r = grey ? ClusterGrey(f, s, buffer.get(), k, initMode, initialCentres, centres, centreCount)
                     : ClusterColour(f, s, buffer.get(), k, initMode, initialCentres, centres, centreCount);
  if (r != VKIP_OK) return f.Finish(r);
  BeginImageAccess(bitmap, 0);
  const int written = CopyBufferToBitmap(bitmap, buffer.get());
  EndImageAccess(bitmap, 1, 1);
  if (written != VKIP_OK) {
    V_FreeKmeansOutput(*centres);
    *centres = nullptr;
    *centreCount = 0;
    return f.Finish(written);
  }
  MarkImageChanged(bitmap);
  buffer.reset();
  const int done = f.Report(100);
  if (done != VKIP_OK) {
    V_FreeKmeansOutput(*centres);
    *centres = nullptr;
    *centreCount = 0;
  }
  return f.Finish(done);
}

VKIP_API(int) V_KMeansBitmapSegmentation(BitmapRecord* bitmap, int clusterCount, int32_t** centres,
                                         int32_t* centreCount, const int32_t* initialCentres,
                                         int initMode) {
  return KMeansSegment(bitmap, clusterCount, initMode, centres, initialCentres, centreCount);
}

VKIP_API(int) V_FreeKmeansOutput(int32_t* centreBlock) {
  if (centreBlock == nullptr) return 0;
  return VK_FREE(centreBlock);
}
