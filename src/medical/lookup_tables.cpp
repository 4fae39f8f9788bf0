// Modality and VOI lookup tables: the first stage of the medical display
// pipeline.
//
// A modality table rewrites the stored samples (a caller's table, or the
// linear form x * slope + intercept); a VOI table only installs the display
// table through which the kernel renders the samples (a caller's table, or
// the linear window centre / width). Deep samples go through the row
// reader's scaled words (one 16-bit word per sample, word 65535 standing for
// the largest value of the used bit range), mapped by one precomputed
// 65536-entry table.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

// Bits of a used range, 0 when the range is empty or inverted.
inline int RangeBits(int low, int high) { return high >= low ? high - low + 1 : 0; }

// The descriptor rule: a stored value at or below the first mapped value
// takes entry 0, one at or above the last mapped value the last entry.
// first and last are entries 0 and n - 1 as the caller wants them read
// (signed or not); inner entries are read unsigned.
struct DescriptorRule {
  const uint16_t* table;
  int64_t firstMapped;
  int64_t n;
  int32_t first;
  int32_t last;

  DescriptorRule(const uint16_t* t, const LutDescriptor& d, bool signedEnds)
      : table(t), firstMapped(d._nFirstStoredPixelValueMapped), n(d._uNumberOfEntries) {
    first = signedEnds ? static_cast<int16_t>(t[0]) : t[0];
    last = signedEnds ? static_cast<int16_t>(t[n - 1]) : t[n - 1];
  }
  int32_t operator()(int64_t x) const {
    if (x <= firstMapped) return first;
    if (x >= firstMapped + n - 1) return last;
    return table[x - firstMapped];
  }
};

// The modality sample table for the reader's words: entry i holds the
// word that the mapped value of the stored value behind word i is written
// back as. M is the reader's sample scale (the stored value of word 65535),
// usedBits the bits of the range the words cover (M = 2^usedBits - 1).
// Unsigned data: the value is placed in a b-bit field as it is (kept to
// the field). Signed data: the stored value is the usedBits-bit two's
// complement of the word's value, and the entry's _uEntryBits-bit pattern
// is rescaled to the whole word range.
struct ModalityWords {
  DescriptorRule rule;
  uint32_t M, mask;
  int usedBits, shift;
  int64_t half;
  bool signedData;

  ModalityWords(const LutDescriptor& d, const uint16_t* entries, uint32_t m, int used, bool isSigned, int b,
                uint32_t flags)
      : rule(entries, d, (flags & VKIP_MODALITY_SIGNED) != 0),
        M(m),
        mask((d._uEntryBits >= 32) ? 0xFFFFFFFFu : ((1u << d._uEntryBits) - 1u)),
        usedBits(used),
        shift(16 - b),
        half(int64_t{1} << (used - 1)),
        signedData(isSigned) {}

  uint16_t operator()(uint32_t i) const {
    const int64_t u = (int64_t{32767} + int64_t{i} * M) / 65535;
    if (!signedData) {
      // The value goes into the b-bit field of a 16-bit word; the reader's
      // words stand for its own bit count, so the field is expressed in
      // those bits and then as the word that writes back exactly that.
      const uint32_t v = static_cast<uint32_t>(rule(u));
      const uint32_t field = (shift >= 0 ? (v << shift) : (v >> -shift)) & 0xFFFFu;
      const uint32_t stored = field >> (16 - usedBits);
      return static_cast<uint16_t>(uint64_t{stored} * 65535u / M);
    }
    const int64_t x = u >= half ? u - 2 * half : u;
    const uint32_t v = static_cast<uint32_t>(rule(x)) & mask;
    return static_cast<uint16_t>(uint64_t{v} * 65535u / mask);
  }
};

uint16_t* BuildModalityTable(const ModalityWords& words) {
  auto* table = static_cast<uint16_t*>(VK_ALLOC(65536, sizeof(uint16_t)));
  if (!table) return nullptr;
  for (uint32_t i = 0; i < 65536; ++i) table[i] = words(i);
  return table;
}

// Pictures below this many pixels first find the stored words they hold,
// so that their table covers only those words.
constexpr int64_t kScanBelowPixels = int64_t{1} << 18;

