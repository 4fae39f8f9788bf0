// Dot removal and inverted-text removal: two cleanups of 1-bit pages built
// on the object tracing engine. Dots are objects whose size lies in a range
// and become paper; inverted text is a block whose share of ink lies in a
// percentage range and is inverted within its outline, so that white text
// on a black field becomes black on white.
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using namespace vkip_cleanup;

// The two masks differ only in bit 0x20: a dot removal caller may set it, while for inverted text
// CheckFlagMask is given a mask without it and InvertedTextWorker adds the bit itself.
constexpr uint32_t kDotMask = 0x103F, kInvertMask = 0x101F;
constexpr uint32_t kUnits = 0x1, kUseSizes = 0x20;

// The dot modifier by palette sense and region.
PixelAccessor PaperFor(const BitmapRecord* b, int sense) {
  // The modifier must write the opposite of the bit value that InkTestFor reads as ink. With sense
  // 1 ink is a clear bit, so paper is made by setting it; otherwise paper is made by clearing. A
  // pair that disagreed would leave dots in place.
  const bool region = ImageHasRegion(b) != 0;
  if (sense == 1) return region ? &SetBitInRegion : &SetBit;
  return region ? &ClearBitInRegion : &ClearBit;
}

// Carries the caller's callback and userData through the engine's single user pointer, together
// with the percentage limits. It lives on the stack of InvertedTextWorker, so it is valid only
// during that call.
struct InvertContext {
  ObjectCallback callback;
  void* userData;
  const InvertedTextOptions* options;
};

// Decides each traced block by its ink share before the caller's callback hears of it. A region
// that is not handed on to that callback is deleted here, since otherwise the handle would leak.
int VKAPI InvertedTextItemCallback(HRGN region, RECT* bounds, int nonInk, int ink, void* user) {
  const auto* c = static_cast<const InvertContext*>(user);
  const int64_t all = static_cast<int64_t>(nonInk) + ink;
  // The share is a whole percentage rounded down: 700 ink and 300 other pixels give 70, and 799 of
  // 1000 gives 79. The 64-bit product matters because ink * 100 overflows an int above 21,474,836
  // pixels, fewer than a 5100 x 6600 page holds. An empty block counts as 0 percent.
  const int64_t share = all > 0 ? static_cast<int64_t>(ink) * 100 / all : 0;
  // Both limits are inclusive, so equal limits accept exactly one percentage.
  if (share < c->options->_iMinBlackPercent || share > c->options->_iMaxBlackPercent) {
    if (region) DeleteObject(region);
    return 2;
  }
  // From here the region belongs to the callback's side, and the callback's answer goes back to
  // the engine unchanged.
  if (c->callback) return c->callback(region, bounds, nonInk, ink, c->userData);
  if (region) DeleteObject(region);
  return 1;
}

}  // namespace

