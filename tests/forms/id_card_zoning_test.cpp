/*
 * Checks how V_IDCardZoning groups the characters of a card page into one zone per text line, and
 * how FreeZoneList releases the result. A test draws on a Canvas, using solid blocks as characters
 * or, when the page generator is built in, real glyphs, and usually passes it through Zone. The
 * zones come back in a ZoneList, where merged-away entries stay in the raw array marked deleted,
 * so some tests read Kept() and others index zones directly. The exact checks share one box
 * convention: left and bottom are the first ink column and last ink row, while top lies one row
 * above the ink and right one column past it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "card_support.h"
#include "harness.h"
#include "vkipcore_cards.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using cardtest::BlockLine;
using cardtest::BlockSpec;
using cardtest::Canvas;
using cardtest::Evenly;
using cardtest::ZoneList;

// Makes a fresh bitmap from the canvas for each call and drops it on return, so callers read the
// zones after the page is gone. The list is handed over as it stands, which lets a test pass one
// that was used before.
int Zone(Canvas& c, ZoneList& list, int smallest = 10, int largest = 100, int boxSwitch = 0,
         RECT* box = nullptr) {
  auto bm = c.Bitmap();
  return V_IDCardZoning(bm.get(), smallest, largest, boxSwitch, 0, list.get(), box);
}

#ifdef VKIP_HAVE_PAGEGEN
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One text line to draw, and after drawing the glyph boxes it produced, from which the expected
// zone is worked out.
struct Rendered {
  std::string text;
  int size, x, baseline;
  std::vector<pagegen::Box> glyphs;
  // Inclusive bounds of the drawn glyphs, hence the - 1 on the far sides. Reads glyphs[0], so the
  // line must have been drawn with at least one glyph; right and bottom may start at 0 because the
  // loop raises them.
  RECT Box() const {
    RECT r{glyphs[0].x, glyphs[0].y, 0, 0};
    for (const auto& g : glyphs) {
      r.left = std::min<LONG>(r.left, g.x);
      r.top = std::min<LONG>(r.top, g.y);
      r.right = std::max<LONG>(r.right, g.x + g.w - 1);
      r.bottom = std::max<LONG>(r.bottom, g.y + g.h - 1);
    }
    return r;
  }
};

// An ID-1 card at 300 dpi: text in three sizes, a two-letter line and,
// when asked, a photo frame in the upper left.
bool RenderCard(Canvas& c, std::vector<Rendered>& lines, bool photo) {
  lines = {{"IDENTITY CARD OF THE REPUBLIC", 40, 300, 90, {}},
           {"SURNAME MUSTERMANN", 30, 300, 200, {}},
           {"ERIKA GABRIELE", 52, 300, 320, {}},
           {"NO", 30, 300, 420, {}},
           {"BORN 12 08 1964 BERLIN", 30, 60, 540, {}}};
  // Drawing fills in each line's glyph boxes. The first failure ends the whole card with false,
  // which the first caller takes as a missing font and skips the test.
  for (auto& l : lines) {
    std::string error;
    if (!pagegen::DrawString(c.px, c.w, c.h, kDejaVu, l.size, l.x, l.baseline, l.text, 15, 0, &l.glyphs, &error))
      return false;
  }
  if (photo) {
    // Four strokes 4 pixels thick that cover columns 25..224 and rows 25..154: 221 + 4 - 1 = 224
    // and 151 + 4 - 1 = 154. The test expects these bounds back in box.
    c.Block(25, 25, 200, 4);
    c.Block(25, 151, 200, 4);
    c.Block(25, 25, 4, 130);
    c.Block(221, 25, 4, 130);
  }
  c.Binarize();
  return true;
}

TEST(IDCardZoning, RenderedCardGivesOneZonePerLine) {
  Canvas c(1011, 638);
  std::vector<Rendered> lines;
  if (!RenderCard(c, lines, true)) GTEST_SKIP() << "DejaVu Sans is not installed";
  ZoneList list;
  // Starts at -1 so that a value of 0 or more can only have been written by the call; the run
  // without a photo relies on this to tell a cleared box from an untouched one.
  RECT box{-1, -1, -1, -1};
  ASSERT_EQ(Zone(c, list, 12, 80, 1, &box), VKIP_OK);
  const auto kept = list.Kept();
  // Five lines are drawn, but the two-letter one is below the three-character minimum and gives no
  // zone; the loop below skips it for the same reason.
  ASSERT_EQ(kept.size(), 4u);
  for (const Rendered& l : lines) {
    if (l.glyphs.size() < 3) continue;
    const RECT want = l.Box();
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const IDCardZoneInfo* z) {
      // Two pixels of slack cover the zone box reaching one pixel beyond the ink at the top and
      // right.
      return std::abs(z->_mainRC.left - want.left) <= 2 && std::abs(z->_mainRC.top - want.top) <= 2 &&
             std::abs(z->_mainRC.right - want.right) <= 2 && std::abs(z->_mainRC.bottom - want.bottom) <= 2;
    });
    ASSERT_NE(it, kept.end()) << l.text;
    EXPECT_NEAR((*it)->_charsCount, static_cast<int>(l.glyphs.size()), 1) << l.text;
  }
  EXPECT_NEAR(box.left, 25, 1);
  EXPECT_NEAR(box.top, 25, 1);
  EXPECT_NEAR(box.right, 224, 1);
  EXPECT_NEAR(box.bottom, 154, 1);

  // Without the photo no component qualifies.
  Canvas bare(1011, 638);
  ASSERT_TRUE(RenderCard(bare, lines, false));
  ZoneList again;
  box = RECT{-1, -1, -1, -1};
  ASSERT_EQ(Zone(bare, again, 12, 80, 1, &box), VKIP_OK);
  EXPECT_EQ(std::vector<LONG>({box.left, box.top, box.right, box.bottom}), std::vector<LONG>({0, 0, 0, 0}));
  EXPECT_EQ(again.Kept().size(), 4u);
}
#endif

// Where a line lies and how tall it is decide whether it becomes a zone.
TEST(IDCardZoning, LinePlacementAndHeightLimits) {
  // At the near sides, lines starting in column 0 or 1 or in row 0 or 1 are refused. At the far
  // sides less room is enough: the third last row case ends at row 174 + 23 = 197 of 0..199, and
  // the right edge case ends its last block at column 20 + 4 * 20 + 13 = 113 of 0..119.
  struct Case {
    const char* name;
    int pageW, pageH, x, y, rows, blocks, smallest, largest;
    bool zone;
  } cases[] = {
      {"inside", 300, 200, 40, 50, 24, 5, 10, 100, true},
      {"two characters", 300, 200, 40, 50, 24, 2, 10, 100, false},
      {"three characters", 300, 200, 40, 50, 24, 3, 10, 100, true},
      {"first column", 300, 200, 0, 50, 24, 5, 10, 100, false},
      {"second column", 300, 200, 1, 50, 24, 5, 10, 100, false},
      {"third column", 300, 200, 2, 50, 24, 5, 10, 100, true},
      {"first row", 300, 200, 40, 0, 24, 5, 10, 100, false},
      {"second row", 300, 200, 40, 1, 24, 5, 10, 100, false},
      {"third last row", 300, 200, 40, 200 - 26, 24, 5, 10, 100, true},
      {"right edge", 120, 200, 120 - 5 * 20, 50, 24, 5, 10, 100, true},
      // Line heights are rows + 1: smallestLine 0 acts as 8.
      {"height 8, smallest 0", 300, 200, 40, 50, 7, 5, 0, 100, true},
      {"height 7, smallest 0", 300, 200, 40, 50, 6, 5, 0, 100, false},
      // largestLine above a quarter of the height acts as the quarter (50).
      {"height 50, largest 1000", 400, 200, 40, 50, 49, 5, 10, 1000, true},
      {"height 51, largest 1000", 400, 200, 40, 50, 50, 5, 10, 1000, false},
  };
  for (const Case& t : cases) {
    Canvas c(t.pageW, t.pageH);
    // The first block starts one gap after the pen: put it at x itself.
    BlockLine(c, t.x - 6, t.y, t.rows, Evenly(t.blocks, 14, 6));
    ZoneList list;
    ASSERT_EQ(Zone(c, list, t.smallest, t.largest), VKIP_OK) << t.name;
    EXPECT_EQ(list->_outRCCount, t.zone ? 1 : 0) << t.name;
    // The count is checked again because the expectation above doesn't stop the test, and zones[0]
    // must not be read when no zone came back.
    if (t.zone && list->_outRCCount == 1) {
      EXPECT_EQ(list->zones[0]._charsCount, t.blocks) << t.name;
    }
  }
}

// One baseline jump after character p of an 8-character line splits it
// when 1 < p < n - 3.
TEST(IDCardZoning, SplitAtOneBaselineJump) {
  // With n = 8 the rule allows p = 2 to 4. The values on either side, 1 and 5, would leave a head
  // or a tail of only two characters, fewer than a zone needs.
  for (int p : {1, 2, 4, 5}) {
    Canvas c(600, 300);
    std::vector<BlockSpec> blocks;
    // Characters after p sit 12 rows lower, and the first of them also has a wider gap before it,
    // 14 instead of 8.
    for (int k = 0; k < 8; ++k) blocks.push_back({20, k == p + 1 ? 14 : 8, k > p ? 12 : 0});
    BlockLine(c, 40, 60, 60, blocks);
    ZoneList list;
    ASSERT_EQ(Zone(c, list), VKIP_OK);
    const bool split = p == 2 || p == 4;
    ASSERT_EQ(list->_outRCCount, split ? 2 : 1) << p;
    const IDCardZoneInfo& head = list->zones[0];
    EXPECT_EQ(head._charsCount, split ? p + 1 : 8) << p;
    if (split) {
      const IDCardZoneInfo& tail = list->zones[1];
      EXPECT_EQ(tail._charsCount, 7 - p);
      EXPECT_EQ(tail._estimatedCharsNumbers_plusMerged, 7 - p);
      // The tail's ink starts at row 60 + 12 = 72 and its box one row above, at 71. The head keeps
      // its own bottom, row 119, so each half has been fitted to its own characters.
      EXPECT_EQ(tail._mainRC.top, 60 + 12 - 1);
      EXPECT_EQ(tail._mainRC.left, tail._chars[0]._rc.left);
      EXPECT_EQ(head._mainRC.bottom, 60 + 59);
      EXPECT_EQ(head._mainRC.right, head._chars[p]._rc.right);
      // The blob count isn't divided by a split; both halves carry the same number.
      EXPECT_EQ(head._allBlobsCount, tail._allBlobsCount);
      EXPECT_EQ(tail._isDeleted, 0);
    }
  }
}

TEST(IDCardZoning, AtMostFiveZonesAddedBySplitting) {
  Canvas c(600, 760);
  std::vector<BlockSpec> blocks;
  // The jump comes after character 3, which the split rule accepts, so each line could be cut into
  // 4 + 4.
  for (int k = 0; k < 8; ++k) blocks.push_back({20, k == 4 ? 14 : 8, k > 3 ? 12 : 0});
  for (int line = 0; line < 7; ++line) BlockLine(c, 40, 20 + 105 * line, 60, blocks);
  ZoneList list;
  // 190 is exactly a quarter of the 760 rows, so the limit on line height isn't lowered.
  ASSERT_EQ(Zone(c, list, 10, 190), VKIP_OK);
  ASSERT_EQ(list->_outRCCount, 7 + 5);
  // The first five lines are split and keep their heads in place, the last two stay whole at 8,
  // and the five tails are appended behind all seven lines, at 7..11.
  for (int z = 0; z < 7; ++z) EXPECT_EQ(list->zones[z]._charsCount, z < 5 ? 4 : 8) << z;
  for (int z = 7; z < 12; ++z) EXPECT_EQ(list->zones[z]._charsCount, 4) << z;
}

// Wide blobs count their truncated width-to-height ratio in letters; each
// adds that many less one to the estimate.
TEST(IDCardZoning, MergedLettersRaiseTheEstimate) {
  Canvas c(400, 120);
  // 19 rows: height 20; widths 49 and 43 pixels: 50 and 44, ratios 2.5, 2.2.
  BlockLine(c, 30, 40, 19, {{12, 0, 0}, {12, 6, 0}, {12, 6, 0}, {49, 6, 0}, {43, 6, 0}, {12, 6, 0}, {12, 6, 0}});
  ZoneList list;
  ASSERT_EQ(Zone(c, list), VKIP_OK);
  ASSERT_EQ(list->_outRCCount, 1);
  const IDCardZoneInfo& z = list->zones[0];
  EXPECT_EQ(z._charsCount, 7);
  // Ratios 50 / 20 = 2.5 and 44 / 20 = 2.2 both truncate to 2, so 2 + 2 = 4 merged letters; the
  // estimate is 7 + 1 + 1 = 9.
  EXPECT_EQ(z._mergedLettersCount, 4);
  EXPECT_EQ(z._estimatedCharsNumbers_plusMerged, 9);
  EXPECT_EQ(z._chars[3]._status, 1);
  EXPECT_FLOAT_EQ(z._chars[3]._w2HRatio, 2.5f);
  EXPECT_EQ(z._chars[4]._status, 1);
  EXPECT_EQ(z._chars[0]._status, 0);
}

// A letter broken into two stacked pieces at the end of a line: the lower
// piece is dropped, the upper one stretched over the line and marked
// disconnected, and the line that continues after it is merged in.
TEST(IDCardZoning, BrokenLetterJoinsAndMergesLines) {
  Canvas c(400, 200);
  const int y = 40;
  BlockLine(c, 30, y, 30, Evenly(5));  // columns 36..129
  c.Block(136, y, 28, 14);             // upper piece, rows 40..53
  c.Block(136, y + 17, 28, 13);        // lower piece, rows 57..69
  BlockLine(c, 164, y, 30, Evenly(5));
  ZoneList list;
  ASSERT_EQ(Zone(c, list), VKIP_OK);
  const auto kept = list.Kept();
  ASSERT_EQ(kept.size(), 1u);
  const IDCardZoneInfo& z = *kept[0];
  // Five characters on each side and the joined letter make 11, while the blob count checked below
  // is 12 because it still includes the dropped lower piece.
  EXPECT_EQ(z._charsCount, 11);
  EXPECT_EQ(z._disconnectedLettersCount, 1);
  EXPECT_EQ(z._chars[5]._status, 2);
  // The upper piece ends at row 53, but its box now reaches row 69, the bottom of the line.
  EXPECT_EQ(z._chars[5]._rc.top, y - 1);
  EXPECT_EQ(z._chars[5]._rc.bottom, y + 29);
  EXPECT_EQ(z._allBlobsCount, 12);
  EXPECT_EQ(z._mainRC.left, 36);
  EXPECT_EQ(z._mainRC.right, 164 + 5 * 20);
  // The merged-away zone stays in the array, deleted and without characters.
  ASSERT_EQ(list->_outRCCount, 2);
  // Either of the two zones may be the one that survived, so the other is found by address.
  const IDCardZoneInfo& gone = list->zones[&z == &list->zones[0] ? 1 : 0];
  EXPECT_EQ(gone._isDeleted, 1);
  EXPECT_EQ(gone._chars, nullptr);
  EXPECT_EQ(gone._charsCount, 0);
}

TEST(IDCardZoning, ErrorsLeaveTheListEmpty) {
  Canvas c(200, 100);
  BlockLine(c, 30, 30, 24, Evenly(5));
  ZoneList list;
  // The pointer can't be freed or followed, so the call has to overwrite it, even when it fails on
  // a null bitmap.
  list->zones = reinterpret_cast<IDCardZoneInfo*>(8);  // garbage the call must clear
  list->_outRCCount = 3;
  EXPECT_EQ(V_IDCardZoning(nullptr, 10, 60, 0, 0, list.get(), nullptr), VKIP_ERR_NULL);
  EXPECT_TRUE(list.Empty());
  auto bm = c.Bitmap();
  EXPECT_EQ(V_IDCardZoning(bm.get(), 10, 60, 0, 0, nullptr, nullptr), VKIP_ERR_NULL);

  // 24 bits: refused after the view was turned.
  auto colour = c.Bitmap(24);
  colour->viewCode = 3;
  EXPECT_EQ(V_IDCardZoning(colour.get(), 10, 60, 0, 0, list.get(), nullptr), VKIP_ERR_PARAM);
  EXPECT_EQ(colour->viewCode, 1);
  EXPECT_TRUE(list.Empty());

  // A blank card: 1 and nothing.
  Canvas blank(200, 100);
  EXPECT_EQ(Zone(blank, list), VKIP_OK);
  EXPECT_TRUE(list.Empty());

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  // Copies the record to out and zeroes the holder's own, so the pixels pass to out and aren't
  // released with the holder. The requested depth is ignored.
  auto make = [&](BitmapRecord* out, int) {
    auto h = c.Bitmap();
    *out = *h;
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  ZoneList l;
                  const int r = V_IDCardZoning(in.bitmap, 10, 60, 0, 0, l.get(), nullptr);
                  // A failed call that leaves something in the list answers 12345 in place of its
                  // own code, so the leftover shows as a wrong result.
                  if (r != VKIP_OK && !l.Empty()) return 12345;
                  return r;
                },
                make, codes),
            "");
  const auto sweep = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); },
                                             [](BitmapRecord* b) {
                                               ZoneList l;
                                               const int r = V_IDCardZoning(b, 10, 60, 0, 0, l.get(), nullptr);
                                               if (r != VKIP_OK && !l.Empty()) return 12345;
                                               return r;
                                             });
  EXPECT_EQ(sweep.failures, "");
  // Without this a sweep that met no allocation would pass while testing nothing.
  EXPECT_GT(sweep.allocPoints, 0);
}

TEST(IDCardZoning, FreeZoneListReleasesEverything) {
  ZoneList empty;
  EXPECT_EQ(FreeZoneList(empty.get()), 0);
  EXPECT_TRUE(empty.Empty());

  const long before = VkbLiveAllocations();
  {
    Canvas c(400, 200);
    BlockLine(c, 30, 30, 24, Evenly(6));
    // Two characters are too few for a zone, so three lines give two zones.
    BlockLine(c, 30, 100, 24, Evenly(2));
    BlockLine(c, 30, 150, 24, Evenly(4));
    ZoneList list;
    ASSERT_EQ(Zone(c, list), VKIP_OK);
    ASSERT_EQ(list->_outRCCount, 2);
    // Reads five entries past the count: the array has room for the zones that splitting may add,
    // and unused entries must hold null pointers.
    for (int z = 0; z < list->_outRCCount + 5; ++z) {
      const IDCardZoneInfo& zone = list->zones[z];
      EXPECT_EQ(zone._chars != nullptr, z < 2) << z;
      EXPECT_EQ(zone._polygonPoints, nullptr);
    }
    FreeZoneList(list.get());
    EXPECT_TRUE(list.Empty());
  }
  // Compared after the inner block has ended, so nothing made there may still be counted.
  EXPECT_EQ(VkbLiveAllocations(), before);
}

}  // namespace
