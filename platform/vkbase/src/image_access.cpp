// Access to a bitmap's data: the access bracket, rows, pixels and palette.
#include "vkbase.h"
#include "vkbase_internal.h"

#include <cstring>

namespace {

// Reads and writes rows, row parts, single pixels and palette entries of a bitmap. Row calls pass
// through one shared check, pixel calls test their own coordinates, and both then get the row from
// RowAddress, so they work alike on one block or separate row blocks. Pixel colours are converted
// according to bitDepth, channelOrder, the palette and the signed flag, with the same layouts used
// for reading and writing. The access bracket keeps a nesting count in the record, which the row
// and pixel calls do not consult.
int rowCheck(const BitmapRecord* b, const void* buffer, int32_t row, int32_t bytes) {
  if (!vkb::HasData(b)) return VKB_ERR_NOBITMAP;
  if (!buffer || bytes < 0 || row < 0 || row >= b->pixelHeight) return VKB_ERR_PARAM;
  if (VkbFaultHit(VKB_FAULT_ROW)) return VKB_ERR_FAIL;
  return VKB_OK;
}

// Assembling the value from bytes works at odd addresses and on either byte order.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void putLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The weights add up to 8, so the shift divides by their sum and the 4 rounds. White gives 2044 >>
// 3 = 255.
uint32_t brightness(uint32_t r, uint32_t g, uint32_t b) { return (2 * r + 5 * g + b + 4) >> 3; }

}  // namespace

