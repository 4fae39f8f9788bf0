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
#include <vector>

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

// Integers separated by commas or semicolons ("10,20;30,40").
std::vector<long> IntList(const std::string& text) {
  std::vector<long> values;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(",;", i);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(i, end - i);
    char* stop = nullptr;
    errno = 0;
    const long v = std::strtol(item.c_str(), &stop, 0);
    if (item.empty() || *stop || errno) throw std::invalid_argument("'" + text + "' is not a list of integers");
    values.push_back(v);
    i = end + 1;
  }
  return values;
}

// n points (x, y) from a list option of 2n integers.
std::vector<POINT> PointList(Options& o, const std::string& name, size_t n) {
  const std::vector<long> v = IntList(o.String(name, ""));
  if (v.empty() || v.size() % 2 || (n && v.size() != 2 * n))
    throw std::invalid_argument(name + " takes " + (n ? std::to_string(n) : std::string("some")) + " x,y pairs");
  std::vector<POINT> points;
  for (size_t i = 0; i < v.size(); i += 2) points.push_back(POINT{(LONG)v[i], (LONG)v[i + 1]});
  return points;
}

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
    {"apply-transform", "V_ApplyTransformationParameters", "tx=0 ty=0 angle=0 xscale=100 yscale=100 flags=1",
     [](Job& j) {
       return (int)V_ApplyTransformationParameters(j.image, (int)j.options.Int("tx", 0), (int)j.options.Int("ty", 0),
                                                   (int)j.options.Int("angle", 0), (int)j.options.Int("xscale", 100),
                                                   (int)j.options.Int("yscale", 100), (uint32_t)j.options.Int("flags", 1));
     }},
    {"copy", "-", "", [](Job&) { return (int)VKIP_OK; }},
    {"find-transform", "V_GetTransformationParameters", "reference=x,y,x,y,x,y found=x,y,x,y,x,y (1/100 px)",
     [](Job& j) {
       const std::vector<POINT> ref = PointList(j.options, "reference", 3), found = PointList(j.options, "found", 3);
       int32_t tx = 0, ty = 0, angle = 0, sx = 0, sy = 0;
       const int r = V_GetTransformationParameters(j.image, ref.data(), found.data(), &tx, &ty, &angle, &sx, &sy, 0);
       if (r == VKIP_OK)
         std::printf("{\"tx\": %d, \"ty\": %d, \"angle\": %d, \"xscale\": %d, \"yscale\": %d}\n", tx, ty, angle,
                     sx, sy);
       if (r == VKIP_FALSE) std::printf("{\"collinear\": true}\n");
       return r == VKIP_FALSE ? (int)VKIP_OK : r;
     }},
    {"mark-centres", "V_GetMarksCenterMassBitmap", "points=x,y;x,y...",
     [](Job& j) {
       const std::vector<POINT> marks = PointList(j.options, "points", 0);
       std::vector<POINT> centres(marks.size());
       const int r = V_GetMarksCenterMassBitmap(j.image, marks.data(), centres.data(), (uint32_t)marks.size(), 0);
       if (r == VKIP_OK) {
         std::printf("{\"centres\": [");
         for (size_t i = 0; i < centres.size(); ++i)
           std::printf("%s[%d, %d]", i ? ", " : "", (int)centres[i].x, (int)centres[i].y);
         std::printf("]}\n");
       }
       return r;
     }},
    {"max", "V_MaxFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MaxFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"median", "V_MedianFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MedianFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"min", "V_MinFilterBitmap", "size=3",
     [](Job& j) { return (int)V_MinFilterBitmap(j.image, (int)j.options.Int("size", 3), 0); }},
    {"regmark-search", "V_SearchRegMarksBitmap", "rects=l,t,r,b;... width=40 height=60 minscale=80 maxscale=120 count=1",
     [](Job& j) {
       const std::vector<long> v = IntList(j.options.String("rects", ""));
       if (v.empty() || v.size() % 4) throw std::invalid_argument("rects takes l,t,r,b quadruples");
       const size_t n = v.size() / 4;
       const uint32_t wanted = (uint32_t)j.options.Int("count", 1);
       std::vector<RegMarkSearchRecord> recs(n);
       std::vector<POINT> points(n * (wanted ? wanted : 1));
       for (size_t k = 0; k < n; ++k) {
         RegMarkSearchRecord& r = recs[k];
         r = RegMarkSearchRecord{};
         r.recordSize = VKIP_REGMARK_SEARCH_RECORD_SIZE;
         r._uWidth = (uint32_t)j.options.Int("width", 40);
         r._uHeight = (uint32_t)j.options.Int("height", 60);
         r._uMinScale = (uint32_t)j.options.Int("minscale", 80);
         r._uMaxScale = (uint32_t)j.options.Int("maxscale", 120);
         r._rcRect = RECT{(LONG)v[4 * k], (LONG)v[4 * k + 1], (LONG)v[4 * k + 2], (LONG)v[4 * k + 3]};
         r._uSearchMarkCount = wanted;
         r.points = points.data() + k * (wanted ? wanted : 1);
       }
       const int rc = V_SearchRegMarksBitmap(j.image, recs.data(), (uint32_t)n, 0);
       if (rc == VKIP_OK) {
         std::printf("{\"rects\": [");
         for (size_t k = 0; k < n; ++k) {
           std::printf("%s{\"marks\": [", k ? ", " : "");
           for (uint32_t i = 0; i < recs[k]._uMarkDetectedCount; ++i)
             std::printf("%s[%d, %d]", i ? ", " : "", (int)recs[k].points[i].x, (int)recs[k].points[i].y);
           std::printf("]}");
         }
         std::printf("]}\n");
       }
       return rc;
     }},
    {"regmark-test", "V_IsRegMarkBitmap", "type=0 minscale=80 maxscale=120 width=40 height=60",
     [](Job& j) {
       const int r = V_IsRegMarkBitmap(j.image, (uint32_t)j.options.Int("type", 0), (uint32_t)j.options.Int("minscale", 80),
                                       (uint32_t)j.options.Int("maxscale", 120), (uint32_t)j.options.Int("width", 40),
                                       (uint32_t)j.options.Int("height", 60), 0);
       if (r == VKIP_OK || r == VKIP_FALSE) std::printf("{\"mark\": %s}\n", r == VKIP_OK ? "true" : "false");
       return r == VKIP_FALSE ? (int)VKIP_OK : r;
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
