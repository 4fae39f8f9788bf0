// Bitmap comparison: classes of identical, shifted and inked pages, 1-bit
// palettes, thresholds, the output record, refusals and injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::SetSample;
using vkiptest::TestBitmap;

// Distinct output colours, so that a pixel's colour names its class.
constexpr COLORREF kExternal = RGB(1, 2, 3), kBackground = RGB(250, 250, 250), kMatch = RGB(0, 0, 0),
                   kAddition = RGB(0, 200, 0), kDeletion = RGB(200, 0, 0), kChange = RGB(0, 0, 200);
const std::map<COLORREF, char> kClassOf = {{kExternal, 'x'}, {kBackground, '.'}, {kMatch, 'm'},
                                           {kAddition, '+'}, {kDeletion, '-'},   {kChange, 'c'}};

CompareOptions Options(uint32_t threshold = 0) {
  CompareOptions o;
  o.size = VKIP_COMPARE_OPTIONS_SIZE;
  o._uThreshold = threshold;
  o._crReferenceBackground = o._crModifiedBackground = RGB(255, 255, 255);
  o._crReferenceForeground = o._crModifiedForeground = RGB(0, 0, 0);
  o._crOutputExternal = kExternal;
  o._crOutputBackground = kBackground;
  o._crOutputMatch = kMatch;
  o._crOutputAddition = kAddition;
  o._crOutputDeletion = kDeletion;
  o._crOutputChange = kChange;
  return o;
}

// The output as one character a pixel, rows separated by '|'.
std::string Classes(const BitmapRecord* out) {
  std::string s;
  for (int y = 0; y < out->pixelHeight; ++y) {
    if (y) s += '|';
    for (int x = 0; x < out->pixelWidth; ++x) {
      const auto it = kClassOf.find(ReadPixelColor(out, y, x) & 0xFFFFFFu);
      s += it == kClassOf.end() ? '?' : it->second;
    }
  }
  return s;
}

void Paint(BitmapRecord* b, int x, int y, COLORREF c) {
  if (b->bitDepth == 24) {
    SetSample(b, y, 3 * x, (c >> 16) & 0xFF);
    SetSample(b, y, 3 * x + 1, (c >> 8) & 0xFF);
    SetSample(b, y, 3 * x + 2, c & 0xFF);
  }
}

void White(BitmapRecord* b) { ASSERT_EQ(FillImage(b, RGB(255, 255, 255)), VKIP_OK); }

struct Result {
  int status;
  vkiptest::BitmapHolder out;
  std::string classes;
};

Result Compare(BitmapRecord* ref, BitmapRecord* mod, const V_MATRIX* m, const CompareOptions& o) {
  Result r;
  r.out->recordSize = VKIP_BITMAP_RECORD_SIZE;
  r.status = V_CompareBitmap(ref, mod, r.out.get(), m, &o);
  if (r.status == VKIP_OK) r.classes = Classes(r.out.get());
  return r;
}

V_MATRIX Shift(double dx, double dy) {
  V_MATRIX m;
  SetIdentityMatrix(&m);
  m.dx = dx;
  m.dy = dy;
  m.kind = 2;
  return m;
}

