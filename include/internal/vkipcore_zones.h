/* Zoning: the candidate record of the zoning stages, the reading order of
 * zones and the grid-table pipeline (ruling lines, grid tables, cell
 * refinement, table erasure) that both zoning engines share.
 *
 * Rectangles of these stages are inclusive on all four sides unless a
 * declaration says otherwise. The pipeline, as the engines run it:
 *   1. prepare the working 1-bit page and, for the full-size cell
 *      refinement's per-table searches, its mirrored copy and
 *      mirrored-and-turned copy with their 8-bit masks (OwnedSearchPages);
 *   2. FindGridTables: ruling lines, crossings, groups, cell grids;
 *   3. per table: SplitTableCells, MergeTableCells, SnapCellBorders,
 *      CompactTableCells (full size) or SnapCellBordersHalf (half size);
 *   4. EraseTables on the page the later stages read. */
#ifndef VKIPCORE_ZONES_H
#define VKIPCORE_ZONES_H

#include <cstddef>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace vkip_zoning {

/* ===================== Zone records and reading order ===================== */

/* Zoning option bits the shared stages read. */
constexpr uint32_t kZoneText = 0x1, kZoneGraphic = 0x2, kZoneTables = 0x4;
constexpr uint32_t kZoneOneCellTables = 0x1000, kZoneLooseTables = 0x4000;
constexpr uint32_t kZoneSingleThread = 0x80000000u;
constexpr uint32_t kZoneSkipMerges = 0xF0, kZoneWideJoins = 0x100;
/* Any of these selects the advanced engine. */
constexpr uint32_t kZoneAdvancedEngine = 0x1A000;

/* The cell grid of one grid table, owned by its candidate. cells holds
 * capacity RECTs (left, top, right, bottom: the line positions around the
 * cell), rows x columns of them in row-major order as built; a cell whose
 * coordinates are all 0 is empty. The room grows on demand, up to
 * limit cells (2000 times the cells the table was built with). */
struct TableGrid {
  RECT* cells;
  int32_t rows;
  int32_t columns;
  int32_t cellCount;
  int32_t capacity;
  int32_t limit;
};

/* Makes room for at least n cells (n <= limit); new cells are empty.
 * 1, or -1 (memory or past the limit; the grid is kept). */
int ReserveGridCells(TableGrid* grid, int64_t n);
/* Releases a grid and its cells (null is harmless). */
void FreeTableGrid(TableGrid* grid);

/* One candidate region of the zoning stages. */
struct ZoneCandidate {
  int32_t left, top, right, bottom;
  int32_t joined;          /* a wide line absorbed the line below it */
  int32_t carried1[2];     /* copied with the record, not interpreted */
  int32_t used;            /* per-stage mark: merged or absorbed */
  int32_t carried2[2];     /* copied by the compaction steps */
  int32_t kind;            /* 0 unclassified, 1 text, 2 graphic, 3 table, 4 small mark */
  TableGrid* grid;         /* table candidates: the cell grid (owned) */
  int32_t lineHeight;
  int32_t width;
  int32_t lineGeometry[3];
  POINT corners[4];        /* tables: end points nearest to TL, BL, BR, TR */
  int32_t irregular;       /* tables: 0 when the corners form a clean rectangle */
};

constexpr int32_t kKindText = 1, kKindGraphic = 2, kKindTable = 3, kKindMark = 4;

/* Removes candidate i of *count in place: the last one moves into its slot
 * (rectangle, grid and corner points with the rest of the record). The
 * removed candidate's grid is not released. */
void RemoveCandidate(ZoneCandidate* list, int32_t* count, int32_t i);

/* The array position of the next unnumbered zone in reading order (index
 * count + 1 marks unnumbered), or -1. Keys are top * W + left in 64 bits. */
int NextZoneInReadingOrder(const BitmapRecord* page, const VEXAZONEDATA* zones, int count);
int NextZoneInReadingOrderForSize(int width, int height, const VEXAZONEDATA* zones, int count);
/* Numbers the zones in reading order; when none can be picked the array
 * positions stand as indices. */
void NumberZonesInReadingOrder(int width, int height, VEXAZONEDATA* zones, int count);

/* Empties (left = right = 0) every cell of the tables' grids that the other
 * non-empty cells of all the tables cover for more than 0.9 of its area
 * (inclusive areas, summed over the intersections). A cell whose left and
 * right are 0 is empty and takes no part. */
void EmptyCoveredCells(ZoneCandidate* tables, int32_t n);

/* ===================== Ruling lines ===================== */

