// Page generator: renders document pages with their ground truth, for the
// tests and the benchmarks. Everything is deterministic from the seed.
//
// A page is rendered upright (text lines, a ruled table, barcodes, hole
// punches), then turned by the skew angle about its centre onto a canvas
// that shows a dark scanner border around the paper. A degraded copy
// (uneven illumination, noise, blur) goes with it for binarization work;
// the clean page is its reference.
//
// Coordinates are pixels of the final canvas, origin top left. Boxes are
// [x, x + w) x [y, y + h). Every object gives its box on the upright page
// ("box") and, after the skew, its four corners clockwise from the top left
// ("quad") and their bounding box ("bounds").
#ifndef VKIP_TOOLS_PAGEGEN_H
#define VKIP_TOOLS_PAGEGEN_H

#include <cstdint>
#include <string>
#include <vector>

namespace pagegen {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};
struct Point {
  double x = 0, y = 0;
};

struct Placed {
  Box box;                // upright page coordinates (then shifted by the border)
  Point quad[4];          // corners after the skew
  Box bounds;             // bounding box of the quad, clipped to the canvas
};

struct TextLine {
  Placed where;           // the ink box of the line's glyphs
  int column = 0;         // text pages: the column it stands in (-1: a caption, a heading across)
  std::string text;
  std::string font;       // file name of the face
  int pixelSize = 0;
};

struct Cell {
  Placed where;           // inside the rules
  Placed grid;            // from the first column (row) of its left (top) rule to the first column (row) of its right (bottom) rule
  int row = 0, col = 0;
  std::string text;       // the word written in it, or ""
};

struct Table {
  Placed where;           // outer edge of the outer rules
  int rows = 0, cols = 0, rule = 0;
  std::vector<int> xs, ys; // upright canvas columns (rows) where the vertical (horizontal) rules start
  std::vector<Cell> cells;
};

struct Code {
  Placed where;           // the symbol without its quiet zone
  std::string kind;       // "qr" or "code128"
  std::string data;
  int module = 0;         // pixels per module
};

struct Hole {
  Point centre;           // after the skew
  double radius = 0;
};

struct Options {
  std::uint32_t seed = 1;
  int dpi = 300;
  double widthMm = 210, heightMm = 297;
  double skewDeg = 0;            // turn of the paper, counter-clockwise positive
  int border[4] = {0, 0, 0, 0};  // dark canvas margin left, top, right, bottom (pixels)
  int holes = 0;                 // hole punches along the left edge: 0, 2 or 4
  bool table = true;
  bool codes = true;             // when the encoders are built in
  // Degraded copy.
  double illumination = 0.35;    // depth of the lighting fall-off, 0..1
  double noiseSigma = 12;        // grey levels
  int blurRadius = 1;            // box blur radius in pixels, 0 = none
};

struct Page {
  int width = 0, height = 0;             // canvas; rows are `width` bytes
  std::vector<std::uint8_t> clean;       // 8-bit grey, 255 white
  std::vector<std::uint8_t> degraded;
  Options options;
  Placed paper;                          // the sheet on the canvas
  std::vector<TextLine> lines;
  std::vector<Table> tables;
  std::vector<Code> codes;
  std::vector<Hole> holes;
  // Text pages.
  std::vector<Placed> blocks;            // the boxes of the text paragraphs
  std::vector<Placed> pictures;          // picture blocks
  std::vector<Placed> marks;             // bullets and the page number
};

// Options for a seed with everything drawn from it: a skew in [-5, 5]
// degrees, borders, holes, table and codes. `dpi` sets the scale.
Options RandomOptions(std::uint32_t seed, int dpi);

// Renders a page. Fails (false, reason in *error) when no font is found.
// Fonts come from VKIP_PAGEGEN_FONTS (a folder) or the system font folders.
bool Render(const Options& options, Page* page, std::string* error);

