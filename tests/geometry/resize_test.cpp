// Resize dispatcher, bilinear-and-area engine (method 17) and stepping
// engines (method 18): tables, fixed values, a double reference of the
// area and linear mappings, views, regions, record sizes, refusals and
// injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness.h"
#include "platform_recorder.h"
#include "resize_testing.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"
#include "vkipcore_resize.h"

namespace {

using resizetest::Format;
using resizetest::FormatBitmap;
using resizetest::Read;
using resizetest::Samples;
using resizetest::Write;
using vkiptest::BitmapSnapshot;
using vkiptest::TestBitmap;

// Resizes a bitmap of the format filled with `in` and returns its samples.
Samples Resized(const Format& f, int w, int h, const Samples& in, int W, int H, int method) {
  FormatBitmap b(w, h, f);
  EXPECT_TRUE(b.ok());
  Write(b.get(), in);
  EXPECT_EQ(V_SizeBitmapInterpolate(b.get(), W, H, method), VKIP_OK) << f.name << " " << method;
  EXPECT_EQ(b->pixelWidth, W);
  EXPECT_EQ(b->pixelHeight, H);
  EXPECT_EQ(b->bitDepth, f.bits);
  return Read(b.get());
}

const Format kGrey8{8, false, "grey 8"};
const Format kSigned16{16, true, "signed 16"};

TEST(ResizeDirection, TableOfGrowingAndShrinking) {
  struct Case {
    int w, h, W, H;
    ResizeDirection want;
  };
  const Case cases[] = {
      {10, 10, 20, 20, RESIZE_GROW},           {10, 10, 10, 20, RESIZE_GROW},
      {10, 10, 20, 10, RESIZE_GROW},           {10, 10, 20, 5, RESIZE_WIDER_SHORTER},
      {10, 10, 10, 5, RESIZE_SHRINK},          {10, 10, 5, 20, RESIZE_NARROWER_TALLER},
      {10, 10, 5, 10, RESIZE_SHRINK},          {10, 10, 5, 5, RESIZE_SHRINK},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseResizeDirection(c.w, c.h, c.W, c.H), c.want) << c.W << "x" << c.H;
}

TEST(BilinearResize, AreaTables) {
  // 4 -> 3, moderate: the Part's example.
  int32_t E[3], A[4], C[3] = {0, 0, 0};
  BuildAreaTables(3, 4, 2, E, A, C, 0.75);
  EXPECT_EQ(std::vector<int32_t>(E, E + 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<int32_t>(A, A + 4), (std::vector<int32_t>{768, 256, 512, 768}));
  EXPECT_EQ(std::vector<int32_t>(C, C + 3), (std::vector<int32_t>{0, 512, 256}));
  // 10 -> 3, boxes 0-2, 3-5, 6-9.
  int32_t B[3];
  BuildAreaTables(3, 10, 5, B, nullptr, nullptr, 10.0 / 3);
  EXPECT_EQ(std::vector<int32_t>(B, B + 3), (std::vector<int32_t>{2, 5, 9}));
  // Growing 2 -> 3: upper-row weights 1024, 512, 0.
  double P[2];
  const double step = BuildGrowPositions(2, 3, P);
  int32_t U[3];
  BuildUpperRowWeights(U, 2, step, P);
  EXPECT_EQ(std::vector<int32_t>(U, U + 3), (std::vector<int32_t>{1024, 512, 0}));
}

TEST(BilinearResize, FixedValues) {
  // 2 x 2 -> 3 x 3: corners kept, centre the two-stage blend with 512.
  {
    const Samples out = Resized(kGrey8, 2, 2, {{10, 100}, {200, 31}}, 3, 3, RESIZE_BILINEAR_AREA);
    EXPECT_EQ(out[0][0], 10);
    EXPECT_EQ(out[0][2], 100);
    EXPECT_EQ(out[2][0], 200);
    EXPECT_EQ(out[2][2], 31);
    const int top = 10 + ((512 * 90) >> 10), bottom = 200 + ((512 * (31 - 200)) >> 10);
    EXPECT_EQ(out[1][1], bottom + ((512 * (top - bottom)) >> 10));
  }
  struct Row {
    const char* what;
    Format f;
    std::vector<int> in;
    int W;
    std::vector<int> want;
  };
  const Row rows[] = {
      // 4 -> 3 moderate: 768|256, 512|512, 256|768 (plus the carries).
      {"4 to 3", kGrey8, {0, 0, 0, 100}, 3, {0, 0, 75}},
      // 9 -> 4 is box mode (boxes 0-1, 2-3, 4-5, 6-8), 9 -> 5 moderate.
      {"box at half", kGrey8, {0, 0, 0, 0, 0, 0, 0, 0, 90}, 4, {0, 0, 0, 30}},
      {"moderate above half", kGrey8, {0, 0, 0, 0, 0, 0, 0, 0, 90}, 5, {0, 0, 0, 0, 50}},
      // Box values round a half upward for both signs.
      {"box rounding", kGrey8, {3, 4}, 1, {4}},
      {"signed box rounding", kSigned16, {-3, -4}, 1, {-3}},
      // A one-pixel-wide source grows into copies.
      {"one pixel wide", kGrey8, {77}, 5, {77, 77, 77, 77, 77}},
  };
  for (const Row& r : rows) {
    const int w = static_cast<int>(r.in.size());
    EXPECT_EQ(Resized(r.f, w, 1, {r.in}, r.W, 1, RESIZE_BILINEAR_AREA)[0], r.want) << r.what;
  }
  // 16-bit 65535 shrunk by 16 stays 65535.
  const Samples full = Resized({16, false, "grey 16"}, 64, 48, resizetest::Uniform(64, 48, 1, 65535), 4, 3,
                               RESIZE_BILINEAR_AREA);
  for (const auto& row : full)
    for (int v : row) EXPECT_EQ(v, 65535);
  // 24-bit channels stay apart: 2 -> 3 interpolates each channel alone.
  const Samples colour = Resized({24, false, "colour"}, 2, 1, {{0, 100, 200, 200, 100, 0}}, 3, 1,
                                 RESIZE_BILINEAR_AREA);
  EXPECT_EQ(colour[0], (std::vector<int>{0, 100, 200, 100, 100, 100, 200, 100, 0}));
}

// The double reference of method 17 along one axis: the engine's tables of
// 1/1024 weights (checked on their own above) applied without rounding, so
// that the rows, the carried samples and the final rounding are what is
// compared.
resizetest::AxisWeights BilinearAxis(int n, int m, bool growing, bool horizontal) {
  resizetest::AxisWeights a(static_cast<size_t>(m));
  if (growing) {
    std::vector<double> P(static_cast<size_t>(std::max(n, 2)));
    const double step = BuildGrowPositions(n, m, P.data());
    if (n == 1) {
      for (auto& e : a) e = {{0, 1.0}};
      return a;
    }
    std::vector<int32_t> U(static_cast<size_t>(m));
    BuildUpperRowWeights(U.data(), n, step, P.data());
    int x = 0;
    for (int i = 1; i < n; ++i) {
      double t = x - P[i - 1];
      for (; x <= static_cast<int>(P[i]); ++x, t += 1.0) {
        if (horizontal) {
          const double q = static_cast<int32_t>(t * 1024.0 / step) / 1024.0;
          a[x] = {{i - 1, 1.0 - q}, {i, q}};
        } else {
          const double u = U[x] / 1024.0;
          a[x] = {{i - 1, u}, {i, 1.0 - u}};
        }
      }
    }
    return a;
  }
  const int half = n / 2;
  std::vector<int32_t> E(static_cast<size_t>(m)), A(static_cast<size_t>(n)), C(static_cast<size_t>(m), 0);
  if (m > half) {
    BuildAreaTables(m, n, half, E.data(), A.data(), C.data(), double(m) / n);
    for (int k = 0; k < m; ++k) {
      int j = k == 0 ? 0 : E[k - 1] + 1;
      if (k > 0 && C[k] != 0) a[k].push_back({E[k - 1], C[k] / 1024.0});
      for (; j <= E[k]; ++j) a[k].push_back({j, A[j] / 1024.0});
    }
    return a;
  }
  BuildAreaTables(m, n, half, E.data(), nullptr, nullptr, double(n) / m);
  for (int k = 0; k < m; ++k) {
    const int first = k == 0 ? 0 : E[k - 1] + 1;
    for (int j = first; j <= E[k]; ++j) a[k].push_back({j, 1.0 / (E[k] - first + 1)});
  }
  return a;
}

TEST(BilinearResize, AgreesWithDoubleReferenceOnRandomData) {
  struct Size {
    int w, h, W, H;
  };
  const Size sizes[] = {{5, 4, 11, 9},  {7, 9, 13, 4},  {13, 11, 9, 7}, {20, 17, 6, 5}, {20, 11, 6, 8},
                        {13, 5, 8, 11}, {9, 12, 9, 5},  {12, 9, 5, 9},  {1, 6, 4, 3},  {6, 1, 3, 4},
                        {31, 3, 7, 3},  {12, 10, 6, 5}, {16, 8, 4, 2},  {18, 9, 6, 3}};
  for (const Format& f : resizetest::kFormats) {
    const int ch = f.bits == 24 ? 3 : 1;
    for (const Size& z : sizes) {
      const Samples in = resizetest::Random(z.w, z.h, ch, f.low(), f.high(), 11 + z.W);
      const Samples got = Resized(f, z.w, z.h, in, z.W, z.H, RESIZE_BILINEAR_AREA);
      const ResizeDirection d = ChooseResizeDirection(z.w, z.h, z.W, z.H);
      const bool vGrow = d == RESIZE_GROW || d == RESIZE_NARROWER_TALLER;
      const bool hGrow = z.W > z.w || (z.W == z.w && d == RESIZE_GROW);
      const auto want = resizetest::ApplySeparable(in, ch, BilinearAxis(z.w, z.W, hGrow, true),
                                                   BilinearAxis(z.h, z.H, vGrow, false));
      EXPECT_LE(resizetest::MaxDifference(got, want), 2.0)
          << f.name << " " << z.w << "x" << z.h << " -> " << z.W << "x" << z.H;
    }
  }
}

TEST(SteppingResize, FixedValues) {
  struct Case {
    const char* what;
    Format f;
    std::vector<int> in;
    int W;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"doubled", kGrey8, {0, 100}, 4, {0, 50, 100, 100}},
      {"tripled", kGrey8, {0, 100, 200}, 9, {0, 0, 50, 100, 100, 150, 200, 200, 200}},
      {"10 to 3 picks 0, 3, 6", kGrey8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, {0, 3, 6}},
      {"signed mean", kSigned16, {-100, 50}, 4, {-100, -25, 50, 50}},
      {"width 1 takes the first pixel", kGrey8, {9, 8, 7}, 1, {9}},
      {"one pixel wide", kGrey8, {5}, 3, {5, 5, 5}},
  };
  for (const Case& c : cases) {
    const int w = static_cast<int>(c.in.size());
    EXPECT_EQ(Resized(c.f, w, 1, {c.in}, c.W, 1, RESIZE_STEPPING)[0], c.want) << c.what;
  }
  // A signed column grown from 2 to 7 rows blends exactly one row.
  const Samples column = Resized(kSigned16, 1, 2, {{-100}, {50}}, 1, 7, RESIZE_STEPPING);
  std::vector<int> rows;
  for (const auto& r : column) rows.push_back(r[0]);
  EXPECT_EQ(rows, (std::vector<int>{-100, -100, -25, -100, 50, 50, 50}));
}

// An unchanged axis copies exactly, a one-row source gives equal rows, a
// height of 1 takes the first row; for every format.
TEST(SteppingResize, CopiesAndRepeats) {
  for (const Format& f : resizetest::kFormats) {
    const int ch = f.bits == 24 ? 3 : 1;
    const Samples in = resizetest::Random(5, 4, ch, f.low(), f.high(), 5);
    // Rows all alike: the width, unchanged, is copied whatever the height does.
    const Samples alike(4, in[1]);
    for (int H : {9, 2}) {
      for (const auto& row : Resized(f, 5, 4, alike, 5, H, RESIZE_STEPPING)) EXPECT_EQ(row, in[1]) << f.name << H;
    }
    // Columns all alike: the height, unchanged, is copied.
    Samples columns = in;
    for (auto& row : columns)
      for (size_t i = ch; i < row.size(); ++i) row[i] = row[i % ch];
    for (int W : {9, 2}) {
      const Samples out = Resized(f, 5, 4, columns, W, 4, RESIZE_STEPPING);
      for (int y = 0; y < 4; ++y)
        for (size_t i = 0; i < out[y].size(); ++i) EXPECT_EQ(out[y][i], columns[y][i % ch]) << f.name << W;
    }
    const Samples oneRow = Resized(f, 5, 1, {in[0]}, 7, 5, RESIZE_STEPPING);
    for (const auto& row : oneRow) EXPECT_EQ(row, oneRow[0]) << f.name;
    EXPECT_EQ(Resized(f, 5, 4, in, 5, 1, RESIZE_STEPPING)[0], in[0]) << f.name;
    EXPECT_EQ(Resized(f, 5, 4, in, 3, 1, RESIZE_STEPPING)[0][0], in[0][0]) << f.name;
  }
}

TEST(SizeBitmapInterpolate, RefusalsAndShortcuts) {
  EXPECT_EQ(V_SizeBitmapInterpolate(nullptr, 0, 10, 17), VKIP_ERR_PARAM);
  EXPECT_EQ(V_SizeBitmapInterpolate(nullptr, 10, 10, 17), VKIP_ERR_NOBITMAP);
  TestBitmap b(8, 6, 8);
  vkiptest::FillRandom(b.get(), 1);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  EXPECT_EQ(V_SizeBitmapInterpolate(b.get(), 4, -1, 17), VKIP_ERR_PARAM);
  BitmapRecord shell = *b.get();
  shell.stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_SizeBitmapInterpolate(&shell, 4, 4, 17), VKIP_ERR_NOBITMAP);
  shell = *b.get();
  shell.recordSize = 100;
  EXPECT_EQ(V_SizeBitmapInterpolate(&shell, 4, 4, 17), VKIP_ERR_SIZE);
  // The same size answers 1 whatever the method.
  EXPECT_EQ(V_SizeBitmapInterpolate(b.get(), 8, 6, 99), VKIP_OK);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");

