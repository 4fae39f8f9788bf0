// Object features of a page: percentile positions of its profiles, object
// size distributions, row and column coverage by objects, and the grouping
// of objects by the separate components that contain them.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_forms.h"

namespace {

// Asks for at least one element, so a null result means that the allocation failed, not that n was
// 0. With zeroed false the caller must write the entries before reading them.
template <typename T>
T* AllocArray(size_t n, bool zeroed = true) {
  const size_t count = std::max<size_t>(n, 1);
  return static_cast<T*>(zeroed ? VK_ALLOC_ZEROED(count, sizeof(T)) : VK_ALLOC(count, sizeof(T)));
}

// Adds a half and truncates toward zero, so 2.5 gives 3. This is rounding to nearest only for
// values that aren't negative.
inline int Round(float v) { return static_cast<int>(v + 0.5f); }

// Adds value to entries first .. last of an array of length entries,
// clipped to it: at scales near 2 an object near the page's far edge maps
// past the profile.
inline void AddRun(int32_t* a, int length, int first, int last, int32_t value) {
  first = std::max(first, 0);
  last = std::min(last, length - 1);
  for (int i = first; i <= last; ++i) a[i] += value;
}

// The last index below length with a nonzero entry (0 when none).
int LastNonzero(const int32_t* a, int length) {
  // The loop stops before entry 0, so a result of 0 means either that only entry 0 is set or that
  // none is.
  for (int i = length - 1; i > 0; --i)
    if (a[i] != 0) return i;
  return 0;
}

void SquareEntries(const int32_t* a, int32_t* squares, int end, int length) {
  std::memset(squares, 0, sizeof(int32_t) * static_cast<size_t>(length));
  for (int i = 0; i < end && i < length; ++i) {
    const int64_t v = a[i];
    // The product is formed in 64 bits and only its low 32 bits are kept, which avoids signed
    // overflow. An entry of 50000 squares to 2500000000 and is stored as -1794967296.
    squares[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v * v)));
  }
}

}  // namespace

// Finds where the running total in cumulative crosses 1, 12.5, 87.5 and 99 percent of total. The
// entries must not decrease: the start marks take the first index above their threshold, the end
// marks the last index below theirs. With a total of 800 the middle thresholds are 100 and 700,
// and extent is the distance between those two marks. The remaining fields get starting values.
void SetProfilePercentiles(ProfileGroup* g, int32_t total) {
  const float t = static_cast<float>(total);
  const int32_t t1 = static_cast<int32_t>(t * 0.01f), t99 = static_cast<int32_t>(t * 0.99f);
  const int32_t t12 = static_cast<int32_t>(t * 0.125f), t87 = static_cast<int32_t>(t * 0.875f);
  g->start1 = g->end99 = g->start12 = g->end87 = 0;
  bool have1 = false, have12 = false;
  for (int i = 0; i < g->length; ++i) {
    const int32_t v = g->cumulative[i];
    if (!have1 && v > t1) g->start1 = i, have1 = true;
    if (!have12 && v > t12) g->start12 = i, have12 = true;
    if (v < t99) g->end99 = i;
    if (v < t87) g->end87 = i;
  }
  g->extent = g->end87 - g->start12;
  g->scale = 1.0f;
  g->shift = 0;
  g->cost = -1;
  g->filledInk = 0;
  g->masterInk = 0;
}

// Turns object widths (mode 1) or heights (other modes) into a cumulative percentage by size. The
// caller must clear distribution first, because the counts are added to what it holds. With size
// 100, scale 1 and widths 20, 50 and 100, entries 20 to 49 become 33.3, entries 50 to 98 become
// 66.7 and entry 99 becomes 100.
void BuildSizeDistribution(float* distribution, const ObjectRecord* objects, float scale, int objectCount,
                           int size, int32_t* samples, int mode) {
  *samples = 0;
  const int m = static_cast<int>(static_cast<float>(size) * scale);
  if (m < 1) return;
  for (int k = 0; k < objectCount; ++k) {
    const int v = mode == 1 ? objects[k].width : objects[k].height;
    const int sv = scale == 1.0f ? v : static_cast<int>(static_cast<float>(v) * scale);
    // Objects of 10 pixels or less after scaling are left out of samples too, so the percentages
    // refer to the larger objects alone.
    if (sv <= 10) continue;
    // An object as wide (tall) as the page maps to m itself, past the
    // entries that become percentages: it joins the last one.
    distribution[std::min(sv, m - 1)] += 1.0f;
    ++*samples;
  }
  for (int i = 1; i < m; ++i) distribution[i] += distribution[i - 1];
  const float n = static_cast<float>(*samples);
  for (int i = 0; i < m; ++i) distribution[i] = distribution[i] * 100.0f / n;
}

