/* Median of small odd windows (3 x 3, 5 x 5) by a selection network: the
 * compare-exchanges of an odd-even merge sort that the middle output depends
 * on, run on whole vectors of neighbouring samples at once.
 *
 * Included once per instruction set, inside a namespace of its own (see
 * median.cpp), so this file has no include guard. Rows passed in carry r
 * replicated samples before column 0 and after the last column. */

/* Compare-exchanges of the network, chosen at compile time. */
struct NetPair {
  int a, b;
};
struct SelectNet {
  NetPair pairs[256];
  int count;
};

/* Odd-even merge sort of 32 wires; inputs past `inputs` hold +infinity, so
 * every pair that reaches them leaves both wires as they are and is dropped.
 * Of the rest only the pairs the output wire depends on are kept. */
constexpr SelectNet MakeSelectNet(int inputs, int output) {
  NetPair all[512] = {};
  int n = 0;
  const int wires = 32;
  for (int p = 1; p < wires; p *= 2)
    for (int k = p; k >= 1; k /= 2)
      for (int j = k % p; j <= wires - 1 - k; j += 2 * k)
        for (int i = 0; i < k && i < wires - j - k; ++i)
          if ((i + j) / (p * 2) == (i + j + k) / (p * 2)) all[n++] = {i + j, i + j + k};
  bool need[32] = {};
  need[output] = true;
  NetPair kept[512] = {};
  int m = 0;
  for (int q = n - 1; q >= 0; --q) {
    const NetPair c = all[q];
    if (c.b >= inputs) continue;
    if (need[c.a] || need[c.b]) {
      kept[m++] = c;
      need[c.a] = need[c.b] = true;
    }
  }
  SelectNet net = {};
  for (int q = 0; q < m; ++q) net.pairs[q] = kept[m - 1 - q];
  net.count = m;
  return net;
}

template <int kInputs>
inline constexpr SelectNet kSelectNet = MakeSelectNet(kInputs, kInputs / 2);

template <class W>
inline void CompareExchange(W& a, W& b) {
  const W lo = a < b ? a : b;
  const W hi = a < b ? b : a;
  a = lo;
  b = hi;
}

template <int kInputs, class W, size_t... I>
inline void RunSelectNet(W* w, std::index_sequence<I...>) {
  (CompareExchange(w[kSelectNet<kInputs>.pairs[I].a], w[kSelectNet<kInputs>.pairs[I].b]), ...);
}

/* out[j] for samples j0 <= j < j1 of the row: the median of the n x n
 * window of rows[0..n-1] at columns j - r s .. j + r s in steps of s (the
 * samples of one channel). */
template <int kN, class T>
void MedianNetRow(T* const* rows, T* out, int s, int j0, int j1) {
  constexpr int kInputs = kN * kN;
  constexpr int kCount = kSelectNet<kInputs>.count;
  constexpr int r = (kN - 1) / 2;
  typedef T V __attribute__((vector_size(32)));
  constexpr int kLanes = 32 / sizeof(T);
  int j = j0;
  for (; j + kLanes <= j1; j += kLanes) {
    V w[kInputs];
    for (int i = 0; i < kN; ++i)
      for (int d = 0; d < kN; ++d) std::memcpy(&w[i * kN + d], rows[i] + j + (d - r) * s, sizeof(V));
    RunSelectNet<kInputs>(w, std::make_index_sequence<kCount>());
    std::memcpy(out + j, &w[kInputs / 2], sizeof(V));
  }
  for (; j < j1; ++j) {
    T w[kInputs];
    for (int i = 0; i < kN; ++i)
      for (int d = 0; d < kN; ++d) w[i * kN + d] = rows[i][j + (d - r) * s];
    RunSelectNet<kInputs>(w, std::make_index_sequence<kCount>());
    out[j] = w[kInputs / 2];
  }
}

template <class W>
inline W Min(W a, W b) { return a < b ? a : b; }
template <class W>
inline W Max(W a, W b) { return a < b ? b : a; }
template <class W>
inline W Median3(W a, W b, W c) { return Max(Min(a, b), Min(Max(a, b), c)); }

/* The 3 x 3 window shares its columns between neighbours: each column of
 * three is sorted once (low, middle, high), and the median of the window is
 * the median of the largest low, the median middle and the smallest high of
 * its three columns. */
