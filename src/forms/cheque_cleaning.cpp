// Cleaning of a cheque for reading: the text lines of the dominant height
// are kept (their lower halves and the gaps between line partners on the
// same row are protected); specks, the outer rows and columns and every
// shorter line away from the protected areas are painted white.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkpaint.h"

namespace {

struct Member {
  const ObjectRecord* object;
  int rightLink = -1, leftLink = -1;
  int count = 0;  // -1 once absorbed into another object's line
  int last = -1;
};

struct CheckLineRecord {
  int head;
  int memberCount;
  RECT bounds;  // inclusive
  int partner;  // -1: none
};

int Height(const RECT& r) { return r.bottom - r.top + 1; }

// Windows-rectangle intersection of the rectangles' numbers.
bool Intersect(const RECT& a, const RECT& b, RECT* out = nullptr) {
  const RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  if (out) *out = r;
  return r.left < r.right && r.top < r.bottom;
}

RECT Bounds(const ObjectRecord& o) { return RECT{o.left, o.top, o.right, o.bottom}; }

double Overlap(const RECT& a, const RECT& b, int hMin) {
  return static_cast<double>(std::min(a.bottom, b.bottom) - std::max(a.top, b.top)) / hMin;
}

int PaintRect(BitmapRecord* b, RECT r) {
  VKIP_TRY(SetImageRegionRect(b, nullptr, &r, VKP_COMBINE_SET));
  const int f = FillImage(b, 0xFFFFFF);
  ClearImageRegion(b);
  return f;
}

// The object's magic-wand region painted white, when it can be set. The
// region holds the pixels connected to the seed from its value up to 128
// above it, so from a seed already white (a speck's, once its rectangle
// has been painted) it is the white area around it and painting it white
// changes nothing: that page-wide flood is skipped.
int PaintWand(BitmapRecord* b, const ObjectRecord& o) {
  if (ReadPixelColor(b, o.seedY, o.seedX) == 0xFFFFFF) return VKIP_OK;
  if (SetImageRegionWand(b, o.seedX, o.seedY, 0, 0x808080, VKP_COMBINE_SET) != VKIP_OK) {
    ClearImageRegion(b);
    return VKIP_OK;
  }
  const int f = FillImage(b, 0xFFFFFF);
  ClearImageRegion(b);
  return f;
}

// Indices sorted by their rectangle's left (index order among equal
// lefts), for the searches that need only rectangles starting in a column
// range.
struct ByLeft {
  std::vector<int> order;
  std::vector<int32_t> lefts;

