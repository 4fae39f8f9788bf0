// The direct conversions (8-bit sources through a table of their 256 values,
// 24/32-bit colour straight to 8-bit grey or to 1 bit) against the per-pixel decoding:
// the same colours stored as 48-bit data, which the direct paths never
// take, must convert to the same bytes and format.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "ops_fixtures.h"
#include "vkpaint.h"

namespace {

using opsfx::Bmp;

// Colour of every pixel (R, G, B) and the bitmap that stores it.
struct Source {
  int w = 29, h = 7;
  std::vector<RGBQUAD> colours;  // rgbRed, rgbGreen, rgbBlue used
};

// The colours as 48-bit data in the given order.
void Make48(const Source& s, int order, Bmp* out) {
  ASSERT_EQ(CreateImage(out->get(), VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, s.w, s.h, 48, order, nullptr, 1,
                        nullptr, 0),
            1);
  std::vector<uint8_t> row((size_t)out->r.rowStride);
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      const RGBQUAD& c = s.colours[(size_t)y * s.w + x];
      const uint64_t r = c.rgbRed * 257u, g = c.rgbGreen * 257u, b = c.rgbBlue * 257u;
      opsfx::putSample(row, x, 48, order == 1 ? (b | g << 16 | r << 32) : (r | g << 16 | b << 32));
    }
    ASSERT_EQ(WriteImageRow(out->get(), row.data(), y, out->r.rowStride), 1);
  }
}

void ExpectSame(BitmapRecord* a, BitmapRecord* b, const std::string& what) {
  ASSERT_EQ(a->bitDepth, b->bitDepth) << what;
  EXPECT_EQ(a->channelOrder, b->channelOrder) << what;
  ASSERT_EQ(a->rowStride, b->rowStride) << what;
  EXPECT_EQ(a->paletteCount, b->paletteCount) << what;
  if (a->paletteEntries && b->paletteEntries) {
    EXPECT_EQ(std::memcmp(a->paletteEntries, b->paletteEntries, sizeof(RGBQUAD) * a->paletteCount), 0) << what;
  }
  std::vector<uint8_t> ra((size_t)a->rowStride), rb((size_t)b->rowStride);
  for (int y = 0; y < a->pixelHeight; ++y) {
    ASSERT_EQ(ReadImageRow(a, ra.data(), y, a->rowStride), 1);
    ASSERT_EQ(ReadImageRow(b, rb.data(), y, b->rowStride), 1);
    ASSERT_EQ(ra, rb) << what << " row " << y;
  }
}

using Convert = std::function<int(BitmapRecord*)>;

struct Target {
  const char* name;
  Convert run;
};

const std::vector<Target>& Targets() {
  auto cbpp = [](int bits, uint32_t flags) {
    return [bits, flags](BitmapRecord* b) { return ChangeBitsPerPixel(b, b, b->recordSize, bits, flags, 0, nullptr, 0, 0, 0); };
  };
  static const std::vector<Target> t = {
      {"grey 8", [](BitmapRecord* b) { return ConvertToGray(b, 8); }},
      {"grey 24", [](BitmapRecord* b) { return ConvertToGray(b, 24); }},
      {"grey 16", [](BitmapRecord* b) { return ConvertToGray(b, 16); }},
      {"grey 4", [](BitmapRecord* b) { return ConvertToGray(b, 4); }},
      {"24", cbpp(24, 0)}, {"24 bgr", cbpp(24, 1)}, {"32", cbpp(32, 0)}, {"32 bgr", cbpp(32, 1)},
      {"16", cbpp(16, 0)}, {"12", cbpp(12, 0)},     {"8", cbpp(8, 0)},   {"1", cbpp(1, 0)},
  };
  return t;
}

