// Progress objects bound to the status callback current at their start.
#include <atomic>

#include "pixutil_internal.h"

// Hands percentages to a bound callback and, separately, passes call records to a hook that a test
// can install. StartProgress has to fill the state before ReportProgress does anything: that
// clamps the percentage to 0..100, remembers it and returns the callback's own answer, or 1 when
// no callback is bound. RecordCall and its setter share the two atomics near the end.
static_assert(sizeof(ProgressState) == VKP_PROGRESS_STATE_SIZE, "ProgressState is 32 bytes");
static_assert(offsetof(ProgressState, userData) == sizeof(void*), "callback and user data come first");

extern "C" {

int StartProgress(ProgressState* state) {
  if (!state) return VKB_ERR_NULL;
  void* data = nullptr;
  state->callback = CurrentStatusCallback(&data);
  state->userData = data;
  state->started = 1;
  state->lastPercent = -1;
  return 1;
}

int ReportProgress(ProgressState* state, int percent) {
  if (!state || !state->started || !state->callback) return 1;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  state->lastPercent = percent;
  return state->callback(percent, state->userData);
}

int CancelProgress(void) { return 1; }

}  // extern "C"

// ---- Test recorder of calls ----
namespace {
std::atomic<VkpCallRecorder> gRecorder{nullptr};
std::atomic<void*> gRecorderUser{nullptr};
}  // namespace

void vkp::RecordCall(const char* name, const BitmapRecord* bitmap, const BitmapRecord* source,
                     std::initializer_list<int32_t> args) {
  const VkpCallRecorder r = gRecorder.load(std::memory_order_acquire);
  if (r) r(gRecorderUser.load(std::memory_order_acquire), name, bitmap, source, args.begin(), static_cast<int>(args.size()));
}

extern "C" void VkpSetCallRecorderForTest(VkpCallRecorder recorder, void* user) {
  // The user pointer goes in first, so a thread that acquires the new recorder also sees the user
  // stored before it.
  gRecorderUser.store(user, std::memory_order_release);
  gRecorder.store(recorder, std::memory_order_release);
}
