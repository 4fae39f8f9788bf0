// The discrete Fourier transform of one channel at any size (V_DFTBitmap)
// and of an array's own values (ArrayForwardDft).
//
// The whole grid goes through the eight-lane line transforms (radix 2,
// mixed radix on the twiddle table, or the chirp form for sizes with a
// prime factor above 7). A band is summed directly over its frequencies
// only: the forward direction computes just the selected coefficients of
// each line (half of them from the other half by the symmetry of real
// data) and leaves every other coefficient zero; the inverse sums only the
// selected coefficients.
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_fft.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::fft::Cx;
using vkip::fft::LineTransform;

// Sizes Tables::lines and the xs arrays. SecondPass also puts up to kBlock lines into kLanes
// lanes, so kBlock must not exceed kLanes: the copy back would read past the lanes that were
// loaded.
constexpr uint32_t kBlock = 8;  // columns moved together

// The frequencies of one axis: the whole axis, first..last (inside), or
// 0..first-1 and last+1..n-1 (outside).
struct AxisSet {
  // While whole is true, inside, first and last have no effect. Otherwise first and last are both
  // inclusive.
  bool whole = true;
  bool inside = true;
  uint32_t first = 0, last = 0, n = 0;
  // Not owned: it points into the one block DftBitmapRun allocates for both axes, and it must be
  // set before Fill.
  uint8_t* keep = nullptr;  // n flags

  void Fill() {
    for (uint32_t i = 0; i < n; ++i) {
      // With n = 8, first = 2, last = 4, an inside set gives the flags 0 0 1 1 1 0 0 0 and an
      // outside set the reverse, 1 1 0 0 0 1 1 1.
      const bool in = i >= first && i <= last;
      keep[i] = (whole || in == inside) ? 1 : 0;
    }
  }
  // The one or two runs of the set, in order.
  int Groups(uint32_t* from, uint32_t* to) const {
    if (whole) {
      from[0] = 0;
      to[0] = n;
      return 1;
    }
    if (inside) {
      from[0] = first;
      to[0] = last + 1;
      return 1;
    }
    // Ends are exclusive here, unlike last. With n = 8, first = 2, last = 4 the runs are 0..2 and
    // 5..8. A run is empty when first is 0 or last is n - 1, and the callers' loops then simply do
    // not execute.
    from[0] = 0;
    to[0] = first;
    from[1] = last + 1;
    to[1] = n;
    return 2;
  }
};

// A view of the array's own rows, 16 bytes to a coefficient. Whatever is put back changes the
// caller's array directly.
struct Grid {
  uint8_t** rows;
  uint32_t w, h;
  void GetRow(uint32_t y, Cx* line) const { std::memcpy(line, rows[y], 16 * static_cast<size_t>(w)); }
  void PutRow(uint32_t y, const Cx* line) { std::memcpy(rows[y], line, 16 * static_cast<size_t>(w)); }
  // Columns xs[0..count-1] into lines (count lines of h values).
  void GetColumns(const uint32_t* xs, uint32_t count, Cx* lines) const {
    // Walks the grid row by row and picks up the neighbouring columns together, so a row is
    // visited once per block rather than once per column. Line j starts at j * h, so its values
    // lie contiguous for the line transform.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t j = 0; j < count; ++j) lines[j * static_cast<size_t>(h) + y] = vkip::fft::Load(rows[y] + 16 * static_cast<size_t>(xs[j]));
  }
  void PutColumns(const uint32_t* xs, uint32_t count, const Cx* lines) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t j = 0; j < count; ++j) vkip::fft::Store(rows[y] + 16 * static_cast<size_t>(xs[j]), lines[j * static_cast<size_t>(h) + y]);
  }
};

struct Ticker {
  int last = -1;
  // p = scale * i / div + base (scale when div is 0), reported when it
  // changed and i is not 0.
  int Tick(vkip::ExportFrame* f, ProgressState* ps, uint64_t i, uint64_t scale, uint64_t div, int base) {
    // The product is taken in 64 bits and the division truncates: scale 45, i = 50, div = 100
    // gives 22, reported as 27 with base 5. div is 0 when a caller passes size - 1 for a single
    // line.
    const int p = div == 0 ? static_cast<int>(scale) : static_cast<int>(scale * i / div);
    int r = VKIP_OK;
    // last is updated even when nothing is reported, so index 0 sets the starting value silently.
    // The result of the report goes back to the caller, which lets a failing report end the
    // transform.
    if (p != last && i != 0) r = f ? f->Report(p + base) : ReportProgress(ps, p + base);
    last = p;
    return r;
  }
};

