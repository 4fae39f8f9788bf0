// Object-extraction methods of the Java binding. The Java host never gets a
// copy of the native tree: it holds the addresses of its records as whole
// 64-bit handles and walks the tree through small accessors that copy one
// record into a managed mirror (...FromUnmanaged), one mirror back into a
// record (...ToUnmanaged) or one next link into element 0 of a long array
// (...Next). Around them sit the wrappers that run the extraction and edit
// the tree through the library's exports.
//
// Every accessor answers -814 for a zero handle, -789 when the record's
// size field is not its kind's (a handle of another kind), -1593 for a
// null managed object (no class), and 0 when a setter finds no field.
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_jni_objects.h"

namespace {

using namespace vkjni;

constexpr const char kPointSig[] = "Lvexakit/VexaPoint;";
constexpr const char kDirectionClass[] = "vexakit/imageprocessing/core/ExObjDirection";
constexpr const char kDirectionSig[] = "Lvexakit/imageprocessing/core/ExObjDirection;";
constexpr const char kDirectionValuesSig[] = "()[Lvexakit/imageprocessing/core/ExObjDirection;";
constexpr const char kDataClass[] = "vexakit/imageprocessing/core/ExObjData";
constexpr const char kDataSig[] = "Lvexakit/imageprocessing/core/ExObjData;";
constexpr const char kColorInfoArraySig[] = "[Lvexakit/imageprocessing/core/ExObjColorInfo;";
constexpr const char kColorSig[] = "Lvexakit/KyroColor;";

// Field masks of the object and object-list accessors.
constexpr jint kObjPrev = 0x1, kObjNext = 0x2, kObjWhiteOnBlack = 0x4, kObjBounds = 0x8, kObjOutline = 0x10,
               kObjRegionH = 0x20, kObjRegionV = 0x40, kObjChildren = 0x80, kObjSiblings = 0x100;
constexpr jint kListHead = 0x1, kListTail = 0x2, kListCount = 0x4;
constexpr jint kAllFields = 0x7FFFFFFF;

// The record behind a handle, with the accessors' opening checks: 1 and
// *record set, -814 for a zero handle, -789 for a record of another size.
template <typename T>
jint RecordOf(jlong handle, uint32_t size, T** record) {
  if (handle == 0) return kErrNull;
  T* r = PointerFromHandle<T>(handle);
  if (r->recordSize != size) return VKIP_ERR_SIZE;
  *record = r;
  return kOk;
}

// Counts go into long fields zero-extended.
jlong CountValue(uint32_t count) { return static_cast<jlong>(count); }

// The class of a managed mirror (null for a null object), released on exit.
class MirrorClass {
 public:
  MirrorClass(JNIEnv* env, jobject object) : ref_(env, object ? env->GetObjectClass(object) : nullptr) {}
  jclass get() const { return ref_.as<jclass>(); }

 private:
  LocalRef ref_;
};

// ---- Field ids of the mirrors ------------------------------------------------------
// A walk calls the accessors once per record, and a field lookup costs more
// than the copy itself; so each accessor keeps, per thread, the field ids of
// the last mirror class it saw (a weak reference: a class that is unloaded
// no longer matches). A field the class lacks has a null id, and its setter
// answers 0 at its turn, its getter 0, as the kernel's helpers do.

struct FieldSpec {
  const char* name;
  const char* signature;
};

template <size_t N>
struct FieldCache {
  jweak cls;
  jfieldID ids[N];
};

template <size_t N>
const jfieldID* CachedFields(JNIEnv* env, jclass cls, const FieldSpec (&specs)[N], FieldCache<N>* cache) {
  if (cache->cls && env->IsSameObject(cache->cls, cls)) return cache->ids;
  if (cache->cls) env->DeleteWeakGlobalRef(cache->cls);
  cache->cls = env->NewWeakGlobalRef(cls);
  if (!cache->cls) env->ExceptionClear();
  for (size_t i = 0; i < N; ++i) {
    cache->ids[i] = env->GetFieldID(cls, specs[i].name, specs[i].signature);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      cache->ids[i] = nullptr;
    }
  }
  return cache->ids;
}

// A managed object with the field ids of its class. ok() is false for a
// null object (no class). A setter that meets a missing field does nothing,
// and from then on written() is false and later setters do nothing either.
class Mirror {
 public:
  template <size_t N>
  Mirror(JNIEnv* env, jobject object, const FieldSpec (&specs)[N], FieldCache<N>* cache)
      : env_(env), obj_(object), cls_(env, object) {
    if (cls_.get()) ids_ = CachedFields(env, cls_.get(), specs, cache);
  }
  bool ok() const { return ids_ != nullptr; }
  jclass cls() const { return cls_.get(); }
  bool has(int i) const { return ids_[i] != nullptr; }

