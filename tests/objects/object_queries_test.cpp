// Queries on extracted objects: content bounds and their cache, run
// regions, and the size filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "objects_testing.h"

namespace {

using objtest::Extraction;
using objtest::Members;
using objtest::Options;
using objtest::Page1;

// Rectangles are compared as text, so a failed check prints all four sides. The right and bottom
// sides are exclusive throughout these tests.
std::string Text(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// The record starts zeroed, so there is no object array and no cache unless a test sets them. A
// margin of 0 leaves content cut at the rectangle; -1 asks for the object's full bounds however
// much was cut.
ContentBoundOptions BoundOptions(uint32_t flags = 0, int margin = 0) {
  ContentBoundOptions o{};
  o.recordSize = VKIP_CONTENT_BOUND_OPTIONS_SIZE;
  o.flags = flags;
  o._FullObjectMargin = margin;
  return o;
}

// Runs one query and folds code and answer into one string. The answer is filled with nines first,
// so an expected "{0,0,0,0}" proves that the call wrote it.
std::string Bound(ExObjData* d, RECT input, ContentBoundOptions o) {
  ContentBoundRecord r{VKIP_CONTENT_BOUND_RECORD_SIZE, input, {9, 9, 9, 9}};
  const int code = V_ExtractObjects_CalcContentBound(d, &r, 1, &o);
  return code == 1 ? Text(r._Content) : "error " + std::to_string(code);
}

// A cross of 1-pixel lines with bounds {10, 10, 30, 30} and a dot far away.
std::vector<std::string> CrossPage() {
  // The arms run through row 20 and column 20, each from 10 to 29, so a rectangle can cut one arm
  // and leave the other whole.
  std::vector<std::string> rows(50, std::string(50, '.'));
  for (int i = 10; i < 30; ++i) rows[i][20] = rows[20][i] = '#';
  rows[45][45] = '#';
  return rows;
}

TEST(ContentBound, CutsSnapsAndMisses) {
  auto page = Page1(CrossPage());
  Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
  ASSERT_EQ(e.result, 1);
  ExObjData* d = e.data;
  // A rectangle that meets no object succeeds with an all-zero box; it is not an error.
  EXPECT_EQ(Bound(d, {0, 0, 8, 8}, BoundOptions()), "{0,0,0,0}");
  // The upright arm is cut to rows 15 to 24 while the level arm keeps its full width of 10 to 30.
  EXPECT_EQ(Bound(d, {0, 15, 50, 25}, BoundOptions()), "{10,15,30,25}");
  // With -1 the same query returns the whole cross, although its top and bottom lie 5 pixels
  // outside the rectangle.
  EXPECT_EQ(Bound(d, {0, 15, 50, 25}, BoundOptions(0, -1)), "{10,10,30,30}");
  // Margin 2: a miss of 2 on every side snaps, a miss of 3 on one side not.
  EXPECT_EQ(Bound(d, {12, 12, 28, 28}, BoundOptions()), "{12,12,28,28}");
  // Each side of the cut content is 2 away from the object's bounds, just within the margin, so
  // the full bounds come back.
  EXPECT_EQ(Bound(d, {12, 12, 28, 28}, BoundOptions(0, 2)), "{10,10,30,30}");
  // The left side misses by 3, and 13 - 2 = 11 does not reach 10. One side out of reach keeps all
  // four as they were cut.
  EXPECT_EQ(Bound(d, {13, 12, 28, 28}, BoundOptions(0, 2)), "{13,12,28,28}");
  // Both objects: the union of their pixels inside.
  EXPECT_EQ(Bound(d, {15, 15, 50, 50}, BoundOptions(0, -1)), "{15,15,46,46}");

  // A kept cache serves later calls and is cleared to null.
  ContentBoundOptions kept = BoundOptions(VKIP_CONTENT_OPTIMIZED);
  ContentBoundRecord recs[2] = {{VKIP_CONTENT_BOUND_RECORD_SIZE, {0, 15, 50, 25}, {}},
                                {VKIP_CONTENT_BOUND_RECORD_SIZE, {40, 40, 50, 50}, {}}};
  // The call leaves the search tree it built in the options record, from where the next call takes
  // it. Its nodes belong to the pools of d, so it has to be cleared with the same handle.
  ASSERT_EQ(V_ExtractObjects_CalcContentBound(d, recs, 2, &kept), 1);
  ContentCacheNode* cache = kept._InternalCache;
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(Text(recs[1]._Content), "{45,45,46,46}");
  const uint32_t nodes = d->pInternal->cacheNodes.live;
  // A different rectangle asks the same tree. It reaches only rows 10 and 11 of the upright arm,
  // hence {20,10,21,12}.
  recs[0]._Input = RECT{0, 0, 50, 12};
  ASSERT_EQ(V_ExtractObjects_CalcContentBound(d, recs, 1, &kept), 1);
  EXPECT_EQ(kept._InternalCache, cache);
  // An unchanged node count shows that the tree was read and not built a second time.
  EXPECT_EQ(d->pInternal->cacheNodes.live, nodes);
  EXPECT_EQ(Text(recs[0]._Content), "{20,10,21,12}");
  EXPECT_EQ(V_ExtractObjects_ClearInternalCache(d, &kept), 1);
  EXPECT_EQ(kept._InternalCache, nullptr);
  EXPECT_EQ(d->pInternal->cacheNodes.live, 0u);
  // The tree also holds references to objects from a pool of their own, and these must go back
  // with the nodes.
  EXPECT_EQ(d->pInternal->objectRefs.live, 0u);
  EXPECT_EQ(V_ExtractObjects_ClearInternalCache(d, &kept), 1);  // nothing to clear

  // An array of objects limits the search.
  ExObjObject* dot = Members(e.objects()).back();
  ContentBoundOptions only = BoundOptions();
  // The option takes an array of object pointers, so the address of one pointer serves as an array
  // of one. It must stay valid while the options are in use.
  only._Objects = &dot;
  only._ObjectCount = 1;
  // The cross lies inside the rectangle too, but it is not in the array and adds nothing.
  EXPECT_EQ(Bound(d, {0, 0, 50, 50}, only), "{45,45,46,46}");
}

TEST(ContentBound, Refusals) {
  auto page = Page1(CrossPage());
  Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
  Extraction bare(page.get(), Options(0));  // no outlines
  ExObjData* d = e.data;
  ContentBoundRecord r{VKIP_CONTENT_BOUND_RECORD_SIZE, {0, 0, 50, 50}, {}};
  ContentBoundOptions o = BoundOptions();
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(nullptr, &r, 1, &o), -13);
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(d, nullptr, 1, &o), -13);
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(d, &r, 0, &o), -13);
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(d, &r, 1, nullptr), -13);
  // Content is read from outlines, so objects extracted without them are refused and not answered
  // with an empty box.
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(bare.data, &r, 1, &o), -13);
  r.recordSize = 32;
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(d, &r, 1, &o), -789);
  // The right size is put back so that the next refusal can come only from the options record.
  r.recordSize = VKIP_CONTENT_BOUND_RECORD_SIZE;
  o.recordSize = 20;
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(d, &r, 1, &o), -789);
  EXPECT_EQ(V_ExtractObjects_ClearInternalCache(d, &o), -789);
  o = BoundOptions();
  o._ObjectCount = 2;  // a count without an array
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(d, &r, 1, &o), -13);
  // The zeroed node has a record size of 0, which both calls must notice before they follow or
  // free anything in a node that came from no pool.
  ContentCacheNode fake{};
  o = BoundOptions(VKIP_CONTENT_OPTIMIZED);
  o._InternalCache = &fake;
  EXPECT_EQ(V_ExtractObjects_CalcContentBound(d, &r, 1, &o), -789);
  EXPECT_EQ(V_ExtractObjects_ClearInternalCache(d, &o), -789);
  EXPECT_EQ(V_ExtractObjects_ClearInternalCache(d, nullptr), -13);
}

