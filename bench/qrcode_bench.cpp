// QR perspective correction of generated version 2 symbols seen through a
// perspective map on 1000 x 1000 and 2000 x 2000 pages, beside OpenCV's
// QRCodeDetector::detect followed by getPerspectiveTransform and
// warpPerspective to the same square. Ours starts from given finder
// centres but measures and refines; the peer localises from scratch.
#include <memory>
#include <string>
#include <vector>

#include "qr_symbols.h"
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv_qr.h"
#endif

namespace {

struct QrInputs {
  vkiptest::QrSymbol symbol;
  BitmapRecord work{};
  std::vector<uint8_t> grey, peerOut;
  int side = 0;
  ~QrInputs() {
    if (work.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&work);
  }
};

vkbench::Comparison MakeQr(int size) {
  const int n = vkbench::Scaled(size);
  // The symbol takes 60 % of the 1000-pixel page; the larger page gets the
  // same symbol at twice the resolution, 48-pixel modules, which the peer
  // does not find, so the 2000-pixel row keeps its modules at 36 pixels.
  const double module = (n > 1000 ? 0.45 : 0.6) * n / 25.0;
  // About 15 degrees of tilt and a slight turn, the symbol in the middle.
  const vkiptest::QrMap map = {1.0, 0.05, n * 0.2, -0.04, 0.97, n * 0.18, 0.25 / n, 0.05 / n};
  auto in = std::make_shared<QrInputs>();
  in->symbol = vkiptest::MakeQrSymbol(25, static_cast<int>(module), map, n, n);
  const BitmapRecord& page = *in->symbol.page;
  in->grey.resize(static_cast<size_t>(n) * n);
  for (int y = 0; y < n; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(page.rowStride));
    ReadImageRow(&page, row.data(), y, page.rowStride);
    for (int x = 0; x < n; ++x) in->grey[static_cast<size_t>(y) * n + x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
  }
  vkbench::Comparison c;
  c.op = "QR perspective deskew";
  c.input = std::to_string(n) + " x " + std::to_string(n) + " 1-bit, version 2 symbol, 15 degrees of tilt";
  c.reset = [in] {
    if (in->work.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&in->work);
    DuplicateImage(&in->work, in->symbol.page.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  c.ours = [in] {
    POINT p[3] = {in->symbol.finders[0], in->symbol.finders[1], in->symbol.finders[2]};
    const bool ok = V_QRPerspectiveDeskew(&in->work, p) == VKIP_OK;
    in->side = in->work.pixelWidth;
    return ok;
  };
#ifdef VKIP_HAVE_OPENCV_OBJDETECT
  c.peer = "OpenCV QRCodeDetector::detect + getPerspectiveTransform + warpPerspective (1 thread)";
  c.target = "<= 1.0";
  c.theirs = [in, n] {
    const int side = in->side > 0 ? in->side : n / 2;
    in->peerOut.assign(static_cast<size_t>(side) * side, 0);
    return peer_opencv::QrDetectAndWarp(in->grey.data(), n, n, n, in->peerOut.data(), side, side);
  };
#endif
  return c;
}

const bool kRegistered = [] {
  vkbench::Register("qrcode/deskew/1000", [] { return MakeQr(1000); });
  vkbench::Register("qrcode/deskew/2000", [] { return MakeQr(2000); });
  return true;
}();

}  // namespace
