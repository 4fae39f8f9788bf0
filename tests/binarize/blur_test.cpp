// Blur detection of a page and of zones: the verdict's level against the
// page's own grey range, the grade, grey copies of other formats, storage
// read row by row, zones counted once, refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;

struct Verdict {
  int result = 0;
  uint32_t blurred = 99;
  double grade = -1.0;
};

Verdict Detect(BitmapRecord* b) {
  Verdict v;
  v.result = V_BlurDetection(b, &v.blurred, &v.grade);
  return v;
}

Verdict DetectZones(BitmapRecord* b, const std::vector<RECT>& zones) {
  Verdict v;
  v.result = V_BlurDetectionZones(b, &v.blurred, &v.grade, zones.empty() ? nullptr : zones.data(),
                                  static_cast<int>(zones.size()));
  return v;
}

// Text-like strokes on light paper.
uint64_t Text(int x, int y) {
  const bool ink = (y % 20 >= 6 && y % 20 < 14 && x % 7 < 2) || (y % 20 == 10 && x % 7 < 5);
  return ink ? 20 : 230;
}

// The text page under a 5 x 5 box blur.
uint64_t BlurredText(int x, int y) {
  int s = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) s += static_cast<int>(Text(std::max(x + dx, 0), std::max(y + dy, 0)));
  return static_cast<uint64_t>(s / 25);
}

TEST(BlurDetection, VerdictsAndGrades) {
  struct Case {
    const char* name;
    int w, h;
    vkiptest::PixelFill fill;
    uint32_t blurred;
    double grade;  // < 0: only its range is checked below
  } cases[] = {
      {"uniform grey", 40, 30, [](int, int) -> uint64_t { return 128; }, 1, 1.0},
      {"uniform black", 40, 30, [](int, int) -> uint64_t { return 0; }, 1, 1.0},
      {"checkerboard 0/255", 40, 30, [](int x, int y) -> uint64_t { return (x + y) % 2 ? 255 : 0; }, 0, 0.0},
      {"two pixels wide", 2, 30, [](int x, int y) -> uint64_t { return (x + y) % 2 ? 255 : 0; }, 0, 0.0},
      {"two pixels high, flat", 30, 2, [](int, int) -> uint64_t { return 77; }, 0, 0.0},
      // Differences of 40 at most: under the level 205 of a 200..220 page,
      // above the level 5 of a 0..20 page.
      {"checkerboard 200/220", 40, 30, [](int x, int y) -> uint64_t { return (x + y) % 2 ? 220 : 200; }, 1, 1.0},
      {"checkerboard 0/20", 40, 30, [](int x, int y) -> uint64_t { return (x + y) % 2 ? 20 : 0; }, 0, 0.0},
      {"text", 140, 100, Text, 0, 0.0},
      {"text blurred 5 x 5", 140, 100, BlurredText, 1, -1},
  };
  for (const Case& c : cases) {
    BitmapHolder page = MakeBitmap(c.w, c.h, 8, c.fill);
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
    const Verdict v = Detect(page.get());
    EXPECT_EQ(v.result, 1) << c.name;
    EXPECT_EQ(v.blurred, c.blurred) << c.name;
    if (c.grade >= 0) {
      EXPECT_EQ(v.grade, c.grade) << c.name;
    } else {
      EXPECT_GT(v.grade, 0.0) << c.name;
      EXPECT_LT(v.grade, 1.0) << c.name;
    }
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;

    // Without a grade pointer only the verdict.
    uint32_t flag = 99;
    EXPECT_EQ(V_BlurDetection(page.get(), &flag, nullptr), 1);
    EXPECT_EQ(flag, c.blurred) << c.name;
  }
}

