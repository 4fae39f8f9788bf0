// Running one kernel operation twice, through a fast path and through the
// per-pixel loops it replaces (chosen by a test switch of the kernel), and
// recording what each left: result, geometry, stored bytes (row padding
// included), region rows and the progress reports.
#ifndef VKIP_TESTS_VKBASE_FASTPATH_COMPARE_H
#define VKIP_TESTS_VKBASE_FASTPATH_COMPARE_H

#include <functional>
#include <vector>

#include "ops_fixtures.h"

namespace opsfx {

struct Recorder {
  std::vector<int> percents;
  int stopAt = 0;  // answer 0 on this call (1-based)
};

inline int VKAPI RecordProgress(int percent, void* data) {
  auto* r = static_cast<Recorder*>(data);
  r->percents.push_back(percent);
  return (int)r->percents.size() == r->stopAt ? 0 : 1;
}

inline std::vector<uint8_t> storedBytes(const BitmapRecord* b) {
  std::vector<uint8_t> all((size_t)b->rowStride * b->pixelHeight);
  for (int y = 0; y < b->pixelHeight; ++y) ReadImageRow(b, all.data() + (size_t)y * b->rowStride, y, b->rowStride);
  return all;
}

struct Outcome {
  int rc = 0;
  int w = 0, h = 0, view = 0, dpiX = 0, dpiY = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<int32_t>> region;
  bool hasRegion = false;
  std::vector<int> percents;
  // Result, size, stored bytes and progress: what every fast path keeps.
  bool operator==(const Outcome& o) const {
    return rc == o.rc && w == o.w && h == o.h && bytes == o.bytes && percents == o.percents;
  }
};

// Runs op on a copy of model with the fast path on (generic false) or off;
// setFast is the kernel's switch for that path.
inline Outcome runWith(void (*setFast)(bool), const BitmapRecord* model, bool generic,
                       const std::function<int(BitmapRecord*)>& op, int stopAt = 0) {
  Bmp c;
  Outcome o;
  o.rc = DuplicateImage(c.get(), model, VKB_BITMAP_RECORD_SIZE);
  if (o.rc != VKB_OK) return o;
  Recorder rec;
  rec.stopAt = stopAt;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(RecordProgress, &rec, &old, &oldData);
  setFast(!generic);
  o.rc = op(c.get());
  setFast(true);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  o.w = c->pixelWidth;
  o.h = c->pixelHeight;
  o.view = c->viewCode;
  o.dpiX = c->dpiX;
  o.dpiY = c->dpiY;
  o.bytes = storedBytes(c.get());
  o.hasRegion = c->regionRuns != nullptr;
  o.region = regionRows(c.get());
  o.percents = rec.percents;
  return o;
}

}  // namespace opsfx

#endif  // VKIP_TESTS_VKBASE_FASTPATH_COMPARE_H
