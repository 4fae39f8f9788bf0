// Segmentation tools against the peers on 2048 x 2048 grey and colour
// pictures and on the ITK sample slices: k-means (ITK's scalar k-means from
// the same initial means, OpenCV's kmeans with one attempt), TAD and SRAD
// per iteration (ITK's gradient anisotropic diffusion, OpenCV's ximgproc
// diffusion for colour), lambda connectedness (ITK's connected
// threshold over the whole picture) and the marker watershed on 1024 and
// 2048 pictures (ITK's and OpenCV's marker watersheds, one row each). Where both sides compute the same
// thing (k-means on the ITK slice, TAD quality on a noisy slice) the check
// compares the results; elsewhere the methods differ and only time counts.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "vkipcore_platform.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_enhance.h"
#include "opencv_segmentation.h"
#endif
#ifdef VKIP_HAVE_ITK
#include "itk.h"
#include "itk_segmentation.h"
#endif

namespace {

using vkbench::Picture;

// A smooth picture of overlapping discs with noise: grey, or three
// differently shaded channels.
std::shared_ptr<Picture> Discs(int bits, int size = 2048) {
  const int n = vkbench::Scaled(size);
  auto p = std::make_shared<Picture>(n, n, bits);
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float dx = static_cast<float>(x - n / 2), dy = static_cast<float>(y - n / 2);
      const float r = std::sqrt(dx * dx + dy * dy) / static_cast<float>(n);
      const float base = r < 0.15f ? 200.0f : r < 0.3f ? 120.0f : r < 0.45f ? 60.0f : 20.0f;
      for (int c = 0; c < bits / 8; ++c) {
        const float v = base * (1.0f - 0.25f * static_cast<float>(c)) + 30.0f * static_cast<float>(c) + noise(rng);
        p->Row(y)[x * (bits / 8) + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  p->Restore();
  return p;
}

// A slice of the corpus (ITK's sample images) as 8-bit grey or 24-bit
// colour, or null when absent.
std::shared_ptr<Picture> Slice(const std::string& name, int bits = 8) {
  const std::string path = vkiptest::CorpusPath("itk/" + name);
  if (path.empty()) return nullptr;
  BitmapRecord loaded{};
  if (!vkiptest::LoadImage(path, &loaded)) return nullptr;
  if (bits == 8 && loaded.bitDepth != 8) ConvertToGray(&loaded, 8);
  if (bits == 24 && loaded.bitDepth != 24) ChangeBitsPerPixel(&loaded, &loaded, loaded.recordSize, 24, 1, 0, nullptr, 0, 0, 0);
  auto p = std::make_shared<Picture>(loaded.pixelWidth, loaded.pixelHeight, bits);
  for (int y = 0; y < p->height; ++y) ReadImageRow(&loaded, p->Row(y), y, p->stride);
  FreeImageData(&loaded);
  p->Restore();
  return p;
}

std::string Size(const Picture& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + " " + std::to_string(p.bits) + "-bit";
}

// Mode 2's starts: (i + 1) x 255 / (k + 1).
[[maybe_unused]] std::vector<double> LevelStarts(int k) {
  std::vector<double> m;
  for (int i = 0; i < k; ++i) m.push_back(static_cast<float>(i + 1) * (255.0f / static_cast<float>(k + 1)));
  return m;
}

bool RunKMeans(Picture& p, int k, std::vector<int32_t>* centres = nullptr) {
  int32_t* block = nullptr;
  int32_t count = 0;
  const int rc = V_KMeansBitmapSegmentation(&p.bitmap, k, &block, &count, nullptr, 2);
  if (centres && block) centres->assign(block, block + count);
  V_FreeKmeansOutput(block);
  return rc == VKIP_OK;
}

enum class Peer { None, Itk, OpenCV };

vkbench::Comparison KMeansGrey(int k, Peer peer) {
  std::shared_ptr<Picture> in = Discs(8);
  vkbench::Comparison c;
  c.op = "k-means, k=" + std::to_string(k);
  c.input = Size(*in) + ", evenly spaced starts";
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in, k] { return RunKMeans(*in, k); };
  auto labels = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(in->width) * in->height);
  auto ints = std::make_shared<std::vector<int>>(static_cast<size_t>(in->width) * in->height);
#ifdef VKIP_HAVE_ITK
  if (peer == Peer::Itk) {
    c.peer = peer_itk::Init() + " ScalarImageKmeansImageFilter";
    c.theirs = [in, labels, k] {
      std::vector<double> means;
      return peer_itk::ScalarKmeans(in->pixels.data(), in->width, in->height, in->stride, LevelStarts(k),
                                    labels->data(), &means);
    };
  }
#endif
#ifdef VKIP_HAVE_OPENCV
  if (peer == Peer::OpenCV) {
    c.peer = peer_opencv::Init() + " kmeans";
    c.theirs = [in, ints, k] {
      return peer_opencv::KMeans(in->pixels.data(), in->width, in->height, in->stride, 1, k, ints->data());
    };
  }
#endif
  (void)peer;
  return c;
}

vkbench::Comparison KMeansColour() {
  std::shared_ptr<Picture> in = Discs(24);
  vkbench::Comparison c;
  c.op = "k-means, k=8";
  c.input = Size(*in) + ", evenly spaced starts";
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return RunKMeans(*in, 8); };
#ifdef VKIP_HAVE_OPENCV
  auto ints = std::make_shared<std::vector<int>>(static_cast<size_t>(in->width) * in->height);
  c.peer = peer_opencv::Init() + " kmeans, one attempt";
  c.theirs = [in, ints] {
    return peer_opencv::KMeans(in->pixels.data(), in->width, in->height, in->stride, 3, 8, ints->data());
  };
#endif
  return c;
}

