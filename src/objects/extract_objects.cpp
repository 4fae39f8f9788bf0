/* The front door of object extraction: validation of the bitmap and the
 * options, the working context, and the choice of engine. */
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

// Internal callers may set VKIP_EXOBJ_PALETTE0, so it counts as known here; the public entry
// strips it before forwarding.
constexpr uint32_t kKnownFlags = 0xFFFu | VKIP_EXOBJ_PALETTE0;

// A COLORREF keeps red in its lowest byte, so 0x0000FF matches an entry with rgbRed 255 and the
// other two 0. The top byte of c is ignored.
bool SameColour(COLORREF c, const RGBQUAD& q) {
  return (c & 0xFF) == q.rgbRed && ((c >> 8) & 0xFF) == q.rgbGreen && ((c >> 16) & 0xFF) == q.rgbBlue;
}

}  // namespace

// Wraps the options in a zeroed internal record, which leaves both callbacks null and the extent
// limits zero, then forwards. The bitmap and data pointers are checked only in the internal
// function.
VKIP_API(int) V_ExtractObjectsBitmap(BitmapRecord* bitmap, ExtractObjectsOptions* options,
                                     ExObjData** data) {
  if (!options) return VKIP_ERR_PARAM;
  if (options->recordSize != VKIP_EXOBJ_OPTIONS_SIZE || options->reserved != 0) return VKIP_ERR_SIZE;
  ExtractObjectsInternalOptions internal;
  std::memset(&internal, 0, sizeof internal);
  internal.recordSize = VKIP_EXOBJ_INTERNAL_OPTIONS_SIZE;
  internal._Options = *options;
  internal._Options._uFlags &= ~VKIP_EXOBJ_PALETTE0;
  return V_ExtractObjectsBitmap_Internal(bitmap, &internal, data);
}

