// The line searches' shared pieces: the per-line callbacks, the options of
// each search, and the worker task of the thread service.
#ifndef VKIPCORE_ZONING_RULING_LINES_INTERNAL_H
#define VKIPCORE_ZONING_RULING_LINES_INTERNAL_H

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_rects.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

// The user data of the per-line callbacks, one per search.
struct LineFinderContext {
  int32_t count;        // records appended so far
  int32_t horizontal;   // 1: the search looks for horizontal lines
  BitmapRecord* bitmap; // the bitmap searched
  BitmapRecord* mask;   // its 8-bit mask (null: the page itself is read)
  RulingLine* list;     // kMaxRulingLines records
  const RECT* rect;     // inclusive search rectangle in the searched frame, or null
};

// One search queued on the thread service; proc comes first, as the
// service expects.
struct LineFinderTask {
  VKThreadProc proc;
  HANDLE thread;        // the worker's own handle, written before it signals
  HANDLE startEvent;
  LineRemoveOptions options;
  LineFinderContext* context;
  BitmapRecord* bitmap; // per-table search: the bitmap and mask to search
  BitmapRecord* mask;
  int table;            // 1: per-table search (RecordTableLine, bitmap above)
  int result;           // the engine's answer, read after the worker ended
};

enum class LineSearchKind { PageHorizontal, PageVertical, TableVertical, TableHorizontal };

// The engine options of a search; the page searches are sized from width
// and height. emptyOutput becomes the options' empty output record.
LineRemoveOptions RulingLineOptions(LineSearchKind kind, int width, int height, BitmapRecord* emptyOutput);

int VKAPI RecordPageLine(HRGN region, int top, int left, int length, void* user);
int VKAPI RecordTableLine(HRGN region, int top, int left, int length, void* user);

// Queues the task and waits until the worker has published its handle. 1,
// or the service's failure (no worker started).
int StartLineWorker(LineFinderTask* task);
// StartLineWorker in two steps: queues the task (1, or the service's
// failure: no worker started), then waits until the queued worker has
// published its handle.
int QueueLineWorker(LineFinderTask* task);
void AwaitLineWorker(LineFinderTask* task);
// Waits for a started worker to end and closes its handle.
void JoinLineWorker(LineFinderTask* task);
// Runs the task's search on the calling thread; its result.
int RunLineSearchHere(LineFinderTask* task);

}  // namespace vkip_zoning

#endif
