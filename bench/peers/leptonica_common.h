// Conversions between our raw page buffers and the peer's images, shared by
// the bench/peers/leptonica_*.cpp files. It includes the peer's headers, so
// only those files may include it.
#ifndef VKIP_BENCH_PEER_LEPTONICA_COMMON_H
#define VKIP_BENCH_PEER_LEPTONICA_COMMON_H

#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>

namespace peer_leptonica {

// The peer's image behind one of the opaque slots the peer classes keep.
inline PIX* P(void* p) { return static_cast<PIX*>(p); }

// Destroys the image held in `slot` (if any) and keeps `pix` instead.
inline void Replace(void*& slot, PIX* pix) {
  PIX* old = P(slot);
  pixDestroy(&old);
  slot = pix;
}

// An 8-bit peer image from grey rows `stride` bytes apart.
PIX* PixFromGray(const std::uint8_t* src, int width, int height, int stride);

// A 32-bit peer image from 24-bit B, G, R rows `stride` bytes apart.
PIX* PixFromBgr(const std::uint8_t* src, int width, int height, int stride);

// A 1-bit peer image from packed rows, most significant bit first. The peer
// sets its bit where the source bit is 0 when `inkIsZero`, where it is 1
// otherwise. Null when the peer cannot make the image.
PIX* PixFromPacked(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero);

// A 1-bit peer image's pixels as 8-bit samples: 0 where the peer's bit is set
// (ink), 255 elsewhere.
void BinaryToSamples(PIX* pix, int width, int height, std::uint8_t* dst, int stride);

}  // namespace peer_leptonica

#endif
