// Optical mark reading of caller-given zones: each zone is read on its own
// cropped, thresholded 1-bit copy, by its black fraction (ink mode) or by
// the pixel counts of rectangular and elliptical regions inside the zone's
// largest component (shape modes).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_omr.h"

namespace {

using vkip::WorkingBitmap;

constexpr int kZoneThreshold = 181;

// Every working depth goes to ink (below the level) black, the rest white.
int ThresholdZone(BitmapRecord* copy) {
  return ThresholdImage(copy, kZoneThreshold, 255, 0x000000, 0xFFFFFF, 0);
}

struct Counts {
  uint64_t black = 0, white = 0;
};

// Black and white pixels of the 1-bit copy (inside its region when it has
// one).
int CountPixels(const BitmapRecord* copy, Counts* c) {
  uint64_t bins[256];
  VKIP_TRY(GetHistogram(copy, bins, 256, 17, 0, 0));
  c->black = bins[0];
  c->white = bins[255];
  return VKIP_OK;
}

// trunc() of a product that is mathematically an integer often lands just
// below it (100 x (0.6 - 0.5) is 9.999...); the tolerance keeps such a
// value on its integer, toward zero as the confidences want.
int Trunc(double v) { return static_cast<int>(std::trunc(v + (v >= 0 ? 1e-9 : -1e-9))); }

void Decide(OmrZoneRecord* zone, int state, int confidence) {
  zone->_nState = state;
  zone->_uConfidence = static_cast<uint32_t>(std::clamp(confidence, 0, 100));
}

// Black and white counts of the region set by `set` on the copy.
template <class SetRegion>
int MeasureRegion(BitmapRecord* copy, SetRegion&& set, Counts* c) {
  VKIP_TRY(set());
  return CountPixels(copy, c);
}

}  // namespace