// K-means on the T1 slice from the same three initial means: the centres
// within one grey level of ITK's and the same class on 99 % of pixels.
vkbench::Comparison KMeansSlice() {
  std::shared_ptr<Picture> in = Slice("BrainT1Slice.png");
  if (!in) throw std::runtime_error("corpus file itk/BrainT1Slice.png missing (scripts/corpus)");
  vkbench::Comparison c;
  c.op = "k-means, k=3";
  c.input = "BrainT1Slice " + Size(*in) + ", evenly spaced starts";
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  auto ours = std::make_shared<std::vector<int32_t>>();
  c.ours = [in, ours] { return RunKMeans(*in, 3, ours.get()); };
#ifdef VKIP_HAVE_ITK
  auto labels = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(in->width) * in->height);
  auto means = std::make_shared<std::vector<double>>();
  c.peer = peer_itk::Init() + " ScalarImageKmeansImageFilter";
  c.theirs = [in, labels, means] {
    return peer_itk::ScalarKmeans(in->pixels.data(), in->width, in->height, in->stride, LevelStarts(3),
                                  labels->data(), means.get());
  };
  c.check = [in, ours, labels, means]() -> std::string {
    if (ours->size() != means->size()) return "centre counts differ";
    for (size_t i = 0; i < ours->size(); ++i)
      if (std::fabs(((*ours)[i] >> 16) - (*means)[i]) > 1.0)
        return "centre " + std::to_string(i) + ": " + std::to_string((*ours)[i] >> 16) + " against " +
               std::to_string((*means)[i]);
    const std::vector<std::uint8_t> painted = in->Current();
    size_t same = 0;
    for (int y = 0; y < in->height; ++y)
      for (int x = 0; x < in->width; ++x) {
        const int v = painted[static_cast<size_t>(y) * in->stride + x];
        const int label = (*labels)[static_cast<size_t>(y) * in->width + x];
        same += v == ((*ours)[label] >> 16);
      }
    const double share = static_cast<double>(same) / (static_cast<double>(in->width) * in->height);
    return share >= 0.99 ? "" : "same class on " + std::to_string(100 * share) + " % of pixels";
  };
#endif
  return c;
}

