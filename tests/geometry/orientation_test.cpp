// Orientation with deskew through V_DetectBitmapDeskewOrientation: the
// vote and its decision, pages of text across and up and down, the flags of
// the export and of the orientation record, null and short records,
// refusals, injected faults and the fax pages of the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_orientation.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSnapshot;
using vkiptest::MakeBitmap;

// Lines of "letters" 14 wide and 24 high, 3 apart, 44 rows from line to
// line, falling `fall` rows over 1000 columns; across = false gives the
// same text turned a quarter (columns of letters).
bool Text(int x, int y, bool across, int fall = 0) {
  if (!across) std::swap(x, y);
  if (x < 80 || x >= 880 || y < 80 || y >= 620) return false;
  const int yy = y - (x - 80) * fall / 1000 - 80;
  if (yy < 0 || yy % 44 >= 24) return false;
  const int cell = (x - 80) % 17;
  const int word = ((x - 80) / 17 + yy / 44) % 7;
  return cell < 14 && word != 6 && (cell % 5 < 2 || (yy % 44) % 8 < 2);
}

// specks: single pixels every 7 columns and rows, a dozen for every letter,
// so that the page is cleaned before the vote.
BitmapHolder TextPage(bool across, int fall = 0, bool specks = false) {
  const int w = across ? 960 : 700, h = across ? 700 : 960;
  return MakeBitmap(w, h, 1, [&](int x, int y) -> uint64_t {
    return Text(x, y, across, fall) || (specks && x % 7 == 3 && y % 7 == 3) ? 0 : 1;
  });
}

TEST(Orientation, VoteAndDecision) {
  struct Decision {
    int vote, kept, want;
  };
  for (const Decision& d : {Decision{-1, 100, 90}, Decision{-1, 101, 0}, Decision{-5, 5000, 90},
                            Decision{-4, 5000, 0}, Decision{0, 10, 0}, Decision{3, 10, 0}})
    EXPECT_EQ(OrientationFromVote(d.vote, d.kept), d.want) << d.vote << " " << d.kept;

  auto rect = [](int l, int t, int r, int b) { return OrientationRect{b - t + 1, r - l + 1, l, t, r, b}; };
  struct Case {
    const char* name;
    std::vector<OrientationRect> rects;
    int vote;
  };
  // Letters 14 x 24: a neighbour beside counts within 5 columns (4 x 5 <
  // 24), one below within 3 rows (4 x 3 < 16).
  const Case cases[] = {
      {"two letters side by side", {rect(0, 0, 13, 23), rect(17, 0, 30, 23)}, 2},
      {"two letters one above the other", {rect(0, 0, 13, 23), rect(0, 25, 13, 48)}, -2},
      {"too far apart", {rect(0, 0, 13, 23), rect(19, 0, 32, 23)}, 0},
      {"heights too unlike", {rect(0, 0, 13, 23), rect(17, 0, 30, 140)}, 0},
      {"diagonal neighbours", {rect(0, 0, 13, 23), rect(15, 25, 28, 48)}, 0},
      {"one inside the other", {rect(0, 0, 30, 30), rect(5, 5, 9, 9)}, 0},
      {"the closer neighbour beside decides",
       {rect(0, 0, 13, 23), rect(16, 0, 29, 23), rect(0, 27, 13, 50)}, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VoteOnNeighbours(c.rects.data(), static_cast<int>(c.rects.size()), 1000), c.vote) << c.name;
}

TEST(Orientation, TextAcrossAndUpright) {
  for (bool specks : {false, true}) {
    for (bool across : {true, false}) {
      auto page = TextPage(across, 0, specks);
      int32_t o = -1;
      ASSERT_EQ(DetectTextOrientation(page.get(), &o), VKIP_OK);
      EXPECT_EQ(o, across ? 0 : 90) << across << " specks " << specks;
    }
  }
  for (bool across : {true, false}) {
    auto page = TextPage(across);

    // The export turns the upright text across.
    OrientationOptions oo{VKIP_ORIENTATION_OPTIONS_SIZE, 0, -1};
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE, 1, 777, 0, 0, 0xFFFFFF};
    ASSERT_EQ(V_DetectBitmapDeskewOrientation(page.get(), &d, &oo, 0), VKIP_OK);
    EXPECT_EQ(oo.orientation, across ? 0 : 90);
    EXPECT_EQ(d.angle, 0);
    EXPECT_EQ(page->pixelWidth, 960) << across;
    int32_t again = -1;
    ASSERT_EQ(DetectTextOrientation(page.get(), &again), VKIP_OK);
    EXPECT_EQ(again, 0);
  }
  // Grey and colour pages are binarized first.
  for (int bits : {8, 24})
    for (bool across : {true, false}) {
      const int w = across ? 960 : 700, h = across ? 700 : 960;
      auto page = MakeBitmap(w, h, bits, [&](int x, int y) -> uint64_t {
        return Text(x, y, across) ? 0x202020 : (bits == 8 ? 0xE0 : 0xE0E0E0);
      });
      int32_t o = -1;
      ASSERT_EQ(DetectTextOrientation(page.get(), &o), VKIP_OK);
      EXPECT_EQ(o, across ? 0 : 90) << bits << " " << across;
    }
  // No component large enough: 0.
  auto specks = MakeBitmap(300, 300, 1, [](int x, int y) -> uint64_t { return x % 20 == 0 && y % 20 == 0 ? 0 : 1; });
  int32_t o = -1;
  ASSERT_EQ(DetectTextOrientation(specks.get(), &o), VKIP_OK);
  EXPECT_EQ(o, 0);
  EXPECT_EQ(DetectTextOrientation(specks.get(), nullptr), VKIP_ERR_PARAM);
}

