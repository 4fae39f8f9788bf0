// Bitmap record life, copies, crops, rows and lists.
#include "vkbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Tests the life of a bitmap record: creation, deep and shallow copies, crops, row access,
// palettes, conversion between memory kinds, and lists of records. The records are plain structs
// without destructors, so each test pairs creation with FreeImageData by hand, and several compare
// VkbLiveAllocations before and after to catch leaks or lost blocks. Fault injection makes the
// n-th allocation or row call fail, and guard bytes of 0x5A show writes beyond an older, shorter
// record. Pixel calls take the row before the column, and a result of 1 means success.
const uint32_t kSize = VKB_BITMAP_RECORD_SIZE;

// Fills every stored row with a pattern depending on row and byte.
void fillPattern(BitmapRecord* b) {
  // The byte value is (y * 31 + i * 7 + 1) modulo 256, so byte 24 of row 2 is 62 + 168 + 1 = 231.
  // Padding bytes are filled as well.
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < b->pixelHeight; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
    ASSERT_EQ(WriteImageRow(b, row.data(), y, b->rowStride), 1);
  }
}

// Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros return without a value, which
// a function returning a vector does not allow.
std::vector<uint8_t> rowOf(const BitmapRecord* b, int y) {
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  EXPECT_EQ(ReadImageRow(b, row.data(), y, b->rowStride), 1);
  return row;
}

// A bit depth with the channel order handed to CreateImage beside it.
struct DepthCase {
  int bits;
  int order;
};

// The parameter joins a depth case with a memory kind, so the same test body runs for each pair.
class VkbRecordDepth : public ::testing::TestWithParam<std::tuple<DepthCase, uint32_t>> {};

TEST_P(VkbRecordDepth, CreateDuplicateCropFree) {
  const DepthCase dc = std::get<0>(GetParam());
  const uint32_t kind = std::get<1>(GetParam());
  // Taken before any record exists, so the check at the end covers all three records.
  const long base = VkbLiveAllocations();
  {
    BitmapRecord a, d, c;
    std::memset(&d, 0xCD, sizeof d);  // garbage: DuplicateImage must not read it
    std::memset(&c, 0xCD, sizeof c);
    ASSERT_EQ(CreateImage(&a, kSize, kind, 13, 5, dc.bits, dc.order, nullptr, 1, nullptr, 0), 1);
    // Rows are rounded up to whole 32-bit words. At 3 bits, 13 pixels need 39 bits, which gives 2
    // words or 8 bytes; at 24 bits, 312 bits give 40 bytes.
    EXPECT_EQ(a.rowStride, ((13 * dc.bits + 31) / 32) * 4);
    EXPECT_TRUE(a.stateFlags & VKB_STATE_ALLOCATED);
    if (kind == VKB_KIND_ROWSTORE) {
      EXPECT_TRUE(a.stateFlags & VKB_STATE_ROWSTORE3);
      EXPECT_FALSE(a.stateFlags & VKB_STATE_ADDRESSABLE);
      // Opening access on a row store succeeds but yields no pointer, so code that walks pixelData
      // must test for null and fall back on row calls.
      ASSERT_EQ(BeginImageAccess(&a, 0), 1);
      EXPECT_EQ(a.pixelData, nullptr);
      EXPECT_EQ(EndImageAccess(&a, 1, 1), 1);
    } else {
      EXPECT_TRUE(a.stateFlags & VKB_STATE_ADDRESSABLE);
    }
    for (uint8_t v : rowOf(&a, 4)) ASSERT_EQ(v, 0);  // zero-filled
    fillPattern(&a);

    ASSERT_EQ(DuplicateImage(&d, &a, kSize), 1);
    EXPECT_EQ(d.bitDepth, dc.bits);
    for (int y = 0; y < 5; ++y) EXPECT_EQ(rowOf(&d, y), rowOf(&a, y));
    // Limited to depths that have a palette. Two records without one would both hold null, and the
    // inequality would fail for no reason.
    if (dc.bits <= 8) {
      EXPECT_NE(d.paletteEntries, a.paletteEntries);
    }
    // Own data: writing the copy leaves the source alone.
    std::vector<uint8_t> ones(static_cast<size_t>(d.rowStride), 0xFF);
    ASSERT_EQ(WriteImageRow(&d, ones.data(), 0, d.rowStride), 1);
    // Row 0 of the pattern starts with the bytes 1, 8, 15, so it equals the all-ones row only if
    // the write went through to the source.
    EXPECT_NE(rowOf(&a, 0), ones);

    // Crop of the pixel rectangle (3, 1)-(10, 4): compare pixel by pixel.
    ASSERT_EQ(CropImageCopy(&c, &a, kSize, 3, 1, 7, 3), 1);
    EXPECT_EQ(c.pixelWidth, 7);
    EXPECT_EQ(c.pixelHeight, 3);
    // Compared by colour because the crop's left edge is not byte aligned at every depth: at 1 bit
    // it starts 3 bits into a byte and at 3 bits 9 bits into the row, so the stored bytes differ
    // even when the pixels agree.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x)
        ASSERT_EQ(ReadPixelColor(&c, y, x), ReadPixelColor(&a, y + 1, x + 3)) << y << "," << x;

    EXPECT_EQ(FreeImageData(&a), 1);
    // The cleared flag marks the record as empty, which lets the second free below succeed without
    // releasing anything twice.
    EXPECT_FALSE(a.stateFlags & VKB_STATE_ALLOCATED);
    EXPECT_EQ(FreeImageData(&a), 1);  // nothing left to free
    EXPECT_EQ(FreeImageData(&d), 1);
    EXPECT_EQ(FreeImageData(&c), 1);
  }
  EXPECT_EQ(VkbLiveAllocations(), base);
}

