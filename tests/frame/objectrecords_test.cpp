// Object records: fields, order, size filters, holes, the too-many flag,
// the 1-bit path against a grey copy, failures.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "imagerects_testing.h"
#include "vkipcore.h"
#include "vkipcore_objects.h"

namespace {

using namespace tracertest;

// Switches passed on by Collect. The defaults ask for no holes, no filter and no profiles, so a
// test sets just what it is about. The profile pointers are borrowed: the vectors behind them must
// outlive the Collect call and hold one entry per page column or row.
struct Options {
  int holeSwitch = 0, filterMode = 0, keepAll = 0, keepSmallHoles = 0, chevron = 0;
  bool wantHoles = false;
  int32_t* colProfile = nullptr;
  int32_t* rowProfile = nullptr;
};

// Counts start at -1, which no successful call returns, so an output that was never written shows
// up in the assertions. tooMany starts at 0 and therefore reads 0 unless the call raises it.
struct Collected {
  int rc = 0, count = -1, holeCount = -1, total = -1, tooMany = 0;
  std::vector<ObjectRecord> records, holes;
};

// Runs the call once and turns its raw arrays into vectors, so the tests have nothing to free. The
// return code is stored, not asserted, and each test checks it where it matters.
Collected Collect(BitmapRecord* bm, const Options& o = {}) {
  Collected c;
  ObjectRecord *recs = nullptr, *holes = nullptr;
  // The hole array is optional and is requested through a non-null pointer. The hole count pointer
  // is passed either way.
  c.rc = CollectObjectRecords(bm, &recs, &c.count, o.wantHoles ? &holes : nullptr, &c.holeCount, 0, &c.total,
                              o.holeSwitch, &c.tooMany, o.filterMode, o.colProfile, o.rowProfile, o.keepAll,
                              o.keepSmallHoles, o.chevron);
  // The arrays belong to the caller after the call and must go back through FreeMemory, so the
  // records are copied out first.
  if (recs) {
    c.records.assign(recs, recs + c.count);
    FreeMemory(recs, __LINE__, __FILE__);
  }
  if (holes) {
    c.holes.assign(holes, holes + c.holeCount);
    FreeMemory(holes, __LINE__, __FILE__);
  }
  return c;
}

// Draws on its own copy of the page and returns it, which lets calls be nested to put several
// blocks on one page. Class 0 is ink and class 1 is paper. The far edges are exclusive: x0 = 5
// with w = 12 fills columns 5 to 16.
ClassPage Block(ClassPage p, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) p.at(x, y) = 0;
  return p;
}

