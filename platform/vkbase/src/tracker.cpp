// Resource tracker: registration of GDI and native objects with the source
// line that made them, and the tracked region constructors.
#include "vkbase.h"
#include "vkbase_internal.h"

#include <mutex>
#include <unordered_map>

// The palette functions live with the image operations; bound weakly so that
// the tracker never depends on their presence.
#pragma weak IsPaletteHandle
#pragma weak DeletePaletteHandle

namespace {

struct Entry {
  int kind;
  int line;
  const char* file;
};

struct Tracker {
  std::mutex lock;
  std::unordered_map<void*, Entry> objects;
};

Tracker& tracker() {
  static Tracker* t = new Tracker;
  return *t;
}

void add(int kind, void* obj, int line, const char* file) {
  Tracker& t = tracker();
  std::lock_guard<std::mutex> g(t.lock);
  t.objects[obj] = Entry{kind, line, file};
}

void drop(void* obj) {
  Tracker& t = tracker();
  std::lock_guard<std::mutex> g(t.lock);
  t.objects.erase(obj);
}


}  // namespace

extern "C" {

VKB_EXPORT int TrackResource(int kind, void* obj, int line, const char* file) {
  if (obj) add(kind, obj, line, file);
  return VKB_OK;
}

VKB_EXPORT int UntrackResource(int kind, void* obj, int line, const char* file) {
  (void)kind;
  (void)line;
  (void)file;
  if (obj) drop(obj);
  return VKB_OK;
}

VKB_EXPORT int DeleteTrackedObject(void* obj, int line, const char* file) {
  (void)line;
  (void)file;
  if (!obj) return 0;
  drop(obj);
  if (DeleteObject(obj)) return 1;
  // Palette handles are made by the image operations; only a live heap block
  // is looked at, so a stale or foreign pointer is never read.
  if (&IsPaletteHandle && &DeletePaletteHandle && vkb::BlockSize(obj) >= sizeof(VKPaletteObject) &&
      IsPaletteHandle(obj))
    return DeletePaletteHandle(obj) == VKB_OK ? 1 : 0;
  return 0;
}

VKB_EXPORT HRGN CreateRectRegion(int left, int top, int right, int bottom, int line, const char* file) {
  if (VkbFaultHit(VKB_FAULT_ALLOC)) return nullptr;
  HRGN r = CreateRectRgn(left, top, right, bottom);
  if (r) add(VKB_TRACK_GDI, r, line, file);
  return r;
}

VKB_EXPORT HRGN CreateRegionFromData(const XFORM* xform, DWORD bytes, const RGNDATA* data, int line,
                                     const char* file) {
  if (!data) return nullptr;
  if (VkbFaultHit(VKB_FAULT_ALLOC)) return nullptr;
  HRGN r = ExtCreateRegion(xform, bytes, data);
  if (r) add(VKB_TRACK_GDI, r, line, file);
  return r;
}

VKB_EXPORT long VkbLiveTrackedObjects(void) {
  Tracker& t = tracker();
  std::lock_guard<std::mutex> g(t.lock);
  return static_cast<long>(t.objects.size());
}

}  // extern "C"