vkbench::Comparison Tad(int bits) {
  std::shared_ptr<Picture> in = Discs(bits);
  auto out = std::make_shared<std::vector<std::uint8_t>>(in->pixels.size());
  vkbench::Comparison c;
  c.op = "TAD diffusion, one iteration";
  c.input = Size(*in);
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_TADAnisotropicDiffusion(&in->bitmap, 1, 12, 20, 1) == VKIP_OK; };
#ifdef VKIP_HAVE_ITK
  if (bits == 8) {
    c.peer = peer_itk::Init() + " GradientAnisotropicDiffusionImageFilter";
    c.target = "<= 1.0";
    c.theirs = [in, out] {
      return peer_itk::GradientDiffusion(in->pixels.data(), out->data(), in->width, in->height, in->stride, 1, 0.125,
                                         2.0);
    };
  }
#endif
#ifdef VKIP_HAVE_OPENCV
  if (bits == 24 && peer_opencv::HasAnisotropicDiffusion()) {
    c.peer = peer_opencv::Init() + " ximgproc anisotropicDiffusion";
    c.target = "<= 2.0";
    c.theirs = [in, out] {
      return peer_opencv::AnisotropicDiffusion(in->pixels.data(), out->data(), in->width, in->height, in->stride,
                                               0.12f, 20.0f, 1);
    };
  }
#endif
  return c;
}

vkbench::Comparison Srad() {
  std::shared_ptr<Picture> in = Discs(8);
  auto out = std::make_shared<std::vector<std::uint8_t>>(in->pixels.size());
  vkbench::Comparison c;
  c.op = "SRAD diffusion, one iteration";
  c.input = Size(*in);
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_SRADAnisotropicDiffusion(&in->bitmap, 1, 50, nullptr) == VKIP_OK; };
#ifdef VKIP_HAVE_ITK
  c.peer = peer_itk::Init() + " GradientAnisotropicDiffusionImageFilter";
  c.target = "<= 2.0";
  c.theirs = [in, out] {
    return peer_itk::GradientDiffusion(in->pixels.data(), out->data(), in->width, in->height, in->stride, 1, 0.125,
                                       2.0);
  };
#endif
  return c;
}

vkbench::Comparison Lambda() {
  std::shared_ptr<Picture> in = Discs(8);
  auto mask = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(in->width) * in->height);
  vkbench::Comparison c;
  c.op = "lambda connectedness, lambda 900";
  c.input = Size(*in);
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_LambdaConnectedness(&in->bitmap, 900) == VKIP_OK; };
#ifdef VKIP_HAVE_ITK
  c.peer = peer_itk::Init() + " ConnectedThresholdImageFilter, whole picture";
  c.target = "<= 2.0";
  c.theirs = [in, mask] {
    return peer_itk::ConnectedThreshold(in->pixels.data(), mask->data(), in->width, in->height, in->stride, 0, 0, 0,
                                        255);
  };
#endif
  return c;
}

[[maybe_unused]] double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, const Picture& p) {
  double sum = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const double d = a[static_cast<size_t>(y) * p.stride + x] - b[static_cast<size_t>(y) * p.stride + x];
      sum += d * d;
    }
  const double mse = sum / (static_cast<double>(p.width) * p.height);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Ten iterations on the proton density slice with seeded Gaussian noise
