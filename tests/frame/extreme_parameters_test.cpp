// Every integer parameter of the exports, one at a time, at the extremes of
// its type (INT_MIN, INT_MAX and the values just below it, 0, -1) on small
// pages: each call must come back (1 or a code) without undefined behaviour
// (this program runs under the sanitizer build too), without a leak, and
// with the caller's bitmap as it was whenever the answer is not 1.
// Iteration counts are left out: a caller asking for 2^31 iterations asks
// for that much work.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// Values close under INT_MAX catch sums that wrap when a small amount is added: INT_MAX - 6 plus 7
// is one past the range, while INT_MAX - 7 plus 7 just fits. INT_MIN has no positive counterpart
// in an int, so negating it overflows, and 0 is the case for a divisor or an empty size.
const std::vector<int> kExtremes = {INT_MIN,     INT_MAX,     INT_MAX - 1, INT_MAX - 2, INT_MAX - 3, INT_MAX - 4,
                                    INT_MAX - 5, INT_MAX - 6, INT_MAX - 7, 0,           -1};

// The mask keeps the result within 0 to 255, so it fits an 8-bit sample; x = 2, y = 3 gives 74 +
// 273 + 6 = 353, which becomes 97. Being a pure function of the position, it gives the same page
// for each value tried.
uint64_t Texture(int x, int y) { return static_cast<uint64_t>((x * 37 + y * 91 + (x * y) % 13) & 0xFF); }
// Makes blocks 3 wide and 5 high by integer division, and every third block along either axis is
// 0: at y = 0, x = 0 to 2 gives 0, x = 3 to 8 gives 1 and x = 9 gives 0 again. The values 0 and 1
// fit a 1-bit page.
uint64_t Ink(int x, int y) { return ((x / 3 + y / 5) % 3 == 0) ? 0 : 1; }

// One parameter under test. The call puts the given extreme into that parameter, keeps the other
// arguments ordinary, releases what it allocated itself and returns the export's answer unchanged,
// because the test decides by that answer whether the page must be untouched.
struct Case {
  const char* name;
  int bits;  // depth of the page the call gets
  std::function<int(BitmapRecord*, int)> call;
};

// A one-template list search with the given steps.
int CorrelationList(BitmapRecord* b, int xStep, int yStep) {
  // A fresh template is needed on each call, since the list keeps its data and destroys it at the
  // end.
  BitmapHolder t = MakeBitmap(8, 8, 8, Texture);
  VKImageList* list = CreateImageList();
  ImageListAppend(list, t.get(), VKIP_BITMAP_RECORD_SIZE);  // the list takes the data over
  // Clearing the flag tells the holder that it no longer owns the samples. Without this both the
  // list and the holder would release the same block.
  t->stateFlags &= ~VKB_STATE_ALLOCATED;
  POINT pts[4];
  uint32_t idx[4];
  int count = 0;
  // The 4 is the capacity of both pts and idx, so the two arrays and this argument must change
  // together.
  const int r = V_CorrelationListBitmap(b, list, pts, idx, 4, &count, xStep, yStep, 0, 0);
  DestroyImageList(list);
  return r;
}

// Line removal on a 1-bit page with one field of its options at v.
int LineRemove(BitmapRecord* b, int v, int field) {
  // The braces set the fields not named below to zero, among them _hRgn, which is tested after the
  // call.
  LineRemoveOptions o{};
  o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  o._uFlags = 0x400 | 0x800;  // the gap and the variance are read
  o._iMinLineLength = 20;
  o._iMaxLineWidth = 3;
  o._iWall = 3;
  o._iMaxWallPercent = 20;
  o._iGapLength = 2;
  o._iVariance = 2;
  o._uRemoveFlags = 2;
  // The index must match the numbers used in Cases(): 0 is the minimum length, 1 the largest
  // width, 2 the wall, 3 the wall percent, 4 the gap and 5 the variance. It is not range checked,
  // so a new field needs an entry here as well as a case there.
  int32_t* fields[] = {&o._iMinLineLength, &o._iMaxLineWidth, &o._iWall, &o._iMaxWallPercent, &o._iGapLength,
                       &o._iVariance};
  *fields[field] = v;
  const int r = V_LineRemoveBitmap(b, &o, nullptr, nullptr, 0);
  // The call can leave a region handle in the options, and from then on it belongs to the caller.
  // It is deleted whatever the result was, so that a refused call is cleaned up too.
  if (o._hRgn) DeleteObject(o._hRgn);
  return r;
}

