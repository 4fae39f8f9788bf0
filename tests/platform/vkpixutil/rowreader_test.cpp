// Row readers: every mode on every storage kind, writes, regions, passes.
#include "pixutil_fixture.h"

namespace {

using pixtest::Bmp;

// Writes 16-bit words as bytes, low byte first, the order in which the stored and delivered rows
// hold them.
std::vector<uint8_t> W(std::initializer_list<unsigned> words) {
  std::vector<uint8_t> v;
  for (unsigned w : words) { v.push_back(static_cast<uint8_t>(w)); v.push_back(static_cast<uint8_t>(w >> 8)); }
  return v;
}

// One reader mode on one stored format: the bytes put in row 0, the sample layout the reader must
// announce, and the exact bytes it must deliver.
struct ModeCase {
  const char* name;
  int bits, order;
  const RGBQUAD* palette;
  std::vector<uint8_t> stored;  // row 0, 3 pixels
  int mode;
  int spp, bps;
  std::vector<uint8_t> delivered;
  bool roundTrip;  // writing the delivered row back restores the stored row
};

std::vector<ModeCase> Cases() {
  // The leftmost pixel is the top bit: 0xA0 is 10100000.
  const std::vector<uint8_t> bits1{0xA0};  // pixels 1, 0, 1
  const std::vector<uint8_t> g8{10, 200, 30};
  // Two 12-bit samples share three bytes. 0x123 gives 0x23 and the low half of the next byte, and
  // 0xABC gives that byte's high half and then 0xAB. Three samples therefore need five bytes.
  const std::vector<uint8_t> g12{0x23, 0xC1, 0xAB, 0xFF, 0x0F};  // 0x123, 0xABC, 0xFFF
  const std::vector<uint8_t> g16 = W({1000, 40000, 65535});
  const std::vector<uint8_t> bgr{10, 20, 30, 200, 100, 50, 0, 0, 255};
  // The same three pixels as bgr in the opposite channel order, so the reader must swap the outer
  // samples to deliver bgr.
  const std::vector<uint8_t> rgb{30, 20, 10, 50, 100, 200, 255, 0, 0};
  const std::vector<uint8_t> c48 = W({10, 20, 30, 4000, 5000, 6000, 0, 0, 65535});
  // Widening 8 to 16 bits multiplies by 257, so 10 becomes 2570. For 0x123, mode 2 shifts up by 4
  // to 0x1230 and mode 130 scales by 65535 / 4095 to 4657. Narrowing keeps the top eight bits,
  // 40000 >> 8 = 156. Narrowed samples and grey made from colour cannot be written back exactly,
  // so their last field is false.
  return {
      {"1bit_mode2", 1, 0, nullptr, bits1, 2, 1, 8, {255, 0, 255}, true},
      {"1bit_inverse_palette_mode2", 1, 0, pixtest::WhiteBlack(), bits1, 2, 1, 8, {0, 255, 0}, true},
      {"1bit_mode3", 1, 0, nullptr, bits1, 3, 3, 8, {255, 255, 255, 0, 0, 0, 255, 255, 255}, true},
      {"1bit_mode18", 1, 0, nullptr, bits1, 18, 1, 8, {255, 0, 255}, true},
      {"1bit_mode258", 1, 0, nullptr, bits1, 258, 1, 16, W({65535, 0, 65535}), true},
      {"8bit_mode2", 8, 2, nullptr, g8, 2, 1, 8, g8, true},
      {"8bit_mode0", 8, 2, nullptr, g8, 0, 1, 8, g8, true},
      {"8bit_mode3", 8, 2, nullptr, g8, 3, 3, 8, {10, 10, 10, 200, 200, 200, 30, 30, 30}, true},
      {"8bit_mode66", 8, 2, nullptr, g8, 66, 3, 16, W({2570, 2570, 2570, 51400, 51400, 51400, 7710, 7710, 7710}), true},
      {"8bit_mode130", 8, 2, nullptr, g8, 130, 1, 8, g8, true},
      {"8bit_mode258", 8, 2, nullptr, g8, 258, 1, 16, W({2570, 51400, 7710}), true},
      {"8bit_mode8", 8, 2, nullptr, g8, 8, 1, 16, W({10, 200, 30}), true},
      {"12bit_mode2", 12, 2, nullptr, g12, 2, 1, 16, W({0x1230, 0xABC0, 0xFFF0}), true},
      {"12bit_mode8_packed", 12, 2, nullptr, g12, 8, 1, 12, g12, true},
      {"12bit_mode18", 12, 2, nullptr, g12, 18, 1, 8, {0x12, 0xAB, 0xFF}, false},
      {"12bit_mode130", 12, 2, nullptr, g12, 130, 1, 16, W({4657, 43978, 65535}), true},
      {"12bit_mode258", 12, 2, nullptr, g12, 0x102, 1, 16, W({0x1230, 0xABC0, 0xFFF0}), true},
      {"16bit_mode2", 16, 2, nullptr, g16, 2, 1, 16, g16, true},
      {"16bit_mode18", 16, 2, nullptr, g16, 18, 1, 8, {3, 156, 255}, false},
      {"16bit_mode130", 16, 2, nullptr, g16, 0x82, 1, 16, g16, true},
      {"16bit_mode32", 16, 2, nullptr, g16, 32, 1, 16, g16, true},
      {"24bgr_mode2", 24, 1, nullptr, bgr, 2, 3, 8, bgr, true},
      {"24rgb_mode2", 24, 0, nullptr, rgb, 2, 3, 8, bgr, true},
      {"24rgb_mode3", 24, 0, nullptr, rgb, 3, 3, 8, bgr, true},
      {"24bgr_mode18", 24, 1, nullptr, bgr, 18, 1, 8, {21, 100, 64}, false},
      {"24bgr_mode66", 24, 1, nullptr, bgr, 66, 3, 16, W({2570, 5140, 7710, 51400, 25700, 12850, 0, 0, 65535}), true},
      {"48bgr_mode2", 48, 1, nullptr, c48, 2, 3, 16, c48, true},
      {"48bgr_mode3", 48, 1, nullptr, c48, 3, 3, 8, {0, 0, 0, 15, 19, 23, 0, 0, 255}, false},
      {"48bgr_mode32", 48, 1, nullptr, c48, 32, 3, 8, {0, 0, 0, 15, 19, 23, 0, 0, 255}, false},
  };
}

// The parameter is the storage kind, so every case runs on both kinds.
class ReaderModes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ReaderModes, DeliverDocumentedSamplesAndWriteBack) {
  for (const ModeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bmp b(3, 2, c.bits, c.order, GetParam(), c.palette);
    b.SetRow(0, c.stored);
    // Holds both rows with their padding, so a write that strays outside the pixels of row 0 is
    // noticed too.
    const auto before = b.Rows();
    RowReader* rd = nullptr;
    ASSERT_EQ(OpenRowReader(&b.r, &rd, c.mode), 1);
    EXPECT_EQ(GetReaderSamplesPerPixel(rd), c.spp);
    EXPECT_EQ(GetReaderBitsPerSample(rd), c.bps);
    // The length covers the delivered pixels without padding: 5 bytes for the packed 12-bit row,
    // 18 for three 48-bit pixels.
    EXPECT_EQ(GetReaderRowBytes(rd), static_cast<int>(c.delivered.size()));
    uint8_t* buf = static_cast<uint8_t*>(AllocRowBuffer(rd));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(SetupRowReader(rd), 1);
    ASSERT_EQ(ReadRow(rd, buf, 0, nullptr, nullptr), 1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.delivered.size()), c.delivered);
    if (c.roundTrip) {
      // Writes back the very buffer just read, so each sample must convert to the value it came
      // from.
      EXPECT_EQ(WriteRow(rd, buf, 0, nullptr, 0), 1);
      EXPECT_EQ(b.Rows(), before);
    }
    EXPECT_EQ(CloseRowReader(rd), 1);
    FreeMemory(buf, __LINE__, __FILE__);  // row buffers stay the caller's
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReaderModes, ::testing::Values(VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE));