  // Unknown methods: -13 with the view and the region as they were.
  TestBitmap v(8, 6, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 4);
  vkiptest::FillRandom(v.get(), 2);
  const RECT r = {1, 1, 5, 4};
  ASSERT_EQ(SetImageRegionRect(v.get(), nullptr, &r, VKP_COMBINE_SET), VKIP_OK);
  const BitmapSnapshot kept = BitmapSnapshot::Take(v.get());
  for (int method : {1, 3, 19, -1}) {
    EXPECT_EQ(V_SizeBitmapInterpolate(v.get(), 16, 12, method), VKIP_ERR_PARAM) << method;
    EXPECT_EQ(BitmapSnapshot::Take(v.get()).Diff(kept), "") << method;
  }
}

// Every method, through the dispatcher: a bitmap stored bottom-left comes
// back bottom-left with its data resized as seen top-left, and its region
// scaled with it.
TEST(SizeBitmapInterpolate, ViewAndRegionFollowTheResize) {
  for (int method : {0, 2, 4, 5, 10, 11, 14, 17, 18}) {
    TestBitmap up(6, 4, 8), down(6, 4, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 4);
    vkiptest::FillRandom(up.get(), 9);
    ASSERT_EQ(ChangeBitmapOrientation(down.get(), up.get(), VKIP_BITMAP_RECORD_SIZE, 4), VKIP_OK);
    const RECT r = {1, 0, 4, 2};
    ASSERT_EQ(SetImageRegionRect(down.get(), nullptr, &r, VKP_COMBINE_SET), VKIP_OK);
    ASSERT_EQ(V_SizeBitmapInterpolate(up.get(), 12, 8, method), VKIP_OK);
    ASSERT_EQ(V_SizeBitmapInterpolate(down.get(), 12, 8, method), VKIP_OK) << method;
    EXPECT_EQ(down->viewCode, 4);
    RECT bounds;
    ImageRegionBounds(down.get(), 0, &bounds);
    EXPECT_EQ(bounds.left, 2);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right, 8);
    EXPECT_EQ(bounds.bottom, 4);
    ClearImageRegion(down.get());
    ASSERT_EQ(ChangeBitmapOrientation(nullptr, down.get(), VKIP_BITMAP_RECORD_SIZE, 1), VKIP_OK);
    EXPECT_EQ(Read(down.get()), Read(up.get())) << method;
  }
}

