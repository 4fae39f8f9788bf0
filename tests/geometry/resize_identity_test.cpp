// Byte identity of the resize engines: every method of the dispatcher (the
// resampling kernels, bilinear and area, stepping) on pseudo-random pages of
// every sample layout and through every direction and special size, and the
// high-quality rotation of a random 1-bit page, each hashed and compared with
// the hash the straightforward per-sample loops gave. The fast row loops must
// not change a single output byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "vkipcore.h"

namespace {

// A page of the depth with every stored byte from a fixed generator; smooth
// areas (a ramp) alternate with noise so that both the interpolation and the
// clamping of the negative lobes are reached.
void FillPage(BitmapRecord* b, uint32_t seed) {
  uint32_t s = seed * 2654435761u + 12345u;
  for (int y = 0; y < b->pixelHeight; ++y) {
    std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, y);
    for (size_t i = 0; i < row.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      const bool noisy = ((y / 5) & 1) != 0;
      row[i] = noisy ? static_cast<uint8_t>(s >> 24) : static_cast<uint8_t>(i * 7 + y * 3);
    }
    vkiptest::WriteRowBytes(b, y, row);
  }
}

struct Depth {
  int bits;
  bool isSigned;
};
constexpr Depth kDepths[] = {{8, false}, {24, false}, {16, false}, {16, true}, {48, false}, {32, false}, {1, false}};

struct Size {
  int w, h, W, H;
};
// Source 48 x 36 (whole boxes of 2, 3 and 4) and odd sources; every
// direction, both equal-side cases, one-pixel and one-row results.
constexpr Size kSizes[] = {{48, 36, 120, 90}, {48, 36, 16, 12}, {48, 36, 24, 18}, {48, 36, 12, 9},
                           {48, 36, 38, 29},  {48, 36, 96, 72}, {48, 36, 70, 20}, {48, 36, 20, 70},
                           {48, 36, 48, 100}, {48, 36, 100, 36}, {48, 36, 48, 11}, {48, 36, 13, 36},
                           {53, 41, 1, 5},    {53, 41, 5, 1},   {53, 41, 160, 7}, {1, 9, 4, 20},
                           {9, 1, 30, 3},     {53, 41, 17, 41}};

uint64_t ResizeCase(const Depth& d, const Size& z, int method, uint32_t seed,
                    uint32_t memoryKind = VKB_KIND_CONVENTIONAL) {
  vkiptest::TestBitmap b(z.w, z.h, d.bits, -1, memoryKind);
  if (!b.ok()) return 0;
  if (d.isSigned) b->stateFlags |= VKB_STATE_SIGNED;
  FillPage(b.get(), seed);
  const int r = V_SizeBitmapInterpolate(b.get(), z.W, z.H, method);
  if (r != VKIP_OK) return static_cast<uint64_t>(static_cast<int64_t>(r));
  return vkiptest::PageHash(b.get());
}

// The hash of every case, folded in table order, one value per method.
uint64_t MethodHash(int method) {
  uint64_t h = 0;
  uint32_t seed = 1;
  for (const Depth& d : kDepths)
    for (const Size& z : kSizes) h = h * 31 + ResizeCase(d, z, method, seed++);
  return h;
}

struct Expected {
  int method;
  uint64_t hash;
};
constexpr Expected kExpected[] = {
    {5, 0xf6786ad3cc82bf89ull},
    {6, 0xe06850f308108fdeull},
    {7, 0x6006807c9600d838ull},
    {8, 0xd01f3d4f51dfb097ull},
    {9, 0x57bd738284bac912ull},
    {10, 0x4afbdae5dc6f939bull},
    {11, 0x31e121bd88a7ca6eull},
    {12, 0x994ef4aacd8cda3full},
    {13, 0x6659810375b979a3ull},
    {14, 0x14727f969dc9199aull},
    {15, 0xc6652c75e6f27050ull},
    {16, 0x68d1469ede1dae3full},
    {17, 0x62bfbe078bb1c200ull},
    {18, 0x10a58cfa490933acull},
};

TEST(ResizeIdentity, EveryMethodGivesTheSameBytes) {
  const bool print = std::getenv("VKIP_PRINT_HASHES") != nullptr;
  for (const Expected& e : kExpected) {
    const uint64_t got = MethodHash(e.method);
    if (print) std::printf("    {%d, 0x%016llxull},\n", e.method, static_cast<unsigned long long>(got));
    EXPECT_EQ(got, e.hash) << "method " << e.method;
  }
}

