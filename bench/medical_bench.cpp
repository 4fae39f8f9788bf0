// Medical operations against the peers: the pyramid's halving and doubling
// (OpenCV pyrDown / pyrUp), the multiscale enhancement (an OpenCV
// Laplacian-pyramid round trip with a table per level) on one to eight
// cores, the rolling-ball background (OpenCV's area shrink, elliptical
// opening, enlargement and subtraction), digital subtraction (OpenCV
// addWeighted, and subtract + normalize) and tissue equalisation (no peer:
// one to eight cores). The methods differ, so results are not compared
// pixel by pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_medical.h"
#endif

namespace {

// A master bitmap and the working copy each timed call changes (sizes may
// change, so the copy is made again before every call); the master's packed
// rows serve the peer.
struct Subject {
  // The input, never handed to a timed call as the bitmap to change. The destructor frees both
  // records, and copying is deleted below so that no two subjects free the same pixels.
  BitmapRecord master{};
  // Zeroed until the first Reset. Only this record is changed by our timed calls.
  BitmapRecord work{};
  std::vector<std::uint8_t> rows;  // master rows, rowStride apart
  std::vector<std::uint8_t> out;   // the peer's output, at least as large

  // Builds a w by h bitmap and asks value for each pixel through Fill. A refusal by CreateImage is
  // thrown, because a benchmark on a missing bitmap would time nothing useful.
  Subject(int w, int h, int bits, const std::function<std::uint32_t(int, int)>& value) {
    const int rc = CreateImage(&master, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, bits,
                               bits == 24 ? 1 : 2, nullptr, 1, nullptr, 0);
    if (rc != 1) throw std::runtime_error("CreateImage refused the subject: " + std::to_string(rc));
    Fill(value);
  }
  explicit Subject(const std::string& path) {
    if (!vkiptest::LoadImage(path, &master)) throw std::runtime_error("cannot load " + path);
    Pack();
  }
  ~Subject() {
    FreeImageData(&work);
    FreeImageData(&master);
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  // Calls value once per pixel, row by row from the left. That order matters to callers whose
  // function draws a random number per call: another order would give another image.
  void Fill(const std::function<std::uint32_t(int, int)>& value) {
    const int w = master.pixelWidth, h = master.pixelHeight, bits = master.bitDepth;
    std::vector<std::uint8_t> row(master.rowStride);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t v = value(x, y);
        if (bits == 8) row[x] = static_cast<std::uint8_t>(v);
        else if (bits == 16) std::memcpy(&row[2 * x], &v, 2);
        else std::memset(&row[3 * x], static_cast<int>(v), 3);
      }
      WriteImageRow(&master, row.data(), y, master.rowStride);
    }
    Pack();
  }
  // Brings the packed rows in line with master. Call it after anything that changes master's
  // pixels, depth or stride, since the peers read rows and take the stride from master.
  void Pack() {
    rows.assign(static_cast<size_t>(master.rowStride) * master.pixelHeight, 0);
    for (int y = 0; y < master.pixelHeight; ++y)
      ReadImageRow(&master, rows.data() + static_cast<size_t>(y) * master.rowStride, y, master.rowStride);
    // Doubling both sides gives four times the pixels, so four times the input size is enough for
    // the largest peer output here. An 8-bit 4096 x 4096 image with 4096-byte rows gets 67,108,864
    // + 64 bytes.
    out.assign(rows.size() * 4 + 64, 0);
  }
  // Drops the previous result and copies master afresh. It must run before each of our timed
  // calls, or a halving would start from an image that is already halved.
  void Reset() {
    FreeImageData(&work);
    DuplicateImage(&work, &master, VKB_BITMAP_RECORD_SIZE);
  }
  // These three describe master, not work, so the peer still gets the input's size after our call
  // has resized the working copy.
  int Width() const { return master.pixelWidth; }
  int Height() const { return master.pixelHeight; }
  int Stride() const { return master.rowStride; }
};

