// Border removal: bands painted white in both palette senses and in turned
// views, the width decisions (white noise, pages mostly black, one side),
// the callback's answers and codes, the output region and handle, the
// page-region mode, refusals and injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cleanup_testing.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_cleanup.h"

namespace {

using cleanuptest::DiffPicture;
using cleanuptest::Live;
using cleanuptest::MakePage;

// Sides are bits: 1 left, 2 right, 4 top, 8 bottom, so 15 asks for all four. The record starts
// zeroed, which leaves the region and the output handle null until a test sets them or the call
// fills them.
BorderRemoveOptions Options(uint32_t flags = 0x800, uint32_t sides = 15) {
  BorderRemoveOptions o{};
  o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
  o._uFlags = flags;
  o._uBorderToRemove = sides;
  o._iBorderPercent = 20;
  o._iWhiteNoiseLength = 3;
  o._iVariance = 3;
  return o;
}

// Some text-like blocks well inside the page.
bool Text(int x, int y) { return y % 40 < 12 && y > 100 && y < 700 && x > 200 && x < 800 && x % 9 < 5; }

struct Seen {
  int code;
  // A copy, as the callback is only lent a pointer to the box.
  RECT box;
};
struct Recorder {
  std::vector<Seen> seen;
  // What the callback answers: 1 lets the border be painted, 2 keeps it, 0 ends the call.
  int answer = 1;
};
// The recorder travels through the user pointer. A region handed to the callback is its own to
// dispose of, so it is deleted here whatever the answer.
int VKAPI Record(HRGN region, int code, RECT* box, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->seen.push_back({code, *box});
  if (region) DeleteObject(region);
  return r->answer;
}

TEST(BorderRemove, LeftBandPaintedInBothSensesAndViews) {
  auto band = [](int x, int) { return x < 40; };
  for (bool whiteFirst : {false, true})
    for (int view : {1, 6}) {
      // Taken before the inner block and compared after it, when the pages have been released;
      // what is still held then was left behind by the calls.
      Live live;
      {
        auto page = MakePage(1000, 800, whiteFirst, [&](int x, int y) { return band(x, y) || Text(x, y); }, view);
        // No option record at all: the built-in settings must remove the 40-column band and keep
        // the text.
        ASSERT_EQ(V_BorderRemoveBitmap(page.get(), nullptr, nullptr, nullptr, 0), VKIP_OK);
        EXPECT_EQ(page->viewCode, view);
        EXPECT_EQ(DiffPicture(page.get(), Text), "") << whiteFirst << " view " << view;

        auto again = MakePage(1000, 800, whiteFirst, [&](int x, int y) { return band(x, y) || Text(x, y); }, view);
        // Bit 0x2 asks for the painted area, which comes back in o._hRgn and belongs to the
        // caller, who deletes it.
        BorderRemoveOptions o = Options(0x802);
        ASSERT_EQ(V_BorderRemoveBitmap(again.get(), &o, nullptr, nullptr, 0), VKIP_OK);
        ASSERT_NE(o._hRgn, nullptr);
        RECT box;
        GetRgnBox(o._hRgn, &box);
        EXPECT_EQ(box.left, 0);
        EXPECT_EQ(box.top, 0);
        // Region boxes exclude their right and bottom edges, so columns 0 to 39 give 40. The box
        // is the same in the turned view, as it is given in the coordinates of the page as seen.
        EXPECT_EQ(box.right, 40);
        EXPECT_EQ(box.bottom, 800);
        DeleteObject(o._hRgn);
      }
      EXPECT_TRUE(live.Same()) << whiteFirst << " view " << view;
    }
}

// Each case pairs the ink put on the page with the ink that must remain, so too wide a cut shows
// as well as too narrow a one.
TEST(BorderRemove, WidthDecisions) {
  struct Case {
    const char* name;
    cleanuptest::Ink ink;
    BorderRemoveOptions options;
    cleanuptest::Ink want;
  };
  // A 40-column band broken every 10 columns by white runs of 2.
  auto broken = [](int x, int) { return x < 40 && x % 10 < 8; };
  // Left 60 % black on 70 % of the rows, and a thin band along the right.
  auto heavy = [](int x, int y) { return (y % 10 < 7 && x < 600) || x >= 985; };
  // Noise length 1 on the left side only. The band is black in columns 0 to 7 and white in 8 and
  // 9: with length 3 the gap of 2 is bridged and the band goes as a whole, with length 1 the
  // border ends at column 8 and the pieces from 10 on remain.
  auto noise1 = Options();
  noise1._iWhiteNoiseLength = 1;
  noise1._uBorderToRemove = 1;
  const Case cases[] = {
      {"white runs shorter than the noise length", broken, Options(), [](int, int) { return false; }},
      {"noise length 1 ends at the first run", broken, noise1, [](int x, int) { return x >= 8 && x < 40 && x % 10 < 8; }},
      {"mostly black left side kept, right band painted", heavy, Options(),
       [](int x, int y) { return y % 10 < 7 && x < 600; }},
      {"text touching the edge on a few rows stays",
       [](int x, int y) { return x < 12 && y >= 300 && y < 310; }, Options(),
       [](int x, int y) { return x < 12 && y >= 300 && y < 310; }},
  };
  for (const Case& c : cases) {
    auto page = MakePage(1000, 800, false, c.ink);
    // The call writes to its option record, so the table entry is copied first.
    BorderRemoveOptions o = c.options;
    ASSERT_EQ(V_BorderRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK) << c.name;
    EXPECT_EQ(DiffPicture(page.get(), c.want), "") << c.name;
  }
}

TEST(BorderRemove, OneSideThroughTheTurnReportsCallerCoordinates) {
  // Bands along the top (30 rows) and the left (20 columns).
  auto bands = [](int x, int y) { return y < 30 || x < 20; };
  auto page = MakePage(600, 400, false, bands);
  // Side 4 alone, the top. The left band is there to show that a side not asked for is neither
  // reported nor painted, even where it meets the top one.
  BorderRemoveOptions o = Options(0x800, 4);
  Recorder rec;
  ASSERT_EQ(V_BorderRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  ASSERT_EQ(rec.seen.size(), 1u);  // the bottom border's box is empty: not reported
  EXPECT_EQ(rec.seen[0].code, 4);
  // The columns black from top to bottom are wider than the limit: they
  // are no part of the top border, and the left side was not asked for.
  EXPECT_EQ(rec.seen[0].box.left, 20);
  EXPECT_EQ(rec.seen[0].box.top, 0);
  // Full page width, with the right edge exclusive: the band reaches column 599 and row 29.
  EXPECT_EQ(rec.seen[0].box.right, 600);
  EXPECT_EQ(rec.seen[0].box.bottom, 30);
  EXPECT_EQ(DiffPicture(page.get(), [](int x, int) { return x < 20; }), "");
}

TEST(BorderRemove, CallbackKeepsABorder) {
  auto bands = [](int x, int) { return x < 30 || x >= 970; };
  auto page = MakePage(1000, 500, true, bands);
  // Sides 3 are left and right, and both bands qualify. The callback is therefore asked twice, in
  // that order, and only its answers keep the ink.
  BorderRemoveOptions o = Options(0x80A, 3);
  Recorder rec;
  rec.answer = 2;
  ASSERT_EQ(V_BorderRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  EXPECT_EQ(DiffPicture(page.get(), bands), "");
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].code, 1);
  EXPECT_EQ(rec.seen[1].code, 2);
  // The field comes back holding the sides actually removed, here none. The record cannot be
  // reused as it stands, since a call with no side is refused.
  EXPECT_EQ(o._uBorderToRemove, 0u);
  RECT box;
  // Keeping the borders still yields a region, an empty one, and that handle has to be deleted
  // too.
  EXPECT_EQ(GetRgnBox(o._hRgn, &box), NULLREGION);
  DeleteObject(o._hRgn);

  // An answer of 0 ends the call with 0; the band is not painted.
  auto stop = MakePage(1000, 500, true, bands);
  // Built afresh because the first call cleared the sides.
  o = Options(0x800, 3);
  rec = Recorder{};
  rec.answer = 0;
  EXPECT_EQ(V_BorderRemoveBitmap(stop.get(), &o, Record, &rec, 0), 0);
  EXPECT_EQ(DiffPicture(stop.get(), bands), "");
}

TEST(BorderRemove, OutputHandleAndItsSize) {
  auto band = [](int x, int) { return x < 40; };
  // The caller's record may have the current or the older size. The call has to respect whichever
  // it is given and not write the other size into it.
  for (uint32_t size : {VKIP_BITMAP_RECORD_SIZE, VKIP_BITMAP_RECORD_SIZE_OLD}) {
    Live live;
    {
      auto page = MakePage(300, 200, false, band, 6);
      vkiptest::BitmapHolder out;
      out->recordSize = size;
      // Bits 0x2 and 0x4 together: 0x4 wants the removed area as a bitmap in the caller's handle
      // and is refused without 0x2.
      BorderRemoveOptions o = Options(0x806);
      o._bitmapRegion = out.get();
      o._uBitmapRegionSize = size;
      ASSERT_EQ(V_BorderRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
      EXPECT_EQ(out->recordSize, size);
      // The output has pixels of its own, so releasing one bitmap leaves the other intact.
      EXPECT_NE(out->pixelData, page->pixelData);
      EXPECT_EQ(out->viewCode, 6);
      uint32_t area = 0;
      ImageRegionArea(out.get(), &area);
      // The region carried by the output covers the band, 40 x 200 = 8000 pixels. The picture
      // itself is compared with plain white below.
      EXPECT_EQ(area, 40u * 200u);
      EXPECT_EQ(DiffPicture(out.get(), [](int, int) { return false; }), "");
    }
    EXPECT_TRUE(live.Same());
  }
}

TEST(BorderRemove, PageSurroundBecomesWhite) {
  // A sheet on a dark surround 30 pixels wide, with a little text.
  auto ink = [](int x, int y) {
    // The sheet is 340 x 440 inside the surround. The comparisons are strict, so the text fills
    // rows 201 to 209 and columns 151 to 249, 9 x 99 = 891 pixels.
    return x < 30 || x >= 370 || y < 30 || y >= 470 || (y > 200 && y < 210 && x > 150 && x < 250);
  };
  for (int view : {1, 6}) {
    auto page = MakePage(400, 500, false, ink, view);
    BorderRemoveOptions o = Options(0x1000);
    ASSERT_EQ(V_BorderRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
    EXPECT_EQ(page->bitDepth, 1);
    EXPECT_EQ(page->viewCode, 1);  // this mode leaves the page in view 1
    // Turns the result back to the view it was made in, so that the counts below can use the same
    // coordinates for both views.
    if (view != 1) ChangeBitmapOrientation(nullptr, page.get(), VKB_BITMAP_RECORD_SIZE, view);
    const auto p = cleanuptest::Picture(page.get());
    long surround = 0, text = 0;
    for (int y = 0; y < 500; ++y)
      for (int x = 0; x < 400; ++x) {
        if (!p[y][x]) continue;
        // Black is sorted by place: outside the text block it counts as surround wherever it lies,
        // so a stray pixel on the sheet fails the test too.
        if (y > 200 && y < 210 && x > 150 && x < 250) ++text;
        else ++surround;
      }
    EXPECT_EQ(surround, 0) << view;
    EXPECT_EQ(text, 9L * 99L) << view;
  }
}

// At 1 bit the page has a border to remove, and its record is moved to out with the holder
// emptied, so that only one of them owns the pixels. Other depths serve refusals only and need no
// picture.
int MakeFixture(BitmapRecord* out, int bits) {
  if (bits == 1) {
    auto p = MakePage(120, 60, false, [](int x, int) { return x < 10; });
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  }
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 16, 16, bits, bits == 32 ? 2 : 1, nullptr, 1, nullptr, 0);
}

TEST(BorderRemove, RefusesBadInputsWithoutTouchingThePage) {
  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  codes.optionSize = VKIP_ERR_PARAM;
  auto call = [](const vkiptest::CallInput& in) {
    BorderRemoveOptions o = Options();
    // A negative difference becomes a large unsigned number, and the addition wraps round to the
    // smaller size as intended.
    o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
    return V_BorderRemoveBitmap(in.bitmap, &o, nullptr, nullptr, static_cast<int>(in.flags));
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");

  // Static because the spoil functions are lambdas without captures, stored as plain function
  // pointers, and cannot reach a local variable.
  static BitmapRecord handle;
  struct Case {
    const char* name;
    void (*spoil)(BorderRemoveOptions*, BitmapRecord*);
    int want;
  };
  const Case cases[] = {
      {"flag outside the mask", [](BorderRemoveOptions* o, BitmapRecord*) { o->_uFlags = 0x801; }, VKIP_ERR_PARAM},
      {"no side", [](BorderRemoveOptions* o, BitmapRecord*) { o->_uBorderToRemove = 16; }, VKIP_ERR_PARAM},
      {"negative noise", [](BorderRemoveOptions* o, BitmapRecord*) { o->_iWhiteNoiseLength = -1; }, VKIP_ERR_PARAM},
      {"negative variance", [](BorderRemoveOptions* o, BitmapRecord*) { o->_uFlags = 0x800; o->_iVariance = -1; }, VKIP_ERR_PARAM},
      {"0x4 without 0x2", [](BorderRemoveOptions* o, BitmapRecord*) {
         o->_uFlags = 0x804; o->_bitmapRegion = &handle; o->_uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE; }, VKIP_ERR_PARAM},
      {"0x4 without a handle", [](BorderRemoveOptions* o, BitmapRecord*) { o->_uFlags = 0x806; }, VKIP_ERR_PARAM},
      {"0x4 with a bad handle size", [](BorderRemoveOptions* o, BitmapRecord*) {
         o->_uFlags = 0x806; o->_bitmapRegion = &handle; o->_uBitmapRegionSize = 100; }, VKIP_ERR_PARAM},
      {"8 bits", [](BorderRemoveOptions*, BitmapRecord* b) { b->bitDepth = 8; }, VKIP_ERR_DEPTH},
      {"grey palette", [](BorderRemoveOptions*, BitmapRecord* b) {
         b->paletteEntries[0] = b->paletteEntries[1] = RGBQUAD{128, 128, 128, 0}; }, VKIP_ERR_PALETTE},
  };
  for (const Case& c : cases) {
    auto page = MakePage(120, 60, false, [](int x, int) { return x < 10; });
    const int depth = page->bitDepth;
    // The spoiling is done on the page's own record, so depth and palette are kept and put back
    // before the holder releases the bitmap.
    const RGBQUAD pal[2] = {page->paletteEntries[0], page->paletteEntries[1]};
    BorderRemoveOptions o = Options(0x0, 15);
    // Differs from the 3 that Options sets, so a call that put another variance into the caller's
    // record before refusing would show in the comparison.
    o._iVariance = 7;
    c.spoil(&o, page.get());
    const BorderRemoveOptions kept = o;
    // Taken after the spoiling, so the comparison shows only what the call itself changed.
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    EXPECT_EQ(V_BorderRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), c.want) << c.name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
    // The caller's record is not written on a refusal (its variance neither).
    EXPECT_EQ(std::memcmp(&o, &kept, sizeof o), 0) << c.name;
    page->bitDepth = depth;
    page->paletteEntries[0] = pal[0];
    page->paletteEntries[1] = pal[1];
  }
}

// The page is checked before the option record: a bad page with a bad
// record answers the page's code, whatever is wrong with the record.
TEST(BorderRemove, PageFaultsComeBeforeOptionFaults) {
  // Four page faults are crossed with four option faults, 16 calls in all. The expected code
  // depends on the page fault alone.
  struct PageFault {
    const char* name;
    void (*spoil)(BitmapRecord*);
    int want;
  };
  const PageFault pages[] = {
      {"not allocated", [](BitmapRecord* b) { b->stateFlags &= ~VKB_STATE_ALLOCATED; }, VKIP_ERR_NOBITMAP},
      {"record size", [](BitmapRecord* b) { b->recordSize = 200; }, VKIP_ERR_SIZE},
      {"8 bits", [](BitmapRecord* b) { b->bitDepth = 8; }, VKIP_ERR_DEPTH},
      {"grey palette", [](BitmapRecord* b) { b->paletteEntries[0] = b->paletteEntries[1] = RGBQUAD{128, 128, 128, 0}; },
       VKIP_ERR_PALETTE},
  };
  struct OptionFault {
    const char* name;
    void (*spoil)(BorderRemoveOptions*);
  };
  const OptionFault options[] = {
      {"record size", [](BorderRemoveOptions* o) { o->recordSize = 40; }},
      {"flag outside the mask", [](BorderRemoveOptions* o) { o->_uFlags = 0x801; }},
      {"no side", [](BorderRemoveOptions* o) { o->_uBorderToRemove = 0; }},
      {"page-region mode with a bad size", [](BorderRemoveOptions* o) { o->_uFlags = 0x1000; o->recordSize = 0; }},
  };
  // Both pointers null: even here the page decides the code.
  EXPECT_EQ(V_BorderRemoveBitmap(nullptr, nullptr, nullptr, nullptr, 0), VKIP_ERR_NOBITMAP);
  for (const PageFault& p : pages)
    for (const OptionFault& f : options) {
      auto page = MakePage(120, 60, false, [](int x, int) { return x < 10; });
      // A copy of the record that shares the page's pixels. Only the copy is spoiled, so the
      // holder releases an intact record and nothing has to be put back.
      BitmapRecord bad = *page;
      p.spoil(&bad);
      BorderRemoveOptions o = Options();
      f.spoil(&o);
      const BorderRemoveOptions kept = o;
      EXPECT_EQ(V_BorderRemoveBitmap(&bad, &o, nullptr, nullptr, 0), p.want) << p.name << " / " << f.name;
      EXPECT_EQ(std::memcmp(&o, &kept, sizeof o), 0) << p.name << " / " << f.name;
    }
}

// The page of the fault sweeps: borders on the left and at the bottom, a
// speck inside, and a region that leaves the right edge out.
int MakeSweepPage(BitmapRecord* out) {
  // Left and bottom bands make more than one pass paint, which a late fault then has to undo. The
  // region ends at column 150 of 160. The finished record is moved to out and the holder emptied,
  // so the pixels have one owner.
  auto p = MakePage(160, 120, false, [](int x, int y) { return x < 12 || y >= 110 || (x == 80 && y == 60); });
  RECT r = {0, 0, 150, 120};
  SetImageRegionRect(p.get(), nullptr, &r, VKP_COMBINE_SET);
  *out = *p.get();
  *p.get() = BitmapRecord{};
  return VKIP_OK;
}

TEST(BorderRemove, FaultSweep) {
  auto call = [](BitmapRecord* b) {
    BorderRemoveOptions o = Options(0x80A);
    const int r = V_BorderRemoveBitmap(b, &o, nullptr, nullptr, 0);
    // A region may or may not have been made when the call fails, hence the test before deleting
    // it.
    if (o._hRgn) DeleteObject(o._hRgn);
    return r;
  };
  // The second pass fails after the first one painted: the page must still
  // come back as it was.
  const auto report = vkiptest::RunFaultSweep(MakeSweepPage, call);
  EXPECT_EQ(report.failures, "");
  // An empty failure list means little if hardly an allocation was tried, so a minimum is
  // required.
  EXPECT_GT(report.allocPoints, 3);
}

}  // namespace

// The working-copy entry keeps no rows to put the page back: on success it
// must do exactly what the export does; failing, it still gives a code and
// leaves nothing behind (the caller drops the copy, so pixels may differ).
TEST(BorderRemove, WorkingCopyEntryMatchesTheExport) {
  struct Case {
    const char* name;
    int view;
    uint32_t flags, sides;
    bool region;
  };
  // Borders on four sides: 25 columns left, 20 right, 18 rows at the top and 15 at the bottom. The
  // bottom one is dashed, 5 black and 2 white, with gaps shorter than the noise length of 3.
  auto ink = [](int x, int y) { return x < 25 || x >= 580 || y < 18 || (y >= 385 && x % 7 < 5) || Text(x, y); };
  const Case cases[] = {{"all sides", 1, 0x800, 15, false},
                        {"all sides, turned view", 6, 0x800, 15, false},
                        {"top and bottom, gathered", 1, 0x802, 12, false},
                        {"left and right in a region", 1, 0x80A, 3, true},
                        {"all sides in a region, turned view", 7, 0x802, 15, true}};
  for (const Case& c : cases) {
    Live live;
    {
      // Two pages alike in ink, view and region, one for each entry, so that any difference
      // afterwards comes from the entries.
      auto viaExport = MakePage(600, 400, false, ink, c.view);
      auto viaCopy = MakePage(600, 400, false, ink, c.view);
      if (c.region) {
        RECT r = {0, 0, 560, 400};
        SetImageRegionRect(viaExport.get(), nullptr, &r, VKP_COMBINE_SET);
        SetImageRegionRect(viaCopy.get(), nullptr, &r, VKP_COMBINE_SET);
      }
      // Each call gets a record of its own, because both write their sides and region into it.
      BorderRemoveOptions a = Options(c.flags, c.sides), b = Options(c.flags, c.sides);
      ASSERT_EQ(V_BorderRemoveBitmap(viaExport.get(), &a, nullptr, nullptr, 0), VKIP_OK) << c.name;
      ASSERT_EQ(RemoveWorkingCopyBorders(viaCopy.get(), &b), VKIP_OK) << c.name;
      EXPECT_EQ(vkiptest::BitmapSnapshot::Take(viaCopy.get()).Diff(vkiptest::BitmapSnapshot::Take(viaExport.get())),
                "")
          << c.name;
      // Two entries that did nothing would also agree with each other. The page must differ from
      // its ink before the match above means something.
      EXPECT_NE(DiffPicture(viaCopy.get(), ink), "") << c.name << ": nothing removed";
      EXPECT_EQ(b._uBorderToRemove, a._uBorderToRemove) << c.name;
      // Both regions or neither. This has to end the test when it fails, as the block below tests
      // only the first handle and then uses both.
      ASSERT_EQ(b._hRgn != nullptr, a._hRgn != nullptr) << c.name;
      if (a._hRgn) {
        EXPECT_TRUE(EqualRgn(a._hRgn, b._hRgn)) << c.name;
        DeleteObject(a._hRgn);
        DeleteObject(b._hRgn);
      }
    }
    EXPECT_TRUE(live.Same()) << c.name;
  }

  // The second pass failing after the first one painted is among the points.
  auto call = [](BitmapRecord* b) {
    BorderRemoveOptions o = Options(0x80A);
    const int r = RemoveWorkingCopyBorders(b, &o);
    if (o._hRgn) DeleteObject(o._hRgn);
    return r;
  };
  vkiptest::SweepOptions sweep;
  // The one demand dropped for this entry: after a failure the pixels may be left half painted.
  // The other checks of the sweep still apply.
  sweep.pixelsMayChange = true;
  const auto report = vkiptest::RunFaultSweep(MakeSweepPage, call, sweep);
  EXPECT_EQ(report.failures, "");
  EXPECT_GT(report.allocPoints, 3);
}
