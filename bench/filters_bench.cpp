// Rank filters (median, minimum, maximum) on an A4 page at 300 dpi, against
// the peers' median filters and grey erosion / dilation with a square window.
// The median against OpenCV lives in median_bench.cpp.
#include <memory>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#endif

namespace {

enum class Rank { Median, Min, Max };
enum class Peer { None, OpenCV, Leptonica };

struct Inputs {
  vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 7);
  vkbench::PageBitmap ours{page};
  vkbench::GrayPage theirs = page;  // the peer's result
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::Gray> lept;
#endif
};

// Pixels of our result that differ from the peer's, `margin` pixels along the
// edges left out (where the peer treats the outside of the page otherwise).
[[maybe_unused]] std::string Compare(Inputs& in, int margin) {
  std::vector<std::uint8_t> mine = in.ours.Snapshot();
  const auto& p = in.theirs;
  int m = std::min(margin, std::min(p.width, p.height) / 2);
  std::string where;
  size_t diff = vkbench::CountDifferences(mine.data() + static_cast<size_t>(m) * in.ours.Stride() + m, in.ours.Stride(),
                                          p.pixels.data() + static_cast<size_t>(m) * p.stride + m, p.stride,
                                          p.width - 2 * m, p.height - 2 * m, &where);
  return diff ? std::to_string(diff) + " pixels, first at " + where + " (inside a margin of " + std::to_string(m) + ")"
              : std::string();
}

vkbench::Comparison Make(Rank rank, int n, Peer peer) {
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
  if (peer == Peer::OpenCV) {
    // Replicated edges for the median, the outside left out for erosion and
    // dilation: both the same as our clamped windows, so every pixel counts.
    static const char* const names[] = {"medianBlur", "erode", "dilate"};
    c.peer = peer_opencv::Init() + " " + names[static_cast<int>(rank)];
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
    c.check = [in] { return Compare(*in, 0); };
  }
#endif
#ifdef VKIP_HAVE_LEPTONICA
  if (peer == Peer::Leptonica) {
    static const char* const names[] = {"pixMedianFilter", "pixErodeGray", "pixDilateGray"};
    c.peer = peer_leptonica::Version() + " " + names[static_cast<int>(rank)];
    const auto& p = in->page;
    in->lept = std::make_unique<peer_leptonica::Gray>(p.pixels.data(), p.width, p.height, p.stride);
    c.theirs = [in, rank, n] {
      auto& g = *in->lept;
      return rank == Rank::Median ? g.Median(n) : rank == Rank::Min ? g.Erode(n) : g.Dilate(n);
    };
    // The peer mirrors the page at its edges: compare away from them.
    c.check = [in, n] {
      in->lept->Result(in->theirs.pixels.data(), in->theirs.stride);
      return Compare(*in, n / 2);
    };
  }
#endif
  (void)peer;
  return c;
}

// Odd windows only: the peers' windows are centred, ours for even sizes reach one further.
const int kMedianSizes[] = {3, 5, 9, 15};
const int kRankSizes[] = {3, 7, 15};

void RegisterFor(Peer peer, const std::string& suffix, bool median) {
  if (median)
    for (int n : kMedianSizes)
      vkbench::Register("median/A4/n:" + std::to_string(n) + suffix, [n, peer] { return Make(Rank::Median, n, peer); });
  for (int n : kRankSizes) {
    vkbench::Register("min/A4/n:" + std::to_string(n) + suffix, [n, peer] { return Make(Rank::Min, n, peer); });
    vkbench::Register("max/A4/n:" + std::to_string(n) + suffix, [n, peer] { return Make(Rank::Max, n, peer); });
  }
}

[[maybe_unused]] const bool registered = [] {
  int peers = 0;
#ifdef VKIP_HAVE_OPENCV
  // The median against this peer is median_bench's (8-bit and colour pages).
  RegisterFor(Peer::OpenCV, "/opencv", false);
  ++peers;
#endif
#ifdef VKIP_HAVE_LEPTONICA
  RegisterFor(Peer::Leptonica, "/leptonica", true);
  ++peers;
#endif
  if (peers == 0) RegisterFor(Peer::None, "", true);
  return true;
}();

}  // namespace
