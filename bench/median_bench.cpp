// The median filter on an A4 page at 300 dpi, 8-bit grey and 24-bit colour,
// against the peer's median blur. For odd windows both replicate the edge
// (we clamp the window), so the results must agree on every pixel; the
// comparison's check asserts that.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "onebitpage.h"
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A page as packed rows of `channels` bytes per pixel, and the same page
// as a bitmap of the library that the timed call filters in place.
struct Page {
  int width = 0, height = 0, channels = 1, stride = 0;
  std::vector<std::uint8_t> pixels;  // the input, rows `stride` bytes apart
  BitmapRecord bitmap{};

  Page(const vkbench::GrayPage& grey, int channels_) : width(grey.width), height(grey.height), channels(channels_) {
    stride = ((width * channels * 8 + 31) / 32) * 4;
    pixels.assign(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int v = grey.Row(y)[x];
        std::uint8_t* p = pixels.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
        if (channels == 1) {
          p[0] = static_cast<std::uint8_t>(v);
        } else {
          // Blue follows the page, green carries a fine texture, red the inverse.
          p[0] = static_cast<std::uint8_t>(v);
          p[1] = static_cast<std::uint8_t>(std::min(255, std::max(0, v + ((x * 7 + y * 3) & 15) - 8)));
          p[2] = static_cast<std::uint8_t>(255 - v);
        }
      }
    const int rc = CreateImage(&bitmap, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, 8 * channels,
                               channels == 1 ? 2 : 1, nullptr, 1, nullptr, 0);
    if (rc != 1) throw std::runtime_error("CreateImage refused the page: " + std::to_string(rc));
    Restore();
  }
  ~Page() { FreeImageData(&bitmap); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void Restore() {
    for (int y = 0; y < height; ++y)
      WriteImageRow(&bitmap, pixels.data() + static_cast<size_t>(y) * stride, y, stride);
  }
  std::vector<std::uint8_t> Result() const {
    std::vector<std::uint8_t> out(pixels.size());
    for (int y = 0; y < height; ++y)
      ReadImageRow(&bitmap, out.data() + static_cast<size_t>(y) * stride, y, stride);
    return out;
  }
};

struct Inputs {
  std::unique_ptr<Page> page;
  std::vector<std::uint8_t> theirs;
};

vkbench::Comparison Make(int channels, int n) {
  auto in = std::make_shared<Inputs>();
  in->page = std::make_unique<Page>(vkbench::SyntheticA4Page(300, 7), channels);
  in->theirs.assign(in->page->pixels.size(), 0);
  vkbench::Comparison c;
  c.op = "median filter";
  c.input = vkbench::Describe(vkbench::SyntheticA4Page(300, 7), channels == 1 ? "A4 300 dpi 8-bit" : "A4 300 dpi 24-bit") +
            ", n=" + std::to_string(n);
  c.target = n <= 5 ? "<= 2.0" : "<= 1.0";
  c.reset = [in] { in->page->Restore(); };
  c.ours = [in, n] { return V_MedianFilterBitmap(&in->page->bitmap, n, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  cv::setNumThreads(1);  // our filter runs on one thread
  c.peer = std::string("OpenCV ") + CV_VERSION + " medianBlur";
  c.theirs = [in, n] {
    Page& p = *in->page;
    const int type = p.channels == 1 ? CV_8UC1 : CV_8UC3;
    cv::Mat src(p.height, p.width, type, p.pixels.data(), static_cast<size_t>(p.stride));
    cv::Mat dst(p.height, p.width, type, in->theirs.data(), static_cast<size_t>(p.stride));
    cv::medianBlur(src, dst, n);
    return true;
  };
  c.check = [in] {
    const Page& p = *in->page;
    const std::vector<std::uint8_t> mine = p.Result();
    std::string where;
    const size_t diff = vkbench::CountDifferences(mine.data(), p.stride, in->theirs.data(), p.stride,
                                                  p.width * p.channels, p.height, &where);
    return diff ? std::to_string(diff) + " samples differ, first at byte,row " + where : std::string();
  };
#endif
  return c;
}

// A 1-bit page: the median of two values is the window's majority, which
// the peer's binary rank filter gives with rank 0.5 (its edges are its own,
// so the results are not compared).
vkbench::Comparison MakeOneBit(int n) {
  struct OneBit {
    std::unique_ptr<vkbench::OneBitPage> page;
#ifdef VKIP_HAVE_LEPTONICA
    std::unique_ptr<peer_leptonica::BinaryRank> peer;
#endif
  };
  auto in = std::make_shared<OneBit>();
  const vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 7);
  in->page = vkbench::OneBitPage::FromGray(grey);
  vkbench::Comparison c;
  c.op = "median filter";
  c.input = vkbench::Describe(grey, "A4 300 dpi 1-bit") + ", n=" + std::to_string(n);
  c.reset = [in] { in->page->Restore(); };
  c.ours = [in, n] { return V_MedianFilterBitmap(in->page->get(), n, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_LEPTONICA
  in->peer = std::make_unique<peer_leptonica::BinaryRank>(in->page->Rows(), in->page->Width(), in->page->Height(),
                                                      in->page->Stride());
  c.peer = peer_leptonica::Version() + " pixBlockrank";
  c.theirs = [in, n] { return in->peer->BlockRank(n / 2, 0.5f); };
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  for (int n : {3, 9, 15})
    vkbench::Register("median/A4/1bit/n:" + std::to_string(n), [n] { return MakeOneBit(n); });
  for (int channels : {1, 3})
    for (int n : {3, 5, 9, 15}) {
      const std::string name = std::string("median/A4/") + (channels == 1 ? "8bit" : "24bit") + "/n:" + std::to_string(n);
      vkbench::Register(name, [channels, n] { return Make(channels, n); });
    }
  return true;
}();

}  // namespace
