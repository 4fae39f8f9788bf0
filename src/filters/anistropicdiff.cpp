// Tensor-driven anisotropic diffusion of the three colour channels.
//
// Each iteration builds, from the colour gradients, the structure tensor of
// every pixel and from its eigen decomposition a diffusion tensor that
// smooths strongly along the edge direction and weakly across it; the image
// then evolves innerSteps times by the trace of that tensor times its
// Hessian, with a time step scaled to the largest velocity.
//
// The export brings the bitmap to three channels (16-bit channels for deep
// grey and deep colour, so that no sample loses its low byte; 8-bit
// channels otherwise), moves signed data into the unsigned range, limits the
// work to the region's bounding box when there is one, and undoes all of it
// on the way out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;

struct DiffusionParams {
  uint32_t iterations;
  uint32_t innerSteps;
  float stepFactor;
  float p;  // exponent of the diffusivity along edges
  float q;  // exponent across edges
  float contrastScale;
  uint32_t saveInterval;
};

int CheckParams(const DiffusionParams& d) {
  // Written as "not above 0" so that a parameter that is not a number is
  // refused too.
  if (!(d.stepFactor > 0.0f) || !(d.p > 0.0f) || !(d.q > 0.0f) || !(d.contrastScale > 0.0f))
    return VKIP_ERR_PARAM;
  if (d.saveInterval > d.iterations) return VKIP_ERR_PARAM;
  // Every saveInterval-th iteration is written back: 0 names none.
  if (d.saveInterval == 0 && d.iterations > 0) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// The channels of the work bitmap as planes of floats (red, green, blue),
// read and written through whole stored rows.
class ChannelPlanes {
 public:
  int Read(BitmapRecord* b) {
    W_ = b->pixelWidth;
    H_ = b->pixelHeight;
    wide_ = b->bitDepth == 48;
    // Stored order: B, G, R for colour order 1, R, G, B otherwise.
    red_ = b->channelOrder == 1 ? 2 : 0;
    const size_t n = static_cast<size_t>(W_) * H_;
    planes_.reset(VK_ALLOC(3 * n, sizeof(float)));
    row_.reset(VK_ALLOC(static_cast<size_t>(b->rowStride), 1));
    if (!planes_ || !row_) return VKIP_ERR_FAIL;
    for (int y = 0; y < H_; ++y) {
      VKIP_TRY(ReadImageRow(b, row_.get(), y, b->rowStride));
      float* r = Plane(0) + static_cast<size_t>(y) * W_;
      float* g = Plane(1) + static_cast<size_t>(y) * W_;
      float* bl = Plane(2) + static_cast<size_t>(y) * W_;
      for (int x = 0; x < W_; ++x) {
        r[x] = static_cast<float>(Channel(x, red_));
        g[x] = static_cast<float>(Channel(x, 1));
        bl[x] = static_cast<float>(Channel(x, 2 - red_));
      }
    }
    return VKIP_OK;
  }

  int Write(BitmapRecord* b) {
    const uint32_t mask = wide_ ? 0xFFFFu : 0xFFu;
    for (int y = 0; y < H_; ++y) {
      VKIP_TRY(ReadImageRow(b, row_.get(), y, b->rowStride));
      const float* r = Plane(0) + static_cast<size_t>(y) * W_;
      const float* g = Plane(1) + static_cast<size_t>(y) * W_;
      const float* bl = Plane(2) + static_cast<size_t>(y) * W_;
      for (int x = 0; x < W_; ++x) {
        SetChannel(x, red_, static_cast<uint32_t>(r[x]) & mask);
        SetChannel(x, 1, static_cast<uint32_t>(g[x]) & mask);
        SetChannel(x, 2 - red_, static_cast<uint32_t>(bl[x]) & mask);
      }
      VKIP_TRY(WriteImageRow(b, row_.get(), y, b->rowStride));
    }
    return VKIP_OK;
  }

  float* Plane(int c) { return planes_.get() + static_cast<size_t>(c) * W_ * H_; }
  int W() const { return W_; }
  int H() const { return H_; }

 private:
  uint32_t Channel(int x, int c) const {
    if (!wide_) return row_[3 * static_cast<size_t>(x) + c];
    uint16_t v;
    std::memcpy(&v, row_.get() + 6 * static_cast<size_t>(x) + 2 * c, 2);
    return v;
  }
  void SetChannel(int x, int c, uint32_t v) {
    if (!wide_) {
      row_[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>(v);
      return;
    }
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(row_.get() + 6 * static_cast<size_t>(x) + 2 * c, &w, 2);
  }

  int W_ = 0, H_ = 0, red_ = 0;
  bool wide_ = false;
  ScopedBlock<float> planes_;
  ScopedBlock<uint8_t> row_;
};


// s to the power -e as a float: 1 / sqrt(s) for e = 0.5 and 1 / s for
// e = 1, the usual exponents, without the general power.
inline float Power(float s, float e) {
  const double d = s;
  if (e == 0.5f) return static_cast<float>(1.0 / std::sqrt(d));
  if (e == 1.0f) return static_cast<float>(1.0 / d);
  return static_cast<float>(std::pow(d, -static_cast<double>(e)));
}

// The diffusion tensors (T11, T12, T22 per pixel) of the current image.
// The structure tensor of one row (G11, G12, G22 per pixel, summed over
// the channels in the order red, green, blue) into g (3 W floats).
void StructureRow(ChannelPlanes& img, int y, float* g, float c1, float c2) {
  const int W = img.W(), H = img.H();
  float* g11 = g;
  float* g12 = g + W;
  float* g22 = g + 2 * W;
  std::fill(g, g + 3 * static_cast<size_t>(W), 0.0f);
  for (int ch = 0; ch < 3; ++ch) {
    const float* P = img.Plane(ch);
    const float* up = P + static_cast<size_t>(y > 0 ? y - 1 : 0) * W;
    const float* mid = P + static_cast<size_t>(y) * W;
    const float* down = P + static_cast<size_t>(y + 1 < H ? y + 1 : H - 1) * W;
    auto add = [&](int x, int xm, int xp) {
      const float pp = down[xp], pm = up[xp], mp = down[xm], mm = up[xm];
      const float Ix = c1 * (pp + pm - mp - mm) + c2 * (mid[xp] - mid[xm]);
      const float Iy = c1 * (pp + mp - pm - mm) + c2 * (down[x] - up[x]);
      g11[x] += Ix * Ix;
      g12[x] += Ix * Iy;
      g22[x] += Iy * Iy;
    };
    // Edge columns with their clamped neighbours, the rest straight.
    add(0, 0, W > 1 ? 1 : 0);
    for (int x = 1; x < W - 1; ++x) add(x, x - 1, x + 1);
    if (W > 1) add(W - 1, W - 2, W - 1);
  }
}

void DiffusionTensors(ChannelPlanes& img, float* T, float* g, double K, float p, float q) {
  const int W = img.W(), H = img.H();
  const float root2 = static_cast<float>(std::pow(2.0, 0.5));
  const float c1 = (2.0f - root2) / 4.0f;
  const float c2 = (root2 - 1.0f) / 2.0f;
  const double invK = 1.0 / K;
  for (int y = 0; y < H; ++y) {
    const size_t r0 = static_cast<size_t>(y) * W;
    StructureRow(img, y, g, c1, c2);
    for (int x = 0; x < W; ++x) {
      const double g11 = g[x], g12 = g[W + x], g22 = g[2 * W + x];
      const double t = g11 + g22;
      const double det = g11 * g22 - g12 * g12;
      // Rounding can make t^2 - 4 det slightly negative for a nearly
      // isotropic tensor; the root is then 0.
      const double d = std::sqrt(std::max(t * t - 4.0 * det, 0.0));
      double l1 = (t - d) / 2.0, l2 = (t + d) / 2.0;
      if (t > 0.0 && l1 != 0.0)
        l2 = det / l1;
      else if (t <= 0.0 && l2 != 0.0)
        l1 = det / l2;
      float s = static_cast<float>(l2 * invK);
      s = s + 1.0f;
      s = s + static_cast<float>(l1 * invK);
      const float fA = Power(s, p);
      const float fC = Power(s, q);
      double e1, e2;
      const double a = g11 - l1;
      if (std::fabs(g12) > std::fabs(a)) {
        e1 = (l1 - g11) / g12;
        e2 = 1.0;
      } else if (a != 0.0) {
        e1 = 1.0;
        e2 = -g12 / a;
      } else {
        e1 = 0.0;
        e2 = 1.0;
      }
      const double inv = 1.0 / std::sqrt(e1 * e1 + e2 * e2);
      const float u = static_cast<float>(e2 * inv), w = static_cast<float>(e1 * inv);
      float* Tp = T + 3 * (r0 + x);
      Tp[0] = w * w * fC + u * u * fA;
      Tp[1] = u * w * (fA - fC);
      Tp[2] = w * w * fA + u * u * fC;
    }
  }
}

// One update step: all velocities first, then the time step from their
// extremes, then every value. No step is taken when every velocity is 0.
void UpdateStep(ChannelPlanes& img, const float* T, float* V, float stepFactor, double S, float lo, float hi) {
  const int W = img.W(), H = img.H();
  const size_t n = static_cast<size_t>(W) * H;
  for (int ch = 0; ch < 3; ++ch) {
    const float* P = img.Plane(ch);
    float* Vc = V + ch * n;
    for (int y = 0; y < H; ++y) {
      const size_t r0 = static_cast<size_t>(y) * W;
      const float* up = P + static_cast<size_t>(y > 0 ? y - 1 : 0) * W;
      const float* mid = P + r0;
      const float* down = P + static_cast<size_t>(y + 1 < H ? y + 1 : H - 1) * W;
      const float* Tr = T + 3 * r0;
      float* Vr = Vc + r0;
      auto velocity = [&](int x, int xm, int xp) {
        const float* Tp = Tr + 3 * x;
        const float centre = mid[x];
        return Tp[0] * (mid[xp] + mid[xm] - 2.0f * centre) +
               0.5f * Tp[1] * (down[xp] + up[xm] - down[xm] - up[xp]) +
               Tp[2] * (down[x] + up[x] - 2.0f * centre);
      };
      // Edge columns with their clamped neighbours, the rest straight.
      Vr[0] = velocity(0, 0, W > 1 ? 1 : 0);
      for (int x = 1; x < W - 1; ++x) Vr[x] = velocity(x, x - 1, x + 1);
      if (W > 1) Vr[W - 1] = velocity(W - 1, W - 2, W - 1);
    }
  }
  float vmax = V[0], vmin = V[0];
  for (size_t i = 0; i < 3 * n; ++i) {
    vmax = std::max(vmax, V[i]);
    vmin = std::min(vmin, V[i]);
  }
  const float top = std::max(std::fabs(vmax), std::fabs(vmin));
  if (!(top > 0.0f)) return;
  const double dt = static_cast<double>(stepFactor / top) * S;
  float* P = img.Plane(0);
  for (size_t i = 0; i < 3 * n; ++i) {
    const float v = static_cast<float>(static_cast<double>(P[i]) + static_cast<double>(V[i]) * dt);
    P[i] = std::min(std::max(v, lo), hi);
  }
}

// Where the core's write-backs go: the work bitmap itself, or, in region
// mode, the crop pasted into the caller's bitmap at the box (the caller's
// region keeps the paste inside it).
struct Output {
  BitmapRecord* work;
  BitmapRecord* target;  // null without a region
  RECT box;
};

int WriteBack(ChannelPlanes& img, const Output& out) {
  VKIP_TRY(img.Write(out.work));
  if (!out.target) return VKIP_OK;
  return vkip::Muted([&] {
    return CombineImages(out.target, out.box.left, out.box.top, out.box.right - out.box.left,
                         out.box.bottom - out.box.top, out.work, 0, 0, 0x120);
  });
}

int AnisotropicDiffusionCore(const Output& out, const DiffusionParams& d) {
  BitmapRecord* work = out.work;
  // The crop of region mode stays in the caller's stored orientation, so
  // that it pastes back at the box; the whole bitmap is turned to view 1.
  if (!out.target && work->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, work, work->recordSize, 1); }));
  ProgressState progress;
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(StartProgress(&progress));
  VKIP_TRY(ReportProgress(&progress, 0));

  ChannelPlanes img;
  VKIP_TRY(img.Read(work));
  const size_t n = static_cast<size_t>(img.W()) * img.H();
  // Four running sums each, so that the additions overlap.
  const float* all = img.Plane(0);
  const size_t total = 3 * n;
  float lo = all[0], hi = lo;
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  for (size_t i = 0; i < total; ++i) {
    lo = std::min(lo, all[i]);
    hi = std::max(hi, all[i]);
    sums[i & 3] += all[i];
  }
  const double count = static_cast<double>(total);
  const double mean = ((sums[0] + sums[1]) + (sums[2] + sums[3])) / count;
  double sqs[4] = {0.0, 0.0, 0.0, 0.0};
  for (size_t i = 0; i < total; ++i) {
    const double e = all[i] - mean;
    sqs[i & 3] += e * e;
  }
  const double sq = (sqs[0] + sqs[1]) + (sqs[2] + sqs[3]);
  const double sigma = std::sqrt(sq / count);
  const double cs = static_cast<double>(d.contrastScale) * sigma / 256.0;
  const double K = cs * cs;
  const double S = 6.0 * sigma / 256.0;
  VKIP_TRY(ReportProgress(&progress, 10));

  // A uniform image (K = 0) has no edges to follow: it stays as it is.
  const bool diffuse = K > 0.0 && d.innerSteps > 0;
  ScopedBlock<float> T, V, G;
  if (diffuse && d.iterations > 0) {
    T.reset(VK_ALLOC(3 * n, sizeof(float)));
    V.reset(VK_ALLOC(3 * n, sizeof(float)));
    G.reset(VK_ALLOC(3 * static_cast<size_t>(img.W()), sizeof(float)));
    if (!T || !V || !G) return VKIP_ERR_FAIL;
  }
  for (uint32_t it = 1; it <= d.iterations; ++it) {
    if (diffuse) {
      DiffusionTensors(img, T.get(), G.get(), K, d.p, d.q);
      for (uint32_t s = 0; s < d.innerSteps; ++s) UpdateStep(img, T.get(), V.get(), d.stepFactor, S, lo, hi);
    }
    if (it % d.saveInterval == 0) VKIP_TRY(WriteBack(img, out));
    const int p = static_cast<int>(10 + static_cast<uint64_t>(85) * it / d.iterations);
    VKIP_TRY(ReportProgress(&progress, p));
  }
  if (d.iterations > 0 && d.saveInterval != d.iterations) VKIP_TRY(WriteBack(img, out));
  return ReportProgress(&progress, 100);
}

}  // namespace

