// Mark, registration and barcode methods of the Java binding: optical mark
// reading of caller zones, the marks and timing bars of an OMR sheet,
// registration-mark search and the form transformation derived from it,
// rectangle edges, specky fields and the barcode zone with an optional
// managed reader callback.
//
// Zone and search records are read field by field from the managed objects
// into native arrays that are freed on every path. Outputs reach the
// managed side only when the export answered 1, except OMR, which always
// writes the zone states back. Arguments the export would dereference (an
// array shorter than its count, a null result object) are refused with -13
// before anything is read.
#include <algorithm>
#include <initializer_list>

#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"

namespace {

using namespace vkjni;

constexpr const char kRectSig[] = "Lvexakit/VexaRect;";
constexpr const char kRectArraySig[] = "[Lvexakit/VexaRect;";

// The element i of a managed object array and its class; ok() false when
// either cannot be had (the binding's -1).
struct Element {
  Element(JNIEnv* env, jobjectArray array, jint i)
      : object(env, env->GetObjectArrayElement(array, i)),
        cls(env, object.get() ? env->GetObjectClass(object.get()) : nullptr) {}
  bool ok() const { return cls.get() != nullptr; }
  jobject get() const { return object.get(); }
  jclass klass() const { return cls.as<jclass>(); }
  LocalRef object;
  LocalRef cls;
};

// The zone records of IntOMR and OMR: structSize, _rcBounds, _nState and
// _uConfidence of every element; _uFlags into flags when asked.
jint ReadZones(JNIEnv* env, jobjectArray zones, jint count, OmrZoneRecord* records, int32_t* flags) {
  for (jint i = 0; i < count; ++i) {
    Element e(env, zones, i);
    if (!e.ok()) return kErrFail;
    OmrZoneRecord& z = records[i];
    z.recordSize = VKIP_OMR_ZONE_RECORD_SIZE;
    LocalRef bounds(env, VKBASEJNI::GetObjectField(env, e.klass(), e.get(), "_rcBounds", kRectSig));
    if (!bounds.get()) return kErrFail;
    const jint r = VKBASEJNI::ConvertFromVEXARect(env, bounds.get(), &z._rcBounds);
    if (r != kOk) return r;
    z._nState = VKBASEJNI::GetIntField(env, e.klass(), e.get(), "_nState");
    z._uConfidence = static_cast<uint32_t>(VKBASEJNI::GetIntField(env, e.klass(), e.get(), "_uConfidence"));
    if (flags) flags[i] = VKBASEJNI::GetIntField(env, e.klass(), e.get(), "_uFlags");
  }
  return kOk;
}

// _nState and _uConfidence of every element from its record.
jint WriteZones(JNIEnv* env, jobjectArray zones, jint count, const OmrZoneRecord* records) {
  for (jint i = 0; i < count; ++i) {
    Element e(env, zones, i);
    if (!e.ok()) return kErrFail;
    VKBASEJNI::SetIntField(env, e.klass(), e.get(), "_nState", records[i]._nState);
    VKBASEJNI::SetIntField(env, e.klass(), e.get(), "_uConfidence", static_cast<jint>(records[i]._uConfidence));
  }
  return kOk;
}

// Zone and flag blocks of count entries (one at least, so that count 0
// still reaches the export with arrays).
struct ZoneBlocks {
  explicit ZoneBlocks(jint count)
      : records(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(count, 1)), sizeof(OmrZoneRecord))),
        flags(records ? VK_ALLOC_ZEROED(static_cast<size_t>(std::max(count, 1)), sizeof(int32_t)) : nullptr) {
    // The export checks the first record's size even when it reads none.
    if (records) records[0].recordSize = VKIP_OMR_ZONE_RECORD_SIZE;
  }
  bool ok() const { return records && flags; }
  vkip::ScopedBlock<OmrZoneRecord> records;
  vkip::ScopedBlock<int32_t> flags;
};

bool ZonesUsable(JNIEnv* env, jobjectArray zones, jint count) {
  return count >= 0 && ArrayHolds(env, zones, count);
}