// Draws text with the face at fontPath onto an 8-bit grey image (width x
// height, rows of width bytes): the pen starts at x on the baseline, each
// character is blended towards `ink` and followed by `spacing` extra
// pixels. glyphs (optional) receives the ink box (pixels darker than
// mid-grey) of every character that left ink, in order. False (reason in
// *error) when the face cannot be loaded.
bool DrawString(std::vector<std::uint8_t>& pixels, int width, int height, const std::string& fontPath,
                int pixelSize, int x, int baseline, const std::string& text, std::uint8_t ink, int spacing,
                std::vector<Box>* glyphs, std::string* error);

// ---- Ruled grid forms ------------------------------------------------------
// Pages of grid tables: rows and columns of ruling lines 1 to 5 pixels
// thick, with short breaks in the lines, a word in most cells and lines of
// body text between the tables. The ground truth is every cell's rectangle
// (Cell::grid, Cell::where) and the rule positions.
struct GridSpec {
  Box area;               // the outer edge of the outer rules, upright page pixels
  int rows = 1, cols = 1;
  int rule = 1;           // thickness of every rule, pixels
};

struct GridFormOptions {
  std::uint32_t seed = 1;
  int dpi = 300;
  int width = 0, height = 0;     // pixels; 0: A4 at dpi
  int tables = 1;                // random grids (1..3) when `grids` is empty
  std::vector<GridSpec> grids;   // explicit grids
  int minRule = 1, maxRule = 5;  // thickness range of the random grids
  int breaks = 0;                // at most this many 2..6-pixel breaks per rule
  bool cellText = true;          // a word in most cells
  bool bodyText = true;          // text lines between and around the tables
  double skewDeg = 0;            // counter-clockwise positive, |skew| <= 1 for the tests
};

// Options for a seed: 1 to 3 grids of 2 to 8 rows and 2 to 6 columns,
// rules 1 to 5 pixels, up to 2 breaks per rule, no skew.
GridFormOptions RandomGridFormOptions(std::uint32_t seed, int dpi);

// Renders a grid form (white paper, no border). Fails (false, reason in
// *error) when text is asked for and no font is found, or the grids do not
// fit the page.
bool RenderGridForm(const GridFormOptions& options, Page* page, std::string* error);

// ---- Text pages --------------------------------------------------------------
// Pages of running text in 1 to 3 columns: a heading across the top,
// paragraphs of 8 to 14 pt, a bullet before some paragraphs, a picture block
// (a dithered grey gradient) with a caption under it, and a page number at
// the bottom. The ground truth is every line's ink box with its column, the
// paragraph blocks, the picture and the marks.
struct TextPageOptions {
  std::uint32_t seed = 1;
  int dpi = 300;
  int columns = 2;        // 1..3
  bool picture = true;
  bool bullets = true;
  int gutter = 0;          // pixels between columns; 0: 8 mm
  bool mixedSizes = false; // some lines end in a larger word or a superscript
  bool dropCaps = false;   // some paragraphs open with a capital two lines high
  bool touchingCaption = false;  // the picture's caption touches the picture
};

// Options for a seed: 1 to 3 columns, a picture on most pages.
TextPageOptions RandomTextPageOptions(std::uint32_t seed, int dpi);

// Renders a text page (white paper, no border, no skew). Fails (false,
// reason in *error) when no font is found.
bool RenderTextPage(const TextPageOptions& options, Page* page, std::string* error);

// Ground truth as JSON (one object; see the README of tools/pagegen).
std::string GroundTruthJson(const Page& page);

// Whether the barcode encoders were built in.
bool HaveQr();
bool HaveCode128();


// ---- Photographed documents ---------------------------------------------
// A bright card or page seen in perspective: a quadrilateral with known
// corners on a darker, textured and noisy background, with uneven light
// and blur. No fonts are needed.
struct PhotoOptions {
  std::uint32_t seed = 1;
  int width = 800, height = 600;
  Point corners[4];              // clockwise from the top left, canvas pixels
  int paper = 220;               // grey of the document before the light
  int background = 80;           // mean grey of the background
  double texture = 18;           // amplitude of the background's pattern
  double illumination = 0.3;     // depth of the light fall-off, 0..1
  double noiseSigma = 4;         // grey levels
  int blurRadius = 1;            // box blur radius, 0 = none
  int gridSpacing = 0;           // > 0: a dense grid of straight dark lines on the background
};

