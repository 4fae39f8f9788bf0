// The classic engine's text blobs: the smear, the blobs of a smeared page
// and their classification.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "platform_recorder.h"
#include "zoning_testing.h"

namespace {

using vkip_zoning::ZoneCandidate;
using zoningtest::Ink;

vkiptest::BitmapHolder Grey(int w, int h, const std::vector<Ink>& ink, int dpiX = 300, int dpiY = 300) {
  vkiptest::BitmapHolder b = vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t {
    for (const Ink& r : ink)
      if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return 0;
    return 255;
  });
  b->dpiX = dpiX;
  b->dpiY = dpiY;
  return b;
}

ZoneCandidate Blob(int l, int t, int r, int b, int kind = 0) {
  ZoneCandidate c{};
  c.left = l;
  c.top = t;
  c.right = r;
  c.bottom = b;
  c.kind = kind;
  return c;
}

std::vector<int> Kinds(const std::vector<ZoneCandidate>& v) {
  std::vector<int> k;
  for (const ZoneCandidate& c : v) k.push_back(c.kind);
  return k;
}

TEST(TextBlobs, SmearSpreadsOnlyBlackSamples) {
  auto page = Grey(40, 3, {{10, 1, 10, 1}});
  // A grey sample does not spread.
  vkiptest::SetSample(page.get(), 1, 30, 20);
  ASSERT_EQ(vkip_zoning::SmearDarkRunsHorizontally(page.get(), 2), VKIP_OK);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(vkiptest::GetSample(page.get(), 1, x), (x == 10 || x == 11) ? 0 : 255) << x;
  EXPECT_EQ(vkip_zoning::SmearDarkRunsHorizontally(page.get(), 0), VKIP_ERR_PARAM);
  EXPECT_EQ(vkip_zoning::SmearDarkRunsHorizontally(nullptr, 2), VKIP_ERR_NOBITMAP);
  page->recordSize = 100;
  EXPECT_EQ(vkip_zoning::SmearDarkRunsHorizontally(page.get(), 2), VKIP_ERR_SIZE);
}

TEST(TextBlobs, SmearAndHeightClassesFailCleanly) {
  // Every allocation and row call of the smear in turn, then the vote array
  // of the height classes: the failure's code, nothing left allocated, and
  // the page's data still readable and writable (its access ended).
  for (int kind : {VKB_FAULT_ALLOC, VKB_FAULT_ROW}) {
    for (long k = 1;; ++k) {
      auto page = Grey(40, 6, {{10, 1, 10, 4}});
      const long before = VkbLiveAllocations();
      VkbFaultInjectAt(kind, k);
      const int r = vkip_zoning::SmearDarkRunsHorizontally(page.get(), 3);
      const long calls = VkbFaultCalls(kind);
      VkbFaultInjectAt(kind, 0);
      EXPECT_EQ(VkbLiveAllocations(), before) << kind << " " << k;
      if (calls < k) {
        EXPECT_EQ(r, VKIP_OK);
        break;
      }
      EXPECT_EQ(r, VKIP_ERR_FAIL) << kind << " " << k;
      EXPECT_EQ(vkip_zoning::SmearDarkRunsHorizontally(page.get(), 3), VKIP_OK) << kind << " " << k;
    }
  }
  auto page = Grey(2000, 3000, {});
  std::vector<ZoneCandidate> v{Blob(0, 0, 10, 10), Blob(0, 0, 10, 12)};
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(vkip_zoning::ClassifyBlobsByHeight(page.get(), v.data(), 2), VKIP_ERR_FAIL);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(vkip_zoning::ClassifyBlobsByHeightSmall(page.get(), v.data(), 2), VKIP_ERR_FAIL);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
}