// Border removal with one field of its options at v.
int BorderRemove(BitmapRecord* b, int v, int field) {
  // Works like LineRemove: ordinary values first, then one of them overwritten through the table.
  BorderRemoveOptions o{};
  o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
  o._uFlags = 0x800;
  o._uBorderToRemove = 15;
  o._iBorderPercent = 20;
  o._iWhiteNoiseLength = 3;
  o._iVariance = 3;
  // Index 0 is the border percent, 1 the white noise length and 2 the variance, in step with the
  // three cases that call this helper.
  int32_t* fields[] = {&o._iBorderPercent, &o._iWhiteNoiseLength, &o._iVariance};
  *fields[field] = v;
  return V_BorderRemoveBitmap(b, &o, nullptr, nullptr, 0);
}

// One case per integer parameter; the other arguments are ordinary values.
std::vector<Case> Cases() {
  // The lambdas capture nothing, so a case depends only on its page and on v, and cases can be
  // added or reordered freely. Where a parameter is unsigned, the cast turns -1 into 4294967295
  // and INT_MIN into 2147483648, so the negative extremes test the upper half of the unsigned
  // range.
  return {
      {"CorrelationBitmap maxPoints", 8,
       [](BitmapRecord* b, int v) {
         BitmapHolder t = MakeBitmap(8, 8, 8, Texture);
         std::vector<POINT> pts(16);
         int count = 0;
         // The count is capped at the 16 points that pts really holds, since a larger one would be
         // a false promise by the caller. INT_MAX therefore arrives as 16, while 0, -1 and INT_MIN
         // arrive as they are.
         return V_CorrelationBitmap(b, t.get(), pts.data(), v < 16 ? v : 16, &count, 1, 1, 50, 0);
       }},
      {"CorrelationBitmap xStep", 8,
       [](BitmapRecord* b, int v) {
         BitmapHolder t = MakeBitmap(8, 8, 8, Texture);
         POINT pts[4];
         int count = 0;
         // Only the step along x is extreme here; the step along y stays 1, so an answer can be
         // put down to one argument. The next case swaps the two.
         return V_CorrelationBitmap(b, t.get(), pts, 4, &count, v, 1, 0, 0);
       }},
      {"CorrelationBitmap yStep", 8,
       [](BitmapRecord* b, int v) {
         BitmapHolder t = MakeBitmap(8, 8, 8, Texture);
         POINT pts[4];
         int count = 0;
         return V_CorrelationBitmap(b, t.get(), pts, 4, &count, 1, v, 0, 0);
       }},
      {"CorrelationBitmap threshold", 8,
       [](BitmapRecord* b, int v) {
         BitmapHolder t = MakeBitmap(8, 8, 8, Texture);
         POINT pts[4];
         int count = 0;
         return V_CorrelationBitmap(b, t.get(), pts, 4, &count, 3, 3, v, 0);
       }},
      {"CorrelationListBitmap xStep", 8, [](BitmapRecord* b, int v) { return CorrelationList(b, v, 1); }},
      {"CorrelationListBitmap yStep", 8, [](BitmapRecord* b, int v) { return CorrelationList(b, 1, v); }},
      {"SigmaFilterBitmap windowSize", 8, [](BitmapRecord* b, int v) { return V_SigmaFilterBitmap(b, v, 2, 0.2f, 0, 0); }},
      {"SigmaFilterBitmap windowSize, colour", 24,
       [](BitmapRecord* b, int v) { return V_SigmaFilterBitmap(b, v, 2, 0.2f, 0, 0); }},
      {"SigmaFilterBitmap k", 8, [](BitmapRecord* b, int v) { return V_SigmaFilterBitmap(b, 5, v, 0.2f, 0, 0); }},
      {"SigmaFilterBitmap excludeCenter", 8,
       [](BitmapRecord* b, int v) { return V_SigmaFilterBitmap(b, 5, 2, 0.2f, v, 0); }},
      {"ShiftZeroToNegative shift", 16,
       [](BitmapRecord* b, int v) { return V_ShiftZeroToNegative(b, v, 0, 0, -220, 220, 0); }},
      {"ShiftZeroToNegative shift, 12 bits", 12,
       [](BitmapRecord* b, int v) { return V_ShiftZeroToNegative(b, v, 0, 0, -220, 220, 0); }},
      {"MedianFilterBitmap size", 8, [](BitmapRecord* b, int v) { return V_MedianFilterBitmap(b, v, 0); }},
      {"MedianFilterBitmap flags", 8, [](BitmapRecord* b, int v) { return V_MedianFilterBitmap(b, 3, v); }},
      {"MinFilterBitmap size", 8, [](BitmapRecord* b, int v) { return V_MinFilterBitmap(b, v, 0); }},
      {"MaxFilterBitmap size", 1, [](BitmapRecord* b, int v) { return V_MaxFilterBitmap(b, v, 0); }},
      {"MeanShiftFilterBitmap spatialRadius", 24,
       [](BitmapRecord* b, int v) { return V_MeanShiftFilterBitmap(b, v, 8, 0); }},
      {"MeanShiftFilterBitmap colorRadius", 24,
       [](BitmapRecord* b, int v) { return V_MeanShiftFilterBitmap(b, 2, static_cast<uint32_t>(v), 0); }},
      {"BitmapAdaptiveWienerFilter windowSize", 8,
       [](BitmapRecord* b, int v) { return V_BitmapAdaptiveWienerFilter(b, v, 0.0, 0); }},
      {"HalfToneBitmap type", 8, [](BitmapRecord* b, int v) { return V_HalfToneBitmap(b, v, 45, 4, nullptr, 0); }},
      {"HalfToneBitmap angle", 8, [](BitmapRecord* b, int v) { return V_HalfToneBitmap(b, 2, v, 4, nullptr, 0); }},
      {"HalfToneBitmap dimension", 8,
       [](BitmapRecord* b, int v) { return V_HalfToneBitmap(b, 2, 45, v, nullptr, 0); }},
      {"HalfTonePatternBitmap amplitude", 8,
       [](BitmapRecord* b, int v) {
         return V_HalfTonePatternBitmap(b, static_cast<uint32_t>(v), 8, 2, 4, 0, 0, 0xFFFFFF, 1);
       }},
      {"HalfTonePatternBitmap frequency", 8,
       [](BitmapRecord* b, int v) {
         return V_HalfTonePatternBitmap(b, 4, static_cast<uint32_t>(v), 2, 4, 0, 0, 0xFFFFFF, 1);
       }},
      {"HalfTonePatternBitmap spokes", 8,
       [](BitmapRecord* b, int v) {
         // Three arguments take the extreme together here, two of them as unsigned and one as
         // signed, so a failure of this case does not tell by itself which one caused it.
         return V_HalfTonePatternBitmap(b, 4, 8, static_cast<uint32_t>(v), static_cast<uint32_t>(v), v, 0, 0xFFFFFF, 2);
       }},
      {"HalfTonePatternBitmap patternType", 8,
       [](BitmapRecord* b, int v) { return V_HalfTonePatternBitmap(b, 4, 8, 2, 4, 0, 0, 0xFFFFFF, v); }},
      {"CLAHE tiles", 8,
       [](BitmapRecord* b, int v) { return V_CLAHE(b, 0.5f, static_cast<uint32_t>(v), 2.0f, 1, 0); }},
      {"CLAHE binWidth", 8,
       [](BitmapRecord* b, int v) { return V_CLAHE(b, 0.5f, 2, 2.0f, static_cast<uint32_t>(v), 0); }},
      {"OtsuThreshold classCount", 8, [](BitmapRecord* b, int v) { return V_OtsuThreshold(b, v); }},
      {"AutoBinarizeBitmap value", 8,
       [](BitmapRecord* b, int v) { return V_AutoBinarizeBitmap(b, static_cast<uint32_t>(v), 0); }},
      {"IntModAutoDocumentBinarization tilesPerSide", 8,
       [](BitmapRecord* b, int v) { return V_IntModAutoDocumentBinarization(b, v, 0, 0); }},
      {"IntModAutoDocumentBinarization prePass", 8,
       [](BitmapRecord* b, int v) { return V_IntModAutoDocumentBinarization(b, 4, v, v); }},
      {"BinarizeZones flags", 8,
       [](BitmapRecord* b, int v) {
         // The zone lies inside the 24 x 24 page, so the flags are the only unusual input.
         RECT z = {2, 2, 20, 20};
         return V_BinarizeZones(b, &z, 1, v);
       }},
      {"BlurDetectionZones zoneCount without zones", 8,
       [](BitmapRecord* b, int v) {
         uint32_t f = 0;
         double g = 0;
         // The zone pointer is null while the count is v, so a positive count has no zones behind
         // it and must not lead to a read through the pointer.
         return V_BlurDetectionZones(b, &f, &g, nullptr, v);
       }},
      {"BrightnessDetection flags", 8,
       [](BitmapRecord* b, int v) {
         float level = 0;
         return V_BrightnessDetection(b, &level, v);
       }},
      {"DeskewBitmap flags", 1,
       [](BitmapRecord* b, int v) {
         int32_t angle = 0;
         return V_DeskewBitmap(b, &angle, 0xFFFFFF, static_cast<uint32_t>(v));
       }},
      {"LineRemoveBitmap minimum length", 1, [](BitmapRecord* b, int v) { return LineRemove(b, v, 0); }},
      {"LineRemoveBitmap largest width", 1, [](BitmapRecord* b, int v) { return LineRemove(b, v, 1); }},
      {"LineRemoveBitmap wall", 1, [](BitmapRecord* b, int v) { return LineRemove(b, v, 2); }},
      {"LineRemoveBitmap wall percent", 1, [](BitmapRecord* b, int v) { return LineRemove(b, v, 3); }},
      {"LineRemoveBitmap gap", 1, [](BitmapRecord* b, int v) { return LineRemove(b, v, 4); }},
      {"LineRemoveBitmap variance", 1, [](BitmapRecord* b, int v) { return LineRemove(b, v, 5); }},
      {"LineRemoveBitmap flags", 1,
       [](BitmapRecord* b, int v) {
         LineRemoveOptions o{};
         o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
         o._iMinLineLength = 20;
         o._iMaxLineWidth = 3;
         o._uRemoveFlags = 1;
         return V_LineRemoveBitmap(b, &o, nullptr, nullptr, v);
       }},
      {"BorderRemoveBitmap border percent", 1, [](BitmapRecord* b, int v) { return BorderRemove(b, v, 0); }},
      {"BorderRemoveBitmap white noise", 1, [](BitmapRecord* b, int v) { return BorderRemove(b, v, 1); }},
      {"BorderRemoveBitmap variance", 1, [](BitmapRecord* b, int v) { return BorderRemove(b, v, 2); }},
      {"BorderRemoveBitmap flags", 1,
       [](BitmapRecord* b, int v) { return V_BorderRemoveBitmap(b, nullptr, nullptr, nullptr, v); }},
      {"SauvolaBinarize window", 8,
       [](BitmapRecord* b, int v) {
         // The members are filled by position: record size, window, the factor 0.3 and the range.
         // The window takes v here, and the range takes it in the next case.
         SauvolaOptions o{sizeof(SauvolaOptions), v, 0.3, 128};
         return V_SauvolaBinarize(b, &o, 0);
       }},
      {"SauvolaBinarize range", 8,
       [](BitmapRecord* b, int v) {
         SauvolaOptions o{sizeof(SauvolaOptions), 15, 0.3, v};
         return V_SauvolaBinarize(b, &o, 0);
       }},
      {"AnisotropicDiffusionBitmap save interval", 24,
       [](BitmapRecord* b, int v) {
         return V_AnisotropicDiffusionBitmap(b, 2, 1, 0.5f, 0.5f, 0.9f, 15.0f, static_cast<uint32_t>(v), 0);
       }},
      {"GetBitmapColorType flags", 24,
       [](BitmapRecord* b, int v) {
         uint32_t type = 0;
         int32_t value = 0;
         return V_GetBitmapColorType(b, &type, &value, static_cast<uint32_t>(v));
       }},
      {"ShiftMinimumToZero flags", 16,
       [](BitmapRecord* b, int v) {
         int32_t shift = 0;
         return V_ShiftMinimumToZero(b, &shift, static_cast<uint32_t>(v));
       }},
      {"FFTBitmap flags", 8,
       [](BitmapRecord* b, int v) {
         FrequencyArray* a = nullptr;
         int r = V_AllocFTArray(b, &a, 28, 0x10000);
         // The transform runs only if the array was allocated; otherwise the allocation's code is
         // the answer.
         if (r == VKIP_OK) r = V_FFTBitmap(b, a, static_cast<uint32_t>(v));
         // The array is freed by whether it exists and not by the result, so a refused transform
         // does not show up as a leak in the test's block count.
         if (a) V_FreeFTArray(a, 0);
         return r;
       }},
      {"DFTBitmap flags", 8,
       [](BitmapRecord* b, int v) {
         FrequencyArray* a = nullptr;
         int r = V_AllocFTArray(b, &a, 28, 0);
         if (r == VKIP_OK) r = V_DFTBitmap(b, a, nullptr, static_cast<uint32_t>(v));
         if (a) V_FreeFTArray(a, 0);
         return r;
       }},
      {"DFTBitmap band", 8,
       [](BitmapRecord* b, int v) {
         FrequencyArray* a = nullptr;
         // All four edges equal v, so the band has width and height 0 but lies at the far end of
         // the coordinate range.
         const RECT band = {v, v, v, v};
         int r = V_AllocFTArray(b, &a, 28, 0);
         if (r == VKIP_OK) r = V_DFTBitmap(b, a, &band, 0x1120041);
         if (a) V_FreeFTArray(a, 0);
         return r;
       }},
      {"FTDisplayBitmap flags", 8,
       [](BitmapRecord* b, int v) {
         FrequencyArray* a = nullptr;
         int r = V_AllocFTArray(b, &a, 28, 0);
         if (r == VKIP_OK) r = V_FTDisplayBitmap(b, a, static_cast<uint32_t>(v));
         if (a) V_FreeFTArray(a, 0);
         return r;
       }},
      {"FrqFilterBitmap rectangle", 8,
       [](BitmapRecord* b, int v) {
         FrequencyArray* a = nullptr;
         // Left and right are both v and the top is 0, so the width is 0 while the height equals
         // v: INT_MAX rows for the largest value and a negative height for -1.
         const RECT rect = {v, 0, v, v};
         int r = V_AllocFTArray(b, &a, 28, 0);
         // The filter works on the array alone; the page serves only to allocate it.
         if (r == VKIP_OK) r = V_FrqFilterBitmap(a, &rect, 0x11);
         if (a) V_FreeFTArray(a, 0);
         return r;
       }},
      {"AllocFTArray flags", 8,
       [](BitmapRecord* b, int v) {
         FrequencyArray* a = nullptr;
         // Here the allocation itself is under test. The pointer starts as null, so after a
         // refusal that leaves it alone there is nothing to free.
         const int r = V_AllocFTArray(b, &a, 28, static_cast<uint32_t>(v));
         if (a) V_FreeFTArray(a, 0);
         return r;
       }},
      {"FrqFilterMaskBitmap gate", 8,
       [](BitmapRecord* b, int v) {
         FrequencyArray* a = nullptr;
         int r = V_AllocFTArray(b, &a, 28, 0);
         if (r == VKIP_OK) r = V_FrqFilterMaskBitmap(b, a, v, 0);
         if (a) V_FreeFTArray(a, 0);
         return r;
       }},
  };
}