TEST(RowReader, OpenRefusesBadArguments) {
  Bmp b(4, 4, 8, 2);
  // Starts as a non-null value so that the check below proves a refused open clears the pointer.
  RowReader* rd = reinterpret_cast<RowReader*>(1);
  EXPECT_EQ(OpenRowReader(nullptr, &rd, 2), VKB_ERR_NULL);
  EXPECT_EQ(rd, nullptr);
  EXPECT_EQ(OpenRowReader(&b.r, &rd, 7), VKB_ERR_PARAM);
  BitmapRecord empty{};
  // The size is set and everything else is zero: a record that is recognised but has no pixel
  // data.
  empty.recordSize = VKB_BITMAP_RECORD_SIZE;
  EXPECT_EQ(OpenRowReader(&empty, &rd, 2), VKB_ERR_NOTALLOC);
  // Closing a null reader counts as success.
  EXPECT_EQ(CloseRowReader(nullptr), 1);
}

TEST(RowReader, WritesIntoPalettesTakeTheNearestEntry) {
  // RGBQUAD lists blue first, so entry 1 is red, entry 3 blue and entry 4 white.
  const RGBQUAD pal[8] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0},
                          {255, 255, 255, 0}, {0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}};
  Bmp b(3, 1, 3, 0, VKB_KIND_CONVENTIONAL, pal);
  RowReader* rd = nullptr;
  ASSERT_EQ(OpenRowReader(&b.r, &rd, 3), 1);
  // B, G, R: near red, near white, pure blue.
  const uint8_t row[16] = {10, 5, 250, 250, 240, 250, 255, 0, 0};
  EXPECT_EQ(WriteRowConverted(rd, row, 0), 1);
  CloseRowReader(rd);
  // indexes 1, 4, 3 packed 3 bits each from the top: 001 100 011
  EXPECT_EQ(b.Row(0)[0], 0x31);
  // The ninth bit, the last of index 3, spills into the top of the second byte. The bits below it
  // belong to no pixel and are masked out.
  EXPECT_EQ(b.Row(0)[1] & 0x80, 0x80);
}

