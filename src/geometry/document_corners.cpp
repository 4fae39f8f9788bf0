// Document-corner detection and perspective deskew: the exports that report
// the four corners of a document photographed or scanned against a
// background, correct a card found inside a search rectangle, or correct
// the whole page, and the detectors between them and the two detection
// stages (edge map, then sides and corners).
//
// Every detector works on an 8-bit grey copy of the caller's page, reduced
// to about half a megapixel; the corners found there are scaled back to
// the page. The quadrilateral tests then decide whether the corners make a
// plausible document.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkipcore_frame.h"
#include "vkipcore_transform.h"
#include "vkpaint.h"

namespace {

using vkip::Muted;
using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int64_t kWorkingPixels = 524288;
constexpr RECT kNoRect = {0, 0, 0, 0};

// The opening checks of every detector: null, data, record size; the high
// bit fixed, the page turned to the top-left view, the depth 8, 24 or 32.
int CheckPage(BitmapRecord* b, bool nullTest = true) {
  if (nullTest && b == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(b));
  VKIP_TRY(vkip::CheckRecordSize(b));
  vkip::FixHighBit(b);
  if (b->viewCode != 1) VKIP_TRY(Muted([&] { return ChangeBitmapOrientation(nullptr, b, b->recordSize, 1); }));
  return vkip::CheckDepth(b, {8, 24, 32});
}

// The reduction factor of a page of w x h pixels: the root of its share of
// the working size, 1 for pages not above it.
float ReductionFactor(int32_t w, int32_t h) {
  const int64_t pixels = int64_t{w} * h;
  if (pixels <= kWorkingPixels) return 1.0f;
  return static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(pixels) * (1.0f / 524288.0f))));
}

int Reduce(BitmapRecord* copy, float s, int method) {
  const int32_t w = static_cast<int32_t>(static_cast<float>(copy->pixelWidth) / s);
  const int32_t h = static_cast<int32_t>(static_cast<float>(copy->pixelHeight) / s);
  return Muted([&] { return ResizeImage(copy, std::max(w, 1), std::max(h, 1), method); });
}

RECT ScaleRect(RECT r, float s) {
  return {static_cast<LONG>(static_cast<float>(r.left) / s), static_cast<LONG>(static_cast<float>(r.top) / s),
          static_cast<LONG>(static_cast<float>(r.right) / s), static_cast<LONG>(static_cast<float>(r.bottom) / s)};
}

// The reduction of the card and page detectors: a page above the working
// size is reduced (bicubic) when a search rectangle is given or the factor
// reaches 1.5, and only when the factor exceeds `above`; the rectangle
// follows. *s is the factor used (1 without a reduction).
int ReduceForDetector(BitmapRecord* copy, float above, RECT* rect, float* s) {
  const bool given = rect->left != rect->right;
  float f = ReductionFactor(copy->pixelWidth, copy->pixelHeight);
  if (f < 1.5f && !given) f = 1.0f;
  *s = 1.0f;
  if (!(f > above)) return VKIP_OK;
  VKIP_TRY(Reduce(copy, f, 4));
  if (given) *rect = ScaleRect(*rect, f);
  *s = f;
  return VKIP_OK;
}

void ScaleCorners(const int32_t in[8], float s, int32_t out[8]) {
  for (int k = 0; k < 8; ++k) out[k] = vkip::TruncToInt(static_cast<float>(in[k]) * s);
}

// The grey working copy of a detector (region dropped).
int GreyCopy(WorkingBitmap& copy, BitmapRecord* page) {
  VKIP_TRY(copy.Duplicate(page));
  if (copy->regionRuns) ClearImageRegion(copy.get());
  return Muted([&] { return ConvertToGray(copy.get(), 8); });
}

