// Quality of the document binarizer on degraded pages with ground truth,
// beside one global Otsu level and Sauvola's local threshold.
//
// Runs only when VKIP_DOCBIN_PAGES names a folder of clean pages from the
// page generator (page-<seed>.png, as scripts/docbin-quality makes them);
// otherwise the program registers nothing. Each clean page is degraded here
// at a known strength, drawn from its seed and its place in the set:
//   level 0..3 (page index mod 4) scales every degradation together:
//   uneven illumination  light falls off from a point by 15 + 12 level %,
//                        quadratically with the distance;
//   stains               1 + level tea-coloured blotches, each darkening by
//                        up to 20 + 10 level % with a darker rim;
//   blur                 box blur of radius level / 2 (0, 0, 1, 1);
//   noise                Gaussian, sigma 4 + 4 level grey levels.
// A second table applies one kind of damage at a time to every page:
//   shading        light falls to 40 % toward one corner, nothing else;
//   coffee rings   three rings with a light body and a dark dried rim;
//   smudges        two broad blotches down to 40..60 % brightness;
//   bleed-through  the page's mirror image showing through at 30 %;
//   heavy          shading to 55 %, bleed-through, blur radius 1, noise 12.
// The ground truth is the clean page below 128 (ink). Each method's result
// (ink 0) is scored by the F-measure of the ink and the PSNR of the two-level
// images (peak 1), averaged over the pages, and by the largest blot of ink it
// left on blank paper; ours runs on the grey page and on its 24-bit twin.
// The tables go to stdout in the layout of docs/PERFORMANCE.md, followed by
// a fingerprint of each of our results, so that two builds can be compared
// page by page. With VKIP_DOCBIN_WRITE=1 the degraded pages
// are also written (page-<seed>-docbin.png), with our result beside them
// (page-<seed>-docbin-ours.png), so that the set can be looked at or reused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"
#include "harness.h"
#include "ink_blobs.h"
#include "quality.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_utils.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_binarize.h"
#endif

namespace {

using vkbench::LoadGrey;
using vkbench::Plane;
using vkbench::Rate;
using vkbench::Score;

// The degradations, applied in the order of a scan: the paper's stains and
// the lighting first, then the optics' blur, then the sensor's noise.
Plane Degrade(const Plane& clean, std::uint32_t seed, int level) {
  std::mt19937 rng(seed * 7919u + 17u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int w = clean.width, h = clean.height;
  std::vector<double> v(clean.px.begin(), clean.px.end());

  const int stains = 1 + level;
  for (int s = 0; s < stains; ++s) {
    const double cx = u(rng) * w, cy = u(rng) * h;
    const double r = (0.05 + 0.1 * u(rng)) * std::min(w, h);
    const double depth = (0.20 + 0.10 * level) * (0.6 + 0.4 * u(rng));
    const int x0 = std::max(0, static_cast<int>(cx - r)), x1 = std::min(w, static_cast<int>(cx + r) + 1);
    const int y0 = std::max(0, static_cast<int>(cy - r)), y1 = std::min(h, static_cast<int>(cy + r) + 1);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const double d = std::hypot(x - cx, y - cy) / r;
        if (d >= 1.0) continue;
        // A flat body with a darker rim where the liquid dried.
        const double body = 0.6 * (1.0 - d * d) + 0.4 * std::exp(-std::pow((d - 0.9) / 0.06, 2));
        v[static_cast<size_t>(y) * w + x] *= 1.0 - depth * body;
      }
  }

  const double fall = 0.15 + 0.12 * level;
  const double lx = u(rng) * w, ly = u(rng) * h;
  const double far = std::hypot(std::max(lx, w - lx), std::max(ly, h - ly));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - lx, y - ly) / far;
      v[static_cast<size_t>(y) * w + x] *= 1.0 - fall * d * d;
    }

  const int radius = level / 2;
  if (radius > 0) {
    std::vector<double> t(v.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        int n = 0;
        for (int dx = -radius; dx <= radius; ++dx) {
          const int xx = std::clamp(x + dx, 0, w - 1);
          s += v[static_cast<size_t>(y) * w + xx];
          ++n;
        }
        t[static_cast<size_t>(y) * w + x] = s / n;
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        int n = 0;
        for (int dy = -radius; dy <= radius; ++dy) {
          const int yy = std::clamp(y + dy, 0, h - 1);
          s += t[static_cast<size_t>(yy) * w + x];
          ++n;
        }
        v[static_cast<size_t>(y) * w + x] = s / n;
      }
  }

  std::normal_distribution<double> noise(0.0, 4.0 + 4.0 * level);
  Plane out{w, h, std::vector<std::uint8_t>(v.size())};
  for (size_t i = 0; i < v.size(); ++i)
    out.px[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v[i] + noise(rng)), 0L, 255L));
  return out;
}

