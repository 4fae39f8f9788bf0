// The comparison runner: times our call and the peer's on every iteration,
// reports medians, ratio and peak heap as counters.
#include "vkbench.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vkbench {

bool Tiny() {
  const char* v = std::getenv("VKIP_BENCH_TINY");
  return v && *v && std::string(v) != "0";
}

int Scaled(int fullSize) { return Tiny() ? std::max(8, fullSize / 10) : fullSize; }

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Heap growth, in MB, at its peak during one call of f.
double PeakDuring(const std::function<bool()>& f, bool* ok) {
  std::int64_t base = HeapResetPeak();
  *ok = f();
  return static_cast<double>(HeapPeak() - base) / (1024.0 * 1024.0);
}

struct Prepared {
  std::once_flag once;
  std::unique_ptr<Comparison> cmp;
  std::string error;  // set when the first run found a fault
  double oursPeak = 0, peerPeak = 0;
};

void Run(benchmark::State& state, Prepared& prep, const std::function<Comparison()>& make) {
  std::call_once(prep.once, [&] {
    prep.cmp = std::make_unique<Comparison>(make());
    Comparison& c = *prep.cmp;
    // One untimed call of each side: peak heap and the equivalence check.
    bool ok = true;
    if (c.reset) c.reset();
    prep.oursPeak = PeakDuring(c.ours, &ok);
    if (!ok) {
      prep.error = "our call failed";
      return;
    }
    if (c.theirs) {
      prep.peerPeak = PeakDuring(c.theirs, &ok);
      if (!ok) {
        prep.error = "the peer's call failed";
        return;
      }
      if (c.check) {
        std::string diff = c.check();
        if (!diff.empty()) prep.error = "results differ from the peer's: " + diff;
      }
    }
  });
  Comparison& c = *prep.cmp;
  state.SetLabel(c.op + "|" + c.input + "|" + (c.theirs ? c.peer : std::string()) + "|" + c.target);
  if (!prep.error.empty()) {
    state.SkipWithError(prep.error.c_str());
    return;
  }

  std::vector<double> ours, theirs;
  bool failed = false;
  for (auto _ : state) {
    if (c.reset) c.reset();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = c.ours();
    auto t1 = std::chrono::steady_clock::now();
    double mine = Seconds(t1 - t0), peer = 0;
    ours.push_back(mine);
    if (ok && c.theirs) {
      if (c.reset) c.reset();
      auto t2 = std::chrono::steady_clock::now();
      ok = c.theirs();
      auto t3 = std::chrono::steady_clock::now();
      peer = Seconds(t3 - t2);
      theirs.push_back(peer);
    }
    // Both calls count towards the time the benchmark library budgets, so
    // that a slow side does not stretch the run; the counters keep them apart.
    state.SetIterationTime(mine + peer);
    if (!ok) {
      failed = true;
      break;
    }
  }
  if (failed) {
    state.SkipWithError("a timed call failed");
    return;
  }

  using benchmark::Counter;
  double med = Median(ours);
  state.counters["ours_ms"] = Counter(med * 1e3);
  state.counters["ours_min_ms"] = Counter(ours.empty() ? 0 : *std::min_element(ours.begin(), ours.end()) * 1e3);
  state.counters["ours_max_ms"] = Counter(ours.empty() ? 0 : *std::max_element(ours.begin(), ours.end()) * 1e3);
  state.counters["ours_peak_MB"] = Counter(prep.oursPeak);
  if (c.theirs) {
    double peer = Median(theirs);
    state.counters["peer_ms"] = Counter(peer * 1e3);
    state.counters["ratio"] = Counter(peer > 0 ? med / peer : 0.0);
    state.counters["peer_peak_MB"] = Counter(prep.peerPeak);
  }
}

}  // namespace

benchmark::internal::Benchmark* Register(const std::string& name, std::function<Comparison()> make) {
  auto prep = std::make_shared<Prepared>();
  return benchmark::RegisterBenchmark(name.c_str(),
                                      [prep, make](benchmark::State& state) { Run(state, *prep, make); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vkbench
