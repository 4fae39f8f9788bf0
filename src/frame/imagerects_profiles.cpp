// Shape-classified components with profiles: tall and wide bars, ragged
// near-squares and square holes with their corner points. The row walk is
// the tracer's, without region tracking or accounting; a closing outline is
// classified and only the four shape kinds get a record.
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vkipcore_tracewalk.h"
#include "vkipcore_utils.h"

namespace vkip_trace {

namespace {

enum { kProfileRecordBlock = 100 };

// Limits and scratch arrays that CloseProfileOutline reaches through ctx.profile. The four
// profiles are slices of one allocation and are overwritten by each outline that gets as far as
// the raggedness test, so nothing in them outlives a call.
struct ProfileState {
  int width, height;
  // Bar limits, all exclusive: the long side must exceed t1 and the short side must lie between t2
  // and t3.
  int t1, t2, t3;
  int verticalOnly;
  int size;  // entries of each profile
  int32_t *leftP, *rightP, *topP, *bottomP;
};

// Mean absolute step between entries two apart, leaving out an eighth of the span at each end so
// that the corners don't count. For lo = 0 and hi = 79, k is 10 and i runs from 11 to 69, which
// makes 59 differences. A flat side gives 0, a 45 degree slope 2. The span needs at least 8
// entries, or p[i - 2] would start below lo.
float ProfileRoughness(const int32_t* p, int lo, int hi) {
  const int len = hi - lo + 1;
  const int k = len / 8;
  uint32_t sum = 0;
  int n = 0;
  for (int i = lo + 1 + k; i <= hi - k; ++i) {
    sum += static_cast<uint32_t>(std::abs(p[i] - p[i - 2]));
    ++n;
  }
  return n > 0 ? static_cast<float>(sum) / static_cast<float>(n) : 0.0f;
}

inline float Dist(int ax, int ay, int bx, int by) {
  const float dx = static_cast<float>(ax - bx), dy = static_cast<float>(ay - by);
  return std::sqrt(dx * dx + dy * dy);
}

// Kind 1..4, or 0 for an outline that gets no record; ref receives the
// corner points of a square hole.
int ClassifyProfileOutline(OutlineNode* s, const ProfileState& st, int ref[8]) {
  // Edges and box are kept on the start node.
  const int n = s->edges, left = s->minX, right = s->maxX, top = s->minY, bottom = s->maxY;
  const int dw = right - left, dh = bottom - top;
  s->spanProduct = dw * dh;
  // Leaves before the divisions below, which need both spans positive.
  if (dw <= 0 || dh <= 0) return 0;
  const float ratio = static_cast<float>(std::min(dw, dh)) / static_cast<float>(std::max(dw, dh));
  if (s->cls == 1) {
    if (st.verticalOnly || dw <= 10 || dh <= 10 || !(ratio > 0.5f)) return 0;
    int c[8];
    if (!FindSquareCorners(s, n, dw, dh, ref, c)) return 0;
    const float top_ = Dist(c[0], c[1], c[2], c[3]), right_ = Dist(c[2], c[3], c[4], c[5]);
    const float bottom_ = Dist(c[4], c[5], c[6], c[7]), left_ = Dist(c[6], c[7], c[0], c[1]);
    const float q = (left_ + right_) * (top_ + bottom_) * 0.25f;
    const float mx1 = std::max(top_, bottom_), mx2 = std::max(left_, right_);
    const float ra = mx1 > 0 ? std::min(top_, bottom_) / mx1 : 0.0f;
    const float rb = mx2 > 0 ? std::min(left_, right_) / mx2 : 0.0f;
    const float fill = q / static_cast<float>(dw * dh);
    // The first test wants a quad that fills most of its box; the second accepts less fill in
    // return for more even sides. A square turned by 45 degrees fills half its box, so it fails
    // the first and passes the second with ra + rb near 2.
    if ((ra > 0.75f && rb > 0.75f && ra + rb > 1.75f && fill > 0.65f) || (ra + rb > 1.9f && fill > 0.45f))
      return kShapeSquareHole;
    return 0;
  }
  // Integer division, so the long side must be at least four times the short one: 10 by 39 gives 3
  // and fails, 10 by 40 gives 4 and passes.
  if (dh / dw > 3 && dw > st.t2 && dh > st.t1 && dw < st.t3) return kShapeTallBar;
  if (st.verticalOnly) return 0;
  if (dw / dh > 3 && dh > st.t2 && dw > st.t1 && dh < st.t3) return kShapeWideBar;
  if (!(dw > 50 && dh > 50 && ratio > 0.75f)) return 0;
  // Profiles over the rows and columns the outline spans (only those are
  // read): the smallest and largest corner x per row, y per column.
  const int r0 = std::max(top, 0), r1 = std::min(bottom, st.size - 1);
  const int c0 = std::max(left, 0), c1 = std::min(right, st.size - 1);
  if (r0 > r1 || c0 > c1) return 0;
  // The arrays still hold an earlier outline's values, so the spanned entries are reset to the
  // neutral start of a minimum and a maximum.
  for (int i = r0; i <= r1; ++i) st.leftP[i] = INT32_MAX, st.rightP[i] = 0;
  for (int i = c0; i <= c1; ++i) st.topP[i] = INT32_MAX, st.bottomP[i] = 0;
  const Unit first{s, 0};
  Unit u = first;
  // Next comes before the read, so the start unit is visited last and the loop ends once the ring
  // has been walked round.
  do {
    u.Next();
    const int x = u.x(), y = u.y();
    // Corners on rows cut off by the clamp above have no entry to update.
    if (y >= r0 && y <= r1) {
      st.leftP[y] = std::min(st.leftP[y], x);
      st.rightP[y] = std::max(st.rightP[y], x);
    }
    if (x >= c0 && x <= c1) {
      st.topP[x] = std::min(st.topP[x], y);
      st.bottomP[x] = std::max(st.bottomP[x], y);
    }
  } while (!(u == first));
  const float rough[4] = {ProfileRoughness(st.leftP, r0, r1), ProfileRoughness(st.topP, c0, c1),
                          ProfileRoughness(st.rightP, r0, r1), ProfileRoughness(st.bottomP, c0, c1)};
  // Sides in turn L, T, R, B: adjacent pairs (i, i + 1), the other two opposite.
  for (int i = 0; i < 4; ++i) {
    const float a1 = rough[i], a2 = rough[(i + 1) % 4], o1 = rough[(i + 2) % 4], o2 = rough[(i + 3) % 4];
    // Two adjacent smooth sides must face two ragged ones. The second set of limits tolerates
    // rougher smooth sides when the contrast is larger: 0.8 and 0.8 against 2.5 and 2.5 passes
    // there but not in the first.
    if ((a1 < 0.55f && a2 < 0.55f && o1 > 0.8f && o2 > 0.8f) || (a1 < 0.9f && a2 < 0.9f && o1 > 2.3f && o2 > 2.3f))
      return kShapeRaggedSquare;
  }
  return 0;
}

// Class bytes of an 8-bit row: 1 from 128 up, 0 below (reversed when
// invert).
void UnpackGrayClasses(const uint8_t* grey, int width, bool invert, uint8_t* out) {
  int i = 0;
  const __m128i flip = invert ? _mm_set1_epi8(-1) : _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; i + 16 <= width; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + i));
    // The compare is signed, so bytes from 128 up read as negative and give 0xFF. A grey of 200
    // thus ends as 1 after the mask, or as 0 when the xor with flip has cleared it.
    const __m128i light = _mm_cmplt_epi8(v, _mm_setzero_si128());  // 128 and up
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_xor_si128(light, flip), one));
  }
  for (; i < width; ++i) out[i] = static_cast<uint8_t>((grey[i] >= 128) != invert ? 1 : 0);
}

}  // namespace

