// Pixel-format codec and bitmap plumbing of the image operations.
#include "ops_codec.h"
#include "ops_bitplane_fast.h"

#include <cstring>
#include <new>
#include <vector>

namespace vkbops {

namespace {

// The 32-bit case is split off because shifting a 32-bit value by 32 is undefined in C++. For 3
// bits the result is 7.
uint32_t lowMask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u); }

// d-bit value to 16 bits by bit replication.
uint32_t widen(uint32_t v, int bits) {
  // Copies of the value are laid down from the top bit until 16 bits are full, so that full scale
  // maps to full scale. For the 5-bit value 22 the shifts are 11, 6, 1 and -4, giving 0xB5AD; for
  // 31 they give 0xFFFF. A plain shift would leave white at 0xF800.
  if (bits <= 0) return 0;
  if (bits >= 16) return (v >> (bits - 16)) & 0xFFFFu;
  uint32_t r = 0;
  for (int pos = 16 - bits; pos > -bits; pos -= bits) r |= pos >= 0 ? (v << pos) : (v >> -pos);
  return r & 0xFFFFu;
}
// Keeps the top bits, which are the original value after widen, so widen followed by narrow loses
// nothing for depths from 1 to 16.
inline uint32_t narrow(uint32_t v16, int bits) { return bits >= 16 ? v16 << (bits - 16) : v16 >> (16 - bits); }

bool paletteAllGrey(const RGBQUAD* pal, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbGreen != pal[i].rgbBlue) return false;
  return true;
}

// Largest bitmap data the operations build (the kernel's 32-bit heritage).
constexpr uint64_t kMaxDataBytes = 0x7FFFFFFFull;

}  // namespace

// ---------------------------------------------------------------- formats

bool supportedDepth(int bpp) {
  return (bpp >= 1 && bpp <= 8) || bpp == 12 || bpp == 16 || bpp == 24 || bpp == 32 || bpp == 48 ||
         bpp == 64;
}

uint32_t recordBytes(const BitmapRecord* b) {
  // Bounds how much of a caller's record commit may copy. An old, shorter record has no 16-bit
  // table fields, so hasLut16Field must be asked before those are touched.
  return b->recordSize == VKB_BITMAP_RECORD_SIZE_OLD ? VKB_BITMAP_RECORD_SIZE_OLD : VKB_BITMAP_RECORD_SIZE;
}
bool hasLut16Field(const BitmapRecord* b) { return b->recordSize == VKB_BITMAP_RECORD_SIZE; }

int checkBitmap(const BitmapRecord* b) {
  if (!b) return VKB_ERR_NOBITMAP;
  // The size is tested before the other fields are read, since it tells whether the caller's
  // structure has a known layout at all.
  if (!VkbValidRecordSize(b->recordSize)) return VKB_ERR_SIZE;
  if (!(b->stateFlags & VKB_STATE_ALLOCATED)) return VKB_ERR_NOBITMAP;
  if (b->pixelWidth < 1 || b->pixelHeight < 1) return VKB_ERR_NOBITMAP;
  if (!supportedDepth(b->bitDepth)) return VKB_ERR_DEPTH;
  return VKB_OK;
}

bool hasDisplayTable(const BitmapRecord* b) {
  if (b->lutEntries && b->lutCount) return true;
  // A 16-bit table may come without its own count; lutCount then stands in for it, here and in
  // formatOf.
  return hasLut16Field(b) && b->lut16Entries && (b->lut16Count || b->lutCount);
}

Format formatOf(const BitmapRecord* b, bool withTable) {
  Format f;
  f.bpp = b->bitDepth;
  f.order = b->channelOrder;
  // The signed flag counts at 12 and 16 bits only; at other depths it is ignored.
  f.isSigned = (b->stateFlags & VKB_STATE_SIGNED) && (f.bpp == 12 || f.bpp == 16);
  int lo = b->lowestBit < 0 ? 0 : b->lowestBit;
  // A negative bound means unset: the window then starts at bit 0 or ends at the top bit of the
  // pixel.
  int hi = b->highestBit < 0 ? f.bpp - 1 : b->highestBit;
  if (hi > f.bpp - 1) hi = f.bpp - 1;
  // Above 16 bits, or when the window is empty, the full depth is used. This keeps highBit -
  // lowBit + 1 at least 1, on which the shifts by used - 1 in deepGrey and encode depend.
  if (f.bpp > 16 || lo > hi) { lo = 0; hi = f.bpp - 1; }
  f.lowBit = lo;
  f.highBit = hi;
  if (f.bpp <= 8 && b->paletteEntries && b->paletteCount) {
    f.palette = b->paletteEntries;
    f.paletteCount = b->paletteCount;
  }
  if (withTable && hasDisplayTable(b) && f.bpp <= 16) {
    if (hasLut16Field(b) && b->lut16Entries) {
      f.lut16 = b->lut16Entries;
      f.lut16Count = b->lut16Count ? b->lut16Count : b->lutCount;
    }
    if (b->lutEntries && b->lutCount) {
      f.lut8 = b->lutEntries;
      f.lut8Count = b->lutCount;
    }
    // Both table bits at zero count as unset, and the table is then indexed by the image's own bit
    // window. As a result, a table on bit 0 alone cannot be asked for this way.
    if (b->lutLowBit == 0 && b->lutHighBit == 0) {
      f.lutLow = lo;
      f.lutHigh = hi;
    } else {
      f.lutLow = b->lutLowBit < 0 ? 0 : b->lutLowBit;
      f.lutHigh = b->lutHighBit < f.lutLow ? f.lutLow : b->lutHighBit;
      if (f.lutHigh > 31) f.lutHigh = 31;
    }
  }
  return f;
}

