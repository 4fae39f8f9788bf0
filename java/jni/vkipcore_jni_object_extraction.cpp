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
constexpr const char kDirectionSig[] = "Lvexakit/imageprocessing/core/ExObjDirection;";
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

// Setters in turn; the first that answers 0 makes the accessor answer 0.
class Setters {
 public:
  Setters(JNIEnv* env, jclass cls, jobject obj) : env_(env), cls_(cls), obj_(obj) {}
  bool Long(const char* name, jlong value) { return ok_ = ok_ && VKBASEJNI::SetLongField(env_, cls_, obj_, name, value); }
  bool Pointer(const char* name, const void* p) { return Long(name, HandleFromPointer(p)); }
  bool Int(const char* name, jint value) { return ok_ = ok_ && VKBASEJNI::SetIntField(env_, cls_, obj_, name, value); }
  bool Boolean(const char* name, bool value) {
    return ok_ = ok_ && VKBASEJNI::SetBooleanField(env_, cls_, obj_, name, value ? JNI_TRUE : JNI_FALSE);
  }
  bool ok() const { return ok_; }

 private:
  JNIEnv* env_;
  jclass cls_;
  jobject obj_;
  bool ok_ = true;
};

// Writes rect into the existing VexaRect (or VexaPoint) object of a field;
// missing answers the accessor's code for a null field value.
jint WriteRectField(JNIEnv* env, jclass cls, jobject obj, const char* name, const RECT& rect, jint missing) {
  LocalRef field(env, VKBASEJNI::GetObjectField(env, cls, obj, name, VKBJNI_RECT_SIG));
  if (!field.get()) return missing;
  return VKBASEJNI::ConvertToVEXARect(env, &rect, field.get());
}

// ---- Objects --------------------------------------------------------------------

jint ObjectToMirror(JNIEnv* env, const ExObjObject* o, jobject mirror, jint mask) {
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  Setters set(env, cls.get(), mirror);
  if (mask & kObjPrev) set.Pointer("pPrev", o->pPrev);
  if (mask & kObjNext) set.Pointer("pNext", o->pNext);
  if (mask & kObjWhiteOnBlack) set.Boolean("bWhiteOnBlack", o->bWhiteOnBlack != 0);
  if (!set.ok()) return 0;
  if (mask & kObjBounds) {
    const jint r = WriteRectField(env, cls.get(), mirror, "rcTotalBounds", o->rcTotalBounds, kErrField);
    if (r != kOk) return r;
  }
  if (mask & kObjOutline) set.Pointer("pOutline", o->pOutline);
  if (mask & kObjRegionH) set.Pointer("pRegionHorizontal", o->pRegionHorizontal);
  if (mask & kObjRegionV) set.Pointer("pRegionVertical", o->pRegionVertical);
  set.Int("uImmediatePixelCount", static_cast<jint>(o->uImmediatePixelCount));
  if (mask & kObjChildren) set.Pointer("pChildren", o->pChildren);
  set.Int("uImmediateChildCount", static_cast<jint>(o->uImmediateChildCount));
  if (mask & kObjSiblings) set.Pointer("pSiblings", o->pSiblings);
  return set.ok() ? kOk : 0;
}