// Hand-made outlines whose points stand for the given pixels (direction
// down: an ordinary object's pixel is the point itself).
void SetPixels(objtest::HandData& data, ExObjObject* o, const std::vector<POINT>& pixels) {
  // The outline gets one point for each pixel, so the walk below reaches its end together with the
  // loop. The pixel list must not be empty, as its first entry starts the box.
  data.GiveOutline(o, static_cast<int>(pixels.size()));
  ExObjOutlinePoint* p = o->pOutline->pHead;
  RECT b{pixels[0].x, pixels[0].y, pixels[0].x + 1, pixels[0].y + 1};
  for (const POINT& px : pixels) {
    p->_Position = px;
    p->_Direction = ExObjDown;
    p = p->pNext;
    b = RECT{std::min(b.left, px.x), std::min(b.top, px.y), std::max(b.right, px.x + 1), std::max(b.bottom, px.y + 1)};
  }
  // The bounds cover this object's own pixels only; a sibling's pixels do not widen them, which
  // the sibling test relies on.
  o->rcTotalBounds = b;
  o->pOutline->rcBounds = b;
}

// The box of the pixels inside the input, grown from `into`.
RECT ScanPixels(const std::vector<POINT>& pixels, const RECT& in, RECT into = {0, 0, 0, 0}) {
  // This slow scan supplies the expected answers. Passing one result in as the next start joins
  // several pixel sets in one box.
  for (const POINT p : pixels) {
    if (p.x < in.left || p.x >= in.right || p.y < in.top || p.y >= in.bottom) continue;
    // An empty start is replaced, not joined; joining {0,0,0,0} with a pixel at (40, 40) would
    // wrongly stretch the box to the origin.
    into = into.right > into.left ? RECT{std::min(into.left, p.x), std::min(into.top, p.y),
                                         std::max(into.right, p.x + 1), std::max(into.bottom, p.y + 1)}
                                  : RECT{p.x, p.y, p.x + 1, p.y + 1};
  }
  return into;
}

