// Regularly spaced runs of components that are not text: the margin column
// of equal tall marks (left out of zoning) and dotted or dashed lines (their
// dots left out of the text stages, each line handed on as a group of
// rectangles for a zone of its own).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vkipcore_frame.h"
#include "vkipcore_zoning_cleanup.h"

namespace vkip_zoning {

using vkip::ScopedBlock;

namespace {

// Element index of the n values once sorted ascending (the values are
// sorted in place).
int SortedAt(int* v, int n, int index) {
  // Reorders the caller's array, so callers pass a scratch copy when the original order still
  // matters. The array must hold at least index + 1 values.
  std::sort(v, v + n);
  return v[index];
}

void Transpose(ZoningComponent& c) {
  std::swap(c.left, c.top);
  std::swap(c.right, c.bottom);
  std::swap(c.width, c.height);
}

// Transposes every speck while alive and again when it goes out of scope,
// so that each exit of the vertical search hands the rectangles back in
// page orientation.
class SpeckTransposer {
 public:
  // Transposing twice restores the rectangle, so the destructor simply runs the same pass again.
  // This relies on isSpeck staying unchanged while the object lives.
  SpeckTransposer(ZoningComponent* c, int n, bool on) : c_(c), n_(n), on_(on) { Apply(); }
  ~SpeckTransposer() { Apply(); }
  SpeckTransposer(const SpeckTransposer&) = delete;
  SpeckTransposer& operator=(const SpeckTransposer&) = delete;

 private:
  void Apply() {
    if (!on_) return;
    for (int i = 0; i < n_; ++i)
      if (c_[i].isSpeck) Transpose(c_[i]);
  }
  ZoningComponent* c_;
  int n_;
  bool on_;
};

// Row peaks of the smoothed histogram, in place: local maxima from both
// sides, the end rows cleared, each plateau reduced to its middle, and of
// two peaks closer than minApart the smaller (the later on a tie) cleared.
void KeepPeaks(int* s, int n, int minApart) {
  if (n == 0) return;
  // Both passes compare with a neighbour not yet changed in the same pass, so neighbours that
  // survive both are equal and form a plateau. For example 1 3 3 2 becomes 0 3 3 2, then 0 3 3 0,
  // and the plateau step leaves 0 3 0 0.
  for (int i = 0; i + 1 < n; ++i)
    if (s[i] < s[i + 1]) s[i] = 0;
  for (int i = n - 1; i >= 1; --i)
    if (s[i] < s[i - 1]) s[i] = 0;
  s[0] = 0;
  s[n - 1] = 0;
  for (int i = 0; i < n;) {
    if (s[i] == 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < n && s[end] != 0) ++end;
    if (end - i > 1) {
      const int keep = (i + end - 1) / 2;
      for (int k = i; k < end; ++k)
        if (k != keep) s[k] = 0;
    }
    i = end;
  }
  auto nextPeak = [&](int from) {
    for (int k = from + 1; k < n; ++k)
      if (s[k] != 0) return k;
    return -1;
  };
  int p = nextPeak(-1);
  while (p >= 0) {
    const int q = nextPeak(p);
    if (q < 0) break;
    // The survivor stays in p and is compared with the next peak. With minApart 10 and peaks of 8
    // at row 5, 9 at row 12 and 9 at row 20, row 12 clears row 5 and then, on the tie, row 20.
    if (q - p < minApart) {
      if (s[p] < s[q]) {
        s[p] = 0;
        p = q;
      } else {
        s[q] = 0;
      }
    } else {
      p = q;
    }
  }
}

}  // namespace

// Side 1 searches the left margin, other values the right one. Returns 1 after setting excludeB on
// the accepted marks; a return of 0 leaves the components untouched.
int FindMarginMarkColumn(ZoningComponent* components, int count, int pageWidth, int pageHeight, int side) {
  if (!components || count <= 0) return 0;
  enum { kMostMarks = 29 };
  // The margin is 6% of the page width, truncated: a width of 2480 gives 148 pixels. A mark must
  // lie wholly inside it.
  const int m = static_cast<int>(0.06 * pageWidth);
  auto candidate = [&](const ZoningComponent& c) {
    if (!(c.density > 0.78f) || c.height <= 2 * c.width) return false;
    return side == 1 ? c.right < m : c.left > pageWidth - m;
  };
  ZoningComponent* cand[kMostMarks];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (!candidate(components[i])) continue;
    if (n == kMostMarks) return 0;  // 30 or more: no column
    cand[n++] = &components[i];
  }
  if (n < 10) return 0;
  // Distance to the nearest similar mark above, shared with that mark.
  int gap[kMostMarks];
  for (int i = 0; i < n; ++i) {
    // The page height stands for "nothing similar above". The topmost mark of a column has no mark
    // above it, which is why a gap is also passed up to the upper mark below.
    gap[i] = pageHeight;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const float a = static_cast<float>(cand[i]->inkCount), b = static_cast<float>(cand[j]->inkCount);
      const float hi = std::max(a, b);
      // Similar means the smaller ink count is over 85% of the larger: 90 against 100 passes, 80
      // does not. The test on hi prevents a division by zero, and j must end above the top of i.
      if (!(hi > 0.0f && std::min(a, b) / hi > 0.85f) || cand[i]->top <= cand[j]->bottom) continue;
      gap[i] = std::min(gap[i], cand[i]->top - cand[j]->bottom);
      gap[j] = std::min(gap[j], gap[i]);
    }
  }
  // Copies, because taking the median sorts in place and would break the pairing of gap[i] with
  // cand[i].
  int heights[kMostMarks], widths[kMostMarks], gaps[kMostMarks];
  for (int i = 0; i < n; ++i) {
    heights[i] = cand[i]->height;
    widths[i] = cand[i]->width;
    gaps[i] = gap[i];
  }
  const int H = SortedAt(heights, n, n / 2), W = SortedAt(widths, n, n / 2), G = SortedAt(gaps, n, n / 2);
  if (G <= W) return 0;
  bool keep[kMostMarks];
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const ZoningComponent* c = cand[i];
    // A gap near a whole multiple of G passes, so a missing mark does not disqualify its
    // neighbour. With G = 40, a gap of 82 leaves 2 and 115 leaves 35, 5 short of 40, so both pass;
    // 100 leaves 20 and fails.
    const int r = gap[i] % G;
    keep[i] = std::abs(c->height - H) < 6 && std::abs(c->width - W) < 6 && (r < 5 || std::abs(G - r) < 6);
    kept += keep[i];
  }
  // More than 60% of the candidates must fit, so 10 candidates need 7. Flags are set after this
  // vote, so a rejected column leaves none behind.
  if (!(static_cast<float>(kept) / static_cast<float>(n) > 0.6f)) return 0;
  for (int i = 0; i < n; ++i)
    if (keep[i]) cand[i]->excludeB = 1;
  return 1;
}

