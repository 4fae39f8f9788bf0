// Native half of vexakit.tests.ZoningNative: generated pages as 1-bit
// bitmaps, the zoning export's tree flattened into an int array for the
// Java tests to compare with the managed tree, and the binding's tree
// filling run on hand-made zone records (the records no engine of this
// build produces: underlines, check boxes, inside cells, missing data).
#include <jni.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "vkbase.h"
#include "vkipcore.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_jni_zone_tree.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

using vkjni::BitmapFromHandle;
using vkjni::HandleFromPointer;

namespace {

void PushRect(std::vector<jint>& v, const RECT& r) { v.insert(v.end(), {r.left, r.top, r.right, r.bottom}); }

jintArray Ints(JNIEnv* env, const std::vector<jint>& v) {
  jintArray out = env->NewIntArray(static_cast<jsize>(v.size()));
  if (out) env->SetIntArrayRegion(out, 0, static_cast<jsize>(v.size()), v.data());
  return out;
}

// {zones, per zone: index, type, rectangle, text lines or table cells}; see zones().
void PushZones(std::vector<jint>& v, const VEXAZONEDATA* zones, int count) {
  v.push_back(zones ? count : 0);
  for (int k = 0; zones && k < count; ++k) {
    const VEXAZONEDATA& z = zones[k];
    v.insert(v.end(), {z._index, z._zoneType});
    PushRect(v, z._location);
    if (z._zoneType == VKIP_ZONE_TEXT && z._typeData) {
      const auto* t = static_cast<const TEXTZONEDATA*>(z._typeData);
      const int n = t->_pieces ? t->_count : 0;
      v.push_back(n);
      for (int i = 0; i < n; ++i) {
        const RECT& p = t->_pieces[i];
        PushRect(v, RECT{std::min(p.left, p.right), std::min(p.top, p.bottom), std::max(p.left, p.right),
                         std::max(p.top, p.bottom)});
      }
    } else if (z._zoneType == VKIP_ZONE_TABLE && z._typeData) {
      const auto* t = static_cast<const TABLEZONEDATA*>(z._typeData);
      v.insert(v.end(), {t->_rows, t->_columns, t->_cellsCount});
      for (int i = 0; i < t->_cellsCount; ++i) {
        v.push_back(t->_cellTypes ? t->_cellTypes[i] : -1);
        PushRect(v, t->_cells[i]);
        PushRect(v, t->_boundsToDraw ? t->_boundsToDraw[i] : RECT{0, 0, 0, 0});
        const int inside = t->_insideCellsNumber ? t->_insideCellsNumber[i] : -1;
        v.push_back(inside);
        for (int j = 0; t->_insideCells && t->_insideCells[i] && j < inside; ++j) PushRect(v, t->_insideCells[i][j]);
      }
    }
  }
}

#ifdef VKIP_HAVE_PAGEGEN
// The page thresholded at 128 into a new 1-bit bitmap (bit 1 white) in a
// heap record, as NativeSupport.freeBitmap releases it.
BitmapRecord* OneBit(const pagegen::Page& page) {
  auto* b = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!b) return nullptr;
  if (CreateImage(b, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, 1, 0, nullptr, 1,
                  nullptr, 0) != VKB_OK) {
    std::free(b);
    return nullptr;
  }
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < page.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* grey = page.clean.data() + static_cast<size_t>(y) * page.width;
    for (int x = 0; x < page.width; ++x)
      if (grey[x] >= 128) row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
  return b;
}
#endif

