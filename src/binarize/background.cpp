// Background removal helpers: byte inversion.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"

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
