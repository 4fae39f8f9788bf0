// Sides and corners of document-corner detection: the candidate lines of
// the line peaks are sorted into top, bottom, left and right lists (missing
// sides completed from the search rectangle and the picture border), the
// best segments of every pair of perpendicular lines are intersected, every
// combination of one line a side is scored by how close its four corners
// lie to the ends of the segments, and the best combination whose segments
// are in a consistent order gives the corners.
//
// Only the ten best combinations are ever examined, so they are kept while
// the combinations are generated (ascending score, equal scores in the
// order of generation) instead of being stored and sorted; the number of
// combinations is bounded (kMaxSideCombinations).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkipcore_frame.h"
#include "vkipcore_transform.h"

namespace {

using vkip::ScopedBlock;

// The intersection of the best segment A of one line with the best segment
// B of a perpendicular line, and its distances to their end points.
struct CornerHit {
  int32_t x, y;
  float toA1, toB1, toA2, toB2;
  float nearA, nearB;
};

struct QuadPick {
  float score;
  int32_t top, bottom, left, right;
};

constexpr int kExamined = 10;

inline bool NearHorizontal(float angle) { return angle > 45.0f && angle < 135.0f; }

inline float Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const double dx = static_cast<double>(x1) - x2, dy = static_cast<double>(y1) - y2;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

inline const LineSegment& Best(const CandidateLine& line) { return line.segments[line.bestIndex]; }

CornerHit Intersect(const LineSegment& a, const LineSegment& b) {
  const int64_t dxa = int64_t{a.x2} - a.x1, dya = int64_t{a.y2} - a.y1;
  const int64_t dxb = int64_t{b.x2} - b.x1, dyb = int64_t{b.y2} - b.y1;
  const int64_t den = dyb * dxa - dxb * dya;
  CornerHit hit{};
  if (den != 0) {
    const int64_t num = (int64_t{a.y1} - b.y1) * dxb - (int64_t{a.x1} - b.x1) * dyb;
    const float u = static_cast<float>(num) / static_cast<float>(den);
    hit.x = vkip::TruncToInt(static_cast<float>(dxa) * u + static_cast<float>(a.x1));
    hit.y = vkip::TruncToInt(static_cast<float>(dya) * u + static_cast<float>(a.y1));
  }
  hit.x = std::max(0, hit.x);
  hit.y = std::max(0, hit.y);
  hit.toA1 = Distance(hit.x, hit.y, a.x1, a.y1);
  hit.toB1 = Distance(hit.x, hit.y, b.x1, b.y1);
  hit.toA2 = Distance(hit.x, hit.y, a.x2, a.y2);
  hit.toB2 = Distance(hit.x, hit.y, b.x2, b.y2);
  hit.nearA = std::min(hit.toA1, hit.toA2);
  hit.nearB = std::min(hit.toB1, hit.toB2);
  return hit;
}

// Keeps the kExamined smallest scores, ties in arrival order.
struct BestPicks {
  QuadPick picks[kExamined];
  int count = 0;
  void Offer(const QuadPick& q) {
    if (count == kExamined && !(q.score < picks[kExamined - 1].score)) return;
    int at = count < kExamined ? count : kExamined - 1;
    while (at > 0 && picks[at - 1].score > q.score) {
      picks[at] = picks[at - 1];
      --at;
    }
    picks[at] = q;
    if (count < kExamined) ++count;
  }
};

// Everything the stage allocates, released on every path.
struct SidesWork {
  ScopedBlock<HoughPeak> peaks;
  ScopedBlock<float> folded;
  ScopedBlock<CandidateLine> lines;
  int32_t lineCapacity = 0;
  ScopedBlock<int32_t> listBlock;
  ScopedBlock<CornerHit> hitBlock[4];
  ~SidesWork() {
    if (lines) FreeLineSegments(lines.get(), lineCapacity);
  }
};

int SidesStage(uint8_t* edgeMap, float* directions, const float* gx, const float* gy, int32_t w, int32_t h,
               int32_t* lineCount, int32_t* reserved, int32_t corners[8], RECT rect) {
  const bool fixedForm = directions != nullptr;
  if (reserved) *reserved = 0;
  const bool searchMode = IsSearchRectangleMode(rect, fixedForm ? 50 : 100);
  const int32_t cx = w / 2, cy = h / 2;
  SidesWork work;
  HoughPeak* peakList = nullptr;
  int32_t peakCount = 0;
  // The float form's folded directions, formed once for the peaks and the
  // candidate lines.
  if (!fixedForm) {
    work.folded.reset(VK_ALLOC(static_cast<size_t>(w) * static_cast<size_t>(h), sizeof(float)));
    if (!work.folded) return VKIP_ERR_FAIL;
  }
  // The peak threshold's levels follow the fixed form's rectangle rule.
  const int r = FindHoughPeaks(edgeMap, directions, gx, gy, w, h, IsSearchRectangleMode(rect, 50) ? 1 : 0,
                               &peakList, &peakCount, work.folded.get());
  work.peaks.reset(peakList);
  if (r != VKIP_OK) return r;
  const int32_t extra = fixedForm ? 8 : 4;
  work.lineCapacity = peakCount + extra;
  work.lines.reset(VK_ALLOC_ZEROED(static_cast<size_t>(work.lineCapacity), sizeof(CandidateLine)));
  if (!work.lines) return VKIP_ERR_FAIL;
  CandidateLine* lines = work.lines.get();
  if (lineCount) *lineCount = peakCount;
  if (BuildCandidateLines(edgeMap, directions, gx, gy, w, h, work.peaks.get(), peakCount, lines,
                          work.folded.get()) != VKIP_OK)
    return VKIP_ERR_FAIL;
  work.peaks.reset();
  work.folded.reset();
  RefineLineSegments(lines, peakCount, fixedForm);
  int32_t total = peakCount;

  // Side lists.
  const size_t capacity = static_cast<size_t>(work.lineCapacity);
  work.listBlock.reset(VK_ALLOC(4 * capacity, sizeof(int32_t)));
  if (!work.listBlock) return VKIP_ERR_FAIL;
  int32_t* lists[4];
  for (int k = 0; k < 4; ++k) lists[k] = work.listBlock.get() + k * capacity;
  int32_t counts[4] = {0, 0, 0, 0};
  const int32_t rw = rect.right - rect.left + 1, rh = rect.bottom - rect.top + 1;
  if (searchMode) {
    const float topLimit = static_cast<float>(rect.top + rw / 7 - cy);
    const float bottomLimit = static_cast<float>(rect.bottom - rw / 7 - cy);
    const int32_t leftLimit = rect.left + rh / 7 - cx, rightLimit = rect.right - rh / 7 - cx;
    for (int32_t i = 0; i < peakCount; ++i) {
      const CandidateLine& line = lines[i];
      if (line.rejected) continue;
      int side = -1;
      if (NearHorizontal(line.angle)) {
        if (line.distance < topLimit) side = kSideTop;
        else if (line.distance > bottomLimit) side = kSideBottom;
      } else {
        const int32_t q = line.angle < 135.0f ? vkip::TruncToInt(line.distance) : -vkip::TruncToInt(line.distance);
        if (q >= rightLimit) side = kSideRight;
        else if (q <= leftLimit) side = kSideLeft;
      }
      if (side >= 0) lists[side][counts[side]++] = i;
    }
    // A side far weaker than its opposite is taken for noise.
    for (int first = 0; first < 4; first += 2) {
      const int second = first + 1;
      if (counts[first] > 0 && counts[second] > 0 &&
          lines[lists[first][0]].bestSpan > 7 * lines[lists[second][0]].bestSpan)
        counts[second] = 0;
      if (counts[first] > 0 && counts[second] > 0 &&
          lines[lists[second][0]].bestSpan > 7 * lines[lists[first][0]].bestSpan)
        counts[first] = 0;
    }
  } else {
    ClassifyLinesWholeImage(lines, peakCount, counts, lists);
  }

  int sides = 0;
  for (int k = 0; k < 4; ++k) sides += counts[k] > 0 ? 1 : 0;
  if (!searchMode) {
    if (sides == 3) return fixedForm || !IsRefusedCornerLayout(corners) ? VKIP_OK : 0;
    if (sides != 4) return 0;
  } else if (sides <= 1) {
    return 0;
  } else if (sides < 4) {
    // Missing sides: the picture border and (fixed form) the rectangle's
    // own edge pushed outward.
    auto append = [&](int side, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
      LineSegment* s = static_cast<LineSegment*>(VK_ALLOC_ZEROED(1, sizeof(LineSegment)));
      if (!s) return false;
      s->x1 = x1;
      s->y1 = y1;
      s->x2 = x2;
      s->y2 = y2;
      CandidateLine& line = lines[total];
      std::memset(&line, 0, sizeof line);
      line.segments = s;
      lists[side][counts[side]++] = total++;
      return true;
    };
    const int32_t right = std::max(0, w - 6), bottom = std::max(0, h - 6);
    const int32_t left0 = std::max(0, static_cast<int32_t>(rect.left));
    const int32_t right0 = std::max(0, static_cast<int32_t>(rect.right));
    const int32_t top0 = std::max(0, static_cast<int32_t>(rect.top));
    const int32_t bottom0 = std::max(0, static_cast<int32_t>(rect.bottom));
    bool ok = true;
    if (counts[kSideTop] == 0) {
      ok = ok && append(kSideTop, 5, 5, right, 5);
      const int32_t y = std::max(5, static_cast<int32_t>(rect.top) - rh / 7);
      if (fixedForm) ok = ok && append(kSideTop, left0, y, right0, y);
    }
    if (counts[kSideBottom] == 0) {
      ok = ok && append(kSideBottom, 5, bottom, right, bottom);
      const int32_t y = std::max(0, std::min(h - 6, static_cast<int32_t>(rect.bottom) + rh / 7));
      if (fixedForm) ok = ok && append(kSideBottom, left0, y, right0, y);
    }
    if (counts[kSideLeft] == 0) {
      ok = ok && append(kSideLeft, 5, 5, 5, bottom);
      const int32_t x = std::max(5, static_cast<int32_t>(rect.left) - rw / 8);
      if (fixedForm) ok = ok && append(kSideLeft, x, top0, x, bottom0);
    }
    if (counts[kSideRight] == 0) {
      ok = ok && append(kSideRight, right, 5, right, bottom);
      const int32_t x = std::max(0, std::min(w - 6, static_cast<int32_t>(rect.right) + rw / 8));
      if (fixedForm) ok = ok && append(kSideRight, x, top0, x, bottom0);
    }
    if (!ok) return VKIP_ERR_FAIL;
  }

  // Hit tables: for every line of a side, one hit for every line of each
  // perpendicular side (top and bottom: left then right; left and right:
  // top then bottom).
  const int perpendicular[4][2] = {{kSideLeft, kSideRight}, {kSideLeft, kSideRight}, {kSideTop, kSideBottom},
                                   {kSideTop, kSideBottom}};
  for (int side = 0; side < 4; ++side) {
    const int32_t across = counts[perpendicular[side][0]] + counts[perpendicular[side][1]];
    work.hitBlock[side].reset(
        VK_ALLOC_ZEROED(static_cast<size_t>(counts[side]) * static_cast<size_t>(across), sizeof(CornerHit)));
    if (!work.hitBlock[side]) return VKIP_ERR_FAIL;
    CornerHit* out = work.hitBlock[side].get();
    for (int32_t j = 0; j < counts[side]; ++j) {
      const LineSegment& a = Best(lines[lists[side][j]]);
      for (int e = 0; e < 2; ++e) {
        const int other = perpendicular[side][e];
        for (int32_t m = 0; m < counts[other]; ++m) *out++ = Intersect(a, Best(lines[lists[other][m]]));
      }
    }
  }
  // The hit of line j of `side` with line m of its perpendicular side e.
  auto hit = [&](int side, int32_t j, int e, int32_t m) -> const CornerHit& {
    const int32_t across = counts[perpendicular[side][0]] + counts[perpendicular[side][1]];
    const int32_t offset = e == 0 ? 0 : counts[perpendicular[side][0]];
    return work.hitBlock[side][static_cast<size_t>(j) * across + offset + m];
  };

  // Combinations, the right line varying fastest.
  const int64_t combinations = int64_t{counts[0]} * counts[1] * counts[2] * counts[3];
  if (combinations > kMaxSideCombinations) return 0;
  BestPicks best;
  for (int32_t t = 0; t < counts[kSideTop]; ++t)
    for (int32_t b = 0; b < counts[kSideBottom]; ++b)
      for (int32_t l = 0; l < counts[kSideLeft]; ++l) {
        const CornerHit& lt = hit(kSideLeft, l, 0, t);
        const CornerHit& lb = hit(kSideLeft, l, 1, b);
        const float head = ((lt.nearA + lt.nearB) + lb.nearA) + lb.nearB;
        for (int32_t r2 = 0; r2 < counts[kSideRight]; ++r2) {
          const CornerHit& rt = hit(kSideRight, r2, 0, t);
          const CornerHit& rb = hit(kSideRight, r2, 1, b);
          const float score = (((head + rt.nearA) + rt.nearB) + rb.nearA) + rb.nearB;
          best.Offer({score, t, b, l, r2});
        }
      }

  // The first of the best whose segments are in a consistent order.
  const QuadPick* chosen = nullptr;
  for (int k = 0; k < best.count && !chosen; ++k) {
    const QuadPick& q = best.picks[k];
    const LineSegment& sT = Best(lines[lists[kSideTop][q.top]]);
    const LineSegment& sB = Best(lines[lists[kSideBottom][q.bottom]]);
    const LineSegment& sL = Best(lines[lists[kSideLeft][q.left]]);
    const LineSegment& sR = Best(lines[lists[kSideRight][q.right]]);
    if (Distance(sT.x1, sT.y1, sL.x1, sL.y1) <= Distance(sT.x2, sT.y2, sL.x1, sL.y1) &&
        Distance(sT.x2, sT.y2, sR.x1, sR.y1) <= Distance(sT.x1, sT.y1, sR.x1, sR.y1) &&
        Distance(sB.x1, sB.y1, sL.x2, sL.y2) <= Distance(sB.x2, sB.y2, sL.x2, sL.y2) &&
        Distance(sB.x2, sB.y2, sR.x2, sR.y2) <= Distance(sB.x1, sB.y1, sR.x2, sR.y2))
      chosen = &q;
  }
  if (!chosen) return 0;
  const CornerHit& tl = hit(kSideTop, chosen->top, 0, chosen->left);
  const CornerHit& tr = hit(kSideTop, chosen->top, 1, chosen->right);
  const CornerHit& br = hit(kSideBottom, chosen->bottom, 1, chosen->right);
  const CornerHit& bl = hit(kSideBottom, chosen->bottom, 0, chosen->left);
  int32_t out[8] = {tl.x, tl.y, tr.x, tr.y, br.x, br.y, bl.x, bl.y};
  if (fixedForm && chosen->bottom == 1 && lines[lists[kSideBottom][1]].segmentCount == 0) {
    // The bottom is the rectangle's own edge: the left side is taken as
    // upright.
    const int64_t difference = int64_t{out[0]} - out[6];
    if (std::llabs(difference) < 5) {
      out[6] += static_cast<int32_t>(std::llabs(difference) / 2);
      out[0] = std::max(out[0], out[6]);
    }
  }
  for (int k = 0; k < 8; ++k) corners[k] = std::max(0, out[k]);
  return fixedForm || !IsRefusedCornerLayout(corners) ? VKIP_OK : 0;
}

}  // namespace

