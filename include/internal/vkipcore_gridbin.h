/* The grid binarizer of pictures and the histogram levels of the global
 * binarizer.
 *
 * GridBinarize turns a page into 8-bit grey 0 (ink) / 255 (paper) through
 * an N x N grid of tiles: each tile's threshold comes from its own
 * histogram (tiles numbered i = row x N + column from the top left, counted
 * by BuildTileHistograms), tiles that cannot decide borrow from their eight
 * neighbours, and every pixel is thresholded with its tile's value. Its
 * callers are the picture binarizer, preview text detection and QR-code
 * detection. */
#ifndef VKIPCORE_GRIDBIN_H
#define VKIPCORE_GRIDBIN_H

#include <cstdint>

#include "vkipcore_platform.h"

/* In place: the page is turned to view 1 and made 8-bit grey (kept so also
 * when a later step fails), then thresholded. 1 (also when nothing is done:
 * 1-bit pages, a shorter side of 4 pixels or less), -814 null bitmap, -144
 * not allocated, -789 record size, -1 memory, or the code of the view turn
 * or the grey conversion. */
int GridBinarize(BitmapRecord* bitmap, int n);

/* Tile threshold codes while they are worked out. */
constexpr int32_t kGridFlat = -10;
constexpr int32_t kGridWeak = -1;
constexpr int32_t kGridLight = -2;

/* thresholds[K] from the K = n x n tile histograms; levels[K] (zeroed by the
 * caller) receives the tiles' Otsu levels. 1, or 0 when memory runs out. */
int ComputeGridThresholds(uint32_t** tiles, int n, int32_t* thresholds, int32_t* levels);

/* Every sample p of the 8-bit top-left page becomes 255 when p > T of its
 * tile, else 0. The tile of a pixel follows accumulated single-precision
 * steps of n / width and n / height. 1, or 0 when memory or a row call
 * fails. */
int ApplyGridThresholds(BitmapRecord* bitmap, int n, const int32_t* thresholds);

/* ---- Levels of a 256-bin grey histogram (the global binarizer) ---- */

/* The level at which the share (hundredths of a percent) of a running
 * accumulation of the histogram is reached: bins 1..254 gain the bin
 * before (already accumulated) and a third of the bin after, the two end
 * bins half of their neighbour; the first level whose running sum reaches
 * share / 10000 of the total, 0 when none does. */
inline int PercentileLevelFromHistogram(const uint64_t* histogram, uint32_t share) {
  uint64_t h[256];
  for (int k = 0; k < 256; ++k) h[k] = histogram[k];
  for (int k = 1; k <= 254; ++k) h[k] = h[k] + h[k - 1] + histogram[k + 1] / 3;
  h[0] = h[0] + h[1] / 2;
  h[255] = h[255] + h[254] / 2;
  uint64_t total = 0;
  for (int k = 0; k < 256; ++k) total += h[k];
  const double target = (static_cast<double>(share) / 10000.0) * static_cast<double>(total);
  uint64_t running = 0;
  for (int k = 0; k < 256; ++k) {
    running += h[k];
    if (static_cast<double>(running) >= target) return k;
  }
  return 0;
}

/* The grey level at entry 200 of the (count, level) table put in ascending
 * order of count by a full exchange pass: for every i and every j, entries
 * i and j change places when the count of i is below that of j. */
inline int RankLevelFromHistogram(const uint64_t* histogram) {
  uint64_t count[256];
  int level[256];
  for (int i = 0; i < 256; ++i) {
    count[i] = histogram[i];
    level[i] = i;
  }
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j)
      if (count[i] < count[j]) {
        const uint64_t c = count[i];
        count[i] = count[j];
        count[j] = c;
        const int l = level[i];
        level[i] = level[j];
        level[j] = l;
      }
  return level[200];
}

/* GetHistogram (channel 16) of the bitmap and its percentile level for the
 * share into *level (when given). 1, or the histogram's code. */
int FindPercentileLevel(const BitmapRecord* bitmap, int32_t* level, uint32_t share);

#endif /* VKIPCORE_GRIDBIN_H */
