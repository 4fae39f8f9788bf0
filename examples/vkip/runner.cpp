// vkip's driver: the command line, the options and reports of the rows, and
// the runs of one operation over pages (one worker thread per page at a
// time, results printed in the order of the files).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "codes.h"
#include "image_io.h"
#include "vkip.h"

namespace vkipcli {

// ---------------------------------------------------------------- options

bool Options::Add(const std::string& arg, std::string* error) {
  // The split is at the first '=', so a value may itself hold one: a=b=c stores b=c under a. An
  // empty value (a=) is accepted, an empty name (=b) is not.
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "option '" + arg + "' is not name=value";
    return false;
  }
  // A name given twice keeps the last value.
  values_[arg.substr(0, eq)] = arg.substr(eq + 1);
  return true;
}

// Every lookup marks the name as used, even when it is absent, and Unused relies on that. The
// pointer leads into values_, so it lives only as long as the entry does.
const std::string* Options::Find(const std::string& name) {
  used_.insert(name);
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

namespace {

// Base 0 lets strtol pick the radix from the prefix: 0x10 reads as 16 and 010 as 8. On failure
// *out keeps its old value.
bool ParseLong(const std::string& text, long* out) {
  // With no digits to read, strtol would return 0 with end at the terminator, which looks like
  // success, so empty text is refused first.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would fail a good number.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 0);
  if (*end || errno) return false;
  *out = n;
  return true;
}

// Empty pieces are kept: "a,,b" gives three parts and "" gives one empty part. ParseRect can
// therefore count its fields exactly, and a stray separator in a flag list shows up as an error.
std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find_first_of(separators, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

std::string NameList(std::initializer_list<FlagName> names) {
  std::string list;
  for (const FlagName& n : names) list += (list.empty() ? "" : ", ") + std::string(n.first);
  return list;
}

// Needs exactly four integers, so "1,2,3,4," fails with five parts. The name serves only the error
// message.
RECT ParseRect(const std::string& name, const std::string& text) {
  const std::vector<std::string> parts = Split(text, ",");
  long v[4];
  if (parts.size() != 4 || !ParseLong(parts[0], &v[0]) || !ParseLong(parts[1], &v[1]) ||
      !ParseLong(parts[2], &v[2]) || !ParseLong(parts[3], &v[3]))
    throw UsageError(name + "=" + text + " is not left,top,right,bottom");
  RECT r;
  r.left = (LONG)v[0];
  r.top = (LONG)v[1];
  r.right = (LONG)v[2];
  r.bottom = (LONG)v[3];
  return r;
}

}  // namespace

// The fallback is returned as it stands, without the range check. A UsageError thrown here ends up
// in RunUnit's handler, or in Main's for the page option.
long Options::Int(const std::string& name, long fallback) {
  const std::string* v = Find(name);
  if (!v) return fallback;
  long n = 0;
  if (!ParseLong(*v, &n)) throw UsageError(name + "=" + *v + " is not an integer");
  // Rows pass integers on as 32-bit values (signed or unsigned): anything
  // wider would arrive as another number.
  if (n < INT32_MIN || n > (long)UINT32_MAX) throw UsageError(name + "=" + *v + " does not fit in 32 bits");
  return n;
}

double Options::Double(const std::string& name, double fallback) {
  const std::string* v = Find(name);
  if (!v) return fallback;
  char* end = nullptr;
  const double d = std::strtod(v->c_str(), &end);
  // strtod leaves end at the terminator for empty text too, so that case needs its own test.
  if (v->empty() || *end) throw UsageError(name + "=" + *v + " is not a number");
  return d;
}

// Only an absent option yields the fallback; name= yields the empty string.
std::string Options::String(const std::string& name, const std::string& fallback) {
  const std::string* v = Find(name);
  return v ? *v : fallback;
}

// ORs together pieces separated by ',' or '+': with a name worth 1, "thatname+0x10" gives 0x11.
// Given flags replace the fallback rather than adding to it. A piece is tried as a number before
// it is looked up as a name.
uint32_t Options::Flags(const std::string& name, uint32_t fallback,
                        std::initializer_list<FlagName> names) {
  const std::string* v = Find(name);
  if (!v) return fallback;
  uint32_t bits = 0;
  for (const std::string& part : Split(*v, ",+")) {
    long n = 0;
    if (ParseLong(part, &n)) {
      if (n < 0 || n > (long)UINT32_MAX) throw UsageError(name + "=" + *v + ": " + part + " is not a 32-bit flag word");
      bits |= (uint32_t)n;
      continue;
    }
    bool known = false;
    for (const FlagName& f : names)
      if (part == f.first) {
        bits |= f.second;
        known = true;
        break;
      }
    if (!known)
      throw UsageError(name + "=" + *v + ": '" + part + "' is neither a number nor one of: " +
                       NameList(names));
  }
  return bits;
}

// Takes one value, not a combination, and tries the names before the number. A negative number
// wraps to its 32-bit pattern, so -1 returns 0xFFFFFFFF.
uint32_t Options::Choice(const std::string& name, uint32_t fallback,
                         std::initializer_list<FlagName> names) {
  const std::string* v = Find(name);
  if (!v) return fallback;
  for (const FlagName& f : names)
    if (*v == f.first) return f.second;
  long n = 0;
  if (ParseLong(*v, &n) && n >= INT32_MIN && n <= (long)UINT32_MAX) return (uint32_t)n;
  throw UsageError(name + "=" + *v + " is neither a number nor one of: " + NameList(names));
}

RECT Options::Rect(const std::string& name, const RECT& fallback) {
  const std::string* v = Find(name);
  return v ? ParseRect(name, *v) : fallback;
}

// "0,0,10,10;20,20,30,30" gives two rectangles, and an absent option gives none. A trailing ';'
// leaves an empty piece, which ParseRect rejects.
std::vector<RECT> Options::Rects(const std::string& name) {
  const std::string* v = Find(name);
  std::vector<RECT> rects;
  if (!v) return rects;
  for (const std::string& part : Split(*v, ";")) rects.push_back(ParseRect(name, part));
  return rects;
}

// Lists names that were given but that no Find has asked for. The answer means something only
// after the operation has run, since looking options up is what marks them.
std::string Options::Unused() const {
  std::string list;
  for (const auto& [name, value] : values_)
    if (!used_.count(name)) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// ---------------------------------------------------------------- reports

std::string Report::Quote(const std::string& text) {
  std::string q = "\"";
  for (const char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // escaped as control characters. As it is, UTF-8 text passes through unchanged.
    const unsigned char c = (unsigned char)ch;
    if (c == '"' || c == '\\') {
      q += '\\';
      q += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else {
      q += ch;
    }
  }
  return q + "\"";
}

void Report::Int(const std::string& key, long long value) { Raw(key, std::to_string(value)); }

void Report::Number(const std::string& key, double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return Raw(key, "null");
  char text[32];
  // to_chars writes the shortest text that reads back as the same value, whatever the locale. It
  // adds no terminator, so the string is cut at r.ptr.
  const auto r = std::to_chars(text, text + sizeof text, value);
  Raw(key, std::string(text, r.ptr));
}

// Floats need their own overload: 0.1f prints as 0.1 here, but widened to double first it would
// print as 0.10000000149011612.
void Report::Number(const std::string& key, float value) {
  if (!std::isfinite(value)) return Raw(key, "null");
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  Raw(key, std::string(text, r.ptr));
}

void Report::Bool(const std::string& key, bool value) { Raw(key, value ? "true" : "false"); }

void Report::Text(const std::string& key, const std::string& value) { Raw(key, Quote(value)); }

namespace {
// The edges come in the order that ParseRect reads them.
std::string RectJson(const RECT& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) +
         ", " + std::to_string(r.bottom) + "]";
}
}  // namespace

void Report::Rect(const std::string& key, const RECT& r) { Raw(key, RectJson(r)); }

void Report::Rects(const std::string& key, const RECT* rects, int count) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) list += (i ? ", " : "") + RectJson(rects[i]);
  Raw(key, list + "]");
}

// The text goes into the output as it is, so the caller must pass valid JSON. Fields keep the
// order of the calls, and a repeated key is written twice.
void Report::Raw(const std::string& key, const std::string& json) { fields_.emplace_back(key, json); }

// Builds one line without a newline, with the leading pairs before the report's own fields. Keys
// are quoted here; values must already be JSON in both lists.
std::string Report::Json(const std::vector<std::pair<std::string, std::string>>& leading) const {
  std::string out = "{";
  bool first = true;
  auto add = [&](const std::pair<std::string, std::string>& f) {
    out += (first ? "" : ", ") + Quote(f.first) + ": " + f.second;
    first = false;
  };
  for (const auto& f : leading) add(f);
  for (const auto& f : fields_) add(f);
  return out + "}";
}

// ---------------------------------------------------------------- job

BitmapRecord* Job::Load(const std::string& name, int page) {
  // The empty fallback makes a missing option and an empty one fail alike.
  const std::string path = options.String(name, "");
  if (path.empty()) throw UsageError("this operation needs " + name + "=FILE");
  vkiptest::BitmapHolder holder;
  std::string error;
  // An unreadable file is a runtime_error, not a UsageError: it fails this page while the other
  // pages still run.
  if (!vkiptest::LoadImage(path, holder.get(), &error, page)) throw std::runtime_error(error);
  // extras takes over the image so that it outlives this call. The pointer must come from the
  // stored holder, because the local one has been moved from.
  extras.push_back(std::move(holder));
  return extras.back().get();
}

std::vector<BitmapRecord*> Job::LoadPages(const std::string& name) {
  const std::string path = options.String(name, "");
  if (path.empty()) throw UsageError("this operation needs " + name + "=FILE");
  // At least one page is tried, so for a file without a usable page count Load still gets to read
  // it or to report the error.
  const int pages = std::max(1, vkiptest::TiffPageCount(path));
  std::vector<BitmapRecord*> list;
  for (int p = 0; p < pages; ++p) list.push_back(Load(name, p));
  return list;
}

// ---------------------------------------------------------------- driver

namespace {

constexpr const char* kUsage =
    "usage: vkip OPERATION IN OUT [name=value ...]             change a page\n"
    "       vkip OPERATION IN... [name=value ...]              measure pages (JSON on stdout)\n"
    "       vkip OPERATION -o OUTDIR [-j N] [name=value ...] FILE...   a batch\n"
    "       vkip list | vkip help OPERATION\n"
    "  --progress draws a progress bar on stderr; page=N picks one page of a TIFF file.\n"
    "  Inputs: PNG, TIFF (every page), PBM/PGM/PPM; outputs: .png, .tif, .tiff.\n";

// A null op means that the name is in neither table; otherwise op points into the caller's table.
struct Found {
  const Operation* op = nullptr;
  bool measures = false;
};

// The changing table is searched first, so it wins if a name stands in both.
Found FindOperation(const std::string& name, Table changing, Table measuring) {
  for (size_t i = 0; i < changing.count; ++i)
    if (name == changing.rows[i].name) return {&changing.rows[i], false};
  for (size_t i = 0; i < measuring.count; ++i)
    if (name == measuring.rows[i].name) return {&measuring.rows[i], true};
  return {};
}

void PrintList(Table changing, Table measuring) {
  auto rows = [](const char* title, Table t) {
    std::printf("%s\n", title);
    for (size_t i = 0; i < t.count; ++i) {
      const Operation& op = t.rows[i];
      std::printf("  %-18s %-34s %s", op.name, op.function, op.options);
      if (op.also && *op.also) std::printf("  (also %s)", op.also);
      std::printf("\n");
    }
  };
  rows("operations that change the page (vkip OPERATION IN OUT [name=value ...]):", changing);
  rows("operations that measure (vkip OPERATION IN... [name=value ...], JSON on stdout):", measuring);
}

void PrintHelp(const Operation& op, bool measures) {
  // A function of "-" marks a row that calls nothing in the library.
  if (std::strcmp(op.function, "-") == 0)
    std::printf("vkip %s: calls no export (reads the page and writes it back)", op.name);
  else
    std::printf("vkip %s: calls %s", op.name, op.function);
  if (op.also && *op.also) std::printf(" (also %s)", op.also);
  std::printf("\n%s\n", measures ? "measures the page and prints one JSON object per page:"
                                 : "changes the page and writes the output file:");
  std::printf(measures ? "  vkip %s IN... [name=value ...]\n" : "  vkip %s IN OUT [name=value ...]\n",
              op.name);
  std::printf("  vkip %s -o OUTDIR [-j N] [name=value ...] FILE...\n", op.name);
  // A token with '=' starts a new output line, and tokens without one continue the line before:
  // "a=1 b c=2" prints as "a=1 b" and then "c=2". Double spaces leave empty tokens, which are
  // skipped.
  const std::vector<std::string> tokens = Split(op.options, " ");
  std::string line;
  std::printf("parameters (name=default):%s\n", *op.options ? "" : " none");
  for (const std::string& t : tokens) {
    if (t.empty()) continue;
    if (t.find('=') != std::string::npos && !line.empty()) {
      std::printf("  %s\n", line.c_str());
      line.clear();
    }
    line += (line.empty() ? "" : " ") + t;
  }
  if (!line.empty()) std::printf("  %s\n", line.c_str());
}

// One page of one input file, and where its result goes.
struct Unit {
  std::string file;
  // Counted from 0; messages, reports and file names show it plus one.
  int page = 0;
  bool pageShown = false;  // the file has several pages (or page= was given)
  // Stays empty for operations that measure.
  std::string output;
};

// What RunUnit hands back instead of printing, so that finish in Main can keep the order. The
// default value, not ok and without text, also stands for pages skipped after a usage error.
struct Outcome {
  bool ok = false;
  // The command line is at fault, not the page: the run stops and the exit code is 2.
  bool usage = false;
  std::string out, err;
};

// Returns the extension with its dot in lower case, so that ".TIF" matches ".tif". tolower is
// undefined for negative values, hence the unsigned char cast.
std::string Extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = (char)std::tolower((unsigned char)c);
  return ext;
}

// path with "-<n>" before its extension.
std::string WithPageNumber(const std::string& path, int page) {
  const std::filesystem::path p(path);
  // Page 0 of out/a.tif becomes out/a-1.tif.
  return (p.parent_path() / (p.stem().string() + "-" + std::to_string(page + 1) + p.extension().string()))
      .string();
}

int PageCount(const std::string& file) {
  // A TIFF file starts with its byte order mark, II or MM. Checking that first lets files of other
  // kinds count as one page without a call to the TIFF reader.
  unsigned char magic[2] = {};
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    const size_t n = std::fread(magic, 1, 2, f);
    std::fclose(f);
    if (n == 2 && ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')))
      return std::max(1, vkiptest::TiffPageCount(file));
  }
  return 1;  // also when unreadable: the load says why
}

// The progress bar: every running page's percentage from its thread's
// status callback, drawn as one line on stderr.
class ProgressBar {
 public:
  // Ties a status callback to its page. It lives on RunUnit's stack, so the callback has to be
  // swapped out before that function returns.
  struct Slot {
    ProgressBar* bar;
    size_t unit;
  };
  // Must run before the workers start: it takes no lock, and Set indexes percent_ without growing
  // it.
  void Start(size_t units) {
    percent_.assign(units, 0);
    total_ = units;
  }
  static int VKAPI Callback(int percent, void* userData) {
    Slot* s = static_cast<Slot*>(userData);
    s->bar->Set(s->unit, std::clamp(percent, 0, 100));
    return 1;
  }
  void Set(size_t unit, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    percent_[unit] = percent;
    DrawLocked();
  }
  // Writes text to stderr above the bar.
  void Print(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Blanks the bar before the text is written. The bar line takes 56 characters plus the digits
    // of its two counts, so 72 leaves 16 for those digits.
    if (drawn_) std::fprintf(stderr, "\r%*s\r", 72, "");
    std::fputs(text.c_str(), stderr);
    if (drawn_) {
      // Forgetting the last drawing makes DrawLocked repaint even though the percentage has not
      // changed. The text should end in a newline, or the new bar would overwrite its last line.
      drawn_ = false;
      last_ = -1;
      DrawLocked();
    }
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves off the bar's line, so that whatever is written to stderr next starts on a fresh one.
    if (drawn_) std::fprintf(stderr, "\n");
    drawn_ = false;
  }

 private:
  // The caller must hold mutex_. The bar shows the mean over all pages: three pages at 100, 50 and
  // 0 give 150 / 3 = 50%, which fills 20 of the 40 cells and counts 1/3 pages.
  void DrawLocked() {
    long sum = 0;
    size_t done = 0;
    for (int p : percent_) {
      sum += p;
      done += p == 100;
    }
    const int overall = total_ ? (int)(sum / (long)total_) : 100;
    // Callbacks may come far more often than the whole percentage changes, so an unchanged figure
    // is not drawn again.
    if (overall == last_ && drawn_) return;
    last_ = overall;
    drawn_ = true;
    char bar[41];
    const int filled = overall * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu pages", bar, overall, done, total_);
    std::fflush(stderr);
  }
  std::mutex mutex_;
  std::vector<int> percent_;
  size_t total_ = 0;
  int last_ = -1;
  bool drawn_ = false;
};

// One instance is shared by all workers and only read. Its pointers lead to objects in Main, which
// joins the threads before they go away.
struct RunSettings {
  const Operation* op;
  bool measures;
  bool batch;
  const Options* options;
  ProgressBar* progress;  // null without --progress
};

// Takes one page from loading to saving on the calling worker's thread. Failures come back in the
// Outcome: usage is set for command line errors, and only err for a page that failed by itself.
Outcome RunUnit(const RunSettings& s, const Unit& u, size_t index) {
  Outcome o;
  const std::string where = s.batch ? u.file + (u.pageShown ? " page " + std::to_string(u.page + 1) : "") + ": " : "";
  vkiptest::BitmapHolder image;
  std::string error;
  if (!vkiptest::LoadImage(u.file, image.get(), &error, u.page)) {
    o.err = "vkip: " + error + "\n";
    return o;
  }
  // Each page gets its own copy, because lookups write to used_ and workers sharing one object
  // would race on it.
  Options options = *s.options;
  Job job{image.get(), vkiptest::BitmapHolder(), options};
  int rc = VKIP_OK;
  ProgressBar::Slot slot{s.progress, index};
  VKStatusCallback previous = nullptr;
  void* previousData = nullptr;
  // The earlier callback is kept and put back below, after the handlers, so an exception from the
  // operation does not leave a pointer to the dead slot behind.
  if (s.progress) SwapStatusCallback(&ProgressBar::Callback, &slot, &previous, &previousData);
  try {
    rc = s.op->run(job);
  } catch (const UsageError& e) {
    o.usage = true;
    o.err = std::string("vkip: ") + s.op->name + ": " + e.what() + "\n";
  } catch (const std::exception& e) {
    o.err = "vkip: " + where + e.what() + "\n";
  }
  if (s.progress) {
    SwapStatusCallback(previous, previousData, nullptr, nullptr);
    // A page whose operation failed counts as finished too.
    s.progress->Set(index, 100);
  }
  if (!o.err.empty()) return o;
  // Checked before the result code and before saving: a misspelt option is reported as such, and
  // no output file is written for it.
  const std::string unused = options.Unused();
  if (!unused.empty()) {
    o.usage = true;
    o.err = std::string("vkip: ") + s.op->name + " does not take: " + unused + "\n";
    return o;
  }
  if (rc != VKIP_OK) {
    // When the operation recorded which call failed, that name is shown instead of the row's main
    // function.
    o.err = "vkip: " + where + (job.failed ? job.failed : s.op->function) + " answered " + std::to_string(rc) +
            ": " + vkiptest::CodeMeaning(rc) + "\n";
    return o;
  }
  std::vector<std::pair<std::string, std::string>> leading{{"file", Report::Quote(u.file)}};
  if (u.pageShown) leading.emplace_back("page", std::to_string(u.page + 1));
  if (s.measures) {
    o.out = job.report.Json(leading) + "\n";
    o.ok = true;
    return o;
  }
  // An operation either fills job.result or changes the loaded image in place; the allocated flag
  // tells which of the two to save.
  const BitmapRecord& out = (job.result->stateFlags & VKB_STATE_ALLOCATED) ? *job.result : *image;
  if (!vkiptest::SaveImage(u.output, out, &error)) {
    o.err = "vkip: " + error + "\n";
    return o;
  }
  // A changing operation that reported something prints JSON with the output's details added.
  // Otherwise a single run prints one plain line, and a batch stays silent about pages that
  // succeeded.
  if (!job.report.empty()) {
    leading.emplace_back("output", Report::Quote(u.output));
    leading.emplace_back("width", std::to_string(out.pixelWidth));
    leading.emplace_back("height", std::to_string(out.pixelHeight));
    leading.emplace_back("bits", std::to_string(out.bitDepth));
    o.out = job.report.Json(leading) + "\n";
  } else if (!s.batch) {
    o.out = std::string(s.op->name) + ": " + u.file + " -> " + u.output + " (" + std::to_string(out.pixelWidth) +
            "x" + std::to_string(out.pixelHeight) + ", " + std::to_string(out.bitDepth) + " bits)\n";
  }
  o.ok = true;
  return o;
}

// Returns the exit code for a wrong command line, so that callers can write return UsageFail(...).
int UsageFail(const std::string& message) {
  std::fprintf(stderr, "vkip: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

// Parses the arguments, plans all pages and output names, runs the workers and sums up. The exit
// code is 0 when every page succeeded, 1 when a page failed or the output directory could not be
// made, and 2 for a usage error.
int Main(int argc, char** argv, Table changing, Table measuring) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string first = argv[1];
  if (first == "list" && argc == 2) {
    PrintList(changing, measuring);
    return 0;
  }
  if (first == "-h" || first == "--help" || (first == "help" && argc == 2)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "help") {
    // argv[2] exists here, since help without an argument was answered above.
    const Found f = FindOperation(argv[2], changing, measuring);
    if (!f.op || argc != 3) return UsageFail(std::string("unknown operation '") + argv[2] + "' (vkip list shows them)");
    PrintHelp(*f.op, f.measures);
    return 0;
  }
  const Found found = FindOperation(first, changing, measuring);
  if (!found.op) return UsageFail("unknown operation '" + first + "' (vkip list shows them)");

  Options options;
  std::vector<std::string> files;
  std::string outDir;
  long jobs = 0;
  bool progress = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string error;
    if (arg == "--progress") {
      progress = true;
    } else if (arg == "-o" || arg == "-j") {
      if (i + 1 >= argc) return UsageFail(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "-o") {
        outDir = value;
      } else if (!ParseLong(value, &jobs) || jobs < 1) {
        return UsageFail("-j " + value + ": not a worker count");
      }
    } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
      // The joined form, such as -j4.
      if (!ParseLong(arg.substr(2), &jobs) || jobs < 1) return UsageFail(arg + ": not a worker count");
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not come here; it is taken as a file name.
      return UsageFail("unknown switch '" + arg + "'");
    } else if (arg.find('=') != std::string::npos) {
      // Any other argument with '=' is an option, so a file whose name contains one cannot be
      // passed as it stands.
      if (!options.Add(arg, &error)) return UsageFail(error);
    } else {
      files.push_back(arg);
    }
  }
  // A batch puts the file name before page errors and ends with the summary line. One file with
  // many pages in the IN OUT form is not a batch.
  const bool batch = !outDir.empty() || (found.measures && files.size() > 1);
  if (found.measures && !outDir.empty())
    return UsageFail(first + " measures and writes no files: -o does not apply");
  if (!found.measures && outDir.empty() && files.size() != 2)
    return UsageFail(first + " takes IN OUT (or -o OUTDIR FILE...)");
  if (files.empty()) return UsageFail(first + " needs at least one file");

  long pageOption = -1;
  try {
    // Looking page up here, before the workers copy options, marks it as used in every copy;
    // otherwise Unused would report it for operations that never ask for it. Negative values mean
    // all pages, and page=0 is the first.
    pageOption = options.Int("page", -1);
  } catch (const UsageError& e) {
    return UsageFail(e.what());
  }
  // Pages to run and where their results go.
  std::vector<Unit> units;
  // In the IN OUT form files[1] is the output, so only files[0] is read.
  const size_t inputs = !found.measures && outDir.empty() ? 1 : files.size();
  for (size_t i = 0; i < inputs; ++i) {
    const std::string& file = files[i];
    const int pages = pageOption >= 0 ? 1 : PageCount(file);
    for (int p = 0; p < pages; ++p) {
      Unit u;
      u.file = file;
      u.page = pageOption >= 0 ? (int)pageOption : p;
      u.pageShown = pageOption >= 0 || pages > 1;
      if (!found.measures) {
        if (outDir.empty()) {
          // Three pages written to out.tif become out-1.tif, out-2.tif and out-3.tif. With page=
          // there is a single unit and the name stays as given.
          u.output = pages > 1 ? WithPageNumber(files[1], p) : files[1];
        } else {
          std::string ext = Extension(file);
          // Inputs in a format that is not written, such as PGM, are saved as PNG.
          if (ext != ".png" && ext != ".tif" && ext != ".tiff") ext = ".png";
          const std::string stem = std::filesystem::path(file).stem().string();
          u.output = (std::filesystem::path(outDir) / (stem + ext)).string();
          if (pages > 1) u.output = WithPageNumber(u.output, p);
        }
      }
      units.push_back(u);
    }
  }
  if (!outDir.empty()) {
    // Only the stem of an input reaches its output name, so a/x.png and b/x.png would collide in
    // OUTDIR. This is settled before any page runs, because parallel workers would overwrite each
    // other's file. Names are compared as text.
    std::set<std::string> seen;
    for (const Unit& u : units)
      if (!seen.insert(u.output).second) return UsageFail("two inputs would both write " + u.output);
    // This overload reports through ec instead of throwing, and a directory that already exists is
    // no error.
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
      std::fprintf(stderr, "vkip: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
      return 1;
    }
  }

  ProgressBar bar;
  if (progress) bar.Start(units.size());
  const RunSettings settings{found.op, found.measures, batch, &options, progress ? &bar : nullptr};
  // hardware_concurrency may answer 0 when the number is unknown.
  size_t workers = jobs > 0 ? (size_t)jobs : (size_t)std::max(1u, std::thread::hardware_concurrency());
  workers = std::min(workers, units.size());

  std::vector<Outcome> outcomes(units.size());
  // Neighbouring elements of vector<bool> share storage, so even writes to different indexes need
  // printMutex.
  std::vector<bool> finished(units.size(), false);
  std::mutex printMutex;
  size_t nextToPrint = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  bool usageShown = false;
  // Results are printed in the order of the inputs, as soon as every earlier
  // one is done; only the first usage error is shown.
  auto finish = [&](size_t i, Outcome o) {
    // The lock covers the outcomes, the print position and the printing itself. If page 2 ends
    // before page 1, it is only stored; the call for page 1 then prints both.
    std::lock_guard<std::mutex> lock(printMutex);
    outcomes[i] = std::move(o);
    finished[i] = true;
    while (nextToPrint < units.size() && finished[nextToPrint]) {
      Outcome& d = outcomes[nextToPrint++];
      if (!d.out.empty()) {
        std::fputs(d.out.c_str(), stdout);
        std::fflush(stdout);
      }
      if (!d.err.empty() && !(d.usage && usageShown)) {
        // Print takes the bar's own mutex while printMutex is held. Nothing takes the two in the
        // opposite order, which a change here must preserve to avoid a deadlock.
        if (progress) bar.Print(d.err);
        else std::fputs(d.err.c_str(), stderr);
      }
      // Set only after the printing test, or the first usage error would suppress itself.
      usageShown = usageShown || d.usage;
    }
  };
  auto work = [&] {
    for (;;) {
      // The atomic increment gives each index to exactly one worker.
      const size_t i = next++;
      if (i >= units.size()) return;
      if (stop) {
        // Skipped pages must still be marked finished: a gap would hold nextToPrint back, and
        // results of later pages already under way would never be printed.
        finish(i, Outcome{});
        continue;
      }
      Outcome o = RunUnit(settings, units[i], i);
      if (o.usage) stop = true;
      finish(i, std::move(o));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  if (workers <= 1) {
    // One worker needs no thread, so the pages run on the calling one.
    work();
  } else {
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (progress) bar.End();

  bool usage = false;
  size_t failures = 0;
  for (const Outcome& o : outcomes) {
    usage = usage || o.usage;
    failures += !o.ok;
  }
  // A usage error outranks page failures. The pages skipped because of it count as not ok, so the
  // failure total would say little.
  if (usage) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (batch)
    std::fprintf(stderr, "vkip: %zu pages, %zu failures, %.1f pages per second\n", units.size(), failures,
                 seconds > 0 ? (double)units.size() / seconds : 0.0);
  return failures ? 1 : 0;
}

}  // namespace vkipcli