// (sigma 10): the best PSNR over a small kappa table against the best of
// the peer over its conductance table (time step 0.125).
vkbench::Comparison TadQuality() {
  std::shared_ptr<Picture> clean = Slice("BrainProtonDensitySlice.png");
  if (!clean) throw std::runtime_error("corpus file itk/BrainProtonDensitySlice.png missing (scripts/corpus)");
  auto in = std::make_shared<Picture>(clean->width, clean->height, 8);
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0.0, 10.0);
  for (int y = 0; y < in->height; ++y)
    for (int x = 0; x < in->width; ++x)
      in->Row(y)[x] = static_cast<std::uint8_t>(std::clamp(std::lround(clean->Row(y)[x] + noise(rng)), 0L, 255L));
  in->Restore();
  vkbench::Comparison c;
  c.op = "TAD diffusion, ten iterations";
  c.input = "BrainProtonDensitySlice " + Size(*in) + " + noise sigma 10";
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_TADAnisotropicDiffusion(&in->bitmap, 10, 12, 20, 1) == VKIP_OK; };
#ifdef VKIP_HAVE_ITK
  auto out = std::make_shared<std::vector<std::uint8_t>>(in->pixels.size());
  c.peer = peer_itk::Init() + " GradientAnisotropicDiffusionImageFilter";
  c.target = "<= 1.0";
  c.theirs = [in, out] {
    return peer_itk::GradientDiffusion(in->pixels.data(), out->data(), in->width, in->height, in->stride, 10, 0.125,
                                       1.0);
  };
  c.check = [in, clean, out]() -> std::string {
    double ours = 0, theirs = 0;
    for (int kappa : {5, 10, 15, 20, 30, 50}) {
      in->Restore();
      if (V_TADAnisotropicDiffusion(&in->bitmap, 10, 12, kappa, 1) != VKIP_OK) return "TAD failed";
      ours = std::max(ours, Psnr(in->Current(), clean->pixels, *in));
    }
    for (double conductance : {0.5, 1.0, 2.0, 3.0, 5.0}) {
      peer_itk::GradientDiffusion(in->pixels.data(), out->data(), in->width, in->height, in->stride, 10, 0.125,
                                  conductance);
      theirs = std::max(theirs, Psnr(*out, clean->pixels, *in));
    }
    in->Restore();
    return ours >= theirs - 1.0 ? ""
                                : "best PSNR " + std::to_string(ours) + " dB against " + std::to_string(theirs) + " dB";
  };
#endif
  return c;
}

// Marker lines: four horizontal strokes through the rings of the discs.
struct Markers {
  std::vector<std::vector<POINT>> lines;
  std::vector<const POINT*> pointers;
  std::vector<int32_t> counts;
  std::vector<std::uint8_t> mask;  // 1.. per line, 0 elsewhere
  explicit Markers(int n) : mask(static_cast<size_t>(n) * n, 0) {
    const int ys[4] = {n / 2, n / 2 - n / 5, n / 2 - 2 * n / 5 + 2, 3};
    for (int i = 0; i < 4; ++i) {
      const int y = ys[i] < 0 ? 0 : ys[i];
      lines.push_back({POINT{n / 2 - n / 40, y}, POINT{n / 2 + n / 40, y}});
      for (int x = n / 2 - n / 40; x <= n / 2 + n / 40; ++x) mask[static_cast<size_t>(y) * n + x] = static_cast<std::uint8_t>(i + 1);
    }
    for (const auto& l : lines) {
      pointers.push_back(l.data());
      counts.push_back(2);
    }
  }
  // Drawn polylines (no mask).
  explicit Markers(std::vector<std::vector<POINT>> drawn) : lines(std::move(drawn)) {
    for (const auto& l : lines) {
      pointers.push_back(l.data());
      counts.push_back(static_cast<int32_t>(l.size()));
    }
  }
};

