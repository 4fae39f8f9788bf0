// Automatic zoning methods of the Java binding: AutoZoneBitmap runs a
// zoning engine and hands its zones, underlines and check boxes to the
// managed result; GetBitmapBackgroundColor answers one managed colour per
// rectangle; BasicOrientation.
#include <cstdint>

#include "vkipcore_jni_frame.h"
#include "vkipcore_jni_objects.h"
#include "vkipcore_jni_zone_tree.h"
#include "vkipcore_zoning_advanced.h"
#include "vkipcore_zones.h"

namespace {

using namespace vkjni;

void Free(void* p) {
  if (p) FreeMemory(p, __LINE__, __FILE__);
}

// Everything a zoning run hands back, released on every path. A result
// bitmap still held at the end was not handed to the caller and is freed.
struct ZoningOutputs {
  VEXAZONEDATA* zones = nullptr;
  int count = 0;
  RECT* underlines = nullptr;
  int underlineCount = 0;
  int* underlineTypes = nullptr;
  RECT* checkBoxes = nullptr;
  int checkBoxCount = 0;
  BitmapRecord* resultBitmap = nullptr;

  ZoningOutputs() = default;
  ZoningOutputs(const ZoningOutputs&) = delete;
  ZoningOutputs& operator=(const ZoningOutputs&) = delete;
  ~ZoningOutputs() {
    // The whole tree goes: the managed side holds copies of everything.
    V_FreeZoneData(zones, count);
    Free(underlines);
    Free(underlineTypes);
    Free(checkBoxes);
    if (resultBitmap) {
      if (resultBitmap->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(resultBitmap);
      Free(resultBitmap);
    }
  }
};

jint CheckZoning(const BitmapRecord* page, jint options) {
  if (!page) return VKIP_ERR_NOBITMAP;
  if (!(static_cast<uint32_t>(options) & 0x10007u)) return kErrParam;
  if (page->pixelWidth < 8 || page->pixelHeight < 8) return VKIP_ERR_TOOSMALL;
  return kOk;
}

// The engine the options select; the types are the engine's in/out values.
jint RunZoning(BitmapRecord* page, jint options, int* dithering, int* dotMatrix, ZoningOutputs* out) {
  const uint32_t o = static_cast<uint32_t>(options);
  if (!(o & vkip_zoning::kZoneAdvancedEngine)) {
    const jint r = vkip_zoning::AutoZoneClassic(page, &out->zones, &out->count, o, nullptr, nullptr);
    *dithering = 0;
    *dotMatrix = 1;
    return r;
  }
  return vkip_zoning::AutoZoneAdvanced(page, &out->zones, &out->count, o, nullptr, nullptr, dithering, dotMatrix,
                                       &out->underlines, &out->underlineCount, &out->resultBitmap, &out->checkBoxes,
                                       &out->checkBoxCount, &out->underlineTypes, nullptr);
}

}  // namespace

extern "C" {

// AutoZoneBitmap(long bitmap, Object result, int options, int[] status):
// the address of the advanced engine's result bitmap (0 from the classic
// engine) when the zones reached the result, else 0; -1 or -1593 itself
// when a zone object has no class or VexaRect cannot be found. status[0]
// receives the answer on every path; without a status element nothing
// runs and -13 is answered.
JNIEXPORT jlong JNICALL VKJNI_FN(AutoZoneBitmap)(JNIEnv* env, jobject, jlong bitmap, jobject result, jint options,
                                                  jintArray status) {
  if (!ArrayHolds(env, status, 1)) return kErrParam;
  if (!result) {
    PutStatus(env, status, kErrParam);
    return 0;
  }
  LocalRef cls(env, env->GetObjectClass(result));
  if (!cls.get()) {
    PutStatus(env, status, kErrFail);
    return 0;
  }
  const jclass c = cls.as<jclass>();
  int dithering = VKBASEJNI::GetIntField(env, c, result, "_ditheringType");
  int dotMatrix = VKBASEJNI::GetIntField(env, c, result, "_dotMatrixType");
  BitmapRecord* page = BitmapFromHandle(bitmap);
  ZoningOutputs out;
  ZoneTreeAnswer answer{CheckZoning(page, options), false};
  if (answer.code == kOk) answer.code = RunZoning(page, options, &dithering, &dotMatrix, &out);
  if (answer.code == kOk) {
    ZoneTreeSource source;
    source.zones = out.zones;
    source.count = out.zones ? out.count : 0;
    source.underlines = out.underlines;
    source.underlineTypes = out.underlineTypes;
    source.underlineCount = out.underlineCount;
    source.checkBoxes = out.checkBoxes;
    source.checkBoxCount = out.checkBoxCount;
    source.ditheringType = dithering;
    source.dotMatrixType = dotMatrix;
    answer = FillZoneTree(env, result, c, source);
  }
  PutStatus(env, status, answer.code);
  if (answer.code != kOk) return answer.codeIsResult ? jlong{answer.code} : 0;
  BitmapRecord* handed = out.resultBitmap;
  out.resultBitmap = nullptr;
  return HandleFromPointer(handed);
}

// GetBitmapBackgroundColor(long bitmap, VexaRect[] rects, int count,
// KyroColor[] colours, int flags): 1 or a code; colours[i] receives a new
// KyroColor(alpha 0, red, green, blue) per rectangle on success.
JNIEXPORT jint JNICALL VKJNI_FN(GetBitmapBackgroundColor)(JNIEnv* env, jobject, jlong bitmap, jobjectArray rects,
                                                          jint count, jobjectArray colours, jint flags) {
  if (count < 0 || !ArrayHolds(env, rects, count) || !ArrayHolds(env, colours, count)) return kErrParam;
  // One element at least, so that a count of 0 still hands the export
  // arrays; the colour entries start zeroed, which defines their fourth byte.
  const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  RECT* boxes = static_cast<RECT*>(AllocRegionMemory(sizeof(RECT), n, __LINE__, __FILE__));
  if (!boxes) return kErrFail;
  uint32_t* entries = static_cast<uint32_t*>(AllocRegionMemoryZeroed(sizeof(uint32_t), n, __LINE__, __FILE__));
  if (!entries) {
    FreeRegionMemory(boxes, __LINE__, __FILE__);
    return kErrFail;
  }
  jint r = kOk;
  {
    const ValueClasses values(env);
    for (jint i = 0; i < count && r == kOk; ++i) {
      LocalRef element(env, env->GetObjectArrayElement(rects, i));
      r = values.ReadRect(element.get(), &boxes[i]);
    }
  }
  if (r == kOk) r = V_GetBitmapBackgroundColor(BitmapFromHandle(bitmap), boxes, static_cast<uint32_t>(count), entries,
                                               flags);
  if (r == kOk) {
    LocalRef colourClass(env, FindClassOrNull(env, VKBJNI_COLOR_CLASS));
    const jmethodID init = MethodOrNull(env, colourClass.as<jclass>(), "<init>", "(IIII)V");
    for (jint i = 0; init && i < count && r == kOk; ++i) {
      // Entry bytes 0, 1, 2 are blue, green and red.
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&entries[i]);
      LocalRef colour(env, env->NewObject(colourClass.as<jclass>(), init, jint{b[3]}, jint{b[2]}, jint{b[1]},
                                          jint{b[0]}));
      if (env->ExceptionCheck() || !colour.get()) {
        env->ExceptionClear();
        r = kErrFail;
        break;
      }
      env->SetObjectArrayElement(colours, i, colour.get());
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
        r = kErrFail;
      }
    }
  }
  FreeRegionMemory(boxes, __LINE__, __FILE__);
  FreeRegionMemory(entries, __LINE__, __FILE__);
  return r;
}

// BasicOrientation(long list, boolean[] rotated): the export's answer;
// rotated[0] receives the flag whatever it answered.
JNIEXPORT jint JNICALL VKJNI_FN(BasicOrientation)(JNIEnv* env, jobject, jlong list, jbooleanArray rotated) {
  if (!rotated || list == 0 || env->GetArrayLength(rotated) < 1) return kErrParam;
  int flag = 0;
  const jint r = V_BasicOrientation(PointerFromHandle<const VKImageList>(list), &flag);
  const jboolean value = static_cast<jboolean>(flag & 0xFF);
  env->SetBooleanArrayRegion(rotated, 0, 1, &value);
  return r;
}

}  // extern "C"
