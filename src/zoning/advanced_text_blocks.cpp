// The advanced zoning engine's text-block stage: which live text lines are
// text, and one text block per kept line, grown by margins that stop at
// graphics, solid blocks, excluded components and the page's text
// boundaries. The page measures it returns decide later whether the page is
// dithered.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vkipcore_rects.h"
#include "vkipcore_zoning_refine.h"

namespace vkip_zoning {

namespace {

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

// Component count of the absorbed lines (L itself aside) that overlap or
// touch r, plus the number of the store's unfiled rectangles that do.
int64_t CrowdAround(const TextLineRecord* lines, int count, const TextLineRecord* L, const RECT& r,
                    const ComponentBuckets* store) {
  // Rectangles that overlap or touch meet as closed boxes (their sides
  // taken in either order): the full test runs only on those.
  const LONG x0 = std::min(r.left, r.right), x1 = std::max(r.left, r.right);
  const LONG y0 = std::min(r.top, r.bottom), y1 = std::max(r.top, r.bottom);
  auto near = [&](LONG left, LONG top, LONG right, LONG bottom) {
    return std::min(left, right) <= x1 && std::max(left, right) >= x0 && std::min(top, bottom) <= y1 &&
           std::max(top, bottom) >= y0;
  };
  int64_t a = 0;
  for (int i = 0; i < count; ++i) {
    const TextLineRecord& o = lines[i];
    if (&o == L || o.isAbsorbed == 0) continue;
    const RECT ro = RectOf(o);
    if (near(ro.left, ro.top, ro.right, ro.bottom) && RectsOverlapOrTouch(&ro, &r)) a += o.componentCount;
  }
  if (store && store->rects)
    for (int k = 0; k < store->rectCount; ++k) {
      const RECT& q = store->rects[k];
      if (near(q.left, q.top, q.right, q.bottom) && RectsOverlapOrTouch(&q, &r)) ++a;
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
    const int64_t A = CrowdAround(lines, lineCount, &L, lr, in.store);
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
    const int64_t B = CrowdAround(lines, lineCount, &L, r, in.store);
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
