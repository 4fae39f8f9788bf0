// Document-corner detection and the perspective deskews: corners of
// generated photos (grey and colour, full and reduced sizes) and of a real
// photo, the card deskew's shortcut, fallback crop and upright card, the
// page deskew's attempts, the quadrilateral tests, the refusals of every
// export and the allocation fault sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkipcore_transform.h"
#include "vkpaint.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

constexpr RECT kNoRect = {0, 0, 0, 0};

BitmapHolder GreyPage(int w, int h, const std::vector<uint8_t>& grey) {
  return MakeBitmap(w, h, 8, [&](int x, int y) { return grey[static_cast<size_t>(y) * w + x]; });
}

// The same picture as 24-bit colour with equal channels.
BitmapHolder ColourPage(int w, int h, const std::vector<uint8_t>& grey) {
  return MakeBitmap(w, h, 24, [&](int x, int y) {
    const uint64_t v = grey[static_cast<size_t>(y) * w + x];
    return (v << 16) | (v << 8) | v;
  });
}

// A bright rectangle (inclusive) on a darker ground.
[[maybe_unused]] std::vector<uint8_t> Sheet(int w, int h, RECT r, uint8_t paper = 215, uint8_t ground = 70) {
  std::vector<uint8_t> g(static_cast<size_t>(w) * h, ground);
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) g[static_cast<size_t>(y) * w + x] = paper;
  return g;
}

double Farthest(const int32_t* c, const double* expected) {
  double worst = 0;
  for (int k = 0; k < 4; ++k)
    worst = std::max(worst, std::hypot(c[2 * k] - expected[2 * k], c[2 * k + 1] - expected[2 * k + 1]));
  return worst;
}

#ifdef VKIP_HAVE_PAGEGEN

// A photo of a document seen under a camera tilt of up to 25 degrees about
// a horizontal or a vertical axis, turned a little in the picture plane.
pagegen::Photo TiltedPhoto(uint32_t seed, int w, int h) {
  pagegen::PhotoOptions o = pagegen::RandomPhotoOptions(seed);
  o.width = w;
  o.height = h;
  const double tilt = (5.0 * (seed % 6)) * M_PI / 180.0, turn = (static_cast<int>(seed * 7 % 11) - 5) * M_PI / 180.0;
  const double a = w * (0.25 + 0.02 * (seed % 5)), b = h * (0.25 + 0.02 * ((seed / 5) % 5)), depth = 1.6 * w;
  const double sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  for (int k = 0; k < 4; ++k) {
    double X = sx[k] * a, Y = sy[k] * b, Z;
    if (seed % 2) {
      Z = Y * std::sin(tilt);
      Y *= std::cos(tilt);
    } else {
      Z = X * std::sin(tilt);
      X *= std::cos(tilt);
    }
    const double f = depth / (depth + Z);
    X *= f;
    Y *= f;
    o.corners[k].x = w / 2.0 + X * std::cos(turn) - Y * std::sin(turn);
    o.corners[k].y = h / 2.0 + X * std::sin(turn) + Y * std::cos(turn);
  }
  pagegen::Photo photo;
  pagegen::RenderPhoto(o, &photo);
  return photo;
}

struct Detection {
  int rc = 0;
  int32_t found = -1;
  int32_t corners[8] = {};
};

Detection Detect(BitmapRecord* page) {
  Detection d;
  d.rc = V_DocumentDetection(page, nullptr, kNoRect, d.corners, &d.found, 0);
  return d;
}

TEST(DocumentDetection, GeneratedPhotos) {
  int good = 0;
  std::string misses;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    const bool reduced = seed % 3 == 0;
    const int w = reduced ? 2400 : 1200, h = reduced ? 1800 : 900;
    const pagegen::Photo photo = TiltedPhoto(seed, w, h);
    double expected[8];
    for (int k = 0; k < 4; ++k) {
      expected[2 * k] = photo.corners[k].x;
      expected[2 * k + 1] = photo.corners[k].y;
    }
    BitmapHolder grey = GreyPage(w, h, photo.grey);
    const Detection d = Detect(grey.get());
    ASSERT_EQ(d.rc, 1) << seed;
    const double off = d.found == 1 ? Farthest(d.corners, expected) : 1e9;
    // The sides are Hough lines of whole degrees and pixels, their ends and
    // crossings truncated on the half-size working copy: corners land
    // within a few working pixels (1 % of the diagonal).
    if (off <= 0.01 * std::hypot(w, h)) ++good;
    else misses += " " + std::to_string(seed) + " (" + std::to_string(off) + ")";
    if (seed % 5 == 0) {
      // The colour picture gives its grey copy's corners, and comes back
      // grey.
      BitmapHolder colour = ColourPage(w, h, photo.grey);
      const Detection c = Detect(colour.get());
      EXPECT_EQ(c.rc, 1);
      EXPECT_EQ(c.found, d.found) << seed;
      EXPECT_EQ(std::vector<int32_t>(c.corners, c.corners + 8), std::vector<int32_t>(d.corners, d.corners + 8));
      EXPECT_EQ(colour->bitDepth, 8);
    }
  }
  EXPECT_GE(good, 28) << "missed:" << misses;
}