// Nine depths with two memory kinds make 18 runs.
INSTANTIATE_TEST_SUITE_P(
    Depths, VkbRecordDepth,
    ::testing::Combine(::testing::Values(DepthCase{1, 0}, DepthCase{3, 0}, DepthCase{8, 2}, DepthCase{12, 2},
                                         DepthCase{16, 2}, DepthCase{24, 1}, DepthCase{32, 1},
                                         DepthCase{48, 1}, DepthCase{64, 0}),
                       ::testing::Values(VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE)));

// Each refusal has its own code: wrong record size, unsupported depth, bad dimensions or window,
// and a record without data.
TEST(VkbRecord, RefusedArguments) {
  BitmapRecord b;
  EXPECT_EQ(CreateImage(&b, 100, 1, 4, 4, 8, 2, nullptr, 1, nullptr, 0), VKB_ERR_SIZE);
  EXPECT_EQ(CreateImage(&b, kSize, 1, 4, 4, 9, 2, nullptr, 1, nullptr, 0), VKB_ERR_DEPTH);
  EXPECT_EQ(CreateImage(&b, kSize, 1, 0, 4, 8, 2, nullptr, 1, nullptr, 0), VKB_ERR_PARAM);
  ASSERT_EQ(CreateImage(&b, kSize, 1, 4, 4, 8, 2, nullptr, 1, nullptr, 0), 1);
  BitmapRecord d;
  EXPECT_EQ(DuplicateImage(&d, &b, 200), VKB_ERR_SIZE);
  EXPECT_EQ(CropImageCopy(&d, &b, kSize, 4, 0, 2, 2), VKB_ERR_PARAM);  // outside
  EXPECT_EQ(CopyImageRecord(&d, &b, 0), VKB_ERR_SIZE);
  // The record itself stays usable as an argument after the free; later calls find no data in it
  // and say so.
  FreeImageData(&b);
  EXPECT_EQ(DuplicateImage(&d, &b, kSize), VKB_ERR_NOBITMAP);  // no data
  uint8_t row[4];
  EXPECT_EQ(ReadImageRow(&b, row, 0, 4), VKB_ERR_NOBITMAP);
}

