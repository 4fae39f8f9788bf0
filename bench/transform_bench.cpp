// Transforms: the keystone and manual perspective warps of an A4 300-dpi
// colour page beside OpenCV's warpPerspective and Leptonica's
// pixProjective, the image alignment beside warpAffine, the bitmap
// correlation beside matchTemplate (TM_CCOEFF_NORMED) on equal sizes, and
// the rectangle mapping through 20 point pairs (4845 perspective subsets).
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_transform.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv_geometry.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_geometry.h"
#endif

namespace {

using vkip::PointF;

// A bitmap of the benchmark, freed at the end.
struct Bitmap {
  BitmapRecord rec{};
  ~Bitmap() { Free(); }
  // The ALLOCATED flag gates the release, so a record still in its zeroed state is skipped. Reset
  // hooks call this to drop the last result, and the destructor calls it once more at the end.
  void Free() {
    if (rec.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&rec);
  }
  // Usable only while pixelData is valid, which MakePage arranges by leaving image access open on
  // the pages it fills.
  const uint8_t* Row(int y) const {
    return static_cast<const uint8_t*>(rec.pixelData) + static_cast<size_t>(y) * rec.rowStride;
  }
};

// The synthetic A4 page as 8-bit grey or as 24-bit colour (a blue tint).
void MakePage(Bitmap* b, const vkbench::GrayPage& g, int bits) {
  CreateImage(&b->rec, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, g.width, g.height, bits, bits == 8 ? 2 : 1,
              nullptr, 1, nullptr, 0);
  // Sized by the record's stride, not by the pixel bytes, because the full stride is handed to
  // WriteImageRow; padding bytes at the row's end stay zero.
  std::vector<uint8_t> row(static_cast<size_t>(b->rec.rowStride));
  for (int y = 0; y < g.height; ++y) {
    const uint8_t* s = g.Row(y);
    for (int x = 0; x < g.width; ++x) {
      if (bits == 8) {
        row[x] = s[x];
      } else {
        // The three bytes get different shares of the grey so that the channels are not identical:
        // 255 becomes 255, 223, 191.
        row[3 * x] = s[x];
        row[3 * x + 1] = static_cast<uint8_t>(s[x] * 7 / 8);
        row[3 * x + 2] = static_cast<uint8_t>(s[x] * 3 / 4);
      }
    }
    WriteImageRow(&b->rec, row.data(), y, b->rec.rowStride);
  }
  BeginImageAccess(&b->rec, 0);  // pixelData stays valid for the peers
}

// The share of samples differing by more than `tolerance`.
[[maybe_unused]] double ShareDiffering(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int bytes, int height,
                      int tolerance) {
  // `bytes` counts samples per row, so a 24-bit caller passes three times the width and row
  // padding is left out. A difference equal to the tolerance does not count: with 48, 100 against
  // 148 passes and 100 against 149 is counted.
  long far = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < bytes; ++x)
      far += std::abs(a[static_cast<size_t>(y) * strideA + x] - b[static_cast<size_t>(y) * strideB + x]) > tolerance;
  return static_cast<double>(far) / (static_cast<double>(bytes) * height);
}

// A gentle keystone: the page seen from below, top edge narrower.
const int32_t kCorners[8] = {180, 140, 2300, 110, 2440, 3460, 40, 3420};

// State of one warp comparison, held by shared_ptr in its closures so that the buffers outlive
// MakeWarp. The keystone result lands in `ours`; the manual result is a separate bitmap behind
// `manual`, released by its own function. `inverse` holds eight coefficients of a 3x3 matrix whose
// ninth is 1.
struct WarpInputs {
  vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 9);
  Bitmap page, ours;
  BitmapRecord* manual = nullptr;
  std::vector<uint8_t> peerOut;
  float inverse[8] = {};
  int outW = 0, outH = 0;
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::ColourPage> lept;
#endif
  ~WarpInputs() { V_FreeManualPerspectiveDeskewBitmap(manual); }
};

enum class WarpPeer { OpenCV, Leptonica };

