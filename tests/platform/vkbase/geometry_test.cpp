// Fixed trigonometry, matrices and the tracker's region constructors.
#include "vkbase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the fixed-point sine and cosine, the matrix helpers, the rectangle helpers and the
// tracking of regions and native resources. The arithmetic tests use small inputs whose results
// can be worked out by hand, plus a comparison with the floating-point sine. The tracker test
// works with differences from the counts it reads at the start, so each registered object has to
// be deleted or untracked before the counts are compared again.
TEST(VkbTrig, TableValuesAndQuadrants) {
  // Angles are hundredths of a degree and 16384 stands for 1.0: 3000 is 30 degrees, whose sine 0.5
  // gives 8192. Angles beyond a full turn wrap, so -63000 plus two turns is 9000, with sine 16384.
  struct Case {
    int angle, sine, cosine;
  } cases[] = {
      {0, 0, 16384},           {3000, 8192, 14189},     {4500, 11585, 11585},   {9000, 16384, 0},
      {18000, 0, -16384},      {27000, -16384, 0},      {36000, 0, 16384},      {-9000, -16384, 0},
      {-3000, -8192, 14189},   {12000, 14189, -8192},   {21000, -8192, -14189}, {33000, -8192, 14189},
      {72000 + 4500, 11585, 11585}, {-36000 - 27000, 16384, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixedSine(c.angle), c.sine) << c.angle;
    EXPECT_EQ(FixedCosine(c.angle), c.cosine) << c.angle;
  }
  for (int a = -36000; a <= 36000; a += 7) {
    ASSERT_EQ(FixedSine(a), std::lround(16384 * std::sin(a * M_PI / 18000))) << a;
  }
}

TEST(VkbMatrix, InverseBoxAndCoefficients) {
  V_MATRIX id;
  SetIdentityMatrix(&id);
  EXPECT_TRUE(IsMatrixValid(&id));
  // An all-zero matrix has determinant 0 and so no inverse.
  V_MATRIX zero{};
  EXPECT_FALSE(IsMatrixValid(&zero));
  EXPECT_FALSE(IsMatrixValid(nullptr));
  EXPECT_EQ(InvertTransformMatrix(&zero), VKB_ERR_PARAM);

  // Quarter turn plus translation: x' = -y + 10, y' = x + 5.
  V_MATRIX m{0, 1, -1, 0, 10, 5, 2, 0};
  // The box spans x 0 to 4 and y 0 to 2. It maps to x' from 8 to 10 and y' from 5 to 9, so the
  // corner becomes (8, 5) and width and height swap to 2 and 4.
  double x = 0, y = 0, w = 4, h = 2;
  ASSERT_EQ(TransformMatrixPoint(&m, &x, &y, &w, &h), 1);
  EXPECT_DOUBLE_EQ(x, 8);
  EXPECT_DOUBLE_EQ(y, 5);
  EXPECT_DOUBLE_EQ(w, 2);
  EXPECT_DOUBLE_EQ(h, 4);
  V_MATRIX inv = m;
  ASSERT_EQ(InvertTransformMatrix(&inv), 1);
  // The point goes to (17, 8) and the inverse brings it back.
  double px = 3, py = -7;
  MapPointByMatrix(&m, &px, &py);
  MapPointByMatrix(&inv, &px, &py);
  EXPECT_NEAR(px, 3, 1e-12);
  EXPECT_NEAR(py, -7, 1e-12);
  // Solving the mapping gives x = y' - 5 and y = -x' + 10, hence the coefficients 0, -1, 1, 0.
  EXPECT_DOUBLE_EQ(MatrixCoefficientA(&inv), 0);
  EXPECT_DOUBLE_EQ(MatrixCoefficientB(&inv), -1);
  EXPECT_DOUBLE_EQ(MatrixCoefficientC(&inv), 1);
  EXPECT_DOUBLE_EQ(MatrixCoefficientD(&inv), 0);
}