// Turns a closed outline into a record. cursor is the last record in use and its next is the slot
// to fill; the return value moves on to that slot only when the record is kept. Box and corner
// points are copied, so the record doesn't depend on the nodes, which are freed after the trace.
ComponentRecord* CloseProfileOutline(OutlineNode* s, TraceContext& ctx, ComponentRecord* cursor) {
  const ProfileState& st = *static_cast<const ProfileState*>(ctx.profile);
  int ref[8] = {};
  const int kind = ClassifyProfileOutline(s, st, ref);
  if (kind == 0) return cursor;
  ComponentRecord* slot = cursor->next;
  if (slot == nullptr) {
    slot = static_cast<ComponentRecord*>(VK_ALLOC_ZEROED(kProfileRecordBlock, sizeof(ComponentRecord)));
    if (slot == nullptr) {
      // The returned cursor stays non-null here, so this flag is what stops the row loop.
      ctx.failed = true;
      return cursor;
    }
    // The last record's next stays null from the zeroed allocation and marks where another block
    // is needed.
    for (int i = 0; i + 1 < kProfileRecordBlock; ++i) slot[i].next = &slot[i + 1];
    slot[0].blockLink = *ctx.recordChain;
    *ctx.recordChain = slot;
    cursor->next = slot;
  }
  slot->left = s->minX;
  slot->top = s->minY;
  slot->right = s->maxX;
  slot->bottom = s->maxY;
  slot->junctions = kind;
  if (kind == kShapeSquareHole) std::memcpy(slot->points, ref, sizeof slot->points);
  // Past the cap the slot has been filled but the cursor stays, so the next outline writes over
  // it, and the count stops at kComponentRecordCap + 1.
  if (*ctx.count > kComponentRecordCap) return cursor;
  *ctx.count += 1;
  return slot;
}

}  // namespace vkip_trace