TEST(ObjectRecords, FieldsOfOneObjectAndItsHole) {
  // A 12 x 8 frame, one pixel thick, with a 10 x 6 hole.
  ClassPage p = Block(ClassPage(40, 30), 5, 10, 12, 8);
  for (int y = 11; y < 17; ++y)
    for (int x = 6; x < 16; ++x) p.at(x, y) = 1;
  auto bm = ToBitmap(p, 8);
  Options o;
  // All three settings are needed to get this hole as a record of its own: the array, the switch,
  // and keepSmallHoles because a 10 x 6 hole is under the size limit.
  o.wantHoles = true;
  o.holeSwitch = 1;
  o.keepSmallHoles = 1;
  const Collected c = Collect(bm.get(), o);
  ASSERT_EQ(c.rc, 1);
  ASSERT_EQ(c.count, 1);
  ASSERT_EQ(c.holeCount, 1);
  const ObjectRecord& r = c.records[0];
  // The box is not the plain pixel range. Ink covers columns 5 to 16 and rows 10 to 17, while the
  // record has right one past the last column (17) and top one above the first row (9). Left and
  // bottom are the ink's own.
  EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}), std::vector<int>({5, 9, 17, 17}));
  EXPECT_EQ(r.width, 13);  // right - left + 1
  EXPECT_EQ(r.height, 9);
  EXPECT_EQ(r.area, 13 * 9);
  EXPECT_FLOAT_EQ(r.aspect, 9.0f / 13.0f);
  // Counts ink alone: 96 pixels in the full block less 60 in the hole gives 36. Density divides
  // that by the record's area of 117, not by the 96 pixels of the block.
  EXPECT_EQ(r.pixelCount, 12 * 8 - 10 * 6);
  EXPECT_FLOAT_EQ(r.density, 36.0f / 117.0f);
  // Outer outline only, 2 * (12 + 8) = 40. The hole's outline is not added here but is found in
  // the hole's own record as 2 * (10 + 6) = 32.
  EXPECT_EQ(r.edges, 40);
  EXPECT_EQ(r.largeHoles, 1);
  EXPECT_EQ(r.holeFlag, 0);
  EXPECT_EQ(r.removed, 0);
  EXPECT_EQ(r.workWidth, 13);
  EXPECT_EQ(r.workHeight, 9);
  EXPECT_EQ(ObjectWord(r, 26), 0x7FFFFFFF);
  EXPECT_EQ(ObjectWord(r, 27), 0x7FFFFFFF);
  for (int w : {20, 21, 22, 23, 24, 25, 28, 30, 34, 40, 44, 71, 73, 107}) EXPECT_EQ(ObjectWord(r, w), 0) << w;
  // The seed is a real ink pixel, the bottom left corner of the frame, so it uses pixel
  // coordinates without the shift seen in top and right.
  EXPECT_EQ(std::vector<int>({r.seedX, r.seedY}), std::vector<int>({5, 17}));
  const ObjectRecord& h = c.holes[0];
  // The hole covers columns 6 to 15 and rows 11 to 16, and its box is shifted in the same way as
  // the object's: right 16, top 10.
  EXPECT_EQ(std::vector<int>({h.left, h.top, h.right, h.bottom}), std::vector<int>({6, 10, 16, 16}));
  EXPECT_EQ(h.holeFlag, 1);
  EXPECT_EQ(h.pixelCount, 0);
  EXPECT_EQ(h.edges, 32);
  EXPECT_EQ(ObjectWord(h, 26), 0x7FFFFFFF);
  EXPECT_EQ(c.total, r.pixelCount);
}

TEST(ObjectRecords, OrderedByTopRowAndPixelTotal) {
  // The blocks are drawn with first rows 40, 3 and 20, so neither drawing order nor its reverse
  // matches the expected order of tops 2, 19, 39.
  ClassPage p = Block(Block(Block(ClassPage(60, 60), 30, 40, 5, 5), 3, 3, 2, 9), 40, 20, 6, 6);
  auto bm = ToBitmap(p, 1);
  const Collected c = Collect(bm.get());
  ASSERT_EQ(c.count, 3);
  EXPECT_EQ(c.records[0].top, 2);
  EXPECT_EQ(c.records[1].top, 19);
  EXPECT_EQ(c.records[2].top, 39);
  EXPECT_EQ(c.total, 25 + 18 + 36);
  Options keep;
  // With keepAll set the records still come back but the pixel total stays 0. Filter mode 1 is not
  // the cause, since SizeFilters gets a total in that mode without keepAll.
  keep.keepAll = 1;
  keep.filterMode = 1;
  auto bm2 = ToBitmap(p, 1);
  const Collected k = Collect(bm2.get(), keep);
  EXPECT_EQ(k.count, 3);
  EXPECT_EQ(k.total, 0);
}

