// The two-colour pattern halftone: the image is made grey, a periodic
// field (spots, lines, rings or ellipses, with optional spokes) is coloured
// between a back and a fore colour, and each pixel's grey mixes the field
// with the fore colour: dark pixels take the fore colour, light ones show
// the field.
//
// All colour mixing goes through tables built once per call: the product
// table P8[a][b] = a * b / 255 for 8-bit samples, one scale table
// T_k[i] = i * k / 65535 per colour component for 16-bit samples. The
// field's value v depends on the pixel only through a few cosines; they are
// taken per column and per row where the value allows it, and the rings
// and ellipses (symmetric about the centre column) are computed once per
// distance from it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_halftone.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedBlockArray;

constexpr double kPi = 3.1415926535;

// What the field renderers need besides the rows.
struct FieldSpec {
  int width = 0, height = 0;  // the rectangle
  int left = 0;               // its first column in the row
  int spp = 1;                // samples per pixel of the rows
  int type = 1;
  double f100 = 100.0;        // frequency + 100
  double amplitude = 0.0;     // as given (hundredths)
  double spokeAmplitude = 0.0;
  double spokeCount = 0.0;
  int32_t spokeAngle = 0;
};

// Progress of the worker: the row-loop rule inside a range of percentages,
// one "last value" for the whole call.
struct Progress {
  ProgressState* state;
  int last = -1;
  int Row(int i, int rows, int base, int span) {
    if (i == 0) return VKIP_OK;
    const int p = base + static_cast<int>(static_cast<int64_t>(span) * i / (rows - 1));
    if (p == last) return VKIP_OK;
    last = p;
    return ReportProgress(state, p);
  }
};

inline double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Fills the field rows. colour[ch][v] is the field sample of channel ch for
// the field value v (0..M). 1, -13 for a pattern type outside 1..4, or the
// progress answer.
template <class T>
int RenderPatternField(T* const* rows, const FieldSpec& s, const T* const* colour, Progress& progress) {
  if (s.type < 1 || s.type > 4) return VKIP_ERR_PARAM;
  const double maxSample = sizeof(T) == 1 ? 255.0 : 65535.0;
  const int w = s.width, h = s.height;
  if (w <= 0 || h <= 0) return VKIP_OK;
  const double big = 0.5 * std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
  const double k = std::pow(2.0 * big / std::min(w, h), 2.0);
  const double f = s.f100 / 100.0;
  const double a = s.amplitude / 100.0;
  const double a2 = s.spokeAmplitude / 100.0;
  const double psi = static_cast<double>(s.spokeAngle) * kPi / 18000.0;
  const double half = maxSample / 2.0, quarter = maxSample / 4.0;
  const bool spokes = s.spokeAmplitude != 0.0 && (s.type == 3 || s.type == 4);
  const int cx = w / 2, cy = h / 2;
  const int channels = s.spp == 3 ? 3 : 1;

  // Per-column values: type 1 the column cosine, types 3 and 4 the field
  // value at each distance |dx| from the centre column.
  const int reach = std::max(cx, w - 1 - cx) + 1;
  ScopedBlock<double> column(VK_ALLOC(static_cast<size_t>(std::max(w, reach)), sizeof(double)));
  ScopedBlock<uint32_t> ring(VK_ALLOC(static_cast<size_t>(reach), sizeof(uint32_t)));
  ScopedBlock<uint32_t> values(VK_ALLOC(static_cast<size_t>(w), sizeof(uint32_t)));
  if (!column || !ring || !values) return VKIP_ERR_FAIL;
  if (s.type == 1)
    for (int x = 0; x < w; ++x) column[x] = std::cos(x * f * kPi / w);

  const double amp1 = std::min(1.0, a), amp2 = std::min(2.0, 2.0 * a);
  auto fieldOf = [&](double d) -> uint32_t {
    return d < 1.0 ? static_cast<uint32_t>((amp1 + Clamp(std::sin(f * kPi * d) * a, -1.0, 1.0)) * half) : 0u;
  };
  const double ex = 0.25 * k * static_cast<double>(w) * w, ey = 0.25 * k * static_cast<double>(h) * h;

  for (int y = 0; y < h; ++y) {
    const int dy = y - cy;
    uint32_t* v = values.get();
    switch (s.type) {
      case 1: {
        const double cyv = std::cos(y * f * kPi / h);
        for (int x = 0; x < w; ++x)
          v[x] = static_cast<uint32_t>((amp2 + Clamp((column[x] + cyv) * a, -2.0, 2.0)) * quarter);
        break;
      }
      case 2: {
        const uint32_t line = static_cast<uint32_t>((amp1 + Clamp(std::cos(y * f * kPi / h) * a, -1.0, 1.0)) * half);
        for (int x = 0; x < w; ++x) v[x] = line;
        break;
      }
      default: {
        const double dy2 = static_cast<double>(dy) * dy;
        for (int d = 0; d < reach; ++d) {
          const double dx2 = static_cast<double>(d) * d;
          const double dist = s.type == 3 ? std::sqrt(dx2 + dy2) / big : std::sqrt(dx2 / ex + dy2 / ey);
          column[d] = dist;
          ring[d] = fieldOf(dist);
        }
        for (int x = 0; x < w; ++x) {
          const int dx = x - cx;
          const int d = dx < 0 ? -dx : dx;
          uint32_t value = ring[d];
          if (spokes && column[d] * f > 1.0) {
            const double t = std::cos(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * s.spokeCount + psi);
            const uint32_t wv = static_cast<uint32_t>((std::min(1.0, a2) + Clamp(t * a2, -1.0, 1.0)) * half);
            value = std::max(value, wv);
          }
          v[x] = value;
        }
        break;
      }
    }
    T* out = rows[y] + static_cast<size_t>(s.left) * s.spp;
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < channels; ++ch) out[static_cast<size_t>(x) * s.spp + ch] = colour[ch][v[x]];
    VKIP_TRY(progress.Row(y, h, 35, 25));
  }
  return VKIP_OK;
}

}  // namespace

