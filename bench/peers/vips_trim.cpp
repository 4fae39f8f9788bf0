// libvips' trim search on a raw 8-bit buffer.
#include "vips.h"

#include <vips/vips.h>

#include <cstdlib>

namespace peer_vips {

std::string Init() {
  static const bool started = [] {
    if (VIPS_INIT("vkip_bench") != 0) return false;
    const char* t = std::getenv("VKIP_BENCH_PEER_THREADS");
    vips_concurrency_set(t && *t ? std::atoi(t) : 1);
    // Every call sees a new image: no operation cache between runs.
    vips_cache_set_max(0);
    return true;
  }();
  if (!started) return "libvips (failed to start)";
  return std::string("libvips ") + vips_version_string();
}

bool FindTrim(const std::uint8_t* src, int width, int height, int stride, double threshold, double background,
              int* left, int* top, int* w, int* h) {
  // The peer takes packed rows only; a padded buffer is refused.
  if (stride != width) return false;
  VipsImage* in =
      vips_image_new_from_memory(src, static_cast<size_t>(width) * height, width, height, 1, VIPS_FORMAT_UCHAR);
  if (!in) return false;
  VipsArrayDouble* bg = vips_array_double_newv(1, background);
  const int r = vips_find_trim(in, left, top, w, h, "threshold", threshold, "background", bg, nullptr);
  vips_area_unref(VIPS_AREA(bg));
  g_object_unref(in);
  return r == 0;
}

}  // namespace peer_vips
