// The additional binarizers and the blur test on A4 pages at 300 dpi, grey
// and 24-bit colour, beside the peers:
//   Sauvola (w 7 and 25)        OpenCV ximgproc niBlackThreshold (Sauvola),
//                               Leptonica pixSauvolaBinarize
//   grid binarizer (N 30, 50)   Leptonica pixOtsuAdaptiveThreshold with
//   and picture binarization    tiles of the same count
//   global level (flags 0)      OpenCV adaptiveThreshold (mean, window a
//                               tenth of the shorter side)
//   blur detection              variance of OpenCV's Laplacian
// The methods differ from the peers', so only Sauvola's result is compared
// (a small share of pixels may differ where the peers treat the edges and
// the threshold's equality otherwise); the others are checked two-level.
//
// With VKIP_DOCBIN_PAGES naming the folder that scripts/docbin-quality
// fills (page-<seed>.png clean, page-<seed>-docbin.png degraded), the
// program also scores the three binarizers on the degraded pages and
// prints their rows of the quality table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"
#include "quality.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_gridbin.h"
// The grid binarizer is internal to the library: built into this program.
#include "binarize/autobinarize_tiles.cpp"
#include "binarize/gridbinarize.cpp"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_binarize.h"
#include "leptonica_binarize_more.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_binarize.h"
#include "opencv_binarize_more.h"
#endif

namespace {

// The caller's page of our side, rebuilt (untimed) before every call since
// the binarizers change it in place, even its depth.
struct OurPage {
  const vkbench::GrayPage& page;
  int bits;
  BitmapRecord rec{};
  OurPage(const vkbench::GrayPage& p, int b) : page(p), bits(b) { Rebuild(); }
  ~OurPage() { FreeImageData(&rec); }
  void Rebuild() {
    if (rec.stateFlags & VKB_STATE_ALLOCATED) {
      // Same geometry and depth: only the pixels are put back.
      if (rec.bitDepth == bits && rec.viewCode == 1) {
        Fill();
        return;
      }
      FreeImageData(&rec);
    }
    CreateImage(&rec, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, bits,
                bits == 8 ? 2 : 1, nullptr, 1, nullptr, 0);
    rec.dpiX = rec.dpiY = 300;
    Fill();
  }
  void Fill() { vkbench::WritePage(&rec, page, bits); }
  std::vector<std::uint8_t> Grey() const {
    std::vector<std::uint8_t> out(static_cast<size_t>(page.width) * page.height);
    std::vector<std::uint8_t> r(static_cast<size_t>(rec.rowStride));
    for (int y = 0; y < rec.pixelHeight; ++y) {
      ReadImageRow(&rec, r.data(), y, rec.rowStride);
      std::copy(r.begin(), r.begin() + page.width, out.begin() + static_cast<ptrdiff_t>(y) * page.width);
    }
    return out;
  }
  // "" when the result is 8-bit 0/255.
  std::string CheckTwoLevel() const {
    if (rec.bitDepth != 8) return "depth " + std::to_string(rec.bitDepth);
    for (std::uint8_t v : Grey())
      if (v != 0 && v != 255) return "grey value " + std::to_string(v);
    return "";
  }
};

struct Inputs {
  vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 13);
  std::vector<std::uint8_t> colour;  // B, G, R rows for the peers' colour input
  int colourStride = 0;
  std::unique_ptr<OurPage> ours;
  std::vector<std::uint8_t> theirs;
  double sink = 0;
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::BinarizeInput> tiles;
  std::unique_ptr<peer_leptonica::SauvolaInput> sauvola;
#endif
  explicit Inputs(int bits) {
    ours = std::make_unique<OurPage>(page, bits);
    colour = vkbench::ColourCopy(page, &colourStride);
    theirs.assign(static_cast<size_t>(page.width) * page.height, 0);
  }
  const std::uint8_t* PeerSource(int bits) const { return bits == 24 ? colour.data() : page.pixels.data(); }
  int PeerStride(int bits) const { return bits == 24 ? colourStride : page.stride; }
};

std::string Input(const Inputs& in, int bits, const std::string& extra) {
  return vkbench::Describe(in.page, bits == 8 ? "A4 300 dpi 8-bit" : "A4 300 dpi 24-bit") + extra;
}

// Sauvola's result against a peer's: at most 1 % of the pixels may differ.
[[maybe_unused]] std::string CompareSauvola(const Inputs& in) {
  const std::vector<std::uint8_t> mine = in.ours->Grey();
  const int w = in.page.width, h = in.page.height;
  std::string where;
  const size_t diff = vkbench::CountDifferences(mine.data(), w, in.theirs.data(), w, w, h, &where);
  if (diff * 100 <= static_cast<size_t>(w) * h) return "";
  return std::to_string(diff) + " pixels differ, first at " + where;
}

