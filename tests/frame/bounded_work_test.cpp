// Bounded work: the largest parameters of each family that would make a
// call far larger than its page are refused before anything is allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "fixtures.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

uint64_t Texture(int x, int y) { return static_cast<uint64_t>((x * 37 + y * 91 + (x * y) % 13) & 0xFF); }

// Bounded work: a parameter that only makes a call larger than its page
// allows is refused with -13 at once (no allocation of many gigabytes, no
// minute of work), while the largest parameters within the bound still run.
TEST(BoundedWork, LargestParametersOfEachFamily) {
  struct Case {
    const char* name;
    int w, h, bits;
    std::function<int(BitmapRecord*)> call;
    int want;
  };
  auto shifted = [](double d) {
    return [d](BitmapRecord* b) {
      BitmapHolder mod = MakeBitmap(b->pixelWidth, b->pixelHeight, b->bitDepth, Texture);
      BitmapHolder out;
      out->recordSize = VKIP_BITMAP_RECORD_SIZE;
      V_MATRIX m;
      SetIdentityMatrix(&m);
      m.dx = m.dy = d;
      m.kind = 2;
      CompareOptions o{};
      o.size = VKIP_COMPARE_OPTIONS_SIZE;
      return V_CompareBitmap(b, mod.get(), out.get(), &m, &o);
    };
  };
  auto ftArray = [](uint32_t flags) {
    return [flags](BitmapRecord* b) {
      FrequencyArray* a = nullptr;
      const int r = V_AllocFTArray(b, &a, 28, flags);
      if (a) V_FreeFTArray(a, 0);
      return r;
    };
  };
  auto gaussian = [](double length) {
    return [length](BitmapRecord*) {
      PredefinedFilter* k = nullptr;
      const int r = V_CreatePreDefinedFilter(&k, length, 2.0, 1);
      if (k) V_FreePredefinedFilter(k);
      return r;
    };
  };
  const Case cases[] = {
      {"sigma window 65537 on 2 x 2", 2, 2, 8, [](BitmapRecord* b) { return V_SigmaFilterBitmap(b, 65537, 2, 0.2f, 0, 0); },
       VKIP_ERR_PARAM},
      {"sigma window 65537 on 2 x 2 colour", 2, 2, 24,
       [](BitmapRecord* b) { return V_SigmaFilterBitmap(b, 65537, 2, 0.2f, 0, 0); }, VKIP_ERR_PARAM},
      {"sigma window 255 on 2 x 2", 2, 2, 8, [](BitmapRecord* b) { return V_SigmaFilterBitmap(b, 255, 2, 0.2f, 0, 0); },
       VKIP_OK},
      {"mean shift radius 100000 on 4 x 4", 4, 4, 24,
       [](BitmapRecord* b) { return V_MeanShiftFilterBitmap(b, 100000, 8, 0); }, VKIP_ERR_PARAM},
      {"mean shift radius 40 on 4 x 4", 4, 4, 24, [](BitmapRecord* b) { return V_MeanShiftFilterBitmap(b, 40, 8, 0); },
       VKIP_OK},
      {"Gaussian kernel of 46341", 4, 4, 8, gaussian(46341), VKIP_ERR_PARAM},
      {"Gaussian kernel of 4097", 4, 4, 8, gaussian(4097), VKIP_ERR_PARAM},
      {"Gaussian kernel of 4096", 4, 4, 8, gaussian(4096), VKIP_OK},
      {"square frequency grid on 16385 x 2", 16385, 2, 8, ftArray(0x20000), VKIP_ERR_PARAM},
      {"rounded frequency grid on 16385 x 2", 16385, 2, 8, ftArray(0x10000), VKIP_OK},
      {"square frequency grid on 1024 x 2", 1024, 2, 8, ftArray(0x20000), VKIP_OK},
      {"comparison shifted by 100000", 8, 8, 24, shifted(100000), VKIP_ERR_PARAM},
      {"comparison shifted by 1000", 8, 8, 24, shifted(1000), VKIP_OK},
  };
  for (const Case& c : cases) {
    const long blocks = VkbLiveAllocations();
    BitmapHolder page = MakeBitmap(c.w, c.h, c.bits, Texture);
    EXPECT_EQ(c.call(page.get()), c.want) << c.name;
    page.reset();
    EXPECT_EQ(VkbLiveAllocations(), blocks) << c.name;
  }
}

}  // namespace
