// The advanced zoning engine.
//
// The caller's page is checked, copied, turned top-left and made 1-bit; the
// copy stands for the caller's bitmap until the call succeeds, so that a
// failure leaves the caller's bitmap exactly as it came in. A working copy
// of it goes through the stages in a fixed order: grid tables (unruled
// pages), the line remover, ruled tables or the dense-area block, the
// component pass, dotted lines, check boxes, the line and column stages,
// graphic candidates and the text analysis. The output stage then decides
// whether the page is dithered, writes the returned page and hands
// everything to the zone builder. The reduced modes (statistics, quick and
// the text verdict) end the call after the component stages.
#include "vkipcore_zoning_advanced.h"

#include <algorithm>
#include <cstring>

#include "vkipcore_autolines.h"
#include "vkipcore_frame.h"
#include "vkipcore_ruledtables.h"
#include "vkipcore_underline.h"
#include "vkipcore_zoning_builder.h"
#include "vkipcore_zoning_candidates.h"
#include "vkipcore_zoning_cleanup.h"
#include "vkipcore_zoning_components.h"
#include "vkipcore_zoning_gridpath.h"
#include "vkipcore_zoning_lines.h"
#include "vkipcore_zoning_modes.h"
#include "vkipcore_zoning_refine.h"
#include "vkipcore/filters.h"
#include "vkipcore/page_tests.h"

namespace vkip_zoning {

namespace {

using vkip::Muted;
using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int64_t kLineProductLimit = 500000;

// The option word read once at entry. With the statistics bit set, the
// density, quick and single-thread bits count as clear for every use except
// the thread choice of the line and table finders.
struct Switches {
  uint32_t options = 0;
  bool text = false, graphic = false, tables = false, thin = false, oneCellWhole = false;
  bool ruledRoute = false, boxes = false, wholePage = false, noTableArea = false, tracer = false;
  bool picture = false, statistics = false, density = false, quick = false, verdict = false;
  bool noLines = false, singleThread = false, noInversionTest = false;
  bool ruled = false;  // tables come from the ruled-table detector

