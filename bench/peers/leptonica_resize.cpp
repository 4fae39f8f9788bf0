// Leptonica's scaling of 8-bit grey and 32-bit colour images.
#include "leptonica_resize.h"

#include "leptonica_common.h"

namespace peer_leptonica {

ScalePage::ScalePage(const std::uint8_t* src, int width, int height, int stride, int channels)
    : channels_(channels) {
  // Any channel count other than 3 is read as 8-bit grey.
  in_ = channels == 3 ? PixFromBgr(src, width, height, stride) : PixFromGray(src, width, height, stride);
}

ScalePage::~ScalePage() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

bool ScalePage::Scale(Method method, float sx, float sy) {
  PIX* in = P(in_);
  PIX* result = nullptr;
  switch (method) {
    case Method::LinearInterpolation: result = pixScaleLI(in, sx, sy); break;
    case Method::AreaMap: result = pixScaleAreaMap(in, sx, sy); break;
    case Method::Sampling: result = pixScaleBySampling(in, sx, sy); break;
    // Here the peer picks its algorithm from the scale factors and may sharpen the result.
    case Method::General: result = pixScale(in, sx, sy); break;
  }
  // A failed scaling also drops the previous result, after which ResultWidth and ResultHeight
  // return 0.
  Replace(out_, result);
  return result != nullptr;
}

int ScalePage::ResultWidth() const { return out_ ? pixGetWidth(P(out_)) : 0; }
int ScalePage::ResultHeight() const { return out_ ? pixGetHeight(P(out_)) : 0; }

// Needs a successful Scale before it and y in [0, ResultHeight()). dst must hold ResultWidth()
// bytes for grey, three times that for colour.
void ScalePage::ResultRow(int y, std::uint8_t* dst) const {
  PIX* pix = P(out_);
  const l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
  // The width comes from the result, since scaling changes it.
  const int w = pixGetWidth(pix);
  for (int x = 0; x < w; ++x) {
    if (channels_ == 3) {
      l_int32 r, g, b;
      // A colour pixel fills one whole word, so line is indexed by pixel. Pixel 2 goes to bytes 6,
      // 7 and 8 as blue, green, red, the order of the source rows.
      extractRGBValues(line[x], &r, &g, &b);
      dst[3 * x] = static_cast<std::uint8_t>(b);
      dst[3 * x + 1] = static_cast<std::uint8_t>(g);
      dst[3 * x + 2] = static_cast<std::uint8_t>(r);
    } else {
      dst[x] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
    }
  }
}

}  // namespace peer_leptonica
