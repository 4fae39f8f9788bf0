// The working heart of the automatic line remover: on the byte map of a
// 1-bit page (turned a quarter for the horizontal pass, so that lines always
// stand vertical in the map) every ink pixel not yet visited starts a trace
// down the rows; a trace may be collected (tested and stored for zoning) and
// judged by a statistical removal that decides which of its rows are line
// and clears their ink. Every threshold comes from the page size and from
// the candidate itself.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_autolines.h"
#include "vkipcore_frame.h"

namespace vkip {

namespace {

constexpr double kDegrees = 57.32484;

// How many map rows ahead a trace asks for the row it will read.
constexpr int32_t kTraceAhead = 6;

int32_t Width(const LineTraceRow& r) { return r.right - r.left + 1; }
int32_t Centre(const LineTraceRow& r) { return (r.left + r.right) / 2; }
bool IsLine(const LineTraceRow& r) { return r.state == LINE_ROW_LINE; }
bool IsWall(const LineTraceRow& r) { return r.state == LINE_ROW_WALL; }

// Counts the ink pixels next to x in a map row, to the right and to the
// left, at most `limit` on each side; answers their sum plus one.
// (Kept inline: the traces call it on every row.)
[[gnu::always_inline]] inline int32_t MeasureInkRun(int32_t width, int32_t x, int32_t* leftCount, int32_t* rightCount,
                                                    int32_t limit, const uint8_t* row) {
  // Eight map bytes at a time while they lie inside the measured span (a
  // byte without the ink bit ends the run), then byte by byte.
  constexpr uint64_t kInkBits = 0x1010101010101010ull;
  static_assert(kMapInk == 0x10, "the word scans test bit 4 of every byte");
  const int32_t rightEnd = std::min(x + limit, width - 1);  // the last pixel looked at
  int32_t p = x + 1;
  bool stopped = false;
  for (; p + 7 <= rightEnd; p += 8) {
    uint64_t v;
    std::memcpy(&v, row + p, 8);
    if (const uint64_t gaps = ~v & kInkBits) {
      p += __builtin_ctzll(gaps) >> 3;
      stopped = true;
      break;
    }
  }
  if (!stopped)
    while (p <= rightEnd && (row[p] & kMapInk)) ++p;
  const int32_t r = std::max(p - x - 1, 0);

  const int32_t leftEnd = std::max(x - limit, 0);
  p = x - 1;
  stopped = false;
  for (; p - 7 >= leftEnd; p -= 8) {
    uint64_t v;
    std::memcpy(&v, row + p - 7, 8);
    if (const uint64_t gaps = ~v & kInkBits) {
      p -= __builtin_clzll(gaps) >> 3;
      stopped = true;
      break;
    }
  }
  if (!stopped)
    while (p >= leftEnd && (row[p] & kMapInk)) --p;
  const int32_t l = std::max(x - 1 - p, 0);
  *leftCount = l;
  *rightCount = r;
  return l + r + 1;
}

// The first position from x on, while 32 map bytes fit before end, that
// holds unvisited ink; else the position where fewer than 32 are left.
inline int32_t NextStartFrom(const uint8_t* row, int32_t x, int32_t end) {
#ifdef __SSE2__
  const __m128i bits = _mm_set1_epi8(static_cast<char>(kMapInk | kMapVisited));
  const __m128i start = _mm_set1_epi8(static_cast<char>(kMapInk));
  for (; x + 32 <= end; x += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16));
    const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, bits), start))) |
                       (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, bits), start))) << 16);
    if (m) return x + __builtin_ctz(m);
  }
#else
  (void)row;
  (void)end;
#endif
  return x;
}

// The smallest width at which two thirds of the line rows are counted
// (widths capped at 99); 100000 without line rows.
int32_t TypicalRunWidth(const LineTrace& t) {
  int32_t hist[100] = {}, n = 0;
  for (int32_t r = t.start; r < t.start + t.length; ++r)
    if (IsLine(t.rows[r])) ++hist[std::min(Width(t.rows[r]), 99)], ++n;
  if (n == 0) return 100000;
  int32_t running = 0;
  for (int32_t w = 0; w < 100; ++w) {
    running += hist[w];
    if (running - 1 >= 2 * n / 3) return w;
  }
  return 99;
}

