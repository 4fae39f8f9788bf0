// Resizing: V_SizeBitmapInterpolate on an A4 300-dpi page, 8-bit grey and
// 24-bit colour, beside OpenCV's resize and Leptonica's scaling on one
// thread. Method 17 (bilinear growth, area and box shrinking) and method 18
// (stepping) at x0.25, x0.5, x0.8 and x2; the resampling kernels 5, 10, 11
// and 14 at x2.5 and /3. The methods differ from the peers', so results are
// compared by their mean difference, which only a fault makes large.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_resize.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_resize.h"
#endif

namespace {

// The page as stored rows of 8 or 24 bits and a bitmap of ours made from
// it again before every timed call.
struct Page {
  // The stride is in bytes and includes the padding at the end of a row.
  int width = 0, height = 0, channels = 1, stride = 0;
  // The master copy, not changed after construction: the bitmap is rebuilt from it and the peers
  // read it directly.
  std::vector<std::uint8_t> rows;
  // The bitmap that the timed call resizes in place, so its size differs from the width and height
  // above until the next restore.
  BitmapRecord rec{};

  Page(const vkbench::GrayPage& grey, int channelCount) : width(grey.width), height(grey.height), channels(channelCount) {
    // Rows are rounded up to 4 bytes. At 24 bits a width of 5 needs 120 bits; 151 / 32 gives 4
    // words, so 16 bytes for 15 used.
    stride = ((width * 8 * channels + 31) / 32) * 4;
    // Zero filling gives the padding bytes a fixed value.
    rows.assign(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = rows.data() + static_cast<size_t>(y) * stride;
      for (int x = 0; x < width; ++x) {
        const int g = grey.Row(y)[x];
        if (channels == 1) {
          row[x] = static_cast<std::uint8_t>(g);
        } else {  // a tinted page: blue, green, red
          row[3 * x] = static_cast<std::uint8_t>(g);
          // The tints stay within a byte: a grey of 255 gives 239 here and 231 in the next
          // channel, and 0 gives 16 and 40. As the channels differ, mixing them up shows in the
          // mean difference.
          row[3 * x + 1] = static_cast<std::uint8_t>(g * 7 / 8 + 16);
          row[3 * x + 2] = static_cast<std::uint8_t>(g * 3 / 4 + 40);
        }
      }
    }
    Restore();
  }
  ~Page() { FreeImageData(&rec); }
  void Restore() {
    // The old pixels go first because the record is then created anew. Rewriting rows would not
    // do, since a resize has changed the dimensions. In the constructor's call the record is still
    // zeroed.
    FreeImageData(&rec);
    CreateImage(&rec, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, 8 * channels, 1, nullptr, 1,
                rows.data(), rows.size());
  }
};

// Mean absolute difference between our result and the peer's rows.
std::string Compare(const BitmapRecord* ours, const std::vector<std::uint8_t>& theirs, int W, int H, int stride,
                    double limit) {
  // Sizes must agree before any row is read, as the peer's buffer is laid out for exactly this
  // width and height.
  if (ours->pixelWidth != W || ours->pixelHeight != H)
    return "size " + std::to_string(ours->pixelWidth) + "x" + std::to_string(ours->pixelHeight) + " against " +
           std::to_string(W) + "x" + std::to_string(H);
  // Only the bytes that carry pixels are compared, not the padding: 15 of 16 for a 24-bit row of
  // width 5.
  const int bytes = W * ours->bitDepth / 8;
  std::vector<std::uint8_t> row(static_cast<size_t>(ours->rowStride));
  double sum = 0;
  for (int y = 0; y < H; ++y) {
    // Each side is walked with its own stride, as the two need not be equal.
    ReadImageRow(ours, row.data(), y, ours->rowStride);
    const std::uint8_t* t = theirs.data() + static_cast<size_t>(y) * stride;
    for (int i = 0; i < bytes; ++i) sum += std::abs(int(row[i]) - int(t[i]));
  }
  // The mean is taken over bytes, not pixels, so the limit is in grey levels and means the same at
  // 8 and 24 bits.
  const double mean = sum / (double(bytes) * H);
  return mean <= limit ? std::string() : "mean difference " + std::to_string(mean);
}

enum class PeerKind { None, OpenCV, Leptonica };

struct PeerChoice {
  // The only member without a default: naming the kind alone leaves the rest at their defaults.
  // The mode members exist only in builds with the matching library.
  PeerKind kind;
#ifdef VKIP_HAVE_OPENCV
  peer_opencv::Interpolation cv = peer_opencv::Interpolation::Linear;
#endif
#ifdef VKIP_HAVE_LEPTONICA
  peer_leptonica::ScalePage::Method lept = peer_leptonica::ScalePage::Method::General;
#endif
  // A bare pointer that is copied along into the registered closures, so it has to point to a
  // string literal or something equally long-lived.
  const char* name = "";
};

#ifdef VKIP_HAVE_OPENCV
PeerChoice OpenCvPeer(peer_opencv::Interpolation mode, const char* name) {
  PeerChoice p{PeerKind::OpenCV};
  p.cv = mode;
  p.name = name;
  return p;
}
#endif
#ifdef VKIP_HAVE_LEPTONICA
PeerChoice LeptonicaPeer(peer_leptonica::ScalePage::Method method, const char* name) {
  PeerChoice p{PeerKind::Leptonica};
  p.lept = method;
  p.name = name;
  return p;
}
#endif

struct Inputs {
  vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 3);
  std::unique_ptr<Page> page;
  // Holds the peer's output in one common layout, so that a single comparison serves both
  // libraries.
  std::vector<std::uint8_t> result;
  int resultStride = 0;
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::ScalePage> lept;
#endif
};

