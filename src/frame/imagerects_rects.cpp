// Component rectangles: the light member of the outline tracer, on nodes
// without counters or start nodes. An outline's class is read off its
// lowest corner when it closes; only foreground outlines get a record.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore_tracewalk.h"
#include "vkipcore_utils.h"

namespace {

// One edge, or a straight run of len unit edges of one class (start corner
// and step of the first unit).
struct RectOutlineNode {
  int32_t cls;
  int32_t x, y;
  int32_t len;
  int8_t stepX, stepY, direction, pad;
  RectOutlineNode* prev;
  // Also links the free nodes, which lets a closed ring go back to the free list in one step.
  RectOutlineNode* next;
  RectOutlineNode* blockLink;
};

enum { kRectNodeBlock = 1000, kRectRecordBlock = 1000, kRectCap = 30000 };

// State of one class pass. The counts and the record chain belong to the caller; foreground and
// background each have their own set, so their nodes and records don't mix.
struct RectTrace {
  RectOutlineNode** freeList;
  RectOutlineNode** nodeChain;
  int* count;
  ComponentRect** recordChain;
  int* largeCount;
  // Set when an allocation fails. CloseRectOutline still returns a non-null cursor then, so
  // testing the cursor alone is not enough.
  bool failed;
};

RectOutlineNode* AllocRectNodeBlock(RectOutlineNode** chain, RectOutlineNode** freeList) {
  return vkip_trace::AllocNodeBlock<RectOutlineNode, kRectNodeBlock>(chain, freeList);
}

ComponentRect* AllocRectRecordBlock(ComponentRect** chain) {
  // Not zeroed, so both links are set below for each record; the other fields hold nothing useful
  // until CloseRectOutline fills them.
  ComponentRect* block = static_cast<ComponentRect*>(VK_ALLOC(kRectRecordBlock, sizeof(ComponentRect)));
  if (block == nullptr) return nullptr;
  for (int i = 0; i < kRectRecordBlock; ++i) {
    block[i].next = i + 1 < kRectRecordBlock ? &block[i + 1] : nullptr;
    block[i].blockLink = nullptr;
  }
  block[0].blockLink = *chain;
  *chain = block;
  return block;
}

void FreeRectNodeBlocks(RectOutlineNode* newest) { vkip_trace::FreeBlocks(newest); }

// Takes a node from the free list, sets it up as one unit edge and splices it into nb's ring, or
// makes it a ring of its own when nb is null. Corner row y lies below pixel row y, so a vertical
// edge of row y spans corners y - 1 and y. The sign of d sets the direction: positive runs left or
// down, otherwise right or up. Null means that no node could be allocated, with t.failed set.
template <bool kHorizontal, bool kAtOpenEnd = false>
inline RectOutlineNode* AddRectEdge(int x, int y, int d, int cls, RectOutlineNode* nb, RectTrace& t) {
  RectOutlineNode* e = *t.freeList;
  if (e == nullptr) {
    if (AllocRectNodeBlock(t.nodeChain, t.freeList) == nullptr) {
      t.failed = true;
      return nullptr;
    }
    e = *t.freeList;
  }
  *t.freeList = e->next;
  __builtin_prefetch(*t.freeList, 1);  // the next edge's node
  e->cls = cls;
  e->len = 1;
  if (kHorizontal) {
    if (d > 0) e->x = x + 1, e->y = y, e->stepX = -1, e->stepY = 0, e->direction = 0;
    else e->x = x, e->y = y, e->stepX = 1, e->stepY = 0, e->direction = 2;
  } else {
    if (d > 0) e->x = x, e->y = y - 1, e->stepX = 0, e->stepY = 1, e->direction = 3;
    else e->x = x, e->y = y, e->stepX = 0, e->stepY = -1, e->direction = 1;
  }
  if (nb == nullptr) {
    e->prev = e->next = e;
  } else if (kAtOpenEnd ? nb->stepY > 0 : (e->x + e->stepX == nb->x && e->y + e->stepY == nb->y)) {
    // The new edge leads into nb. At an open vertical end the direction alone decides: a run going
    // down starts at the top, so the new edge comes before it, while a run going up ends there and
    // the new edge follows it.
    e->next = nb;
    e->prev = nb->prev;
    nb->prev->next = e;
    nb->prev = e;
  } else {
    e->prev = nb;
    e->next = nb->next;
    nb->next->prev = e;
    nb->next = e;
  }
  return e;
}

// Walks the ring once for its box and for the class at its lowest corner, the leftmost on a tie.
// Reading unit starts is enough, because each corner of a closed ring is the start of some unit. A
// foreground outline fills the slot after cursor; a hole or a failed allocation returns cursor
// unchanged.
ComponentRect* CloseRectOutline(RectOutlineNode* f, RectTrace& t, ComponentRect* cursor) {
  int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
  int lowX = INT32_MAX, lowY = INT32_MIN, lowCls = f->cls;
  const RectOutlineNode* e = f;
  do {
    e = e->next;
    // The unit starts of a run lie between its first and its last unit;
    // its lowest, leftmost one is (x0, y1).
    const int xa = e->x, xb = e->x + (e->len - 1) * e->stepX;
    const int ya = e->y, yb = e->y + (e->len - 1) * e->stepY;
    const int x0 = std::min(xa, xb), x1 = std::max(xa, xb);
    const int y0 = std::min(ya, yb), y1 = std::max(ya, yb);
    left = std::min(left, x0);
    right = std::max(right, x1);
    top = std::min(top, y0);
    bottom = std::max(bottom, y1);
    if (y1 > lowY || (y1 == lowY && x0 < lowX)) lowX = x0, lowY = y1, lowCls = e->cls;
  } while (e != f);
  if (lowCls == 1) return cursor;  // a hole
  ComponentRect* slot = cursor->next;
  if (slot == nullptr) {
    slot = AllocRectRecordBlock(t.recordChain);
    if (slot == nullptr) {
      t.failed = true;
      return cursor;
    }
    cursor->next = slot;
  }
  slot->left = left;
  // Corner rows lie below their pixel rows, so top and bottom both move by one. A single pixel at
  // x 5, y 10 has corner rows 9 and 10 and is stored as left 5, top 10, right 6, bottom 11, with
  // right and bottom exclusive.
  slot->top = top + 1;
  slot->right = right;
  slot->bottom = bottom + 1;
  // Width plus height decides: 4 by 6 counts as large, 4 by 5 doesn't.
  if (t.largeCount && (slot->right - slot->left) + (slot->bottom - slot->top) >= 10) *t.largeCount += 1;
  *t.count += 1;
  return slot;
}

// Joins two open ends that meet at a corner, where f ends and g starts. An open outline is held as
// a ring whose last edge links back to its first, so f->next == g means that both ends belong to
// one outline, which is now complete. Otherwise two rings are spliced into one: f leads into g,
// and the end of g's outline links back to the start of f's.
inline ComponentRect* JoinRectEnds(RectOutlineNode* a, RectOutlineNode* b, RectTrace& t, ComponentRect* cursor) {
  // a is the walk's end h, b the open vertical end (see JoinOutlineEnds).
  RectOutlineNode* f = b->stepY > 0 ? a : b;
  RectOutlineNode* g = b->stepY > 0 ? b : a;
  if (f->next != g) {
    RectOutlineNode* gp = g->prev;
    RectOutlineNode* fn = f->next;
    gp->next = fn;
    fn->prev = gp;
    f->next = g;
    g->prev = f;
    return cursor;
  }
  ComponentRect* r = CloseRectOutline(f, t, cursor);
  // The ring runs from g round to f, so hooking f to the old head returns all its nodes at once.
  f->next = *t.freeList;
  *t.freeList = g;
  return r;
}

// The row walk of the tracer on rectangle nodes: the same cases, no tracker,
// no accounting, only the columns of work visited. Null on failure.
ComponentRect* LinkRectRowRuns(const uint64_t* cur, const uint64_t* below, const uint64_t* work, int y, int width,
                               RectOutlineNode** ends, RectTrace& t, ComponentRect* cursor) {
  using vkip_trace::ClassBit;
  // Class of the column to the left; left of the page it counts as 1.
  int p = 1;
  // The horizontal run whose right end is still open, or null.
  RectOutlineNode* h = nullptr;
  int last = 0;
  // Columns last + 1 .. x - 1 differ from the row below when h is open:
  // the horizontal run h grows by that many unit edges.
  auto run = [&](int x) {
    if (h == nullptr || x <= last + 1) return;
    // With last = 4 and x = 9, columns 5 to 8 add 4 units. A run going left starts at its right
    // end, so its start has to move as well.
    const int n = x - 1 - last;
    h->len += n;
    if (h->stepX < 0) h->x += n;
  };
  const int words = vkip_trace::RowWords(width);
  for (int k = 0; k < words; ++k) {
    for (uint64_t w = work[k]; w != 0;) {
      const int i = vkip_trace::FirstPixel(w);
      w ^= vkip_trace::PixelMask(i);
      const int x = (k << 6) + i;
      run(x);
      last = x;
      const int c = ClassBit(cur, x), b = ClassBit(below, x);
      // The vertical edge left open by the row below on the boundary between columns x - 1 and x.
      RectOutlineNode* e = ends[x];
      if (e) {
        if (c == p) {
          if (c == b) {
            // Left, current and lower pixel share a class, so the boundary from below stops here
            // and meets the open run h.
            cursor = JoinRectEnds(h, e, t, cursor);
            h = nullptr;
          } else {
            // The classes left and right agree, so the boundary can't go on upwards; it turns
            // right, between this row and the one below.
            h = AddRectEdge<true, true>(x, y, b - c, c, e, t);
            if (!h) return nullptr;
          }
          ends[x] = nullptr;
        } else if (c == b) {
          // The vertical boundary goes on up in the same direction: the run
          // e grows by one unit (upwards: its start moves up when it runs
          // down).
          e->len += 1;
          if (e->stepY > 0) e->y -= 1;
        } else if (c == 1) {
          // Diagonal case with class 1 at the upper right and lower left. Joining h and e finishes
          // the corner of the lower left pixel, and a fresh pair of edges starts round the upper
          // right one. Class 1 pixels that touch at a corner thus stay apart, while class 0 ones
          // are connected.
          cursor = JoinRectEnds(h, e, t, cursor);
          RectOutlineNode* v = AddRectEdge<false>(x, y, 1 - p, 1, nullptr, t);
          if (!v) return nullptr;
          RectOutlineNode* hz = AddRectEdge<true>(x, y, b - 1, 1, v, t);
          if (!hz) return nullptr;
          ends[x] = v;
          h = hz;
        } else {
          // The other diagonal, with class 0 at the upper right and lower left. The new horizontal
          // edge goes to e and the vertical one to the old h, which again connects the class 0
          // pixels. h is replaced last because the vertical edge still needs it.
          RectOutlineNode* hz = AddRectEdge<true, true>(x, y, b - c, 0, e, t);
          if (!hz) return nullptr;
          RectOutlineNode* v = AddRectEdge<false>(x, y, c - p, 0, h, t);
          if (!v) return nullptr;
          ends[x] = v;
          h = hz;
        }
        // JoinRectEnds reports a failed allocation through this flag, not through its result.
        if (t.failed) return nullptr;
      } else {
        if (c != p) {
          // Nothing comes up from below, so a class change starts a vertical edge, tied to h when
          // a horizontal run ends here.
          RectOutlineNode* v = AddRectEdge<false>(x, y, c - p, c, h, t);
          if (!v) return nullptr;
          h = v;
          ends[x] = v;
        }
        if (c != b) {
          h = AddRectEdge<true>(x, y, b - c, c, h, t);
          if (!h) return nullptr;
        } else {
          h = nullptr;
        }
      }
      p = c;
    }
  }
  run(width);
  // At the right border an open end treats the margin as the opposite class to the last column.
  // Two open ends are joined, h alone turns into a vertical edge, and e alone goes on up with a
  // new node.
  const int d = 1 - 2 * p;
  RectOutlineNode* e = ends[width];
  if (h && e) {
    cursor = JoinRectEnds(h, e, t, cursor);
    ends[width] = nullptr;
  } else if (h) {
    if (!(ends[width] = AddRectEdge<false>(width, y, d, 1 - p, h, t))) return nullptr;
  } else if (e) {
    if (!(ends[width] = AddRectEdge<false, true>(width, y, d, 1 - p, e, t))) return nullptr;
  }
  return t.failed ? nullptr : cursor;
}

}  // namespace

