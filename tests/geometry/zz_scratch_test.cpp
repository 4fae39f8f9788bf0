/*
 * Draws very large text pages turned by known angles, asks the deskewer for the angle and prints
 * both; the test asserts the return code but does not compare the angle found.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include "deskew_document_testing.h"
#include "fixtures.h"
#include "vkipcore_deskew.h"
namespace {
TEST(ZZScratch, VeryLarge) {
  struct C { int w, h, bits; };
  for (const C c : {C{20000, 20000, 8}, C{30000, 40000, 1}})
    for (double deg : {-4.0, 1.5, 0.5}) {
      const docdeskew::TextPage page(c.w, c.h, deg);
      vkiptest::TestBitmap b(c.w, c.h, c.bits);
      docdeskew::Draw(b.get(), page);
      int32_t angle = 0;
      ASSERT_EQ(DocumentDeskew(b.get(), &angle, 0, 1), VKIP_OK);
      std::printf("%d x %d x %d turned %.1f: %d\n", c.w, c.h, c.bits, deg, angle);
      std::fflush(stdout);
    }
}
}
