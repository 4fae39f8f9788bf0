// The grid-table step of the advanced zoning engine.
#include <cstring>

#include "vkipcore_zoning_gridpath.h"

namespace vkip_zoning {

int RunGridTablePath(BitmapRecord*, BitmapRecord*, uint32_t, int, GridTablePath* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return VKIP_ERR_FAIL;
}

int FillDenseLineBlock(BitmapRecord*, int32_t* filled) {
  if (filled) *filled = 0;
  return VKIP_ERR_FAIL;
}

void ReleaseGridTablePath(GridTablePath* path) {
  if (path) std::memset(path, 0, sizeof *path);
}

}  // namespace vkip_zoning
