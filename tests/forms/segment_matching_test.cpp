// Segment matching: a header of three titles learnt on a drawn form and
// found again, the candidate rules, the byte form and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "forms_support.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_segments.h"

namespace {

using formstest::BitmapHolder;
using formstest::Ink;

// Draws a synthetic form whose header row holds three titles, learns that header through the
// processing exports, and expects matching to find it again where the form has moved. Learning
// fills a SegmentHeaderInfo whose segments block the caller frees; the filled-page export then
// takes that description and returns a rectangle and a score. The candidate rules are tested
// directly on hand-made blocks, without an image. The remaining tests cover the byte form of the
// description, refused arguments and bitmaps, and failing allocations and row calls.
void Word(Ink& ink, int x, int y, int n) {
  for (int i = 0; i < n; ++i, x += 17) ink.Frame(x, y, x + 13, y + 15, 3);
}

// A form with a header row of three titles at (dx, dy) and rows of items.
Ink Form(int dx, int dy, bool whiteOnBlack = false) {
  // Items come in two columns of at most four and two letters, against titles of five, four and
  // six letters in three columns, so no item row repeats the header.
  Ink ink(1300, 900);
  if (whiteOnBlack) ink.Box(100 + dx, 100 + dy, 1099 + dx, 160 + dy);
  // The titles are drawn on a sheet of their own because they must be able to clear pixels: on the
  // black bar a title pixel becomes 0, otherwise 1. Drawing them straight onto the form could only
  // add ink.
  Ink titles(1300, 900);
  Word(titles, 120 + dx, 120 + dy, 5);
  Word(titles, 450 + dx, 120 + dy, 4);
  Word(titles, 800 + dx, 120 + dy, 6);
  for (size_t i = 0; i < ink.px.size(); ++i)
    if (titles.px[i]) ink.px[i] = whiteOnBlack ? 0 : 1;
  for (int row = 0; row < 6; ++row) {
    Word(ink, 130 + dx, 220 + 60 * row + dy, 2 + row % 3);
    Word(ink, 470 + dx, 220 + 60 * row + dy, 1 + row % 2);
  }
  return ink;
}

// The black bar of Form(0, 0, true) has these same corners, so a moved header is expected at this
// rectangle plus (dx, dy).
const RECT kHeader{100, 100, 1099, 160};
// Right edges of the columns, counted from the header's left edge and not from the page: 333 is
// page column 433. The titles start at 20, 350 and 700 on this scale, one in each column, and the
// last bound, 999, is 1099 - 100.
const int32_t kBounds[3] = {333, 666, 999};

TEST(SegmentMatching, HeaderOfThreeTitlesFoundAgain) {
  BitmapHolder master = formstest::ToBitmap(Form(0, 0));
  SegmentHeaderInfo h{};
  ASSERT_EQ(SegmentMatching_HeaderProcessing2(master.get(), &kHeader, 3, kBounds, &h), VKIP_OK);
  ASSERT_EQ(h.count, 3);
  EXPECT_EQ(h.inverted, 0);
  // Learning must leave the caller's bitmap at 8 bits.
  EXPECT_EQ(master->bitDepth, 8);
  // The unmoved form comes first, then one moved by different amounts across and down, so that
  // swapped axes would show.
  for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{40, 120}}) {
    SCOPED_TRACE(dx);
    BitmapHolder filled = formstest::ToBitmap(Form(dx, dy));
    RECT r{};
    // The rectangle may be off by 2 pixels on each side and the score by one point, so the test
    // does not demand a pixel-exact find.
    double score = 0;
    ASSERT_EQ(SegmentMatching_FilledProcessing(filled.get(), &h, &r, &score), VKIP_OK);
    EXPECT_GE(score, 99.0);
    EXPECT_NEAR(r.left, kHeader.left + dx, 2);
    EXPECT_NEAR(r.top, kHeader.top + dy, 2);
    EXPECT_NEAR(r.right, kHeader.right + dx, 2);
    EXPECT_NEAR(r.bottom, kHeader.bottom + dy, 2);
  }
  VK_FREE(h.segments);

  BitmapHolder dark = formstest::ToBitmap(Form(0, 0, true));
  SegmentHeaderInfo d{};
  // The same header, now white on a black bar, goes through the export that takes the four edges
  // as numbers. It must still yield three titles, with the inversion recorded in the description.
  ASSERT_EQ(SegmentMatching_HeaderProcessing(dark.get(), 100, 100, 1099, 160, 3, kBounds, &d), VKIP_OK);
  EXPECT_EQ(d.inverted, 1);
  EXPECT_EQ(d.count, 3);
  VK_FREE(d.segments);
}

