// Filter, frequency and page-test methods of the Java binding: minimum,
// maximum and median filters, despeckle, colour type, correlation search,
// halftoning, the Fourier transform with its spectrum display, and the
// inverted-page test.
//
// Outputs go back only when the native call answered 1. Every native array
// is sized from the managed array it is copied to or from, and the engines
// are told no more than that size, so that a count or maximum from Java
// never lets them write past a block.
#include <algorithm>
#include <cstring>

#include "vkipcore_fft.h"
#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"

namespace {

using namespace vkjni;

// The frequency array of the managed complex values (objects with the
// double fields r and i), built as V_AllocFTArray builds one for the
// bitmap at width x height: n must be 0 (all values 0) or width x height.
class ManagedSpectrum {
 public:
  ~ManagedSpectrum() {
    if (array_) FreeMemory(array_, __LINE__, __FILE__);
  }

  int Build(JNIEnv* env, const BitmapRecord* page, jint width, jint height, jobjectArray values) {
    if (!values || width < 1 || height < 1) return kErrParam;
    n_ = env->GetArrayLength(values);
    const uint64_t cells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (n_ != 0 && static_cast<uint64_t>(n_) != cells) return kErrParam;
    if (!page) return kErrNull;
    const size_t bytes = vkip::fft::RecordBytes(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (bytes == 0) return kErrParam;
    array_ = static_cast<FrequencyArray*>(VK_ALLOC(bytes, 1));
    if (!array_) return kErrFail;
    std::memset(array_, 0, bytes);
    array_->ftSize = VKIP_FT_ARRAY_SIZE;
    array_->ftWidth = static_cast<uint32_t>(width);
    array_->ftHeight = static_cast<uint32_t>(height);
    vkip::fft::SetPad(array_, width - page->pixelWidth, height - page->pixelHeight);
    uint8_t* cell = vkip::fft::ValuesOf(array_);
    for (jsize i = 0; i < n_; ++i, cell += 16) {
      LocalRef element(env, env->GetObjectArrayElement(values, i));
      if (!element.get()) return kErrFail;
      LocalRef cls(env, env->GetObjectClass(element.get()));
      if (!cls.get()) return kErrFail;
      const vkip::fft::Cx z{VKBASEJNI::GetDoubleField(env, cls.as<jclass>(), element.get(), "r"),
                            VKBASEJNI::GetDoubleField(env, cls.as<jclass>(), element.get(), "i")};
      vkip::fft::Store(cell, z);
    }
    return kOk;
  }

  // Every value's r and i from the array; -1 when an element or a field
  // cannot be reached (the values written so far stay).
  int WriteBack(JNIEnv* env, jobjectArray values) const {
    const uint8_t* cell = vkip::fft::ValuesOf(array_);
    for (jsize i = 0; i < n_; ++i, cell += 16) {
      LocalRef element(env, env->GetObjectArrayElement(values, i));
      if (!element.get()) return kErrFail;
      LocalRef cls(env, env->GetObjectClass(element.get()));
      if (!cls.get()) return kErrFail;
      const vkip::fft::Cx z = vkip::fft::Load(cell);
      if (!VKBASEJNI::SetDoubleField(env, cls.as<jclass>(), element.get(), "r", z.re) ||
          !VKBASEJNI::SetDoubleField(env, cls.as<jclass>(), element.get(), "i", z.im))
        return kErrFail;
    }
    return kOk;
  }

  FrequencyArray* get() const { return array_; }
  jsize count() const { return n_; }

 private:
  FrequencyArray* array_ = nullptr;
  jsize n_ = 0;
};

// The point buffer of a correlation search: as many points as the managed
// array holds (none without an array); the search is told at most that many.
struct PointBuffer {
  vkip::ScopedBlock<POINT> points;
  jint capacity = 0;

