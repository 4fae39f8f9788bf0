// Helpers of the cleanup tests: 1-bit pages drawn from an ink function in
// either palette sense, ink reads, region and leak counts.
#ifndef VKIP_TESTS_CLEANUP_TESTING_H
#define VKIP_TESTS_CLEANUP_TESTING_H

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace cleanuptest {

using Ink = std::function<bool(int x, int y)>;

// A 1-bit page with ink at the stored pixels where ink(x, y) is true.
// whiteFirst: palette entry 0 white (a set bit is ink). view is only set.
inline vkiptest::BitmapHolder MakePage(int w, int h, bool whiteFirst, const Ink& ink, int view = 1) {
  const uint64_t inkBit = whiteFirst ? 1 : 0;
  vkiptest::BitmapHolder b = vkiptest::MakeBitmap(
      w, h, 1, [&](int x, int y) -> uint64_t { return ink(x, y) ? inkBit : 1 - inkBit; });
  vkiptest::SetBilevelPalette(*b, whiteFirst);
  b->viewCode = view;
  return b;
}

// Ink of the stored pixels.
inline std::vector<std::vector<bool>> Picture(const BitmapRecord* page) {
  const BitmapRecord& copy = *page;
  RGBQUAD pal[2] = {};
  ReadImagePalette(&copy, 0, 2, pal);
  const uint64_t inkBit = pal[0].rgbRed > pal[1].rgbRed ? 1 : 0;
  std::vector<std::vector<bool>> p(static_cast<size_t>(copy.pixelHeight),
                                   std::vector<bool>(static_cast<size_t>(copy.pixelWidth)));
  for (int y = 0; y < copy.pixelHeight; ++y)
    for (int x = 0; x < copy.pixelWidth; ++x) p[y][x] = vkiptest::PixelValue(copy, x, y) == inkBit;
  return p;
}

// "" when the picture equals want(x, y), else the first few differences.
inline std::string DiffPicture(const BitmapRecord* page, const Ink& want) {
  const auto p = Picture(page);
  std::string out;
  int shown = 0;
  long total = 0;
  for (size_t y = 0; y < p.size(); ++y)
    for (size_t x = 0; x < p[y].size(); ++x)
      if (p[y][x] != want(static_cast<int>(x), static_cast<int>(y))) {
        ++total;
        if (shown++ < 5)
          out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " + (p[y][x] ? "ink" : "paper") + "\n";
      }
  if (total) out += std::to_string(total) + " pixels differ\n";
  return out;
}

// Live tracked objects and GDI regions, for leak checks.
struct Live {
  long tracked = VkbLiveTrackedObjects();
  long regions = VkwLiveRegionCount();
  long blocks = VkbLiveAllocations();
  bool Same() const {
    return tracked == VkbLiveTrackedObjects() && regions == VkwLiveRegionCount() &&
           blocks == VkbLiveAllocations();
  }
};

// Moves a page's record (and its data) into a caller's record: the form
// the harness's fixture makers hand their bitmaps over in.
inline int HandOver(vkiptest::BitmapHolder& page, BitmapRecord* out) {
  *out = *page.get();
  *page.get() = BitmapRecord{};
  return VKIP_OK;
}

// A fixture of the bad-input harness: a w x h 1-bit page (palette black then
// white) with ink where given; other depths a blank 16 x 16 bitmap.
inline int MakeOneBitFixture(BitmapRecord* out, int bits, int w, int h, const Ink& ink) {
  if (bits == 1) {
    auto p = MakePage(w, h, false, ink);
    return HandOver(p, out);
  }
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 16, 16, bits, bits == 32 ? 2 : 1, nullptr, 1, nullptr, 0);
}

// The bad-input codes of the 1-bit cleanups that take an option record.
inline vkiptest::BadInputCodes OneBitCleanupCodes(int optionSizeCode) {
  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  codes.optionSize = optionSizeCode;
  return codes;
}

inline void DeleteCallerRegion(HRGN& r) {
  if (r) DeleteObject(r);
  r = nullptr;
}

}  // namespace cleanuptest

#endif