// The tables of one call, and the direct sums and line buffers of a band.
struct Tables {
  // t0 and t1 belong to the width, t2 and t3 to the height. They are declared before lx and ly and
  // are therefore destroyed after them.
  ScopedBlock<double> t0, t1, t2, t3;
  LineTransform lx, ly;
  ScopedBlock<Cx> lines, out;
  // Builds the twiddle tables in both cases. The line transforms and buffers are made for a band
  // alone; a whole-grid call leaves them empty and uses the buffers of Whole instead.
  int Make(uint32_t w, uint32_t h, bool band) {
    t0.reset(VK_ALLOC_ZEROED(w, sizeof(double)));
    t1.reset(VK_ALLOC_ZEROED(w, sizeof(double)));
    t2.reset(VK_ALLOC_ZEROED(h, sizeof(double)));
    t3.reset(VK_ALLOC_ZEROED(h, sizeof(double)));
    if (!t0 || !t1 || !t2 || !t3) return VKIP_ERR_FAIL;
    double* tables[4] = {t0.get(), t1.get(), t2.get(), t3.get()};
    vkip::fft::BuildTwiddleTables(tables, w, h);
    if (!band) return VKIP_OK;
    VKIP_TRY(lx.Init(w, t0.get(), t1.get()));
    VKIP_TRY(ly.Init(h, t2.get(), t3.get()));
    // Sized for the longer side, so the same buffers serve rows and columns. For 300 x 200, lines
    // holds 2400 values and out holds 300.
    const size_t n = w > h ? w : h;
    lines.reset(VK_ALLOC(n * kBlock, sizeof(Cx)));
    out.reset(VK_ALLOC(n, sizeof(Cx)));
    return (lines && out) ? VKIP_OK : VKIP_ERR_FAIL;
  }
};

// Transforms along the second axis: the lines whose index lies in `lines`
// (columns when alongColumns), at the frequencies of `freq`.
// When the band takes every frequency of the second axis, its lines go
// through the whole transform instead of direct sums.
int SecondPass(Grid& g, Tables& t, bool alongColumns, const AxisSet& lines, const AxisSet& freq,
               vkip::ExportFrame& f) {
  LineTransform& lt = alongColumns ? t.ly : t.lx;
  // A band can still take in a full axis, for example an inside range from 0 to n - 1. The flags
  // decide this, not whole, which is false on both axes of a band.
  bool complete = true;
  for (uint32_t i = 0; i < freq.n && complete; ++i) complete = freq.keep[i] != 0;
  const uint32_t n = alongColumns ? g.h : g.w;
  vkip::fft::BlockTransform bt;
  ScopedBlock<double> re, im;
  if (complete) {
    VKIP_TRY(bt.Init(n, alongColumns ? t.t2.get() : t.t0.get(), alongColumns ? t.t3.get() : t.t1.get()));
    re.reset(VK_ALLOC(static_cast<size_t>(n) * vkip::fft::kLanes, sizeof(double)));
    im.reset(VK_ALLOC(static_cast<size_t>(n) * vkip::fft::kLanes, sizeof(double)));
    if (!re || !im) return VKIP_ERR_FAIL;
  }
  constexpr uint32_t L = vkip::fft::kLanes;
  uint32_t from[2], to[2];
  // Lines outside the set are skipped: the first pass left them zero, and a zero line transforms
  // to zero.
  const int groups = lines.Groups(from, to);
  for (int gi = 0; gi < groups; ++gi) {
    Ticker tick;
    const uint32_t count = to[gi] - from[gi];
    for (uint32_t i0 = 0; i0 < count; i0 += kBlock) {
      const uint32_t cnt = count - i0 < kBlock ? count - i0 : kBlock;
      uint32_t xs[kBlock];
      for (uint32_t j = 0; j < cnt; ++j) xs[j] = from[gi] + i0 + j;
      if (complete) {
        // Lines into the lanes, transformed, and back.
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t j = 0; j < L; ++j) {
            // Lanes past cnt are filled with zeros, because the transform runs over all L lanes
            // and the buffers would otherwise hold values of an earlier block. The copy back below
            // stops at cnt.
            Cx v = {0.0, 0.0};
            if (j < cnt) v = alongColumns ? vkip::fft::Load(g.rows[i] + 16 * static_cast<size_t>(xs[j]))
                                          : vkip::fft::Load(g.rows[xs[j]] + 16 * static_cast<size_t>(i));
            re[static_cast<size_t>(i) * L + j] = v.re;
            im[static_cast<size_t>(i) * L + j] = v.im;
          }
        bt.Run(re.get(), im.get(), -1);
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t j = 0; j < cnt; ++j) {
            const Cx v = {re[static_cast<size_t>(i) * L + j], im[static_cast<size_t>(i) * L + j]};
            vkip::fft::Store(alongColumns ? g.rows[i] + 16 * static_cast<size_t>(xs[j])
                                          : g.rows[xs[j]] + 16 * static_cast<size_t>(i),
                             v);
          }
      } else if (alongColumns) {
        g.GetColumns(xs, cnt, t.lines.get());
        for (uint32_t j = 0; j < cnt; ++j) {
          Cx* line = t.lines.get() + j * static_cast<size_t>(g.h);
          // Each output of a direct sum depends on the entire input line, so the result goes to a
          // separate buffer and is copied over the line afterwards.
          lt.Direct(line, t.out.get(), -1, freq.keep);
          std::memcpy(line, t.out.get(), sizeof(Cx) * g.h);
        }
        g.PutColumns(xs, cnt, t.lines.get());
      } else {
        for (uint32_t j = 0; j < cnt; ++j) {
          Cx* line = t.lines.get();
          g.GetRow(xs[j], line);
          lt.Direct(line, t.out.get(), -1, freq.keep);
          g.PutRow(xs[j], t.out.get());
        }
      }
      // Dividing by count - 1 makes the last line report 50 + 50 = 100. A run of one line has a
      // divisor of 0, but its index is 0 too, so nothing is reported.
      for (uint32_t j = 0; j < cnt; ++j) VKIP_TRY(tick.Tick(&f, nullptr, i0 + j, 50, count - 1, 50));
    }
  }
  return VKIP_OK;
}

