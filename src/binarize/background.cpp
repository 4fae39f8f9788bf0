// Background removal: an exponential tone curve through a pivot level,
// built for the bitmap's own range of used-bit values and applied by table;
// and the byte inversion helper.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"

VKIP_API(int) InvertBitmapData(uint8_t* bytes, int32_t length) {
  if (length <= 0) return VKIP_OK;
  if (bytes == nullptr) return VKIP_ERR_NULL;
  const size_t n = static_cast<size_t>(length);
  const size_t blocks = n - n % 64;
  // Blocks of 64 bytes as eight 64-bit words (unaligned access through
  // memcpy), the rest one byte at a time.
  for (size_t i = 0; i < blocks; i += 64)
    for (size_t j = 0; j < 64; j += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + i + j, 8);
      w = ~w;
      std::memcpy(bytes + i + j, &w, 8);
    }
  for (size_t i = blocks; i < n; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
  return VKIP_OK;
}

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

// The used bits of the samples: value v = (raw >> low) & mask.
struct UsedBits {
  int depth, low, high;
  uint32_t mask;
};

// Raw sample x of a row of the reader's sample form (bytes for 8-bit data,
// 12-bit data in the top 12 bits of a word, 16-bit words).
inline uint32_t RawSample(const void* row, int x, int depth) {
  if (depth == 8) return static_cast<const uint8_t*>(row)[x];
  const uint16_t w = static_cast<const uint16_t*>(row)[x];
  return depth == 12 ? w >> 4u : w;
}
inline void SetRawSample(void* row, int x, int depth, uint32_t v) {
  if (depth == 8) static_cast<uint8_t*>(row)[x] = static_cast<uint8_t>(v);
  else static_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(depth == 12 ? v << 4 : v);
}

// Directly addressable 8- and 16-bit data are worked in place through
// pixelData; everything else (packed 12-bit rows, row stores) row by row.
bool Direct(const BitmapRecord* b) { return vkip::IsAddressable(b) && b->bitDepth != 12; }

// Calls work(row, y) for every stored row of directly addressable data,
// inside one data access.
template <class Work>
int ForEachDirectRow(BitmapRecord* b, Work work) {
  VKIP_TRY(BeginImageAccess(b, 0));
  if (!b->pixelData) return EndImageAccess(b, 1, VKIP_ERR_FAIL);
  for (int y = 0; y < b->pixelHeight; ++y) work(b->pixelData + static_cast<size_t>(y) * b->rowStride);
  return EndImageAccess(b, 1, VKIP_OK);
}

