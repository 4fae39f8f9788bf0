// The component pass of the advanced zoning engine: the page's connected
// components traced once (and again after a pre-filter on speckled or
// overflowing pages), turned into ZoningComponent records with their size,
// text, solid, large and graphic flags.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vkipcore_frame.h"
#include "vkipcore_zones.h"
#include "vkipcore_zoning_components.h"

namespace vkip_zoning {

namespace {

// One traced component as the pass keeps it between freeing the tracer's
// list and building the records.
struct TracedItem {
  // The edges are inclusive: a component from left 10 to right 12 is three columns wide, which is
  // why widths and heights further down are computed with + 1.
  int32_t left, top, right, bottom;
  // BuildZoningComponents copies these in one block starting at the record's edges field and reads
  // them by position: words[1] is the ink count, words[2] and words[3] the inner counts, words[6]
  // the hole count. The order must stay that of the record.
  int32_t words[7]; /* the tracer's words 4..10 */
  int32_t boxFlag;
};

// Appends a component to a list: the empty last node takes it and a new
// empty node follows. false without memory (the list is unchanged).
bool AppendToList(ComponentListNode** last, ZoningComponent* c) {
  auto* node = static_cast<ComponentListNode*>(VK_ALLOC_ZEROED(1, sizeof(ComponentListNode)));
  if (!node) return false;
  (*last)->component = c;
  (*last)->next = node;
  *last = node;
  return true;
}

// Frees whatever a failed pass had handed out and zeroes the outputs.
int Fail(ZoningComponentPass* out) {
  FreeZoningComponentOutputs(out);
  return VKIP_ERR_FAIL;
}

// Traces the page into a fresh list hung on anchor. 1 or 0.
int Trace(BitmapRecord* page, TraceWorkRecord* anchor, ComponentRecord** chain, int* count, PageGridContext* ctx,
          int mode, int tracerValue) {
  std::memset(anchor, 0, sizeof *anchor);
  *chain = nullptr;
  *count = 0;
  ComponentRecord* cursor = anchor;
  return vkip::Muted([&] {
    return FindComponentRects(page, count, &cursor, chain, 0, ctx, mode, 0, nullptr, nullptr, tracerValue, 0);
  });
}

// The speckle rule of the pre-filter decision on the first trace.
bool NeedsPrefilter(const PageGridContext& s, int traced) {
  // The tests for nonzero counts make a page that lacks one of these outline kinds count as not
  // speckled. With 1000 tiny specks the rule wants fewer than 50 tiny holes and fewer than about
  // 2857 larger outlines.
  const bool speckled = s.tinySpecks != 0 && s.tinyHoles < 0.05f * s.tinySpecks && s.innerWithoutJunctions != 0 &&
                        s.innerWithJunctions > 0.25f * s.innerWithoutJunctions && s.largerOutlines != 0 &&
                        s.tinySpecks > 0.35f * s.largerOutlines && s.innerWithJunctions != 0 &&
                        s.sumJunctions > 1.4f * s.innerWithJunctions && s.maxJunctions >= 7;
  // One rejected component is enough by itself; a large number of specks counts only together with
  // at least 15001 traced components.
  return speckled || s.rejected >= 1 || (s.tinySpecks >= 11001 && traced >= 15001);
}

void FreeGreyCopy(BitmapRecord** copy) {
  if (!*copy) return;
  // Pixel data is released only when the record carries the allocated bit; the record itself is
  // freed either way, and the pointer is cleared so that a second call does nothing.
  if ((*copy)->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(*copy);
  VK_FREE(*copy);
  *copy = nullptr;
}

// A grey copy of the page, or null when any step fails.
BitmapRecord* MakeGreyCopy(const BitmapRecord* page) {
  auto* copy = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  if (!copy) return nullptr;
  copy->stateFlags &= ~VKB_STATE_ALLOCATED;
  const bool ok = vkip::Muted([&] {
    if (DuplicateImage(copy, page, VKB_BITMAP_RECORD_SIZE) != VKIP_OK) return false;
    if (copy->bitDepth == 8 && copy->channelOrder == 2) return true;
    return ConvertToGray(copy, 8) == VKIP_OK;
  });
  // FreeGreyCopy also nulls the local pointer, so the return below hands out null after a failure.
  if (!ok) FreeGreyCopy(&copy);
  return copy;
}

// Filters the page in place for the second trace. 1, or -1 when a filter
// fails.
int Prefilter(BitmapRecord* page, const BitmapRecord* grey, int minMaxFilter) {
  if (minMaxFilter) {
    const int rc = vkip::Muted([&] {
      const int r = V_MinFilterBitmap(page, 3, 0);
      return r == VKIP_OK ? V_MaxFilterBitmap(page, 3, 0) : r;
    });
    return rc == VKIP_OK ? VKIP_OK : VKIP_ERR_FAIL;
  }
  if (ApplyPrefilterMaximum(page, 1) != VKIP_OK) return VKIP_ERR_FAIL;
  ReconstructFromReference(page, grey);
  return VKIP_OK;
}

}  // namespace

void PreparePageGridContext(PageGridContext* context, int width, int height, uint8_t* cells) {
  std::memset(context, 0, sizeof *context);
  context->pageWidth = width;
  context->pageHeight = height;
  // Cells are 16 pixels square and a partial cell at the edge counts: width 1700 gives 1715 / 16 =
  // 107 cells. The caller's cells array must hold cellsAcross * cellsDown bytes.
  context->cellsAcross = (width + 15) / 16;
  context->cellsDown = (height + 15) / 16;
  context->lastCell = context->cellsAcross * context->cellsDown - 1;
  context->innerLeft = width / 10;
  context->innerRight = width - width / 10;
  context->innerTop = height / 10;
  context->innerBottom = height - height / 10;
  context->cells = cells;
  // keepTiny is set for height to width ratios between about 1.26 and 1.29, so 1700 by 2168
  // (1.2753) qualifies; a width of zero yields ratio 0 and leaves it off.
  const float ratio = width > 0 ? static_cast<float>(height) / static_cast<float>(width) : 0.0f;
  context->keepTiny = std::fabs(ratio - 1.275f) < 0.015f ? 1 : 0;
}

// For a 1700 by 2200 page the shorter side gives small 4 and speck 10, the area is 3740000,
// largeArea is 103888 (83111 in thin mode) and graphicArea 6233. On small pages the floors 27777
// and 2000 hold, the first only outside thin mode.
ZoningSizeLevels ComputeZoningSizeLevels(int width, int height, int thinMode) {
  ZoningSizeLevels s{};
  const int m = std::min(width, height);
  s.small = m < 1000 ? 3 : m < 2000 ? 4 : m < 3000 ? 5 : m < 4000 ? 10 : 15;
  s.speck = m < 1000 ? 4 : m < 1500 ? 7 : m < 3000 ? 10 : m < 4000 ? 12 : 15;
  s.pageArea = static_cast<int64_t>(width) * height;
  s.largeArea = thinMode ? s.pageArea / 45 : std::max<int64_t>(s.pageArea, 1000000) / 36;
  s.graphicArea = std::max<int64_t>(s.pageArea / 600, 2000);
  s.pageWidth = width;
  return s;
}

float ComponentDensity(int32_t ink, int32_t width, int32_t height) {
  // The divisor would be zero for a component one pixel wide or high. Infinity passes the "density
  // above" tests of the classifiers and fails the "density below" ones.
  if (width <= 1 || height <= 1) return std::numeric_limits<float>::infinity();
  return static_cast<float>(ink) / (static_cast<float>(width - 1) * static_cast<float>(height - 1));
}

// Expects textClass to be 1 on entry, since it writes only 0 or 2. The fields are set on the
// component itself, and the returned flags tell the caller which counters and lists to update.
int ClassifyZoningComponent(ZoningComponent* c, const ZoningSizeLevels& levels, const ZoningComponentSwitches& sw) {
  int flags = 0;
  const bool thin = sw.thinMode == 1;
  const bool largeRule = sw.largeRule == 1;
  if (c->width <= levels.speck && c->height <= levels.speck && c->innerCountA == 0 && c->innerCountB == 0) {
    c->isSpeck = 1;
    flags |= kComponentSpeck;
  }
  // Small components leave here, after the speck test but before the rest, so they keep textClass
  // 1 and get no solid, large or graphic flag. tallExemption lifts only the height condition.
  if (c->width < levels.small || (c->height < levels.small && sw.tallExemption == 0)) {
    c->isSmall = 1;
    return flags;
  }
  if ((sw.tallExemption == 0 && c->aspect < 0.15f) || c->innerCountA >= 20) c->textClass = 0;
  // Runs after the line above and overrides it: with tallExemption 0, a piece 200 wide and 10 high
  // has aspect 0.05, is first set to class 0 and ends as class 2.
  if ((c->height < 40 && c->aspect < 1.0f / 15.0f) || c->aspect > 10.7f) c->textClass = 2;
  if (c->height > 10 && c->width > 10 && c->density > 0.98f) {
    c->isSolid = 1;
    flags |= kComponentSolid;
  }
  const int64_t q = levels.largeArea;
  bool large;
  // The first matching branch decides, so in thin mode a density under 0.2 rules out large
  // whatever the counts and the area say.
  if (thin && c->density < 0.2f) {
    large = false;
  } else if (largeRule && c->aspect > 1.0f && !thin && c->innerCountA + c->innerCountB > 5) {
    large = true;
    c->textClass = 0;
  } else if (largeRule && c->aspect > 0.3f && c->width > levels.pageWidth / 10 && c->density > 0.75f) {
    large = true;
    c->textClass = 0;
  } else if (c->textClass == 0 && ((!thin && c->innerCountA > 40) || (thin && c->innerCountA > 60))) {
    large = true;
  } else if (c->boxArea > q && ((!thin && c->innerCountA > 5) || (thin && c->innerCountA > 20) || c->density > 0.98f)) {
    large = true;
  } else if (c->boxArea > q / 4 && c->innerCountA == 0 && c->innerCountB == 0 && c->density > 0.98f) {
    large = true;
  } else {
    large = c->inkCount > std::max<int64_t>(q, 120000) / 2 || c->inkCount > 50000;
  }
  if (large) {
    c->isLarge = 1;
    if (largeRule) c->textClass = 0;
    flags |= kComponentLarge;
  }
  if ((c->innerCountA > 40 || c->boxArea > levels.graphicArea) && !thin) {
    c->isGraphic = 1;
    flags |= kComponentGraphic;
  }
  if (levels.pageArea > 0 && static_cast<float>(c->boxArea) / static_cast<float>(levels.pageArea) > 0.99f) {
    c->isGraphic = 1;
    flags |= kComponentPageSized;
  }
  return flags;
}

void FreeComponentList(ComponentListNode* head) {
  while (head) {
    ComponentListNode* next = head->next;
    VK_FREE(head);
    head = next;
  }
}

void FreeZoningComponentOutputs(ZoningComponentPass* out) {
  if (!out) return;
  VK_FREE(out->components);
  FreeComponentList(out->largeList);
  FreeComponentList(out->graphicList);
  VK_FREE(out->checkBoxes);
  FreeGreyCopy(&out->greyCopy);
  *out = ZoningComponentPass{};
}

// On success the caller owns everything in out and releases it with FreeZoningComponentOutputs. On
// entry out is overwritten without freeing what it held; on failure it comes back zeroed. The page
// itself is changed when the pre-filter runs.
int BuildZoningComponents(BitmapRecord* page, PageGridContext* context, const ZoningComponentSwitches& sw,
                          ZoningComponentPass* out) {
  if (!out) return VKIP_ERR_FAIL;
  *out = ZoningComponentPass{};
  if (!page || !context) return VKIP_ERR_FAIL;
  // Each list starts with one empty node, the tail that AppendToList fills; a list of k entries
  // therefore has k + 1 nodes.
  out->largeList = static_cast<ComponentListNode*>(VK_ALLOC_ZEROED(1, sizeof(ComponentListNode)));
  out->graphicList = static_cast<ComponentListNode*>(VK_ALLOC_ZEROED(1, sizeof(ComponentListNode)));
  if (!out->largeList || !out->graphicList) return Fail(out);

  TraceWorkRecord anchor;
  ComponentRecord* chain = nullptr;
  int traced = 0;
  if (!Trace(page, &anchor, &chain, &traced, context, 1, sw.tracerValue)) {
    FreeComponentRecordBlocks(chain);
    return Fail(out);
  }
  if (NeedsPrefilter(*context, traced)) {
    out->greyCopy = MakeGreyCopy(page);
    // Without a grey copy the first trace is kept and the pass goes on with it.
    if (out->greyCopy) {
      FreeComponentRecordBlocks(chain);
      chain = nullptr;
      if (context->cells && context->cellsAcross > 0 && context->cellsDown > 0)
        std::memset(context->cells, 0, static_cast<size_t>(context->cellsAcross) * context->cellsDown);
      // The grid and these counters still hold values of the first trace, and checkBoxes later
      // sizes an array, so they are cleared before the second one.
      context->rejected = 0;
      context->checkBoxes = 0;
      out->preFiltered = 1;
      if (Prefilter(page, out->greyCopy, sw.minMaxFilter) != VKIP_OK) return Fail(out);
      if (!Trace(page, &anchor, &chain, &traced, context, 0, sw.tracerValue)) {
        FreeComponentRecordBlocks(chain);
        return Fail(out);
      }
    }
  }

  if (traced == 0) {
    FreeComponentRecordBlocks(chain);
    out->components = static_cast<ZoningComponent*>(VK_ALLOC_ZEROED(100, sizeof(ZoningComponent)));
    if (!out->components) return Fail(out);
    out->capacity = 100;
    return VKIP_OK;
  }

  // The items come out in the reverse of the tracer's list order.
  vkip::ScopedBlock<TracedItem> items(VK_ALLOC(static_cast<size_t>(traced), sizeof(TracedItem)));
  if (!items) {
    FreeComponentRecordBlocks(chain);
    return Fail(out);
  }
  int n = 0;
  for (const ComponentRecord* r = anchor.next; r && n < traced; r = r->next, ++n) {
    // With traced 5 and only 3 records in the list, slots 4, 3 and 2 are filled, and first below
    // points at slot 2.
    TracedItem& it = items[static_cast<size_t>(traced - 1 - n)];
    it.left = r->left;
    it.top = r->top;
    it.right = r->right;
    it.bottom = r->bottom;
    std::memcpy(it.words, &r->edges, sizeof it.words);
    it.boxFlag = sw.checkBoxes == 1 ? r->checkBox : 0;
  }
  TracedItem* first = items.get() + (traced - n);  // n == traced unless the list was short

  if (sw.checkBoxes == 1 && context->checkBoxes > 0) {
    out->checkBoxes = static_cast<CheckBoxRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(context->checkBoxes),
                                                                   sizeof(CheckBoxRecord)));
    if (!out->checkBoxes) {
      FreeComponentRecordBlocks(chain);
      return Fail(out);
    }
    int k = 0;
    for (const ComponentRecord* r = anchor.next; r && k < context->checkBoxes; r = r->next) {
      if (!r->checkBox) continue;
      out->checkBoxes[k++] = CheckBoxRecord{r->left, r->top, r->right, r->bottom, 0, 0, 0, 0, 0, 0, 0};
    }
    out->checkBoxCount = k;
  }
  FreeComponentRecordBlocks(chain);

