// vkip: run one library operation by name on image files.
//
//   vkip OPERATION IN OUT [name=value ...]                    change a page
//   vkip OPERATION IN... [name=value ...]                     measure (JSON)
//   vkip OPERATION -o OUTDIR [-j N] [name=value ...] FILE...  a batch
//   vkip list | vkip help OPERATION
//
// Inputs are PNG, TIFF (each page of a multi-page file gives its own output,
// page=N picks one) and PBM/PGM/PPM; outputs .png, .tif or .tiff (1-bit
// pages as 1-bit PNG or G4 TIFF). Options are name=value pairs with the
// defaults the library documents; integers may be written in hex (0x...),
// flags by name or as numbers. An option the operation does not read is an
// error, so a typo does not pass unnoticed. A failing export is reported
// with its code and the code's meaning (exit status 1); a bad command line
// exits with status 2.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_zones.h"
#include "vkip.h"
#include "vkpaint.h"
#include "vkpixutil.h"

namespace {

using vkipcli::Job;
using vkipcli::Operation;

// ---------------------------------------------------------------- helpers

RECT WholePage(const BitmapRecord* b) {
  // Right and bottom are the page's width and height, one past the last column and row: a 600 x
  // 800 page gives 0,0,600,800. Some other rows build their default from width - 1 and height - 1
  // instead, so check which form an export's row uses before putting this helper in its place.
  RECT r;
  r.left = 0;
  r.top = 0;
  r.right = b->pixelWidth;
  r.bottom = b->pixelHeight;
  return r;
}

// A frequency array freed with V_FreeFTArray at the end of the row.
struct FtArray {
  // Stays null until V_AllocFTArray fills it through its address, so a row that returns before or
  // during the allocation leaves nothing for the destructor to free.
  FrequencyArray* array = nullptr;
  ~FtArray() {
    // Runs when the row's local goes out of scope, on the error returns as well as the normal one.
    // The rows therefore have no free call of their own, and adding one would release the array
    // twice.
    if (array) V_FreeFTArray(array, 0);
  }
};

// The channel flag of the transforms.
uint32_t FtChannel(Job& j) {
  // The chosen word is or-ed into the flags of the forward and of the inverse transform. Both read
  // the same option, so a filtered spectrum goes back into the channel it was taken from.
  return j.options.Choice("channel", 0x40, {{"grey", 0x40}, {"blue", 0x10}, {"green", 0x20}, {"red", 0x30}});
}

// Allocates an array for the page (each side padded to a power of two for the
// fast transform) and runs the forward transform of one channel.
int ForwardTransform(Job& j, FtArray& ft, bool fast) {
  // The padding is read for the fast transform alone; the direct one allocates with 0. Since an
  // option that is not read counts as an error, pad= is refused by the dft row and accepted by the
  // fft row.
  const uint32_t pad = fast ? j.options.Choice("pad", 0x10000, {{"pow2", 0x10000}, {"square", 0x20000}}) : 0;
  const uint32_t channel = FtChannel(j);
  // The allocation has to come first, as both transforms below write into ft.array. Step takes the
  // export's name with its answer and hands the answer back, so the first failing call ends the
  // row with its own code.
  if (int rc = j.Step("V_AllocFTArray", V_AllocFTArray(j.image, &ft.array, VKIP_FT_ARRAY_SIZE, pad)); rc != VKIP_OK)
    return rc;
  // Bit 1 asks for the forward direction; InverseTransform uses bit 2 in its place. With the
  // default grey channel the fast call gets 1 | 0x40 = 0x41 and the direct call 0x10041; with
  // channel=red they get 0x31 and 0x10031.
  return fast ? j.Step("V_FFTBitmap", V_FFTBitmap(j.image, ft.array, 1 | channel))
              : j.Step("V_DFTBitmap", V_DFTBitmap(j.image, ft.array, nullptr, 0x10000 | 1 | channel));
}

// Shows the spectrum in place of the page.
int DisplaySpectrum(Job& j, FtArray& ft) {
  // Choice accepts one of the names and gives its word, so log (0x21), magnitude (0x11) and phase
  // (0x02) exclude one another. Without the option the logarithmic magnitude is shown.
  const uint32_t display =
      j.options.Choice("display", 0x21, {{"log", 0x21}, {"magnitude", 0x11}, {"phase", 0x02}});
  // Writes into j.image, which is also the page the transform was taken from, so after this call
  // the row's output is the picture of the spectrum.
  return j.Step("V_FTDisplayBitmap", V_FTDisplayBitmap(j.image, ft.array, display));
}

// The spectrum of one channel in place of the page (fast or direct transform).
int Spectrum(Job& j, bool fast) {
  // The array is a local of this function: it outlives the display call that reads it and is freed
  // on both ways out.
  FtArray ft;
  if (int rc = ForwardTransform(j, ft, fast); rc != VKIP_OK) return rc;
  return DisplaySpectrum(j, ft);
}

// The inverse fast transform back into the page.
int InverseTransform(Job& j, FtArray& ft) {
  // Tells the inverse transform how values outside the sample range get back into the page, by
  // cutting them off or by stretching the whole range. It is read here, so the rows that filter a
  // spectrum share the option.
  const uint32_t scaling = j.options.Choice("scaling", 0x1000, {{"clip", 0x1000}, {"stretch", 0x2000}});
  // Puts together direction, channel, a fixed 0x100 and the scaling. With the defaults that is 2 |
  // 0x40 | 0x100 | 0x1000 = 0x1142. The array must still hold the spectrum of the forward step,
  // changed or not.
  return j.Step("V_FFTBitmap", V_FFTBitmap(j.image, ft.array, 2 | FtChannel(j) | 0x100 | scaling));
}

// Pixel counts of each class of the comparison bitmap (3 bits per pixel).
void ReportCompareClasses(Job& j) {
  // The position in this array is the class number stored in a pixel, 0 for external up to 5 for
  // change. The order is that of the output colours set in the compare row, and the names become
  // the keys of the report.
  static const char* const kClasses[] = {"external", "background", "match", "addition", "deletion", "change"};
  // A 3-bit value runs from 0 to 7, so eight counters take any pixel without a range check. Values
  // 6 and 7 would be counted but have no name and are not reported.
  long counts[8] = {};
  const BitmapRecord* b = j.result.get();
  // One byte more than a row, because the extraction below reads a pixel's byte and the one after
  // it. With 8 pixels in 3 bytes, the last pixel starts at bit 21 in byte 2 and byte 3 is read
  // too; the extra byte is zero and its bits are shifted out.
  std::vector<uint8_t> row((size_t)b->rowStride + 1);
  for (int y = 0; y < b->pixelHeight; ++y) {
    // A row that cannot be read ends the count without adding a class to the report. The function
    // returns nothing, so the compare row still answers with the code of the comparison itself.
    if (ReadImageRow(b, row.data(), y, b->rowStride) < 1) return;
    for (int x = 0; x < b->pixelWidth; ++x) {
      const size_t bit = (size_t)x * 3;
      // Joins two bytes so that a pixel lying across a byte boundary can be taken in one step.
      // Pixel 2 starts at bit 6: its two first bits end byte 0 and its third begins byte 1.
      const unsigned pair = (unsigned)row[bit / 8] << 8 | row[bit / 8 + 1];
      // The pixel's three bits are moved down to bits 0 to 2 of the 16-bit pair. For pixel 2, bit
      // % 8 is 6 and the shift is 13 - 6 = 7; for a pixel at the start of a byte the shift is 13.
      ++counts[(pair >> (13 - bit % 8)) & 7];
    }
  }
  for (int c = 0; c < 6; ++c) j.report.Int(kClasses[c], counts[c]);
}

// The distinct sample values of a grey page of 8 or 16 bits (or the first
// channel of a grey-coloured page), in increasing order; empty when there are
// more than 256 or the depth is another.
std::vector<unsigned> DistinctLevels(const BitmapRecord* b) {
  // The caller lists the levels of a page it has just thresholded, where a few values are
  // expected. The limit of 256 keeps the report short when the page still has a full range of
  // tones.
  const int bits = b->bitDepth;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return {};
  // Bytes from one pixel to the next: 1 for 8 bits, 2 for 16, 3 for 24 and 4 for 32. For the last
  // two, stepping by whole pixels reads the first channel and passes over the others.
  const int step = bits == 16 ? 2 : bits / 8;
  // One flag per possible sample value, so repeated values cost nothing and the later pass over
  // the flags gives the levels already sorted.
  std::vector<bool> seen(bits == 16 ? 65536 : 256, false);
  std::vector<uint8_t> row((size_t)b->rowStride);
  for (int y = 0; y < b->pixelHeight; ++y) {
    // A failed read gives the same empty list as an unsupported depth or too many levels; the otsu
    // row prints [] in these cases.
    if (ReadImageRow(b, row.data(), y, b->rowStride) < 1) return {};
    for (int x = 0; x < b->pixelWidth; ++x) {
      const uint8_t* p = row.data() + (size_t)x * step;
      // 16-bit samples are stored low byte first: the bytes 0x34, 0x12 mark level 0x1234. At the
      // other depths one byte is the whole value.
      seen[bits == 16 ? (unsigned)(p[0] | p[1] << 8) : p[0]] = true;
    }
  }
  std::vector<unsigned> levels;
  // Collecting stops once 257 values are in the list. That is enough to know that the limit is
  // passed, and the next line then empties the list rather than reporting part of it.
  for (size_t v = 0; v < seen.size(); ++v)
    if (seen[v] && levels.size() <= 256) levels.push_back((unsigned)v);
  if (levels.size() > 256) levels.clear();
  return levels;
}

// A bitmap list holding a copy of every page of the file named by an option
// (the list owns the copies and frees them with itself).
struct PageList {
  // Created together with the struct, so a caller can hand the list to an export or append to it
  // directly, as the basic-orientation row does. Creation may give null, which Fill and that row
  // test before using it.
  VKImageList* list = CreateImageList();
  ~PageList() { DestroyImageList(list); }

  // Answers VKIP_OK when all pages are in the list, otherwise the code of the first step that
  // failed. Pages appended before a failure stay in the list and go with it in the destructor.
  int Fill(Job& j, const std::string& option) {
    if (!list) return VKIP_ERR_FAIL;
    for (BitmapRecord* page : j.LoadPages(option)) {
      BitmapRecord copy{};
      // The list frees what it holds, so it is given a duplicate and the record that LoadPages
      // returned is left out of its ownership.
      if (int rc = DuplicateImage(&copy, page, VKIP_BITMAP_RECORD_SIZE); rc != VKIP_OK) return rc;
      if (int rc = ImageListAppend(list, &copy, VKIP_BITMAP_RECORD_SIZE); rc != VKIP_OK) {
        // A refused append means that the list has not taken the copy's pixels, so they are
        // released here. After a successful append the pixels belong to the list and the local
        // record must not be freed.
        FreeImageData(&copy);
        return rc;
      }
    }
    return VKIP_OK;
  }
};

// The output fields the cleanup engines share: a bitmap record for the
// removed area (filled only when asked for with flag 0x4) and the GDI region
// (flag 0x2), deleted after each call.
template <class Record>
struct CleanupOutputs {
  // The options record keeps the address of this holder's bitmap, so the object has to stay where
  // it is and live through the engine calls. The rows create it after the options and before the
  // first call.
  vkiptest::BitmapHolder regionCopy;
  explicit CleanupOutputs(Record& o) : record(o) {
    o._bitmapRegion = regionCopy.get();
    o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  }
  // Releases what a call handed back.
  void Drop() {
    // The handle exists when the engine was asked for a region and made one. The line and file
    // arguments go with the tracked delete, as they do with FreeMemory elsewhere in the rows.
    if (record._hRgn) DeleteTrackedObject(record._hRgn, __LINE__, __FILE__);
    // Clearing the handle makes a second Drop harmless. That happens in the line row, which drops
    // after each direction and then once more through the destructor.
    record._hRgn = nullptr;
    regionCopy.reset();
  }
  // The rows declare the options record before this object, so the object is destroyed first and
  // the reference still names a live record here. Swapping the two declarations would break that.
  ~CleanupOutputs() { Drop(); }
  Record& record;
};

// Records every border or line an engine finds, for the report.
struct Finds {
  // Holds the items joined by commas, without the enclosing brackets; the rows add those when they
  // put the text into the report. An engine that finds nothing thus gives [] and a count of 0.
  std::string json;
  int count = 0;
  void Add(const std::string& item) {
    // The test reads the count before it is raised: the first item gets no separator and later
    // ones get a comma. After n items the count is n.
    json += (count++ ? ", " : "") + item;
  }
};

// The engine's callback for a border: it turns one find into a JSON object. The row passes the
// address of its Finds as user data, which is how a plain function reaches the row's local; the
// region handle is not used.
int VKAPI CountBorder(HRGN, int side, RECT* bounds, void* userData) {
  // Indexed by the side flag itself, with the same values as the sides option of the border row: 1
  // left, 2 right, 4 top, 8 bottom. The positions between them are combinations or unused and hold
  // empty names.
  static const char* const kSides[] = {"", "left", "right", "", "top", "", "", "", "bottom"};
  Finds* f = static_cast<Finds*>(userData);
  // The range test comes before the lookup, as the table ends at index 8. A value outside it gives
  // an empty name and the bounds are still recorded.
  const char* name = side >= 0 && side <= 8 ? kSides[side] : "";
  f->Add("{\"side\": \"" + std::string(name) + "\", \"bounds\": [" + std::to_string(bounds->left) + ", " +
         std::to_string(bounds->top) + ", " + std::to_string(bounds->right) + ", " +
         std::to_string(bounds->bottom) + "]}");
  return 1;
}

// The counterpart of CountBorder for the line row, with the same user data. The two directions of
// that row use one Finds, so their lines follow each other in one list, and an item does not say
// which direction it came from.
int VKAPI CountLine(HRGN, int topRow, int leftColumn, int length, void* userData) {
  static_cast<Finds*>(userData)->Add("{\"top\": " + std::to_string(topRow) + ", \"left\": " +
                                     std::to_string(leftColumn) + ", \"length\": " + std::to_string(length) + "}");
  return 1;
}

// Four corners as eight ints from two "l,t,r,b" items ("x0,y0,x1,y1;x2,y2,x3,y3");
// without the option, the page's rectangle inset by a tenth.
void CornersOption(Job& j, const char* name, int32_t c[8]) {
  // The option parser knows items of four numbers, so two corners travel in one RECT: left, top is
  // the first point and right, bottom the second.
  const std::vector<RECT> r = j.options.Rects(name);
  if (r.empty()) {
    const int32_t w = j.image->pixelWidth, h = j.image->pixelHeight;
    // The default goes clockwise from the top left. On a 600 x 800 page it is (60,80), (539,80),
    // (539,719), (60,719); the -1 keeps the right and bottom corners the same distance from the
    // last column and row as the others from the first.
    const int32_t d[8] = {w / 10, h / 10, w - 1 - w / 10, h / 10, w - 1 - w / 10, h - 1 - h / 10, w / 10, h - 1 - h / 10};
    std::copy(d, d + 8, c);
    return;
  }
  // One item would fill half of the corners and three would leave some over, so any other count is
  // treated as a bad command line before an engine sees the page.
  if (r.size() != 2) throw vkipcli::UsageError(std::string(name) + " takes two items of four numbers (eight corner values)");
  // The order typed is kept: corners=1,2,3,4;5,6,7,8 gives c = 1,2,3,4,5,6,7,8, that is the points
  // (1,2), (3,4), (5,6) and (7,8). Nothing here sorts the points or checks the shape they make.
  const int32_t d[8] = {r[0].left, r[0].top, r[0].right, r[0].bottom, r[1].left, r[1].top, r[1].right, r[1].bottom};
  std::copy(d, d + 8, c);
}

// Point pairs "x1,y1,x2,y2;..." into two lists; one pair (0, 0) - (0, 0)
// without the option.
void PairsOption(Job& j, std::vector<POINT>* first, std::vector<POINT>* second) {
  std::vector<RECT> r = j.options.Rects("pairs");
  // Makes sure that the lists have at least one entry, as the callers pass their data pointers
  // together with the size.
  if (r.empty()) r.push_back({0, 0, 0, 0});
  for (const RECT& p : r) {
    // A RECT is used here as a carrier for two points: left, top goes to the first list and right,
    // bottom to the second. One entry is added to both lists per item, so they stay equally long
    // and index i names the same pair in both.
    first->push_back({p.left, p.top});
    second->push_back({p.right, p.bottom});
  }
}

// Writes the coefficients of a transform as a JSON array; n must not exceed the length of v. Nine
// significant digits are enough to read a 32-bit float back to the same value.
std::string FloatList(const float* v, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    // Large enough for a separator and one number: the longest form of %.9g for a float, such as
    // -1.23456789e-38, has 15 characters, and the comma and space add two.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.9g", i ? ", " : "", v[i]);
    s += buf;
  }
  return s + "]";
}

// The points of a correlation search as [[x, y], ...] (with the template
// index when given).
void ReportPoints(Job& j, const std::vector<POINT>& points, const uint32_t* indexes, int count) {
  // The list is built for the first count entries, so the count must not exceed the vectors. The
  // correlation rows pass 0 when the search failed, which gives an empty list rather than the
  // unused room of their vectors.
  std::string list = "[";
  for (int i = 0; i < count; ++i) {
    list += (i ? ", [" : "[") + std::to_string(points[(size_t)i].x) + ", " + std::to_string(points[(size_t)i].y);
    // With template indexes an entry has three numbers: a find at (5, 9) of template 2 is written
    // [5, 9, 2]; without them it is [5, 9].
    if (indexes) list += ", " + std::to_string(indexes[i]);
    list += "]";
  }
  j.report.Int("count", count);
  j.report.Raw("points", list + "]");
}

// Shared by the deskew row, which passes no extra flags, and the skew row, which passes 0x1 so
// that the angle is measured. One table of flag names serves both.
int Deskew(Job& j, uint32_t extraFlags) {
  const uint32_t fill = (uint32_t)j.options.Int("fill", 0xFFFFFF);
  // The extra flags are or-ed in after the option has been read, so the caller's bits hold
  // whatever the user wrote. With flags=lines the skew row passes 0x02000000 | 0x1 = 0x02000001.
  const uint32_t flags = j.options.Flags("flags", 0, {{"measure", 0x1},
                                                      {"background", 0x10},
                                                      {"keep-small", 0x100},
                                                      {"bilinear", 0x1000},
                                                      {"bicubic", 0x2000},
                                                      {"thicken", 0x10000},
                                                      {"fast-1bit", 0x100000},
                                                      {"lines", 0x02000000},
                                                      {"no-border", 0x10000000},
                                                      {"document", 0x20000000}}) |
                         extraFlags;
  int32_t angle = 0;
  const int rc = V_DeskewBitmap(j.image, &angle, fill, flags);
  // The angle is in hundredths of a degree and is reported twice, as it came and as degrees: -250
  // becomes -2.5. It starts at 0, and the two values are added before the row's code is known to
  // the caller.
  j.report.Int("angle", angle);
  j.report.Number("degrees", angle / 100.0);
  return rc;
}

// ---------------------------------------------------------------- tables

// n points (x, y) from an option "x,y;x,y;..." (n 0: any number of them).
std::vector<POINT> PointList(vkipcli::Options& o, const std::string& name, size_t n) {
  // The text is parsed here because the points come in twos, while Rects reads items of four
  // numbers.
  std::vector<POINT> points;
  const std::string text = o.String(name, "");
  size_t i = 0;
  // Cuts the text at the semicolons. The last item has none, so its end is the text's length and
  // the loop stops after it. A semicolon at the very end is accepted, as nothing follows it, but
  // an empty item between two semicolons fails the scan below.
  while (i < text.size()) {
    size_t end = text.find(';', i);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(i, end - i);
    long x = 0, y = 0;
    char tail = 0;
    // The %c after the second number catches leftovers. For 3,4 the scan fills two fields and is
    // accepted; for 3,4x it fills three and for 3 alone it fills one, and both are refused.
    if (std::sscanf(item.c_str(), "%ld,%ld%c", &x, &y, &tail) != 2)
      throw vkipcli::UsageError(name + "=" + text + ": points are x,y pairs separated by ';'");
    points.push_back(POINT{(LONG)x, (LONG)y});
    i = end + 1;
  }
  // An empty list is refused whatever n is, so the callers can pass the data pointer without a
  // test. find-transform asks for exactly 3 points, mark-centres passes 0 and takes one or more.
  if (points.empty() || (n && points.size() != n))
    throw vkipcli::UsageError(name + " takes " + (n ? std::to_string(n) : std::string("one or more")) + " x,y points");
  return points;
}