// Outlines a caller made: siblings count with the object that holds them,
// points may lie far apart, and the answers are a scan of the pixels.
TEST(ContentBound, CallerOutlinesAndSiblings) {
  objtest::HandData data;
  ASSERT_TRUE(data.ok());
  // The holder's bounds are {2,2,6,6} and its sibling's pixel lies far outside them, so reaching
  // the one without the other can be told apart.
  const std::vector<POINT> own = {{2, 2}, {5, 5}}, sibling = {{40, 40}};
  ExObjObject* a = data.Add(data.objects());
  SetPixels(data, a, own);
  SetPixels(data, data.AddSibling(a), sibling);
  // Runs of neighbours with jumps of hundreds of pixels between them.
  std::vector<POINT> far;
  // The run climbs one row in three columns, from (300, 300) to (399, 333), so neighbouring points
  // stay close until the single points that follow jump away.
  for (int i = 0; i < 100; ++i) far.push_back(POINT{300 + i, 300 + i / 3});
  for (POINT p : {POINT{1000, 5}, POINT{301, 301}, POINT{2000, 2000}, POINT{600, 90}}) far.push_back(p);
  for (int i = 0; i < 40; ++i) far.push_back(POINT{700, 700 - i});
  SetPixels(data, data.Add(data.objects()), far);

  ContentBoundOptions onlyA = BoundOptions();
  onlyA._Objects = &a;
  onlyA._ObjectCount = 1;
  // The rectangle meets the holder's bounds, so the sibling's pixel at (40, 40) counts as well and
  // widens the box to 41.
  EXPECT_EQ(Bound(data.get(), {0, 0, 50, 50}, onlyA), "{2,2,41,41}");
  EXPECT_EQ(Bound(data.get(), {0, 0, 4, 4}, onlyA), "{2,2,3,3}");
  // The sibling is reached through its holder only.
  EXPECT_EQ(Bound(data.get(), {30, 30, 50, 50}, onlyA), "{0,0,0,0}");

  // Every object, one call at a time and in one kept batch.
  const std::vector<RECT> inputs = {{500, 0, 1500, 10},  {0, 0, 2001, 2001},  {350, 300, 702, 320},
                                    {305, 290, 1001, 302}, {650, 670, 701, 690}, {1999, 1999, 2001, 2001},
                                    {0, 0, 300, 300},     {4, 4, 45, 45},      {0, 0, 1, 1}};
  ContentBoundOptions kept = BoundOptions(VKIP_CONTENT_OPTIMIZED);
  std::vector<ContentBoundRecord> batch;
  std::vector<std::string> wanted;
  for (const RECT& in : inputs) {
    RECT want = ScanPixels(far, in);
    // The sibling counts only when the rectangle meets the holder's bounds {2,2,6,6}. For
    // {4,4,45,45} that holds, and the pixels (5, 5) and (40, 40) give {5,5,41,41}.
    if (in.left < 6 && in.top < 6 && in.right > 2 && in.bottom > 2) {
      want = ScanPixels(sibling, in, ScanPixels(own, in, want));
    }
    EXPECT_EQ(Bound(data.get(), in, BoundOptions()), Text(want)) << Text(in);
    batch.push_back(ContentBoundRecord{VKIP_CONTENT_BOUND_RECORD_SIZE, in, {}});
    wanted.push_back(Text(want));
  }
  // The first call builds the tree and the second answers from the kept one; both must give the
  // same boxes.
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(V_ExtractObjects_CalcContentBound(data.get(), batch.data(), static_cast<uint32_t>(batch.size()), &kept),
              1);
    for (size_t q = 0; q < batch.size(); ++q) EXPECT_EQ(Text(batch[q]._Content), wanted[q]) << Text(inputs[q]);
  }
  EXPECT_EQ(V_ExtractObjects_ClearInternalCache(data.get(), &kept), 1);
}

// Objects near both ends of the coordinate range, of sizes from one pixel
// to thousands: every rectangle's answer is a scan of their pixels, one call
// at a time and in a kept batch.
TEST(ContentBound, FarApartObjectsOfEverySize) {
  objtest::HandData data;
  ASSERT_TRUE(data.ok());
  // The two far pixels are 4000000000 apart in x, more than a signed 32-bit number can hold, so a
  // width or a sum of sides taken in 32 bits would go wrong.
  std::vector<std::vector<POINT>> objects = {{{-2000000000, -1500000000}}, {{2000000000, 1500000000}},
                                             {{3, 3}},
                                             {{5, 3}}};
  std::vector<POINT> line, steps;
  for (int i = 0; i < 40; ++i) line.push_back(POINT{i - 10, 0});
  // Twenty-one pixels on a diagonal 1000 apart give large bounds that are almost empty, so meeting
  // the bounds says little about meeting a pixel.
  for (int i = 0; i <= 20; ++i) steps.push_back(POINT{i * 1000, i * 1000});
  objects.push_back(line);
  objects.push_back(steps);
  for (const auto& pixels : objects) SetPixels(data, data.Add(data.objects()), pixels);
  // The rectangles range from one that takes in everything to one around a single far pixel. The
  // last lies between two steps, inside the bounds of that object but without a pixel, and must
  // give zeros.
  const std::vector<RECT> inputs = {{-2100000000, -2100000000, 2100000000, 2100000000},
                                    {-2000000000, -1500000000, -1999999999, -1499999999},
                                    {1999999999, 0, 2000000001, 1500000001},
                                    {0, 0, 10, 10},
                                    {-5, -1, 1, 1},
                                    {4, 0, 30, 4},
                                    {999, 999, 5001, 5001},
                                    {1001, 1001, 1999, 1999}};
  ContentBoundOptions kept = BoundOptions(VKIP_CONTENT_OPTIMIZED);
  std::vector<ContentBoundRecord> batch;
  std::vector<std::string> wanted;
  for (const RECT& in : inputs) {
    RECT want{0, 0, 0, 0};
    // The objects have no siblings here, so the expected box is simply the union over all pixel
    // sets.
    for (const auto& pixels : objects) want = ScanPixels(pixels, in, want);
    EXPECT_EQ(Bound(data.get(), in, BoundOptions()), Text(want)) << Text(in);
    batch.push_back(ContentBoundRecord{VKIP_CONTENT_BOUND_RECORD_SIZE, in, {}});
    wanted.push_back(Text(want));
  }
  ASSERT_EQ(V_ExtractObjects_CalcContentBound(data.get(), batch.data(), static_cast<uint32_t>(batch.size()), &kept), 1);
  for (size_t q = 0; q < batch.size(); ++q) EXPECT_EQ(Text(batch[q]._Content), wanted[q]) << Text(inputs[q]);
  EXPECT_EQ(V_ExtractObjects_ClearInternalCache(data.get(), &kept), 1);
}

