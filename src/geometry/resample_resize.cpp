// Resampling resize engines (methods 5 to 16).
//
// Separable: every source row is resampled along the row once, into a
// window of rows kept in memory, and every destination row is then summed
// from the window with the vertical weights. When the height shrinks the
// window has a spare slot holding the row that last left it, which the
// vertical table may still name. Sums are divided by the sum of the weights
// stored for that sample (truncating toward zero); the kernels with negative
// lobes (methods 11, 12, 14, 15, 16 and their engine) clamp every quotient
// to the sample range.
//
// Sums are formed in 32-bit integers when the largest sample times the
// largest absolute weight sum of a table fits, else in 64-bit integers: the
// results are the same wherever 32 bits suffice. The quotient is taken in
// single precision for sums below 2^24 and in double precision otherwise,
// which gives the integer division's truncated quotient exactly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_resize.h"
#include "vkipcore_resizerows.h"

using vkip::AllocArray;
using vkip::ScopedBlock;

namespace {

constexpr uint32_t kCreateFlags = 0x4b;
constexpr uint32_t kFreeOldFlags = 0x41;

struct Table {
  int32_t n = 0, stride = 0;
  ScopedBlock<int32_t> count, sum, last;
  ScopedBlock<ContributionEntry> entries;

  int Allocate(int32_t size, int32_t entryStride, bool window) {
    n = size;
    stride = entryStride;
    count.reset(AllocArray<int32_t>(static_cast<size_t>(size)));
    sum.reset(AllocArray<int32_t>(static_cast<size_t>(size)));
    entries.reset(AllocArray<ContributionEntry>(static_cast<size_t>(size) * static_cast<size_t>(entryStride)));
    if (window) last.reset(AllocArray<int32_t>(static_cast<size_t>(size)));
    return count && sum && entries && (!window || last) ? VKIP_OK : VKIP_ERR_FAIL;
  }

  // The largest sum of absolute weights over the table's samples.
  int64_t MaxAbsWeightSum() const {
    int64_t most = 0;
    for (int32_t i = 0; i < n; ++i) {
      const ContributionEntry* e = entries.get() + static_cast<ptrdiff_t>(i) * stride;
      int64_t s = 0;
      for (int32_t k = 0; k < count[i]; ++k) s += std::abs(static_cast<int64_t>(e[k].weight));
      most = std::max(most, s);
    }
    return most;
  }
};

template <class T>
struct SampleRange {
  static constexpr int64_t kLow = std::numeric_limits<T>::min();
  static constexpr int64_t kHigh = std::numeric_limits<T>::max();
  static constexpr int64_t kLargestMagnitude = kHigh > -kLow ? kHigh : -kLow;
};

// Q is float while the sums stay below 2^24, else double (below 2^53): the
// quotient's truncation is then the integer division's.
template <class T, bool Clamp, class Q, class Acc>
inline T Quotient(Acc value, Q divisor) {
  // The conversion truncates toward zero; quotients stay far inside int32.
  int32_t q = static_cast<int32_t>(static_cast<Q>(value) / divisor);
  if constexpr (Clamp) {
    q = q < SampleRange<T>::kLow ? static_cast<int32_t>(SampleRange<T>::kLow) : q;
    q = q > SampleRange<T>::kHigh ? static_cast<int32_t>(SampleRange<T>::kHigh) : q;
  }
  return static_cast<T>(q);
}

// One source row resampled along the row into out (new width pixels).
template <class T, int C, bool Clamp, class Acc, class Q>
void ResampleRow(const T* src, T* out, const Table& t) {
  for (int32_t x = 0; x < t.n; ++x) {
    const ContributionEntry* e = t.entries.get() + static_cast<ptrdiff_t>(x) * t.stride;
    const int32_t n = t.count[x];
    const Q divisor = static_cast<Q>(t.sum[x]);
    Acc acc[C] = {};
    for (int32_t k = 0; k < n; ++k) {
      const T* p = src + e[k].index;
      const Acc w = e[k].weight;
      for (int c = 0; c < C; ++c) acc[c] += static_cast<Acc>(p[c]) * w;
    }
    for (int c = 0; c < C; ++c) out[x * C + c] = Quotient<T, Clamp, Q>(acc[c], divisor);
  }
}

template <class T, int C, bool Clamp, class Acc, class Q>
void SumColumn(T* const* slots, const ContributionEntry* e, int32_t n, int32_t sum, Acc* __restrict acc,
               T* __restrict out, size_t samples) {
  {
    const T* __restrict row = slots[e[0].index];
    const Acc w = e[0].weight;
    for (size_t i = 0; i < samples; ++i) acc[i] = static_cast<Acc>(row[i]) * w;
  }
  for (int32_t k = 1; k < n; ++k) {
    const T* __restrict row = slots[e[k].index];
    const Acc w = e[k].weight;
    for (size_t i = 0; i < samples; ++i) acc[i] += static_cast<Acc>(row[i]) * w;
  }
  const Q divisor = static_cast<Q>(sum);
  for (size_t i = 0; i < samples; ++i) out[i] = Quotient<T, Clamp, Q>(acc[i], divisor);
}

struct Resampler {
  BitmapRecord* bitmap = nullptr;
  int32_t w = 0, h = 0, W = 0, H = 0;
  int method = 0;
  bool clamp = false;
  bool createFirst = false;  // the new bitmap is made before the reader opens
  vkip::ResizeRows io;
  ScopedBlock<uint8_t> window, outRow;
  ScopedBlock<uint8_t*> slots;
  vkip::WorkingBitmap fresh;
  vkip::RowLayout layout;
  Table horizontal, vertical;
  int32_t N = 0, windowRows = 0;
  bool shrinkVertically = false;
  size_t rowBytes = 0;

