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


// The field value v (0..M) of every pixel of the rectangle, row by row.
// Type 1 takes a cosine per column and one per row; type 2 one per row;
// rings and ellipses depend only on |dx| and |dy| (rings also symmetric in
// the two), so their values are computed once per (|dx|, |dy|) into a
// table before the rows. Spokes depend on the direction and are computed
// per pixel.
class FieldValues {
 public:
  FieldValues(const FieldSpec& s, double maxSample) : s_(s) {
    const int w = s.width, h = s.height;
    big_ = 0.5 * std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
    const double k = std::pow(2.0 * big_ / std::min(w, h), 2.0);
    f_ = s.f100 / 100.0;
    a_ = s.amplitude / 100.0;
    a2_ = s.spokeAmplitude / 100.0;
    psi_ = static_cast<double>(s.spokeAngle) * kPi / 18000.0;
    half_ = maxSample / 2.0;
    quarter_ = maxSample / 4.0;
    amp1_ = std::min(1.0, a_);
    amp2_ = std::min(2.0, 2.0 * a_);
    spokes_ = s.spokeAmplitude != 0.0;
    cx_ = w / 2;
    cy_ = h / 2;
    ex_ = 0.25 * k * static_cast<double>(w) * w;
    ey_ = 0.25 * k * static_cast<double>(h) * h;
    rx_ = std::max(cx_, w - 1 - cx_) + 1;
    ry_ = std::max(cy_, h - 1 - cy_) + 1;
  }

  int Prepare() {
    if (s_.type < 1 || s_.type > 4) return VKIP_ERR_PARAM;
    if (s_.type == 1) {
      column_.reset(VK_ALLOC(static_cast<size_t>(s_.width), sizeof(double)));
      if (!column_) return VKIP_ERR_FAIL;
      for (int x = 0; x < s_.width; ++x) column_[x] = std::cos(x * f_ * kPi / s_.width);
    } else if (s_.type >= 3) {
      const size_t rx = static_cast<size_t>(rx_);
      table_.reset(VK_ALLOC(rx * static_cast<size_t>(ry_), sizeof(uint16_t)));
      if (!table_) return VKIP_ERR_FAIL;
      for (int dy = 0; dy < ry_; ++dy)
        for (int dx = 0; dx < rx_; ++dx) {
          uint16_t& v = table_[static_cast<size_t>(dy) * rx + dx];
          if (s_.type == 3 && dx < dy && dy < rx_ && dx < ry_)
            v = table_[static_cast<size_t>(dx) * rx + dy];  // the same distance
          else
            v = static_cast<uint16_t>(Ring(Distance(dx, dy)));
        }
    }
    return VKIP_OK;
  }

  void Row(int y, uint32_t* v) const {
    const int w = s_.width;
    switch (s_.type) {
      case 1: {
        const double cyv = std::cos(y * f_ * kPi / s_.height);
        for (int x = 0; x < w; ++x)
          v[x] = static_cast<uint32_t>((amp2_ + Clamp((column_[x] + cyv) * a_, -2.0, 2.0)) * quarter_);
        break;
      }
      case 2: {
        const uint32_t line =
            static_cast<uint32_t>((amp1_ + Clamp(std::cos(y * f_ * kPi / s_.height) * a_, -1.0, 1.0)) * half_);
        for (int x = 0; x < w; ++x) v[x] = line;
        break;
      }
      default: {
        const int dy = y - cy_;
        const uint16_t* t = table_.get() + static_cast<size_t>(dy < 0 ? -dy : dy) * static_cast<size_t>(rx_);
        for (int x = 0; x < w; ++x) {
          const int dx = x - cx_;
          v[x] = t[dx < 0 ? -dx : dx];
        }
        if (spokes_)
          for (int x = 0; x < w; ++x) {
            const int dx = x - cx_;
            if (Distance(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy) * f_ <= 1.0) continue;
            const double c = std::cos(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * s_.spokeCount + psi_);
            const uint32_t spoke = static_cast<uint32_t>((std::min(1.0, a2_) + Clamp(c * a2_, -1.0, 1.0)) * half_);
            v[x] = std::max(v[x], spoke);
          }
        break;
      }
    }
  }

 private:
  double Distance(int dx, int dy) const {
    const double dx2 = static_cast<double>(dx) * dx, dy2 = static_cast<double>(dy) * dy;
    return s_.type == 3 ? std::sqrt(dx2 + dy2) / big_ : std::sqrt(dx2 / ex_ + dy2 / ey_);
  }
  uint32_t Ring(double d) const {
    return d < 1.0 ? static_cast<uint32_t>((amp1_ + Clamp(std::sin(f_ * kPi * d) * a_, -1.0, 1.0)) * half_) : 0u;
  }