// Opens the reader with one grey sample per pixel for grey bitmaps and for channel 0x40, otherwise
// with colour samples. The callers then find the sample of pixel x at buffer[x * s + o]. The row
// buffer is zeroed and has room for four extra pixels.
int OpenReader(BitmapRecord* b, uint32_t channel, vkip::ScopedRowReader& reader, int* s, int* o,
               ScopedBlock<uint8_t>& buffer) {
  const int mode = (IsGrayImage(b) || channel == 0x40) ? VKP_MODE_GRAY8 : VKP_MODE_BGR;
  VKIP_TRY(reader.Open(b, mode));
  *s = GetReaderSamplesPerPixel(reader.get());
  *o = *s > 1 ? vkip::fft::ChannelOffset(channel) : 0;
  buffer.reset(VK_ALLOC_ZEROED(static_cast<size_t>(GetReaderRowBytes(reader.get())) + 4 * static_cast<size_t>(*s), 1));
  return buffer ? VKIP_OK : VKIP_ERR_FAIL;
}

// ---------------------------------------------------------------- whole grid

// The whole-grid passes, eight lines at a time.
struct Whole {
  vkip::fft::BlockTransform bx, by;
  ScopedBlock<double> re, im;
  // Needs a Tables object whose Make has succeeded, since both transforms are set up from its
  // twiddle tables. One pair of buffers, sized for the longer side, serves both passes.
  int Make(const Tables& t, uint32_t w, uint32_t h) {
    VKIP_TRY(bx.Init(w, t.t0.get(), t.t1.get()));
    VKIP_TRY(by.Init(h, t.t2.get(), t.t3.get()));
    const size_t n = static_cast<size_t>(w > h ? w : h) * vkip::fft::kLanes;
    re.reset(VK_ALLOC(n, sizeof(double)));
    im.reset(VK_ALLOC(n, sizeof(double)));
    return (re && im) ? VKIP_OK : VKIP_ERR_FAIL;
  }
};

constexpr uint32_t kL = vkip::fft::kLanes;

