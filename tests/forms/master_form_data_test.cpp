// Master-form bytes: a round trip that rebuilds the computed master, the
// layout of the blobs and a committed golden blob read field by field, the
// hardened reader against a table of corrupt arrays, and ownership under
// failing allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "forms_support.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_forms.h"
#include "vkipcore_formsdata.h"

namespace {

using formstest::BitmapHolder;
using formstest::Live;
using formstest::Outcome;
using formstest::Ink;
using formstest::ListOf;
using Bytes = std::vector<uint8_t>;

// Copies the w-th 32-bit word out in the machine's own byte order. memcpy puts no alignment demand
// on p, which may point into the middle of a byte vector, as the second blob's pointer does.
uint32_t Word(const uint8_t* p, size_t w) {
  uint32_t v;
  std::memcpy(&v, p + 4 * w, 4);
  return v;
}

// The bytes of a master of the pages (the list handed over as the export does).
Bytes MasterBytes(std::initializer_list<const BitmapRecord*> pages, int fieldFlag = 0,
                  const std::vector<RECT>& fields = {}) {
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  // The list made here is not destroyed afterwards, because the export takes it over. EXPECT is
  // used below since ASSERT cannot return from a function that yields a value.
  const int rc = clr_GetMasterInfoAsByteArray(0, ListOf(pages), fieldFlag, fields.empty() ? nullptr : fields.data(),
                                              static_cast<int>(fields.size()), &bytes, &length);
  EXPECT_EQ(rc, VKIP_OK);
  // A failed export gives an empty vector, since length then counts as 0; the caller has to check
  // for that before reading words from it. The exported buffer belongs to the caller and is freed
  // once copied.
  Bytes out(bytes, bytes + (rc == VKIP_OK ? length : 0));
  if (bytes) VK_FREE(bytes);
  return out;
}

// entries is the page's profileLength, not the group's own length: in the golden page the row
// group has length 120 while the array holds 320 entries. Both arrays must have that many, so
// callers compare profileLength first.
void ExpectSameGroup(const ProfileGroup& a, const ProfileGroup& b, int entries) {
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.start1, b.start1);
  EXPECT_EQ(a.end99, b.end99);
  EXPECT_EQ(a.start12, b.start12);
  EXPECT_EQ(a.end87, b.end87);
  EXPECT_EQ(a.extent, b.extent);
  EXPECT_EQ(0, std::memcmp(a.cumulative, b.cumulative, sizeof(int32_t) * static_cast<size_t>(entries)));
}

