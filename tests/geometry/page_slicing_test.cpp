// Page slicing: the candidate units, the grouping, and whole sheets of
// pieces on a dark scanner bed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_slicing.h"

namespace {

using vkip_slicing::SlicePlane;
using vkiptest::BitmapHolder;

// Both corners of a rectangle are inclusive here, so {5, 5, 5, 5} is one pixel and {10, 10, 29,
// 19} is a block of 20 x 10. Sheet below treats right and bottom as exclusive, so its rectangles
// are not interchangeable with these.
SlicePlane Plane(int w, int h, const std::vector<RECT>& filled, const std::vector<RECT>& outlines = {}) {
  SlicePlane p;
  p.width = w;
  p.height = h;
  // The width is widened before the product, so the multiplication is done in size_t and not in
  // int.
  p.px.assign(static_cast<size_t>(w) * h, 0);
  for (const RECT& r : filled)
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) p.at(x, y) = 255;
  for (const RECT& r : outlines)
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x)
        if (x == r.left || x == r.right || y == r.top || y == r.bottom) p.at(x, y) = 255;
  return p;
}

TEST(PageSlicing, ObjectExtents) {
  RECT e;
  int dense = -1;
  // An isolated pixel leaves the extent empty.
  SlicePlane lone = Plane(20, 20, {{5, 5, 5, 5}});
  ASSERT_EQ(vkip_slicing::SeedObjectExtent(lone, 5, 5, &e, &dense), VKIP_OK);
  // An extent counts as empty as soon as either side has no length, so a result of width or height
  // zero is accepted too.
  EXPECT_TRUE(e.right <= e.left || e.bottom <= e.top);
  EXPECT_EQ(dense, 0);
  // A solid block is dense and erased; a hollow frame is not dense.
  SlicePlane block = Plane(50, 50, {{10, 10, 29, 19}});
  ASSERT_EQ(vkip_slicing::SeedObjectExtent(block, 10, 10, &e, &dense), VKIP_OK);
  EXPECT_EQ(dense, 1);
  EXPECT_EQ(e.left, 10);
  EXPECT_EQ(e.right, 29);
  EXPECT_EQ(e.bottom, 19);
  // This count depends on the seed call above having erased the block: nothing is left to find.
  // Counting first would meet the block itself.
  EXPECT_EQ(vkip_slicing::CountObjectExtents(block), 0);
  SlicePlane frame = Plane(100, 100, {}, {{5, 5, 94, 94}});
  ASSERT_EQ(vkip_slicing::SeedObjectExtent(frame, 5, 5, &e, &dense), VKIP_OK);
  EXPECT_EQ(dense, 0);
  // The columns of this plane run from 0 to 99, so 100 is the first one outside.
  EXPECT_EQ(vkip_slicing::SeedObjectExtent(frame, 100, 5, &e, &dense), VKIP_ERR_PARAM);
  SlicePlane three = Plane(60, 20, {{1, 1, 10, 10}, {20, 1, 30, 10}, {50, 5, 50, 5}});
  // Three shapes are drawn, but the single pixel at (50, 5) gives an empty extent and is not
  // counted, which leaves two.
  EXPECT_EQ(vkip_slicing::CountObjectExtents(three), 2);
}

BitmapHolder PreparedPage(int w, int h, const std::vector<RECT>& filled) {
  SlicePlane p = Plane(w, h, filled);
  return vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return p.at(x, y); });
}

TEST(PageSlicing, CandidatesAndWideSplits) {
  // A square page: a small speck is ignored, an ordinary block kept whole,
  // an object five times wider than high made of three pieces joined by a
  // thin bridge is split into three equal pieces sharing its top and bottom.
  BitmapHolder page = PreparedPage(400, 400, {{2, 2, 5, 5},
                                              {20, 20, 119, 119},
                                              {20, 200, 119, 259},
                                              {160, 200, 259, 259},
                                              {300, 200, 399, 259},
                                              {119, 228, 160, 230},
                                              {259, 228, 300, 230}});
  std::vector<vkip_slicing::SliceRecord> list;
  ASSERT_EQ(vkip_slicing::CollectSliceCandidates(page.get(), &list), VKIP_OK);
  // Seven rectangles make three objects: the speck, the block, and the three pieces fused by two
  // bridges that share their end columns. The speck drops out, the block gives one record and the
  // fused object three, hence four. The check must stop the test, since the lines below index up
  // to list[3].
  ASSERT_EQ(list.size(), 4u);
  // An origin of 0 marks an object kept whole; the pieces of a split object carry 1.
  EXPECT_EQ(list[0].origin, 0);
  EXPECT_EQ(list[0].rect.left, 20);
  EXPECT_EQ(list[0].rect.bottom, 119);
  // The step comes from the outer edges of the returned pieces, not from the drawn rectangle, so
  // the rounding of the split does not matter: a last edge of 399 gives 379 / 3 = 126, and one of
  // 398 gives 378 / 3 = 126.
  const int step = (list[3].rect.right - list[1].rect.left) / 3;
  for (int k = 0; k < 3; ++k) {
    const auto& piece = list[1 + k];
    EXPECT_EQ(piece.origin, 1) << k;
    EXPECT_EQ(piece.rect.top, 200) << k;
    EXPECT_EQ(piece.rect.bottom, 259) << k;
    EXPECT_EQ(piece.rect.right - piece.rect.left, step) << k;
  }
}

