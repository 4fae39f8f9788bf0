// Regions made from pixels: the white pixels of a mask and the wand (an
// 8-connected flood fill over colours within tolerances of a seed).
#include "run_rows.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

using vkpaint::RunRows;

namespace {

// Decodes stored rows into three channels per pixel (red, green, blue), in
// 8-bit units or, for 16-bit grey and 48/64-bit colour, 16-bit units.
class RowDecoder {
 public:
  // The buffer is a little longer than one stored row, and a negative stride counts as 0 for its
  // size.
  explicit RowDecoder(const BitmapRecord* b) : b_(b), raw_(size_t(std::max(b->rowStride, 0)) + 8) {
    const int d = b->bitDepth;
    // 16-bit pixels are read as grey samples just for channel order 2. Other 16-bit layouts, and
    // 12-bit pixels, are neither wide nor direct, so read() fetches them through ReadPixelColor in
    // 8-bit units.
    wide_ = (d == 16 && b->channelOrder == 2) || d == 48 || d == 64;
    direct_ = d == 1 || d == 2 || d == 4 || d == 8 || (d == 16 && b->channelOrder == 2) ||
              d == 24 || d == 32 || d == 48 || d == 64;
  }
  bool wide() const { return wide_; }
  int maxValue() const { return wide_ ? 65535 : 255; }

  // rgb receives 3 values per pixel. false when the row cannot be read.
  bool read(int32_t y, std::vector<int32_t>& rgb) {
    const int32_t w = b_->pixelWidth;
    rgb.resize(size_t(w) * 3);
    if (!direct_) {
      for (int32_t x = 0; x < w; ++x) {
        COLORREF c = ReadPixelColor(b_, y, x);
        // This value marks a pixel without a readable colour. One such pixel fails the whole row,
        // and the callers then give up without changing the region.
        if (c == 0xFFFFFFFFu) return false;
        rgb[3 * x] = GetRValue(c);
        rgb[3 * x + 1] = GetGValue(c);
        rgb[3 * x + 2] = GetBValue(c);
      }
      return true;
    }
    if (ReadImageRow(b_, raw_.data(), y, b_->rowStride) < 1) return false;
    const int d = b_->bitDepth;
    const uint8_t* p = raw_.data();
    if (d <= 8) {
      const int per = 8 / d, mask = (1 << d) - 1;
      for (int32_t x = 0; x < w; ++x) {
        // The leftmost pixel sits in the highest bits of its byte. With 4 bits, x = 0 gives shift
        // 4 and x = 1 gives shift 0.
        int shift = 8 - d * (x % per + 1);
        int v = (p[x / per] >> shift) & mask;
        // An index beyond the palette, or a bitmap without one, falls through to the grey scale
        // below, so the palette is not read past its end.
        if (b_->paletteEntries && uint32_t(v) < b_->paletteCount) {
          const RGBQUAD& q = b_->paletteEntries[v];
          rgb[3 * x] = q.rgbRed;
          rgb[3 * x + 1] = q.rgbGreen;
          rgb[3 * x + 2] = q.rgbBlue;
        } else {
          // Spreads the sample over 0..255 so that the highest value is white at each depth: with
          // 2 bits, 1 becomes 85 and 3 becomes 255.
          int g = v * 255 / mask;
          rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = g;
        }
      }
    } else if (d == 16) {
      for (int32_t x = 0; x < w; ++x) {
        // Samples are stored low byte first and put together by hand, which does not depend on the
        // machine's byte order or on alignment.
        int v = p[2 * x] | (p[2 * x + 1] << 8);
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = v;
      }
    } else {
      const bool bgr = b_->channelOrder == 1;
      // The step covers the full pixel, so the fourth channel of 32-bit and 64-bit pixels is
      // skipped and has no part in comparisons.
      const int step = d / 8, word = (d >= 48) ? 2 : 1;
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* q = p + size_t(x) * step;
        int c0, c1, c2;
        if (word == 2) {
          c0 = q[0] | (q[1] << 8);
          c1 = q[2] | (q[3] << 8);
          c2 = q[4] | (q[5] << 8);
        } else {
          c0 = q[0];
          c1 = q[1];
          c2 = q[2];
        }
        rgb[3 * x] = bgr ? c2 : c0;
        rgb[3 * x + 1] = c1;
        rgb[3 * x + 2] = bgr ? c0 : c2;
      }
    }
    return true;
  }

 private:
  const BitmapRecord* b_;
  std::vector<uint8_t> raw_;
  bool wide_ = false, direct_ = false;
};