bool IsSearchRectangleMode(RECT searchRect, int32_t limit) {
  if (searchRect.left == searchRect.right) return false;
  const int64_t rw = int64_t{searchRect.right} - searchRect.left + 1;
  const int64_t rh = int64_t{searchRect.bottom} - searchRect.top + 1;
  return rw > limit && rh > limit;
}

bool IsRefusedCornerLayout(const int32_t corners[8]) {
  return int64_t{corners[2]} * corners[1] + int64_t{corners[3]} * corners[0] == 162580;
}

void SortLinesIntoSides(const CandidateLine* lines, int32_t count, int32_t counts[4], int32_t* lists[4], float hs,
                        float vs) {
  for (int32_t i = 0; i < count; ++i) {
    const CandidateLine& line = lines[i];
    if (line.rejected) continue;
    int side;
    if (NearHorizontal(line.angle)) {
      side = hs > line.distance ? kSideTop : kSideBottom;
    } else {
      const bool turned = line.angle >= 135.0f;
      if (vs > line.distance) side = turned ? kSideRight : kSideLeft;
      else side = turned ? kSideLeft : kSideRight;
    }
    lists[side][counts[side]++] = i;
  }
}

void ClassifyLinesWholeImage(const CandidateLine* lines, int32_t count, int32_t counts[4], int32_t* lists[4]) {
  SortLinesIntoSides(lines, count, counts, lists, 0.0f, 0.0f);
  int filled = 0;
  for (int k = 0; k < 4; ++k) filled += counts[k] > 0 ? 1 : 0;
  if (filled != 3) return;
  float hs, vs;
  if (counts[kSideTop] == 0 && counts[kSideBottom] > 3) hs = 50.0f, vs = 0.0f;
  else if (counts[kSideBottom] == 0 && counts[kSideTop] > 3) hs = -50.0f, vs = 0.0f;
  else if (counts[kSideLeft] == 0 && counts[kSideRight] > 3) hs = 0.0f, vs = -50.0f;
  else if (counts[kSideRight] == 0 && counts[kSideLeft] > 3) hs = 0.0f, vs = 50.0f;
  else return;
  for (int k = 0; k < 4; ++k) counts[k] = 0;
  SortLinesIntoSides(lines, count, counts, lists, hs, vs);
}

int FindSidesAndCorners(uint8_t* edgeMap, float* directions, int32_t width, int32_t height, int32_t* lineCount,
                        int32_t* reserved, int32_t corners[8], int32_t, RECT searchRect) {
  return SidesStage(edgeMap, directions, nullptr, nullptr, width, height, lineCount, reserved, corners, searchRect);
}

int FindSidesAndCornersFromGradients(const uint8_t* edgeMap, const float* gx, const float* gy, int32_t width,
                                     int32_t height, int32_t* lineCount, int32_t* reserved, int32_t corners[8],
                                     int32_t, RECT searchRect) {
  // The float form only reads the map.
  return SidesStage(const_cast<uint8_t*>(edgeMap), nullptr, gx, gy, width, height, lineCount, reserved, corners,
                    searchRect);
}