// Plain 16-bit grey rows hold the samples the reader's scaled words come
// from, so every stored word has one new stored word: the one that reading
// it as a scaled word, mapping the word and writing it back would store
// (the bits outside the reader's range kept). Those words go in one table,
// over the stored words the picture holds when it is small, and the rows
// are changed where they lie. *done stays false, with nothing changed and
// nothing counted, when the rows cannot be reached in place.
int MapStoredWordsInPlace(BitmapRecord* bitmap, RowReader* reader, const ModalityWords& words, bool* done) {
  *done = false;
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  if (bitmap->bitDepth != 16 || !VkbIsAddressable(bitmap) || bitmap->rowStride < 2 * int64_t{W}) return VKIP_OK;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  // The words the table covers: every word, or the narrower of the stored
  // words' range read unsigned and read with the top bit flipped (signed
  // samples around 0 form one short run that way).
  uint32_t base = 0, count = 65536;
  uint16_t flip = 0;
  if (int64_t{W} * H < kScanBelowPixels) {
    uint16_t lo = 0xFFFF, hi = 0, loFlipped = 0xFFFF, hiFlipped = 0;
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = bitmap->pixelData + static_cast<size_t>(y) * stride;
      for (int x = 0; x < W; ++x) {
        uint16_t s;
        std::memcpy(&s, row + 2 * static_cast<size_t>(x), 2);
        const uint16_t f = static_cast<uint16_t>(s ^ 0x8000u);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
        loFlipped = std::min(loFlipped, f);
        hiFlipped = std::max(hiFlipped, f);
      }
    }
    if (hiFlipped - loFlipped < hi - lo) {
      flip = 0x8000;
      lo = loFlipped;
      hi = hiFlipped;
    }
    base = lo;
    count = hi >= lo ? static_cast<uint32_t>(hi - lo) + 1 : 1;
  }

  const uint32_t M = static_cast<uint32_t>(reader->readerSampleScale);
  const int low = reader->readerLowBit;
  const uint32_t mask = (1u << (reader->readerHighBit - low + 1)) - 1u;
  const uint32_t keep = ~(mask << low) & 0xFFFFu;
  ScopedBlock<uint16_t> table(VK_ALLOC(count, sizeof(uint16_t)));
  if (!table) return VKIP_ERR_FAIL;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t s = (base + k) ^ flip;
    const uint32_t word = ((s >> low) & mask) * 65535u / M;
    const uint32_t part = ((words(word) * M + 32767u) / 65535u) & mask;
    table[k] = static_cast<uint16_t>((s & keep) | (part << low));
  }

  // The reader delivers the stored words themselves in its 16-bit grey mode.
  const int mode = reader->mode;
  reader->mode = VKP_MODE_GRAY16;
  const uint16_t* t = table.get();
  int r = VKIP_OK;
  for (int y = 0; y < H; ++y) {
    void* data = nullptr;
    r = WriteRowInPlace(reader, y, &data);
    if (r == 0) r = y == 0 ? VKIP_OK : VKIP_ERR_FAIL;
    if (r != VKIP_OK || !data) break;
    auto* row = static_cast<uint8_t*>(data);
    for (int x = 0; x < W; ++x) {
      uint16_t s;
      std::memcpy(&s, row + 2 * static_cast<size_t>(x), 2);
      s = t[static_cast<uint16_t>(s ^ flip) - base];
      std::memcpy(row + 2 * static_cast<size_t>(x), &s, 2);
    }
    *done = true;
  }
  reader->mode = mode;
  return r;
}

}  // namespace

// Widens the bit range low..high of a sample of `bits` bits by `extra` bits,
// first downward and then upward, all or nothing.
int WidenBitRange(int bits, int low, int high, int* outLow, int* outHigh, int extra) {
  if (!outLow || !outHigh) return VKIP_ERR_NULL;
  if (low > high || high >= bits || low < 0) return VKIP_ERR_PARAM;
  *outLow = low;
  *outHigh = high;
  if (extra <= 0) return VKIP_OK;
  if (low != 0) {
    const int t = std::min(low, extra);
    *outLow -= t;
    extra -= t;
  }
  if (high != 0 && extra > 0) {
    const int t = std::min(bits - high - 1, extra);
    if (t > 0) {
      *outHigh += t;
      extra -= t;
    }
  }
  if (extra > 0) {
    *outLow = low;
    *outHigh = high;
  }
  return VKIP_OK;
}

