/* Object extraction: a bitmap turned into a tree of objects (connected
 * regions of object pixels, and the background holes inside them as objects
 * of their own), each with its bounds, optional crack outline, optional run
 * regions, pixel counts and child lists.
 *
 * Every record begins with its own size in bytes, which the library compares
 * with the VKIP_EXOBJ_*_SIZE constants below (the byte counts of a 32-bit
 * build; on x86-64 records holding pointers take their natural layout and the
 * constants hold sizeof). Rectangles are in image pixel coordinates of the
 * whole bitmap, right and bottom exclusive. A corner point (x, y) is the
 * top-left corner of pixel (x, y).
 *
 * The library owns the ExObjData it hands out and everything reachable from
 * it until V_ExtractObjects_FreeData. The caller may read every field, write
 * pUserData and the reserved bytes, and changes links only through the
 * editing calls (AddObject, MoveObject, RemoveObject). */
#ifndef VKIPCORE_OBJECTS_FAMILY_H
#define VKIPCORE_OBJECTS_FAMILY_H

#include <stddef.h>
#include <stdint.h>

struct ExtractionPools; /* internal: the element pools of one extraction */
struct ExObjObjectList;
struct ExObjOutlinePointList;
struct ExObjSegmentList;

/* One object. */
typedef struct ExObjObject {
  uint32_t recordSize;
  struct ExObjObject* pPrev;  /* links within the list that holds the object */
  struct ExObjObject* pNext;
  int32_t bWhiteOnBlack;      /* 1: a hole (background enclosed by object pixels) */
  RECT rcTotalBounds;         /* bounds of the outline, corner coordinates */
  struct ExObjOutlinePointList* pOutline;       /* with flag 0x2, else null */
  struct ExObjSegmentList* pRegionHorizontal;   /* filled on demand, or null */
  struct ExObjSegmentList* pRegionVertical;
  uint64_t uImmediatePixelCount; /* own pixels, not counting holes (holes: their
                                    background pixels, not counting inner objects) */
  struct ExObjObjectList* pChildren; /* objects directly inside, or null */
  uint64_t uImmediateChildCount;
  struct ExObjObjectList* pSiblings; /* attached by a caller, or null */
  void* pUserData;            /* caller data; see pfnReleaseUserData */
  uint8_t reserved[32];       /* zero when the object is created */
} ExObjObject;

/* A doubly linked list of objects (head's pPrev and tail's pNext null). */
typedef struct ExObjObjectList {
  uint32_t recordSize;
  ExObjObject* pHead;
  ExObjObject* pTail;
  uint32_t uCount;
} ExObjObjectList;

/* Crack directions: the step each point's crack takes. */
typedef enum ExObjDirection {
  ExObjRight = 0, /* x + 1 */
  ExObjUp = 1,    /* y - 1 */
  ExObjLeft = 2,  /* x - 1 */
  ExObjDown = 3   /* y + 1 */
} ExObjDirection;

/* One unit crack of an outline: it starts at _Position and runs one pixel in
 * _Direction with the object pixels on its left (y growing downward). Packed
 * on a 32-bit build: the direction byte follows the position directly. */
#if defined(__i386__)
#pragma pack(push, 1)
#endif
typedef struct ExObjOutlinePoint {
  uint32_t recordSize;
  struct ExObjOutlinePoint* pPrev;
  struct ExObjOutlinePoint* pNext;
  POINT _Position;
  uint8_t _Direction; /* ExObjDirection */
} ExObjOutlinePoint;
#if defined(__i386__)
#pragma pack(pop)
#endif

/* The outline of one object: its points around the loop, starting at the
 * corner with the smallest y (then x). uCount is the perimeter in cracks. */
typedef struct ExObjOutlinePointList {
  uint32_t recordSize;
  RECT rcBounds; /* the object's rcTotalBounds */
  ExObjOutlinePoint* pHead;
  ExObjOutlinePoint* pTail;
  uint32_t uCount;
} ExObjOutlinePointList;

/* One run: horizontal {start column, row, end column, row + 1}, vertical
 * {column, start row, column + 1, end row}. */
typedef struct ExObjSegment {
  uint32_t recordSize;
  struct ExObjSegment* pPrev;
  struct ExObjSegment* pNext;
  RECT rcSegment;
} ExObjSegment;

