// The advanced engine's zone builder.
#include "vkipcore_zoning_builder.h"

namespace vkip_zoning {

int BuildZonesAdvanced(VEXAZONEDATA**, uint32_t, int*, ZoneCallback, void*, const ZoneCandidate*, int32_t,
                       const ZoneCandidate*, ZoneCandidate*, int32_t, int, int, UnderlineList*, RECT**, int*,
                       const BitmapRecord*, const RuledTable*, int32_t, int32_t, int, const TableCell*, int32_t,
                       int**, int, int, int32_t, RectListZoneData*) {
  return -1;
}

void ComputeBoundsToDraw(int32_t, const RECT*, RECT*, const int32_t*) {}

}  // namespace vkip_zoning
