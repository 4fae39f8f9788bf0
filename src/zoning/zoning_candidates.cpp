// Check-box and graphic candidates of the advanced zoning engine: the
// check-box block (gathering, duplicates, band test, similar squares,
// wiping, output), the graphic block (repeated squares, graphic
// candidates, small tables inside graphics, underlines on graphics) and the
// final graphic rules (merging, whole-page graphic).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"
#include "vkipcore_zoning_candidates.h"
#include "vkipcore_zoning_lines.h"

namespace vkip_zoning {

namespace {

constexpr int32_t kSquareRoom = 100;  // squares the search may append

RECT RectOf(const CheckBoxRecord& b) { return RECT{b.left, b.top, b.right, b.bottom}; }
RECT RectOf(const ZoningComponent& c) { return RECT{c.left, c.top, c.right, c.bottom}; }
RECT RectOf(const RuledTable& t) { return RECT{t.left, t.top, t.right, t.bottom}; }
RECT RectOf(const ZoneCandidate& z) { return RECT{z.left, z.top, z.right, z.bottom}; }

int64_t InclusiveArea(const RECT& r) {
  return static_cast<int64_t>(r.right - r.left + 1) * static_cast<int64_t>(r.bottom - r.top + 1);
}

// The intersection of two inclusive rectangles; false when it is empty (a
// result one pixel wide or high counts as empty, as the engine's tests do).
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
  RECT r;
  IntersectRect(&r, &a, &b);
  if (r.right == r.left || r.bottom == r.top) r = RECT{0, 0, 0, 0};
  if (IsRectEmpty(&r)) return false;
  *out = r;
  return true;
}

bool FromRuledTables(const CheckBoxRecord& b) { return b.kind == 2 || b.kind == 3; }

// Adds a record of the rectangle and kind, not rejected, its other words 0.
void PutRecord(CheckBoxList* list, const RECT& r, int32_t kind) {
  CheckBoxRecord& x = list->records[list->count++];
  x = CheckBoxRecord{};
  x.left = r.left;
  x.top = r.top;
  x.right = r.right;
  x.bottom = r.bottom;
  x.kind = kind;
}

void AppendRecords(CheckBoxList* list, const CheckBoxRecord* from, int32_t n, int32_t kind) {
  for (int32_t i = 0; from && i < n; ++i) PutRecord(list, RectOf(from[i]), kind);
}

// Scans the components filed in rows [y0, y1) of the store whose left lies
// in [x0, x1), rows top to bottom and columns left to right; visit returns
// false to end the scan. A row holds one component per left, the one with
// more ink (the earlier filed on ties), as the store's lookup table by left
// holds them; the row's items are read sorted by left, so that a row costs
// its items and not the page width.
template <typename Visit>
void ScanBand(ComponentBuckets* store, int y0, int y1, int x0, int x1, Visit visit) {
  y0 = std::max(y0, 0);
  y1 = std::min(y1, store->bucketCount);
  x0 = std::max(x0, 0);
  x1 = std::min(x1, store->keyCount);
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    int n = 0;
    ZoningComponent** row = QueryBucketSorted(store, y, 0, kBucketMostInk, &n);
    if (!row) return;
    const int first = static_cast<int>(
        std::lower_bound(row, row + n, x0, [](const ZoningComponent* c, int x) { return c->left < x; }) - row);
    for (int k = first; k < n && row[k]->left < x1; ++k)
      if (!visit(row[k])) return;
  }
}

// Sets a graphic candidate's rectangle with its line height and width.
void PlaceGraphic(ZoneCandidate* z, const RECT& r) {
  z->left = r.left;
  z->top = r.top;
  z->right = r.right;
  z->bottom = r.bottom;
  z->lineHeight = r.bottom - r.top + 1;
  z->width = r.right - r.left + 1;
}

float SizeRatio(float a, float b) { return std::min(a, b) / std::max(a, b); }

bool NearSquare(float aspect, float low, float high) { return aspect > low && aspect < high; }

// Paints the rectangle white in the bitmap through a temporary region.
void PaintWhite(BitmapRecord* bitmap, const RECT& r) {
  vkip::Muted([&] {
    if (SetImageRegionRect(bitmap, nullptr, &r, VKP_COMBINE_SET) == 1) FillImage(bitmap, 0xFFFFFF);
    if (ImageHasRegion(bitmap)) ClearImageRegion(bitmap);
    return 0;
  });
}

}  // namespace

/* ===================== check boxes ===================== */