// Interleaves the rows: position x of row y0 + j goes to x * kL + j. With 10 rows and 8 lanes, the
// second block has cnt = 2; lanes 2 to 7 become zero without touching row pointers beyond the
// grid.
void LoadRows(const Grid& g, uint32_t y0, uint32_t cnt, double* re, double* im) {
  for (uint32_t x = 0; x < g.w; ++x)
    for (uint32_t j = 0; j < kL; ++j) {
      const Cx v = j < cnt ? vkip::fft::Load(g.rows[y0 + j] + 16 * static_cast<size_t>(x)) : Cx{0.0, 0.0};
      re[static_cast<size_t>(x) * kL + j] = v.re;
      im[static_cast<size_t>(x) * kL + j] = v.im;
    }
}
// The reverse of LoadRows. Padding lanes are dropped, as they have no row to go to.
void StoreRows(Grid& g, uint32_t y0, uint32_t cnt, const double* re, const double* im) {
  for (uint32_t j = 0; j < cnt; ++j) {
    uint8_t* row = g.rows[y0 + j];
    for (uint32_t x = 0; x < g.w; ++x)
      vkip::fft::Store(row + 16 * static_cast<size_t>(x), {re[static_cast<size_t>(x) * kL + j], im[static_cast<size_t>(x) * kL + j]});
  }
}

// Every column, progress scale x / (w - 1) + 50; the extremes of the real
// parts when asked for.
int WholeColumns(Grid& g, Whole& wh, int sign, uint64_t scale, vkip::ExportFrame* f, ProgressState* ps,
                 double* smallest, double* largest) {
  Ticker tick;
  for (uint32_t x0 = 0; x0 < g.w; x0 += kL) {
    // The last block may be narrower than kL; its spare lanes are transformed as zeros and not
    // written back.
    const uint32_t cnt = g.w - x0 < kL ? g.w - x0 : kL;
    for (uint32_t y = 0; y < g.h; ++y) {
      const uint8_t* src = g.rows[y] + 16 * static_cast<size_t>(x0);
      for (uint32_t j = 0; j < kL; ++j) {
        const Cx v = j < cnt ? vkip::fft::Load(src + 16 * j) : Cx{0.0, 0.0};
        wh.re[static_cast<size_t>(y) * kL + j] = v.re;
        wh.im[static_cast<size_t>(y) * kL + j] = v.im;
      }
    }
    wh.by.Run(wh.re.get(), wh.im.get(), sign);
    for (uint32_t y = 0; y < g.h; ++y) {
      uint8_t* dst = g.rows[y] + 16 * static_cast<size_t>(x0);
      for (uint32_t j = 0; j < cnt; ++j) {
        const double r = wh.re[static_cast<size_t>(y) * kL + j];
        vkip::fft::Store(dst + 16 * j, {r, wh.im[static_cast<size_t>(y) * kL + j]});
        // Both extremes are passed or neither is, so testing one pointer is enough. Forward
        // callers pass null.
        if (smallest) {
          if (r < *smallest) *smallest = r;
          if (r > *largest) *largest = r;
        }
      }
    }
    // With scale 50 the last column reports 100. The inverse passes 40 and so ends at 90, before
    // WriteInverseOutput is handed the progress object.
    for (uint32_t j = 0; j < cnt; ++j) VKIP_TRY(tick.Tick(f, ps, x0 + j, scale, g.w - 1, 50));
  }
  return VKIP_OK;
}

// Every row, progress 45 y / h + 5.
int WholeRows(Grid& g, Whole& wh, int sign, vkip::ExportFrame* f, ProgressState* ps) {
  Ticker tick;
  for (uint32_t y0 = 0; y0 < g.h; y0 += kL) {
    const uint32_t cnt = g.h - y0 < kL ? g.h - y0 : kL;
    LoadRows(g, y0, cnt, wh.re.get(), wh.im.get());
    wh.bx.Run(wh.re.get(), wh.im.get(), sign);
    StoreRows(g, y0, cnt, wh.re.get(), wh.im.get());
    // The divisor is h, not h - 1, so this pass stays below 50: with 100 rows the last one gives
    // 45 * 99 / 100 = 44, reported as 49.
    for (uint32_t j = 0; j < cnt; ++j) VKIP_TRY(tick.Tick(f, ps, y0 + j, 45, g.h, 5));
  }
  return VKIP_OK;
}

