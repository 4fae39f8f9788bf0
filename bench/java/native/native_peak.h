// The native peak heap of one call, the measure of every row of the Java
// timing driver: the highest sum of the kernel allocator's live block sizes
// during the call, less the bytes in use when it started. The binding's
// converted arguments and the library's working memory are blocks of that
// allocator; memory the JVM holds for managed objects is not native heap.
#pragma once

#include <cstdint>

#include "vkbase.h"

namespace vkjbench {

class PeakWatch {
 public:
  PeakWatch() : base_(VkbLiveAllocationBytes()) { VkbResetPeakAllocationBytes(); }
  int64_t Bytes() const { return static_cast<int64_t>(VkbPeakAllocationBytes()) - static_cast<int64_t>(base_); }

 private:
  size_t base_;
};

// The largest peak of the runs of the last timeExport of either native half,
// read back by BenchNative.exportPeak.
inline int64_t& LastExportPeak() {
  static int64_t bytes = 0;
  return bytes;
}

}  // namespace vkjbench