  void SetLong(int i, jlong v) {
    if (Ready(i)) env_->SetLongField(obj_, ids_[i], v);
  }
  void SetPointer(int i, const void* p) { SetLong(i, HandleFromPointer(p)); }
  void SetInt(int i, jint v) {
    if (Ready(i)) env_->SetIntField(obj_, ids_[i], v);
  }
  void SetBoolean(int i, bool v) {
    if (Ready(i)) env_->SetBooleanField(obj_, ids_[i], v ? JNI_TRUE : JNI_FALSE);
  }
  void SetObject(int i, jobject v) {
    if (Ready(i)) env_->SetObjectField(obj_, ids_[i], v);
  }
  bool written() const { return written_; }

  jlong GetLong(int i) const { return ids_[i] ? env_->GetLongField(obj_, ids_[i]) : 0; }
  template <typename T>
  T* GetPointer(int i) const { return PointerFromHandle<T>(GetLong(i)); }
  jint GetInt(int i) const { return ids_[i] ? env_->GetIntField(obj_, ids_[i]) : 0; }
  bool GetBoolean(int i) const { return ids_[i] && env_->GetBooleanField(obj_, ids_[i]) == JNI_TRUE; }
  // A new local reference, or null for a missing field or a null value.
  jobject GetObject(int i) const { return ids_[i] ? env_->GetObjectField(obj_, ids_[i]) : nullptr; }

 private:
  bool Ready(int i) { return written_ = written_ && ids_[i] != nullptr; }

  JNIEnv* env_;
  jobject obj_;
  MirrorClass cls_;
  const jfieldID* ids_ = nullptr;
  bool written_ = true;
};

constexpr FieldSpec kRectFields[] = {{"left", "I"}, {"top", "I"}, {"right", "I"}, {"bottom", "I"}};
constexpr FieldSpec kPointFields[] = {{"x", "I"}, {"y", "I"}};
thread_local FieldCache<4> tRectIds{};
thread_local FieldCache<2> tPointIds{};

// The rectangle or point conversions of the kernel's helpers, on the cached
// ids: -13 null object, -1593 no class, -1594 a missing field.
template <size_t N>
jint WriteInts(JNIEnv* env, jobject object, const FieldSpec (&specs)[N], FieldCache<N>* cache, const jint* v) {
  if (!object) return kErrParam;
  Mirror m(env, object, specs, cache);
  if (!m.ok()) return kErrClass;
  for (size_t i = 0; i < N; ++i) m.SetInt(static_cast<int>(i), v[i]);
  return m.written() ? kOk : kErrField;
}

jint WriteRect(JNIEnv* env, const RECT& r, jobject rect) {
  const jint v[4] = {r.left, r.top, r.right, r.bottom};
  return WriteInts(env, rect, kRectFields, &tRectIds, v);
}

jint WritePoint(JNIEnv* env, const POINT& p, jobject point) {
  const jint v[2] = {p.x, p.y};
  return WriteInts(env, point, kPointFields, &tPointIds, v);
}

jint ReadRect(JNIEnv* env, jobject rect, RECT* r) {
  if (!rect) return kErrParam;
  Mirror m(env, rect, kRectFields, &tRectIds);
  if (!m.ok()) return kErrClass;
  for (int i = 0; i < 4; ++i)
    if (!m.has(i)) return kErrField;
  *r = RECT{m.GetInt(0), m.GetInt(1), m.GetInt(2), m.GetInt(3)};
  return kOk;
}

// The constants of ExObjDirection (a global reference kept per thread), or
// null when the class or its values() cannot be had.
thread_local jobject tDirections = nullptr;

jobjectArray DirectionConstants(JNIEnv* env) {
  if (tDirections) return static_cast<jobjectArray>(tDirections);
  LocalRef cls(env, FindClassOrNull(env, kDirectionClass));
  if (!cls.get()) return nullptr;
  jmethodID values = env->GetStaticMethodID(cls.as<jclass>(), "values", kDirectionValuesSig);
  if (env->ExceptionCheck() || !values) {
    env->ExceptionClear();
    return nullptr;
  }
  LocalRef all(env, env->CallStaticObjectMethod(cls.as<jclass>(), values));
  if (env->ExceptionCheck() || !all.get()) {
    env->ExceptionClear();
    return nullptr;
  }
  tDirections = env->NewGlobalRef(all.get());
  if (!tDirections) env->ExceptionClear();
  return static_cast<jobjectArray>(tDirections);
}

