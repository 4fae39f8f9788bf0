/* Forms identification: a forms identifier holds up to 400 master forms
 * (bitmap lists, one bitmap per page) and tells which of them a filled form
 * is, with the scale and shift of every page.
 *
 * Calling order: clr_FormsIdentifier once; clr_AddMasterForm per master
 * (masters are numbered in the order they were added); per filled form
 * clr_Identify, read the result, clr_IdentifyFreeData; clr_free at the end.
 * One identifier must not serve two calls at once.
 *
 * Ownership of bitmap lists (kernel VKImageList):
 *  - a list that clr_AddMasterForm accepts (answer 1) belongs to the master
 *    from then on: it is reported back as pMasterForm when that master is
 *    identified, and handed to DestroyImageList when the identifier is freed;
 *  - a failed or refused add (-1) leaves the list with the caller, untouched;
 *  - clr_Identify never destroys the filled list: it builds its own page
 *    copies, frees them before it returns, and gives the list back with the
 *    pages whose alignment was accepted replaced by their binarized 1-bit
 *    copies (the old items' data freed); the other pages are unchanged. The
 *    caller destroys the list when done with it.
 *
 * Reported values: for page p, a point at x (y) of the filled page lies at
 * x * Scale[p] - HorizShift[p] (y * Scale[p] - VertShift[p]) on the master
 * page.
 *
 * IntIdentificationResult holds pointers: on x86-64 it takes its natural
 * layout (VKIP_INT_IDENTIFICATION_RESULT_SIZE bytes); a 32-bit build has the
 * 36-byte layout of the interface. */
#ifndef VKIPCORE_FORMS_FAMILY_H
#define VKIPCORE_FORMS_FAMILY_H

#include <stddef.h>
#include <stdint.h>

/* Most master forms an identifier holds, and most pages of a form. */
#define VKIP_FORMS_MAX_MASTERS 400
#define VKIP_FORMS_MAX_PAGES   400

/* What an identification found. The caller allocates it zeroed (or passes
 * one released with clr_IdentifyFreeData since its last use). */
typedef struct IntIdentificationResult {
  int32_t MasterFormIdx;             /* index of the identified master */
  VKImageList* pMasterForm;          /* that master's bitmap list; null when nothing was identified */
  int32_t* IsAlignmentFound;         /* per filled page: 1 when its alignment was accepted */
  float* Scale;                      /* per filled page: scale from the filled page to the master page */
  int32_t* HorizShift;               /* per filled page, pixels */
  int32_t* VertShift;                /* per filled page, pixels */
  uint8_t* OtherCandidates;          /* per master: 1 when nearly as good as the identified one;
                                        the identifier's, valid until its next identification */
  uint8_t* OtherCandidates_IfFailed; /* per master: 1 when it came close although nothing was identified */
  int32_t MatchCost;                 /* summed row cost of the identified master; 0x7FFFFFFF when none */
} IntIdentificationResult;

#define VKIP_INT_IDENTIFICATION_RESULT_SIZE ((uint32_t)sizeof(IntIdentificationResult))

/* An opaque forms identifier. */
typedef struct FormsIdentifier FormsIdentifier;

/* A new empty identifier, or null when it cannot be allocated. When one of
 * its tables cannot be allocated it comes back not ready: every call then
 * refuses it, and it can only be released with clr_free. */
VKIP_EXTERN_C VKIP_EXPORT FormsIdentifier* clr_FormsIdentifier(void);

/* Releases the identifier, its masters and their bitmap lists. Null: nothing. */
VKIP_API(void) clr_free(FormsIdentifier* identifier);

/* Builds a master from the list (every page binarized and reduced to 1 bit in
 * the master's own copy; the list's bitmaps are not changed) and appends it.
 * fieldRects: fieldCount rectangles or null; they are copied. 1; -1 for a
 * null, not-ready or full identifier, a null list, a list of more than 400
 * pages, a page that cannot be built or memory that runs out. */
VKIP_API(int) clr_AddMasterForm(FormsIdentifier* identifier, VKImageList* list, int fieldFlag,
                                const RECT* fieldRects, int fieldCount);