TEST(ExtremeParameters, EveryIntegerParameterComesBackSafely) {
  // The vector returned by Cases() lives until the loop ends, so the reference c stays valid
  // throughout.
  for (const Case& c : Cases())
    for (int v : kExtremes) {
      // Adds the case and the value to failures reported from inside the call, where the messages
      // below do not reach.
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(v));
      // Printed before the call, so that after a crash or a hang the last line on stderr names the
      // case and value that were running.
      if (getenv("VKIP_TRACE_EXTREMES")) fprintf(stderr, "%s %d\n", c.name, v);
      // Counted before the page exists, so that the page's own release is part of the check.
      const long blocks = VkbLiveAllocations();
      BitmapHolder page = MakeBitmap(24, 24, c.bits, c.bits == 1 ? vkiptest::PixelFill(Ink) : vkiptest::PixelFill(Texture));
      const auto before = vkiptest::BitmapSnapshot::Take(page.get());
      const int r = c.call(page.get(), v);
      if (r != VKIP_OK) {
        // Only a refusal must leave the page alone. After success the pixels, and for some exports
        // the depth, may have changed, so nothing is compared then.
        EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name << " " << v;
      }
      // The page has to go before the count is read, or its own blocks would look like a leak.
      page.reset();
      EXPECT_EQ(VkbLiveAllocations(), blocks) << c.name << " " << v;
    }
}

}  // namespace