bool isGreyFormat(const Format& f) {
  // Up to 8 bits, a missing palette means a plain grey ramp, as in decodeRaw. With a palette,
  // order 2 settles the matter without looking at the colours.
  if (f.bpp <= 8) return !f.palette || f.order == 2 || paletteAllGrey(f.palette, f.paletteCount);
  if (f.bpp == 12) return true;
  if (f.bpp == 16) return f.order == 2;
  return false;
}

// ---------------------------------------------------------------- raw samples

uint64_t getRaw(const uint8_t* row, int x, int bpp) {
  if (bpp <= 8) {
    size_t bit = (size_t)x * bpp;
    size_t byte = bit >> 3;
    int off = (int)(bit & 7);
    // Pixels are packed from the high bit down. At 3 bits, pixel 2 starts at bit 6 and crosses
    // into the next byte, so two bytes are joined and shifted right by 7. The second byte is read
    // only when the pixel really crosses, which keeps the last pixel of a row inside the row.
    if (off + bpp <= 8) return (row[byte] >> (8 - off - bpp)) & lowMask(bpp);
    uint32_t w = ((uint32_t)row[byte] << 8) | row[byte + 1];
    return (w >> (16 - off - bpp)) & lowMask(bpp);
  }
  if (bpp == 12) {
    // Two 12-bit pixels share three bytes, low bits first. Pixel 0 takes byte 0 and the low half
    // of byte 1; pixel 1 takes the high half of byte 1 and byte 2.
    size_t p = (size_t)x + (size_t)x / 2;
    uint32_t w = row[p] | ((uint32_t)row[p + 1] << 8);
    return (x & 1) ? (w >> 4) : (w & 0xFFF);
  }
  const uint8_t* q = row + (size_t)x * (bpp >> 3);
  uint64_t v = 0;
  // Whole-byte pixels are assembled with the lowest address as the least significant byte,
  // independent of the machine's byte order. setRaw writes them back the same way.
  for (int i = (bpp >> 3) - 1; i >= 0; --i) v = (v << 8) | q[i];
  return v;
}

void setRaw(uint8_t* row, int x, int bpp, uint64_t v) {
  if (bpp <= 8) {
    size_t bit = (size_t)x * bpp;
    size_t byte = bit >> 3;
    int off = (int)(bit & 7);
    uint32_t m = lowMask(bpp);
    uint32_t val = (uint32_t)v & m;
    if (off + bpp <= 8) {
      int sh = 8 - off - bpp;
      // Only this pixel's bits change; neighbours in the same byte and the padding bits are kept.
      // Because this is a read and a write of a shared byte, two threads must not write pixels of
      // one byte at the same time.
      row[byte] = (uint8_t)((row[byte] & ~(m << sh)) | (val << sh));
    } else {
      int sh = 16 - off - bpp;
      uint32_t w = ((uint32_t)row[byte] << 8) | row[byte + 1];
      w = (w & ~(m << sh)) | (val << sh);
      row[byte] = (uint8_t)(w >> 8);
      row[byte + 1] = (uint8_t)w;
    }
    return;
  }
  if (bpp == 12) {
    size_t p = (size_t)x + (size_t)x / 2;
    uint32_t val = (uint32_t)v & 0xFFF;
    if (x & 1) {
      // The shared middle byte is merged and not overwritten, since its other half belongs to the
      // neighbouring pixel.
      row[p] = (uint8_t)((row[p] & 0x0F) | ((val & 0x0F) << 4));
      row[p + 1] = (uint8_t)(val >> 4);
    } else {
      row[p] = (uint8_t)val;
      row[p + 1] = (uint8_t)((row[p + 1] & 0xF0) | (val >> 8));
    }
    return;
  }
  uint8_t* q = row + (size_t)x * (bpp >> 3);
  for (int i = 0; i < (bpp >> 3); ++i) {
    q[i] = (uint8_t)v;
    v >>= 8;
  }
}

void copyRaw(uint8_t* dst, int dx, const uint8_t* src, int sx, int n, int bpp) {
  if (n <= 0) return;
  // 12 bits is left out because an odd pixel starts in the middle of a byte. memmove is used
  // because the two runs may overlap.
  if (bpp >= 8 && bpp != 12) {
    size_t px = (size_t)bpp >> 3;
    std::memmove(dst + (size_t)dx * px, src + (size_t)sx * px, (size_t)n * px);
    return;
  }
  if (bpp < 8 && ((size_t)dx * bpp) % 8 == 0 && ((size_t)sx * bpp) % 8 == 0) {
    size_t bits = (size_t)n * bpp;
    size_t whole = bits / 8;
    std::memmove(dst + (size_t)dx * bpp / 8, src + (size_t)sx * bpp / 8, whole);
    // Rounds down to whole pixels, so a pixel cut by the last whole byte is written again in full.
    // With 5 pixels of 3 bits, 15 bits make 1 whole byte, and the loop restarts at pixel 2. The
    // loop also keeps the bits behind the run.
    int done = (int)(whole * 8 / bpp);
    for (int i = done; i < n; ++i) setRaw(dst, dx + i, bpp, getRaw(src, sx + i, bpp));
    return;
  }
  if (bpp < 8 && ((size_t)dx * bpp) % 8 == 0 && bitPlaneFastEnabled()) {
    // The destination starts on a byte, the source does not: each whole
    // destination byte joins two source bytes, both inside the run. Only
    // for runs that do not overlap (the pixel loop reads forwards).
    const size_t bits = (size_t)n * bpp, whole = bits / 8;
    const size_t off = ((size_t)sx * bpp) % 8;
    const uint8_t* s = src + (size_t)sx * bpp / 8;
    uint8_t* d = dst + (size_t)dx * bpp / 8;
    if (d + whole + 1 <= s || s + whole + 1 <= d) {
      // The offset is never 0 here, since the branch above took that case. With an offset of 3,
      // the bytes 00010110 and 10100000 join to 10110101.
      for (size_t i = 0; i < whole; ++i) d[i] = (uint8_t)((s[i] << off) | (s[i + 1] >> (8 - off)));
      for (int i = (int)(whole * 8 / bpp); i < n; ++i) setRaw(dst, dx + i, bpp, getRaw(src, sx + i, bpp));
      return;
    }
  }
  for (int i = 0; i < n; ++i) setRaw(dst, dx + i, bpp, getRaw(src, sx + i, bpp));
}

