// Helpers of the tracer tests: class pages, bitmaps made from them, the
// tracer families run into plain vectors, and a flood-fill labelling to
// compare them with.
#ifndef VKIP_TESTS_IMAGERECTS_TESTING_H
#define VKIP_TESTS_IMAGERECTS_TESTING_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "vkipcore_imagerects.h"

namespace tracertest {

// Pixel classes, row after row: 0 foreground, 1 background.
struct ClassPage {
  int width = 0, height = 0;
  std::vector<uint8_t> c;
  ClassPage() = default;
  ClassPage(int w, int h, uint8_t v = 1) : width(w), height(h), c(static_cast<size_t>(w) * h, v) {}
  uint8_t& at(int x, int y) { return c[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return c[static_cast<size_t>(y) * width + x]; }
  // "#" foreground, anything else background; rows top to bottom.
  static ClassPage FromText(const std::vector<std::string>& rows) {
    ClassPage p(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.at(x, y) = rows[y][x] == '#' ? 0 : 1;
    return p;
  }
};

inline ClassPage RandomPage(int w, int h, double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution ink(density);
  ClassPage p(w, h);
  for (auto& v : p.c) v = ink(rng) ? 0 : 1;
  return p;
}

// A 1-bit bitmap (entry 0 black: ink is 0) or an 8-bit grey one (ink
// below 128, drawn from random levels when a seed is given).
inline vkiptest::BitmapHolder ToBitmap(const ClassPage& p, int bits, uint32_t seed = 0) {
  vkiptest::BitmapSpec spec;
  spec.width = p.width;
  spec.height = p.height;
  spec.bits = bits;
  spec.order = bits == 8 ? 2 : -1;
  std::mt19937 rng(seed);
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
    const bool ink = p.at(x, y) == 0;
    if (bits == 1) return ink ? 0 : 1;
    if (seed == 0) return ink ? 0 : 255;
    return ink ? rng() % 128 : 128 + rng() % 128;
  });
}

// ---------------------------------------------------------------- oracle

struct Blob {
  int left, top, right, bottom;  // corner box
  int area, edges, largeHoles, smallHoles, holeEdges;
  int isHole;
  auto key() const {
    return std::tie(left, top, right, bottom, area, edges, largeHoles, smallHoles, holeEdges, isHole);
  }
  bool operator<(const Blob& o) const { return key() < o.key(); }
  bool operator==(const Blob& o) const { return key() == o.key(); }
};

inline std::string ToString(const Blob& b) {
  char s[160];
  snprintf(s, sizeof s, "{box %d %d %d %d area %d edges %d holes %d+%d holeEdges %d%s}", b.left, b.top,
           b.right, b.bottom, b.area, b.edges, b.largeHoles, b.smallHoles, b.holeEdges,
           b.isHole ? " hole" : "");
  return s;
}
inline std::string ToString(const std::vector<Blob>& v) {
  std::string s;
  for (const auto& b : v) s += ToString(b) + "\n";
  return s;
}

namespace detail {
// Labels the pixels of `want` class (connectivity 4 or 8); -1 elsewhere.
inline int Label(const ClassPage& p, int want, int conn, std::vector<int>& label) {
  const int w = p.width, h = p.height;
  label.assign(p.c.size(), -1);
  int n = 0;
  std::vector<int> stack;
  for (int i = 0; i < w * h; ++i) {
    if (p.c[i] != want || label[i] >= 0) continue;
    label[i] = n;
    stack.push_back(i);
    while (!stack.empty()) {
      const int j = stack.back();
      stack.pop_back();
      const int x = j % w, y = j / w;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (conn == 4 && dx != 0 && dy != 0)) continue;
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const int k = yy * w + xx;
          if (p.c[k] == want && label[k] < 0) {
            label[k] = n;
            stack.push_back(k);
          }
        }
    }
    ++n;
  }
  return n;
}

// Unit edges of the outer boundary of the set `in`: the outside is what the
// page border reaches through pixels not in the set (connectivity conn).
inline int OuterEdges(const std::vector<char>& in, int w, int h, int conn) {
  std::vector<char> out(in.size(), 0);
  std::vector<int> stack;
  auto push = [&](int x, int y) {
    const int k = y * w + x;
    if (!in[k] && !out[k]) {
      out[k] = 1;
      stack.push_back(k);
    }
  };
  for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
  for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
  while (!stack.empty()) {
    const int j = stack.back();
    stack.pop_back();
    const int x = j % w, y = j / w;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if ((dx == 0 && dy == 0) || (conn == 4 && dx != 0 && dy != 0)) continue;
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && yy >= 0 && xx < w && yy < h) push(xx, yy);
      }
  }
  int edges = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (out[y * w + x]) continue;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k)
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h || out[ny[k] * w + nx[k]]) ++edges;
    }
  return edges;
}
}  // namespace detail