// Callers run this before they build a RowDecoder. It guarantees stored pixels, a positive size
// and a depth the decoder can handle, including 12 bits through its slow path.
int CheckPixels(const BitmapRecord* b) {
  if (!(b->stateFlags & VKB_STATE_ALLOCATED)) return VKB_ERR_NOTALLOC;
  if (b->pixelWidth <= 0 || b->pixelHeight <= 0) return VKB_ERR_PARAM;
  switch (b->bitDepth) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32: case 48: case 64:
      return VKB_OK;
    default:
      return VKB_ERR_DEPTH;
  }
}

// Per-channel tolerances in the decoder's units (red, green, blue).
void Tolerances(uint32_t t, bool wide, int out[3]) {
  if (t & VKP_WAND_TOL16) {
    int v = int(t & 0xFFFF);
    // The single 16-bit tolerance is cut to its high byte for 8-bit samples: 0x1234 becomes 0x12.
    if (!wide) v >>= 8;
    out[0] = out[1] = out[2] = v;
    return;
  }
  // 257 maps the 8-bit range exactly onto the 16-bit one, since 255 * 257 = 65535; a tolerance of
  // 10 becomes 2570.
  int k = wide ? 257 : 1;
  out[0] = int(t & 0xFF) * k;
  out[1] = int((t >> 8) & 0xFF) * k;
  out[2] = int((t >> 16) & 0xFF) * k;
}

}  // namespace

// Mask pixels are taken at their own coordinates, so the mask may differ in size from the bitmap:
// the transform, if there is one, places them and the clip removes what falls outside. A pixel
// counts only if all three channels are at full value; near-white is left out.
extern "C" int SetImageRegionMask(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                  const BitmapRecord* mask, int mode) {
  if (!bitmap || !mask) return VKB_ERR_NULL;
  if (!vkpaint::ValidMode(mode)) return VKB_ERR_PARAM;
  int rc = CheckPixels(mask);
  if (rc != VKB_OK) return rc;
  try {
    RowDecoder dec(mask);
    const int white = dec.maxValue();
    std::vector<int32_t> rgb, runs;
    RunRows shape;
    for (int32_t y = 0; y < mask->pixelHeight; ++y) {
      if (!dec.read(y, rgb)) return VKB_ERR_FAIL;
      runs.clear();
      bool in = false;
      // Goes one step past the last pixel, where w is false, to close a run that touches the right
      // edge. For white, white, black, white the changes at 0, 2, 3 and 4 give [0,2) and [3,4).
      for (int32_t x = 0; x <= mask->pixelWidth; ++x) {
        bool w = x < mask->pixelWidth && rgb[3 * x] == white && rgb[3 * x + 1] == white &&
                 rgb[3 * x + 2] == white;
        if (w != in) {
          runs.push_back(x);
          in = w;
        }
      }
      shape.appendRow(y, runs.data(), runs.size());
    }
    // The transform comes before the clip for the same reason as in the other setters: it may move
    // pixels into the bitmap.
    if (!vkpaint::ApplyTransform(transform, bitmap, shape)) return VKB_ERR_PARAM;
    shape = vkpaint::Clip(shape, bitmap->pixelWidth, bitmap->pixelHeight);
    return vkpaint::ApplyShape(bitmap, shape, mode);
  } catch (const std::bad_alloc&) {
    return VKB_ERR_FAIL;
  }
}

namespace {
std::atomic<VkpaintCallRecorder> gRecorder{nullptr};
std::atomic<void*> gRecorderUser{nullptr};
}  // namespace

extern "C" void VkpaintSetCallRecorderForTest(VkpaintCallRecorder recorder, void* user) {
  // The user pointer is stored first, so that a wand call which acquires the new recorder also
  // sees this pointer or a later one. A null recorder turns recording off.
  gRecorderUser.store(user, std::memory_order_release);
  gRecorder.store(recorder, std::memory_order_release);
}

