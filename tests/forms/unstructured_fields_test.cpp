// Segments of a binarized page, unstructured fields stored as ratios of the
// page's text extent and mapped onto a filled page, and the ratios' bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "forms_support.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_fieldratios.h"
#include "vkipcore_segments.h"

namespace {

using formstest::BitmapHolder;
using formstest::Ink;

// A word of n letter frames (14 x 16, stroke 3, 3 px apart) from (x, y).
void Word(Ink& ink, int x, int y, int n) {
  // The advance of 17 is the 14 px letter plus the 3 px gap, so a word covers x to x + 17(n - 1) +
  // 13: three letters from 20 end at column 67.
  for (int i = 0; i < n; ++i, x += 17) ink.Frame(x, y, x + 13, y + 15, 3);
}

// Holds a copy of the segments, so a test can inspect them after the library's array has been
// released.
struct Found {
  int rc = 0;
  std::vector<SegmentRecord> s;
};

// Empty boundaries are passed as a null pointer with count 0, which asks for joining without
// columns. The ratio goes in by address, from this function's own copy.
Found Segments(const Ink& ink, const std::vector<int32_t>& boundaries = {}, double ratio = 1.0) {
  BitmapHolder b = formstest::ToBitmap(ink);
  SegmentRecord* out = nullptr;
  int n = 0;
  Found f;
  f.rc = FindSegments(b.get(), &out, &n, boundaries.empty() ? nullptr : boundaries.data(),
                      static_cast<int>(boundaries.size()), &ratio);
  // The records must be copied before the next line frees the array; a page without segments may
  // leave the pointer null.
  if (out) f.s.assign(out, out + n);
  if (out) VK_FREE(out);
  return f;
}

// Each case isolates one reason to drop or join ink. The 12 x 10 outline of stroke 1 has 2 * 12 +
// 2 * 8 = 40 pixels. The near words leave 13 blank columns (68..80) and join; the far ones leave
// 72 (68..139) and stay apart.
TEST(SegmentFinder, KeepsPlausibleBlocksAndJoinsWords) {
  struct Case {
    const char* name;
    std::function<void(Ink&)> draw;
    int segments;
  };
  const Case cases[] = {
      {"ink only on the border", [](Ink& i) { i.Box(0, 0, 199, 2); i.Box(0, 0, 2, 99); }, 0},
      {"filled rectangle", [](Ink& i) { i.Box(50, 30, 90, 60); }, 0},
      {"rectangle outline", [](Ink& i) { i.Frame(20, 20, 180, 80, 1); }, 0},
      {"block of 40 pixels", [](Ink& i) { i.Frame(50, 40, 61, 49, 1); }, 0},
      {"thin rule", [](Ink& i) { i.Frame(100, 5, 104, 94, 2); }, 0},
      {"one word", [](Ink& i) { Word(i, 20, 30, 4); }, 1},
      {"two words a letter apart", [](Ink& i) { Word(i, 20, 30, 3); Word(i, 20 + 3 * 17 + 10, 30, 3); }, 1},
      {"two words far apart", [](Ink& i) { Word(i, 20, 30, 3); Word(i, 140, 30, 2); }, 2},
      {"two lines", [](Ink& i) { Word(i, 20, 20, 3); Word(i, 20, 60, 3); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ink ink(200, 100);
    c.draw(ink);
    const Found f = Segments(ink);
    // The return code only tells whether anything was found: it is 1 for two segments as well as
    // for one.
    EXPECT_EQ(f.rc, c.segments ? 1 : 0);
    EXPECT_EQ(f.s.size(), static_cast<size_t>(c.segments));
  }
  // The joined word spans both words, with the fields of the record.
  Ink ink(200, 100);
  // Same layout as the near-words case: the second word starts at 20 + 3 * 17 + 10 = 81.
  Word(ink, 20, 30, 3);
  Word(ink, 81, 30, 3);
  const Found f = Segments(ink);
  ASSERT_EQ(f.s.size(), 1u);
  const SegmentRecord& s = f.s[0];
  EXPECT_EQ(s.left, 20);
  EXPECT_EQ(s.right, 81 + 2 * 17 + 13);
  EXPECT_EQ(s.top, 30);
  EXPECT_EQ(s.bottom, 45);
  EXPECT_EQ(s.width, s.right - s.left + 1);
  EXPECT_EQ(s.height, 16);
  EXPECT_EQ(s.centreX, (s.left + s.right) / 2);
  // Six letters, each a 14 x 16 frame less its 8 x 10 hollow, give 6 * 144 = 864. Only ink counts,
  // not the area of the joined box.
  EXPECT_EQ(s.pixelCount, 6 * (14 * 16 - 8 * 10));
  EXPECT_EQ(s.examined, 0);

  // With boundaries, words join within their column only; a word past the
  // last boundary belongs to the last column.
  Ink cols(300, 100);
  Word(cols, 20, 30, 3);
  Word(cols, 81, 30, 2);
  Word(cols, 200, 30, 3);
  // The second word covers 81..111 and straddles the boundary at 100, yet it joins the first: its
  // left edge and its centre, 96, both lie before the boundary. The third word, at 200, is past
  // 150.
  const Found b = Segments(cols, {100, 150});
  ASSERT_EQ(b.s.size(), 2u);
  EXPECT_EQ(b.s[0].left, 20);
  EXPECT_EQ(b.s[0].right, 81 + 17 + 13);
}

// Shapes whose arms are labelled apart and meet only further down (in
// a chain, for the comb): each is one block whose box and pixel count take in
// every arm.
TEST(SegmentFinder, ArmsMeetingLaterJoinIntoOneBlock) {
  struct Case {
    const char* name;
    std::function<void(Ink&)> draw;
  };
  // The arms start as separate runs of ink: in the U they meet at row 38, in the second shape only
  // at row 40. In the comb the middle and right arms merge at row 25 and the left one joins them
  // at row 38, so one merge must carry over into the next.
  const Case cases[] = {
      {"U", [](Ink& i) { i.Box(20, 10, 22, 40); i.Box(47, 10, 49, 40); i.Box(20, 38, 49, 40); }},
      {"left arm lower and wider, met on the last row",
       [](Ink& i) { i.Box(50, 20, 55, 40); i.Box(10, 28, 17, 40); i.Box(10, 40, 55, 40); }},
      {"comb bridged before its foot",
       [](Ink& i) {
         i.Box(10, 10, 12, 40); i.Box(20, 10, 22, 40); i.Box(30, 10, 32, 40);
         i.Box(20, 25, 32, 27); i.Box(10, 38, 32, 40);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ink ink(100, 60);
    c.draw(ink);
    // The expected values are counted from the drawn pixels, because the boxes of a shape overlap
    // and adding their areas would count the corners twice. The starting limits are reversed so
    // that the first ink pixel sets all four.
    int count = 0, left = ink.w, top = ink.h, right = -1, bottom = -1;
    for (int y = 0; y < ink.h; ++y)
      for (int x = 0; x < ink.w; ++x)
        if (ink.px[static_cast<size_t>(y) * ink.w + x]) {
          ++count;
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    const Found f = Segments(ink);
    ASSERT_EQ(f.s.size(), 1u);
    EXPECT_EQ(f.s[0].pixelCount, count);
    EXPECT_EQ(f.s[0].left, left);
    EXPECT_EQ(f.s[0].top, top);
    EXPECT_EQ(f.s[0].right, right);
    EXPECT_EQ(f.s[0].bottom, bottom);
  }
}

struct Master {
  BitmapHolder page;
  RECT extent;  // the layout box of its three text blocks
};

// The words cover columns 100..181, 300..364 and 150..248. The extent's right edge is 300, where
// the rightmost word starts, not 364, where it ends; its bottom, 265, is the last row of the
// lowest word. Moving a word changes the extent that the ratio checks rely on.
Master TextPage() {
  Ink ink(600, 400);
  Word(ink, 100, 80, 5);
  Word(ink, 300, 90, 4);
  Word(ink, 150, 250, 6);
  return {formstest::ToBitmap(ink), RECT{100, 80, 300, 265}};
}

TEST(UnstructuredFields, MasterRatiosMapOntoFilledExtents) {
  Master m = TextPage();
  const RECT field{200, 150, 320, 190}, reference{40, 0, 0, 0};
  FieldRatioRecord* r = nullptr;
  ASSERT_EQ(UnStructuredField_MasterProcessing2(m.page.get(), &field, &reference, &r), VKIP_OK);
  ASSERT_NE(r, nullptr);
  // The caller's page must keep its depth, although the segments are found on a binarized image.
  EXPECT_EQ(m.page->bitDepth, 8);
  const RECT& e = m.extent;
  // Plain differences without + 1: the extent measures 200 by 185, so the 120 x 40 field gets a
  // width ratio of 0.6. The offset ratio is relative to the field's width instead, 40 / 120.
  const double ew = e.right - e.left, eh = e.bottom - e.top;
  EXPECT_DOUBLE_EQ(r->heightRatio, 40 / eh);
  EXPECT_DOUBLE_EQ(r->widthRatio, 120 / ew);
  EXPECT_DOUBLE_EQ(r->offsetRatio, 40 / 120.0);
  EXPECT_DOUBLE_EQ(r->leftMargin, e.left / ew);
  EXPECT_DOUBLE_EQ(r->rightMargin, (600 - e.right - 1) / ew);
  EXPECT_DOUBLE_EQ(r->topMargin, e.top / eh);
  EXPECT_DOUBLE_EQ(r->bottomMargin, (400 - e.bottom - 1) / eh);

  // The master's own extent: the top edge of the image and the field's height.
  RECT out{};
  ASSERT_EQ(UnStructuredField_FilledProcessing2(&m.extent, &out, r), VKIP_OK);
  // The record holds no vertical position for the field, so its top of 150 is not recovered. The
  // top margin leads from the extent back to the image edge: 80 - (80 / 185) * 185 = 0.
  EXPECT_EQ(out.top, 0);
  EXPECT_NEAR(out.bottom - out.top, 40, 1);

  // An extent moved by (dx, dy) and scaled by s moves and scales the result.
  for (const double s : {1.0, 0.9, 1.25}) {
    const int dx = 37, dy = -21;
    // The casts truncate, for example 265 * 0.9 = 238.5 becomes 238, which is why the checks below
    // allow a pixel or two.
    const RECT moved{static_cast<LONG>(e.left * s) + dx, static_cast<LONG>(e.top * s) + dy,
                     static_cast<LONG>(e.right * s) + dx, static_cast<LONG>(e.bottom * s) + dy};
    ASSERT_EQ(UnStructuredField_FilledProcessing(moved.left, moved.top, moved.right, moved.bottom, &out, r), VKIP_OK);
    EXPECT_NEAR(out.top, dy, 1) << s;
    EXPECT_NEAR(out.bottom, dy + 40 * s, 1.5) << s;
    EXPECT_NEAR(out.right, dx + 120 * s, 1.5) << s;
    EXPECT_NEAR(out.left, dx + 40 * s, 2) << s;
  }
  VK_FREE(r);
}

TEST(UnstructuredFields, RefusalsAndTheRatioBytes) {
  Master m = TextPage();
  FieldRatioRecord* r = nullptr;
  EXPECT_EQ(UnStructuredField_MasterProcessing(nullptr, 0, 0, 10, 10, 0, 0, 0, 0, &r), VKIP_ERR_NULL);
  EXPECT_EQ(UnStructuredField_MasterProcessing(m.page.get(), 0, 0, 10, 10, 0, 0, 0, 0, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(UnStructuredField_MasterProcessing2(m.page.get(), nullptr, nullptr, &r), VKIP_ERR_NULL);
  // Equal left and right edges give a field of zero width, which would be a zero divisor in the
  // offset ratio; the next call does the same for the height.
  EXPECT_EQ(UnStructuredField_MasterProcessing(m.page.get(), 5, 0, 5, 10, 0, 0, 0, 0, &r), VKIP_ERR_PARAM);
  EXPECT_EQ(UnStructuredField_MasterProcessing(m.page.get(), 0, 5, 10, 5, 0, 0, 0, 0, &r), VKIP_ERR_PARAM);
  BitmapHolder blank = formstest::ToBitmap(Ink(300, 200));
  // A page without text is not an error: the call returns 0 and leaves the record null.
  EXPECT_EQ(UnStructuredField_MasterProcessing(blank.get(), 0, 0, 10, 10, 0, 0, 0, 0, &r), 0);
  EXPECT_EQ(r, nullptr);
  BitmapRecord empty{};
  // With a valid record size, the refusal comes from the absent pixels and not from the size
  // check.
  empty.recordSize = VKIP_BITMAP_RECORD_SIZE;
  EXPECT_EQ(UnStructuredField_MasterProcessing(&empty, 0, 0, 10, 10, 0, 0, 0, 0, &r), VKIP_ERR_NOTALLOC);

  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const FieldRatioRecord good{0.5, 0.5, 0.25, 0.1, 0.1, 0.1, 0.1};
  RECT out{};
  EXPECT_EQ(UnStructuredField_FilledProcessing(0, 0, 100, 100, nullptr, &good), VKIP_ERR_NULL);
  EXPECT_EQ(UnStructuredField_FilledProcessing(0, 0, 100, 100, &out, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(UnStructuredField_FilledProcessing2(nullptr, &out, &good), VKIP_ERR_NULL);
  // The third record is finite, but a margin of 1e12 times an extent of 100 is far beyond a 32-bit
  // coordinate.
  for (const FieldRatioRecord& bad : {FieldRatioRecord{inf, 0.5, 0.25, 0.1, 0, 0.1, 0},
                                      FieldRatioRecord{0.5, nan, 0.25, 0.1, 0, 0.1, 0},
                                      FieldRatioRecord{0.5, 0.5, 0.25, 1e12, 0, 0.1, 0}}) {
    // Known values show that a refused call leaves the output rectangle alone.
    out = RECT{1, 2, 3, 4};
    EXPECT_EQ(UnStructuredField_FilledProcessing(0, 0, 100, 100, &out, &bad), VKIP_ERR_PARAM);
    EXPECT_EQ(out.left, 1);
  }
  // Each coordinate fits in 32 bits, but the width, right minus left, does not.
  EXPECT_EQ(UnStructuredField_FilledProcessing(INT32_MIN, 0, INT32_MAX, 100, &out, &good), VKIP_ERR_PARAM);

  // The 56-byte form round-trips; other lengths and non-finite values are refused.
  uint8_t bytes[57] = {};
  WriteFieldRatioRecord(&good, bytes);
  FieldRatioRecord back{};
  ASSERT_EQ(ReadFieldRatioRecord(bytes, 56, &back), VKIP_OK);
  // Comparing bytes demands bit-exact doubles, stricter than comparing values.
  EXPECT_EQ(std::memcmp(&back, &good, sizeof good), 0);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[7], 0x3F);  // 0.5 little-endian
  EXPECT_EQ(ReadFieldRatioRecord(bytes, 55, &back), VKIP_ERR_PARAM);
  EXPECT_EQ(ReadFieldRatioRecord(bytes, 57, &back), VKIP_ERR_PARAM);
  EXPECT_EQ(ReadFieldRatioRecord(nullptr, 56, &back), VKIP_ERR_NULL);
  // The writer stores non-finite values as they are; the refusal happens on reading.
  for (const double v : {inf, -inf, nan}) {
    FieldRatioRecord x = good;
    x.bottomMargin = v;
    WriteFieldRatioRecord(&x, bytes);
    EXPECT_EQ(ReadFieldRatioRecord(bytes, 56, &back), VKIP_ERR_PARAM);
  }
}

TEST(UnstructuredFields, FaultSweepOverMasterProcessing) {
  auto page = [](BitmapRecord* out) {
    // The master page is released when this lambda returns, so the sweep receives a duplicate of
    // its own.
    Master m = TextPage();
    return DuplicateImage(out, m.page.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  auto call = [](BitmapRecord* b) {
    FieldRatioRecord* r = nullptr;
    const int rc = UnStructuredField_MasterProcessing(b, 200, 150, 320, 190, 40, 0, 0, 0, &r);
    // The record is freed whatever the return code, so the call itself leaves nothing allocated.
    if (r) VK_FREE(r);
    return rc;
  };
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(page, call);
  EXPECT_EQ(rep.failures, "");
}

}  // namespace