TEST(RowReader, RegionPassRewritesOnlyRegionPixels) {
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    Bmp b(6, 3, 8, 2, kind);
    b.SetRegion(1, {{1, 3, 4, 6}});
    RowReader* rd = nullptr;
    ASSERT_EQ(OpenRowReader(&b.r, &rd, 2), 1);
    // From here on the reader limits writes to the region. The loop below hands over complete
    // rows, including rows 0 and 2 which lie outside it, and none of those pixels may change.
    EXPECT_EQ(BeginRegionRowPass(rd), 1);
    const uint8_t full[16] = {9, 9, 9, 9, 9, 9};
    for (int y = 0; y < 3; ++y) EXPECT_EQ(WriteRow(rd, full, y, nullptr, 0), 1);
    CloseRowReader(rd);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(b.At(x, y), pixtest::InRegion(b.r, x, y) ? 9 : 0) << x << "," << y;
  }
}

TEST(RowReader, SegmentReadsAreRelativeToTheBounds) {
  Bmp b(8, 4, 8, 2, VKB_KIND_ROWSTORE);
  b.SetRow(1, {0, 1, 2, 3, 4, 5, 6, 7});
  // The bounds enclose both rows: columns 1 to 6 and rows 1 to 3, with exclusive ends.
  b.SetRegion(1, {{1, 3, 4, 6}, {2, 5}});
  RowReader* rd = nullptr;
  ASSERT_EQ(OpenRowReader(&b.r, &rd, 32), 1);
  RECT bounds{};
  EXPECT_EQ(GetReaderBounds(rd, &bounds), 1);
  EXPECT_EQ(bounds.left, 1);
  EXPECT_EQ(bounds.top, 1);
  EXPECT_EQ(bounds.right, 6);
  EXPECT_EQ(bounds.bottom, 3);
  int32_t cap = 0;
  // Asks how many values a row's segments may need, so the array is large enough for every row of
  // the region.
  EXPECT_EQ(GetRowSegmentCapacity(&b.r, &cap), 1);
  std::vector<int32_t> seg(static_cast<size_t>(cap));
  int32_t n = -1;
  uint8_t buf[32] = {};
  // The row number counts from the top of the page, but the columns count from bounds.left. The
  // runs 1..3 and 4..6 are therefore reported as 0..2 and 3..5, and n counts values, not pairs.
  ASSERT_EQ(ReadRow(rd, buf, 1, seg.data(), &n), 1);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::vector<int32_t>(seg.begin(), seg.begin() + 4), (std::vector<int32_t>{0, 2, 3, 5}));
  EXPECT_EQ(buf[0], 1);  // column bounds.left
  EXPECT_EQ(buf[4], 5);
  // Row 0 lies above the region: the read succeeds and reports no segments.
  ASSERT_EQ(ReadRow(rd, buf, 0, seg.data(), &n), 1);
  EXPECT_EQ(n, 0);
  CloseRowReader(rd);
  // Absolute segments, and the whole row without a region.
  EXPECT_EQ(GetRegionRowSegments(&b.r, 2, seg.data(), &n), 1);
  EXPECT_EQ(std::vector<int32_t>(seg.begin(), seg.begin() + n), (std::vector<int32_t>{2, 5}));

  FreeRegionRunList(b.r.regionRuns);
  // Cleared because the list has just been freed, and a null list is what marks a bitmap without a
  // region.
  b.r.regionRuns = nullptr;
  EXPECT_EQ(GetRegionRowSegments(&b.r, 2, seg.data(), &n), 1);
  EXPECT_EQ(std::vector<int32_t>(seg.begin(), seg.begin() + n), (std::vector<int32_t>{0, 8}));
}

