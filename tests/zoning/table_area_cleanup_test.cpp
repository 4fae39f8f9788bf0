// The table-area clean-up: check boxes of a form's cells, small noise erased
// while dots, accents and punctuation stay, and the speckled-page branch.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_cleanup.h"

namespace {

using namespace vkip_zoning;

struct Box {
  int x0, y0, x1, y1;  // inclusive ink rectangle
};

using Painter = std::function<bool(int x, int y)>;  // true: ink

vkiptest::BitmapHolder GreyPage(int w, int h, const std::vector<Painter>& ink) {
  return vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t {
    for (const Painter& p : ink)
      if (p(x, y)) return 0;
    return 255;
  });
}

Painter Solid(Box b) {
  return [b](int x, int y) { return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1; };
}

Painter Frame(Box b, int t) {
  return [b, t](int x, int y) {
    return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 &&
           (x < b.x0 + t || x > b.x1 - t || y < b.y0 + t || y > b.y1 - t);
  };
}

// An elliptic ring ("o", "O", "0") inside the box, about 2 pixels thick.
Painter Ring(Box b) {
  return [b](int x, int y) {
    const double a = (b.x1 - b.x0) / 2.0, c = (b.y1 - b.y0) / 2.0;
    const double dx = (x - (b.x0 + a)) / a, dy = (y - (b.y0 + c)) / c;
    const double r = std::sqrt(dx * dx + dy * dy);
    return r <= 1.0 && r >= 1.0 - 2.2 / std::min(a, c);
  };
}

uint64_t At(const BitmapRecord* b, int x, int y) { return vkiptest::PixelValue(*b, x, y); }

struct Result {
  CheckBoxRecord* boxes = nullptr;
  int32_t count = -1;
  int32_t word = -1;
  ~Result() { VK_FREE(boxes); }
};

void Clean(BitmapRecord* page, Result* r, const std::vector<CheckBoxRecord>& known = {}, int thin = 0, int tracer = 0) {
  CleanTableAreaBitmap(page, &r->word, &r->boxes, &r->count, known.empty() ? nullptr : known.data(),
                       static_cast<int32_t>(known.size()), thin, tracer);
}

// Differences between two pages of one size.
int Differences(const BitmapRecord* a, const BitmapRecord* b) {
  std::vector<uint8_t> ra(static_cast<size_t>(a->rowStride)), rb(static_cast<size_t>(b->rowStride));
  int n = 0;
  for (int y = 0; y < a->pixelHeight; ++y) {
    EXPECT_EQ(ReadImageRow(a, ra.data(), y, a->rowStride), VKIP_OK);
    EXPECT_EQ(ReadImageRow(b, rb.data(), y, b->rowStride), VKIP_OK);
    for (int x = 0; x < a->pixelWidth; ++x) n += ra[static_cast<size_t>(x)] != rb[static_cast<size_t>(x)];
  }
  return n;
}

TEST(TableAreaCleanup, SpecksGoWhileDotsAccentsAndCommasStay) {
  const std::vector<Painter> keep = {
      Solid({20, 56, 22, 69}), Solid({20, 50, 22, 52}),  // i with its dot
      Solid({40, 56, 42, 69}), Solid({40, 50, 42, 52}),  // a second i
      Ring({60, 56, 71, 67}), Solid({64, 52, 67, 53}),   // o with an accent
      Solid({100, 56, 107, 69}), Solid({110, 67, 112, 71}),  // a letter and its comma
      Solid({130, 56, 137, 69}), Solid({139, 66, 141, 68}),  // a letter and its full stop
  };
  const std::vector<Painter> specks = {Solid({200, 150, 201, 151}), Solid({250, 30, 252, 32}),
                                       Solid({150, 180, 150, 180}), Solid({270, 120, 270, 123})};
  std::vector<Painter> all = keep;
  all.insert(all.end(), specks.begin(), specks.end());
  auto page = GreyPage(300, 200, all);
  auto want = GreyPage(300, 200, keep);
  Result r;
  Clean(page.get(), &r);
  EXPECT_EQ(r.word, 0);
  EXPECT_EQ(r.count, 0);
  EXPECT_NE(r.boxes, nullptr);  // the caller's even when empty
  EXPECT_EQ(Differences(page.get(), want.get()), 0);
}