TEST(PageSlicing, RowGroupsByHeightRatio) {
  struct Case {
    const char* name;
    std::vector<RECT> rects;
    size_t groups;
  };
  // Heights are bottom minus top: 70 - 30 = 40 against 100 still groups, 55 - 30 = 25 does not. In
  // the last case the two tall records would unite to columns 0 to 250 and rows 0 to 100, which
  // covers the small one between them, so all three stay apart.
  const Case cases[] = {
      {"heights 100 and 40 group", {{0, 0, 50, 100}, {60, 30, 110, 70}}, 1},
      {"heights 100 and 25 do not", {{0, 0, 50, 100}, {60, 30, 110, 55}}, 2},
      {"a union covering a third record is refused", {{0, 0, 50, 100}, {200, 0, 250, 100}, {100, 40, 150, 60}},
       3},
  };
  for (const Case& c : cases) {
    std::vector<RECT> groups;
    vkip_slicing::GroupRects(c.rects, false, &groups);
    // A record that merged nothing still forms its own group: count the
    // distinct groups.
    std::vector<RECT> distinct;
    for (const RECT& g : groups) {
      bool seen = false;
      // A group is dropped when one kept earlier contains it, equal rectangles included. The
      // comparison looks backwards only, so a small group listed before the larger one around it
      // counts separately.
      for (const RECT& d : distinct) seen = seen || (d.left <= g.left && d.right >= g.right && d.top <= g.top && d.bottom >= g.bottom);
      if (!seen) distinct.push_back(g);
    }
    EXPECT_EQ(distinct.size(), c.groups) << c.name;
  }
}

// A 24-bit sheet: a dark bed with light pieces, each with a few dark text
// bars.
BitmapHolder Sheet(int w, int h, const std::vector<RECT>& pieces, uint32_t bed = 0x141414) {
  // Right and bottom are exclusive. Where pieces overlap, the first one in the list decides the
  // pixel.
  return vkiptest::MakeBitmap(w, h, 24, [&](int x, int y) -> uint64_t {
    for (const RECT& p : pieces)
      if (x >= p.left && x < p.right && y >= p.top && y < p.bottom) {
        const int rx = x - p.left, ry = y - p.top;
        // The bars take rows 21 to 27 of every 40 and keep clear of the sides: in a piece 700 wide
        // they run from column 21 to 679. The light border keeps the dark text from joining the
        // dark bed.
        const bool bar = rx > 20 && rx < (p.right - p.left) - 20 && ry % 40 > 20 && ry % 40 < 28;
        return bar ? 0x202020 : 0xF4F4F4;
      }
    return bed;
  });
}

// Gathers what the callback receives. Entry i of rects and of angles belongs to the same call;
// bitmaps lines up with them only when every call brought a bitmap, so tests compare the sizes
// before they index it. The answer is what the callback returns: 1 goes on, 0 stops.
struct Seen {
  std::vector<RECT> rects;
  std::vector<int> angles;
  std::vector<BitmapHolder> bitmaps;
  int answer = 1;
};

// The user pointer must be a Seen that outlives the slicing call.
int VKAPI Collect(BitmapRecord* slice, RECT* rect, int32_t angle, void* user) {
  Seen* s = static_cast<Seen*>(user);
  s->rects.push_back(*rect);
  s->angles.push_back(angle);
  if (slice) {
    s->bitmaps.emplace_back();
    // The record is copied bit for bit, so the holder takes over the pixel storage it points to.
    // Only the record's own block is released afterwards; freeing the image data as well would
    // leave the holder with dangling pointers.
    std::memcpy(s->bitmaps.back().get(), slice, sizeof(BitmapRecord));
    VK_REGION_FREE(slice);
  }
  return s->answer;
}