using namespace vkip_trace;

// Returns 1 with *cursor on the last record, or 0. Early failures leave *cursor alone, while one
// during the trace sets it to null. *count is added to, not reset. Each of the rows needs w + 1
// writable bytes; at depths other than 1 and 8 they must already hold class bytes, as only the
// forced rows are written then.
int FindComponentsWithProfiles(BitmapRecord* bitmap, int* count, ComponentRecord** cursor,
                               ComponentRecord** blockChain, uint8_t** rows, int thinBars, int verticalOnly) {
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return 0;
  if (count == nullptr || cursor == nullptr || *cursor == nullptr || blockChain == nullptr) return 0;
  const uint32_t size = VkbValidRecordSize(bitmap->recordSize) ? bitmap->recordSize : VKB_BITMAP_RECORD_SIZE;
  if (bitmap->viewCode != 1 && ChangeBitmapOrientation(bitmap, bitmap, size, 1) != 1) return 0;
  const int w = bitmap->pixelWidth, hgt = bitmap->pixelHeight;
  if (rows == nullptr || w < 1) return 0;
  // The forced rows 0, 1, height - 2 and height - 1 need two rows at least;
  // a shorter page holds no component.
  if (hgt < 2) return 1;
  const size_t wz = static_cast<size_t>(w);
  // Corner coordinates run up to w and hgt inclusive, hence the extra entry: 600 by 800 gives 801.
  const int profileSize = std::max(w, hgt) + 1;
  int32_t* profiles = static_cast<int32_t*>(VK_ALLOC(4 * static_cast<size_t>(profileSize), sizeof(int32_t)));
  if (profiles == nullptr) return 0;

  const int kind = GetBitonalPaletteKind(bitmap);
  const int depth = bitmap->bitDepth;
  const size_t words = static_cast<size_t>(RowWords(w));
  // An 8-bit page is packed to class bits straight from its grey rows
  // (class 1 from 128 up, or below 128 for palette kind 1; the last column
  // class 1) while the caller's rows receive the class bytes.
  uint64_t* packed = nullptr;
  if (depth == 8) {
    packed = static_cast<uint64_t*>(VK_ALLOC(static_cast<size_t>(hgt) * words, sizeof(uint64_t)));
    if (packed == nullptr) {
      VK_FREE(profiles);
      return 0;
    }
  }
  if (depth == 1 || depth == 8) {
    InitBitExpandTables();
    const uint8_t (*table)[8] = kind == 1 ? g_bitExpandDirect : g_bitExpandInverted;
    uint8_t* buf = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 8, 1));
    if (buf == nullptr) {
      if (packed) VK_FREE(packed);
      VK_FREE(profiles);
      return 0;
    }
    BeginImageAccess(bitmap, 0);
    bool ok = true;
    for (int y = 0; y < hgt && ok; ++y) {
      if (ReadImageRow(bitmap, buf, y, bitmap->rowStride) != 1) {
        // Breaks out instead of returning, so that EndImageAccess still runs.
        ok = false;
        break;
      }
      uint8_t* out = rows[y];
      if (depth == 1) {
        ExpandBitsToBytes(buf, out, w, table);
        out[0] = 1;
        out[w - 1] = 1;
      } else {
        UnpackGrayClasses(buf, w, kind == 1, out);
        out[w - 1] = 1;
        out[w] = 1;
        uint64_t* bits = packed + static_cast<size_t>(y) * words;
        PackGrayLevels(buf, w, kind == 1, bits);
        // Clears the bits past the last column; at a multiple of 64 the last word is full and
        // needs no mask.
        if (w & 63) bits[words - 1] &= LeadingPixels(w & 63);
        SetClassBit(bits, w - 1, 1);
      }
    }
    EndImageAccess(bitmap, 0, 1);
    VK_FREE(buf);
    if (!ok) {
      if (packed) VK_FREE(packed);
      VK_FREE(profiles);
      return 0;
    }
  }
  OutlineNode** ends = static_cast<OutlineNode**>(VK_ALLOC_ZEROED(wz + 1, sizeof(OutlineNode*)));
  // Class 1 rows at top and bottom keep class 0 components off those page edges, so their outlines
  // close within the walk. With two rows the list names each one twice, which changes nothing.
  for (int y : {0, 1, hgt - 2, hgt - 1}) {
    std::memset(rows[y], 1, wz + 1);
    if (packed) FillClassBits(packed + static_cast<size_t>(y) * words, w, 1);
  }
  OutlineNode *freeList = nullptr, *nodes = nullptr;
  if (ends == nullptr || !AllocComponentNodeBlock(&nodes, &freeList)) {
    if (ends) VK_FREE(ends);
    if (packed) VK_FREE(packed);
    VK_FREE(profiles);
    return 0;
  }
  ProfileState st;
  st.width = w;
  st.height = hgt;
  const bool small = w < 2000 && hgt < 2000;
  st.t1 = small ? 33 : 100;
  st.t2 = thinBars == 1 ? 0 : (small ? 2 : 5);
  // Taken from the width for wide bars too: 1500 columns give 100, so short sides up to 99 pass.
  st.t3 = w / 15;
  st.verticalOnly = verticalOnly;
  st.size = profileSize;
  st.leftP = profiles;
  st.rightP = profiles + profileSize;
  st.topP = profiles + 2 * profileSize;
  st.bottomP = profiles + 3 * profileSize;
  TraceContext ctx{&freeList, &nodes, count, blockChain, nullptr, 0, 0, 0, 0, false, &st};
  uint64_t* bits = static_cast<uint64_t*>(VK_ALLOC(3 * words, sizeof(uint64_t)));
  // A failed allocation leaves cur null and falls through to the common cleanup.
  ComponentRecord* cur = bits ? *cursor : nullptr;
  if (bits) {
    uint64_t *row = bits, *below = bits + words, *work = bits + 2 * words;
    FillClassBits(below, w, 1);
    const uint64_t* belowBits = below;
    for (int y = hgt - 1; y >= 0 && cur; --y) {
      const uint64_t* rowBits = row;
      if (packed) rowBits = packed + static_cast<size_t>(y) * words;
      else PackClassBytes(rows[y], w, row);
      WorkMask(rowBits, belowBits, w, work);
      cur = WalkRow<false>(rowBits, belowBits, work, y, w, ends, ctx, cur);
      if (ctx.failed) cur = nullptr;
      // The row just traced becomes the one below. Packed rows stay in place and need no swap.
      if (!packed) std::swap(row, below);
      belowBits = packed ? rowBits : below;
    }
    VK_FREE(bits);
  }
  if (packed) VK_FREE(packed);
  FreeComponentNodeBlocks(nodes);
  VK_FREE(ends);
  VK_FREE(profiles);
  // Records made before the failure stay on the block chain.
  if (cur == nullptr) {
    *cursor = nullptr;
    return 0;
  }
  cur->next = nullptr;
  *cursor = cur;
  return 1;
}
