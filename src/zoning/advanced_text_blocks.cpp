// The advanced zoning engine's text-block stage: which live text lines are
// text, and one text block per kept line, grown by margins that stop at
// graphics, solid blocks, excluded components and the page's text
// boundaries. The page measures it returns decide later whether the page is
// dithered.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_zoning_refine.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;

RECT RectOf(const TextLineRecord& l) { return RECT{l.left, l.top, l.right, l.bottom}; }

bool Meets(const RECT& a, const RECT& b) {
  RECT i;
  return IntersectRect(&i, &a, &b) != 0;
}

// The share of a line beyond a limit on one side; 0 for a line one pixel
// wide.
float BeyondRight(const TextLineRecord& l, int RL) {
  if (l.right == l.left) return 0.0f;
  return static_cast<float>(l.right - std::max(RL, l.left)) / static_cast<float>(l.right - l.left);
}
float BeyondLeft(const TextLineRecord& l, int LL) {
  if (l.right == l.left) return 0.0f;
  return static_cast<float>(std::min(LL, l.right) - l.left) / static_cast<float>(l.right - l.left);
}

// The three drop rules of a line reaching past a text boundary.
bool DropBeyond(float f, int h) { return f >= 0.99f || (f > 0.85f && h < 40) || (f > 0.0f && h < 11); }

// An edge switch goes off when more than 20 lines lie beyond its limit and
// they are on average taller than 10 with more than 10 components: those
// are a column of text, not a stray margin.
bool EdgeIsColumn(const TextLineRecord* lines, int count, bool right, int limit) {
  int n = 0;
  int64_t comps = 0, heights = 0;
  for (int i = 0; i < count; ++i) {
    const TextLineRecord& l = lines[i];
    float f;
    if (right) {
      if (l.right <= limit) continue;
      f = BeyondRight(l, limit);
    } else {
      if (l.left >= limit) continue;
      f = BeyondLeft(l, limit);
    }
    if (!(f >= 0.99f || (f > 0.85f && l.height <= 39)) || l.height <= 10 || l.componentCount <= 8) continue;
    ++n;
    comps += l.componentCount;
    heights += l.height;
  }
  return n > 20 && comps / n > 10 && heights / n > 10;
}

// Whether a rectangle may overlap or touch the closed box [x0, x1] x
// [y0, y1]: rectangles that do so meet it as closed boxes (their sides taken
// in either order), so only those need the full test.
struct CloseBox {
  LONG x0, y0, x1, y1;
  explicit CloseBox(const RECT& r)
      : x0(std::min(r.left, r.right)), y0(std::min(r.top, r.bottom)), x1(std::max(r.left, r.right)),
        y1(std::max(r.top, r.bottom)) {}
  bool Near(const RECT& q) const {
    return std::min(q.left, q.right) <= x1 && std::max(q.left, q.right) >= x0 && std::min(q.top, q.bottom) <= y1 &&
           std::max(q.top, q.bottom) >= y0;
  }
};

// Items (lines or rectangles, by index) filed in bands of page rows: each in
// every band its rows reach. A query visits the bands of its rows and takes
// an item in the first band both share, so that each counts once.
class BandIndex {
 public:
  static constexpr LONG kBand = 32;

