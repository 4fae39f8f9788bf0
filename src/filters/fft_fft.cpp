// The radix-2 transform of one channel (V_FFTBitmap). Lines go through the
// eight-lane butterflies of vkipcore_fft.h, eight rows or columns at once.
// The forward transform takes its real samples two rows to a complex line
// and transforms only the columns of one half of the spectrum; the other
// half is the conjugate mirror of the first.
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_fft.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::fft::Cx;

using vkip::fft::Axis;
using vkip::fft::BuildAxis;
using vkip::fft::Butterflies;
using vkip::fft::kLanes;

typedef double V2 __attribute__((vector_size(16)));
typedef long long M2 __attribute__((vector_size(16)));

struct Work {
  uint8_t** rows;
  FrequencyArray* array;
  uint32_t w, h;
  Axis ax, ay;
  double* re;
  double* im;
  vkip::ExportFrame* frame;
};

// Progress of a line loop: p = scale * i / div + base, reported when p
// changed and i is not 0.
struct Ticker {
  int last = -1;
  int Tick(vkip::ExportFrame& f, uint64_t i, uint64_t scale, uint64_t div, int base) {
    const int p = div == 0 ? static_cast<int>(scale) : static_cast<int>(scale * i / div);
    int r = VKIP_OK;
    if (p != last && i != 0) r = f.Report(p + base);
    last = p;
    return r;
  }
};

// Moves lines x0 .. x0 + count - 1 of the grid's columns into the block
// (bit-reversed), transforms them and puts them back. Inverse: updates the
// extremes of the real parts.
void ColumnBlock(Work& wk, uint32_t x0, uint32_t count, bool inverse, double* smallest, double* largest) {
  const uint32_t h = wk.h;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = wk.rows[y] + 16 * static_cast<size_t>(x0);
    const size_t at = static_cast<size_t>(wk.ay.rev[y]) * kLanes;
    if (count == kLanes) {
      // Eight whole coefficients: split into real and imaginary parts two
      // at a time.
      for (uint32_t j = 0; j < kLanes; j += 2) {
        V2 a, b;
        std::memcpy(&a, src + 16 * j, sizeof a);
        std::memcpy(&b, src + 16 * j + 16, sizeof b);
        const V2 r = __builtin_shuffle(a, b, M2{0, 2}), i = __builtin_shuffle(a, b, M2{1, 3});
        std::memcpy(wk.re + at + j, &r, sizeof r);
        std::memcpy(wk.im + at + j, &i, sizeof i);
      }
      continue;
    }
    for (uint32_t j = 0; j < kLanes; ++j) {
      Cx v = {0.0, 0.0};
      if (j < count) v = vkip::fft::Load(src + 16 * j);
      wk.re[at + j] = v.re;
      wk.im[at + j] = v.im;
    }
  }
  Butterflies(wk.re, wk.im, wk.ay, inverse);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* dst = wk.rows[y] + 16 * static_cast<size_t>(x0);
    const size_t at = static_cast<size_t>(y) * kLanes;
    if (count == kLanes && !inverse) {
      for (uint32_t j = 0; j < kLanes; j += 2) {
        V2 r, i;
        std::memcpy(&r, wk.re + at + j, sizeof r);
        std::memcpy(&i, wk.im + at + j, sizeof i);
        const V2 a = __builtin_shuffle(r, i, M2{0, 2}), b = __builtin_shuffle(r, i, M2{1, 3});
        std::memcpy(dst + 16 * j, &a, sizeof a);
        std::memcpy(dst + 16 * j + 16, &b, sizeof b);
      }
      continue;
    }
    for (uint32_t j = 0; j < count; ++j) {
      const double r = wk.re[at + j];
      vkip::fft::Store(dst + 16 * j, {r, wk.im[at + j]});
      if (inverse) {
        if (*smallest > r) *smallest = r;
        if (r > *largest) *largest = r;
      }
    }
  }
}

void StoreRows(Work& wk, uint32_t y0, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) {
    uint8_t* dst = wk.rows[y0 + j];
    for (uint32_t x = 0; x < wk.w; ++x) {
      const size_t at = static_cast<size_t>(x) * kLanes + j;
      vkip::fft::Store(dst + 16 * static_cast<size_t>(x), {wk.re[at], wk.im[at]});
    }
  }
}

