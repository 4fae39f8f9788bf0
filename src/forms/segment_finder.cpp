// The segment finder: labels the 8-connected black components of a
// binarized 8-bit page in one scan-order pass over two rows of labels with a
// growing parent table and a box per label, joins components that follow
// each other along a row, and keeps the blocks of plausible size, fill and
// shape.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_segments.h"

namespace {

struct Box {
  int32_t left, top, right, bottom, count;
  int32_t label;  // the tie-break of the sort by left edge
  int32_t height() const { return bottom - top + 1; }
};

int32_t FindLabelRoot(const std::vector<int32_t>& parent, int32_t l) {
  while (parent[static_cast<size_t>(l)] != l) l = parent[static_cast<size_t>(l)];
  return l;
}

// Points the root of a's chain at root b (the smaller one), rewriting the
// chain on the way.
void RelinkLabelRoot(std::vector<int32_t>& parent, int32_t a, int32_t root) {
  while (parent[static_cast<size_t>(a)] != a) {
    const int32_t next = parent[static_cast<size_t>(a)];
    parent[static_cast<size_t>(a)] = root;
    a = next;
  }
  parent[static_cast<size_t>(a)] = root;
}

// Whether box j follows box i along its row: starts and ends later, within
// the gap allowance, its centre row inside i's rows, of a similar height.
bool Follows(const Box& i, const Box& j, int allowance) {
  if (!(i.left < j.left && i.right < j.right)) return false;
  if (!(j.left - i.right < allowance + 3)) return false;
  const int centre = (j.top + j.bottom) / 2;
  if (centre < i.top || centre > i.bottom) return false;
  const double hr = static_cast<double>(i.height()) / static_cast<double>(j.height());
  return hr >= 0.5 && hr <= 2.0;
}

void Join(Box& i, Box& j) {
  j.count += i.count;
  j.left = i.left;
  j.top = std::min(i.top, j.top);
  j.bottom = std::max(i.bottom, j.bottom);
  i.count = 0;
}

void JoinSegmentsByRatio(std::vector<Box>& boxes, double ratio) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].count < 1) continue;
    const int allowance = static_cast<int>(boxes[i].height() * ratio);
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      // Boxes come by left edge (a joined box moves left, never past i), so
      // the gap only grows from here.
      if (boxes[j].left - boxes[i].right >= allowance + 3 && boxes[j].count >= 1) break;
      if (boxes[j].count >= 1 && Follows(boxes[i], boxes[j], allowance)) {
        Join(boxes[i], boxes[j]);
        break;
      }
    }
  }
}

void JoinSegmentsAtBoundaries(std::vector<Box>& boxes, const int32_t* boundaries, int boundaryCount, double* ratio) {
  int smallest = boundaries[boundaryCount - 1], maxHeight = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].count < 1) continue;
    // A box ending past the last boundary belongs to the last column, which
    // reaches to the page's edge.
    int c = boundaryCount - 1;
    for (int k = 0; k < boundaryCount; ++k) {
      if (boundaries[k] >= boxes[i].right) {
        c = k;
        break;
      }
    }
    const int allowance = boxes[i].height();
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      if (boxes[j].count < 1 || !Follows(boxes[i], boxes[j], allowance)) continue;
      if (boxes[j].left < boundaries[c] || c == boundaryCount - 1) {
        Join(boxes[i], boxes[j]);
      } else if (boxes[j].left - boxes[i].right < smallest) {
        smallest = boxes[j].left - boxes[i].right;
        maxHeight = std::max(maxHeight, boxes[i].height());
      }
      break;
    }
  }
  *ratio = maxHeight > 0 && smallest < maxHeight ? static_cast<double>(smallest - 1) / maxHeight : 1.0;
}

}  // namespace

RECT SegmentLayoutBox(const SegmentRecord* s, int count) {
  RECT r{s[0].left, s[0].top, s[0].right, s[0].bottom};
  for (int k = 1; k < count; ++k) {
    r.top = std::min<LONG>(r.top, s[k].top);
    r.bottom = std::max<LONG>(r.bottom, s[k].bottom);
    r.right = std::max<LONG>(r.right, s[k].left);
  }
  return r;
}

namespace {

int FindSegmentsInto(BitmapRecord* bitmap, SegmentRecord** segments, int* count, const int32_t* boundaries,
                     int boundaryCount, double* ratio) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (w < 3 || h < 3) return 0;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  // One page row and two rows of labels (the one above and this one) are
  // all the labelling needs: each label keeps the box and pixel count of its
  // own pixels as they are labelled, and the boxes of a component's labels
  // are folded into its root once every row is done.
  vkip::ScopedBlock<uint8_t> row(VK_ALLOC(stride, 1));
  vkip::ScopedBlock<int32_t> labelRows(VK_ALLOC_ZEROED(2 * static_cast<size_t>(w), sizeof(int32_t)));
  if (!row || !labelRows) return VKIP_ERR_FAIL;
  int32_t* above = labelRows.get();  // row 0 and the border columns stay unlabelled
  int32_t* here = above + w;

