// Operations with a fixed simple definition: blends, clamps, windows, tone
// curves, edges, directional blur, thinning and histogram level helpers.
#include "pixutil_internal.h"

#include <cmath>
#include <cstring>

namespace {

using vkp::Layout;

// The width is widened first, so the product is formed in size_t and does not overflow int on
// large images.
size_t Samples(const Layout& L) { return static_cast<size_t>(L.width) * L.channels * L.height; }

// Spreads an 8-bit level over the sample range so that 255 reaches the top exactly: 4080 + 15 =
// 4095 for 12 bits and 255 * 257 = 65535 for 16 bits. Level 128 in 12 bits becomes 2048 + 8 =
// 2056.
uint32_t Widen8(uint32_t v, int maxv) { return maxv == 255 ? v : maxv == 4095 ? ((v << 4) | (v >> 4)) : v * 257u; }

int Level8(const Layout& L, const uint16_t* px) {
  if (L.channels == 3) return vkp::To8(vkp::Brightness(px[0], px[1], px[2]), L.maxv);
  unsigned v = px[0];
  // Signed samples are shifted into unsigned order before scaling, so -32768 becomes level 0.
  if (L.isSigned && L.maxv == 65535) v ^= 0x8000u;
  return vkp::To8(static_cast<int>(v), L.maxv);
}

// Runs op on the bitmap as a plane of 16-bit samples with interleaved channels. op returns 1 or an
// error code; a bitmap that GetLayout refuses never reaches it.
template <class Op>
int OnPlane(BitmapRecord* bitmap, Op op) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, op);
}

}  // namespace

