/* The byte form of a master's features, read and written from this one
 * description of its layout.
 *
 * A master's data are its page blobs in page order, nothing before, between
 * or after them. Every value is a little-endian 32-bit word (u32, i32 or an
 * IEEE-754 single); rectangles are four i32 (left, top, right, bottom,
 * inclusive corner coordinates of the page). The bytes are the same on
 * every build.
 *
 * One page blob: a header of 104 words, then the sections
 *   A  16 K   object rectangles          B  4 K    object word 11
 *   C  16 S   separate-object rectangles
 *   D0..D9    4 L each: width and height distributions (f32), column and
 *             row coverage, their squares, the row and the column
 *             cumulative profiles, two zero arrays (field profiles)
 *   E  16 F   field rectangles
 * so that its size is 416 + 20 K + 16 S + 40 L + 16 F bytes. Header words
 * 75-103 are zero when written and ignored when read; so are the matcher's
 * result words of the profile groups.
 *
 * The bytes come from hosts: the reader checks every blob against the
 * bytes it was given (sizes computed in 64 bits, counts, page geometry,
 * rectangles, percentile words) before it allocates anything. */
#ifndef VKIPCORE_FORMSDATA_H
#define VKIPCORE_FORMSDATA_H

#include <cstddef>
#include <cstdint>

#include "vkipcore_forms.h"

namespace vkip_formsdata {

enum : size_t {
  kWordPageCount = 0,
  kWordSize = 1,
  kWordWidth = 2,
  kWordHeight = 3,
  kWordKeptInk = 4,
  kWordProfileLength = 5,
  kWordRowCoverageEnd = 6,
  kWordColumnCoverageEnd = 7,
  kWordTooManyObjects = 8,
  kWordWidthSamples = 9,
  kWordHeightSamples = 10,
  kWordObjectCount = 11,
  kWordSeparateCount = 12,
  kWordRowGroup = 13,         /* words 13-26: row group words 1-14 */
  kWordColumnGroup = 27,      /* 27-40 */
  kWordTotalInk = 41,
  kWordAspect = 42,
  kWordFieldRowGroup = 43,    /* 43-56 */
  kWordFieldColumnGroup = 57, /* 57-70 */
  kWordFieldTotalInk = 71,
  kWordFieldAspect = 72,
  kWordFieldFlag = 73,
  kWordFieldCount = 74,
  kWordSectionSlots = 75,     /* 75-88, then 89-103 zero */
  kHeaderWords = 104,
  kHeaderBytes = 4 * kHeaderWords,
  kArraySections = 10
};

/* A byte count that is not known: the flat export passes no length. */
inline constexpr uint64_t kUnknownLength = ~static_cast<uint64_t>(0);

/* Byte offsets of the sections of a blob with K objects, S separate
 * objects, profile length L and F field rectangles, in 64 bits. */
struct BlobLayout {
  uint64_t objects;          /* A */
  uint64_t objectWords;      /* B */
  uint64_t separateObjects;  /* C */
  uint64_t arrays;           /* D0; Dn at arrays + n x arrayBytes */
  uint64_t arrayBytes;       /* 4 L */
  uint64_t fieldRects;       /* E */
  uint64_t size;             /* the whole blob */
};
BlobLayout LayoutOf(uint64_t K, uint64_t S, uint64_t L, uint64_t F);

/* Checks one blob against the available bytes and the expected page
 * count; writes its size. 1 or -1. */
int ValidatePageBlob(const uint8_t* blob, uint64_t available, uint32_t pageCount, uint32_t* size);
/* Checks pageCount blobs back to back; with a known length they must end
 * exactly there. 1 or -1. */
int ValidateMasterBytes(const uint8_t* bytes, uint64_t length, uint32_t pageCount);

}  // namespace vkip_formsdata

/* A new blob (kernel allocator) of the page, or null when it cannot be
 * allocated or would exceed 4 GB. */
uint8_t* WritePageFeatureBlob(const PageFeatureRecord* page, uint32_t pageCount, uint32_t* size);
/* A new page record read from a blob of at most length bytes: 1 or -1.
 * *page receives the record as soon as it exists, also when the read then
 * fails (the caller releases it); the page bitmap stays null. The form
 * without a length trusts the blob's own size word. */
int ReadPageFeatureBlob(const uint8_t* blob, uint64_t length, PageFeatureRecord** page);
int ReadPageFeatureBlob(const uint8_t* blob, PageFeatureRecord** page);
/* A master rebuilt from its bytes and the list of its images, appended to
 * the identifier. The pages keep no image of their own (pageBitmap null):
 * the master's list, kept at its depth, holds them. 1; -1 for a refused
 * identifier, a null list, bytes that do not describe the list's pages or
 * memory that runs out; -814 for null bytes. A failure
 * leaves the identifier and the list as they were. The binding passes the
 * array's length; the flat export has none and trusts the size words. */
int AddMasterFormFromBytes(FormsIdentifier* identifier, VKImageList* list, const uint8_t* bytes, uint64_t length);
int AddMasterFormFromBytes(FormsIdentifier* identifier, VKImageList* list, const uint8_t* bytes);
/* The master's bytes (kernel allocator, the caller frees them with
 * FreeMemory) and their length. 1; -814 for a null output (nothing
 * touched); -1 otherwise, with *bytes null. Past the null test the list is
 * handed to DestroyImageList on every path. */
int GetMasterFormBytes(VKImageList* list, int fieldFlag, const RECT* fieldRects, int fieldCount, uint8_t** bytes,
                       int32_t* length);

#endif /* VKIPCORE_FORMSDATA_H */
