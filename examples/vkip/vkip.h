// vkip, the command-line program: what an operation row sees (its options,
// the page, the fields it reports) and the driver that runs the rows over
// files. The rows themselves are the tables of main.cpp.
#ifndef VKIP_EXAMPLE_VKIP_H
#define VKIP_EXAMPLE_VKIP_H

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "vkipcore.h"

namespace vkipcli {

// A mistake on the command line (an option that is not a number, a flag name
// the operation does not know, a file option left out): vkip prints it with
// the usage hint and exits with status 2.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A name and the bit it stands for, for flags given by name.
using FlagName = std::pair<const char*, uint32_t>;

// name=value options of one run; every read marks the option as used, so that
// an option the operation does not read is reported rather than ignored.
// Integers may be written in hex (0x...).
class Options {
 public:
  // Takes "name=value"; false (with *error) for anything else.
  bool Add(const std::string& arg, std::string* error);

  long Int(const std::string& name, long fallback);
  double Double(const std::string& name, double fallback);
  std::string String(const std::string& name, const std::string& fallback);
  // Flags given by names from `names` and numbers, joined by ',' or '+'
  // ("document,measure", "0x1000+measure"); the bits are or-ed.
  uint32_t Flags(const std::string& name, uint32_t fallback, std::initializer_list<FlagName> names);
  // One of the names (the value of the first pair that matches), or a number.
  uint32_t Choice(const std::string& name, uint32_t fallback, std::initializer_list<FlagName> names);
  // A rectangle "left,top,right,bottom".
  RECT Rect(const std::string& name, const RECT& fallback);
  // Rectangles "l,t,r,b;l,t,r,b;..."; empty when the option is not given.
  std::vector<RECT> Rects(const std::string& name);
  bool Has(const std::string& name) const { return values_.count(name) != 0; }

  // Options given but never read, comma-separated.
  std::string Unused() const;

 private:
  const std::string* Find(const std::string& name);
  std::map<std::string, std::string> values_;
  std::set<std::string> used_;
};

// The fields an operation reports, printed as one JSON object in the order
// they were added.
class Report {
 public:
  void Int(const std::string& key, long long value);
  void Number(const std::string& key, double value);  // null when not finite
  void Number(const std::string& key, float value);   // in float's own digits
  void Bool(const std::string& key, bool value);
  void Text(const std::string& key, const std::string& value);
  void Rect(const std::string& key, const RECT& r);   // [left, top, right, bottom]
  void Rects(const std::string& key, const RECT* rects, int count);
  void Raw(const std::string& key, const std::string& json);
  bool empty() const { return fields_.empty(); }
  // {"a": 1, "b": [..]} with `leading` fields first.
  std::string Json(const std::vector<std::pair<std::string, std::string>>& leading = {}) const;

  static std::string Quote(const std::string& text);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// One run of an operation on one page. An operation either changes `image`
// in place or leaves its output in `result` (a new bitmap); the program saves
// `result` when it holds data, else `image`. Fields added to `report` are
// printed as JSON on stdout.
struct Job {
  BitmapRecord* image;
  vkiptest::BitmapHolder result;
  Options& options;
  Report report{};
  // The export that gave the failing answer, for a row that calls several
  // (set through Step); null: the row's own export.
  const char* failed = nullptr;
  // Images named by file options (Load), kept for the run (a deque: the
  // records stay where they are as more are loaded).
  std::deque<vkiptest::BitmapHolder> extras{};

  // Passes rc through; a failing rc is charged to `function`.
  int Step(const char* function, int rc) {
    if (rc != VKIP_OK && !failed) failed = function;
    return rc;
  }
  // Loads the image file named by option `name` (page: its TIFF page);
  // a missing option is a usage error, an unreadable file a runtime error.
  BitmapRecord* Load(const std::string& name, int page = 0);
  // Every page of the file named by option `name`.
  std::vector<BitmapRecord*> LoadPages(const std::string& name);
};

struct Operation {
  const char* name;      // the command-line name
  const char* function;  // the library export it calls
  const char* options;   // name=default list for the usage text
  int (*run)(Job& job);  // returns the export's answer (VKIP_OK on success)
  const char* also = ""; // further exports the row calls, space-separated
};

struct Table {
  const Operation* rows;
  size_t count;
};

// The command line: operations that change the page and operations that
// measure it (which print JSON and write no file).
int Main(int argc, char** argv, Table changing, Table measuring);

}  // namespace vkipcli

#endif  // VKIP_EXAMPLE_VKIP_H
