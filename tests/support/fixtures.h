// Small helpers shared by tests, benchmarks and examples: a holder that frees
// a bitmap's data, bitmaps filled from a function, pixel reads and pixel
// comparison, and paths to source files and scratch files.
//
// Pixel values
//   A pixel's value is its stored bits as an unsigned integer:
//   - 1..8 bits: the palette index or grey sample (packed most significant
//     bit first in the row);
//   - 12 bits: the 12-bit sample (two samples in three bytes);
//   - 16 bits and more: the pixel's bytes read little-endian. With the
//     channel order 1 that MakeBitmap uses for colour, a 24-bit value is
//     0xRRGGBB (stored B, G, R), a 32-bit one 0xXXRRGGBB, a 48-bit one
//     0xRRRRGGGGBBBB.
#ifndef VKIP_TESTSUPPORT_FIXTURES_H
#define VKIP_TESTSUPPORT_FIXTURES_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "vkbase.h"

namespace vkiptest {

// Owns one BitmapRecord (zeroed at start) and frees its data with
// FreeImageData when it goes out of scope or is reset. Pass get() wherever a
// BitmapRecord* is wanted, also as an output record.
class BitmapHolder {
 public:
  BitmapHolder();
  ~BitmapHolder();
  BitmapHolder(BitmapHolder&& other) noexcept;
  BitmapHolder& operator=(BitmapHolder&& other) noexcept;
  BitmapHolder(const BitmapHolder&) = delete;
  BitmapHolder& operator=(const BitmapHolder&) = delete;

  BitmapRecord* get() { return &rec_; }
  const BitmapRecord* get() const { return &rec_; }
  BitmapRecord* operator->() { return &rec_; }
  const BitmapRecord* operator->() const { return &rec_; }
  BitmapRecord& operator*() { return rec_; }
  const BitmapRecord& operator*() const { return rec_; }

  // Frees the data (when allocated) and zeroes the record.
  void reset();

 private:
  BitmapRecord rec_;
};

// The value of pixel (x, y) for the pixel's value (see above).
using PixelFill = std::function<uint64_t(int x, int y)>;

struct BitmapSpec {
  int width = 0;
  int height = 0;
  int bits = 8;
  int order = -1;  // -1: 0 for 1 bit, 2 (grey) for 2..16 bits, 1 (B, G, R) for colour
  uint32_t memoryKind = VKB_KIND_CONVENTIONAL;
  uint32_t recordSize = VKB_BITMAP_RECORD_SIZE;
  int dpi = 300;   // dpiX and dpiY
};

// A new bitmap made with CreateImage (default palette: black, white for 1 bit,
// a grey ramp up to 8 bits) and filled row by row with WriteImageRow from
// fill (all zero when fill is empty). Throws std::runtime_error when the
// kernel refuses.
BitmapHolder MakeBitmap(const BitmapSpec& spec, const PixelFill& fill = {});
BitmapHolder MakeBitmap(int width, int height, int bits, const PixelFill& fill = {});

// Pixel (x, y) read through ReadImageRow (any memory kind). Throws
// std::out_of_range outside the bitmap, std::runtime_error when the row
// cannot be read.
uint64_t PixelValue(const BitmapRecord& bmp, int x, int y);

// Sets a 1-bit bitmap's two palette entries: black then white, or white then
// black when minIsWhite. The bitmap must have its 2-entry palette.
void SetBilevelPalette(BitmapRecord& bmp, bool minIsWhite);

// Pixel comparison of two bitmaps: same width, height and depth required;
// stored values are compared (palettes, views and resolution are not), per
// channel for colour (8-bit channels at 24/32 bits, the fourth byte of 32
// ignored; 16-bit channels at 48/64 bits), within tolerance per channel.
struct PixelComparison {
  bool sameGeometry = false;
  long differing = 0;        // pixels outside the tolerance
  int firstX = -1, firstY = -1;
  uint64_t firstA = 0, firstB = 0;
  std::string message;       // empty when same(); otherwise what differs
  bool same() const { return sameGeometry && differing == 0; }
};
PixelComparison ComparePixels(const BitmapRecord& a, const BitmapRecord& b, int tolerance = 0);

// A new kernel bitmap list holding deep copies of the pages, each `copies`
// times in order (the list owns the copies: DestroyImageList frees them);
// null when a copy or the list cannot be made (nothing is left behind).
VKImageList* ImageListOf(std::initializer_list<const BitmapRecord*> pages, int copies = 1);

// A file of the source tree: $VKIP_SOURCE_DIR (set by the test runner) or the
// tree this library was built from, joined with relative (e.g.
// "samples/page.png").
std::string SourcePath(const std::string& relative);

// A path inside a scratch directory private to this process (created on
// first use, removed at exit).
std::string TempPath(const std::string& name);

// The outside image tool that tests use to turn, warp or convert pages
// independently of the library (its full path), or "" when it is not
// installed.
std::string OutsideImageTool();

// The image at `path` turned by `degrees` (clockwise for positive ones) by
// the outside image tool `tool`, on white, made two-level again, into *out;
// false when the tool or the load fails.
bool TurnWithOutsideTool(const std::string& tool, const std::string& path, double degrees, BitmapRecord* out);

}  // namespace vkiptest

#endif  // VKIP_TESTSUPPORT_FIXTURES_H