TEST(RowReader, SegmentWritesTouchOnlyTheirColumns) {
  Bmp b(6, 1, 8, 2);
  RowReader* rd = nullptr;
  ASSERT_EQ(OpenRowReader(&b.r, &rd, 2), 1);
  const uint8_t row[16] = {1, 2, 3, 4, 5, 6};
  // Pairs of start and exclusive end, covering column 1 and columns 4 and 5. The source row is
  // indexed by page column, so column 4 takes row[4] = 5.
  const int32_t seg[4] = {1, 2, 4, 6};
  EXPECT_EQ(WriteRow(rd, row, 0, seg, 4), 1);
  CloseRowReader(rd);
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{0, 2, 0, 0, 5, 6, 0, 0}));
}

TEST(RowReader, SampleScaleAndBitRange) {
  Bmp b(2, 1, 16, 2);
  b.SetRow(0, W({0x0ABC, 0x0FFF}));
  RowReader* rd = nullptr;
  ASSERT_EQ(OpenRowReader(&b.r, &rd, 0x82), 1);
  // Before a bit range is set the scale is the full 16-bit maximum.
  EXPECT_EQ(rd->readerSampleScale, 65535);
  // Selects eight bits, so the scale becomes 2^8 - 1 = 255.
  ASSERT_EQ(SetReaderBitRange(rd, 4, 11), 1);
  EXPECT_EQ(rd->readerSampleScale, 255);
  EXPECT_EQ(rd->readerLowBit, 4);
  EXPECT_EQ(rd->readerHighBit, 11);
  uint16_t buf[8] = {};
  ASSERT_EQ(ReadRow(rd, buf, 0, nullptr, nullptr), 1);
  // Bits 4 to 11 of 0x0ABC are 0xAB, and 65535 / 255 = 257 stretches them to the full word range.
  EXPECT_EQ(buf[0], 0xAB * 257);
  EXPECT_EQ(buf[1], 65535);
  buf[0] = 0;  // bits 4..11 of sample 0 cleared, the others kept
  // The second sample still holds 65535, which maps back to 255 and restores 0x0FFF. The first
  // keeps only its low four bits, 0x000C.
  ASSERT_EQ(WriteRow(rd, buf, 0, nullptr, 0), 1);
  CloseRowReader(rd);
  EXPECT_EQ(b.Row(0), W({0x000C, 0x0FFF}));
}