// Pinned on reduced pages: the corners the detection finds and the page
// the deskew makes (its size and a hash of its bytes).
TEST(DocumentDetection, ReducedPagesKeepTheirResults) {
  struct Case {
    uint32_t seed;
    int32_t corners[8];
    int32_t width, height;
    uint64_t hash;
  };
  // Recorded from the code before the faster joins, claims, tracing and
  // warp.
  const Case cases[] = {
      {3, {470, 381, 1997, 516, 1877, 1380, 442, 1251}, 1533, 931, 13254819510557288187ull},
      {6, {585, 364, 1874, 459, 1805, 1426, 516, 1331}, 1315, 973, 14653063134276007602ull},
      {9, {407, 367, 2038, 456, 1937, 1389, 407, 1306}, 1634, 969, 302596933167320698ull},
  };
  for (const Case& c : cases) {
    const pagegen::Photo photo = TiltedPhoto(c.seed, 2400, 1800);
    BitmapHolder grey = GreyPage(2400, 1800, photo.grey);
    const Detection d = Detect(grey.get());
    ASSERT_EQ(d.rc, 1);
    ASSERT_EQ(d.found, 1) << c.seed;
    EXPECT_EQ(std::vector<int32_t>(d.corners, d.corners + 8), std::vector<int32_t>(c.corners, c.corners + 8))
        << c.seed;
    BitmapHolder page = GreyPage(2400, 1800, photo.grey);
    ASSERT_EQ(V_PerspectiveDeskew(page.get()), 1);
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < page->pixelHeight; ++y)
      for (const uint8_t v : vkiptest::ReadRowBytes(page.get(), y)) hash = (hash ^ v) * 1099511628211ull;
    EXPECT_EQ(page->pixelWidth, c.width) << c.seed;
    EXPECT_EQ(page->pixelHeight, c.height) << c.seed;
    EXPECT_EQ(hash, c.hash) << c.seed;
  }
}

TEST(DocumentDetection, PicturesWithoutADocument) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    pagegen::PhotoOptions o = pagegen::RandomPhotoOptions(seed);
    o.width = 1200;
    o.height = 900;
    // A document too small to leave any straight edge.
    for (int k = 0; k < 4; ++k) o.corners[k] = {600.0 + (k == 1 || k == 2), 450.0 + (k >= 2)};
    pagegen::Photo photo;
    pagegen::RenderPhoto(o, &photo);
    BitmapHolder page = GreyPage(o.width, o.height, photo.grey);
    const Detection d = Detect(page.get());
    EXPECT_EQ(d.rc, 1);
    EXPECT_EQ(d.found, 0) << seed;
    EXPECT_EQ(std::vector<int32_t>(d.corners, d.corners + 8), std::vector<int32_t>(8, 0));
  }
  BitmapHolder flat = GreyPage(300, 200, std::vector<uint8_t>(300 * 200, 128));
  EXPECT_EQ(Detect(flat.get()).found, 0);
}

// A card of aspect 1.545 seen slightly from one side, on a sheet.
pagegen::Photo CardPhoto(int w, int h) {
  pagegen::PhotoOptions o = pagegen::RandomPhotoOptions(3);
  o.width = w;
  o.height = h;
  o.corners[0] = {250, 210};
  o.corners[1] = {560, 198};
  o.corners[2] = {566, 402};
  o.corners[3] = {246, 404};
  pagegen::Photo photo;
  pagegen::RenderPhoto(o, &photo);
  return photo;
}

