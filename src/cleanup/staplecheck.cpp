// The staple-removal request: the page and the record are checked and a
// valid request is answered -16, for staples are not removed.
#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

VKIP_API(int) V_StapleRemoveBitmap(BitmapRecord* bitmap, StapleOptions* options, void* /*callback*/,
                                   void* /*userData*/, int flags) {
  VKIP_TRY(vkip_cleanup::CheckFlaggedRequest(bitmap, flags, options, VKIP_STAPLE_OPTIONS_SIZE));
  VKIP_TRY(vkip::CheckDepth(bitmap, {1}));
  if (GetBitonalPaletteKind(bitmap) == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  const uint32_t f = options->_uFlags;
  VKIP_TRY(vkip::CheckFlagMask(f, 0xBF));
  if ((f & 0x4) && (!(f & 0x2) || options->_bitmapRegion == nullptr)) return VKIP_ERR_PARAM;
  if ((f & 0x20) && (options->_iMaxSize < options->_iMinSize || options->_iMinSize < 0)) return VKIP_ERR_PARAM;
  if ((f & 0x80) && (options->_iLocation < 1 || options->_iLocation > 4)) return VKIP_ERR_PARAM;
  return VKIP_ERR_STAPLE;
}