  explicit Switches(uint32_t o) : options(o) {
    uint32_t m = o;
    statistics = (o & 0x1000000u) != 0;
    if (statistics) m &= ~(0x2000000u | 0x10000000u | 0x80000000u);
    text = m & 0x1u;
    graphic = m & 0x2u;
    tables = m & 0x4u;
    thin = m & 0x200u;
    oneCellWhole = m & 0x1000u;
    ruledRoute = m & 0x2000u;
    boxes = m & 0x10000u;
    wholePage = m & 0x40000u;
    noTableArea = m & 0x100000u;
    tracer = m & 0x200000u;
    picture = m & 0x400000u;
    density = m & 0x2000000u;
    quick = m & 0x10000000u;
    verdict = m & 0x20000000u;
    noLines = m & 0x40000000u;
    singleThread = (o & 0x80000000u) != 0;
    noInversionTest = (m & 0x80000000u) != 0;
    ruled = boxes || ruledRoute;
  }
};

bool IsEmptyIntersection(const RECT& a, const RECT& b, RECT* out) {
  RECT r{};
  if (!IntersectRect(&r, &a, &b) || r.right == r.left || r.bottom == r.top || IsRectEmpty(&r)) return true;
  if (out) *out = r;
  return false;
}

int64_t InclusiveArea(const RECT& r) {
  return static_cast<int64_t>(r.right - r.left + 1) * (r.bottom - r.top + 1);
}

RECT ComponentRect(const ZoningComponent& c) { return RECT{c.left, c.top, c.right, c.bottom}; }

void ClearComponentRect(ZoningComponent* c) { c->left = c->top = c->right = c->bottom = 0; }

void ResizeComponent(ZoningComponent* c) {
  c->height = c->bottom - c->top + 1;
  c->width = c->right - c->left + 1;
}

// Fills a rectangle of the page through a temporary rectangular region.
int FillRect(BitmapRecord* page, const RECT& r, COLORREF colour) {
  int rc = SetImageRegionRect(page, nullptr, &r, VKP_COMBINE_SET);
  if (rc == VKIP_OK) rc = Muted([&] { return FillImage(page, colour); });
  if (ImageHasRegion(page)) ClearImageRegion(page);
  return rc;
}

// A bitmap record of the kernel allocator holding its own data (the table
// bitmap), freed with its data unless handed over.
void FreeOwnedBitmap(BitmapRecord** b) {
  if (!*b) return;
  if ((*b)->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(*b);
  VK_FREE(*b);
  *b = nullptr;
}

// Every value of one call. The destructor frees what is still owned, so
// that every exit path releases the same way.
struct AdvancedWork {
  explicit AdvancedWork(uint32_t options) : sw(options) {
    vkip::InitUnderlineList(&underlines);
    vkip::InitGrowableArray(&cells);
    vkip::InitGrowableArray(&tables);
    std::memset(&ruled, 0, sizeof ruled);
    std::memset(&pass, 0, sizeof pass);
    std::memset(&store, 0, sizeof store);
    std::memset(&context, 0, sizeof context);
  }
  ~AdvancedWork() {
    RestoreCallback();
    ReleaseRuledData();
    vkip::Release(&cells);
    vkip::Release(&tables);
    vkip::ReleaseUnderlineList(&underlines);
    FreeOwnedBitmap(&ruledBitmap);
    ReleaseGridTablePath(&grid);
    if (storeMade) ReleaseComponentBuckets(&store);
    FreeZoningComponentOutputs(&pass);
    if (dotted) FreeDottedLineGroups(dotted, dottedCount);
    if (dots) VK_FREE(dots);
    if (areaBoxes) VK_FREE(areaBoxes);
    if (extractedBoxes) VK_FREE(extractedBoxes);
    if (lines && lines != baseLines.get()) VK_FREE(lines);
    if (zones) V_FreeZoneData(zones, zoneCount);
    if (boxRects) VK_FREE(boxRects);
  }
  AdvancedWork(const AdvancedWork&) = delete;
  AdvancedWork& operator=(const AdvancedWork&) = delete;

  void MuteCallback() {
    SwapStatusCallback(nullptr, nullptr, &oldCallback, &oldData);
    muted = true;
  }
  void RestoreCallback() {
    if (!muted) return;
    SwapStatusCallback(oldCallback, oldData, nullptr, nullptr);
    muted = false;
  }
  // The check-box rectangles go to the caller only when the call succeeds.
  void HandOverCheckBoxes(RECT** out, int* count) {
    if (!boxRects || !out || !count) return;
    *out = boxRects;
    *count = boxRectCount;
    boxRects = nullptr;
  }
  void ReleaseRuledData() {
    if (ruled.pageCopy) FreeOwnedBitmap(&ruled.pageCopy);
    if (ruled.checkBoxes) VK_FREE(ruled.checkBoxes);
    ruled.checkBoxes = nullptr;
    vkip::ReleaseRuledTableData(vLines, hLines, ruled.horizontalLines, ruled.verticalLines, &cells, ruled.nV,
                                ruled.nH, &tables, ruled.tableCount, ruled.cellCount);
    vLines = hLines = nullptr;
    ruled.horizontalLines = ruled.verticalLines = nullptr;
  }

  Switches sw;
  vkip::ExportFrame frame;  // progress only
  bool muted = false;
  VKStatusCallback oldCallback = nullptr;
  void* oldData = nullptr;

  bool small = false;
  bool hadRegion = false;
  RECT region{};
  int W = 0, H = 0;

  WorkingBitmap page;  // the caller's bitmap as it will be handed back
  WorkingBitmap work;  // the working copy: 1-bit, then 8-bit grey

  // Grid tables, and the table bitmap of either table path.
  GridTablePath grid{};
  BitmapRecord* ruledBitmap = nullptr;  // the ruled-table detector's, owned until handed over
  BitmapRecord* tableBitmap = nullptr;  // &grid.tableBitmap or ruledBitmap, or null

  // Lines and ruled tables.
  UnderlineList underlines;
  LineTraceList* vLines = nullptr;
  LineTraceList* hLines = nullptr;
  int64_t lineProduct = 0;
  vkip::CellArray cells;
  vkip::TableArray tables;
  vkip::RuledTableOutputs ruled;
  CheckBoxRecord* extractedBoxes = nullptr;
  int32_t extractedCount = 0;
  int32_t T = 0;  // live ruled tables that are not dropped

  // Components.
  PageGridContext context;
  ScopedBlock<uint8_t> contextCells;
  ZoningComponentPass pass;
  ComponentBuckets store;
  bool storeMade = false;
  CheckBoxRecord* areaBoxes = nullptr;
  int32_t areaBoxCount = 0;
  ScopedBlock<RECT> solid;
  int32_t solidCount = 0;
  RectListZoneData* dotted = nullptr;
  int32_t dottedCount = 0;
  RECT* dots = nullptr;
  int32_t dotCount = 0;

  // Line and column stages.
  int32_t rightBand = 0, leftBand = 0, uniform = 0;
  float rightEdge = 0.f, leftEdge = 0.f;
  int32_t bigCount = 0;

  RECT* boxRects = nullptr;  // the check-box output while the call may fail
  int32_t boxRectCount = 0;

  // Graphic candidates.
  ScopedBlock<ZoneCandidate> graphics;
  int32_t graphicCount = 0;

  // Text analysis.
  ScopedBlock<ComponentGroup> groups;
  int32_t groupCount = 0;
  ScopedBlock<TextLineRecord> baseLines;
  TextLineRecord* lines = nullptr;  // baseLines, or a larger array with the merge sweep's lines
  int32_t lineCount = 0;
  int32_t hA = 0, hWeight = 0;
  int32_t trimFlag = 0;
  ScopedBlock<ZoningComponent> buffer;  // the text blocks of the classification stage
  bool blocksInBuffer = false;
  int32_t componentCount = 0;  // the component pass's, then the text blocks' number

  // Page classification values.
  int32_t mode = 2;
  int32_t dithered = 0;
  float R = 0.f;
  int32_t L = 1, P = 0, S = 0, N = 0;
  int64_t Z = 0;
  float D = 100000.0f;

  // The zone array while the call may still fail.
  VEXAZONEDATA* zones = nullptr;
  int zoneCount = 0;
};

// ---------------------------------------------------------------- entry

// The checks come before anything of the caller's record is changed.
int CheckPage(BitmapRecord* bitmap) {
  if (!bitmap) return VKIP_ERR_NOBITMAP;
  if (!(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  // The engine's stages need at least 8 pixels each way, as the exports do.
  if (bitmap->pixelWidth < 8 || bitmap->pixelHeight < 8) return VKIP_ERR_TOOSMALL;
  return VKIP_OK;
}

// The caller's page as the engine returns it: its region read and dropped,
// top-left, 1-bit; all on a copy until the call succeeds.
int PreparePage(BitmapRecord* bitmap, AdvancedWork& w) {
  if (ImageHasRegion(bitmap)) {
    VKIP_TRY(ImageRegionBox(bitmap, 0, &w.region));
    w.hadRegion = true;
  }
  BitmapRecord* P = w.page.get();
  VKIP_TRY(w.page.Duplicate(bitmap));
  if (ImageHasRegion(P)) ClearImageRegion(P);
  if (P->viewCode != 1) VKIP_TRY(Muted([&] { return ChangeBitmapOrientation(nullptr, P, P->recordSize, 1); }));
  if (P->bitDepth > 1)
    VKIP_TRY(Muted([&] { return ChangeBitsPerPixel(P, P, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  w.small = P->pixelWidth < 450 || P->pixelHeight < 600;
  return VKIP_OK;
}

int ToGrey(BitmapRecord* b) {
  if (b->bitDepth == 8) return VKIP_OK;
  return Muted([&] { return ConvertToGray(b, 8); });
}

// Progress, the muted callback, the working copy and, on a
// small page, the inversion test.
int StartWork(AdvancedWork& w) {
  VKIP_TRY(w.frame.StartProgress(false));
  w.MuteCallback();
  BitmapRecord* W = w.work.get();
  VKIP_TRY(w.work.Duplicate(w.page.get()));
  VKIP_TRY(w.frame.Report(5));
  if (w.small && !w.sw.noInversionTest) {
    VKIP_TRY(ThresholdImage(W, 128, 255, 0x000000, 0xFFFFFF, 0));
    if (W->bitDepth != 1)
      VKIP_TRY(ChangeBitsPerPixel(W, W, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0));
    VKIP_TRY(V_InvertedPageBitmap(W, nullptr, 0));
  }
  w.W = W->pixelWidth;
  w.H = W->pixelHeight;
  return VKIP_OK;
}

// ---------------------------------------------------------------- lines and tables

int FindLines(AdvancedWork& w, int* flag) {
  const Switches& s = w.sw;
  const bool tablesOnRuled = s.tables && s.ruled;
  const bool run = (!s.quick || s.density) && !s.noLines && (s.text || s.graphic || s.boxes || tablesOnRuled);
  if (run) {
    int32_t crossing = 0;
    VKIP_TRY(vkip::AutoLineRemoveDriver(w.work.get(), s.singleThread ? 0 : 1, 0, &w.underlines, &w.vLines, &w.hLines,
                                        vkip::kLinesCollect | vkip::kLinesStatistical, 0, s.thin ? 1 : 0,
                                        flag ? flag : &crossing));
  }
  VKIP_TRY(ToGrey(w.work.get()));
  const int64_t nH = w.hLines ? w.hLines->count : 0, nV = w.vLines ? w.vLines->count : 0;
  w.lineProduct = ZoningLineProduct(nH, nV, w.page->dpiX);
  if (!tablesOnRuled) {
    vkip::ReleaseRuledTableData(w.vLines, w.hLines, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0);
    w.vLines = w.hLines = nullptr;
  }
  return VKIP_OK;
}

int FindRuledTables(AdvancedWork& w) {
  const Switches& s = w.sw;
  if (!s.quick && s.tables && s.ruled && RuledDetectorTakes(w.lineProduct)) {
    if (vkip::DetectRuledTables(w.page.get(), w.work.get(), w.vLines, w.hLines, &w.cells, &w.tables, &w.ruled,
                                s.thin ? 1 : 0) != VKIP_OK)
      return VKIP_ERR_FAIL;
    if (vkip::NestTableCells(w.ruled.cellCount, w.cells.data) == 0) return VKIP_ERR_FAIL;
    if (w.ruled.pageCopy) {
      w.ruledBitmap = w.tableBitmap = w.ruled.pageCopy;
      w.ruled.pageCopy = nullptr;
      VKIP_TRY(CombineImages(w.tableBitmap, 0, 0, w.W, w.H, w.work.get(), 0, 0, 0x1010));
      VKIP_TRY(ToGrey(w.tableBitmap));
      vkip::ExtractTableCheckBoxes(w.tableBitmap, &w.tables, w.ruled.tableCount, &w.extractedBoxes,
                                   &w.extractedCount, w.ruled.horizontalLines, s.thin ? 1 : 0, &w.cells);
    }
  }
  // A one-cell table lying almost wholly inside a larger live table is a
  // cell of it, not a table of its own.
  RuledTable* t = w.tables.data;
  const int32_t n = w.ruled.tableCount;
  auto usable = [&](int32_t i) { return t[i].absorbedBy == -1 && !t[i].dropped; };
  for (int32_t a = 0; a < n; ++a) {
    if (!usable(a) || t[a].cellCount != 1) continue;
    const RECT ra = vkip::TableRect(t[a]);
    for (int32_t b = 0; b < n; ++b) {
      if (b == a || !usable(b) || t[b].cellCount <= 1) continue;
      RECT in{};
      if (!IsEmptyIntersection(ra, vkip::TableRect(t[b]), &in) &&
          static_cast<double>(InclusiveArea(in)) > 0.98 * static_cast<double>(InclusiveArea(ra))) {
        t[a].dropped = 1;
        break;
      }
    }
  }
  w.T = 0;
  for (int32_t i = 0; i < n; ++i) w.T += usable(i) ? 1 : 0;

  // Very many lines: the dense area becomes one solid block for the
  // component pass instead of going through the table detector.
  if (!RuledDetectorTakes(w.lineProduct)) VKIP_TRY(FillDenseLineBlock(w.work.get(), nullptr));
  if (w.tableBitmap)
    vkip::EraseRuledTableLines(w.tableBitmap, w.ruled.horizontalLines, w.ruled.verticalLines, w.ruled.nH, w.ruled.nV,
                               &w.underlines, s.boxes ? 1 : 0);
  return VKIP_OK;
}

// ---------------------------------------------------------------- components

int RunComponentPass(AdvancedWork& w, int* flag) {
  const Switches& s = w.sw;
  if (w.T != 0 && w.tableBitmap && !s.noTableArea) {
    int32_t word = 0;
    CleanTableAreaBitmap(w.tableBitmap, &word, &w.areaBoxes, &w.areaBoxCount, w.ruled.checkBoxes,
                         w.ruled.checkBoxCount, s.thin ? 1 : 0, s.tracer ? 1 : 0);
  }
  const size_t cellsAcross = static_cast<size_t>((w.W + 15) / 16), cellsDown = static_cast<size_t>((w.H + 15) / 16);
  w.contextCells.reset(VK_ALLOC_ZEROED(cellsAcross * cellsDown, 1));
  if (!w.contextCells) return VKIP_ERR_FAIL;
  PreparePageGridContext(&w.context, w.W, w.H, w.contextCells.get());
  VKIP_TRY(CreateComponentBuckets(&w.store, w.W, w.H));
  w.storeMade = true;

  ZoningComponentSwitches cs{};
  cs.thinMode = s.thin ? 1 : 0;
  cs.checkBoxes = s.boxes ? 1 : 0;
  cs.tallExemption = s.noTableArea ? 1 : 0;
  cs.largeRule = s.picture ? 1 : 0;
  cs.tracerValue = s.tracer ? 1 : 0;
  cs.minMaxFilter = s.quick ? 1 : 0;
  VKIP_TRY(BuildZoningComponents(w.work.get(), &w.context, cs, &w.pass));
  if (w.pass.solidCount != 0) {
    w.solid.reset(VK_ALLOC(static_cast<size_t>(w.pass.solidCount), sizeof(RECT)));
    if (!w.solid) return VKIP_ERR_FAIL;
    for (int32_t i = 0; i < w.pass.count && w.solidCount < w.pass.solidCount; ++i)
      if (w.pass.components[i].isSolid) w.solid[w.solidCount++] = ComponentRect(w.pass.components[i]);
  }
  if (w.pass.preFiltered == 1 && flag) *flag = 1;
  w.dithered = w.pass.preFiltered;

  if (!s.quick)
    VKIP_TRY(FindDottedLineGroups(w.pass.components, w.pass.count, w.pass.speckCount, w.W, w.H, &w.dotted,
                                  &w.dottedCount, &w.dots, &w.dotCount));
  return FileTextSizedComponents(&w.store, w.pass.components, w.pass.count, 1, 1);
}

// ---------------------------------------------------------------- line and column stages

int RunColumnStages(AdvancedWork& w) {
  const Switches& s = w.sw;
  ZoningComponent* c = w.pass.components;
  const int32_t n = w.pass.count;
  const bool largeOrGraphic = w.pass.largeCount > 0 || w.pass.graphicCount > 0;
  if (largeOrGraphic) ClassifyLargeComponents(n, c, w.W, w.H, s.picture ? 1 : 0);
  // The bands serve the text lines, which the statistics mode ends before.
  if (w.dotCount == 0 && !s.statistics) {
    VKIP_TRY(vkip::FindEdgeBands(w.work.get(), 0, &w.store, &w.rightBand, &w.leftBand, &w.rightEdge, &w.leftEdge,
                                 &w.uniform));
  }
  int unused = 0;
  LinkComponentsAlongRows(&w.store, w.W, w.H, &unused);
  if (largeOrGraphic) {
    PruneComponentLinks(c, n, w.W, w.H);
    w.bigCount = ClassifyBigComponents(c, n, w.W, w.H, s.thin ? 1 : 0);
  }
  return VKIP_OK;
}

// ---------------------------------------------------------------- text analysis

int BuildLines(AdvancedWork& w, BitmapRecord* caller) {
  const Switches& s = w.sw;
  ZoningComponent* c = w.pass.components;
  const int32_t n = w.pass.count;
  int chains = 0, singles = 0;
  CountComponentGroups(w.work.get(), c, n, &chains, &singles);
  w.groupCount = chains + singles;
  w.groups.reset(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(w.groupCount, 1)), sizeof(ComponentGroup)));
  if (!w.groups) return VKIP_ERR_FAIL;
  BuildComponentGroups(w.groups.get(), c, n);
  if (w.bigCount == 0) {
    for (int32_t i = 0; i < w.groupCount; ++i) w.groups[i].groupClass = 0;
  } else {
    MarkGroupsOnGraphics(n, c, w.groups.get(), w.groupCount, w.W, w.H);
  }
  VKIP_TRY(FileGroupedComponents(&w.store, c, n));
  LinkGroupsAlongRows(&w.store, w.W, w.H);
  KeepBestPredecessor(w.groups.get(), w.groupCount);
  int multi = 0, single = 0;
  SummarizeTextLines(w.groups.get(), w.groupCount, &multi, &single);
  w.lineCount = multi + single;
  w.baseLines.reset(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(w.lineCount, 1)), sizeof(TextLineRecord)));
  if (!w.baseLines) return VKIP_ERR_FAIL;
  w.lines = w.baseLines.get();
  const int largest = BuildTextLines(w.lines, w.groups.get(), w.groupCount);
  VKIP_TRY(FileComponentsByLineTop(&w.store, c, n));

  TextLineRecord* extra = nullptr;
  int largestOut = 0;
  const int added = MergeTextLines(&w.store, w.W, w.H, largest, &extra, &largestOut);
  ScopedBlock<TextLineRecord> extraHolder(extra);
  if (added > 0) {
    auto* all = static_cast<TextLineRecord*>(
        VK_ALLOC(static_cast<size_t>(w.lineCount) + static_cast<size_t>(added), sizeof(TextLineRecord)));
    if (!all) return VKIP_ERR_FAIL;
    if (w.lineCount > 0) std::memcpy(all, w.lines, static_cast<size_t>(w.lineCount) * sizeof(TextLineRecord));
    std::memcpy(all + w.lineCount, extra, static_cast<size_t>(added) * sizeof(TextLineRecord));
    w.lineCount += added;
    w.lines = all;
    w.baseLines.reset();
    for (int32_t i = 0; i < w.lineCount; ++i)
      if (w.lines[i].firstGroup) w.lines[i].firstGroup->line = &w.lines[i];
  }
  if (w.bigCount != 0) {
    if (FileLinesByTop(&w.store, w.lines, w.lineCount) == VKIP_OK) LinkLinesVertically(&w.store, w.W, w.H);
    MarkLinesInBigComponents(n, c, w.lines, w.lineCount);
    MeasureLineDistances(w.lines, w.lineCount);
  }
  w.hA = AverageLineHeight(w.lines, w.lineCount, &w.hWeight);
  if ((w.W < 3000 && w.H < 3000) || caller->dpiX < 300)
    MergeSideBySideLines(w.W, w.lines, w.lineCount, w.rightBand, w.leftBand);
  if (w.bigCount != 0 && !s.thin) {
    if (w.pass.greyCopy) {
      const BitmapRecord* grey =
          (w.pass.greyCopy->stateFlags & VKB_STATE_ALLOCATED) && w.pass.greyCopy->bitDepth == 8 ? w.pass.greyCopy
                                                                                               : w.work.get();
      DropLinesOnGraphics(grey, n, c, w.lines, w.lineCount, w.W, w.H, w.hA, w.hWeight, s.picture ? 1 : 0);
    } else {
      // A grey copy of the page, made only if a line reaches the ring test
      // (a full 8-bit page, on a large page the largest block of the call).
      struct LazyGrey {
        const BitmapRecord* page;
        WorkingBitmap own;
      } lazy{caller, {}};
      const GreyPageSource source{[](void* context) -> const BitmapRecord* {
                                    auto* l = static_cast<LazyGrey*>(context);
                                    if (l->own.Duplicate(l->page) != VKIP_OK || ToGrey(l->own.get()) != VKIP_OK)
                                      return nullptr;
                                    return l->own.get();
                                  },
                                  &lazy};
      DropLinesOnGraphics(source, n, c, w.lines, w.lineCount, w.W, w.H, w.hA, w.hWeight, s.picture ? 1 : 0);
    }
    DropLinesInsideGraphics(n, c, w.lines, w.lineCount, w.W, w.H);
  }
  int shortLines = 0, longLines = 0;
  TrimEdgeLines(w.lines, w.lineCount, w.W, w.H, w.hA, &shortLines, &longLines);
  w.trimFlag = shortLines > 500 && shortLines > 10 * longLines ? 1 : 0;
  return VKIP_OK;
}

void AbsorbThinLinesOnUnderlines(AdvancedWork& w) {
  if (w.hA <= 20) return;
  const UnderlineNode* node = &w.underlines.first;
  for (int32_t k = 0; k < w.underlines.count && node; ++k, node = node->next) {
    if (node->removed) continue;
    const RECT g{node->rect.left - 1, node->rect.top - 1, node->rect.right + 1, node->rect.bottom + 1};
    for (int32_t i = 0; i < w.lineCount; ++i) {
      TextLineRecord& l = w.lines[i];
      if (l.isAbsorbed || l.height >= 4) continue;
      if (g.top < l.bottom && g.bottom > l.top && g.left < l.right && g.right > l.left) l.isAbsorbed = 1;
    }
  }
}

int ClassifyText(AdvancedWork& w) {
  const Switches& s = w.sw;
  if (!s.text) w.uniform = 0;
  AbsorbThinLinesOnUnderlines(w);
  int64_t cellHeights = 0;
  for (int32_t i = 0; i < w.ruled.cellCount; ++i) cellHeights += w.cells.data[i].bottom - w.cells.data[i].top + 1;
  TextBlockInputs in{};
  in.w = w.W;
  in.h = w.H;
  in.averageHeight = w.hA;
  in.trimFlag = w.trimFlag;
  in.rightEdge = w.rightBand;
  in.leftEdge = w.leftBand;
  in.rightFraction = w.rightEdge;
  in.leftFraction = w.leftEdge;
  in.dithered = w.pass.preFiltered;
  in.tallExemption = s.noTableArea ? 1 : 0;
  in.candidates = w.graphics.get();
  in.candidateCount = w.graphicCount;
  in.thinMode = s.thin ? 1 : 0;
  in.store = &w.store;
  in.uniform = w.uniform;
  in.tables = s.tables ? 1 : 0;
  in.excluded = w.dots;
  in.excludedCount = w.dotCount;
  in.averageCellHeight = w.ruled.cellCount > 0 ? static_cast<int32_t>(cellHeights / w.ruled.cellCount) : 0;
  in.solid = w.solid.get();
  in.solidCount = w.solidCount;
  ZoningComponent* blocks = w.buffer ? w.buffer.get() : w.pass.components;
  TextBlockMeasures out{};
  out.statASum = w.S;
  BuildTextBlocks(w.lines, w.lineCount, blocks, in, &out);
  w.blocksInBuffer = w.buffer.get() != nullptr;
  w.componentCount = out.blockCount;
  w.P = out.statCSum;
  w.S = out.statASum;
  w.L = out.componentSum;
  w.R = out.smallLineRatio;
  int weight = 0;
  w.N = AverageLineHeight(w.lines, w.lineCount, &weight);
  return VKIP_OK;
}


// ---------------------------------------------------------------- output stage

// Marks the page dithered: the grey pre-filter runs on the working copy and,
// when the ruled-table detector made tables, on the table bitmap.
void MarkDithered(AdvancedWork& w, int value) {
  w.dithered = 1;
  PrefilterGrayPage(w.work.get(), value);
  if (w.ruled.tableCount >= 1 && w.tableBitmap) PrefilterGrayPage(w.tableBitmap, value);
}

void DecideDithered(AdvancedWork& w) {
  if (w.dithered != 0) return;
  const int32_t K = w.context.rejected;
  const int32_t PL = w.P / std::max(w.L, 1);
  const int32_t N = w.N, L = w.L;
  if ((w.R > 45.0f || K > 0) && (N > 15 || L < 50) && PL < 10) {
    if (N < 10 && L < 100 && PL < 5) {
      BlankBitmap(w.work.get());
      return;
    }
    if (L < 100 && PL < 2) return;
    const bool manyPerBlock =
        L == 0 ? w.componentCount > 0 : static_cast<float>(w.componentCount) / static_cast<float>(L) > 0.5f;
    if (manyPerBlock) return;
    MarkDithered(w, 1);
    return;
  }
  if ((w.R > 90.0f || K > 0) && N > 20 && PL < 5) {
    MarkDithered(w, 1);
  } else if (w.R > 150.0f && N > 15 && PL < 4) {
    MarkDithered(w, N > 20 ? 1 : 0);
  } else if (w.R > 1000.0f && PL < 2) {
    MarkDithered(w, N > 20 ? 1 : 0);
  }
}

// Clears every component, or those matching the rule.
template <class Rule>
void ClearComponents(AdvancedWork& w, Rule rule) {
  for (int32_t i = 0; i < w.componentCount; ++i)
    if (rule(w.pass.components[i])) ClearComponentRect(&w.pass.components[i]);
}

void CleanComponents(AdvancedWork& w, float* X, float* Y) {
  const int32_t L = w.L, G = w.componentCount;
  if (L == 0) return;
  bool cleared = false;
  if (L > 20) {
    *Y = static_cast<float>(w.P) / static_cast<float>(L);
    *X = static_cast<float>(w.Z) / static_cast<float>(L);
    if (*X > 1.0f || *Y > 1.0f) {
      const float perComponent = G == 0 ? 0.0f : static_cast<float>(L) / static_cast<float>(G);
      if (G != 0 && perComponent < 3.0f && G < 20 && static_cast<float>(w.S + w.P) / static_cast<float>(L) > 2.0f) {
        ClearComponents(w, [](const ZoningComponent&) { return true; });
      } else {
        ClearComponents(w, [](const ZoningComponent& c) {
          const int32_t h = c.bottom - c.top + 1, wd = c.right - c.left + 1;
          return c.onBigComponent && static_cast<float>(h) / static_cast<float>(std::max(wd, 1)) < 0.2f && h < 13;
        });
      }
      cleared = true;
    }
  }
  if (!cleared && L > 500 && (w.S == 0 || static_cast<float>(L) / static_cast<float>(w.S) > 15.0f) && w.N >= 26 &&
      w.N <= 29)
    ClearComponents(w, [](const ZoningComponent&) { return true; });
  if (*X > 4.0f) {
    for (int32_t i = 0; i < w.componentCount; ++i) {
      ZoningComponent& c = w.pass.components[i];
      if (c.topKept != 0) continue;
      const int32_t raised = c.top - (c.bottom - c.top + 1) / 2;
      if (raised > 2) {
        c.top = raised;
        ResizeComponent(&c);
      }
    }
  }
}

void DropCandidatesInsideComponents(AdvancedWork& w) {
  int32_t kept = 0;
  for (int32_t g = 0; g < w.graphicCount; ++g) {
    const ZoneCandidate& q = w.graphics[g];
    bool inside = false;
    for (int32_t i = 0; i < w.componentCount && !inside; ++i) {
      const ZoningComponent& c = w.pass.components[i];
      inside = q.left >= c.left && q.right <= c.right && q.top >= c.top && q.bottom <= c.bottom;
    }
    if (!inside) w.graphics[kept++] = q;
  }
  w.graphicCount = kept;
}

void SetPageTypes(AdvancedWork& w, float X, float Y, int* ditheringType, int* dotMatrixType) {
  w.D = 100000.0f;
  if (!ditheringType || w.dithered != 0) return;
  *ditheringType = 0;
  if (X > 0.9f || Y > 0.9f) {
    w.D = static_cast<float>(w.pass.inkTotal) / static_cast<float>(std::max(w.pass.holes23Count, 1));
    *ditheringType = X > Y ? 2 : 1;
  } else if (dotMatrixType && !w.sw.thin) {
    *dotMatrixType = 1;
    if (w.context.componentsClosed > 100 &&
        static_cast<int64_t>(100) * w.context.smallOrElongated / w.context.componentsClosed > 45) {
      w.context.word19 = 1;
      *dotMatrixType = 0;
    }
  }
}

bool MeetsRegion(const AdvancedWork& w, const RECT& r) { return !IsEmptyIntersection(r, w.region, nullptr); }

// A region that covers only pictures becomes a component of its own.
void AddRegionComponent(AdvancedWork& w) {
  if (!w.hadRegion) return;
  for (int32_t i = 0; i < w.componentCount; ++i)
    if (MeetsRegion(w, ComponentRect(w.pass.components[i]))) return;
  for (int32_t i = 0; i < w.ruled.tableCount; ++i) {
    const RuledTable& t = w.tables.data[i];
    if (t.absorbedBy == -1 && !t.dropped && MeetsRegion(w, vkip::TableRect(t))) return;
  }
  bool picture = false;
  for (int32_t g = 0; g < w.graphicCount && !picture; ++g) {
    const ZoneCandidate& q = w.graphics[g];
    picture = MeetsRegion(w, RECT{q.left, q.top, q.right, q.bottom});
  }
  if (!picture || w.componentCount >= w.pass.capacity) return;
  ZoningComponent& c = w.pass.components[w.componentCount++];
  std::memset(&c, 0, sizeof c);
  c.left = w.region.left, c.top = w.region.top, c.right = w.region.right, c.bottom = w.region.bottom;
  ResizeComponent(&c);
}

// The returned page of output mode 4: the working copy made 1-bit, with the
// graphic candidates painted white. The copy is made first and only then
// put in place of the page.
int ReturnWorkingPage(AdvancedWork& w) {
  if (w.work->bitDepth == 1) return VKIP_OK;
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(w.work.get()));
  BitmapRecord* C = copy.get();
  int r = Muted([&] { return ChangeBitsPerPixel(C, C, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); });
  if (r != VKIP_OK) return r;
  VKIP_TRY(copy.HandOverTo(w.page.get()));
  if (ImageHasRegion(w.page.get())) ClearImageRegion(w.page.get());
  for (int32_t g = 0; g < w.graphicCount; ++g) {
    const ZoneCandidate& q = w.graphics[g];
    r = FillRect(w.page.get(), RECT{q.left, q.top, q.right, q.bottom}, 0xFFFFFF);
  }
  return r;
}

int ReturnPage(AdvancedWork& w, int* ditheringType, bool modeTwo, int32_t* builderGraphics) {
  BitmapRecord* page = w.page.get();
  if (!modeTwo) return ReturnWorkingPage(w);
  if (page->bitDepth != 1)
    VKIP_TRY(Muted([&] { return ChangeBitsPerPixel(page, page, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  if (ditheringType && *ditheringType != 0 && w.D < 3200.0f && w.T == 0) {
    *ditheringType = 0;
    return Muted([&] { return V_MinFilterBitmap(page, 3, 0); });
  }
  if (ditheringType && *ditheringType == 1 && w.T == 0) {
    // A dithered page without tables is left as it is and makes no
    // graphic zone.
    *builderGraphics = 0;
    return VKIP_OK;
  }
  VKIP_TRY(DrawComponentImage(&w.store, w.W, w.H, w.work.get(), page));
  ReleaseComponentBuckets(&w.store);
  w.storeMade = false;
  if (ImageHasRegion(page)) ClearImageRegion(page);
  return VKIP_OK;
}

struct Outputs {
  VEXAZONEDATA** zones;
  int* zoneCount;
  ZoneCallback callback;
  void* userData;
  int* ditheringType;
  int* dotMatrixType;
  RECT** underlines;
  int* underlineCount;
  BitmapRecord** tableBitmap;
  RECT** checkBoxes;
  int* checkBoxCount;
  int** underlineTypes;
  int* flag;
};

int OutputStage(AdvancedWork& w, const Outputs& o) {
  const Switches& s = w.sw;
  DecideDithered(w);
  if (w.blocksInBuffer) {
    const int32_t n = std::min(w.componentCount, w.pass.capacity);
    if (n > 0) std::memcpy(w.pass.components, w.buffer.get(), static_cast<size_t>(n) * sizeof(ZoningComponent));
    w.componentCount = n;
    w.buffer.reset();
    w.blocksInBuffer = false;
  }
  if (!s.thin && w.pass.components) w.Z = SumCoarseInk(w.pass.components, w.componentCount, &w.context);
  float X = 0.0f, Y = 0.0f;
  CleanComponents(w, &X, &Y);
  if (w.dithered == 1) ClearComponents(w, [](const ZoningComponent& c) { return c.height < 10; });
  if (!s.thin) DropCandidatesInsideComponents(w);

  int32_t builderGraphics = w.graphicCount;
  if (!s.text) {
    // With text not asked the returned page is white: the zones carry
    // everything the caller asked for.
    VKIP_TRY(Muted([&] { return FillImage(w.page.get(), 0xFFFFFF); }));
  } else {
    SetPageTypes(w, X, Y, o.ditheringType, o.dotMatrixType);
    bool modeTwo = w.mode == 2;
    bool refile = true;
    if (s.thin && w.mode == 4) {
      refile = false;
      int64_t area = 0;
      for (int32_t g = 0; g < w.graphicCount; ++g) {
        const ZoneCandidate& q = w.graphics[g];
        area += InclusiveArea(RECT{q.left, q.top, q.right, q.bottom});
      }
      modeTwo = static_cast<double>(area) > 0.8 * static_cast<double>(w.W) * w.H;
    }
    if (refile) {
      w.componentCount = SplitOverlappingComponents(w.pass.components, w.componentCount, w.pass.capacity);
      AddRegionComponent(w);
      VKIP_TRY(FileLiveComponents(&w.store, w.pass.components, w.componentCount));
    }
    VKIP_TRY(ReturnPage(w, o.ditheringType, modeTwo, &builderGraphics));
  }

  SplitOverlappingCandidates(w.page.get(), w.grid.tables, &w.grid.tableCount);
  SplitOverlappingCandidates(w.page.get(), w.grid.tables, &w.grid.tableCount);
  DropSlimCandidates(w.page.get(), w.grid.tables, &w.grid.tableCount);

  int underlineCount = 0;
  int* underlineCountOut = o.underlines && o.underlineCount ? &underlineCount : nullptr;
  const int r = BuildZonesAdvanced(
      &w.zones, s.options & 0xF, &w.zoneCount, o.callback, o.userData, w.graphics.get(), builderGraphics,
      w.grid.releaseCopy, w.grid.tables, w.grid.tableCount, w.W, w.H, &w.underlines,
      underlineCountOut ? o.underlines : nullptr, underlineCountOut, w.tableBitmap, w.tables.data, w.ruled.tableCount,
      w.T, s.ruled ? 1 : 0, w.cells.data, w.ruled.cellCount, underlineCountOut ? o.underlineTypes : nullptr,
      s.noTableArea ? 1 : 0, s.thin ? 1 : 0, w.dottedCount, w.dotted);
  if (underlineCountOut) *o.underlineCount = underlineCount;
  if (o.flag && (underlineCount > 0 || w.T > 0 || w.ruled.cellCount > 0)) *o.flag = 1;
  if (r != VKIP_OK) return r;
  if (o.tableBitmap) {
    if (w.ruled.tableCount >= 1 && w.ruledBitmap) {
      if (ImageHasRegion(w.ruledBitmap)) ClearImageRegion(w.ruledBitmap);
      *o.tableBitmap = w.ruledBitmap;
      w.ruledBitmap = w.tableBitmap = nullptr;
    } else {
      *o.tableBitmap = nullptr;
    }
  }
  return VKIP_OK;
}

// ---------------------------------------------------------------- stages of the candidate and reduced modes

int RunCheckBoxStage(AdvancedWork& w, const Outputs& o) {
  CheckBoxSources src{};
  src.tableArea = w.areaBoxes;
  src.tableAreaCount = w.areaBoxes ? w.areaBoxCount : 0;
  src.components = w.pass.checkBoxes;
  src.componentCount = w.pass.checkBoxes ? w.pass.checkBoxCount : 0;
  src.ruledTables = w.ruled.checkBoxes;
  src.ruledTableCount = w.ruled.checkBoxes ? w.ruled.checkBoxCount : 0;
  src.tableBoxes = w.extractedBoxes;
  src.tableBoxCount = w.extractedBoxes ? w.extractedCount : 0;
  const bool out = o.checkBoxes && o.checkBoxCount;
  return BuildCheckBoxCandidates(src, &w.store, w.W, w.H, w.work.get(), w.tableBitmap, w.T,
                                 static_cast<int>(w.sw.options), out ? &w.boxRects : nullptr,
                                 out ? &w.boxRectCount : nullptr);
}

int RunGraphicStage(AdvancedWork& w) {
  ZoneCandidate* graphics = nullptr;
  int count = 0;
  int T = w.T;
  // The candidates grow over the caller's page (1-bit here, with every
  // speck the tracer passes over still in place).
  const int r = BuildGraphicCandidates(w.pass.components, w.pass.count, w.page.get(), w.W, w.H,
                                       static_cast<int>(w.sw.options), w.ruled.tableCount > 0 ? w.tables.data : nullptr,
                                       w.ruled.tableCount, &T, w.tableBitmap, &w.underlines, &graphics, &count);
  w.graphics.reset(graphics);
  w.graphicCount = graphics ? count : 0;
  w.T = T;
  return r;
}

void RunFinalGraphicRules(AdvancedWork& w) {
  int count = w.graphicCount, components = w.componentCount, N = w.N;
  ApplyFinalGraphicRules(w.graphics.get(), &count, w.W, w.H, static_cast<int>(w.sw.options), w.lines, w.lineCount,
                         &components, &N);
  w.graphicCount = count;
  w.componentCount = components;
  w.N = N;
}

// The statistics and quick modes answer with counts and rectangles of the
// components instead of zones; their page is the prepared copy.
int RunReducedMode(AdvancedWork& w, const Outputs& o) {
  if (w.sw.statistics)
    return RunZoningStatisticsMode(w.pass.components, w.pass.count, o.zoneCount, o.ditheringType, o.dotMatrixType,
                                   o.underlineCount, o.checkBoxes);
  return RunZoningQuickMode(w.page.get(), w.work.get(), w.pass.components, w.pass.count, w.sw.options, o.zones,
                            o.zoneCount, o.ditheringType, o.dotMatrixType, o.underlines, o.underlineCount,
                            o.checkBoxes, o.checkBoxCount, o.underlineTypes);
}

// ---------------------------------------------------------------- the stages in order

// Every stage up to the output stage; *done is set when a reduced mode
// answered the call (its result is returned).
int RunStages(AdvancedWork& w, const Outputs& o, bool* done) {
  const Switches& s = w.sw;
  VKIP_TRY(StartWork(w));

  if (s.tables && !s.ruled) {
    VKIP_TRY(RunGridTablePath(w.page.get(), w.work.get(), s.options, w.small ? 1 : 0, &w.grid));
    if (w.grid.tableCount > 0 && (w.grid.tableBitmap.stateFlags & VKB_STATE_ALLOCATED))
      w.tableBitmap = &w.grid.tableBitmap;
  }
  VKIP_TRY(FindLines(w, o.flag));
  VKIP_TRY(FindRuledTables(w));
  if (!s.text && !s.graphic && !s.boxes) {
    w.mode = s.thin ? 4 : 2;
    return VKIP_OK;
  }
  ThinPageCorners(w.work.get());
  VKIP_TRY(w.frame.Report(65));

  VKIP_TRY(RunComponentPass(w, o.flag));
  w.componentCount = w.pass.count;
  if (!s.quick) {
    VKIP_TRY(RunCheckBoxStage(w, o));
    w.RestoreCallback();
    VKIP_TRY(w.frame.Report(85));
    VKIP_TRY(RunColumnStages(w));
  } else {
    int unused = 0;
    LinkComponentsAlongRows(&w.store, w.W, w.H, &unused);
    if (w.pass.largeCount > 0 || w.pass.graphicCount > 0) {
      PruneComponentLinks(w.pass.components, w.pass.count, w.W, w.H);
      w.bigCount = ClassifyBigComponents(w.pass.components, w.pass.count, w.W, w.H, s.thin ? 1 : 0);
    }
  }
  VKIP_TRY(RunGraphicStage(w));

  w.mode = s.thin ? 4 : 2;
  if (!s.text && !s.boxes) return VKIP_OK;
  if (s.thin && !(w.graphicCount == 1 && (w.graphics[0].right - w.graphics[0].left + 1) /
                                                 std::max(w.graphics[0].bottom - w.graphics[0].top + 1, 1) >
                                             7)) {
    if (s.text) EraseEdgeStrips(w.pass.components, w.pass.count, w.work.get());
    return VKIP_OK;
  }
  w.mode = 2;
  if (s.statistics || s.quick) {
    *done = true;
    w.RestoreCallback();
    return RunReducedMode(w, o);
  }
  VKIP_TRY(BuildLines(w, w.page.get()));
  w.buffer.reset(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(w.lineCount, 1)), sizeof(ZoningComponent)));
  if (s.verdict) {
    *done = true;
    return HasTextLines(w.lines, w.lineCount, w.W, w.H) == 1 ? 1 : 0;
  }
  VKIP_TRY(ClassifyText(w));
  RunFinalGraphicRules(w);
  return VKIP_OK;
}

}  // namespace

int64_t ZoningLineProduct(int64_t horizontalLines, int64_t verticalLines, int dpiX) {
  return horizontalLines * verticalLines * (dpiX > 150 ? 1 : 4);
}

bool RuledDetectorTakes(int64_t lineProduct) { return lineProduct <= kLineProductLimit; }

int AutoZoneAdvanced(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* zoneCount, uint32_t options,
                     ZoneCallback callback, void* userData, int* ditheringType, int* dotMatrixType, RECT** underlines,
                     int* underlineCount, BitmapRecord** tableBitmap, RECT** checkBoxes, int* checkBoxCount,
                     int** underlineTypes, int* flag) {
  if (flag) *flag = 0;
  VKIP_TRY(CheckPage(bitmap));
  AdvancedWork w(options);
  // The caller's region is removed and not put back: the zones describe
  // the page as a whole; its rectangle only serves the region rule of the
  // output stage.
  VKIP_TRY(PreparePage(bitmap, w));
  const Outputs o{zones,          zoneCount,  callback,      userData,       ditheringType, dotMatrixType, underlines,
                  underlineCount, tableBitmap, checkBoxes,   checkBoxCount,  underlineTypes, flag};
  bool done = false;
  int r = RunStages(w, o, &done);
  if (!done && r == VKIP_OK) r = OutputStage(w, o);
  w.RestoreCallback();
  if (r < 0) return r;
  // Success: the prepared page replaces the caller's bitmap (this cannot
  // fail: the record size was checked), and the caller's region goes.
  const int handed = w.page.HasData() ? w.page.HandOverTo(bitmap) : VKIP_OK;
  if (handed != VKIP_OK) return handed;
  if (ImageHasRegion(bitmap)) ClearImageRegion(bitmap);
  if (!done) {
    if (w.zones && zones && zoneCount) {
      *zones = w.zones;
      *zoneCount = w.zoneCount;
      w.zones = nullptr;
      w.zoneCount = 0;
    }
    w.HandOverCheckBoxes(checkBoxes, checkBoxCount);
  }
  return r;
}

}  // namespace vkip_zoning
