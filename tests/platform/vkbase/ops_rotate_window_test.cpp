// Rotation windows: RotateImageWindow against the crop of a turned copy of
// the whole page (region dropped), byte for byte and field for field, and
// its refusals and failures, which leave the destination as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ops_fixtures.h"

using namespace opsfx;

namespace {

// Tests RotateImageWindow by building the same result the long way and comparing the two records.
// The expected image comes from duplicating the source, dropping its region, rotating the whole
// copy and cropping it; the comparison then covers pixels, row padding and record fields. Further
// tests feed it bad arguments and make its allocations and row calls fail one by one, checking
// that the destination record keeps every byte. The last test passes one record as both source and
// destination.
constexpr uint32_t kSize = VKB_BITMAP_RECORD_SIZE;

// Whole stored rows, padding included.
std::vector<uint8_t> storedRows(const BitmapRecord* b) {
  // Sized by rowStride rather than by pixel width, so a difference in the unused bytes at a row's
  // end counts as a mismatch too.
  std::vector<uint8_t> out((size_t)b->rowStride * b->pixelHeight);
  for (int y = 0; y < b->pixelHeight; ++y) ReadImageRow(b, &out[(size_t)y * b->rowStride], y, b->rowStride);
  return out;
}

// What the window is defined as: the crop of a turned copy.
int reference(BitmapRecord* out, const BitmapRecord* src, int angle, uint32_t kind, COLORREF fill, int l, int t,
              int w, int h) {
  // Works on a duplicate because RotateImage changes its argument in place, while src is used
  // again for the other angles and windows.
  Bmp page;
  int r = DuplicateImage(page.get(), src, kSize);
  if (r != VKB_OK) return r;
  if (page->regionRuns) FreeRegionRunList(page->regionRuns);
  // Cleared after the free so that the rotation and the crop see a page without a region instead
  // of a released list.
  page->regionRuns = nullptr;
  if ((r = RotateImage(page.get(), angle, kind, fill)) != VKB_OK) return r;
  return CropImageCopy(out, page.get(), kSize, l, t, w, h);
}

// Names each aspect that differs, so a failing EXPECT_EQ against "" prints which parts disagree.
// An empty result means the records match.
std::string differences(const BitmapRecord* got, const BitmapRecord* want) {
  std::string d;
  if (!(Snapshot(got) == Snapshot(want))) d += "snapshot ";
  if (storedRows(got) != storedRows(want)) d += "stored rows ";
  if (got->recordSize != want->recordSize) d += "record size ";
  if (got->memoryKind != want->memoryKind) d += "memory kind ";
  if (got->rowStride != want->rowStride) d += "stride ";
  if (got->lowestBit != want->lowestBit || got->highestBit != want->highestBit) d += "bit range ";
  return d;
}

}  // namespace

TEST(OpsRotateWindow, WindowsAreCropsOfTheTurnedPage) {
  struct Page {
    const char* name;
    int w, h, bits, view;
    uint32_t memoryKind;
    bool region;
  };
  const Page pages[] = {
      {"1-bit", 61, 43, 1, 1, VKB_KIND_CONVENTIONAL, false},
      {"4-bit", 40, 37, 4, 1, VKB_KIND_CONVENTIONAL, false},
      {"8-bit grey with a region", 53, 47, 8, 1, VKB_KIND_CONVENTIONAL, true},
      {"16-bit", 33, 29, 16, 1, VKB_KIND_CONVENTIONAL, false},
      {"24-bit mirrored view", 50, 41, 24, 2, VKB_KIND_CONVENTIONAL, false},
      {"24-bit turned view", 45, 38, 24, 6, VKB_KIND_CONVENTIONAL, false},
      {"32-bit", 31, 35, 32, 1, VKB_KIND_CONVENTIONAL, false},
      {"24-bit row store", 44, 39, 24, 1, VKB_KIND_ROWSTORE, false},
      {"square 8-bit", 36, 36, 8, 1, VKB_KIND_CONVENTIONAL, false},
  };
  // Left, top, width and height, in pixels of the turned page.
  struct Window {
    int l, t, w, h;
  };
  const int angles[] = {0, 200, -313, 1750, 4500, 9000, 18000, 27000, -35999};
  for (const Page& p : pages) {
    Bmp src;
    ASSERT_EQ(makePattern(src, p.w, p.h, p.bits, p.view, p.memoryKind), VKB_OK) << p.name;
    if (p.region) addRegion(src);
    // Some windows reach past the page. With the 61 pixel wide page at angle 0, the sixth starts
    // at column 41 and asks for 40 columns, though 20 remain; the fourth starts above and to the
    // left of the origin.
    const Window windows[] = {{0, 0, p.w, p.h},           {3, 5, 17, 11},  {p.w - 9, p.h - 7, 9, 7},
                              {-4, -6, 13, 12},           {1, 2, 1, 1},    {p.w - 20, 4, 40, 100},
                              {11, p.h / 2, p.w - 11, 3}};
    // Nine pages, nine angles, three kinds and seven windows give 1701 comparisons. The kinds are
    // even because kind 1 is refused, as the table in the next test shows.
    for (int angle : angles)
      for (uint32_t kind : {0u, 2u, 4u})
        for (const Window& w : windows) {
          SCOPED_TRACE(testing::Message() << p.name << " angle " << angle << " kind " << kind << " window " << w.l
                                          << "," << w.t << " " << w.w << "x" << w.h);
          const COLORREF fill = RGB(200, 30, 90);
          Bmp want, got;
          ASSERT_EQ(reference(want.get(), src.get(), angle, kind, fill, w.l, w.t, w.w, w.h), VKB_OK);
          ASSERT_EQ(RotateImageWindow(got.get(), src.get(), kSize, angle, kind, fill, w.l, w.t, w.w, w.h), VKB_OK);
          EXPECT_EQ(differences(got.get(), want.get()), "");
          // Stops at the first mismatch, so the log holds one traced combination instead of
          // hundreds.
          if (HasFailure()) return;
        }
  }
}

