// Forms-recognition methods of the Java binding: segment matching of table
// headers (the header as a managed object or as bytes), unstructured
// fields, and the forms identifier with its masters and identification
// results, which stay native and travel as whole 64-bit handles.
#include <algorithm>
#include <cstring>

#include "vkipcore_forms.h"
#include "vkipcore_formsdata.h"
#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_jni_objects.h"

namespace {

using namespace vkjni;

constexpr const char kRegionsClass[] = "vexakit/imageprocessing/core/Regions";
constexpr const char kRegionsArraySig[] = "[Lvexakit/imageprocessing/core/Regions;";
constexpr const char kRegionsInitSig[] = "(Lvexakit/VexaPoint;Lvexakit/VexaRect;IIIZ)V";

// A header read from a managed object; the segment array is the holder's.
struct HeaderHolder {
  SegmentHeaderInfo info{};
  ~HeaderHolder() {
    if (info.segments) VK_FREE(info.segments);
  }
};

// The fields of the Regions class, looked up once for a whole header; the
// array's elements are Regions objects (or of its subclasses).
struct RegionFields {
  jfieldID centre = nullptr, bounds = nullptr, size = nullptr, width = nullptr, height = nullptr, examined = nullptr;
  bool Find(JNIEnv* env) {
    LocalRef cls(env, FindClassOrNull(env, kRegionsClass));
    if (!cls.get()) return false;
    auto field = [&](const char* name, const char* sig) {
      jfieldID id = env->GetFieldID(cls.as<jclass>(), name, sig);
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return static_cast<jfieldID>(nullptr);
      }
      return id;
    };
    centre = field("ObjectCenter", "Lvexakit/VexaPoint;");
    bounds = field("ObjectBoundries", VKBJNI_RECT_SIG);
    size = field("ObjectSize", "I");
    width = field("ObjectWidth", "I");
    height = field("ObjectHeight", "I");
    examined = field("Examined", "Z");
    return centre && bounds && size && width && height && examined;
  }
};

jint ReadSegment(JNIEnv* env, const RegionFields& f, const ValueClasses& values, jobject element,
                 SegmentRecord* s) {
  LocalRef centre(env, env->GetObjectField(element, f.centre));
  if (!centre.get()) return kErrField;
  POINT p{};
  jint r = values.ReadPoint(centre.get(), &p);
  if (r != kOk) return r;
  LocalRef bounds(env, env->GetObjectField(element, f.bounds));
  if (!bounds.get()) return kErrField;
  RECT b{};
  r = values.ReadRect(bounds.get(), &b);
  if (r != kOk) return r;
  s->centreX = p.x;
  s->centreY = p.y;
  s->left = b.left;
  s->top = b.top;
  s->right = b.right;
  s->bottom = b.bottom;
  s->pixelCount = env->GetIntField(element, f.size);
  s->width = env->GetIntField(element, f.width);
  s->height = env->GetIntField(element, f.height);
  s->examined = env->GetBooleanField(element, f.examined) ? 1 : 0;
  return kOk;
}

// Fills a zeroed header from the managed one: IsInverted, OffsetRatio,
// exactly four OriginalRectRatios and the ppRegions segments (none when
// the array is null or empty). A failing element leaves no segments.
jint ReadSegmentMatchingData(JNIEnv* env, jobject header, SegmentHeaderInfo* info) {
  LocalRef cls(env, env->GetObjectClass(header));
  if (!cls.get()) return kErrClass;
  const jclass c = cls.as<jclass>();
  info->inverted = VKBASEJNI::GetBooleanField(env, c, header, "IsInverted");
  info->gapRatio = VKBASEJNI::GetDoubleField(env, c, header, "OffsetRatio");
  {
    LocalRef ratios(env, VKBASEJNI::GetObjectField(env, c, header, "OriginalRectRatios", "[D"));
    if (!ratios.get()) return kErrField;
    if (env->GetArrayLength(ratios.as<jarray>()) != 4) return kErrParam;
    double r[4];
    env->GetDoubleArrayRegion(ratios.as<jdoubleArray>(), 0, 4, r);
    info->leftRatio = r[0];
    info->rightRatio = r[1];
    info->topRatio = r[2];
    info->bottomRatio = r[3];
  }
  LocalRef regions(env, VKBASEJNI::GetObjectField(env, c, header, "ppRegions", kRegionsArraySig));
  const jsize n = regions.get() ? env->GetArrayLength(regions.as<jarray>()) : 0;
  if (n == 0) return kOk;
  vkip::ScopedBlock<SegmentRecord> segments(VK_ALLOC_ZEROED(static_cast<size_t>(n), sizeof(SegmentRecord)));
  if (!segments) return kErrFail;
  RegionFields fields;
  if (!fields.Find(env)) return kErrField;
  const ValueClasses values(env);
  for (jsize i = 0; i < n; ++i) {
    LocalRef element(env, env->GetObjectArrayElement(regions.as<jobjectArray>(), i));
    if (!element.get()) return kErrFail;
    const jint r = ReadSegment(env, fields, values, element.get(), &segments[static_cast<size_t>(i)]);
    if (r != kOk) return r;
  }
  info->segments = segments.release();
  info->count = n;
  return kOk;
}

