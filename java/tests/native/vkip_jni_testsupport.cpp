// Native half of vexakit.tests.NativeSupport: what the Java tests need and
// the binding itself never does. Bitmaps are made, filled, read and freed
// here; the kernel's counters, the status callback and a stand-in engine
// that drives the binding's callback trampolines are reached from Java.
#include <jni.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <string>

#include "corpus.h"
#include "dicom.h"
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

// A record without data, for exports that create a bitmap into it.
JNIEXPORT jlong JNICALL TS_FN(emptyRecord)(JNIEnv*, jclass, jboolean high) {
  return HandleFromPointer(NewRecord(high == JNI_TRUE));
}

// The same with a colour order (2 for the grey layouts of 12 and 16 bits).
JNIEXPORT jlong JNICALL TS_FN(createImage)(JNIEnv*, jclass, jint width, jint height, jint bits, jint order,
                                           jboolean high) {
  BitmapRecord* bmp = NewRecord(high == JNI_TRUE);
  if (!bmp) return 0;
  if (CreateImage(bmp, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits, order, nullptr, 1,
                  nullptr, 0) != VKB_OK) {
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

JNIEXPORT jint JNICALL TS_FN(stateFlags)(JNIEnv*, jclass, jlong handle) {
  return static_cast<jint>(BitmapFromHandle(handle)->stateFlags);
}

JNIEXPORT void JNICALL TS_FN(setStateFlags)(JNIEnv*, jclass, jlong handle, jint flags) {
  BitmapFromHandle(handle)->stateFlags = static_cast<uint32_t>(flags);
}

// {bitDepth, channelOrder, lowestBit, highestBit}
JNIEXPORT jintArray JNICALL TS_FN(layout)(JNIEnv* env, jclass, jlong handle) {
  const BitmapRecord* b = BitmapFromHandle(handle);
  const jint v[4] = {b->bitDepth, b->channelOrder, b->lowestBit, b->highestBit};
  jintArray out = env->NewIntArray(4);
  if (out) env->SetIntArrayRegion(out, 0, 4, v);
  return out;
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

// Arms the kernel's fault injection (VkbFaultInjectAt); n 0 disarms.
JNIEXPORT void JNICALL TS_FN(injectFault)(JNIEnv*, jclass, jint kind, jlong n) { VkbFaultInjectAt(kind, n); }

JNIEXPORT jlong JNICALL TS_FN(faultCalls)(JNIEnv*, jclass, jint kind) { return VkbFaultCalls(kind); }

// ---- A status callback that forwards to a Java object --------------------------

namespace {

// The forwarding callback's state on the thread that installed it: the
// object's int report(int percent) answers each report.
struct Forward {
  JNIEnv* env = nullptr;
  jobject object = nullptr;  // a global reference
  jmethodID method = nullptr;
};
thread_local Forward t_forward;

int VKAPI ForwardStatus(int percent, void* data) {
  auto* f = static_cast<Forward*>(data);
  if (!f || !f->object || f->env->ExceptionCheck()) return -1;
  const jint answer = f->env->CallIntMethod(f->object, f->method, jint{percent});
  return f->env->ExceptionCheck() ? -1 : answer;
}

}  // namespace

// Installs a status callback on the calling thread that calls
// callback.report(percent) and answers what it answers; null removes it.
// false when the object has no such method.
JNIEXPORT jboolean JNICALL TS_FN(forwardStatus)(JNIEnv* env, jclass, jobject callback) {
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  if (t_forward.object) env->DeleteGlobalRef(t_forward.object);
  t_forward = Forward{};
  if (!callback) return JNI_TRUE;
  jmethodID id = VKBASEJNI::GetCallbackMethodID(env, callback, "report", "(I)I");
  if (!id) return JNI_FALSE;
  t_forward = Forward{env, env->NewGlobalRef(callback), id};
  SwapStatusCallback(ForwardStatus, &t_forward, nullptr, nullptr);
  return JNI_TRUE;
}

// ---- Corpus images ---------------------------------------------------------------

// Loads the corpus's grey DICOM file relative (e.g. "dicom/CT_small.dcm")
// into a new 16-bit grey bitmap (8-bit files as well), with the stored bit
// range and signed flag. attributes receives {rows, columns, highBit,
// signed, rescale intercept, rescale slope, window centre, window width}
// (the window 0, 0 when the file has none). 0 when the file is missing or
// unreadable.
JNIEXPORT jlong JNICALL TS_FN(loadCorpusDicom)(JNIEnv* env, jclass, jstring relative, jdoubleArray attributes) {
  const char* chars = env->GetStringUTFChars(relative, nullptr);
  if (!chars) return 0;
  const std::string path = vkiptest::CorpusPath(chars);
  env->ReleaseStringUTFChars(relative, chars);
  vkiptest::DicomImage im;
  std::string error;
  if (path.empty() || !vkiptest::ReadDicom(path, &im, &error)) return 0;
  BitmapRecord* bmp = NewRecord(false);
  if (!bmp) return 0;
  if (CreateImage(bmp, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, im.columns, im.rows, 16, 2, nullptr, 1,
                  nullptr, 0) != VKB_OK) {
    DropRecord(bmp);
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(bmp->rowStride));
  for (int y = 0; y < im.rows; ++y) {
    for (int x = 0; x < im.columns; ++x) {
      const int v = im.samples[static_cast<size_t>(y) * im.columns + x] & 0xFFFF;
      row[2 * x] = static_cast<uint8_t>(v & 0xFF);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
    WriteImageRow(bmp, row.data(), y, bmp->rowStride);
  }
  if (im.isSigned) bmp->stateFlags |= VKB_STATE_SIGNED;
  bmp->lowestBit = 0;
  bmp->highestBit = im.highBit;
  const jdouble v[8] = {double(im.rows), double(im.columns), double(im.highBit), im.isSigned ? 1.0 : 0.0,
                        im.rescaleIntercept, im.rescaleSlope, im.hasWindow ? im.windowCentre : 0.0,
                        im.hasWindow ? im.windowWidth : 0.0};
  env->SetDoubleArrayRegion(attributes, 0, 8, v);
  return HandleFromPointer(bmp);
}

// The kernel's grey conversion to bits per sample (8 for display).
JNIEXPORT jint JNICALL TS_FN(convertToGray)(JNIEnv*, jclass, jlong handle, jint bits) {
  return ConvertToGray(BitmapFromHandle(handle), bits);
}

// The native display chain the library's own test runs on these images:
// linear modality table (widening the bit range), linear VOI window, 8-bit
// grey. The answer of the first step that did not answer 1, else 1.
JNIEXPORT jint JNICALL TS_FN(renderDirect)(JNIEnv*, jclass, jlong handle, jdouble intercept, jdouble slope,
                                           jdouble centre, jdouble width) {
  BitmapRecord* b = BitmapFromHandle(handle);
  int r = V_ApplyLinearModalityLUT(b, intercept, slope, VKIP_MODALITY_WIDEN);
  if (r == VKB_OK) r = V_ApplyLinearVOILUT(b, centre, width, 0);
  if (r == VKB_OK) r = ConvertToGray(b, 8);
  return r;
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

// ---- The kernel's binding helpers ----------------------------------------------

namespace {

jintArray IntResult(JNIEnv* env, const std::vector<jint>& v) {
  jintArray out = env->NewIntArray(static_cast<jsize>(v.size()));
  if (out) env->SetIntArrayRegion(out, 0, static_cast<jsize>(v.size()), v.data());
  return out;
}

}  // namespace

extern "C" {

// {GetIntField i, GetBooleanField z, GetLongField j, GetDoubleField d * 1000,
//  GetIntField of a missing field, GetLongField of a field of another type,
//  1 when GetObjectField "rect" answered an object, 1 when a missing object
//  field answered null}
JNIEXPORT jlongArray JNICALL TS_FN(getFields)(JNIEnv* env, jclass, jobject obj) {
  jclass cls = env->GetObjectClass(obj);
  jobject rect = VKBASEJNI::GetObjectField(env, cls, obj, "rect", VKBJNI_RECT_SIG);
  jobject missing = VKBASEJNI::GetObjectField(env, cls, obj, "nothing", VKBJNI_RECT_SIG);
  const jlong v[8] = {VKBASEJNI::GetIntField(env, cls, obj, "i"),
                      VKBASEJNI::GetBooleanField(env, cls, obj, "z"),
                      VKBASEJNI::GetLongField(env, cls, obj, "j"),
                      static_cast<jlong>(VKBASEJNI::GetDoubleField(env, cls, obj, "d") * 1000),
                      VKBASEJNI::GetIntField(env, cls, obj, "nothing"),
                      VKBASEJNI::GetLongField(env, cls, obj, "i"),
                      rect ? 1 : 0,
                      missing ? 0 : 1};
  if (rect) env->DeleteLocalRef(rect);
  env->DeleteLocalRef(cls);
  jlongArray out = env->NewLongArray(8);
  if (out) env->SetLongArrayRegion(out, 0, 8, v);
  return out;
}

// Writes i = 42, z = true, f = 1.5, d = 2.25, j = 1 << 40, mode = ordinal 2,
// rect = (1, 2, 3, 4), ints = {7, 8, 9}, bytes = {-1, 2}, then
// ints[1] = 80 through SetIntArrayElement and an element out of range.
// Answers each setter's answer in that order, then SetIntField of a missing
// field, SetEnumFieldAsInt out of range, GetRectField and the rect it read,
// GetAndCopyIntArrayField of 3 and of 4 elements with the first copied one.
JNIEXPORT jintArray JNICALL TS_FN(setFields)(JNIEnv* env, jclass, jobject obj) {
  jclass cls = env->GetObjectClass(obj);
  const char* modeSig = "Lvexakit/tests/Fixture$Mode;";
  std::vector<jint> r;
  r.push_back(VKBASEJNI::SetIntField(env, cls, obj, "i", 42));
  r.push_back(VKBASEJNI::SetBooleanField(env, cls, obj, "z", JNI_TRUE));
  r.push_back(VKBASEJNI::SetFloatField(env, cls, obj, "f", 1.5f));
  r.push_back(VKBASEJNI::SetDoubleField(env, cls, obj, "d", 2.25));
  r.push_back(VKBASEJNI::SetLongField(env, cls, obj, "j", jlong{1} << 40));
  r.push_back(VKBASEJNI::SetEnumFieldAsInt(env, cls, obj, "mode", modeSig, 2));
  const RECT box{1, 2, 3, 4};
  r.push_back(VKBASEJNI::SetRectField(env, cls, obj, "rect", &box));
  const jint ints[3] = {7, 8, 9};
  r.push_back(VKBASEJNI::SetIntArrayField(env, cls, obj, "ints", ints, 3));
  const jbyte bytes[2] = {-1, 2};
  r.push_back(VKBASEJNI::SetByteArrayField(env, cls, obj, "bytes", bytes, 2));
  jfieldID intsId = env->GetFieldID(cls, "ints", "[I");
  jintArray array = static_cast<jintArray>(env->GetObjectField(obj, intsId));
  VKBASEJNI::SetIntArrayElement(env, array, 1, 80);
  VKBASEJNI::SetIntArrayElement(env, array, 3, 99);
  env->DeleteLocalRef(array);
  r.push_back(VKBASEJNI::SetIntField(env, cls, obj, "nothing", 1));
  r.push_back(VKBASEJNI::SetEnumFieldAsInt(env, cls, obj, "mode", modeSig, 3));
  RECT back{};
  r.push_back(VKBASEJNI::GetRectField(env, cls, obj, "rect", &back));
  r.insert(r.end(), {back.left, back.top, back.right, back.bottom});
  jint copied[4] = {0, 0, 0, 0};
  r.push_back(VKBASEJNI::GetAndCopyIntArrayField(env, cls, obj, "ints", copied, 3));
  r.push_back(copied[1]);
  r.push_back(VKBASEJNI::GetAndCopyIntArrayField(env, cls, obj, "ints", copied, 4));
  env->DeleteLocalRef(cls);
  return IntResult(env, r);
}

// {answer, left, top, right, bottom} of ConvertFromVEXARect.
JNIEXPORT jintArray JNICALL TS_FN(readRect)(JNIEnv* env, jclass, jobject rect) {
  RECT r{-1, -1, -1, -1};
  const int code = VKBASEJNI::ConvertFromVEXARect(env, rect, &r);
  return IntResult(env, {code, r.left, r.top, r.right, r.bottom});
}

// {answer, x0, y0, x1, y1, ...} of AllocAndConvertFromVEXAPointArray.
JNIEXPORT jintArray JNICALL TS_FN(readPoints)(JNIEnv* env, jclass, jobjectArray points,
                                              jint count) {
  POINT* p = nullptr;
  const int code = VKBASEJNI::AllocAndConvertFromVEXAPointArray(env, points, count, &p);
  std::vector<jint> r{code};
  if (code == VKB_OK) {
    for (jint i = 0; i < count; ++i) r.insert(r.end(), {p[i].x, p[i].y});
    FreeMemory(p, __LINE__, __FILE__);
  } else if (p) {
    r.push_back(-999);  // a failed conversion must hand out nothing
  }
  return IntResult(env, r);
}

// {answer, then per entry its four stored channels in memory order} of the
// 8-bit (RGBQUAD) or 16-bit colour conversions; then the COLORREF of the
// first colour through ConvertFromKyroColor.
JNIEXPORT jintArray JNICALL TS_FN(readColors)(JNIEnv* env, jclass, jobjectArray colors,
                                              jint count, jboolean wide) {
  std::vector<jint> r;
  if (wide) {
    uint16_t* c = nullptr;
    r.push_back(VKBASEJNI::AllocAndConvertFromKyroColor16Array(env, colors, count, &c, 0));
    if (c) {
      for (jint i = 0; i < 4 * count; ++i) r.push_back(c[i]);
      FreeMemory(c, __LINE__, __FILE__);
    }
  } else {
    RGBQUAD* q = nullptr;
    r.push_back(VKBASEJNI::AllocAndConvertFromKyroColorArray(env, colors, count, &q, 0));
    if (q) {
      for (jint i = 0; i < count; ++i)
        r.insert(r.end(), {q[i].rgbBlue, q[i].rgbGreen, q[i].rgbRed, q[i].rgbReserved});
      FreeMemory(q, __LINE__, __FILE__);
    }
  }
  if (count > 0 && r[0] == VKB_OK) {
    jobject first = env->GetObjectArrayElement(colors, 0);
    COLORREF cr = 0;
    VKBASEJNI::ConvertFromKyroColor(env, first, &cr);
    r.push_back(static_cast<jint>(cr));
    env->DeleteLocalRef(first);
  }
  return IntResult(env, r);
}

// {answer, m11, m12, m21, m22, dx, dy, kind} of ConvertFromVEXAMatrix.
JNIEXPORT jdoubleArray JNICALL TS_FN(readMatrix)(JNIEnv* env, jclass, jobject matrix) {
  V_MATRIX m{};
  const int code = VKBASEJNI::ConvertFromVEXAMatrix(env, matrix, &m);
  const jdouble v[8] = {double(code), m.m11, m.m12, m.m21, m.m22, m.dx, m.dy, double(m.kind)};
  jdoubleArray out = env->NewDoubleArray(8);
  if (out) env->SetDoubleArrayRegion(out, 0, 8, v);
  return out;
}

// Points (i, 10 i) for i < count through ConvertToVEXAPointArray into target
// (or a new array); answers the array it ended in, null on failure.
JNIEXPORT jobjectArray JNICALL TS_FN(writePoints)(JNIEnv* env, jclass, jobjectArray target,
                                                  jint count) {
  std::vector<POINT> p(static_cast<size_t>(count));
  for (jint i = 0; i < count; ++i) p[i] = POINT{i, 10 * i};
  jobjectArray out = target;
  return VKBASEJNI::ConvertToVEXAPointArray(env, p.data(), count, &out) == VKB_OK ? out : nullptr;
}

// Rectangles (i, i + 1, i + 2, i + 3) through ConvertToVexaRectArray.
JNIEXPORT jobjectArray JNICALL TS_FN(writeRects)(JNIEnv* env, jclass, jint count) {
  std::vector<RECT> r(static_cast<size_t>(count));
  for (jint i = 0; i < count; ++i) r[i] = RECT{i, i + 1, i + 2, i + 3};
  jobjectArray out = nullptr;
  return VKBASEJNI::ConvertToVexaRectArray(env, r.data(), count, &out) == VKB_OK ? out : nullptr;
}

}  // extern "C"

// ---- Document operations: pages and the exports the wrappers are compared with ----

#include "image_io.h"

namespace {

// Items a native cleanup callback saw, flattened: per item its values
// without the region.
std::vector<jint> g_items;

int VKAPI RecordObject(HRGN region, RECT* r, int a, int b, void*) {
  if (region) DeleteObject(region);
  g_items.insert(g_items.end(), {r->left, r->top, r->right, r->bottom, a, b});
  return 1;
}
int VKAPI RecordLine(HRGN region, int a, int b, int c, void*) {
  if (region) DeleteObject(region);
  g_items.insert(g_items.end(), {a, b, c});
  return 1;
}
int VKAPI RecordSmooth(int a, int b, int c, int d, int e, void*) {
  g_items.insert(g_items.end(), {a, b, c, d, e});
  return 1;
}
int VKAPI RecordBorder(HRGN region, int side, RECT* r, void*) {
  if (region) DeleteObject(region);
  g_items.insert(g_items.end(), {side, r->left, r->top, r->right, r->bottom});
  return 1;
}
int VKAPI RecordHole(HRGN region, RECT* r, int a, int b, int c, int d, void*) {
  if (region) DeleteObject(region);
  g_items.insert(g_items.end(), {r->left, r->top, r->right, r->bottom, a, b, c, d});
  return 1;
}

jint Field(const std::vector<jint>& f, size_t i) { return i < f.size() ? f[i] : 0; }

}  // namespace

extern "C" {

// A corpus page (e.g. "ccitt/page1.pbm") in a new bitmap; 0 when missing.
JNIEXPORT jlong JNICALL TS_FN(loadCorpusPage)(JNIEnv* env, jclass, jstring relative) {
  const char* chars = env->GetStringUTFChars(relative, nullptr);
  if (!chars) return 0;
  const std::string path = vkiptest::CorpusPath(chars);
  env->ReleaseStringUTFChars(relative, chars);
  if (path.empty()) return 0;
  BitmapRecord* bmp = NewRecord(false);
  if (!bmp) return 0;
  if (!vkiptest::LoadImage(path, bmp)) {
    DropRecord(bmp);
    return 0;
  }
  return HandleFromPointer(bmp);
}

// A deep copy of a bitmap in a new record; 0 on failure.
JNIEXPORT jlong JNICALL TS_FN(duplicate)(JNIEnv*, jclass, jlong handle) {
  BitmapRecord* bmp = NewRecord(false);
  if (!bmp) return 0;
  if (DuplicateImage(bmp, BitmapFromHandle(handle), VKB_BITMAP_RECORD_SIZE) != VKB_OK) {
    DropRecord(bmp);
    return 0;
  }
  return HandleFromPointer(bmp);
}

JNIEXPORT jint JNICALL TS_FN(viewCode)(JNIEnv*, jclass, jlong handle) { return BitmapFromHandle(handle)->viewCode; }

// Rewrites the stored data into view (the picture unchanged).
JNIEXPORT jint JNICALL TS_FN(changeView)(JNIEnv*, jclass, jlong handle, jint view) {
  return ChangeBitmapOrientation(nullptr, BitmapFromHandle(handle), VKB_BITMAP_RECORD_SIZE, view);
}

// The export behind a cleanup wrapper (kind as runEngine: 0 dot, 1 inverted
// text, 2 line, 3 smooth, 4 border, 6 hole punch) with a recording native
// callback answering 1; fields are the record's fields after its size, in
// record order up to the output handle (left 0). Answers the export's
// answer; exportItems() then gives what the callback saw.
JNIEXPORT jint JNICALL TS_FN(exportCleanup)(JNIEnv* env, jclass, jint kind, jlong handle, jintArray fields,
                                            jint flags) {
  std::vector<jint> f(static_cast<size_t>(env->GetArrayLength(fields)));
  env->GetIntArrayRegion(fields, 0, static_cast<jsize>(f.size()), f.data());
  g_items.clear();
  BitmapRecord* b = BitmapFromHandle(handle);
  int r = -13;
  HRGN out = nullptr;
  switch (kind) {
    case 0:
    case 1: {
      DotRemoveOptions o{};  // both records have the same layout
      o.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
      o._uFlags = static_cast<uint32_t>(Field(f, 0));
      o._iMinDotWidth = Field(f, 1);
      o._iMinDotHeight = Field(f, 2);
      o._iMaxDotWidth = Field(f, 3);
      o._iMaxDotHeight = Field(f, 4);
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      if (kind == 0) {
        r = V_DotRemoveBitmap(b, &o, RecordObject, nullptr, flags);
      } else {
        InvertedTextOptions t{};
        std::memcpy(&t, &o, sizeof t);
        t.recordSize = VKIP_INVERTED_TEXT_OPTIONS_SIZE;
        r = V_InvertedTextBitmap(b, &t, RecordObject, nullptr, flags);
        o._hRgn = t._hRgn;
      }
      out = o._hRgn;
      break;
    }
    case 2: {
      LineRemoveOptions o{};
      o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
      o._uFlags = static_cast<uint32_t>(Field(f, 0));
      o._iMinLineLength = Field(f, 1);
      o._iMaxLineWidth = Field(f, 2);
      o._iWall = Field(f, 3);
      o._iMaxWallPercent = Field(f, 4);
      o._iGapLength = Field(f, 5);
      o._iVariance = Field(f, 6);
      o._uRemoveFlags = static_cast<uint32_t>(Field(f, 7));
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      r = V_LineRemoveBitmap(b, &o, RecordLine, nullptr, flags);
      out = o._hRgn;
      break;
    }
    case 3: {
      SmoothOptions o{};
      o.recordSize = VKIP_SMOOTH_OPTIONS_SIZE;
      o._uFlags = static_cast<uint32_t>(Field(f, 0));
      o._iLength = Field(f, 1);
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      r = V_SmoothBitmap(b, &o, RecordSmooth, nullptr, flags);
      out = o._hRgn;
      break;
    }
    case 4: {
      BorderRemoveOptions o{};
      o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
      o._uFlags = static_cast<uint32_t>(Field(f, 0));
      o._uBorderToRemove = static_cast<uint32_t>(Field(f, 1));
      o._iBorderPercent = Field(f, 2);
      o._iWhiteNoiseLength = Field(f, 3);
      o._iVariance = Field(f, 4);
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      r = V_BorderRemoveBitmap(b, &o, RecordBorder, nullptr, flags);
      out = o._hRgn;
      break;
    }
    case 6: {
      HolePunchOptions o{};
      o.recordSize = VKIP_HOLE_PUNCH_OPTIONS_SIZE;
      o._uFlags = static_cast<uint32_t>(Field(f, 0));
      o._iMinHoleCount = Field(f, 1);
      o._iMaxHoleCount = Field(f, 2);
      o._iMinHoleWidth = Field(f, 3);
      o._iMinHoleHeight = Field(f, 4);
      o._iMaxHoleWidth = Field(f, 5);
      o._iMaxHoleHeight = Field(f, 6);
      o._iLocation = Field(f, 7);
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      r = V_HolePunchRemoveBitmap(b, &o, RecordHole, nullptr, flags);
      out = o._hRgn;
      break;
    }
    default:
      break;
  }
  if (out) DeleteObject(out);
  return r;
}

JNIEXPORT jintArray JNICALL TS_FN(exportItems)(JNIEnv* env, jclass) { return IntResult(env, g_items); }

// The export behind a binarization wrapper: 0 V_AutoDocumentBinarization,
// 1 V_IntModAutoDocumentBinarization(a, 0, 0), 2 V_AutoBinarizeBitmap(a,
// b), 3 V_SauvolaBinarize with {a, k, b} (k < 0: a null record).
JNIEXPORT jint JNICALL TS_FN(exportBinarize)(JNIEnv*, jclass, jint kind, jlong handle, jint a, jint b, jdouble k) {
  BitmapRecord* page = BitmapFromHandle(handle);
  switch (kind) {
    case 0:
      return V_AutoDocumentBinarization(page);
    case 1:
      return V_IntModAutoDocumentBinarization(page, a, 0, 0);
    case 2:
      return V_AutoBinarizeBitmap(page, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    case 3: {
      SauvolaOptions o{static_cast<uint32_t>(sizeof(SauvolaOptions)), a, k, b};
      return V_SauvolaBinarize(page, k < 0 ? nullptr : &o, 0);
    }
    default:
      return -13;
  }
}

// {answer, sharp count, blurred count} of V_TextBlurDetector.
JNIEXPORT jintArray JNICALL TS_FN(textBlurCounts)(JNIEnv* env, jclass, jlong handle) {
  RECT* sharp = nullptr;
  RECT* blurred = nullptr;
  int a = 0, b = 0;
  RECT extent{};
  const int r = V_TextBlurDetector(BitmapFromHandle(handle), &sharp, &a, &blurred, &b, &extent);
  V_TextBlurFree(sharp, blurred);
  return IntResult(env, {r, a, b});
}

}  // extern "C"

extern "C" {

// Deletes a GDI region handed out as a handle (BorderRemoveBitmap's _hRgn).
JNIEXPORT void JNICALL TS_FN(deleteRegionHandle)(JNIEnv*, jclass, jlong handle) {
  if (handle) DeleteObject(vkjni::PointerFromHandle<VKRegion>(handle));
}

}  // extern "C"

extern "C" {

JNIEXPORT jint JNICALL TS_FN(pixelHeight)(JNIEnv*, jclass, jlong handle) {
  return BitmapFromHandle(handle)->pixelHeight;
}

JNIEXPORT void JNICALL TS_FN(setHighestBit)(JNIEnv*, jclass, jlong handle, jint bit) {
  BitmapFromHandle(handle)->highestBit = bit;
}

}  // extern "C"

extern "C" {

// A new bitmap list holding a copy of the bitmap; 0 on failure.
JNIEXPORT jlong JNICALL TS_FN(listOf)(JNIEnv*, jclass, jlong handle) {
  VKImageList* list = CreateImageList();
  BitmapRecord copy{};
  if (!list || DuplicateImage(&copy, BitmapFromHandle(handle), VKB_BITMAP_RECORD_SIZE) != VKB_OK) {
    DestroyImageList(list);
    return 0;
  }
  if (ImageListAppend(list, &copy, VKB_BITMAP_RECORD_SIZE) != VKB_OK) {
    FreeImageData(&copy);
    DestroyImageList(list);
    return 0;
  }
  return HandleFromPointer(list);
}

JNIEXPORT void JNICALL TS_FN(freeList)(JNIEnv*, jclass, jlong list) {
  DestroyImageList(vkjni::PointerFromHandle<VKImageList>(list));
}

}  // extern "C"