// The hand-made trees of fillTree. Variant 0: a text zone (its second line
// given right to left), a graphic zone and a two-cell table with inside
// counts but no inside rectangles, two underlines and a check box; 1: the
// same table with its inside rectangles; 2: a text zone and a table zone
// without data, then a text zone with data.
struct HandMade {
  RECT pieces[2] = {{10, 10, 90, 20}, {90, 30, 10, 40}};
  TEXTZONEDATA text{pieces, 2};
  RECT cells[2] = {{100, 100, 150, 130}, {150, 100, 200, 130}};
  RECT bounds[2] = {{99, 99, 151, 131}, {149, 99, 201, 131}};
  int32_t types[2] = {0, 1};
  int32_t insideCounts[2] = {1, 2};
  RECT insideA[1] = {{105, 105, 120, 120}};
  RECT insideB[2] = {{155, 105, 170, 120}, {175, 105, 190, 120}};
  RECT* inside[2] = {insideA, insideB};
  TABLEZONEDATA table{};
  VEXAZONEDATA zones[4]{};
  RECT underlines[2] = {{10, 50, 90, 52}, {10, 60, 90, 62}};
  int underlineTypes[2] = {1, 2};
  RECT checkBoxes[1] = {{300, 300, 320, 320}};
  vkjni::ZoneTreeSource source;

  explicit HandMade(int variant) {
    table._cells = cells;
    table._rows = 1;
    table._columns = 2;
    table._cellsCount = 2;
    table._cellTypes = types;
    table._insideCellsNumber = insideCounts;
    table._insideCells = variant == 1 ? inside : nullptr;
    table._boundsToDraw = bounds;
    const RECT place[4] = {{5, 5, 95, 45}, {200, 5, 260, 60}, {95, 95, 205, 135}, {5, 200, 95, 240}};
    const int kinds[3][4] = {{0, 1, 2, -1}, {0, 1, 2, -1}, {0, 1, 2, 0}};
    int n = 0;
    for (int k = 0; k < 4 && kinds[variant][k] >= 0; ++k, ++n) {
      VEXAZONEDATA& z = zones[k];
      z._size = VKIP_ZONE_DATA_SIZE;
      z._index = (k + 1) % (variant == 2 ? 4 : 3);
      z._zoneType = kinds[variant][k];
      z._location = place[k];
      const bool data = variant != 2 || k == 3;
      z._typeData = !data ? nullptr : z._zoneType == 0 ? static_cast<void*>(&text)
                                    : z._zoneType == 2 ? static_cast<void*>(&table) : nullptr;
    }
    source.zones = zones;
    source.count = n;
    source.underlines = underlines;
    source.underlineTypes = underlineTypes;
    source.underlineCount = 2;
    source.checkBoxes = checkBoxes;
    source.checkBoxCount = 1;
    source.ditheringType = 3;
    source.dotMatrixType = 4;
  }
};

}  // namespace

#define ZN_FN(name) Java_vexakit_tests_ZoningNative_##name

