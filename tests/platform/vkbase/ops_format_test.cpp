// Depth and format conversions, grey, colour orders, palettes and colour
// counting.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ops_fixtures.h"

using namespace opsfx;

namespace {

constexpr uint32_t kSize = VKB_BITMAP_RECORD_SIZE;

// Source and destination are the same record, so the conversion runs in place. A null b is passed
// on as both, which the error test uses.
int cbpp(BitmapRecord* b, int bits, uint32_t flags, void* handle = nullptr) {
  return ChangeBitsPerPixel(b, b, kSize, bits, flags, 0, handle, 0, 0, 0);
}

// ReadPixelColor takes the row before the column. Comparing colours instead of samples lets
// bitmaps of different depth, channel order or palette be held against each other.
std::vector<COLORREF> colours(const BitmapRecord* b) {
  std::vector<COLORREF> c;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) c.push_back(ReadPixelColor(b, y, x));
  return c;
}

}  // namespace

// Conversions that must come back exactly: start format, a detour, and the
// way back.
TEST(OpsFormat, RoundTripsThatKeepTheSamples) {
  struct Case {
    const char* name;
    int bits, order;
    int via;
    uint32_t viaFlags;
    bool backByGrey;  // back with ConvertToGray, else ChangeBitsPerPixel(flags 1)
  };
  // Every detour is at least as deep as its start format, so each sample has room to survive it.
  const Case cases[] = {
      {"grey8 via 24", 8, 2, 24, 1, false},   {"grey8 via 32", 8, 2, 32, 0, false},
      {"grey8 via 48", 8, 2, 48, 1, true},    {"grey8 via 16", 8, 2, 16, 1, true},
      {"grey12 via 16", 12, 2, 16, 1, true},  {"grey16 via 48", 16, 2, 48, 1, true},
      {"grey16 via 64", 16, 2, 64, 0, true},  {"rgb24 via 48", 24, 1, 48, 1, false},
      {"rgb24 via 32", 24, 1, 32, 1, false},  {"rgb48 via 64", 48, 1, 64, 1, false},
      {"555 via 24", 16, 1, 24, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, 13, 5, c.bits, c.order, nullptr, 1, nullptr, 0), VKB_OK);
    std::vector<uint64_t> v;
    // A 16-bit colour pixel carries three 5-bit channels, 15 bits in all. The pattern leaves the
    // top bit clear because a set one belongs to no channel and would be lost at 24 bits.
    for (int i = 0; i < 13 * 5; ++i) v.push_back(patternValue(i, i / 13, c.bits == 16 && c.order == 1 ? 15 : c.bits));
    setSamples(b.get(), v);
    ASSERT_EQ(cbpp(b.get(), c.via, c.viaFlags), VKB_OK);
    EXPECT_EQ(b->bitDepth, c.via);
    if (c.backByGrey) ASSERT_EQ(ConvertToGray(b.get(), c.bits), VKB_OK);
    else ASSERT_EQ(cbpp(b.get(), c.bits, 1), VKB_OK);
    EXPECT_EQ(b->bitDepth, c.bits);
    // The depth alone does not prove the way back: the 8-bit grey cases that return through
    // ChangeBitsPerPixel must also land on order 2 again.
    EXPECT_EQ(b->channelOrder, c.order);
    EXPECT_EQ(samples(b.get()), v);
    if (c.order == 2) {
      EXPECT_NE(IsGrayImage(b.get()), 0);
    }
  }
}

