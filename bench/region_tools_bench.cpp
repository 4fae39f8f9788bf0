// Region tools against the peers: the magic wand (engine start, one object
// and the engine's end) beside OpenCV floodFill with a fixed range, on a
// grey image whose object covers half of it.
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_medical.h"
#endif

namespace {

// A grey image: the left half (the object) around 100, the right half
// around 200, with noise of +-3.
struct Subject {
  BitmapRecord image{};
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> mask;
  long ourArea = 0, theirArea = 0;
  explicit Subject(int side) {
    if (CreateImage(&image, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, side, side, 8, 2, nullptr, 1, nullptr, 0) != 1)
      throw std::runtime_error("CreateImage refused the subject");
    std::mt19937 rng(5);
    rows.resize(static_cast<size_t>(image.rowStride) * side);
    for (int y = 0; y < side; ++y) {
      std::uint8_t* r = rows.data() + static_cast<size_t>(y) * image.rowStride;
      for (int x = 0; x < side; ++x) r[x] = static_cast<std::uint8_t>((x < side / 2 ? 100 : 200) + static_cast<int>(rng() % 7) - 3);
      WriteImageRow(&image, r, y, image.rowStride);
    }
  }
  ~Subject() { FreeImageData(&image); }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
};

vkbench::Comparison Wand() {
  const int side = vkbench::Scaled(4096);
  auto s = std::make_shared<Subject>(side);
  vkbench::Comparison c;
  c.op = "magic wand, tolerance 10, engine start included";
  c.input = std::to_string(side) + "x" + std::to_string(side) + " 8-bit grey, object half of it";
  c.target = "<= 1.0";
  c.ours = [s] {
    FastMagicWandEngine* e = nullptr;
    if (V_StartFastMagicWandEngine(&e, &s->image, 0) != 1) return false;
    ObjectInfo info{};
    const int r = V_FastMagicWand(e, 10, 5, 5, &info, 0);
    s->ourArea = 0;
    for (int x = info.left; r == 1 && x <= info.right; ++x)
      for (int y = info.top; y <= info.bottom; ++y) s->ourArea += info.columns[x - info.left][y - info.top];
    V_DeleteObjectInfo(&info, 0);
    V_EndFastMagicWandEngine(e, 0);
    return r == 1;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " floodFill 4-connected FLOODFILL_FIXED_RANGE";
  c.theirs = [s] {
    s->theirArea = peer_opencv::FloodFillFixedRange(s->rows.data(), s->image.pixelWidth, s->image.pixelHeight,
                                                    s->image.rowStride, 5, 5, 10, s->mask);
    return s->theirArea > 0;
  };
  c.check = [s]() -> std::string {
    return s->ourArea == s->theirArea ? "" : "areas " + std::to_string(s->ourArea) + " and " + std::to_string(s->theirArea);
  };
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("magicwand/4096/8bit", [] { return Wand(); });
  return true;
}();

}  // namespace