// ---------------------------------------------------------------- decoding

namespace {

uint16_t deepGrey(const Format& f, uint64_t raw) {
  int used = f.highBit - f.lowBit + 1;
  uint32_t v = (uint32_t)(raw >> f.lowBit) & lowMask(used);
  // Flipping the sign bit turns two's complement into an ordered unsigned scale. With 12 bits
  // used, 0x800 (the lowest value) becomes 0, 0 becomes 0x800 and 0x7FF becomes 0xFFF. encode
  // flips it back.
  if (f.isSigned) v ^= 1u << (used - 1);
  return (uint16_t)widen(v, used);
}

Px grey(uint16_t v) { return Px{v, v, v, 0xFFFF}; }

}  // namespace

Px decodeRaw(const Format& f, uint64_t raw) {
  if (f.lut16 || f.lut8) {
    int bits = f.lutHigh - f.lutLow + 1;
    uint32_t idx = (uint32_t)(raw >> f.lutLow) & lowMask(bits);
    // The 16-bit table goes first. An index beyond its end falls through to the 8-bit table, and
    // beyond that one to the plain decoding below, so a short table never causes a read past its
    // end.
    if (f.lut16 && idx < f.lut16Count) {
      const uint16_t* e = f.lut16 + (size_t)idx * 4;
      // Table entries are four 16-bit words with blue first, like RGBQUAD, hence the reversed
      // indexes. The fourth word is not used.
      return Px{e[2], e[1], e[0], 0xFFFF};
    }
    if (f.lut8 && idx < f.lut8Count) {
      const RGBQUAD& e = f.lut8[idx];
      return Px{widen8(e.rgbRed), widen8(e.rgbGreen), widen8(e.rgbBlue), 0xFFFF};
    }
  }
  switch (f.bpp) {
    case 12:
      return grey(deepGrey(f, raw));
    case 16: {
      uint32_t v = (uint32_t)raw;
      if (f.order == 2) return grey(deepGrey(f, raw));
      if (f.order == 1)
        return Px{(uint16_t)widen((v >> 10) & 31, 5), (uint16_t)widen((v >> 5) & 31, 5), (uint16_t)widen(v & 31, 5),
                  0xFFFF};
      if (f.order == 0)
        return Px{(uint16_t)widen(v & 31, 5), (uint16_t)widen((v >> 5) & 31, 5), (uint16_t)widen((v >> 10) & 31, 5),
                  0xFFFF};
      return Px{(uint16_t)widen((v >> 11) & 31, 5), (uint16_t)widen((v >> 5) & 63, 6), (uint16_t)widen(v & 31, 5),
                0xFFFF};
    }
    case 24:
    case 32: {
      uint16_t c0 = widen8((int)(raw & 0xFF)), c1 = widen8((int)((raw >> 8) & 0xFF)),
               c2 = widen8((int)((raw >> 16) & 0xFF));
      uint16_t a = f.bpp == 32 ? widen8((int)((raw >> 24) & 0xFF)) : 0xFFFF;
      // Order 1 has blue in the lowest byte, other orders have red there. Depths without an alpha
      // channel decode as fully opaque.
      return f.order == 1 ? Px{c2, c1, c0, a} : Px{c0, c1, c2, a};
    }
    case 48:
    case 64: {
      uint16_t c0 = (uint16_t)raw, c1 = (uint16_t)(raw >> 16), c2 = (uint16_t)(raw >> 32);
      uint16_t a = f.bpp == 64 ? (uint16_t)(raw >> 48) : 0xFFFF;
      return f.order == 1 ? Px{c2, c1, c0, a} : Px{c0, c1, c2, a};
    }
    default:
      break;
  }
  // 1 to 8 bits
  if (f.palette && raw < f.paletteCount) {
    const RGBQUAD& e = f.palette[raw];
    return Px{widen8(e.rgbRed), widen8(e.rgbGreen), widen8(e.rgbBlue), 0xFFFF};
  }
  // Reached without a palette, and also for an index past the palette's end, which then shows as a
  // grey level.
  return grey((uint16_t)widen((uint32_t)raw, f.bpp));
}

void decodeRow(const Format& f, const uint8_t* row, int width, Px* out) {
  if (f.bpp == 8 && !f.lut8 && !f.lut16 && f.palette) {
    for (int x = 0; x < width; ++x) out[x] = decodeRaw(f, row[x]);
    return;
  }
  for (int x = 0; x < width; ++x) out[x] = decodeRaw(f, getRaw(row, x, f.bpp));
}

int nearestEntry(const RGBQUAD* pal, uint32_t count, int r, int g, int b) {
  int best = 0;
  long bestD = -1;
  for (uint32_t i = 0; i < count; ++i) {
    long dr = pal[i].rgbRed - r, dg = pal[i].rgbGreen - g, db = pal[i].rgbBlue - b;
    long d = dr * dr + dg * dg + db * db;
    // The strict comparison makes the lowest index win among equally near colours, so duplicates
    // in the palette give a stable answer. An empty palette returns 0.
    if (bestD < 0 || d < bestD) {
      bestD = d;
      best = (int)i;
      if (d == 0) break;
    }
  }
  return best;
}

