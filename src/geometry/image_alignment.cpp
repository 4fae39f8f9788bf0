// Image alignment: a template is brought into a reference's frame from
// pairs of marks. The output holds both; the reference is placed unchanged,
// the template warped on by inverse mapping with bilinear samples, the two
// averaged where both are present and the rest filled with the darkest
// sample of either image.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_transform.h"

using vkip::PointF;

namespace {

// Keeps a coordinate in a range where the frame arithmetic cannot overflow.
constexpr double kCoordLimit = 1 << 30;

struct AlignedExtent {
  int width, height;  // output size
  int ox, oy;         // reference coordinates of output pixel (0, 0)
  int minX, maxX, minY, maxY;  // template border in reference coordinates
};

PointF MapThrough(const TransformBuffer& t, int modelSize, float x, float y) {
  return modelSize == 4 ? vkip::ApplyPerspective(t.m, x, y) : vkip::ApplyPolynomial(t.m, x, y);
}

// The output frame: the reference and the template's mapped border
// together, unless that is more than five reference sizes either way (or
// the border does not map to finite positions), when the frame is the
// reference alone.
AlignedExtent ComputeAlignedExtent(const TransformBuffer& toFirst, int refW, int refH, int tmplW, int tmplH,
                                   int modelSize) {
  double minX = INT_MAX, maxX = -INT_MAX, minY = INT_MAX, maxY = -INT_MAX;
  bool finite = true;
  auto visit = [&](int x, int y) {
    const PointF m = MapThrough(toFirst, modelSize, static_cast<float>(x), static_cast<float>(y));
    if (!std::isfinite(m.x) || !std::isfinite(m.y)) {
      finite = false;
      return;
    }
    const double cx = std::clamp(std::ceil(static_cast<double>(m.x)), -kCoordLimit, kCoordLimit);
    const double cy = std::clamp(std::ceil(static_cast<double>(m.y)), -kCoordLimit, kCoordLimit);
    minX = std::min(minX, cx);
    maxX = std::max(maxX, cx);
    minY = std::min(minY, cy);
    maxY = std::max(maxY, cy);
  };
  for (int x = 0; x < tmplW; ++x) {
    visit(x, 0);
    visit(x, tmplH - 1);
  }
  for (int y = 0; y < tmplH; ++y) {
    visit(0, y);
    visit(tmplW - 1, y);
  }
  AlignedExtent e;
  if (finite) {
    const double ox = std::min(minX, 0.0), oy = std::min(minY, 0.0);
    const double w = std::max(refW - 1.0, maxX) - ox + 1, h = std::max(refH - 1.0, maxY) - oy + 1;
    if (w <= 5.0 * refW && h <= 5.0 * refH) {
      e.width = static_cast<int>(w);
      e.height = static_cast<int>(h);
      e.ox = static_cast<int>(ox);
      e.oy = static_cast<int>(oy);
      e.minX = static_cast<int>(minX);
      e.maxX = static_cast<int>(maxX);
      e.minY = static_cast<int>(minY);
      e.maxY = static_cast<int>(maxY);
      return e;
    }
  }
  e.width = refW;
  e.height = refH;
  e.ox = e.oy = 0;
  e.minX = 0;
  e.maxX = refW - 1;
  e.minY = 0;
  e.maxY = refH - 1;
  return e;
}

// The smallest sample of the bitmap (every byte at 8 and 24 bits, every
// 16-bit word at 16 bits; 0 at other depths). 1, or -1.
int FindDarkestSample(const BitmapRecord* b, int* darkest) {
  const int bpp = b->bitDepth / 8;
  if (bpp != 1 && bpp != 2 && bpp != 3) {
    *darkest = 0;
    return VKIP_OK;
  }
  vkip::ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(b->rowStride), 1));
  if (!row) return VKIP_ERR_FAIL;
  int best = INT_MAX;
  const size_t count = static_cast<size_t>(b->pixelWidth) * bpp;
  for (int y = 0; y < b->pixelHeight; ++y) {
    VKIP_TRY(ReadImageRow(b, row.get(), y, b->rowStride));
    if (bpp == 2) {
      const uint16_t* w = reinterpret_cast<const uint16_t*>(row.get());
      best = std::min<int>(best, *std::min_element(w, w + b->pixelWidth));
    } else {
      best = std::min<int>(best, *std::min_element(row.get(), row.get() + count));
    }
  }
  *darkest = best;
  return VKIP_OK;
}

