// Callback trampolines of the Java binding: an engine's callback becomes a
// call of the managed DoCallback on the calling thread.
#include "vkipcore_jni_frame.h"

#include "vkpaint.h"

namespace vkjni {
namespace {

// The GDI region an engine hands over becomes the callback's kernel region
// value (0 without a region, or when it cannot be made); the GDI region
// itself is deleted through the tracker, since nobody uses it afterwards.
uint32_t TakeRegion(HRGN region, bool makeValue) {
  uint32_t value = 0;
  if (!region) return 0;
  if (makeValue && RegionToKernelValue(region, &value, 0) != VKB_OK) value = 0;
  TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
  DeleteTrackedObject(region, __LINE__, __FILE__);
  return value;
}

// The context when a managed call may be made: not null, and no exception
// pending from an earlier callback of the same engine run.
CallbackContext* Usable(void* context) {
  auto* c = static_cast<CallbackContext*>(context);
  if (!c || !c->env || !c->object || !c->method) return nullptr;
  if (c->env->ExceptionCheck()) return nullptr;
  return c;
}

// Calls DoCallback with the values; a thrown exception stops the engine.
template <typename... Args>
int Call(CallbackContext* c, Args... values) {
  const jint answer = c->env->CallIntMethod(c->object, c->method, values...);
  if (c->env->ExceptionCheck()) return kCallbackStopped;
  return answer;
}

RECT Edges(const RECT* rect) { return rect ? *rect : RECT{0, 0, 0, 0}; }

// The two trampolines of shape (region, rect, two ints).
int RegionRectTwo(HRGN region, RECT* rect, int a, int b, void* context) {
  CallbackContext* c = Usable(context);
  const jint value = static_cast<jint>(TakeRegion(region, c != nullptr));
  if (!c) return kCallbackStopped;
  const RECT r = Edges(rect);
  return Call(c, value, jint{r.left}, jint{r.top}, jint{r.right}, jint{r.bottom}, jint{a}, jint{b});
}

}  // namespace

int VKAPI DotRemoveCallbackThunk(HRGN region, RECT* rect, int a, int b, void* context) {
  return RegionRectTwo(region, rect, a, b, context);
}

int VKAPI InvertedTextCallbackThunk(HRGN region, RECT* rect, int a, int b, void* context) {
  return RegionRectTwo(region, rect, a, b, context);
}

int VKAPI LineRemoveCallbackThunk(HRGN region, int a, int b, int c3, void* context) {
  CallbackContext* c = Usable(context);
  const jint value = static_cast<jint>(TakeRegion(region, c != nullptr));
  if (!c) return kCallbackStopped;
  return Call(c, value, jint{a}, jint{b}, jint{c3});
}

int VKAPI SmoothCallbackThunk(int a, int b, int c3, int d, int e, void* context) {
  CallbackContext* c = Usable(context);
  if (!c) return kCallbackStopped;
  return Call(c, jint{a}, jint{b}, jint{c3}, jint{d}, jint{e});
}

int VKAPI BorderRemoveCallbackThunk(HRGN region, int a, RECT* rect, void* context) {
  CallbackContext* c = Usable(context);
  const jint value = static_cast<jint>(TakeRegion(region, c != nullptr));
  if (!c) return kCallbackStopped;
  const RECT r = Edges(rect);
  return Call(c, value, jint{a}, jint{r.left}, jint{r.top}, jint{r.right}, jint{r.bottom});
}

int VKAPI RakeRemoveCallbackThunk(HRGN region, int a, void* context) {
  CallbackContext* c = Usable(context);
  // The value is positive below 2^31, so the sign extension keeps it.
  const jlong value = static_cast<jlong>(static_cast<int32_t>(TakeRegion(region, c != nullptr)));
  if (!c) return kCallbackStopped;
  return Call(c, value, jint{a});
}

int VKAPI HolePunchCallbackThunk(HRGN region, RECT* rect, int a, int b, int c3, int d,
                                 void* context) {
  CallbackContext* c = Usable(context);
  const jint value = static_cast<jint>(TakeRegion(region, c != nullptr));
  if (!c) return kCallbackStopped;
  const RECT r = Edges(rect);
  return Call(c, value, jint{r.left}, jint{r.top}, jint{r.right}, jint{r.bottom}, jint{a}, jint{b},
              jint{c3}, jint{d});
}

int VKAPI AnalyzeBarcodeCallbackThunk(void* bitmap, RECT* rect, void* context) {
  CallbackContext* c = Usable(context);
  if (!c) return kCallbackStopped;
  LocalRef box(c->env, VKBASEJNI::AllocAndConvertToVEXARect(c->env, rect));
  if (!box.get()) return kErrParam;
  return Call(c, HandleFromPointer(bitmap), box.get());
}

}  // namespace vkjni