// Fills the grid from one channel. The whole grid takes rows, then columns, through the lane
// transforms. A band first transforms the longer side at that side's frequencies; SecondPass then
// handles the other side, on the selected lines alone.
int DftForward(BitmapRecord* b, Grid& g, uint32_t channel, AxisSet& sx, AxisSet& sy, vkip::ExportFrame& f) {
  vkip::ScopedRowReader reader;
  ScopedBlock<uint8_t> buffer;
  int s = 1, o = 0;
  VKIP_TRY(OpenReader(b, channel, reader, &s, &o, buffer));
  const bool stored = s == 1 && vkip::fft::StoredRowsAreGrey8(b);
  VKIP_TRY(f.StartProgress(false));
  Tables t;
  VKIP_TRY(t.Make(g.w, g.h, !(sx.whole && sy.whole)));
  VKIP_TRY(f.Report(2));
  VKIP_TRY(f.Report(5));
  if (sx.whole && sy.whole) {
    Whole wh;
    VKIP_TRY(wh.Make(t, g.w, g.h));
    // Two real rows per lane.
    Ticker tick;
    // A real row can travel as the real part and the next as the imaginary part of one complex
    // line, because the conjugate symmetry of real data lets StorePackedPair separate the two
    // spectra afterwards. A block thus covers 16 rows; 20 rows give blocks of 16 and 4.
    for (uint32_t y0 = 0; y0 < g.h; y0 += 2 * kL) {
      const uint32_t cnt = g.h - y0 < 2 * kL ? g.h - y0 : 2 * kL;
      // A full block writes every lane; only a short one needs zeros.
      if (cnt < 2 * kL) {
        std::memset(wh.re.get(), 0, sizeof(double) * kL * g.w);
        std::memset(wh.im.get(), 0, sizeof(double) * kL * g.w);
      }
      for (uint32_t j = 0; j < cnt; ++j) {
        VKIP_TRY(vkip::fft::ReadSamples(reader.get(), b, stored, buffer.get(), static_cast<int>(y0 + j)));
        // Even rows go to the real part and odd rows to the imaginary part of lane j / 2: row 5 of
        // a block is the imaginary part of lane 2.
        double* dst = (j % 2 == 0 ? wh.re.get() : wh.im.get()) + j / 2;
        for (uint32_t x = 0; x < g.w; ++x) dst[static_cast<size_t>(x) * kL] = buffer[x * s + o];
      }
      wh.bx.Run(wh.re.get(), wh.im.get(), -1);
      // With an odd number of rows the last lane has no partner. For cnt = 5, j runs from 0 to 2
      // and the last call gets a null second row.
      for (uint32_t j = 0; 2 * j < cnt; ++j)
        vkip::fft::StorePackedPair(wh.re.get(), wh.im.get(), g.w, j, g.rows[y0 + 2 * j],
                                   2 * j + 1 < cnt ? g.rows[y0 + 2 * j + 1] : nullptr);
      for (uint32_t j = 0; j < cnt; ++j) VKIP_TRY(tick.Tick(&f, nullptr, y0 + j, 45, g.h, 5));
    }
    return WholeColumns(g, wh, -1, 50, &f, nullptr, nullptr, nullptr);
  }
  Cx* line = t.lines.get();
  // The first pass runs along the longer side.
  const bool turned = g.h > g.w;
  // Depends on the keep flags, so it has to come after Fill and before the first line is
  // transformed.
  VKIP_TRY(turned ? t.ly.PrepareReal(sy.keep) : t.lx.PrepareReal(sx.keep));
  Ticker tick;
  for (uint32_t y = 0; y < g.h; ++y) {
    VKIP_TRY(vkip::fft::ReadSamples(reader.get(), b, stored, buffer.get(), static_cast<int>(y)));
    if (!turned) {
      // Only the band's coefficients are written into the zeroed row.
      std::memset(g.rows[y], 0, 16 * static_cast<size_t>(g.w));
      // The prepared form reads the samples straight from the byte buffer, at stride s from offset
      // o, and skips the complex line. Without it, the row goes through DirectReal below.
      if (t.lx.Prepared()) {
        t.lx.PreparedRealRow(buffer.get() + o, static_cast<size_t>(s), g.rows[y]);
        VKIP_TRY(tick.Tick(&f, nullptr, y, 45, g.h, 5));
        continue;
      }
    }
    for (uint32_t x = 0; x < g.w; ++x) line[x] = {static_cast<double>(buffer[x * s + o]), 0.0};
    // When the columns go first, the rows are merely stored as real samples here. Nothing is
    // reported, because the column pass below uses the progress range from 5 to 50.
    if (turned) {
      g.PutRow(y, line);
      continue;
    }
    t.lx.DirectReal(line, t.out.get(), sx.keep);
    for (uint32_t k = 0; k < g.w; ++k)
      if (sx.keep[k]) vkip::fft::Store(g.rows[y] + 16 * static_cast<size_t>(k), t.out[k]);
    VKIP_TRY(tick.Tick(&f, nullptr, y, 45, g.h, 5));
  }
  if (!turned) return SecondPass(g, t, true, sx, sy, f);

  // Every column is transformed, since each one still holds picture samples; the band in x is
  // applied by SecondPass. The columns are still real, which is what allows DirectReal.
  for (uint32_t x0 = 0; x0 < g.w; x0 += kBlock) {
    const uint32_t cnt = g.w - x0 < kBlock ? g.w - x0 : kBlock;
    uint32_t xs[kBlock];
    for (uint32_t j = 0; j < cnt; ++j) xs[j] = x0 + j;
    g.GetColumns(xs, cnt, t.lines.get());
    for (uint32_t j = 0; j < cnt; ++j) {
      Cx* col = t.lines.get() + j * static_cast<size_t>(g.h);
      t.ly.DirectReal(col, t.out.get(), sy.keep);
      // The full height is copied back, replacing the samples. Rows outside sy get their final
      // value here, as SecondPass does not visit them.
      std::memcpy(col, t.out.get(), sizeof(Cx) * g.h);
    }
    g.PutColumns(xs, cnt, t.lines.get());
    for (uint32_t j = 0; j < cnt; ++j) VKIP_TRY(tick.Tick(&f, nullptr, x0 + j, 45, g.w, 5));
  }
  return SecondPass(g, t, false, sy, sx, f);
}

