// The sample view of a bitmap and whole-image row handling.
#include "pixutil_internal.h"

namespace vkp {

// Validates a bitmap record into a Layout and moves the bitmap's stored rows to and from memory.
// GetLayout has to return 1 before the rest is used, because the row and plane code sizes its
// buffers from the stride, height and channels it fills in. StoreRows compares new rows with the
// copy that StoredImage::Load took earlier and uses that same copy to undo a failed write.
// LoadPlane16 keeps no stored bytes, decoding row by row into 16-bit samples.
int GetLayout(const BitmapRecord* bmp, Layout* L) {
  if (!bmp) return VKB_ERR_NULL;
  // The record size is checked before any other field is read.
  if (!VkbValidRecordSize(bmp->recordSize)) return VKB_ERR_SIZE;
  if (!(bmp->stateFlags & VKB_STATE_ALLOCATED)) return VKB_ERR_NOTALLOC;
  if (bmp->channelOrder == 2 && bmp->bitDepth == 32) return VKB_ERR_ORDER32;
  if (bmp->pixelWidth < 1 || bmp->pixelHeight < 1 || bmp->rowStride < 1) return VKB_ERR_PARAM;
  const int d = bmp->bitDepth;
  L->width = bmp->pixelWidth;
  L->height = bmp->pixelHeight;
  L->depth = d;
  L->order = bmp->channelOrder;
  L->stride = bmp->rowStride;
  L->isSigned = (bmp->stateFlags & VKB_STATE_SIGNED) != 0;
  L->indexed = false;
  L->paletteCount = 0;
  if (d >= 1 && d <= 8) {
    // Compared in bits, since pixels may share a byte: 10 pixels of 1 bit need 10 bits, so a
    // stride of 1 is refused and 2 passes.
    if (static_cast<long>(L->width) * d > static_cast<long>(L->stride) * 8) return VKB_ERR_PARAM;
    L->maxv = 255;
    L->channels = 1;
    if (bmp->channelOrder != 2 && bmp->paletteEntries && bmp->paletteCount > 0) {
      L->indexed = true;
      int n = static_cast<int>(bmp->paletteCount);
      // A d-bit index reaches at most 2^d entries; the cap also keeps the copy inside
      // palette[256].
      if (n > (1 << d)) n = 1 << d;
      L->paletteCount = n;
      bool grey = true;
      for (int i = 0; i < n; ++i) {
        L->palette[i] = bmp->paletteEntries[i];
        if (L->palette[i].rgbBlue != L->palette[i].rgbGreen || L->palette[i].rgbGreen != L->palette[i].rgbRed) grey = false;
      }
      L->channels = grey ? 1 : 3;
      if (grey) {
        for (int g = 0; g < 256; ++g) {
          int best = 0, bestDist = 1 << 30;
          for (int i = 0; i < n; ++i) {
            int dd = L->palette[i].rgbRed - g;
            if (dd < 0) dd = -dd;
            // Strict comparison leaves a tie with the lowest index.
            if (dd < bestDist) { bestDist = dd; best = i; }
          }
          L->nearestGrey[g] = static_cast<uint8_t>(best);
        }
      }
    }
    return 1;
  }
  long bytesNeeded;
  switch (d) {
    // Two 12-bit pixels share three bytes, rounded up for an odd width: 5 pixels need (15 + 1) / 2
    // = 8 bytes.
    case 12: L->channels = 1; L->maxv = 4095; bytesNeeded = (static_cast<long>(L->width) * 3 + 1) / 2; break;
    case 16:
      L->channels = bmp->channelOrder == 2 ? 1 : 3;
      L->maxv = bmp->channelOrder == 2 ? 65535 : 255;
      bytesNeeded = 2L * L->width;
      break;
    case 24: case 32: L->channels = 3; L->maxv = 255; bytesNeeded = static_cast<long>(L->width) * (d / 8); break;
    case 48: case 64: L->channels = 3; L->maxv = 65535; bytesNeeded = static_cast<long>(L->width) * (d / 8); break;
    default: return VKB_ERR_DEPTH;
  }
  if (bytesNeeded > L->stride) return VKB_ERR_PARAM;
  return 1;
}

// Compares squared distances, with -1 meaning nothing seen yet. The lowest index wins a tie, and
// an empty palette gives 0.
int NearestPaletteIndex(const Layout& L, int b, int g, int r) {
  int best = 0;
  long bestDist = -1;
  for (int i = 0; i < L.paletteCount; ++i) {
    long db = L.palette[i].rgbBlue - b, dg = L.palette[i].rgbGreen - g, dr = L.palette[i].rgbRed - r;
    long dist = db * db + dg * dg + dr * dr;
    if (bestDist < 0 || dist < bestDist) {
      bestDist = dist;
      best = i;
      if (dist == 0) break;
    }
  }
  return best;
}

int ReadStoredRow(const BitmapRecord* bmp, uint8_t* buf, int y) {
  int r = ReadImageRow(bmp, buf, y, bmp->rowStride);
  // Zero becomes VKB_ERR_FAIL and negative codes pass through, so callers need only test for 1.
  return r >= 1 ? 1 : (r == 0 ? VKB_ERR_FAIL : r);
}

int WriteStoredRow(BitmapRecord* bmp, const uint8_t* buf, int y) {
  int r = WriteImageRow(bmp, buf, y, bmp->rowStride);
  return r >= 1 ? 1 : (r == 0 ? VKB_ERR_FAIL : r);
}

int StoredImage::Load(const BitmapRecord* bmp) {
  if (!rows.alloc(static_cast<size_t>(L.stride) * L.height)) return VKB_ERR_FAIL;
  for (int y = 0; y < L.height; ++y) {
    int r = ReadStoredRow(bmp, Row(y), y);
    if (r != 1) return r;
  }
  return 1;
}

int StoreRows(BitmapRecord* bmp, const StoredImage& orig, const uint8_t* newRows) {
  const size_t stride = static_cast<size_t>(orig.L.stride);
  for (int y = 0; y < orig.L.height; ++y) {
    const uint8_t* row = newRows + stride * y;
    // The whole stride is compared, padding included, and identical rows are not written.
    if (std::memcmp(row, orig.rows.p + stride * y, stride) == 0) continue;
    int r = WriteStoredRow(bmp, row, y);
    if (r != 1) {
      // Put back the rows already written so that a failure changes nothing.
      for (int k = 0; k < y; ++k) WriteStoredRow(bmp, orig.rows.p + stride * k, k);
      return r;
    }
  }
  return 1;
}

int LoadPlane16(const BitmapRecord* bmp, const Layout& L, Buf<uint16_t>* plane) {
  // Plane rows are packed without stride padding: 5 pixels of 3 channels take 15 samples.
  const size_t rowSamples = static_cast<size_t>(L.width) * L.channels;
  Buf<uint8_t> row;
  if (!row.alloc(static_cast<size_t>(L.stride) + 8) || !plane->alloc(rowSamples * L.height)) return VKB_ERR_FAIL;
  for (int y = 0; y < L.height; ++y) {
    int r = ReadStoredRow(bmp, row.p, y);
    if (r != 1) return r;
    // The single row buffer is reused, so each row is decoded before the next read.
    DecodeRow<uint16_t>(L, row.p, 0, L.width, plane->p + rowSamples * y);
  }
  return 1;
}

}  // namespace vkp