typedef struct ExObjSegmentList {
  uint32_t recordSize;
  ExObjSegment* pHead;
  ExObjSegment* pTail;
  uint32_t uCount;
  uint32_t uTotalArea; /* summed length of the segments in pixels */
} ExObjSegmentList;

/* One object class of an extraction (one per colour entry in colour mode). */
typedef struct ExObjResult {
  uint32_t recordSize;
  uint32_t uReserved; /* 0 */
  struct ExObjResult* pPrev;
  struct ExObjResult* pNext;
  ExObjObjectList* pObjects;    /* the kept objects (always present) */
  ExObjObjectList* pSmallNoise; /* flags 0x8 | 0x10, else null */
  ExObjObjectList* pLargeNoise; /* flags 0x8 | 0x20, else null */
  ExObjObjectList* pContainers; /* flags 0x8 | 0x40, else null */
} ExObjResult;

/* The extraction data handed to the caller. pHead, pTail and uCount all zero
 * is a valid empty handle. */
typedef struct ExObjData {
  uint32_t recordSize;
  struct ExtractionPools* pInternal;
  ExObjResult* pHead;
  ExObjResult* pTail;
  uint32_t uCount;
} ExObjData;

/* One colour class of colour mode. */
typedef struct ExObjColorInfo {
  uint32_t recordSize;
  COLORREF _Color;    /* red in the low byte, then green, then blue */
  int32_t _Threshold; /* largest Euclidean RGB distance that still counts */
} ExObjColorInfo;

/* Options of V_ExtractObjectsBitmap (packed on 4-byte boundaries on a
 * 32-bit build, where the double sits at byte 28). */
#if defined(__i386__)
#pragma pack(push, 4)
#endif
typedef struct ExtractObjectsOptions {
  uint32_t recordSize;
  uint32_t reserved;          /* 0 */
  uint32_t _uFlags;           /* VKIP_EXOBJ_* flags */
  RECT* _ROI;                 /* region of interest, or null for the whole bitmap */
  int32_t _SmallNoiseThreshold;
  int32_t _LargeNoiseThreshold;
  uint32_t _ContainerMinCount;
  double _TableMaxBorderPercent; /* 0.0 .. 1.0 */
  int32_t _TableSizeThreshold;   /* -1: no minimum */
  ExObjColorInfo* _ColorInfo;    /* colour mode: the classes, or null */
  uint32_t _ColorCount;          /* 1 .. 255 when _ColorInfo is given */
  int32_t _MaxObjectCount;       /* 0 or negative: unlimited */
} ExtractObjectsOptions;
#if defined(__i386__)
#pragma pack(pop)
#endif

/* Called for every object about to be stored, with an opaque outline handle;
 * 1 goes on, anything else stops the extraction with that result. */
typedef int (VKAPI *ExObjCreatedCallback)(ExObjObject* object, void* outline);
/* Called when an object with nonzero pUserData is released. */
typedef void (VKAPI *ExObjReleaseCallback)(ExObjObject* object);

/* Options of V_ExtractObjectsBitmap_Internal. */
typedef struct ExtractObjectsInternalOptions {
  uint32_t recordSize;
  ExtractObjectsOptions _Options;
  ExObjCreatedCallback pfnObjectCreated;
  ExObjReleaseCallback pfnReleaseUserData;
  int32_t uMinObjectExtent;           /* width + height below it: small noise */
  int32_t uObjectsBeforeSecondExtent; /* kept objects before the second extent applies */
  int32_t uSecondMinObjectExtent;
} ExtractObjectsInternalOptions;

#define VKIP_EXOBJ_DATA_SIZE          ((uint32_t)sizeof(ExObjData))
#define VKIP_EXOBJ_RESULT_SIZE        ((uint32_t)sizeof(ExObjResult))
#define VKIP_EXOBJ_LIST_SIZE          ((uint32_t)sizeof(ExObjObjectList))
#define VKIP_EXOBJ_OBJECT_SIZE        ((uint32_t)sizeof(ExObjObject))
#define VKIP_EXOBJ_OUTLINE_SIZE       ((uint32_t)sizeof(ExObjOutlinePointList))
#define VKIP_EXOBJ_POINT_SIZE         ((uint32_t)sizeof(ExObjOutlinePoint))
#define VKIP_EXOBJ_SEGMENT_LIST_SIZE  ((uint32_t)sizeof(ExObjSegmentList))
#define VKIP_EXOBJ_SEGMENT_SIZE       ((uint32_t)sizeof(ExObjSegment))
#define VKIP_EXOBJ_COLOR_SIZE         ((uint32_t)sizeof(ExObjColorInfo))
#define VKIP_EXOBJ_OPTIONS_SIZE       ((uint32_t)sizeof(ExtractObjectsOptions))
#define VKIP_EXOBJ_INTERNAL_OPTIONS_SIZE ((uint32_t)sizeof(ExtractObjectsInternalOptions))

