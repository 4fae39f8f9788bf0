// The managed zone tree of AutoZoneBitmap: the native zone records, text
// and table data, underlines and check boxes of a zoning run become calls
// on the managed result object and the zone objects its getData answers.
#ifndef VKIPCORE_JNI_ZONE_TREE_H
#define VKIPCORE_JNI_ZONE_TREE_H

#include "vkipcore_jni_frame.h"

namespace vkjni {

// What a zoning run handed back; nothing here is owned.
struct ZoneTreeSource {
  const VEXAZONEDATA* zones = nullptr;
  int count = 0;
  const RECT* underlines = nullptr;
  const int* underlineTypes = nullptr;
  int underlineCount = 0;
  const RECT* checkBoxes = nullptr;
  int checkBoxCount = 0;
  int ditheringType = 0;
  int dotMatrixType = 1;
};

// The answer of a fill: code goes to status[0]; when codeIsResult the
// method answers code itself as its long (a zone object without a class, no
// VexaRect class), otherwise 0 on failure.
struct ZoneTreeAnswer {
  jint code = kOk;
  bool codeIsResult = false;
};

// Fills result (of class cls): Init(zones, underlines, check boxes), the two
// engine types, setRect + setUnderlineType per underline (when the types
// exist), setCheckBoxRect per check box, then per zone in array order the
// object getData(k) answers: _index, _zoneType, _location, and the text
// (TEXTZONEDATA.Init) or table data (_cellsCount, _rows, _columns, the
// type and inside-count arrays, setCellRect, setBoundsToDraw,
// setInsideCellRect). A missing getData, a null zone object, or a missing
// type-data object of a text or table zone ends the zones with 1; missing
// type data on the native side, or a missing setter, is skipped. A managed
// method that throws answers -1 (the exception is cleared).
ZoneTreeAnswer FillZoneTree(JNIEnv* env, jobject result, jclass cls, const ZoneTreeSource& source);

}  // namespace vkjni

#endif /* VKIPCORE_JNI_ZONE_TREE_H */
