/* The advanced zoning engine's working set: one ZoningComponent per traced
 * component of the page (with its page statistics, PageGridContext), the
 * bucket store that files components by page row and answers by column
 * (ComponentBuckets), and the component groups and text lines built on them
 * (ComponentGroup, TextLineRecord), with the relations between lines.
 *
 * Rectangles are inclusive on all four sides. Records keep the word order
 * of the 32-bit build (checked in tests/layout/records32.cpp); pointer words
 * take their natural size on 64-bit builds. Some words carry a second name
 * for the stage that reuses them (the table-area pass, the row sweeps). */
#ifndef VKIPCORE_ZONING_COMPONENTS_H
#define VKIPCORE_ZONING_COMPONENTS_H

#include <cstddef>
#include <cstdint>

#include "vkipcore_imagerects.h"
#include "vkipcore_platform.h"
#include "vkipcore_ruledtables.h"

struct ComponentGroup;
struct TextLineRecord;

/* ===================== Components ===================== */

/* One component of the page (73 words on a 32-bit build). */
struct ZoningComponent {
  int32_t left, top, right, bottom; /*  0..3 key of the bucket lookups: left */
  int32_t boxArea;                  /*  4 width x height */
  int32_t height;                   /*  5 bottom - top + 1 */
  int32_t width;                    /*  6 right - left + 1 */
  float aspect;                     /*  7 height / width */
  int32_t inkCount;                 /*  8 ink pixels */
  float density;                    /*  9 ink / ((width - 1) x (height - 1)); +inf when 1 wide or high */
  int32_t innerCountA;              /* 10 nested outlines of more than one pixel */
  union {
    int32_t innerCountB; /* 11 one-pixel nested outlines */
    int32_t alignKind;   /*    table-area pass */
  };
  union {
    int32_t tracerValueC; /* 12 carried from the tracer */
    int32_t markKind;     /*    table-area pass: 1 dot, 2 mark, 4 dot-like mark */
  };
  int32_t tracerValueD; /* 13 carried from the tracer */
  union {
    int32_t holeCount; /* 14 the tracer's hole count */
    int32_t markGap;   /*    table-area pass */
  };
  int32_t isSmall;            /* 15 */
  int32_t isSpeck;            /* 16 */
  int32_t excludeA, excludeB; /* 17, 18 left out of groups and text-size filing */
  int32_t work19;             /* 19 */
  int32_t work20;             /* 20 */
  union {
    int32_t savedWidth;    /* 21 copy of width */
    int32_t spanCountdown; /*    column countdown of the line sweep */
  };
  union {
    int32_t savedHeight;  /* 22 copy of height */
    int32_t rowCountdown; /*    row countdown of the group sweep */
  };
  ZoningComponent* nextComponent;     /* 23 next to the right on the same line */
  int32_t work24[4];                  /* 24..27 */
  ZoningComponent* belowList[5];      /* 28..32 */
  ZoningComponent* prevComponents[5]; /* 33..37 components whose nextComponent is this one */
  int32_t belowCount;                 /* 38 */
  int32_t prevCount;                  /* 39 */
  int32_t groupKind;                  /* 40 1 head of a group, 2 standing alone */
  int32_t work41;                     /* 41 */
  int32_t groupComponentCount;        /* 42 */
  int32_t groupInk;                   /* 43 */
  int32_t groupArea;                  /* 44 */
  int32_t groupStatA, groupStatB, groupStatC; /* 45..47 */
  float groupMeasure;                 /* 48 */
  ComponentGroup* group;              /* 49 */
  int32_t originalLeft, originalTop, originalRight, originalBottom; /* 50..53 as traced */
  int32_t groupLeft, groupTop, groupRight, groupBottom;             /* 54..57 */
  int32_t textClass;    /* 58 1 text candidate, 0 not text, 2 rule-like */
  int32_t isSolid;      /* 59 */
  int32_t linkToggle;   /* 60 */
  int32_t rowToggle;    /* 61 */
  int32_t isLarge;      /* 62 */
  int32_t isSparsePair; /* 63 */
  int32_t isMerged;     /* 64 */
  int32_t isGraphic;    /* 65 */
  int32_t touchCount;   /* 66 */
  int32_t innerItems;   /* 67 */
  union {
    int32_t work68;             /* 68 */
    int32_t isGraphicCandidate; /*    graphic block: (isLarge or isSparsePair) and not isMerged */
  };
  union {
    int32_t touchesLarge;   /* 69 */
    int32_t onBigComponent; /*    text blocks: the line lay in a big component */
  };
  union {
    int32_t work70;              /* 70 */
    int32_t blockComponentCount; /*    text blocks: the line's component count */
  };
  union {
    int32_t work71;  /* 71 */
    int32_t topKept; /*    text blocks: 1 when the raised top was kept */
  };
  int32_t isCheckBox;   /* 72 */
};
#if defined(__i386__)
static_assert(sizeof(ZoningComponent) == 292, "ZoningComponent is 73 words");
#endif

