// The direct paths on addressable data against the row-by-row plane passes:
// the same content in conventional memory and in a row store (which the
// direct paths never take) must come out byte for byte the same.
#include "pixutil_fixture.h"

#include "../../../platform/vkpixutil/src/pixutil_internal.h"

#include <functional>
#include <string>
#include <tuple>

namespace {

using pixtest::Bmp;

struct Format {
  const char* name;
  int bits, order;
  std::function<void(BitmapRecord*)> palette;  // adjusts the palette of both copies, may be empty
};

void ReversedGrey(BitmapRecord* b) {
  for (int i = 0; i < 256; ++i) b->paletteEntries[i] = RGBQUAD{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
}
void CoarseGrey(BitmapRecord* b) {  // repeated levels, and indexes past the used entries
  for (int i = 0; i < 256; ++i) b->paletteEntries[i] = RGBQUAD{uint8_t(i / 3 * 3), uint8_t(i / 3 * 3), uint8_t(i / 3 * 3), 0};
  b->paletteCount = 200;
}
void Colours(BitmapRecord* b) {
  for (int i = 0; i < 256; ++i) b->paletteEntries[i] = RGBQUAD{uint8_t(i * 7), uint8_t(i * 13), uint8_t(255 - i), 0};
}

const std::vector<Format>& Formats() {
  static const std::vector<Format> f = {
      {"8 grey", 8, 2, {}},          {"8 ramp", 8, 0, {}},          {"8 reversed", 8, 0, ReversedGrey},
      {"8 coarse", 8, 1, CoarseGrey}, {"8 colour", 8, 0, Colours},   {"1 bit", 1, 0, {}},
      {"1 bit white first", 1, 0, [](BitmapRecord* b) { std::swap(b->paletteEntries[0], b->paletteEntries[1]); }},
      {"2 bit", 2, 0, {}},           {"4 bit", 4, 0, {}},           {"4 bit grey order", 4, 2, {}},
      {"3 bit", 3, 0, {}},           {"24 rgb", 24, 0, {}},         {"24 bgr", 24, 1, {}},
      {"32 bgr", 32, 1, {}},         {"32 rgb", 32, 0, {}},
  };
  return f;
}

// A pair of bitmaps with the same content: direct (conventional) and row store.
struct Pair {
  Bmp direct, store;
  Pair(int w, int h, const Format& f, unsigned seed)
      : direct(w, h, f.bits, f.order), store(w, h, f.bits, f.order, VKB_KIND_ROWSTORE) {
    if (f.palette) {
      f.palette(&direct.r);
      f.palette(&store.r);
    }
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
      std::vector<uint8_t> row(static_cast<size_t>(direct.r.rowStride));
      // Mostly random, with rows of the extreme values.
      for (auto& v : row) v = y % 7 == 1 ? 0 : y % 7 == 2 ? 255 : static_cast<uint8_t>(rng());
      direct.SetRow(y, row);
      store.SetRow(y, row);
    }
  }
  void Region(const std::vector<std::vector<int32_t>>& rows, int top) {
    direct.SetRegion(top, rows);
    store.SetRegion(top, rows);
  }
};

// A region of several runs per row, touching both edges on some rows.
std::vector<std::vector<int32_t>> Runs(int w, int h) {
  std::vector<std::vector<int32_t>> rows;
  for (int y = 0; y < h - 2; ++y) {
    if (y % 5 == 3) rows.push_back({});
    else if (y % 3 == 0) rows.push_back({0, 3, 5, w / 2 + 1, w - 2, w});
    else rows.push_back({y % 11, y % 11 + 17 < w ? y % 11 + 17 : w, w - 9, w - 1});
  }
  return rows;
}

// Runs op on both copies: the same answer, the same bytes, and no row call
// on the direct copy when `direct` says the direct path takes it.
void Expect(Pair& p, const std::function<int(BitmapRecord*)>& op, bool direct, const std::string& what) {
  VkbFaultInjectAt(VKB_FAULT_ROW, 0);
  const int a = op(&p.direct.r);
  const long rowCalls = VkbFaultCalls(VKB_FAULT_ROW);
  const int b = op(&p.store.r);
  EXPECT_EQ(a, 1) << what;
  EXPECT_EQ(a, b) << what;
  if (direct) {
    EXPECT_EQ(rowCalls, 0) << what << ": the plane pass ran";
  }
  const auto x = p.direct.Rows(), y = p.store.Rows();
  for (size_t r = 0; r < x.size(); ++r) ASSERT_EQ(x[r], y[r]) << what << " row " << r;
}

bool ByteDirect(const Format& f) { return f.bits <= 8 || f.bits == 24 || f.bits == 32; }

TEST(FastPaths, ThresholdAndInvertMatchThePlanePass) {
  struct Levels { int64_t level, upper; COLORREF a, b; };
  const Levels levels[] = {{128, 255, 0, 0xFFFFFF}, {0, 100, 0xFFFFFF, 0}, {77, 77, 0x123456, 0xFEDCBA},
                           {200, 50, 0, 0xFFFFFF}, {-5, 1000, 0x00FF00, 0x0000FF}, {256, 300, 0xFFFFFF, 0}};
  for (const Format& f : Formats()) {
    for (bool region : {false, true}) {
      const std::string base = std::string(f.name) + (region ? " region" : "");
      unsigned seed = 1;
      for (const Levels& l : levels) {
        Pair p(37, 23, f, seed++);
        if (region) p.Region(Runs(37, 23), 1);
        Expect(p, [&](BitmapRecord* b) { return ThresholdImage(b, l.level, l.upper, l.a, l.b, 0); }, ByteDirect(f),
               base + " threshold " + std::to_string(l.level));
      }
      Pair p(37, 23, f, 99);
      if (region) p.Region(Runs(37, 23), 1);
      Expect(p, InvertImage, ByteDirect(f), base + " invert");
    }
  }
}

TEST(FastPaths, BoxMeanMatchesThePlanePass) {
  // 8-bit grey of every palette kind and 24 and 32-bit colour take the
  // direct path, with 256-bit vectors where the processor has them and with
  // 128-bit ones; the others are compared too (they keep the plane pass).
  for (int vectors : {1, 0}) {
    vkp::SetBoxMeanVectors(vectors);
    for (const Format& f : Formats()) {
      const bool direct = (f.bits == 8 && f.name != std::string("8 colour")) || f.bits == 24 || f.bits == 32;
      // 227: a window whose mean the 256-bit path does not divide by a float.
      for (int n : {2, 3, 4, 5, 8, 9, 16, 31, 64, 227, 255}) {
        for (bool region : {false, true}) {
          if (!direct && n > 5) continue;
          Pair p(41, 29, f, static_cast<unsigned>(n));
          if (region) p.Region(Runs(41, 29), 2);
          Expect(p, [&](BitmapRecord* b) { return SmoothFilterKernel(b, n); }, direct,
                 std::string(f.name) + " n=" + std::to_string(n) + (region ? " region" : "") +
                     (vectors ? "" : " 128-bit"));
        }
      }
    }
  }
  vkp::SetBoxMeanVectors(1);
  // Thin pages, a window larger than the page, and SmoothImage.
  const Format& grey = Formats()[0];
  for (auto [w, h, n] : {std::tuple{1, 1, 3}, {1, 9, 4}, {9, 1, 5}, {3, 2, 255}, {17, 16, 7}, {301, 11, 49}}) {
    Pair p(w, h, grey, 5);
    Expect(p, [&](BitmapRecord* b) { return SmoothFilterKernel(b, n); }, true,
           std::to_string(w) + "x" + std::to_string(h) + " n=" + std::to_string(n));
  }
  // The same for colour, whose edge pixels are three or four bytes wide.
  for (const Format* f : {&Formats()[11], &Formats()[14]}) {
    for (auto [w, h, n] : {std::tuple{1, 1, 3}, {1, 9, 4}, {9, 1, 9}, {3, 2, 255}, {6, 17, 40}, {203, 13, 49}}) {
      Pair p(w, h, *f, 5);
      Expect(p, [&](BitmapRecord* b) { return SmoothFilterKernel(b, n); }, true,
             std::string(f->name) + " " + std::to_string(w) + "x" + std::to_string(h) + " n=" + std::to_string(n));
    }
  }
  Pair p(33, 20, grey, 6);
  Expect(p, [](BitmapRecord* b) { return SmoothImage(b, 3); }, true, "SmoothImage");
  // Plain 16-bit grey is smoothed in place row by row: narrow and wide
  // windows, thin pages, with and without a region.
  const Format grey16{"16 grey", 16, 2, {}};
  for (auto [w, h, n] : {std::tuple{41, 29, 3}, {41, 29, 2}, {41, 29, 4}, {41, 29, 9}, {41, 29, 64}, {3, 2, 255},
                         {1, 9, 5}, {9, 1, 3}}) {
    for (bool region : {false, true}) {
      if (region && (w < 41 || h < 29)) continue;
      Pair q(w, h, grey16, static_cast<unsigned>(40 + n));
      if (region) q.Region(Runs(w, h), 2);
      Expect(q, [&](BitmapRecord* b) { return SmoothFilterKernel(b, n); }, true,
             "16 grey " + std::to_string(w) + "x" + std::to_string(h) + " n=" + std::to_string(n) +
                 (region ? " region" : ""));
    }
  }
  // The blended 3 x 3 mean of plain 16-bit grey, in place as well.
  for (int percent : {60, 100})
    for (bool region : {false, true}) {
      Pair q(41, 29, grey16, static_cast<unsigned>(percent));
      if (region) q.Region(Runs(41, 29), 2);
      Expect(q, [&](BitmapRecord* b) { return ImageOp97(b, percent, 0); }, true,
             "16 grey blend " + std::to_string(percent) + (region ? " region" : ""));
    }
}

TEST(FastPaths, CombineMatchesThePlanePass) {
  const int ops[] = {0x120, 0, 0x1010, 0x100, 0x300, 0x400, 0x500, 0xA00, 0x700, 0x800, 0x900, 0x1400};
  struct Place { int x, y, w, h, sx, sy; };
  const Place places[] = {{0, 0, 45, 31, 0, 0}, {3, 2, 30, 20, 1, 4}, {-4, -3, 60, 60, 5, 0}, {10, 7, 100, 100, -6, -2}};
  // Destination and source formats: 8-bit grey with plain, reversed and
  // coarse palettes (the coarse destination keeps the plane pass: its
  // unchanged pixels would not come back as they are).
  const Format& grey = Formats()[0];
  const Format& ramp = Formats()[1];
  const Format& reversed = Formats()[2];
  const Format& coarse = Formats()[3];
  const Format grey16{"16 grey", 16, 2, {}};
  struct Kinds { const Format *d, *s; bool direct; };
  const Kinds kinds[] = {{&grey, &grey, true}, {&ramp, &grey, true}, {&grey, &reversed, true},
                         {&reversed, &ramp, true}, {&coarse, &grey, false}, {&grey, &Formats()[11], false},
                         // Colour: both orders, and 24 against 32 bits.
                         {&Formats()[11], &Formats()[11], true}, {&Formats()[12], &Formats()[11], true},
                         {&Formats()[13], &Formats()[13], true}, {&Formats()[14], &Formats()[13], true},
                         {&Formats()[11], &Formats()[13], true}, {&Formats()[13], &Formats()[12], true},
                         {&Formats()[11], &grey, false}, {&grey16, &grey16, true}};
  for (const Kinds& k : kinds) {
    for (int op : ops) {
      for (const Place& at : places) {
        for (bool region : {false, true}) {
          const std::string what = std::string(k.d->name) + " <- " + k.s->name + " op " + std::to_string(op) +
                                   " at " + std::to_string(at.x) + "," + std::to_string(at.y) + (region ? " region" : "");
          Pair d(45, 31, *k.d, static_cast<unsigned>(op + at.x));
          Pair s(40, 35, *k.s, static_cast<unsigned>(op + 1000));
          if (region) d.Region(Runs(45, 31), 1);
          VkbFaultInjectAt(VKB_FAULT_ROW, 0);
          const int a = CombineImages(&d.direct.r, at.x, at.y, at.w, at.h, &s.direct.r, at.sx, at.sy, op);
          const long rowCalls = VkbFaultCalls(VKB_FAULT_ROW);
          const int b = CombineImages(&d.store.r, at.x, at.y, at.w, at.h, &s.store.r, at.sx, at.sy, op);
          EXPECT_EQ(a, 1) << what;
          EXPECT_EQ(a, b) << what;
          if (k.direct) {
            EXPECT_EQ(rowCalls, 0) << what;
          }
          ASSERT_EQ(d.direct.Rows(), d.store.Rows()) << what;
        }
      }
    }
  }
  // A bitmap combined with itself, shifted both ways: the source is seen
  // with its old samples.
  for (int op : ops) {
    for (const Place& at : places) {
      for (const Format* f : {&Formats()[12], &Formats()[14], &grey16}) {
        Pair p(45, 31, *f, static_cast<unsigned>(op));
        p.Region(Runs(45, 31), 0);
        Expect(p, [&](BitmapRecord* b) { return CombineImages(b, at.x, at.y, at.w, at.h, b, at.sx, at.sy, op); },
               true, std::string(f->name) + " self op " + std::to_string(op) + " at " + std::to_string(at.x));
      }
      Pair p(45, 31, grey, static_cast<unsigned>(op));
      p.Region(Runs(45, 31), 0);
      Expect(p, [&](BitmapRecord* b) { return CombineImages(b, at.x, at.y, at.w, at.h, b, at.sx, at.sy, op); }, true,
             "self op " + std::to_string(op) + " at " + std::to_string(at.x));
      Pair q(45, 31, grey, static_cast<unsigned>(op + 7));
      Expect(q, [&](BitmapRecord* b) { return CombineImages(b, at.sx, at.sy, at.w, at.h, b, at.x, at.y, op); }, true,
             "self back op " + std::to_string(op) + " at " + std::to_string(at.x));
    }
  }
}

}  // namespace