namespace vkip {

int ClassifyOmrMark(BitmapRecord* copy, OmrZoneRecord* zone, const OmrMarkCandidate& cand, int fillLevel) {
  zone->_nState = 0;
  if (ImageHasRegion(copy)) ClearImageRegion(copy);
  const int32_t h = cand.bottom - cand.top, w = cand.right - cand.left;
  const double area = static_cast<double>(std::abs(h)) * w;
  const double pixels = cand.pixelCount;
  if (pixels > 0.85 * area) {
    Decide(zone, 1, 100);
    return VKIP_OK;
  }
  // Stroke thickness: the thinnest frame inside the box that can hold the
  // component's pixels.
  const int64_t span = static_cast<int64_t>(w) + std::abs(h);
  int64_t i = 2;
  while (i * (span - i) < pixels && i < span) i += 2;
  const int32_t t = static_cast<int32_t>(i / 2);
  const RECT inner = {cand.left + t, cand.top + t, cand.right - t, cand.bottom - t};
  const RECT shrunk = {inner.left + 2, inner.top + 2, inner.right - 2, inner.bottom - 2};
  auto ellipse = [&](const RECT& r) { return [copy, r] { return SetImageRegionEllipse(copy, nullptr, &r, VKP_COMBINE_SET); }; };
  Counts c;

  if (fillLevel == VKIP_OMR_LEVEL_LOW || fillLevel == VKIP_OMR_LEVEL_MEDIUM || fillLevel == VKIP_OMR_LEVEL_HIGH) {
    VKIP_TRY(MeasureRegion(copy, ellipse(shrunk), &c));
    const uint64_t total = c.black + c.white;
    if (total == 0 || c.black == 0) {
      Decide(zone, 0, 100);
      return VKIP_OK;
    }
    const double r = static_cast<double>(c.black) / static_cast<double>(total);
    // Per level: the fill ratio above which the mark is filled, the slope
    // of the filled confidence and the offset of the empty one.
    struct Level {
      double limit, slope, emptyOffset;
    };
    const Level lv = fillLevel == VKIP_OMR_LEVEL_HIGH     ? Level{0.95, 250.0, 0.2}
                     : fillLevel == VKIP_OMR_LEVEL_MEDIUM ? Level{0.5, 100.0, 0.5}
                                                          : Level{0.25, 65.0, 0.75};
    const double base = fillLevel == VKIP_OMR_LEVEL_HIGH ? 0.8 : lv.limit;
    if (r > lv.limit) Decide(zone, 1, 50 + Trunc(lv.slope * (r - base)));
    else Decide(zone, 0, 50 + (100 - Trunc(100.0 * (r + lv.emptyOffset))) / 2);
    return VKIP_OK;
  }

  // The default reading: the inner rectangle, the ellipse inscribed in it
  // and that ellipse shrunk by 2, each deciding when it can.
  VKIP_TRY(MeasureRegion(copy, [copy, &inner] { return SetImageRegionRect(copy, nullptr, &inner, VKP_COMBINE_SET); }, &c));
  uint64_t total = c.black + c.white;
  double r = total ? static_cast<double>(c.black) / static_cast<double>(total) : 0.0;
  if (total == 0) return Decide(zone, 1, 100), VKIP_OK;
  if (r > 0.5) return Decide(zone, 1, 75 + Trunc(50.0 * (r - 0.5))), VKIP_OK;
  if (c.black == 0) return Decide(zone, 0, 100), VKIP_OK;

  VKIP_TRY(MeasureRegion(copy, ellipse(inner), &c));
  total = c.black + c.white;
  r = total ? static_cast<double>(c.black) / static_cast<double>(total) : 0.0;
  if (total == 0) return Decide(zone, 1, 100), VKIP_OK;
  if (r > 0.25) return Decide(zone, 1, 75 + Trunc(32.5 * (r - 0.25))), VKIP_OK;
  if (c.black == 0) return Decide(zone, 0, 100), VKIP_OK;

  VKIP_TRY(MeasureRegion(copy, ellipse(shrunk), &c));
  total = c.black + c.white;
  r = total ? static_cast<double>(c.black) / static_cast<double>(total) : 0.0;
  if (total == 0) return Decide(zone, 1, 100), VKIP_OK;
  if (c.black <= 12 && r <= 0.1) return Decide(zone, 0, 100 - Trunc(100.0 * r)), VKIP_OK;
  Decide(zone, 1, 75 + Trunc(25.0 * r));
  return VKIP_OK;
}

int ReadOmrZone(BitmapRecord* bitmap, OmrZoneRecord* zone, int32_t flags) {
  CallbackMute mute;
  WorkingBitmap work;
  BitmapRecord* copy = work.get();
  const RECT& z = zone->_rcBounds;
  VKIP_TRY(CropImageCopy(copy, bitmap, VKIP_BITMAP_RECORD_SIZE, z.left, z.top, z.right - z.left, z.bottom - z.top));
  if (copy->channelOrder == 5)
    VKIP_TRY(ChangeBitsPerPixel(copy, copy, VKIP_BITMAP_RECORD_SIZE, copy->bitDepth, VKB_CBPP_TABLE, 0, nullptr, 0, 0, 0));
  if (ImageHasRegion(copy)) VKIP_TRY(ClearImageRegion(copy));
  // Small zones are enlarged to a shorter side of 50 so that the fixed
  // sizes below (6-pixel sides, 50-pixel counts, 2-pixel margins) apply.
  {
    const double w = copy->pixelWidth, h = copy->pixelHeight;
    if (w + h < 100) {
      const int nw = w >= h ? static_cast<int>(w / h * 50.0) : 50;
      const int nh = w >= h ? 50 : static_cast<int>(h / w * 50.0);
      VKIP_TRY(ResizeImage(copy, nw, nh, 0));
    }
  }
  VKIP_TRY(ThresholdZone(copy));
  if (copy->bitDepth != 1) VKIP_TRY(ChangeBitsPerPixel(copy, copy, VKIP_BITMAP_RECORD_SIZE, 1, VKB_CBPP_PLAIN, 0, nullptr, 0, 0, 0));

  const int mode = flags & 0x0F, level = flags & 0xF0;
  Counts c;
  VKIP_TRY(CountPixels(copy, &c));
  const uint64_t n = static_cast<uint64_t>(copy->pixelWidth) * static_cast<uint64_t>(copy->pixelHeight);
  if (c.black == n || 100 * c.white < std::max<uint64_t>(c.black, 1)) {
    Decide(zone, 1, 100);
    return VKIP_OK;
  }
  if (c.white == n && mode <= 2) {
    Decide(zone, 0, 100);
    return VKIP_OK;
  }
  const double total = static_cast<double>(std::max<uint64_t>(c.black + c.white, 1));

  if (mode == VKIP_OMR_MODE_INK) {
    const double ratio = static_cast<double>(c.black) / total;
    bool filled;
    switch (level) {
      case VKIP_OMR_LEVEL_HIGH: filled = ratio > 0.7; break;
      case VKIP_OMR_LEVEL_MEDIUM: filled = ratio > 0.4; break;
      case VKIP_OMR_LEVEL_LOW: filled = ratio > 0.1; break;
      default: filled = c.black > 4; break;
    }
    Decide(zone, filled ? 1 : 0, 100);
    return VKIP_OK;
  }

  // The shape reading on the content rectangle with a pixel of margin.
  RECT trim;
  VKIP_TRY(V_GetAutoTrimRect(copy, 0, &trim, 0));
  {
    const int l = std::max(trim.left - 1, 0), t = std::max(trim.top - 1, 0);
    const int r = std::min(trim.right + 1, copy->pixelWidth - 1), b = std::min(trim.bottom + 1, copy->pixelHeight - 1);
    VKIP_TRY(CropImage(copy, l, t, r - l, b - t));
  }
  const uint64_t black0 = c.black;
  VKIP_TRY(V_MinFilterBitmap(copy, 2, 0));
  VKIP_TRY(ThresholdZone(copy));

  OmrMarkCandidate cand = {-1, 0, 0, 0, 0, 0};
  {
    ObjectRecord* recs = nullptr;
    int count = 0, tooMany = 0;
    VKIP_TRY(CollectObjectRecords(copy, &recs, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany, kObjectFilterNone,
                                  nullptr, nullptr, 1, 0, 0));
    ScopedBlock<ObjectRecord> owned(recs);
    int64_t best = -1;
    for (int i = 0; i < count; ++i) {
      const int64_t a = static_cast<int64_t>(std::abs(recs[i].bottom - recs[i].top)) * (recs[i].right - recs[i].left);
      if (a > best) {
        best = a;
        cand.index = i;
      }
    }
    if (cand.index >= 0) {
      const ObjectRecord& o = recs[cand.index];
      cand.pixelCount = o.pixelCount;
      cand.left = o.left;
      cand.top = o.top;
      cand.right = o.right + 1;
      cand.bottom = o.bottom + 1;
    }
  }
  // A one-pixel frame is cut off; the candidate moves with it.
  VKIP_TRY(CropImage(copy, 1, 1, copy->pixelWidth - 2, copy->pixelHeight - 2));
  if (cand.index < 0) {
    Decide(zone, 0, 100);
    return VKIP_OK;
  }
  cand.left = std::max(cand.left - 1, 0);
  cand.top = std::max(cand.top - 1, 0);
  cand.right = std::clamp(cand.right - 1, 0, copy->pixelWidth);
  cand.bottom = std::clamp(cand.bottom - 1, 0, copy->pixelHeight);

  if (level == VKIP_OMR_LEVEL_HIGH) {
    VKIP_TRY(CountPixels(copy, &c));
    // How far the minimum filter spread the ink: a thin outline (or specks)
    // grows much, a solid mark not at all.
    const double growth = (100.0 / (4.0 * static_cast<double>(static_cast<int32_t>(black0)))) *
                          static_cast<double>(static_cast<int32_t>(c.black) - static_cast<int32_t>(black0));
    if (growth == 0) return Decide(zone, 1, 100), VKIP_OK;
    if (growth >= 60) return Decide(zone, 0, 75), VKIP_OK;
    if (cand.pixelCount < 50 || cand.bottom - cand.top < 6 || cand.right - cand.left < 6)
      return Decide(zone, 0, 100), VKIP_OK;
  }
  return ClassifyOmrMark(copy, zone, cand, level);
}

}  // namespace vkip