// ---------------------------------------------------------------- encoding

Encoder::Encoder(const Format& target) : f_(target) {
  // Deeper formats are computed directly in encode and need no table.
  if (f_.bpp > 8) return;
  uint32_t n = 1u << f_.bpp;
  // A palette longer than the depth can address is cut to its first 2^bpp entries, so that an
  // index found here fits the pixel.
  if (f_.palette && f_.paletteCount < n) n = f_.paletteCount;
  if (!f_.palette || paletteAllGrey(f_.palette, n)) {
    // Grey targets: brightness, then the nearest grey level of the palette.
    rampIndex_ = true;
    cache_ = static_cast<int32_t*>(VK_ALLOC(256, sizeof(int32_t)));
    // encode reads the table without a check, so an encoder for 8 bits or less must not be used
    // once ok_ is false.
    if (!cache_) { ok_ = false; return; }
    for (int g = 0; g < 256; ++g) {
      if (!f_.palette) {
        cache_[g] = (int32_t)narrow(widen8(g), f_.bpp);
        continue;
      }
      int best = 0, bestD = 1 << 30;
      for (uint32_t i = 0; i < n; ++i) {
        int d = f_.palette[i].rgbRed - g;
        if (d < 0) d = -d;
        if (d < bestD) { bestD = d; best = (int)i; }
      }
      cache_[g] = best;
    }
  } else {
    cache_ = static_cast<int32_t*>(VK_ALLOC(32768, sizeof(int32_t)));
    if (!cache_) { ok_ = false; return; }
    // One slot for each colour cut to 5 bits per channel, 2^15 in all. -1 marks a slot not yet
    // filled; encode fills it on demand.
    for (int i = 0; i < 32768; ++i) cache_[i] = -1;
  }
}

Encoder::~Encoder() {
  if (cache_) VK_FREE(cache_);
}

uint64_t Encoder::encode(const Px& p) {
  const int bpp = f_.bpp;
  if (bpp <= 8) {
    if (rampIndex_) return (uint64_t)cache_[bright8(p)];
    int r = p.r >> 8, g = p.g >> 8, b = p.b >> 8;
    uint32_t n = f_.paletteCount < (1u << bpp) ? f_.paletteCount : (1u << bpp);
    int key = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    // The cache only short-cuts exact palette colours; others search.
    int c = cache_[key];
    // Eight values per channel share a slot, red 248 to 255 for instance, so a hit is taken only
    // if the entry equals the colour exactly. Otherwise the search runs and its answer replaces
    // the slot. Trusting the slot would make the result depend on the order of the pixels.
    if (c >= 0) {
      const RGBQUAD& e = f_.palette[c];
      if (e.rgbRed == r && e.rgbGreen == g && e.rgbBlue == b) return (uint64_t)c;
    }
    int best = nearestEntry(f_.palette, n, r, g, b);
    cache_[key] = best;
    return (uint64_t)best;
  }
  if (bpp == 12 || (bpp == 16 && f_.order == 2)) {
    int used = f_.highBit - f_.lowBit + 1;
    // The brightness is cut to the width of the bit window, sign-flipped if needed and moved up to
    // lowBit. Bits outside the window come out as zero.
    uint32_t v = narrow(bright16(p), used);
    if (f_.isSigned) v ^= 1u << (used - 1);
    return (uint64_t)v << f_.lowBit;
  }
  if (bpp == 16) {
    uint32_t r = p.r >> 11, g5 = p.g >> 11, b = p.b >> 11;
    if (f_.order == 1) return (r << 10) | (g5 << 5) | b;
    if (f_.order == 0) return (b << 10) | (g5 << 5) | r;
    // Any order other than 0, 1 and 2 is 5-6-5, so green keeps one bit more than in the two 5-5-5
    // layouts.
    return (r << 11) | ((uint32_t)(p.g >> 10) << 5) | b;
  }
  if (bpp == 24 || bpp == 32) {
    uint64_t r = p.r >> 8, g = p.g >> 8, b = p.b >> 8;
    uint64_t v = f_.order == 1 ? (b | (g << 8) | (r << 16)) : (r | (g << 8) | (b << 16));
    if (bpp == 32) v |= (uint64_t)(p.a >> 8) << 24;
    return v;
  }
  uint64_t r = p.r, g = p.g, b = p.b;
  uint64_t v = f_.order == 1 ? (b | (g << 16) | (r << 32)) : (r | (g << 16) | (b << 32));
  if (bpp == 64) v |= (uint64_t)p.a << 48;
  return v;
}

// ---------------------------------------------------------------- components

CompInfo compInfo(const Format& f) {
  CompInfo c;
  if (f.bpp <= 8) {
    c.nc = 1;
    c.maxv[0] = lowMask(f.bpp);
    c.binary = f.bpp == 1;
    bool interp = !f.palette || f.order == 2 || f.bpp == 1;
    if (!interp) {
      uint32_t n = f.paletteCount < (1u << f.bpp) ? f.paletteCount : (1u << f.bpp);
      interp = paletteAllGrey(f.palette, n);
      // Averaging indexes is meaningful only for a monotone grey palette.
      int dir = 0;
      for (uint32_t i = 1; interp && i < n; ++i) {
        int d = f.palette[i].rgbRed - f.palette[i - 1].rgbRed;
        // Equal neighbours do not break the order. Greys 0, 80, 80, 255 may be averaged; 0, 255,
        // 128 may not, because the mean of two indexes could then land on a grey outside the two
        // it came from.
        if (d == 0) continue;
        int s = d > 0 ? 1 : -1;
        if (dir == 0) dir = s;
        else if (dir != s) interp = false;
      }
    }
    c.interpolate = interp;
    return c;
  }
  c.interpolate = true;
  switch (f.bpp) {
    case 12: c.nc = 1; c.maxv[0] = 4095; break;
    case 16:
      if (f.order == 2) { c.nc = 1; c.maxv[0] = 65535; }
      else { c.nc = 3; c.maxv[0] = 31; c.maxv[1] = (f.order == 0 || f.order == 1) ? 31 : 63; c.maxv[2] = 31; }
      break;
    case 24: c.nc = 3; c.maxv[0] = c.maxv[1] = c.maxv[2] = 255; break;
    case 32: c.nc = 4; c.maxv[0] = c.maxv[1] = c.maxv[2] = c.maxv[3] = 255; break;
    case 48: c.nc = 3; c.maxv[0] = c.maxv[1] = c.maxv[2] = 65535; break;
    default: c.nc = 4; c.maxv[0] = c.maxv[1] = c.maxv[2] = c.maxv[3] = 65535; break;
  }
  return c;
}

