/*
 * Checks how pages are judged to be documents or figures. V_DocumentSegmentBitmap and
 * V_IsFigureImage are asked about drawn text, noisy gradients and corpus pages, and snapshots
 * confirm that judging leaves a page as it was. ScoreTwoLevelContent is called directly to compare
 * its score across core counts and storage kinds. Work is split into bands on a thread pool, so
 * tests force the core count and refuse submissions through hooks that the fixture resets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_cheques.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// Dark strokes of text lines on white paper, with a little anti-aliasing
// grey at the stroke ends.
uint64_t TextPage(int x, int y) {
  // A cell is 14 columns by 40 rows. Rows 10 to 25 hold a stroke in columns 2 to 5, but every
  // fifth cell along a line keeps only column 5: (16, 10) lies in cell 1 and is black, (2, 10)
  // lies in cell 0 and is white.
  const int line = y % 40, column = x % 14;
  if (line >= 10 && line < 26 && column >= 2 && column < 5 && (x / 14 + y / 40) % 5 != 0) return 0;
  if (line >= 10 && line < 26 && column == 5) return 0;
  if ((line == 26 || line == 9) && column >= 2 && column < 6) return 128;
  return 255;
}

// A gradient with noise: nothing sits at two levels.
uint64_t Picture(int x, int y) {
  // Unsigned products wrap, so the noise is well defined and repeats on each run. It adds -20 to
  // 20 to the gradient, which can leave the grey range: at (0, 0) the hash is 0 and the sum of -20
  // is clamped to 0.
  const uint32_t h = (uint32_t)(x * 73856093u) ^ (uint32_t)(y * 19349663u);
  return (uint64_t)std::clamp((int)((x + y) % 256) + (int)(h % 41) - 20, 0, 255);
}

BitmapHolder Grey(int w, int h, uint64_t (*fill)(int, int), uint32_t kind = VKB_KIND_CONVENTIONAL) {
  vkiptest::BitmapSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = 8;
  spec.memoryKind = kind;
  return MakeBitmap(spec, fill);
}

struct Answers {
  int document = -1, figure = -1;
};

Answers Ask(BitmapRecord* b, int flags = 0) {
  Answers a;
  // The returned 1 says only that the call worked. The verdict is in the output, and a -1 left
  // there would match neither expected answer.
  EXPECT_EQ(V_DocumentSegmentBitmap(b, &a.document, flags), 1);
  EXPECT_EQ(V_IsFigureImage(b, &a.figure), 1);
  return a;
}

class DocumentSegmentation : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves a test early, so a forced core count or an armed fault does
  // not leak into the next test.
  void TearDown() override {
    VkbSetCoreCountForTest(-1);
    VkbFaultInjectAt(VKB_FAULT_POOL, 0);
  }
};

TEST_F(DocumentSegmentation, TextPagePictureColourAndOneBit) {
  BitmapHolder text = Grey(600, 500, TextPage);
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(text.get());
  Answers a = Ask(text.get());
  EXPECT_EQ(a.document, 1);
  EXPECT_EQ(a.figure, 0);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(text.get()).Diff(before), "");

  BitmapHolder picture = Grey(600, 500, Picture);
  a = Ask(picture.get());
  EXPECT_EQ(a.document, 0);
  EXPECT_EQ(a.figure, 1);

  // The same text in red and blue: colourful, so never a document.
  BitmapHolder colour = MakeBitmap(600, 500, 24, [](int x, int y) -> uint64_t {
    if (TextPage(x, y) == 255) return 0xFFFFFF;
    return x < 300 ? 0x0000FF : 0xFF0000;
  });
  EXPECT_EQ(Ask(colour.get()).document, 0);
  // The text in grey at 24 bits is judged as the grey page.
  BitmapHolder greyColour = MakeBitmap(600, 500, 24, [](int x, int y) -> uint64_t {
    const uint64_t v = TextPage(x, y);
    return v | v << 8 | v << 16;
  });
  EXPECT_EQ(Ask(greyColour.get()).document, 1);

  // Reducing the picture that counted as a figure to 1 bit makes it a document: here the depth,
  // not the content, settles the answer.
  BitmapHolder bits = MakeBitmap(600, 500, 1, [](int x, int y) -> uint64_t { return Picture(x, y) > 128; });
  a = Ask(bits.get());
  EXPECT_EQ(a.document, 1);
  EXPECT_EQ(a.figure, 0);

  // No paper peak after filtering: neither a document nor a figure.
  BitmapHolder dark = Grey(200, 100, [](int x, int) -> uint64_t { return x % 2 ? 10 : 12; });
  a = Ask(dark.get());
  EXPECT_EQ(a.document, 0);
  EXPECT_EQ(a.figure, 0);
}

TEST_F(DocumentSegmentation, CorpusFaxPagesAreDocumentsAndPhotographsAreNot) {
  struct Case {
    std::string path;
    int document;
  };
  std::vector<Case> cases;
  for (int i = 1; i <= 8; ++i) cases.push_back({"ccitt/page" + std::to_string(i) + ".png", 1});
  cases.push_back({"skimage/camera.png", 0});
  cases.push_back({"skimage/coins.png", 0});
  for (const Case& c : cases) {
    VKIP_REQUIRE_CORPUS(path, c.path);
    BitmapHolder page;
    std::string error;
    ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &error)) << error;
    // The fax pages are judged as grey pages, not by their depth.
    if (page->bitDepth != 8) {
      ASSERT_EQ(ChangeBitsPerPixel(page.get(), page.get(), VKB_BITMAP_RECORD_SIZE, 8, 1, 0, nullptr, 0, 0, 0), 1);
    }
    int document = -1;
    ASSERT_EQ(V_DocumentSegmentBitmap(page.get(), &document, 0), 1) << c.path;
    EXPECT_EQ(document, c.document) << c.path;
  }
}

TEST_F(DocumentSegmentation, ScoreIsTheSameForEveryBandCountAndForRowStoredPages) {
  // Rows 0 and H - 1 do not enter the band path's histogram; pages whose
  // first and last rows are white give the same score on both paths.
  uint64_t (*pages[])(int, int) = {TextPage, Picture, [](int x, int y) -> uint64_t {
                                     return (y == 0 || y == 299) ? 255 : ((x * 5 + y * 3) % 7 < 2 ? 20 : 230);
                                   }};
  for (auto fill : pages) {
    BitmapHolder page = Grey(333, 300, fill);
    float reference = -1;
    for (int cores : {1, 2, 7, 15}) {
      VkbSetCoreCountForTest(cores);
      int passed = -1;
      float score = -1;
      ASSERT_EQ(vkip::ScoreTwoLevelContent(page.get(), &passed, 90, &score), 1);
      if (reference < 0) reference = score;
      // Exact float equality is intended: the score must not depend on how rows are divided, even
      // though 300 rows do not split evenly among 7 cores.
      EXPECT_EQ(score, reference) << cores << " cores";
    }
  }
  // Pages read row by row are filtered on the calling thread, where rows 0
  // and H - 1 do count: two white end rows add 2 / H of paper.
  BitmapHolder conventional = Grey(333, 281, TextPage);
  BitmapHolder rows = Grey(333, 281, TextPage, VKB_KIND_ROWSTORE);
  int p1 = -1, p2 = -1;
  float s1 = -1, s2 = -2;
  ASSERT_EQ(vkip::ScoreTwoLevelContent(conventional.get(), &p1, 90, &s1), 1);
  ASSERT_EQ(vkip::ScoreTwoLevelContent(rows.get(), &p2, 90, &s2), 1);
  // At height 281 both end rows of TextPage are white, since 0 % 40 and 280 % 40 are 0. Counting
  // them adds 2 / 281, about 0.0071, to the row-stored score.
  EXPECT_NEAR(s2, s1 + 2.0f / 281, 1e-5);
  EXPECT_EQ(p1, p2);
  EXPECT_LT(s1, 1.0f);
}

TEST_F(DocumentSegmentation, RefusedPoolSubmissionsFailCleanly) {
  VkbSetCoreCountForTest(4);
  BitmapHolder page = Grey(400, 400, TextPage);
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
  // Four bands: submissions 1 to 4 count the page, 5 to 8 filter it.
  for (int n = 1; n <= 8; ++n) {
    VkbFaultInjectAt(VKB_FAULT_POOL, n);
    int document = -1, figure = -1;
    EXPECT_EQ(V_DocumentSegmentBitmap(page.get(), &document, 0), VKIP_ERR_FAIL) << n;
    // The output began at -1, so a 0 shows that a failed call still writes it.
    EXPECT_EQ(document, 0);
    // Armed again because the call above has already made submissions, and the count to n must
    // start afresh for V_IsFigureImage.
    VkbFaultInjectAt(VKB_FAULT_POOL, n);
    EXPECT_EQ(V_IsFigureImage(page.get(), &figure), VKIP_ERR_FAIL) << n;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
  EXPECT_EQ(Ask(page.get()).document, 1);
}

TEST_F(DocumentSegmentation, BadInputsAndFaultSweep) {
  using vkiptest::CallInput;
  const auto make = [](BitmapRecord* out, int bits) {
    BitmapHolder b = MakeBitmap(64, 48, bits, TextPage);
    // The caller gets its own copy of the pixels, because b releases its own when the lambda
    // returns.
    return DuplicateImage(out, b.get(), VKB_BITMAP_RECORD_SIZE);
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  int out = 0;
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const CallInput& in) { return V_DocumentSegmentBitmap(in.bitmap, &out, 0); },
                                     make, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const CallInput& in) { return V_IsFigureImage(in.bitmap, &out); }, make,
                                     codes),
            "");
  BitmapHolder page = Grey(64, 48, TextPage);
  EXPECT_EQ(V_DocumentSegmentBitmap(page.get(), nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_IsFigureImage(page.get(), nullptr), VKIP_ERR_NULL);

  VkbSetCoreCountForTest(2);
  for (int bits : {8, 24}) {
    const vkiptest::SweepReport sweep = vkiptest::RunFaultSweep(
        [&](BitmapRecord* b) { return make(b, bits); },
        [](BitmapRecord* b) {
          int document = 0, figure = 0;
          const int r = V_DocumentSegmentBitmap(b, &document, 0);
          // V_IsFigureImage is reached only when segmentation succeeds, so faults that fall after
          // the first call test the second one.
          return r != 1 ? r : V_IsFigureImage(b, &figure);
        });
    EXPECT_EQ(sweep.failures, "") << bits;
    // Guards against a sweep that reports no failures merely because it met hardly any
    // allocations.
    EXPECT_GT(sweep.allocPoints, 4) << bits;
  }
}

}  // namespace