TEST(ObjectRecords, SizeFilters) {
  struct Case {
    const char* name;
    int pageW, pageH;
    int objW, objH;  // in pixels; the record adds 1 to each
    int mode;
    bool kept;
  };
  // Mode 1 drops records that are too large or too low, mode 2 only those that are too low, and
  // mode 0 none. The side limit is inclusive and depends on the page: 50 pixels on the 1000 x 700
  // page gives a record of 51, which is dropped, while 49 gives 50, which stays. The last case is
  // 81 wide and survives because mode 2 has no upper limit.
  const Case cases[] = {
      {"limit 50, side 51", 1000, 700, 50, 10, 1, false},
      {"limit 50, side 50", 1000, 700, 49, 10, 1, true},
      {"limit 50, tall side 51", 700, 1000, 10, 50, 1, false},
      {"limit 200 on a narrow page", 400, 1000, 150, 10, 1, true},
      {"limit 200, side 201", 400, 1000, 200, 10, 1, false},
      {"height 4, mode 1", 200, 200, 10, 3, 1, false},
      {"height 4, mode 2", 200, 200, 10, 3, 2, false},
      {"height 4, mode 0", 200, 200, 10, 3, 0, true},
      {"height 5, mode 2", 200, 200, 10, 4, 2, true},
      {"wide, mode 2", 1000, 700, 80, 10, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bm = ToBitmap(Block(ClassPage(c.pageW, c.pageH), 10, 10, c.objW, c.objH), 1);
    Options o;
    o.filterMode = c.mode;
    const Collected r = Collect(bm.get(), o);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(r.count, c.kept ? 1 : 0);
    // The total covers kept objects only, so a dropped one adds nothing.
    EXPECT_EQ(r.total, c.kept ? c.objW * c.objH : 0);
  }
}

TEST(ObjectRecords, SmallHolesDroppedUnlessKept) {
  // Frames around holes of 58 and 59 pixels: record widths 59 and 60.
  for (int side : {58, 59}) {
    // A border one pixel thick on each side makes the block side + 2 wide. The two sizes sit
    // directly either side of the limit: a 58 pixel hole has record width 59 and goes, a 59 pixel
    // hole has 60 and stays.
    ClassPage p = Block(ClassPage(100, 100), 10, 10, side + 2, side + 2);
    for (int y = 11; y < 11 + side; ++y)
      for (int x = 11; x < 11 + side; ++x) p.at(x, y) = 1;
    for (int keepSmall : {0, 1}) {
      auto bm = ToBitmap(p, 1);
      Options o;
      o.wantHoles = true;
      o.holeSwitch = 1;
      o.keepSmallHoles = keepSmall;
      const Collected c = Collect(bm.get(), o);
      ASSERT_EQ(c.rc, 1);
      EXPECT_EQ(c.count, 1);
      EXPECT_EQ(c.holeCount, side == 59 || keepSmall ? 1 : 0) << side << " " << keepSmall;
    }
    // Without the hole array the switch has no effect: the hole is folded in.
    auto bm = ToBitmap(p, 1);
    Options o;
    o.holeSwitch = 1;
    const Collected c = Collect(bm.get(), o);
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.records[0].largeHoles, 1);
    // The folded hole leaves its outline in the object's record, four sides of 58 or 59 pixels,
    // giving 232 or 236. The small-hole limit does not apply here.
    EXPECT_EQ(c.records[0].holePerimeter, 4 * side);
  }
}

TEST(ObjectRecords, TooManyComponentsStillGiveRecords) {
  // 22,500 dots.
  ClassPage p(304, 304);
  for (int y = 2; y < 302; y += 2)
    for (int x = 2; x < 302; x += 2) p.at(x, y) = 0;
  auto bm = ToBitmap(p, 1);
  const Collected c = Collect(bm.get());
  ASSERT_EQ(c.rc, 1);
  // The flag is a notice and not a failure: the call still returns 1 and delivers every record.
  EXPECT_EQ(c.tooMany, 1);
  EXPECT_EQ(c.count, 22500);
  auto few = ToBitmap(Block(ClassPage(30, 30), 5, 5, 3, 3), 1);
  const Collected f = Collect(few.get());
  EXPECT_EQ(f.tooMany, 0);
}

