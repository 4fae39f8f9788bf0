// Frame registration and averaging of stent enhancement: the similarity
// that carries a frame's markers onto the reference markers, the warp of
// the frame's region through it, the per-pixel sums and counts, and the
// render of the average stretched to the output's range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;

// The bilinear warp in 7-bit fixed point: output (X, Y) reads the frame at
// (rowX + X dx + Y ex, rowY + X dy + Y ey) / 128; positions whose 2 x 2
// block leaves the frame are skipped.
template <class T>
void WarpRows(const uint8_t* buffer, size_t stride, int w, int h, int32_t dx, int32_t dy, int32_t ex, int32_t ey,
              int32_t rowX, int32_t rowY, uint8_t* mask, int32_t* values) {
  auto sample = [&](int x, int y) -> int32_t {
    T v;
    std::memcpy(&v, buffer + static_cast<size_t>(y) * stride + sizeof(T) * static_cast<size_t>(x), sizeof(T));
    return v;
  };
  auto put = [&](int X, int Y, int32_t px, int32_t py) {
    const int32_t xi = px >> 7, yi = py >> 7;
    const int32_t fx = px & 127, fy = py & 127;
    const int32_t s00 = sample(xi, yi), s10 = sample(xi + 1, yi);
    const int32_t s01 = sample(xi, yi + 1), s11 = sample(xi + 1, yi + 1);
    const int32_t top = (s10 - s00) * fx + (s00 << 7);
    const int32_t bottom = (s11 - s01) * fx + (s01 << 7);
    const size_t i = static_cast<size_t>(Y) * w + X;
    values[i] = ((((bottom - top) >> 7) * fy) + top) >> 7;
    mask[i] = 1;
  };
  // Along a row the position is linear in X, so the columns whose 2 x 2
  // block lies in the frame form one run, found by exact division. That
  // needs positions far from wrapping; otherwise every column is tested.
  const int64_t reach = std::abs(int64_t{rowX}) + std::abs(int64_t{rowY}) +
                        (std::abs(int64_t{dx}) + std::abs(int64_t{dy})) * w +
                        (std::abs(int64_t{ex}) + std::abs(int64_t{ey})) * h;
  if (reach >= (int64_t{1} << 30) || w < 2 || h < 2) {
    for (int Y = 0; Y < h; ++Y, rowX += ex, rowY += ey) {
      int32_t px = rowX, py = rowY;
      for (int X = 0; X < w; ++X, px += dx, py += dy) {
        const int32_t xi = px >> 7, yi = py >> 7;
        if (xi < 0 || xi >= w - 1 || yi < 0 || yi >= h - 1) continue;
        put(X, Y, px, py);
      }
    }
    return;
  }
  auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  // The X with lo <= a + X d <= hi, narrowed into [*first, *last].
  auto narrow = [&](int64_t a, int64_t d, int64_t lo, int64_t hi, int64_t* first, int64_t* last) {
    if (d == 0) {
      if (a < lo || a > hi) *last = *first - 1;
      return;
    }
    if (d < 0) {
      const int64_t l = lo;
      lo = -hi;
      hi = -l;
      a = -a;
      d = -d;
    }
    *first = std::max(*first, -floorDiv(a - lo, d));  // ceil((lo - a) / d)
    *last = std::min(*last, floorDiv(hi - a, d));
  };
  const int64_t xHigh = int64_t{128} * (w - 1) - 1, yHigh = int64_t{128} * (h - 1) - 1;
  for (int Y = 0; Y < h; ++Y, rowX += ex, rowY += ey) {
    int64_t first = 0, last = w - 1;
    narrow(rowX, dx, 0, xHigh, &first, &last);
    narrow(rowY, dy, 0, yHigh, &first, &last);
    int32_t px = rowX + static_cast<int32_t>(first) * dx, py = rowY + static_cast<int32_t>(first) * dy;
    for (int64_t X = first; X <= last; ++X, px += dx, py += dy) put(static_cast<int>(X), Y, px, py);
  }
}

}  // namespace

int SimilarityFromMarkers(SimilarityParams* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t X1,
                          int32_t Y1, int32_t X2, int32_t Y2) {
  if (!out) return 0;
  const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
  const float fx2 = static_cast<float>(x2), fy2 = static_cast<float>(y2);
  const float m[16] = {fx1, fy1, 1, 0, fx2, fy2, 1, 0, fy1, -fx1, 0, 1, fy2, -fx2, 0, 1};
  const float r[4] = {static_cast<float>(X1), static_cast<float>(X2), static_cast<float>(Y1), static_cast<float>(Y2)};
  float inv[16];
  if (InvertMatrixFloat(m, inv, 4) != 1) return 0;
  float p[4];
  for (int i = 0; i < 4; ++i) {
    float acc = 0;
    for (int j = 0; j < 4; ++j) acc += inv[4 * i + j] * r[j];
    p[i] = acc;
  }
  *out = SimilarityParams{p[0], p[1], p[2], p[3]};
  return 1;
}

