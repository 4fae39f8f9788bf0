// Bitmap record life: creation, copies, crops and release of the data.
#include "vkbase.h"
#include "vkbase_internal.h"

#include <cstring>

using vkb::RecordBytes;
using vkb::RowStore;

namespace {

// Creates, copies, crops, converts and releases bitmap records whose pixels lie either in one
// block or in a row store with one block per row. AllocStorage and FreeStorage handle both
// layouts, and RowAddress hides the difference from the copying code. Creating, duplicating and
// cropping build a temporary record and hand it over through store as the last step, so a failure
// leaves the destination as it was. The allocated flag marks a record whose blocks FreeImageData
// may release. Shallow copies share those blocks, so only one of the copies may be freed.
bool supportedDepth(int32_t bits) {
  return (bits >= 1 && bits <= 8) || bits == 12 || bits == 16 || bits == 24 || bits == 32 ||
         bits == 48 || bits == 64;
}

void defaultPalette(RGBQUAD* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Spreads the entries evenly from 0 to 255: with 16 entries, entry 5 is 85; with 2 they are 0
    // and 255.
    BYTE v = static_cast<BYTE>(n > 1 ? (i * 255u) / (n - 1) : 0);
    p[i] = RGBQUAD{v, v, v, 0};
  }
}

// A palette of 1 << bits entries: a copy of src (clamped to its block when it
// is a heap block; missing entries zero) or the default ramp.
int makePalette(BitmapRecord* b, const RGBQUAD* src, uint32_t srcCount) {
  // Cleared before any return, so depths above 8 succeed without a palette and a failed allocation
  // leaves no stale pointer.
  b->paletteEntries = nullptr;
  b->paletteCount = 0;
  if (b->bitDepth < 1 || b->bitDepth > 8) return VKB_OK;
  uint32_t n = 1u << b->bitDepth;
  auto* p = static_cast<RGBQUAD*>(VK_ALLOC_ZEROED(n, sizeof(RGBQUAD)));
  if (!p) return VKB_ERR_FAIL;
  if (src) {
    uint32_t have = n;
    // A non-zero block size limits the copy: a 40-byte block holds 10 entries, so a 4-bit palette
    // gets those and 6 zero ones. When the size is zero, src must hold n entries unless srcCount
    // gives fewer.
    size_t block = vkb::BlockSize(src);
    if (block) have = static_cast<uint32_t>(block / sizeof(RGBQUAD));
    if (srcCount && srcCount < have) have = srcCount;
    if (have > n) have = n;
    std::memcpy(p, src, have * sizeof(RGBQUAD));
  } else {
    defaultPalette(p, n);
  }
  b->paletteEntries = p;
  b->paletteCount = n;
  return VKB_OK;
}

template <typename T>
T* copyBlock(const T* src, size_t count) {
  // Null is returned both for nothing to copy and for a failed allocation, so callers test the
  // source first to tell the two apart.
  if (!src || !count) return nullptr;
  auto* p = static_cast<T*>(VK_ALLOC(count, sizeof(T)));
  if (p) std::memcpy(p, src, count * sizeof(T));
  return p;
}

void freeOwned(BitmapRecord* b) {
  vkb::FreeStorage(b);
  VK_FREE(b->paletteEntries);
  b->paletteEntries = nullptr;
  b->paletteCount = 0;
  VK_FREE(b->lutEntries);
  b->lutEntries = nullptr;
  b->lutCount = 0;
  // The older record layout has no room for these fields, so they are touched only when the record
  // has them.
  if (vkb::HasLut16(b)) {
    VK_FREE(b->lut16Entries);
    b->lut16Entries = nullptr;
    b->lut16Count = 0;
  }
  FreeRegionRunList(b->regionRuns);
  b->regionRuns = nullptr;
  // With the allocated flag gone, a second FreeImageData on this record does nothing.
  b->stateFlags &= ~(VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE | VKB_STATE_ROWMASK);
  b->accessDepth = 0;
}