// The map from output positions into the page for target corners of a
// w x h rectangle, scaled to a tiny page as the page is.
void MapFor(const WarpInputs& in, float w, float h, float out[8]) {
  // The corners are laid out for a page 2480 pixels wide; at a width of 1240 the factor is 0.5 and
  // (180, 140) becomes (90, 70).
  const float s = static_cast<float>(in.grey.width) / 2480.0f;
  PointF quad[4], target[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int i = 0; i < 4; ++i) quad[i] = {kCorners[2 * i] * s, kCorners[2 * i + 1] * s};
  // Identity order: page corner i belongs to target corner i, both lists running top left, top
  // right, bottom right, bottom left.
  const int order[4] = {0, 1, 2, 3};
  ComputePerspectiveMatrix(quad, target, out, order);
}

// The same scaling in whole pixels for our calls. The cast drops the fraction, so at a width of
// 620 the value 110 gives 27 where MapFor keeps 27.5.
void ScaledCorners(const WarpInputs& in, int32_t c[8]) {
  const double s = in.grey.width / 2480.0;
  for (int i = 0; i < 8; ++i) c[i] = static_cast<int32_t>(kCorners[i] * s);
}

// Prepares the page, our call and its output size first, then attaches the chosen peer. The output
// size must be known before the peer's map and buffer can be made, and the two modes get it
// differently: the manual warp uses the page size, the keystone a trial run.
vkbench::Comparison MakeWarp(bool manual, WarpPeer peer) {
  auto in = std::make_shared<WarpInputs>();
  MakePage(&in->page, in->grey, 24);
  vkbench::Comparison c;
  c.op = manual ? "manual perspective deskew" : "keystone correction";
  c.input = vkbench::Describe(in->grey, "A4 300 dpi 24-bit");
  int32_t corners[8];
  ScaledCorners(*in, corners);
  ManualDeskewCorners mc{};
  for (int i = 0; i < 4; ++i) {
    mc.source[i] = {corners[2 * i], corners[2 * i + 1]};
    // Targets are positions of the last pixels, hence the minus one; MapFor gets the same extents
    // so both sides use one map.
    const int32_t w = in->grey.width - 1, h = in->grey.height - 1;
    const POINT t[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    mc.target[i] = t[i];
  }
  if (manual) {
    in->outW = in->grey.width;
    in->outH = in->grey.height;
    MapFor(*in, static_cast<float>(in->outW - 1), static_cast<float>(in->outH - 1), in->inverse);
    // Clearing the pointer after the release keeps a later reset or the destructor from releasing
    // the same bitmap again.
    c.reset = [in] {
      V_FreeManualPerspectiveDeskewBitmap(in->manual);
      in->manual = nullptr;
    };
    c.ours = [in, mc] { return V_ManualPerspectiveDeskew(&in->page.rec, &mc, &in->manual) == VKIP_OK; };
  } else {
    // One untimed run gives the output size; the peers warp into the same.
    BitmapRecord probe{};
    V_Keystone(&in->page.rec, corners, &probe);
    in->outW = probe.pixelWidth;
    in->outH = probe.pixelHeight;
    FreeImageData(&probe);
    MapFor(*in, static_cast<float>(in->outW - 1), static_cast<float>(in->outH - 1), in->inverse);
    std::array<int32_t, 8> cs;
    std::memcpy(cs.data(), corners, sizeof corners);
    c.reset = [in] { in->ours.Free(); };
    c.ours = [in, cs] { return V_Keystone(&in->page.rec, cs.data(), &in->ours.rec) == VKIP_OK; };
  }
  // Rounds the 24-bit row up to a multiple of four bytes: 2481 pixels take 7443 bytes and get a
  // stride of 7444.
  const int stride = (in->outW * 3 + 3) & ~3;
  in->peerOut.assign(static_cast<size_t>(stride) * in->outH, 0);
#ifdef VKIP_HAVE_OPENCV
  if (peer == WarpPeer::OpenCV) {
    c.peer = "OpenCV warpPerspective (INTER_LINEAR, 1 thread)";
    c.target = "<= 2.0";
    c.theirs = [in, stride] {
      double m[9];
      for (int i = 0; i < 8; ++i) m[i] = in->inverse[i];
      m[8] = 1.0;
      return peer_opencv::WarpPerspective(in->page.Row(0), in->page.rec.pixelWidth, in->page.rec.pixelHeight,
                                          in->page.rec.rowStride, in->peerOut.data(), in->outW, in->outH, stride, 3,
                                          m);
    };
    // The keystone's own target is a fraction larger than the whole-pixel
    // size the peer is given, so its samples drift apart towards the far
    // edges; the manual map is the same on both sides.
    const double allowed = manual ? 0.02 : 0.15;
    c.check = [in, stride, allowed]() -> std::string {
      // A non-null `manual` marks the manual mode, so this needs our result still in place, before
      // any further reset.
      BitmapRecord* r = in->manual ? in->manual : &in->ours.rec;
      BeginImageAccess(r, 0);
      const double share = ShareDiffering(static_cast<const uint8_t*>(r->pixelData), r->rowStride,
                                          in->peerOut.data(), stride, in->outW * 3, in->outH, 48);
      EndImageAccess(r, 0, 1);
      return share < allowed ? std::string() : "outputs differ in " + std::to_string(share * 100) + " % of samples";
    };
  }
#endif
#ifdef VKIP_HAVE_LEPTONICA
  if (peer == WarpPeer::Leptonica) {
    // Built here, outside the timed closure, so that handing the page over is not part of the
    // peer's time.
    in->lept = std::make_unique<peer_leptonica::ColourPage>(in->page.Row(0), in->page.rec.pixelWidth,
                                                            in->page.rec.pixelHeight, in->page.rec.rowStride);
    c.peer = "Leptonica pixProjective (interpolated, input size)";
    c.target = "<= 1.0";
    c.theirs = [in] { return in->lept->Projective(in->inverse); };
  }
#endif
  (void)peer;
  return c;
}

// Alignment: the template is the page itself, the pairs a shift of (7, -5)
// with a slight shear, fitted as an affine map.
struct AlignInputs {
  vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 4);
  Bitmap ref, tmpl, out;
  std::vector<uint8_t> peerOut;
  std::vector<POINT> r, t;
};