TEST(ObjectRecords, BlankPage) {
  auto bm = ToBitmap(ClassPage(50, 40), 8);
  // Called directly because Collect starts with null pointers. The non-null start value proves
  // that the call itself writes null when there is nothing to return.
  ObjectRecord* recs = reinterpret_cast<ObjectRecord*>(1);
  int count = -1, tooMany = 0, total = -1;
  EXPECT_EQ(CollectObjectRecords(bm.get(), &recs, &count, nullptr, nullptr, 0, &total, 0, &tooMany, 0, nullptr,
                                 nullptr, 0, 0, 0),
            1);
  EXPECT_EQ(recs, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(ObjectRecords, OneBitPageAsItsGreyCopy) {
  // The 1-bit page is read as it is; the result is the one of its grey copy,
  // for either palette order, and the caller's page is left alone.
  const ClassPage page = RandomPage(61, 47, 0.45, 3);
  for (bool minIsWhite : {false, true}) {
    auto one = ToBitmap(page, 1);
    if (minIsWhite) {
      // Swapping the palette alone would give the negative of the page, so the stored bits are
      // inverted as well.
      vkiptest::SetBilevelPalette(*one, true);
      // Keep the same picture: flip every stored bit.
      for (int y = 0; y < one->pixelHeight; ++y) {
        auto row = vkiptest::ReadRowBytes(one.get(), y);
        for (auto& b : row) b = static_cast<uint8_t>(~b);
        vkiptest::WriteRowBytes(one.get(), y, row);
      }
    }
    vkiptest::BitmapHolder grey;
    // The grey copy is made before any tracing, so both runs start from the same picture.
    ASSERT_EQ(DuplicateImage(grey.get(), one.get(), VKB_BITMAP_RECORD_SIZE), 1);
    ASSERT_EQ(ConvertToGray(grey.get(), 8), 1);
    const auto before = vkiptest::BitmapSnapshot::Take(one.get());
    Options o;
    o.wantHoles = true;
    o.holeSwitch = 1;
    o.keepSmallHoles = 1;
    // Separate profile buffers for the two runs, 61 columns and 47 rows, so the second run cannot
    // overwrite what the first is compared with.
    std::vector<int32_t> col1(61), row1(47), col2(61), row2(47);
    o.colProfile = col1.data(), o.rowProfile = row1.data();
    const Collected a = Collect(one.get(), o);
    o.colProfile = col2.data(), o.rowProfile = row2.data();
    const Collected b = Collect(grey.get(), o);
    ASSERT_EQ(a.rc, 1);
    // The counts must match before the memcmp calls below, which take their length from the first
    // result and would otherwise read past the second.
    ASSERT_EQ(a.count, b.count);
    ASSERT_EQ(a.holeCount, b.holeCount);
    // Guards against a comparison that passes because both results are nearly empty.
    EXPECT_GT(a.count, 10);
    EXPECT_EQ(std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(ObjectRecord)), 0);
    EXPECT_EQ(std::memcmp(a.holes.data(), b.holes.data(), a.holes.size() * sizeof(ObjectRecord)), 0);
    EXPECT_EQ(col1, col2);
    EXPECT_EQ(row1, row2);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(one.get()).Diff(before), "");
  }
}

TEST(ObjectRecords, OtherDepthsTracedOnACopy) {
  // A 24-bit page in view 2 (mirrored): the caller's bitmap is untouched and
  // the boxes are in the top-left view.
  auto bm = vkiptest::MakeBitmap(30, 20, 24, [](int x, int y) -> uint64_t {
    return (x >= 3 && x < 6 && y >= 5 && y < 9) ? 0x000000 : 0xFFFFFF;
  });
  // Set after the pixels are stored, so the data stays in place and only its reading changes.
  // Stored columns 3 to 5 appear at 29 - x, that is 24 to 26, which makes left 24.
  bm->viewCode = 2;
  const auto before = vkiptest::BitmapSnapshot::Take(bm.get());
  const Collected c = Collect(bm.get());
  ASSERT_EQ(c.rc, 1);
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(c.records[0].left, 30 - 6);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bm.get()).Diff(before), "");
}