// The goods table's header row of the ruled invoice form among the CCITT
// pages, marked by hand (tests/data): the rectangle and the rule closing
// each column, in page pixels.
struct MarkedHeader {
  RECT rect{};
  std::vector<int32_t> columns;
};

// Each line is a key followed by numbers, and lines with other keys are passed over. If the file
// cannot be opened, the rectangle stays zero and the column list empty, which the caller's check
// for six columns catches.
MarkedHeader InvoiceGoodsHeader() {
  std::ifstream in(vkiptest::SourcePath("tests/data/ccitt_page3_goods_header.tsv"));
  MarkedHeader m;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string key;
    f >> key;
    if (key == "rect") f >> m.rect.left >> m.rect.top >> m.rect.right >> m.rect.bottom;
    if (key == "columns")
      for (int32_t x; f >> x;) m.columns.push_back(x);
  }
  return m;
}

// Learnt on the page, the header is found again on the page itself and on
// copies the outside image tool shifted.
TEST(SegmentMatching, RealInvoiceHeaderFoundOnShiftedPages) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  if (vkiptest::OutsideImageTool().empty()) GTEST_SKIP() << "ImageMagick not available";
  const MarkedHeader marked = InvoiceGoodsHeader();
  ASSERT_EQ(marked.columns.size(), 6u);
  std::vector<int32_t> bounds;
  // The file gives the rules in page pixels while the export wants offsets from the header's left
  // edge, hence the subtraction.
  for (int32_t x : marked.columns) bounds.push_back(x - marked.rect.left);
  BitmapHolder master;
  ASSERT_TRUE(vkiptest::LoadImage(path, master.get()));
  BitmapHolder original;
  // The copy is taken before learning, so the shifted pages are made from the page as it was
  // loaded, whatever processing does to master.
  ASSERT_EQ(DuplicateImage(original.get(), master.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  SegmentHeaderInfo h{};
  ASSERT_EQ(SegmentMatching_HeaderProcessing2(master.get(), &marked.rect, 6, bounds.data(), &h), VKIP_OK);
  // Holds the learnt blocks for the rest of the test, since a failing ASSERT returns at once and
  // would skip a release at the end. h.segments stays in use below.
  vkip::ScopedBlock<SegmentRecord> own(h.segments);
  EXPECT_EQ(h.count, 6);  // the first title line, one title per column
  EXPECT_EQ(h.inverted, 0);
  for (int k = 0; k < h.count; ++k) {
    SCOPED_TRACE(k);
    // Segment positions count from the header rectangle, so its left edge is added before
    // comparing with the rules in page pixels. Title k must lie between rule k - 1 and rule k; the
    // first one has the rectangle's own edge on its left.
    EXPECT_GE(h.segments[k].left + marked.rect.left, k == 0 ? marked.rect.left : marked.columns[k - 1]);
    EXPECT_LE(h.segments[k].right + marked.rect.left, marked.columns[k]);
  }
  for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{40, 120}, std::pair{-25, -60}}) {
    SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
    BitmapHolder filled = formstest::MovedByTool(*original, 1.0, dx, dy, "invoice-header");
    // Stops here if the outside tool gave no image, before matching could report a misleading
    // code.
    ASSERT_TRUE(filled->stateFlags & VKB_STATE_ALLOCATED);
    RECT r{};
    double score = 0;
    ASSERT_EQ(SegmentMatching_FilledProcessing(filled.get(), &h, &r, &score), VKIP_OK);
    EXPECT_GE(score, 99.0);
    EXPECT_NEAR(r.left, marked.rect.left + dx, 2);
    EXPECT_NEAR(r.top, marked.rect.top + dy, 2);
    EXPECT_NEAR(r.right, marked.rect.right + dx, 2);
    EXPECT_NEAR(r.bottom, marked.rect.bottom + dy, 2);
  }
}

// Builds a record whose right and bottom edges are inclusive and whose centre is rounded down:
// Block(100, 0, 50, 500) spans columns 100 to 149 and rows 0 to 19, with its centre at (125, 10).
SegmentRecord Block(int left, int top, int width, int pixels, int height = 20) {
  return SegmentRecord{left + width / 2, top + height / 2, left, top, left + width - 1, top + height - 1,
                       pixels, width, height, 0};
}

