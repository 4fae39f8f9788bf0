// Row decoding and encoding templates (included by pixutil_internal.h).
#ifndef VKPIXUTIL_CODEC_INL
#define VKPIXUTIL_CODEC_INL

namespace vkp {

namespace detail {

inline unsigned ReadBits(const uint8_t* row, int x, int d, int stride) {
  if (d == 8) return row[x];
  if (d == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
  if (d == 4) return (x & 1) ? (row[x >> 1] & 0xFu) : (row[x >> 1] >> 4);
  if (d == 2) return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
  long bit = static_cast<long>(x) * d;
  long byte = bit >> 3;
  int off = static_cast<int>(bit & 7);
  unsigned pair = static_cast<unsigned>(row[byte]) << 8;
  if (off + d > 8 && byte + 1 < stride) pair |= row[byte + 1];
  return (pair >> (16 - off - d)) & ((1u << d) - 1u);
}

inline void WriteBits(uint8_t* row, int x, int d, int stride, unsigned v) {
  if (d == 8) { row[x] = static_cast<uint8_t>(v); return; }
  long bit = static_cast<long>(x) * d;
  long byte = bit >> 3;
  int off = static_cast<int>(bit & 7);
  unsigned mask = ((1u << d) - 1u) << (16 - off - d);
  unsigned pair = static_cast<unsigned>(row[byte]) << 8;
  bool two = off + d > 8 && byte + 1 < stride;
  if (two) pair |= row[byte + 1];
  pair = (pair & ~mask) | ((v << (16 - off - d)) & mask);
  row[byte] = static_cast<uint8_t>(pair >> 8);
  if (two) row[byte + 1] = static_cast<uint8_t>(pair);
}

inline unsigned Get12(const uint8_t* row, int x) {
  size_t p = static_cast<size_t>(x) + static_cast<size_t>(x >> 1);
  unsigned w = row[p] | (static_cast<unsigned>(row[p + 1]) << 8);
  return (x & 1) ? (w >> 4) : (w & 0xFFFu);
}

inline void Put12(uint8_t* row, int x, unsigned v) {
  size_t p = static_cast<size_t>(x) + static_cast<size_t>(x >> 1);
  unsigned w = row[p] | (static_cast<unsigned>(row[p + 1]) << 8);
  if (x & 1) w = (w & 0x000Fu) | ((v & 0xFFFu) << 4);
  else w = (w & 0xF000u) | (v & 0xFFFu);
  row[p] = static_cast<uint8_t>(w);
  row[p + 1] = static_cast<uint8_t>(w >> 8);
}

inline unsigned Expand5(unsigned c) { return (c << 3) | (c >> 2); }
inline unsigned Expand6(unsigned c) { return (c << 2) | (c >> 4); }

}  // namespace detail

template <class T>
void DecodeRow(const Layout& L, const uint8_t* row, int x0, int x1, T* out) {
  using namespace detail;
  const int d = L.depth;
  if (d <= 8) {
    if (L.indexed) {
      for (int x = x0; x < x1; ++x) {
        unsigned i = ReadBits(row, x, d, L.stride);
        RGBQUAD q = i < static_cast<unsigned>(L.paletteCount) ? L.palette[i] : RGBQUAD{0, 0, 0, 0};
        if (L.channels == 1) {
          *out++ = static_cast<T>(q.rgbRed);
        } else {
          *out++ = static_cast<T>(q.rgbBlue);
          *out++ = static_cast<T>(q.rgbGreen);
          *out++ = static_cast<T>(q.rgbRed);
        }
      }
    } else if (d == 8) {
      for (int x = x0; x < x1; ++x) *out++ = static_cast<T>(row[x]);
    } else {
      const unsigned top = (1u << d) - 1u;
      for (int x = x0; x < x1; ++x) *out++ = static_cast<T>(ReadBits(row, x, d, L.stride) * 255u / top);
    }
    return;
  }
  switch (d) {
    case 12:
      for (int x = x0; x < x1; ++x) *out++ = static_cast<T>(Get12(row, x));
      return;
    case 16:
      if (L.channels == 1) {
        for (int x = x0; x < x1; ++x)
          *out++ = static_cast<T>(row[2 * x] | (static_cast<unsigned>(row[2 * x + 1]) << 8));
      } else {
        for (int x = x0; x < x1; ++x) {
          unsigned w = row[2 * x] | (static_cast<unsigned>(row[2 * x + 1]) << 8);
          unsigned r, g, b;
          if (L.order == 1) { r = Expand5((w >> 10) & 31); g = Expand5((w >> 5) & 31); b = Expand5(w & 31); }
          else if (L.order == 0) { b = Expand5((w >> 10) & 31); g = Expand5((w >> 5) & 31); r = Expand5(w & 31); }
          else { r = Expand5((w >> 11) & 31); g = Expand6((w >> 5) & 63); b = Expand5(w & 31); }
          *out++ = static_cast<T>(b);
          *out++ = static_cast<T>(g);
          *out++ = static_cast<T>(r);
        }
      }
      return;
    case 24:
    case 32: {
      const int bpp = d / 8;
      const uint8_t* p = row + static_cast<size_t>(x0) * bpp;
      if (L.order == 1) {
        for (int x = x0; x < x1; ++x, p += bpp) { *out++ = p[0]; *out++ = p[1]; *out++ = p[2]; }
      } else {
        for (int x = x0; x < x1; ++x, p += bpp) { *out++ = p[2]; *out++ = p[1]; *out++ = p[0]; }
      }
      return;
    }
    case 48:
    case 64: {
      const int bpp = d / 8;
      const uint8_t* p = row + static_cast<size_t>(x0) * bpp;
      auto w = [](const uint8_t* q) { return static_cast<T>(q[0] | (static_cast<unsigned>(q[1]) << 8)); };
      if (L.order == 1) {
        for (int x = x0; x < x1; ++x, p += bpp) { *out++ = w(p); *out++ = w(p + 2); *out++ = w(p + 4); }
      } else {
        for (int x = x0; x < x1; ++x, p += bpp) { *out++ = w(p + 4); *out++ = w(p + 2); *out++ = w(p); }
      }
      return;
    }
    default:
      return;
  }
}

template <class T>
void EncodeRow(const Layout& L, const T* in, int x0, int x1, uint8_t* row) {
  using namespace detail;
  const int d = L.depth;
  if (d <= 8) {
    if (L.indexed) {
      for (int x = x0; x < x1; ++x) {
        unsigned idx;
        if (L.channels == 1) {
          unsigned v = *in++;
          idx = L.nearestGrey[v > 255 ? 255 : v];
        } else {
          int b = *in++, g = *in++, r = *in++;
          idx = static_cast<unsigned>(NearestPaletteIndex(L, b, g, r));
        }
        WriteBits(row, x, d, L.stride, idx);
      }
    } else if (d == 8) {
      for (int x = x0; x < x1; ++x) row[x] = static_cast<uint8_t>(*in++);
    } else {
      const unsigned top = (1u << d) - 1u;
      for (int x = x0; x < x1; ++x) WriteBits(row, x, d, L.stride, (static_cast<unsigned>(*in++) * top + 127u) / 255u);
    }
    return;
  }
  switch (d) {
    case 12:
      for (int x = x0; x < x1; ++x) Put12(row, x, *in++);
      return;
    case 16:
      if (L.channels == 1) {
        for (int x = x0; x < x1; ++x) {
          unsigned v = *in++;
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
      } else {
        for (int x = x0; x < x1; ++x) {
          unsigned b = *in++, g = *in++, r = *in++;
          unsigned w;
          if (L.order == 1) w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
          else if (L.order == 0) w = ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
          else w = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
          row[2 * x] = static_cast<uint8_t>(w);
          row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
        }
      }
      return;
    case 24:
    case 32: {
      const int bpp = d / 8;
      uint8_t* p = row + static_cast<size_t>(x0) * bpp;
      if (L.order == 1) {
        for (int x = x0; x < x1; ++x, p += bpp) { p[0] = static_cast<uint8_t>(in[0]); p[1] = static_cast<uint8_t>(in[1]); p[2] = static_cast<uint8_t>(in[2]); in += 3; }
      } else {
        for (int x = x0; x < x1; ++x, p += bpp) { p[2] = static_cast<uint8_t>(in[0]); p[1] = static_cast<uint8_t>(in[1]); p[0] = static_cast<uint8_t>(in[2]); in += 3; }
      }
      return;
    }
    case 48:
    case 64: {
      const int bpp = d / 8;
      uint8_t* p = row + static_cast<size_t>(x0) * bpp;
      auto put = [](uint8_t* q, unsigned v) { q[0] = static_cast<uint8_t>(v); q[1] = static_cast<uint8_t>(v >> 8); };
      if (L.order == 1) {
        for (int x = x0; x < x1; ++x, p += bpp) { put(p, in[0]); put(p + 2, in[1]); put(p + 4, in[2]); in += 3; }
      } else {
        for (int x = x0; x < x1; ++x, p += bpp) { put(p + 4, in[0]); put(p + 2, in[1]); put(p, in[2]); in += 3; }
      }
      return;
    }
    default:
      return;
  }
}

template <class T, class Op>
int RunPlaneOp(BitmapRecord* bmp, const Layout& L, Op op, bool wholeImage) {
  StoredImage img;
  img.L = L;
  int r = img.Load(bmp);
  if (r != 1) return r;
  const size_t rowSamples = static_cast<size_t>(L.width) * L.channels;
  Buf<T> plane;
  if (!plane.alloc(rowSamples * L.height)) return VKB_ERR_FAIL;
  for (int y = 0; y < L.height; ++y) DecodeRow<T>(L, img.Row(y), 0, L.width, plane.p + rowSamples * y);
  r = op(plane.p, L);
  if (r != 1) return r;
  Buf<uint8_t> out;
  if (!out.alloc(static_cast<size_t>(L.stride) * L.height)) return VKB_ERR_FAIL;
  std::memcpy(out.p, img.rows.p, static_cast<size_t>(L.stride) * L.height);
  for (int y = 0; y < L.height; ++y) {
    uint8_t* dst = out.p + static_cast<size_t>(L.stride) * y;
    const T* src = plane.p + rowSamples * y;
    if (wholeImage) EncodeRow<T>(L, src, 0, L.width, dst);
    else ForEachRun(bmp, y, [&](int a, int b) { EncodeRow<T>(L, src + static_cast<size_t>(a) * L.channels, a, b, dst); });
  }
  return StoreRows(bmp, img, out.p);
}

}  // namespace vkp

#endif