// ---- Mirror layouts -----------------------------------------------------------------

constexpr FieldSpec kDataFields[] = {{"pHead", "J"}, {"pTail", "J"}, {"uCount", "J"}};
constexpr FieldSpec kResultFields[] = {{"pObjects", "J"}, {"pSmallNoise", "J"}, {"pLargeNoise", "J"},
                                       {"pContainers", "J"}};
constexpr FieldSpec kListFields[] = {{"pHead", "J"}, {"pTail", "J"}, {"uCount", "J"}};
enum { kOPrev, kONext, kOWhite, kOBounds, kOOutline, kORegionH, kORegionV, kOPixels, kOChildren, kOChildCount,
       kOSiblings };
constexpr FieldSpec kObjectFields[] = {
    {"pPrev", "J"}, {"pNext", "J"}, {"bWhiteOnBlack", "Z"}, {"rcTotalBounds", VKBJNI_RECT_SIG},
    {"pOutline", "J"}, {"pRegionHorizontal", "J"}, {"pRegionVertical", "J"}, {"uImmediatePixelCount", "I"},
    {"pChildren", "J"}, {"uImmediateChildCount", "I"}, {"pSiblings", "J"}};
constexpr FieldSpec kOutlineFields[] = {{"pHead", "J"}, {"pTail", "J"}, {"uCount", "J"}, {"rcBounds", VKBJNI_RECT_SIG}};
constexpr FieldSpec kPointMirrorFields[] = {{"_Position", kPointSig}, {"_Direction", kDirectionSig}};
constexpr FieldSpec kSegmentListFields[] = {{"pHead", "J"}, {"pTail", "J"}, {"uCount", "J"}, {"uTotalArea", "J"}};

thread_local FieldCache<3> tDataIds{};
thread_local FieldCache<4> tResultIds{};
thread_local FieldCache<3> tListIds{};
thread_local FieldCache<11> tObjectIds{};
thread_local FieldCache<4> tOutlineIds{};
thread_local FieldCache<2> tPointMirrorIds{};
thread_local FieldCache<4> tSegmentListIds{};

// The field of a mirror that holds a rectangle object, written in place;
// missing answers the accessor's code for a null field value.
jint WriteRectField(JNIEnv* env, const Mirror& m, int field, const RECT& rect, jint missing) {
  LocalRef value(env, m.GetObject(field));
  if (!value.get()) return missing;
  return WriteRect(env, rect, value.get());
}

// ---- Objects --------------------------------------------------------------------

jint ObjectToMirror(JNIEnv* env, const ExObjObject* o, jobject mirror, jint mask) {
  Mirror m(env, mirror, kObjectFields, &tObjectIds);
  if (!m.ok()) return kErrClass;
  if (mask & kObjPrev) m.SetPointer(kOPrev, o->pPrev);
  if (mask & kObjNext) m.SetPointer(kONext, o->pNext);
  if (mask & kObjWhiteOnBlack) m.SetBoolean(kOWhite, o->bWhiteOnBlack != 0);
  if (!m.written()) return 0;
  if (mask & kObjBounds) {
    const jint r = WriteRectField(env, m, kOBounds, o->rcTotalBounds, kErrField);
    if (r != kOk) return r;
  }
  if (mask & kObjOutline) m.SetPointer(kOOutline, o->pOutline);
  if (mask & kObjRegionH) m.SetPointer(kORegionH, o->pRegionHorizontal);
  if (mask & kObjRegionV) m.SetPointer(kORegionV, o->pRegionVertical);
  m.SetInt(kOPixels, static_cast<jint>(o->uImmediatePixelCount));
  if (mask & kObjChildren) m.SetPointer(kOChildren, o->pChildren);
  m.SetInt(kOChildCount, static_cast<jint>(o->uImmediateChildCount));
  if (mask & kObjSiblings) m.SetPointer(kOSiblings, o->pSiblings);
  return m.written() ? kOk : 0;
}

