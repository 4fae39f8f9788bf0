// Helpers shared by the kernel's own sources (not installed).
#ifndef VKBASE_INTERNAL_H
#define VKBASE_INTERNAL_H

#include "vkbase.h"

#include <cstddef>
#include <cstdint>

namespace vkb {

// Byte size of a live heap block, 0 when the pointer is not one.
size_t BlockSize(const void* block);

// Storage of a row-store bitmap: rows allocated one by one, never contiguous.
struct RowStore {
  uint32_t magic;
  int32_t rows;
  size_t rowBytes;
  uint8_t** row;
};
constexpr uint32_t kRowStoreMagic = 0x52535431u;

inline bool IsRowStoreData(const BitmapRecord* b) {
  return b->memoryKind == VKB_KIND_ROWSTORE && b->storage &&
         static_cast<const RowStore*>(b->storage)->magic == kRowStoreMagic;
}

// Data present: allocated, with the kernel's storage or (for a record that
// wraps memory of its own) an addressable pixelData.
inline bool HasData(const BitmapRecord* b) {
  return b && (b->stateFlags & VKB_STATE_ALLOCATED) && (b->storage || b->pixelData);
}

// The bytes a record of this size field covers (0 when the size is refused).
inline size_t RecordBytes(uint32_t size) {
  return (size == VKB_BITMAP_RECORD_SIZE || size == VKB_BITMAP_RECORD_SIZE_OLD) ? size : 0;
}
inline bool HasLut16(const BitmapRecord* b) { return b->recordSize == VKB_BITMAP_RECORD_SIZE; }

// Start of stored row y (both storage kinds), null when there is none.
uint8_t* RowAddress(const BitmapRecord* b, int32_t y);

// Allocates zero-filled storage of the record's geometry in the given kind and
// sets storage, dataBytes, pixelData, memoryKind and the state flags.
// Pixel storage of the record's size; zeroed unless the caller overwrites
// every stored byte itself (a copy).
int AllocStorage(BitmapRecord* b, uint32_t kind, bool zeroed = true);
void FreeStorage(BitmapRecord* b);

// Sample x of a packed row of `bits` per sample: 12-bit samples packed two in
// three bytes (low byte first), the other depths below 8 most significant
// bits first; a sample may straddle two bytes.
inline uint32_t SampleAt(const uint8_t* row, int32_t x, int32_t bits) {
  if (bits == 12) {
    size_t off = static_cast<size_t>(x) + x / 2;
    uint32_t w = row[off] | (static_cast<uint32_t>(row[off + 1]) << 8);
    return (x & 1) ? (w >> 4) : (w & 0xFFF);
  }
  size_t bitpos = static_cast<size_t>(x) * bits;
  size_t byte = bitpos >> 3;
  int off = static_cast<int>(bitpos & 7);
  uint32_t v = static_cast<uint32_t>(row[byte]) << 8;
  if (off + bits > 8) v |= row[byte + 1];
  return (v >> (16 - off - bits)) & ((1u << bits) - 1);
}

// Writes sample x of such a row, keeping the bits around it.
inline void PutSample(uint8_t* row, int32_t x, int32_t bits, uint32_t s) {
  if (bits == 12) {
    size_t off = static_cast<size_t>(x) + x / 2;
    uint32_t w = row[off] | (static_cast<uint32_t>(row[off + 1]) << 8);
    if (x & 1) w = (w & 0x000F) | ((s & 0xFFF) << 4);
    else w = (w & 0xF000) | (s & 0xFFF);
    row[off] = static_cast<uint8_t>(w);
    row[off + 1] = static_cast<uint8_t>(w >> 8);
    return;
  }
  size_t bitpos = static_cast<size_t>(x) * bits;
  size_t byte = bitpos >> 3;
  int off = static_cast<int>(bitpos & 7);
  uint32_t mask = ((1u << bits) - 1) << (16 - off - bits);
  bool straddle = off + bits > 8;
  uint32_t v = static_cast<uint32_t>(row[byte]) << 8;
  if (straddle) v |= row[byte + 1];
  v = (v & ~mask) | ((s << (16 - off - bits)) & mask);
  row[byte] = static_cast<uint8_t>(v >> 8);
  if (straddle) row[byte + 1] = static_cast<uint8_t>(v);
}

}  // namespace vkb

#endif

namespace vkb {
// The part of a run list inside [left, left + width) x [top, top + height),
// moved by (-left, -top); null on failure (an empty result is an empty list).
RunList* ClipRunList(const RunList* list, int32_t left, int32_t top, int32_t width, int32_t height);
// Runs of row y: count of values (2 per run) and their address.
uint32_t RunListRow(const RunList* list, int32_t y, const int32_t** values);
// Test hook: false makes nearest-neighbour rotation take the per-pixel loop
// for every depth and grey bilinear rotation its scalar rows (default true:
// the block-moving and vector rows where they apply).
void SetRotateFastRows(bool enabled);
// Test hook: false makes 1-bit nearest resizing and 1-bit quarter turns
// take the per-pixel loops (default true: the byte and block paths).
void SetBitPlaneFastPaths(bool enabled);
}  // namespace vkb
