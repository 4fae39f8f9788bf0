// Shared test support for exported functions:
//
//  - TestBitmap: a kernel bitmap owned by a test, with row helpers.
//  - BitmapSnapshot: everything a caller can see of a bitmap (geometry,
//    format, flags, view, palette, pixels, region), compared field by field.
//  - CheckBadInputs: the table of bad inputs every export must refuse (null
//    bitmap, data not allocated, wrong record size, the unsupported 32-bit
//    format, signed samples, reserved flags, a wrong option-record size).
//  - RunFaultSweep: runs an export with the N-th allocation (then the N-th
//    row call) failing, for N = 1, 2, ... until a run no longer reaches the
//    fault, and checks each run that met the fault: an error code with the
//    caller's bitmap unchanged and no block or tracked object left behind,
//    or (a failure the export may absorb, such as a buffer trim) 1 with
//    exactly the result of the fault-free run; and the status callback
//    restored either way.
//
// Both checks return a text listing every failure (empty when all passed),
// so a test writes EXPECT_EQ(CheckBadInputs(...), "").
#ifndef VKIP_TEST_HARNESS_H
#define VKIP_TEST_HARNESS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vkipcore.h"

namespace vkiptest {

// ---------------------------------------------------------------- bitmaps

// Colour order CreateImage gets by default: 2 (grey) for 12 and 16 bits,
// 1 (B, G, R) otherwise.
int DefaultOrder(int bits);

// A bitmap created with CreateImage (zero-filled pixels) and freed at the
// end of the scope. ok() tells whether the creation succeeded.
class TestBitmap {
 public:
  TestBitmap(int width, int height, int bits, int order = -1,
             uint32_t memoryKind = VKB_KIND_CONVENTIONAL, const RGBQUAD* palette = nullptr,
             int view = 1);
  ~TestBitmap();
  TestBitmap(const TestBitmap&) = delete;
  TestBitmap& operator=(const TestBitmap&) = delete;

  bool ok() const { return created_ == VKIP_OK; }
  BitmapRecord* get() { return &rec_; }
  BitmapRecord* operator->() { return &rec_; }

 private:
  BitmapRecord rec_;
  int created_;
};

// Whole stored rows (rowStride bytes) through the kernel's row calls, so
// they work for every storage kind.
std::vector<uint8_t> ReadRowBytes(const BitmapRecord* b, int y);
void WriteRowBytes(BitmapRecord* b, int y, const std::vector<uint8_t>& bytes);
// FNV-1a over the pixel bytes of every row (the bits of a row past its last
// pixel are not part of the page) and the size and depth.
uint64_t PageHash(const BitmapRecord* b);
// Fills every stored byte of the pixel rows with pseudo-random values.
void FillRandom(BitmapRecord* b, uint32_t seed);
// Sample accessors for 8- and 16-bit samples (s = sample index in the row).
int GetSample(const BitmapRecord* b, int y, int s);
void SetSample(BitmapRecord* b, int y, int s, int value);
// Samples 0, 1, ... of row y of a packed 12-bit bitmap (two in three bytes).
void SetPacked12Row(BitmapRecord* b, int y, const std::vector<int>& samples);
// Blue, green and red bytes of pixel x of row y of a 24-bit bitmap.
std::vector<int> PixelBgr(const BitmapRecord* b, int y, int x);

// ---------------------------------------------------------------- snapshots

struct BitmapSnapshot {
  uint32_t recordSize = 0, stateFlags = 0, paletteCount = 0;
  int32_t width = 0, height = 0, bitDepth = 0, rowStride = 0, viewCode = 0, channelOrder = 0;
  int32_t highestBit = 0;
  std::vector<RGBQUAD> palette;
  std::vector<std::vector<uint8_t>> rows;
  bool hasRegion = false;
  std::vector<std::vector<int32_t>> regionRows;  // [start, end) pairs per row

  static BitmapSnapshot Take(const BitmapRecord* b);
  // Differences from `before`, one per line ("" when equal). highestBit is
  // left out when ignoreHighBit (its -1 fix survives every call).
  std::string Diff(const BitmapSnapshot& before, bool ignoreHighBit = true) const;
};

// ---------------------------------------------------------------- bad inputs

// One call of the export under test. bitmap may be null; flags is the
// export's flags (or reserved) word, 0 when valid; optionSizeDelta is added
// to the size field of the option record the call builds (0 when valid).
struct CallInput {
  BitmapRecord* bitmap = nullptr;
  uint32_t flags = 0;
  int32_t optionSizeDelta = 0;
};
using ExportCall = std::function<int(const CallInput&)>;
// Builds a valid caller bitmap of the given depth into *out (zero-filled
// record); answers 1.
using FixtureMaker = std::function<int(BitmapRecord* out, int bits)>;
// A FixtureMaker of width x height bitmaps (CreateImage, conventional
// memory, DefaultOrder) filled by FillRandom(seed).
FixtureMaker RandomFixture(int width, int height, uint32_t seed);

// The export accepts signed samples: it answers 1 and hands them back
// signed.
inline constexpr int kSignedConverted = 0x7FFFFFFF;

// Expected codes of the bad-input table; an empty entry skips the case.
struct BadInputCodes {
  int bits = 8;                        // depth of the fixtures
  std::optional<int> nullBitmap;
  std::optional<int> notAllocated;
  std::optional<int> wrongRecordSize;  // recordSize 200
  std::optional<int> order32;          // 32 bits, channelOrder 2, highestBit -1
  std::optional<int> signedSamples;    // 16-bit grey with the signed flag
  std::optional<int> reservedFlags;    // flags = badFlags
  uint32_t badFlags = 1;
  std::optional<int> optionSize;       // option size field + 4
};

// Runs every case that has a code on a fresh fixture. Besides the code it
// checks that the caller's bitmap is unchanged (the order32 case must come
// back with highestBit = bitDepth - 1), and that no block or tracked object
// is left behind.
std::string CheckBadInputs(const ExportCall& call, const FixtureMaker& makeFixture,
                           const BadInputCodes& codes);

// ---------------------------------------------------------------- fault sweep

struct SweepOptions {
  bool allocFaults = true;
  bool rowFaults = true;
  long maxPoints = 20000;  // per kind; reaching it is a failure
  // Set only for an in-place export whose partial work cannot be undone:
  // a failing run may then leave pixels changed (all else is still checked).
  bool pixelsMayChange = false;
};

struct SweepReport {
  std::string failures;  // "" when every run passed
  long allocPoints = 0;  // failing allocations tried
  long rowPoints = 0;    // failing row calls tried
};

// makeFixture builds the caller's bitmap into *out (zero-filled record)
// before each run and answers 1; call runs the export on it.
SweepReport RunFaultSweep(const std::function<int(BitmapRecord*)>& makeFixture,
                          const std::function<int(BitmapRecord*)>& call,
                          const SweepOptions& options = {});

}  // namespace vkiptest

#endif  // VKIP_TEST_HARNESS_H