// A kept cache cleared and built again over other objects (its nodes come
// back from the pool at the same places) answers for the new objects.
TEST(ContentBound, KeptCacheBuiltAgainAnswersForTheNewObjects) {
  auto page = Page1(CrossPage());
  Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
  ASSERT_EQ(e.result, 1);
  std::vector<ExObjObject*> objects = Members(e.objects());
  // The two objects are the cross and the dot; their bounds differ, so an answer left over from
  // the other object would show.
  ASSERT_EQ(objects.size(), 2u);
  // The second round comes back to an object whose tree was cleared and whose nodes have since
  // served the other one.
  for (int round = 0; round < 2; ++round) {
    for (ExObjObject* o : objects) {
      // The options are new each time and carry no tree, so the first call has to build one and
      // the second reads it.
      ContentBoundOptions kept = BoundOptions(VKIP_CONTENT_OPTIMIZED);
      kept._Objects = &o;
      kept._ObjectCount = 1;
      ContentBoundRecord r{VKIP_CONTENT_BOUND_RECORD_SIZE, {0, 0, 50, 50}, {}};
      ASSERT_EQ(V_ExtractObjects_CalcContentBound(e.data, &r, 1, &kept), 1);
      ASSERT_EQ(V_ExtractObjects_CalcContentBound(e.data, &r, 1, &kept), 1);
      EXPECT_EQ(Text(r._Content), o->rcTotalBounds.left == 10 ? "{10,10,30,30}" : "{45,45,46,46}");
      // Clearing before the next pass gives the nodes back to the pool, which is what lets the
      // next tree take the same places.
      EXPECT_EQ(V_ExtractObjects_ClearInternalCache(e.data, &kept), 1);
    }
  }
}

// Objects whose bounds are all empty and equal: the partition stops.
TEST(ContentBound, EmptyBoundsEndTheSplit) {
  objtest::HandData data;
  ASSERT_TRUE(data.ok());
  std::vector<ExObjObject*> objects;
  // These boxes have neither width nor height, while those of the next loop have no width but a
  // height of 6. No position separates the members of one group from each other.
  for (int i = 0; i < 50; ++i) objects.push_back(data.Add(data.objects(), 5, 5, 5, 5));
  for (int i = 0; i < 50; ++i) objects.push_back(data.Add(data.objects(), 7, 3, 7, 9));
  ContentCacheNode* root = nullptr;
  ASSERT_EQ(BuildContentCache(data.get(), objects.data(), static_cast<uint32_t>(objects.size()), &root), 1);
  ASSERT_NE(root, nullptr);
  // The two groups can be parted once, which gives a root and two leaves. Splitting further would
  // never separate equal boxes, so it has to end there.
  EXPECT_LE(data.pools()->cacheNodes.live, 3u);
  // This tree was built directly and sits in no options record, so it is freed through the pools
  // by hand.
  FreeContentCacheTree(data.pools(), root);
  EXPECT_EQ(data.pools()->cacheNodes.live, 0u);
}

// Brute force: the top-level objects' pixels next to the outside background
// (the pixels their outer outlines run along), boxed inside each rectangle.
// The large dense pages have outlines of thousands of points, which a batch
// of queries reads through an index; the answers must stay the scan's.
TEST(ContentBound, RandomPagesAgainstAScan) {
  // density is the percentage of ink, and both seeds are included in the run.
  struct Case {
    int kW, kH, density;
    uint32_t firstSeed, lastSeed;
  };
  for (const Case c : {Case{80, 60, 35, 1, 12}, Case{400, 300, 45, 13, 14}}) {
    for (uint32_t seed = c.firstSeed; seed <= c.lastSeed; ++seed) {
      const int kW = c.kW, kH = c.kH;
      // The generator's sequence is fixed by the standard, so a seed named in a failure message
      // gives the same page again.
      std::mt19937 rng(seed);
      std::vector<std::string> rows(kH, std::string(kW, '.'));
      for (auto& r : rows)
        for (auto& ch : r) ch = static_cast<int>(rng() % 100) < c.density ? '#' : '.';
      auto page = Page1(rows);
      // Even seeds extract with diagonal connection, odd ones without, so both cases occur at each
      // page size.
      const bool diagonal = seed % 2 == 0;
      Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE | (diagonal ? VKIP_EXOBJ_DIAGONAL : 0u)));
      ASSERT_EQ(e.result, 1);
      // The outside: background reached from beyond the page, with the
      // background's connectivity (8 when objects are 4-connected).
      std::vector<uint8_t> outside((kW + 2) * (kH + 2), 0);
      auto ink = [&](int x, int y) { return x >= 0 && y >= 0 && x < kW && y < kH && rows[y][x] == '#'; };
      // The fill starts in a frame one pixel wide around the page, which is background throughout.
      // It therefore reaches each stretch of the border even when ink touches the edge.
      std::deque<std::pair<int, int>> queue{{-1, -1}};
      outside[0] = 1;
      while (!queue.empty()) {
        auto [x, y] = queue.front();
        queue.pop_front();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // When objects join diagonally, the background must not, or the fill would slip
            // between two pixels that touch at a corner and belong to one object.
            if ((dx == 0 && dy == 0) || (diagonal && dx != 0 && dy != 0)) continue;
            const int nx = x + dx, ny = y + dy;
            if (nx < -1 || ny < -1 || nx > kW || ny > kH || ink(nx, ny)) continue;
            // A cell is marked when it is queued and not when it is taken out, so no cell enters
            // the queue twice. The shift by one places column and row -1 at index 0.
            uint8_t& seen = outside[(ny + 1) * (kW + 2) + nx + 1];
            if (!seen) seen = 1, queue.emplace_back(nx, ny);
          }
      }
      // Valid from -1 up to kW and kH, which covers the neighbours of ink on the page's edge.
      auto isOutside = [&](int x, int y) { return outside[(y + 1) * (kW + 2) + x + 1] != 0; };
      ContentBoundOptions o = BoundOptions(VKIP_CONTENT_OPTIMIZED);
      std::vector<ContentBoundRecord> batch;
      std::vector<std::string> wanted;
      for (int q = 0; q < 60; ++q) {
        const int l = rng() % kW, t = rng() % kH;
        // Each side is at least 1 and ends within the page: with l = kW - 1 the remainder is 0 and
        // the right side is kW.
        const RECT in{l, t, l + 1 + static_cast<int>(rng() % (kW - l)), t + 1 + static_cast<int>(rng() % (kH - t))};
        RECT want{0, 0, 0, 0};
        bool any = false;
        for (int y = in.top; y < in.bottom; ++y)
          for (int x = in.left; x < in.right; ++x) {
            if (!ink(x, y)) continue;
            // Ink counts only if one of its four direct neighbours is outside background. A
            // rectangle wholly inside a solid block therefore expects zeros, although it is full
            // of ink.
            if (!(isOutside(x - 1, y) || isOutside(x + 1, y) || isOutside(x, y - 1) || isOutside(x, y + 1))) continue;
            if (!any) want = RECT{x, y, x + 1, y + 1};
            want.left = std::min<int>(want.left, x);
            want.top = std::min<int>(want.top, y);
            want.right = std::max<int>(want.right, x + 1);
            want.bottom = std::max<int>(want.bottom, y + 1);
            any = true;
          }
        ContentBoundRecord r{VKIP_CONTENT_BOUND_RECORD_SIZE, in, {}};
        // The single queries share one kept tree, and the batch after the loop asks the same tree
        // for all of them at once; both ways must agree with the scan.
        ASSERT_EQ(V_ExtractObjects_CalcContentBound(e.data, &r, 1, &o), 1);
        ASSERT_EQ(Text(r._Content), Text(want)) << "seed " << seed << " query " << Text(in);
        batch.push_back(ContentBoundRecord{VKIP_CONTENT_BOUND_RECORD_SIZE, in, {}});
        wanted.push_back(Text(want));
      }
      ASSERT_EQ(V_ExtractObjects_CalcContentBound(e.data, batch.data(), static_cast<uint32_t>(batch.size()), &o), 1);
      for (size_t q = 0; q < batch.size(); ++q)
        ASSERT_EQ(Text(batch[q]._Content), wanted[q]) << "seed " << seed << " batch query " << Text(batch[q]._Input);
      EXPECT_EQ(V_ExtractObjects_ClearInternalCache(e.data, &o), 1);
    }
  }
}