// Allocates the tables of one call. 1 or -1.
struct Tables {
  ScopedBlock<double> t0, t1, t2, t3;
  ScopedBlock<double> cx, sx, cy, sy;
  ScopedBlock<uint32_t> rx, ry;
  ScopedBlock<double> re, im;
  int Make(Work& wk) {
    const uint32_t w = wk.w, h = wk.h, n = w > h ? w : h;
    t0.reset(VK_ALLOC_ZEROED(w, sizeof(double)));
    t1.reset(VK_ALLOC_ZEROED(w, sizeof(double)));
    t2.reset(VK_ALLOC_ZEROED(h, sizeof(double)));
    t3.reset(VK_ALLOC_ZEROED(h, sizeof(double)));
    cx.reset(VK_ALLOC(w, sizeof(double)));
    sx.reset(VK_ALLOC(w, sizeof(double)));
    cy.reset(VK_ALLOC(h, sizeof(double)));
    sy.reset(VK_ALLOC(h, sizeof(double)));
    rx.reset(VK_ALLOC(w, sizeof(uint32_t)));
    ry.reset(VK_ALLOC(h, sizeof(uint32_t)));
    re.reset(VK_ALLOC(static_cast<size_t>(n) * kLanes, sizeof(double)));
    im.reset(VK_ALLOC(static_cast<size_t>(n) * kLanes, sizeof(double)));
    if (!t0 || !t1 || !t2 || !t3 || !cx || !sx || !cy || !sy || !rx || !ry || !re || !im)
      return VKIP_ERR_FAIL;
    double* tables[4] = {t0.get(), t1.get(), t2.get(), t3.get()};
    vkip::fft::BuildTwiddleTables(tables, w, h);
    wk.ax = {w, rx.get(), cx.get(), sx.get()};
    wk.ay = {h, ry.get(), cy.get(), sy.get()};
    BuildAxis(wk.ax, w, t0.get(), t1.get());
    BuildAxis(wk.ay, h, t2.get(), t3.get());
    wk.re = re.get();
    wk.im = im.get();
    return VKIP_OK;
  }
};

