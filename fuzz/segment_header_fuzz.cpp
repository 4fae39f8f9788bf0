// Segment-header bytes from anywhere: what the reader accepts is matched
// against its own blocks moved down a row and against a row missing one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SegmentHeaderInfo* h = nullptr;
  if (size > 0x7FFFFFFF ||
      SegmentMatching_HeaderInfoFromByte(&h, data, static_cast<int32_t>(size)) != VKIP_OK) {
    return 0;
  }
  std::vector<SegmentRecord> found(h->segments, h->segments + h->count);
  auto down = [](int32_t& v) { v = v > INT32_MAX - 40 ? v : v + 40; };
  for (SegmentRecord& s : found) {
    down(s.top);
    down(s.bottom);
    down(s.centreY);
  }
  RECT r;
  double score;
  MatchHeaderSegments(h, found.data(), static_cast<int>(found.size()), &r, &score);
  if (found.size() > 1) MatchHeaderSegments(h, found.data() + 1, static_cast<int>(found.size()) - 1, &r, &score);
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  if (SegmentMatching_HeaderInfoToByte(h, &bytes, &length) == VKIP_OK) FreeMemory(bytes, __LINE__, __FILE__);
  FreeMemory(h->segments, __LINE__, __FILE__);
  FreeMemory(h, __LINE__, __FILE__);
  return 0;
}