TEST(RowReader, ScaledWordsOfEveryBitRangeAreExact) {
  // Every 16-bit value through every bit range, and scales the caller set
  // above the range's own: each delivered word is floor(v * 65535 / M) of
  // the range's bits v, as the division gives it.
  const int w = 65536;
  Bmp b(w, 1, 16, 2);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 2);
  // Column x stores the value x, so a single row holds each 16-bit value once.
  for (int x = 0; x < w; ++x) {
    row[2 * x] = static_cast<uint8_t>(x);
    row[2 * x + 1] = static_cast<uint8_t>(x >> 8);
  }
  b.SetRow(0, row);
  std::vector<uint16_t> buf(static_cast<size_t>(w) + 64);
  for (int low = 0; low < 16; ++low)
    for (int high = low; high < 16; ++high) {
      const uint32_t mask = (1u << (high - low + 1)) - 1u;
      // For an eight-bit range these are 255, 256, 772 and 65535. None is below the range's
      // maximum, so the quotient fits a word, and the caps keep wide ranges within 16 bits.
      for (uint32_t scale : {mask, std::min<uint32_t>(65535u, mask + 1), std::min<uint32_t>(65535u, mask * 3 + 7), 65535u}) {
        RowReader* rd = nullptr;
        ASSERT_EQ(OpenRowReader(&b.r, &rd, 0x82), 1);
        ASSERT_EQ(SetReaderBitRange(rd, low, high), 1);
        // Has to follow SetReaderBitRange, which sets the scale to the range's own maximum.
        rd->readerSampleScale = static_cast<int32_t>(scale);
        ASSERT_EQ(ReadRow(rd, buf.data(), 0, nullptr, nullptr), 1);
        CloseRowReader(rd);
        int wrong = 0;
        for (uint32_t v = 0; v < static_cast<uint32_t>(w); ++v) {
          const uint32_t want = static_cast<uint32_t>((static_cast<uint64_t>((v >> low) & mask) * 65535u) / scale);
          // Mismatches are counted and checked once per range and scale, instead of one assertion
          // for each of the 65536 values.
          wrong += buf[v] != static_cast<uint16_t>(want);
        }
        EXPECT_EQ(wrong, 0) << "bits " << low << ".." << high << ", scale " << scale;
      }
      // Writing every word back into the range: the range's bits take
      // round(word * M / 65535), the bits outside it keep their values.
      for (uint32_t scale : {mask, 65535u}) {
        // A fresh bitmap for each scale, because writing changes the stored bits that the expected
        // value starts from.
        Bmp c(w, 1, 16, 2);
        c.SetRow(0, row);
        RowReader* rd = nullptr;
        ASSERT_EQ(OpenRowReader(&c.r, &rd, 0x82), 1);
        ASSERT_EQ(SetReaderBitRange(rd, low, high), 1);
        rd->readerSampleScale = static_cast<int32_t>(scale);
        // 40503 is odd, so multiplying modulo 65536 yields each word exactly once, in an order
        // unrelated to the stored values.
        for (int x = 0; x < w; ++x) buf[static_cast<size_t>(x)] = static_cast<uint16_t>(x * 40503u);
        ASSERT_EQ(WriteRow(rd, buf.data(), 0, nullptr, 0), 1);
        CloseRowReader(rd);
        const std::vector<uint8_t> stored = c.Row(0);
        int wrong = 0;
        for (uint32_t v = 0; v < static_cast<uint32_t>(w); ++v) {
          const uint32_t word = (v * 40503u) & 0xFFFF;
          // Adding 32767 rounds the division to the nearest value. With the scale at 65535 the
          // result can be wider than the range, and only its low bits are kept: word 300 in a
          // four-bit range becomes 300 & 15 = 12.
          const uint32_t part = static_cast<uint32_t>((static_cast<uint64_t>(word) * scale + 32767u) / 65535u) & mask;
          // Clears the range in the old value and puts the new bits there, leaving the bits
          // outside as stored.
          const uint32_t want = (v & ~(mask << low)) | (part << low);
          wrong += (stored[2 * v] | stored[2 * v + 1] << 8) != static_cast<int>(want & 0xFFFF);
        }
        EXPECT_EQ(wrong, 0) << "written, bits " << low << ".." << high << ", scale " << scale;
      }
    }
}

struct Calls {
  std::vector<int> seen;
  // The percentage at which the callback stops the pass. The default of -1 matches no reported
  // percentage.
  int stopAt = -1;
};
int VKAPI Record(int percent, void* data) {
  Calls* c = static_cast<Calls*>(data);
  c->seen.push_back(percent);
  // 5 is merely different from 1, so the test can tell that this very answer reaches the caller.
  return percent == c->stopAt ? 5 : 1;
}

