// The corpus of real pages and images that scripts/corpus fills.
//
// One setting finds it: the environment variable VKIP_CORPUS_DIR, else
// $XDG_CACHE_HOME/vkipcore-corpus, else $HOME/.cache/vkipcore-corpus.
// Paths below it are the corpus's own, e.g. "ccitt/page3.pbm",
// "skimage/page.png", "dicom/CT_small.dcm" (see the index file
// MANIFEST.tsv in the folder).
#ifndef VKIP_TESTS_SUPPORT_CORPUS_H
#define VKIP_TESTS_SUPPORT_CORPUS_H

#include <string>
#include <vector>

namespace vkiptest {

// The corpus folder (whether it exists or not).
std::string CorpusDir();

// The full path of a corpus file, or "" when the file is not there.
std::string CorpusPath(const std::string& relative);

// Every file of a corpus subfolder whose name ends with `suffix`, sorted;
// empty when the subfolder is absent.
std::vector<std::string> CorpusFiles(const std::string& subfolder, const std::string& suffix = "");

}  // namespace vkiptest

// In a GoogleTest body: sets `var` to the corpus file's path, or skips the
// test saying which file is missing and how to get it.
#define VKIP_REQUIRE_CORPUS(var, relative)                                                   \
  const std::string var = ::vkiptest::CorpusPath(relative);                                  \
  if (var.empty())                                                                           \
  GTEST_SKIP() << "corpus file " << (relative) << " not found in " << ::vkiptest::CorpusDir() \
               << " (run scripts/corpus, or set VKIP_CORPUS_DIR)"

#endif
