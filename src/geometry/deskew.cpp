// The deskew export and the classic engine.
//
// The classic engine measures the skew on the page itself. Each row y is
// paired with the rows y - 23 .. y + 23, column x of row y with column
// x + 128 of the other row, and every offset d collects how well the two
// rows agree: on 1-bit pages the number of pairs that are both paper, on
// every other format the sum of the products of the two brightness values.
// Text lines falling by d rows over 128 columns make offset d agree best;
// the angle is atan(d / 128). A page on which no offset stands out (blank
// paper, all ink, too narrow for a single pair) has no skew to report: it
// gets 0 and is not rotated.
//
// Rows come in once each through a ring of 47 rows that moves by pointers.
// 1-bit rows stay packed and are combined eight bytes at a time; all other
// formats are reduced to one brightness byte a pixel when they are read.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"
#include "vkipcore_skewrows.h"
#include "vkipcore_utils.h"

const int32_t SkewAngleTable[24] = {0,   45,  90,  134, 179, 224, 268, 313, 358, 402, 447, 491,
                                    536, 580, 624, 668, 713, 757, 800, 844, 888, 932, 975, 1019};

namespace {

using vkip::ScopedBlock;
using vkip_skew::RowForm;
using vkip_skew::SkewRowDecoder;
using vkip_skew::SetupSkewRowDecoder;
using vkip_skew::InkCount;
using vkip_skew::ScoreBrightness;

constexpr int kReach = 23;         // rows above and below the scored row
constexpr int kColumnShift = 128;  // columns between the paired pixels

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline int PopCount64(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

// 1-bit rows are kept in ink form (a set bit is ink). Over the pairs of
// two rows, paper-paper pairs = pairs - ink of A - ink of B + ink-ink
// pairs, so a row pair costs only the words of A that hold ink: blank
// stretches of the scored row cost nothing, whatever the offset.
//
// A packed ring slot: the ink count of the row's B range (bytes 16 on),
// then the row.
constexpr size_t kSlotHeader = vkip_skew::kSkewSlotHeader;

// The ink-ink pairs of the scored row (its ink words `a`, the indexes of
// those that are not empty) against every row of the ring, added to `both`.
__attribute__((target_clones("popcnt", "default")))
void AddInkPairs(const uint64_t* a, const int32_t* used, int usedCount, uint8_t* const* ring, uint64_t* both) {
  for (int k = 0; k < kSkewRingRows; ++k) {
    const uint8_t* b = ring[k] + kSlotHeader + kColumnShift / 8;
    uint64_t n = 0;
    for (int u = 0; u < usedCount; ++u) {
      const int32_t j = used[u];
      n += static_cast<uint64_t>(__builtin_popcountll(a[j] & Load64(b + 8 * static_cast<size_t>(j))));
    }
    both[k] += n;
  }
}

int RotatePage(BitmapRecord* page, int32_t angle, uint32_t kind, uint32_t fill, uint32_t flags) {
  const float cx = static_cast<float>(page->pixelWidth * 0.5), cy = static_cast<float>(page->pixelHeight * 0.5);
  if ((flags & DESKEW_FAST_MASK) == DESKEW_FAST_ROTATE && page->bitDepth == 1)
    return FastLossyRotateWithProgress(page, angle, kind, fill, 67, 100, cx, cy);
  return RotateImageWithProgress(page, angle, kind, fill, 67, 100, cx, cy);
}

}  // namespace

namespace vkip_skew {

int SetupSkewRowDecoder(BitmapRecord* page, SkewRowDecoder& dec, bool& whiteIsZero) {
  dec.bits = page->bitDepth;
  dec.order = page->channelOrder;
  dec.width = page->pixelWidth;
  switch (dec.bits) {
    case 1: dec.form = RowForm::Packed; break;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 12: case 24: case 32: case 48: case 64:
      dec.form = RowForm::Brightness;
      break;
    case 16: dec.form = RowForm::Brightness; break;
    default: dec.form = RowForm::None; break;
  }
  if (dec.bits == 12 || (dec.bits == 16 && dec.order == 2)) {
    const bool useLut = page->lutEntries != nullptr && page->lutCount != 0 && (page->stateFlags & VKB_STATE_DISPLAYWIN);
    int used = 0;
    VKIP_TRY(GetGrayMapping(dec.bits, useLut ? dec.bits : 8, page->lowestBit, page->highestBit, &used, &dec.mask,
                            &dec.shift));
    const size_t entries = static_cast<size_t>(dec.mask) + 1;
    dec.deepMapBlock.reset(VK_ALLOC(entries, 1));
    if (!dec.deepMapBlock) return VKIP_ERR_FAIL;
    uint8_t* deepMap = dec.deepMapBlock.get();
    for (size_t v = 0; v < entries; ++v) {
      if (useLut) {
        const RGBQUAD& q = page->lutEntries[std::min<size_t>(v, page->lutCount - 1)];
        deepMap[v] = Brightness(q.rgbRed, q.rgbGreen, q.rgbBlue);
      } else {
        deepMap[v] = static_cast<uint8_t>(dec.mask < 255 ? (v * 255 / dec.mask) & 0xFFFF : v);
      }
    }
    dec.deepMap = deepMap;
  }

  // Palettes of 1 to 8 bits, read through a palette handle.
  whiteIsZero = false;
  if (dec.bits >= 1 && dec.bits <= 8) {
    void* handle = CreatePaletteHandle(page);
    if (handle == nullptr) return VKIP_ERR_FAIL;
    RGBQUAD entries[256] = {};
    // A page without palette entries shows the handle's grey ramp.
    const uint32_t count = page->paletteCount ? page->paletteCount : (1u << dec.bits);
    const int got = GetPaletteHandleEntries(handle, 0, std::min<uint32_t>(count, 256), entries);
    TrackResource(VKB_TRACK_GDI, handle, __LINE__, __FILE__);
    DeleteTrackedObject(handle, __LINE__, __FILE__);
    if (got < 0 || static_cast<uint32_t>(got) != count) return VKIP_ERR_NOBITMAP;
    if (dec.bits == 1) {
      const uint8_t b0 = Brightness(entries[0].rgbRed, entries[0].rgbGreen, entries[0].rgbBlue);
      const uint8_t b1 = Brightness(entries[1].rgbRed, entries[1].rgbGreen, entries[1].rgbBlue);
      whiteIsZero = b1 < b0;
    } else {
      for (uint32_t i = 0; i < count; ++i)
        dec.paletteMap[i] = Brightness(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue);
    }
  }

  return VKIP_OK;
}

uint64_t InkCount(const uint8_t* p, int32_t units, uint8_t partialMask) {
  uint64_t n = 0;
  int32_t j = 0;
  for (; j + 8 <= units; j += 8) n += PopCount64(Load64(p + j));
  for (; j < units; ++j) n += PopCount64(p[j]);
  if (partialMask) n += PopCount64(p[j] & partialMask);
  return n;
}

// Products of the brightness of a and of b, pixel by pixel, in units of
// 255 x 255 (the remainder of each row dropped). Sixteen pixels a step in
// 32-bit lanes, which hold the sums of up to 4096 steps.
uint64_t ScoreBrightness(const uint8_t* a, const uint8_t* bb, int32_t pairs) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t sum = 0;
  int32_t x = 0;
  while (x + 16 <= pairs) {
    const int32_t end = std::min(pairs, x + 16 * 4096);
    __m128i acc = zero;
    for (; x + 16 <= end; x += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bb + x));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum += static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
  }
  for (; x < pairs; ++x) sum += static_cast<uint32_t>(a[x]) * bb[x];
  return sum / 65025u;
}