// Smallest and largest used-bit value of the whole bitmap.
int ScanUsedRange(BitmapRecord* b, const UsedBits& u, uint32_t* lo, uint32_t* hi) {
  if (Direct(b)) {
    uint32_t mn = 0xFFFFFFFFu, mx = 0;
    const int W = b->pixelWidth;
    const int r = ForEachDirectRow(b, [&](uint8_t* row) {
      if (u.depth == 8) {
        for (int x = 0; x < W; ++x) {
          const uint32_t v = (uint32_t{row[x]} >> u.low) & u.mask;
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
      } else {
        const uint16_t* w = reinterpret_cast<const uint16_t*>(row);
        for (int x = 0; x < W; ++x) {
          const uint32_t v = (uint32_t{w[x]} >> u.low) & u.mask;
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
      }
    });
    *lo = mn;
    *hi = mx;
    return r;
  }
  ScopedRowReader reader;
  VKIP_TRY(reader.Open(b, VKP_MODE_SAMPLES));
  ScopedBlock<uint8_t> row(AllocRowBuffer(reader.get()));
  if (!row) return VKIP_ERR_FAIL;
  VKIP_TRY(SetupRowReader(reader.get()));
  uint32_t mn = 0xFFFFFFFFu, mx = 0;
  for (int y = 0; y < b->pixelHeight; ++y) {
    VKIP_TRY(ReadRow(reader.get(), row.get(), y, nullptr, nullptr));
    for (int x = 0; x < b->pixelWidth; ++x) {
      const uint32_t v = (RawSample(row.get(), x, u.depth) >> u.low) & u.mask;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    }
  }
  *lo = mn;
  *hi = mx;
  return VKIP_OK;
}

// Every sample's used-bit value v becomes map(v), written at bit 0 when
// atZero (the caller shifts it into place afterwards), else into the used
// bits with the other bits kept. Row by row, so every storage kind works.
template <class Map>
int MapUsedBits(BitmapRecord* b, const UsedBits& u, bool atZero, Map map) {
  const uint32_t keep = atZero ? 0u : ~(u.mask << u.low);
  const int shift = atZero ? 0 : u.low;
  if (Direct(b)) {
    const int W = b->pixelWidth;
    // Whole bytes go through a byte table.
    uint8_t bytes[256];
    if (u.depth == 8)
      for (uint32_t v = 0; v < 256; ++v) bytes[v] = static_cast<uint8_t>(map(v));
    return ForEachDirectRow(b, [&](uint8_t* row) {
      if (u.depth == 8 && u.low == 0 && u.mask == 0xFF) {
        for (int x = 0; x < W; ++x) row[x] = bytes[row[x]];
      } else if (u.depth == 8) {
        for (int x = 0; x < W; ++x)
          row[x] = static_cast<uint8_t>((row[x] & keep) | ((map((uint32_t{row[x]} >> u.low) & u.mask) & u.mask) << shift));
      } else {
        uint16_t* w = reinterpret_cast<uint16_t*>(row);
        for (int x = 0; x < W; ++x)
          w[x] = static_cast<uint16_t>((w[x] & keep) | ((map((uint32_t{w[x]} >> u.low) & u.mask) & u.mask) << shift));
      }
    });
  }
  ScopedRowReader reader;
  VKIP_TRY(reader.Open(b, VKP_MODE_SAMPLES));
  ScopedBlock<uint8_t> row(AllocRowBuffer(reader.get()));
  if (!row) return VKIP_ERR_FAIL;
  VKIP_TRY(SetupRowReader(reader.get()));
  for (int y = 0; y < b->pixelHeight; ++y) {
    VKIP_TRY(ReadRow(reader.get(), row.get(), y, nullptr, nullptr));
    for (int x = 0; x < b->pixelWidth; ++x) {
      const uint32_t raw = RawSample(row.get(), x, u.depth);
      const uint32_t v = map((raw >> u.low) & u.mask) & u.mask;
      SetRawSample(row.get(), x, u.depth, atZero ? v : ((raw & ~(u.mask << u.low)) | (v << u.low)));
    }
    VKIP_TRY(WriteRow(reader.get(), row.get(), y, nullptr, 0));
  }
  return VKIP_OK;
}

// The display tables of a bitmap as they were, put back when a later step
// fails (the installers free the tables they replace).
class DisplayTablesBackup {
 public:
  explicit DisplayTablesBackup(BitmapRecord* b) : b_(b) {}
  ~DisplayTablesBackup() {
    if (lut8_) VK_FREE(lut8_);
    if (lut16_) VK_FREE(lut16_);
  }
  DisplayTablesBackup(const DisplayTablesBackup&) = delete;
  DisplayTablesBackup& operator=(const DisplayTablesBackup&) = delete;

  int Save() {
    has16_ = b_->recordSize == VKIP_BITMAP_RECORD_SIZE;
    count_ = b_->lutCount;
    count16_ = has16_ ? b_->lut16Count : 0;
    low_ = b_->lutLowBit;
    high_ = b_->lutHighBit;
    flags_ = b_->stateFlags & VKB_STATE_DISPLAYWIN;
    if (b_->lutEntries && count_) {
      lut8_ = static_cast<RGBQUAD*>(VK_ALLOC(count_, sizeof(RGBQUAD)));
      if (!lut8_) return VKIP_ERR_FAIL;
      std::memcpy(lut8_, b_->lutEntries, count_ * sizeof(RGBQUAD));
    }
    const uint32_t n16 = count16_ ? count16_ : count_;
    if (has16_ && b_->lut16Entries && n16) {
      lut16_ = static_cast<uint16_t*>(VK_ALLOC(n16, 4 * sizeof(uint16_t)));
      if (!lut16_) return VKIP_ERR_FAIL;
      std::memcpy(lut16_, b_->lut16Entries, n16 * 4 * sizeof(uint16_t));
    }
    return VKIP_OK;
  }

  void Restore() {
    if (b_->lutEntries) VK_FREE(b_->lutEntries);
    b_->lutEntries = lut8_;
    lut8_ = nullptr;
    if (has16_) {
      if (b_->lut16Entries) VK_FREE(b_->lut16Entries);
      b_->lut16Entries = lut16_;
      lut16_ = nullptr;
      b_->lut16Count = count16_;
    }
    b_->lutCount = count_;
    b_->lutLowBit = low_;
    b_->lutHighBit = high_;
    b_->stateFlags = (b_->stateFlags & ~VKB_STATE_DISPLAYWIN) | flags_;
  }

 private:
  BitmapRecord* b_;
  bool has16_ = false;
  uint32_t count_ = 0, count16_ = 0, flags_ = 0;
  int32_t low_ = 0, high_ = 0;
  RGBQUAD* lut8_ = nullptr;
  uint16_t* lut16_ = nullptr;
};

}  // namespace

VKIP_API(int) V_RemoveBackground(BitmapRecord* bitmap, BackgroundOptions* options, uint32_t) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0}));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  vkip::FixHighBit(bitmap);
  const int D = bitmap->bitDepth;
  if ((D != 8 && D != 12 && D != 16) || !IsGrayImage(bitmap)) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckNotNull(options));
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  UsedBits u;
  u.depth = D;
  u.low = std::max(0, bitmap->lowestBit);
  u.high = bitmap->highestBit > 0 ? bitmap->highestBit : D - 1;
  if (u.high < u.low || u.high >= D) return VKIP_ERR_PARAM;
  u.mask = (1u << (u.high - u.low + 1)) - 1u;
  // The curve needs its pivot inside the range: a pivot of 1000 or more
  // would put T at or past the top (a division by zero).
  const float pivot = std::trunc(0.92f * static_cast<float>(options->pivot));
  if (!(pivot <= 999.0f)) return VKIP_ERR_PARAM;
  // Repeated calls with one record use an ever smaller pivot.
  options->pivot = static_cast<uint32_t>(pivot);

  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  vkip::CallbackMute mute;
  VKIP_FRAME_TRY(f, f.ConvertSigned(bitmap, 0));
  uint32_t minimum = 0, maximum = 0;
  VKIP_FRAME_TRY(f, ScanUsedRange(bitmap, u, &minimum, &maximum));
  const uint32_t range = maximum - minimum;
  // One value throughout leaves the curve undefined: the bitmap stays.
  if (range == 0) return f.Finish(VKIP_OK);

  const float maxValue = static_cast<float>(u.mask);
  const float frange = static_cast<float>(range);
  const float s = 2.0f * frange > maxValue ? 0.5f * maxValue / frange : 1.0f;
  const float T = std::trunc(pivot * s * frange / 1000.0f);
  const float R = s * frange;
  const float k = static_cast<float>(std::log(static_cast<double>(std::min(2.5f * s * frange, maxValue) / R)) /
                                     static_cast<double>(R - T));
  ScopedBlock<float> table(VK_ALLOC(65536, sizeof(float)));
  if (!table) return f.Finish(VKIP_ERR_FAIL);
  for (uint32_t i = 0; i <= range; ++i) {
    const float fi = static_cast<float>(i);
    table[i] = static_cast<float>(std::exp(static_cast<double>((s * fi - T) * k))) * s * fi;
  }
  VKIP_FRAME_TRY(f, f.Report(30));

  // The table is indexed by the distance from the minimum: the scale s
  // already sits inside the curve (s x i), so that the top of the range
  // reaches min(2.5 R, maxValue) whatever s is.
  // One lookup per sample: the curve's rounded output for every value.
  const bool shiftBack = u.low > 0;
  ScopedBlock<uint16_t> lookup(VK_ALLOC(size_t{u.mask} + 1, sizeof(uint16_t)));
  if (!lookup) return f.Finish(VKIP_ERR_FAIL);
  for (uint32_t v = 0; v <= u.mask; ++v) {
    const float out = std::trunc(table[v >= minimum ? std::min(v - minimum, range) : 0] + 0.5f);
    lookup[v] = static_cast<uint16_t>(out <= 0 ? 0u : out >= maxValue ? u.mask : static_cast<uint32_t>(out));
  }
  table.reset();
  const uint16_t* l = lookup.get();
  VKIP_FRAME_TRY(f, MapUsedBits(bitmap, u, shiftBack, [l](uint32_t v) { return uint32_t{l[v]}; }));
  MarkImageChanged(bitmap);
  lookup.reset();
  VKIP_FRAME_TRY(f, f.Report(70));

  // The display window for the used bits, installed once the samples are
  // mapped; a failure of the shift below puts the old tables back.
  DisplayTablesBackup backup(bitmap);
  if (shiftBack) VKIP_FRAME_TRY(f, backup.Save());
  bitmap->stateFlags &= ~VKB_STATE_DISPLAYWIN;
  VKIP_FRAME_TRY(f, D == 8 ? SetWindowLevelLut8(bitmap, bitmap->lowestBit, bitmap->highestBit, nullptr, 0, 0)
                           : SetWindowLevelLut16(bitmap, bitmap->lowestBit, bitmap->highestBit, nullptr, 0, 0));
  // The values were written at bit 0: back up into the used bits.
  if (shiftBack) {
    const int r = V_ShiftBitmapData(bitmap, bitmap, 0, u.high - u.low, u.low, D, 0);
    if (r != VKIP_OK) {
      backup.Restore();
      return f.Finish(r);
    }
  }
  VKIP_TRY(f.Finish(VKIP_OK));
  return f.Report(80);
}
