// Forwarding definitions of the recorded platform functions: each one logs
// the call (when a recorder is active and the caller lies outside the
// platform libraries) and then runs the real function, found with
// dlsym(RTLD_NEXT), unless the call was made to fail.
#include "platform_recorder.h"

#include <dlfcn.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

// A planned failure of one function: its n-th recorded call returns code. With n = 2, seen goes to
// 1 and the real function runs, then to 2 and the call fails, then to 3 and it runs again, so a
// plan takes effect once.
struct Failure {
  int n = 0;
  int code = 0;
  int seen = 0;
};

// Shared by the forwarders and by the PlatformRecorder, which holds no data of its own; lock
// guards all the other fields.
struct State {
  std::mutex lock;
  bool active = false;
  std::vector<vkiptest::PlatformCall> calls;
  std::map<std::string, Failure> failures;
};

State& Recorder() {
  // A local static is built on first use, so a forwarded call made during static initialisation
  // already finds it.
  static State s;
  return s;
}

// Base address of the object holding the test program (and the library's
// code linked into it).
const void* ProgramBase() {
  static const void* base = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<const void*>(&ProgramBase), &info);
    return info.dli_fbase;
  }();
  return base;
}

bool CalledFromProgram(const void* returnAddress) {
  Dl_info info{};
  if (!dladdr(returnAddress, &info)) return false;
  return info.dli_fbase == ProgramBase();
}

void* Real(const char* name) {
  // RTLD_NEXT searches the objects after this one, so it skips the forwarder of the same name; a
  // plain lookup could find the forwarder and recurse forever.
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) std::abort();
  return f;
}

template <class Run>
int Forward(const char* name, const void* returnAddress, std::vector<int64_t> args, Run&& run) {
  State& s = Recorder();
  bool record = false, fail = false;
  int code = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.active && CalledFromProgram(returnAddress)) {
      record = true;
      auto it = s.failures.find(name);
      // seen rises only for calls that would be logged, so calls made by the platform libraries do
      // not use up n.
      if (it != s.failures.end() && ++it->second.seen == it->second.n) {
        fail = true;
        code = it->second.code;
      }
    }
  }
  // The lock is released while run() works, because the real function may reach another forwarder,
  // which takes the same non-recursive mutex and would deadlock.
  const int result = fail ? code : run();
  if (record) {
    std::lock_guard<std::mutex> g(s.lock);
    // Added after the run because the result is needed, so a call logged from within another one
    // comes first.
    s.calls.push_back(vkiptest::PlatformCall{name, std::move(args), result});
  }
  return result;
}

int64_t P(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

}  // namespace

namespace vkiptest {

PlatformRecorder::PlatformRecorder() {
  State& s = Recorder();
  std::lock_guard<std::mutex> g(s.lock);
  s.active = true;
  s.calls.clear();
  s.failures.clear();
}

// Drops the log and any plan that has not come due, so the next recorder starts empty; forwarded
// calls then go straight to the real functions.
PlatformRecorder::~PlatformRecorder() {
  State& s = Recorder();
  std::lock_guard<std::mutex> g(s.lock);
  s.active = false;
  s.calls.clear();
  s.failures.clear();
}

std::vector<PlatformCall> PlatformRecorder::Calls(const std::string& function) const {
  State& s = Recorder();
  std::lock_guard<std::mutex> g(s.lock);
  // Returns a copy made under the lock, so the caller can read it while further calls are being
  // logged.
  if (function.empty()) return s.calls;
  std::vector<PlatformCall> out;
  for (const PlatformCall& c : s.calls)
    if (c.function == function) out.push_back(c);
  return out;
}

void PlatformRecorder::FailCall(const std::string& function, int n, int code) {
  State& s = Recorder();
  std::lock_guard<std::mutex> g(s.lock);
  // Replaces an earlier plan for the same function and sets seen back to 0, which is why n counts
  // from now.
  s.failures[function] = Failure{n, code, 0};
}

void PlatformRecorder::Clear() {
  State& s = Recorder();
  std::lock_guard<std::mutex> g(s.lock);
  // Only the log goes; planned failures keep their counts.
  s.calls.clear();
}

}  // namespace vkiptest