// One kind of damage alone (see the file's comment); kind 0..4.
const char* const kDamageNames[5] = {"shading", "coffee rings", "smudges", "bleed-through", "heavy"};

Plane DegradeKind(const Plane& clean, std::uint32_t seed, int kind) {
  std::mt19937 rng(seed * 104729u + 31u * static_cast<std::uint32_t>(kind) + 5u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int w = clean.width, h = clean.height;
  std::vector<double> v(clean.px.begin(), clean.px.end());
  auto at = [&](int x, int y) -> double& { return v[static_cast<size_t>(y) * w + x]; };
  auto shade = [&](double depth) {
    const int corner = static_cast<int>(u(rng) * 4) & 3;
    const double cx = (corner & 1) ? w : 0, cy = (corner & 2) ? h : 0, far = std::hypot(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = 1.0 - std::hypot(x - cx, y - cy) / far;
        at(x, y) *= 1.0 - depth * d * d;
      }
  };
  auto bleed = [&](double strength) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) *= 1.0 - strength * (1.0 - clean.at(w - 1 - x, y) / 255.0);
  };
  auto blotches = [&](int count, bool ring) {
    for (int s = 0; s < count; ++s) {
      const double cx = u(rng) * w, cy = u(rng) * h;
      const double r = (ring ? 0.06 + 0.06 * u(rng) : 0.12 + 0.1 * u(rng)) * std::min(w, h);
      const double depth = ring ? 0.45 : 0.4 + 0.2 * u(rng);
      const int x0 = std::max(0, static_cast<int>(cx - 1.5 * r)), x1 = std::min(w, static_cast<int>(cx + 1.5 * r) + 1);
      const int y0 = std::max(0, static_cast<int>(cy - 1.5 * r)), y1 = std::min(h, static_cast<int>(cy + 1.5 * r) + 1);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const double d = std::hypot(x - cx, y - cy) / r;
          const double body = ring ? (d < 1.0 ? 0.2 : 0.0) + std::exp(-std::pow((d - 0.95) / 0.05, 2))
                                   : std::exp(-d * d * 1.5);
          at(x, y) *= 1.0 - depth * std::min(body, 1.0);
        }
    }
  };
  double sigma = 0;
  switch (kind) {
    case 0: shade(0.6); break;
    case 1: blotches(3, true); break;
    case 2: blotches(2, false); break;
    case 3: bleed(0.3); break;
    default: {
      shade(0.45);
      bleed(0.3);
      std::vector<double> t(v);
      for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
          double sum = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += t[static_cast<size_t>(y + dy) * w + x + dx];
          at(x, y) = sum / 9.0;
        }
      sigma = 12.0;
    }
  }
  std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
  Plane out{w, h, std::vector<std::uint8_t>(v.size())};
  for (size_t i = 0; i < v.size(); ++i)
    out.px[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v[i] + (sigma > 0 ? noise(rng) : 0.0)), 0L, 255L));
  return out;
}

// ---- Methods: each gives ink 0, paper 255 ----

// Ours on the page as an 8-bit grey bitmap, or as its 24-bit twin (each
// sample in all three channels), at 300 dpi.
Plane OursAt(const Plane& in, int bits) {
  vkiptest::BitmapSpec spec{in.width, in.height, bits};
  vkiptest::BitmapHolder b = vkiptest::MakeBitmap(spec, [&](int x, int y) {
    const auto v = static_cast<uint64_t>(in.at(x, y));
    return bits == 8 ? v : (v << 16) | (v << 8) | v;
  });
  Plane out{in.width, in.height, {}};
  if (V_IntModAutoDocumentBinarization(b.get(), 0, 1, 0) != VKIP_OK) return out;
  out.px.resize(in.px.size());
  for (int y = 0; y < in.height; ++y) {
    const std::vector<std::uint8_t> row = vkiptest::ReadRowBytes(b.get(), y);
    std::copy(row.begin(), row.begin() + in.width, out.px.begin() + static_cast<std::ptrdiff_t>(y) * in.width);
  }
  return out;
}
Plane Ours(const Plane& in) { return OursAt(in, 8); }
Plane OursColour(const Plane& in) { return OursAt(in, 24); }

Plane GlobalOtsu(const Plane& in) {
  std::vector<uint32_t> hist(256, 0);
  for (std::uint8_t v : in.px) ++hist[v];
  int32_t level = 0;
  OtsuLevelFromHistogram(hist.data(), &level, nullptr);
  Plane out = in;
  for (auto& v : out.px) v = v <= level ? 0 : 255;
  return out;
}

