/* vkbasejni: the kernel's helpers through which the Java binding reads and
 * writes managed objects. C++ only (a class of static helpers).
 *
 * Every helper takes the calling thread's JNIEnv first; the field helpers
 * then take the object's class, the object and the field name. A helper
 * that looks a field or method up and does not find it answers its failure
 * value (0, null or -1594) and clears the lookup error, so that the managed
 * caller sees the binding's answer, not a pending NoSuchFieldError.
 *
 * Managed value classes (package vexakit):
 *   VexaRect    int left, top, right, bottom; constructor (IIII)V
 *   VexaPoint   int x, y; constructor (II)V
 *   KyroColor   int alpha, red, green, blue (0..255, or 0..65535 for the
 *               16-bit tables); constructor (IIII)V in that order
 *   VexaMatrix  double m11, m12, m21, m22, dx, dy (V_MATRIX's mapping)
 *
 * Native arrays handed out by the AllocAndConvertFrom... helpers come from
 * AllocMemory; the caller frees them with FreeMemory. */
#ifndef VKBASE_JNI_H
#define VKBASE_JNI_H

#include <jni.h>

#include "vkbase.h"

#define VKBJNI_EXPORT VKB_EXPORT

/* Class names and signatures of the managed value classes. */
#define VKBJNI_RECT_CLASS   "vexakit/VexaRect"
#define VKBJNI_POINT_CLASS  "vexakit/VexaPoint"
#define VKBJNI_COLOR_CLASS  "vexakit/KyroColor"
#define VKBJNI_MATRIX_CLASS "vexakit/VexaMatrix"
#define VKBJNI_RECT_SIG     "Lvexakit/VexaRect;"

class VKBJNI_EXPORT VKBASEJNI {
 public:
  /* ---- Field getters: the value, 0 (false) when the field is missing. ---- */
  static jint GetIntField(JNIEnv* env, jclass cls, jobject obj, const char* name);
  static jint GetBooleanField(JNIEnv* env, jclass cls, jobject obj, const char* name); /* 0 or 1 */
  static jdouble GetDoubleField(JNIEnv* env, jclass cls, jobject obj, const char* name);
  static jlong GetLongField(JNIEnv* env, jclass cls, jobject obj, const char* name);
  /* A new local reference, or null (missing field or null value). */
  static jobject GetObjectField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                                const char* signature);

  /* ---- Field setters: nonzero on success, 0 when the field is missing. ---- */
  static int SetIntField(JNIEnv* env, jclass cls, jobject obj, const char* name, jint value);
  static int SetBooleanField(JNIEnv* env, jclass cls, jobject obj, const char* name, jboolean value);
  static int SetFloatField(JNIEnv* env, jclass cls, jobject obj, const char* name, jfloat value);
  static int SetDoubleField(JNIEnv* env, jclass cls, jobject obj, const char* name, jdouble value);
  static int SetLongField(JNIEnv* env, jclass cls, jobject obj, const char* name, jlong value);
  static int SetObjectField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                            const char* signature, jobject value);
  /* Sets the enum field (signature "Lpkg/Enum;") to the constant whose
   * ordinal is value; 0 for a missing field or class, or a value out of
   * range. */
  static int SetEnumFieldAsInt(JNIEnv* env, jclass cls, jobject obj, const char* name,
                               const char* signature, jint value);

  /* ---- Rectangle fields (class vexakit/VexaRect): 1, -13 null arguments,
   * -1594 missing field or null value. ---- */
  static int GetRectField(JNIEnv* env, jclass cls, jobject obj, const char* name, RECT* rect);
  static int SetRectField(JNIEnv* env, jclass cls, jobject obj, const char* name, const RECT* rect);

  /* ---- Array fields ---- */
  /* Copies count elements of an int[] field into out: 1; -13 bad arguments or
   * an array shorter than count; -1594 missing field or null array. */
  static int GetAndCopyIntArrayField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                                     jint* out, jint count);
  /* Puts count values into the array field (a new array of that length when
   * the field is null or shorter): 1; -13; -1594; -1 no new array. */
  static int SetIntArrayField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                              const jint* values, jint count);
  static int SetByteArrayField(JNIEnv* env, jclass cls, jobject obj, const char* name,
                               const jbyte* values, jint count);
  /* Writes one element when the array holds it; nothing otherwise. */
  static void SetIntArrayElement(JNIEnv* env, jintArray array, unsigned index, jint value);

  /* ---- Single values: 1, -13 null arguments, -1593 no class, -1594 a
   * missing field. ---- */
  static int ConvertFromVEXARect(JNIEnv* env, jobject rect, RECT* out);
  static int ConvertFromVEXAPoint(JNIEnv* env, jobject point, POINT* out);
  static int ConvertToVEXARect(JNIEnv* env, const RECT* rect, jobject out);
  static int ConvertToVEXAPoint(JNIEnv* env, const POINT* point, jobject out);
  /* A new local reference, or null. */
  static jobject AllocAndConvertToVEXARect(JNIEnv* env, const RECT* rect);
  static jobject AllocAndConvertToVEXAPoint(JNIEnv* env, const POINT* point);
  /* COLORREF 0x00BBGGRR from the low bytes of red, green and blue. */
  static int ConvertFromKyroColor(JNIEnv* env, jobject color, COLORREF* out);
  /* The six coefficients; kind 1 for the identity, else 2. */
  static int ConvertFromVEXAMatrix(JNIEnv* env, jobject matrix, V_MATRIX* out);

  /* ---- Arrays: count elements of a managed array into a new native array
   * (*out; null on failure). 1; -13 null or shorter array, bad count or a
   * null element; -1 memory; -1593/-1594 as above. reserved is not read. ---- */
  static int AllocAndConvertFromVexaRectArray(JNIEnv* env, jobjectArray array, jint count,
                                              RECT** out, int reserved);
  /* RGBQUAD entries {blue, green, red, alpha}, low bytes. */
  static int AllocAndConvertFromKyroColorArray(JNIEnv* env, jobjectArray array, jint count,
                                               RGBQUAD** out, int reserved);
  /* Four u16 per entry {blue, green, red, alpha}, low 16 bits. */
  static int AllocAndConvertFromKyroColor16Array(JNIEnv* env, jobjectArray array, jint count,
                                                 uint16_t** out, int reserved);
  static int AllocAndConvertFromVEXAPointArray(JNIEnv* env, jobjectArray array, jint count,
                                               POINT** out);
  /* A new managed array of count objects in *out. 1; -13; -1 (no array or
   * object); -1593. */
  static int ConvertToVexaRectArray(JNIEnv* env, const RECT* rects, jint count, jobjectArray* out);
  /* Into the array *out when it holds count elements (each element reused,
   * or a new one where it is null), else a new array stored in *out. */
  static int ConvertToVEXAPointArray(JNIEnv* env, const POINT* points, jint count,
                                     jobjectArray* out);

  /* ---- Callbacks ---- */
  /* The method id of the object's instance method name with that signature,
   * or 0 (null object, or no such method: not an error). */
  static jmethodID GetCallbackMethodID(JNIEnv* env, jobject callback, const char* name,
                                       const char* signature);

  /* ---- Rectangles ---- */
  /* Orders the edges (left <= right, top <= bottom) and returns them. */
  static void MyNormalizeRect(RECT* rect, int* left, int* top, int* right, int* bottom);
};

#endif /* VKBASE_JNI_H */