// The watershed on the discs from the four marker strokes, beside one
// peer with the same strokes as its markers. Ours floods the smoothed
// gradient of the picture's grey (a colour picture is turned grey first);
// ITK floods a scalar image (the grey picture, or the colour picture's
// grey from the same weights as ours, 2R + 5G + B), OpenCV floods a B, G,
// R image (the colour picture, or the grey picture in three equal
// channels). Those peer inputs are made once, outside the timed call, as
// are the peer's int markers (in the reset). Each row's target is against
// its own peer, so both rows of a size and depth together ask for no
// slower than the faster peer.
vkbench::Comparison Watershed(int bits, int size, Peer peer) {
  std::shared_ptr<Picture> in = Discs(bits, size);
  auto markers = std::make_shared<Markers>(in->width);
  const size_t cells = markers->mask.size();
  vkbench::Comparison c;
  c.op = "marker watershed, 4 markers";
  c.input = Size(*in);
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in, markers] {
    return V_WatershedBitmap(&in->bitmap, markers->pointers.data(), markers->counts.data(), 4) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  if (peer == Peer::OpenCV) {
    auto colour = std::make_shared<std::vector<std::uint8_t>>();
    int stride = in->stride;
    if (bits == 8) {
      stride = 3 * in->width;
      colour->resize(static_cast<size_t>(stride) * in->height);
      for (int y = 0; y < in->height; ++y)
        for (int x = 0; x < in->width; ++x)
          for (int ch = 0; ch < 3; ++ch) (*colour)[static_cast<size_t>(y) * stride + 3 * x + ch] = in->Row(y)[x];
    }
    auto labels = std::make_shared<std::vector<int>>(cells);
    c.peer = peer_opencv::Init() + (bits == 8 ? " watershed, grey in three channels" : " watershed");
    c.reset = [in, markers, labels] {
      in->Restore();
      std::copy(markers->mask.begin(), markers->mask.end(), labels->begin());
    };
    c.theirs = [in, colour, stride, labels] {
      const std::uint8_t* src = colour->empty() ? in->pixels.data() : colour->data();
      return peer_opencv::Watershed(src, in->width, in->height, stride, labels->data());
    };
  }
#endif
#ifdef VKIP_HAVE_ITK
  if (peer == Peer::Itk) {
    auto grey = std::make_shared<std::vector<std::uint8_t>>();
    int stride = in->stride;
    if (bits == 24) {
      stride = in->width;
      grey->resize(cells);
      for (int y = 0; y < in->height; ++y)
        for (int x = 0; x < in->width; ++x) {
          const std::uint8_t* p = in->Row(y) + 3 * x;
          (*grey)[static_cast<size_t>(y) * stride + x] = static_cast<std::uint8_t>((2 * p[2] + 5 * p[1] + p[0] + 4) >> 3);
        }
    }
    auto labels = std::make_shared<std::vector<std::uint8_t>>(cells);
    c.peer = peer_itk::Init() + " MorphologicalWatershedFromMarkersImageFilter" + (bits == 24 ? " on the grey" : "");
    c.theirs = [in, grey, stride, markers, labels] {
      const std::uint8_t* src = grey->empty() ? in->pixels.data() : grey->data();
      return peer_itk::WatershedFromMarkers(src, markers->mask.data(), labels->data(), in->width, in->height, stride);
    };
  }
#endif
  (void)peer;
  (void)cells;
  return c;
}

#ifdef VKIP_HAVE_ITK
// What the flood observer caught of the last watershed: its level plane
// and its labels.
struct FloodPlane {
  std::vector<std::uint8_t> levels;
  std::vector<std::int32_t> labels;
  int width = 0, height = 0;
  static void Catch(const std::uint8_t* levels, const std::int32_t* labels, int w, int h, void* context) {
    auto* plane = static_cast<FloodPlane*>(context);
    const size_t cells = static_cast<size_t>(w) * h;
    plane->levels.assign(levels, levels + cells);
    plane->labels.assign(labels, labels + cells);
    plane->width = w;
    plane->height = h;
  }
};

// Runs our watershed with the flood observer set; false when it failed or
// flooded nothing.
bool WatershedPlane(Picture& in, const Markers& markers, FloodPlane* plane) {
  in.Restore();
  *plane = FloodPlane{};
  SetWatershedFloodObserverForTest(&FloodPlane::Catch, plane);
  const int r = V_WatershedBitmap(&in.bitmap, markers.pointers.data(), markers.counts.data(),
                                  static_cast<int32_t>(markers.counts.size()));
  SetWatershedFloodObserverForTest(nullptr, nullptr);
  in.Restore();
  return r == VKIP_OK && !plane->levels.empty();
}
#endif

