// Native half of vexakit.bench.DocumentBench: drawn A4 document pages, a
// forms identifier with drawn masters, and the document exports timed on
// the same bitmaps the wrappers run on.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "vkbase.h"
#include "vkipcore.h"
#include "native_peak.h"

namespace {

BitmapRecord* Bitmap(jlong h) { return reinterpret_cast<BitmapRecord*>(static_cast<uintptr_t>(h)); }
jlong Handle(const void* p) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(p)); }

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Free(void* p) {
  if (p) FreeMemory(p, __LINE__, __FILE__);
}

// A white 8-bit page drawn with black blocks.
struct Page {
  int w, h;
  std::vector<uint8_t> px;
  Page(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, 255) {}
  void Block(int x, int y, int bw, int bh) {
    for (int yy = std::max(y, 0); yy < std::min(y + bh, h); ++yy)
      for (int xx = std::max(x, 0); xx < std::min(x + bw, w); ++xx) px[static_cast<size_t>(yy) * w + xx] = 0;
  }
  void Word(int x, int y, int n, int bw, int bh, int pitch) {
    for (int k = 0; k < n; ++k) Block(x + k * pitch, y, bw, bh);
  }
  BitmapRecord* Bitmap() const {
    auto* b = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
    if (!b) return nullptr;
    if (CreateImage(b, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, 8, 0, nullptr, 1, nullptr, 0) != VKB_OK) {
      std::free(b);
      return nullptr;
    }
    for (int y = 0; y < h; ++y) WriteImageRow(b, px.data() + static_cast<size_t>(y) * w, y, w);
    return b;
  }
};

constexpr int kA4W = 2480, kA4H = 3508;

// The invoice table of kind 1: five columns under a header row.
constexpr int kColumns[6] = {150, 500, 1300, 1700, 2050, 2350};

void FillInvoice(InVoiceTableInfo* t, InVoiceColumnBoundaries* ranges) {
  *t = InVoiceTableInfo{};
  t->_headerZone = RECT{150, 300, 2350, 380};
  t->_columnsCount = 5;
  for (int c = 0; c < 5; ++c) ranges[c] = InVoiceColumnBoundaries{kColumns[c], kColumns[c + 1]};
  t->_columnsBoundary = ranges;
  t->_mainIDIdx = 0;
}

void FreeInvoice(InVoiceResultStruct* r) {
  for (int i = 0; i < r->_rowsNumber; ++i) {
    InVoiceRowResult& row = r->_rowsInfo[i];
    Free(row._cellColumns);
    Free(row._cellRects);
    Free(row._omrColumns);
    Free(row._omrRects);
    Free(row._cellFlags);
  }
  Free(r->_rowsInfo);
  *r = InVoiceResultStruct{};
}

void FreeDescription(TABLEHEADER* d) {
  if (!d) return;
  for (int c = 0; c < d->_nTableColumnsCount; ++c) Free(d->_pTableColumns[c]._pWordBounds);
  Free(d->_pTableColumns);
  Free(d->_pLineBounds);
  Free(d->_pWordBounds);
  Free(d);
}

// The header rows of kind 2: a ruled header of four columns over a body.
constexpr int kRules[5] = {150, 700, 1300, 1900, 2350};

}  // namespace

#define DB_FN(name) Java_vexakit_bench_DocumentBench_##name

extern "C" {

// An A4 page at 300 dpi: 0 text lines of an identity document, 1 an
// invoice table of 40 items, 2 a ruled table header over 40 body rows;
// 3 a 400 x 300 drawn form page varied by seed (for masters).
JNIEXPORT jlong JNICALL DB_FN(newPage)(JNIEnv*, jclass, jint kind, jint seed) {
  if (kind == 3) {
    Page p(400, 300);
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 3 + (seed + r) % 5; ++k) p.Word(20 + 70 * k + (seed * 13) % 30, 20 + 45 * r, 3, 12, 20, 17);
    p.Block(10, 10 + seed % 40, 380, 3);
    return Handle(p.Bitmap());
  }
  Page p(kA4W, kA4H);
  if (kind == 0) {
    for (int line = 0; line < 40; ++line) p.Word(150 + (line % 3) * 40, 200 + 80 * line, 30 + line % 20, 24, 40, 34);
  } else if (kind == 1) {
    p.Word(200, 320, 4, 20, 36, 30);
    for (int item = 0; item < 40; ++item) {
      const int y = 450 + 70 * item;
      p.Word(180, y, 5, 18, 30, 28);
      p.Word(540, y, 16 + item % 8, 18, 30, 28);
      p.Word(1750, y, 4, 18, 30, 28);
      p.Word(2100, y, 5, 18, 30, 28);
    }
  } else {
    for (int c = 0; c < 4; ++c) p.Word(kRules[c] + 60, 330, 4 + c, 20, 36, 30);
    for (int row = 0; row < 40; ++row) {
      const int y = 450 + 70 * row;
      for (int c = 0; c < 4; ++c) p.Word(kRules[c] + 40, y, 3 + (row + c) % 6, 18, 30, 26);
    }
    p.Block(150, 300, 2203, 4);
    p.Block(150, 400, 2203, 4);
    for (int x : kRules) p.Block(x, 300, 4, 3100);
  }
  return Handle(p.Bitmap());
}