// Splits a pixel into numbers that can be averaged. Channels stay in storage order, not
// red-green-blue, because compToRaw puts them back in the same places.
void rawToComp(const Format& f, uint64_t raw, uint32_t* c) {
  switch (f.bpp) {
    case 12: c[0] = (uint32_t)raw ^ (f.isSigned ? 0x800u : 0u); return;
    case 16:
      // Without the flip, signed values average wrongly: raw 0xFFFF (-1) and 0x0001 would give
      // 0x8000, the lowest value. Flipped they are 0x7FFF and 0x8001, whose mean 0x8000 flips back
      // to 0.
      if (f.order == 2) { c[0] = (uint32_t)raw ^ (f.isSigned ? 0x8000u : 0u); return; }
      if (f.order == 0 || f.order == 1) {
        c[0] = (uint32_t)(raw >> 10) & 31; c[1] = (uint32_t)(raw >> 5) & 31; c[2] = (uint32_t)raw & 31;
      } else {
        c[0] = (uint32_t)(raw >> 11) & 31; c[1] = (uint32_t)(raw >> 5) & 63; c[2] = (uint32_t)raw & 31;
      }
      return;
    case 24: case 32:
      for (int i = 0; i < f.bpp / 8; ++i) c[i] = (uint32_t)(raw >> (8 * i)) & 0xFF;
      return;
    case 48: case 64:
      for (int i = 0; i < f.bpp / 16; ++i) c[i] = (uint32_t)(raw >> (16 * i)) & 0xFFFF;
      return;
    default:
      c[0] = (uint32_t)raw;
      return;
  }
}

uint64_t compToRaw(const Format& f, const CompInfo& ci, const float* cf) {
  uint32_t c[4];
  for (int i = 0; i < ci.nc; ++i) {
    float v = cf[i];
    if (ci.binary) { c[i] = v >= 0.5f ? 1u : 0u; continue; }
    // Written as a negated test so that NaN also becomes 0; converting NaN or a negative number to
    // unsigned would be undefined.
    if (!(v > 0.0f)) v = 0.0f;
    uint32_t q = (uint32_t)(v + 0.5f);
    // Weighted sums can overshoot the range. In 8 bits, 255.7 rounds to 256 and is held at 255;
    // without the limit it would spill into the next channel when packed.
    c[i] = q > ci.maxv[i] ? ci.maxv[i] : q;
  }
  switch (f.bpp) {
    case 12: return c[0] ^ (f.isSigned ? 0x800u : 0u);
    case 16:
      if (f.order == 2) return c[0] ^ (f.isSigned ? 0x8000u : 0u);
      if (f.order == 0 || f.order == 1) return (c[0] << 10) | (c[1] << 5) | c[2];
      return (c[0] << 11) | (c[1] << 5) | c[2];
    case 24: case 32: {
      uint64_t v = 0;
      for (int i = f.bpp / 8 - 1; i >= 0; --i) v = (v << 8) | c[i];
      return v;
    }
    case 48: case 64: {
      uint64_t v = 0;
      for (int i = f.bpp / 16 - 1; i >= 0; --i) v = (v << 16) | c[i];
      return v;
    }
    default:
      return c[0];
  }
}

// ---------------------------------------------------------------- memory

Block::Block(size_t bytes) { p = VK_ALLOC(bytes ? bytes : 1, 1); }
Block::~Block() {
  if (p) VK_FREE(p);
}

int allocPlane(int32_t width, int32_t height, int bpp, Plane* p, Block* store) {
  int32_t stride = VkbRowStride(width, bpp);
  if (stride < 0 || width < 1 || height < 1) return VKB_ERR_FAIL;
  // Computed in 64 bits, since stride times height can exceed 32 bits before the limit is tested.
  uint64_t bytes = (uint64_t)stride * (uint64_t)height;
  if (bytes > kMaxDataBytes) return VKB_ERR_FAIL;
  void* q = VK_ALLOC_ZEROED((size_t)bytes, 1);
  if (!q) return VKB_ERR_FAIL;
  // The old block goes only after the new one is in hand, so on failure the store and the plane
  // remain as they were. The store owns the memory; the plane just points into it and must not
  // outlive it.
  if (store->p) VK_FREE(store->p);
  store->p = q;
  p->data = static_cast<uint8_t*>(q);
  p->width = width;
  p->height = height;
  p->bpp = bpp;
  p->stride = (size_t)stride;
  return VKB_OK;
}

// ---------------------------------------------------------------- planes