// Works on rows; direction 1 finds vertical lines by transposing the specks first. Dots are
// flagged through excludeA even when no group results. A returned array and its rectangles belong
// to the caller.
void FindDottedLines(ZoningComponent* components, int count, int speckCount, int direction,
                     RectListZoneData** groups, int32_t* groupCount, int /*along*/, int across) {
  if (speckCount < 10 || !components || count <= 0 || !groups || !groupCount) return;
  SpeckTransposer transposer(components, count, direction == 1);
  const size_t cap = static_cast<size_t>(std::min(speckCount, count));
  // The taken specks sorted by top, then left: each row's list is a run of
  // it, and a window of rows one contiguous range.
  ScopedBlock<ZoningComponent*> taken(VK_ALLOC(cap, sizeof(ZoningComponent*)));
  ScopedBlock<ZoningComponent*> line(VK_ALLOC(cap, sizeof(ZoningComponent*)));
  ScopedBlock<int> dist(VK_ALLOC(cap, sizeof(int)));
  ScopedBlock<int> sorted(VK_ALLOC(cap, sizeof(int)));
  if (!taken || !line || !dist || !sorted) return;
  int n = 0;
  for (int i = 0; i < count && n < speckCount; ++i)
    if (components[i].isSpeck) taken[static_cast<size_t>(n++)] = &components[i];
  if (n == 0) return;
  std::stable_sort(taken.get(), taken.get() + n, [](const ZoningComponent* a, const ZoningComponent* b) {
    return a->top != b->top ? a->top < b->top : a->left < b->left;
  });
  int hMax = 0;
  for (int i = 0; i < n; ++i) hMax = std::max(hMax, taken[static_cast<size_t>(i)]->height);
  const int firstRow = taken[0]->top;
  const int rows = taken[static_cast<size_t>(n - 1)]->top - firstRow + 1;
  // rowStart[k]: first taken speck of row k (rows + 1 entries).
  ScopedBlock<int> rowStart(VK_ALLOC(static_cast<size_t>(rows) + 1, sizeof(int)));
  ScopedBlock<int> s(VK_ALLOC(static_cast<size_t>(rows), sizeof(int)));
  if (!rowStart || !s) return;
  // One sweep fills the index, and the extra last entry equals n. Tops 100, 100, 103 give rows = 4
  // and rowStart 0 2 2 2 3, so row k spans rowStart[k] up to rowStart[k + 1].
  for (int k = 0, i = 0; k <= rows; ++k) {
    while (i < n && taken[static_cast<size_t>(i)]->top - firstRow < k) ++i;
    rowStart[static_cast<size_t>(k)] = i;
  }
  // Dots of one line may differ slightly in top, so specks are counted over r rows either side. A
  // tallest speck of 20 gives r = 4, a window of 9 rows.
  const int r = std::max(2, hMax / 5);
  auto windowBegin = [&](int p) { return rowStart[static_cast<size_t>(std::max(0, p - r))]; };
  auto windowEnd = [&](int p) { return rowStart[static_cast<size_t>(std::min(rows - 1, p + r) + 1)]; };
  for (int i = 0; i < rows; ++i) s[static_cast<size_t>(i)] = windowEnd(i) - windowBegin(i);
  KeepPeaks(s.get(), rows, 2 * hMax);

  int peaks = 0;
  for (int i = 0; i < rows; ++i) peaks += s[static_cast<size_t>(i)] >= 7;
  if (peaks == 0) return;
  const int capacity = 3 * peaks;
  // Zeroed memory matters: _count is used as the fill index below and must start at 0.
  auto* out = static_cast<RectListZoneData*>(VK_ALLOC_ZEROED(static_cast<size_t>(capacity), sizeof(RectListZoneData)));
  if (!out) return;
  RectListZoneData* const callerGroups = *groups;
  const int32_t callerCount = *groupCount;
  *groups = out;
  *groupCount = 0;

  const int lastGroupRow = std::min(rows, across - 20);
  for (int p = 0; p < rows; ++p) {
    if (s[static_cast<size_t>(p)] < 7) continue;
    // Surviving peaks keep their window count, so m is at least 7 here and the divisions by m - 1
    // are sound.
    const int begin = windowBegin(p), m = windowEnd(p) - begin;
    ZoningComponent** c = line.get();
    std::copy_n(taken.get() + begin, m, c);
    // Sorts the copy in line; taken must stay ordered by top, since later peaks cut their windows
    // from it.
    std::stable_sort(c, c + m, [](const ZoningComponent* a, const ZoningComponent* b) { return a->left < b->left; });
    for (int k = 0; k + 1 < m; ++k) dist[static_cast<size_t>(k)] = c[k + 1]->left - c[k]->right;
    std::copy_n(dist.get(), m - 1, sorted.get());
    // The lower median: 7 specks have 6 distances and index 2 picks the third smallest. It is
    // taken from a copy because dist[k] must stay paired with c[k] and c[k + 1].
    const int G = SortedAt(sorted.get(), m - 1, (m - 2) / 2);
    if (G >= 3 * hMax) continue;
    int even = 0;
    // Even means within 2 pixels of G. Of 10 distances, 9 must be even to pass the 85% test.
    for (int k = 0; k + 1 < m; ++k) even += dist[static_cast<size_t>(k)] > G - 3 && dist[static_cast<size_t>(k)] < G + 3;
    if (!(static_cast<float>(even) / static_cast<float>(m - 1) > 0.85f)) continue;
    for (int k = 0; k + 1 < m; ++k) {
      const int d = dist[static_cast<size_t>(k)];
      if (d > G - 3 && d < G + 3) c[k]->excludeA = c[k + 1]->excludeA = 1;
    }
    // The dots are already flagged at this point, so a line skipped here still stays out of the
    // text stages but gets no group.
    if (p + firstRow < 21 || p >= lastGroupRow) continue;
    // Splits the row where a distance exceeds 5 * G: with G = 6, a distance of 30 continues the
    // group and 31 starts a new one.
    for (int first = 0; first < m && *groupCount < capacity;) {
      int end = first + 1;
      while (end < m && dist[static_cast<size_t>(end - 1)] <= 5 * G) ++end;
      int marked = 0;
      for (int k = first; k < end; ++k) marked += c[k]->excludeA != 0;
      if (end - first > 6 && marked > 0) {  // a group of no dots would be a zone of nothing
        RectListZoneData& g = out[*groupCount];
        g._rects = static_cast<RECT*>(VK_ALLOC(static_cast<size_t>(marked), sizeof(RECT)));
        if (!g._rects) return;  // the groups so far stay; the transposer hands the rectangles back
        for (int k = first; k < end; ++k) {
          const ZoningComponent* d = c[k];
          if (!d->excludeA) continue;
          // The specks are still transposed here, so direction 1 swaps the coordinates back to
          // page orientation.
          g._rects[g._count++] = direction == 1 ? RECT{d->top, d->left, d->bottom, d->right}
                                                : RECT{d->left, d->top, d->right, d->bottom};
        }
        g._value = direction;
        ++*groupCount;
      }
      first = end;
    }
  }
  // With no group found, the caller's own pointer and count are put back as they were.
  if (*groupCount == 0) {
    VK_FREE(out);
    *groups = callerGroups;
    *groupCount = callerCount;
  }
}

