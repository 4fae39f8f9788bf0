// Test helpers: bitmap holder, filled bitmaps, pixel reads and comparison.
#include "fixtures.h"
#include "image_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#ifndef VKIP_SOURCE_DIR_DEFAULT
// Used by SourcePath when the build defines no source folder: paths then start at the working
// directory.
#define VKIP_SOURCE_DIR_DEFAULT "."
#endif

namespace vkiptest {

// An all-zero record has no allocated flag, so destroying or resetting a holder that was never
// filled frees nothing.
BitmapHolder::BitmapHolder() { std::memset(&rec_, 0, sizeof rec_); }

BitmapHolder::~BitmapHolder() { reset(); }

// Takes over the image by copying the raw record, then zeroes the source. Without the zeroing both
// destructors would free the same data.
BitmapHolder::BitmapHolder(BitmapHolder&& other) noexcept {
  std::memcpy(&rec_, &other.rec_, sizeof rec_);
  std::memset(&other.rec_, 0, sizeof other.rec_);
}

BitmapHolder& BitmapHolder::operator=(BitmapHolder&& other) noexcept {
  // On self-assignment reset() would free the very image that is to be kept.
  if (this != &other) {
    reset();
    std::memcpy(&rec_, &other.rec_, sizeof rec_);
    std::memset(&other.rec_, 0, sizeof other.rec_);
  }
  return *this;
}

// Frees the data only when the record is flagged as allocated, then clears the record, so a second
// call does nothing.
void BitmapHolder::reset() {
  if (rec_.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&rec_);
  std::memset(&rec_, 0, sizeof rec_);
}

namespace {

// Puts value into pixel x of a stored row (layout as fixtures.h describes).
void StoreValue(uint8_t* row, int x, int bits, uint64_t value) {
  // Packed pixels run from the high bit down and are handled through a 16-bit pair. For 4 bits and
  // x = 3 the pixel starts at bit 12, the shift is 16 - 4 - 4 = 8, and the low half of byte 1 is
  // replaced. The pair also touches the byte after, so the row needs spare room at its end.
  if (bits <= 8) {
    const unsigned mask = (1u << bits) - 1;
    const size_t bit = (size_t)x * bits;
    const unsigned shift = 16 - bits - (unsigned)(bit % 8);
    unsigned pair = ((unsigned)row[bit / 8] << 8) | row[bit / 8 + 1];
    pair = (pair & ~(mask << shift)) | (((unsigned)value & mask) << shift);
    row[bit / 8] = (uint8_t)(pair >> 8);
    row[bit / 8 + 1] = (uint8_t)pair;
  } else if (bits == 12) {
    // Two 12-bit pixels share three bytes: pixels 0 and 1 start at bytes 0 and 1, pixels 2 and 3
    // at bytes 3 and 4.
    const size_t at = (size_t)x + (size_t)x / 2;
    unsigned word = row[at] | ((unsigned)row[at + 1] << 8);
    const unsigned v = (unsigned)value & 0xFFF;
    // An odd pixel fills the upper 12 bits of its word and an even one the lower 12; the mask
    // keeps the neighbour's four bits.
    word = (x & 1) ? (word & 0x000F) | (v << 4) : (word & 0xF000) | v;
    row[at] = (uint8_t)word;
    row[at + 1] = (uint8_t)(word >> 8);
  } else {
    const int bytes = bits / 8;
    // Whole-byte pixels are stored low byte first, so 0x112233 at 24 bits becomes 33 22 11.
    for (int i = 0; i < bytes; ++i) row[(size_t)x * bytes + i] = (uint8_t)(value >> (8 * i));
  }
}

// The exact inverse of StoreValue; the two must change together, or written values would not read
// back.
uint64_t LoadValue(const uint8_t* row, int x, int bits) {
  if (bits <= 8) {
    const size_t bit = (size_t)x * bits;
    const unsigned pair = ((unsigned)row[bit / 8] << 8) | row[bit / 8 + 1];
    return (pair >> (16 - bits - bit % 8)) & ((1u << bits) - 1);
  }
  if (bits == 12) {
    const size_t at = (size_t)x + (size_t)x / 2;
    const unsigned word = row[at] | ((unsigned)row[at + 1] << 8);
    return (x & 1) ? (word >> 4) & 0xFFF : word & 0xFFF;
  }
  uint64_t v = 0;
  const int bytes = bits / 8;
  for (int i = 0; i < bytes; ++i) v |= (uint64_t)row[(size_t)x * bytes + i] << (8 * i);
  return v;
}

// Row buffer with two spare bytes: packed samples are read and written as
// 16-bit pairs.
std::vector<uint8_t> ReadRow(const BitmapRecord& bmp, int y) {
  std::vector<uint8_t> row((size_t)bmp.rowStride + 2, 0);
  const int rc = ReadImageRow(&bmp, row.data(), y, bmp.rowStride);
  // Any result below 1 counts as failure and throws, so callers never compare a row that was not
  // read.
  if (rc < 1) throw std::runtime_error("ReadImageRow failed with " + std::to_string(rc));
  return row;
}

int DefaultOrder(int bits) {
  if (bits == 1) return 0;
  if (bits <= 16) return 2;
  return 1;
}

}  // namespace

BitmapHolder MakeBitmap(const BitmapSpec& spec, const PixelFill& fill) {
  BitmapHolder h;
  // A negative order in the spec asks for the default of the bit depth.
  const int order = spec.order >= 0 ? spec.order : DefaultOrder(spec.bits);
  int rc = CreateImage(h.get(), spec.recordSize, spec.memoryKind, spec.width, spec.height,
                       spec.bits, order, nullptr, 1, nullptr, 0);
  if (rc != VKB_OK) {
    // The holder's destructor runs during the throw; clearing the record first keeps it from
    // freeing whatever a failed creation left there.
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    throw std::runtime_error("CreateImage(" + std::to_string(spec.width) + "x" +
                             std::to_string(spec.height) + ", " + std::to_string(spec.bits) +
                             " bits) failed with " + std::to_string(rc));
  }
  h->dpiX = h->dpiY = spec.dpi;
  // With an empty fill function the pixels stay as CreateImage left them.
  if (fill) {
    std::vector<uint8_t> row((size_t)h->rowStride + 2);
    for (int y = 0; y < spec.height; ++y) {
      // Cleared for each row so that padding after the last pixel is zero and nothing carries over
      // from the row above.
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < spec.width; ++x) StoreValue(row.data(), x, spec.bits, fill(x, y));
      rc = WriteImageRow(h.get(), row.data(), y, h->rowStride);
      if (rc < 1) throw std::runtime_error("WriteImageRow failed with " + std::to_string(rc));
    }
  }
  return h;
}

