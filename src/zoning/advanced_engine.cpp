// The advanced zoning engine.
#include "vkipcore_zoning_advanced.h"

namespace vkip_zoning {

int AutoZoneAdvanced(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* zoneCount, uint32_t options,
                     ZoneCallback callback, void* userData, int* ditheringType, int* dotMatrixType, RECT** underlines,
                     int* underlineCount, BitmapRecord** tableBitmap, RECT** checkBoxes, int* checkBoxCount,
                     int** underlineTypes, int* flag) {
  (void)bitmap, (void)zones, (void)zoneCount, (void)options, (void)callback, (void)userData;
  (void)ditheringType, (void)dotMatrixType, (void)underlines, (void)underlineCount, (void)tableBitmap;
  (void)checkBoxes, (void)checkBoxCount, (void)underlineTypes, (void)flag;
  return VKIP_ERR_FAIL;
}

}  // namespace vkip_zoning