template <class T>
void Median3Row(T* const* rows, T* out, int s, int j0, int j1) {
  typedef T V __attribute__((vector_size(32)));
  constexpr int kLanes = 32 / sizeof(T);
  constexpr int kBlock = 512;
  T lo[kBlock + 2 * 4 + kLanes], mid[kBlock + 2 * 4 + kLanes], hi[kBlock + 2 * 4 + kLanes];
  auto sortColumn = [&](auto a, auto b, auto c, auto* l, auto* m, auto* h) {
    const auto t = Min(a, b), u = Max(a, b);
    *l = Min(t, c);
    *h = Max(u, c);
    *m = Max(t, Min(u, c));
  };
  for (int b0 = j0; b0 < j1; b0 += kBlock) {
    const int count = std::min(j1 - b0, kBlock);
    const int columns = count + 2 * s;  // samples b0 - s .. b0 + count + s
    const T* r0 = rows[0] + b0 - s;
    const T* r1 = rows[1] + b0 - s;
    const T* r2 = rows[2] + b0 - s;
    int i = 0;
    for (; i + kLanes <= columns; i += kLanes) {
      V a, b, c, l, m, h;
      std::memcpy(&a, r0 + i, sizeof a);
      std::memcpy(&b, r1 + i, sizeof b);
      std::memcpy(&c, r2 + i, sizeof c);
      sortColumn(a, b, c, &l, &m, &h);
      std::memcpy(lo + i, &l, sizeof l);
      std::memcpy(mid + i, &m, sizeof m);
      std::memcpy(hi + i, &h, sizeof h);
    }
    for (; i < columns; ++i) sortColumn(r0[i], r1[i], r2[i], lo + i, mid + i, hi + i);
    T* o = out + b0;
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
      V l0, l1, l2, m0, m1, m2, h0, h1, h2;
      std::memcpy(&l0, lo + k, sizeof l0);
      std::memcpy(&l1, lo + k + s, sizeof l1);
      std::memcpy(&l2, lo + k + 2 * s, sizeof l2);
      std::memcpy(&m0, mid + k, sizeof m0);
      std::memcpy(&m1, mid + k + s, sizeof m1);
      std::memcpy(&m2, mid + k + 2 * s, sizeof m2);
      std::memcpy(&h0, hi + k, sizeof h0);
      std::memcpy(&h1, hi + k + s, sizeof h1);
      std::memcpy(&h2, hi + k + 2 * s, sizeof h2);
      const V v = Median3(Max(Max(l0, l1), l2), Median3(m0, m1, m2), Min(Min(h0, h1), h2));
      std::memcpy(o + k, &v, sizeof v);
    }
    for (; k < count; ++k)
      o[k] = Median3(Max(Max(lo[k], lo[k + s]), lo[k + 2 * s]), Median3(mid[k], mid[k + s], mid[k + 2 * s]),
                     Min(Min(hi[k], hi[k + s]), hi[k + 2 * s]));
  }
}

/* The rows' window for n = 3 or 5 over the samples of pixels left..right-1
 * (at most 4 samples per pixel). */
template <class T>
void MedianNetSpan(int n, T* const* rows, T* out, int s, int left, int right) {
  if (n == 3)
    Median3Row(rows, out, s, left * s, right * s);
  else
    MedianNetRow<5>(rows, out, s, left * s, right * s);
}

/* Larger windows on 8-bit samples: a histogram per sample column of the
 * ring (coarse: 16 bins of 16 values, fine: 256 bins), kept up to date as
 * rows enter and leave the ring. The window's coarse histogram moves one
 * pixel with one vector addition and subtraction; the fine counts of one
 * coarse bin are brought up to date only when the median falls in that bin.
 * The same running median as sample by sample, at a cost per pixel that no
 * longer grows with the window.
 *
 * The histograms are stored channel by channel (those of channel c at
 * c * width + x), so that the walk along one channel's row reads them at
 * consecutive addresses whatever the number of channels. */
struct ColumnHist {
  uint16_t coarse[16];
  uint16_t fine[256];
};

/* Moves pixels x0..x1-1 of the column histograms from the ring row
 * `leaving` (null: from no row, while the ring fills) to the row
 * `entering`. */
inline void ColumnReplace(ColumnHist* cols, const uint8_t* leaving, const uint8_t* entering, int s, int width, int x0,
                          int x1) {
  for (int c = 0; c < s; ++c) {
    ColumnHist* plane = cols + static_cast<ptrdiff_t>(c) * width;
    for (int x = x0; x < x1; ++x) {
      if (leaving) {
        const int vo = leaving[x * s + c];
        plane[x].coarse[vo >> 4] = static_cast<uint16_t>(plane[x].coarse[vo >> 4] - 1);
        plane[x].fine[vo] = static_cast<uint16_t>(plane[x].fine[vo] - 1);
      }
      const int vi = entering[x * s + c];
      plane[x].coarse[vi >> 4] = static_cast<uint16_t>(plane[x].coarse[vi >> 4] + 1);
      plane[x].fine[vi] = static_cast<uint16_t>(plane[x].fine[vi] + 1);
    }
  }
}