/* Appends a master rebuilt from the bytes that clr_GetMasterInfoAsByteArray
 * gave for the same pages, without binarizing or tracing again; list holds
 * the master's images (owned as with clr_AddMasterForm). The bytes carry no
 * length: every blob is checked against its own size words and the list's
 * page count before anything is allocated. 1; -1 for a null, not-ready or
 * full identifier, a null list or bytes that do not fit the list; -814 for
 * null bytes; the code of a failed page copy. A failure leaves the
 * identifier and the list as they were. */
VKIP_API(int) clr_AddMasterFormFromXMLData(FormsIdentifier* identifier, VKImageList* list, const uint8_t* bytes);

/* Computes the master's features from the list and returns them as bytes
 * in *bytes (kernel allocator: release with FreeMemory) and their count in
 * *length. The first argument is ignored. Unless an output is null (-814,
 * nothing touched), the list is handed to DestroyImageList before the call
 * returns, also when it fails. 1, or -1 with *bytes null. */
VKIP_API(int) clr_GetMasterInfoAsByteArray(int reserved, VKImageList* list, int fieldFlag, const RECT* fieldRects,
                                           int fieldCount, uint8_t** bytes, int32_t* length);

/* Number of masters held; 0 for null. */
VKIP_API(int) clr_GetMasterformsNumber(FormsIdentifier* identifier);

/* Identifies the filled form in list and writes the outcome to result:
 * pMasterForm non-null and MatchCost below 0x7FFFFFFF when a master was
 * identified. Nothing happens for a null identifier or result. No result
 * code: a not-ready or empty identifier, a null list, a form of more than
 * 400 pages or memory that runs out identify nothing (the four per-page
 * arrays are then not allocated). */
VKIP_API(void) clr_Identify(FormsIdentifier* identifier, VKImageList* list, IntIdentificationResult* result);

/* Frees the four per-page arrays of result and sets them to null; the two
 * candidate pointers and the record itself stay. Null: nothing. Answers the
 * last release's code, which carries no meaning for the caller. */
VKIP_API(int) clr_IdentifyFreeData(IntIdentificationResult* result);

/* ---- Unstructured fields ----
 * A field placed relative to the text of a page: on the master, its size
 * and offset are stored as ratios of the page's text extent (the layout box
 * of the page's text blocks), and mapped onto the extent a host measures on
 * a filled page. The record is 56 bytes (seven little-endian doubles) on
 * every build, allocated with the kernel allocator (FreeMemory). */
typedef struct FieldRatioRecord {
  double heightRatio;   /* field height / extent height */
  double widthRatio;    /* field width / extent width */
  double offsetRatio;   /* reference left / field width */
  double leftMargin;    /* extent left / extent width */
  double rightMargin;   /* (image width - extent right - 1) / extent width */
  double topMargin;     /* extent top / extent height */
  double bottomMargin;  /* (image height - extent bottom - 1) / extent height */
} FieldRatioRecord;

/* Measures the page's text extent (the bitmap is binarized to 1 bit and
 * made 8-bit grey in place) and writes a new record of the field's ratios
 * to *record. Only the reference rectangle's left is used. 1; 0 when the
 * page holds no text block (no record); -13 for an extent or a field of
 * zero width or height; -814 for a null pointer; -1 for memory; the
 * binarizer's or the grey conversion's code. */
VKIP_API(int) UnStructuredField_MasterProcessing(BitmapRecord* bitmap, int fieldLeft, int fieldTop, int fieldRight,
                                                 int fieldBottom, int referenceLeft, int referenceTop,
                                                 int referenceRight, int referenceBottom, FieldRatioRecord** record);
VKIP_API(int) UnStructuredField_MasterProcessing2(BitmapRecord* bitmap, const RECT* field, const RECT* reference,
                                                  FieldRatioRecord** record);
/* The field's rectangle on a filled page whose text extent is given. 1;
 * -13 when a ratio is not finite or a coordinate leaves the int range;
 * -814 for a null pointer. */
VKIP_API(int) UnStructuredField_FilledProcessing(int extentLeft, int extentTop, int extentRight, int extentBottom,
                                                 RECT* rect, const FieldRatioRecord* record);
VKIP_API(int) UnStructuredField_FilledProcessing2(const RECT* extent, RECT* rect, const FieldRatioRecord* record);