constexpr int kMaxRulingLines = 10000;

struct RulingLine {
  int32_t index;
  int32_t x1, y1, x2, y2;
  int32_t length;
  int32_t horizontal;  /* 1 horizontal, 0 vertical */
  double inclination;  /* degrees, |inclination| < 9 */
  RECT box;            /* per-table search: the line's box, inclusive */
};

/* The bitmaps the per-table searches share, in top-left view: the page
 * mirrored left to right (vertical search) and the page transposed (the
 * mirrored page turned a quarter; horizontal search), each with its 8-bit
 * mask (0 ink, 255 paper). */
struct LineSearchPages {
  BitmapRecord* verticalPage;
  BitmapRecord* verticalMask;
  BitmapRecord* horizontalPage;
  BitmapRecord* horizontalMask;
};

/* Owner of the four bitmaps of LineSearchPages. */
class OwnedSearchPages {
 public:
  OwnedSearchPages();
  ~OwnedSearchPages();
  OwnedSearchPages(const OwnedSearchPages&) = delete;
  OwnedSearchPages& operator=(const OwnedSearchPages&) = delete;
  /* Builds the four bitmaps from a 1-bit page in top-left view. 1 or the
   * failing step's code (nothing kept). */
  int Prepare(const BitmapRecord* page);
  LineSearchPages pages();
  void reset();

 private:
  BitmapRecord rec_[4];
};

/* The 1-bit source expanded into the 8-bit destination of the same size
 * (one byte a pixel: 0 ink, 255 paper for a black-on-white palette). The
 * caller brackets the destination's data access. Nonzero on success, 0 on
 * failure. */
int ExpandToByteMask(const BitmapRecord* source, BitmapRecord* destination);

/* Four searches at the same time (each direction in two bands), on three
 * worker threads and the calling thread, reading the page itself; the page
 * loses its region. out: kMaxRulingLines records; *count is always written
 * (0 on failure). fullSize 0 doubles all coordinates and lengths. 1, -1
 * (memory), the thread service's result, or the first failing engine
 * result. */
int FindRulingLinesThreaded(BitmapRecord* page, RulingLine* out, int32_t* count, int fullSize);
/* The same on the calling thread, on the page itself. *count is always
 * written. 1, -1 or the engine's error. */
int FindRulingLines(BitmapRecord* page, RulingLine* out, int32_t* count, int fullSize);

/* ===================== Grid tables ===================== */

constexpr int kMaxGridTables = 1000;
constexpr int kMaxGridPositions = 1000;
constexpr int kMaxGridCells = 100000;

/* Finds the grid tables of the working page into candidates[0..]
 * (kMaxGridTables slots). page gives the size and resolutions; threaded
 * chooses FindRulingLinesThreaded (else FindRulingLines), both on the
 * working page. *tableCount is always written. 1 or -1 (every grid built
 * here released). lineResult (may be null) receives the line search's
 * answer, which does not fail the finder. */
int FindGridTables(BitmapRecord* page, BitmapRecord* workingPage, ZoneCandidate* candidates,
                   int32_t* tableCount, int threaded, int fullSize, int loose,
                   int* lineResult = nullptr);

/* The grid finder's steps on one group of lines (marked[i] != 0). */
void MeasureTableGroup(const BitmapRecord* page, const RulingLine* lines, int n,
                       const uint8_t* marked, RECT* box, POINT corners[4], int32_t* irregular);
/* cells: room for kMaxGridCells. 1 or -1. Unmarks the lines it drops. */
int BuildGridCells(const BitmapRecord* page, const RulingLine* lines, int n, uint8_t* marked,
                   RECT* cells, int32_t* rows, int32_t* columns);

/* ===================== Cell refinement ===================== */

/* Result of one strip scan. */
struct BorderScan {
  int noLine;    /* set (never cleared) when no line runs along the strip */
  int position;  /* the line's column (vertical) or row (horizontal) */
};

/* The strip covers columns x0 .. x1 - 1 and rows y0 .. y1 - 1; box is
 * inclusive. The byte-mask scans read an 8-bit page (255 paper), the half
 * scans a 1-bit page. 1 or -1 (no histogram; no line reported). */
int FindVerticalBorder(const BitmapRecord* page, int x0, int y0, int x1, int y1, const RECT& box,
                       BorderScan* scan);
int FindHorizontalBorder(const BitmapRecord* page, int x0, int y0, int x1, int y1, const RECT& box,
                         BorderScan* scan);
