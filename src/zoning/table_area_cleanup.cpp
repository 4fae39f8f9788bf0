// The table-area clean-up of the advanced zoning engine: on the grey copy of
// the page whose ruled-table lines are erased, check boxes are found among
// the box-flagged components and beside the known ones; then a speckled
// page is grey-pre-filtered, and on an ordinary page the small noise
// components are erased while the dots of i and j, accents, thin strokes
// beside letters and punctuation beside larger glyphs stay.
//
// Records of this pass take the tracer's corner rectangles as they stand
// (top = first row - 1, right = last column + 1) and measure width = right
// - left and height = bottom - top, the component's size in pixels. The
// erasure fills `width` bytes from each small component's left over its
// rows top .. bottom, which covers the whole component (and the row above
// its first one). Every neighbour question of the mark sweeps and the
// erasure goes through the bucket store: row by row, looked up by column.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"
#include "vkipcore_zones.h"
#include "vkipcore_zoning_cleanup.h"

namespace vkip_zoning {

using vkip::ScopedBlock;

namespace {

// One traced component as the pass keeps it after the tracer's list is
// freed.
struct AreaItem {
  int32_t left, top, right, bottom;
  int32_t ink, largeHoles, smallHoles, holePerimeter, junctions;
  int32_t boxFlag;
};

// The size thresholds of a page (small-record rule and the two gaps).
struct SmallSizes {
  int a, b, c, d, dotGap, sideGap;
};

SmallSizes SizesFor(int maxSide, bool clean) {
  if (maxSide < 3000) return clean ? SmallSizes{6, 0, 0, 0, 7, 9} : SmallSizes{8, 4, 6, 4, 7, 9};
  if (!clean) return {16, 6, 8, 3, 16, 14};
  return maxSide <= 4500 ? SmallSizes{10, 3, 8, 3, 16, 14} : SmallSizes{16, 7, 10, 5, 16, 14};
}

bool IsSmall(const ZoningComponent& c, const SmallSizes& z) {
  return (c.width < z.a && c.height < z.a) || (c.width > z.c && c.height < z.b) || c.height < z.d;
}

float Ratio(float a, float b) {
  const float hi = std::max(a, b);
  return hi > 0.0f ? std::min(a, b) / hi : 0.0f;
}

float Quotient(float a, float b) {
  if (b != 0.0f) return a / b;
  return a > 0.0f ? INFINITY : 0.0f;
}

CheckBoxRecord BoxOf(int l, int t, int r, int b, int w, int h) {
  CheckBoxRecord box{};
  box.left = l;
  box.top = t;
  box.right = r;
  box.bottom = b;
  box.boxWidth = w;
  box.boxHeight = h;
  return box;
}

CheckBoxRecord InclusiveBox(int l, int t, int r, int b) { return BoxOf(l, t, r, b, r - l + 1, b - t + 1); }

int VerticalOverlap(int t0, int b0, int t1, int b1) { return std::min(b0, b1) - std::max(t0, t1); }
int HorizontalReach(int l0, int r0, int l1, int r1) { return std::max(l0, l1) - std::min(r0, r1); }

bool Degenerate(const ZoningComponent* c) { return c->left == c->right || c->top == c->bottom; }

// Everything the pass owns; released on every exit.
struct AreaPass {
  BitmapRecord* bitmap = nullptr;
  int w = 0, h = 0;
  CheckBoxRecord* boxes = nullptr;  // handed to the caller
  int boxCapacity = 0;
  int boxCount = 0;
  ScopedBlock<uint8_t> cells;
  PageGridContext stats{};
  TraceWorkRecord anchor{};
  ComponentRecord* chain = nullptr;
  int traced = 0;
  ScopedBlock<AreaItem> items;
  int itemCount = 0;
  ScopedBlock<ZoningComponent> recs;
  int recCount = 0, recCapacity = 0;
  ComponentBuckets store{};