  int CreateDestination() {
    VKIP_TRY(CreateScaledImage(fresh.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, W, H, bitmap->bitDepth, kCreateFlags));
    return io.OpenDestination(fresh.get());
  }

  int Prepare() {
    const double r = ResampleSupport(method);
    const double xscale = static_cast<double>(W) / w, yscale = static_cast<double>(H) / h;
    // The minimum is taken before the conversion, so that a strong
    // reduction of a very long axis cannot overflow.
    const int32_t mH = static_cast<int32_t>(
        std::min<double>(w, std::floor(xscale < 1.0 ? 2.0 * r / xscale + 2.0 : 2.0 * r + 2.0)));
    N = static_cast<int32_t>(std::min<double>(h, std::floor(yscale < 1.0 ? 2.0 * r / yscale + 3.0 : 2.0 * r + 2.0)));
    shrinkVertically = yscale < 1.0;
    windowRows = shrinkVertically ? N - 1 : N;
    rowBytes = (io.RowBytes(W) + 15) & ~size_t{15};
    window.reset(AllocArray<uint8_t>(rowBytes * static_cast<size_t>(N)));
    slots.reset(AllocArray<uint8_t*>(static_cast<size_t>(N)));
    outRow.reset(AllocArray<uint8_t>(rowBytes));
    if (!window || !slots || !outRow) return VKIP_ERR_FAIL;
    for (int32_t i = 0; i < N; ++i) slots[i] = window.get() + rowBytes * static_cast<size_t>(i);
    VKIP_TRY(horizontal.Allocate(W, mH, false));
    VKIP_TRY(vertical.Allocate(H, N, true));
    BuildContributions(W, layout.channels, mH, w, 0, 0, method, horizontal.count.get(), horizontal.sum.get(),
                       nullptr, horizontal.entries.get(), 0, r);
    BuildContributions(H, layout.channels, N, h, 1, windowRows - 1, method, vertical.count.get(),
                       vertical.sum.get(), vertical.last.get(), vertical.entries.get(), N - 1, r);
    // Every vertical entry must name a slot of the window (or the spare).
    for (int32_t y = 0; y < H; ++y) {
      const ContributionEntry* e = vertical.entries.get() + static_cast<ptrdiff_t>(y) * N;
      for (int32_t k = 0; k < vertical.count[y]; ++k)
        if (e[k].index < 0 || e[k].index >= N) return VKIP_ERR_FAIL;
      if (vertical.count[y] == 0 || vertical.sum[y] == 0) return VKIP_ERR_FAIL;
    }
    for (int32_t x = 0; x < W; ++x)
      if (horizontal.count[x] == 0 || horizontal.sum[x] == 0) return VKIP_ERR_FAIL;
    return VKIP_OK;
  }

