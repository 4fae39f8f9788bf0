// Mean-shift filter: edge-keeping smoothing of colour pictures in YIQ.
//
// Every pixel starts from its own colour m. The samples of the disc of
// radius r around it (coordinates outside the bitmap read at the nearest
// edge) whose squared colour distance to m, truncated, is at most c^2 give
// a new m (their mean colour) and a new position (their mean position);
// this repeats while colour and position together still move by more than
// 3 and fewer than 100 rounds were made. The disc stays centred on the
// pixel; the position only enters the measure of the move.
//
// The picture is worked on a 24-bit copy turned to the top-left view; Y, I
// and Q are computed once per pixel into tables kept column by column (the
// outer loop runs over columns). The result goes back at the caller's
// depth: grey pictures through the grey conversion, colour ones through the
// depth conversion.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_colour.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;

struct Offset {
  int32_t dx, dy;
  ptrdiff_t linear;  // dx * height + dy in the column-major tables
};

struct Tables {
  float* y;
  float* i;
  float* q;
  int width, height;
  size_t At(int x, int yy) const { return static_cast<size_t>(x) * static_cast<size_t>(height) + yy; }
};

inline int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// One pixel: iterates its colour and answers the final m.
template <bool kInterior>
void ShiftPixel(const Tables& t, const Offset* offsets, size_t count, int x, int y, float limit,
                float* outY, float* outI, float* outQ) {
  const size_t centre = t.At(x, y);
  float mY = t.y[centre], mI = t.i[centre], mQ = t.q[centre];
  int px = x, py = y;
  for (int round = 0; round < 100; ++round) {
    float sY = 0.0f, sI = 0.0f, sQ = 0.0f;
    int64_t sx = 0, sy = 0;
    int32_t n = 0;
    for (size_t k = 0; k < count; ++k) {
      const Offset& o = offsets[k];
      size_t at;
      if (kInterior)
        at = static_cast<size_t>(static_cast<ptrdiff_t>(centre) + o.linear);
      else
        at = t.At(Clamp(x + o.dx, t.width - 1), Clamp(y + o.dy, t.height - 1));
      const float dY = t.y[at] - mY, dI = t.i[at] - mI, dQ = t.q[at] - mQ;
      const float d = dY * dY + dI * dI + dQ * dQ;
      // trunc(d) <= c^2 exactly when d < c^2 + 1 (d is never negative).
      if (d < limit) {
        sY += t.y[at];
        sI += t.i[at];
        sQ += t.q[at];
        sx += x + o.dx;
        sy += y + o.dy;
        ++n;
      }
    }
    // A refined colour may lie too far from every sample; it is kept then.
    if (n == 0) break;
    const float k = 1.0f / static_cast<float>(n);
    const float nY = sY * k, nI = sI * k, nQ = sQ * k;
    const int nx = static_cast<int>(static_cast<double>(static_cast<float>(sx) * k) + 0.5);
    const int ny = static_cast<int>(static_cast<double>(static_cast<float>(sy) * k) + 0.5);
    const float eY = nY - mY, eI = nI - mI, eQ = nQ - mQ;
    const float shift = static_cast<float>((nx - px) * (nx - px) + (ny - py) * (ny - py)) +
                        (eY * eY + eI * eI + eQ * eQ);
    mY = nY;
    mI = nI;
    mQ = nQ;
    px = nx;
    py = ny;
    if (!(shift > 3.0f)) break;
  }
  *outY = mY;
  *outI = mI;
  *outQ = mQ;
}

// Back to RGB: each value truncated toward zero, its low 8 bits kept.
inline void YiqToRgb(float y, float i, float q, uint8_t* r, uint8_t* g, uint8_t* b) {
  const float fr = y + 0.9563f * i + 0.621f * q;
  const float fg = y - 0.2721f * i - 0.6473f * q;
  const float fb = y - 1.107f * i + 1.7046f * q;
  *r = static_cast<uint8_t>(static_cast<int32_t>(fr) & 0xFF);
  *g = static_cast<uint8_t>(static_cast<int32_t>(fg) & 0xFF);
  *b = static_cast<uint8_t>(static_cast<int32_t>(fb) & 0xFF);
}