std::string ScaleName(double scale) {
  // 2.5 is exact in binary and can be compared directly; a third is not, hence the tolerance on
  // the next line.
  if (scale == 2.5) return "x2.5";
  if (std::abs(scale - 1.0 / 3) < 1e-9) return "/3";
  char text[16];
  // The g format drops trailing zeros, so 2.0 becomes x2 and 0.25 stays x0.25.
  std::snprintf(text, sizeof text, "x%g", scale);
  return text;
}

// Builds the state and the closures for one method, depth and scale; a choice of kind None leaves
// the peer, and with it the check, unset.
vkbench::Comparison MakeResize(int method, int channels, double scale, [[maybe_unused]] const PeerChoice& peer,
                               [[maybe_unused]] double limit) {
  auto in = std::make_shared<Inputs>();
  in->page = std::make_unique<Page>(in->grey, channels);
  // Rounded to the nearest pixel and never below 1: a width of 2480 at one third is 826.67 and
  // becomes 827.
  const int W = std::max(1, static_cast<int>(std::lround(in->page->width * scale)));
  const int H = std::max(1, static_cast<int>(std::lround(in->page->height * scale)));
  vkbench::Comparison c;
  c.op = "resize, method " + std::to_string(method) + ", " + ScaleName(scale);
  c.input = vkbench::Describe(in->grey, channels == 3 ? "A4 300 dpi 24-bit" : "A4 300 dpi 8-bit");
  c.reset = [in] { in->page->Restore(); };
  c.ours = [in, W, H, method] { return V_SizeBitmapInterpolate(&in->page->rec, W, H, method) == VKIP_OK; };
  // The same rounding to 4 bytes as the source page: 827 pixels at 24 bits use 2481 bytes in a row
  // of 2484.
  in->resultStride = ((W * 8 * channels + 31) / 32) * 4;
  in->result.assign(static_cast<size_t>(in->resultStride) * H, 0);
#ifdef VKIP_HAVE_OPENCV
  if (peer.kind == PeerKind::OpenCV) {
    c.peer = peer_opencv::Init() + " resize " + peer.name;
    // The mode is copied out because the closure outlives the reference parameter.
    const auto mode = peer.cv;
    c.theirs = [in, W, H, channels, mode] {
      const Page& p = *in->page;
      return peer_opencv::Resize(p.rows.data(), p.width, p.height, p.stride, channels, in->result.data(), W, H,
                                 in->resultStride, mode);
    };
  }
#endif
#ifdef VKIP_HAVE_LEPTONICA
  if (peer.kind == PeerKind::Leptonica) {
    const Page& p = *in->page;
    // Built during setup from the master rows, which belong to the same shared state and so stay
    // in place as long as this object.
    in->lept = std::make_unique<peer_leptonica::ScalePage>(p.rows.data(), p.width, p.height, p.stride, channels);
    c.peer = std::string("Leptonica ") + peer.name;
    const auto mode = peer.lept;
    // The factors are derived from the rounded sizes, not from the nominal scale, to steer the
    // peer to the same result size: 827 / 2480 is 0.33347 rather than 0.33333.
    const float sx = static_cast<float>(double(W) / p.width), sy = static_cast<float>(double(H) / p.height);
    c.theirs = [in, mode, sx, sy] { return in->lept->Scale(mode, sx, sy); };
  }
#endif
  // Without a peer the result buffer would stay all zero, so there is nothing to compare with.
  if (c.theirs) {
    c.check = [in, W, H, limit] {
#ifdef VKIP_HAVE_LEPTONICA
      if (in->lept) {
        // The peer chooses its own result size, so it is tested before its rows are copied into a
        // buffer meant for ours.
        if (in->lept->ResultWidth() != W || in->lept->ResultHeight() != H)
          return "the peer's size " + std::to_string(in->lept->ResultWidth()) + "x" +
                 std::to_string(in->lept->ResultHeight());
        // Copying in the check keeps this work out of the peer's timed call.
        for (int y = 0; y < H; ++y) in->lept->ResultRow(y, in->result.data() + static_cast<size_t>(y) * in->resultStride);
      }
#endif
      return Compare(&in->page->rec, in->result, W, H, in->resultStride, limit);
    };
  }
  return c;
}