int GatherCheckBoxCandidates(const CheckBoxSources& s, int pageWidth, int pageHeight, CheckBoxList* list) {
  *list = CheckBoxList{};
  const int64_t k0 = std::max(s.tableAreaCount, 0), k1 = std::max(s.componentCount, 0);
  const int64_t k2 = std::max(s.ruledTableCount, 0), k3 = std::max(s.tableBoxCount, 0);
  if (k0 + k1 + k2 + k3 == 0) return VKIP_OK;
  const int64_t capacity = k0 + k1 + k2 + k3 + kSquareRoom;
  list->records = static_cast<CheckBoxRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(capacity), sizeof(CheckBoxRecord)));
  if (!list->records) return VKIP_ERR_FAIL;
  list->capacity = static_cast<int32_t>(capacity);
  AppendRecords(list, s.tableArea, static_cast<int32_t>(k0), 0);
  AppendRecords(list, s.components, static_cast<int32_t>(k1), 1);
  if (k0 + k1 > 0 || k2 + k3 >= 3 || pageWidth <= 200 || pageHeight <= 200) {
    AppendRecords(list, s.ruledTables, static_cast<int32_t>(k2), 2);
    AppendRecords(list, s.tableBoxes, static_cast<int32_t>(k3), 3);
  }
  return VKIP_OK;
}

void RejectDuplicateCheckBoxes(CheckBoxList* list) {
  CheckBoxRecord* r = list->records;
  const int32_t n = list->count;
  if (n < 2) return;
  // Only records that intersect can be duplicates: the others of a record
  // are found among those whose left lies within the widest record's width
  // to its left (a window of the records sorted by left), then taken in list
  // order, which gives the outcome of the scan over every pair.
  std::vector<int32_t> byLeft(static_cast<size_t>(n));
  int32_t widest = 0;
  for (int32_t i = 0; i < n; ++i) {
    byLeft[static_cast<size_t>(i)] = i;
    widest = std::max(widest, r[i].right - r[i].left);
  }
  std::sort(byLeft.begin(), byLeft.end(),
            [r](int32_t a, int32_t b) { return r[a].left < r[b].left || (r[a].left == r[b].left && a < b); });
  std::vector<int32_t> others;
  for (int32_t i = 0; i < n; ++i) {
    if (r[i].isRejected) continue;
    const RECT ri = RectOf(r[i]);
    const int64_t from = static_cast<int64_t>(ri.left) - widest;
    auto lo = std::lower_bound(byLeft.begin(), byLeft.end(), from,
                               [r](int32_t k, int64_t x) { return static_cast<int64_t>(r[k].left) < x; });
    others.clear();
    for (auto it = lo; it != byLeft.end() && r[*it].left <= ri.right; ++it)
      if (*it != i) others.push_back(*it);
    std::sort(others.begin(), others.end());
    for (const int32_t j : others) {
      if (r[i].isRejected) break;
      if (r[j].isRejected) continue;
      const RECT rj = RectOf(r[j]);
      RECT common;
      if (!Intersect(ri, rj, &common)) continue;
      const float smaller = static_cast<float>(std::min(InclusiveArea(ri), InclusiveArea(rj)));
      if (static_cast<float>(InclusiveArea(common)) / smaller <= 0.5f) continue;
      if (FromRuledTables(r[j]) && !FromRuledTables(r[i])) {
        r[j].isRejected = 1;
      } else if (FromRuledTables(r[i]) && !FromRuledTables(r[j])) {
        r[i].isRejected = 1;  // ends the scan of i
      } else if (r[i].kind != r[j].kind) {
        // Two producers of the same side found one box: the table-area
        // pass traces the whole page, so every free box comes from it and
        // from the component pass alike. The later copy in list order is
        // withdrawn; two boxes of one producer both stay.
        r[std::max(i, j)].isRejected = 1;
      }
    }
  }
}

void RejectCheckBoxesOverText(CheckBoxList* list, ComponentBuckets* store) {
  for (int32_t i = 0; i < list->count; ++i) {
    CheckBoxRecord& b = list->records[i];
    if (b.isRejected) continue;
    const int32_t bh = b.bottom - b.top + 1;
    int found = 0;
    // The rows stop at the last page row: a box at the page bottom reads no
    // bucket past it.
    ScanBand(store, b.bottom, b.bottom + bh / 2, b.left - bh, b.right, [&](const ZoningComponent* c) {
      if (2 * (c->bottom - c->top) + 2 < 3 * bh) ++found;
      return found < 2;
    });
    if (found >= 2) b.isRejected = 1;
  }
}

