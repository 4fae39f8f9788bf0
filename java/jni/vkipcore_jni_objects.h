// Lookups shared by the binding's methods that build or read trees of
// managed result objects: classes and method ids that may be missing (the
// lookup error is cleared, the caller answers its own code), and the
// status element of the methods that answer an object.
#ifndef VKIPCORE_JNI_OBJECTS_H
#define VKIPCORE_JNI_OBJECTS_H

#include "vkipcore_jni_frame.h"

namespace vkjni {

// A new local class reference, or null with no exception left pending.
inline jclass FindClassOrNull(JNIEnv* env, const char* name) {
  jclass c = env->FindClass(name);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return c;
}

// The instance method of cls, or 0 with no exception left pending.
inline jmethodID MethodOrNull(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  if (!cls) return nullptr;
  jmethodID id = env->GetMethodID(cls, name, signature);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return id;
}

// A setter of VKBASEJNI (nonzero on success, 0 for a missing field) as a
// binding code.
inline jint SetterCode(int answer) { return answer ? kOk : kErrField; }

// Writes code into status[0]; an absent or empty status array gets nothing.
inline void PutStatus(JNIEnv* env, jintArray status, jint code) {
  if (ArrayHolds(env, status, 1)) SetFirstElement<jint>(env, status, code);
}

// Calls a managed method that answers an object; null when it answered
// null or threw (the exception is cleared: the caller answers -1).
template <typename... Args>
jobject CallForObject(JNIEnv* env, jobject object, jmethodID method, Args... args) {
  jobject r = env->CallObjectMethod(object, method, args...);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    if (r) env->DeleteLocalRef(r);
    return nullptr;
  }
  return r;
}

// Calls a managed void method; false when it threw (exception cleared).
template <typename... Args>
bool CallVoid(JNIEnv* env, jobject object, jmethodID method, Args... args) {
  env->CallVoidMethod(object, method, args...);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  return true;
}

}  // namespace vkjni

#endif /* VKIPCORE_JNI_OBJECTS_H */