/* A node of the large and the graphic component lists: a list of n entries
 * has n + 1 nodes and ends with an empty one. */
struct ComponentListNode {
  ZoningComponent* component;
  ComponentListNode* next;
};

/* The page statistics of the advanced engine: the tracer's statistics
 * record, of which the engine sets words 3..7, 12..15, 20 and 21 before the
 * component pass (PreparePageGridContext). Words 17 and 18 take the two
 * counts of the dot-matrix rule, 19 its flag. */
typedef TraceStatistics PageGridContext;

/* ===================== Groups and text lines ===================== */

/* One group head or stand-alone component (59 words on a 32-bit build). */
struct ComponentGroup {
  ZoningComponent* component;       /*  0 */
  int32_t left, top, right, bottom; /*  1..4 */
  int32_t width, height;            /*  5, 6 inclusive */
  int32_t componentCount;           /*  7 */
  int32_t inkSum;                   /*  8 */
  int32_t areaSum;                  /*  9 */
  float measure;                    /* 10 */
  int32_t gapToNext;                /* 11 next's left - this right */
  ComponentGroup* next;             /* 12 following group on the line */
  int32_t work13[4];                /* 13..16 */
  ComponentGroup* preds[5];         /* 17..21 groups whose next is this one */
  int32_t splitMark;                /* 22 */
  int32_t work23;                   /* 23 */
  int32_t predCount;                /* 24 at most 5 */
  TextLineRecord* line;             /* 25 on a line's first group */
  int32_t crossMark;                /* 26 */
  int32_t isAbsorbed;               /* 27 */
  int32_t baseLeft, baseTop, baseRight, baseBottom; /* 28..31 */
  int32_t groupClass;               /* 32 */
  int32_t statA, statB, statC;      /* 33..35 */
  int32_t work36;                   /* 36 */
  int32_t headLeft, headTop, headRight, headBottom; /* 37..40 */
  int32_t lastLeft, lastTop, lastRight, lastBottom; /* 41..44 */
  ComponentGroup* lastGroup;        /* 45 */
  int32_t lineLeft, lineTop, lineRight, lineBottom; /* 46..49 */
  int32_t lineInk, lineArea;        /* 50, 51 */
  int32_t lineGroupCount;           /* 52 */
  int32_t lineComponentCount;       /* 53 */
  int32_t lineKind;                 /* 54 1 several groups, 2 single, -1 continues, 0 merged away */
  int32_t lineStatA, lineStatC;     /* 55, 56 */
  ComponentGroup* alignedBelow;     /* 57 */
  int32_t lineStatB;                /* 58 */
};
#if defined(__i386__)
static_assert(sizeof(ComponentGroup) == 236, "ComponentGroup is 59 words");
#endif

/* One text line (45 words on a 32-bit build). */
struct TextLineRecord {
  ComponentGroup* firstGroup;       /*  0 */
  ComponentGroup* lastGroup;        /*  1 */
  int32_t left, top, right, bottom; /*  2..5 */
  int32_t width, height;            /*  6, 7 */
  int32_t lineInk, lineArea;        /*  8, 9 */
  int32_t area;                     /* 10 width x height */
  float inkRatio;                   /* 11 lineInk / lineArea */
  int32_t groupCount;               /* 12 */
  int32_t componentCount;           /* 13 */
  int32_t hasSplitMarks;            /* 14 */
  int32_t isAbsorbed;               /* 15 */
  int32_t workWordA;                /* 16 */
  int32_t mergeToggle;              /* 17 */
  int32_t workWordB, workWordC;     /* 18, 19 */
  int32_t mergedSideways;           /* 20 */
  int32_t isReshaped;               /* 21 */
  int32_t nextPieceLeft, nextPieceTop, nextPieceRight, nextPieceBottom; /* 22..25 */
  int32_t inBigComponent;           /* 26 */
  TextLineRecord* aboveLines[10];   /* 27..36 */
  int32_t aboveCount;               /* 37 at most 9 */
  int32_t statA, statC;             /* 38, 39 */
  int32_t meanStatC;                /* 40 */
  int32_t absorbedCount;            /* 41 */
  int32_t absorbedArea;             /* 42 */
  int32_t nearestLineDistance;      /* 43 */
  int32_t statB;                    /* 44 */
};
#if defined(__i386__)
static_assert(sizeof(TextLineRecord) == 180, "TextLineRecord is 45 words");
#endif

