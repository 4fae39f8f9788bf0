// Multi-level Otsu quantisation of a bitmap's grey values.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

// The Otsu level of bins lo..hi: the t with the largest between-class
// variance (the first one on ties), lo when no t separates two classes.
int SliceLevel(const uint32_t* histogram, int lo, int hi) {
  // First pass: n is the pixel total of the bins lo..hi and s the sum of their values, so the
  // second pass can derive the upper class by subtraction instead of rescanning.
  uint64_t n = 0;
  float s = 0.0f;
  for (int t = lo; t <= hi; ++t) {
    n += histogram[t];
    s += static_cast<float>(t) * static_cast<float>(histogram[t]);
  }
  int level = lo;
  float best = 0.0f;
  uint64_t w0 = 0;
  float s0 = 0.0f;
  for (int t = lo; t <= hi; ++t) {
    w0 += histogram[t];
    // Skipping s0 here loses nothing: while w0 is 0, the bins so far were empty. It also keeps w0
    // from being a zero divisor.
    if (w0 == 0) continue;
    const uint64_t w1 = n - w0;
    // No pixels are left above t, so m1 would divide by zero, and later bins could not split the
    // slice either.
    if (w1 == 0) break;
    s0 += static_cast<float>(t) * static_cast<float>(histogram[t]);
    const float m0 = s0 / static_cast<float>(w0);
    const float m1 = (s - s0) / static_cast<float>(w1);
    const float variance = static_cast<float>(w1) * static_cast<float>(w0) * (m0 - m1) * (m0 - m1);
    // With 3 pixels at 2 and 1 at 6, t = 2 gives 1 * 3 * (2 - 6)^2 = 48. Bins 3 to 5 tie with it,
    // so the level stays 2.
    if (variance > best) {
      best = variance;
      level = t;
    }
  }
  return level;
}

}  // namespace