int AppendSimilarSquares(CheckBoxList* list, ComponentBuckets* store, int W, int H) {
  if (list->count == 0) return 0;
  auto* squares = static_cast<RECT*>(VK_ALLOC(kSquareRoom, sizeof(RECT)));
  if (!squares) return 0;
  int32_t found = 0;
  const int32_t n = list->count;  // the squares appended below are not searched around
  for (int32_t i = 0; i < n && found < kSquareRoom - 1; ++i) {
    const CheckBoxRecord& b = list->records[i];
    if (b.kind != 1 || b.isRejected) continue;
    const RECT rb = RectOf(b);
    const float A = static_cast<float>(InclusiveArea(rb));
    auto take = [&](float aspectLow, float aspectHigh, float minRatio) {
      return [&, aspectLow, aspectHigh, minRatio](ZoningComponent* c) {
        if (found >= kSquareRoom) return false;
        if (c->isCheckBox != 0) return true;
        const RECT rc = RectOf(*c);
        if (RectsOverlapOrTouch(&rc, &rb)) return true;
        if (!NearSquare(c->aspect, aspectLow, aspectHigh)) return true;
        if (SizeRatio(static_cast<float>(c->boxArea), A) <= minRatio) return true;
        squares[found++] = rc;
        c->isCheckBox = 1;
        return true;
      };
    };
    ScanBand(store, b.top - 5, std::min(b.top + 5, H - 1), b.left - W / 2, std::min(b.left + W / 2, W - 1),
             take(0.87f, 1.15f, 0.8f));
    ScanBand(store, b.top - H / 4, std::min(b.top + H / 4, H - 1), b.left - 5, std::min(b.left + 5, W - 1),
             take(0.85f, 1.17f, 0.9f));
  }
  for (int32_t k = 0; k < found && list->count < list->capacity; ++k) PutRecord(list, squares[k], 4);
  VK_FREE(squares);
  return found;
}

int BuildCheckBoxCandidates(const CheckBoxSources& sources, ComponentBuckets* store, int pageWidth, int pageHeight,
                            BitmapRecord* workingPage, BitmapRecord* tableBitmap, int ruledTableCount, int options,
                            RECT** checkBoxes, int* checkBoxCount) {
  CheckBoxList list;
  if (GatherCheckBoxCandidates(sources, pageWidth, pageHeight, &list) != VKIP_OK) return VKIP_ERR_FAIL;
  RejectDuplicateCheckBoxes(&list);
  if (store && (options & kCandidateBandTest)) RejectCheckBoxesOverText(&list, store);
  if (store) AppendSimilarSquares(&list, store, pageWidth, pageHeight);

  const int handOut = (options & kCandidateCheckBoxes) ? 1 : 0;
  if (!handOut) vkip::ClearCheckBoxSeeds(list.records, list.count, workingPage, tableBitmap);
  if (list.count > 0) {
    if (tableBitmap && ruledTableCount > 0) vkip::EraseCheckBoxes(list.records, list.count, tableBitmap, handOut, 0);
    if (workingPage) vkip::EraseCheckBoxes(list.records, list.count, workingPage, handOut, 1);
  }

  if (checkBoxes && checkBoxCount && list.count > 0 && handOut) {
    auto* out = static_cast<RECT*>(VK_ALLOC(static_cast<size_t>(list.count), sizeof(RECT)));
    *checkBoxes = out;
    if (out) {
      int copied = 0;
      for (int32_t i = 0; i < list.count; ++i)
        if (!list.records[i].isRejected) out[copied++] = RectOf(list.records[i]);
      *checkBoxCount = copied;
    }
  }
  VK_FREE(list.records);
  return VKIP_OK;
}

/* ===================== graphics ===================== */

void MarkRepeatedSquares(ZoningComponent* components, int count, int W, int H) {
  if (count <= 20) return;
  const int32_t longer = std::max(W, H);
  if (longer <= 0) return;
  auto* histogram = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(longer) + 1, sizeof(int32_t)));
  if (!histogram) return;
  for (int i = 0; i < count; ++i) {
    const ZoningComponent& c = components[i];
    if (NearSquare(c.aspect, 0.9f, 1.1f) && c.height >= 0 && c.height <= longer) ++histogram[c.height];
  }
  for (int32_t v = static_cast<int32_t>(std::floor(0.05 * longer)); v < longer; ++v) {
    if (histogram[v] <= 20) continue;
    for (int i = 0; i < count; ++i) {
      ZoningComponent& c = components[i];
      if (!NearSquare(c.aspect, 0.85f, 1.15f) || c.height <= 0) continue;
      if (SizeRatio(static_cast<float>(c.height), static_cast<float>(v)) <= 0.95f) continue;
      c.textClass = 0;
      c.isLarge = 1;
    }
  }
  VK_FREE(histogram);
}