TEST(TextBlobs, ComponentsLargerThanFiveBecomeBlobs) {
  // A small page (scale 1): a 6 x 5 component is a blob, a 5 x 5 one not;
  // with a zero resolution the vertical margin is that of equal ones.
  for (int dpiY : {300, 0}) {
    auto page = Grey(300, 300, {}, 300, dpiY);
    auto smeared = Grey(300, 300, {{10, 10, 15, 14}, {50, 10, 54, 14}});
    ZoneCandidate* list = nullptr;
    int32_t n = -1;
    ASSERT_EQ(vkip_zoning::FindTextBlobs(page.get(), smeared.get(), &list, &n, 1.0), VKIP_OK);
    vkip::ScopedBlock<ZoneCandidate> hold(list);
    ASSERT_EQ(n, 1) << dpiY;
    EXPECT_EQ(list[0].left, 9);
    EXPECT_EQ(list[0].top, 8);
    EXPECT_EQ(list[0].right, 15);
    EXPECT_EQ(list[0].bottom, 14);
  }
  // A sweep over the finder's allocations: an error, nothing left behind
  // but the list the caller frees.
  auto page = Grey(300, 300, {});
  for (long k = 1;; ++k) {
    auto smeared = Grey(300, 300, {{10, 10, 40, 20}, {10, 40, 40, 50}});
    const long before = VkbLiveAllocations();
    ZoneCandidate* list = nullptr;
    int32_t n = 0;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, k);
    const int r = vkip_zoning::FindTextBlobs(page.get(), smeared.get(), &list, &n, 1.0);
    const long calls = VkbFaultCalls(VKB_FAULT_ALLOC);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    if (list) VK_FREE(list);
    EXPECT_EQ(VkbLiveAllocations(), before) << k;
    if (calls < k) {
      EXPECT_EQ(r, VKIP_OK);
      break;
    }
    EXPECT_EQ(r, VKIP_ERR_FAIL) << k;
  }
}

TEST(TextBlobs, HeightAndSizeClasses) {
  auto page = Grey(2000, 3000, {});
  // One height: all text.
  std::vector<ZoneCandidate> same;
  for (int i = 0; i < 5; ++i) same.push_back(Blob(100, 100 + 50 * i, 900, 130 + 50 * i));
  ASSERT_EQ(vkip_zoning::ClassifyBlobsByHeight(page.get(), same.data(), 5), VKIP_OK);
  EXPECT_EQ(Kinds(same), (std::vector<int>{1, 1, 1, 1, 1}));
  // On a 2000 x 600 page (vote tolerance 14) text of height 30 wins the
  // votes; a dot (10 x 10, below S1 = 14 and M = 20) is a mark, a low wide
  // rule (8 high, below S2 = 9) text, a tall picture (300) unclassified.
  auto wide = Grey(2000, 600, {});
  std::vector<ZoneCandidate> mixed{Blob(100, 100, 900, 130), Blob(100, 200, 900, 230), Blob(100, 300, 900, 330),
                                   Blob(950, 310, 960, 320), Blob(100, 400, 900, 408), Blob(100, 500, 900, 800)};
  ASSERT_EQ(vkip_zoning::ClassifyBlobsByHeight(wide.get(), mixed.data(), 6), VKIP_OK);
  EXPECT_EQ(Kinds(mixed), (std::vector<int>{1, 1, 1, 4, 1, 0}));
  // The small-page variant (its vote tolerance 4 x wider) never makes the
  // low rule text by its height.
  auto small = Grey(400, 500, {});
  ASSERT_EQ(vkip_zoning::ClassifyBlobsByHeightSmall(small.get(), mixed.data(), 6), VKIP_OK);
  EXPECT_NE(mixed[4].kind, 1);
  EXPECT_EQ(mixed[0].kind, 1);
  // Size: a mark 40 wide becomes text, the picture (area 5 % of the page)
  // graphic; on the small page 10 % is the limit.
  std::vector<ZoneCandidate> sized{Blob(0, 0, 40, 10, 4), Blob(0, 0, 600, 500, 0), Blob(0, 0, 10, 10, 4)};
  ASSERT_EQ(vkip_zoning::ClassifyBlobsBySize(page.get(), sized.data(), 3), VKIP_OK);
  EXPECT_EQ(Kinds(sized), (std::vector<int>{1, 2, 4}));
  std::vector<ZoneCandidate> sizedSmall{Blob(0, 0, 60, 30, 0), Blob(0, 0, 60, 60, 0)};
  ASSERT_EQ(vkip_zoning::ClassifyBlobsBySizeSmall(small.get(), sizedSmall.data(), 2), VKIP_OK);
  EXPECT_EQ(Kinds(sizedSmall), (std::vector<int>{1, 2}));
}