TEST(Orientation, FlagsAndRecords) {
  // 0x2: no orientation step; the page is deskewed as it is.
  {
    auto page = TextPage(false);
    OrientationOptions oo{VKIP_ORIENTATION_OPTIONS_SIZE, 0, 77};
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE, 1, 777, 0, 0, 0};
    ASSERT_EQ(V_DetectBitmapDeskewOrientation(page.get(), &d, &oo, 0x2), VKIP_OK);
    EXPECT_EQ(oo.orientation, 77);
    EXPECT_NE(d.angle, 777);
    EXPECT_EQ(page->pixelWidth, 700);
  }
  // 0x1: the orientation step only.
  {
    auto page = TextPage(false);
    OrientationOptions oo{VKIP_ORIENTATION_OPTIONS_SIZE, 0, 77};
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE, 0, 777, 0, 0, 0};
    ASSERT_EQ(V_DetectBitmapDeskewOrientation(page.get(), &d, &oo, 0x1), VKIP_OK);
    EXPECT_EQ(oo.orientation, 90);
    EXPECT_EQ(d.angle, 777);
    EXPECT_EQ(page->pixelWidth, 960);
  }
  // Orientation flag bit 0 with a measuring deskew: the angle of the turned
  // text, every pixel kept.
  {
    auto page = TextPage(false, 30);
    const auto before = BitmapSnapshot::Take(page.get());
    OrientationOptions oo{VKIP_ORIENTATION_OPTIONS_SIZE, 1, 77};
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE, 1, 777, 0, 0, 0};
    ASSERT_EQ(V_DetectBitmapDeskewOrientation(page.get(), &d, &oo, 0), VKIP_OK);
    EXPECT_EQ(oo.orientation, 90);
    EXPECT_NE(d.angle, 0);
    EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
  // ... and with a rotating deskew through the range deskew: turned,
  // deskewed and turned back.
  {
    auto page = TextPage(false, 30);
    OrientationOptions oo{VKIP_ORIENTATION_OPTIONS_SIZE, 1, 77};
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE, 0x04000000, 777, 500, 10, 0xFFFFFF};
    ASSERT_EQ(V_DetectBitmapDeskewOrientation(page.get(), &d, &oo, 0), VKIP_OK);
    EXPECT_EQ(page->pixelWidth, 700);
    EXPECT_NE(d.angle, 0);
  }
  // Null deskew options: the classic deskew, black corners.
  {
    auto page = TextPage(true, 40);
    ASSERT_EQ(V_DetectBitmapDeskewOrientation(page.get(), nullptr, nullptr, 0), VKIP_OK);
    EXPECT_EQ(vkiptest::PixelValue(*page, 0, 0), 0u);
  }
  // Records of the wrong size are never written.
  for (int which : {0, 1}) {
    auto page = TextPage(false);
    const auto before = BitmapSnapshot::Take(page.get());
    OrientationOptions oo{which ? 11u : VKIP_ORIENTATION_OPTIONS_SIZE, 0, 77};
    DeskewOptions d{which ? VKIP_DESKEW_OPTIONS_SIZE : 23u, 0, 777, 0, 0, 0};
    EXPECT_EQ(V_DetectBitmapDeskewOrientation(page.get(), &d, &oo, 0), VKIP_ERR_SIZE);
    EXPECT_EQ(oo.orientation, 77);
    EXPECT_EQ(d.angle, 777);
    EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
}

