// Whole-image passes of the platform libraries on A4 pages at 300 dpi:
// threshold, inversion, combining, box mean and the grey conversion. Each
// runs on conventional memory (the direct paths) and, as a reference, on a
// row store of the same page (the row-by-row plane passes).
#include <memory>
#include <stdexcept>
#include <string>

#include "vkbench.h"
#include "vkpixutil.h"

namespace {

// A bitmap of the page at the given depth: 8-bit grey, or 24-bit colour
// with channels derived from the grey level (so that they differ).
class Page {
 public:
  Page(const vkbench::GrayPage& page, int bits, uint32_t kind) : page_(page), bits_(bits), kind_(kind) { Restore(); }
  ~Page() { FreeImageData(&rec_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  BitmapRecord* get() { return &rec_; }
  // The page as it was, in the original format (conversions change it).
  void Restore() {
    if (!made_ || rec_.bitDepth != bits_) {
      if (made_) FreeImageData(&rec_);
      rec_ = BitmapRecord{};
      int rc = CreateImage(&rec_, VKB_BITMAP_RECORD_SIZE, kind_, page_.width, page_.height, bits_, bits_ == 8 ? 2 : 1,
                           nullptr, 1, nullptr, 0);
      if (rc != 1) throw std::runtime_error("CreateImage refused the page: " + std::to_string(rc));
      made_ = true;
      row_.assign(static_cast<size_t>(rec_.rowStride), 0);
    }
    for (int y = 0; y < page_.height; ++y) {
      const uint8_t* g = page_.Row(y);
      if (bits_ == 8) {
        std::copy(g, g + page_.width, row_.begin());
      } else {
        for (int x = 0; x < page_.width; ++x) {
          row_[3 * static_cast<size_t>(x)] = g[x];
          row_[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(g[x] ^ 0x15);
          row_[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(255 - g[x] / 2);
        }
      }
      WriteImageRow(&rec_, row_.data(), y, rec_.rowStride);
    }
  }

 private:
  const vkbench::GrayPage& page_;
  int bits_;
  uint32_t kind_;
  bool made_ = false;
  BitmapRecord rec_{};
  std::vector<uint8_t> row_;
};

struct Inputs {
  vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 3);
  std::unique_ptr<Page> target, source;
};

using Op = std::function<int(BitmapRecord* target, BitmapRecord* source)>;

void Add(const std::string& name, const char* op, const std::string& what, int bits, bool rowStore, Op run) {
  vkbench::Register(name + (bits == 8 ? "/8bit" : "/24bit") + (rowStore ? "/rowstore" : ""), [=] {
    auto in = std::make_shared<Inputs>();
    const uint32_t kind = rowStore ? VKB_KIND_ROWSTORE : VKB_KIND_CONVENTIONAL;
    in->target = std::make_unique<Page>(in->page, bits, kind);
    in->source = std::make_unique<Page>(in->page, bits, kind);
    vkbench::Comparison c;
    c.op = op;
    c.input = vkbench::Describe(in->page, bits == 8 ? "A4 300 dpi 8-bit" : "A4 300 dpi 24-bit") + what +
              (rowStore ? ", row store" : "");
    c.reset = [in] { in->target->Restore(); };
    c.ours = [in, run] { return run(in->target->get(), in->source->get()) == 1; };
    return c;
  })->Unit(benchmark::kMillisecond);
}

[[maybe_unused]] const bool registered = [] {
  for (bool rowStore : {false, true}) {
    for (int bits : {8, 24}) {
      Add("threshold", "ThresholdImage", "", bits, rowStore,
          [](BitmapRecord* b, BitmapRecord*) { return ThresholdImage(b, 128, 255, 0xFFFFFF, 0, 0); });
      Add("invert", "InvertImage", "", bits, rowStore, [](BitmapRecord* b, BitmapRecord*) { return InvertImage(b); });
    }
    for (int op : {0, 0x100, 0x300, 0x900, 0x1400}) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%X", op);
      Add(std::string("combine/") + hex, "CombineImages", std::string(", op ") + hex, 8, rowStore,
          [op](BitmapRecord* b, BitmapRecord* s) {
            return CombineImages(b, 0, 0, b->pixelWidth, b->pixelHeight, s, 0, 0, op);
          });
    }
    for (int n : {3, 5, 15, 51}) {
      if (rowStore && n != 3 && n != 15) continue;
      Add("smooth/n:" + std::to_string(n), "SmoothFilterKernel", ", n=" + std::to_string(n), 8, rowStore,
          [n](BitmapRecord* b, BitmapRecord*) { return SmoothFilterKernel(b, n); });
    }
    Add("togray", "ConvertToGray 24 -> 8", "", 24, rowStore,
        [](BitmapRecord* b, BitmapRecord*) { return ConvertToGray(b, 8); });
    Add("to24", "ChangeBitsPerPixel 8 -> 24", "", 8, rowStore, [](BitmapRecord* b, BitmapRecord*) {
      return ChangeBitsPerPixel(b, b, b->recordSize, 24, 0, 0, nullptr, 0, 0, 0);
    });
  }
  return true;
}();

}  // namespace
