// Point operations, combining, sample conversions, bit shifting and the
// linear window of a display table.
#include "pixutil_internal.h"

#include <cstdlib>

namespace {

using vkp::Layout;

size_t SampleCount(const Layout& L) { return static_cast<size_t>(L.width) * L.channels * L.height; }

uint32_t Widen8To(uint32_t v, int maxv) {
  return maxv == 255 ? v : maxv == 4095 ? ((v << 4) | (v >> 4)) : v * 257u;
}
uint32_t To16(uint32_t v, int maxv) { return maxv == 65535 ? v : maxv == 4095 ? ((v << 4) | (v >> 8)) : v * 257u; }
uint32_t From16(uint32_t w, int maxv) { return maxv == 65535 ? w : maxv == 4095 ? (w >> 4) : (w >> 8); }

// Grey level 0..255 of a pixel (signed data ordered by value).
int Level8(const Layout& L, const uint16_t* px) {
  if (L.channels == 3) return vkp::To8(vkp::Brightness(px[0], px[1], px[2]), L.maxv);
  unsigned v = px[0];
  if (L.isSigned && L.maxv == 65535) v ^= 0x8000u;
  return vkp::To8(static_cast<int>(v), L.maxv);
}

int ColourBrightness(COLORREF c) { return vkp::Brightness(GetBValue(c), GetGValue(c), GetRValue(c)); }

void PutColour(const Layout& L, uint16_t* px, COLORREF c) {
  if (L.channels == 3) {
    px[0] = static_cast<uint16_t>(Widen8To(GetBValue(c), L.maxv));
    px[1] = static_cast<uint16_t>(Widen8To(GetGValue(c), L.maxv));
    px[2] = static_cast<uint16_t>(Widen8To(GetRValue(c), L.maxv));
  } else {
    uint32_t v = Widen8To(static_cast<uint32_t>(ColourBrightness(c)), L.maxv);
    if (L.isSigned && L.maxv == 65535) v ^= 0x8000u;
    px[0] = static_cast<uint16_t>(v);
  }
}

bool KnownCombine(int op) {
  switch (op) {
    case 0: case 0x100: case 0x120: case 0x300: case 0x400: case 0x500: case 0x700: case 0x800:
    case 0x900: case 0xA00: case 0x1010: case 0x1400: return true;
    default: return false;
  }
}

inline uint32_t Combine(int op, uint32_t d, uint32_t s, uint32_t maxv) {
  switch (op) {
    case 0x100: return d > s ? d : s;
    case 0x300: return d + s > maxv ? maxv : d + s;
    case 0x400: return d > s ? d - s : 0;
    case 0x500: return s > d ? s - d : 0;
    case 0x700: return (d + s + 1) / 2;
    case 0x800: return d > s ? d - s : s - d;
    case 0x900: return static_cast<uint32_t>((static_cast<uint64_t>(d) * s) / maxv);
    case 0xA00: return d < s ? d : s;
    case 0x1400: return (d ^ s) & maxv;
    default: return s;  // 0, 0x120, 0x1010
  }
}

int LevelsOp(BitmapRecord* bitmap, int brightness, int contrast) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (brightness < 0 || brightness > 100 || contrast < 0 || contrast > 100) return VKB_ERR_PARAM;
  if (brightness == 50 && contrast == 50) return 1;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const int64_t mx = l.maxv, mid = (mx + 1) / 2;
    const int64_t shift = (static_cast<int64_t>(brightness) - 50) * mx / 50;
    const size_t n = SampleCount(l);
    for (size_t i = 0; i < n; ++i) {
      int64_t v = mid + (static_cast<int64_t>(p[i]) - mid) * contrast / 50 + shift;
      p[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > mx ? mx : v));
    }
    return 1;
  });
}

