// Nearest-neighbour rotation rows for 1-bit and whole-byte depths.
//
// Along destination row i the source position is, with the per-column
// products xc[j] = (j + 0.5 - ocx) * c and xs[j] = -(j + 0.5 - ocx) * s
// taken once,
//   X(j) = xc[j] + (i + 0.5 - ocy) * s + scx,  Y(j) = xs[j] + (i + 0.5 - ocy) * c + scy,
// the very operations, in the same order, that the per-pixel loop does, so
// every value is bit for bit the one it computes. Every rounding step is
// monotone, so X and Y are monotone in j; hence
// - the columns that land inside the source form one interval, its ends
//   guessed from the straight lines and settled by evaluating X and Y
//   around the guess (bisection when the guess is poor); the rest of the
//   row is fill;
// - for c > 0 with 1 - c above the rounding error (X then never advances by
//   more than one pixel a column), "pixel j + k reads (sx + k, sy)" holds for
//   a prefix of k, so a run predicted from the slopes and confirmed (and
//   extended) by evaluating X and Y at its ends moves as one block.
// Other angles read pixel by pixel, still without the codec.
#include "ops_rotate_fast.h"

#include "vkbase_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

std::atomic<bool> g_fastRows{true};

// Eight bytes from p as a big-endian word; bytes at or past `avail` read 0.
inline uint64_t loadBE(const uint8_t* p, size_t avail) {
  uint64_t v = 0;
  if (avail >= 8) {
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  for (size_t k = 0; k < 8; ++k) v = (v << 8) | (k < avail ? p[k] : 0u);
  return v;
}

inline void storeBE(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Appends bits to a row, most significant bit first.
struct BitWriter {
  uint8_t* out;
  uint64_t acc = 0;
  int used = 0;  // bits of acc taken, from the top
  explicit BitWriter(uint8_t* o) : out(o) {}
  // The k (1..56) low bits of v.
  void put(uint64_t v, int k) {
    const int room = 64 - used;
    if (k < room) {
      acc |= v << (room - k);
      used += k;
      return;
    }
    acc |= v >> (k - room);
    storeBE(out, acc);
    out += 8;
    used = k - room;
    acc = used ? v << (64 - used) : 0;
  }
  void flush() {
    if (used) storeBE(out, acc);
  }
};

struct BitEmit {
  BitWriter w;
  const vkbops::Plane& src;
  uint64_t fillBits;
  BitEmit(uint8_t* buf, const vkbops::Plane& s, uint64_t fill) : w(buf), src(s), fillBits(fill ? ~0ull : 0) {}
  void fill(int32_t n) {
    for (; n > 0; n -= 56) {
      const int k = n < 56 ? n : 56;
      w.put(fillBits >> (64 - k), k);
    }
  }
  void copy(int32_t sy, int32_t sx, int32_t n) {
    const uint8_t* row = src.row(sy);
    if (n >= 128) {
      // A long run: the writer's word is filled up first, then whole
      // words go straight to the row, each from nine source bytes.
      for (int head = (64 - w.used) & 63; head > 0;) {
        const int k = head < 56 ? head : 56;
        take(row, sx, k);
        sx += k;
        n -= k;
        head -= k;
      }
      const size_t stride = src.stride;
      for (; n >= 64 && ((size_t)sx >> 3) + 9 <= stride; n -= 64, sx += 64) {
        const size_t byte = (size_t)sx >> 3;
        const int sh = sx & 7;
        uint64_t v = loadBE(row + byte, 8);
        if (sh) v = (v << sh) | (row[byte + 8] >> (8 - sh));
        storeBE(w.out, v);
        w.out += 8;
      }
    }
    for (; n > 0; n -= 56, sx += 56) take(row, sx, n < 56 ? n : 56);
  }
  // k (1..56) source bits from column sx.
  void take(const uint8_t* row, int32_t sx, int k) {
    const size_t byte = (size_t)sx >> 3;
    const uint64_t v = loadBE(row + byte, src.stride - byte) << (sx & 7);
    w.put(v >> (64 - k), k);
  }
  template <class Pos>
  void pixels(int32_t j0, int32_t j1, const Pos& pos) {
    while (j0 < j1) {
      const int k = j1 - j0 < 56 ? j1 - j0 : 56;
      uint64_t bits = 0;
      for (int t = 0; t < k; ++t, ++j0) {
        int32_t sx, sy;
        pos(j0, &sx, &sy);
        bits = (bits << 1) | ((src.row(sy)[sx >> 3] >> (7 - (sx & 7))) & 1u);
      }
      w.put(bits, k);
    }
  }
};

struct ByteEmit {
  uint8_t* out;
  const vkbops::Plane& src;
  size_t bpp;  // bytes per pixel
  const uint8_t* fillBytes;
  void fill(int32_t n) {
    if (n <= 0) return;
    if (bpp == 1) {
      std::memset(out, fillBytes[0], (size_t)n);
      out += n;
      return;
    }
    for (int32_t k = 0; k < n; ++k, out += bpp) std::memcpy(out, fillBytes, bpp);
  }
  void copy(int32_t sy, int32_t sx, int32_t n) {
    std::memcpy(out, src.row(sy) + (size_t)sx * bpp, (size_t)n * bpp);
    out += (size_t)n * bpp;
  }
  template <class Pos>
  void pixels(int32_t j0, int32_t j1, const Pos& pos) {
    for (; j0 < j1; ++j0) {
      int32_t sx, sy;
      pos(j0, &sx, &sy);
      const uint8_t* p = src.row(sy) + (size_t)sx * bpp;
      if (bpp == 1) *out = *p;
      else std::memcpy(out, p, bpp);
      out += bpp;
    }
  }
};

// First j in [a, b] where pred holds (b when none), pred false then true
// along j; `guess` is where the linear model puts the change. A few steps
// from the guess settle it; a bisection covers a poor guess.
template <class Pred>
int32_t firstTrueIn(int32_t a, int32_t b, double guess, const Pred& pred) {
  const int32_t g = !(guess > a) ? a : guess >= b ? b : (int32_t)guess;
  if (g == b || pred(g)) {
    b = g;
    for (int step = 0; step < 4; ++step, --b)
      if (b == a || !pred(b - 1)) return b;
  } else {
    a = g + 1;
    for (int step = 0; step < 4; ++step, ++a)
      if (a == b || pred(a)) return a;
  }
  while (a < b) {
    const int32_t mid = a + (b - a) / 2;
    if (pred(mid)) b = mid;
    else a = mid + 1;
  }
  return a;
}

template <class Pred>
int32_t firstTrue(int32_t n, double guess, const Pred& pred) {
  return firstTrueIn(0, n, guess, pred);
}

}  // namespace

namespace vkb {
void SetRotateFastRows(bool enabled) { g_fastRows.store(enabled, std::memory_order_relaxed); }
}  // namespace vkb

namespace vkbops {

bool rotateFastRowsEnabled() { return g_fastRows.load(std::memory_order_relaxed); }

bool NearestRotator::init(const Plane& src, int32_t dstWidth, int32_t dstHeight, const RotationMap& map,
                          uint64_t fillRaw) {
  if (!g_fastRows.load(std::memory_order_relaxed)) return false;
  if (src.bpp == 1) bytesPerPixel_ = 0;
  else if (src.bpp >= 8 && src.bpp <= 64 && src.bpp % 8 == 0) bytesPerPixel_ = src.bpp / 8;
  else return false;
  if (!src.data || src.width < 1 || src.height < 1 || dstWidth < 1 || dstHeight < 1) return false;
  const double vals[] = {map.c, map.s, map.scx, map.scy, map.ocx, map.ocy};
  for (double v : vals)
    if (!std::isfinite(v)) return false;

  const size_t tables = (size_t)dstWidth * 2 * sizeof(double);
  const size_t rowBytes = bytesPerPixel_ ? 0 : (((size_t)dstWidth + 63) / 64 + 1) * 8;
  store_.p = VK_ALLOC(tables + rowBytes, 1);
  if (!store_.p) return false;
  xc_ = store_.as<double>();
  xs_ = xc_ + dstWidth;
  rowBuf_ = bytesPerPixel_ ? nullptr : reinterpret_cast<uint8_t*>(xs_ + dstWidth);

  src_ = src;
  nw_ = dstWidth;
  nh_ = dstHeight;
  m_ = map;
  fill_ = fillRaw;
  if (bytesPerPixel_) setRaw(fillBytes_, 0, src.bpp, fillRaw);
  for (int32_t j = 0; j < dstWidth; ++j) {
    const double xo = j + 0.5 - map.ocx;
    xc_[j] = xo * map.c;
    xs_[j] = -xo * map.s;
  }
  // Runs need every step of X below one pixel: the computed X stays within
  // a few roundings (each at most 2^-53 of a magnitude below 4*mag) of the
  // exact line of slope c, so c + 64 * mag * 2^-53 <= 1 suffices. Past
  // |s| = 1/2 runs hold at most two pixels and reading pixel by pixel wins.
  const double mag = (double)dstWidth + (double)dstHeight + std::fabs(map.ocx) + std::fabs(map.ocy) +
                     std::fabs(map.scx) + std::fabs(map.scy) + 1.0;
  runs_ = map.c > 0 && 1.0 - map.c >= 64.0 * mag * 0x1p-53 && std::fabs(map.s) <= 0.5;
  return true;
}

template <class Emit>
void NearestRotator::walk(int32_t i, Emit& emit) const {
  const double yo = i + 0.5 - m_.ocy;
  const double ps = yo * m_.s, pc = yo * m_.c;
  const double scx = m_.scx, scy = m_.scy, s = m_.s;
  const double* xc = xc_;
  const double* xs = xs_;
  const int32_t W = src_.width, H = src_.height, nw = nw_;
  auto X = [&](int32_t j) { return xc[j] + ps + scx; };
  auto Y = [&](int32_t j) { return xs[j] + pc + scy; };

  // The columns inside the source. Along the row X(j) ~ X(0) + j * c and
  // Y(j) ~ Y(0) - j * s; the guesses are where those lines cross the edges.
  const double x0 = X(0), y0 = Y(0);
  const double c = m_.c;
  auto cross = [](double from, double to, double slope) { return slope != 0 ? std::ceil((to - from) / slope) : 0.0; };
  int32_t lo, hi;
  if (c >= 0) {
    lo = firstTrue(nw, cross(x0, 0, c), [&](int32_t j) { return X(j) >= 0; });
    hi = firstTrue(nw, cross(x0, W, c), [&](int32_t j) { return X(j) >= W; });
  } else {
    lo = firstTrue(nw, cross(x0, W, c), [&](int32_t j) { return X(j) < W; });
    hi = firstTrue(nw, cross(x0, 0, c), [&](int32_t j) { return X(j) < 0; });
  }
  if (s >= 0) {
    lo = std::max(lo, firstTrue(nw, cross(y0, H, -s), [&](int32_t j) { return Y(j) < H; }));
    hi = std::min(hi, firstTrue(nw, cross(y0, 0, -s), [&](int32_t j) { return Y(j) < 0; }));
  } else {
    lo = std::max(lo, firstTrue(nw, cross(y0, 0, -s), [&](int32_t j) { return Y(j) >= 0; }));
    hi = std::min(hi, firstTrue(nw, cross(y0, H, -s), [&](int32_t j) { return Y(j) >= H; }));
  }
  if (lo >= hi) {
    emit.fill(nw);
    return;
  }
  emit.fill(lo);

  if (!runs_) {
    emit.pixels(lo, hi, [&](int32_t j, int32_t* sx, int32_t* sy) {
      *sx = (int32_t)X(j);
      *sy = (int32_t)Y(j);
    });
  } else {
    // A run ends where Y crosses a row or X falls a pixel behind the
    // column (it gains c < 1 a step). Both kinds of ends are found on their
    // own, each from where the straight line puts it and settled by
    // evaluating X or Y around that guess: the row ends depend only on the
    // row, so finding them does not wait on the run before. Every step of
    // X and Y is below one pixel, so the row changes by one at each row end
    // and the offset of X from the column by one at each column end.
    const double perGap = 1.0 / (1.0 - c), perRow = 1.0 / std::fabs(s);
    const double ylo = Y(lo);
    const int32_t rowStep = s > 0 ? -1 : 1;
    int32_t sy = (int32_t)ylo;
    // First j with a row other than sy (hi when none).
    auto rowEnd = [&](int32_t row) {
      const double t = s > 0 ? (ylo - row) * perRow + 1.0 : (row + 1.0 - ylo) * perRow;
      if (s > 0) return firstTrueIn(lo, hi, lo + t, [&](int32_t j) { return (int32_t)Y(j) < row; });
      return firstTrueIn(lo, hi, lo + t, [&](int32_t j) { return (int32_t)Y(j) > row; });
    };
    // First j after `from` where X falls behind the column offset `off`.
    auto columnEnd = [&](int32_t from, double x, int32_t off) {
      const double guess = from + (x - (int32_t)x) * perGap + 1.0;
      return firstTrueIn(from + 1, hi, guess, [&](int32_t j) { return (int32_t)X(j) - j < off; });
    };
    double x = X(lo);
    int32_t off = (int32_t)x - lo;
    int32_t ny = rowEnd(sy), nx = columnEnd(lo, x, off);
    for (int32_t j = lo;;) {
      const int32_t end = ny < nx ? ny : nx;
      emit.copy(sy, off + j, end - j);
      j = end;
      if (j >= hi) break;
      if (j == ny) {
        sy += rowStep;
        ny = rowEnd(sy);
      }
      if (j == nx) {
        x = X(j);
        off = (int32_t)x - j;
        nx = columnEnd(j, x, off);
      }
    }
  }
  emit.fill(nw - hi);
}

void NearestRotator::row(int32_t i, uint8_t* out) const {
  if (bytesPerPixel_) {
    ByteEmit e{out, src_, (size_t)bytesPerPixel_, fillBytes_};
    walk(i, e);
    return;
  }
  BitEmit e(rowBuf_, src_, fill_ & 1);
  walk(i, e);
  e.w.flush();
  const size_t whole = (size_t)nw_ >> 3;
  std::memcpy(out, rowBuf_, whole);
  if (const int tail = nw_ & 7) {
    const uint8_t keep = (uint8_t)(0xFFu >> tail);
    out[whole] = (uint8_t)((out[whole] & keep) | (rowBuf_[whole] & ~keep));
  }
}

}  // namespace vkbops