namespace vkip_cleanup {

// Shared entry checks of both workers. The null and allocation test comes first because the later
// steps read the record, and the sense is taken last, after the image has been made addressable if
// it was not.
int CheckObjectPage(BitmapRecord* b, const void* options, uint32_t optionSize, int* sense) {
  if (b == nullptr || !(b->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(b));
  vkip::FixHighBit(b);
  VKIP_TRY(vkip::CheckFormat(b));
  VKIP_TRY(vkip::CheckUnsigned(b));
  VKIP_TRY(vkip::CheckOptionRecord(options, optionSize));
  VKIP_TRY(vkip::CheckDepth(b, {1}));
  if (!vkip::IsAddressable(b)) VKIP_TRY(MakeImageConventional(b));
  *sense = PageSense(b);
  return *sense == PALETTE_SENSE_NONE ? VKIP_ERR_PALETTE : VKIP_OK;
}

PixelAccessor InkTestFor(const BitmapRecord* b, int sense) {
  const bool region = ImageHasRegion(b) != 0;
  if (sense == 1) return region ? &IsBitClearInRegion : &IsBitClearChecked;
  return region ? &GetBitInRegion : &GetBitChecked;
}

}  // namespace vkip_cleanup

int DotRemoveWorker(BitmapRecord* bitmap, DotRemoveOptions* options, ObjectCallback callback, void* userData) {
  return DotRemoveWorker(bitmap, options, callback, userData, nullptr);
}

int DotRemoveWorker(BitmapRecord* bitmap, DotRemoveOptions* options, ObjectCallback callback, void* userData,
                    const ViewTurn* turn) {
  int sense = 0;
  VKIP_TRY(CheckObjectPage(bitmap, options, VKIP_DOT_REMOVE_OPTIONS_SIZE, &sense));
  const uint32_t flags = options->_uFlags;
  VKIP_TRY(vkip::CheckFlagMask(flags, kDotMask));
  VKIP_TRY(CheckOutputFields(flags, OutputFields{&options->_hRgn, options->_bitmapRegion,
                                                 options->_uBitmapRegionSize}));
  if (options->_iMaxDotWidth < options->_iMinDotWidth || options->_iMaxDotHeight < options->_iMinDotHeight)
    return VKIP_ERR_PARAM;
  // Resolution matters only when sizes are in use and given in units, so a bitmap without dpi is
  // still accepted if either flag is missing.
  if ((flags & (kUnits | kUseSizes)) == (kUnits | kUseSizes) && (bitmap->dpiX <= 0 || bitmap->dpiY <= 0))
    return VKIP_ERR_PARAM;
  // The engine works on a copy, and only the region handle is copied back, so the caller's sizes
  // and flags stay as they were passed.
  DotRemoveOptions work = *options;
  const int r = TraceObjectsEngine(bitmap, &work, nullptr, callback, userData, InkTestFor(bitmap, sense),
                                   PaperFor(bitmap, sense), turn);
  options->_hRgn = work._hRgn;
  return r;
}

int InvertedTextWorker(BitmapRecord* bitmap, InvertedTextOptions* options, ObjectCallback callback,
                       void* userData) {
  return InvertedTextWorker(bitmap, options, callback, userData, nullptr);
}

int InvertedTextWorker(BitmapRecord* bitmap, InvertedTextOptions* options, ObjectCallback callback,
                       void* userData, const ViewTurn* turn) {
  int sense = 0;
  VKIP_TRY(CheckObjectPage(bitmap, options, VKIP_INVERTED_TEXT_OPTIONS_SIZE, &sense));
  const uint32_t flags = options->_uFlags;
  VKIP_TRY(vkip::CheckFlagMask(flags, kInvertMask));
  VKIP_TRY(CheckOutputFields(flags, OutputFields{&options->_hRgn, options->_bitmapRegion,
                                                 options->_uBitmapRegionSize}));
  if (options->_iMinInvertWidth < 1 || options->_iMinInvertHeight < 1 ||
      options->_iMinBlackPercent > options->_iMaxBlackPercent)
    return VKIP_ERR_PARAM;
  if ((flags & kUnits) && (bitmap->dpiX <= 0 || bitmap->dpiY <= 0)) return VKIP_ERR_PARAM;
  DotRemoveOptions work{};
  work.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
  // Inverted text reuses the dot engine: the minimum block size becomes the minimum dot size, and
  // size limits are switched on for it.
  work._uFlags = flags | kUseSizes;
  work._iMinDotWidth = options->_iMinInvertWidth;
  work._iMinDotHeight = options->_iMinInvertHeight;
  // The whole page serves as the maximum, so in effect only the minimum filters blocks by size.
  work._iMaxDotWidth = bitmap->pixelWidth;
  work._iMaxDotHeight = bitmap->pixelHeight;
  // The minimums above are already in the caller's units, so the maximums must be brought to the
  // same ones: 2550 pixels at 300 dpi become 8500. The dpi check above keeps the divisions from
  // dividing by zero.
  if (flags & kUnits) {
    // In thousandths of an inch, so that the engine turns them back.
    work._iMaxDotWidth = static_cast<int>(static_cast<int64_t>(bitmap->pixelWidth) * 1000 / bitmap->dpiX);
    work._iMaxDotHeight = static_cast<int>(static_cast<int64_t>(bitmap->pixelHeight) * 1000 / bitmap->dpiY);
  }
  work._bitmapRegion = options->_bitmapRegion;
  work._uBitmapRegionSize = options->_uBitmapRegionSize;
  InvertContext context{callback, userData, options};
  // Toggling turns ink into paper and paper into ink alike, so unlike dot removal the modifier
  // does not depend on the palette sense.
  const int r = TraceObjectsEngine(bitmap, &work, nullptr, InvertedTextItemCallback, &context,
                                   InkTestFor(bitmap, sense), &ToggleBitInRegion, turn);
  options->_hRgn = work._hRgn;
  return r;
}

namespace {

template <class Options, class Worker>
int RunObjectExport(BitmapRecord* bitmap, Options* options, ObjectCallback callback, void* userData,
                    int flags, bool access, Worker worker) {
  return RunInCallerView(bitmap, options, flags, [&](const ViewTurn* turn) {
    // A null or unallocated bitmap goes straight to the worker, whose own check returns
    // VKIP_ERR_NOBITMAP, so image access is never begun on it.
    if (!access || !bitmap || !(bitmap->stateFlags & VKB_STATE_ALLOCATED))
      return worker(bitmap, options, callback, userData, turn);
    const int a = BeginImageAccess(bitmap, 0);
    if (a != VKIP_OK) return a;
    // The worker runs while the argument is evaluated, before EndImageAccess is entered. Its
    // result is passed in, so access is ended after a failed run too.
    return EndImageAccess(bitmap, 1, worker(bitmap, options, callback, userData, turn));
  });
}

}  // namespace

VKIP_API(int) V_DotRemoveBitmap(BitmapRecord* bitmap, DotRemoveOptions* options, ObjectCallback callback,
                                void* userData, int flags) {
  // The lambda picks the overload that takes a ViewTurn; the bare name of an overloaded function
  // could not be deduced as the Worker argument.
  return RunObjectExport(bitmap, options, callback, userData, flags, true,
                         [](BitmapRecord* b, DotRemoveOptions* o, ObjectCallback cb, void* u, const ViewTurn* t) {
                           return DotRemoveWorker(b, o, cb, u, t);
                         });
}

VKIP_API(int) V_InvertedTextBitmap(BitmapRecord* bitmap, InvertedTextOptions* options,
                                   ObjectCallback callback, void* userData, int flags) {
  return RunObjectExport(bitmap, options, callback, userData, flags, false,
                         [](BitmapRecord* b, InvertedTextOptions* o, ObjectCallback cb, void* u, const ViewTurn* t) {
                           return InvertedTextWorker(b, o, cb, u, t);
                         });
}