// Everything but size and depth keeps the defaults of BitmapSpec.
BitmapHolder MakeBitmap(int width, int height, int bits, const PixelFill& fill) {
  BitmapSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bits = bits;
  return MakeBitmap(spec, fill);
}

uint64_t PixelValue(const BitmapRecord& bmp, int x, int y) {
  if (x < 0 || y < 0 || x >= bmp.pixelWidth || y >= bmp.pixelHeight)
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                            ") outside the bitmap");
  // The temporary row lives until the end of this statement, long enough for the load. A whole row
  // is read for one pixel, so loops over many pixels are better served by reading each row once,
  // as ComparePixels does.
  return LoadValue(ReadRow(bmp, y).data(), x, bmp.bitDepth);
}

// Changes the two palette colours only. The stored bits stay, so switching minIsWhite inverts how
// the page looks.
void SetBilevelPalette(BitmapRecord& bmp, bool minIsWhite) {
  if (bmp.bitDepth != 1 || !bmp.paletteEntries || bmp.paletteCount < 2)
    throw std::runtime_error("SetBilevelPalette needs a 1-bit bitmap with its palette");
  const BYTE first = minIsWhite ? 255 : 0;
  bmp.paletteEntries[0] = RGBQUAD{first, first, first, 0};
  bmp.paletteEntries[1] = RGBQUAD{(BYTE)(255 - first), (BYTE)(255 - first), (BYTE)(255 - first), 0};
}