VKIP_API(int) V_ExtractObjectsBitmap_Internal(BitmapRecord* bitmap,
                                              ExtractObjectsInternalOptions* options,
                                              ExObjData** data) {
  if (!bitmap) return VKIP_ERR_PARAM;
  if (bitmap->recordSize != VKIP_BITMAP_RECORD_SIZE) return VKIP_ERR_SIZE;
  if (!options) return VKIP_ERR_PARAM;
  if (options->recordSize != VKIP_EXOBJ_INTERNAL_OPTIONS_SIZE) return VKIP_ERR_SIZE;
  const ExtractObjectsOptions& o = options->_Options;
  if (o.recordSize != VKIP_EXOBJ_OPTIONS_SIZE || o.reserved != 0) return VKIP_ERR_SIZE;
  if (!data) return VKIP_ERR_PARAM;
  /* Bits outside the documented flags, and a bitmap without data, are
   * refused before the bitmap is touched. */
  uint32_t flags = o._uFlags;
  VKIP_TRY(vkip::CheckFlagMask(flags, kKnownFlags));
  VKIP_TRY(vkip::CheckAllocated(bitmap));

  // Must come before the region is set up, because the region is clipped against the width and
  // height that hold after this call. Nothing below restores the former orientation.
  if (bitmap->viewCode != 1) {
    const int r = vkip::Muted(
        [&] { return ChangeBitmapOrientation(nullptr, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); });
    if (r != VKIP_OK) return r;
  }

  ExtractionContext c;
  std::memset(&c, 0, sizeof c);
  // The whole bitmap is the region when the caller gives none or an empty one.
  RECT roi{0, 0, bitmap->pixelWidth, bitmap->pixelHeight};
  if (o._ROI && !IsRectangleEmpty(o._ROI)) {
    roi = *o._ROI;
    if (roi.left < 0) roi.left = 0;
    if (roi.top < 0) roi.top = 0;
    if (roi.right > bitmap->pixelWidth) roi.right = bitmap->pixelWidth;
    if (roi.bottom > bitmap->pixelHeight) roi.bottom = bitmap->pixelHeight;
    // Clipping inverts a rectangle lying wholly outside. On a bitmap 100 wide, left 120 and right
    // 150 become 120 and 100, which is refused; left 100 gives zero width and passes.
    if (roi.right < roi.left || roi.bottom < roi.top) return VKIP_ERR_PARAM;
  }

  if (flags & VKIP_EXOBJ_SMALL_NOISE) c.smallThreshold = o._SmallNoiseThreshold < 0 ? 0 : o._SmallNoiseThreshold;
  if (flags & VKIP_EXOBJ_LARGE_NOISE) c.largeThreshold = o._LargeNoiseThreshold;
  // Equal thresholds are accepted. A negative small threshold has already become 0, so a large one
  // of -1 fails here.
  if ((flags & VKIP_EXOBJ_SMALL_NOISE) && (flags & VKIP_EXOBJ_LARGE_NOISE) &&
      c.largeThreshold < c.smallThreshold)
    return VKIP_ERR_PARAM;
  if (flags & VKIP_EXOBJ_CONTAINERS) {
    if (!(flags & VKIP_EXOBJ_TREE)) return VKIP_ERR_PARAM;
    c.containerMinCount = static_cast<int32_t>(o._ContainerMinCount);
  } else if (!(flags & (VKIP_EXOBJ_SMALL_NOISE | VKIP_EXOBJ_LARGE_NOISE))) {
    // With neither noise class nor containers requested there is nothing to keep, so the flag is
    // dropped before AllocExtractData sees it.
    flags &= ~VKIP_EXOBJ_KEEP_NOISE;
  }
  // The flags build on each other: tables need table mode, table mode needs containers, and
  // containers need the tree.
  if ((flags & VKIP_EXOBJ_TABLE_MODE) && !(flags & VKIP_EXOBJ_CONTAINERS)) return VKIP_ERR_PARAM;
  if (flags & VKIP_EXOBJ_TABLES) {
    if (!(flags & VKIP_EXOBJ_TABLE_MODE)) return VKIP_ERR_PARAM;
    // Written as a negated range test so that a NaN is refused too.
    if (!(o._TableMaxBorderPercent >= 0.0 && o._TableMaxBorderPercent <= 1.0)) return VKIP_ERR_PARAM;
    c.tableMaxBorder = o._TableMaxBorderPercent;
    c.tableSizeThreshold = o._TableSizeThreshold;
  }

  /* Colour mode: the caller's classes, or one per palette entry. */
  vkip::ScopedBlock<ExObjColorInfo> paletteColours;
  // Points at the caller's array or at paletteColours. The context only borrows it, so
  // paletteColours has to live until the engine returns.
  const ExObjColorInfo* colours = nullptr;
  uint32_t count = 0;
  if (flags & VKIP_EXOBJ_COLOR) {
    colours = o._ColorInfo;
    count = o._ColorCount;
    if (!colours) {
      if (count != 0) return VKIP_ERR_PARAM;
      count = bitmap->paletteCount;
      if (count < 1 || count > 255 || !bitmap->paletteEntries) return VKIP_ERR_PARAM;
      RGBQUAD palette[256];
      if (ReadImagePalette(bitmap, 0, static_cast<int32_t>(count), palette) != static_cast<int>(count))
        return VKIP_ERR_PARAM;
      // Zeroing leaves each threshold at 0, so the colour engine accepts only pixels that match
      // the entry exactly.
      paletteColours.reset(VK_ALLOC_ZEROED(count, sizeof(ExObjColorInfo)));
      if (!paletteColours) return VKIP_ERR_FAIL;
      for (uint32_t i = 0; i < count; ++i) {
        paletteColours[i].recordSize = VKIP_EXOBJ_COLOR_SIZE;
        paletteColours[i]._Color = static_cast<COLORREF>(palette[i].rgbRed) |
                                   (static_cast<COLORREF>(palette[i].rgbGreen) << 8) |
                                   (static_cast<COLORREF>(palette[i].rgbBlue) << 16);
      }
      colours = paletteColours.get();
    } else {
      if (count < 1 || count > 255) return VKIP_ERR_PARAM;
      if (colours[0].recordSize != VKIP_EXOBJ_COLOR_SIZE) return VKIP_ERR_SIZE;
    }
    RGBQUAD pair[2] = {};
    // One class on a 1-bit bitmap that equals a palette entry needs no colour distances. Clearing
    // VKIP_EXOBJ_COLOR sends it to the mono engine, where VKIP_EXOBJ_PALETTE0 selects the other
    // bit table. A colour matching neither entry stays in colour mode.
    if (bitmap->bitDepth == 1 && count == 1 && bitmap->paletteEntries &&
        ReadImagePalette(bitmap, 0, 2, pair) == 2) {
      if (SameColour(colours[0]._Color, pair[0])) {
        flags = (flags & ~VKIP_EXOBJ_COLOR) | VKIP_EXOBJ_PALETTE0;
        colours = nullptr;
        count = 0;
      } else if (SameColour(colours[0]._Color, pair[1])) {
        flags &= ~VKIP_EXOBJ_COLOR;
        colours = nullptr;
        count = 0;
      }
    }
  }
  if ((flags & VKIP_EXOBJ_FLATTEN) && !(flags & VKIP_EXOBJ_TREE)) return VKIP_ERR_PARAM;

  // Copied only now, since the checks above may have rewritten the flags.
  c.flags = flags;
  c.roiLeft = roi.left;
  c.roiTop = roi.top;
  c.roiRight = roi.right;
  c.roiBottom = roi.bottom;
  c.colors = colours;
  c.colorCount = count;
  // A maximum that is not positive is passed on as -1.
  c.remaining = o._MaxObjectCount > 0 ? o._MaxObjectCount : -1;
  c.pfnObjectCreated = options->pfnObjectCreated;
  c.pfnReleaseUserData = options->pfnReleaseUserData;
  c.minExtent = options->uMinObjectExtent;
  c.secondCountdown = options->uObjectsBeforeSecondExtent;
  c.secondMinExtent = options->uSecondMinObjectExtent;

  // Kept because FreeExtractData nulls the caller's pointer if the conversion back fails.
  ExObjData* const callerValue = *data;
  const bool isSigned = vkip::IsSigned(bitmap);
  // The engines read samples as unsigned; the mono one calls a pixel dark when its top bit is
  // clear.
  if (isSigned) VKIP_TRY(vkip::Muted([&] { return ConvertSignedToUnsigned(bitmap, 0, 0); }));
  int r = (flags & VKIP_EXOBJ_COLOR) ? ExtractObjectsColor(bitmap, &c, data)
                                     : ExtractObjectsMono(bitmap, &c, data);
  if (isSigned) {
    // Runs even when the engine failed, so the bitmap gets its signed form back. The engine's own
    // error takes precedence over one from this step.
    const int back = vkip::Muted([&] { return ConvertUnsignedToSigned(bitmap, 1, 0); });
    if (r == VKIP_OK && back != VKIP_OK) {
      /* The caller gets an error: the data just made must not leak. */
      FreeExtractData(data);
      *data = callerValue;
      r = back;
    }
  }
  return r;
}
