// Header line verification and consensus: one value from the estimates
// several labels give for an edge, and whether a stored header's ruling
// lines are where detection places it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_table_header.h"

namespace {
using vkip::ScopedBlock;

// trunc(v) of a finite double within the int range; 0 otherwise.
int ToInt(double v) { return std::isfinite(v) && std::fabs(v) < 2.0e9 ? static_cast<int>(v) : 0; }
}  // namespace

int ConsensusValue(const int32_t* values, int n, int tolerance) {
  if (n < 1) return -1;
  int bestSize = 0, bestValue = -1;
  for (int i = 0; i < n; ++i) {
    int64_t sum = values[i];
    int size = 1;
    for (int j = 0; j < n; ++j)
      if (j != i && std::abs(static_cast<int64_t>(values[i]) - values[j]) < tolerance) {
        sum += values[j];
        ++size;
      }
    if (size > bestSize) {
      bestSize = size;
      bestValue = static_cast<int>(static_cast<float>(sum) / static_cast<float>(size));
    }
  }
  return bestSize >= static_cast<int>(0.5 * n) ? bestValue : -1;
}

int VerifyHeaderLines(BitmapRecord* page, RECT* rect, const TABLEHEADER* header, const RulingLineList* lines,
                      int* verticalFound, int* horizontalFound) {
  const int W = page->pixelWidth, Hp = page->pixelHeight;
  rect->left = std::max<LONG>(rect->left, 0);
  rect->top = std::max<LONG>(rect->top, 0);
  rect->right = std::min<LONG>(rect->right, W - 1);
  rect->bottom = std::min<LONG>(rect->bottom, Hp - 1);
  *verticalFound = *horizontalFound = 0;
  const int N = header->_nTableColumnsCount;
  bool vertical = false;
  for (int c = 0; c < N; ++c)
    if (header->_pTableColumns[c]._bEstimatedBounds == 0 && header->_pTableColumns[c]._bVerticalLinesDetected == 1)
      vertical = true;
  const bool horizontal = header->_nUpperHorizontalLine != -1 || header->_nLowerHorizontalLine != -1;
  const RECT& S = header->_bounds;
  const int left = rect->left, top = rect->top, bottom = rect->bottom;
  // Stored coordinates map by the scale of the edges; a stored edge at 0
  // gives scale 1.
  const double sx = S.left != 0 ? static_cast<double>(left) / S.left : 1.0;
  const double sy = S.top != 0 ? static_cast<double>(top) / S.top : 1.0;
  const int ox = left - ToInt(S.left * sx), oy = top - ToInt(S.top * sy);
  const int tol = static_cast<int>(0.009 * W);
  // A rectangle whose bottom lies above its top (an edge without an
  // estimate) has no header rows: its thresholds would be negative and every
  // column would seem to have its line.
  if (vertical && bottom >= top) {
    ScopedBlock<int32_t> A(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(W, 1)), sizeof(int32_t)));
    ScopedBlock<int32_t> Bb(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(W, 1)), sizeof(int32_t)));
    if (!A || !Bb) return VKIP_ERR_FAIL;
    VKIP_TRY(BeginImageAccess(page, 0));
    const int64_t stride = page->rowStride;
    for (int y = std::max(top, 0); y < bottom && y < Hp; ++y) {
      const uint8_t* row = page->pixelData + y * stride;
      for (int x = 0; x < W; ++x) A[x] += row[x] == 0;
    }
    const int ink = header->_bInverted ? 255 : 0;
    const int below = std::min(Hp, static_cast<int>(0.5 * (bottom - top) + bottom));
    for (int y = std::max(bottom, 0); y < below; ++y) {
      const uint8_t* row = page->pixelData + y * stride;
      for (int x = 0; x < W; ++x) Bb[x] += row[x] == ink;
    }
    VKIP_TRY(EndImageAccess(page, 0, VKIP_OK));
    const double band = bottom - top + 1;
    int withLine = 0;
    for (int c = 0; c < N; ++c) {
      const int x = ToInt(header->_pTableColumns[c]._bounds.left * sx) + ox;
      const int lo = std::min(std::max(x - tol, 0), W - 1), hi = std::max(std::min(x + tol, W - 1), 0);
      bool found = false;
      for (int k = lo; k <= hi && !found; ++k) found = A[k] > 0.6 * band;
      for (int k = lo; k <= hi && !found; ++k) found = Bb[k] > 0.45 * band;
      withLine += found;
    }
    *verticalFound = (withLine + 1) > 0.8 * N ? 1 : 0;
  }
  if (horizontal && lines != nullptr && lines->records != nullptr) {
    auto present = [&](int stored) {
      const int y = ToInt(stored * sy) + oy;
      for (int k = 0; k < lines->count; ++k) {
        const RulingLineRecord& l = lines->records[k];
        if (l.row > y - tol && l.row < y + tol && l.length > 0.7 * W) return true;
      }
      return false;
    };
    if (header->_nUpperHorizontalLine != -1)
      *horizontalFound = present(header->_nUpperHorizontalLine) &&
                         (header->_nLowerHorizontalLine == -1 || present(header->_nLowerHorizontalLine));
  }
  return VKIP_OK;
}
