// OpenCV's QR-code localisation followed by a perspective warp to a square,
// seen through raw buffers only.
#ifndef VKIP_BENCH_PEER_OPENCV_QR_H
#define VKIP_BENCH_PEER_OPENCV_QR_H

#include <cstdint>

namespace peer_opencv {

// QRCodeDetector::detect on an 8-bit page, then getPerspectiveTransform of
// the four corners found onto a side x side square and warpPerspective
// (INTER_LINEAR) into dst (side x side, rows dstride bytes apart). False
// when no code is found.
bool QrDetectAndWarp(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int side,
                     int dstride);

}  // namespace peer_opencv

#endif