  // count: the managed count array (element 0 read); -13 when it is empty
  // or when neither it nor the point array leaves room for a point.
  int Make(JNIEnv* env, jobjectArray managed, jintArray count) {
    if (!ArrayHolds(env, count, 1)) return kErrParam;
    if (!managed) return kOk;
    jint first = 0;
    env->GetIntArrayRegion(count, 0, 1, &first);
    capacity = env->GetArrayLength(managed);
    if (capacity == 0 && first == 0) return kErrParam;
    if (capacity == 0) return kOk;
    points.reset(static_cast<POINT*>(VK_ALLOC(static_cast<size_t>(capacity), sizeof(POINT))));
    return points ? kOk : kErrFail;
  }
};

// The found points into the caller's array (which holds them all).
int PointsBack(JNIEnv* env, jobjectArray managed, const POINT* points, jint found) {
  if (!managed || found <= 0) return kOk;
  jobjectArray target = managed;
  return VKBASEJNI::ConvertToVEXAPointArray(env, points, found, &target);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL VKJNI_FN(MaxFilterBitmap)(JNIEnv*, jobject, jlong bitmap, jint size, jint flags) {
  return V_MaxFilterBitmap(BitmapFromHandle(bitmap), size, flags);
}

JNIEXPORT jint JNICALL VKJNI_FN(MedianFilterBitmap)(JNIEnv*, jobject, jlong bitmap, jint size, jint flags) {
  return V_MedianFilterBitmap(BitmapFromHandle(bitmap), size, flags);
}

JNIEXPORT jint JNICALL VKJNI_FN(MinFilterBitmap)(JNIEnv*, jobject, jlong bitmap, jint size, jint flags) {
  return V_MinFilterBitmap(BitmapFromHandle(bitmap), size, flags);
}

JNIEXPORT jint JNICALL VKJNI_FN(DespeckleBitmap)(JNIEnv*, jobject, jlong bitmap, jint flags) {
  return V_DespeckleBitmap(BitmapFromHandle(bitmap), flags);
}

// GetBitmapColorType(long bitmap, int[] type, int[] value, int flags).
JNIEXPORT jint JNICALL VKJNI_FN(GetBitmapColorType)(JNIEnv* env, jobject, jlong bitmap, jintArray type,
                                                    jintArray value, jint flags) {
  if (!ArrayHolds(env, type, 1) || !ArrayHolds(env, value, 1)) return kErrParam;
  uint32_t t = 0;
  int32_t v = 0;
  const jint r = V_GetBitmapColorType(BitmapFromHandle(bitmap), &t, &v, static_cast<uint32_t>(flags));
  if (r == kOk) {
    SetFirstElement<jint>(env, type, static_cast<jint>(t));
    SetFirstElement<jint>(env, value, v);
  }
  return r;
}

// InvertedPageBitmap(long bitmap, boolean[] inverted, int flags): only
// element 0 is written.
JNIEXPORT jint JNICALL VKJNI_FN(InvertedPageBitmap)(JNIEnv* env, jobject, jlong bitmap, jbooleanArray inverted,
                                                    jint flags) {
  if (!ArrayHolds(env, inverted, 1)) return kErrParam;
  int answer = 0;
  const jint r = V_InvertedPageBitmap(BitmapFromHandle(bitmap), &answer, static_cast<uint32_t>(flags));
  if (r == kOk) {
    const jboolean b = static_cast<jboolean>(answer & 0xFF);
    env->SetBooleanArrayRegion(inverted, 0, 1, &b);
  }
  return r;
}

// CorrelationBitmap(long bitmap, long template, VexaPoint[] points, int
// maximum, int[] count, int xStep, int yStep, int threshold, int flags):
// count[0] and the found points (into points) on success.
JNIEXPORT jint JNICALL VKJNI_FN(CorrelationBitmap)(JNIEnv* env, jobject, jlong bitmap, jlong templ,
                                                   jobjectArray points, jint maximum, jintArray count, jint xStep,
                                                   jint yStep, jint threshold, jint flags) {
  PointBuffer buffer;
  const int m = buffer.Make(env, points, count);
  if (m != kOk) return m;
  int found = buffer.capacity;
  const jint r = V_CorrelationBitmap(BitmapFromHandle(bitmap), BitmapFromHandle(templ), buffer.points.get(),
                                     std::min(maximum, buffer.capacity), &found, xStep, yStep, threshold,
                                     static_cast<uint32_t>(flags));
  if (r != kOk) return r;
  SetFirstElement<jint>(env, count, found);
  return PointsBack(env, points, buffer.points.get(), found);
}

// CorrelationListBitmap(long bitmap, long templates, VexaPoint[] points,
// int[] indexes, int maximum, int[] count, int xStep, int yStep, int
// threshold, int flags): as CorrelationBitmap over a template list, each
// point with its template's index; at most as many points as both arrays
// hold.
JNIEXPORT jint JNICALL VKJNI_FN(CorrelationListBitmap)(JNIEnv* env, jobject, jlong bitmap, jlong templates,
                                                       jobjectArray points, jintArray indexes, jint maximum,
                                                       jintArray count, jint xStep, jint yStep, jint threshold,
                                                       jint flags) {
  PointBuffer buffer;
  const int m = buffer.Make(env, points, count);
  if (m != kOk) return m;
  jint limit = std::min(maximum, buffer.capacity);
  vkip::ScopedBlock<uint32_t> index;
  jsize indexCount = 0;
  if (indexes) {
    indexCount = env->GetArrayLength(indexes);
    index.reset(static_cast<uint32_t*>(VK_ALLOC(static_cast<size_t>(std::max<jsize>(indexCount, 1)), 4)));
    if (!index) return kErrFail;
    env->GetIntArrayRegion(indexes, 0, indexCount, reinterpret_cast<jint*>(index.get()));
    limit = std::min(limit, static_cast<jint>(indexCount));
  }
  int found = buffer.capacity;
  const jint r = V_CorrelationListBitmap(BitmapFromHandle(bitmap), PointerFromHandle<VKImageList>(templates),
                                         buffer.points.get(), index.get(), limit, &found, xStep, yStep, threshold,
                                         static_cast<uint32_t>(flags));
  if (r != kOk) return r;
  SetFirstElement<jint>(env, count, found);
  const int p = PointsBack(env, points, buffer.points.get(), found);
  if (indexes && indexCount > 0)
    env->SetIntArrayRegion(indexes, 0, indexCount, reinterpret_cast<const jint*>(index.get()));
  return p;
}

// HalfToneBitmap(long bitmap, int type, int angle, int dimension, long
// patterns, int flags): the bitmap becomes its 1-bit halftone.
JNIEXPORT jint JNICALL VKJNI_FN(HalfToneBitmap)(JNIEnv*, jobject, jlong bitmap, jint type, jint angle,
                                                jint dimension, jlong patterns, jint flags) {
  return V_HalfToneBitmap(BitmapFromHandle(bitmap), type, angle, dimension, PointerFromHandle<VKImageList>(patterns),
                          static_cast<uint32_t>(flags));
}

// FFTBitmap(long bitmap, int width, int height, Object[] values, int
// flags): the transform on the array of the managed values (none, or
// width x height of them), every value's r and i written back on success.
JNIEXPORT jint JNICALL VKJNI_FN(FFTBitmap)(JNIEnv* env, jobject, jlong bitmap, jint width, jint height,
                                           jobjectArray values, jint flags) {
  ManagedSpectrum spectrum;
  BitmapRecord* page = BitmapFromHandle(bitmap);
  const int b = spectrum.Build(env, page, width, height, values);
  if (b != kOk) return b;
  const jint r = V_FFTBitmap(page, spectrum.get(), static_cast<uint32_t>(flags));
  if (r != kOk || spectrum.count() == 0) return r;
  return spectrum.WriteBack(env, values);
}

// FTDisplayBitmap(long bitmap, int width, int height, Object[] values, int
// flags): the spectrum of the managed values drawn into the bitmap.
JNIEXPORT jint JNICALL VKJNI_FN(FTDisplayBitmap)(JNIEnv* env, jobject, jlong bitmap, jint width, jint height,
                                                 jobjectArray values, jint flags) {
  ManagedSpectrum spectrum;
  BitmapRecord* page = BitmapFromHandle(bitmap);
  const int b = spectrum.Build(env, page, width, height, values);
  if (b != kOk) return b;
  return V_FTDisplayBitmap(page, spectrum.get(), static_cast<uint32_t>(flags));
}

}  // extern "C"