void ExpectSamePage(const PageFeatureRecord& a, const PageFeatureRecord& b) {
  // Fatal because L sizes each memcmp below. An ASSERT here leaves only this helper, so the
  // calling test goes on with the next page.
  ASSERT_EQ(a.profileLength, b.profileLength);
  const int L = a.profileLength;
  const size_t bytes = sizeof(int32_t) * static_cast<size_t>(L);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.objectCount, b.objectCount);
  EXPECT_EQ(a.separateCount, b.separateCount);
  EXPECT_EQ(a.keptInk, b.keptInk);
  EXPECT_EQ(a.totalInk, b.totalInk);
  EXPECT_EQ(a.aspect, b.aspect);
  ExpectSameGroup(a.rowProfile, b.rowProfile, L);
  ExpectSameGroup(a.columnProfile, b.columnProfile, L);
  EXPECT_EQ(a.widthSamples, b.widthSamples);
  EXPECT_EQ(a.heightSamples, b.heightSamples);
  EXPECT_EQ(0, std::memcmp(a.widthDistribution, b.widthDistribution, bytes));
  EXPECT_EQ(0, std::memcmp(a.heightDistribution, b.heightDistribution, bytes));
  EXPECT_EQ(0, std::memcmp(a.columnCoverage, b.columnCoverage, bytes));
  EXPECT_EQ(0, std::memcmp(a.rowCoverage, b.rowCoverage, bytes));
  EXPECT_EQ(0, std::memcmp(a.columnCoverageSquares, b.columnCoverageSquares, bytes));
  EXPECT_EQ(0, std::memcmp(a.rowCoverageSquares, b.rowCoverageSquares, bytes));
  EXPECT_EQ(a.rowCoverageEnd, b.rowCoverageEnd);
  EXPECT_EQ(a.columnCoverageEnd, b.columnCoverageEnd);
  EXPECT_EQ(a.fieldFlag, b.fieldFlag);
  ASSERT_EQ(a.fieldCount, b.fieldCount);
  // With no fields the rectangle pointers may be null, and memcmp must not be given a null pointer
  // even for zero bytes.
  if (a.fieldCount) {
    EXPECT_EQ(0, std::memcmp(a.fieldRects, b.fieldRects, sizeof(RECT) * a.fieldCount));
  }
  for (uint32_t k = 0; k < a.objectCount; ++k) {
    const ObjectRecord &x = a.objects[k], &y = b.objects[k];
    // A blob spends 20 bytes on each object, enough for four coordinates and one more word. Width,
    // height, area and aspect therefore have to be worked out again by the reader, and are
    // compared here with the computed ones.
    EXPECT_TRUE(x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom &&
                x.width == y.width && x.height == y.height && x.area == y.area && x.aspect == y.aspect &&
                ObjectWord(x, 11) == ObjectWord(y, 11))
        << k;
  }
}

