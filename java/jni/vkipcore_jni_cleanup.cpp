// Cleanup methods of the Java binding: dot, inverted-text, line, border,
// rake and hole-punch removal and edge smoothing, each reporting the items
// it removes to the managed DoCallback, the two auto-trim methods and the
// two blank-page methods.
//
// Every option object is read field by field into the engine's record on
// the stack. Output bitmaps and GDI regions named in long fields travel as
// whole 64-bit addresses. The removed area an engine leaves in the record is
// handed to the managed object as a kernel region value in _vexaregion (the
// caller releases it) and the GDI region itself is always released here.
#include "vkipcore_cleanup.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_pages.h"
#include "vkpaint.h"

namespace {

using namespace vkjni;

// The option object's class for the field reads; deleted on every path.
struct Options {
  Options(JNIEnv* env, jobject object)
      : env(env), object(object), cls(env, object ? env->GetObjectClass(object) : nullptr) {}
  jint Int(const char* name) const { return VKBASEJNI::GetIntField(env, klass(), object, name); }
  uint32_t Flags(const char* name) const { return static_cast<uint32_t>(Int(name)); }
  BitmapRecord* Bitmap(const char* name) const {
    return BitmapFromHandle(VKBASEJNI::GetLongField(env, klass(), object, name));
  }
  jclass klass() const { return cls.as<jclass>(); }

  JNIEnv* env;
  jobject object;
  LocalRef cls;
};

// The removed area left in the record: with store, its kernel region value
// (when nonzero) goes into the long field _vexaregion; a value the object
// cannot take is released again. The GDI region is released in every case.
void HandOverRemovedArea(const Options& o, HRGN region, bool store) {
  if (!region) return;
  uint32_t value = 0;
  if (store && RegionToKernelValue(region, &value, 0) == VKB_OK && value != 0 &&
      !VKBASEJNI::SetLongField(o.env, o.klass(), o.object, "_vexaregion",
                               static_cast<jlong>(static_cast<int32_t>(value))))
    ReleaseKernelValue(value);
  TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
  DeleteTrackedObject(region, __LINE__, __FILE__);
}

// A region handle carried in a managed long, and back.
HRGN RegionFromHandle(jlong handle) { return PointerFromHandle<VKRegion>(handle); }

// Both blank-page methods: the margins object's four int fields make the
// native record (the detector reads it only when its flags ask for the
// caller's margins); value[0] and then blank[0] are written on success.
jint BlankPage(JNIEnv* env, jlong bitmap, jbooleanArray blank, jintArray value, jobject margins, jint level,
               jint flags) {
  if (!margins) return kErrParam;
  Options o(env, margins);
  if (!o.klass()) return kErrFail;
  BlankPageMargins m{};
  m._uTopMargin = o.Flags("_uTopMargin");
  m._uBottomMargin = o.Flags("_uBottomMargin");
  m._uLeftMargin = o.Flags("_uLeftMargin");
  m._uRightMargin = o.Flags("_uRightMargin");
  if (!ArrayHolds(env, blank, 1) || !ArrayHolds(env, value, 1)) return kErrParam;
  int isBlank = 0, confidence = 0;
  const jint r = DetectBlankPage(BitmapFromHandle(bitmap), &isBlank, &confidence, &m, level,
                                 static_cast<uint32_t>(flags));
  if (r == kOk) {
    SetFirstElement<jint>(env, value, confidence);
    const jboolean b = static_cast<jboolean>(isBlank & 0xFF);
    env->SetBooleanArrayRegion(blank, 0, 1, &b);
  }
  return r;
}

}  // namespace