// Whether x * slope + intercept over the data range [mn, mx] needs signed
// output, and how many bits beyond the used range the output needs
// (*extra). *narrow (optional) is set when the extra bits only come from
// the size of the shift of the lower end.
int LinearModalityRange(BitmapRecord* b, int* isSigned, int64_t mn, int64_t mx, int* extra, int* narrow,
                        double intercept, double slope) {
  if (!b || !(b->stateFlags & VKB_STATE_ALLOCATED) || !isSigned || !extra) return VKIP_ERR_PARAM;
  vkip::FixHighBit(b);
  if (narrow) *narrow = 0;
  const int n = b->highestBit - b->lowestBit;
  const int u = n + 1;
  if (n < 0 || u > 16) return VKIP_ERR_PARAM;
  const int64_t halfMax = (int64_t{1} << n) - 1;
  int64_t freeBits = std::max(0, b->bitDepth - u);
  const int64_t a = static_cast<int64_t>(std::trunc(static_cast<double>(mn) * slope + intercept));
  const int64_t c = static_cast<int64_t>(std::trunc(static_cast<double>(mx) * slope + intercept));
  const int64_t lo = std::min(a, c), hi = std::max(a, c);
  if (freeBits > 0 && lo < 0 && hi > 0) {
    const int64_t need = std::max(hi, -lo - 1);
    int k = 1;
    while (k < 62 && (int64_t{1} << k) - 1 < need) ++k;
    int64_t e = std::max(0, k + 1 - u);
    if (e == 0 && halfMax > 0) {
      const int64_t q = (lo - mn < 0 ? mn - lo : lo - mn) / halfMax;
      if (q > 0) {
        e = q;
        if (narrow) *narrow = 1;
      }
    }
    if (e <= freeBits) {
      *isSigned = 1;
      *extra = static_cast<int>(e);
      return VKIP_OK;
    }
  }
  *isSigned = lo > 0 ? 0 : (-lo > hi - halfMax ? 1 : 0);
  *extra = 0;
  if (freeBits == 0) return VKIP_OK;
  const int64_t top = *isSigned ? (int64_t{1} << n) : (int64_t{1} << u);
  const int64_t lowLimit = *isSigned ? -(int64_t{1} << n) - 1 : -1;
  int lowCount = 0, highCount = 0;
  if (lo < lowLimit) {
    int s = 1;
    while (!(s - 1 >= freeBits || u + s - 1 >= 62 || lo >= -(int64_t{1} << (u + s - 1)) - 1)) ++s;
    lowCount = s;
  }
  if (hi > top) {
    int t = 1;
    while (!(t - 1 >= freeBits || u + t >= 62 || hi <= (int64_t{1} << (u + t)))) ++t;
    highCount = t;
  }
  *extra = std::max(lowCount, highCount);
  return VKIP_OK;
}