enum class Peer { None, OpenCV, Leptonica };

constexpr double kSauvolaK = 0.34;
constexpr int kSauvolaR = 128;

vkbench::Comparison Sauvola(int bits, int half, Peer peer) {
  auto in = std::make_shared<Inputs>(bits);
  vkbench::Comparison c;
  c.op = "Sauvola binarization";
  c.input = Input(*in, bits, ", w=" + std::to_string(half));
  c.reset = [in] { in->ours->Rebuild(); };
  c.ours = [in, half] {
    SauvolaOptions o{sizeof(SauvolaOptions), half, kSauvolaK, kSauvolaR};
    return V_SauvolaBinarize(&in->ours->rec, &o, 0) == VKIP_OK;
  };
  c.check = [in] { return in->ours->CheckTwoLevel(); };
#ifdef VKIP_HAVE_OPENCV
  if (peer == Peer::OpenCV && peer_opencv::HaveSauvola()) {
    c.peer = peer_opencv::Init() + " ximgproc niBlackThreshold (Sauvola, k 0.34, r 128)";
    c.target = "<= 1.0";
    c.theirs = [in, bits, half] {
      const auto& p = in->page;
      return peer_opencv::SauvolaThreshold(in->PeerSource(bits), p.width, p.height, in->PeerStride(bits), bits,
                                           in->theirs.data(), p.width, half, kSauvolaK, kSauvolaR);
    };
    c.check = [in] {
      const std::string two = in->ours->CheckTwoLevel();
      return two.empty() ? CompareSauvola(*in) : two;
    };
  }
#endif
#ifdef VKIP_HAVE_LEPTONICA
  if (peer == Peer::Leptonica) {
    const auto& p = in->page;
    in->sauvola = std::make_unique<peer_leptonica::SauvolaInput>(in->PeerSource(bits), p.width, p.height,
                                                                 in->PeerStride(bits), bits);
    c.peer = "Leptonica pixSauvolaBinarize (factor 0.34, border added)";
    c.target = "<= 1.0";
    c.theirs = [in, half] { return in->sauvola->Run(half, static_cast<float>(kSauvolaK)); };
    c.check = [in] {
      const std::string two = in->ours->CheckTwoLevel();
      if (!two.empty()) return two;
      in->sauvola->Result(in->theirs.data(), in->page.width);
      return CompareSauvola(*in);
    };
  }
#endif
  (void)peer;
  return c;
}

// n 0: the picture binarizer; otherwise the grid binarizer with n tiles.
vkbench::Comparison Grid(int bits, int n, Peer peer) {
  auto in = std::make_shared<Inputs>(bits);
  vkbench::Comparison c;
  c.op = n == 0 ? "picture binarization" : "grid binarizer";
  c.input = Input(*in, bits, n == 0 ? "" : ", N=" + std::to_string(n));
  c.reset = [in] { in->ours->Rebuild(); };
  c.ours = [in, n] {
    BitmapRecord* b = &in->ours->rec;
    return (n == 0 ? V_AutoPictureBinarization(b, 0) : GridBinarize(b, n)) == VKIP_OK;
  };
  c.check = [in] { return in->ours->CheckTwoLevel(); };
#ifdef VKIP_HAVE_LEPTONICA
  if (peer == Peer::Leptonica) {
    const auto& p = in->page;
    in->tiles = std::make_unique<peer_leptonica::BinarizeInput>(in->PeerSource(bits), p.width, p.height,
                                                                in->PeerStride(bits), bits);
    // The picture binarizer's fine grid on a portrait page.
    const int tiles = n == 0 ? 50 : n;
    // The peer wants tiles of 16 pixels or more (only the tiny smoke-test
    // pages have smaller ones).
    const int tw = std::max(16, (p.width + tiles - 1) / tiles), th = std::max(16, (p.height + tiles - 1) / tiles);
    c.peer = "Leptonica pixOtsuAdaptiveThreshold (" + std::to_string(tiles) + " x " + std::to_string(tiles) +
             " tiles, no smoothing, score 0.1)";
    c.target = "<= 1.0";
    c.theirs = [in, tw, th] { return in->tiles->OtsuAdaptive(tw, th, 0, 0, 0.1f); };
  }
#endif
  (void)peer;
  return c;
}

