// The managed zone tree of AutoZoneBitmap (see vkipcore_jni_zone_tree.h).
#include "vkipcore_jni_zone_tree.h"

#include <optional>

#include "vkipcore_jni_objects.h"

namespace vkjni {
namespace {

// Copies one zoning run from native memory into a managed result object through JNI calls and
// field writes. FillZoneTree builds a short-lived TreeWriter, whose Fill sends the counts first,
// then underlines and check boxes, then walks the zones; Zone writes the common fields and passes
// text and table zones on to Text or Table. Each zone step answers a Next value that steers the
// loop, while the code for the caller sits in answer_. Nothing is rolled back, so after a failure
// the result keeps what was already written.
constexpr const char kGetDataSig[] = "(I)Lvexakit/imageprocessing/core/VEXAZONEDATA;";
constexpr const char kTextDataSig[] = "Lvexakit/imageprocessing/core/TEXTZONEDATA;";
constexpr const char kTableDataSig[] = "Lvexakit/imageprocessing/core/TABLEZONEDATA;";

// Calls a void method when it exists; false when it threw.
template <typename... Args>
bool CallIfFound(JNIEnv* env, jobject object, jmethodID method, Args... args) {
  // A missing method counts as success, so callers can pass the looked-up ID unchecked and false
  // is left to mean that the call itself failed.
  return !method || CallVoid(env, object, method, args...);
}

// The index goes last here but first in CallWithIndexRect. Both can serve an all-int signature
// such as (IIIII)V, so JNI would not notice a swap; the managed method would just receive shifted
// numbers.
bool CallWithRect(JNIEnv* env, jobject object, jmethodID method, const RECT& r, jint index) {
  return CallIfFound(env, object, method, jint{r.left}, jint{r.top}, jint{r.right}, jint{r.bottom}, index);
}

template <typename... Args>
bool CallWithIndexRect(JNIEnv* env, jobject object, jmethodID method, const RECT& r, Args... indexes) {
  return CallIfFound(env, object, method, indexes..., jint{r.left}, jint{r.top}, jint{r.right}, jint{r.bottom});
}

// How the zone loop goes on after one zone.
enum class Next { Zone, StopOk, Fail };

class TreeWriter {
 public:
  TreeWriter(JNIEnv* env, const ZoneTreeSource& source) : env_(env), source_(source) {}

  ZoneTreeAnswer Fill(jobject result, jclass cls) {
    const jmethodID init = MethodOrNull(env_, cls, "Init", "(III)V");
    // Init receives all three counts before any setter below is called with an index.
    if (!CallIfFound(env_, result, init, jint{source_.count}, jint{source_.underlineCount},
                     jint{source_.checkBoxCount}))
      return Failed(kErrFail);
    VKBASEJNI::SetIntField(env_, cls, result, "_ditheringType", source_.ditheringType);
    VKBASEJNI::SetIntField(env_, cls, result, "_dotMatrixType", source_.dotMatrixType);
    // Both arrays are needed, since each round reads the rectangle and the type at the same index.
    if (source_.underlineTypes && source_.underlines) {
      const jmethodID setRect = MethodOrNull(env_, cls, "setRect", "(IIIII)V");
      const jmethodID setType = MethodOrNull(env_, cls, "setUnderlineType", "(II)V");
      for (int i = 0; i < source_.underlineCount; ++i) {
        if (!CallWithRect(env_, result, setRect, source_.underlines[i], jint{i}) ||
            !CallIfFound(env_, result, setType, jint{i}, jint{source_.underlineTypes[i]}))
          return Failed(kErrFail);
      }
    }
    if (source_.checkBoxes) {
      const jmethodID setBox = MethodOrNull(env_, cls, "setCheckBoxRect", "(IIIII)V");
      for (int i = 0; i < source_.checkBoxCount; ++i)
        if (!CallWithRect(env_, result, setBox, source_.checkBoxes[i], jint{i})) return Failed(kErrFail);
    }
    const jmethodID getData = MethodOrNull(env_, cls, "getData", kGetDataSig);
    if (!getData || !source_.zones) return answer_;
    for (int k = 0; k < source_.count; ++k) {
      const Next next = Zone(result, getData, k);
      // StopOk and Fail both leave the loop and differ only in answer_, which Fail has set and
      // StopOk leaves at kOk. If getData answers null for k = 2 of 5, zones 0 and 1 stay filled, 2
      // to 4 are not visited and the answer is still success.
      if (next != Next::Zone) break;
    }
    return answer_;
  }