int ReadSkewRow(BitmapRecord* page, const SkewRowDecoder& dec, bool whiteIsZero, const PackedPairs& pairs,
                int32_t row, uint8_t* slot, uint8_t* line) {
  if (dec.form == RowForm::Packed) {
    uint8_t* bits = slot + kSkewSlotHeader;
    const int rr = ReadImageRow(page, bits, row, page->rowStride);
    if (rr != VKIP_OK) return rr;
    if (!whiteIsZero)
      for (int32_t j = 0; j < page->rowStride; ++j) bits[j] = static_cast<uint8_t>(~bits[j]);
    const uint64_t ink = pairs.exist ? InkCount(bits + pairs.shiftBytes, pairs.units, pairs.partialMask) : 0;
    std::memcpy(slot, &ink, sizeof ink);
    return rr;
  }
  const int rr = ReadImageRow(page, line, row, page->rowStride);
  if (rr == VKIP_OK && dec.form == RowForm::Brightness) dec.Decode(line, slot);
  return rr;
}

int CollectInkWords(const uint8_t* slot, const PackedPairs& pairs, uint64_t* words, int32_t wordCount,
                    int32_t* used, uint64_t* ink) {
  const uint8_t* bits = slot + kSkewSlotHeader;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
  std::memcpy(bytes, bits, static_cast<size_t>(pairs.units));
  if (pairs.partialMask) bytes[pairs.units] = static_cast<uint8_t>(bits[pairs.units] & pairs.partialMask);
  *ink = 0;
  int count = 0;
  for (int32_t j = 0; j < wordCount; ++j)
    if (words[j] != 0) {
      used[count++] = j;
      *ink += static_cast<uint64_t>(PopCount64(words[j]));
    }
  return count;
}

}  // namespace vkip_skew

