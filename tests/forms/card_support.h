// Pages for the card tests: grey canvases with blocks and rendered text,
// and a zone list that frees itself.
#ifndef VKIP_TESTS_FORMS_CARD_SUPPORT_H
#define VKIP_TESTS_FORMS_CARD_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "vkipcore.h"
#include "vkipcore_cards.h"

namespace cardtest {

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int width, int height, uint8_t paper = 255) : w(width), h(height), px(size_t(width) * height, paper) {}
  // Pixels [x, x + bw) x [y, y + bh) set to v.
  void Block(int x, int y, int bw, int bh, uint8_t v = 0) {
    for (int yy = y; yy < y + bh; ++yy)
      for (int xx = x; xx < x + bw; ++xx)
        if (xx >= 0 && yy >= 0 && xx < w && yy < h) px[size_t(yy) * w + xx] = v;
  }
  // Everything below 128 black, the rest white.
  void Binarize() {
    for (uint8_t& p : px) p = p < 128 ? 0 : 255;
  }
  vkiptest::BitmapHolder Bitmap(int bits = 8) const {
    return vkiptest::MakeBitmap(w, h, bits, [this, bits](int x, int y) -> uint64_t {
      const uint64_t v = px[size_t(y) * w + x];
      return bits == 8 ? v : (v << 16) | (v << 8) | v;
    });
  }
};

// A line of blocks, each (width, height offset) after the previous one.
struct BlockSpec {
  int width;
  int gapBefore;
  int shift;  // rows down from the line's top
};
inline void BlockLine(Canvas& c, int x, int y, int height, const std::vector<BlockSpec>& blocks, uint8_t v = 0) {
  for (const BlockSpec& b : blocks) {
    x += b.gapBefore;
    c.Block(x, y + b.shift, b.width, height, v);
    x += b.width;
  }
}
inline std::vector<BlockSpec> Evenly(int n, int width = 14, int gap = 6) {
  return std::vector<BlockSpec>(size_t(n), BlockSpec{width, gap, 0});
}

class ZoneList {
 public:
  ZoneList() { std::memset(&list_, 0, sizeof list_); }
  ~ZoneList() { FreeZoneList(&list_); }
  ZoneList(const ZoneList&) = delete;
  ZoneList& operator=(const ZoneList&) = delete;
  CardZoneList* get() { return &list_; }
  CardZoneList* operator->() { return &list_; }
  // The zones in use that are not deleted.
  std::vector<const IDCardZoneInfo*> Kept() const {
    std::vector<const IDCardZoneInfo*> out;
    for (int z = 0; z < list_._outRCCount; ++z)
      if (!list_.zones[z]._isDeleted) out.push_back(&list_.zones[z]);
    return out;
  }
  bool Empty() const { return list_.zones == nullptr && list_._outRCCount == 0; }

 private:
  CardZoneList list_;
};

}  // namespace cardtest

#endif