  ~AreaPass() {
    FreeTrace();
    ReleaseComponentBuckets(&store);
  }
  void FreeTrace() {
    FreeComponentRecordBlocks(chain);
    chain = nullptr;
    std::memset(&anchor, 0, sizeof anchor);
  }
  void AddBox(const CheckBoxRecord& b) {
    if (boxes && boxCount < boxCapacity) boxes[boxCount++] = b;
  }
  // Every box-flagged traced component as a box (inclusive sides).
  void AddFlaggedBoxes() {
    for (int i = 0; i < itemCount; ++i) {
      const AreaItem& it = items[static_cast<size_t>(i)];
      if (it.boxFlag) AddBox(InclusiveBox(it.left, it.top, it.right, it.bottom));
    }
  }
};

// The speckled-page branch: boxes from the tracer's flags and from
// alignment with them, then the pre-filter.
void CleanNoisyPage(AreaPass& p, const CheckBoxRecord* known, int knownCount) {
  const int minSide = static_cast<int>(0.011 * std::max(p.w, p.h));
  for (ComponentRecord* r = p.anchor.next; r; r = r->next)
    if (r->checkBox && std::min(r->right - r->left + 1, r->bottom - r->top + 1) >= minSide)
      p.AddBox(InclusiveBox(r->left, r->top, r->right, r->bottom));
  const int direct = p.boxCount;
  auto squareEnough = [](const ComponentRecord* r) {
    const int dx = r->right - r->left, dy = r->bottom - r->top;
    return dx > 12 && dy > 12 && Ratio(static_cast<float>(dx), static_cast<float>(dy)) > 0.75f;
  };
  auto matches = [](const ComponentRecord* r, const CheckBoxRecord& b) {
    const bool side = std::abs(r->top - b.top) < 5 || std::abs(r->left - b.left) < 5 ||
                      std::abs(r->right - b.right) < 5 || std::abs(r->bottom - b.bottom) < 5;
    if (!side) return false;
    if (std::abs(HorizontalReach(r->left, r->right, b.left, b.right)) >= 256 * b.boxWidth) return false;
    if (std::abs(std::max(r->top, b.top) - std::min(r->bottom, b.bottom)) >= 8 * b.boxHeight) return false;
    return Ratio(static_cast<float>(r->right - r->left), static_cast<float>(b.boxWidth)) > 0.9f &&
           Ratio(static_cast<float>(r->bottom - r->top), static_cast<float>(b.boxHeight)) > 0.9f;
  };
  int added = 0;
  for (ComponentRecord* r = p.anchor.next; r && added <= 95; r = r->next) {
    if (r->checkBox || !squareEnough(r)) continue;
    bool hit = false;
    for (int i = 0; i < direct && !hit; ++i) hit = matches(r, p.boxes[i]);
    for (int i = 0; i < knownCount && !hit; ++i) hit = matches(r, known[i]);
    if (!hit) continue;
    p.AddBox(InclusiveBox(r->left, r->top, r->right, r->bottom));
    r->checkBox = 1;
    ++added;
  }
  // An added box with ink of its size right beside it is part of text.
  for (int i = direct; i < p.boxCount; ++i) {
    CheckBoxRecord& b = p.boxes[i];
    for (const ComponentRecord* r = p.anchor.next; r && !b.isRejected; r = r->next)
      if (!r->checkBox && r->right - r->left > 12 && r->bottom - r->top > 12 &&
          VerticalOverlap(r->top, r->bottom, b.top, b.bottom) > 3 &&
          HorizontalReach(r->left, r->right, b.left, b.right) < 5)
        b.isRejected = 1;
  }
  int kept = direct;
  for (int i = direct; i < p.boxCount; ++i)
    if (!p.boxes[i].isRejected) p.boxes[kept++] = p.boxes[i];
  p.boxCount = kept;

  p.FreeTrace();
  const size_t cellBytes = static_cast<size_t>(p.stats.cellsAcross) * p.stats.cellsDown;
  std::memset(p.cells.get(), 0, cellBytes);
  if (p.stats.onePixel > 0.9f * p.stats.tinySpecks) return;
  PrefilterGrayPage(p.bitmap, 1);
}

// The check-box test of one record against one box. Answers false when the
// record's tests end (accepted), true to go on with the next box.
bool TestAgainstBox(ZoningComponent& c, const CheckBoxRecord& b) {
  const RECT rc{c.left, c.top, c.right, c.bottom}, rb{b.left, b.top, b.right, b.bottom};
  if (RectsOverlapOrTouch(&rc, &rb)) return true;
  const bool top = std::abs(c.top - b.top) < 5, bottom = std::abs(c.bottom - b.bottom) < 5;
  const bool left = std::abs(c.left - b.left) < 5, right = std::abs(c.right - b.right) < 5;
  const bool row = top || bottom, column = left || right;
  if (!row && !column) return true;
  if (std::abs(HorizontalReach(c.left, c.right, b.left, b.right)) >= 256 * b.boxWidth ||
      std::abs(std::max(c.top, b.top) - std::min(c.bottom, b.bottom)) >= 16 * b.boxHeight)
    return true;
  const float wr = Ratio(static_cast<float>(c.width), static_cast<float>(b.boxWidth));
  const float hr = Ratio(static_cast<float>(c.height), static_cast<float>(b.boxHeight));
  if (!(wr > 0.77f && hr > 0.77f)) return true;
  if (wr + hr <= 1.8f) {
    if (row && std::min(std::abs(b.left - c.right), std::abs(c.left - b.right)) < b.boxHeight + 1) return true;
    if (column && std::min(std::abs(b.top - c.bottom), std::abs(c.top - b.bottom)) < b.boxHeight + 1) return true;
  }
  if (wr > 0.9f && hr > 0.9f) {
    c.isCheckBox = 1;
    return false;
  }
  int kind;
  if (row && !column) kind = 1;
  else if (column && !row) kind = 2;
  else return true;
  if (c.alignKind == 0 || c.alignKind == kind) {
    c.alignKind = kind;
    return true;
  }
  c.isCheckBox = 1;  // in a row with one box and in a column with another
  return false;
}

bool Wide(const ZoningComponent& c) { return c.width > 12 && c.height > 12; }

// Takes a rescued small record out of the store.
void Rescue(ComponentBuckets* store, ZoningComponent& c) {
  RemoveBucketItem(store, c.top, c.left);
  c.isSmall = 0;
}

// The slot rule of the row sweeps: the item starting in the slot takes it
// (its countdown set), else the item above continues while its countdown
// lasts. Degenerate items are dropped (*rowChanged, *aboveChanged).
ZoningComponent* SweepSlot(ZoningComponent** row, ZoningComponent** above, int x, bool* rowChanged,
                           bool* aboveChanged) {
  ZoningComponent* start = row[x];
  ZoningComponent* up = above[x];
  if (start && Degenerate(start)) {
    start = row[x] = nullptr;
    *rowChanged = true;
  }
  if (up && Degenerate(up)) {
    up = above[x] = nullptr;
    *aboveChanged = true;
  }
  if (start) {
    start->savedHeight = start->height;
    return start;
  }
  if (up && up->savedHeight > 0) {
    --up->savedHeight;
    *rowChanged = true;
    return row[x] = up;
  }
  return nullptr;
}

// True when storing the bucket's table back would leave the bucket as it
// is: every item is the one its slot holds (no two share a left), so only
// their order would change, and nothing reads that order.
bool TableIsBucket(const ComponentBuckets* store, int bucket, ZoningComponent* const* table) {
  const int n = store->itemCounts[bucket];
  ZoningComponent* const* list = store->lists[bucket];
  for (int i = 0; i < n; ++i) {
    const ZoningComponent* c = list[i];
    if (c->left < 0 || c->left >= store->keyCount || table[c->left] != c) return false;
  }
  return true;
}

// The row tables of the sweeps below, kept on the store's two lookup
// tables with every slot null between rows, so that a row costs its items
// and not the page width. A row's slots are the columns its items (and
// those of the row above) occupy, ascending; every other slot is null in
// both tables, and a sweep over the whole width would find nothing there.
class SparseRows {
 public:
  explicit SparseRows(ComponentBuckets* store) : s_(store) {}
  bool Init() {
    if (!s_->ready || !s_->filled) return false;
    const size_t keys = static_cast<size_t>(s_->keyCount);
    block_.reset(VK_ALLOC_ZEROED(3 * keys, sizeof(int)));
    if (!block_) return false;
    cur_ = block_.get();
    prev_ = cur_ + keys;
    mark_ = prev_ + keys;
    std::fill_n(s_->lookupA, keys + 1, nullptr);
    std::fill_n(s_->lookupB, keys + 1, nullptr);
    return true;
  }
  // Bucket b over table t as GetBucketTable files it (one item a left,
  // the one with more ink, the earlier on ties); the columns it fills join
  // the row's slots.
  void Spread(int b, ZoningComponent** t) {
    ZoningComponent** list = s_->lists[b];
    for (int i = 0; i < s_->itemCounts[b]; ++i) {
      ZoningComponent* c = list[i];
      const int x = c->left;
      if (x < 0 || x >= s_->keyCount) continue;
      ZoningComponent*& slot = t[x];
      if (!slot) {
        slot = c;
        Add(x);
      } else if (c->inkCount > slot->inkCount) {
        slot = c;
      }
    }
  }
  void Add(int x) {
    if (mark_[x]) return;
    mark_[x] = 1;
    cur_[count_++] = x;
  }
  void Sort() { std::sort(cur_, cur_ + count_); }
  int Count() const { return count_; }
  int operator[](int i) const { return cur_[i]; }
  // Stores table t back into bucket b as StoreBucketRow does (its items in
  // column order), unless that would change nothing.
  void Store(ZoningComponent* const* t, int b, bool changed) {
    if (!changed && TableIsBucket(s_, b, t)) return;
    int n = 0;
    for (int i = 0; i < count_; ++i) n += t[cur_[i]] != nullptr;
    if (n > s_->capacities[b]) {
      auto* list = static_cast<ZoningComponent**>(VK_ALLOC(static_cast<size_t>(n) + 20, sizeof(ZoningComponent*)));
      if (!list) return;  // the bucket stays as it was
      VK_FREE(s_->lists[b]);
      s_->lists[b] = list;
      s_->capacities[b] = n + 20;
    }
    int k = 0;
    for (int i = 0; i < count_; ++i)
      if (ZoningComponent* c = t[cur_[i]]) s_->lists[b][k++] = c;
    s_->itemCounts[b] = k;
  }
  // Nulls the row's slots in tables a and b and forgets them.
  void Clear(ZoningComponent** a, ZoningComponent** b) {
    for (int i = 0; i < count_; ++i) {
      const int x = cur_[i];
      a[x] = nullptr;
      if (b) b[x] = nullptr;
      mark_[x] = 0;
    }
    count_ = 0;
  }
  // The row's slots that hold an item of t become the previous row's (the
  // marks are cleared); Previous answers them.
  void KeepHeld(ZoningComponent* const* t) {
    prevCount_ = 0;
    for (int i = 0; i < count_; ++i) {
      mark_[cur_[i]] = 0;
      if (t[cur_[i]]) prev_[prevCount_++] = cur_[i];
    }
    count_ = 0;
  }
  void AddPrevious() {
    for (int i = 0; i < prevCount_; ++i) Add(prev_[i]);
  }
  void ClearPrevious(ZoningComponent** t) {
    for (int i = 0; i < prevCount_; ++i) t[prev_[i]] = nullptr;
  }

