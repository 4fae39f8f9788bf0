// Progress objects, histograms, sample ranges and the whole-image point,
// combine, smoothing and conversion operations.
#include "pixutil_fixture.h"

#include <algorithm>

namespace {

using pixtest::Bmp;

// Collects the reported percentages, and answer is what the callback hands back to the reporting
// code.
struct Calls { std::vector<int> seen; int answer = 1; };
int VKAPI Record(int percent, void* data) {
  Calls* c = static_cast<Calls*>(data);
  c->seen.push_back(percent);
  return c->answer;
}

TEST(Progress, ReportsToTheCallbackCurrentAtStart) {
  Calls calls;
  calls.answer = 7;
  SwapStatusCallback(Record, &calls, nullptr, nullptr);
  ProgressState st{};
  ASSERT_EQ(StartProgress(&st), 1);
  // Pins the layout: the state begins with the callback pointer, followed by its data pointer.
  EXPECT_EQ(reinterpret_cast<void**>(&st)[0], reinterpret_cast<void*>(Record));
  EXPECT_EQ(reinterpret_cast<void**>(&st)[1], &calls);
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);  // muted after the start
  // The state keeps the callback it took at the start, so the report still arrives after the swap,
  // and the callback's 7 comes back unchanged.
  EXPECT_EQ(ReportProgress(&st, 30), 7);
  EXPECT_EQ(calls.seen, std::vector<int>{30});
  ProgressState none{};
  ASSERT_EQ(StartProgress(&none), 1);  // no callback installed
  EXPECT_EQ(ReportProgress(&none, 50), 1);
  EXPECT_EQ(StartProgress(nullptr), VKB_ERR_NULL);
  EXPECT_EQ(CancelProgress(), 1);
}

TEST(Histogram, ChannelsCountGreyLevelsInsideTheRegion) {
  Bmp one(8, 1, 1, 0, VKB_KIND_CONVENTIONAL, pixtest::WhiteBlack());
  // 0x07 is 00000111. Under this palette the five clear bits count in bin 255 and the three set
  // bits in bin 0.
  one.SetRow(0, {0x07});  // 5 white, 3 black
  uint64_t bins[256];
  // On a grey page these three channel values all give the same counts.
  for (int ch : {0, 16, 17}) {
    ASSERT_EQ(GetHistogram(&one.r, bins, 256, ch, 0, 0), 1);
    EXPECT_EQ(bins[0], 3u);
    EXPECT_EQ(bins[255], 5u);
  }
  Bmp g(4, 2, 8, 2, VKB_KIND_ROWSTORE);
  g.SetRow(0, {1, 2, 3, 4});
  g.SetRow(1, {5, 6, 7, 8});
  // Row 0 keeps columns 1 and 2, with values 2 and 3, and row 1 has no run. The values 1, 4 and 5
  // must therefore stay uncounted.
  g.SetRegion(0, {{1, 3}, {}});
  ASSERT_EQ(GetHistogram(&g.r, bins, 256, 0, 0, 0), 1);
  EXPECT_EQ(bins[2] + bins[3], 2u);
  EXPECT_EQ(bins[1] + bins[4] + bins[5], 0u);
  g.SetRegion(0, {});  // present but empty: nothing counted
  ASSERT_EQ(GetHistogram(&g.r, bins, 256, 0, 0, 0), 1);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bins[i], 0u);
  EXPECT_EQ(GetHistogram(&g.r, bins, 128, 0, 0, 0), VKB_ERR_PARAM);
  Bmp c(1, 1, 24, 1);
  // Stored as blue 10, green 20, red 30. The weighted grey is 174 >> 3 = 21, and channel 3 counts
  // the red sample, hence bin 30.
  c.SetRow(0, {10, 20, 30});
  ASSERT_EQ(GetHistogram(&c.r, bins, 256, 0x11, 0, 0), 1);
  EXPECT_EQ(bins[21], 1u);  // (2*30 + 5*20 + 10 + 4) >> 3
  ASSERT_EQ(GetHistogram(&c.r, bins, 256, 3, 0, 0), 1);
  EXPECT_EQ(bins[30], 1u);
}

TEST(Histogram, WideFormReportsProgress) {
  Bmp g(2, 4, 8, 2);
  Calls calls;
  SwapStatusCallback(Record, &calls, nullptr, nullptr);
  uint64_t bins[256];
  // The range 34 to 66 is spread over four rows, (66 - 34) / 4 = 8 a row, so reports come at 42,
  // 50, 58 and 66. The untouched bitmap is all zero, which puts its 8 pixels in bin 0.
  EXPECT_EQ(GetHistogramWide(&g.r, bins, 0, 34, 66), 1);
  // The installed data pointer refers to a local object, so the callback has to be removed before
  // the test returns.
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bins[0], 8u);
  EXPECT_EQ(calls.seen, (std::vector<int>{42, 50, 58, 66}));
}