void FreeComponentRectBlocks(ComponentRect* newest) { vkip_trace::FreeBlocks(newest); }

// Returns 1 with *cursor, and *bgCursor if background is traced, on the last record. Returns 0 on
// failure and leaves both cursors as they were, though counts and block chains may have grown.
// Counts are added to, not reset. The background pass needs its count, cursor, first record and
// chain; without one of them it is skipped. Either large count may be null.
int FindComponentRectsExt(BitmapRecord* bitmap, int* count, ComponentRect** cursor, ComponentRect** blockChain,
                          int* largeCount, int* bgCount, ComponentRect** bgCursor, ComponentRect** bgChain,
                          int* bgLargeCount, int capRows) {
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return 0;
  if (count == nullptr || cursor == nullptr || *cursor == nullptr || blockChain == nullptr) return 0;
  const bool background = bgCount && bgCursor && *bgCursor && bgChain;
  const uint32_t size = VkbValidRecordSize(bitmap->recordSize) ? bitmap->recordSize : VKB_BITMAP_RECORD_SIZE;
  if (bitmap->viewCode != 1 && ChangeBitmapOrientation(bitmap, bitmap, size, 1) != 1) return 0;
  const int depth = bitmap->bitDepth;
  if (depth != 1 && depth != 8) return 0;
  const int w = bitmap->pixelWidth, hgt = bitmap->pixelHeight;
  if (w < 1 || hgt < 1) return 0;
  const size_t wz = static_cast<size_t>(w);

  // Palette kind 1 (black then white): a clear bit, a dark level, is
  // foreground; otherwise a set bit, a light level.
  const bool kind1 = GetBitonalPaletteKind(bitmap) == 1;
  const size_t words = static_cast<size_t>(vkip_trace::RowWords(w));
  // Three rows for each pass: current, below and work.
  uint64_t* bits = static_cast<uint64_t*>(VK_ALLOC(6 * words, sizeof(uint64_t)));
  uint8_t* readBuf = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 16, 1));
  RectOutlineNode** ends = static_cast<RectOutlineNode**>(VK_ALLOC_ZEROED(wz + 1, sizeof(RectOutlineNode*)));
  RectOutlineNode** bgEnds =
      background ? static_cast<RectOutlineNode**>(VK_ALLOC_ZEROED(wz + 1, sizeof(RectOutlineNode*))) : nullptr;
  RectOutlineNode *freeList = nullptr, *nodes = nullptr, *bgFree = nullptr, *bgNodes = nullptr;
  auto release = [&]() {
    if (bits) VK_FREE(bits);
    if (readBuf) VK_FREE(readBuf);
    if (ends) VK_FREE(ends);
    if (bgEnds) VK_FREE(bgEnds);
    FreeRectNodeBlocks(nodes);
    FreeRectNodeBlocks(bgNodes);
  };
  if (!bits || !readBuf || !ends || (background && !bgEnds) || !AllocRectNodeBlock(&nodes, &freeList) ||
      (background && !AllocRectNodeBlock(&bgNodes, &bgFree))) {
    release();
    return 0;
  }
  uint64_t *cur = bits, *below = bits + words, *work = bits + 2 * words;
  uint64_t *bgCurBits = bits + 3 * words, *bgBelow = bits + 4 * words, *bgWork = bits + 5 * words;
  vkip_trace::FillClassBits(below, w, 1);
  vkip_trace::FillClassBits(bgBelow, w, 1);
  RectTrace fg{&freeList, &nodes, count, blockChain, largeCount, false};
  RectTrace bg{&bgFree, &bgNodes, bgCount, bgChain, bgLargeCount, false};
  ComponentRect* cr = *cursor;
  ComponentRect* bgCr = background ? *bgCursor : nullptr;

  BeginImageAccess(bitmap, 0);
  bool ok = true;
  for (int y = hgt - 1; y >= 0 && ok; --y) {
    // Tested before the row, so one row can still run past the limit. With capRows 1 the remaining
    // rows then read as class 1: open foreground outlines close at the next row and no new ones
    // start.
    const bool capped = capRows == 1 && (*count > kRectCap || (background && *bgCount > kRectCap));
    if (capped || y == 0 || y == hgt - 1) {
      vkip_trace::FillClassBits(cur, w, 1);
    } else {
      const uint8_t* row = readBuf;
      // Addressable pixels are read in place; otherwise the row is copied into readBuf.
      if (VkbIsAddressable(bitmap) && bitmap->pixelData) {
        row = bitmap->pixelData + static_cast<ptrdiff_t>(y) * bitmap->rowStride;
      } else if (ReadImageRow(bitmap, readBuf, y, bitmap->rowStride) != 1) {
        ok = false;
        break;
      }
      if (depth == 1) {
        vkip_trace::PackPackedBits(row, w, !kind1, cur);
        vkip_trace::SetClassBit(cur, 0, 1);
      } else {
        vkip_trace::PackGrayLevels(row, w, kind1, cur);
      }
      // With the last column class 1 in each row, no foreground boundary reaches ends[w].
      vkip_trace::SetClassBit(cur, w - 1, 1);
    }
    vkip_trace::WorkMask(cur, below, w, work);
    cr = LinkRectRowRuns(cur, below, work, y, w, ends, fg, cr);
    if (!cr) ok = false;
    if (ok && background) {
      // Inverting the classes lets the same walk trace class 1 regions as if they were class 0.
      // This has to come before cur and below are swapped.
      for (size_t k = 0; k < words; ++k) bgCurBits[k] = ~cur[k];
      vkip_trace::WorkMask(bgCurBits, bgBelow, w, bgWork);
      bgCr = LinkRectRowRuns(bgCurBits, bgBelow, bgWork, y, w, bgEnds, bg, bgCr);
      if (!bgCr) ok = false;
      std::swap(bgCurBits, bgBelow);
    }
    std::swap(cur, below);
  }
  // The background pass ends on the inverted border row: one more row of
  // background above the page closes the outlines still open, the page-
  // spanning region among them.
  if (ok && background) {
    vkip_trace::FillClassBits(bgCurBits, w, 1);
    vkip_trace::WorkMask(bgCurBits, bgBelow, w, bgWork);
    // Row -1 puts the closing edges on corner row -1, which CloseRectOutline turns into top 0. On
    // a 200 by 100 page the page-spanning region is stored as 0, 0, 200, 100.
    bgCr = LinkRectRowRuns(bgCurBits, bgBelow, bgWork, -1, w, bgEnds, bg, bgCr);
    if (!bgCr) ok = false;
  }
  EndImageAccess(bitmap, 0, 1);
  release();
  if (!ok) return 0;
  // Spare records behind the last one filled are cut off the list.
  cr->next = nullptr;
  *cursor = cr;
  if (background) {
    bgCr->next = nullptr;
    *bgCursor = bgCr;
  }
  return 1;
}