// Snapping to one object on pages of many: a batch through the kept tree
// answers as the rule applied to what each object alone gives (its own
// content, and whether its bounds meet the rectangle). Small rectangles
// often meet several objects' bounds but the pixels of one only.
TEST(ContentBound, SnapsAsEachObjectAloneWould) {
  // These count which of the two snapping rules decided an answer, so the end of the test can show
  // that both were exercised.
  int snapsToMeeting = 0, snapsToContributor = 0;
  for (uint32_t seed = 21; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    const int kW = 90, kH = 70;
    std::vector<std::string> rows(kH, std::string(kW, '.'));
    for (auto& r : rows)
      for (auto& ch : r) ch = static_cast<int>(rng() % 100) < 30 ? '#' : '.';
    auto page = Page1(rows);
    Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
    ASSERT_EQ(e.result, 1);
    std::vector<ExObjObject*> objects = Members(e.objects());
    for (const int margin : {-1, 1, 3}) {
      std::vector<ContentBoundRecord> batch;
      std::vector<std::string> wanted;
      for (int q = 0; q < 80; ++q) {
        const int l = rng() % (kW - 1), t = rng() % (kH - 1);
        // Rectangles are at most 10 pixels on a side, small enough to cut objects and to pass
        // through their bounds without meeting a pixel.
        const RECT in{l, t, std::min(kW, l + 1 + static_cast<int>(rng() % 10)),
                      std::min(kH, t + 1 + static_cast<int>(rng() % 10))};
        RECT content{0, 0, 0, 0};
        std::vector<ExObjObject*> meeting, contributing;
        for (ExObjObject* o : objects) {
          // Margin 0 and an array of one object give that object's plain cut content, with no
          // influence from the others.
          ContentBoundOptions alone = BoundOptions();
          alone._Objects = &o;
          alone._ObjectCount = 1;
          ContentBoundRecord r{VKIP_CONTENT_BOUND_RECORD_SIZE, in, {}};
          ASSERT_EQ(V_ExtractObjects_CalcContentBound(e.data, &r, 1, &alone), 1);
          const RECT& b = o->rcTotalBounds;
          // The bounds must overlap by at least one pixel; boxes that only share an edge do not
          // meet.
          if (std::max(b.left, in.left) < std::min(b.right, in.right) &&
              std::max(b.top, in.top) < std::min(b.bottom, in.bottom))
            meeting.push_back(o);
          if (r._Content.right > r._Content.left) {
            contributing.push_back(o);
            content = content.right > content.left ? RECT{std::min(content.left, r._Content.left),
                                                          std::min(content.top, r._Content.top),
                                                          std::max(content.right, r._Content.right),
                                                          std::max(content.bottom, r._Content.bottom)}
                                                   : r._Content;
          }
        }
        // A single object whose bounds meet the rectangle comes first. If several meet it, the
        // object is taken only when it alone has pixels inside; otherwise nothing snaps.
        const ExObjObject* single = meeting.size() == 1 ? meeting[0] : contributing.size() == 1 ? contributing[0] : nullptr;
        if (single) {
          const RECT& b = single->rcTotalBounds;
          // The content grown by the margin must cover the object's bounds on all four sides. With
          // margin 3 a left side of 12 reaches bounds at 10, since 12 - 3 = 9. With -1 the bounds
          // are taken without this test.
          if (margin == -1 || (content.left - margin <= b.left && content.top - margin <= b.top &&
                               content.right + margin >= b.right && content.bottom + margin >= b.bottom)) {
            content = b;
            ++(meeting.size() == 1 ? snapsToMeeting : snapsToContributor);
          }
        }
        batch.push_back(ContentBoundRecord{VKIP_CONTENT_BOUND_RECORD_SIZE, in, {}});
        wanted.push_back(Text(content));
      }
      // The batch uses one tree over all objects, while the expected answers came from objects
      // asked one by one.
      ContentBoundOptions kept = BoundOptions(VKIP_CONTENT_OPTIMIZED, margin);
      ASSERT_EQ(V_ExtractObjects_CalcContentBound(e.data, batch.data(), static_cast<uint32_t>(batch.size()), &kept), 1);
      for (size_t q = 0; q < batch.size(); ++q)
        ASSERT_EQ(Text(batch[q]._Content), wanted[q])
            << "seed " << seed << " margin " << margin << " query " << Text(batch[q]._Input);
      EXPECT_EQ(V_ExtractObjects_ClearInternalCache(e.data, &kept), 1);
    }
  }
  // The pages give both kinds of snap.
  EXPECT_GT(snapsToMeeting, 0);
  // Without these checks the comparison could pass on pages where one of the rules never applied.
  EXPECT_GT(snapsToContributor, 0);
}