int FftForward(BitmapRecord* b, Work& wk, uint32_t channel) {
  vkip::ExportFrame& f = *wk.frame;
  vkip::ScopedRowReader reader;
  const int mode = (IsGrayImage(b) || channel == 0x40) ? VKP_MODE_GRAY8 : VKP_MODE_BGR;
  VKIP_TRY(reader.Open(b, mode));
  const int s = GetReaderSamplesPerPixel(reader.get());
  const int o = s > 1 ? vkip::fft::ChannelOffset(channel) : 0;
  const bool stored = s == 1 && vkip::fft::StoredRowsAreGrey8(b);
  Tables t;
  VKIP_TRY(f.StartProgress(false));
  VKIP_TRY(t.Make(wk));
  VKIP_TRY(f.Report(2));
  VKIP_TRY(f.Report(5));
  const size_t rowBytes = static_cast<size_t>(GetReaderRowBytes(reader.get())) + 4 * static_cast<size_t>(s);
  ScopedBlock<uint8_t> lines(VK_ALLOC_ZEROED(rowBytes * 2 * kLanes, 1));
  ScopedBlock<uint8_t> zeros(VK_ALLOC_ZEROED(rowBytes, 1));
  if (!lines || !zeros) return VKIP_ERR_FAIL;

  const uint32_t width = static_cast<uint32_t>(b->pixelWidth), height = static_cast<uint32_t>(b->pixelHeight);
  // Row pass over the bitmap's rows, two real rows per lane; the padding
  // (columns and rows beyond the bitmap) is zero, whatever the record held
  // before.
  Ticker tick;
  for (uint32_t y0 = 0; y0 < height; y0 += 2 * kLanes) {
    const uint32_t count = height - y0 < 2 * kLanes ? height - y0 : 2 * kLanes;
    for (uint32_t j = 0; j < count; ++j)
      VKIP_TRY(vkip::fft::ReadSamples(reader.get(), b, stored, lines.get() + j * rowBytes, static_cast<int>(y0 + j)));
    // Rows 2j and 2j + 1 into lane j of the bit-reversed positions, one
    // position (its eight lanes, a whole cache line of each part) at a
    // time; rows past the bitmap's last read as zero.
    const uint8_t* src[2 * kLanes];
    for (uint32_t row = 0; row < 2 * kLanes; ++row)
      src[row] = (row < count ? lines.get() + row * rowBytes : zeros.get()) + o;
    const uint32_t* rev = wk.ax.rev;
    for (uint32_t x = 0; x < width; ++x) {
      double* re = wk.re + static_cast<size_t>(rev[x]) * kLanes;
      double* im = wk.im + static_cast<size_t>(rev[x]) * kLanes;
      const size_t at = static_cast<size_t>(x) * s;
      for (uint32_t j = 0; j < kLanes; ++j) {
        re[j] = src[2 * j][at];
        im[j] = src[2 * j + 1][at];
      }
    }
    for (uint32_t x = width; x < wk.w; ++x) {
      std::memset(wk.re + static_cast<size_t>(rev[x]) * kLanes, 0, kLanes * sizeof(double));
      std::memset(wk.im + static_cast<size_t>(rev[x]) * kLanes, 0, kLanes * sizeof(double));
    }
    Butterflies(wk.re, wk.im, wk.ax, false);
    // Columns 0 .. w/2: the column pass transforms only those.
    for (uint32_t j = 0; 2 * j < count; ++j)
      vkip::fft::StorePackedPair(wk.re, wk.im, wk.w, j, wk.rows[y0 + 2 * j],
                                 2 * j + 1 < count ? wk.rows[y0 + 2 * j + 1] : nullptr, wk.w / 2 + 1);
    for (uint32_t j = 0; j < count; ++j) VKIP_TRY(tick.Tick(f, y0 + j, 45, height, 5));
  }
  for (uint32_t y = height; y < wk.h; ++y) std::memset(wk.rows[y], 0, 16 * static_cast<size_t>(wk.w / 2 + 1));

  // The samples are real, so the spectrum is conjugate-symmetric:
  // X(u, v) = conj X(-u, -v). Only columns 0 .. w/2 are transformed; the
  // others are filled from them. Progress runs over the transformed
  // columns as it would over all w.
  const uint32_t half = wk.w / 2 + 1;
  Ticker tock;
  for (uint32_t x0 = 0; x0 < half; x0 += kLanes) {
    const uint32_t count = half - x0 < kLanes ? half - x0 : kLanes;
    ColumnBlock(wk, x0, count, false, nullptr, nullptr);
    for (uint32_t j = 0; j < count; ++j) {
      const uint64_t x = static_cast<uint64_t>(x0 + j) * (wk.w - 1) / (half - 1);
      VKIP_TRY(tock.Tick(f, x, 50, wk.w - 1, 50));
    }
  }
  for (uint32_t y = 0; y < wk.h; ++y) {
    uint8_t* row = wk.rows[y];
    const uint8_t* mirror = wk.rows[(wk.h - y) & (wk.h - 1)];
    for (uint32_t x = half; x < wk.w; ++x) {
      const Cx z = vkip::fft::Load(mirror + 16 * static_cast<size_t>(wk.w - x));
      vkip::fft::Store(row + 16 * static_cast<size_t>(x), {z.re, -z.im});
    }
  }
  return VKIP_OK;
}