// An older 176-byte caller record gets nothing past its size, and keeps it.
TEST(SizeBitmapInterpolate, OlderRecordGetsNothingPastItsSize) {
  for (int method = 5; method <= 18; ++method) {
    alignas(BitmapRecord) unsigned char bytes[sizeof(BitmapRecord) + 16];
    std::memset(bytes, 0xA5, sizeof bytes);
    auto* b = reinterpret_cast<BitmapRecord*>(bytes);
    b->recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
    ASSERT_EQ(CreateImage(b, VKIP_BITMAP_RECORD_SIZE_OLD, 1, 9, 7, 8, 1, nullptr, 1, nullptr, 0), VKIP_OK);
    vkiptest::FillRandom(b, 3);
    ASSERT_EQ(V_SizeBitmapInterpolate(b, 14, 5, method), VKIP_OK) << method;
    EXPECT_EQ(b->recordSize, VKIP_BITMAP_RECORD_SIZE_OLD);
    EXPECT_EQ(b->pixelWidth, 14);
    int touched = 0;
    for (size_t i = VKIP_BITMAP_RECORD_SIZE_OLD; i < sizeof bytes; ++i) touched += bytes[i] != 0xA5;
    EXPECT_EQ(touched, 0) << method;
    FreeImageData(b);
  }
}

