// The kernel's nearest-neighbour rotation (RotateImage, kind 0 and 1) of
// whole pages: a 1-bit A4 300-dpi page and a 1-bit fax page by the small
// angles a deskew turns through, an 8-bit A4 page, and 45 degrees (where
// runs are short and pixels are read one by one). The "per-pixel" entries
// run the same calls through the kernel's per-pixel loop (the test hook),
// for the speed-up; their results must match the fast rows byte for byte.
#include <memory>
#include <string>
#include <vector>

#include "../platform/vkbase/src/vkbase_internal.h"
#include "vkbench.h"

namespace {

// A bitmap whose original rows are kept, so that it can be put back (size
// included) before every call.
class Page {
 public:
  Page(const vkbench::GrayPage& g, int bits) : width_(g.width), height_(g.height), bits_(bits) {
    Create();
    stride_ = rec_.rowStride;
    rows_.assign(static_cast<size_t>(stride_) * height_, 0);
    for (int y = 0; y < height_; ++y) {
      std::uint8_t* row = rows_.data() + static_cast<size_t>(y) * stride_;
      for (int x = 0; x < width_; ++x) {
        if (bits == 8) row[x] = g.Row(y)[x];
        else if (g.Row(y)[x] >= 128) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      }
    }
    Restore();
  }
  ~Page() { FreeImageData(&rec_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  BitmapRecord* get() { return &rec_; }
  void Restore() {
    if (rec_.pixelWidth != width_ || rec_.pixelHeight != height_) {
      FreeImageData(&rec_);
      Create();
    }
    for (int y = 0; y < height_; ++y) WriteImageRow(&rec_, rows_.data() + static_cast<size_t>(y) * stride_, y, stride_);
  }
  std::vector<std::uint8_t> Stored() const {
    std::vector<std::uint8_t> all(static_cast<size_t>(rec_.rowStride) * rec_.pixelHeight);
    for (int y = 0; y < rec_.pixelHeight; ++y)
      ReadImageRow(&rec_, all.data() + static_cast<size_t>(y) * rec_.rowStride, y, rec_.rowStride);
    return all;
  }

 private:
  void Create() {
    CreateImage(&rec_, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width_, height_, bits_, bits_ == 8 ? 2 : 0,
                nullptr, 1, nullptr, 0);
  }
  BitmapRecord rec_{};
  std::vector<std::uint8_t> rows_;
  int width_, height_, bits_, stride_ = 0;
};

struct Inputs {
  vkbench::GrayPage grey;
  std::unique_ptr<Page> page;
  std::vector<std::uint8_t> fastResult;  // for the per-pixel entries' check
};

vkbench::Comparison Make(const char* what, vkbench::GrayPage grey, int bits, int angle, uint32_t kind,
                         bool perPixel) {
  auto in = std::make_shared<Inputs>();
  in->grey = std::move(grey);
  in->page = std::make_unique<Page>(in->grey, bits);
  vkbench::Comparison c;
  c.op = std::string("nearest rotation by ") + std::to_string(angle / 100.0).substr(0, 4) + " degrees, kind " +
         std::to_string(kind) + (perPixel ? ", per-pixel loop" : "");
  c.input = vkbench::Describe(in->grey, what);
  c.reset = [in] { in->page->Restore(); };
  c.ours = [in, angle, kind, perPixel] {
    if (perPixel) vkb::SetRotateFastRows(false);
    const int r = RotateImage(in->page->get(), angle, kind, 0xFFFFFF);
    vkb::SetRotateFastRows(true);
    return r == VKB_OK;
  };
  if (perPixel) {
    c.check = [in, angle, kind] {
      std::vector<std::uint8_t> slow = in->page->Stored();
      in->page->Restore();
      if (RotateImage(in->page->get(), angle, kind, 0xFFFFFF) != VKB_OK) return std::string("fast rows failed");
      return in->page->Stored() == slow ? std::string() : std::string("fast rows differ from the per-pixel loop");
    };
  }
  return c;
}

[[maybe_unused]] const bool registered = [] {
  struct Case { const char* name; const char* what; int w, h, bits, angle; uint32_t kind; bool perPixel; };
  const Case cases[] = {
      {"A4-1bit/150/kind0", "A4 300 dpi 1-bit", 2480, 3508, 1, 150, 0, false},
      {"A4-1bit/150/kind1", "A4 300 dpi 1-bit", 2480, 3508, 1, 150, 1, false},
      {"A4-1bit/-700/kind0", "A4 300 dpi 1-bit", 2480, 3508, 1, -700, 0, false},
      {"A4-1bit/4500/kind1", "A4 300 dpi 1-bit", 2480, 3508, 1, 4500, 1, false},
      {"fax-1bit/150/kind0", "fax page 1-bit", 1728, 2376, 1, 150, 0, false},
      {"A4-8bit/150/kind0", "A4 300 dpi 8-bit", 2480, 3508, 8, 150, 0, false},
      {"A4-1bit/150/kind0/per-pixel", "A4 300 dpi 1-bit", 2480, 3508, 1, 150, 0, true},
      {"fax-1bit/150/kind0/per-pixel", "fax page 1-bit", 1728, 2376, 1, 150, 0, true},
      {"A4-8bit/150/kind0/per-pixel", "A4 300 dpi 8-bit", 2480, 3508, 8, 150, 0, true},
  };
  for (const Case& k : cases) {
    vkbench::Register("platform/rotate/" + std::string(k.name), [k] {
      return Make(k.what, vkbench::SyntheticPage(vkbench::Scaled(k.w), vkbench::Scaled(k.h), 3), k.bits, k.angle,
                  k.kind, k.perPixel);
    });
  }
  return true;
}();

}  // namespace
