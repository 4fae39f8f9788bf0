// Halftoning an A4 page at 300 dpi (8-bit grey): the rotated screens, the
// block patterns and the two-colour pattern halftone, each beside the
// peer's error diffusion to 1 bit (the nearest job an open library does;
// no open library renders these screens). The results are different
// pictures, so the check compares only the share of black pixels, which
// both must keep close to the page's darkness.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_halftone.h"
#endif

namespace {

struct Input {
  vkbench::GrayPage page;
  BitmapRecord bitmap{};
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::Dither> peer;
#endif
  Input() : page(vkbench::SyntheticA4Page(300, 3)) {
#ifdef VKIP_HAVE_LEPTONICA
    peer = std::make_unique<peer_leptonica::Dither>(page.pixels.data(), page.width, page.height, page.stride);
#endif
  }
  ~Input() { Free(); }
  void Free() {
    if (bitmap.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&bitmap);
    bitmap = BitmapRecord{};
  }
  // A fresh 8-bit copy of the page (the halftone replaces it by 1 bit).
  void Reset() {
    Free();
    const int rc = CreateImage(&bitmap, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, 8, 2,
                               nullptr, 1, page.pixels.data(), page.pixels.size());
    if (rc != 1) throw std::runtime_error("CreateImage refused the page: " + std::to_string(rc));
  }
  // Share of black pixels of our 1-bit result.
  double BlackShare() const {
    const uint8_t* counts = GetBitCountTable();
    std::string row(static_cast<size_t>(bitmap.rowStride), '\0');
    uint64_t white = 0;
    const int full = bitmap.pixelWidth / 8, rest = bitmap.pixelWidth % 8;
    for (int y = 0; y < bitmap.pixelHeight; ++y) {
      ReadImageRow(&bitmap, row.data(), y, bitmap.rowStride);
      const uint8_t* r = reinterpret_cast<const uint8_t*>(row.data());
      for (int i = 0; i < full; ++i) white += counts[r[i]];
      if (rest) white += counts[r[full] & static_cast<uint8_t>(0xFF00 >> rest)];
    }
    const double all = static_cast<double>(bitmap.pixelWidth) * bitmap.pixelHeight;
    return 1.0 - static_cast<double>(white) / all;
  }
};

// tolerance: the largest difference of the black shares the check accepts
// (0: no check, for results that are not 1-bit).
vkbench::Comparison Make(const std::string& op, const std::string& detail, std::function<int(BitmapRecord*)> call,
                         double tolerance) {
  auto in = std::make_shared<Input>();
  vkbench::Comparison c;
  c.op = op;
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit") + (detail.empty() ? "" : ", " + detail);
  c.target = "<= 1.0";
  c.reset = [in] { in->Reset(); };
  c.ours = [in, call] { return call(&in->bitmap) == VKIP_OK; };
#ifdef VKIP_HAVE_LEPTONICA
  c.peer = "Leptonica pixDitherToBinary";
  c.theirs = [in] { return in->peer->Run(); };
  if (tolerance > 0)
    c.check = [in, tolerance] {
      const double ours = in->BlackShare(), theirs = in->peer->BlackShare();
      if (std::fabs(ours - theirs) <= tolerance) return std::string();
      return "black share " + std::to_string(ours) + " against the peer's " + std::to_string(theirs);
    };
#else
  (void)tolerance;
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  for (int type : {0, 1})
    for (int angle : {0, 4500}) {
      const std::string name = "halftone/A4/screen" + std::to_string(type) + "/angle:" + std::to_string(angle);
      vkbench::Register(name, [type, angle] {
        return Make(type == 0 ? "halftone, clustered screen" : "halftone, dispersed screen",
                    "angle " + std::to_string(angle / 100),
                    [type, angle](BitmapRecord* b) { return V_HalfToneBitmap(b, type, angle, 0, nullptr, 0); }, 0.08);
      });
    }
  const char* names[] = {"", "", "circle walk", "circle rings", "ellipse rings", "random order", "lines"};
  for (int type = 2; type <= 6; ++type)
    for (int n : {4, 8}) {
      const std::string name = "halftone/A4/type" + std::to_string(type) + "/n:" + std::to_string(n);
      const std::string op = std::string("halftone, ") + names[type];
      vkbench::Register(name, [type, n, op] {
        return Make(op, "n=" + std::to_string(n) + ", angle 30",
                    [type, n](BitmapRecord* b) { return V_HalfToneBitmap(b, type, 3000, n, nullptr, 0); },
                    // A block's pattern may hold one black cell more than
                    // its level (the random order can draw the centre again).
                    0.08 + 1.0 / (n * n));
      });
    }
  for (int type : {1, 3}) {
    const std::string name = "halftone/A4/pattern" + std::to_string(type);
    vkbench::Register(name, [type] {
      return Make(type == 1 ? "pattern halftone, spots" : "pattern halftone, rings", "",
                  [type](BitmapRecord* b) {
                    return V_HalfTonePatternBitmap(b, 100, 2000, 0, 0, 0, 0x202020, 0xF0F0F0, type);
                  },
                  0.0);
    });
  }
  return true;
}();

}  // namespace