// Equal edges count as contained, so a slice that fits its piece exactly still holds it.
bool Contains(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// Each piece lies in exactly one slice and no slice reaches into another
// piece.
std::string Score(const std::vector<RECT>& pieces, const std::vector<RECT>& slices) {
  // An empty string means a perfect score; each violation adds a line, so a failed comparison
  // prints all of them at once.
  std::string notes;
  if (slices.size() != pieces.size())
    notes += std::to_string(slices.size()) + " slices for " + std::to_string(pieces.size()) + " pieces\n";
  auto at = [](const RECT& p) { return std::to_string(p.left) + "," + std::to_string(p.top); };
  for (const RECT& p : pieces) {
    int holders = 0;
    for (const RECT& s : slices) {
      // A slice around two pieces is a holder of both and never a partial overlap. Such a merge
      // shows up only in the comparison of the two counts above.
      if (Contains(s, p)) {
        ++holders;
        continue;
      }
      // The comparisons are strict because the edges are exclusive: a slice starting at column 800
      // does not touch a piece that ends at 800.
      const bool overlap = std::max(s.left, p.left) < std::min(s.right, p.right) &&
                           std::max(s.top, p.top) < std::min(s.bottom, p.bottom);
      if (overlap) notes += "a slice reaches into the piece at " + at(p) + "\n";
    }
    if (holders != 1) notes += "piece at " + at(p) + " in " + std::to_string(holders) + " slices\n";
  }
  return notes;
}

// On the 1700 x 1300 sheet these leave 100 pixels of bed on every side and between neighbouring
// pieces.
const std::vector<RECT> kPieces = {{100, 100, 800, 600}, {900, 100, 1600, 600}, {100, 700, 1600, 1200}};

TEST(PageSlicing, SheetOfThreePiecesWithCrops) {
  BitmapHolder sheet = Sheet(1700, 1300, kPieces);
  const auto before = vkiptest::BitmapSnapshot::Take(sheet.get());
  SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, 500, 0xFFFFFF, VKIP_SLICE_NO_DESKEW | VKIP_SLICE_CROP};
  Seen seen;
  // The start value is one that deskewing cannot leave by accident: with deskew off the variable
  // must stay untouched, and a start of 0 could not be told from a written 0.
  int32_t angle = 777;
  ASSERT_EQ(V_SliceBitmap(sheet.get(), &o, &angle, Collect, &seen, 0), VKIP_OK);
  EXPECT_EQ(Score(kPieces, seen.rects), "");
  EXPECT_EQ(angle, 777);
  ASSERT_EQ(seen.bitmaps.size(), seen.rects.size());
  for (size_t i = 0; i < seen.rects.size(); ++i) {
    const RECT& r = seen.rects[i];
    EXPECT_EQ(seen.angles[i], 0);
    BitmapHolder crop;
    // Width and height are plain differences, since a slice's right and bottom are exclusive.
    ASSERT_EQ(CropImageCopy(crop.get(), sheet.get(), VKIP_BITMAP_RECORD_SIZE, r.left, r.top, r.right - r.left,
                            r.bottom - r.top),
              VKIP_OK);
    EXPECT_TRUE(vkiptest::ComparePixels(*seen.bitmaps[i], *crop).same()) << i;
  }
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(sheet.get()).Diff(before), "");
}

