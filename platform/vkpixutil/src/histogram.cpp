// Histograms, sample ranges and the median window histograms.
#include "pixutil_internal.h"

#include <algorithm>
#include <climits>

static_assert(sizeof(MinMaxState) == 16, "MinMaxState is four 32-bit words");

namespace {

using vkp::Layout;

// Grey level 0..255 of pixel px for the histogram channel.
inline int LevelOf(const Layout& L, const uint16_t* px, int channel) {
  // Channels 1 to 3 pick one colour sample, while codes 0, 16 and 17 fall through to the
  // brightness of the three. A one-channel image ignores the code.
  if (L.channels == 3) {
    if (channel >= 1 && channel <= 3) return vkp::To8(px[channel - 1], L.maxv);
    return vkp::To8(vkp::Brightness(px[0], px[1], px[2]), L.maxv);
  }
  unsigned v = px[0];
  // Flipping the top bit puts signed samples in unsigned order: -32768 becomes 0, 0 becomes 32768
  // and 32767 becomes 65535, so the darkest value lands in level 0.
  if (L.isSigned && L.maxv == 65535) v ^= 0x8000u;
  return vkp::To8(static_cast<int>(v), L.maxv);
}

bool ChannelOk(int c) { return c == 0 || c == 16 || c == 17 || (c >= 1 && c <= 3); }

// Visits the region pixels of every row: f(y, canonRow, x0, x1) per run,
// canonRow holding the decoded row from column 0.
template <class F>
int ForEachRegionPixelRow(const BitmapRecord* bmp, const Layout& L, vkp::ProgressSink* sink, int ps, int pe, F f) {
  vkp::Buf<uint8_t> row;
  vkp::Buf<uint16_t> canon;
  if (!row.alloc(static_cast<size_t>(L.stride) + 8) ||
      !canon.alloc(static_cast<size_t>(L.width) * L.channels + 4))
    return VKB_ERR_FAIL;
  for (int y = 0; y < L.height; ++y) {
    // A first walk over the runs only finds out whether the row has one, so that rows outside the
    // region are not read at all.
    bool any = false;
    vkp::ForEachRun(bmp, y, [&](int, int) { any = true; });
    if (any) {
      int rc = vkp::ReadStoredRow(bmp, row.p, y);
      if (rc != 1) return rc;
      vkp::ForEachRun(bmp, y, [&](int a, int b) {
        // Each run is decoded to its own columns, so f can index canon by absolute x. Columns
        // outside the run hold leftovers and must not be read.
        vkp::DecodeRow<uint16_t>(L, row.p, a, b, canon.p + static_cast<size_t>(a) * L.channels);
        f(canon.p, a, b);
      });
    }
    if (sink) {
      // Progress moves from ps to pe by rows, counting skipped rows too: with ps 0, pe 100 and 200
      // rows, y = 99 reports 50, and the last row reports pe itself.
      int p = ps + static_cast<int>(static_cast<long>(pe - ps) * (y + 1) / L.height);
      // A report that returns anything but 1 stops the walk, and that code becomes the result.
      int rc = sink->Report(p);
      if (rc != 1) return rc;
    }
  }
  return 1;
}

int HistogramCore(const BitmapRecord* bitmap, uint64_t* bins, int channel, vkp::ProgressSink* sink, int ps, int pe) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!bins) return VKB_ERR_NULL;
  if (!ChannelOk(channel)) return VKB_ERR_PARAM;
  // Counting goes to a local table that is copied out only at the end, so a read error or a
  // stopped run leaves the caller's bins as they were.
  uint64_t local[256] = {};
  rc = ForEachRegionPixelRow(bitmap, L, sink, ps, pe, [&](const uint16_t* canon, int a, int b) {
    for (int x = a; x < b; ++x) ++local[LevelOf(L, canon + static_cast<size_t>(x) * L.channels, channel)];
  });
  if (rc != 1) return rc;
  std::memcpy(bins, local, sizeof(local));
  return 1;
}

}  // namespace

