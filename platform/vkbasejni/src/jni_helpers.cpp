// The kernel's binding helpers. Lookups that fail (a missing class, field or
// method) are cleared here and answered with the helper's failure value.
// Every call that may raise a managed exception is followed by a check, so
// that no later call runs with an exception pending.
#include "vkbase_jni.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kOk = VKB_OK;
constexpr int kParam = VKB_ERR_PARAM;
constexpr int kFail = VKB_ERR_FAIL;
// Answered when the class of an object cannot be had, or when the rectangle or point class is not
// found while an array is being built.
constexpr int kNoClass = -1593;
// Covers a field that cannot be found with the given name and signature. GetRectField and
// GetAndCopyIntArrayField also answer it when the field exists but holds null.
constexpr int kNoField = -1594;

// Deletes a local reference when it leaves scope.
class Local {
 public:
  // Takes ownership of ref, which may be null; env must be the current thread's, since local
  // references belong to one thread.
  Local(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~Local() {
    if (ref_) env_->DeleteLocalRef(ref_);
  }
  // Not copyable, because two owners would each delete the same reference.
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  jobject get() const { return ref_; }
  // An unchecked cast, valid only when the held reference is a class.
  jclass cls() const { return static_cast<jclass>(ref_); }
  // Deletes the old reference before taking the new one, so ref must not be the reference already
  // held.
  void reset(jobject ref) {
    if (ref_) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }
  // Hands the reference to the caller and empties the holder, so the destructor no longer deletes
  // it. This is how a result outlives the function that built it.
  jobject release() {
    jobject r = ref_;
    ref_ = nullptr;
    return r;
  }

 private:
  JNIEnv* env_;
  jobject ref_;
};

// True (and the exception cleared) when the last call raised one.
bool Raised(JNIEnv* env) {
  // Used after lookups, where an exception only means "not there" and the caller gets a failure
  // value instead. Where managed code has to see the exception, Pending is used.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// True when the last call raised an exception, which stays pending for the
// managed caller (memory exhaustion and the like).
bool Pending(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

// The ID of an instance field, or null. A field whose type differs from the signature counts as
// missing too, because JNI matches name and signature together. Null arguments are answered before
// JNI is entered, so callers can pass on a class or name without checking it.
jfieldID Field(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  if (!env || !cls || !name || !signature) return nullptr;
  jfieldID id = env->GetFieldID(cls, name, signature);
  if (Raised(env)) return nullptr;
  return id;
}

jclass FindClass(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  if (Raised(env)) return nullptr;
  return cls;
}

// Calls visit(field id, i) for each int field names[i] of obj; false with
// *code set when obj, its class or a field is missing.
template <typename Visit>
bool EachIntField(JNIEnv* env, jobject obj, const char* const* names, int count, int* code,
                  Visit visit) {
  if (!env || !obj) {
    *code = kParam;
    return false;
  }
  Local cls(env, env->GetObjectClass(obj));
  if (!cls.get()) {
    *code = kNoClass;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    jfieldID id = Field(env, cls.cls(), names[i], "I");
    // Stops at the first missing field, after the earlier ones have been visited. If "right" is
    // missing from a rectangle, "left" and "top" have already been read or written.
    if (!id) {
      *code = kNoField;
      return false;
    }
    visit(id, i);
  }
  return true;
}

// Fills out[i] from names[i]. On failure out may be partly filled, so callers read into a local
// array and touch their own output only after success.
bool ReadInts(JNIEnv* env, jobject obj, const char* const* names, int count, jint* out,
              int* code) {
  return EachIntField(env, obj, names, count, code,
                      [&](jfieldID id, int i) { out[i] = env->GetIntField(obj, id); });
}

// Stores values[i] into names[i]. Nothing is rolled back on failure: fields ahead of the missing
// one keep their new values.
bool WriteInts(JNIEnv* env, jobject obj, const char* const* names, int count, const jint* values,
               int* code) {
  return EachIntField(env, obj, names, count, code,
                      [&](jfieldID id, int i) { env->SetIntField(obj, id, values[i]); });
}

// The order of these tables is a contract with the callers, which address values by index.
// Rectangles are read and written as left, top, right, bottom, the member order of RECT.
const char* const kRectFields[] = {"left", "top", "right", "bottom"};
const char* const kPointFields[] = {"x", "y"};
// Alpha comes first, so red, green and blue are at indexes 1, 2 and 3 in the colour conversions
// below.
const char* const kColorFields[] = {"alpha", "red", "green", "blue"};
const char* const kMatrixFields[] = {"m11", "m12", "m21", "m22", "dx", "dy"};

// A new object of cls through its int constructor of signature sig.
jobject NewIntObject(JNIEnv* env, const char* className, const char* sig, const jint* args,
                     int count) {
  Local cls(env, FindClass(env, className));
  if (!cls.get()) return nullptr;
  jmethodID ctor = env->GetMethodID(cls.cls(), "<init>", sig);
  if (Raised(env) || !ctor) return nullptr;
  jobject obj = nullptr;
  // NewObject is variadic, so the number of arguments passed has to agree with sig: four for
  // "(IIII)V", otherwise two for "(II)V".
  if (count == 4) {
    obj = env->NewObject(cls.cls(), ctor, args[0], args[1], args[2], args[3]);
  } else {
    obj = env->NewObject(cls.cls(), ctor, args[0], args[1]);
  }
  if (Pending(env)) {
    if (obj) env->DeleteLocalRef(obj);
    return nullptr;
  }
  return obj;
}

// The null test comes first because GetArrayLength needs a real array. A null array therefore
// fails even for count 0, and an array longer than count is accepted.
bool ArrayHolds(JNIEnv* env, jarray array, jint count) {
  return array && count >= 0 && env->GetArrayLength(array) >= count;
}

// Converts count elements of a managed object array with convert(element,
// native entry) into a new AllocMemory block.
template <typename T, typename Convert>
int ConvertArray(JNIEnv* env, jobjectArray array, jint count, T** out, Convert convert) {
  if (!out) return kParam;
  *out = nullptr;
  if (!env || !ArrayHolds(env, array, count)) return kParam;
  // At least one entry is requested, so a count of 0 still gives a non-null block that the caller
  // frees like any other.
  T* block = static_cast<T*>(
      AllocMemoryZeroed(static_cast<size_t>(std::max(count, 1)), sizeof(T), __LINE__, __FILE__));
  if (!block) return kFail;
  for (jint i = 0; i < count; ++i) {
    // Scoped to one pass of the loop, so each element's reference is deleted before the next is
    // fetched and a long array does not fill the local reference table.
    Local element(env, env->GetObjectArrayElement(array, i));
    if (Pending(env)) {
      FreeMemory(block, __LINE__, __FILE__);
      return kFail;
    }
    // A null element is a bad argument and fails the whole conversion; it is not skipped or left
    // as zeros.
    const int r = element.get() ? convert(element.get(), block + i) : kParam;
    if (r != kOk) {
      FreeMemory(block, __LINE__, __FILE__);
      return r;
    }
  }
  *out = block;
  return kOk;
}

}  // namespace

// ---- Field getters -----------------------------------------------------------

jint VKBASEJNI::GetIntField(JNIEnv* env, jclass cls, jobject obj, const char* name) {
  jfieldID id = obj ? Field(env, cls, name, "I") : nullptr;
  return id ? env->GetIntField(obj, id) : 0;
}

jint VKBASEJNI::GetBooleanField(JNIEnv* env, jclass cls, jobject obj, const char* name) {
  jfieldID id = obj ? Field(env, cls, name, "Z") : nullptr;
  return id && env->GetBooleanField(obj, id) ? 1 : 0;
}

jdouble VKBASEJNI::GetDoubleField(JNIEnv* env, jclass cls, jobject obj, const char* name) {
  jfieldID id = obj ? Field(env, cls, name, "D") : nullptr;
  return id ? env->GetDoubleField(obj, id) : 0.0;
}

jlong VKBASEJNI::GetLongField(JNIEnv* env, jclass cls, jobject obj, const char* name) {
  jfieldID id = obj ? Field(env, cls, name, "J") : nullptr;
  return id ? env->GetLongField(obj, id) : 0;
}

// The result is a new local reference that the caller has to delete, as GetRectField does by
// putting it in a Local. Null means either a missing field or a field holding null.
jobject VKBASEJNI::GetObjectField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                                  const char* signature) {
  jfieldID id = obj ? Field(env, cls, name, signature) : nullptr;
  return id ? env->GetObjectField(obj, id) : nullptr;
}

// ---- Field setters -----------------------------------------------------------

namespace {

// Stores value into the field of the given signature through set (one of
// JNIEnv's typed setters); 1 when the field was found, 0 otherwise.
template <typename T>
int SetField(JNIEnv* env, jclass cls, jobject obj, const char* name, const char* signature,
             void (JNIEnv::*set)(jobject, jfieldID, T), T value) {
  jfieldID id = obj ? Field(env, cls, name, signature) : nullptr;
  if (!id) return 0;
  (env->*set)(obj, id, value);
  return 1;
}

}  // namespace

int VKBASEJNI::SetIntField(JNIEnv* env, jclass cls, jobject obj, const char* name, jint value) {
  return SetField(env, cls, obj, name, "I", &JNIEnv::SetIntField, value);
}

int VKBASEJNI::SetBooleanField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                               jboolean value) {
  // Any nonzero value is stored as JNI_TRUE. The cast is needed because the conditional expression
  // may have type int, which would conflict with the jboolean deduced from the setter.
  return SetField(env, cls, obj, name, "Z", &JNIEnv::SetBooleanField,
                  static_cast<jboolean>(value ? JNI_TRUE : JNI_FALSE));
}

