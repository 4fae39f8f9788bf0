// Transparency mask and pre-processed copy: the order of the steps on each
// course, a real run without level-0 pixels, the argument tests and the
// fault sweep.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "zoning_testing.h"

namespace {

using vkiptest::BitmapHolder;

// A recording double: every step is written to the log by the names of its
// bitmaps (I, S, M, P for the caller's, W1, W2, ... for the working copies in
// the order they are made); the level-0 counts come from a script.
struct Recorder {
  // Steps in call order, compared as a whole with the expected list, so an extra, missing or
  // swapped step fails the case.
  std::vector<std::string> log;
  // Keyed by address, so a record can be named without reading its contents.
  std::map<const BitmapRecord*, std::string> names;
  // Scripted answers for the level-0 counts, one taken from the front per call. A script must hold
  // at least as many values as its course makes counts, since front() on an empty deque is
  // undefined.
  std::deque<uint64_t> zeros;
  // Counts up without reuse: the fifth copy is W5 even when earlier copies have been freed.
  int copies = 0;
};
// The recording operations are lambdas without captures, so they reach the current recorder
// through this pointer. It must be set before the first operation runs.
Recorder* rec = nullptr;

// Tests with count() first, because operator[] alone would add an empty name for an unknown
// bitmap. Such a bitmap shows up in the log as "?".
std::string N(const BitmapRecord* b) { return rec->names.count(b) ? rec->names[b] : "?"; }
void Log(const std::string& s) { rec->log.push_back(s); }

const vkip_zoning::TransparencyOps kRecording = {
    [](BitmapRecord* x, const BitmapRecord* y) {
      // The copy takes over the size and no pixels, as the records of the order test have none.
      x->pixelWidth = y->pixelWidth;
      x->pixelHeight = y->pixelHeight;
      // The name is given before the step is logged, so the log line already shows it. A record
      // that is copied into again gets a new name here.
      rec->names[x] = "W" + std::to_string(++rec->copies);
      Log("copy " + N(x) + " of " + N(y));
      return (int)VKIP_OK;
    },
    [](BitmapRecord* x, int w, int h, const BitmapRecord* y, int code) {
      // Logged as target, source, code and size, so "combine W3 S 2048 30x20" writes to W3 and
      // covers 30 x 20 pixels.
      Log("combine " + N(x) + " " + N(y) + " " + std::to_string(code) + " " + std::to_string(w) + "x" +
          std::to_string(h));
      return (int)VKIP_OK;
    },
    [](BitmapRecord* x, int low, int high) {
      Log("threshold " + N(x) + " " + std::to_string(low) + ".." + std::to_string(high));
      return (int)VKIP_OK;
    },
    [](const BitmapRecord* x, uint64_t* count) {
      *count = rec->zeros.front();
      // The answer is used up, so a second count in the same run gets the next scripted value.
      rec->zeros.pop_front();
      Log("zero " + N(x));
      return (int)VKIP_OK;
    },
    [](BitmapRecord* x) { Log("grey " + N(x)); return (int)VKIP_OK; },
    [](BitmapRecord* x) { Log("mark " + N(x)); return (int)VKIP_OK; },
    [](BitmapRecord* x) { Log("free " + N(x)); },
    [](BitmapRecord* out, const BitmapRecord* x) { Log("store " + N(out) + " " + N(x)); return (int)VKIP_OK; },
    [](BitmapRecord* x, int r) { Log("radius " + N(x) + " " + std::to_string(r)); return (int)VKIP_OK; },
    [](BitmapRecord* x, COLORREF c, int mode) {
      Log("region " + N(x) + " " + std::to_string(c) + " " + std::to_string(mode));
      return (int)VKIP_OK;
    },
    [](BitmapRecord* x, int size) { Log("max " + N(x) + " " + std::to_string(size)); return (int)VKIP_OK; },
    [](BitmapRecord* x) { Log("clear " + N(x)); return (int)VKIP_OK; },
};

using Steps = std::vector<std::string>;
// Takes the left side by value, so a chain of sums extends a temporary and leaves the shared
// constants as they are.
Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The image is 100 x 100, the second bitmap 30 x 20.
const Steps kMaskStart = {"copy W1 of I", "copy W2 of W1", "copy W3 of W1", "combine W3 S 2048 30x20",
                          "threshold W3 1..255", "zero W3", "free W3"};
const Steps kMaskTransparent = {"grey W1",
                                "combine W1 W2 1792 100x100",
                                "threshold W1 255..255",
                                "threshold W2 128..255",
                                "combine W1 W2 0 100x100",
                                "combine W1 I 0 100x100"};
// W4 keeps the state of W1 from before the combine with I, so the copy has to come first. It
// outlives this block and is the last bitmap freed in each case.
const Steps kMaskEnd = {"copy W4 of W1", "combine W1 I 768 100x100", "free W2", "mark W1", "store M W1", "free W1"};
// W6 is copied from the output M, so the mask must already be stored when these steps begin.
const Steps kPreStart = {"copy W5 of W4", "copy W6 of M", "copy W7 of I", "combine W7 S 2048 30x20"};
// Added when the first share is above 1.5 %. W8 exists on this course alone, and its level-0 count
// is the second value of the script.
const Steps kPreUpper = {"mark W7",
                         "combine W5 W7 256 100x100",
                         "combine W5 W4 2304 100x100",
                         "copy W8 of W5",
                         "grey W8",
                         "combine W8 W5 1792 100x100",
                         "threshold W8 255..255",
                         "zero W8"};
// The end shared by the lower and upper course. The first argument names the bitmap combined into
// W6, W5 or W4; the second tells whether W8 was made and so has to be freed.
Steps PreEnd(const char* with, bool d4) {
  Steps s = {std::string("combine W6 ") + with + " 0 100x100", "threshold W6 0..1", "combine W5 W6 1792 100x100",
             "store P W5"};
  if (d4) s.push_back("free W8");
  // With W8 in front when it exists, the copies are freed in the reverse of the order they were
  // made.
  return s + Steps{"free W7", "free W6", "free W5"};
}
// 65793 is 0x010101, a colour with the value 1 in all three channels. P gets the radius step
// alone; the other four steps work on M.
const Steps kDilation = {"radius P 1", "region M 65793 1", "max M 9", "clear M", "radius M 1"};

TEST(TransparencyMask, StepOrderOfEveryCourse) {
  struct Case {
    const char* name;
    std::deque<uint64_t> zeros;
    int dilate;
    Steps steps;
  };
  // The image has 10000 pixels, so a first count of 150 is exactly 1.5 % and 151 is the smallest
  // count above it. For the second count 10 is exactly 0.1 % and 11 the smallest above. The last
  // case asks for dilation and still expects none. With no level-0 pixel P is stored straight from
  // W4, and W5 to W8 are not made.
  const Case cases[] = {
      {"no level-0 pixel", {0}, 1,
       kMaskStart + Steps{"threshold W1 255..255"} + kMaskEnd + Steps{"store P W4"} + kDilation +
           Steps{"free W4"}},
      {"share exactly 1.5 % takes the lower course", {150}, 1,
       kMaskStart + kMaskTransparent + kMaskEnd + kPreStart + PreEnd("W5", false) + kDilation + Steps{"free W4"}},
      {"lower course without dilate", {150}, 0,
       kMaskStart + kMaskTransparent + kMaskEnd + kPreStart + PreEnd("W5", false) + Steps{"free W4"}},
      {"upper course, second share above 0.1 %", {151, 11}, 1,
       kMaskStart + kMaskTransparent + kMaskEnd + kPreStart + kPreUpper + PreEnd("W4", true) + kDilation +
           Steps{"free W4"}},
      {"second share exactly 0.1 %: no reference, no dilation", {151, 10}, 1,
       kMaskStart + kMaskTransparent + kMaskEnd + kPreStart + kPreUpper + PreEnd("W5", true) + Steps{"free W4"}},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case starts the copy numbers at W1 again.
    Recorder r;
    rec = &r;
    BitmapRecord I{}, S{}, M{}, P{};
    I.pixelWidth = I.pixelHeight = 100;
    S.pixelWidth = 30;
    S.pixelHeight = 20;
    // The caller's four bitmaps are named up front; the working copies get their names when they
    // are made.
    r.names = {{&I, "I"}, {&S, "S"}, {&M, "M"}, {&P, "P"}};
    r.zeros = c.zeros;
    EXPECT_EQ(vkip_zoning::CreateTransparencyMask(kRecording, &I, &S, &M, &P, c.dilate), VKIP_OK) << c.name;
    EXPECT_EQ(r.log, c.steps) << c.name;
    // The recorder ends with this pass of the loop, so the pointer must not outlive it.
    rec = nullptr;
  }
}

// Grey 24-bit image: level 100 with white pixels in the left column block.
BitmapHolder Image() {
  // 0x646464 is level 100 in each channel. The white pixels fill 8 columns on every third row, 80
  // of the 1200 pixels, so a threshold at 255 has both kinds to separate.
  return vkiptest::MakeBitmap(40, 30, 24, [](int x, int y) -> uint64_t {
    return (x < 8 && y % 3 == 0) ? 0xFFFFFF : 0x646464;
  });
}

TEST(TransparencyMask, WithoutLevelZeroThePreprocessedCopyIsTheThresholdedImage) {
  // The second bitmap is black where the image is never black, so no pixel
  // of their difference is at level 0.
  for (int dilate : {0, 1}) {
    BitmapHolder image = Image();
    BitmapHolder second = vkiptest::MakeBitmap(12, 10, 24, [](int, int) -> uint64_t { return 0; });
    BitmapHolder mask, pre;
    // An output that holds data gets the new bitmap in its place.
    pre = vkiptest::MakeBitmap(5, 5, 8);
    ASSERT_EQ(V_CreateTransparencyMaskAndPreProcessedBitmap(image.get(), second.get(), mask.get(), pre.get(), dilate,
                                                           0),
              VKIP_OK);
    // The expected picture is built from the library's own threshold and radius filter,
    // independently of the function under test.
    BitmapHolder expected;
    ASSERT_EQ(DuplicateImage(expected.get(), image.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    ASSERT_EQ(ThresholdImage(expected.get(), 255, 255, 0, 0xFFFFFF, 0), VKIP_OK);
    if (dilate) {
      // Of the dilation steps, the radius filter is the one applied to the pre-processed copy, so
      // it alone is repeated here.
      ASSERT_EQ(RadiusFilterImage(expected.get(), 1), VKIP_OK);
    }
    const auto cmp = vkiptest::ComparePixels(*pre, *expected);
    EXPECT_TRUE(cmp.same()) << dilate << ": " << cmp.message;
    // The output went in 5 pixels wide, so 40 shows that the old bitmap was replaced.
    EXPECT_EQ(pre->pixelWidth, 40);
    EXPECT_TRUE(mask->stateFlags & VKB_STATE_ALLOCATED);
    EXPECT_EQ(mask->pixelWidth, 40);
  }
}

TEST(TransparencyMask, MissingInputs) {
  BitmapHolder image = Image();
  BitmapHolder second = vkiptest::MakeBitmap(12, 10, 24);
  BitmapHolder mask, pre;
  // A record with a valid size field but no bitmap, which must give a different error from a null
  // pointer.
  BitmapRecord empty{};
  empty.recordSize = VKIP_BITMAP_RECORD_SIZE;
  EXPECT_EQ(V_CreateTransparencyMaskAndPreProcessedBitmap(nullptr, second.get(), mask.get(), pre.get(), 0, 0),
            VKIP_ERR_NULL);
  EXPECT_EQ(V_CreateTransparencyMaskAndPreProcessedBitmap(image.get(), nullptr, mask.get(), pre.get(), 0, 0),
            VKIP_ERR_NULL);
  EXPECT_EQ(V_CreateTransparencyMaskAndPreProcessedBitmap(image.get(), second.get(), nullptr, pre.get(), 0, 0),
            VKIP_ERR_NULL);
  EXPECT_EQ(V_CreateTransparencyMaskAndPreProcessedBitmap(image.get(), second.get(), mask.get(), nullptr, 0, 0),
            VKIP_ERR_NULL);
  EXPECT_EQ(V_CreateTransparencyMaskAndPreProcessedBitmap(&empty, second.get(), mask.get(), pre.get(), 0, 0),
            VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_CreateTransparencyMaskAndPreProcessedBitmap(image.get(), &empty, mask.get(), pre.get(), 0, 0),
            VKIP_ERR_NOBITMAP);
  // After six refused calls the mask is still unallocated, so none of them stored a result before
  // its arguments were tested.
  EXPECT_FALSE(mask->stateFlags & VKB_STATE_ALLOCATED);
}

TEST(TransparencyMask, FaultSweepFreesEverything) {
  // A second bitmap equal to part of the image: level-0 pixels, both
  // courses' working copies and the dilation.
  auto make = [](BitmapRecord* out) {
    // The local image ends with this function, so the caller gets a duplicate.
    BitmapHolder p = Image();
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  BitmapHolder second = vkiptest::MakeBitmap(20, 20, 24, [](int, int) -> uint64_t { return 0x646464; });
  const auto sweep = vkiptest::RunFaultSweep(make, [&second](BitmapRecord* b) {
    BitmapHolder mask, pre;
    return V_CreateTransparencyMaskAndPreProcessedBitmap(b, second.get(), mask.get(), pre.get(), 1, 0);
  });
  EXPECT_EQ(sweep.failures, "");
  // Guards against an empty sweep: a call that gave up early would reach few allocations and still
  // report no failures.
  EXPECT_GT(sweep.allocPoints, 20);
}

}  // namespace
