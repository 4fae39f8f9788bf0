// Sauvola binarization: every pixel against T = m (1 + k (s / R - 1)) of
// the mean and deviation of its (2w + 1)^2 window, the page mirrored past
// its edges (the edge row and column are not repeated at the top and left,
// and repeated at the bottom and right).
//
// The window sums are exact integers, so they are kept as running column
// sums over the window's rows and prefix sums along each row: the cost per
// pixel does not depend on the window, and memory is one grey plane and a
// few rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore/binarize_more.h"
#include "vkipcore_frame.h"

namespace {

// Page row (or column) of window position c, mirrored at both ends.
inline int64_t Mirror(int64_t c, int64_t n) {
  if (c < 0) return -c;
  if (c >= n) return 2 * n - 1 - c;
  return c;
}

struct Params {
  int w;      // half window after the minimum of 2
  double kd;  // the factor after the minimum of 0
  float r;    // the full-contrast deviation
};

// Threshold of one pixel from its window mean and mean square.
inline int Threshold(uint32_t m, uint32_t msq, double k, float r) {
  const int32_t var = static_cast<int32_t>(msq - m * m);
  const float s = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(var))));
  const float q = s / r - 1.0f;
  const double t = (static_cast<double>(q) * k + 1.0) * static_cast<double>(m);
  if (!(t > -2147483649.0 && t < 2147483648.0)) return 0;
  const int32_t T = static_cast<int32_t>(t);
  return std::clamp(T, 0, 255);
}

// floor(s / n) for exact integers, from a double estimate with a correction
// step either way.
template <class Sum>
inline uint32_t Quotient(Sum s, uint64_t n, double inv) {
  uint64_t q = static_cast<uint64_t>(static_cast<double>(s) * inv);
  if (q * n > static_cast<uint64_t>(s)) --q;
  else if ((q + 1) * n <= static_cast<uint64_t>(s)) ++q;
  return static_cast<uint32_t>(q);
}

// The binarization of the grey plane (rows `stride` bytes apart) into the
// bitmap's rows. Sums of type Sum (32 bits when the window's sums of
// squares fit, else 64).
template <class Sum>
int Binarize(BitmapRecord* b, const uint8_t* plane, size_t stride, const Params& p, uint8_t* rowBuffer,
             Sum* colSum, Sum* colSq, Sum* pre, Sum* preSq, int32_t* colMap, uint8_t* thresholds) {
  const int W = b->pixelWidth, H = b->pixelHeight;
  const int K = 2 * p.w + 1;
  const int span = W + 2 * p.w;  // window columns -w .. W-1+w
  const uint64_t N = static_cast<uint64_t>(K) * static_cast<uint64_t>(K);
  const double inv = 1.0 / static_cast<double>(N);
  for (int c = 0; c < span; ++c) colMap[c] = static_cast<int32_t>(Mirror(c - p.w, W));

  std::memset(colSum, 0, sizeof(Sum) * static_cast<size_t>(span));
  std::memset(colSq, 0, sizeof(Sum) * static_cast<size_t>(span));
  for (int64_t y = -p.w; y <= p.w; ++y) {
    const uint8_t* src = plane + static_cast<size_t>(Mirror(y, H)) * stride;
    for (int c = 0; c < span; ++c) {
      const Sum v = src[colMap[c]];
      colSum[c] += v;
      colSq[c] += v * v;
    }
  }

  BeginImageAccess(b, 0);
  const bool direct = vkip::IsAddressable(b);
  int result = VKIP_OK;
  for (int y = 0; y < H; ++y) {
    if (y > 0) {
      // Slide the window down one row: the row leaving and the row entering.
      const uint8_t* out = plane + static_cast<size_t>(Mirror(static_cast<int64_t>(y) - p.w - 1, H)) * stride;
      const uint8_t* in = plane + static_cast<size_t>(Mirror(static_cast<int64_t>(y) + p.w, H)) * stride;
      for (int c = 0; c < span; ++c) {
        const Sum o = out[colMap[c]], i = in[colMap[c]];
        colSum[c] += i - o;
        colSq[c] += i * i - o * o;
      }
    }
    pre[0] = 0;
    preSq[0] = 0;
    for (int c = 0; c < span; ++c) {
      pre[c + 1] = pre[c] + colSum[c];
      preSq[c + 1] = preSq[c] + colSq[c];
    }
    for (int x = 0; x < W; ++x) {
      const Sum s = pre[x + K] - pre[x];
      const Sum s2 = preSq[x + K] - preSq[x];
      const uint32_t m = Quotient(s, N, inv);
      const uint32_t msq = Quotient(s2, N, inv);
      thresholds[x] = static_cast<uint8_t>(Threshold(m, msq, p.kd, p.r));
    }
    uint8_t* row = direct ? b->pixelData + static_cast<ptrdiff_t>(y) * b->rowStride : rowBuffer;
    const uint8_t* src = plane + static_cast<size_t>(y) * stride;
    if (!direct) std::memcpy(rowBuffer, src, static_cast<size_t>(b->rowStride));
    for (int x = 0; x < W; ++x) row[x] = src[x] < thresholds[x] ? 0 : 255;
    if (!direct) {
      const int r = WriteImageRow(b, rowBuffer, y, b->rowStride);
      if (r != VKIP_OK) {
        result = r < 0 ? r : VKIP_ERR_FAIL;
        break;
      }
    }
  }
  EndImageAccess(b, 1, 1);
  return result;
}