int FindVerticalBorderHalf(const BitmapRecord* page, int x0, int y0, int x1, int y1, BorderScan* scan);
int FindHorizontalBorderHalf(const BitmapRecord* page, int x0, int y0, int x1, int y1, BorderScan* scan);

/* Row and column tolerances of a page. */
int RowTolerance(const BitmapRecord* page);
int ColumnTolerance(const BitmapRecord* page);

/* search: the mirrored and transposed pages with their masks (the per-table
 * line search). threaded runs its vertical half on a worker. The result of
 * the horizontal search, -1 (memory), or the queue's result. */
int SplitTableCells(BitmapRecord* page, const LineSearchPages& search, ZoneCandidate* table,
                    int threaded);
int MergeTableCells(const BitmapRecord* bytePage, ZoneCandidate* table);
int SnapCellBorders(const BitmapRecord* bytePage, ZoneCandidate* table);
int CompactTableCells(ZoneCandidate* table, int32_t rows, int32_t columns);
/* halfPage: the half-size 1-bit working page. The table's cells and its
 * rectangle are in half-size coordinates while it runs (the caller halves
 * both). 1, 0 (no memory for the copy) or the view change's error. */
int SnapCellBordersHalf(BitmapRecord* halfPage, ZoneCandidate* table);

/* The refinement as each engine runs it for every table: fullSize with the
 * byte mask of the page (SplitTableCells, MergeTableCells, SnapCellBorders,
 * CompactTableCells), or halved (the cells and rectangle halved around
 * SnapCellBordersHalf on the half-size page, then doubled back). */
int RefineTableFullSize(BitmapRecord* page, const BitmapRecord* bytePage,
                        const LineSearchPages& search, ZoneCandidate* table, int threaded);
int RefineTableHalfSize(BitmapRecord* halfPage, ZoneCandidate* table);

/* ===================== Table erasure ===================== */

/* Line margin of EraseTables (before halving). */
int TableLineMargin(const BitmapRecord* page);
/* Grows an inclusive rectangle for a slight skew, clamped to the page. 1. */
int GrowRectForSkew(const BitmapRecord* page, RECT* rect);
/* Paints the tables white on page; its region is left removed. 1. */
int EraseTables(BitmapRecord* page, const ZoneCandidate* tables, int count, int oneCell, int halving);

/* Releases the grids of count candidates and clears their pointers. */
void FreeCandidateGrids(ZoneCandidate* candidates, int count);

/* ===================== Page utilities ===================== */

/* The bands of text rows of a 1-bit page, walked from the top: a band is a
 * run of rows that are not blank (a blank row has its first non-white pixel
 * in the last three columns or none), each band end counts 1, and the last
 * row adds 1 once when it ends a band, is not blank, or the page has a
 * single band. 1, -1 memory or the row reader's code. */
int CountTextBands(BitmapRecord* page, int* count);

/* The steps of the transparency mask, as a table so that a test can follow
 * their order. kTransparencyOps calls the kernel and image utilities:
 * duplicate (DuplicateImage, 216 bytes, muted), combine (CombineImages at
 * (0, 0) over width x height), threshold (levels low .. high white, the
 * rest black), levelZero (bin 0 of GetHistogram channel 0x11), greyAndBack
 * (8-bit grey, then 24 bits), whiteMark (pure white -> 0x010101), release
 * (frees a working bitmap's data), store (the output gets a copy; its old
 * data are freed after), radiusFilter, setRegionColor, maxFilter
 * (V_MaxFilterBitmap, flags 0) and clearRegion. */
struct TransparencyOps {
  int (*duplicate)(BitmapRecord* x, const BitmapRecord* y);
  int (*combine)(BitmapRecord* x, int width, int height, const BitmapRecord* y, int code);
  int (*threshold)(BitmapRecord* x, int low, int high);
  int (*levelZero)(const BitmapRecord* x, uint64_t* count);
  int (*greyAndBack)(BitmapRecord* x);
  int (*whiteMark)(BitmapRecord* x);
  void (*release)(BitmapRecord* x);
  int (*store)(BitmapRecord* out, const BitmapRecord* x);
  int (*radiusFilter)(BitmapRecord* x, int radius);
  int (*setRegionColor)(BitmapRecord* x, COLORREF colour, int mode);
  int (*maxFilter)(BitmapRecord* x, int size);
  int (*clearRegion)(BitmapRecord* x);
};
extern const TransparencyOps kTransparencyOps;

/* V_CreateTransparencyMaskAndPreProcessedBitmap after its argument tests:
 * the mask stage, the pre-processing stage, then the optional dilation of
 * the mask. Every step is checked; the first failing step's code is
 * returned after the working bitmaps are released. */