 private:
  ComponentBuckets* s_;
  ScopedBlock<int> block_;
  int *cur_ = nullptr, *prev_ = nullptr, *mark_ = nullptr;
  int count_ = 0, prevCount_ = 0;
};

// Carries the dot marks along the rows: a mark met after a dot on the same
// row (from the left, or from the right) becomes a dot. The items are
// carried down through the buckets of their rows and removed again after.
void CarryMarks(ComponentBuckets* store, int w, int h, bool leftToRight) {
  SparseRows rows(store);
  if (!rows.Init()) return;
  ZoningComponent** row = store->lookupA;
  ZoningComponent** above = store->lookupB;
  for (int y = 1; y < h; ++y) {
    // Two empty rows: nothing starts, nothing continues.
    if (store->itemCounts[y] == 0 && store->itemCounts[y - 1] == 0) continue;
    rows.Spread(y, row);
    rows.Spread(y - 1, above);
    rows.Sort();
    ZoningComponent* dot = nullptr;
    bool rowChanged = false, aboveChanged = false;
    const int n = rows.Count();
    for (int i = 0; i < n; ++i) {
      const int x = rows[leftToRight ? i : n - 1 - i];
      ZoningComponent* c = SweepSlot(row, above, x, &rowChanged, &aboveChanged);
      if (!c) continue;
      if (c->markKind == 1) {
        dot = c;
      } else if (c->markKind == 2 && dot) {
        c->markKind = 1;
        dot = c;
      }
    }
    rows.Store(row, y, rowChanged);
    rows.Store(above, y - 1, aboveChanged);
    rows.Clear(row, above);
  }
  for (int y = h - 1; y >= 2; --y) {
    if (store->itemCounts[y] == 0 && y > 2) continue;  // no copies to remove (row 1 is seen last here)
    rows.Spread(y, row);
    rows.Spread(y - 1, above);
    rows.Sort();
    bool changed = false;
    // Only the row's own items can be copies of the row above.
    const int n = store->itemCounts[y];
    for (int i = 0; i < n; ++i) {
      ZoningComponent* c = store->lists[y][i];
      if (c->left < 0 || c->left >= w || row[c->left] != c || above[c->left] != c) continue;
      row[c->left] = nullptr;
      changed = true;
    }
    rows.Store(row, y, changed);
    rows.Store(above, y - 1, false);
    rows.Clear(row, above);
  }
}

// The records that are not small, filed by 32 x 32 cells of the page, so
// that each rule asks only the records near a small one. Records rescued
// on the way join chains of the cells they meet (or, off the cells, a short
// list); the cells are rebuilt when either fills. Queries answer each
// record once (in array order when sorted).
class NeighbourIndex {
 public:
  bool Build(const ZoningComponent* r, int n, int w, int h) {
    r_ = r;
    n_ = n;
    across_ = (w + kCell - 1) / kCell;
    down_ = (h + kCell - 1) / kCell;
    if (!stamp_) {
      stamp_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(n, 1)), sizeof(int)));
      found_.reset(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(int)));
      added_.reset(VK_ALLOC(kAdded, sizeof(int)));
      start_.reset(VK_ALLOC(static_cast<size_t>(across_) * down_ + 1, sizeof(int)));
      boxes_.reset(VK_ALLOC(4 * static_cast<size_t>(std::max(n, 1)), sizeof(int)));
      chain_.reset(VK_ALLOC(static_cast<size_t>(across_) * down_, sizeof(int)));
      linkItem_.reset(VK_ALLOC(kLinks, sizeof(int)));
      linkNext_.reset(VK_ALLOC(kLinks, sizeof(int)));
      if (!stamp_ || !found_ || !added_ || !start_ || !boxes_ || !chain_ || !linkItem_ || !linkNext_) return false;
    }
    // The rectangles side by side, so that a query reads them without
    // touching the records (the rules change no rectangle).
    for (int i = 0; i < n; ++i) {
      int* q = boxes_.get() + 4 * static_cast<size_t>(i);
      q[0] = r[i].left, q[1] = r[i].top, q[2] = r[i].right, q[3] = r[i].bottom;
    }
    const size_t cells = static_cast<size_t>(across_) * down_;
    std::fill_n(start_.get(), cells + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        for (size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];  // start_[c + 1]: end of cell c
        items_.reset(VK_ALLOC(static_cast<size_t>(std::max(start_[cells], 1)), sizeof(int)));
        if (!items_) return false;
      }
      for (int i = 0; i < n; ++i) {
        if (r[i].isSmall) continue;
        int x0, y0, x1, y1;
        if (!Cells(r[i].left, r[i].top, r[i].right, r[i].bottom, &x0, &y0, &x1, &y1)) continue;
        for (int cy = y0; cy <= y1; ++cy)
          for (int cx = x0; cx <= x1; ++cx) {
            const size_t c = static_cast<size_t>(cy) * across_ + cx;
            if (pass == 0) ++start_[c + 1];
            else items_[static_cast<size_t>(start_[c]++)] = i;
          }
      }
    }
    // The second pass moved each start to its cell's end: shift back.
    for (size_t c = cells; c > 0; --c) start_[c] = start_[c - 1];
    start_[0] = 0;
    std::fill_n(chain_.get(), cells, -1);
    links_ = 0;
    addedCount_ = 0;
    return true;
  }
  // A record that is no longer small. false without memory.
  // It joins the cells it meets through a short chain per cell (or the
  // list of additions outside the cells); the cells are rebuilt when the
  // chains or the list fill.
  bool Add(int i) {
    const ZoningComponent& c = r_[i];
    int x0, y0, x1, y1;
    if (!Cells(c.left, c.top, c.right, c.bottom, &x0, &y0, &x1, &y1)) {
      if (addedCount_ == kAdded) return Build(r_, n_, across_ * kCell, down_ * kCell);
      added_[static_cast<size_t>(addedCount_++)] = i;
      return true;
    }
    if (links_ + (x1 - x0 + 1) * (y1 - y0 + 1) > kLinks) return Build(r_, n_, across_ * kCell, down_ * kCell);
    for (int cy = y0; cy <= y1; ++cy)
      for (int cx = x0; cx <= x1; ++cx) {
        const size_t cell = static_cast<size_t>(cy) * across_ + cx;
        linkItem_[links_] = i;
        linkNext_[links_] = chain_[cell];
        chain_[cell] = links_++;
      }
    return true;
  }
  // The records whose rectangles meet (l, t, r, b), sorted when asked.
  int Query(int l, int t, int r, int b, bool sorted) {
    if (++query_ == INT32_MAX) {
      std::fill_n(stamp_.get(), std::max(n_, 1), 0);
      query_ = 1;
    }
    int k = 0;
    auto take = [&](int i) {
      const int* c = boxes_.get() + 4 * static_cast<size_t>(i);
      if (stamp_[static_cast<size_t>(i)] == query_ || c[2] < l || c[0] > r || c[3] < t || c[1] > b) return;
      stamp_[static_cast<size_t>(i)] = query_;
      found_[static_cast<size_t>(k++)] = i;
    };
    int x0, y0, x1, y1;
    if (Cells(l, t, r, b, &x0, &y0, &x1, &y1))
      for (int cy = y0; cy <= y1; ++cy)
        for (int cx = x0; cx <= x1; ++cx) {
          const size_t c = static_cast<size_t>(cy) * across_ + cx;
          for (int j = start_[c]; j < start_[c + 1]; ++j) take(items_[static_cast<size_t>(j)]);
          for (int j = chain_[c]; j >= 0; j = linkNext_[j]) take(linkItem_[j]);
        }
    for (int j = 0; j < addedCount_; ++j) take(added_[static_cast<size_t>(j)]);
    if (sorted) std::sort(found_.get(), found_.get() + k);
    return k;
  }
  int operator[](int k) const { return found_[static_cast<size_t>(k)]; }

 private:
  enum { kCell = 32, kAdded = 256, kLinks = 4096 };
  bool Cells(int l, int t, int r, int b, int* x0, int* y0, int* x1, int* y1) const {
    *x0 = std::max(l, 0) / kCell;
    *y0 = std::max(t, 0) / kCell;
    *x1 = std::min(r / kCell, across_ - 1);
    *y1 = std::min(b / kCell, down_ - 1);
    return r >= 0 && b >= 0 && *x0 <= *x1 && *y0 <= *y1;
  }
  const ZoningComponent* r_ = nullptr;
  int n_ = 0, across_ = 0, down_ = 0, addedCount_ = 0, query_ = 0, links_ = 0;
  ScopedBlock<int> start_, items_, stamp_, found_, added_, boxes_, chain_, linkItem_, linkNext_;
};