extern "C" int SetImageRegionWand(BitmapRecord* bitmap, int x, int y, uint32_t lowerTolerance,
                                  uint32_t upperTolerance, int mode) {
  // Recording comes before the argument checks, so rejected calls are reported too.
  if (const VkpaintCallRecorder r = gRecorder.load(std::memory_order_acquire)) {
    const int32_t args[5] = {x, y, static_cast<int32_t>(lowerTolerance), static_cast<int32_t>(upperTolerance), mode};
    r(gRecorderUser.load(std::memory_order_acquire), "SetImageRegionWand", args, 5);
  }
  if (!bitmap) return VKB_ERR_NULL;
  if (!vkpaint::ValidMode(mode)) return VKB_ERR_PARAM;
  int rc = CheckPixels(bitmap);
  if (rc != VKB_OK) return rc;
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  if (x < 0 || y < 0 || x >= W || y >= H) return VKB_ERR_PARAM;
  try {
    RowDecoder dec(bitmap);
    int lo[3], hi[3];
    Tolerances(lowerTolerance, dec.wide(), lo);
    Tolerances(upperTolerance, dec.wide(), hi);
    std::vector<int32_t> rgb;
    if (!dec.read(y, rgb)) return VKB_ERR_FAIL;
    int minC[3], maxC[3];
    for (int c = 0; c < 3; ++c) {
      // The limits are fixed from the seed's colour, so a slow gradient stops once it has drifted
      // too far from the seed, however small each step is. They may pass the sample range: seed 10
      // with tolerance 20 gives a lower limit of -10. They must be taken now, because row() reuses
      // rgb.
      minC[c] = rgb[3 * x + c] - lo[c];
      maxC[c] = rgb[3 * x + c] + hi[c];
    }
    // Per row, computed on first touch: 0 outside the tolerances, 1 inside
    // and not yet filled, 2 filled.
    std::vector<std::vector<uint8_t>> state(static_cast<size_t>(H));
    bool readFailed = false;
    // Rows are decoded when the fill first reaches them, so a small fill does not read the whole
    // bitmap. The returned references stay valid while other rows are loaded, because the outer
    // vector keeps its size.
    auto row = [&](int32_t r) -> std::vector<uint8_t>& {
      std::vector<uint8_t>& s = state[r];
      if (s.empty()) {
        s.assign(size_t(W), 0);
        if (!dec.read(r, rgb)) {
          // The lambda returns a reference and cannot report an error, so it sets this flag, which
          // the fill tests before it goes on.
          readFailed = true;
          return s;
        }
        for (int32_t i = 0; i < W; ++i) {
          bool in = true;
          for (int c = 0; c < 3 && in; ++c) {
            int v = rgb[3 * i + c];
            in = v >= minC[c] && v <= maxC[c];
          }
          s[i] = in ? 1 : 0;
        }
      }
      return s;
    };
    std::vector<std::vector<int32_t>> spans(static_cast<size_t>(H));
    std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
    while (!stack.empty() && !readFailed) {
      auto [sx, sy] = stack.back();
      stack.pop_back();
      std::vector<uint8_t>& s = row(sy);
      // Pixels are not marked when pushed, so one stretch can be on the stack several times.
      // Entries that an earlier span has already filled are dropped here.
      if (s[sx] != 1) continue;
      int32_t l = sx, r = sx;
      while (l > 0 && s[l - 1] == 1) --l;
      while (r + 1 < W && s[r + 1] == 1) ++r;
      // Marking the whole span as filled keeps it from being taken again; this is what makes the
      // fill end.
      std::fill(s.begin() + l, s.begin() + r + 1, uint8_t(2));
      spans[sy].push_back(l);
      spans[sy].push_back(r + 1);
      // 8-connected: the neighbouring rows from one column left to one right.
      for (int32_t ny : {sy - 1, sy + 1}) {
        if (ny < 0 || ny >= H) continue;
        std::vector<uint8_t>& n = row(ny);
        if (readFailed) break;
        // One extra column on each side takes in the diagonal neighbours; the limits keep it
        // within the row.
        int32_t a = std::max(l - 1, 0), b = std::min(r + 1, W - 1);
        for (int32_t i = a; i <= b; ++i) {
          // Pushes one pixel for each stretch of matching ones, as the fill widens it both ways
          // when popped. For 1 1 0 1 the pixels at 0 and 3 are pushed. The first column is pushed
          // even if its stretch began further left.
          if (n[i] == 1 && (i == a || n[i - 1] != 1)) stack.push_back({i, ny});
        }
      }
    }
    if (readFailed) return VKB_ERR_FAIL;
    RunRows shape;
    std::vector<int32_t> merged;
    for (int32_t r = 0; r < H; ++r) {
      std::vector<int32_t>& v = spans[r];
      if (v.empty()) continue;
      // Spans of one row never overlap; sort them as pairs.
      std::vector<std::pair<int32_t, int32_t>> p;
      for (size_t i = 0; i < v.size(); i += 2) p.push_back({v[i], v[i + 1]});
      // The fill finds the spans of a row in any order, for instance when it returns to a row from
      // below, so they are put in column order first.
      std::sort(p.begin(), p.end());
      std::vector<int32_t> flat;
      for (auto& q : p) {
        flat.push_back(q.first);
        flat.push_back(q.second);
      }
      vkpaint::CombineRow(flat, {}, vkpaint::SetOp::Or, merged);
      shape.appendRow(r, merged.data(), merged.size());
    }
    // No clip is needed, as each span was found inside the bitmap.
    return vkpaint::ApplyShape(bitmap, shape, mode);
  } catch (const std::bad_alloc&) {
    return VKB_ERR_FAIL;
  }
}

