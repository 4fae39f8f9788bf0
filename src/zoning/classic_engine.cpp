// The classic zoning engine and the zoning exports.
//
// The engine works on a 1-bit copy of the page: borders are removed when
// the edges carry ink, grid tables are found on a half-size copy and erased,
// the remaining ruling lines are removed, and the text analysis runs on a
// rescaled, horizontally smeared grey copy whose components become blobs.
// The blobs are classified, joined into lines and blocks, text, graphics and
// tables made disjoint, and the zones written and numbered in reading order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore_autolines.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"
#include "vkipcore_zones.h"
#include "vkipcore_zoning_advanced.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

bool IsSmallPage(const BitmapRecord* b) { return b->pixelWidth < 450 || b->pixelHeight < 600; }
bool EmptyRect(const RECT& r) { return !r.left && !r.top && !r.right && !r.bottom; }
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
RECT RectOf(const ZoneCandidate& c) { return RECT{c.left, c.top, c.right, c.bottom}; }

int Muted(const auto& call) { return vkip::Muted(call); }

int MakeTopLeft(BitmapRecord* b) {
  if (b->viewCode == 1) return VKIP_OK;
  return Muted([&] { return ChangeBitmapOrientation(nullptr, b, b->recordSize, 1); });
}

// The working lists and bitmaps of one call, all released on every exit.
struct ClassicWork {
  WorkingBitmap page;   // W: the 1-bit working copy, later the smeared grey page
  WorkingBitmap grey;   // G1: grey copy for the cell classification
  ZoneCandidate* tables = nullptr;
  ZoneCandidate* releaseCopy = nullptr;
  int32_t foundTables = 0;  // grids owned by the table list until the release copy exists
  ZoneCandidate* blobs = nullptr;
  ScopedBlock<ZoneCandidate> text, linesA, linesB, blocks, graphics;
  ScopedBlock<RECT> textLines;
  VEXAZONEDATA* zones = nullptr;
  int made = 0;

  ~ClassicWork() {
    if (releaseCopy) {
      FreeCandidateArrays(releaseCopy, tables);
    } else if (tables) {
      FreeCandidateGrids(tables, foundTables);
      VK_FREE(tables);
    }
    if (blobs) VK_FREE(blobs);
    if (zones) V_FreeZoneData(zones, made);
  }
};

