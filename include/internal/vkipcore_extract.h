/* Object extraction, internal side: the pools record that owns all memory of
 * one extraction, the working records of the tracer and the content cache,
 * the validators and release, and the list primitives of tree editing.
 * The public records are in vkipcore/objects.h. */
#ifndef VKIPCORE_EXTRACT_H
#define VKIPCORE_EXTRACT_H

#include <cstddef>
#include <cstdint>

#include "vkipcore.h"
#include "vkclasses_bufferedallocator.h"

struct ContentCacheNode;

/* One unit crack of the outline tracer. Chains of cracks are circular.
 * Packed on a 32-bit build (37 bytes). */
#if defined(__i386__)
#pragma pack(push, 1)
#endif
struct CrackRecord {
  CrackRecord* prev;
  CrackRecord* next;
  int32_t x, y;         /* start corner */
  int32_t stepX, stepY; /* -1, 0 or 1 */
  uint8_t direction;    /* ExObjDirection */
  ExObjObjectList* pending; /* objects closed inside the region at this crack */
  uint32_t objectPixels;     /* pixel runs that begin at this crack */
  uint32_t backgroundPixels;
};
#if defined(__i386__)
#pragma pack(pop)
#endif

using ObjectRefList = vkip::PooledList<ExObjObject*>;
using CacheWorkList = vkip::PooledList<ContentCacheNode*>;
using CrossingList = vkip::PooledList<int32_t>;

/* One node of the content-bound cache: a space-partition tree. */
struct ContentCacheNode {
  uint32_t recordSize;
  ContentCacheNode* low;
  ContentCacheNode* high;
  RECT bounds;           /* union of the bounds of the objects stored here */
  ObjectRefList objects; /* nodes from the object-reference pool */
};

/* The memory of one extraction: twelve element pools and the release
 * callback, in this order. */
struct ExtractionPools {
  uint32_t recordSize;
  vkip::BufferedAllocator<ExObjObject> objects;
  ExObjReleaseCallback pfnReleaseUserData;
  vkip::BufferedAllocator<ExObjObjectList> lists;
  vkip::BufferedAllocator<ExObjOutlinePoint> points;
  vkip::BufferedAllocator<ExObjOutlinePointList> outlines;
  vkip::BufferedAllocator<ExObjResult> results;
  vkip::BufferedAllocator<ExObjSegment> segments;
  vkip::BufferedAllocator<ExObjSegmentList> segmentLists;
  vkip::BufferedAllocator<ContentCacheNode> cacheNodes;
  vkip::BufferedAllocator<vkip::PooledNode<ContentCacheNode*>> workNodes;
  vkip::BufferedAllocator<vkip::PooledNode<ExObjObject*>> objectRefs;
  vkip::BufferedAllocator<vkip::PooledNode<int32_t>> crossings;
  vkip::BufferedAllocator<CrackRecord> cracks;
};

#define VKIP_EXTRACTION_POOLS_SIZE ((uint32_t)sizeof(ExtractionPools))
#define VKIP_CONTENT_CACHE_NODE_SIZE ((uint32_t)sizeof(ContentCacheNode))

/* ---- Pools record ---- */
/* Size set, every pool empty, no callback. */
void InitExtractionPools(ExtractionPools* pools);
/* Resets every pool (all elements become invalid). */
void DestroyExtractionPools(ExtractionPools* pools);

/* ---- Validators: 1, -13 (null record), -789 (wrong size) ---- */
int ValidateExtractData(const ExObjData* data);
int ValidateObjectList(const ExObjObjectList* list);
int ValidateObject(const ExObjObject* object, int checkLists);
int ValidateSegmentList(const ExObjSegmentList* list);
/* An outline with at least one point on the object and on every object
 * below it through the children lists: 1, -13, or -1 when the pooled walk
 * cannot grow. */
int ValidateOutlineTree(ExtractionPools* pools, const ExObjObject* object);

/* ---- Allocation helpers ---- */
/* A zeroed object from the pool with its size set, or null. */
ExObjObject* AllocExObjObject(ExtractionPools* pools);
/* A zeroed, empty object list with its size set, or null. */
ExObjObjectList* AllocExObjObjectList(ExtractionPools* pools);

/* A new extraction handle with its pools and resultCount results, each with
 * its pObjects list and, with VKIP_EXOBJ_KEEP_NOISE in flags, the small-noise
 * (0x10), large-noise (0x20) and container (0x40) lists. 1 and *out set, or
 * -1 with nothing left allocated. */
int AllocExtractData(uint32_t flags, uint32_t resultCount, ExObjReleaseCallback release,
                     ExObjData** out);

/* ---- Release ---- */
/* Releases the handle at *data with everything it owns; *data becomes null. */
void FreeExtractData(ExObjData** data);
/* Releases count objects from first along pNext, with their outlines,
 * regions, children and siblings (no recursion: any depth). */
void FreeObjectChain(ExtractionPools* pools, ExObjObject* first, ExObjObject* last, uint64_t count);

/* ---- List primitives ---- */
void LinkObject(ExObjObjectList* list, ExObjObject* object, ExObjObject* target, int before);
void UnlinkObject(ExObjObjectList* list, ExObjObject* object);
/* Whether object is one of the list's members (walks the list). */
bool ListHoldsObject(const ExObjObjectList* list, const ExObjObject* object);
/* Resolves where an insert goes. Positions 0 and 1 keep *list (required) and
 * the target as anchor; for positions 2 and 3 *list becomes the target's
 * children or siblings list (created when missing) and *position 0, the end
 * of that list, with no anchor. 1, -1, -13, -789. */