TEST(TableAreaCleanup, ThinModeFindsNoBoxesAndErasesNothing) {
  auto page = GreyPage(300, 200, {Frame({30, 30, 51, 51}, 2), Solid({200, 150, 201, 151})});
  auto before = GreyPage(300, 200, {Frame({30, 30, 51, 51}, 2), Solid({200, 150, 201, 151})});
  Result r;
  Clean(page.get(), &r, {}, 1);
  EXPECT_EQ(r.count, 0);
  EXPECT_NE(r.boxes, nullptr);
  EXPECT_EQ(Differences(page.get(), before.get()), 0);
}

// A form of three rows of four cells, each cell with a box: empty frames,
// ticked frames, filled squares; cell text with o, O and 0 beside them.
std::vector<Painter> FormCells(std::vector<Box>* boxes) {
  std::vector<Painter> ink;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) {
      const Box b{30 + col * 150, 40 + row * 60, 50 + col * 150, 60 + row * 60};
      boxes->push_back(b);
      if (row == 2) {
        ink.push_back(Solid(b));
      } else {
        ink.push_back(Frame(b, 2));
        if (row == 1)
          ink.push_back([b](int x, int y) { return x - b.x0 == y - b.y0 && x >= b.x0 + 5 && x <= b.x1 - 6; });
      }
      const int tx = b.x0 + 40, ty = b.y0;
      ink.push_back(Ring({tx, ty, tx + 9, ty + 9}));         // o
      ink.push_back(Ring({tx + 16, ty, tx + 33, ty + 17}));  // O
      ink.push_back(Ring({tx + 40, ty, tx + 51, ty + 17}));  // 0
    }
  return ink;
}

TEST(TableAreaCleanup, CheckBoxesOfFormCells) {
  std::vector<Box> drawn;
  auto page = GreyPage(640, 240, FormCells(&drawn));
  Result r;
  Clean(page.get(), &r);
  ASSERT_EQ(r.count, 12);
  std::vector<int> hits(drawn.size(), 0);
  for (int i = 0; i < r.count; ++i) {
    const CheckBoxRecord& b = r.boxes[i];
    const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
    int which = -1;
    for (size_t k = 0; k < drawn.size(); ++k)
      if (cx >= drawn[k].x0 && cx <= drawn[k].x1 && cy >= drawn[k].y0 && cy <= drawn[k].y1) which = static_cast<int>(k);
    ASSERT_GE(which, 0) << "a box from cell text at " << cx << "," << cy;
    ++hits[static_cast<size_t>(which)];
    EXPECT_EQ(b.isRejected, 0);
    // Frames come straight from the tracer's flag (inclusive sides); the
    // filled squares from alignment with them carry right - left.
    const bool filled = which >= 8;
    EXPECT_EQ(b.boxWidth, b.right - b.left + (filled ? 0 : 1)) << which;
    EXPECT_EQ(b.boxHeight, b.bottom - b.top + (filled ? 0 : 1)) << which;
  }
  for (size_t k = 0; k < drawn.size(); ++k) EXPECT_EQ(hits[k], 1) << k;
}

TEST(TableAreaCleanup, KnownBoxesGuideTheAlignment) {
  // Filled squares only: no frame to flag, so they are boxes only beside
  // the known ones of the ruled-table pass.
  std::vector<Painter> ink;
  for (int col = 0; col < 5; ++col) ink.push_back(Solid({30 + col * 90, 60, 50 + col * 90, 80}));
  auto page = GreyPage(500, 160, ink);
  Result plain;
  Clean(page.get(), &plain);
  EXPECT_EQ(plain.count, 0);
  auto again = GreyPage(500, 160, ink);
  CheckBoxRecord known{};
  known.left = 30;
  known.top = 120;
  known.right = 51;
  known.bottom = 141;
  known.boxWidth = known.boxHeight = 22;
  Result guided;
  Clean(again.get(), &guided, {known});
  EXPECT_EQ(guided.count, 1);  // only the square in the known box's column
  if (guided.count == 1) {
    EXPECT_EQ(guided.boxes[0].left, 30);
  }
}