VKIP_API(int) V_OtsuThreshold(BitmapRecord* bitmap, int classCount) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (classCount < 2 || classCount > 255) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckDepth(bitmap, {8, 12, 16, 24, 32}, VKIP_ERR_OTSUDEPTH));

  // Saved before the grey conversion; it selects the 8- or 16-bit path and whether the colour
  // depth is restored at the end.
  const int entryDepth = bitmap->bitDepth;
  // From here on, exits go through the frame, by f.Finish or VKIP_FRAME_TRY, no longer by a plain
  // return.
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  VKIP_FRAME_TRY(f, f.Report(5));
  // The histogram reads pixels as unsigned, which would sort negative values above the positive
  // ones.
  if (vkip::IsSigned(bitmap))
    VKIP_FRAME_TRY(f, vkip::Muted([&] { return ConvertSignedToUnsigned(bitmap, 0, 0); }));
  const bool deep = entryDepth == 12 || entryDepth == 16;
  if (deep) bitmap->stateFlags &= ~VKB_STATE_DISPLAYWIN;
  VKIP_FRAME_TRY(f, vkip::Muted([&] { return ConvertToGray(bitmap, deep ? 16 : 8); }));
  uint32_t colours = 0;
  VKIP_FRAME_TRY(f, vkip::Muted([&] { return CountImageColors(bitmap, &colours, 0); }));
  if (colours <= static_cast<uint32_t>(classCount)) {
    VKIP_FRAME_TRY(f, f.Report(100));
    return f.Finish(VKIP_OK);
  }
  VKIP_FRAME_TRY(f, f.Report(15));

  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  const int bins = deep ? 65536 : 256;
  vkip::ScopedBlock<uint8_t> buffer(VK_ALLOC(static_cast<size_t>(height) * stride, 1));
  if (!buffer) return f.Finish(VKIP_ERR_FAIL);
  VKIP_FRAME_TRY(f, CopyBitmapToBuffer(bitmap, buffer.get()));
  vkip::ScopedBlock<uint32_t> histogram(VK_ALLOC_ZEROED(bins, sizeof(uint32_t)));
  vkip::ScopedBlock<int32_t> levels(VK_ALLOC_ZEROED(classCount, sizeof(int32_t)));
  vkip::ScopedBlock<int32_t> classOf(VK_ALLOC_ZEROED(bins, sizeof(int32_t)));
  if (!histogram || !levels || !classOf) return f.Finish(VKIP_ERR_FAIL);

  int smallest = 0x7FFFFFFF, largest = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = buffer.get() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // 16-bit pixels are stored low byte first: bytes 0x34, 0x12 give bin 0x1234.
      const int v = deep ? (row[2 * x] | (row[2 * x + 1] << 8)) : row[x];
      ++histogram[v];
      if (v < smallest) smallest = v;
      if (v > largest) largest = v;
    }
  }
  VKIP_FRAME_TRY(f, f.Report(25));

  const int range = largest - smallest;
  // Two classes need one threshold over the whole range; otherwise each class gets its own slice
  // and level.
  const int slices = classCount == 2 ? 1 : classCount;
  for (int i = 0; i < slices; ++i) {
    const int p = static_cast<int>(100.0f * static_cast<float>(i) / static_cast<float>(slices));
    VKIP_FRAME_TRY(f, f.Report(25 + p < 60 ? 25 + p : 60));
    // Values 10..210 in 4 classes give slices 10..60, 60..110, 110..160 and 160..210; neighbours
    // share their border bin, and the last hi does not pass largest.
    const int lo = smallest + static_cast<int>(static_cast<int64_t>(i) * range / slices);
    const int hi = lo + range / slices;
    levels[i] = SliceLevel(histogram.get(), lo, hi);
  }

  // out shares memory with levels, so for two classes classOf must be filled before levels[0] is
  // overwritten with the output value 0.
  int32_t* out = levels.get();
  if (classCount == 2) {
    for (int v = 0; v < bins; ++v) classOf[v] = v >= levels[0] ? 1 : 0;
    out[0] = 0;
    out[1] = deep ? 65535 : 255;
  } else {
    // Values outside smallest..largest do not occur in the buffer, so their zeroed classOf entries
    // are not looked up.
    for (int v = smallest; v <= largest; ++v) {
      const int q = static_cast<int>(100.0f * static_cast<float>(v) / static_cast<float>(largest));
      VKIP_FRAME_TRY(f, f.Report(60 + q < 90 ? 60 + q : 90));
      int best = 0;
      int bestDistance = std::abs(levels[0] - v);
      for (int j = 1; j < classCount; ++j) {
        const int d = std::abs(levels[j] - v);
        // The strict comparison leaves ties with the earlier level: between 40 and 60, the value
        // 50 goes to 40.
        if (d < bestDistance) {
          bestDistance = d;
          best = j;
        }
      }
      classOf[v] = best;
    }
  }

  // Pixels are replaced in place by their class's output value; any row padding goes back as it
  // was read.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer.get() + static_cast<size_t>(y) * stride;
    if (deep) {
      for (int x = 0; x < width; ++x) {
        const int v = out[classOf[row[2 * x] | (row[2 * x + 1] << 8)]];
        row[2 * x] = static_cast<uint8_t>(v & 0xFF);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(out[classOf[row[x]]]);
    }
  }
  BeginImageAccess(bitmap, 0);
  // The result is checked only after EndImageAccess, so access is also closed when the copy fails.
  const int written = CopyBufferToBitmap(bitmap, buffer.get());
  EndImageAccess(bitmap, 1, 1);
  VKIP_FRAME_TRY(f, written);
  MarkImageChanged(bitmap);
  // Released now, not at scope end, so the working memory is free before the depth conversion.
  buffer.reset();
  histogram.reset();
  levels.reset();
  classOf.reset();
  if (entryDepth == 24 || entryDepth == 32)
    VKIP_FRAME_TRY(f, vkip::Muted([&] {
                     return ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, entryDepth, 1, 0,
                                               nullptr, 0, 0, 0);
                   }));
  VKIP_FRAME_TRY(f, f.Report(100));
  return f.Finish(VKIP_OK);
}