int TableOp(BitmapRecord* bitmap, const uint32_t* table, int count, bool only8) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!table) return VKB_ERR_NULL;
  if (count < 2) return VKB_ERR_PARAM;
  if (only8 && L.maxv != 255) return VKB_ERR_DEPTH;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const size_t n = SampleCount(l);
    for (size_t i = 0; i < n; ++i) {
      uint32_t s = p[i];
      uint32_t v = table[s < static_cast<uint32_t>(count) ? s : static_cast<uint32_t>(count - 1)];
      p[i] = static_cast<uint16_t>(v > static_cast<uint32_t>(l.maxv) ? static_cast<uint32_t>(l.maxv) : v);
    }
    return 1;
  });
}

// Grey data whose samples a sign offset applies to: depth 8, 12 or 16.
int SignLayout(const BitmapRecord* bitmap, Layout* L) {
  int rc = vkp::GetLayout(bitmap, L);
  if (rc != 1) return rc;
  if (L->channels != 1 || L->indexed || (L->depth != 8 && L->depth != 12 && L->depth != 16)) return VKB_ERR_DEPTH;
  return 1;
}

int AddSignOffset(BitmapRecord* bitmap, const Layout& L, bool add) {
  const uint32_t half = static_cast<uint32_t>(L.maxv / 2 + 1);
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const size_t n = SampleCount(l);
    const uint32_t m = static_cast<uint32_t>(l.maxv);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint16_t>((add ? p[i] + half : p[i] + m + 1 - half) & m);
    return 1;
  }, true);
}

}  // namespace

extern "C" {

int ThresholdImage(BitmapRecord* bitmap, int64_t level, int64_t upper, COLORREF colourA, COLORREF colourB, int reserved) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (reserved != 0) return VKB_ERR_PARAM;
  // Pixels in [level, upper] take colour B, all others colour A.
  const COLORREF dark = colourA;
  const COLORREF bright = colourB;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    uint16_t dk[3], br[3];
    PutColour(l, dk, dark);
    PutColour(l, br, bright);
    const size_t pixels = static_cast<size_t>(l.width) * l.height;
    for (size_t i = 0; i < pixels; ++i) {
      uint16_t* px = p + i * l.channels;
      const int64_t v = Level8(l, px);
      const uint16_t* c = (v >= level && v <= upper) ? br : dk;
      for (int k = 0; k < l.channels; ++k) px[k] = c[k];
    }
    return 1;
  });
}

int InvertImage(BitmapRecord* bitmap) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [](uint16_t* p, const Layout& l) {
    const size_t n = SampleCount(l);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint16_t>(l.maxv - p[i]);
    return 1;
  });
}

int CombineImages(BitmapRecord* destination, int x, int y, int width, int height, const BitmapRecord* source,
                  int sourceX, int sourceY, int operation) {
  Layout Ld, Ls;
  int rc = vkp::GetLayout(destination, &Ld);
  if (rc != 1) return rc;
  rc = vkp::GetLayout(source, &Ls);
  if (rc != 1) return rc;
  if (!KnownCombine(operation) || width < 0 || height < 0) return VKB_ERR_PARAM;
  // Clip the rectangle to both bitmaps.
  long x0 = 0, y0 = 0, x1 = width, y1 = height;
  auto clip = [](long& a0, long& a1, long off, long size) {
    if (a0 + off < 0) a0 = -off;
    if (a1 + off > size) a1 = size - off;
  };
  clip(x0, x1, x, Ld.width);
  clip(x0, x1, sourceX, Ls.width);
  clip(y0, y1, y, Ld.height);
  clip(y0, y1, sourceY, Ls.height);
  if (x0 >= x1 || y0 >= y1) return 1;
  // The whole source is read before anything is written, so a source that
  // is the destination itself sees its own old samples.
  vkp::Buf<uint16_t> src;
  rc = vkp::LoadPlane16(source, Ls, &src);
  if (rc != 1) return rc;
  return vkp::RunPlaneOp<uint16_t>(destination, Ld, [&](uint16_t* p, const Layout& l) {
    const uint32_t maxv = static_cast<uint32_t>(l.maxv);
    for (long r = y0; r < y1; ++r) {
      const uint16_t* srow = src.p + static_cast<size_t>(r + sourceY) * Ls.width * Ls.channels;
      uint16_t* drow = p + static_cast<size_t>(r + y) * l.width * l.channels;
      for (long c = x0; c < x1; ++c) {
        const uint16_t* sp = srow + static_cast<size_t>(c + sourceX) * Ls.channels;
        uint16_t* dp = drow + static_cast<size_t>(c + x) * l.channels;
        uint32_t sv[3];
        if (Ls.channels == l.channels) {
          for (int k = 0; k < l.channels; ++k) sv[k] = sp[k];
        } else if (l.channels == 1) {
          sv[0] = static_cast<uint32_t>(vkp::Brightness(sp[0], sp[1], sp[2]));
        } else {
          sv[0] = sv[1] = sv[2] = sp[0];
        }
        for (int k = 0; k < l.channels; ++k) {
          uint32_t s = Ls.maxv == l.maxv ? sv[k] : From16(To16(sv[k], Ls.maxv), l.maxv);
          dp[k] = static_cast<uint16_t>(Combine(operation, dp[k], s, maxv));
        }
      }
    }
    return 1;
  });
}

