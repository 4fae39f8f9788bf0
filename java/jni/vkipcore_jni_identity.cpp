// Identity document, cheque and invoice methods of the Java binding: MICR
// and CMC-7 code lines, cheque cleaning, machine-readable zones, ID and
// credit cards, business cards, country flags, form-field cleaning and
// invoice rows.
//
// The methods that answer an object report their code in status[0] and
// answer null on failure; an absent or empty status array is refused before
// anything runs (null, nothing written). Counts read from managed objects
// are tested against the arrays they describe before anything is copied.
#include <algorithm>
#include <cstddef>

#include "vkipcore_cards.h"
#include "vkipcore_codelines.h"
#include "vkipcore_frame.h"
#include "vkipcore_invoice.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_jni_objects.h"

namespace {

using namespace vkjni;

constexpr const char kZoneClass[] = "vexakit/imageprocessing/core/IDZoneInfo";
constexpr const char kCharClass[] = "vexakit/imageprocessing/core/IDCharInfo";
constexpr const char kTableClass[] = "vexakit/imageprocessing/core/InVoiceTableInfo";
constexpr const char kColumnClass[] = "vexakit/imageprocessing/core/InVoiceColumnBoundaries";
constexpr const char kResultClass[] = "vexakit/imageprocessing/core/InVoiceResultStruct";
constexpr const char kRowClass[] = "vexakit/imageprocessing/core/InVoiceRowResult";

// A zone list released on every path.
struct ZoneListHolder {
  CardZoneList list{};
  ~ZoneListHolder() { FreeZoneList(&list); }
};

// Builds the IDZoneInfo array of the zones that are not deleted; *code
// receives 1 or the failure.
jobjectArray BuildZones(JNIEnv* env, const CardZoneList& list, jint* code) {
  LocalRef zoneClass(env, FindClassOrNull(env, kZoneClass));
  LocalRef charClass(env, FindClassOrNull(env, kCharClass));
  const jmethodID zoneInit = MethodOrNull(env, zoneClass.as<jclass>(), "<init>", "(ILvexakit/VexaRect;IIIIII)V");
  const jmethodID addChar =
      MethodOrNull(env, zoneClass.as<jclass>(), "addCharInfo", "(Lvexakit/imageprocessing/core/IDCharInfo;)V");
  const jmethodID charInit = MethodOrNull(env, charClass.as<jclass>(), "<init>", "(ILvexakit/VexaRect;)V");
  if (!zoneInit) {
    *code = kErrClass;
    return nullptr;
  }
  const int count = list.zones ? list._outRCCount : 0;
  jsize kept = 0;
  for (int z = 0; z < count; ++z) kept += list.zones[z]._isDeleted == 0;
  jobjectArray out = env->NewObjectArray(kept, zoneClass.as<jclass>(), nullptr);
  if (!out) {
    env->ExceptionClear();
    *code = kErrFail;
    return nullptr;
  }
  *code = kOk;
  const ValueClasses values(env);
  jsize next = 0;
  for (int z = 0; z < count; ++z) {
    const IDCardZoneInfo& info = list.zones[z];
    if (info._isDeleted) continue;
    LocalRef rect(env, values.NewRect(info._mainRC));
    LocalRef zone(env, rect.get() ? env->NewObject(zoneClass.as<jclass>(), zoneInit, jint{0}, rect.get(),
                                                   jint{info._charsCount}, jint{info._allBlobsCount},
                                                   jint{info._estimatedCharsNumbers_plusMerged},
                                                   jint{info._mergedLettersCount},
                                                   jint{info._disconnectedLettersCount}, jint{0})
                                  : nullptr);
    if (env->ExceptionCheck() || !zone.get()) {
      env->ExceptionClear();
      *code = kErrFail;
      break;
    }
    env->SetObjectArrayElement(out, next++, zone.get());
    if (!charInit || !addChar || !info._chars) continue;
    for (int c = 0; c < info._charsCount && *code == kOk; ++c) {
      LocalRef box(env, values.NewRect(info._chars[c]._rc));
      LocalRef character(env, box.get() ? env->NewObject(charClass.as<jclass>(), charInit,
                                                         jint{info._chars[c]._status}, box.get())
                                        : nullptr);
      if (env->ExceptionCheck() || !character.get() || !CallVoid(env, zone.get(), addChar, character.get())) {
        env->ExceptionClear();
        *code = kErrFail;
      }
    }
    if (*code != kOk) break;
  }
  if (*code != kOk) {
    env->DeleteLocalRef(out);
    return nullptr;
  }
  return out;
}

// ---- Business cards --------------------------------------------------------------

// Field ids of one managed class, looked up once for the many objects of a
// zone tree and again only when an object of another class comes.
template <size_t N>
class FieldIds {
 public:
  explicit FieldIds(JNIEnv* env) : env_(env) {}
  ~FieldIds() {
    if (looked_) env_->DeleteLocalRef(looked_);
  }
  FieldIds(const FieldIds&) = delete;
  FieldIds& operator=(const FieldIds&) = delete;