VKIP_API(int) V_ApplyModalityLUT(BitmapRecord* bitmap, const uint16_t* table, const LutDescriptor* descriptor,
                                 uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0}));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckOptionRecord(descriptor, VKIP_LUT_DESCRIPTOR_SIZE));
  VKIP_TRY(vkip::CheckNotNull(table));
  vkip::FixHighBit(bitmap);
  const LutDescriptor d = *descriptor;
  if (d._uNumberOfEntries == 0) return VKIP_ERR_PARAM;

  if (bitmap->bitDepth == 8) {
    const DescriptorRule rule(table, d, (flags & VKIP_MODALITY_SIGNED) != 0);
    uint32_t map[256];
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint32_t>(rule(i));
    return vkip::Muted([&] { return ApplySampleTable(bitmap, map, 256, 0, 0, 100); });
  }

  if (bitmap->channelOrder != 2 && bitmap->bitDepth < 48) return VKIP_ERR_PARAM;
  // The signed scale divides by 2^E - 1, and the table's values must fit
  // the reader's 16-bit words.
  if (d._uEntryBits == 0 || d._uEntryBits > 16) return VKIP_ERR_PARAM;
  // Bits the reader's words can stand for: 12 for packed 12-bit data, 16
  // for 16-bit grey and 16-bit colour channels.
  const int top = bitmap->bitDepth == 12 ? 11 : 15;
  int b = RangeBits(bitmap->lowestBit, bitmap->highestBit);

  // Every exit from here puts the caller's bit range back under flag 0x4.
  const int keptLow = bitmap->lowestBit, keptHigh = bitmap->highestBit;
  const bool fullWord = (flags & VKIP_MODALITY_FULLWORD) != 0;
  auto finish = [&](int r) {
    if (fullWord) {
      bitmap->lowestBit = keptLow;
      bitmap->highestBit = keptHigh;
    }
    return r;
  };
  if (fullWord) {
    bitmap->lowestBit = 0;
    bitmap->highestBit = top;
  }
  if (b < 1 || b > 16 || bitmap->lowestBit < 0 || bitmap->highestBit > top ||
      bitmap->highestBit < bitmap->lowestBit)
    return finish(VKIP_ERR_PARAM);

  ScopedRowReader reader;
  int r = reader.Open(bitmap, VKP_MODE_SCALED);
  if (r != VKIP_OK) return finish(r);
  if (GetReaderBitsPerSample(reader.get()) != 16) return finish(VKIP_ERR_PARAM);
  // The reader works on the used bits, so that word 65535 stands for the
  // largest value they hold.
  r = SetReaderBitRange(reader.get(), bitmap->lowestBit, bitmap->highestBit);
  if (r != VKIP_OK) return finish(r);

  const int used = RangeBits(bitmap->lowestBit, bitmap->highestBit);
  const int extra = std::max(0, static_cast<int>(d._uEntryBits) - used);
  const bool widen = (flags & VKIP_MODALITY_WIDEN) && extra > 0;
  if (widen) {
    int lo = 0, hi = 0;
    const int bits = std::min(bitmap->bitDepth, top + 1);
    r = WidenBitRange(bits, bitmap->lowestBit, bitmap->highestBit, &lo, &hi, extra);
    if (r != VKIP_OK) return finish(r);
    r = SetReaderBitRange(reader.get(), lo, hi);
    if (r != VKIP_OK) return finish(r);
    b = hi - lo + 1;
  }

  const uint32_t M = static_cast<uint32_t>(reader->readerSampleScale);
  const int readerBits = RangeBits(reader->readerLowBit, reader->readerHighBit);
  const ModalityWords words(d, table, M, readerBits, vkip::IsSigned(bitmap), b, flags);
  r = SetupRowReader(reader.get());
  if (r != VKIP_OK) return finish(r);
  bool inPlace = false;
  r = MapStoredWordsInPlace(bitmap, reader.get(), words, &inPlace);
  if (r != VKIP_OK) return finish(r);
  if (!inPlace) {
    ScopedBlock<uint16_t> map(BuildModalityTable(words));
    if (!map) return finish(VKIP_ERR_FAIL);
    ScopedBlock<uint16_t> row(AllocRowBuffer(reader.get()));
    if (!row) return finish(VKIP_ERR_FAIL);
    const int W = bitmap->pixelWidth;
    const uint16_t* m = map.get();
    for (int y = 0; y < bitmap->pixelHeight; ++y) {
      r = ReadRow(reader.get(), row.get(), y, nullptr, nullptr);
      if (r != VKIP_OK) return finish(r);
      uint16_t* w = row.get();
      for (int x = 0; x < W; ++x) w[x] = m[w[x]];
      r = WriteRow(reader.get(), row.get(), y, nullptr, 0);
      if (r != VKIP_OK) return finish(r);
    }
  }

  if (flags & VKIP_MODALITY_SIGNED) bitmap->stateFlags |= VKB_STATE_SIGNED;
  else bitmap->stateFlags &= ~VKB_STATE_SIGNED;
  MarkImageChanged(bitmap);
  if (widen) {
    bitmap->lowestBit = reader->readerLowBit;
    bitmap->highestBit = reader->readerHighBit;
  }
  finish(VKIP_OK);
  if (flags & VKIP_MODALITY_RANGE) {
    int32_t lo = 0, hi = 0;
    r = vkip::Muted([&] { return ScanSampleRange(bitmap, &lo, &hi); });
    if (r != VKIP_OK) return r;
    bitmap->minSample = lo;
    bitmap->maxSample = hi;
  }
  return VKIP_OK;
}

