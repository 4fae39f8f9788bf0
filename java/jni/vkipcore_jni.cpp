// Entry points of the Java binding that belong to no operation family: the
// load hook and the two retired preparation calls.
#include "vkipcore_jni_frame.h"

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_2; }

// Both preparation steps are done by the operations themselves now; the
// managed methods remain for old callers and always succeed.
JNIEXPORT jint JNICALL VKJNI_FN(clrApplyPrepDeskew)(JNIEnv*, jobject, jint) { return vkjni::kOk; }

JNIEXPORT jint JNICALL VKJNI_FN(clrApplyRealAlignment)(JNIEnv*, jobject, jint)
    __attribute__((alias("Java_vexakit_imageprocessing_core_vkipcore_clrApplyPrepDeskew")));

}  // extern "C"