TEST(PerspectiveDeskewBC, CardBecomesUpright) {
  const pagegen::Photo photo = CardPhoto(800, 600);
  // The search rectangle is a zone on the card (a code line, say).
  const RECT zone = {300, 320, 520, 380};
  int32_t found[8] = {};
  {
    BitmapHolder probe = GreyPage(800, 600, photo.grey);
    RECT r = {zone.left - 5, zone.top - 5, zone.right + 5, zone.bottom + 5};
    ASSERT_EQ(DetectCardCorners(probe.get(), found, 0, r), 1);
  }
  BitmapHolder page = GreyPage(800, 600, photo.grey);
  PerspectiveCoefficients m;
  for (float& c : m.c) c = 0.0f;
  ASSERT_EQ(V_PerspectiveDeskewBC(page.get(), zone, &m, 0, 0), 1);
  const double aspect = static_cast<double>(page->pixelWidth) / page->pixelHeight;
  EXPECT_NEAR(aspect, 1.545, 0.01 * 1.545) << page->pixelWidth << " x " << page->pixelHeight;
  // The coefficients carry the card's corners onto the corners of the new
  // page.
  const double W = page->pixelWidth - 1, H = page->pixelHeight - 1;
  const double target[8] = {0, 0, W, 0, W, H, 0, H};
  for (int k = 0; k < 4; ++k) {
    const vkip::PointF q = vkip::ApplyPerspective(m.c, static_cast<float>(found[2 * k]), static_cast<float>(found[2 * k + 1]));
    EXPECT_NEAR(q.x, target[2 * k], 1.0) << k;
    EXPECT_NEAR(q.y, target[2 * k + 1], 1.0) << k;
  }
  // Paper inside, not the background.
  EXPECT_GT(vkiptest::PixelValue(*page, page->pixelWidth / 2, page->pixelHeight / 2), 150u);
}

TEST(PerspectiveDeskew, PageCorrectedWithTheGreyAttempt) {
  const pagegen::Photo photo = TiltedPhoto(2, 800, 600);
  BitmapHolder page = ColourPage(800, 600, photo.grey);
  ASSERT_EQ(V_PerspectiveDeskew(page.get()), 1);
  EXPECT_NE(page->pixelWidth, 800);
  EXPECT_GT(vkiptest::PixelValue(*page, page->pixelWidth / 2, page->pixelHeight / 2) & 0xFF, 150u);
}

#endif  // VKIP_HAVE_PAGEGEN

std::vector<int32_t> Marks(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<int32_t> v;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t at = 0;
    while (at < line.size()) {
      size_t used = 0;
      v.push_back(std::stoi(line.substr(at), &used));
      at += used;
      while (at < line.size() && line[at] == ' ') ++at;
    }
  }
  return v;
}

TEST(PerspectiveDeskew, PerspectivePhotoOfAPuzzle) {
  VKIP_REQUIRE_CORPUS(path, "opencv/sudoku.png");
  const std::vector<int32_t> marks = Marks(vkiptest::SourcePath("tests/data/sudoku_corners.txt"));
  ASSERT_EQ(marks.size(), 8u);
  BitmapHolder photo;
  ASSERT_TRUE(vkiptest::LoadImage(path, photo.get()));
  const double diagonal = std::hypot(photo->pixelWidth, photo->pixelHeight);
  int32_t corners[8] = {};
  ASSERT_EQ(DetectDocumentCorners(photo.get(), corners, 0, kNoRect), 1);
  double expected[8];
  for (int k = 0; k < 8; ++k) expected[k] = marks[k];
  EXPECT_LE(Farthest(corners, expected), 0.02 * diagonal);

  ASSERT_EQ(V_PerspectiveDeskew(photo.get()), 1);
  const int w = photo->pixelWidth, h = photo->pixelHeight;
  EXPECT_NEAR(static_cast<double>(w) / h, 1.0, 0.1) << w << " x " << h;
  // The grid's lines come out upright.
  ASSERT_EQ(ConvertToGray(photo.get(), 8), 1);
  std::vector<uint8_t> wide(static_cast<size_t>(w) * h * 8), map(static_cast<size_t>(w) * h);
  ASSERT_EQ(BuildEdgeMapFixed(photo.get(), 0, 0, 1.0f, wide.data(), map.data(), 0, kNoRect), 1);
  HoughPeak* peaks = nullptr;
  int32_t count = 0;
  ASSERT_EQ(FindHoughPeaks(map.data(), reinterpret_cast<float*>(wide.data()), nullptr, nullptr, w, h, 0, &peaks,
                           &count),
            1);
  for (int32_t i = 0; i < std::min(count, 6); ++i) {
    const int a = peaks[i].angleIndex;
    EXPECT_LE(std::min({a, std::abs(a - 90), 180 - a}), 1) << "peak " << i << " at " << a;
  }
  VK_FREE(peaks);
}

// ---------------------------------------------------------------- refusals

