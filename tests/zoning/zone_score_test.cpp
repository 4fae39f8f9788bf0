// The classic engine's zones against generated text pages with known lines
// and pictures.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <cstdio>
#include <vector>

#include "pagegen.h"
#include "zoning_testing.h"

namespace {

bool Inside(const RECT& r, const pagegen::Box& b) {
  return b.x >= r.left && b.y >= r.top && b.x + b.w - 1 <= r.right && b.y + b.h - 1 <= r.bottom;
}
bool Meets(const RECT& r, const pagegen::Box& b) {
  return r.left <= b.x + b.w - 1 && r.right >= b.x && r.top <= b.y + b.h - 1 && r.bottom >= b.y;
}

TEST(ZoneScore, GeneratedTextPages) {
  int lines = 0, placed = 0, pictures = 0, onePicture = 0;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    pagegen::Page page;
    std::string error;
    ASSERT_TRUE(pagegen::RenderTextPage(pagegen::RandomTextPageOptions(seed, 300), &page, &error)) << error;
    auto bitmap = zoningtest::PageFromGrey(page.width, page.height, page.clean);
    VEXAZONEDATA* zones = nullptr;
    int count = 0;
    ASSERT_EQ(V_AutoZoneBitmap(bitmap.get(), &zones, &count, 0x7, nullptr, nullptr), VKIP_OK);
    for (const pagegen::TextLine& l : page.lines) {
      ++lines;
      // Inside exactly one text zone, and listed among its lines.
      int in = 0;
      bool listed = false;
      for (int i = 0; i < count; ++i) {
        if (zones[i]._zoneType != VKIP_ZONE_TEXT || !Inside(zones[i]._location, l.where.box)) continue;
        ++in;
        const auto* t = static_cast<const TEXTZONEDATA*>(zones[i]._typeData);
        for (int k = 0; k < t->_count; ++k) listed = listed || Meets(t->_pieces[k], l.where.box);
      }
      placed += in == 1 && listed;
    }
    for (const pagegen::Placed& p : page.pictures) {
      ++pictures;
      int n = 0;
      for (int i = 0; i < count; ++i) n += zones[i]._zoneType == VKIP_ZONE_GRAPHIC && Meets(zones[i]._location, p.box);
      onePicture += n == 1;
    }
    if (zones) V_FreeZoneData(zones, count);
  }
  std::printf("text lines placed %d / %d, pictures as one graphic zone %d / %d\n", placed, lines, onePicture,
              pictures);
  EXPECT_GT(lines, 0);
  EXPECT_GE(placed, 0.97 * lines);
}

}  // namespace
#endif
