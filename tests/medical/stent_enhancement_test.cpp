// Stent enhancement over frame sequences: generated X-ray sequences (an
// enlarged brain slice of the corpus as anatomy, a faint stent mesh with a
// dark marker at each end moved by known rotations, scales and shifts,
// seeded noise) tracked and averaged; the reference marker refinement, the
// debug trace, progress, the pool median and its faults, bad inputs and
// the fault sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_median.h"
#include "vkipcore_medical.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

constexpr double kPi = 3.14159265358979323846;

// Anatomy: the middle of the corpus's brain slice enlarged twice over the
// frame, smoothed and mapped to 130..190 (a smooth stand-in when the
// corpus is absent), so that its own dark details stay far fainter than
// the markers.
std::vector<float> Anatomy(int w, int h, bool fromCorpus) {
  std::vector<float> out(static_cast<size_t>(w) * h);
  vkiptest::BitmapHolder brain;
  const std::string path = fromCorpus ? vkiptest::CorpusPath("itk/BrainProtonDensitySlice.png") : std::string();
  const bool have = !path.empty() && vkiptest::LoadImage(path, brain.get());
  auto grey = [&](int x, int y) {
    x = std::clamp(x, 0, brain->pixelWidth - 1);
    y = std::clamp(y, 0, brain->pixelHeight - 1);
    return static_cast<double>(ReadPixelColor(brain.get(), y, x) & 0xFF);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double g;
      if (have) {
        // Bilinear at half the frame's scale, centred on the slice.
        const double bx = brain->pixelWidth / 2.0 + (x - w / 2.0) / 2, by = brain->pixelHeight / 2.0 + (y - h / 2.0) / 2;
        const int ix = static_cast<int>(std::floor(bx)), iy = static_cast<int>(std::floor(by));
        const double fx = bx - ix, fy = by - iy;
        g = (1 - fy) * ((1 - fx) * grey(ix, iy) + fx * grey(ix + 1, iy)) +
            fy * ((1 - fx) * grey(ix, iy + 1) + fx * grey(ix + 1, iy + 1));
      } else {
        g = 128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.04);
      }
      out[static_cast<size_t>(y) * w + x] = static_cast<float>(130 + g * 60 / 255);
    }
  // Two 5 x 5 box passes.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<float> blurred(out);
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        float s = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) s += out[static_cast<size_t>(y + dy) * w + x + dx];
        blurred[static_cast<size_t>(y) * w + x] = s / 25;
      }
    out.swap(blurred);
  }
  return out;
}

struct Point2 { double x, y; };

// One generated sequence: the frames in a kernel list, the true markers of
// every frame (full-frame), and the mesh pixels of the reference frame.
struct StentSequence {
  int width = 256, height = 256, bits = 8, frames = 8;
  RECT region = {40, 40, 216, 216};
  double length = 70;       // marker distance
  double axis = 30;         // degrees
  Point2 centre = {128, 128};
  int spreadFrame = -1;     // this frame's markers 20 % farther apart
  int maskFrame = 0;        // the frame whose mesh pixels are kept
  double noise = 6;
  double meshDepth = 12;
  uint32_t seed = 1;
  bool corpus = true;       // false: the smooth stand-in anatomy, the same on every machine

  VKImageList* list = nullptr;
  std::vector<Point2> m1, m2;
  std::vector<uint8_t> mesh, near;  // mask frame: the rails' centre lines and a band beside the stent

  StentSequence() = default;
  StentSequence(const StentSequence&) = delete;
  StentSequence& operator=(const StentSequence&) = delete;
  ~StentSequence() { DestroyImageList(list); }

  // Pose of frame k: angle (degrees), scale, shift.
  void Pose(int k, double* angle, double* scale, Point2* shift) const {
    *angle = 4 * std::sin(k * 0.7);
    *scale = 1 + 0.03 * std::sin(k * 1.3);
    *shift = Point2{5 * std::sin(k * 0.9), 4 * std::cos(k * 1.1)};
  }