TEST(CompareBitmap, IdenticalPagesMatch) {
  TestBitmap a(6, 3, 24), b(6, 3, 24);
  for (BitmapRecord* p : {a.get(), b.get()}) {
    White(p);
    Paint(p, 1, 1, RGB(0, 0, 0));
    Paint(p, 4, 2, RGB(90, 30, 160));  // neither colour: matches its own colour
  }
  a->dpiX = 150;
  Result r = Compare(a.get(), b.get(), nullptr, Options());
  ASSERT_EQ(r.status, VKIP_OK);
  EXPECT_EQ(r.classes, "......|.m....|....m.");
  EXPECT_EQ(r.out->bitDepth, 3);
  EXPECT_EQ(r.out->dpiX, 150);
  // The palette order: external, background, match, addition, deletion,
  // change, black, black.
  RGBQUAD q[8];
  ASSERT_EQ(ReadImagePalette(r.out.get(), 0, 8, q), 8);
  const COLORREF want[8] = {kExternal, kBackground, kMatch, kAddition, kDeletion, kChange, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(RGB(q[i].rgbRed, q[i].rgbGreen, q[i].rgbBlue), want[i]) << i;
}

TEST(CompareBitmap, ShiftInkAndThresholds) {
  // Shifted by (+10, +5): the output grows by 10 x 5; the strip of the
  // reference left and above is deletion, the modified part beyond it
  // addition, the two corners outside both external.
  TestBitmap a(20, 8, 24), b(20, 8, 24);
  White(a.get());
  White(b.get());
  const V_MATRIX m = Shift(10, 5);
  Result r = Compare(a.get(), b.get(), &m, Options());
  ASSERT_EQ(r.status, VKIP_OK);
  EXPECT_EQ(r.out->pixelWidth, 30);
  EXPECT_EQ(r.out->pixelHeight, 13);
  const std::string row0 = std::string(20, '-') + std::string(10, 'x');
  const std::string row6 = std::string(10, '-') + std::string(10, '.') + std::string(10, '+');
  const std::string row12 = std::string(10, 'x') + std::string(20, '+');
  EXPECT_EQ(r.classes.substr(0, 30), row0);
  EXPECT_EQ(r.classes.substr(6 * 31, 30), row6);
  EXPECT_EQ(r.classes.substr(12 * 31, 30), row12);

  // Ink in the reference only is deletion, in the modified only addition,
  // in both in different colours change.
  TestBitmap c(4, 1, 24), d(4, 1, 24);
  White(c.get());
  White(d.get());
  Paint(c.get(), 0, 0, RGB(0, 0, 0));
  Paint(d.get(), 1, 0, RGB(0, 0, 0));
  Paint(c.get(), 2, 0, RGB(0, 0, 0));
  Paint(d.get(), 2, 0, RGB(120, 0, 0));
  EXPECT_EQ(Compare(c.get(), d.get(), nullptr, Options()).classes, "-+c.");
  // Thresholds from 442 on make every colour equal (also 65536, whose
  // square no longer fits 32 bits); 0 only identical ones.
  for (uint32_t t : {442u, 65536u, 0xFFFFFFFFu})
    EXPECT_EQ(Compare(c.get(), d.get(), nullptr, Options(t)).classes, "....") << t;
  // Just below: black and white differ, while the dark red lies within
  // reach of the modified bitmap's white.
  EXPECT_EQ(Compare(c.get(), d.get(), nullptr, Options(441)).classes, "-+-.");
}

TEST(CompareBitmap, PlacementsThroughTheMatrix) {
  // A transposed copy placed back by the transposing matrix: every source
  // position lands on its own pixel (the source rows come through the cache
  // of rows one output row touches, here all of them).
  TestBitmap ref(9, 5, 24), mod(5, 9, 24);
  White(ref.get());
  White(mod.get());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x)
      if ((x * 3 + y * 5) % 4 == 0) {
        Paint(ref.get(), x, y, RGB(0, 0, 0));
        Paint(mod.get(), y, x, RGB(0, 0, 0));
      }
  V_MATRIX swap;
  SetIdentityMatrix(&swap);
  swap.m11 = swap.m22 = 0.0;
  swap.m12 = swap.m21 = 1.0;
  swap.kind = 2;
  Result r = Compare(ref.get(), mod.get(), &swap, Options());
  ASSERT_EQ(r.status, VKIP_OK);
  EXPECT_EQ(r.out->pixelWidth, 9);
  EXPECT_EQ(r.classes.find_first_not_of(".m|"), std::string::npos) << r.classes;
  EXPECT_NE(r.classes.find('m'), std::string::npos);

  // Entirely outside the reference: the reference is deletion, the
  // modified bitmap addition, the rest external.
  TestBitmap a(3, 2, 24), b(2, 2, 24);
  White(a.get());
  White(b.get());
  const V_MATRIX far = Shift(5, 3);
  r = Compare(a.get(), b.get(), &far, Options());
  ASSERT_EQ(r.status, VKIP_OK);
  EXPECT_EQ(r.classes, "---xxxx|---xxxx|xxxxxxx|xxxxx++|xxxxx++");
}

TEST(CompareBitmap, OneBitPalettes) {
  // A 1-bit reference whose palette is white, black: value 1 is ink; with
  // the palette reversed, value 0 is.
  for (bool whiteFirst : {true, false}) {
    TestBitmap ref(19, 2, 1), mod(19, 2, 24);
    vkiptest::SetBilevelPalette(*ref.get(), whiteFirst);
    SetSample(ref.get(), 0, 0, 0xA0);  // pixels 0 and 2 set in row 0
    White(mod.get());
    Paint(mod.get(), 0, 0, RGB(0, 0, 0));
    Result r = Compare(ref.get(), mod.get(), nullptr, Options());
    ASSERT_EQ(r.status, VKIP_OK);
    if (whiteFirst)
      EXPECT_EQ(r.classes.substr(0, 4), "m.-.");
    else
      EXPECT_EQ(r.classes.substr(0, 4), "+-.-");
  }
  // A 1-bit modified bitmap placed at an odd column over a 1-bit reference
  // whose rows end at its last byte: only the row's own bytes are read.
  TestBitmap ref(21, 3, 1), mod(13, 2, 1);
  vkiptest::SetBilevelPalette(*ref.get(), true);
  vkiptest::SetBilevelPalette(*mod.get(), true);
  const V_MATRIX m = Shift(11, 1);
  Result r = Compare(ref.get(), mod.get(), &m, Options());
  ASSERT_EQ(r.status, VKIP_OK);
  EXPECT_EQ(r.out->pixelWidth, 24);
  EXPECT_EQ(r.classes.substr(25 + 11, 13), std::string(10, '.') + "+++");
}