TEST(DirectConversions, ColourToGreyMatchesTheDecodedPath) {
  std::mt19937 rng(3);
  for (int bits : {24, 32}) {
    for (int order : {0, 1, 4}) {
      for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
        Source s;
        std::vector<uint8_t> row;
        Bmp direct;
        ASSERT_EQ(CreateImage(direct.get(), VKB_BITMAP_RECORD_SIZE, kind, s.w, s.h, bits, order, nullptr, 1, nullptr, 0), 1);
        row.assign((size_t)direct->rowStride, 0);
        for (int y = 0; y < s.h; ++y) {
          for (int x = 0; x < s.w; ++x) {
            // Random colours, with pure black, white and single channels among them.
            const uint32_t k = rng();
            uint8_t c[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
            if (x % 9 == 0) c[0] = c[1] = c[2] = y % 2 ? 255 : 0;
            if (x % 9 == 1) c[0] = c[2] = 0, c[1] = 255;
            std::memcpy(&row[(size_t)x * (bits / 8)], c, (size_t)bits / 8);
            const uint8_t r = order == 1 ? c[2] : c[0], b = order == 1 ? c[0] : c[2];
            s.colours.push_back(RGBQUAD{b, c[1], r, 0});
          }
          ASSERT_EQ(WriteImageRow(direct.get(), row.data(), y, direct->rowStride), 1);
        }
        Bmp wide;
        Make48(s, order == 1 ? 1 : 0, &wide);
        const std::string what = std::to_string(bits) + " order " + std::to_string(order) + " kind " + std::to_string(kind);
        {
          // Straight to black and white as well.
          Bmp direct1, wide1;
          ASSERT_EQ(DuplicateImage(direct1.get(), direct.get(), VKB_BITMAP_RECORD_SIZE), 1);
          ASSERT_EQ(DuplicateImage(wide1.get(), wide.get(), VKB_BITMAP_RECORD_SIZE), 1);
          for (BitmapRecord* b : {direct1.get(), wide1.get()})
            ASSERT_EQ(ChangeBitsPerPixel(b, b, b->recordSize, 1, 0, 0, nullptr, 0, 0, 0), 1) << what;
          ExpectSame(direct1.get(), wide1.get(), what + " to 1 bit");
        }
        ASSERT_EQ(ConvertToGray(direct.get(), 8), 1) << what;
        ASSERT_EQ(ConvertToGray(wide.get(), 8), 1) << what;
        ExpectSame(direct.get(), wide.get(), what);
        // And the definition itself, on a few pixels.
        std::vector<uint8_t> out((size_t)direct->rowStride);
        ASSERT_EQ(ReadImageRow(direct.get(), out.data(), 3, direct->rowStride), 1);
        for (int x : {0, 1, 2, 28}) {
          const RGBQUAD& c = s.colours[(size_t)3 * s.w + x];
          EXPECT_EQ(out[(size_t)x], (2 * c.rgbRed + 5 * c.rgbGreen + c.rgbBlue + 4) >> 3) << what << " x " << x;
        }
      }
    }
  }
}

TEST(DirectConversions, EightBitSourcesMatchTheDecodedPath) {
  struct Palette {
    const char* name;
    int order;
    std::function<void(BitmapRecord*)> set;  // may be empty
  };
  const Palette palettes[] = {
      {"grey", 2, {}},
      {"ramp", 0, {}},
      {"reversed", 0,
       [](BitmapRecord* b) {
         for (int i = 0; i < 256; ++i) b->paletteEntries[i] = RGBQUAD{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
       }},
      {"colours, 200 used", 1,
       [](BitmapRecord* b) {
         for (int i = 0; i < 256; ++i) b->paletteEntries[i] = RGBQUAD{uint8_t(i * 7), uint8_t(i * 13), uint8_t(255 - i), 0};
         b->paletteCount = 200;
       }},
  };
  for (const Palette& p : palettes) {
    for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
      for (const Target& t : Targets()) {
        const std::string what = std::string(p.name) + " kind " + std::to_string(kind) + " to " + t.name;
        Source s;
        Bmp direct;
        ASSERT_EQ(CreateImage(direct.get(), VKB_BITMAP_RECORD_SIZE, kind, s.w, s.h, 8, p.order, nullptr, 1, nullptr, 0), 1);
        if (p.set) p.set(direct.get());
        const bool grey = IsGrayImage(direct.get()) != 0;
        // Nothing to convert: 8 bits stay as they are, grey ones also for grey 8.
        if (t.name == std::string("8") || (grey && t.name == std::string("grey 8"))) continue;
        std::mt19937 rng(11);
        std::vector<uint8_t> row((size_t)direct->rowStride);
        for (int y = 0; y < s.h; ++y) {
          for (int x = 0; x < s.w; ++x) {
            const uint8_t v = x == 0 ? 0 : x == 1 ? 255 : (uint8_t)rng();
            row[(size_t)x] = v;
            const BitmapRecord& r = direct.r;
            RGBQUAD c = v < r.paletteCount ? r.paletteEntries[v] : RGBQUAD{v, v, v, 0};
            s.colours.push_back(c);
          }
          ASSERT_EQ(WriteImageRow(direct.get(), row.data(), y, direct->rowStride), 1);
        }
        Bmp wide;
        Make48(s, 1, &wide);
        ASSERT_EQ(t.run(direct.get()), 1) << what;
        ASSERT_EQ(t.run(wide.get()), 1) << what;
        ExpectSame(direct.get(), wide.get(), what);
      }
    }
  }
}

}  // namespace

