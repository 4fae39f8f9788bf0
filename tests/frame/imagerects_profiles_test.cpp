// Shape-classified components: bars, the thin-bar and vertical-only
// switches, square holes with their corner points, ragged squares.
#include <gtest/gtest.h>

#include "harness.h"
#include "imagerects_testing.h"

namespace {

using namespace tracertest;

struct Rows {
  std::vector<std::vector<uint8_t>> store;
  std::vector<uint8_t*> ptr;
  Rows(int w, int h) : store(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w + 16), 7)) {
    for (auto& r : store) ptr.push_back(r.data());
  }
};

struct ProfileResult {
  int ok = 0, count = 0;
  std::vector<ComponentRecord> records;
};

ProfileResult RunProfiles(BitmapRecord* bm, Rows& rows, int thin = 0, int verticalOnly = 0) {
  ProfileResult r;
  TraceWorkRecord anchor{};
  ComponentRecord *cur = &anchor, *chain = nullptr;
  r.ok = FindComponentsWithProfiles(bm, &r.count, &cur, &chain, rows.ptr.data(), thin, verticalOnly);
  for (const ComponentRecord* c = anchor.next; c; c = c->next) r.records.push_back(*c);
  FreeComponentRecordBlocks(chain);
  return r;
}

ClassPage WithBlock(ClassPage p, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) p.at(x, y) = 0;
  return p;
}

TEST(ComponentsWithProfiles, BarsAndSwitches) {
  struct Case {
    const char* name;
    int w, h, thin, verticalOnly, kind;  // kind 0: no record
  };
  const Case cases[] = {
      {"tall bar", 3, 40, 0, 0, kShapeTallBar},
      {"tall bar, vertical only", 3, 40, 0, 1, kShapeTallBar},
      {"2 wide", 2, 40, 0, 0, 0},
      {"2 wide, thin bars", 2, 40, 1, 0, kShapeTallBar},
      {"too short", 3, 33, 0, 0, 0},
      {"wide bar", 40, 3, 0, 0, kShapeWideBar},
      {"wide bar, vertical only", 40, 3, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int bits : {1, 8}) {
      auto bm = ToBitmap(WithBlock(ClassPage(100, 100), 30, 30, c.w, c.h), bits);
      Rows rows(100, 100);
      const ProfileResult r = RunProfiles(bm.get(), rows, c.thin, c.verticalOnly);
      ASSERT_EQ(r.ok, 1);
      ASSERT_EQ(r.records.size(), c.kind ? 1u : 0u) << bits;
      EXPECT_EQ(r.count, static_cast<int>(r.records.size()));
      if (c.kind) {
        const ComponentRecord& g = r.records[0];
        EXPECT_EQ(g.junctions, c.kind);
        EXPECT_EQ(std::vector<int>({g.left, g.top, g.right, g.bottom}),
                  std::vector<int>({30, 29, 30 + c.w, 29 + c.h}));
      }
    }
  }
}

TEST(ComponentsWithProfiles, SquareHoleWithCornerPoints) {
  // A frame 4 pixels thick around a 20 x 20 hole at columns and rows 34..53.
  ClassPage p = WithBlock(ClassPage(100, 100), 30, 30, 28, 28);
  for (int y = 34; y < 54; ++y)
    for (int x = 34; x < 54; ++x) p.at(x, y) = 1;
  auto bm = ToBitmap(p, 1);
  Rows rows(100, 100);
  const ProfileResult r = RunProfiles(bm.get(), rows);
  ASSERT_EQ(r.records.size(), 1u);
  const ComponentRecord& g = r.records[0];
  EXPECT_EQ(g.junctions, kShapeSquareHole);
  EXPECT_EQ(std::vector<int>({g.left, g.top, g.right, g.bottom}), std::vector<int>({34, 33, 54, 53}));
  const int want[8] = {34, 33, 54, 33, 54, 53, 34, 53};  // TL, TR, BR, BL
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(g.points[i], want[i], 1) << i;
  // With vertical bars only, holes are not looked for.
  auto bm2 = ToBitmap(p, 1);
  EXPECT_TRUE(RunProfiles(bm2.get(), rows, 0, 1).records.empty());
}

