// Native half of vexakit.tests.NativeSupport: what the Java tests need and
// the binding itself never does. Bitmaps are made, filled, read and freed
// here; the kernel's counters, the status callback and a stand-in engine
// that drives the binding's callback trampolines are reached from Java.
#include <jni.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "vkbase.h"
#include "vkipcore_jni_frame.h"
#include "vkpaint.h"

using vkjni::BitmapFromHandle;
using vkjni::HandleFromPointer;

namespace {

// Records live in one of two places: the C heap, or a page mapped far above
// 4 GiB whose address has a zero low half (a handle cut to 32 bits would
// then be null).
constexpr uintptr_t kHighHint = 0x7e5a00000000ull;
constexpr size_t kHighBytes = 4096;

std::mutex g_mappedMutex;
std::vector<void*> g_mapped;  // records placed above 4 GiB

bool ForgetHigh(void* p) {
  std::lock_guard<std::mutex> lock(g_mappedMutex);
  for (auto it = g_mapped.begin(); it != g_mapped.end(); ++it) {
    if (*it == p) {
      g_mapped.erase(it);
      return true;
    }
  }
  return false;
}

void DropRecord(BitmapRecord* bmp) {
  if (ForgetHigh(bmp)) munmap(bmp, kHighBytes);
  else std::free(bmp);
}

BitmapRecord* NewRecord(bool high) {
  static_assert(sizeof(BitmapRecord) <= kHighBytes, "a record fits in one page");
  if (!high) return static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  for (uintptr_t i = 0; i < 64; ++i) {
    void* want = reinterpret_cast<void*>(kHighHint + (i << 32));
    void* p = mmap(want, kHighBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) continue;
    if (p == want) {
      std::lock_guard<std::mutex> lock(g_mappedMutex);
      g_mapped.push_back(p);
      return static_cast<BitmapRecord*>(p);
    }
    munmap(p, kHighBytes);
  }
  return nullptr;
}

// Answers of the recording status callback, per process.
std::mutex g_statusMutex;
std::vector<int> g_statusReports;

// The last answer a trampoline gave the stand-in engine (readable after a
// callback threw, when runEngine's own answer never reaches Java).
int g_lastAnswer = 0;

int VKAPI RecordStatus(int percent, void*) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  g_statusReports.push_back(percent);
  return 1;
}

}  // namespace

#define TS_FN(name) Java_vexakit_tests_NativeSupport_##name