// The zone reading rows: one flags word for all zones, or the same word in
// a flags array of one entry per zone.
int ReadOmrZones(Job& j, bool perZone) {
  // Used by omr-read and omr-read-each, which differ in how the flags reach the engine. As both
  // build the same zones, their reports can be compared directly for the same options.
  std::vector<RECT> rects = j.options.Rects("zones");
  if (rects.empty()) rects.push_back(WholePage(j.image));
  std::vector<OmrZoneRecord> zones;
  // The two zeros are the state and the confidence, which the engine is to fill in place. They are
  // reported after the call whatever its code, so the initial values show when it did not get that
  // far.
  for (const RECT& r : rects) zones.push_back(OmrZoneRecord{VKIP_OMR_ZONE_RECORD_SIZE, r, 0, 0});
  const int32_t flags = (int32_t)j.options.Int("flags", 0);
  // One copy of the word per zone, as V_IntOMR takes an array parallel to the zones. It is built
  // for both routes, and V_OMR is given the single word.
  const std::vector<int32_t> each(zones.size(), flags);
  const int rc = perZone ? V_IntOMR(j.image, zones.data(), (uint32_t)zones.size(), each.data())
                         : V_OMR(j.image, zones.data(), (uint32_t)zones.size(), flags);
  std::string states = "[", confidences = "[";
  for (size_t k = 0; k < zones.size(); ++k) {
    states += (k ? ", " : "") + std::to_string(zones[k]._nState);
    confidences += (k ? ", " : "") + std::to_string(zones[k]._uConfidence);
  }
  j.report.Raw("states", states + "]");
  j.report.Raw("confidences", confidences + "]");
  return rc;
}

// [[x, y], ...] of the first n points.
std::string PointsJson(const POINT* points, size_t n) {
  // With n = 0 the result is [] and the pointer is not read, which the callers use to report an
  // empty list after a failed call.
  std::string json = "[";
  for (size_t i = 0; i < n; ++i)
    json += (i ? ", [" : "[") + std::to_string(points[i].x) + ", " + std::to_string(points[i].y) + "]";
  return json + "]";
}