  // False when cls lacks one of the fields.
  bool For(jclass cls, const char* const (&names)[N], const char* signature) {
    if (looked_ && env_->IsSameObject(looked_, cls)) return found_;
    if (looked_) env_->DeleteLocalRef(looked_);
    looked_ = static_cast<jclass>(env_->NewLocalRef(cls));
    found_ = true;
    for (size_t k = 0; k < N && found_; ++k) {
      id[k] = env_->GetFieldID(cls, names[k], signature);
      if (env_->ExceptionCheck()) {
        env_->ExceptionClear();
        found_ = false;
      }
    }
    return found_;
  }

  jfieldID id[N] = {};

 private:
  JNIEnv* env_;
  jclass looked_ = nullptr;
  bool found_ = false;
};

constexpr const char* kZoneInts[14] = {"_isDeleted",
                                       "_overlapedZone",
                                       "_charsCount",
                                       "_estimatedCharsNumbers_plusMerged",
                                       "_mergedLettersCount",
                                       "_disconnectedLettersCount",
                                       "_allBlobsCount",
                                       "_polygonPointSCount",
                                       "_verticalShift",
                                       "_minH",
                                       "_maxH",
                                       "_charsCountAroundMedian",
                                       "_medianCharHeights",
                                       "_oddCharsHeight"};
constexpr int32_t IDCardZoneInfo::*kZoneIntMembers[14] = {
    &IDCardZoneInfo::_isDeleted,          &IDCardZoneInfo::_overlapedZone,
    &IDCardZoneInfo::_charsCount,         &IDCardZoneInfo::_estimatedCharsNumbers_plusMerged,
    &IDCardZoneInfo::_mergedLettersCount, &IDCardZoneInfo::_disconnectedLettersCount,
    &IDCardZoneInfo::_allBlobsCount,      &IDCardZoneInfo::_polygonPointSCount,
    &IDCardZoneInfo::_verticalShift,      &IDCardZoneInfo::_minH,
    &IDCardZoneInfo::_maxH,               &IDCardZoneInfo::_charsCountAroundMedian,
    &IDCardZoneInfo::_medianCharHeights,  &IDCardZoneInfo::_oddCharsHeight};
constexpr const char* kZoneRects[2] = {"_mainRC", "_mainRCExcludeOddCharsHeights"};
constexpr const char* kZoneRatio[1] = {"_oneCharsHightRatio"};
constexpr const char* kCharInts[5] = {"_height", "_width", "_isAroundTextLineMedianHeight", "_fontWidth", "_status"};
constexpr int32_t IDCardCharInfo::*kCharIntMembers[5] = {
    &IDCardCharInfo::_height, &IDCardCharInfo::_width, &IDCardCharInfo::_isAroundTextLineMedianHeight,
    &IDCardCharInfo::_fontWidth, &IDCardCharInfo::_status};
constexpr const char* kCharRect[1] = {"_rc"};
constexpr const char* kCharRatio[1] = {"_w2HRatio"};

// Writes r into the VexaRect field of object (a new VexaRect when it holds
// null).
jint PutRect(JNIEnv* env, jobject object, jfieldID field, const RECT& r, const ValueClasses& values) {
  LocalRef held(env, env->GetObjectField(object, field));
  if (held.get()) return values.WriteRect(r, held.get());
  LocalRef made(env, values.NewRect(r));
  if (!made.get()) return kErrFail;
  env->SetObjectField(object, field, made.get());
  return kOk;
}

// The zone tree of a business card into the managed result: the list's
// four fields, then (with zones) initResults, and per zone initZoneInfo,
// its fields, its characters' fields and setPolygonPoint for each point.
jint WriteCardZones(JNIEnv* env, jobject result, const CardZoneList& list) {
  LocalRef cls(env, env->GetObjectClass(result));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  const int count = list.zones ? list._outRCCount : 0;
  if (!VKBASEJNI::SetIntField(env, c, result, "_outRCCount", count) ||
      !VKBASEJNI::SetIntField(env, c, result, "_needDeskew", list._needDeskew) ||
      !VKBASEJNI::SetIntField(env, c, result, "_isRotated", list._isRotated) ||
      !VKBASEJNI::SetFloatField(env, c, result, "_deskewRatio", list._deskewRatio))
    return kErrField;
  const jmethodID initResults = MethodOrNull(env, c, "initResults", "(I)V");
  const jmethodID initZone = MethodOrNull(env, c, "initZoneInfo", "(III)V");
  const jmethodID getZone =
      MethodOrNull(env, c, "getCardZoneInfo", "(I)Lvexakit/imageprocessing/core/IDCardZoneInfo;");
  const jmethodID getChar =
      MethodOrNull(env, c, "getCardCharInfo", "(II)Lvexakit/imageprocessing/core/IDCardCharInfo;");
  const jmethodID setPoint = MethodOrNull(env, c, "setPolygonPoint", "(IIII)V");
  if (!initResults || !initZone || !getZone || !getChar || !setPoint) return kErrFail;
  if (count == 0) return kOk;
  if (!CallVoid(env, result, initResults, jint{count})) return kErrFail;
  const ValueClasses values(env);
  FieldIds<14> zoneInts(env);
  FieldIds<2> zoneRects(env);
  FieldIds<1> zoneRatio(env);
  FieldIds<5> charInts(env);
  FieldIds<1> charRect(env);
  FieldIds<1> charRatio(env);
  for (int i = 0; i < count; ++i) {
    const IDCardZoneInfo& z = list.zones[i];
    const int chars = z._chars ? std::max(z._charsCount, 0) : 0;
    const int points = z._polygonPoints ? std::max(z._polygonPointSCount, 0) : 0;
    if (!CallVoid(env, result, initZone, jint{i}, jint{chars}, jint{points})) return kErrFail;
    LocalRef zone(env, CallForObject(env, result, getZone, jint{i}));
    if (!zone.get()) return kErrFail;
    {
      LocalRef zc(env, env->GetObjectClass(zone.get()));
      if (!zc.get()) return kErrFail;
      const jclass k = zc.as<jclass>();
      if (!zoneInts.For(k, kZoneInts, "I") || !zoneRects.For(k, kZoneRects, VKBJNI_RECT_SIG) ||
          !zoneRatio.For(k, kZoneRatio, "F"))
        return kErrField;
    }
    env->SetFloatField(zone.get(), zoneRatio.id[0], z._oneCharsHightRatio);
    jint r = PutRect(env, zone.get(), zoneRects.id[0], z._mainRC, values);
    if (r == kOk) r = PutRect(env, zone.get(), zoneRects.id[1], z._mainRCExcludeOddCharsHeights, values);
    if (r != kOk) return r;
    for (int k = 0; k < 14; ++k) env->SetIntField(zone.get(), zoneInts.id[k], z.*kZoneIntMembers[k]);
    for (int j = 0; j < chars; ++j) {
      const IDCardCharInfo& ch = z._chars[j];
      LocalRef character(env, CallForObject(env, result, getChar, jint{i}, jint{j}));
      if (!character.get()) return kErrFail;
      {
        LocalRef cc(env, env->GetObjectClass(character.get()));
        if (!cc.get()) return kErrFail;
        const jclass k = cc.as<jclass>();
        if (!charInts.For(k, kCharInts, "I") || !charRect.For(k, kCharRect, VKBJNI_RECT_SIG) ||
            !charRatio.For(k, kCharRatio, "F"))
          return kErrField;
      }
      env->SetFloatField(character.get(), charRatio.id[0], ch._w2HRatio);
      r = PutRect(env, character.get(), charRect.id[0], ch._rc, values);
      if (r != kOk) return r;
      for (int k = 0; k < 5; ++k) env->SetIntField(character.get(), charInts.id[k], ch.*kCharIntMembers[k]);
    }
    for (int j = 0; j < points; ++j) {
      if (!CallVoid(env, result, setPoint, jint{i}, jint{j}, jint{z._polygonPoints[2 * j]},
                    jint{z._polygonPoints[2 * j + 1]}))
        return kErrFail;
    }
  }
  return kOk;
}

// Invoice tables: the native description built from the managed one. The
// index and range blocks are the holder's.
struct InvoiceTable {
  InVoiceTableInfo info{};
  vkip::ScopedBlock<int32_t> indexes;
  vkip::ScopedBlock<InVoiceColumnBoundaries> ranges;
};

jint ReadInvoiceTable(JNIEnv* env, jobject table, InvoiceTable* out) {
  LocalRef cls(env, env->GetObjectClass(table));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  {
    LocalRef header(env, VKBASEJNI::GetObjectField(env, c, table, "_headerZone", VKBJNI_RECT_SIG));
    if (!header.get()) return kErrFail;
    const jint r = VKBASEJNI::ConvertFromVEXARect(env, header.get(), &out->info._headerZone);
    if (r != kOk) return r;
  }
  const jint columns = VKBASEJNI::GetIntField(env, c, table, "_columnsCount");
  const jint marks = VKBASEJNI::GetIntField(env, c, table, "_omrFieldsCount");
  out->info._columnsCount = columns;
  out->info._mainIDIdx = VKBASEJNI::GetIntField(env, c, table, "_mainIDIdx");
  out->info._omrFieldsCount = marks;
  if (columns < 0 || marks < 0) return kErrParam;
  if (marks != 0) {
    out->indexes.reset(VK_ALLOC(static_cast<size_t>(marks), sizeof(int32_t)));
    if (!out->indexes) return kErrFail;
    // An index array shorter than its count is refused here (-13).
    const jint r = VKBASEJNI::GetAndCopyIntArrayField(env, c, table, "_omrFielsIndcies", out->indexes.get(), marks);
    if (r != kOk) return r;
    out->info._omrFielsIndcies = out->indexes.get();
  }
  if (columns != 0) {
    LocalRef boundaries(env, VKBASEJNI::GetObjectField(env, c, table, "_columnsBoundary",
                                                       "[Lvexakit/imageprocessing/core/InVoiceColumnBoundaries;"));
    if (!boundaries.get()) return kErrFail;
    if (!ArrayHolds(env, boundaries.as<jarray>(), columns)) return kErrParam;
    out->ranges.reset(VK_ALLOC(static_cast<size_t>(columns), sizeof(InVoiceColumnBoundaries)));
    if (!out->ranges) return kErrFail;
    for (jint i = 0; i < columns; ++i) {
      LocalRef element(env, env->GetObjectArrayElement(boundaries.as<jobjectArray>(), i));
      if (!element.get()) return kErrParam;
      LocalRef ec(env, env->GetObjectClass(element.get()));
      if (!ec.get()) return kErrFail;
      out->ranges[static_cast<size_t>(i)]._start = VKBASEJNI::GetIntField(env, ec.as<jclass>(), element.get(), "_start");
      out->ranges[static_cast<size_t>(i)]._end = VKBASEJNI::GetIntField(env, ec.as<jclass>(), element.get(), "_end");
    }
    out->info._columnsBoundary = out->ranges.get();
  }
  return kOk;
}

// Hands the rows to the managed result through its initData and the row
// objects' initData, setDataElement and setOmrFields. A result class
// without initData(int) receives _rowsNumber only.
jint WriteInvoiceRows(JNIEnv* env, jobject result, const InVoiceResultStruct& rows) {
  LocalRef cls(env, env->GetObjectClass(result));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  if (!VKBASEJNI::SetIntField(env, c, result, "_rowsNumber", rows._rowsNumber)) return kErrField;
  const jmethodID init = MethodOrNull(env, c, "initData", "(I)V");
  if (!init) return kOk;
  if (!CallVoid(env, result, init, jint{rows._rowsNumber})) return kErrFail;
  LocalRef rowClass(env, FindClassOrNull(env, kRowClass));
  const jclass rc = rowClass.as<jclass>();
  const jmethodID rowInit = MethodOrNull(env, rc, "initData", "(Lvexakit/VexaRect;IIZ)V");
  const jmethodID setElement = MethodOrNull(env, rc, "setDataElement", "(ILvexakit/VexaRect;IZ)V");
  const jmethodID setMark = MethodOrNull(env, rc, "setOmrFields", "(ILvexakit/VexaRect;I)V");
  if (!rowInit || !setElement || !setMark) return kErrFail;
  LocalRef array(env, VKBASEJNI::GetObjectField(env, c, result, "_rowsInfo",
                                                "[Lvexakit/imageprocessing/core/InVoiceRowResult;"));
  if (!array.get()) return kOk;
  const ValueClasses values(env);
  // Rows beyond the array that initData left are not written.
  const jsize n = std::min<jsize>(rows._rowsNumber, env->GetArrayLength(array.as<jarray>()));
  for (jsize i = 0; i < n; ++i) {
    LocalRef row(env, env->GetObjectArrayElement(array.as<jobjectArray>(), i));
    if (!row.get()) continue;
    const InVoiceRowResult& r = rows._rowsInfo[i];
    LocalRef bounds(env, values.NewRect(r._bounds));
    if (!bounds.get() || !CallVoid(env, row.get(), rowInit, bounds.get(), jint{r._cellsCount}, jint{r._omrCount},
                                   static_cast<jboolean>(r._outsideTable ? JNI_TRUE : JNI_FALSE)))
      return kErrFail;
    for (int j = 0; j < r._cellsCount; ++j) {
      LocalRef cell(env, values.NewRect(r._cellRects[j]));
      if (!cell.get() || !CallVoid(env, row.get(), setElement, jint{j}, cell.get(), jint{r._cellColumns[j]},
                                   static_cast<jboolean>(r._cellFlags && r._cellFlags[j] ? JNI_TRUE : JNI_FALSE)))
        return kErrFail;
    }
    for (int j = 0; j < r._omrCount; ++j) {
      LocalRef mark(env, values.NewRect(r._omrRects[j]));
      if (!mark.get() || !CallVoid(env, row.get(), setMark, jint{j}, mark.get(), jint{r._omrColumns[j]}))
        return kErrFail;
    }
  }
  return kOk;
}

}  // namespace