void RotateRowRing(uint8_t** ring) {
  uint8_t* first = ring[0];
  std::memmove(ring, ring + 1, sizeof(uint8_t*) * (kSkewRingRows - 1));
  ring[kSkewRingRows - 1] = first;
}

int DetectSkewAngle(BitmapRecord* page, int32_t* angleOut) {
  if (page == nullptr || !(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  const int32_t W = page->pixelWidth, H = page->pixelHeight;

  vkip::ScopedRowReader reader;
  VKIP_TRY(reader.Open(page, 2));

  SkewRowDecoder dec;
  bool whiteIsZero = false;
  VKIP_TRY(SetupSkewRowDecoder(page, dec, whiteIsZero));
  const bool pairsExist = W > kColumnShift;
  const int32_t units = pairsExist ? (W - kColumnShift) >> 3 : 0;
  const int partialBits = pairsExist ? (W - kColumnShift) & 7 : 0;
  const uint8_t partialMask = partialBits ? static_cast<uint8_t>(0xFF << (8 - partialBits)) : 0;

  // The ring: packed rows for 1 bit, brightness rows otherwise, with room
  // for the 8-byte reads past the pairs.
  const size_t stride = static_cast<size_t>(page->rowStride);
  const size_t slot = (dec.form == RowForm::Packed ? kSlotHeader + stride : static_cast<size_t>(W)) + 16;
  // The scored row's ink as words (its pairs only), and which words hold ink.
  const int32_t inkWords = (units + 1 + 7) / 8;
  ScopedBlock<uint64_t> inkA;
  ScopedBlock<int32_t> used;
  if (dec.form == RowForm::Packed) {
    inkA.reset(VK_ALLOC_ZEROED(static_cast<size_t>(inkWords) + 1, sizeof(uint64_t)));
    used.reset(VK_ALLOC(static_cast<size_t>(inkWords) + 1, sizeof(int32_t)));
    if (!inkA || !used) return VKIP_ERR_FAIL;
  }
  ScopedBlock<uint8_t> ringBlock(VK_ALLOC_ZEROED(slot * kSkewRingRows, 1));
  if (!ringBlock) return VKIP_ERR_FAIL;
  ScopedBlock<uint8_t> line;
  if (dec.form != RowForm::Packed) {
    line.reset(VK_ALLOC(stride + 16, 1));
    if (!line) return VKIP_ERR_FAIL;
    std::memset(line.get(), 0, stride + 16);
  }
  uint8_t* ring[kSkewRingRows];
  for (int k = 0; k < kSkewRingRows; ++k) ring[k] = ringBlock.get() + slot * k;
  reader.reset();

  int r = BeginImageAccess(page, 0);
  if (r != VKIP_OK) return r;
  vkip_skew::PackedPairs packedPairs;
  packedPairs.shiftBytes = kColumnShift / 8;
  packedPairs.units = units;
  packedPairs.partialMask = partialMask;
  packedPairs.exist = pairsExist;
  auto readRow = [&](int32_t row, uint8_t* into) {
    return vkip_skew::ReadSkewRow(page, dec, whiteIsZero, packedPairs, row, into, line.get());
  };
  for (int32_t row = 0; row < 2 * kReach; ++row) {
    r = readRow(row, ring[row + 1]);
    if (r < 1) return EndImageAccess(page, 0, r);
  }

  uint64_t score[kSkewRingRows] = {};
  const uint64_t pairBits = static_cast<uint64_t>(units) * 8 + static_cast<uint64_t>(partialBits);
  const bool scoring = pairsExist && dec.form != RowForm::None;
  const int32_t pairs = pairsExist ? W - kColumnShift : 0;
  for (int32_t y = kReach; y <= H - kReach - 1; ++y) {
    RotateRowRing(ring);
    r = readRow(y + kReach, ring[kSkewRingRows - 1]);
    if (r < 1) return EndImageAccess(page, 0, r);
    if (!scoring) continue;
    const uint8_t* a = ring[kReach];
    if (dec.form == RowForm::Packed) {
      uint64_t inkOfA = 0;
      const int usedCount = vkip_skew::CollectInkWords(a, packedPairs, inkA.get(), inkWords, used.get(), &inkOfA);
      uint64_t both[kSkewRingRows] = {};
      if (usedCount > 0) AddInkPairs(inkA.get(), used.get(), usedCount, ring, both);
      for (int k = 0; k < kSkewRingRows; ++k) {
        uint64_t inkB;
        std::memcpy(&inkB, ring[k], sizeof inkB);
        score[k] += pairBits - inkOfA - inkB + both[k];
      }
    } else {
      for (int k = 0; k < kSkewRingRows; ++k) score[k] += ScoreBrightness(a, ring[k] + kColumnShift, pairs);
    }
  }

  // The best offset must stand out: a maximum shared by several offsets
  // (flat scores on blank paper) or no score at all is no evidence of skew.
  uint64_t best = 0;
  int bestK = -1, ties = 0;
  for (int k = 0; k < kSkewRingRows; ++k) {
    if (score[k] > best) {
      best = score[k];
      bestK = k;
      ties = 1;
    } else if (score[k] == best && best > 0) {
      ++ties;
    }
  }
  const int d = (bestK >= 0 && ties == 1) ? bestK - kReach : 0;
  int32_t angle = d >= 0 ? SkewAngleTable[d] : -SkewAngleTable[-d];
  // Offset d > 0: stored lines falling towards the right.
  angle = ShownTurnForStoredSkew(angle, page->viewCode);
  if (angleOut) *angleOut = angle;
  return EndImageAccess(page, 0, VKIP_OK);
}

int ClassicDeskewAutoFill(BitmapRecord* page, int32_t* angleOut, uint32_t flags) {
  if (!vkip::IsAcceptedRecordSize(page->recordSize)) return VKIP_ERR_SIZE;
  ScopedBlock<uint64_t> bins(VK_ALLOC(256, sizeof(uint64_t)));
  if (!bins) return VKIP_ERR_FAIL;
  int32_t angle = 0;
  VKIP_TRY(DetectSkewAngle(page, &angle));
  if (angleOut) *angleOut = angle;
  uint32_t fill = 0;
  if (angle != 0) VKIP_TRY(PageBackgroundFill(page, bins.get(), 34, 66, &fill));
  if ((flags & DESKEW_MEASURE_MASK) == 1) return VKIP_OK;
  return RotatePage(page, angle, DeskewRotationKind(flags), fill, flags);
}

int ClassicDeskew(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags) {
  if (!vkip::IsAcceptedRecordSize(page->recordSize)) return VKIP_ERR_SIZE;
  const uint32_t kind = DeskewRotationKind(flags);
  const bool colour = page->bitDepth == 24;

  // A colour page is measured on a binarized 1-bit copy, in the measuring
  // form of the flags; the page itself is rotated at the end.
  vkip::WorkingBitmap copy;
  BitmapRecord* measured = page;
  uint32_t measureFlags = flags;
  if (colour) {
    if (!(page->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
    if (copy.Duplicate(page) != VKIP_OK) return VKIP_ERR_FAIL;
    if (V_IntModAutoDocumentBinarization(copy.get(), 0, 0, 0) != VKIP_OK) return VKIP_ERR_FAIL;
    if (ChangeBitsPerPixel(copy.get(), copy.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0) != VKIP_OK)
      return VKIP_ERR_FAIL;
    measured = copy.get();
    // Measure only: the copy is never turned (it is freed right after).
    measureFlags = (flags & ~static_cast<uint32_t>(DESKEW_MEASURE_MASK)) | 1u;
  }

  int32_t angle = 0;
  int r;
  if ((flags & DESKEW_FILL_MASK) == DESKEW_AUTO_FILL) {
    r = ClassicDeskewAutoFill(measured, &angle, measureFlags);
  } else {
    r = DetectSkewAngle(measured, &angle);
    if (r != VKIP_OK) {
      angle = 0;
    } else if (angle != 0 && (measureFlags & DESKEW_MEASURE_MASK) != 1) {
      r = RotatePage(measured, angle, kind, fillColour, measureFlags);
    }
  }
  if (angleOut) *angleOut = angle;

  if (!colour) return r;
  copy.reset();
  if (r != VKIP_OK) return r;
  if ((flags & 1u) || angle == 0) return VKIP_OK;
  const uint32_t corners = (flags & DESKEW_AUTO_FILL) ? 0xFFFFFFu : fillColour;
  return RotateImage(page, angle, kind, corners);
}

VKIP_API(int) V_DeskewBitmap(BitmapRecord* bitmap, int32_t* angleOut, uint32_t fillColour, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0, true}));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (flags & DESKEW_DOCUMENT_SELECT) flags |= DESKEW_DOCUMENT;
  if (!(flags & DESKEW_DOCUMENT)) return ClassicDeskew(bitmap, angleOut, fillColour, flags);

  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.StartProgress(false));
  VKIP_FRAME_TRY(frame, frame.Report(0));
  int r;
  {
    vkip::CallbackMute mute;
    r = DocumentDeskew(bitmap, angleOut, fillColour, flags);
  }
  if (r != VKIP_OK) return frame.Finish(r);
  return frame.Finish(frame.Report(100));
}