TEST(VkbRect, HelpersUseExclusiveEdges) {
  RECT a{0, 0, 10, 10}, b{5, 5, 15, 8}, out;
  EXPECT_TRUE(IntersectRectangles(&out, &a, &b));
  EXPECT_EQ(out.left, 5);
  EXPECT_EQ(out.bottom, 8);
  RECT c{10, 0, 12, 5};
  EXPECT_FALSE(IntersectRectangles(&out, &a, &c));  // touching only
  EXPECT_TRUE(IsRectangleEmpty(&out));
  EXPECT_TRUE(UnionRectangles(&out, &a, &b));
  EXPECT_EQ(out.right, 15);
  EXPECT_FALSE(PointInRectangle(&a, POINT{10, 3}));
  EXPECT_TRUE(PointInRectangle(&a, POINT{9, 9}));
  EXPECT_TRUE(RectangleContainsRectangle(&a, &a));
  EXPECT_FALSE(RectangleContainsRectangle(&a, &b));
  // Inflating gives {-2, -1, 12, 11}; the offset then moves each edge by 1.
  InflateRectangle(&a, 2, 1);
  OffsetRectangle(&a, 1, 1);
  EXPECT_EQ(a.left, -1);
  EXPECT_EQ(a.top, 0);
  EXPECT_EQ(a.right, 13);
  EXPECT_EQ(a.bottom, 12);
}

TEST(VkbTracker, TrackedRegionsAndObjects) {
  const long objects = VkbLiveTrackedObjects();
  const long regions = VkwLiveRegionCount();
  HRGN r = CreateRectRegion(0, 0, 4, 4, __LINE__, __FILE__);
  ASSERT_TRUE(r);
  EXPECT_EQ(VkbLiveTrackedObjects(), objects + 1);
  EXPECT_EQ(DeleteTrackedObject(r, __LINE__, __FILE__), 1);
  EXPECT_EQ(VkbLiveTrackedObjects(), objects);

  // A region made elsewhere, registered just before its deletion.
  HRGN g = CreateRectRgn(1, 1, 3, 3);
  TrackResource(VKB_TRACK_GDI, g, __LINE__, __FILE__);
  EXPECT_EQ(DeleteTrackedObject(g, __LINE__, __FILE__), 1);

  // Region data through a mirror transform.
  struct {
    RGNDATAHEADER h;
    RECT r[1];
  } data{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 1, sizeof(RECT), {0, 0, 2, 1}}, {{0, 0, 2, 1}}};
  // The transform is x' = -x + 9, so the columns 0 to 2 land on 7 to 9.
  XFORM mirror{-1, 0, 0, 1, 9, 0};
  HRGN m = CreateRegionFromData(&mirror, sizeof data, reinterpret_cast<const RGNDATA*>(&data), __LINE__,
                                __FILE__);
  ASSERT_TRUE(m);
  RECT box;
  GetRgnBox(m, &box);
  EXPECT_EQ(box.left, 7);
  EXPECT_EQ(box.right, 9);
  // Handed to a caller: untracked, the caller deletes it.
  UntrackResource(VKB_TRACK_GDI, m, __LINE__, __FILE__);
  EXPECT_EQ(VkbLiveTrackedObjects(), objects);
  DeleteObject(m);

  int native = 0;
  // Registering the same address twice counts once, and a single untrack removes it.
  TrackResource(VKB_TRACK_NATIVE, &native, __LINE__, __FILE__);
  TrackResource(VKB_TRACK_NATIVE, &native, __LINE__, __FILE__);
  EXPECT_EQ(VkbLiveTrackedObjects(), objects + 1);
  UntrackResource(VKB_TRACK_NATIVE, &native, __LINE__, __FILE__);
  EXPECT_EQ(VkbLiveTrackedObjects(), objects);
  EXPECT_EQ(VkwLiveRegionCount(), regions);

  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(CreateRectRegion(0, 0, 1, 1, __LINE__, __FILE__), nullptr);
  // Disarms the fault so that later allocations are not affected.
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
}

}  // namespace