// The fixed edge map and the integer sides stage on an 8-bit working
// bitmap; corners in its coordinates.
int FixedPipeline(BitmapRecord* work, int32_t angle, RECT rect, int32_t corners[8]) {
  const size_t n = static_cast<size_t>(work->pixelWidth) * static_cast<size_t>(work->pixelHeight);
  ScopedBlock<uint8_t> wide(VK_ALLOC(n, 8));
  ScopedBlock<uint8_t> map(VK_ALLOC(n, 1));
  if (!wide || !map) return VKIP_ERR_FAIL;
  VKIP_TRY(BuildEdgeMapFixed(work, 0.0f, 0.0f, 1.0f, wide.get(), map.get(), angle, rect));
  int32_t lines = 0, reserved = 0;
  return FindSidesAndCorners(map.get(), reinterpret_cast<float*>(wide.get()), work->pixelWidth, work->pixelHeight,
                             &lines, &reserved, corners, 0, rect);
}

inline int32_t SideLength(const int32_t* a, const int32_t* b) {
  const double dx = static_cast<double>(a[0]) - b[0], dy = static_cast<double>(a[1]) - b[1];
  return vkip::TruncToInt(std::sqrt(dx * dx + dy * dy));
}

struct Sides {
  int32_t d01, d12, d23, d03;
};
Sides SidesOf(const int32_t c[8]) {
  return {SideLength(c, c + 2), SideLength(c + 2, c + 4), SideLength(c + 4, c + 6), SideLength(c, c + 6)};
}

// The tests of V_DocumentDetection, of the page deskew and of the card
// deskew.
bool DocumentShape(const int32_t c[8]) { return QuadSideBalance(c) && QuadOppositeSides(c) && QuadParallelSides(c); }
bool PageShape(const int32_t c[8]) { return QuadOppositeSides(c) && QuadParallelSides(c); }

// Replaces the caller's page by a corrected bitmap; a corrected bitmap
// without data leaves the page as it is.
int HandOver(WorkingBitmap& corrected, BitmapRecord* page) {
  if (!corrected.HasData()) return VKIP_OK;
  return corrected.HandOverTo(page);
}

// V_DocumentDetection answers 1 with found 0 when a step fails, except for
// missing memory, which is reported (-1).
inline int Unfound(int r) { return r == VKIP_ERR_FAIL ? r : VKIP_OK; }

int DocumentDetection(BitmapRecord* bitmap, BitmapRecord* reference, RECT rect, int32_t* corners, int32_t* found) {
  if (found) *found = 0;
  if (corners) std::memset(corners, 0, 8 * sizeof(int32_t));
  if (!corners) return VKIP_ERR_NULL;
  VKIP_TRY(CheckPage(bitmap));
  // A page that cannot be made grey gives no corners; missing memory is
  // reported as such.
  if (const int r = Muted([&] { return ConvertToGray(bitmap, 8); }); r != VKIP_OK) return Unfound(r);
  WorkingBitmap work;
  int32_t originX = 0, originY = 0;
  bool cropped = false;
  if (reference && rect.left != rect.right && rect.top != rect.bottom) {
    VKIP_TRY(CheckPage(reference, false));
    if (const int r = Muted([&] { return ConvertToGray(reference, 8); }); r != VKIP_OK) return Unfound(r);
    float score = 0.0f;
    VKIP_TRY(ReferenceMatchScore(reference, bitmap, &score));
    if (score > 0.8f) {
      // The document is near where it was on the reference: look around
      // the rectangle only, widened by a quarter each way and kept on the
      // page.
      const int32_t qx = (rect.right - rect.left + 1) / 4, qy = (rect.bottom - rect.top + 1) / 4;
      const int32_t lastX = bitmap->pixelWidth - 1, lastY = bitmap->pixelHeight - 1;
      const int32_t left = std::min(std::max(rect.left - qx, 0), lastX);
      const int32_t right = std::min(std::max(rect.right + qx, 0), lastX);
      const int32_t top = std::min(std::max(rect.top - qy, 0), lastY);
      const int32_t bottom = std::min(std::max(rect.bottom + qy, 0), lastY);
      const int r = Muted([&] {
        return CropImageCopy(work.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, left, top, right - left + 1,
                             bottom - top + 1);
      });
      if (r != VKIP_OK) return Unfound(r);
      originX = left;
      originY = top;
      cropped = true;
    }
  }
  float s = ReductionFactor(cropped ? work->pixelWidth : bitmap->pixelWidth,
                            cropped ? work->pixelHeight : bitmap->pixelHeight);
  const bool reduce = s > 1.01f;
  if (!reduce) s = 1.0f;
  if (!cropped && reduce) {
    // Reduced straight from the page into the working bitmap: the pixels
    // of a reduced copy, without the full-size copy (nor its region).
    const int32_t w = std::max(static_cast<int32_t>(static_cast<float>(bitmap->pixelWidth) / s), 1);
    const int32_t h = std::max(static_cast<int32_t>(static_cast<float>(bitmap->pixelHeight) / s), 1);
    const int r = Muted([&] { return CreateScaledImage(work.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, w, h, 0, 0); });
    if (r != VKIP_OK) return Unfound(r);
    VKIP_TRY(Muted([&] { return ResizeImageInto(bitmap, work.get(), 0); }));
  } else {
    if (!cropped) {
      const int r = work.Duplicate(bitmap);
      if (r != VKIP_OK) return Unfound(r);
    }
    if (work->regionRuns) ClearImageRegion(work.get());
    if (reduce) VKIP_TRY(Reduce(work.get(), s, 0));
  }
  int32_t local[8] = {};
  const int r = FixedPipeline(work.get(), 0, kNoRect, local);
  if (r != VKIP_OK) return Unfound(r);
  int32_t scaled[8];
  ScaleCorners(local, s, scaled);
  if (!DocumentShape(scaled)) return VKIP_OK;
  for (int k = 0; k < 8; k += 2) {
    corners[k] = scaled[k] + originX;
    corners[k + 1] = scaled[k + 1] + originY;
  }
  if (found) *found = 1;
  return VKIP_OK;
}

