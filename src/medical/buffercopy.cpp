// Whole-bitmap copies between a bitmap's stored rows and one flat buffer.
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_medical.h"

int CopyBitmapToBuffer(BitmapRecord* bitmap, uint8_t* buffer) {
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  BeginImageAccess(bitmap, 0);
  int result = VKIP_OK;
  for (int y = 0; y < bitmap->pixelHeight; ++y) {
    uint8_t* row = buffer + static_cast<size_t>(y) * stride;
    const int r = ReadImageRow(bitmap, row, y, bitmap->rowStride);
    if (r != VKIP_OK) {
      // A failed read must not pass for data: the row stays zero and the
      // caller learns the code.
      std::memset(row, 0, stride);
      result = r < 0 ? r : VKIP_ERR_FAIL;
      break;
    }
  }
  EndImageAccess(bitmap, 1, 1);
  return result;
}

int CopyBufferToBitmap(BitmapRecord* bitmap, const uint8_t* buffer) {
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  BeginImageAccess(bitmap, 0);
  int result = VKIP_OK;
  for (int y = 0; y < bitmap->pixelHeight; ++y) {
    const int r = WriteImageRow(bitmap, buffer + static_cast<size_t>(y) * stride, y, bitmap->rowStride);
    if (r != VKIP_OK) {
      result = r < 0 ? r : VKIP_ERR_FAIL;
      break;
    }
  }
  EndImageAccess(bitmap, 1, 1);
  return result;
}