void BuildScaleTable16(uint16_t* table, uint32_t k) {
  const uint64_t kk = std::min<uint32_t>(k, 65535u);
  for (uint64_t i = 0; i < 65536; i += 4) {
    table[i] = static_cast<uint16_t>(i * kk / 65535);
    table[i + 1] = static_cast<uint16_t>((i + 1) * kk / 65535);
    table[i + 2] = static_cast<uint16_t>((i + 2) * kk / 65535);
    table[i + 3] = static_cast<uint16_t>((i + 3) * kk / 65535);
  }
}

namespace {

int RenderPatternField8(uint8_t* const* rows, const FieldSpec& s, const uint8_t* const* colour, Progress& p) {
  return RenderPatternField<uint8_t>(rows, s, colour, p);
}
int RenderPatternField16(uint16_t* const* rows, const FieldSpec& s, const uint16_t* const* colour, Progress& p) {
  return RenderPatternField<uint16_t>(rows, s, colour, p);
}

// Runs the field and the blend over the rectangle's rows. image: the rows
// as read; field: copies of them, whose rectangle is overwritten.
template <class T, class Scale, class ScaleFore>
int FieldAndBlend(T* const* image, T* const* field, const FieldSpec& s, const uint32_t back[3], const uint32_t fore[3],
                  Scale&& scale, ScaleFore&& scaleFore, Progress& progress) {
  constexpr uint32_t M = sizeof(T) == 1 ? 255u : 65535u;
  const int channels = s.spp == 3 ? 3 : 1;
  // colour[ch][v] = min(M, B * (M - v) / M + F * v / M): the field sample
  // of channel ch for the field value v.
  ScopedBlock<T> colour[3];
  const T* table[3] = {nullptr, nullptr, nullptr};
  for (int ch = 0; ch < channels; ++ch) {
    colour[ch].reset(VK_ALLOC(static_cast<size_t>(M) + 1, sizeof(T)));
    if (!colour[ch]) return VKIP_ERR_FAIL;
    for (uint32_t v = 0; v <= M; ++v)
      colour[ch][v] = static_cast<T>(std::min(M, scale(back[ch], M - v) + scale(fore[ch], v)));
    table[ch] = colour[ch].get();
  }
  int r;
  if constexpr (sizeof(T) == 1)
    r = RenderPatternField8(field, s, table, progress);
  else
    r = RenderPatternField16(field, s, table, progress);
  VKIP_TRY(r);
  // out = min(M, p * m / M + F * (M - m) / M), m the pixel's first sample.
  for (int i = 0; i < s.height; ++i) {
    const T* in = image[i] + static_cast<size_t>(s.left) * s.spp;
    T* out = field[i] + static_cast<size_t>(s.left) * s.spp;
    for (int x = 0; x < s.width; ++x) {
      const size_t at = static_cast<size_t>(x) * s.spp;
      const uint32_t m = in[at];
      for (int ch = 0; ch < channels; ++ch)
        out[at + ch] = static_cast<T>(std::min(M, scale(out[at + ch], m) + scaleFore(ch, M - m)));
    }
  }
  return VKIP_OK;
}

}  // namespace