int PerspectiveDeskewCardIn(BitmapRecord* bitmap, RECT rect, PerspectiveCoefficients* coefficients, int32_t angle) {
  if (!bitmap || !coefficients) return VKIP_ERR_NULL;
  coefficients->c[0] = 1.0f;
  coefficients->c[4] = 1.0f;
  // Refusals of the page itself are reported, never cropped around.
  VKIP_TRY(CheckPage(bitmap));
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const bool given = rect.left != rect.right;
  if (given) {
    rect.left = std::max(rect.left - 5, 3);
    rect.top = std::max(rect.top - 5, 3);
    rect.right = std::min(rect.right + 5, w - 3);
    rect.bottom = std::min(rect.bottom + 5, h - 3);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return VKIP_ERR_PARAM;
  }
  int32_t corners[8] = {};
  const int r = DetectCardCorners(bitmap, corners, angle, rect);
  if (r < 0) return r;
  const int32_t rectW = rect.right - rect.left + 1, rectH = rect.bottom - rect.top + 1;
  if (r == VKIP_OK && QuadCardSize(corners, rectW, rectH) && QuadOppositeSides(corners) &&
      QuadParallelSides(corners)) {
    WorkingBitmap corrected;
    corrected->recordSize = VKIP_BITMAP_RECORD_SIZE;
    VKIP_TRY(PerspectiveDeskewCard(bitmap, corners, corrected.get()));
    if (!corrected.HasData()) return VKIP_OK;
    VKIP_TRY(V_GetKeyStoneMatrix(w, h, corners, coefficients));
    return HandOver(corrected, bitmap);
  }
  if (!given) return VKIP_OK;
  // Nothing found: the page is cut to the rectangle widened crosswise, and
  // the coefficients move page positions into the cut.
  const int32_t qH = (rect.bottom - rect.top + 1) / 4, qW = (rect.right - rect.left + 1) / 4;
  const int32_t left = std::max(rect.left - qH, 3), right = std::min(rect.right + qH, w - 3);
  const int32_t top = std::max(rect.top - qW, 3), bottom = std::min(rect.bottom + qW, h - 3);
  VKIP_TRY(Muted([&] { return CropImageCopy(bitmap, bitmap, bitmap->recordSize, left, top, right - left, bottom - top); }));
  coefficients->c[2] = static_cast<float>(-left);
  coefficients->c[5] = static_cast<float>(-top);
  return VKIP_OK;
}

}  // namespace