int CreateTransparencyMask(const TransparencyOps& ops, const BitmapRecord* image, const BitmapRecord* second,
                           BitmapRecord* mask, BitmapRecord* preprocessed, int32_t dilate);

/* Frees a working bitmap's data and its handle (a kernel block) and clears
 * the pointer; a null pointer is left alone. */
void ReleaseWorkBitmap(BitmapRecord** bitmap);
/* Frees the grids of the kMaxGridTables slots of the release copy, then the
 * copy and the table list (whose grids are the same). Either may be null. */
void FreeCandidateArrays(ZoneCandidate* releaseCopy, ZoneCandidate* tableList);
/* Frees the first n non-null elements (n < 1: none), then the array, and
 * clears the caller's pointer. */
void ReleasePointerArray(void*** array, int n);

/* Thins ink in the four corner rectangles of an 8-bit page (W / 70 by
 * H / 70). Ink: with palette kind 1 bytes of 128 and above (cleared to 0),
 * otherwise bytes below 128 (cleared to 255). Only addressable data. */
void ThinPageCorners(BitmapRecord* page);
void ThinSetSamplesInRect(BitmapRecord* page, int left, int top, int right, int bottom);

/* 1 when the text of the cell (inclusive) runs in columns, else 0. */
int IsColumnTextCell(const BitmapRecord* page, int left, int top, int right, int bottom);
/* 1 when the content of the rectangle (inclusive) of an 8-bit page is
 * graphic, else 0. a and b: work arrays of max(width, height) ints. */
int ClassifyRectContent(const BitmapRecord* page, int32_t* a, int32_t* b, int singleCell, int left, int top,
                        int right, int bottom);

/* The maximum filter of the grey pre-filter: size 5 on a page larger than
 * 3750 pixels with the large-page switch, else size 3. 1 or its code. */
int ApplyPrefilterMaximum(BitmapRecord* page, int largePage);
/* Grows the ink of the filtered page p back into the ink of the reference
 * r next to it (one sweep down, one up). */
void ReconstructFromReference(BitmapRecord* p, const BitmapRecord* r);
/* The maximum filter, then the reconstruction from the unfiltered page. */
void PrefilterGrayPage(BitmapRecord* page, int largePage);

/* ===================== Text blobs of the classic engine ===================== */

/* The scale of the classic engine's text analysis for a page of w x h:
 * 0.5 x (h / 700 for a landscape page higher than 700, w / 500 for a
 * portrait page wider than 500, else 1); 1 on a small page (w < 450 or
 * h < 600). */
double TextAnalysisScale(int width, int height);
/* Every sample 0 of an 8-bit page spreads over k columns (a = (k + 1) / 2
 * to the left including itself, k - a to the right). 1 or a code. */
int SmearDarkRunsHorizontally(BitmapRecord* page, int k);
/* The smear with k = max(width / 150, 2) on the page made top-left. */
int SmearPageHorizontally(BitmapRecord* page);
/* The components of the smeared page S larger than 5 in either direction
 * as blobs in page P's coordinates (scale s). *list: a kernel block of
 * 2n + 1000 candidates (n components), the caller's also after a failure;
 * null when there is no component. 1 or -1. */
int FindTextBlobs(const BitmapRecord* page, BitmapRecord* smeared, ZoneCandidate** list, int32_t* count, double s);
int ClassifyBlobsByHeight(const BitmapRecord* page, ZoneCandidate* list, int32_t count);
int ClassifyBlobsByHeightSmall(const BitmapRecord* page, ZoneCandidate* list, int32_t count);
int ClassifyBlobsBySize(const BitmapRecord* page, ZoneCandidate* list, int32_t count);
int ClassifyBlobsBySizeSmall(const BitmapRecord* page, ZoneCandidate* list, int32_t count);
int AttachMarksToText(const BitmapRecord* page, ZoneCandidate* list, int32_t count);
int PairHeadingBlobs(const BitmapRecord* page, ZoneCandidate* list, int32_t count);
/* Copies the candidates of one kind into out; *outCount their number. 1. */
int SelectCandidatesByKind(const ZoneCandidate* list, int32_t count, ZoneCandidate* out, int32_t* outCount,
                           int32_t kind);
/* Empties blocks thinner than 8 and longer than 200. */
void ClearThinBlocks(ZoneCandidate* list, int32_t count);
/* The table page of option 0x4000: blurred along rows and along columns,
 * both thresholded, darkened together, thresholded at 200 and reduced to
 * 1 bit. The reduction's code or -1. */