// The rescue and mark rules over the small records.
bool RescueSmallRecords(AreaPass& p, const SmallSizes& z, bool clean) {
  ZoningComponent* r = p.recs.get();
  const int n = p.recCount;
  ComponentBuckets* store = &p.store;
  NeighbourIndex near;
  if (!near.Build(r, n, p.w, p.h)) return false;
  bool ok = true;
  auto rescue = [&](int i) {
    Rescue(store, r[i]);
    ok = ok && near.Add(i);
  };
  // Flat strokes above or below a glyph of their width (bars of letters).
  for (int i = 0; i < n && ok; ++i) {
    ZoningComponent& s = r[i];
    if (!s.isSmall || s.markKind != 0 || !(s.width > z.c && s.height < z.b)) continue;
    const int reach = s.width / 2 + 1;
    const int found = near.Query(s.left, s.top - reach, s.right, s.bottom + reach, false);
    for (int k = 0; k < found; ++k) {
      const ZoningComponent& o = r[near[k]];
      if (o.isSmall) continue;
      int gap;
      if (s.bottom < o.top) gap = o.top - s.bottom;
      else if (o.bottom < s.top) gap = s.top - o.bottom;
      else continue;
      const float tolerance = 0.05f * static_cast<float>(std::min(s.width, o.width));
      if (gap < 0.5f * s.width && std::max(std::abs(s.left - o.left), std::abs(s.right - o.right)) < tolerance &&
          std::abs(s.height - o.height) < 3) {
        rescue(i);
        break;
      }
    }
  }
  // Thin upright strokes beside a glyph.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < n && ok; ++i) {
      ZoningComponent& s = r[i];
      if (!s.isSmall || s.markKind != 0 || !(s.height > 1 || s.width > 1) || !(s.aspect > 2.0f)) continue;
      const float reach = 0.5f * static_cast<float>(s.height + 1);
      const int span = static_cast<int>(reach) + 6;
      const int found = near.Query(s.left - span, s.top, s.right + span, s.bottom, false);
      for (int k = 0; k < found; ++k) {
        const ZoningComponent& o = r[near[k]];
        if (o.isSmall) continue;
        const bool beside = (o.right < s.left + 5 && s.left - o.right < reach) ||
                            (o.left > s.right - 5 && o.left - s.right < reach);
        if (!beside) continue;
        const int overlap = VerticalOverlap(s.top, s.bottom, o.top, o.bottom);
        if (!(overlap > s.height / 3.0f)) continue;
        if (s.aspect < 11.0f || (s.aspect < 15.0f && s.width < 3 && overlap > s.height - 4)) {
          rescue(i);
          break;
        }
      }
    }
  }
  // Dots over i and j (and marks: accents) above a glyph, in array order.
  for (int i = 0; i < n && ok; ++i) {
    ZoningComponent& s = r[i];
    if (!s.isSmall || s.markKind != 0 || !(s.height >= 2 || s.width >= 2) || !(s.density > 0.5f)) continue;
    const int minOverlap = static_cast<int>(std::floor(0.65 * s.width));
    const int found = near.Query(s.left, s.top, s.right, s.bottom + z.dotGap, true);
    for (int k = 0; k < found; ++k) {
      const ZoningComponent& o = r[near[k]];
      if (o.isSmall) continue;
      if (!(s.height < 0.5f * o.height)) continue;
      const int gap = o.top - s.bottom;
      if (gap >= z.dotGap || !(gap < o.height / 3.0f)) continue;
      const int overlap = std::min(s.right, o.right) - std::max(s.left, o.left);
      if (overlap < minOverlap) continue;
      if (o.aspect > 1.3f && overlap > 0.25f * o.width && gap > 0) {
        s.markKind = 1;
        s.markGap = gap;
        break;
      }
      if (s.top < o.top + o.height / 4.0f) {
        s.markKind = 2;
        s.markGap = gap;
      }
    }
  }
  if (!ok) return false;
  CarryMarks(store, p.w, p.h, true);
  CarryMarks(store, p.w, p.h, false);
  // Marks of a dot's size are dots too.
  for (int i = 0; i < n; ++i) {
    ZoningComponent& m = r[i];
    if (!m.isSmall || m.markKind != 2) continue;
    for (int j = 0; j < n; ++j)
      if (r[j].isSmall && r[j].markKind == 1 && IsSameSizeMark(&r[j], &m)) {
        m.markKind = 4;
        break;
      }
  }
  PruneBucketMarks(store, clean ? 1 : 0);
  // Punctuation beside a larger glyph.
  for (int i = 0; i < n && ok; ++i) {
    ZoningComponent& s = r[i];
    if (!s.isSmall || s.markKind != 0 || !(s.height > 1 || s.width > 1)) continue;
    if (!(s.aspect > 0.33f && s.aspect < 3.0f)) continue;
    const float reach = std::max(static_cast<float>(z.sideGap), 4.0f * s.width);
    const int span = static_cast<int>(reach) + 6;
    const int found = near.Query(s.left - span, s.top - 8, s.right + span, s.bottom + 8, false);
    for (int k = 0; k < found; ++k) {
      const ZoningComponent& o = r[near[k]];
      if (o.isSmall || !(o.inkCount >= 3.25f * s.inkCount)) continue;
      const bool left = o.right < s.left + 5 && s.left - o.right < reach;
      const bool right = clean && o.left > s.right - 5 && o.left - s.right < reach;
      if (!left && !right) continue;
      const int overlap = VerticalOverlap(s.top, s.bottom, o.top, o.bottom);
      const bool placed = clean ? overlap > -7 : overlap > s.height / 3.0f && s.top > o.top + 0.65f * o.height;
      if (!placed) continue;
      if (s.right - s.left > 1 && s.bottom - s.top > 1) RemoveBucketItem(store, s.top, s.left);
      s.isSmall = 0;
      ok = near.Add(i);
      break;
    }
  }
  return ok;
}

