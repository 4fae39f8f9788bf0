// Native half of the Java timing driver (vexakit.bench.BenchNative): test
// bitmaps, the native forms of the converted arguments, and the export
// timed on the same bitmaps the wrapper runs on.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vkbase.h"
#include "vkipcore.h"
#include "native_peak.h"

namespace {

BitmapRecord* Bitmap(jlong h) { return reinterpret_cast<BitmapRecord*>(static_cast<uintptr_t>(h)); }
jlong Handle(const void* p) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(p)); }

// The markers both sides build: polyline i holds `length` points along a
// row, spread over the page.
struct Markers {
  std::vector<std::vector<POINT>> lines;
  std::vector<const POINT*> slots;
  std::vector<int32_t> lengths;
};

POINT MarkerPoint(int i, int j, int width, int height, int count) {
  const int perRow = 10;
  const int x0 = (i % perRow) * (width / perRow) + 4;
  const int y0 = (i / perRow) * (height / ((count + perRow - 1) / perRow)) + 4;
  return POINT{x0 + j, y0};
}

// Dot removal as a native host runs it: specks of up to 3 x 3 pixels, a
// callback per speck that counts it and answers 1.
int VKAPI CountSpeck(HRGN, RECT*, int, int, void* data) {
  ++*static_cast<long*>(data);
  return 1;
}

int DotRemoveNative(BitmapRecord* b) {
  DotRemoveOptions o{};
  o.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
  o._uFlags = 0x20;
  o._iMinDotWidth = 1;
  o._iMinDotHeight = 1;
  o._iMaxDotWidth = 3;
  o._iMaxDotHeight = 3;
  o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
  long specks = 0;
  return V_DotRemoveBitmap(b, &o, CountSpeck, &specks, 0);
}

// The watch the Java side starts before a wrapper call (startPeak).
vkjbench::PeakWatch g_watch;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

#define BN_FN(name) Java_vexakit_bench_BenchNative_##name

extern "C" {

// A width x height bitmap of bits (16: 12-bit grey samples; 24: colour)
// filled with a fixed pseudo-random pattern of smooth blobs.
JNIEXPORT jlong JNICALL BN_FN(newBitmap)(JNIEnv*, jclass, jint width, jint height, jint bits) {
  auto* b = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!b) return 0;
  if (CreateImage(b, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits, bits == 16 ? 2 : 0,
                  nullptr, 1, nullptr, 0) != VKB_OK) {
    std::free(b);
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = ((x / 64 + y / 64) % 5) * 800 + ((x * 7 + y * 13) % 97);
      if (bits == 16) {
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>((v >> 4) + 20 * c);
      }
    }
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
  return Handle(b);
}

JNIEXPORT jlong JNICALL BN_FN(duplicate)(JNIEnv*, jclass, jlong source) {
  auto* b = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!b || DuplicateImage(b, Bitmap(source), VKB_BITMAP_RECORD_SIZE) != VKB_OK) {
    std::free(b);
    return 0;
  }
  return Handle(b);
}

// Puts the pristine bitmap's pixels and format back (not timed).
JNIEXPORT void JNICALL BN_FN(restore)(JNIEnv*, jclass, jlong target, jlong pristine) {
  BitmapRecord* t = Bitmap(target);
  FreeImageData(t);
  DuplicateImage(t, Bitmap(pristine), VKB_BITMAP_RECORD_SIZE);
}

JNIEXPORT void JNICALL BN_FN(free)(JNIEnv*, jclass, jlong bitmap) {
  FreeImageData(Bitmap(bitmap));
  std::free(Bitmap(bitmap));
}

JNIEXPORT jlong JNICALL BN_FN(liveAllocations)(JNIEnv*, jclass) { return VkbLiveAllocations(); }