int PrepareTablePage(BitmapRecord* tablePage);

/* ===================== Lines and blocks of the classic engine ===================== */

/* Stages of the classic engine on candidate lists. blobs: the classified
 * blobs with the tables appended (a pair whose spanning rectangle meets a
 * graphic or a table is never joined). The page gives only the size and the
 * horizontal resolution, except that the overlap stages remove its region.
 * Every stage answers 1. The advanced engine's text-block stage is a
 * different one; these live in their own namespace. */
namespace classic {

/* Two graphics of the blob list side by side on the same rows (or stacked
   on the same columns), at most 4 per cent of the page width apart, with no
   text or table blob between them, are one picture whose middle stretch
   was lost on the reduced page: the first spans both, the second becomes
   unclassified. Returns 1. */
int JoinPicturePieces(const BitmapRecord* page, ZoneCandidate* blobs, int32_t count);
int JoinLinePieces(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* text, ZoneCandidate* out,
                   int32_t blobCount, int32_t textCount, int32_t* outCount, uint32_t options, int pass);
int JoinLinePiecesSmall(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* text, ZoneCandidate* out,
                        int32_t blobCount, int32_t textCount, int32_t* outCount, uint32_t options);
int MergeOverlappingLines(ZoneCandidate* lines, const ZoneCandidate* blobs, ZoneCandidate* out, int32_t blobCount,
                          int32_t lineCount, int32_t* outCount, int unused);
int BuildTextBlocks(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* lines, ZoneCandidate* out,
                    int32_t blobCount, int32_t lineCount, int32_t* outCount, uint32_t options, int unused);
int BuildTextBlocksSmall(const BitmapRecord* page, const ZoneCandidate* blobs, ZoneCandidate* lines,
                         ZoneCandidate* out, int32_t blobCount, int32_t lineCount, int32_t* outCount,
                         uint32_t options);
/* Adjacent or nearly nested blocks merged; blocks still nested in another
 * afterwards are emptied (they stay in the list). */
int MergeTextBlocks(ZoneCandidate* blocks, const ZoneCandidate* blobs, ZoneCandidate* out, int32_t blobCount,
                    int32_t blockCount, int32_t* outCount, int unused);
/* Close small blocks merged in place; the absorbed ones emptied. */
int MergeNearbyBlocks(const BitmapRecord* page, ZoneCandidate* blocks, int32_t count, uint32_t options);
/* Blocks, graphics and tables made disjoint in place; pieces of cuts are
 * appended while a list holds fewer than capacity - 1 (999 for tables). */
int ResolveZoneOverlaps(BitmapRecord* page, ZoneCandidate* blocks, int32_t* blockCount, ZoneCandidate* graphics,
                        int32_t* graphicCount, ZoneCandidate* tables, int32_t* tableCount, int32_t capacity);
/* Blocks cut around the table cells they meet; tables no wider or higher
 * than a hundredth of the page width dropped. */
int CutTextAroundTables(BitmapRecord* page, ZoneCandidate* blocks, int32_t* blockCount, int32_t capacity,
                        ZoneCandidate* graphics, int32_t* graphicCount, ZoneCandidate* tables, int32_t* tableCount);
/* Wide lines absorb the line just below (and its row); compacted into out
 * (which may be blocks itself). */
int JoinFullWidthLines(const BitmapRecord* page, ZoneCandidate* out, ZoneCandidate* blocks, int32_t count,
                       int32_t* outCount);
/* Joined blocks absorb an indented line above that meets no graphic. */
int ExtendJoinedLines(const BitmapRecord* page, ZoneCandidate* out, ZoneCandidate* blocks, int32_t count,
                      int32_t* outCount, const ZoneCandidate* graphics, int32_t graphicCount);

}  // namespace classic

/* Nested candidates removed, overlapping ones cut around the larger. 1. */
int SplitOverlappingCandidates(BitmapRecord* page, ZoneCandidate* list, int32_t* count);
/* Candidates no wider, then no higher, than a hundredth of the page width
 * removed. 1. */
int DropSlimCandidates(BitmapRecord* page, ZoneCandidate* list, int32_t* count);

/* ===================== The classic engine ===================== */

/* Text, graphic and grid-table zones of the page in reading order (see
 * V_AutoZoneBitmap). The zone array and count are written only when a zone
 * results; on failure they are set back to null and 0. 1 or a code. */
int AutoZoneClassic(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* count, uint32_t options, ZoneCallback callback,
                    void* userData);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONES_H */