int VKBASEJNI::SetFloatField(JNIEnv* env, jclass cls, jobject obj, const char* name, jfloat value) {
  return SetField(env, cls, obj, name, "F", &JNIEnv::SetFloatField, value);
}

int VKBASEJNI::SetDoubleField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                              jdouble value) {
  return SetField(env, cls, obj, name, "D", &JNIEnv::SetDoubleField, value);
}

int VKBASEJNI::SetLongField(JNIEnv* env, jclass cls, jobject obj, const char* name, jlong value) {
  return SetField(env, cls, obj, name, "J", &JNIEnv::SetLongField, value);
}

int VKBASEJNI::SetObjectField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                              const char* signature, jobject value) {
  return SetField(env, cls, obj, name, signature, &JNIEnv::SetObjectField, value);
}

// Treats value as an index into the array from the enum's values() method, which lists constants
// in declaration order: 0 selects the first. Answers 1 when stored and 0 otherwise, like the plain
// setters.
int VKBASEJNI::SetEnumFieldAsInt(JNIEnv* env, jclass cls, jobject obj, const char* name,
                                 const char* signature, jint value) {
  jfieldID id = obj ? Field(env, cls, name, signature) : nullptr;
  if (!id) return 0;
  // "Lpkg/Enum;" -> "pkg/Enum", and "()[Lpkg/Enum;" for values().
  const size_t n = std::strlen(signature);
  // Only object signatures pass; primitives and arrays such as "[I" are refused. For "Lpkg/Enum;"
  // n is 10, so the name is the 8 characters after the "L". The minimum of 3 ensures that the name
  // is not empty.
  if (n < 3 || signature[0] != 'L' || signature[n - 1] != ';') return 0;
  const std::string className(signature + 1, n - 2);
  const std::string valuesSig = std::string("()[") + signature;
  Local enumClass(env, FindClass(env, className.c_str()));
  if (!enumClass.get()) return 0;
  jmethodID values = env->GetStaticMethodID(enumClass.cls(), "values", valuesSig.c_str());
  if (Raised(env) || !values) return 0;
  Local all(env, env->CallStaticObjectMethod(enumClass.cls(), values));
  // An exception from values(), for instance out of a failing static initialiser, stays pending
  // for the managed caller while 0 is answered.
  if (Pending(env) || !all.get()) return 0;
  jobjectArray constants = static_cast<jobjectArray>(all.get());
  // Checked before the fetch, because an index outside the array would raise a managed exception.
  // With three constants, 0 to 2 are accepted.
  if (value < 0 || value >= env->GetArrayLength(constants)) return 0;
  Local constant(env, env->GetObjectArrayElement(constants, value));
  if (Pending(env)) return 0;
  env->SetObjectField(obj, id, constant.get());
  return 1;
}

