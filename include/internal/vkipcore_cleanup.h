/* Document cleanup engines and the conventions of their results.
 *
 * Engines other subsystems call:
 *   RemoveBorders             border removal on a page of view 1..4
 *   RemoveWorkingCopyBorders  V_BorderRemoveBitmap without callback on a
 *                             working copy that its caller drops on
 *                             failure: the copy is not put back then
 *   LineRemoveBitmapInternal  line removal; turns views 5..8 itself
 *   LineRemoveCore            line removal on a page of view 1..4
 *
 * LineRemoveCore arguments past the user data:
 *   findOnly         nonzero: the page's pixels are never written; lines are
 *                    still found, reported and gathered.
 *   keepWorkingView  nonzero: the page is left in the search frame (mirrored
 *                    left to right, and for horizontal lines turned so that
 *                    the search rows are the page's columns) when no mask is
 *                    given; no progress is reported.
 *   searchMask       8-bit bitmap of the page's size, already in the search
 *                    frame, whose zero bytes are ink; the page is then taken
 *                    as standing in that frame too.
 *   maskRect         the search rectangle, inclusive corners in the search
 *                    frame: outside it nothing is ink, with a mask or on the
 *                    page itself (only its rows and columns are read then).
 *
 * Cleanup results (cleanupresult.cpp): the output fields checks, the
 * hand-over of the gathered region and the turn of the output handle. */
#ifndef VKIPCORE_CLEANUP_INTERNAL_H
#define VKIPCORE_CLEANUP_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_platform.h"
#include "vkipcore_utils.h"

int RemoveBorders(BitmapRecord* bitmap, BorderRemoveOptions* options, BorderCallback callback,
                  void* userData);

int RemoveWorkingCopyBorders(BitmapRecord* copy, BorderRemoveOptions* options);

int LineRemoveBitmapInternal(BitmapRecord* bitmap, LineRemoveOptions* options,
                             LineCallback callback, void* userData, int flags, int findOnly,
                             int keepWorkingView, BitmapRecord* searchMask, const RECT* maskRect);

int LineRemoveCore(BitmapRecord* bitmap, LineRemoveOptions* options, LineCallback callback,
                   void* userData, int findOnly, int keepWorkingView, BitmapRecord* searchMask,
                   const RECT* maskRect);

/* The object tracing engine under dot, inverted-text and hole-punch
 * removal. record: a working copy in the layout of DotRemoveOptions (its
 * sizes and _hRgn are rewritten). workRect limits the start pixels (null:
 * the page). inkTest answers 1 for ink; modifier changes one pixel of an
 * object the callback accepted. Objects are 4-connected ink (8-connected
 * with flag 0x1000) with everything they enclose. 1 after a completed run,
 * the answer that stopped it, or an error code. The page changes only when
 * every allocation succeeded. */
int TraceObjectsEngine(BitmapRecord* page, DotRemoveOptions* record, const RECT* workRect,
                       ObjectCallback callback, void* userData, PixelAccessor inkTest,
                       PixelAccessor modifier);

/* The checks and the engine run of the exports, without their view turn
 * (the binding calls them on a page it turned itself). */
int DotRemoveWorker(BitmapRecord* bitmap, DotRemoveOptions* options, ObjectCallback callback,
                    void* userData);
int InvertedTextWorker(BitmapRecord* bitmap, InvertedTextOptions* options, ObjectCallback callback,
                       void* userData);
int HolePunchRemoveImpl(BitmapRecord* bitmap, HolePunchOptions* options, HoleCallback callback,
                        void* userData);

namespace vkip_cleanup {

/* The three output fields that end a cleanup option record. */
struct OutputFields {
  HRGN* hRgn;
  BitmapRecord* bitmapRegion;
  uint32_t bitmapRegionSize;
};

/* Flag 0x4 needs 0x2, a handle and a record size of 216 or 176 layout:
 * VKIP_OK or -13. */
int CheckOutputFields(uint32_t flags, const OutputFields& out);

/* Palette sense of a 1-bit page (exact colours, else by comparison). */
int PageSense(const BitmapRecord* page);

/* The page and option tests of the object cleanups, in their order: -2
 * null page or no data, -789, -1364, -1360, -814 null options, -789 option
 * size, -27 not 1 bit; data kept by rows are made addressable; -40 palette.
 * On success *sense is the palette sense. */
int CheckObjectPage(BitmapRecord* page, const void* options, uint32_t optionSize, int* sense);
/* The opening tests of the cleanups that take a flags argument, in their
 * order: -2 null page or no data, -789, -13 flags not 0, -1364, -1360,
 * -814 null options, -789 option size. */
int CheckFlaggedRequest(BitmapRecord* page, int flags, const void* options, uint32_t optionSize);
/* The ink test of a page of that sense (region-guarded when it has one). */
PixelAccessor InkTestFor(const BitmapRecord* page, int sense);

/* Hands the gathered region over as flags ask: with 0x2 alone it goes to
 * *hRgn (untracked; the caller's); with 0x2 | 0x4 the handle receives its
 * own copy of the page with the region as its region. Without 0x2 the
 * region is deleted. The region (tracked) is always consumed. 1, or the
 * code of a failing copy or conversion (the handle is then left as it
 * was). */
int HandOverRegion(uint32_t flags, const OutputFields& out, const BitmapRecord* page, HRGN region);

/* The set bits of h rows of w pixels (most significant bit first, rows
 * stride bytes apart) as a new run list. 1 or -1. */
int BitRowsToRunList(const uint8_t* bits, int stride, int w, int h, RunList** out);

/* Paints the runs white on an addressable 1-bit page (white is a set bit
 * when setIsWhite), clipped to the page; nothing is allocated. */
void PaintRunsWhite(BitmapRecord* page, const RunList* list, bool setIsWhite);

/* Deletes a tracked GDI region (null is harmless). */
void DeleteRegion(HRGN region);

/* Hands an item region to a callback: it leaves the tracker. */
inline HRGN ReleaseToCaller(HRGN region) {
  if (region) UntrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
  return region;
}

/* Undoing a turn must not leave the caller's page turned: a failed undo
 * (memory) is tried once more before its code is given up. */
template <class F>
inline int UndoTurn(F&& turn) {
  const int r = turn();
  return r == VKIP_OK ? r : turn();
}

/* The angle that turns views 5..8 to row order (0 for other views). */
int QuarterViewAngle(int view);

/* Coordinates of a page of view 5..8 that the export turned to row order
 * for the work, mapped back to the caller's stored coordinates. */
class ViewTurn {
 public:
  /* page: the caller's page before the turn; angle as QuarterViewAngle. */
  ViewTurn(const BitmapRecord* page, int angle)
      : angle_(angle), w_(page->pixelWidth), h_(page->pixelHeight) {}
  bool active() const { return angle_ != 0; }
  POINT Point(int x, int y) const;
  /* A half-open rectangle of the turned page. */
  RECT Rect(const RECT& r) const;
  /* A new tracked region equal to region mapped back; null on failure. */
  HRGN Region(HRGN region) const;