int ResolveInsertTarget(ExtractionPools* pools, ExObjObjectList** list, ExObjObject* object,
                        ExObjObject* target, uint8_t* position);

/* ---- Extraction runs ---- */

/* The working context of one engine run. */
struct ExtractionContext {
  uint32_t flags; /* validated _uFlags, possibly with VKIP_EXOBJ_PALETTE0 */
  int32_t roiLeft, roiTop, roiRight, roiBottom; /* right, bottom exclusive */
  ExtractionPools* pools;
  ExObjResult* result;      /* the result being filled */
  int32_t column, row;      /* tracer position */
  CrackRecord* regionCrack; /* crack to the left of the pixel being scanned */
  struct ChainState* regionState; /* the open chain of regionCrack */
  int32_t keepCracks; /* whether closed loops need their cracks (outlines, tree, callback) */
  int32_t smallThreshold, largeThreshold, containerMinCount;
  double tableMaxBorder;
  int32_t tableSizeThreshold;
  const ExObjColorInfo* colors;
  uint32_t colorCount;
  int32_t remaining; /* objects still to keep; -1 unlimited */
  int32_t stop;
  ExObjCreatedCallback pfnObjectCreated;
  ExObjReleaseCallback pfnReleaseUserData;
  int32_t minExtent;
  int32_t secondCountdown;
  int32_t secondActive;
  int32_t secondMinExtent;
};

/* What an open chain of cracks has gathered so far, kept up to date as the
 * chain grows and joins others, so that a loop closes without a walk over
 * its cracks (made many rows before, long out of the cache). */
struct ChainState {
  CrackRecord* start;        /* the crack with the smallest y, then x */
  CrackRecord* firstPending; /* a crack with a pending list, if any */
  uint64_t objectPixels;     /* pixel runs that begin at the chain's cracks */
  uint64_t backgroundPixels;
  int32_t left, top, right, bottom; /* extremes of the cracks' start corners */
  int32_t startX;                   /* x of the start crack (its y is top) */
  uint32_t cracks;
  uint32_t pendingLists; /* cracks with a pending list */
  int32_t slots[2];      /* where the two ends are held (see ChainFrontier) */
  uint8_t startDirection;
};

/* The open chains between two rows: ends[i] (count entries) is the chain
 * end at corner left + i, states[i] its chain's state; states[count] is the
 * state of the end the current row carries from the left. above holds the
 * flags of the row traced last (count - 1 entries, background at first). */
struct ChainFrontier {
  CrackRecord** ends;
  ChainState** states;
  vkip::BufferedAllocator<ChainState>* pool;
  uint8_t* above;
};

/* One row of object (0) / background (1) flags, flags[0] at column left,
 * traced into the frontier (right - left + 1 ends). 1, -1 or the object
 * callback's answer. */
int TraceRow(ExtractionContext* ctx, int left, int right, int y, const uint8_t* flags,
             ChainFrontier* frontier);
/* Empties the pending lists of every open chain in the array: with move into
 * the current result's pObjects, the rest released. */
void FlushOpenChains(ExtractionContext* ctx, CrackRecord** chainEnds, int count, int move);

/* Post-passes on the current result. 1 or -1. */
int FindContainers(ExtractionContext* ctx);
int FindContainersAndTables(ExtractionContext* ctx);
void FinishResult(ExtractionContext* ctx);
void FinishObjectList(ExtractionContext* ctx, ExObjObjectList* list);
/* Moves every object of source into destination right after object (null:
 * at the end); source is left empty. */
void SpliceObjectList(ExObjObjectList* source, ExObjObjectList* destination, ExObjObject* object);
/* Appends every object of the list to the work list. 1 or -1. */
int PushObjectList(const ExObjObjectList* list, ObjectRefList* work);

/* The engines: 1 and *out set, or an error with nothing left allocated. */
int ExtractObjectsMono(BitmapRecord* bitmap, ExtractionContext* ctx, ExObjData** out);
int ExtractObjectsColor(BitmapRecord* bitmap, ExtractionContext* ctx, ExObjData** out);

/* ---- Queries on extracted objects ---- */

/* The pools of a validated handle (an empty handle need not have any):
 * 1, -13 without pools, -789 for a wrong pools size. */
int PoolsOfData(ExObjData* data, ExtractionPools** pools);

/* The partition tree over the array's objects (null: every result's
 * pObjects). 1 or -1. */
int BuildContentCache(ExObjData* data, ExObjObject** objects, uint32_t count, ContentCacheNode** root);
/* Releases a partition tree (no stack: the tree is rotated as it goes). */
void FreeContentCacheTree(ExtractionPools* pools, ContentCacheNode* node);
int ComputeContentBounds(ExObjData* data, ContentBoundRecord* records, uint32_t count,
                         ContentBoundOptions* options);
/* Drops the query forms kept beside the trees of these pools (their nodes
 * and objects are about to go). */
void ForgetContentQueryIndexes(const ExtractionPools* pools);
int ComputeObjectRegions(ExObjData* data, ExObjObject** objects, uint32_t count,
                         const CalcRegionOptions* options);

#endif /* VKIPCORE_EXTRACT_H */
