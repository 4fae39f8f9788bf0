// Fast 1-bit rotation by forward mapping.
//
// Every source pixel is carried to the output pixel whose centre lies within
// half a pixel of its own turned centre. The position is followed in Q14
// fixed point: a whole column and row plus a fraction in (-8192, 8192] each,
// stepped by the table cosine and sine per source column and by -sine and
// cosine per source row. When the column fraction is positive the pixel to
// the right is written as well, which closes most of the holes that forward
// mapping leaves. Output pixels no source pixel reaches keep the fill.
//
// The output rows are kept in memory (the new bitmap's own rows when they
// are addressable), each filled with the fill byte just before the mapping
// first reaches it, and written to the new bitmap once at the end. A source byte equal to the fill
// byte writes nothing, so runs of paper are passed over in one step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"

namespace {

using vkip::ScopedBlock;

constexpr int32_t kOne = 16384;
constexpr int32_t kHalf = 8192;

// One step of a Q14 position: the fraction takes delta and wraps into
// (-8192, 8192] by at most one whole pixel.
inline void Step(int32_t& whole, int32_t& fraction, int32_t delta) {
  fraction += delta;
  if (fraction > kHalf) {
    ++whole;
    fraction -= kOne;
  } else if (fraction <= -kHalf) {
    --whole;
    fraction += kOne;
  }
}

inline bool Settled(int32_t fraction) { return fraction > -kHalf && fraction <= kHalf; }

// n steps at once. From a settled fraction each single step keeps it
// settled, and a settled position has one form only, so adding n deltas and
// settling once gives what n single steps give.
inline void Steps(int32_t& whole, int32_t& fraction, int64_t delta, int64_t n) {
  const int64_t total = fraction + delta * n;
  const int64_t wraps = (total + (kHalf - 1)) >> 14;  // floor division
  whole += static_cast<int32_t>(wraps);
  fraction = static_cast<int32_t>(total - wraps * kOne);
}

// Brightness of a palette entry.
inline int Brightness(const RGBQUAD& q) { return (2 * q.rgbRed + 5 * q.rgbGreen + q.rgbBlue + 4) >> 3; }

// Progress of the mapping: one report per source row, a whole step plus a
// carried remainder.
struct RowProgress {
  VKStatusCallback callback = nullptr;
  void* userData = nullptr;
  int percent = 0;
  uint32_t remainder = 0;
  int step = 0;
  uint32_t remainderStep = 0;
  uint32_t divisor = 1;
  int result = VKIP_OK;
};

// Output rows, pre-filled with the fill byte: the new bitmap's own rows
// when its data are directly addressable, otherwise one block of memory
// written to the bitmap row by row at the end. `end` bounds the word
// writes.
struct RowBuffers {
  ScopedBlock<uint8_t> block;
  ScopedBlock<uint8_t*> rows;
  const uint8_t* end = nullptr;
  bool direct = false;
  uint8_t fill = 0;
  size_t stride = 0;
  int32_t height = 0;
  int32_t filledLo = 0, filledHi = 0;
};

void FreeRowBuffers(RowBuffers& rows) {
  rows.rows.reset();
  rows.block.reset();
}

int AllocRowBuffers(RowBuffers& out, BitmapRecord* output, uint8_t fill) {
  const int32_t height = output->pixelHeight, stride = output->rowStride;
  const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(stride);
  out.rows.reset(VK_ALLOC(static_cast<size_t>(height), sizeof(uint8_t*)));
  if (!out.rows) return VKIP_ERR_FAIL;
  uint8_t* base = nullptr;
  out.direct = VkbIsAddressable(output) && output->pixelData != nullptr;
  if (out.direct) {
    base = output->pixelData;
    out.end = base + bytes;
  } else {
    out.block.reset(VK_ALLOC(bytes + 8, 1));
    if (!out.block) {
      FreeRowBuffers(out);
      return VKIP_ERR_FAIL;
    }
    base = out.block.get();
    out.end = base + bytes + 8;
  }
  // The fill is laid down later, band by band, just before the mapping
  // first reaches a row (see FillRows), so that each row is still in the
  // cache when the spans are merged into it.
  out.fill = fill;
  out.stride = static_cast<size_t>(stride);
  out.height = height;
  out.filledLo = out.filledHi = 0;
  for (int32_t j = 0; j < height; ++j) out.rows[j] = base + static_cast<size_t>(j) * stride;
  return VKIP_OK;
}

// Makes sure rows lo..hi (clipped to the bitmap) hold the fill before any
// pixel is written to them. The filled rows always form one band
// [filledLo, filledHi) that only grows, so every row is filled exactly once
// and never after a pixel has been written to it.
void FillRows(RowBuffers& rows, int32_t lo, int32_t hi) {
  lo = std::max(lo, 0);
  hi = std::min(hi + 1, rows.height);
  if (lo >= hi) return;
  if (rows.filledLo == rows.filledHi) {
    std::memset(rows.rows[lo], rows.fill, static_cast<size_t>(hi - lo) * rows.stride);
    rows.filledLo = lo;
    rows.filledHi = hi;
    return;
  }
  if (lo < rows.filledLo) {
    std::memset(rows.rows[lo], rows.fill, static_cast<size_t>(rows.filledLo - lo) * rows.stride);
    rows.filledLo = lo;
  }
  if (hi > rows.filledHi) {
    std::memset(rows.rows[rows.filledHi], rows.fill, static_cast<size_t>(hi - rows.filledHi) * rows.stride);
    rows.filledHi = hi;
  }
}

// Where the centre of source pixel (0, 0) lands, as whole pixels and Q14
// fractions.
struct MapStart {
  int32_t x, xf, y, yf;
};

inline uint64_t LoadLittleEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}
inline void StoreBigEndian(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// 0xFF for every byte of the word that differs from the fill byte.
inline uint64_t NonFillBytes(uint64_t word, uint64_t fillWord) {
  const uint64_t t = word ^ fillWord;
  const uint64_t high = (t | ((t & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full)) & 0x8080808080808080ull;
  return (high >> 7) * 0xFF;
}

// The top n bits of a word (n in 0..64).
inline uint64_t TopBits(int n) { return n <= 0 ? 0 : n >= 64 ? ~0ull : ~(~0ull >> n); }

// Pixels of a span: consecutive source pixels that land on consecutive
// output columns of one output row. Source pixel i + k goes to column x + k
// (and, for the first `second` of them, to x + k + 1 as well); a pixel in a
// byte equal to the fill byte writes nothing. Later writes win, as they do
// pixel by pixel: a column takes pixel k when k writes, else the second
// write of pixel k - 1.
inline void WriteSpan(uint8_t* row, const uint8_t* end, int32_t OW, const uint8_t* in, int32_t i, int n, int second,
                      int32_t x, uint64_t fillWord) {
  const int sh = i & 7;
  const uint64_t word = LoadBigEndian(in + (i >> 3));
  const uint64_t v = word << sh;
  const uint64_t written = (NonFillBytes(word, fillWord) << sh) & TopBits(n);
  const uint64_t doubled = (written & TopBits(second)) >> 1;
  uint64_t mask = written | doubled;
  uint64_t value = (v & written) | ((v >> 1) & doubled & ~written);
  // An empty mask stores the bytes back unchanged; that costs less than a
  // branch that text makes hard to foresee.
  if (x < 0) {
    if (x <= -64) return;
    mask <<= -x;
    value <<= -x;
    x = 0;
  }
  const int32_t room = OW - x;
  if (room <= 0) return;
  if (room < 64) mask &= TopBits(room);
  const int s = x & 7;
  uint8_t* p = row + (x >> 3);
  const uint64_t m = mask >> s, w = value >> s;
  if (p + 8 <= end) {
    StoreBigEndian(p, (LoadBigEndian(p) & ~m) | (w & m));
    return;
  }
  for (int k = 0; k < 8 && p + k < end; ++k) {
    const uint8_t mb = static_cast<uint8_t>(m >> (56 - 8 * k)), wb = static_cast<uint8_t>(w >> (56 - 8 * k));
    p[k] = static_cast<uint8_t>((p[k] & ~mb) | (wb & mb));
  }
}

// Maps every source pixel into the row buffers and, when all rows are
// mapped, writes them into the output bitmap.
//
// Where the turn is within 30 degrees of upright (cosine above one half,
// sine below it), most steps move one column on and stay in the row, so
// the pixels between two row changes form a span whose length follows from
// the fractions directly: the span is written with word operations and the
// position moved by the whole span at once. The result is that of the
// pixel-by-pixel rule in every case.
int ForwardMapBitonal(BitmapRecord* output, BitmapRecord* source, const MapStart& start, int32_t cosQ14,
                      int32_t sinQ14, uint8_t fillByte, RowBuffers& rows, RowProgress progress) {
  const int32_t W = source->pixelWidth, H = source->pixelHeight;
  const int32_t OW = output->pixelWidth, OH = output->pixelHeight;
  const size_t lineBytes = static_cast<size_t>(source->rowStride) + 16;
  ScopedBlock<uint8_t> line(VK_ALLOC(lineBytes, 1));
  if (!line) return VKIP_ERR_FAIL;
  std::memset(line.get(), fillByte, lineBytes);
  int r = BeginImageAccess(source, 0);
  if (r != VKIP_OK) return r;
  const bool directSource = VkbIsAddressable(source) && source->pixelData != nullptr;
  const int32_t C = cosQ14, S = sinQ14;
  const bool spans = C > kHalf && S > -kHalf && S < kHalf;
  const int32_t D = kOne - C, tx = kHalf - C;
  const uint32_t absS = static_cast<uint32_t>(S < 0 ? -S : S);
  const int32_t ySign = S > 0 ? 1 : -1;
  const int64_t qStep = S != 0 ? kOne / absS : 0;
  const uint32_t rStep = S != 0 ? kOne % absS : 0;
  const uint64_t fillWord = 0x0101010101010101ull * fillByte;
  const int32_t fullBytes = W >> 3;
  uint8_t* const* out = rows.rows.get();
  MapStart rowStart = start;
  for (int32_t sy = 0; sy < H; ++sy) {
    // Rows of addressable data are read where they are, as long as the
    // word reads past a row's end stay inside the data.
    const uint8_t* in = line.get();
    const int64_t stride = source->rowStride;
    if (directSource && (sy + 1) * stride + 8 <= static_cast<int64_t>(H) * stride) {
      in = source->pixelData + static_cast<size_t>(sy) * static_cast<size_t>(source->rowStride);
    } else {
      r = ReadImageRow(source, line.get(), sy, source->rowStride);
      if (r != VKIP_OK) return EndImageAccess(source, 0, r);
    }
    int32_t x = rowStart.x, xf = rowStart.xf, y = rowStart.y, yf = rowStart.yf;
    {
      // The output rows this source row can reach: its row position moves
      // by (W - 1) * S in Q14 from the first pixel to the last; one row of
      // margin each side covers the rounding of the settled fractions.
      const int64_t reach = (static_cast<int64_t>(W - 1) * S) >> 14;
      const int64_t a = y, b = static_cast<int64_t>(y) + reach;
      const int64_t lo = std::min(a, b) - 2, hi = std::max(a, b) + 2;
      if (hi >= 0 && lo < OH) FillRows(rows, static_cast<int32_t>(std::max<int64_t>(lo, 0)),
                                       static_cast<int32_t>(std::min<int64_t>(hi, OH - 1)));
    }
    int32_t i = 0;
    while (i < W) {
      const int32_t byteIndex = i >> 3;
      const uint8_t b = in[byteIndex];
      const bool settled = Settled(xf) && Settled(yf);
      if (b == fillByte && (i & 7) == 0 && byteIndex < fullBytes && settled) {
        // A run of paper bytes: nothing to write, only the position moves.
        int32_t end = byteIndex + 1;
        while (end < fullBytes) {
          const uint64_t diff = LoadLittleEndian(in + end) ^ fillWord;
          if (diff != 0) {
            end += __builtin_ctzll(diff) >> 3;
            break;
          }
          end += 8;
        }
        end = std::min(end, fullBytes);
        const int64_t n = static_cast<int64_t>(end - byteIndex) * 8;
        Steps(x, xf, C, n);
        Steps(y, yf, S, n);
        i = end * 8;
        continue;
      }
      if (spans && settled) {
        // A chain of spans, followed until the next run of paper bytes.
        // Within a source row the position of pixel j is the absolute Q14
        // value start + j * step, so the whole column and row of any pixel
        // follow from j directly, and the pixel where the row next changes
        // is carried from one row change to the next by integer steps
        // (quotient and remainder of 16384 by |S|) rather than worked out
        // again for every span. Row changes come every 8192 / |S| pixels or
        // so, column stalls far more rarely (worked out only when they come
        // first).
        const int64_t XA = static_cast<int64_t>(x) * kOne + xf - static_cast<int64_t>(i) * C;
        const int64_t YA = static_cast<int64_t>(y) * kOne + yf - static_cast<int64_t>(i) * S;
        // iy: the first pixel whose row differs from y, kept with the
        // remainder of its division so that the next one follows by adding
        // the quotient and remainder of 16384 by |S|.
        int64_t iy = INT64_MAX / 2;
        uint32_t ryRem = 0;
        if (S != 0) {
          const uint32_t num = static_cast<uint32_t>(S > 0 ? kHalf - yf : yf + kHalf - 1);
          iy = static_cast<int64_t>(i) + num / absS + 1;
          ryRem = num % absS;
        }
        int32_t cy = y;
        for (;;) {
          const int64_t Xi = XA + static_cast<int64_t>(i) * C;
          const int32_t cx = static_cast<int32_t>((Xi + (kHalf - 1)) >> 14);
          const int32_t cxf = static_cast<int32_t>(Xi - static_cast<int64_t>(cx) * kOne);
          const int32_t bi = i >> 3;
          const int64_t toRow = iy - i;  // ny + 1
          int64_t limit = toRow;
          if (D != 0 && (toRow - 1) * D >= static_cast<int64_t>(cxf) - tx)
            limit = std::min<int64_t>(limit, (static_cast<int64_t>(cxf) - tx + D - 1) / D + 1);
          // The span ends before a following run of at least eight paper
          // bytes, which is then passed over; shorter gaps (between words)
          // cost less inside the span.
          // Worked out without branches: where the bytes hold text the
          // answers vary from span to span. With no paper byte among the
          // next seven, the candidate is the last of them, an ink byte,
          // which starts no run.
          const uint64_t paper = ~NonFillBytes(LoadLittleEndian(in + bi), fillWord) & ~0xFFull;
          const int32_t nb = bi + (__builtin_ctzll(paper | (1ull << 63)) >> 3);
          const int32_t at = nb < fullBytes ? nb : bi;
          const bool run = nb < fullBytes && LoadLittleEndian(in + at) == fillWord;
          const int32_t stop = std::min(std::min(W, i + 56), run ? nb * 8 : W);
          const int n = static_cast<int>(std::min<int64_t>(limit, stop - i));
          int second = 0;
          if (cxf > 0) second = (D == 0 || cxf > (n - 1) * D) ? n : (cxf + D - 1) / D;
          if (cy >= 0 && cy < OH) WriteSpan(out[cy], rows.end, OW, in, i, n, second, cx, fillWord);
          i += n;
          if (i == iy) {
            cy += ySign;
            iy += qStep;
            ryRem += rStep;
            if (ryRem >= absS) {
              ryRem -= absS;
              ++iy;
            }
          }
          if (i >= W) break;
          const int32_t nbi = i >> 3;
          if ((i & 7) == 0 && nbi < fullBytes && in[nbi] == fillByte) break;
        }
        const int64_t Xe = XA + static_cast<int64_t>(i) * C, Ye = YA + static_cast<int64_t>(i) * S;
        x = static_cast<int32_t>((Xe + (kHalf - 1)) >> 14);
        xf = static_cast<int32_t>(Xe - static_cast<int64_t>(x) * kOne);
        y = static_cast<int32_t>((Ye + (kHalf - 1)) >> 14);
        yf = static_cast<int32_t>(Ye - static_cast<int64_t>(y) * kOne);
        continue;
      }
      if (b != fillByte && y >= 0 && y < OH) {
        uint8_t* o = out[y];
        const bool v = (b >> (7 - (i & 7))) & 1;
        if (x >= 0 && x < OW) {
          const uint8_t m = static_cast<uint8_t>(0x80u >> (x & 7));
          o[x >> 3] = v ? static_cast<uint8_t>(o[x >> 3] | m) : static_cast<uint8_t>(o[x >> 3] & ~m);
        }
        const int32_t x1 = x + 1;
        if (xf > 0 && x1 >= 0 && x1 < OW) {
          const uint8_t m = static_cast<uint8_t>(0x80u >> (x1 & 7));
          o[x1 >> 3] = v ? static_cast<uint8_t>(o[x1 >> 3] | m) : static_cast<uint8_t>(o[x1 >> 3] & ~m);
        }
      }
      Step(x, xf, C);
      Step(y, yf, S);
      ++i;
    }
    Step(rowStart.x, rowStart.xf, -S);
    Step(rowStart.y, rowStart.yf, C);
    if (progress.callback) {
      progress.remainder += progress.remainderStep;
      progress.percent += progress.step;
      bool report = progress.step != 0;
      if (progress.remainder >= progress.divisor) {
        ++progress.percent;
        progress.remainder -= progress.divisor;
        report = true;
      }
      if (report) {
        const int answer = progress.callback(progress.percent, progress.userData);
        if (answer != VKIP_OK) return EndImageAccess(source, 0, answer);
      }
    }
  }
  FillRows(rows, 0, OH - 1);
  for (int32_t j = 0; j < OH && !rows.direct; ++j) {
    r = WriteImageRow(output, out[j], j, output->rowStride);
    if (r != VKIP_OK) return EndImageAccess(source, 0, r);
  }
  return EndImageAccess(source, 0, VKIP_OK);
}

struct ViewFold {
  int32_t added;
  int32_t view;
};

ViewFold FoldView(int32_t view) {
  switch (view) {
    case 1: return {0, 1};
    case 2: return {18000, 4};
    case 3: return {18000, 1};
    case 4: return {0, 4};
    case 5: return {9000, 4};
    case 6: return {9000, 1};
    case 7: return {27000, 4};
    case 8: return {27000, 1};
    default: return {0, view};
  }
}

// The new bitmap: a kernel record modelled on the source, its data freed
// and the record released at the end of the scope unless committed.
class NewBitmap {
 public:
  ~NewBitmap() {
    if (rec_) {
      if (rec_->stateFlags & VKB_STATE_ALLOCATED) FreeImageDataWithFlags(rec_, 0x41);
      VK_FREE(rec_);
    }
  }
  bool Alloc() {
    rec_ = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    return rec_ != nullptr;
  }
  BitmapRecord* get() const { return rec_; }
  // The caller's record takes this one's contents (within its own size);
  // the caller's old data are freed first.
  void CommitTo(BitmapRecord* caller) {
    const uint32_t size = caller->recordSize;
    FreeImageDataWithFlags(caller, 0x41);
    if (size < VKIP_BITMAP_RECORD_SIZE && rec_->lut16Entries) {
      VK_FREE(rec_->lut16Entries);
      rec_->lut16Entries = nullptr;
      rec_->lut16Count = 0;
    }
    std::memcpy(caller, rec_, size);
    caller->recordSize = size;
    MarkImageChanged(caller);
    VK_FREE(rec_);
    rec_ = nullptr;
  }

 private:
  BitmapRecord* rec_ = nullptr;
};

int RotateFolded(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour, int progressStart,
                 int progressEnd, float cx, float cy) {
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const bool centreGiven = (flags & ROTATE_CENTRE) != 0;

  if (!centreGiven) {
    if (angle == 0) {
      void* data = nullptr;
      VKStatusCallback callback = CurrentStatusCallback(&data);
      if (!callback) return VKIP_OK;
      const int r = callback(progressStart, data);
      if (r != VKIP_OK || progressEnd == progressStart) return r;
      return callback(progressEnd, data);
    }
    // The kernel's quarter turn keeps the sense of the mapping below:
    // 9000 turns the picture clockwise.
    if ((angle == 9000 || angle == 27000) && ((flags & ROTATE_ENLARGE) || W == H))
      return RotateImageQuarter(bitmap, angle == 9000 ? 1 : 0, progressStart, progressEnd);
    cx = static_cast<float>(W / 2.0);
    cy = static_cast<float>(H / 2.0);
  } else if (!std::isfinite(cx) || !std::isfinite(cy)) {
    return VKIP_ERR_PARAM;
  }

  // Output geometry.
  int32_t OW = W, OH = H;
  float ncx = static_cast<float>(W / 2.0), ncy = static_cast<float>(H / 2.0);
  if (flags & (ROTATE_ENLARGE | ROTATE_CENTRE)) {
    float bounds[4];
    RotatedRectBounds(0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H), cx, cy, angle, bounds);
    const double ow = std::trunc(static_cast<double>(bounds[2] - bounds[0]) + 0.6);
    const double oh = std::trunc(static_cast<double>(bounds[3] - bounds[1]) + 0.6);
    if (!(ow >= 1.0 && oh >= 1.0 && ow < 2147483647.0 && oh < 2147483647.0)) return VKIP_ERR_FAIL;
    OW = static_cast<int32_t>(ow);
    OH = static_cast<int32_t>(oh);
    ncx = cx - bounds[0];
    ncy = cy - bounds[1];
  }

  // A bottom-left page shows its rows mirrored, so its stored data turn the
  // other way.
  if (bitmap->viewCode == 4) angle = ReduceAngle(36000 - angle);
  const int32_t C = TableCosine(angle), S = TableSine(angle);

  NewBitmap created;
  uint32_t kindBits = bitmap->stateFlags & (VKB_STATE_ROWSTORE1 | VKB_STATE_ROWSTORE3);
  if (kindBits) {
    PrepareImageStorage(bitmap, 0);
    const uint32_t after = bitmap->stateFlags & kindBits;
    if (!created.Alloc()) return VKIP_ERR_FAIL;
    bitmap->stateFlags |= kindBits;
    const int r = CreateScaledImage(created.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, OW, OH, 1, 0x41);
    bitmap->stateFlags = (bitmap->stateFlags & ~kindBits) | after;
    if (r != VKIP_OK) return r;
  } else {
    if (!created.Alloc()) return VKIP_ERR_FAIL;
    const int r = CreateScaledImage(created.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, OW, OH, 1, 0x41);
    if (r != VKIP_OK) return r;
  }
  BitmapRecord* output = created.get();

  if (bitmap->dpiX != 0 && bitmap->dpiY != 0) {
    const double as = std::abs(S), ac = std::abs(C);
    const double w = W, h = H, dx = bitmap->dpiX, dy = bitmap->dpiY;
    output->dpiX = static_cast<int32_t>(std::trunc((w * ac + h * as) / (w * ac / dx + h * as / dy) + 0.5));
    output->dpiY = static_cast<int32_t>(std::trunc((w * as + h * ac) / (w * as / dx + h * ac / dy) + 0.5));
  }

  int r = BeginImageAccess(bitmap, 0);
  if (r != VKIP_OK) return r;
  r = BeginImageAccess(output, 0);
  if (r != VKIP_OK) return EndImageAccess(bitmap, 0, r);

  RGBQUAD entries[2] = {};
  ReadImagePaletteAll(bitmap, 0, 2, entries);
  uint8_t fillByte = fillColour != 0 ? 0xFF : 0x00;
  if (Brightness(entries[0]) > Brightness(entries[1])) fillByte = static_cast<uint8_t>(~fillByte);

  RowBuffers rows;
  r = AllocRowBuffers(rows, output, fillByte);
  if (r == VKIP_OK) {
    RowProgress progress;
    progress.callback = CurrentStatusCallback(&progress.userData);
    if (progress.callback) {
      const uint32_t span = static_cast<uint32_t>(progressEnd - progressStart);
      progress.percent = progressStart;
      progress.step = static_cast<int>(span / static_cast<uint32_t>(H));
      progress.remainderStep = span % static_cast<uint32_t>(H);
      progress.divisor = static_cast<uint32_t>(H);
      r = progress.callback(progressStart, progress.userData);
    }
    if (r == VKIP_OK) {
      const float c = static_cast<float>(C) / 16384.0f, s = static_cast<float>(S) / 16384.0f;
      const float X0 = (0.5f - cx) * c - (0.5f - cy) * s + ncx;
      const float Y0 = (0.5f - cx) * s + (0.5f - cy) * c + ncy;
      MapStart start;
      start.x = static_cast<int32_t>(std::trunc(X0));
      start.xf = static_cast<int32_t>(std::trunc((X0 - (static_cast<float>(start.x) + 0.5f)) * 16384.0f));
      start.y = static_cast<int32_t>(std::trunc(Y0));
      start.yf = static_cast<int32_t>(std::trunc((Y0 - (static_cast<float>(start.y) + 0.5f)) * 16384.0f));
      r = ForwardMapBitonal(output, bitmap, start, C, S, fillByte, rows, progress);
    }
  }
  FreeRowBuffers(rows);
  r = EndImageAccess(output, 0, r);
  r = EndImageAccess(bitmap, 0, r);
  if (r == VKIP_OK) created.CommitTo(bitmap);
  return r;
}

}  // namespace