TEST(RowReader, PassReportsProgressOncePerRowAndStopsOnAnswer) {
  Bmp b(2, 4, 8, 2);
  Calls calls;
  calls.stopAt = 75;
  SwapStatusCallback(Record, &calls, nullptr, nullptr);
  RowReader* rd = nullptr;
  ASSERT_EQ(OpenRowReader(&b.r, &rd, 2), 1);
  // Four rows share 0 to 100, so each row is worth 25.
  ASSERT_EQ(BeginRowPass(rd, 0, 100), 1);
  uint8_t buf[16];
  EXPECT_EQ(ReadRow(rd, buf, 0, nullptr, nullptr), 1);
  EXPECT_EQ(WriteRow(rd, buf, 0, nullptr, 0), 1);  // same row: one step
  // Reading, writing and advancing past row 0 together leave a single report in the list below.
  EXPECT_EQ(AdvanceRowPass(rd), 1);
  EXPECT_EQ(ReadRow(rd, buf, 1, nullptr, nullptr), 1);
  // Reaching the third row reports 75, and ReadRow returns the callback's own answer.
  EXPECT_EQ(ReadRow(rd, buf, 2, nullptr, nullptr), 5);
  CloseRowReader(rd);
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  // No 100 appears, since row 3 is never visited.
  EXPECT_EQ(calls.seen, (std::vector<int>{25, 50, 75}));
}

}  // namespace

// Formats whose stored samples are the delivered ones pass whole rows
// unchanged both ways in mode 2; the padding past the pixels keeps its
// stored bytes.
TEST(RowReader, StoredSamplesPassUnchangedWithTheirPadding) {
  struct Case {
    const char* name;
    int bits, order, bytesPerPixel;
  };
  const Case cases[] = {{"8 grey", 8, 2, 1}, {"8 ramp", 8, 0, 1}, {"16 grey", 16, 2, 2}, {"24 bgr", 24, 1, 3},
                        {"48 bgr", 48, 1, 6}};
  std::mt19937 rng(7);
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Bmp b(7, 3, c.bits, c.order, kind);
      b.Fill(rng);
      const auto before = b.Rows();
      RowReader* rd = nullptr;
      ASSERT_EQ(OpenRowReader(&b.r, &rd, 2), 1);
      // Seven pixels never fill the stride exactly: 7, 14, 21 or 42 bytes leave padding after
      // them, which the comparisons below need.
      const size_t bytes = 7u * c.bytesPerPixel;
      ASSERT_EQ(GetReaderRowBytes(rd), static_cast<int>(bytes));
      // 0xEE marks the bytes after the row, so a read that runs too far is visible.
      std::vector<uint8_t> row(bytes + 8, 0xEE);
      ASSERT_EQ(ReadRow(rd, row.data(), 1, nullptr, nullptr), 1);
      EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + bytes),
                std::vector<uint8_t>(before[1].begin(), before[1].begin() + bytes));
      EXPECT_EQ(row[bytes], 0xEE);  // nothing past the row
      // Replaces just the pixel bytes. The 0xEE behind them must not end up in the padding of row
      // 2.
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(rng());
      ASSERT_EQ(SetupRowReader(rd), 1);
      ASSERT_EQ(WriteRow(rd, row.data(), 2, nullptr, 0), 1);
      const auto after = b.Rows();
      EXPECT_EQ(std::vector<uint8_t>(after[2].begin(), after[2].begin() + bytes),
                std::vector<uint8_t>(row.begin(), row.begin() + bytes));
      EXPECT_EQ(std::vector<uint8_t>(after[2].begin() + bytes, after[2].end()),
                std::vector<uint8_t>(before[2].begin() + bytes, before[2].end()));
      // Row 0 was neither read nor written through the reader and must be unchanged.
      EXPECT_EQ(after[0], before[0]);
      EXPECT_EQ(CloseRowReader(rd), 1);
    }
}