struct Photo {
  int width = 0, height = 0;     // rows are `width` bytes
  std::vector<std::uint8_t> grey;
  Point corners[4];              // as in the options
};

// Options for a seed: a size between 400 x 300 and the 0.5-megapixel
// working size (about 820 x 640), a quadrilateral covering 30 to 70 % of
// the picture with each corner moved by up to 8 % of the side, blur,
// noise and light drawn from the seed.
PhotoOptions RandomPhotoOptions(std::uint32_t seed);

// Renders the photo (the edges of the document anti-aliased over 4 x 4
// samples a pixel).
void RenderPhoto(const PhotoOptions& options, Photo* photo);

}  // namespace pagegen

#endif

namespace pagegen {

// ---- Ruled forms ------------------------------------------------------------
// Pages of tables drawn with ruling lines, with the cells as ground truth:
// merged cells, nested boxes, broken lines, tables without a bottom line and
// column lines rising above the table. No fonts are needed: the cells hold
// word-like blobs.
struct RuledFormOptions {
  std::uint32_t seed = 1;
  int width = 1700, height = 2200;
  int tables = 1;          // 1..4, stacked down the page
  int minRows = 2, maxRows = 10, minCols = 2, maxCols = 12;
  int minRule = 1, maxRule = 5;  // line thickness in pixels
  double skewDeg = 0;      // turn about the page centre, counter-clockwise positive
  bool features = true;    // merged cells, nested boxes, broken lines, open bottoms, raised columns
  bool words = true;       // word-like blobs inside the cells
  bool extras = false;     // tables stacked on the one above, check boxes and underlines between tables
};

// A cell between the centre lines of its rules. quad: the corners after the
// skew, clockwise from the top left; left/top/right/bottom: the midpoints of
// the corner pairs (left = (top-left x + bottom-left x) / 2, ...).
struct RuledCell {
  Point quad[4];
  int left = 0, top = 0, right = 0, bottom = 0;
  int table = 0;
  int parent = -1;         // index of the enclosing cell (nested boxes)
  bool openBottom = false; // in the last row of a table without a bottom line
  bool header = false;     // a header cell between two raised column lines, above the top line
};

// A check box between the tables: its outer edge, upright, [x, x + w) x [y, y + h).
struct RuledCheckBox {
  Box box;
  int state = 0;           // 0 empty, 1 ticked, 2 filled
};

struct RuledTableTruth {
  Box box;                 // outer centre lines, upright
  int rows = 0, cols = 0, rule = 0;
  bool openBottom = false; // no bottom line: the column lines end together
  int raised = 0;          // pixels the column lines rise above the top line (0: none)
  bool merged = false, nested = false, broken = false;
  bool stacked = false;    // stands on the table above: shares its bottom line and left line
  int group = 0;           // tables that belong together (a stacked table joins the one above)
  std::vector<int> cells;  // indices into RuledForm::cells (header cells included)
};

struct RuledForm {
  int width = 0, height = 0;         // rows are `width` bytes, 255 white
  std::vector<std::uint8_t> grey;
  std::vector<RuledCell> cells;
  std::vector<RuledTableTruth> tables;
  std::vector<RuledCheckBox> checkBoxes;
  std::vector<Box> underlines;       // lines under word blobs between the tables, upright
};

// Options for a seed: 1 to 4 tables of 2 x 2 to 10 x 12 cells, lines of 1 to
// 5 pixels, a skew of up to 1 degree. With extras, a table may stand on the
// one above (sharing its bottom and left lines, its width changed by at
// least a column), and the space between tables holds check boxes (empty,
// ticked, filled) and underlined words. Raised column lines carry header
// cells (from the raised tops, 4 px up, to the top line) in the truth.
RuledFormOptions RandomRuledFormOptions(std::uint32_t seed);

void RenderRuledForm(const RuledFormOptions& options, RuledForm* form);

// ---- Contents pages with leaders ---------------------------------------------

// Contents pages and forms: entries of word-like blobs with a dotted or
// dashed leader to the page number, vertical leaders, a margin column of
// equal marks, a ruled table whose cells hold check boxes (empty, ticked,
// filled) beside cell text with o, O and 0 rings, and, on request,
// thousands of tiny specks. Rendered upright on white paper; boxes are
// [x, x + w) x [y, y + h).
struct Leader {
  std::vector<Box> dots;  // along the line, in order
  bool vertical = false;
};

struct LeaderPageOptions {
  std::uint32_t seed = 1;
  int width = 1240, height = 1754;  // A4 at 150 dpi
  int leaders = 12;                 // horizontal leaders, 5 to 40 dots each
  int verticalLeaders = 1;
  int marginMarks = 0;              // 0, or 5 to 35 marks
  int cellBoxes = 12;               // check boxes in the table's cells (0: no table)
  int specks = 0;                   // tiny specks (1 or 2 pixels) over the page
};

struct LeaderPage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> grey;    // 8-bit, 255 white, rows of width bytes
  std::vector<Leader> leaders;
  std::vector<Box> marginMarks;
  std::vector<Box> checkBoxes;       // outer edge of each box
  std::vector<int> checkBoxStates;   // 0 empty, 1 ticked, 2 filled
  Box table;                         // the ruled table (w 0: none)
  int specks = 0;
};

