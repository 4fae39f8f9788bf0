// Segment headers: the search of a filled page's blocks for the row that
// best repeats a stored header, its score, and the header's byte form.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_segments.h"

namespace {

// Four bytes of count stand before the records; four of inverted and five 8-byte ratios follow
// them: 4 + 4 + 40 = 48.
constexpr size_t kHeaderFixedBytes = 48;

// Place and size of header block k >= 1, kept at index k - 1 and measured against block 0, so that
// a page at another scale gives the same numbers. A header of one block keeps its absolute width
// and pixel count here instead.
struct Relative {
  double dx, pixelRatio, widthRatio;
};

// One reading of a row as the header: slots[k] is the block standing for header block k, and
// slots[0], the anchor, is set from the start.
struct Candidate {
  std::vector<int> slots;  // index into the found blocks, -1 empty
  RECT box;
};

// Header blocks come from host bytes: coordinates are combined in 64 bits.
inline int64_t Diff(int32_t a, int32_t b) { return static_cast<int64_t>(a) - b; }

// Block j is in i's row when its top, bottom or centre lies within i, edges included, and neither
// height is more than twice the other. A height of 0 in j gives infinity or NaN, which fails the
// ratio test.
bool InRows(const SegmentRecord& i, const SegmentRecord& j) {
  const int64_t centre = (static_cast<int64_t>(j.top) + j.bottom) / 2;
  auto in = [&](int64_t y) { return y >= i.top && y <= i.bottom; };
  if (!(in(j.top) || in(j.bottom) || in(centre))) return false;
  const double hr = static_cast<double>(i.height) / j.height;
  return hr >= 0.5 && hr <= 2.0;
}

// Shifts put the low byte first, so the byte form does not depend on the machine's own byte order.
void Put32(uint8_t* p, uint32_t v) {
  for (int b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
}
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutF64(uint8_t* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int b = 0; b < 8; ++b) p[b] = static_cast<uint8_t>(u >> (8 * b));
}
// Rebuilds the bits from the highest byte down, the reverse of PutF64, so a stored double comes
// back bit for bit.
double GetF64(const uint8_t* p) {
  uint64_t u = 0;
  for (int b = 7; b >= 0; --b) u = u << 8 | p[b];
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// Returns 0, with rect and score untouched, when no row has enough blocks. The caller must have
// run CheckSegmentHeader, because block 0's width and pixel count are divisors here. The blocks in
// found are reordered and their examined marks overwritten.
int MatchInto(const SegmentHeaderInfo* header, SegmentRecord* found, int n, RECT* rect, double* score) {
  const int N = header->count;
  const SegmentRecord* hs = header->segments;
  // By top edge, the finder's order among equal tops (sorts with explicit
  // tie-breaks: a stable sort leaves a standard-library helper among the
  // library's exported symbols in some builds).
  {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return found[a].top != found[b].top ? found[a].top < found[b].top : a < b; });
    std::vector<SegmentRecord> sorted(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) sorted[static_cast<size_t>(i)] = found[order[static_cast<size_t>(i)]];
    std::copy(sorted.begin(), sorted.end(), found);
  }
  for (int i = 0; i < n; ++i) found[i].examined = 0;
  std::vector<Relative> rel(static_cast<size_t>(std::max(N - 1, 1)));
  if (N == 1) {
    rel[0] = {static_cast<double>(hs[0].width), static_cast<double>(hs[0].pixelCount),
              static_cast<double>(hs[0].width)};
  }
  // With block 0 at left 100 and 50 wide, a block at left 300 gets dx = 200 / 50 = 4.
  for (int k = 1; k < N; ++k) {
    rel[static_cast<size_t>(k - 1)] = {static_cast<double>(Diff(hs[k].left, hs[0].left)) / hs[0].width,
                                       static_cast<double>(hs[k].pixelCount) / hs[0].pixelCount,
                                       static_cast<double>(hs[k].width) / hs[0].width};
  }
  // Share of header blocks a row must supply: 3 blocks of 4 (limit 2.8), but both of 2 (limit
  // 1.4).
  const double need = 0.7 * N;
  std::vector<Candidate> candidates;
  for (int i = 0; i < n; ++i) {
    if (found[i].examined) continue;
    found[i].examined = 1;
    std::vector<int> group{i};
    // Only block i is marked, not the members it gathers, so each member can still start a group
    // of its own.
    for (int j = i + 1; j < n; ++j)
      if (!found[j].examined && InRows(found[i], found[j])) group.push_back(j);
    if (group.size() < need) continue;
    // Left to right, so that the blocks after an anchor lie at or to the right of it.
    std::sort(group.begin(), group.end(),
              [&](int a, int b) { return found[a].left != found[b].left ? found[a].left < found[b].left : a < b; });
    // Stray blocks may precede the header, so each member is tried as header block 0 while enough
    // blocks remain. With 5 members and a limit of 2.8, the first three are tried.
    for (size_t a = 0; a < group.size() && static_cast<double>(group.size() - a) >= need; ++a) {
      const SegmentRecord& anchor = found[group[a]];
      Candidate c{std::vector<int>(static_cast<size_t>(N), -1), RECT{anchor.left, anchor.top, anchor.right, anchor.bottom}};
      c.slots[0] = group[a];
      int placed = 0;
      for (size_t m = a + 1; m < group.size(); ++m) {
        const SegmentRecord& s = found[group[m]];
        // Offset in anchor widths, comparable with dx: a block at 4.3 fits a slot at 4. An anchor
        // of zero width gives infinity or NaN, which fits no slot.
        const double d = static_cast<double>(Diff(s.left, anchor.left)) / anchor.width;
        for (int k = 1; k < N; ++k) {
          if (std::fabs(d - rel[static_cast<size_t>(k - 1)].dx) <= 0.5) {
            c.slots[static_cast<size_t>(k)] = group[m];
            c.box.left = std::min<LONG>(c.box.left, s.left);
            c.box.top = std::min<LONG>(c.box.top, s.top);
            c.box.bottom = std::max<LONG>(c.box.bottom, s.bottom);
            c.box.right = std::max<LONG>(c.box.right, s.left);
            ++placed;
            break;
          }
        }
      }
      // The leftmost anchor that fits settles the group, so one starting block yields one
      // candidate at most.
      if (1 + placed >= need) {
        candidates.push_back(std::move(c));
        break;
      }
    }
  }
  if (candidates.empty()) return 0;
  size_t chosen = 0;
  double best = 0;
  for (size_t ci = 0; ci < candidates.size(); ++ci) {
    const Candidate& c = candidates[ci];
    const SegmentRecord& a = found[c.slots[0]];
    double position = 100.0, pixels = 100.0, widths = 100.0;
    if (N == 1) {
      position = 100 - std::fabs(1 - a.width / rel[0].dx);
      pixels = 100 - std::fabs(1 - a.pixelCount / rel[0].pixelRatio);
      widths = 100 - std::fabs(1 - a.width / rel[0].widthRatio);
    }
    for (int k = 1; k < N; ++k) {
      const int m = c.slots[static_cast<size_t>(k)];
      const Relative& r = rel[static_cast<size_t>(k - 1)];
      if (m < 0) {
        // An empty slot costs a whole-number share of each measure, 33 points when N is 3.
        const double empty = 100 / N;
        position -= empty;
        pixels -= empty;
        widths -= empty;
        continue;
      }
      const SegmentRecord& s = found[m];
      position -= std::fabs(static_cast<double>(Diff(s.left, a.left)) / a.width - r.dx);
      pixels -= std::fabs(static_cast<double>(s.pixelCount) / a.pixelCount - r.pixelRatio);
      widths -= std::fabs(static_cast<double>(s.width) / a.width - r.widthRatio);
    }
    // The weights add up to 1, so a row that repeats the header exactly scores 100.
    const double sc = 0.5 * position + 0.3 * pixels + 0.2 * widths;
    // The first candidate sets the mark whatever its score, which can be negative. A later one
    // must win by more than 0.01, so near ties stay with the earlier candidate, whose starting
    // block is higher on the page.
    if (ci == 0 || sc > best + 0.01) best = sc, chosen = ci;
  }
  const RECT& b = candidates[chosen].box;
  const double w = static_cast<double>(Diff(b.right, b.left)), h = static_cast<double>(Diff(b.bottom, b.top));
  // Grows the box by the margins HeaderInto stored as fractions of its layout box: with b.left
  // 100, w 400 and leftRatio 0.05, the left edge becomes 80.
  const double out[4] = {b.left - w * header->leftRatio, b.top - h * header->topRatio, b.right + w * header->rightRatio,
                         b.bottom + h * header->bottomRatio};
  for (double v : out) {
    // Checked before the casts, because converting a double outside the LONG range is undefined.
    if (!std::isfinite(v) || std::fabs(v) >= 2147483647.0) return VKIP_ERR_PARAM;
  }
  *rect = RECT{static_cast<LONG>(out[0]), static_cast<LONG>(out[1]), static_cast<LONG>(out[2]),
               static_cast<LONG>(out[3])};
  *score = best;
  return VKIP_OK;
}

}  // namespace

