// Test helpers of the medical family: the calls the image utilities report
// to their test recorder, the percentages a status callback sees, and a
// rectangular region.
#ifndef VKIP_TESTS_MEDICAL_RECORDER_H
#define VKIP_TESTS_MEDICAL_RECORDER_H

#include <mutex>
#include <string>
#include <vector>

#include "vkipcore.h"
#include "vkpixutil.h"

namespace vkiptest {

struct RecordedCall {
  std::string name;
  std::vector<int> args;
  bool operator==(const RecordedCall&) const = default;
};

// Gives the bitmap the region of one rectangle.
inline void SetRegionRect(BitmapRecord* b, int left, int top, int width, int height) {
  std::vector<std::vector<int32_t>> rows(height, std::vector<int32_t>{left, left + width});
  b->regionRuns = RunListFromRows(top, rows);
}

inline std::string Describe(const std::vector<RecordedCall>& calls) {
  std::string s;
  for (const auto& c : calls) {
    s += c.name + "(";
    for (size_t i = 0; i < c.args.size(); ++i) s += (i ? "," : "") + std::to_string(c.args[i]);
    s += ") ";
  }
  return s;
}

// Installs itself for its lifetime.
class CallRecorder {
 public:
  CallRecorder() { VkpSetCallRecorderForTest(&CallRecorder::Record, this); }
  ~CallRecorder() { VkpSetCallRecorderForTest(nullptr, nullptr); }
  std::vector<RecordedCall> Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }

 private:
  static void Record(void* user, const char* name, const BitmapRecord*, const BitmapRecord*, const int32_t* args,
                     int count) {
    auto* self = static_cast<CallRecorder*>(user);
    std::lock_guard<std::mutex> g(self->lock_);
    self->calls_.push_back({name, std::vector<int>(args, args + count)});
  }
  std::mutex lock_;
  std::vector<RecordedCall> calls_;
};

// A status callback that keeps every percentage and answers stopValue at
// the report whose percentage is stopAt (0: never).
class PercentRecorder {
 public:
  explicit PercentRecorder(int stopAt = -1, int stopValue = -77) : stopAt_(stopAt), stopValue_(stopValue) {
    SwapStatusCallback(&PercentRecorder::Report, this, &old_, &oldData_);
  }
  ~PercentRecorder() { SwapStatusCallback(old_, oldData_, nullptr, nullptr); }
  std::vector<int> seen;

 private:
  static int VKAPI Report(int percent, void* data) {
    auto* self = static_cast<PercentRecorder*>(data);
    self->seen.push_back(percent);
    return percent == self->stopAt_ ? self->stopValue_ : 1;
  }
  int stopAt_, stopValue_;
  VKStatusCallback old_ = nullptr;
  void* oldData_ = nullptr;
};

}  // namespace vkiptest

#endif