extern "C" {

// ---- Code lines -------------------------------------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(MICRDetection)(JNIEnv* env, jobject, jlong bitmap, jobject search, jobject out,
                                               jint flags) {
  if (!search || !out) return kErrParam;
  RECT area{}, line{};
  jint r = VKBASEJNI::ConvertFromVEXARect(env, search, &area);
  if (r != kOk) return r;
  r = V_MICRDetectionEXT(BitmapFromHandle(bitmap), &area, &line, nullptr, nullptr, flags);
  if (r != kOk) return r;
  return VKBASEJNI::ConvertToVEXARect(env, &line, out);
}

// The code line into out and its characters as a new VexaRect array (null
// when none were found, with status[0] 1).
JNIEXPORT jobject JNICALL VKJNI_FN(MICRDetectionEXT)(JNIEnv* env, jobject, jlong bitmap, jobject search, jobject out,
                                                     jint flags, jintArray status) {
  if (!ArrayHolds(env, status, 1)) return nullptr;
  if (!search || !out) {
    SetFirstElement<jint>(env, status, kErrParam);
    return nullptr;
  }
  RECT area{}, line{};
  RECT* characters = nullptr;
  int count = 0;
  jobjectArray array = nullptr;
  jint r = VKBASEJNI::ConvertFromVEXARect(env, search, &area);
  if (r == kOk) r = V_MICRDetectionEXT(BitmapFromHandle(bitmap), &area, &line, &characters, &count, flags);
  vkip::ScopedBlock<RECT> owned(characters);
  if (r == kOk) r = VKBASEJNI::ConvertToVEXARect(env, &line, out);
  if (r == kOk && count >= 1 && characters) r = VKBASEJNI::ConvertToVexaRectArray(env, characters, count, &array);
  SetFirstElement<jint>(env, status, r);
  return r == kOk ? array : nullptr;
}