// Filters the 24-bit top-left copy in place. Reports 20, 40, 60 and 80.
int MeanShiftCore(BitmapRecord* work, int radius, uint32_t colorRadius, vkip::ExportFrame& frame) {
  const int width = work->pixelWidth, height = work->pixelHeight;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const int64_t r = radius;

  // The disc's offsets, dx outer and dy inner.
  int64_t discCount = 0;
  for (int64_t dx = -r; dx <= r; ++dx)
    for (int64_t dy = -r; dy <= r; ++dy)
      if (dx * dx + dy * dy <= r * r) ++discCount;
  ScopedBlock<Offset> offsets(VK_ALLOC(static_cast<size_t>(discCount), sizeof(Offset)));
  ScopedBlock<float> ty(VK_ALLOC(pixels, sizeof(float)));
  ScopedBlock<float> ti(VK_ALLOC(pixels, sizeof(float)));
  ScopedBlock<float> tq(VK_ALLOC(pixels, sizeof(float)));
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(work->rowStride) + 8u, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(pixels, 3));
  if (!offsets || !ty || !ti || !tq || !row || !out) return VKIP_ERR_FAIL;
  {
    size_t k = 0;
    for (int64_t dx = -r; dx <= r; ++dx)
      for (int64_t dy = -r; dy <= r; ++dy)
        if (dx * dx + dy * dy <= r * r)
          offsets[k++] = {static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                          static_cast<ptrdiff_t>(dx * height + dy)};
  }

  const vkip::Rgb24Layout lay(work);
  Tables t{ty.get(), ti.get(), tq.get(), width, height};
  for (int y = 0; y < height; ++y) {
    VKIP_TRY(ReadImageRow(work, row.get(), y, work->rowStride));
    const uint8_t* p = row.get();
    for (int x = 0; x < width; ++x, p += 3) {
      const int32_t R = p[lay.r], G = p[lay.g], B = p[lay.b];
      const size_t at = t.At(x, y);
      t.y[at] = static_cast<float>(2990 * R + 5870 * G + 1140 * B) / 10000.0f;
      t.i[at] = static_cast<float>(5957 * R - 2744 * G - 3212 * B) / 10000.0f;
      t.q[at] = static_cast<float>(2114 * R - 5226 * G + 3111 * B) / 10000.0f;
    }
  }

  const float limit = static_cast<float>(colorRadius * colorRadius + 1u);
  vkip::FifthsProgress fifths(&frame, width, height);
  for (int x = 0; x < width; ++x) {
    const bool columnInside = x - r >= 0 && x + r < width;
    for (int y = 0; y < height; ++y) {
      VKIP_TRY(fifths.At(x, y));
      float mY, mI, mQ;
      if (columnInside && y - r >= 0 && y + r < height)
        ShiftPixel<true>(t, offsets.get(), static_cast<size_t>(discCount), x, y, limit, &mY, &mI, &mQ);
      else
        ShiftPixel<false>(t, offsets.get(), static_cast<size_t>(discCount), x, y, limit, &mY, &mI, &mQ);
      uint8_t* o = out.get() + (static_cast<size_t>(y) * width + x) * 3;
      YiqToRgb(mY, mI, mQ, &o[lay.r], &o[lay.g], &o[lay.b]);
    }
  }

  for (int y = 0; y < height; ++y) {
    std::memset(row.get(), 0, static_cast<size_t>(work->rowStride));
    std::memcpy(row.get(), out.get() + static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
    VKIP_TRY(WriteImageRow(work, row.get(), y, work->rowStride));
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_MeanShiftFilterBitmap(BitmapRecord* bitmap, int spatialRadius, uint32_t colorRadius,
                                      uint32_t flags) {
  (void)flags;
  if (spatialRadius < 0) return VKIP_ERR_PARAM;
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  if (colorRadius > 255) return VKIP_ERR_PARAM;

  const int depth = bitmap->bitDepth;
  const int order = bitmap->channelOrder;
  const bool grey = IsGrayImage(bitmap) != 0;

  // The work is done on a copy, which replaces the caller's data only once
  // everything has succeeded.
  vkip::WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  if (depth != 24)
    VKIP_TRY(vkip::Muted(
        [&] { return ChangeBitsPerPixel(work.get(), work.get(), VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  if (work->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, work.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));

  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.StartProgress(true));
  VKIP_FRAME_TRY(frame, frame.Report(0));
  VKIP_FRAME_TRY(frame, MeanShiftCore(work.get(), spatialRadius, colorRadius, frame));

  // Back to the caller's depth: grey as grey, colour as colour.
  if (depth != 24) {
    const int r = vkip::Muted([&] {
      return grey ? ConvertToGray(work.get(), depth)
                  : ChangeBitsPerPixel(work.get(), work.get(), VKIP_BITMAP_RECORD_SIZE, depth, order == 1 ? 1u : 0u,
                                       0, nullptr, 0, 0, 0);
    });
    VKIP_FRAME_TRY(frame, r);
  }
  VKIP_TRY(frame.Finish(VKIP_OK));
  return vkip::HandOverTurned(work, bitmap);
}
