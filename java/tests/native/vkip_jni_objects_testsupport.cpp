// Native half of vexakit.tests.ObjectNative: object extraction run directly
// on a bitmap, its tree flattened into an int array in the order the Java
// tests flatten the tree they walk through the binding's accessors.
#include <jni.h>

#include <vector>

#include "vkipcore.h"
#include "vkipcore_jni_frame.h"

using vkjni::BitmapFromHandle;

namespace {

// Per object: bounds, hole flag, own pixels, child count, then each child
// the same way (depth first).
void PushObject(std::vector<jint>& v, const ExObjObject* o) {
  const RECT& r = o->rcTotalBounds;
  v.insert(v.end(), {r.left, r.top, r.right, r.bottom, o->bWhiteOnBlack ? 1 : 0,
                     static_cast<jint>(o->uImmediatePixelCount), static_cast<jint>(o->uImmediateChildCount)});
  if (o->pChildren)
    for (const ExObjObject* c = o->pChildren->pHead; c; c = c->pNext) PushObject(v, c);
}

// -1 for an absent list, else its count and its objects.
void PushList(std::vector<jint>& v, const ExObjObjectList* list) {
  if (!list) {
    v.push_back(-1);
    return;
  }
  v.push_back(static_cast<jint>(list->uCount));
  for (const ExObjObject* o = list->pHead; o; o = o->pNext) PushObject(v, o);
}

}  // namespace

#define ON_FN(name) Java_vexakit_tests_ObjectNative_##name

extern "C" {

// {answer, result count, then per result its pObjects, pSmallNoise,
// pLargeNoise and pContainers lists} of V_ExtractObjectsBitmap with the
// flags and small-noise threshold; the data are freed again.
JNIEXPORT jintArray JNICALL ON_FN(walk)(JNIEnv* env, jclass, jlong bitmap, jint flags, jint smallNoise) {
  ExtractObjectsOptions o{};
  o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  o._uFlags = static_cast<uint32_t>(flags);
  o._SmallNoiseThreshold = smallNoise;
  o._TableSizeThreshold = -1;
  ExObjData* data = nullptr;
  const int r = V_ExtractObjectsBitmap(BitmapFromHandle(bitmap), &o, &data);
  std::vector<jint> v{r, 0};
  if (r == VKIP_OK) {
    v[1] = static_cast<jint>(data->uCount);
    for (const ExObjResult* res = data->pHead; res; res = res->pNext) {
      PushList(v, res->pObjects);
      PushList(v, res->pSmallNoise);
      PushList(v, res->pLargeNoise);
      PushList(v, res->pContainers);
    }
    V_ExtractObjects_FreeData(&data);
  }
  jintArray out = env->NewIntArray(static_cast<jsize>(v.size()));
  if (out) env->SetIntArrayRegion(out, 0, static_cast<jsize>(v.size()), v.data());
  return out;
}

}  // extern "C"