// Works in place: the array's coefficients are overwritten by the intermediate and final values,
// so a caller who still needs the spectrum must keep a copy. The extremes gathered in the column
// pass go to WriteInverseOutput, which therefore has to run last.
int DftInverse(BitmapRecord* b, Grid& g, uint32_t channel, uint32_t output, uint32_t scaling,
               AxisSet& sx, AxisSet& sy, vkip::ExportFrame& f) {
  vkip::ScopedRowReader reader;
  ScopedBlock<uint8_t> buffer;
  int s = 1, o = 0;
  VKIP_TRY(OpenReader(b, channel, reader, &s, &o, buffer));
  Tables t;
  VKIP_TRY(t.Make(g.w, g.h, !(sx.whole && sy.whole)));
  VKIP_TRY(f.StartProgress(false));
  VKIP_TRY(f.Report(2));
  vkip::fft::PrepareInverseCoefficients(g.rows, g.w, g.h, output);
  VKIP_TRY(f.Report(5));

  // Start values far outside the expected range, so that the first real part compared replaces
  // both.
  double smallest = 99999999999.0, largest = -999999999999.0;
  if (sx.whole && sy.whole) {
    Whole wh;
    VKIP_TRY(wh.Make(t, g.w, g.h));
    VKIP_TRY(WholeRows(g, wh, +1, &f, nullptr));
    VKIP_TRY(WholeColumns(g, wh, +1, 40, &f, nullptr, &smallest, &largest));
    return vkip::fft::WriteInverseOutput(reader.get(), buffer.get(), g.rows, b, s, o, scaling, smallest, largest,
                                         f.Progress());
  }
  // Rows of the vertical set, over the horizontal set.
  uint32_t from[2], to[2];
  // Rows outside the vertical set keep their old coefficients. That does no harm, because the
  // column sums below skip them through sy.keep.
  const int groups = sy.Groups(from, to);
  for (int gi = 0; gi < groups; ++gi) {
    Ticker tick;
    const uint32_t count = to[gi] - from[gi];
    uint64_t scale = 45, base = 5;
    if (groups == 2) {
      // Two runs share the 45 points of this pass: the first covers 5 to 30, the second 30 to 50.
      scale = gi == 0 ? 25 : 20;
      base = gi == 0 ? 5 : 30;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t y = from[gi] + i;
      Cx* line = t.lines.get();
      g.GetRow(y, line);
      t.lx.DirectFrom(line, t.out.get(), +1, sx.keep);
      g.PutRow(y, t.out.get());
      VKIP_TRY(tick.Tick(&f, nullptr, i, scale, count, static_cast<int>(base)));
    }
  }
  // Every column, over the vertical set.
  Ticker tock;
  for (uint32_t x0 = 0; x0 < g.w; x0 += kBlock) {
    const uint32_t cnt = g.w - x0 < kBlock ? g.w - x0 : kBlock;
    uint32_t xs[kBlock];
    for (uint32_t j = 0; j < cnt; ++j) xs[j] = x0 + j;
    g.GetColumns(xs, cnt, t.lines.get());
    for (uint32_t j = 0; j < cnt; ++j) {
      Cx* col = t.lines.get() + j * static_cast<size_t>(g.h);
      // Unlike the forward second pass, this one covers every column: the row pass has produced a
      // value at each x, and only the rows in sy.keep enter the sum.
      t.ly.DirectFrom(col, t.out.get(), +1, sy.keep);
      std::memcpy(col, t.out.get(), sizeof(Cx) * g.h);
      for (uint32_t y = 0; y < g.h; ++y) {
        const double r = col[y].re;
        if (r < smallest) smallest = r;
        if (r > largest) largest = r;
      }
    }
    g.PutColumns(xs, cnt, t.lines.get());
    for (uint32_t j = 0; j < cnt; ++j) VKIP_TRY(tock.Tick(&f, nullptr, x0 + j, 40, g.w - 1, 50));
  }
  return vkip::fft::WriteInverseOutput(reader.get(), buffer.get(), g.rows, b, s, o, scaling, smallest,
                                       largest, f.Progress());
}