int CombineImagesExt(BitmapRecord* destination, int x, int y, int width, int height, const BitmapRecord* source,
                     int sourceX, int sourceY, int operation) {
  return CombineImages(destination, x, y, width, height, source, sourceX, sourceY, operation);
}

int PreprocessImage(BitmapRecord* bitmap, int, int brightness, int contrast, int) {
  return LevelsOp(bitmap, brightness, contrast);
}
int AdjustImageLevels(BitmapRecord* bitmap, int, int brightness, int contrast, int) {
  return LevelsOp(bitmap, brightness, contrast);
}
int ImageOp55(BitmapRecord* bitmap, int, int brightness, int contrast, int) {
  return LevelsOp(bitmap, brightness, contrast);
}

int ImageOp4(BitmapRecord* bitmap, int, int brightness, int contrast, int, int progressStart, int progressEnd) {
  vkp::ProgressSink sink;
  sink.Capture();
  int rc = sink.Report(progressStart);
  if (rc != 1) return rc;
  rc = LevelsOp(bitmap, brightness, contrast);
  if (rc != 1) return rc;
  return sink.Report(progressEnd);
}

int ConditionImage(BitmapRecord* bitmap, int, int, int, int) {
  Layout L;
  return vkp::GetLayout(bitmap, &L);
}

int GrayscaleWithWeights(BitmapRecord* bitmap, int weightRed, int weightGreen, int weightBlue) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (weightRed < 0 || weightGreen < 0 || weightBlue < 0) return VKB_ERR_PARAM;
  const int64_t sum = static_cast<int64_t>(weightRed) + weightGreen + weightBlue;
  if (sum <= 0) return VKB_ERR_PARAM;
  if (L.channels == 1) return 1;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const size_t pixels = static_cast<size_t>(l.width) * l.height;
    for (size_t i = 0; i < pixels; ++i) {
      uint16_t* px = p + 3 * i;
      int64_t g = (weightBlue * static_cast<int64_t>(px[0]) + weightGreen * static_cast<int64_t>(px[1]) +
                   weightRed * static_cast<int64_t>(px[2]) + sum / 2) / sum;
      px[0] = px[1] = px[2] = static_cast<uint16_t>(g);
    }
    return 1;
  });
}

int PreparePatternSource(BitmapRecord* bitmap, int, int, int, int) {
  Layout L;
  return vkp::GetLayout(bitmap, &L);
}

int ApplySampleTable(BitmapRecord* bitmap, const uint32_t* table, int count, int, int, int) {
  return TableOp(bitmap, table, count, true);
}

int ApplyLookupTable(BitmapRecord* bitmap, const uint32_t* table, int count, int, int, int) {
  return TableOp(bitmap, table, count, false);
}

int ConvertSignedToUnsigned(BitmapRecord* bitmap, int, int) {
  Layout L;
  int rc = SignLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!(bitmap->stateFlags & VKB_STATE_SIGNED)) return 1;
  rc = AddSignOffset(bitmap, L, true);
  if (rc == 1) bitmap->stateFlags &= ~VKB_STATE_SIGNED;
  return rc;
}

