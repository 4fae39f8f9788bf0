// Native half of vexakit.tests.DocumentNative: the document exports run
// directly on a bitmap, their records flattened into int arrays for the
// Java tests to compare with the binding's result objects field by field,
// drawn form pages and bitmap lists for the forms identifier.
#include <jni.h>

#include <cstring>
#include <vector>

#include "forms_support.h"
#include "vkbase.h"
#include "vkipcore.h"
#include "vkipcore_jni_frame.h"

using vkjni::BitmapFromHandle;
using vkjni::HandleFromPointer;

namespace {

jintArray Ints(JNIEnv* env, const std::vector<jint>& v) {
  jintArray out = env->NewIntArray(static_cast<jsize>(v.size()));
  if (out) env->SetIntArrayRegion(out, 0, static_cast<jsize>(v.size()), v.data());
  return out;
}

void PushRect(std::vector<jint>& v, const RECT& r) { v.insert(v.end(), {r.left, r.top, r.right, r.bottom}); }

void Free(void* p) {
  if (p) FreeMemory(p, __LINE__, __FILE__);
}

int FloatBits(float f) {
  int bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

#define DN_FN(name) Java_vexakit_tests_DocumentNative_##name

extern "C" {

// {answer, zones in the list, deleted zones, then per kept zone: mainRC,
// chars, blobs, estimated, merged, disconnected, and per character status
// and rectangle} of V_IDCardZoning.
JNIEXPORT jintArray JNICALL DN_FN(idCardZones)(JNIEnv* env, jclass, jlong bitmap, jint smallest, jint largest) {
  CardZoneList list{};
  RECT box{};
  const int r = V_IDCardZoning(BitmapFromHandle(bitmap), smallest, largest, 0, 0, &list, &box);
  std::vector<jint> v{r, list._outRCCount, 0};
  for (int z = 0; z < list._outRCCount; ++z) {
    const IDCardZoneInfo& info = list.zones[z];
    if (info._isDeleted) {
      ++v[2];
      continue;
    }
    PushRect(v, info._mainRC);
    v.insert(v.end(), {info._charsCount, info._allBlobsCount, info._estimatedCharsNumbers_plusMerged,
                       info._mergedLettersCount, info._disconnectedLettersCount});
    for (int c = 0; c < info._charsCount; ++c) {
      v.push_back(info._chars[c]._status);
      PushRect(v, info._chars[c]._rc);
    }
  }
  for (int z = 0; z < list._outRCCount; ++z) {
    Free(list.zones[z]._chars);
    Free(list.zones[z]._polygonPoints);
  }
  Free(list.zones);
  return Ints(env, v);
}

// V_BusinessCardZoning (then CleanUpInBetweenNoises with cleanUp) with the
// median int starting at median: {answer, median, zones, needDeskew,
// isRotated, deskewRatio bits, per zone: mainRC, mainRCExcludeOddCharsHeights,
// isDeleted, overlapedZone, chars, estimated, merged, disconnected, blobs,
// points, verticalShift, minH, maxH, aroundMedian, medianHeights, oddHeight,
// oneCharsHightRatio bits, per character: rc, height, width, w2HRatio bits,
// aroundMedian, fontWidth, status, per point: x, y}.
JNIEXPORT jintArray JNICALL DN_FN(businessCardZones)(JNIEnv* env, jclass, jlong bitmap, jint smallest, jint largest,
                                                     jint median, jint flags, jboolean cleanUp) {
  CardZoneList list{};
  int height = median;
  BitmapRecord* page = BitmapFromHandle(bitmap);
  int r = V_BusinessCardZoning(page, smallest, largest, &list, &height, flags);
  if (r == VKIP_OK && cleanUp) r = CleanUpInBetweenNoises(page, &list);
  const int count = list.zones ? list._outRCCount : 0;
  std::vector<jint> v{r, height, count, list._needDeskew, list._isRotated, FloatBits(list._deskewRatio)};
  for (int z = 0; z < count; ++z) {
    const IDCardZoneInfo& info = list.zones[z];
    PushRect(v, info._mainRC);
    PushRect(v, info._mainRCExcludeOddCharsHeights);
    v.insert(v.end(), {info._isDeleted, info._overlapedZone, info._charsCount, info._estimatedCharsNumbers_plusMerged,
                       info._mergedLettersCount, info._disconnectedLettersCount, info._allBlobsCount,
                       info._polygonPointSCount, info._verticalShift, info._minH, info._maxH,
                       info._charsCountAroundMedian, info._medianCharHeights, info._oddCharsHeight,
                       FloatBits(info._oneCharsHightRatio)});
    for (int c = 0; info._chars && c < info._charsCount; ++c) {
      const IDCardCharInfo& ch = info._chars[c];
      PushRect(v, ch._rc);
      v.insert(v.end(), {ch._height, ch._width, FloatBits(ch._w2HRatio), ch._isAroundTextLineMedianHeight,
                         ch._fontWidth, ch._status});
    }
    for (int k = 0; info._polygonPoints && k < 2 * info._polygonPointSCount; ++k) v.push_back(info._polygonPoints[k]);
  }
  for (int z = 0; z < list._outRCCount && list.zones; ++z) {
    Free(list.zones[z]._chars);
    Free(list.zones[z]._polygonPoints);
  }
  Free(list.zones);
  return Ints(env, v);
}

// {answer, zone, angle} of V_MRZDetectionExt over the search rectangle.
JNIEXPORT jintArray JNICALL DN_FN(mrz)(JNIEnv* env, jclass, jlong bitmap, jint l, jint t, jint r, jint b) {
  MrzDetectionRecord record{};
  record.size = sizeof record;
  record.rcROI = RECT{l, t, r, b};
  record.nOrientationAngle = -1;
  const int code = V_MRZDetectionExt(BitmapFromHandle(bitmap), &record, 0);
  std::vector<jint> v{code};
  PushRect(v, record.rcMRZZone);
  v.push_back(record.nOrientationAngle);
  return Ints(env, v);
}

// V_InvoiceSegmenter with table {header rect, main column, column count,
// ranges..., mark count, mark columns...}; answers {answer, rows, per row:
// bounds, outside, cells, (column, rect, flag) per cell, marks, (column,
// rect) per mark}.
JNIEXPORT jintArray JNICALL DN_FN(invoice)(JNIEnv* env, jclass, jlong bitmap, jintArray tableArray) {
  const jsize n = env->GetArrayLength(tableArray);
  std::vector<jint> t(static_cast<size_t>(n));
  env->GetIntArrayRegion(tableArray, 0, n, t.data());
  size_t k = 0;
  InVoiceTableInfo info{};
  info._headerZone = RECT{t[0], t[1], t[2], t[3]};
  info._mainIDIdx = t[4];
  info._columnsCount = t[5];
  k = 6;
  std::vector<InVoiceColumnBoundaries> columns;
  for (int i = 0; i < info._columnsCount; ++i, k += 2) columns.push_back({t[k], t[k + 1]});
  info._omrFieldsCount = t[k++];
  std::vector<int32_t> marks(t.begin() + static_cast<long>(k), t.begin() + static_cast<long>(k) + info._omrFieldsCount);
  info._columnsBoundary = columns.data();
  info._omrFielsIndcies = marks.empty() ? nullptr : marks.data();
  InVoiceResultStruct result{};
  const int code = V_InvoiceSegmenter(BitmapFromHandle(bitmap), &info, &result);
  std::vector<jint> v{code, result._rowsNumber};
  for (int i = 0; i < result._rowsNumber; ++i) {
    const InVoiceRowResult& row = result._rowsInfo[i];
    PushRect(v, row._bounds);
    v.push_back(row._outsideTable);
    v.push_back(row._cellsCount);
    for (int j = 0; j < row._cellsCount; ++j) {
      v.push_back(row._cellColumns[j]);
      PushRect(v, row._cellRects[j]);
      v.push_back(row._cellFlags ? row._cellFlags[j] : 0);
    }
    v.push_back(row._omrCount);
    for (int j = 0; j < row._omrCount; ++j) {
      v.push_back(row._omrColumns[j]);
      PushRect(v, row._omrRects[j]);
    }
    Free(row._cellColumns);
    Free(row._cellRects);
    Free(row._omrColumns);
    Free(row._omrRects);
    Free(row._cellFlags);
  }
  Free(result._rowsInfo);
  return Ints(env, v);
}

// Drawn master k of the forms tests as a new 8-bit bitmap (record on the C
// heap; release with NativeSupport.freeBitmap).
JNIEXPORT jlong JNICALL DN_FN(drawnMaster)(JNIEnv*, jclass, jint k) {
  const formstest::Ink ink = formstest::DrawMaster(k);
  auto* bmp = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!bmp || CreateImage(bmp, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, ink.w, ink.h, 8, 0, nullptr, 1,
                          nullptr, 0) != VKB_OK) {
    std::free(bmp);
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(bmp->rowStride));
  for (int y = 0; y < ink.h; ++y) {
    for (int x = 0; x < ink.w; ++x) row[x] = ink.px[static_cast<size_t>(y) * ink.w + x] ? 0 : 255;
    WriteImageRow(bmp, row.data(), y, bmp->rowStride);
  }
  return HandleFromPointer(bmp);
}

// A new bitmap list holding copies of the bitmaps; 0 on failure.
JNIEXPORT jlong JNICALL DN_FN(imageList)(JNIEnv* env, jclass, jlongArray pages) {
  const jsize n = env->GetArrayLength(pages);
  std::vector<jlong> handles(static_cast<size_t>(n));
  env->GetLongArrayRegion(pages, 0, n, handles.data());
  VKImageList* list = CreateImageList();
  if (!list) return 0;
  for (jlong h : handles) {
    BitmapRecord copy{};
    if (DuplicateImage(&copy, BitmapFromHandle(h), VKB_BITMAP_RECORD_SIZE) != VKB_OK) {
      DestroyImageList(list);
      return 0;
    }
    if (ImageListAppend(list, &copy, VKB_BITMAP_RECORD_SIZE) != VKB_OK) {
      FreeImageData(&copy);
      DestroyImageList(list);
      return 0;
    }
  }
  return HandleFromPointer(list);
}

JNIEXPORT void JNICALL DN_FN(destroyImageList)(JNIEnv*, jclass, jlong list) {
  DestroyImageList(vkjni::PointerFromHandle<VKImageList>(list));
}

// V_ExtractTableHeaderData over (l, t, r, b) of page, then
// V_TableHeaderDetection of that description on moved: {extract answer,
// columns, per column: bounds, words, word rects, detect answer, count, per
// header: bounds, confidence, words, word rects}.
JNIEXPORT jintArray JNICALL DN_FN(tableHeaders)(JNIEnv* env, jclass, jlong page, jint l, jint t, jint r, jint b,
                                                jint alignment, jlong moved) {
  RECT rect{l, t, r, b};
  TABLEHEADER* d = nullptr;
  const int code = V_ExtractTableHeaderData(BitmapFromHandle(page), &rect, 0, 0, 0, 0, &d, alignment);
  std::vector<jint> v{code, d ? d->_nTableColumnsCount : 0};
  if (!d) return Ints(env, v);
  for (int c = 0; c < d->_nTableColumnsCount; ++c) {
    const InternalTABLEHEADERCOLUMN& col = d->_pTableColumns[c];
    PushRect(v, col._bounds);
    v.push_back(col._nWordsCount);
    for (int w = 0; w < col._nWordsCount; ++w) PushRect(v, col._pWordBounds[w]);
  }
  DETECTEDTABLEHEADER* found = nullptr;
  int count = 0;
  v.push_back(V_TableHeaderDetection(BitmapFromHandle(moved), d, &found, &count, 0));
  v.push_back(count);
  for (int i = 0; i < count; ++i) {
    PushRect(v, found[i]._bounds);
    v.push_back(found[i]._nConfidence);
    v.push_back(found[i]._nWordsCount);
    for (int w = 0; w < found[i]._nWordsCount; ++w) PushRect(v, found[i]._pWordBounds[w]);
    Free(found[i]._pWordBounds);
  }
  Free(found);
  for (int c = 0; c < d->_nTableColumnsCount; ++c) Free(d->_pTableColumns[c]._pWordBounds);
  Free(d->_pTableColumns);
  Free(d->_pLineBounds);
  Free(d->_pWordBounds);
  Free(d);
  return Ints(env, v);
}

}  // extern "C"