// Copies the owned blocks of src (palette, tables, run list) into t, which
// holds a shallow copy of src. On failure nothing stays allocated.
int deepCopyTables(BitmapRecord* t, const BitmapRecord* src, bool withRegion) {
  // t still holds the pointers of src. Without this reset, the failure path would free blocks that
  // belong to src.
  t->paletteEntries = nullptr;
  t->lutEntries = nullptr;
  t->lut16Entries = nullptr;
  t->regionRuns = nullptr;
  if (src->paletteEntries && src->paletteCount) {
    t->paletteEntries = copyBlock(src->paletteEntries, src->paletteCount);
    if (!t->paletteEntries) goto fail;
  } else {
    t->paletteCount = 0;
  }
  if (src->lutEntries && src->lutCount) {
    t->lutEntries = copyBlock(src->lutEntries, src->lutCount);
    if (!t->lutEntries) goto fail;
  } else {
    t->lutCount = 0;
  }
  if (vkb::HasLut16(src) && src->lut16Entries && src->lut16Count) {
    // Each counted entry takes four elements of the array.
    t->lut16Entries = copyBlock(src->lut16Entries, static_cast<size_t>(src->lut16Count) * 4);
    if (!t->lut16Entries) goto fail;
  } else {
    t->lut16Count = vkb::HasLut16(src) ? 0 : t->lut16Count;
  }
  if (withRegion && src->regionRuns) {
    t->regionRuns = DuplicateRunList(src->regionRuns);
    if (!t->regionRuns) goto fail;
  }
  return VKB_OK;
fail:
  // The run list is copied last, so a failure never leaves one to release. Pixel storage is not
  // touched here and stays the caller's job.
  VK_FREE(t->paletteEntries);
  VK_FREE(t->lutEntries);
  VK_FREE(t->lut16Entries);
  t->paletteEntries = nullptr;
  t->lutEntries = nullptr;
  t->lut16Entries = nullptr;
  return VKB_ERR_FAIL;
}

// Writes the first `size` bytes of t over dst. The only word of dst that is
// looked at is its size: a record that says it has the older layout gets no
// more than that, whatever size the caller passed.
void store(BitmapRecord* dst, BitmapRecord* t, uint32_t size) {
  if (dst->recordSize == VKB_BITMAP_RECORD_SIZE_OLD) size = VKB_BITMAP_RECORD_SIZE_OLD;
  // Set before the copy, so dst ends up stating how many bytes it really received.
  t->recordSize = size;
  if (size < VKB_BITMAP_RECORD_SIZE) {
    VK_FREE(t->lut16Entries);  // an older record has no place for it
    t->lut16Entries = nullptr;
  }
  // Blocks that dst pointed to are not released here; CropImageCopy therefore frees the record
  // itself when it crops in place.
  std::memcpy(dst, t, size);
}

int validSource(const BitmapRecord* src) {
  if (!src) return VKB_ERR_NOBITMAP;
  // Callers use recordSize as a byte count for memcpy, so it must be one of the known sizes before
  // anything is copied.
  if (!RecordBytes(src->recordSize)) return VKB_ERR_SIZE;
  if (!vkb::HasData(src)) return VKB_ERR_NOBITMAP;
  return VKB_OK;
}

}  // namespace

