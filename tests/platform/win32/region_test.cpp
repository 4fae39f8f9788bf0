/*
 * Compares regions with plain point predicates over a 128 by 128 pixel window. A random rectangle
 * list is turned into both a region, by repeated union, and a predicate; expectRegion then checks
 * that point membership, the exported rectangle list, the bounding box and the complexity code
 * agree with the predicate. Combine modes, offsets and transforms become new predicates over the
 * same lists. Hand-computed cases cover rounding, refused input, buffer sizes and extreme
 * coordinates. Tests delete the regions they create, because the fixture compares live region
 * counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "vkwin32.h"

namespace {

// Every region test must leave as many live regions as it found.
class Win32Region : public ::testing::Test {
 protected:
  void SetUp() override { live_ = VkwLiveRegionCount(); }
  void TearDown() override { EXPECT_EQ(VkwLiveRegionCount(), live_); }

 private:
  long live_ = 0;
};

// Pixel window for the brute-force comparisons.
constexpr int kLo = -64, kHi = 64;
using Pred = std::function<bool(int, int)>;

bool sameRect(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

// Edges lie between 0 and 54 (40 + 14), inside the pixel window, and right and bottom are never
// smaller than left and top.
std::vector<RECT> randomRects(std::mt19937& rng, int count) {
  std::uniform_int_distribution<int> coord(0, 40), size(0, 14);
  std::vector<RECT> v;
  for (int i = 0; i < count; ++i) {
    int l = coord(rng), t = coord(rng);
    v.push_back(RECT{l, t, l + size(rng), t + size(rng)});  // some have no area
  }
  return v;
}

// The list is captured by value, so the predicate may outlive its argument. Rectangles with no
// area match no point.
Pred covers(const std::vector<RECT>& rects) {
  return [rects](int x, int y) {
    for (const RECT& r : rects)
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
  };
}

// The caller owns the returned region. The list must not contain inverted rectangles: region
// creation swaps their corners, while covers treats them as empty, and the two would disagree.
HRGN unionOf(const std::vector<RECT>& rects) {
  HRGN h = CreateRectRgn(0, 0, 0, 0);
  for (const RECT& r : rects) {
    HRGN p = CreateRectRgnIndirect(&r);
    CombineRgn(h, h, p, RGN_OR);
    DeleteObject(p);
  }
  return h;
}

// The first call, with no buffer, asks for the size; the second fills the buffer and must report
// that same size.
std::vector<BYTE> regionData(HRGN h) {
  DWORD need = GetRegionData(h, 0, nullptr);
  std::vector<BYTE> buf(need);
  EXPECT_EQ(GetRegionData(h, need, reinterpret_cast<RGNDATA*>(buf.data())), need);
  return buf;
}

std::vector<RECT> rectsOf(const std::vector<BYTE>& buf) {
  RGNDATAHEADER h;
  std::memcpy(&h, buf.data(), sizeof h);
  std::vector<RECT> v(h.nCount);
  // The rectangles start at the header's own dwSize. The count is tested first because an empty
  // vector may hand memcpy a null pointer.
  if (h.nCount) std::memcpy(v.data(), buf.data() + h.dwSize, h.nCount * sizeof(RECT));
  return v;
}

// Checks the region against the predicate point by point, then checks that
// its rectangle list is banded, disjoint, covers exactly the same pixels,
// and that the box and complexity answers agree with it.
void expectRegion(HRGN h, const Pred& want) {
  // Rows are scanned top to bottom, so the first hit fixes the top and the latest one the bottom.
  // With no hit the box stays all zero, which is also what an empty region reports.
  RECT box{0, 0, 0, 0};
  bool any = false;
  // Mismatches are counted and reported once; a check per pixel could print 16384 failures for a
  // single fault.
  int wrong = 0;
  for (int y = kLo; y < kHi; ++y)
    for (int x = kLo; x < kHi; ++x) {
      bool in = want(x, y);
      if ((PtInRegion(h, x, y) != FALSE) != in) ++wrong;
      if (!in) continue;
      if (!any) box = RECT{x, y, x + 1, y + 1};
      any = true;
      box.left = std::min<LONG>(box.left, x), box.right = std::max<LONG>(box.right, x + 1);
      box.bottom = y + 1;
    }
  EXPECT_EQ(wrong, 0) << "pixels differ from the expected set";

  std::vector<BYTE> buf = regionData(h);
  RGNDATAHEADER hdr;
  std::memcpy(&hdr, buf.data(), sizeof hdr);
  EXPECT_EQ(hdr.dwSize, sizeof(RGNDATAHEADER));
  EXPECT_EQ(hdr.iType, DWORD(RDH_RECTANGLES));
  EXPECT_EQ(hdr.nRgnSize, hdr.nCount * sizeof(RECT));
  EXPECT_TRUE(EqualRect(&hdr.rcBound, &box));
  std::vector<RECT> rects = rectsOf(buf);
  // One counter per window pixel, row by row: pixel 0,0 has index 64 * 128 + 64 = 8256. A covered
  // pixel must end at exactly 1, so a 2 exposes overlapping rectangles and a 0 a gap.
  std::vector<int> cover((kHi - kLo) * (kHi - kLo), 0);
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    ASSERT_FALSE(IsRectEmpty(&r));
    // Guards the indexing below, since a rectangle outside the window would write past the
    // counters. A failed ASSERT leaves only this function, and the caller carries on.
    ASSERT_TRUE(r.left >= kLo && r.right <= kHi && r.top >= kLo && r.bottom <= kHi);
    if (i > 0) {
      const RECT& p = rects[i - 1];
      bool sameBand = p.top == r.top && p.bottom == r.bottom;
      // Neighbours within a band need a real gap between them, because touching ones should have
      // been merged; separate bands may touch, so equality is allowed there.
      if (sameBand)
        EXPECT_GT(r.left, p.right) << "band not sorted or not coalesced";
      else
        EXPECT_GE(r.top, p.bottom) << "bands out of order or overlapping";
    }
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) ++cover[(y - kLo) * (kHi - kLo) + (x - kLo)];
  }
  int bad = 0;
  for (int y = kLo; y < kHi; ++y)
    for (int x = kLo; x < kHi; ++x)
      if (cover[(y - kLo) * (kHi - kLo) + (x - kLo)] != (want(x, y) ? 1 : 0)) ++bad;
  EXPECT_EQ(bad, 0) << "rectangle list does not tile the set";

  RECT got;
  int want_cx = rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
  EXPECT_EQ(GetRgnBox(h, &got), want_cx);
  EXPECT_TRUE(EqualRect(&got, &box));
}

// Runs every combine mode on random rectangle sets, into a fresh region and
// in place, and compares with the pixel sets.
void randomAlgebra(unsigned seed) {
  // The generator and the regions are local to the call, which lets several threads run this
  // function at once with different seeds.
  std::mt19937 rng(seed);
  for (int round = 0; round < 6; ++round) {
    std::vector<RECT> ra = randomRects(rng, 1 + round), rb = randomRects(rng, 1 + round % 4);
    Pred a = covers(ra), b = covers(rb);
    // The lambdas hold a and b by reference, so the table must not outlive this round.
    const std::pair<int, Pred> modes[] = {
        {RGN_AND, [&](int x, int y) { return a(x, y) && b(x, y); }},
        {RGN_OR, [&](int x, int y) { return a(x, y) || b(x, y); }},
        {RGN_XOR, [&](int x, int y) { return a(x, y) != b(x, y); }},
        {RGN_DIFF, [&](int x, int y) { return a(x, y) && !b(x, y); }},
        {RGN_COPY, a},
    };
    HRGN ha = unionOf(ra), hb = unionOf(rb);
    // Checks the first operand by itself, so a fault in building it shows up before any combine
    // mode is blamed.
    expectRegion(ha, a);
    for (const auto& [mode, want] : modes) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round << " mode "
                                        << mode);
      // Starts with pixel 1,1 set, so a combine that added to the old contents instead of
      // replacing them could be noticed.
      HRGN dst = CreateRectRgn(1, 1, 2, 2);
      int answer = CombineRgn(dst, ha, hb, mode);
      expectRegion(dst, want);
      RECT box;
      EXPECT_EQ(answer, GetRgnBox(dst, &box));
      // Works on a copy because ha is needed again for the remaining modes. Using the destination
      // as first source must give the same region and the same answer as the fresh destination.
      HRGN inPlace = CreateRectRgn(0, 0, 0, 0);
      CombineRgn(inPlace, ha, nullptr, RGN_COPY);
      EXPECT_EQ(CombineRgn(inPlace, inPlace, hb, mode), answer);
      EXPECT_TRUE(EqualRgn(inPlace, dst));
      DeleteObject(inPlace);
      DeleteObject(dst);
    }
    DeleteObject(ha);
    DeleteObject(hb);
  }
}

TEST_F(Win32Region, CombineMatchesPixelSets) {
  for (unsigned seed : {1u, 7u, 42u, 1234u}) randomAlgebra(seed);
}

TEST_F(Win32Region, IndependentRegionsOnSeveralThreads) {
  std::vector<std::thread> threads;
  for (unsigned s = 100; s < 104; ++s) threads.emplace_back(randomAlgebra, s);
  // Joining first also matters to the fixture: TearDown would otherwise count regions the workers
  // still hold.
  for (auto& t : threads) t.join();
}

TEST_F(Win32Region, OffsetMovesEveryPixel) {
  std::mt19937 rng(5);
  for (int i = 0; i < 8; ++i) {
    std::vector<RECT> r = randomRects(rng, 4);
    Pred p = covers(r);
    // The remainder is taken while the value is unsigned, so it is 0 to 40 and the shift -20 to
    // 20.
    int dx = int(rng() % 41) - 20, dy = int(rng() % 41) - 20;
    HRGN h = unionOf(r);
    RECT box;
    int cx = GetRgnBox(h, &box);
    EXPECT_EQ(OffsetRgn(h, dx, dy), cx);
    // The predicate is shifted the opposite way: with dx = 3, pixel 10 of the moved region came
    // from pixel 7.
    expectRegion(h, [&](int x, int y) { return p(x - dx, y - dy); });
    DeleteObject(h);
  }
  // an empty region stays (0, 0, 0, 0) wherever it is moved
  HRGN e = CreateRectRgn(10, 10, 10, 20);
  EXPECT_EQ(OffsetRgn(e, 3, 3), NULLREGION);
  RECT box{1, 1, 1, 1};
  EXPECT_EQ(GetRgnBox(e, &box), NULLREGION);
  EXPECT_TRUE(sameRect(box, RECT{0, 0, 0, 0}));
  // emptied by an operation, then moved
  HRGN a = CreateRectRgn(0, 0, 5, 5), b = CreateRectRgn(20, 20, 30, 30);
  EXPECT_EQ(CombineRgn(a, a, b, RGN_AND), NULLREGION);
  EXPECT_EQ(OffsetRgn(a, -7, 9), NULLREGION);
  EXPECT_EQ(GetRgnBox(a, &box), NULLREGION);
  EXPECT_TRUE(sameRect(box, RECT{0, 0, 0, 0}));
  // Empty regions compare equal however they arose, here from a zero-width rectangle and from a
  // disjoint intersection.
  EXPECT_TRUE(EqualRgn(a, e));
  for (HRGN h : {a, b, e}) DeleteObject(h);
}

TEST_F(Win32Region, RegionDataRoundTripThroughTransforms) {
  struct Case {
    const char* name;
    XFORM xf;
    std::function<bool(const Pred&, int, int)> want;  // membership after mapping
  };
  // The predicates map a target pixel back to its source. Mirroring turns pixel x, which spans [x,
  // x + 1), into [-x - 1, -x), so pixel 0 lands on -1 and the inverse is -1 - x, not -x. With the
  // shift of 40, row 0 becomes [39, 40), hence 39 - y.
  const Case cases[] = {
      {"identity", {1, 0, 0, 1, 0, 0}, [](const Pred& p, int x, int y) { return p(x, y); }},
      {"mirror x", {-1, 0, 0, 1, 0, 0}, [](const Pred& p, int x, int y) { return p(-1 - x, y); }},
      {"mirror y + shift",
       {1, 0, 0, -1, 0, 40},
       [](const Pred& p, int x, int y) { return p(x, 39 - y); }},
      {"transpose", {0, 1, 1, 0, 0, 0}, [](const Pred& p, int x, int y) { return p(y, x); }},
      {"turn", {0, -1, 1, 0, 0, 0}, [](const Pred& p, int x, int y) { return p(-1 - y, x); }},
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 6; ++i) {
    std::vector<RECT> r = randomRects(rng, 5);
    Pred p = covers(r);
    HRGN src = unionOf(r);
    std::vector<BYTE> buf = regionData(src);
    HRGN plain = ExtCreateRegion(nullptr, DWORD(buf.size()), reinterpret_cast<RGNDATA*>(buf.data()));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(EqualRgn(plain, src));
    DeleteObject(plain);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      HRGN h = ExtCreateRegion(&c.xf, DWORD(buf.size()), reinterpret_cast<RGNDATA*>(buf.data()));
      ASSERT_NE(h, nullptr);
      expectRegion(h, [&](int x, int y) { return c.want(p, x, y); });
      DeleteObject(h);
    }
    DeleteObject(src);
  }
}

// The bounding box in the header is left at zero, so a region built from this data has to work out
// its own box for expectRegion to accept it.
std::vector<BYTE> makeData(const std::vector<RECT>& rects) {
  std::vector<BYTE> buf(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  RGNDATAHEADER h{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()),
                  DWORD(rects.size() * sizeof(RECT)), {0, 0, 0, 0}};
  std::memcpy(buf.data(), &h, sizeof h);
  if (!rects.empty())
    std::memcpy(buf.data() + sizeof h, rects.data(), rects.size() * sizeof(RECT));
  return buf;
}

TEST_F(Win32Region, ExtCreateRegionInputsAndRounding) {
  // unsorted, overlapping and touching pieces, plus an empty and an inverted one
  std::vector<RECT> pieces = {{10, 5, 20, 8}, {0, 0, 5, 10}, {5, 0, 10, 10}, {3, 2, 12, 4},
                              {7, 7, 7, 9},   {9, 9, 2, 2}};
  std::vector<BYTE> buf = makeData(pieces);
  auto* data = reinterpret_cast<RGNDATA*>(buf.data());
  HRGN h = ExtCreateRegion(nullptr, DWORD(buf.size()), data);
  ASSERT_NE(h, nullptr);
  expectRegion(h, covers(pieces));  // the inverted piece adds nothing
  DeleteObject(h);

  // scaling rounds every edge to floor(v + 0.5): [3, 7) * 0.5 = [1.5, 3.5) -> [2, 4)
  std::vector<BYTE> one = makeData({{3, 3, 7, 7}});
  XFORM half{0.5f, 0, 0, 0.5f, 0, 0};
  h = ExtCreateRegion(&half, DWORD(one.size()), reinterpret_cast<RGNDATA*>(one.data()));
  RECT box;
  EXPECT_EQ(GetRgnBox(h, &box), SIMPLEREGION);
  EXPECT_TRUE(sameRect(box, RECT{2, 2, 4, 4}));
  DeleteObject(h);
  // enlargement by 1.1 about the box centre, as used for hole candidates
  std::vector<BYTE> sq = makeData({{0, 0, 100, 50}});
  // The shift of minus a tenth of the centre keeps the centre fixed: 50 * 1.1 - 5 = 50. The edges
  // become 0 - 5 = -5 and 110 - 5 = 105 in x, and -2.5 and 52.5 in y before rounding.
  XFORM grow{1.1f, 0, 0, 1.1f, -0.1f * 50, -0.1f * 25};
  h = ExtCreateRegion(&grow, DWORD(sq.size()), reinterpret_cast<RGNDATA*>(sq.data()));
  EXPECT_EQ(GetRgnBox(h, &box), SIMPLEREGION);
  EXPECT_TRUE(sameRect(box, RECT{-5, -2, 105, 53}));  // y: -2.5 -> -2, 52.5 -> 53
  DeleteObject(h);

  // refused: rotation by another angle, wrong type, count beyond the size
  XFORM rot{0.8f, 0.6f, -0.6f, 0.8f, 0, 0};
  // 0.8 and 0.6 form a true rotation (0.64 + 0.36 = 1), but not by a quarter turn, so the
  // rectangles would no longer be parallel to the axes.
  EXPECT_EQ(ExtCreateRegion(&rot, DWORD(sq.size()), reinterpret_cast<RGNDATA*>(sq.data())),
            nullptr);
  std::vector<BYTE> bad = sq;
  reinterpret_cast<RGNDATAHEADER*>(bad.data())->iType = 2;
  EXPECT_EQ(ExtCreateRegion(nullptr, DWORD(bad.size()), reinterpret_cast<RGNDATA*>(bad.data())),
            nullptr);
  // The header still announces one rectangle, but the size passed is one byte too short to hold
  // it.
  EXPECT_EQ(ExtCreateRegion(nullptr, DWORD(sq.size() - 1), reinterpret_cast<RGNDATA*>(sq.data())),
            nullptr);
  EXPECT_EQ(ExtCreateRegion(nullptr, 0, nullptr), nullptr);

  // an empty list makes an empty region
  std::vector<BYTE> none = makeData({});
  h = ExtCreateRegion(nullptr, DWORD(none.size()), reinterpret_cast<RGNDATA*>(none.data()));
  EXPECT_EQ(GetRgnBox(h, &box), NULLREGION);
  DeleteObject(h);
}

TEST_F(Win32Region, RegionDataSizeProtocol) {
  HRGN h = CreateRectRgn(0, 0, 10, 10);
  HRGN hole = CreateRectRgn(3, 3, 6, 6);
  CombineRgn(h, h, hole, RGN_DIFF);  // four rectangles
  DWORD need = GetRegionData(h, 0, nullptr);
  EXPECT_EQ(need, sizeof(RGNDATAHEADER) + 4 * sizeof(RECT));
  // The fill value makes a stray write visible, and the 16 spare bytes allow a call with more room
  // than needed.
  std::vector<BYTE> buf(need + 16, 0xCD);
  EXPECT_EQ(GetRegionData(h, need - 1, reinterpret_cast<RGNDATA*>(buf.data())), 0u);
  EXPECT_EQ(buf[0], 0xCD) << "a short buffer must not be written";
  // With room to spare the answer is the size passed in, not the size needed, so a reader must go
  // by nCount and not by the returned length.
  EXPECT_EQ(GetRegionData(h, need + 16, reinterpret_cast<RGNDATA*>(buf.data())), need + 16);
  std::vector<RECT> r = rectsOf(buf);
  // The hole splits the square into a full band above, two pieces beside it and a full band below,
  // listed top to bottom and then left to right.
  const RECT want[] = {{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}};
  ASSERT_EQ(r.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(EqualRect(&r[i], &want[i])) << i;
  // empty region: header only
  SetRectRgn(h, 0, 0, 0, 0);
  EXPECT_EQ(GetRegionData(h, 0, nullptr), sizeof(RGNDATAHEADER));
  DeleteObject(h);
  DeleteObject(hole);
}

TEST_F(Win32Region, ConstructionAndComplexityAnswers) {
  struct Case {
    RECT r;
    int cx;
    RECT box;
  };
  // The last row spans 2^32 - 1 in each direction, more than a signed 32-bit width can hold, so
  // its edges have to survive without being turned into such a width.
  const Case cases[] = {
      {{0, 0, 4, 3}, SIMPLEREGION, {0, 0, 4, 3}},
      {{4, 3, 0, 0}, SIMPLEREGION, {0, 0, 4, 3}},  // inverted corners are swapped
      {{5, 0, 5, 9}, NULLREGION, {0, 0, 0, 0}},
      {{0, 7, 9, 7}, NULLREGION, {0, 0, 0, 0}},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, SIMPLEREGION,
       {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
  };
  for (const Case& c : cases) {
    RECT box;
    HRGN a = CreateRectRgn(c.r.left, c.r.top, c.r.right, c.r.bottom);
    EXPECT_EQ(GetRgnBox(a, &box), c.cx);
    EXPECT_TRUE(EqualRect(&box, &c.box));
    // Starts as an unrelated pixel, so SetRectRgn must replace the old contents to match a.
    HRGN b = CreateRectRgn(7, 7, 8, 8);
    EXPECT_TRUE(SetRectRgn(b, c.r.left, c.r.top, c.r.right, c.r.bottom));
    EXPECT_TRUE(EqualRgn(a, b));
    DeleteObject(a);
    DeleteObject(b);
  }

  // the answers a row-by-row probe relies on
  HRGN page = CreateRectRgn(0, 0, 10, 10), probe = CreateRectRgn(0, 4, 20, 5);
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  // The probe is row 4 from x = 0 to 20: the page holds 0 to 10 and 10 to 20 is left over, one
  // rectangle each.
  EXPECT_EQ(CombineRgn(out, probe, page, RGN_AND), SIMPLEREGION);
  EXPECT_EQ(CombineRgn(out, probe, page, RGN_DIFF), SIMPLEREGION);
  HRGN notch = CreateRectRgn(4, 0, 6, 10);
  EXPECT_EQ(CombineRgn(page, page, notch, RGN_DIFF), COMPLEXREGION);
  // The notch leaves 0 to 4 and 6 to 10 of the page, so the same row now meets it in two pieces.
  EXPECT_EQ(CombineRgn(out, probe, page, RGN_AND), COMPLEXREGION);
  EXPECT_EQ(CombineRgn(out, page, page, RGN_DIFF), NULLREGION);
  EXPECT_EQ(CombineRgn(out, page, page, RGN_XOR), NULLREGION);
  // Leaves out equal to page, which the EqualRgn check after the refused calls depends on.
  EXPECT_EQ(CombineRgn(out, page, nullptr, RGN_COPY), COMPLEXREGION);
  // refused calls leave the destination alone
  EXPECT_EQ(CombineRgn(out, page, nullptr, RGN_OR), ERROR);
  EXPECT_EQ(CombineRgn(out, page, probe, 0), ERROR);
  EXPECT_EQ(CombineRgn(nullptr, page, probe, RGN_OR), ERROR);
  EXPECT_TRUE(EqualRgn(out, page));
  RECT box;
  EXPECT_EQ(GetRgnBox(nullptr, &box), ERROR);
  EXPECT_EQ(OffsetRgn(nullptr, 1, 1), ERROR);
  EXPECT_FALSE(PtInRegion(nullptr, 0, 0));
  EXPECT_EQ(CreateRectRgnIndirect(nullptr), nullptr);

  for (HRGN h : {page, probe, out, notch}) EXPECT_TRUE(DeleteObject(h));
  EXPECT_FALSE(DeleteObject(page)) << "a second delete is refused";
  EXPECT_FALSE(DeleteObject(nullptr));
  // An address that was never handed out as a region must be refused, just like null and an
  // already deleted handle.
  int notARegion[8] = {};
  EXPECT_FALSE(DeleteObject(notARegion));
}

}  // namespace