// Operations that change the page: one row per operation, in alphabetical
// order. To add an export, add one row, reading its parameters from
// j.options with the library's defaults, e.g.
//   {"median", "V_MedianFilterBitmap", "size=3",
//    [](Job& j) { return (int)V_MedianFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
// A row that also reports values adds them to j.report (printed as JSON); a
// row that calls several exports names the others in a fifth field and
// passes their answers through j.Step.
const Operation kOperations[] = {
    {"adaptive-wiener", "V_BitmapAdaptiveWienerFilter", "window=5 noise=0",
     [](Job& j) {
       return (int)V_BitmapAdaptiveWienerFilter(j.image, (int)j.options.Int("window", 5),
                                                j.options.Double("noise", 0), 0);
     }},
    {"align", "V_AlignImages",
     "template=FILE pairs=0,0,0,0 {reference x,y then template x,y; pairs joined by ;} size=0 {0 automatic, 1..4}",
     [](Job& j) {
       BitmapRecord* templ = j.Load("template");
       // The points of the page and of the template are read as pairs, so both vectors have the
       // same length and one count describes them.
       std::vector<POINT> ref, tmpl;
       PairsOption(j, &ref, &tmpl);
       // The export writes into a record that the row supplies, so the record must state its own
       // size before the call. The other rows that fill j.result without first creating an image
       // in it do the same where the export takes no size argument.
       j.result->recordSize = VKIP_BITMAP_RECORD_SIZE;
       return (int)V_AlignImages(j.image, templ, j.result.get(), ref.data(), tmpl.data(), (int32_t)ref.size(),
                                 (int32_t)j.options.Int("size", 0));
     }},
    {"anisotropic", "V_AnisotropicDiffusionBitmap",
     "iterations=1 inner=1 step=0.5 along=0.5 across=1 contrast=1 save=iterations",
     [](Job& j) {
       // Read first because it is also the default of save: iterations=4 without save passes 4 for
       // both.
       const uint32_t iterations = (uint32_t)j.options.Int("iterations", 1);
       return (int)V_AnisotropicDiffusionBitmap(
           j.image, iterations, (uint32_t)j.options.Int("inner", 1), (float)j.options.Double("step", 0.5),
           (float)j.options.Double("along", 0.5), (float)j.options.Double("across", 1),
           (float)j.options.Double("contrast", 1), (uint32_t)j.options.Int("save", iterations), 0);
     }},
    {"apply-transform", "V_ApplyTransformationParameters", "tx=0 ty=0 angle=0 xscale=100 yscale=100 flags=1",
     [](Job& j) {
       return (int)V_ApplyTransformationParameters(j.image, (int)j.options.Int("tx", 0), (int)j.options.Int("ty", 0),
                                                   (int)j.options.Int("angle", 0), (int)j.options.Int("xscale", 100),
                                                   (int)j.options.Int("yscale", 100), (uint32_t)j.options.Int("flags", 1));
     }},
    {"auto-line", "V_AutoLineRemove", "", [](Job& j) { return (int)V_AutoLineRemove(j.image); }},
    {"autobinarize", "V_AutoBinarizeBitmap",
     "value=0 flags=0 {long,short,prepare,level,percentile,rank,prepass-only}",
     [](Job& j) {
       const uint32_t value = (uint32_t)j.options.Int("value", 0);
       return (int)V_AutoBinarizeBitmap(j.image, value,
                                        j.options.Flags("flags", 0, {{"long", 0x02},
                                                                     {"short", 0x01},
                                                                     {"prepare", 0x04},
                                                                     {"level", 0x10},
                                                                     {"percentile", 0x20},
                                                                     {"rank", 0x40},
                                                                     {"prepass-only", 0x80}}));
     }},
    {"autosplit", "V_AutoPageSplitter", "",
     [](Job& j) {
       // The column is printed as a line of text and only after success, so a failing call does
       // not show the initial 0 as a result.
       int split = 0;
       const int r = V_AutoPageSplitter(j.image, nullptr, &split);
       if (r == VKIP_OK) std::printf("split column %d\n", split);
       return r;
     }},
    {"autotrim", "V_AutoTrimBitmap", "threshold=128",
     [](Job& j) { return (int)V_AutoTrimBitmap(j.image, (int)j.options.Int("threshold", 128), 0); }},
    {"background", "V_BackGroundColorDetection", "left=0 top=0 right=-1 bottom=-1",
     [](Job& j) {
       // A COLORREF has red in its lowest byte, so the six hex digits are printed in the order
       // blue, green, red: pure red appears as 0x0000FF.
       COLORREF c = 0;
       // The four sides are separate options. Right and bottom default to the last column and row,
       // so on a 600 x 800 page the whole-page default is 0,0,599,799.
       const int r = V_BackGroundColorDetection(
           j.image, (int)j.options.Int("left", 0), (int)j.options.Int("top", 0),
           (int)j.options.Int("right", j.image->pixelWidth - 1), (int)j.options.Int("bottom", j.image->pixelHeight - 1), &c, 0);
       if (r == VKIP_OK) std::printf("background 0x%06X\n", (unsigned)c);
       return r;
     }},
    {"barcode-areas", "V_FindBarcodeCandidateAreas", "min=250 max=-1 confidence=0",
     [](Job& j) {
       BarcodeCandidateOptions o{VKIP_BARCODE_OPTIONS_SIZE, 0, 0xFFFFFF, 40.0, 250.0, -1.0, 0, 1, 0};
       // The record is first filled by position, then the three fields that have an option are
       // overwritten. The sizes are read as whole numbers and stored as doubles.
       o.dMinSize = (double)j.options.Int("min", 250);
       o.dMaxSize = (double)j.options.Int("max", -1);
       o.nMinConfidence = (int32_t)j.options.Int("confidence", 0);
       // The empty record matters to the loop below, which runs without a test of the code: as
       // long as the call stores no areas the count is 0 and nothing is printed.
       BarcodeCandidateResult res{VKIP_BARCODE_RESULT_SIZE, nullptr, 0};
       const int r = V_FindBarcodeCandidateAreas(j.image, &o, &res);
       for (uint32_t i = 0; i < res.uCount; ++i) {
         const BarcodeCandidateArea& a = res.pAreas[i];
         std::printf("area %d,%d,%d,%d square %d,%d,%d,%d confidence %.1f\n", (int)a.rcArea.left,
                     (int)a.rcArea.top, (int)a.rcArea.right, (int)a.rcArea.bottom, (int)a.rcSquare.left,
                     (int)a.rcSquare.top, (int)a.rcSquare.right, (int)a.rcSquare.bottom, a.dConfidence);
       }
       // The areas are printed before this, since the call releases the array they are read from.
       // It runs after a failed search too.
       V_FreeBarcodeCandidateAreas(&res);
       return r;
     },
     "V_FreeBarcodeCandidateAreas"},
    {"barcode-zone", "V_AnalyzeBarcode2",
     "flags=0 {document 0x2: document binarizer first; passes 0x4: binarized versions to a reader; coarse 0x8}",
     [](Job& j) {
       // Bit 0x4 is also looked at here: it selects the export. With it the row calls
       // V_AnalyzeBarcode2 and supplies a reader, without it V_AnalyzeBarcode, which takes none.
       const uint32_t flags =
           j.options.Flags("flags", 0, {{"document", 0x2}, {"passes", 0x4}, {"coarse", 0x8}});
       int type = 0;
       RECT zone = {0, 0, 0, 0};
       int rc;
       if (flags & 0x4) {
         // A reader that never reads: every version is handed over.
         struct Passes {
           // The state of the reader callback. A lambda used as a plain function pointer cannot
           // capture, so the row passes the address of this struct as user data.
           int count = 0;
           RECT last = {0, 0, 0, 0};
         } passes;
         BarcodeZoneCallback reader = [](BitmapRecord*, RECT* z, void* user) -> int {
           Passes* p = static_cast<Passes*>(user);
           ++p->count;
           // Copies the rectangle rather than keeping the pointer, as the row reports it after the
           // call has returned. A later version overwrites it, so passZone is the zone of the last
           // version handed over.
           p->last = *z;
           return 1;
         };
         rc = V_AnalyzeBarcode2(j.image, &type, &zone, reader, &passes, flags);
         j.report.Int("passes", passes.count);
         j.report.Rect("passZone", passes.last);
       } else {
         rc = V_AnalyzeBarcode(j.image, &type, &zone, flags);
       }
       // Type and zone come back through the same two variables on both routes, so they are
       // reported once here. The number of passes and the last pass zone exist for the callback
       // route alone.
       j.report.Int("type", type);
       j.report.Rect("zone", zone);
       return rc;
     },
     "V_AnalyzeBarcode"},
    {"bicubic", "V_IntBicubicResampleBitmap", "ratio=2 {2,1.5} height=ratio*height",
     [](Job& j) {
       const double ratio = j.options.Double("ratio", 2);
       // The factor 1.5 is done in whole numbers and rounds down, the others round to nearest: a
       // width of 601 gives 601 * 3 / 2 = 901, where rounding 901.5 would give 902.
       const long width = ratio == 1.5 ? j.image->pixelWidth * 3L / 2 : std::lround(j.image->pixelWidth * ratio);
       // The height may be set apart from the ratio; without the option it is the rounded product.
       // The engine gets no ratio, so the size of the target record is what tells it how far to
       // enlarge.
       const long height = j.options.Int("height", std::lround(j.image->pixelHeight * ratio));
       // Checked before the casts to 32 bits and before memory is asked for. A ratio of 0 gives a
       // width of 0 and stops here as a bad command line.
       if (width < 1 || height < 1 || width > 1 << 20 || height > 1 << 20)
         throw vkipcli::UsageError("ratio and height must give a size between 1 and 2^20");
       // The target has to exist before the resampling call, which takes just the two records. It
       // is made as an 8-bit image.
       const int made = CreateImage(j.result.get(), VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, (int32_t)width,
                                    (int32_t)height, 8, 2, nullptr, 1, nullptr, 0);
       if (made != VKIP_OK) return made;
       // The resolution is scaled with the size so that the page keeps its physical measures: 300
       // dpi at ratio 2 becomes 600. The vertical value uses the real height, so 800 rows made
       // 1200 turn 300 into 450, and the test avoids a division by zero on a page without rows.
       j.result->dpiX = (int32_t)std::lround(j.image->dpiX * ratio);
       j.result->dpiY = (int32_t)(j.image->pixelHeight ? j.image->dpiY * height / j.image->pixelHeight : 0);
       return (int)V_IntBicubicResampleBitmap(j.image, j.result.get());
     }},
    {"binarize", "V_AutoDocumentBinarization", "",
     [](Job& j) { return (int)V_AutoDocumentBinarization(j.image); }},
    {"binarize-grey", "V_IntModAutoDocumentBinarization", "tiles=0 prepass=1 peaktest=0",
     [](Job& j) {
       return (int)V_IntModAutoDocumentBinarization(j.image, (int)j.options.Int("tiles", 0),
                                                    (int)j.options.Int("prepass", 1),
                                                    (int)j.options.Int("peaktest", 0));
     }},
    {"binarize-zones", "V_BinarizeZones", "zones=whole-page {l,t,r,b;l,t,r,b...}",
     [](Job& j) {
       // Reads the zones as rectangles and falls back to the full page, so the engine is called
       // with at least one zone.
       std::vector<RECT> zones = j.options.Rects("zones");
       if (zones.empty()) zones.push_back(WholePage(j.image));
       return (int)V_BinarizeZones(j.image, zones.data(), (int)zones.size(), 0);
     }},
    {"border", "V_BorderRemoveBitmap",
     "sides=left,right,top,bottom percent=20 noise=3 variance=3 flags=variance {find-only,variance,page-region}",
     [](Job& j) {
       BorderRemoveOptions o{};
       o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
       // The default 0x800 is the variance flag, so the variance value read below goes with it.
       // Giving flags= replaces the default: flags=find-only passes 0x10 without 0x800.
       o._uFlags = j.options.Flags("flags", 0x800, {{"find-only", 0x10}, {"variance", 0x800}, {"page-region", 0x1000}});
       o._uBorderToRemove =
           j.options.Flags("sides", 15, {{"left", 1}, {"right", 2}, {"top", 4}, {"bottom", 8}});
       o._iBorderPercent = (int32_t)j.options.Int("percent", 20);
       o._iWhiteNoiseLength = (int32_t)j.options.Int("noise", 3);
       o._iVariance = (int32_t)j.options.Int("variance", 3);
       // Stores the address of its bitmap in the options, so it has to be built before the call;
       // its destructor releases what the call handed back.
       CleanupOutputs<BorderRemoveOptions> outputs(o);
       Finds found;
       const int rc = V_BorderRemoveBitmap(j.image, &o, &CountBorder, &found, 0);
       j.report.Int("count", found.count);
       j.report.Raw("borders", "[" + found.json + "]");
       return rc;
     }},
    {"business-card-prep", "V_PreprocessBusinessCard", "keep=0 (1 keeps the size)",
     [](Job& j) { return (int)V_PreprocessBusinessCard(j.image, (int)j.options.Int("keep", 0)); }},
    {"business-card-zoning", "V_BusinessCardZoning",
     "smallest=8 largest=0 flags=0 {untangle=1 keep-tall=2 upright=4 strict=8; untangle replaces the page}",
     [](Job& j) {
       // Starts empty so that the loop over the zones and the free call below also work when the
       // engine stops early and stores nothing.
       CardZoneList list{};
       int median = 0;
       const uint32_t flags = j.options.Flags("flags", 0, {{"untangle", 1}, {"keep-tall", 2}, {"upright", 4},
                                                           {"strict", 8}});
       const int rc = V_BusinessCardZoning(j.image, (int)j.options.Int("smallest", 8), (int)j.options.Int("largest", 0),
                                           &list, &median, (int)flags);
       std::vector<RECT> kept;
       int chars = 0;
       for (int z = 0; z < list._outRCCount; ++z)
         if (!list.zones[z]._isDeleted) {
           kept.push_back(list.zones[z]._mainRC);
           chars += list.zones[z]._charsCount;
         }
       j.report.Int("zones", (long long)kept.size());
       j.report.Int("chars", chars);
       j.report.Int("rotated", list._isRotated);
       j.report.Number("deskewRatio", list._deskewRatio);
       j.report.Int("medianHeight", median);
       j.report.Rects("lines", kept.data(), (int)kept.size());
       // The rectangles were copied into the vector and the other values are in the report by now;
       // nothing from the list may be read after this call.
       FreeZoneList(&list);
       return rc;
     }},
    {"card-clean-up", "CleanUpInBetweenNoises", "smallest=8 largest=0 (the card zoned first; the page must be 8-bit grey)",
     [](Job& j) {
       CardZoneList list{};
       // The clean-up needs the zones of the card, so the zoning runs first on the same page and
       // fills the list that the next call takes. If it fails, the clean-up is left out and its
       // code becomes the row's answer.
       int rc = j.Step("V_IDCardZoning", V_IDCardZoning(j.image, (int)j.options.Int("smallest", 8),
                                                        (int)j.options.Int("largest", 0), 0, 0, &list, nullptr));
       if (rc == VKIP_OK) rc = CleanUpInBetweenNoises(j.image, &list);
       int kept = 0;
       // Counted after both calls, so zones marked as deleted by then are not in the number, and
       // before the list is freed.
       for (int z = 0; z < list._outRCCount; ++z) kept += list.zones[z]._isDeleted ? 0 : 1;
       FreeZoneList(&list);
       j.report.Int("zones", kept);
       return rc;
     },
     "V_IDCardZoning"},
    {"cheque-clean", "V_CleanImageForBankChecks", "(keeps the cheque's dominant text lines; the page becomes 8-bit grey)",
     [](Job& j) { return (int)V_CleanImageForBankChecks(j.image); }},
    {"clahe", "V_CLAHE", "alpha=0.4 tiles=8 clip=0.01 bin=256 target=rayleigh {rayleigh,exponential,uniform,sigmoid}",
     [](Job& j) {
       return (int)V_CLAHE(j.image, (float)j.options.Double("alpha", 0.4), (uint32_t)j.options.Int("tiles", 8),
                           (float)j.options.Double("clip", 0.01), (uint32_t)j.options.Int("bin", 256),
                           j.options.Flags("target", VKIP_CLAHE_RAYLEIGH,
                                           {{"rayleigh", VKIP_CLAHE_RAYLEIGH},
                                            {"exponential", VKIP_CLAHE_EXPONENTIAL},
                                            {"uniform", VKIP_CLAHE_UNIFORM},
                                            {"sigmoid", VKIP_CLAHE_SIGMOID}}));
     }},
    {"clean-field", "V_CleanUpFormRecognitionField", "(frames erased; reports whether the field reads as text)",
     [](Job& j) {
       int text = 0;
       const int rc = V_CleanUpFormRecognitionField(j.image, &text);
       j.report.Bool("text", text != 0);
       return rc;
     }},
    {"cmc7-rebuild", "V_ReconstructCMC7", "(the page taken as one code band, rebuilt as bars)",
     [](Job& j) {
       // All three outputs start at 0 and are printed whatever the answer is, so a failed call
       // that stored nothing prints zeros and the code is reported separately.
       double mean = 0;
       int count = 0, height = 0;
       const int r = V_ReconstructCMC7(j.image, &mean, &count, &height, 0);
       std::printf("characters %d, mean width %.1f, band height %d\n", count, mean, height);
       return r;
     }},
    {"colorize-gray", "V_ColorizeGrayBitmap", "(built-in table)",
     [](Job& j) { return (int)V_ColorizeGrayBitmap(j.result.get(), j.image, nullptr, 0, 0); }},
    {"compare", "V_CompareBitmap",
     "modified=FILE threshold=32 reference-back=0xFFFFFF reference-fore=0 modified-back=0xFFFFFF modified-fore=0 "
     "external=0x808080 background=0xFFFFFF match=0 addition=0x00C000 deletion=0x0000FF change=0xFF0000",
     [](Job& j) {
       BitmapRecord* modified = j.Load("modified");
       CompareOptions o{};
       // Here the field that states the record's size is called size; most of the option records
       // in these rows call it recordSize. It is set right after the zero fill, before the other
       // fields.
       o.size = VKIP_COMPARE_OPTIONS_SIZE;
       o._uThreshold = (uint32_t)j.options.Int("threshold", 32);
       o._crReferenceBackground = (COLORREF)j.options.Int("reference-back", 0xFFFFFF);
       o._crReferenceForeground = (COLORREF)j.options.Int("reference-fore", 0);
       o._crModifiedBackground = (COLORREF)j.options.Int("modified-back", 0xFFFFFF);
       o._crModifiedForeground = (COLORREF)j.options.Int("modified-fore", 0);
       // The six output colours paint the six classes in the order of ReportCompareClasses. As
       // COLORREF values have red lowest, the defaults are a green addition (0x00C000), a red
       // deletion (0x0000FF) and a blue change (0xFF0000).
       o._crOutputExternal = (COLORREF)j.options.Int("external", 0x808080);
       o._crOutputBackground = (COLORREF)j.options.Int("background", 0xFFFFFF);
       o._crOutputMatch = (COLORREF)j.options.Int("match", 0);
       o._crOutputAddition = (COLORREF)j.options.Int("addition", 0x00C000);
       o._crOutputDeletion = (COLORREF)j.options.Int("deletion", 0x0000FF);
       o._crOutputChange = (COLORREF)j.options.Int("change", 0xFF0000);
       j.result->recordSize = VKIP_BITMAP_RECORD_SIZE;
       const int rc = V_CompareBitmap(j.image, modified, j.result.get(), nullptr, &o);
       // The classes are counted in the result bitmap, which holds a comparison only after
       // success. The count relies on the 3-bit pixels the comparison makes.
       if (rc == VKIP_OK) ReportCompareClasses(j);
       return rc;
     }},
    {"content-bound", "V_ExtractObjects_CalcContentBound", "left=0 top=0 right=100 bottom=100 margin=0",
     [](Job& j) {
       ExtractObjectsOptions o{};
       o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
       o._uFlags = 0x6;
       ExObjData* d = nullptr;
       // The bound is computed from extracted objects and not from the page, so the extraction
       // comes first and its data is passed to the calls that follow. A failure here ends the row
       // before they run.
       int r = V_ExtractObjectsBitmap(j.image, &o, &d);
       if (r != VKIP_OK) return r;
       // Input and output in one record: the first rectangle is the area asked about, from the
       // four options, and the second, set to zero, receives the bound of its content.
       ContentBoundRecord rec{VKIP_CONTENT_BOUND_RECORD_SIZE,
                              {(LONG)j.options.Int("left", 0), (LONG)j.options.Int("top", 0),
                               (LONG)j.options.Int("right", 100), (LONG)j.options.Int("bottom", 100)},
                              {0, 0, 0, 0}};
       ContentBoundOptions c{VKIP_CONTENT_BOUND_OPTIONS_SIZE, VKIP_CONTENT_OPTIMIZED, nullptr, nullptr, 0,
                             (int32_t)j.options.Int("margin", 0)};
       r = V_ExtractObjects_CalcContentBound(d, &rec, 1, &c);
       if (r == VKIP_OK)
         std::printf("content %d,%d,%d,%d\n", (int)rec._Content.left, (int)rec._Content.top,
                     (int)rec._Content.right, (int)rec._Content.bottom);
       // Takes the object data and the options of the bound call, so it has to run before the data
       // is freed on the next line. Both run whether or not the bound was found.
       V_ExtractObjects_ClearInternalCache(d, &c);
       V_ExtractObjects_FreeData(&d);
       return r;
     },
     "V_ExtractObjects_ClearInternalCache V_ExtractObjects_FreeData"},
    {"copy", "-", "", [](Job&) { return (int)VKIP_OK; }},
    {"country-flag", "V_DetectCountryFlag",
     "flag=0,0,0,0 {l,t,r,b; equal left and right: searched} reference=0 (the page becomes the flag crop)",
     [](Job& j) {
       // The rectangle is passed by address and reported after the call, so a search started with
       // equal left and right can show the place it found.
       RECT flag = j.options.Rect("flag", RECT{0, 0, 0, 0});
       RECT* emblem = nullptr;
       int count = 0;
       const int rc = V_DetectCountryFlag(j.image, &flag, &emblem, &count, (int)j.options.Int("reference", 0));
       // The first emblem is reported, or zeros when none was handed back. The value is copied
       // into the report before the memory is released on the next line.
       j.report.Rect("flag", flag);
       j.report.Rect("emblem", emblem ? *emblem : RECT{0, 0, 0, 0});
       if (emblem) FreeMemory(emblem, __LINE__, __FILE__);
       return rc;
     }},
    {"deskew", "V_DeskewBitmap",
     "fill=0xFFFFFF flags=0 {measure,background,keep-small,bilinear,bicubic,thicken,fast-1bit,lines,no-border,document}",
     [](Job& j) { return Deskew(j, 0); }},
    {"deskeworient", "V_DetectBitmapDeskewOrientation", "deskewflags=0 fill=0xFFFFFF flags=0",
     [](Job& j) {
       // The deskew and orientation records are separate and each states its own size. They carry
       // the answers as well: the angle is read from the one and the orientation from the other
       // after the call.
       DeskewOptions d = {VKIP_DESKEW_OPTIONS_SIZE, (uint32_t)j.options.Int("deskewflags", 0), 0, 500, 10,
                          (uint32_t)j.options.Int("fill", 0xFFFFFF)};
       OrientationOptions o = {VKIP_ORIENTATION_OPTIONS_SIZE, 0, 0};
       const int r = V_DetectBitmapDeskewOrientation(j.image, &d, &o, (uint32_t)j.options.Int("flags", 0));
       if (r == VKIP_OK) std::printf("orientation %d angle %d\n", (int)o.orientation, (int)d.angle);
       return r;
     }},
    {"deskewrange", "V_DeskewBitmapExt", "range=500 resolution=10 fill=0xFFFFFF flags=0",
     [](Job& j) {
       int32_t angle = 0;
       // The range and the resolution of the search are options here, unlike the deskew row, where
       // the export takes neither.
       const int r = V_DeskewBitmapExt(j.image, &angle, (uint32_t)j.options.Int("range", 500),
                                       (uint32_t)j.options.Int("resolution", 10), (uint32_t)j.options.Int("fill", 0xFFFFFF),
                                       (uint32_t)j.options.Int("flags", 0));
       if (r == VKIP_OK) std::printf("angle %d\n", (int)angle);
       return r;
     }},
    {"despeckle", "V_DespeckleBitmap", "",
     [](Job& j) { return (int)V_DespeckleBitmap(j.image, 0); }},
    {"despecklen", "V_DespeckleN", "n=1", [](Job& j) { return (int)V_DespeckleN(j.image, (int)j.options.Int("n", 1)); }},
    {"detect-markers", "V_DetectFirstMarkers", "left=0 top=0 right=width-1 bottom=height-1 (prints the markers)",
     [](Job& j) {
       const RECT hint = {(LONG)j.options.Int("left", 0), (LONG)j.options.Int("top", 0),
                          (LONG)j.options.Int("right", j.image->pixelWidth - 1),
                          (LONG)j.options.Int("bottom", j.image->pixelHeight - 1)};
       // The export works on a list of frames, so the page is put into a list of one and named by
       // index 0. What the search reads is a copy; the page of the job is not in the list.
       VKImageList* list = CreateImageList();
       BitmapRecord copy{};
       int r = list ? DuplicateImage(&copy, j.image, VKB_BITMAP_RECORD_SIZE) : (int)VKIP_ERR_FAIL;
       if (r == VKIP_OK) r = ImageListAppend(list, &copy, VKB_BITMAP_RECORD_SIZE);  // the list owns the copy
       POINT a{}, b{};
       // The steps are chained on the code, so a failed copy or append skips the search and keeps
       // its own code. The two points start at zero and are printed only after success.
       if (r == VKIP_OK) r = V_DetectFirstMarkers(list, 0, &hint, &a, &b);
       if (r == VKIP_OK) std::printf("markers: (%ld, %ld) (%ld, %ld)\n", (long)a.x, (long)a.y, (long)b.x, (long)b.y);
       // Runs on every way through the row once the list exists and takes the appended copy with
       // it.
       if (list) DestroyImageList(list);
       return r;
     }},
    {"dft", "V_DFTBitmap", "channel=grey {grey,blue,green,red} display=log {log,magnitude,phase}",
     [](Job& j) { return Spectrum(j, false); },
     "V_AllocFTArray V_FTDisplayBitmap V_FreeFTArray"},
    {"dotfill", "V_DotFill", "", [](Job& j) { return (int)V_DotFill(j.image, j.image); }},
    {"dotremove", "V_DotRemoveBitmap", "flags=0 minw=1 minh=1 maxw=2 maxh=2",
     [](Job& j) {
       DotRemoveOptions o{};
       // The record is zeroed first, so the fields without an option, such as the region outputs,
       // stay empty. The row passes no callback either: the dots are removed without a report.
       o.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0);
       // The four limits describe a box for a dot's size: by default from 1 x 1 to 2 x 2 pixels.
       // They are passed on as given, without a test that the minimum is below the maximum.
       o._iMinDotWidth = (int)j.options.Int("minw", 1);
       o._iMinDotHeight = (int)j.options.Int("minh", 1);
       o._iMaxDotWidth = (int)j.options.Int("maxw", 2);
       o._iMaxDotHeight = (int)j.options.Int("maxh", 2);
       return (int)V_DotRemoveBitmap(j.image, &o, nullptr, nullptr, 0);
     }},
    {"expandpage", "V_ExpandPage", "", [](Job& j) { return (int)V_ExpandPage(j.image); }},
    {"extract-objects", "V_ExtractObjectsBitmap", "flags=0x6 max=0",
     [](Job& j) {
       ExtractObjectsOptions o{};
       o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0x6);
       o._MaxObjectCount = (int32_t)j.options.Int("max", 0);
       ExObjData* d = nullptr;
       const int r = V_ExtractObjectsBitmap(j.image, &o, &d);
       if (r != VKIP_OK) return r;
       // The data is a chain of results and each has its own object list, so one line is printed
       // per result.
       for (const ExObjResult* res = d->pHead; res; res = res->pNext)
         std::printf("objects: %u\n", res->pObjects->uCount);
       // The code of the free call is the row's answer, because the extraction is known to have
       // succeeded at this point.
       return (int)V_ExtractObjects_FreeData(&d);
     }},
    {"fft", "V_FFTBitmap", "channel=grey {grey,blue,green,red} pad=pow2 {pow2,square} display=log {log,magnitude,phase}",
     [](Job& j) { return Spectrum(j, true); },
     "V_AllocFTArray V_FTDisplayBitmap V_FreeFTArray"},
    {"filter-objects", "V_ExtractObjects_FilterList", "small=-1 large=-1 invert=0",
     [](Job& j) {
       ExtractObjectsOptions o{};
       o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
       o._uFlags = 0x6;
       ExObjData* d = nullptr;
       int r = V_ExtractObjectsBitmap(j.image, &o, &d);
       if (r != VKIP_OK) return r;
       // Any value of invert other than 0 sets the one flag bit. The limits small and large are
       // passed as they are, with -1 when they were not given.
       FilterListOptions f{VKIP_FILTER_LIST_OPTIONS_SIZE, j.options.Int("invert", 0) ? VKIP_FILTER_INVERT_RANGE : 0u,
                           nullptr, (int32_t)j.options.Int("small", -1), (int32_t)j.options.Int("large", -1)};
       // Filters the first result's list in place, so the count printed next is the number of
       // objects left. It has to be read before the data is freed.
       r = V_ExtractObjects_FilterList(d, d->pHead->pObjects, &f);
       if (r == VKIP_OK) std::printf("objects kept: %u\n", d->pHead->pObjects->uCount);
       V_ExtractObjects_FreeData(&d);
       return r;
     }},
    {"frequency-filter", "V_FrqFilterBitmap",
     "channel=grey pad=pow2 rect=middle-half {l,t,r,b inclusive} keep=rows-outside,columns-outside "
     "{rows-inside,rows-outside,columns-inside,columns-outside} scaling=clip {clip,stretch}",
     [](Job& j) {
       // Declared first so that all returns below free it. The transform it receives is changed in
       // place by the filter and then read by the inverse.
       FtArray ft;
       if (int rc = ForwardTransform(j, ft, true); rc != VKIP_OK) return rc;
       // The size comes from the array and not from the page because padding enlarges it: a 600 x
       // 800 page padded to powers of two has a 1024 x 1024 spectrum. The rect option is therefore
       // in coordinates of the spectrum.
       const int32_t w = (int32_t)ft.array->ftWidth, h = (int32_t)ft.array->ftHeight;
       RECT middle;
       middle.left = w / 4;
       middle.top = h / 4;
       // The right and bottom edges are inclusive, hence the -1: for 1024 columns the middle half
       // is 256 to 767, which is 512 columns. The max keeps the rectangle valid on tiny arrays;
       // for a width of 1 the product gives -1 and 0 is taken.
       middle.right = std::max(w / 4, 3 * w / 4 - 1);
       middle.bottom = std::max(h / 4, 3 * h / 4 - 1);
       const RECT rect = j.options.Rect("rect", middle);
       // The default 0x22 joins rows-outside (0x20) and columns-outside (0x02). The names are
       // bits, so a list such as keep=rows-inside,columns-inside gives 0x11.
       const uint32_t keep = j.options.Flags(
           "keep", 0x22, {{"rows-inside", 0x10}, {"rows-outside", 0x20}, {"columns-inside", 1}, {"columns-outside", 2}});
       // Works on the array alone; the page is still the original here. It changes when the
       // inverse transform writes the filtered spectrum back, so a failure at this step leaves the
       // pixels as they were.
       if (int rc = j.Step("V_FrqFilterBitmap", V_FrqFilterBitmap(ft.array, &rect, keep)); rc != VKIP_OK) return rc;
       return InverseTransform(j, ft);
     },
     "V_AllocFTArray V_FFTBitmap V_FreeFTArray"},
    {"frequency-mask", "V_FrqFilterMaskBitmap", "mask=FILE channel=grey pad=pow2 gate=0 scaling=clip",
     [](Job& j) {
       // Loaded before the transform, so a problem with the mask file shows before the costly part
       // of the work.
       BitmapRecord* mask = j.Load("mask");
       FtArray ft;
       if (int rc = ForwardTransform(j, ft, true); rc != VKIP_OK) return rc;
       const int gate = (int)j.options.Int("gate", 0);
       // The mask is applied to the spectrum, with the mask first and the array second. The array
       // is what carries the result on to the inverse transform.
       if (int rc = j.Step("V_FrqFilterMaskBitmap", V_FrqFilterMaskBitmap(mask, ft.array, gate, 0)); rc != VKIP_OK)
         return rc;
       return InverseTransform(j, ft);
     },
     "V_AllocFTArray V_FFTBitmap V_FreeFTArray"},
    {"halftone", "V_HalfToneBitmap",
     "type=clustered {clustered,dispersed,circle,rings,ellipse,random,lines,patterns} angle=4500 dimension=8 "
     "patterns=FILE (type patterns: a TIFF of dimension^2+1 pages)",
     [](Job& j) {
       // The number is used again below: 7 is the one type that needs pattern pages, so the
       // patterns option is read for it alone and counts as unread for the others.
       const int type = (int)j.options.Choice("type", 0, {{"clustered", 0},
                                                          {"dispersed", 1},
                                                          {"circle", 2},
                                                          {"rings", 3},
                                                          {"ellipse", 4},
                                                          {"random", 5},
                                                          {"lines", 6},
                                                          {"patterns", 7}});
       const int angle = (int)j.options.Int("angle", 4500);
       const int dimension = (int)j.options.Int("dimension", 8);
       // Declared outside the test so that the list lives until the call has returned. For the
       // other types it stays empty and the engine gets null in its place.
       PageList patterns;
       if (type == 7)
         if (int rc = patterns.Fill(j, "patterns"); rc != VKIP_OK) return rc;
       // For type 7 the help text asks for dimension^2 + 1 pages, 65 at the default dimension of
       // 8. The number of pages in the file is not compared with it here.
       return (int)V_HalfToneBitmap(j.image, type, angle, dimension, type == 7 ? patterns.list : nullptr, 0);
     }},
    {"halftone-pattern", "V_HalfTonePatternBitmap",
     "amplitude=100 frequency=2000 spoke-amplitude=0 spokes=0 spoke-angle=0 fore=0x202020 back=0xF0F0F0 "
     "type=grid {grid,lines,rings,ellipses}",
     [](Job& j) {
       return (int)V_HalfTonePatternBitmap(
           j.image, (uint32_t)j.options.Int("amplitude", 100), (uint32_t)j.options.Int("frequency", 2000),
           (uint32_t)j.options.Int("spoke-amplitude", 0), (uint32_t)j.options.Int("spokes", 0),
           (int)j.options.Int("spoke-angle", 0), (COLORREF)j.options.Int("fore", 0x202020),
           (COLORREF)j.options.Int("back", 0xF0F0F0),
           (int)j.options.Choice("type", 1, {{"grid", 1}, {"lines", 2}, {"rings", 3}, {"ellipses", 4}}));
     }},
    {"holepunch", "V_HolePunchRemoveBitmap", "flags=0 mincount=3 maxcount=3 location=1",
     [](Job& j) {
       HolePunchOptions o{};
       o.recordSize = VKIP_HOLE_PUNCH_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0);
       o._iMinHoleCount = (int)j.options.Int("mincount", 3);
       o._iMaxHoleCount = (int)j.options.Int("maxcount", 3);
       o._iLocation = (int)j.options.Int("location", 1);
       return (int)V_HolePunchRemoveBitmap(j.image, &o, nullptr, nullptr, 0);
     }},
    {"id-card-field", "V_BinarizeFilledIDCardField", "height=0 (expected text height; 0 not given)",
     [](Job& j) {
       // The export wants a place for this value, which the row neither prints nor reports.
       int value = 0;
       return (int)V_BinarizeFilledIDCardField(j.image, (int)j.options.Int("height", 0), &value);
     }},
    {"invert", "InvertBitmapData", "",
     [](Job& j) {
       // The export inverts bytes in memory and knows nothing of pages, so the row carries each
       // line through this buffer. Its length is the full stride, so bytes after the last pixel
       // are inverted as well.
       std::vector<uint8_t> row((size_t)j.image->rowStride);
       for (int y = 0; y < j.image->pixelHeight; ++y) {
         // Two conventions meet in this loop: the row functions answer below 1 on failure, while
         // the inversion is compared with VKIP_OK. On an error the lines already written stay
         // inverted.
         if (int rc = ReadImageRow(j.image, row.data(), y, j.image->rowStride); rc < 1) return rc;
         if (int rc = InvertBitmapData(row.data(), j.image->rowStride); rc != VKIP_OK) return rc;
         if (int rc = WriteImageRow(j.image, row.data(), y, j.image->rowStride); rc < 1) return rc;
       }
       return (int)VKIP_OK;
     }},
    {"invertedpage", "V_InvertedPageBitmap", "flags=0",
     [](Job& j) {
       // A separate flag tells whether the page was taken as inverted, so an ordinary page is a
       // success with 0 and not an error.
       int inverted = 0;
       const int r = V_InvertedPageBitmap(j.image, &inverted, (uint32_t)j.options.Int("flags", 0));
       if (r == VKIP_OK) std::printf("inverted %d\n", inverted);
       return r;
     }},
    {"invertedtext", "V_InvertedTextBitmap", "flags=0 minw=200 minh=100 minpct=50 maxpct=95",
     [](Job& j) {
       InvertedTextOptions o{};
       o.recordSize = VKIP_INVERTED_TEXT_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0);
       // The limits say which areas count: at least 200 wide and 100 high, with 50 to 95 percent
       // black. The upper limit leaves solid black areas out, and the lower one areas with too
       // little black to be an inverted background.
       o._iMinInvertWidth = (int)j.options.Int("minw", 200);
       o._iMinInvertHeight = (int)j.options.Int("minh", 100);
       o._iMinBlackPercent = (int)j.options.Int("minpct", 50);
       o._iMaxBlackPercent = (int)j.options.Int("maxpct", 95);
       return (int)V_InvertedTextBitmap(j.image, &o, nullptr, nullptr, 0);
     }},
    {"keystone", "V_Keystone", "corners=inset-tenth {x0,y0,x1,y1;x2,y2,x3,y3 in cyclic order}",
     [](Job& j) {
       int32_t c[8];
       CornersOption(j, "corners", c);
       // The corrected page goes into the result record, which must state its size first. The
       // source page is passed separately, before the corners.
       j.result->recordSize = VKIP_BITMAP_RECORD_SIZE;
       return (int)V_Keystone(j.image, c, j.result.get());
     }},
    {"lambda", "V_LambdaConnectedness", "lambda=500 (thousandths)",
     [](Job& j) { return (int)V_LambdaConnectedness(j.image, (uint32_t)j.options.Int("lambda", 500)); }},
    {"line", "V_LineRemoveBitmap",
     "direction=horizontal,vertical min-length=150 max-width=6 wall=8 wall-percent=40 gap=2 variance=0 "
     "flags=repair,gap {thousandths,find-only,repair,gap,variance}",
     [](Job& j) {
       // Bits 1 and 2 stand for horizontal and vertical, so the default 3 asks for both. The loop
       // below takes them one at a time.
       const uint32_t directions = j.options.Flags("direction", 3, {{"horizontal", 1}, {"vertical", 2}});
       LineRemoveOptions o{};
       o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
       // The default 0x600 is repair (0x200) with gap (0x400), the gap length being read below.
       // Giving flags= replaces both, so flags=find-only neither repairs nor bridges gaps.
       o._uFlags = j.options.Flags(
           "flags", 0x600, {{"thousandths", 0x1}, {"find-only", 0x10}, {"repair", 0x200}, {"gap", 0x400}, {"variance", 0x800}});
       o._iMinLineLength = (int32_t)j.options.Int("min-length", 150);
       o._iMaxLineWidth = (int32_t)j.options.Int("max-width", 6);
       o._iWall = (int32_t)j.options.Int("wall", 8);
       o._iMaxWallPercent = (int32_t)j.options.Int("wall-percent", 40);
       o._iGapLength = (int32_t)j.options.Int("gap", 2);
       o._iVariance = (int32_t)j.options.Int("variance", 0);
       // One object serves both passes, since the options record is the same. It must exist before
       // the first call, as it puts the address of the region bitmap into that record.
       CleanupOutputs<LineRemoveOptions> outputs(o);
       Finds found;
       int rc = VKIP_OK;
       // The engine takes one direction at a time.
       for (uint32_t direction : {1u, 2u}) {
         // Skips a direction that was not asked for, and the vertical pass when the horizontal one
         // failed, so the code returned is that of the first failure.
         if (!(directions & direction) || rc != VKIP_OK) continue;
         // The only field that changes between the passes. The vertical pass works on the page as
         // the horizontal one left it, so the order of the two directions is part of the result.
         o._uRemoveFlags = direction;
         rc = V_LineRemoveBitmap(j.image, &o, &CountLine, &found, 0);
         // Each call may hand back a region handle in the same field. Dropping it between the
         // passes keeps the second call from overwriting the first handle, which could not be
         // deleted any more.
         outputs.Drop();
       }
       // Counts the lines of both passes together. After a failure the lines found up to then are
       // still reported.
       j.report.Int("count", found.count);
       j.report.Raw("lines", "[" + found.json + "]");
       return rc;
     }},
    {"linear-modality", "V_ApplyLinearModalityLUT", "intercept=-1024 slope=1 flags=0x8",
     [](Job& j) {
       return (int)V_ApplyLinearModalityLUT(j.image, j.options.Double("intercept", -1024), j.options.Double("slope", 1),
                                            (uint32_t)j.options.Int("flags", 0x8));
     }},
    {"linear-voi", "V_ApplyLinearVOILUT", "centre=40 width=400 flags=0 (rendered to 8-bit grey)",
     [](Job& j) {
       const int r = V_ApplyLinearVOILUT(j.image, j.options.Double("centre", 40), j.options.Double("width", 400),
                                         (uint32_t)j.options.Int("flags", 0));
       // The window is a setting of the page: the voi-window row reads it back after the same
       // call. The conversion to 8-bit grey turns it into pixel values that an output file can
       // hold, and its code becomes the answer. If the window was refused, the page is not
       // converted.
       return r != VKIP_OK ? r : (int)ConvertToGray(j.image, 8);
     }},
    {"manual-perspective", "V_ManualPerspectiveDeskew",
     "source=inset-tenth target=upright {each x0,y0,x1,y1;x2,y2,x3,y3; upright: the source's bounding box from 0,0}",
     [](Job& j) {
       ManualDeskewCorners c{};
       int32_t s[8], t[8];
       CornersOption(j, "source", s);
       // Asked explicitly because CornersOption has its own default, the inset rectangle. That
       // would be the wrong fallback here, where the target depends on the source corners.
       if (j.options.Has("target")) {
         CornersOption(j, "target", t);
       } else {
         // The upright target has the size of the source's bounding box. With the default corners
         // on a 600 x 800 page, x runs from 60 to 539 and y from 80 to 719, so the target is 479
         // by 639.
         const int32_t w = std::max({s[0], s[2], s[4], s[6]}) - std::min({s[0], s[2], s[4], s[6]});
         const int32_t h = std::max({s[1], s[3], s[5], s[7]}) - std::min({s[1], s[3], s[5], s[7]});
         // Clockwise from the top left, in the same order as the default source. Corner i of the
         // source goes to corner i here, so a source typed in another order turns or mirrors the
         // page.
         const int32_t d[8] = {0, 0, w, 0, w, h, 0, h};
         std::copy(d, d + 8, t);
       }
       // Pairs up the flat arrays: point i takes the numbers at 2i and 2i + 1, so point 3 has x at
       // index 6 and y at index 7.
       for (int i = 0; i < 4; ++i) {
         c.source[i] = {s[2 * i], s[2 * i + 1]};
         c.target[i] = {t[2 * i], t[2 * i + 1]};
       }
       BitmapRecord* out = nullptr;
       int rc = V_ManualPerspectiveDeskew(j.image, &c, &out);
       // The engine returns a bitmap of its own, which has its own free function. The row
       // therefore keeps a duplicate in the result and releases the original on the next line,
       // whether or not the copy worked.
       if (rc == VKIP_OK) rc = DuplicateImage(j.result.get(), out, VKIP_BITMAP_RECORD_SIZE);
       V_FreeManualPerspectiveDeskewBitmap(out);
       return rc;
     },
     "V_FreeManualPerspectiveDeskewBitmap"},
    {"mask-subtract", "V_DigitalSubtractBitmap", "mask=<image file> flags=0",
     [](Job& j) {
       vkiptest::BitmapHolder mask;
       std::string error;
       // A file that cannot be loaded is thrown as an exception that carries the loader's own
       // message after the name of the option, so the engine is not called without a mask.
       if (!vkiptest::LoadImage(j.options.String("mask", ""), mask.get(), &error))
         throw std::invalid_argument("mask: " + error);
       return (int)V_DigitalSubtractBitmap(j.image, mask.get(), (uint32_t)j.options.Int("flags", 0));
     }},
    {"max", "V_MaxFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MaxFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"mean-shift", "V_MeanShiftFilterBitmap", "spatial=5 colour=20",
     [](Job& j) {
       return (int)V_MeanShiftFilterBitmap(j.image, (int)j.options.Int("spatial", 5),
                                           (uint32_t)j.options.Int("colour", 20), 0);
     }},
    {"median", "V_MedianFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MedianFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"min", "V_MinFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MinFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"min-max", "V_GetMinMaxVal", "(prints the sample range and the bits used)",
     [](Job& j) {
       int32_t lo = 0, hi = 0, lowBit = 0, highBit = 0;
       int r = V_GetMinMaxVal(j.image, &lo, &hi, 0);
       // The bit range is asked for only when the channel order is 2. For other pages the two bit
       // values stay at 0 and the line printed ends in bits 0..0.
       if (r == VKIP_OK && j.image->channelOrder == 2) r = V_GetMinMaxBits(j.image, &lowBit, &highBit, 0);
       if (r == VKIP_OK) std::printf("samples %d..%d, bits %d..%d\n", lo, hi, lowBit, highBit);
       return r;
     },
     "V_GetMinMaxBits"},
    {"modality-lut", "V_ApplyModalityLUT", "first=0 (an identity table over the page's used bits)",
     [](Job& j) {
       // The number of bits in use is one more than the highest used bit, or the full depth when
       // that field is negative. A page with highest bit 11 has 12 bits and gets 4096 entries; the
       // cap at 16 limits the table to 65536, whose largest index still fits a 16-bit entry.
       const int bits = std::min(j.image->highestBit >= 0 ? j.image->highestBit + 1 : j.image->bitDepth, 16);
       std::vector<uint16_t> table(size_t(1) << bits);
       // Entry i holds i, so the table itself changes no value. What remains visible is the effect
       // of applying a table at all, and of the first value given in the descriptor.
       for (size_t i = 0; i < table.size(); ++i) table[i] = (uint16_t)i;
       const LutDescriptor d{VKIP_LUT_DESCRIPTOR_SIZE, (uint32_t)table.size(), (int32_t)j.options.Int("first", 0),
                             (uint32_t)bits};
       return (int)V_ApplyModalityLUT(j.image, table.data(), &d, 0);
     }},
    {"multiscale", "V_MultiScaleEnhancementBitmap",
     "contrast=5000 fineLevels=-1 fineGain=-1 coarseLevels=-1 coarseGain=-1 flags=0",
     [](Job& j) {
       return (int)V_MultiScaleEnhancementBitmap(
           j.image, (int)j.options.Int("contrast", 5000), (int)j.options.Int("fineLevels", -1),
           (int)j.options.Int("fineGain", -1), (int)j.options.Int("coarseLevels", -1),
           (int)j.options.Int("coarseGain", -1), (uint32_t)j.options.Int("flags", 0));
     }},
    {"object-regions", "V_ExtractObjects_CalcRegion", "flags=3",
     [](Job& j) {
       ExtractObjectsOptions o{};
       o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
       o._uFlags = 0x6;
       ExObjData* d = nullptr;
       int r = V_ExtractObjectsBitmap(j.image, &o, &d);
       if (r != VKIP_OK) return r;
       // The export takes an array of pointers, while the extraction gives a linked list, so the
       // pointers are gathered first. They still belong to the data and are valid until it is
       // freed below.
       std::vector<ExObjObject*> objects;
       for (ExObjObject* x = d->pHead->pObjects->pHead; x; x = x->pNext) objects.push_back(x);
       CalcRegionOptions c{VKIP_CALC_REGION_OPTIONS_SIZE, (uint32_t)j.options.Int("flags", 3)};
       // A page without objects skips the call and counts as a success with 0 objects and area 0.
       r = objects.empty() ? VKIP_OK : V_ExtractObjects_CalcRegion(d, objects.data(), (uint32_t)objects.size(), &c);
       uint64_t area = 0;
       // Adds one area per object: the horizontal region if there is one, else the vertical one,
       // else 0. An object that has both is counted once. The sum has 64 bits, as it runs over the
       // whole page.
       for (const ExObjObject* x : objects)
         area += x->pRegionHorizontal ? x->pRegionHorizontal->uTotalArea : x->pRegionVertical ? x->pRegionVertical->uTotalArea : 0;
       if (r == VKIP_OK) std::printf("objects %zu, area %llu\n", objects.size(), (unsigned long long)area);
       V_ExtractObjects_FreeData(&d);
       return r;
     }},
    {"otsu", "V_OtsuThreshold", "classes=2",
     [](Job& j) {
       const int rc = V_OtsuThreshold(j.image, (int)j.options.Int("classes", 2));
       if (rc == VKIP_OK) {
         // The page now holds one value per class, so listing its distinct values shows the levels
         // chosen. This is done after success, when the pixels have been replaced.
         std::string list = "[";
         // A length above 1 means that something follows the opening bracket, so a comma is due.
         // The values come in increasing order from DistinctLevels.
         for (unsigned v : DistinctLevels(j.image)) list += (list.size() > 1 ? ", " : "") + std::to_string(v);
         j.report.Raw("levels", list + "]");
       }
       return rc;
     }},
    {"perspective-card", "V_PerspectiveDeskewBC",
     "search=0,0,0,0 {l,t,r,b around the card; 0,0,0,0: the whole page} angle=0 (1/100 degree)",
     [](Job& j) {
       // Zeroed before the call and reported whatever its code, so eight zeros mean that no
       // transform was stored. The search rectangle goes by value here and by address in the next
       // row, which is otherwise the same.
       PerspectiveCoefficients m{};
       const int rc = V_PerspectiveDeskewBC(j.image, j.options.Rect("search", RECT{0, 0, 0, 0}), &m,
                                            (int32_t)j.options.Int("angle", 0), 0);
       j.report.Raw("coefficients", FloatList(m.c, 8));
       return rc;
     }},
    {"perspective-card-by-pointer", "V_PerspectiveDeskewBC2",
     "search=0,0,0,0 {l,t,r,b around the card; 0,0,0,0: the whole page} angle=0 (1/100 degree)",
     [](Job& j) {
       PerspectiveCoefficients m{};
       const RECT search = j.options.Rect("search", RECT{0, 0, 0, 0});
       const int rc = V_PerspectiveDeskewBC2(j.image, &search, &m, (int32_t)j.options.Int("angle", 0), 0);
       j.report.Raw("coefficients", FloatList(m.c, 8));
       return rc;
     }},
    {"perspective-deskew", "V_PerspectiveDeskew", "(the document found on the page, keystone-corrected)",
     [](Job& j) { return (int)V_PerspectiveDeskew(j.image); }},
    {"picture-binarize", "V_AutoPictureBinarization", "",
     [](Job& j) { return (int)V_AutoPictureBinarization(j.image, 0); }},
    {"rakeremove", "V_RakeRemoveBitmap", "",
     [](Job& j) { return (int)V_RakeRemoveBitmap(j.image, 1, nullptr, nullptr, 0, nullptr, nullptr, 0); }},
    {"remove-background", "V_RemoveBackground", "pivot=543",
     [](Job& j) {
       BackgroundOptions o = {sizeof(BackgroundOptions), (uint32_t)j.options.Int("pivot", 543)};
       return (int)V_RemoveBackground(j.image, &o, 0);
     }},
    {"resize", "V_SizeBitmapInterpolate", "width=0 height=0 (0: half the side) method=17",
     [](Job& j) {
       // A side of 0 or less means half of the page's own, and the two sides are decided apart:
       // width=300 alone on a 600 x 800 page gives 300 x 400. The max keeps a page that is 1 pixel
       // wide or high from shrinking to 0.
       const int32_t w = (int32_t)j.options.Int("width", 0), h = (int32_t)j.options.Int("height", 0);
       return (int)V_SizeBitmapInterpolate(j.image, w > 0 ? w : std::max(1, j.image->pixelWidth / 2),
                                           h > 0 ? h : std::max(1, j.image->pixelHeight / 2),
                                           (int32_t)j.options.Int("method", 17));
     }},
    {"rotate-hq", "V_HighQualityRotateBitmap", "angle=0 (1/100 degree) flags=0 fill=0xFFFFFF",
     [](Job& j) {
       return (int)V_HighQualityRotateBitmap(j.image, (int32_t)j.options.Int("angle", 0),
                                             (uint32_t)j.options.Int("flags", 0),
                                             (uint32_t)j.options.Int("fill", 0xFFFFFF));
     }},
    {"salt-pepper", "V_RemoveSaltPepperNoise", "",
     [](Job& j) { return (int)V_RemoveSaltPepperNoise(j.image); }},
    {"sauvola", "V_SauvolaBinarize", "window=7 k=0.34 r=128",
     [](Job& j) {
       SauvolaOptions o{};
       o.size = sizeof(SauvolaOptions);
       o._nWSize = (int32_t)j.options.Int("window", 7);
       o._dKFactor = j.options.Double("k", 0.34);
       o._nRFactor = (int32_t)j.options.Int("r", 128);
       return (int)V_SauvolaBinarize(j.image, &o, 0);
     }},
    {"select-data", "V_SelectBitmapData", "colour=0xFF low=0 high=-1 threshold=128 mode=1",
     [](Job& j) {
       // The selection goes into the result record and the page is the source. The default high of
       // -1 becomes 0xFFFFFFFF in the cast to unsigned, so by default the range has no upper
       // limit.
       return (int)V_SelectBitmapData(j.result.get(), j.image, (COLORREF)j.options.Int("colour", 0xFF),
                                      (uint32_t)j.options.Int("low", 0), (uint32_t)j.options.Int("high", -1),
                                      (uint32_t)j.options.Int("threshold", 128), (uint32_t)j.options.Int("mode", 1),
                                      0);
     }},
    {"shift-data", "V_ShiftBitmapData", "low=0 high=7 shift=-1",
     [](Job& j) {
       // The same record is target and source, so the shift is done in place; the page's own depth
       // is given as the bit count.
       return (int)V_ShiftBitmapData(j.image, j.image, (int)j.options.Int("low", 0), (int)j.options.Int("high", 7),
                                     (int)j.options.Int("shift", -1), j.image->bitDepth, 0);
     }},
    {"shift-negative", "V_ShiftZeroToNegative", "shift=0 (samples fall by shift and become signed)",
     [](Job& j) {
       return (int)V_ShiftZeroToNegative(j.image, (int32_t)j.options.Int("shift", 0), 0, 0, 0, 0, 0);
     }},
    {"shift-zero", "V_ShiftMinimumToZero", "signed=1 (the file's samples are two's complement)",
     [](Job& j) {
       // Sets a mark on the record and leaves the samples alone: the engine is told to read the
       // same bits as signed numbers. With signed=0 the state stays as the loader set it.
       if (j.options.Int("signed", 1)) j.image->stateFlags |= VKB_STATE_SIGNED;
       int32_t shift = 0;
       const int rc = V_ShiftMinimumToZero(j.image, &shift, 0);
       j.report.Int("shift", shift);
       return rc;
     }},
    {"sigma", "V_SigmaFilterBitmap", "window=5 k=2 share=0.3 exclude-centre=0",
     [](Job& j) {
       return (int)V_SigmaFilterBitmap(j.image, (int)j.options.Int("window", 5), (int)j.options.Int("k", 2),
                                       (float)j.options.Double("share", 0.3),
                                       (int)j.options.Int("exclude-centre", 0), 0);
     }},
    {"smooth", "V_SmoothBitmap", "flags=0 length=1",
     [](Job& j) {
       SmoothOptions o{};
       o.recordSize = VKIP_SMOOTH_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0);
       o._iLength = (int)j.options.Int("length", 1);
       return (int)V_SmoothBitmap(j.image, &o, nullptr, nullptr, 0);
     }},
    {"srad", "V_SRADAnisotropicDiffusion", "iterations=10 lambda=50 rect=inset-10 {left,top,right,bottom}",
     [](Job& j) {
       // Ten pixels are left out on all sides: on a 600 x 800 page the default is 10,10,590,790.
       // It is computed before the option is read, because it serves as the option's default.
       const RECT inset{10, 10, j.image->pixelWidth - 10, j.image->pixelHeight - 10};
       const RECT rect = j.options.Rect("rect", inset);
       return (int)V_SRADAnisotropicDiffusion(j.image, (int)j.options.Int("iterations", 10),
                                              (int)j.options.Int("lambda", 50), &rect);
     }},
    {"stent-average", "V_UpdateStentImage",
     "x1=20 y1=20 x2=60 y2=40 (the page as one frame, added and taken out again)",
     [](Job& j) {
       const int w = j.image->pixelWidth, h = j.image->pixelHeight;
       // The same marker pair is given as the reference and as the frame's own, so the frame
       // already lies where the reference expects it and the four calls work without a shift
       // between the two.
       const MarkerPair pair{(int32_t)j.options.Int("x1", 20), (int32_t)j.options.Int("y1", 20),
                             (int32_t)j.options.Int("x2", 60), (int32_t)j.options.Int("y2", 40)};
       const MarkerPair none{0, 0, 0, 0};
       // One sum and one count per pixel of the page, starting at zero. They are the memory of the
       // average: all four calls share them, so their order matters, as a frame can be taken out
       // only after it was added.
       std::vector<uint32_t> sums((size_t)w * h), counts((size_t)w * h);
       const RECT region{0, 0, w, h};
       vkiptest::BitmapHolder output;
       // The average is written into a page of the same form as the input, so the row starts from
       // a duplicate and leaves the job's page as the frame.
       int r = DuplicateImage(output.get(), j.image, VKB_BITMAP_RECORD_SIZE);
       if (r == VKIP_OK)
         r = V_UpdateStentImage(output.get(), j.image, j.image, &none, &pair, sums.data(), counts.data(), region, &pair, 0);
       if (r == VKIP_OK)
         r = j.Step("V_UnSelectFrame", V_UnSelectFrame(output.get(), j.image, j.image, &pair, sums.data(), counts.data(),
                                                        region, &pair, 1));
       if (r == VKIP_OK)
         r = j.Step("V_UpdateStentImage2", V_UpdateStentImage2(output.get(), j.image, j.image, &none, &pair, sums.data(),
                                                                counts.data(), &region, &pair, 0));
       if (r == VKIP_OK)
         r = j.Step("V_UnSelectFrame2", V_UnSelectFrame2(output.get(), j.image, j.image, &pair, sums.data(),
                                                          counts.data(), &region, &pair, 0));
       // Handed over after all four calls succeeded. Otherwise the result stays empty and the
       // working copy is released with its holder.
       if (r == VKIP_OK) j.result = std::move(output);
       return r;
     },
     "V_UnSelectFrame V_UpdateStentImage2 V_UnSelectFrame2"},
    {"stent-enhance", "V_StentEnhancement2",
     "frames=3 reference=0 x1=20 y1=20 x2=60 y2=40 rect=inset-10 {left,top,right,bottom} (the page as every frame; "
     "markers relative to the rectangle)",
     [](Job& j) {
       const int w = j.image->pixelWidth, h = j.image->pixelHeight;
       const RECT region = j.options.Rect("rect", RECT{10, 10, w - 10, h - 10});
       // The same page fills the list as often as frames says, so a real sequence is not needed.
       // The reference option names one of these frames by index.
       VKImageList* list = vkiptest::ImageListOf({j.image}, (int)j.options.Int("frames", 3));
       if (!list) return (int)VKIP_ERR_FAIL;
       POINT p1{(LONG)j.options.Int("x1", 20), (LONG)j.options.Int("y1", 20)};
       POINT p2{(LONG)j.options.Int("x2", 60), (LONG)j.options.Int("y2", 40)};
       // The engine allocates these four arrays and the row has to free them. They start as null,
       // which lets the loop at the end release whatever exists, after a failure too.
       StentFrameRecord* records = nullptr;
       uint32_t *sums = nullptr, *counts = nullptr, *flags = nullptr;
       vkiptest::BitmapHolder output;
       const int r = V_StentEnhancement2(output.get(), list, &region, &records, &sums, &counts, &flags, &p1, &p2,
                                         (int32_t)j.options.Int("reference", 0));
       if (r == VKIP_OK) {
         std::printf("markers: (%ld, %ld) (%ld, %ld)\n", (long)p1.x, (long)p1.y, (long)p2.x, (long)p2.y);
         int found = 0, frames = 0;
         ImageListCount(list, &frames);
         // A frame counts when its flag is not 0. The flags pointer is part of the loop condition
         // because the array may not have been returned.
         for (int i = 0; flags && i < frames; ++i) found += flags[i] != 0;
         if (flags) std::printf("frames found: %d of %d\n", found, frames);
         j.result = std::move(output);
       }
       // Frees the four arrays with the library's own memory function and passes over those that
       // are null. The list of frames is destroyed separately, as it was made by the row.
       for (void* p : {(void*)records, (void*)sums, (void*)counts, (void*)flags})
         if (p) FreeMemory(p, __LINE__, __FILE__);
       DestroyImageList(list);
       return r;
     }},
    {"subtract-background", "V_SubtractBackgroundBitmap", "radius=50 shrink=0 gain=100 flags=0",
     [](Job& j) {
       return (int)V_SubtractBackgroundBitmap(j.image, (uint32_t)j.options.Int("radius", 50),
                                              (uint32_t)j.options.Int("shrink", 0), (uint32_t)j.options.Int("gain", 100),
                                              (uint32_t)j.options.Int("flags", 0));
     }},
    {"tad", "V_TADAnisotropicDiffusion", "iterations=5 lambda=20 kappa=30 conduction=exponential {exponential,rational}",
     [](Job& j) {
       return (int)V_TADAnisotropicDiffusion(
           j.image, (int)j.options.Int("iterations", 5), (int)j.options.Int("lambda", 20),
           (int)j.options.Int("kappa", 30),
           (int)j.options.Choice("conduction", 1, {{"exponential", 1}, {"rational", 2}}));
     }},
    {"tissue", "V_TissueEqualizeBitmap", "mode=1",
     [](Job& j) { return (int)V_TissueEqualizeBitmap(j.image, (int)j.options.Int("mode", 1)); }},
    {"to-signed", "V_ConvertBitmapUnsignedToSigned", "type=0",
     [](Job& j) { return (int)V_ConvertBitmapUnsignedToSigned(j.image, (int)j.options.Int("type", 0)); }},
    {"to-unsigned", "V_ConvertBitmapSignedToUnsigned", "type=0",
     [](Job& j) { return (int)V_ConvertBitmapSignedToUnsigned(j.image, (int)j.options.Int("type", 0), 0); }},
    {"transparency-mask", "V_CreateTransparencyMaskAndPreProcessedBitmap",
     "second=FILE (default: the page's top-left quarter) dilate=0 output=pre {pre,mask}",
     [](Job& j) {
       // Declared outside the branch because second may point into it until the engine has
       // returned.
       vkiptest::BitmapHolder quarter;
       const BitmapRecord* second = nullptr;
       if (j.options.Has("second")) {
         second = j.Load("second");
       } else {
         // Half of each side makes a quarter of the area: 600 x 800 gives the top-left 300 x 400.
         // The max keeps at least one pixel per side on very small pages.
         if (int rc = CropImageCopy(quarter.get(), j.image, VKIP_BITMAP_RECORD_SIZE, 0, 0,
                                    std::max(1, j.image->pixelWidth / 2), std::max(1, j.image->pixelHeight / 2));
             rc != VKIP_OK)
           return rc;
         second = quarter.get();
       }
       const uint32_t output = j.options.Choice("output", 0, {{"pre", 0}, {"mask", 1}});
       vkiptest::BitmapHolder mask, pre;
       // The engine makes the mask and the processed page in one call, whichever was asked for.
       // The option merely selects which of them is copied into the result.
       const int rc = V_CreateTransparencyMaskAndPreProcessedBitmap(j.image, second, mask.get(), pre.get(),
                                                                   (int32_t)j.options.Int("dilate", 0), 0);
       if (rc != VKIP_OK) return rc;
       return DuplicateImage(j.result.get(), output == 1 ? mask.get() : pre.get(), VKIP_BITMAP_RECORD_SIZE);
     }},
    {"unwarp", "V_UnWarp", "(the page between two curves bent a twentieth of its height into its middle)",
     [](Job& j) {
       // Both are last coordinates and not sizes. For a 600 x 800 page w is 599, h is 799 and the
       // bend is 799 / 20 = 39 rows.
       const LONG w = j.image->pixelWidth - 1, h = j.image->pixelHeight - 1, bend = h / 20;
       // First the four corners clockwise from the top left, then two points at the thirds of the
       // upper edge and two of the lower one. With w 599 and h 799 the upper points are (199,39)
       // and (399,39) and the lower ones (199,760) and (399,760), so both edges bend towards the
       // middle.
       const POINT edges[8] = {{0, 0},          {w, 0},          {w, h},          {0, h},
                               {w / 3, bend},   {2 * w / 3, bend}, {w / 3, h - bend}, {2 * w / 3, h - bend}};
       BitmapRecord* out = nullptr;
       const int r = V_UnWarp(j.image, &out, edges, 0);
       if (r == VKIP_OK) {
         // Moves the pixels by copying the record, not the image. The original record is then
         // zeroed, so the free call below releases the record without the pixels that the result
         // now owns. Leaving out the zeroing would free them under the result.
         CopyImageRecord(j.result.get(), out, VKIP_BITMAP_RECORD_SIZE);
         std::memset(out, 0, sizeof *out);
       }
       V_FreeUnWarpBitmap(out);
       return r;
     },
     "V_FreeUnWarpBitmap"},
    {"voi-lut", "V_ApplyVOILUT", "(an inverting table over the page's used bits, rendered to 8-bit grey)",
     [](Job& j) {
       const int bits = std::min(j.image->highestBit >= 0 ? j.image->highestBit + 1 : j.image->bitDepth, 16);
       std::vector<uint16_t> table(size_t(1) << bits);
       // Turns the scale round: with 12 bits in use, entry 0 is 4095 and entry 4095 is 0. The
       // number of bits is found as in the modality-lut row.
       for (size_t i = 0; i < table.size(); ++i) table[i] = (uint16_t)(table.size() - 1 - i);
       const LutDescriptor d{VKIP_LUT_DESCRIPTOR_SIZE, (uint32_t)table.size(), 0, (uint32_t)bits};
       const int r = V_ApplyVOILUT(j.image, table.data(), &d, 0);
       // As in the linear-voi row, the table is followed by a conversion to 8-bit grey, so that
       // the file written shows its effect. The conversion is left out if the table was refused.
       return r != VKIP_OK ? r : (int)ConvertToGray(j.image, 8);
     }},
    {"watershed", "V_WatershedBitmap", "lines=l,t,r,b;... (each a two-point marker line; none: no seeds)",
     [](Job& j) {
       const std::vector<RECT> lines = j.options.Rects("lines");
       // All end points lie in one array, two per line, in the order of the option. It is filled
       // completely before any pointer into it is taken, because a push may move the storage.
       std::vector<POINT> points;
       for (const RECT& r : lines) {
         points.push_back(POINT{r.left, r.top});
         points.push_back(POINT{r.right, r.bottom});
       }
       std::vector<const POINT*> polylines;
       std::vector<int32_t> counts;
       for (size_t i = 0; i < lines.size(); ++i) {
         // Line i starts at point 2i: with two lines the pointers name the points 0 and 2. The
         // matching count is 2 for both, a line being its two end points.
         polylines.push_back(points.data() + 2 * i);
         counts.push_back(2);
       }
       return (int)V_WatershedBitmap(j.image, polylines.data(), counts.data(), (int32_t)lines.size());
     }},
    {"wiener", "V_BitmapWienerFilter", "kernel=gauss {gauss,motion} length=5 parameter=1 (sigma or angle) k=0.01",
     [](Job& j) {
       // The kernel type decides what parameter means, the sigma of a Gauss kernel or the angle of
       // a motion kernel; the same number is passed in either case.
       const uint32_t type = j.options.Choice("kernel", 1, {{"gauss", 1}, {"motion", 2}});
       const double length = j.options.Double("length", 5), parameter = j.options.Double("parameter", 1);
       const double k = j.options.Double("k", 0.01);
       PredefinedFilter* kernel = nullptr;
       // Has to succeed before the filter runs, as the next call takes the kernel by reference and
       // not by pointer. On failure the row ends here and there is no kernel to release.
       if (int rc = j.Step("V_CreatePreDefinedFilter", V_CreatePreDefinedFilter(&kernel, length, parameter, type));
           rc != VKIP_OK)
         return rc;
       const int rc = V_BitmapWienerFilter(j.image, *kernel, k, 0);
       // Released after the filter has finished and whatever its code; the answer was stored first
       // so that it is not lost.
       V_FreePredefinedFilter(kernel);
       return rc;
     },
     "V_CreatePreDefinedFilter V_FreePredefinedFilter"},
    {"window-level", "V_WindowLevelBitmap", "low=0 high=-1 (grey ramp)",
     [](Job& j) {
       return (int)V_WindowLevelBitmap(j.image, (int)j.options.Int("low", 0), (int)j.options.Int("high", -1), nullptr, 0,
                                       1, 0);
     }},
    {"window-level-ext", "V_WindowLevelBitmapExt", "low=0 high=-1 (16-bit grey ramp)",
     [](Job& j) {
       return (int)V_WindowLevelBitmapExt(j.image, (int)j.options.Int("low", 0), (int)j.options.Int("high", -1), nullptr,
                                          0, 1, 0);
     }},
};

