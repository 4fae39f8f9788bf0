/* Rows of a page as the skew searches score them: 1-bit rows stay packed,
 * every other format becomes one brightness byte a pixel,
 * (2 R + 5 G + B + 4) >> 3, through the page's palette, grey mapping or
 * display table. Shared by the classic and the range deskew. */
#ifndef VKIPCORE_SKEWROWS_H
#define VKIPCORE_SKEWROWS_H

#include <cstddef>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace vkip_skew {

inline uint8_t Brightness(int r, int g, int b) { return static_cast<uint8_t>((2 * r + 5 * g + b + 4) >> 3); }

// How a page's stored rows become something to score.
enum class RowForm {
  Packed,     // 1 bit per pixel, scored packed
  Brightness, // one brightness byte a pixel
  None        // a format without a score
};

struct SkewRowDecoder {
  int bits = 0;
  int order = 0;
  int32_t width = 0;
  RowForm form = RowForm::None;
  uint8_t paletteMap[256] = {};  // 2..8 bits: brightness of each entry
  const uint8_t* deepMap = nullptr;  // 12 and 16-bit grey: brightness of each mapped value
  vkip::ScopedBlock<uint8_t> deepMapBlock;  // owns deepMap
  uint32_t mask = 0;
  int shift = 0;

  uint8_t Deep(uint32_t sample) const { return deepMap[(sample >> shift) & mask]; }

  // One stored row into width brightness bytes.
  void Decode(const uint8_t* in, uint8_t* out) const {
    const int32_t W = width;
    switch (bits) {
      case 8:
        for (int32_t x = 0; x < W; ++x) out[x] = paletteMap[in[x]];
        return;
      case 2: case 3: case 4: case 5: case 6: case 7: {
        const uint32_t m = (1u << bits) - 1u;
        for (int32_t x = 0; x < W; ++x) {
          const int64_t bit = static_cast<int64_t>(x) * bits;
          const size_t byte = static_cast<size_t>(bit >> 3);
          const int off = static_cast<int>(bit & 7);
          const uint32_t two = (static_cast<uint32_t>(in[byte]) << 8) | in[byte + 1];
          out[x] = paletteMap[(two >> (16 - off - bits)) & m];
        }
        return;
      }
      case 12:
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = in + static_cast<size_t>(x / 2) * 3;
          const uint32_t s = (x & 1) ? ((p[1] >> 4) | (static_cast<uint32_t>(p[2]) << 4))
                                     : (p[0] | (static_cast<uint32_t>(p[1] & 0x0F) << 8));
          out[x] = Deep(s);
        }
        return;
      case 16:
        for (int32_t x = 0; x < W; ++x) {
          const uint32_t v = in[2 * x] | (static_cast<uint32_t>(in[2 * x + 1]) << 8);
          int r, g, b;
          if (order == 2) {
            out[x] = Deep(v);
            continue;
          } else if (order == 1) {
            r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          } else if (order == 0) {
            b = (v >> 10) & 31, g = (v >> 5) & 31, r = v & 31;
          } else {
            r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            g = (g << 2) | (g >> 4);
            out[x] = Brightness((r << 3) | (r >> 2), g, (b << 3) | (b >> 2));
            continue;
          }
          out[x] = Brightness((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
        }
        return;
      case 24: case 32: {
        const int step = bits / 8;
        const int ri = order == 1 ? 2 : 0, bi = order == 1 ? 0 : 2;
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = in + static_cast<size_t>(x) * step;
          out[x] = Brightness(p[ri], p[1], p[bi]);
        }
        return;
      }
      case 48: case 64: {
        const int step = bits / 8;
        const int ri = order == 1 ? 5 : 1, bi = order == 1 ? 1 : 5;
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = in + static_cast<size_t>(x) * step;
          out[x] = Brightness(p[ri], p[3], p[bi]);
        }
        return;
      }
      default:
        return;
    }
  }
};

/* Fills the decoder for the page (its width, depth, order, palette map or
 * grey mapping) and tells for 1-bit pages whether palette entry 1 is the
 * darker one (set bits paper). 1; -2 when the palette cannot be read in
 * full; -1 memory; a failing grey mapping's code. */
int SetupSkewRowDecoder(BitmapRecord* page, SkewRowDecoder& dec, bool& whiteIsZero);

/* The columns of the second pixel of each pair on a packed row: `units`
 * whole bytes from byte shiftBytes, then one byte under partialMask. */
struct PackedPairs {
  int32_t shiftBytes = 0;
  int32_t units = 0;
  uint8_t partialMask = 0;
  bool exist = false;
};

/* A ring slot of a packed row starts with the ink count of its second
 * pixels (PackedPairs), then holds the row as ink (a set bit is ink). */
constexpr size_t kSkewSlotHeader = sizeof(uint64_t);

/* Reads stored row `row` into a ring slot: packed rows as ink after their
 * header, other rows as brightness bytes (read through `line`, a stored
 * row's bytes). The reader's code. */
int ReadSkewRow(BitmapRecord* page, const SkewRowDecoder& dec, bool whiteIsZero, const PackedPairs& pairs,
                int32_t row, uint8_t* slot, uint8_t* line);

/* The first pixels of the pairs of a packed slot's row as words (the
 * pairs' columns only, the rest zero) and the indexes of the words holding
 * ink; *ink gets their set bits. Answers the number of indexes. */
int CollectInkWords(const uint8_t* slot, const PackedPairs& pairs, uint64_t* words, int32_t wordCount,
                    int32_t* used, uint64_t* ink);

/* Set bits of `units` whole bytes at p and of one more byte under
 * partialMask. */
uint64_t InkCount(const uint8_t* p, int32_t units, uint8_t partialMask);

/* The sum over x < pairs of a[x] * b[x], divided by 255 x 255. */
uint64_t ScoreBrightness(const uint8_t* a, const uint8_t* b, int32_t pairs);

}  // namespace vkip_skew

#endif /* VKIPCORE_SKEWROWS_H */