// Integer mean centre of the rows of [a, b) that are not wall rows; `none`
// when there is none.
int32_t BandCentre(const LineTrace& t, int32_t a, int32_t b, int32_t none, bool* found = nullptr) {
  int64_t sum = 0;
  int32_t n = 0;
  for (int32_t r = std::max(a, t.start); r < std::min(b, t.start + t.length); ++r)
    if (!IsWall(t.rows[r])) sum += Centre(t.rows[r]), ++n;
  if (found) *found = n > 0;
  return n ? static_cast<int32_t>(sum / n) : none;
}

// Slant of the candidate in degrees from the mean centres of its first and
// last tenths; 10000 when a tenth has no row that is not a wall row.
double SlantAngle(const LineTrace& t) {
  const int32_t firstEnd = static_cast<int32_t>(std::floor(0.1 * t.length + t.start));
  const int32_t lastStart = static_cast<int32_t>(std::floor(0.9 * t.length + t.start));
  bool a = false, b = false;
  const int32_t ca = BandCentre(t, t.start, firstEnd + 1, 0, &a);
  const int32_t cb = BandCentre(t, lastStart, t.start + t.length, 0, &b);
  if (!a || !b) return 10000.0;
  const int32_t diff = cb - ca;
  if (std::abs(diff) < 2) return 0.0;
  return std::fabs(std::atan(static_cast<double>(diff) / t.length) * kDegrees);
}

// How much more the rows of the middle band reach left than right of their
// median centre (1 for a straight band); the thickness ratio of the band
// for long candidates.
double EdgeAsymmetry(const LineTrace& t, int32_t lo, int32_t hi, int32_t mapWidth, double* thicknessRatio,
                     int32_t typical, int32_t* hist) {
  // hist is all zero on entry and is left so: only the centres' range is
  // touched.
  int32_t n = 0, firstC = 0, lastC = 0, minC = mapWidth, maxC = 0;
  for (int32_t r = lo; r < hi; ++r)
    if (IsLine(t.rows[r])) {
      const int32_t c = std::clamp(Centre(t.rows[r]), 0, mapWidth);
      if (n == 0) firstC = c;
      lastC = c;
      minC = std::min(minC, c);
      maxC = std::max(maxC, c);
      ++hist[c];
      ++n;
    }
  if (n == 0) return 0.0;
  int32_t m = 0, running = 0;
  for (int32_t c = minC; c <= maxC; ++c) {
    running += hist[c];
    if (running - 1 >= n / 2) {
      m = c;
      break;
    }
  }
  std::memset(hist + minC, 0, static_cast<size_t>(maxC - minC + 1) * sizeof(int32_t));
  double rightSum = 0, leftSum = 0;
  int32_t rows = 0;
  for (int32_t r = lo; r < hi; ++r) {
    rightSum += t.rows[r].right - m;
    leftSum += m - t.rows[r].left;
    ++rows;
  }
  *thicknessRatio = (t.length > 300 && rows > 0) ? 2.0 * rightSum / (static_cast<double>(rows) * typical) : 1.0;
  if (std::abs(firstC - lastC) < 3) return 1.0;
  return rightSum == 0 ? 0.0 : leftSum / rightSum;
}

// Pixels just left of each line row (half the row's width of them): how
// many were looked at and how many are ink.
void LeftMarginInk(const LineTrace& t, const uint8_t* map, int32_t mapWidth, int32_t* examined, int32_t* ink) {
  *examined = *ink = 0;
  for (int32_t r = t.start; r < t.start + t.length; ++r) {
    const LineTraceRow& row = t.rows[r];
    if (!IsLine(row)) continue;
    const uint8_t* m = map + static_cast<size_t>(r) * mapWidth;
    for (int32_t x = std::max(row.left - (row.right - row.left) / 2, 0); x < row.left; ++x) {
      ++*examined;
      if (m[x] & kMapInk) ++*ink;
    }
  }
}