// ---- Rectangle fields --------------------------------------------------------

int VKBASEJNI::GetRectField(JNIEnv* env, jclass cls, jobject obj, const char* name, RECT* rect) {
  if (!env || !obj || !rect) return kParam;
  Local value(env, GetObjectField(env, cls, obj, name, VKBJNI_RECT_SIG));
  if (!value.get()) return kNoField;
  return ConvertFromVEXARect(env, value.get(), rect);
}

int VKBASEJNI::SetRectField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                            const RECT* rect) {
  if (!env || !obj || !rect) return kParam;
  jfieldID id = Field(env, cls, name, VKBJNI_RECT_SIG);
  if (!id) return kNoField;
  Local value(env, env->GetObjectField(obj, id));
  // An existing rectangle is updated in place, so other managed holders of the same object see the
  // new values. A new object is made only when the field is null.
  if (value.get()) return ConvertToVEXARect(env, rect, value.get());
  Local made(env, AllocAndConvertToVEXARect(env, rect));
  if (!made.get()) return kFail;
  env->SetObjectField(obj, id, made.get());
  return kOk;
}

// ---- Array fields ------------------------------------------------------------

int VKBASEJNI::GetAndCopyIntArrayField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                                       jint* out, jint count) {
  if (!env || !obj || !out || count < 0) return kParam;
  Local array(env, GetObjectField(env, cls, obj, name, "[I"));
  if (!array.get()) return kNoField;
  jintArray a = static_cast<jintArray>(array.get());
  // A longer array is fine and only its first count values are copied; a shorter one is refused
  // before anything is written to out.
  if (env->GetArrayLength(a) < count) return kParam;
  env->GetIntArrayRegion(a, 0, count, out);
  return Pending(env) ? kFail : kOk;
}

