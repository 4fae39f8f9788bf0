// Binarization and image-quality methods of the Java binding: automatic,
// document, tiled, Sauvola and zone binarization, CLAHE, brightness, blur
// and text-blur detection, and FindBitmapRects, which lists the rectangles
// of the connected components of a page to a managed result object.
#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_objects.h"

namespace {

using namespace vkjni;

constexpr const char kSauvolaClass[] = "vexakit/imageprocessing/core/SauvolaBinarizeClass";
constexpr const char kTextBlurClass[] = "vexakit/imageprocessing/core/TextBlurDetectorResults";

// Hands rectangle i of rects to method (index, left, top, right, bottom).
void CallPerRect(JNIEnv* env, jobject object, jmethodID method, const RECT* rects, int count) {
  for (int i = 0; i < count && !env->ExceptionCheck(); ++i)
    env->CallVoidMethod(object, method, jint{i}, jint{rects[i].left}, jint{rects[i].top}, jint{rects[i].right},
                        jint{rects[i].bottom});
}

// The text-blur blocks into a new result object in element 0 of result.
void TextBlurResults(JNIEnv* env, jobjectArray result, const RECT* sharp, int a, const RECT* blurred, int b,
                     const RECT& extent) {
  LocalRef cls(env, env->FindClass(kTextBlurClass));
  if (!cls.get()) {
    env->ExceptionClear();  // no result class: the detector's answer stands
    return;
  }
  const jclass c = cls.as<jclass>();
  const jmethodID make = env->GetMethodID(c, "<init>", "(IIIIII)V");
  if (!make) {
    env->ExceptionClear();
    return;
  }
  LocalRef made(env, env->NewObject(c, make, jint{a}, jint{b}, jint{extent.left}, jint{extent.top},
                                    jint{extent.right}, jint{extent.bottom}));
  if (!made.get()) return;
  env->SetObjectArrayElement(result, 0, made.get());
  if (env->ExceptionCheck()) return;
  const jmethodID setSharp = env->GetMethodID(c, "setNonBlurredBlocks", "(IIIII)V");
  const jmethodID setBlurred = setSharp ? env->GetMethodID(c, "setBlurredBlocks", "(IIIII)V") : nullptr;
  if (!setSharp || !setBlurred) {
    env->ExceptionClear();
    return;
  }
  LocalRef element(env, env->GetObjectArrayElement(result, 0));
  if (!element.get()) return;
  CallPerRect(env, element.get(), setSharp, sharp, a);
  CallPerRect(env, element.get(), setBlurred, blurred, b);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL VKJNI_FN(AutoBinarizeBitmap)(JNIEnv*, jobject, jlong bitmap, jint factor, jint flags) {
  return V_AutoBinarizeBitmap(BitmapFromHandle(bitmap), static_cast<uint32_t>(factor), static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL VKJNI_FN(AutoDocumentBinarization)(JNIEnv*, jobject, jlong bitmap) {
  return V_AutoDocumentBinarization(BitmapFromHandle(bitmap));
}

JNIEXPORT jint JNICALL VKJNI_FN(IntModAutoDocumentBinarization)(JNIEnv*, jobject, jlong bitmap, jint tiles,
                                                                jboolean prePass, jboolean solver) {
  return V_IntModAutoDocumentBinarization(BitmapFromHandle(bitmap), tiles, prePass ? 1 : 0, solver ? 1 : 0);
}

// CLAHE(long bitmap, int alpha, int tiles, int clip, int binWidth, int
// flags): the five ints in the export's order, the two shape values as
// numbers.
JNIEXPORT jint JNICALL VKJNI_FN(CLAHE)(JNIEnv*, jobject, jlong bitmap, jint alpha, jint tiles, jint clip,
                                       jint binWidth, jint flags) {
  return V_CLAHE(BitmapFromHandle(bitmap), static_cast<float>(alpha), static_cast<uint32_t>(tiles),
                 static_cast<float>(clip), static_cast<uint32_t>(binWidth), static_cast<uint32_t>(flags));
}

// SauvolaBinarize(long bitmap, Object options, int flags): options of the
// class SauvolaBinarizeClass, or null for the export's own handling.
JNIEXPORT jint JNICALL VKJNI_FN(SauvolaBinarize)(JNIEnv* env, jobject, jlong bitmap, jobject options, jint flags) {
  BitmapRecord* page = BitmapFromHandle(bitmap);
  if (!options) return V_SauvolaBinarize(page, nullptr, static_cast<uint32_t>(flags));
  SauvolaOptions rec{};
  {
    LocalRef cls(env, env->FindClass(kSauvolaClass));
    if (!cls.get()) {
      env->ExceptionClear();
      return kErrClass;
    }
    const jclass c = cls.as<jclass>();
    // The fields are read through that class: an object of another class
    // would be read at foreign offsets.
    if (!env->IsInstanceOf(options, c)) return kErrParam;
    rec.size = sizeof(SauvolaOptions);
    rec._nWSize = VKBASEJNI::GetIntField(env, c, options, "_nWSize");
    rec._dKFactor = VKBASEJNI::GetDoubleField(env, c, options, "_dKFactor");
    rec._nRFactor = VKBASEJNI::GetIntField(env, c, options, "_nRFactor");
  }
  return V_SauvolaBinarize(page, &rec, static_cast<uint32_t>(flags));
}

// BinarizeZones(long bitmap, VexaRect[] zones, int flags).
JNIEXPORT jint JNICALL VKJNI_FN(BinarizeZones)(JNIEnv* env, jobject, jlong bitmap, jobjectArray zones, jint flags) {
  if (bitmap == 0 || !zones) return kErrParam;
  const jsize n = env->GetArrayLength(zones);
  if (n == 0) return kErrParam;
  vkip::ScopedBlock<RECT> rects(VK_ALLOC(static_cast<size_t>(n), sizeof(RECT)));
  if (!rects) return kErrFail;
  for (jsize i = 0; i < n; ++i) {
    LocalRef element(env, env->GetObjectArrayElement(zones, i));
    if (!element.get()) return env->ExceptionCheck() ? kErrFail : kErrParam;
    const int c = VKBASEJNI::ConvertFromVEXARect(env, element.get(), &rects[static_cast<size_t>(i)]);
    if (c != kOk) return c;
  }
  return V_BinarizeZones(BitmapFromHandle(bitmap), rects.get(), n, flags);
}

// BrightnessDetection(long bitmap, float[] level, int flags).
JNIEXPORT jint JNICALL VKJNI_FN(BrightnessDetection)(JNIEnv* env, jobject, jlong bitmap, jfloatArray level,
                                                     jint flags) {
  if (!ArrayHolds(env, level, 1)) return kErrParam;
  float value = 0.0f;
  const jint r = V_BrightnessDetection(BitmapFromHandle(bitmap), &value, flags);
  if (r == kOk) env->SetFloatArrayRegion(level, 0, 1, &value);
  return r;
}

// BlurDetection(long bitmap, boolean[] blurred, double[] grade): the grade,
// then the flag, on success.
JNIEXPORT jint JNICALL VKJNI_FN(BlurDetection)(JNIEnv* env, jobject, jlong bitmap, jbooleanArray blurred,
                                               jdoubleArray grade) {
  if (!ArrayHolds(env, blurred, 1) || !ArrayHolds(env, grade, 1)) return kErrParam;
  uint32_t flag = 0;
  double value = 0.0;
  const jint r = V_BlurDetection(BitmapFromHandle(bitmap), &flag, &value);
  if (r == kOk) {
    SetFirstElement<jdouble>(env, grade, value);
    const jboolean b = static_cast<jboolean>(flag & 0xFF);
    env->SetBooleanArrayRegion(blurred, 0, 1, &b);
  }
  return r;
}

// TextBlurDetector(long bitmap, Object[] result): on success a new
// TextBlurDetectorResults in result[0] with the sharp and the blurred
// blocks.
JNIEXPORT jint JNICALL VKJNI_FN(TextBlurDetector)(JNIEnv* env, jobject, jlong bitmap, jobjectArray result) {
  if (!ArrayHolds(env, result, 1)) return kErrParam;
  RECT* sharp = nullptr;
  RECT* blurred = nullptr;
  int a = 0, b = 0;
  RECT extent{};
  const jint r = V_TextBlurDetector(BitmapFromHandle(bitmap), &sharp, &a, &blurred, &b, &extent);
  if (r == kOk) TextBlurResults(env, result, sharp, a, blurred, b, extent);
  V_TextBlurFree(sharp, blurred);
  return r;
}

// FindBitmapRects(long bitmap, Object result): the caller's page turned to
// the top-left view (and left so), a binarized copy traced into its
// connected components, and with _isWhiteRects their inclusive rectangles
// handed to result.setWhiteRectItem after result.initLists(0, n).
JNIEXPORT jint JNICALL VKJNI_FN(FindBitmapRects)(JNIEnv* env, jobject, jlong bitmap, jobject result) {
  if (!result) return kErrParam;
  LocalRef cls(env, env->GetObjectClass(result));
  if (!cls.get()) return kErrParam;
  const jclass c = cls.as<jclass>();
  const bool white = VKBASEJNI::GetBooleanField(env, c, result, "_isWhiteRects") != 0;
  BitmapRecord* page = BitmapFromHandle(bitmap);
  if (!page) return kErrNull;
  if (!(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOTALLOC;
  if (!(page->stateFlags & VKB_STATE_ADDRESSABLE)) return kErrParam;
  int r = ChangeBitmapOrientation(nullptr, page, VKB_BITMAP_RECORD_SIZE, 1);
  if (r != kOk) return r;
  vkip::ScopedBlock<ObjectRecord> records;
  int count = 0;
  {
    vkip::WorkingBitmap copy;
    r = copy.Duplicate(page);
    if (r != kOk) return r;
    r = V_IntModAutoDocumentBinarization(copy.get(), 50, 0, 0);
    if (r != kOk) return r;
    ObjectRecord* found = nullptr;
    int pixels = 0, tooMany = 0;
    r = CollectObjectRecords(copy.get(), &found, &count, nullptr, nullptr, 0, &pixels, 0, &tooMany,
                             kObjectFilterNone, nullptr, nullptr, 0, 0, 0);
    records.reset(found);
    if (r != kOk) return r;
  }
  const int n = white ? count : 0;
  const jmethodID init = env->GetMethodID(c, "initLists", "(II)V");
  const jmethodID black = init ? env->GetMethodID(c, "setBlackRectItem", "(IIIII)V") : nullptr;
  const jmethodID item = black ? env->GetMethodID(c, "setWhiteRectItem", "(IIIII)V") : nullptr;
  if (!item) {
    env->ExceptionClear();
    return kErrFail;
  }
  env->CallVoidMethod(result, init, jint{0}, jint{n});
  for (int i = 0; i < n && !env->ExceptionCheck(); ++i) {
    const ObjectRecord& o = records[static_cast<size_t>(i)];
    env->CallVoidMethod(result, item, jint{o.left}, jint{o.top}, jint{o.right}, jint{o.bottom}, jint{i});
  }
  return kOk;
}

}  // extern "C"