void RotatePointAboutCentre(float* x, float* y, int32_t angle, float cx, float cy) {
  const float c = static_cast<float>(TableCosine(angle)) * (1.0f / 16384.0f);
  const float s = static_cast<float>(TableSine(angle)) * (1.0f / 16384.0f);
  const float dx = *x - cx, dy = *y - cy;
  *x = cx + c * dx + s * dy;
  *y = cy - s * dx + c * dy;
}

void RotatedRectBounds(float left, float top, float width, float height, float cx, float cy, int32_t angle,
                       float bounds[4]) {
  const float xs[4] = {left, left + width, left + width, left};
  const float ys[4] = {top, top, top + height, top + height};
  for (int k = 0; k < 4; ++k) {
    float x = xs[k], y = ys[k];
    RotatePointAboutCentre(&x, &y, angle, cx, cy);
    if (k == 0 || x < bounds[0]) bounds[0] = x;
    if (k == 0 || y < bounds[1]) bounds[1] = y;
    if (k == 0 || x > bounds[2]) bounds[2] = x;
    if (k == 0 || y > bounds[3]) bounds[3] = y;
  }
}

int FastLossyRotateWithProgress(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour,
                                int progressStart, int progressEnd, float centreX, float centreY) {
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  if (bitmap->bitDepth != 1) return VKIP_ERR_PARAM;
  const int32_t keptView = bitmap->viewCode;
  const ViewFold fold = FoldView(keptView);
  bitmap->viewCode = fold.view;
  const int32_t a = ReduceAngle(static_cast<int32_t>((static_cast<int64_t>(angle) % 36000 + fold.added) % 36000));
  const int r = RotateFolded(bitmap, a, flags, fillColour, progressStart, progressEnd, centreX, centreY);
  if (r != VKIP_OK) bitmap->viewCode = keptView;
  return r;
}

int FastLossyRotate(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour) {
  if (bitmap != nullptr && !vkip::IsAcceptedRecordSize(bitmap->recordSize)) return VKIP_ERR_SIZE;
  return FastLossyRotateWithProgress(bitmap, angle, flags, fillColour, 0, 100, 0.0f, 0.0f);
}
