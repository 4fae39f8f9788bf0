// Stepping resize (method 18): integer stepping only.
//
// A shrinking axis is point-sampled: output k takes source floor(k * s / S),
// stepped by a whole part and a remainder that wraps at the new size. A
// growing axis repeats each source pixel (or row) and puts one half-and-half
// blend with the next one into each repeated run, once the remainder has
// passed half the new size; the last output is the last source pixel,
// unblended. A source row is read and resampled along the row once however
// many output rows repeat it; the two resampled rows a blend needs are kept
// and swapped.
//
// A blended output row fills exactly one row of its run for every sample
// kind, signed 16-bit included.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_resize.h"
#include "vkipcore_resizerows.h"

using vkip::AllocArray;
using vkip::ScopedBlock;

namespace {

// The horizontal steps are the same for every row, so they are taken once
// into a table: output pixel k is the mean (a + b) >> 1 of the source pixels
// at first[k] and second[k] (sample offsets), the two equal where the pixel
// is not blended.

// Point sampling: output k takes source floor(k * w / W).
void PickTable(int32_t w, int32_t W, int C, int32_t* first, int32_t* second) {
  const int32_t whole = w / W, part = w % W;
  int32_t i = 0, acc = 0;
  for (int32_t k = 0; k < W; ++k) {
    first[k] = second[k] = i * C;
    i += whole;
    acc += part;
    if (acc >= W) {
      acc -= W;
      ++i;
    }
  }
}

// Enlarging: each source pixel repeated, its run blended once with the next
// pixel when the remainder reaches W / 2 (the blend then stays for the rest
// of the run); the last output is the last source pixel, unblended.
void StretchTable(int32_t w, int32_t W, int C, int32_t* first, int32_t* second) {
  if (W == 1) {
    first[0] = second[0] = 0;
    return;
  }
  const int32_t t = W / 2;
  int32_t i = 0, acc = 0, prev = -1;
  int32_t a = 0, b = 0;
  bool fresh = true;
  for (int32_t k = 0; k < W - 1; ++k) {
    if (i != prev) {
      a = b = i;
      prev = i;
    }
    if (acc >= t && fresh) {
      b = std::min(i + 1, w - 1);
      fresh = false;
    }
    first[k] = a * C;
    second[k] = b * C;
    acc += w;
    if (acc >= W) {
      acc -= W;
      ++i;
      fresh = true;
    }
  }
  first[W - 1] = second[W - 1] = i * C;
}

// Point sampling alone: first[k] only.
template <class T, int C>
void PickRow(const T* __restrict src, const int32_t* __restrict first, T* __restrict dst, int32_t W) {
  int32_t k = 0;
  if constexpr (C == 3 && sizeof(T) == 1) {
    // Three-byte pixels moved as four bytes, the fourth overwritten by the
    // next pixel (the reader's row buffer keeps spare bytes past the row).
    for (; k + 1 < W; ++k) std::memcpy(dst + 3 * k, src + first[k], 4);
  }
  for (; k < W; ++k) {
    const T* p = src + first[k];
    for (int c = 0; c < C; ++c) dst[k * C + c] = p[c];
  }
}

template <class T, int C>
void StepRow(const T* src, const int32_t* first, const int32_t* second, T* dst, int32_t W) {
  for (int32_t k = 0; k < W; ++k) {
    const T* p = src + first[k];
    const T* q = src + second[k];
    for (int c = 0; c < C; ++c)
      dst[k * C + c] = static_cast<T>((static_cast<int32_t>(p[c]) + static_cast<int32_t>(q[c])) >> 1);
  }
}

// Per-sample mean of two rows, (a + b) >> 1.
template <class T>
void AverageRows(const T* a, const T* b, T* out, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 1) {
    // _mm_avg_epu8 rounds up; (a & b) + ((a ^ b) >> 1) is the floor mean.
    const __m128i low7 = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(x, y), 1), low7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(_mm_and_si128(x, y), half));
    }
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<T>((static_cast<int32_t>(a[i]) + static_cast<int32_t>(b[i])) >> 1);
}

struct Stepper {
  BitmapRecord* source = nullptr;
  BitmapRecord* destination = nullptr;
  int32_t w = 0, h = 0, W = 0, H = 0;
  bool stretchWidth = false, stretchHeight = false;
  vkip::ResizeRows io;
  ScopedBlock<uint8_t> rows[3];  // output, current, next (the current alone when point sampling)

  int Read(int32_t y) { return io.Read(y); }
  int Write(const void* row, int32_t y) { return io.Write(row, y); }

