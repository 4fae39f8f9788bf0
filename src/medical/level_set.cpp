// Level set segmentation by region competition: a curve on an integer
// label plane moves between the mean colours inside and outside it (in
// YCbCr), then is smoothed by a Gaussian of its sign; the object found
// becomes the bitmap's region. Only the two boundary lists are visited
// after the start.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_segmentation.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int8_t kInterior = 3, kInner = 1, kOuter = -1, kExterior = -3;

struct Ycc {
  int32_t y, cb, cr;
};

// Integer BT.601 (the shifts round toward minus infinity).
Ycc ToYcc(int32_t r, int32_t g, int32_t b) {
  return Ycc{((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
             ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

// The evolution's state. Sums, counts and speeds are 64-bit: 32-bit colour
// sums overflow above about 8.4 million pixels, and the speed for large
// weights.
struct LevelSetContext {
  int32_t status = VKIP_OK;
  PixelIndexList lout, lin;
  ScopedBlock<int8_t> labels;
  ScopedBlock<uint8_t> colours;  // B, G, R per pixel, rows packed
  ScopedBlock<int32_t> kernel;   // 5 x 5
  int32_t w = 0, h = 0, rowStride = 0;
  uint8_t lastRed = 0, lastGreen = 0, lastBlue = 0;
  Ycc in{}, out{};
  int32_t inRed = 0, inGreen = 0, inBlue = 0, outRed = 0, outGreen = 0, outBlue = 0;
  int32_t weightY = 10, weightCb = 10, weightCr = 10;
  int32_t insideWeight = 0, outsideWeight = 0;
  int64_t redIn = 0, redOut = 0, greenIn = 0, greenOut = 0, blueIn = 0, blueOut = 0, countIn = 0, countOut = 0;
  int32_t changed = 1, converged = 0, cycleOnePasses = 0, linSwitched = 0, loutSwitched = 0, done = 0;
  int32_t passLimit = 0, running = 1, sweep = 0, sweepsPerIteration = 3, pass = 0, passesPerIteration = 30;
  int32_t smallChangeStreak = 0, currentInner = 0, previousInner = 0;

  ~LevelSetContext() {
    lout.Free();
    lin.Free();
  }

  int8_t& Label(int32_t p) { return labels[static_cast<size_t>(p)]; }
  // Calls f(q) for the 4-neighbours inside the image: above, left, right,
  // below.
  template <class F>
  void ForNeighbours(int32_t p, F f) {
    const int32_t x = p % w, y = p / w;
    if (y > 0) f(p - w);
    if (x > 0) f(p - 1);
    if (x + 1 < w) f(p + 1);
    if (y + 1 < h) f(p + w);
  }
  void MoveColour(int32_t p, bool toOutside) {
    const uint8_t* c = colours.get() + 3 * static_cast<size_t>(p);
    const int sign = toOutside ? 1 : -1;
    redIn -= sign * c[2];
    greenIn -= sign * c[1];
    blueIn -= sign * c[0];
    redOut += sign * c[2];
    greenOut += sign * c[1];
    blueOut += sign * c[0];
    countIn -= sign;
    countOut += sign;
  }
};

void UpdateRegionMeans(LevelSetContext& c) {
  auto mean = [](int64_t sum, int64_t count, int32_t none) {
    return count != 0 ? static_cast<int32_t>(sum / count) : none;
  };
  c.inRed = mean(c.redIn, c.countIn, 0);
  c.inGreen = mean(c.greenIn, c.countIn, 0);
  c.inBlue = mean(c.blueIn, c.countIn, 0);
  c.outRed = mean(c.redOut, c.countOut, 255);
  c.outGreen = mean(c.greenOut, c.countOut, 255);
  c.outBlue = mean(c.blueOut, c.countOut, 255);
  c.in = ToYcc(c.inRed, c.inGreen, c.inBlue);
  c.out = ToYcc(c.outRed, c.outGreen, c.outBlue);
}

// Positive when the pixel fits the outside better.
int64_t ColourSpeed(LevelSetContext& c, int32_t p) {
  const uint8_t* px = c.colours.get() + 3 * static_cast<size_t>(p);
  c.lastBlue = px[0];
  c.lastGreen = px[1];
  c.lastRed = px[2];
  const Ycc v = ToYcc(c.lastRed, c.lastGreen, c.lastBlue);
  auto distance = [&](const Ycc& m) {
    const int64_t dy = v.y - m.y, db = v.cb - m.cb, dr = v.cr - m.cr;
    return c.weightY * dy * dy + c.weightCb * db * db + c.weightCr * dr * dr;
  };
  return distance(c.in) * c.insideWeight - distance(c.out) * c.outsideWeight;
}

void CleanInnerList(LevelSetContext& c) {
  for (PixelIndexNode* n = c.lin.head; !PixelIndexList::IsSentinel(n);) {
    const int32_t p = n->value;
    bool edge = false;
    c.ForNeighbours(p, [&](int32_t q) { edge |= c.Label(q) < 1; });
    if (edge) {
      n = n->next;
    } else {
      c.Label(p) = kInterior;
      PixelIndexList::RemoveAt(n);
    }
  }
}

void CleanOuterList(LevelSetContext& c) {
  for (PixelIndexNode* n = c.lout.head; !PixelIndexList::IsSentinel(n);) {
    const int32_t p = n->value;
    bool edge = false;
    c.ForNeighbours(p, [&](int32_t q) { edge |= c.Label(q) >= 0; });
    if (edge) {
      n = n->next;
    } else {
      c.Label(p) = kExterior;
      PixelIndexList::RemoveAt(n);
    }
  }
}

// Moves the list point under a walk to the other list with label `label`
// (the walk node then holds the next point); its 4-neighbours labelled
// `from` get `to` and join `grown`.
int MovePoint(LevelSetContext& c, PixelIndexNode* n, PixelIndexList& into, int8_t label, int8_t from, int8_t to,
              PixelIndexList& grown) {
  const int32_t p = n->value;
  PixelIndexList::RemoveAt(n);
  VKIP_TRY(into.Push(p));
  c.Label(p) = label;
  int r = VKIP_OK;
  c.ForNeighbours(p, [&](int32_t q) {
    if (r == VKIP_OK && c.Label(q) == from) {
      c.Label(q) = to;
      r = grown.Push(q);
    }
  });
  return r;
}

// An inner point goes out; interior neighbours become inner points.
int SwitchOut(LevelSetContext& c, PixelIndexNode* n) { return MovePoint(c, n, c.lout, kOuter, kInterior, kInner, c.lin); }
// An outer point comes in; exterior neighbours become outer points.
int SwitchIn(LevelSetContext& c, PixelIndexNode* n) { return MovePoint(c, n, c.lin, kInner, kExterior, kOuter, c.lout); }

int CycleOne(LevelSetContext& c) {
  c.linSwitched = 0;
  UpdateRegionMeans(c);
  for (PixelIndexNode* n = c.lin.head; !PixelIndexList::IsSentinel(n);) {
    if (ColourSpeed(c, n->value) >= 1) {
      c.MoveColour(n->value, true);
      VKIP_TRY(SwitchOut(c, n));
      c.linSwitched = 1;
    } else {
      n = n->next;
    }
  }
  if (c.linSwitched) CleanOuterList(c);
  c.loutSwitched = 0;
  for (PixelIndexNode* n = c.lout.head; !PixelIndexList::IsSentinel(n);) {
    if (ColourSpeed(c, n->value) < 0) {
      c.MoveColour(n->value, false);
      VKIP_TRY(SwitchIn(c, n));
      c.loutSwitched = 1;
    } else {
      n = n->next;
    }
  }
  if (c.loutSwitched) CleanInnerList(c);
  if (!c.linSwitched && !c.loutSwitched) c.changed = 0;
  ++c.cycleOnePasses;
  if (c.changed == 0 || c.cycleOnePasses >= c.passLimit) c.running = 0;
  return VKIP_OK;
}

// The Gaussian-weighted sign of the labels around p (positions outside the
// image take p's own label).
int32_t SmoothedSign(LevelSetContext& c, int32_t p) {
  const int32_t x = p % c.w, y = p / c.w;
  const int own = c.Label(p) > 0 ? 1 : -1;
  int32_t sum = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int32_t xx = x + dx, yy = y + dy;
      const int s = xx < 0 || yy < 0 || xx >= c.w || yy >= c.h ? own : (c.Label(yy * c.w + xx) > 0 ? 1 : -1);
      sum += c.kernel[(dy + 2) * 5 + dx + 2] * s;
    }
  return sum;
}

int EvolveLevelSet(LevelSetContext& c) {
  while (!c.done) {
    for (c.pass = 0; c.pass < c.passesPerIteration && c.running; ++c.pass) VKIP_TRY(CycleOne(c));
    for (c.sweep = 0; c.sweep < c.sweepsPerIteration; ++c.sweep) {
      const bool counting = c.sweep == c.sweepsPerIteration - 1;
      for (PixelIndexNode* n = c.lin.head; !PixelIndexList::IsSentinel(n);) {
        if (counting) ++c.currentInner;
        if (SmoothedSign(c, n->value) < 0) {
          c.MoveColour(n->value, true);
          VKIP_TRY(SwitchOut(c, n));
        } else {
          n = n->next;
        }
      }
    }
    const int32_t largest = std::max(c.previousInner, c.currentInner);
    const bool small = largest != 0 &&
                       std::fabs(static_cast<double>(c.previousInner - c.currentInner)) / largest < 0.01;
    if (small) {
      if (++c.smallChangeStreak >= 3) c.converged = 1;
    } else {
      c.smallChangeStreak = 0;
    }
    c.previousInner = c.currentInner;
    c.currentInner = 0;
    if (c.converged || c.cycleOnePasses >= c.passLimit || !c.running) c.done = 1;
  }
  return VKIP_OK;
}

// The start: the bitmap's region (or the image inset by 20 pixels, given
// to the bitmap) splits the pixels into inner and outer points.
int InitLevelSet(LevelSetContext& c, BitmapRecord* b, int32_t outsideWeight, int32_t insideWeight) {
  VKIP_TRY(c.lout.Create());
  VKIP_TRY(c.lin.Create());
  c.w = b->pixelWidth;
  c.h = b->pixelHeight;
  c.rowStride = b->rowStride;
  const size_t n = static_cast<size_t>(c.w) * static_cast<size_t>(c.h);
  c.labels.reset(static_cast<int8_t*>(VK_ALLOC(n, 1)));
  c.colours.reset(static_cast<uint8_t*>(VK_ALLOC(n, 3)));
  if (!c.labels || !c.colours) return VKIP_ERR_FAIL;
  c.insideWeight = insideWeight;
  c.outsideWeight = outsideWeight;
  c.passLimit = 5 * std::min(c.w, c.h);
  if (!ImageHasRegion(b)) {
    const RECT inset{20, 20, c.w - 20, c.h - 20};
    VKIP_TRY(SetImageRegionRect(b, nullptr, &inset, VKP_COMBINE_SET));
  }
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(b->rowStride), 1));
  if (!row) return VKIP_ERR_FAIL;
  for (int32_t y = 0; y < c.h; ++y) {
    VKIP_TRY(ReadImageRow(b, row.get(), y, b->rowStride));
    for (int32_t x = 0; x < c.w; ++x) {
      const int32_t p = y * c.w + x;
      uint8_t* dst = c.colours.get() + 3 * static_cast<size_t>(p);
      dst[0] = row[3 * x];
      dst[1] = row[3 * x + 1];
      dst[2] = row[3 * x + 2];
      const bool inside = IsPointInImageRegion(b, y, x) != 0;
      (inside ? c.blueIn : c.blueOut) += dst[0];
      (inside ? c.greenIn : c.greenOut) += dst[1];
      (inside ? c.redIn : c.redOut) += dst[2];
      ++(inside ? c.countIn : c.countOut);
      c.Label(p) = inside ? kInner : kOuter;
      VKIP_TRY(inside ? c.lin.Push(p) : c.lout.Push(p));
    }
  }
  CleanInnerList(c);
  CleanOuterList(c);
  UpdateRegionMeans(c);
  c.kernel.reset(static_cast<int32_t*>(VK_ALLOC(25, sizeof(int32_t))));
  if (!c.kernel) return VKIP_ERR_FAIL;
  for (int r = 0; r < 5; ++r)
    for (int col = 0; col < 5; ++col)
      c.kernel[5 * r + col] =
          static_cast<int32_t>(std::exp(-((col - 2) * (col - 2) + (r - 2) * (r - 2)) / 8.0) * 100000.0 + 0.5);
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_LevelsetBitmapRgn(BitmapRecord* bitmap, int32_t outsideWeight, int32_t insideWeight) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  // The evolution runs on a 24-bit copy, so that a failure leaves the
  // caller's bitmap whole: data, format and region.
  WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  BitmapRecord* b = work.get();
  if (b->bitDepth != 24) {
    if (b->stateFlags & VKB_STATE_SIGNED) VKIP_TRY(vkip::Muted([&] { return ConvertSignedToUnsigned(b, 3, 0); }));
    VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  }
  LevelSetContext c;
  VKIP_TRY(InitLevelSet(c, b, outsideWeight, insideWeight));
  VKIP_TRY(EvolveLevelSet(c));
  VKIP_TRY(ClearImageRegion(b));
  // The object as a 1-bit mask, white where the label is positive.
  WorkingBitmap mask;
  VKIP_TRY(vkip::Muted([&] { return mask.Duplicate(b); }));
  {
    ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(mask->rowStride), 1));
    if (!row) return VKIP_ERR_FAIL;
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        const uint8_t v = c.Label(y * c.w + x) > 0 ? 255 : 0;
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
      }
      VKIP_TRY(WriteImageRow(mask.get(), row.get(), y, mask->rowStride));
    }
  }
  VKIP_TRY(vkip::Muted(
      [&] { return ChangeBitsPerPixel(mask.get(), mask.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  return vkip::Muted([&] { return SetImageRegionMask(bitmap, nullptr, mask.get(), VKP_COMBINE_SET); });
}
