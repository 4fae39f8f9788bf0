// Finding the corpus folder and its files.
#include "corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vkiptest {

namespace fs = std::filesystem;

std::string CorpusDir() {
  // A variable that is set but empty counts as unset, here and in the two steps below.
  if (const char* dir = std::getenv("VKIP_CORPUS_DIR"); dir && *dir) return dir;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
    return (fs::path(cache) / "vkipcore-corpus").string();
  if (const char* home = std::getenv("HOME"); home && *home)
    return (fs::path(home) / ".cache" / "vkipcore-corpus").string();
  return "vkipcore-corpus";
}

std::string CorpusPath(const std::string& relative) {
  fs::path p = fs::path(CorpusDir()) / relative;
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception, so callers
  // only test for an empty string.
  return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

std::vector<std::string> CorpusFiles(const std::string& subfolder, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path dir = fs::path(CorpusDir()) / subfolder;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string name = entry.path().string();
    // The length test must come first, as the subtraction would wrap for a name shorter than the
    // suffix. An empty suffix matches every name.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(name);
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vkiptest