// Operations that measure: the same row form; what a row adds to j.report is
// printed as one JSON object per page and no file is written.
// The blank-page detector's row: the verdict and its confidence; with
// margins given (top,bottom,left,right) they are the caller's record, and
// what the detector wrote back into it is reported.
int BlankPageRow(Job& j, bool withLevel) {
  const uint32_t flags = j.options.Flags(
      "flags", 0,
      {{"graded", VKIP_BLANK_GRADED}, {"dark-ink", VKIP_BLANK_DARK_INK}, {"thin", VKIP_BLANK_THIN},
       {"borders", VKIP_BLANK_BORDERS}, {"margins", VKIP_BLANK_USE_MARGINS}, {"zones", VKIP_BLANK_ZONES},
       {"inch", VKIP_BLANK_MARGINS_INCH}, {"cm", VKIP_BLANK_MARGINS_CM}, {"vertical", VKIP_BLANK_VERTICAL_TEXT}});
  // Kept as a separate answer because margins of 0,0,0,0 are a valid request: the detector then
  // gets a record of zeros, while without the option it gets null.
  const bool given = j.options.Has("margins");
  const RECT m = j.options.Rect("margins", RECT{0, 0, 0, 0});
  // The RECT is a carrier for four numbers in the order typed, which the option defines as top,
  // bottom, left, right. For margins=10,20,30,40 its left field holds the top margin 10 and its
  // top field the bottom margin 20.
  BlankPageMargins margins{(uint32_t)m.left, (uint32_t)m.top, (uint32_t)m.right, (uint32_t)m.bottom};
  int blank = 0, confidence = 0;
  // The two exports differ by the level alone. It is read on that route only, so level= given to
  // the plain blank-page row stays unread and is refused.
  const int rc = withLevel ? V_BlankPageDetectorBitmapExt(j.image, &blank, &confidence, given ? &margins : nullptr,
                                                          (int)j.options.Int("level", 100), flags)
                           : V_BlankPageDetectorBitmap(j.image, &blank, &confidence, given ? &margins : nullptr, flags);
  if (rc == VKIP_OK) {
    j.report.Bool("blank", blank != 0);
    j.report.Int("confidence", confidence);
    if (given) {
      // Builds the carrier in the order of the option, so the margins reported can be compared
      // with those typed, number by number.
      const RECT back{(LONG)margins._uTopMargin, (LONG)margins._uBottomMargin, (LONG)margins._uLeftMargin,
                      (LONG)margins._uRightMargin};
      j.report.Rects("margins", &back, 1);
    }
  }
  return rc;
}