  // rectOf(i) gives item i's rectangle. false without memory (the index is
  // then empty and the callers scan every item).
  template <class RectOf>
  bool Build(int count, RectOf rectOf) {
    if (count <= 0) return false;
    LONG lo = 0, hi = 0;
    for (int i = 0; i < count; ++i) {
      const CloseBox b(rectOf(i));
      lo = i == 0 ? b.y0 : std::min(lo, b.y0);
      hi = i == 0 ? b.y1 : std::max(hi, b.y1);
    }
    const int64_t bands = (static_cast<int64_t>(hi) - lo) / kBand + 1;
    if (bands > (1 << 20)) return false;
    first_ = lo;
    bands_ = static_cast<int>(bands);
    starts_.reset(static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(bands_) + 1, sizeof(int32_t))));
    if (!starts_) return false;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
      const CloseBox b(rectOf(i));
      for (int k = Band(b.y0); k <= Band(b.y1); ++k) ++starts_[k + 1];
      total += Band(b.y1) - Band(b.y0) + 1;
    }
    if (total > (int64_t{1} << 28)) return false;
    for (int k = 0; k < bands_; ++k) starts_[k + 1] += starts_[k];
    items_.reset(static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(std::max<int64_t>(total, 1)), sizeof(int32_t))));
    ScopedBlock<int32_t> fill(static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(bands_), sizeof(int32_t))));
    if (!items_ || !fill) {
      items_.reset();
      return false;
    }
    std::copy(starts_.get(), starts_.get() + bands_, fill.get());
    for (int i = 0; i < count; ++i) {
      const CloseBox b(rectOf(i));
      for (int k = Band(b.y0); k <= Band(b.y1); ++k) items_[fill[k]++] = i;
    }
    return true;
  }
  bool Ready() const { return static_cast<bool>(items_); }

  // Calls visit(i) once for every item whose closed box meets q's
  // (rectOf as in Build).
  template <class RectOf, class Visit>
  void ForEachNear(const CloseBox& q, RectOf rectOf, Visit visit) const {
    const LONG y0 = std::max<LONG>(q.y0, first_);
    const LONG y1 = std::min<LONG>(q.y1, first_ + (bands_ - 1) * kBand + (kBand - 1));
    if (y0 > y1) return;
    for (int k = Band(y0); k <= Band(y1); ++k)
      for (int32_t n = starts_[k]; n < starts_[k + 1]; ++n) {
        const int i = items_[n];
        const RECT r = rectOf(i);
        if (!q.Near(r)) continue;
        if (Band(std::max(CloseBox(r).y0, q.y0)) != k) continue;  // counted in an earlier band
        visit(i);
      }
  }

 private:
  int Band(LONG y) const { return static_cast<int>((static_cast<int64_t>(y) - first_) / kBand); }

  LONG first_ = 0;
  int bands_ = 0;
  ScopedBlock<int32_t> starts_;
  ScopedBlock<int32_t> items_;
};

// The lines and the store's unfiled rectangles of a page, filed by bands
// when there are many of them.
struct CrowdFiling {
  BandIndex lines, rects;
};

// Component count of the absorbed lines (L itself aside) that overlap or
// touch r, plus the number of the store's unfiled rectangles that do.
int64_t CrowdAround(const TextLineRecord* lines, int count, const TextLineRecord* L, const RECT& r,
                    const ComponentBuckets* store, const CrowdFiling& filing) {
  const CloseBox box(r);
  int64_t a = 0;
  auto line = [&](int i) {
    const TextLineRecord& o = lines[i];
    if (&o == L || o.isAbsorbed == 0) return;
    const RECT ro = RectOf(o);
    if (box.Near(ro) && RectsOverlapOrTouch(&ro, &r)) a += o.componentCount;
  };
  if (filing.lines.Ready()) {
    filing.lines.ForEachNear(box, [&](int i) { return RectOf(lines[i]); }, line);
  } else {
    for (int i = 0; i < count; ++i) line(i);
  }
  if (store && store->rects) {
    auto rect = [&](int k) {
      const RECT& q = store->rects[k];
      if (box.Near(q) && RectsOverlapOrTouch(&q, &r)) ++a;
    };
    if (filing.rects.Ready()) {
      filing.rects.ForEachNear(box, [&](int k) { return store->rects[k]; }, rect);
    } else {
      for (int k = 0; k < store->rectCount; ++k) rect(k);
    }
  }
  return a;
}

}  // namespace