// A synthetic radiograph: smooth density differences, bones and fine
// structure, with noise.
std::uint32_t RadiographValue(int x, int y, int w, int h, int maxValue, std::uint32_t noise) {
  // Position as a fraction of the image, so the large shapes scale with the size while the fine
  // ripple below, which uses x and y directly, keeps its period in pixels.
  const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
  // A broad dome: 0.35 at the borders, and 0.35 + 0.4 * 0.25 * 4 * 0.25 = 0.45 in the middle.
  double d = 0.35 + 0.4 * u * (1 - u) * 4 * v * (1 - v);
  // A vertical band around the middle column with wavy edges, its half width between 0.06 and 0.10
  // of the image. It lifts the centre from 0.45 to 0.65.
  if (std::abs(u - 0.5) < 0.08 + 0.02 * std::sin(v * 20)) d += 0.2;
  d += 0.03 * std::sin(x * 0.21) * std::sin(y * 0.17);
  d = std::clamp(d, 0.0, 1.0);
  // The noise scales with the depth: 255 / 64 + 1 = 4 gives 0 to 3 at 8 bits, and 65535 / 64 + 1 =
  // 1024 gives 0 to 1023 at 16 bits. The minimum keeps the sum within the sample's range.
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(d * maxValue) + noise % (maxValue / 64 + 1), maxValue);
}

// The fixed seed gives the same image for the same size and depth on every run. Capturing rng by
// reference is sound because the constructor has used the function up before this returns.
std::shared_ptr<Subject> Radiograph(int w, int h, int bits) {
  std::mt19937 rng(3);
  const int maxValue = bits == 16 ? 65535 : 255;
  return std::make_shared<Subject>(w, h, bits, [&](int x, int y) { return RadiographValue(x, y, w, h, maxValue, rng()); });
}

std::string Size(int w, int h, int bits) { return std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(bits) + "-bit"; }