extern "C" {

int ImageOp98(BitmapRecord* bitmap, int amount, int radius, int threshold, int mode, int reserved) {
  vkp::RecordCall("ImageOp98", bitmap, nullptr, {amount, radius, threshold, mode, reserved});
  return SharpenImage(bitmap, amount, radius, threshold, mode, reserved);
}

int ImageOp97(BitmapRecord* bitmap, int percent, int reserved) {
  vkp::RecordCall("ImageOp97", bitmap, nullptr, {percent, reserved});
  // Percentages out of range are limited, not refused. 0 keeps each sample and 100 replaces it
  // with the mean.
  const int32_t p = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  // The 3 x 3 mean of Mean3 (edges repeated), blended in as each row is
  // done, for rows top .. bottom - 1 of an image of h rows: three rolling
  // rows of horizontal sums, each taken from its source row before that row
  // is overwritten. row(y) gives row y's samples; put(y, blended) stores the
  // blended row y; sums and out hold 3 rows and 1 row.
  auto blend = [&](int w, int h, int ch, int top, int bottom, uint32_t* sums, uint16_t* out, auto row, auto put) {
    const size_t line = static_cast<size_t>(w) * ch;
    // Any three neighbouring rows fall into different slots. The sums of row y + 1 replace those
    // of row y - 2, which are no longer needed.
    auto slot = [&](int y) { return sums + static_cast<size_t>(y % 3) * line; };
    auto rowSum = [&](int y) {
      const uint16_t* r = row(y);
      uint32_t* o = slot(y);
      // A single column is its own left and right neighbour. The loops below would read past the
      // row here.
      if (w == 1) {
        for (int c = 0; c < ch; ++c) o[c] = 3u * r[c];
        return;
      }
      const size_t c = static_cast<size_t>(ch);
      // The first pixel stands in for its missing left neighbour, hence the factor 2; the last
      // loop does the same on the right. Neighbours are ch samples apart, so channels do not mix.
      for (size_t i = 0; i < c; ++i) o[i] = 2u * r[i] + r[i + c];
      for (size_t i = c; i + c < line; ++i) o[i] = static_cast<uint32_t>(r[i - c]) + r[i] + r[i + c];
      for (size_t i = line - c; i < line; ++i) o[i] = static_cast<uint32_t>(r[i - c]) + 2u * r[i];
    };
    // A band that starts lower down has no sums yet for the row above it, so they are made before
    // the loop.
    if (top > 0) rowSum(top - 1);
    rowSum(top);
    for (int y = top; y < bottom; ++y) {
      // The row below is summed before row y is stored. Row y itself was summed one step earlier,
      // so overwriting it loses nothing that later rows need.
      if (y + 1 < h) rowSum(y + 1);
      // At the top and bottom edges two of the three pointers name the same slot, which counts the
      // edge row twice.
      const uint32_t* a = slot(y > 0 ? y - 1 : 0);
      const uint32_t* b = slot(y);
      const uint32_t* c = slot(y + 1 < h ? y + 1 : h - 1);
      const uint16_t* v = row(y);
      for (size_t i = 0; i < line; ++i) {
        // Adding 4 rounds the division by 9 to the nearest value: a sum of 40 gives 4, a sum of 41
        // gives 5.
        const int32_t m = static_cast<int32_t>((a[i] + b[i] + c[i] + 4) / 9), old = v[i];
        // The difference is signed, so the blend works both ways: old 100, mean 160 and 50 percent
        // give 130. The result stays between old and mean and fits 16 bits.
        out[i] = static_cast<uint16_t>(old + (m - old) * p / 100);
      }
      put(y, out);
    }
  };
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  // Plain 16-bit grey in place, in row bands.
  if (vkp::IsPlainGrey16(bitmap, L)) {
    const size_t line = static_cast<size_t>(L.width);
    // Each band gets its own three rows of sums and its own output row, cut from shared buffers by
    // band number. Bands must not share them, since each rolls its slots independently.
    const int bands = vkp::BandsFor(L.height, line);
    vkp::Buf<uint32_t> sums;  // each band's sums and output row
    vkp::Buf<uint16_t> out;
    if (!sums.alloc(3 * line * static_cast<size_t>(bands)) || !out.alloc(line * static_cast<size_t>(bands)))
      return VKB_ERR_FAIL;
    return vkp::InPlaceGrey16(bitmap, [&](auto row, auto store) {
      return vkp::InPlaceBands<uint16_t>(L.height, 1, 1, line, bands, row,
                                         [&](int k, int top, int bottom, auto source) {
        const size_t kk = static_cast<size_t>(k);
        blend(L.width, L.height, 1, top, bottom, sums.p + 3 * line * kk, out.p + line * kk, source, store);
      });
    });
  }
  // Other layouts are blended as one band over the whole plane, with the row function pointing
  // straight into it.
  return OnPlane(bitmap, [&](uint16_t* pl, const Layout& l) -> int {
    const size_t line = static_cast<size_t>(l.width) * l.channels;
    vkp::Buf<uint32_t> sums;
    vkp::Buf<uint16_t> out;
    if (!sums.alloc(3 * line) || !out.alloc(line)) return VKB_ERR_FAIL;
    auto row = [&](int y) { return pl + static_cast<size_t>(y) * line; };
    blend(l.width, l.height, l.channels, 0, l.height, sums.p, out.p, row,
          [&](int y, const uint16_t* blended) { std::memcpy(row(y), blended, sizeof(uint16_t) * line); });
    return 1;
  });
}

// Limits samples to low..high, both given as 8-bit levels and widened to the sample depth.
int ImageOp99(BitmapRecord* bitmap, int low, int high, int mode) {
  vkp::RecordCall("ImageOp99", bitmap, nullptr, {low, high, mode});
  // With bad levels, a null bitmap still reports the null code and not the parameter code.
  if (low < 0 || high > 255 || low > high) return bitmap ? VKB_ERR_PARAM : VKB_ERR_NULL;
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  // Plain 16-bit grey in place, only the region's runs.
  if (vkp::IsPlainGrey16(bitmap, L)) {
    // Levels 16 and 235, for example, become the limits 4112 and 60395.
    const uint16_t lo = static_cast<uint16_t>(Widen8(static_cast<uint32_t>(low), 65535));
    const uint16_t hi = static_cast<uint16_t>(Widen8(static_cast<uint32_t>(high), 65535));
    return vkp::InPlaceGrey16(bitmap, [&](auto row, auto) {
      // Each result depends on its own sample alone, so the rows can be split into bands without
      // scratch rows or a set order.
      VkbForEachRowBand(L.height, vkp::BandsFor(L.height, static_cast<size_t>(L.width)),
                        [&](int, int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
          uint16_t* r = row(y);
          vkp::ForEachRun(bitmap, y, [&](int from, int to) {
            for (int x = from; x < to; ++x) r[x] = r[x] < lo ? lo : (r[x] > hi ? hi : r[x]);
          });
        }
      });
      return 1;
    });
  }
  return OnPlane(bitmap, [&](uint16_t* pl, const Layout& l) {
    const uint32_t lo = Widen8(static_cast<uint32_t>(low), l.maxv), hi = Widen8(static_cast<uint32_t>(high), l.maxv);
    for (size_t i = 0; i < Samples(l); ++i) pl[i] = static_cast<uint16_t>(pl[i] < lo ? lo : (pl[i] > hi ? hi : pl[i]));
    return 1;
  });
}