TEST(DocumentCorners, Refusals) {
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 120, 90, bits, vkiptest::DefaultOrder(bits), nullptr,
                              1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 5);
    return r;
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  const RECT search = {20, 20, 90, 70};
  const std::vector<std::pair<const char*, vkiptest::ExportCall>> calls = {
      {"detection", [](const vkiptest::CallInput& in) {
         int32_t c[8], f;
         return V_DocumentDetection(in.bitmap, nullptr, kNoRect, c, &f, 0);
       }},
      {"detection2", [&](const vkiptest::CallInput& in) {
         int32_t c[8], f;
         return V_DocumentDetection2(in.bitmap, nullptr, &search, c, &f, 0);
       }},
      {"card", [&](const vkiptest::CallInput& in) {
         PerspectiveCoefficients m{};
         return V_PerspectiveDeskewBC(in.bitmap, search, &m, 0, 0);
       }},
      {"card2", [&](const vkiptest::CallInput& in) {
         PerspectiveCoefficients m{};
         return V_PerspectiveDeskewBC2(in.bitmap, &search, &m, 0, 0);
       }},
      {"page", [](const vkiptest::CallInput& in) { return V_PerspectiveDeskew(in.bitmap); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(vkiptest::CheckBadInputs(call, make, codes), "") << name;
    // 1-bit pages are refused, never cropped or searched.
    vkiptest::TestBitmap bilevel(120, 90, 1);
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(bilevel.get());
    vkiptest::CallInput in;
    in.bitmap = bilevel.get();
    EXPECT_EQ(call(in), VKIP_ERR_DEPTH) << name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bilevel.get()).Diff(before), "") << name;
  }

  // Null outputs and rectangles; the detection's outputs are cleared first.
  vkiptest::TestBitmap page(120, 90, 8);
  int32_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8}, found = 7;
  PerspectiveCoefficients m;
  for (float& v : m.c) v = 9.0f;
  EXPECT_EQ(V_DocumentDetection(page.get(), nullptr, kNoRect, nullptr, &found, 0), VKIP_ERR_NULL);
  EXPECT_EQ(found, 0);
  found = 7;
  EXPECT_EQ(V_DocumentDetection2(page.get(), nullptr, nullptr, c, &found, 0), VKIP_ERR_NULL);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(std::vector<int32_t>(c, c + 8), std::vector<int32_t>(8, 0));
  for (int v = 0; v < 8; ++v) c[v] = v + 1;
  EXPECT_EQ(V_DocumentDetection(nullptr, nullptr, kNoRect, c, &found, 0), VKIP_ERR_NULL);
  EXPECT_EQ(std::vector<int32_t>(c, c + 8), std::vector<int32_t>(8, 0));
  EXPECT_EQ(V_PerspectiveDeskewBC(page.get(), search, nullptr, 0, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_PerspectiveDeskewBC2(page.get(), nullptr, &m, 0, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_PerspectiveDeskewBC2(page.get(), &search, nullptr, 0, 0), VKIP_ERR_NULL);
  EXPECT_EQ(m.c[0], 9.0f);
  // Missing memory is an error, not "nothing found".
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(V_DocumentDetection(page.get(), nullptr, kNoRect, c, &found, 0), VKIP_ERR_FAIL);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(found, 0);
  // A rectangle left empty once kept 3 pixels inside the page.
  EXPECT_EQ(V_PerspectiveDeskewBC(page.get(), RECT{200, 20, 300, 60}, &m, 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(page->pixelWidth, 120);
}

// ---------------------------------------------------------------- card deskew

TEST(PerspectiveDeskewBC, BrightPageShortcut) {
  // 95 % of the pixels at 250..255.
  std::vector<uint8_t> g(200 * 100, 252);
  for (int i = 0; i < 1000; ++i) g[i * 7 % g.size()] = 40;
  BitmapHolder page = GreyPage(200, 100, g);
  int32_t c[8] = {};
  ASSERT_EQ(DetectCardCorners(page.get(), c, 0, kNoRect), 1);
  EXPECT_EQ(std::vector<int32_t>(c, c + 8), std::vector<int32_t>({4, 4, 196, 4, 196, 96, 4, 96}));
}

TEST(PerspectiveDeskewBC, NothingFound) {
  const std::vector<uint8_t> g = Sheet(300, 200, RECT{40, 30, 260, 170});
  // Without a rectangle the size test cannot pass: only c0 and c4 change.
  BitmapHolder whole = GreyPage(300, 200, g);
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(whole.get());
  PerspectiveCoefficients m;
  for (float& v : m.c) v = 7.0f;
  ASSERT_EQ(V_PerspectiveDeskewBC(whole.get(), kNoRect, &m, 0, 0), 1);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(whole.get()).Diff(before), "");
  EXPECT_EQ(std::vector<float>(m.c, m.c + 8), std::vector<float>({1, 7, 7, 7, 1, 7, 7, 7}));

  // A 2:1 rectangle on a flat page: the page is cut to the rectangle
  // widened by a quarter of its height left and right and a quarter of its
  // width above and below, kept 3 pixels inside.
  BitmapHolder flat = GreyPage(300, 200, std::vector<uint8_t>(300 * 200, 128));
  for (float& v : m.c) v = 0.0f;
  ASSERT_EQ(V_PerspectiveDeskewBC(flat.get(), RECT{105, 80, 185, 120}, &m, 0, 0), 1);
  // Adjusted to 100..190 x 75..125 (91 x 51): quarters 12 and 22.
  EXPECT_EQ(flat->pixelWidth, (190 + 12) - (100 - 12));
  EXPECT_EQ(flat->pixelHeight, (125 + 22) - (75 - 22));
  EXPECT_EQ(m.c[2], -88.0f);
  EXPECT_EQ(m.c[5], -53.0f);
  EXPECT_EQ(m.c[0], 1.0f);
  EXPECT_EQ(m.c[4], 1.0f);
}

TEST(PerspectiveDeskewBC, WarpWithoutMemory) {
  const std::vector<uint8_t> g = Sheet(300, 200, RECT{60, 50, 240, 166});
  const RECT around = {90, 110, 210, 150};
  int32_t c[8] = {};
  {
    BitmapHolder probe = GreyPage(300, 200, g);
    ASSERT_EQ(DetectCardCorners(probe.get(), c, 0, RECT{85, 105, 215, 155}), 1);
  }
  // The warp's output is the last large block: fail the allocations from
  // the end until the call fails inside the warp.
  BitmapHolder page = GreyPage(300, 200, g);
  PerspectiveCoefficients m{};
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  ASSERT_EQ(V_PerspectiveDeskewBC(page.get(), around, &m, 0, 0), 1);
  const long total = VkbFaultCalls(VKB_FAULT_ALLOC);
  bool seen = false;
  for (long n = total; n > 0 && !seen; --n) {
    BitmapHolder again = GreyPage(300, 200, g);
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(again.get());
    PerspectiveCoefficients k;
    for (float& v : k.c) v = 0.0f;
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    const int r = V_PerspectiveDeskewBC(again.get(), around, &k, 0, 0);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(VkbLiveAllocations(), live);
    if (r == 1) continue;
    // The warp could not be made: an error, the page as it was and no
    // coefficients of a correction never applied.
    seen = true;
    EXPECT_EQ(r, VKIP_ERR_FAIL);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(again.get()).Diff(before), "");
    EXPECT_EQ(std::vector<float>(k.c, k.c + 8), std::vector<float>({1, 0, 0, 0, 1, 0, 0, 0}));
  }
  EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------- detection

TEST(DocumentDetection, ReferenceNarrowsTheSearch) {
  const RECT sheet = {150, 60, 290, 170};
  const std::vector<uint8_t> g = Sheet(300, 200, sheet);
  // The reference matches: only the rectangle widened by a quarter is
  // searched (clamped to the last column), and the corners come back in
  // the page's coordinates.
  BitmapHolder page = GreyPage(300, 200, g);
  BitmapHolder reference = GreyPage(300, 200, g);
  int32_t c[8], found = 0;
  ASSERT_EQ(V_DocumentDetection(page.get(), reference.get(), RECT{170, 70, 280, 160}, c, &found, 0), 1);
  ASSERT_EQ(found, 1);
  EXPECT_NEAR(c[0], 150, 3);
  EXPECT_NEAR(c[1], 60, 3);
  EXPECT_NEAR(c[4], 290, 3);
  EXPECT_NEAR(c[5], 170, 3);

  // A reference larger than the page, and one of another content, are
  // compared where they overlap; the pixels beyond the page never match.
  BitmapHolder large = GreyPage(400, 260, std::vector<uint8_t>(400 * 260, 70));
  BitmapHolder same = GreyPage(300, 200, g);
  float score = -1;
  ASSERT_EQ(ReferenceMatchScore(large.get(), same.get(), &score), 1);
  const double paper = (sheet.right - sheet.left + 1.0) * (sheet.bottom - sheet.top + 1.0);
  EXPECT_NEAR(score, (300.0 * 200 - paper) / (400.0 * 260), 1e-5);
  ASSERT_EQ(ReferenceMatchScore(same.get(), same.get(), &score), 1);
  EXPECT_EQ(score, 1.0f);
  BitmapHolder page2 = GreyPage(300, 200, g);
  ASSERT_EQ(V_DocumentDetection(page2.get(), large.get(), RECT{170, 70, 280, 160}, c, &found, 0), 1);
  EXPECT_EQ(found, 1);
}

TEST(DocumentDetection, QuadrilateralTests) {
  struct Case {
    const char* what;
    int32_t c[8];
    bool balance, opposite, parallel;
  };
  const Case cases[] = {
      {"rectangle", {10, 10, 110, 10, 110, 80, 10, 80}, true, true, true},
      {"thin strip", {10, 10, 310, 10, 310, 40, 10, 40}, false, true, true},
      {"one short side", {10, 10, 110, 10, 110, 80, 50, 80}, true, false, true},
      {"top and bottom 21 degrees apart", {0, 0, 100, 0, 120, 130, -10, 180}, true, true, false},
      {"zero side", {10, 10, 10, 10, 10, 10, 10, 10}, false, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(QuadSideBalance(k.c), k.balance) << k.what;
    EXPECT_EQ(QuadOppositeSides(k.c), k.opposite) << k.what;
    EXPECT_EQ(QuadParallelSides(k.c), k.parallel) << k.what;
  }
  const int32_t right[2] = {10, 0}, corner[2] = {0, 0}, down[2] = {0, 10}, same[2] = {0, 0};
  EXPECT_NEAR(CornerAngle(right, corner, down), 90.0f * 3.14159f / 3.141f, 1e-3);
  EXPECT_EQ(CornerAngle(same, corner, down), 0.0f);
  // The card size against the search rectangle, the factor 6 from 7:1 on.
  const int32_t card[8] = {0, 0, 200, 0, 200, 30, 0, 30};
  EXPECT_TRUE(QuadCardSize(card, 80, 10));
  EXPECT_FALSE(QuadCardSize(card, 70, 10));
  EXPECT_FALSE(QuadCardSize(card, 1, 1));
  EXPECT_FALSE(QuadCardSize(card, 70, 0));
}

// ---------------------------------------------------------------- stages

CandidateLine Line(float angle, float distance, int32_t bestSpan = 100) {
  CandidateLine l{};
  l.angle = angle;
  l.distance = distance;
  l.bestSpan = bestSpan;
  l.totalSpan = bestSpan;
  return l;
}

TEST(DocumentSides, WholeImageLists) {
  std::vector<int32_t> block(4 * 16);
  int32_t* lists[4] = {block.data(), block.data() + 16, block.data() + 32, block.data() + 48};
  // Left and right lines and five lines below the centre: the horizontal
  // split moves 50 pixels down, so the first three become top lines.
  std::vector<CandidateLine> lines = {Line(0, -100), Line(0, 100), Line(90, 10), Line(90, 20), Line(90, 30),
                                      Line(90, 60), Line(90, 80)};
  int32_t counts[4] = {};
  ClassifyLinesWholeImage(lines.data(), 7, counts, lists);
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 4), std::vector<int32_t>({3, 2, 1, 1}));
  EXPECT_EQ(std::vector<int32_t>(lists[0], lists[0] + 3), std::vector<int32_t>({2, 3, 4}));
  // Angles of 135 and above count their distance the other way; rejected
  // lines stay out.
  lines = {Line(170, -100), Line(170, 100), Line(10, -100), Line(90, -20)};
  lines[3].rejected = 1;
  for (int32_t& c : counts) c = 0;
  SortLinesIntoSides(lines.data(), 4, counts, lists, 0, 0);
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 4), std::vector<int32_t>({0, 0, 2, 1}));
  EXPECT_EQ(lists[3][0], 0);

  // Search-rectangle mode needs a rectangle wider and higher than the
  // form's limit.
  struct Mode {
    RECT r;
    int32_t limit;
    bool search;
  };
  for (const Mode& m : {Mode{{0, 0, 49, 199}, 50, false}, Mode{{0, 0, 50, 199}, 50, true},
                        Mode{{0, 0, 50, 199}, 100, false}, Mode{{5, 0, 5, 199}, 50, false}})
    EXPECT_EQ(IsSearchRectangleMode(m.r, m.limit), m.search) << m.r.right << " " << m.limit;
  const int32_t refused[8] = {10, 20, 8128, 2, 0, 0, 0, 0}, kept[8] = {10, 20, 8128, 1, 0, 0, 0, 0};
  EXPECT_TRUE(IsRefusedCornerLayout(refused));
  EXPECT_FALSE(IsRefusedCornerLayout(kept));
}