int ConvertUnsignedToSigned(BitmapRecord* bitmap, int, int) {
  Layout L;
  int rc = SignLayout(bitmap, &L);
  if (rc != 1) return rc;
  rc = AddSignOffset(bitmap, L, false);
  if (rc == 1) bitmap->stateFlags |= VKB_STATE_SIGNED;
  return rc;
}

int MakeSamplesUnsigned(BitmapRecord* bitmap, int) {
  Layout L;
  int rc = SignLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!(bitmap->stateFlags & VKB_STATE_SIGNED)) return 1;
  return AddSignOffset(bitmap, L, true);
}

int ShiftBitmapDataBits(BitmapRecord* destination, const BitmapRecord* source, int low, int high, int shift,
                        int bitsPerPixel) {
  if (!destination || !source) return VKB_ERR_NULL;
  Layout Ls;
  int rc = SignLayout(source, &Ls);
  if (rc != 1) return rc;
  const int top = Ls.depth - 1;
  if (bitsPerPixel != Ls.depth || low < 0 || high < low || high > top || shift < -top || shift > top)
    return VKB_ERR_PARAM;
  if (destination != source) {
    if (!(destination->stateFlags & VKB_STATE_ALLOCATED)) {
      rc = DuplicateImage(destination, source, VKB_BITMAP_RECORD_SIZE);
      if (rc != 1) return rc;
    } else if (destination->pixelWidth != source->pixelWidth || destination->pixelHeight != source->pixelHeight ||
               destination->bitDepth != source->bitDepth) {
      return VKB_ERR_PARAM;
    }
  }
  vkp::Buf<uint16_t> src;
  rc = vkp::LoadPlane16(source, Ls, &src);
  if (rc != 1) return rc;
  Layout Ld;
  rc = SignLayout(destination, &Ld);
  if (rc != 1) return rc;
  const uint32_t mask = ((high >= 31 ? 0xFFFFFFFFu : ((1u << (high + 1)) - 1u))) & ~((1u << low) - 1u);
  return vkp::RunPlaneOp<uint16_t>(destination, Ld, [&](uint16_t* p, const Layout& l) {
    const size_t n = SampleCount(l);
    for (size_t i = 0; i < n; ++i) {
      uint32_t v = src.p[i] & mask;
      v = shift >= 0 ? (v << shift) : (v >> -shift);
      p[i] = static_cast<uint16_t>(v & static_cast<uint32_t>(l.maxv));
    }
    return 1;
  }, true);
}

int GetLinearVoiLut(const BitmapRecord* bitmap, double* centre, double* width) {
  if (!bitmap || !centre || !width) return VKB_ERR_NULL;
  if (!VkbValidRecordSize(bitmap->recordSize)) return VKB_ERR_SIZE;
  if (bitmap->stateFlags & VKB_STATE_SIGNED) return VKB_ERR_PARAM;
  // The blue value of every entry of the installed table.
  const bool has16 = bitmap->recordSize == VKB_BITMAP_RECORD_SIZE && bitmap->lut16Entries;
  uint32_t n = 0;
  if (has16) n = bitmap->lut16Count ? bitmap->lut16Count : bitmap->lutCount;
  else if (bitmap->lutEntries) n = bitmap->lutCount;
  if (n < 2) return VKB_ERR_PARAM;
  auto value = [&](uint32_t i) -> uint32_t {
    return has16 ? bitmap->lut16Entries[4 * static_cast<size_t>(i)] : bitmap->lutEntries[i].rgbBlue;
  };
  const uint32_t first = value(0), last = value(n - 1);
  if (first == last) return VKB_ERR_PARAM;
  uint32_t a = 0;
  while (a + 1 < n && value(a + 1) == first) ++a;
  uint32_t b = n - 1;
  while (b > 0 && value(b - 1) == last) --b;
  if (b <= a) return VKB_ERR_PARAM;
  *centre = (static_cast<double>(a) + static_cast<double>(b)) / 2.0;
  *width = static_cast<double>(b) - static_cast<double>(a);
  return 1;
}

}  // extern "C"
