// vkip: load an image, run one library operation by name, save the result.
//
//   vkip <operation> <in> <out> [name=value ...]
//   vkip list
//
// <in> is a PNG or TIFF file (page=N picks a TIFF page), <out> a .png, .tif
// or .tiff file. Options are name=value pairs; integers may be written in
// hex (0x...). An option the operation does not read is an error, so a typo
// does not pass unnoticed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "fixtures.h"
#include "image_io.h"
#include "vkipcore.h"

namespace {

// name=value options of one run; every read marks the option as used.
class Options {
 public:
  bool Parse(int argc, char** argv, int first, std::string* error) {
    for (int i = first; i < argc; ++i) {
      const std::string arg = argv[i];
      const size_t eq = arg.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "option '" + arg + "' is not name=value";
        return false;
      }
      values_[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    return true;
  }

  long Int(const std::string& name, long fallback) {
    const std::string* v = Find(name);
    if (!v) return fallback;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(v->c_str(), &end, 0);
    if (v->empty() || *end || errno) throw std::invalid_argument(name + "=" + *v + " is not an integer");
    return n;
  }

  double Double(const std::string& name, double fallback) {
    const std::string* v = Find(name);
    if (!v) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v->c_str(), &end);
    if (v->empty() || *end) throw std::invalid_argument(name + "=" + *v + " is not a number");
    return d;
  }

  std::string String(const std::string& name, const std::string& fallback) {
    const std::string* v = Find(name);
    return v ? *v : fallback;
  }

  // Options given but never read.
  std::string Unused() const {
    std::string list;
    for (const auto& [name, value] : values_)
      if (!used_.count(name)) list += (list.empty() ? "" : ", ") + name;
    return list;
  }

 private:
  const std::string* Find(const std::string& name) {
    used_.insert(name);
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
  }
  std::map<std::string, std::string> values_;
  std::set<std::string> used_;
};

// One run: the loaded image and the options. An operation either changes
// `image` in place or leaves its output in `result` (a new bitmap the library
// created); the program saves `result` when it holds data, else `image`.
struct Job {
  BitmapRecord* image;
  vkiptest::BitmapHolder result;
  Options& options;
};

struct Operation {
  const char* name;      // the command-line name
  const char* function;  // the library export it calls
  const char* options;   // name=default list for the usage text
  int (*run)(Job& job);  // returns the export's answer (VKIP_OK on success)
};

// The operation table: one row per operation, in alphabetical order. To add
// an export, add one row, reading its parameters from job.options with the
// library's defaults, e.g.
//   {"median", "V_MedianFilterBitmap", "size=3",
//    [](Job& j) { return (int)V_MedianFilterBitmap(j.image, (int)j.options.Int("size", 3)); }},
const Operation kOperations[] = {
    {"copy", "-", "", [](Job&) { return (int)VKIP_OK; }},
    {"despecklen", "V_DespeckleN", "n=1", [](Job& j) { return (int)V_DespeckleN(j.image, (int)j.options.Int("n", 1)); }},
    {"dotfill", "V_DotFill", "", [](Job& j) { return (int)V_DotFill(j.image, j.image); }},
    {"dotremove", "V_DotRemoveBitmap", "flags=0 minw=1 minh=1 maxw=2 maxh=2",
     [](Job& j) {
       DotRemoveOptions o{};
       o.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0);
       o._iMinDotWidth = (int)j.options.Int("minw", 1);
       o._iMinDotHeight = (int)j.options.Int("minh", 1);
       o._iMaxDotWidth = (int)j.options.Int("maxw", 2);
       o._iMaxDotHeight = (int)j.options.Int("maxh", 2);
       return (int)V_DotRemoveBitmap(j.image, &o, nullptr, nullptr, 0);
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
    {"invertedtext", "V_InvertedTextBitmap", "flags=0 minw=200 minh=100 minpct=50 maxpct=95",
     [](Job& j) {
       InvertedTextOptions o{};
       o.recordSize = VKIP_INVERTED_TEXT_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0);
       o._iMinInvertWidth = (int)j.options.Int("minw", 200);
       o._iMinInvertHeight = (int)j.options.Int("minh", 100);
       o._iMinBlackPercent = (int)j.options.Int("minpct", 50);
       o._iMaxBlackPercent = (int)j.options.Int("maxpct", 95);
       return (int)V_InvertedTextBitmap(j.image, &o, nullptr, nullptr, 0);
     }},
    {"max", "V_MaxFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MaxFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"median", "V_MedianFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MedianFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"min", "V_MinFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MinFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"rakeremove", "V_RakeRemoveBitmap", "",
     [](Job& j) { return (int)V_RakeRemoveBitmap(j.image, 1, nullptr, nullptr, 0, nullptr, nullptr, 0); }},
    {"smooth", "V_SmoothBitmap", "flags=0 length=1",
     [](Job& j) {
       SmoothOptions o{};
       o.recordSize = VKIP_SMOOTH_OPTIONS_SIZE;
       o._uFlags = (uint32_t)j.options.Int("flags", 0);
       o._iLength = (int)j.options.Int("length", 1);
       return (int)V_SmoothBitmap(j.image, &o, nullptr, nullptr, 0);
     }},
};

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "usage: vkip <operation> <in.png|in.tif> <out.png|out.tif> [name=value ...]\n"
               "       vkip list\n"
               "operations:\n");
  for (const Operation& op : kOperations)
    std::fprintf(to, "  %-24s %-32s %s\n", op.name, op.function, op.options);
}

const Operation* FindOperation(const std::string& name) {
  for (const Operation& op : kOperations)
    if (name == op.name) return &op;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "list") {
    PrintUsage(stdout);
    return 0;
  }
  if (argc < 4) {
    PrintUsage(stderr);
    return 2;
  }
  const Operation* op = FindOperation(argv[1]);
  if (!op) {
    std::fprintf(stderr, "vkip: unknown operation '%s' (vkip list shows them)\n", argv[1]);
    return 2;
  }
  Options options;
  std::string error;
  if (!options.Parse(argc, argv, 4, &error)) {
    std::fprintf(stderr, "vkip: %s\n", error.c_str());
    return 2;
  }

  try {
    vkiptest::BitmapHolder image;
    const int page = (int)options.Int("page", 0);
    if (!vkiptest::LoadImage(argv[2], image.get(), &error, page)) {
      std::fprintf(stderr, "vkip: %s\n", error.c_str());
      return 1;
    }
    Job job{image.get(), vkiptest::BitmapHolder(), options};
    const int rc = op->run(job);
    const std::string unused = options.Unused();
    if (!unused.empty()) {
      std::fprintf(stderr, "vkip: %s does not take: %s\n", op->name, unused.c_str());
      return 2;
    }
    if (rc != VKIP_OK) {
      std::fprintf(stderr, "vkip: %s returned %d\n", op->function, rc);
      return 1;
    }
    const BitmapRecord& out =
        (job.result->stateFlags & VKB_STATE_ALLOCATED) ? *job.result : *image;
    if (!vkiptest::SaveImage(argv[3], out, &error)) {
      std::fprintf(stderr, "vkip: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s: %s -> %s (%dx%d, %d bits)\n", op->name, argv[2], argv[3], out.pixelWidth,
                out.pixelHeight, out.bitDepth);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkip: %s\n", e.what());
    return 2;
  }
  return 0;
}
