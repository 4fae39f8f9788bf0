// Text boxes of a document page for the table analyses: the page is
// binarized, its objects are extracted, characters of similar height that
// stand side by side are linked into lines, and the boxes of those lines and
// of isolated characters are filtered by size and stacked pieces of one
// character are merged.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_extract.h"
#include "vkipcore_invoice.h"

namespace {

using vkip::ScopedBlock;

struct CharacterLink {
  int height;
  int memberCount;  // -1 once absorbed into another line
  RECT line;        // bounds of the line this record heads
  int right, left;  // neighbour indices, -1 none
  int last;         // rightmost member collected, -1 none
  RECT box;         // the object's inclusive bounds
};

constexpr int kMinCharacterHeight = 7;

bool IsCharacter(const CharacterLink& c) { return c.height >= kMinCharacterHeight; }

// Offers b as the right neighbour of a.
void LinkRightNeighbour(CharacterLink* recs, int ai, int bi) {
  CharacterLink& a = recs[ai];
  CharacterLink& b = recs[bi];
  const float hs = static_cast<float>(std::min(a.height, b.height) - 1);
  const float hl = static_cast<float>(std::max(a.height, b.height) - 1);
  const float q = hs / hl;
  if (b.box.left <= a.box.left) return;
  const int g = b.box.left - a.box.right;
  if (static_cast<float>(g) > 0.8f * hs) return;
  const int v = std::min(a.box.bottom, b.box.bottom) - std::max(a.box.top, b.box.top);
  const float s = static_cast<float>(v) / hs, l = static_cast<float>(v) / hl;
  const int dt = std::abs(a.box.top - b.box.top), db = std::abs(a.box.bottom - b.box.bottom);
  const bool oneEdge = static_cast<float>(std::min(dt, db)) < 0.35f * static_cast<float>(std::max(dt, db));
  const bool ok = (s > 0.7999f && l > 0.7999f) || (s > 0.9999f && l > 0.68f && g < 3) ||
                  (s > 0.69999f && l > 0.4999f && oneEdge) ||
                  (q > 0.79999f && s > 0.39999f && l > 0.3999f && s < 0.79999f && l < 0.79999f) ||
                  (q > 0.83f && g < 3 && s > 0.599999f && l > 0.59999f && s < 0.85f && l < 0.85f);
  if (!ok) return;
  if (a.right >= 0) {
    CharacterLink& c = recs[a.right];
    if (c.box.left - a.box.right <= g) return;
    c.left = -1;
  }
  if (b.left >= 0) {
    CharacterLink& d = recs[b.left];
    if (b.box.left - d.box.right <= g) return;
    d.right = -1;
  }
  a.right = bi;
  b.left = ai;
}

bool Meets(const RECT& a, const RECT& b) { return MeetRects(a, b); }

RECT BoxRect(const TextObjectRecord& t) { return RECT{t.left, t.top, t.right, t.bottom}; }

// Merges isolated characters stacked within 2 pixels of each other.
void MergeStackedCharacters(TextObjectRecord* boxes, int n) {
  for (int i = 0; i < n; ++i) {
    TextObjectRecord& I = boxes[i];
    if (I.charCount > 1 || I.bottom == 0) continue;
    for (int j = 0; j < n; ++j) {
      TextObjectRecord& J = boxes[j];
      if (j == i || J.charCount > 1 || J.bottom == 0) continue;
      const TextObjectRecord& P = I.top < J.top ? I : J;
      const TextObjectRecord& Q = I.top < J.top ? J : I;
      const RECT wp{P.left - 2, P.top, P.right + 2, P.bottom + 2};
      const RECT wq{Q.left - 2, Q.top - 2, Q.right + 2, Q.bottom};
      if (!Meets(wp, wq)) continue;
      const int pw = P.right - P.left + 1, qw = Q.right - Q.left + 1;
      const int ph = P.bottom - P.top + 1, qh = Q.bottom - Q.top + 1;
      if (!(static_cast<float>(std::min(pw, qw)) / static_cast<float>(std::max(pw, qw)) > 0.5f)) continue;
      if (!(static_cast<float>(std::min(ph, qh)) / static_cast<float>(std::max(ph, qh)) > 0.5f)) continue;
      const RECT u{std::min(P.left, Q.left), std::min(P.top, Q.top), std::max(P.right, Q.right),
                   std::max(P.bottom, Q.bottom)};
      bool free = true;
      for (int k = 0; k < n && free; ++k)
        if (k != i && k != j && boxes[k].bottom != 0 && Meets(u, BoxRect(boxes[k]))) free = false;
      if (!free) continue;
      J.left = std::min(J.left, I.left);
      J.top = std::min(J.top, I.top);
      J.right = std::max(J.right, I.right);
      J.bottom = std::max(J.bottom, I.bottom);
      I.left = I.top = I.right = I.bottom = 0;
      break;
    }
  }
}

// Keeps the boxes for which keep() holds, in order; the new count.
template <class F>
int Compact(TextObjectRecord* boxes, int n, F&& keep) {
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (keep(boxes[i])) boxes[k++] = boxes[i];
  return k;
}

// The character records of the extraction's first result (holes left out).
int CollectCharacters(const ExObjData* data, ScopedBlock<CharacterLink>& recs, int* count) {
  *count = 0;
  const ExObjObjectList* list = data->pHead ? data->pHead->pObjects : nullptr;
  if (list == nullptr || list->uCount == 0) return VKIP_OK;
  recs.reset(VK_ALLOC(list->uCount, sizeof(CharacterLink)));
  if (!recs) return VKIP_ERR_FAIL;
  int n = 0;
  for (const ExObjObject* o = list->pHead; o != nullptr && n < static_cast<int>(list->uCount); o = o->pNext) {
    if (o->bWhiteOnBlack) continue;
    CharacterLink& c = recs[n++];
    c.box = RECT{o->rcTotalBounds.left, o->rcTotalBounds.top, o->rcTotalBounds.right - 1, o->rcTotalBounds.bottom - 1};
    c.height = c.box.bottom - c.box.top + 1;
    c.memberCount = 0;
    c.line = c.box;
    c.right = c.left = c.last = -1;
  }
  *count = n;
  return VKIP_OK;
}

}  // namespace