int SourcePlane::open(const BitmapRecord* b) {
  // Makes the object reusable. Afterwards the plane either points into the bitmap's own data, with
  // its access held open until release, or at a private copy filled row by row.
  release();
  bmp_ = const_cast<BitmapRecord*>(b);
  p_.width = b->pixelWidth;
  p_.height = b->pixelHeight;
  p_.bpp = b->bitDepth;
  p_.stride = (size_t)b->rowStride;
  if (VkbIsAddressable(b)) {
    int r = BeginImageAccess(bmp_, 0);
    // bmp_ doubles as the mark of an open access, so it is cleared when the access failed; release
    // would otherwise end one that never began.
    if (r != VKB_OK) { bmp_ = nullptr; return r; }
    if (bmp_->pixelData) {
      p_.data = bmp_->pixelData;
      return VKB_OK;
    }
    EndImageAccess(bmp_, 1, 1);
  }
  BitmapRecord* b2 = bmp_;
  bmp_ = nullptr;
  uint64_t bytes = (uint64_t)p_.stride * (uint64_t)p_.height;
  if (bytes > kMaxDataBytes) return VKB_ERR_FAIL;
  p_.data = static_cast<uint8_t*>(VK_ALLOC((size_t)bytes ? (size_t)bytes : 1, 1));
  if (!p_.data) return VKB_ERR_FAIL;
  owned_ = true;
  for (int32_t y = 0; y < p_.height; ++y) {
    int r = ReadImageRow(b2, p_.row(y), y, b2->rowStride);
    if (r < 1) {
      // Frees the half-filled copy. A result of 0 carries no error code of its own and is reported
      // as a general failure.
      release();
      return r < 0 ? r : VKB_ERR_FAIL;
    }
  }
  return VKB_OK;
}

void SourcePlane::release() {
  if (owned_ && p_.data) VK_FREE(p_.data);
  if (bmp_) EndImageAccess(bmp_, 1, 1);
  owned_ = false;
  bmp_ = nullptr;
  p_.data = nullptr;
}

int ResultImage::create(const BitmapRecord* model, int32_t width, int32_t height, int32_t bits, int32_t order,
                        const RGBQUAD* palette) {
  discard();
  int32_t stride = VkbRowStride(width, bits);
  if (width < 1 || height < 1) return VKB_ERR_PARAM;
  if (stride < 0 || (uint64_t)stride * (uint64_t)height > kMaxDataBytes) return VKB_ERR_FAIL;
  uint32_t kind = VKB_KIND_CONVENTIONAL;
  // The new image takes the model's memory kind, or the conventional kind if the query fails or
  // gives none.
  if (QueryImageState(model, &kind, nullptr, nullptr, nullptr, nullptr, nullptr) != VKB_OK || kind == 0)
    kind = VKB_KIND_CONVENTIONAL;
  std::memset(&rec_, 0, sizeof rec_);
  int r = CreateImage(&rec_, VKB_BITMAP_RECORD_SIZE, kind, width, height, bits, order, palette, model->viewCode,
                      nullptr, 0);
  if (r != VKB_OK) {
    std::memset(&rec_, 0, sizeof rec_);
    return r;
  }
  // Set only after the image exists; from here on discard will free it, so each later failure can
  // simply call discard.
  live_ = true;
  p_.width = width;
  p_.height = height;
  p_.bpp = bits;
  p_.stride = (size_t)rec_.rowStride;
  if (VkbIsAddressable(&rec_)) {
    r = BeginImageAccess(&rec_, 0);
    if (r != VKB_OK) { discard(); return r; }
    access_ = true;
    if (rec_.pixelData) {
      p_.data = rec_.pixelData;
      return VKB_OK;
    }
    EndImageAccess(&rec_, 1, 1);
    access_ = false;
  }
  // When the pixels cannot be reached directly, the caller draws into this zeroed buffer and
  // finish writes it to the image.
  p_.data = static_cast<uint8_t*>(VK_ALLOC_ZEROED(p_.stride * (size_t)height, 1));
  if (!p_.data) { discard(); return VKB_ERR_FAIL; }
  owned_ = true;
  return VKB_OK;
}

// Must succeed before commit, which hands over the image but neither writes the buffer nor ends
// the access opened by create.
int ResultImage::finish() {
  if (owned_) {
    for (int32_t y = 0; y < p_.height; ++y) {
      int r = WriteImageRow(&rec_, p_.row(y), y, rec_.rowStride);
      if (r < 1) return r < 0 ? r : VKB_ERR_FAIL;
    }
    VK_FREE(p_.data);
    owned_ = false;
    p_.data = nullptr;
  }
  if (access_) {
    EndImageAccess(&rec_, 1, 1);
    access_ = false;
  }
  return VKB_OK;
}

void ResultImage::discard() {
  if (owned_ && p_.data) VK_FREE(p_.data);
  owned_ = false;
  p_.data = nullptr;
  if (access_) EndImageAccess(&rec_, 1, 1);
  access_ = false;
  if (live_) FreeImageData(&rec_);
  live_ = false;
}