namespace {

// Stores count values into the array field, replacing a null or shorter
// array by a new one.
template <typename A, typename T, typename NewArray, typename SetRegion>
int SetArrayField(JNIEnv* env, jclass cls, jobject obj, const char* name, const char* sig,
                  const T* values, jint count, NewArray make, SetRegion set) {
  if (!env || !obj || count < 0 || (!values && count > 0)) return kParam;
  jfieldID id = Field(env, cls, name, sig);
  if (!id) return kNoField;
  Local array(env, env->GetObjectField(obj, id));
  // An array that is long enough is kept, with its values past count unchanged. With count 3, a
  // length of 5 is reused and a length of 2 is replaced by a new array of exactly 3.
  if (!array.get() || env->GetArrayLength(static_cast<jarray>(array.get())) < count) {
    Local made(env, (env->*make)(count));
    if (Pending(env) || !made.get()) return kFail;
    env->SetObjectField(obj, id, made.get());
    // Ownership moves to the outer holder, because made ends with this block and would delete the
    // reference still needed for the copy below.
    array.reset(made.release());
  }
  if (count > 0) {
    (env->*set)(static_cast<A>(array.get()), 0, count, values);
    if (Pending(env)) return kFail;
  }
  return kOk;
}

}  // namespace

int VKBASEJNI::SetIntArrayField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                                const jint* values, jint count) {
  return SetArrayField<jintArray>(env, cls, obj, name, "[I", values, count, &JNIEnv::NewIntArray,
                                  &JNIEnv::SetIntArrayRegion);
}

int VKBASEJNI::SetByteArrayField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                                 const jbyte* values, jint count) {
  return SetArrayField<jbyteArray>(env, cls, obj, name, "[B", values, count,
                                   &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion);
}

void VKBASEJNI::SetIntArrayElement(JNIEnv* env, jintArray array, unsigned index, jint value) {
  if (!env || !array) return;
  // The index is unsigned, so a caller's -1 arrives as 4294967295 and is rejected by this one
  // comparison.
  if (index >= static_cast<unsigned>(env->GetArrayLength(array))) return;
  env->SetIntArrayRegion(array, static_cast<jsize>(index), 1, &value);
  Pending(env);
}

// ---- Single values -----------------------------------------------------------

int VKBASEJNI::ConvertFromVEXARect(JNIEnv* env, jobject rect, RECT* out) {
  if (!out) return kParam;
  jint v[4];
  int code = kOk;
  if (!ReadInts(env, rect, kRectFields, 4, v, &code)) return code;
  *out = RECT{v[0], v[1], v[2], v[3]};
  return kOk;
}

int VKBASEJNI::ConvertFromVEXAPoint(JNIEnv* env, jobject point, POINT* out) {
  if (!out) return kParam;
  jint v[2];
  int code = kOk;
  if (!ReadInts(env, point, kPointFields, 2, v, &code)) return code;
  *out = POINT{v[0], v[1]};
  return kOk;
}

int VKBASEJNI::ConvertToVEXARect(JNIEnv* env, const RECT* rect, jobject out) {
  if (!rect) return kParam;
  const jint v[4] = {rect->left, rect->top, rect->right, rect->bottom};
  int code = kOk;
  return WriteInts(env, out, kRectFields, 4, v, &code) ? kOk : code;
}