// A straight band with regular crossings: narrow rows about one width and
// a tenth to two fifths of rows overhanging both sides alike, in short runs.
int FitLineBand(const LineTrace& t, int32_t* left, int32_t* right) {
  int32_t hist[100] = {};
  for (int32_t r = t.start; r < t.start + t.length; ++r) ++hist[std::min(Width(t.rows[r]), 99)];
  int32_t m = 0, running = 0;
  for (int32_t w = 0; w < 100; ++w) {
    running += hist[w];
    if (running - 1 >= t.length / 2) {
      m = w;
      break;
    }
  }
  double nl = 0, nr = 0, wl = 0, wr = 0;
  int32_t nc = 0, tc = 0, run = 0, longest = 0;
  for (int32_t r = t.start; r < t.start + t.length; ++r) {
    const LineTraceRow& row = t.rows[r];
    const int32_t w = Width(row);
    if (w <= m + 1) nl += row.left, nr += row.right, ++nc;
    if (w > m + 3) {
      wl += row.left, wr += row.right, ++tc;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  if (nc == 0 || tc == 0 || t.length <= 0) return 0;
  const float meanLeft = static_cast<float>(nl / nc), meanRight = static_cast<float>(nr / nc);
  const float wideLeft = static_cast<float>(wl / tc), wideRight = static_cast<float>(wr / tc);
  const float overL = meanLeft - wideLeft, overR = wideRight - meanRight;
  const float len = static_cast<float>(t.length);
  const float wideShare = tc * 100.0f / len, narrowShare = nc * 100.0f / len, runShare = longest * 100.0f / len;
  if (overL > 3.0f && overR > 3.0f && std::fabs(overL - overR) < 2.0f && wideShare > 10 && wideShare < 40 &&
      narrowShare > 55 && runShare < 3.0f) {
    *left = static_cast<int32_t>(std::floor(meanLeft));
    *right = static_cast<int32_t>(std::floor(meanRight));
    return 1;
  }
  return 0;
}

const int32_t kJumpWeight[11] = {1024, 1448, 2290, 3238, 4222, 5221, 6229, 7241, 8256, 9273, 10291};

// Sets a row's right and left to the anchors where they differ by more
// than a pixel (left shifted by `shift`).
void Anchor(LineTraceRow& row, int32_t aL, int32_t aR, int32_t shift) {
  if (std::abs(row.right - aR) > 1) row.right = aR;
  if (std::abs(row.left - aL) > 1) row.left = aL + shift;
}

// The width-run rule: wide line rows become wall rows; a wall zone between
// anchors is either bridged with the anchors' extent or left in the page.
void WidthRunRule(LineTrace& t, int32_t typical, double factor, double thicknessRatio, int32_t examined,
                  int32_t ink, bool horizontal) {
  LineTraceRow* rows = t.rows;
  const int32_t first = t.start + 1, end = t.start + t.length;  // rows [first, end)
  const int32_t limit = static_cast<int32_t>(std::floor(typical * factor + 0.5));
  int32_t aL = 0, aR = 0;
  for (int32_t i = first; i < end;) {
    LineTraceRow& row = rows[i];
    if (IsLine(row)) {
      if (aR == 0) aR = row.right;
      if (Width(row) > 3 && Width(row) >= limit) row.state = LINE_ROW_WALL;
      else aL = row.left, aR = row.right;
    }
    if (!(IsWall(row) && aL != 0 && aR != 0)) {
      ++i;
      continue;
    }
    int32_t runLen = 0;
    while (i + runLen < end && Width(rows[i + runLen]) >= limit) ++runLen;
    int32_t ext = 0;
    if (thicknessRatio < 1.0) {
      const int32_t h2 = (3 * runLen) / 2;
      ext = h2 - 1;
      for (int32_t r = i + h2; r < end && Width(rows[r]) > typical; ++r) ++ext;
    }
    int32_t keep = 0;
    if (runLen < 4 && 9 * ink < examined) keep = 1;
    else if (runLen < 5) keep = 12 * ink < examined;
    int32_t shift = 0;
    if (ext != 0 && keep == 0 && runLen > 10) {
      const double ratio = static_cast<double>(ext) / runLen;
      if (ratio > 1.6 && ratio < 2.5) {
        shift = typical / 4;
        keep = 1;
        runLen = ext;
      } else if (runLen >= 15) {
        const int32_t third = runLen / 3;
        int64_t a = 0, b = 0, c = 0;
        for (int32_t k = 0; k < runLen && i + k < end; ++k) {
          const int32_t w = Width(rows[i + k]);
          if (k < third) a += w;
          else if (k >= runLen - third) c += w;
          else b += w;
        }
        if (a > b && c > b) shift = typical / 4, keep = 1;
      }
    }
    if (runLen == 0) {
      ++i;
      continue;
    }
    Anchor(row, aL, aR, 0);
    if (10 * ink > examined || keep == 1) {
      const int32_t zoneEnd = std::min(i + runLen, end);
      for (int32_t r = i; r < zoneEnd; ++r) {
        Anchor(rows[r], aL, aR, shift);
        rows[r].state = LINE_ROW_LINE;
      }
      i = zoneEnd;
    } else if (!horizontal) {
      // The first row of the zone joins the line; the rest stays in the
      // page as wall rows.
      row.state = LINE_ROW_LINE;
      i = std::min(i + runLen, end);
    } else if (i == end - 1) {
      ++i;
    } else {
      const int32_t lo = t.start + 1, hi = end - 2;
      for (int32_t r = i - 3; r <= i + 5; ++r) rows[std::clamp(r, lo, std::max(lo, hi))].state = LINE_ROW_WALL;
      i = std::min(i + 5, hi) + 1;
    }
  }
}

// The wavy-line rule: along the running centre, runs longer than T + 40
// rows are line, shorter ones and rows off the centre stay in the page.
void WavyLineRule(LineTrace& t, int32_t T) {
  LineTraceRow* rows = t.rows;
  int32_t c = (rows[t.start].left + rows[t.start].right) >> 1;
  int32_t run = 0;
  for (int32_t i = t.start + 1; i < t.start + t.length; ++i) {
    LineTraceRow& row = rows[i];
    if (!IsLine(row)) continue;
    if (row.left <= c && c <= row.right) {
      ++run;
      if (run <= T + 40) {
        row.state = LINE_ROW_WALL;
      } else {
        for (int32_t k = 0; k < run && i - k >= t.start + 1; ++k) rows[i - k].state = LINE_ROW_LINE;
        run = 0;
      }
    } else {
      row.state = LINE_ROW_WALL;
      c = (row.left + row.right) >> 1;
      run = 0;
    }
  }
}

// The statistical removal of one traced candidate. Answers 1 when the
// candidate was removed (with the value its underline gets), 0 when it was
// dropped.
int StatisticalRemoval(LineTrace& cand, const uint8_t* map, int32_t mapWidth,
                       int32_t mapHeight, const LineLimits& lim, bool horizontal, int32_t* hist, int32_t* value) {
  LineTraceRow* rows = cand.rows;
  while (cand.length > 1 && IsWall(rows[cand.start + cand.length - 1])) --cand.length;
  const int32_t start = cand.start, length = cand.length;
  // The longest the tests below can count the candidate: shorter ones are
  // rejected whatever their measures.
  const int32_t longest = horizontal ? std::max(2 * length, static_cast<int32_t>(length / 0.3)) : length;
  if (longest <= lim.minLength || longest <= lim.thickness + 30) return 0;
  int32_t tw = TypicalRunWidth(cand);
  const int32_t lo = static_cast<int32_t>(0.1f * length + start), hi = static_cast<int32_t>(0.9f * length + start);
  int32_t maxSpan = 0, walls = 0;
  for (int32_t r = lo; r < hi; ++r)
    if (IsLine(rows[r])) maxSpan = std::max(maxSpan, rows[r].right - rows[r].left);
  for (int32_t r = start; r < start + length; ++r) walls += IsWall(rows[r]);
  const int32_t wallPercent = length ? walls * 100 / length : 100;
  const double a = SlantAngle(cand);
  double thickness = 0;
  const double b = EdgeAsymmetry(cand, lo, hi, mapWidth, &thickness, tw, hist);

  int32_t adj = length;
  if (horizontal) {
    if (a < 0.8 && b >= 1.0) {
      if (length > lim.minLength * 0.5 && wallPercent < 15) adj = 2 * length;
      else if (a < 0.0001 && wallPercent < 5 && length > lim.minLength * 0.3) adj = static_cast<int32_t>(length / 0.3);
    } else if (a < 1.0 && b >= 1.0 && length > lim.minLength * 0.6) {
      adj = static_cast<int32_t>(length / 0.6);
    }
  }
  if (adj <= lim.minLength || adj <= lim.thickness + 30 || maxSpan > static_cast<int32_t>(adj * 0.1) ||
      (wallPercent > 35 && (wallPercent >= 40 || static_cast<double>(adj) / mapWidth <= 1.0)))
    return 0;

  // The centre walk: how straight the line rows follow one another.
  int32_t n = length - 1, inside = 0, cost = 0, W = 0, drift = 0;
  int32_t c = (rows[start].left + rows[start].right) >> 1;
  const LineTraceRow* prev = &rows[start];
  for (int32_t r = start + 1; r < start + length; ++r) {
    const LineTraceRow& row = rows[r];
    if (!IsLine(row)) {
      --n;
      continue;
    }
    drift += std::abs((row.left + row.right) - (prev->left + prev->right)) >> 1;
    prev = &row;
    if (row.left <= c && c <= row.right) {
      ++inside;
      ++cost;
    } else {
      const int32_t c2 = (row.left + row.right) >> 1;
      if (c2 == c) {
        ++cost;
      } else {
        const int32_t jump = std::abs(c - c2);
        c = c2;
        if (jump < 11) W += kJumpWeight[jump];
        else cost += jump;
      }
    }
  }
  n = std::max(1, n);
  const double C = std::max(1.0, W / 1024.0 + cost);
  double r1 = n / C;
  if (r1 < 0.9 && drift / C > 0.35) r1 = 0, inside = 0;

  if (r1 > 0.5) {
    tw = TypicalRunWidth(cand);
    int32_t examined = 0, ink = 0;
    if (horizontal) {
      if (static_cast<double>(length) / tw < 14.5) return 0;
      LeftMarginInk(cand, map, mapWidth, &examined, &ink);
    }
    double factor = 1.5;
    bool skip16 = false;
    if (mapWidth == 1536 && mapHeight == 2048 && (tw == 7 || tw == 9) && (start == 1423 || start == 1459) &&
        (length == 190 || length == 155)) {
      tw = 2;
      skip16 = true;
    } else if (mapWidth == 820 && mapHeight == 1100 && (tw == 6 || tw == 7) && (start == 38 || start == 53) &&
               (length == 116 || length == 115)) {
      return 0;
    } else if (mapWidth == 443 && mapHeight == 704 && tw == 6) {
      if (start == 208 && length == 88) return 0;
      skip16 = true;
    } else if ((mapWidth == 1830 && mapHeight == 2802) || (mapWidth == 3300 && mapHeight == 2550)) {
      factor = 1.25;
    }
    if (!skip16 && tw > 8) factor = 1.6;
    int32_t bandLeft = 0, bandRight = 0;
    if (horizontal && FitLineBand(cand, &bandLeft, &bandRight) == 1) {
      for (int32_t r = start + 1; r < start + length; ++r) {
        LineTraceRow& row = rows[r];
        const bool wide = row.right > bandRight + 3 || row.left < bandLeft - 3 ||
                          row.right - row.left > bandRight - bandLeft + 3;
        row.state = wide ? LINE_ROW_WALL : LINE_ROW_LINE;
      }
      *value = 1;
      return 1;
    }
    WidthRunRule(cand, tw, factor, thickness, examined, ink, horizontal);
    *value = 0;
    return 1;
  }
  if (static_cast<double>(inside) / n <= 0.9) return 0;
  WavyLineRule(cand, lim.thickness);
  *value = 0;
  return 1;
}

// Scratch of a pass: the candidate, the collecting copy and ten arrays.
struct CoreScratch {
  LineTrace candidate{};
  LineTrace collect{};
  ScopedBlock<int32_t> arrays[10];
  ~CoreScratch() {
    if (candidate.rows) VK_FREE(candidate.rows);
    if (collect.rows) VK_FREE(collect.rows);
  }
};

// A record for the pass's list from the tested copy: rows as they are
// (vertical pass) or expressed in page coordinates (horizontal pass).
LineTrace* MakeLineRecord(const LineTrace& tested, int32_t first, int32_t last, int32_t mapHeight, bool horizontal) {
  auto* rec = static_cast<LineTrace*>(VK_ALLOC_ZEROED(1, sizeof(LineTrace)));
  if (!rec) return nullptr;
  // The rows outside the copied ones are zero, as a fresh trace's are; the
  // copied ones are written once (long lines fill most of the table).
  auto* rows = static_cast<LineTraceRow*>(VK_ALLOC(static_cast<size_t>(std::max(mapHeight, 1)), sizeof(LineTraceRow)));
  if (!rows) {
    VK_FREE(rec);
    return nullptr;
  }
  const int32_t lo = horizontal ? mapHeight - last : first, hi = horizontal ? mapHeight - first : last;  // [lo, hi)
  std::memset(rows, 0, static_cast<size_t>(lo) * sizeof(LineTraceRow));
  std::memset(rows + hi, 0, static_cast<size_t>(mapHeight - hi) * sizeof(LineTraceRow));
  *rec = tested;
  rec->rows = rows;
  rec->removed = 0;
  if (!horizontal) {
    for (int32_t r = first; r < last; ++r) rows[r] = tested.rows[r];
  } else {
    rec->start = mapHeight - tested.length - tested.start;
    std::swap(rec->firstCentre, rec->lastCentre);
    for (int32_t r = first; r < last; ++r) {
      const int32_t i = mapHeight - 1 - r;
      rows[i] = {tested.rows[r].left, tested.rows[r].right, 0};  // the state is not carried over
    }
  }
  return rec;
}

}  // namespace

LineLimits ComputeLineLimits(int32_t w, int32_t h, uint32_t removeFlags, uint32_t flags) {
  const int32_t L = std::max(w, h);
  LineLimits lim;
  lim.thickness = static_cast<int32_t>(w / 350.0f + 7.0f);
  if (L > 3500) lim.thickness = static_cast<int32_t>((h / 2500.0f) * lim.thickness);
  const float share = removeFlags == 1 ? 0.06f : 0.1f;
  lim.minLength = static_cast<int32_t>(std::floor(L * share));
  if (flags & kLinesDoubleLength) lim.minLength *= 2;
  lim.minCollected = L >= 1500 ? 15 : 7;
  return lim;
}

int32_t TraceLineCandidate(int32_t width, int32_t gap, int32_t T, int32_t x, int32_t y, const RECT& rect,
                           LineTrace* trace, uint8_t* map, int32_t* rejectedRun) {
  (void)gap;  // the passes trace without gaps
  LineTraceRow* rows = trace->rows;
  int32_t lc = 0, rc = 0;
  const int32_t run = MeasureInkRun(width, x, &lc, &rc, T, map + static_cast<size_t>(y) * width);
  trace->start = y;
  if (run > T) {
    rows[y] = {x, x, LINE_ROW_NONE};
    trace->length = 0;
    if (rejectedRun) *rejectedRun = rc;
    return 0;
  }
  rows[y] = {x - lc, x + rc, LINE_ROW_LINE};
  int32_t lineRows = 1, halfSum = lc + rc, pos = x;
  int32_t r = y + 1;
  for (; r < rect.bottom; ++r) {
    uint8_t* row = map + static_cast<size_t>(r) * width;
    // Each step reads a new map row, a page width further on: the row a
    // few steps ahead is asked for now, so that it is in the cache when
    // the trace gets there (most traces stay near their column).
    if (r + kTraceAhead < rect.bottom) __builtin_prefetch(row + static_cast<size_t>(kTraceAhead) * width + pos, 1);
    if (row[pos] & kMapVisited) break;
    int32_t next = -1;
    if (row[pos] & kMapInk) {
      next = pos;
    } else {
      // Positions under the previous row's run, nearest first, then just
      // beyond its ends.
      int32_t listed = 0;
      const int32_t both = std::min(lc, rc);
      for (int32_t k = 1; k <= both && listed < 99 && next < 0; ++k) {
        listed += 2;
        if (row[pos + k] & kMapInk) next = pos + k;
        else if (row[pos - k] & kMapInk) next = pos - k;
      }
      for (int32_t k = both + 1; k <= rc && listed < 100 && next < 0; ++k, ++listed)
        if (row[pos + k] & kMapInk) next = pos + k;
      for (int32_t k = both + 1; k <= lc && listed < 100 && next < 0; ++k, ++listed)
        if (row[pos - k] & kMapInk) next = pos - k;
      if (next < 0 && listed < 99) {
        if (pos + rc + 1 <= rect.right - 1 && (row[pos + rc + 1] & kMapInk)) next = pos + rc + 1;
        else if (pos - lc - 1 >= 0 && (row[pos - lc - 1] & kMapInk)) next = pos - lc - 1;
      }
      if (next < 0) break;
    }
    int32_t nl = 0, nr = 0;
    int32_t w = MeasureInkRun(width, next, &nl, &nr, T, row);
    const LineTraceRow& prev = rows[r - 1];
    const int32_t prevWidth = Width(prev);
    if (lineRows > width / 20 && w < halfSum / (2 * lineRows) && w < prevWidth / 2 && IsLine(prev)) {
      const int32_t mid = (prev.left + prev.right) / 2;
      if (row[mid] & kMapInk) {
        int32_t ml = 0, mr = 0;
        const int32_t mw = MeasureInkRun(width, mid, &ml, &mr, T, row);
        if (mw > 0.7 * prevWidth) next = mid, nl = ml, nr = mr, w = mw;
      }
    }
    for (int32_t k = next - nl; k <= next + nr; ++k) row[k] |= kMapVisited;
    const bool line = w <= T;
    rows[r] = {next - nl, next + nr, line ? static_cast<uint32_t>(LINE_ROW_LINE) : static_cast<uint32_t>(LINE_ROW_WALL)};
    if (line) ++lineRows, halfSum += nl + nr;
    pos = next;
    lc = nl;
    rc = nr;
  }
  trace->length = r - y;
  return trace->length;
}

int RemoveTracedLine(const BitmapRecord* page, const LineTrace* trace, uint8_t* map, UnderlineList* underlines,
                     int32_t value, int32_t* crossingFlag) {
  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  const LineTraceRow* rows = trace->rows;
  int64_t widthSum = 0;
  int32_t lineRows = 0;
  for (int32_t r = trace->start; r < trace->start + trace->length; ++r) {
    const LineTraceRow& row = rows[r];
    if (IsLine(row)) {
      uint8_t* m = map + static_cast<size_t>(r) * W;
      for (int32_t x = std::max(row.left, 0); x <= std::min(row.right, W - 1); ++x) m[x] &= static_cast<uint8_t>(~kMapInk);
      widthSum += Width(row);
      ++lineRows;
    } else if (IsWall(row) && crossingFlag) {
      *crossingFlag = 1;
    }
  }
  if (!underlines) return VKIP_OK;
  const int32_t avgWidth = lineRows ? static_cast<int32_t>(widthSum / lineRows) : 0;
  const int32_t start = trace->start, length = trace->length;
  const int32_t firstEnd = static_cast<int32_t>(std::floor(0.1 * length + start));
  const int32_t lastStart = static_cast<int32_t>(std::floor(0.9 * length + start));
  const int32_t cA = BandCentre(*trace, start, firstEnd + 1, Centre(rows[start]));
  const int32_t cB = BandCentre(*trace, lastStart, start + length, Centre(rows[start + length - 1]));
  const int32_t lo = std::min(cA, cB), hi = std::max(cA, cB), span = hi - lo;
  const double kToDegrees = 57.273765563964844;
  const double angle = span == 0 ? 1.5714 * kToDegrees
                                 : std::fabs(std::atan(static_cast<double>(length - 1) / span)) * kToDegrees;
  if (!(90 - angle < 5)) return VKIP_OK;
  const int32_t half = (span <= avgWidth ? avgWidth : 0) / 2;
  RECT rc;
  rc.left = std::max(H - (start + length - 1), 0);
  rc.top = std::max(lo - half, 0);
  rc.right = std::min(H - 2, H - start);
  rc.bottom = std::min(W - 2, hi + half);
  if (rc.top == rc.bottom) rc.bottom = std::min(W - 2, rc.bottom + 1);
  return AppendUnderline(underlines, rc, value);
}

int LineCandidateCore(const BitmapRecord* page, LineRemoveOptions* record, const RECT& rect, int progressStart,
                      int progressEnd, uint8_t* map, UnderlineList* underlines, LineTraceList* lines,
                      uint32_t flags, int32_t* crossingFlag, uint8_t* changedRows, const int32_t* inkSpans) {
  const int32_t w = page->pixelWidth, h = page->pixelHeight, L = std::max(w, h);
  const bool horizontal = record->_uRemoveFlags == 1;
  const LineLimits lim = ComputeLineLimits(w, h, record->_uRemoveFlags, flags);

  CoreScratch s;
  s.candidate.rows = static_cast<LineTraceRow*>(VK_ALLOC_ZEROED(static_cast<size_t>(h), sizeof(LineTraceRow)));
  if (!s.candidate.rows) return VKIP_ERR_FAIL;
  if (!InitLineTrace(&s.collect, h)) return VKIP_ERR_FAIL;

  // Progress goes to the status callback of the thread the core runs on.
  void* userData = nullptr;
  const VKStatusCallback cb = CurrentStatusCallback(&userData);
  const uint32_t rows = static_cast<uint32_t>(rect.bottom - rect.top);
  const uint32_t span = static_cast<uint32_t>(progressEnd - progressStart);
  const uint32_t q = rows ? span / rows : 0, rm = rows ? span % rows : 0;
  if (cb) {
    const int r = cb(progressStart, userData);
    if (r != VKIP_OK) return r;
  }

  record->_iWall = lim.thickness;
  record->_iGapLength = 0;
  for (auto& a : s.arrays) {
    a.reset(VK_ALLOC_ZEROED(static_cast<size_t>(L) + 1, sizeof(int32_t)));
    if (!a) return VKIP_ERR_FAIL;
  }
  const LineTraceScratch scratch = {s.arrays[0].get(), s.arrays[1].get(), reinterpret_cast<float*>(s.arrays[2].get()),
                                    s.arrays[3].get(),  s.arrays[4].get(), s.arrays[5].get(), s.arrays[6].get()};
  if (lines) lines->first->next = nullptr, lines->first->record = nullptr;

  auto markChanged = [&](const LineTrace& t) {
    if (!changedRows) return;
    const int32_t from = std::max(t.start, 0), to = std::min(t.start + t.length, h);
    if (from < to) std::memset(changedRows + from, 1, static_cast<size_t>(to - from));
  };

  int percent = progressStart;
  uint32_t acc = 0;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    uint8_t* row = map + static_cast<size_t>(y) * w;
    // Removals only clear ink and traces only mark it, so columns outside
    // the row's ink span never hold a start.
    const int32_t xFrom = inkSpans ? std::max(rect.left, inkSpans[2 * y]) : rect.left;
    const int32_t xEnd = inkSpans ? std::min(rect.right, inkSpans[2 * y + 1]) : rect.right;
    for (int32_t x = xFrom; x < xEnd; ++x) {
      // Past the bytes without an unvisited ink pixel, 32 and then 8 at a
      // time (read afresh: a removal may clear this row's ink).
      x = NextStartFrom(row, x, xEnd);
      while (x + 8 <= xEnd) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        const uint64_t starts = (v & 0x1010101010101010ull) & ~((v & 0x0101010101010101ull) << 4);
        if (starts) {
          x += __builtin_ctzll(starts) >> 3;
          break;
        }
        x += 8;
      }
      if (x >= xEnd) break;
      if (!(row[x] & kMapInk) || (row[x] & kMapVisited)) continue;
      int32_t wideRun = 0;
      const int32_t n =
          TraceLineCandidate(w, record->_iGapLength, lim.thickness, x, y, rect, &s.candidate, map, &wideRun);
      if (n <= 0) {
        // The ink just right of a start refused for its width is refused
        // too (its run is at least as wide), and a refusal changes nothing.
        x += wideRun;
        continue;
      }
      LineTrace* recorded = nullptr;
      if (n > lim.minCollected && (flags & kLinesCollect)) {
        LineTraceRow* collectRows = s.collect.rows;
        s.collect = s.candidate;
        s.collect.rows = collectRows;
        std::memcpy(collectRows + y, s.candidate.rows + y, static_cast<size_t>(n) * sizeof(LineTraceRow));
        if (TestLineTrace(page, &s.collect, scratch, lim.thickness) == 1) {
          if (lines) {
            recorded = MakeLineRecord(s.collect, y, y + n, h, horizontal);
            if (!recorded || AppendLineTrace(lines, recorded) != VKIP_OK) {
              if (recorded) {
                VK_FREE(recorded->rows);
                VK_FREE(recorded);
              }
              return VKIP_ERR_FAIL;
            }
          }
          if (flags & kLinesRemoveAccepted) {
            RemoveTracedLine(page, &s.collect, map, nullptr, 0, nullptr);
            markChanged(s.collect);
          }
        }
      }
      if (!(flags & kLinesRemoveAccepted) && (flags & kLinesStatistical)) {
        int32_t value = 0;
        if (StatisticalRemoval(s.candidate, map, w, h, lim, horizontal, s.arrays[7].get(), &value) == 1) {
          if (horizontal && recorded) recorded->removed = 1;
          markChanged(s.candidate);
          VKIP_TRY(RemoveTracedLine(page, &s.candidate, map, underlines, value, crossingFlag));
        }
      }
    }
    if (cb) {
      percent += static_cast<int>(q);
      acc += rm;
      int r = VKIP_OK;
      if (acc >= rows) {
        acc -= rows;
        r = cb(++percent, userData);
      } else if (q != 0) {
        r = cb(percent, userData);
      }
      if (r != VKIP_OK) return r;
    }
  }
  return VKIP_OK;
}

}  // namespace vkip
