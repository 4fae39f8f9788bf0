#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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


int Zone(const Canvas& c, ZoneList& list, int flags = 0, int smallest = 8, int largest = 0, int* median = nullptr) {
  auto bm = c.Bitmap();
  return V_BusinessCardZoning(bm.get(), smallest, largest, list.get(), median, flags);
}

#ifdef VKIP_HAVE_PAGEGEN
struct Line {
  const char* font;
  std::string text;
  int size, x, baseline;
  std::vector<pagegen::Box> glyphs;
};

std::string FontPath(const char* name) {
  const std::string dejavu = std::string("/usr/share/fonts/truetype/dejavu/") + name + ".ttf";
  const std::string liberation = std::string("/usr/share/fonts/truetype/liberation/") + name + ".ttf";
  return std::string(name).rfind("DejaVu", 0) == 0 ? dejavu : liberation;
}

// A 1050 x 600 card (scale times larger): six lines in four sizes from two
// font families.
bool RenderCard(Canvas& c, std::vector<Line>& lines, int scale = 1) {
  lines = {{"LiberationSans-Bold", "JOHANNA BERGSTROM", 64, 60, 110, {}},
           {"DejaVuSans", "Senior Product Designer", 40, 60, 190, {}},
           {"LiberationSerif-Regular", "NORDLYS STUDIO AB", 40, 60, 270, {}},
           {"DejaVuSans", "Phone 0171 555 0192", 30, 60, 380, {}},
           {"LiberationSans-Regular", "Kungsgatan 42 Stockholm", 30, 60, 440, {}},
           {"DejaVuSerif", "WWW NORDLYS STUDIO SE", 24, 60, 520, {}}};
  for (Line& l : lines) {
    std::string error;
    l.size *= scale;
    l.x *= scale;
    l.baseline *= scale;
    if (!pagegen::DrawString(c.px, c.w, c.h, FontPath(l.font), l.size, l.x, l.baseline, l.text, 0, 2 * scale,
                             &l.glyphs, &error))
      return false;
  }
  return true;
}

RECT GlyphBox(const Line& l) {
  RECT r{l.glyphs[0].x, l.glyphs[0].y, 0, 0};
  for (const auto& g : l.glyphs) {
    r.left = std::min<LONG>(r.left, g.x);
    r.top = std::min<LONG>(r.top, g.y);
    r.right = std::max<LONG>(r.right, g.x + g.w - 1);
    r.bottom = std::max<LONG>(r.bottom, g.y + g.h - 1);
  }
  return r;
}

// Every rendered line has its zone: same columns and baseline (the top may
// reach higher), the character count within one.
void ExpectLineZones(const ZoneList& list, const std::vector<Line>& lines, int tolerance) {
  const auto kept = list.Kept();
  EXPECT_EQ(kept.size(), lines.size());
  for (const Line& l : lines) {
    const RECT want = GlyphBox(l);
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const IDCardZoneInfo* z) {
      return std::abs(z->_mainRC.left - want.left) <= tolerance && std::abs(z->_mainRC.right - want.right) <= tolerance &&
             std::abs(z->_mainRC.bottom - want.bottom) <= tolerance && z->_mainRC.top <= want.top + tolerance;
    });
    ASSERT_NE(it, kept.end()) << l.text;
    EXPECT_NEAR((*it)->_charsCount, static_cast<int>(l.glyphs.size()), 1) << l.text;
  }
}

TEST(BusinessCardZoning, RenderedCardGivesOneZonePerLine) {
  Canvas c(1050, 600);
  std::vector<Line> lines;
  if (!RenderCard(c, lines)) GTEST_SKIP() << "DejaVu or Liberation fonts are not installed";
  for (int flags : {0, 8}) {
    auto bm = c.Bitmap();
    ZoneList list;
    int median = -1;
    ASSERT_EQ(V_BusinessCardZoning(bm.get(), 8, 0, list.get(), &median, flags), VKIP_OK);
    SCOPED_TRACE(flags);
    ExpectLineZones(list, lines, 3);
    // No zone is deleted: every zone in use is one of the lines.
    EXPECT_EQ(list->_outRCCount, static_cast<int>(lines.size()));
    EXPECT_EQ(list->_isRotated, 0);
    EXPECT_GT(median, 10);
    for (const IDCardZoneInfo* z : list.Kept()) {
      EXPECT_GE(z->_polygonPointSCount, 4);
      EXPECT_EQ(z->_polygonPointSCount % 2, 0);
      EXPECT_LE(z->_minH, z->_maxH);
      EXPECT_EQ(z->_oddCharsHeight, z->_charsCount - z->_charsCountAroundMedian);
    }
  }
}

