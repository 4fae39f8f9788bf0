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

// The VexaRect and VexaPoint classes with their constructors and fields,
// looked up once for a method that converts many values (the kernel's
// helpers look them up for every value). Each conversion answers as the
// kernel's helper does: -13 for a null object. When a lookup failed the
// kernel's helpers are used.
class ValueClasses {
 public:
  explicit ValueClasses(JNIEnv* env)
      : env_(env), rect_(env, FindClassOrNull(env, VKBJNI_RECT_CLASS)), point_(env, FindClassOrNull(env, VKBJNI_POINT_CLASS)) {
    const jclass r = rect_.as<jclass>(), p = point_.as<jclass>();
    rectInit_ = MethodOrNull(env, r, "<init>", "(IIII)V");
    pointInit_ = MethodOrNull(env, p, "<init>", "(II)V");
    const char* const edges[4] = {"left", "top", "right", "bottom"};
    ok_ = rectInit_ && pointInit_;
    for (int k = 0; k < 4 && ok_; ++k) ok_ = (rectFields_[k] = FieldOrNull(r, edges[k])) != nullptr;
    if (ok_) ok_ = (x_ = FieldOrNull(p, "x")) && (y_ = FieldOrNull(p, "y"));
  }
  ValueClasses(const ValueClasses&) = delete;
  ValueClasses& operator=(const ValueClasses&) = delete;

  // A new local reference, or null.
  jobject NewRect(const RECT& r) const {
    if (!ok_) return VKBASEJNI::AllocAndConvertToVEXARect(env_, &r);
    jobject o = env_->NewObject(rect_.as<jclass>(), rectInit_, jint{r.left}, jint{r.top}, jint{r.right}, jint{r.bottom});
    return Checked(o);
  }
  jobject NewPoint(const POINT& p) const {
    if (!ok_) return VKBASEJNI::AllocAndConvertToVEXAPoint(env_, &p);
    return Checked(env_->NewObject(point_.as<jclass>(), pointInit_, jint{p.x}, jint{p.y}));
  }
  jint ReadRect(jobject o, RECT* r) const {
    if (!ok_) return VKBASEJNI::ConvertFromVEXARect(env_, o, r);
    if (!o) return kErrParam;
    *r = RECT{env_->GetIntField(o, rectFields_[0]), env_->GetIntField(o, rectFields_[1]),
              env_->GetIntField(o, rectFields_[2]), env_->GetIntField(o, rectFields_[3])};
    return kOk;
  }
  jint ReadPoint(jobject o, POINT* p) const {
    if (!ok_) return VKBASEJNI::ConvertFromVEXAPoint(env_, o, p);
    if (!o) return kErrParam;
    *p = POINT{env_->GetIntField(o, x_), env_->GetIntField(o, y_)};
    return kOk;
  }
  jint WriteRect(const RECT& r, jobject o) const {
    if (!ok_) return VKBASEJNI::ConvertToVEXARect(env_, &r, o);
    if (!o) return kErrParam;
    env_->SetIntField(o, rectFields_[0], r.left);
    env_->SetIntField(o, rectFields_[1], r.top);
    env_->SetIntField(o, rectFields_[2], r.right);
    env_->SetIntField(o, rectFields_[3], r.bottom);
    return kOk;
  }

 private:
  jfieldID FieldOrNull(jclass cls, const char* name) const {
    jfieldID id = env_->GetFieldID(cls, name, "I");
    if (env_->ExceptionCheck()) {
      env_->ExceptionClear();
      return nullptr;
    }
    return id;
  }
  jobject Checked(jobject o) const {
    if (env_->ExceptionCheck()) {
      env_->ExceptionClear();
      if (o) env_->DeleteLocalRef(o);
      return nullptr;
    }
    return o;
  }

  JNIEnv* env_;
  LocalRef rect_;
  LocalRef point_;
  jmethodID rectInit_ = nullptr;
  jmethodID pointInit_ = nullptr;
  jfieldID rectFields_[4] = {};
  jfieldID x_ = nullptr;
  jfieldID y_ = nullptr;
  bool ok_ = false;
};

}  // namespace vkjni

#endif /* VKIPCORE_JNI_OBJECTS_H */