typedef uint16_t ColumnVector __attribute__((vector_size(32)));

/* Where the walk along one channel of a row stands between two stretches
 * of pixels. */
struct ColumnWalk {
  ColumnVector hc;      // coarse counts of the window
  ColumnVector hf[16];  // fine counts of the window, coarse bin g as of pixel last[g]
  int last[16];         // -1: not built yet
  int previous;         // the last median: the walks start from its end
};

/* The medians of pixels a..b-1 of channel c; a == left starts the row. */
inline void MedianColumnsStretch(uint8_t* out, const ColumnHist* plane, ColumnWalk& walk, int r, int e, uint32_t t,
                                 int s, int c, int left, int a, int b, int width) {
  auto load = [](const uint16_t* p) {
    ColumnVector v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const int span = 2 * r + 1 + e;
  const uint32_t area = static_cast<uint32_t>(span) * static_cast<uint32_t>(span);
  auto col = [&](int x) -> const ColumnHist& { return plane[std::clamp(x, 0, width - 1)]; };
  ColumnVector hc = {};
  ColumnVector* const hf = walk.hf;
  int* const last = walk.last;
  int previous = 0;
  if (a == left) {
    for (int g = 0; g < 16; ++g) last[g] = -1;
    for (int x = left - r; x <= left + r + e; ++x) hc += load(col(x).coarse);
  } else {
    hc = walk.hc;
    previous = walk.previous;
  }
  for (int x = a; x < b; ++x) {
    if (x > left) hc += load(col(x + r + e).coarse) - load(col(x - r - 1).coarse);
    // sum: samples below coarse bin g.
    uint32_t sum = 0;
    int g = 0;
    if (previous < 128) {
      while (sum + hc[g] <= t) sum += hc[g++];
    } else {
      uint32_t above = 0;
      g = 15;
      while (area - above - hc[g] > t) above += hc[g--];
      sum = area - above - hc[g];
    }
    if (last[g] < 0 || x - last[g] >= span) {
      ColumnVector f = {};
      for (int xx = x - r; xx <= x + r + e; ++xx) f += load(col(xx).fine + 16 * g);
      hf[g] = f;
    } else {
      for (int xx = last[g] + 1; xx <= x; ++xx)
        hf[g] += load(col(xx + r + e).fine + 16 * g) - load(col(xx - r - 1).fine + 16 * g);
    }
    last[g] = x;
    int l = 0;
    if ((previous & 15) < 8 || (previous >> 4) != g) {
      while (sum + hf[g][l] <= t) sum += hf[g][l++];
    } else {
      // Samples of bin g at or above fine l: all of the bin to begin with
      // (its fine counts add up to its coarse count).
      uint32_t inBin = hc[g];
      l = 15;
      while (sum + inBin - hf[g][l] > t) inBin -= hf[g][l--];
    }
    previous = g * 16 + l;
    out[x * s + c] = static_cast<uint8_t>(previous);
  }
  walk.hc = hc;
  walk.previous = previous;
}

/* The medians of one output row. The ring row `entering` replaces the row
 * `leaving` (null while the ring fills) in the column histograms of pixels
 * x0..x1-1. The row goes in stretches of pixels: the columns a stretch
 * reads are brought up to date just before its walks, which then find them
 * still in the cache. */
inline void MedianColumnsRow(uint8_t* out, ColumnHist* cols, const uint8_t* leaving, const uint8_t* entering,
                             int x0, int x1, int r, int e, uint32_t t, int s, int left, int right, int width) {
  constexpr int kStretch = 128;
  constexpr int kWalks = 4;
  ColumnWalk walks[kWalks];
  // More channels than walk records: each channel walks the whole row at once.
  const int stretch = s <= kWalks ? kStretch : right - left;
  int done = x0;  // columns up to date: x0..done-1
  for (int a = left; a < right; a += stretch) {
    const int b = std::min(right, a + stretch);
    // Pixels before b read columns up to b - 1 + r + e.
    const int through = b == right ? x1 : std::min(x1, b + r + e);
    if (through > done) {
      ColumnReplace(cols, leaving, entering, s, width, done, through);
      done = through;
    }
    for (int c = 0; c < s; ++c)
      MedianColumnsStretch(out, cols + static_cast<ptrdiff_t>(c) * width, walks[c % kWalks], r, e, t, s, c, left, a,
                           b, width);
  }
}
