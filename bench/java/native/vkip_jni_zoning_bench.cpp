// Native half of vexakit.bench.ZoningBench: a generated A4 page (text
// lines over a ruled table) as a 1-bit bitmap, and the zoning export with
// every output timed on the same bitmap the wrapper runs on.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "native_peak.h"
#include "vkbase.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

BitmapRecord* Bitmap(jlong h) { return reinterpret_cast<BitmapRecord*>(static_cast<uintptr_t>(h)); }

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

#define ZB_FN(name) Java_vexakit_bench_ZoningBench_##name

extern "C" {

// The page at dpi thresholded at 128 into a 1-bit bitmap (BenchNative.free
// releases it); 0 without the page generator or its fonts.
JNIEXPORT jlong JNICALL ZB_FN(newPage)(JNIEnv*, jclass, jint dpi) {
#ifdef VKIP_HAVE_PAGEGEN
  pagegen::Options o;
  o.seed = 3;
  o.dpi = dpi;
  o.codes = false;
  pagegen::Page page;
  std::string error;
  if (!pagegen::Render(o, &page, &error)) return 0;
  auto* b = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!b || CreateImage(b, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, 1, 0, nullptr, 1,
                        nullptr, 0) != VKB_OK) {
    std::free(b);
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < page.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < page.width; ++x)
      if (page.clean[static_cast<size_t>(y) * page.width + x] >= 128)
        row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(b));
#else
  (void)dpi;
  return 0;
#endif
}

void Free(void* p) {
  if (p) FreeMemory(p, __LINE__, __FILE__);
}

// Nanoseconds of each of reps runs of V_IntAutoZoneBitmap(bitmap, options)
// with every output and their release (the zone tree, underlines, check
// boxes, the table bitmap), the bitmap restored from pristine before every
// run (outside the timing); null when a run fails. The largest native peak
// heap is kept for BenchNative.exportPeak.
JNIEXPORT jlongArray JNICALL ZB_FN(timeExport)(JNIEnv* env, jclass, jlong bitmap, jlong pristine, jint options,
                                               jint reps) {
  BitmapRecord* b = Bitmap(bitmap);
  std::vector<jlong> times;
  int64_t peak = 0;
  for (int r = 0; r < reps; ++r) {
    FreeImageData(b);
    DuplicateImage(b, Bitmap(pristine), VKB_BITMAP_RECORD_SIZE);
    VEXAZONEDATA* zones = nullptr;
    int count = 0, dithering = 0, dotMatrix = 0, underlineCount = 0, boxCount = 0;
    RECT* underlines = nullptr;
    RECT* boxes = nullptr;
    int* types = nullptr;
    BitmapRecord* tables = nullptr;
    const vkjbench::PeakWatch watch;
    const int64_t t0 = Now();
    const int answer = V_IntAutoZoneBitmap(b, &zones, &count, static_cast<uint32_t>(options), nullptr, nullptr,
                                           &dithering, &dotMatrix, &underlines, &underlineCount, &tables, &boxes,
                                           &boxCount, &types, nullptr);
    V_FreeZoneData(zones, count);
    Free(underlines);
    Free(boxes);
    Free(types);
    if (tables) {
      if (tables->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(tables);
      Free(tables);
    }
    times.push_back(Now() - t0);
    peak = std::max(peak, watch.Bytes());
    if (answer != VKIP_OK) return nullptr;
  }
  vkjbench::LastExportPeak() = peak;
  jlongArray out = env->NewLongArray(static_cast<jsize>(times.size()));
  if (out) env->SetLongArrayRegion(out, 0, static_cast<jsize>(times.size()), times.data());
  return out;
}

}  // extern "C"