TEST(PageSlicing, DeskewClampedAndEdgePieces) {
  // A sheet turned by 2 degrees: with L 500 the angle is about 200 in size;
  // with L 100 it is clamped to 100 and the slices still hold their pieces.
  // A piece touching the sheet's edge gives a slice inside the page.
  for (int L : {500, 100}) {
    BitmapHolder sheet = Sheet(1700, 1300, kPieces);
    // Angles are in hundredths of a degree. The corners opened by the turn get the bed's colour,
    // so they do not appear as extra pieces.
    ASSERT_EQ(RotateImage(sheet.get(), 200, 0, 0x141414), VKIP_OK);
    SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, L, 0x141414, 0};
    Seen seen;
    int32_t angle = 0;
    ASSERT_EQ(V_SliceBitmap(sheet.get(), &o, &angle, Collect, &seen, 0), VKIP_OK) << L;
    if (L == 500) {
      // The size alone is compared, which leaves the direction of the correction open; 160 to 240
      // passes.
      EXPECT_NEAR(std::abs(angle), 200, 40);
    } else {
      EXPECT_EQ(std::abs(angle), 100);
    }
    // Only the number is checked: kPieces holds the positions before the turn, so Score would not
    // fit the turned page.
    EXPECT_EQ(seen.rects.size(), kPieces.size()) << L;
    for (int a : seen.angles) EXPECT_EQ(a, angle);
  }
  // The first piece starts in the top left corner, the second ends exactly at the sheet's
  // exclusive right and bottom edges, so all four sides are touched.
  const std::vector<RECT> edge = {{0, 0, 600, 400}, {900, 700, 1700, 1300}};
  BitmapHolder sheet = Sheet(1700, 1300, edge);
  SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, 500, 0xFFFFFF, VKIP_SLICE_NO_DESKEW};
  Seen seen;
  ASSERT_EQ(V_SliceBitmap(sheet.get(), &o, nullptr, Collect, &seen, 0), VKIP_OK);
  EXPECT_EQ(seen.rects.size(), 2u);
  for (const RECT& r : seen.rects) {
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, 1700);
    EXPECT_LE(r.bottom, 1300);
  }
}

