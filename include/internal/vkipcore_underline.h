/* The underline list: rectangles of removed horizontal lines that the line
 * remover hands to the zoning engine's zone builder.
 *
 * The first node is held inside the list; `cursor` is the next node to fill
 * (the first node while the list is empty). Adding fills the cursor node,
 * gives it a zeroed successor and moves the cursor there, so a list of
 * `count` filled nodes holds `count` allocated nodes after the first, the
 * last of them empty. */
#ifndef VKIPCORE_UNDERLINE_H
#define VKIPCORE_UNDERLINE_H

#include <stdint.h>

#include "vkipcore.h"

typedef struct UnderlineNode {
  RECT rect;
  int32_t kind;    /* nonzero: underline type 1; 0: type 0 */
  int32_t removed; /* 1 once taken out by MarkUnderlineRemoved */
  struct UnderlineNode* next;
} UnderlineNode;

typedef struct UnderlineList {
  int32_t count;     /* filled nodes */
  int32_t liveCount; /* filled nodes not marked removed */
  UnderlineNode first;
  UnderlineNode* cursor;
} UnderlineList;

#if defined(__i386__) && defined(__cplusplus)
static_assert(sizeof(UnderlineNode) == 28, "UnderlineNode is 28 bytes on 32-bit");
static_assert(sizeof(UnderlineList) == 40, "UnderlineList is 40 bytes on 32-bit");
#endif

#ifdef __cplusplus
namespace vkip {

/* An empty list. */
inline void InitUnderlineList(UnderlineList* list) {
  *list = UnderlineList{};
  list->cursor = &list->first;
}

/* Fills the cursor node and moves on. 1, or -1 without memory (nothing is
 * added). */
inline int AppendUnderline(UnderlineList* list, const RECT& rect, int32_t kind) {
  auto* next = static_cast<UnderlineNode*>(VK_ALLOC_ZEROED(1, sizeof(UnderlineNode)));
  if (!next) return VKIP_ERR_FAIL;
  UnderlineNode* node = list->cursor;
  node->rect = rect;
  node->kind = kind;
  node->next = next;
  list->cursor = next;
  ++list->count;
  ++list->liveCount;
  return VKIP_OK;
}

inline void MarkUnderlineRemoved(UnderlineList* list, UnderlineNode* node) {
  if (!node->removed) --list->liveCount;
  node->removed = 1;
}

/* Frees the nodes after the first and empties the list. */
inline void ReleaseUnderlineList(UnderlineList* list) {
  UnderlineNode* node = list->first.next;
  for (int32_t i = 0; i < list->count && node; ++i) {
    UnderlineNode* next = node->next;
    VK_FREE(node);
    node = next;
  }
  InitUnderlineList(list);
}

}  // namespace vkip
#endif

#endif /* VKIPCORE_UNDERLINE_H */
