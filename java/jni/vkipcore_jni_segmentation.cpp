// Segmentation tool methods of the Java binding: multi-level Otsu, level
// set, lambda connectedness, the two anisotropic diffusions, shrink wrap,
// marker-controlled watershed and k-means.
#include <algorithm>

#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_segmentation.h"

namespace {

using namespace vkjni;

// Calls a managed method that answers an array; null when it answered null
// or threw (the exception stays pending for the Java caller).
jobject CallForArray(JNIEnv* env, jobject object, jmethodID method, jint index, bool withIndex) {
  jobject a = withIndex ? env->CallObjectMethod(object, method, index) : env->CallObjectMethod(object, method);
  if (env->ExceptionCheck()) {
    if (a) env->DeleteLocalRef(a);
    return nullptr;
  }
  return a;
}

}  // namespace

extern "C" {

// ---- Pass-through tools -------------------------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(OtsuThreshold)(JNIEnv*, jobject, jlong bitmap, jint classes) {
  return V_OtsuThreshold(BitmapFromHandle(bitmap), classes);
}

JNIEXPORT jint JNICALL VKJNI_FN(LevelsetBitmapRgn)(JNIEnv*, jobject, jlong bitmap, jint outsideWeight,
                                                   jint insideWeight) {
  return V_LevelsetBitmapRgn(BitmapFromHandle(bitmap), outsideWeight, insideWeight);
}

JNIEXPORT jint JNICALL VKJNI_FN(LambdaConnectedness)(JNIEnv*, jobject, jlong bitmap, jint lambda) {
  return V_LambdaConnectedness(BitmapFromHandle(bitmap), static_cast<uint32_t>(lambda));
}

JNIEXPORT jint JNICALL VKJNI_FN(TADAnisotropicDiffusion)(JNIEnv*, jobject, jlong bitmap, jint iterations,
                                                         jint lambda, jint kappa, jint conduction) {
  return V_TADAnisotropicDiffusion(BitmapFromHandle(bitmap), iterations, lambda, kappa, conduction);
}

// The managed method always names an area (the export alone would also
// take none).
JNIEXPORT jint JNICALL VKJNI_FN(SRADAnisotropicDiffusion)(JNIEnv* env, jobject, jlong bitmap, jint iterations,
                                                          jint lambda, jobject area) {
  if (!area) return kErrParam;
  RECT r{};
  VKBASEJNI::ConvertFromVEXARect(env, area, &r);
  return V_SRADAnisotropicDiffusion(BitmapFromHandle(bitmap), iterations, lambda, &r);
}

JNIEXPORT jint JNICALL VKJNI_FN(ShrinkWrapTool)(JNIEnv* env, jobject, jlong bitmap, jint threshold, jobject point,
                                                jint radius, jint flags) {
  if (!point) return kErrParam;
  POINT p{};
  VKBASEJNI::ConvertFromVEXAPoint(env, point, &p);
  return V_ShrinkWrapTool(BitmapFromHandle(bitmap), static_cast<uint32_t>(threshold), p.x, p.y, radius,
                          static_cast<uint32_t>(flags));
}

// ---- Watershed ------------------------------------------------------------------

// WatershedBitmap(long bitmap, Object markers): markers has the int field
// _size (n polylines), getLengths() answering their n lengths and
// getPoints(i) answering polyline i as VexaPoint objects. A marker object
// without these members, a negative count or length, a lengths array
// shorter than n, or a polyline whose array does not hold exactly its
// announced number of points gives -13 and the engine is not called.
JNIEXPORT jint JNICALL VKJNI_FN(WatershedBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject markers) {
  if (!markers) return kErrParam;
  LocalRef cls(env, env->GetObjectClass(markers));
  if (!cls.get()) return kErrFail;
  const jint n = VKBASEJNI::GetIntField(env, cls.as<jclass>(), markers, "_size");
  if (n < 0) return kErrParam;
  const jmethodID getLengths = VKBASEJNI::GetCallbackMethodID(env, markers, "getLengths", "()[I");
  const jmethodID getPoints = VKBASEJNI::GetCallbackMethodID(env, markers, "getPoints", "(I)[Ljava/lang/Object;");
  if (!getLengths || !getPoints) return kErrParam;

  const size_t slotsWanted = static_cast<size_t>(std::max(n, 1));
  vkip::ScopedBlock<int32_t> lengths(VK_ALLOC(slotsWanted, sizeof(int32_t)));
  if (!lengths) return kErrFail;
  {
    LocalRef lengthArray(env, CallForArray(env, markers, getLengths, 0, false));
    if (!ArrayHolds(env, lengthArray.as<jarray>(), n)) return kErrParam;
    env->GetIntArrayRegion(lengthArray.as<jintArray>(), 0, n, lengths.get());
  }
  vkip::ScopedBlockArray<POINT> slots(VK_ALLOC_ZEROED(slotsWanted, sizeof(POINT*)), static_cast<size_t>(n));
  if (!slots) return kErrFail;
  for (jint i = 0; i < n; ++i) {
    if (lengths[static_cast<size_t>(i)] < 0) return kErrParam;
    LocalRef points(env, CallForArray(env, markers, getPoints, i, true));
    if (!points.get() || env->GetArrayLength(points.as<jarray>()) != lengths[static_cast<size_t>(i)])
      return kErrParam;
    const int r = VKBASEJNI::AllocAndConvertFromVEXAPointArray(env, points.as<jobjectArray>(),
                                                               lengths[static_cast<size_t>(i)], &slots[i]);
    if (r != kOk) return r;
  }
  return V_WatershedBitmap(BitmapFromHandle(bitmap), slots.get(), lengths.get(), n);
}

// ---- K-means ----------------------------------------------------------------------

// KMeansBitmapSegmentation(long bitmap, int k, Object result, int[] initial,
// int mode): the engine's packed centres go to result._outCenters. Given
// initial centres must hold k values (the engine reads that many).
JNIEXPORT jint JNICALL VKJNI_FN(KMeansBitmapSegmentation)(JNIEnv* env, jobject, jlong bitmap, jint clusters,
                                                          jobject result, jintArray initial, jint mode) {
  if (!result) return kErrParam;
  if (initial && env->GetArrayLength(initial) < std::max(clusters, 0)) return kErrParam;
  PinnedArray<jint> start(env, initial, PinMode::Discard);
  if (initial && !start.ok()) return kErrNull;
  int32_t* centres = nullptr;
  int32_t count = 0;
  const int r = KMeansSegment(BitmapFromHandle(bitmap), clusters, mode, &centres, initial ? start.data() : nullptr,
                              &count);
  vkip::ScopedBlock<int32_t> block(centres);  // freed as V_FreeKmeansOutput does
  if (r != kOk) return r;
  LocalRef cls(env, env->GetObjectClass(result));
  if (!cls.get()) return kErrFail;
  return VKBASEJNI::SetIntArrayField(env, cls.as<jclass>(), result, "_outCenters", centres, count);
}

}  // extern "C"