TEST(VkbRecord, DefaultPalettesAndGivenData) {
  BitmapRecord b;
  ASSERT_EQ(CreateImage(&b, kSize, 1, 8, 2, 1, 0, nullptr, 1, nullptr, 0), 1);
  // With no palette given, a 1-bit record gets two entries, black for index 0 and white for index
  // 1.
  ASSERT_EQ(b.paletteCount, 2u);
  EXPECT_EQ(ReadPixelColor(&b, 0, 0), 0u);
  // The leftmost pixel is the highest bit, so column 3 is 0x80 >> 3 = 0x10, the byte expected
  // next.
  ASSERT_EQ(WritePixelColor(&b, 0, 3, 0xFFFFFF), 1);
  EXPECT_EQ(rowOf(&b, 0)[0], 0x10);  // set bit means white
  EXPECT_EQ(ReadPixelColor(&b, 0, 3), 0xFFFFFFu);
  // The record has two rows, so row 2 is past the end. The answer 0xFFFFFFFF has its top byte set
  // and cannot be mistaken for white, 0x00FFFFFF.
  EXPECT_EQ(ReadPixelColor(&b, 2, 0), 0xFFFFFFFFu);  // outside
  EXPECT_EQ(ReadPixelColor(&b, 0, -1), 0xFFFFFFFFu);
  FreeImageData(&b);

  // Given palette and data; the data are rows of rowStride bytes.
  RGBQUAD pal[4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
  const uint8_t data[8] = {0x1B, 0, 0, 0, 0xE4, 0, 0, 0};  // 00 01 10 11 / 11 10 01 00
  ASSERT_EQ(CreateImage(&b, kSize, 1, 4, 2, 2, 0, pal, 1, data, sizeof data), 1);
  // RGBQUAD stores blue, green, red. Pixel 1 of row 0 has index 1, the entry {4, 5, 6}, which
  // reads as RGB(6, 5, 4).
  EXPECT_EQ(ReadPixelColor(&b, 0, 1), RGB(6, 5, 4));
  EXPECT_EQ(ReadPixelColor(&b, 1, 0), RGB(12, 11, 10));
  RGBQUAD out[6];
  // Returns the number of entries copied: starting at entry 1 of 4, three are left although six
  // were asked for.
  EXPECT_EQ(ReadImagePalette(&b, 1, 6, out), 3);
  EXPECT_EQ(out[0].rgbBlue, 4);
  std::memset(out, 0xEE, sizeof out);
  // Unlike the call above, this one returns the success code, not a count, and zeroes the slots
  // beyond the palette, as the 0xEE filling makes visible.
  EXPECT_EQ(ReadImagePaletteAll(&b, 0, 6, out), 1);
  EXPECT_EQ(out[3].rgbRed, 12);
  EXPECT_EQ(out[5].rgbRed, 0);  // past the palette
  FreeImageData(&b);
}

TEST(VkbRecord, ShallowCopySharesDeepCopyOwns) {
  BitmapRecord a, s, d;
  ASSERT_EQ(CreateImage(&a, kSize, 1, 9, 3, 8, 2, nullptr, 1, nullptr, 0), 1);
  // The copy takes over the pointers, so both records name the same blocks and just one of them
  // may be freed.
  ASSERT_EQ(CopyImageRecord(&s, &a, kSize), 1);
  EXPECT_EQ(s.storage, a.storage);
  EXPECT_EQ(s.paletteEntries, a.paletteEntries);
  ASSERT_EQ(DuplicateImage(&d, &a, kSize), 1);
  EXPECT_NE(d.storage, a.storage);
  // Nine 8-bit pixels take 72 bits, rounded up to 3 words, hence 12 bytes.
  uint8_t row[12] = {9, 9, 9};
  ASSERT_EQ(WriteImageRow(&s, row, 1, 12), 1);
  EXPECT_EQ(rowOf(&a, 1)[0], 9);  // same pixels
  // The duplicate was made before the write, so it still has the zeros from creation.
  EXPECT_EQ(rowOf(&d, 1)[0], 0);
  // From here on the pointers in s are stale and s must not be used.
  FreeImageData(&a);  // s shared it; not freed again
  FreeImageData(&d);
}

TEST(VkbRecord, RecordWrappingForeignMemory) {
  // A record made by hand around a buffer of its own: rows work, a duplicate
  // owns its data, and freeing never touches the foreign buffer.
  uint8_t pixels[2 * 8] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  BitmapRecord w;
  // Zeroing first leaves storage and the palette and region pointers null, so the record names no
  // block that the library would have to release.
  std::memset(&w, 0, sizeof w);
  w.recordSize = kSize;
  w.pixelData = pixels;
  w.pixelWidth = 8;
  w.pixelHeight = 2;
  w.bitDepth = 8;
  w.rowStride = 8;
  w.channelOrder = 2;
  // Without these flags the record would not count as holding directly reachable pixels;
  // CreateImage sets both for a conventional image.
  w.stateFlags = VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE;
  EXPECT_EQ(rowOf(&w, 1)[0], 9);
  BitmapRecord d;
  ASSERT_EQ(DuplicateImage(&d, &w, kSize), 1);
  EXPECT_NE(d.pixelData, pixels);
  EXPECT_EQ(rowOf(&d, 1), rowOf(&w, 1));
  EXPECT_EQ(FreeImageData(&d), 1);
  EXPECT_EQ(FreeImageData(&w), 1);
  // Reads the buffer after both frees to show that its contents survived.
  EXPECT_EQ(pixels[15], 16);
}

TEST(VkbRecord, OlderRecordsGetOnlyTheirBytes) {
  const uint32_t old = VKB_BITMAP_RECORD_SIZE_OLD;
  // The bytes between the older size and the full struct serve as the guard; they keep 0x5A unless
  // something writes past the older record.
  struct Guarded {
    BitmapRecord rec;
    unsigned char tail[8];
  };
  Guarded g;
  std::memset(&g, 0x5A, sizeof g);
  BitmapRecord a;
  ASSERT_EQ(CreateImage(&a, kSize, 1, 5, 5, 16, 2, nullptr, 1, nullptr, 0), 1);
  // Gives the source a table whose field lies in the newer part of the record, so the copies below
  // have something they must leave out.
  a.lut16Entries = static_cast<uint16_t*>(VK_ALLOC_ZEROED(4 * 4, 2));
  a.lut16Count = 4;
  // A 176-byte destination receives 176 bytes even when 216 are asked.
  g.rec.recordSize = old;
  // The size stored in the destination limits the copy, even though the caller passes the larger
  // one.
  ASSERT_EQ(CopyImageRecord(&g.rec, &a, kSize), 1);
  EXPECT_EQ(g.rec.recordSize, old);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&g.rec);
  for (size_t i = old; i < sizeof(BitmapRecord); ++i) ASSERT_EQ(bytes[i], 0x5A) << i;

  // Duplicating into an older record: no 16-bit table, nothing written past.
  std::memset(&g, 0x5A, sizeof g);
  // The shallow copy in g owned nothing, so overwriting it without a free loses no memory. The
  // count includes the pixels of a and its table.
  const long before = VkbLiveAllocations();
  // Here recordSize holds filler bytes, so the size argument is what marks the destination as an
  // older record.
  ASSERT_EQ(DuplicateImage(&g.rec, &a, old), 1);
  EXPECT_EQ(g.rec.recordSize, old);
  for (size_t i = old; i < sizeof(BitmapRecord); ++i) ASSERT_EQ(bytes[i], 0x5A) << i;
  EXPECT_EQ(VkbLiveAllocations(), before + 1);  // the data alone (no palette at 16 bits)
  // In this record lut16Entries would be read from the 0x5A filler, so freeing it would hand a
  // garbage pointer to the allocator.
  EXPECT_EQ(FreeImageData(&g.rec), 1);           // must not touch lut16Entries
  EXPECT_EQ(bytes[old], 0x5A);

  // The current size passed for a record that says it is older: still 176.
  for (int pass = 0; pass < 2; ++pass) {
    std::memset(&g, 0x5A, sizeof g);
    g.rec.recordSize = old;
    // Pass 0 creates and pass 1 duplicates. In both, the stored older size must win over the
    // larger argument.
    ASSERT_EQ(pass ? DuplicateImage(&g.rec, &a, kSize)
                   : CreateImage(&g.rec, kSize, 1, 3, 3, 8, 2, nullptr, 1, nullptr, 0),
              1);
    EXPECT_EQ(g.rec.recordSize, old);
    for (size_t i = old; i < sizeof(BitmapRecord); ++i) ASSERT_EQ(bytes[i], 0x5A) << pass << " " << i;
    FreeImageData(&g.rec);
  }
  FreeImageData(&a);
  // Two fewer than before: the pixels of a and the table attached to it by hand, which
  // FreeImageData released as well.
  EXPECT_EQ(VkbLiveAllocations(), before - 2);
}