TEST(OpsFormat, OneBitThroughEightBitsKeepsItsPaletteWithTheHandle) {
  // A reversed palette (entry 0 white) makes the palette and bits matter.
  const RGBQUAD pal[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  Bmp b;
  ASSERT_EQ(CreateImage(b.get(), kSize, 1, 19, 3, 1, 0, pal, 1, nullptr, 0), VKB_OK);
  std::vector<uint64_t> v;
  // A width of 19 ends each row three bits into its third byte, so partly used bytes are converted
  // too.
  for (int i = 0; i < 19 * 3; ++i) v.push_back(patternValue(i, 0, 1));
  setSamples(b.get(), v);
  const Snapshot before(b.get());
  void* h = CreatePaletteHandle(b.get());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(cbpp(b.get(), 8, 4), VKB_OK);
  EXPECT_EQ(b->bitDepth, 8);
  // Entry 1 of this palette is black, so a set bit must show as black at 8 bits as well.
  EXPECT_EQ(ReadPixelColor(b.get(), 0, 0), v[0] ? 0u : 0xFFFFFFu);
  // The handle made from the original bitmap supplies the reversed palette, so samples, palette
  // and flags must all equal the snapshot, not just the visible colours.
  ASSERT_EQ(cbpp(b.get(), 1, 0x100, h), VKB_OK);
  EXPECT_TRUE(Snapshot(b.get()) == before);
  // The handle is registered first because it is then deleted through the tracked path, which must
  // report 1.
  TrackResource(3, h, __LINE__, __FILE__);
  EXPECT_EQ(DeleteTrackedObject(h, __LINE__, __FILE__), 1);

  // Without the handle the bits come back in the conventional sense.
  ASSERT_EQ(cbpp(b.get(), 8, 4), VKB_OK);
  // Entry 1 is now white, so a pixel that was black through a set bit has to come back as a clear
  // bit. The samples differ from v while the colours stay the same, which is why the next check
  // compares colours with a freshly built original.
  ASSERT_EQ(cbpp(b.get(), 1, 1), VKB_OK);
  EXPECT_EQ(b->paletteEntries[1].rgbRed, 255);
  EXPECT_EQ(colours(b.get()), [&] {
    Bmp c;
    CreateImage(c.get(), kSize, 1, 19, 3, 1, 0, pal, 1, nullptr, 0);
    setSamples(c.get(), v);
    return colours(c.get());
  }());
}

TEST(OpsFormat, ToEightBitsBuildsPalettes) {
  // Few colours: an exact palette; many colours: the cube, colours close.
  Bmp few;
  ASSERT_EQ(CreateImage(few.get(), kSize, 1, 6, 2, 24, 1, nullptr, 1, nullptr, 0), VKB_OK);
  const COLORREF cols[3] = {RGB(200, 10, 30), RGB(0, 128, 255), RGB(17, 17, 90)};
  // Each of the three colours is used four times, so the exact palette must hold three entries,
  // not twelve.
  for (int i = 0; i < 12; ++i) WritePixelColor(few.get(), i / 6, i % 6, cols[i % 3]);
  const auto want = colours(few.get());
  ASSERT_EQ(cbpp(few.get(), 8, 2), VKB_OK);
  EXPECT_EQ(few->bitDepth, 8);
  EXPECT_EQ(few->paletteCount, 3u);
  EXPECT_EQ(colours(few.get()), want);
  ASSERT_EQ(cbpp(few.get(), 24, 1), VKB_OK);
  EXPECT_EQ(colours(few.get()), want);

  Bmp many;
  ASSERT_EQ(CreateImage(many.get(), kSize, 1, 32, 16, 24, 1, nullptr, 1, nullptr, 0), VKB_OK);
  // Red and green repeat after 256 steps, but blue then differs by 128 (i = 0 gives blue 0, i =
  // 256 gives 128). All 512 colours are distinct and cannot fit into 256 entries.
  for (int i = 0; i < 512; ++i) WritePixelColor(many.get(), i / 32, i % 32, RGB(i % 256, (i * 7) % 256, i / 2));
  const auto orig = colours(many.get());
  ASSERT_EQ(cbpp(many.get(), 8, 2), VKB_OK);
  const auto got = colours(many.get());
  // The shifts pick red, green and blue out of a COLORREF. Each channel may move by at most 26,
  // since an exact match is impossible here.
  for (size_t i = 0; i < got.size(); ++i)
    for (int sh : {0, 8, 16}) EXPECT_LE(std::abs((int)((got[i] >> sh) & 255) - (int)((orig[i] >> sh) & 255)), 26);
}

TEST(OpsFormat, OneBitTargets) {
  Bmp b;
  ASSERT_EQ(CreateImage(b.get(), kSize, 1, 4, 1, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  // The values on both sides of the middle pin the threshold: 127 becomes 0 and 128 becomes 1.
  setSamples(b.get(), {0, 127, 128, 255});
  ASSERT_EQ(cbpp(b.get(), 1, 1), VKB_OK);
  EXPECT_EQ(samples(b.get()), (std::vector<uint64_t>{0, 0, 1, 1}));
  EXPECT_EQ(b->paletteEntries[0].rgbRed, 0);
  EXPECT_EQ(b->paletteEntries[1].rgbRed, 255);

  // Error diffusion of mid grey gives about half white, spread out.
  Bmp g;
  ASSERT_EQ(CreateImage(g.get(), kSize, 1, 64, 64, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  ASSERT_EQ(FillImage(g.get(), RGB(128, 128, 128)), VKB_OK);
  ASSERT_EQ(cbpp(g.get(), 1, 2), VKB_OK);
  uint32_t n = 0;
  // Samples are 0 or 1, so their sum counts the set pixels. 128 of 255 over 4096 pixels is about
  // 2056, within the accepted 1984 to 2112.
  for (uint64_t s : samples(g.get())) n += (uint32_t)s;
  EXPECT_NEAR((int)n, 64 * 64 / 2, 64);
}

TEST(OpsFormat, GreyUsesLibraryBrightness) {
  struct Case { COLORREF c; int grey8; };
  // The expected values follow (2R + 5G + B + 4) >> 3. Pure red gives (510 + 4) >> 3 = 64, pure
  // green (1275 + 4) >> 3 = 159, and white (2040 + 4) >> 3 = 255, so full white is not dimmed.
  const Case cases[] = {{RGB(255, 0, 0), 64}, {RGB(0, 255, 0), 159}, {RGB(0, 0, 255), 32},
                        {RGB(10, 200, 90), (20 + 1000 + 90 + 4) >> 3}, {RGB(255, 255, 255), 255}};
  for (const Case& c : cases) {
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, 2, 1, 24, 1, nullptr, 1, nullptr, 0), VKB_OK);
    WritePixelColor(b.get(), 0, 0, c.c);
    WritePixelColor(b.get(), 0, 1, c.c);
    ASSERT_EQ(ConvertToGray(b.get(), 8), VKB_OK);
    EXPECT_EQ(samples(b.get())[0], (uint64_t)c.grey8) << std::hex << c.c;
    EXPECT_EQ(b->channelOrder, 2);
    EXPECT_NE(IsGrayImage(b.get()), 0);
  }
  // Back to a saved depth: colour depths keep R = G = B, 1 bit thresholds.
  Bmp c24;
  ASSERT_EQ(CreateImage(c24.get(), kSize, 1, 1, 1, 24, 1, nullptr, 1, nullptr, 0), VKB_OK);
  WritePixelColor(c24.get(), 0, 0, RGB(10, 200, 90));
  // Grey at 24 bits writes the brightness into all three channels: 1114 >> 3 = 139. The next
  // conversion starts from this grey pixel, and 139 lies above the middle, so its bit is set.
  ASSERT_EQ(ConvertToGray(c24.get(), 24), VKB_OK);
  EXPECT_EQ(ReadPixelColor(c24.get(), 0, 0), RGB(139, 139, 139));
  ASSERT_EQ(ConvertToGray(c24.get(), 1), VKB_OK);
  EXPECT_EQ(c24->bitDepth, 1);
  EXPECT_EQ(samples(c24.get())[0], 1u);
  // A 1-bit bitmap without a palette: set bits are white.
  Bmp one;
  ASSERT_EQ(CreateImage(one.get(), kSize, 1, 2, 1, 1, 0, nullptr, 1, nullptr, 0), VKB_OK);
  setSamples(one.get(), {1, 0});
  ASSERT_EQ(ConvertToGray(one.get(), 8), VKB_OK);
  EXPECT_EQ(samples(one.get()), (std::vector<uint64_t>{255, 0}));
  // Deep grey keeps the top bits of its used range.
  Bmp deep;
  ASSERT_EQ(CreateImage(deep.get(), kSize, 1, 2, 1, 16, 2, nullptr, 1, nullptr, 0), VKB_OK);
  // Only bits 0 to 11 count as used, so the top eight of them are bits 4 to 11: 0x0ABC >> 4 =
  // 0xAB. Taking the top byte of the whole word would give 0x0A.
  deep->highestBit = 11;
  setSamples(deep.get(), {0x0ABC, 0x0FFF});
  ASSERT_EQ(ConvertToGray(deep.get(), 8), VKB_OK);
  EXPECT_EQ(samples(deep.get()), (std::vector<uint64_t>{0xAB, 0xFF}));
}

TEST(OpsFormat, DisplayTableUnderTheWindowFlag) {
  Bmp b;
  ASSERT_EQ(CreateImage(b.get(), kSize, 1, 3, 1, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  setSamples(b.get(), {0, 100, 255});
  // The table comes from the library's allocator because the record holds it from here on and the
  // test never releases it itself.
  RGBQUAD* lut = static_cast<RGBQUAD*>(VK_ALLOC(256, sizeof(RGBQUAD)));
  for (int i = 0; i < 256; ++i) lut[i] = RGBQUAD{(BYTE)(255 - i), (BYTE)(255 - i), (BYTE)(255 - i), 0};
  // RGBQUAD stores blue, green, red, so the third value is the red channel.
  lut[100] = RGBQUAD{0, 0, 255, 0};  // red
  b->lutEntries = lut;
  b->lutCount = 256;
  // Without the flag the table is not used.
  Bmp raw;
  ASSERT_EQ(DuplicateImage(raw.get(), b.get(), kSize), VKB_OK);
  ASSERT_EQ(ConvertToGray(raw.get(), 8), VKB_OK);
  EXPECT_EQ(samples(raw.get()), (std::vector<uint64_t>{0, 100, 255}));
  b->stateFlags |= VKB_STATE_DISPLAYWIN;
  Bmp colour;
  // The copy for the colour conversion is taken before b is converted, while its samples are still
  // raw and its flag is still set.
  ASSERT_EQ(DuplicateImage(colour.get(), b.get(), kSize), VKB_OK);
  ASSERT_EQ(ConvertToGray(b.get(), 8), VKB_OK);
  // Sample 0 maps to white and 255 to black. Sample 100 maps to red, whose brightness is (510 + 4)
  // >> 3 = 64.
  EXPECT_EQ(samples(b.get()), (std::vector<uint64_t>{255, 64, 0}));
  // The samples now contain the table's effect, so a flag left set would ask for it a second time.
  EXPECT_FALSE(b->stateFlags & VKB_STATE_DISPLAYWIN);
  ASSERT_EQ(cbpp(colour.get(), 24, 4), VKB_OK);
  EXPECT_EQ(colours(colour.get()), (std::vector<COLORREF>{0xFFFFFF, RGB(255, 0, 0), 0}));
  EXPECT_EQ(colour->channelOrder, 1);

  // The 16-bit table of a 12-bit page, indexed by the table's bit range.
  Bmp deep;
  ASSERT_EQ(CreateImage(deep.get(), kSize, 1, 3, 1, 12, 2, nullptr, 1, nullptr, 0), VKB_OK);
  setSamples(deep.get(), {0, 0x800, 0xFFF});
  uint16_t* t16 = static_cast<uint16_t*>(VK_ALLOC(4096 * 4, sizeof(uint16_t)));
  // Each entry has four 16-bit words, the fourth zero. The values fall as i rises: entry 0x800
  // holds 65535 - 0x8000 and entry 0xFFF holds 65535 - 0xFFF0 = 15, so a skipped table or a wrong
  // index shows.
  for (int i = 0; i < 4096; ++i)
    for (int k = 0; k < 4; ++k) t16[4 * i + k] = k == 3 ? 0 : (uint16_t)(65535 - 16 * i);
  deep->lut16Entries = t16;
  deep->lut16Count = 4096;
  // Bits 0 to 11 form the index, which matches the 4096 entries.
  deep->lutLowBit = 0;
  deep->lutHighBit = 11;
  deep->stateFlags |= VKB_STATE_DISPLAYWIN;
  ASSERT_EQ(ConvertToGray(deep.get(), 16), VKB_OK);
  EXPECT_EQ(samples(deep.get()), (std::vector<uint64_t>{65535, 65535 - 0x8000, 65535 - 0xFFF0}));
}

TEST(OpsFormat, SeparateDestinationAndErrors) {
  Bmp b, d;
  ASSERT_EQ(makePattern(b, 5, 4, 8), VKB_OK);
  addRegion(b);
  // Taken after the region is added, so the region is part of what must stay unchanged.
  const Snapshot before(b.get());
  ASSERT_EQ(ChangeBitsPerPixel(d.get(), b.get(), kSize, 24, 1, 0, nullptr, 0, 0, 0), VKB_OK);
  EXPECT_TRUE(Snapshot(b.get()) == before);
  EXPECT_EQ(d->bitDepth, 24);
  // The destination started empty, so its region can only have come from the source.
  EXPECT_EQ(regionRows(d.get()), regionRows(b.get()));

  EXPECT_EQ(ChangeBitsPerPixel(b.get(), b.get(), 100, 24, 1, 0, nullptr, 0, 0, 0), VKB_ERR_SIZE);
  EXPECT_EQ(cbpp(b.get(), 7, 1), VKB_ERR_DEPTH);
  EXPECT_EQ(ConvertToGray(b.get(), 20), VKB_ERR_DEPTH);
  int dummy = 0;
  // The address of a plain int is not a palette handle, and flag 0x100 asks for one, so the call
  // must be refused.
  EXPECT_EQ(cbpp(b.get(), 1, 0x100, &dummy), VKB_ERR_PARAM);
  EXPECT_EQ(cbpp(nullptr, 8, 1), VKB_ERR_NOBITMAP);
  // One comparison after all the failing calls is enough: a change made by any of them would still
  // show.
  EXPECT_TRUE(Snapshot(b.get()) == before);
}

TEST(OpsFormat, GreyTestsAndMappings) {
  struct Case { int bits, order; const RGBQUAD* pal; int grey; };
  const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  const RGBQUAD red[2] = {{0, 0, 0, 0}, {0, 0, 255, 0}};
  // At 1 bit the palette decides, black and white against black and red. At 16 bits the channel
  // order decides: 2 is grey, 1 is colour.
  const Case cases[] = {{1, 0, bw, 1}, {1, 0, red, 0}, {8, 2, nullptr, 1}, {12, 2, nullptr, 1},
                        {16, 2, nullptr, 1}, {16, 1, nullptr, 0}, {24, 1, nullptr, 0}};
  for (const Case& c : cases) {
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, 2, 2, c.bits, c.order, c.pal, 1, nullptr, 0), VKB_OK);
    EXPECT_EQ(IsGrayImage(b.get()) != 0, c.grey != 0) << c.bits << "/" << c.order;
  }
  struct Map { int depth, target, lo, hi, bits, shift; uint32_t mask; };
  // The result keeps the smaller of the range width and the target depth, and the shift is high +
  // 1 - bits. Range 2 to 7 with an 8-bit target has only 6 bits, so the shift is 8 - 6 = 2 and the
  // mask 0x3F. A high bit of -1 gives the result of the full depth.
  const Map maps[] = {{12, 8, 0, -1, 8, 4, 0xFF}, {16, 8, 0, 11, 8, 4, 0xFF}, {16, 16, 0, 11, 12, 0, 0xFFF},
                      {16, 8, 2, 7, 6, 2, 0x3F}, {12, 12, -1, -1, 12, 0, 0xFFF}};
  for (const Map& m : maps) {
    int bits = 0, shift = 0;
    uint32_t mask = 0;
    ASSERT_EQ(GetGrayMapping(m.depth, m.target, m.lo, m.hi, &bits, &mask, &shift), VKB_OK);
    EXPECT_EQ(bits, m.bits);
    EXPECT_EQ(mask, m.mask);
    EXPECT_EQ(shift, m.shift);
  }
  // A low bit above the high bit describes no range, so the call fails even though no outputs are
  // requested.
  EXPECT_EQ(GetGrayMapping(16, 8, 9, 3, nullptr, nullptr, nullptr), VKB_ERR_PARAM);
}

TEST(OpsFormat, RowOrderBitCountsAndColourCounts) {
  uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ConvertRowColorOrder(row, 2, 24, 24, 5, 1, 0, 0), VKB_OK);
  // The bytes are reversed inside each 3-byte pixel while the pixels keep their places.
  EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  uint16_t wide[3] = {0x0102, 0x0304, 0x0506};
  ASSERT_EQ(ConvertRowColorOrder(wide, 1, 48, 48, 1, 0, 0, 0), VKB_OK);
  // At 48 bits whole 16-bit channels trade places; 0x0506 keeps its own byte order.
  EXPECT_EQ(wide[0], 0x0506);
  EXPECT_EQ(wide[2], 0x0102);
  // Reordering does not change the depth, so unequal source and destination depths are refused.
  EXPECT_EQ(ConvertRowColorOrder(row, 2, 24, 32, 5, 1, 0, 0), VKB_ERR_DEPTH);

  const uint8_t* t = GetBitCountTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[0xFF], 8);
  EXPECT_EQ(t[0xA5], 4);

  struct Case { int bits, order; std::vector<uint64_t> v; uint32_t n; };
  // The 48-bit values differ only in the last bits of one channel and still count as three
  // colours, so channels must not be cut to 8 bits first. The all-zero 1-bit bitmap counts one
  // colour, since an unused palette entry does not add to the number.
  const Case cases[] = {{8, 2, {1, 1, 2, 200}, 3}, {24, 1, {0x10, 0x10, 0xFFFFFF, 0x10}, 2},
                        {48, 1, {1, 2, 3, 1}, 3}, {1, 0, {0, 0, 0, 0}, 1}};
  for (const Case& c : cases) {
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, 2, 2, c.bits, c.order, nullptr, 1, nullptr, 0), VKB_OK);
    setSamples(b.get(), c.v);
    uint32_t n = 0;
    ASSERT_EQ(CountImageColors(b.get(), &n, 0), VKB_OK);
    EXPECT_EQ(n, c.n) << c.bits;
  }
  // Palette entries with the same colour count once.
  const RGBQUAD dup[2] = {{9, 9, 9, 0}, {9, 9, 9, 0}};
  Bmp p;
  ASSERT_EQ(CreateImage(p.get(), kSize, 1, 2, 1, 1, 0, dup, 1, nullptr, 0), VKB_OK);
  // Both indexes occur, so counting samples instead of colours would give 2.
  setSamples(p.get(), {0, 1});
  uint32_t n = 0;
  ASSERT_EQ(CountImageColors(p.get(), &n, 0), VKB_OK);
  EXPECT_EQ(n, 1u);
}

