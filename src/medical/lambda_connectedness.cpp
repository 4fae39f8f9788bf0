// Lambda-connected segmentation: breadth-first region growing where a
// neighbour joins while its difference to the current pixel is small
// against the local maximum, then every interior pixel takes its
// segment's mean.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_segmentation.h"

namespace {

using vkip::ScopedBlock;

// Circular queue of pixel indices; every pixel enters it at most once per
// call. The column and row follow from the index.
struct LambdaQueue {
  int32_t* index;
  int64_t head, tail, capacity;
  bool Empty() const { return head == tail; }
  void Add(int32_t i) {
    tail = tail + 1 == capacity ? 0 : tail + 1;
    index[tail] = i;
  }
  int32_t Take() {
    head = head + 1 == capacity ? 0 : head + 1;
    return index[head];
  }
};

// Grey samples (8 or 16 bits) and 24-bit colour differ only in these.
template <class T>
struct GreyOps {
  static int64_t Difference(const T* a, const T* b) { return std::llabs(int64_t(*a) - int64_t(*b)); }
};

struct ColourOps {
  static int64_t Truncated(int64_t squares) {
    return static_cast<int64_t>(
        static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(squares)))));
  }
  static int64_t Squares(const uint8_t* p) {
    return int64_t(p[0]) * p[0] + int64_t(p[1]) * p[1] + int64_t(p[2]) * p[2];
  }
  static int64_t Difference(const uint8_t* a, const uint8_t* b) {
    const int64_t d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return Truncated(d0 * d0 + d1 * d1 + d2 * d2);
  }
};

template <class T, bool kColour>
int Segment(BitmapRecord* bitmap, uint32_t lambda) {
  constexpr int C = kColour ? 3 : 1;
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const int32_t rowBytes = static_cast<int32_t>(static_cast<size_t>(w) * C * sizeof(T));
  ScopedBlock<T> samples(VK_ALLOC(n * C + 1, sizeof(T)));
  if (!samples) return VKIP_ERR_FAIL;
  // A failed row call is answered, never painted over as a success.
  int io = VKIP_OK;
  BeginImageAccess(bitmap, 0);
  for (int y = 0; y < h && io == VKIP_OK; ++y)
    io = ReadImageRow(bitmap, samples.get() + static_cast<size_t>(y) * w * C, y, rowBytes);
  EndImageAccess(bitmap, 1, 1);
  if (io != VKIP_OK) return io;
  if (w <= 2 || h <= 2) return VKIP_OK;

  ScopedBlock<int32_t> labels(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  ScopedBlock<T> means(VK_ALLOC((n + 1) * C, sizeof(T)));
  ScopedBlock<int32_t> qi(VK_ALLOC(n, sizeof(int32_t)));
  if (!labels || !means || !qi) return VKIP_ERR_FAIL;
  LambdaQueue queue{qi.get(), static_cast<int64_t>(n) - 1, static_cast<int64_t>(n) - 1, static_cast<int64_t>(n)};
  const float scale = static_cast<float>(lambda) * 0.001f;
  const T* v = samples.get();
  int32_t* label = labels.get();
  int32_t L = 0;

  for (int sy = 1; sy <= h - 2; ++sy)
    for (int sx = 1; sx <= w - 2; ++sx) {
      const int32_t start = sy * w + sx;
      if (label[start] != 0) continue;
      ++L;
      queue.Add(start);
      int64_t count = 0, sum[3] = {0, 0, 0};
      while (!queue.Empty()) {
        const int32_t p = queue.Take();
        const int32_t py = p / w, px = p - py * w;
        label[p] = L;
        ++count;
        const T* pv = v + static_cast<size_t>(p) * C;
        for (int c = 0; c < C; ++c) sum[c] += pv[c];
        if (px < 1 || px > w - 2 || py < 1 || py > h - 2) continue;
        int64_t M = 0;
        if constexpr (kColour) {
          int64_t largest = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int64_t sq = ColourOps::Squares(v + static_cast<size_t>(p + dy * w + dx) * 3);
              if (sq > largest) largest = sq;
            }
          M = ColourOps::Truncated(largest);
        } else {
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int32_t q = p + dy * w + dx;
              if ((label[q] == 0 || label[q] == L) && v[q] > M) M = v[q];
            }
        }
        const int64_t T_ = static_cast<int64_t>(static_cast<float>(M) * scale);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int32_t q = p + dy * w + dx;
            if (label[q] != 0) continue;
            int64_t d;
            if constexpr (kColour)
              d = ColourOps::Difference(v + static_cast<size_t>(q) * 3, pv);
            else
              d = GreyOps<T>::Difference(v + q, pv);
            if (M - d >= T_) {
              queue.Add(q);
              label[q] = L;
            }
          }
      }
      for (int c = 0; c < C; ++c) means[static_cast<size_t>(L) * C + c] = static_cast<T>(sum[c] / count);
    }

  T* out = samples.get();
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      for (int c = 0; c < C; ++c) out[i * C + c] = means[static_cast<size_t>(label[i]) * C + c];
    }
  BeginImageAccess(bitmap, 0);
  for (int y = 0; y < h && io == VKIP_OK; ++y)
    io = WriteImageRow(bitmap, out + static_cast<size_t>(y) * w * C, y, rowBytes);
  EndImageAccess(bitmap, 1, 1);
  MarkImageChanged(bitmap);
  return io;
}

}  // namespace

int LambdaSegment8(BitmapRecord* bitmap, uint32_t lambda) { return Segment<uint8_t, false>(bitmap, lambda); }

int LambdaSegment16(BitmapRecord* bitmap, uint32_t lambda) {
  ConvertToGray(bitmap, 16);
  return Segment<uint16_t, false>(bitmap, lambda);
}

int LambdaSegment24(BitmapRecord* bitmap, uint32_t lambda) { return Segment<uint8_t, true>(bitmap, lambda); }

VKIP_API(int) V_LambdaConnectedness(BitmapRecord* bitmap, uint32_t lambda) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_PARAM));
  if (lambda > 1000) return VKIP_ERR_PARAM;
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (!IsGrayImage(bitmap) && bitmap->bitDepth != 24)
    VKIP_TRY(vkip::Muted([&] {
      return ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, 24, 1, 0, nullptr, 0, 0, 0);
    }));
  vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, bitmap->recordSize, 1); });
  vkip::CallbackMute mute;
  switch (bitmap->bitDepth) {
    case 8: return LambdaSegment8(bitmap, lambda);
    case 16: return LambdaSegment16(bitmap, lambda);
    case 24: return LambdaSegment24(bitmap, lambda);
    default: return VKIP_ERR_PARAM;
  }
}