 private:
  ZoneTreeAnswer Failed(jint code, bool codeIsResult = false) {
    answer_ = ZoneTreeAnswer{code, codeIsResult};
    return answer_;
  }
  Next Fail(jint code, bool codeIsResult = false) {
    Failed(code, codeIsResult);
    return Next::Fail;
  }

  Next Zone(jobject result, jmethodID getData, int k) {
    const VEXAZONEDATA& z = source_.zones[k];
    LocalRef zone(env_, env_->CallObjectMethod(result, getData, jint{k}));
    // The exception is tested before the null check, because a throwing getData gives no usable
    // object either and would otherwise pass for a normal end of the zones. It must also be
    // cleared before further JNI calls.
    if (env_->ExceptionCheck()) {
      env_->ExceptionClear();
      return Fail(kErrFail);
    }
    if (!zone.get()) return Next::StopOk;
    LocalRef zc(env_, env_->GetObjectClass(zone.get()));
    if (!zc.get()) return Fail(kErrFail, true);
    const jclass c = zc.as<jclass>();
    VKBASEJNI::SetIntField(env_, c, zone.get(), "_index", z._index);
    VKBASEJNI::SetIntField(env_, c, zone.get(), "_zoneType", z._zoneType);
    {
      // A zone object without a location rectangle gets a new one.
      LocalRef location(env_, VKBASEJNI::GetObjectField(env_, c, zone.get(), "_location", VKBJNI_RECT_SIG));
      // An existing rectangle is refilled in place, so the zone keeps the same location object.
      if (location.get()) {
        const jint r = VKBASEJNI::ConvertToVEXARect(env_, &z._location, location.get());
        if (r != kOk) return Fail(r);
      } else {
        LocalRef made(env_, VKBASEJNI::AllocAndConvertToVEXARect(env_, &z._location));
        if (!made.get()) return Fail(kErrFail);
        VKBASEJNI::SetObjectField(env_, c, zone.get(), "_location", VKBJNI_RECT_SIG, made.get());
      }
    }
    // _typeData is untyped, and _zoneType alone decides which record it is cast to.
    switch (z._zoneType) {
      case VKIP_ZONE_TEXT:
        return Text(zone.get(), c, static_cast<const TEXTZONEDATA*>(z._typeData));
      case VKIP_ZONE_TABLE:
        return Table(zone.get(), c, static_cast<const TABLEZONEDATA*>(z._typeData));
      default:
        return Next::Zone;
    }
  }

  Next Text(jobject zone, jclass c, const TEXTZONEDATA* data) {
    LocalRef text(env_, VKBASEJNI::GetObjectField(env_, c, zone, "_textZoneData", kTextDataSig));
    if (!text.get()) return Next::StopOk;
    if (!data) return Next::Zone;
    // The class and constructor are looked up once and kept for later text zones; rectClass_ stays
    // held as long as rectInit_ is used.
    if (!rectClass_) {
      rectClass_.emplace(env_, FindClassOrNull(env_, VKBJNI_RECT_CLASS));
      rectInit_ = MethodOrNull(env_, rectClass_->as<jclass>(), "<init>", "(IIII)V");
    }
    if (!rectClass_->get()) return Fail(kErrClass, true);
    if (!rectInit_) return Fail(kErrField);
    // A null _pieces with a _count of 5 gives n = 0: the text object then still gets Init, with 0
    // and an empty array.
    const int n = data->_pieces && data->_count > 0 ? data->_count : 0;
    LocalRef array(env_, env_->NewObjectArray(n, rectClass_->as<jclass>(), nullptr));
    if (env_->ExceptionCheck() || !array.get()) {
      env_->ExceptionClear();
      return Fail(kErrFail);
    }
    for (int i = 0; i < n; ++i) {
      // Normalizing works on a copy, so the native record stays as it was.
      RECT piece = data->_pieces[i];
      int l = 0, t = 0, r = 0, b = 0;
      VKBASEJNI::MyNormalizeRect(&piece, &l, &t, &r, &b);
      LocalRef box(env_, env_->NewObject(rectClass_->as<jclass>(), rectInit_, jint{l}, jint{t}, jint{r}, jint{b}));
      if (env_->ExceptionCheck() || !box.get()) {
        env_->ExceptionClear();
        return Fail(kErrFail);
      }
      env_->SetObjectArrayElement(array.as<jobjectArray>(), i, box.get());
    }
    LocalRef tc(env_, env_->GetObjectClass(text.get()));
    const jmethodID init = MethodOrNull(env_, tc.as<jclass>(), "Init", "(I[Lvexakit/VexaRect;)V");
    if (!CallIfFound(env_, text.get(), init, jint{n}, array.get())) return Fail(kErrFail);
    return Next::Zone;
  }

