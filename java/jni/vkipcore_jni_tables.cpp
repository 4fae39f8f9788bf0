// Mark-validity, comparison and table-header methods of the Java binding.
// Table headers travel as managed objects whose getters hand out the
// column, line and word objects the binding reads and writes.
#include <algorithm>

#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_jni_objects.h"
#include "vkipcore_table_header.h"

namespace {

using namespace vkjni;

// Slash-separated, the form FindClass takes; the same name stands as an L...; type in the
// getTableColumn signature in LookUp, so the two have to change together.
constexpr const char kColumnClass[] = "vexakit/imageprocessing/core/InternalTABLEHEADERCOLUMN";
constexpr const char kDetectedClass[] = "vexakit/imageprocessing/core/DETECTEDTABLEHEADER";
// Shared by getLineBound, getWordBound and getWordBounds: an int index in, a VexaRect out.
// ReadRects and WriteRects rely on this shape, since they pass the index as the single argument.
constexpr const char kRectGetter[] = "(I)Lvexakit/VexaRect;";

// ---- Rectangles behind index getters -----------------------------------------------

// count rectangles, the i-th from getter(i), into a new block (null for 0).
jint ReadRects(JNIEnv* env, jobject object, jmethodID getter, jint count, RECT** out) {
  *out = nullptr;
  // Tested before the cast to size_t below, which would turn -1 into an enormous element count.
  if (count < 0) return kErrParam;
  if (count == 0) return kOk;
  // Owned by the scope until release() hands it to the caller, so a failure halfway through the
  // loop frees the block and leaves *out null.
  vkip::ScopedBlock<RECT> rects(VK_ALLOC(static_cast<size_t>(count), sizeof(RECT)));
  if (!rects) return kErrFail;
  // Built once for the loop, and after the count checks, so an empty list costs no class or field
  // lookups.
  const ValueClasses values(env);
  for (jint i = 0; i < count; ++i) {
    LocalRef rect(env, CallForObject(env, object, getter, i));
    // Null stands both for a getter that answered null and for one that threw; CallForObject has
    // cleared the exception, so the Java caller sees just the code.
    if (!rect.get()) return kErrFail;
    const jint r = values.ReadRect(rect.get(), &rects[static_cast<size_t>(i)]);
    if (r != kOk) return r;
  }
  *out = rects.release();
  return kOk;
}

// Each rectangle written into the object getter(i) answers.
jint WriteRects(JNIEnv* env, jobject object, jmethodID getter, const RECT* rects, jint count) {
  // Returns before rects is touched, so callers may pass a null block along with a count of 0.
  if (count <= 0) return kOk;
  const ValueClasses values(env);
  for (jint i = 0; i < count; ++i) {
    LocalRef rect(env, CallForObject(env, object, getter, i));
    if (!rect.get()) return kErrFail;
    // The coordinates are set in place on the object the getter answered, and nothing is handed
    // back to the parent. The values therefore last only if the getter answers the object the
    // parent keeps, not a copy.
    const jint r = values.WriteRect(rects[i], rect.get());
    if (r != kOk) return r;
  }
  return kOk;
}

// ---- Table-header descriptions -----------------------------------------------------

// The methods of a description's class and of the column class.
struct HeaderMethods {
  jmethodID getTableColumn = nullptr;
  jmethodID getLineBound = nullptr;
  jmethodID getWordBound = nullptr;
  jmethodID initTableHeader = nullptr;  // writing only
  jmethodID columnWords = nullptr;      // getWordBounds of the column class
  jmethodID columnInit = nullptr;       // initWordsBounds, writing only
};

// Resolves the ids a whole read or write needs before data moves. MethodOrNull clears the lookup
// error, so a missing method comes back as kErrFail with no exception pending. The two init
// methods are demanded only when writing; for a read they stay null and must not be called.
jint LookUp(JNIEnv* env, jobject header, bool writing, HeaderMethods* m) {
  LocalRef cls(env, env->GetObjectClass(header));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  m->getTableColumn = MethodOrNull(env, c, "getTableColumn", "(I)Lvexakit/imageprocessing/core/InternalTABLEHEADERCOLUMN;");
  m->getLineBound = MethodOrNull(env, c, "getLineBound", kRectGetter);
  m->getWordBound = MethodOrNull(env, c, "getWordBound", kRectGetter);
  if (!m->getTableColumn || !m->getLineBound || !m->getWordBound) return kErrFail;
  if (writing && !(m->initTableHeader = MethodOrNull(env, c, "initTableHeader", "(III)V"))) return kErrFail;
  // Found by name because no column object is at hand yet. A missing class needs no test of its
  // own: MethodOrNull answers null for a null class, and the columnWords check then fails. This
  // holds for headers with no columns too.
  LocalRef column(env, FindClassOrNull(env, kColumnClass));
  m->columnWords = MethodOrNull(env, column.as<jclass>(), "getWordBounds", kRectGetter);
  if (!m->columnWords) return kErrFail;
  if (writing && !(m->columnInit = MethodOrNull(env, column.as<jclass>(), "initWordsBounds", "(I)V"))) return kErrFail;
  return kOk;
}

// Runs parallel to kRatioMembers: entry k names the managed field, entry k there the native
// member. A change in the order of one table alone would still compile and move values into the
// wrong ratio, and the loops over both use a literal 8.
constexpr const char* kColumnRatios[8] = {"_dWidthRatioToOriginal", "_dHeightRatioToOriginal", "_dNextColumnRatio",
                                          "_dPrevColumnRatio",      "_dTopWordRatio",          "_dLeftWordRatio",
                                          "_dBottomWordRatio",      "_dRightWordRatio"};
// Paired by index with kFlagMembers in the same way, with a literal 4 in the loops.
constexpr const char* kColumnFlags[4] = {"_bIsNoisy", "_bIsCapitalLetterWords", "_bEstimatedBounds",
                                         "_bVerticalLinesDetected"};

using Column = InternalTABLEHEADERCOLUMN;
// Pointers to members let one loop serve the eight doubles in both directions, reading in
// ReadTableHeaderColumn and writing in WriteTableHeaderColumn.
constexpr double Column::*kRatioMembers[8] = {
    &Column::_dWidthRatioToOriginal, &Column::_dHeightRatioToOriginal, &Column::_dNextColumnRatio,
    &Column::_dPrevColumnRatio,      &Column::_dTopWordRatio,          &Column::_dLeftWordRatio,
    &Column::_dBottomWordRatio,      &Column::_dRightWordRatio};
constexpr int32_t Column::*kFlagMembers[4] = {&Column::_bIsNoisy, &Column::_bIsCapitalLetterWords,
                                              &Column::_bEstimatedBounds, &Column::_bVerticalLinesDetected};

// Expects a zeroed out. On failure it keeps what was filled so far, with _pWordBounds still null,
// because ReadRects publishes a block only when complete; the caller's FreeTableHeader does the
// cleaning up.
jint ReadTableHeaderColumn(JNIEnv* env, jobject column, const HeaderMethods& m, InternalTABLEHEADERCOLUMN* out) {
  LocalRef cls(env, env->GetObjectClass(column));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  jint r = VKBASEJNI::GetRectField(env, c, column, "_bounds", &out->_bounds);
  if (r != kOk) return r;
  // This field alone decides how many rectangles are fetched: 3 leads to getWordBounds(0), (1) and
  // (2), while a negative value is refused by ReadRects with kErrParam.
  out->_nWordsCount = VKBASEJNI::GetIntField(env, c, column, "_nWordsCount");
  for (int k = 0; k < 8; ++k) (*out).*kRatioMembers[k] = VKBASEJNI::GetDoubleField(env, c, column, kColumnRatios[k]);
  for (int k = 0; k < 4; ++k) (*out).*kFlagMembers[k] = VKBASEJNI::GetBooleanField(env, c, column, kColumnFlags[k]);
  return ReadRects(env, column, m.columnWords, out->_nWordsCount, &out->_pWordBounds);
}

// Fills a zeroed description from the managed one; what was allocated is
// the description's and goes with FreeTableHeader.
jint ReadTableHeader(JNIEnv* env, jobject header, TABLEHEADER* d) {
  HeaderMethods m;
  jint r = LookUp(env, header, false, &m);
  if (r != kOk) return r;
  LocalRef cls(env, env->GetObjectClass(header));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  r = VKBASEJNI::GetRectField(env, c, header, "_bounds", &d->_bounds);
  if (r != kOk) return r;
  // Held in a local instead of going straight into the description. _nTableColumnsCount stays 0
  // until the column array exists, so a return before that leaves no count without columns behind
  // it.
  const jint columns = VKBASEJNI::GetIntField(env, c, header, "_nTableColumnsCount");
  d->_nLinesCount = VKBASEJNI::GetIntField(env, c, header, "_nLinesCount");
  d->_nWordsCount = VKBASEJNI::GetIntField(env, c, header, "_nWordsCount");
  d->_bSingleLineHeader = VKBASEJNI::GetBooleanField(env, c, header, "_bSingleLineHeader");
  d->_bInverted = VKBASEJNI::GetBooleanField(env, c, header, "_bInverted");
  d->_nTextAlignment = VKBASEJNI::GetIntField(env, c, header, "_nTextAlignment");
  d->_nUpperHorizontalLine = VKBASEJNI::GetIntField(env, c, header, "_nUpperHorizontalLine");
  d->_nLowerHorizontalLine = VKBASEJNI::GetIntField(env, c, header, "_nLowerHorizontalLine");
  d->_nBitmapWidth = VKBASEJNI::GetIntField(env, c, header, "_nBitmapWidth");
  d->_nBitmapHeight = VKBASEJNI::GetIntField(env, c, header, "_nBitmapHeight");
  r = ReadRects(env, header, m.getLineBound, d->_nLinesCount, &d->_pLineBounds);
  if (r != kOk) return r;
  r = ReadRects(env, header, m.getWordBound, d->_nWordsCount, &d->_pWordBounds);
  if (r != kOk) return r;
  // Line and word blocks may already hang off the description here; they are left to the caller's
  // FreeTableHeader, as on the other error returns.
  if (columns < 0) return kErrParam;
  if (columns == 0) return kOk;
  // Zeroed so that a column not yet read, or read halfway, has a null word pointer when the
  // description is released.
  d->_pTableColumns = static_cast<InternalTABLEHEADERCOLUMN*>(
      VK_ALLOC_ZEROED(static_cast<size_t>(columns), sizeof(InternalTABLEHEADERCOLUMN)));
  if (!d->_pTableColumns) return kErrFail;
  // Counted as read so far: FreeTableHeader releases each column's words.
  for (jint i = 0; i < columns; ++i) {
    // Raised before the column is read. If column 1 of 3 fails, the count stands at 2, which takes
    // in column 0 with its words and column 1 with its null word pointer.
    d->_nTableColumnsCount = i + 1;
    LocalRef column(env, CallForObject(env, header, m.getTableColumn, i));
    if (!column.get()) return kErrFail;
    r = ReadTableHeaderColumn(env, column.get(), m, &d->_pTableColumns[i]);
    if (r != kOk) return r;
  }
  return kOk;
}

// Works from plain fields to rectangles: bounds, count, ratios and flags first, then
// initWordsBounds, then the word rectangles through the column's getter. A failure stops the
// sequence, and what was already written stays in the managed column.
jint WriteTableHeaderColumn(JNIEnv* env, jobject column, const HeaderMethods& m, InternalTABLEHEADERCOLUMN& in) {
  LocalRef cls(env, env->GetObjectClass(column));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  jint r = VKBASEJNI::SetRectField(env, c, column, "_bounds", &in._bounds);
  if (r != kOk) return r;
  // Two conventions meet here: SetRectField answers a binding code that is compared with kOk,
  // whereas the int, double and boolean setters answer nonzero for success. Hence the bool, turned
  // into kErrField once after the loops.
  bool ok = VKBASEJNI::SetIntField(env, c, column, "_nWordsCount", in._nWordsCount) != 0;
  for (int k = 0; k < 8 && ok; ++k) ok = VKBASEJNI::SetDoubleField(env, c, column, kColumnRatios[k], in.*kRatioMembers[k]);
  for (int k = 0; k < 4 && ok; ++k)
    ok = VKBASEJNI::SetBooleanField(env, c, column, kColumnFlags[k], in.*kFlagMembers[k] ? JNI_TRUE : JNI_FALSE);
  if (!ok) return kErrField;
  // A null block counts as no words, so WriteRects gets 0 and does not read through the null
  // pointer.
  const jint words = in._pWordBounds ? in._nWordsCount : 0;
  // Has to come before WriteRects, with the same number: the column is told how many words to
  // expect before getWordBounds is asked for them.
  if (!CallVoid(env, column, m.columnInit, words)) return kErrFail;
  return WriteRects(env, column, m.columnWords, in._pWordBounds, words);
}

jint WriteTableHeader(JNIEnv* env, TABLEHEADER& d, jobject out) {
  HeaderMethods m;
  jint r = LookUp(env, out, true, &m);
  if (r != kOk) return r;
  LocalRef cls(env, env->GetObjectClass(out));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  // The three counts are taken as 0 where the matching block is null. These adjusted values go to
  // initTableHeader, the count fields and the loops alike, so the managed object sees one
  // consistent set.
  const jint columns = d._pTableColumns ? d._nTableColumnsCount : 0;
  const jint lines = d._pLineBounds ? d._nLinesCount : 0;
  const jint words = d._pWordBounds ? d._nWordsCount : 0;
  // Runs ahead of the field writes and the getters. The order is columns, lines, words; as all
  // three are ints, swapped arguments would still match the (III)V signature.
  if (!CallVoid(env, out, m.initTableHeader, columns, lines, words)) return kErrFail;
  r = VKBASEJNI::SetRectField(env, c, out, "_bounds", &d._bounds);
  if (r != kOk) return r;
  // The chain stops at the first setter that fails, leaving the later fields unwritten and the
  // earlier ones in place.
  const bool ok = VKBASEJNI::SetIntField(env, c, out, "_nTableColumnsCount", columns) &&
                  VKBASEJNI::SetIntField(env, c, out, "_nLinesCount", lines) &&
                  VKBASEJNI::SetIntField(env, c, out, "_nWordsCount", words) &&
                  VKBASEJNI::SetBooleanField(env, c, out, "_bSingleLineHeader", d._bSingleLineHeader ? 1 : 0) &&
                  VKBASEJNI::SetBooleanField(env, c, out, "_bInverted", d._bInverted ? 1 : 0) &&
                  VKBASEJNI::SetIntField(env, c, out, "_nTextAlignment", d._nTextAlignment) &&
                  VKBASEJNI::SetIntField(env, c, out, "_nUpperHorizontalLine", d._nUpperHorizontalLine) &&
                  VKBASEJNI::SetIntField(env, c, out, "_nLowerHorizontalLine", d._nLowerHorizontalLine) &&
                  VKBASEJNI::SetIntField(env, c, out, "_nBitmapWidth", d._nBitmapWidth) &&
                  VKBASEJNI::SetIntField(env, c, out, "_nBitmapHeight", d._nBitmapHeight);
  if (!ok) return kErrField;
  r = WriteRects(env, out, m.getLineBound, d._pLineBounds, lines);
  if (r == kOk) r = WriteRects(env, out, m.getWordBound, d._pWordBounds, words);
  // r carries the first failure through: once it is not kOk, the remaining columns are skipped and
  // that code is returned.
  for (jint i = 0; i < columns && r == kOk; ++i) {
    LocalRef column(env, CallForObject(env, out, m.getTableColumn, i));
    r = column.get() ? WriteTableHeaderColumn(env, column.get(), m, d._pTableColumns[i]) : kErrFail;
  }
  return r;
}

// The detected headers into result: _count, initDetectedTableHeaders and
// per header its bounds, confidence and word rectangles.
jint WriteDetected(JNIEnv* env, jobject result, const DETECTEDTABLEHEADER* headers, jint count) {
  LocalRef cls(env, env->GetObjectClass(result));
  LocalRef detected(env, FindClassOrNull(env, kDetectedClass));
  if (!cls.get() || !detected.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  if (!VKBASEJNI::SetIntField(env, c, result, "_count", count)) return kErrField;
  const jmethodID init = MethodOrNull(env, c, "initDetectedTableHeaders", "(I)V");
  const jmethodID get =
      MethodOrNull(env, c, "getDetectedTableHeader", "(I)Lvexakit/imageprocessing/core/DETECTEDTABLEHEADER;");
  // Looked up once on the named class instead of on each item, since a method id also serves
  // objects of subclasses. The fields below go through the item's own class.
  const jmethodID initWords = MethodOrNull(env, detected.as<jclass>(), "initWordsBounds", "(I)V");
  const jmethodID getWord = MethodOrNull(env, detected.as<jclass>(), "getWordBounds", kRectGetter);
  if (!init || !get || !initWords || !getWord) return kErrFail;
  // Also called for a count of 0, so a result object that is used again is told about an empty
  // detection.
  if (!CallVoid(env, result, init, count)) return kErrFail;
  for (jint i = 0; i < count; ++i) {
    const DETECTEDTABLEHEADER& h = headers[i];
    LocalRef item(env, CallForObject(env, result, get, i));
    if (!item.get()) return kErrFail;
    LocalRef ic(env, env->GetObjectClass(item.get()));
    if (!ic.get()) return kErrFail;
    // As in WriteTableHeader, a null block means 0 words, and this value goes to _nWordsCount,
    // initWordsBounds and WriteRects together.
    const jint words = h._pWordBounds ? h._nWordsCount : 0;
    jint r = VKBASEJNI::SetRectField(env, ic.as<jclass>(), item.get(), "_bounds", &h._bounds);
    if (r != kOk) return r;
    if (!VKBASEJNI::SetIntField(env, ic.as<jclass>(), item.get(), "_nConfidence", h._nConfidence) ||
        !VKBASEJNI::SetIntField(env, ic.as<jclass>(), item.get(), "_nWordsCount", words))
      return kErrField;
    if (!CallVoid(env, item.get(), initWords, words)) return kErrFail;
    r = WriteRects(env, item.get(), getWord, h._pWordBounds, words);
    if (r != kOk) return r;
  }
  return kOk;
}

}  // namespace

extern "C" {

// ---- Estimated mark fields ---------------------------------------------------------

// CheckEstimatedOmrValidity(long bitmap, Object[] fields, int count, int
// unused): each element's _rect and _valid in, both written back on 1. A
// null array reaches the export as no fields.
JNIEXPORT jint JNICALL VKJNI_FN(CheckEstimatedOmrValidity)(JNIEnv* env, jobject, jlong bitmap, jobjectArray fields,
                                                           jint count, jint) {
  // Stays empty for a null array, so entries.get() passes a null pointer to the export.
  vkip::ScopedBlock<EstimatedOmrField> entries;
  if (fields) {
    // count comes from the caller, not from the array: a longer array is accepted and only its
    // first count elements take part, a shorter one is refused.
    if (count < 0 || !ArrayHolds(env, fields, count)) return kErrParam;
    // At least one element is requested, so that for a count of 0 a null block can still be read
    // as a failed allocation.
    entries.reset(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(count, 1)), sizeof(EstimatedOmrField)));
    if (!entries) return kErrFail;
    for (jint i = 0; i < count; ++i) {
      LocalRef element(env, env->GetObjectArrayElement(fields, i));
      if (!element.get()) return kErrFail;
      LocalRef cls(env, env->GetObjectClass(element.get()));
      if (!cls.get()) return kErrFail;
      EstimatedOmrField& e = entries[static_cast<size_t>(i)];
      e._valid = VKBASEJNI::GetBooleanField(env, cls.as<jclass>(), element.get(), "_valid");
      const jint r = VKBASEJNI::GetRectField(env, cls.as<jclass>(), element.get(), "_rect", &e._rect);
      if (r != kOk) return r;
    }
  }
  const jint r = V_CheckEstimatedOmrValidity(BitmapFromHandle(bitmap), entries.get(), static_cast<uint32_t>(count));
  // On any other answer the Java objects keep their old values, and without an array there is
  // nothing to write back.
  if (r != kOk || !fields) return r;
  for (jint i = 0; i < count; ++i) {
    // Fetched a second time because the first loop held its references for one pass only. Index i
    // ties the object to entries[i], which the export received as a writable block.
    LocalRef element(env, env->GetObjectArrayElement(fields, i));
    if (!element.get()) return kErrFail;
    LocalRef cls(env, env->GetObjectClass(element.get()));
    if (!cls.get()) return kErrFail;
    const EstimatedOmrField& e = entries[static_cast<size_t>(i)];
    if (!VKBASEJNI::SetBooleanField(env, cls.as<jclass>(), element.get(), "_valid", e._valid ? JNI_TRUE : JNI_FALSE))
      return kErrField;
    const jint w = VKBASEJNI::SetRectField(env, cls.as<jclass>(), element.get(), "_rect", &e._rect);
    if (w != kOk) return w;
  }
  return kOk;
}

