/* The binding frame: what every native method of the Java class
 * vexakit.imageprocessing.core.vkipcore shares.
 *
 * - Handles. A bitmap or native handle travels as a jlong holding the whole
 *   64-bit address; 0 over all 64 bits means none. BitmapFromHandle /
 *   PointerFromHandle and HandleFromPointer are the one pair of conversions;
 *   never cast a handle by hand (a truncation to 32 bits would break every
 *   call on this platform).
 * - Codes the binding adds to the engines' own: -13 a required argument
 *   missing or an array too short, -814 a zero handle or unpinnable array,
 *   -1 no class of an option object or no memory, -1593 / -1594 a record
 *   class or member missing.
 * - Arrays: ArrayHolds tests null and length before anything is read.
 *   PinnedArray<T> pins with Get<Type>ArrayElements and releases on every
 *   path, either copying back (PinMode::CopyBack, for outputs the native call
 *   writes into the elements) or not (PinMode::Discard, for methods that
 *   write their outputs with Set<Type>ArrayRegion themselves).
 * - LocalRef: a local reference deleted when it leaves scope.
 * - Callbacks: ManagedCallback<Fn> + BindCallback. A null callback object, or
 *   one whose class has no DoCallback of the signature, leaves the engine
 *   without a callback (function and user data null). Otherwise the
 *   trampoline and the CallbackContext (object, method id, env) are handed to
 *   the engine; the context lives on the wrapper's stack for the call.
 * - Trampolines: hand the engine's callback on to the managed DoCallback on
 *   the calling thread. A GDI region the engine passes becomes a kernel
 *   region value (RegionToKernelValue, a positive 32-bit id; 0 without a
 *   region) and the GDI region is deleted through the tracker: the value
 *   belongs to the managed callback, which releases it. The managed answer
 *   goes back to the engine unchanged. When DoCallback throws, or an
 *   exception is already pending, the trampoline answers
 *   kCallbackStopped (stopping every engine) without further managed calls
 *   and the exception stays pending for the Java caller. */
#ifndef VKIPCORE_JNI_FRAME_H
#define VKIPCORE_JNI_FRAME_H

#include <jni.h>

#include <cstdint>

#include "vkbase_jni.h"
#include "vkipcore.h"

#define VKJNI_FN(name) Java_vexakit_imageprocessing_core_vkipcore_##name

namespace vkjni {

// ---- Codes -------------------------------------------------------------------
constexpr jint kOk = VKIP_OK;
constexpr jint kErrParam = VKIP_ERR_PARAM;      // -13
constexpr jint kErrNull = VKIP_ERR_NULL;        // -814
constexpr jint kErrFail = VKIP_ERR_FAIL;        // -1
constexpr jint kErrClass = VKIP_ERR_JAVACLASS;  // -1593
constexpr jint kErrField = VKIP_ERR_JAVAFIELD;  // -1594
// What a trampoline answers the engine after a managed exception.
constexpr int kCallbackStopped = VKIP_ERR_FAIL;

// ---- Handles -----------------------------------------------------------------
template <typename T>
inline T* PointerFromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint64_t>(handle)));
}
inline BitmapRecord* BitmapFromHandle(jlong handle) { return PointerFromHandle<BitmapRecord>(handle); }
inline jlong HandleFromPointer(const void* pointer) {
  return static_cast<jlong>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

// ---- Local references --------------------------------------------------------
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~LocalRef() { ReleaseLocalRef(); }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  void ReleaseLocalRef() {
    if (ref_) env_->DeleteLocalRef(ref_);
    ref_ = nullptr;
  }
  jobject get() const { return ref_; }
  template <typename T>
  T as() const { return static_cast<T>(ref_); }

 private:
  JNIEnv* env_;
  jobject ref_;
};

// ---- Arrays ------------------------------------------------------------------
// True when array is not null and holds at least count elements.
inline bool ArrayHolds(JNIEnv* env, jarray array, jsize count) {
  return array && env->GetArrayLength(array) >= count;
}

enum class PinMode { CopyBack, Discard };