// count pixels of the fill value: bytes at 1 and 3 bytes per pixel, 16-bit
// words at 2; other sizes are left alone.
void FillSampleRow(uint8_t* row, int bpp, int count, int value) {
  if (bpp == 1 || bpp == 3) {
    std::memset(row, value & 0xFF, static_cast<size_t>(count) * bpp);
  } else if (bpp == 2) {
    uint16_t* w = reinterpret_cast<uint16_t*>(row);
    std::fill(w, w + count, static_cast<uint16_t>(value));
  }
}

// One channel value of the template at whole pixel (i, j).
template <class T>
inline float Sample(const uint8_t* data, size_t stride, int bpp, int i, int j, int k) {
  return static_cast<float>(reinterpret_cast<const T*>(data + static_cast<size_t>(j) * stride)[i * bpp + k]);
}

// Warps the template onto the output rows in [y0, y1) x [x0, x1), blending
// with the reference where it lies. T is the sample type, bpp the samples
// per pixel.
template <class T>
int WarpTemplateRows(const BitmapRecord* tmpl, BitmapRecord* out, const TransformBuffer& toSecond, int modelSize,
                     const AlignedExtent& e, int refW, int refH, int channels) {
  const int x0 = std::max(e.minX - e.ox, 0), x1 = std::min(e.maxX - e.ox, out->pixelWidth);
  const int y0 = std::max(e.minY - e.oy, 0), y1 = std::min(e.maxY - e.oy, out->pixelHeight);
  if (x0 >= x1 || y0 >= y1) return VKIP_OK;
  const size_t outStride = static_cast<size_t>(out->rowStride);
  vkip::ScopedBlock<uint8_t> rowBuf(VK_ALLOC(outStride, 1));
  vkip::ScopedBlock<T> warped(VK_ALLOC(static_cast<size_t>(out->pixelWidth) * channels, sizeof(T)));
  vkip::ScopedBlock<uint8_t> marks(VK_ALLOC(static_cast<size_t>(out->pixelWidth), 1));
  if (!rowBuf || !warped || !marks) return VKIP_ERR_FAIL;
  const float* a = toSecond.m;
  const float maxU = static_cast<float>(tmpl->pixelWidth - 2), maxV = static_cast<float>(tmpl->pixelHeight - 2);
  const uint8_t* td = tmpl->pixelData;
  const size_t ts = static_cast<size_t>(tmpl->rowStride);
  const int refX0 = -e.ox, refX1 = -e.ox + refW;  // reference columns of the output
  for (int y = y0; y < y1; ++y) {
    VKIP_TRY(ReadImageRow(out, rowBuf.get(), y, out->rowStride));
    std::memset(marks.get(), 0, static_cast<size_t>(out->pixelWidth));
    const float Y = static_cast<float>(y + e.oy);
    // Row-constant terms of the map.
    const float ub = a[1] * Y + a[4] * Y * Y + a[5], ua = a[0] + a[2] * Y;
    const float vb = a[7] * Y + a[10] * Y * Y + a[11], va = a[6] + a[8] * Y;
    const float pn = a[1] * Y + a[2], qn = a[4] * Y + a[5], dn = a[7] * Y + 1.0f;
    for (int x = x0; x < x1; ++x) {
      const float X = static_cast<float>(x + e.ox);
      float u, v;
      if (modelSize == 4) {
        const float q = 1.0f / (a[6] * X + dn);
        u = (a[0] * X + pn) * q;
        v = (a[3] * X + qn) * q;
      } else {
        u = a[3] * X * X + ua * X + ub;
        v = a[9] * X * X + va * X + vb;
      }
      if (!(u >= 1.0f && u <= maxU && v >= 1.0f && v <= maxV)) continue;
      const int i = static_cast<int>(std::floor(static_cast<double>(u)));
      const int j = static_cast<int>(std::floor(static_cast<double>(v)));
      const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j);
      for (int k = 0; k < channels; ++k) {
        const float p00 = Sample<T>(td, ts, channels, i, j, k), p01 = Sample<T>(td, ts, channels, i + 1, j, k);
        const float p10 = Sample<T>(td, ts, channels, i, j + 1, k), p11 = Sample<T>(td, ts, channels, i + 1, j + 1, k);
        const float top = p01 + (p00 - p01) * (1.0f - fx);
        const float bottom = p11 + (p10 - p11) * (1.0f - fx);
        warped.get()[static_cast<size_t>(x) * channels + k] = static_cast<T>(top * (1.0f - fy) + bottom * fy);
      }
      marks.get()[x] = 1;
    }
    T* o = reinterpret_cast<T*>(rowBuf.get());
    const bool refRow = y >= -e.oy && y <= refH - 1 - e.oy;
    for (int x = x0; x < x1; ++x) {
      if (!marks.get()[x]) continue;
      const bool onRef = refRow && x >= refX0 && x < refX1;
      for (int k = 0; k < channels; ++k) {
        const size_t s = static_cast<size_t>(x) * channels + k;
        const T t = warped.get()[s];
        o[s] = onRef ? static_cast<T>((static_cast<uint32_t>(o[s]) + t) >> 1) : t;
      }
    }
    VKIP_TRY(WriteImageRow(out, rowBuf.get(), y, out->rowStride));
  }
  return VKIP_OK;
}