namespace {

// The first (lowest) and the last (highest) ink column of [a, b] in a
// 1-bit row part that starts at column `from` (a multiple of 8), or -1; a
// pixel is ink when its bit equals inkBit.
int FirstInkPixel(const uint8_t* row, int from, int a, int b, uint8_t inkBit) {
  const int ka = (a - from) >> 3, kb = (b - from) >> 3;
  for (int k = ka; k <= kb; ++k) {
    unsigned v = inkBit ? row[k] : static_cast<uint8_t>(~row[k]);
    if (k == ka) v &= 0xFFu >> ((a - from) & 7);
    if (k == kb) v &= (0xFFu << (7 - ((b - from) & 7))) & 0xFFu;
    if (v) return from + 8 * k + (__builtin_clz(v) - 24);
  }
  return -1;
}

int LastInkPixel(const uint8_t* row, int from, int a, int b, uint8_t inkBit) {
  const int ka = (a - from) >> 3, kb = (b - from) >> 3;
  for (int k = kb; k >= ka; --k) {
    unsigned v = inkBit ? row[k] : static_cast<uint8_t>(~row[k]);
    if (k == ka) v &= 0xFFu >> ((a - from) & 7);
    if (k == kb) v &= (0xFFu << (7 - ((b - from) & 7))) & 0xFFu;
    if (v) return from + 8 * k + 7 - __builtin_ctz(v);
  }
  return -1;
}

}  // namespace