float CornerAngle(const int32_t first[2], const int32_t corner[2], const int32_t second[2]) {
  const float ux = static_cast<float>(first[0] - corner[0]), uy = static_cast<float>(first[1] - corner[1]);
  const float wx = static_cast<float>(second[0] - corner[0]), wy = static_cast<float>(second[1] - corner[1]);
  const float lu = static_cast<float>(std::sqrt(static_cast<double>(ux * ux + uy * uy)));
  const float lw = static_cast<float>(std::sqrt(static_cast<double>(wx * wx + wy * wy)));
  if (lu < 0.01f || lw < 0.01f) return 0.0f;
  const float cosine = (uy / lu) * (wy / lw) + (wx / lw) * (ux / lu);
  return static_cast<float>(std::acos(static_cast<double>(cosine))) * 180.0f / 3.141f;
}

bool QuadSideBalance(const int32_t c[8]) {
  const Sides d = SidesOf(c);
  const int32_t vertical = std::max(d.d03, d.d12), horizontal = std::max(d.d01, d.d23);
  const int32_t larger = std::max(vertical, horizontal);
  if (larger == 0) return false;
  return static_cast<float>(std::min(vertical, horizontal)) / static_cast<float>(larger) > 0.42f;
}

bool QuadOppositeSides(const int32_t c[8]) {
  const Sides d = SidesOf(c);
  if (d.d12 == 0 || d.d23 == 0) return false;
  const float a = std::fabs(1.0f - static_cast<float>(d.d03) / static_cast<float>(d.d12));
  const float b = std::fabs(1.0f - static_cast<float>(d.d01) / static_cast<float>(d.d23));
  return std::max(a, b) < 0.4f;
}

bool QuadParallelSides(const int32_t c[8]) {
  const float a0 = CornerAngle(c + 6, c, c + 2);
  const float a3 = CornerAngle(c + 4, c + 6, c);
  return std::fabs(180.0f - (a0 + a3)) < 20.0f;
}

bool QuadCardSize(const int32_t c[8], int32_t rectW, int32_t rectH) {
  if (rectH <= 0) return false;
  const Sides d = SidesOf(c);
  const int32_t k = rectW / rectH >= 7 ? 6 : 4;
  return static_cast<float>(std::max(d.d03, d.d12)) < static_cast<float>(k) * static_cast<float>(rectH) &&
         static_cast<double>(std::max(d.d01, d.d23)) < 2.7 * rectW;
}

int ReferenceMatchScore(const BitmapRecord* reference, const BitmapRecord* bitmap, float* score) {
  *score = 0.0f;
  const int32_t rw = reference->pixelWidth, rh = reference->pixelHeight;
  if (rw <= 0 || rh <= 0) return VKIP_OK;
  ScopedBlock<uint8_t> refRow(VK_ALLOC(static_cast<size_t>(reference->rowStride), 1));
  ScopedBlock<uint8_t> pageRow(VK_ALLOC(static_cast<size_t>(bitmap->rowStride), 1));
  if (!refRow || !pageRow) return VKIP_ERR_FAIL;
  // Reference pixels that lie beyond the page cannot match.
  const int32_t cols = std::min(rw, bitmap->pixelWidth), rows = std::min(rh, bitmap->pixelHeight);
  int64_t differ = int64_t{rw} * rh - int64_t{cols} * rows;
  for (int32_t y = 0; y < rows; ++y) {
    VKIP_TRY(ReadImageRow(reference, refRow.get(), y, reference->rowStride));
    VKIP_TRY(ReadImageRow(bitmap, pageRow.get(), y, bitmap->rowStride));
    for (int32_t x = 0; x < cols; ++x) differ += std::abs(refRow[x] - pageRow[x]) > 15 ? 1 : 0;
  }
  *score = 1.0f - static_cast<float>(differ) / static_cast<float>(int64_t{rw} * rh);
  return VKIP_OK;
}

