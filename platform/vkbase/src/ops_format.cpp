// Depth and format conversions, grey tests and mappings, colour orders,
// colour counting and palette handles.
#include "ops_codec.h"

#include <algorithm>
#include <cstring>

using namespace vkbops;

namespace {

constexpr int kCubeLevels = 6;

bool targetDepth(int bits) {
  return bits == 1 || bits == 8 || bits == 12 || bits == 16 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

void greyRamp(RGBQUAD* pal, int bits) {
  const int n = 1 << bits;
  for (int i = 0; i < n; ++i) {
    int v = (int)(((uint32_t)i * 255u) / (uint32_t)(n - 1));
    pal[i] = RGBQUAD{(BYTE)v, (BYTE)v, (BYTE)v, 0};
  }
}

// Scans the source for grey content and, when wanted, its distinct colours
// (up to 256, in order of first use). 1 or -1.
struct ColourScan {
  bool grey = true;
  bool exact = true;  // at most 256 colours
  uint32_t count = 0;
  RGBQUAD pal[256];
};

int scanColours(const Format& f, const Plane& p, bool wantPalette, ColourScan* out) {
  Block rowBuf((size_t)p.width * sizeof(Px));
  if (!rowBuf.p) return VKB_ERR_FAIL;
  Px* row = rowBuf.as<Px>();
  // Open hash of 24-bit colours (512 slots, -1 free).
  int32_t slots[512];
  std::fill(std::begin(slots), std::end(slots), -1);
  for (int32_t y = 0; y < p.height; ++y) {
    decodeRow(f, p.row(y), p.width, row);
    for (int32_t x = 0; x < p.width; ++x) {
      const Px& q = row[x];
      if (out->grey && !pxGrey(q)) {
        out->grey = false;
        if (!wantPalette) return VKB_OK;
      }
      if (!wantPalette || !out->exact) continue;
      uint32_t c = ((uint32_t)(q.r >> 8) << 16) | ((uint32_t)(q.g >> 8) << 8) | (uint32_t)(q.b >> 8);
      uint32_t h = (c * 2654435761u) >> 23;
      for (;;) {
        if (slots[h] < 0) {
          if (out->count == 256) { out->exact = false; break; }
          slots[h] = (int32_t)c;
          out->pal[out->count++] = RGBQUAD{(BYTE)c, (BYTE)(c >> 8), (BYTE)(c >> 16), 0};
          break;
        }
        if ((uint32_t)slots[h] == c) break;
        h = (h + 1) & 511;
      }
      if (!out->exact && !out->grey) return VKB_OK;
    }
  }
  return VKB_OK;
}

// The stored 16-bit words a conversion table covers: (base + k) ^ flip for
// k < count. Pictures of 256 K pixels or more take every word; smaller ones
// the words they hold, read as they are or with the top bit flipped (signed
// samples around 0 form one short run that way), whichever run is shorter.
struct WordSpan {
  uint32_t base = 0, count = 65536;
  uint16_t flip = 0;
};

bool bigForWordTable(const Plane& p) { return (int64_t)p.width * p.height >= (int64_t)4 << 16; }

WordSpan wordSpan(const Plane& p) {
  WordSpan s;
  if (bigForWordTable(p)) return s;
  uint16_t lo = 0xFFFF, hi = 0, loFlipped = 0xFFFF, hiFlipped = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* in = p.row(y);
    for (int32_t x = 0; x < p.width; ++x) {
      const uint16_t w = (uint16_t)(in[2 * x] | (unsigned)in[2 * x + 1] << 8), f = (uint16_t)(w ^ 0x8000u);
      lo = std::min(lo, w);
      hi = std::max(hi, w);
      loFlipped = std::min(loFlipped, f);
      hiFlipped = std::max(hiFlipped, f);
    }
  }
  if (hiFlipped - loFlipped < hi - lo) {
    s.flip = 0x8000;
    lo = loFlipped;
    hi = hiFlipped;
  }
  s.base = lo;
  s.count = hi >= lo ? (uint32_t)(hi - lo) + 1 : 1;
  return s;
}

// Converts b in place. greyOnly: ConvertToGray semantics.
int convertInPlace(BitmapRecord* b, int bits, uint32_t flags, void* handle, bool greyOnly) {
  int r = checkBitmap(b);
  if (r != VKB_OK) return r;
  const bool useTable = ((flags & VKB_CBPP_TABLE) || (b->stateFlags & VKB_STATE_DISPLAYWIN)) && hasDisplayTable(b);
  const VKPaletteObject* ph = nullptr;
  if (!greyOnly && (flags & VKB_CBPP_USEHANDLE)) {
    if (!IsPaletteHandle(handle)) return VKB_ERR_PARAM;
    ph = static_cast<const VKPaletteObject*>(handle);
    if (bits > 8) ph = nullptr;
  }
  const Format sf = formatOf(b, useTable);
  const bool srcGrey = !useTable && isGreyFormat(sf);

  // Nothing to do when the format already is the target.
  if (!useTable && !ph && bits == b->bitDepth) {
    if (greyOnly ? srcGrey : (bits <= 16 || b->channelOrder == ((flags & 5) ? 1 : 0))) return VKB_OK;
  }

  SourcePlane sp;
  if ((r = sp.open(b)) != VKB_OK) return r;
  const Plane& src = sp.plane();

  // Target format.
  RGBQUAD pal[256];
  std::memset(pal, 0, sizeof pal);
  const RGBQUAD* palArg = nullptr;
  int order = 0;
  bool cube = false, greyOut = false;
  ColourScan scan;
  if (greyOnly) {
    order = bits >= 24 ? 1 : 2;
    greyOut = true;
    if (bits <= 8) { greyRamp(pal, bits); palArg = pal; }
  } else if (ph) {
    std::memcpy(pal, ph->entries, sizeof(RGBQUAD) * std::min<uint32_t>(ph->count, 1u << bits));
    palArg = pal;
  } else if (bits == 1) {
    pal[0] = RGBQUAD{0, 0, 0, 0};
    pal[1] = RGBQUAD{255, 255, 255, 0};
    palArg = pal;
  } else if (bits == 8 || bits == 16) {
    if (srcGrey) scan.grey = true;
    else if ((r = scanColours(sf, src, bits == 8, &scan)) != VKB_OK) return r;
    if (scan.grey) {
      order = 2;
      greyOut = true;
      if (bits == 8) { greyRamp(pal, 8); palArg = pal; }
    } else if (bits == 8) {
      if (scan.exact) {
        std::memcpy(pal, scan.pal, sizeof(RGBQUAD) * scan.count);
      } else {
        cube = true;
        int k = 0;
        for (int rr = 0; rr < kCubeLevels; ++rr)
          for (int gg = 0; gg < kCubeLevels; ++gg)
            for (int bb = 0; bb < kCubeLevels; ++bb, ++k)
              pal[k] = RGBQUAD{(BYTE)(bb * 51), (BYTE)(gg * 51), (BYTE)(rr * 51), 0};
      }
      palArg = pal;
    } else {
      order = (flags & 5) ? 1 : 0;
    }
  } else if (bits == 12) {
    order = 2;
    greyOut = true;
  } else {
    order = (flags & 5) ? 1 : 0;
  }

  ResultImage res;
  if ((r = res.create(b, b->pixelWidth, b->pixelHeight, bits, order, palArg)) != VKB_OK) return r;
  Format tf = formatOf(res.record(), false);
  if (palArg) {
    tf.palette = pal;
    tf.paletteCount = 1u << bits;
    if (bits == 8 && !cube && !greyOut && !ph) tf.paletteCount = scan.count;
    if (ph) tf.paletteCount = std::min<uint32_t>(ph->count, 1u << bits);
  }
  const Plane& dst = res.plane();

  Block rowBuf((size_t)src.width * sizeof(Px));
  if (!rowBuf.p) return VKB_ERR_FAIL;
  Px* row = rowBuf.as<Px>();
  const bool diffuse = bits == 1 && !ph && (flags & VKB_CBPP_PALETTE);
  Block errBuf(diffuse ? (size_t)(src.width + 2) * 2 * sizeof(int32_t) : 1);
  if (!errBuf.p) return VKB_ERR_FAIL;
  Encoder enc(tf);
  if (!enc.ok()) return VKB_ERR_FAIL;
  int32_t* errCur = errBuf.as<int32_t>();
  int32_t* errNext = errCur + (src.width + 2);
  if (diffuse) std::memset(errBuf.p, 0, (size_t)(src.width + 2) * 2 * sizeof(int32_t));

  // One decoded row to the target format (every conversion but the error
  // diffusion works pixel by pixel).
  auto convertRow = [&](Px* px, int32_t width, uint8_t* out) {
    if (cube) {
      for (int32_t x = 0; x < width; ++x) {
        int rr = ((px[x].r >> 8) + 25) / 51, gg = ((px[x].g >> 8) + 25) / 51, bb = ((px[x].b >> 8) + 25) / 51;
        out[x] = (uint8_t)((rr * kCubeLevels + gg) * kCubeLevels + bb);
      }
      return;
    }
    if (greyOut && bits == 8) {
      for (int32_t x = 0; x < width; ++x) out[x] = (uint8_t)bright8(px[x]);
      return;
    }
    if (greyOut && bits >= 24) {
      for (int32_t x = 0; x < width; ++x) {
        const uint16_t g = (uint16_t)bright16(px[x]);
        px[x] = Px{g, g, g, px[x].a};
      }
    }
    for (int32_t x = 0; x < width; ++x) setRaw(out, x, bits, enc.encode(px[x]));
  };

  // Every conversion but the error diffusion makes each row from its source
  // row alone, so the rows are made in bands; each band decodes into a row
  // of its own (allocated here, so that the bands cannot fail).
  const int bands = diffuse || !enc.readOnly() ? 1 : VkbRowBandCount(src.height, src.width, 1);
  Block bandRows;
  if (bands > 1) {
    Block rows((size_t)(bands - 1) * (size_t)src.width * sizeof(Px));
    if (!rows.p) return VKB_ERR_FAIL;
    bandRows.p = rows.release();
  }
  auto forRows = [&](auto rowsOf) {
    if (bands == 1) {
      rowsOf(0, src.height, row);
      return;
    }
    VkbForEachRowBand(src.height, bands, [&](int k, int top, int bottom) {
      rowsOf(top, bottom, k == 0 ? row : bandRows.as<Px>() + (size_t)(k - 1) * (size_t)src.width);
    });
  };

  // 16-bit sources to bytes go through a table of stored words when it
  // pays: always on large pictures, on small ones when the words they hold
  // number at most half their pixels.
  WordSpan span;
  bool wordTable = false;
  if (!diffuse && sf.bpp == 16 && bits == 8) {
    span = wordSpan(src);
    wordTable = bigForWordTable(src) || (int64_t)span.count * 2 <= (int64_t)src.width * src.height;
  }

  // Sources of 1, 2, 4 or 8 bits: the result of each stored value, worked
  // out once by the same conversion, then looked up per pixel.
  if (!diffuse && (sf.bpp == 8 || sf.bpp == 4 || sf.bpp == 2 || sf.bpp == 1)) {
    const int n = 1 << sf.bpp;
    uint8_t values[256] = {};
    Px px[256];
    uint8_t converted[256 * 8] = {};
    for (int i = 0; i < n; ++i) setRaw(values, i, sf.bpp, (uint64_t)i);
    decodeRow(sf, values, n, px);
    convertRow(px, n, converted);
    uint64_t table[256];
    for (int i = 0; i < n; ++i) table[i] = getRaw(converted, i, bits);
    // The stored value of pixel x of a row.
    const int sb = sf.bpp;
    const unsigned smask = (unsigned)n - 1u;
    auto valueAt = [sb, smask](const uint8_t* in, int32_t x) -> unsigned {
      if (sb == 8) return in[x];
      const int32_t bit = x * sb;
      return (unsigned)(in[bit >> 3] >> (8 - sb - (bit & 7))) & smask;
    };
    // 1-bit sources to bytes: the eight results of every stored byte.
    uint64_t byteOf8[256] = {};
    if (sb == 1 && bits == 8)
      for (int v = 0; v < 256; ++v) {
        uint8_t eight[8];
        for (int k = 0; k < 8; ++k) eight[k] = (uint8_t)table[(v >> (7 - k)) & 1];
        std::memcpy(&byteOf8[v], eight, 8);
      }
    forRows([&](int32_t top, int32_t bottom, Px*) {
    for (int32_t y = top; y < bottom; ++y) {
      const uint8_t* in = src.row(y);
      uint8_t* out = dst.row(y);
      if (sb == 1 && bits == 8) {
        // Eight pixels of a stored byte at once, then the rest one by one.
        int32_t x = 0;
        for (; x + 8 <= src.width; x += 8) std::memcpy(out + x, &byteOf8[in[x >> 3]], 8);
        for (; x < src.width; ++x) out[x] = (uint8_t)table[valueAt(in, x)];
      } else if (sb != 8 && bits == 8) {
        for (int32_t x = 0; x < src.width; ++x) out[x] = (uint8_t)table[valueAt(in, x)];
      } else if (bits == 1) {
        // Whole bytes of eight pixels; the bits past the width stay clear.
        uint8_t acc = 0;
        int32_t x = 0;
        if (sb == 8)
          for (; x + 8 <= src.width; x += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k) byte = (byte << 1) | (unsigned)(table[in[x + k]] & 1u);
            out[x >> 3] = (uint8_t)byte;
          }
        for (; x < src.width; ++x) {
          acc = (uint8_t)((acc << 1) | (table[valueAt(in, x)] & 1u));
          if ((x & 7) == 7) {
            out[x >> 3] = acc;
            acc = 0;
          }
        }
        if (x & 7) out[x >> 3] = (uint8_t)(acc << (8 - (x & 7)));
      } else if (sb != 8) {
        for (int32_t x = 0; x < src.width; ++x) setRaw(out, x, bits, table[valueAt(in, x)]);
      } else if (bits == 8) {
        for (int32_t x = 0; x < src.width; ++x) out[x] = (uint8_t)table[in[x]];
      } else if (bits == 24) {
        for (int32_t x = 0; x < src.width; ++x, out += 3) {
          const uint64_t v = table[in[x]];
          out[0] = (uint8_t)v;
          out[1] = (uint8_t)(v >> 8);
          out[2] = (uint8_t)(v >> 16);
        }
      } else if (bits == 32) {
        for (int32_t x = 0; x < src.width; ++x) {
          const uint32_t v = (uint32_t)table[in[x]];
          std::memcpy(out + 4 * (size_t)x, &v, 4);
        }
      } else {
        for (int32_t x = 0; x < src.width; ++x) setRaw(out, x, bits, table[in[x]]);
      }
    }
    });
  } else if (wordTable) {
    // 16-bit sources to bytes: the byte of every stored word the table
    // covers, worked out once by the same conversion in runs of 256 words,
    // then looked up per pixel.
    Block tableBuf(span.count);
    if (!tableBuf.p) return VKB_ERR_FAIL;
    uint8_t* table = tableBuf.as<uint8_t>();
    uint8_t values[512];
    Px px[256];
    for (uint32_t k = 0; k < span.count; k += 256) {
      const int n = (int)std::min<uint32_t>(256, span.count - k);
      for (int i = 0; i < n; ++i) setRaw(values, i, 16, (uint64_t)((span.base + k + (uint32_t)i) ^ span.flip));
      decodeRow(sf, values, n, px);
      convertRow(px, n, table + k);
    }
    forRows([&](int32_t top, int32_t bottom, Px*) {
      // Locals, so that the stores into the row cannot be taken to change
      // the table or the span.
      const uint8_t* const t = table;
      const int32_t width = src.width;
      const unsigned base = span.base, flip = span.flip;
      for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* in = src.row(y);
        uint8_t* out = dst.row(y);
        for (int32_t x = 0; x < width; ++x)
          out[x] = t[(uint16_t)((in[2 * x] | (unsigned)in[2 * x + 1] << 8) ^ flip) - base];
      }
    });
  } else if (greyOut && bits == 8 && (sf.bpp == 24 || sf.bpp == 32)) {
    // Colour bytes straight to their brightness (no display table applies
    // to colour data).
    const int step = sf.bpp / 8;
    const int ir = sf.order == 1 ? 2 : 0, ib = 2 - ir;
    forRows([&](int32_t top, int32_t bottom, Px*) {
      for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* in = src.row(y);
        uint8_t* out = dst.row(y);
        for (int32_t x = 0; x < src.width; ++x, in += step) out[x] = (uint8_t)bright8(in[ir], in[1], in[ib]);
      }
    });
  } else if (bits == 1 && !diffuse && !ph && (sf.bpp == 24 || sf.bpp == 32)) {
    // Colour bytes straight to black or white: the two-entry grey palette
    // takes white from brightness 128 up, as the encoder's nearest entry.
    const int step = sf.bpp / 8;
    const int ir = sf.order == 1 ? 2 : 0, ib = 2 - ir;
    forRows([&](int32_t top, int32_t bottom, Px*) {
    for (int32_t y = top; y < bottom; ++y) {
      const uint8_t* in = src.row(y);
      uint8_t* out = dst.row(y);
      unsigned acc = 0;
      int32_t x = 0;
      for (; x < src.width; ++x, in += step) {
        acc = (acc << 1) | (bright8(in[ir], in[1], in[ib]) >= 128 ? 1u : 0u);
        if ((x & 7) == 7) {
          out[x >> 3] = (uint8_t)acc;
          acc = 0;
        }
      }
      if (x & 7) out[x >> 3] = (uint8_t)(acc << (8 - (x & 7)));
    }
    });
  } else if (!diffuse) {
    forRows([&](int32_t top, int32_t bottom, Px* px) {
      for (int32_t y = top; y < bottom; ++y) {
        decodeRow(sf, src.row(y), src.width, px);
        convertRow(px, src.width, dst.row(y));
      }
    });
  } else {
    for (int32_t y = 0; y < src.height; ++y) {
      decodeRow(sf, src.row(y), src.width, row);
      uint8_t* out = dst.row(y);
      {
        // Floyd-Steinberg on brightness, left to right.
        for (int32_t x = 0; x < src.width; ++x) {
          int32_t v = bright8(row[x]) + errCur[x + 1] / 16;
          int32_t o = v >= 128 ? 255 : 0;
          if (o) out[x >> 3] |= (uint8_t)(0x80u >> (x & 7));
          int32_t e = v - o;
          errCur[x + 2] += e * 7;
          errNext[x] += e * 3;
          errNext[x + 1] += e * 5;
          errNext[x + 2] += e;
        }
        std::swap(errCur, errNext);
        std::memset(errNext, 0, (size_t)(src.width + 2) * sizeof(int32_t));
      }
    }
  }
  sp.release();
  if ((r = res.finish()) != VKB_OK) return r;
  res.commit(b, true, false, nullptr);
  b->channelOrder = order;
  b->stateFlags &= ~VKB_STATE_SIGNED;
  if (useTable) b->stateFlags &= ~VKB_STATE_DISPLAYWIN;
  b->lowestBit = 0;
  b->highestBit = -1;
  if (bits == 8 && palArg && !greyOut && !cube && !ph) b->paletteCount = std::max<uint32_t>(scan.count, 1);
  if (ph) b->paletteCount = std::min<uint32_t>(ph->count, 1u << bits);
  return VKB_OK;
}

