// Byte identity of the row sweeps of the table-area clean-up, of the grey
// pre-filter and of the drawing of the surviving components: each runs on
// generated pages, and its output is hashed and compared with the hash that
// the loops over every column of every row gave. The sweeps over a row's
// items and the scans eight bytes at a time must not change a single byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ios>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "pagegen.h"
#include "vkipcore_frame.h"
#include "vkipcore_zones.h"
#include "vkipcore_zoning_cleanup.h"
#include "vkipcore_zoning_lines.h"

namespace {

using namespace vkip_zoning;

uint64_t Fold(uint64_t h, int64_t v) {
  for (int k = 0; k < 8; ++k) {
    h ^= static_cast<uint8_t>(v >> (8 * k));
    h *= 1099511628211ull;
  }
  return h;
}

vkiptest::BitmapHolder Grey(int w, int h, const std::function<uint8_t(int, int)>& value) {
  return vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return value(x, y); });
}

vkiptest::BitmapHolder Form(std::uint32_t seed, int specks) {
  pagegen::LeaderPageOptions o = pagegen::RandomLeaderPageOptions(seed);
  o.cellBoxes = 12;
  o.specks = specks;
  pagegen::LeaderPage g;
  pagegen::RenderLeaderPage(o, &g);
  return Grey(g.width, g.height, [&](int x, int y) { return g.grey[static_cast<size_t>(y) * g.width + x]; });
}

// A4 at 150 dpi with 20000 small blobs (3 x 3 to 5 x 6) on a grid.
vkiptest::BitmapHolder Blobs() {
  const int w = 1240, h = 1754, across = w / 9;
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h, 255);
  for (int i = 0; i < 20000; ++i) {
    const int x0 = 4 + (i % across) * 9, y0 = 4 + (i / across) * 11, bw = 3 + i % 3, bh = 3 + i % 4;
    for (int y = y0; y < y0 + bh && y < h; ++y)
      for (int x = x0; x < x0 + bw && x < w; ++x) grey[static_cast<size_t>(y) * w + x] = 0;
  }
  return Grey(w, h, [&](int x, int y) { return grey[static_cast<size_t>(y) * w + x]; });
}

uint32_t Next(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 8;
}

// Ink (0) with the given chance per mille on paper (255), odd sizes.
vkiptest::BitmapHolder Noise(int w, int h, uint32_t seed, uint32_t perMille) {
  return Grey(w, h, [&](int, int) { return Next(&seed) % 1000 < perMille ? 0 : 255; });
}

// The page, the word and every box the clean-up hands out.
uint64_t CleanHash(BitmapRecord* page) {
  int32_t word = -1, count = -1;
  CheckBoxRecord* boxes = nullptr;
  CleanTableAreaBitmap(page, &word, &boxes, &count, nullptr, 0, 0, 0);
  uint64_t h = Fold(Fold(vkiptest::PageHash(page), word), count);
  for (int i = 0; boxes && i < count; ++i) {
    const CheckBoxRecord& b = boxes[i];
    for (int64_t v : {b.left, b.top, b.right, b.bottom, b.boxWidth, b.boxHeight, b.isRejected}) h = Fold(h, v);
  }
  VK_FREE(boxes);
  return h;
}

// Random components (some one column wide or one row high, some past the
// right edge, some sharing a left on a row) drawn over a noisy page, held
// in one block or (rowStore) reached only through the row calls.
uint64_t DrawHash(int w, int h, uint32_t seed, bool rowStore = false) {
  vkiptest::BitmapSpec spec;
  spec.width = w;
  spec.height = h;
  spec.memoryKind = rowStore ? VKB_KIND_ROWSTORE : VKB_KIND_CONVENTIONAL;
  uint32_t noise = seed;
  auto page = vkiptest::MakeBitmap(spec, [&](int, int) -> uint64_t { return Next(&noise) % 1000 < 400 ? 0 : 255; });
  auto bitmap = vkiptest::MakeBitmap(w, h, 1);
  std::vector<ZoningComponent> c(300);
  for (ZoningComponent& z : c) {
    z = ZoningComponent{};
    z.left = static_cast<int>(Next(&seed) % (w + 8)) - 2;
    z.top = static_cast<int>(Next(&seed) % h);
    z.right = z.left + static_cast<int>(Next(&seed) % 30);
    z.bottom = z.top + static_cast<int>(Next(&seed) % 12);
    z.width = z.right - z.left + 1;
    z.height = z.bottom - z.top + 1;
  }
  for (size_t i = 1; i < c.size(); i += 7) c[i].left = c[i - 1].left, c[i].top = c[i - 1].top;
  ComponentBuckets store{};
  EXPECT_EQ(CreateComponentBuckets(&store, w, h), VKIP_OK);
  EXPECT_EQ(FileLiveComponents(&store, c.data(), static_cast<int>(c.size())), VKIP_OK);
  const int rc = DrawComponentImage(&store, w, h, page.get(), bitmap.get());
  ReleaseComponentBuckets(&store);
  return Fold(Fold(vkiptest::PageHash(page.get()), vkiptest::PageHash(bitmap.get())), rc);
}

struct Case {
  const char* what;
  std::function<uint64_t()> run;
  uint64_t hash;
};

TEST(RowSweepsIdentity, OutputsKeepTheirHashes) {
  const std::vector<Case> cases = {
      {"clean-up, form 1", [] { return CleanHash(Form(1, 0).get()); }, 0x01fe75c46d79caffull},
      {"clean-up, form 2", [] { return CleanHash(Form(2, 0).get()); }, 0x9dce25587152cb7cull},
      {"clean-up, form 3 with 3000 specks", [] { return CleanHash(Form(3, 3000).get()); }, 0x1627fb319f24e684ull},
      {"clean-up, speckled form", [] { return CleanHash(Form(1, 12000).get()); }, 0x09d35e134748008eull},
      {"clean-up, 20000 blobs", [] { return CleanHash(Blobs().get()); }, 0xe046e2e4538335edull},
      {"pre-filter, noise",
       [] {
         auto page = Noise(203, 157, 7, 350);
         PrefilterGrayPage(page.get(), 0);
         return vkiptest::PageHash(page.get());
       },
       0x361a0f2e70aeccecull},
      {"drawing, 203 wide", [] { return DrawHash(203, 97, 11); }, 0x6c4e188a9f974388ull},
      {"drawing, 64 wide", [] { return DrawHash(64, 40, 12); }, 0x6e80b3e0c1a7b994ull},
      {"drawing, 203 wide, row store", [] { return DrawHash(203, 97, 11, true); }, 0x6c4e188a9f974388ull},
  };
  for (const Case& e : cases) {
    const uint64_t got = e.run();
    EXPECT_EQ(got, e.hash) << e.what << ": 0x" << std::hex << got;
  }
}

}  // namespace