void ZeroGrid(uint8_t* const* rows, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y) std::memset(rows[y], 0, 16 * static_cast<size_t>(w));
}

// Checks the arguments, builds the two frequency sets and runs the transform. rows and
// zeroOnFailure belong to the caller, so the grid can still be reached after an early return.
int DftBitmapRun(BitmapRecord* b, FrequencyArray* a, const RECT* range, uint32_t flags, ScopedBlock<uint8_t*>& rows,
                 bool& zeroOnFailure) {
  VKIP_TRY(vkip::fft::CheckArray(a));
  VKIP_TRY(vkip::CheckAllocated(b, VKIP_ERR_NOBITMAP));
  // The grid has to match the bitmap exactly; padding is not taken into account as it is in
  // V_FFTBitmap.
  if (static_cast<int64_t>(a->ftHeight) != b->pixelHeight || static_cast<int64_t>(a->ftWidth) != b->pixelWidth)
    return VKIP_ERR_PARAM;
  const uint32_t w = a->ftWidth, h = a->ftHeight;
  rows.reset(VK_ALLOC(h, sizeof(uint8_t*)));
  if (!rows) return VKIP_ERR_FAIL;
  // Each field is one hex digit and keeps its position. Flags 0x12111 split into direction 1,
  // channel 0x10, output 0x100, scaling 0x2000 and grid 0x10000.
  const uint32_t direction = flags & 0xF, channel = flags & 0xF0, output = flags & 0xF00,
                 scaling = flags & 0xF000, grid = flags & 0xF0000;
  if (direction != 1 && direction != 2) return VKIP_ERR_PARAM;
  if (channel < 0x10 || channel > 0x40) return VKIP_ERR_PARAM;
  // Output and scaling are tested for the inverse alone; the forward direction ignores them.
  if (direction == 2 && ((output < 0x100 || output > 0x300) || (scaling != 0x1000 && scaling != 0x2000)))
    return VKIP_ERR_PARAM;
  if (grid != 0x10000 && grid != 0x20000) return VKIP_ERR_PARAM;
  // Must be complete before zeroOnFailure can be set, because ZeroGrid writes through these
  // pointers.
  for (uint32_t y = 0; y < h; ++y) rows[y] = vkip::fft::RowOf(a, y);

  AxisSet sx, sy;
  sx.n = w;
  sy.n = h;
  sx.last = w - 1;
  sy.last = h - 1;
  if (grid == 0x20000) {
    const uint32_t hf = flags & 0xF00000, vf = flags & 0xF000000;
    if (hf != 0x100000 && hf != 0x200000 && vf != 0x1000000 && vf != 0x2000000) return VKIP_ERR_PARAM;
    // From here on a forward band that fails leaves the array zero.
    zeroOnFailure = direction == 1;
    // The range is inclusive at both ends and is compared as signed values, so negative edges are
    // rejected before the casts to unsigned below.
    if (range == nullptr || range->top > range->bottom || range->left > range->right ||
        range->right >= static_cast<int64_t>(w) || range->bottom >= static_cast<int64_t>(h) || range->left < 0 ||
        range->top < 0)
      return VKIP_ERR_PARAM;
    sx = {false, hf == 0x100000, static_cast<uint32_t>(range->left), static_cast<uint32_t>(range->right), w, nullptr};
    sy = {false, vf == 0x1000000, static_cast<uint32_t>(range->top), static_cast<uint32_t>(range->bottom), h, nullptr};
  }
  ScopedBlock<uint8_t> keep(VK_ALLOC(static_cast<size_t>(w) + h, 1));
  if (!keep) return VKIP_ERR_FAIL;
  // Set after the band assignments above, which reset keep to null. The x flags take the first w
  // bytes and the y flags the h bytes behind them.
  sx.keep = keep.get();
  sy.keep = keep.get() + w;
  sx.Fill();
  sy.Fill();

  vkip::fft::ViewOne source;
  VKIP_TRY(source.Make(b, direction == 2));
  BitmapRecord* work = source.get();
  // A bitmap stored in a transposed view has exchanged sides in view 1.
  if (work->pixelWidth != static_cast<int64_t>(w) || work->pixelHeight != static_cast<int64_t>(h)) return VKIP_ERR_PARAM;
  Grid g{rows.get(), w, h};
  vkip::ExportFrame f;
  // The forward direction only reads the bitmap, so there is nothing to commit. The inverse
  // commits its picture after Finish has succeeded; a failure returns before that.
  if (direction == 1) return f.Finish(DftForward(work, g, channel, sx, sy, f));
  VKIP_TRY(f.Finish(DftInverse(work, g, channel, output, scaling, sx, sy, f)));
  return source.Commit();
}