void ResultImage::commit(BitmapRecord* bmp, bool takeFormat, bool replaceRegion, RunList* region) {
  const uint32_t bytes = recordBytes(bmp);
  BitmapRecord keep;
  std::memset(&keep, 0, sizeof keep);
  // A snapshot of the caller's record, limited to the size that record really has.
  std::memcpy(&keep, bmp, bytes);
  // Detach what stays with the bitmap, free the rest of its old data.
  bmp->lutEntries = nullptr;
  if (hasLut16Field(bmp)) bmp->lut16Entries = nullptr;
  if (!takeFormat) bmp->paletteEntries = nullptr;
  if (!replaceRegion) bmp->regionRuns = nullptr;
  const int32_t depth = keep.accessDepth;
  bmp->accessDepth = 0;
  FreeImageData(bmp);
  // Brings the detached pointers back. It also brings back pointers to data just freed, and the
  // assignments below must replace each of those.
  std::memcpy(bmp, &keep, bytes);

  const uint32_t dataBits = VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE | VKB_STATE_KIND4 | VKB_STATE_ROWMASK;
  // The four flags that describe the data come from the new image; all others, such as the signed
  // flag, stay with the bitmap.
  bmp->stateFlags = (keep.stateFlags & ~dataBits) | (rec_.stateFlags & dataBits);
  bmp->pixelWidth = rec_.pixelWidth;
  bmp->pixelHeight = rec_.pixelHeight;
  bmp->bitDepth = rec_.bitDepth;
  bmp->rowStride = rec_.rowStride;
  bmp->storage = rec_.storage;
  bmp->dataBytes = rec_.dataBytes;
  bmp->memoryKind = rec_.memoryKind;
  bmp->accessDepth = 0;
  bmp->pixelData = rec_.pixelData;
  if (takeFormat) {
    bmp->paletteEntries = rec_.paletteEntries;
    bmp->paletteCount = rec_.paletteCount;
    bmp->channelOrder = rec_.channelOrder;
  } else if (rec_.paletteEntries) {
    VK_FREE(rec_.paletteEntries);
  }
  if (replaceRegion) bmp->regionRuns = region;
  // Keep the caller's access bracket open on the new data.
  for (int32_t i = 0; i < depth; ++i) BeginImageAccess(bmp, 0);
  // Ownership has passed to the bitmap, so the record is cleared without freeing. A later discard
  // then leaves the bitmap's data alone.
  std::memset(&rec_, 0, sizeof rec_);
  live_ = false;
}

// ---------------------------------------------------------------- regions

int regionToMask(const RunList* list, int32_t width, int32_t height, Plane* mask, Block* store) {
  mask->data = nullptr;
  // No list leaves the mask data null, which is distinct from an existing but empty list: that one
  // gives an all-zero mask.
  if (!list) return VKB_OK;
  int r = allocPlane(width, height, 1, mask, store);
  if (r != VKB_OK) return r;
  if (!list->rowIndex || !list->runs) return VKB_OK;
  uint32_t rows = list->rowIndexBytes / 8;
  for (uint32_t i = 0; i < rows; ++i) {
    int64_t y = (int64_t)list->boundsTop + i;
    if (y < 0 || y >= height) continue;
    uint32_t count = list->rowIndex[2 * i];
    uint32_t offset = list->rowIndex[2 * i + 1];
    // An offset and count that would reach past the run data make the row be skipped. The sum is
    // done in 64 bits so it cannot wrap.
    if ((uint64_t)offset + (uint64_t)count * 4 > list->runBytes) continue;
    const int32_t* v = reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(list->runs) + offset);
    uint8_t* row = mask->row((int)y);
    // Runs are pairs of start and exclusive end, clipped to the width; an odd value at the end is
    // ignored. The pair 10, 12 sets bits 0x20 and 0x10 of byte 1.
    for (uint32_t k = 0; k + 1 < count; k += 2) {
      int32_t s = v[k] < 0 ? 0 : v[k];
      int32_t e = v[k + 1] > width ? width : v[k + 1];
      for (int32_t x = s; x < e; ++x) row[x >> 3] |= (uint8_t)(0x80u >> (x & 7));
    }
  }
  return VKB_OK;
}