TEST(SampleRange, SignedValuesAndRegion) {
  Bmp b(3, 1, 16, 2);
  b.SetRow(0, {0x00, 0x80, 0x05, 0x00, 0xFF, 0xFF});  // -32768, 5, -1
  // With the flag the words are read as two's complement. Without it the same bytes would be
  // 32768, 5 and 65535, giving a range of 5 to 65535.
  b.r.stateFlags |= VKB_STATE_SIGNED;
  int32_t lo = 0, hi = 0;
  ASSERT_EQ(ScanSampleRange(&b.r, &lo, &hi), 1);
  EXPECT_EQ(lo, -32768);
  EXPECT_EQ(hi, 5);
  // Leaves only column 2, which holds -1. The next call also shows that a null pointer is accepted
  // for a limit the caller does not want.
  b.SetRegion(0, {{2, 3}});
  ASSERT_EQ(ScanSampleRange(&b.r, nullptr, &hi), 1);
  EXPECT_EQ(hi, -1);
  MinMaxState mm;
  // The stepwise form runs start, process, stop. The 1 asks for signed samples, so 0xFFFE counts
  // as -2 and not as 65534.
  ASSERT_EQ(StartMinMaxValue(&mm, 1), 1);
  const uint16_t part[2] = {0xFFFE, 9};
  ASSERT_EQ(ProcessMinMaxValue(&mm, part, 2, 16), 1);
  ASSERT_EQ(StopMinMaxValue(&mm, &lo, &hi), 1);
  EXPECT_EQ(lo, -2);
  EXPECT_EQ(hi, 9);
}

TEST(Threshold, ColourOrderIsHonoured) {
  for (bool whiteFirst : {false, true}) {
    Bmp b(4, 1, 8, 2);
    b.SetRow(0, {0, 127, 128, 255});
    // The first colour goes to samples outside 128..255 and the second to those inside. Swapping
    // the colours must swap the output, so 127 and 128 land on opposite sides in both rounds.
    ASSERT_EQ(ThresholdImage(&b.r, 128, 255, whiteFirst ? 0xFFFFFF : 0, whiteFirst ? 0 : 0xFFFFFF, 0), 1);
    if (whiteFirst)
      EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{255, 255, 0, 0}));
    else
      EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{0, 0, 255, 255}));
  }
  Bmp band(3, 1, 8, 2);
  band.SetRow(0, {0, 1, 2});
  // Both limits are inclusive: 0 and 1 turn white and 2 turns black. The fourth byte compared is
  // row padding.
  ASSERT_EQ(ThresholdImage(&band.r, 0, 1, 0, 0xFFFFFF, 0), 1);
  EXPECT_EQ(band.Row(0), (std::vector<uint8_t>{255, 255, 0, 0}));
  EXPECT_EQ(ThresholdImage(&band.r, 0, 1, 0, 0xFFFFFF, 1), VKB_ERR_PARAM);
}

TEST(Invert, InsideTheRegionAndOnOneBitPages) {
  Bmp g(4, 1, 8, 2);
  g.SetRow(0, {0, 10, 20, 30});
  // Covers columns 1 and 2, the end being exclusive. There 10 becomes 245 and 20 becomes 235,
  // while columns 0 and 3 keep their values.
  g.SetRegion(0, {{1, 3}});
  ASSERT_EQ(InvertImage(&g.r), 1);
  EXPECT_EQ(g.Row(0), (std::vector<uint8_t>{0, 245, 235, 30}));
  Bmp one(8, 1, 1, 0, VKB_KIND_ROWSTORE, pixtest::WhiteBlack());
  one.SetRow(0, {0x0F});
  ASSERT_EQ(InvertImage(&one.r), 1);
  // Only the first byte holds pixels, so the padding is left out of the check.
  EXPECT_EQ(one.Row(0)[0], 0xF0);
}