// Fills the output, places the reference and warps the template on.
int BuildAlignedOutput(const BitmapRecord* ref, BitmapRecord* tmpl, BitmapRecord* out, const AlignedExtent& e,
                       int fill, const TransformBuffer& toSecond, int modelSize) {
  const int bpp = out->bitDepth / 8;
  const size_t stride = static_cast<size_t>(out->rowStride);
  vkip::ScopedBlock<uint8_t> row(VK_ALLOC_ZEROED(stride, 1));
  vkip::ScopedBlock<uint8_t> refRow(VK_ALLOC(static_cast<size_t>(ref->rowStride), 1));
  if (!row || !refRow) return VKIP_ERR_FAIL;
  FillSampleRow(row.get(), bpp, out->pixelWidth, fill);
  for (int y = 0; y < out->pixelHeight; ++y)
    if (y < -e.oy || y >= ref->pixelHeight - e.oy) VKIP_TRY(WriteImageRow(out, row.get(), y, out->rowStride));
  const size_t refBytes = static_cast<size_t>(ref->pixelWidth) * bpp;
  for (int r = 0; r < ref->pixelHeight; ++r) {
    VKIP_TRY(ReadImageRow(ref, refRow.get(), r, ref->rowStride));
    std::memcpy(row.get() + static_cast<size_t>(-e.ox) * bpp, refRow.get(), refBytes);
    VKIP_TRY(WriteImageRow(out, row.get(), r - e.oy, out->rowStride));
  }
  BeginImageAccess(tmpl, 0);
  int r;
  const int refW = ref->pixelWidth, refH = ref->pixelHeight;
  switch (tmpl->bitDepth) {
    case 8: r = WarpTemplateRows<uint8_t>(tmpl, out, toSecond, modelSize, e, refW, refH, 1); break;
    case 16: r = WarpTemplateRows<uint16_t>(tmpl, out, toSecond, modelSize, e, refW, refH, 1); break;
    case 24: r = WarpTemplateRows<uint8_t>(tmpl, out, toSecond, modelSize, e, refW, refH, 3); break;
    default: r = WarpTemplateRows<uint8_t>(tmpl, out, toSecond, modelSize, e, refW, refH, 4); break;
  }
  return EndImageAccess(tmpl, 0, r);
}