// The masked fields of the mirror into o; the two counts always, as 64-bit
// values sign-extended from the managed ints. Only a missing rcTotalBounds
// (-1594) or a failed rectangle conversion stops the copy.
jint MirrorToObject(JNIEnv* env, jobject mirror, jint mask, ExObjObject* o) {
  Mirror m(env, mirror, kObjectFields, &tObjectIds);
  if (!m.ok()) return kErrClass;
  if (mask & kObjPrev) o->pPrev = m.GetPointer<ExObjObject>(kOPrev);
  if (mask & kObjNext) o->pNext = m.GetPointer<ExObjObject>(kONext);
  if (mask & kObjWhiteOnBlack) o->bWhiteOnBlack = m.GetBoolean(kOWhite) ? 1 : 0;
  if (mask & kObjBounds) {
    LocalRef rect(env, m.GetObject(kOBounds));
    if (!rect.get()) return kErrField;
    RECT r{};
    const jint answer = ReadRect(env, rect.get(), &r);
    if (answer != kOk) return answer;
    o->rcTotalBounds = r;
  }
  if (mask & kObjOutline) o->pOutline = m.GetPointer<ExObjOutlinePointList>(kOOutline);
  if (mask & kObjRegionH) o->pRegionHorizontal = m.GetPointer<ExObjSegmentList>(kORegionH);
  if (mask & kObjRegionV) o->pRegionVertical = m.GetPointer<ExObjSegmentList>(kORegionV);
  o->uImmediatePixelCount = static_cast<uint64_t>(static_cast<int64_t>(m.GetInt(kOPixels)));
  if (mask & kObjChildren) o->pChildren = m.GetPointer<ExObjObjectList>(kOChildren);
  o->uImmediateChildCount = static_cast<uint64_t>(static_cast<int64_t>(m.GetInt(kOChildCount)));
  if (mask & kObjSiblings) o->pSiblings = m.GetPointer<ExObjObjectList>(kOSiblings);
  return kOk;
}

// Element 0 of a one-element long array set to next: -13 for a null or
// empty array, -1 when it cannot be pinned.
jint PutNext(JNIEnv* env, jlongArray next, const void* link) {
  PinnedArray<jlong> slot(env, next, PinMode::CopyBack);
  if (!slot.ok()) return kErrFail;
  slot.data()[0] = HandleFromPointer(link);
  return kOk;
}

// ---- Options of the extraction --------------------------------------------------

// The colour classes of _ColorInfo: a null array is an empty list. *out
// (freed by the caller) and *count set on 1.
jint ReadColorInfo(JNIEnv* env, jclass cls, jobject options, ExObjColorInfo** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  jfieldID id = env->GetFieldID(cls, "_ColorInfo", kColorInfoArraySig);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    id = nullptr;
  }
  if (!id) return kErrField;
  LocalRef array(env, env->GetObjectField(options, id));
  if (!array.get()) return kOk;
  const jsize n = env->GetArrayLength(array.as<jarray>());
  if (n == 0) return kOk;
  vkip::ScopedBlock<ExObjColorInfo> colors(VK_ALLOC_ZEROED(static_cast<size_t>(n), sizeof(ExObjColorInfo)));
  if (!colors) return kErrFail;
  jfieldID color = nullptr, threshold = nullptr;
  for (jsize i = 0; i < n; ++i) {
    LocalRef element(env, env->GetObjectArrayElement(array.as<jobjectArray>(), i));
    if (!element.get()) return kErrNull;
    if (i == 0) {
      LocalRef elementClass(env, env->GetObjectClass(element.get()));
      if (!elementClass.get()) return kErrClass;
      color = env->GetFieldID(elementClass.as<jclass>(), "_Color", kColorSig);
      if (!env->ExceptionCheck()) threshold = env->GetFieldID(elementClass.as<jclass>(), "_Threshold", "J");
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return kErrField;
      }
    }
    ExObjColorInfo& entry = colors[static_cast<size_t>(i)];
    entry.recordSize = VKIP_EXOBJ_COLOR_SIZE;
    LocalRef kyro(env, env->GetObjectField(element.get(), color));
    const jint r = VKBASEJNI::ConvertFromKyroColor(env, kyro.get(), &entry._Color);
    if (r != kOk) return r;
    entry._Threshold = static_cast<int32_t>(env->GetLongField(element.get(), threshold));
  }
  *count = static_cast<uint32_t>(n);
  *out = colors.release();
  return kOk;
}

// Frees extraction data that no managed object has taken over.
void DropData(ExObjData* data) {
  if (data && ValidateExtractData(data) == VKIP_OK) FreeExtractData(&data);
}

