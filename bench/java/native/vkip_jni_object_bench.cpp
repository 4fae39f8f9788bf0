// Native half of vexakit.bench.ObjectBench: the native walk of an
// extraction tree, reading the fields the Java accessor walk copies, timed
// on the same tree.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vkbase.h"
#include "vkipcore.h"
#include "native_peak.h"

namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sums what the accessors copy for every object of every result's pObjects;
// the sum keeps the reads from being optimised away. Answers the objects seen.
int64_t WalkTree(const ExObjData* data, volatile int64_t* sink) {
  int64_t objects = 0, sum = 0;
  for (const ExObjResult* res = data->pHead; res; res = res->pNext) {
    const ExObjObjectList* list = res->pObjects;
    sum += list->uCount;
    for (const ExObjObject* o = list->pHead; o; o = o->pNext, ++objects) {
      sum += reinterpret_cast<intptr_t>(o->pPrev) + o->bWhiteOnBlack + o->rcTotalBounds.left +
             o->rcTotalBounds.top + o->rcTotalBounds.right + o->rcTotalBounds.bottom +
             reinterpret_cast<intptr_t>(o->pOutline) + reinterpret_cast<intptr_t>(o->pRegionHorizontal) +
             reinterpret_cast<intptr_t>(o->pRegionVertical) + static_cast<int64_t>(o->uImmediatePixelCount) +
             reinterpret_cast<intptr_t>(o->pChildren) + static_cast<int64_t>(o->uImmediateChildCount) +
             reinterpret_cast<intptr_t>(o->pSiblings);
    }
  }
  *sink = sum;
  return objects;
}

}  // namespace

extern "C" {

// A side x side 1-bit page with a 2 x 2 object speck (palette index 1, the
// pixels extraction keeps) every pitch pixels each way on background.
JNIEXPORT jlong JNICALL Java_vexakit_bench_ObjectBench_newObjectPage(JNIEnv*, jclass, jint side, jint pitch) {
  auto* b = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!b) return 0;
  if (CreateImage(b, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, side, side, 1, 0, nullptr, 1, nullptr, 0) !=
      VKB_OK) {
    std::free(b);
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < side; ++y) {
    std::fill(row.begin(), row.end(), uint8_t{0});
    if (y % pitch >= pitch / 2 && y % pitch < pitch / 2 + 2)
      for (int x = pitch / 2; x + 1 < side; x += pitch)
        for (int i = 0; i < 2; ++i) row[(x + i) >> 3] |= static_cast<uint8_t>(0x80 >> ((x + i) & 7));
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(b));
}

// Nanoseconds of each of reps native walks of the extraction data; null
// when a walk does not see expected objects. BenchNative.exportPeak then
// gives 0 (a walk allocates nothing).
JNIEXPORT jlongArray JNICALL Java_vexakit_bench_ObjectBench_timeNativeWalk(JNIEnv* env, jclass, jlong handle,
                                                                            jint expected, jint reps) {
  const auto* data = reinterpret_cast<const ExObjData*>(static_cast<uintptr_t>(static_cast<uint64_t>(handle)));
  std::vector<jlong> times(static_cast<size_t>(reps));
  volatile int64_t sink = 0;
  int64_t peak = 0;
  for (jint r = 0; r < reps; ++r) {
    const vkjbench::PeakWatch watch;
    const int64_t t0 = Now();
    const int64_t seen = WalkTree(data, &sink);
    times[static_cast<size_t>(r)] = Now() - t0;
    if (watch.Bytes() > peak) peak = watch.Bytes();
    if (seen != expected) return nullptr;
  }
  vkjbench::LastExportPeak() = peak;
  jlongArray out = env->NewLongArray(reps);
  if (out) env->SetLongArrayRegion(out, 0, reps, times.data());
  return out;
}

}  // extern "C"