 private:
  bool Clockwise() const { return angle_ == 90 || angle_ == -270; }
  int angle_, w_, h_;
};

/* Replaces the caller's untracked region *rgn by its mapped copy (also
 * untracked). 1 or -1 (the original is then kept). */
int MapCallerRegion(const ViewTurn& turn, HRGN* rgn);

/* TurnImageView with the status callback muted. */
int TurnQuiet(BitmapRecord* bitmap, int angle);

/* The output handle field of an option record (its name differs). */
template <class Options>
inline BitmapRecord* OutputHandle(const Options& o) { return o._bitmapRegion; }
inline BitmapRecord* OutputHandle(const HolePunchOptions& o) { return o._pBitmapRegion; }

/* Turns the output handle back with the page when it holds its own data. */
void TurnOutputBack(const OutputFields& out, int angleBack);

/* The frame of the object cleanups' exports: flags must be 0; a page of
 * view 5..8 is turned to row order for run(turn) (turn null when it was not
 * turned) and back after it, with the output handle when it holds its own
 * data. run maps the regions it hands out (callbacks, _hRgn) through turn
 * before it changes the page, so that a failing map changes nothing.
 * Options has the three output fields; a record of another size is left to
 * the worker to refuse. */
template <class Options, class Run>
int RunInCallerView(BitmapRecord* bitmap, Options* options, int flags, Run run) {
  if (flags != 0) return VKIP_ERR_PARAM;
  const bool usable = bitmap && (bitmap->stateFlags & VKB_STATE_ALLOCATED) &&
                      (bitmap->recordSize == VKIP_BITMAP_RECORD_SIZE ||
                       bitmap->recordSize == VKIP_BITMAP_RECORD_SIZE_OLD);
  const int angle = usable ? QuarterViewAngle(bitmap->viewCode) : 0;
  if (angle == 0) return run(static_cast<const ViewTurn*>(nullptr));
  Options* opts = options && options->recordSize == sizeof(Options) ? options : nullptr;
  const ViewTurn turn(bitmap, angle);
  const int t0 = TurnQuiet(bitmap, angle);
  if (t0 != VKIP_OK) return t0;
  int r = run(&turn);
  if (opts && (opts->_uFlags & 0x6) == 0x6)
    TurnOutputBack(OutputFields{&opts->_hRgn, OutputHandle(*opts), opts->_uBitmapRegionSize}, -angle);
  const int t1 = UndoTurn([&] { return TurnQuiet(bitmap, -angle); });
  if (r == VKIP_OK && t1 != VKIP_OK) r = t1;
  return r;
}

/* Progress straight to the kernel's status callback: a first report at the
 * start, then per row the percentage advances by (end - start) / rows with
 * the remainder carried; a report whenever it changed. */
class RowProgress {
 public:
  RowProgress(int start, int end, int rows, bool quiet = false);
  int Begin();
  int Row();

 private:
  VKStatusCallback cb_ = nullptr;
  void* data_ = nullptr;
  int percent_, step_, rem_, carry_ = 0, rows_;
};

}  // namespace vkip_cleanup

/* The engine and the workers on a page the export turned: the regions and
 * boxes handed out are mapped back through turn (null: not turned). */
int TraceObjectsEngine(BitmapRecord* page, DotRemoveOptions* record, const RECT* workRect,
                       ObjectCallback callback, void* userData, PixelAccessor inkTest,
                       PixelAccessor modifier, const vkip_cleanup::ViewTurn* turn);
int DotRemoveWorker(BitmapRecord* bitmap, DotRemoveOptions* options, ObjectCallback callback,
                    void* userData, const vkip_cleanup::ViewTurn* turn);
int InvertedTextWorker(BitmapRecord* bitmap, InvertedTextOptions* options, ObjectCallback callback,
                       void* userData, const vkip_cleanup::ViewTurn* turn);
int HolePunchRemoveImpl(BitmapRecord* bitmap, HolePunchOptions* options, HoleCallback callback,
                        void* userData, const vkip_cleanup::ViewTurn* turn);

#endif /* VKIPCORE_CLEANUP_INTERNAL_H */