namespace vkb {

uint8_t* RowAddress(const BitmapRecord* b, int32_t y) {
  if (y < 0 || y >= b->pixelHeight) return nullptr;
  if (IsRowStoreData(b)) {
    auto* rs = static_cast<RowStore*>(b->storage);
    // The row store's own count is checked as well as the height, so the pointer array is never
    // read past its end.
    return y < rs->rows ? rs->row[y] : nullptr;
  }
  // pixelData is the fallback for a record that has pixels but no storage pointer.
  uint8_t* base = b->storage ? static_cast<uint8_t*>(b->storage) : b->pixelData;
  if (!base) return nullptr;
  // Widening before the multiplication keeps the offset of large images from overflowing 32 bits.
  return base + static_cast<size_t>(y) * static_cast<size_t>(b->rowStride);
}

int AllocStorage(BitmapRecord* b, uint32_t kind, bool zeroed) {
  if (b->pixelWidth < 1 || b->pixelHeight < 1 || b->rowStride < 1) return VKB_ERR_PARAM;
  size_t stride = static_cast<size_t>(b->rowStride);
  size_t rows = static_cast<size_t>(b->pixelHeight);
  // Tests by division, because the product itself could wrap around. rows is at least 1 here.
  if (stride > SIZE_MAX / rows) return VKB_ERR_FAIL;
  b->memoryKind = kind;
  b->dataBytes = stride * rows;
  // Flags of an earlier layout are dropped first; each branch sets its own once its memory is
  // complete.
  b->stateFlags &= ~(VKB_STATE_ADDRESSABLE | VKB_STATE_ROWMASK);
  if (kind == VKB_KIND_ROWSTORE) {
    auto* rs = static_cast<RowStore*>(VK_ALLOC_ZEROED(1, sizeof(RowStore)));
    if (!rs) return VKB_ERR_FAIL;
    rs->row = static_cast<uint8_t**>(VK_ALLOC_ZEROED(rows, sizeof(uint8_t*)));
    if (!rs->row) {
      VK_FREE(rs);
      return VKB_ERR_FAIL;
    }
    rs->magic = kRowStoreMagic;
    rs->rowBytes = stride;
    for (size_t y = 0; y < rows; ++y) {
      rs->row[y] = static_cast<uint8_t*>(zeroed ? VK_ALLOC_ZEROED(stride, 1) : VK_ALLOC(stride, 1));
      if (!rs->row[y]) {
        // Only the rows obtained so far are counted, so FreeStorage releases just those: a failure
        // at y=3 frees rows 0 to 2.
        rs->rows = static_cast<int32_t>(y);
        b->storage = rs;
        FreeStorage(b);
        return VKB_ERR_FAIL;
      }
    }
    rs->rows = static_cast<int32_t>(rows);
    b->storage = rs;
    // Separate rows have no common base address, so users must go through RowAddress.
    b->pixelData = nullptr;
    b->stateFlags |= VKB_STATE_ALLOCATED | VKB_STATE_ROWSTORE3;
    return VKB_OK;
  }
  void* p = zeroed ? VK_ALLOC_ZEROED(b->dataBytes, 1) : VK_ALLOC(b->dataBytes, 1);
  if (!p) return VKB_ERR_FAIL;
  b->storage = p;
  b->pixelData = static_cast<uint8_t*>(p);
  b->stateFlags |= VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE;
  return VKB_OK;
}

void FreeStorage(BitmapRecord* b) {
  if (b->storage) {
    if (IsRowStoreData(b)) {
      auto* rs = static_cast<RowStore*>(b->storage);
      // Rows go first, then the array that holds their addresses, then the header that holds the
      // array.
      for (int32_t y = 0; y < rs->rows; ++y) VK_FREE(rs->row[y]);
      VK_FREE(rs->row);
      rs->magic = 0;
      VK_FREE(rs);
    } else {
      VK_FREE(b->storage);
    }
  }
  // The flags are not changed here, so a caller that keeps the record must clear the allocated
  // bits itself.
  b->storage = nullptr;
  b->pixelData = nullptr;
  b->dataBytes = 0;
}

}  // namespace vkb