// Options for a seed: contents pages of 6 to 16 leaders, or (one in four)
// forms of 1 or 2 vertical leaders and 1 to 3 horizontal ones; a margin
// column on every other page, 12 cell boxes on most pages.
LeaderPageOptions RandomLeaderPageOptions(std::uint32_t seed);
void RenderLeaderPage(const LeaderPageOptions& options, LeaderPage* page);

}  // namespace pagegen

namespace pagegen {

// ---- Scanner sheets -------------------------------------------------------
// A flatbed scan of several pieces laid on the glass: cards, receipts and
// photos, each turned by up to 3 degrees, on a bed of one grey level (near
// black with the lid open, grey, or white). No fonts are needed: the pieces
// carry bars of "text", a coloured band or a gradient picture. 24-bit, rows
// of width * 3 bytes in B, G, R order.
struct SheetPiece {
  int kind = 0;            // 0 card, 1 receipt, 2 photo
  int w = 0, h = 0;        // upright size
  Point centre;            // canvas pixels
  double angle = 0;        // degrees, counter-clockwise on the page
  Point quad[4];           // corners after the turn, clockwise from the top left
  Box bounds;              // bounding box of the quad, [x, x + w) x [y, y + h)
};

struct ScannerSheetOptions {
  std::uint32_t seed = 1;
  int width = 2480, height = 3508;  // A4 at 300 dpi
  int bed = 18;                     // grey level of the bed
  int pieces = 4;                   // 2 to 6
  double maxAngle = 3;              // degrees, either way
  double noiseSigma = 2;            // grey levels over the whole sheet
  bool darkBands = false;           // cards' colour bands of any lightness (else light ones)
};

struct ScannerSheet {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgr;    // rows of width * 3 bytes
  std::vector<SheetPiece> pieces;
};

// Options for a seed: 2 to 6 pieces; a near-black bed (levels 8 to 28), or
// on one sheet in three a grey one (80 to 120).
ScannerSheetOptions RandomScannerSheetOptions(std::uint32_t seed);
// Renders the sheet: the pieces are placed in the cells of a grid so that
// their bounds keep at least 40 pixels between them and from the sheet's
// edge, then drawn anti-aliased over 2 x 2 samples a pixel.
void RenderScannerSheet(const ScannerSheetOptions& options, ScannerSheet* sheet);

}  // namespace pagegen