// A bitmap list of copies of the bitmaps.
JNIEXPORT jlong JNICALL DB_FN(imageList)(JNIEnv* env, jclass, jlongArray pages) {
  const jsize n = env->GetArrayLength(pages);
  std::vector<jlong> h(static_cast<size_t>(n));
  env->GetLongArrayRegion(pages, 0, n, h.data());
  VKImageList* list = CreateImageList();
  for (jlong p : h) {
    BitmapRecord copy{};
    DuplicateImage(&copy, Bitmap(p), VKB_BITMAP_RECORD_SIZE);
    ImageListAppend(list, &copy, VKB_BITMAP_RECORD_SIZE);
  }
  return Handle(list);
}

JNIEXPORT void JNICALL DB_FN(destroyImageList)(JNIEnv*, jclass, jlong list) {
  DestroyImageList(reinterpret_cast<VKImageList*>(static_cast<uintptr_t>(list)));
}

// Nanoseconds of each of reps runs of the export on bitmap, restored from
// pristine before every run (outside the timing); the largest native peak
// heap of the runs is kept for BenchNative.exportPeak:
//   0  V_IDCardZoning(bitmap, 10, 100) and the list's release
//   1  V_InvoiceSegmenter with the table of kind 1 and the result's release
//   2  V_TableHeaderDetection with the description of pristine's header
//   3  clr_Identify(identifier aux, a new list of pristine) and clr_IdentifyFreeData
//   4  a header of 1000 segments to bytes and back
//   5  V_BusinessCardZoning(bitmap, 8, 0) and the list's release
JNIEXPORT jlongArray JNICALL DB_FN(timeExport)(JNIEnv* env, jclass, jint which, jlong bitmap, jlong pristine,
                                               jlong aux, jint reps) {
  BitmapRecord* b = Bitmap(bitmap);
  TABLEHEADER* description = nullptr;
  if (which == 2) {
    BitmapRecord copy{};
    DuplicateImage(&copy, Bitmap(pristine), VKB_BITMAP_RECORD_SIZE);
    RECT rect{150, 300, 2353, 404};
    V_ExtractTableHeaderData(&copy, &rect, 0, 0, 0, 0, &description, 2);
    FreeImageData(&copy);
    if (!description) return nullptr;
  }
  std::vector<SegmentRecord> segments(1000);
  for (int i = 0; i < 1000; ++i) segments[i] = SegmentRecord{i + 5, 7, i, 2, i + 9, 12, 30, 10, 11, 0};
  SegmentHeaderInfo header{segments.data(), 1000, 1, 1.25, 0.1, 0.2, 0.3, 0.4};
  std::vector<jlong> times;
  int64_t peak = 0;
  for (int r = 0; r < reps; ++r) {
    VKImageList* list = nullptr;
    if (which == 3) {
      jlong one = pristine;
      jlongArray a = env->NewLongArray(1);
      env->SetLongArrayRegion(a, 0, 1, &one);
      list = reinterpret_cast<VKImageList*>(static_cast<uintptr_t>(DB_FN(imageList)(env, nullptr, a)));
      env->DeleteLocalRef(a);
    } else if (which != 4) {
      FreeImageData(b);
      DuplicateImage(b, Bitmap(pristine), VKB_BITMAP_RECORD_SIZE);
    }
    int answer = VKIP_OK;
    const vkjbench::PeakWatch watch;
    const int64_t t0 = Now();
    if (which == 0 || which == 5) {
      CardZoneList zones{};
      RECT box{};
      answer = which == 0 ? V_IDCardZoning(b, 10, 100, 0, 0, &zones, &box)
                          : V_BusinessCardZoning(b, 8, 0, &zones, nullptr, 0);
      for (int z = 0; z < zones._outRCCount; ++z) {
        Free(zones.zones[z]._chars);
        Free(zones.zones[z]._polygonPoints);
      }
      Free(zones.zones);
    } else if (which == 1) {
      InVoiceTableInfo t;
      InVoiceColumnBoundaries ranges[5];
      FillInvoice(&t, ranges);
      InVoiceResultStruct result{};
      answer = V_InvoiceSegmenter(b, &t, &result);
      FreeInvoice(&result);
    } else if (which == 2) {
      DETECTEDTABLEHEADER* found = nullptr;
      int count = 0;
      answer = V_TableHeaderDetection(b, description, &found, &count, 0);
      for (int i = 0; i < count; ++i) Free(found[i]._pWordBounds);
      Free(found);
    } else if (which == 3) {
      auto* result = static_cast<IntIdentificationResult*>(AllocMemoryZeroed(1, sizeof(IntIdentificationResult),
                                                                              __LINE__, __FILE__));
      clr_Identify(reinterpret_cast<FormsIdentifier*>(static_cast<uintptr_t>(aux)), list, result);
      clr_IdentifyFreeData(result);
      Free(result);
    } else {
      uint8_t* bytes = nullptr;
      int32_t length = 0;
      SegmentHeaderInfo* back = nullptr;
      answer = SegmentMatching_HeaderInfoToByte(&header, &bytes, &length);
      if (answer == VKIP_OK) answer = SegmentMatching_HeaderInfoFromByte(&back, bytes, length);
      Free(bytes);
      if (back) {
        Free(back->segments);
        Free(back);
      }
    }
    times.push_back(Now() - t0);
    peak = std::max(peak, watch.Bytes());
    if (list) DestroyImageList(list);
    if (answer != VKIP_OK) {
      FreeDescription(description);
      return nullptr;
    }
  }
  FreeDescription(description);
  vkjbench::LastExportPeak() = peak;
  jlongArray out = env->NewLongArray(static_cast<jsize>(times.size()));
  if (out) env->SetLongArrayRegion(out, 0, static_cast<jsize>(times.size()), times.data());
  return out;
}

}  // extern "C"