extern "C" {

VKB_EXPORT int VkbValidRecordSize(uint32_t size) { return RecordBytes(size) != 0; }

VKB_EXPORT int32_t VkbRowStride(int32_t width, int32_t bits) {
  if (width < 0 || bits < 0) return -1;
  // Rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, which round up to
  // 8 words, or 32 bytes. The product is formed in 64 bits so that it cannot overflow.
  int64_t s = ((static_cast<int64_t>(width) * bits + 31) / 32) * 4;
  // A stride that does not fit in 32 bits is reported as -1, and callers treat that as a bad
  // parameter.
  return s > INT32_MAX ? -1 : static_cast<int32_t>(s);
}

VKB_EXPORT int VkbIsAddressable(const BitmapRecord* b) {
  // Both flags must be set together, with no row-store flag and a usable pointer; only then can
  // rows be reached by adding the stride to pixelData.
  return b && (b->stateFlags & (VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE)) ==
                  (VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE) &&
         !(b->stateFlags & VKB_STATE_ROWMASK) && b->pixelData;
}

VKB_EXPORT int PrepareImageRecord(BitmapRecord* bmp, uint32_t size, int32_t width, int32_t height,
                                  int32_t bits) {
  if (!bmp) return VKB_ERR_NULL;
  if (!RecordBytes(size)) return VKB_ERR_SIZE;
  // Zero is accepted because this call only describes an image; AllocImageData later insists on
  // real dimensions and a supported depth.
  if (width < 0 || height < 0 || bits < 0) return VKB_ERR_PARAM;
  int32_t stride = VkbRowStride(width, bits);
  if (stride < 0) return VKB_ERR_PARAM;
  BitmapRecord t;
  std::memset(&t, 0, sizeof t);
  t.pixelWidth = width;
  t.pixelHeight = height;
  t.bitDepth = bits;
  t.rowStride = stride;
  t.viewCode = 1;
  t.highestBit = -1;
  // Depths 9 to 16 get order 2, which the 16-bit pixel code treats as greyscale; 24 and above get
  // order 1, blue first; the others get 0.
  t.channelOrder = bits > 8 && bits <= 16 ? 2 : (bits >= 24 ? 1 : 0);
  store(bmp, &t, size);
  return VKB_OK;
}

VKB_EXPORT int AllocImageData(BitmapRecord* bmp, uint32_t memoryKind) {
  if (!bmp) return VKB_ERR_NULL;
  if (!RecordBytes(bmp->recordSize)) return VKB_ERR_SIZE;
  // A record that already owns data is refused, since replacing its storage pointer would lose the
  // block.
  if (bmp->stateFlags & VKB_STATE_ALLOCATED) return VKB_ERR_PARAM;
  if (!supportedDepth(bmp->bitDepth)) return VKB_ERR_DEPTH;
  int32_t stride = VkbRowStride(bmp->pixelWidth, bmp->bitDepth);
  if (stride < 1 || bmp->pixelHeight < 1) return VKB_ERR_PARAM;
  // The stride is always computed afresh, so a value set by the caller has no effect.
  bmp->rowStride = stride;
  bmp->storage = nullptr;
  bmp->accessDepth = 0;
  int r = vkb::AllocStorage(bmp, memoryKind);
  if (r != VKB_OK) return r;
  // A palette already attached to the record is kept; only a missing one is replaced by the grey
  // ramp.
  if (bmp->bitDepth <= 8 && !bmp->paletteEntries) {
    r = makePalette(bmp, nullptr, 0);
    if (r != VKB_OK) {
      vkb::FreeStorage(bmp);
      // FreeStorage leaves the flags alone, so they are undone here; otherwise the record would
      // still claim to own data.
      bmp->stateFlags &= ~(VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE | VKB_STATE_ROWMASK);
      return r;
    }
  }
  return VKB_OK;
}

VKB_EXPORT int CreateImage(BitmapRecord* bmp, uint32_t size, uint32_t memoryKind, int32_t width,
                           int32_t height, int32_t bits, int32_t order, const RGBQUAD* palette,
                           int32_t view, const void* data, size_t dataSize) {
  if (!bmp) return VKB_ERR_NULL;
  if (!RecordBytes(size)) return VKB_ERR_SIZE;
  if (bits == 0) bits = 8;
  if (!supportedDepth(bits)) return VKB_ERR_DEPTH;
  if (width < 1 || height < 1) return VKB_ERR_PARAM;
  int32_t stride = VkbRowStride(width, bits);
  if (stride < 1) return VKB_ERR_PARAM;
  BitmapRecord t;
  std::memset(&t, 0, sizeof t);
  t.recordSize = size;
  t.pixelWidth = width;
  t.pixelHeight = height;
  t.bitDepth = bits;
  t.rowStride = stride;
  t.viewCode = view;
  t.channelOrder = order;
  t.highestBit = -1;
  int r = vkb::AllocStorage(&t, memoryKind);
  if (r != VKB_OK) return r;
  // A srcCount of zero means that only the block size, where known, and the depth limit how much
  // of the palette is read.
  r = makePalette(&t, palette, 0);
  if (r != VKB_OK) {
    vkb::FreeStorage(&t);
    return r;
  }
  if (data && dataSize) {
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Input rows must be spaced at the padded stride, 32 bytes for 10 pixels of 24 bits. Copying
    // stops when the data runs out, even in the middle of a row, and any surplus is ignored.
    for (int32_t y = 0; y < height && dataSize; ++y) {
      size_t n = dataSize < static_cast<size_t>(stride) ? dataSize : static_cast<size_t>(stride);
      std::memcpy(vkb::RowAddress(&t, y), src, n);
      src += n;
      dataSize -= n;
    }
  }
  store(bmp, &t, size);
  return VKB_OK;
}

VKB_EXPORT int CreateScaledImage(BitmapRecord* dst, const BitmapRecord* model, uint32_t size,
                                 int32_t width, int32_t height, int32_t bits, uint32_t flags) {
  (void)flags;
  if (!dst || !model) return VKB_ERR_NULL;
  if (!RecordBytes(size) || !RecordBytes(model->recordSize)) return VKB_ERR_SIZE;
  if (bits == 0) bits = model->bitDepth;
  bool sameDepth = bits == model->bitDepth;
  // A model that uses a row store in any form gets a row store again; every other kind becomes
  // conventional memory.
  uint32_t kind = (model->stateFlags & (VKB_STATE_ROWSTORE1 | VKB_STATE_ROWSTORE3)) ||
                          model->memoryKind == VKB_KIND_ROWSTORE
                      ? VKB_KIND_ROWSTORE
                      : VKB_KIND_CONVENTIONAL;
  // Palette indexes keep their meaning only at the same depth, so a changed depth gets the default
  // grey ramp.
  const RGBQUAD* pal = sameDepth ? model->paletteEntries : nullptr;
  BitmapRecord t;
  int r = CreateImage(&t, VKB_BITMAP_RECORD_SIZE, kind, width, height, bits, model->channelOrder,
                      nullptr, model->viewCode, nullptr, 0);
  if (r != VKB_OK) return r;
  if (pal && t.paletteEntries) {
    // Copies no more than either palette holds; entries the model lacks keep the ramp that
    // CreateImage put there.
    uint32_t n = model->paletteCount < t.paletteCount ? model->paletteCount : t.paletteCount;
    std::memcpy(t.paletteEntries, pal, n * sizeof(RGBQUAD));
  }
  t.dpiX = model->dpiX;
  t.dpiY = model->dpiY;
  // Bit positions and sample limits refer to the model's depth, so they are carried over only when
  // it is unchanged.
  if (sameDepth) {
    t.lowestBit = model->lowestBit;
    t.highestBit = model->highestBit;
    t.minSample = model->minSample;
    t.maxSample = model->maxSample;
    t.stateFlags |= model->stateFlags & VKB_STATE_SIGNED;
  }
  store(dst, &t, size);
  return VKB_OK;
}

VKB_EXPORT int InitImageDefaults(BitmapRecord* bmp) {
  if (!bmp) return VKB_ERR_NULL;
  // Codes outside 1 to 8 are replaced by 1; valid ones are kept.
  if (bmp->viewCode < 1 || bmp->viewCode > 8) bmp->viewCode = 1;
  bmp->highestBit = -1;
  // A 1-bit palette is overwritten in place with black for 0 and white for 1.
  if (bmp->bitDepth == 1 && bmp->paletteEntries && bmp->paletteCount >= 2) {
    bmp->paletteEntries[0] = RGBQUAD{0, 0, 0, 0};
    bmp->paletteEntries[1] = RGBQUAD{255, 255, 255, 0};
  }
  return VKB_OK;
}

VKB_EXPORT int CopyImageSettings(BitmapRecord* dst, const BitmapRecord* src) {
  if (!dst || !src) return VKB_ERR_NULL;
  dst->viewCode = src->viewCode;
  dst->dpiX = src->dpiX;
  dst->dpiY = src->dpiY;
  return VKB_OK;
}

VKB_EXPORT int CopyImageFormatInfo(BitmapRecord* dst, const BitmapRecord* src) {
  if (!dst || !src) return VKB_ERR_NULL;
  dst->channelOrder = src->channelOrder;
  // With different depths, only the channel order and the display-window flag are taken over.
  if (dst->bitDepth == src->bitDepth) {
    dst->lowestBit = src->lowestBit;
    dst->highestBit = src->highestBit;
    dst->minSample = src->minSample;
    dst->maxSample = src->maxSample;
    // The bit is cleared before it is taken from src, so an unsigned source also removes the flag
    // from dst.
    dst->stateFlags = (dst->stateFlags & ~VKB_STATE_SIGNED) | (src->stateFlags & VKB_STATE_SIGNED);
    if (dst->bitDepth <= 8 && dst->paletteEntries && src->paletteEntries) {
      // Limited by the smaller palette; further entries of dst stay as they are.
      uint32_t n = src->paletteCount < dst->paletteCount ? src->paletteCount : dst->paletteCount;
      std::memcpy(dst->paletteEntries, src->paletteEntries, n * sizeof(RGBQUAD));
    }
  }
  dst->stateFlags = (dst->stateFlags & ~VKB_STATE_DISPLAYWIN) | (src->stateFlags & VKB_STATE_DISPLAYWIN);
  return VKB_OK;
}

VKB_EXPORT int DuplicateImage(BitmapRecord* dst, const BitmapRecord* src, uint32_t size) {
  if (!dst) return VKB_ERR_NULL;
  if (!RecordBytes(size)) return VKB_ERR_SIZE;
  int r = validSource(src);
  if (r != VKB_OK) return r;
  BitmapRecord t;
  std::memset(&t, 0, sizeof t);
  // Only the bytes the source really has are read; for an older record the remaining fields of t
  // stay zero.
  std::memcpy(&t, src, src->recordSize);
  // Detached from src at once, so that releasing t after a failure cannot free the source's
  // pixels.
  t.storage = nullptr;
  t.pixelData = nullptr;
  t.accessDepth = 0;
  t.stateFlags &= ~(VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE | VKB_STATE_ROWMASK);
  // Every stored byte of every row is copied over: no zero-fill first.
  r = vkb::AllocStorage(&t, src->memoryKind, false);
  if (r != VKB_OK) return r;
  // In row bands: a large copy also touches its new pages on several cores.
  size_t n = static_cast<size_t>(src->rowStride);
  // Each band writes only its own rows of the new image, so the bands need no locking.
  VkbForEachRowBand(src->pixelHeight, VkbRowBandCount(src->pixelHeight, src->rowStride, 1),
                    [&](int, int top, int bottom) {
    for (int32_t y = top; y < bottom; ++y) std::memcpy(vkb::RowAddress(&t, y), vkb::RowAddress(src, y), n);
  });
  r = deepCopyTables(&t, src, true);
  // deepCopyTables has already released its own blocks on failure, so only the pixels are left to
  // free.
  if (r != VKB_OK) {
    vkb::FreeStorage(&t);
    return r;
  }
  store(dst, &t, size);
  return VKB_OK;
}

VKB_EXPORT int CropImageCopy(BitmapRecord* dst, const BitmapRecord* src, uint32_t size, int32_t left,
                             int32_t top, int32_t width, int32_t height) {
  if (!dst) return VKB_ERR_NULL;
  if (!RecordBytes(size)) return VKB_ERR_SIZE;
  int r = validSource(src);
  if (r != VKB_OK) return r;
  if (width < 1 || height < 1) return VKB_ERR_PARAM;
  // The edges are computed in 64 bits so that left + width cannot overflow. With left=-5, width=20
  // and an image 10 wide, the edges -5..15 clip to 0..10.
  int64_t l = left, t0 = top, rr = static_cast<int64_t>(left) + width, bb = static_cast<int64_t>(top) + height;
  if (l < 0) l = 0;
  if (t0 < 0) t0 = 0;
  if (rr > src->pixelWidth) rr = src->pixelWidth;
  if (bb > src->pixelHeight) bb = src->pixelHeight;
  // A crop entirely outside the image is an error, not an empty result.
  if (l >= rr || t0 >= bb) return VKB_ERR_PARAM;
  const int32_t cl = static_cast<int32_t>(l), ct = static_cast<int32_t>(t0);
  const int32_t cw = static_cast<int32_t>(rr - l), ch = static_cast<int32_t>(bb - t0);
  const int32_t bits = src->bitDepth;

  BitmapRecord t;
  std::memset(&t, 0, sizeof t);
  std::memcpy(&t, src, src->recordSize);
  t.storage = nullptr;
  t.pixelData = nullptr;
  t.accessDepth = 0;
  t.pixelWidth = cw;
  t.pixelHeight = ch;
  // The narrower row gets its own padded stride, so source and target rows generally differ in
  // length.
  t.rowStride = VkbRowStride(cw, bits);
  t.stateFlags &= ~(VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE | VKB_STATE_ROWMASK);
  r = vkb::AllocStorage(&t, src->memoryKind);
  if (r != VKB_OK) return r;
  VkbForEachRowBand(ch, VkbRowBandCount(ch, t.rowStride, 1), [&](int, int top, int bottom) {
    for (int32_t y = top; y < bottom; ++y) {
      const uint8_t* s = vkb::RowAddress(src, ct + y);
      uint8_t* d = vkb::RowAddress(&t, y);
      // Whole-byte pixels can be copied as a run from an offset. Otherwise the crop may begin
      // inside a byte, as with cl=3 at 1 bit, so samples are moved one at a time.
      if (bits % 8 == 0) {
        size_t bpp = static_cast<size_t>(bits / 8);
        std::memcpy(d, s + cl * bpp, cw * bpp);
      } else {
        for (int32_t x = 0; x < cw; ++x) vkb::PutSample(d, x, bits, vkb::SampleAt(s, cl + x, bits));
      }
    }
  });
  // The run list is left out here because it has to be clipped to the crop rather than copied
  // whole.
  r = deepCopyTables(&t, src, false);
  if (r == VKB_OK && src->regionRuns) {
    t.regionRuns = vkb::ClipRunList(src->regionRuns, cl, ct, cw, ch);
    // At this point the new record owns its pixels and copied tables, so all of them are released,
    // not just the storage.
    if (!t.regionRuns) {
      BitmapRecord tmp = t;
      tmp.recordSize = src->recordSize;
      freeOwned(&tmp);
      return VKB_ERR_FAIL;
    }
  }
  if (r != VKB_OK) {
    vkb::FreeStorage(&t);
    return r;
  }
  // When cropping in place, the old blocks are freed only now: the new image is complete, and
  // store is about to overwrite the last pointers to them.
  if (dst == src) freeOwned(dst);
  store(dst, &t, size);
  return VKB_OK;
}

VKB_EXPORT int CopyImageData(BitmapRecord* dst, const BitmapRecord* src) {
  int r = validSource(src);
  if (r != VKB_OK) return r;
  r = validSource(dst);
  if (r != VKB_OK) return r;
  if (dst->pixelWidth != src->pixelWidth || dst->pixelHeight != src->pixelHeight ||
      dst->bitDepth != src->bitDepth)
    return VKB_ERR_PARAM;
  if (dst == src) return VKB_OK;
  // Equal width and depth do not guarantee equal strides, so the shorter one bounds the copy.
  // memmove allows for records that share pixel memory.
  size_t n = static_cast<size_t>(src->rowStride < dst->rowStride ? src->rowStride : dst->rowStride);
  for (int32_t y = 0; y < src->pixelHeight; ++y)
    std::memmove(vkb::RowAddress(dst, y), vkb::RowAddress(src, y), n);
  return VKB_OK;
}

VKB_EXPORT int CopyImageRecord(BitmapRecord* dst, const BitmapRecord* src, uint32_t size) {
  if (!dst || !src) return VKB_ERR_NULL;
  if (!RecordBytes(size) || !RecordBytes(src->recordSize)) return VKB_ERR_SIZE;
  // The copy is limited by the size passed in, the source's size and, for a destination marked as
  // older, the old layout.
  uint32_t n = size;
  if (src->recordSize < n) n = src->recordSize;
  if (dst->recordSize == VKB_BITMAP_RECORD_SIZE_OLD && n > VKB_BITMAP_RECORD_SIZE_OLD)
    n = VKB_BITMAP_RECORD_SIZE_OLD;
  // This is a shallow copy: both records then point at the same blocks. With dst equal to src only
  // recordSize changes.
  if (dst != src) std::memmove(dst, src, n);
  dst->recordSize = n;
  return VKB_OK;
}

VKB_EXPORT int FreeImageData(BitmapRecord* bmp) {
  if (!bmp) return VKB_ERR_NOBITMAP;
  // A record without the flag is left entirely alone, including any palette or tables it points
  // to.
  if (!(bmp->stateFlags & VKB_STATE_ALLOCATED)) return VKB_OK;
  freeOwned(bmp);
  return VKB_OK;
}

VKB_EXPORT int FreeImageDataWithFlags(BitmapRecord* bmp, uint32_t flags) {
  (void)flags;
  return FreeImageData(bmp);
}

VKB_EXPORT int MarkImageChanged(BitmapRecord* bmp) { return bmp ? VKB_OK : VKB_ERR_NOBITMAP; }

VKB_EXPORT int QueryImageState(const BitmapRecord* bmp, uint32_t* value, void* reserved3,
                               void* reserved4, void* reserved5, void* reserved6, void* reserved7) {
  (void)reserved3;
  (void)reserved4;
  (void)reserved5;
  (void)reserved6;
  (void)reserved7;
  if (!bmp) return VKB_ERR_NOBITMAP;
  // A memoryKind of zero is reported as conventional, so callers need not handle an unset kind.
  if (!value) return VKB_ERR_NULL;
  *value = bmp->memoryKind ? bmp->memoryKind : VKB_KIND_CONVENTIONAL;
  return VKB_OK;
}

VKB_EXPORT int MakeImageConventional(BitmapRecord* bmp) {
  int r = validSource(bmp);
  if (r != VKB_OK) return r;
  // Data already in one block needs no copy; only the flags, the pointer and the kind are brought
  // into line.
  if (!vkb::IsRowStoreData(bmp)) {
    bmp->stateFlags = (bmp->stateFlags & ~VKB_STATE_ROWMASK) | VKB_STATE_ADDRESSABLE;
    if (bmp->storage) bmp->pixelData = static_cast<uint8_t*>(bmp->storage);
    if (bmp->memoryKind == VKB_KIND_ROWSTORE) bmp->memoryKind = VKB_KIND_CONVENTIONAL;
    return VKB_OK;
  }
  // The new block is built in a copy with its storage detached, so bmp still has its rows if the
  // allocation fails.
  BitmapRecord t = *bmp;
  t.storage = nullptr;
  r = vkb::AllocStorage(&t, VKB_KIND_CONVENTIONAL);
  if (r != VKB_OK) return VKB_ERR_FAIL;
  for (int32_t y = 0; y < bmp->pixelHeight; ++y)
    std::memcpy(vkb::RowAddress(&t, y), vkb::RowAddress(bmp, y), static_cast<size_t>(bmp->rowStride));
  // The old rows are released only after the last one has been copied.
  vkb::FreeStorage(bmp);
  // Only storage fields are taken from t; the palette, tables and run list were never duplicated
  // and stay with bmp.
  bmp->storage = t.storage;
  bmp->pixelData = t.pixelData;
  bmp->dataBytes = t.dataBytes;
  bmp->memoryKind = VKB_KIND_CONVENTIONAL;
  bmp->stateFlags = (t.stateFlags & ~VKB_STATE_ROWMASK) | VKB_STATE_ALLOCATED | VKB_STATE_ADDRESSABLE;
  return VKB_OK;
}

VKB_EXPORT int PrepareImageStorage(BitmapRecord* bmp, uint32_t flags) {
  (void)flags;
  return bmp ? VKB_OK : VKB_ERR_NOBITMAP;
}

}  // extern "C"