// Stretches the range found in the region to the full 0..maxv of the samples.
int ImageOp102(BitmapRecord* bitmap, int, int, int, int) {
  int32_t lo = 0, hi = 0;
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (L.isSigned) return VKB_ERR_SIGNED;
  rc = ScanSampleRange(bitmap, &lo, &hi);
  if (rc != 1) return rc;
  // A flat image is left as it is and counts as success. This also keeps the divisor hi - lo above
  // zero.
  if (lo >= hi) return 1;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* pl, const Layout& l) {
    for (size_t i = 0; i < Samples(l); ++i) {
      // The range comes from the region only, so other samples of the plane may lie outside it and
      // are limited first.
      int64_t v = pl[i] < lo ? lo : (pl[i] > hi ? hi : pl[i]);
      // With lo 50, hi 200 and maxv 255, sample 100 becomes 50 * 255 / 150 = 85. The product needs
      // 64 bits, as 65535 * 65535 does not fit a signed 32-bit value.
      pl[i] = static_cast<uint16_t>((v - lo) * l.maxv / (hi - lo));
    }
    return 1;
  });
}

int ImageOp28(BitmapRecord* bitmap, int) {
  Layout L;
  return vkp::GetLayout(bitmap, &L);
}

int ImageOp61(BitmapRecord* bitmap, int radius) {
  vkp::RecordCall("ImageOp61", bitmap, nullptr, {radius});
  if (radius < 0 || radius > 127) return bitmap ? VKB_ERR_PARAM : VKB_ERR_NULL;
  // The radius becomes an odd kernel size with a centre pixel: 0 gives 1, and the limit of 127
  // gives 255.
  return SmoothFilterKernel(bitmap, 2 * radius + 1);
}

int ImageOp66(BitmapRecord* bitmap) {
  vkp::RecordCall("ImageOp66", bitmap, nullptr, {});
  return FillRegionHoles(bitmap);
}

int RadiusFilterImage(BitmapRecord* bitmap, int radius) { return ImageOp61(bitmap, radius); }

// Maps the input range window[1]..window[2] linearly to window[3]..window[4], in sample units. The
// call record reads six words before any check, so a non-null window must have at least that many.
int ImageOp58(BitmapRecord* bitmap, const int32_t* window, int flags) {
  if (window) vkp::RecordCall("ImageOp58", bitmap, nullptr, {window[0], window[1], window[2], window[3], window[4], window[5], flags});
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!window) return VKB_ERR_NULL;
  if (window[0] != 84) return VKB_ERR_SIZE;
  // Held in 64 bits, so that differences and products of full 32-bit settings do not overflow.
  const int64_t inLo = window[1], inHi = window[2], outLo = window[3], outHi = window[4];
  // The input range must rise, which keeps the divisor positive. The output range may fall and
  // then inverts the image: input 0..255 to output 255..0 turns 100 into 155.
  if (inLo >= inHi) return VKB_ERR_PARAM;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* pl, const Layout& l) {
    for (size_t i = 0; i < Samples(l); ++i) {
      int64_t v = pl[i] < inLo ? inLo : (pl[i] > inHi ? inHi : pl[i]);
      int64_t o = outLo + (v - inLo) * (outHi - outLo) / (inHi - inLo);
      // The output limits are not checked against the sample depth, so the result is limited here
      // before it is narrowed to 16 bits.
      pl[i] = static_cast<uint16_t>(o < 0 ? 0 : (o > l.maxv ? l.maxv : o));
    }
    return 1;
  });
}