int GrowGraphicsOverDither(const BitmapRecord* page, int W, int H, ZoneCandidate* graphics, int* graphicCount) {
  const int n = *graphicCount;
  if (n <= 0 || !page || (page->bitDepth != 1 && page->bitDepth != 8) || page->pixelWidth < W ||
      page->pixelHeight < H || W <= 0 || H <= 0)
    return VKIP_OK;
  // Ink: on a 1-bit page the palette's black entry, on an 8-bit one a
  // sample below 128.
  const bool bits = page->bitDepth == 1;
  const int sense = bits ? GetBitonalPaletteKind(page) : PALETTE_SENSE_NONE;
  if (bits && sense == PALETTE_SENSE_NONE) return VKIP_OK;
  const uint8_t inkBit = sense == PALETTE_SENSE_BLACK_FIRST ? 0 : 1;
  const int32_t step = ComputeZoningSizeLevels(W, H, 0).speck;  // the largest speck's side
  auto* row = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(W), 1));
  auto* gone = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(n), 1));
  auto* cells = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(std::max(W, H) / step + 1), 1));
  if (!row || !gone || !cells) {
    VK_FREE(row);
    VK_FREE(gone);
    VK_FREE(cells);
    return VKIP_ERR_FAIL;
  }
  // Whether pixel x of the row part read from pixel `from` on (a multiple
  // of 8 on a 1-bit page) is ink.
  auto isInk = [&](int from, int x) {
    if (!bits) return row[x - from] < 128;
    const int k = x - from;
    return ((row[k >> 3] >> (7 - (k & 7))) & 1) == inkBit;
  };
  // The strip [x0, x1] x [y0, y1] along one side of a candidate, cut into
  // step x step cells along the side, is taken when ink lies in at least
  // nine in ten of them, as it does all over a dithered area, even its
  // lightest part, and not along the gaps between text lines or words. The
  // result is then the strip's outermost inked column (side 0 right, 1
  // left) or row (2 bottom, 3 top), else -1.
  auto strip = [&](int x0, int y0, int x1, int y1, int side) {
    const bool alongRows = side >= 2;
    const int span = alongRows ? x1 - x0 + 1 : y1 - y0 + 1;
    const int count = (span + step - 1) / step;
    if (count <= 0 || x0 > x1 || y0 > y1) return -1;
    std::memset(cells, 0, static_cast<size_t>(count));
    int outer = -1;
    const int from = bits ? x0 & ~7 : x0;
    const int bytes = bits ? (x1 >> 3) - (x0 >> 3) + 1 : x1 - x0 + 1;
    for (int y = y0; y <= y1; ++y) {
      if (ReadImageRowPart(page, row, y, from, bytes) != 1) return -1;
      if (bits) {
        // A byte at a time: a side strip marks the row's cell and its
        // outermost ink column; a strip along a row marks the cells with ink
        // and the row.
        if (!alongRows) {
          const int at = side == 0 ? LastInkPixel(row, from, x0, x1, inkBit) : FirstInkPixel(row, from, x0, x1, inkBit);
          if (at < 0) continue;
          cells[(y - y0) / step] = 1;
          if (outer < 0 || (side == 0 ? at > outer : at < outer)) outer = at;
        } else if (FirstInkPixel(row, from, x0, x1, inkBit) >= 0) {
          for (int k = 0; k < count; ++k)
            if (!cells[k] && FirstInkPixel(row, from, x0 + k * step, std::min(x0 + (k + 1) * step - 1, x1), inkBit) >= 0)
              cells[k] = 1;
          if (outer < 0 || (side == 2 ? y > outer : y < outer)) outer = y;
        }
        continue;
      }
      for (int x = x0; x <= x1; ++x) {
        if (!isInk(from, x)) continue;
        cells[alongRows ? (x - x0) / step : (y - y0) / step] = 1;
        const int at = alongRows ? y : x;
        if (outer < 0 || (side % 2 == 0 ? at > outer : at < outer)) outer = at;
      }
    }
    int hit = 0;
    for (int k = 0; k < count; ++k) hit += cells[k];
    return 10 * hit >= 9 * count ? outer : -1;
  };
  // One step out from side 0 (right), 1 (left), 2 (bottom) or 3 (top).
  auto extend = [&](RECT* r, int side) {
    int v = -1;
    if (side == 0 && r->right < W - 1) {
      v = strip(r->right + 1, r->top, std::min(r->right + step, W - 1), r->bottom, 0);
      if (v >= 0) r->right = v;
    } else if (side == 1 && r->left > 0) {
      v = strip(std::max(r->left - step, 0), r->top, r->left - 1, r->bottom, 1);
      if (v >= 0) r->left = v;
    } else if (side == 2 && r->bottom < H - 1) {
      v = strip(r->left, r->bottom + 1, r->right, std::min(r->bottom + step, H - 1), 2);
      if (v >= 0) r->bottom = v;
    } else if (side == 3 && r->top > 0) {
      v = strip(r->left, std::max(r->top - step, 0), r->right, r->top - 1, 3);
      if (v >= 0) r->top = v;
    }
    return v >= 0;
  };
  // Each side goes out as far as it can; the sides are gone round again
  // until none moves (a side that stopped is tried again only after
  // another one moved, which changes its strip).
  auto grow = [&](RECT* r) {
    bool any = false;
    for (bool changed = true; changed;) {
      changed = false;
      for (int side = 0; side < 4; ++side)
        while (extend(r, side)) changed = any = true;
    }
    return any;
  };
  // A candidate that grows takes in every candidate it comes to overlap
  // (parts of one picture that a light band kept apart) and grows on.
  for (int g = 0; g < n; ++g) {
    if (gone[g]) continue;
    RECT r = RectOf(graphics[g]);
    bool grown = false;
    while (grow(&r)) {
      grown = true;
      for (int j = 0; j < n; ++j) {
        RECT common;
        if (j == g || gone[j] || !Intersect(r, RectOf(graphics[j]), &common)) continue;
        const RECT rj = RectOf(graphics[j]);
        UnionRectInPlace(&r, &rj);
        gone[j] = 1;
      }
    }
    if (grown) PlaceGraphic(&graphics[g], r);
  }
  int kept = 0;
  for (int j = 0; j < n; ++j)
    if (!gone[j]) graphics[kept++] = graphics[j];
  *graphicCount = kept;
  VK_FREE(row);
  VK_FREE(gone);
  VK_FREE(cells);
  return VKIP_OK;
}