// Methods 17 and 18 make the new bitmap with their creation flags; the
// caller's old data go with 0x41, a failed new bitmap with its own flags.
TEST(SizeBitmapInterpolate, CreationAndFreeFlags) {
  for (int method : {17, 18}) {
    const int64_t flags = method == 17 ? 0x41 : 0x4b;
    TestBitmap b(8, 6, 8);
    vkiptest::PlatformRecorder rec;
    ASSERT_EQ(V_SizeBitmapInterpolate(b.get(), 4, 9, method), VKIP_OK);
    ASSERT_EQ(rec.Calls("CreateScaledImage").size(), 1u);
    EXPECT_EQ(rec.Calls("CreateScaledImage")[0].args[6], flags);
    ASSERT_EQ(rec.Calls("FreeImageDataWithFlags").size(), 1u);
    EXPECT_EQ(rec.Calls("FreeImageDataWithFlags")[0].args[1], 0x41);
    rec.Clear();
    VkbFaultInjectAt(VKB_FAULT_ROW, 2);
    EXPECT_EQ(V_SizeBitmapInterpolate(b.get(), 9, 3, method), VKIP_ERR_FAIL);
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
    ASSERT_EQ(rec.Calls("FreeImageDataWithFlags").size(), 1u);
    EXPECT_EQ(rec.Calls("FreeImageDataWithFlags")[0].args[1], flags);
  }
}