// Builds the same two-page master by two routes, from the images and from exported bytes, then
// compares the stored records and after that the results of identifying filled forms with each.
TEST(MasterFormData, RoundTripRebuildsTheComputedMaster) {
  BitmapHolder m0 = formstest::ToBitmap(formstest::DrawMaster(0)), m2 = formstest::ToBitmap(formstest::DrawMaster(2));
  const std::vector<RECT> fields = {{100, 300, 400, 340}, {500, 700, 900, 760}};
  // Taken after the master pages exist and compared after the inner block closes, so that the
  // holders and outcomes of the block have released their memory by then.
  const Live live;
  {
    const Bytes bytes = MasterBytes({m0.get(), m2.get()}, 1, fields);
    ASSERT_FALSE(bytes.empty());
    // Exporting the same input twice has to give identical bytes, so nothing that varies between
    // calls, such as an address or uninitialised padding, may reach the blob.
    EXPECT_EQ(MasterBytes({m0.get(), m2.get()}, 1, fields), bytes);

    FormsIdentifier* computed = clr_FormsIdentifier();
    FormsIdentifier* loaded = clr_FormsIdentifier();
    // Each identifier gets a list of its own, because a successful add hands the list over and
    // clr_free later releases it. A shared list would be released twice.
    ASSERT_EQ(clr_AddMasterForm(computed, ListOf({m0.get(), m2.get()}), 1, fields.data(), 2), VKIP_OK);
    ASSERT_EQ(clr_AddMasterFormFromXMLData(loaded, ListOf({m0.get(), m2.get()}), bytes.data()), VKIP_OK);
    ASSERT_EQ(clr_GetMasterformsNumber(loaded), 1);
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(p);
      ExpectSamePage(*computed->masters[0]->pages[p], *loaded->masters[0]->pages[p]);
      // The loaded master reads its images from its own list, at their
      // depth: its pages hold no copy.
      EXPECT_EQ(loaded->masters[0]->pages[p]->pageBitmap, nullptr);
      BitmapRecord item{};
      ASSERT_EQ(ImageListGet(loaded->masters[0]->bitmapList, p, &item, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
      EXPECT_EQ(item.bitDepth, 8);
    }

    // Both identify the same forms the same way: two filled pages, and one
    // page alone through the fallback (band profiles of the stored page).
    Ink f0 = formstest::DrawMaster(0), f2 = formstest::DrawMaster(2);
    formstest::Scrawl(f0, 5, 5);
    formstest::Scrawl(f2, 6, 5);
    BitmapHolder b0 = formstest::ToBitmap(f0), b2 = formstest::ToBitmap(f2);
    for (bool onePage : {false, true}) {
      SCOPED_TRACE(onePage);
      Outcome a, b;
      a.list = onePage ? ListOf({b0.get()}) : ListOf({b0.get(), b2.get()});
      b.list = onePage ? ListOf({b0.get()}) : ListOf({b0.get(), b2.get()});
      clr_Identify(computed, a.list, &a.r);
      clr_Identify(loaded, b.list, &b.r);
      // Without these two checks, a pair of runs that both found no master could pass the
      // comparisons that follow.
      ASSERT_NE(a.r.pMasterForm, nullptr);
      ASSERT_NE(b.r.pMasterForm, nullptr);
      // Costs, scales and shifts are compared exactly, without a tolerance: equal records and
      // equal input must lead to equal arithmetic.
      EXPECT_EQ(a.r.MatchCost, b.r.MatchCost);
      for (int p = 0; p < (onePage ? 1 : 2); ++p) {
        EXPECT_EQ(a.r.IsAlignmentFound[p], b.r.IsAlignmentFound[p]);
        EXPECT_EQ(a.r.Scale[p], b.r.Scale[p]);
        EXPECT_EQ(a.r.HorizShift[p], b.r.HorizShift[p]);
        EXPECT_EQ(a.r.VertShift[p], b.r.VertShift[p]);
      }
    }
    clr_free(computed);
    clr_free(loaded);
  }
  EXPECT_TRUE(live.Same());
}

// A small page: a ruled frame with a hole over 59 pixels, and a few glyphs.
BitmapHolder SmallPage(int variant = 0) {
  // The ink adds up to 1508: the outer frame 91*81 - 85*75 = 996, the box 8*16 = 128, the small
  // frame 16*21 - 12*17 = 132 and the last box 21*12 = 252. variant moves only the first box; at 6
  // it covers columns 26 to 33, still clear of both frames.
  Ink ink(160, 120);
  ink.Frame(10, 10, 100, 90, 3);
  ink.Box(20 + variant, 20, 27 + variant, 35);
  ink.Frame(40, 30, 55, 50, 2);
  ink.Box(120, 60, 140, 71);
  return formstest::ToBitmap(ink, 1);
}

// Checks first the structure of a two-page export through its header words, then a stored one-page
// blob against numbers that follow from the drawing in SmallPage.
TEST(MasterFormData, BlobLayoutAndTheGoldenBlob) {
  using namespace vkip_formsdata;
  BitmapHolder a = SmallPage(0), b = SmallPage(6);
  const Bytes two = MasterBytes({a.get(), b.get()});
  ASSERT_GE(two.size(), 2 * kHeaderBytes);
  const uint8_t* first = two.data();
  // Blobs lie end to end and each states its full size, header included, so the first size is also
  // the offset of the second blob.
  const uint32_t size1 = Word(first, kWordSize);
  ASSERT_LT(size1, two.size());
  const uint8_t* second = first + size1;
  EXPECT_EQ(Word(first, kWordPageCount), 2u);
  EXPECT_EQ(Word(second, kWordPageCount), 2u);
  EXPECT_EQ(size1 + Word(second, kWordSize), two.size());
  for (const uint8_t* blob : {first, second}) {
    const uint32_t K = Word(blob, kWordObjectCount), S = Word(blob, kWordSeparateCount);
    const uint32_t L = Word(blob, kWordProfileLength);
    EXPECT_EQ(Word(blob, kWordFieldFlag), 0u);
    EXPECT_EQ(Word(blob, kWordFieldCount), 0u);
    // The header takes 416 bytes, an object 20 and a separate object 16; 40 L leaves room for ten
    // arrays of L 32-bit words.
    EXPECT_EQ(Word(blob, kWordSize), 416 + 20 * K + 16 * S + 40 * L);  // section E empty
    // L is twice the larger page side, here 2 * 160 for a page of 160 by 120.
    EXPECT_EQ(L, 2u * 160);
    for (size_t w = kWordSectionSlots; w < kHeaderWords; ++w) EXPECT_EQ(Word(blob, w), 0u) << w;
    const BlobLayout lay = LayoutOf(K, S, L, 0);
    // Everything after the eighth array has to be zero. With no field rectangles that stretch runs
    // to the end of the blob.
    for (uint64_t i = lay.arrays + 8 * lay.arrayBytes; i < lay.size; ++i) ASSERT_EQ(blob[i], 0) << i;
  }

  // The committed blob of SmallPage(0): read back field by field, and the
  // writer still writes exactly it.
  std::ifstream in(vkiptest::SourcePath("tests/forms/data/golden-master-blob.bin"), std::ios::binary);
  ASSERT_TRUE(in.good());
  const Bytes golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(MasterBytes({a.get()}), golden);
  // 416 + 80 + 16 + 12800 = 13312, the same number the size word holds in the table below.
  ASSERT_EQ(golden.size(), 416u + 20 * 4 + 16 * 1 + 40 * 320);
  const uint8_t* g = golden.data();
  // Page count, size, width, height, kept ink, L, coverage ends, too many,
  // samples, K, S; then the row and column percentile words.
  const uint32_t head[] = {1, 13312, 160, 120, 1508, 320, 91, 142, 0, 3, 4, 4, 1};
  for (size_t w = 0; w < std::size(head); ++w) EXPECT_EQ(Word(g, w), head[w]) << w;
  // The order is that of ProfileGroup: length, start1, end99, start12, end87, extent. The extent
  // is end87 minus start12: 87 - 12 = 75 for rows and 124 - 12 = 112 for columns, which also gives
  // the aspect of 112 / 75.
  const uint32_t rows[] = {120, 10, 89, 12, 87, 75}, cols[] = {160, 10, 138, 12, 124, 112};
  for (size_t w = 0; w < 6; ++w) {
    EXPECT_EQ(Word(g, kWordRowGroup + w), rows[w]) << w;
    EXPECT_EQ(Word(g, kWordColumnGroup + w), cols[w]) << w;
  }
  EXPECT_EQ(Word(g, kWordTotalInk), 1508u);

  FormsIdentifier* id = clr_FormsIdentifier();
  ASSERT_EQ(AddMasterFormFromBytes(id, ListOf({a.get()}), g, golden.size()), VKIP_OK);
  const PageFeatureRecord& p = *id->masters[0]->pages[0];
  EXPECT_EQ(p.keptInk, 1508);
  EXPECT_EQ(p.totalInk, 1508);
  EXPECT_EQ(p.rowProfile.extent, 75);
  EXPECT_EQ(p.columnProfile.extent, 112);
  EXPECT_FLOAT_EQ(p.aspect, 112.0f / 75.0f);
  // Object boxes start one row above the ink and end one column after it: the frame drawn from
  // (10, 10) to (100, 90) is recorded as 10, 9, 101, 90.
  const RECT rects[4] = {{10, 9, 101, 90}, {20, 19, 28, 35}, {40, 29, 56, 50}, {120, 59, 141, 71}};
  ASSERT_EQ(p.objectCount, 4u);
  for (int k = 0; k < 4; ++k) {
    const ObjectRecord& o = p.objects[k];
    EXPECT_TRUE(o.left == rects[k].left && o.top == rects[k].top && o.right == rects[k].right &&
                o.bottom == rects[k].bottom)
        << k << ": " << o.left << "," << o.top << "," << o.right << "," << o.bottom;
    EXPECT_EQ(o.width, rects[k].right - rects[k].left + 1);
    EXPECT_EQ(o.height, rects[k].bottom - rects[k].top + 1);
    EXPECT_EQ(o.area, o.width * o.height);
  }
  // The profiles are running sums, so the entry of the last column, 159, and that of the last row,
  // 119, both equal the whole ink.
  EXPECT_EQ(p.columnProfile.cumulative[159], 1508);
  EXPECT_EQ(p.rowProfile.cumulative[119], 1508);
  EXPECT_EQ(p.widthSamples, 3);
  EXPECT_EQ(p.heightSamples, 4);
  EXPECT_EQ(p.columnCoverageEnd, 142);
  EXPECT_EQ(p.rowCoverageEnd, 91);
  ASSERT_EQ(p.separateCount, 1u);
  // This is the hole of the outer frame, columns 13 to 97 and rows 13 to 87, widened by the same
  // row above and column after. The small frame's hole, 12 by 17, gets no record.
  const ObjectRecord& sep = p.separateObjects[0];
  EXPECT_TRUE(sep.left == 13 && sep.top == 12 && sep.right == 98 && sep.bottom == 87);
  // Word 11 is 1 for the two frames and 0 for the two solid boxes.
  const int32_t word11[4] = {1, 0, 1, 0};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ObjectWord(p.objects[k], 11), word11[k]) << k;
  clr_free(id);
}