  template <typename LeftOf>
  ByLeft(int n, LeftOf leftOf) : order(n), lefts(n) {
    for (int i = 0; i < n; ++i) order[i] = i;
    // Ties go by index: the order a stable sort gives, without the standard
    // stable sort's buffer helpers, which would be left among the exports.
    std::sort(order.begin(), order.end(), [&](int x, int y) {
      const int32_t a = leftOf(x), b = leftOf(y);
      return a < b || (a == b && x < y);
    });
    for (int i = 0; i < n; ++i) lefts[i] = leftOf(order[i]);
  }
  // Positions in `order` of the rectangles whose left lies in [lo, hi].
  std::pair<size_t, size_t> Range(int32_t lo, int32_t hi) const {
    const auto first = std::lower_bound(lefts.begin(), lefts.end(), lo);
    const auto end = std::upper_bound(first, lefts.end(), hi);
    return {static_cast<size_t>(first - lefts.begin()), static_cast<size_t>(end - lefts.begin())};
  }
};

// Links objects into horizontal lines: each object to its nearest
// neighbour on the right of similar height on the same row. Pairs are
// taken in index order, a first, then b; only a pair that passes the tests
// changes a link, and passing needs b.left in [a.left, a.right + hMin / 3]
// with hMin at most a's height, so for each a only the objects whose left
// lies in [a.left, a.right + a.height / 3] are tried (found in the objects
// sorted by left), in index order: the links are those of trying every pair.
void LinkObjects(std::vector<Member>& m) {
  const int n = static_cast<int>(m.size());
  const ByLeft byLeft(n, [&](int i) { return m[i].object->left; });
  std::vector<int> candidates;
  for (int a = 0; a < n; ++a) {
    const ObjectRecord& A = *m[a].object;
    if (A.height <= 0) continue;
    const auto [first, end] = byLeft.Range(A.left, A.right + A.height / 3);
    candidates.assign(byLeft.order.begin() + first, byLeft.order.begin() + end);
    std::sort(candidates.begin(), candidates.end());
    for (const int b : candidates) {
      if (a == b) continue;
      const ObjectRecord& B = *m[b].object;
      if (A.left > B.left) continue;
      RECT cut;
      if (Intersect(Bounds(A), Bounds(B), &cut) && (cut.right - cut.left >= 4 || cut.bottom - cut.top + 1 > 4)) continue;
      const int hMin = std::min(A.height, B.height), hMax = std::max(A.height, B.height);
      if (hMin <= 0) continue;
      const int gap = B.left - A.right;
      if (static_cast<double>(hMin) / hMax < 0.7 || gap > hMin / 3.0 || Overlap(Bounds(A), Bounds(B), hMin) < 0.6)
        continue;
      const int c = m[a].rightLink;
      if (c >= 0) {
        if (m[c].object->left - A.right <= gap) continue;
        m[a].rightLink = -1;
        m[c].leftLink = -1;
      }
      const int d = m[b].leftLink;
      if (d >= 0) {
        if (B.left - m[d].object->right <= gap) continue;
        m[d].rightLink = -1;
      }
      m[a].rightLink = b;
      m[b].leftLink = a;
    }
  }
}

void CountLines(std::vector<Member>& m) {
  const int n = static_cast<int>(m.size());
  for (int h = 0; h < n; ++h) {
    if (m[h].count == -1 || m[h].rightLink < 0) continue;
    int at = m[h].rightLink;
    for (int steps = 0; at >= 0 && at != h && steps < n; ++steps) {
      if (m[at].count == 0) {
        m[h].count += 1;
        m[h].last = at;
        m[at].count = -1;
        at = m[at].rightLink;
      } else if (m[at].count > 0) {
        m[h].count += m[at].count;
        m[h].last = m[at].last;
        m[at].count = -1;
        at = m[h].last >= 0 ? m[m[h].last].rightLink : -1;
      } else {
        break;
      }
    }
    m[h].count += 1;
  }
}

}  // namespace