// MRZDetectionEx(long bitmap, Object mrz, int flags): rcROI and uFlags are
// read; rcMRZZone, nOrientationAngle and bVerticallyFlipped are written
// when a zone search ran.
JNIEXPORT jint JNICALL VKJNI_FN(MRZDetectionEx)(JNIEnv* env, jobject, jlong bitmap, jobject mrz, jint flags) {
  if (!mrz) return kErrParam;
  LocalRef cls(env, env->GetObjectClass(mrz));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  MrzDetectionRecord record{};
  record.size = sizeof(MrzDetectionRecord);
  jint r = VKBASEJNI::GetRectField(env, c, mrz, "rcROI", &record.rcROI);
  if (r != kOk) return r;
  record.uFlags = static_cast<uint32_t>(VKBASEJNI::GetIntField(env, c, mrz, "uFlags"));
  if (flags != 0) return kErrParam;
  r = DetectMrz(BitmapFromHandle(bitmap), &record.rcMRZZone, record.rcROI, &record.nOrientationAngle);
  if (r != kOk) return r;
  r = VKBASEJNI::SetRectField(env, c, mrz, "rcMRZZone", &record.rcMRZZone);
  if (r != kOk) return r;
  r = SetterCode(VKBASEJNI::SetIntField(env, c, mrz, "nOrientationAngle", record.nOrientationAngle));
  if (r != kOk) return r;
  return SetterCode(VKBASEJNI::SetBooleanField(env, c, mrz, "bVerticallyFlipped",
                                               record.bVerticallyFlipped ? JNI_TRUE : JNI_FALSE));
}