extern "C" {

int GetHistogram(const BitmapRecord* bitmap, uint64_t* bins, int binCount, int channel, int, int) {
  // The bin count is judged only when both pointers are set, so that a null bitmap or null bins
  // gets its own code from HistogramCore.
  if (bitmap && bins && binCount != 256) return VKB_ERR_PARAM;
  return HistogramCore(bitmap, bins, channel, nullptr, 0, 0);
}

// There is no size parameter here: bins must have room for 256 counters, as HistogramCore writes
// all of them on success.
int GetHistogramWide(const BitmapRecord* bitmap, uint64_t* bins, int channel, int progressStart, int progressEnd) {
  vkp::ProgressSink sink;
  sink.Capture();
  return HistogramCore(bitmap, bins, channel, &sink, progressStart, progressEnd);
}

int ScanSampleRange(const BitmapRecord* bitmap, int32_t* minimum, int32_t* maximum) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  const bool signed16 = L.isSigned && L.maxv == 65535 && L.channels == 1;
  bool seen = false;
  int32_t lo = 0, hi = 0;
  // Plain grey of 8 or 16 bits: the stored samples are the values, so the
  // runs are scanned straight from the stored rows (branch-free min / max).
  if (L.channels == 1 && !L.indexed && (L.depth == 8 || (L.depth == 16 && L.maxv == 65535))) {
    // Whole rows of directly addressable data are read in place.
    if (!bitmap->regionRuns && VkbIsAddressable(bitmap)) {
      // The access calls take a non-const bitmap; the rows are only read here.
      BitmapRecord* b = const_cast<BitmapRecord*>(bitmap);
      rc = BeginImageAccess(b, 0);
      if (rc != 1) return rc;
      // Once access has begun, each way out goes through EndImageAccess, which is handed the
      // result code.
      if (!b->pixelData) return EndImageAccess(b, 1, VKB_ERR_FAIL);
      int32_t mn = INT32_MAX, mx = INT32_MIN;
      for (int y = 0; y < L.height; ++y) {
        const uint8_t* row = b->pixelData + static_cast<size_t>(y) * L.stride;
        if (L.depth == 8) {
          // The row's minimum starts at the top of the range and its maximum at the bottom, so the
          // first sample replaces both. They are kept in the sample's own type and folded into the
          // 32-bit totals once per row.
          uint8_t a = 255, z = 0;
          for (int x = 0; x < L.width; ++x) {
            a = std::min(a, row[x]);
            z = std::max(z, row[x]);
          }
          mn = std::min<int32_t>(mn, a);
          mx = std::max<int32_t>(mx, z);
        } else if (signed16) {
          // Read as signed, the bits 0xFFFF are -1 and rank below 0; the unsigned branch would
          // take them as 65535.
          int16_t a = INT16_MAX, z = INT16_MIN;
          const int16_t* w = reinterpret_cast<const int16_t*>(row);
          for (int x = 0; x < L.width; ++x) {
            a = std::min(a, w[x]);
            z = std::max(z, w[x]);
          }
          mn = std::min<int32_t>(mn, a);
          mx = std::max<int32_t>(mx, z);
        } else {
          uint16_t a = 65535, z = 0;
          const uint16_t* w = reinterpret_cast<const uint16_t*>(row);
          for (int x = 0; x < L.width; ++x) {
            a = std::min(a, w[x]);
            z = std::max(z, w[x]);
          }
          mn = std::min<int32_t>(mn, a);
          mx = std::max<int32_t>(mx, z);
        }
      }
      if (minimum) *minimum = mn;
      if (maximum) *maximum = mx;
      return EndImageAccess(b, 1, 1);
    }
    vkp::Buf<uint8_t> row;
    if (!row.alloc(static_cast<size_t>(L.stride) + 8)) return VKB_ERR_FAIL;
    int32_t mn = INT32_MAX, mx = INT32_MIN;
    for (int y = 0; y < L.height; ++y) {
      bool any = false;
      vkp::ForEachRun(bitmap, y, [&](int, int) { any = true; });
      if (!any) continue;
      rc = vkp::ReadStoredRow(bitmap, row.p, y);
      if (rc != 1) return rc;
      vkp::ForEachRun(bitmap, y, [&](int a, int b) {
        // An empty run must not set seen, or a region without pixels would return the INT32 start
        // values.
        if (b <= a) return;
        seen = true;
        if (L.depth == 8) {
          const uint8_t* p = row.p;
          for (int x = a; x < b; ++x) {
            mn = std::min<int32_t>(mn, p[x]);
            mx = std::max<int32_t>(mx, p[x]);
          }
        } else {
          const uint8_t* p = row.p + 2 * static_cast<size_t>(a);
          for (int x = a; x < b; ++x, p += 2) {
            // The bytes are joined low byte first, which needs no alignment of the row buffer:
            // 0x34, 0x12 gives 0x1234.
            const uint16_t u = static_cast<uint16_t>(p[0] | (p[1] << 8));
            const int32_t v = signed16 ? static_cast<int16_t>(u) : static_cast<int32_t>(u);
            mn = std::min(mn, v);
            mx = std::max(mx, v);
          }
        }
      });
    }
    // With no pixel seen, lo and hi keep their zeros, so an empty region yields the range 0 to 0.
    if (seen) {
      lo = mn;
      hi = mx;
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
    return 1;
  }
  rc = ForEachRegionPixelRow(bitmap, L, nullptr, 0, 0, [&](const uint16_t* canon, int a, int b) {
    const size_t n = static_cast<size_t>(b - a) * L.channels;
    const uint16_t* p = canon + static_cast<size_t>(a) * L.channels;
    for (size_t i = 0; i < n; ++i) {
      int32_t v = signed16 ? static_cast<int16_t>(p[i]) : static_cast<int32_t>(p[i]);
      // The first sample sets both ends. From then on lo <= hi holds, so a sample below lo cannot
      // also be above hi and one test chain is enough.
      if (!seen) { lo = hi = v; seen = true; }
      else if (v < lo) lo = v;
      else if (v > hi) hi = v;
    }
  });
  if (rc != 1) return rc;
  if (minimum) *minimum = lo;
  if (maximum) *maximum = hi;
  return 1;
}

// Begins a running range: call this once, then ProcessMinMaxValue for each block of samples, then
// StopMinMaxValue. The signed flag matters for 16-bit samples only; 8-bit samples are read as
// unsigned.
int StartMinMaxValue(MinMaxState* state, int isSigned) {
  if (!state) return VKB_ERR_NULL;
  state->count = 0;
  state->minimum = 0;
  state->maximum = 0;
  state->isSigned = isSigned ? 1 : 0;
  return 1;
}

int ProcessMinMaxValue(MinMaxState* state, const void* samples, int count, int bitsPerSample) {
  // Null samples are accepted with a count of 0, so an empty block passes and changes nothing.
  if (!state || (!samples && count > 0)) return VKB_ERR_NULL;
  if (count < 0 || (bitsPerSample != 8 && bitsPerSample != 16)) return VKB_ERR_PARAM;
  for (int i = 0; i < count; ++i) {
    int32_t v;
    if (bitsPerSample == 8) {
      v = static_cast<const uint8_t*>(samples)[i];
    } else {
      uint16_t w;
      // Copying the two bytes lets samples start at an odd address; the value is taken in the
      // machine's own byte order.
      std::memcpy(&w, static_cast<const uint8_t*>(samples) + 2 * static_cast<size_t>(i), 2);
      v = state->isSigned ? static_cast<int16_t>(w) : static_cast<int32_t>(w);
    }
    // A count of 0 marks a fresh state, whose stored zeros must not take part in the comparison:
    // samples 5 and 9 give 5 to 9, not 0 to 9.
    if (state->count == 0) { state->minimum = state->maximum = v; }
    else if (v < state->minimum) state->minimum = v;
    else if (v > state->maximum) state->maximum = v;
    // The count stops at its maximum instead of wrapping. If it came back to 0, the next sample
    // would restart the range.
    if (state->count < INT32_MAX) ++state->count;
  }
  return 1;
}

// Reads the range without clearing the state, so more samples may follow. With none processed,
// both results are 0.
int StopMinMaxValue(MinMaxState* state, int32_t* minimum, int32_t* maximum) {
  if (!state) return VKB_ERR_NULL;
  if (minimum) *minimum = state->count ? state->minimum : 0;
  if (maximum) *maximum = state->count ? state->maximum : 0;
  return 1;
}

// Fills a 256-bin histogram for the n x n window around one sample. rows holds n row pointers, and
// offset is the sample's index within a row: offset 7, channel 1 and 3 samples per pixel give x =
// 2, and with r = 1 and n = 3 the window spans columns 1 to 3.
int InitMedianHistogram8(uint8_t** rows, int offset, uint32_t* histogram, int r, int, int n, int, int width,
                         int channel, int samplesPerPixel) {
  if (!rows || !histogram) return VKB_ERR_NULL;
  if (n < 1 || width < 1 || samplesPerPixel < 1 || channel < 0 || channel >= samplesPerPixel || r < 0)
    return VKB_ERR_PARAM;
  std::memset(histogram, 0, 256 * sizeof(uint32_t));
  const int x = (offset - channel) / samplesPerPixel;
  for (int i = 0; i < n; ++i) {
    const uint8_t* row = rows[i];
    if (!row) return VKB_ERR_NULL;
    for (int c = x - r; c <= x - r + n - 1; ++c) {
      // Columns beyond either side repeat the edge pixel, so the bins add up to n * n wherever the
      // window lies.
      int cc = c < 0 ? 0 : (c >= width ? width - 1 : c);
      ++histogram[row[static_cast<size_t>(cc) * samplesPerPixel + channel]];
    }
  }
  return 1;
}

// Same window as the 8-bit version, but histogram needs 256 * 257 counters: one group of 257 per
// high byte, with 256 low-byte bins followed by the group's total.
int InitMedianHistogram16(uint16_t** rows, int offset, uint32_t* histogram, int r, int, int n, int, int width,
                          int channel, int samplesPerPixel) {
  if (!rows || !histogram) return VKB_ERR_NULL;
  if (n < 1 || width < 1 || samplesPerPixel < 1 || channel < 0 || channel >= samplesPerPixel || r < 0)
    return VKB_ERR_PARAM;
  std::memset(histogram, 0, 256 * 257 * sizeof(uint32_t));
  const int x = (offset - channel) / samplesPerPixel;
  for (int i = 0; i < n; ++i) {
    const uint16_t* row = rows[i];
    if (!row) return VKB_ERR_NULL;
    for (int c = x - r; c <= x - r + n - 1; ++c) {
      int cc = c < 0 ? 0 : (c >= width ? width - 1 : c);
      unsigned v = row[static_cast<size_t>(cc) * samplesPerPixel + channel];
      // For v = 0x1234 the high byte is 18 and the low byte 52, so bin 18 * 257 + 52 = 4678 and
      // the group total at 4882 both go up. The two must stay in step, as the total lets a search
      // skip a whole group.
      ++histogram[(v >> 8) * 257 + (v & 255)];
      ++histogram[(v >> 8) * 257 + 256];
    }
  }
  return 1;
}

}  // extern "C"
