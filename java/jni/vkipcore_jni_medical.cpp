// Medical imaging methods of the Java binding: lookup tables, window level,
// sample ranges, colourisation, shifts, enhancement and subtraction.
//
// Every managed array is tested for null and for the number of elements the
// method reads before anything is pinned or allocated (-13), so a count read
// from a descriptor or passed beside an array never reads past its end.
// Single results go back with one region copy of element 0, only when the
// native call answered 1.
#include <algorithm>

#include "vkipcore_frame.h"
#include "vkipcore_jni_frame.h"
#include "vkipcore_medical.h"
#include "vkpixutil.h"

namespace {

using namespace vkjni;

// Number of elements a count asks for; false for a negative count.
bool Fits(JNIEnv* env, jarray array, jint count) { return count >= 0 && ArrayHolds(env, array, count); }

// ApplyModalityLUT and ApplyVOILUT: the descriptor's three fields and the
// low 16 bits of _uNumberOfEntries table elements go to apply.
template <class Apply>
jint ApplyTable(JNIEnv* env, jlong bitmap, jintArray table, jobject descriptor, jint flags, Apply apply) {
  if (!table || !descriptor) return kErrParam;
  LocalRef cls(env, env->GetObjectClass(descriptor));
  if (!cls.get()) return kErrFail;
  const jclass c = cls.as<jclass>();
  LutDescriptor d;
  d.structSize = VKIP_LUT_DESCRIPTOR_SIZE;
  d._uNumberOfEntries = static_cast<uint32_t>(VKBASEJNI::GetIntField(env, c, descriptor, "_uNumberOfEntries"));
  d._nFirstStoredPixelValueMapped = VKBASEJNI::GetIntField(env, c, descriptor, "_nFirstStoredPixelValueMapped");
  d._uEntryBits = static_cast<uint32_t>(VKBASEJNI::GetIntField(env, c, descriptor, "_uEntryBits"));
  const jint n = static_cast<jint>(d._uNumberOfEntries);
  if (!Fits(env, table, n)) return kErrParam;
  PinnedArray<jint> elements(env, table, PinMode::Discard);
  if (!elements.ok()) return kErrNull;
  vkip::ScopedBlock<uint16_t> entries(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(uint16_t)));
  if (!entries) return kErrFail;
  for (jint i = 0; i < n; ++i) entries[static_cast<size_t>(i)] = static_cast<uint16_t>(elements.data()[i]);
  return apply(BitmapFromHandle(bitmap), entries.get(), &d, static_cast<uint32_t>(flags));
}

// WindowLevelBitmap (T jint, 8-bit entries) and WindowLevelBitmapExt (T
// jshort, 16-bit entries): entry i is {blue[i], green[i], red[i], 0}.
template <class T, class Entry, class Call>
jint WindowLevel(JNIEnv* env, jlong bitmap, jint lowBit, jint highBit, typename ArrayTraits<T>::Array red,
                 typename ArrayTraits<T>::Array green, typename ArrayTraits<T>::Array blue, jint count,
                 jint order, jint flags, Call call) {
  BitmapRecord* page = BitmapFromHandle(bitmap);
  if (count <= 0) return call(page, lowBit, highBit, nullptr, 0u, order, static_cast<uint32_t>(flags));
  if (!Fits(env, red, count) || !Fits(env, green, count) || !Fits(env, blue, count)) return kErrParam;
  PinnedArray<T> r(env, red, PinMode::Discard), g(env, green, PinMode::Discard), b(env, blue, PinMode::Discard);
  if (!r.ok() || !g.ok() || !b.ok()) return kErrFail;
  vkip::ScopedBlock<Entry> table(VK_ALLOC(static_cast<size_t>(count), 4 * sizeof(Entry)));
  if (!table) return kErrFail;
  Entry* e = table.get();
  for (jint i = 0; i < count; ++i, e += 4) {
    e[0] = static_cast<Entry>(b.data()[i]);
    e[1] = static_cast<Entry>(g.data()[i]);
    e[2] = static_cast<Entry>(r.data()[i]);
    e[3] = 0;
  }
  return call(page, lowBit, highBit, table.get(), static_cast<uint32_t>(count), order, static_cast<uint32_t>(flags));
}