JNIEXPORT jint JNICALL VKJNI_FN(CMC7Detection)(JNIEnv* env, jobject, jlong bitmap, jobject out, jint flags) {
  if (!out) return kErrParam;
  RECT line{};
  const jint r = V_CMC7Detection(BitmapFromHandle(bitmap), &line, flags);
  if (r != kOk) return r;
  VKBASEJNI::ConvertToVEXARect(env, &line, out);
  return kOk;
}

JNIEXPORT jint JNICALL VKJNI_FN(CleanImageForBankChecks)(JNIEnv*, jobject, jlong bitmap) {
  return V_CleanImageForBankChecks(BitmapFromHandle(bitmap));
}

// ---- Cards, flags and fields --------------------------------------------------------

// IDCardZoning(long bitmap, int smallest, int largest, boolean boxSwitch,
// boolean reservedSwitch, VexaRect box, boolean cleanUp, int[] status): the
// zones not deleted as IDZoneInfo objects with their characters. With
// cleanUp the zones are cleaned around whatever the zoning answered, and
// the clean-up's answer stands for both.
JNIEXPORT jobject JNICALL VKJNI_FN(IDCardZoning)(JNIEnv* env, jobject, jlong bitmap, jint smallest, jint largest,
                                                 jboolean boxSwitch, jboolean reservedSwitch, jobject box,
                                                 jboolean cleanUp, jintArray status) {
  if (!ArrayHolds(env, status, 1)) return nullptr;
  BitmapRecord* page = BitmapFromHandle(bitmap);
  ZoneListHolder zones;
  RECT boxRect{};
  jint r = V_IDCardZoning(page, smallest, largest, boxSwitch ? 1 : 0, reservedSwitch ? 1 : 0, &zones.list, &boxRect);
  if (cleanUp) r = CleanUpInBetweenNoises(page, &zones.list);
  jobjectArray array = nullptr;
  if (r == kOk) r = VKBASEJNI::ConvertToVEXARect(env, &boxRect, box);
  if (r == kOk) array = BuildZones(env, zones.list, &r);
  SetFirstElement<jint>(env, status, r);
  return array;
}

