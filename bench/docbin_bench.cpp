// The document binarizer (in place to 0/255 grey) and its 1-bit export on
// an A4 300-dpi page, grey and 24-bit colour, beside the peers' local
// binarizers: Leptonica's tiled Sauvola and adaptive Otsu, OpenCV's
// adaptive mean threshold. The methods differ, so the results are not
// compared pixel by pixel; the check only makes sure ours came out
// two-level.
//
// The docbin/size rows run the in-place binarizer on grey 300-dpi pages
// from A5 to two A3 pages side by side, beside the tiled Sauvola: ours_ms
// over the page's megapixels (the input column gives the size) should stay
// flat as the page grows.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quality.h"
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_binarize.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv_binarize.h"
#endif

namespace {

enum class Export { InPlace, OneBit };
enum class Peer { None, Sauvola, OtsuAdaptive, OpenCV };

// The caller's page of our side, rebuilt (untimed) before every call since
// both exports change it, the 1-bit one even its depth.
struct OurPage {
  const vkbench::GrayPage& page;
  int bits;
  BitmapRecord rec{};
  OurPage(const vkbench::GrayPage& p, int b) : page(p), bits(b) { Rebuild(); }
  ~OurPage() { FreeImageData(&rec); }
  void Rebuild() {
    FreeImageData(&rec);
    CreateImage(&rec, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, bits,
                bits == 8 ? 2 : 1, nullptr, 1, nullptr, 0);
    rec.dpiX = rec.dpiY = 300;
    vkbench::WritePage(&rec, page, bits);
  }
  // "" when the result is two-level (0/255 grey or 1 bit).
  std::string CheckTwoLevel() const {
    if (rec.bitDepth == 1) return "";
    if (rec.bitDepth != 8) return "depth " + std::to_string(rec.bitDepth);
    std::vector<std::uint8_t> r(static_cast<size_t>(rec.rowStride));
    for (int y = 0; y < rec.pixelHeight; ++y) {
      ReadImageRow(&rec, r.data(), y, rec.rowStride);
      for (int x = 0; x < rec.pixelWidth; ++x)
        if (r[x] != 0 && r[x] != 255) return "grey value " + std::to_string(r[x]);
    }
    return "";
  }
};

struct Inputs {
  vkbench::GrayPage page;
  std::vector<std::uint8_t> colour;  // B, G, R rows for the peers' colour input
  int colourStride = 0;
  std::unique_ptr<OurPage> ours;
  std::vector<std::uint8_t> theirs;
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::BinarizeInput> lept;
#endif
  Inputs(int bits, vkbench::GrayPage p) : page(std::move(p)) {
    ours = std::make_unique<OurPage>(page, bits);
    colour = vkbench::ColourCopy(page, &colourStride);
    theirs.assign(static_cast<size_t>(page.stride) * page.height, 0);
  }
  const std::uint8_t* PeerSource(int bits) const { return bits == 24 ? colour.data() : page.pixels.data(); }
  int PeerStride(int bits) const { return bits == 24 ? colourStride : page.stride; }
};

vkbench::Comparison Make(Export e, int bits, Peer peer, vkbench::GrayPage page, const std::string& size) {
  auto in = std::make_shared<Inputs>(bits, std::move(page));
  vkbench::Comparison c;
  c.op = e == Export::InPlace ? "document binarization (0/255 grey)" : "document binarization to 1 bit";
  c.input = vkbench::Describe(in->page, (size + (bits == 8 ? " 300 dpi 8-bit" : " 300 dpi 24-bit")).c_str());
  c.reset = [in] { in->ours->Rebuild(); };
  c.ours = [in, e] {
    BitmapRecord* b = &in->ours->rec;
    const int rc = e == Export::InPlace ? V_IntModAutoDocumentBinarization(b, 0, 1, 0) : V_AutoDocumentBinarization(b);
    return rc == VKIP_OK;
  };
  c.check = [in] { return in->ours->CheckTwoLevel(); };
#ifdef VKIP_HAVE_LEPTONICA
  if (peer == Peer::Sauvola || peer == Peer::OtsuAdaptive) {
    const auto& p = in->page;
    in->lept = std::make_unique<peer_leptonica::BinarizeInput>(in->PeerSource(bits), p.width, p.height,
                                                               in->PeerStride(bits), bits);
    if (peer == Peer::Sauvola) {
      c.peer = "Leptonica pixSauvolaBinarizeTiled (whsize 15, factor 0.35, 2 x 2 tiles)";
      c.target = "<= 1.0";
      c.theirs = [in] { return in->lept->Sauvola(15, 0.35f, 2, 2); };
    } else {
      c.peer = "Leptonica pixOtsuAdaptiveThreshold (300 x 300 tiles, smoothing 1, score 0.1)";
      c.theirs = [in] { return in->lept->OtsuAdaptive(300, 300, 1, 1, 0.1f); };
    }
  }
#endif
#ifdef VKIP_HAVE_OPENCV
  if (peer == Peer::OpenCV) {
    c.peer = "OpenCV adaptiveThreshold (mean, block 51, C 15)";
    c.theirs = [in, bits] {
      const auto& p = in->page;
      return peer_opencv::AdaptiveThreshold(in->PeerSource(bits), p.width, p.height, in->PeerStride(bits), bits,
                                            in->theirs.data(), p.stride, 51, 15.0);
    };
  }
#endif
  (void)peer;
  return c;
}

void RegisterFor(Peer peer, const std::string& suffix) {
  for (int bits : {8, 24}) {
    const std::string depth = bits == 8 ? "/grey" : "/colour";
    vkbench::Register("docbin/inplace/A4" + depth + suffix, [bits, peer] {
      return Make(Export::InPlace, bits, peer, vkbench::SyntheticA4Page(300, 11), "A4");
    });
    vkbench::Register("docbin/onebit/A4" + depth + suffix, [bits, peer] {
      return Make(Export::OneBit, bits, peer, vkbench::SyntheticA4Page(300, 11), "A4");
    });
  }
}

// Grey pages at 300 dpi from A5 to two A3 pages side by side.
void RegisterSizes(Peer peer) {
  struct Size {
    const char* name;
    int width, height;
  };
  const Size sizes[] = {{"A5", 1748, 2480}, {"A4", 2480, 3508}, {"A3", 3508, 4961}, {"2xA3", 7016, 4961}};
  for (const Size& s : sizes) {
    vkbench::Register(std::string("docbin/size/") + s.name + "/grey", [s, peer] {
      return Make(Export::InPlace, 8, peer,
                  vkbench::SyntheticPage(vkbench::Scaled(s.width), vkbench::Scaled(s.height), 11), s.name);
    });
  }
}

[[maybe_unused]] const bool registered = [] {
  int peers = 0;
#ifdef VKIP_HAVE_LEPTONICA
  RegisterFor(Peer::Sauvola, "/sauvola");
  RegisterFor(Peer::OtsuAdaptive, "/otsu-adaptive");
  peers += 2;
#endif
#ifdef VKIP_HAVE_OPENCV
  RegisterFor(Peer::OpenCV, "/opencv");
  ++peers;
#endif
  if (peers == 0) RegisterFor(Peer::None, "");
#ifdef VKIP_HAVE_LEPTONICA
  RegisterSizes(Peer::Sauvola);
#else
  RegisterSizes(Peer::None);
#endif
  return true;
}();

}  // namespace