extern "C" {

// A generated page as a new 1-bit bitmap (0 when the page generator is not
// built or finds no font): kind 0 text lines over a ruled table (no codes,
// no skew), 1 a text page in columns, 2 a page of ruled grid tables; turned
// gives it a quarter turn.
JNIEXPORT jlong JNICALL ZN_FN(page)(JNIEnv*, jclass, jint kind, jint seed, jint dpi, jboolean turned) {
#ifdef VKIP_HAVE_PAGEGEN
  pagegen::Page page;
  std::string error;
  bool ok = false;
  if (kind == 0) {
    pagegen::Options o;
    o.seed = static_cast<uint32_t>(seed);
    o.dpi = dpi;
    o.codes = false;
    ok = pagegen::Render(o, &page, &error);
  } else if (kind == 1) {
    ok = pagegen::RenderTextPage(pagegen::RandomTextPageOptions(static_cast<uint32_t>(seed), dpi), &page, &error);
  } else {
    ok = pagegen::RenderGridForm(pagegen::RandomGridFormOptions(static_cast<uint32_t>(seed), dpi), &page, &error);
  }
  if (!ok) return 0;
  BitmapRecord* b = OneBit(page);
  if (b && turned && RotateImageQuarter(b, 1, 0, 0) != VKB_OK) {
    FreeImageData(b);
    std::free(b);
    return 0;
  }
  return HandleFromPointer(b);
#else
  (void)kind, (void)seed, (void)dpi, (void)turned;
  return 0;
#endif
}

// V_AutoZoneBitmap on the bitmap: {answer, zones, per zone in array order:
// index, type, rectangle, then for a text zone its line count and
// rectangles (edges ordered), for a table zone rows, columns, cells and per
// cell its type (-1 without types), rectangle, bounds to draw (zeros
// without), inside count (-1 without counts) and inside rectangles}.
JNIEXPORT jintArray JNICALL ZN_FN(zones)(JNIEnv* env, jclass, jlong bitmap, jint options) {
  VEXAZONEDATA* zones = nullptr;
  int count = 0;
  const int r = V_AutoZoneBitmap(BitmapFromHandle(bitmap), &zones, &count, static_cast<uint32_t>(options), nullptr,
                                 nullptr);
  std::vector<jint> v{r};
  PushZones(v, zones, count);
  V_FreeZoneData(zones, count);
  return Ints(env, v);
}

// V_IntAutoZoneBitmap with every output: {answer, dithering type,
// dot-matrix type, underlines, per underline its rectangle and type (types
// absent: -1), check boxes and their rectangles, 1 when a result bitmap
// came, then the zones as zones() gives them}. The types start at 0.
JNIEXPORT jintArray JNICALL ZN_FN(allOutputs)(JNIEnv* env, jclass, jlong bitmap, jint options) {
  VEXAZONEDATA* zones = nullptr;
  int count = 0, dithering = 0, dotMatrix = 0, underlineCount = 0, boxCount = 0, flag = 0;
  RECT* underlines = nullptr;
  RECT* boxes = nullptr;
  int* types = nullptr;
  BitmapRecord* tables = nullptr;
  const int r = V_IntAutoZoneBitmap(BitmapFromHandle(bitmap), &zones, &count, static_cast<uint32_t>(options), nullptr,
                                    nullptr, &dithering, &dotMatrix, &underlines, &underlineCount, &tables, &boxes,
                                    &boxCount, &types, &flag);
  std::vector<jint> v{r, dithering, dotMatrix, underlines ? underlineCount : 0};
  for (int i = 0; underlines && i < underlineCount; ++i) {
    PushRect(v, underlines[i]);
    v.push_back(types ? types[i] : -1);
  }
  v.push_back(boxes ? boxCount : 0);
  for (int i = 0; boxes && i < boxCount; ++i) PushRect(v, boxes[i]);
  v.push_back(tables ? 1 : 0);
  PushZones(v, zones, count);
  V_FreeZoneData(zones, count);
  for (void* p : {static_cast<void*>(underlines), static_cast<void*>(boxes), static_cast<void*>(types)})
    if (p) FreeMemory(p, __LINE__, __FILE__);
  if (tables) {
    if (tables->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(tables);
    FreeMemory(tables, __LINE__, __FILE__);
  }
  return Ints(env, v);
}

JNIEXPORT void JNICALL ZN_FN(setPaletteEntry)(JNIEnv*, jclass, jlong bitmap, jint index, jint red, jint green,
                                               jint blue, jint fourth) {
  BitmapRecord* b = BitmapFromHandle(bitmap);
  if (!b || !b->paletteEntries || index < 0 || static_cast<uint32_t>(index) >= b->paletteCount) return;
  b->paletteEntries[index] = RGBQUAD{static_cast<BYTE>(blue), static_cast<BYTE>(green), static_cast<BYTE>(red),
                                     static_cast<BYTE>(fourth)};
}

// The binding's tree filling on hand-made records (see HandMade):
// {code, 1 when the code is the method's answer itself}.
JNIEXPORT jintArray JNICALL ZN_FN(fillTree)(JNIEnv* env, jclass, jobject result, jint variant) {
  const HandMade made(variant);
  jclass cls = env->GetObjectClass(result);
  const vkjni::ZoneTreeAnswer a = vkjni::FillZoneTree(env, result, cls, made.source);
  env->DeleteLocalRef(cls);
  return Ints(env, {a.code, a.codeIsResult ? 1 : 0});
}

}  // extern "C"