vkbench::Comparison Global(int bits, Peer peer) {
  auto in = std::make_shared<Inputs>(bits);
  vkbench::Comparison c;
  c.op = "automatic binarization at one level (flags 0)";
  c.input = Input(*in, bits, "");
  c.reset = [in] { in->ours->Rebuild(); };
  c.ours = [in] { return V_AutoBinarizeBitmap(&in->ours->rec, 0, 0) == VKIP_OK; };
  c.check = [in] {
    // The page comes back in its depth at entry, holding two levels.
    std::vector<std::uint8_t> r(static_cast<size_t>(in->ours->rec.rowStride));
    for (int y = 0; y < in->ours->rec.pixelHeight; ++y) {
      ReadImageRow(&in->ours->rec, r.data(), y, in->ours->rec.rowStride);
      for (std::uint8_t v : r)
        if (v != 0 && v != 255) return std::string("grey value ") + std::to_string(v);
    }
    return std::string();
  };
#ifdef VKIP_HAVE_OPENCV
  if (peer == Peer::OpenCV) {
    const int block = (std::min(in->page.width, in->page.height) / 10) | 1;
    c.peer = peer_opencv::Init() + " adaptiveThreshold (mean, block " + std::to_string(block) + ")";
    c.target = "<= 2.0";
    c.theirs = [in, bits, block] {
      const auto& p = in->page;
      return peer_opencv::AdaptiveThreshold(in->PeerSource(bits), p.width, p.height, in->PeerStride(bits), bits,
                                            in->theirs.data(), p.width, block, 0.0);
    };
  }
#endif
  (void)peer;
  return c;
}

vkbench::Comparison Blur(int bits, Peer peer) {
  auto in = std::make_shared<Inputs>(bits);
  vkbench::Comparison c;
  c.op = "blur detection";
  c.input = Input(*in, bits, "");
  c.reset = [] {};
  c.ours = [in] {
    uint32_t blurred = 1;
    double grade = 0;
    const bool ok = V_BlurDetection(&in->ours->rec, &blurred, &grade) == VKIP_OK;
    in->sink += blurred + grade;
    return ok;
  };
#ifdef VKIP_HAVE_OPENCV
  if (peer == Peer::OpenCV) {
    c.peer = peer_opencv::Init() + " Laplacian (CV_64F) and meanStdDev";
    c.target = "<= 1.0";
    c.theirs = [in, bits] {
      const auto& p = in->page;
      double v = 0;
      const bool ok = peer_opencv::LaplacianVariance(in->PeerSource(bits), p.width, p.height, in->PeerStride(bits),
                                                     bits, &v);
      in->sink += v;
      return ok;
    };
  }
#endif
  (void)peer;
  return c;
}

// ---- Quality on the degraded pages ----

using vkbench::LoadGrey;
using vkbench::Plane;
using vkbench::Rate;
using vkbench::Score;

// Runs one of our exports on a copy of the page; ink 0 in the result.
template <class F>
Plane RunOurs(const Plane& in, F&& call, bool inkIsWhite) {
  vkiptest::BitmapHolder b = vkiptest::MakeBitmap(
      in.width, in.height, 8, [&](int x, int y) { return static_cast<uint64_t>(in.px[static_cast<size_t>(y) * in.width + x]); });
  Plane out{in.width, in.height, {}};
  if (call(b.get()) != VKIP_OK) return out;
  out.px.resize(in.px.size());
  std::vector<std::uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < in.height; ++y) {
    ReadImageRow(b.get(), row.data(), y, b->rowStride);
    for (int x = 0; x < in.width; ++x) {
      const std::uint8_t v = row[x];
      out.px[static_cast<size_t>(y) * in.width + x] = inkIsWhite ? static_cast<std::uint8_t>(255 - v) : v;
    }
  }
  return out;
}