// Here rc is 1 for a match and 0 for none. top tells which candidate row won, since the rows
// differ in their top edge.
TEST(SegmentMatching, CandidateRules) {
  struct Case {
    const char* name;
    std::vector<SegmentRecord> header, found;
    int rc;
    double score;
    int top;
  };
  const std::vector<SegmentRecord> three = {Block(0, 0, 50, 500), Block(100, 0, 50, 500), Block(200, 0, 50, 500)};
  const std::vector<SegmentRecord> four = {Block(0, 0, 50, 500), Block(100, 0, 50, 500), Block(200, 0, 50, 500),
                                           Block(300, 0, 50, 500)};
  // In the two rows about a later candidate, the first row is 1 or 2 percent wider than the stored
  // title. At a weight of 0.7 that gives 99.993 or 99.986, against 100 for the exact row below it.
  // A lead of 0.007 is too small to displace the earlier row and 0.014 is enough, so the needed
  // margin lies between them. In the last case the distance of 4e9 exceeds the 32-bit range, so
  // differences of positions need a wider type.
  const Case cases[] = {
      {"2 of 3 titles", three, {Block(10, 40, 50, 500), Block(110, 40, 50, 500)}, 0, 0, 0},
      {"3 of 4 titles: the empty slot costs 25", four,
       {Block(10, 40, 50, 500), Block(110, 40, 50, 500), Block(210, 40, 50, 500)}, 1, 75, 40},
      {"a later row leading by 0.007 loses", {Block(0, 0, 100, 500)},
       {Block(10, 40, 101, 500), Block(10, 90, 100, 500)}, 1, 100 - 0.7 * 0.01, 40},
      {"a later row leading by 0.014 wins", {Block(0, 0, 100, 500)},
       {Block(10, 40, 102, 500), Block(10, 90, 100, 500)}, 1, 100, 90},
      // Found by fuzzing: host blocks at both ends of the int range.
      {"blocks 4e9 pixels apart", {Block(-2000000000, 0, 50, 500), Block(2000000000, 0, 50, 500)},
       {Block(-2000000000, 40, 50, 500), Block(2000000000, 40, 50, 500)}, 1, 100, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const while the matcher is handed writable pointers, so each case works on its
    // own copies.
    std::vector<SegmentRecord> header = c.header, found = c.found;
    SegmentHeaderInfo h{header.data(), static_cast<int32_t>(header.size()), 0, 1.0, 0, 0, 0, 0};
    RECT r{};
    double score = 0;
    EXPECT_EQ(MatchHeaderSegments(&h, found.data(), static_cast<int>(found.size()), &r, &score), c.rc);
    // Without a match the score and rectangle are not compared.
    if (c.rc != 1) continue;
    EXPECT_NEAR(score, c.score, 1e-9);
    EXPECT_EQ(r.top, c.top);
  }
}

TEST(SegmentMatching, ByteFormAndRefusals) {
  std::vector<SegmentRecord> segs = {Block(5, 7, 60, 700), Block(300, 9, 80, 900)};
  SegmentHeaderInfo h{segs.data(), 2, 1, 0.75, 0.1, 0.2, 0.3, 0.4};
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  ASSERT_EQ(SegmentMatching_HeaderInfoToByte(&h, &bytes, &length), VKIP_OK);
  // The form takes 48 bytes plus 40 for each segment, here 48 + 2 x 40. The count stands at byte
  // 0, the records start at byte 4 and the last 8 bytes hold a ratio; the spoilt cases below rely
  // on these offsets.
  ASSERT_EQ(length, 128);
  std::vector<uint8_t> b(bytes, bytes + length);
  VK_FREE(bytes);
  SegmentHeaderInfo* back = nullptr;
  ASSERT_EQ(SegmentMatching_HeaderInfoFromByte(&back, b.data(), length), VKIP_OK);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 2);
  EXPECT_EQ(back->inverted, 1);
  EXPECT_EQ(std::memcmp(back->segments, segs.data(), 2 * sizeof(SegmentRecord)), 0);
  ASSERT_EQ(SegmentMatching_HeaderInfoToByte(back, &bytes, &length), VKIP_OK);
  // Writing the decoded header out again and comparing all bytes also covers the five ratios,
  // which are not compared one by one.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), b);
  VK_FREE(bytes);
  // The segments are a block of their own and must go first, as their pointer is read from back.
  VK_FREE(back->segments);
  VK_FREE(back);

  auto word = [&](std::vector<uint8_t>& x, size_t at, uint32_t v) { std::memcpy(x.data() + at, &v, 4); };
  struct Bad {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const double nan = std::nan("");
  // Each case spoils a fresh copy of the good bytes. For N = 0 the length is cut to 48 as well, so
  // that it agrees with the count and only the zero count is left to refuse. Offsets 4 + 24 and 4
  // + 28 are the pixel count and width of the first record.
  const Bad bad[] = {
      {"length 47", [](std::vector<uint8_t>& x) { x.resize(47); }},
      {"length not 48 + 40 N", [](std::vector<uint8_t>& x) { x.push_back(0); }},
      {"N = 0", [&](std::vector<uint8_t>& x) { x.resize(48); word(x, 0, 0); }},
      {"N = 0xFFFFFFFF", [&](std::vector<uint8_t>& x) { word(x, 0, 0xFFFFFFFF); }},
      {"width 0", [&](std::vector<uint8_t>& x) { word(x, 4 + 28, 0); }},
      {"pixel count 0", [&](std::vector<uint8_t>& x) { word(x, 4 + 24, 0); }},
      {"NaN ratio", [&](std::vector<uint8_t>& x) { std::memcpy(x.data() + 128 - 8, &nan, 8); }},
  };
  const long blocks = VkbLiveAllocations();
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> x = b;
    c.change(x);
    // A non-null start value shows that the refusal itself writes null to the output.
    back = reinterpret_cast<SegmentHeaderInfo*>(1);
    EXPECT_EQ(SegmentMatching_HeaderInfoFromByte(&back, x.data(), static_cast<int32_t>(x.size())), VKIP_ERR_PARAM);
    EXPECT_EQ(back, nullptr);
  }
  // A refused form must leave no block behind, even where the fault sits in the last bytes.
  EXPECT_EQ(VkbLiveAllocations(), blocks);
  // Null bytes or a length of zero return 0 and are no error, and so does a null header on the way
  // out. A missing place for the result is refused with VKIP_ERR_NULL.
  EXPECT_EQ(SegmentMatching_HeaderInfoFromByte(&back, nullptr, 128), 0);
  EXPECT_EQ(SegmentMatching_HeaderInfoFromByte(&back, b.data(), 0), 0);
  EXPECT_EQ(SegmentMatching_HeaderInfoFromByte(nullptr, b.data(), 128), VKIP_ERR_NULL);
  EXPECT_EQ(SegmentMatching_HeaderInfoToByte(nullptr, &bytes, &length), 0);
  EXPECT_EQ(SegmentMatching_HeaderInfoToByte(&h, nullptr, &length), VKIP_ERR_NULL);
  // This copy shares its segments with h, which belong to the vector, so nothing is freed for it.
  SegmentHeaderInfo negative = h;
  negative.count = -1;
  EXPECT_EQ(SegmentMatching_HeaderInfoToByte(&negative, &bytes, &length), VKIP_ERR_PARAM);

  // Processing refusals.
  BitmapHolder page = formstest::ToBitmap(Form(0, 0));
  SegmentHeaderInfo out{};
  RECT r{};
  double score = 0;
  EXPECT_EQ(SegmentMatching_HeaderProcessing(nullptr, 100, 100, 1099, 160, 3, kBounds, &out), VKIP_ERR_NULL);
  EXPECT_EQ(SegmentMatching_HeaderProcessing(page.get(), 100, 100, 1099, 160, 3, kBounds, nullptr), VKIP_ERR_NULL);
  // Null bounds count as a bad parameter, unlike a null bitmap, rectangle or output, which give
  // the null code.
  EXPECT_EQ(SegmentMatching_HeaderProcessing(page.get(), 100, 100, 1099, 160, 3, nullptr, &out), VKIP_ERR_PARAM);
  EXPECT_EQ(SegmentMatching_HeaderProcessing(page.get(), 100, 100, 1099, 160, 0, kBounds, &out), VKIP_ERR_PARAM);
  EXPECT_EQ(SegmentMatching_HeaderProcessing2(page.get(), nullptr, 3, kBounds, &out), VKIP_ERR_NULL);
  SegmentHeaderInfo empty{};
  EXPECT_EQ(SegmentMatching_FilledProcessing(page.get(), &empty, &r, &score), VKIP_ERR_PARAM);
  EXPECT_EQ(SegmentMatching_FilledProcessing(page.get(), nullptr, &r, &score), VKIP_ERR_NULL);
  EXPECT_EQ(SegmentMatching_FilledProcessing(page.get(), &h, nullptr, &score), VKIP_ERR_NULL);
  // After all the refusals above the page must still have its 8 bits.
  EXPECT_EQ(page->bitDepth, 8);
}