// Writes a native header into the managed one; ppRegions is replaced only
// when the header has segments.
jint WriteSegmentMatchingData(JNIEnv* env, const SegmentHeaderInfo& info, jobject header) {
  LocalRef cls(env, env->GetObjectClass(header));
  if (!cls.get()) return kErrClass;
  const jclass c = cls.as<jclass>();
  if (!VKBASEJNI::SetBooleanField(env, c, header, "IsInverted", info.inverted ? JNI_TRUE : JNI_FALSE) ||
      !VKBASEJNI::SetDoubleField(env, c, header, "OffsetRatio", info.gapRatio))
    return kErrField;
  {
    LocalRef ratios(env, env->NewDoubleArray(4));
    if (!ratios.get()) {
      env->ExceptionClear();
      return kErrFail;
    }
    const double r[4] = {info.leftRatio, info.rightRatio, info.topRatio, info.bottomRatio};
    env->SetDoubleArrayRegion(ratios.as<jdoubleArray>(), 0, 4, r);
    if (!VKBASEJNI::SetObjectField(env, c, header, "OriginalRectRatios", "[D", ratios.get())) return kErrField;
  }
  if (info.count <= 0 || !info.segments) return kOk;
  LocalRef regionsClass(env, FindClassOrNull(env, kRegionsClass));
  if (!regionsClass.get()) return kErrClass;
  const jmethodID init = MethodOrNull(env, regionsClass.as<jclass>(), "<init>", kRegionsInitSig);
  if (!init) return kErrField;
  LocalRef array(env, env->NewObjectArray(info.count, regionsClass.as<jclass>(), nullptr));
  if (!array.get()) {
    env->ExceptionClear();
    return kErrFail;
  }
  const ValueClasses values(env);
  for (int i = 0; i < info.count; ++i) {
    const SegmentRecord& s = info.segments[i];
    const POINT p{s.centreX, s.centreY};
    const RECT b{s.left, s.top, s.right, s.bottom};
    LocalRef centre(env, values.NewPoint(p));
    LocalRef bounds(env, values.NewRect(b));
    if (!centre.get() || !bounds.get()) return kErrFail;
    LocalRef region(env, env->NewObject(regionsClass.as<jclass>(), init, centre.get(), bounds.get(),
                                        jint{s.pixelCount}, jint{s.width}, jint{s.height},
                                        static_cast<jboolean>(s.examined ? JNI_TRUE : JNI_FALSE)));
    if (env->ExceptionCheck() || !region.get()) {
      env->ExceptionClear();
      return kErrFail;
    }
    env->SetObjectArrayElement(array.as<jobjectArray>(), i, region.get());
  }
  return VKBASEJNI::SetObjectField(env, c, header, "ppRegions", kRegionsArraySig, array.get()) ? kOk : kErrField;
}

// A new byte array holding count bytes, or null (exception cleared).
jbyteArray NewBytes(JNIEnv* env, const void* bytes, jsize count) {
  jbyteArray out = env->NewByteArray(count);
  if (!out) {
    env->ExceptionClear();
    return nullptr;
  }
  env->SetByteArrayRegion(out, 0, count, static_cast<const jbyte*>(bytes));
  return out;
}

// The status element and byte answer of the methods that answer bytes:
// on 1 a new array of the length bytes (the block is freed here), else
// null; status[0] receives the final code.
jbyteArray AnswerBytes(JNIEnv* env, jintArray status, jint r, void* bytes, jsize length) {
  vkip::ScopedBlock<uint8_t> owned(bytes);
  jbyteArray out = nullptr;
  if (r == kOk && bytes) {
    out = NewBytes(env, bytes, length);
    if (!out) r = kErrFail;
  }
  SetFirstElement<jint>(env, status, r);
  return out;
}