// The object addresses of a long array in a new block of pointer-sized
// slots (null for a null or empty array). 1 or -1.
jint ReadObjectAddresses(JNIEnv* env, jlongArray objects, vkip::ScopedBlock<ExObjObject*>* out,
                         uint32_t* count) {
  *count = objects ? static_cast<uint32_t>(env->GetArrayLength(objects)) : 0;
  if (*count == 0) return kOk;
  out->reset(VK_ALLOC_ZEROED(*count, sizeof(ExObjObject*)));
  if (!*out) return kErrFail;
  PinnedArray<jlong> handles(env, objects, PinMode::CopyBack);
  if (!handles.ok()) return kErrFail;
  for (uint32_t i = 0; i < *count; ++i) (*out)[i] = PointerFromHandle<ExObjObject>(handles.data()[i]);
  return kOk;
}

// Writes one handle into element 0 of out with a one-element region write.
void PutHandle(JNIEnv* env, jlongArray out, const void* p) { SetFirstElement<jlong>(env, out, HandleFromPointer(p)); }

}  // namespace

extern "C" {

// ---- Accessors -----------------------------------------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(ExObjDataFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror) {
  ExObjData* d = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_DATA_SIZE, &d));
  Mirror m(env, mirror, kDataFields, &tDataIds);
  if (!m.ok()) return kErrClass;
  m.SetPointer(0, d->pHead);
  m.SetPointer(1, d->pTail);
  m.SetLong(2, CountValue(d->uCount));
  return m.written() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjResultFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror) {
  ExObjResult* res = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_RESULT_SIZE, &res));
  Mirror m(env, mirror, kResultFields, &tResultIds);
  if (!m.ok()) return kErrClass;
  m.SetPointer(0, res->pObjects);
  m.SetPointer(1, res->pSmallNoise);
  m.SetPointer(2, res->pLargeNoise);
  m.SetPointer(3, res->pContainers);
  return m.written() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjObjectListFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror,
                                                              jint mask) {
  ExObjObjectList* list = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_LIST_SIZE, &list));
  Mirror m(env, mirror, kListFields, &tListIds);
  if (!m.ok()) return kErrClass;
  if (mask & kListHead) m.SetPointer(0, list->pHead);
  if (mask & kListTail) m.SetPointer(1, list->pTail);
  if (mask & kListCount) m.SetLong(2, CountValue(list->uCount));
  return m.written() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjObjectListToUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror,
                                                            jint mask) {
  ExObjObjectList* list = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_LIST_SIZE, &list));
  Mirror m(env, mirror, kListFields, &tListIds);
  if (!m.ok()) return kErrClass;
  if (mask & kListHead) list->pHead = m.GetPointer<ExObjObject>(0);
  if (mask & kListTail) list->pTail = m.GetPointer<ExObjObject>(1);
  if (mask & kListCount) list->uCount = static_cast<uint32_t>(m.GetLong(2));
  return kOk;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjObjectFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror,
                                                          jint mask) {
  ExObjObject* o = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_OBJECT_SIZE, &o));
  return ObjectToMirror(env, o, mirror, mask);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjObjectToUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror,
                                                        jint mask) {
  ExObjObject* o = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_OBJECT_SIZE, &o));
  return MirrorToObject(env, mirror, mask, o);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjOutlinePointListFromUnmanaged)(JNIEnv* env, jobject, jlong handle,
                                                                    jobject mirror) {
  ExObjOutlinePointList* outline = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_OUTLINE_SIZE, &outline));
  Mirror m(env, mirror, kOutlineFields, &tOutlineIds);
  if (!m.ok()) return kErrClass;
  m.SetPointer(0, outline->pHead);
  m.SetPointer(1, outline->pTail);
  m.SetLong(2, CountValue(outline->uCount));
  if (!m.written()) return 0;
  return WriteRectField(env, m, 3, outline->rcBounds, kErrClass);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjOutlinePointFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror) {
  ExObjOutlinePoint* p = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_POINT_SIZE, &p));
  Mirror m(env, mirror, kPointMirrorFields, &tPointMirrorIds);
  if (!m.ok()) return kErrClass;
  LocalRef position(env, m.GetObject(0));
  if (!position.get()) return kErrField;
  const POINT at = p->_Position;
  VKIP_TRY(WritePoint(env, at, position.get()));
  // The constant whose ordinal is the direction; 0 as the kernel's enum
  // setter answers for a missing field or class or a value out of range.
  jobjectArray constants = m.has(1) ? DirectionConstants(env) : nullptr;
  if (!constants || p->_Direction >= env->GetArrayLength(constants)) return 0;
  LocalRef constant(env, env->GetObjectArrayElement(constants, p->_Direction));
  m.SetObject(1, constant.get());
  return m.written() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjSegmentListFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror) {
  ExObjSegmentList* list = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_SEGMENT_LIST_SIZE, &list));
  Mirror m(env, mirror, kSegmentListFields, &tSegmentListIds);
  if (!m.ok()) return kErrClass;
  m.SetPointer(0, list->pHead);
  m.SetPointer(1, list->pTail);
  m.SetLong(2, CountValue(list->uCount));
  m.SetLong(3, CountValue(list->uTotalArea));
  return m.written() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjSegmentFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject rect) {
  ExObjSegment* s = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_SEGMENT_SIZE, &s));
  return WriteRect(env, s->rcSegment, rect);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjResultNext)(JNIEnv* env, jobject, jlong handle, jlongArray next) {
  if (!ArrayHolds(env, next, 1)) return kErrParam;
  ExObjResult* res = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_RESULT_SIZE, &res));
  return PutNext(env, next, res->pNext);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjOutlinePointNext)(JNIEnv* env, jobject, jlong handle, jlongArray next) {
  if (!ArrayHolds(env, next, 1)) return kErrParam;
  ExObjOutlinePoint* p = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_POINT_SIZE, &p));
  return PutNext(env, next, p->pNext);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjSegmentNext)(JNIEnv* env, jobject, jlong handle, jlongArray next) {
  if (!ArrayHolds(env, next, 1)) return kErrParam;
  ExObjSegment* s = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_SEGMENT_SIZE, &s));
  return PutNext(env, next, s->pNext);
}