// Components (8-connected foreground) with their direct holes (4-connected
// background regions the page border does not reach), and, with
// holeRecords, the holes themselves.
inline std::vector<Blob> Oracle(const ClassPage& p, bool holeRecords) {
  const int w = p.width, h = p.height;
  std::vector<int> fg, bg;
  const int nf = detail::Label(p, 0, 8, fg);
  const int nb = detail::Label(p, 1, 4, bg);
  std::vector<Blob> comps(static_cast<size_t>(nf));
  for (auto& b : comps) b = Blob{1 << 30, 1 << 30, -(1 << 30), -(1 << 30), 0, 0, 0, 0, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int l = fg[y * w + x];
      if (l < 0) continue;
      Blob& b = comps[l];
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x + 1);
      b.top = std::min(b.top, y - 1);
      b.bottom = std::max(b.bottom, y);
      b.area += 1;
    }
  for (int l = 0; l < nf; ++l) {
    std::vector<char> in(p.c.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = fg[i] == l;
    comps[l].edges = detail::OuterEdges(in, w, h, 4);
  }
  std::vector<Blob> holes;
  std::vector<char> outside(static_cast<size_t>(nb), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && bg[y * w + x] >= 0) outside[bg[y * w + x]] = 1;
  for (int l = 0; l < nb; ++l) {
    if (outside[l]) continue;
    Blob hb{1 << 30, 1 << 30, -(1 << 30), -(1 << 30), 0, 0, 0, 0, 0, 1};
    int cnt = 0, fx = -1, fy = -1;
    std::vector<char> in(p.c.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (bg[y * w + x] != l) continue;
        in[y * w + x] = 1;
        if (fx < 0) fx = x, fy = y;
        ++cnt;
        hb.left = std::min(hb.left, x);
        hb.right = std::max(hb.right, x + 1);
        hb.top = std::min(hb.top, y - 1);
        hb.bottom = std::max(hb.bottom, y);
      }
    hb.edges = detail::OuterEdges(in, w, h, 8);
    Blob& owner = comps[fg[(fy - 1) * w + fx]];
    if (cnt == 1) owner.smallHoles += 1;
    else owner.largeHoles += 1;
    owner.holeEdges += hb.edges;
    if (holeRecords) holes.push_back(hb);
  }
  if (holeRecords) {
    // With hole records word 9 holds the holes' class changes instead.
    for (auto& b : comps) b.holeEdges = 0;
    comps.insert(comps.end(), holes.begin(), holes.end());
  }
  std::sort(comps.begin(), comps.end());
  return comps;
}

// The classes FindComponentRects sees: the two top and two bottom rows and
// the last column are background.
inline ClassPage Framed(ClassPage p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (y < 2 || y >= p.height - 2 || x == p.width - 1) p.at(x, y) = 1;
  return p;
}

// ---------------------------------------------------------------- runs

struct TraceResult {
  int ok = 0;
  int count = 0;
  std::vector<ComponentRecord> records;  // in list order
};

inline TraceResult RunFindComponentRects(BitmapRecord* bm, TraceStatistics* stats = nullptr,
                                         int holeRecords = 0, int earlyStop = 0, int chevron = 0,
                                         int32_t* colProfile = nullptr, int32_t* rowProfile = nullptr) {
  TraceResult r;
  TraceWorkRecord anchor{};
  ComponentRecord* cursor = &anchor;
  ComponentRecord* chain = nullptr;
  r.ok = FindComponentRects(bm, &r.count, &cursor, &chain, 0, stats, earlyStop, holeRecords, colProfile,
                            rowProfile, 0, chevron);
  for (const ComponentRecord* c = anchor.next; c != nullptr; c = c->next) {
    r.records.push_back(*c);
    if (c == cursor) break;
  }
  FreeComponentRecordBlocks(chain);
  return r;
}

inline std::vector<Blob> ToBlobs(const std::vector<ComponentRecord>& recs, bool holeRecords) {
  std::vector<Blob> v;
  for (const auto& c : recs) {
    const int isHole = holeRecords && c.classChanges == 1;
    // A hole record's hole counts are not compared: parts of the enclosing
    // component that join the hole's outline leave theirs there on the way.
    v.push_back(Blob{c.left, c.top, c.right, c.bottom, c.area, c.edges, isHole ? 0 : c.largeHoles,
                     isHole ? 0 : c.smallHoles, holeRecords ? 0 : c.holePerimeter, isHole});
  }
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace tracertest

#endif  // VKIP_TESTS_IMAGERECTS_TESTING_H
