// Geometry: the fast 1-bit rotation of an A4 300-dpi page by 1.5 and 7
// degrees beside Leptonica's rotation by shears and by sampling, and the
// classic deskew of the scanned fax pages of the corpus beside its
// pixDeskewGeneral. The methods differ, so results are compared by their
// ink and their angles, not pixel by pixel.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "onebitpage.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_deskew.h"
#include "vkipcore_geometry.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_rotate.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_resize.h"
#endif

namespace {

using vkbench::OneBitPage;

// None registers our side alone, for builds without Leptonica.
enum class Peer { None, Shear, Sampling };

// Members are initialised in the order of declaration, and ours is built from grey, so grey must
// stay first.
struct RotateInputs {
  vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 5);
  std::unique_ptr<OneBitPage> ours = OneBitPage::FromGray(grey);
#ifdef VKIP_HAVE_LEPTONICA
  // Filled only when a Leptonica peer is asked for; otherwise it stays null, and no closure that
  // uses it is set.
  std::unique_ptr<peer_leptonica::BinaryPage> lept;
#endif
};

// "" when our ink lies within (low, high) times the peer's.
[[maybe_unused]] std::string InkCheck(long mine, long theirs, double low, double high) {
  // Also guards the division below. Both limits are exclusive: 120 black pixels against the peer's
  // 100 give 1.2, which passes limits of 0.85 and 1.7, while 170 against 100 does not.
  if (theirs <= 0) return "the peer made no result";
  const double ratio = static_cast<double>(mine) / static_cast<double>(theirs);
  return ratio > low && ratio < high ? std::string()
                                     : "ink " + std::to_string(mine) + " against the peer's " + std::to_string(theirs);
}

// The angle is in hundredths of a degree. Only 150 and 700 are labelled properly: any value other
// than 150 is named 7 degrees.
vkbench::Comparison MakeRotate(int hundredths, Peer peer) {
  auto in = std::make_shared<RotateInputs>();
  vkbench::Comparison c;
  c.op = "1-bit rotation by " + std::string(hundredths == 150 ? "1.5" : "7") + " degrees";
  c.input = vkbench::Describe(in->grey, "A4 300 dpi 1-bit");
  c.reset = [in] { in->ours->Restore(); };
  c.ours = [in, hundredths] { return FastLossyRotate(in->ours->get(), hundredths, 0, 0xFFFFFF) == VKIP_OK; };
#ifdef VKIP_HAVE_LEPTONICA
  if (peer != Peer::None) {
    const OneBitPage& p = *in->ours;
    // Taken from our page before anything has rotated it, so both sides start from the same bits.
    in->lept = std::make_unique<peer_leptonica::BinaryPage>(p.Rows(), p.Width(), p.Height(), p.Stride());
    const bool shear = peer == Peer::Shear;
    c.peer = shear ? "Leptonica pixRotate (shear, white brought in)"
                   : "Leptonica pixRotateBySampling (white brought in)";
    c.target = "<= 1.0";
    // Hundredths of a degree to radians: 150 gives about 0.0262 and 700 about 0.1222.
    const float radians = static_cast<float>(hundredths * 3.14159265358979323846 / 18000.0);
    c.theirs = [in, radians, shear] { return in->lept->Rotate(radians, shear); };
    // Forward mapping doubles some pixels sideways, so our ink may grow a
    // little; anything far off is a fault.
    c.check = [in] { return InkCheck(in->ours->Ink(), in->lept->ResultInk(), 0.85, 1.7); };
  }
#endif
  (void)peer;
  return c;
}

// Names the peer asked for. If that library is not built in, the comparison falls back to our side
// alone.
enum class HighQualityPeer { None, Leptonica, OpenCV };

struct HighQualityInputs : RotateInputs {
  std::vector<std::uint8_t> turned;  // the OpenCV side's grey page, turned
};