// The work on an 8-bit grey bitmap. Every buffer is taken before the first
// pixel is written.
int SauvolaGrey(BitmapRecord* b, const Params& p) {
  const int W = b->pixelWidth, H = b->pixelHeight;
  const size_t stride = static_cast<size_t>(b->rowStride);
  const size_t span = static_cast<size_t>(W) + 2 * static_cast<size_t>(p.w);
  const uint64_t K = 2 * static_cast<uint64_t>(p.w) + 1;
  // Column sums of squares reach K x 255^2, window sums K^2 x 255^2.
  const bool narrow = K * K * 65025u <= 0xFFFFFFFFull;
  const size_t sumBytes = narrow ? sizeof(uint32_t) : sizeof(uint64_t);

  vkip::ScopedBlock<uint8_t> plane(VK_ALLOC(stride * static_cast<size_t>(H), 1));
  vkip::ScopedBlock<uint8_t> rowBuffer(VK_ALLOC(stride, 1));
  vkip::ScopedBlock<uint8_t> sums(VK_ALLOC(span * 4 + 2, sumBytes));
  vkip::ScopedBlock<int32_t> colMap(VK_ALLOC(span, sizeof(int32_t)));
  vkip::ScopedBlock<uint8_t> thresholds(VK_ALLOC(static_cast<size_t>(W), 1));
  if (!plane || !rowBuffer || !sums || !colMap || !thresholds) return VKIP_ERR_FAIL;

  BeginImageAccess(b, 0);
  const bool direct = vkip::IsAddressable(b);
  int result = VKIP_OK;
  for (int y = 0; y < H; ++y) {
    uint8_t* dst = plane.get() + static_cast<size_t>(y) * stride;
    if (direct) {
      std::memcpy(dst, b->pixelData + static_cast<ptrdiff_t>(y) * b->rowStride, stride);
    } else {
      const int r = ReadImageRow(b, dst, y, b->rowStride);
      if (r != VKIP_OK) {
        result = r < 0 ? r : VKIP_ERR_FAIL;
        break;
      }
    }
  }
  EndImageAccess(b, 1, 1);
  if (result != VKIP_OK) return result;

  if (narrow) {
    uint32_t* s = reinterpret_cast<uint32_t*>(sums.get());
    result = Binarize<uint32_t>(b, plane.get(), stride, p, rowBuffer.get(), s, s + span, s + 2 * span,
                                s + 3 * span + 1, colMap.get(), thresholds.get());
  } else {
    uint64_t* s = reinterpret_cast<uint64_t*>(sums.get());
    result = Binarize<uint64_t>(b, plane.get(), stride, p, rowBuffer.get(), s, s + span, s + 2 * span,
                                s + 3 * span + 1, colMap.get(), thresholds.get());
  }
  if (result == VKIP_OK) MarkImageChanged(b);
  return result;
}

}  // namespace

VKIP_API(int) V_SauvolaBinarize(BitmapRecord* bitmap, SauvolaOptions* options, uint32_t /*flags*/) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  if (bitmap->bitDepth == 1) return VKIP_OK;
  if (options == nullptr) return VKIP_ERR_NULL;

  // Window sizes in 64 bits: a huge half window must not wrap.
  const int64_t w = std::max<int64_t>(options->_nWSize, 2);
  const int64_t need = 2 * w + 3;
  if (bitmap->pixelWidth < need || bitmap->pixelHeight < need) return VKIP_ERR_PARAM;
  Params p;
  p.w = static_cast<int>(w);
  p.kd = std::max(options->_dKFactor, 0.0);
  p.r = static_cast<float>(options->_nRFactor);

  if (bitmap->bitDepth == 8 && IsGrayImage(bitmap)) return SauvolaGrey(bitmap, p);

  // Other depths and palette colour: binarized on a grey copy that replaces
  // the caller's data only when everything succeeded.
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  if (copy->regionRuns) ClearImageRegion(copy.get());
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
  VKIP_TRY(SauvolaGrey(copy.get(), p));
  return copy.HandOverTo(bitmap);
}