TEST(OpsRotateWindow, RefusalsAndFailuresLeaveTheDestination) {
  Bmp src;
  ASSERT_EQ(makePattern(src, 40, 30, 24), VKB_OK);
  BitmapRecord dst;
  // The 0x5A filling makes any stray write show up, and the pointers in it are garbage that a
  // refused call must neither follow nor free.
  std::memset(&dst, 0x5A, sizeof dst);
  dst.recordSize = kSize;
  BitmapRecord kept = dst;
  struct Case {
    const char* name;
    BitmapRecord* dst;
    const BitmapRecord* src;
    uint32_t size, kind;
    int l, t, w, h;
    int code;
  };
  BitmapRecord empty{};
  empty.recordSize = kSize;
  // Each row breaks one condition. The page is 40 pixels wide, so "window outside" at left 40
  // begins one column past the last.
  const Case cases[] = {
      {"null destination", nullptr, src.get(), kSize, 0, 0, 0, 10, 10, VKB_ERR_NULL},
      {"null source", &dst, nullptr, kSize, 0, 0, 0, 10, 10, VKB_ERR_NOBITMAP},
      {"source without data", &dst, &empty, kSize, 0, 0, 0, 10, 10, VKB_ERR_NOBITMAP},
      {"record size", &dst, src.get(), 200, 0, 0, 0, 10, 10, VKB_ERR_SIZE},
      {"turned size", &dst, src.get(), kSize, 1, 0, 0, 10, 10, VKB_ERR_PARAM},
      {"empty window", &dst, src.get(), kSize, 0, 5, 5, 0, 10, VKB_ERR_PARAM},
      {"window outside", &dst, src.get(), kSize, 0, 40, 0, 10, 10, VKB_ERR_PARAM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RotateImageWindow(c.dst, c.src, c.size, 700, c.kind, 0, c.l, c.t, c.w, c.h), c.code) << c.name;
    EXPECT_EQ(std::memcmp(&dst, &kept, sizeof dst), 0) << c.name;
  }
  // Every allocation and row call failing in turn: an error with the
  // destination untouched and nothing left allocated, or (a fast path that
  // could not start) the same window. The row store exercises the row calls.
  for (uint32_t memoryKind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    Bmp page, want;
    ASSERT_EQ(makePattern(page, 40, 30, 8, 1, memoryKind), VKB_OK);
    ASSERT_EQ(reference(want.get(), page.get(), 700, 0, 0, 5, 5, 20, 20), VKB_OK);
    for (int kind : {VKB_FAULT_ALLOC, VKB_FAULT_ROW}) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "memory kind " << memoryKind << " fault kind " << kind << " call " << n);
        const long live = VkbLiveAllocations();
        VkbFaultInjectAt(kind, n);
        // The arguments match those given to reference above, so a successful run can be compared
        // with want.
        const int r = RotateImageWindow(&dst, page.get(), kSize, 700, 0, 0, 5, 5, 20, 20);
        // Read before the injection is reset, so the count still belongs to this run. It tells
        // whether the n-th call was reached at all.
        const bool hit = VkbFaultCalls(kind) >= n;
        VkbFaultInjectAt(kind, 0);
        if (r == VKB_OK) {
          EXPECT_EQ(differences(&dst, want.get()), "");
          // After a success dst holds real blocks, which must be freed before the 0x5A bytes go
          // back for the next round.
          FreeImageData(&dst);
          dst = kept;
          // Success without reaching call n means every call has had its turn to fail. Success
          // with a hit means the failure was absorbed, so the loop goes on.
          if (!hit) break;
          continue;
        }
        EXPECT_TRUE(hit);
        EXPECT_EQ(std::memcmp(&dst, &kept, sizeof dst), 0);
        EXPECT_EQ(VkbLiveAllocations(), live);
        if (!hit || HasFailure()) return;
      }
    }
  }
}

TEST(OpsRotateWindow, SourceMayBeTheDestination) {
  Bmp page, want;
  ASSERT_EQ(makePattern(page, 50, 40, 24), VKB_OK);
  // The expected window has to be made first, because the call under test replaces page.
  ASSERT_EQ(reference(want.get(), page.get(), 350, 0, 0, 10, 8, 25, 20), VKB_OK);
  const long live = VkbLiveAllocations();
  ASSERT_EQ(RotateImageWindow(page.get(), page.get(), kSize, 350, 0, 0, 10, 8, 25, 20), VKB_OK);
  EXPECT_EQ(differences(page.get(), want.get()), "");
  // The old pixels must be released when the result takes their place; a count above live would
  // mean they leaked.
  EXPECT_LE(VkbLiveAllocations(), live);
}