VKIP_API(int) V_ApplyLinearModalityLUT(BitmapRecord* bitmap, double intercept, double slope, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_PARAM, VKIP_ERR_PARAM, false}));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  vkip::FixHighBit(bitmap);
  if (!std::isfinite(intercept) || !std::isfinite(slope)) return VKIP_ERR_PARAM;
  const int L0 = bitmap->lowestBit, H0 = bitmap->highestBit;
  // The table has 2^b entries: more than 16 bits would not be a table.
  if (L0 < 0 || H0 < L0 || H0 - L0 + 1 > 16) return VKIP_ERR_PARAM;

  int32_t mn = 0, mx = 0;
  VKIP_TRY(vkip::Muted([&] { return ScanSampleRange(bitmap, &mn, &mx); }));
  int isSigned = 0, extra = 0, narrow = 0;
  VKIP_TRY(LinearModalityRange(bitmap, &isSigned, mn, mx, &extra, &narrow, intercept, slope));

  int low = L0, high = H0;
  const int freeBits = bitmap->bitDepth - (H0 - L0 + 1);
  if ((flags & VKIP_MODALITY_WIDEN) && extra != 0 && freeBits != 0) {
    extra = std::max(0, std::min(extra, freeBits));
    VKIP_TRY(WidenBitRange(bitmap->bitDepth, L0, H0, &low, &high, extra));
    bitmap->lowestBit = low;
    bitmap->highestBit = high;
    const int r = LinearModalityRange(bitmap, &isSigned, mn, mx, &extra, nullptr, intercept, slope);
    bitmap->lowestBit = L0;
    bitmap->highestBit = H0;
    VKIP_TRY(r);
  }

  const int b = high - low + 1;
  if (b > 16) return VKIP_ERR_PARAM;
  const int64_t entries = int64_t{1} << b;
  const int64_t start = vkip::IsSigned(bitmap) ? -(entries / 2) : 0;
  // Outputs the b bits cannot hold saturate instead of wrapping.
  const int64_t outLow = isSigned ? -(entries / 2) : 0;
  const int64_t outHigh = isSigned ? entries / 2 - 1 : entries - 1;
  // Plain 16-bit grey samples read from bit 0 are the values the table is
  // read at, so when they all lie in the table's span the table need only
  // run from the smallest to the largest: the descriptor rule gives the end
  // entries to values beyond them, and there are none.
  int64_t first = start, count = entries;
  if (bitmap->bitDepth == 16 && bitmap->channelOrder == 2 && !bitmap->regionRuns && low == 0 && mn <= mx &&
      mn >= start && mx <= start + entries - 1) {
    first = mn;
    count = int64_t{mx} - mn + 1;
  }
  ScopedBlock<uint16_t> table(VK_ALLOC(static_cast<size_t>(count), sizeof(uint16_t)));
  if (!table) return VKIP_ERR_FAIL;
  for (int64_t k = 0; k < count; ++k) {
    const double v = std::trunc(static_cast<double>(first + k) * slope + intercept);
    const int64_t c = v <= static_cast<double>(outLow) ? outLow
                      : v >= static_cast<double>(outHigh) ? outHigh
                                                          : static_cast<int64_t>(v);
    table[static_cast<size_t>(k)] = static_cast<uint16_t>(c);
  }
  const LutDescriptor d = {VKIP_LUT_DESCRIPTOR_SIZE, static_cast<uint32_t>(count), static_cast<int32_t>(first),
                           static_cast<uint32_t>(b)};
  const uint32_t passFlags = (isSigned ? VKIP_MODALITY_SIGNED : 0u) | (flags & VKIP_MODALITY_WIDEN);
  VKIP_TRY(V_ApplyModalityLUT(bitmap, table.get(), &d, passFlags));
  if (narrow) {
    bitmap->lowestBit = L0;
    bitmap->highestBit = H0;
  }
  if (flags & VKIP_MODALITY_RANGE) {
    int32_t lo = 0, hi = 0;
    VKIP_TRY(vkip::Muted([&] { return ScanSampleRange(bitmap, &lo, &hi); }));
    bitmap->minSample = lo;
    bitmap->maxSample = hi;
  }
  return VKIP_OK;
}

namespace {

// The values a display table of b bits covers: 0 .. 2^b - 1, or for signed
// data -2^(b-1) .. 2^(b-1) - 1 (value v at index v mod 2^b).
struct DisplayRange {
  int64_t start, end, entries;
  DisplayRange(int b, bool isSigned) {
    entries = int64_t{1} << b;
    start = isSigned ? -(entries / 2) : 0;
    end = start + entries - 1;
  }
  size_t Index(int64_t v) const { return static_cast<size_t>(v < 0 ? v + entries : v); }
};

void SetGrey16(uint16_t* table, size_t i, uint16_t v) {
  uint16_t* e = table + 4 * i;
  e[0] = e[1] = e[2] = v;
  e[3] = 0;
}

}  // namespace