int convert(BitmapRecord* dst, BitmapRecord* src, uint32_t size, int bits, uint32_t flags, void* handle,
            bool greyOnly) {
  if (!VkbValidRecordSize(size)) return VKB_ERR_SIZE;
  int r = checkBitmap(src);
  if (r != VKB_OK) return r;
  if (!(greyOnly ? supportedDepth(bits) : targetDepth(bits))) return VKB_ERR_DEPTH;
  if (!dst || dst == src) return convertInPlace(src, bits, flags, handle, greyOnly);
  BitmapRecord tmp{};
  if ((r = DuplicateImage(&tmp, src, size)) != VKB_OK) return r;
  if ((r = convertInPlace(&tmp, bits, flags, handle, greyOnly)) != VKB_OK) {
    FreeImageData(&tmp);
    return r;
  }
  std::memcpy(dst, &tmp, recordBytes(&tmp));
  return VKB_OK;
}

uint8_t g_bitCounts[256];
bool g_bitCountsReady = [] {
  for (int i = 0; i < 256; ++i) g_bitCounts[i] = (uint8_t)__builtin_popcount((unsigned)i);
  return true;
}();

}  // namespace

extern "C" {

int ChangeBitsPerPixel(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize, int bits, uint32_t flags,
                       int reserved6, void* paletteHandle, int reserved8, int reserved9, int reserved10) {
  (void)reserved6;
  (void)reserved8;
  (void)reserved9;
  (void)reserved10;
  return convert(dst, src, recordSize, bits, flags, paletteHandle, false);
}

int ConvertToGray(BitmapRecord* bitmap, int bits) {
  if (!bitmap) return VKB_ERR_NOBITMAP;
  return convert(bitmap, bitmap, bitmap->recordSize, bits, 0, nullptr, true);
}

int IsGrayImage(const BitmapRecord* bitmap) {
  if (!bitmap || !supportedDepth(bitmap->bitDepth)) return 0;
  if (bitmap->bitDepth > 16) return 0;
  return isGreyFormat(formatOf(bitmap, false)) ? 1 : 0;
}

int GetGrayMapping(int bitDepth, int target, int lowestBit, int highestBit, int* bits, uint32_t* mask, int* shift) {
  if (bitDepth < 1 || bitDepth > 32 || target < 1) return VKB_ERR_PARAM;
  int lo = lowestBit < 0 ? 0 : lowestBit;
  int hi = highestBit < 0 ? bitDepth - 1 : highestBit;
  if (hi > bitDepth - 1) hi = bitDepth - 1;
  if (hi < lo) return VKB_ERR_PARAM;
  int used = hi - lo + 1;
  int n = target < used ? target : used;
  if (bits) *bits = n;
  if (mask) *mask = n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
  if (shift) *shift = hi + 1 - n;
  return VKB_OK;
}

int ConvertRowColorOrder(void* row, int width, int srcBits, int dstBits, int srcOrder, int dstOrder, int reserved7,
                         int reserved8) {
  (void)reserved7;
  (void)reserved8;
  if (!row || width < 0) return VKB_ERR_PARAM;
  if (srcBits != dstBits || (srcBits != 24 && srcBits != 32 && srcBits != 48 && srcBits != 64)) return VKB_ERR_DEPTH;
  if ((srcOrder == 1) == (dstOrder == 1)) return VKB_OK;
  uint8_t* p = static_cast<uint8_t*>(row);
  const int px = srcBits / 8, ch = srcBits >= 48 ? 2 : 1;
  for (int x = 0; x < width; ++x, p += px)
    for (int k = 0; k < ch; ++k) std::swap(p[k], p[2 * ch + k]);
  return VKB_OK;
}

const uint8_t* GetBitCountTable(void) {
  (void)g_bitCountsReady;
  return g_bitCounts;
}

int CountImageColors(const BitmapRecord* bitmap, uint32_t* count, int reserved) {
  (void)reserved;
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  if (!count) return VKB_ERR_PARAM;
  SourcePlane sp;
  if ((r = sp.open(bitmap)) != VKB_OK) return r;
  const Plane& p = sp.plane();
  const int bpp = bitmap->bitDepth;
  uint64_t n = 0;
  if (bpp <= 32) {
    // Presence bits of raw values (24-bit colour for 24 and 32 bits).
    const int keyBits = bpp <= 16 ? bpp : 24;
    Block seen(((size_t)1 << keyBits) / 8 + 1);
    if (!seen.p) return VKB_ERR_FAIL;
    std::memset(seen.p, 0, ((size_t)1 << keyBits) / 8 + 1);
    uint8_t* s = seen.as<uint8_t>();
    // Values are counted as their presence bit is first set, so the
    // table (2 MB for colour) is never scanned afterwards.
    uint64_t fresh = 0;
    for (int32_t y = 0; y < p.height; ++y) {
      const uint8_t* row = p.row(y);
      for (int32_t x = 0; x < p.width; ++x) {
        uint64_t v = getRaw(row, x, bpp) & ((1ull << keyBits) - 1);
        const uint8_t bit = (uint8_t)(1u << (v & 7));
        fresh += (s[v >> 3] & bit) == 0;
        s[v >> 3] |= bit;
      }
    }
    if (bpp <= 8 && bitmap->paletteEntries && bitmap->paletteCount) {
      // Distinct colours among the used entries.
      uint32_t cols[256];
      uint32_t k = 0;
      for (uint32_t v = 0; v < (1u << bpp); ++v) {
        if (!(s[v >> 3] & (1u << (v & 7)))) continue;
        Px q = decodeRaw(formatOf(bitmap, false), v);
        cols[k++] = ((uint32_t)(q.r >> 8) << 16) | ((uint32_t)(q.g >> 8) << 8) | (uint32_t)(q.b >> 8);
      }
      std::sort(cols, cols + k);
      n = (uint64_t)(std::unique(cols, cols + k) - cols);
    } else {
      n = fresh;
    }
  } else {
    const size_t total = (size_t)p.width * (size_t)p.height;
    Block vals(total * sizeof(uint64_t));
    if (!vals.p) return VKB_ERR_FAIL;
    uint64_t* v = vals.as<uint64_t>();
    size_t k = 0;
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x) v[k++] = getRaw(p.row(y), x, bpp) & 0xFFFFFFFFFFFFull;
    std::sort(v, v + k);
    n = (uint64_t)(std::unique(v, v + k) - v);
  }
  *count = (uint32_t)n;
  return VKB_OK;
}

