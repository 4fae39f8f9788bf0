// The DICOM toolkit peer for the medical display chain, seen through raw
// buffers only: a grey image held as an in-memory data set, rendered to 8
// bits through its rescale and a linear window.
#ifndef VKIP_BENCH_PEER_DCMTK_H
#define VKIP_BENCH_PEER_DCMTK_H

#include <cstdint>
#include <string>

namespace peer_dcmtk {

// "DCMTK 3.6.7".
std::string Init();

// One image's data set, made once; each Run builds the toolkit's image from
// it (which applies the rescale), sets the window and writes the 8-bit
// output, as a viewer opening the image does.
class Render {
 public:
  // Stored samples of `bitsStored` bits in 16-bit words, rows `stride`
  // bytes apart, with the rescale of the data set.
  Render(const std::uint16_t* samples, int width, int height, int stride, int bitsStored, bool isSigned,
         double intercept, double slope);
  // A file read once into memory (not timed).
  explicit Render(const std::string& path);
  ~Render();
  Render(const Render&) = delete;
  Render& operator=(const Render&) = delete;

  bool Ok() const;
  int Width() const;
  int Height() const;
  // out: width x height bytes.
  bool Run(double centre, double width, std::uint8_t* out);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace peer_dcmtk

#endif