int WarpToReference(const BitmapRecord* frame, const SimilarityParams* params, uint8_t* mask, int32_t* values) {
  if (!frame || !params || !mask || !values) return 0;
  if (!(frame->stateFlags & VKB_STATE_ALLOCATED) || (frame->bitDepth != 8 && frame->bitDepth != 16)) return 0;
  const int w = frame->pixelWidth, h = frame->pixelHeight;
  const size_t stride = static_cast<size_t>(frame->rowStride);
  // The rows in place when they can be addressed, else a copy of them.
  vkip::DirectRows direct(const_cast<BitmapRecord*>(frame));
  ScopedBlock<uint8_t> buffer;
  if (!direct.ok()) {
    buffer.reset(VK_ALLOC(stride * static_cast<size_t>(h), 1));
    if (!buffer) return VKIP_ERR_FAIL;
  }
  // The transform in row-vector form, (x, y, 1) T = (X, Y, 1), inverted:
  // output positions back to frame positions.
  float t[9] = {params->a, -params->b, 0, params->b, params->a, 0, params->tx, params->ty, 1};
  const int inverted = InvertMatrixFloat(t, t, 3);
  if (inverted != 1) return inverted;
  if (!direct.ok()) VKIP_TRY(CopyBitmapToBuffer(const_cast<BitmapRecord*>(frame), buffer.get()));
  const uint8_t* const base = direct.ok() ? direct.row(0) : buffer.get();

  const int32_t dx = static_cast<int32_t>(128 * t[0]), dy = static_cast<int32_t>(128 * t[1]);
  const int32_t ex = static_cast<int32_t>(128 * t[3]), ey = static_cast<int32_t>(128 * t[4]);
  const int32_t rowX = 64 + static_cast<int32_t>(128 * t[6]), rowY = 64 + static_cast<int32_t>(128 * t[7]);
  if (frame->bitDepth == 8) WarpRows<uint8_t>(base, stride, w, h, dx, dy, ex, ey, rowX, rowY, mask, values);
  else WarpRows<uint16_t>(base, stride, w, h, dx, dy, ex, ey, rowX, rowY, mask, values);
  return 1;
}

void AccumulateFrame(uint32_t* sum, uint32_t* count, const uint8_t* mask, const int32_t* values, size_t n,
                     bool remove) {
  if (!sum || !count || !mask || !values) return;
  for (size_t i = 0; i < n; ++i) {
    if (!mask[i]) continue;
    const uint32_t v = static_cast<uint32_t>(values[i]);
    if (!remove) {
      sum[i] += v;
      ++count[i];
    } else if (count[i] > 0) {
      sum[i] -= std::min(sum[i], v);
      --count[i];
    }
  }
}

int RenderStentImage(BitmapRecord* output, const uint32_t* count, const RECT* region, const uint32_t* sum) {
  if (!output || !count || !region || !sum) return VKIP_ERR_NULL;
  if (output->bitDepth != 8 && output->bitDepth != 16) return VKIP_ERR_PARAM;
  const RECT r = *region;
  if (r.left < 0 || r.top < 0 || r.right > output->pixelWidth || r.bottom > output->pixelHeight || r.left >= r.right ||
      r.top >= r.bottom)
    return VKIP_ERR_PARAM;
  const int W = r.right - r.left, H = r.bottom - r.top;
  const size_t n = static_cast<size_t>(W) * H;
  int64_t cmax = -1;
  for (size_t i = 0; i < n; ++i) cmax = std::max<int64_t>(cmax, count[i]);
  const size_t stride = static_cast<size_t>(output->rowStride);
  ScopedBlock<int32_t> avg(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  ScopedBlock<uint8_t> buffer(VK_ALLOC(stride * static_cast<size_t>(output->pixelHeight), 1));
  if (!avg || !buffer) return VKIP_ERR_FAIL;
  VKIP_TRY(CopyBitmapToBuffer(output, buffer.get()));

  const bool bytes = output->bitDepth == 8;
  auto at = [&](int x, int y) { return buffer.get() + static_cast<size_t>(y) * stride + (bytes ? x : 2 * x); };
  int32_t omin = 0x7FFFFFFF, omax = -0x7FFFFFFF;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      int32_t v;
      if (bytes) {
        v = *at(x, y);
      } else {
        uint16_t w;
        std::memcpy(&w, at(x, y), 2);
        v = w;
      }
      omin = std::min(omin, v);
      omax = std::max(omax, v);
    }
  int32_t amin = 0x7FFFFFFF, amax = -0x7FFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    avg[i] = static_cast<int32_t>(sum[i] / std::max<uint32_t>(count[i], 1));
    if (avg[i] != 0 && count[i] == cmax) {
      amin = std::min(amin, avg[i]);
      amax = std::max(amax, avg[i]);
    }
  }
  // Without a qualifying pixel there is no range to stretch: the averages
  // are written as they are, clamped to the output's range.
  const bool stretch = amin <= amax;
  const int64_t range = stretch && amax != amin ? int64_t{amax} - amin : 1;
  const int64_t scale = static_cast<int64_t>(static_cast<float>(omax - omin) / static_cast<float>(range) * 1024.0f);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int64_t a = avg[static_cast<size_t>(y) * W + x];
      // 64-bit: the scale reaches 65535 x 1024 and border averages lie far
      // below the stretch's minimum.
      const int64_t v = stretch ? ((a - amin) * scale + (int64_t{omin} << 10)) >> 10 : a;
      const int32_t c = static_cast<int32_t>(std::clamp<int64_t>(v, omin, omax));
      if (bytes) {
        *at(r.left + x, r.top + y) = static_cast<uint8_t>(c);
      } else {
        const uint16_t w = static_cast<uint16_t>(c);
        std::memcpy(at(r.left + x, r.top + y), &w, 2);
      }
    }
  VKIP_TRY(CopyBufferToBitmap(output, buffer.get()));
  MarkImageChanged(output);
  return VKIP_OK;
}