// Sauvola: T = m (1 + k (s / R - 1)) over a (2 half + 1)^2 window, from
// integral images; ink where the pixel is at most T.
Plane Sauvola(const Plane& in, int half = 15, double k = 0.34, double range = 128.0) {
  const int w = in.width, h = in.height;
  std::vector<int64_t> s1(static_cast<size_t>(w + 1) * (h + 1), 0), s2(s1.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t v = in.at(x, y);
      const size_t i = static_cast<size_t>(y + 1) * (w + 1) + (x + 1);
      s1[i] = v + s1[i - 1] + s1[i - (w + 1)] - s1[i - (w + 1) - 1];
      s2[i] = v * v + s2[i - 1] + s2[i - (w + 1)] - s2[i - (w + 1) - 1];
    }
  Plane out = in;
  for (int y = 0; y < h; ++y) {
    const int ya = std::max(0, y - half), yb = std::min(h, y + half + 1);
    for (int x = 0; x < w; ++x) {
      const int xa = std::max(0, x - half), xb = std::min(w, x + half + 1);
      auto box = [&](const std::vector<int64_t>& s) {
        return s[static_cast<size_t>(yb) * (w + 1) + xb] - s[static_cast<size_t>(ya) * (w + 1) + xb] -
               s[static_cast<size_t>(yb) * (w + 1) + xa] + s[static_cast<size_t>(ya) * (w + 1) + xa];
      };
      const double n = static_cast<double>((xb - xa) * (yb - ya));
      const double m = box(s1) / n;
      const double var = std::max(0.0, box(s2) / n - m * m);
      const double t = m * (1.0 + k * (std::sqrt(var) / range - 1.0));
      out.at(x, y) = in.at(x, y) <= t ? 0 : 255;
    }
  }
  return out;
}

#ifdef VKIP_HAVE_LEPTONICA
Plane LeptonicaSauvola(const Plane& in) {
  peer_leptonica::BinarizeInput lept(in.px.data(), in.width, in.height, in.width, 8);
  Plane out = in;
  if (!lept.Sauvola(15, 0.35f, 1, 1)) return Plane{in.width, in.height, {}};
  lept.Result(out.px.data(), in.width);
  return out;
}
#endif

// FNV-1a of a result's pixels, for the table that shows which pages keep
// their bytes from one build to the next.
std::uint64_t Fingerprint(const Plane& p) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t v : p.px) {
    h ^= v;
    h *= 1099511628211ull;
  }
  return h;
}

// Ink of the result counts as a blot on blank paper when no ink of the
// truth lies within this many pixels (blur and edge shifts stay out).
constexpr int kBlankMargin = 4;

