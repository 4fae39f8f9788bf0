// Per-tile thresholds of the document binarizer: tile levels, region and
// block corrections, tile classes, and the propagation of trusted levels to
// tiles that cannot trust their own.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_utils.h"

namespace {

enum TileClass : int32_t { kFlat = -1, kResolved = -2, kLopsided = -3, kBackground = -4 };

int OtsuOf(const uint32_t* h) {
  int32_t level = 0;
  OtsuLevelFromHistogram(h, &level, nullptr);
  return level;
}

// The three-peak test: when the tile's histogram has three dominant peaks,
// the darkest not above the global level, and the tile's level lies between
// the first two, the tile takes the global level (when that is higher).
int PeakCorrectedLevel(const uint32_t* h, int level, int global) {
  uint32_t p[256] = {};
  if (h[0] > h[1]) p[0] = h[0];
  if (h[255] > h[254]) p[255] = h[255];
  for (int i = 1; i < 255; ++i)
    if (h[i] != 0 && h[i] >= h[i - 1] && h[i] >= h[i + 1]) p[i] = h[i];

  // A run of equal neighbouring candidates becomes one in its middle.
  for (int i = 0; i < 255;) {
    if (p[i] == 0 || p[i + 1] == 0) {
      ++i;
      continue;
    }
    int last = i + 1;
    while (last < 255 && p[last + 1] != 0) ++last;
    if (last < 255) {
      const uint32_t count = p[i];
      for (int j = i; j <= last; ++j) p[j] = 0;
      p[(i + last + 1) / 2] = count;
    }
    i = last + 1;
  }

  for (int i = 0; i < 256; ++i) {
    if (p[i] == 0) continue;
    const int lo = std::max(i - 22, 0), hi = std::min(i + 22, 255);
    for (int k = lo; k <= hi; ++k)
      if (h[k] > h[i]) {
        p[i] = 0;
        break;
      }
  }

  for (int i = 0; i < 256; ++i) {
    if (p[i] == 0) continue;
    int j = i + 1;
    while (j < 256 && p[j] == 0) ++j;
    if (j < 256 && j - i < 30) {
      if (p[i] < p[j]) p[i] = 0;
      else p[j] = 0;
    }
  }

  struct Peak {
    int bin;
    uint32_t count;
  };
  Peak held[3];
  int count = 0;
  auto byCount = [](const Peak& a, const Peak& b) { return a.count < b.count; };
  for (int i = 0; i < 256; ++i) {
    if (p[i] == 0) continue;
    if (count < 3) {
      held[count++] = Peak{i, p[i]};
      if (count == 3) std::stable_sort(held, held + 3, byCount);
    } else if (p[i] > held[0].count) {
      held[0] = Peak{i, p[i]};
      std::stable_sort(held, held + 3, byCount);
    }
  }
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (i == count - 1 || held[i].count >= 10) held[kept++] = held[i];
  if (kept != 3) return level;

  std::sort(held, held + 3, [](const Peak& a, const Peak& b) { return a.bin < b.bin; });
  const int p0 = held[0].bin, p1 = held[1].bin;
  if (p0 - 5 <= global && p0 + 10 <= level && level < p1 + 10 && level < global) return global;
  return level;
}

struct TileStats {
  int32_t* m0;
  int32_t* m1;
  int32_t* mu;
  double* sd0;
  double* sd1;
  double* f0;
  double* s;
};

// The figures of HistogramClassStatistics, HistogramMean and
// HistogramSpread, from one pass of counts, sums and sums of squares per
// class: every squared deviation is summed as an exact integer,
// S2 - 2 m S1 + m^2 N, so the results are the same to the last bit.
void StatsAbout(const uint32_t* h, int level, const TileStats& st, int t) {
  const int split = std::clamp(level, 0, 256);
  int64_t n[2] = {0, 0}, s1[2] = {0, 0}, s2[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    const int lo = c == 0 ? 0 : split, hi = c == 0 ? split : 256;
    for (int v = lo; v < hi; ++v) {
      const int64_t k = h[v];
      n[c] += k;
      s1[c] += k * v;
      s2[c] += k * v * v;
    }
  }
  auto squares = [&](int c, int64_t m) { return s2[c] - 2 * m * s1[c] + m * m * n[c]; };
  int32_t* means[2] = {&st.m0[t], &st.m1[t]};
  double* devs[2] = {&st.sd0[t], &st.sd1[t]};
  for (int c = 0; c < 2; ++c) {
    if (n[c] == 0) {
      *means[c] = 0;
      *devs[c] = 0.0;
      continue;
    }
    const int64_t m = s1[c] / n[c];
    *means[c] = static_cast<int32_t>(m);
    *devs[c] = std::sqrt(static_cast<double>(squares(c, m)) / static_cast<double>(n[c]));
  }
  const int64_t count = n[0] + n[1], sum = s1[0] + s1[1];
  st.f0[t] = static_cast<double>(n[0]) / static_cast<double>(count);
  st.mu[t] = count == 0 ? 0 : static_cast<int32_t>(sum / count);
  const int64_t l = level;
  const int64_t spread = s2[0] + s2[1] - 2 * l * sum + l * l * count;
  st.s[t] = std::sqrt(static_cast<double>(spread) / static_cast<double>(count));
}

// The darkest grey of the tile's main population: the run of occupied bins
// (gaps of up to two empty bins allowed) that holds the histogram's peak
// ends there. Ink that stands apart from the paper lies below it.
int PaperFloor(const uint32_t* h) {
  int peak = 0;
  for (int v = 1; v < 256; ++v)
    if (h[v] > h[peak]) peak = v;
  int floor = peak, gap = 0;
  for (int v = peak - 1; v >= 0 && gap <= 2; --v) {
    if (h[v] != 0) {
      floor = v;
      gap = 0;
    } else {
      ++gap;
    }
  }
  return floor;
}

bool IsEmpty(const uint32_t* h) {
  for (int v = 0; v < 256; ++v)
    if (h[v]) return false;
  return true;
}

// The tile's histogram without bins [from, to) (clipped to 0..255).
void CopyWithout(const uint32_t* h, int from, int to, uint32_t* out) {
  std::memcpy(out, h, 256 * sizeof(uint32_t));
  for (int v = std::max(from, 0); v < std::min(to, 256); ++v) out[v] = 0;
}

}  // namespace