// Erases what is left in the store from the bitmap, row by row.
void EraseSmallRecords(AreaPass& p) {
  BitmapRecord* b = p.bitmap;
  if (!vkip::IsAddressable(b)) return;
  const uint8_t fill = GetBitonalPaletteKind(b) == PALETTE_SENSE_BLACK_FIRST ? 0x00 : 0xFF;
  if (BeginImageAccess(b, 0) != VKB_OK) return;
  if (!b->pixelData) {
    EndImageAccess(b, 1, VKB_OK);
    return;
  }
  const int w = p.w, h = p.h;
  std::memset(b->pixelData, fill, static_cast<size_t>(w));
  ComponentBuckets* store = &p.store;
  SparseRows rows(store);
  if (!rows.Init()) {
    EndImageAccess(b, 1, VKB_OK);
    return;
  }
  // The first row's items, as the row above row 1.
  ZoningComponent** above = store->lookupB;
  rows.Spread(0, above);
  for (int i = 0; i < rows.Count(); ++i) above[rows[i]]->savedHeight = above[rows[i]]->height;
  rows.KeepHeld(above);
  for (int y = 1; y < h; ++y) {
    ZoningComponent** row = y & 1 ? store->lookupA : store->lookupB;
    // The slots that start an item here or hold one from above.
    rows.Spread(y, row);
    rows.AddPrevious();
    rows.Sort();
    uint8_t* line = b->pixelData + static_cast<size_t>(y) * b->rowStride;
    for (int i = 0; i < rows.Count(); ++i) {
      const int x = rows[i];
      ZoningComponent* fresh = row[x];
      ZoningComponent* old = above[x] && above[x]->savedHeight > 0 ? above[x] : nullptr;
      if (fresh && old) {
        // The item whose ink fits what the slot still expects wins.
        const float expected = static_cast<float>(old->inkCount) * static_cast<float>(old->savedHeight) /
                               static_cast<float>(std::max(old->height, 1));
        const float ink = static_cast<float>(fresh->inkCount);
        if (ink > 2.0f * expected) old = nullptr;
        else if (ink < 0.5f * expected) fresh = nullptr;
        else if (Degenerate(fresh)) fresh = nullptr;
        else if (Degenerate(old)) old = nullptr;
      }
      ZoningComponent* held = nullptr;
      if (fresh) {
        fresh->savedHeight = fresh->height;
        held = fresh;
      } else if (old) {
        --old->savedHeight;
        held = old;
      }
      row[x] = held;
      if (!held) continue;
      const int from = std::max(held->left, 0);
      const int to = std::min(held->left + held->width, w);
      if (to > from) std::memset(line + from, fill, static_cast<size_t>(to - from));
    }
    rows.ClearPrevious(above);
    rows.KeepHeld(row);
    above = row;
  }
  EndImageAccess(b, 1, VKB_OK);
}