// Turned by a quarter at 300 dpi the card is zoned in the turned frame, in
// which it reads upright again; flag 4 zones the bitmap as it lies.
TEST(BusinessCardZoning, TurnedCardIsZonedInTheTurnedFrame) {
  Canvas up(2100, 1200);
  std::vector<Line> lines;
  if (!RenderCard(up, lines, 2)) GTEST_SKIP() << "DejaVu or Liberation fonts are not installed";
  // Bitmap pixel (x, y) shows frame pixel (H - 1 - y, x), H = 2100.
  Canvas turned(1200, 2100);
  for (int y = 0; y < turned.h; ++y)
    for (int x = 0; x < turned.w; ++x) turned.px[size_t(y) * turned.w + x] = up.px[size_t(x) * up.w + (turned.h - 1 - y)];
  for (int flags : {0, 4}) {
    auto bm = turned.Bitmap();
    bm->dpiX = bm->dpiY = 300;
    ZoneList list;
    ASSERT_EQ(V_BusinessCardZoning(bm.get(), 8, 0, list.get(), nullptr, flags), VKIP_OK);
    if (flags == 0) {
      EXPECT_EQ(list->_isRotated, 1);
      ExpectLineZones(list, lines, 4);
    } else {
      EXPECT_EQ(list->_isRotated, 0);
      for (const IDCardZoneInfo* z : list.Kept()) EXPECT_LT(z->_mainRC.right - z->_mainRC.left, 600);
    }
  }
}

// A bold 20-pixel font running into a thin 12-pixel one after a wide gap:
// the zone is deleted and its two pieces appended.
TEST(BusinessCardZoning, FontChangeSplitsTheZone) {
  Canvas c(700, 300);
  std::vector<pagegen::Box> bold, thin;
  std::string error;
  if (!pagegen::DrawString(c.px, c.w, c.h, FontPath("DejaVuSans-Bold"), 20, 40, 100, "BOLDTEXT", 0, 2, &bold, &error))
    GTEST_SKIP() << error;
  const int x = bold.back().x + bold.back().w + 14;
  ASSERT_TRUE(
      pagegen::DrawString(c.px, c.w, c.h, FontPath("DejaVuSans-ExtraLight"), 12, x, 100, "THANKS", 0, 2, &thin, &error));
  ZoneList list;
  ASSERT_EQ(Zone(c, list), VKIP_OK);
  ASSERT_EQ(list->_outRCCount, 3);
  EXPECT_EQ(list->zones[0]._isDeleted, 1);
  EXPECT_EQ(list->zones[0]._charsCount, 14);
  const IDCardZoneInfo& a = list->zones[1];
  const IDCardZoneInfo& b = list->zones[2];
  EXPECT_EQ(a._isDeleted, 0);
  EXPECT_EQ(b._isDeleted, 0);
  EXPECT_EQ(a._charsCount, 8);
  EXPECT_EQ(b._charsCount, 6);
  EXPECT_EQ(a._allBlobsCount, 8);
  EXPECT_LT(a._mainRC.right, b._mainRC.left);
  EXPECT_GT(a._chars[0]._fontWidth, b._chars[0]._fontWidth + 1);
  EXPECT_EQ(a._medianCharHeights, a._chars[0]._height);
  EXPECT_EQ(b._maxH, b._chars[0]._height);
  EXPECT_GT(b._oneCharsHightRatio, 0.6f);
}
#endif

// A line of one wide character is a zone with a four-point outline: its
// character's box three pixels out on every side.
TEST(BusinessCardZoning, OneCharacterLineHasFourPoints) {
  Canvas c(300, 400);
  c.Block(100, 80, 50, 16);
  ZoneList list;
  ASSERT_EQ(Zone(c, list), VKIP_OK);
  ASSERT_EQ(list->_outRCCount, 1);
  const IDCardZoneInfo& z = list->zones[0];
  ASSERT_EQ(z._polygonPointSCount, 4);
  const RECT r = z._chars[0]._rc;  // the zone's top may reach higher
  const int want[8] = {r.left - 3, r.top - 3, r.right + 3, r.top - 3, r.right + 3, r.bottom + 3, r.left - 3, r.bottom + 3};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(z._polygonPoints[k], want[k]) << k;
  EXPECT_EQ(z._charsCount, 1);
  EXPECT_EQ(z._isDeleted, 0);
}