// Larger pages reach the paths the small ones do not: the 64-bit sums of a
// strong 16-bit reduction, wide rows and the A4-like factors of the
// benchmarks.
TEST(ResizeIdentity, LargerPages) {
  struct Case {
    int bits, w, h, W, H, method;
    uint64_t hash;
  };
  const Case cases[] = {
      {16, 4000, 10, 50, 10, 9, 0xc8419665d2a0fa3dull},
      {8, 620, 410, 1550, 1025, 5, 0x0f8d64b3ffe02bbaull},
      {8, 620, 410, 207, 137, 5, 0xdb2e411e3ed9f033ull},
      {24, 620, 410, 1550, 1025, 10, 0x537d25559d0b37c5ull},
      {24, 620, 410, 207, 137, 11, 0x9674f8e04cf8a3c8ull},
      {8, 620, 410, 207, 137, 14, 0x589039d3f39b7158ull},
      {8, 620, 410, 1240, 820, 17, 0x39c1d42f8b5e7445ull},
      {24, 620, 410, 310, 205, 17, 0x507e39c1d2417d51ull},
      {8, 620, 410, 496, 328, 17, 0x9b06fe8445a88f9dull},
      {24, 620, 410, 1240, 820, 18, 0x51c28619c416015dull},
      {8, 620, 410, 155, 103, 17, 0x3972230e11350765ull},
      {8, 620, 410, 1240, 820, 18, 0x439fd77317274494ull},
      {8, 620, 410, 310, 205, 17, 0xeecc88858c2fa962ull},
      {32, 620, 410, 310, 205, 17, 0x78821d2833156867ull},
      {8, 621, 411, 310, 205, 17, 0x0ecc46860c2f20e4ull},
      {24, 620, 410, 1240, 820, 17, 0x9d508e71ac2f2083ull},
      {24, 621, 411, 1553, 1028, 17, 0x9589486b35d84d0full},
      {24, 622, 410, 311, 205, 17, 0xb6d45d03321b2193ull},
      {24, 620, 410, 1550, 1025, 5, 0x159780f5e5513411ull},
      {8, 620, 410, 1550, 1025, 10, 0x32bc4a6dd707053cull},
      {24, 620, 410, 207, 137, 5, 0xd7451e3d97a091ebull},
      {24, 620, 410, 207, 137, 10, 0x057a36ba3fea88bfull},
      {8, 620, 410, 207, 137, 10, 0x8a31919f1b2f210full},
  };
  const bool print = std::getenv("VKIP_PRINT_HASHES") != nullptr;
  uint32_t seed = 100;
  for (const Case& c : cases) {
    const uint64_t got = ResizeCase({c.bits, false}, {c.w, c.h, c.W, c.H}, c.method, seed++);
    if (print)
      std::printf("      {%d, %d, %d, %d, %d, %d, 0x%016llxull},\n", c.bits, c.w, c.h, c.W, c.H, c.method,
                  static_cast<unsigned long long>(got));
    EXPECT_EQ(got, c.hash) << c.bits << " bits " << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " method "
                           << c.method;
  }
}

// A page whose rows are stored apart takes the engines' buffered writes
// (rows are made in a buffer and copied), a page in one block has its rows
// made where they are stored: both give the same bytes, growing (rows made
// together from shared source rows) and shrinking, for every depth.
TEST(ResizeIdentity, RowsStoredApartGiveTheSameBytes) {
  struct Case {
    int bits, w, h, W, H, method;
  };
  const Case cases[] = {
      {8, 203, 97, 508, 243, 5}, {8, 203, 97, 61, 29, 9},  {8, 203, 97, 500, 300, 14},
      {24, 203, 97, 508, 243, 5}, {24, 203, 97, 61, 29, 11}, {16, 203, 97, 508, 243, 12},
      {8, 203, 97, 203, 400, 16}, {8, 17, 5, 70, 60, 5},
  };
  uint32_t seed = 300;
  for (const Case& c : cases) {
    const uint64_t whole = ResizeCase({c.bits, false}, {c.w, c.h, c.W, c.H}, c.method, seed);
    const uint64_t apart = ResizeCase({c.bits, false}, {c.w, c.h, c.W, c.H}, c.method, seed, VKB_KIND_ROWSTORE);
    EXPECT_EQ(whole, apart) << c.bits << " bits " << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " method "
                            << c.method;
    // A failed resize gives its (small, negative) code instead of a hash.
    const int64_t code = static_cast<int64_t>(whole);
    EXPECT_FALSE(code >= -100000 && code <= 1) << "resize failed: " << code;
    ++seed;
  }
}

// The high-quality rotation of a random 1-bit page: both interpolations,
// turned and kept sizes, small and large angles.
TEST(ResizeIdentity, HighQualityRotation) {
  struct Case {
    int angle;
    uint32_t flags;
    uint64_t hash;
  };
  const Case cases[] = {
      {150, 0x00, 0xff217fc12a911511ull},
      {700, 0x00, 0x8571f418a144a3feull},
      {-700, 0x01, 0x8444596ae604d367ull},
      {150, 0x10, 0xa3f54c5649f950a1ull},
      {700, 0x11, 0x5ea2a7820f177958ull},
      {4500, 0x01, 0x10a6710b488cb687ull},
      {13000, 0x00, 0x73276642161fe032ull},
      {21000, 0x11, 0xf1014a9e00298876ull},
  };
  const bool print = std::getenv("VKIP_PRINT_HASHES") != nullptr;
  uint32_t seed = 500;
  for (const Case& c : cases) {
    vkiptest::TestBitmap b(301, 203, 1);
    ASSERT_TRUE(b.ok());
    FillPage(b.get(), seed++);
    const int r = V_HighQualityRotateBitmap(b.get(), c.angle, c.flags, 0xFFFFFF);
    const uint64_t got = r == VKIP_OK ? vkiptest::PageHash(b.get()) : static_cast<uint64_t>(static_cast<int64_t>(r));
    if (print) std::printf("      {%d, 0x%02x, 0x%016llxull},\n", c.angle, c.flags, static_cast<unsigned long long>(got));
    EXPECT_EQ(got, c.hash) << c.angle << " " << c.flags;
  }
}

}  // namespace