TEST(DocumentSides, ThreeSidesLeaveTheCorners) {
  const int w = 300, h = 200;
  std::vector<uint8_t> map(w * h, 255);
  std::vector<float> dirs(w * h, 0.0f);
  auto put = [&](int x, int y, float d) { map[y * w + x] = 0, dirs[y * w + x] = d; };
  for (int x = 60; x <= 240; ++x) put(x, 40, 90.0f);
  for (int y = 45; y <= 170; ++y) put(60, y, 0.0f), put(240, y, 179.0f);
  int32_t corners[8] = {-1, -1, -1, -1, -1, -1, -1, -1}, lines = 0, reserved = 0;
  EXPECT_EQ(FindSidesAndCorners(map.data(), dirs.data(), w, h, &lines, &reserved, corners, 0, kNoRect), 1);
  EXPECT_EQ(std::vector<int32_t>(corners, corners + 8), std::vector<int32_t>(8, -1));
  EXPECT_GE(lines, 3);
  // Claimed pixels are marked in the caller's map.
  EXPECT_EQ(map[40 * w + 100], 1);
  // With the bottom side too the corners are its crossings.
  std::vector<uint8_t> closed(w * h, 255);
  std::vector<float> d2(w * h, 0.0f);
  for (int x = 60; x <= 240; ++x) closed[40 * w + x] = closed[170 * w + x] = 0, d2[40 * w + x] = 90, d2[170 * w + x] = 90;
  for (int y = 40; y <= 170; ++y) closed[y * w + 60] = closed[y * w + 240] = 0, d2[y * w + 60] = 0, d2[y * w + 240] = 179;
  ASSERT_EQ(FindSidesAndCorners(closed.data(), d2.data(), w, h, &lines, &reserved, corners, 0, kNoRect), 1);
  const double square[8] = {60, 40, 240, 40, 240, 170, 60, 170};
  EXPECT_LE(Farthest(corners, square), 2.0);
}