VKIP_API(int) V_AnisotropicDiffusionBitmap(BitmapRecord* bitmap, uint32_t iterations, uint32_t innerSteps,
                                           float stepFactor, float alongEdgeExponent, float acrossEdgeExponent,
                                           float contrastScale, uint32_t saveInterval, uint32_t) {
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  const DiffusionParams params{iterations,         innerSteps,    stepFactor, alongEdgeExponent,
                               acrossEdgeExponent, contrastScale, saveInterval};
  // Parameters are refused before anything is converted or turned.
  VKIP_TRY(CheckParams(params));
  const int entryDepth = bitmap->bitDepth;

  // Signed data with negative samples move into the unsigned range.
  int32_t shift = 0;
  bool shifted = false;
  if (vkip::IsSigned(bitmap)) {
    // Deep grey is handed to the shift, which scans it (12-bit samples with
    // their sign) and leaves data without negative samples alone; other
    // signed data go to it only when their scan finds a negative sample.
    int32_t lo = -1;
    if (entryDepth <= 8 || !IsGrayImage(bitmap)) VKIP_TRY(ScanSampleRange(bitmap, &lo, nullptr));
    if (lo < 0) {
      VKIP_TRY(V_ShiftMinimumToZero(bitmap, &shift, 0));
      shifted = shift != 0;
    }
  }
  auto unshift = [&](int r) {
    if (!shifted) return r;
    const int b = V_ShiftZeroToNegative(bitmap, shift, bitmap->minSample, bitmap->maxSample, -220, 220, 0);
    return r != VKIP_OK ? r : b;
  };

  // Three channels: deep grey and deep colour with 16-bit channels.
  const bool grey = entryDepth != 24 && entryDepth != 48 && IsGrayImage(bitmap);
  int workDepth = entryDepth;
  if (entryDepth != 24 && entryDepth != 48) {
    const bool deep = grey ? (entryDepth == 12 || entryDepth == 16) : entryDepth == 64;
    workDepth = deep ? 48 : 24;
    const int r = vkip::Muted([&] {
      return ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, workDepth, VKB_CBPP_PLAIN, 0, nullptr, 0, 0, 0);
    });
    if (r != VKIP_OK) return unshift(r);
  }
  const int entryOrder = bitmap->channelOrder;
  auto convertBack = [&](int r) {
    if (workDepth != entryDepth) {
      const int b = vkip::Muted([&] {
        return grey ? ConvertToGray(bitmap, entryDepth)
                    : ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, entryDepth, VKB_CBPP_PLAIN, 0, nullptr,
                                         0, 0, 0);
      });
      // Grey palette data come back with a grey ramp; their colour order
      // is the caller's.
      if (b == VKIP_OK && grey && entryDepth <= 8) bitmap->channelOrder = entryOrder;
      if (r == VKIP_OK) r = b;
    }
    return unshift(r);
  };

  int r;
  if (ImageHasRegion(bitmap)) {
    // The region's bounding box is worked as a crop without a region; the
    // caller's bitmap keeps its region, which limits the paste.
    RECT box = {0, 0, 0, 0};
    vkip::WorkingBitmap crop;
    r = ImageRegionBox(bitmap, 0, &box);
    if (r == VKIP_OK && (box.right <= box.left || box.bottom <= box.top)) {
      r = convertBack(VKIP_OK);  // an empty region: nothing to diffuse
      return r;
    }
    if (r == VKIP_OK)
      r = vkip::Muted([&] {
        return CropImageCopy(crop.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, box.left, box.top, box.right - box.left,
                             box.bottom - box.top);
      });
    if (r == VKIP_OK) r = ClearImageRegion(crop.get());
    if (r == VKIP_OK) r = AnisotropicDiffusionCore(Output{crop.get(), bitmap, box}, params);
  } else {
    r = AnisotropicDiffusionCore(Output{bitmap, nullptr, {0, 0, 0, 0}}, params);
  }
  vkip::CallbackMute mute;
  r = convertBack(r);
  if (r == VKIP_OK) MarkImageChanged(bitmap);
  return r;
}