namespace {

// One frame's contribution through its pair: warped from the crop and
// added to or removed from the tables. A pair that cannot be solved, or a
// warp that fails, changes nothing.
int Contribute(const BitmapRecord* crop, const MarkerPair& pair, const MarkerPair& reference, uint8_t* mask,
               int32_t* values, uint32_t* sums, uint32_t* counts, bool remove) {
  SimilarityParams p;
  if (!SimilarityFromMarkers(&p, pair.x1, pair.y1, pair.x2, pair.y2, reference.x1, reference.y1, reference.x2,
                             reference.y2))
    return VKIP_OK;
  const size_t n = static_cast<size_t>(crop->pixelWidth) * crop->pixelHeight;
  std::memset(mask, 0, n);
  std::memset(values, 0, n * sizeof(int32_t));
  const int r = WarpToReference(crop, &p, mask, values);
  if (r < 0) return r;
  if (r == 1) AccumulateFrame(sums, counts, mask, values, n, remove);
  return VKIP_OK;
}

// The work of the update and unselect exports: the output takes the
// source's data, the frame's region is cropped, oldPair (when given) is
// removed, newPair added or removed, and the average rendered.
int UpdateFrame(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame, const MarkerPair* oldPair,
                const MarkerPair* newPair, bool removeNew, uint32_t* sums, uint32_t* counts, const RECT* region,
                const MarkerPair* reference) {
  if (!output || !source || !frame || !newPair || !sums || !counts || !region || !reference) return VKIP_ERR_NULL;
  const RECT r = *region;
  const bool inside = r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
                      r.right <= output->pixelWidth && r.bottom <= output->pixelHeight &&
                      r.right <= frame->pixelWidth && r.bottom <= frame->pixelHeight;
  if (!inside) return VKIP_ERR_PARAM;
  VKIP_TRY(CopyImageData(output, source));
  vkip::WorkingBitmap crop;
  VKIP_TRY(vkip::Muted([&] {
    return CropImageCopy(crop.get(), frame, VKIP_BITMAP_RECORD_SIZE, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }));
  const size_t n = static_cast<size_t>(crop->pixelWidth) * crop->pixelHeight;
  ScopedBlock<uint8_t> mask(VK_ALLOC(n, 1));
  ScopedBlock<int32_t> values(VK_ALLOC(n, sizeof(int32_t)));
  if (!mask || !values) return VKIP_ERR_FAIL;
  if (oldPair) VKIP_TRY(Contribute(crop.get(), *oldPair, *reference, mask.get(), values.get(), sums, counts, true));
  VKIP_TRY(Contribute(crop.get(), *newPair, *reference, mask.get(), values.get(), sums, counts, removeNew));
  return RenderStentImage(output, counts, &r, sums);
}

}  // namespace

VKIP_API(int) V_UpdateStentImage2(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame,
                                  const MarkerPair* oldPair, const MarkerPair* newPair, uint32_t* sums,
                                  uint32_t* counts, const RECT* region, const MarkerPair* referencePair,
                                  int removeOld) {
  if (removeOld && !oldPair) return VKIP_ERR_NULL;
  return UpdateFrame(output, source, frame, removeOld ? oldPair : nullptr, newPair, false, sums, counts, region,
                     referencePair);
}

VKIP_API(int) V_UpdateStentImage(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame,
                                 const MarkerPair* oldPair, const MarkerPair* newPair, uint32_t* sums,
                                 uint32_t* counts, RECT region, const MarkerPair* referencePair, int removeOld) {
  return V_UpdateStentImage2(output, source, frame, oldPair, newPair, sums, counts, &region, referencePair, removeOld);
}

VKIP_API(int) V_UnSelectFrame2(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame,
                               const MarkerPair* pair, uint32_t* sums, uint32_t* counts, const RECT* region,
                               const MarkerPair* referencePair, int flag) {
  return UpdateFrame(output, source, frame, nullptr, pair, flag == 1, sums, counts, region, referencePair);
}

VKIP_API(int) V_UnSelectFrame(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame, const MarkerPair* pair,
                              uint32_t* sums, uint32_t* counts, RECT region, const MarkerPair* referencePair,
                              int flag) {
  return V_UnSelectFrame2(output, source, frame, pair, sums, counts, &region, referencePair, flag);
}