// Makes sure of what the matcher divides by. HeaderInfoFromByte calls this while segments points
// at a single record, so the check must not read past segments[0].
int CheckSegmentHeader(const SegmentHeaderInfo* header) {
  if (header == nullptr) return VKIP_ERR_NULL;
  if (header->count < 1 || header->segments == nullptr) return VKIP_ERR_PARAM;
  if (header->segments[0].width <= 0 || header->segments[0].pixelCount <= 0) return VKIP_ERR_PARAM;
  const double r[5] = {header->gapRatio, header->leftRatio, header->rightRatio, header->topRatio,
                       header->bottomRatio};
  for (double v : r)
    if (!std::isfinite(v)) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// The vectors in MatchInto can throw; the exception is turned into an error code here so that it
// does not leave through the exported functions.
int MatchHeaderSegments(const SegmentHeaderInfo* header, SegmentRecord* found, int n, RECT* rect, double* score) {
  try {
    return MatchInto(header, found, n, rect, score);
  } catch (const std::bad_alloc&) {
    return VKIP_ERR_FAIL;
  }
}

VKIP_API(int) SegmentMatching_HeaderInfoToByte(const SegmentHeaderInfo* header, uint8_t** bytes, int32_t* length) {
  if (header == nullptr) return 0;
  if (bytes == nullptr || length == nullptr) return VKIP_ERR_NULL;
  *bytes = nullptr;
  *length = 0;
  // An empty header may be written and takes 48 bytes, though HeaderInfoFromByte refuses a count
  // of 0.
  if (header->count < 0 || (header->count > 0 && header->segments == nullptr)) return VKIP_ERR_PARAM;
  // Ten 4-byte fields make 40 bytes a record, so three records give 48 + 120 = 168. The sum is
  // 64-bit, so a large count cannot wrap before the limit test.
  const uint64_t size = kHeaderFixedBytes + 40 * static_cast<uint64_t>(header->count);
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return VKIP_ERR_PARAM;
  uint8_t* out = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(size), 1));
  if (out == nullptr) return VKIP_ERR_FAIL;
  const uint32_t N = static_cast<uint32_t>(header->count);
  Put32(out, N);
  for (uint32_t k = 0; k < N; ++k) {
    const SegmentRecord& s = header->segments[k];
    // This field order is the stored format, and HeaderInfoFromByte fills its records in the same
    // order; change both together.
    const int32_t w[10] = {s.centreX, s.centreY, s.left, s.top, s.right, s.bottom, s.pixelCount, s.width, s.height,
                           s.examined};
    for (int i = 0; i < 10; ++i) Put32(out + 4 + 40 * k + 4 * i, static_cast<uint32_t>(w[i]));
  }
  uint8_t* tail = out + 4 + 40 * static_cast<size_t>(N);
  Put32(tail, static_cast<uint32_t>(header->inverted));
  PutF64(tail + 4, header->gapRatio);
  PutF64(tail + 12, header->leftRatio);
  PutF64(tail + 20, header->rightRatio);
  PutF64(tail + 28, header->topRatio);
  PutF64(tail + 36, header->bottomRatio);
  *bytes = out;
  *length = static_cast<int32_t>(size);
  return VKIP_OK;
}