RunList* maskToRegion(const Plane& mask, bool* ok) {
  *ok = false;
  try {
    std::vector<std::vector<int32_t>> rows((size_t)mask.height);
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < mask.height; ++y) {
      const uint8_t* row = mask.row(y);
      std::vector<int32_t>& out = rows[(size_t)y];
      int32_t x = 0;
      while (x < mask.width) {
        // Skips eight clear pixels at once, only from a byte boundary. x may pass the width here,
        // which just ends the loop.
        if (row[x >> 3] == 0 && (x & 7) == 0) { x += 8; continue; }
        if (!(row[x >> 3] & (0x80u >> (x & 7)))) { ++x; continue; }
        int32_t s = x;
        while (x < mask.width && (row[x >> 3] & (0x80u >> (x & 7)))) ++x;
        out.push_back(s);
        out.push_back(x);
      }
      if (!out.empty()) {
        if (first < 0) first = y;
        last = y;
      }
    }
    RunList* list;
    // An empty mask still yields a list, not null, since null means failure here and no region at
    // all in a bitmap record.
    if (first < 0) {
      list = RunListFromRows(0, std::vector<std::vector<int32_t>>());
    } else {
      // Clear rows above the first and below the last used row are dropped; clear rows between
      // them stay, so that row numbers remain continuous from first.
      std::vector<std::vector<int32_t>> used(rows.begin() + first, rows.begin() + last + 1);
      list = RunListFromRows(first, used);
    }
    *ok = list != nullptr;
    return list;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---------------------------------------------------------------- dihedral maps

Dihedral viewMatrix(int view) {
  // The first row of the matrix gives the old y, the second the old x, each from (new y, new x);
  // remapPlane adds the offsets. View 6 reads old y = H - 1 - new x and old x = new y, so the new
  // top left corner comes from the old bottom left: a clockwise quarter turn.
  switch (view) {
    case 2: return {1, 0, 0, -1};
    case 3: return {-1, 0, 0, -1};
    case 4: return {-1, 0, 0, 1};
    case 5: return {0, 1, 1, 0};
    case 6: return {0, -1, 1, 0};
    case 7: return {0, -1, -1, 0};
    case 8: return {0, 1, -1, 0};
    default: return {1, 0, 0, 1};
  }
}

int viewOfMatrix(const Dihedral& m) {
  for (int v = 1; v <= 8; ++v) {
    Dihedral t = viewMatrix(v);
    if (t.a00 == m.a00 && t.a01 == m.a01 && t.a10 == m.a10 && t.a11 == m.a11) return v;
  }
  return 1;
}

Dihedral mul(const Dihedral& a, const Dihedral& b) {
  // The matrices lead from new to old coordinates, so in the product b acts on the new coordinates
  // first and a on its result. The order matters, as turns and flips do not commute.
  return {a.a00 * b.a00 + a.a01 * b.a10, a.a00 * b.a01 + a.a01 * b.a11, a.a10 * b.a00 + a.a11 * b.a10,
          a.a10 * b.a01 + a.a11 * b.a11};
}

// Also the inverse, because each map is a permutation with signs. Transposing view 6 gives view 8,
// the opposite turn.
Dihedral transpose(const Dihedral& a) { return {a.a00, a.a10, a.a01, a.a11}; }

void remapPlane(const Plane& src, const Plane& dst, const Dihedral& a, int32_t y0, int32_t y1) {
  if (turnQuarterBits(src, dst, a, y0, y1)) return;  // 1-bit quarter turns by 8 x 8 blocks
  const int bpp = src.bpp;
  // A mirrored axis counts down from its last index: with 10 rows and a00 = -1, new row 0 reads
  // old row 9. One of the two entries in each matrix row is zero, so testing both for a sign is
  // enough.
  const int b0 = (a.a00 < 0 || a.a01 < 0) ? src.height - 1 : 0;
  const int b1 = (a.a10 < 0 || a.a11 < 0) ? src.width - 1 : 0;
  // A negative or too large y1 stands for the full height.
  if (y1 < 0 || y1 > dst.height) y1 = dst.height;
  for (int32_t ny = y0; ny < y1; ++ny) {
    uint8_t* out = dst.row(ny);
    if (a.a01 == 0) {  // rows stay rows
      const uint8_t* in = src.row(a.a00 * ny + b0);
      if (a.a11 == 1) {
        copyRaw(out, 0, in, 0, dst.width, bpp);
      } else {
        for (int32_t nx = 0; nx < dst.width; ++nx) setRaw(out, nx, bpp, getRaw(in, b1 - nx, bpp));
      }
      continue;
    }
    // columns become rows: old x fixed by ny, old y runs with nx
    const int ox = a.a10 * ny + b1;
    for (int32_t nx = 0; nx < dst.width; ++nx) {
      int oy = a.a01 * nx + b0;
      setRaw(out, nx, bpp, getRaw(src.row(oy), ox, bpp));
    }
  }
}

int reportProgress(int percent) {
  void* data = nullptr;
  VKStatusCallback cb = CurrentStatusCallback(&data);
  // Without a callback the work simply goes on. applyDihedral takes any result other than VKB_OK
  // as a wish to stop and passes it on.
  if (!cb) return VKB_OK;
  return cb(percent, data);
}

int applyDihedral(BitmapRecord* b, const Dihedral& a, int newView, int p0, int p1) {
  int r = checkBitmap(b);
  if (r != VKB_OK) return r;
  const bool swap = swapsAxes(a);
  const int32_t nw = swap ? b->pixelHeight : b->pixelWidth;
  const int32_t nh = swap ? b->pixelWidth : b->pixelHeight;
  const bool progress = p1 > p0;
  if (progress && (r = reportProgress(p0)) != VKB_OK) return r;

  SourcePlane src;
  if ((r = src.open(b)) != VKB_OK) return r;
  ResultImage res;
  // No palette is needed, since commit is called with takeFormat false and the bitmap keeps its
  // own. Until that commit, an early return leaves the bitmap's pixels and size unchanged.
  if ((r = res.create(b, nw, nh, b->bitDepth, b->channelOrder, nullptr)) != VKB_OK) return r;

  // Pixels in bands so that progress can be reported and stopped.
  const int32_t bands = progress ? 10 : 1;
  for (int32_t k = 0; k < bands; ++k) {
    // Both ends come from the same formula, so bands meet without gap or overlap. 25 rows give 0
    // to 2, 2 to 5 and so on up to 22 to 25; with fewer than 10 rows some bands are empty.
    int32_t y0 = (int32_t)((int64_t)nh * k / bands), y1 = (int32_t)((int64_t)nh * (k + 1) / bands);
    remapPlane(src.plane(), res.plane(), a, y0, y1);
    if (progress) {
      r = reportProgress(p0 + (int)((int64_t)(p1 - p0) * (k + 1) / bands));
      if (r != VKB_OK) return r;
    }
  }

  RunList* region = nullptr;
  if (b->regionRuns) {
    Block mstore, nstore;
    Plane mask, nmask;
    // The region goes through the same map as the pixels, as a 1-bit mask. This has to happen
    // before commit, while the record still holds the old width and height.
    if ((r = regionToMask(b->regionRuns, b->pixelWidth, b->pixelHeight, &mask, &mstore)) != VKB_OK) return r;
    if ((r = allocPlane(nw, nh, 1, &nmask, &nstore)) != VKB_OK) return r;
    remapPlane(mask, nmask, a);
    bool ok;
    region = maskToRegion(nmask, &ok);
    if (!ok) return VKB_ERR_FAIL;
  }
  // src may point straight into the bitmap's data, which commit frees, so its access must end
  // first.
  src.release();
  if ((r = res.finish()) != VKB_OK) {
    // Nobody owns the new region until commit stores it in the bitmap, so it is freed here by
    // hand.
    if (region) FreeRegionRunList(region);
    return r;
  }
  const bool hadRegion = b->regionRuns != nullptr;
  res.commit(b, false, hadRegion, region);
  b->viewCode = newView;
  if (swap) {
    // After a quarter turn the old horizontal resolution applies to the vertical axis, and the
    // other way round.
    int32_t t = b->dpiX;
    b->dpiX = b->dpiY;
    b->dpiY = t;
  }
  return VKB_OK;
}

}  // namespace vkbops
