// Text orientation and the deskew that follows it.
//
// In running text the nearest neighbour of a character lies beside it; in
// text turned a quarter it lies above or below it. The components of a
// binarized copy vote: each with a close neighbour beside it for 0, each
// with one above or below it for 90 degrees. Pages full of specks are first
// cleaned: a 3 x 3 maximum filter removes thin strokes and specks, and the
// ink of the shapes that survive grows back inside the unfiltered ink.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_orientation.h"
#include "vkipcore_utils.h"

namespace {

using vkip::WorkingBitmap;

// Reached by either the component or the background count, this sends a page to the cleaning pass;
// a lower component count with no large component ends the detection early.
constexpr int kNoiseCount = 30000;

// The tracer's rectangles, released at the end of the scope.
struct TracedRects {
  ComponentRect anchor{}, bgAnchor{};
  // The list hangs off anchor.next, so the anchor itself is no component, and walks start one step
  // past it. The chain pointers are what gets freed.
  ComponentRect *cursor = &anchor, *chain = nullptr, *bgCursor = &bgAnchor, *bgChain = nullptr;
  int count = 0, bgCount = 0, large = 0, bgLarge = 0;
  ~TracedRects() { Release(); }
  void Release() {
    if (chain) FreeComponentRectBlocks(chain);
    if (bgChain) FreeComponentRectBlocks(bgChain);
    anchor = ComponentRect{};
    bgAnchor = ComponentRect{};
    cursor = &anchor, bgCursor = &bgAnchor, chain = nullptr, bgChain = nullptr;
    count = bgCount = large = bgLarge = 0;
  }
  // Earlier results are released first, so one object can trace the page again after cleaning. A
  // result of zero is taken as failure by the caller.
  int Trace(BitmapRecord* b) {
    Release();
    return vkip::Muted([&] {
      return FindComponentRectsExt(b, &count, &cursor, &chain, &large, &bgCount, &bgCursor, &bgChain, &bgLarge, 1);
    });
  }
  // Width plus height must reach 12, with right and bottom exclusive: 7 x 5 counts, 6 x 5 does
  // not.
  int Big() const {
    int n = 0;
    for (const ComponentRect* c = anchor.next; c; c = c->next) n += (c->right - c->left) + (c->bottom - c->top) >= 12;
    return n;
  }
};

}  // namespace

// A tie or a positive vote gives 0. A weak negative vote counts only on sparse pages: -3 gives 90
// with 80 components kept, but 0 with 500.
int OrientationFromVote(int vote, int kept) { return vote < 0 && (vote <= -5 || kept <= 100) ? 90 : 0; }

// Compares every pair, so the time grows with the square of n. Right and bottom must be inclusive
// here.
int VoteOnNeighbours(const OrientationRect* r, int n, int diagonal) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const OrientationRect& a = r[i];
    // The diagonal doubles as "no neighbour": only a smaller distance is accepted, and among
    // equals the first one found stays.
    int best = diagonal, bestJ = -1, bestOx = 0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const OrientationRect& b = r[j];
      // Positive means shared columns, zero or less a gap. With a.right 19 and b.left 25 it is -7,
      // a distance of 7 for five free columns; boxes that just touch get 2.
      const int ox = std::min(a.right, b.right) - std::max(a.left, b.left) - 1;
      const int oy = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) - 1;
      int d;
      if (ox <= 0 && oy <= 0) {
        d = diagonal;
      } else if (ox <= 0) {
        // Boxes side by side must be of similar height, the taller under five times the shorter:
        // 10 and 49 pass, 10 and 50 do not.
        d = 5 * std::min(a.height, b.height) > std::max(a.height, b.height) ? -ox : diagonal;
      } else if (oy <= 0) {
        d = 5 * std::min(a.width, b.width) > std::max(a.width, b.width) ? -oy : diagonal;
      } else {
        const bool aInB = a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
        const bool bInA = b.left >= a.left && b.right <= a.right && b.top >= a.top && b.bottom <= a.bottom;
        // A box inside another, such as a character in a frame, is passed over. Boxes that merely
        // cross get 0, which no later candidate can beat, so the component casts no vote.
        d = aInB || bInA ? diagonal : 0;
      }
      if (d < best) {
        best = d;
        bestJ = j;
        bestOx = ox;
      }
    }
    if (bestJ < 0 || best < 1) continue;
    const OrientationRect& b = r[bestJ];
    // Shared columns mean the neighbour lies above or below. The gap must stay under a quarter of
    // the larger width, taken as at least 16: for width 24, a distance of 5 votes and 6 does not.
    if (bestOx > 0) {
      if (4 * best < std::max({a.width, b.width, 16})) --v;
    } else if (4 * best < std::max({a.height, b.height, 16})) {
      ++v;
    }
  }
  return v;
}

