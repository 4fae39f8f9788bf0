// The vkip program, run as a user runs it: every row of its tables on small
// pages, every export of the library reachable, its errors, and batches
// that give what single runs give.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codes.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkipcore.h"

#ifdef VKIP_PROGRAM

namespace {

using vkiptest::BitmapHolder;

// ---------------------------------------------------------------- running

struct Result {
  // Stays -1 unless the command ended with a normal exit, so it cannot be mistaken for a status
  // the program chose.
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, not as an error. Callers that compare two
// files must therefore check for emptiness first.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Quoted(const std::string& arg) {
  std::string q = "'";
  // Inside single quotes the shell treats only the quote itself as special. It is written by
  // closing the quotes, adding an escaped quote and opening them again: it's becomes 'it'\''s'.
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a program with its arguments (no shell expansion of the arguments).
Result RunCommand(const std::string& program, const std::vector<std::string>& args) {
  // The number gives each run its own pair of output files, so runs started from several threads
  // do not overwrite each other's text.
  static int counter = 0;
  static std::mutex m;
  int n;
  {
    // The lock covers only the taking of the number; the commands themselves may run side by side.
    std::lock_guard<std::mutex> lock(m);
    n = counter++;
  }
  const std::string out = vkiptest::TempPath("run" + std::to_string(n) + ".out");
  const std::string err = vkiptest::TempPath("run" + std::to_string(n) + ".err");
  std::string command = Quoted(program);
  for (const std::string& a : args) command += " " + Quoted(a);
  // The redirection signs stay outside the quotes so that the shell acts on them, while the paths
  // are quoted like the arguments.
  command += " >" + Quoted(out) + " 2>" + Quoted(err);
  const int raw = std::system(command.c_str());
  Result r;
  // system() returns a wait status, not the exit code: a program that exits with 2 gives 2 only
  // after WEXITSTATUS. Anything but a normal exit becomes -1, which no test here expects.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

Result Vkip(const std::vector<std::string>& args) { return RunCommand(VKIP_PROGRAM, args); }

std::string Show(const Result& r) { return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err; }

// ---------------------------------------------------------------- JSON

// A strict reader of one JSON value; Object() gives the top-level fields of
// an object with their raw text.
class Json {
 public:
  // The text is copied, so a temporary may be passed. The cursor i_ only moves forward, which
  // makes an instance good for one reading.
  explicit Json(const std::string& text) : s_(text) {}
  bool Object(std::map<std::string, std::string>* fields) {
    Space();
    if (!Members(fields)) return false;
    Space();
    // The whole text must be used up: blanks and the final newline may follow the closing brace,
    // but a second object or a stray message makes the parse fail.
    return i_ == s_.size();
  }

 private:
  // An object; its fields with their raw text go to `fields` when given.
  bool Members(std::map<std::string, std::string>* fields) {
    // On a failure the fields read so far stay in the map, so the result counts only together with
    // the return value.
    if (!Eat('{')) return false;
    Space();
    if (Eat('}')) return true;
    for (;;) {
      Space();
      std::string key;
      if (!String(&key)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      const size_t start = i_;
      if (!Value()) return false;
      // The text is cut before the blanks that follow the value and is not decoded: {"level": 12 }
      // gives 12, and a string keeps its quotes. A repeated key keeps its last value.
      if (fields) (*fields)[key] = s_.substr(start, i_ - start);
      Space();
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool Eat(char c) {
    // The cursor moves only on a match, so callers can try one character after another. At the end
    // of the text the answer is false.
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    // compare() clips at the end of the text, so a cut-off word such as "tru" simply does not
    // match, and the cursor stays for the next attempt.
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      // Raw control characters are not allowed in a JSON string. The cast matters where char is
      // signed: without it a UTF-8 byte such as 0xC3 would be negative and be refused here.
      if ((unsigned char)s_[i_] < 0x20) return false;
      // Stepping over the backslash keeps an escaped quote from ending the string. The character
      // after it is stored as it stands, which concerns only keys, as values are kept as raw text.
      if (s_[i_] == '\\') ++i_;
      if (out) *out += s_[i_];
      ++i_;
    }
    return Eat('"');
  }
  bool Number() {
    const size_t start = i_;
    Eat('-');
    // The loop gathers whatever could belong to a number and leaves the judgement to strtod below:
    // "1-2" is gathered whole, but strtod stops at the second sign and the value is refused.
    while (i_ < s_.size() && (isdigit((unsigned char)s_[i_]) || s_[i_] == '.' || s_[i_] == 'e' ||
                              s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    if (i_ == start) return false;
    char* end = nullptr;
    const std::string text = s_.substr(start, i_ - start);
    std::strtod(text.c_str(), &end);
    // strtod alone would accept "1.", which JSON does not, hence the test of the last character.
    // The text cannot be empty here, so back() is valid, and it must outlive end, which points
    // into it.
    return *end == 0 && isdigit((unsigned char)text.back());
  }
  bool Value() {
    if (i_ >= s_.size()) return false;
    // The first character decides the kind of value, and whatever is not a string, object, array
    // or word is tried as a number. Nested objects are read with a null map, so their names never
    // mix with the top-level fields.
    const char c = s_[i_];
    if (c == '"') return String(nullptr);
    if (c == '{') return Members(nullptr);
    if (c == '[') {
      ++i_;
      Space();
      // The empty array is settled before the loop, because the loop demands a value after each
      // comma. "[1,]" therefore fails: the closing bracket is not a value.
      if (Eat(']')) return true;
      for (;;) {
        Space();
        if (!Value()) return false;
        Space();
        if (Eat(']')) return true;
        if (!Eat(',')) return false;
      }
    }
    if (Word("true") || Word("false") || Word("null")) return true;
    return Number();
  }
  std::string s_;
  size_t i_ = 0;
};

std::map<std::string, std::string> ParseObject(const std::string& line, bool* ok) {
  std::map<std::string, std::string> fields;
  *ok = Json(line).Object(&fields);
  // The map may be partly filled when *ok is false; callers look at ok before they use a field.
  return fields;
}

// ---------------------------------------------------------------- fixtures

struct Files {
  // Only paths are kept. The pages are written to disk once, and the program under test reads them
  // from there.
  std::string dir, grey, bits1, colour, grey16, templ, templates, patterns, mask, modified, junk, truncated, qr;
};

std::string Path(const std::string& name) { return vkiptest::TempPath("vkip-fixtures/" + name); }

void Save(const std::string& path, const BitmapRecord& b) {
  std::string error;
  // An exception rather than an expectation: it leaves the set-up at once instead of going on with
  // a missing file.
  if (!vkiptest::SaveImage(path, b, &error)) throw std::runtime_error(error);
}

// Small pages cut from the sample page (text and a ruled table), in the
// depths the operations take, and the second inputs some of them read.
const Files& Fixtures() {
  static Files f;
  static std::once_flag once;
  // If the set-up throws, call_once does not count it as done, and the next caller starts it again
  // instead of getting half-filled paths.
  std::call_once(once, [] {
    f.dir = vkiptest::TempPath("vkip-fixtures");
    std::system(("mkdir -p " + Quoted(f.dir)).c_str());
    BitmapHolder page;
    std::string error;
    if (!vkiptest::LoadImage(vkiptest::SourcePath("samples/page.png"), page.get(), &error))
      throw std::runtime_error(error);
    BitmapHolder grey;
    // The last two arguments are the size of the crop. 320 x 300 is repeated in the pages drawn
    // below and as the default size in Case, so they must change together.
    if (CropImageCopy(grey.get(), page.get(), VKIP_BITMAP_RECORD_SIZE, 40, 380, 320, 300) != VKIP_OK)
      throw std::runtime_error("crop failed");
    auto sample = [&](int x, int y) { return vkiptest::PixelValue(*grey, x, y); };
    Save(f.grey = Path("grey.png"), *grey);

    BitmapHolder bits1;
    // The binarizer works on the record it is given, so it gets a copy; the grey page is still
    // needed for the samples below.
    DuplicateImage(bits1.get(), grey.get(), VKIP_BITMAP_RECORD_SIZE);
    if (V_AutoDocumentBinarization(bits1.get()) != VKIP_OK) throw std::runtime_error("binarization failed");
    Save(f.bits1 = Path("bits1.tif"), *bits1);

    // Ink in dark blue on a pale yellow ground.
    BitmapHolder colour = vkiptest::MakeBitmap(320, 300, 24, [&](int x, int y) {
      // Black 0 becomes red 0, green 0, blue 40 and white 255 becomes 230, 220, 190. The
      // multiplication comes before the division, as g / 255 alone would be 0 for nearly every
      // grey.
      const uint64_t g = sample(x, y);
      return (g * 230 / 255) << 16 | (g * 220 / 255) << 8 | (40 + g * 150 / 255);
    });
    Save(f.colour = Path("colour.png"), *colour);
    // The samples are spread to 0 to 4080, beyond what 8 bits can hold, so a result cut to 8 bits
    // would lose picture content.
    BitmapHolder grey16 = vkiptest::MakeBitmap(320, 300, 16, [&](int x, int y) { return sample(x, y) * 16; });
    Save(f.grey16 = Path("grey16.png"), *grey16);

    BitmapHolder templ, second;
    // The templates are cut from the grey page itself, so the correlation rows search for
    // something that is there.
    CropImageCopy(templ.get(), grey.get(), VKIP_BITMAP_RECORD_SIZE, 20, 50, 24, 16);
    CropImageCopy(second.get(), grey.get(), VKIP_BITMAP_RECORD_SIZE, 200, 150, 24, 16);
    Save(f.templ = Path("template.png"), *templ);
    f.templates = Path("templates.tif");
    if (!vkiptest::SaveTiffPages(f.templates, {templ.get(), second.get()}, vkiptest::TiffCompression::Auto,
                                 &error))
      throw std::runtime_error(error);
    // Five 2 x 2 halftone cells from black to white.
    std::vector<BitmapHolder> cells;
    // Cell i has its first i pixels white, counted row by row: cell 2 has a white top row and a
    // black bottom row. Four pixels allow five levels, 0 to 4.
    for (int i = 0; i < 5; ++i)
      cells.push_back(vkiptest::MakeBitmap(2, 2, 8, [i](int x, int y) { return y * 2 + x < i ? 255 : 0; }));
    f.patterns = Path("patterns.tif");
    if (!vkiptest::SaveTiffPages(f.patterns, {cells[0].get(), cells[1].get(), cells[2].get(), cells[3].get(),
                                              cells[4].get()},
                                 vkiptest::TiffCompression::Auto, &error))
      throw std::runtime_error(error);
    // The fast transform's grid of the grey page is 512 x 512.
    BitmapHolder mask = vkiptest::MakeBitmap(512, 512, 8, [](int, int) { return 255; });
    // 512 is the next power of two above both 320 and 300. Another page size may need another mask
    // and another expected size in the fft row.
    Save(f.mask = Path("mask.png"), *mask);
    // The sample page with a black block of 40 x 20 pixels, so that the comparison has a
    // difference to look at.
    BitmapHolder modified = vkiptest::MakeBitmap(320, 300, 8, [&](int x, int y) {
      return x >= 100 && x < 140 && y >= 100 && y < 120 ? 0 : sample(x, y);
    });
    Save(f.modified = Path("modified.png"), *modified);

    // Three finder patterns and an alignment pattern of 6-pixel modules,
    // finder centres (81, 71), (189, 71), (81, 179).
    struct Square {
      int x, y, size;
      bool dark;
    };
    // The squares are painted in list order, so each outer one must come before the smaller ones
    // that lie on it.
    std::vector<Square> squares;
    for (const POINT c : {POINT{81, 71}, POINT{189, 71}, POINT{81, 179}}) {
      // With 6-pixel modules a finder is 7, 5 and 3 modules wide: 42 dark, 30 light, 18 dark. Half
      // of each is taken off the centre, so the first one starts at 81 - 21 = 60.
      squares.push_back({c.x - 21, c.y - 21, 42, true});
      squares.push_back({c.x - 15, c.y - 15, 30, false});
      squares.push_back({c.x - 9, c.y - 9, 18, true});
    }
    // The alignment pattern is 5, 3 and 1 modules wide. Its three squares share the centre (171,
    // 161), for instance 156 + 15 and 168 + 3 across.
    squares.push_back({156, 146, 30, true});
    squares.push_back({162, 152, 18, false});
    squares.push_back({168, 158, 6, true});
    BitmapHolder qr = vkiptest::MakeBitmap(320, 300, 1, [&](int x, int y) -> uint64_t {
      // Paper is 1 and ink 0 on this page. The loop runs to its end without stopping at a hit,
      // because the last square that covers a pixel decides.
      uint64_t v = 1;
      for (const Square& q : squares)
        if (x >= q.x && x < q.x + q.size && y >= q.y && y < q.y + q.size) v = q.dark ? 0 : 1;
      return v;
    });
    Save(f.qr = Path("qr.png"), *qr);

    f.junk = Path("junk.png");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(f.junk) << "this is not an image at all\n";
    f.truncated = Path("truncated.png");
    // Reads back the grey page, which must have been saved by now. The first third keeps the PNG
    // signature, so the file is recognised and then breaks off, unlike the junk file.
    const std::string whole = ReadFile(f.grey);
    std::ofstream(f.truncated, std::ios::binary) << whole.substr(0, whole.size() / 3);
  });
  return f;
}

struct Loaded {
  bool ok = false;
  int width = 0, height = 0, bits = 0;
};

Loaded Inspect(const std::string& path) {
  BitmapHolder b;
  Loaded l;
  // A missing or unreadable file leaves ok false and the sizes 0. The error test uses this to show
  // that nothing was written.
  l.ok = vkiptest::LoadImage(path, b.get());
  if (l.ok) {
    l.width = b->pixelWidth;
    l.height = b->pixelHeight;
    l.bits = b->bitDepth;
  }
  return l;
}

// ---------------------------------------------------------------- the tables

struct Row {
  std::string name, function;
  bool measures = false;
};

// The rows as `vkip list` shows them, and every export name on the list.
std::vector<Row> ListedRows(std::set<std::string>* exports) {
  const Result r = Vkip({"list"});
  EXPECT_EQ(r.status, 0) << Show(r);
  std::vector<Row> rows;
  bool measures = false;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The heading switches the state for the rows that follow, so this relies on the program
    // listing its measuring operations last.
    if (line.rfind("operations that measure", 0) == 0) measures = true;
    // Rows are indented by two spaces; headings and empty lines are not, and are passed over.
    if (line.rfind("  ", 0) != 0) continue;
    std::istringstream words(line);
    Row row;
    words >> row.name >> row.function;
    row.measures = measures;
    rows.push_back(row);
    if (exports) {
      // The line is split a second time because a row can name more exports than its second word,
      // such as the ones that allocate and free an array for it. Brackets and commas at the end of
      // a word are stripped before it is stored.
      std::istringstream all(line);
      for (std::string w; all >> w;) {
        while (!w.empty() && (w.back() == ')' || w.back() == ',')) w.pop_back();
        if (w.rfind("V_", 0) == 0 || w.rfind("(also", 0) == 0) exports->insert(w);
      }
    }
  }
  return rows;
}

enum class Input { Grey, Bits1, Colour, Grey16, Qr };

std::string InputFile(Input in) {
  const Files& f = Fixtures();
  switch (in) {
    case Input::Grey: return f.grey;
    case Input::Bits1: return f.bits1;
    case Input::Qr: return f.qr;
    case Input::Colour: return f.colour;
    case Input::Grey16: return f.grey16;
  }
  // Reached only by a value outside the enumeration; it gives the function a result on every path.
  return f.grey;
}

// What each operation is run on and what it must give: the depth and size of
// the file it writes (bits 0 for a measuring one) and the JSON fields it
// prints.
struct Case {
  const char* op;
  Input input;
  std::vector<std::string> args;
  // 0 also switches off the check of the size in Check, so the width and height of such a row are
  // not looked at.
  int bits;
  int width = 320, height = 300;
  // When a writing operation names no fields, its standard output is not parsed.
  std::vector<std::string> fields = {};
};

std::vector<Case> Cases() {
  const Files& f = Fixtures();
  // An operation may have several rows, and each is run. Rows whose output is not 320 x 300 spell
  // out the size: the align pair differs by 4 and 2, giving 324 x 302, and the bicubic ratio 1.5
  // gives 480 x 450.
  return {
      {"adaptive-wiener", Input::Grey, {}, 8},
      {"align", Input::Grey, {"template=" + f.grey, "pairs=10,10,14,12"}, 8, 324, 302},
      {"anisotropic", Input::Colour, {"iterations=2"}, 24},
      {"apply-transform", Input::Grey, {"tx=150", "angle=100", "xscale=98", "flags=2"}, 8},
      {"auto-line", Input::Bits1, {}, 1},
      {"autobinarize", Input::Grey, {"flags=short"}, 8},
      {"barcode-zone", Input::Colour, {}, 24, 320, 300, {"type", "zone"}},
      {"barcode-zone", Input::Grey, {"flags=passes+coarse"}, 8, 320, 300, {"passes", "type"}},
      {"bicubic", Input::Grey, {"ratio=1.5"}, 8, 480, 450},
      {"binarize", Input::Grey, {}, 1},
      {"binarize-grey", Input::Grey, {}, 8},
      {"binarize-zones", Input::Grey, {"zones=10,10,150,150;160,10,310,290"}, 8},
      {"border", Input::Bits1, {}, 1, 320, 300, {"count", "borders"}},
      {"clahe", Input::Grey, {"target=uniform"}, 8},
      {"copy", Input::Grey16, {}, 16},
      {"compare", Input::Grey, {"modified=" + f.modified}, 8, 320, 300, {"match", "addition", "deletion"}},
      {"credit-card", Input::Grey, {}, 8, 320, 300, {"found"}},
      {"deskew", Input::Grey, {"flags=document"}, 8, 320, 300, {"angle", "degrees"}},
      {"dft", Input::Grey, {}, 8},
      {"fft", Input::Grey, {}, 8, 512, 512},
      {"frequency-filter", Input::Grey, {}, 8},
      {"frequency-mask", Input::Grey, {"mask=" + f.mask}, 8},
      {"halftone", Input::Grey, {"type=dispersed"}, 1},
      {"halftone", Input::Grey, {"type=patterns", "dimension=2", "patterns=" + f.patterns}, 1},
      {"halftone-pattern", Input::Grey, {}, 8},
      {"invert", Input::Bits1, {}, 1},
      {"line", Input::Bits1, {}, 1, 320, 300, {"count", "lines"}},
      // The removed area asked for as a region and as a bitmap: both released.
      {"line", Input::Bits1, {"flags=repair,gap,0x6"}, 1, 320, 300, {"count"}},
      {"border", Input::Bits1, {"flags=variance,0x6"}, 1, 320, 300, {"count"}},
      {"mask-subtract", Input::Grey, {"mask=" + f.modified}, 8},
      {"max", Input::Grey, {}, 8},
      {"mean-shift", Input::Colour, {}, 24},
      {"median", Input::Grey16, {"size=5"}, 16},
      {"min", Input::Grey, {}, 8},
      {"otsu", Input::Grey, {"classes=3"}, 8, 320, 300, {"levels"}},
      {"picture-binarize", Input::Grey, {}, 8},
      {"qr-deskew", Input::Qr, {"points=81,71,81,179,189,71"}, 0, 0, 0, {"points"}},
      {"salt-pepper", Input::Grey, {}, 8},
      {"sauvola", Input::Grey, {}, 8},
      {"shift-negative", Input::Grey16, {"shift=100"}, 16},
      {"shift-zero", Input::Grey16, {}, 16, 320, 300, {"shift"}},
      {"sigma", Input::Colour, {}, 24},
      {"wiener", Input::Grey, {"kernel=motion", "parameter=30"}, 8},
      {"blur", Input::Grey, {}, 0, 0, 0, {"blurred", "grade"}},
      {"blur-zones", Input::Grey, {"zones=0,0,160,150"}, 0, 0, 0, {"blurred", "grade", "zones"}},
      {"brightness", Input::Grey, {}, 0, 0, 0, {"level"}},
      {"colour-type", Input::Colour, {}, 0, 0, 0, {"type", "name", "value"}},
      {"correlation", Input::Grey, {"template=" + f.templ}, 0, 0, 0, {"count", "points"}},
      {"correlation-list", Input::Grey, {"templates=" + f.templates}, 0, 0, 0, {"count", "points"}},
      {"find-transform", Input::Grey, {"reference=1000,1000;20000,1500;3000,25000", "found=1100,900;20100,1400;3100,24900"},
       0, 0, 0, {"tx", "ty", "angle", "xscale", "yscale"}},
      {"glare", Input::Grey, {}, 0, 0, 0, {"glare"}},
      {"id-card-zoning", Input::Grey, {"box=1"}, 0, 0, 0, {"zones", "lines", "box"}},
      {"mark-centres", Input::Grey, {"points=10,10;100,120"}, 0, 0, 0, {"centres"}},
      {"grey-correlation", Input::Grey, {"other=" + f.grey}, 0, 0, 0, {"correlation", "similarity"}},
      {"invoice-segmenter", Input::Grey, {}, 0, 0, 0, {"rows", "outside", "bounds", "cells", "marks"}},
      {"keystone-matrix", Input::Grey, {"zone=50,50,100,80"}, 0, 0, 0, {"matrix", "zone"}},
      {"map-rect", Input::Grey, {"pairs=10,10,20,15;200,30,210,35;60,250,70,255", "rect=5,5,50,40"}, 0, 0, 0,
       {"found", "rect", "error1", "polynomial_corners"}},
      {"noise", Input::Grey, {}, 0, 0, 0, {"ratio"}},
      {"regmark-search", Input::Grey, {"rects=0,0,160,150;160,0,320,300"}, 0, 0, 0, {"marks"}},
      {"regmark-test", Input::Grey, {}, 0, 0, 0, {"mark"}},
      {"skew", Input::Grey, {}, 0, 0, 0, {"angle", "degrees"}},
      {"table-header", Input::Grey, {}, 0, 0, 0, {"found", "rect", "columns", "labels"}},
      {"table-header-detect", Input::Grey, {}, 0, 0, 0, {"described"}},
      {"text-blur", Input::Grey, {}, 0, 0, 0, {"sharp", "blurred", "extent"}},
  };
}

// Runs one case; "" when it gave what it must.
std::string Check(const Case& c, bool measures) {
  const std::string out = vkiptest::TempPath(std::string("out-") + c.op + ".png");
  std::vector<std::string> args{c.op, InputFile(c.input)};
  // A measuring operation takes no output path, so adding one would change the meaning of its
  // command line.
  if (!measures) args.push_back(out);
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result r = Vkip(args);
  std::ostringstream problems;
  // Problems are returned as text, not asserted, so that the caller can collect them over all rows
  // or try another page. After a failed run there is no output worth inspecting.
  if (r.status != 0) return std::string(c.op) + ": " + Show(r) + "\n";
  // A measuring row must print one JSON object even when no field is asked for, as with rows the
  // table does not know.
  if (measures || !c.fields.empty()) {
    bool ok = false;
    const auto fields = ParseObject(r.out, &ok);
    if (!ok) problems << c.op << ": not one JSON object: " << r.out << "\n";
    for (const std::string& name : c.fields)
      if (!fields.count(name)) problems << c.op << ": no field \"" << name << "\" in " << r.out << "\n";
  }
  if (!measures) {
    const Loaded l = Inspect(out);
    if (!l.ok) {
      problems << c.op << ": no readable output\n";
    } else if (c.bits && (l.bits != c.bits || l.width != c.width || l.height != c.height)) {
      problems << c.op << ": wrote " << l.width << "x" << l.height << " at " << l.bits << " bits, expected "
               << c.width << "x" << c.height << " at " << c.bits << "\n";
    }
  }
  return problems.str();
}

TEST(VkipProgram, EveryRowRunsOnASmallPage) {
  const std::vector<Case> cases = Cases();
  std::string problems;
  for (const Row& row : ListedRows(nullptr)) {
    bool known = false;
    for (const Case& c : cases)
      if (row.name == c.op) {
        // No break here: halftone, line, border and barcode-zone have two cases or more, and each
        // must pass.
        known = true;
        problems += Check(c, row.measures);
      }
    if (known) continue;
    // A row this table does not know yet: it must run on one of the pages
    // and give a readable file or a JSON object.
    std::string tried;
    bool passed = false;
    for (Input in : {Input::Grey, Input::Bits1, Input::Colour, Input::Grey16}) {
      // op points into row.name, which outlives the case. Zero bits ask only for a readable file,
      // as the right depth and size are unknown here.
      Case c{row.name.c_str(), in, {}, 0, 0, 0};
      const std::string p = Check(c, row.measures);
      if (p.empty()) {
        passed = true;
        break;
      }
      // Kept for the message only: a refusal on one page is no problem if another page is
      // accepted.
      tried += p;
    }
    if (!passed) problems += row.name + " runs on none of the fixture pages:\n" + tried;
  }
  EXPECT_EQ(problems, "");
}

TEST(VkipProgram, EveryExportHasARow) {
  std::set<std::string> listed;
  ListedRows(&listed);
  // nm lists the dynamic symbols the library defines, one per line as address, type and name.
  const Result nm = RunCommand(VKIP_NM, {"-D", "--defined-only", VKIP_LIBRARY});
  ASSERT_EQ(nm.status, 0) << Show(nm);
  std::istringstream lines(nm.out);
  std::vector<std::string> missing;
  int exports = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address, type, name;
    if (!(words >> address >> type >> name)) continue;
    // Cuts off a symbol version, so V_X@@V1 becomes V_X. Without an @ find() gives npos and substr
    // keeps the whole name.
    name = name.substr(0, name.find('@'));
    // Types T and t are symbols in the code section, so exported data is not counted.
    if (name.rfind("V_", 0) != 0 || (type != "T" && type != "t")) continue;
    ++exports;
    if (!listed.count(name)) missing.push_back(name);
  }
  // Guards against an empty pass: if the listing could not be read, no export would be missing
  // either.
  EXPECT_GT(exports, 40);
  std::string names;
  for (const std::string& m : missing) names += " " + m;
  EXPECT_EQ(names, "") << "exports without a row in examples/vkip/main.cpp";
}

TEST(VkipProgram, HelpShowsParametersDefaultsAndTheExport) {
  const Result r = Vkip({"help", "fft"});
  ASSERT_EQ(r.status, 0) << Show(r);
  for (const char* text : {"V_FFTBitmap", "V_AllocFTArray", "V_FreeFTArray", "pad=pow2", "display=log"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in:\n" << r.out;
}

TEST(VkipProgram, ErrorsGiveTheirStatusAndMessage) {
  const Files& f = Fixtures();
  const std::string out = vkiptest::TempPath("error-out.png");
  // The full line with its newline. The table below looks for it within stderr, while the last
  // check wants it to be all of stderr.
  const std::string meaning = std::string("vkip: V_MedianFilterBitmap answered -13: ") +
                              vkiptest::CodeMeaning(VKIP_ERR_PARAM) + "\n";
  struct Bad {
    std::vector<std::string> args;
    // In these cases 2 stands for a command line the program refuses, and 1 for a file or a
    // library call that failed.
    int status;
    std::string message;
  };
  // 4294967299 is 2^32 + 3: cut to 32 bits it would pass as the valid size 3, so it must be
  // refused. The halftone case offers 24 x 16 pages where 2 x 2 cells are asked for.
  const Bad cases[] = {
      {{"no-such-operation", f.grey, out}, 2, "unknown operation 'no-such-operation'"},
      {{"median", Path("missing.png"), out}, 1, "cannot open"},
      {{"median", f.junk, out}, 1, "neither PNG, TIFF nor PBM/PGM/PPM"},
      {{"median", f.truncated, out}, 1, "truncated.png"},
      {{"median", f.grey, out, "size=abc"}, 2, "size=abc is not an integer"},
      {{"median", f.grey, out, "size=-1"}, 1, meaning},
      {{"median", f.grey, out, "size=4294967299"}, 2, "size=4294967299 does not fit in 32 bits"},
      {{"median", f.grey, out, "sise=3"}, 2, "median does not take: sise"},
      {{"median", f.grey}, 2, "takes IN OUT"},
      {{"deskew", f.grey, out, "flags=document,sideways"}, 2, "'sideways' is neither a number nor one of"},
      {{"compare", f.grey, out}, 2, "needs modified=FILE"},
      {{"compare", f.grey, out, "modified=" + f.junk}, 1, "junk.png"},
      {{"halftone", f.grey, out, "type=patterns", "dimension=2", "patterns=" + f.templates},
       1,
       std::string("V_HalfToneBitmap answered -92: ") + vkiptest::CodeMeaning(VKIP_ERR_PATTERNLIST)},
      {{"blur", f.grey, "-o", f.dir}, 2, "-o does not apply"},
      {{"median", "-j", "0", "-o", f.dir, f.grey}, 2, "not a worker count"},
      {{"median", "-o", f.dir, f.grey, f.grey}, 2, "would both write"},
  };
  for (const Bad& c : cases) {
    const Result r = Vkip(c.args);
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    EXPECT_EQ(r.status, c.status) << line << "\n" << Show(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << Show(r);
  }
  // A failing export is reported exactly as the shared table words it, and
  // writes nothing.
  std::remove(out.c_str());
  const Result r = Vkip({"median", f.grey, out, "size=-1"});
  EXPECT_EQ(r.err, meaning);
  // The file was removed just before this run, so a readable one could only have come from the
  // failing call.
  EXPECT_FALSE(Inspect(out).ok);
}

// Twelve PNG pages and a four-page TIFF: the batch with four workers writes
// the same bytes as sixteen single runs, one file per page.
TEST(VkipProgram, BatchMatchesSingleRuns) {
  const Files& f = Fixtures();
  BitmapHolder grey;
  ASSERT_TRUE(vkiptest::LoadImage(f.grey, grey.get()));
  std::vector<std::string> inputs;
  std::vector<BitmapHolder> pages;
  for (int i = 0; i < 16; ++i) {
    // Each page its own: the sample crop with a dark bar that moves.
    pages.push_back(vkiptest::MakeBitmap(320, 300, 8, [&](int x, int y) {
      // The bar is four rows high and moves down by 15 per page, from row 10 on page 0 to row 235
      // on page 15, so mixed-up pages would show in the bytes.
      return y >= 10 + 15 * i && y < 14 + 15 * i && x > 30 ? 0 : vkiptest::PixelValue(*grey, x, y);
    }));
    // Pages 12 to 15 go only into the TIFF, so inputs ends up with 13 entries for 16 pages.
    if (i < 12) {
      inputs.push_back(Path("batch" + std::to_string(i) + ".png"));
      Save(inputs.back(), *pages.back());
    }
  }
  const std::string tiff = Path("batch-pages.tif");
  ASSERT_TRUE(vkiptest::SaveTiffPages(tiff, {pages[12].get(), pages[13].get(), pages[14].get(), pages[15].get()}));
  inputs.push_back(tiff);

  const std::string dir = vkiptest::TempPath("batch-out");
  std::vector<std::string> args{"deskew", "-j", "4", "-o", dir, "flags=document"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Result batch = Vkip(args);
  ASSERT_EQ(batch.status, 0) << Show(batch);
  EXPECT_NE(batch.err.find("vkip: 16 pages, 0 failures,"), std::string::npos) << batch.err;

  std::vector<std::string> single;
  for (int i = 0; i < 16; ++i) {
    const std::string in = i < 12 ? inputs[(size_t)i] : tiff;
    // Output names number the TIFF's pages from 1, while the page option below counts from 0: i =
    // 12 compares batch-pages-1.tif with a single run of page=0.
    const std::string name = i < 12 ? "batch" + std::to_string(i) + ".png" : "batch-pages-" + std::to_string(i - 11) + ".tif";
    const std::string out = vkiptest::TempPath("single-" + name);
    std::vector<std::string> a{"deskew", in, out, "flags=document"};
    if (i >= 12) a.push_back("page=" + std::to_string(i - 12));
    const Result r = Vkip(a);
    ASSERT_EQ(r.status, 0) << Show(r);
    const std::string mine = ReadFile(dir + "/" + name);
    // Two missing files would both read as empty and compare equal, so this must be checked too.
    EXPECT_FALSE(mine.empty()) << name;
    // A plain truth test keeps the image bytes out of the failure message.
    EXPECT_TRUE(mine == ReadFile(out)) << name << " differs from its single run";
    single.push_back(r.out);
  }
  // The reports come in the order of the pages, one JSON object per line.
  std::istringstream lines(batch.out);
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    bool ok = false;
    const auto fields = ParseObject(line, &ok);
    ASSERT_TRUE(ok) << line;
    // Stops before single is indexed past its 16 entries when the batch prints too many lines; the
    // count after the loop catches too few.
    ASSERT_LT(n, 16);
    bool singleOk = false;
    // The angles are compared as raw text, so the batch must print the same digits as the single
    // run.
    EXPECT_EQ(fields.at("angle"), ParseObject(single[(size_t)n], &singleOk).at("angle")) << line;
  }
  EXPECT_EQ(n, 16);
}

TEST(VkipProgram, MeasuringManyFilesPrintsOneObjectPerPage) {
  const Files& f = Fixtures();
  const Result r = Vkip({"brightness", "-j", "2", f.grey, f.colour, f.templates});
  ASSERT_EQ(r.status, 0) << Show(r);
  std::vector<std::string> files;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    bool ok = false;
    const auto fields = ParseObject(line, &ok);
    ASSERT_TRUE(ok) << line;
    EXPECT_TRUE(fields.count("level")) << line;
    // The page number appears only for the file with several pages and counts from 1. The raw file
    // value still has its JSON quotes, which is why the wanted strings carry them.
    files.push_back(fields.at("file") + (fields.count("page") ? " " + fields.at("page") : ""));
  }
  const std::vector<std::string> want{"\"" + f.grey + "\"", "\"" + f.colour + "\"", "\"" + f.templates + "\" 1",
                                      "\"" + f.templates + "\" 2"};
  EXPECT_EQ(files, want);
  EXPECT_NE(r.err.find("4 pages, 0 failures"), std::string::npos) << r.err;
}

TEST(VkipProgram, ProgressBarFollowsTheStatusCallback) {
  // The automatic binarizer reports 30, 60 and 99 per cent.
  const Result r = Vkip({"autobinarize", Fixtures().grey, vkiptest::TempPath("progress.png"), "--progress"});
  ASSERT_EQ(r.status, 0) << Show(r);
  for (const char* step : {" 30%", " 60%", " 99%", "100%  1/1 pages"})
    EXPECT_NE(r.err.find(step), std::string::npos) << step << " in " << r.err;
  const Result quiet = Vkip({"autobinarize", Fixtures().grey, vkiptest::TempPath("progress.png")});
  // Without the option a successful run leaves stderr empty.
  EXPECT_EQ(quiet.err, "");
}

}  // namespace

#endif  // VKIP_PROGRAM