  // The 100 spare records leave room for components appended later, as SplitOverlappingComponents
  // does. The array must not be moved after the loop below, because the large and graphic lists
  // point into it.
  out->components = static_cast<ZoningComponent*>(
      VK_ALLOC_ZEROED(static_cast<size_t>(traced) + 100, sizeof(ZoningComponent)));
  if (!out->components) return Fail(out);
  out->capacity = traced + 100;

  const ZoningSizeLevels levels = ComputeZoningSizeLevels(page->pixelWidth, page->pixelHeight, sw.thinMode);
  ComponentListNode* largeLast = out->largeList;
  ComponentListNode* graphicLast = out->graphicList;
  int count = 0;
  int64_t ink = 0;
  for (int i = 0; i < n; ++i) {
    const TracedItem& it = first[i];
    // Check boxes went to their own array and are left out of the components, the count and the
    // ink total.
    if (sw.checkBoxes == 1 && it.boxFlag) continue;
    ZoningComponent& c = out->components[count++];
    c.left = c.originalLeft = it.left;
    c.top = c.originalTop = it.top;
    c.right = c.originalRight = it.right;
    c.bottom = c.originalBottom = it.bottom;
    c.height = c.bottom - c.top + 1;
    c.width = c.right - c.left + 1;
    c.boxArea = c.width * c.height;
    c.aspect = static_cast<float>(c.height) / static_cast<float>(c.width);
    c.inkCount = it.words[1];
    c.density = ComponentDensity(c.inkCount, c.width, c.height);
    c.innerCountA = it.words[2];
    c.innerCountB = it.words[3];
    c.tracerValueC = it.words[4];
    c.tracerValueD = it.words[5];
    c.holeCount = it.words[6];
    c.savedWidth = c.width;
    c.savedHeight = c.height;
    c.textClass = 1;
    ink += c.inkCount;
    if (c.holeCount == 23) ++out->holes23Count;
    const int flags = ClassifyZoningComponent(&c, levels, sw);
    if (flags & kComponentSpeck) ++out->speckCount;
    if (flags & kComponentSolid) ++out->solidCount;
    bool ok = true;
    // The counters grow only after the node was appended; the incremented value is nonzero and so
    // leaves ok true.
    if (flags & kComponentLarge) ok = ok && AppendToList(&largeLast, &c) && ++out->largeCount;
    if (flags & kComponentGraphic) ok = ok && AppendToList(&graphicLast, &c) && ++out->graphicCount;
    if (flags & kComponentPageSized) ok = ok && AppendToList(&graphicLast, &c) && ++out->graphicCount;
    if (!ok) return Fail(out);
  }
  out->count = count;
  out->inkTotal = static_cast<int32_t>(std::min<int64_t>(ink, INT32_MAX));
  return VKIP_OK;
}

void BlankBitmap(BitmapRecord* bitmap) {
  if (!bitmap) return;
  vkip::Muted([&] {
    const RECT all{0, 0, bitmap->pixelWidth, bitmap->pixelHeight};
    SetImageRegionRect(bitmap, nullptr, &all, 1);
    FillImage(bitmap, 0xFFFFFF);
    if (ImageHasRegion(bitmap)) ClearImageRegion(bitmap);
    return 0;
  });
}

}  // namespace vkip_zoning
