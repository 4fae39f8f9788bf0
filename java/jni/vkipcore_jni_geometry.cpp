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

// ---- Rotation, resizing, perspective, alignment and unwarping ----------------

namespace {

using namespace vkjni;

// Native points converted from a managed point array, freed on every path.
struct NativePoints {
  POINT* points = nullptr;
  ~NativePoints() {
    if (points) FreeMemory(points, __LINE__, __FILE__);
  }
  int Convert(JNIEnv* env, jobjectArray array, jint count) {
    return VKBASEJNI::AllocAndConvertFromVEXAPointArray(env, array, count, &points);
  }
};

// Element 0 of a destination long array as a bitmap (null when the array is
// null or the element 0).
BitmapRecord* DestinationOf(JNIEnv* env, jlongArray destination, jlong* value) {
  *value = 0;
  if (!destination) return nullptr;
  env->GetLongArrayRegion(destination, 0, 1, value);
  return BitmapFromHandle(*value);
}

// After an export answered 1: the library's result copied into the
// caller's destination (when one is named), whose answer then counts.
int CopyResult(BitmapRecord* destination, const BitmapRecord* result) {
  if (!destination) return kOk;
  return DuplicateImage(destination, result, VKB_BITMAP_RECORD_SIZE);
}

}  // namespace