// Depth and view of one image for the alignment, in place: colour to 24
// bits, grey below 8 bits to 8, 16-bit grey kept, top-left view.
int PrepareAlignImage(BitmapRecord* b) {
  if (!IsGrayImage(b) && b->bitDepth != 24)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  if (b->bitDepth < 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(b, 8); }));
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_AlignImages(BitmapRecord* reference, BitmapRecord* templ, BitmapRecord* output,
                            const POINT* referencePoints, const POINT* templatePoints, int32_t count,
                            int32_t requestedSize) {
  if (!output) return VKIP_ERR_PARAM;
  output->stateFlags &= ~VKB_STATE_ALLOCATED;
  VKIP_TRY(vkip::CheckBitmap(reference, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(reference);
  VKIP_TRY(vkip::CheckBitmap(templ, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(templ);
  if (!referencePoints || !templatePoints || count < 1 || requestedSize < 0) return VKIP_ERR_PARAM;
  VKIP_TRY(PrepareAlignImage(reference));
  VKIP_TRY(PrepareAlignImage(templ));
  if (reference->bitDepth != templ->bitDepth) return VKIP_ERR_PARAM;
  if (reference->bitDepth == 12) return VKIP_ERR_DEPTH;
  for (BitmapRecord* b : {reference, templ})
    if (b->viewCode != 1)
      VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(b, b, VKIP_BITMAP_RECORD_SIZE, 1); }));
  if (!vkip::IsAddressable(templ)) VKIP_TRY(MakeImageConventional(templ));

  vkip::ScopedBlock<PointF> points(VK_ALLOC(static_cast<size_t>(count) * 2, sizeof(PointF)));
  if (!points) return VKIP_ERR_FAIL;
  PointF* P = points.get();
  PointF* Q = P + count;
  for (int i = 0; i < count; ++i) {
    P[i] = {static_cast<float>(referencePoints[i].x), static_cast<float>(referencePoints[i].y)};
    Q[i] = {static_cast<float>(templatePoints[i].x), static_cast<float>(templatePoints[i].y)};
  }
  TransformBuffer toFirst = {}, toSecond = {};
  float e1, e2;
  int modelSize = 0, found = 0;
  VKIP_TRY(EstimateBestTransform(P, Q, count, requestedSize, &toFirst, &toSecond, &e1, &e2, &modelSize, 1, nullptr,
                                 &found, nullptr, nullptr, nullptr, 0, 0));
  // Without a transform the template cannot be placed at all.
  if (found != 1) return VKIP_ERR_PARAM;

  const AlignedExtent e = ComputeAlignedExtent(toFirst, reference->pixelWidth, reference->pixelHeight,
                                               templ->pixelWidth, templ->pixelHeight, modelSize);
  int darkRef, darkTmpl;
  VKIP_TRY(FindDarkestSample(reference, &darkRef));
  VKIP_TRY(FindDarkestSample(templ, &darkTmpl));
  const int fill = std::min(darkRef, darkTmpl);
  VKIP_TRY(CreateImage(output, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, e.width, e.height,
                       reference->bitDepth, reference->channelOrder, reference->paletteEntries, 1, nullptr, 0));
  const int r = BuildAlignedOutput(reference, templ, output, e, fill, toSecond, modelSize);
  if (r != VKIP_OK) {
    FreeImageData(output);
    return r;
  }
  output->dpiX = reference->dpiX;
  output->dpiY = reference->dpiY;
  return VKIP_OK;
}
