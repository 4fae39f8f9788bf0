// The document deskew path: measures on a reduced, border-cleaned working
// copy and rotates the caller's page. Not built yet: every call is refused
// and the page is left alone.
#include "vkipcore.h"
#include "vkipcore_deskew.h"

int DocumentDeskew(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags) {
  (void)page;
  (void)angleOut;
  (void)fillColour;
  (void)flags;
  return VKIP_ERR_PARAM;
}
