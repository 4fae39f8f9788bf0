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

namespace {

// The grey levels that ConvertToGray gives a 1-bit page's samples 0 and 1:
// a one-pixel copy of the page holding each sample, converted.
int GreyLevelsOf(const BitmapRecord* page, uint8_t level[2]) {
  for (int v = 0; v < 2; ++v) {
    WorkingBitmap probe;
    VKIP_TRY(vkip::Muted([&] { return CropImageCopy(probe.get(), page, VKIP_BITMAP_RECORD_SIZE, 0, 0, 1, 1); }));
    if (probe->regionRuns) ClearImageRegion(probe.get());
    uint8_t row[8] = {static_cast<uint8_t>(v ? 0x80 : 0)};
    if (probe->rowStride > static_cast<int32_t>(sizeof row)) return VKIP_ERR_FAIL;
    VKIP_TRY(WriteImageRow(probe.get(), row, 0, probe->rowStride));
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(probe.get(), 8); }));
    VKIP_TRY(ReadImageRow(probe.get(), row, 0, probe->rowStride));
    level[v] = row[0];
  }
  return VKIP_OK;
}

// The rows of the enlargement: the content box's rows unpacked from the
// 1-bit page to grey, and each enlarged grey row written into the 1-bit
// result, white from 128 up (as the conversion of a grey page to 1 bit
// takes it).
struct ExpansionRows {
  BitmapRecord* page;
  BitmapRecord* result;
  int left, top, width;  // the content box's columns and first row
  int padX, padY, nw;    // where the enlarged box lands on the result, its width
  uint8_t level[2];
  uint8_t* in;   // a stored row of the page
  uint8_t* out;  // a stored row of the result

  static int VKAPI Read(void* context, int32_t y, uint8_t* grey) {
    auto* e = static_cast<ExpansionRows*>(context);
    VKIP_TRY(ReadImageRow(e->page, e->in, e->top + y, e->page->rowStride));
    for (int x = 0; x < e->width; ++x) {
      const int s = e->left + x;
      grey[x] = e->level[(e->in[s >> 3] >> (7 - (s & 7))) & 1];
    }
    return VKIP_OK;
  }
  static int VKAPI Write(void* context, int32_t y, const uint8_t* grey) {
    auto* e = static_cast<ExpansionRows*>(context);
    const int32_t stride = e->result->rowStride;
    VKIP_TRY(ReadImageRow(e->result, e->out, e->padY + y, stride));
    for (int x = 0; x < e->nw; ++x) {
      const int t = e->padX + x;
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (t & 7));
      if (grey[x] >= 128) e->out[t >> 3] |= bit;
      else e->out[t >> 3] &= static_cast<uint8_t>(~bit);
    }
    return WriteImageRow(e->result, e->out, e->padY + y, stride);
  }
};

}  // namespace

int ExpandContentToPage(BitmapRecord* page, int left, int top, int right, int bottom) {
  const int W = page->pixelWidth, H = page->pixelHeight;
  const int cw = right - left + 1, ch = bottom - top + 1;
  if (cw <= 0 || ch <= 0) return VKIP_ERR_PARAM;
  const float sx = static_cast<float>(W) / static_cast<float>(cw), sy = static_cast<float>(H) / static_cast<float>(ch);
  const float s = sx < sy ? sx : sy;
  const int nw = std::min(W, std::max(1, static_cast<int>(s * static_cast<float>(cw))));
  const int nh = std::min(H, std::max(1, static_cast<int>(s * static_cast<float>(ch))));
  const int padX = (W - nw) >> 1, padY = (H - nh) >> 1;
  // The box clipped to the page, as a cropped copy of it would be.
  const int64_t l = std::max(left, 0), t = std::max(top, 0);
  const int64_t r = std::min<int64_t>(static_cast<int64_t>(right) + 1, W);
  const int64_t b = std::min<int64_t>(static_cast<int64_t>(bottom) + 1, H);
  if (page->bitDepth != 1 || r <= l || b <= t) return VKIP_ERR_PARAM;

  ExpansionRows rows{};
  VKIP_TRY(GreyLevelsOf(page, rows.level));
  // White paper; the box is enlarged a few rows at a time, its rows read
  // from the page and each enlarged row written into the paper, centred.
  WorkingBitmap result;
  VKIP_TRY(result.Duplicate(page));
  if (result->regionRuns) ClearImageRegion(result.get());
  VKIP_TRY(vkip::Muted([&] { return FillImage(result.get(), 0xFFFFFF); }));
  ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(page->rowStride), 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(result->rowStride), 1));
  if (!in || !out) return VKIP_ERR_FAIL;
  rows.page = page;
  rows.result = result.get();
  rows.left = static_cast<int>(l);
  rows.top = static_cast<int>(t);
  rows.width = static_cast<int>(r - l);
  rows.padX = padX;
  rows.padY = padY;
  rows.nw = nw;
  rows.in = in.get();
  rows.out = out.get();
  VKIP_TRY(vkip::Muted([&] {
    return ResizeRowStream(rows.width, static_cast<int>(b - t), nw, nh, 1, 4, ExpansionRows::Read, ExpansionRows::Write,
                           &rows);
  }));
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