// The high-quality rotation (through grey, bilinear) beside Leptonica's
// pixRotate of the 1-bit page and OpenCV's warpAffine of the grey page with
// a threshold; compared by ink.
vkbench::Comparison MakeHighQualityRotate(int hundredths, HighQualityPeer peer) {
  // The derived type carries both peers' working data, but only the part for the requested peer is
  // filled.
  auto in = std::make_shared<HighQualityInputs>();
  vkbench::Comparison c;
  c.op = "high-quality 1-bit rotation by " + std::string(hundredths == 150 ? "1.5" : "7") + " degrees";
  c.input = vkbench::Describe(in->grey, "A4 300 dpi 1-bit");
  c.reset = [in] { in->ours->Restore(); };
  c.ours = [in, hundredths] {
    return V_HighQualityRotateBitmap(in->ours->get(), hundredths, 0, 0xFFFFFF) == VKIP_OK;
  };
  // Set together with c.theirs by whichever peer branch runs. The check copies it, so it must be
  // assigned before the check is made further down.
  std::function<long()> theirInk;
#ifdef VKIP_HAVE_LEPTONICA
  if (peer == HighQualityPeer::Leptonica) {
    const OneBitPage& p = *in->ours;
    in->lept = std::make_unique<peer_leptonica::BinaryPage>(p.Rows(), p.Width(), p.Height(), p.Stride());
    c.peer = "Leptonica pixRotate (1-bit, white brought in)";
    const float radians = static_cast<float>(hundredths * 3.14159265358979323846 / 18000.0);
    // The flag is the one MakeRotate calls shear, so this is the shear rotation at both angles.
    c.theirs = [in, radians] { return in->lept->Rotate(radians, true); };
    theirInk = [in] { return in->lept->ResultInk(); };
  }
#endif
#ifdef VKIP_HAVE_OPENCV
  if (peer == HighQualityPeer::OpenCV) {
    c.peer = peer_opencv::Init() + " warpAffine (bilinear, grey page) and threshold";
    // Has the same stride and height as the grey page and is allocated here, so that its
    // allocation is not part of the peer's run.
    in->turned.assign(in->grey.pixels.size(), 0);
    const double degrees = hundredths / 100.0;
    c.theirs = [in, degrees] {
      const vkbench::GrayPage& g = in->grey;
      return peer_opencv::RotateGrayAndThreshold(g.pixels.data(), g.width, g.height, g.stride, in->turned.data(),
                                                 degrees);
    };
    // Counts the pixels the threshold set to 0. Rows are stepped by stride but read only up to
    // width, so padding never counts as ink.
    theirInk = [in] {
      long n = 0;
      for (int y = 0; y < in->grey.height; ++y)
        for (int x = 0; x < in->grey.width; ++x) n += in->turned[static_cast<size_t>(y) * in->grey.stride + x] == 0;
      return n;
    };
  }
#endif
  // Without a peer there is nothing to hold our ink against, so both target and check stay unset.
  if (c.theirs) {
    c.target = "<= 1.0";
    // The limits are reciprocal (1 / 0.8 = 1.25), so too much and too little ink are treated
    // alike, and closer than for the fast rotation.
    c.check = [in, theirInk] { return InkCheck(in->ours->Ink(), theirInk(), 0.8, 1.25); };
  }
  (void)peer;
  return c;
}