int HalfTonePatternWorker(BitmapRecord* bitmap, uint32_t amplitude, uint32_t frequency,
                          uint32_t backR, uint32_t backG, uint32_t backB,
                          uint32_t foreR, uint32_t foreG, uint32_t foreB,
                          uint32_t spokeAmplitude, uint32_t spokeCount, int32_t spokeAngle,
                          int patternType) {
  VKIP_TRY(vkip::Muted([&] { return GrayscaleWithWeights(bitmap, 333, 333, 334); }));
  const double level = std::trunc(std::max(1.0, 100.0 - static_cast<double>(frequency) / 100.0));
  VKIP_TRY(PreparePatternSource(bitmap, static_cast<int>(level), 1, 0, 30));

  ProgressState state;
  std::memset(&state, 0, sizeof state);
  vkip::ScopedRowReader reader;
  VKIP_TRY(reader.Open(bitmap, VKP_MODE_SAMPLES));
  const int bps = GetReaderBitsPerSample(reader.get());
  const int spp = GetReaderSamplesPerPixel(reader.get());
  const int rowBytes = GetReaderRowBytes(reader.get());
  RECT rect = {0, 0, 0, 0};
  VKIP_TRY(ImageRegionBounds(bitmap, 0, &rect));
  const int rows = static_cast<int>(rect.bottom - rect.top);
  VKIP_TRY(StartProgress(&state));
  if (bps != 8 && bps != 16) return VKIP_ERR_DEPTH;
  Progress progress{&state};

  FieldSpec spec;
  spec.width = static_cast<int>(rect.right - rect.left);
  spec.height = rows;
  spec.left = static_cast<int>(rect.left);
  spec.spp = spp;
  spec.type = patternType;
  spec.f100 = static_cast<double>(frequency) + 100.0;
  spec.amplitude = static_cast<double>(amplitude);
  spec.spokeAmplitude = static_cast<double>(spokeAmplitude);
  spec.spokeCount = static_cast<double>(spokeCount);
  spec.spokeAngle = spokeAngle;
  // Channel 0 blue, 1 green, 2 red.
  uint32_t back[3] = {backB, backG, backR};
  uint32_t fore[3] = {foreB, foreG, foreR};

  // The 8-bit product table, or the 16-bit scale tables of the fore colour's
  // components (the back colour enters through the field's colour tables).
  ScopedBlock<uint8_t> product;
  ScopedBlock<uint16_t> scales;
  if (bps == 8) {
    // Components beyond the sample range would index past the table.
    for (int c = 0; c < 3; ++c) {
      back[c] = std::min(back[c], 255u);
      fore[c] = std::min(fore[c], 255u);
    }
    product.reset(VK_ALLOC(256 * 256, 1));
    if (!product) return VKIP_ERR_FAIL;
    for (uint32_t i = 0; i < 256; ++i)
      for (uint32_t j = 0; j < 256; ++j) product[i * 256 + j] = static_cast<uint8_t>(i * j / 255);
  } else {
    scales.reset(VK_ALLOC(3 * 65536, sizeof(uint16_t)));
    if (!scales) return VKIP_ERR_FAIL;
    for (int c = 0; c < 3; ++c) BuildScaleTable16(scales.get() + c * 65536, fore[c]);
  }

  const size_t bufferBytes = static_cast<size_t>(std::max(rowBytes, 0)) + 4u * static_cast<size_t>(spp);
  ScopedBlockArray<uint8_t> image(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(rows, 1)), sizeof(uint8_t*)),
                                  static_cast<size_t>(std::max(rows, 0)));
  ScopedBlockArray<uint8_t> field(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(rows, 1)), sizeof(uint8_t*)),
                                  static_cast<size_t>(std::max(rows, 0)));
  if (!image || !field) return VKIP_ERR_FAIL;
  for (int i = 0; i < rows; ++i) {
    image[i] = static_cast<uint8_t*>(VK_ALLOC_ZEROED(bufferBytes, 1));
    field[i] = static_cast<uint8_t*>(VK_ALLOC_ZEROED(bufferBytes, 1));
    if (!image[i] || !field[i]) return VKIP_ERR_FAIL;
  }

  for (int i = 0; i < rows; ++i) {
    VKIP_TRY(ReadRow(reader.get(), image[i], static_cast<int>(rect.top) + i, nullptr, nullptr));
    // Samples outside the rectangle go back as they were read.
    std::memcpy(field[i], image[i], bufferBytes);
    VKIP_TRY(progress.Row(i, rows, 31, 4));
  }

  int r;
  if (bps == 8) {
    const uint8_t* p8 = product.get();
    auto scale = [p8](uint32_t a, uint32_t b) -> uint32_t { return p8[a * 256 + b]; };
    auto scaleFore = [p8, &fore](int ch, uint32_t b) -> uint32_t { return p8[fore[ch] * 256 + b]; };
    r = FieldAndBlend<uint8_t>(image.get(), field.get(), spec, back, fore, scale, scaleFore, progress);
  } else {
    const uint16_t* t = scales.get();
    // Products of two samples are formed in 64 bits.
    auto scale = [](uint32_t a, uint32_t b) -> uint32_t {
      return static_cast<uint32_t>(static_cast<uint64_t>(a) * b / 65535u);
    };
    auto scaleFore = [t](int ch, uint32_t b) -> uint32_t { return t[ch * 65536 + b]; };
    r = FieldAndBlend<uint16_t>(reinterpret_cast<uint16_t* const*>(image.get()),
                                reinterpret_cast<uint16_t* const*>(field.get()), spec, back, fore, scale, scaleFore,
                                progress);
  }
  VKIP_TRY(r);

  for (int i = 0; i < rows; ++i) {
    VKIP_TRY(WriteRow(reader.get(), field[i], static_cast<int>(rect.top) + i, nullptr, 0));
    VKIP_TRY(progress.Row(i, rows, 60, 40));
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}