int FftInverse(BitmapRecord* b, Work& wk, uint32_t channel, uint32_t output, uint32_t scaling) {
  vkip::ExportFrame& f = *wk.frame;
  vkip::ScopedRowReader reader;
  const int mode = (IsGrayImage(b) || channel == 0x40) ? VKP_MODE_GRAY8 : VKP_MODE_BGR;
  VKIP_TRY(reader.Open(b, mode));
  const int s = GetReaderSamplesPerPixel(reader.get());
  const int o = s > 1 ? vkip::fft::ChannelOffset(channel) : 0;
  Tables t;
  VKIP_TRY(f.StartProgress(false));
  VKIP_TRY(t.Make(wk));
  VKIP_TRY(f.Report(2));
  VKIP_TRY(f.Report(3));
  const size_t rowBytes = static_cast<size_t>(GetReaderRowBytes(reader.get())) + 4 * static_cast<size_t>(s);
  ScopedBlock<uint8_t> buffer(VK_ALLOC_ZEROED(rowBytes, 1));
  if (!buffer) return VKIP_ERR_FAIL;
  vkip::fft::PrepareInverseCoefficients(wk.rows, wk.w, wk.h, output);
  VKIP_TRY(f.Report(5));

  Ticker tick;
  for (uint32_t y0 = 0; y0 < wk.h; y0 += kLanes) {
    const uint32_t count = wk.h - y0 < kLanes ? wk.h - y0 : kLanes;
    for (uint32_t x = 0; x < wk.w; ++x) {
      const size_t at = static_cast<size_t>(wk.ax.rev[x]) * kLanes;
      for (uint32_t j = 0; j < kLanes; ++j) {
        Cx v = {0.0, 0.0};
        if (j < count) v = vkip::fft::Load(wk.rows[y0 + j] + 16 * static_cast<size_t>(x));
        wk.re[at + j] = v.re;
        wk.im[at + j] = v.im;
      }
    }
    Butterflies(wk.re, wk.im, wk.ax, true);
    StoreRows(wk, y0, count);
    for (uint32_t j = 0; j < count; ++j) VKIP_TRY(tick.Tick(f, y0 + j, 45, wk.h, 5));
  }
  double smallest = 999999999.0, largest = -999999999.0;
  Ticker tock;
  for (uint32_t x0 = 0; x0 < wk.w; x0 += kLanes) {
    const uint32_t count = wk.w - x0 < kLanes ? wk.w - x0 : kLanes;
    ColumnBlock(wk, x0, count, true, &smallest, &largest);
    for (uint32_t j = 0; j < count; ++j) VKIP_TRY(tock.Tick(f, x0 + j, 40, wk.w - 1, 50));
  }
  return vkip::fft::WriteInverseOutput(reader.get(), buffer.get(), wk.rows, b, s, o, scaling, smallest,
                                       largest, f.Progress());
}

}  // namespace

VKIP_API(int) V_FFTBitmap(BitmapRecord* bitmap, FrequencyArray* array, uint32_t flags) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::fft::CheckArray(array));
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  const uint32_t w = array->ftWidth, h = array->ftHeight;
  const int64_t padX = vkip::fft::PadX(array), padY = vkip::fft::PadY(array);
  if (static_cast<int64_t>(h) - padY != bitmap->pixelHeight || static_cast<int64_t>(w) - padX != bitmap->pixelWidth ||
      !vkip::fft::IsPowerOfTwo(w) || !vkip::fft::IsPowerOfTwo(h) || bitmap->pixelHeight < 2 ||
      bitmap->pixelWidth < 2)
    return VKIP_ERR_PARAM;
  ScopedBlock<uint8_t*> rows(VK_ALLOC(h, sizeof(uint8_t*)));
  if (!rows) return VKIP_ERR_FAIL;
  const uint32_t direction = flags & 0xF, channel = flags & 0xF0, output = flags & 0xF00,
                 scaling = flags & 0xF000;
  if (direction != 1 && direction != 2) return VKIP_ERR_PARAM;
  if (channel < 0x10 || channel > 0x40) return VKIP_ERR_PARAM;
  if (direction == 2 && ((output < 0x100 || output > 0x300) || (scaling != 0x1000 && scaling != 0x2000)))
    return VKIP_ERR_PARAM;
  for (uint32_t y = 0; y < h; ++y) rows[y] = vkip::fft::RowOf(array, y);

  vkip::fft::ViewOne source;
  VKIP_TRY(source.Make(bitmap, direction == 2));
  BitmapRecord* b = source.get();
  // A bitmap stored in a transposed view has exchanged sides in view 1.
  if (static_cast<int64_t>(h) - padY != b->pixelHeight || static_cast<int64_t>(w) - padX != b->pixelWidth)
    return VKIP_ERR_PARAM;
  vkip::ExportFrame f;
  Work wk{};
  wk.rows = rows.get();
  wk.array = array;
  wk.w = w;
  wk.h = h;
  wk.frame = &f;
  const int r = direction == 1 ? FftForward(b, wk, channel) : FftInverse(b, wk, channel, output, scaling);
  VKIP_TRY(f.Finish(r));
  return direction == 2 ? source.Commit() : VKIP_OK;
}
