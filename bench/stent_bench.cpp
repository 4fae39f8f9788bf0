// Stent enhancement on 30 frames of 1024 x 1024 (8- and 16-bit) with a
// 384 x 384 region, against the same per-frame steps done with OpenCV
// (medianBlur 3 on each crop, matchTemplate of 15 x 15 templates around
// each marker, warpAffine of each crop); the whole call and the pool median
// of the crops alone on one and on eight cores. The methods differ, so the
// results are not compared pixel by pixel: the check asks that every frame
// of ours was tracked.
#include <algorithm>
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
#include "vkipcore_medical.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_stent.h"
#endif

namespace {

// The frames: a smooth background, seeded noise and two dark markers
// moving by a few pixels and degrees from frame to frame.
struct Sequence {
  int side = 0, bits = 8, frames = 0;
  RECT region{};
  POINT p1{}, p2{};  // the first frame's markers, relative to the region
  VKImageList* list = nullptr;
  std::vector<BitmapRecord> records;  // shallow copies of the list's frames
  std::vector<const void*> rows;      // their pixels (conventional memory)

  Sequence(int bitsPerSample, int count) : bits(bitsPerSample), frames(count) {
    side = vkbench::Scaled(1024);
    const int r = std::max(vkbench::Scaled(384), 64);
    const int left = (side - r) / 2;
    region = RECT{left, left, left + r, left + r};
    list = CreateImageList();
    if (!list) throw std::runtime_error("no image list");
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3);
    const double scale = bits == 16 ? 160 : 1, c = side / 2.0, half = std::min(35.0, r / 4.0);
    for (int k = 0; k < frames; ++k) {
      const double angle = (30 + 4 * std::sin(k * 0.7)) * 3.14159265358979 / 180;
      const double sx = 5 * std::sin(k * 0.9), sy = 4 * std::cos(k * 1.1);
      const double m[2][2] = {{c + sx - half * std::cos(angle), c + sy - half * std::sin(angle)},
                              {c + sx + half * std::cos(angle), c + sy + half * std::sin(angle)}};
      if (k == 0) {
        p1 = POINT{static_cast<LONG>(std::lround(m[0][0])) - region.left, static_cast<LONG>(std::lround(m[0][1])) - region.top};
        p2 = POINT{static_cast<LONG>(std::lround(m[1][0])) - region.left, static_cast<LONG>(std::lround(m[1][1])) - region.top};
      }
      BitmapRecord f{};
      if (CreateImage(&f, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, side, side, bits, 2, nullptr, 1, nullptr, 0) != 1)
        throw std::runtime_error("CreateImage refused a frame");
      BeginImageAccess(&f, 0);
      for (int y = 0; y < side; ++y) {
        auto* row = static_cast<std::uint8_t*>(f.pixelData) + static_cast<std::size_t>(y) * f.rowStride;
        for (int x = 0; x < side; ++x) {
          double v = 150 + 30 * std::sin(x * 0.011) * std::cos(y * 0.013) + noise(rng);
          for (const auto& p : m) {
            const double d = std::hypot(x - p[0], y - p[1]);
            if (d < 4) v -= 100 * (1 - d / 4);
          }
          const int s = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0) * scale));
          if (bits == 8) {
            row[x] = static_cast<std::uint8_t>(s);
          } else {
            const std::uint16_t w = static_cast<std::uint16_t>(s);
            std::memcpy(row + 2 * x, &w, 2);
          }
        }
      }
      EndImageAccess(&f, 0, 1);
      if (ImageListAppend(list, &f, VKB_BITMAP_RECORD_SIZE) != 1) throw std::runtime_error("list refused a frame");
    }
    records.resize(frames);
    for (int k = 0; k < frames; ++k) {
      ImageListGet(list, k, &records[k], VKB_BITMAP_RECORD_SIZE);
      BeginImageAccess(&records[k], 0);
      rows.push_back(records[k].pixelData);
    }
  }
  ~Sequence() {
    for (BitmapRecord& r : records) EndImageAccess(&r, 0, 1);
    DestroyImageList(list);
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;
  int W() const { return region.right - region.left; }
};