// A finding is not a failure: some rows turn an answer such as VKIP_FALSE into VKIP_OK after
// reporting it, so that the command does not end with an error. A new row whose export answers in
// this way needs the same step, and should report the value before it returns.
const Operation kMeasurements[] = {
    {"auto-segment", "V_AutoSegmentBitmap", "seed=the middle half {l,t,r,b}",
     [](Job& j) {
       const int w = j.image->pixelWidth, h = j.image->pixelHeight;
       // The middle half of both sides: a 600 x 800 page gives 150,200,450,600.
       const RECT seed = j.options.Rect("seed", RECT{w / 4, h / 4, w * 3 / 4, h * 3 / 4});
       const int rc = V_AutoSegmentBitmap(j.image, &seed, 0);
       uint32_t area = 0;
       // The segmentation leaves its result as a region on the page, so the area is asked from the
       // page. It appears in the report only if both calls succeed.
       if (rc == VKIP_OK && ImageRegionArea(j.image, &area) == VKIP_OK) j.report.Int("area", area);
       return rc;
     }},
    {"auto-zone", "V_AutoZoneBitmap",
     "options=text+graphics+tables {text 0x1, graphics 0x2, tables 0x4, one-cell 0x1000, ruled 0x2000, "
     "grid 0x8000, check-boxes 0x10000, single-thread 0x80000000} "
     "route=plain (int: through V_IntAutoZoneBitmap)",
     [](Job& j) {
       // The default 0x7 is text, graphics and tables together. The names are bits to combine, so
       // options=tables,grid gives 0x4 | 0x8000 = 0x8004 without the other two.
       const uint32_t options = j.options.Flags("options", 0x7, {{"text", 0x1},
                                                                  {"graphics", 0x2},
                                                                  {"tables", 0x4},
                                                                  {"one-cell", 0x1000},
                                                                  {"ruled", 0x2000},
                                                                  {"grid", 0x8000},
                                                                  {"check-boxes", 0x10000},
                                                                  {"single-thread", 0x80000000u}});
       VEXAZONEDATA* zones = nullptr;
       int count = 0;
       int rc;
       // The two routes make the same kind of zone array, which is printed and freed by the shared
       // code below. The int route has further outputs that are reported and released inside the
       // branch.
       if (j.options.String("route", "plain") == "int") {
         int dithering = 0, dotMatrix = 0, underlineCount = 0, boxCount = 0, flag = 0;
         // The arrays and the result bitmap are allocated by the export and owned by the row
         // afterwards. They start as null so that each can be tested before it is read or freed.
         RECT* underlines = nullptr;
         RECT* boxes = nullptr;
         int* types = nullptr;
         BitmapRecord* result = nullptr;
         rc = V_IntAutoZoneBitmap(j.image, &zones, &count, options, nullptr, nullptr, &dithering, &dotMatrix,
                                  &underlines, &underlineCount, &result, &boxes, &boxCount, &types, &flag);
         j.report.Int("dithering", dithering);
         j.report.Int("dotMatrix", dotMatrix);
         // The count is reported as 0 when no array came back, so a number in the report stands
         // for entries that exist.
         j.report.Int("underlines", underlines ? underlineCount : 0);
         j.report.Int("checkBoxes", boxes ? boxCount : 0);
         j.report.Int("flag", flag);
         if (underlines) VK_FREE(underlines);
         if (boxes) VK_FREE(boxes);
         if (types) VK_FREE(types);
         if (result) {
           // Two steps, as the record and its pixels are separate allocations: first the pixels
           // through the record, then the record itself. The other order would lose the pointer to
           // the pixels.
           FreeImageData(result);
           VK_FREE(result);
         }
       } else {
         rc = V_AutoZoneBitmap(j.image, &zones, &count, options, nullptr, nullptr);
       }
       std::string list = "[";
       for (int i = 0; i < count; ++i) {
         const VEXAZONEDATA& z = zones[i];
         const RECT& r = z._location;
         // Holds the fixed text and six 32-bit numbers of at most 11 characters each. The parts
         // that depend on the zone's type are added to the string and not to this buffer.
         char head[160];
         std::snprintf(head, sizeof head, "%s{\"index\": %d, \"type\": %d, \"rect\": [%d, %d, %d, %d]", i ? ", " : "",
                       z._index, z._zoneType, (int)r.left, (int)r.top, (int)r.right, (int)r.bottom);
         list += head;
         // The type decides what _typeData points to, so the cast is made only after the test.
         // Zones that are neither text nor table are listed with their index, type and rectangle
         // alone.
         if (z._zoneType == VKIP_ZONE_TEXT)
           list += ", \"lines\": " + std::to_string(static_cast<const TEXTZONEDATA*>(z._typeData)->_count);
         if (z._zoneType == VKIP_ZONE_TABLE) {
           const auto* t = static_cast<const TABLEZONEDATA*>(z._typeData);
           list += ", \"rows\": " + std::to_string(t->_rows) + ", \"columns\": " + std::to_string(t->_columns) +
                   ", \"cells\": " + std::to_string(t->_cellsCount);
         }
         list += "}";
       }
       j.report.Int("zones", count);
       j.report.Raw("list", list + "]");
       // Takes the type data of the zones along with the array, which is why the list is built
       // first.
       if (zones) V_FreeZoneData(zones, count);
       return rc;
     },
     "V_IntAutoZoneBitmap"},
    {"background-colour", "V_GetBitmapBackgroundColor", "rects=whole-page {l,t,r,b;l,t,r,b...} (right, bottom exclusive)",
     [](Job& j) {
       std::vector<RECT> rects = j.options.Rects("rects");
       // The edges are exclusive for this export, so the default uses the full width and height
       // and not the last column and row.
       if (rects.empty()) rects.push_back(RECT{0, 0, j.image->pixelWidth, j.image->pixelHeight});
       std::vector<uint32_t> colours(rects.size(), 0);
       const int rc = V_GetBitmapBackgroundColor(j.image, rects.data(), (uint32_t)rects.size(), colours.data(), 0);
       if (rc == VKIP_OK) {
         std::string list;
         char hex[16];
         for (size_t i = 0; i < colours.size(); ++i) {
           // The mask cuts the value to 24 bits so that it prints as six digits. Red is the lowest
           // byte of such a colour value, so the digits read blue, green, red.
           std::snprintf(hex, sizeof hex, "\"0x%06X\"", (unsigned)(colours[i] & 0xFFFFFF));
           list += (i ? ", " : "") + std::string(hex);
         }
         j.report.Raw("colours", "[" + list + "]");
         // Colours and rectangles are in the same order, so colour i of the report belongs to
         // rectangle i, also when the whole-page default was used.
         j.report.Rects("rects", rects.data(), (int)rects.size());
       }
       return rc;
     }},
    {"basic-orientation", "V_BasicOrientation", "(the page given)",
     [](Job& j) {
       // Uses the list without Fill, because the page is already loaded and is not named by an
       // option. The steps are those of Fill: duplicate, append, and free the copy if the list
       // refuses it.
       PageList pages;
       if (!pages.list) return (int)VKIP_ERR_FAIL;
       BitmapRecord copy{};
       if (int rc = DuplicateImage(&copy, j.image, VKIP_BITMAP_RECORD_SIZE); rc != VKIP_OK) return rc;
       if (int rc = ImageListAppend(pages.list, &copy, VKIP_BITMAP_RECORD_SIZE); rc != VKIP_OK) {
         FreeImageData(&copy);
         return rc;
       }
       int turned = 0;
       const int rc = V_BasicOrientation(pages.list, &turned);
       // Reported after success only, so the initial 0 is not shown as a verdict when the export
       // fails.
       if (rc == VKIP_OK) j.report.Bool("turned", turned != 0);
       return rc;
     }},
    {"bezier-path", "V_BezierPath", "from=0,0,33,0 (p0, p1) to=66,0,99,0 (p2, p3)",
     [](Job& j) {
       const RECT a = j.options.Rect("from", RECT{0, 0, 33, 0});
       const RECT b = j.options.Rect("to", RECT{66, 0, 99, 0});
       // Each RECT brings two control points, left, top and right, bottom. The defaults give
       // (0,0), (33,0), (66,0), (99,0), which lie on one straight line, so the path is level as
       // well.
       const POINT points[4] = {{a.left, a.top}, {a.right, a.bottom}, {b.left, b.top}, {b.right, b.bottom}};
       POINT* path = nullptr;
       int count = 0;
       const int r = V_BezierPath(points, &path, &count, 0);
       if (r == VKIP_OK) {
         j.report.Int("count", count);
         std::string list;
         for (int i = 0; i < count; ++i)
           list += (i ? ", [" : "[") + std::to_string(path[i].x) + ", " + std::to_string(path[i].y) + "]";
         j.report.Raw("points", "[" + list + "]");
       }
       // The path is allocated by the export and goes back through its own free function, after
       // the points have been copied into the report. The call is made after a failure too, with
       // the pointer as it was left.
       V_FreeBezierPath(path);
       return r;
     },
     "V_FreeBezierPath"},
    {"blank-page", "V_BlankPageDetectorBitmap",
     "flags=0 {graded,dark-ink,thin,borders,margins,zones,inch,cm,vertical} margins=default {top,bottom,left,right}",
     [](Job& j) { return BlankPageRow(j, false); }},
    {"blank-page-level", "V_BlankPageDetectorBitmapExt", "level=100 (0..100) flags=0 margins=default (as blank-page)",
     [](Job& j) { return BlankPageRow(j, true); }},
    {"blur", "V_BlurDetection", "",
     [](Job& j) {
       uint32_t blurred = 0;
       double grade = 0;
       const int rc = V_BlurDetection(j.image, &blurred, &grade);
       j.report.Bool("blurred", blurred != 0);
       j.report.Number("grade", grade);
       return rc;
     }},
    {"blur-zones", "V_BlurDetectionZones", "zones=whole-page {l,t,r,b;l,t,r,b...}",
     [](Job& j) {
       const std::vector<RECT> zones = j.options.Rects("zones");
       uint32_t blurred = 0;
       double grade = 0;
       // Without zones the engine gets null and a count of 0, which stands for the whole page. The
       // report then shows an empty list of zones, as none were typed.
       const int rc = V_BlurDetectionZones(j.image, &blurred, &grade, zones.empty() ? nullptr : zones.data(),
                                           (int)zones.size());
       j.report.Bool("blurred", blurred != 0);
       j.report.Number("grade", grade);
       j.report.Rects("zones", zones.data(), (int)zones.size());
       return rc;
     }},
    {"brightness", "V_BrightnessDetection", "",
     [](Job& j) {
       float level = 0;
       const int rc = V_BrightnessDetection(j.image, &level, 0);
       j.report.Number("level", level);
       return rc;
     }},
    {"cmc7-line", "V_CMC7Detection", "(the band of the cheque's CMC-7 code line; the page becomes 8-bit grey)",
     [](Job& j) {
       // The corners start at -1, which no column of a page can have. The code alone does not tell
       // a cheque without a band, so found is read from the left edge.
       RECT band{-1, -1, -1, -1};
       const int r = V_CMC7Detection(j.image, &band, 0);
       j.report.Bool("found", band.left >= 0);
       j.report.Rect("band", band);
       return r;
     }},
    {"colour-type", "V_GetBitmapColorType", "flags=0 {lower-colour-limit,lower-extreme-share}",
     [](Job& j) {
       static const char* const kTypes[] = {"unknown", "two-tone", "grey", "colour"};
       uint32_t type = 0;
       int32_t value = 0;
       const int rc = V_GetBitmapColorType(
           j.image, &type, &value, j.options.Flags("flags", 0, {{"lower-colour-limit", 1}, {"lower-extreme-share", 2}}));
       j.report.Int("type", type);
       // The type is used as an index, so a value above 3 is named unknown instead of reading past
       // the four names. The number itself is reported unchanged beside it.
       j.report.Text("name", kTypes[type <= 3 ? type : 0]);
       j.report.Int("value", value);
       return rc;
     }},
    {"correlation", "V_CorrelationBitmap", "template=FILE max=100 xstep=1 ystep=1 threshold=90",
     [](Job& j) {
       BitmapRecord* templ = j.Load("template");
       // The limit sets the size of the vector and is passed to the engine as its room. The clamp
       // keeps it between 1 and 2^20 = 1048576, so max=0 still asks for one point.
       const int maxPoints = (int)std::clamp(j.options.Int("max", 100), 1L, 1L << 20);
       std::vector<POINT> points((size_t)maxPoints);
       int count = 0;
       const int rc = V_CorrelationBitmap(j.image, templ, points.data(), maxPoints, &count,
                                          (int)j.options.Int("xstep", 1), (int)j.options.Int("ystep", 1),
                                          (int)j.options.Int("threshold", 90), 0);
       // After a failure the count is replaced by 0, so the unused zero points in the vector do
       // not appear as finds.
       ReportPoints(j, points, nullptr, rc == VKIP_OK ? count : 0);
       return rc;
     }},
    {"correlation-list", "V_CorrelationListBitmap",
     "templates=FILE (a TIFF with one template per page) max=100 xstep=1 ystep=1 threshold=90",
     [](Job& j) {
       // Owns the copies of all templates and must outlive the search. It is freed on each return
       // of the row, including the one for a template file that could not be put into the list.
       PageList templates;
       if (int rc = templates.Fill(j, "templates"); rc != VKIP_OK) return rc;
       const int maxPoints = (int)std::clamp(j.options.Int("max", 100), 1L, 1L << 20);
       std::vector<POINT> points((size_t)maxPoints);
       // Runs parallel to the points: entry i tells which template, by its page in the file
       // counted from the front, gave point i. Both vectors have the room passed to the engine.
       std::vector<uint32_t> indexes((size_t)maxPoints);
       int count = 0;
       const int rc = V_CorrelationListBitmap(j.image, templates.list, points.data(), indexes.data(), maxPoints,
                                              &count, (int)j.options.Int("xstep", 1),
                                              (int)j.options.Int("ystep", 1), (int)j.options.Int("threshold", 90), 0);
       ReportPoints(j, points, indexes.data(), rc == VKIP_OK ? count : 0);
       return rc;
     }},
    {"credit-card", "V_CreditCardDetection", "",
     [](Job& j) {
       RECT r{-1, -1, -1, -1};
       const int rc = V_CreditCardDetection(j.image, &r, 0);
       // Both conditions are needed: a success with the left edge still at -1 means that no number
       // was found, and after a failure the rectangle has no meaning. It is reported only when
       // found.
       const bool found = rc == VKIP_OK && r.left >= 0;
       j.report.Bool("found", found);
       if (found) j.report.Rect("number", r);
       return rc;
     }},
    {"detect-qr", "V_DetectQRBarcode", "",
     [](Job& j) {
       RECT zone = {0, 0, 0, 0};
       int found = 0;
       const int rc = V_DetectQRBarcode(j.image, &zone, &found, nullptr);
       j.report.Bool("found", found != 0);
       j.report.Rect("zone", zone);
       return rc;
     }},
    {"document-corners", "V_DocumentDetection",
     "search=0,0,0,0 reference=FILE {with both: only near the rectangle when the reference matches} "
     "by-pointer=0 {1: V_DocumentDetection2}",
     [](Job& j) {
       const RECT search = j.options.Rect("search", RECT{0, 0, 0, 0});
       // Null when no reference was given, so the page is then searched without a comparison.
       BitmapRecord* reference = j.options.Has("reference") ? j.Load("reference") : nullptr;
       int32_t c[8] = {};
       int32_t found = 0;
       // The same search through two exports: one takes the rectangle by value, the other by
       // address. The remaining arguments are alike, so by-pointer=1 should be compared with the
       // same options otherwise.
       const int rc = j.options.Int("by-pointer", 0) != 0
                          ? V_DocumentDetection2(j.image, reference, &search, c, &found, 0)
                          : V_DocumentDetection(j.image, reference, search, c, &found, 0);
       j.report.Bool("found", found != 0);
       // Eight numbers are reported as two rectangles of four, the layout that the corners options
       // read: the first holds the points 0 and 1, the second the points 2 and 3.
       const RECT corners[2] = {{c[0], c[1], c[2], c[3]}, {c[4], c[5], c[6], c[7]}};
       j.report.Rects("corners", corners, 2);
       return rc;
     },
     "V_DocumentDetection2"},
    {"document-test", "V_DocumentSegmentBitmap", "flags=0 {0: strict, 1: loose}",
     [](Job& j) {
       int document = 0;
       const int r = V_DocumentSegmentBitmap(j.image, &document, (int)j.options.Int("flags", 0));
       j.report.Bool("document", document != 0);
       return r;
     }},
    {"edit-objects", "V_ExtractObjectsBitmap_Internal",
     "extent=0 (extracts, adds a copy of an empty object, moves it to the front and removes it)",
     [](Job& j) {
       ExtractObjectsInternalOptions o{};
       // Two records are nested here and each states its own size, the outer one and the ordinary
       // extraction options inside it.
       o.recordSize = VKIP_EXOBJ_INTERNAL_OPTIONS_SIZE;
       o._Options.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
       o._Options._uFlags = VKIP_EXOBJ_TREE;
       o.uMinObjectExtent = (int32_t)j.options.Int("extent", 0);
       ExObjData* d = nullptr;
       int r = V_ExtractObjectsBitmap_Internal(j.image, &o, &d);
       if (r != VKIP_OK) return r;
       // May be null when the extraction gave no result. The editing steps then are skipped and
       // the report says 0 objects.
       ExObjObjectList* list = d->pHead ? d->pHead->pObjects : nullptr;
       ExObjObject templ{};
       // The template for the new object is empty apart from its size, so the object that is added
       // has no region or links of its own.
       templ.recordSize = VKIP_EXOBJ_OBJECT_SIZE;
       ExObjObject* created = nullptr;
       // Adds the object with no neighbour named, so the place is given by the AFTER word alone.
       // The new object's address comes back in created, which the move and the removal need.
       if (list) r = j.Step("V_ExtractObjects_AddObject",
                            V_ExtractObjects_AddObject(d, list, &templ, nullptr, VKIP_EXOBJ_AFTER, &created));
       if (r == VKIP_OK && list)
         r = j.Step("V_ExtractObjects_MoveObject",
                    V_ExtractObjects_MoveObject(d, list, created, list, nullptr, VKIP_EXOBJ_BEFORE));
       if (r == VKIP_OK && list) r = j.Step("V_ExtractObjects_RemoveObject", V_ExtractObjects_RemoveObject(d, list, created));
       // One object was added and the same one removed, so the number is again that of the
       // extraction. A difference would show that the list and its count no longer agree.
       if (r == VKIP_OK) j.report.Int("objects", list ? (long long)list->uCount : 0);
       const int f = V_ExtractObjects_FreeData(&d);
       // The data is freed whatever happened before. A failed editing step keeps its own code, and
       // the code of the free call counts only if all went well until then.
       return r != VKIP_OK ? r : j.Step("V_ExtractObjects_FreeData", f);
     },
     "V_ExtractObjects_AddObject V_ExtractObjects_MoveObject V_ExtractObjects_RemoveObject V_ExtractObjects_FreeData"},
    {"figure-test", "V_IsFigureImage", "",
     [](Job& j) {
       int figure = 0;
       const int r = V_IsFigureImage(j.image, &figure);
       j.report.Bool("figure", figure != 0);
       return r;
     }},
    {"find-transform", "V_GetTransformationParameters", "reference=x,y;x,y;x,y found=x,y;x,y;x,y (1/100 px)",
     [](Job& j) {
       // Exactly three points are asked from each option, in hundredths of a pixel: the point
       // (12.5, 40) is written 1250,4000. The two lists belong together by position.
       const std::vector<POINT> ref = PointList(j.options, "reference", 3), found = PointList(j.options, "found", 3);
       int32_t tx = 0, ty = 0, angle = 0, sx = 0, sy = 0;
       const int rc = V_GetTransformationParameters(j.image, ref.data(), found.data(), &tx, &ty, &angle, &sx, &sy, 0);
       // Three points on one line do not fix a transformation; the export says so with VKIP_FALSE.
       // The row reports this as a finding, leaves the parameters out and answers VKIP_OK.
       j.report.Bool("collinear", rc == VKIP_FALSE);
       if (rc == VKIP_OK) {
         j.report.Int("tx", tx);
         j.report.Int("ty", ty);
         j.report.Int("angle", angle);
         j.report.Int("xscale", sx);
         j.report.Int("yscale", sy);
       }
       return rc == VKIP_FALSE ? (int)VKIP_OK : rc;
     }},
    {"glare", "V_GlareDetection", "",
     [](Job& j) {
       const int rc = V_GlareDetection(j.image);
       RECT r{};
       // The detector has no output argument: a glare spot is left as a region on the page. All
       // three conditions must hold, in this order, before the rectangle may be used.
       const bool glare = rc == VKIP_OK && ImageHasRegion(j.image) && ImageRegionBounds(j.image, 0, &r) == 1;
       j.report.Bool("glare", glare);
       if (glare) j.report.Rect("rect", r);
       return rc;
     }},
    {"grey-correlation", "V_FindBitmapsCorrelation", "other=FILE (same size; both compared as 8-bit grey)",
     [](Job& j) {
       BitmapRecord* other = j.Load("other");
       float correlation = 0, similarity = 0;
       const int rc = V_FindBitmapsCorrelation(j.image, other, &correlation, &similarity);
       j.report.Number("correlation", correlation);
       j.report.Number("similarity", similarity);
       return rc;
     }},
    {"grid-tables", "V_FreeZoneData", "threads=1 (0: the calling thread) {1-bit at threshold 128}",
     [](Job& j) {
       // The grid tables of the page as table zones, found on worker threads
       // (or the calling thread) and refined at full size, in reading order.
       const bool threaded = j.options.Int("threads", 1) != 0;
       // All preparation is done on a duplicate, so the page of the job keeps its depth,
       // orientation and region.
       vkip::WorkingBitmap page;
       int rc = page.Duplicate(j.image);
       // The finder works on 1-bit pages. Pages of another depth are converted in place at this
       // point, and 1-bit pages go on unchanged.
       if (rc == VKIP_OK && page->bitDepth != 1)
         rc = ChangeBitsPerPixel(page.get(), page.get(), VKIP_BITMAP_RECORD_SIZE, 1, VKB_CBPP_PLAIN, 0, nullptr, 0, 0, 0);
       // Brings the rows into the view order 1, so that coordinates found in the stored rows are
       // those of the upright page. It follows the conversion and is skipped when that failed.
       if (rc == VKIP_OK && page->viewCode != 1) rc = CopyWithOrientation(nullptr, page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 0);
       if (rc != VKIP_OK) return rc;
       // A region left on the page could confine later operations to a part of it; the tables are
       // looked for on the whole page.
       if (ImageHasRegion(page.get())) ClearImageRegion(page.get());
       // Owns the pages that the line search reads. The object taken from it below is passed to
       // the refinement, so this one has to stay alive until all tables are refined.
       vkip_zoning::OwnedSearchPages search;
       vkip::WorkingBitmap bytes;
       if ((rc = search.Prepare(page.get())) != VKIP_OK) return rc;
       // A second form of the page for the refinement, with one byte per pixel at the same size.
       // ExpandToByteMask fills it from the 1-bit page, and its yes or no is turned into an error
       // code.
       rc = CreateImage(bytes.get(), VKIP_BITMAP_RECORD_SIZE, 1, page->pixelWidth, page->pixelHeight, 8, 2, nullptr, 1,
                        nullptr, 0);
       if (rc == VKIP_OK && !vkip_zoning::ExpandToByteMask(page.get(), bytes.get())) rc = VKIP_ERR_FAIL;
       if (rc != VKIP_OK) return rc;
       // The finder gets a bare pointer and no length, so the vector has the full number of
       // candidates it may write. The count says how many are in use.
       std::vector<vkip_zoning::ZoneCandidate> tables(vkip_zoning::kMaxGridTables);
       int32_t count = 0;
       const vkip_zoning::LineSearchPages pages = search.pages();
       rc = vkip_zoning::FindGridTables(page.get(), page.get(), tables.data(), &count, threaded, 1, 0);
       // The refinement changes the candidates in place, so the rectangles and grids copied below
       // are those at full size. The loop does nothing if the finder failed.
       for (int32_t i = 0; rc == VKIP_OK && i < count; ++i)
         vkip_zoning::RefineTableFullSize(page.get(), bytes.get(), pages, &tables[i], threaded);
       // At least one entry is allocated, so a null pointer means that memory ran out and not that
       // the page has no tables. The entries are zeroed, as the loop may stop before all are
       // filled.
       auto* zones = static_cast<VEXAZONEDATA*>(VK_ALLOC_ZEROED(std::max(count, 1), sizeof(VEXAZONEDATA)));
       int made = 0;
       for (int32_t i = 0; rc == VKIP_OK && zones && i < count; ++i) {
         const vkip_zoning::TableGrid* g = tables[i].grid;
         // One block of table data per zone. If it cannot be had, the loop ends and the zones made
         // so far are still numbered and printed.
         auto* data = static_cast<TABLEZONEDATA*>(VK_ALLOC_ZEROED(1, sizeof(TABLEZONEDATA)));
         if (!data) break;
         zones[made] = VEXAZONEDATA{VKIP_ZONE_DATA_SIZE, 0, VKIP_ZONE_TABLE,
                                    RECT{tables[i].left, tables[i].top, tables[i].right, tables[i].bottom}, data};
         // Raised as soon as the entry has its data block and before the cells are allocated. If
         // that next step fails, the entry is already counted and its block is freed with the
         // others.
         ++made;
         data->_rows = g->rows;
         data->_columns = g->columns;
         data->_cells = static_cast<RECT*>(VK_ALLOC(std::max(g->cellCount, 1), sizeof(RECT)));
         if (!data->_cells) break;
         // The cells are copied because the grid belongs to the candidate and is freed right after
         // the loop, while the zone lives on until the report is done. The count is set after the
         // copy.
         std::copy(g->cells, g->cells + g->cellCount, data->_cells);
         data->_cellsCount = g->cellCount;
       }
       // Releases the grids of all candidates, also of those that did not become a zone. From here
       // on the zone array is the only holder of the tables.
       vkip_zoning::FreeCandidateGrids(tables.data(), count);
       if (!zones) return rc == VKIP_OK ? (int)VKIP_ERR_FAIL : rc;
       // Works on the finished zones because it needs their rectangles and the size of the page.
       // The indexes printed below come from this step, so it has to run before the list is built.
       vkip_zoning::NumberZonesInReadingOrder(page->pixelWidth, page->pixelHeight, zones, made);
       std::string list = "[";
       for (int i = 0; i < made; ++i) {
         const auto* t = static_cast<const TABLEZONEDATA*>(zones[i]._typeData);
         const RECT& r = zones[i]._location;
         char head[160];
         // The array of cells is opened here and closed after the loop below. The buffer holds the
         // fixed text and seven numbers; the cells are added to the string through a buffer of
         // their own.
         std::snprintf(head, sizeof head, "%s{\"index\": %d, \"rect\": [%d, %d, %d, %d], \"rows\": %d, \"columns\": %d, \"cells\": [",
                       i ? ", " : "", zones[i]._index, (int)r.left, (int)r.top, (int)r.right, (int)r.bottom, t->_rows,
                       t->_columns);
         list += head;
         for (int k = 0; k < t->_cellsCount; ++k) {
           const RECT& c = t->_cells[k];
           char cell[64];
           std::snprintf(cell, sizeof cell, "%s[%d, %d, %d, %d]", k ? ", " : "", (int)c.left, (int)c.top, (int)c.right,
                         (int)c.bottom);
           list += cell;
         }
         list += "]}";
       }
       j.report.Int("tables", made);
       j.report.Raw("zones", list + "]");
       // Zones with their data go with V_FreeZoneData; an empty array alone
       // with V_IntFreeZoneData.
       if (made > 0) V_FreeZoneData(zones, made);
       else V_IntFreeZoneData(zones);
       // The code of the search, so a page without tables is a success with an empty list.
       return rc;
     },
     "V_IntFreeZoneData"},
    {"id-card-zoning", "V_IDCardZoning", "smallest=8 largest=0 box=0",
     [](Job& j) {
       CardZoneList list{};
       RECT box{0, 0, 0, 0};
       // Kept because it is used twice: it is passed to the engine, and the box is reported for
       // the value 1 alone.
       const int box_switch = (int)j.options.Int("box", 0);
       const int rc = V_IDCardZoning(j.image, (int)j.options.Int("smallest", 8), (int)j.options.Int("largest", 0),
                                     box_switch, 0, &list, &box);
       std::vector<RECT> kept;
       // Copies the rectangles of the zones that are not marked as deleted, since the list is
       // freed before the report is written.
       for (int z = 0; z < list._outRCCount; ++z)
         if (!list.zones[z]._isDeleted) kept.push_back(list.zones[z]._mainRC);
       FreeZoneList(&list);
       j.report.Int("zones", (long long)kept.size());
       j.report.Rects("lines", kept.data(), (int)kept.size());
       if (box_switch == 1) j.report.Rect("box", box);
       return rc;
     }},
    {"identify-form", "clr_Identify", "masters=FILE (each page a one-page master; default: the page itself)",
     [](Job& j) {
       // Without the option the page is its own master, so the identification should find it with
       // no shift; this makes the row usable with a single file.
       const std::vector<BitmapRecord*> masters =
           j.options.Has("masters") ? j.LoadPages("masters") : std::vector<BitmapRecord*>{j.image};
       // The identifier takes a form as a list of its pages, so a single page is wrapped in a list
       // of one.
       auto listOf = [](const BitmapRecord* page) { return vkiptest::ImageListOf({page}); };
       // The identifier may be null, which becomes the code tested by the loop and by the search.
       // Both are then skipped and the row goes straight to the end.
       FormsIdentifier* id = clr_FormsIdentifier();
       int rc = id ? (int)VKIP_OK : (int)VKIP_ERR_FAIL;
       for (const BitmapRecord* m : masters) {
         if (rc != VKIP_OK) break;
         VKImageList* list = listOf(m);
         rc = j.Step("clr_AddMasterForm", list ? clr_AddMasterForm(id, list, 0, nullptr, 0) : (int)VKIP_ERR_FAIL);
         // The list is destroyed here only when the master was refused. After a success the
         // identifier keeps it, so the row must not destroy it as well.
         if (rc != VKIP_OK) DestroyImageList(list);
       }
       if (rc == VKIP_OK) {
         IntIdentificationResult r{};
         VKImageList* filled = listOf(j.image);
         clr_Identify(id, filled, &r);
         // Whether a master was found is read from the result and not from a code. The details are
         // reported for a find only, as they describe the match with that master.
         const bool found = r.pMasterForm != nullptr;
         j.report.Bool("identified", found);
         if (found) {
           j.report.Int("master", r.MasterFormIdx);
           j.report.Int("cost", r.MatchCost);
           // These fields hold one entry per page of the form. The forms here have a single page,
           // so entry 0 is the one that counts.
           j.report.Bool("aligned", r.IsAlignmentFound[0] != 0);
           j.report.Number("scale", r.Scale[0]);
           j.report.Int("horizShift", r.HorizShift[0]);
           j.report.Int("vertShift", r.VertShift[0]);
         }
         // Releases what the identification put into the result, once the report has read it. The
         // list with the filled form was made here and is destroyed separately.
         clr_IdentifyFreeData(&r);
         DestroyImageList(filled);
       }
       // Comes last: the result above points to a master form that is held by the identifier.
       clr_free(id);
       return rc;
     }},
    {"invoice-segmenter", "V_InvoiceSegmenter",
     "header=the top tenth {l,t,r,b} columns=four equal {x0,x1,...: column k from xk to xk+1} main=0 marks= {column indices}",
     [](Job& j) {
       const int w = j.image->pixelWidth, h = j.image->pixelHeight;
       // The top tenth with inclusive edges: on a 600 x 800 page 0,0,599,80.
       RECT header = j.options.Rect("header", RECT{0, 0, w - 1, h / 10});
       // Reads a comma-separated list for the columns and the marks. Empty items are passed over,
       // so 10,,20 gives two numbers; an item that does not start with a number makes std::stol
       // throw.
       auto numbers = [](const std::string& text) {
         std::vector<int32_t> v;
         std::stringstream in(text);
         std::string item;
         while (std::getline(in, item, ','))
           if (!item.empty()) v.push_back((int32_t)std::stol(item));
         return v;
       };
       std::vector<int32_t> edges = numbers(j.options.String("columns", ""));
       // A column needs a left and a right edge, so fewer than two numbers fall back to four
       // columns. At a width of 600 the edges are 0, 150, 300, 450 and 599.
       if (edges.size() < 2) edges = {0, w / 4, w / 2, 3 * w / 4, w - 1};
       std::vector<InVoiceColumnBoundaries> columns;
       // Neighbours share an edge, so n edges make n - 1 columns: 0,150,300 gives the columns 0 to
       // 150 and 150 to 300.
       for (size_t k = 0; k + 1 < edges.size(); ++k) columns.push_back({edges[k], edges[k + 1]});
       std::vector<int32_t> marks = numbers(j.options.String("marks", ""));
       // Holds pointers into the two vectors, which must not grow or go away before the call has
       // returned. With no marks the pointer is null and the count 0.
       InVoiceTableInfo table{header, (int32_t)columns.size(), columns.data(), marks.empty() ? nullptr : marks.data(),
                              (int32_t)marks.size(), (int32_t)j.options.Int("main", 0)};
       InVoiceResultStruct result{};
       const int rc = V_InvoiceSegmenter(j.image, &table, &result);
       std::vector<RECT> rows, cells, fields;
       int outside = 0;
       for (int i = 0; i < result._rowsNumber; ++i) {
         const InVoiceRowResult& r = result._rowsInfo[i];
         rows.push_back(r._bounds);
         outside += r._outsideTable;
         // The cells of all rows are joined into one list in the order of the rows. They are
         // copied, as the row's own arrays are freed a few lines below.
         cells.insert(cells.end(), r._cellRects, r._cellRects + r._cellsCount);
         if (r._omrCount > 0) fields.insert(fields.end(), r._omrRects, r._omrRects + r._omrCount);
         // Each result row owns up to five arrays, which are freed here after the last read from
         // them. The array of rows itself is freed after the loop, because the loop still reads
         // from it.
         for (void* p : {(void*)r._cellColumns, (void*)r._cellRects, (void*)r._omrColumns, (void*)r._omrRects,
                         (void*)r._cellFlags})
           if (p) VK_FREE(p);
       }
       if (result._rowsInfo) VK_FREE(result._rowsInfo);
       j.report.Int("rows", (long long)rows.size());
       j.report.Int("outside", outside);
       j.report.Rects("bounds", rows.data(), (int)rows.size());
       j.report.Rects("cells", cells.data(), (int)cells.size());
       j.report.Rects("marks", fields.data(), (int)fields.size());
       // VKIP_FALSE is passed on as success; what was or was not found can be seen in the number
       // of rows.
       return rc == VKIP_FALSE ? (int)VKIP_OK : rc;
     }},
    {"keystone-matrix", "V_GetKeyStoneMatrix",
     "corners=inset-tenth {x0,y0,x1,y1;x2,y2,x3,y3} zone=0,0,0,0 {l,t,r,b mapped into the card-deskewed page}",
     [](Job& j) {
       int32_t c[8];
       CornersOption(j, "corners", c);
       PerspectiveCoefficients m{};
       // The matrix depends on the size of the page and the corners alone; no pixels are passed.
       // It is reported in any case and is zero if nothing was stored.
       const int rc = V_GetKeyStoneMatrix(j.image->pixelWidth, j.image->pixelHeight, c, &m);
       j.report.Raw("matrix", FloatList(m.c, 8));
       if (rc == VKIP_OK) {
         const RECT zone = j.options.Rect("zone", RECT{0, 0, 0, 0});
         // The two exports do the same job in two ways: V_MapTextZone2 changes the rectangle in
         // place, so it starts as a copy, and V_MapTextZone takes four values and writes to a
         // second rectangle. The report shows the first.
         RECT mapped = zone, viaValues;
         V_MapTextZone2(&mapped, &m);
         V_MapTextZone(&viaValues, zone.left, zone.top, zone.right, zone.bottom, &m);
         j.report.Rect("zone", mapped);
       }
       return rc;
     },
     "V_MapTextZone V_MapTextZone2"},
    {"kmeans", "V_KMeansBitmapSegmentation", "clusters=3 start=levels {random,levels}",
     [](Job& j) {
       int32_t* centres = nullptr;
       int32_t count = 0;
       // Selects how the first centres are chosen. With levels as the default the row does not ask
       // for a random start.
       const int start = (int)j.options.Choice("start", 2, {{"random", 1}, {"levels", 2}});
       const int rc = V_KMeansBitmapSegmentation(j.image, (int)j.options.Int("clusters", 3), &centres, &count,
                                                 nullptr, start);
       if (rc == VKIP_OK) {
         std::string list = "[";
         for (int i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(centres[i]);
         j.report.Raw("centres", list + "]");
       }
       // Called on success and on failure alike, so the pointer starts as null. The centres have
       // been written into the report by then.
       V_FreeKmeansOutput(centres);
       return rc;
     },
     "V_FreeKmeansOutput"},
    {"level-set", "V_LevelsetBitmapRgn", "outside=1 inside=1 (starts from the page's region, or the page inset by 20)",
     [](Job& j) {
       const int rc = V_LevelsetBitmapRgn(j.image, (int32_t)j.options.Int("outside", 1), (int32_t)j.options.Int("inside", 1));
       uint32_t area = 0;
       RECT bounds{};
       // The result is a region on the page. Its area and its bounds are asked for in separate
       // calls, and each is reported only if the segmentation and its own call succeeded.
       if (rc == VKIP_OK && ImageRegionArea(j.image, &area) == VKIP_OK) j.report.Int("area", area);
       if (rc == VKIP_OK && ImageRegionBounds(j.image, 0, &bounds) == VKIP_OK) j.report.Rect("bounds", bounds);
       return rc;
     }},
    {"live-wire", "V_GWireInit", "weight=50 from=x,y,x,y to=x,y,x,y (the first point of each; the page's 1/8 and 7/8 points)",
     [](Job& j) {
       const int w = j.image->pixelWidth, h = j.image->pixelHeight;
       // Points are given as rectangles of which left, top is used. On a 600 x 800 page the
       // defaults are (75,100) for the start and (599 - 75, 799 - 100) = (524,699) for the end.
       const RECT from = j.options.Rect("from", RECT{w / 8, h / 8, w / 8, h / 8});
       const RECT to = j.options.Rect("to", RECT{w - 1 - w / 8, h - 1 - h / 8, 0, 0});
       GWireHandle* tool = nullptr;
       int rc = V_GWireInit(j.image, &tool, (uint32_t)j.options.Int("weight", 50));
       // There and back: a seed, a path, then a seed at the far end (a
       // found path allows the next seed) and the path back.
       const POINT a{from.left, from.top}, b{to.left, to.top};
       // Used for both paths, one after the other. The first path has to be released before the
       // second call stores a new pointer here.
       POINT* path = nullptr;
       int32_t count = 0;
       if (rc == VKIP_OK) rc = j.Step("V_GWireSetSeedPoint2", V_GWireSetSeedPoint2(tool, &a));
       // The destination may be given as two numbers or as a point, and so may the seed. The way
       // there and the way back use one form of each, so that all four exports are run.
       if (rc == VKIP_OK) rc = j.Step("V_GWireGetMinPath", V_GWireGetMinPath(tool, b.x, b.y, &path, &count));
       j.report.Int("points", count);
       V_FreeGWirePath(path);
       // Pointer and count are reset after the first path was freed. If a later step fails, the
       // second report then shows 0 points and the free call below does not get the old pointer
       // again.
       path = nullptr;
       count = 0;
       if (rc == VKIP_OK) rc = j.Step("V_GWireSetSeedPoint", V_GWireSetSeedPoint(tool, b.x, b.y));
       if (rc == VKIP_OK) rc = j.Step("V_GWireGetMinPath2", V_GWireGetMinPath2(tool, &a, &path, &count));
       j.report.Int("points back", count);
       V_FreeGWirePath(path);
       // Ends the tool after both paths have been released. It is reached after failures too,
       // since the steps are chained on the code and do not return early.
       V_DestroyGWireHandle(tool);
       return rc;
     },
     "V_GWireSetSeedPoint2 V_GWireGetMinPath V_GWireSetSeedPoint V_GWireGetMinPath2 V_FreeGWirePath V_DestroyGWireHandle"},
    {"lut-colours", "V_CountLUTColors", "entries=256 mode=1 (the page's palette, and a 16-bit ramp)",
     [](Job& j) {
       std::vector<RGBQUAD> pal(256);
       const int n = ReadImagePalette(j.image, 0, 256, pal.data());
       // Fills the entries that the palette did not provide with a grey ramp. A page with a
       // 16-colour palette keeps its 16 entries and gets greys from 16 to 255; a page without a
       // palette gets all 256.
       for (int i = n > 0 ? n : 0; i < 256; ++i) pal[i] = RGBQUAD{(BYTE)i, (BYTE)i, (BYTE)i, 0};
       int32_t count = 0, first = 0;
       const uint32_t mode = (uint32_t)j.options.Int("mode", 1);
       int r = V_CountLUTColors(pal.data(), 256, &count, &first, mode);
       j.report.Int("colours", count);
       j.report.Int("first", first);
       const uint32_t entries = (uint32_t)j.options.Int("entries", 256);
       // 16-bit entries are four words each: blue, green, red, reserved.
       std::vector<uint16_t> ramp(4 * (size_t)(entries ? entries : 1));
       for (size_t i = 0; i < ramp.size() / 4; ++i)
         ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = (uint16_t)(i * 257);
       int32_t count16 = 0, first16 = 0;
       // Runs only if the 8-bit count succeeded and uses the same mode. The number of entries goes
       // with the pointer, as the four words per entry do not show in its type.
       if (r == VKIP_OK) r = j.Step("V_CountLUTColorsExt", V_CountLUTColorsExt(ramp.data(), entries, &count16, &first16, mode));
       j.report.Int("ramp_colours", count16);
       return r;
     },
     "V_CountLUTColorsExt"},
    {"magic-wand", "V_FastMagicWand", "x=-1 y=-1 (-1: the centre) tolerance=10",
     [](Job& j) {
       FastMagicWandEngine* engine = nullptr;
       // Nothing was started, so there is nothing to end and the row can return at once. After
       // this point it has to reach the clean-up at its end.
       if (int rc = j.Step("V_StartFastMagicWandEngine", V_StartFastMagicWandEngine(&engine, j.image, 0)); rc != VKIP_OK)
         return rc;
       // Negative values stand for the centre and are decided for x and y apart: x=5 alone on a
       // page 800 rows high takes the point (5, 400).
       const long x = j.options.Int("x", -1), y = j.options.Int("y", -1);
       ObjectInfo info{};
       const int rc = V_FastMagicWand(engine, (int32_t)j.options.Int("tolerance", 10),
                                      (int32_t)(x < 0 ? j.image->pixelWidth / 2 : x),
                                      (int32_t)(y < 0 ? j.image->pixelHeight / 2 : y), &info, 0);
       if (rc == VKIP_OK) {
         long long pixels = 0;
         // The bounds are inclusive on all sides and the mask is stored by column: the first index
         // is the column counted from the left edge, the second the row from the top edge. Adding
         // up the entries gives the size of the object.
         for (int c = info.left; c <= info.right; ++c)
           for (int r = info.top; r <= info.bottom; ++r) pixels += info.columns[c - info.left][r - info.top];
         j.report.Rect("bounds", RECT{info.left, info.top, info.right, info.bottom});
         j.report.Int("pixels", pixels);
       }
       // The mask belongs to the info record and is released after it has been added up, and
       // before the engine that made it ends.
       V_DeleteObjectInfo(&info, 0);
       V_EndFastMagicWandEngine(engine, 0);
       return rc;
     },
     "V_StartFastMagicWandEngine V_DeleteObjectInfo V_EndFastMagicWandEngine"},
    {"map-rect", "V_MapRect",
     "pairs=0,0,0,0 {first x,y then second x,y; pairs joined by ;} rect=0,0,0,0 size=0 vertical=0 axis=0",
     [](Job& j) {
       std::vector<POINT> a, b;
       PairsOption(j, &a, &b);
       // Kept beside the working copy, since V_MapRect overwrites its rectangle with the mapped
       // one. The corners that go through the polynomial below must be the original ones.
       const RECT given = j.options.Rect("rect", RECT{0, 0, 0, 0});
       RECT rect = given;
       float e1 = 0, e2 = 0, angle = 0, ratio = 0;
       int32_t found = 0, spread = 0;
       TransformBuffer t{};
       const int rc = V_MapRect(a.data(), b.data(), (int32_t)a.size(), &e1, &e2, &rect,
                                (int32_t)j.options.Int("vertical", 0), nullptr, &found, &angle, &ratio, &t,
                                (int32_t)j.options.Int("size", 0), &spread, (int32_t)j.options.Int("axis", 0));
       j.report.Bool("found", found == 1);
       j.report.Rect("rect", rect);
       j.report.Number("error1", e1);
       j.report.Number("error2", e2);
       j.report.Number("angle", angle);
       j.report.Number("scale_ratio", ratio);
       // Twelve numbers, the ones which are copied into the polynomial record next, so the report
       // shows the coefficients behind the two corners.
       j.report.Raw("transform", FloatList(t.m, 12));
       // The given rectangle's corners through the first twelve floats read
       // as the polynomial (the map itself for model sizes 1 to 3).
       PolynomialCoefficients poly;
       std::copy(t.m, t.m + 12, poly.a);
       // The two exports map a point in different ways: the first takes two numbers and returns
       // the result, the second changes the point it is given. One corner is sent through each.
       const POINT ul = V_TransformPoint(&poly, given.left, given.top);
       POINT lr = {given.right, given.bottom};
       V_TransformPoint2(&poly, &lr);
       j.report.Raw("polynomial_corners", "[[" + std::to_string(ul.x) + ", " + std::to_string(ul.y) + "], [" +
                                              std::to_string(lr.x) + ", " + std::to_string(lr.y) + "]]");
       return rc;
     },
     "V_TransformPoint V_TransformPoint2"},
    {"mark-centres", "V_GetMarksCenterMassBitmap", "points=x,y;x,y...",
     [](Job& j) {
       const std::vector<POINT> marks = PointList(j.options, "points", 0);
       // One centre per mark and in the same order, so the vector has the size of the input.
       // PointList has made sure that there is at least one.
       std::vector<POINT> centres(marks.size());
       const int rc = V_GetMarksCenterMassBitmap(j.image, marks.data(), centres.data(), (uint32_t)marks.size(), 0);
       // A failed call reports an empty list rather than the zero points with which the vector
       // began.
       j.report.Raw("centres", PointsJson(centres.data(), rc == VKIP_OK ? centres.size() : 0));
       return rc;
     }},
    {"master-bytes", "clr_GetMasterInfoAsByteArray", "",
     [](Job& j) {
       // The page's master features as bytes, loaded back into an identifier.
       VKImageList* list = vkiptest::ImageListOf({j.image});
       if (list == nullptr) return (int)VKIP_ERR_FAIL;
       uint8_t* bytes = nullptr;
       int32_t length = 0;
       int rc = clr_GetMasterInfoAsByteArray(0, list, 0, nullptr, 0, &bytes, &length);
       if (rc != VKIP_OK) return rc;
       j.report.Int("bytes", length);
       FormsIdentifier* id = clr_FormsIdentifier();
       // A separate list for the identifier, made from the same page, because the identifier keeps
       // the list of a master it accepts.
       VKImageList* images = vkiptest::ImageListOf({j.image});
       if (id && images) {
         rc = j.Step("clr_AddMasterFormFromXMLData", clr_AddMasterFormFromXMLData(id, images, bytes));
         // As with clr_AddMasterForm, the row destroys the list only if it was refused. The other
         // branch covers an identifier or a list that could not be made.
         if (rc != VKIP_OK) DestroyImageList(images);
       } else {
         DestroyImageList(images);
         rc = VKIP_ERR_FAIL;
       }
       j.report.Bool("loaded", rc == VKIP_OK);
       clr_free(id);
       // The bytes come from the library and go back to its memory function, after the identifier
       // has read them and has been freed.
       FreeMemory(bytes, __LINE__, __FILE__);
       return rc;
     }},
    {"master-zoning", "V_IsMasterFormZoningRequired", "",
     [](Job& j) {
       int required = 0;
       const int rc = V_IsMasterFormZoningRequired(j.image, &required, 0);
       if (rc == VKIP_OK) j.report.Bool("required", required != 0);
       return rc;
     }},
    {"micr", "V_MICRDetection", "search=whole-page l,t,r,b",
     [](Job& j) {
       const RECT search = j.options.Rect("search", WholePage(j.image));
       RECT line{};
       const int rc = V_MICRDetection(j.image, search, &line, 0);
       j.report.Rect("line", line);
       return rc;
     }},
    {"micr-by-pointer", "V_MICRDetection2", "search=whole-page l,t,r,b",
     [](Job& j) {
       const RECT search = j.options.Rect("search", WholePage(j.image));
       RECT line{};
       const int rc = V_MICRDetection2(j.image, &search, &line, 0);
       j.report.Rect("line", line);
       return rc;
     }},
    {"micr-candidates", "V_MICRDetectionEXT", "search=whole-page l,t,r,b",
     [](Job& j) {
       const RECT search = j.options.Rect("search", WholePage(j.image));
       RECT line{};
       RECT* candidates = nullptr;
       int count = 0;
       // The best line and the candidates come back together: the line in a record of the row, the
       // candidates in an array allocated by the export, which is freed after the report.
       const int rc = V_MICRDetectionEXT(j.image, &search, &line, &candidates, &count, 0);
       j.report.Rect("line", line);
       j.report.Rects("candidates", candidates, candidates ? count : 0);
       if (candidates) FreeMemory(candidates, __LINE__, __FILE__);
       return rc;
     }},
    {"min-max-pieces", "V_StartGetMinMaxVal", "(the page's stored rows, 8 or 16 bits, given a row at a time)",
     [](Job& j) {
       const int bits = j.image->bitDepth;
       // Refused as a bad command line before the scan starts, since the rows are handed over as
       // they are stored and other depths are not read in this form.
       if (bits != 8 && bits != 16) throw vkipcli::UsageError("min-max-pieces reads 8- or 16-bit pages");
       // Carries the running range from one row to the next. The three exports form a sequence:
       // start sets it up, process widens it by one row, and stop turns it into the two results.
       MinMaxState state{};
       // Tells the scan how to read the samples. It has to be known at the start: the same 16 bits
       // 0xFFFF are -1 when signed and 65535 when not.
       int r = V_StartGetMinMaxVal(&state, (j.image->stateFlags & VKB_STATE_SIGNED) ? 1 : 0);
       std::vector<uint8_t> row((size_t)j.image->rowStride);
       // The code is part of the loop condition, so the first row that cannot be read or processed
       // ends the scan, and the stop call is skipped. The row buffer is used again for all rows.
       for (int y = 0; y < j.image->pixelHeight && r == VKIP_OK; ++y) {
         r = ReadImageRow(j.image, row.data(), y, j.image->rowStride);
         if (r == VKIP_OK) r = j.Step("V_ProcessGetMinMaxVal", V_ProcessGetMinMaxVal(&state, row.data(), j.image->pixelWidth, bits));
       }
       int32_t lo = 0, hi = 0;
       if (r == VKIP_OK) r = j.Step("V_StopGetMinMaxVal", V_StopGetMinMaxVal(&state, &lo, &hi));
       j.report.Int("minimum", lo);
       j.report.Int("maximum", hi);
       return r;
     },
     "V_ProcessGetMinMaxVal V_StopGetMinMaxVal"},
    {"mrz", "V_MRZDetection", "search=whole-page l,t,r,b",
     [](Job& j) {
       const RECT search = j.options.Rect("search", WholePage(j.image));
       RECT zone{};
       const int rc = V_MRZDetection(j.image, search, &zone);
       j.report.Rect("zone", zone);
       return rc;
     }},
    {"mrz-angle", "V_MRZDetectionExt", "search=whole-page l,t,r,b",
     [](Job& j) {
       // Question and answer share this record: the search rectangle goes in, the zone and the
       // angle come out. Its first field states its size, as in the other records.
       MrzDetectionRecord rec{sizeof(MrzDetectionRecord), 0, j.options.Rect("search", WholePage(j.image)), {}, 0, 0};
       const int rc = V_MRZDetectionExt(j.image, &rec, 0);
       j.report.Rect("zone", rec.rcMRZZone);
       j.report.Int("angle", rec.nOrientationAngle);
       return rc;
     }},
    {"mrz-by-pointer", "V_MRZDetection2", "search=whole-page l,t,r,b",
     [](Job& j) {
       const RECT search = j.options.Rect("search", WholePage(j.image));
       RECT zone{};
       const int rc = V_MRZDetection2(j.image, &search, &zone);
       j.report.Rect("zone", zone);
       return rc;
     }},
    {"noise", "V_SignalToNoiseRatio", "",
     [](Job& j) {
       float ratio = 0;
       const int rc = V_SignalToNoiseRatio(j.image, &ratio);
       j.report.Number("ratio", ratio);
       return rc;
     }},
    {"object-count", "V_ObjectCounter", "",
     [](Job& j) {
       int32_t count = 0;
       // A second count, raised once per call of the callback below. Both are reported, so the
       // number that the engine returns can be compared with the number of objects it announced.
       long long objects = 0;
       const int rc = V_ObjectCounter(
           j.image, &count,
           [](int32_t, int32_t, int32_t, int32_t, uint32_t**, void* user) -> int {
             ++*static_cast<long long*>(user);
             return 1;
           },
           &objects, 0);
       j.report.Int("count", count);
       j.report.Int("objects", objects);
       return rc;
     }},
    {"omr-estimated", "V_CheckEstimatedOmrValidity", "fields=l,t,r,b;... {inclusive; default: the page shrunk by a tenth}",
     [](Job& j) {
       // The default takes a tenth off each side: on a 600 x 800 page it is 60,80,540,720.
       std::vector<RECT> rects = j.options.Rects("fields");
       if (rects.empty())
         rects.push_back(RECT{j.image->pixelWidth / 10, j.image->pixelHeight / 10, j.image->pixelWidth * 9 / 10,
                              j.image->pixelHeight * 9 / 10});
       std::vector<EstimatedOmrField> fields;
       for (const RECT& r : rects) fields.push_back(EstimatedOmrField{r, 0});
       const int rc = V_CheckEstimatedOmrValidity(j.image, fields.data(), (uint32_t)fields.size());
       std::string valid = "[";
       // One validity value per field in the order given. The fields were passed as records that
       // the export fills in.
       for (size_t k = 0; k < fields.size(); ++k) valid += (k ? ", " : "") + std::to_string(fields[k]._valid);
       j.report.Raw("valid", valid + "]");
       std::vector<RECT> grown;
       // The rectangles are read back from the records and not from the option, so a change made
       // by the export shows in the report.
       for (const EstimatedOmrField& f : fields) grown.push_back(f._rect);
       j.report.Rects("fields", grown.data(), (int)grown.size());
       return rc;
     }},
    {"omr-marks", "V_DetectOmrMarks", "minfilter=0 master=0",
     [](Job& j) {
       RECT* rects = nullptr;
       int32_t count = 0;
       const int rc = V_DetectOmrMarks(j.image, &rects, &count, (int32_t)j.options.Int("minfilter", 0),
                                       (int32_t)j.options.Int("master", 0));
       j.report.Int("count", count);
       j.report.Rects("marks", rects, count);
       // The array is freed when there are marks in it; the report above has already copied the
       // rectangles.
       if (count > 0) FreeMemory(rects, __LINE__, __FILE__);
       return rc;
     }},
    {"omr-noisy", "V_DetectNoisyFields", "fields=l,t,r,b;... {inclusive; default: the whole page}",
     [](Job& j) {
       std::vector<RECT> fields = j.options.Rects("fields");
       if (fields.empty()) fields.push_back(RECT{0, 0, j.image->pixelWidth - 1, j.image->pixelHeight - 1});
       // Allocated by the export with one entry per field. If it stays null the report says null,
       // which differs from a list of zeros, where the fields were tested.
       int32_t* flags = nullptr;
       const int rc = V_DetectNoisyFields(j.image, fields.data(), (uint32_t)fields.size(), &flags);
       std::string noisy = flags ? "[" : "null";
       for (size_t k = 0; flags && k < fields.size(); ++k) noisy += (k ? ", " : "") + std::to_string(flags[k]);
       j.report.Raw("noisy", flags ? noisy + "]" : noisy);
       if (flags) FreeMemory(flags, __LINE__, __FILE__);
       return rc;
     }},
    {"omr-read", "V_OMR", "zones=whole-page l,t,r,b;... flags=0 {mode in bits 0..3, fill level 0x10, 0x20 or 0x40}",
     [](Job& j) { return ReadOmrZones(j, false); }},
    {"omr-read-each", "V_IntOMR", "zones=whole-page l,t,r,b;... flags=0 {one word, given to every zone's own entry}",
     [](Job& j) { return ReadOmrZones(j, true); }},
    {"omr-timing", "V_DetectOMRTimingPattern", "",
     [](Job& j) {
       TimingPatternResult* r = nullptr;
       const int rc = V_DetectOMRTimingPattern(j.image, &r);
       // The result record may not have been made, so the two lists are reported only when it
       // exists.
       if (r) {
         j.report.Rects("left", r->leftPattern, r->leftCount);
         j.report.Rects("right", r->rightPattern, r->rightCount);
         // The two arrays hang on the record, so they are freed first and the record last.
         if (r->leftPattern) FreeMemory(r->leftPattern, __LINE__, __FILE__);
         if (r->rightPattern) FreeMemory(r->rightPattern, __LINE__, __FILE__);
         FreeMemory(r, __LINE__, __FILE__);
       }
       return rc;
     }},
    {"preview-text", "V_PreviewTextDetection", "(the page becomes the grid-binarized inverse, 8-bit grey)",
     [](Job& j) {
       uint32_t zones = 0, chars = 0;
       const int rc = V_PreviewTextDetection(j.image, &zones, &chars);
       j.report.Int("zones", zones);
       j.report.Int("chars", chars);
       return rc;
     }},
    {"qr-deskew", "V_QRPerspectiveDeskew",
     "points=x0,y0,x1,y1,x2,y2 {1-bit page; the corner finder's centre, then the other two finders'}",
     [](Job& j) {
       const std::string text = j.options.String("points", "");
       POINT p[3];
       // All six numbers have to be there, and the count of fields filled is the test. The order
       // matters: the corner finder comes first, then the other two.
       if (std::sscanf(text.c_str(), "%d,%d,%d,%d,%d,%d", &p[0].x, &p[0].y, &p[1].x, &p[1].y, &p[2].x, &p[2].y) != 6)
         throw vkipcli::UsageError("points takes six numbers: the three finder centres");
       const int rc = V_QRPerspectiveDeskew(j.image, p);
       // The points are reported after the call. They were passed as an array that the export can
       // write to, so they may differ from those typed.
       j.report.Raw("points", "[[" + std::to_string(p[0].x) + ", " + std::to_string(p[0].y) + "], [" +
                                  std::to_string(p[1].x) + ", " + std::to_string(p[1].y) + "], [" +
                                  std::to_string(p[2].x) + ", " + std::to_string(p[2].y) + "]]");
       return rc;
     }},
    {"rect-edges", "IsRectsAligned", "rect=l,t,r,b {inclusive; default: the page shrunk by a tenth}",
     [](Job& j) {
       const RECT r = j.options.Rect("rect", RECT{j.image->pixelWidth / 10, j.image->pixelHeight / 10,
                                                  j.image->pixelWidth * 9 / 10, j.image->pixelHeight * 9 / 10});
       int32_t edges[4] = {0, 0, 0, 0};
       const int rc = IsRectsAligned(j.image, r.left, r.top, r.right, r.bottom, edges);
       j.report.Raw("edges", "[" + std::to_string(edges[0]) + ", " + std::to_string(edges[1]) + ", " +
                                 std::to_string(edges[2]) + ", " + std::to_string(edges[3]) + "]");
       return rc;
     }},
    {"regmark-search", "V_SearchRegMarksBitmap",
     "rects=l,t,r,b;... width=40 height=60 minscale=80 maxscale=120 count=1",
     [](Job& j) {
       std::vector<RECT> rects = j.options.Rects("rects");
       if (rects.empty()) rects.push_back(RECT{0, 0, j.image->pixelWidth, j.image->pixelHeight});
       const uint32_t wanted = (uint32_t)j.options.Int("count", 1);
       // At least one place per rectangle, also for count=0, so that the pointers given to the
       // records below point into real storage.
       const size_t room = wanted ? wanted : 1;
       std::vector<RegMarkSearchRecord> recs(rects.size());
       // One array for all rectangles, cut into equal parts. With 2 rectangles and count=3 it has
       // 6 places: record 0 uses 0 to 2 and record 1 uses 3 to 5. It is not resized afterwards, so
       // the pointers stay valid.
       std::vector<POINT> points(rects.size() * room);
       for (size_t k = 0; k < rects.size(); ++k) {
         RegMarkSearchRecord& r = recs[k];
         r = RegMarkSearchRecord{};
         r.recordSize = VKIP_REGMARK_SEARCH_RECORD_SIZE;
         r._uWidth = (uint32_t)j.options.Int("width", 40);
         r._uHeight = (uint32_t)j.options.Int("height", 60);
         r._uMinScale = (uint32_t)j.options.Int("minscale", 80);
         r._uMaxScale = (uint32_t)j.options.Int("maxscale", 120);
         r._rcRect = rects[k];
         // The number asked for is passed as typed, 0 included, while the storage has at least one
         // place. The engine gives the number found in another field.
         r._uSearchMarkCount = wanted;
         r.points = points.data() + k * room;
       }
       const int rc = V_SearchRegMarksBitmap(j.image, recs.data(), (uint32_t)recs.size(), 0);
       std::string json = "[";
       // One list per rectangle, in the order of the option. Each has as many points as were
       // detected there, or none at all after a failure.
       for (size_t k = 0; k < recs.size(); ++k)
         json += (k ? ", " : "") + PointsJson(recs[k].points, rc == VKIP_OK ? recs[k]._uMarkDetectedCount : 0);
       j.report.Raw("marks", json + "]");
       return rc;
     }},
    {"regmark-test", "V_IsRegMarkBitmap", "type=0 minscale=80 maxscale=120 width=40 height=60",
     [](Job& j) {
       const int rc = V_IsRegMarkBitmap(j.image, (uint32_t)j.options.Int("type", 0),
                                        (uint32_t)j.options.Int("minscale", 80), (uint32_t)j.options.Int("maxscale", 120),
                                        (uint32_t)j.options.Int("width", 40), (uint32_t)j.options.Int("height", 60), 0);
       // The answer is the code itself: VKIP_OK for a mark and VKIP_FALSE for none. The second is
       // turned into success on the next line, so real errors still come through.
       j.report.Bool("mark", rc == VKIP_OK);
       return rc == VKIP_FALSE ? (int)VKIP_OK : rc;
     }},
    {"shrink-wrap", "V_ShrinkWrapTool", "threshold=20 x=-1 y=-1 (-1: the centre) radius=20 shape=rect {rect,ellipse} mode=1",
     [](Job& j) {
       const POINT p{(int32_t)j.options.Int("x", -1), (int32_t)j.options.Int("y", -1)};
       // A negative coordinate means the middle of that side, decided for x and y apart: x=-1 y=30
       // on a page 600 wide gives the point (300, 30).
       const POINT at{p.x < 0 ? j.image->pixelWidth / 2 : p.x, p.y < 0 ? j.image->pixelHeight / 2 : p.y};
       const uint32_t shape = j.options.Choice("shape", 0x8, {{"rect", 0x8}, {"ellipse", 0x10}});
       // Shape and mode share one word. The mode is cut to its three low bits so that it cannot
       // touch the shape bits 0x8 and 0x10: mode=9 becomes 1, and with a rectangle the word is
       // 0x9.
       const int rc = V_ShrinkWrapTool2(j.image, (uint32_t)j.options.Int("threshold", 20), &at,
                                        (int32_t)j.options.Int("radius", 20), shape | ((uint32_t)j.options.Int("mode", 1) & 7));
       uint32_t area = 0;
       if (rc == VKIP_OK && ImageRegionArea(j.image, &area) == VKIP_OK) j.report.Int("area", area);
       return rc;
     },
     "V_ShrinkWrapTool2"},
    {"skew", "V_DeskewBitmap", "flags=0 {keep-small,thicken,lines,no-border,document}",
     [](Job& j) { return Deskew(j, 0x1); }},
    {"slices", "V_SliceBitmap", "largest=500 fill=0xFFFFFF flags=0 {no-deskew}",
     [](Job& j) {
       SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, (int32_t)j.options.Int("largest", 500),
                      (uint32_t)j.options.Int("fill", 0xFFFFFF),
                      j.options.Flags("flags", 0, {{"no-deskew", VKIP_SLICE_NO_DESKEW}})};
       // Filled by the callback, which gets its address as user data and copies the rectangle of
       // each slice. The slice's own bitmap is not kept.
       std::vector<RECT> rects;
       int32_t angle = 0;
       const int rc = V_SliceBitmap(j.image, &o, &angle,
                                    [](BitmapRecord*, RECT* r, int32_t, void* user) -> int {
                                      static_cast<std::vector<RECT>*>(user)->push_back(*r);
                                      return 1;
                                    },
                                    &rects, 0);
       if (rc == VKIP_OK) {
         j.report.Int("angle", angle);
         j.report.Int("count", (long long)rects.size());
         j.report.Rects("slices", rects.data(), (int)rects.size());
       }
       return rc;
     }},
    {"staple-check", "V_StapleRemoveBitmap", "(checks a staple-removal request; staples are not removed)",
     [](Job& j) {
       StapleOptions o{};
       o.recordSize = VKIP_STAPLE_OPTIONS_SIZE;
       o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
       const int r = V_StapleRemoveBitmap(j.image, &o, nullptr, nullptr, 0);
       // The export is expected to answer with this particular error once the request itself is in
       // order, because the removal is not carried out. That code therefore counts as valid and is
       // returned as success; any other one is passed on.
       j.report.Bool("valid", r == VKIP_ERR_STAPLE);
       return r == VKIP_ERR_STAPLE ? (int)VKIP_OK : r;
     }},
    {"table-header", "V_ExtractTableHeaderData", "rect=the top tenth {l,t,r,b} alignment=2 {1 left, 3 right, 2 centred}",
     [](Job& j) {
       const int w = j.image->pixelWidth, h = j.image->pixelHeight;
       // Passed by address and reported after the call, so the rectangle in the report is the one
       // the export left there.
       RECT rect = j.options.Rect("rect", RECT{0, 0, w - 1, h / 10});
       TABLEHEADER* d = nullptr;
       const int rc = V_ExtractTableHeaderData(j.image, &rect, 0, 0, 0, 0, &d, (int)j.options.Int("alignment", 2));
       j.report.Bool("found", d != nullptr);
       j.report.Rect("rect", rect);
       std::vector<RECT> columns, labels;
       if (d) {
         j.report.Bool("inverted", d->_bInverted != 0);
         j.report.Int("upper_line", d->_nUpperHorizontalLine);
         j.report.Int("lower_line", d->_nLowerHorizontalLine);
         for (int c = 0; c < d->_nTableColumnsCount; ++c) {
           const InternalTABLEHEADERCOLUMN& col = d->_pTableColumns[c];
           columns.push_back(col._bounds);
           // Collects the labels of all columns in one list, from left to right as far as the
           // columns are in that order. They are copied before the column's array is freed on the
           // next line.
           labels.insert(labels.end(), col._pWordBounds, col._pWordBounds + col._nWordsCount);
           if (col._pWordBounds) VK_FREE(col._pWordBounds);
         }
         // Freed from the inside out: the words of each column in the loop, then the array of
         // columns, then the header. Each pointer is read from the block that is freed after it.
         if (d->_pTableColumns) VK_FREE(d->_pTableColumns);
         VK_FREE(d);
       }
       j.report.Rects("columns", columns.data(), (int)columns.size());
       j.report.Rects("labels", labels.data(), (int)labels.size());
       return rc;
     }},
    {"table-header-detect", "V_TableHeaderDetection",
     "rect=the top tenth {l,t,r,b: the header described on the page} other=the page itself {the page searched}",
     [](Job& j) {
       const int w = j.image->pixelWidth, h = j.image->pixelHeight;
       RECT rect = j.options.Rect("rect", RECT{0, 0, w - 1, h / 10});
       TABLEHEADER* d = nullptr;
       int rc = V_ExtractTableHeaderData(j.image, &rect, 0, 0, 0, 0, &d, 2);
       j.report.Bool("described", d != nullptr);
       // Without a description there is nothing to look for. A header that was not found is
       // reported as described false and leaves with the code of the extraction.
       if (rc != VKIP_OK || d == nullptr) return rc;
       // The header is described on the job's page and may be looked for on another one. Without
       // the option it is looked for where it came from, so it should be found there.
       BitmapRecord* page = j.options.Has("other") ? j.Load("other") : j.image;
       DETECTEDTABLEHEADER* found = nullptr;
       int count = 0;
       rc = page ? V_TableHeaderDetection(page, d, &found, &count, 0) : VKIP_ERR_NULL;
       std::vector<RECT> bounds;
       std::vector<int> confidence;
       for (int i = 0; i < count; ++i) {
         bounds.push_back(found[i]._bounds);
         // Each find owns its word rectangles. They are not reported, so they are freed at once;
         // the array of finds follows after the loop.
         if (found[i]._pWordBounds) VK_FREE(found[i]._pWordBounds);
         confidence.push_back(found[i]._nConfidence);
       }
       if (found) VK_FREE(found);
       // The description is an input of the search, so it can be released only now. The order is
       // the same as in the table-header row: words, columns, header.
       for (int c = 0; c < d->_nTableColumnsCount; ++c)
         if (d->_pTableColumns[c]._pWordBounds) VK_FREE(d->_pTableColumns[c]._pWordBounds);
       if (d->_pTableColumns) VK_FREE(d->_pTableColumns);
       VK_FREE(d);
       j.report.Int("found", count);
       j.report.Rects("bounds", bounds.data(), (int)bounds.size());
       std::string list = "[";
       for (size_t i = 0; i < confidence.size(); ++i) list += (i ? ", " : "") + std::to_string(confidence[i]);
       j.report.Raw("confidence", list + "]");
       return rc;
     }},
    {"text-blur", "V_TextBlurDetector", "",
     [](Job& j) {
       // Two arrays made by one call, the sharp and the blurred text areas. They start as null
       // because the free call at the end is given both, whatever the code was.
       RECT* sharp = nullptr;
       RECT* blurred = nullptr;
       int sharpCount = 0, blurredCount = 0;
       RECT extent{};
       const int rc = V_TextBlurDetector(j.image, &sharp, &sharpCount, &blurred, &blurredCount, &extent);
       if (rc == VKIP_OK) {
         j.report.Int("sharp-count", sharpCount);
         j.report.Int("blurred-count", blurredCount);
         j.report.Rects("sharp", sharp, sharpCount);
         j.report.Rects("blurred", blurred, blurredCount);
         j.report.Rect("extent", extent);
       }
       // Takes both arrays at once and must follow the report, which reads from them.
       V_TextBlurFree(sharp, blurred);
       return rc;
     },
     "V_TextBlurFree"},
    {"trim-rect", "V_GetAutoTrimRect", "threshold=128",
     [](Job& j) {
       RECT r{0, 0, 0, 0};
       const int rc = V_GetAutoTrimRect(j.image, (int)j.options.Int("threshold", 128), &r, 0);
       j.report.Rect("rect", r);
       // These two codes are taken as the finding that the page has nothing to trim to, and count
       // as success. The rectangle starts as 0,0,0,0 and shows that no trim area was stored.
       return rc == VKIP_ERR_NOTALLOC || rc == VKIP_ERR_EMPTYTRIM ? (int)VKIP_OK : rc;
     }},
    {"tuned-region", "V_SetKaufmannRgnBitmap",
     "x=-1 y=-1 (-1: the centre) tolerance=10 lower=0 upper=255 radius=0 fill-holes=0 mode=1",
     [](Job& j) {
       const POINT p{(int32_t)j.options.Int("x", -1), (int32_t)j.options.Int("y", -1)};
       const POINT at{p.x < 0 ? j.image->pixelWidth / 2 : p.x, p.y < 0 ? j.image->pixelHeight / 2 : p.y};
       // The export returns the area itself through this variable, so the row need not ask the
       // page for its region as the shrink-wrap row does.
       uint32_t area = 0;
       const int rc = V_SetKaufmannRgnBitmap2(
           j.image, nullptr, (int32_t)j.options.Int("radius", 0), (int32_t)j.options.Int("lower", 0),
           (int32_t)j.options.Int("upper", 255), (int32_t)j.options.Int("tolerance", 10), &at,
           (int32_t)j.options.Int("fill-holes", 0), &area, (int32_t)j.options.Int("mode", 1), 0);
       if (rc == VKIP_OK) j.report.Int("area", area);
       return rc;
     },
     "V_SetKaufmannRgnBitmap2"},
    {"voi-window", "V_GetLinearVOILUT", "centre=40 width=400 (installs a linear window and reads it back)",
     [](Job& j) {
       int r = V_ApplyLinearVOILUT(j.image, j.options.Double("centre", 40), j.options.Double("width", 400), 0);
       double centre = 0, width = 0;
       // Reads back the window that the call before has installed on the page. With the defaults
       // the report should show centre 40 and width 400; the zeros remain if either call failed.
       if (r == VKIP_OK) r = j.Step("V_GetLinearVOILUT", V_GetLinearVOILUT(j.image, &centre, &width, 0));
       j.report.Number("centre", centre);
       j.report.Number("width", width);
       return r;
     }},
};

}  // namespace

// Passes the two tables with their lengths to the shared command line, whose answer is the exit
// status. The lengths are taken from the arrays, so a new row needs no change here. The tables
// stay apart because operations of the first write a page and those of the second print values.
int main(int argc, char** argv) {
  return vkipcli::Main(argc, argv, {kOperations, std::size(kOperations)},
                       {kMeasurements, std::size(kMeasurements)});
}