extern "C" {

// DotRemoveBitmap(long bitmap, Object options, Object callback, int flags).
// The export's own frame (reserved flags, the turn of views 5 to 8 and
// back, image access) runs around the engine; _vexaregion is set whatever
// the engine answered.
JNIEXPORT jint JNICALL VKJNI_FN(DotRemoveBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject options,
                                                 jobject callback, jint flags) {
  if (!options) return kErrParam;
  Options o(env, options);
  if (!o.klass()) return kErrFail;
  DotRemoveOptions rec{};
  rec.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
  rec._uFlags = o.Flags("_uFlags");
  rec._iMinDotWidth = o.Int("_iMinDotWidth");
  rec._iMinDotHeight = o.Int("_iMinDotHeight");
  rec._iMaxDotWidth = o.Int("_iMaxDotWidth");
  rec._iMaxDotHeight = o.Int("_iMaxDotHeight");
  rec._bitmapRegion = o.Bitmap("_bitmapRegion");
  rec._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
  ManagedCallback<ObjectCallback> cb;
  BindCallback(env, callback, kDotRemoveSignature, DotRemoveCallbackThunk, &cb);
  const jint r = V_DotRemoveBitmap(BitmapFromHandle(bitmap), &rec, cb.function, cb.userData(), flags);
  HandOverRemovedArea(o, rec._hRgn, true);
  return r;
}

// InvertedTextBitmap(long bitmap, Object options, Object callback, int
// flags): _vexaregion only on success.
JNIEXPORT jint JNICALL VKJNI_FN(InvertedTextBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject options,
                                                    jobject callback, jint flags) {
  if (!options) return kErrParam;
  Options o(env, options);
  if (!o.klass()) return kErrFail;
  InvertedTextOptions rec{};
  rec.recordSize = VKIP_INVERTED_TEXT_OPTIONS_SIZE;
  rec._uFlags = o.Flags("_uFlags");
  rec._iMinInvertWidth = o.Int("_iMinInvertWidth");
  rec._iMinInvertHeight = o.Int("_iMinInvertHeight");
  rec._iMinBlackPercent = o.Int("_iMinBlackPercent");
  rec._iMaxBlackPercent = o.Int("_iMaxBlackPercent");
  rec._bitmapRegion = o.Bitmap("_bitmapRegion");
  rec._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
  ManagedCallback<ObjectCallback> cb;
  BindCallback(env, callback, kInvertedTextSignature, InvertedTextCallbackThunk, &cb);
  const jint r = V_InvertedTextBitmap(BitmapFromHandle(bitmap), &rec, cb.function, cb.userData(), flags);
  HandOverRemovedArea(o, rec._hRgn, r == kOk);
  return r;
}

// LineRemoveBitmap(long bitmap, Object options, Object callback, int flags):
// _vexaregion only on success.
JNIEXPORT jint JNICALL VKJNI_FN(LineRemoveBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject options,
                                                  jobject callback, jint flags) {
  if (!options) return kErrParam;
  Options o(env, options);
  if (!o.klass()) return kErrFail;
  LineRemoveOptions rec{};
  rec.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  rec._uFlags = o.Flags("_uFlags");
  rec._iMinLineLength = o.Int("_iMinLineLength");
  rec._iMaxLineWidth = o.Int("_iMaxLineWidth");
  rec._iWall = o.Int("_iWall");
  rec._iMaxWallPercent = o.Int("_iMaxWallPercent");
  rec._iGapLength = o.Int("_iGapLength");
  rec._iVariance = o.Int("_iVariance");
  rec._uRemoveFlags = o.Flags("_uRemoveFlags");
  rec._bitmapRegion = o.Bitmap("_bitmapRegion");
  rec._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
  ManagedCallback<LineCallback> cb;
  BindCallback(env, callback, kLineRemoveSignature, LineRemoveCallbackThunk, &cb);
  const jint r = LineRemoveBitmapInternal(BitmapFromHandle(bitmap), &rec, cb.function, cb.userData(), flags, 0, 0,
                                          nullptr, nullptr);
  HandOverRemovedArea(o, rec._hRgn, r == kOk);
  return r;
}

// SmoothBitmap(long bitmap, Object options, Object callback, int flags):
// _vexaregion only on success.
JNIEXPORT jint JNICALL VKJNI_FN(SmoothBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject options,
                                              jobject callback, jint flags) {
  if (!options) return kErrParam;
  Options o(env, options);
  if (!o.klass()) return kErrFail;
  SmoothOptions rec{};
  rec.recordSize = VKIP_SMOOTH_OPTIONS_SIZE;
  rec._uFlags = o.Flags("_uFlags");
  rec._iLength = o.Int("_iLength");
  rec._bitmapRegion = o.Bitmap("_bitmapRegion");
  rec._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
  ManagedCallback<SmoothCallback> cb;
  BindCallback(env, callback, kSmoothSignature, SmoothCallbackThunk, &cb);
  const jint r = V_SmoothBitmap(BitmapFromHandle(bitmap), &rec, cb.function, cb.userData(), flags);
  HandOverRemovedArea(o, rec._hRgn, r == kOk);
  return r;
}

// BorderRemoveBitmap(long bitmap, Object options, Object callback, int
// flags): the GDI region of _hRgn goes in and, on success, the record's
// region comes back in _hRgn as it is (the caller's to delete).
JNIEXPORT jint JNICALL VKJNI_FN(BorderRemoveBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject options,
                                                    jobject callback, jint flags) {
  if (!options) return kErrParam;
  Options o(env, options);
  if (!o.klass()) return kErrFail;
  BorderRemoveOptions rec{};
  rec.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
  rec._uFlags = o.Flags("_uFlags");
  rec._uBorderToRemove = o.Flags("_uBorderToRemove");
  rec._iBorderPercent = o.Int("_iBorderPercent");
  rec._iWhiteNoiseLength = o.Int("_iWhiteNoiseLength");
  rec._iVariance = o.Int("_iVariance");
  rec._hRgn = RegionFromHandle(VKBASEJNI::GetLongField(env, o.klass(), options, "_hRgn"));
  rec._bitmapRegion = o.Bitmap("_bitmapRegion");
  rec._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
  ManagedCallback<BorderCallback> cb;
  BindCallback(env, callback, kBorderRemoveSignature, BorderRemoveCallbackThunk, &cb);
  const jint r = V_BorderRemoveBitmap(BitmapFromHandle(bitmap), &rec, cb.function, cb.userData(), flags);
  if (r == kOk) VKBASEJNI::SetLongField(env, o.klass(), options, "_hRgn", HandleFromPointer(rec._hRgn));
  return r;
}

// RakeRemoveBitmap(long bitmap, boolean useDefaults, Object options,
// VexaRect[] areas, Object callback, int flags): on the whole page, or
// inside each of the areas when they are given.
JNIEXPORT jint JNICALL VKJNI_FN(RakeRemoveBitmap)(JNIEnv* env, jobject, jlong bitmap, jboolean useDefaults,
                                                  jobject options, jobjectArray areas, jobject callback,
                                                  jint flags) {
  if (!options || bitmap == 0) return kErrParam;
  Options o(env, options);
  if (!o.klass()) return kErrFail;
  RakeRemoveOptions rec{};
  rec.nGaps = o.Int("nGaps");
  rec.nMaxMidteethLength = o.Int("nMaxMidteethLength");
  rec.nMaxSideteethLength = o.Int("nMaxSideteethLength");
  rec.nMaxWallPercent = o.Int("nMaxWallPercent");
  rec.nMaxWidth = o.Int("nMaxWidth");
  rec.nMinLength = o.Int("nMinLength");
  rec.nMinWallHeight = o.Int("nMinWallHeight");
  rec.nTeethSpacing = o.Int("nTeethSpacing");
  rec.nVariance = o.Int("nVariance");
  ManagedCallback<RakeCallback> cb;
  BindCallback(env, callback, kRakeRemoveSignature, RakeRemoveCallbackThunk, &cb);
  RECT* rects = nullptr;
  jint count = 0;
  if (areas) {
    count = env->GetArrayLength(areas);
    const int c = VKBASEJNI::AllocAndConvertFromVexaRectArray(env, areas, count, &rects, 0);
    if (c != kOk) return c;
  }
  const jint r = V_RakeRemoveBitmap(BitmapFromHandle(bitmap), useDefaults ? 1 : 0, &rec, rects, count,
                                    cb.function, cb.userData(), flags);
  if (rects) FreeMemory(rects, __LINE__, __FILE__);
  return r;
}

// HolePunchRemoveBitmap(long bitmap, Object options, Object callback, int
// flags): as DotRemoveBitmap; _vexaregion whatever the engine answered.
JNIEXPORT jint JNICALL VKJNI_FN(HolePunchRemoveBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject options,
                                                       jobject callback, jint flags) {
  if (!options) return kErrParam;
  Options o(env, options);
  if (!o.klass()) return kErrFail;
  HolePunchOptions rec{};
  rec.recordSize = VKIP_HOLE_PUNCH_OPTIONS_SIZE;
  rec._uFlags = o.Flags("_uFlags");
  rec._iMinHoleCount = o.Int("_iMinHoleCount");
  rec._iMaxHoleCount = o.Int("_iMaxHoleCount");
  rec._iMinHoleWidth = o.Int("_iMinHoleWidth");
  rec._iMinHoleHeight = o.Int("_iMinHoleHeight");
  rec._iMaxHoleWidth = o.Int("_iMaxHoleWidth");
  rec._iMaxHoleHeight = o.Int("_iMaxHoleHeight");
  rec._iLocation = o.Int("_iLocation");
  rec._pBitmapRegion = o.Bitmap("_pBitmapRegion");
  rec._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
  ManagedCallback<HoleCallback> cb;
  BindCallback(env, callback, kHolePunchSignature, HolePunchCallbackThunk, &cb);
  const jint r = V_HolePunchRemoveBitmap(BitmapFromHandle(bitmap), &rec, cb.function, cb.userData(), flags);
  HandOverRemovedArea(o, rec._hRgn, true);
  return r;
}

JNIEXPORT jint JNICALL VKJNI_FN(AutoTrimBitmap)(JNIEnv*, jobject, jlong bitmap, jint threshold, jint flags) {
  return V_AutoTrimBitmap(BitmapFromHandle(bitmap), threshold, flags);
}

// GetAutoTrimRect(long bitmap, int threshold, VexaRect rect, int flags):
// rect receives the content rectangle only on success.
JNIEXPORT jint JNICALL VKJNI_FN(GetAutoTrimRect)(JNIEnv* env, jobject, jlong bitmap, jint threshold, jobject rect,
                                                 jint flags) {
  if (!rect) return kErrParam;
  RECT box{};
  const jint r = V_GetAutoTrimRect(BitmapFromHandle(bitmap), threshold, &box, flags);
  if (r != kOk) return r;
  return VKBASEJNI::ConvertToVEXARect(env, &box, rect);
}

// BlankPageDetectorBitmapEx(long bitmap, boolean[] blank, int[] value,
// Object margins, int level, int flags).
JNIEXPORT jint JNICALL VKJNI_FN(BlankPageDetectorBitmapEx)(JNIEnv* env, jobject, jlong bitmap, jbooleanArray blank,
                                                           jintArray value, jobject margins, jint level, jint flags) {
  return BlankPage(env, bitmap, blank, value, margins, level, flags);
}

// BlankPageDetectorBitmap(long bitmap, boolean[] blank, int[] value, Object
// margins, int flags): the detector at level 50 (the native export uses 100).
JNIEXPORT jint JNICALL VKJNI_FN(BlankPageDetectorBitmap)(JNIEnv* env, jobject, jlong bitmap, jbooleanArray blank,
                                                         jintArray value, jobject margins, jint flags) {
  return BlankPage(env, bitmap, blank, value, margins, 50, flags);
}

}  // extern "C"
