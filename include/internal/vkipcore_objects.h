/* Object records: one 452-byte record (113 words of 32 bits, the same bytes
 * on every build) per connected component of a page, built on the outline
 * tracer. The analyses name the words by number; ObjectWord reads any word
 * as its 32 bits. Rectangles are the tracer's corner boxes; width and height
 * are right - left + 1 and bottom - top + 1. */
#ifndef VKIPCORE_OBJECTS_H
#define VKIPCORE_OBJECTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore_platform.h"

struct ObjectRecord {
  int32_t left, top, right, bottom; /*   0..3 corner box */
  int32_t area;          /*   4 width x height */
  int32_t height;        /*   5 */
  int32_t width;         /*   6 */
  float aspect;          /*   7 height / width */
  int32_t pixelCount;    /*   8 */
  int32_t edges;         /*   9 edges of the outer outline */
  float density;         /*  10 pixel count / area */
  int32_t largeHoles;    /*  11 */
  int32_t smallHoles;    /*  12 */
  int32_t holeFlag;      /*  13 class changes; 1 in a hole record */
  int32_t holePerimeter; /*  14 */
  int32_t word15;        /*  15 */
  int32_t removed;       /*  16 users set 1 to drop the object */
  int32_t word17;        /*  17 */
  int32_t workWidth;     /*  18 */
  int32_t workHeight;    /*  19 */
  int32_t work20[58];    /*  20..77 working fields (20..25, 26, 27, 28, 30..34,
                                   40..44, 71..73 set as the builder says) */
  int32_t checkBox;      /*  78 */
  int32_t chevronLeft;   /*  79 */
  int32_t chevronRight;  /*  80 */
  int32_t work81[29];    /*  81..109 (107 set to 0) */
  int32_t seedX;         /* 110 start corner: column of an ink pixel */
  int32_t seedY;         /* 111 row of that pixel */
  int32_t word112;       /* 112 */
};
static_assert(sizeof(ObjectRecord) == 452, "ObjectRecord is 452 bytes");
static_assert(offsetof(ObjectRecord, aspect) == 28, "ObjectRecord word 7");
static_assert(offsetof(ObjectRecord, density) == 40, "ObjectRecord word 10");
static_assert(offsetof(ObjectRecord, removed) == 64, "ObjectRecord word 16");
static_assert(offsetof(ObjectRecord, workWidth) == 72, "ObjectRecord word 18");
static_assert(offsetof(ObjectRecord, work20) == 80, "ObjectRecord word 20");
static_assert(offsetof(ObjectRecord, checkBox) == 312, "ObjectRecord word 78");
static_assert(offsetof(ObjectRecord, work81) == 324, "ObjectRecord word 81");
static_assert(offsetof(ObjectRecord, seedX) == 440, "ObjectRecord word 110");
static_assert(offsetof(ObjectRecord, word112) == 448, "ObjectRecord word 112");

/* Word n (0..112) of a record as its 32 bits; float words come back as
 * their bit pattern. */
inline int32_t ObjectWord(const ObjectRecord& r, int n) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&r) + 4 * n, 4);
  return v;
}
struct ComponentRecord;

/* An object record, or a hole record, from one record of the component
 * tracer (the record zero-filled before). */
void FillObjectFromComponent(ObjectRecord& o, const ComponentRecord& r);
void FillHoleFromComponent(ObjectRecord& o, const ComponentRecord& r);

inline void SetObjectWord(ObjectRecord& r, int n, int32_t v) {
  std::memcpy(reinterpret_cast<unsigned char*>(&r) + 4 * n, &v, 4);
}

/* The tracer's list of a page's components that CollectObjectRecords reads:
 * *first the first record (from the bottom of the page up, `next` to the
 * following), *traced how many, *chain the blocks to release with
 * FreeComponentRecordBlocks (null on failure). holes: trace hole records as
 * well. 1; -1 when memory runs out or the tracer fails; the code of the
 * working copy when it cannot be made. */
int TraceObjectList(BitmapRecord* bitmap, int holes, int32_t* columnProfile, int32_t* rowProfile, int chevron,
                    ComponentRecord** first, ComponentRecord** chain, int* traced);

/* Filter modes of CollectObjectRecords. */
enum { kObjectFilterNone = 0, kObjectFilterSize = 1, kObjectFilterHeight = 2 };

/* Builds the object records of a page (see the tracer for the pixel
 * classes). Outputs: records (freed by the caller with FreeMemory, null when
 * none), count (required), holes and holeCount (optional), pixelTotal
 * (optional), tooMany (required: set to 1 above 20000 components). 1; -1
 * when memory runs out or the tracer fails; the code of the working copy
 * when it cannot be made. */
int CollectObjectRecords(BitmapRecord* bitmap, ObjectRecord** records, int* count,
                         ObjectRecord** holes, int* holeCount, int reserved, int* pixelTotal,
                         int holeSwitch, int* tooMany, int filterMode, int32_t* columnProfile,
                         int32_t* rowProfile, int keepAll, int keepSmallHoles, int chevron);

#endif /* VKIPCORE_OBJECTS_H */
