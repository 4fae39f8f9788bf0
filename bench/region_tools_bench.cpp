// Region tools against the peers: the magic wand (engine start, one object
// and the engine's end) beside OpenCV floodFill with a fixed range and ITK's
// connected threshold filter, on a grey image whose object covers half of it; the object counter beside
// OpenCV's 4-connected components with statistics on the black pixels of
// the CCITT pages (same boxes); the automatic seed segmentation beside its
// own first step, tissue equalisation mode 2 on the seed rectangle's crop.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkpaint.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_medical.h"
#include "opencv_tracer.h"
#endif
#ifdef VKIP_HAVE_ITK
#include "itk.h"
#include "itk_segmentation.h"
#endif

namespace {

// A grey image: the left half (the object) around 100, the right half
// around 200, with noise of +-3.
struct Subject {
  BitmapRecord image{};
  // The same pixels as the image, with the same row stride, so that the peers can read them from
  // plain memory.
  std::vector<std::uint8_t> rows;
  // Output space for the peer's fill, kept here so that repeated calls can reuse it.
  std::vector<std::uint8_t> mask;
  // Pixel counts left by the two timed calls and compared by the check.
  long ourArea = 0, theirArea = 0;
  explicit Subject(int side) {
    if (CreateImage(&image, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, side, side, 8, 2, nullptr, 1, nullptr, 0) != 1)
      throw std::runtime_error("CreateImage refused the subject");
    // A fixed seed gives the same noise, and so the same expected area, in each run.
    std::mt19937 rng(5);
    rows.resize(static_cast<size_t>(image.rowStride) * side);
    for (int y = 0; y < side; ++y) {
      std::uint8_t* r = rows.data() + static_cast<size_t>(y) * image.rowStride;
      // The remainder is 0 to 6, less 3, so the object holds 97 to 103 and the rest 197 to 203.
      // Object pixels differ by at most 6 and the halves by at least 94, so tolerance 10 fills the
      // left half and stops at its edge.
      for (int x = 0; x < side; ++x) r[x] = static_cast<std::uint8_t>((x < side / 2 ? 100 : 200) + static_cast<int>(rng() % 7) - 3);
      WriteImageRow(&image, r, y, image.rowStride);
    }
  }
  ~Subject() { FreeImageData(&image); }
  // The destructor frees the image, so a copied subject would free the same pixels twice.
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
};

enum class WandPeer { OpenCV, Itk };

vkbench::Comparison Wand(WandPeer peer) {
  const int side = vkbench::Scaled(4096);
  auto s = std::make_shared<Subject>(side);
  vkbench::Comparison c;
  c.op = "magic wand, tolerance 10, engine start included";
  c.input = std::to_string(side) + "x" + std::to_string(side) + " 8-bit grey, object half of it";
  c.target = "<= 1.0";
  c.ours = [s] {
    FastMagicWandEngine* e = nullptr;
    // When the start fails there is no object and no engine to release, so returning at once is
    // enough.
    if (V_StartFastMagicWandEngine(&e, &s->image, 0) != 1) return false;
    ObjectInfo info{};
    const int r = V_FastMagicWand(e, 10, 5, 5, &info, 0);
    s->ourArea = 0;
    // The result test in the loop condition keeps the columns from being read after a failed call.
    // Both bounds are inclusive and the mask is indexed by column first, relative to the box: left
    // 0 and right 2047 give 2048 columns. Adding the entries gives the area.
    for (int x = info.left; r == 1 && x <= info.right; ++x)
      for (int y = info.top; y <= info.bottom; ++y) s->ourArea += info.columns[x - info.left][y - info.top];
    // Runs after failure too, as the record started zeroed; the object goes before the engine that
    // made it.
    V_DeleteObjectInfo(&info, 0);
    V_EndFastMagicWandEngine(e, 0);
    return r == 1;
  };
  c.check = [s]() -> std::string {
    return s->ourArea == s->theirArea ? "" : "areas " + std::to_string(s->ourArea) + " and " + std::to_string(s->theirArea);
  };
  if (peer == WandPeer::OpenCV) {
#ifdef VKIP_HAVE_OPENCV
    c.peer = peer_opencv::Init() + " floodFill 4-connected FLOODFILL_FIXED_RANGE";
    c.theirs = [s] {
      s->theirArea = peer_opencv::FloodFillFixedRange(s->rows.data(), s->image.pixelWidth, s->image.pixelHeight,
                                                      s->image.rowStride, 5, 5, 10, s->mask);
      return s->theirArea > 0;
    };
#endif
  } else {
#ifdef VKIP_HAVE_ITK
    // Tolerance 10 takes the values within 9 of the seed's.
    c.peer = peer_itk::Init() + " ConnectedThresholdImageFilter 4-connected";
    c.theirs = [s] {
      // The seed's own value is read from the rows, because the noise decides what lies at 5, 5.
      const int w = s->image.pixelWidth, h = s->image.pixelHeight, v = s->rows[5 * static_cast<size_t>(s->image.rowStride) + 5];
      s->mask.resize(static_cast<size_t>(w) * h);
      // The range is clamped to a byte. A seed of 97 gives 88 to 106 and one of 103 gives 94 to
      // 112, so either end of the noise still takes in the whole object.
      if (!peer_itk::ConnectedThreshold(s->rows.data(), s->mask.data(), w, h, s->image.rowStride, 5, 5,
                                        std::max(v - 9, 0), std::min(v + 9, 255)))
        return false;
      // The filter marks the object with 255, so counting that value gives the area.
      s->theirArea = static_cast<long>(std::count(s->mask.begin(), s->mask.end(), std::uint8_t{255}));
      return s->theirArea > 0;
    };
#endif
  }
  // Without a peer its area would stay 0 and the check would report a difference on each run.
  if (!c.theirs) c.check = nullptr;
  return c;
}

// A CCITT page and its black pixels as 255 on 0, one byte a pixel.
struct CountSubject {
  vkiptest::BitmapHolder page;
  std::vector<std::uint8_t> ink;
  // Each box is left, top, right, bottom, in the order in which it was found.
  std::vector<std::array<int, 4>> ourBoxes, theirBoxes;
  // Starts at a value that no real count can have.
  int32_t ourCount = -1;
};

// The user pointer is the raw subject passed by Counter, whose closure holds the shared pointer
// and so keeps it alive during the call.
int VKAPI CollectBox(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t**, void* user) {
  static_cast<CountSubject*>(user)->ourBoxes.push_back({l, t, r, b});
  return 1;
}

vkbench::Comparison Counter(int i) {
  auto s = std::make_shared<CountSubject>();
  const std::string path = vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png");
  // The depth has to be 1 already: nothing is converted here, and any other page stops the case
  // with an exception.
  if (path.empty() || !vkiptest::LoadImage(path, s->page.get()) || s->page->bitDepth != 1)
    throw std::runtime_error("CCITT page " + std::to_string(i) + " not readable");
  const int w = s->page->pixelWidth, h = s->page->pixelHeight;
  // The peer's picture has no row padding, so its stride is the width itself; the pixel reader
  // below takes the row before the column.
  s->ink.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s->ink[static_cast<size_t>(y) * w + x] = ReadPixelColor(s->page.get(), y, x) == 0 ? 255 : 0;
  vkbench::Comparison c;
  c.op = "object counter (boxes to a callback)";
  c.input = "CCITT page " + std::to_string(i) + " " + std::to_string(w) + "x" + std::to_string(h) + " 1-bit";
  c.target = "<= 2.0";
  // The callback appends, so without this a second call would double the list.
  c.reset = [s] { s->ourBoxes.clear(); };
  c.ours = [s] { return V_ObjectCounter(s->page.get(), &s->ourCount, &CollectBox, s.get(), 0) == 1; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " connectedComponentsWithStats 4-connected";
  c.theirs = [s, w, h] { return peer_opencv::ComponentBoxes4(s->ink.data(), w, h, w, s->theirBoxes) >= 0; };
  c.check = [s]() -> std::string {
    // The two sides find objects in different orders, so sorted copies are compared and the
    // recorded lists stay as they were.
    auto ours = s->ourBoxes, theirs = s->theirBoxes;
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours != theirs)
      return "boxes differ: " + std::to_string(ours.size()) + " objects and " + std::to_string(theirs.size());
    // The callback gets a box for every object, but the returned count covers only those spanning
    // more than 4 both ways. A box 10, 10, 15, 15 counts; 10, 10, 14, 30 is in the list but not in
    // the count.
    const long large = std::count_if(theirs.begin(), theirs.end(), [](const std::array<int, 4>& b) {
      return b[2] - b[0] > 4 && b[3] - b[1] > 4;
    });
    return large == s->ourCount ? "" : "count " + std::to_string(s->ourCount) + ", " + std::to_string(large) + " large";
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
    // One extra pixel on each side, so that the seed rectangle, which starts at 1, never touches
    // the image border.
    const int w = side + 2;
    if (CreateImage(&image, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, w, 8, 2, nullptr, 1, nullptr, 0) != 1)
      throw std::runtime_error("CreateImage refused the subject");
    std::vector<std::uint8_t> row(image.rowStride);
    std::mt19937 rng(3);
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < w; ++x) {
        // Signed distance from the disc's edge, negative inside; the radius is a quarter of the
        // side.
        const double d = std::hypot(x - w / 2.0, y - w / 2.0) - side / 4.0;
        // A logistic step from about 220 inside to 40 outside, 130 at the edge. Noise adds 0 to
        // 19, so the top is 239 and fits a byte.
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
    // The equalisation changes the crop in place, so it is cut afresh each time. The record is
    // cleared after the release so that the copy starts from an empty one.
    FreeImageData(&s->crop);
    std::memset(&s->crop, 0, sizeof s->crop);
    CropImageCopy(&s->crop, &s->image, VKB_BITMAP_RECORD_SIZE, s->seed.left, s->seed.top, s->seed.right - s->seed.left,
                  s->seed.bottom - s->seed.top);
    // The image keeps the region of the previous segmentation and the crop
    // inherits it: cleared, as the segmentation clears it on its own copy,
    // so that the equalisation works on the whole crop.
    if (ImageHasRegion(&s->crop)) ClearImageRegion(&s->crop);
    // Comes last, so that the peer's call times only the equalisation and not the cropping or the
    // change of depth.
    ChangeBitsPerPixel(&s->crop, &s->crop, VKB_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0);
  };
  c.ours = [s] { return V_AutoSegmentBitmap(&s->image, &s->seed, 0) == 1; };
  c.theirs = [s] { return V_TissueEqualizeBitmap(&s->crop, 2) == 1; };
  return c;
}

// The plain wand case is registered in every build and simply has no peer without OpenCV, while
// the ITK case exists only with that library. Counter cases are added page by page for the files
// found.
[[maybe_unused]] const bool registered = [] {
  vkbench::Register("magicwand/4096/8bit", [] { return Wand(WandPeer::OpenCV); });
#ifdef VKIP_HAVE_ITK
  vkbench::Register("magicwand/4096/8bit/itk", [] { return Wand(WandPeer::Itk); });
#endif
  vkbench::Register("autosegment/1024/8bit", [] { return Segment(); });
  for (int i = 1; i <= 8; ++i)
    if (!vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png").empty())
      vkbench::Register("objectcounter/ccitt" + std::to_string(i), [i] { return Counter(i); });
  return true;
}();

}  // namespace