// ------------------------------------------------------------------ regions

std::vector<std::string> Segments(const ExObjSegmentList* l) {
  // A missing list reads as an empty one, so tests that care about the difference check the
  // pointer itself.
  std::vector<std::string> v;
  for (const ExObjSegment* s = l ? l->pHead : nullptr; s; s = s->pNext) v.push_back(Text(s->rcSegment));
  return v;
}

// The parameter's own address serves as the array of one object, which is enough for the length of
// the call.
int Region(ExObjData* d, ExObjObject* o, uint32_t flags) {
  CalcRegionOptions opt{VKIP_CALC_REGION_OPTIONS_SIZE, flags};
  return V_ExtractObjects_CalcRegion(d, &o, 1, &opt);
}

TEST(SegmentRegions, RingHoleAndLine) {
  auto ring = Page1({"###", "#.#", "###"});
  Extraction e(ring.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
  ExObjObject* outer = e.objects()->pHead;
  // The tree option makes the hole a child of the ring; without it there would be no list to read
  // here.
  ExObjObject* hole = outer->pChildren->pHead;
  ASSERT_EQ(Region(e.data, outer, VKIP_REGION_HORIZONTAL), 1);
  // The hole splits row 1 into two segments, so three rows give four. The areas 3 + 1 + 1 + 3 make
  // the 8 checked below.
  EXPECT_EQ(Segments(outer->pRegionHorizontal),
            (std::vector<std::string>{"{0,0,3,1}", "{0,1,1,2}", "{2,1,3,2}", "{0,2,3,3}"}));
  EXPECT_EQ(outer->pRegionHorizontal->uTotalArea, 8u);
  // Only the direction that was asked for is built; the other stays null.
  EXPECT_EQ(outer->pRegionVertical, nullptr);
  ASSERT_EQ(Region(e.data, hole, VKIP_REGION_HORIZONTAL | VKIP_REGION_VERTICAL), 1);
  EXPECT_EQ(Segments(hole->pRegionHorizontal), std::vector<std::string>{"{1,1,2,2}"});
  EXPECT_EQ(Segments(hole->pRegionVertical), std::vector<std::string>{"{1,1,2,2}"});
  // An existing region is kept as it is.
  ExObjSegmentList* before = outer->pRegionHorizontal;
  // Both directions are asked for but one is present already, so the call must add the vertical
  // region and leave the horizontal list at its address.
  ASSERT_EQ(Region(e.data, outer, VKIP_REGION_HORIZONTAL | VKIP_REGION_VERTICAL), 1);
  EXPECT_EQ(outer->pRegionHorizontal, before);
  EXPECT_EQ(outer->pRegionVertical->uTotalArea, 8u);
  // The crossings are working storage for the calculation, and all of them must be back in the
  // pool when it ends.
  EXPECT_EQ(e.data->pInternal->crossings.live, 0u);

  auto line = Page1({"..#", "..#", "..#", "..#", "..#"});
  Extraction l(line.get(), Options(VKIP_EXOBJ_OUTLINES));
  ExObjObject* bar = l.objects()->pHead;
  ASSERT_EQ(Region(l.data, bar, VKIP_REGION_HORIZONTAL | VKIP_REGION_VERTICAL), 1);
  // The same five pixels make five horizontal segments of one pixel each but a single vertical
  // one.
  EXPECT_EQ(Segments(bar->pRegionHorizontal).size(), 5u);
  EXPECT_EQ(Segments(bar->pRegionVertical), std::vector<std::string>{"{2,0,3,5}"});
}

// A sibling outside the object's bounds widens the lines walked (an
// address sanitizer build sees any read outside the crossing array).
TEST(SegmentRegions, SiblingOutsideTheBounds) {
  auto page = Page1({"##......", "##......", "........", "......##", "......##"});
  Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
  const auto objects = Members(e.objects());
  ASSERT_EQ(objects.size(), 2u);
  // The move makes the lower square a sibling of the upper one, whose bounds stay at the top left
  // corner.
  ASSERT_EQ(V_ExtractObjects_MoveObject(e.data, e.objects(), objects[1], nullptr, objects[0], 3), 1);
  ASSERT_EQ(Region(e.data, objects[0], VKIP_REGION_HORIZONTAL | VKIP_REGION_VERTICAL), 1);
  EXPECT_EQ(Segments(objects[0]->pRegionHorizontal),
            (std::vector<std::string>{"{0,0,2,1}", "{0,1,2,2}", "{6,3,8,4}", "{6,4,8,5}"}));
  // Both squares count, 4 + 4 pixels, and the vertical lines walked must reach columns 6 and 7 as
  // well.
  EXPECT_EQ(objects[0]->pRegionVertical->uTotalArea, 8u);
}

TEST(SegmentRegions, AreasEqualPixelCountsOnRandomPages) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> rows(48, std::string(64, '.'));
    for (auto& r : rows)
      for (auto& ch : r) ch = rng() % 100 < 45 ? '#' : '.';
    auto page = Page1(rows);
    Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE | (seed % 2 ? VKIP_EXOBJ_DIAGONAL : 0u)));
    ASSERT_EQ(e.result, 1);
    std::vector<ExObjObject*> top = Members(e.objects());
    CalcRegionOptions opt{VKIP_CALC_REGION_OPTIONS_SIZE, VKIP_REGION_HORIZONTAL | VKIP_REGION_VERTICAL};
    // All top-level objects go through one call, so working data left from one object would show
    // in the area of the next.
    ASSERT_EQ(V_ExtractObjects_CalcRegion(e.data, top.data(), static_cast<uint32_t>(top.size()), &opt), 1);
    for (ExObjObject* o : top) {
      // Its own pixels and those of every object nested in its holes.
      uint64_t pixels = 0;
      std::vector<const ExObjObject*> stack{o};
      while (!stack.empty()) {
        const ExObjObject* x = stack.back();
        stack.pop_back();
        // Holes add no pixels but are still walked through, because dark objects can lie inside
        // them and belong to the region.
        if (!x->bWhiteOnBlack) pixels += x->uImmediatePixelCount;
        for (const ExObjObject* c : Members(x->pChildren)) stack.push_back(c);
      }
      ASSERT_EQ(o->pRegionHorizontal->uTotalArea, pixels) << seed;
      // Cutting the same pixels into rows or into columns must give the same area, so an error in
      // one direction shows up here.
      ASSERT_EQ(o->pRegionVertical->uTotalArea, pixels) << seed;
    }
  }
}