TEST(LineSegments, DashesJoinAndShortLinesAreRejected) {
  // A dashed horizontal edge: dashes of 20 pixels, 4 apart, traced from a
  // box and joined into one segment from the first dash's start to the
  // last one's end.
  const int bw = 100, bh = 5;
  std::vector<uint8_t> box(bw * bh + 1, 1);
  for (int x = 2; x < 94; ++x)
    if ((x - 2) % 24 < 20) box[2 * bw + x] = 0;
  CandidateLine line{};
  line.angle = 90;
  line.distance = 0;
  ASSERT_EQ(TraceLineSegments(box.data(), bw, bh, 90, 0, 48, 50, 50, &line.segmentCount, &line.segments, 0), 1);
  ASSERT_EQ(line.segmentCount, 4);
  RefineLineSegments(&line, 1, true);
  int kept = 0;
  for (int k = 0; k < line.segmentCount; ++k) kept += line.segments[k].merged ? 0 : 1;
  EXPECT_EQ(kept, 1);
  const LineSegment& best = line.segments[line.bestIndex];
  EXPECT_EQ(best.x1, 2);
  EXPECT_EQ(best.x2, 94);
  EXPECT_EQ(line.rejected, 0);
  FreeLineSegments(&line, 1);

  // Support: a best span of 20 and 50 in all are needed; far-apart
  // segments stay apart.
  auto segment = [](int32_t x1, int32_t x2) {
    LineSegment s{};
    s.x1 = x1;
    s.x2 = x2;
    s.y1 = s.y2 = 50;
    return s;
  };
  struct Support {
    std::vector<int32_t> spans;
    bool rejected;
  };
  for (const Support& c : {Support{{19}, true}, Support{{20, 29}, true}, Support{{20, 30}, false}}) {
    std::vector<LineSegment> segs;
    int32_t x = 0;
    for (int32_t span : c.spans) {
      segs.push_back(segment(x, x + span));
      x += span + 200;
    }
    CandidateLine l{};
    l.angle = 90;
    l.segmentCount = static_cast<int32_t>(segs.size());
    l.segments = segs.data();
    RefineLineSegments(&l, 1, true);
    EXPECT_EQ(l.rejected != 0, c.rejected) << c.spans.size() << " " << c.spans[0];
    EXPECT_EQ(l.bestSpan, c.spans[0] > 19 ? std::max(c.spans[0], c.spans.back()) : 19);
  }
}