void BuildTextBlocks(TextLineRecord* lines, int lineCount, ZoningComponent* blocks, const TextBlockInputs& in,
                     TextBlockMeasures* out) {
  const int w = in.w, h = in.h, hA = in.averageHeight;
  bool rightEdge = in.rightEdge != 0, leftEdge = in.leftEdge != 0;
  const int RL = rightEdge ? static_cast<int>(std::floor(static_cast<float>(w) * in.rightFraction)) : w - 1;
  const int LL = leftEdge ? static_cast<int>(std::floor(static_cast<float>(w) * in.leftFraction)) : 0;
  const int s = std::min(w, h);
  const int t1 = s < 1000 ? 10 : s < 2000 ? 20 : s < 3000 ? 25 : s < 4000 ? 35 : 40;
  const int t2 = s < 1000 ? 3 : s < 2000 ? 4 : s < 3000 ? 5 : s < 4000 ? 10 : 15;
  const int hMin1 = std::min(static_cast<int>(std::floor(0.7 * hA)), t1);
  const int hMin2 = std::min(static_cast<int>(std::floor(0.5 * hA)), t2);
  const int H0 = (w > 5000 || h > 5000) ? 15 : 10;

  if (rightEdge && EdgeIsColumn(lines, lineCount, true, RL)) rightEdge = false;
  if (leftEdge && EdgeIsColumn(lines, lineCount, false, LL)) leftEdge = false;

  // Every kept line counts the crowd around it twice: with many lines and
  // rectangles they are filed by bands of rows first (the line rectangles
  // stay as they are in this stage; only their absorbed flags change).
  CrowdFiling filing;
  constexpr int kFiledFrom = 256;
  if (lineCount >= kFiledFrom) filing.lines.Build(lineCount, [&](int i) { return RectOf(lines[i]); });
  if (in.store && in.store->rects && in.store->rectCount >= kFiledFrom)
    filing.rects.Build(in.store->rectCount, [&](int k) { return in.store->rects[k]; });

  int blocksMade = 0, small = 0, big = 0;
  int64_t statC = 0, statA = out->statASum, comps = 0;
  for (int i = 0; i < lineCount; ++i) {
    TextLineRecord& L = lines[i];
    if (L.isAbsorbed != 0) continue;
    const int hh = L.height, wd = L.width, cc = L.componentCount;
    const float aspect = static_cast<float>(wd) / static_cast<float>(std::max(hh, 1));
    if (hh < 10 || cc < 4) {
      ++small;
    } else if (hh > H0 && cc > 5) {
      ++big;
    }
    auto drop = [&] { L.isAbsorbed = 1; };
    if (!in.thinMode) {
      if (in.uniform) {
        drop();
        continue;
      }
      bool tested = true;  // false: the ink and aspect tests are skipped
      if (!in.tallExemption) {
        if (in.dithered && (hh < 10 || (cc < 3 && hh < 30))) {
          drop();
          continue;
        }
        if (wd < 8 && hh < 4 && hA > 35 && cc == 1) {
          drop();
          continue;
        }
        if (in.trimFlag && cc < 3) L.isAbsorbed = 1;  // marked; it may still become a block
        if (cc == 1 && L.inkRatio > 0.88f && aspect > 0.9f && aspect < 1.15f) {
          drop();
          continue;
        }
        if (!in.tables && hh < 9 && aspect < 2.0f) {
          if (cc != 1) {
            tested = false;
          } else if (L.inkRatio > 0.65f) {
            drop();
            continue;
          }
        }
        if (tested && cc == 1) {
          const ComponentGroup* g = L.firstGroup;
          const bool smallPiece = g && g->component && g->component->isSmall && wd < 3;
          if ((L.inkRatio > 0.88f && aspect > 0.3f) || (L.inkRatio > 0.75f && aspect > 6.0f) || smallPiece) {
            drop();
            continue;
          }
        }
      }
      const int longer = std::max(hh, wd);
      if ((L.inBigComponent && longer < hMin1) || longer < hMin2 ||
          (hh < 9 && static_cast<float>(hh) / static_cast<float>(std::max(wd, 1)) < 0.07f)) {
        drop();
        continue;
      }
      if (!in.tallExemption && cc < 5 && hh > 0.8f * static_cast<float>(in.averageCellHeight) && hh > 3 * hA) {
        // Lines nested strictly inside a tall line of few components.
        int64_t nested = 0;
        for (int k = 0; k < lineCount; ++k) {
          const TextLineRecord& o = lines[k];
          if (k == i || o.isAbsorbed != 0 || !(o.height > hA / 2)) continue;
          if (o.left > L.left && o.top > L.top && o.right < L.right && o.bottom < L.bottom) nested += o.componentCount;
        }
        if (cc > 0 && static_cast<float>(nested) / static_cast<float>(cc) > 12.0f) {
          drop();
          continue;
        }
      }
      if (rightEdge) {
        const bool gone = L.right > RL ? DropBeyond(BeyondRight(L, RL), hh)
                                       : (RL - L.right < 0.06f * static_cast<float>(w) && hh < 11);
        if (gone) {
          drop();
          continue;
        }
      }
      if (leftEdge) {
        const bool gone = L.left < LL ? DropBeyond(BeyondLeft(L, LL), hh)
                                      : (L.left - LL < 0.06f * static_cast<float>(w) && hh < 11);
        if (gone) {
          drop();
          continue;
        }
      }
      if (cc == 2) {
        const ComponentGroup* g = L.firstGroup;
        const ZoningComponent* a = g ? g->component : nullptr;
        bool gone;
        if (L.groupCount == 1) {
          const ZoningComponent* b = a ? a->nextComponent : nullptr;
          gone = (a && b && a->isSmall && b->isSmall) || (L.absorbedCount > 3 && hh < 2 * H0);
        } else {
          const ComponentGroup* g2 = g ? g->next : nullptr;
          const ZoningComponent* b = g2 ? g2->component : nullptr;
          gone = (a && b && a->isSmall < b->isSmall) || L.absorbedCount > 2;
        }
        if (gone) {
          drop();
          continue;
        }
      }
    }

    // The text block of the kept line.
    ZoningComponent& b = blocks[blocksMade];
    const RECT lr = RectOf(L);
    const int64_t A = CrowdAround(lines, lineCount, &L, lr, in.store, filing);
    RECT r = lr;
    int e = hh / 2;
    float k = 1.3f;
    if (wd / std::max(hh, 1) > 60 && cc > 100) {
      e = hh + 4;
      k = 1.0f;
    }
    const int nl = L.left - e;
    if (nl > 2) r.left = (leftEdge && nl < LL) ? L.left : nl;
    const int nr = L.right + static_cast<int>(static_cast<float>(e) * k);
    if (nr < w - 2) r.right = (rightEdge && nr > RL) ? L.right : nr;
    const int m = static_cast<int>(std::floor(0.4 * hh));
    if (L.top - m > 2) r.top = L.top - m;
    if (in.tallExemption && L.bottom + 2 * m < h - 2) r.bottom = L.bottom + 2 * m;
    for (int c = 0; c < in.candidateCount; ++c) {
      const ZoneCandidate& z = in.candidates[c];
      const int zw = z.right - z.left + 1, zh = z.bottom - z.top + 1;
      if (!(zw * 100LL < 95LL * w || zh * 100LL < 95LL * h || zh / std::max(hh, 1) > 50)) continue;
      const RECT zr{z.left, z.top, z.right, z.bottom};
      if (Meets(zr, lr)) {
        r = lr;
        break;
      }
    }
    for (int c = 0; c < in.solidCount; ++c) {
      if (!Meets(in.solid[c], r)) continue;
      r.left = std::max(L.left - 2, std::min(L.left, 2));
      r.top = std::max(L.top - 2, std::min(L.top, 2));
      r.right = std::min(L.right + 2, std::max(L.right, w - 3));
      r.bottom = std::min(L.bottom + 2, std::max(L.bottom, h - 3));
      break;
    }
    const int64_t B = CrowdAround(lines, lineCount, &L, r, in.store, filing);
    b.topKept = 1;
    if (static_cast<double>(B) / static_cast<double>(std::max<int64_t>(A, 1)) > 5.0 || B - A > 20) {
      b.topKept = 0;
      r.top = L.top;
    }
    for (int x = 0; x < in.excludedCount; ++x) {
      const RECT& ex = in.excluded[x];
      if (ex.top < r.top || ex.top >= r.bottom) continue;
      if (ex.right >= r.left && ex.right < L.left) r.left = std::min<LONG>(ex.right + 1, L.left);
      if (ex.left >= L.right && ex.left < r.right) r.right = std::max<LONG>(ex.left - 1, L.right);
    }
    b.left = r.left;
    b.top = r.top;
    b.right = r.right;
    b.bottom = r.bottom;
    b.height = r.bottom - r.top + 1;
    b.width = r.right - r.left + 1;
    b.blockComponentCount = cc;
    b.onBigComponent = L.inBigComponent == 1 ? 1 : 0;
    statC += L.statC;
    statA += L.statA;
    comps += cc;
    ++blocksMade;
  }
  out->blockCount = blocksMade;
  out->statCSum = static_cast<int32_t>(statC);
  out->statASum = static_cast<int32_t>(statA);
  out->componentSum = static_cast<int32_t>(comps);
  out->smallLineRatio = static_cast<float>(small / std::max(big, 1));
}

}  // namespace vkip_zoning
