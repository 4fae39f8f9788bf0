// Real images of the corpus (a CT and an MR slice): their stored samples
// read by the test's own file reader, the sample range, the display chain
// against the linear window of the medical imaging standard computed here
// in floating point, and the order of tones under background removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "corpus.h"
#include "dicom.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::DicomImage;
using vkiptest::GetSample;
using vkiptest::TestBitmap;

void Load(const DicomImage& im, BitmapRecord* b) {
  for (int y = 0; y < im.rows; ++y)
    for (int x = 0; x < im.columns; ++x)
      vkiptest::SetSample(b, y, x, im.samples[static_cast<size_t>(y) * im.columns + x] & 0xFFFF);
  if (im.isSigned) b->stateFlags |= VKB_STATE_SIGNED;
  b->lowestBit = 0;
  b->highestBit = im.highBit;
}

// The standard's linear window on a modality value, 0..255.
double Window(double m, double centre, double width) {
  const double c = centre - 0.5, w = width - 1;
  if (m <= c - w / 2) return 0;
  if (m > c + w / 2) return 255;
  return ((m - c) / w + 0.5) * 255;
}

// The largest difference between the rendered 8-bit pixels and want(m),
// m the modality value of each stored sample.
template <class Want>
int WorstDifference(const BitmapRecord* b, const DicomImage& im, Want want) {
  int worst = 0;
  for (int y = 0; y < im.rows; ++y)
    for (int x = 0; x < im.columns; ++x) {
      const double m = std::trunc(im.samples[static_cast<size_t>(y) * im.columns + x] * im.rescaleSlope +
                                  im.rescaleIntercept);
      worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(GetSample(b, y, x) - want(m)) - 1e-9)));
    }
  return worst;
}

TEST(CorpusDisplay, RangeOfTheStoredSamples) {
  for (const char* file : {"dicom/CT_small.dcm", "dicom/MR_small.dcm"}) {
    VKIP_REQUIRE_CORPUS(path, file);
    DicomImage im;
    std::string error;
    ASSERT_TRUE(vkiptest::ReadDicom(path, &im, &error)) << error;
    TestBitmap b(im.columns, im.rows, 16, 2);
    Load(im, b.get());
    int32_t mn = 0, mx = 0;
    ASSERT_EQ(V_GetMinMaxVal(b.get(), &mn, &mx, 0), VKIP_OK);
    EXPECT_EQ(mn, *std::min_element(im.samples.begin(), im.samples.end())) << file;
    EXPECT_EQ(mx, *std::max_element(im.samples.begin(), im.samples.end())) << file;
    MinMaxState state;
    ASSERT_EQ(V_StartGetMinMaxVal(&state, im.isSigned), VKIP_OK);
    for (int y = 0; y < im.rows; ++y) {
      const std::vector<uint8_t> row = vkiptest::ReadRowBytes(b.get(), y);
      ASSERT_EQ(V_ProcessGetMinMaxVal(&state, row.data(), im.columns, 16), VKIP_OK);
    }
    int32_t pmn = 0, pmx = 0;
    ASSERT_EQ(V_StopGetMinMaxVal(&state, &pmn, &pmx), VKIP_OK);
    EXPECT_EQ(pmn, mn) << file;
    EXPECT_EQ(pmx, mx) << file;
  }
}