TEST(SegmentRegions, Refusals) {
  auto page = Page1({"##", "##"});
  Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES));
  Extraction bare(page.get(), Options(0));
  ExObjObject* o = e.objects()->pHead;
  CalcRegionOptions opt{VKIP_CALC_REGION_OPTIONS_SIZE, 1};
  EXPECT_EQ(V_ExtractObjects_CalcRegion(nullptr, &o, 1, &opt), -13);
  EXPECT_EQ(V_ExtractObjects_CalcRegion(e.data, nullptr, 1, &opt), -13);
  EXPECT_EQ(V_ExtractObjects_CalcRegion(e.data, &o, 0, &opt), -13);
  EXPECT_EQ(V_ExtractObjects_CalcRegion(e.data, &o, 1, nullptr), -13);
  // Bit 4 is neither of the two directions and is refused.
  EXPECT_EQ(Region(e.data, o, 4), -13);
  ExObjObject* none = bare.objects()->pHead;
  EXPECT_EQ(Region(bare.data, none, 1), -13);
  // The first entry is valid, so the refusal shows that later entries of the array are checked
  // too.
  ExObjObject* twice[2] = {o, nullptr};
  EXPECT_EQ(V_ExtractObjects_CalcRegion(e.data, twice, 2, &opt), -13);
  opt.recordSize = 12;
  EXPECT_EQ(V_ExtractObjects_CalcRegion(e.data, &o, 1, &opt), -789);
  o->recordSize = 100;
  // The options are made valid again, so the refusal can come only from the damaged object.
  opt.recordSize = VKIP_CALC_REGION_OPTIONS_SIZE;
  EXPECT_EQ(V_ExtractObjects_CalcRegion(e.data, &o, 1, &opt), -789);
  // The object gets its size back before the extraction is released.
  o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
}

// ------------------------------------------------------------------ filter