  void Build() {
    list = CreateImageList();
    ASSERT_NE(list, nullptr);
    const std::vector<float> anatomy = Anatomy(width, height, corpus);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, noise);
    const double k16 = bits == 16 ? 160 : 1;
    mesh.assign(static_cast<size_t>(width) * height, 0);
    near.assign(mesh.size(), 0);
    for (int k = 0; k < frames; ++k) {
      double angle, scale;
      Point2 shift;
      Pose(k, &angle, &scale, &shift);
      const double t = (angle + axis) * kPi / 180, c = std::cos(t), s = std::sin(t);
      const double half = length / 2 * (k == spreadFrame ? 1.2 : 1.0);
      auto toFrame = [&](double u, double v) {
        return Point2{centre.x + shift.x + scale * (c * u - s * v), centre.y + shift.y + scale * (s * u + c * v)};
      };
      m1.push_back(toFrame(-half, 0));
      m2.push_back(toFrame(half, 0));
      BitmapRecord f;
      std::memset(&f, 0, sizeof f);
      ASSERT_EQ(CreateImage(&f, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits, 2, nullptr, 1,
                            nullptr, 0),
                VKIP_OK);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Stent coordinates of the pixel.
          const double dx = (x - centre.x - shift.x) / scale, dy = (y - centre.y - shift.y) / scale;
          const double u = c * dx + s * dy, v = -s * dx + c * dy;
          // The mesh: two rails and a strut every 8 px between the markers.
          double m = 0;
          if (std::fabs(u) < length / 2 - 5) {
            const double rail = std::min(std::fabs(v - 5), std::fabs(v + 5));
            const double strut = std::fabs(std::fmod(u + 200, 8.0) - 4);
            if (rail < 2 || (std::fabs(v) < 5 && strut < 1.5)) m = 1;
          }
          double value = anatomy[static_cast<size_t>(y) * width + x] - meshDepth * m;
          for (const Point2& p : {m1.back(), m2.back()}) {
            const double r = std::hypot(x - p.x, y - p.y);
            if (r < 4) value -= 110 * (1 - r / 4);
          }
          value += gauss(rng);
          const int sample = static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0) * k16));
          SetSample(&f, y, x, sample);
          if (k == maskFrame && std::fabs(u) < length / 2 - 5) {
            // The rails' centre lines, and a band outside the stent.
            const size_t i = static_cast<size_t>(y) * width + x;
            mesh[i] = std::min(std::fabs(v - 5), std::fabs(v + 5)) < 1;
            near[i] = std::fabs(v) >= 10 && std::fabs(v) < 14;
          }
        }
      ASSERT_EQ(ImageListAppend(list, &f, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    }
  }

  // Marker truth of frame k relative to the region.
  Point2 Truth(int k, int marker) const {
    const Point2& p = marker == 1 ? m1[k] : m2[k];
    return Point2{p.x - region.left, p.y - region.top};
  }
};

// The outputs of one call, freed at the end.
struct Result {
  vkiptest::BitmapHolder output;
  StentFrameRecord* records = nullptr;
  uint32_t *sums = nullptr, *counts = nullptr, *flags = nullptr;
  POINT p1{}, p2{};
  int code = 0;
  ~Result() {
    for (void* p : {static_cast<void*>(records), static_cast<void*>(sums), static_cast<void*>(counts),
                    static_cast<void*>(flags)})
      if (p) VK_FREE(p);
  }
  int Run(VKImageList* list, const RECT& region, int reference) {
    code = V_StentEnhancement2(output.get(), list, &region, &records, &sums, &counts, &flags, &p1, &p2, reference);
    return code;
  }
};

