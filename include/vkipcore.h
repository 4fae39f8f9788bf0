/* vkipcore: image-processing operations for scanned business documents and
 * medical images. The public C interface: every exported function and the
 * records it takes. Usable from C and C++. */
#ifndef VKIPCORE_H
#define VKIPCORE_H

#include "vkwin32.h"
#include "vkbase.h"

#if defined(VKIP_BUILDING) && defined(__GNUC__)
#  define VKIP_EXPORT __attribute__((visibility("default")))
#else
#  define VKIP_EXPORT
#endif

#ifdef __cplusplus
#  define VKIP_EXTERN_C extern "C"
#else
#  define VKIP_EXTERN_C
#endif

/* Declares an exported entry point: C linkage, the library's calling
 * convention, visible outside the shared object. */
#define VKIP_API(ret) VKIP_EXTERN_C VKIP_EXPORT ret VKAPI

/* ---- Return codes ---- */
enum {
  VKIP_OK                  = 1,      /* success; also the true answer of predicates */
  VKIP_FALSE               = 0,      /* the false answer of predicates */
  VKIP_OUT_OF_ORDER        = 2,      /* live-wire tool called out of order */
  VKIP_ERR_FAIL            = -1,     /* allocation failure or a failed step */
  VKIP_ERR_NOBITMAP        = -2,     /* no bitmap, or its data not allocated */
  VKIP_ERR_TOOSMALL        = -11,    /* image too small */
  VKIP_ERR_NEEDGRAY        = -12,    /* grey data required */
  VKIP_ERR_PARAM           = -13,    /* invalid parameter */
  VKIP_ERR_STAPLE          = -16,    /* staple removal after its checks */
  VKIP_ERR_DEPTH           = -27,    /* bits per pixel not supported */
  VKIP_ERR_RAKERECT        = -37,    /* rake rectangles outside the bitmap */
  VKIP_ERR_PALETTE         = -40,    /* 1-bit palette neither black-white nor white-black */
  VKIP_ERR_PATTERNLIST     = -92,    /* halftone pattern list too short */
  VKIP_ERR_NOTALLOC        = -144,   /* bitmap data not allocated */
  VKIP_ERR_EMPTYTRIM       = -145,   /* empty trim rectangle */
  VKIP_ERR_CHANNELDEPTH    = -785,   /* depth other than 8, 24 or 32 for channel extraction */
  VKIP_ERR_SIZE            = -789,   /* wrong record size */
  VKIP_ERR_NULL            = -814,   /* null pointer */
  VKIP_ERR_RECT            = -1238,  /* rectangle outside the bitmap or empty */
  VKIP_ERR_SIGNED          = -1360,  /* signed samples not supported */
  VKIP_ERR_ORDER32         = -1364,  /* colour order 2 with 32 bits */
  VKIP_ERR_OTSUDEPTH       = -1541,  /* depth not accepted by V_OtsuThreshold */
  VKIP_ERR_JAVACLASS       = -1593,  /* a managed class was not found */
  VKIP_ERR_JAVAFIELD       = -1594,  /* a managed object's field was not found */
  VKIP_ERR_STENT           = -10000  /* internal failure of stent enhancement */
};

/* Bounded work: the working areas and outputs of one call hold at most 16
 * cells (samples or coefficients) per pixel of its page plus 2^24 cells. A
 * parameter that would need more (a filter window, a kernel length, a
 * frequency grid, a placement of one page on another) is refused with -13
 * before anything is allocated. */
#define VKIP_WORK_CELLS_PER_PIXEL 16u
#define VKIP_WORK_CELLS_FLOOR     (1u << 24)

/* Record sizes a BitmapRecord's recordSize may hold. */
#define VKIP_BITMAP_RECORD_SIZE     VKB_BITMAP_RECORD_SIZE
#define VKIP_BITMAP_RECORD_SIZE_OLD VKB_BITMAP_RECORD_SIZE_OLD

/* Module load hook: registers the module with the kernel library. */
VKIP_API(int) VEXA_Load(void);

/* Families: each header declares its exports and records. */
#include "vkipcore/filters.h"
#include "vkipcore/binarize.h"
#include "vkipcore/binarize_more.h"
#include "vkipcore/frequency.h"
#include "vkipcore/halftone.h"
#include "vkipcore/colour.h"
#include "vkipcore/enhance.h"
#include "vkipcore/medical.h"
#include "vkipcore/segmentation.h"
#include "vkipcore/geometry.h"
#include "vkipcore/transform.h"
#include "vkipcore/qrcode.h"
#include "vkipcore/cleanup.h"
#include "vkipcore/page_tests.h"
#include "vkipcore/quality.h"
#include "vkipcore/marks.h"
#include "vkipcore/optical_marks.h"
#include "vkipcore/objects.h"
#include "vkipcore/cards.h"
#include "vkipcore/forms.h"
#include "vkipcore/region_tools.h"
#include "vkipcore/cheques.h"
#include "vkipcore/codelines.h"
#include "vkipcore/barcodes.h"
#include "vkipcore/zoning.h"
#include "vkipcore/invoices.h"
#include "vkipcore/table_headers.h"

#endif /* VKIPCORE_H */
