/* The sibling libraries' headers in one place, for the library's sources. */
#ifndef VKIPCORE_PLATFORM_H
#define VKIPCORE_PLATFORM_H

#include "vkbase.h"
#include "vkpaint.h"
#include "vkpixutil.h"

#endif /* VKIPCORE_PLATFORM_H */