VKIP_API(int) V_ApplyLinearVOILUT(BitmapRecord* bitmap, double centre, double width, uint32_t flags) {
  // The window always goes in as a 16-bit display table, which only the
  // current record has room for.
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0, true, true}));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  vkip::FixHighBit(bitmap);
  if (!(width >= 1.0) || !std::isfinite(width) || !std::isfinite(centre)) return VKIP_ERR_PARAM;
  const int low = std::max(0, bitmap->lowestBit);
  if (low > bitmap->highestBit) return VKIP_ERR_PARAM;
  if (bitmap->minSample > bitmap->maxSample) return VKIP_ERR_PARAM;
  const int b = bitmap->highestBit - low + 1;
  if (b > 16) return VKIP_ERR_PARAM;

  const DisplayRange range(b, vkip::IsSigned(bitmap));
  ScopedBlock<uint16_t> table(VK_ALLOC(static_cast<size_t>(range.entries), 4 * sizeof(uint16_t)));
  if (!table) return VKIP_ERR_FAIL;
  const double c = centre - 0.5, w = width - 1.0;
  const double loEdge = std::trunc(c - w / 2), hiEdge = std::trunc(c + w / 2);
  auto clampToRange = [&](double v) {
    return static_cast<int32_t>(std::min(std::max(v, static_cast<double>(range.start)), static_cast<double>(range.end)));
  };
  if (flags & VKIP_VOI_SETRANGE) {
    bitmap->minSample = clampToRange(loEdge);
    bitmap->maxSample = clampToRange(hiEdge);
  }
  // Values up to the lower edge show 0 and those above the upper edge
  // 65535; only the window between them needs the formula.
  const uint16_t flip = (flags & VKIP_VOI_INVERT) ? 65535 : 0;
  auto lastAtOrBelow = [&](double edge) {
    return edge < static_cast<double>(range.start) ? range.start - 1
           : edge > static_cast<double>(range.end) ? range.end
                                                   : static_cast<int64_t>(edge);
  };
  const int64_t darkEnd = lastAtOrBelow(loEdge), windowEnd = std::max(darkEnd, lastAtOrBelow(hiEdge));
  for (int64_t v = range.start; v <= darkEnd; ++v) SetGrey16(table.get(), range.Index(v), flip);
  for (int64_t v = darkEnd + 1; v <= windowEnd; ++v) {
    const double f = std::trunc(((static_cast<double>(v) - c) / w + 0.5) * 65535.0);
    const uint32_t value = f <= 0 ? 0u : f >= 65535.0 ? 65535u : static_cast<uint32_t>(f);
    SetGrey16(table.get(), range.Index(v), static_cast<uint16_t>(value ^ flip));
  }
  for (int64_t v = windowEnd + 1; v <= range.end; ++v)
    SetGrey16(table.get(), range.Index(v), static_cast<uint16_t>(65535 ^ flip));
  if (bitmap->bitDepth == 8 && range.start == 0 && range.end == 255) {
    // 8-bit data are shown through byte colours scaled to 16 bits; a
    // palette that runs from bright to dark shows the table reversed.
    uint16_t* t = table.get();
    for (size_t i = 0; i < 256 * 4; ++i)
      if (i % 4 != 3) t[i] = static_cast<uint16_t>((256u * t[i] + 128u) / 257u);
    if (!(flags & VKIP_VOI_KEEPORDER) && bitmap->paletteEntries && bitmap->paletteCount >= 256 &&
        bitmap->paletteEntries[0].rgbBlue > bitmap->paletteEntries[255].rgbBlue) {
      for (size_t j = 0; j < 128; ++j)
        for (size_t k = 0; k < 3; ++k) std::swap(t[4 * j + k], t[4 * (255 - j) + k]);
    }
  }
  const int r = SetWindowLevelLut16(bitmap, low, bitmap->highestBit, table.get(),
                                    static_cast<uint32_t>(range.entries), (flags & VKIP_VOI_INACTIVE) ? 0 : 1);
  if (r != VKIP_OK) return r;
  bitmap->lutLowBit = bitmap->lowestBit;
  bitmap->lutHighBit = bitmap->highestBit;
  return VKIP_OK;
}