namespace {

// The pixels whose channels lie within [lo, hi] (8-bit units, red first).
int SetColorRange(BitmapRecord* bitmap, const int lo[3], const int hi[3], int mode) {
  if (!bitmap) return VKB_ERR_NULL;
  if (!vkpaint::ValidMode(mode)) return VKB_ERR_PARAM;
  int rc = CheckPixels(bitmap);
  if (rc != VKB_OK) return rc;
  try {
    RowDecoder dec(bitmap);
    // The limits are in 8-bit units, so a limit of 255 matches 16-bit samples from 65280 to 65535.
    const int shift = dec.wide() ? 8 : 0;  // compare 16-bit samples by their high byte
    std::vector<int32_t> rgb, runs;
    RunRows shape;
    for (int32_t y = 0; y < bitmap->pixelHeight; ++y) {
      if (!dec.read(y, rgb)) return VKB_ERR_FAIL;
      runs.clear();
      bool in = false;
      for (int32_t x = 0; x <= bitmap->pixelWidth; ++x) {
        bool m = x < bitmap->pixelWidth;
        // Both limits are inclusive and all channels must match. If low is above high in a
        // channel, no pixel qualifies and the shape is empty.
        for (int c = 0; c < 3 && m; ++c) {
          int v = rgb[3 * x + c] >> shift;
          m = v >= lo[c] && v <= hi[c];
        }
        if (m != in) {
          runs.push_back(x);
          in = m;
        }
      }
      shape.appendRow(y, runs.data(), runs.size());
    }
    return vkpaint::ApplyShape(bitmap, shape, mode);
  } catch (const std::bad_alloc&) {
    return VKB_ERR_FAIL;
  }
}

}  // namespace

extern "C" int SetImageRegionColor(BitmapRecord* bitmap, COLORREF color, int mode) {
  const int c[3] = {GetRValue(color), GetGValue(color), GetBValue(color)};
  // The same colour serves as both limits, so 8-bit samples must match exactly.
  return SetColorRange(bitmap, c, c, mode);
}

extern "C" int SetImageRegionColorRange(BitmapRecord* bitmap, COLORREF low, COLORREF high,
                                        int mode) {
  const int lo[3] = {GetRValue(low), GetGValue(low), GetBValue(low)};
  const int hi[3] = {GetRValue(high), GetGValue(high), GetBValue(high)};
  return SetColorRange(bitmap, lo, hi, mode);
}

// Builds a 1-bit image of the bitmap's size with set bits inside the region. The work is done in a
// local record that is copied out only at the end, so on failure the caller's record is unchanged.
// Its former contents are not looked at or released.
extern "C" int CreateRegionMaskImage(const BitmapRecord* bitmap, BitmapRecord* mask) {
  if (!bitmap || !mask) return VKB_ERR_NULL;
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  BitmapRecord m;
  int rc = CreateImage(&m, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, 1, 0, nullptr, 1,
                       nullptr, 0);
  if (rc != VKB_OK) return rc;
  try {
    std::vector<uint8_t> row(size_t(std::max(m.rowStride, 0)));
    const RunList* l = bitmap->regionRuns;
    for (int32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), uint8_t(0));
      auto setRun = [&](int32_t s, int32_t e) {
        // A run may reach past the bitmap's edges; without these limits the loop would write
        // outside the row buffer.
        s = std::max(s, 0);
        e = std::min(e, w);
        // The highest bit is the leftmost pixel: x = 10 sets 0x20 in byte 1.
        for (int32_t x = s; x < e; ++x) row[x >> 3] |= uint8_t(0x80u >> (x & 7));
      };
      if (!l) {
        // No region means that everything is selected, so each pixel is set.
        setRun(0, w);
      } else {
        if (y >= l->boundsTop && y < l->boundsBottom && l->rowIndex && l->runs) {
          uint32_t i = uint32_t(y - l->boundsTop);
          // The same index checks as in IsPointInImageRegion; a row that fails them stays zero, so
          // mask and point test agree.
          if ((uint64_t(i) + 1) * 8 <= l->rowIndexBytes) {
            uint32_t n = l->rowIndex[2 * i] & ~1u, off = l->rowIndex[2 * i + 1];
            if ((off & 3) == 0 && uint64_t(off) + uint64_t(n) * 4 <= l->runBytes)
              for (uint32_t j = 0; j < n; j += 2) setRun(l->runs[off / 4 + j], l->runs[off / 4 + j + 1]);
          }
        }
      }
      rc = WriteImageRow(&m, row.data(), y, m.rowStride);
      if (rc < 1) {
        FreeImageData(&m);
        // A negative result is an error code and is passed on, while 0 is turned into VKB_ERR_FAIL
        // so that the caller does not take it for a valid mask.
        return rc < 0 ? rc : VKB_ERR_FAIL;
      }
    }
  } catch (const std::bad_alloc&) {
    FreeImageData(&m);
    return VKB_ERR_FAIL;
  }
  *mask = m;
  return VKB_OK;
}