// The per-page arrays of a result hold one entry per page of the filled
// form, which is the matched master's page count; without a match no page
// count is known and only the first entry (always allocated) is read.
jint PagesHeld(const IntIdentificationResult& result) {
  int32_t pages = 0;
  if (result.pMasterForm && ImageListCount(result.pMasterForm, &pages) == VKIP_OK && pages > 0) return pages;
  return 1;
}

}  // namespace

extern "C" {

// ---- Segment matching ----------------------------------------------------------------

// SegmentMatchingHeaderProcessing(long bitmap, VexaRect rect, int count,
// int[] boundaries, Object header): boundaries, when given, must hold count
// values.
JNIEXPORT jint JNICALL VKJNI_FN(SegmentMatchingHeaderProcessing)(JNIEnv* env, jobject, jlong bitmap, jobject rect,
                                                                 jint count, jintArray boundaries, jobject header) {
  BitmapRecord* page = BitmapFromHandle(bitmap);
  if (!page || !rect || !header) return kErrNull;
  if (boundaries && (count < 0 || env->GetArrayLength(boundaries) < count)) return kErrParam;
  RECT r{};
  jint code = VKBASEJNI::ConvertFromVEXARect(env, rect, &r);
  if (code != kOk) return code;
  PinnedArray<jint> values(env, boundaries, PinMode::CopyBack);
  if (boundaries && !values.ok()) return kErrNull;
  HeaderHolder native;
  code = SegmentMatching_HeaderProcessing(page, r.left, r.top, r.right, r.bottom, count,
                                          boundaries ? values.data() : nullptr, &native.info);
  if (code == kOk) code = WriteSegmentMatchingData(env, native.info, header);
  return code;
}

JNIEXPORT jint JNICALL VKJNI_FN(SegmentMatchingFilledProcessing)(JNIEnv* env, jobject, jlong bitmap, jobject header,
                                                                 jobject out, jdoubleArray score) {
  BitmapRecord* page = BitmapFromHandle(bitmap);
  if (!page || !out || !score || !header) return kErrNull;
  if (!ArrayHolds(env, score, 1)) return kErrParam;
  HeaderHolder native;
  jint r = ReadSegmentMatchingData(env, header, &native.info);
  if (r != kOk) return r;
  RECT found{};
  double value = 0.0;
  r = SegmentMatching_FilledProcessing(page, &native.info, &found, &value);
  if (r != kOk) return r;
  r = VKBASEJNI::ConvertToVEXARect(env, &found, out);
  if (r == kOk) SetFirstElement<jdouble>(env, score, value);
  return r;
}

// The header's byte form (40 N + 48 bytes, little-endian).
JNIEXPORT jbyteArray JNICALL VKJNI_FN(SegmentMatchingHeaderInfoToByte)(JNIEnv* env, jobject, jobject header,
                                                                       jintArray status) {
  if (!status) return nullptr;
  if (!ArrayHolds(env, status, 1)) return nullptr;
  if (!header) {
    SetFirstElement<jint>(env, status, kErrNull);
    return nullptr;
  }
  HeaderHolder native;
  jint r = ReadSegmentMatchingData(env, header, &native.info);
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  if (r == kOk) r = SegmentMatching_HeaderInfoToByte(&native.info, &bytes, &length);
  return AnswerBytes(env, status, r, bytes, length);
}

// A header read from bytes[0 .. length) into the managed header.
JNIEXPORT jint JNICALL VKJNI_FN(SegmentMatchingHeaderInfoFromByte)(JNIEnv* env, jobject, jobject header,
                                                                   jbyteArray bytes, jint length) {
  if (!header || !bytes || length < 0 || env->GetArrayLength(bytes) < length) return kErrParam;
  SegmentHeaderInfo* info = nullptr;
  jint r;
  {
    PinnedArray<jbyte> data(env, bytes, PinMode::Discard);
    if (!data.ok()) return kErrNull;
    r = SegmentMatching_HeaderInfoFromByte(&info, reinterpret_cast<const uint8_t*>(data.data()), length);
  }
  if (r == kOk && info) r = WriteSegmentMatchingData(env, *info, header);
  if (info) {
    if (info->segments) VK_FREE(info->segments);
    VK_FREE(info);
  }
  return r;
}

// ---- Unstructured fields --------------------------------------------------------------

// The field's ratio block as 56 bytes (seven little-endian doubles).
JNIEXPORT jbyteArray JNICALL VKJNI_FN(UnStructuredFieldMasterProcessing)(JNIEnv* env, jobject, jlong bitmap,
                                                                         jobject field, jobject page,
                                                                         jintArray status) {
  if (!ArrayHolds(env, status, 1)) return nullptr;
  BitmapRecord* b = BitmapFromHandle(bitmap);
  if (!b || !field || !page) {
    SetFirstElement<jint>(env, status, kErrNull);
    return nullptr;
  }
  RECT f{}, p{};
  jint r = VKBASEJNI::ConvertFromVEXARect(env, field, &f);
  if (r == kOk) r = VKBASEJNI::ConvertFromVEXARect(env, page, &p);
  FieldRatioRecord* record = nullptr;
  if (r == kOk) r = UnStructuredField_MasterProcessing2(b, &f, &p, &record);
  static_assert(sizeof(FieldRatioRecord) == 56, "seven doubles");
  return AnswerBytes(env, status, r, record, sizeof(FieldRatioRecord));
}

// The field on a filled page from the master's 56 bytes; a shorter block
// is refused.
JNIEXPORT jint JNICALL VKJNI_FN(UnStructuredFieldFilledProcessing)(JNIEnv* env, jobject, jobject rect, jobject out,
                                                                   jbyteArray master) {
  if (!rect || !out || !ArrayHolds(env, master, sizeof(FieldRatioRecord))) return kErrParam;
  RECT extent{}, found{};
  jint r = VKBASEJNI::ConvertFromVEXARect(env, rect, &extent);
  if (r != kOk) return r;
  FieldRatioRecord record{};
  env->GetByteArrayRegion(master, 0, sizeof record, reinterpret_cast<jbyte*>(&record));
  r = UnStructuredField_FilledProcessing2(&extent, &found, &record);
  if (r == kOk) r = VKBASEJNI::ConvertToVEXARect(env, &found, out);
  return r;
}

// ---- Forms identifier ---------------------------------------------------------------------

JNIEXPORT jlong JNICALL VKJNI_FN(clrFormsIdentifier)(JNIEnv*, jobject) {
  return HandleFromPointer(clr_FormsIdentifier());
}

JNIEXPORT jint JNICALL VKJNI_FN(clrfree)(JNIEnv*, jobject, jlong identifier) {
  FormsIdentifier* id = PointerFromHandle<FormsIdentifier>(identifier);
  if (!id) return kErrNull;
  clr_free(id);
  return kOk;
}

// clrAddMasterForm(long identifier, long list, boolean fieldFlag,
// VexaRect[] fields, int count): a full identifier (400 masters) is
// refused with -1.
JNIEXPORT jint JNICALL VKJNI_FN(clrAddMasterForm)(JNIEnv* env, jobject, jlong identifier, jlong list,
                                                  jboolean fieldFlag, jobjectArray fields, jint count) {
  FormsIdentifier* id = PointerFromHandle<FormsIdentifier>(identifier);
  if (!id) return kErrNull;
  RECT* rects = nullptr;
  const jint r = VKBASEJNI::AllocAndConvertFromVexaRectArray(env, fields, count, &rects, 0);
  vkip::ScopedBlock<RECT> owned(rects);
  if (r != kOk) return r;
  return clr_AddMasterForm(id, PointerFromHandle<VKImageList>(list), fieldFlag ? 1 : 0, rects, count);
}

// The bytes are checked against the array's own length.
JNIEXPORT jint JNICALL VKJNI_FN(clrAddMasterFormFromXMLData)(JNIEnv* env, jobject, jlong identifier, jlong list,
                                                             jbyteArray data) {
  FormsIdentifier* id = PointerFromHandle<FormsIdentifier>(identifier);
  VKImageList* images = PointerFromHandle<VKImageList>(list);
  if (!id || !images || !data) return kErrNull;
  const jsize length = env->GetArrayLength(data);
  PinnedArray<jbyte> bytes(env, data, PinMode::Discard);
  if (!bytes.ok()) return kErrNull;
  return AddMasterFormFromBytes(id, images, reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<uint64_t>(length));
}

// The master's bytes; the list is handed to DestroyImageList by the call.
JNIEXPORT jbyteArray JNICALL VKJNI_FN(clrGetMasterInfoAsByteArray)(JNIEnv* env, jobject, jlong identifier, jlong list,
                                                                   jboolean fieldFlag, jobjectArray fields, jint count,
                                                                   jintArray status) {
  if (!ArrayHolds(env, status, 1)) return nullptr;
  if (!identifier) {
    SetFirstElement<jint>(env, status, kErrNull);
    return nullptr;
  }
  RECT* rects = nullptr;
  jint r = VKBASEJNI::AllocAndConvertFromVexaRectArray(env, fields, count, &rects, 0);
  vkip::ScopedBlock<RECT> ownedRects(rects);
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  if (r == kOk)
    r = GetMasterFormBytes(PointerFromHandle<VKImageList>(list), fieldFlag ? 1 : 0, rects, count, &bytes, &length);
  return AnswerBytes(env, status, r, bytes, length);
}

JNIEXPORT jint JNICALL VKJNI_FN(clrGetMasterformsNumber)(JNIEnv*, jobject, jlong identifier) {
  return clr_GetMasterformsNumber(PointerFromHandle<FormsIdentifier>(identifier));
}

JNIEXPORT jlong JNICALL VKJNI_FN(AllocateIntIdentificationResult)(JNIEnv*, jobject) {
  return HandleFromPointer(VK_ALLOC_ZEROED(1, sizeof(IntIdentificationResult)));
}

JNIEXPORT jint JNICALL VKJNI_FN(FreeIntIdentificationResult)(JNIEnv*, jobject, jlong result) {
  auto* r = PointerFromHandle<IntIdentificationResult>(result);
  if (!r) return kErrNull;
  FreeIdentificationResult(r);
  VK_FREE(r);
  return kOk;
}

JNIEXPORT jint JNICALL VKJNI_FN(clrIdentify)(JNIEnv*, jobject, jlong identifier, jlong list, jlong result) {
  auto* r = PointerFromHandle<IntIdentificationResult>(result);
  if (!r) return kErrNull;
  clr_Identify(PointerFromHandle<FormsIdentifier>(identifier), PointerFromHandle<VKImageList>(list), r);
  return kOk;
}

// GetIntIdentificationResult(long result, int pageCount, Object out): the
// per-page arrays are copied with at most as many entries as they hold,
// the candidate flags with at most one per master slot.
JNIEXPORT jint JNICALL VKJNI_FN(GetIntIdentificationResult)(JNIEnv* env, jobject, jlong result, jint pageCount,
                                                            jobject out) {
  const auto* r = PointerFromHandle<IntIdentificationResult>(result);
  if (!r || !out) return kErrNull;
  if (pageCount < 1) return kOk;
  LocalRef cls(env, env->GetObjectClass(out));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  const jint pages = std::min(pageCount, PagesHeld(*r));
  const jint masters = std::min(pageCount, jint{kFormsMaxMasters});
  if (!VKBASEJNI::SetIntField(env, c, out, "MasterFormIdx", r->MasterFormIdx) ||
      !VKBASEJNI::SetLongField(env, c, out, "pMasterForm", HandleFromPointer(r->pMasterForm)))
    return kErrField;
  jint code = kOk;
  if (r->IsAlignmentFound) code = VKBASEJNI::SetIntArrayField(env, c, out, "IsAlignmentFound", r->IsAlignmentFound, pages);
  if (code == kOk && r->Scale) {
    LocalRef scale(env, env->NewFloatArray(pages));
    if (!scale.get()) {
      env->ExceptionClear();
      return kErrFail;
    }
    env->SetFloatArrayRegion(scale.as<jfloatArray>(), 0, pages, r->Scale);
    if (!VKBASEJNI::SetObjectField(env, c, out, "Scale", "[F", scale.get())) return kErrField;
  }
  if (code == kOk && r->HorizShift) code = VKBASEJNI::SetIntArrayField(env, c, out, "HorizShift", r->HorizShift, pages);
  if (code == kOk && r->VertShift) code = VKBASEJNI::SetIntArrayField(env, c, out, "VertShift", r->VertShift, pages);
  if (code == kOk && r->OtherCandidates)
    code = VKBASEJNI::SetByteArrayField(env, c, out, "OtherCandidates",
                                        reinterpret_cast<const jbyte*>(r->OtherCandidates), masters);
  if (code == kOk && r->OtherCandidates_IfFailed)
    code = VKBASEJNI::SetByteArrayField(env, c, out, "OtherCandidates_IfFailed",
                                        reinterpret_cast<const jbyte*>(r->OtherCandidates_IfFailed), masters);
  return code;
}

}  // extern "C"
