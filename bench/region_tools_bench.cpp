// Region tools against the peers: the magic wand (engine start, one object
// and the engine's end) beside OpenCV floodFill with a fixed range, on a
// grey image whose object covers half of it; the automatic seed
// segmentation beside its own first step, tissue equalisation mode 2 on the
// seed rectangle's crop.
#include <cmath>
#include <cstdint>
#include <cstring>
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

// A bright soft disc on a darker ramp, 8-bit grey.
struct SeedSubject {
  BitmapRecord image{};
  BitmapRecord crop{};
  RECT seed{};
  explicit SeedSubject(int side) {
    const int w = side + 2;
    if (CreateImage(&image, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, w, 8, 2, nullptr, 1, nullptr, 0) != 1)
      throw std::runtime_error("CreateImage refused the subject");
    std::vector<std::uint8_t> row(image.rowStride);
    std::mt19937 rng(3);
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < w; ++x) {
        const double d = std::hypot(x - w / 2.0, y - w / 2.0) - side / 4.0;
        row[x] = static_cast<std::uint8_t>(40 + 180 / (1 + std::exp(d * 0.1)) + rng() % 20);
      }
      WriteImageRow(&image, row.data(), y, image.rowStride);
    }
    seed = {1, 1, side + 1, side + 1};
  }
  ~SeedSubject() {
    FreeImageData(&crop);
    FreeImageData(&image);
  }
  SeedSubject(const SeedSubject&) = delete;
  SeedSubject& operator=(const SeedSubject&) = delete;
};

vkbench::Comparison Segment() {
  const int side = vkbench::Scaled(1024);
  auto s = std::make_shared<SeedSubject>(side);
  vkbench::Comparison c;
  c.op = "automatic seed segmentation";
  c.input = std::to_string(side) + "x" + std::to_string(side) + " seed rectangle, 8-bit grey";
  c.target = "<= 2.0";
  c.peer = "this library's V_TissueEqualizeBitmap mode 2 on the crop as 24-bit";
  c.reset = [s] {
    FreeImageData(&s->crop);
    std::memset(&s->crop, 0, sizeof s->crop);
    CropImageCopy(&s->crop, &s->image, VKB_BITMAP_RECORD_SIZE, s->seed.left, s->seed.top, s->seed.right - s->seed.left,
                  s->seed.bottom - s->seed.top);
    ChangeBitsPerPixel(&s->crop, &s->crop, VKB_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0);
  };
  c.ours = [s] { return V_AutoSegmentBitmap(&s->image, &s->seed, 0) == 1; };
  c.theirs = [s] { return V_TissueEqualizeBitmap(&s->crop, 2) == 1; };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("magicwand/4096/8bit", [] { return Wand(); });
  vkbench::Register("autosegment/1024/8bit", [] { return Segment(); });
  return true;
}();

}  // namespace