template <typename T> struct ArrayTraits;
#define VKJNI_ARRAY_TRAITS(T, A, Name)                                                  \
  template <> struct ArrayTraits<T> {                                                   \
    using Array = A;                                                                    \
    static T* Get(JNIEnv* e, A a) { return e->Get##Name##ArrayElements(a, nullptr); }  \
    static void Release(JNIEnv* e, A a, T* p, jint m) { e->Release##Name##ArrayElements(a, p, m); } \
    static void Set(JNIEnv* e, A a, jsize i, jsize n, const T* v) { e->Set##Name##ArrayRegion(a, i, n, v); } \
  };
VKJNI_ARRAY_TRAITS(jint, jintArray, Int)
VKJNI_ARRAY_TRAITS(jlong, jlongArray, Long)
VKJNI_ARRAY_TRAITS(jshort, jshortArray, Short)
VKJNI_ARRAY_TRAITS(jbyte, jbyteArray, Byte)
VKJNI_ARRAY_TRAITS(jdouble, jdoubleArray, Double)
#undef VKJNI_ARRAY_TRAITS

// The elements of a managed array, released on every path in the chosen
// mode. Test ok() after construction: false means Get<Type>ArrayElements
// answered null (the binding's -814 in most methods).
template <typename T>
class PinnedArray {
 public:
  using Array = typename ArrayTraits<T>::Array;
  PinnedArray(JNIEnv* env, Array array, PinMode mode)
      : env_(env), array_(array), mode_(mode),
        elements_(array ? ArrayTraits<T>::Get(env, array) : nullptr) {}
  ~PinnedArray() {
    if (elements_)
      ArrayTraits<T>::Release(env_, array_, elements_, mode_ == PinMode::CopyBack ? 0 : JNI_ABORT);
  }
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;
  bool ok() const { return elements_ != nullptr; }
  T* data() const { return elements_; }

 private:
  JNIEnv* env_;
  Array array_;
  PinMode mode_;
  T* elements_;
};

// Writes one value at index 0 of a managed array (the "written back" step
// after a call that answered 1).
template <typename T>
inline void SetFirstElement(JNIEnv* env, typename ArrayTraits<T>::Array array, T value) {
  ArrayTraits<T>::Set(env, array, 0, 1, &value);
}

// ---- Callbacks ---------------------------------------------------------------
// The user data of every trampoline: the managed callback object, its
// DoCallback and the calling thread's environment.
struct CallbackContext {
  jobject object;
  jmethodID method;
  JNIEnv* env;
};

template <typename Fn>
struct ManagedCallback {
  CallbackContext context{};
  Fn function = nullptr;
  // The engine's user-data argument: the context, or null without callback.
  void* userData() { return function ? &context : nullptr; }
};

// Binds callback's DoCallback of signature to thunk; leaves out unbound (no
// callback) for a null object or a class without such a method.
template <typename Fn>
inline void BindCallback(JNIEnv* env, jobject callback, const char* signature, Fn thunk,
                         ManagedCallback<Fn>* out) {
  out->function = nullptr;
  out->context = CallbackContext{};
  if (!callback) return;
  jmethodID id = VKBASEJNI::GetCallbackMethodID(env, callback, "DoCallback", signature);
  if (!id) return;
  out->context = CallbackContext{callback, id, env};
  out->function = thunk;
}

// Managed signatures of the DoCallback methods.
inline constexpr const char kDotRemoveSignature[] = "(IIIIIII)I";
inline constexpr const char kInvertedTextSignature[] = "(IIIIIII)I";
inline constexpr const char kLineRemoveSignature[] = "(IIII)I";
inline constexpr const char kSmoothSignature[] = "(IIIII)I";
inline constexpr const char kBorderRemoveSignature[] = "(IIIIII)I";
inline constexpr const char kRakeRemoveSignature[] = "(JI)I";
inline constexpr const char kHolePunchSignature[] = "(IIIIIIIII)I";
inline constexpr const char kAnalyzeBarcodeSignature[] = "(JLvexakit/VexaRect;)I";

// Trampolines; the last argument is always the CallbackContext.
int VKAPI DotRemoveCallbackThunk(HRGN region, RECT* rect, int a, int b, void* context);
int VKAPI InvertedTextCallbackThunk(HRGN region, RECT* rect, int a, int b, void* context);
int VKAPI LineRemoveCallbackThunk(HRGN region, int a, int b, int c, void* context);
int VKAPI SmoothCallbackThunk(int a, int b, int c, int d, int e, void* context);
int VKAPI BorderRemoveCallbackThunk(HRGN region, int a, RECT* rect, void* context);
int VKAPI RakeRemoveCallbackThunk(HRGN region, int a, void* context);
int VKAPI HolePunchCallbackThunk(HRGN region, RECT* rect, int a, int b, int c, int d,
                                 void* context);
int VKAPI AnalyzeBarcodeCallbackThunk(void* bitmap, RECT* rect, void* context);

}  // namespace vkjni

#endif /* VKIPCORE_JNI_FRAME_H */