// BusinessCardZoning(long bitmap, int minSize, int maxSize, Object result,
// int[] value, int flags, boolean cleanUp): the zones, deleted ones
// included, into result (a CardZoneList or any class with its fields and
// methods). value[0] goes in as the median height and comes back once the
// zoning (and with cleanUp the clean-up) answered 1; without value the
// zoning gets an int that starts at 0. An empty value array is refused.
JNIEXPORT jint JNICALL VKJNI_FN(BusinessCardZoning)(JNIEnv* env, jobject, jlong bitmap, jint minSize, jint maxSize,
                                                    jobject result, jintArray value, jint flags, jboolean cleanUp) {
  if (!result) return kErrParam;
  if (value && !ArrayHolds(env, value, 1)) return kErrParam;
  jint median = 0;
  if (value) env->GetIntArrayRegion(value, 0, 1, &median);
  BitmapRecord* page = BitmapFromHandle(bitmap);
  ZoneListHolder zones;
  int height = median;
  jint r = V_BusinessCardZoning(page, minSize, maxSize, &zones.list, &height, flags);
  if (r == kOk && cleanUp) r = CleanUpInBetweenNoises(page, &zones.list);
  if (r != kOk) return r;
  if (value) SetFirstElement<jint>(env, value, jint{height});
  return WriteCardZones(env, result, zones.list);
}