int MakeFixture(BitmapRecord* out, int bits) {
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 64, 48, bits, bits == 32 || bits == 16 ? 2 : 1, nullptr, 1,
                     nullptr, 0);
}

TEST(Orientation, RefusesBadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.optionSize = VKIP_ERR_SIZE;
  auto call = [](const vkiptest::CallInput& in) {
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE + static_cast<uint32_t>(in.optionSizeDelta), 1, 0, 0, 0, 0};
    return V_DetectBitmapDeskewOrientation(in.bitmap, &d, nullptr, in.flags);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");

  auto make = [](BitmapRecord* out) {
    auto p = MakeBitmap(180, 240, 1, [](int x, int y) -> uint64_t { return Text(x * 4, y * 4, false) ? 0 : 1; });
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  const auto report = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE, 0, 0, 0, 0, 0xFFFFFF};
    return V_DetectBitmapDeskewOrientation(b, &d, nullptr, 0);
  });
  EXPECT_EQ(report.failures, "");
  EXPECT_GT(report.allocPoints, 3);
}

// Fax pages of text: upright as they are, a quarter turn gives 90 and the
// export brings the lines back across and level.
TEST(Orientation, CorpusTextPages) {
  for (int i : {1, 4, 5}) {
    const std::string path = vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png");
    if (path.empty()) GTEST_SKIP() << "corpus folder ccitt not found";
    BitmapHolder page;
    std::string error;
    ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &error)) << error;
    const int w = page->pixelWidth;
    int32_t o = -1;
    ASSERT_EQ(DetectTextOrientation(page.get(), &o), VKIP_OK);
    EXPECT_EQ(o, 0) << path;
    ASSERT_EQ(RotateImageQuarter(page.get(), 1, 0, 0), VKIP_OK);
    OrientationOptions oo{VKIP_ORIENTATION_OPTIONS_SIZE, 0, -1};
    DeskewOptions d{VKIP_DESKEW_OPTIONS_SIZE, 0, 0, 0, 0, 0xFFFFFF};
    ASSERT_EQ(V_DetectBitmapDeskewOrientation(page.get(), &d, &oo, 0), VKIP_OK) << path;
    EXPECT_EQ(oo.orientation, 90) << path;
    EXPECT_EQ(page->pixelWidth, w) << path;
    int32_t residual = 12345;
    ASSERT_EQ(V_DeskewBitmap(page.get(), &residual, 0xFFFFFF, 1), VKIP_OK);
    EXPECT_LE(std::abs(residual), 45) << path;
  }
}

}  // namespace