// Lines of at most five characters leave the skew measure at 1.0.
TEST(BusinessCardZoning, DeskewRatioWithoutLongZones) {
  Canvas c(500, 300);
  BlockLine(c, 30, 40, 29, Evenly(5, 16, 8));
  BlockLine(c, 30, 140, 29, Evenly(4, 16, 8));
  ZoneList list;
  ASSERT_EQ(Zone(c, list), VKIP_OK);
  EXPECT_EQ(list.Kept().size(), 2u);
  EXPECT_FLOAT_EQ(list->_deskewRatio, 1.0f);
  EXPECT_EQ(list->_needDeskew, 0);

  // A colour card is binarized on its copy like a grey one.
  auto colour = c.Bitmap(24);
  ZoneList fromColour;
  ASSERT_EQ(V_BusinessCardZoning(colour.get(), 8, 0, fromColour.get(), nullptr, 0), VKIP_OK);
  EXPECT_EQ(fromColour.Kept().size(), 2u);
  EXPECT_EQ(colour->bitDepth, 24);
}

// Zone rules on block pages: merging across a stacked letter, the strict
// flag, the thinning of noisy pages, a lone capital, wide blobs.
TEST(BusinessCardZoning, ZoneRules) {
  struct Case {
    const char* name;
    std::function<void(Canvas&)> draw;
    int flags;
    int zonesInUse;                   // -1: not checked
    std::vector<int> keptChars;       // characters of the kept zones, in array order
    std::function<void(const ZoneList&)> more;
  };
  const int y = 300;
  std::vector<Case> cases = {
      {"stacked letter merges two zones",
       [&](Canvas& c) {
         BlockLine(c, 30, y, 30, Evenly(5));  // columns 36..129
         c.Block(136, y, 28, 14);             // a letter in two stacked pieces
         c.Block(136, y + 17, 28, 13);
         BlockLine(c, 164, y, 30, Evenly(5));
       },
       0, 2, {11},
       [](const ZoneList& l) {
         auto* list = const_cast<ZoneList&>(l).get();
         const IDCardZoneInfo& merged = *l.Kept()[0];
         EXPECT_EQ(merged._disconnectedLettersCount, 1);
         EXPECT_EQ(merged._chars[5]._status, 2);
         EXPECT_EQ(merged._mainRC.right, 164 + 5 * 20);
         const IDCardZoneInfo& gone = list->zones[&merged == &list->zones[0] ? 1 : 0];
         EXPECT_EQ(gone._isDeleted, 1);
         EXPECT_EQ(gone._chars, nullptr);
         EXPECT_EQ(merged._polygonPointSCount, 26);
       }},
      {"seven characters kept", [](Canvas& c) { BlockLine(c, 30, 40, 29, Evenly(7, 16, 8)); }, 0, 1, {7}, nullptr},
      {"seven characters deleted with flag 8", [](Canvas& c) { BlockLine(c, 30, 40, 29, Evenly(7, 16, 8)); }, 8, 1, {},
       nullptr},
      {"nine characters kept with flag 8", [](Canvas& c) { BlockLine(c, 30, 40, 29, Evenly(9, 16, 8)); }, 8, 1, {9},
       nullptr},
      {"lone capital", [](Canvas& c) { c.Block(300, 200, 20, 30); }, 0, 0, {}, nullptr},
      {"two characters deleted", [](Canvas& c) { BlockLine(c, 30, 40, 29, Evenly(2, 16, 8)); }, 0, 1, {}, nullptr},
      {"two characters kept with flag 2", [](Canvas& c) { BlockLine(c, 30, 40, 29, Evenly(2, 16, 8)); }, 2, 1, {2},
       nullptr},
      {"wide blobs add their letters",
       [](Canvas& c) {
         // Height 20; widths 50 and 44: ratios 2.5 and 2.2, two letters each.
         BlockLine(c, 30, 140, 19,
                   {{12, 0, 0}, {12, 6, 0}, {12, 6, 0}, {49, 6, 0}, {43, 6, 0}, {12, 6, 0}, {12, 6, 0}});
       },
       0, 1, {7},
       [](const ZoneList& l) {
         const IDCardZoneInfo& z = *l.Kept()[0];
         EXPECT_EQ(z._mergedLettersCount, 4);
         EXPECT_EQ(z._estimatedCharsNumbers_plusMerged, 9);
         EXPECT_EQ(z._chars[3]._status, 1);
         EXPECT_EQ(z._chars[0]._status, 0);
       }},
  };
  for (Case& t : cases) {
    Canvas c(500, 600);
    t.draw(c);
    ZoneList list;
    ASSERT_EQ(Zone(c, list, t.flags), VKIP_OK) << t.name;
    if (t.zonesInUse >= 0) {
      EXPECT_EQ(list->_outRCCount, t.zonesInUse) << t.name;
    }
    std::vector<int> chars;
    for (const IDCardZoneInfo* z : list.Kept()) chars.push_back(z->_charsCount);
    EXPECT_EQ(chars, t.keptChars) << t.name;
    if (t.more && !list.Kept().empty()) t.more(list);
  }
}