TEST(Combine, OperationsOnGreySamples) {
  // Every case combines a destination of 200 with a source of 60. Among the wanted values 130 is
  // their mean, 47 is 200 x 60 / 255 rounded down, and 255 and 0 are the ends of the sample range.
  struct Case { int op; uint8_t want; } cases[] = {
      {0x120, 60}, {0, 60}, {0x1010, 60}, {0x100, 200}, {0x300, 255}, {0x400, 140},
      {0x500, 0}, {0xA00, 60}, {0x700, 130}, {0x800, 140}, {0x900, 47}, {0x1400, 200 ^ 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Bmp d(2, 2, 8, 2), s(2, 2, 8, 2);
    d.SetRow(0, {200, 200});
    d.SetRow(1, {200, 200});
    s.SetRow(0, {60, 60});
    s.SetRow(1, {60, 60});
    // The rectangle starts at (1, 1) and runs past the 2 x 2 bitmap, so just the last pixel may
    // change. The checks on its left and upper neighbours would show a missing clip.
    ASSERT_EQ(CombineImages(&d.r, 1, 1, 5, 5, &s.r, 0, 0, c.op), 1);  // clipped to one pixel
    EXPECT_EQ(d.Row(0)[0], 200);
    EXPECT_EQ(d.Row(1)[0], 200);
    EXPECT_EQ(d.Row(1)[1], c.want);
  }
  Bmp d(2, 1, 8, 2), s(2, 1, 8, 2);
  EXPECT_EQ(CombineImages(&d.r, 0, 0, 2, 1, &s.r, 0, 0, 0x123), VKB_ERR_PARAM);
}

TEST(Combine, SelfShiftAndDestinationRegion) {
  Bmp b(4, 1, 8, 2);
  b.SetRow(0, {10, 20, 30, 40});
  // Source and destination overlap in one row. Copying from left to right in place would read
  // samples already overwritten and give 10, 10, 10, 10.
  ASSERT_EQ(CombineImages(&b.r, 1, 0, 4, 1, &b.r, 0, 0, 0x120), 1);  // shift right by one
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{10, 10, 20, 30}));
  Bmp s(4, 1, 24, 1);
  s.SetRow(0, {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30});
  b.SetRegion(0, {{2, 4}});
  // Starting at column -1 puts source column k on destination column k - 1. Column 2 gets source
  // column 3 as grey 21, column 3 would need a fifth source column, and columns 0 and 1 lie
  // outside the region.
  ASSERT_EQ(CombineImages(&b.r, -1, 0, 5, 1, &s.r, 0, 0, 0x120), 1);  // colour pasted as grey
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{10, 10, 21, 30}));  // column 3 has no source
}

TEST(Smooth, BoxMeanWithReplicatedEdges) {
  Bmp b(3, 3, 8, 2);
  b.SetRow(0, {0, 0, 0});
  b.SetRow(1, {0, 90, 0});
  b.SetRow(2, {0, 0, 0});
  ASSERT_EQ(SmoothImage(&b.r, 3), 1);
  // Every 3x3 window holds the centre once (corners: replicated edge rows
  // and columns), so each pixel becomes (90 + 4) / 9 = 10.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(b.Row(y), (std::vector<uint8_t>{10, 10, 10, 0}));
  Bmp c(5, 1, 8, 2);
  c.SetRow(0, {0, 0, 250, 0, 0});
  // Each clamped window meets the 250 once per row and counts the row five times, so every pixel
  // becomes 1250 / 25 = 50.
  ASSERT_EQ(SmoothFilterKernel(&c.r, 5), 1);
  // 5x5 windows: columns x-2..x+2 clamped, the single row replicated 5 times.
  EXPECT_EQ(c.Row(0), (std::vector<uint8_t>{50, 50, 50, 50, 50, 0, 0, 0}));
  // This entry point refuses a size of 5, which the kernel version above accepts.
  EXPECT_EQ(SmoothImage(&c.r, 5), VKB_ERR_PARAM);
}

TEST(Levels, NeutralArgumentsLeaveTheBitmapAlone) {
  Bmp b(3, 1, 8, 2);
  b.SetRow(0, {0, 100, 255});
  // 50 is the neutral setting for both middle arguments.
  ASSERT_EQ(PreprocessImage(&b.r, 0, 50, 50, 1), 1);
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{0, 100, 255, 0}));
  // Going from 50 to 75 adds 255 / 2 = 127. So 0 becomes 127, 100 becomes 227, and 255 is held at
  // 255 instead of wrapping.
  ASSERT_EQ(AdjustImageLevels(&b.r, 0, 75, 50, 1), 1);  // + max / 2
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{127, 227, 255, 0}));
  Bmp c(1, 1, 24, 1);
  c.SetRow(0, {0, 0, 255});
  // The weights are thousandths and add up to 1000. About a third of the pure red 255 gives 85 in
  // all three samples, and the last byte is padding.
  ASSERT_EQ(GrayscaleWithWeights(&c.r, 333, 333, 334), 1);
  EXPECT_EQ(c.Row(0), (std::vector<uint8_t>{85, 85, 85, 0}));
}