  template <class T, int C, bool Clamp, class Acc, class Q>
  int Rows() {
    const size_t samples = static_cast<size_t>(W) * C;
    ScopedBlock<Acc> acc(AllocArray<Acc>(samples));
    if (!acc) return VKIP_ERR_FAIL;
    const T* src = reinterpret_cast<const T*>(io.sourceRow.get());
    T** rows = reinterpret_cast<T**>(slots.get());
    int32_t next = 0;  // next source row to read
    for (; next < windowRows && next < h; ++next) {
      VKIP_TRY(io.Read(next));
      ResampleRow<T, C, Clamp, Acc, Q>(src, rows[next], horizontal);
    }
    if (shrinkVertically) std::memcpy(rows[N - 1], rows[0], rowBytes);
    T* out = reinterpret_cast<T*>(outRow.get());
    for (int32_t y = 0; y < H; ++y) {
      while (next < h && next <= vertical.last[y]) {
        // The oldest row becomes the spare (when there is one); the freed
        // buffer takes the new row at the end of the window.
        T* freed = rows[0];
        if (shrinkVertically) std::swap(freed, rows[N - 1]);
        for (int32_t i = 0; i + 1 < windowRows; ++i) rows[i] = rows[i + 1];
        rows[windowRows - 1] = freed;
        VKIP_TRY(io.Read(next));
        ResampleRow<T, C, Clamp, Acc, Q>(src, freed, horizontal);
        ++next;
      }
      SumColumn<T, C, Clamp, Acc, Q>(rows, vertical.entries.get() + static_cast<ptrdiff_t>(y) * N, vertical.count[y],
                                   vertical.sum[y], acc.get(), out, samples);
      VKIP_TRY(io.Write(out, y));
    }
    return VKIP_OK;
  }

  // The narrowest arithmetic that holds every sum of both passes: 32-bit
  // sums and float quotients below 2^24, 32-bit sums and double quotients
  // below 2^31, else 64-bit sums.
  template <class T, int C, bool Clamp>
  int RowsWithAccumulators() {
    const int64_t largest = SampleRange<T>::kLargestMagnitude;
    const int64_t most = largest * std::max(horizontal.MaxAbsWeightSum(), vertical.MaxAbsWeightSum());
    if (most < (int64_t{1} << 24)) return Rows<T, C, Clamp, int32_t, float>();
    if (most <= std::numeric_limits<int32_t>::max()) return Rows<T, C, Clamp, int32_t, double>();
    return Rows<T, C, Clamp, int64_t, double>();
  }

  int Run() {
    if (!bitmap || W < 1 || H < 1) return VKIP_ERR_PARAM;
    w = bitmap->pixelWidth;
    h = bitmap->pixelHeight;
    if (w < 1 || h < 1) return VKIP_ERR_PARAM;
    int r;
    if (createFirst) {
      // The new bitmap is made before the source is opened.
      r = CreateScaledImage(fresh.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, W, H, bitmap->bitDepth, kCreateFlags);
      if (r == VKIP_OK) r = io.OpenSource(bitmap);
      if (r == VKIP_OK) r = io.OpenDestination(fresh.get());
    } else {
      r = io.OpenSource(bitmap);
      if (r == VKIP_OK) r = CreateDestination();
    }
    layout = io.layout;
    if (r == VKIP_OK) r = Prepare();
    if (r == VKIP_OK) {
      r = vkip::WithRowLayout(layout, [&](auto t, auto c) {
        using T = decltype(t);
        constexpr int C = decltype(c)::value;
        return clamp ? RowsWithAccumulators<T, C, true>() : RowsWithAccumulators<T, C, false>();
      });
    }
    io.reader.reset();
    io.writer.reset();
    if (r != VKIP_OK) {
      fresh.reset(kCreateFlags);
      return r;
    }
    return fresh.HandOverTo(bitmap, kFreeOldFlags);
  }
};

}  // namespace

int MiddleSpeedResize(BitmapRecord* bitmap, int32_t width, int32_t height, int method) {
  if (method < RESIZE_TRIANGLE || method > RESIZE_BOX) return VKIP_ERR_PARAM;
  Resampler s;
  s.bitmap = bitmap;
  s.W = width;
  s.H = height;
  s.method = method;
  return s.Run();
}

int SlowSpeedResize(BitmapRecord* bitmap, int32_t width, int32_t height, int method) {
  if (method < RESIZE_LANCZOS3 || method > RESIZE_SIX_POINT_CUBIC) return VKIP_ERR_PARAM;
  Resampler s;
  s.bitmap = bitmap;
  s.W = width;
  s.H = height;
  s.method = method;
  s.clamp = true;
  s.createFirst = true;
  return s.Run();
}