// The return address must be taken here, inside the forwarder itself, where it points into the
// platform function's caller; inside Forward it would point into this program every time. Each
// forwarder has its own static real, so the lookup happens once per function. The later arguments
// become the logged 64-bit values, pointers through P.
#define VKT_FORWARD(name, type, call, ...)                                                         \
  do {                                                                                             \
    static const auto real = reinterpret_cast<type>(Real(#name));                                  \
    return Forward(#name, __builtin_return_address(0), {__VA_ARGS__}, [&] { return real call; }); \
  } while (0)

extern "C" {

// Name, linkage and signature must match the platform's declaration for calls to land here, and F
// must repeat the signature because Real returns an untyped pointer.
int CreateScaledImage(BitmapRecord* dst, const BitmapRecord* model, uint32_t size, int32_t width, int32_t height,
                      int32_t bits, uint32_t flags) {
  using F = int (*)(BitmapRecord*, const BitmapRecord*, uint32_t, int32_t, int32_t, int32_t, uint32_t);
  VKT_FORWARD(CreateScaledImage, F, (dst, model, size, width, height, bits, flags), P(dst), P(model), size, width,
              height, bits, flags);
}

int FreeImageDataWithFlags(BitmapRecord* bmp, uint32_t flags) {
  using F = int (*)(BitmapRecord*, uint32_t);
  VKT_FORWARD(FreeImageDataWithFlags, F, (bmp, flags), P(bmp), flags);
}

int ChangeBitsPerPixel(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize, int bits, uint32_t flags,
                       int reserved6, void* paletteHandle, int reserved8, int reserved9, int reserved10) {
  using F = int (*)(BitmapRecord*, BitmapRecord*, uint32_t, int, uint32_t, int, void*, int, int, int);
  VKT_FORWARD(ChangeBitsPerPixel, F,
              (dst, src, recordSize, bits, flags, reserved6, paletteHandle, reserved8, reserved9, reserved10),
              P(dst), P(src), recordSize, bits, flags, reserved6, P(paletteHandle), reserved8, reserved9,
              reserved10);
}

int ConvertToGray(BitmapRecord* bitmap, int bits) {
  using F = int (*)(BitmapRecord*, int);
  VKT_FORWARD(ConvertToGray, F, (bitmap, bits), P(bitmap), bits);
}

int ChangeBitmapOrientation(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize, int view) {
  using F = int (*)(BitmapRecord*, BitmapRecord*, uint32_t, int);
  VKT_FORWARD(ChangeBitmapOrientation, F, (dst, src, recordSize, view), P(dst), P(src), recordSize, view);
}

int CopyWithOrientation(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize, int view, uint32_t flags) {
  using F = int (*)(BitmapRecord*, BitmapRecord*, uint32_t, int, uint32_t);
  VKT_FORWARD(CopyWithOrientation, F, (dst, src, recordSize, view, flags), P(dst), P(src), recordSize, view,
              flags);
}

int RotateImage(BitmapRecord* bitmap, int angle, uint32_t kind, COLORREF fill) {
  using F = int (*)(BitmapRecord*, int, uint32_t, COLORREF);
  VKT_FORWARD(RotateImage, F, (bitmap, angle, kind, fill), P(bitmap), angle, kind, fill);
}

int ResizeImage(BitmapRecord* bitmap, int width, int height, int method) {
  using F = int (*)(BitmapRecord*, int, int, int);
  VKT_FORWARD(ResizeImage, F, (bitmap, width, height, method), P(bitmap), width, height, method);
}

int DirectionalBlur(BitmapRecord* bitmap, int length, int angle, int reserved) {
  using F = int (*)(BitmapRecord*, int, int, int);
  VKT_FORWARD(DirectionalBlur, F, (bitmap, length, angle, reserved), P(bitmap), length, angle, reserved);
}

// level and upper are already 64 bits wide and are logged unchanged.
int ThresholdImage(BitmapRecord* bitmap, int64_t level, int64_t upper, COLORREF colourA, COLORREF colourB,
                   int reserved) {
  using F = int (*)(BitmapRecord*, int64_t, int64_t, COLORREF, COLORREF, int);
  VKT_FORWARD(ThresholdImage, F, (bitmap, level, upper, colourA, colourB, reserved), P(bitmap), level, upper,
              colourA, colourB, reserved);
}

int CombineImages(BitmapRecord* destination, int x, int y, int width, int height, const BitmapRecord* source,
                  int sourceX, int sourceY, int operation) {
  using F = int (*)(BitmapRecord*, int, int, int, int, const BitmapRecord*, int, int, int);
  VKT_FORWARD(CombineImages, F, (destination, x, y, width, height, source, sourceX, sourceY, operation),
              P(destination), x, y, width, height, P(source), sourceX, sourceY, operation);
}

int SetImageRegionFromGdi(BitmapRecord* bitmap, const ScaleRegionRecord* transform, HRGN region, int mode) {
  using F = int (*)(BitmapRecord*, const ScaleRegionRecord*, HRGN, int);
  VKT_FORWARD(SetImageRegionFromGdi, F, (bitmap, transform, region, mode), P(bitmap), P(transform), P(region),
              mode);
}

}  // extern "C"