/* ===================== Bucket store ===================== */

/* Components filed by page row (bucket) and looked up by column (key =
 * the component's left). 11 words on a 32-bit build; rects and rectCount
 * stay the first two words (the edge-band detector reads them). */
struct ComponentBuckets {
  RECT* rects;                /* 0 components FileTextSizedComponents did not file */
  int32_t rectCount;          /* 1 */
  int32_t bucketCount;        /* 2 page height */
  int32_t keyCount;           /* 3 page width */
  int32_t* itemCounts;        /* 4 items of each bucket */
  int32_t* capacities;        /* 5 slots of each bucket's list */
  ZoningComponent** lookupA;  /* 6 keyCount + 1 slots */
  ZoningComponent** lookupB;  /* 7 keyCount + 1 slots */
  ZoningComponent*** lists;   /* 8 each bucket's items, first filed first */
  int32_t ready;              /* 9 arrays allocated */
  int32_t filled;             /* 10 a filing completed */
};
#if defined(__i386__)
static_assert(sizeof(ComponentBuckets) == 44, "ComponentBuckets is 11 words");
#endif
static_assert(offsetof(ComponentBuckets, rects) == 0, "rects is the first word");
static_assert(offsetof(ComponentBuckets, rectCount) == sizeof(void*), "rectCount is the second word");

/* Modes of GetBucketTable and QueryBucketSorted. */
enum {
  kBucketMostInk = 0,   /* one item per left: the one with more ink (the earlier on ties) */
  kBucketGroupLeft = 1, /* sorted query: by groupLeft, the lower one kept */
  kBucketLineLeft = 2,  /* sorted query: by the line's left, the lower one kept */
  kBucketLastFiled = 3  /* one item per left: the last one */
};

