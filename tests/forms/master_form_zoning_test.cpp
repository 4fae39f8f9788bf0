// The master-form zoning test on drawn pages: a box grid, separate boxes
// around the 80-pair limit, a text page, and the refusals.
#include <gtest/gtest.h>

#include "forms_support.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using formstest::BitmapHolder;
using formstest::Ink;

int Required(BitmapRecord* b) {
  int required = -1;
  const int rc = V_IsMasterFormZoningRequired(b, &required, 0);
  EXPECT_EQ(rc, VKIP_OK);
  return required;
}

// A grid of cols x rows boxes with shared 3-pixel rules over the rectangle.
Ink Grid(int w, int h, int l, int t, int r, int b, int cols, int rows) {
  Ink ink(w, h);
  for (int i = 0; i <= cols; ++i) {
    const int x = l + (r - l) * i / cols;
    ink.Box(x, t, x + 2, b);
  }
  for (int j = 0; j <= rows; ++j) {
    const int y = t + (b - t) * j / rows;
    ink.Box(l, y, r, y + 2);
  }
  return ink;
}

// n separate boxes of side `side` (rule 2 px), 9 to a row, far enough apart
// that no rows or columns join them.
Ink Boxes(int n, int side) {
  Ink ink(1000, 1000);
  for (int k = 0; k < n; ++k) {
    const int x = 20 + (k % 9) * 108, y = 20 + (k / 9) * 108;
    ink.Frame(x, y, x + side - 1, y + side - 1, 2);
  }
  return ink;
}

TEST(MasterFormZoning, BoxedFormsAndOtherPages) {
  struct Case {
    const char* name;
    Ink ink;
    int required;
  };
  Ink text(1000, 1400);
  for (int line = 0; line < 30; ++line)
    for (int x = 60; x < 900; x += 17) text.Frame(x, 80 + 40 * line, x + 13, 95 + 40 * line, 3);
  Case cases[] = {
      {"9 x 10 grid over 60 % of the page", Grid(1000, 1400, 100, 150, 900, 1200, 9, 10), 1},
      {"81 boxes over 51 % of the page", Boxes(81, 96), 1},
      {"80 boxes", Boxes(80, 100), 0},
      {"81 boxes over a third of the page", Boxes(81, 66), 0},
      {"text page", text, 0},
      {"blank page", Ink(600, 800), 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapHolder b = formstest::ToBitmap(c.ink);
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(b.get());
    EXPECT_EQ(Required(b.get()), c.required);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
}

TEST(MasterFormZoning, Refusals) {
  int required = 7;
  BitmapHolder page = formstest::ToBitmap(Boxes(81, 96));
  EXPECT_EQ(V_IsMasterFormZoningRequired(nullptr, &required, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_IsMasterFormZoningRequired(page.get(), nullptr, 0), VKIP_ERR_NULL);
  // Rows kept by the kernel only: refused before the view is turned.
  vkiptest::TestBitmap rows(64, 48, 8, -1, VKB_KIND_ROWSTORE, nullptr, 3);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(V_IsMasterFormZoningRequired(rows.get(), &required, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(rows->viewCode, 3);
  EXPECT_EQ(required, 7);
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  int r = 0;
                  return V_IsMasterFormZoningRequired(in.bitmap, &r, 0);
                },
                vkiptest::RandomFixture(64, 48, 3), codes),
            "");
  // A page in another view comes back turned to the top-left view.
  BitmapHolder turned = formstest::ToBitmap(Boxes(20, 96));
  turned->viewCode = 3;
  EXPECT_EQ(V_IsMasterFormZoningRequired(turned.get(), &required, 0), VKIP_OK);
  EXPECT_EQ(turned->viewCode, 1);
}

TEST(MasterFormZoning, FaultSweep) {
  auto page = [](BitmapRecord* out) {
    BitmapHolder b = formstest::ToBitmap(Grid(300, 400, 20, 30, 280, 370, 4, 5));
    return DuplicateImage(out, b.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  auto call = [](BitmapRecord* b) {
    int r = 0;
    return V_IsMasterFormZoningRequired(b, &r, 0);
  };
  EXPECT_EQ(vkiptest::RunFaultSweep(page, call).failures, "");
}

}  // namespace