// The watershed on a corpus slice with drawn polylines, beside ITK's marker
// watershed run on our level plane (caught through the flood observer)
// with the polyline pieces as its markers: every level-0 pixel is a marker
// pixel, and each piece is marked with its segment number + 1. The check
// asks that ITK gives at least 99 % of the pixels the segment we give them.
vkbench::Comparison WatershedSlice(const std::string& file, int bits, std::vector<std::vector<POINT>> lines) {
  std::shared_ptr<Picture> in = Slice(file, bits);
  if (!in) throw std::runtime_error("corpus file itk/" + file + " missing (scripts/corpus)");
  auto markers = std::make_shared<Markers>(std::move(lines));
  vkbench::Comparison c;
  c.op = "marker watershed, " + std::to_string(markers->counts.size()) + " polylines";
  c.input = file.substr(0, file.find('.')) + " " + Size(*in);
  c.reset = [in] { in->Restore(); };
  c.ours = [in, markers] {
    return V_WatershedBitmap(&in->bitmap, markers->pointers.data(), markers->counts.data(),
                             static_cast<int32_t>(markers->counts.size())) == VKIP_OK;
  };
#ifdef VKIP_HAVE_ITK
  auto plane = std::make_shared<FloodPlane>();
  if (!WatershedPlane(*in, *markers, plane.get())) throw std::runtime_error("watershed on " + file + " failed");
  // ITK's markers: the pieces of the polylines, numbered as our segments.
  auto seeds = std::make_shared<std::vector<std::uint8_t>>(plane->levels.size(), 0);
  for (size_t i = 0; i < seeds->size(); ++i)
    if (plane->levels[i] == 0) {
      if (plane->labels[i] < 0 || plane->labels[i] > 254) throw std::runtime_error("more than 255 marker pieces");
      (*seeds)[i] = static_cast<std::uint8_t>(plane->labels[i] + 1);
    }
  auto theirs = std::make_shared<std::vector<std::uint8_t>>(plane->levels.size());
  c.peer = peer_itk::Init() + " MorphologicalWatershedFromMarkersImageFilter on our level plane";
  c.theirs = [plane, seeds, theirs] {
    return peer_itk::WatershedFromMarkers(plane->levels.data(), seeds->data(), theirs->data(), plane->width,
                                          plane->height, plane->width);
  };
  c.check = [in, markers, plane, theirs]() -> std::string {
    FloodPlane now;
    if (!WatershedPlane(*in, *markers, &now)) return "watershed failed";
    if (now.levels != plane->levels) return "the level plane changed between runs";
    size_t same = 0;
    for (size_t i = 0; i < now.labels.size(); ++i) same += now.labels[i] + 1 == (*theirs)[i];
    const double share = static_cast<double>(same) / static_cast<double>(now.labels.size());
    if (share >= 0.99) return "";
    return "ITK labels " + std::to_string(100.0 * share) + " % of the pixels as we do, below 99 %";
  };
#endif
  return c;
}

// Live wire on the discs: the tool's build and one seed expansion, or one
// path query across the rings, beside OpenCV's intelligent scissors
// (applyImage + buildMap, getContour).
vkbench::Comparison LiveWire(int bits, int size, bool query) {
  std::shared_ptr<Picture> in = Discs(bits, size);
  const int n = in->width;
  const POINT seed{n / 2, n / 10}, target{n / 2, n - 1 - n / 10};
  struct Tool {
    GWireHandle* h = nullptr;
    ~Tool() { V_DestroyGWireHandle(h); }
  };
  auto tool = std::make_shared<Tool>();
  vkbench::Comparison c;
  c.op = query ? "live wire path query" : "live wire build + seed expansion";
  c.input = Size(*in);
  c.target = "<= 1.0";
  if (query) {
    if (V_GWireInit(&in->bitmap, &tool->h, 50) != VKIP_OK || V_GWireSetSeedPoint(tool->h, seed.x, seed.y) != VKIP_OK)
      return c;
    c.ours = [tool, target] {
      POINT* path = nullptr;
      int32_t count = 0;
      const int r = V_GWireGetMinPath(tool->h, target.x, target.y, &path, &count);
      V_FreeGWirePath(path);
      return r == VKIP_OK;
    };
  } else {
    c.reset = [tool] {
      V_DestroyGWireHandle(tool->h);
      tool->h = nullptr;
    };
    c.ours = [in, tool, seed] {
      return V_GWireInit(&in->bitmap, &tool->h, 50) == VKIP_OK && V_GWireSetSeedPoint(tool->h, seed.x, seed.y) == VKIP_OK;
    };
  }
#ifdef VKIP_HAVE_OPENCV
  auto scissors = std::make_shared<peer_opencv::Scissors>();
  c.peer = peer_opencv::Init() + (query ? " IntelligentScissorsMB getContour" : " IntelligentScissorsMB applyImage + buildMap");
  if (query) {
    scissors->Prepare(in->pixels.data(), n, n, in->stride, bits / 8, seed.x, seed.y);
    c.theirs = [scissors, target] { return scissors->Contour(target.x, target.y) > 0; };
  } else {
    c.theirs = [in, scissors, seed, n, bits] {
      return scissors->Prepare(in->pixels.data(), n, n, in->stride, bits / 8, seed.x, seed.y);
    };
  }
#endif
  return c;
}

