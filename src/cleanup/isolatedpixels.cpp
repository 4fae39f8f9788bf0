// Single pixels of 1-bit pages: DespeckleN turns white the black pixels
// with no other black pixel within n along the eight axis and diagonal
// directions; DotFill turns black the white pixels that three or four
// black axis neighbours of a reference enclose.
//
// Both read the pixels as they are stored (pixels outside the page are
// white) and change only pixels inside the page's region.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;

// Opens direct access to a 1-bit page for the work, making row-kept data
// addressable first.
int OpenPixels(BitmapRecord* b) {
  if (!vkip::IsAddressable(b)) VKIP_TRY(MakeImageConventional(b));
  return BeginImageAccess(b, 0);
}

uint8_t* RowOf(const BitmapRecord* b, int y) {
  return static_cast<uint8_t*>(b->pixelData) + static_cast<size_t>(y) * b->rowStride;
}

}  // namespace

VKIP_API(int) V_DespeckleN(BitmapRecord* bitmap, int n) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, 0, true}));
  if (!(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckDepth(bitmap, {1}));
  const int sense = GetBitonalPaletteKind(bitmap);
  if (sense == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  // n = 0 would whiten every black pixel and a negative n reach outside
  // the page.
  if (n < 1) return VKIP_ERR_PARAM;
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (n >= h - n || n >= w - n) return VKIP_OK;
  // Ink rows padded with white bytes on both sides (so that shifts by up
  // to n pixels need no bounds test), a ring of 2n + 1 rows around the
  // current one, and two rows of work.
  const int padBytes = (n + 7) / 8 + 1, pad = padBytes * 8;
  const int inner = (w + 7) / 8, bytes = inner + 2 * padBytes;
  const int ring = 2 * n + 1;
  ScopedBlock<uint8_t> rows(VK_ALLOC_ZEROED(static_cast<size_t>(bytes) * (ring + 2), 1));
  if (!rows) return VKIP_ERR_FAIL;
  VKIP_TRY(OpenPixels(bitmap));
  const bool clearIsInk = sense == PALETTE_SENSE_BLACK_FIRST;
  const bool region = ImageHasRegion(bitmap) != 0;
  uint8_t* near = rows.get() + static_cast<size_t>(bytes) * ring;
  uint8_t* both = near + bytes;
  auto slot = [&](int y) { return rows.get() + static_cast<size_t>(bytes) * (y % ring); };
  const uint8_t tail = static_cast<uint8_t>(w % 8 ? 0xFF00u >> (w % 8) : 0xFF);
  auto load = [&](int y) {
    uint8_t* out = slot(y) + padBytes;
    const uint8_t* in = RowOf(bitmap, y);
    for (int i = 0; i < inner; ++i) out[i] = clearIsInk ? static_cast<uint8_t>(~in[i]) : in[i];
    out[inner - 1] &= tail;
  };
  // Byte i of row r seen k pixels further on (pixel p reads p + k), and k
  // pixels back (p reads p - k).
  auto ahead = [](const uint8_t* r, int i, int k) -> uint8_t {
    const int q = k >> 3, sh = k & 7;
    return sh == 0 ? r[i + q] : static_cast<uint8_t>((r[i + q] << sh) | (r[i + q + 1] >> (8 - sh)));
  };
  auto back = [](const uint8_t* r, int i, int k) -> uint8_t {
    const int q = (k + 7) >> 3, sh = q * 8 - k;
    return sh == 0 ? r[i - q] : static_cast<uint8_t>((r[i - q] << sh) | (r[i - q + 1] >> (8 - sh)));
  };
  for (int y = 0; y < std::min(h, 2 * n + 1); ++y) load(y);
  const int from = padBytes, to = padBytes + inner;
  for (int y = n; y < h - n; ++y) {
    if (y + n < h && y + n >= 2 * n + 1) load(y + n);
    const uint8_t* cur = slot(y);
    // Black pixels along the eight rays within n: for each k the pixels k
    // above and below, and k to either side of those and of the pixel.
    std::memset(near, 0, static_cast<size_t>(bytes));
    for (int k = 1; k <= n; ++k) {
      const uint8_t* up = slot(y - k);
      const uint8_t* down = slot(y + k);
      for (int i = 0; i < bytes; ++i) both[i] = static_cast<uint8_t>(up[i] | down[i] | cur[i]);
      for (int i = from; i < to; ++i)
        near[i] |= static_cast<uint8_t>(up[i] | down[i] | ahead(both, i, k) | back(both, i, k));
    }
    uint8_t* page = RowOf(bitmap, y);
    for (int i = from; i < to; ++i) {
      uint8_t lone = static_cast<uint8_t>(cur[i] & ~near[i]);
      while (lone) {
        const int k = __builtin_clz(static_cast<unsigned>(lone)) - 24;
        lone &= static_cast<uint8_t>(~(0x80u >> k));
        const int x = i * 8 + k - pad;
        if (x < n || x >= w - n) continue;
        if (region && !IsPointInImageRegion(bitmap, y, x)) continue;
        if (clearIsInk) page[x >> 3] |= vkip_bits::Mask(x);
        else page[x >> 3] &= static_cast<uint8_t>(~vkip_bits::Mask(x));
      }
    }
  }
  MarkImageChanged(bitmap);
  return EndImageAccess(bitmap, 1, VKIP_OK);
}

VKIP_API(int) V_DotFill(BitmapRecord* reference, BitmapRecord* bitmap) {
  if (bitmap && !vkip::IsAcceptedRecordSize(bitmap->recordSize)) return VKIP_ERR_SIZE;
  if (bitmap && vkip::IsSigned(bitmap)) return VKIP_ERR_SIGNED;
  if (reference && !vkip::IsAcceptedRecordSize(reference->recordSize)) return VKIP_ERR_SIZE;
  if (bitmap) {
    vkip::FixHighBit(bitmap);
    VKIP_TRY(vkip::CheckFormat(bitmap));
  }
  if (reference) {
    vkip::FixHighBit(reference);
    VKIP_TRY(vkip::CheckFormat(reference));
    VKIP_TRY(vkip::CheckUnsigned(reference));
  }
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckDepth(bitmap, {1}));
  const int sense = GetBitonalPaletteKind(bitmap);
  if (sense == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  // The reference is read as a 1-bit page of its own palette, the size of
  // the bitmap.
  if (reference == nullptr) return VKIP_ERR_NULL;
  if (!(reference->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckDepth(reference, {1}));
  const int refSense = vkip_cleanup::PageSense(reference);
  if (refSense == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  if (reference->pixelWidth != bitmap->pixelWidth || reference->pixelHeight != bitmap->pixelHeight)
    return VKIP_ERR_PARAM;
  VKIP_TRY(OpenPixels(bitmap));
  const int opened = OpenPixels(reference);
  if (opened != VKIP_OK) return EndImageAccess(bitmap, 1, opened);
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const bool clearIsInk = sense == PALETTE_SENSE_BLACK_FIRST, refClearIsInk = refSense == PALETTE_SENSE_BLACK_FIRST;
  const bool region = ImageHasRegion(bitmap) != 0;
  auto black = [&](int y, int x) {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    const bool set = (RowOf(reference, y)[x >> 3] & vkip_bits::Mask(x)) != 0;
    return set == refClearIsInk ? 0 : 1;
  };
  for (int y = 0; y < h; ++y) {
    uint8_t* row = RowOf(bitmap, y);
    for (int x = 0; x < w; ++x) {
      const bool set = (row[x >> 3] & vkip_bits::Mask(x)) != 0;
      if (set != clearIsInk) continue;  // black already
      if (black(y, x + 1) + black(y, x - 1) + black(y + 1, x) + black(y - 1, x) < 3) continue;
      if (region && !IsPointInImageRegion(bitmap, y, x)) continue;
      if (clearIsInk) row[x >> 3] &= static_cast<uint8_t>(~vkip_bits::Mask(x));
      else row[x >> 3] |= vkip_bits::Mask(x);
    }
  }
  MarkImageChanged(bitmap);
  EndImageAccess(reference, 1, VKIP_OK);
  return EndImageAccess(bitmap, 1, VKIP_OK);
}