// Contrast of the mesh against a band beside the stent over the band's
// spread, both taken from the image less its local 21 x 21 mean, so that
// the smooth anatomy under the stent does not count as noise.
double MeshCnr(const BitmapRecord* b, const StentSequence& s) {
  double meshSum = 0, nearSum = 0, nearSq = 0;
  long nm = 0, nn = 0;
  for (int y = s.region.top + 20; y < s.region.bottom - 20; ++y)
    for (int x = s.region.left + 20; x < s.region.right - 20; ++x) {
      const size_t i = static_cast<size_t>(y) * s.width + x;
      if (!s.mesh[i] && !s.near[i]) continue;
      double local = 0;
      for (int dy = -10; dy <= 10; ++dy)
        for (int dx = -10; dx <= 10; ++dx) local += GetSample(b, y + dy, x + dx);
      const double v = GetSample(b, y, x) - local / 441;
      if (s.mesh[i]) {
        meshSum += v;
        ++nm;
      } else {
        nearSum += v;
        nearSq += v * v;
        ++nn;
      }
    }
  const double meanMesh = meshSum / nm, meanNear = nearSum / nn;
  const double sd = std::sqrt(std::max(nearSq / nn - meanNear * meanNear, 1e-9));
  return std::fabs(meanNear - meanMesh) / sd;
}

// A flat frame with dark bowls whose centres stay the darkest pixels after
// a 3 x 3 median.
void FlatWithBowls(BitmapRecord* b, int background, std::initializer_list<POINT> centres) {
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) {
      int v = background;
      for (const POINT& c : centres) {
        const int r2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
        if (r2 < 9) v = std::min(v, background - 120 + 13 * r2);
      }
      SetSample(b, y, x, v);
    }
}

POINT Rounded(const Point2& p) { return POINT{static_cast<LONG>(std::lround(p.x)), static_cast<LONG>(std::lround(p.y))}; }

