// Geometry methods of the Java binding.
#include "vkipcore_jni_frame.h"

extern "C" {

// DeskewBitmap(long bitmap, int[] angle, int fillColour, int flags): the
// angle found goes to angle[0] only when the deskew answered 1.
JNIEXPORT jint JNICALL VKJNI_FN(DeskewBitmap)(JNIEnv* env, jobject, jlong bitmap, jintArray angle,
                                              jint fillColour, jint flags) {
  using namespace vkjni;
  if (!ArrayHolds(env, angle, 1)) return kErrParam;
  BitmapRecord* page = BitmapFromHandle(bitmap);
  if (!page) return kErrNull;
  PinnedArray<jint> elements(env, angle, PinMode::Discard);
  if (!elements.ok()) return kErrNull;
  const jint r = V_DeskewBitmap(page, elements.data(), static_cast<uint32_t>(fillColour),
                                static_cast<uint32_t>(flags));
  if (r == kOk) SetFirstElement<jint>(env, angle, elements.data()[0]);
  return r;
}

}  // extern "C"
