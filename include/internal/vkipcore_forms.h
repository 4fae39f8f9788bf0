/* Forms identifier internals: the identifier, master and filled forms, the
 * features of one page, the per-page alignment results, and the functions
 * that build, compare and release them.
 *
 * A page's features: its 1-bit working copy, its objects (ordinary and
 * separate ones), cumulative black-pixel profiles of rows and columns with
 * their percentile positions, and for master pages the distributions of
 * object widths and heights and the coverage of rows and columns by
 * objects. Profiles are arrays of profileLength = 2 x max(width, height)
 * entries, so that every scale up to 2 fits; only the first width (columns)
 * or height (rows) entries carry data.
 *
 * Coordinates: a master coordinate j and a filled coordinate f on one axis
 * correspond through j = f x scale - shift (shift as reported to callers);
 * MatchProfiles keeps t = -shift in its groups.
 *
 * The three records FormsIdentifier, MasterForm and PageFeatureRecord come
 * from the kernel allocator (a failure yields null) and are registered with
 * the resource tracker (kind VKB_TRACK_NATIVE) while they live. */
#ifndef VKIPCORE_FORMS_H
#define VKIPCORE_FORMS_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore/forms.h"
#include "vkipcore_objects.h"

inline constexpr int kFormsMaxMasters = VKIP_FORMS_MAX_MASTERS;
inline constexpr int kFormsMaxPages = VKIP_FORMS_MAX_PAGES;
inline constexpr int32_t kNoCost = 0x7FFFFFFF;

/* One axis of a page: the cumulative profile, its percentile indices and
 * the slots in which MatchProfiles leaves its result. */
struct ProfileGroup {
  int32_t* cumulative;  /* entry i = black pixels in rows (columns) 0..i */
  int32_t length;       /* height (rows) or width (columns) */
  int32_t start1;       /* first index above 1 % of the total */
  int32_t end99;        /* last index below 99 % */
  int32_t start12;      /* first index above 12.5 % */
  int32_t end87;        /* last index below 87.5 % */
  int32_t extent;       /* end87 - start12 */
  float scale;          /* matcher: best scale (1.0 when none) */
  int32_t shift;        /* matcher: best t */
  int32_t cost;         /* matcher: best window cost (0x7FFFFFFF when none) */
  int32_t filledInk;    /* matcher: filled ink inside the best window */
  int32_t masterInk;    /* matcher: master ink inside the best window */
  float normCost;       /* matcher: cost / masterInk */
  int32_t windowStart;  /* matcher: first index of the best window */
  int32_t windowEnd;    /* matcher: index after it */
};

struct PageFeatureRecord {
  BitmapRecord* pageBitmap;       /* the page's own 1-bit working copy; null on
                                     a master loaded from its bytes (its list
                                     holds the page) */
  ObjectRecord* objects;          /* ordinary objects, by increasing top */
  ObjectRecord* separateObjects;  /* separate components with a side over 59 px */
  uint32_t objectCount;
  uint32_t separateCount;
  int32_t* containedIndex;        /* object indices grouped by separate object */
  int32_t* spareArrays[4];        /* master pages: separateCount + 1 entries, unused */
  int32_t keptInk;                /* black pixels of the ordinary objects */
  float* widthDistribution;       /* cumulative percentage of objects by width */
  float* heightDistribution;
  int32_t widthSamples;
  int32_t heightSamples;
  int32_t* columnCoverage;        /* per column, summed heights of the objects over it */
  int32_t* rowCoverage;           /* per row, summed widths */
  ProfileGroup rowProfile;
  ProfileGroup columnProfile;
  int32_t totalInk;
  float aspect;                   /* column extent / row extent */
  ProfileGroup fieldRowProfile;   /* when field rectangles were given; all zero */
  ProfileGroup fieldColumnProfile;
  int32_t fieldTotalInk;
  float fieldAspect;
  int32_t* columnCoverageSquares;
  int32_t* rowCoverageSquares;
  int32_t width;
  int32_t height;
  int32_t isValid;
  int32_t profileLength;
  int32_t rowCoverageEnd;         /* last index with a nonzero rowCoverage entry */
  int32_t columnCoverageEnd;
  int32_t tooManyObjects;
  int32_t* workProfile;           /* filled pages: matcher scratch */
  int32_t* workDifferences;
  int32_t fieldFlag;
  RECT* fieldRects;               /* the record's own copy */
  uint32_t fieldCount;
};

struct MasterForm {
  PageFeatureRecord** pages;
  int32_t isMaster;
  uint32_t pageCount;
  int32_t isValid;
  VKImageList* bitmapList;  /* held until the form is freed (null: none held) */
};

struct MasterMatchRecord {
  float columnCorrelation;
  float rowCorrelation;
  float mismatch;
  float scale;
  int32_t horizShift;
  int32_t vertShift;
  int32_t accepted;
};
static_assert(sizeof(MasterMatchRecord) == 28, "MasterMatchRecord is seven words");

struct CoarseMatch {
  float similarity;
  float scale;
};