std::string Size(const Sequence& s) {
  return std::to_string(s.frames) + " frames " + std::to_string(s.side) + "x" + std::to_string(s.side) + " " +
         std::to_string(s.bits) + "-bit, region " + std::to_string(s.W()) + "x" + std::to_string(s.W());
}

// One call of ours; found receives the number of tracked frames.
bool Enhance(Sequence& s, int cores, int* found) {
  VkbSetCoreCountForTest(cores);
  BitmapRecord output{};
  StentFrameRecord* records = nullptr;
  std::uint32_t *sums = nullptr, *counts = nullptr, *flags = nullptr;
  POINT p1 = s.p1, p2 = s.p2;
  const int r = V_StentEnhancement2(&output, s.list, &s.region, &records, &sums, &counts, &flags, &p1, &p2, 0);
  VkbSetCoreCountForTest(-1);
  *found = 0;
  for (int k = 0; flags && k < s.frames; ++k) *found += flags[k] != 0;
  for (void* p : {static_cast<void*>(records), static_cast<void*>(sums), static_cast<void*>(counts),
                  static_cast<void*>(flags)})
    if (p) FreeMemory(p, __LINE__, __FILE__);
  FreeImageData(&output);
  return r == 1;
}

vkbench::Comparison Whole(int bits, int cores) {
  auto s = std::make_shared<Sequence>(bits, 30);
  auto found = std::make_shared<int>(0);
  vkbench::Comparison c;
  c.op = "stent enhancement, " + std::to_string(cores) + " core" + (cores > 1 ? "s" : "");
  c.input = Size(*s);
  c.target = "<= 2.0";
  c.reset = [] {};
  c.ours = [s, found, cores] { return Enhance(*s, cores, found.get()); };
  c.check = [s, found] {
    return *found == s->frames ? std::string() : std::to_string(*found) + " of " + std::to_string(s->frames) + " frames tracked";
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " medianBlur 3, matchTemplate 15x15 twice, warpAffine per crop";
  auto sum = std::make_shared<std::vector<float>>();
  c.theirs = [s, sum] {
    const RECT& r = s->region;
    return peer_opencv::StentSteps(s->rows, s->side, s->side, s->records[0].rowStride, s->bits, r.left, r.top, s->W(),
                                   s->W(), s->p1.x, s->p1.y, s->p2.x, s->p2.y, sum.get());
  };
#endif
  return c;
}

// The pool median of the 30 crops alone (16-bit crops; 8-bit frames are
// not cropped ahead).
vkbench::Comparison MedianPhase(int cores) {
  auto s = std::make_shared<Sequence>(16, 30);
  struct Crops {
    std::vector<BitmapRecord> records;
    std::vector<BitmapRecord*> pointers;
    ~Crops() {
      for (BitmapRecord& r : records) FreeImageData(&r);
    }
  };
  auto crops = std::make_shared<Crops>();
  crops->records.resize(s->frames);
  vkbench::Comparison c;
  c.op = "stent enhancement pool median of the crops, " + std::to_string(cores) + " core" + (cores > 1 ? "s" : "");
  c.input = Size(*s);
  c.reset = [s, crops] {
    crops->pointers.clear();
    for (int k = 0; k < s->frames; ++k) {
      BitmapRecord& r = crops->records[k];
      FreeImageData(&r);
      r = BitmapRecord{};
      CropImageCopy(&r, &s->records[k], VKB_BITMAP_RECORD_SIZE, s->region.left, s->region.top, s->W(), s->W());
      crops->pointers.push_back(&r);
    }
  };
  c.ours = [s, crops, cores] {
    MedianFilterCrops(crops->pointers.data(), s->frames, cores);
    return true;
  };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  for (int bits : {8, 16})
    for (int cores : {1, 8})
      vkbench::Register("stent/30x1024/" + std::to_string(bits) + "bit/" + std::to_string(cores) + "cores",
                        [bits, cores] { return Whole(bits, cores); });
  for (int cores : {1, 8})
    vkbench::Register("stent/median/30x384/" + std::to_string(cores) + "cores", [cores] { return MedianPhase(cores); });
  return true;
}();

}  // namespace