int ComputeTileThresholds(uint32_t** tiles, int n, int32_t* map, int globalLevel,
                          int32_t* levels, int peakSwitch, const TileBox* boxes,
                          const RegionRecord* records) {
  const int k = n * n;
  const size_t kk = static_cast<size_t>(k);
  // The seven statistic arrays in one block: four of doubles, three of
  // ints; then the kind of each tile's level for the propagation, each
  // tile's paper floor once it is asked for, and each tile's grid column.
  void* block = VK_ALLOC(kk, 4 * sizeof(double) + 6 * sizeof(int32_t));
  if (block == nullptr) return 0;
  double* d = static_cast<double*>(block);
  int32_t* ints = reinterpret_cast<int32_t*>(d + 4 * kk);
  const TileStats st{ints, ints + kk, ints + 2 * kk, d, d + kk, d + 2 * kk, d + 3 * kk};
  int32_t* const kind = ints + 3 * kk;
  int32_t* const floors = ints + 4 * kk;
  int32_t* const column = ints + 5 * kk;
  for (int t = 0; t < k; ++t) {
    floors[t] = -1;
    column[t] = t % n;
  }
  auto floorOf = [&](int t) {
    if (floors[t] < 0) floors[t] = PaperFloor(tiles[t]);
    return floors[t];
  };
  // Tiles whose one listed region gave no evidence for their level, in the
  // storage of kind, which is set only for the propagation.
  int32_t* const unproven = kind;
  for (int t = 0; t < k; ++t) unproven[t] = 0;
  int32_t* const L = levels;
  int32_t* const C = map;

  // Tile levels.
  for (int t = 0; t < k; ++t) {
    L[t] = std::min(OtsuOf(tiles[t]), 250);
    if (peakSwitch) L[t] = PeakCorrectedLevel(tiles[t], L[t], globalLevel);
  }

  // Statistics, then the block and region corrections.
  uint32_t copy[256];
  for (int t = 0; t < k; ++t) {
    const uint32_t* h = tiles[t];
    StatsAbout(h, L[t], st, t);
    const TileBox& box = boxes[t];
    if (box.blockLevel != -1) {
      const int b = box.blockLevel;
      if (b >= 133 && b <= 189 && L[t] > b) {
        CopyWithout(h, b - 10, b + 10, copy);
        if (!IsEmpty(copy)) {
          int v = OtsuOf(copy);
          double unusedFraction;
          HistogramClassStatistics(copy, v, &st.m0[t], &st.sd0[t], &st.m1[t], &st.sd1[t],
                                   &unusedFraction);
          st.f0[t] = 0.3;
          st.mu[t] = HistogramMean(copy);
          st.s[t] = 50.0;
          v = box.blockTextLighter == 1 ? std::max(v, b + 10) : std::min(v, b - 10);
          L[t] = v;
        }
      }
      continue;
    }
    const int count = box.regionCount;
    if (count < 1 || count > 3 || records == nullptr) continue;
    int dl[3];
    for (int i = 0; i < count; ++i) dl[i] = records[box.regionIndex[i]].darkLevel;
    if (count == 1) {
      if (dl[0] >= 210) continue;
      if (L[t] < dl[0]) {
        L[t] = dl[0] + 15;
      } else if (st.m0[t] > globalLevel) {
        // The tile's darker class is lighter than the page's level: the
        // region's ink is not what it holds (a character's box that only
        // grazes the tile, the back page showing through beside it), so
        // the region is no evidence for the tile's own level.
        unproven[t] = 1;
      } else {
        st.f0[t] = 0.3;
        st.s[t] = 50.0;
        st.sd0[t] = st.sd1[t] = 5.0;
      }
      continue;
    }
    const int top = count == 2 ? dl[1] : dl[2];
    if (L[t] >= top) continue;
    if (count == 2)
      CopyWithout(h, std::max(dl[0] - 50, 0), std::min(dl[1] - 30, dl[0] + 50) - 1, copy);
    else
      CopyWithout(h, 0, std::min(dl[2] - 30, dl[1] + 50) - 1, copy);
    const int v = OtsuOf(copy);
    StatsAbout(copy, v, st, t);
    L[t] = v;
  }

  // Classes.
  for (int t = 0; t < k; ++t) {
    const int sep = std::abs(st.m0[t] - st.m1[t]);
    // Classes no further apart than three of their deviations are the two
    // halves of one population (strong noise on blank paper, with or
    // without bleed-through), not ink on paper: the tile is flat too.
    const double pooled = std::sqrt((st.sd0[t] * st.sd0[t] + st.sd1[t] * st.sd1[t]) / 2.0);
    if (st.s[t] < 15.0 || sep < 10 || sep < 3.0 * pooled) {
      C[t] = kFlat;
      continue;
    }
    C[t] = L[t];
    if (st.sd0[t] > 1.0 && (st.f0[t] < 0.035 || st.f0[t] > 0.95))
      C[t] = kLopsided;
    else if (L[t] > 210 && sep < 52 && std::min(st.m0[t], st.m1[t]) >= 195)
      C[t] = kBackground;
    else if (boxes[t].blockLevel == -1 && st.m0[t] > st.sd1[t] + 156.0 && st.m1[t] > 252 &&
             st.sd0[t] > 40.0 && st.sd1[t] < 6.0)
      C[t] = kBackground;
    // A darker class lighter than the page's own level is no ink either:
    // bleed-through of the back page, the rim of a stain.
    else if (boxes[t].blockLevel == -1 && (boxes[t].regionCount == 0 || unproven[t]) && st.m0[t] > globalLevel)
      C[t] = kBackground;
  }

  // Neighbour offsets in search order: ring 1, ring 2 clockwise from the
  // right, then the axis points of ring 3.
  const int offsets[28] = {1,         -1,        n,         -n,         n + 1,     -n - 1, n - 1,
                           -n + 1,    2,         n + 2,     2 * n + 2,  2 * n + 1, 2 * n,  2 * n - 1,
                           2 * n - 2, n - 2,     -2,        -n - 2,     -2 * n - 2, -2 * n - 1,
                           -2 * n,    -2 * n + 1, -2 * n + 2, -n + 2,    3,         -3,     3 * n,
                           -3 * n};
  auto neighbour = [&](int t, int i) {
    const int m = t + offsets[i];
    if (m < 0 || m >= k || std::abs(column[m] - column[t]) >= 4) return -1;
    return m;
  };
  const int32_t* m0 = st.m0;
  const int32_t* m1 = st.m1;
  const double* f0 = st.f0;

  // Tiles next to clean ink-on-paper tiles adopt their level.
  for (int t = 0; t < k; ++t) {
    for (int i = 0; i < 8; ++i) {
      const int m = neighbour(t, i);
      if (m < 0 || !(C[m] > 0 && m0[m] < 30 && m1[m] > 170)) continue;
      const bool paperLike = m0[t] > 170 && std::abs(m0[t] - m1[m]) < 10;
      const bool thinInk = C[t] == kLopsided && std::abs(m0[t] - m0[m]) < 8 &&
                           std::abs(m1[t] - m1[m]) < 9 && f0[t] < 0.015 && f0[m] > 0.3;
      if (paperLike || thinInk) {
        L[t] = L[m];
        C[t] = C[m];
        break;
      }
    }
  }

  // Ten passes of propagation from trusted tiles. A tile matched to its
  // source's paper is paper itself (and passes that on): it takes the
  // source's level only as far as it stays below its own paper, so that a
  // level carried along a shading never turns blank paper into ink.
  enum : int32_t { kOwnLevel = 0, kPaperLevel = 1, kInkLevel = 2 };
  for (int t = 0; t < k; ++t) kind[t] = kOwnLevel;
  for (int pass = 1; pass <= 10; ++pass) {
    for (int t = 0; t < k; ++t) {
      if (C[t] >= 0) continue;
      int chosen = -1;
      bool chosenRing1 = false;
      bool chosenPaper = false;
      int chosenCost = 0;
      for (int i = 0; i < 28; ++i) {
        const int m = neighbour(t, i);
        if (m < 0 || C[m] <= 0 || m1[m] - m0[m] <= 3) continue;
        int d1, d2;
        if (C[t] == kLopsided) {
          if (f0[m] > 0.15) {
            d1 = m1[m] - m1[t];
            d2 = m0[m] - m0[t];
          } else if (f0[t] > 0.5) {
            d1 = m1[m] - m0[t];
            d2 = m0[m] - m0[t];
          } else {
            d1 = m1[m] - m1[t];
            d2 = m0[m] - m1[t];
          }
        } else if (C[t] == kBackground) {
          const int x = std::abs(m0[t] - m1[m]) < std::abs(m1[t] - m1[m]) ? m0[t] : m1[t];
          const int y = std::abs(m0[t] - m0[m]) < std::abs(m1[t] - m0[m]) ? m0[t] : m1[t];
          d1 = m1[m] - x;
          d2 = m0[m] - y;
        } else {
          d1 = m1[m] - st.mu[t];
          d2 = m0[m] - st.mu[t];
        }
        if (std::min(std::abs(d1), std::abs(d2)) >= 7) continue;
        const int cost = std::abs(m0[m] - m0[t]) + std::abs(m1[m] - m1[t]);
        const bool ring1 = i < 8;
        if (chosen < 0 || (cost <= chosenCost && !(chosenRing1 && !ring1))) {
          chosen = m;
          chosenCost = cost;
          chosenRing1 = ring1;
          chosenPaper = kind[m] == kOwnLevel ? std::abs(d1) <= std::abs(d2) : kind[m] == kPaperLevel;
          L[t] = L[m];
        }
      }
      if (chosen >= 0) {
        C[t] = kResolved;
        kind[t] = chosenPaper ? kPaperLevel : kInkLevel;
        if (chosenPaper) L[t] = std::min(L[t], floorOf(t) - 1);
      } else if (pass == 10 && globalLevel < floorOf(t)) {
        L[t] = globalLevel;
        C[t] = kResolved;
        kind[t] = kPaperLevel;
      }
    }
    for (int t = 0; t < k; ++t)
      if (C[t] == kResolved) C[t] = L[t];
  }

  // Tiles still open would take the global level inside their own paper
  // (a blank tile in the dark part of a shading). They follow a resolved
  // ring-1 neighbour whose grey they continue instead: the paper of a
  // trusted tile (or a tile resolved as paper) gives a paper level below
  // their own paper, its ink (or a tile resolved as ink) its level. A tile
  // that continues nothing has no ink evidence and stays paper.
  for (bool changed = true; changed;) {
    changed = false;
    for (int t = 0; t < k; ++t) {
      if (C[t] >= 0) continue;
      for (int i = 0; i < 8; ++i) {
        const int m = neighbour(t, i);
        if (m < 0 || C[m] < 0) continue;
        bool paper;
        if (kind[m] == kOwnLevel) {
          if (std::abs(m1[m] - st.mu[t]) < 7) paper = true;
          else if (std::abs(m0[m] - st.mu[t]) < 7) paper = false;
          else continue;
        } else if (std::abs(st.mu[m] - st.mu[t]) < 7) {
          paper = kind[m] == kPaperLevel;
        } else {
          continue;
        }
        L[t] = paper ? std::min(L[m], floorOf(t) - 1) : L[m];
        kind[t] = paper ? kPaperLevel : kInkLevel;
        C[t] = L[t] >= 0 ? L[t] : 0;
        changed = true;
        break;
      }
    }
  }
  for (int t = 0; t < k; ++t)
    if (C[t] < 0) L[t] = floorOf(t) - 1;

  for (int t = 0; t < k; ++t) map[t] = L[t];
  VK_FREE(block);
  return 1;
}