TEST(OpsFormat, PaletteHandles) {
  // Read before anything is created, so it is the level the test must return to.
  const long live = VkbLiveAllocations();
  Bmp b;
  const RGBQUAD pal[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  ASSERT_EQ(CreateImage(b.get(), kSize, 1, 2, 2, 1, 0, pal, 1, nullptr, 0), VKB_OK);
  void* h = CreatePaletteHandle(b.get());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(IsPaletteHandle(h), 0);
  RGBQUAD e[4] = {};
  EXPECT_EQ(GetPaletteHandleEntries(h, 0, b->paletteCount, e), 2);
  EXPECT_EQ(e[1].rgbRed, 6);
  // Four entries are requested from index 1, but only one is left, so the count is cut to 1.
  EXPECT_EQ(GetPaletteHandleEntries(h, 1, 4, e), 1);
  EXPECT_EQ(DeletePaletteHandle(h), VKB_OK);
  Bmp deep;
  ASSERT_EQ(CreateImage(deep.get(), kSize, 1, 2, 2, 24, 1, nullptr, 1, nullptr, 0), VKB_OK);
  // A 24-bit bitmap has no palette to make a handle from.
  EXPECT_EQ(CreatePaletteHandle(deep.get()), nullptr);
  // Released by hand because the destructors run only after the count is compared. They release
  // the same records again, so a second FreeImageData must do no harm.
  FreeImageData(b.get());
  FreeImageData(deep.get());
  EXPECT_EQ(VkbLiveAllocations(), live);
}

// Conversions of large images make their rows in bands: every core count
// gives the bytes of one core, for each kind of row loop (the per-value
// table of small sources, colour bytes to grey or to one bit, the general
// decode and encode, and the palette searches and error diffusion that stay
// in one band).
TEST(OpsFormat, BandedConversionsGiveTheBytesOfOneCore) {
  struct Case {
    const char* name;
    int bits;
    std::function<int(BitmapRecord*)> op;
  };
  const Case cases[] = {
      {"16 grey to 48", 16, [](BitmapRecord* b) { return cbpp(b, 48, 1); }},
      {"48 to 16 grey", 48, [](BitmapRecord* b) { return ConvertToGray(b, 16); }},
      {"16 grey to 12", 16, [](BitmapRecord* b) { return ConvertToGray(b, 12); }},
      {"8 to 24", 8, [](BitmapRecord* b) { return cbpp(b, 24, 1); }},
      {"24 to 8 grey", 24, [](BitmapRecord* b) { return ConvertToGray(b, 8); }},
      {"24 to 1 bit", 24, [](BitmapRecord* b) { return cbpp(b, 1, 0); }},
      {"24 to 8 palette", 24, [](BitmapRecord* b) { return cbpp(b, 8, 0); }},
      {"24 to 1 bit diffused", 24, [](BitmapRecord* b) { return cbpp(b, 1, 2); }},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> expected;
    // One core has to come first, because its samples become the reference for the other counts.
    for (int cores : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cores) + " cores");
      Bmp b;
      // The operation works in place, so each core count needs a fresh bitmap. 719 rows do not
      // divide evenly by 2, 3 or 8, so equal bands cannot cover them exactly.
      ASSERT_EQ(makePattern(b, 733, 719, c.bits), VKB_OK);
      VkbSetCoreCountForTest(cores);
      const int r = c.op(b.get());
      // Reset before the assertion, because a failing ASSERT leaves the test at once and the count
      // would stay set for later tests.
      VkbSetCoreCountForTest(-1);
      ASSERT_EQ(r, VKB_OK);
      if (cores == 1) expected = samples(b.get());
      else EXPECT_EQ(samples(b.get()), expected);
    }
  }
}