extern "C" {

// ---- Bitmaps -------------------------------------------------------------------

// A zero-filled bitmap (white for 1 bit: palette black, white; bit value 1 is
// white) in a new record; high places the record above 4 GiB. 0 on failure.
JNIEXPORT jlong JNICALL TS_FN(createBitmap)(JNIEnv*, jclass, jint width, jint height, jint bits,
                                            jboolean high) {
  BitmapRecord* bmp = NewRecord(high == JNI_TRUE);
  if (!bmp) return 0;
  if (CreateImage(bmp, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits, 0,
                  nullptr, 1, nullptr, 0) != VKB_OK) {
    DropRecord(bmp);
    return 0;
  }
  return HandleFromPointer(bmp);
}

JNIEXPORT void JNICALL TS_FN(freeBitmap)(JNIEnv*, jclass, jlong handle) {
  BitmapRecord* bmp = BitmapFromHandle(handle);
  if (!bmp) return;
  FreeImageData(bmp);
  DropRecord(bmp);
}

JNIEXPORT jint JNICALL TS_FN(rowStride)(JNIEnv*, jclass, jlong handle) {
  return BitmapFromHandle(handle)->rowStride;
}

JNIEXPORT void JNICALL TS_FN(setRecordSize)(JNIEnv*, jclass, jlong handle, jint size) {
  BitmapRecord* bmp = BitmapFromHandle(handle);
  bmp->recordSize = static_cast<uint32_t>(size);
}

JNIEXPORT jint JNICALL TS_FN(recordSize)(JNIEnv*, jclass, jint which) {
  return static_cast<jint>(which ? VKB_BITMAP_RECORD_SIZE_OLD : VKB_BITMAP_RECORD_SIZE);
}

// Stored rows (rowStride bytes each).
JNIEXPORT jint JNICALL TS_FN(writeRow)(JNIEnv* env, jclass, jlong handle, jint row,
                                       jbyteArray data) {
  BitmapRecord* bmp = BitmapFromHandle(handle);
  const jsize n = env->GetArrayLength(data);
  std::vector<jbyte> bytes(static_cast<size_t>(n));
  env->GetByteArrayRegion(data, 0, n, bytes.data());
  return WriteImageRow(bmp, bytes.data(), row, n);
}

JNIEXPORT jbyteArray JNICALL TS_FN(readRow)(JNIEnv* env, jclass, jlong handle, jint row) {
  BitmapRecord* bmp = BitmapFromHandle(handle);
  std::vector<jbyte> bytes(static_cast<size_t>(bmp->rowStride));
  if (ReadImageRow(bmp, bytes.data(), row, bmp->rowStride) != VKB_OK) return nullptr;
  jbyteArray out = env->NewByteArray(bmp->rowStride);
  if (!out) return nullptr;
  env->SetByteArrayRegion(out, 0, bmp->rowStride, bytes.data());
  return out;
}

// ---- Kernel counters and status callback ---------------------------------------

JNIEXPORT jlong JNICALL TS_FN(liveAllocations)(JNIEnv*, jclass) { return VkbLiveAllocations(); }
JNIEXPORT jlong JNICALL TS_FN(liveTrackedObjects)(JNIEnv*, jclass) { return VkbLiveTrackedObjects(); }
JNIEXPORT jlong JNICALL TS_FN(liveRegions)(JNIEnv*, jclass) { return VkwLiveRegionCount(); }
JNIEXPORT jlong JNICALL TS_FN(liveKernelValues)(JNIEnv*, jclass) { return KernelValueCount(); }

JNIEXPORT jint JNICALL TS_FN(releaseKernelValue)(JNIEnv*, jclass, jint value) {
  return ReleaseKernelValue(static_cast<uint32_t>(value));
}

// The bounding box of a kernel region value's region into box[0..3]; the
// answer of KernelValueToRegion.
JNIEXPORT jint JNICALL TS_FN(kernelValueBounds)(JNIEnv* env, jclass, jint value, jintArray box) {
  HRGN region = nullptr;
  const int r = KernelValueToRegion(static_cast<uint32_t>(value), &region);
  if (r != VKB_OK) return r;
  RECT b{};
  GetRgnBox(region, &b);
  DeleteObject(region);
  const jint v[4] = {b.left, b.top, b.right, b.bottom};
  env->SetIntArrayRegion(box, 0, 4, v);
  return r;
}

// Installs (or with false removes) the recording status callback on the
// calling thread and clears the record.
JNIEXPORT void JNICALL TS_FN(recordStatus)(JNIEnv*, jclass, jboolean on) {
  {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_statusReports.clear();
  }
  SwapStatusCallback(on ? RecordStatus : nullptr, nullptr, nullptr, nullptr);
}

JNIEXPORT jboolean JNICALL TS_FN(statusRecorderInstalled)(JNIEnv*, jclass) {
  return CurrentStatusCallback(nullptr) == RecordStatus ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jintArray JNICALL TS_FN(statusReports)(JNIEnv* env, jclass) {
  std::vector<jint> copy;
  {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    copy.assign(g_statusReports.begin(), g_statusReports.end());
  }
  jintArray out = env->NewIntArray(static_cast<jsize>(copy.size()));
  if (out) env->SetIntArrayRegion(out, 0, static_cast<jsize>(copy.size()), copy.data());
  return out;
}

// ---- A stand-in engine for the trampolines -------------------------------------

// Binds callback as a wrapper of the binding does for the trampoline of kind
// (0 dot, 1 inverted text, 2 line, 3 smooth, 4 border, 5 rake, 6 hole punch,
// 7 barcode) and, when one is bound, calls it once the way an engine does:
// with a new region (10, 20)-(30, 40) when withRegion, the rectangle
// (11, 21, 31, 41), the ints 5, 6, 7, 8 in order and, for the barcode, the
// bitmap named by handle. Answers the trampoline's answer, or 1 when the
// engine ran without a callback.
static int RunEngine(JNIEnv* env, jint kind, jobject callback, jboolean withRegion, jlong handle) {
  using namespace vkjni;
  RECT rect{11, 21, 31, 41};
  auto region = [&]() -> HRGN { return withRegion ? CreateRectRgn(10, 20, 30, 40) : nullptr; };
  switch (kind) {
    case 0:
    case 1: {
      ManagedCallback<int(VKAPI*)(HRGN, RECT*, int, int, void*)> cb;
      BindCallback(env, callback, kind == 0 ? kDotRemoveSignature : kInvertedTextSignature,
                   kind == 0 ? DotRemoveCallbackThunk : InvertedTextCallbackThunk, &cb);
      return cb.function ? cb.function(region(), &rect, 5, 6, cb.userData()) : 1;
    }
    case 2: {
      ManagedCallback<int(VKAPI*)(HRGN, int, int, int, void*)> cb;
      BindCallback(env, callback, kLineRemoveSignature, LineRemoveCallbackThunk, &cb);
      return cb.function ? cb.function(region(), 5, 6, 7, cb.userData()) : 1;
    }
    case 3: {
      ManagedCallback<int(VKAPI*)(int, int, int, int, int, void*)> cb;
      BindCallback(env, callback, kSmoothSignature, SmoothCallbackThunk, &cb);
      return cb.function ? cb.function(5, 6, 7, 8, 9, cb.userData()) : 1;
    }
    case 4: {
      ManagedCallback<int(VKAPI*)(HRGN, int, RECT*, void*)> cb;
      BindCallback(env, callback, kBorderRemoveSignature, BorderRemoveCallbackThunk, &cb);
      return cb.function ? cb.function(region(), 5, &rect, cb.userData()) : 1;
    }
    case 5: {
      ManagedCallback<int(VKAPI*)(HRGN, int, void*)> cb;
      BindCallback(env, callback, kRakeRemoveSignature, RakeRemoveCallbackThunk, &cb);
      return cb.function ? cb.function(region(), 5, cb.userData()) : 1;
    }
    case 6: {
      ManagedCallback<int(VKAPI*)(HRGN, RECT*, int, int, int, int, void*)> cb;
      BindCallback(env, callback, kHolePunchSignature, HolePunchCallbackThunk, &cb);
      return cb.function ? cb.function(region(), &rect, 5, 6, 7, 8, cb.userData()) : 1;
    }
    case 7: {
      ManagedCallback<int(VKAPI*)(void*, RECT*, void*)> cb;
      BindCallback(env, callback, kAnalyzeBarcodeSignature, AnalyzeBarcodeCallbackThunk, &cb);
      return cb.function ? cb.function(BitmapFromHandle(handle), &rect, cb.userData()) : 1;
    }
    default:
      return -13;
  }
}

JNIEXPORT jint JNICALL TS_FN(runEngine)(JNIEnv* env, jclass, jint kind, jobject callback,
                                        jboolean withRegion, jlong handle) {
  g_lastAnswer = RunEngine(env, kind, callback, withRegion, handle);
  return g_lastAnswer;
}

JNIEXPORT jint JNICALL TS_FN(lastAnswer)(JNIEnv*, jclass) { return g_lastAnswer; }

}  // extern "C"