// One way to damage a valid byte array: change edits a fresh copy in place, and name labels the
// row in the test output.
struct Corrupt {
  const char* name;
  std::function<void(Bytes&)> change;
  bool needsLength;  // only a reader that knows the length can tell
};

// Every row is refused with -1 by the length-taking reader (and by the
// flat export unless only the length shows the fault), leaving the
// identifier, the list and the heap as they were.
TEST(MasterFormData, HardenedReaderRefusesCorruptArrays) {
  using namespace vkip_formsdata;
  // The two pages differ, so the pixel check on list item 1 further down can tell them apart.
  BitmapHolder a = SmallPage(0), b = SmallPage(6);
  const Bytes valid = MasterBytes({a.get(), b.get()}, 1, {{5, 5, 60, 40}});
  const uint32_t size1 = Word(valid.data(), kWordSize);
  const BlobLayout lay = LayoutOf(Word(valid.data(), kWordObjectCount), Word(valid.data(), kWordSeparateCount),
                                  Word(valid.data(), kWordProfileLength), Word(valid.data(), kWordFieldCount));
  // The offsets used by the rows and cuts below come from this layout, so it must agree with the
  // size the writer stored.
  ASSERT_EQ(lay.size, size1);
  // Overwrites one header word of the first blob, or of the second, whose start is read from the
  // first blob's size word. The returned closure holds word and v by value, since it runs long
  // after this call has returned.
  auto set = [](size_t blob, size_t word, uint32_t v) {
    return [=](Bytes& x) {
      const size_t at = blob == 0 ? 0 : Word(x.data(), kWordSize);
      std::memcpy(x.data() + at + 4 * word, &v, 4);
    };
  };
  // Changes both blobs alike, so that a page count of 401 is refused for its size and not because
  // the two counts disagree.
  auto both = [](size_t word, uint32_t v) {
    return [=](Bytes& x) {
      std::memcpy(x.data() + 4 * word, &v, 4);
      std::memcpy(x.data() + Word(x.data(), kWordSize) + 4 * word, &v, 4);
    };
  };
  auto cut = [](uint64_t n) { return [=](Bytes& x) { x.resize(static_cast<size_t>(n)); }; };
  // Several counts are picked to overflow 32-bit sizes: 16 * 0x10000000 is exactly 2^32 and wraps
  // to 0, and 40 * 0x08000000 wraps to 2^30. Others just miss a limit: a right edge of 0xA0 = 160
  // on a page whose last column is 159, or width 159 where L = 320 needs 160. The byte strings are
  // little-endian words.
  std::vector<Corrupt> rows = {
      {"word 1 zero", set(0, kWordSize, 0), false},
      {"word 1 four more", set(0, kWordSize, size1 + 4), false},
      {"word 1 four less", set(0, kWordSize, size1 - 4), false},
      {"K huge", set(0, kWordObjectCount, 0x7FFFFFFF), false},
      {"S huge", set(0, kWordSeparateCount, 0x10000000), false},
      {"40 L past 32 bits", set(0, kWordProfileLength, 0x08000000), false},
      {"F huge", set(0, kWordFieldCount, 0x40000000), false},
      {"L not twice the larger side", set(0, kWordWidth, 159), false},
      {"width 0", set(1, kWordWidth, 0), false},
      {"object right past the page", [&](Bytes& x) { std::memcpy(x.data() + lay.objects + 8, "\xA0\0\0\0", 4); },
       false},
      {"object top above the page", [&](Bytes& x) { std::memcpy(x.data() + lay.objects + 4, "\xFF\xFF\xFF\xFF", 4); },
       false},
      {"separate object left after right",
       [&](Bytes& x) { std::memcpy(x.data() + lay.separateObjects, "\x70\0\0\0", 4); }, false},
      {"field rectangle below the page",
       [&](Bytes& x) { std::memcpy(x.data() + lay.fieldRects + 12, "\x79\0\0\0", 4); }, false},
      {"row percentile at the length", set(0, kWordRowGroup + 1, 120), false},
      {"column percentile negative", set(1, kWordColumnGroup + 4, 0xFFFFFFFF), false},
      {"page counts differ between blobs", set(1, kWordPageCount, 3), false},
      {"page count 401", both(kWordPageCount, 401), false},
      {"trailing bytes", [](Bytes& x) { x.resize(x.size() + 4, 0); }, true},
      {"one byte short", cut(valid.size() - 1), true},
  };
  // Cuts at the starts of sections and around the headers. Where a header survives, its words
  // still describe a whole blob, so only the length tells that data is gone.
  const uint64_t bounds[] = {0,
                             kHeaderBytes - 1,
                             kHeaderBytes,
                             lay.objectWords,
                             lay.separateObjects,
                             lay.arrays,
                             lay.arrays + 5 * lay.arrayBytes,
                             lay.fieldRects,
                             size1,
                             size1 + kHeaderBytes};
  for (uint64_t n : bounds) rows.push_back({"truncated at a section boundary", cut(n), true});

  const Live live;
  FormsIdentifier* id = clr_FormsIdentifier();
  VKImageList* held = ListOf({a.get(), b.get()});
  // One good master goes in first, so the count of 1 checked after each refusal shows that nothing
  // was added and nothing lost. held now belongs to id.
  ASSERT_EQ(AddMasterFormFromBytes(id, held, valid.data(), valid.size()), VKIP_OK);
  for (const Corrupt& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes x = valid;
    row.change(x);
    VKImageList* list = ListOf({a.get(), b.get()});
    EXPECT_EQ(AddMasterFormFromBytes(id, list, x.data(), x.size()), VKIP_ERR_FAIL);
    // The flat export is given no length: on a shortened array it would read past the end, and it
    // could not notice trailing bytes at all.
    if (!row.needsLength) {
      EXPECT_EQ(clr_AddMasterFormFromXMLData(id, list, x.data()), VKIP_ERR_FAIL);
    }
    EXPECT_EQ(clr_GetMasterformsNumber(id), 1);
    int32_t n = 0;
    ASSERT_EQ(ImageListCount(list, &n), VKIP_OK);
    EXPECT_EQ(n, 2);
    BitmapRecord item{};
    ASSERT_EQ(ImageListGet(list, 1, &item, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    // A refused call must leave the list whole and still ours, so its second page is compared
    // pixel by pixel before the list is destroyed.
    EXPECT_TRUE(vkiptest::ComparePixels(item, *b).same());
    DestroyImageList(list);
  }
  // The list must hold the pages the bytes describe.
  for (int pages : {1, 3}) {
    VKImageList* list = pages == 1 ? ListOf({a.get()}) : ListOf({a.get(), b.get(), a.get()});
    EXPECT_EQ(AddMasterFormFromBytes(id, list, valid.data(), valid.size()), VKIP_ERR_FAIL) << pages;
    EXPECT_EQ(clr_AddMasterFormFromXMLData(id, list, valid.data()), VKIP_ERR_FAIL) << pages;
    DestroyImageList(list);
  }
  // Null arguments and refused identifiers.
  VKImageList* list = ListOf({a.get(), b.get()});
  // Missing bytes have their own code, while a missing list or identifier gives the general
  // failure.
  EXPECT_EQ(clr_AddMasterFormFromXMLData(id, list, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(clr_AddMasterFormFromXMLData(id, nullptr, valid.data()), VKIP_ERR_FAIL);
  EXPECT_EQ(clr_AddMasterFormFromXMLData(nullptr, list, valid.data()), VKIP_ERR_FAIL);
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  // Starts at 7 so that a write to it by a refused call would show.
  int32_t length = 7;
  EXPECT_EQ(clr_GetMasterInfoAsByteArray(0, list, 0, nullptr, 0, nullptr, &length), VKIP_ERR_NULL);
  EXPECT_EQ(clr_GetMasterInfoAsByteArray(0, list, 0, nullptr, 0, &out, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(clr_GetMasterformsNumber(id), 1);
  DestroyImageList(list);  // still ours: nothing took it
  clr_free(id);
  EXPECT_TRUE(live.Same());
}

// Failing allocations and row calls: -1 (or the page copy's code), no bytes
// handed out, nothing left behind; the lists as documented.
TEST(MasterFormData, FaultSweepOverBothExports) {
  auto page = [](BitmapRecord* out) {
    BitmapHolder b = formstest::ToBitmap(formstest::DrawMaster(1, 300, 420));
    return DuplicateImage(out, b.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  auto write = [](BitmapRecord* b) {
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int rc = clr_GetMasterInfoAsByteArray(0, ListOf({b}), 0, nullptr, 0, &bytes, &length);
    // A failed export must leave the pointer null and the length 0. If it does not, -99 replaces
    // its code to set this apart from an ordinary failure.
    if (rc != VKIP_OK && (bytes != nullptr || length != 0)) rc = -99;
    if (bytes) VK_FREE(bytes);
    return rc;
  };
  vkiptest::SweepReport w = vkiptest::RunFaultSweep(page, write);
  EXPECT_EQ(w.failures, "");
  // Guards against a sweep that passes only because it met hardly any allocations to fail.
  EXPECT_GT(w.allocPoints, 10);

  BitmapHolder ref;
  ASSERT_EQ(page(ref.get()), VKIP_OK);
  // Exported before the sweep starts, so the injected failures fall on loading alone.
  const Bytes bytes = MasterBytes({ref.get()});
  auto load = [&](BitmapRecord* b) {
    FormsIdentifier* id = clr_FormsIdentifier();
    VKImageList* list = ListOf({b});
    // The identifier and the list are created inside the swept call, so either may be missing or
    // the identifier not ready; that counts as an ordinary failure.
    int rc = id && id->ready && list ? clr_AddMasterFormFromXMLData(id, list, bytes.data()) : VKIP_ERR_FAIL;
    if (rc != VKIP_OK) {
      // After a failure the list is still ours to destroy. After a success it belongs to the
      // identifier and goes with clr_free, so destroying it here as well would free it twice.
      DestroyImageList(list);
    } else if (clr_GetMasterformsNumber(id) != 1) {
      rc = -99;
    }
    clr_free(id);
    return rc;
  };
  vkiptest::SweepReport l = vkiptest::RunFaultSweep(page, load);
  EXPECT_EQ(l.failures, "");
  EXPECT_GT(l.allocPoints, 10);
}

}  // namespace