// A band's forward transform leaves zero every coefficient outside the
// band, and zero everything when it fails: the rows are zeroed as the
// transform reaches them, the rest here on a failure.
int DftBitmapCore(BitmapRecord* b, FrequencyArray* a, const RECT* range, uint32_t flags) {
  // Owned here rather than in DftBitmapRun, so the row pointers are still valid when the grid is
  // zeroed.
  ScopedBlock<uint8_t*> rows;
  bool zeroOnFailure = false;
  const int r = DftBitmapRun(b, a, range, flags, rows, zeroOnFailure);
  if (r != VKIP_OK && zeroOnFailure) ZeroGrid(rows.get(), a->ftWidth, a->ftHeight);
  return r;
}

}  // namespace

namespace vkip {
namespace fft {

// Transforms the array in place. The array is used without a check, so the caller must have
// validated it. Its values may be complex, so rows go one to a lane instead of being packed in
// pairs.
int ArrayForwardDft(FrequencyArray* array) {
  const uint32_t w = array->ftWidth, h = array->ftHeight;
  ScopedBlock<uint8_t*> rows(VK_ALLOC(h, sizeof(uint8_t*)));
  if (!rows) return VKIP_ERR_FAIL;
  for (uint32_t y = 0; y < h; ++y) rows[y] = RowOf(array, y);
  Tables t;
  // No band: the twiddle tables suffice, and Whole brings its own buffers.
  VKIP_TRY(t.Make(w, h, false));
  ProgressState progress;
  // There is no ExportFrame here. The passes get a null frame, which makes Ticker report through
  // this local state, so it has to be zeroed and started first.
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(::StartProgress(&progress));
  VKIP_TRY(ReportProgress(&progress, 2));
  VKIP_TRY(ReportProgress(&progress, 5));
  Grid g{rows.get(), w, h};
  Whole wh;
  VKIP_TRY(wh.Make(t, w, h));
  VKIP_TRY(WholeRows(g, wh, -1, nullptr, &progress));
  return WholeColumns(g, wh, -1, 40, nullptr, &progress, nullptr, nullptr);
}

}  // namespace fft
}  // namespace vkip

// Checks the bitmap record before anything reads its fields. The array, flags and range are
// checked in DftBitmapRun; a null range is accepted for the whole grid and rejected for a band.
VKIP_API(int) V_DFTBitmap(BitmapRecord* bitmap, FrequencyArray* array, const RECT* range, uint32_t flags) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  return DftBitmapCore(bitmap, array, range, flags);
}