TEST(BlurDetection, OtherFormatsAndStorage) {
  BitmapHolder grey = MakeBitmap(140, 100, 8, BlurredText);
  const Verdict expect = Detect(grey.get());
  ASSERT_EQ(expect.blurred, 1u);

  // 24-bit: measured on a grey copy, the caller's page untouched.
  BitmapHolder colour = MakeBitmap(140, 100, 24, [](int x, int y) { return BlurredText(x, y) * 0x010101u; });
  // Rows reached only through row calls are read row by row.
  BitmapSpec rows{140, 100, 8};
  rows.memoryKind = VKB_KIND_ROWSTORE;
  BitmapHolder stored = MakeBitmap(rows, BlurredText);
  for (BitmapHolder* b : {&colour, &stored}) {
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(b->get());
    const Verdict v = Detect(b->get());
    EXPECT_EQ(v.result, 1);
    EXPECT_EQ(v.blurred, expect.blurred) << (*b)->bitDepth;
    EXPECT_EQ(v.grade, expect.grade) << (*b)->bitDepth;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b->get()).Diff(before), "");
  }

  // Colour pages of every stored order give the verdict and grade of their
  // grey conversion, sharp and blurred alike.
  for (int order : {0, 1, 4}) {
    for (int bits : {24, 32}) {
      for (bool soft : {false, true}) {
        vkiptest::TestBitmap c(97, 61, bits, order);
        ASSERT_TRUE(c.ok());
        vkiptest::FillRandom(c.get(), static_cast<uint32_t>(order * 100 + bits));
        if (soft) {
          ASSERT_EQ(SmoothFilterKernel(c.get(), 7), 1);
        }
        BitmapHolder g;
        ASSERT_EQ(DuplicateImage(g.get(), c.get(), VKIP_BITMAP_RECORD_SIZE), 1);
        ASSERT_EQ(ConvertToGray(g.get(), 8), 1);
        const Verdict want = Detect(g.get());
        const Verdict got = Detect(c.get());
        EXPECT_EQ(got.blurred, want.blurred) << bits << " order " << order;
        EXPECT_EQ(got.grade, want.grade) << bits << " order " << order;
        EXPECT_EQ(want.blurred, soft ? 1u : 0u);
      }
    }
  }

  // An 8-bit palette colour page is measured by its colours: indices 0 and
  // 255 in a checkerboard would be perfectly sharp, but both show the same
  // red.
  std::vector<RGBQUAD> palette(256, RGBQUAD{0, 0, 200, 0});
  for (int i = 1; i < 255; ++i) palette[i] = RGBQUAD{static_cast<BYTE>(i), 40, 90, 0};
  vkiptest::TestBitmap indexed(40, 30, 8, -1, VKB_KIND_CONVENTIONAL, palette.data());
  ASSERT_TRUE(indexed.ok());
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) vkiptest::SetSample(indexed.get(), y, x, (x + y) % 2 ? 255 : 0);
  const Verdict v = Detect(indexed.get());
  EXPECT_EQ(v.blurred, 1u);
  EXPECT_EQ(v.grade, 1.0);
}

