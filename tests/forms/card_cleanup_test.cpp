/*
 * Checks two in-place clean-up calls on small drawn cards. The tests of CleanUpInBetweenNoises
 * draw black blocks, pass a zone list that is either made by V_IDCardZoning or built by hand, and
 * compare the bitmap with a mask of the characters that should survive. Pixels are copied before
 * the call because the call overwrites them. The tests of V_CleanUpFormRecognitionField compare
 * the result with the untouched canvas and look at the text flag it returns. Both groups end with
 * bad bitmaps and a fault sweep, whose helpers report problems as a string that is empty on
 * success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "card_support.h"
#include "harness.h"
#include "vkpaint.h"
#include "vkipcore_cards.h"

namespace {

using cardtest::BlockLine;
using cardtest::Canvas;
using cardtest::Evenly;
using cardtest::ZoneList;

std::vector<uint8_t> Pixels(const BitmapRecord* b) {
  // Row by row, so pixel (x, y) lands at y * width + x, the same index that KeptMask uses.
  std::vector<uint8_t> px;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) px.push_back(uint8_t(vkiptest::PixelValue(*b, x, y)));
  return px;
}

// Pixels of the kept cut-outs: each rectangle grown by 4, right and bottom
// excluded as the region setter takes them.
std::vector<bool> KeptMask(int w, int h, const std::vector<RECT>& rects) {
  // The bounds are clamped to the card, so a rectangle at the edge cannot index outside the mask.
  // On a 200 x 100 card {20, 20, 40, 60} marks columns 16 to 43 and rows 16 to 63.
  std::vector<bool> keep(size_t(w) * h, false);
  for (const RECT& r : rects)
    for (int y = std::max<int>(0, r.top - 4); y < std::min<int>(h, r.bottom + 4); ++y)
      for (int x = std::max<int>(0, r.left - 4); x < std::min<int>(w, r.right + 4); ++x) keep[size_t(y) * w + x] = true;
  return keep;
}

// "" when every kept pixel is unchanged and every other one white.
std::string CheckCleaned(const std::vector<uint8_t>& before, const BitmapRecord* b, const std::vector<bool>& keep) {
  // The three arrays are walked with one index, so the bitmap must still have the size it had when
  // before and keep were made.
  const std::vector<uint8_t> after = Pixels(b);
  int changed = 0, dark = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (keep[i] && after[i] != before[i]) ++changed;
    // Exactly 255 is required here; a light grey remainder of 254 counts as a failure too.
    if (!keep[i] && after[i] != 255) ++dark;
  }
  if (changed == 0 && dark == 0) return "";
  return std::to_string(changed) + " kept pixels changed, " + std::to_string(dark) + " others not white";
}

TEST(CleanUpInBetweenNoises, ZonedCardKeepsOnlyItsCharacters) {
  Canvas c(600, 300);
  BlockLine(c, 40, 40, 30, Evenly(8, 16, 8));
  BlockLine(c, 40, 150, 24, Evenly(10, 12, 7));
  // Noise between and beside the lines, and a two-block "line" that is no zone.
  for (int i = 0; i < 12; ++i) c.Block(20 + 45 * i, 105 + (i % 3) * 7, 3, 3);
  c.Block(450, 230, 14, 30);
  c.Block(470, 230, 14, 30);
  auto bm = c.Bitmap();
  ZoneList list;
  ASSERT_EQ(V_IDCardZoning(bm.get(), 10, 60, 0, 0, list.get(), nullptr), VKIP_OK);
  std::vector<RECT> rects;
  for (const IDCardZoneInfo* z : list.Kept()) {
    // Zones of fewer than five characters are whitened as a whole, as the table test below shows.
    // The mask built here is only right if both found zones reach that number.
    ASSERT_GE(z->_charsCount, 5);
    for (int k = 0; k < z->_charsCount; ++k) rects.push_back(z->_chars[k]._rc);
  }
  ASSERT_EQ(list.Kept().size(), 2u);
  const auto before = Pixels(bm.get());
  ASSERT_EQ(CleanUpInBetweenNoises(bm.get(), list.get()), VKIP_OK);
  EXPECT_EQ(CheckCleaned(before, bm.get(), KeptMask(c.w, c.h, rects)), "");
  // The cut-outs are made through a region, which must not stay attached to the caller's bitmap.
  EXPECT_FALSE(ImageHasRegion(bm.get()));
  // The glyphs themselves are still black.
  EXPECT_EQ(vkiptest::PixelValue(*bm, 48, 55), 0u);
}

// A hand-made list of one zone of the given characters.
struct HandList {
  // The zone points into this vector and the list points at the zone member, so a HandList must
  // stay where it was built: a copy would still refer to the original, and adding characters later
  // could move the array.
  std::vector<IDCardCharInfo> chars;
  IDCardZoneInfo zone{};
  CardZoneList list{};
  HandList(const std::vector<RECT>& rects, int allBlobs, int deleted = 0, int rotated = 0) {
    for (const RECT& r : rects) {
      IDCardCharInfo ch{};
      ch._rc = r;
      chars.push_back(ch);
    }
    zone._charsCount = int(chars.size());
    // The cleaning compares the character count with this number; zero stands for a zone whose
    // blobs were not counted.
    zone._allBlobsCount = allBlobs;
    zone._isDeleted = deleted;
    // Taken after the last push_back, since growing the vector may move its storage.
    zone._chars = chars.data();
    list.zones = &zone;
    list._outRCCount = 1;
    list._isRotated = rotated;
  }
};

TEST(CleanUpInBetweenNoises, RotatedFrameIsMappedBack) {
  Canvas c(300, 200);
  std::vector<RECT> bitmapRects;
  for (int i = 0; i < 6; ++i) {
    c.Block(30 + 30 * i, 60, 20, 40);
    // The box starts one row above the ink and ends on its last row: ink rows 60 to 99 give top 59
    // and bottom 99. The right edge is one past the last ink column.
    bitmapRects.push_back(RECT{30 + 30 * i, 59, 50 + 30 * i, 99});
  }
  c.Block(10, 150, 200, 3);  // not a character: must go
  // The rotated frame stores (l, t, r, b) as (H - b, l, H - t, r).
  std::vector<RECT> stored;
  // With a height of 200 the first box (30, 59, 50, 99) is stored as (101, 30, 141, 50). Mapping
  // it back gives top 200 - 141 = 59 and bottom 200 - 101 = 99.
  for (const RECT& r : bitmapRects) stored.push_back(RECT{c.h - r.bottom, r.left, c.h - r.top, r.right});
  HandList hand(stored, 6, 0, 1);
  auto bm = c.Bitmap();
  const auto before = Pixels(bm.get());
  ASSERT_EQ(CleanUpInBetweenNoises(bm.get(), &hand.list), VKIP_OK);
  // The mask comes from the boxes in bitmap coordinates, so a call that used the stored ones
  // directly would fail here.
  EXPECT_EQ(CheckCleaned(before, bm.get(), KeptMask(c.w, c.h, bitmapRects)), "");
}

TEST(CleanUpInBetweenNoises, WhichZonesKeepTheirCharacters) {
  std::vector<RECT> five, four;
  for (int i = 0; i < 5; ++i) five.push_back(RECT{20 + 30 * i, 20, 40 + 30 * i, 60});
  four.assign(five.begin(), five.begin() + 4);
  struct Case {
    const char* name;
    std::vector<RECT> rects;
    // A zone keeps its characters when it is not deleted, has at least five of them and they make
    // up more than half of its blobs: 5 of 6 passes, 5 of 10 does not. Four of four fails on the
    // count alone, and a blob count of zero skips the ratio.
    int allBlobs, deleted;
    bool kept;
  } cases[] = {
      {"five characters, ratio 5/6", five, 6, 0, true},
      {"no blobs counted", five, 0, 0, true},
      {"ratio exactly one half", five, 10, 0, false},
      {"deleted", five, 5, 1, false},
      {"four characters", four, 4, 0, false},
      {"cut-outs over the whole card", std::vector<RECT>(5, RECT{0, 0, 199, 99}), 5, 0, true},
  };
  for (const Case& k : cases) {
    Canvas c(200, 100);
    // Drawn one row below the box top, so that the ink ends on the row named by bottom, as in the
    // rotated test.
    for (const RECT& r : k.rects) c.Block(r.left, r.top + 1, r.right - r.left, r.bottom - r.top);
    HandList hand(k.rects, k.allBlobs, k.deleted);
    auto bm = c.Bitmap();
    const auto before = Pixels(bm.get());
    ASSERT_EQ(CleanUpInBetweenNoises(bm.get(), &hand.list), VKIP_OK) << k.name;
    // An empty rectangle list gives a mask without kept pixels, so a dropped zone means that the
    // entire card has to be white.
    EXPECT_EQ(CheckCleaned(before, bm.get(), KeptMask(c.w, c.h, k.kept ? k.rects : std::vector<RECT>{})), "")
        << k.name;
  }
}

TEST(CleanUpInBetweenNoises, BadInputs) {
  // The canvas is filled with black, so that one pixel is enough to tell an untouched bitmap from
  // a whitened one.
  Canvas c(100, 60, 0);
  auto bm = c.Bitmap();
  CardZoneList empty{};
  EXPECT_EQ(CleanUpInBetweenNoises(nullptr, &empty), VKIP_ERR_NULL);
  EXPECT_EQ(CleanUpInBetweenNoises(bm.get(), nullptr), VKIP_ERR_NULL);
  CardZoneList broken{};
  // Two zones are announced but no zone array is set. The call must refuse this before it touches
  // the bitmap, which the pixel check after it confirms.
  broken._outRCCount = 2;
  EXPECT_EQ(CleanUpInBetweenNoises(bm.get(), &broken), VKIP_ERR_PARAM);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 50, 30), 0u);
  // An empty list whitens everything.
  ASSERT_EQ(CleanUpInBetweenNoises(bm.get(), &empty), VKIP_OK);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 50, 30), 255u);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  // The list is valid and empty, so an error code can only come from the bitmap.
                  CardZoneList list{};
                  return CleanUpInBetweenNoises(in.bitmap, &list);
                },
                vkiptest::RandomFixture(60, 40, 7), codes),
            "");
  std::vector<RECT> rects;
  for (int i = 0; i < 5; ++i) rects.push_back(RECT{5 + 10 * i, 5, 12 + 10 * i, 30});
  // Five characters of five blobs pass the keep rule, so the sweep goes through the cut-outs and
  // not just the whitening.
  HandList hand(rects, 5);
  const auto sweep = vkiptest::RunFaultSweep(
      [](BitmapRecord* out) {
        auto h = vkiptest::MakeBitmap(60, 40, 8, [](int x, int y) { return uint64_t((x * 7 + y * 3) % 256); });
        *out = *h;
        // After the plain struct copy both records refer to the same buffers. Zeroing the holder's
        // record leaves out as the one owner, so the buffers are not released when h goes out of
        // scope.
        std::memset(h.get(), 0, sizeof(BitmapRecord));
        return VKIP_OK;
      },
      [&](BitmapRecord* b) { return CleanUpInBetweenNoises(b, &hand.list); });
  EXPECT_EQ(sweep.failures, "");
}

// ------------------------------------------------------------ form fields

struct FieldRun {
  int rc;
  int text;
  vkiptest::BitmapHolder bitmap;
};

FieldRun RunField(const Canvas& c) {
  // The flag starts at -1, which no test expects, so a call that forgets to write it is noticed.
  FieldRun run{0, -1, c.Bitmap()};
  run.rc = V_CleanUpFormRecognitionField(run.bitmap.get(), &run.text);
  return run;
}

TEST(CleanUpFormRecognitionField, FrameIsErasedAndTextKept) {
  Canvas c(420, 70);
  // A 2-pixel box around the field and a line of characters inside it.
  c.Block(5, 5, 410, 2);
  c.Block(5, 63, 410, 2);
  c.Block(5, 5, 2, 60);
  c.Block(413, 5, 2, 60);
  BlockLine(c, 30, 20, 30, Evenly(8, 16, 14));
  FieldRun run = RunField(c);
  ASSERT_EQ(run.rc, VKIP_OK);
  EXPECT_EQ(run.text, 1);
  int frameDark = 0, textDark = 0, textPixels = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const bool dark = vkiptest::PixelValue(*run.bitmap, x, y) < 128;
      // The band reaches one pixel further inwards than the drawn lines: the top line covers rows
      // 5 and 6, the band rows 0 to 7.
      const bool frame = y < 8 || y >= 62 || x < 8 || x >= 412;
      if (frame) frameDark += dark;
      // The canvas still holds the original drawing and tells which pixels were ink before the
      // call. The text lies wholly outside the band.
      if (c.px[size_t(y) * c.w + x] == 0 && !frame) {
        ++textPixels;
        textDark += dark;
      }
    }
  EXPECT_EQ(frameDark, 0);
  EXPECT_EQ(textDark, textPixels);
}

TEST(CleanUpFormRecognitionField, FieldTest) {
  // Heights of the tracer's boxes are one more than the ink rows: ink of 29
  // rows gives 30, of 26 rows 27 (exactly 10 % shorter) and of 25 rows 26.
  struct Case {
    const char* name;
    int oddRows;  // ink rows of the odd component, 0 for none
    int oddGap;   // its gap to the line
    int lineCount;
    int lineRows;
    // One component alone gives 0. A component more than 10 % shorter than the line gives 0 when
    // it stands far away, but is tolerated when it is close.
    int text;
  } cases[] = {
      {"a regular line", 0, 0, 6, 29, 1},
      {"one component", 0, 0, 1, 29, 0},
      {"only tiny components", 0, 0, 6, 8, 1},
      {"exactly 10 % shorter, far away", 26, 60, 5, 29, 1},
      {"clearly shorter, far away", 25, 60, 5, 29, 0},
      {"clearly shorter, close by", 25, 6, 5, 29, 1},
  };
  for (const Case& k : cases) {
    Canvas c(400, 60);
    BlockLine(c, 20, 10, k.lineRows, Evenly(k.lineCount, 16, 10));
    // This includes the gap after the last character. Five characters give 150 while the ink ends
    // at column 139, so an odd gap of 60 leaves 70 white columns and one of 6 leaves 16.
    const int lineEnd = 20 + k.lineCount * 26;
    // Placed so that its last ink row is 38, like that of a 29-row line: 25 rows start at row 14.
    if (k.oddRows) c.Block(lineEnd + k.oddGap, 10 + 29 - k.oddRows, 16, k.oddRows);
    FieldRun run = RunField(c);
    ASSERT_EQ(run.rc, VKIP_OK) << k.name;
    EXPECT_EQ(run.text, k.text) << k.name;
  }
}

TEST(CleanUpFormRecognitionField, BadInputs) {
  Canvas c(200, 40);
  auto bm = c.Bitmap();
  EXPECT_EQ(V_CleanUpFormRecognitionField(bm.get(), nullptr), VKIP_ERR_NULL);
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  int text = 0;
                  return V_CleanUpFormRecognitionField(in.bitmap, &text);
                },
                vkiptest::RandomFixture(80, 40, 3), codes),
            "");
  // A frame with six characters inside, so that the sweep passes through both the erasing of the
  // frame and the field test.
  Canvas field(240, 50);
  field.Block(4, 4, 232, 2);
  field.Block(4, 44, 232, 2);
  field.Block(4, 4, 2, 42);
  field.Block(234, 4, 2, 42);
  BlockLine(field, 20, 14, 24, Evenly(6, 14, 10));
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;  // the frames are erased before the field test
  const auto sweep = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) {
        auto h = field.Bitmap();
        *out = *h;
        std::memset(h.get(), 0, sizeof(BitmapRecord));
        return VKIP_OK;
      },
      [](BitmapRecord* b) {
        int text = -1;
        return V_CleanUpFormRecognitionField(b, &text);
      },
      options);
  EXPECT_EQ(sweep.failures, "");
  // Without allocation points the sweep would have nothing to fail, and its empty result would
  // prove nothing.
  EXPECT_GT(sweep.allocPoints, 0);
}

}  // namespace