namespace {

// The rows of a component trace from the bottom up: row(y, scratch) gives
// row y as class bits, in scratch or elsewhere, left alone until the next
// row has been taken.
template <class Rows>
int TraceClassRows(int width, int height, int* count, ComponentRect** cursor, ComponentRect** blockChain,
                   int* largeCount, Rows row) {
  const size_t words = static_cast<size_t>(vkip_trace::RowWords(width));
  // Two scratch rows, the work mask and the row outside the page.
  uint64_t* bits = static_cast<uint64_t*>(VK_ALLOC(4 * words, sizeof(uint64_t)));
  RectOutlineNode** ends =
      static_cast<RectOutlineNode**>(VK_ALLOC_ZEROED(static_cast<size_t>(width) + 1, sizeof(RectOutlineNode*)));
  RectOutlineNode *freeList = nullptr, *nodes = nullptr;
  if (!bits || !ends || !AllocRectNodeBlock(&nodes, &freeList)) {
    if (bits) VK_FREE(bits);
    if (ends) VK_FREE(ends);
    return 0;
  }
  uint64_t* scratch[2] = {bits, bits + words};
  uint64_t* work = bits + 2 * words;
  // Below the bottom row: class 1 throughout.
  uint64_t* outside = bits + 3 * words;
  vkip_trace::FillClassBits(outside, width, 1);
  const uint64_t* below = outside;
  RectTrace t{&freeList, &nodes, count, blockChain, largeCount, false};
  ComponentRect* cr = *cursor;
  // k alternates between the scratch rows, and a null cr from a failed walk ends the loop early.
  for (int y = height - 1, k = 0; y >= 0 && cr; --y, k ^= 1) {
    const uint64_t* cur = row(y, scratch[k]);
    vkip_trace::WorkMask(cur, below, width, work);
    cr = LinkRectRowRuns(cur, below, work, y, width, ends, t, cr);
    below = cur;
  }
  FreeRectNodeBlocks(nodes);
  VK_FREE(ends);
  VK_FREE(bits);
  // *cursor keeps its old value on failure, even if records were added.
  if (!cr) return 0;
  cr->next = nullptr;
  *cursor = cr;
  return 1;
}

inline bool TraceArgumentsValid(const void* data, int width, int height, const int* count,
                                ComponentRect* const* cursor, ComponentRect* const* blockChain) {
  return data != nullptr && width >= 1 && height >= 1 && count != nullptr && cursor != nullptr &&
         *cursor != nullptr && blockChain != nullptr;
}

}  // namespace

