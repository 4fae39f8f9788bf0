/* Deskew: the flags word of V_DeskewBitmap, the classic engine and the
 * seam of the document path.
 *
 * V_DeskewBitmap (include/vkipcore/geometry.h) checks the page, adds
 * DESKEW_DOCUMENT when any of DESKEW_DOCUMENT_SELECT is set, and then either
 * hands the call to ClassicDeskew or, with DESKEW_DOCUMENT, starts a
 * progress object, reports 0, mutes the kernel's status callback around
 * DocumentDeskew and reports 100 after it succeeded.
 *
 * Angles are in hundredths of a degree: the turn that straightens the page,
 * in the sense of the fast rotation (vkipcore_geometry.h). */
#ifndef VKIPCORE_DESKEW_H
#define VKIPCORE_DESKEW_H

#include <cstdint>

#include "vkipcore.h"

/* The flags word of V_DeskewBitmap. */
enum DeskewFlags : uint32_t {
  DESKEW_MEASURE_MASK = 0x0000000F,    /* 1: only measure; 0: rotate */
  DESKEW_FILL_MASK = 0x000000F0,       /* 0x10: corners take the page's background */
  DESKEW_AUTO_FILL = 0x00000010,
  DESKEW_TOLERANCE_MASK = 0x00000F00,  /* document path: skip negligible skews */
  DESKEW_KIND_MASK = 0x0000F000,       /* rotation kind: 0x1000 -> 2, 0x2000 -> 4 */
  DESKEW_THICKEN_MASK = 0x000F0000,    /* document path: thickened 1-bit copy */
  DESKEW_FAST_MASK = 0x00F00000,       /* exactly 0x100000: fast 1-bit rotation */
  DESKEW_FAST_ROTATE = 0x00100000,
  DESKEW_DOCUMENT_SELECT = 0x0F000000, /* any of these selects the document path */
  DESKEW_RULING_LINES = 0x02000000,    /* document path: measure from ruling lines */
  DESKEW_NO_BORDER_REMOVAL = 0x10000000,
  DESKEW_DOCUMENT = 0x20000000
};

/* The rotation kind handed to the rotations: 2 for 0x1000, 4 for 0x2000,
 * else 0. */
inline uint32_t DeskewRotationKind(uint32_t flags) {
  const uint32_t k = flags & DESKEW_KIND_MASK;
  return k == 0x1000 ? 2u : k == 0x2000 ? 4u : 0u;
}

/* The turn of the shown picture (the sense of the kernel's rotation:
 * positive turns it clockwise) that levels stored rows measured at
 * `storedAngle`, positive for stored lines that fall towards the right.
 * Views that show the stored rows turned (1, 3, 6, 8) show them falling as
 * well and need the counter-clockwise turn; the mirrored ones (2, 4, 5, 7)
 * show them rising and need the clockwise one. Used by both deskew paths. */
inline int32_t ShownTurnForStoredSkew(int32_t storedAngle, int32_t view) {
  return (view == 1 || view == 3 || view == 6 || view == 8) ? -storedAngle : storedAngle;
}

/* round(100 atan(d / 128) degrees) for the row offsets d = 0..23. */
extern const int32_t SkewAngleTable[24];

/* Rows of the ring: the scored row and the 23 rows above and below it. */
constexpr int kSkewRingRows = 47;

/* ---- Classic engine: measures on the page itself ----
 *
 * ClassicDeskew(page, angleOut, fillColour, flags): the path of
 * V_DeskewBitmap without DESKEW_DOCUMENT (the null page is refused there).
 * A 24-bit page is measured on a binarized 1-bit copy and then rotated by
 * the kernel (white corners with flag 0x10); other pages are measured and
 * rotated directly (the fast 1-bit rotation with DESKEW_FAST_ROTATE on a
 * 1-bit page, the kernel's rotation otherwise). A page without skew
 * evidence is reported as 0 and not rotated. Writes the angle through
 * angleOut when it is not null (0 after a failed detection). */
