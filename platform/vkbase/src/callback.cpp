// Status callback (kept per thread) and module registration.
#include "vkbase.h"

namespace {
thread_local VKStatusCallback t_callback = nullptr;
thread_local void* t_userData = nullptr;
}  // namespace

namespace vkb {
// Pool workers start every item with no callback.
void ResetThreadCallback() {
  t_callback = nullptr;
  t_userData = nullptr;
}
}  // namespace vkb

extern "C" {

VKB_EXPORT int SwapStatusCallback(VKStatusCallback newCallback, void* newUserData,
                                  VKStatusCallback* oldCallback, void** oldUserData) {
  VKStatusCallback prev = t_callback;
  void* prevData = t_userData;
  t_callback = newCallback;
  t_userData = newUserData;
  if (oldCallback) *oldCallback = prev;
  if (oldUserData) *oldUserData = prevData;
  return VKB_OK;
}

VKB_EXPORT VKStatusCallback CurrentStatusCallback(void** userData) {
  if (userData) *userData = t_userData;
  return t_callback;
}

VKB_EXPORT int RegisterModule(const void* address) {
  (void)address;
  return VKB_OK;
}

}  // extern "C"
