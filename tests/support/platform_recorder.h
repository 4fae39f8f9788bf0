// A recording double of the platform layer for tests.
//
// While a PlatformRecorder lives, the calls that the library (or the test
// itself) makes to the recorded platform functions are logged with their
// arguments, in order, and a call can be made to fail with a chosen code
// instead of running. Calls the platform libraries make among themselves are
// not logged. Every call still reaches the real function unless it was made
// to fail, so a test sees the platform's ordinary behaviour.
//
// Recorded functions (arguments logged as 64-bit integers, pointers by
// address, in the order of the declaration):
//   vkbase:  CreateScaledImage, FreeImageDataWithFlags, ChangeBitsPerPixel,
//            ConvertToGray, ChangeBitmapOrientation, CopyWithOrientation,
//            RotateImage, ResizeImage
//   vkpixutil: DirectionalBlur, ThresholdImage, CombineImages
//   vkpaint: SetImageRegionFromGdi
// To record another function, add its forwarding definition to
// platform_recorder.cpp beside the others.
#ifndef VKIP_TEST_PLATFORM_RECORDER_H
#define VKIP_TEST_PLATFORM_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace vkiptest {

struct PlatformCall {
  std::string function;
  std::vector<int64_t> args;
  int result = 0;
};

// One recorder at a time (not thread-safe with respect to other recorders;
// calls from any thread are logged under a lock).
class PlatformRecorder {
 public:
  PlatformRecorder();
  ~PlatformRecorder();
  PlatformRecorder(const PlatformRecorder&) = delete;
  PlatformRecorder& operator=(const PlatformRecorder&) = delete;

  // The calls logged so far, all of them or those of one function.
  std::vector<PlatformCall> Calls(const std::string& function = "") const;
  // Makes the n-th call (1-based, counted from now) of function answer code
  // without running the real function. The failed call is logged too.
  void FailCall(const std::string& function, int n, int code);
  void Clear();
};

}  // namespace vkiptest

#endif  // VKIP_TEST_PLATFORM_RECORDER_H