int ClassicDeskew(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags);

/* The variant whose corners take the page's background level (the largest
 * grey level counted more often than level 0). */
int ClassicDeskewAutoFill(BitmapRecord* page, int32_t* angleOut, uint32_t flags);

/* The detector: correlates every row with the 23 rows above and below it
 * 128 columns to the right and answers the angle of the best offset.
 * 1 with the angle written, or an error code. */
int DetectSkewAngle(BitmapRecord* page, int32_t* angleOut);

/* Moves every pointer of the ring one place towards the start; the first
 * goes to the end. */
void RotateRowRing(uint8_t** ring);

/* ---- Document path ----
 *
 * DocumentDeskew(page, angleOut, fillColour, flags): measures on a reduced
 * working copy and rotates the caller's page; V_DeskewBitmap calls it with
 * the status callback muted, and the page slicer calls it directly on its
 * own 1-bit slice. Built in src/geometry/deskew_document.cpp. */
int DocumentDeskew(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags);

/* The steps of the document path (src/geometry/deskew_document.cpp).
 * DeskewThickenedCopy measures on a two-level copy whose text is spread
 * into bars; MeasureAndRotateSkew searches the angle on the working copy
 * (enlarged to at least 1280 x 644 when smaller) and rotates the caller's
 * page; IsSkewWithinTolerance answers 1 when the rotation may be skipped
 * (angle 0, or a drift of at most half a per cent of the height with a bit
 * of DESKEW_TOLERANCE_MASK), for a copy of width x height. */
int DeskewThickenedCopy(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags);
int MeasureAndRotateSkew(BitmapRecord* workCopy, BitmapRecord* page, int32_t* angleOut, uint32_t fillColour,
                         uint32_t flags);
int IsSkewWithinTolerance(int32_t width, int32_t height, int32_t angle, uint32_t flags);

/* The two-level copy of the thickened measure, in place: 8-bit grey, two
 * levels at 128, 1 bit, then a minimum filter (a maximum filter when black
 * is the majority) whose size grows with the diagonal and the minority
 * colour's share, so that the words of a line merge into bars. */
int ThickenTextIntoBars(BitmapRecord* copy);

/* The page's background level for the corners of a rotation: the largest
 * grey level counted more often than level 0 over the whole page (region
 * set aside), as level x 0x010101 in *fill. bins: 256 64-bit bins. */
int PageBackgroundFill(BitmapRecord* page, uint64_t* bins, int progressStart, int progressEnd, uint32_t* fill);

/* Sees the working copy and the search image of every document-path search
 * on the calling thread (for tests; null switches it off). */
using SearchImageObserver = void (*)(const BitmapRecord* workCopy, const BitmapRecord* searchImage, void* user);
void SetSearchImageObserver(SearchImageObserver observer, void* user);

/* The skew search of the document path (src/geometry/deskew_search.cpp).
 *
 * SearchSkewAngle(searchImage, scores, angleOut, flags, isSecondSearch):
 * with DESKEW_RULING_LINES the mean angle of the horizontal ruling lines,
 * else the shear search: row y against row y + d, 256 columns further
 * right, for d = -92..92 (scores[k] for d = k - 92, kSkewSearchOffsets
 * entries owned by the caller), H - 92 row pairs for every offset centred
 * on the image; a broad peak is placed by the sharpest full-width
 * projection of the rows along the slopes of its top; a peak of the profile a line pitch or more
 * from the best one wins when the rows projected along its slope over the
 * full width are clearly sharper. A one-sided profile or an angle above 19
 * degrees is checked by a second search on the image turned a quarter.
 * The search image may be changed (filtered, turned). 1 with the angle
 * written, or an error code. */
constexpr int kSkewSearchOffsets = 185;
constexpr int kSkewSearchReach = 92;
constexpr int kSkewSearchShift = 256;
int SearchSkewAngle(BitmapRecord* searchImage, uint32_t* scores, int32_t* angleOut, uint32_t flags,
                    int isSecondSearch);