TEST(TextBlobs, MarksJoinTheirTextAndHeadingsPair) {
  auto page = Grey(2000, 3000, {});
  struct Case {
    const char* what;
    ZoneCandidate mark;
    int kind;
  };
  // Text 1000..1900 x 100..130 (height 30): three heights is 90.
  const Case marks[] = {
      {"left, on its rows, right edge 90 before", Blob(900, 105, 910, 115, 4), 1},
      {"left, 91 before", Blob(899, 105, 909, 115, 4), 4},
      {"right, on its rows", Blob(1950, 120, 1960, 125, 4), 1},
      {"below its rows", Blob(950, 200, 960, 210, 4), 4},
  };
  for (const Case& c : marks) {
    std::vector<ZoneCandidate> v{Blob(1000, 100, 1900, 130, 1), c.mark};
    ASSERT_EQ(vkip_zoning::AttachMarksToText(page.get(), v.data(), 2), VKIP_OK);
    EXPECT_EQ(v[1].kind, c.kind) << c.what;
  }
  // A heading pair in the top third (bottom < 1000): b's size over a's
  // strictly between 0.5 and 2.
  const struct {
    int w, h, kind;
  } pairs[] = {{199, 59, 1}, {200, 30, 0}, {51, 16, 1}, {50, 30, 0}, {100, 15, 0}};
  for (const auto& p : pairs) {
    std::vector<ZoneCandidate> v{Blob(100, 100, 200, 130, 0), Blob(205, 100, 205 + p.w, 100 + p.h, 0)};
    ASSERT_EQ(vkip_zoning::PairHeadingBlobs(page.get(), v.data(), 2), VKIP_OK);
    EXPECT_EQ(v[0].kind, p.kind) << p.w << "x" << p.h;
    EXPECT_EQ(v[1].kind, p.kind) << p.w << "x" << p.h;
  }
  // Lower than the top third: no pair.
  std::vector<ZoneCandidate> low{Blob(100, 1000, 200, 1030, 0), Blob(205, 1000, 305, 1040, 0)};
  vkip_zoning::PairHeadingBlobs(page.get(), low.data(), 2);
  EXPECT_EQ(Kinds(low), (std::vector<int>{0, 0}));
}

TEST(TextBlobs, SelectionAndThinBlocks) {
  std::vector<ZoneCandidate> v{Blob(0, 0, 7, 200, 1), Blob(0, 0, 7, 201, 2), Blob(0, 0, 201, 7, 1),
                               Blob(0, 0, 200, 7, 1)};
  v[0].lineHeight = 200;
  vkip_zoning::ClearThinBlocks(v.data(), 4);
  EXPECT_EQ(v[0].bottom, 200);
  EXPECT_EQ(v[1].bottom, 0);
  EXPECT_EQ(v[2].right, 0);
  EXPECT_EQ(v[3].right, 200);
  std::vector<ZoneCandidate> out(4);
  int32_t n = -1;
  ASSERT_EQ(vkip_zoning::SelectCandidatesByKind(v.data(), 4, out.data(), &n, 1), VKIP_OK);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(out[0].lineHeight, 200);
  EXPECT_EQ(out[2].right, 200);
  ASSERT_EQ(vkip_zoning::SelectCandidatesByKind(v.data(), 0, out.data(), &n, 1), VKIP_OK);
  EXPECT_EQ(n, 0);
}

TEST(TextBlobs, TablePageCallsInOrder) {
  // The two blurs, thresholds at 128, the darkening combine (0x0A00), the
  // threshold at 200 and the reduction to 1 bit, in that order.
  auto page = zoningtest::InkPage(200, 100, {{10, 50, 190, 52}});
  std::vector<std::string> got;
  {
    vkiptest::PlatformRecorder rec;
    ASSERT_EQ(vkip_zoning::PrepareTablePage(page.get()), VKIP_OK);
    for (const vkiptest::PlatformCall& c : rec.Calls()) {
      std::string line = c.function;
      if (c.function == "DirectionalBlur") line += " " + std::to_string(c.args[1]) + " " + std::to_string(c.args[2]);
      if (c.function == "ThresholdImage") line += " " + std::to_string(c.args[1]);
      if (c.function == "CombineImages") line += " " + std::to_string(c.args[8]);
      if (c.function == "ChangeBitsPerPixel") line += " " + std::to_string(c.args[3]);
      if (c.function == "ConvertToGray" || c.function == "DirectionalBlur" || c.function == "ThresholdImage" ||
          c.function == "CombineImages" || c.function == "ChangeBitsPerPixel")
        got.push_back(line);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ConvertToGray", "DirectionalBlur 25 9000", "ThresholdImage 128",
                                           "DirectionalBlur 50 0", "ThresholdImage 128", "CombineImages 2560",
                                           "ThresholdImage 200", "ChangeBitsPerPixel 1"}));
  // A failing step ends the work with its code and leaves nothing behind.
  const long before = VkbLiveAllocations();
  {
    vkiptest::PlatformRecorder rec;
    rec.FailCall("CombineImages", 1, -1);
    EXPECT_EQ(vkip_zoning::PrepareTablePage(page.get()), -1);
  }
  EXPECT_EQ(VkbLiveAllocations(), before);
}

}  // namespace