VKIP_API(int) V_CleanImageForBankChecks(BitmapRecord* bitmap) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;

  ObjectRecord* records = nullptr;
  int count = 0, tooMany = 0;
  VKIP_TRY(vkip::Muted([&] {
    return CollectObjectRecords(bitmap, &records, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany,
                                kObjectFilterSize, nullptr, nullptr, 1, 0, 0);
  }));
  vkip::ScopedBlock<ObjectRecord> owned(records);
  if (count <= 0) return VKIP_OK;
  vkip::CallbackMute mute;

  std::vector<Member> m(count);
  for (int i = 0; i < count; ++i) m[i].object = &records[i];
  LinkObjects(m);
  CountLines(m);

  std::vector<CheckLineRecord> lines;
  for (int i = 0; i < count; ++i) {
    const ObjectRecord& o = records[i];
    if (m[i].count >= 2 && m[i].last >= 0) {
      const ObjectRecord& last = records[m[i].last];
      lines.push_back({i, m[i].count,
                       RECT{o.left, std::min(o.top, last.top), last.right, std::max(o.bottom, last.bottom)}, -1});
    } else if (m[i].count != -1) {
      lines.push_back({i, 1, Bounds(o), -1});
    }
  }

  // A line of one object whose rectangle holds another line inside it is a
  // frame (a box around a field, or a border drawn around the whole page),
  // not a line of text: it neither sets the dominant height nor protects
  // what lies in its lower half. Taken for a text line, a page frame made
  // the next outlier (a mark on the page's edge) the dominant height, and
  // every text line was then whitened as a short one.
  const int nl = static_cast<int>(lines.size());
  const ByLeft linesByLeft(nl, [&](int i) { return static_cast<int32_t>(lines[i].bounds.left); });
  std::vector<char> frame(nl, 0);
  for (int i = 0; i < nl; ++i) {
    const RECT& a = lines[i].bounds;
    if (lines[i].memberCount != 1 || a.right - a.left < 2 || a.bottom - a.top < 2) continue;
    const auto [first, end] = linesByLeft.Range(a.left + 1, a.right - 1);
    for (size_t k = first; k < end && !frame[i]; ++k) {
      const RECT& b = lines[linesByLeft.order[k]].bounds;
      frame[i] = a.top < b.top && b.right < a.right && b.bottom < a.bottom;
    }
  }

  // The dominant height: the tallest line, unless the lines near its
  // height hold fewer than 3 objects.
  int tallest = -1;
  for (int i = 0; i < nl; ++i)
    if (!frame[i] && (tallest < 0 || Height(lines[i].bounds) > Height(lines[tallest].bounds))) tallest = i;
  int h1 = tallest < 0 ? 0 : Height(lines[tallest].bounds);
  int near = 0;
  for (int i = 0; i < nl; ++i)
    if (!frame[i] && Height(lines[i].bounds) > static_cast<int>(0.85 * h1)) near += lines[i].memberCount;
  if (near < 3) {
    int next = 0;
    for (int i = 0; i < nl; ++i)
      if (i != tallest && !frame[i]) next = std::max(next, Height(lines[i].bounds));
    h1 = next;
  }
  const int keep = static_cast<int>(0.7 * h1);

  // Partners: the nearest line to the right is the qualifying one of the
  // smallest left (the latest in index order among equal lefts), so the
  // lines are tried by left from i's own and the search ends past the
  // first qualifying left.
  for (int i = 0; i < nl; ++i) {
    const RECT& a = lines[i].bounds;
    const auto [first, end] = linesByLeft.Range(a.left, INT32_MAX);
    for (size_t k = first; k < end; ++k) {
      const int j = linesByLeft.order[k];
      const RECT& b = lines[j].bounds;
      const int p = lines[i].partner;
      if (p >= 0 && b.left > lines[p].bounds.left) break;
      if (i == j || Intersect(a, b)) continue;
      const int hMin = std::min(Height(a), Height(b)), hMax = std::max(Height(a), Height(b));
      if (static_cast<double>(hMin) / hMax < 0.7 || Overlap(a, b, hMin) < 0.6) continue;
      lines[i].partner = j;
    }
  }

  std::vector<RECT> protectedRects;
  for (int i = 0; i < nl; ++i) {
    const CheckLineRecord& l = lines[i];
    const int h = Height(l.bounds);
    if (h <= keep || frame[i]) continue;
    const int mid = l.bounds.bottom - h / 2;
    protectedRects.push_back({l.bounds.left, mid, l.bounds.right, l.bounds.bottom});
    if (l.partner >= 0) {
      const RECT& p = lines[l.partner].bounds;
      if (p.left - l.bounds.right <
          2 * std::max(l.bounds.bottom - l.bounds.top, p.bottom - p.top) + 2)
        protectedRects.push_back({l.bounds.right, mid, p.left, l.bounds.bottom});
    }
  }

  for (const RECT& r : {RECT{0, 0, W, 1}, RECT{0, H - 2, W, H}, RECT{0, 0, 1, H}, RECT{W - 2, 0, W, H}})
    VKIP_TRY(PaintRect(bitmap, r));

  if (keep > 20)
    for (int i = 0; i < count; ++i) {
      const ObjectRecord& o = records[i];
      if (o.width >= 5 || o.height >= 5) continue;
      VKIP_TRY(PaintRect(bitmap, RECT{o.left, o.top, o.right, o.bottom + 1}));
      VKIP_TRY(PaintWand(bitmap, o));
    }

  const bool smallPage = H <= 60 || W <= 400;
  for (const CheckLineRecord& l : lines) {
    if (Height(l.bounds) >= keep) continue;
    bool touches = false;
    for (const RECT& p : protectedRects) touches = touches || Intersect(l.bounds, p);
    if (touches) continue;
    int at = l.head;
    for (int k = 0; k < l.memberCount && at >= 0; ++k, at = m[at].rightLink) {
      const ObjectRecord& o = records[at];
      if (o.height >= 21 || smallPage)
        VKIP_TRY(PaintWand(bitmap, o));
      else
        VKIP_TRY(PaintRect(bitmap, RECT{o.left, o.top, o.right, o.bottom + 1}));
    }
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