TEST(CorpusDisplay, ChainRendersTheStandardWindowWithinOneGreyLevel) {
  // The CT with its rescale and a soft-tissue window; the MR with its own
  // window, as stored (MONOCHROME2) and as a MONOCHROME1 copy.
  struct Case { const char* file; bool useFileWindow; double centre, width; bool monochrome1; };
  const Case cases[] = {{"dicom/CT_small.dcm", false, 40, 400, false},
                        {"dicom/MR_small.dcm", true, 0, 0, false},
                        {"dicom/MR_small.dcm", true, 0, 0, true}};
  for (const Case& c : cases) {
    VKIP_REQUIRE_CORPUS(path, c.file);
    DicomImage im;
    std::string error;
    ASSERT_TRUE(vkiptest::ReadDicom(path, &im, &error)) << error;
    const double centre = c.useFileWindow ? im.windowCentre : c.centre;
    const double width = c.useFileWindow ? im.windowWidth : c.width;
    ASSERT_GT(width, 1) << c.file;
    TestBitmap b(im.columns, im.rows, 16, 2);
    Load(im, b.get());
    ASSERT_EQ(V_ApplyLinearModalityLUT(b.get(), im.rescaleIntercept, im.rescaleSlope, VKIP_MODALITY_WIDEN), VKIP_OK);
    ASSERT_EQ(V_ApplyLinearVOILUT(b.get(), centre, width, c.monochrome1 ? VKIP_VOI_INVERT : 0), VKIP_OK);
    ASSERT_EQ(ConvertToGray(b.get(), 8), VKIP_OK);
    const int worst = WorstDifference(b.get(), im, [&](double m) {
      const double v = Window(m, centre, width);
      return c.monochrome1 ? 255 - v : v;
    });
    EXPECT_LE(worst, 1) << c.file << (c.monochrome1 ? " as MONOCHROME1" : "");
  }
}

TEST(CorpusDisplay, VoiTableInModalityOutputSpace) {
  // A 12-bit VOI table (a gamma curve over 1000 values from -200) on the
  // CT's modality output, against the standard's rendering of a table.
  VKIP_REQUIRE_CORPUS(path, "dicom/CT_small.dcm");
  DicomImage im;
  std::string error;
  ASSERT_TRUE(vkiptest::ReadDicom(path, &im, &error)) << error;
  const int first = -200, n = 1000;
  std::vector<uint16_t> table(n);
  for (int k = 0; k < n; ++k) table[k] = static_cast<uint16_t>(std::lround(4095 * std::pow(k / (n - 1.0), 0.6)));
  TestBitmap b(im.columns, im.rows, 16, 2);
  Load(im, b.get());
  ASSERT_EQ(V_ApplyLinearModalityLUT(b.get(), im.rescaleIntercept, im.rescaleSlope, VKIP_MODALITY_WIDEN), VKIP_OK);
  const LutDescriptor d = {16, static_cast<uint32_t>(n), first, 12};
  ASSERT_EQ(V_ApplyVOILUT(b.get(), table.data(), &d, 0), VKIP_OK);
  ASSERT_EQ(ConvertToGray(b.get(), 8), VKIP_OK);
  EXPECT_LE(WorstDifference(b.get(), im,
                            [&](double m) {
                              const int k = static_cast<int>(std::clamp(m - first, 0.0, n - 1.0));
                              return table[k] * 255.0 / 4095;
                            }),
            1);
}

TEST(CorpusDisplay, BackgroundRemovalKeepsTheOrderOfTones) {
  VKIP_REQUIRE_CORPUS(path, "dicom/MR_small.dcm");
  DicomImage im;
  std::string error;
  ASSERT_TRUE(vkiptest::ReadDicom(path, &im, &error)) << error;
  TestBitmap b(im.columns, im.rows, 16, 2);
  Load(im, b.get());
  BackgroundOptions opt = {8, 500};
  ASSERT_EQ(V_RemoveBackground(b.get(), &opt, 0), VKIP_OK);
  EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
  std::vector<size_t> order(im.samples.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t c) { return im.samples[a] < im.samples[c]; });
  auto out = [&](size_t i) {
    return static_cast<int16_t>(GetSample(b.get(), static_cast<int>(i) / im.columns, static_cast<int>(i) % im.columns));
  };
  for (size_t k = 1; k < order.size(); ++k) {
    ASSERT_LE(out(order[k - 1]), out(order[k])) << im.samples[order[k - 1]] << " then " << im.samples[order[k]];
    if (im.samples[order[k - 1]] == im.samples[order[k]]) {
      ASSERT_EQ(out(order[k - 1]), out(order[k]));
    }
  }
  // The curve works on the unsigned form of the samples, whose minimum
  // becomes 0: back in signed form that is the lowest value.
  EXPECT_EQ(out(order.front()), -32768);
}

}  // namespace