// ---- Extraction ------------------------------------------------------------------------

// Runs the extraction; on 1 a new ExObjData(handle) goes into the options'
// _Data and owns the native data from then on.
JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject options) {
  MirrorClass cls(env, options);
  const jclass c = cls.get();
  if (!c) return kErrClass;
  ExtractObjectsOptions o{};
  o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  o.reserved = 0;
  o._uFlags = static_cast<uint32_t>(VKBASEJNI::GetLongField(env, c, options, "_uFlags"));
  RECT roi{};
  if (VKBASEJNI::GetBooleanField(env, c, options, "_UseROI")) {
    VKIP_TRY(VKBASEJNI::GetRectField(env, c, options, "_ROI", &roi));
    o._ROI = &roi;
  }
  o._SmallNoiseThreshold = VKBASEJNI::GetIntField(env, c, options, "_SmallNoiseThreshold");
  o._LargeNoiseThreshold = VKBASEJNI::GetIntField(env, c, options, "_LargeNoiseThreshold");
  o._ContainerMinCount = static_cast<uint32_t>(VKBASEJNI::GetLongField(env, c, options, "_ContainerMinCount"));
  o._TableMaxBorderPercent = VKBASEJNI::GetDoubleField(env, c, options, "_TableMaxBorderPercent");
  o._TableSizeThreshold = VKBASEJNI::GetIntField(env, c, options, "_TableSizeThreshold");
  vkip::ScopedBlock<ExObjColorInfo> colors;
  if (o._uFlags & VKIP_EXOBJ_COLOR) {
    ExObjColorInfo* list = nullptr;
    const jint r = ReadColorInfo(env, c, options, &list, &o._ColorCount);
    colors.reset(list);
    if (r != kOk) return r;
    o._ColorInfo = colors.get();
  }
  o._MaxObjectCount = VKBASEJNI::GetIntField(env, c, options, "_MaxObjectCount");

  ExObjData* data = nullptr;
  VKIP_TRY(V_ExtractObjectsBitmap(BitmapFromHandle(bitmap), &o, &data));
  LocalRef dataClass(env, FindClassOrNull(env, kDataClass));
  if (!dataClass.get()) {
    DropData(data);
    return kErrClass;
  }
  jmethodID init = MethodOrNull(env, dataClass.as<jclass>(), "<init>", "(J)V");
  if (!init) {
    DropData(data);
    return kErrField;
  }
  LocalRef managed(env, env->NewObject(dataClass.as<jclass>(), init, HandleFromPointer(data)));
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!managed.get() || !VKBASEJNI::SetObjectField(env, c, options, "_Data", kDataSig, managed.get())) {
    DropData(data);
    return 0;
  }
  return kOk;
}