void GrowInkUnderMask(BitmapRecord* A, BitmapRecord* B) {
  auto fit = [](const BitmapRecord* b) {
    return b && (b->stateFlags & VKB_STATE_ALLOCATED) && b->bitDepth == 8 && vkip::IsAddressable(b);
  };
  if (!fit(A) || !fit(B)) return;
  const uint8_t F = GetBitonalPaletteKind(A) == PALETTE_SENSE_BLACK_FIRST ? 255 : 0;
  const uint8_t X = static_cast<uint8_t>(255 - F);
  const int W = std::min(A->pixelWidth, B->pixelWidth), H = std::min(A->pixelHeight, B->pixelHeight);
  BeginImageAccess(A, 0);
  BeginImageAccess(B, 0);
  auto a = [&](int x, int y) -> uint8_t& { return A->pixelData[static_cast<size_t>(y) * A->rowStride + x]; };
  auto b = [&](int x, int y) { return B->pixelData[static_cast<size_t>(y) * B->rowStride + x]; };
  // Ink grows into a pixel under the mask's ink from a neighbour that is
  // not paper.
  auto grow = [&](int x, int y, int nx, int ny) {
    // Writing in place lets a filled pixel feed the next one, so one sweep can carry ink along a
    // whole row.
    if (a(x, y) != F && b(x, y) != X && a(nx, ny) != X) a(x, y) = F;
  };
  // With a surviving pixel at x = 5 and mask ink from 2 to 9, the first sweep fills 6 to 9 and the
  // return sweep 4 down to 2. The outermost pixels are read but not changed.
  for (int y = 1; y <= H - 3; ++y) {
    for (int x = 1; x <= W - 2; ++x) {
      grow(x, y, x - 1, y);
      grow(x, y, x, y - 1);
    }
    for (int x = W - 2; x >= 1; --x) {
      grow(x, y, x + 1, y);
      grow(x, y, x, y + 1);
    }
  }
  // The upward pass brings ink to rows that the downward pass had left before the ink below them
  // was grown.
  for (int y = H - 2; y >= 2; --y) {
    for (int x = W - 2; x >= 1; --x) grow(x, y, x, y + 1);
    for (int x = 1; x <= W - 2; ++x) grow(x, y, x - 1, y);
  }
  EndImageAccess(B, 0, 1);
  EndImageAccess(A, 0, 1);
}

int DetectTextOrientation(BitmapRecord* page, int32_t* orientationOut) {
  VKIP_TRY(vkip::CheckRecordSize(page));
  VKIP_TRY(vkip::CheckFormat(page));
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(page));
  BitmapRecord* C = copy.get();
  if (C->regionRuns) ClearImageRegion(C);
  if (C->bitDepth != 1) VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(C, 0, 0, 1); }));
  if (orientationOut == nullptr) return VKIP_ERR_PARAM;
  *orientationOut = 0;

  TracedRects rects;
  if (!rects.Trace(C)) return VKIP_ERR_FAIL;
  int big = rects.Big();
  if (big == 0 && rects.count < kNoiseCount) return VKIP_OK;
  // The test for no large components must precede the division. The quotient is whole: 6000
  // components with 500 large ones give 12 and are cleaned, 5999 give 11 and are not.
  if (rects.count >= kNoiseCount || rects.bgCount >= kNoiseCount || big == 0 || rects.count / big >= 12) {
    rects.Release();
    if (C->bitDepth != 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(C, 8); }));
    WorkingBitmap mask;
    // Taken before the filter runs, so it still holds the full strokes that limit the growth.
    VKIP_TRY(mask.Duplicate(C));
    VKIP_TRY(vkip::Muted([&] { return V_MaxFilterBitmap(C, 3, 0); }));
    VKIP_TRY(vkip::Muted([&] { return MakeImageConventional(C); }));
    VKIP_TRY(vkip::Muted([&] { return MakeImageConventional(mask.get()); }));
    GrowInkUnderMask(C, mask.get());
    mask.reset();
    if (!rects.Trace(C)) return VKIP_ERR_FAIL;
  }

  const double W = page->pixelWidth, H = page->pixelHeight;
  const int diagonal = static_cast<int>(std::sqrt(W * W + H * H));
  const int minSize =
      page->dpiX >= 300 && page->dpiY >= 300 && std::max(page->pixelWidth, page->pixelHeight) > 1500 ? 25 : 12;
  vkip::ScopedBlock<OrientationRect> kept(VK_ALLOC(static_cast<size_t>(std::max(rects.count, 1)), sizeof(OrientationRect)));
  if (!kept) return VKIP_ERR_FAIL;
  int n = 0;
  for (const ComponentRect* c = rects.anchor.next; c && n < rects.count; c = c->next) {
    const int w = c->right - c->left, h = c->bottom - c->top;
    if (w + h < minSize) continue;
    // Right and bottom turn from exclusive to inclusive, as the vote expects.
    kept[n++] = OrientationRect{h, w, c->left, c->top, c->right - 1, c->bottom - 1};
  }
  *orientationOut = OrientationFromVote(VoteOnNeighbours(kept.get(), n, diagonal), n);
  return VKIP_OK;
}