  FieldSpec s_;
  double big_, f_, a_, a2_, psi_, half_, quarter_, amp1_, amp2_, ex_, ey_;
  bool spokes_;
  int cx_, cy_, rx_, ry_;
  ScopedBlock<double> column_;
  ScopedBlock<uint16_t> table_;
};

// The field of each row, coloured (colour[ch][v], the field sample of
// channel ch for the field value v) and blended with the row's own samples
// in place: out = min(M, p * m / M + F * (M - m) / M), m the pixel's first
// sample, p the field sample, F the fore colour's component. One algorithm
// at both sample sizes; scale(a, b) is a * b / M through the call's tables.
template <class T, class RowAt, class Scale, class ScaleFore>
int RenderPatternField(RowAt&& rowAt, const FieldSpec& s, const uint32_t back[3], const uint32_t fore[3],
                       Scale&& scale, ScaleFore&& scaleFore, Progress& progress) {
  constexpr uint32_t M = sizeof(T) == 1 ? 255u : 65535u;
  if (s.type < 1 || s.type > 4) return VKIP_ERR_PARAM;
  if (s.width <= 0 || s.height <= 0) return VKIP_OK;
  const int channels = s.spp == 3 ? 3 : 1;
  ScopedBlock<T> colour[3];
  for (int ch = 0; ch < channels; ++ch) {
    colour[ch].reset(VK_ALLOC(static_cast<size_t>(M) + 1, sizeof(T)));
    if (!colour[ch]) return VKIP_ERR_FAIL;
    for (uint32_t v = 0; v <= M; ++v)
      colour[ch][v] = static_cast<T>(std::min(M, scale(back[ch], M - v) + scale(fore[ch], v)));
  }
  FieldValues field(s, static_cast<double>(M));
  VKIP_TRY(field.Prepare());
  ScopedBlock<uint32_t> values(VK_ALLOC(static_cast<size_t>(s.width), sizeof(uint32_t)));
  if (!values) return VKIP_ERR_FAIL;
  // 8-bit work: the blend of every (field value, grey) pair is one table
  // of 64 K entries per channel, so a sample costs one lookup.
  ScopedBlock<uint8_t> mix[3];
  if constexpr (sizeof(T) == 1) {
    for (int ch = 0; ch < channels; ++ch) {
      mix[ch].reset(VK_ALLOC(256 * 256, 1));
      if (!mix[ch]) return VKIP_ERR_FAIL;
      for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t m = 0; m < 256; ++m)
          mix[ch][v * 256 + m] = static_cast<uint8_t>(std::min(M, scale(colour[ch][v], m) + scaleFore(ch, M - m)));
    }
  }
  for (int y = 0; y < s.height; ++y) {
    field.Row(y, values.get());
    T* row = rowAt(y) + static_cast<size_t>(s.left) * s.spp;
    const uint32_t* v = values.get();
    if constexpr (sizeof(T) == 1) {
      if (s.spp == 1) {
        const uint8_t* t = mix[0].get();
        for (int x = 0; x < s.width; ++x) row[x] = t[v[x] * 256 + row[x]];
      } else {
        for (int x = 0; x < s.width; ++x) {
          T* px = row + static_cast<size_t>(x) * s.spp;
          const uint32_t at = v[x] * 256 + px[0];
          for (int ch = 0; ch < channels; ++ch) px[ch] = mix[ch][at];
        }
      }
    } else {
      for (int x = 0; x < s.width; ++x) {
        T* px = row + static_cast<size_t>(x) * s.spp;
        const uint32_t m = px[0];
        for (int ch = 0; ch < channels; ++ch)
          px[ch] = static_cast<T>(std::min(M, scale(colour[ch][v[x]], m) + scaleFore(ch, M - m)));
      }
    }
    VKIP_TRY(progress.Row(y, s.height, 35, 25));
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

bool IsIdentityGreyPalette(const BitmapRecord* b) {
  if (b->paletteEntries == nullptr || b->paletteCount != 256) return false;
  for (uint32_t i = 0; i < 256; ++i) {
    const RGBQUAD& q = b->paletteEntries[i];
    if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
  }
  return true;
}

// Addressable pages whose stored rows are exactly what the row reader
// delivers in mode 2: those are worked on in memory.
bool DirectLayout(const BitmapRecord* b, int* bps, int* spp) {
  if (!vkip::IsAddressable(b)) return false;
  switch (b->bitDepth) {
    case 8:
      if (b->channelOrder != 2 && !IsIdentityGreyPalette(b)) return false;
      *bps = 8, *spp = 1;
      return true;
    case 16:
      if (b->channelOrder != 2) return false;
      *bps = 16, *spp = 1;
      return true;
    case 24:
      if (b->channelOrder != 1) return false;
      *bps = 8, *spp = 3;
      return true;
    case 48:
      if (b->channelOrder != 1) return false;
      *bps = 16, *spp = 3;
      return true;
    default:
      return false;
  }
}

}  // namespace

