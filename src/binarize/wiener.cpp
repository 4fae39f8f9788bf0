// Wiener restoration: deconvolution of a known blur in the frequency
// domain (V_BitmapWienerFilter) with its kernels (V_CreatePreDefinedFilter,
// V_FreePredefinedFilter), and the local-statistics filter
// (V_BitmapAdaptiveWienerFilter).
//
// Both filters compute on a copy of the caller's bitmap that replaces the
// caller's data only when everything succeeded, so that a failure leaves
// the caller's bitmap as it was.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_fft.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::fft::Cx;

// Frees the arrays of one call.
struct Arrays {
  // Slot 0 holds the kernel's spectrum, slots 1 to 3 those of the channels; a slot not yet filled
  // stays null and is skipped on release.
  FrequencyArray* a[4] = {nullptr, nullptr, nullptr, nullptr};
  ~Arrays() {
    for (FrequencyArray* p : a)
      if (p != nullptr && p->ftSize == VKIP_FT_ARRAY_SIZE) V_FreeFTArray(p, 0);
  }
};

// The largest kernel side accepted (a longer one would not fit any page the
// filter can take).
constexpr double kMaxLength = 65535.0;

}  // namespace

// Turns the kernel's spectrum H into the restoring filter conj(H) / (|H|^2 + k) and multiplies
// each channel's spectrum by it. The kernel comes by value and its data is not freed here.
VKIP_API(int) V_BitmapWienerFilter(BitmapRecord* bitmap, PredefinedFilter kernel, double k, uint32_t /*flags*/) {
  if (bitmap == nullptr) return VKIP_ERR_PARAM;
  if (!(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_PARAM;
  if (kernel.data == nullptr) return VKIP_ERR_PARAM;
  // Raising a negative side to 0 before the cast keeps it from becoming a huge unsigned limit that
  // any kernel would pass.
  if (kernel.rows < 3 || kernel.rows > static_cast<uint32_t>(std::max(bitmap->pixelHeight, 0)) || kernel.columns < 3 ||
      kernel.columns > static_cast<uint32_t>(std::max(bitmap->pixelWidth, 0)))
    return VKIP_ERR_PARAM;
  if (bitmap->bitDepth != 8 && bitmap->bitDepth != 24) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  // Only the size of k counts; a negative one could bring the denominator below to zero or under
  // it.
  if (k < 0) k = -k;

  // A copy in view 1, so that the arrays (made for the stored sides) fit
  // the transforms also for a bitmap stored in a transposed view.
  vkip::fft::ViewOne copy;
  VKIP_TRY(copy.Make(bitmap, true));
  BitmapRecord* b = copy.get();
  Arrays arrays;
  FrequencyArray*& hk = arrays.a[0];
  VKIP_TRY(V_AllocFTArray(b, &hk, VKIP_FT_ARRAY_SIZE, 0));
  const uint32_t w = hk->ftWidth, h = hk->ftHeight;
  // The kernel's centre goes to the origin, the rest wraps around.
  for (uint32_t r = 0; r < kernel.rows; ++r)
    for (uint32_t c = 0; c < kernel.columns; ++c) {
      // Adding w before subtracting keeps the unsigned value from going below zero. With 5 columns
      // and w = 640, columns 0, 2 and 4 land on x = 638, 0 and 2. Without this move the restored
      // picture would be shifted by half the kernel.
      const uint32_t y = (r + h - kernel.rows / 2) % h, x = (c + w - kernel.columns / 2) % w;
      vkip::fft::StoreAt(hk, x, y, {kernel.data[static_cast<size_t>(r) * kernel.columns + c], 0.0});
    }
  VKIP_TRY(vkip::fft::ArrayForwardDft(hk));

  const bool grey = b->bitDepth == 8;
  const int channels = grey ? 1 : 3;
  const uint32_t forward[3] = {grey ? 0x10041u : 0x10011u, 0x10021u, 0x10031u};
  const uint32_t inverse[3] = {grey ? 0x11342u : 0x11312u, 0x11322u, 0x11332u};
  // All channels are transformed before the first inverse, since the inverse transforms go to the
  // same bitmap b.
  for (int i = 0; i < channels; ++i) {
    VKIP_TRY(V_AllocFTArray(b, &arrays.a[1 + i], VKIP_FT_ARRAY_SIZE, 0));
    VKIP_TRY(V_DFTBitmap(b, arrays.a[1 + i], nullptr, forward[i]));
  }
  const size_t n = static_cast<size_t>(w) * h;
  uint8_t* hv = vkip::fft::ValuesOf(hk);
  for (size_t i = 0; i < n; ++i) {
    const Cx z = vkip::fft::Load(hv + 16 * i);
    // k limits the gain where the blur left little signal: H = 0.5 with k = 0.25 gives 0.5 / 0.5 =
    // 1, where k = 0 would give 2.
    const double d = z.re * z.re + z.im * z.im + k;
    // With k = 0 a frequency that the blur removed entirely has no inverse, so it is set to zero
    // instead of being divided by zero.
    const Cx wf = d == 0.0 ? Cx{0.0, 0.0} : Cx{z.re / d, -z.im / d};
    vkip::fft::Store(hv + 16 * i, wf);
    for (int c = 0; c < channels; ++c) {
      uint8_t* p = vkip::fft::ValuesOf(arrays.a[1 + c]) + 16 * i;
      const Cx g = vkip::fft::Load(p);
      vkip::fft::Store(p, {g.re * wf.re - g.im * wf.im, g.re * wf.im + g.im * wf.re});
    }
  }
  for (int i = 0; i < channels; ++i) VKIP_TRY(V_DFTBitmap(b, arrays.a[1 + i], nullptr, inverse[i]));
  return copy.Commit();
}

// Builds a Gaussian of deviation parameter (type 1) or a line at parameter degrees (type 2). The
// caller owns the result and releases it with V_FreePredefinedFilter; a failure after the first
// check leaves *out null.
VKIP_API(int) V_CreatePreDefinedFilter(PredefinedFilter** out, double length, double parameter, uint32_t type) {
  if (out == nullptr || (type != 1 && type != 2)) return VKIP_ERR_PARAM;
  *out = nullptr;
  // The negated form also rejects NaN, for which every comparison is false, and the limit keeps
  // the later casts to uint32_t in range.
  if (!(length >= 1.0 && length <= kMaxLength)) return VKIP_ERR_PARAM;
  if (type == 1 && !(parameter > 0.0)) return VKIP_ERR_PARAM;
  if (type == 2 && !(parameter >= 0.0 && parameter < 180.0)) return VKIP_ERR_PARAM;
  // Until the release at the end holder owns the record, so an early return exposes no half-built
  // kernel.
  ScopedBlock<PredefinedFilter> holder(VK_ALLOC(1, sizeof(PredefinedFilter)));
  if (!holder) return VKIP_ERR_FAIL;
  PredefinedFilter* rec = holder.get();
  rec->recordSize = sizeof(PredefinedFilter);
  rec->data = nullptr;
  if (type == 1) {
    const uint32_t n = static_cast<uint32_t>(length);
    // A kernel has no page of its own: it is held to the floor of bounded
    // work (sides up to 4096).
    VKIP_TRY(vkip::CheckWorkCells(vkip::MulCells(n, n), 0));
    rec->rows = rec->columns = n;
    ScopedBlock<double> data(VK_ALLOC_ZEROED(static_cast<size_t>(n) * n, sizeof(double)));
    if (!data) return VKIP_ERR_FAIL;
    const double c = (length - 1) * 0.5, twoSigma2 = 2 * parameter * parameter;
    double sum = 0.0;
    uint32_t iy = 0;
    // Samples lie symmetrically about the centre: length 5 gives -2 to 2, length 4 gives -1.5 to
    // 1.5. The test against n keeps the writes inside the array whatever the rounding of y.
    for (double y = -c; y <= c && iy < n; y += 1.0, ++iy) {
      uint32_t ix = 0;
      for (double x = -c; x <= c && ix < n; x += 1.0, ++ix) {
        const double v = std::exp(-(x * x + y * y) / twoSigma2);
        data[static_cast<size_t>(iy) * n + ix] = v;
        sum += v;
      }
    }
    // An even length has no sample at the centre, so a tiny deviation can underflow them all:
    // length 2 with 0.01 gives exp(-2500) = 0. The kernel then stays zero.
    if (sum != 0.0)
      for (size_t i = 0; i < static_cast<size_t>(n) * n; ++i) data[i] /= sum;
    rec->data = data.release();
    *out = holder.release();
    return VKIP_OK;
  }
  const double phi = parameter / 180.0 * 3.1415926535;
  const double c = std::cos(phi), s = std::sin(phi);
  const double xsign = c >= 0 ? 1.0 : -1.0;
  const double half = std::trunc((length - 1) * 0.5);
  // One cell is added beyond the line's reach on each side. Length 9 at 0 degrees gives half = 4,
  // sy = 1 and sx = 5, so 3 rows by 11 columns.
  const uint32_t sy = static_cast<uint32_t>(std::fabs(half * s + 1));
  // Past 90 degrees the cosine is negative; adding xsign instead of 1 makes the magnitude grow by
  // one there too.
  const uint32_t sx = static_cast<uint32_t>(std::fabs(half * c + xsign));
  const uint32_t rows = 2 * sy + 1, cols = 2 * sx + 1;
  VKIP_TRY(vkip::CheckWorkCells(vkip::MulCells(rows, cols), 0));
  rec->rows = rows;
  rec->columns = cols;
  ScopedBlock<double> data(VK_ALLOC_ZEROED(static_cast<size_t>(rows) * cols, sizeof(double)));
  if (!data) return VKIP_ERR_FAIL;
  auto at = [&](uint32_t r, uint32_t col) -> double& { return data[static_cast<size_t>(r) * cols + col]; };
  double sum = 0.0;
  for (uint32_t y = 0; y <= sy; ++y)
    for (uint32_t x = 0; x <= sx; ++x) {
      // Distance of the cell from the line through the centre. The weight falls from 1 on the line
      // to 0 at one cell away, which smooths its edges.
      const double d = c * y - xsign * s * x;
      const double v = 1 - std::fabs(d) > 0 ? 1 - std::fabs(d) : 0.0;
      at(sy + y, sx + x) = v;
      sum += v;
      // Only one quadrant is computed, and the opposite one is its mirror through the centre. The
      // centre is its own mirror and must enter the sum once.
      if (x != 0 || y != 0) {
        at(sy - y, sx - x) = v;
        sum += v;
      }
    }
  // The sum is at least the centre's 1.
  if (xsign > 0) {
    // The computed line runs towards higher rows as columns grow. Up to 90 degrees it must run the
    // other way, so the rows are mirrored about the middle one.
    for (uint32_t r = 0; r < sy; ++r)
      for (uint32_t col = 0; col < cols; ++col) std::swap(at(r, col), at(rows - 1 - r, col));
  }
  for (size_t i = 0; i < static_cast<size_t>(rows) * cols; ++i) data[i] /= sum;
  rec->data = data.release();
  *out = holder.release();
  return VKIP_OK;
}

VKIP_API(int) V_FreePredefinedFilter(PredefinedFilter* kernel) {
  if (kernel == nullptr) return VKIP_ERR_NULL;
  if (kernel->data != nullptr) VK_FREE(kernel->data);
  kernel->data = nullptr;
  return VK_FREE(kernel);
}

// ---------------------------------------------------------------- adaptive

namespace {

// Window sums of one row: the column sums of the window's rows, then the
// horizontal window over them (integers, so the doubles are exact).
struct WindowStats {
  // The caller owns the arrays. Reset must come before the first Row of a pass, and y must not
  // decrease within it, because rows enter only at the bottom and leave only at the top.
  int width, height, half;
  const uint8_t* pixels;  // width bytes per row
  int64_t* colSum;
  int64_t* colSq;
  int64_t* preSum;  // width + 1
  int64_t* preSq;
  int top = 0, bottom = -1;  // rows in the column sums

  void Row(int y, double* mean, double* variance) {
    // Near the borders the window shrinks instead of reading outside: with half = 2 a corner pixel
    // of a large page averages 3 x 3 = 9 pixels.
    const int t = std::max(0, y - half), bt = std::min(height - 1, y + half);
    while (bottom < bt) {
      ++bottom;
      const uint8_t* r = pixels + static_cast<size_t>(bottom) * width;
      for (int x = 0; x < width; ++x) {
        colSum[x] += r[x];
        colSq[x] += r[x] * r[x];
      }
    }
    while (top < t) {
      const uint8_t* r = pixels + static_cast<size_t>(top) * width;
      for (int x = 0; x < width; ++x) {
        colSum[x] -= r[x];
        colSq[x] -= r[x] * r[x];
      }
      ++top;
    }
    // The leading zero lets columns l to r be summed as preSum[r + 1] - preSum[l] even when l is
    // 0, so the cost does not depend on the window's size.
    preSum[0] = preSq[0] = 0;
    for (int x = 0; x < width; ++x) {
      preSum[x + 1] = preSum[x] + colSum[x];
      preSq[x + 1] = preSq[x] + colSq[x];
    }
    const int64_t rowsIn = bt - t + 1;
    for (int x = 0; x < width; ++x) {
      const int l = std::max(0, x - half), r = std::min(width - 1, x + half);
      const double n = static_cast<double>(rowsIn * (r - l + 1));
      const double sum = static_cast<double>(preSum[r + 1] - preSum[l]);
      const double sq = static_cast<double>(preSq[r + 1] - preSq[l]);
      const double m = sum / n;
      mean[x] = m;
      // Mean of the squares less the square of the mean; rounding can leave a flat window slightly
      // below zero, which the callers have to allow for.
      variance[x] = sq / n - m * m;
    }
  }
  void Reset() {
    std::memset(colSum, 0, sizeof(int64_t) * width);
    std::memset(colSq, 0, sizeof(int64_t) * width);
    top = 0;
    bottom = -1;
  }
};

}  // namespace

VKIP_API(int) V_BitmapAdaptiveWienerFilter(BitmapRecord* bitmap, int windowSize, double noise, uint32_t /*flags*/) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  if (bitmap->bitDepth != 8) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  if (width < 1 || height < 1) return VKIP_ERR_PARAM;
  // The window is 2 * half + 1 wide, so sizes 4 and 5 both give 5, as does a size of 1 or less.
  int half = windowSize > 1 ? windowSize / 2 : 2;
  // A window this large already covers the whole bitmap from any pixel, so the cap changes no
  // result and keeps y + half small.
  half = std::min(half, std::max(width, height));

  const size_t area = static_cast<size_t>(width) * height;
  ScopedBlock<uint8_t> pixels(VK_ALLOC(area, 1));
  // Two column rows of width and two prefix rows of width + 1: for width 100 they start at 0, 100,
  // 200 and 301 and end at 402.
  ScopedBlock<int64_t> sums(VK_ALLOC(4 * static_cast<size_t>(width) + 2, sizeof(int64_t)));
  ScopedBlock<double> stats(VK_ALLOC(2 * static_cast<size_t>(width), sizeof(double)));
  ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(width), 1));
  if (!pixels || !sums || !stats || !out) return VKIP_ERR_FAIL;
  {
    int r = BeginImageAccess(bitmap, 0);
    for (int y = 0; y < height && r >= 0; ++y)
      r = ReadImageRow(bitmap, pixels.get() + static_cast<size_t>(y) * width, y, width);
    // The access is closed after a failed row too, with the error passed through r.
    r = EndImageAccess(bitmap, 1, r);
    if (r < 0) return r;
  }
  WindowStats ws{width, height, half, pixels.get(), sums.get(), sums.get() + width, sums.get() + 2 * width,
                 sums.get() + 3 * width + 1};
  double* mean = stats.get();
  double* variance = stats.get() + width;
  // A noise of zero, below zero or NaN asks for an estimate: the mean of all the local variances,
  // which takes a full pass of its own.
  if (!(noise > 0)) {
    double total = 0.0;
    ws.Reset();
    for (int y = 0; y < height; ++y) {
      ws.Row(y, mean, variance);
      for (int x = 0; x < width; ++x) total += variance[x];
    }
    noise = std::max(total / (static_cast<double>(width) * height), 0.0);
  }

  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  BitmapRecord* b = copy.get();
  // The estimating pass may have left the window at the last row, and without it the sums are
  // still unset.
  ws.Reset();
  int r = BeginImageAccess(b, 0);
  for (int y = 0; y < height && r >= 0; ++y) {
    ws.Row(y, mean, variance);
    const uint8_t* p = pixels.get() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const double v = variance[x], m = mean[x];
      // Where the variance is no more than the noise, the pixel becomes the mean. Otherwise part
      // of its contrast stays: v = 400 and noise = 100 give f = 0.75, so a 200 over a mean of 120
      // becomes 180. As noise is not negative, v is above zero in the division.
      const double f = v > noise ? (v - noise) / v : 0.0;
      const double rr = m + f * (p[x] - m);
      // Fractions are dropped, not rounded to nearest: 180.7 gives 180. The clamp must precede the
      // cast, which could not hold values outside 0 to 255.
      const double t = std::trunc(rr + 10.0) - 10.0;
      out[x] = static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
    }
    r = WriteImageRow(b, out.get(), y, width);
  }
  r = EndImageAccess(b, 1, r);
  if (r < 0) return r;
  return copy.HandOverTo(bitmap);
}