int ExtractTextObjects(BitmapRecord* bitmap, int* count, TextObjectRecord** records, int* averageHeight) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  if (count == nullptr || records == nullptr || averageHeight == nullptr) return VKIP_ERR_NULL;
  *count = 0;
  *records = nullptr;
  *averageHeight = 0;
  vkip::FixHighBit(bitmap);
  vkip::CallbackMute mute;
  VKIP_TRY(ChangeBitmapOrientation(nullptr, bitmap, VKIP_BITMAP_RECORD_SIZE, 1));
  if (bitmap->bitDepth != 8) VKIP_TRY(ConvertToGray(bitmap, 8));
  const int64_t pixels = static_cast<int64_t>(bitmap->pixelWidth) * bitmap->pixelHeight;
  VKIP_TRY(V_IntModAutoDocumentBinarization(bitmap, pixels >= 1500000 ? 30 : 50, 0, 0));

  ExtractObjectsOptions eo{};
  eo.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  // Only the objects' bounds and kinds are read below: the outlines are not
  // kept (a point per unit crack of every object on the page), which leaves
  // the objects and their order as they are.
  eo._uFlags = VKIP_EXOBJ_DIAGONAL;
  ExObjData* data = nullptr;
  VKIP_TRY(V_ExtractObjectsBitmap(bitmap, &eo, &data));
  ScopedBlock<CharacterLink> recs;
  int n = 0;
  const int built = CollectCharacters(data, recs, &n);
  if (ValidateExtractData(data) == VKIP_OK) FreeExtractData(&data);
  VKIP_TRY(built);

  // Right neighbours, always from an earlier record to a later one.
  for (int i = 0; i < n; ++i) {
    CharacterLink& a = recs[i];
    if (!IsCharacter(a)) continue;
    for (int j = i; j < n; ++j) {
      const CharacterLink& b = recs[j];
      if (b.box.bottom - a.box.bottom > a.height) break;
      if (j != i && IsCharacter(b)) LinkRightNeighbour(recs.get(), i, j);
    }
  }
  // Lines: every record not absorbed collects its chain of right neighbours.
  int boxes = 0;
  for (int i = 0; i < n; ++i) {
    CharacterLink& r = recs[i];
    if (!IsCharacter(r) || r.memberCount == -1) continue;
    r.line = r.box;
    for (int x = i; recs[x].right >= 0;) {
      const int y = recs[x].right;
      CharacterLink& Y = recs[y];
      if (Y.memberCount == 0) {
        ++r.memberCount;
        r.last = y;
        Y.memberCount = -1;
        r.line.top = std::min(r.line.top, Y.box.top);
        r.line.bottom = std::max(r.line.bottom, Y.box.bottom);
        x = y;
      } else if (Y.memberCount > 0) {
        r.memberCount += Y.memberCount + 1;
        r.last = Y.last;
        Y.memberCount = -1;
        r.line.top = std::min(r.line.top, Y.line.top);
        r.line.bottom = std::max(r.line.bottom, Y.line.bottom);
        x = Y.last;
      } else {
        break;
      }
    }
    ++boxes;
  }
  if (boxes == 0) return VKIP_OK;
  ScopedBlock<TextObjectRecord> out(VK_ALLOC_ZEROED(static_cast<size_t>(boxes), sizeof(TextObjectRecord)));
  if (!out) return VKIP_ERR_FAIL;
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const CharacterLink& r = recs[i];
    if (!IsCharacter(r) || r.memberCount == -1) continue;
    TextObjectRecord& t = out[k++];
    t.left = r.box.left;
    t.top = r.line.top;
    t.right = r.last >= 0 ? recs[r.last].box.right : r.box.right;
    t.bottom = r.line.bottom;
    t.charCount = r.memberCount + 1;
  }
  recs.reset();

  const int limit = bitmap->pixelWidth / 15;
  k = Compact(out.get(), k, [limit](const TextObjectRecord& t) {
    const int h = t.bottom - t.top + 1, w = t.right - t.left + 1;
    if (h > limit) return false;
    if (w > limit / 2 && t.charCount < 3) return false;
    if (t.charCount == 1 && static_cast<double>(t.bottom - t.top) / std::max(1.0, static_cast<double>(t.right - t.left)) > 25.0)
      return false;
    return true;
  });
  k = Compact(out.get(), k, [](const TextObjectRecord& t) {
    return !(t.charCount == 1 && std::max(t.right - t.left + 1, t.bottom - t.top + 1) < 5);
  });
  MergeStackedCharacters(out.get(), k);
  k = Compact(out.get(), k, [](const TextObjectRecord& t) { return t.bottom != 0; });

  int64_t heightSum = 0, charSum = 0;
  for (int i = 0; i < k; ++i) {
    if (out[i].charCount <= 1) continue;
    heightSum += static_cast<int64_t>(out[i].bottom - out[i].top + 1) * out[i].charCount;
    charSum += out[i].charCount;
  }
  *averageHeight = charSum > 0 ? static_cast<int>(heightSum / charSum) : 0;
  *count = k;
  *records = k > 0 ? out.release() : nullptr;
  return VKIP_OK;
}