namespace {

// A 16-bit bitmap whose pixel i holds word (i * step) mod 65536.
// Pixel i holds word first + (i * step mod period).
void MakeWords(Bmp* b, int w, int h, int order, uint32_t step, uint32_t first = 0, uint32_t period = 65536) {
  ASSERT_EQ(CreateImage(b->get(), VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, 16, order, nullptr, 1, nullptr, 0),
            1);
  std::vector<uint8_t> row((size_t)b->r.rowStride);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t v = (first + ((uint32_t)(y * w + x) * step) % period) & 0xFFFF;
      row[2 * (size_t)x] = (uint8_t)v;
      row[2 * (size_t)x + 1] = (uint8_t)(v >> 8);
    }
    ASSERT_EQ(WriteImageRow(b->get(), row.data(), y, b->r.rowStride), 1);
  }
}

}  // namespace

TEST(DirectConversions, SixteenBitToBytesMatchesTheDecodedPath) {
  // A large picture takes the table of every word; a small one holding
  // every word (too many for a table of its own words) decodes pixel by
  // pixel; two small ones holding a short run of words (one across the top
  // bit, one across 0xFFFF to 0) take a table of just those words. Each
  // word's byte must agree: grey with a bit range, signed grey, a display
  // table, and the two 5-bit colour orders.
  struct Case {
    const char* what;
    int order, low, high;
    bool isSigned, table;
  };
  const Case cases[] = {{"grey", 2, 0, 15, false, false},     {"grey bits 2..13", 2, 2, 13, false, false},
                        {"signed grey 12 bits", 2, 0, 11, true, false}, {"display table", 2, 0, 11, false, true},
                        {"555 order 0", 0, 0, 15, false, false}, {"555 order 1", 1, 0, 15, false, false}};
  std::vector<uint16_t> lut(4096 * 4);
  for (size_t i = 0; i < 4096; ++i) lut[4 * i] = lut[4 * i + 1] = lut[4 * i + 2] = (uint16_t)((i * 40503u) & 0xFFFF);
  for (const Case& c : cases) {
    Bmp small, large, aroundTop, aroundZero;
    MakeWords(&small, 256, 256, c.order, 1);
    MakeWords(&large, 1024, 512, c.order, 40503);  // an odd step visits every word
    MakeWords(&aroundTop, 96, 40, c.order, 1, 0x7C00, 1500);
    MakeWords(&aroundZero, 96, 40, c.order, 1, 0xFC00, 1500);
    for (BitmapRecord* b : {small.get(), large.get(), aroundTop.get(), aroundZero.get()}) {
      b->lowestBit = c.low;
      b->highestBit = c.high;
      if (c.isSigned) b->stateFlags |= VKB_STATE_SIGNED;
      if (c.table) {
        ASSERT_EQ(SetWindowLevelLut16(b, c.low, c.high, lut.data(), 4096, 1), 1);
      }
      ASSERT_EQ(ConvertToGray(b, 8), 1) << c.what;
      ASSERT_EQ(b->bitDepth, 8) << c.what;
    }
    std::vector<uint8_t> byWord(65536), row((size_t)large->rowStride);
    for (int y = 0; y < 256; ++y) {
      ASSERT_EQ(ReadImageRow(small.get(), row.data(), y, small->rowStride), 1);
      for (int x = 0; x < 256; ++x) byWord[(size_t)y * 256 + x] = row[(size_t)x];
    }
    int wrong = 0;
    for (int y = 0; y < 512; ++y) {
      ASSERT_EQ(ReadImageRow(large.get(), row.data(), y, large->rowStride), 1);
      for (int x = 0; x < 1024; ++x) wrong += row[(size_t)x] != byWord[((uint32_t)(y * 1024 + x) * 40503u) & 0xFFFF];
    }
    for (const auto& [b, first] : {std::pair<Bmp*, uint32_t>{&aroundTop, 0x7C00}, {&aroundZero, 0xFC00}})
      for (int y = 0; y < 40; ++y) {
        ASSERT_EQ(ReadImageRow(b->get(), row.data(), y, b->r.rowStride), 1);
        for (int x = 0; x < 96; ++x)
          wrong += row[(size_t)x] != byWord[(first + (uint32_t)(y * 96 + x) % 1500) & 0xFFFF];
      }
    EXPECT_EQ(wrong, 0) << c.what;
  }
}