VKIP_API(int) V_IntOMR(BitmapRecord* bitmap, OmrZoneRecord* zones, uint32_t count, const int32_t* flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  if (zones == nullptr || flags == nullptr) return VKIP_ERR_PARAM;
  if (zones[0].recordSize != VKIP_OMR_ZONE_RECORD_SIZE) return VKIP_ERR_SIZE;

  vkip::ExportFrame frame;
  VKIP_TRY(frame.TurnToTopLeftAndKeep(bitmap));
  VKIP_FRAME_TRY(frame, frame.StartProgress(false));
  if (count == 0) return frame.Finish(frame.Report(100));
  const int32_t width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  for (uint32_t k = 0; k < count; ++k) {
    RECT& z = zones[k]._rcBounds;
    const int64_t g = std::min<int64_t>(int64_t(z.right) - z.left, std::abs(int64_t(z.bottom) - z.top)) / 15;
    z.left = static_cast<int32_t>(std::clamp<int64_t>(z.left - g, 0, INT32_MAX));
    z.top = static_cast<int32_t>(std::clamp<int64_t>(z.top - g, 0, INT32_MAX));
    z.right = static_cast<int32_t>(std::clamp<int64_t>(z.right + g, INT32_MIN, width - 1));
    z.bottom = static_cast<int32_t>(std::clamp<int64_t>(z.bottom + g, INT32_MIN, height - 1));
    VKIP_FRAME_TRY(frame, vkip::ReadOmrZone(bitmap, &zones[k], flags[k]));
    VKIP_FRAME_TRY(frame, frame.Report(static_cast<int>(99ull * (k + 1) / count)));
  }
  return frame.Finish(frame.Report(100));
}

VKIP_API(int) V_OMR(BitmapRecord* bitmap, OmrZoneRecord* zones, uint32_t count, int32_t value) {
  vkip::ScopedBlock<int32_t> flags(VK_ALLOC(std::max<size_t>(count, 1), sizeof(int32_t)));
  if (!flags) return VKIP_ERR_FAIL;
  std::fill(flags.get(), flags.get() + count, value);
  return V_IntOMR(bitmap, zones, count, flags.get());
}
