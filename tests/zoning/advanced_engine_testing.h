// The outputs of one call of the advanced zoning engine through
// V_IntAutoZoneBitmap, released at the end.
#ifndef VKIP_TESTS_ZONING_ADVANCED_ENGINE_TESTING_H
#define VKIP_TESTS_ZONING_ADVANCED_ENGINE_TESTING_H

#include <cstdint>

#include "vkipcore.h"

namespace zoningtest {

// RunExport fills these fields through their addresses, Of and First search the zones, and the
// destructor frees what is non-null. Use a fresh Result per call and don't copy one: both copies
// would free the same blocks.
struct Result {
  VEXAZONEDATA* zones = nullptr;
  int count = 0;
  int dithering = 0, dotMatrix = 0;
  RECT* underlines = nullptr;
  int underlineCount = 0;
  BitmapRecord* tableBitmap = nullptr;
  RECT* boxes = nullptr;
  int boxCount = 0;
  int* types = nullptr;
  // Starts at -1 so that a written 0 or 1 shows.
  int flag = -1;
  int code = 0;
  ~Result() {
    if (zones) V_FreeZoneData(zones, count);
    if (underlines) VK_FREE(underlines);
    if (boxes) VK_FREE(boxes);
    if (types) VK_FREE(types);
    // The image data goes first, while the record that leads to it still exists.
    if (tableBitmap) {
      FreeImageData(tableBitmap);
      VK_FREE(tableBitmap);
    }
  }
  int Of(int type) const {
    int n = 0;
    for (int i = 0; i < count; ++i) n += zones[i]._zoneType == type;
    return n;
  }
  // The result points into zones and dies with this Result; it is null when no zone has the type.
  const VEXAZONEDATA* First(int type) const {
    for (int i = 0; i < count; ++i)
      if (zones[i]._zoneType == type) return &zones[i];
    return nullptr;
  }
};

inline void RunExport(BitmapRecord* page, uint32_t options, Result* r) {
  r->code = V_IntAutoZoneBitmap(page, &r->zones, &r->count, options, nullptr, nullptr, &r->dithering, &r->dotMatrix,
                                &r->underlines, &r->underlineCount, &r->tableBitmap, &r->boxes, &r->boxCount,
                                &r->types, &r->flag);
}

}  // namespace zoningtest

#endif