#ifdef __cplusplus
static_assert(sizeof(ExObjColorInfo) == 12, "ExObjColorInfo keeps its 12 bytes");
static_assert(offsetof(ExObjColorInfo, _Threshold) == 8, "ExObjColorInfo._Threshold");
#else
_Static_assert(sizeof(ExObjColorInfo) == 12, "ExObjColorInfo keeps its 12 bytes");
_Static_assert(offsetof(ExObjColorInfo, _Threshold) == 8, "ExObjColorInfo._Threshold");
#endif

/* Flags of _uFlags. */
#define VKIP_EXOBJ_DIAGONAL     0x1u   /* 8-connected objects, 4-connected holes */
#define VKIP_EXOBJ_OUTLINES     0x2u   /* keep pOutline */
#define VKIP_EXOBJ_TREE         0x4u   /* holes and inner objects become children */
#define VKIP_EXOBJ_KEEP_NOISE   0x8u   /* noise and containers in their own lists */
#define VKIP_EXOBJ_SMALL_NOISE  0x10u  /* small-noise test */
#define VKIP_EXOBJ_LARGE_NOISE  0x20u  /* large-noise test */
#define VKIP_EXOBJ_CONTAINERS   0x40u  /* container search (needs 0x4) */
#define VKIP_EXOBJ_TABLE_MODE   0x80u  /* containers over all descendants (needs 0x40) */
#define VKIP_EXOBJ_TABLES       0x100u /* table test (needs 0x80) */
#define VKIP_EXOBJ_COLOR        0x200u /* one result per colour entry */
#define VKIP_EXOBJ_SORT         0x400u /* top-level lists in reading order */
#define VKIP_EXOBJ_FLATTEN      0x800u /* children follow their parent (needs 0x4) */
#define VKIP_EXOBJ_PALETTE0     0x1000000u /* internal: 1-bit objects are index 0 */

/* Insert positions of AddObject and MoveObject (low byte of position). */
#define VKIP_EXOBJ_AFTER        0 /* after the target, or at the end */
#define VKIP_EXOBJ_BEFORE       1 /* before the target, or at the front */
#define VKIP_EXOBJ_AS_CHILD     2 /* last of the target's pChildren */
#define VKIP_EXOBJ_AS_SIBLING   3 /* last of the target's pSiblings */

/* Extracts the objects of a 1-bit, grey or colour page (the dark pixels of
 * grey and colour pages; the pixels of palette index 1 of a 1-bit page, or
 * of the colour classes in colour mode). *data receives a new extraction on
 * success and stays untouched otherwise. A page in another view is turned
 * to the top-left view in place (and stays so). 1 or an error code: -13
 * null arguments, flag dependencies, thresholds, an empty clipped region or
 * colour counts; -789 record sizes (the bitmap's must be the current one);
 * -1 memory. */
VKIP_API(int) V_ExtractObjectsBitmap(BitmapRecord* bitmap, ExtractObjectsOptions* options,
                                     ExObjData** data);
/* The same with the internal options: the object callback, the release
 * callback and the two minimum extents. */
VKIP_API(int) V_ExtractObjectsBitmap_Internal(BitmapRecord* bitmap,
                                              ExtractObjectsInternalOptions* options,
                                              ExObjData** data);

/* Releases an extraction and everything it owns; *data becomes null.
 * 1, -13 (null address or handle), -789 (wrong record size). */
VKIP_API(int) V_ExtractObjects_FreeData(ExObjData** data);

/* Adds a copy of templ (all its bytes; it must have no links, outline,
 * regions, children or siblings) to list at the position relative to target
 * (or null). The new object goes to *created when given. 1, -1, -13, -789. */
VKIP_API(int) V_ExtractObjects_AddObject(ExObjData* data, ExObjObjectList* list,
                                         ExObjObject* templ, ExObjObject* target,
                                         int position, ExObjObject** created);