// ---- Bitmap comparison ---------------------------------------------------------------

// CompareBitmap(long reference, long modified, long output, Object matrix,
// Object options): the output bitmap is a whole handle like the others.
JNIEXPORT jint JNICALL VKJNI_FN(CompareBitmap)(JNIEnv* env, jobject, jlong reference, jlong modified, jlong output,
                                               jobject matrix, jobject options) {
  V_MATRIX m{};
  if (matrix) {
    const jint r = VKBASEJNI::ConvertFromVEXAMatrix(env, matrix, &m);
    if (r != kOk) return r;
  }
  // The zeroed struct is used only when options is given; without it the export receives a null
  // pointer, not a block of zeros. The matrix is handled the same way.
  CompareOptions o{};
  if (options) {
    LocalRef cls(env, env->GetObjectClass(options));
    if (!cls.get()) return kErrFail;
    const jclass c = cls.as<jclass>();
    o.size = VKIP_COMPARE_OPTIONS_SIZE;
    // Java has no unsigned 32-bit int, so the managed field is a long and the low 32 bits are
    // kept: 4294967295 arrives as 0xFFFFFFFF.
    o._uThreshold = static_cast<uint32_t>(VKBASEJNI::GetLongField(env, c, options, "_uThreshold"));
    // Parallel to kColours below: entry k of both tables must name the same colour, and the loop
    // runs over a literal 10.
    static constexpr COLORREF CompareOptions::*kMembers[10] = {
        &CompareOptions::_crReferenceBackground, &CompareOptions::_crReferenceForeground,
        &CompareOptions::_crModifiedBackground,  &CompareOptions::_crModifiedForeground,
        &CompareOptions::_crOutputExternal,      &CompareOptions::_crOutputBackground,
        &CompareOptions::_crOutputMatch,         &CompareOptions::_crOutputAddition,
        &CompareOptions::_crOutputDeletion,      &CompareOptions::_crOutputChange};
    static constexpr const char* kColours[10] = {
        "_crReferenceBackground", "_crReferenceForeground", "_crModifiedBackground", "_crModifiedForeground",
        "_crOutputExternal",      "_crOutputBackground",    "_crOutputMatch",        "_crOutputAddition",
        "_crOutputDeletion",      "_crOutputChange"};
    // The cast keeps the bit pattern, so a colour that Java shows as a negative int arrives
    // unchanged.
    for (int k = 0; k < 10; ++k) o.*kMembers[k] = static_cast<COLORREF>(VKBASEJNI::GetIntField(env, c, options, kColours[k]));
  }
  return V_CompareBitmap(BitmapFromHandle(reference), BitmapFromHandle(modified), BitmapFromHandle(output),
                         matrix ? &m : nullptr, options ? &o : nullptr);
}