VKIP_API(int) SegmentMatching_HeaderInfoFromByte(SegmentHeaderInfo** header, const uint8_t* bytes, int32_t length) {
  if (header == nullptr) return VKIP_ERR_NULL;
  *header = nullptr;
  if (bytes == nullptr || length == 0) return 0;
  if (length < static_cast<int32_t>(kHeaderFixedBytes)) return VKIP_ERR_PARAM;
  const uint64_t N = Get32(bytes);
  // The length must fit the count exactly: 168 bytes go with 3 records only. N is 64-bit, so the
  // product cannot wrap, and the match with length also keeps N within int32_t.
  if (N < 1 || kHeaderFixedBytes + 40 * N != static_cast<uint64_t>(length)) return VKIP_ERR_PARAM;
  SegmentHeaderInfo h{};
  h.count = static_cast<int32_t>(N);
  const uint8_t* tail = bytes + 4 + 40 * N;
  h.inverted = static_cast<int32_t>(Get32(tail));
  h.gapRatio = GetF64(tail + 4);
  h.leftRatio = GetF64(tail + 12);
  h.rightRatio = GetF64(tail + 20);
  h.topRatio = GetF64(tail + 28);
  h.bottomRatio = GetF64(tail + 36);
  SegmentRecord first{};
  {
    int32_t w[10];
    for (int i = 0; i < 10; ++i) w[i] = static_cast<int32_t>(Get32(bytes + 4 + 4 * i));
    first = SegmentRecord{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]};
  }
  // Points at a local record so that the header can be checked before memory is taken; it must be
  // replaced before h is copied out.
  h.segments = &first;
  if (CheckSegmentHeader(&h) != VKIP_OK) return VKIP_ERR_PARAM;
  SegmentHeaderInfo* out = static_cast<SegmentHeaderInfo*>(VK_ALLOC(1, sizeof(SegmentHeaderInfo)));
  SegmentRecord* segs = static_cast<SegmentRecord*>(VK_ALLOC(static_cast<size_t>(N), sizeof(SegmentRecord)));
  // Either allocation may have failed alone, so the one that succeeded is released.
  if (out == nullptr || segs == nullptr) {
    if (out) VK_FREE(out);
    if (segs) VK_FREE(segs);
    return VKIP_ERR_FAIL;
  }
  for (uint64_t k = 0; k < N; ++k) {
    int32_t w[10];
    for (int i = 0; i < 10; ++i) w[i] = static_cast<int32_t>(Get32(bytes + 4 + 40 * k + 4 * i));
    segs[k] = SegmentRecord{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]};
  }
  h.segments = segs;
  *out = h;
  *header = out;
  return VKIP_OK;
}
