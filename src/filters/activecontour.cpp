// Colour-type classification: two-tone page, grey picture or colour picture.
//
// The decision is made on a prepared copy, so the caller's bitmap is never
// touched. A colour copy is first scanned for runs of coloured pixels; a
// picture whose mean run spread stays low (or a grey copy) is then judged by
// the share of its pixels at the dark and light ends of the grey scale.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

constexpr int kTwoTone = 1, kGrey = 2, kColour = 3;

// Mean spread of the coloured runs of every row. A pixel is coloured when
// the largest of its first three samples exceeds the smallest by more than
// 15 (3825 for 16-bit samples); each run that ends inside its row counts
// its spreads less its largest one, so a lone coloured pixel counts 0, and a
// run reaching the row's end counts all of its spreads.
int ScanColorSpread(BitmapRecord* copy, uint32_t* type, int32_t* value, uint32_t flags) {
  ScopedRowReader reader;
  VKIP_TRY(reader.Open(copy, VKP_MODE_SAMPLES));
  ScopedBlock<uint8_t> row(AllocRowBuffer(reader.get()));
  if (!row) return VKIP_ERR_FAIL;
  int s = GetReaderSamplesPerPixel(reader.get());
  const bool wide = GetReaderBitsPerSample(reader.get()) == 16;
  // 24- and 32-bit rows hold the three channels of each pixel first (in
  // some order, which the spread does not see): read as stored.
  const bool stored = (copy->bitDepth == 24 || copy->bitDepth == 32) && s == 3;
  ScopedBlock<uint8_t> storedRow;
  if (stored) {
    storedRow.reset(VK_ALLOC(static_cast<size_t>(copy->rowStride) + 8u, 1));
    if (!storedRow) return VKIP_ERR_FAIL;
    s = copy->bitDepth / 8;
  }
  const int width = copy->pixelWidth, height = copy->pixelHeight;
  const int32_t limit = wide ? 3825 : 15;
  int64_t total = 0;
  for (int y = 0; y < height; ++y) {
    const bool read = stored ? ReadImageRow(copy, storedRow.get(), y, copy->rowStride) == VKIP_OK
                             : ReadRow(reader.get(), row.get(), y, nullptr, nullptr) == VKIP_OK;
    if (!read) return VKIP_ERR_FAIL;
    int64_t rowSum = 0;
    int32_t runMax = 0;
    auto visit = [&](int32_t a, int32_t b, int32_t c) {
      const int32_t spread = std::max({a, b, c}) - std::min({a, b, c});
      if (spread > limit) {
        rowSum += spread;
        runMax = std::max(runMax, spread);
      } else {
        rowSum -= runMax;
        runMax = 0;
      }
    };
    if (s < 3) continue;  // one sample a pixel has no spread
    if (wide) {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(row.get());
      for (int x = 0; x < width; ++x, p += s) visit(p[0], p[1], p[2]);
    } else {
      const uint8_t* p = stored ? storedRow.get() : row.get();
      for (int x = 0; x < width; ++x, p += s) visit(p[0], p[1], p[2]);
    }
    total += rowSum;
  }
  double m = static_cast<double>(total) / (static_cast<double>(width) * static_cast<double>(height));
  if (wide) m /= 255.0;
  const double limitMean = (flags & 1u) ? 0.1 : 3.5;
  if (m > limitMean) {
    *type = kColour;
    if (value) {
      const double graded = std::trunc(m - 3.5 + 0.5) * 50.0;
      *value = static_cast<int32_t>(std::clamp(graded, 50.0, 100.0));
    }
  } else {
    *type = kGrey;
  }
  return VKIP_OK;
}

// Two-tone when more than 85 % (75 % with flags bit 1) of the pixels lie at
// levels 0..34 or 220..255; otherwise grey, graded by the share of pixels
// that are not pure black or pure white.
int ClassifyGrayHistogram(BitmapRecord* copy, uint32_t* type, int32_t* value, uint32_t flags) {
  uint64_t bins[256] = {};
  VKIP_TRY(GetHistogram(copy, bins, 256, 0, 0, 0));
  const double pixels = static_cast<double>(copy->pixelWidth) * static_cast<double>(copy->pixelHeight);
  uint64_t extreme = 0;
  for (int i = 0; i <= 34; ++i) extreme += bins[i];
  for (int i = 220; i <= 255; ++i) extreme += bins[i];
  const double e = 100.0 * static_cast<double>(extreme) / pixels;
  if (e > ((flags & 2u) ? 75.0 : 85.0)) {
    *type = kTwoTone;
    if (value) *value = static_cast<int32_t>(std::trunc(e + 0.5));
  } else {
    *type = kGrey;
    if (value) {
      const double graded = std::trunc(200.0 * (1.0 - static_cast<double>(bins[0] + bins[255]) / pixels));
      *value = static_cast<int32_t>(std::clamp(graded, 50.0, 100.0));
    }
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_GetBitmapColorType(BitmapRecord* bitmap, uint32_t* type, int32_t* value, uint32_t flags) {
  if (bitmap != nullptr) VKIP_TRY(vkip::CheckRecordSize(bitmap));
  if (type == nullptr) return VKIP_ERR_PARAM;

  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  if (ImageHasRegion(copy.get())) VKIP_TRY(ClearImageRegion(copy.get()));
  const int depth = copy->bitDepth;
  if ((depth == 12 || depth == 16) && IsGrayImage(copy.get()))
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
  VKIP_TRY(vkip::Muted([&] { return PreprocessImage(copy.get(), 0, 50, 50, 1); }));
  VKIP_TRY(vkip::Muted([&] { return ConditionImage(copy.get(), 300, 0, 0, 0); }));

  if (!IsGrayImage(copy.get())) {
    VKIP_TRY(ScanColorSpread(copy.get(), type, value, flags));
    if (*type == kColour) return VKIP_OK;
  }
  return ClassifyGrayHistogram(copy.get(), type, value, flags);
}