// More than 20000 specks: the copy is thinned with the 3 x 3 maximum filter
// before zoning, which takes the specks away and a pixel off every side of
// the characters.
TEST(BusinessCardZoning, NoisyCardIsThinnedFirst) {
  auto zoneOf = [](bool noise) {
    Canvas c(1000, 600);
    if (noise)
      for (int yy = 300; yy < 600; yy += 3)
        for (int xx = 0; xx < 1000; xx += 4) c.Block(xx, yy, 1, 1);
    BlockLine(c, 30, 100, 29, Evenly(10, 16, 8));
    ZoneList list;
    EXPECT_EQ(Zone(c, list), VKIP_OK);
    const auto kept = list.Kept();
    EXPECT_EQ(kept.size(), 1u);
    return kept.empty() ? RECT{0, 0, 0, 0} : kept[0]->_chars[0]._rc;
  };
  const RECT clean = zoneOf(false), thinned = zoneOf(true);
  EXPECT_EQ(thinned.left, clean.left + 1);
  EXPECT_EQ(thinned.right, clean.right - 1);
  EXPECT_EQ(thinned.bottom, clean.bottom - 1);
}

// Two lines whose boxes overlap (a descender of the first reaches past an
// ascender of the second) are moved apart with flag 1.
Canvas OverlappingLines() {
  Canvas c(320, 160);
  BlockLine(c, 30, 40, 29, Evenly(10, 16, 8));
  c.Block(30 + 24 * 10 + 8, 40, 16, 46);  // descender at the end of line 1
  c.Block(38, 75, 16, 45);                // ascender at the start of line 2
  BlockLine(c, 54, 90, 29, Evenly(10, 16, 8));
  return c;
}

TEST(BusinessCardZoning, UntanglingMovesOverlappingLinesApart) {
  const Canvas c = OverlappingLines();
  auto plain = c.Bitmap();
  ZoneList before;
  ASSERT_EQ(V_BusinessCardZoning(plain.get(), 8, 60, before.get(), nullptr, 0), VKIP_OK);
  ASSERT_EQ(before.Kept().size(), 2u);
  EXPECT_EQ(before->zones[0]._overlapedZone, 1);

  auto bm = c.Bitmap();
  ZoneList list;
  ASSERT_EQ(V_BusinessCardZoning(bm.get(), 8, 60, list.get(), nullptr, 1), VKIP_OK);
  ASSERT_EQ(list->_outRCCount, 2);
  const IDCardZoneInfo& first = list->zones[0];
  const IDCardZoneInfo& second = list->zones[1];
  const int shift = second._verticalShift;
  // The overlap: rows from the second line's top to the first's bottom.
  EXPECT_EQ(shift, before->zones[0]._mainRC.bottom - before->zones[1]._mainRC.top + 1);
  EXPECT_EQ(first._verticalShift, 0);
  EXPECT_EQ(bm->pixelHeight, 160 + shift + 2);
  EXPECT_EQ(second._mainRC.top, before->zones[1]._mainRC.top + shift);
  EXPECT_EQ(second._chars[0]._rc.bottom, before->zones[1]._chars[0]._rc.bottom + shift);
  EXPECT_EQ(second._overlapedZone, 0);
  EXPECT_EQ(first._overlapedZone, 1);
  EXPECT_EQ(bm->regionRuns, nullptr);
  // The characters (inside each zone's outline) are the source's, moved down.
  for (const IDCardZoneInfo* z : {&first, &second})
    for (int k = 0; k < z->_charsCount; ++k) {
      const RECT& r = z->_chars[k]._rc;
      for (int yy = r.top; yy <= r.bottom; ++yy)
        for (int xx = r.left; xx <= r.right; ++xx)
          ASSERT_EQ(vkiptest::PixelValue(*bm, xx, yy), c.px[size_t(yy - z->_verticalShift) * c.w + xx])
              << xx << "," << yy;
    }
  // Rows below the moved lines stay white, the pixels under them too.
  EXPECT_EQ(vkiptest::PixelValue(*bm, 100, bm->pixelHeight - 1), 255u);
}

