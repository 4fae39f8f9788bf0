// The module load hook. The library keeps no per-process or per-thread state
// that needs a DLL entry on this platform: loading runs only the runtime's
// start-up (the bit-expansion tables fill themselves on first use).
#include "vkipcore.h"

VKIP_API(int) VEXA_Load(void) {
  // An address inside this module: the hook's own entry.
  return RegisterModule(reinterpret_cast<const void*>(&VEXA_Load));
}
