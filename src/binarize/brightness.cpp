// Brightness detection: the mean grey level of a page.
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "vkipcore.h"
#include "vkipcore_quality.h"

namespace {

// Sum of n bytes.
uint64_t SumBytes(const uint8_t* p, size_t n) {
  __m128i acc = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  // _mm_sad_epu8 against zero adds up each 8-byte half into its own 64-bit lane, at most 8 * 255 =
  // 2040 a time, so bytes need no widening and the lanes have ample headroom.
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)),
                                           _mm_add_epi64(_mm_sad_epu8(c, zero), _mm_sad_epu8(d, zero))));
  }
  // With n = 100 the loop above takes 64 bytes, this one 32 and the scalar tail the last 4, so no
  // load reaches past p + n.
  for (; i + 16 <= n; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  uint64_t sum = lanes[0] + lanes[1];
  for (; i < n; ++i) sum += p[i];
  return sum;
}

}  // namespace

// Divides the byte sum of all rows by the pixel count; *level is written only on success.
VKIP_API(int) V_BrightnessDetection(BitmapRecord* bitmap, float* level, int flags) {
  if (bitmap == nullptr || level == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(flags)));
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  VKIP_TRY(vkip::CheckRecordSize(bitmap));

  // 8-bit grey is measured as it is; everything else (palette colour
  // included) on a grey copy.
  BitmapRecord* work = bitmap;
  // Declared outside the branch because work may point to it until the function returns.
  vkip::WorkingBitmap copy;
  if (!(bitmap->bitDepth == 8 && IsGrayImage(bitmap))) {
    VKIP_TRY(copy.Duplicate(bitmap));
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
    work = copy.get();
  }
  const int width = work->pixelWidth, height = work->pixelHeight;
  // The sum is 64 bits wide whatever the page size.
  uint64_t sum = 0;
  BeginImageAccess(work, 0);
  if (vkip::IsAddressable(work)) {
    for (int y = 0; y < height; ++y)
      sum += SumBytes(work->pixelData + static_cast<size_t>(y) * work->rowStride, static_cast<size_t>(width));
  } else {
    // The buffer holds a full stride, but only width bytes are summed, which keeps row padding out
    // of the mean.
    vkip::ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(work->rowStride), 1));
    if (!row) return EndImageAccess(work, 1, VKIP_ERR_FAIL);
    for (int y = 0; y < height; ++y) {
      const int r = ReadImageRow(work, row.get(), y, work->rowStride);
      // Leaving here still closes the access bracket; a positive code other than VKIP_OK becomes
      // VKIP_ERR_FAIL.
      if (r != VKIP_OK) return EndImageAccess(work, 1, r < 0 ? r : VKIP_ERR_FAIL);
      sum += SumBytes(row.get(), static_cast<size_t>(width));
    }
  }
  EndImageAccess(work, 1, 1);
  // Widened before multiplying: 50000 x 50000 is 2.5e9, beyond a 32-bit int.
  const double pixels = static_cast<double>(static_cast<int64_t>(width) * height);
  *level = pixels > 0 ? static_cast<float>(static_cast<double>(sum) / pixels) : 0.0f;
  return VKIP_OK;
}