// Level set from the inset rectangle beside ITK's dense Chan-Vese filter on
// the same start (curvature weight 0, both area weights 1), `iterations`
// iterations.
vkbench::Comparison LevelSetOn(const std::shared_ptr<Picture>& in, const std::string& input, int iterations) {
  vkbench::Comparison c;
  c.op = "level set from the inset rectangle";
  c.input = input;
  c.target = "<= 1.0";
  // Each run starts from no region (the inset rectangle), not from the
  // last run's result.
  c.reset = [in] {
    in->Restore();
    ClearImageRegion(&in->bitmap);
  };
  c.ours = [in] { return V_LevelsetBitmapRgn(&in->bitmap, 1, 1) == VKIP_OK; };
#ifdef VKIP_HAVE_ITK
  auto mask = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(in->width) * in->height);
  c.peer = peer_itk::Init() + " ScalarChanAndVeseDenseLevelSetImageFilter, " + std::to_string(iterations) +
           " iterations";
  c.theirs = [in, mask, iterations] {
    return peer_itk::ChanVese(in->pixels.data(), mask->data(), in->width, in->height, in->stride, 20, 20,
                              in->width - 20, in->height - 20, iterations);
  };
#else
  (void)iterations;
#endif
  return c;
}

// On the discs (grey), 50 iterations of the peer.
vkbench::Comparison LevelSet(int size) {
  std::shared_ptr<Picture> in = Discs(8, size);
  return LevelSetOn(in, Size(*in), 50);
}

