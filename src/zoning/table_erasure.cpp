// Table erasure: the grid tables of a page painted white so that the text
// and graphic stages no longer see them. A clean rectangular table goes as
// one polygon, any other table cell by cell, and a table of one cell loses
// only its frame, so that what it encloses stays for the text analysis.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vkipcore_zones.h"

namespace vkip_zoning {

namespace {

bool EqualResolutions(const BitmapRecord* page) {
  return page->dpiX == page->dpiY || page->dpiX == 0 || page->dpiY == 0;
}

RECT ClampToPage(const BitmapRecord* page, RECT r) {
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, page->pixelWidth - 1);
  r.bottom = std::min<LONG>(r.bottom, page->pixelHeight - 1);
  return r;
}

void RemoveRegion(BitmapRecord* page) {
  if (ImageHasRegion(page)) ClearImageRegion(page);
}

// Paints an inclusive rectangle white (nothing for an empty one). 1 or the
// code of the region or fill call that failed.
int PaintRect(BitmapRecord* page, RECT r) {
  r = ClampToPage(page, r);
  if (r.left > r.right || r.top > r.bottom) return VKIP_OK;
  const RECT halfOpen{r.left, r.top, r.right + 1, r.bottom + 1};
  int c = SetImageRegionRect(page, nullptr, &halfOpen, VKP_COMBINE_SET);
  if (c == VKIP_OK) c = FillImage(page, 0xFFFFFF);
  RemoveRegion(page);
  return c;
}

int PaintPolygon(BitmapRecord* page, const POINT corners[4]) {
  // Top-left, bottom-left, bottom-right, top-right.
  int c = SetImageRegionPolygon(page, nullptr, corners, 4, VKP_FILL_ALTERNATE, VKP_COMBINE_SET);
  if (c == VKIP_OK) c = FillImage(page, 0xFFFFFF);
  RemoveRegion(page);
  return c;
}

}  // namespace

int TableLineMargin(const BitmapRecord* page) {
  const int side = std::min(page->pixelWidth, page->pixelHeight);
  if (EqualResolutions(page)) return std::max(2, side / 150);
  return std::max(2, static_cast<int>(side * (static_cast<double>(page->dpiY) / page->dpiX) / 150.0));
}

int GrowRectForSkew(const BitmapRecord* page, RECT* rect) {
  const double k = std::tan(1.5271630954513888);  // 87.5 degrees
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  const int sx = std::abs(static_cast<int>(w / k * 0.5)), sy = std::abs(static_cast<int>(h / k * 0.5));
  int cx = w / 6, cy = h / 6;
  if (w > h) cx = static_cast<int>(std::min(w / 6.0, h * 2 / 3.0));
  if (w < h) cy = static_cast<int>(std::min(h / 6.0, w * 2 / 3.0));
  const int p = static_cast<int>(std::max(w, h) / 100.0);
  const int dx = std::min(cx, std::max(sy, p)), dy = std::min(cy, std::max(sx, p));
  rect->left = std::max<LONG>(0, rect->left - dx);
  rect->right = std::min<LONG>(page->pixelWidth - 1, rect->right + dx);
  rect->top = std::max<LONG>(0, rect->top - dy);
  rect->bottom = std::min<LONG>(page->pixelHeight - 1, rect->bottom + dy);
  return VKIP_OK;
}

int EraseTables(BitmapRecord* page, const ZoneCandidate* tables, int count, int oneCell, int halving) {
  const int m0 = TableLineMargin(page);
  const int m = halving ? m0 / 2 : m0;
  const int W = page->pixelWidth, H = page->pixelHeight;
  RemoveRegion(page);
  // A region or fill call that fails (memory) is reported rather than
  // leaving a table on the page unannounced; the first failure ends the work.
  int result = VKIP_OK;
  auto paint = [&](int c) {
    if (result == VKIP_OK && c != VKIP_OK) result = c;
    return result == VKIP_OK;
  };
  for (int i = 0; i < count && result == VKIP_OK; ++i) {
    const ZoneCandidate& t = tables[i];
    const TableGrid* g = t.grid;
    if (t.irregular == 0) {
      paint(PaintPolygon(page, t.corners));
      continue;
    }
    if (!g) continue;
    if (g->cellCount != 1 || oneCell) {
      const int32_t n = std::min(g->cellCount, g->capacity);
      for (int32_t c = 0; c < n && result == VKIP_OK; ++c) {
        const RECT& cell = g->cells[c];
        if (cell.bottom == 0) continue;
        const RECT r = ClampToPage(page, RECT{cell.left - m, cell.top - m, cell.right + m, cell.bottom + m});
        RECT grown = cell;
        GrowRectForSkew(page, &grown);
        paint(PaintRect(page, RECT{std::max(r.left, grown.left), std::max(r.top, grown.top),
                                   std::min(r.right, grown.right), std::min(r.bottom, grown.bottom)}));
      }
      continue;
    }
    // One cell: only its frame, widened for the line width and the skew.
    const LONG l = t.left, tp = t.top, rt = t.right, b = t.bottom;
    RECT g2{l, tp, rt, b};
    GrowRectForSkew(page, &g2);
    RECT s = g2;
    if (!EqualResolutions(page) && page->dpiX > page->dpiY) {
      const double q = static_cast<double>(page->dpiY) / page->dpiX;
      s.top = std::max<LONG>(0, tp - static_cast<LONG>(std::abs(g2.top - tp) * q));
      s.bottom = std::min<LONG>(H - 1, b + static_cast<LONG>(std::abs(g2.bottom - b) * q));
    } else if (!EqualResolutions(page) && page->dpiX < page->dpiY) {
      const double q = static_cast<double>(page->dpiX) / page->dpiY;
      s.left = std::max<LONG>(0, l - static_cast<LONG>(std::abs(g2.left - l) * q));
      s.right = std::min<LONG>(W - 1, rt + static_cast<LONG>(std::abs(g2.right - rt) * q));
    }
    LONG dt = std::abs(tp - s.top), db = std::abs(b - s.bottom), dl = std::abs(l - s.left);
    const LONG dr = std::abs(rt - s.right);  // not halved, also with the halving flag
    if (halving) {
      dt /= 2;
      db /= 2;
      dl /= 2;
    }
    paint(PaintRect(page, RECT{l, tp - dt, rt, tp + dt})) && paint(PaintRect(page, RECT{l, b - db, rt, b + db})) &&
        paint(PaintRect(page, RECT{l - dl, tp, l + dl, b})) && paint(PaintRect(page, RECT{rt - dr, tp, rt + dr, b}));
  }
  RemoveRegion(page);
  return result;
}

}  // namespace vkip_zoning