int DetectCardCorners(BitmapRecord* bitmap, int32_t corners[8], int32_t angle, RECT rect) {
  VKIP_TRY(CheckPage(bitmap));
  WorkingBitmap copy;
  VKIP_TRY(GreyCopy(copy, bitmap));
  const int32_t w = copy->pixelWidth, h = copy->pixelHeight;
  uint64_t bins[256] = {};
  VKIP_TRY(GetHistogram(copy.get(), bins, 256, 0, 0, 0));
  uint64_t bright = 0;
  for (int k = 250; k < 256; ++k) bright += bins[k];
  if (static_cast<double>(bright) / (static_cast<double>(w) * h) > 0.9) {
    // A page almost all white: its own border is the card.
    const int32_t shortcut[8] = {4, 4, w - 4, 4, w - 4, h - 4, 4, h - 4};
    std::memcpy(corners, shortcut, sizeof shortcut);
    return VKIP_OK;
  }
  float s = 1.0f;
  VKIP_TRY(ReduceForDetector(copy.get(), 1.01f, &rect, &s));
  int32_t local[8] = {};
  VKIP_TRY(FixedPipeline(copy.get(), angle, rect, local));
  ScaleCorners(local, s, corners);
  return VKIP_OK;
}

namespace {

// The grey working copy of a colour page replaced by one of its channels
// (channel -1: the grey copy stays).
int CopyChannel(WorkingBitmap& copy, BitmapRecord* bitmap, int32_t channel) {
  if (channel == -1 || (bitmap->bitDepth != 24 && bitmap->bitDepth != 32)) return VKIP_OK;
  const int32_t w = copy->pixelWidth, h = copy->pixelHeight;
  const int32_t bpp = bitmap->bitDepth / 8;
  if (channel < 0 || channel >= bpp) return VKIP_ERR_PARAM;
  ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(bitmap->rowStride), 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(copy->rowStride), 1));
  if (!in || !out) return VKIP_ERR_FAIL;
  for (int32_t y = 0; y < h; ++y) {
    VKIP_TRY(ReadImageRow(bitmap, in.get(), y, bitmap->rowStride));
    for (int32_t x = 0; x < w; ++x) out[x] = in[static_cast<size_t>(x) * bpp + channel];
    VKIP_TRY(WriteImageRow(copy.get(), out.get(), y, copy->rowStride));
  }
  return VKIP_OK;
}

}  // namespace

int DetectDocumentCorners(BitmapRecord* bitmap, int32_t corners[8], int32_t channel, RECT rect) {
  VKIP_TRY(CheckPage(bitmap));
  WorkingBitmap copy;
  float s = 1.0f;
  if (bitmap->bitDepth == 8 && IsGrayImage(bitmap) && !(bitmap->stateFlags & VKB_STATE_DISPLAYWIN)) {
    // The grey conversion leaves such a page as it is, and no channel is
    // taken from it: a page to reduce is reduced straight into the working
    // copy, the same pixels without the full-size copy.
    const bool given = rect.left != rect.right;
    float f = ReductionFactor(bitmap->pixelWidth, bitmap->pixelHeight);
    if (f < 1.5f && !given) f = 1.0f;
    if (f > 1.0f) {
      const int32_t rw = std::max(static_cast<int32_t>(static_cast<float>(bitmap->pixelWidth) / f), 1);
      const int32_t rh = std::max(static_cast<int32_t>(static_cast<float>(bitmap->pixelHeight) / f), 1);
      VKIP_TRY(Muted([&] { return CreateScaledImage(copy.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, rw, rh, 0, 0); }));
      VKIP_TRY(Muted([&] { return ResizeImageInto(bitmap, copy.get(), 4); }));
      if (given) rect = ScaleRect(rect, f);
      s = f;
    } else {
      VKIP_TRY(GreyCopy(copy, bitmap));
    }
  } else {
    VKIP_TRY(GreyCopy(copy, bitmap));
    VKIP_TRY(CopyChannel(copy, bitmap, channel));
    VKIP_TRY(ReduceForDetector(copy.get(), 1.0f, &rect, &s));
  }
  const int32_t ww = copy->pixelWidth, wh = copy->pixelHeight;
  const size_t n = static_cast<size_t>(ww) * static_cast<size_t>(wh);
  ScopedBlock<float> magnitude(VK_ALLOC(n, sizeof(float)));
  ScopedBlock<float> gx(VK_ALLOC(n, sizeof(float)));
  ScopedBlock<float> gy(VK_ALLOC(n, sizeof(float)));
  if (!magnitude || !gx || !gy) return VKIP_ERR_FAIL;
  VKIP_TRY(BuildEdgeMapFloat(copy.get(), 0.0f, 0.0f, 1.0f, magnitude.get(), gx.get(), gy.get(), rect));
  magnitude.reset();
  ScopedBlock<uint8_t> map(VK_ALLOC(n, 1));
  if (!map) return VKIP_ERR_FAIL;
  VKIP_TRY(CopyRowsToBytes(copy.get(), map.get()));
  int32_t local[8] = {}, lines = 0, reserved = 0;
  VKIP_TRY(FindSidesAndCornersFromGradients(map.get(), gx.get(), gy.get(), ww, wh, &lines, &reserved, local, 0, rect));
  ScaleCorners(local, s, corners);
  return VKIP_OK;
}