TEST(TableAreaCleanup, BoxesBesideTextAreText) {
  const Painter frame = Frame({30, 40, 51, 61}, 2);
  struct Case {
    const char* name;
    std::vector<Painter> ink;
    int tracer, boxes;
  };
  std::vector<Painter> fiveFrames;
  for (int k = 0; k < 5; ++k) fiveFrames.push_back(Frame({30 + 80 * k, 40, 51 + 80 * k, 61}, 2));
  fiveFrames.push_back(Solid({54, 42, 67, 61}));
  const std::vector<Case> cases = {
      {"a lone box", {frame}, 0, 1},
      {"a letter right beside the box", {frame, Solid({54, 42, 67, 61})}, 0, 0},
      {"the letter farther off", {frame, Solid({94, 42, 107, 61})}, 0, 1},
      {"five boxes are kept", fiveFrames, 0, 5},
      {"an aligned square", {frame, Solid({130, 40, 150, 60})}, 0, 2},
      {"an aligned square beside a letter", {frame, Solid({130, 40, 150, 60}), Solid({153, 42, 166, 61})}, 0, 1},
      {"with the tracer value: kept", {frame, Solid({130, 40, 150, 60}), Solid({153, 42, 166, 61})}, 1, 2},
  };
  for (const Case& k : cases) {
    auto page = GreyPage(500, 120, k.ink);
    Result r;
    Clean(page.get(), &r, {}, 0, k.tracer);
    EXPECT_EQ(r.count, k.boxes) << k.name;
  }
}

// A page of 2000 x 2000 with three rows of box-sized squares, a flagged
// frame at the start of each, and 12000 single-pixel specks below.
vkiptest::BitmapHolder SpeckledForm(int speckPixels) {
  return vkiptest::MakeBitmap(2000, 2000, 8, [speckPixels](int x, int y) -> uint64_t {
    for (int row = 0; row < 3; ++row) {
      const int y0 = 20 + row * 60;
      if (y < y0 || y > y0 + 23) continue;
      if (x >= 20 && x <= 43) return x < 22 || x > 41 || y < y0 + 2 || y > y0 + 21 ? 0 : 255;
      if (x >= 60 && (x - 60) % 36 < 24) return 0;
      return 255;
    }
    if (y >= 300 && y < 300 + 100 * 16 && x >= 100 && x < 100 + 120 * 15) {
      const int dx = (x - 100) % 15, dy = (y - 300) % 16;
      if (dx == 0 && (dy == 0 || (speckPixels == 2 && dy == 1))) return 0;
    }
    return 255;
  });
}

TEST(TableAreaCleanup, SpeckledPageTakesTheNoisyBranch) {
  {
    // Single-pixel specks: boxes only, no component erased, no pre-filter.
    auto page = SpeckledForm(1);
    auto before = SpeckledForm(1);
    Result r;
    Clean(page.get(), &r);
    EXPECT_EQ(r.word, 0);
    EXPECT_EQ(r.count, 3 + 96);  // the alignment search stops after 96 additions
    int flaggedWidth = 0;
    for (int i = 0; i < r.count; ++i) flaggedWidth += r.boxes[i].boxWidth == r.boxes[i].right - r.boxes[i].left + 1;
    EXPECT_EQ(flaggedWidth, r.count);  // this branch keeps inclusive sides
    EXPECT_EQ(Differences(page.get(), before.get()), 0);
  }
  {
    // Two-pixel specks are tiny but not single: the page is pre-filtered.
    auto page = SpeckledForm(2);
    Result r;
    Clean(page.get(), &r);
    EXPECT_EQ(r.count, 3 + 96);
    EXPECT_EQ(At(page.get(), 100, 300), 255);  // a speck gone
    EXPECT_EQ(At(page.get(), 70, 30), 0);       // a square's inside kept
  }
}

TEST(TableAreaCleanup, FaultSweepLeavesNothingBehind) {
  std::vector<Box> drawn;
  const std::vector<Painter> ink = [&] {
    auto v = FormCells(&drawn);
    v.push_back(Solid({600, 220, 601, 221}));
    v.push_back(Solid({20, 226, 22, 236}));
    v.push_back(Solid({20, 220, 22, 222}));
    return v;
  }();
  auto source = GreyPage(640, 240, ink);
  std::vector<uint64_t> pixels;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 640; ++x) pixels.push_back(At(source.get(), x, y));
  bool reached = true;
  for (long n = 1; reached && n < 400; ++n) {
    auto page = vkiptest::MakeBitmap(640, 240, 8, [&](int x, int y) { return pixels[static_cast<size_t>(y) * 640 + x]; });
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    Result r;
    Clean(page.get(), &r);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(r.word, 0) << n;
    EXPECT_GE(r.count, 0) << n;
    if (!r.boxes) {
      EXPECT_EQ(r.count, 0) << n;
    }
    VK_FREE(r.boxes);
    r.boxes = nullptr;
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
  }
  EXPECT_FALSE(reached);
}

}  // namespace