/* ---- Segment matching ----
 * The header row of a table, marked once on a master page, found again on
 * filled pages: its text blocks (segments, one per column) and the margins
 * around them are stored in a SegmentHeaderInfo, kept in memory or as bytes
 * (48 + 40 N bytes, little-endian, the same on every build). */

/* One text block; 40 bytes on every build. */
typedef struct SegmentRecord {
  int32_t centreX;     /* (left + right) / 2 */
  int32_t centreY;     /* (top + bottom) / 2 */
  int32_t left, top, right, bottom;  /* inclusive, pixels */
  int32_t pixelCount;  /* black pixels */
  int32_t width;       /* right - left + 1 */
  int32_t height;      /* bottom - top + 1 */
  int32_t examined;    /* 0 on output; a working flag */
} SegmentRecord;

/* The segment array belongs to the holder (FreeMemory); a record made by
 * SegmentMatching_HeaderInfoFromByte is released the same way. Holds a
 * pointer: natural layout on x86-64, 52 bytes on a 32-bit build. */
typedef struct SegmentHeaderInfo {
  SegmentRecord* segments;
  int32_t count;
  int32_t inverted;     /* 1 when the header was white on black */
  double gapRatio;      /* allowed gap between blocks of one title, in block heights */
  double leftRatio;     /* left margin / layout width */
  double rightRatio;
  double topRatio;      /* top margin / layout height */
  double bottomRatio;
} SegmentHeaderInfo;

/* Learns the header inside the inclusive rectangle; boundaries are the
 * ascending right ends of the columns, relative to the rectangle's left.
 * The bitmap is binarized and made 8-bit grey (only when the call
 * succeeds). 1; 0 fewer than 2 header blocks; -814 null bitmap or header;
 * -13 null boundaries, boundaryCount below 1 or an empty rectangle; -1
 * memory; the codes of the binarizer and the kernel. */
VKIP_API(int) SegmentMatching_HeaderProcessing(BitmapRecord* bitmap, int left, int top, int right, int bottom,
                                               int boundaryCount, const int32_t* boundaries,
                                               SegmentHeaderInfo* header);
VKIP_API(int) SegmentMatching_HeaderProcessing2(BitmapRecord* bitmap, const RECT* rect, int boundaryCount,
                                                const int32_t* boundaries, SegmentHeaderInfo* header);
/* Finds the row that best repeats the header and writes the header's
 * rectangle around it and the score (100 for a perfect repeat). 1; 0 no
 * candidate; -814 null pointer; -13 a header without a usable first block;
 * the codes of the binarizer and the kernel. */
VKIP_API(int) SegmentMatching_FilledProcessing(BitmapRecord* bitmap, const SegmentHeaderInfo* header, RECT* rect,
                                               double* score);
/* The byte form (kernel allocator). 1; 0 null header; -814 null outputs;
 * -13 a negative count or a size past 2 GB; -1 memory. */
VKIP_API(int) SegmentMatching_HeaderInfoToByte(const SegmentHeaderInfo* header, uint8_t** bytes, int32_t* length);
/* A new record read from bytes of exactly 48 + 40 N bytes (N >= 1, block 0
 * of nonzero width and pixel count, finite ratios). 1; 0 null bytes or
 * length 0; -814 null output; -13 anything else; -1 memory. *header is
 * null on failure. */
VKIP_API(int) SegmentMatching_HeaderInfoFromByte(SegmentHeaderInfo** header, const uint8_t* bytes, int32_t length);

/* ---- Master-form zoning test ----
 * Whether a master form is a boxed form whose fields need zoning: many
 * nested enclosed white regions, whose row and column groups cover more
 * than half of the page. *required receives 1 or 0. The bitmap is turned to
 * the top-left view; its pixels do not change. 1; -814 null bitmap or
 * required; -144 data not allocated; -13 data not in conventional memory;
 * -789 wrong record size; the code of the view turn, the copy, the
 * binarizer or the object collector. */
VKIP_API(int) V_IsMasterFormZoningRequired(BitmapRecord* bitmap, int* required, int reserved);

#endif /* VKIPCORE_FORMS_FAMILY_H */