VKIP_API(int) V_HalfTonePatternBitmap(BitmapRecord* bitmap, uint32_t amplitude, uint32_t frequency,
                                      uint32_t spokeAmplitude, uint32_t spokeCount, int spokeAngle,
                                      COLORREF foreColor, COLORREF backColor, int patternType) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (patternType < 1 || patternType > 4) return VKIP_ERR_PARAM;

  uint32_t fore[3] = {foreColor & 0xFFu, (foreColor >> 8) & 0xFFu, (foreColor >> 16) & 0xFFu};
  uint32_t back[3] = {backColor & 0xFFu, (backColor >> 8) & 0xFFu, (backColor >> 16) & 0xFFu};
  if (IsGrayImage(bitmap)) {
    for (uint32_t* c : {fore, back}) {
      const uint32_t grey = (2 * c[0] + 5 * c[1] + c[2] + 4) >> 3;
      c[0] = 0;
      c[1] = 0;
      c[2] = grey;
    }
  }
  // Colours follow the samples the rows carry: scaled to 16 bits only when
  // the rows deliver 16-bit samples (an 8-bit grey page keeps 0..255).
  int bps = 0;
  {
    vkip::ScopedRowReader probe;
    VKIP_TRY(probe.Open(bitmap, VKP_MODE_SAMPLES));
    bps = GetReaderBitsPerSample(probe.get());
  }
  if (bps == 16)
    for (int c = 0; c < 3; ++c) {
      fore[c] *= 257;
      back[c] *= 257;
    }
  return HalfTonePatternWorker(bitmap, amplitude, frequency, back[0], back[1], back[2], fore[0], fore[1], fore[2],
                               spokeAmplitude, spokeCount, spokeAngle, patternType);
}