void FreeDottedLineGroups(RectListZoneData* groups, int32_t count) {
  if (!groups) return;
  for (int i = 0; i < count; ++i) VK_FREE(groups[i]._rects);
  VK_FREE(groups);
}

int FindDottedLineGroups(ZoningComponent* components, int count, int speckCount, int pageWidth, int pageHeight,
                         RectListZoneData** groups, int32_t* groupCount, RECT** dots, int32_t* dotCount) {
  *groups = nullptr;
  *groupCount = 0;
  *dots = nullptr;
  *dotCount = 0;
  // The right margin is searched when the left one yields no column, so at most one side is
  // marked.
  if (!FindMarginMarkColumn(components, count, pageWidth, pageHeight, 1))
    FindMarginMarkColumn(components, count, pageWidth, pageHeight, 0);
  RectListZoneData* across = nullptr;
  int32_t acrossCount = 0;
  FindDottedLines(components, count, speckCount, 0, &across, &acrossCount, pageWidth, pageHeight);
  int remaining = 0;
  for (int i = 0; i < count; ++i) remaining += components[i].isSpeck && !components[i].excludeA;
  RectListZoneData* down = nullptr;
  int32_t downCount = 0;
  // The vertical search runs when over 75% of the specks remain unflagged: of 100, at least 76.
  // Page height and width change places to match the transposed rectangles.
  if (remaining > static_cast<int>(0.75 * speckCount))
    FindDottedLines(components, count, remaining, 1, &down, &downCount, pageHeight, pageWidth);

  const int total = acrossCount + downCount;
  bool ok = true;
  if (total > 0) {
    *groups = static_cast<RectListZoneData*>(VK_ALLOC_ZEROED(static_cast<size_t>(total), sizeof(RectListZoneData)));
    ok = *groups != nullptr;
    if (ok) {
      // The copy is shallow, so ownership of the _rects arrays moves to the merged list and just
      // the two outer arrays are freed afterwards.
      std::copy_n(across, acrossCount, *groups);
      std::copy_n(down, downCount, *groups + acrossCount);
      *groupCount = total;
    } else {
      for (int i = 0; i < acrossCount; ++i) VK_FREE(across[i]._rects);
      for (int i = 0; i < downCount; ++i) VK_FREE(down[i]._rects);
    }
  }
  VK_FREE(across);
  VK_FREE(down);
  int marked = 0;
  for (int i = 0; i < count; ++i) marked += components[i].excludeA != 0;
  if (ok && marked > 0) {
    *dots = static_cast<RECT*>(VK_ALLOC(static_cast<size_t>(marked), sizeof(RECT)));
    ok = *dots != nullptr;
    if (ok)
      for (int i = 0; i < count; ++i)
        if (components[i].excludeA) {
          const ZoningComponent& c = components[i];
          (*dots)[(*dotCount)++] = RECT{c.left, c.top, c.right, c.bottom};
        }
  }
  // On failure the caller gets null lists and zero counts, but excludeA and excludeB flags already
  // set on the components remain.
  if (!ok) {
    FreeDottedLineGroups(*groups, *groupCount);
    *groups = nullptr;
    *groupCount = 0;
    return VKIP_ERR_FAIL;
  }
  return VKIP_OK;
}

}  // namespace vkip_zoning
