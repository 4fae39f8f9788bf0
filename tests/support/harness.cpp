/*
 * Creates kernel bitmaps for tests, moves whole rows in and out of them through the kernel's row
 * calls, and judges an exported call by what it leaves behind. Both checkers take the same path:
 * build a fixture, snapshot it, note the live allocation counts, run the call with a marker status
 * callback installed, then compare code, callback, bitmap and counts. The snapshot must come
 * before the call and the callback must be put back before the comparison. Failures are gathered
 * as text instead of stopping at the first, so one run can report several. In the sweep the
 * injected fault is armed just around the call, so building fixtures and reading them back is not
 * disturbed.
 */
#include "harness.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "codes.h"
#include "vkpaint.h"
#undef VKP_EXPORT
#include "vkpixutil.h"
#undef VKP_EXPORT

namespace vkiptest {

// ---------------------------------------------------------------- bitmaps

int DefaultOrder(int bits) { return (bits == 12 || bits == 16) ? 2 : 1; }

TestBitmap::TestBitmap(int width, int height, int bits, int order, uint32_t memoryKind,
                       const RGBQUAD* palette, int view) {
  // Zeroed first so that the destructor reads a defined stateFlags even when CreateImage refuses.
  std::memset(&rec_, 0, sizeof rec_);
  // Any negative order selects DefaultOrder: 16 bits gives 2, 24 bits gives 1. The code is kept
  // for ok() and nothing is thrown, so a test has to ask.
  created_ = CreateImage(&rec_, VKIP_BITMAP_RECORD_SIZE, memoryKind, width, height, bits,
                         order < 0 ? DefaultOrder(bits) : order, palette, view, nullptr, 0);
}

TestBitmap::~TestBitmap() {
  // The record's present flag decides, not created_, because the test may have changed the record
  // since it was created.
  if (rec_.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&rec_);
}

std::vector<uint8_t> ReadRowBytes(const BitmapRecord* b, int y) {
  // The buffer is sized from the record itself, so rowStride must be valid and not negative; the
  // cast would turn a negative one into a huge size.
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  ReadImageRow(b, row.data(), y, b->rowStride);
  return row;
}

uint64_t PageHash(const BitmapRecord* b) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint8_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  // Width, height and depth go in first, low byte first whatever the host, so a 16x1 and an 8x2
  // page holding the same two bytes feed different input to the hash.
  for (int32_t v : {b->pixelWidth, b->pixelHeight, b->bitDepth})
    for (int k = 0; k < 4; ++k) mix(static_cast<uint8_t>(v >> (8 * k)));
  // The product is taken in 64 bits because width times depth can pass the 32-bit range on a wide
  // page.
  const int64_t bits = static_cast<int64_t>(b->pixelWidth) * b->bitDepth;
  const size_t whole = static_cast<size_t>(bits / 8);
  const int tail = static_cast<int>(bits % 8);
  for (int y = 0; y < b->pixelHeight; ++y) {
    const std::vector<uint8_t> row = ReadRowBytes(b, y);
    for (size_t i = 0; i < whole; ++i) mix(row[i]);
    // For a 1-bit page 13 pixels wide, whole is 1 and tail is 5; 0xFF00 >> 5 ends in 0xF8, which
    // keeps the five leading bits and drops three padding bits.
    if (tail) mix(static_cast<uint8_t>(row[whole] & (0xFF00u >> tail)));
  }
  return h;
}

void WriteRowBytes(BitmapRecord* b, int y, const std::vector<uint8_t>& bytes) {
  // The vector's own length is passed as the row length, so callers hand over a full row, as
  // ReadRowBytes returns it.
  WriteImageRow(b, bytes.data(), y, static_cast<int32_t>(bytes.size()));
}

void FillRandom(BitmapRecord* b, uint32_t seed) {
  // The generator below shifts and xors its own state, which would stay at zero once it was zero;
  // the added 1 lets seed 0 start from 1. The state runs on from row to row, so rows differ.
  uint32_t x = seed * 2654435761u + 1;
  for (int y = 0; y < b->pixelHeight; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
    for (auto& v : row) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      v = static_cast<uint8_t>(x >> 24);
    }
    WriteRowBytes(b, y, row);
  }
}