// The masked fields of the mirror into o; the two counts always, as 64-bit
// values sign-extended from the managed ints. Only a missing rcTotalBounds
// (-1594) or a failed rectangle conversion stops the copy.
jint MirrorToObject(JNIEnv* env, jobject mirror, jint mask, ExObjObject* o) {
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  const jclass c = cls.get();
  auto pointer = [&](const char* name) { return VKBASEJNI::GetLongField(env, c, mirror, name); };
  if (mask & kObjPrev) o->pPrev = PointerFromHandle<ExObjObject>(pointer("pPrev"));
  if (mask & kObjNext) o->pNext = PointerFromHandle<ExObjObject>(pointer("pNext"));
  if (mask & kObjWhiteOnBlack) o->bWhiteOnBlack = VKBASEJNI::GetBooleanField(env, c, mirror, "bWhiteOnBlack");
  if (mask & kObjBounds) {
    LocalRef rect(env, VKBASEJNI::GetObjectField(env, c, mirror, "rcTotalBounds", VKBJNI_RECT_SIG));
    if (!rect.get()) return kErrField;
    RECT r{};
    const jint answer = VKBASEJNI::ConvertFromVEXARect(env, rect.get(), &r);
    if (answer != kOk) return answer;
    o->rcTotalBounds = r;
  }
  if (mask & kObjOutline) o->pOutline = PointerFromHandle<ExObjOutlinePointList>(pointer("pOutline"));
  if (mask & kObjRegionH) o->pRegionHorizontal = PointerFromHandle<ExObjSegmentList>(pointer("pRegionHorizontal"));
  if (mask & kObjRegionV) o->pRegionVertical = PointerFromHandle<ExObjSegmentList>(pointer("pRegionVertical"));
  const auto count = [&](const char* name) {
    return static_cast<uint64_t>(static_cast<int64_t>(VKBASEJNI::GetIntField(env, c, mirror, name)));
  };
  o->uImmediatePixelCount = count("uImmediatePixelCount");
  if (mask & kObjChildren) o->pChildren = PointerFromHandle<ExObjObjectList>(pointer("pChildren"));
  o->uImmediateChildCount = count("uImmediateChildCount");
  if (mask & kObjSiblings) o->pSiblings = PointerFromHandle<ExObjObjectList>(pointer("pSiblings"));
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
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  Setters set(env, cls.get(), mirror);
  set.Pointer("pHead", d->pHead);
  set.Pointer("pTail", d->pTail);
  set.Long("uCount", CountValue(d->uCount));
  return set.ok() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjResultFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror) {
  ExObjResult* res = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_RESULT_SIZE, &res));
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  Setters set(env, cls.get(), mirror);
  set.Pointer("pObjects", res->pObjects);
  set.Pointer("pSmallNoise", res->pSmallNoise);
  set.Pointer("pLargeNoise", res->pLargeNoise);
  set.Pointer("pContainers", res->pContainers);
  return set.ok() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjObjectListFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror,
                                                              jint mask) {
  ExObjObjectList* list = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_LIST_SIZE, &list));
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  Setters set(env, cls.get(), mirror);
  if (mask & kListHead) set.Pointer("pHead", list->pHead);
  if (mask & kListTail) set.Pointer("pTail", list->pTail);
  if (mask & kListCount) set.Long("uCount", CountValue(list->uCount));
  return set.ok() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjObjectListToUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror,
                                                            jint mask) {
  ExObjObjectList* list = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_LIST_SIZE, &list));
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  const jclass c = cls.get();
  if (mask & kListHead) list->pHead = PointerFromHandle<ExObjObject>(VKBASEJNI::GetLongField(env, c, mirror, "pHead"));
  if (mask & kListTail) list->pTail = PointerFromHandle<ExObjObject>(VKBASEJNI::GetLongField(env, c, mirror, "pTail"));
  if (mask & kListCount) list->uCount = static_cast<uint32_t>(VKBASEJNI::GetLongField(env, c, mirror, "uCount"));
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
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  Setters set(env, cls.get(), mirror);
  set.Pointer("pHead", outline->pHead);
  set.Pointer("pTail", outline->pTail);
  set.Long("uCount", CountValue(outline->uCount));
  if (!set.ok()) return 0;
  return WriteRectField(env, cls.get(), mirror, "rcBounds", outline->rcBounds, kErrClass);
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjOutlinePointFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror) {
  ExObjOutlinePoint* p = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_POINT_SIZE, &p));
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  LocalRef position(env, VKBASEJNI::GetObjectField(env, cls.get(), mirror, "_Position", kPointSig));
  if (!position.get()) return kErrField;
  const POINT at = p->_Position;
  const jint r = VKBASEJNI::ConvertToVEXAPoint(env, &at, position.get());
  if (r != kOk) return r;
  return VKBASEJNI::SetEnumFieldAsInt(env, cls.get(), mirror, "_Direction", kDirectionSig, p->_Direction) ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjSegmentListFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject mirror) {
  ExObjSegmentList* list = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_SEGMENT_LIST_SIZE, &list));
  MirrorClass cls(env, mirror);
  if (!cls.get()) return kErrClass;
  Setters set(env, cls.get(), mirror);
  set.Pointer("pHead", list->pHead);
  set.Pointer("pTail", list->pTail);
  set.Long("uCount", CountValue(list->uCount));
  set.Long("uTotalArea", CountValue(list->uTotalArea));
  return set.ok() ? kOk : 0;
}

JNIEXPORT jint JNICALL VKJNI_FN(ExObjSegmentFromUnmanaged)(JNIEnv* env, jobject, jlong handle, jobject rect) {
  ExObjSegment* s = nullptr;
  VKIP_TRY(RecordOf(handle, VKIP_EXOBJ_SEGMENT_SIZE, &s));
  return VKBASEJNI::ConvertToVEXARect(env, &s->rcSegment, rect);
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
  const ValueClasses values(env);
  for (jsize i = 0; i < n; ++i) {
    LocalRef item(env, env->GetObjectArrayElement(items, i));
    if (!item.get()) return kErrNull;
    ContentBoundRecord& rec = records[static_cast<size_t>(i)];
    rec.recordSize = VKIP_CONTENT_BOUND_RECORD_SIZE;
    LocalRef in(env, env->GetObjectField(item.get(), input));
    LocalRef out(env, env->GetObjectField(item.get(), content));
    VKIP_TRY(values.ReadRect(in.get(), &rec._Input));
    VKIP_TRY(values.ReadRect(out.get(), &rec._Content));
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
    jint w = values.WriteRect(rec._Input, in.get());
    if (w == kOk) w = values.WriteRect(rec._Content, out.get());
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