// The bitmap checks of both processing exports: each refusal leaves the
// caller's bitmap as it was and nothing allocated.
TEST(SegmentMatching, BadBitmaps) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto fixture = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 300, 200, bits, bits == 16 ? 2 : 1,
                       nullptr, 1, nullptr, 0);
  };
  auto header = [](const vkiptest::CallInput& in) {
    SegmentHeaderInfo h{};
    const RECT r{10, 10, 289, 60};
    const int rc = SegmentMatching_HeaderProcessing2(in.bitmap, &r, 3, kBounds, &h);
    // Some of the inputs may be accepted, so blocks are released whenever there are any, without
    // looking at rc.
    if (h.segments) VK_FREE(h.segments);
    return rc;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(header, fixture, codes), "");
  std::vector<SegmentRecord> segs = {Block(5, 7, 60, 700), Block(300, 9, 80, 900)};
  const SegmentHeaderInfo h{segs.data(), 2, 0, 0.75, 0.1, 0.2, 0.3, 0.4};
  auto filled = [&h](const vkiptest::CallInput& in) {
    RECT r{};
    double score = 0;
    return SegmentMatching_FilledProcessing(in.bitmap, &h, &r, &score);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(filled, fixture, codes), "");
}

// Failing allocations and row calls in both processing exports, on dark
// and on white-on-black titles (the filled page is then inverted first).
TEST(SegmentMatching, FaultSweeps) {
  for (const bool whiteOnBlack : {false, true}) {
    SCOPED_TRACE(whiteOnBlack);
    // The top of the form, down to below the header row: a row fault is
    // tried at every row call, so the sweep's time grows with the square
    // of the page's height.
    auto page = [whiteOnBlack](int dx, int dy) {
      return [whiteOnBlack, dx, dy](BitmapRecord* out) {
        BitmapHolder b = formstest::ToBitmap(Form(dx, dy, whiteOnBlack));
        // A crop of 220 rows still holds the header moved by (40, 20), which covers rows 120 to
        // 180. The move by 120 rows used earlier would put it at 220 to 280, outside the crop.
        return CropImageCopy(out, b.get(), VKIP_BITMAP_RECORD_SIZE, 0, 0, 1300, 220);
      };
    };
    auto header = [](BitmapRecord* b) {
      SegmentHeaderInfo h{};
      const int rc = SegmentMatching_HeaderProcessing2(b, &kHeader, 3, kBounds, &h);
      // h starts empty on every run and its blocks are released whatever the code, so anything
      // still allocated afterwards was left by the call itself.
      if (h.segments) VK_FREE(h.segments);
      return rc;
    };
    const vkiptest::SweepReport learnt = vkiptest::RunFaultSweep(page(0, 0), header);
    EXPECT_EQ(learnt.failures, "");
    // An empty failure text would also come from a sweep that never reached a row call, so at
    // least one is required.
    EXPECT_GT(learnt.rowPoints, 0);

    BitmapHolder master = formstest::ToBitmap(Form(0, 0, whiteOnBlack));
    SegmentHeaderInfo h{};
    // Learnt once on the whole form and outside the sweep, so that the faults strike only the
    // processing of the filled page. Every run reads this same description.
    ASSERT_EQ(SegmentMatching_HeaderProcessing2(master.get(), &kHeader, 3, kBounds, &h), VKIP_OK);
    vkip::ScopedBlock<SegmentRecord> own(h.segments);
    auto filled = [&h](BitmapRecord* b) {
      RECT r{};
      double score = 0;
      return SegmentMatching_FilledProcessing(b, &h, &r, &score);
    };
    BitmapHolder probe;
    ASSERT_EQ(page(40, 20)(probe.get()), VKIP_OK);
    ASSERT_EQ(filled(probe.get()), VKIP_OK);  // the sweep starts from a found header
    const vkiptest::SweepReport found = vkiptest::RunFaultSweep(page(40, 20), filled);
    EXPECT_EQ(found.failures, "");
    EXPECT_GT(found.rowPoints, 0);
  }
}

}  // namespace