  std::vector<int32_t> parent{0};
  std::vector<Box> boxes{Box{0, 0, 0, 0, 0, 0}};
  BeginImageAccess(bitmap, 0);
  for (int y = 1; y <= h - 2; ++y) {
    const int r = ReadImageRow(bitmap, row.get(), y, static_cast<int32_t>(stride));
    if (r != VKIP_OK) {
      EndImageAccess(bitmap, 0, r);
      return r;
    }
    const uint8_t* px = row.get();
    for (int x = 1; x <= w - 2; ++x) {
      if (px[x] != 0) {
        here[x] = 0;
        continue;
      }
      const int32_t nb[4] = {here[x - 1], above[x - 1], above[x], above[x + 1]};
      int32_t root = 0;
      for (int32_t n : nb) {
        if (n == 0) continue;
        const int32_t r = FindLabelRoot(parent, n);
        if (root == 0 || r < root) root = r;
      }
      if (root == 0) {
        const int32_t n = static_cast<int32_t>(parent.size());
        parent.push_back(n);
        boxes.push_back(Box{x, y, x, y, 1, n});
        here[x] = n;
        continue;
      }
      for (int32_t n : nb)
        if (n != 0 && FindLabelRoot(parent, n) != root) RelinkLabelRoot(parent, n, root);
      here[x] = root;
      Box& b = boxes[static_cast<size_t>(root)];
      ++b.count;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.bottom = y;
    }
    std::swap(above, here);
  }
  EndImageAccess(bitmap, 0, 1);
  row.reset();
  labelRows.reset();

  if (parent.size() == 1) return 0;
  // Every label points at a smaller one, so one pass in label order reaches
  // the roots; the root is the smallest label of its component.
  for (size_t l = 1; l < parent.size(); ++l) {
    const size_t root = static_cast<size_t>(parent[static_cast<size_t>(parent[l])]);
    parent[l] = static_cast<int32_t>(root);
    if (root == l) continue;
    Box& b = boxes[root];
    Box& part = boxes[l];
    b.count += part.count;
    b.left = std::min(b.left, part.left);
    b.right = std::max(b.right, part.right);
    b.top = std::min(b.top, part.top);
    b.bottom = std::max(b.bottom, part.bottom);
    part.count = 0;
  }
  std::vector<int32_t>().swap(parent);
  boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.count == 0; }), boxes.end());
  // By left edge, labels in their order among equal edges (a plain sort with
  // the tie-break: a stable sort leaves a standard-library helper among the
  // library's exported symbols in some builds).
  std::sort(boxes.begin(), boxes.end(),
            [](const Box& a, const Box& b) { return a.left != b.left ? a.left < b.left : a.label < b.label; });
  if (boundaries != nullptr && boundaryCount >= 1) JoinSegmentsAtBoundaries(boxes, boundaries, boundaryCount, ratio);
  else JoinSegmentsByRatio(boxes, *ratio);

  int kept = 0;
  for (const Box& b : boxes) {
    const double area = static_cast<double>(b.right - b.left + 1) * b.height();
    if (b.count > 50 && b.count >= 0.2 * area && b.count <= 0.75 * area &&
        static_cast<double>(b.right - b.left + 1) / b.height() > 0.1) {
      ++kept;
    }
  }
  if (kept == 0) return 0;
  SegmentRecord* out = static_cast<SegmentRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(kept), sizeof(SegmentRecord)));
  if (out == nullptr) return VKIP_ERR_FAIL;
  int n = 0;
  for (const Box& b : boxes) {
    const int bw = b.right - b.left + 1, bh = b.height();
    const double area = static_cast<double>(bw) * bh;
    if (!(b.count > 50 && b.count >= 0.2 * area && b.count <= 0.75 * area && static_cast<double>(bw) / bh > 0.1)) {
      continue;
    }
    out[n++] = SegmentRecord{(b.left + b.right) / 2, (b.top + b.bottom) / 2, b.left, b.top, b.right, b.bottom,
                             b.count, bw, bh, 0};
  }
  *segments = out;
  *count = kept;
  return VKIP_OK;
}

}  // namespace

int FindSegments(BitmapRecord* bitmap, SegmentRecord** segments, int* count, const int32_t* boundaries,
                 int boundaryCount, double* ratio) {
  *segments = nullptr;
  *count = 0;
  try {
    return FindSegmentsInto(bitmap, segments, count, boundaries, boundaryCount, ratio);
  } catch (const std::bad_alloc&) {
    return VKIP_ERR_FAIL;
  }
}