// The ordinary page: records, check boxes, small records filed, rescued and
// marked, and the rest erased.
void CleanOrdinaryPage(AreaPass& p, const CheckBoxRecord* known, int knownCount, int tracerValue) {
  const int n = p.itemCount;
  int64_t holeSum = 0;
  int holeItems = 0, upTo225 = 0, over225 = 0, upTo36 = 0, over36 = 0;
  const int64_t areaCap = static_cast<int64_t>(std::floor(0.007 * p.w * p.h));
  for (int i = 0; i < n; ++i) {
    const AreaItem& it = p.items[static_cast<size_t>(i)];
    const int64_t area = static_cast<int64_t>(it.right - it.left + 1) * (it.bottom - it.top + 1);
    if (area > 225 && area < areaCap) {
      holeSum += it.smallHoles;
      ++holeItems;
    }
    (area <= 225 ? upTo225 : over225) += 1;
    (area <= 36 ? upTo36 : over36) += 1;
  }
  p.AddFlaggedBoxes();
  const bool nestedText = holeItems > 0 && static_cast<float>(holeSum) / static_cast<float>(holeItems) > 3.0f;
  bool clean = true;
  if (static_cast<float>(upTo225) > 20.0f * static_cast<float>(over225) && over225 > 100)
    clean = static_cast<float>(upTo36) < 2.0f * static_cast<float>(over36);
  const SmallSizes z = SizesFor(std::max(p.w, p.h), clean);

  if (CreateComponentBuckets(&p.store, p.w, p.h) != VKIP_OK) return;

  ZoningComponent* r = p.recs.get();
  for (int i = 0; i < n; ++i) {
    const AreaItem& it = p.items[static_cast<size_t>(i)];
    if (it.boxFlag) continue;
    ZoningComponent& c = r[p.recCount++];
    std::memset(&c, 0, sizeof c);
    c.left = it.left;
    c.top = it.top;
    c.right = it.right;
    c.bottom = it.bottom;
    c.height = c.savedHeight = it.bottom - it.top;
    c.width = c.savedWidth = it.right - it.left;
    c.aspect = Quotient(static_cast<float>(c.height), static_cast<float>(c.width));
    c.inkCount = it.ink;
    c.innerCountA = it.largeHoles;
    c.boxArea = c.width * c.height;
    c.density = Quotient(static_cast<float>(c.inkCount), static_cast<float>(c.boxArea));
    c.tracerValueD = it.holePerimeter;
    c.holeCount = it.junctions;
  }

  // Check boxes: square records aligned with the boxes found so far and
  // the known ones.
  int accepted = 0;
  for (int i = 0; i < p.recCount; ++i) {
    ZoningComponent& c = r[i];
    if (!nestedText && IsSmall(c, z)) continue;
    if (!Wide(c) || !(Ratio(static_cast<float>(c.width), static_cast<float>(c.height)) > 0.75f)) continue;
    bool goOn = true;
    for (int k = 0; k < p.boxCount && goOn; ++k) goOn = TestAgainstBox(c, p.boxes[k]);
    for (int k = 0; k < knownCount && goOn; ++k) goOn = TestAgainstBox(c, known[k]);
    accepted += c.isCheckBox;
  }
  if (!tracerValue) {
    for (int i = 0; i < p.recCount; ++i) {
      ZoningComponent& c = r[i];
      if (!c.isCheckBox) continue;
      for (int j = 0; j < p.recCount; ++j) {
        const ZoningComponent& o = r[j];
        if (o.isCheckBox || !Wide(o)) continue;
        if (VerticalOverlap(c.top, c.bottom, o.top, o.bottom) > 3 &&
            HorizontalReach(c.left, c.right, o.left, o.right) < 5) {
          c.isCheckBox = 0;
          break;
        }
      }
    }
  }
  // Few boxes: a box with a glyph right beside it is a glyph itself.
  if (p.boxCount < 5 && !tracerValue) {
    const int boxes = p.boxCount;
    for (int k = 0; k < boxes; ++k) {
      CheckBoxRecord& b = p.boxes[k];
      for (int j = 0; j < p.recCount && !b.isRejected; ++j) {
        const ZoningComponent& o = r[j];
        if (o.isCheckBox || !Wide(o)) continue;
        const int g = HorizontalReach(b.left, b.right, o.left, o.right);
        if (!(VerticalOverlap(b.top, b.bottom, o.top, o.bottom) > 0.5f * o.height) || !(38 * g < 10 * b.boxHeight))
          continue;
        if (p.recCount >= p.recCapacity) break;
        b.isRejected = 1;
        ZoningComponent& c = r[p.recCount++];
        std::memset(&c, 0, sizeof c);
        c.left = b.left;
        c.top = b.top;
        c.right = b.right;
        c.bottom = b.bottom;
        c.height = b.boxHeight;
        c.width = b.boxWidth;
        c.boxArea = c.width * c.height;
        c.aspect = Quotient(static_cast<float>(c.height), static_cast<float>(c.width));
        c.inkCount = static_cast<int32_t>(0.3 * c.boxArea);
        c.density = Quotient(static_cast<float>(c.inkCount), static_cast<float>(c.boxArea));
        c.innerCountA = 1;
        c.tracerValueD = 2 * (c.width + c.height);
      }
    }
  }

  if (FileSmallComponents(&p.store, r, p.recCount, 0, nestedText ? 1 : 0, z.a, z.b, z.c, z.d) != VKIP_OK) return;
  int kept = 0;
  for (int k = 0; k < p.boxCount; ++k)
    if (!p.boxes[k].isRejected) p.boxes[kept++] = p.boxes[k];
  p.boxCount = kept;
  const int appendLimit = std::min(accepted, 98);
  for (int i = 0, appended = 0; i < p.recCount && appended < appendLimit; ++i) {
    const ZoningComponent& c = r[i];
    if (!c.isCheckBox) continue;
    p.AddBox(BoxOf(c.left, c.top, c.right, c.bottom, c.right - c.left, c.bottom - c.top));
    ++appended;
  }

  if (RescueSmallRecords(p, z, clean)) EraseSmallRecords(p);
}

}  // namespace