struct FormsIdentifier {
  MasterForm* currentForm;           /* the filled form during an identification */
  MasterForm** masters;              /* 400 entries */
  uint8_t* otherCandidates;          /* 400 flags */
  uint8_t* otherCandidatesIfFailed;  /* 400 flags */
  uint8_t* reservedPairs;            /* 400 x 8 bytes, cleared at every identification */
  CoarseMatch* coarseMatches;        /* 400 */
  MasterMatchRecord** matchTable;    /* per master a block of 400 records */
  uint32_t masterCount;
  int32_t reservedSwitch;
  int32_t alignSwitch;               /* 0 during identification: pages are never resized */
  int32_t ready;
  uint32_t candidateCount;
};

/* ---- Records: reset and release (null pointers are skipped) ---- */
void ResetPageFeatureRecord(PageFeatureRecord* page);
void FreePageFeatureData(PageFeatureRecord* page);
/* Frees the pages, then hands a held bitmap list to DestroyImageList once.
 * A second call does nothing. The record itself is the caller's. */
void FreeMasterForm(MasterForm* form);
/* Frees everything the identifier holds except the object itself. */
void FreeFormsIdentifierData(FormsIdentifier* identifier);
/* Frees the four per-page arrays; answers 1. */
int FreeIdentificationResult(IntIdentificationResult* result);

/* New zeroed records from the kernel allocator, registered with the tracker
 * (null when memory runs out), and their release (unregister, free). */
MasterForm* NewMasterForm();
void DeleteMasterForm(MasterForm* form);  /* FreeMasterForm first */
PageFeatureRecord* NewPageFeatureRecord();
void DeletePageFeatureRecord(PageFeatureRecord* page);  /* FreePageFeatureData first */

/* ---- Page features ---- */
/* Fills form from the list: one page record per bitmap, built on the page's
 * own copy. Success is form->isValid = 1 with the list held by the form. A
 * failed build releases the pages and leaves the list with the caller
 * (form->bitmapList null). Returns form. */
MasterForm* CreateMasterForm(MasterForm* form, VKImageList* list, int isMaster, int fieldFlag,
                             const RECT* fieldRects, int fieldCount);
/* bitmap: the page's working copy (a record of the kernel allocator),
 * changed in place; it belongs to the page record from the call on, also on
 * failure. 1, -1, or the code of the binarizer, the depth conversion or the
 * object collector. */
int BuildPageFeatures(PageFeatureRecord* page, BitmapRecord* bitmap, int isMaster, int fieldFlag,
                      const RECT* fieldRects, int fieldCount);
void IndexContainedObjects(ObjectRecord* objects, int objectCount, ObjectRecord* separateObjects,
                           int separateCount, int32_t** index);
/* mode 1 by width, 0 by height; size the page width or height. */
void BuildSizeDistribution(float* distribution, const ObjectRecord* objects, float scale, int objectCount,
                           int size, int32_t* samples, int mode);
void BuildColumnCoverage(const ObjectRecord* objects, int objectCount, float scale, int32_t* coverage,
                         int length);
void BuildRowCoverage(const ObjectRecord* objects, int objectCount, float scale, int32_t* coverage,
                      int length);
/* Percentile indices, extent and fresh result slots of a group over its
 * first group->length cumulative entries, from total. */
void SetProfilePercentiles(ProfileGroup* group, int32_t total);
/* The master-page features rebuilt from the objects: size distributions,
 * coverage with their ends and squares. */
void BuildObjectFeatures(PageFeatureRecord* page);

/* ---- Profile matching and alignment scores ---- */
/* mode 0 rows, 1 columns; flag 0 the master's inner range against the whole
 * filled page, 1 the master's whole page against the filled inner range. */
void MatchProfiles(PageFeatureRecord* filled, PageFeatureRecord* master, float s0, int mode, int flag);
/* The page's column profile from master rows [bandStart, bandEnd), taken on
 * the page at j = f x s + shift. 1, or 0 when memory runs out. */
int BuildBandColumnProfile(PageFeatureRecord* page, int bandStart, int bandEnd, float s, int shift);
void CorrelateSizeDistributions(const float* master, const float* filled, int masterLength, int filledLength,
                                float* similarity);
float ScoreAlignment(PageFeatureRecord* master, PageFeatureRecord* filled, float s, int32_t* horizShift,
                     int32_t* vertShift, float* columnCorrelation, float* rowCorrelation);
void CorrelateCoverage(const int32_t* a, const int32_t* b, int n, int32_t* shift, float* correlation,
                       const int32_t* squaresA, int32_t* squaresB);
float MeasureObjectMismatch(const PageFeatureRecord* master, const PageFeatureRecord* filled, float s,
                            int horizShift, int vertShift);

/* ---- Identification ---- */
void ResetMatchState(FormsIdentifier* identifier);
void RecordPageAlignment(FormsIdentifier* identifier, int masterIndex, int page, IntIdentificationResult* result);
void IdentifyForm(FormsIdentifier* identifier, VKImageList* list, IntIdentificationResult* result);

#endif /* VKIPCORE_FORMS_H */
