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

// First-in first-out queue of pixel indices that grows on demand: it only
// ever holds the front of one region's growth, far fewer pixels than the
// image. A failed growth leaves it unchanged and answers false.
class PixelQueue {
 public:
  bool Empty() const { return size_ == 0; }
  bool Add(int32_t i) {
    if (size_ == capacity_ && !Grow()) return false;
    size_t at = head_ + size_;
    if (at >= capacity_) at -= capacity_;
    data_[at] = i;
    ++size_;
    return true;
  }
  int32_t Take() {
    const int32_t i = data_[head_];
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    --size_;
    return i;
  }

 private:
  // Rare: kept out of line so that Add stays small where it is inlined.
  __attribute__((noinline, cold)) bool Grow() {
    const size_t capacity = capacity_ == 0 ? 256 : 2 * capacity_;
    ScopedBlock<int32_t> grown(VK_ALLOC(capacity, sizeof(int32_t)));
    if (!grown) return false;
    for (size_t k = 0; k < size_; ++k) grown[k] = data_[(head_ + k) % capacity_];
    data_.reset(grown.release());
    capacity_ = capacity;
    head_ = 0;
    return true;
  }
  ScopedBlock<int32_t> data_;
  size_t head_ = 0, size_ = 0, capacity_ = 0;
};

// The state of a pixel while the regions grow. A byte of its own type:
// stores through it cannot alias the queue or the sums, as byte stores
// would.
enum class PixelState : uint8_t { kFree = 0, kCurrent = 1, kDone = 2 };
constexpr PixelState kFree = PixelState::kFree, kCurrent = PixelState::kCurrent, kDone = PixelState::kDone;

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

// Regions grow one at a time in breadth-first order. Once a region is
// complete its pixels are walked again and the interior ones take its
// mean. Grey regions read only free pixels and their own, so they are
// painted in place; colour reads the local maximum over all neighbours, so
// it is painted into a copy.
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

  ScopedBlock<PixelState> states(VK_ALLOC_ZEROED(n, sizeof(PixelState)));  // all free
  ScopedBlock<T> painted(kColour ? VK_ALLOC(n * C + 1, sizeof(T)) : nullptr);
  if (!states || (kColour && !painted)) return VKIP_ERR_FAIL;
  if (kColour) std::memcpy(painted.get(), samples.get(), n * C * sizeof(T));
  PixelQueue queue;
  const float scale = static_cast<float>(lambda) * 0.001f;
  const T* v = samples.get();
  T* out = kColour ? painted.get() : samples.get();
  PixelState* state = states.get();
  auto interior = [&](int32_t p) {
    const int32_t py = p / w, px = p - py * w;
    return px >= 1 && px <= w - 2 && py >= 1 && py <= h - 2;
  };

  for (int sy = 1; sy <= h - 2; ++sy)
    for (int sx = 1; sx <= w - 2; ++sx) {
      const int32_t start = sy * w + sx;
      if (state[start] != kFree) continue;
      if (!queue.Add(start)) return VKIP_ERR_FAIL;
      state[start] = kCurrent;
      int64_t count = 0, sum[3] = {0, 0, 0};
      int left = sx, right = sx, top = sy, bottom = sy;  // the region's box
      while (!queue.Empty()) {
        const int32_t p = queue.Take();
        ++count;
        const T* pv = v + static_cast<size_t>(p) * C;
        for (int c = 0; c < C; ++c) sum[c] += pv[c];
        const int32_t py = p / w, px = p - py * w;
        left = px < left ? px : left;
        right = px > right ? px : right;
        top = py < top ? py : top;
        bottom = py > bottom ? py : bottom;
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
              if (state[q] != kDone && v[q] > M) M = v[q];
            }
        }
        const int64_t T_ = static_cast<int64_t>(static_cast<float>(M) * scale);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int32_t q = p + dy * w + dx;
            if (state[q] != kFree) continue;
            int64_t d;
            if constexpr (kColour)
              d = ColourOps::Difference(v + static_cast<size_t>(q) * 3, pv);
            else
              d = GreyOps<T>::Difference(v + q, pv);
            if (M - d >= T_) {
              if (!queue.Add(q)) return VKIP_ERR_FAIL;
              state[q] = kCurrent;
            }
          }
      }
      T mean[3];
      for (int c = 0; c < C; ++c) mean[c] = static_cast<T>(sum[c] / count);
      // A region that fills much of its box is painted by scanning the
      // box (its pixels are the only current ones); otherwise its pixels
      // are the current ones reachable from its start through interior
      // pixels (only those grew it).
      if (static_cast<int64_t>(right - left + 1) * (bottom - top + 1) <= 4 * count) {
        for (int y = top; y <= bottom; ++y) {
          PixelState* row = state + static_cast<size_t>(y) * w;
          for (int x = left; x <= right; ++x) {
            if (row[x] != kCurrent) continue;
            row[x] = kDone;
            if (x < 1 || x > w - 2 || y < 1 || y > h - 2) continue;
            for (int c = 0; c < C; ++c) out[(static_cast<size_t>(y) * w + x) * C + c] = mean[c];
          }
        }
        continue;
      }
      if (!queue.Add(start)) return VKIP_ERR_FAIL;
      state[start] = kDone;
      while (!queue.Empty()) {
        const int32_t p = queue.Take();
        if (!interior(p)) continue;
        for (int c = 0; c < C; ++c) out[static_cast<size_t>(p) * C + c] = mean[c];
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t q = p + dy * w + dx;
            if (state[q] != kCurrent) continue;
            if (!queue.Add(q)) return VKIP_ERR_FAIL;
            state[q] = kDone;
          }
      }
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
