// Rebuilding a text line's summary from its head group after its group
// chain was cut or extended.
#include <algorithm>
#include <cstdint>

#include "vkipcore_zoning_refine.h"

namespace vkip_zoning {

namespace {

constexpr int kMaxLineGroups = 200;

void CopyRectTo(const ComponentGroup* g, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  *l = g->left;
  *t = g->top;
  *r = g->right;
  *b = g->bottom;
}

}  // namespace

void ResummarizeLine(TextLineRecord* line, ComponentGroup* head) {
  if (line == nullptr || head == nullptr) return;
  CopyRectTo(head, &head->headLeft, &head->headTop, &head->headRight, &head->headBottom);
  int groups = 1;
  if (head->next) {
    head->lineKind = 1;
    int64_t ink = 0, area = 0, comps = 0, statA = 0, statC = 0;
    int l = head->left, t = head->top, r = head->right, b = head->bottom;
    ComponentGroup* last = head;
    groups = 0;
    auto add = [&](ComponentGroup* x) {
      ink += x->inkSum;
      area += x->areaSum;
      comps += x->componentCount;
      statA += x->statA;
      statC += x->statC;
      ++groups;
      l = std::min(l, x->left);
      t = std::min(t, x->top);
      r = std::max(r, x->right);
      b = std::max(b, x->bottom);
      last = x;
    };
    add(head);
    ComponentGroup* at = head;
    while (groups < kMaxLineGroups) {
      ComponentGroup* n = at->next;
      if (!n) break;
      if (n->predCount > 1) {
        // Stacked predecessors joined into one: the walk goes on there.
        if (!JoinStackedPredecessors(n) || !n->preds[0]) break;
        at = n->preds[0];
        continue;
      }
      if (n->predCount != 1) break;
      add(n);
      at = n;
    }
    head->lineInk = static_cast<int32_t>(ink);
    head->lineArea = static_cast<int32_t>(area);
    head->lineComponentCount = static_cast<int32_t>(comps);
    head->lineStatA = static_cast<int32_t>(statA);
    head->lineStatC = static_cast<int32_t>(statC);
    head->lineGroupCount = groups;
    head->lineLeft = l;
    head->lineTop = t;
    head->lineRight = r;
    head->lineBottom = b;
    head->lastGroup = last;
    CopyRectTo(last, &head->lastLeft, &head->lastTop, &head->lastRight, &head->lastBottom);
  } else {
    head->lineKind = 2;
    head->lineInk = head->inkSum;
    head->lineArea = head->areaSum;
    head->lineStatA = head->statA;
    head->lineStatC = head->statC;
    head->lineComponentCount = head->componentCount;
    head->lineGroupCount = 1;
    head->lastGroup = head;
    CopyRectTo(head, &head->lineLeft, &head->lineTop, &head->lineRight, &head->lineBottom);
    CopyRectTo(head, &head->lastLeft, &head->lastTop, &head->lastRight, &head->lastBottom);
  }
  head->line = line;
  line->firstGroup = head;
  line->lastGroup = head->lastGroup;
  line->left = head->lineLeft;
  line->top = head->lineTop;
  line->right = head->lineRight;
  line->bottom = head->lineBottom;
  line->width = line->right - line->left + 1;
  line->height = line->bottom - line->top + 1;
  line->area = line->width * line->height;
  line->lineInk = head->lineInk;
  line->lineArea = head->lineArea;
  line->componentCount = head->lineComponentCount;
  line->inkRatio = line->lineArea != 0 ? static_cast<float>(line->lineInk) / static_cast<float>(line->lineArea) : 0.0f;
  line->groupCount = groups;
  line->statA = head->lineStatA;
  line->statC = head->lineStatC;
  line->hasSplitMarks = 0;
  line->isAbsorbed = 0;
  line->isReshaped = 1;
  line->inBigComponent = 0;
  line->workWordA = 0;
  line->mergeToggle = 1;
  line->workWordB = 0;
  line->workWordC = 1;
  line->mergedSideways = 0;
  line->meanStatC = 0;
}

}  // namespace vkip_zoning