// Rows handed over where they are stored: only when the stored samples are
// the delivered ones, the data are addressable and a row buffer's worth of
// bytes from the row stays inside them; otherwise nothing is counted and
// the caller reads with ReadRow. An in-place read is one row call.
TEST(RowReader, InPlaceReadsOnlyWhereTheRowPassesUnchanged) {
  // One page, reader mode and row to ask for, with inPlace telling whether a direct address is
  // expected.
  struct Case {
    const char* name;
    int w, h, bits, order, mode, row;
    uint32_t kind;
    bool inPlace;
  };
  // Three pixels at 8 bits take a stride of 4, so row 6 of 8 starts at byte 24 of 32. The 8 bytes
  // left are less than a row buffer, and the row is refused although it is not the last.
  const Case cases[] = {
      {"8 grey", 40, 4, 8, 2, 2, 1, VKB_KIND_CONVENTIONAL, true},
      {"24 bgr", 40, 4, 24, 1, 2, 2, VKB_KIND_CONVENTIONAL, true},
      {"16 grey", 40, 4, 16, 2, 2, 0, VKB_KIND_CONVENTIONAL, true},
      {"last row, no room past it", 40, 4, 8, 2, 2, 3, VKB_KIND_CONVENTIONAL, false},
      {"narrow rows, room only further up", 3, 8, 8, 2, 2, 6, VKB_KIND_CONVENTIONAL, false},
      {"converted mode", 40, 4, 8, 2, 3, 1, VKB_KIND_CONVENTIONAL, false},
      {"24 rgb reordered", 40, 4, 24, 0, 2, 1, VKB_KIND_CONVENTIONAL, false},
      {"1 bit", 40, 4, 1, 0, 2, 1, VKB_KIND_CONVENTIONAL, false},
      {"row store", 40, 4, 8, 2, 2, 1, VKB_KIND_ROWSTORE, false},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b(c.w, c.h, c.bits, c.order, c.kind);
    b.Fill(rng);
    RowReader* rd = nullptr;
    ASSERT_EQ(OpenRowReader(&b.r, &rd, c.mode), 1);
    // Injection point 0 makes no call fail but starts the count again, so the check below sees
    // this one call alone.
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
    // Starts non-null so that a refusal must be seen to clear it.
    const void* data = &b;
    const int r = ReadRowInPlace(rd, c.row, &data);
    EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ROW), c.inPlace ? 1 : 0);
    if (c.inPlace) {
      ASSERT_EQ(r, 1);
      ASSERT_NE(data, nullptr);
      std::vector<uint8_t> copy(static_cast<size_t>(GetReaderRowBytes(rd)));
      // Comes after the count check because ReadRow is a row call itself.
      ASSERT_EQ(ReadRow(rd, copy.data(), c.row, nullptr, nullptr), 1);
      EXPECT_EQ(std::memcmp(data, copy.data(), copy.size()), 0);
      // The address must be the stored row itself and not a copy with equal bytes.
      EXPECT_EQ(data, b.r.pixelData + static_cast<size_t>(c.row) * b.r.rowStride);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(data, nullptr);
    }
    EXPECT_EQ(CloseRowReader(rd), 1);
  }
}