// Bit 0x2 of flags skips the orientation step and bit 0x1 the deskew.
VKIP_API(int) V_DetectBitmapDeskewOrientation(BitmapRecord* bitmap, DeskewOptions* deskewOptions,
                                              OrientationOptions* orientationOptions, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  // The output fields are written only into records of their own size.
  if (deskewOptions) VKIP_TRY(vkip::CheckOptionRecord(deskewOptions, VKIP_DESKEW_OPTIONS_SIZE));
  if (orientationOptions) VKIP_TRY(vkip::CheckOptionRecord(orientationOptions, VKIP_ORIENTATION_OPTIONS_SIZE));
  const DeskewOptions d = deskewOptions ? *deskewOptions : DeskewOptions{VKIP_DESKEW_OPTIONS_SIZE, 0, 0, 0, 0, 0};
  const uint32_t orientationFlags = orientationOptions ? orientationOptions->orientationFlags : 0;
  const bool keepOrientation = (orientationFlags & 1) != 0;

  // All the work goes to a copy that replaces the caller's page at the end.
  WorkingBitmap page;
  VKIP_TRY(page.Duplicate(bitmap));
  BitmapRecord* P = page.get();
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(P));
  }
  int32_t o = 0;
  if (!(flags & 0x2)) {
    VKIP_TRY(DetectTextOrientation(P, &o));
    // Stored before the later steps, so the caller has it even if one of them fails.
    if (orientationOptions) orientationOptions->orientation = o;
    if (o == 90 && !keepOrientation) VKIP_TRY(vkip::Muted([&] { return RotateImageQuarter(P, 0, 0, 0); }));
  }
  if (!(flags & 0x1)) {
    // Without keepOrientation the page has already been turned, so a second turn here would undo
    // the upright position.
    const bool turnForDeskew = o == 90 && keepOrientation;
    const bool measureOnly = (d.deskewFlags & DESKEW_MEASURE_MASK) == 1;
    WorkingBitmap turned;
    BitmapRecord* T = P;
    if (turnForDeskew) {
      // Measuring needs no turn back: a copy is turned and dropped, and the page keeps its pixels.
      if (measureOnly) {
        VKIP_TRY(turned.Duplicate(P));
        T = turned.get();
      }
      VKIP_TRY(vkip::Muted([&] { return RotateImageQuarter(T, 0, 0, 0); }));
    }
    int32_t a = 0;
    const int r = (d.deskewFlags & 0x04000000)
                      ? V_DeskewBitmapExt(T, &a, d.angleRange, d.angleResolution, d.fillColor, d.deskewFlags)
                      : V_DeskewBitmap(T, &a, d.fillColor, d.deskewFlags);
    // Stored before the result is checked, so a failed deskew also sets the angle, to 0 unless the
    // call wrote one.
    if (deskewOptions) deskewOptions->angle = a;
    VKIP_TRY(r);
    if (turnForDeskew && !measureOnly) VKIP_TRY(vkip::Muted([&] { return RotateImageQuarter(P, 1, 0, 0); }));
  }
  return page.HandOverTo(bitmap);
}