/* Moves object from source to destination at the position relative to
 * target. The object must be in source, and the destination must not lie in
 * its own subtree. 1, -1, -13, -789. */
VKIP_API(int) V_ExtractObjects_MoveObject(ExObjData* data, ExObjObjectList* source,
                                          ExObjObject* object, ExObjObjectList* destination,
                                          ExObjObject* target, int position);
/* Takes object out of list and releases it with its outline, regions,
 * children and siblings. 1, -13, -789. */
VKIP_API(int) V_ExtractObjects_RemoveObject(ExObjData* data, ExObjObjectList* list,
                                            ExObjObject* object);

/* ---- Queries and filters on extracted objects ---- */

/* One query of V_ExtractObjects_CalcContentBound: _Content receives the
 * smallest rectangle holding the outline pixels of the objects inside
 * _Input ({0, 0, 0, 0} when none). */
typedef struct ContentBoundRecord {
  uint32_t recordSize;
  RECT _Input;
  RECT _Content;
} ContentBoundRecord;

struct ContentCacheNode; /* internal: a node of the partition tree */

/* flags: VKIP_CONTENT_OPTIMIZED keeps the partition tree in _InternalCache
 * for later calls (released with V_ExtractObjects_ClearInternalCache).
 * _FullObjectMargin: 0 off, -1 always snap to the single object met,
 * otherwise snap when the content grown by that margin holds it. */
typedef struct ContentBoundOptions {
  uint32_t recordSize;
  uint32_t flags;
  struct ContentCacheNode* _InternalCache;
  ExObjObject** _Objects;   /* the objects to search, or null for every result's pObjects */
  uint32_t _ObjectCount;
  int32_t _FullObjectMargin;
} ContentBoundOptions;
#define VKIP_CONTENT_OPTIMIZED 0x1u

/* flags: VKIP_REGION_HORIZONTAL fills pRegionHorizontal, VKIP_REGION_VERTICAL
 * pRegionVertical (objects that already have one keep it). */
typedef struct CalcRegionOptions {
  uint32_t recordSize;
  uint32_t flags;
} CalcRegionOptions;
#define VKIP_REGION_HORIZONTAL 0x1u
#define VKIP_REGION_VERTICAL   0x2u

/* flags: VKIP_FILTER_REPORT_REMOVED hands the removed objects back in a new
 * list (_RemovedObjects; it belongs to the extraction data), otherwise they
 * are released; VKIP_FILTER_INVERT_RANGE removes the objects between the
 * limits instead. A negative threshold means no limit on that side. */
typedef struct FilterListOptions {
  uint32_t recordSize;
  uint32_t flags;
  ExObjObjectList* _RemovedObjects;
  int32_t _SmallObjectThreshold;
  int32_t _LargeObjectThreshold;
} FilterListOptions;
#define VKIP_FILTER_REPORT_REMOVED 0x1u
#define VKIP_FILTER_INVERT_RANGE   0x2u

#define VKIP_CONTENT_BOUND_RECORD_SIZE  ((uint32_t)sizeof(ContentBoundRecord))
#define VKIP_CONTENT_BOUND_OPTIONS_SIZE ((uint32_t)sizeof(ContentBoundOptions))
#define VKIP_CALC_REGION_OPTIONS_SIZE   ((uint32_t)sizeof(CalcRegionOptions))
#define VKIP_FILTER_LIST_OPTIONS_SIZE   ((uint32_t)sizeof(FilterListOptions))

/* The content rectangle of each of count records. 1, -1, -13, -789. */
VKIP_API(int) V_ExtractObjects_CalcContentBound(ExObjData* data, ContentBoundRecord* records,
                                                uint32_t count, ContentBoundOptions* options);
/* Releases a kept partition tree; _InternalCache becomes null. 1, -13, -789. */
VKIP_API(int) V_ExtractObjects_ClearInternalCache(ExObjData* data, ContentBoundOptions* options);
/* The horizontal and/or vertical run regions of count objects, from their
 * outlines and those of their children and siblings. 1, -1, -13, -789 or the
 * progress callback's answer. */
VKIP_API(int) V_ExtractObjects_CalcRegion(ExObjData* data, ExObjObject** objects, uint32_t count,
                                          CalcRegionOptions* options);