// CountLUTColors and CountLUTColorsExt: the colour array converted with
// convert (its own length), the managed count handed on.
template <class Entry, class Convert, class Count>
jint CountColours(JNIEnv* env, jobjectArray table, jint count, jintArray number, jintArray first, jint mode,
                  Convert convert, Count countColours) {
  if (!ArrayHolds(env, number, 1) || !ArrayHolds(env, first, 1)) return kErrParam;
  vkip::ScopedBlock<Entry> entries;
  if (table) {
    const jsize length = env->GetArrayLength(table);
    if (length < 1 || count < 0 || length < count) return kErrParam;
    Entry* converted = nullptr;
    const int r = convert(env, table, length, &converted, 0);
    entries.reset(converted);
    if (r != kOk) return r;
  }
  int32_t n = 0, f = 0;
  const jint r = countColours(entries.get(), static_cast<uint32_t>(count), &n, &f, static_cast<uint32_t>(mode));
  if (r == kOk) {
    SetFirstElement<jint>(env, number, n);
    SetFirstElement<jint>(env, first, f);
  }
  return r;
}

// The methods with two int results in element 0 of two arrays.
template <class Call>
jint TwoInts(JNIEnv* env, jintArray a, jintArray b, Call call) {
  if (!ArrayHolds(env, a, 1) || !ArrayHolds(env, b, 1)) return kErrParam;
  int32_t x = 0, y = 0;
  const jint r = call(&x, &y);
  if (r == kOk) {
    SetFirstElement<jint>(env, a, x);
    SetFirstElement<jint>(env, b, y);
  }
  return r;
}

}  // namespace

extern "C" {

// ---- Modality and VOI lookup tables ------------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(ApplyModalityLUT)(JNIEnv* env, jobject, jlong bitmap, jintArray table,
                                                  jobject descriptor, jint flags) {
  return ApplyTable(env, bitmap, table, descriptor, flags, V_ApplyModalityLUT);
}

JNIEXPORT jint JNICALL VKJNI_FN(ApplyVOILUT)(JNIEnv* env, jobject, jlong bitmap, jintArray table,
                                             jobject descriptor, jint flags) {
  return ApplyTable(env, bitmap, table, descriptor, flags, V_ApplyVOILUT);
}