TEST(VkbRecord, RowStoreRowsAndConversion) {
  BitmapRecord b;
  ASSERT_EQ(CreateImage(&b, kSize, VKB_KIND_ROWSTORE, 10, 4, 24, 1, nullptr, 1, nullptr, 0), 1);
  EXPECT_FALSE(VkbIsAddressable(&b));
  uint32_t kind = 0;
  // The state query accepts null for the outputs the caller does not want.
  ASSERT_EQ(QueryImageState(&b, &kind, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(kind, VKB_KIND_ROWSTORE);
  fillPattern(&b);
  // Kept as the expected content for the partial reads and for the check after conversion. The row
  // has 30 pixel bytes and 2 of padding.
  const std::vector<uint8_t> row2 = rowOf(&b, 2);

  // Part of a row: from pixel 8 (byte 24) of a 32-byte row, zero past its end.
  uint8_t part[16];
  std::memset(part, 0xEE, sizeof part);
  ASSERT_EQ(ReadImageRowPart(&b, part, 2, 8, 16), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(part[i], row2[24 + i]);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(part[i], 0);
  // Starting beyond the last pixel is no error but gives zeros. Before the call part[0] held 231
  // from the previous read, so the zero was really written.
  EXPECT_EQ(ReadImageRowPart(&b, part, 2, 100, 16), 1);
  EXPECT_EQ(part[0], 0);
  // Rows run from 0 to 3, so row 4 is refused, unlike a column past the end.
  EXPECT_EQ(ReadImageRow(&b, part, 4, 16), VKB_ERR_PARAM);

  // A longer read zero-fills the buffer past the row.
  std::vector<uint8_t> big(40, 0xEE);
  ASSERT_EQ(ReadImageRow(&b, big.data(), 2, 40), 1);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 32), row2);
  EXPECT_EQ(big[39], 0);

  // Converts in place: the same record changes from a row store to one block of memory and keeps
  // its pixels.
  ASSERT_EQ(MakeImageConventional(&b), 1);
  EXPECT_TRUE(VkbIsAddressable(&b));
  ASSERT_EQ(QueryImageState(&b, &kind, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(kind, VKB_KIND_CONVENTIONAL);
  ASSERT_EQ(BeginImageAccess(&b, 0), 1);
  // Rows now lie one after another, so row 2 starts at byte 2 * 32 = 64 and can be compared
  // directly through the pointer.
  EXPECT_EQ(0, std::memcmp(b.pixelData + 2 * b.rowStride, row2.data(), row2.size()));
  // Returning the third argument lets a caller close access and hand on its own result in one
  // statement.
  EXPECT_EQ(EndImageAccess(&b, 1, -77), -77);  // the result passes through
  FreeImageData(&b);
}

TEST(VkbRecord, RowSegmentsWriteOnlyInside) {
  struct Case {
    int bits;
    uint32_t kind;
  } cases[] = {{1, 1}, {3, VKB_KIND_ROWSTORE}, {12, 1}, {24, VKB_KIND_ROWSTORE}};
  for (const Case& c : cases) {
    BitmapRecord b;
    ASSERT_EQ(CreateImage(&b, kSize, c.kind, 21, 1, c.bits, 2, nullptr, 1, nullptr, 0), 1);
    std::vector<uint8_t> ones(static_cast<size_t>(b.rowStride), 0xFF);
    // Pairs of start and end columns, the end not included. At 1 bit, columns 9 to 12 are the mask
    // 0x78 in byte 1, so the neighbouring bits of that byte must survive.
    const int32_t seg[] = {-4, 3, 9, 13, 20, 40};  // clipped to 0..3, 9..13, 20..21
    ASSERT_EQ(WriteImageRowSegments(&b, ones.data(), 0, seg, 6), 1);
    for (int x = 0; x < 21; ++x) {
      const bool inside = x < 3 || (x >= 9 && x < 13) || x == 20;
      EXPECT_EQ(ReadPixelColor(&b, 0, x), inside ? 0xFFFFFFu : 0u) << c.bits << " x " << x;
    }
    // A list with count 0 writes nothing, while a null list, as in the next call, stands for the
    // whole row.
    ASSERT_EQ(WriteImageRowSegments(&b, ones.data(), 0, seg, 0), 1);  // nothing
    ASSERT_EQ(WriteImageRowSegments(&b, ones.data(), 0, nullptr, 0), 1);  // whole row
    // Column 5 lies outside all segments, so white here can come only from the whole-row write.
    EXPECT_EQ(ReadPixelColor(&b, 0, 5), 0xFFFFFFu);
    FreeImageData(&b);
  }
}

TEST(VkbRecord, RowFaultHitsTheNthRowCall) {
  BitmapRecord b;
  ASSERT_EQ(CreateImage(&b, kSize, 1, 4, 4, 8, 2, nullptr, 1, nullptr, 0), 1);
  uint8_t row[4];
  // Reads, writes and partial reads share one counter. The second call fails and the third works
  // again, so a fault fires once.
  VkbFaultInjectAt(VKB_FAULT_ROW, 2);
  EXPECT_EQ(ReadImageRow(&b, row, 0, 4), 1);
  EXPECT_EQ(WriteImageRow(&b, row, 1, 4), VKB_ERR_FAIL);
  EXPECT_EQ(ReadImageRowPart(&b, row, 2, 0, 4), 1);
  EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ROW), 3);
  // The injection state outlives the test and has to be reset for those that follow.
  VkbFaultInjectAt(VKB_FAULT_ROW, 0);
  FreeImageData(&b);
}

TEST(VkbRecord, AllocationFailuresLeaveNothingBehind) {
  // Every allocation of a copy with palette and region fails in turn.
  BitmapRecord a;
  ASSERT_EQ(CreateImage(&a, kSize, VKB_KIND_ROWSTORE, 6, 3, 4, 0, nullptr, 1, nullptr, 0), 1);
  // Three rows from row 0: one run from 1 to 3, an empty row, and one run from 0 to 6. The region
  // adds allocations that the copies must also undo.
  a.regionRuns = RunListFromRows(0, {{1, 3}, {}, {0, 6}});
  ASSERT_TRUE(a.regionRuns);
  const long base = VkbLiveAllocations();
  // tolerated: the last allocations are trims of the clipped region, whose
  // failure keeps the untrimmed blocks and is no failure of the copy.
  auto everyFailure = [&](const char* what, long tolerated, auto op) {
    BitmapRecord d;
    // Position 0 makes no call fail but still counts them, which gives the number of rounds for
    // the loop below.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    ASSERT_EQ(op(&d), 1) << what;
    const long calls = VkbFaultCalls(VKB_FAULT_ALLOC);
    FreeImageData(&d);
    EXPECT_GT(calls, 4) << what;
    for (long n = 1; n <= calls; ++n) {
      VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
      const int r = op(&d);
      // With 8 calls and 2 tolerated, rounds 7 and 8 may succeed and their result is freed; rounds
      // 1 to 6 must fail.
      if (n > calls - tolerated && r == 1) {
        FreeImageData(&d);
      } else {
        EXPECT_EQ(r, VKB_ERR_FAIL) << what << " " << n;
      }
      // Holds after both outcomes: a failed operation frees its partial work itself, and a
      // successful one was freed just above.
      EXPECT_EQ(VkbLiveAllocations(), base) << what << " " << n;
    }
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  };
  everyFailure("duplicate", 0, [&](BitmapRecord* d) { return DuplicateImage(d, &a, kSize); });
  // Cropping from column 1 forces the region to be cut and moved: the run 1 to 3 becomes 0 to 2,
  // and 0 to 6 becomes 0 to 5.
  everyFailure("crop", 2, [&](BitmapRecord* d) { return CropImageCopy(d, &a, kSize, 1, 0, 5, 3); });
  everyFailure("create", 0, [&](BitmapRecord* d) {
    return CreateImage(d, kSize, VKB_KIND_ROWSTORE, 6, 3, 4, 0, nullptr, 1, nullptr, 0);
  });
  FreeImageData(&a);
}

TEST(VkbRecord, CropClipsRegionAndWorksInPlace) {
  BitmapRecord a;
  ASSERT_EQ(CreateImage(&a, kSize, 1, 8, 4, 8, 2, nullptr, 1, nullptr, 0), 1);
  fillPattern(&a);
  a.regionRuns = RunListFromRows(1, {{0, 2, 5, 8}, {3, 4}});
  // Read before the crop, which overwrites the record. Row 2, column 5 ends up at row 1, column 4.
  const COLORREF probe = ReadPixelColor(&a, 2, 5);
  ASSERT_EQ(CropImageCopy(&a, &a, kSize, 1, 1, 6, 3), 1);  // in place
  EXPECT_EQ(a.pixelWidth, 6);
  EXPECT_EQ(ReadPixelColor(&a, 1, 4), probe);
  ASSERT_TRUE(a.regionRuns);
  const RunList* r = a.regionRuns;
  EXPECT_EQ(r->boundsLeft, 0);
  EXPECT_EQ(r->boundsTop, 0);
  EXPECT_EQ(r->boundsRight, 6);
  EXPECT_EQ(r->boundsBottom, 2);
  ASSERT_EQ(r->runBytes, 6u * 4);
  // The crop keeps columns 1 to 6 and moves them left by one. In the first row 0 to 2 becomes 0 to
  // 1 and 5 to 8 becomes 4 to 6; in the next, 3 to 4 becomes 2 to 3. The bounds shrink to match.
  const int32_t expect[6] = {0, 1, 4, 6, 2, 3};
  EXPECT_EQ(0, std::memcmp(r->runs, expect, sizeof expect));
  FreeImageData(&a);
}

TEST(VkbRecord, PrepareAllocAndSettings) {
  BitmapRecord src, n;
  ASSERT_EQ(CreateImage(&src, kSize, 1, 7, 3, 24, 1, nullptr, 6, nullptr, 0), 1);
  src.dpiX = 300;
  src.dpiY = 200;
  // Building a record in steps: this one sets the geometry without allocating, then the data, the
  // defaults and the settings follow in that order.
  ASSERT_EQ(PrepareImageRecord(&n, kSize, 7, 3, 1), 1);
  EXPECT_EQ(n.rowStride, 4);
  EXPECT_FALSE(n.stateFlags & VKB_STATE_ALLOCATED);
  ASSERT_EQ(AllocImageData(&n, VKB_KIND_ROWSTORE), 1);
  // A record that already has data refuses a second allocation, which would otherwise lose the
  // first block.
  EXPECT_EQ(AllocImageData(&n, 1), VKB_ERR_PARAM);
  ASSERT_EQ(InitImageDefaults(&n), 1);
  // Carries over the view code and resolution but not the format: n stays at 1 bit although src
  // has 24.
  ASSERT_EQ(CopyImageSettings(&n, &src), 1);
  EXPECT_EQ(n.viewCode, 6);
  EXPECT_EQ(n.dpiX, 300);
  EXPECT_EQ(n.bitDepth, 1);
  EXPECT_EQ(ReadPixelColor(&n, 0, 0), 0u);  // bit 0 black
  ASSERT_EQ(WritePixelColor(&n, 2, 6, 0xFFFFFF), 1);
  EXPECT_EQ(ReadPixelColor(&n, 2, 6), 0xFFFFFFu);

  BitmapRecord s;
  ASSERT_EQ(CreateScaledImage(&s, &n, kSize, 20, 10, 0, 0x41), 1);
  EXPECT_EQ(s.bitDepth, 1);
  // The resolution has passed from src through n to the scaled image.
  EXPECT_EQ(s.dpiX, 300);
  EXPECT_TRUE(s.stateFlags & VKB_STATE_ROWSTORE3);
  BitmapRecord e;
  // A zero size is accepted here, while CreateImage refuses a zero width. Nothing was allocated,
  // so e needs no free.
  EXPECT_EQ(PrepareImageRecord(&e, kSize, 0, 0, 0), 1);
  FreeImageData(&s);
  FreeImageData(&n);
  FreeImageData(&src);
}

TEST(VkbList, ItemsAreShallowAndFreedWithTheList) {
  const long base = VkbLiveAllocations();
  VKImageList* list = CreateImageList();
  ASSERT_TRUE(list);
  for (int i = 0; i < 3; ++i) {
    BitmapRecord b;
    ASSERT_EQ(CreateImage(&b, kSize, 1, 4 + i, 2, 8, 2, nullptr, 1, nullptr, 0), 1);
    // The list stores a copy of the record that shares its blocks, so b must not be freed when it
    // goes out of scope.
    ASSERT_EQ(ImageListAppend(list, &b, kSize), 1);
  }
  int32_t count = -1;
  EXPECT_EQ(ImageListCount(list, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ImageListCount(list, nullptr), VKB_ERR_NULL);
  BitmapRecord got, again;
  ASSERT_EQ(ImageListGet(list, 1, &got, kSize), 1);
  // The widths are 4, 5 and 6, so item 1 is recognised by 5.
  EXPECT_EQ(got.pixelWidth, 5);
  ASSERT_EQ(ImageListGet(list, 1, &again, kSize), 1);
  EXPECT_EQ(got.storage, again.storage);
  EXPECT_EQ(ImageListGet(list, 3, &got, kSize), VKB_ERR_PARAM);
  EXPECT_EQ(ImageListGet(list, -1, &got, kSize), VKB_ERR_PARAM);

  // Replacement: free the item through the copy, then store a new one.
  FreeImageData(&got);
  BitmapRecord r;
  ASSERT_EQ(CreateImage(&r, kSize, 1, 9, 9, 8, 2, nullptr, 1, nullptr, 0), 1);
  ASSERT_EQ(ImageListSet(list, 1, &r, kSize), 1);
  ASSERT_EQ(ImageListGet(list, 1, &got, kSize), 1);
  EXPECT_EQ(got.pixelWidth, 9);
  // Destroying the list frees the blocks of its items, the replacement r among them, so neither r
  // nor got is freed here.
  EXPECT_EQ(DestroyImageList(list), 1);
  EXPECT_EQ(VkbLiveAllocations(), base);
}

}  // namespace