// The scanned fax pages of the corpus (the first only in a tiny run).
struct DeskewInputs {
  // All vectors here run in parallel: entry i of each belongs to page i.
  std::vector<std::unique_ptr<OneBitPage>> pages;
  // In hundredths of a degree, as our deskew reports them; theirAngles is in whole degrees with a
  // fraction.
  std::vector<int32_t> angles;
#ifdef VKIP_HAVE_LEPTONICA
  std::vector<std::unique_ptr<peer_leptonica::BinaryPage>> lept;
  std::vector<float> theirAngles;
  std::vector<bool> trusted;
#endif
  DeskewInputs() {
    std::vector<std::string> files = vkiptest::CorpusFiles("ccitt", ".png");
    if (vkbench::Tiny() && files.size() > 1) files.resize(1);
    for (const std::string& f : files) {
      // An image that does not load is skipped, so there may be fewer pages than files. That is
      // why angles gets its size only after the loop. Deeper images are reduced to 1 bit in place,
      // with rec as both source and destination.
      BitmapRecord rec{};
      if (!vkiptest::LoadImage(f, &rec)) continue;
      if (rec.bitDepth != 1) ChangeBitsPerPixel(&rec, &rec, VKB_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
      pages.push_back(std::make_unique<OneBitPage>(rec));
      // rec is released as soon as the page is built, so this relies on OneBitPage holding its own
      // pixels.
      FreeImageData(&rec);
    }
    angles.assign(pages.size(), 0);
  }
};

vkbench::Comparison MakeDeskew(uint32_t flags, bool withPeer) {
  auto in = std::make_shared<DeskewInputs>();
  vkbench::Comparison c;
  c.op = std::string("classic deskew, ") + (flags & DESKEW_FAST_ROTATE ? "fast 1-bit rotation" : "kernel rotation");
  c.input = std::to_string(in->pages.size());
  c.input += " CCITT fax pages 1-bit";
  // The size of the first page stands for the whole set in the description; the others may differ.
  if (!in->pages.empty()) {
    c.input += ' ';
    c.input += std::to_string(in->pages[0]->Width());
    c.input += 'x';
    c.input += std::to_string(in->pages[0]->Height());
  }
  c.reset = [in] {
    for (auto& p : in->pages) p->Restore();
  };
  c.ours = [in, flags] {
    // Without this an empty set would pass as an instant success.
    if (in->pages.empty()) return false;
    // One run deskews the whole set, so the time is for all pages together. The first failure ends
    // it.
    for (size_t i = 0; i < in->pages.size(); ++i)
      if (V_DeskewBitmap(in->pages[i]->get(), &in->angles[i], 0xFFFFFF, flags) != VKIP_OK) return false;
    return true;
  };
#ifdef VKIP_HAVE_LEPTONICA
  if (withPeer) {
    // One peer page for each of ours, in the same order, copied before any deskew so that both
    // sides see the same scans.
    for (auto& p : in->pages)
      in->lept.push_back(std::make_unique<peer_leptonica::BinaryPage>(p->Rows(), p->Width(), p->Height(), p->Stride()));
    in->theirAngles.assign(in->pages.size(), 0.0f);
    in->trusted.assign(in->pages.size(), false);
    c.peer = "Leptonica pixDeskewGeneral (default search)";
    c.target = "<= 1.0";
    c.theirs = [in] {
      for (size_t i = 0; i < in->lept.size(); ++i) {
        // The elements of a vector<bool> are packed bits and have no bool address to pass, so the
        // flag goes through a local.
        bool trusted = false;
        if (!in->lept[i]->Deskew(&in->theirAngles[i], &trusted)) return false;
        in->trusted[i] = trusted;
      }
      return true;
    };
    // Where the peer trusts its angle, ours lies within about one step of
    // our table (0.45 degree) of it.
    c.check = [in] {
      // Only magnitudes are compared, so the direction of the skew is not checked. Ours at -120
      // (1.2 degrees) against 1.5 passes with a difference of 0.3; against 1.8 it is 0.6 and the
      // page is reported, counted from 1. Pages whose angle the peer does not trust are left out.
      std::string out;
      for (size_t i = 0; i < in->angles.size(); ++i) {
        if (!in->trusted[i]) continue;
        const double mine = std::abs(in->angles[i]) / 100.0, theirs = std::abs(in->theirAngles[i]);
        if (std::abs(mine - theirs) > 0.5)
          out += "page " + std::to_string(i + 1) + ": " + std::to_string(in->angles[i] / 100.0) + " against " +
                 std::to_string(in->theirAngles[i]) + "; ";
      }
      return out;
    };
  }
#endif
  (void)withPeer;
  return c;
}

[[maybe_unused]] const bool registered = [] {
  // Turns the build switch into a plain value, which picks the names below and is captured by the
  // deskew factories.
  bool peer = false;
#ifdef VKIP_HAVE_LEPTONICA
  peer = true;
#endif
  for (int a : {150, 700}) {
    const std::string name = "geometry/rotate1bit/A4/" + std::to_string(a);
    if (peer) {
      vkbench::Register(name + "/shear", [a] { return MakeRotate(a, Peer::Shear); });
      vkbench::Register(name + "/sampling", [a] { return MakeRotate(a, Peer::Sampling); });
    } else {
      vkbench::Register(name, [a] { return MakeRotate(a, Peer::None); });
    }
  }
  for (int a : {150, 700}) {
    const std::string name = "geometry/rotatehq/A4/" + std::to_string(a);
    // Each library that is built in adds its own entry; the bare name is registered only when
    // neither is, so our timing is still available.
    bool any = false;
#ifdef VKIP_HAVE_LEPTONICA
    vkbench::Register(name + "/leptonica", [a] { return MakeHighQualityRotate(a, HighQualityPeer::Leptonica); });
    any = true;
#endif
#ifdef VKIP_HAVE_OPENCV
    vkbench::Register(name + "/opencv", [a] { return MakeHighQualityRotate(a, HighQualityPeer::OpenCV); });
    any = true;
#endif
    if (!any) vkbench::Register(name, [a] { return MakeHighQualityRotate(a, HighQualityPeer::None); });
  }
  // Without the corpus the deskew entries are not registered at all, rather than failing on an
  // empty set.
  if (!vkiptest::CorpusFiles("ccitt", ".png").empty()) {
    vkbench::Register("geometry/deskew/ccitt/kernel", [peer] { return MakeDeskew(0, peer); });
    vkbench::Register("geometry/deskew/ccitt/fast", [peer] { return MakeDeskew(DESKEW_FAST_ROTATE, peer); });
  }
  return true;
}();

}  // namespace