int BuildGraphicCandidates(ZoningComponent* components, int componentCount, const BitmapRecord* page, int W, int H,
                           int options, RuledTable* tables, int tableCount, int* ruledTableCount,
                           BitmapRecord* tableBitmap, UnderlineList* underlines, ZoneCandidate** graphics,
                           int* graphicCount) {
  *graphics = nullptr;
  *graphicCount = 0;
  MarkRepeatedSquares(components, componentCount, W, H);

  auto bigUnmerged = [](const ZoningComponent& c) { return (c.isLarge || c.isSparsePair) && !c.isMerged; };
  ZoneCandidate* list = nullptr;
  int n = 0;
  if (options & kCandidateGraphics) {
    for (int i = 0; i < componentCount; ++i) {
      components[i].isGraphicCandidate = bigUnmerged(components[i]) ? 1 : 0;
      n += components[i].isGraphicCandidate;
    }
    list = static_cast<ZoneCandidate*>(VK_ALLOC_ZEROED(static_cast<size_t>(n) + 1, sizeof(ZoneCandidate)));
    if (!list) return VKIP_ERR_FAIL;
    int k = 0;
    for (int i = 0; i < componentCount; ++i) {
      const ZoningComponent& c = components[i];
      if (c.isGraphicCandidate) PlaceGraphic(&list[k++], RectOf(c));
    }
    if (GrowGraphicsOverDither(page, W, H, list, &n) != VKIP_OK) {
      VK_FREE(list);
      return VKIP_ERR_FAIL;
    }
  }

  if (options & kCandidateMergeGraphics) {
    const bool paint = tableBitmap && (tableBitmap->stateFlags & VKB_STATE_ALLOCATED);
    for (int t = 0; tables && t < tableCount; ++t) {
      RuledTable& table = tables[t];
      if (table.absorbedBy != -1 || table.dropped || table.cellCount >= 4) continue;
      const RECT rt = RectOf(table);
      for (int g = 0; g < n; ++g) {
        RECT common;
        if (!Intersect(rt, RectOf(list[g]), &common)) continue;
        if (common.left != rt.left || common.top != rt.top || common.right != rt.right || common.bottom != rt.bottom)
          continue;
        table.dropped = 1;
        if (ruledTableCount) --*ruledTableCount;
        if (paint) PaintWhite(tableBitmap, rt);
        break;
      }
    }
  }

  if (underlines) {
    const int32_t maxH = static_cast<int32_t>(std::floor(0.8 * H));
    const int32_t maxW = static_cast<int32_t>(std::floor(0.8 * W));
    for (int i = 0; i < componentCount; ++i) {
      const ZoningComponent& c = components[i];
      if (!bigUnmerged(c) || c.height > maxH || c.width > maxW) continue;
      const RECT rc = RectOf(c);
      UnderlineNode* node = &underlines->first;
      for (int32_t u = 0; u < underlines->count && node; ++u, node = node->next)
        if (RectsOverlapOrTouch(&node->rect, &rc)) vkip::MarkUnderlineRemoved(underlines, node);
    }
  }

  *graphics = list;
  *graphicCount = n;
  return VKIP_OK;
}

int ApplyFinalGraphicRules(ZoneCandidate* graphics, int* graphicCount, int W, int H, int options,
                           TextLineRecord* lines, int lineCount, int* componentCount, int* averageLineHeight) {
  int n = *graphicCount;
  if ((options & kCandidateMergeGraphics) && n > 0) {
    for (const float fraction : {0.5f, 0.0f}) {
      for (int i = 0; i < n; ++i) {
        ZoneCandidate& a = graphics[i];
        if (a.lineHeight == 0) continue;
        for (int j = i + 1; j < n; ++j) {
          ZoneCandidate& b = graphics[j];
          if (b.lineHeight == 0) continue;
          RECT ra = RectOf(a);
          const RECT rb = RectOf(b);
          if (RectsOverlapOrNear(&ra, &rb, fraction) != 1) continue;
          UnionRectInPlace(&ra, &rb);
          PlaceGraphic(&a, ra);
          b.lineHeight = 0;
        }
      }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i)
      if (graphics[i].lineHeight != 0) graphics[kept++] = graphics[i];
    n = kept;
    *graphicCount = n;
  }

  if ((options & kCandidateWholePage) && n > 0 && W > 0 && H > 0) {
    int64_t area = 0;
    for (int i = 0; i < n; ++i) area += InclusiveArea(RectOf(graphics[i]));
    const float share = static_cast<float>(area) / static_cast<float>(static_cast<int64_t>(W) * H);
    if (share > 0.4f && IsPicturePage(lines, lineCount, H) == 1) {
      *graphicCount = 1;
      PlaceGraphic(&graphics[0], RECT{0, 0, W - 1, H - 1});
      if (componentCount) *componentCount = 0;
      if (lines && lineCount > 0) {
        lines[0].isAbsorbed = 1;
        if (averageLineHeight) *averageLineHeight = 0;
      }
      return 1;
    }
  }
  return 0;
}

}  // namespace vkip_zoning
