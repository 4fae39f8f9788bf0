// Rank filters (median, minimum, maximum) on an A4 page at 300 dpi, against
// the peer's median blur, erosion and dilation with a square window.
#include <memory>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#endif

namespace {

enum class Rank { Median, Min, Max };

struct Inputs {
  vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 7);
  vkbench::PageBitmap ours{page};
  vkbench::GrayPage theirs = page;  // the peer writes here, reading `page`
};

vkbench::Comparison Make(Rank rank, int n) {
  static const char* const ops[] = {"median filter", "minimum filter", "maximum filter"};
  auto in = std::make_shared<Inputs>();
  vkbench::Comparison c;
  c.op = ops[static_cast<int>(rank)];
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit") + ", n=" + std::to_string(n);
  c.reset = [in] { in->ours.Restore(); };
  c.ours = [in, rank, n] {
    BitmapRecord* b = in->ours.get();
    int rc = rank == Rank::Median ? V_MedianFilterBitmap(b, n, 0)
             : rank == Rank::Min  ? V_MinFilterBitmap(b, n, 0)
                                  : V_MaxFilterBitmap(b, n, 0);
    return rc == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  static const char* const peers[] = {"medianBlur", "erode", "dilate"};
  c.peer = peer_opencv::Init() + " " + peers[static_cast<int>(rank)];
  c.theirs = [in, rank, n] {
    const auto& p = in->page;
    auto* dst = in->theirs.pixels.data();
    switch (rank) {
      case Rank::Median: return peer_opencv::MedianBlur(p.pixels.data(), dst, p.width, p.height, p.stride, n);
      case Rank::Min: return peer_opencv::Erode(p.pixels.data(), dst, p.width, p.height, p.stride, n);
      case Rank::Max: return peer_opencv::Dilate(p.pixels.data(), dst, p.width, p.height, p.stride, n);
    }
    return false;
  };
  c.check = [in] {
    std::vector<std::uint8_t> mine = in->ours.Snapshot();
    std::string where;
    size_t diff = vkbench::CountDifferences(mine.data(), in->ours.Stride(), in->theirs.pixels.data(),
                                            in->theirs.stride, in->page.width, in->page.height, &where);
    return diff ? std::to_string(diff) + " pixels, first at " + where : std::string();
  };
#endif
  return c;
}

// Odd windows only: the peer's windows are centred, ours for even sizes reach one further.
const int kMedianSizes[] = {3, 5, 9, 15};
const int kRankSizes[] = {3, 7, 15};

[[maybe_unused]] const bool registered = [] {
  for (int n : kMedianSizes) vkbench::Register("median/A4/n:" + std::to_string(n), [n] { return Make(Rank::Median, n); });
  for (int n : kRankSizes) {
    vkbench::Register("min/A4/n:" + std::to_string(n), [n] { return Make(Rank::Min, n); });
    vkbench::Register("max/A4/n:" + std::to_string(n), [n] { return Make(Rank::Max, n); });
  }
  return true;
}();

}  // namespace