int VKBASEJNI::ConvertToVEXAPoint(JNIEnv* env, const POINT* point, jobject out) {
  if (!point) return kParam;
  const jint v[2] = {point->x, point->y};
  int code = kOk;
  return WriteInts(env, out, kPointFields, 2, v, &code) ? kOk : code;
}

// The caller owns the local reference. When null is answered, a managed exception may be pending,
// so it has to be dealt with before further JNI calls.
jobject VKBASEJNI::AllocAndConvertToVEXARect(JNIEnv* env, const RECT* rect) {
  if (!env || !rect) return nullptr;
  const jint v[4] = {rect->left, rect->top, rect->right, rect->bottom};
  return NewIntObject(env, VKBJNI_RECT_CLASS, "(IIII)V", v, 4);
}

jobject VKBASEJNI::AllocAndConvertToVEXAPoint(JNIEnv* env, const POINT* point) {
  if (!env || !point) return nullptr;
  const jint v[2] = {point->x, point->y};
  return NewIntObject(env, VKBJNI_POINT_CLASS, "(II)V", v, 2);
}

// Alpha is read, so the field must exist, but a COLORREF has no place for it and it is dropped.
int VKBASEJNI::ConvertFromKyroColor(JNIEnv* env, jobject color, COLORREF* out) {
  if (!out) return kParam;
  jint v[4];
  int code = kOk;
  if (!ReadInts(env, color, kColorFields, 4, v, &code)) return code;
  *out = RGB(v[1] & 0xFF, v[2] & 0xFF, v[3] & 0xFF);
  return kOk;
}

// Reads doubles, so it cannot use the int field walk. All six values are collected before *out is
// touched, which leaves it unchanged on failure.
int VKBASEJNI::ConvertFromVEXAMatrix(JNIEnv* env, jobject matrix, V_MATRIX* out) {
  if (!env || !matrix || !out) return kParam;
  Local cls(env, env->GetObjectClass(matrix));
  if (!cls.get()) return kNoClass;
  double v[6];
  for (int i = 0; i < 6; ++i) {
    jfieldID id = Field(env, cls.cls(), kMatrixFields[i], "D");
    if (!id) return kNoField;
    v[i] = env->GetDoubleField(matrix, id);
  }
  *out = V_MATRIX{};
  out->m11 = v[0];
  out->m12 = v[1];
  out->m21 = v[2];
  out->m22 = v[3];
  out->dx = v[4];
  out->dy = v[5];
  // The comparison is exact: a matrix differing from the identity only by dx 5, or by a rounding
  // error in m11, gets kind 2.
  const bool identity = v[0] == 1.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] == 1.0 &&
                        v[4] == 0.0 && v[5] == 0.0;
  out->kind = identity ? 1 : 2;
  return kOk;
}

// ---- Arrays ------------------------------------------------------------------

int VKBASEJNI::AllocAndConvertFromVexaRectArray(JNIEnv* env, jobjectArray array, jint count,
                                                RECT** out, int) {
  return ConvertArray(env, array, count, out,
                      [env](jobject e, RECT* r) { return ConvertFromVEXARect(env, e, r); });
}

// Entries follow the RGBQUAD order blue, green, red, with alpha in the reserved byte. Each value
// is cut to its low 8 bits.
int VKBASEJNI::AllocAndConvertFromKyroColorArray(JNIEnv* env, jobjectArray array, jint count,
                                                 RGBQUAD** out, int) {
  return ConvertArray(env, array, count, out, [env](jobject e, RGBQUAD* q) {
    jint v[4];
    int code = kOk;
    if (!ReadInts(env, e, kColorFields, 4, v, &code)) return code;
    *q = RGBQUAD{static_cast<BYTE>(v[3]), static_cast<BYTE>(v[2]), static_cast<BYTE>(v[1]),
                 static_cast<BYTE>(v[0])};
    return kOk;
  });
}

namespace {
// Groups the four words of one colour, so that ConvertArray can advance one entry per element and
// size the block at 8 bytes each.
struct Color16 {
  uint16_t v[4];
};
}  // namespace

int VKBASEJNI::AllocAndConvertFromKyroColor16Array(JNIEnv* env, jobjectArray array, jint count,
                                                   uint16_t** out, int) {
  if (!out) return kParam;
  Color16* block = nullptr;
  const int r = ConvertArray(env, array, count, &block, [env](jobject e, Color16* c) {
    jint v[4];
    int code = kOk;
    if (!ReadInts(env, e, kColorFields, 4, v, &code)) return code;
    *c = Color16{{static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[2]),
                  static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[0])}};
    return kOk;
  });
  *out = reinterpret_cast<uint16_t*>(block);
  return r;
}