  Next Table(jobject zone, jclass c, const TABLEZONEDATA* data) {
    if (!data) return Next::StopOk;
    LocalRef table(env_, VKBASEJNI::GetObjectField(env_, c, zone, "_tableZoneData", kTableDataSig));
    if (!table.get()) return Next::StopOk;
    LocalRef tcRef(env_, env_->GetObjectClass(table.get()));
    if (!tcRef.get()) return Fail(kErrFail);
    const jclass tc = tcRef.as<jclass>();
    const jobject t = table.get();
    // The field receives the raw count but the copying uses the clamped one: a _cellsCount of -2
    // is stored as -2 and no cells are copied.
    const int cells = data->_cellsCount > 0 ? data->_cellsCount : 0;
    VKBASEJNI::SetIntField(env_, tc, t, "_cellsCount", data->_cellsCount);
    VKBASEJNI::SetIntField(env_, tc, t, "_rows", data->_rows);
    VKBASEJNI::SetIntField(env_, tc, t, "_columns", data->_columns);
    if (cells == 0) return Next::Zone;
    if (data->_cellTypes) {
      const jint r = VKBASEJNI::SetIntArrayField(env_, tc, t, "_cellTypes", data->_cellTypes, cells);
      if (r != kOk) return Fail(r);
    }
    if (data->_insideCellsNumber) {
      const jint r = VKBASEJNI::SetIntArrayField(env_, tc, t, "_insideCellsNumber", data->_insideCellsNumber, cells);
      if (r != kOk) return Fail(r);
    }
    const jmethodID setCell = MethodOrNull(env_, tc, "setCellRect", "(IIIII)V");
    // Without setCellRect the bounds and inside cells are left out too, as they share the loop
    // below.
    if (!setCell) return Next::Zone;
    const jmethodID setBounds = data->_boundsToDraw ? MethodOrNull(env_, tc, "setBoundsToDraw", "(IIIII)V") : nullptr;
    const bool inside = data->_insideCellsNumber && data->_insideCells;
    const jmethodID setInside = inside ? MethodOrNull(env_, tc, "setInsideCellRect", "(IIIIII)V") : nullptr;
    for (int i = 0; i < cells; ++i) {
      if (data->_cells && !CallWithIndexRect(env_, t, setCell, data->_cells[i], jint{i})) return Fail(kErrFail);
      if (setBounds && !CallWithIndexRect(env_, t, setBounds, data->_boundsToDraw[i], jint{i})) return Fail(kErrFail);
      if (!setInside || !data->_insideCells[i]) continue;
      // With inside counts {0, 2}, cell 0 makes no call and cell 1 makes two, with the index pairs
      // (1, 0) and (1, 1).
      for (int j = 0; j < data->_insideCellsNumber[i]; ++j)
        if (!CallWithIndexRect(env_, t, setInside, data->_insideCells[i][j], jint{i}, jint{j}))
          return Fail(kErrFail);
    }
    return Next::Zone;
  }

  JNIEnv* env_;
  // Held by reference, so the source must outlive the writer.
  const ZoneTreeSource& source_;
  ZoneTreeAnswer answer_{};
  std::optional<LocalRef> rectClass_;  // looked up at the first text zone
  jmethodID rectInit_ = nullptr;
};

}  // namespace

ZoneTreeAnswer FillZoneTree(JNIEnv* env, jobject result, jclass cls, const ZoneTreeSource& source) {
  TreeWriter writer(env, source);
  return writer.Fill(result, cls);
}

}  // namespace vkjni