// Nanoseconds of each of reps runs of the export, the bitmap restored from
// pristine before every run (outside the timing); the largest native peak
// heap of the runs is kept for exportPeak:
//   0  V_OtsuThreshold(bitmap, 0), refused at once: the bare call
//   1  V_ApplyModalityLUT with the table n, first 0, 16 bits: the low halves of table
//   2  V_WatershedBitmap with count polylines of length points (MarkerPoint)
//   3  V_MedianFilterBitmap(bitmap, 3, 1), refused at once: the bare call
//   4  V_DotRemoveBitmap (2 x 2 specks, a native callback answering 1 each)
//   5  V_IsRegMarkBitmap with flags 1, refused at once: the bare call
JNIEXPORT jlongArray JNICALL BN_FN(timeExport)(JNIEnv* env, jclass, jint which, jlong bitmap, jlong pristine,
                                               jintArray table, jint count, jint length, jint reps) {
  BitmapRecord* b = Bitmap(bitmap);
  std::vector<uint16_t> entries;
  if (table) {
    std::vector<jint> t(static_cast<size_t>(env->GetArrayLength(table)));
    env->GetIntArrayRegion(table, 0, static_cast<jsize>(t.size()), t.data());
    for (jint v : t) entries.push_back(static_cast<uint16_t>(v));
  }
  const LutDescriptor d = {16, static_cast<uint32_t>(entries.size()), 0, 16};
  Markers m;
  for (int i = 0; i < count; ++i) {
    m.lines.emplace_back();
    for (int j = 0; j < length; ++j) m.lines.back().push_back(MarkerPoint(i, j, b->pixelWidth, b->pixelHeight, count));
  }
  for (auto& l : m.lines) {
    m.slots.push_back(l.data());
    m.lengths.push_back(static_cast<int32_t>(l.size()));
  }
  std::vector<jlong> times;
  int64_t peak = 0;
  for (int r = 0; r < reps; ++r) {
    if (which != 0) BN_FN(restore)(env, nullptr, bitmap, pristine);
    const vkjbench::PeakWatch watch;
    const int64_t t0 = Now();
    int answer = 0;
    if (which == 0) {
      for (int k = 0; k < 1000; ++k) answer = V_OtsuThreshold(b, 0);
    } else if (which == 3) {
      for (int k = 0; k < 1000; ++k) answer = V_MedianFilterBitmap(b, 3, 1);
    } else if (which == 4) {
      answer = DotRemoveNative(b);
    } else if (which == 5) {
      for (int k = 0; k < 1000; ++k) answer = V_IsRegMarkBitmap(b, 0, 80, 120, 40, 60, 1);
    } else if (which == 1) {
      answer = V_ApplyModalityLUT(b, entries.data(), &d, 0);
    } else {
      answer = V_WatershedBitmap(b, m.slots.data(), m.lengths.data(), count);
    }
    times.push_back(Now() - t0);
    peak = std::max(peak, watch.Bytes());
    if (answer != (which == 0 || which == 3 || which == 5 ? VKIP_ERR_PARAM : VKIP_OK)) return nullptr;
  }
  vkjbench::LastExportPeak() = peak;
  jlongArray out = env->NewLongArray(static_cast<jsize>(times.size()));
  if (out) env->SetLongArrayRegion(out, 0, static_cast<jsize>(times.size()), times.data());
  return out;
}

// The point j of polyline i as {x, y}, so that the Java side builds the same markers.
JNIEXPORT jintArray JNICALL BN_FN(markerPoint)(JNIEnv* env, jclass, jint i, jint j, jint width, jint height,
                                               jint count) {
  const POINT p = MarkerPoint(i, j, width, height, count);
  const jint v[2] = {p.x, p.y};
  jintArray out = env->NewIntArray(2);
  if (out) env->SetIntArrayRegion(out, 0, 2, v);
  return out;
}

// A white 1-bit page with a 2 x 2 black speck every pitch pixels each way.
JNIEXPORT jlong JNICALL BN_FN(newSpeckPage)(JNIEnv*, jclass, jint width, jint height, jint pitch) {
  auto* b = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!b) return 0;
  if (CreateImage(b, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, 1, 0, nullptr, 1, nullptr, 0) !=
      VKB_OK) {
    std::free(b);
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < height; ++y) {
    std::memset(row.data(), 0xFF, row.size());
    if (y % pitch < 2)
      for (int x = pitch / 2; x + 1 < width; x += pitch)
        for (int i = 0; i < 2; ++i) row[(x + i) >> 3] &= static_cast<uint8_t>(~(0x80 >> ((x + i) & 7)));
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
  return Handle(b);
}

// Starts the native peak heap watch of a wrapper call; peakBytes reads it.
JNIEXPORT void JNICALL BN_FN(startPeak)(JNIEnv*, jclass) {
  g_watch = vkjbench::PeakWatch();
}

JNIEXPORT jlong JNICALL BN_FN(peakBytes)(JNIEnv*, jclass) { return g_watch.Bytes(); }

JNIEXPORT jlong JNICALL BN_FN(exportPeak)(JNIEnv*, jclass) { return vkjbench::LastExportPeak(); }

}  // extern "C"