// The registration-mark records of one search and their point arrays, all
// freed together.
struct SearchRecords {
  explicit SearchRecords(jint count)
      : count(static_cast<size_t>(std::max(count, 1))),
        records(VK_ALLOC_ZEROED(this->count, sizeof(RegMarkSearchRecord))) {}
  ~SearchRecords() {
    if (!records) return;
    for (size_t i = 0; i < count; ++i)
      if (records[i].points) VK_FREE(records[i].points);
  }
  size_t count;
  vkip::ScopedBlock<RegMarkSearchRecord> records;
};

// The seven int fields of a search record object, in record order.
constexpr const char* kSearchFields[7] = {"_uType",     "_uWidth",          "_uHeight",           "_uMinScale",
                                          "_uMaxScale", "_uSearchMarkCount", "_uMarkDetectedCount"};
constexpr uint32_t RegMarkSearchRecord::*kSearchMembers[7] = {
    &RegMarkSearchRecord::_uType,     &RegMarkSearchRecord::_uWidth,           &RegMarkSearchRecord::_uHeight,
    &RegMarkSearchRecord::_uMinScale, &RegMarkSearchRecord::_uMaxScale,        &RegMarkSearchRecord::_uSearchMarkCount,
    &RegMarkSearchRecord::_uMarkDetectedCount};

// The managed int arrays that receive one value each hold it.
bool HoldOne(JNIEnv* env, std::initializer_list<jintArray> arrays) {
  for (jintArray a : arrays)
    if (!ArrayHolds(env, a, 1)) return false;
  return true;
}

// count points of each of two managed arrays into native blocks, the first
// before the second (a failure of the second frees the first).
jint ConvertPointPair(JNIEnv* env, jobjectArray a, jobjectArray b, jint count, vkip::ScopedBlock<POINT>* first,
                      vkip::ScopedBlock<POINT>* second) {
  POINT* converted = nullptr;
  jint r = VKBASEJNI::AllocAndConvertFromVEXAPointArray(env, a, count, &converted);
  first->reset(converted);
  if (r != kOk) return r;
  converted = nullptr;
  r = VKBASEJNI::AllocAndConvertFromVEXAPointArray(env, b, count, &converted);
  second->reset(converted);
  if (r != kOk) first->reset();
  return r;
}

// The engine's reader type over the frame's barcode trampoline, which takes
// the image as a plain address.
int VKAPI BarcodeReaderThunk(BitmapRecord* image, RECT* zone, void* context) {
  return AnalyzeBarcodeCallbackThunk(image, zone, context);
}

// The barcode methods: the type and zone of V_AnalyzeBarcode2, zone first,
// then type[0], on success only.
jint AnalyzeBarcodeInto(JNIEnv* env, jlong bitmap, jintArray type, jobject zone, jobject callback, jint flags) {
  if (!ArrayHolds(env, type, 1) || !zone) return kErrParam;
  ManagedCallback<BarcodeZoneCallback> cb;
  BindCallback(env, callback, kAnalyzeBarcodeSignature, BarcodeReaderThunk, &cb);
  int found = 0;
  RECT rect{0, 0, 0, 0};
  const jint r = V_AnalyzeBarcode2(BitmapFromHandle(bitmap), &found, &rect, cb.function, cb.userData(),
                                   static_cast<uint32_t>(flags));
  if (r != kOk) return r;
  const jint w = VKBASEJNI::ConvertToVEXARect(env, &rect, zone);
  SetFirstElement<jint>(env, type, found);
  return w;
}

}  // namespace