void Add(const std::string& name, int method, int channels, double scale, const PeerChoice& peer, double limit,
         const char* target) {
  // The tenth-size page of a tiny run is all detail: differences between
  // methods weigh more there.
  const double allowed = vkbench::Tiny() ? 4 * limit : limit;
  // Everything is captured by value, as the factory runs after this function has returned; the
  // page is drawn only then.
  vkbench::Register(name, [=] {
    vkbench::Comparison c = MakeResize(method, channels, scale, peer, allowed);
    // A target makes sense only beside a peer's time.
    if (c.theirs) c.target = target;
    return c;
  });
}

// Registers the whole grid of depths, scales, methods and peers during static initialisation; a
// case name reads like resize/8/x0.25/m17/opencv.
[[maybe_unused]] const bool registered = [] {
  for (int channels : {1, 3}) {
    const std::string depth = channels == 3 ? "24" : "8";
    for (double scale : {0.25, 0.5, 0.8, 2.0}) {
      // Chooses the peer's mode for method 17: linear interpolation when growing, area averaging
      // when shrinking, to match what that method does in each direction.
      [[maybe_unused]] const bool grow = scale > 1.0;
      const std::string base = "resize/" + depth + "/" + ScaleName(scale);
      bool any = false;
#ifdef VKIP_HAVE_OPENCV
      Add(base + "/m17/opencv", 17, channels, scale,
          grow ? OpenCvPeer(peer_opencv::Interpolation::Linear, "INTER_LINEAR")
               : OpenCvPeer(peer_opencv::Interpolation::Area, "INTER_AREA"),
          5.0, "<= 1.0");
      Add(base + "/m18/opencv", 18, channels, scale, OpenCvPeer(peer_opencv::Interpolation::Nearest, "INTER_NEAREST"),
          12.0, "<= 2.0");
      any = true;
#endif
#ifdef VKIP_HAVE_LEPTONICA
      Add(base + "/m17/leptonica", 17, channels, scale,
          grow ? LeptonicaPeer(peer_leptonica::ScalePage::Method::LinearInterpolation, "pixScaleLI")
               : LeptonicaPeer(peer_leptonica::ScalePage::Method::AreaMap, "pixScaleAreaMap"),
          5.0, "<= 1.0");
      Add(base + "/m18/leptonica", 18, channels, scale,
          LeptonicaPeer(peer_leptonica::ScalePage::Method::Sampling, "pixScaleBySampling"), 12.0, "<= 1.0");
      any = true;
#endif
      // True only in a build with neither library; the methods are then still timed alone, and the
      // limit of 0 is never used because no check is set.
      if (!any) {
        Add(base + "/m17", 17, channels, scale, PeerChoice{PeerKind::None}, 0, "");
        Add(base + "/m18", 18, channels, scale, PeerChoice{PeerKind::None}, 0, "");
      }
    }
    for (double scale : {2.5, 1.0 / 3}) {
      [[maybe_unused]] const bool grow = scale > 1.0;
      // The division is spelled out because the slash in /3 would add another level to the case
      // name.
      const std::string base = "resize/" + depth + "/" + (grow ? "x2.5" : "div3");
      // The kernels other than the box widen their support when they
      // shrink (against aliasing): within 2x of the peers' fixed taps.
      const char* shrinkTarget = "<= 2.0";
      bool any = false;
#ifdef VKIP_HAVE_OPENCV
      {
        struct Row {
          int method;
          peer_opencv::Interpolation cv;
          const char* name;
        };
        // Pairs each of our kernels with the nearest mode of the peer; the text is what the report
        // shows as the peer's name.
        const Row rows[] = {{5, peer_opencv::Interpolation::Linear, "INTER_LINEAR"},
                            {10, peer_opencv::Interpolation::Area, "INTER_AREA"},
                            {14, peer_opencv::Interpolation::Cubic, "INTER_CUBIC"},
                            {11, peer_opencv::Interpolation::Lanczos4, "INTER_LANCZOS4"}};
        for (const Row& r : rows) {
          const PeerChoice p = OpenCvPeer(r.cv, r.name);
          // Shrinking, the widened kernels smooth what the peer's fixed taps
          // alias: a larger mean difference.
          Add(base + "/m" + std::to_string(r.method) + "/opencv", r.method, channels, scale, p,
              grow || r.method == 10 ? 6.0 : 16.0, grow || r.method == 10 ? "<= 1.0" : shrinkTarget);
        }
        any = true;
      }
#endif
#ifdef VKIP_HAVE_LEPTONICA
      // Only methods 5 and 10 get a Leptonica case; 11 and 14 are compared with OpenCV alone.
      Add(base + "/m5/leptonica", 5, channels, scale,
          LeptonicaPeer(peer_leptonica::ScalePage::Method::General, "pixScale"), grow ? 6.0 : 16.0,
          grow ? "<= 1.0" : shrinkTarget);
      // The box kernel is not widened when shrinking, so it keeps the limit of 6 and the strict
      // target in both directions, as in the OpenCV table.
      Add(base + "/m10/leptonica", 10, channels, scale,
          LeptonicaPeer(peer_leptonica::ScalePage::Method::AreaMap, "pixScaleAreaMap"), 6.0, "<= 1.0");
      any = true;
#endif
      if (!any) {
        // With no peer at all, the four kernels still run, including the two that have no
        // Leptonica case.
        for (int m : {5, 10, 11, 14}) Add(base + "/m" + std::to_string(m), m, channels, scale, PeerChoice{PeerKind::None}, 0, "");
      }
      (void)shrinkTarget;
    }
  }
  return true;
}();

}  // namespace