// With deskew and crops, every slice bitmap is the crop at its rectangle of
// a copy of the caller's page, without its region, turned by the reported
// angle with the fill colour: pixels, format, palette, view, resolution and
// memory kind alike, on several depths, a mirrored view, a page with a
// region and one reached only through the row calls.
TEST(PageSlicing, DeskewedCropsAreCutsOfTheTurnedPage) {
  struct Case {
    const char* name;
    int bits;
    int view;
    bool region;
    uint32_t memoryKind;
  };
  const Case cases[] = {
      {"24-bit", 24, 1, false, VKB_KIND_CONVENTIONAL}, {"8-bit grey", 8, 1, false, VKB_KIND_CONVENTIONAL},
      {"1-bit", 1, 1, false, VKB_KIND_CONVENTIONAL},   {"mirrored view", 24, 2, false, VKB_KIND_CONVENTIONAL},
      {"with a region", 24, 1, true, VKB_KIND_CONVENTIONAL}, {"row store", 24, 1, false, VKB_KIND_ROWSTORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapHolder sheet = Sheet(1700, 1300, kPieces);
    ASSERT_EQ(RotateImage(sheet.get(), 200, 0, 0x141414), VKIP_OK);
    // The depth changes after the turn, so every case starts from the same turned 24-bit sheet.
    if (c.bits == 8) {
      ASSERT_EQ(ConvertToGray(sheet.get(), 8), VKIP_OK);
    } else if (c.bits == 1) {
      ASSERT_EQ(ChangeBitsPerPixel(sheet.get(), sheet.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0), VKIP_OK);
    }
    if (c.memoryKind != VKB_KIND_CONVENTIONAL) {
      vkiptest::BitmapSpec spec;
      spec.width = sheet->pixelWidth;
      spec.height = sheet->pixelHeight;
      spec.bits = c.bits;
      spec.memoryKind = c.memoryKind;
      // The pixels are read from the old sheet while the new one is built, so the result needs its
      // own holder and replaces the sheet only afterwards.
      BitmapHolder stored = vkiptest::MakeBitmap(spec, [&](int x, int y) { return vkiptest::PixelValue(*sheet, x, y); });
      sheet = std::move(stored);
    }
    // View and region are set after the possible rebuild, which puts a new record in place of the
    // old one and would lose them.
    sheet->viewCode = c.view;
    if (c.region) {
      // The range takes in the light paper (0xF4F4F4) and leaves out the bars (0x202020) and the
      // bed (0x141414), so the region covers only part of the page.
      ASSERT_EQ(SetImageRegionColorRange(sheet.get(), 0x808080, 0xFFFFFF, VKP_COMBINE_SET), VKIP_OK);
    }
    const auto before = vkiptest::BitmapSnapshot::Take(sheet.get());
    // The fill differs from both bed and paper, so a corner filled with the wrong colour shows up
    // in the pixel comparison.
    SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, 500, 0x3060C0, VKIP_SLICE_CROP};
    Seen seen;
    int32_t angle = 0;
    ASSERT_EQ(V_SliceBitmap(sheet.get(), &o, &angle, Collect, &seen, 0), VKIP_OK);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(sheet.get()).Diff(before), "");
    // With an angle of 0 the turned copy would equal the sheet, and the comparison below would
    // prove nothing about the turn.
    EXPECT_NE(angle, 0);
    ASSERT_FALSE(seen.rects.empty());
    ASSERT_EQ(seen.bitmaps.size(), seen.rects.size());
    BitmapHolder turned;
    ASSERT_EQ(DuplicateImage(turned.get(), sheet.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    ClearImageRegion(turned.get());
    ASSERT_EQ(RotateImage(turned.get(), angle, 0, o.fillColour), VKIP_OK);
    for (size_t i = 0; i < seen.rects.size(); ++i) {
      const RECT& r = seen.rects[i];
      BitmapHolder crop;
      ASSERT_EQ(CropImageCopy(crop.get(), turned.get(), VKIP_BITMAP_RECORD_SIZE, r.left, r.top, r.right - r.left,
                              r.bottom - r.top),
                VKIP_OK);
      const BitmapRecord& got = *seen.bitmaps[i];
      EXPECT_EQ(vkiptest::BitmapSnapshot::Take(&got).Diff(vkiptest::BitmapSnapshot::Take(crop.get()), false), "")
          << i;
      EXPECT_EQ(got.dpiX, crop->dpiX) << i;
      EXPECT_EQ(got.dpiY, crop->dpiY) << i;
      EXPECT_EQ(got.memoryKind, crop->memoryKind) << i;
    }
  }
}

TEST(PageSlicing, StoppingCallbackAndErrors) {
  BitmapHolder sheet = Sheet(1700, 1300, kPieces);
  SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, 500, 0xFFFFFF, VKIP_SLICE_NO_DESKEW};
  Seen seen;
  seen.answer = 0;
  // The callback's 0 ends the run after the first of three slices and comes back as the call's own
  // result.
  EXPECT_EQ(V_SliceBitmap(sheet.get(), &o, nullptr, Collect, &seen, 0), 0);
  EXPECT_EQ(seen.rects.size(), 1u);

  EXPECT_EQ(V_SliceBitmap(nullptr, &o, nullptr, nullptr, nullptr, 0), VKIP_ERR_NULL);
  BitmapHolder bad = Sheet(40, 30, {});
  bad->recordSize = 200;
  EXPECT_EQ(V_SliceBitmap(bad.get(), &o, nullptr, nullptr, nullptr, 0), VKIP_ERR_SIZE);
  // The record size is put back because the later calls reuse this bitmap and must be refused for
  // their own reason, not for this one.
  bad->recordSize = VKIP_BITMAP_RECORD_SIZE;
  BitmapHolder order = vkiptest::MakeBitmap(40, 30, 32);
  order->channelOrder = 2;
  EXPECT_EQ(V_SliceBitmap(order.get(), &o, nullptr, nullptr, nullptr, 0), VKIP_ERR_ORDER32);
  // The count is taken just before the refused call, so the check after it shows that a refusal
  // leaves no allocation behind.
  const long live = VkbLiveAllocations();
  EXPECT_EQ(V_SliceBitmap(bad.get(), &o, nullptr, nullptr, nullptr, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(VkbLiveAllocations(), live);
  EXPECT_EQ(V_SliceBitmap(bad.get(), nullptr, nullptr, nullptr, nullptr, 0), VKIP_ERR_NULL);
  SliceOptions small = o;
  small.size = 15;
  EXPECT_EQ(V_SliceBitmap(bad.get(), &small, nullptr, nullptr, nullptr, 0), VKIP_ERR_SIZE);
}

TEST(PageSlicing, FaultSweepFreesEverything) {
  auto make = [](BitmapRecord* out) {
    BitmapHolder p = Sheet(600, 400, {{40, 40, 260, 200}, {330, 60, 560, 240}});
    // The sweep gets a duplicate of its own, because the local holder releases its page when this
    // function returns.
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const auto sweep = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    // Deskew stays on and crops are requested, so the injected faults can also strike while the
    // page is turned and the slices are cut.
    SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, 500, 0xFFFFFF, VKIP_SLICE_CROP};
    // The collector lives inside the run, so slices delivered before a fault are released when the
    // run ends and do not look like leaks of the slicing call.
    Seen seen;
    return V_SliceBitmap(b, &o, nullptr, Collect, &seen, 0);
  });
  EXPECT_EQ(sweep.failures, "");
}

}  // namespace