// Expects one class byte per pixel with a stride of width, plus one byte after the last row, width
// * height + 1 in all. The mask is changed: its outer frame is set to 1.
int FindComponentsInMask(uint8_t* mask, int width, int height, int* count, ComponentRect** cursor,
                         ComponentRect** blockChain, int* largeCount) {
  if (!TraceArgumentsValid(mask, width, height, count, cursor, blockChain)) return 0;
  const size_t w = static_cast<size_t>(width);
  for (int r = 0; r < height; ++r) {
    mask[r * w + w - 1] = 1;
    // Falls on the first column of the next row and so frames the left side. With width 4 and
    // height 3 the indexes are 4, 8 and 12, the last being the spare byte.
    mask[r * w + w] = 1;
  }
  std::memset(mask, 1, w);
  std::memset(mask + (height - 1) * w, 1, w);
  return TraceClassRows(width, height, count, cursor, blockChain, largeCount, [&](int y, uint64_t* scratch) {
    vkip_trace::PackClassBytes(mask + y * w, width, scratch);
    return static_cast<const uint64_t*>(scratch);
  });
}

// The same trace on rows already packed to class bits, RowWords(width) words each. The frame is
// written into the caller's rows.
int FindComponentsInBits(uint64_t* rows, int width, int height, int* count, ComponentRect** cursor,
                         ComponentRect** blockChain, int* largeCount) {
  if (!TraceArgumentsValid(rows, width, height, count, cursor, blockChain)) return 0;
  const size_t words = static_cast<size_t>(vkip_trace::RowWords(width));
  // The byte mask's frame: its last column, and its first one, which the
  // spare byte after each row reaches in the next.
  for (int r = 0; r < height; ++r) {
    vkip_trace::SetClassBit(rows + r * words, 0, 1);
    vkip_trace::SetClassBit(rows + r * words, width - 1, 1);
  }
  for (const int r : {0, height - 1}) {
    vkip_trace::FillClassBits(rows + r * words, width, 1);
    // Leaves the bits past the last column clear: at width 70 the second word keeps 6 pixels.
    if (width & 63) rows[r * words + words - 1] = vkip_trace::LeadingPixels(width & 63);
  }
  // The rows are used in place and the scratch row is ignored. They don't change during the trace,
  // so the row below stays valid.
  return TraceClassRows(width, height, count, cursor, blockChain, largeCount,
                        [&](int y, uint64_t*) { return static_cast<const uint64_t*>(rows + y * words); });
}