// Replaces each sample with the strength of its local change, |gx| + |gy|, from the left/right and
// upper/lower neighbours of the same channel.
int EdgeDetectImage(BitmapRecord* bitmap, int, int, int, int, int) {
  return OnPlane(bitmap, [&](uint16_t* pl, const Layout& l) -> int {
    // Neighbours must be read from an untouched copy, because pl is overwritten in the same walk.
    vkp::Buf<uint16_t> src;
    if (!src.alloc(Samples(l))) return VKB_ERR_FAIL;
    std::memcpy(src.p, pl, Samples(l) * sizeof(uint16_t));
    const int w = l.width, h = l.height, ch = l.channels;
    auto at = [&](int x, int y, int c) {
      // Coordinates outside the image repeat the edge, so a border pixel is compared with itself
      // on that side.
      x = x < 0 ? 0 : (x >= w ? w - 1 : x);
      y = y < 0 ? 0 : (y >= h ? h - 1 : y);
      return static_cast<int64_t>(src.p[(static_cast<size_t>(y) * w + x) * ch + c]);
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < ch; ++c) {
          int64_t gx = at(x + 1, y, c) - at(x - 1, y, c), gy = at(x, y + 1, c) - at(x, y - 1, c);
          // Differences of -30 and 50 give 80. The sum can reach twice maxv, hence the limit on
          // the next line.
          int64_t v = (gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy);
          pl[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<uint16_t>(v > l.maxv ? l.maxv : v);
        }
    return 1;
  });
}

// Averages length samples along a line through each pixel. The angle is in hundredths of a degree,
// so 9000 is a right angle.
int DirectionalBlur(BitmapRecord* bitmap, int length, int angle, int) {
  if (length < 1 || length > 1000) return bitmap ? VKB_ERR_PARAM : VKB_ERR_NULL;
  return OnPlane(bitmap, [&](uint16_t* pl, const Layout& l) -> int {
    const int w = l.width, h = l.height, ch = l.channels;
    vkp::Buf<uint16_t> src;
    vkp::Buf<int32_t> dx, dy;
    if (!src.alloc(Samples(l)) || !dx.alloc(static_cast<size_t>(length)) || !dy.alloc(static_cast<size_t>(length)))
      return VKB_ERR_FAIL;
    std::memcpy(src.p, pl, Samples(l) * sizeof(uint16_t));
    const double a = angle * 3.14159265358979323846 / 18000.0;
    for (int k = 0; k < length; ++k) {
      // The integer halving centres odd lengths: 5 runs from -2 to 2. An even length reaches one
      // step further forward: 4 runs from -1 to 2.
      const double t = k - (length - 1) / 2;
      dx.p[k] = static_cast<int32_t>(std::lround(t * std::cos(a)));
      // Row numbers grow downwards, so the minus sign makes a positive angle climb towards lower
      // rows. The offsets are worked out once, as they are the same for each pixel.
      dy.p[k] = static_cast<int32_t>(-std::lround(t * std::sin(a)));
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < ch; ++c) {
          uint64_t s = 0;
          for (int k = 0; k < length; ++k) {
            int xx = x + dx.p[k], yy = y + dy.p[k];
            // Positions beyond the edge repeat the border pixel, so there are always length
            // samples to divide by.
            xx = xx < 0 ? 0 : (xx >= w ? w - 1 : xx);
            yy = yy < 0 ? 0 : (yy >= h ? h - 1 : yy);
            s += src.p[(static_cast<size_t>(yy) * w + xx) * ch + c];
          }
          // Half the length is added to round to nearest: a sum of 10 over 4 samples gives 12 / 4
          // = 3.
          pl[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<uint16_t>((s + length / 2) / length);
        }
    return 1;
  });
}

int ApplyImageFilter(BitmapRecord* bitmap, int filterCode, int) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  return (filterCode < 0 || filterCode > 0xFFFF) ? VKB_ERR_PARAM : 1;
}

// Applies a tone curve of four straight pieces. The first values of low, mid and high are the
// outputs at levels 64, 128 and 192, while the ends stay fixed at 0 and 255.
int ToneAdjustImage(BitmapRecord* bitmap, const int32_t* low, const int32_t* mid, const int32_t* high, int) {
  if (!bitmap || !low || !mid || !high) return VKB_ERR_NULL;
  const int xs[5] = {0, 64, 128, 192, 255};
  int ys[5] = {0, low[0], mid[0], high[0], 255};
  for (int& v : ys) v = v < 0 ? 0 : (v > 255 ? 255 : v);
  uint8_t curve[256];
  for (int v = 0; v < 256; ++v) {
    // The last piece is 63 levels wide, not 64, so that level 255 meets the fixed end exactly.
    int k = v < 64 ? 0 : v < 128 ? 1 : v < 192 ? 2 : 3;
    // With an output of 80 at level 64, level 32 becomes 80 * 32 / 64 = 40. The knots were limited
    // to 0..255, so points between them also fit a byte.
    curve[v] = static_cast<uint8_t>(ys[k] + (ys[k + 1] - ys[k]) * (v - xs[k]) / (xs[k + 1] - xs[k]));
  }
  return OnPlane(bitmap, [&](uint16_t* pl, const Layout& l) {
    // Deeper samples are reduced to 8 bits for the lookup and widened again, so the result has at
    // most 256 different values.
    for (size_t i = 0; i < Samples(l); ++i)
      pl[i] = static_cast<uint16_t>(Widen8(curve[vkp::To8(pl[i], l.maxv)], l.maxv));
    return 1;
  });
}

// Chooses the threshold from the region's brightness histogram: the lowest level at which the
// given percentage of pixels has been counted.
int AutoBinarizeImage(BitmapRecord* bitmap, int percent, int, int) {
  uint64_t bins[256];
  int rc = GetHistogram(bitmap, bins, 256, 0, 0, 0);
  if (rc != 1) return rc;
  if (percent < 0 || percent > 100) return VKB_ERR_PARAM;
  uint64_t total = 0;
  for (uint64_t b : bins) total += b;
  // The pixel count is rounded up: 10 percent of 255 pixels asks for 26.
  const uint64_t target = (total * static_cast<uint64_t>(percent) + 99) / 100;
  int t = 0;
  // Bin 0 is counted before the loop. A target of 0, from 0 percent or an empty region, therefore
  // stops at level 0.
  uint64_t run = bins[0];
  while (t < 255 && run < target) run += bins[++t];
  return ThresholdImage(bitmap, t, 255, 0, 0xFFFFFF, 0);
}

// Thins dark strokes by Zhang-Suen thinning: edge pixels are peeled off in two alternating passes
// until nothing changes. Pixels with a grey level below level count as ink, so 0 takes none and
// 256 takes all. Strokes come out at maxv on a background of 0.
int ThinImage(BitmapRecord* bitmap, int level) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  // Ink is taken only inside the region; the result covers the whole bitmap,
  // so that a reader sees nothing but the strokes.
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* pl, const Layout& l) -> int {
    const int w = l.width, h = l.height;
    // Both maps start zeroed, so pixels outside the region stay background.
    vkp::Buf<uint8_t> ink, del;
    if (!ink.alloc(static_cast<size_t>(w) * h, true) || !del.alloc(static_cast<size_t>(w) * h, true)) return VKB_ERR_FAIL;
    for (int y = 0; y < h; ++y)
      vkp::ForEachRun(bitmap, y, [&](int a, int b) {
        for (int x = a; x < b; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          ink.p[i] = Level8(l, pl + i * l.channels) < level ? 1 : 0;
        }
      });
    // Positions outside the image read as background, so strokes touching the border are thinned
    // like others.
    auto at = [&](int x, int y) -> int { return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : ink.p[static_cast<size_t>(y) * w + x]; };
    for (bool changed = true; changed;) {
      changed = false;
      for (int pass = 0; pass < 2; ++pass) {
        size_t marked = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            if (!at(x, y)) continue;
            // Neighbours P2..P9 clockwise from north.
            const int p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y), at(x + 1, y + 1),
                              at(x, y + 1), at(x - 1, y + 1), at(x - 1, y), at(x - 1, y - 1)};
            // b counts the ink neighbours, and a counts the steps from background to ink on the
            // way round. The index wraps, so the step from the last neighbour to the first is
            // included.
            int b = 0, a = 0;
            for (int k = 0; k < 8; ++k) {
              b += p[k];
              if (!p[k] && p[(k + 1) % 8]) ++a;
            }
            // Fewer than two ink neighbours means a stroke end or a lone dot, and more than six
            // means the inside of a stroke. When a is not 1, removing the pixel could split the
            // stroke.
            if (b < 2 || b > 6 || a != 1) continue;
            // Indexes 0, 2, 4 and 6 are north, east, south and west. The first pass peels the
            // south and east sides and the second the north and west, so a stroke shrinks evenly
            // and one two pixels thick does not vanish at once.
            const bool cond = pass == 0 ? (!(p[0] && p[2] && p[4]) && !(p[2] && p[4] && p[6]))
                                        : (!(p[0] && p[2] && p[6]) && !(p[0] && p[4] && p[6]));
            // Pixels are only marked here and erased after the pass, so each decision sees the
            // same image. Erasing at once would make the result depend on scan order.
            if (cond) { del.p[static_cast<size_t>(y) * w + x] = 1; ++marked; }
          }
        if (marked) {
          changed = true;
          for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
            if (del.p[i]) { ink.p[i] = 0; del.p[i] = 0; }
        }
      }
    }
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      for (int c = 0; c < l.channels; ++c) pl[i * l.channels + c] = static_cast<uint16_t>(ink.p[i] ? l.maxv : 0);
    return 1;
  }, true);
}