// The payment-card number line into out; 1 even when out cannot be written.
// flags is not read.
JNIEXPORT jint JNICALL VKJNI_FN(CreditCardDetection)(JNIEnv* env, jobject, jlong bitmap, jobject out, jint) {
  if (!out) return kErrParam;
  RECT line{};
  const jint r = DetectCreditCard(BitmapFromHandle(bitmap), &line);
  if (r != kOk) return r;
  VKBASEJNI::ConvertToVEXARect(env, &line, out);
  return kOk;
}

// DetectCountryFlag(long bitmap, VexaRect flag, int referenceArea, int[]
// status): the flag rectangle (searched when empty) back into flag and the
// emblem rectangles as a new VexaRect array.
JNIEXPORT jobject JNICALL VKJNI_FN(DetectCountryFlag)(JNIEnv* env, jobject, jlong bitmap, jobject flag,
                                                      jint referenceArea, jintArray status) {
  if (!ArrayHolds(env, status, 1)) return nullptr;
  RECT area{};
  RECT* emblems = nullptr;
  int count = 0;
  jobjectArray array = nullptr;
  jint r = VKBASEJNI::ConvertFromVEXARect(env, flag, &area);
  if (r == kOk) r = V_DetectCountryFlag(BitmapFromHandle(bitmap), &area, &emblems, &count, referenceArea);
  vkip::ScopedBlock<RECT> owned(emblems);
  if (r == kOk) r = VKBASEJNI::ConvertToVEXARect(env, &area, flag);
  if (r == kOk && count > 0 && emblems) r = VKBASEJNI::ConvertToVexaRectArray(env, emblems, count, &array);
  SetFirstElement<jint>(env, status, r);
  return r == kOk ? array : nullptr;
}

JNIEXPORT jint JNICALL VKJNI_FN(CleanUpFormRecognitionField)(JNIEnv* env, jobject, jlong bitmap, jbooleanArray value) {
  if (!ArrayHolds(env, value, 1)) return kErrParam;
  jboolean element = JNI_FALSE;
  env->GetBooleanArrayRegion(value, 0, 1, &element);
  int isText = element ? 1 : 0;
  const jint r = V_CleanUpFormRecognitionField(BitmapFromHandle(bitmap), &isText);
  if (r == kOk) {
    element = isText ? JNI_TRUE : JNI_FALSE;
    env->SetBooleanArrayRegion(value, 0, 1, &element);
  }
  return r;
}

// ---- Invoices ------------------------------------------------------------------------

// InvoiceSgmenter(long bitmap, Object table, Object result): the table's
// counts must match its arrays (-13), then the rows go into result.
JNIEXPORT jint JNICALL VKJNI_FN(InvoiceSgmenter)(JNIEnv* env, jobject, jlong bitmap, jobject table, jobject result) {
  if (!table || !result) return kErrParam;
  for (const char* name : {kTableClass, kColumnClass, kResultClass, kRowClass}) {
    LocalRef c(env, FindClassOrNull(env, name));
    if (!c.get()) return kErrFail;
  }
  InvoiceTable native;
  jint r = ReadInvoiceTable(env, table, &native);
  if (r != kOk) return r;
  InVoiceResultStruct rows{};
  r = V_InvoiceSegmenter(BitmapFromHandle(bitmap), &native.info, &rows);
  if (r == kOk) r = WriteInvoiceRows(env, result, rows);
  FreeInvoiceResult(&rows);
  return r;
}

}  // extern "C"