namespace vkip_zoning {

/* ----- the store ----- */

/* Allocates the store for a page of keyCount columns and bucketCount rows.
 * 1, or -1 (both counts 0) when memory runs out. */
int CreateComponentBuckets(ComponentBuckets* store, int keyCount, int bucketCount);
/* Drops the filing: counts and capacities zeroed, lists and rects freed. */
void ClearComponentBuckets(ComponentBuckets* store);
/* Frees every array of the store (a store that is not ready is left). */
void ReleaseComponentBuckets(ComponentBuckets* store);
/* Allocates each bucket's list for its count and rects for rectCount. 1,
 * or -1 after clearing the store. */
int AllocateBucketLists(ComponentBuckets* store);
/* Copies the non-null entries of a row table (keyCount pointers indexed by
 * x) into the bucket, in x order. */
void StoreBucketRow(ComponentBuckets* store, ZoningComponent* const* row, int bucket);
/* Removes every item of the bucket whose left is key. */
void RemoveBucketItem(ComponentBuckets* store, int bucket, int key);
/* Removes small dots and dot-like marks (markKind 1 or 4 with isSmall) and,
 * with the switch, every mark (markKind 2). */
void PruneBucketMarks(ComponentBuckets* store, int marks);
/* The chosen lookup table (0 lookupA, else lookupB) filled with the
 * bucket's items by left (mode kBucketMostInk or kBucketLastFiled; other
 * modes leave it empty), or null while the store is not ready and filled. */
ZoningComponent** GetBucketTable(ComponentBuckets* store, int bucket, int table, int mode);
/* Whether item c takes the slot of its left from the current holder in a
 * table of mode kBucketMostInk or kBucketLastFiled. */
inline bool BucketItemWins(int mode, const ZoningComponent* holder, const ZoningComponent* c) {
  return mode == kBucketLastFiled || !holder || c->inkCount > holder->inkCount;
}
/* Calls visit(item) once for each item that GetBucketTable would put in its
 * table, in filing order, at the cost of the bucket's items rather than of
 * the whole table: the chosen table is scratch, and the slots of the
 * bucket's keys are left null. Nothing while the store is not ready and
 * filled. */
template <class Visit>
void ForEachBucketTableItem(ComponentBuckets* store, int bucket, int table, int mode, Visit visit) {
  if (!store || !store->ready || !store->filled || bucket < 0 || bucket >= store->bucketCount) return;
  if (mode != kBucketMostInk && mode != kBucketLastFiled) return;
  ZoningComponent** t = table == 0 ? store->lookupA : store->lookupB;
  ZoningComponent* const* list = store->lists[bucket];
  const int n = store->itemCounts[bucket], keys = store->keyCount;
  for (int i = 0; i < n; ++i)
    if (list[i]->left >= 0 && list[i]->left < keys) t[list[i]->left] = nullptr;
  for (int i = 0; i < n; ++i) {
    ZoningComponent* c = list[i];
    if (c->left < 0 || c->left >= keys) continue;
    if (BucketItemWins(mode, t[c->left], c)) t[c->left] = c;
  }
  for (int i = 0; i < n; ++i) {
    ZoningComponent* c = list[i];
    if (c->left < 0 || c->left >= keys || t[c->left] != c) continue;
    t[c->left] = nullptr;
    visit(c);
  }
}
/* The bucket's items packed into the chosen table, sorted and thinned by
 * mode, null-terminated; *count their number. Null (count 0) while the
 * store is not ready and filled. */
ZoningComponent** QueryBucketSorted(ComponentBuckets* store, int bucket, int table, int mode, int* count);

/* ----- filings (1, or -1 when memory runs out or the store is not ready) ----- */

/* The first group's component of each live line, in the bucket of its top. */
int FileLinesByTop(ComponentBuckets* store, TextLineRecord* lines, int count);
/* Components whose group has a line, in the bucket of the line's top. */
int FileComponentsByLineTop(ComponentBuckets* store, ZoningComponent* components, int count);
/* Components with a group, in the bucket of their groupTop. */
int FileGroupedComponents(ComponentBuckets* store, ZoningComponent* components, int count);
/* Components whose right and bottom are nonzero, in the bucket of their top. */
int FileLiveComponents(ComponentBuckets* store, ZoningComponent* components, int count);
/* Small components (see the sizes), in the bucket of their top; sets
 * isSmall. With the text switch no component is small. */
int FileSmallComponents(ComponentBuckets* store, ZoningComponent* components, int count, int unused,
                        int textSwitch, int sizeA, int sizeB, int sizeC, int sizeD);
/* Text-sized components in the bucket of their top; the rectangles of the
 * others into rects. */
int FileTextSizedComponents(ComponentBuckets* store, ZoningComponent* components, int count, int unusedA,
                            int unusedB);

/* qsort comparators over item pointers (0 when either is null). */
int CompareFirstWordOfTarget(const void* a, const void* b);
int CompareGroupLeft(const void* a, const void* b);
int CompareLineLeft(const void* a, const void* b);

/* ----- the component pass ----- */

/* Sets the words of the page statistics the engine owns for a page of
 * width x height; cells: ceil(width / 16) x ceil(height / 16) zeroed bytes. */
void PreparePageGridContext(PageGridContext* context, int width, int height, uint8_t* cells);

/* Outputs of BuildZoningComponents, all owned by the caller afterwards
 * (FreeZoningComponentOutputs). */
struct ZoningComponentPass {
  ZoningComponent* components; /* count + 100 records (100 without components) */
  int32_t count;
  int32_t capacity;
  ComponentListNode* largeList;
  int32_t largeCount;
  ComponentListNode* graphicList;
  int32_t graphicCount;
  int32_t preFiltered;       /* 1 when the pre-filter ran */
  BitmapRecord* greyCopy;    /* the page before the pre-filter, or null */
  int32_t inkTotal;
  int32_t holes23Count;      /* components with a hole count of exactly 23 */
  CheckBoxRecord* checkBoxes;
  int32_t checkBoxCount;
  int32_t speckCount;
  int32_t solidCount;
};

/* Switches of BuildZoningComponents (the engine's option bits). */
struct ZoningComponentSwitches {
  int32_t thinMode;      /* option 0x200 */
  int32_t checkBoxes;    /* option 0x10000 */
  int32_t tallExemption; /* option 0x100000 */
  int32_t largeRule;     /* option 0x400000 */
  int32_t tracerValue;   /* option 0x200000, passed to the tracer */
  int32_t minMaxFilter;  /* option 0x10000000 (0 under 0x1000000) */
};

/* The size levels of a page of width x height: small size S, speck size T
 * (from the shorter side), page area P, large area Q and graphic area G. */
struct ZoningSizeLevels {
  int32_t small, speck;
  int64_t pageArea, largeArea, graphicArea;
  int32_t pageWidth;
};
ZoningSizeLevels ComputeZoningSizeLevels(int width, int height, int thinMode);

/* ink / ((width - 1) x (height - 1)); +infinity for a record one wide or high. */
float ComponentDensity(int32_t ink, int32_t width, int32_t height);

/* What ClassifyZoningComponent found (the lists the caller appends to). */
enum {
  kComponentSpeck = 0x1,
  kComponentSolid = 0x2,
  kComponentLarge = 0x4,
  kComponentGraphic = 0x8,
  kComponentPageSized = 0x10 /* graphic once more: more than 0.99 of the page */
};
/* Sets isSpeck, isSmall, textClass, isSolid, isLarge and isGraphic of a
 * filled record (textClass 1 on entry). The kComponent flags. */
int ClassifyZoningComponent(ZoningComponent* c, const ZoningSizeLevels& levels, const ZoningComponentSwitches& sw);

/* Traces the page (filtering it first when it is speckled or overflows the
 * tracer) and builds the component records. 1, or -1 when memory runs out
 * (nothing is left allocated then). */
int BuildZoningComponents(BitmapRecord* page, PageGridContext* context, const ZoningComponentSwitches& switches,
                          ZoningComponentPass* out);
/* Frees what BuildZoningComponents handed out and zeroes the record. */
void FreeZoningComponentOutputs(ZoningComponentPass* out);
/* Frees a component list from its head. */
void FreeComponentList(ComponentListNode* head);
/* Whites the whole bitmap (region set to it and cleared again). */
void BlankBitmap(BitmapRecord* bitmap);

/* ----- groups and text lines ----- */

void BuildComponentGroups(ComponentGroup* groups, ZoningComponent* components, int count);
int LinkAdjacentGroups(ZoningComponent* previous, ZoningComponent* current, int pageWidth, int unused);
void LinkGroupsAlongRows(ComponentBuckets* store, int pageWidth, int pageHeight);
void KeepBestPredecessor(ComponentGroup* groups, int count);
int JoinStackedPredecessors(ComponentGroup* group);
/* What a line's group chain sums to from its head: the head, then along
 * next while each group has one predecessor (stacked predecessors are
 * joined first and the walk goes on at the joined one), at most maxGroups
 * groups and maxSteps steps. statB is the largest of the groups'. */
struct GroupChainSums {
  int64_t ink, area, components, statA, statC;
  int32_t statB;
  int32_t groups;
  int32_t left, top, right, bottom;
  ComponentGroup* last;
};
GroupChainSums SumGroupChain(ComponentGroup* head, int maxGroups, int maxSteps);
void SummarizeTextLines(ComponentGroup* groups, int count, int* multiGroupLines, int* singleGroupLines);
int BuildTextLines(TextLineRecord* lines, ComponentGroup* groups, int groupCount);

/* ----- relations between lines ----- */

int LineContains(const ZoningComponent* a, const ZoningComponent* b);
int LineNearlyContains(const ZoningComponent* a, const ZoningComponent* b);
int LineDominates(const ZoningComponent* a, const ZoningComponent* b);
int LinesMisaligned(const ZoningComponent* a, const ZoningComponent* b);
int IntersectionExceeds30Percent(RECT a, RECT b);
int IntersectionExceeds80Percent(RECT a, RECT b);
int CompareInt(const void* a, const void* b);
void PruneComponentLinks(ZoningComponent* components, int count, int pageWidth, int pageHeight);
void LinkLinesVertically(ComponentBuckets* store, int pageWidth, int pageHeight);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONING_COMPONENTS_H */