void Quality(benchmark::State& state, const std::string& folder) {
  std::vector<std::string> pages;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("page-", 0) == 0 && name.size() > 11 && name.compare(name.size() - 11, 11, "-docbin.png") == 0)
      pages.push_back(e.path().string());
  }
  std::sort(pages.begin(), pages.end());
  if (pages.empty()) {
    state.SkipWithError(("no page-<seed>-docbin.png in " + folder).c_str());
    return;
  }
  struct Method {
    const char* name;
    Plane (*run)(const Plane&);
  };
  const Method methods[] = {
      // Pixels below the level become 255: the export marks ink white.
      {"V_AutoBinarizeBitmap (flags 0x21, share 2000; ink marked 255, inverted for scoring)",
       [](const Plane& p) { return RunOurs(p, [](BitmapRecord* b) { return V_AutoBinarizeBitmap(b, 2000, 0x21); }, true); }},
      {"V_SauvolaBinarize (w 15, k 0.34, R 128)", [](const Plane& p) {
         return RunOurs(p, [](BitmapRecord* b) {
           SauvolaOptions o{sizeof(SauvolaOptions), 15, kSauvolaK, kSauvolaR};
           return V_SauvolaBinarize(b, &o, 0);
         }, false);
       }},
      {"V_AutoPictureBinarization", [](const Plane& p) {
         return RunOurs(p, [](BitmapRecord* b) { return V_AutoPictureBinarization(b, 0); }, false);
       }},
  };
  constexpr size_t kMethods = sizeof methods / sizeof methods[0];
  std::vector<std::vector<Score>> sum(kMethods, std::vector<Score>(5));
  std::vector<int> count(5, 0);
  for (auto _ : state) {
    for (size_t i = 0; i < pages.size(); ++i) {
      const std::string degradedPath = pages[i];
      const std::string cleanPath = degradedPath.substr(0, degradedPath.size() - 11) + ".png";
      Plane clean, degraded;
      if (!LoadGrey(cleanPath, &clean) || !LoadGrey(degradedPath, &degraded)) {
        state.SkipWithError(("cannot read " + degradedPath).c_str());
        return;
      }
      // The page set's strength follows the page's place in it.
      const int level = static_cast<int>(i % 4);
      ++count[level];
      ++count[4];
      for (size_t m = 0; m < kMethods; ++m) {
        const Score s = Rate(clean, methods[m].run(degraded));
        for (int slot : {level, 4}) {
          sum[m][slot].f += s.f;
          sum[m][slot].psnr += s.psnr;
        }
      }
    }
  }
  std::printf("\nQuality on %zu generated pages (%s):\n\n", pages.size(), folder.c_str());
  std::printf("| Method | Pages | Strength | F-measure %% | PSNR dB |\n|---|---|---|---|---|\n");
  for (size_t m = 0; m < kMethods; ++m)
    for (int slot = 0; slot < 5; ++slot) {
      if (count[slot] == 0) continue;
      std::printf("| %s | %d | %s | %.2f | %.2f |\n", methods[m].name, count[slot],
                  slot == 4 ? "all" : std::to_string(slot).c_str(), 100.0 * sum[m][slot].f / count[slot],
                  sum[m][slot].psnr / count[slot]);
    }
  std::fflush(stdout);
}

void RegisterAll(Peer peer, const std::string& suffix) {
  for (int bits : {8, 24}) {
    const std::string depth = bits == 8 ? "/grey" : "/colour";
    for (int half : {7, 25})
      vkbench::Register("sauvola/A4" + depth + "/w" + std::to_string(half) + suffix,
                        [bits, half, peer] { return Sauvola(bits, half, peer); });
  }
  if (peer == Peer::Leptonica || peer == Peer::None) {
    for (int bits : {8, 24}) {
      const std::string depth = bits == 8 ? "/grey" : "/colour";
      for (int n : {30, 50})
        vkbench::Register("gridbin/A4" + depth + "/n" + std::to_string(n) + suffix,
                          [bits, n, peer] { return Grid(bits, n, peer); });
      vkbench::Register("picturebin/A4" + depth + suffix, [bits, peer] { return Grid(bits, 0, peer); });
    }
  }
  if (peer == Peer::OpenCV || peer == Peer::None) {
    for (int bits : {8, 24}) {
      const std::string depth = bits == 8 ? "/grey" : "/colour";
      vkbench::Register("autobin/A4" + depth + suffix, [bits, peer] { return Global(bits, peer); });
      vkbench::Register("blur/A4" + depth + suffix, [bits, peer] { return Blur(bits, peer); });
    }
  }
}

[[maybe_unused]] const bool registered = [] {
  int peers = 0;
#ifdef VKIP_HAVE_OPENCV
  RegisterAll(Peer::OpenCV, "/opencv");
  ++peers;
#endif
#ifdef VKIP_HAVE_LEPTONICA
  RegisterAll(Peer::Leptonica, "/leptonica");
  ++peers;
#endif
  if (peers == 0) RegisterAll(Peer::None, "");
  const char* folder = std::getenv("VKIP_DOCBIN_PAGES");
  if (folder && *folder)
    benchmark::RegisterBenchmark("binarize_more_quality", [f = std::string(folder)](benchmark::State& s) { Quality(s, f); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