/* The answer of a first search a1 checked by a second search a2. */
int32_t CombineSearchAngles(int32_t a1, int32_t a2);

/* The evidence of a shear profile: how far its best smoothed score stands
 * above the median of the even offsets, as a share of the best; 0 for a
 * flat or empty profile and for a best offset that does not fall below 80 %
 * of its score within kPeakReach offsets on both sides (a profile rising
 * towards an end of the range). A profile from kClearPeakEvidence on has a
 * clear peak. */
constexpr float kClearPeakEvidence = 0.4f;
constexpr float kSomePeakEvidence = 0.2f;
constexpr int kPeakReach = 16;
float PeakEvidence(const uint32_t* smooth, int best);

/* The cross-check with the evidence of both searches: when only one of
 * them has a clear peak, its angle counts; when neither has, one with at
 * least kSomePeakEvidence counts against one with at most half of its
 * evidence; otherwise CombineSearchAngles.
 * The second search also runs when the first has no clear peak; its answer
 * then replaces the first only when it has a clear peak itself. */
int32_t CombineSearchEvidence(int32_t a1, float e1, int32_t a2, float e2);

/* The line callback of the ruling-line mode: adds the line's angle,
 * weighted by a eighth of its length, to a LineAngleAccumulator. Deletes
 * the region and answers 2 (keep the line). */
struct LineAngleAccumulator {
  int32_t weight;
  double sum;  /* weighted angles in degrees */
};
int VKAPI AccumulateLineAngle(HRGN region, int topRow, int leftColumn, int length, void* userData);

/* ---- Range deskew (src/geometry/range_deskew.cpp) ----
 *
 * V_DeskewBitmapExt's engine. RangeDeskewParameters: n, the columns between
 * the two pixels of a pair, = ceil(1 / tan(resolution tenths of a degree));
 * m, the largest row shift, = ceil(tan(range hundredths, capped for narrow
 * strips) x n); -13 for a resolution needing more than 573 columns.
 * RangeDeskewCore(A, P, ...): searches A (an enlarged copy when A is
 * narrower than 4n or lower than 15m), clamps the angle to +-range, writes
 * it and rotates P unless the flags only measure or the skew is negligible;
 * progress of its steps is base + p / divisor. ScoreRowShifts: the scores
 * of the shifts -m..m (scores[s + m]) and the angle of the best one (0 when
 * every shift scores alike). */
int RangeDeskewParameters(int32_t width, int32_t height, uint32_t range, uint32_t resolution, int* n, int* m);
int RangeDeskewCore(BitmapRecord* analysed, BitmapRecord* page, int32_t* angleOut, uint32_t fillColour,
                    uint32_t flags, int m, int n, int divisor, int base, uint32_t range);
int RangeDeskewPreparedCopy(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags, int m, int n,
                            uint32_t range);
int ScoreRowShifts(BitmapRecord* analysed, uint32_t* scores, int32_t* angleOut, int n, int m);

/* Sees the analysed bitmap and the searched image (the enlarged copy or the
 * analysed bitmap itself) with n and m, on the calling thread (for tests;
 * null switches it off). */
using RangeSearchObserver = void (*)(const BitmapRecord* analysed, const BitmapRecord* searched, int n, int m,
                                     void* user);
void SetRangeSearchObserver(RangeSearchObserver observer, void* user);

/* ---- Edge ink (src/geometry/deskew_edges.cpp) ----
 *
 * HasInkOnEdges(bitmap): 1 when the ink of the first or last row of a 1-bit
 * bitmap reaches a tenth of its width, or the ink of its first or last
 * column a tenth of its height; else 0 (also for other depths and when a
 * row cannot be read). Ink follows the palette: the darker entry. The
 * bitmap is only read. */
int HasInkOnEdges(BitmapRecord* bitmap);

#endif /* VKIPCORE_DESKEW_H */