extern "C" {

VKB_EXPORT int BeginImageAccess(BitmapRecord* bmp, int token) {
  (void)token;
  if (!vkb::HasData(bmp)) return VKB_ERR_NOBITMAP;
  // One-block data gets pixelData derived again from storage; a row store has no single base
  // address, so its pointer is left alone.
  if (bmp->storage && !vkb::IsRowStoreData(bmp)) bmp->pixelData = static_cast<uint8_t*>(bmp->storage);
  ++bmp->accessDepth;
  return VKB_OK;
}

VKB_EXPORT int EndImageAccess(BitmapRecord* bmp, int token, int result) {
  (void)token;
  if (!bmp) return VKB_ERR_NOBITMAP;
  // The count stops at zero, so a surplus end call does not make it negative. The given result is
  // passed back, which lets a caller end access and return its status in one statement.
  if (bmp->accessDepth > 0) --bmp->accessDepth;
  return result;
}

VKB_EXPORT int ReadImageRow(const BitmapRecord* bmp, void* buffer, int32_t row, int32_t bytes) {
  int r = rowCheck(bmp, buffer, row, bytes);
  if (r != VKB_OK) return r;
  size_t n = static_cast<size_t>(bytes);
  size_t have = static_cast<size_t>(bmp->rowStride);
  // At most one stride is copied and the rest of the buffer is zeroed: with a stride of 12 and 16
  // bytes asked for, 12 are copied and 4 cleared.
  size_t c = n < have ? n : have;
  std::memcpy(buffer, vkb::RowAddress(bmp, row), c);
  if (n > c) std::memset(static_cast<uint8_t*>(buffer) + c, 0, n - c);
  return VKB_OK;
}

VKB_EXPORT int WriteImageRow(BitmapRecord* bmp, const void* buffer, int32_t row, int32_t bytes) {
  int r = rowCheck(bmp, buffer, row, bytes);
  if (r != VKB_OK) return r;
  size_t n = static_cast<size_t>(bytes);
  size_t have = static_cast<size_t>(bmp->rowStride);
  // Bytes beyond the stride are ignored, and a shorter buffer leaves the end of the row as it was.
  std::memcpy(vkb::RowAddress(bmp, row), buffer, n < have ? n : have);
  return VKB_OK;
}

VKB_EXPORT int ReadImageRowPart(const BitmapRecord* bmp, void* buffer, int32_t row, int32_t leftPixel,
                                int32_t bytes) {
  int r = rowCheck(bmp, buffer, row, bytes);
  if (r != VKB_OK) return r;
  if (leftPixel < 0) return VKB_ERR_PARAM;
  // The offset rounds down to a whole byte. At 1 bit per pixel, leftPixel 10 gives byte 1, so the
  // buffer begins with pixel 8.
  size_t start = static_cast<size_t>(leftPixel) * static_cast<size_t>(bmp->bitDepth) / 8;
  size_t have = static_cast<size_t>(bmp->rowStride);
  size_t n = static_cast<size_t>(bytes);
  // A start beyond the row yields no bytes to copy, and the whole buffer is then zeroed without an
  // error.
  size_t c = start >= have ? 0 : have - start;
  if (c > n) c = n;
  if (c) std::memcpy(buffer, vkb::RowAddress(bmp, row) + start, c);
  if (n > c) std::memset(static_cast<uint8_t*>(buffer) + c, 0, n - c);
  return VKB_OK;
}

VKB_EXPORT int WriteImageRowSegments(BitmapRecord* bmp, const void* buffer, int32_t row,
                                     const int32_t* segments, int32_t count) {
  // No length is passed in, so zero is checked. The buffer must be laid out like a full row,
  // because source and target use the same offsets.
  int r = rowCheck(bmp, buffer, row, 0);
  if (r != VKB_OK) return r;
  if (count < 0) return VKB_ERR_PARAM;
  uint8_t* dst = vkb::RowAddress(bmp, row);
  const auto* src = static_cast<const uint8_t*>(buffer);
  // Without segments the full stride is copied, padding included.
  if (!segments) {
    std::memcpy(dst, src, static_cast<size_t>(bmp->rowStride));
    return VKB_OK;
  }
  const int32_t bits = bmp->bitDepth;
  // Values come in pairs of start and exclusive end; an odd value left at the end is ignored.
  for (int32_t k = 0; k + 1 < count; k += 2) {
    // Both ends are clamped to the row, so a segment of -5..8 copies pixels 0 to 7.
    int32_t s = segments[k] < 0 ? 0 : segments[k];
    int32_t e = segments[k + 1] > bmp->pixelWidth ? bmp->pixelWidth : segments[k + 1];
    if (s >= e) continue;
    if (bits % 8 == 0) {
      const size_t bpp = static_cast<size_t>(bits / 8);
      std::memcpy(dst + s * bpp, src + s * bpp, (e - s) * bpp);
    } else {
      // Pixels may share a byte at these depths, so a byte copy would also carry over pixels
      // outside the segment.
      for (int32_t x = s; x < e; ++x) vkb::PutSample(dst, x, bits, vkb::SampleAt(src, x, bits));
    }
  }
  return VKB_OK;
}

VKB_EXPORT COLORREF ReadPixelColor(const BitmapRecord* bmp, int32_t row, int32_t column) {
  // RGB leaves the top byte zero, so no real colour can equal this value.
  const COLORREF invalid = 0xFFFFFFFFu;
  if (!vkb::HasData(bmp)) return invalid;
  if (row < 0 || row >= bmp->pixelHeight || column < 0 || column >= bmp->pixelWidth) return invalid;
  const uint8_t* p = vkb::RowAddress(bmp, row);
  const int32_t bits = bmp->bitDepth;
  const bool order1 = bmp->channelOrder == 1;
  if (bits <= 8) {
    uint32_t s = vkb::SampleAt(p, column, bits);
    // An index past the palette falls through to the grey ramp instead of reading beyond the
    // entries.
    if (bmp->paletteEntries && s < bmp->paletteCount) {
      const RGBQUAD& q = bmp->paletteEntries[s];
      return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    // Scales the sample to 0..255: at 4 bits, sample 5 gives 5*255/15 = 85.
    uint32_t v = (1u << bits) > 1 ? s * 255u / ((1u << bits) - 1) : 0;
    return RGB(v, v, v);
  }
  if (bits == 12) {
    uint32_t v = vkb::SampleAt(p, column, 12) >> 4;
    return RGB(v, v, v);
  }
  if (bits == 16) {
    uint32_t w = le16(p + 2 * column);
    if (bmp->channelOrder == 2) {
      // Flipping the top bit moves signed samples into unsigned order: -32768 becomes 0, and 0
      // becomes 0x8000, which shows as grey 128.
      if (bmp->stateFlags & VKB_STATE_SIGNED) w ^= 0x8000u;
      uint32_t v = w >> 8;
      return RGB(v, v, v);
    }
    uint32_t r, g, b;
    if (bmp->channelOrder == 1) {
      r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
    } else if (bmp->channelOrder == 0) {
      b = (w >> 10) & 31, g = (w >> 5) & 31, r = w & 31;
    } else {
      // Green has six bits in this layout; dropping the lowest lets all three channels share the
      // five-bit expansion below.
      r = (w >> 11) & 31, g = ((w >> 5) & 63) >> 1, b = w & 31;
    }
    // Repeating the top three bits at the bottom makes 31 expand to 255 rather than 248.
    return RGB((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
  }
  if (bits == 24 || bits == 32) {
    const uint8_t* q = p + static_cast<size_t>(column) * (bits / 8);
    return order1 ? RGB(q[2], q[1], q[0]) : RGB(q[0], q[1], q[2]);
  }
  // 48 and 64 bits: 16-bit channels, the high byte gives the colour.
  const uint8_t* q = p + static_cast<size_t>(column) * (bits / 8);
  uint32_t c0 = le16(q) >> 8, c1 = le16(q + 2) >> 8, c2 = le16(q + 4) >> 8;
  return order1 ? RGB(c2, c1, c0) : RGB(c0, c1, c2);
}

VKB_EXPORT int WritePixelColor(BitmapRecord* bmp, int32_t row, int32_t column, COLORREF color) {
  if (!vkb::HasData(bmp)) return VKB_ERR_NOBITMAP;
  if (row < 0 || row >= bmp->pixelHeight || column < 0 || column >= bmp->pixelWidth) return VKB_ERR_PARAM;
  uint8_t* p = vkb::RowAddress(bmp, row);
  const int32_t bits = bmp->bitDepth;
  const uint32_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  const bool order1 = bmp->channelOrder == 1;
  if (bits <= 8) {
    uint32_t best = 0;
    if (bmp->paletteEntries && bmp->paletteCount) {
      uint32_t bestD = 0xFFFFFFFFu;
      // The search is capped at the number of values the depth can hold, so the chosen index fits
      // in the pixel.
      uint32_t n = bmp->paletteCount < (1u << bits) ? bmp->paletteCount : (1u << bits);
      for (uint32_t i = 0; i < n; ++i) {
        const RGBQUAD& q = bmp->paletteEntries[i];
        int dr = int(q.rgbRed) - int(r), dg = int(q.rgbGreen) - int(g), db = int(q.rgbBlue) - int(b);
        uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
        // The strict comparison gives ties to the lowest index.
        if (d < bestD) bestD = d, best = i;
      }
    } else {
      // Without a palette the brightness is scaled with rounding: grey 128 at 4 bits gives
      // (128*15+127)/255 = 8.
      best = (brightness(r, g, b) * ((1u << bits) - 1) + 127) / 255;
    }
    vkb::PutSample(p, column, bits, best);
    return VKB_OK;
  }
  uint32_t y8 = brightness(r, g, b);
  if (bits == 12) {
    // The high bits are repeated at the bottom so that 255 becomes the full 4095.
    vkb::PutSample(p, column, 12, (y8 << 4) | (y8 >> 4));
    return VKB_OK;
  }
  if (bits == 16) {
    uint32_t w;
    if (bmp->channelOrder == 2) {
      w = (y8 << 8) | y8;
      // The same flip as in ReadPixelColor, so a written grey reads back unchanged.
      if (bmp->stateFlags & VKB_STATE_SIGNED) w ^= 0x8000u;
    } else if (bmp->channelOrder == 1) {
      w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    } else if (bmp->channelOrder == 0) {
      w = ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
    } else {
      w = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    }
    putLe16(p + 2 * column, w);
    return VKB_OK;
  }
  if (bits == 24 || bits == 32) {
    uint8_t* q = p + static_cast<size_t>(column) * (bits / 8);
    // Only three bytes are written; the fourth byte of a 32-bit pixel keeps its value.
    q[0] = static_cast<uint8_t>(order1 ? b : r);
    q[1] = static_cast<uint8_t>(g);
    q[2] = static_cast<uint8_t>(order1 ? r : b);
    return VKB_OK;
  }
  uint8_t* q = p + static_cast<size_t>(column) * (bits / 8);
  uint32_t c0 = order1 ? b : r, c2 = order1 ? r : b;
  // Doubling the byte maps 255 to 65535. A fourth channel at 64 bits is left untouched.
  putLe16(q, (c0 << 8) | c0);
  putLe16(q + 2, (g << 8) | g);
  putLe16(q + 4, (c2 << 8) | c2);
  return VKB_OK;
}

VKB_EXPORT int ReadImagePalette(const BitmapRecord* bmp, int32_t first, int32_t count, RGBQUAD* out) {
  if (!bmp || !out || first < 0 || count < 0) return 0;
  if (!bmp->paletteEntries || static_cast<uint32_t>(first) >= bmp->paletteCount) return 0;
  // The count is limited to what remains: with 256 entries, first=250 and count=10 return 6.
  uint32_t n = bmp->paletteCount - static_cast<uint32_t>(first);
  if (n > static_cast<uint32_t>(count)) n = static_cast<uint32_t>(count);
  std::memcpy(out, bmp->paletteEntries + first, n * sizeof(RGBQUAD));
  return static_cast<int>(n);
}

VKB_EXPORT int ReadImagePaletteAll(const BitmapRecord* bmp, int32_t first, int32_t count, RGBQUAD* out) {
  if (!bmp) return VKB_ERR_NOBITMAP;
  if (!out || first < 0 || count < 0) return VKB_ERR_PARAM;
  int n = ReadImagePalette(bmp, first, count, out);
  // Entries the palette lacks are zeroed, so out must have room for count entries. A bitmap
  // without a palette gives all zeros and still succeeds.
  if (n < count) std::memset(out + n, 0, static_cast<size_t>(count - n) * sizeof(RGBQUAD));
  return VKB_OK;
}

}  // extern "C"