TEST(ComponentsWithProfiles, RaggedSquare) {
  const ClassPage solid = WithBlock(ClassPage(160, 160), 20, 20, 60, 60);
  {
    auto bm = ToBitmap(solid, 8);
    Rows rows(160, 160);
    EXPECT_TRUE(RunProfiles(bm.get(), rows).records.empty()) << "four straight sides";
  }
  // Right and bottom sides with teeth 3 pixels deep every other pair of
  // rows / columns; left and top straight.
  ClassPage ragged = solid;
  for (int y = 20; y < 80; ++y)
    if ((y / 2) % 2) ragged = WithBlock(ragged, 80, y, 3, 1);
  for (int x = 20; x < 80; ++x)
    if ((x / 2) % 2) ragged = WithBlock(ragged, x, 80, 1, 3);
  auto bm = ToBitmap(ragged, 8);
  Rows rows(160, 160);
  const ProfileResult r = RunProfiles(bm.get(), rows);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].junctions, kShapeRaggedSquare);
}

TEST(ComponentsWithProfiles, ShortAndNarrowPages) {
  {
    // One row: nothing to trace, nothing written outside the row array.
    auto bm = ToBitmap(ClassPage(30, 1, 0), 8);
    Rows rows(30, 1);
    const ProfileResult r = RunProfiles(bm.get(), rows);
    EXPECT_EQ(r.ok, 1);
    EXPECT_TRUE(r.records.empty());
  }
  {
    // 1-bit rows narrower than 8 pixels are unpacked too.
    ClassPage p(6, 10);
    p.at(2, 5) = 0;
    auto bm = ToBitmap(p, 1);
    Rows rows(6, 10);
    ASSERT_EQ(RunProfiles(bm.get(), rows).ok, 1);
    EXPECT_EQ(rows.store[5][2], 0);
    EXPECT_EQ(rows.store[5][3], 1);
    EXPECT_EQ(rows.store[1][2], 1);  // a forced row
  }
  {
    // 8-bit rows receive the classes of their grey levels (below 128 is
    // class 0), the last pixel and the byte behind it 1.
    ClassPage p(37, 10);
    for (int x = 3; x < 37; x += 2) p.at(x, 5) = 0;
    auto bm = ToBitmap(p, 8, 99);
    Rows rows(37, 10);
    ASSERT_EQ(RunProfiles(bm.get(), rows).ok, 1);
    for (int x = 0; x < 36; ++x) EXPECT_EQ(rows.store[5][x], p.at(x, 5)) << x;
    EXPECT_EQ(rows.store[5][36], 1);
    EXPECT_EQ(rows.store[5][37], 1);
    EXPECT_EQ(rows.store[8][4], 1);  // a forced row
  }
}

TEST(ComponentsWithProfiles, FaultSweep) {
  ClassPage p = WithBlock(WithBlock(ClassPage(120, 90), 10, 10, 3, 50), 40, 20, 50, 3);
  const auto report = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) {
        auto bm = ToBitmap(p, 1);
        return DuplicateImage(out, bm.get(), VKB_BITMAP_RECORD_SIZE);
      },
      [](BitmapRecord* b) {
        Rows rows(b->pixelWidth, b->pixelHeight);
        TraceWorkRecord anchor{};
        ComponentRecord *cur = &anchor, *chain = nullptr;
        int n = 0;
        const int ok = FindComponentsWithProfiles(b, &n, &cur, &chain, rows.ptr.data(), 0, 0);
        FreeComponentRecordBlocks(chain);
        return ok == 1 && n == 2 ? 1 : -1;
      });
  EXPECT_EQ(report.failures, "");
}

}  // namespace