TEST(SizeBitmapInterpolate, BadInputs) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 12, 9, bits, vkiptest::DefaultOrder(bits), nullptr,
                              1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 3);
    return r;
  };
  for (int method = 0; method <= 18; ++method) {
    if (method == 1 || method == 3) continue;
    EXPECT_EQ(vkiptest::CheckBadInputs(
                  [method](const vkiptest::CallInput& in) { return V_SizeBitmapInterpolate(in.bitmap, 7, 15, method); },
                  make, codes),
              "")
        << method;
  }
}

// Every method, growing and shrinking, with a region and a view: every
// failure leaves the bitmap (view and region included) as it was, and
// nothing leaks.
TEST(SizeBitmapInterpolate, FaultSweep) {
  struct Case {
    int bits, view, W, H;
  };
  const Case cases[] = {{8, 1, 13, 5}, {24, 4, 5, 13}, {16, 1, 31, 19}, {8, 1, 4, 3}};
  for (int method = 0; method <= 18; ++method) {
    if (method == 1 || method == 3) continue;
    for (const Case& c : cases) {
      auto make = [c](BitmapRecord* out) {
        int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 9, 7, c.bits, vkiptest::DefaultOrder(c.bits), nullptr,
                            c.view, nullptr, 0);
        if (r != VKIP_OK) return r;
        vkiptest::FillRandom(out, 4);
        const RECT rect = {2, 1, 7, 5};
        return SetImageRegionRect(out, nullptr, &rect, VKP_COMBINE_SET);
      };
      const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
          make, [&](BitmapRecord* b) { return V_SizeBitmapInterpolate(b, c.W, c.H, method); });
      EXPECT_EQ(rep.failures, "") << method << " " << c.bits << " -> " << c.W << "x" << c.H;
      EXPECT_GT(rep.allocPoints, 0);
      if (method > 4) {
        EXPECT_GT(rep.rowPoints, 0);
      }
    }
  }
}

}  // namespace