TEST(BlurDetection, Zones) {
  // Sharp text on the left half, flat paper on the right half.
  BitmapHolder page = MakeBitmap(200, 100, 8, [](int x, int y) -> uint64_t { return x < 100 ? Text(x, y) : 230; });
  const Verdict whole = Detect(page.get());
  ASSERT_EQ(whole.blurred, 0u);

  // No zones: the whole page, but the grade is only written when blurred.
  Verdict none = DetectZones(page.get(), {});
  EXPECT_EQ(none.result, 1);
  EXPECT_EQ(none.blurred, whole.blurred);
  EXPECT_EQ(none.grade, -1.0);
  BitmapHolder soft = MakeBitmap(140, 100, 8, BlurredText);
  const Verdict softWhole = Detect(soft.get());
  const Verdict softNone = DetectZones(soft.get(), {});
  EXPECT_EQ(softNone.blurred, 1u);
  EXPECT_EQ(softNone.grade, softWhole.grade);

  struct Case {
    const char* name;
    std::vector<RECT> zones;
    uint32_t blurred;
  } cases[] = {
      {"text zone", {{10, 10, 90, 90}}, 0},
      {"paper zone", {{110, 10, 190, 90}}, 1},
      // Shared pixels count once: twice the same paper zone is still paper.
      {"paper zone twice", {{110, 10, 190, 90}, {110, 10, 190, 90}}, 1},
      {"overlapping paper zones", {{105, 5, 180, 95}, {120, 0, 199, 80}}, 1},
      // Zones reaching past the page measure only what lies inside it.
      {"paper zone past the page", {{120, -500, 900, 900}}, 1},
      {"zone of the whole page and more", {{-50, -50, 400, 400}}, 0},
      // Only pixels strictly inside: a zone two columns wide measures none.
      {"zone without inside", {{10, 10, 12, 90}}, 0},
  };
  for (const Case& c : cases) {
    const Verdict v = DetectZones(page.get(), c.zones);
    EXPECT_EQ(v.result, 1) << c.name;
    EXPECT_EQ(v.blurred, c.blurred) << c.name;
    if (c.blurred) {
      EXPECT_EQ(v.grade, 1.0) << c.name;
    } else {
      EXPECT_EQ(v.grade, -1.0) << c.name;
    }
  }
}

TEST(BlurDetection, RefusalsAndFaults) {
  BitmapHolder page = MakeBitmap(20, 20, 8);
  uint32_t flag = 99;
  double grade = -1.0;
  EXPECT_EQ(V_BlurDetection(nullptr, &flag, &grade), -13);
  EXPECT_EQ(V_BlurDetection(page.get(), nullptr, &grade), -13);
  EXPECT_EQ(V_BlurDetectionZones(nullptr, &flag, &grade, nullptr, 0), -13);
  EXPECT_EQ(V_BlurDetectionZones(page.get(), nullptr, &grade, nullptr, 0), -13);
  BitmapRecord empty = *page;
  empty.stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_BlurDetection(&empty, &flag, &grade), -13);
  EXPECT_EQ(V_BlurDetectionZones(&empty, &flag, &grade, nullptr, 0), -13);
  // Every depth answers -789 for a record size it does not know, the 8-bit
  // grey page measured without a copy included.
  for (int bits : {8, 24})
    for (uint32_t size : {0u, 200u, 0xFFFFFFFFu}) {
      BitmapHolder b = MakeBitmap(20, 20, bits);
      BitmapRecord bad = *b;
      bad.recordSize = size;
      EXPECT_EQ(V_BlurDetection(&bad, &flag, &grade), -789) << bits << " " << size;
      EXPECT_EQ(V_BlurDetectionZones(&bad, &flag, &grade, nullptr, 0), -789) << bits << " " << size;
    }
  EXPECT_EQ(flag, 99u);
  EXPECT_EQ(grade, -1.0);

  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 30, 24, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    return r;
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = -13;
  codes.notAllocated = -13;
  codes.wrongRecordSize = -789;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  uint32_t f = 0;
                  double g = 0;
                  return V_BlurDetection(in.bitmap, &f, &g);
                },
                make, codes),
            "");
  // A uniform page is blurred, so the grade pass (copy and resize) runs too.
  for (int bits : {8, 24}) {
    const vkiptest::SweepReport r = vkiptest::RunFaultSweep(
        [&](BitmapRecord* out) { return make(out, bits); },
        [](BitmapRecord* b) {
          uint32_t f = 0;
          double g = 0;
          const RECT zones[2] = {{0, 0, 20, 20}, {5, 5, 30, 24}};
          const int r = V_BlurDetection(b, &f, &g);
          return r != VKIP_OK ? r : V_BlurDetectionZones(b, &f, &g, zones, 2);
        });
    EXPECT_EQ(r.failures, "") << bits;
    EXPECT_GT(r.allocPoints, 0);
  }
}

}  // namespace