// Rows written where they are stored: only when the delivered row is the
// stored one, the data are addressable and no region pass is on; the
// address is the row's, the call is one row call (an armed fault fails it)
// and bytes put there are what ReadRow then gives. Otherwise nothing is
// counted and the caller writes with WriteRow.
TEST(RowReader, InPlaceWritesOnlyWhereTheRowIsStoredAsWritten) {
  // As for the reads, with region telling whether a region pass is begun before asking for the
  // address.
  struct Case {
    const char* name;
    int w, h, bits, order, mode, row;
    uint32_t kind;
    bool region, inPlace;
  };
  // The last row qualifies here, unlike for in-place reads, which need a row buffer's worth of
  // bytes behind the start.
  const Case cases[] = {
      {"8 grey", 40, 4, 8, 2, 2, 1, VKB_KIND_CONVENTIONAL, false, true},
      {"24 bgr, last row", 40, 4, 24, 1, 2, 3, VKB_KIND_CONVENTIONAL, false, true},
      {"16 grey", 40, 4, 16, 2, 2, 0, VKB_KIND_CONVENTIONAL, false, true},
      {"converted mode", 40, 4, 8, 2, 3, 1, VKB_KIND_CONVENTIONAL, false, false},
      {"24 rgb reordered", 40, 4, 24, 0, 2, 1, VKB_KIND_CONVENTIONAL, false, false},
      {"1 bit", 40, 4, 1, 0, 2, 1, VKB_KIND_CONVENTIONAL, false, false},
      {"row store", 40, 4, 8, 2, 2, 1, VKB_KIND_ROWSTORE, false, false},
      {"region pass", 40, 4, 8, 2, 2, 1, VKB_KIND_CONVENTIONAL, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b(c.w, c.h, c.bits, c.order, c.kind);
    if (c.region) b.SetRectRegion(2, 0, 30, 4);
    RowReader* rd = nullptr;
    ASSERT_EQ(OpenRowReader(&b.r, &rd, c.mode), 1);
    if (c.region) {
      // During a region pass, bytes put directly into the row would bypass the limit to the
      // region, so no address may be given.
      ASSERT_EQ(BeginRegionRowPass(rd), 1);
    }
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
    void* data = &b;
    const int r = WriteRowInPlace(rd, c.row, &data);
    EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ROW), c.inPlace ? 1 : 0);
    if (c.inPlace) {
      ASSERT_EQ(r, 1);
      ASSERT_EQ(data, b.r.pixelData + static_cast<size_t>(c.row) * b.r.rowStride);
      const size_t bytes = static_cast<size_t>(GetReaderRowBytes(rd));
      // The multiplier is odd, so the byte pattern repeats only after 256 bytes and a shifted row
      // would not compare equal.
      for (size_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(i * 13 + 5);
      std::vector<uint8_t> back(bytes);
      ASSERT_EQ(ReadRow(rd, back.data(), c.row, nullptr, nullptr), 1);
      EXPECT_EQ(std::memcmp(data, back.data(), bytes), 0);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(data, nullptr);
    }
    EXPECT_EQ(CloseRowReader(rd), 1);
  }
  Bmp b(40, 4, 8, 2);
  RowReader* rd = nullptr;
  ASSERT_EQ(OpenRowReader(&b.r, &rd, 2), 1);
  void* data = nullptr;
  // Rows count from 0, so 4 is one past the end of this page. This and the null pointer are
  // errors, unlike the answer 0 for a row that merely cannot be used in place.
  EXPECT_EQ(WriteRowInPlace(rd, 4, &data), VKB_ERR_PARAM);
  EXPECT_EQ(WriteRowInPlace(rd, 0, nullptr), VKB_ERR_NULL);
  // Armed after the two rejected calls, so the next call is the first one counted.
  VkbFaultInjectAt(VKB_FAULT_ROW, 1);
  EXPECT_EQ(WriteRowInPlace(rd, 0, &data), VKB_ERR_FAIL);
  // A failed call clears the pointer, leaving no address to write through.
  EXPECT_EQ(data, nullptr);
  VkbFaultInjectAt(VKB_FAULT_ROW, 0);
  EXPECT_EQ(WriteRowInPlace(rd, 0, &data), 1);
  EXPECT_EQ(CloseRowReader(rd), 1);
}

TEST(RowReader, InPlaceReadFailsAtAnArmedRowFault) {
  Bmp b(40, 4, 8, 2);
  RowReader* rd = nullptr;
  ASSERT_EQ(OpenRowReader(&b.r, &rd, 2), 1);
  const void* data = nullptr;
  EXPECT_EQ(ReadRowInPlace(rd, 4, &data), VKB_ERR_PARAM);
  EXPECT_EQ(ReadRowInPlace(rd, 0, nullptr), VKB_ERR_NULL);
  // The second row call from here fails: row 0 gets through and row 1 does not.
  VkbFaultInjectAt(VKB_FAULT_ROW, 2);
  EXPECT_EQ(ReadRowInPlace(rd, 0, &data), 1);
  EXPECT_EQ(ReadRowInPlace(rd, 1, &data), VKB_ERR_FAIL);
  EXPECT_EQ(data, nullptr);
  // The fault is used up by the one failure. The same reader can read the same row again without
  // being opened anew or disarmed.
  EXPECT_EQ(ReadRowInPlace(rd, 1, &data), 1);
  VkbFaultInjectAt(VKB_FAULT_ROW, 0);
  EXPECT_EQ(CloseRowReader(rd), 1);
}