namespace {

// Methods 5 to 16 through the dispatcher: a uniform bitmap of every format,
// stored bottom-right with a region, stays uniform, keeps its view and gets
// its region scaled.
TEST(SizeBitmapInterpolate, ResamplingMethodsKeepUniformBitmaps) {
  for (const Format& f : resizetest::kFormats) {
    const int ch = f.bits == 24 ? 3 : 1;
    const int value = f.isSigned ? -300 : f.bits == 16 ? 50000 : 99;
    for (int method = 5; method <= 16; ++method) {
      FormatBitmap b(10, 6, f);
      Write(b.get(), resizetest::Uniform(10, 6, ch, value));
      ASSERT_EQ(ChangeBitmapOrientation(nullptr, b.get(), VKIP_BITMAP_RECORD_SIZE, 3), VKIP_OK);
      const RECT r = {0, 0, 5, 3};
      ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, VKP_COMBINE_SET), VKIP_OK);
      ASSERT_EQ(V_SizeBitmapInterpolate(b.get(), 25, 4, method), VKIP_OK) << f.name << " " << method;
      EXPECT_EQ(b->viewCode, 3);
      RECT bounds;
      ImageRegionBounds(b.get(), 0, &bounds);
      EXPECT_EQ(bounds.right, 12);  // 5 * 25 / 10, rounded down
      EXPECT_EQ(bounds.bottom, 2);
      int wrong = 0;
      for (const auto& row : Read(b.get()))
        for (int v : row) wrong += v != value;
      EXPECT_EQ(wrong, 0) << f.name << " " << method;
    }
  }
}

}  // namespace