TEST(StentEnhancement, SequencesAreTrackedWithinAPixelAndTheStentStandsOut) {
  struct Case { int bits, frames, reference; };
  for (const Case c : {Case{8, 8, 0}, Case{8, 8, 7}, Case{16, 8, 3}, Case{8, 30, 12}, Case{16, 30, 29}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.frames << " frames, reference " << c.reference);
    StentSequence s;
    s.bits = c.bits;
    s.frames = c.frames;
    s.seed = static_cast<uint32_t>(c.frames * 10 + c.bits);
    s.maskFrame = c.reference;
    s.Build();
    Result out;
    out.p1 = Rounded(s.Truth(c.reference, 1));
    out.p2 = Rounded(s.Truth(c.reference, 2));
    ASSERT_EQ(out.Run(s.list, s.region, c.reference), VKIP_OK);
    ASSERT_NE(out.records, nullptr);
    for (int k = 0; k < c.frames; ++k) {
      const StentFrameRecord& r = out.records[k];
      EXPECT_EQ(r.found, 1) << "frame " << k;
      EXPECT_EQ(out.flags[k], 1u) << "frame " << k;
      const Point2 t1 = s.Truth(k, 1), t2 = s.Truth(k, 2);
      // Within 1 px of the pixel nearest to the truth.
      EXPECT_LE(std::max(std::abs(r.x1 - std::lround(t1.x)), std::abs(r.y1 - std::lround(t1.y))), 1) << "frame " << k;
      EXPECT_LE(std::max(std::abs(r.x2 - std::lround(t2.x)), std::abs(r.y2 - std::lround(t2.y))), 1) << "frame " << k;
    }
    // Every frame covers the interior of the region.
    const int W = s.region.right - s.region.left, H = s.region.bottom - s.region.top;
    for (int y = 20; y < H - 20; y += 7)
      for (int x = 20; x < W - 20; x += 7) ASSERT_EQ(out.counts[y * W + x], static_cast<uint32_t>(c.frames)) << x << "," << y;
    // The mesh stands out at least twice as well as in one frame.
    BitmapRecord reference;
    ASSERT_EQ(ImageListGet(s.list, c.reference, &reference, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    const double single = MeshCnr(&reference, s), averaged = MeshCnr(out.output.get(), s);
    EXPECT_GE(averaged, 2 * single) << single << " -> " << averaged;
  }
}

// FNV-1a over raw bytes, chained.
uint64_t Fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Every result of a call (refined markers, per-frame records and flags,
// sums, counts and the rendered output) pinned by one hash, so that a
// faster form of any step must give exactly the same results. The spread
// frame sends the 8-bit runs through the fresh detection of a lost frame.
TEST(StentEnhancement, ResultsArePinnedByHash) {
  struct Case { int bits, reference; uint64_t hash; };
  for (const Case c : {Case{8, 12, 0x07e60f37ece4b145ull}, Case{16, 12, 0x50e4c2d757af529aull},
                       Case{8, 0, 0x6156166df647246dull}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, reference " << c.reference);
    StentSequence s;
    s.bits = c.bits;
    s.frames = 30;
    s.corpus = false;
    s.spreadFrame = 20;
    s.seed = 7;
    s.Build();
    Result out;
    out.p1 = Rounded(s.Truth(c.reference, 1));
    out.p2 = Rounded(s.Truth(c.reference, 2));
    ASSERT_EQ(out.Run(s.list, s.region, c.reference), VKIP_OK);
    const size_t n = static_cast<size_t>(s.region.right - s.region.left) * (s.region.bottom - s.region.top);
    uint64_t h = Fnv(&out.p1, sizeof out.p1);
    h = Fnv(&out.p2, sizeof out.p2, h);
    h = Fnv(out.records, sizeof(StentFrameRecord) * s.frames, h);
    h = Fnv(out.flags, sizeof(uint32_t) * s.frames, h);
    h = Fnv(out.sums, sizeof(uint32_t) * n, h);
    h = Fnv(out.counts, sizeof(uint32_t) * n, h);
    const BitmapRecord* b = out.output.get();
    for (int y = 0; y < b->pixelHeight; ++y)
      for (int x = 0; x < b->pixelWidth; ++x) {
        const int32_t v = GetSample(b, y, x);
        h = Fnv(&v, sizeof v, h);
      }
    EXPECT_EQ(h, c.hash) << std::hex << "0x" << h;
  }
}

TEST(StentEnhancement, SpreadFrameIsLeftOutAndEdgeMarkersStayInside) {
  {
    // A quiet sequence without mesh, so that the feature images hold little
    // besides the markers.
    StentSequence s;
    s.spreadFrame = 4;
    s.noise = 1;
    s.meshDepth = 0;
    s.Build();
    Result out;
    out.p1 = Rounded(s.Truth(0, 1));
    out.p2 = Rounded(s.Truth(0, 2));
    ASSERT_EQ(out.Run(s.list, s.region, 0), VKIP_OK);
    EXPECT_EQ(out.records[4].found, 0);
    EXPECT_EQ(out.flags[4], 0u);
    EXPECT_EQ(out.records[5].found, 1);
    const int W = s.region.right - s.region.left;
    EXPECT_EQ(out.counts[80 * W + 80], 7u);  // the spread frame is not counted
  }
  for (int bits : {8, 16}) {
    // Markers 3 px inside the region's corners: every window near them is
    // clipped to the frame (ASan shows a read outside).
    StentSequence s;
    s.bits = bits;
    s.frames = 4;
    s.width = s.height = 120;
    s.centre = {60, 60};
    s.length = 70;
    s.axis = 0;
    s.region = {22, 20, 98, 100};
    s.Build();
    Result out;
    out.p1 = POINT{3, 40};
    out.p2 = POINT{73, 40};
    EXPECT_EQ(out.Run(s.list, s.region, 0), VKIP_OK) << bits;
    // The region flush with the frame: markers 3 px from the frame's edge.
    Result flush;
    flush.p1 = POINT{3, 3};
    flush.p2 = POINT{116, 116};
    EXPECT_EQ(flush.Run(s.list, RECT{0, 0, 120, 120}, 1), VKIP_OK) << bits;
  }
}

TEST(StentEnhancement, OneFrameCoincidentMarkersAndBadInputs) {
  TestBitmap frame(64, 48, 8, 2);
  FlatWithBowls(frame.get(), 150, {POINT{15, 20}, POINT{45, 25}});
  VKImageList* one = vkiptest::ImageListOf({frame.get()});
  ASSERT_NE(one, nullptr);
  const RECT region = {4, 4, 60, 44};
  {
    // One frame: 1, the refined reference frame and no arrays.
    Result out;
    out.records = reinterpret_cast<StentFrameRecord*>(&out);  // a sentinel the call must not touch
    out.p1 = POINT{9, 14};
    out.p2 = POINT{43, 19};
    EXPECT_EQ(out.Run(one, region, 0), VKIP_OK);
    EXPECT_EQ(out.records, reinterpret_cast<StentFrameRecord*>(&out));
    out.records = nullptr;
    EXPECT_EQ(out.p1.x, 11);  // the darkest pixel near each point
    EXPECT_EQ(out.p1.y, 16);
    EXPECT_EQ(out.p2.x, 41);
    EXPECT_EQ(out.p2.y, 21);
    EXPECT_TRUE(out.output->stateFlags & VKB_STATE_ALLOCATED);
    EXPECT_EQ(out.output->pixelWidth, 64);
  }
  VKImageList* two = vkiptest::ImageListOf({frame.get()}, 2);
  ASSERT_NE(two, nullptr);
  {
    // Both points refine onto the same pixel: no distance to track (-13),
    // and the output is left as it came.
    Result out;
    out.p1 = POINT{10, 15};
    out.p2 = POINT{12, 17};
    EXPECT_EQ(out.Run(two, region, 0), VKIP_ERR_PARAM);
    EXPECT_FALSE(out.output->stateFlags & VKB_STATE_ALLOCATED);
    EXPECT_EQ(out.records, nullptr);
  }
  struct Bad { VKImageList* list; RECT region; int reference; bool nullOutput, nullArray; int code; };
  const Bad cases[] = {
      {two, region, 0, true, false, VKIP_ERR_NOBITMAP},
      {nullptr, region, 0, false, false, VKIP_ERR_NULL},
      {two, region, 0, false, true, VKIP_ERR_NULL},
      {two, RECT{4, 4, 65, 44}, 0, false, false, VKIP_ERR_PARAM},
      {two, RECT{10, 10, 10, 40}, 0, false, false, VKIP_ERR_PARAM},
      {two, RECT{-1, 4, 40, 40}, 0, false, false, VKIP_ERR_PARAM},
      {two, region, 2, false, false, VKIP_ERR_PARAM},  // the list's answer for a bad index
  };
  for (const Bad& b : cases) {
    Result out;
    out.p1 = POINT{9, 14};
    out.p2 = POINT{43, 19};
    const int got = V_StentEnhancement2(b.nullOutput ? nullptr : out.output.get(), b.list, &b.region, &out.records,
                                        b.nullArray ? nullptr : &out.sums, &out.counts, &out.flags, &out.p1, &out.p2,
                                        b.reference);
    EXPECT_EQ(got, b.code) << b.region.left << " " << b.region.right << " " << b.reference;
    EXPECT_FALSE(out.output->stateFlags & VKB_STATE_ALLOCATED);
  }
  DestroyImageList(one);
  DestroyImageList(two);
}

// Collects the debug trace.
std::vector<std::string>* g_trace = nullptr;
void CollectTrace(const char* text, void*) {
  if (g_trace) g_trace->push_back(text);
}

TEST(StentEnhancement, DebugTraceGivesTheRegionThenTheRefinedMarkers) {
  TestBitmap frame(128, 240, 8, 2);
  FlatWithBowls(frame.get(), 140, {POINT{40, 62}, POINT{70, 150}});
  VKImageList* list = vkiptest::ImageListOf({frame.get()}, 2);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> trace;
  g_trace = &trace;
  VkwSetDebugSink(CollectTrace, nullptr);
  Result out;
  out.p1 = POINT{28, 40};
  out.p2 = POINT{62, 128};
  EXPECT_EQ(out.Run(list, RECT{10, 20, 110, 220}, 0), VKIP_OK);
  VkwSetDebugSink(nullptr, nullptr);
  g_trace = nullptr;
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "10,  110,  20,  220\n");
  EXPECT_EQ(trace[1], "30,  42,  60,  130\n");
  DestroyImageList(list);
}

std::vector<int>* g_percents = nullptr;
int VKAPI RecordPercent(int percent, void*) {
  if (g_percents) g_percents->push_back(percent);
  return 1;
}

TEST(StentEnhancement, ProgressOfAHundredFrames) {
  TestBitmap frame(40, 40, 8, 2);
  FlatWithBowls(frame.get(), 160, {POINT{10, 12}, POINT{30, 28}});
  VKImageList* list = vkiptest::ImageListOf({frame.get()}, 100);
  ASSERT_NE(list, nullptr);
  std::vector<int> percents;
  g_percents = &percents;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(RecordPercent, nullptr, &old, &oldData);
  Result out;
  out.p1 = POINT{8, 10};
  out.p2 = POINT{28, 26};
  EXPECT_EQ(out.Run(list, RECT{2, 2, 38, 38}, 0), VKIP_OK);
  void* data = nullptr;
  EXPECT_EQ(CurrentStatusCallback(&data), RecordPercent);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  g_percents = nullptr;
  EXPECT_EQ(percents, (std::vector<int>{16, 31, 46, 61, 76, 91, 95}));
  DestroyImageList(list);
}

TEST(StentPool, MedianSurvivesARefusedItemAndKeepsTheCallback) {
  // Four noisy crops; the pool refuses the third item of the chunk of four:
  // the first two are filtered, the other two stay as they were.
  std::vector<TestBitmap*> crops;
  std::vector<BitmapRecord*> pointers;
  for (int i = 0; i < 4; ++i) {
    crops.push_back(new TestBitmap(37, 29, 16, 2));
    vkiptest::FillRandom(crops.back()->get(), 10 + i);
    pointers.push_back(crops.back()->get());
  }
  std::vector<vkiptest::BitmapSnapshot> before, filtered;
  for (BitmapRecord* b : pointers) {
    before.push_back(vkiptest::BitmapSnapshot::Take(b));
    vkiptest::BitmapHolder copy;
    ASSERT_EQ(DuplicateImage(copy.get(), b, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    ASSERT_EQ(MedianFilterCore(copy.get(), 3), VKIP_OK);
    filtered.push_back(vkiptest::BitmapSnapshot::Take(copy.get()));
  }
  VkbFaultInjectAt(VKB_FAULT_POOL, 3);
  MedianFilterCrops(pointers.data(), 4, 4);
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
  for (int i = 0; i < 4; ++i) {
    const vkiptest::BitmapSnapshot now = vkiptest::BitmapSnapshot::Take(pointers[i]);
    EXPECT_EQ(now.Diff(i < 2 ? filtered[i] : before[i]), "") << "crop " << i;
    delete crops[i];
  }

  // Whole calls: 16-bit frames with 4 workers and a refused third item,
  // and with 8 workers; the caller's callback is the same one afterwards.
  StentSequence s;
  s.bits = 16;
  s.frames = 9;
  s.Build();
  for (int workers : {4, 8}) {
    VkbSetCoreCountForTest(workers);
    if (workers == 4) VkbFaultInjectAt(VKB_FAULT_POOL, 3);
    std::vector<int> percents;
    g_percents = &percents;
    VKStatusCallback old = nullptr;
    void* oldData = nullptr;
    SwapStatusCallback(RecordPercent, &percents, &old, &oldData);
    Result out;
    out.p1 = Rounded(s.Truth(2, 1));
    out.p2 = Rounded(s.Truth(2, 2));
    EXPECT_EQ(out.Run(s.list, s.region, 2), VKIP_OK) << workers;
    void* data = nullptr;
    EXPECT_EQ(CurrentStatusCallback(&data), RecordPercent) << workers;
    EXPECT_EQ(data, &percents) << workers;
    SwapStatusCallback(old, oldData, nullptr, nullptr);
    VkbFaultInjectAt(VKB_FAULT_POOL, 0);
    g_percents = nullptr;
    for (int k = 0; k < s.frames; ++k) EXPECT_EQ(out.records[k].found, 1) << workers << " frame " << k;
  }
  VkbSetCoreCountForTest(-1);
}

TEST(StentEnhancement, UnselectAndUpdateOnTheReturnedArrays) {
  StentSequence s;
  s.frames = 5;
  s.Build();
  Result out;
  out.p1 = Rounded(s.Truth(0, 1));
  out.p2 = Rounded(s.Truth(0, 2));
  ASSERT_EQ(out.Run(s.list, s.region, 0), VKIP_OK);
  const int W = s.region.right - s.region.left, H = s.region.bottom - s.region.top;
  const std::vector<uint32_t> sums(out.sums, out.sums + W * H), counts(out.counts, out.counts + W * H);
  BitmapRecord frame3, source;
  ASSERT_EQ(ImageListGet(s.list, 3, &frame3, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  ASSERT_EQ(ImageListGet(s.list, 0, &source, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  const StentFrameRecord& r0 = out.records[0];
  const StentFrameRecord& r3 = out.records[3];
  const MarkerPair reference = {r0.x1, r0.y1, r0.x2, r0.y2}, pair3 = {r3.x1, r3.y1, r3.x2, r3.y2};
  vkiptest::BitmapHolder shown;
  ASSERT_EQ(DuplicateImage(shown.get(), &source, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  ASSERT_EQ(V_UnSelectFrame(shown.get(), &source, &frame3, &pair3, out.sums, out.counts, s.region, &reference, 1),
            VKIP_OK);
  EXPECT_EQ(out.counts[80 * W + 80], 4u);
  ASSERT_EQ(V_UnSelectFrame2(shown.get(), &source, &frame3, &pair3, out.sums, out.counts, &s.region, &reference, 0),
            VKIP_OK);
  EXPECT_EQ(std::vector<uint32_t>(out.sums, out.sums + W * H), sums);
  EXPECT_EQ(std::vector<uint32_t>(out.counts, out.counts + W * H), counts);
}

TEST(StentEnhancement, FaultsLeakNothing) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    StentSequence s;
    s.bits = bits;
    s.frames = 3;
    s.width = s.height = 64;
    s.centre = {32, 32};
    s.length = 30;
    s.region = {8, 8, 56, 56};
    s.Build();
    // The result of the run without faults; a run that absorbs a failure
    // (a template or a detection that could not be made) and comes to
    // another result counts as failed, with nothing left behind.
    std::vector<StentFrameRecord> expected;
    vkiptest::BitmapSnapshot expectedOutput;
    auto call = [&](BitmapRecord* output) -> int {
      Result out;
      out.p1 = Rounded(s.Truth(1, 1));
      out.p2 = Rounded(s.Truth(1, 2));
      const int r = V_StentEnhancement2(output, s.list, &s.region, &out.records, &out.sums, &out.counts, &out.flags,
                                        &out.p1, &out.p2, 1);
      if (r != VKIP_OK) return r;
      std::vector<StentFrameRecord> got(out.records, out.records + 3);
      if (expected.empty()) {
        expected = got;
        expectedOutput = vkiptest::BitmapSnapshot::Take(output);
      } else if (std::memcmp(got.data(), expected.data(), sizeof(StentFrameRecord) * 3) != 0 ||
                 !vkiptest::BitmapSnapshot::Take(output).Diff(expectedOutput).empty()) {
        FreeImageData(output);
        std::memset(output, 0, sizeof *output);
        return VKIP_ERR_FAIL;
      }
      return VKIP_OK;
    };
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        [](BitmapRecord* out) {
          std::memset(out, 0, sizeof *out);
          return VKIP_OK;
        },
        call);
    EXPECT_EQ(rep.failures, "");
    EXPECT_GT(rep.allocPoints, 10);
  }
}

}  // namespace