// Large copies and crops copy their rows in bands: every row arrives, at
// whole and at packed sample widths.
TEST(OpsFormat, BandedCopiesAndCropsKeepEveryRow) {
  VkbSetCoreCountForTest(8);
  for (int bits : {1, 12, 16, 24}) {
    SCOPED_TRACE(bits);
    Bmp b;
    ASSERT_EQ(makePattern(b, 733, 719, bits), VKB_OK);
    Bmp copy, crop;
    ASSERT_EQ(DuplicateImage(copy.get(), b.get(), kSize), VKB_OK);
    EXPECT_EQ(samples(copy.get()), samples(b.get()));
    // The crop starts at an odd column, 5, so 1-bit samples must shift within their bytes and
    // 12-bit ones start in the middle of a byte. Columns 5 to 704 and rows 7 to 696 leave a margin
    // on every side.
    ASSERT_EQ(CropImageCopy(crop.get(), b.get(), kSize, 5, 7, 700, 690), VKB_OK);
    std::vector<uint64_t> expected;
    // Computed from the pattern instead of read from b, so the check does not depend on the source
    // bitmap.
    for (int y = 7; y < 697; ++y)
      for (int x = 5; x < 705; ++x) expected.push_back(patternValue(x, y, bits));
    EXPECT_EQ(samples(crop.get()), expected);
  }
  VkbSetCoreCountForTest(-1);
}