// Tolerance applies to each channel separately, and a pixel counts once however many of its
// channels differ. Unequal sizes or depths end the comparison before any pixel is read.
PixelComparison ComparePixels(const BitmapRecord& a, const BitmapRecord& b, int tolerance) {
  PixelComparison c;
  if (a.pixelWidth != b.pixelWidth || a.pixelHeight != b.pixelHeight || a.bitDepth != b.bitDepth) {
    c.message = "geometry differs: " + std::to_string(a.pixelWidth) + "x" +
                std::to_string(a.pixelHeight) + "x" + std::to_string(a.bitDepth) + " vs " +
                std::to_string(b.pixelWidth) + "x" + std::to_string(b.pixelHeight) + "x" +
                std::to_string(b.bitDepth);
    return c;
  }
  c.sameGeometry = true;
  const int bits = a.bitDepth;
  // Channels compared: count and width in bits.
  int channels = 1, channelBits = bits;
  // At 32 bits only the three low bytes are compared; a difference in the fourth is ignored. At 64
  // bits all four channels count.
  if (bits == 24 || bits == 32) { channels = 3; channelBits = 8; }
  if (bits == 48) { channels = 3; channelBits = 16; }
  if (bits == 64) { channels = 4; channelBits = 16; }
  // Shifting by 64 would be undefined, hence the separate case for a full-width channel.
  const uint64_t mask = channelBits >= 64 ? ~0ull : (1ull << channelBits) - 1;
  for (int y = 0; y < a.pixelHeight; ++y) {
    const std::vector<uint8_t> ra = ReadRow(a, y), rb = ReadRow(b, y);
    for (int x = 0; x < a.pixelWidth; ++x) {
      const uint64_t va = LoadValue(ra.data(), x, bits), vb = LoadValue(rb.data(), x, bits);
      bool differs = false;
      for (int ch = 0; ch < channels && !differs; ++ch) {
        const long long sa = (long long)((va >> (ch * channelBits)) & mask);
        const long long sb = (long long)((vb >> (ch * channelBits)) & mask);
        // The larger value is the one subtracted from, so the difference is never negative: with
        // tolerance 2, 10 against 12 passes and 10 against 13 differs.
        differs = (sa > sb ? sa - sb : sb - sa) > tolerance;
      }
      if (!differs) continue;
      // The old count is tested, so only the first differing pixel in row order is recorded, with
      // its whole values rather than one channel's.
      if (c.differing++ == 0) {
        c.firstX = x;
        c.firstY = y;
        c.firstA = va;
        c.firstB = vb;
      }
    }
  }
  if (c.differing) {
    c.message = std::to_string(c.differing) + " pixel(s) differ; first at (" +
                std::to_string(c.firstX) + ", " + std::to_string(c.firstY) + "): " +
                std::to_string(c.firstA) + " vs " + std::to_string(c.firstB);
  }
  return c;
}

std::string SourcePath(const std::string& relative) {
  const char* env = std::getenv("VKIP_SOURCE_DIR");
  // An empty variable counts as unset, which falls back to the folder fixed at build time.
  const std::string root = env && *env ? env : VKIP_SOURCE_DIR_DEFAULT;
  return (std::filesystem::path(root) / relative).string();
}

namespace {

// Removes the scratch folder and all its files when destroyed. The error_code form keeps a failed
// removal from throwing out of the destructor.
struct ScratchDir {
  std::filesystem::path path;
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

// Opening for reading serves as the existence test. The first path found wins, and an empty string
// means neither is there.
std::string OutsideImageTool() {
  for (const char* t : {"/usr/bin/convert", "/usr/bin/magick"})
    if (std::FILE* f = std::fopen(t, "r")) {
      std::fclose(f);
      return t;
    }
  return "";
}

bool TurnWithOutsideTool(const std::string& tool, const std::string& path, double degrees, BitmapRecord* out) {
  const std::string file = TempPath("turned-by-tool.png");
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", degrees);
  const std::string cmd = tool + " '" + path + "' -background white -rotate " + text +
                          " +repage -threshold 50% -type bilevel '" + file + "'";
  // The result is loaded only if the command exits with 0, so a failed run leaves *out untouched.
  const bool ok = std::system(cmd.c_str()) == 0 && LoadImage(file, out);
  std::remove(file.c_str());
  return ok;
}

// The first call creates one folder for the process, and later calls reuse it. As a static it is
// removed at normal exit, so files must not be expected to outlive the run. The same name gives
// the same path each time.
std::string TempPath(const std::string& name) {
  static ScratchDir dir;
  static std::mutex lock;
  // Held during the check and the creation, so two threads can't each make a folder.
  std::lock_guard<std::mutex> guard(lock);
  if (dir.path.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vkiptest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a scratch directory");
    dir.path = tmpl;
  }
  return (dir.path / name).string();
}

// Appends the whole sequence once per copy: pages A and B with copies 2 give A, B, A, B. The list
// goes to the caller, and null means that some step failed.
VKImageList* ImageListOf(std::initializer_list<const BitmapRecord*> pages, int copies) {
  VKImageList* list = CreateImageList();
  if (list == nullptr) return nullptr;
  for (int c = 0; c < copies; ++c) {
    for (const BitmapRecord* p : pages) {
      BitmapRecord copy{};
      // Each entry gets its own duplicate, so the caller's pages are not handed to the list.
      if (DuplicateImage(&copy, p, VKB_BITMAP_RECORD_SIZE) != 1) {
        DestroyImageList(list);
        return nullptr;
      }
      if (ImageListAppend(list, &copy, VKB_BITMAP_RECORD_SIZE) != 1) {
        // The copy was not accepted, so it is freed here, apart from the list that holds the
        // earlier ones.
        FreeImageData(&copy);
        DestroyImageList(list);
        return nullptr;
      }
    }
  }
  return list;
}

}  // namespace vkiptest