// A card zoned in the turned frame is not untangled: its zones stay where
// they were and the bitmap keeps its size.
TEST(BusinessCardZoning, TurnedCardIsNotUntangled) {
  const Canvas up = OverlappingLines();
  Canvas turned(up.h, up.w);
  for (int yy = 0; yy < turned.h; ++yy)
    for (int xx = 0; xx < turned.w; ++xx)
      turned.px[size_t(yy) * turned.w + xx] = up.px[size_t(xx) * up.w + (turned.h - 1 - yy)];
  auto plain = turned.Bitmap();
  ZoneList before;
  ASSERT_EQ(V_BusinessCardZoning(plain.get(), 8, 60, before.get(), nullptr, 0), VKIP_OK);
  ASSERT_EQ(before->_isRotated, 1);
  auto bm = turned.Bitmap();
  ZoneList list;
  ASSERT_EQ(V_BusinessCardZoning(bm.get(), 8, 60, list.get(), nullptr, 1), VKIP_OK);
  EXPECT_EQ(list->_isRotated, 1);
  EXPECT_EQ(bm->pixelHeight, turned.h);
  ASSERT_EQ(list->_outRCCount, before->_outRCCount);
  for (int z = 0; z < list->_outRCCount; ++z) {
    EXPECT_EQ(list->zones[z]._verticalShift, 0);
    EXPECT_EQ(list->zones[z]._mainRC.top, before->zones[z]._mainRC.top);
  }
}

// The median height of the good zones, and 0 where they hold too few
// characters.
TEST(BusinessCardZoning, MedianHeight) {
  Canvas c(500, 400);
  BlockLine(c, 30, 40, 29, Evenly(10, 16, 8));
  BlockLine(c, 30, 140, 24, Evenly(9, 16, 8));
  int median = -1;
  ZoneList list;
  ASSERT_EQ(Zone(c, list, 0, 8, 0, &median), VKIP_OK);
  EXPECT_EQ(median, list->zones[0]._chars[0]._height);

  Canvas few(500, 400);
  BlockLine(few, 30, 40, 29, Evenly(6, 16, 8));
  ZoneList fewList;
  median = -1;
  ASSERT_EQ(Zone(few, fewList, 0, 8, 0, &median), VKIP_OK);
  EXPECT_EQ(fewList.Kept().size(), 1u);
  EXPECT_EQ(median, 0);
}

TEST(BusinessCardZoning, ErrorsLeaveTheListEmpty) {
  Canvas c(300, 300);
  BlockLine(c, 30, 30, 24, Evenly(8));
  ZoneList list;
  list->zones = reinterpret_cast<IDCardZoneInfo*>(8);  // garbage the call must clear
  list->_outRCCount = 3;
  list->_isRotated = 1;
  int median = 5;
  EXPECT_EQ(V_BusinessCardZoning(nullptr, 8, 0, list.get(), &median, 0), VKIP_ERR_NULL);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list->_isRotated, 0);
  EXPECT_EQ(median, 0);
  auto bm = c.Bitmap();
  EXPECT_EQ(V_BusinessCardZoning(bm.get(), 8, 0, nullptr, nullptr, 0), VKIP_ERR_NULL);

  Canvas blank(300, 300);
  EXPECT_EQ(Zone(blank, list), VKIP_OK);
  EXPECT_TRUE(list.Empty());

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [&](BitmapRecord* out, int bits) {
    auto h = c.Bitmap(bits == 24 ? 24 : 8);
    *out = *h;
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
  auto call = [](BitmapRecord* b) {
    ZoneList l;
    const int r = V_BusinessCardZoning(b, 8, 0, l.get(), nullptr, 2);
    if (r != VKIP_OK && !l.Empty()) return 12345;
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes), "");
  const auto sweep = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); }, call);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_GT(sweep.allocPoints, 0);
}

// A failing untangling keeps the zones for the caller to free.
TEST(BusinessCardZoning, FailedUntanglingKeepsTheZones) {
  const Canvas c = OverlappingLines();
  const long live = VkbLiveAllocations();
  long points = 0;
  {
    auto bm = c.Bitmap();
    ZoneList list;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    ASSERT_EQ(V_BusinessCardZoning(bm.get(), 8, 60, list.get(), nullptr, 1), VKIP_OK);
    points = VkbFaultCalls(VKB_FAULT_ALLOC);
  }
  int kept = 0;
  for (long point = 1; point <= points; ++point) {
    auto bm = c.Bitmap();
    ZoneList list;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, point);
    const int r = V_BusinessCardZoning(bm.get(), 8, 60, list.get(), nullptr, 1);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    if (r != VKIP_OK && !list.Empty()) {
      ++kept;
      EXPECT_EQ(list->_outRCCount, 2) << point;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_EQ(VkbLiveAllocations(), live);
}

}  // namespace
