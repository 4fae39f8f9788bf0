// Page expansion: the content of a page scaled up to fill the page.
//
// The content box comes from column and row profiles of the page's
// text-sized components, narrow islands at the left and right edges left
// out. The box is cut out, enlarged by the largest scale that keeps it
// within the page, and centred on white paper. Inverted pages are expanded
// as black on white and handed back inverted.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_pages.h"
#include "vkipcore_pagesplit.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int kMaxComponents = 40000;

// A narrow island is skipped; a bound stays at a run of 20 or more, or of
// 6 or more followed by a gap under 21, and when no further run follows.
bool KeepBound(int run, int gap) { return run >= 6 && (run >= 20 || gap < 21); }

// The page comes in 1-bit, black and white; it leaves 8-bit grey when it
// is not expanded, and 1-bit when it is.
int ExpandPageContent(BitmapRecord* page) {
  auto leaveGrey = [&] { return vkip::Muted([&] { return ConvertToGray(page, 8); }); };
  // The tracer's records are read as they come (object records would hold
  // four times their bytes); the 1-bit page gives the components its grey
  // copy would.
  TracedComponents list;
  VKIP_TRY(vkip::Muted([&] { return list.Trace(page); }));
  if (list.count > kMaxComponents) return leaveGrey();
  const int W = page->pixelWidth, H = page->pixelHeight;
  ScopedBlock<int32_t> columns(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  ScopedBlock<int32_t> rows(VK_ALLOC_ZEROED(static_cast<size_t>(H), sizeof(int32_t)));
  if (!columns || !rows) return VKIP_ERR_FAIL;
  bool any = false;
  list.ForEach([&](const ComponentRecord& c) {
    const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    const float aspect = static_cast<float>(h) / static_cast<float>(w);
    if (h <= 3 || w <= 3 || !(aspect > 0.2f && aspect < 5.0f)) return;
    // Pixel columns left .. right - 1, rows top + 1 .. bottom.
    if (w < W / 6)
      for (int x = std::max(c.left, 0); x < std::min(c.right, W); ++x) columns[x] += h, any = true;
    if (h < H / 6)
      for (int y = std::max(c.top + 1, 0); y <= std::min(c.bottom, H - 1); ++y) rows[y] += w, any = true;
  });
  list.Release();
  if (!any) return leaveGrey();
  int left = 0, right = 0, top = 0, bottom = 0;
  ProfileBounds(columns.get(), &left, &right, W, 4);
  ProfileBounds(rows.get(), &top, &bottom, H, 0);
  if (right < left || bottom < top) return leaveGrey();
  return ExpandContentToPage(page, left, top, right, bottom);
}

}  // namespace

void ProfileBounds(const int32_t* p, int* first, int* last, int n, int passes) {
  *first = 0;
  *last = 0;
  int f = 0, l = 0;
  if (!FirstLastNonZero(p, n, &f, &l)) return;
  for (int k = 0; k < passes; ++k) {
    int z = f;
    while (z < n && p[z] != 0) ++z;
    int nz = z;
    while (nz < n && p[nz] == 0) ++nz;
    if (z >= n || nz >= n || KeepBound(z - f, nz - z)) break;
    f = nz;
  }
  for (int k = 0; k < passes; ++k) {
    int z = l;
    while (z >= 0 && p[z] != 0) --z;
    int nz = z;
    while (nz >= 0 && p[nz] == 0) --nz;
    if (z < 0 || nz < 0 || KeepBound(l - z, z - nz)) break;
    l = nz;
  }
  *first = f;
  *last = l;
}

int ExpandContentToPage(BitmapRecord* page, int left, int top, int right, int bottom) {
  const int W = page->pixelWidth, H = page->pixelHeight;
  const int cw = right - left + 1, ch = bottom - top + 1;
  if (cw <= 0 || ch <= 0) return VKIP_ERR_PARAM;
  const float sx = static_cast<float>(W) / static_cast<float>(cw), sy = static_cast<float>(H) / static_cast<float>(ch);
  const float s = sx < sy ? sx : sy;
  const int nw = std::min(W, std::max(1, static_cast<int>(s * static_cast<float>(cw))));
  const int nh = std::min(H, std::max(1, static_cast<int>(s * static_cast<float>(ch))));
  const int padX = (W - nw) >> 1, padY = (H - nh) >> 1;

  // The box alone is cut out, made grey and enlarged: never more pixels
  // than the page holds.
  WorkingBitmap content;
  VKIP_TRY(vkip::Muted([&] { return CropImageCopy(content.get(), page, VKIP_BITMAP_RECORD_SIZE, left, top, cw, ch); }));
  if (content->regionRuns) ClearImageRegion(content.get());
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(content.get(), 8); }));
  VKIP_TRY(vkip::Muted([&] { return ResizeImage(content.get(), nw, nh, 4); }));
  // White paper with the enlarged box centred, each grey level white from
  // 128 up, as the conversion of the grey page to 1 bit takes it.
  WorkingBitmap result;
  VKIP_TRY(result.Duplicate(page));
  if (result->regionRuns) ClearImageRegion(result.get());
  VKIP_TRY(vkip::Muted([&] { return FillImage(result.get(), 0xFFFFFF); }));
  ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(content->rowStride), 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(result->rowStride), 1));
  if (!in || !out) return VKIP_ERR_FAIL;
  for (int y = 0; y < nh; ++y) {
    VKIP_TRY(ReadImageRow(content.get(), in.get(), y, content->rowStride));
    VKIP_TRY(ReadImageRow(result.get(), out.get(), padY + y, result->rowStride));
    for (int x = 0; x < nw; ++x) {
      const int t = padX + x;
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (t & 7));
      if (in[x] >= 128) out[t >> 3] |= bit;
      else out[t >> 3] &= static_cast<uint8_t>(~bit);
    }
    VKIP_TRY(WriteImageRow(result.get(), out.get(), padY + y, result->rowStride));
  }
  return result.HandOverTo(page);
}

VKIP_API(int) V_ExpandPage(BitmapRecord* bitmap) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  // The work goes to a copy that replaces the caller's page at the end.
  WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  BitmapRecord* b = work.get();
  if (b->regionRuns) ClearImageRegion(b);
  VKIP_TRY(BinarizeWholePage(b, true));
  VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  int inverted = 0;
  VKIP_TRY(InvertedPageCore(b, &inverted, 0));
  VKIP_TRY(ExpandPageContent(b));
  if (inverted) VKIP_TRY(vkip::Muted([&] { return InvertImage(b); }));
  return work.HandOverTo(bitmap);
}