vkbench::Comparison MakeAlign() {
  auto in = std::make_shared<AlignInputs>();
  MakePage(&in->ref, in->grey, 8);
  MakePage(&in->tmpl, in->grey, 8);
  const int w = in->grey.width, h = in->grey.height;
  // Three points not on one line, as an affine map needs. On a 2480 x 3508 page they are (248,
  // 350), (2232, 438) and (1240, 3157).
  in->r = {{w / 10, h / 10}, {w * 9 / 10, h / 8}, {w / 2, h * 9 / 10}};
  // The shear is an integer division, so only the low point moves by it: (1240, 3157) pairs with
  // (1253, 3152), 7 + 6 to the right and 5 up.
  for (const POINT& p : in->r) in->t.push_back({p.x + 7 + p.y / 500, p.y - 5});
  vkbench::Comparison c;
  c.op = "image alignment (affine, 3 pairs)";
  c.input = vkbench::Describe(in->grey, "A4 300 dpi 8-bit");
  c.reset = [in] { in->out.Free(); };
  c.ours = [in] {
    // The literal 3 is the pair count and must match the length of both point lists.
    return V_AlignImages(&in->ref.rec, &in->tmpl.rec, &in->out.rec, in->r.data(), in->t.data(), 3, 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  const int stride = (w + 3) & ~3;
  in->peerOut.assign(static_cast<size_t>(stride) * h, 0);
  c.peer = "OpenCV warpAffine (INTER_LINEAR, 1 thread)";
  c.target = "";
  c.theirs = [in, w, h, stride] {
    // Reference -> template: x + 7 + y / 500, y - 5.
    const double m[6] = {1, 1.0 / 500, 7, 0, 1, -5};
    return peer_opencv::WarpAffine(in->tmpl.Row(0), w, h, in->tmpl.rec.rowStride, in->peerOut.data(), w, h, stride,
                                   m);
  };
#endif
  return c;
}

// Two pages from different seeds. Both sides store their coefficient here so that the check can
// compare them after the runs.
struct CorrelationInputs {
  vkbench::GrayPage a = vkbench::SyntheticA4Page(300, 2), b = vkbench::SyntheticA4Page(300, 3);
  Bitmap pa, pb;
  float ours = 0, similarity = 0;
  double theirs = 0;
};

vkbench::Comparison MakeCorrelation() {
  auto in = std::make_shared<CorrelationInputs>();
  MakePage(&in->pa, in->a, 8);
  MakePage(&in->pb, in->b, 8);
  vkbench::Comparison c;
  c.op = "bitmap correlation";
  c.input = vkbench::Describe(in->a, "two A4 300 dpi 8-bit");
  c.reset = [] {};
  c.ours = [in] { return V_FindBitmapsCorrelation(&in->pa.rec, &in->pb.rec, &in->ours, &in->similarity) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = "OpenCV matchTemplate (TM_CCOEFF_NORMED, equal sizes, 1 thread)";
  c.target = "<= 1.0";
  c.theirs = [in] {
    // One width, height and stride describe both buffers, so the two pages must agree in size and
    // depth.
    return peer_opencv::CorrelationCoefficient(in->pa.Row(0), in->pb.Row(0), in->a.width, in->a.height,
                                               in->pa.rec.rowStride, &in->theirs);
  };
  c.check = [in]() -> std::string {
    // Our value is rescaled from 0..1 to the peer's -1..1 before comparing: 0.75 becomes 0.5.
    const double rho = 2.0 * in->ours - 1.0;
    return std::fabs(rho - in->theirs) < 1e-3 ? std::string()
                                               : "coefficients " + std::to_string(rho) + " and " +
                                                     std::to_string(in->theirs);
  };
#endif
  return c;
}

vkbench::Comparison MakeMapRect() {
  struct Inputs {
    std::vector<POINT> a, b;
  };
  auto in = std::make_shared<Inputs>();
  for (int i = 0; i < 20; ++i) {
    // A grid of five columns and four rows; i = 7 gives (1100, 950).
    const int x = 100 + (i % 5) * 500, y = 150 + (i / 5) * 800;
    in->a.push_back({x, y});
    // The shift varies by up to 2 pixels across and 3 down, so no single shift fits all pairs; i =
    // 7 maps to (1113, 944).
    in->b.push_back({x + 12 + (i * 7) % 3, y - 9 + (i * 5) % 4});
  }
  vkbench::Comparison c;
  c.op = "rectangle mapping";
  c.input = "20 point pairs, perspective model (4845 subsets)";
  c.reset = [] {};
  c.ours = [in] {
    // Outputs and rectangle are local, so each run starts from the same rectangle whatever the
    // call writes through the pointer.
    float e1, e2;
    int32_t found = 0;
    TransformBuffer t;
    RECT r = {10, 10, 500, 400};
    return V_MapRect(in->a.data(), in->b.data(), 20, &e1, &e2, &r, 0, nullptr, &found, nullptr, nullptr, &t, 0,
                     nullptr, 0) == VKIP_OK &&
           found == 1;
  };
  return c;
}

// Runs during static initialisation. The warp builders are wrapped in closures, so registering a
// case does not itself build its page.
const bool kRegistered = [] {
  for (bool manual : {false, true}) {
    const std::string name = std::string("transform/") + (manual ? "manual" : "keystone") + "/A4-24";
#ifdef VKIP_HAVE_OPENCV
    vkbench::Register(name + "/opencv", [manual] { return MakeWarp(manual, WarpPeer::OpenCV); });
#endif
#ifdef VKIP_HAVE_LEPTONICA
    vkbench::Register(name + "/leptonica", [manual] { return MakeWarp(manual, WarpPeer::Leptonica); });
#endif
#if !defined(VKIP_HAVE_OPENCV) && !defined(VKIP_HAVE_LEPTONICA)
    // With neither peer compiled in, the OpenCV value is just a placeholder argument: no branch
    // reads it and our side stands alone.
    vkbench::Register(name, [manual] { return MakeWarp(manual, WarpPeer::OpenCV); });
#endif
  }
  vkbench::Register("transform/align/A4-8", MakeAlign);
  vkbench::Register("transform/correlation/A4-8", MakeCorrelation);
  vkbench::Register("transform/maprect/20", MakeMapRect);
  return true;
}();

}  // namespace