extern "C" {

// ---- Pass-through -------------------------------------------------------------------

// ApplyTransformationParameters(long bitmap, int xTranslation, int
// yTranslation, int angle, int xScale, int yScale, int flags).
JNIEXPORT jint JNICALL VKJNI_FN(ApplyTransformationParameters)(JNIEnv*, jobject, jlong bitmap, jint xTranslation,
                                                               jint yTranslation, jint angle, jint xScale,
                                                               jint yScale, jint flags) {
  return V_ApplyTransformationParameters(BitmapFromHandle(bitmap), xTranslation, yTranslation, angle, xScale, yScale,
                                         static_cast<uint32_t>(flags));
}

// IsRegMarkBitmap(long bitmap, int type, int minScale, int maxScale, int
// width, int height, int flags): 1, 0 or an error.
JNIEXPORT jint JNICALL VKJNI_FN(IsRegMarkBitmap)(JNIEnv*, jobject, jlong bitmap, jint type, jint minScale,
                                                 jint maxScale, jint width, jint height, jint flags) {
  return V_IsRegMarkBitmap(BitmapFromHandle(bitmap), static_cast<uint32_t>(type), static_cast<uint32_t>(minScale),
                           static_cast<uint32_t>(maxScale), static_cast<uint32_t>(width),
                           static_cast<uint32_t>(height), static_cast<uint32_t>(flags));
}

// ---- Optical mark reading -------------------------------------------------------------

// IntOMR(long bitmap, Object[] zones, int count): each zone's _uFlags is
// its flags word; _nState and _uConfidence come back on success. The grown
// rectangles stay native.
JNIEXPORT jint JNICALL VKJNI_FN(IntOMR)(JNIEnv* env, jobject, jlong bitmap, jobjectArray zones, jint count) {
  if (!ZonesUsable(env, zones, count)) return kErrParam;
  ZoneBlocks blocks(count);
  if (!blocks.ok()) return kErrFail;
  jint r = ReadZones(env, zones, count, blocks.records.get(), blocks.flags.get());
  if (r != kOk) return r;
  r = V_IntOMR(BitmapFromHandle(bitmap), blocks.records.get(), static_cast<uint32_t>(count), blocks.flags.get());
  if (r != kOk) return r;
  return WriteZones(env, zones, count, blocks.records.get());
}

// OMR(long bitmap, Object[] zones, int count, int flags): every zone read
// with the same flags word. The reading's own answer is not reported: the
// states are written back whatever it was (a refused page leaves them as
// they came), and the method answers 1.
JNIEXPORT jint JNICALL VKJNI_FN(OMR)(JNIEnv* env, jobject, jlong bitmap, jobjectArray zones, jint count,
                                     jint flags) {
  if (!ZonesUsable(env, zones, count)) return kErrParam;
  ZoneBlocks blocks(count);
  if (!blocks.ok()) return kErrFail;
  const jint r = ReadZones(env, zones, count, blocks.records.get(), nullptr);
  if (r != kOk) return r;
  std::fill_n(blocks.flags.get(), count, flags);
  V_IntOMR(BitmapFromHandle(bitmap), blocks.records.get(), static_cast<uint32_t>(count), blocks.flags.get());
  return WriteZones(env, zones, count, blocks.records.get());
}

// DetectOMRTimingPattern(long bitmap, Object result): the bars of the two
// margins into result.rightPattern and result.leftPattern (VexaRect[]); a
// side without bars leaves its field alone.
JNIEXPORT jint JNICALL VKJNI_FN(DetectOMRTimingPattern)(JNIEnv* env, jobject, jlong bitmap, jobject result) {
  if (bitmap == 0 || !result) return kErrNull;
  TimingPatternResult* found = nullptr;
  const jint r = V_DetectOMRTimingPattern(BitmapFromHandle(bitmap), &found);
  // The record and its lists are freed on every path.
  struct Release {
    TimingPatternResult* p;
    ~Release() {
      if (!p) return;
      if (p->leftPattern) VK_FREE(p->leftPattern);
      if (p->rightPattern) VK_FREE(p->rightPattern);
      VK_FREE(p);
    }
  } release{found};
  if (r != kOk || !found) return r;
  LocalRef cls(env, env->GetObjectClass(result));
  if (!cls.get()) return kErrFail;
  jint answer = kOk;
  const struct {
    const RECT* rects;
    int32_t count;
    const char* field;
  } sides[2] = {{found->rightPattern, found->rightCount, "rightPattern"},
                {found->leftPattern, found->leftCount, "leftPattern"}};
  for (const auto& side : sides) {
    if (!side.rects) continue;
    jobjectArray array = nullptr;
    answer = VKBASEJNI::ConvertToVexaRectArray(env, side.rects, side.count, &array);
    LocalRef made(env, array);
    if (answer != kOk) continue;
    if (!VKBASEJNI::SetObjectField(env, cls.as<jclass>(), result, side.field, kRectArraySig, made.get()))
      answer = kErrField;
  }
  return answer;
}

// DetectOmrMarks(long bitmap, Object marks): _useMinFilter and _isMaster
// in; on success initialize(count) and setData(i, left, top, right,
// bottom) for every mark (inclusive rectangles).
JNIEXPORT jint JNICALL VKJNI_FN(DetectOmrMarks)(JNIEnv* env, jobject, jlong bitmap, jobject marks) {
  if (!marks) return kErrParam;
  LocalRef cls(env, env->GetObjectClass(marks));
  if (!cls.get()) return kErrFail;
  const jint useMinFilter = VKBASEJNI::GetBooleanField(env, cls.as<jclass>(), marks, "_useMinFilter");
  const jint isMaster = VKBASEJNI::GetBooleanField(env, cls.as<jclass>(), marks, "_isMaster");
  RECT* found = nullptr;
  int32_t count = 0;
  const jint r = V_DetectOmrMarks(BitmapFromHandle(bitmap), &found, &count, useMinFilter, isMaster);
  vkip::ScopedBlock<RECT> rects(found);
  if (r != kOk) return r;
  const jmethodID initialize = VKBASEJNI::GetCallbackMethodID(env, marks, "initialize", "(I)V");
  const jmethodID setData = VKBASEJNI::GetCallbackMethodID(env, marks, "setData", "(IIIII)V");
  if (!initialize || !setData) return kErrFail;
  env->CallVoidMethod(marks, initialize, jint{count});
  if (env->ExceptionCheck()) return kErrFail;
  for (int32_t i = 0; i < count; ++i) {
    const RECT& m = rects[static_cast<size_t>(i)];
    env->CallVoidMethod(marks, setData, jint{i}, jint{m.left}, jint{m.top}, jint{m.right}, jint{m.bottom});
    if (env->ExceptionCheck()) return kErrFail;
  }
  return r;
}

// IsRectsAligned(long bitmap, VexaRect rectangle, boolean[] aligned):
// aligned[0..3] = left, top, right, bottom edge found, on success.
JNIEXPORT jint JNICALL VKJNI_FN(IsRectsAligned)(JNIEnv* env, jobject, jlong bitmap, jobject rectangle,
                                                jbooleanArray aligned) {
  if (bitmap == 0 || !ArrayHolds(env, aligned, 4)) return kErrParam;
  RECT rect{};
  jint r = VKBASEJNI::ConvertFromVEXARect(env, rectangle, &rect);
  if (r != kOk) return r;
  int32_t edges[4] = {0, 0, 0, 0};
  r = IsRectsAligned(BitmapFromHandle(bitmap), rect.left, rect.top, rect.right, rect.bottom, edges);
  if (r != kOk) return r;
  jboolean values[4];
  for (int k = 0; k < 4; ++k) values[k] = edges[k] != 0 ? JNI_TRUE : JNI_FALSE;
  env->SetBooleanArrayRegion(aligned, 0, 4, values);
  return kOk;
}

// DetectNoisyFields(long bitmap, VexaRect[] fields, int count, boolean[]
// noisy): noisy[0..count-1] on success; a page without components of
// character size has no noisy field.
JNIEXPORT jint JNICALL VKJNI_FN(DetectNoisyFields)(JNIEnv* env, jobject, jlong bitmap, jobjectArray fields,
                                                   jint count, jbooleanArray noisy) {
  if (count <= 0 || !ArrayHolds(env, fields, count) || !ArrayHolds(env, noisy, count)) return kErrParam;
  RECT* converted = nullptr;
  if (VKBASEJNI::AllocAndConvertFromVexaRectArray(env, fields, count, &converted, 0) != kOk) return kErrFail;
  vkip::ScopedBlock<RECT> rects(converted);
  int32_t* answer = nullptr;
  const jint r = V_DetectNoisyFields(BitmapFromHandle(bitmap), rects.get(), static_cast<uint32_t>(count), &answer);
  vkip::ScopedBlock<int32_t> flags(answer);
  if (r != kOk) return r;
  vkip::ScopedBlock<jboolean> values(VK_ALLOC_ZEROED(static_cast<size_t>(count), sizeof(jboolean)));
  if (!values) return kErrFail;
  if (flags)
    for (jint i = 0; i < count; ++i) values[static_cast<size_t>(i)] = flags[static_cast<size_t>(i)] != 0;
  env->SetBooleanArrayRegion(noisy, 0, count, values.get());
  return kOk;
}

// ---- Registration marks -----------------------------------------------------------------

// SearchRegMarksBitmap(long bitmap, Object[] records, int count, int
// flags): each record's seven ints and _rcRect in; on success the ints
// come back, _rcRect is replaced by a new VexaRect and setPoint(j, x, y)
// receives the _uSearchMarkCount points found (page coordinates).
JNIEXPORT jint JNICALL VKJNI_FN(SearchRegMarksBitmap)(JNIEnv* env, jobject, jlong bitmap, jobjectArray records,
                                                      jint count, jint flags) {
  if (count < 0 || !ArrayHolds(env, records, count)) return kErrParam;
  SearchRecords search(count);
  if (!search.records) return kErrFail;
  for (jint i = 0; i < count; ++i) {
    Element e(env, records, i);
    if (!e.ok()) return kErrFail;
    RegMarkSearchRecord& rec = search.records[static_cast<size_t>(i)];
    rec.recordSize = VKIP_REGMARK_SEARCH_RECORD_SIZE;
    for (int k = 0; k < 7; ++k)
      rec.*kSearchMembers[k] = static_cast<uint32_t>(VKBASEJNI::GetIntField(env, e.klass(), e.get(), kSearchFields[k]));
    LocalRef rect(env, VKBASEJNI::GetObjectField(env, e.klass(), e.get(), "_rcRect", kRectSig));
    if (!rect.get()) return kErrFail;
    const jint r = VKBASEJNI::ConvertFromVEXARect(env, rect.get(), &rec._rcRect);
    if (r != kOk) return r;
    rec.points = static_cast<POINT*>(VK_ALLOC_ZEROED(std::max<size_t>(rec._uSearchMarkCount, 1), sizeof(POINT)));
    if (!rec.points) return kErrFail;
  }
  const jint r = V_SearchRegMarksBitmap(BitmapFromHandle(bitmap), search.records.get(), static_cast<uint32_t>(count),
                                        static_cast<uint32_t>(flags));
  if (r != kOk) return r;
  for (jint i = 0; i < count; ++i) {
    Element e(env, records, i);
    if (!e.ok()) return kErrFail;
    const RegMarkSearchRecord& rec = search.records[static_cast<size_t>(i)];
    for (int k = 0; k < 7; ++k)
      VKBASEJNI::SetIntField(env, e.klass(), e.get(), kSearchFields[k], static_cast<jint>(rec.*kSearchMembers[k]));
    LocalRef rect(env, VKBASEJNI::AllocAndConvertToVEXARect(env, &rec._rcRect));
    if (!rect.get()) return kErrFail;
    if (!VKBASEJNI::SetObjectField(env, e.klass(), e.get(), "_rcRect", kRectSig, rect.get())) return kErrField;
    // The search only reads the wanted count: it is the length of the points block.
    const uint32_t points = rec._uSearchMarkCount;
    if (points == 0) continue;
    const jmethodID setPoint = VKBASEJNI::GetCallbackMethodID(env, e.get(), "setPoint", "(III)V");
    if (!setPoint) continue;
    for (uint32_t j = 0; j < points; ++j) {
      env->CallVoidMethod(e.get(), setPoint, static_cast<jint>(j), jint{rec.points[j].x}, jint{rec.points[j].y});
      if (env->ExceptionCheck()) return kErrFail;
    }
  }
  return r;
}

// GetTransformationParameters(long bitmap, VexaPoint[] reference,
// VexaPoint[] found, int[] xTranslation, int[] yTranslation, int[] angle,
// int[] xScale, int[] yScale, int flags): element 0 of the five arrays on
// success. The transformation is fixed by three point pairs: fewer are
// refused.
JNIEXPORT jint JNICALL VKJNI_FN(GetTransformationParameters)(JNIEnv* env, jobject, jlong bitmap,
                                                             jobjectArray reference, jobjectArray found,
                                                             jintArray xTranslation, jintArray yTranslation,
                                                             jintArray angle, jintArray xScale, jintArray yScale,
                                                             jint flags) {
  if (!HoldOne(env, {xTranslation, yTranslation, angle, xScale, yScale})) return kErrParam;
  if (!reference || !found) return kErrParam;
  const jsize n = env->GetArrayLength(reference);
  if (n < 3 || !ArrayHolds(env, found, n)) return kErrParam;
  vkip::ScopedBlock<POINT> ref, marks;
  jint r = ConvertPointPair(env, reference, found, n, &ref, &marks);
  if (r != kOk) return r;
  int32_t out[5] = {0, 0, 0, 0, 0};
  r = V_GetTransformationParameters(BitmapFromHandle(bitmap), ref.get(), marks.get(), &out[0], &out[1], &out[2],
                                    &out[3], &out[4], static_cast<uint32_t>(flags));
  if (r != kOk) return r;
  const jintArray arrays[5] = {xTranslation, yTranslation, angle, xScale, yScale};
  for (int k = 0; k < 5; ++k) SetFirstElement<jint>(env, arrays[k], out[k]);
  return r;
}

// GetMarksCenterMassBitmap(long bitmap, VexaPoint[] marks, VexaPoint[]
// centres, int count, int flags): the centres into the caller's array on
// success.
JNIEXPORT jint JNICALL VKJNI_FN(GetMarksCenterMassBitmap)(JNIEnv* env, jobject, jlong bitmap, jobjectArray marks,
                                                          jobjectArray centres, jint count, jint flags) {
  if (count < 0 || !ArrayHolds(env, marks, count) || !ArrayHolds(env, centres, count)) return kErrParam;
  vkip::ScopedBlock<POINT> positions, out;
  jint r = ConvertPointPair(env, marks, centres, count, &positions, &out);
  if (r != kOk) return r;
  r = V_GetMarksCenterMassBitmap(BitmapFromHandle(bitmap), positions.get(), out.get(), static_cast<uint32_t>(count),
                                 static_cast<uint32_t>(flags));
  if (r != kOk) return r;
  jobjectArray target = centres;
  return VKBASEJNI::ConvertToVEXAPointArray(env, out.get(), count, &target);
}

// ---- Barcodes ---------------------------------------------------------------------------

// AnalyzeBarcode(long bitmap, int[] type, VexaRect zone, int flags).
JNIEXPORT jint JNICALL VKJNI_FN(AnalyzeBarcode)(JNIEnv* env, jobject, jlong bitmap, jintArray type, jobject zone,
                                                jint flags) {
  return AnalyzeBarcodeInto(env, bitmap, type, zone, nullptr, flags);
}

// AnalyzeBarcode2(long bitmap, int[] type, VexaRect zone, Object callback,
// int flags): with flag 0x4 each binarized version of the zone goes to
// callback.DoCallback(long image, VexaRect zone) until it answers 2.
JNIEXPORT jint JNICALL VKJNI_FN(AnalyzeBarcode2)(JNIEnv* env, jobject, jlong bitmap, jintArray type, jobject zone,
                                                 jobject callback, jint flags) {
  return AnalyzeBarcodeInto(env, bitmap, type, zone, callback, flags);
}

}  // extern "C"