// ---- Table headers -------------------------------------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(TableHeaderDetection)(JNIEnv* env, jobject, jlong bitmap, jobject tableHeader,
                                                      jobject result, jint flags) {
  if (!tableHeader || !result) return kErrParam;
  // Allocated zeroed on the heap because FreeTableHeader releases the description itself as well
  // as its blocks, and must find null pointers wherever ReadTableHeader did not get to.
  TABLEHEADER* description = static_cast<TABLEHEADER*>(VK_ALLOC_ZEROED(1, sizeof(TABLEHEADER)));
  if (!description) return kErrFail;
  DETECTEDTABLEHEADER* headers = nullptr;
  int count = 0;
  // From here on each step runs only if the one before gave kOk, and there is no early return, so
  // both releases below are reached on every path.
  jint r = ReadTableHeader(env, tableHeader, description);
  if (r == kOk) r = V_TableHeaderDetection(BitmapFromHandle(bitmap), description, &headers, &count, flags);
  if (r == kOk) r = WriteDetected(env, result, headers, count);
  // Comes after WriteDetected, which copies the values into Java objects while the native headers
  // still exist. If the engine was not reached, headers is still null and count 0.
  FreeTableHeader(&description);
  FreeDetectedTableHeaders(&headers, count);
  return r;
}

// ExtractTableHeaderData(long bitmap, VexaRect header, Object out, int
// alignment): the description of the header marked by the rectangle.
JNIEXPORT jint JNICALL VKJNI_FN(ExtractTableHeaderData)(JNIEnv* env, jobject, jlong bitmap, jobject header,
                                                        jobject out, jint alignment) {
  if (!header || !out) return kErrParam;
  RECT rect{};
  jint r = VKBASEJNI::ConvertFromVEXARect(env, header, &rect);
  // Nothing is allocated yet, so this return may bypass the release at the end.
  if (r != kOk) return r;
  TABLEHEADER* description = nullptr;
  r = V_ExtractTableHeaderData(BitmapFromHandle(bitmap), &rect, 0, 0, 0, 0, &description, alignment);
  // A successful answer without a description leaves out untouched and still returns kOk.
  // Otherwise the content is copied into out before the description is released.
  if (r == kOk && description) r = WriteTableHeader(env, *description, out);
  FreeTableHeader(&description);
  return r;
}

}  // extern "C"