// The joins that look only at nearby segments against every pair: random
// lines of dashes, overlaps, repeats, single points and long stretches, in
// both orientations and both forms, must come out the same in every field.
TEST(LineSegments, NearbyJoinsMatchEveryPair) {
  std::mt19937 rng(35);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const float angles[] = {90.0f, 0.0f, 60.0f, 170.0f, 120.0f, 30.0f};
  int joined = 0;
  for (int trial = 0; trial < 240; ++trial) {
    const float angle = angles[trial % 6];
    const bool alongX = angle > 45.0f && angle < 135.0f;
    const int count = trial % 10 == 0 ? uniform(1, 9) : uniform(8, 400);
    // Dense lines: short dashes over a short stretch; sparse ones: any
    // length anywhere.
    const int extent = trial % 3 == 0 ? 120 : 900, cross = uniform(20, 600);
    std::vector<LineSegment> segs(count);
    for (LineSegment& s : segs) {
      s = LineSegment{};
      const int kind = uniform(0, 9);
      const int start = uniform(0, extent);
      const int length = kind == 0 ? 0 : kind < 7 ? uniform(1, 30) : kind < 9 ? uniform(30, 300) : -uniform(1, 20);
      const int c1 = cross + uniform(-3, 3), c2 = cross + uniform(-3, 3);
      if (alongX) s.x1 = start, s.x2 = std::max(0, start + length), s.y1 = c1, s.y2 = c2;
      else s.y1 = start, s.y2 = std::max(0, start + length), s.x1 = c1, s.x2 = c2;
    }
    if (trial % 7 == 0)
      for (int k = 1; k < count; k += 3) segs[k] = segs[k - 1];
    for (const bool fixedForm : {true, false}) {
      std::vector<LineSegment> fast = segs, slow = segs;
      CandidateLine a{}, b{};
      a.angle = b.angle = angle;
      a.segmentCount = b.segmentCount = count;
      a.segments = fast.data();
      b.segments = slow.data();
      RefineLineSegments(&a, 1, fixedForm);
      RefineLineSegmentsPairwise(&b, 1, fixedForm);
      ASSERT_EQ(std::memcmp(fast.data(), slow.data(), sizeof(LineSegment) * count), 0)
          << "trial " << trial << " fixed " << fixedForm;
      EXPECT_EQ(a.totalSpan, b.totalSpan);
      EXPECT_EQ(a.bestSpan, b.bestSpan);
      EXPECT_EQ(a.bestIndex, b.bestIndex);
      EXPECT_EQ(a.rejected, b.rejected);
      for (int k = 0; k < count; ++k) joined += fast[k].merged && fast[k].span >= 6 ? 1 : 0;
    }
  }
  // The fixture joins a good deal, so the comparison covers the joins.
  EXPECT_GT(joined, 5000);
}