TEST(SignedSamples, RoundTripIsExactAndFlagsFollow) {
  for (int bits : {8, 12, 16}) {
    SCOPED_TRACE(bits);
    Bmp b(5, 3, bits, 2, VKB_KIND_ROWSTORE);
    std::mt19937 rng(bits);
    b.Fill(rng);
    b.r.stateFlags |= VKB_STATE_SIGNED;
    // Taken with the random padding included, so the round trip has to preserve those bytes as
    // well.
    const auto before = b.Rows();
    // The pairs are the second and third arguments of the forward call. The way back gets the same
    // third argument, which both directions must share for the samples to return exactly.
    for (auto dm : {std::pair{0, 0}, std::pair{0, 1}, std::pair{3, 0}}) {
      ASSERT_EQ(ConvertSignedToUnsigned(&b.r, dm.first, dm.second), 1);
      EXPECT_FALSE(b.r.stateFlags & VKB_STATE_SIGNED);
      // Without this check, two conversions that both did nothing would pass as an exact round
      // trip.
      EXPECT_NE(b.Rows(), before);
      ASSERT_EQ(ConvertUnsignedToSigned(&b.r, 1, dm.second), 1);
      EXPECT_TRUE(b.r.stateFlags & VKB_STATE_SIGNED);
      EXPECT_EQ(b.Rows(), before);
    }
    // Unlike the conversion above, this call leaves the signed flag set. The following call still
    // brings the original samples back.
    ASSERT_EQ(MakeSamplesUnsigned(&b.r, 0), 1);
    EXPECT_TRUE(b.r.stateFlags & VKB_STATE_SIGNED);
    ASSERT_EQ(ConvertUnsignedToSigned(&b.r, 1, 1), 1);
    EXPECT_EQ(b.Rows(), before);
  }
  Bmp s(1, 1, 16, 2);
  // The bytes are 0x8000, low byte first. Adding 32768 to the lowest signed value gives 0, so the
  // high byte goes from 0x80 to 0x00.
  s.SetRow(0, {0x00, 0x80});  // -32768 -> 0
  s.r.stateFlags |= VKB_STATE_SIGNED;
  ASSERT_EQ(ConvertSignedToUnsigned(&s.r, 0, 0), 1);
  EXPECT_EQ(s.Row(0)[1], 0x00);
  Bmp u(1, 1, 16, 2);  // unsigned data: forward does nothing
  u.SetRow(0, {0x34, 0x12});
  ASSERT_EQ(ConvertSignedToUnsigned(&u.r, 0, 0), 1);
  EXPECT_EQ(u.Row(0)[1], 0x12);
  Bmp colour(1, 1, 24, 1);
  EXPECT_EQ(ConvertSignedToUnsigned(&colour.r, 0, 0), VKB_ERR_DEPTH);
}

TEST(ShiftBits, MaskedShiftIntoANewDestination) {
  Bmp s(2, 1, 16, 2);
  s.SetRow(0, {0xFF, 0x0F, 0x34, 0x12});  // 0x0FFF, 0x1234
  BitmapRecord d{};
  // Bits 4 to 11 are kept and moved up by 4. For 0x1234 the masked part is 0x0230 and the result
  // 0x2300; 0x0FFF gives 0x0FF0 and then 0xFF00.
  ASSERT_EQ(ShiftBitmapDataBits(&d, &s.r, 4, 11, 4, 16), 1);
  std::vector<uint8_t> row(static_cast<size_t>(d.rowStride));
  ASSERT_GE(ReadImageRow(&d, row.data(), 0, d.rowStride), 1);
  EXPECT_EQ(row[0] | (row[1] << 8), 0xFF00);
  EXPECT_EQ(row[2] | (row[3] << 8), 0x2300);
  // This record is filled by the call and not wrapped in Bmp, so no destructor frees it.
  FreeImageData(&d);
  EXPECT_EQ(ShiftBitmapDataBits(&s.r, &s.r, 4, 11, 4, 8), VKB_ERR_PARAM);
}