vkbench::Comparison Pyramid(bool reduce, int bits) {
  const int side = vkbench::Scaled(4096);
  auto s = Radiograph(side, side, bits);
  vkbench::Comparison c;
  c.op = reduce ? "pyramid halving" : "pyramid doubling (five-tap)";
  c.input = Size(side, side, bits);
  c.target = "<= 1.0";
  c.reset = [s] { s->Reset(); };
  c.ours = [s, reduce, side] { return (reduce ? PyramidReduce(&s->work) : PyramidExpand(&s->work, 2 * side, 2 * side)) == 1; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + (reduce ? " pyrDown" : " pyrUp");
  c.theirs = [s, reduce, bits] {
    const int bytes = bits / 8;
    // The halved width is rounded up, then the row is padded to a multiple of 4 bytes: 5 pixels at
    // 8 bits become 3 bytes, stored in a row of 4. The doubled rows below are written without
    // padding.
    return reduce ? peer_opencv::PyrDown(s->rows.data(), s->Width(), s->Height(), s->Stride(), bits, s->out.data(),
                                         ((s->Width() + 1) / 2 * bytes + 3) / 4 * 4)
                  : peer_opencv::PyrUp(s->rows.data(), s->Width(), s->Height(), s->Stride(), bits, s->out.data(),
                                       2 * s->Width() * bytes);
  };
#endif
  return c;
}

// Shared by our call and the peer's gain tables, so that both sides apply the same level rules.
// Change it here, not in one of the two places.
constexpr uint32_t kBothRules = MSE_FINE_BOOST | MSE_COARSE_DAMP;

vkbench::Comparison Multiscale(int cores) {
  const int w = vkbench::Scaled(3000), h = vkbench::Scaled(2400);
  auto s = Radiograph(w, h, 16);
  vkbench::Comparison c;
  c.op = "multiscale enhancement (contrast 5000, both level rules), " + std::to_string(cores) + " core" +
         (cores > 1 ? "s" : "");
  c.input = "synthetic radiograph " + Size(w, h, 16);
  c.target = cores == 1 ? "" : "<= 2.0";
  c.reset = [s] { s->Reset(); };
  c.ours = [s, cores] {
    // The core count is not an argument of the enhancement, so it is set around the call and set
    // to -1 again before the result is returned, on success and failure alike.
    VkbSetCoreCountForTest(cores);
    const int r = V_MultiScaleEnhancementBitmap(&s->work, 5000, -1, -1, -1, -1, kBothRules);
    VkbSetCoreCountForTest(-1);
    return r == 1;
  };
#ifdef VKIP_HAVE_OPENCV
  // The number of halvings that bring the longer side down to one pixel: log2(3000) is about
  // 11.55, so 12 levels.
  const int L = static_cast<int>(std::ceil(std::log2(static_cast<double>(std::max(w, h)))));
  // One table per level with an entry for each 16-bit value. They are filled here, outside the
  // timed call, and the closure's shared pointer keeps them alive.
  auto tables = std::make_shared<std::vector<std::vector<std::uint32_t>>>(L, std::vector<std::uint32_t>(65536));
  for (int i = 0; i < L; ++i)
    BuildGainTable((*tables)[i].data(), 65536, 5000, kBothRules, L, i, nullptr, nullptr, nullptr, nullptr);
  c.peer = peer_opencv::Init() + " Laplacian pyramid (pyrDown, pyrUp, subtract, table, add)";
  c.theirs = [s, tables, L] {
    return peer_opencv::LaplacianRoundTrip(s->rows.data(), s->out.data(), s->Width(), s->Height(), s->Stride(), 16,
                                           L, *tables);
  };
#endif
  return c;
}

// The subject comes in ready made, so the corpus page in grey or colour and the synthetic page
// share the same timed calls.
vkbench::Comparison RollingBall(const std::string& what, std::shared_ptr<Subject> s) {
  vkbench::Comparison c;
  c.op = "rolling-ball background subtraction, radius 50";
  c.input = what;
  c.target = "<= 2.0";
  c.reset = [s] { s->Reset(); };
  c.ours = [s] { return V_SubtractBackgroundBitmap(&s->work, 50, 0, 100, 0) == 1; };
#ifdef VKIP_HAVE_OPENCV
  // The ball at factor 4: r 12, trimmed to half width 9, a 19 x 19 kernel.
  c.peer = peer_opencv::Init() + " resize INTER_AREA /4, morphologyEx MORPH_OPEN 19x19 ellipse, resize, subtract";
  c.theirs = [s] {
    // Three channels for the 24-bit page and one otherwise, then the shrink factor 4 and the
    // kernel side 2 * 9 + 1 = 19.
    return peer_opencv::OpenedBackgroundSubtract(s->rows.data(), s->out.data(), s->Width(), s->Height(), s->Stride(),
                                                 s->master.bitDepth == 24 ? 3 : 1, 4, 19);
  };
#endif
  return c;
}

// Returns null when the corpus has no such page, which the registration below uses to leave the
// two page benchmarks out.
std::shared_ptr<Subject> CorpusPage(bool colour) {
  const std::string path = vkiptest::CorpusPath("skimage/page.png");
  if (path.empty()) return nullptr;
  auto s = std::make_shared<Subject>(path);
  if (colour) {
    ChangeBitsPerPixel(&s->master, &s->master, VKB_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0);
    // The conversion replaced master in place with wider pixels, so the rows packed by the
    // constructor no longer match it.
    s->Pack();
  }
  return s;
}

vkbench::Comparison Subtraction(bool twoPass, int bits) {
  const int side = vkbench::Scaled(4096);
  auto live = Radiograph(side, side, bits);
  std::mt19937 rng(9);
  const int maxValue = bits == 16 ? 65535 : 255;
  // The mask is the live scene moved by 3 columns and 2 rows with noise from another seed, so the
  // difference holds shifted edges and noise instead of a flat field.
  auto mask = std::make_shared<Subject>(side, side, bits, [&](int x, int y) {
    return RadiographValue(x + 3, y + 2, side, side, maxValue, rng());
  });
  vkbench::Comparison c;
  c.op = twoPass ? "digital subtraction, two-pass (stretched)" : "digital subtraction, single pass";
  c.input = Size(side, side, bits);
  c.target = "<= 1.0";
  c.reset = [live] { live->Reset(); };
  // Only live is copied afresh between runs; the mask's master is passed directly.
  c.ours = [live, mask, twoPass] { return V_DigitalSubtractBitmap(&live->work, &mask->master, twoPass ? 0x2 : 0) == 1; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + (twoPass ? " subtract + normalize" : " addWeighted");
  c.theirs = [live, mask, twoPass, bits] {
    // One stride serves both inputs, which holds because live and mask are made with the same size
    // and depth.
    return twoPass ? peer_opencv::StretchedDifference(live->rows.data(), mask->rows.data(), live->out.data(),
                                                      live->Width(), live->Height(), live->Stride(), bits)
                   : peer_opencv::HalvedDifference(live->rows.data(), mask->rows.data(), live->out.data(),
                                                   live->Width(), live->Height(), live->Stride(), bits);
  };
#endif
  return c;
}

// No peer is set, so the runs with different core counts are there to be read against each other.
vkbench::Comparison Tissue(int cores) {
  const int w = vkbench::Scaled(3000), h = vkbench::Scaled(2400);
  auto s = Radiograph(w, h, 16);
  vkbench::Comparison c;
  c.op = "tissue equalisation, mode 1, " + std::to_string(cores) + " core" + (cores > 1 ? "s" : "");
  c.input = "synthetic radiograph " + Size(w, h, 16);
  c.reset = [s] { s->Reset(); };
  c.ours = [s, cores] {
    VkbSetCoreCountForTest(cores);
    const int r = V_TissueEqualizeBitmap(&s->work, 1);
    VkbSetCoreCountForTest(-1);
    return r == 1;
  };
  return c;
}

// Runs during static initialisation. The images are built inside the registered lambdas, so apart
// from the corpus probe below, registering makes none.
[[maybe_unused]] const bool registered = [] {
  for (int bits : {8, 16}) {
    vkbench::Register("pyramid/reduce/" + std::to_string(bits) + "bit", [bits] { return Pyramid(true, bits); });
    vkbench::Register("pyramid/expand/" + std::to_string(bits) + "bit", [bits] { return Pyramid(false, bits); });
  }
  for (int cores : {1, 2, 4, 8})
    vkbench::Register("multiscale/3000x2400/16bit/" + std::to_string(cores) + "cores", [cores] { return Multiscale(cores); });
  if (CorpusPage(false)) {
    vkbench::Register("rollingball/page", [] { return RollingBall("skimage page.png 8-bit", CorpusPage(false)); });
    vkbench::Register("rollingball/page24", [] { return RollingBall("skimage page.png as 24-bit", CorpusPage(true)); });
  }
  vkbench::Register("rollingball/A4", [] {
    const vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 7);
    // The lambda refers to the local page, which is fine since the subject copies every pixel in
    // its constructor.
    auto s = std::make_shared<Subject>(page.width, page.height, 8,
                                       [&page](int x, int y) { return static_cast<std::uint32_t>(page.Row(y)[x]); });
    return RollingBall(vkbench::Describe(page, "A4 300 dpi 8-bit"), s);
  });
  for (int bits : {8, 16})
    for (bool two : {false, true})
      vkbench::Register(std::string("digitalsubtract/") + (two ? "twopass/" : "single/") + std::to_string(bits) + "bit",
                        [two, bits] { return Subtraction(two, bits); });
  for (int cores : {1, 2, 4, 8})
    vkbench::Register("tissue/3000x2400/16bit/" + std::to_string(cores) + "cores", [cores] { return Tissue(cores); });
  return true;
}();

}  // namespace