  ScopedBlock<int32_t> first, second;  // the horizontal step table

  template <class T, int C>
  void Along(T* out) const {
    const T* src = reinterpret_cast<const T*>(io.row);
    if (stretchWidth) StepRow<T, C>(src, first.get(), second.get(), out, W);
    else PickRow<T, C>(src, first.get(), out, W);
  }

  // Rows read and resampled: source row y into out.
  template <class T, int C>
  int ReadAlong(int32_t y, T* out) {
    VKIP_TRY(Read(y));
    Along<T, C>(out);
    return VKIP_OK;
  }

  template <class T, int C>
  int RunPickHeight() {
    T* out = reinterpret_cast<T*>(rows[0].get());
    const int32_t whole = h / H, part = h % H;
    int32_t i = 0, acc = 0, held = -1;
    for (int32_t k = 0; k < H; ++k) {
      if (i != held) {
        VKIP_TRY((ReadAlong<T, C>(i, out)));
        held = i;
      }
      VKIP_TRY(Write(out, k));
      i += whole;
      acc += part;
      if (acc >= H) {
        acc -= H;
        ++i;
      }
    }
    return VKIP_OK;
  }

  template <class T, int C>
  int RunStretchHeight() {
    const size_t samples = static_cast<size_t>(W) * C;
    T* out = reinterpret_cast<T*>(rows[0].get());
    T* cur = reinterpret_cast<T*>(rows[1].get());
    T* next = reinterpret_cast<T*>(rows[2].get());
    VKIP_TRY((ReadAlong<T, C>(0, cur)));
    if (h < 2) {
      for (int32_t j = 0; j < H; ++j) VKIP_TRY(Write(cur, j));
      return VKIP_OK;
    }
    const int32_t t = H / 2;
    int32_t i = 0, acc = 0, prev = -1;
    bool first = false;
    for (int32_t j = 0; j < H - 1; ++j) {
      if (i != prev) {
        VKIP_TRY((ReadAlong<T, C>(std::min(i + 1, h - 1), next)));
        prev = i;
        first = true;
      }
      if (acc >= t && first) {
        AverageRows<T>(cur, next, out, samples);
        first = false;
        VKIP_TRY(Write(out, j));
      } else {
        VKIP_TRY(Write(cur, j));
      }
      acc += h;
      if (acc >= H) {
        acc -= H;
        ++i;
        std::swap(cur, next);
      }
    }
    VKIP_TRY((ReadAlong<T, C>(i, cur)));
    return Write(cur, H - 1);
  }
};

int RunStepping(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H, bool stretchWidth,
                bool stretchHeight) {
  if (!source || !destination || W < 1 || H < 1 || source->pixelWidth < 1 || source->pixelHeight < 1)
    return VKIP_ERR_PARAM;
  Stepper s;
  s.source = source;
  s.destination = destination;
  s.w = source->pixelWidth;
  s.h = source->pixelHeight;
  s.W = W;
  s.H = H;
  s.stretchWidth = stretchWidth;
  s.stretchHeight = stretchHeight;
  VKIP_TRY(s.io.OpenSource(source));
  VKIP_TRY(s.io.OpenDestination(destination));
  const size_t rowBytes = s.io.RowBytes(W);
  for (int b = 0; b < (stretchHeight ? 3 : 1); ++b) {
    s.rows[b].reset(VK_ALLOC(rowBytes + 16, 1));
    if (!s.rows[b]) return VKIP_ERR_FAIL;
  }
  s.first.reset(AllocArray<int32_t>(static_cast<size_t>(W)));
  s.second.reset(AllocArray<int32_t>(static_cast<size_t>(W)));
  if (!s.first || !s.second) return VKIP_ERR_FAIL;
  (stretchWidth ? StretchTable : PickTable)(s.w, W, s.io.layout.channels, s.first.get(), s.second.get());
  return vkip::WithRowLayout(s.io.layout, [&](auto t, auto c) {
    using T = decltype(t);
    constexpr int C = decltype(c)::value;
    return stretchHeight ? s.RunStretchHeight<T, C>() : s.RunPickHeight<T, C>();
  });
}

}  // namespace

int BresenhamGrowBoth(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunStepping(source, destination, W, H, true, true);
}

int BresenhamGrowHeight(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunStepping(source, destination, W, H, false, true);
}

int BresenhamGrowWidth(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunStepping(source, destination, W, H, true, false);
}

int BresenhamShrinkBoth(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunStepping(source, destination, W, H, false, false);
}