FixtureMaker RandomFixture(int width, int height, uint32_t seed) {
  // Captures by value, so the maker can outlive this call. FillRandom restarts from the same seed
  // on each use, which gives every fixture of one depth the same bytes and makes results of
  // separate runs comparable.
  return [=](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits,
                              DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == 1) FillRandom(out, seed);
    return r;
  };
}

// The index counts samples, not pixels: green of pixel 4 in a 24-bit B, G, R row is sample 3 * 4 +
// 1 = 13. Two-byte samples are stored low byte first, so bytes 0x34, 0x12 give 0x1234.
int GetSample(const BitmapRecord* b, int y, int s) {
  const std::vector<uint8_t> row = ReadRowBytes(b, y);
  if (b->bitDepth == 16 || b->bitDepth == 48 || b->bitDepth == 64)
    return row[2 * s] | (row[2 * s + 1] << 8);
  return row[s];
}

void SetSample(BitmapRecord* b, int y, int s, int value) {
  // The whole row is read, changed and written back, so the neighbouring samples keep their
  // values. A value too large for the sample loses its upper bits.
  std::vector<uint8_t> row = ReadRowBytes(b, y);
  if (b->bitDepth == 16 || b->bitDepth == 48 || b->bitDepth == 64) {
    row[2 * s] = static_cast<uint8_t>(value & 0xFF);
    row[2 * s + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  } else {
    row[s] = static_cast<uint8_t>(value);
  }
  WriteRowBytes(b, y, row);
}

void SetPacked12Row(BitmapRecord* b, int y, const std::vector<int>& samples) {
  std::vector<uint8_t> row = ReadRowBytes(b, y);
  for (size_t x = 0; x < samples.size(); ++x) {
    // Pixels 0, 1, 2, 3 start at bytes 0, 1, 3, 4, and an odd pixel shares its first byte with the
    // one before. Samples 0xABC and 0x123 become bytes 0xBC, 0x3A, 0x12. The masks keep the other
    // pixel's half byte, so a list shorter than the row leaves the rest alone; a longer one must
    // still fit rowStride.
    const size_t at = x + x / 2;
    const int v = samples[x];
    if (x % 2 == 0) {
      row[at] = static_cast<uint8_t>(v);
      row[at + 1] = static_cast<uint8_t>((row[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
    } else {
      row[at] = static_cast<uint8_t>((row[at] & 0x0F) | ((v & 0x0F) << 4));
      row[at + 1] = static_cast<uint8_t>(v >> 4);
    }
  }
  WriteRowBytes(b, y, row);
}

std::vector<int> PixelBgr(const BitmapRecord* b, int y, int x) {
  const std::vector<uint8_t> row = ReadRowBytes(b, y);
  return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

// ---------------------------------------------------------------- snapshots

BitmapSnapshot BitmapSnapshot::Take(const BitmapRecord* b) {
  BitmapSnapshot s;
  s.recordSize = b->recordSize;
  s.stateFlags = b->stateFlags;
  s.paletteCount = b->paletteCount;
  s.width = b->pixelWidth;
  s.height = b->pixelHeight;
  s.bitDepth = b->bitDepth;
  s.rowStride = b->rowStride;
  s.viewCode = b->viewCode;
  s.channelOrder = b->channelOrder;
  s.highestBit = b->highestBit;
  // The entries are copied, so a call that writes into the bitmap's palette later cannot change
  // the snapshot too.
  if (b->paletteEntries && b->paletteCount)
    s.palette.assign(b->paletteEntries, b->paletteEntries + b->paletteCount);
  // Without the flag rows stays empty, and no row call is made on a record that says it has no
  // data.
  if (b->stateFlags & VKB_STATE_ALLOCATED) {
    // Only the bits that hold pixels: the padding of a row is no one's.
    const int64_t bits = static_cast<int64_t>(b->pixelWidth) * b->bitDepth;
    const size_t bytes = static_cast<size_t>((bits + 7) / 8);
    const uint8_t lastMask = static_cast<uint8_t>(bits % 8 ? 0xFF00 >> (bits % 8) : 0xFF);
    for (int y = 0; y < b->pixelHeight; ++y) {
      std::vector<uint8_t> row = ReadRowBytes(b, y);
      // The smaller size is used so that a short row is cut but never extended with zeros.
      row.resize(std::min(bytes, row.size()));
      if (!row.empty()) row.back() &= lastMask;
      s.rows.push_back(std::move(row));
    }
  }
  s.hasRegion = ImageHasRegion(b) != 0;
  if (s.hasRegion) {
    int32_t capacity = 0;
    GetRowSegmentCapacity(b, &capacity);
    // At least two values are reserved, room for one start and end pair even when the reported
    // capacity is smaller.
    std::vector<int32_t> seg(static_cast<size_t>(capacity > 2 ? capacity : 2));
    for (int y = 0; y < b->pixelHeight; ++y) {
      int32_t count = 0;
      GetRegionRowSegments(b, y, seg.data(), &count);
      // count is a number of values, not of pairs, since it is used directly as the length to
      // copy.
      s.regionRows.emplace_back(seg.begin(), seg.begin() + count);
    }
  }
  return s;
}

std::string BitmapSnapshot::Diff(const BitmapSnapshot& before, bool ignoreHighBit) const {
  std::ostringstream o;
  auto field = [&](const char* name, long long now, long long was) {
    if (now != was) o << name << " " << was << " -> " << now << "\n";
  };
  field("recordSize", recordSize, before.recordSize);
  field("stateFlags", stateFlags, before.stateFlags);
  field("width", width, before.width);
  field("height", height, before.height);
  field("bitDepth", bitDepth, before.bitDepth);
  field("rowStride", rowStride, before.rowStride);
  field("viewCode", viewCode, before.viewCode);
  field("channelOrder", channelOrder, before.channelOrder);
  if (!ignoreHighBit) field("highestBit", highestBit, before.highestBit);
  field("paletteCount", paletteCount, before.paletteCount);
  // Entries are compared when the sizes agree; a differing size already shows in the paletteCount
  // line. The bytes are compared because RGBQUAD has no equality operator.
  if (palette.size() == before.palette.size() &&
      !std::equal(palette.begin(), palette.end(), before.palette.begin(),
                  [](const RGBQUAD& a, const RGBQUAD& b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
    o << "palette entries changed\n";
  if (rows != before.rows) {
    // Stops at the first differing row. When one snapshot simply has fewer rows, this ends at the
    // shorter one's row count.
    size_t y = 0;
    while (y < rows.size() && y < before.rows.size() && rows[y] == before.rows[y]) ++y;
    o << "pixels changed (first at row " << y << ")\n";
  }
  field("hasRegion", hasRegion, before.hasRegion);
  if (hasRegion && before.hasRegion && regionRows != before.regionRows) o << "region changed\n";
  return o.str();
}

// ---------------------------------------------------------------- bad inputs

namespace {

struct Counts {
  long blocks, tracked;
  static Counts Now() { return {VkbLiveAllocations(), VkbLiveTrackedObjects()}; }
};

// Any difference is reported, a drop as well as a rise, so a call that frees something belonging
// to the caller shows up too.
std::string LeakText(const Counts& before) {
  const Counts now = Counts::Now();
  std::ostringstream o;
  if (now.blocks != before.blocks) o << "live blocks " << before.blocks << " -> " << now.blocks << "\n";
  if (now.tracked != before.tracked)
    o << "tracked objects " << before.tracked << " -> " << now.tracked << "\n";
  return o.str();
}

int VKAPI SentinelCallback(int, void*) { return 1; }
// Its address is what counts: Restored() compares the pointer and does not read the value.
int g_sentinelData;

// Installs a recognisable status callback for one call and tells whether
// it is still installed afterwards.
class CallbackWatch {
 public:
  CallbackWatch() { SwapStatusCallback(&SentinelCallback, &g_sentinelData, &old_, &oldData_); }
  // Puts the earlier callback back whether or not the call under test kept the marker, so
  // Restored() has to be asked while the watch is still alive.
  ~CallbackWatch() { SwapStatusCallback(old_, oldData_, nullptr, nullptr); }
  bool Restored() const {
    void* data = nullptr;
    return CurrentStatusCallback(&data) == &SentinelCallback && data == &g_sentinelData;
  }
 private:
  VKStatusCallback old_ = nullptr;
  void* oldData_ = nullptr;
};

struct Fixture {
  BitmapRecord rec;
  // Set by the user of the struct after the maker has succeeded; until then the destructor leaves
  // the record alone.
  bool made = false;
  Fixture() { std::memset(&rec, 0, sizeof rec); }
  ~Fixture() {
    if (made && (rec.stateFlags & VKB_STATE_ALLOCATED)) FreeImageData(&rec);
  }
};

}  // namespace

std::string CheckBadInputs(const ExportCall& call, const FixtureMaker& makeFixture,
                           const BadInputCodes& codes) {
  std::ostringstream out;
  auto expectCode = [&](const char* name, int got, int want) {
    if (got != want) out << name << ": returned " << DescribeCode(got) << ", expected " << DescribeCode(want) << "\n";
  };

  if (codes.nullBitmap) {
    const Counts c = Counts::Now();
    CallInput in;
    expectCode("null bitmap", call(in), *codes.nullBitmap);
    const std::string leak = LeakText(c);
    if (!leak.empty()) out << "null bitmap: " << leak;
  }

  // A case on a fresh fixture: spoil it, call, repair it, compare.
  // setup makes the fixture what the case needs; spoil breaks it after the
  // snapshot and repair mends it before the comparison.
  using Edit = std::function<void(BitmapRecord*)>;
  auto onFixture = [&](const char* name, int bits, int want, const Edit& setup, const Edit& spoil,
                       const Edit& repair, CallInput in,
                       const std::function<void(BitmapRecord*, std::ostringstream&)>& extra) {
    Fixture f;
    if (makeFixture(&f.rec, bits) != VKIP_OK) {
      out << name << ": fixture of " << bits << " bits could not be made\n";
      return;
    }
    f.made = true;
    if (setup) setup(&f.rec);
    const BitmapSnapshot before = BitmapSnapshot::Take(&f.rec);
    if (spoil) spoil(&f.rec);
    const Counts c = Counts::Now();
    in.bitmap = &f.rec;
    int got;
    bool restored;
    {
      CallbackWatch watch;
      got = call(in);
      restored = watch.Restored();
    }
    // kSignedConverted stands for a case, not a code: the call must answer 1. It may convert the
    // bitmap on the way, so the comparison of bitmap and allocation counts is skipped further
    // down.
    if (want == kSignedConverted) {
      if (got != VKIP_OK) out << name << ": returned " << DescribeCode(got) << ", expected 1\n";
    } else {
      expectCode(name, got, want);
    }
    if (!restored) out << name << ": status callback not restored\n";
    // Runs before repair, so it sees the record just as the call left it.
    if (extra) extra(&f.rec, out);
    // repair has to undo spoil exactly; whatever it misses is reported below as a change made by
    // the call.
    if (repair) repair(&f.rec);
    if (want != kSignedConverted) {
      const std::string d = BitmapSnapshot::Take(&f.rec).Diff(before);
      if (!d.empty()) out << name << ": bitmap changed:\n" << d;
      const std::string leak = LeakText(c);
      if (!leak.empty()) out << name << ": " << leak;
    }
  };

  if (codes.notAllocated) {
    // Just the flag is cleared and the data stays. repair sets it again, which also lets the
    // Fixture destructor free the data.
    onFixture(
        "data not allocated", codes.bits, *codes.notAllocated, nullptr,
        [](BitmapRecord* b) { b->stateFlags &= ~VKB_STATE_ALLOCATED; },
        [](BitmapRecord* b) { b->stateFlags |= VKB_STATE_ALLOCATED; }, {}, nullptr);
  }
  if (codes.wrongRecordSize) {
    onFixture(
        "record size 200", codes.bits, *codes.wrongRecordSize, nullptr, [](BitmapRecord* b) { b->recordSize = 200; },
        [](BitmapRecord* b) { b->recordSize = VKIP_BITMAP_RECORD_SIZE; }, {}, nullptr);
  }
  if (codes.order32) {
    // The format is set up before the snapshot, so it counts as the starting state. Diff leaves
    // highestBit out by default, hence the separate check that -1 has become 31.
    onFixture(
        "order 2 with 32 bits", 32, *codes.order32,
        [](BitmapRecord* b) {
          b->channelOrder = 2;
          b->highestBit = -1;
        },
        nullptr, nullptr, {},
        [](BitmapRecord* b, std::ostringstream& o) {
          if (b->highestBit != b->bitDepth - 1)
            o << "order 2 with 32 bits: highestBit " << b->highestBit << ", expected " << b->bitDepth - 1
              << "\n";
        });
  }
  if (codes.signedSamples) {
    const int want = *codes.signedSamples;
    onFixture(
        "signed samples", 16, want, [](BitmapRecord* b) { b->stateFlags |= VKB_STATE_SIGNED; }, nullptr,
        nullptr, {},
        [want](BitmapRecord* b, std::ostringstream& o) {
          if (want == kSignedConverted && !(b->stateFlags & VKB_STATE_SIGNED))
            o << "signed samples: came back unsigned\n";
        });
  }
  if (codes.reservedFlags) {
    CallInput in;
    in.flags = codes.badFlags;
    onFixture("reserved flags", codes.bits, *codes.reservedFlags, nullptr, nullptr, nullptr, in, nullptr);
  }
  if (codes.optionSize) {
    CallInput in;
    in.optionSizeDelta = 4;
    onFixture("option record size", codes.bits, *codes.optionSize, nullptr, nullptr, nullptr, in, nullptr);
  }
  return out.str();
}

// ---------------------------------------------------------------- fault sweep

SweepReport RunFaultSweep(const std::function<int(BitmapRecord*)>& makeFixture,
                          const std::function<int(BitmapRecord*)>& call, const SweepOptions& options) {
  SweepReport report;
  std::ostringstream out;
  // The run without faults gives the result a run must match when it
  // absorbs a failure on its own (say a buffer trim that is allowed to fail).
  BitmapSnapshot reference;
  {
    Fixture f;
    if (makeFixture(&f.rec) != VKIP_OK) {
      report.failures = "fixture could not be made\n";
      return report;
    }
    f.made = true;
    const int r = call(&f.rec);
    if (r != VKIP_OK) {
      out << "the run without a fault returned " << DescribeCode(r) << "\n";
      report.failures = out.str();
      return report;
    }
    // Taken while the fixture is alive, because the snapshot copies the pixels and the fixture is
    // freed at the end of this block.
    reference = BitmapSnapshot::Take(&f.rec);
  }
  auto sweep = [&](int kind, const char* kindName, long* points) {
    // An export with three allocations fails at n = 1, 2 and 3, which counts three points; at n =
    // 4 it makes only three calls, and the sweep ends. Each n gets a new fixture, so damage from
    // one run cannot reach the next.
    for (long n = 1;; ++n) {
      if (n > options.maxPoints) {
        out << kindName << ": still failing after " << options.maxPoints << " points\n";
        return;
      }
      Fixture f;
      if (makeFixture(&f.rec) != VKIP_OK) {
        out << kindName << " " << n << ": fixture could not be made\n";
        return;
      }
      f.made = true;
      const BitmapSnapshot before = BitmapSnapshot::Take(&f.rec);
      const Counts c = Counts::Now();
      int got;
      long calls;
      bool restored;
      {
        CallbackWatch watch;
        VkbFaultInjectAt(kind, n);
        got = call(&f.rec);
        calls = VkbFaultCalls(kind);
        // Disarmed before the snapshot below, whose own row reads and allocations must not meet
        // the fault.
        VkbFaultInjectAt(kind, 0);
        restored = watch.Restored();
      }
      if (calls < n) {
        // The run never reached the n-th call: it is the plain run.
        if (got != VKIP_OK) out << kindName << ": the run without a fault returned " << DescribeCode(got) << "\n";
        return;
      }
      ++*points;
      std::ostringstream where;
      where << kindName << " " << n << ": ";
      if (!restored) out << where.str() << "status callback not restored\n";
      BitmapSnapshot after = BitmapSnapshot::Take(&f.rec);
      if (got == VKIP_OK) {
        // The failure was absorbed: the result must be the fault-free one.
        const std::string d = after.Diff(reference);
        if (!d.empty()) out << where.str() << "returned 1 with a result other than the fault-free one:\n" << d;
      } else {
        // Once the fault was met, a positive code other than VKIP_OK counts as a failure.
        if (got > 0) out << where.str() << "returned " << DescribeCode(got) << "\n";
        // Copying the old rows over the new ones takes the pixels out of the comparison and leaves
        // every other field in it.
        if (options.pixelsMayChange) after.rows = before.rows;
        const std::string d = after.Diff(before);
        if (!d.empty()) out << where.str() << "bitmap changed:\n" << d;
        const std::string leak = LeakText(c);
        if (!leak.empty()) out << where.str() << leak;
      }
    }
  };
  if (options.allocFaults) sweep(VKB_FAULT_ALLOC, "allocation", &report.allocPoints);
  if (options.rowFaults) sweep(VKB_FAULT_ROW, "row call", &report.rowPoints);
  report.failures = out.str();
  return report;
}

}  // namespace vkiptest