extern "C" {

// DeskewBitmapExt(long bitmap, int[] angle, int range, int resolution, int
// fillColour, int flags): as DeskewBitmap within a range of angles.
JNIEXPORT jint JNICALL VKJNI_FN(DeskewBitmapExt)(JNIEnv* env, jobject, jlong bitmap, jintArray angle,
                                                 jint range, jint resolution, jint fillColour, jint flags) {
  if (!ArrayHolds(env, angle, 1)) return kErrParam;
  PinnedArray<jint> elements(env, angle, PinMode::Discard);
  if (!elements.ok()) return kErrNull;
  const jint r = V_DeskewBitmapExt(BitmapFromHandle(bitmap), elements.data(), static_cast<uint32_t>(range),
                                   static_cast<uint32_t>(resolution), static_cast<uint32_t>(fillColour),
                                   static_cast<uint32_t>(flags));
  if (r == kOk) SetFirstElement<jint>(env, angle, elements.data()[0]);
  return r;
}

JNIEXPORT jint JNICALL VKJNI_FN(HighQualityRotateBitmap)(JNIEnv*, jobject, jlong bitmap, jint angle, jint flags,
                                                         jint fillColour) {
  return V_HighQualityRotateBitmap(BitmapFromHandle(bitmap), angle, static_cast<uint32_t>(flags),
                                   static_cast<uint32_t>(fillColour));
}

JNIEXPORT jint JNICALL VKJNI_FN(SizeBitmapInterpolate)(JNIEnv*, jobject, jlong bitmap, jint width, jint height,
                                                       jint method) {
  return V_SizeBitmapInterpolate(BitmapFromHandle(bitmap), width, height, method);
}

JNIEXPORT jint JNICALL VKJNI_FN(PerspectiveDeskew)(JNIEnv*, jobject, jlong bitmap) {
  return V_PerspectiveDeskew(BitmapFromHandle(bitmap));
}

// Keystone(long bitmap, VexaPoint[] corners, long destination): the four
// corners' quadrilateral into the destination bitmap, which is required.
JNIEXPORT jint JNICALL VKJNI_FN(Keystone)(JNIEnv* env, jobject, jlong bitmap, jobjectArray corners,
                                          jlong destination) {
  if (!corners || destination == 0 || env->GetArrayLength(corners) < 4) return kErrParam;
  NativePoints p;
  const int c = p.Convert(env, corners, 4);
  if (c != kOk) return c;
  int32_t xy[8];
  for (int i = 0; i < 4; ++i) {
    xy[2 * i] = p.points[i].x;
    xy[2 * i + 1] = p.points[i].y;
  }
  return V_Keystone(BitmapFromHandle(bitmap), xy, BitmapFromHandle(destination));
}

// ManualPerspectiveDeskew(long bitmap, VexaPoint[] source, VexaPoint[]
// target, long[] destination): the warped page copied into the bitmap named
// by destination[0] (none when 0); the library's result is always released.
JNIEXPORT jint JNICALL VKJNI_FN(ManualPerspectiveDeskew)(JNIEnv* env, jobject, jlong bitmap, jobjectArray source,
                                                         jobjectArray target, jlongArray destination) {
  if (!source || !target || !ArrayHolds(env, destination, 1)) return kErrParam;
  if (env->GetArrayLength(source) < 4 || env->GetArrayLength(target) < 4) return kErrParam;
  NativePoints from, to;
  int r = from.Convert(env, source, 4);
  if (r != kOk) return r;
  r = to.Convert(env, target, 4);
  if (r != kOk) return r;
  ManualDeskewCorners corners{};
  for (int i = 0; i < 4; ++i) {
    corners.source[i] = from.points[i];
    corners.target[i] = to.points[i];
  }
  BitmapRecord* result = nullptr;
  r = V_ManualPerspectiveDeskew(BitmapFromHandle(bitmap), &corners, &result);
  if (r == kOk) {
    jlong value = 0;
    r = CopyResult(DestinationOf(env, destination, &value), result);
    env->SetLongArrayRegion(destination, 0, 1, &value);
  }
  V_FreeManualPerspectiveDeskewBitmap(result);
  return r;
}

// AlignImages(long reference, long template, long[] destination, VexaPoint[]
// referencePoints, VexaPoint[] templatePoints, int count, int parameter).
JNIEXPORT jint JNICALL VKJNI_FN(AlignImages)(JNIEnv* env, jobject, jlong reference, jlong templ,
                                             jlongArray destination, jobjectArray referencePoints,
                                             jobjectArray templatePoints, jint count, jint parameter) {
  if (!referencePoints || !templatePoints) return kErrParam;
  if (destination && !ArrayHolds(env, destination, 1)) return kErrParam;
  if (count < 0 || env->GetArrayLength(referencePoints) < count || env->GetArrayLength(templatePoints) < count)
    return kErrParam;
  NativePoints a, b;
  int r = a.Convert(env, referencePoints, count);
  if (r != kOk) return r;
  r = b.Convert(env, templatePoints, count);
  if (r != kOk) return r;
  BitmapRecord result{};
  r = V_AlignImages(BitmapFromHandle(reference), BitmapFromHandle(templ), &result, a.points, b.points, count,
                    parameter);
  if (r == kOk) {
    jlong value = 0;
    r = CopyResult(DestinationOf(env, destination, &value), &result);
  }
  if (result.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&result);
  return r;
}

// UnWarp(long bitmap, long[] destination, VexaPoint[] points, int value):
// the page between the two curved edges of the eight points.
JNIEXPORT jint JNICALL VKJNI_FN(UnWarp)(JNIEnv* env, jobject, jlong bitmap, jlongArray destination,
                                        jobjectArray points, jint value) {
  if (!points || !ArrayHolds(env, destination, 1) || env->GetArrayLength(points) < 8) return kErrParam;
  NativePoints p;
  int r = p.Convert(env, points, 8);
  if (r != kOk) return r;
  BitmapRecord* result = nullptr;
  r = V_UnWarp(BitmapFromHandle(bitmap), &result, p.points, value);
  if (r == kOk) {
    jlong named = 0;
    r = CopyResult(DestinationOf(env, destination, &named), result);
    env->SetLongArrayRegion(destination, 0, 1, &named);
  }
  V_FreeUnWarpBitmap(result);
  return r;
}

// FreeUnWarpBitmap(long bitmap): releases a bitmap the library allocated
// (data and record); 0 for a zero handle, else the release's answer.
JNIEXPORT jint JNICALL VKJNI_FN(FreeUnWarpBitmap)(JNIEnv*, jobject, jlong bitmap) {
  BitmapRecord* b = BitmapFromHandle(bitmap);
  if (!b) return 0;
  if (b->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(b);
  return FreeMemory(b, __LINE__, __FILE__);
}

}  // extern "C"
