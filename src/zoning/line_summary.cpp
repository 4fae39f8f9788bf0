// Rebuilding a text line's summary from its head group after its group
// chain was cut or extended.
#include <algorithm>
#include <cstdint>
#include <limits>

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

// Works in two stages: the head group's line fields are brought up to date first, then the line
// record is filled from them, so the two agree at the end. With a null line or head both records
// stay as they were.
void ResummarizeLine(TextLineRecord* line, ComponentGroup* head) {
  if (line == nullptr || head == nullptr) return;
  CopyRectTo(head, &head->headLeft, &head->headTop, &head->headRight, &head->headBottom);
  int groups = 1;
  if (head->next) {
    // 1 marks a head with further groups behind it, 2 a line of one group.
    head->lineKind = 1;
    const GroupChainSums sums = SumGroupChain(head, kMaxLineGroups, std::numeric_limits<int>::max());
    const int64_t ink = sums.ink, area = sums.area, comps = sums.components, statA = sums.statA,
                  statC = sums.statC;
    const int l = sums.left, t = sums.top, r = sums.right, b = sums.bottom;
    ComponentGroup* last = sums.last;
    groups = sums.groups;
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
    // A lone group is its own last group, so its box serves as head, line and last box alike and
    // its own sums are the line's totals.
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
  // Both sides belong to the box: left 10 and right 19 give a width of 10.
  line->width = line->right - line->left + 1;
  line->height = line->bottom - line->top + 1;
  line->area = line->width * line->height;
  line->lineInk = head->lineInk;
  line->lineArea = head->lineArea;
  line->componentCount = head->lineComponentCount;
  // A zero area gives the ratio 0 instead of a division by zero; ink 30 on area 120 gives 0.25.
  line->inkRatio = line->lineArea != 0 ? static_cast<float>(line->lineInk) / static_cast<float>(line->lineArea) : 0.0f;
  line->groupCount = groups;
  line->statA = head->lineStatA;
  line->statC = head->lineStatC;
  ResetLineWorkWords(line);
  // Set after ResetLineWorkWords, so the mark stands whatever that call does to the record.
  line->isReshaped = 1;
}

}  // namespace vkip_zoning