JNIEXPORT jint JNICALL VKJNI_FN(ApplyLinearModalityLUT)(JNIEnv*, jobject, jlong bitmap, jdouble intercept,
                                                        jdouble slope, jint flags) {
  return V_ApplyLinearModalityLUT(BitmapFromHandle(bitmap), intercept, slope, static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL VKJNI_FN(ApplyLinearVOILUT)(JNIEnv*, jobject, jlong bitmap, jdouble centre,
                                                   jdouble width, jint flags) {
  return V_ApplyLinearVOILUT(BitmapFromHandle(bitmap), centre, width, static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL VKJNI_FN(GetLinearVOILUT)(JNIEnv* env, jobject, jlong bitmap, jdoubleArray centre,
                                                 jdoubleArray width, jint) {
  if (!ArrayHolds(env, centre, 1) || !ArrayHolds(env, width, 1)) return kErrParam;
  double c = 0.0, w = 0.0;
  const jint r = GetLinearVoiLut(BitmapFromHandle(bitmap), &c, &w);
  if (r == kOk) {
    SetFirstElement<jdouble>(env, centre, c);
    SetFirstElement<jdouble>(env, width, w);
  }
  return r;
}

// ---- Window level and LUT colours --------------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(WindowLevelBitmap)(JNIEnv* env, jobject, jlong bitmap, jint lowBit, jint highBit,
                                                   jintArray red, jintArray green, jintArray blue, jint count,
                                                   jint order, jint flags) {
  return WindowLevel<jint, uint8_t>(
      env, bitmap, lowBit, highBit, red, green, blue, count, order, flags,
      [](BitmapRecord* b, int lo, int hi, uint8_t* t, uint32_t n, int o, uint32_t f) {
        return V_WindowLevelBitmap(b, lo, hi, reinterpret_cast<const RGBQUAD*>(t), n, o, f);
      });
}

JNIEXPORT jint JNICALL VKJNI_FN(WindowLevelBitmapExt)(JNIEnv* env, jobject, jlong bitmap, jint lowBit,
                                                      jint highBit, jshortArray red, jshortArray green,
                                                      jshortArray blue, jint count, jint order, jint flags) {
  return WindowLevel<jshort, uint16_t>(env, bitmap, lowBit, highBit, red, green, blue, count, order, flags,
                                       V_WindowLevelBitmapExt);
}

JNIEXPORT jint JNICALL VKJNI_FN(CountLUTColors)(JNIEnv* env, jobject, jobjectArray table, jint count,
                                                jintArray number, jintArray first, jint mode) {
  return CountColours<RGBQUAD>(env, table, count, number, first, mode,
                               VKBASEJNI::AllocAndConvertFromKyroColorArray, V_CountLUTColors);
}

JNIEXPORT jint JNICALL VKJNI_FN(CountLUTColorsExt)(JNIEnv* env, jobject, jobjectArray table, jint count,
                                                   jintArray number, jintArray first, jint mode) {
  return CountColours<uint16_t>(env, table, count, number, first, mode,
                                VKBASEJNI::AllocAndConvertFromKyroColor16Array, V_CountLUTColorsExt);
}

// ---- Signed samples, ranges and shifts ---------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(ConvertBitmapUnsignedToSigned)(JNIEnv*, jobject, jlong bitmap, jint type) {
  return V_ConvertBitmapUnsignedToSigned(BitmapFromHandle(bitmap), type);
}

JNIEXPORT jint JNICALL VKJNI_FN(ConvertBitmapSignedToUnsigned)(JNIEnv*, jobject, jlong bitmap, jint type,
                                                               jint flags) {
  return V_ConvertBitmapSignedToUnsigned(BitmapFromHandle(bitmap), type, static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL VKJNI_FN(GetMinMaxVal)(JNIEnv* env, jobject, jlong bitmap, jintArray minimum,
                                              jintArray maximum, jint flags) {
  if (flags != 0) return kErrParam;
  return TwoInts(env, minimum, maximum,
                 [&](int32_t* lo, int32_t* hi) { return ScanSampleRange(BitmapFromHandle(bitmap), lo, hi); });
}

JNIEXPORT jint JNICALL VKJNI_FN(GetMinMaxBits)(JNIEnv* env, jobject, jlong bitmap, jintArray low,
                                               jintArray high, jint flags) {
  return TwoInts(env, low, high, [&](int32_t* lo, int32_t* hi) {
    return V_GetMinMaxBits(BitmapFromHandle(bitmap), lo, hi, static_cast<uint32_t>(flags));
  });
}

JNIEXPORT jint JNICALL VKJNI_FN(ShiftMinimumToZero)(JNIEnv* env, jobject, jlong bitmap, jintArray shift,
                                                    jint flags) {
  if (!ArrayHolds(env, shift, 1)) return kErrParam;
  int32_t s = 0;
  const jint r = V_ShiftMinimumToZero(BitmapFromHandle(bitmap), &s, static_cast<uint32_t>(flags));
  if (r == kOk) SetFirstElement<jint>(env, shift, s);
  return r;
}

JNIEXPORT jint JNICALL VKJNI_FN(ShiftZeroToNegative)(JNIEnv*, jobject, jlong bitmap, jint shift, jint a, jint b,
                                                     jint c, jint d, jint flags) {
  return V_ShiftZeroToNegative(BitmapFromHandle(bitmap), shift, a, b, c, d, static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL VKJNI_FN(ShiftBitmapData)(JNIEnv*, jobject, jlong destination, jlong source, jint lowBit,
                                                 jint highBit, jint shift, jint bitsPerPixel, jint flags) {
  return V_ShiftBitmapData(BitmapFromHandle(destination), BitmapFromHandle(source), lowBit, highBit, shift,
                           bitsPerPixel, static_cast<uint32_t>(flags));
}

// ---- Colourisation -------------------------------------------------------------

// ColorizeGrayBitmap(long destination, long source, Object[] entries, int
// count, int flags): each entry object's _uThreshold, _rgbBlue, _rgbGreen
// and _rgbRed become one ColorizeEntry; a null array leaves the built-in
// colours. The export's own tests follow in its order.
JNIEXPORT jint JNICALL VKJNI_FN(ColorizeGrayBitmap)(JNIEnv* env, jobject, jlong destination, jlong source,
                                                    jobjectArray entries, jint count, jint flags) {
  vkip::ScopedBlock<ColorizeEntry> table;
  if (entries) {
    if (!Fits(env, entries, count)) return kErrParam;
    // A table of no entries still gets one well-formed slot, so that the
    // export's test of the first entry's size reads initialised memory and
    // the worker refuses the empty table by its own code.
    table.reset(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(count, 1)), sizeof(ColorizeEntry)));
    if (!table) return kErrFail;
    table[0].structSize = VKIP_COLORIZE_ENTRY_SIZE;
    for (jint i = 0; i < count; ++i) {
      LocalRef entry(env, env->GetObjectArrayElement(entries, i));
      if (!entry.get()) return kErrFail;
      LocalRef cls(env, env->GetObjectClass(entry.get()));
      if (!cls.get()) return kErrFail;
      const jclass c = cls.as<jclass>();
      ColorizeEntry& e = table[static_cast<size_t>(i)];
      e.structSize = VKIP_COLORIZE_ENTRY_SIZE;
      e._rgbBlue = static_cast<uint8_t>(VKBASEJNI::GetIntField(env, c, entry.get(), "_rgbBlue"));
      e._rgbGreen = static_cast<uint8_t>(VKBASEJNI::GetIntField(env, c, entry.get(), "_rgbGreen"));
      e._rgbRed = static_cast<uint8_t>(VKBASEJNI::GetIntField(env, c, entry.get(), "_rgbRed"));
      e._uThreshold = static_cast<uint32_t>(VKBASEJNI::GetIntField(env, c, entry.get(), "_uThreshold"));
    }
  }
  return V_ColorizeGrayBitmap(BitmapFromHandle(destination), BitmapFromHandle(source), table.get(),
                              static_cast<uint32_t>(count), static_cast<uint32_t>(flags));
}

// ---- Enhancement and subtraction ----------------------------------------------

JNIEXPORT jint JNICALL VKJNI_FN(MultiScaleEnhancementBitmap)(JNIEnv*, jobject, jlong bitmap, jint contrast,
                                                             jint fineLevels, jint fineGain, jint coarseLevels,
                                                             jint coarseGain, jint flags) {
  return V_MultiScaleEnhancementBitmap(BitmapFromHandle(bitmap), contrast, fineLevels, fineGain, coarseLevels,
                                       coarseGain, static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL VKJNI_FN(TissueEqualizeBitmap)(JNIEnv*, jobject, jlong bitmap, jint mode) {
  return V_TissueEqualizeBitmap(BitmapFromHandle(bitmap), mode);
}

// A zero bitmap is refused before its record is read.
JNIEXPORT jint JNICALL VKJNI_FN(SubtractBackgroundBitmap)(JNIEnv*, jobject, jlong bitmap, jint radius,
                                                          jint shrink, jint gain, jint flags) {
  BitmapRecord* page = BitmapFromHandle(bitmap);
  if (!page) return kErrNull;
  return V_SubtractBackgroundBitmap(page, static_cast<uint32_t>(radius), static_cast<uint32_t>(shrink),
                                    static_cast<uint32_t>(gain), static_cast<uint32_t>(flags));
}

// The export does the whole work: record tests, signed images made unsigned
// for the engine and signed again on every path.
JNIEXPORT jint JNICALL VKJNI_FN(DigitalSubtractBitmap)(JNIEnv*, jobject, jlong bitmap, jlong mask, jint flags) {
  return V_DigitalSubtractBitmap(BitmapFromHandle(bitmap), BitmapFromHandle(mask), static_cast<uint32_t>(flags));
}

}  // extern "C"