// On the proton density slice, with the peer run to its end (200
// iterations; 1000 give the same mask): the check asks for a Dice overlap
// of the two insides of at least 0.9. Both insides are the phase that
// started as the rectangle: our region, and the peer's positive phase
// (peer_itk::ChanVese says why positive).
vkbench::Comparison LevelSetSlice() {
  std::shared_ptr<Picture> in = Slice("BrainProtonDensitySlice.png");
  if (!in) throw std::runtime_error("corpus file itk/BrainProtonDensitySlice.png missing (scripts/corpus)");
  vkbench::Comparison c = LevelSetOn(in, "BrainProtonDensitySlice " + Size(*in), 200);
#ifdef VKIP_HAVE_ITK
  c.check = [in]() -> std::string {
    std::vector<std::uint8_t> mask(static_cast<size_t>(in->width) * in->height);
    in->Restore();
    ClearImageRegion(&in->bitmap);
    if (V_LevelsetBitmapRgn(&in->bitmap, 1, 1) != VKIP_OK) return "level set failed";
    if (!peer_itk::ChanVese(in->pixels.data(), mask.data(), in->width, in->height, in->stride, 20, 20,
                            in->width - 20, in->height - 20, 200))
      return "peer failed";
    size_t ours = 0, theirs = 0, both = 0;
    for (int y = 0; y < in->height; ++y)
      for (int x = 0; x < in->width; ++x) {
        const bool a = IsPointInImageRegion(&in->bitmap, y, x) != 0;
        const bool b = mask[static_cast<size_t>(y) * in->width + x] != 0;
        ours += a;
        theirs += b;
        both += a && b;
      }
    const double dice = ours + theirs == 0 ? 1.0 : 2.0 * static_cast<double>(both) / static_cast<double>(ours + theirs);
    if (dice >= 0.9) return "";
    return "Dice overlap " + std::to_string(dice) + " below 0.9 (inside: ours " + std::to_string(ours) + " px, theirs " +
           std::to_string(theirs) + " px, both " + std::to_string(both) + " px)";
  };
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  for (int k : {3, 4, 8}) {
    const std::string name = "kmeans/2048/grey/k" + std::to_string(k);
    int peers = 0;
#ifdef VKIP_HAVE_ITK
    vkbench::Register(name + "/itk", [k] { return KMeansGrey(k, Peer::Itk); });
    ++peers;
#endif
#ifdef VKIP_HAVE_OPENCV
    vkbench::Register(name + "/opencv", [k] { return KMeansGrey(k, Peer::OpenCV); });
    ++peers;
#endif
    if (peers == 0) vkbench::Register(name, [k] { return KMeansGrey(k, Peer::None); });
  }
  vkbench::Register("kmeans/2048/24bit/k8", [] { return KMeansColour(); });
  if (!vkiptest::CorpusPath("itk/BrainT1Slice.png").empty())
    vkbench::Register("kmeans/BrainT1Slice/k3", [] { return KMeansSlice(); });
  vkbench::Register("tad/2048/grey", [] { return Tad(8); });
  vkbench::Register("tad/2048/24bit", [] { return Tad(24); });
  if (!vkiptest::CorpusPath("itk/BrainProtonDensitySlice.png").empty())
    vkbench::Register("tad/BrainProtonDensitySlice/quality", [] { return TadQuality(); });
  vkbench::Register("srad/2048/grey", [] { return Srad(); });
  vkbench::Register("lambda/2048/grey", [] { return Lambda(); });
  for (int size : {1024, 2048})
    for (int bits : {8, 24}) {
      const std::string name = "watershed/" + std::to_string(size) + (bits == 8 ? "/grey" : "/24bit");
      int peers = 0;
#ifdef VKIP_HAVE_ITK
      vkbench::Register(name + "/itk", [size, bits] { return Watershed(bits, size, Peer::Itk); });
      ++peers;
#endif
#ifdef VKIP_HAVE_OPENCV
      vkbench::Register(name + "/opencv", [size, bits] { return Watershed(bits, size, Peer::OpenCV); });
      ++peers;
#endif
      if (peers == 0) vkbench::Register(name, [size, bits] { return Watershed(bits, size, Peer::None); });
    }
  // On each slice one stroke in the background and one across the object.
  if (!vkiptest::CorpusPath("itk/BrainProtonDensitySlice.png").empty())
    vkbench::Register("watershed/BrainProtonDensitySlice/agreement", [] {
      return WatershedSlice("BrainProtonDensitySlice.png", 8, {{{5, 5}, {40, 5}}, {{60, 110}, {120, 110}}});
    });
  if (!vkiptest::CorpusPath("itk/VisibleWomanEyeSlice.png").empty())
    vkbench::Register("watershed/VisibleWomanEyeSlice/agreement", [] {
      return WatershedSlice("VisibleWomanEyeSlice.png", 24, {{{5, 5}, {30, 5}}, {{60, 80}, {70, 90}}});
    });
  for (int size : {1024, 2048}) vkbench::Register("level_set/" + std::to_string(size) + "/grey", [size] { return LevelSet(size); });
  if (!vkiptest::CorpusPath("itk/BrainProtonDensitySlice.png").empty())
    vkbench::Register("level_set/BrainProtonDensitySlice/dice", [] { return LevelSetSlice(); });
  for (int size : {1024, 2048})
    for (int bits : {8, 24}) {
      const std::string name = "live_wire/" + std::to_string(size) + (bits == 8 ? "/grey" : "/24bit");
      vkbench::Register(name + "/build", [size, bits] { return LiveWire(bits, size, false); });
      vkbench::Register(name + "/query", [size, bits] { return LiveWire(bits, size, true); });
    }
  return true;
}();

}  // namespace
