// Shared helpers of the benchmark programs.
//
// A benchmark compares one of our operations with a peer library's on the
// same input, in the same process: register a Comparison and the runner
// times both sides on every iteration (inputs restored outside the timed
// part), checks once that the results agree, and reports as counters
//   ours_ms, ours_min_ms, ours_max_ms    our median / min / max time
//   peer_ms                              the peer's median time
//   ratio                                ours_ms / peer_ms
//   ours_peak_MB, peer_peak_MB           heap growth at its peak during one call
// The label carries "op|input|peer|target" for scripts/bench, which turns
// the results into the table of docs/PERFORMANCE.md. The benchmark's own
// time column is both calls of an iteration together.
//
// With VKIP_BENCH_TINY=1 in the environment the inputs shrink (Scaled) so
// that the CI smoke run only proves that every program builds and runs.
#ifndef VKIP_BENCH_VKBENCH_H
#define VKIP_BENCH_VKBENCH_H

#include <benchmark/benchmark.h>

#include "vkbase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vkbench {

// ---- Sizes ----
bool Tiny();                    // VKIP_BENCH_TINY set to anything but "" or "0"
int Scaled(int fullSize);       // fullSize, or about a tenth of it (at least 8) in a tiny run

// ---- Heap tracking ----
// Every malloc-family call of the process (ours, the peers', operator new)
// is counted while a benchmark program runs. Not available under the
// sanitizers, where HeapTracked() is false and the figures are 0.
bool HeapTracked();
std::int64_t HeapInUse();
// Resets the peak to the bytes now in use and returns that baseline.
std::int64_t HeapResetPeak();
std::int64_t HeapPeak();

// ---- Synthetic pages ----
// An 8-bit grey page: rows of word-like dark strokes, a ruled box, a gentle
// illumination gradient and mild noise on a light background. Deterministic
// from the seed. Rows are padded to a multiple of 4 bytes.
struct GrayPage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride; }
  const std::uint8_t* Row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride; }
};
GrayPage SyntheticPage(int width, int height, std::uint32_t seed = 1);
// A4 at the given resolution (2480 x 3508 at 300 dpi), a tenth of it in a tiny run.
GrayPage SyntheticA4Page(int dpi = 300, std::uint32_t seed = 1);
// OpenCV's sudoku photo (Debian opencv-doc), or the file VKIP_SUDOKU names,
// as an 8-bit grey page; empty when it cannot be read.
GrayPage SudokuPage();
// "A4 300 dpi 8-bit" style description of a page's size for the table.
std::string Describe(const GrayPage& page, const char* what);

// An 8-bit grey bitmap (CreateImage, conventional memory) holding a copy
// of a page, for the operations that work in place.
class PageBitmap {
 public:
  explicit PageBitmap(const GrayPage& page);
  ~PageBitmap();
  PageBitmap(const PageBitmap&) = delete;
  PageBitmap& operator=(const PageBitmap&) = delete;
  BitmapRecord* get() { return &rec_; }
  // Puts the page's pixels back (before every timed call).
  void Restore();
  // The bitmap's current pixels, rows Stride() bytes apart.
  std::vector<std::uint8_t> Snapshot() const;
  int Stride() const { return rec_.rowStride; }

 private:
  const GrayPage& page_;
  BitmapRecord rec_{};
};

// A bitmap (CreateImage, conventional memory; grey for 8 and 16 bits,
// B, G, R for colour) and the packed rows it is restored from before every
// timed call; the rows also serve a peer as its input.
struct Picture {
  int width = 0, height = 0, bits = 8, stride = 0;
  std::vector<std::uint8_t> pixels;
  BitmapRecord bitmap{};

  Picture(int w, int h, int b);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride; }
  // Writes the rows into the bitmap.
  void Restore();
  // The bitmap's current rows, Stride bytes apart.
  std::vector<std::uint8_t> Current() const;
};

// Counts the pixels that differ between two equally sized buffers (each
// with its own stride); the first difference goes to *where as "x,y".
std::size_t CountDifferences(const std::uint8_t* a, int strideA, const std::uint8_t* b, int strideB,
                             int width, int height, std::string* where = nullptr);

// ---- Comparisons ----
struct Comparison {
  std::string op;      // "median filter"
  std::string input;   // "A4 300 dpi 8-bit, n=5"
  std::string peer;    // "OpenCV medianBlur"; empty when no peer is compiled in
  std::string target;  // the target ratio to the peer, e.g. "<= 1.0"; "" when none
  // Untimed, before every timed call: restores the inputs of both sides.
  std::function<void()> reset;
  // The timed calls; false when the call failed (the benchmark then stops with an error).
  std::function<bool()> ours;
  std::function<bool()> theirs;  // empty: no peer
  // After one call of each side: "" when the results agree, else what differs.
  std::function<std::string()> check;
};

// Registers benchmark `name`; `make` builds the inputs once, the first
// time the benchmark runs, never inside the timed loop.
benchmark::internal::Benchmark* Register(const std::string& name, std::function<Comparison()> make);

// A getter that runs `load` the first time it is called and then answers
// the same object: one page shared by the benchmarks registered on it,
// built only when one of them runs.
template <class T>
std::function<std::shared_ptr<T>()> LoadOnce(std::function<std::shared_ptr<T>()> load) {
  auto cache = std::make_shared<std::shared_ptr<T>>();
  return [cache, load = std::move(load)] {
    if (!*cache) *cache = load();
    return *cache;
  };
}

}  // namespace vkbench

#endif