// ---------------------------------------------------------------- drivers

std::vector<int32_t> g_channels;
int RecordingDetector(BitmapRecord*, int32_t corners[8], int32_t channel, RECT) {
  g_channels.push_back(channel);
  std::memset(corners, 0, 8 * sizeof(int32_t));
  return 0;
}

TEST(PerspectiveDeskew, AttemptOrder) {
  vkiptest::TestBitmap colour(40, 30, 24), grey(40, 30, 8);
  g_channels.clear();
  EXPECT_EQ(PerspectiveDeskewWith(colour.get(), RecordingDetector), 1);
  EXPECT_EQ(g_channels, std::vector<int32_t>({0, 2, 1, -1}));
  g_channels.clear();
  EXPECT_EQ(PerspectiveDeskewWith(grey.get(), RecordingDetector), 1);
  EXPECT_EQ(g_channels, std::vector<int32_t>({0}));
}

TEST(DocumentCorners, FaultSweep) {
  const std::vector<uint8_t> g = Sheet(160, 120, RECT{30, 25, 130, 95});
  auto make = [&](BitmapRecord* b) {
    BitmapHolder page = GreyPage(160, 120, g);
    *b = *page;
    std::memset(page.get(), 0, sizeof(BitmapRecord));
    return 1;
  };
  const auto detection = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    int32_t c[8], found = 0;
    const int r = V_DocumentDetection(b, nullptr, kNoRect, c, &found, 0);
    return r == 1 && found == 1 ? 1 : r == 1 ? -100 : r;
  });
  EXPECT_EQ(detection.failures, "");
  const auto card = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    PerspectiveCoefficients m{};
    return V_PerspectiveDeskewBC(b, RECT{20, 15, 140, 105}, &m, 0, 0);
  });
  EXPECT_EQ(card.failures, "");
  const auto page = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return V_PerspectiveDeskew(b); });
  EXPECT_EQ(page.failures, "");
  EXPECT_GT(page.allocPoints, 10);
}

}  // namespace
