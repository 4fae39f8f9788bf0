// Line trace records and the collecting test of traced ruling-line
// candidates: the test trims a candidate's ends, regularises its rows and
// measures it (width bound, slant, deviation, cluster ratio, width changes,
// end centres) for the zoning engines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_linetrace.h"
#include "vkipcore_platform.h"

namespace vkip {

namespace {

constexpr double kDegrees = 57.32484;  // the tests' degrees per radian

int32_t Width(const LineTraceRow& r) { return r.right - r.left + 1; }
int32_t Span(const LineTraceRow& r) { return r.right - r.left; }
int32_t Centre(const LineTraceRow& r) { return (r.left + r.right) / 2; }
bool IsLine(const LineTraceRow& r) { return r.state == LINE_ROW_LINE; }

// Angle in degrees of a centre difference over a run of rows; differences
// below 3 pixels count as none.
double RunAngle(int32_t diff, int32_t rows) {
  if (std::abs(diff) < 3) diff = 0;
  return std::atan(static_cast<double>(diff) / rows) * kDegrees;
}

// Integer mean centre of rows a..b (inclusive), whatever their state.
int32_t MeanCentre(const LineTraceRow* rows, int32_t a, int32_t b) {
  int64_t sum = 0;
  for (int32_t r = a; r <= b; ++r) sum += Centre(rows[r]);
  return b >= a ? static_cast<int32_t>(sum / (b - a + 1)) : 0;
}

// Overlap of two consecutive rows; 0 when either is narrower than 4 pixels.
int32_t Overlap(const LineTraceRow& a, const LineTraceRow& b) {
  if (Span(a) < 4 || Span(b) < 4) return 0;
  return std::min(a.right, b.right) - std::max(a.left, b.left);
}

// The (value, count) pairs of the sorted widths, each with the summed
// counts of the pairs within 3 of its value (up to 2T), sorted by count,
// largest first (stable). Returns the number of pairs.
int32_t ClusterWidths(const int32_t* sorted, int32_t n, int32_t T, int32_t* values, int32_t* counts,
                      int32_t* sums) {
  int32_t pairs = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = sorted[i];
    if (v < 99 && pairs > 0 && values[pairs - 1] == v) {
      ++counts[pairs - 1];
    } else {
      values[pairs] = v;
      counts[pairs] = 1;
      ++pairs;
    }
  }
  // The widths come capped from a histogram, and every capped width is a
  // pair of its own: a trace with many wide rows has thousands of pairs.
  // Their counts summed by value then answer each window from prefix sums;
  // a value outside the table falls back to comparing every pair.
  constexpr int32_t kValues = 256;
  int32_t byValue[kValues + 1] = {};  // byValue[v + 1]: counts of the pairs of value v
  bool tabled = true;
  for (int32_t p = 0; p < pairs && tabled; ++p) {
    if (values[p] < 0 || values[p] >= kValues) tabled = false;
    else byValue[values[p] + 1] += counts[p];
  }
  if (tabled) {
    for (int32_t v = 0; v < kValues; ++v) byValue[v + 1] += byValue[v];
    for (int32_t p = 0; p < pairs; ++p) {
      const int32_t lo = std::max(values[p] - 3, 0), hi = std::min({2 * T, values[p] + 3, kValues - 1});
      sums[p] = hi >= lo ? byValue[hi + 1] - byValue[lo] : 0;
    }
  } else {
    for (int32_t p = 0; p < pairs; ++p) {
      const int32_t lo = std::max(values[p] - 3, 0), hi = std::min(2 * T, values[p] + 3);
      int32_t s = 0;
      for (int32_t q = 0; q < pairs; ++q)
        if (values[q] >= lo && values[q] <= hi) s += counts[q];
      sums[p] = s;
    }
  }
  // Insertion sort keeps equal counts in their order.
  for (int32_t i = 1; i < pairs; ++i) {
    const int32_t v = values[i], c = counts[i], s = sums[i];
    int32_t j = i;
    for (; j > 0 && counts[j - 1] < c; --j) {
      values[j] = values[j - 1];
      counts[j] = counts[j - 1];
      sums[j] = sums[j - 1];
    }
    values[j] = v;
    counts[j] = c;
    sums[j] = s;
  }
  return pairs;
}

// The first pair k >= 1 that forms two clusters with pair 0 covering more
// than 0.9 of the line rows: its ratio and the bound. False when none.
bool TwoClusters(const int32_t* values, const int32_t* sums, int32_t pairs, int32_t lineRows, float* ratio,
                 int32_t* bound) {
  for (int32_t k = 1; k < pairs; ++k) {
    const double r = static_cast<double>(sums[k] + sums[0]) / lineRows;
    if (std::abs(values[0] - values[k]) > 3 && r > 0.9) {
      *ratio = static_cast<float>(r);
      *bound = std::max(values[k], values[0]) + 3;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- records

int InitLineTrace(LineTrace* trace, int32_t rowCount) {
  if (!trace || rowCount < 0) return 0;
  void* rows = VK_ALLOC_ZEROED(static_cast<size_t>(rowCount > 0 ? rowCount : 1), sizeof(LineTraceRow));
  if (!rows) return 0;
  trace->rows = static_cast<LineTraceRow*>(rows);
  trace->start = -1;
  trace->length = -1;
  return 1;
}

LineTraceList* NewLineTraceList() {
  auto* list = static_cast<LineTraceList*>(VK_ALLOC_ZEROED(1, sizeof(LineTraceList)));
  auto* head = static_cast<LineTraceItem*>(VK_ALLOC_ZEROED(1, sizeof(LineTraceItem)));
  if (!list || !head) {
    if (list) VK_FREE(list);
    if (head) VK_FREE(head);
    return nullptr;
  }
  list->first = list->last = head;
  return list;
}

int AppendLineTrace(LineTraceList* list, LineTrace* record) {
  auto* item = static_cast<LineTraceItem*>(VK_ALLOC_ZEROED(1, sizeof(LineTraceItem)));
  if (!item) return VKIP_ERR_FAIL;
  item->record = record;
  list->last->next = item;
  list->last = item;
  ++list->count;
  return VKIP_OK;
}

void FreeLineTraceList(LineTraceList* list) {
  if (!list) return;
  for (LineTraceItem* item = list->first; item;) {
    LineTraceItem* next = item->next;
    if (item->record) {
      if (item->record->rows) VK_FREE(item->record->rows);
      VK_FREE(item->record);
    }
    VK_FREE(item);
    item = next;
  }
  VK_FREE(list);
}

// ---------------------------------------------------------------- test steps

int32_t RowWidthStats(LineTrace* trace, int32_t* widths, int32_t* changes, int32_t pageWidth, int32_t* lineRows) {
  const LineTraceRow* rows = trace->rows;
  const int32_t start = trace->start, length = trace->length;
  *lineRows = 0;
  if (length <= 0) return 1000;
  std::memset(widths, 0, static_cast<size_t>(length) * sizeof(int32_t));
  const double len = length;

  // The statistics window: the trace less short ends without line rows.
  int32_t from = start, to = start + length;  // [from, to)
  int32_t k = 0;
  for (int32_t r = start + 4; r < start + length; ++r)
    if (IsLine(rows[r])) {
      k = r - start;
      break;
    }
  if (k != 4 && ((length >= 200 && k / len < 0.05) || (length < 200 && k / len < 0.105))) from = start + k;
  k = length - 1;
  for (int32_t r = start + length - 5; r >= from; --r)
    if (IsLine(rows[r])) {
      k = start + length - 1 - r;
      break;
    }
  if (k != 4 && k / len < 0.2) to = start + length - k;
  const int32_t n = std::max(to - from, 0);

  uint32_t histogram[100] = {};
  int32_t line = 0;
  for (int32_t i = 0; i < n; ++i) {
    widths[i] = Width(rows[from + i]);
    ++histogram[std::min(widths[i], 99)];
    if (IsLine(rows[from + i])) ++line;
  }
  *lineRows = line;
  if (2 * (n - line) > n) return 1000;

  double S = 0;
  float R = 0;
  for (int32_t i = 1; i < n; ++i) {
    int32_t d = IsLine(rows[from + i]) && IsLine(rows[from + i - 1]) ? widths[i] - widths[i - 1] : 0;
    if (std::abs(d) < 3) d = 0;
    changes[i] = d;
    S += std::abs(d);
    // (Most rows keep their width: their term is 0 and needs no division.)
    if (d != 0) R += static_cast<float>((std::abs(d) * 1024) / std::min(widths[i], widths[i - 1]));
  }
  trace->widthChange = n > 1 ? static_cast<float>(S / (static_cast<double>(n - 1) * (n - 1))) : 0.0f;
  trace->relativeChange = n > 1 ? R / 1024 / (n - 1) : 0.0f;
  if (trace->widthChange > 0.1f) return 1000;
  if (trace->relativeChange > 0.5f && line < pageWidth / 4) return 1000;

  int32_t at = 0;
  for (int32_t v = 0; v < 100; ++v)
    for (uint32_t c = 0; c < histogram[v]; ++c) widths[at++] = v;
  const int32_t typ = n > 0 ? widths[(2 * line) / 3] : 0;

  // Wide ends are trimmed.
  const int32_t wide = std::max(8, 2 * typ);
  int32_t h0 = 4;
  for (int32_t j = 0; j < 5 && j < length; ++j)
    if (Span(rows[start + j]) > wide) {
      h0 = j;
      break;
    }
  int32_t c = 0;
  for (int32_t r = start + h0; r < start + length; ++r)
    if (Span(rows[r]) < wide) {
      c = r - start;
      break;
    }
  if (c != h0 && ((length < 200 && c / len < 0.105) || c / len < 0.05)) {
    trace->start += c;
    trace->length -= c;
  }
  const int32_t s1 = trace->start, l1 = trace->length;
  int32_t t0 = 4;
  for (int32_t j = 0; j < 6 && j < l1; ++j)
    if (Span(rows[s1 + l1 - 1 - j]) > wide) {
      t0 = j;
      break;
    }
  c = length - 1;
  for (int32_t r = s1 + l1 - 1 - t0; r >= s1; --r)
    if (Span(rows[r]) < wide) {
      c = s1 + l1 - 1 - r;
      break;
    }
  if (c != t0 && ((l1 < 200 && c / static_cast<double>(l1) < 0.105) || c / static_cast<double>(l1) < 0.05))
    trace->length -= c;
  return typ;
}

void WidthStepSegments(int32_t length, int32_t* segments, int32_t* segmentLength) {
  int32_t segLen = length / 50, nSeg = 50;
  if (segLen < 20) {
    nSeg = length / 20;
    segLen = nSeg > 0 ? length / nSeg : 0;
  }
  *segments = nSeg;
  *segmentLength = segLen;
}

int WidthSteps(const LineTrace* trace, float* segments, int32_t* changes, int32_t* steps) {
  if (trace->length < 100) return -1;
  int32_t nSeg = 0, segLen = 0;
  WidthStepSegments(trace->length, &nSeg, &segLen);
  if (nSeg < 2) return -1;
  for (int32_t s = 0; s < nSeg; ++s) {
    const LineTraceRow* seg = trace->rows + trace->start + s * segLen;
    for (int32_t i = 0; i < segLen; ++i) changes[i] = Span(seg[i]);
    std::sort(changes, changes + segLen);
    segments[s] = static_cast<float>(changes[segLen / 2]);
  }
  int32_t c = 0;
  for (int32_t s = 1; s < nSeg; ++s) {
    const int32_t d = static_cast<int32_t>(std::floor(segments[s] + 0.5f - segments[s - 1]));
    if (std::abs(d) > 1) {
      steps[c++] = s;
      changes[s - 1] = d;
    } else {
      changes[s - 1] = 0;
    }
  }
  auto inMiddle = [nSeg](int32_t v) {
    const double r = static_cast<double>(v) / nSeg;
    return r > 0.25 && r < 0.75;
  };
  if (c == 0) return -1;
  if (c == 1) {
    if (!inMiddle(steps[0])) return -1;
    steps[0] *= segLen;
    return 1;
  }
  if (c == 2) {
    if (changes[steps[1] - 1] + changes[steps[0] - 1] >= 3) return 2;
    if (!inMiddle(steps[1] - steps[0])) return -1;
    steps[0] *= segLen;
    steps[1] *= segLen;
    return 2;
  }
  return c;
}

void SplitAtBreak(LineTrace* trace, int32_t pageWidth) {
  LineTraceRow* rows = trace->rows;
  const int32_t start = trace->start, end = trace->start + trace->length - 1;  // end inclusive
  int32_t k = start;
  while (k < end && Overlap(rows[k], rows[k + 1]) >= -1) ++k;
  if (k >= end) return;
  const int32_t before = k - start, after = end - k;
  if (before < 5 || after < 5) return;
  const double ratio = static_cast<double>(std::max(before, after)) / std::min(before, after);
  if (ratio <= 40 && (pageWidth >= 1600 || ratio <= 10)) {
    int32_t j = start;
    for (; j < end; ++j) {
      const int32_t o = Overlap(rows[j], rows[j + 1]);
      if (o >= -12 && o <= -9) break;
    }
    if (j >= end) return;
    if (j - start <= start + trace->length - j) {
      for (int32_t r = start; r <= j; ++r) rows[r].left = rows[j + 1].left, rows[r].right = rows[j + 1].right;
    } else {
      for (int32_t r = j + 1; r <= end; ++r) rows[r].left = rows[j].left, rows[r].right = rows[j].right;
    }
    return;
  }
  if (after > before) {
    trace->start = k + 1;
    trace->length = after - 1;
  } else {
    trace->length = before - 1;
  }
}

int FitStraightLine(LineTrace* trace) {
  const LineTraceRow* rows = trace->rows;
  const int32_t start = trace->start, length = trace->length;
  if (length <= 0) return 0;
  const int32_t end = start + length - 1;
  trace->firstCentre = MeanCentre(rows, start, std::min(end, static_cast<int32_t>(std::floor(0.1 * length + start))));
  trace->lastCentre = MeanCentre(rows, static_cast<int32_t>(std::floor(0.9 * length + start)), end);
  const int32_t drift = trace->lastCentre - trace->firstCentre;
  const double slope = static_cast<double>(drift) / length;
  trace->slant = static_cast<float>(std::fabs(std::atan(slope) * kDegrees));
  if (trace->slant > 4.0f) return 0;
  // A drift of a pixel or two is rounding of the centres, not a slant.
  if (std::abs(drift) < 3) trace->slant = length < 200 ? 0.0f : trace->slant / 2;

  const double t = length > 1000 ? 20 : length < 100 ? 1 : 4;
  double sumL = 0, sumR = 0, pos = trace->firstCentre;
  for (int32_t r = start; r <= end; ++r) {
    if (pos > rows[r].right + t) sumL += pos - (rows[r].right + t);
    else if (rows[r].left - t > pos) sumR += (rows[r].left - t) - pos;
    pos += slope;
  }
  trace->deviation = static_cast<float>((sumL + sumR) / length);
  return (0.1 * length > sumL + sumR || 0.1 * length > std::fabs(sumR - sumL)) ? 1 : 0;
}

int SegmentFit(LineTrace* trace, int32_t* first, int32_t* last) {
  const LineTraceRow* rows = trace->rows;
  const int32_t start0 = trace->start, length0 = trace->length;
  // Ten segments of at least one row each.
  if (length0 < 10) return 0;
  const int32_t segLen = length0 / 10, half = static_cast<int32_t>(std::floor(segLen * 0.5));
  const double kInvalid = -100000;
  double angle[10];
  for (int32_t s = 0; s < 10; ++s) {
    // The walks below stay inside the segments' own rows.
    const int32_t a = start0 + s * segLen, b = a + segLen - 1;
    int32_t f = a, l = b;
    for (int32_t r = a; r <= b; ++r)
      if (rows[r].state == LINE_ROW_LINE) {
        f = r;
        break;
      }
    for (int32_t r = b; r >= f; --r)
      if (rows[r].state == LINE_ROW_LINE) {
        l = r;
        break;
      }
    first[s] = f;
    last[s] = l;
    angle[s] = l - f > half ? RunAngle(Centre(rows[f]) - Centre(rows[l]), segLen) : kInvalid;
  }
  // The longest run of straight segments (the first of equal runs).
  int32_t b = 0, e = 0, best = 0;
  for (int32_t s = 0; s < 10;) {
    if (!(std::fabs(angle[s]) < 2.0)) {
      ++s;
      continue;
    }
    int32_t t = s;
    while (t + 1 < 10 && std::fabs(angle[t + 1]) < 2.0) ++t;
    if (t - s + 1 > best) best = t - s + 1, b = s, e = t;
    s = t + 1;
  }
  if (b >= 1 && angle[b] != kInvalid) {
    const double a0 = angle[b];
    for (int32_t r = first[b]; r >= first[b - 1]; --r)
      if (std::fabs(RunAngle(Centre(rows[r]) - Centre(rows[last[b]]), segLen) - a0) > 1.0) {
        trace->start = r + 1;
        trace->length = start0 + length0 - 1 - r;
        break;
      }
  }
  if (e < 9 && angle[e] != kInvalid) {
    const double a1 = std::atan(static_cast<double>(Centre(rows[first[e]]) - Centre(rows[last[e]])) / segLen) * kDegrees;
    for (int32_t r = last[e]; r < first[e + 1]; ++r)
      if (std::fabs(RunAngle(Centre(rows[r]) - Centre(rows[first[e]]), segLen) - a1) > 1.0) {
        trace->length = r - trace->start - 1;
        break;
      }
  }
  if (0.6 * length0 > trace->length) return 0;
  trace->firstCentre = Centre(rows[trace->start]);
  trace->lastCentre = Centre(rows[trace->start + trace->length - 1]);
  trace->slant = 0;
  return 1;
}

// ---------------------------------------------------------------- the test

int TestLineTrace(const BitmapRecord* page, LineTrace* trace, const LineTraceScratch& a, int32_t T) {
  const int32_t length0 = trace->length, h = page->pixelHeight, W = page->pixelWidth;
  const int32_t L = std::max(W, h);
  trace->stepped = 0;
  const int32_t maxTypical = static_cast<int32_t>(length0 * 0.171);

  int32_t lineRows = 0;
  const int32_t typ = RowWidthStats(trace, a.widths, a.changes, W, &lineRows);
  if (typ > maxTypical) return 0;
  if (typ >= maxTypical - 1 && trace->length <= L / 100) return 0;
  if (lineRows <= 0) return 0;

  // Clusters of the widths.
  const int32_t pairs = ClusterWidths(a.widths, trace->length, T, a.values, a.counts, a.sums);
  if (pairs == 0) return 0;
  const double ratio = static_cast<double>(a.sums[0]) / lineRows;
  int32_t B = 0;
  if (ratio > 0.85) {
    trace->clusterRatio = static_cast<float>(ratio);
    B = a.values[0] + 3;
  } else if (ratio <= 0.4) {
    return 0;
  } else if (WidthSteps(trace, a.segments, a.changes, a.steps) != 1) {
    int32_t k = 1;
    for (; k < pairs; ++k)
      if (static_cast<double>(a.sums[k]) / lineRows > 0.85) break;
    if (k < pairs) {
      trace->clusterRatio = static_cast<float>(static_cast<double>(a.sums[k]) / lineRows);
      B = a.values[k] + 3;
    } else if (!(trace->length > std::floor(0.02 * h) && pairs >= 2 &&
                 TwoClusters(a.values, a.sums, pairs, lineRows, &trace->clusterRatio, &B))) {
      return 0;
    }
  } else if (TwoClusters(a.values, a.sums, pairs, lineRows, &trace->clusterRatio, &B)) {
    trace->stepped = 1;
    trace->stepRow = a.steps[0];
  }
  if (B == 0) return 0;

  // Row filter: rows as wide as the bound take the extent of the last good
  // row; such rows before the first good one are dropped.
  trace->widthBound = B;
  LineTraceRow* rows = trace->rows;
  bool good = false;
  LineTraceRow kept = {0, 0, 0};
  for (int32_t r = trace->start, end = trace->start + trace->length; r < end; ++r) {
    if (Span(rows[r]) < B) {
      rows[r].state = LINE_ROW_LINE;
      kept = rows[r];
      good = true;
    } else if (good) {
      rows[r].left = kept.left;
      rows[r].right = kept.right;
      rows[r].state = LINE_ROW_LINE;
    } else {
      ++trace->start;
      --trace->length;
    }
  }
  if (trace->length < h / 85) return 0;
  if (trace->length < h / 75 && static_cast<double>(a.sums[0]) / lineRows < 0.95) return 0;

  SplitAtBreak(trace, W);
  if (FitStraightLine(trace) == 1) return 1;
  if (trace->length <= h * 0.1) return 0;
  return SegmentFit(trace, a.changes, a.steps);
}

}  // namespace vkip
