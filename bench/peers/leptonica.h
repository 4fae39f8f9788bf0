// The Leptonica peer, seen through raw buffers only: its headers stay inside
// bench/peers/leptonica_*.cpp. Its images keep their own word-packed rows,
// so a page is converted once (Gray) and the timed calls work on that copy.
#ifndef VKIP_BENCH_PEER_LEPTONICA_H
#define VKIP_BENCH_PEER_LEPTONICA_H

#include <cstdint>
#include <string>

namespace peer_leptonica {

// "Leptonica 1.82.0".
std::string Version();

// An 8-bit grey image of the peer and the result of the last operation.
class Gray {
 public:
  Gray(const std::uint8_t* src, int width, int height, int stride);
  ~Gray();
  Gray(const Gray&) = delete;
  Gray& operator=(const Gray&) = delete;

  // n x n windows (n odd). Each makes a new result image, as the peer does.
  bool Median(int n);
  bool Erode(int n);
  bool Dilate(int n);
  // The last result's samples, rows `stride` bytes apart.
  void Result(std::uint8_t* dst, int stride) const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
  int width_, height_;
};

// A 1-bit image of the peer (set bits where the source's bits are set) and
// the result of the last operation.
class BinaryRank {
 public:
  BinaryRank(const std::uint8_t* rows, int width, int height, int stride);
  ~BinaryRank();
  BinaryRank(const BinaryRank&) = delete;
  BinaryRank& operator=(const BinaryRank&) = delete;

  // Rank filter of binary images over (2 half + 1)^2 windows: a pixel is set
  // where at least `rank` of the window's pixels are set (pixBlockrank).
  bool BlockRank(int half, float rank);

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
};

}  // namespace peer_leptonica

#endif