void Quality(benchmark::State& state, const std::string& folder) {
  std::vector<std::string> pages;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("page-", 0) == 0 && name.find('-', 5) == std::string::npos && e.path().extension() == ".png")
      pages.push_back(e.path().string());
  }
  std::sort(pages.begin(), pages.end());
  if (pages.empty()) {
    state.SkipWithError(("no page-<seed>.png in " + folder).c_str());
    return;
  }
  const bool write = std::getenv("VKIP_DOCBIN_WRITE") && std::string(std::getenv("VKIP_DOCBIN_WRITE")) == "1";
  struct Method {
    const char* name;
    const char* shortName;
    Plane (*run)(const Plane&);
  };
  // The first two are ours; the peers see the grey page (the 24-bit twin
  // holds the same values).
  std::vector<Method> methods = {
      {"ours (V_IntModAutoDocumentBinarization, N 0, pre-pass 1, peak 0)", "ours 8-bit", Ours},
      {"ours on the 24-bit twin (same arguments)", "ours 24-bit", OursColour},
      {"global Otsu level", "global Otsu", GlobalOtsu},
      {"Sauvola (window 31, k 0.34, R 128)", "Sauvola", [](const Plane& p) { return Sauvola(p); }},
#ifdef VKIP_HAVE_LEPTONICA
      {"Leptonica pixSauvolaBinarizeTiled (whsize 15, factor 0.35)", "tiled Sauvola", LeptonicaSauvola},
#endif
  };
  // Rows: strengths 0..3 of the mixed degradation, then each kind of damage
  // alone; every page contributes to one strength and to every kind.
  constexpr int kRows = 4 + 5;
  auto rowName = [](int row) {
    return row < 4 ? "mixed, strength " + std::to_string(row) : std::string(kDamageNames[row - 4]);
  };
  std::vector<std::vector<Score>> sum(methods.size(), std::vector<Score>(kRows + 1));
  std::vector<std::vector<long>> blot(methods.size(), std::vector<long>(kRows, 0));
  std::vector<int> count(kRows + 1, 0);
  std::string fingerprints;
  for (auto _ : state) {
    for (size_t i = 0; i < pages.size(); ++i) {
      Plane clean;
      if (!LoadGrey(pages[i], &clean)) {
        state.SkipWithError(("cannot read " + pages[i]).c_str());
        return;
      }
      const std::string stem = std::filesystem::path(pages[i]).stem().string();
      const auto seed = static_cast<std::uint32_t>(std::strtoul(stem.c_str() + 5, nullptr, 10));
      const int level = static_cast<int>(i % 4);
      for (int row : {level, 4, 5, 6, 7, 8}) {
        const Plane degraded = row < 4 ? Degrade(clean, seed, level) : DegradeKind(clean, seed, row - 4);
        if (write && row < 4) {
          vkiptest::BitmapHolder b = vkiptest::MakeBitmap(
              clean.width, clean.height, 8, [&](int x, int y) { return static_cast<uint64_t>(degraded.at(x, y)); });
          vkiptest::SavePng(folder + "/" + stem + "-docbin.png", *b);
        }
        ++count[row];
        if (row < 4) ++count[kRows];
        char line[160];
        std::snprintf(line, sizeof line, "| %s | %s |", stem.c_str(), rowName(row).c_str());
        fingerprints += line;
        for (size_t m = 0; m < methods.size(); ++m) {
          const Plane result = methods[m].run(degraded);
          if (write && m == 0 && row < 4 && !result.px.empty()) {
            vkiptest::BitmapHolder b = vkiptest::MakeBitmap(
                clean.width, clean.height, 8, [&](int x, int y) { return static_cast<uint64_t>(result.at(x, y)); });
            vkiptest::SavePng(folder + "/" + stem + "-docbin-ours.png", *b);
          }
          const Score s = Rate(clean, result);
          for (int slot : {row, row < 4 ? kRows : -1}) {
            if (slot < 0) continue;
            sum[m][slot].f += s.f;
            sum[m][slot].psnr += s.psnr;
          }
          if (result.px.size() == clean.px.size())
            blot[m][row] = std::max(blot[m][row], vkiptest::LargestInkAreaOnBlankPaper(
                                                      clean.px.data(), result.px.data(), clean.width,
                                                      clean.height, kBlankMargin));
          if (m < 2) {
            std::snprintf(line, sizeof line, " %016llx |", static_cast<unsigned long long>(Fingerprint(result)));
            fingerprints += line;
          }
        }
        fingerprints += "\n";
      }
    }
  }
  std::printf("\nQuality on %zu generated pages (%s):\n\n", pages.size(), folder.c_str());
  std::printf("| Method | Pages | Strength | F-measure %% | PSNR dB |\n|---|---|---|---|---|\n");
  for (size_t m = 0; m < methods.size(); ++m)
    for (int slot : {0, 1, 2, 3, kRows}) {
      if (count[slot] == 0) continue;
      std::printf("| %s | %d | %s | %.2f | %.2f |\n", methods[m].name, count[slot],
                  slot == kRows ? "all" : std::to_string(slot).c_str(), 100.0 * sum[m][slot].f / count[slot],
                  sum[m][slot].psnr / count[slot]);
    }

  std::printf("\nF-measure %% per degradation, and the largest blot of ink on blank paper (pixels, 8-connected,\n"
              "at least %d pixels from any ink of the truth; the largest over the row's pages):\n\n| Degradation | Pages |",
              kBlankMargin);
  for (const Method& m : methods) std::printf(" %s F %% |", m.shortName);
  for (const Method& m : methods) std::printf(" %s blot |", m.shortName);
  std::printf("\n|---|---|");
  for (size_t m = 0; m < 2 * methods.size(); ++m) std::printf("---|");
  std::printf("\n");
  for (int row = 0; row < kRows; ++row) {
    if (count[row] == 0) continue;
    std::printf("| %s | %d |", rowName(row).c_str(), count[row]);
    for (size_t m = 0; m < methods.size(); ++m) std::printf(" %.2f |", 100.0 * sum[m][row].f / count[row]);
    for (size_t m = 0; m < methods.size(); ++m) std::printf(" %ld |", blot[m][row]);
    std::printf("\n");
  }
  std::printf("\nFingerprints of our results (FNV-1a of the pixels):\n\n| Page | Degradation | 8-bit | 24-bit |\n"
              "|---|---|---|---|\n%s", fingerprints.c_str());
  std::fflush(stdout);
  for (size_t m = 0; m < methods.size(); ++m) {
    state.counters["F_" + std::to_string(m)] = 100.0 * sum[m][kRows].f / count[kRows];
    state.counters["PSNR_" + std::to_string(m)] = sum[m][kRows].psnr / count[kRows];
  }
}

[[maybe_unused]] const bool registered = [] {
  const char* folder = std::getenv("VKIP_DOCBIN_PAGES");
  if (folder && *folder)
    benchmark::RegisterBenchmark("docbin_quality", [f = std::string(folder)](benchmark::State& s) { Quality(s, f); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
