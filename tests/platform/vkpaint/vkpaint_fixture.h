// Shared helpers of the vkpaint tests: pixel masks as the reference model,
// a structural check of run lists, and a fixture that checks for leaks.
#ifndef TESTS_VKPAINT_FIXTURE_H
#define TESTS_VKPAINT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "vkpaint.h"

namespace vkpaint_test {

// A W x H pixel set; pixels outside read as 0.
struct Mask {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Mask() = default;
  Mask(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, 0) {}
  uint8_t at(int x, int y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[size_t(y) * w + x];
  }
  void set(int x, int y, uint8_t v = 1) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = v;
  }
  void fillRect(int l, int t, int r, int b, uint8_t v = 1) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) set(x, y, v);
  }
  long count() const {
    long n = 0;
    for (uint8_t v : px) n += v != 0;
    return n;
  }
  bool operator==(const Mask& o) const { return w == o.w && h == o.h && px == o.px; }
};

inline std::ostream& operator<<(std::ostream& os, const Mask& m) {
  os << "\n";
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) os << (m.at(x, y) ? '#' : '.');
    os << "\n";
  }
  return os;
}

// Reads a run list field by field (not through vkpaint) and checks its
// invariants: rows in order, sorted maximal runs, consistent sizes and bounds.
inline Mask MaskOfRunList(const RunList* l, int w, int h) {
  Mask m(w, h);
  if (!l) return m;
  if (l->boundsTop >= l->boundsBottom) {
    EXPECT_EQ(l->boundsLeft, 0);
    EXPECT_EQ(l->boundsTop, 0);
    EXPECT_EQ(l->boundsRight, 0);
    EXPECT_EQ(l->boundsBottom, 0);
    EXPECT_EQ(l->runBytes, 0u);
    return m;
  }
  EXPECT_EQ(l->rowIndexBytes, 8u * uint32_t(l->boundsBottom - l->boundsTop));
  int32_t minL = INT32_MAX, maxR = INT32_MIN;
  uint32_t values = 0;
  for (int32_t y = l->boundsTop; y < l->boundsBottom; ++y) {
    uint32_t i = uint32_t(y - l->boundsTop);
    uint32_t n = l->rowIndex[2 * i], off = l->rowIndex[2 * i + 1];
    EXPECT_EQ(n % 2, 0u);
    if (y == l->boundsTop || y == l->boundsBottom - 1) {
      EXPECT_GT(n, 0u) << "first or last row without a run: " << y;
    }
    if (n == 0) continue;
    EXPECT_EQ(off, values * 4) << "row " << y;
    const int32_t* v = l->runs + off / 4;
    for (uint32_t k = 0; k < n; k += 2) {
      EXPECT_LT(v[k], v[k + 1]);
      if (k > 0) {
        EXPECT_LT(v[k - 1], v[k]) << "runs touch or overlap in row " << y;
      }
      for (int32_t x = v[k]; x < v[k + 1]; ++x) m.set(x, y);
    }
    minL = std::min(minL, v[0]);
    maxR = std::max(maxR, v[n - 1]);
    values += n;

  }
  EXPECT_EQ(l->runBytes, values * 4);
  EXPECT_EQ(l->boundsLeft, minL);
  EXPECT_EQ(l->boundsRight, maxR);
  return m;
}

inline Mask MaskOfRegion(HRGN r, int w, int h) {
  Mask m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (PtInRegion(r, x, y)) m.set(x, y);
  return m;
}

inline Mask MaskOfBitmap(const BitmapRecord* b) {
  Mask m(b->pixelWidth, b->pixelHeight);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (IsPointInImageRegion(b, y, x)) m.set(x, y);
  return m;
}

// Random rectangles inside (-2, -2, w + 2, h + 2), some of them touching or
// inverted; the union goes into both the region and the mask.
inline HRGN RandomRegion(std::mt19937& rng, int w, int h, int n, Mask& mask) {
  mask = Mask(w, h);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  std::uniform_int_distribution<int> X(-2, w + 2), Y(-2, h + 2);
  for (int i = 0; i < n; ++i) {
    int l = X(rng), t = Y(rng), r = X(rng), b = Y(rng);
    HRGN piece = CreateRectRgn(l, t, r, b);
    CombineRgn(rgn, rgn, piece, RGN_OR);
    DeleteObject(piece);
    mask.fillRect(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
  }
  return rgn;
}

// Checks that a test leaves no kernel blocks, tracked objects, GDI regions
// or kernel values behind.
class LeakCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    allocs_ = VkbLiveAllocations();
    tracked_ = VkbLiveTrackedObjects();
    regions_ = VkwLiveRegionCount();
    values_ = KernelValueCount();
  }
  void TearDown() override {
    EXPECT_EQ(VkbLiveAllocations(), allocs_) << "kernel blocks leaked";
    EXPECT_EQ(VkbLiveTrackedObjects(), tracked_) << "tracked objects leaked";
    EXPECT_EQ(VkwLiveRegionCount(), regions_) << "GDI regions leaked";
    EXPECT_EQ(KernelValueCount(), values_) << "kernel values leaked";
  }
  // An allocated 8-bit grey bitmap (zero pixels); freed by the caller.
  static void MakeBitmap(BitmapRecord& b, int w, int h, int bits = 8) {
    ASSERT_EQ(CreateImage(&b, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, bits,
                          bits == 24 ? 1 : 2, nullptr, 1, nullptr, 0),
              VKB_OK);
  }

 private:
  long allocs_ = 0, tracked_ = 0, regions_ = 0, values_ = 0;
};

}  // namespace vkpaint_test

#endif  // TESTS_VKPAINT_FIXTURE_H