void* CreatePaletteHandle(const BitmapRecord* bitmap) {
  if (!bitmap || bitmap->bitDepth < 1 || bitmap->bitDepth > 8) return nullptr;
  VKPaletteObject* o = static_cast<VKPaletteObject*>(VK_ALLOC_ZEROED(1, sizeof(VKPaletteObject)));
  if (!o) return nullptr;
  o->tag = VKB_PALETTE_TAG;
  const uint32_t n = 1u << bitmap->bitDepth;
  if (bitmap->paletteEntries && bitmap->paletteCount) {
    o->count = std::min<uint32_t>(bitmap->paletteCount, 256);
    std::memcpy(o->entries, bitmap->paletteEntries, sizeof(RGBQUAD) * o->count);
  } else {
    o->count = n;
    greyRamp(o->entries, bitmap->bitDepth);
  }
  return o;
}

int GetPaletteHandleEntries(void* handle, uint32_t first, uint32_t count, RGBQUAD* entries) {
  if (!IsPaletteHandle(handle) || !entries) return 0;
  const VKPaletteObject* o = static_cast<const VKPaletteObject*>(handle);
  if (first >= o->count) return 0;
  uint32_t n = std::min(count, o->count - first);
  std::memcpy(entries, o->entries + first, sizeof(RGBQUAD) * n);
  return (int)n;
}

int IsPaletteHandle(const void* object) {
  if (!object) return 0;
  uint32_t tag;
  std::memcpy(&tag, object, sizeof tag);
  return tag == VKB_PALETTE_TAG;
}

int DeletePaletteHandle(void* handle) {
  if (!IsPaletteHandle(handle)) return VKB_ERR_PARAM;
  static_cast<VKPaletteObject*>(handle)->tag = 0;
  VK_FREE(handle);
  return VKB_OK;
}

}  // extern "C"