int VKBASEJNI::AllocAndConvertFromVEXAPointArray(JNIEnv* env, jobjectArray array, jint count,
                                                 POINT** out) {
  return ConvertArray(env, array, count, out,
                      [env](jobject e, POINT* p) { return ConvertFromVEXAPoint(env, e, p); });
}

// Builds a new array each time and does not look at what *out held. *out is set only on success,
// with a local reference the caller then owns; a failure part way drops the unfinished array.
int VKBASEJNI::ConvertToVexaRectArray(JNIEnv* env, const RECT* rects, jint count,
                                      jobjectArray* out) {
  if (!env || !out || count < 0 || (!rects && count > 0)) return kParam;
  Local cls(env, FindClass(env, VKBJNI_RECT_CLASS));
  if (!cls.get()) return kNoClass;
  Local array(env, env->NewObjectArray(count, cls.cls(), nullptr));
  if (Pending(env) || !array.get()) return kFail;
  jobjectArray a = static_cast<jobjectArray>(array.get());
  for (jint i = 0; i < count; ++i) {
    Local element(env, AllocAndConvertToVEXARect(env, rects + i));
    if (!element.get()) return kFail;
    env->SetObjectArrayElement(a, i, element.get());
    if (Pending(env)) return kFail;
  }
  *out = static_cast<jobjectArray>(array.release());
  return kOk;
}

// *out is input as well as output: it must be null or a valid array. One that is long enough is
// reused, its existing points are overwritten in place, and entries past count are left alone. On
// failure a reused array may already hold some new values.
int VKBASEJNI::ConvertToVEXAPointArray(JNIEnv* env, const POINT* points, jint count,
                                       jobjectArray* out) {
  if (!env || !out || count < 0 || (!points && count > 0)) return kParam;
  jobjectArray target = *out;
  // Declared outside the block so that a new array's reference lives through the loop below. It
  // stays null when the caller's array is reused.
  Local made(env, nullptr);
  if (!target || env->GetArrayLength(target) < count) {
    Local cls(env, FindClass(env, VKBJNI_POINT_CLASS));
    if (!cls.get()) return kNoClass;
    jobjectArray a = env->NewObjectArray(count, cls.cls(), nullptr);
    if (Pending(env) || !a) return kFail;
    made.reset(a);
    target = a;
  }
  for (jint i = 0; i < count; ++i) {
    Local element(env, env->GetObjectArrayElement(target, i));
    if (Pending(env)) return kFail;
    // A new array holds only nulls, so every slot takes the else branch; a reused one may mix both
    // cases.
    if (element.get()) {
      const int r = ConvertToVEXAPoint(env, points + i, element.get());
      if (r != kOk) return r;
    } else {
      Local point(env, AllocAndConvertToVEXAPoint(env, points + i));
      if (!point.get()) return kFail;
      env->SetObjectArrayElement(target, i, point.get());
      if (Pending(env)) return kFail;
    }
  }
  // *out changes only when a new array was made and completely filled. The reference it held
  // before is not deleted here.
  if (made.get()) *out = static_cast<jobjectArray>(made.release());
  return kOk;
}

// ---- Callbacks and rectangles ------------------------------------------------

jmethodID VKBASEJNI::GetCallbackMethodID(JNIEnv* env, jobject callback, const char* name,
                                         const char* signature) {
  if (!env || !callback || !name || !signature) return nullptr;
  Local cls(env, env->GetObjectClass(callback));
  if (!cls.get()) return nullptr;
  jmethodID id = env->GetMethodID(cls.cls(), name, signature);
  if (Raised(env)) return nullptr;
  return id;
}

// Swaps inverted edges in the caller's rectangle itself, then copies them out: left 30 and right
// 10 become 10 and 30. Each output pointer may be null; with a null rect the outputs are left
// unwritten.
void VKBASEJNI::MyNormalizeRect(RECT* rect, int* left, int* top, int* right, int* bottom) {
  if (!rect) return;
  if (rect->left > rect->right) std::swap(rect->left, rect->right);
  if (rect->top > rect->bottom) std::swap(rect->top, rect->bottom);
  if (left) *left = rect->left;
  if (top) *top = rect->top;
  if (right) *right = rect->right;
  if (bottom) *bottom = rect->bottom;
}