TEST(FilterList, LimitsInversionAndReport) {
  // A 2 x 2, a 101 x 5 and a 3 x 2 object.
  std::vector<std::string> rows(12, std::string(110, '.'));
  for (int y = 0; y < 2; ++y) rows[y].replace(0, 2, "##");
  for (int y = 4; y < 9; ++y) rows[y].replace(2, 101, std::string(101, '#'));
  for (int y = 10; y < 12; ++y) rows[y].replace(5, 3, "###");
  auto page = Page1(rows);
  struct Case {
    uint32_t flags;
    int32_t small, large;
    std::vector<std::string> kept, removed;
  };
  // An object counts as small only if both sides are within the limit: with 2, the 2 x 2 goes and
  // the 3 x 2 stays. One side over the large limit is enough, as 101 x 5 shows with 100. A
  // negative limit is off, and inverting swaps the kept and removed objects.
  const std::vector<Case> cases = {
      {VKIP_FILTER_REPORT_REMOVED, 2, 100, {"{5,10,8,12}"}, {"{0,0,2,2}", "{2,4,103,9}"}},
      {VKIP_FILTER_REPORT_REMOVED | VKIP_FILTER_INVERT_RANGE, 2, 100, {"{0,0,2,2}", "{2,4,103,9}"}, {"{5,10,8,12}"}},
      {VKIP_FILTER_REPORT_REMOVED | VKIP_FILTER_INVERT_RANGE, -1, -5, {}, {"{0,0,2,2}", "{2,4,103,9}", "{5,10,8,12}"}},
      {VKIP_FILTER_REPORT_REMOVED, -1, -1, {"{0,0,2,2}", "{2,4,103,9}", "{5,10,8,12}"}, {}},
      {0, 2, -1, {"{2,4,103,9}", "{5,10,8,12}"}, {}},
  };
  for (const Case& c : cases) {
    // The filter changes the list it is given, so each case starts from a new extraction.
    Extraction e(page.get(), Options(0));
    ASSERT_EQ(e.result, 1);
    FilterListOptions o{VKIP_FILTER_LIST_OPTIONS_SIZE, c.flags, nullptr, c.small, c.large};
    const uint32_t live = e.data->pInternal->objects.live;
    ASSERT_EQ(V_ExtractObjects_FilterList(e.data, e.objects(), &o), 1);
    std::vector<std::string> kept, removed;
    std::string problem;
    for (const ExObjObject* x : objtest::Walk(e.objects(), &problem)) kept.push_back(Text(x->rcTotalBounds));
    EXPECT_EQ(problem, "");
    EXPECT_EQ(kept, c.kept);
    if (c.flags & VKIP_FILTER_REPORT_REMOVED) {
      ASSERT_NE(o._RemovedObjects, nullptr);
      // Removed objects come back as a proper list in their old order, and Walk checks its links
      // as it does for the kept ones.
      for (const ExObjObject* x : objtest::Walk(o._RemovedObjects, &problem)) removed.push_back(Text(x->rcTotalBounds));
      EXPECT_EQ(problem, "");
      EXPECT_EQ(removed, c.removed);
    } else {
      EXPECT_EQ(o._RemovedObjects, nullptr);
      // Without the report flag nobody receives the removed 2 x 2 object, so it has to be back in
      // the pool.
      EXPECT_EQ(e.data->pInternal->objects.live, live - 1);
    }
    EXPECT_EQ(e.data->pInternal->results.live, 1u);  // the holder went back
  }
  Extraction e(page.get(), Options(0));
  FilterListOptions o{VKIP_FILTER_LIST_OPTIONS_SIZE, 0, nullptr, 10, 5};
  // A small limit of 10 above a large limit of 5 is refused before the list is touched; the count
  // below still reads 3.
  EXPECT_EQ(V_ExtractObjects_FilterList(e.data, e.objects(), &o), -13);
  EXPECT_EQ(e.objects()->uCount, 3u);
  EXPECT_EQ(V_ExtractObjects_FilterList(e.data, nullptr, &o), -13);
  EXPECT_EQ(V_ExtractObjects_FilterList(e.data, e.objects(), nullptr), -13);
  EXPECT_EQ(V_ExtractObjects_FilterList(nullptr, e.objects(), &o), -13);
  o.recordSize = 16;
  EXPECT_EQ(V_ExtractObjects_FilterList(e.data, e.objects(), &o), -789);
}

// Every failing allocation of the three queries ends in an error with
// nothing left allocated.
TEST(ObjectQueries, FaultSweep) {
  auto make = [](BitmapRecord* out) -> int {
    // The record is handed over to the caller and the holder's copy cleared, so the pixels have
    // one owner and are not released when the holder goes.
    auto p = Page1({"####....#", "#..#..###", "####....#", ".........", "##.##.##."});
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  for (int which = 0; which < 4; ++which) {
    // One run extracts, makes one of the four queries and frees everything, so a failure may
    // strike at any stage. A failing query must still leave data that FreeData can release.
    auto run = [which](BitmapRecord* b) -> int {
      ExtractObjectsOptions eo = Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE);
      ExObjData* d = nullptr;
      int r = V_ExtractObjectsBitmap(b, &eo, &d);
      if (r != VKIP_OK) return r;
      std::vector<ExObjObject*> top = Members(d->pHead->pObjects);
      if (which == 0) {
        ContentBoundRecord recs[2] = {{VKIP_CONTENT_BOUND_RECORD_SIZE, {0, 0, 9, 3}, {}},
                                      {VKIP_CONTENT_BOUND_RECORD_SIZE, {2, 1, 9, 5}, {}}};
        ContentBoundOptions o = BoundOptions(VKIP_CONTENT_OPTIMIZED, 1);
        r = V_ExtractObjects_CalcContentBound(d, recs, 2, &o);
        // A call may fail after it has stored a tree, so the cache is cleared whatever the result
        // was.
        if (o._InternalCache) V_ExtractObjects_ClearInternalCache(d, &o);
      } else if (which == 1) {
        CalcRegionOptions o{VKIP_CALC_REGION_OPTIONS_SIZE, 3};
        r = V_ExtractObjects_CalcRegion(d, top.data(), static_cast<uint32_t>(top.size()), &o);
      } else if (which == 2) {
        FilterListOptions o{VKIP_FILTER_LIST_OPTIONS_SIZE, VKIP_FILTER_REPORT_REMOVED, nullptr, 1, 3};
        r = V_ExtractObjects_FilterList(d, d->pHead->pObjects, &o);
      } else {
        // This query keeps no tree, so the call has to release its own working tree, even when it
        // fails halfway.
        ContentBoundRecord rec{VKIP_CONTENT_BOUND_RECORD_SIZE, {0, 0, 9, 5}, {}};
        ContentBoundOptions o = BoundOptions(0, -1);
        r = V_ExtractObjects_CalcContentBound(d, &rec, 1, &o);
      }
      const int freed = V_ExtractObjects_FreeData(&d);
      // The query's error is passed on first; the result of freeing counts only when the query
      // succeeded.
      return r == VKIP_OK ? freed : r;
    };
    vkiptest::SweepOptions so;
    so.rowFaults = false;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, run, so);
    EXPECT_EQ(rep.failures, "") << which;
    // A sweep that met hardly any allocations would pass without testing much, so a minimum number
    // of failure points is required.
    EXPECT_GT(rep.allocPoints, 8) << which;
  }
}

}  // namespace