TEST(ObjectRecords, RefusalsAndFailures) {
  ObjectRecord* recs = nullptr;
  int count = 0, tooMany = 0;
  EXPECT_EQ(CollectObjectRecords(nullptr, &recs, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany, 0, nullptr,
                                 nullptr, 0, 0, 0),
            VKIP_ERR_NULL);
  BitmapRecord empty{};
  // With the record size filled in, the refusal is for the absent pixel data and not for a
  // malformed record.
  empty.recordSize = VKB_BITMAP_RECORD_SIZE;
  EXPECT_EQ(CollectObjectRecords(&empty, &recs, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany, 0, nullptr,
                                 nullptr, 0, 0, 0),
            VKIP_ERR_NOTALLOC);
  auto bm = ToBitmap(ClassPage(10, 10), 8);
  // The too-many flag pointer is mandatory, unlike the hole and profile pointers, which BlankPage
  // leaves null in a successful call.
  EXPECT_EQ(CollectObjectRecords(bm.get(), &recs, &count, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                 nullptr, 0, 0, 0),
            VKIP_ERR_PARAM);

  const std::string bad = vkiptest::CheckBadInputs(
      [](const vkiptest::CallInput& in) {
        ObjectRecord* r = nullptr;
        int n = 0, many = 0;
        const int rc = CollectObjectRecords(in.bitmap, &r, &n, nullptr, nullptr, 0, nullptr, 0, &many, 0, nullptr,
                                            nullptr, 0, 0, 0);
        if (r) FreeMemory(r, __LINE__, __FILE__);
        return rc;
      },
      [](BitmapRecord* out, int bits) {
        return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 16, 12, bits, 2, nullptr, 1, nullptr, 0);
      },
      [] {
        vkiptest::BadInputCodes c;
        c.bits = 8;
        c.nullBitmap = VKIP_ERR_NULL;
        c.notAllocated = VKIP_ERR_NOTALLOC;
        return c;
      }());
  EXPECT_EQ(bad, "");

  // Every allocation and row read that fails ends the call with an error
  // (the tracer's failures included) and leaves nothing behind.
  const ClassPage page = RandomPage(50, 40, 0.5, 11);
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    const auto report = vkiptest::RunFaultSweep(
        [&](BitmapRecord* out) {
          // 1-bit and 8-bit pages come from ToBitmap, while the 4-bit page is built here with 0 as
          // ink and 15 as paper. The source dies with this function, so the sweep receives a
          // duplicate.
          auto src = bits == 4 ? vkiptest::MakeBitmap(page.width, page.height, 4,
                                                      [&](int x, int y) -> uint64_t { return page.at(x, y) ? 15 : 0; })
                               : ToBitmap(page, bits);
          return DuplicateImage(out, src.get(), VKB_BITMAP_RECORD_SIZE);
        },
        [](BitmapRecord* b) {
          ObjectRecord *r = nullptr, *h = nullptr;
          int n = 0, hn = 0, many = 0, total = 0;
          // Holes, small holes and filter mode 1 are all switched on so that their allocations are
          // part of the sweep too.
          const int rc = CollectObjectRecords(b, &r, &n, &h, &hn, 0, &total, 1, &many, 1, nullptr, nullptr, 0, 1, 0);
          if (r) FreeMemory(r, __LINE__, __FILE__);
          if (h) FreeMemory(h, __LINE__, __FILE__);
          // A return of 1 without any object is turned into -1, so an empty result cannot pass as
          // success.
          return rc == 1 && n > 0 ? 1 : (rc == 1 ? -1 : rc);
        });
    EXPECT_EQ(report.failures, "");
    // Shows that the sweep really reached allocations. With none to fail it would report no
    // failures and prove nothing.
    EXPECT_GT(report.allocPoints, 3);
  }
}

}  // namespace