// 256 is one past the last bin, so the whole histogram is searched.
int HistogramMaxLevel(const uint32_t* histogram, int32_t* level) { return HistogramMaxBelow(histogram, 256, level); }
int HistogramMinLevel(const uint32_t* histogram, int32_t* level) { return HistogramMinUpdate(histogram, 0, level); }

// Finds the highest filled bin under below, which is itself excluded: with bins 10 and 200 filled,
// below = 200 gives 10. The level is -1 if none is found, also when below is 0 or less. The
// histogram needs 256 bins.
int HistogramMaxBelow(const uint32_t* histogram, int below, int32_t* level) {
  if (!histogram || !level) return VKB_ERR_NULL;
  *level = -1;
  for (int i = (below > 256 ? 256 : below) - 1; i >= 0; --i)
    if (histogram[i]) { *level = i; break; }
  return 1;
}

// Finds the lowest filled bin, with from included: bins 10 and 200 with from = 11 give 200. A
// negative start counts as 0, and a start past 255 leaves the level at -1.
int HistogramMinUpdate(const uint32_t* histogram, int from, int32_t* level) {
  if (!histogram || !level) return VKB_ERR_NULL;
  *level = -1;
  for (int i = from < 0 ? 0 : from; i < 256; ++i)
    if (histogram[i]) { *level = i; break; }
  return 1;
}

}  // extern "C"