// Each object wider than 10 scaled pixels adds its height to the columns it spans, both ends
// included. Left 5, width 20 and height 30 add 30 to entries 5 to 25. Overlapping objects add up,
// so an entry can exceed the page height.
void BuildColumnCoverage(const ObjectRecord* objects, int objectCount, float scale, int32_t* coverage,
                         int length) {
  std::memset(coverage, 0, sizeof(int32_t) * static_cast<size_t>(length));
  for (int k = 0; k < objectCount; ++k) {
    const ObjectRecord& o = objects[k];
    const int w = Round(static_cast<float>(o.width) * scale);
    if (w <= 10) continue;
    const int h = Round(static_cast<float>(o.height) * scale);
    const int x0 = Round(static_cast<float>(o.left) * scale);
    AddRun(coverage, length, x0, x0 + w, h);
  }
}

void BuildRowCoverage(const ObjectRecord* objects, int objectCount, float scale, int32_t* coverage, int length) {
  std::memset(coverage, 0, sizeof(int32_t) * static_cast<size_t>(length));
  for (int k = 0; k < objectCount; ++k) {
    const ObjectRecord& o = objects[k];
    const int h = Round(static_cast<float>(o.height) * scale);
    if (h <= 10) continue;
    const int w = Round(static_cast<float>(o.width) * scale);
    const int y0 = Round(static_cast<float>(o.top) * scale);
    AddRun(coverage, length, y0, y0 + h, w);
  }
}

// The arrays must already hold profileLength entries. The distributions are cleared here because
// BuildSizeDistribution accumulates, whereas the coverage builders clear their own output. The
// coverage ends must be known before the squares, which they bound.
void BuildObjectFeatures(PageFeatureRecord* p) {
  const int n = static_cast<int>(p->objectCount), len = p->profileLength;
  std::memset(p->widthDistribution, 0, sizeof(float) * static_cast<size_t>(len));
  std::memset(p->heightDistribution, 0, sizeof(float) * static_cast<size_t>(len));
  BuildSizeDistribution(p->widthDistribution, p->objects, 1.0f, n, p->width, &p->widthSamples, 1);
  BuildSizeDistribution(p->heightDistribution, p->objects, 1.0f, n, p->height, &p->heightSamples, 0);
  BuildColumnCoverage(p->objects, n, 1.0f, p->columnCoverage, len);
  BuildRowCoverage(p->objects, n, 1.0f, p->rowCoverage, len);
  p->rowCoverageEnd = LastNonzero(p->rowCoverage, len);
  p->columnCoverageEnd = LastNonzero(p->columnCoverage, len);
  SquareEntries(p->columnCoverage, p->columnCoverageSquares, p->columnCoverageEnd, len);
  SquareEntries(p->rowCoverage, p->rowCoverageSquares, p->rowCoverageEnd, len);
}

// Writes one flat list of object positions, grouped by separate object: word 98 holds where a
// group starts in the list and word 97 how many entries it has. Groups of 3 and 2 start at 0 and
// 3. Both arrays must be ordered by top, since the scans stop at the first match and cursor only
// moves forward. On entry *index needs room for objectCount entries.
void IndexContainedObjects(ObjectRecord* objects, int objectCount, ObjectRecord* separateObjects,
                           int separateCount, int32_t** index) {
  // Clearing all the words first means that, if growing the list fails midway, the groups not yet
  // reached read as empty.
  for (int s = 0; s < separateCount; ++s) {
    SetObjectWord(separateObjects[s], 97, 0);
    SetObjectWord(separateObjects[s], 98, 0);
  }
  int cursor = 0, total = 0, capacity = objectCount;
  int32_t* list = *index;
  for (int s = 0; s < separateCount; ++s) {
    ObjectRecord& sep = separateObjects[s];
    SetObjectWord(sep, 98, total);
    for (int j = cursor; j < objectCount; ++j) {
      if (objects[j].top >= sep.top) {
        cursor = j;
        break;
      }
    }
    int end = objectCount;
    for (int j = cursor; j < objectCount; ++j) {
      if (objects[j].top >= sep.bottom) {
        end = j;
        break;
      }
    }
    const RECT rs{sep.left, sep.top, sep.right, sep.bottom};
    for (int j = cursor; j < end; ++j) {
      const RECT rj{objects[j].left, objects[j].top, objects[j].right, objects[j].bottom};
      RECT both;
      // Overlap is enough, full enclosure isn't required. The area test keeps a component from
      // listing itself or anything as large as itself.
      if (sep.area <= objects[j].area || !IntersectRect(&both, &rs, &rj)) continue;
      // An object overlapping several separate objects is listed once for each, so the total can
      // pass objectCount. The array may then be replaced, which is why the caller's pointer is
      // updated on every exit.
      if (total >= capacity) {
        const int grown = std::max(2 * capacity, 1);
        int32_t* bigger = AllocArray<int32_t>(static_cast<size_t>(grown) + 1);
        if (bigger == nullptr) {
          *index = list;
          return;
        }
        if (list) {
          std::memcpy(bigger, list, sizeof(int32_t) * static_cast<size_t>(total));
          VK_FREE(list);
        }
        list = bigger;
        capacity = grown;
      }
      list[total++] = j;
      SetObjectWord(sep, 97, ObjectWord(sep, 97) + 1);
    }
  }
  *index = list;
}