// Adds a copy of the managed object (it must carry no links or sub-lists)
// to list before or after target; newObject[0] receives the new object and
// keeps its old value on every other path.
JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsAddObject)(JNIEnv* env, jobject, jlong data, jlong list,
                                                         jobject object, jlong target, jboolean before,
                                                         jlongArray newObject) {
  if (list == 0) return kErrNull;
  ExObjObject record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.recordSize = VKIP_EXOBJ_OBJECT_SIZE;
  VKIP_TRY(MirrorToObject(env, object, kAllFields, &record));
  if (!ArrayHolds(env, newObject, 1)) return kErrParam;
  PinnedArray<jlong> out(env, newObject, PinMode::CopyBack);
  if (!out.ok()) return kErrFail;
  ExObjObject* created = nullptr;
  VKIP_TRY(V_ExtractObjects_AddObject(PointerFromHandle<ExObjData>(data), PointerFromHandle<ExObjObjectList>(list),
                                      &record, PointerFromHandle<ExObjObject>(target),
                                      before ? VKIP_EXOBJ_BEFORE : VKIP_EXOBJ_AFTER, &created));
  out.data()[0] = HandleFromPointer(created);
  return kOk;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsMoveObject)(JNIEnv*, jobject, jlong data, jlong list, jlong object,
                                                          jlong targetList, jlong target, jboolean before) {
  return V_ExtractObjects_MoveObject(PointerFromHandle<ExObjData>(data), PointerFromHandle<ExObjObjectList>(list),
                                     PointerFromHandle<ExObjObject>(object),
                                     PointerFromHandle<ExObjObjectList>(targetList),
                                     PointerFromHandle<ExObjObject>(target),
                                     before ? VKIP_EXOBJ_BEFORE : VKIP_EXOBJ_AFTER);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsRemoveObject)(JNIEnv*, jobject, jlong data, jlong list,
                                                            jlong object) {
  return V_ExtractObjects_RemoveObject(PointerFromHandle<ExObjData>(data), PointerFromHandle<ExObjObjectList>(list),
                                       PointerFromHandle<ExObjObject>(object));
}

// The content rectangle of each item's _Input into its _Content; with
// _OptimizedForRepetition the native cache travels in _InternalCache.
JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsCalculateContentBound)(JNIEnv* env, jobject, jlong data,
                                                                     jobjectArray items, jlongArray objects,
                                                                     jobject options) {
  const jsize n = items ? env->GetArrayLength(items) : 0;
  if (n == 0) return -74;
  LocalRef first(env, env->GetObjectArrayElement(items, 0));
  if (!first.get()) return -74;
  LocalRef itemClass(env, env->GetObjectClass(first.get()));
  if (!itemClass.get()) return kErrClass;
  jfieldID input = env->GetFieldID(itemClass.as<jclass>(), "_Input", VKBJNI_RECT_SIG);
  jfieldID content = env->ExceptionCheck() ? nullptr : env->GetFieldID(itemClass.as<jclass>(), "_Content", VKBJNI_RECT_SIG);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return kErrField;
  }
  first.ReleaseLocalRef();

  MirrorClass cls(env, options);
  if (!cls.get()) return kErrClass;
  ContentBoundOptions o{};
  o.recordSize = VKIP_CONTENT_BOUND_OPTIONS_SIZE;
  const bool keep = VKBASEJNI::GetBooleanField(env, cls.get(), options, "_OptimizedForRepetition") != 0;
  o.flags = keep ? VKIP_CONTENT_OPTIMIZED : 0;
  if (keep)
    o._InternalCache =
        PointerFromHandle<ContentCacheNode>(VKBASEJNI::GetLongField(env, cls.get(), options, "_InternalCache"));
  vkip::ScopedBlock<ExObjObject*> addresses;
  VKIP_TRY(ReadObjectAddresses(env, objects, &addresses, &o._ObjectCount));
  o._Objects = addresses.get();
  o._FullObjectMargin = static_cast<int32_t>(VKBASEJNI::GetLongField(env, cls.get(), options, "_FullObjectMargin"));

  vkip::ScopedBlock<ContentBoundRecord> records(VK_ALLOC_ZEROED(static_cast<size_t>(n), sizeof(ContentBoundRecord)));
  if (!records) return kErrFail;
  for (jsize i = 0; i < n; ++i) {
    LocalRef item(env, env->GetObjectArrayElement(items, i));
    if (!item.get()) return kErrNull;
    ContentBoundRecord& rec = records[static_cast<size_t>(i)];
    rec.recordSize = VKIP_CONTENT_BOUND_RECORD_SIZE;
    LocalRef in(env, env->GetObjectField(item.get(), input));
    LocalRef out(env, env->GetObjectField(item.get(), content));
    VKIP_TRY(ReadRect(env, in.get(), &rec._Input));
    VKIP_TRY(ReadRect(env, out.get(), &rec._Content));
  }

  jint result = V_ExtractObjects_CalcContentBound(PointerFromHandle<ExObjData>(data), records.get(),
                                                  static_cast<uint32_t>(n), &o);
  if (keep) {
    const int set = VKBASEJNI::SetLongField(env, cls.get(), options, "_InternalCache", HandleFromPointer(o._InternalCache));
    if (result == kOk && !set) result = 0;
  }
  for (jsize i = 0; i < n; ++i) {
    LocalRef item(env, env->GetObjectArrayElement(items, i));
    if (!item.get()) return result == kOk ? kErrNull : result;
    LocalRef in(env, env->GetObjectField(item.get(), input));
    LocalRef out(env, env->GetObjectField(item.get(), content));
    const ContentBoundRecord& rec = records[static_cast<size_t>(i)];
    jint w = WriteRect(env, rec._Input, in.get());
    if (w == kOk) w = WriteRect(env, rec._Content, out.get());
    if (w != kOk) return result == kOk ? w : result;
  }
  return result;
}