TEST(VoiWindow, FromARampTable) {
  Bmp b(1, 1, 8, 2);
  double c = 0, w = 0;
  EXPECT_EQ(GetLinearVoiLut(&b.r, &c, &w), VKB_ERR_PARAM);  // no table
  // Each entry takes four words, of which the loop fills three and leaves the last at 0.
  std::vector<uint16_t> lut(4 * 16, 0);
  for (int i = 0; i < 16; ++i) {
    uint16_t v = i <= 4 ? 0 : (i >= 12 ? 65535 : static_cast<uint16_t>((i - 4) * 8000));
    lut[4 * i] = lut[4 * i + 1] = lut[4 * i + 2] = v;
  }
  b.r.lut16Entries = lut.data();
  b.r.lut16Count = 16;
  // The ramp leaves 0 after entry 4 and reaches its top at entry 12. That makes the centre (4 +
  // 12) / 2 = 8 and the width 12 - 4 = 8.
  ASSERT_EQ(GetLinearVoiLut(&b.r, &c, &w), 1);
  EXPECT_DOUBLE_EQ(c, 8.0);
  EXPECT_DOUBLE_EQ(w, 8.0);
  // The table belongs to the vector, which is destroyed before b. The record must let go of it
  // before its own clean-up runs.
  b.r.lut16Entries = nullptr;
  b.r.lut16Count = 0;
}

TEST(RegionHelpers, HolesPointsAndCentre) {
  Bmp b(5, 5, 8, 2);
  b.SetRegion(1, {{1, 4}, {1, 2, 3, 4}, {1, 4}});  // a ring around (2, 2)
  double x = 0, y = 0;
  // The ring is symmetrical around (2, 2), so its centre of mass falls on a pixel that is not
  // itself in the region.
  ASSERT_EQ(GetRegionCenterOfMass(&b.r, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 2.0);
  EXPECT_DOUBLE_EQ(y, 2.0);
  ASSERT_EQ(FillRegionHoles(&b.r), 1);
  EXPECT_TRUE(pixtest::InRegion(b.r, 2, 2));
  EXPECT_FALSE(pixtest::InRegion(b.r, 0, 2));
  POINT* pts = nullptr;
  int32_t n = 0;
  ASSERT_EQ(GetRegionPoints(&b.r, &pts, &n), 1);
  // Filling turns the 8 ring pixels into a full 3 x 3 block of 9. Points come row by row from the
  // top left, which makes index 4 the centre.
  ASSERT_EQ(n, 9);
  EXPECT_EQ(pts[0].x, 1);
  EXPECT_EQ(pts[0].y, 1);
  EXPECT_EQ(pts[4].x, 2);
  EXPECT_EQ(pts[4].y, 2);
  // The caller owns the returned array.
  FreeMemory(pts, __LINE__, __FILE__);
}

}  // namespace

// The 3 x 3 mean blend against a direct count: rounded mean of the window
// with repeated edges, then v + (mean - v) x percent / 100 (percent clamped
// to 0..100), on 16-bit grey, including one-column and one-row planes.
TEST(MeanBlend, MatchesTheWindowMeanWithRepeatedEdges) {
  struct Size { int w, h; };
  uint32_t seed = 3;
  for (Size z : {Size{13, 9}, Size{1, 6}, Size{7, 1}, Size{2, 2}})
    for (int percent : {0, 75, 100, 250}) {
      SCOPED_TRACE(testing::Message() << z.w << " x " << z.h << " percent " << percent);
      Bmp b(z.w, z.h, 16, 2);
      std::vector<std::vector<int>> v(z.h, std::vector<int>(z.w));
      for (int y = 0; y < z.h; ++y) {
        std::vector<uint8_t> row(b.r.rowStride, 0);
        for (int x = 0; x < z.w; ++x) {
          // A small generator with wrapping 32-bit arithmetic. Its upper half is the sample, so
          // the data are the same on every run and cover the 16-bit range.
          v[y][x] = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16);
          row[2 * x] = static_cast<uint8_t>(v[y][x]);
          row[2 * x + 1] = static_cast<uint8_t>(v[y][x] >> 8);
        }
        b.SetRow(y, row);
      }
      ASSERT_EQ(ImageOp97(&b.r, percent, 0), 1);
      // 250 is treated as 100, which leaves the plain mean.
      const int p = std::min(std::max(percent, 0), 100);
      for (int y = 0; y < z.h; ++y) {
        const std::vector<uint8_t> row = b.Row(y);
        for (int x = 0; x < z.w; ++x) {
          uint32_t sum = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              sum += static_cast<uint32_t>(v[std::clamp(y + dy, 0, z.h - 1)][std::clamp(x + dx, 0, z.w - 1)]);
          // Adding 4 before dividing by 9 rounds to the nearest value: a sum of 14 gives 2 and a
          // sum of 13 gives 1.
          const int m = static_cast<int>((sum + 4) / 9);
          // The division cuts towards zero, also for a negative difference. With a sample of 13, a
          // mean of 10 and 75 percent, -225 / 100 is -2 and the result is 11.
          const int expected = v[y][x] + (m - v[y][x]) * p / 100;
          ASSERT_EQ(row[2 * x] | (row[2 * x + 1] << 8), expected) << x << "," << y;
        }
      }
    }
}