VKIP_API(int) V_ApplyVOILUT(BitmapRecord* bitmap, const uint16_t* table, const LutDescriptor* descriptor,
                            uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (static_cast<uint32_t>(bitmap->lowestBit) > static_cast<uint32_t>(bitmap->highestBit)) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckNotNull(descriptor));
  VKIP_TRY(vkip::CheckNotNull(table));
  const LutDescriptor d = *descriptor;
  if (d._uNumberOfEntries == 0) return VKIP_ERR_PARAM;
  const int b = bitmap->highestBit - bitmap->lowestBit + 1;
  if (b > 16) return VKIP_ERR_PARAM;
  const bool wide = bitmap->bitDepth > 8;
  // Data above 8 bits get a 16-bit display table, which the older record
  // has no room for.
  if (wide && bitmap->recordSize != VKIP_BITMAP_RECORD_SIZE) return VKIP_ERR_SIZE;

  uint32_t tmin = 0xFFFFu, tmax = 0;
  for (uint32_t i = 0; i < d._uNumberOfEntries; ++i) {
    tmin = std::min<uint32_t>(tmin, table[i]);
    tmax = std::max<uint32_t>(tmax, table[i]);
  }
  uint32_t m = 1;
  while (m < tmax) m = m * 2 + 1;
  const uint32_t full = wide ? 65535u : 255u;

  const DisplayRange range(b, vkip::IsSigned(bitmap));
  const DescriptorRule rule(table, d, false);
  const size_t mask = static_cast<size_t>(range.entries - 1);
  int r;
  if (wide) {
    ScopedBlock<uint16_t> out(VK_ALLOC(static_cast<size_t>(range.entries), 4 * sizeof(uint16_t)));
    if (!out) return VKIP_ERR_FAIL;
    for (int64_t v = range.start; v <= range.end; ++v) {
      uint32_t value = static_cast<uint32_t>(rule(v)) * full / m;
      if (flags & VKIP_VOI_INVERT) value = full - value;
      SetGrey16(out.get(), static_cast<size_t>(v) & mask, static_cast<uint16_t>(value));
    }
    r = SetWindowLevelLut16(bitmap, bitmap->lowestBit, bitmap->highestBit, out.get(),
                            static_cast<uint32_t>(range.entries), (flags & VKIP_VOI_INACTIVE) ? 0 : 1);
  } else {
    // 256 entries always go in; a narrower range repeats its last entry.
    const size_t n = std::max<size_t>(256, static_cast<size_t>(range.entries));
    ScopedBlock<RGBQUAD> out(VK_ALLOC(n, sizeof(RGBQUAD)));
    if (!out) return VKIP_ERR_FAIL;
    for (int64_t v = range.start; v <= range.end; ++v) {
      uint32_t value = static_cast<uint32_t>(rule(v)) * full / m;
      if (flags & VKIP_VOI_INVERT) value = full - value;
      const BYTE g = static_cast<BYTE>(value);
      out[static_cast<size_t>(v) & mask] = RGBQUAD{g, g, g, 0};
    }
    for (size_t i = static_cast<size_t>(range.entries); i < n; ++i) out[i] = out[i - 1];
    r = SetImageLut(bitmap, 0, 256, out.get());
  }
  if (r != VKIP_OK) return r;
  if (flags & VKIP_VOI_SETRANGE) {
    bitmap->minSample = static_cast<int32_t>(tmin);
    bitmap->maxSample = static_cast<int32_t>(tmax);
  }
  bitmap->lutLowBit = bitmap->lowestBit;
  bitmap->lutHighBit = bitmap->highestBit;
  return VKIP_OK;
}

VKIP_API(int) V_ConvertBitmapSignedToUnsigned(BitmapRecord* bitmap, int type, uint32_t flags) {
  VKIP_TRY(vkip::CheckReserved(flags));
  return ConvertSignedToUnsigned(bitmap, type, 1);
}

VKIP_API(int) V_ConvertBitmapUnsignedToSigned(BitmapRecord* bitmap, int type) {
  return ConvertUnsignedToSigned(bitmap, type, 1);
}

VKIP_API(int) V_GetLinearVOILUT(BitmapRecord* bitmap, double* centre, double* width, uint32_t) {
  return GetLinearVoiLut(bitmap, centre, width);
}