TEST(CompareBitmap, OutputRecordAndRefusals) {
  TestBitmap a(5, 4, 24), b(5, 4, 24), one(5, 4, 1);
  White(a.get());
  White(b.get());
  const CompareOptions o = Options();
  // An older, smaller output record receives only its own bytes.
  {
    unsigned char raw[sizeof(BitmapRecord) + 16];
    std::memset(raw, 0xCD, sizeof raw);
    BitmapRecord* out = reinterpret_cast<BitmapRecord*>(raw);
    out->recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
    ASSERT_EQ(V_CompareBitmap(a.get(), b.get(), out, nullptr, &o), VKIP_OK);
    EXPECT_EQ(out->recordSize, VKIP_BITMAP_RECORD_SIZE_OLD);
    for (size_t i = VKIP_BITMAP_RECORD_SIZE_OLD; i < sizeof raw; ++i) ASSERT_EQ(raw[i], 0xCD) << i;
    EXPECT_EQ(out->pixelWidth, 5);
    FreeImageData(out);
  }
  vkiptest::BitmapHolder out;
  out->recordSize = VKIP_BITMAP_RECORD_SIZE;
  V_MATRIX bad;
  SetIdentityMatrix(&bad);
  bad.m11 = bad.m12 = bad.m21 = bad.m22 = 0.0;
  CompareOptions wrong = o;
  wrong.size = 44;
  EXPECT_EQ(V_CompareBitmap(nullptr, b.get(), out.get(), nullptr, &o), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CompareBitmap(a.get(), nullptr, out.get(), nullptr, &o), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CompareBitmap(a.get(), b.get(), nullptr, nullptr, &o), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CompareBitmap(a.get(), b.get(), out.get(), &bad, &o), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CompareBitmap(a.get(), b.get(), out.get(), nullptr, nullptr), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CompareBitmap(a.get(), b.get(), out.get(), nullptr, &wrong), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
  EXPECT_EQ(V_CompareBitmap(a.get(), b.get(), out.get(), nullptr, &o), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  out->recordSize = 44;
  EXPECT_EQ(V_CompareBitmap(a.get(), b.get(), out.get(), nullptr, &o), VKIP_ERR_SIZE);
  out->recordSize = VKIP_BITMAP_RECORD_SIZE;

  // A caller stopping the work at its first report gets its answer back,
  // and no output.
  {
    static int reports;
    reports = 0;
    auto stop = [](int, void*) -> int { return ++reports == 1 ? 5 : 1; };
    VKStatusCallback old = nullptr;
    void* oldData = nullptr;
    SwapStatusCallback(+stop, nullptr, &old, &oldData);
    vkiptest::BitmapHolder stopped;
    stopped->recordSize = VKIP_BITMAP_RECORD_SIZE;
    TestBitmap tall(5, 40, 24);
    EXPECT_EQ(V_CompareBitmap(tall.get(), tall.get(), stopped.get(), nullptr, &o), 5);
    SwapStatusCallback(old, oldData, nullptr, nullptr);
    EXPECT_EQ(stopped->stateFlags & VKB_STATE_ALLOCATED, 0u);
  }

  // Injected faults: an error with both bitmaps unchanged, nothing left
  // behind, and no output.
  struct Case {
    int refBits, modBits, view;
    uint32_t kind;
  };
  for (const Case& c : {Case{24, 24, 1, VKB_KIND_CONVENTIONAL}, Case{1, 8, 3, VKB_KIND_ROWSTORE},
                        Case{8, 1, 1, VKB_KIND_ROWSTORE}}) {
    TestBitmap mod(6, 5, c.modBits, -1, c.kind, nullptr, c.view == 1 ? 1 : 7);
    vkiptest::FillRandom(mod.get(), 2);
    BitmapRecord* mr = mod.get();
    const V_MATRIX m = Shift(2, -1);
    auto fixture = [c](BitmapRecord* rec) {
      const int r = CreateImage(rec, VKIP_BITMAP_RECORD_SIZE, c.kind, 7, 6, c.refBits,
                                vkiptest::DefaultOrder(c.refBits), nullptr, c.view, nullptr, 0);
      if (r == VKIP_OK) vkiptest::FillRandom(rec, 1);
      return r;
    };
    const vkiptest::BitmapSnapshot modBefore = vkiptest::BitmapSnapshot::Take(mr);
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(fixture, [&](BitmapRecord* ref) {
      vkiptest::BitmapHolder result;
      result->recordSize = VKIP_BITMAP_RECORD_SIZE;
      const int r = V_CompareBitmap(ref, mr, result.get(), &m, &o);
      if (r != VKIP_OK) {
        EXPECT_EQ(result->stateFlags & VKB_STATE_ALLOCATED, 0u);
      }
      return r;
    });
    EXPECT_EQ(rep.failures, "") << c.refBits << "/" << c.modBits;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(mr).Diff(modBefore), "");
    EXPECT_GT(rep.allocPoints, 0);
  }
}

}  // namespace