int HalfTonePatternWorker(BitmapRecord* bitmap, uint32_t amplitude, uint32_t frequency,
                          uint32_t backR, uint32_t backG, uint32_t backB,
                          uint32_t foreR, uint32_t foreG, uint32_t foreB,
                          uint32_t spokeAmplitude, uint32_t spokeCount, int32_t spokeAngle,
                          int patternType) {
  if (patternType < 1 || patternType > 4) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::Muted([&] { return GrayscaleWithWeights(bitmap, 333, 333, 334); }));
  const double level = std::trunc(std::max(1.0, 100.0 - static_cast<double>(frequency) / 100.0));
  VKIP_TRY(PreparePatternSource(bitmap, static_cast<int>(level), 1, 0, 30));

  ProgressState state;
  std::memset(&state, 0, sizeof state);
  int bps = 0, spp = 0, rowBytes = 0;
  const bool direct = DirectLayout(bitmap, &bps, &spp);
  vkip::ScopedRowReader reader;
  if (!direct) {
    VKIP_TRY(reader.Open(bitmap, VKP_MODE_SAMPLES));
    bps = GetReaderBitsPerSample(reader.get());
    spp = GetReaderSamplesPerPixel(reader.get());
    rowBytes = GetReaderRowBytes(reader.get());
  }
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

  // The rectangle's rows: in memory, or read once through the reader into
  // buffers of the reader's row size plus 4 bytes for each sample of a
  // pixel (the samples outside the rectangle go back as they were read).
  ScopedBlockArray<uint8_t> image;
  if (direct) {
    VKIP_TRY(BeginImageAccess(bitmap, 0));
  } else {
    const size_t bufferBytes = static_cast<size_t>(std::max(rowBytes, 0)) + 4u * static_cast<size_t>(spp);
    image.reset(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(rows, 1)), sizeof(uint8_t*)),
                static_cast<size_t>(std::max(rows, 0)));
    if (!image) return VKIP_ERR_FAIL;
    for (int i = 0; i < rows; ++i) {
      image[i] = static_cast<uint8_t*>(VK_ALLOC_ZEROED(bufferBytes, 1));
      if (!image[i]) return VKIP_ERR_FAIL;
    }
  }
  auto rowAt = [&](int i) -> uint8_t* {
    return direct ? bitmap->pixelData + static_cast<ptrdiff_t>(rect.top + i) * bitmap->rowStride : image[i];
  };
  auto work = [&]() -> int {
    for (int i = 0; i < rows; ++i) {
      if (!direct) VKIP_TRY(ReadRow(reader.get(), image[i], static_cast<int>(rect.top) + i, nullptr, nullptr));
      VKIP_TRY(progress.Row(i, rows, 31, 4));
    }
    int r;
    if (bps == 8) {
      const uint8_t* p8 = product.get();
      auto scale = [p8](uint32_t a, uint32_t b) -> uint32_t { return p8[a * 256 + b]; };
      auto scaleFore = [p8, &fore](int ch, uint32_t b) -> uint32_t { return p8[fore[ch] * 256 + b]; };
      r = RenderPatternField<uint8_t>(rowAt, spec, back, fore, scale, scaleFore, progress);
    } else {
      const uint16_t* t = scales.get();
      // Products of two samples are formed in 64 bits.
      auto scale = [](uint32_t a, uint32_t b) -> uint32_t {
        return static_cast<uint32_t>(static_cast<uint64_t>(a) * b / 65535u);
      };
      auto scaleFore = [t](int ch, uint32_t b) -> uint32_t { return t[ch * 65536 + b]; };
      auto rowAt16 = [&](int i) { return reinterpret_cast<uint16_t*>(rowAt(i)); };
      r = RenderPatternField<uint16_t>(rowAt16, spec, back, fore, scale, scaleFore, progress);
    }
    VKIP_TRY(r);
    for (int i = 0; i < rows; ++i) {
      if (!direct) VKIP_TRY(WriteRow(reader.get(), image[i], static_cast<int>(rect.top) + i, nullptr, 0));
      VKIP_TRY(progress.Row(i, rows, 60, 40));
    }
    return VKIP_OK;
  };
  int r = work();
  if (direct) r = EndImageAccess(bitmap, 0, r);
  if (r != VKIP_OK) return r;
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
