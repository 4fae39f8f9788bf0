// Sample range queries: the value range of grey data (at once or in
// pieces, both carried out by the image-utility library) and the bits the
// samples really use.
#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

// A reader step's answer as the export gives it: 2 asks the library
// whether the data were missing.
int ReaderAnswer(int r) {
  if (r == 2) return ResolveReaderStatus() == VKIP_OK ? VKIP_ERR_NOTALLOC : r;
  return r;
}

// The low and high bit the scan has seen: each mask only shrinks or grows,
// so a value costs a few shifts until the range settles.
struct BitSpan {
  int lowCount = 16;
  uint32_t lowMask = 0xFFFF;
  int highCount = -1;
  uint32_t highMask = 0xFFFF;
  void Add(uint32_t s) {
    while (s & lowMask) {
      lowMask >>= 1;
      --lowCount;
    }
    while (s & highMask) {
      highMask = (highMask << 1) & 0xFFFF;
      ++highCount;
    }
  }
};

// Scans the samples inside the region; high is the resolved highestBit.
int ScanBits(BitmapRecord* b, int high, BitSpan* span) {
  ScopedRowReader reader;
  VKIP_TRY(ReaderAnswer(reader.Open(b, VKP_MODE_RAW)));
  const int rowBytes = GetReaderRowBytes(reader.get());
  if (rowBytes < 0) return rowBytes;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(rowBytes) + 4, 1));
  if (!row) return VKIP_ERR_FAIL;
  VKIP_TRY(ReaderAnswer(SetupRowReader(reader.get())));
  int32_t capacity = rowBytes + 4;
  VKIP_TRY(GetRowSegmentCapacity(b, &capacity));
  ScopedBlock<int32_t> segments(VK_ALLOC(static_cast<size_t>(std::max(capacity, 2)), sizeof(int32_t)));
  if (!segments) return VKIP_ERR_FAIL;
  RECT bounds;
  VKIP_TRY(GetReaderBounds(reader.get(), &bounds));

  const bool packed = b->bitDepth == 12;
  // The used bits in 16-bit arithmetic (highestBit 15 reaches bit 15).
  const int hi = std::clamp(high, 0, 15), lo = std::clamp(b->lowestBit, 0, 16);
  const uint32_t used = ((hi >= 15 ? 0x10000u : (1u << (hi + 1))) - (1u << lo)) & 0xFFFF;
  // The lowest and highest bit seen are those of the OR of the samples, so
  // each row's run is OR-ed first (a loop the compiler vectorises).
  auto orRun = [&](const uint8_t* p, int32_t a, int32_t e) {
    uint32_t acc = 0;
    if (packed) {
      for (int32_t x = a; x < e; ++x) {
        const size_t at = static_cast<size_t>(x) + static_cast<size_t>(x) / 2;
        const uint32_t word = p[at] | (static_cast<uint32_t>(p[at + 1]) << 8);
        acc |= (x & 1) ? (word >> 4) : (word & 0xFFF);
      }
    } else {
      const uint16_t* w = reinterpret_cast<const uint16_t*>(p);
      for (int32_t x = a; x < e; ++x) acc |= w[x];
      acc &= used;
    }
    span->Add(acc);
  };
  // 12-bit and 16-bit grey rows as stored hold the samples the raw reader
  // delivers: they are scanned straight from the stored rows.
  if (packed || (b->bitDepth == 16 && b->channelOrder == 2)) {
    ScopedBlock<uint8_t> stored(VK_ALLOC(static_cast<size_t>(b->rowStride) + 8, 1));
    if (!stored) return VKIP_ERR_FAIL;
    for (int y = bounds.top; y < bounds.bottom; ++y) {
      int32_t count = 0;
      VKIP_TRY(GetRegionRowSegments(b, y, segments.get(), &count));
      if (count == 0) continue;
      VKIP_TRY(ReaderAnswer(ReadImageRow(b, stored.get(), y, b->rowStride)));
      for (int32_t k = 0; k + 1 < count; k += 2) orRun(stored.get(), segments[k], segments[k + 1]);
    }
    return VKIP_OK;
  }
  for (int y = bounds.top; y < bounds.bottom; ++y) {
    int32_t count = 0;
    VKIP_TRY(ReaderAnswer(ReadRow(reader.get(), row.get(), y, segments.get(), &count)));
    for (int32_t k = 0; k + 1 < count; k += 2) orRun(row.get(), segments[k], segments[k + 1]);
    VKIP_TRY(ReaderAnswer(AdvanceRowPass(reader.get())));
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_GetMinMaxVal(BitmapRecord* bitmap, int32_t* minimum, int32_t* maximum, uint32_t flags) {
  VKIP_TRY(vkip::CheckReserved(flags));
  return ScanSampleRange(bitmap, minimum, maximum);
}

VKIP_API(int) V_StartGetMinMaxVal(MinMaxState* state, int isSigned) { return StartMinMaxValue(state, isSigned); }

VKIP_API(int) V_ProcessGetMinMaxVal(MinMaxState* state, const void* samples, int count, int bitsPerSample) {
  return ProcessMinMaxValue(state, samples, count, bitsPerSample);
}

VKIP_API(int) V_StopGetMinMaxVal(MinMaxState* state, int32_t* minimum, int32_t* maximum) {
  return StopMinMaxValue(state, minimum, maximum);
}

VKIP_API(int) V_GetMinMaxBits(BitmapRecord* bitmap, int32_t* lowBit, int32_t* highBit, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, 0}));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  if (flags != 0 || bitmap->channelOrder != 2) return VKIP_ERR_PARAM;
  const int high = bitmap->highestBit == -1 ? bitmap->bitDepth - 1 : bitmap->highestBit;
  BitSpan span;
  const int r = ScanBits(bitmap, high, &span);
  const bool none = span.lowCount == 16;
  if (lowBit) *lowBit = none ? 0 : span.lowCount;
  if (highBit) *highBit = none ? 0 : std::min(span.highCount, high);
  if (r != VKIP_OK) return r;
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