// Step 4 and 5: the 1-bit working copy with its borders removed.
int PrepareWorkingPage(BitmapRecord* bitmap, ClassicWork* w, vkip::ExportFrame* f, bool small) {
  BitmapRecord* W = w->page.get();
  VKIP_TRY(w->page.Duplicate(bitmap));
  if (ImageHasRegion(W)) ClearImageRegion(W);
  VKIP_TRY(MakeTopLeft(W));
  if (W->bitDepth == 16 || W->bitDepth == 64)
    VKIP_TRY(Muted([&] { return ChangeBitsPerPixel(W, W, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  if (W->bitDepth != 1) {
    VKIP_TRY(Muted([&] { return ThresholdImage(W, small ? 128 : 181, 255, 0x000000, 0xFFFFFF, 0); }));
    VKIP_TRY(f->Report(5));
    VKIP_TRY(Muted([&] { return ChangeBitsPerPixel(W, W, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
    VKIP_TRY(f->Report(10));
  }
  if (W->bitDepth == 1 && HasInkOnEdges(W) == 1) {
    BorderRemoveOptions o;
    std::memset(&o, 0, sizeof o);
    o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
    o._uFlags = 0;
    o._uBorderToRemove = small ? 3 : 15;
    o._iBorderPercent = 20;
    o._iWhiteNoiseLength = 9;
    o._iVariance = 3;
    o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
    VKIP_TRY(Muted([&] { return V_BorderRemoveBitmap(W, &o, nullptr, nullptr, 0); }));
  }
  return f->Report(15);
}

// Steps 7 to 13: grid tables on the half-size copy, fitted and erased.
int FindTables(BitmapRecord* bitmap, ClassicWork* w, uint32_t options, int32_t* tableCount) {
  BitmapRecord* W = w->page.get();
  WorkingBitmap half;
  VKIP_TRY(half.Duplicate(W));
  BitmapRecord* T = half.get();
  if (options & kZoneLooseTables) VKIP_TRY(PrepareTablePage(T));
  VKIP_TRY(Muted([&] { return ResizeImage(T, bitmap->pixelWidth / 2, bitmap->pixelHeight / 2, 1); }));
  VKIP_TRY(MakeTopLeft(T));
  const bool threaded = !(options & kZoneSingleThread);
  VKIP_TRY(FindGridTables(bitmap, T, w->tables, &w->foundTables, threaded ? 1 : 0, 0,
                          (options & kZoneLooseTables) ? 1 : 0));
  int32_t n = w->foundTables;
  for (int32_t i = 0; i < n; ++i) RefineTableHalfSize(T, &w->tables[i]);
  half.reset();
  // From here the release copy owns the grids: removals below only move
  // candidates within the table list.
  w->releaseCopy = static_cast<ZoneCandidate*>(VK_ALLOC(kMaxGridTables, sizeof(ZoneCandidate)));
  if (!w->releaseCopy) return VKIP_ERR_FAIL;
  std::memcpy(w->releaseCopy, w->tables, sizeof(ZoneCandidate) * kMaxGridTables);
  const bool oneFoundWithOneCell = n == 1 && w->tables[0].grid && w->tables[0].grid->cellCount == 1;
  const int64_t pageArea = static_cast<int64_t>(bitmap->pixelWidth) * bitmap->pixelHeight;
  auto cells = [](const ZoneCandidate& t) { return t.grid ? t.grid->cellCount : 0; };
  if (!(options & kZoneOneCellTables)) {
    // A large table of two or three stacked cells is one frame: it becomes
    // one cell covering them. Tables that were found with one cell (or
    // none) are dropped; the ones reduced here stay.
    for (int32_t i = 0; i < n;) {
      ZoneCandidate& t = w->tables[i];
      const int64_t area = static_cast<int64_t>(t.right - t.left) * (t.bottom - t.top);
      const int32_t k = cells(t);
      if (k <= 1) {
        RemoveCandidate(w->tables, &n, i);
        continue;
      }
      if ((k == 2 || k == 3) && area >= static_cast<int64_t>(pageArea * 0.4)) {
        RECT* c = t.grid->cells;
        if (std::abs(c[1].top - c[0].top) > (c[0].bottom - c[0].top) / 2) {
          for (int32_t j = 1; j < k; ++j)
            c[0] = RECT{std::min(c[0].left, c[j].left), std::min(c[0].top, c[j].top), std::max(c[0].right, c[j].right),
                        std::max(c[0].bottom, c[j].bottom)};
          t.grid->rows = t.grid->columns = t.grid->cellCount = 1;
        }
      }
      ++i;
    }
  }
  for (int32_t i = 0; i < n;)
    if (cells(w->tables[i]) == 0) RemoveCandidate(w->tables, &n, i);
    else ++i;
  *tableCount = n;
  if (n > 0) {
    VKIP_TRY(w->grey.Duplicate(W));
    VKIP_TRY(Muted([&] { return ConvertToGray(w->grey.get(), 8); }));
    if (!oneFoundWithOneCell)
      VKIP_TRY(EraseTables(W, w->tables, n, (options & kZoneOneCellTables) ? 1 : 0, 0));
  }
  return VKIP_OK;
}

// Step 19 on pages wider than 2000: blob edges within 20 rows of a table's
// edge are moved onto it.
void SnapBlobsToTables(ZoneCandidate* blobs, int32_t count, const ZoneCandidate* tables, int32_t tableCount) {
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& b = blobs[i];
    bool changed = false;
    for (int32_t k = 0; k < tableCount; ++k) {
      const ZoneCandidate& t = tables[k];
      if (std::abs(b.top - t.bottom) < 20 && (!changed || t.bottom > b.top)) {
        b.top = t.bottom;
        changed = true;
      }
      if (std::abs(b.bottom - t.top) < 20 && (!changed || t.top < b.bottom)) {
        b.bottom = t.top;
        changed = true;
      }
    }
  }
}

// A text blob that straddles a graphic's edge with most of its area inside
// the graphic is taken as part of it: the light half of a dithered picture
// falls apart into small specks that the height classification calls text,
// and left as text they would slice the picture into bands. The graphic
// grows to span the blob (so specks further out can follow) and the blob
// becomes unclassified. Text lying wholly inside a graphic is left to the
// overlap stages, which keep wide blocks (text in a frame).
void AbsorbStraddlingText(ZoneCandidate* blobs, int32_t count) {
  auto area = [](int64_t w, int64_t h) { return w > 0 && h > 0 ? w * h : 0; };
  // Each pass that changes something absorbs a blob; the bound keeps a
  // pathological page from taking quadratic passes.
  int64_t steps = 0;
  for (bool changed = true; changed && steps < 100000000;) {
    changed = false;
    for (int32_t g = 0; g < count; ++g) {
      if (blobs[g].kind != kKindGraphic) continue;
      ZoneCandidate& G = blobs[g];
      steps += count;
      for (int32_t i = 0; i < count; ++i) {
        ZoneCandidate& t = blobs[i];
        if (t.kind != kKindText) continue;
        const bool inside = t.left >= G.left && t.top >= G.top && t.right <= G.right && t.bottom <= G.bottom;
        const int64_t in = area(std::min(t.right, G.right) - std::max(t.left, G.left),
                                std::min(t.bottom, G.bottom) - std::max(t.top, G.top));
        if (inside || 2 * in <= area(t.right - t.left, t.bottom - t.top)) continue;
        G.left = std::min(G.left, t.left);
        G.top = std::min(G.top, t.top);
        G.right = std::max(G.right, t.right);
        G.bottom = std::max(G.bottom, t.bottom);
        t.kind = 0;
        changed = true;
      }
    }
  }
}

// Step 22: clamped, degenerate and marginal blocks dropped, wide ones given
// the blank row below them.
int32_t FilterBlocks(const BitmapRecord* bitmap, ZoneCandidate* blocks, int32_t count) {
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const int mx = static_cast<int>(0.01f * static_cast<float>(W)), my = static_cast<int>(0.01f * static_cast<float>(H));
  WorkingBitmap grey;
  bool haveGrey = false, triedGrey = false;
  int ink = 0;
  ScopedBlock<uint8_t> row;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate c = blocks[i];
    c.left = std::clamp(c.left, 1, W - 1);
    c.right = std::clamp(c.right, 1, W - 1);
    c.top = std::clamp(c.top, 1, H - 1);
    c.bottom = std::clamp(c.bottom, 1, H - 1);
    if (c.top == c.bottom || c.left == c.right) continue;
    if (!(c.bottom >= my && c.top <= H - my && c.left <= W - mx && c.right >= mx)) continue;
    if (c.right - c.left > W / 10) {
      if (!triedGrey) {
        triedGrey = true;
        haveGrey = grey.Duplicate(bitmap) == VKIP_OK && MakeTopLeft(grey.get()) == VKIP_OK &&
                   Muted([&] { return ConvertToGray(grey.get(), 8); }) == VKIP_OK;
        if (haveGrey) {
          ink = GetBitonalPaletteKind(grey.get()) == 1 ? 1 : 0;
          row.reset(VK_ALLOC(static_cast<size_t>(grey->rowStride) + 8, 1));
          haveGrey = row.get() != nullptr;
        }
      }
      const int y = c.bottom + 1;
      if (haveGrey && y < H && ReadImageRow(grey.get(), row.get(), y, grey->rowStride) == VKIP_OK) {
        bool blank = true;
        for (int x = std::max(c.left, 0); x <= std::min(c.right, W - 1) && blank; ++x) blank = row[x] != ink;
        if (blank) ++c.bottom;
      }
    }
    blocks[n++] = c;
  }
  return n;
}

int WriteZones(ClassicWork* w, uint32_t options, int32_t textCount, int32_t graphicCount,
               int32_t tableCount, int32_t lineCount, ZoneCallback callback, void* userData) {
  const int32_t total = textCount + graphicCount + tableCount;
  if (total == 0) return VKIP_OK;
  w->zones = static_cast<VEXAZONEDATA*>(VK_ALLOC_ZEROED(total, sizeof(VEXAZONEDATA)));
  if (!w->zones) return VKIP_ERR_FAIL;
  auto open = [&](int type, const RECT& r, void* data) {
    VEXAZONEDATA& z = w->zones[w->made];
    z._size = VKIP_ZONE_DATA_SIZE;
    z._index = w->made;
    z._zoneType = type;
    z._location = r;
    z._typeData = data;
    ++w->made;
    return &z;
  };
  auto done = [&](VEXAZONEDATA* z) {
    if (callback) callback(&z->_location, z->_zoneType, userData);
  };
  for (int32_t i = 0; i < textCount; ++i) {
    auto* data = static_cast<TEXTZONEDATA*>(VK_ALLOC_ZEROED(1, sizeof(TEXTZONEDATA)));
    if (!data) return VKIP_ERR_FAIL;
    const RECT zr = RectOf(w->blocks[i]);
    VEXAZONEDATA* z = open(VKIP_ZONE_TEXT, zr, data);
    int32_t k = 0;
    auto inside = [&](const RECT& p) {
      return PtInRect(&zr, POINT{p.left + 1, p.top + 1}) && PtInRect(&zr, POINT{p.right - 1, p.bottom - 1});
    };
    for (int32_t j = 0; j < lineCount; ++j) k += inside(w->textLines[j]);
    data->_pieces = static_cast<RECT*>(VK_ALLOC(std::max(k, 1), sizeof(RECT)));
    if (!data->_pieces) return VKIP_ERR_FAIL;
    for (int32_t j = 0; j < lineCount; ++j)
      if (inside(w->textLines[j])) data->_pieces[data->_count++] = w->textLines[j];
    done(z);
  }
  for (int32_t i = 0; i < graphicCount; ++i) done(open(VKIP_ZONE_GRAPHIC, RectOf(w->graphics[i]), nullptr));
  if (tableCount == 0) return VKIP_OK;
  EmptyCoveredCells(w->tables, tableCount);
  const BitmapRecord* G1 = w->grey.get();
  const int work = std::max(G1->pixelWidth, G1->pixelHeight);
  ScopedBlock<int32_t> A(VK_ALLOC(work, sizeof(int32_t))), B(VK_ALLOC(work, sizeof(int32_t)));
  if (!A || !B) return VKIP_ERR_FAIL;
  const int firstTableZone = w->made;
  for (int32_t i = 0; i < tableCount; ++i) {
    ZoneCandidate& t = w->tables[i];
    TableGrid* g = t.grid;
    auto* data = static_cast<TABLEZONEDATA*>(VK_ALLOC_ZEROED(1, sizeof(TABLEZONEDATA)));
    if (!data) return VKIP_ERR_FAIL;
    VEXAZONEDATA* z = open(VKIP_ZONE_TABLE, RectOf(t), data);
    data->_rows = g->rows;
    data->_columns = g->columns;
    const int32_t n = g->cellCount;
    data->_cells = static_cast<RECT*>(VK_ALLOC(std::max(n, 1), sizeof(RECT)));
    data->_cellTypes = static_cast<int32_t*>(VK_ALLOC(std::max(n, 1), sizeof(int32_t)));
    if (!data->_cells || !data->_cellTypes) return VKIP_ERR_FAIL;
    for (int32_t k = 0; k < n; ++k) {
      const RECT c = g->cells[k];
      if (EmptyRect(c) || (c.left == 0 && c.right == 0)) continue;
      bool seen = false;
      for (int zi = firstTableZone; zi < w->made - 1 && !seen; ++zi) {
        const auto* td = static_cast<const TABLEZONEDATA*>(w->zones[zi]._typeData);
        for (int32_t q = 0; q < td->_cellsCount && !seen; ++q) seen = SameRect(td->_cells[q], c);
      }
      if (seen) continue;
      const int graphic = ClassifyRectContent(G1, A.get(), B.get(), n == 1 ? 1 : 0, c.left, c.top, c.right, c.bottom);
      if (graphic == 1 && !(options & kZoneGraphic)) continue;
      data->_cellTypes[data->_cellsCount] = graphic != 0 ? 1 : 0;
      data->_cells[data->_cellsCount++] = c;
    }
    g->cellCount = data->_cellsCount;
    done(z);
  }
  return VKIP_OK;
}

// Steps 21 to 24 on the blob list; the caller's bitmap gives only its size
// and resolution (and loses its region).
int RunStages(BitmapRecord* bitmap, ClassicWork& w, int32_t n, int32_t tableCount, uint32_t options,
              ZoneCallback callback, void* userData, VEXAZONEDATA** zonesOut, int* countOut,
              vkip::ExportFrame* f) {
  const bool small = IsSmallPage(bitmap);
  ZoneCandidate* blobs = w.blobs;
  VKIP_TRY(small ? ClassifyBlobsByHeightSmall(bitmap, blobs, n) : ClassifyBlobsByHeight(bitmap, blobs, n));
  VKIP_TRY(f->Report(95));
  VKIP_TRY(small ? ClassifyBlobsBySizeSmall(bitmap, blobs, n) : ClassifyBlobsBySize(bitmap, blobs, n));
  AttachMarksToText(bitmap, blobs, n);
  PairHeadingBlobs(bitmap, blobs, n);
  if (n == 1 && blobs[0].right - blobs[0].left >= bitmap->pixelWidth - 10 &&
      blobs[0].bottom - blobs[0].top >= bitmap->pixelHeight - 10 && bitmap->pixelHeight > 300)
    blobs[0].kind = kKindGraphic;
  AbsorbStraddlingText(blobs, n);
  const int32_t slots = std::max(n, 1);
  w.text.reset(VK_ALLOC_ZEROED(slots, sizeof(ZoneCandidate)));
  w.linesA.reset(VK_ALLOC_ZEROED(slots, sizeof(ZoneCandidate)));
  w.linesB.reset(VK_ALLOC_ZEROED(slots, sizeof(ZoneCandidate)));
  if (!w.text || !w.linesA || !w.linesB) return VKIP_ERR_FAIL;
  int32_t textCount = 0;
  SelectCandidatesByKind(blobs, n, w.text.get(), &textCount, kKindText);
  // The tables join the blob list, so that no line or block joins across one.
  for (int32_t k = 0; k < tableCount; ++k) {
    ZoneCandidate& b = blobs[n++];
    std::memset(&b, 0, sizeof b);
    b.left = w.tables[k].left;
    b.top = w.tables[k].top;
    b.right = w.tables[k].right;
    b.bottom = w.tables[k].bottom;
    b.kind = kKindTable;
  }
  classic::JoinPicturePieces(bitmap, blobs, n);
  ZoneCandidate* la = w.linesA.get();
  ZoneCandidate* lb = w.linesB.get();
  int32_t na = 0, nb = 0;
  if (small) {
    classic::JoinLinePiecesSmall(bitmap, blobs, w.text.get(), la, n, textCount, &na, options);
    classic::MergeOverlappingLines(la, blobs, lb, n, na, &nb, 0);
    classic::JoinLinePiecesSmall(bitmap, blobs, lb, la, n, nb, &na, options);
  } else {
    classic::JoinLinePieces(bitmap, blobs, w.text.get(), la, n, textCount, &na, options, 0);
    classic::MergeOverlappingLines(la, blobs, lb, n, na, &nb, 0);
    classic::JoinLinePieces(bitmap, blobs, lb, la, n, nb, &na, options, 1);
  }
  classic::MergeOverlappingLines(la, blobs, lb, n, na, &nb, 0);
  const int32_t lineCount = nb;
  w.textLines.reset(VK_ALLOC(std::max(lineCount, 1), sizeof(RECT)));
  if (!w.textLines) return VKIP_ERR_FAIL;
  for (int32_t k = 0; k < lineCount; ++k) w.textLines[k] = RectOf(lb[k]);

  // Blocks and graphics: room for the pieces of the cuts.
  const int32_t capacity = std::max(2 * n, 2);
  w.blocks.reset(VK_ALLOC_ZEROED(capacity, sizeof(ZoneCandidate)));
  w.graphics.reset(VK_ALLOC_ZEROED(capacity, sizeof(ZoneCandidate)));
  if (!w.blocks || !w.graphics) return VKIP_ERR_FAIL;
  ZoneCandidate* blocks = w.blocks.get();
  ZoneCandidate* graphics = w.graphics.get();
  int32_t built = 0, blockCount = 0, graphicCount = 0;
  if (small) classic::BuildTextBlocksSmall(bitmap, blobs, lb, la, n, lineCount, &built, options);
  else classic::BuildTextBlocks(bitmap, blobs, lb, la, n, lineCount, &built, options, 0);
  classic::MergeTextBlocks(la, blobs, blocks, n, built, &blockCount, 0);
  SelectCandidatesByKind(blobs, n, graphics, &graphicCount, kKindGraphic);
  for (int32_t k = 0; k < blockCount; ++k) ++blocks[k].bottom;
  if (!(options & kZoneSkipMerges)) {
    for (int pass = 0; pass < 2; ++pass)
      classic::ResolveZoneOverlaps(bitmap, blocks, &blockCount, graphics, &graphicCount, w.tables, &tableCount,
                                   capacity);
    classic::CutTextAroundTables(bitmap, blocks, &blockCount, capacity, graphics, &graphicCount, w.tables,
                                 &tableCount);
  }
  if (blockCount >= 50) {
    classic::MergeNearbyBlocks(bitmap, blocks, blockCount, options);
    classic::ResolveZoneOverlaps(bitmap, blocks, &blockCount, graphics, &graphicCount, w.tables, &tableCount,
                                 capacity);
  }
  ClearThinBlocks(blocks, blockCount);
  blockCount = FilterBlocks(bitmap, blocks, blockCount);
  classic::JoinFullWidthLines(bitmap, blocks, blocks, blockCount, &blockCount);
  classic::ExtendJoinedLines(bitmap, blocks, blocks, blockCount, &blockCount, graphics, graphicCount);
  VKIP_TRY(classic::ResolveZoneOverlaps(bitmap, blocks, &blockCount, graphics, &graphicCount, w.tables,
                                        &tableCount, capacity));

  if (!(options & kZoneText)) blockCount = 0;
  if (!(options & kZoneGraphic)) graphicCount = 0;
  VKIP_TRY(WriteZones(&w, options, blockCount, graphicCount, tableCount, lineCount, callback, userData));
  if (w.made > 0) {
    NumberZonesInReadingOrder(bitmap->pixelWidth, bitmap->pixelHeight, w.zones, w.made);
    *zonesOut = w.zones;
    *countOut = w.made;
    w.zones = nullptr;
    w.made = 0;
  }
  return VKIP_OK;
}

// Steps 3 to 19 with the status callback muted: the working page, the
// tables, the line removal and the blobs.
int FindBlobs(BitmapRecord* bitmap, ClassicWork& w, uint32_t options, int32_t* tableCount, int32_t* blobCount,
              vkip::ExportFrame* f) {
  vkip::CallbackMute mute;
  const bool small = IsSmallPage(bitmap);
  VKIP_TRY(PrepareWorkingPage(bitmap, &w, f, small));
  w.tables = static_cast<ZoneCandidate*>(VK_ALLOC_ZEROED(kMaxGridTables, sizeof(ZoneCandidate)));
  if (!w.tables) return VKIP_ERR_FAIL;
  if (options & kZoneTables) VKIP_TRY(FindTables(bitmap, &w, options, tableCount));
  VKIP_TRY(f->Report(40));
  BitmapRecord* W = w.page.get();
  // Lines left after the tables would split the text; the remover's answer
  // does not matter to the zones.
  vkip::AutoLineRemoveDriver(W, 0, 1, nullptr, nullptr, nullptr, 4, 0, 0, nullptr);
  const bool textAnalysis = (options & (kZoneText | kZoneGraphic)) != 0;
  const double s = TextAnalysisScale(bitmap->pixelWidth, bitmap->pixelHeight);
  if (textAnalysis) {
    VKIP_TRY(Muted([&] {
      return ResizeImage(W, static_cast<int>(bitmap->pixelWidth / s), static_cast<int>(bitmap->pixelHeight / s), 0);
    }));
    VKIP_TRY(Muted([&] { return ConvertToGray(W, 8); }));
    VKIP_TRY(SmearPageHorizontally(W));
  }
  VKIP_TRY(f->Report(65));
  if (textAnalysis) {
    VKIP_TRY(FindTextBlobs(bitmap, W, &w.blobs, blobCount, s));
    if (bitmap->pixelWidth > 2000) SnapBlobsToTables(w.blobs, *blobCount, w.tables, *tableCount);
  } else {
    w.blobs = static_cast<ZoneCandidate*>(VK_ALLOC_ZEROED(10000, sizeof(ZoneCandidate)));
    if (!w.blobs) return VKIP_ERR_FAIL;
  }
  w.page.reset();
  return VKIP_OK;
}

int Engine(BitmapRecord* bitmap, VEXAZONEDATA** zonesOut, int* countOut, uint32_t options, ZoneCallback callback,
           void* userData, vkip::ExportFrame* f) {
  ClassicWork w;
  int32_t tableCount = 0, blobCount = 0;
  VKIP_TRY(FindBlobs(bitmap, w, options, &tableCount, &blobCount, f));
  VKIP_TRY(f->Report(95));
  // The caller's region is removed and deliberately not put back: the zones
  // describe the whole page.
  if (ImageHasRegion(bitmap)) ClearImageRegion(bitmap);
  return RunStages(bitmap, w, blobCount, tableCount, options, callback, userData, zonesOut, countOut, f);
}

}  // namespace

int AutoZoneClassic(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* count, uint32_t options, ZoneCallback callback,
                    void* userData) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  // A missing count pointer is refused like a missing zone pointer.
  if (!zones || !count) return f.Finish(VKIP_ERR_PARAM);
  const int r = Engine(bitmap, zones, count, options, callback, userData, &f);
  if (r != VKIP_OK) {
    *zones = nullptr;
    *count = 0;
    return f.Finish(r);
  }
  f.Report(100);
  return f.Finish(VKIP_OK);
}

}  // namespace vkip_zoning

namespace {

int CheckZoningArguments(const BitmapRecord* bitmap, uint32_t options) {
  if (!bitmap) return VKIP_ERR_NOBITMAP;
  if (!(options & 0x10007u)) return VKIP_ERR_PARAM;
  if (bitmap->pixelWidth < 8 || bitmap->pixelHeight < 8) return VKIP_ERR_TOOSMALL;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_AutoZoneBitmap(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* count, uint32_t options,
                               ZoneCallback callback, void* userData) {
  VKIP_TRY(CheckZoningArguments(bitmap, options));
  if (options & vkip_zoning::kZoneAdvancedEngine)
    return vkip_zoning::AutoZoneAdvanced(bitmap, zones, count, options, callback, userData, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return vkip_zoning::AutoZoneClassic(bitmap, zones, count, options, callback, userData);
}

VKIP_API(int) V_IntAutoZoneBitmap(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* count, uint32_t options,
                                  ZoneCallback callback, void* userData, int* ditheringType, int* dotMatrixType,
                                  RECT** underlines, int* underlineCount, BitmapRecord** resultBitmap,
                                  RECT** checkBoxes, int* checkBoxCount, int** underlineTypes, int* flag) {
  VKIP_TRY(CheckZoningArguments(bitmap, options));
  if (options & vkip_zoning::kZoneAdvancedEngine)
    return vkip_zoning::AutoZoneAdvanced(bitmap, zones, count, options, callback, userData, ditheringType,
                                         dotMatrixType, underlines, underlineCount, resultBitmap, checkBoxes,
                                         checkBoxCount, underlineTypes, flag);
  (void)underlines;
  (void)checkBoxes;
  (void)checkBoxCount;
  (void)underlineTypes;
  (void)flag;
  const int r = vkip_zoning::AutoZoneClassic(bitmap, zones, count, options, callback, userData);
  // The classic route has no underlines, no result page and no dithering;
  // these are set whatever the engine answered.
  if (underlineCount) *underlineCount = 0;
  if (resultBitmap) *resultBitmap = nullptr;
  if (ditheringType) *ditheringType = 0;
  if (dotMatrixType) *dotMatrixType = 1;
  return r;
}