// The horizontal (_Horizontal) and/or vertical (_Vertical) run regions of
// the objects.
JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsCalculateRegion)(JNIEnv* env, jobject, jlong data, jlongArray objects,
                                                               jobject options) {
  MirrorClass cls(env, options);
  if (!cls.get()) return kErrClass;
  CalcRegionOptions o{VKIP_CALC_REGION_OPTIONS_SIZE, 0};
  if (VKBASEJNI::GetBooleanField(env, cls.get(), options, "_Horizontal")) o.flags |= VKIP_REGION_HORIZONTAL;
  if (VKBASEJNI::GetBooleanField(env, cls.get(), options, "_Vertical")) o.flags |= VKIP_REGION_VERTICAL;
  vkip::ScopedBlock<ExObjObject*> addresses;
  uint32_t count = 0;
  VKIP_TRY(ReadObjectAddresses(env, objects, &addresses, &count));
  return V_ExtractObjects_CalcRegion(PointerFromHandle<ExObjData>(data), addresses.get(), count, &o);
}

// Filters a list by object size; with _ReportRemovedObjects the list of
// removed objects (owned by the data) goes into removed[0].
JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsFilterList)(JNIEnv* env, jobject, jlong data, jlong list,
                                                          jobject options, jlongArray removed) {
  MirrorClass cls(env, options);
  if (!cls.get()) return kErrClass;
  FilterListOptions o{};
  o.recordSize = VKIP_FILTER_LIST_OPTIONS_SIZE;
  if (VKBASEJNI::GetBooleanField(env, cls.get(), options, "_ReportRemovedObjects")) o.flags |= VKIP_FILTER_REPORT_REMOVED;
  if (VKBASEJNI::GetBooleanField(env, cls.get(), options, "_InvertRange")) o.flags |= VKIP_FILTER_INVERT_RANGE;
  o._SmallObjectThreshold = VKBASEJNI::GetIntField(env, cls.get(), options, "_SmallObjectThreshold");
  o._LargeObjectThreshold = VKBASEJNI::GetIntField(env, cls.get(), options, "_LargeObjectThreshold");
  const bool report = (o.flags & VKIP_FILTER_REPORT_REMOVED) != 0;
  if (report && !ArrayHolds(env, removed, 1)) return kErrParam;
  VKIP_TRY(V_ExtractObjects_FilterList(PointerFromHandle<ExObjData>(data), PointerFromHandle<ExObjObjectList>(list),
                                       &o));
  if (report) PutHandle(env, removed, o._RemovedObjects);
  return kOk;
}

// Releases the data in element 0, which becomes 0.
JNIEXPORT jint JNICALL VKJNI_FN(ExtractObjectsFreeData)(JNIEnv* env, jobject, jlongArray data) {
  if (!ArrayHolds(env, data, 1)) return kErrParam;
  PinnedArray<jlong> slot(env, data, PinMode::CopyBack);
  if (!slot.ok()) return kErrFail;
  ExObjData* d = PointerFromHandle<ExObjData>(slot.data()[0]);
  VKIP_TRY(V_ExtractObjects_FreeData(&d));
  slot.data()[0] = HandleFromPointer(d);
  return kOk;
}

}  // extern "C"