/* Removes the objects of one list by the size of their bounds. 1, -1, -13,
 * -789. */
VKIP_API(int) V_ExtractObjects_FilterList(ExObjData* data, ExObjObjectList* list,
                                          FilterListOptions* options);

/* ---- Barcode candidate areas ---- */

/* Options of V_FindBarcodeCandidateAreas (null: all defaults). The three
 * doubles are in nUnit units (1 pixels, 2 inches, 3 centimetres). Packed on
 * 4-byte boundaries. */
#pragma pack(push, 4)
typedef struct BarcodeCandidateOptions {
  uint32_t recordSize;        /* not examined */
  COLORREF crBarColor;        /* default 0 (black) */
  COLORREF crBackgroundColor; /* default 0xFFFFFF (white) */
  double dScaled;             /* scaled with the unit, otherwise without effect (40.0) */
  double dMinSize;            /* smaller side of an area's square at least (250.0; negative: 250) */
  double dMaxSize;            /* larger side at most (-1: no limit) */
  int32_t nMinConfidence;     /* percent, clamped to 0..100 */
  int32_t nUnit;
  int32_t reserved;
} BarcodeCandidateOptions;
#pragma pack(pop)

/* One candidate area, in pixels. */
typedef struct BarcodeCandidateArea {
  uint32_t recordSize;
  RECT rcArea;        /* the whole candidate */
  RECT rcSquare;      /* its densest square part */
  uint32_t padding;
  double dConfidence; /* 0 to 100 */
  uint8_t reserved[128];
} BarcodeCandidateArea;

typedef struct BarcodeCandidateResult {
  uint32_t recordSize;
  BarcodeCandidateArea* pAreas; /* freed with V_FreeBarcodeCandidateAreas */
  uint32_t uCount;
} BarcodeCandidateResult;

#define VKIP_BARCODE_OPTIONS_SIZE ((uint32_t)sizeof(BarcodeCandidateOptions))
#define VKIP_BARCODE_AREA_SIZE    ((uint32_t)sizeof(BarcodeCandidateArea))
#define VKIP_BARCODE_RESULT_SIZE  ((uint32_t)sizeof(BarcodeCandidateResult))

#ifdef __cplusplus
static_assert(sizeof(BarcodeCandidateOptions) == 48, "BarcodeCandidateOptions keeps its 48 bytes");
static_assert(offsetof(BarcodeCandidateOptions, dMinSize) == 20, "BarcodeCandidateOptions.dMinSize");
static_assert(offsetof(BarcodeCandidateOptions, nUnit) == 40, "BarcodeCandidateOptions.nUnit");
static_assert(sizeof(BarcodeCandidateArea) == 176, "BarcodeCandidateArea keeps its 176 bytes");
static_assert(offsetof(BarcodeCandidateArea, dConfidence) == 40, "BarcodeCandidateArea.dConfidence");
#else
_Static_assert(sizeof(BarcodeCandidateOptions) == 48, "BarcodeCandidateOptions keeps its 48 bytes");
_Static_assert(offsetof(BarcodeCandidateOptions, dMinSize) == 20, "BarcodeCandidateOptions.dMinSize");
_Static_assert(offsetof(BarcodeCandidateOptions, nUnit) == 40, "BarcodeCandidateOptions.nUnit");
_Static_assert(sizeof(BarcodeCandidateArea) == 176, "BarcodeCandidateArea keeps its 176 bytes");
_Static_assert(offsetof(BarcodeCandidateArea, dConfidence) == 40, "BarcodeCandidateArea.dConfidence");
#endif

/* The areas of a page where a barcode is likely, with a confidence: dense
 * in short object outlines of the bar colour, aspect between 1:2 and 2:1,
 * text lines set aside. A page turned to the top-left view stays so. The
 * areas are freed with V_FreeBarcodeCandidateAreas. 1 (also with no area),
 * -13, -789, -1 or the extraction's code. */
VKIP_API(int) V_FindBarcodeCandidateAreas(BitmapRecord* bitmap, BarcodeCandidateOptions* options,
                                          BarcodeCandidateResult* result);
/* 0 when there is nothing to free, else the kernel's answer; the pointer
 * and count are cleared. */
VKIP_API(int) V_FreeBarcodeCandidateAreas(BarcodeCandidateResult* result);

#endif /* VKIPCORE_OBJECTS_FAMILY_H */