int PerspectiveDeskewWith(BitmapRecord* bitmap, DocumentCornerDetector detect) {
  int32_t corners[8] = {};
  int r = detect(bitmap, corners, 0, kNoRect);
  if (r != 0 && r != VKIP_OK) return r;
  bool pass = r == VKIP_OK && PageShape(corners);
  if (!pass) {
    if (bitmap->bitDepth != 24 && bitmap->bitDepth != 32) return VKIP_OK;
    for (const int32_t channel : {2, 1, -1}) {
      std::memset(corners, 0, sizeof corners);
      r = detect(bitmap, corners, channel, kNoRect);
      pass = r == VKIP_OK && PageShape(corners);
      if (pass) break;
    }
    if (!pass) return r == 0 ? VKIP_OK : r;
  }
  WorkingBitmap corrected;
  corrected->recordSize = VKIP_BITMAP_RECORD_SIZE;
  VKIP_TRY(V_Keystone(bitmap, corners, corrected.get()));
  return HandOver(corrected, bitmap);
}

VKIP_API(int) V_DocumentDetection(BitmapRecord* bitmap, BitmapRecord* reference, RECT searchRect, int32_t* corners,
                                  int32_t* found, int32_t) {
  return DocumentDetection(bitmap, reference, searchRect, corners, found);
}

VKIP_API(int) V_DocumentDetection2(BitmapRecord* bitmap, BitmapRecord* reference, const RECT* searchRect,
                                   int32_t* corners, int32_t* found, int32_t) {
  if (!searchRect) {
    if (found) *found = 0;
    if (corners) std::memset(corners, 0, 8 * sizeof(int32_t));
    return VKIP_ERR_NULL;
  }
  return DocumentDetection(bitmap, reference, *searchRect, corners, found);
}

VKIP_API(int) V_PerspectiveDeskewBC(BitmapRecord* bitmap, RECT searchRect, PerspectiveCoefficients* coefficients,
                                    int32_t angle, int32_t) {
  return PerspectiveDeskewCardIn(bitmap, searchRect, coefficients, angle);
}

VKIP_API(int) V_PerspectiveDeskewBC2(BitmapRecord* bitmap, const RECT* searchRect,
                                     PerspectiveCoefficients* coefficients, int32_t angle, int32_t) {
  if (!bitmap || !searchRect || !coefficients) return VKIP_ERR_NULL;
  return PerspectiveDeskewCardIn(bitmap, *searchRect, coefficients, angle);
}

VKIP_API(int) V_PerspectiveDeskew(BitmapRecord* bitmap) {
  if (!bitmap) return VKIP_ERR_NULL;
  return PerspectiveDeskewWith(bitmap, DetectDocumentCorners);
}