int IsSameSizeMark(const ZoningComponent* a, const ZoningComponent* b) {
  if (b->markKind != 2) return 0;
  const float ratio = Quotient(static_cast<float>(a->inkCount), static_cast<float>(b->inkCount));
  return ratio > 0.83f && ratio < 1.2f && std::abs(a->height - b->height) < 3 && std::abs(a->width - b->width) < 3
             ? 1
             : 0;
}

void CleanTableAreaBitmap(BitmapRecord* bitmap, int32_t* outWord, CheckBoxRecord** boxes, int32_t* boxCount,
                          const CheckBoxRecord* known, int32_t knownCount, int thinMode, int tracerValue) {
  if (outWord) *outWord = 0;
  if (!boxes || !boxCount) return;
  *boxes = nullptr;
  *boxCount = 0;
  if (!bitmap) return;
  if (!known) knownCount = 0;
  AreaPass p;
  p.bitmap = bitmap;
  p.w = bitmap->pixelWidth;
  p.h = bitmap->pixelHeight;
  if (p.w <= 0 || p.h <= 0) return;
  const int across = (p.w + 15) / 16, down = (p.h + 15) / 16;
  p.cells.reset(VK_ALLOC_ZEROED(static_cast<size_t>(across) * down, 1));
  if (!p.cells) return;
  p.stats.pageWidth = p.w;
  p.stats.pageHeight = p.h;
  p.stats.cellsAcross = across;
  p.stats.cellsDown = down;
  p.stats.lastCell = across * down - 1;
  p.stats.cells = p.cells.get();
  p.stats.keepTiny = 1;

  ComponentRecord* cursor = &p.anchor;
  const int traced = vkip::Muted([&] {
    return FindComponentRects(bitmap, &p.traced, &cursor, &p.chain, 0, &p.stats, 0, 0, nullptr, nullptr,
                              tracerValue, 0);
  });
  if (!traced) return;
  const int flagged = std::max(p.stats.checkBoxes, 0);
  p.boxes = static_cast<CheckBoxRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(flagged) + 100, sizeof(CheckBoxRecord)));
  p.boxCapacity = p.boxes ? flagged + 100 : 0;
  *boxes = p.boxes;
  struct Publish {  // the count follows the boxes on every exit
    AreaPass& p;
    int32_t* count;
    ~Publish() { *count = p.boxCount; }
  } publish{p, boxCount};

  const int count = p.traced;
  if (count - p.stats.tinySpecks > 50 &&
      (p.stats.rejected > 0 || (p.stats.tinySpecks > 9000 && count > 12000))) {
    CleanNoisyPage(p, known, knownCount);
    return;
  }
  if (thinMode == 1) return;

  p.recs.reset(VK_ALLOC(static_cast<size_t>(std::max(count, 1)), sizeof(ZoningComponent)));
  p.recCapacity = p.recs ? count : 0;
  p.items.reset(VK_ALLOC(static_cast<size_t>(count) + 5, sizeof(AreaItem)));
  // The items in the order of the component pass (the reverse of the list).
  for (const ComponentRecord* r = p.anchor.next; p.items && r && p.itemCount < count; r = r->next) {
    AreaItem& it = p.items[static_cast<size_t>(count - 1 - p.itemCount++)];
    it = AreaItem{r->left, r->top, r->right, r->bottom, r->area, r->largeHoles, r->smallHoles,
                  r->holePerimeter, r->junctions, r->checkBox ? 1 : 0};
  }
  if (p.items && p.itemCount < count) {  // a short list: close the gap at the front
    std::memmove(p.items.get(), p.items.get() + (count - p.itemCount), sizeof(AreaItem) * p.itemCount);
  }
  if (!p.recs || !p.items) {
    if (p.items) p.AddFlaggedBoxes();
    else
      for (const ComponentRecord* r = p.anchor.next; r; r = r->next)
        if (r->checkBox) p.AddBox(InclusiveBox(r->left, r->top, r->right, r->bottom));
    return;
  }
  p.FreeTrace();
  if (count == 0) return;
  CleanOrdinaryPage(p, known, knownCount, tracerValue);
}

}  // namespace vkip_zoning
