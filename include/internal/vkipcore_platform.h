/* The sibling libraries' headers in one place. vkpaint.h and vkpixutil.h
 * each define their own export macro under the same name, so the macro is
 * dropped between the two (it is only used inside each header). */
#ifndef VKIPCORE_PLATFORM_H
#define VKIPCORE_PLATFORM_H

#include "vkbase.h"
#include "vkpaint.h"
#undef VKP_EXPORT
#include "vkpixutil.h"
#undef VKP_EXPORT

#endif /* VKIPCORE_PLATFORM_H */
