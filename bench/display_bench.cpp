// The medical display pipeline and the grey tools beside the peers' nearest
// operations: a synthetic 3000 x 3000 radiograph (12 used bits of 16-bit
// data) and an 8-bit A4 page at 300 dpi.
//
// The modality table has no peer; its rows give our time alone (samples
// per second = pixels / time). The display chain sits beside the DICOM
// toolkit's rendering of the same image and window (its image made from an
// in-memory data set, setWindow, 8-bit output), on the synthetic
// radiograph and on the corpus CT; the check compares the 8-bit pixels,
// which may differ by one grey level in rounding. The range,
// colour map and tone-curve rows sit beside OpenCV's minMaxLoc,
// applyColorMap and LUT, which do the same work on plain buffers; the
// checks compare the ranges and, for the tone curve, the pixels.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "dicom.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"
#ifdef VKIP_HAVE_DCMTK
#include "dcmtk.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_display.h"
#endif

namespace {

// A grey picture as packed rows and as a bitmap the timed calls may change.
struct Picture {
  int width = 0, height = 0, bits = 8, stride = 0;
  // Master copy of the samples. Restore copies from it into `bitmap` and the peers read it
  // directly, so both sides start from the same picture however our calls change the bitmap.
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> scratch;  // the peer's output
  BitmapRecord bitmap{};
  // Filled only by the colourisation call. For the other rows it stays an empty record, which
  // Restore and the destructor still pass to FreeImageData.
  BitmapRecord output{};  // a bitmap our call creates

  Picture(int w, int h, int b) : width(w), height(h), bits(b) {
    // Rows are padded to whole 32-bit words: 2481 pixels of 8 bits give 19848 bits, rounded up to
    // 621 words, so 2484 bytes.
    stride = ((width * bits + 31) / 32) * 4;
    pixels.assign(static_cast<size_t>(stride) * height, 0);
  }
  ~Picture() {
    FreeImageData(&bitmap);
    FreeImageData(&output);
  }
  // The destructor frees both records, so a copied Picture would be a second owner of the same
  // image data. The lambdas share one Picture through a shared_ptr instead.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  std::uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
  // `highestBit` is the index of the top used bit, 11 for 12-bit samples, and goes into the record
  // unchanged. Throws when the bitmap cannot be made, so that no row is timed on an empty image.
  void MakeBitmap(int highestBit) {
    const int rc = CreateImage(&bitmap, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits, 2,
                               nullptr, 1, nullptr, 0);
    if (rc != 1) throw std::runtime_error("CreateImage refused the picture: " + std::to_string(rc));
    // Must be set before Restore, which writes it into the record.
    keptHigh = highestBit;
    Restore();
  }
  // Pixels, depth, bit range, sign and display tables as made.
  void Restore() {
    // The display chain leaves an 8-bit bitmap behind. The 16-bit rows of `pixels` would not fit
    // it, so the image is made again at its first depth before they are written.
    if (bitmap.bitDepth != bits) {
      FreeImageData(&bitmap);
      CreateImage(&bitmap, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits, 2, nullptr, 1, nullptr,
                  0);
    }
    for (int y = 0; y < height; ++y) WriteImageRow(&bitmap, Row(y), y, stride);
    bitmap.lowestBit = 0;
    bitmap.highestBit = keptHigh;
    // Both flags are cleared first because a timed call may have set them; the sign then comes
    // back only for data that was signed to begin with.
    bitmap.stateFlags &= ~(VKB_STATE_SIGNED | VKB_STATE_DISPLAYWIN);
    if (signedData) bitmap.stateFlags |= VKB_STATE_SIGNED;
    FreeImageData(&output);
  }
  // The values Restore puts back. Changing either one after MakeBitmap does nothing to the bitmap
  // until the next Restore.
  int keptHigh = -1;
  bool signedData = false;
};

// A radiograph-like 12-bit picture: a bright disc of tissue with ribs of
// bone over a dark background, and mild noise.
std::shared_ptr<Picture> Radiograph(int size) {
  auto p = std::make_shared<Picture>(size, size, 16);
  // A fixed seed gives the same noise, and so the same picture, on every run.
  std::uint32_t seed = 12345;
  for (int y = 0; y < size; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(p->Row(y));
    for (int x = 0; x < size; ++x) {
      // Coordinates relative to the centre, from -0.5 to just under 0.5, so the shapes scale with
      // `size`.
      const double dx = (x - size / 2.0) / size, dy = (y - size / 2.0) / size;
      const double r = std::sqrt(dx * dx + dy * dy);
      // The disc falls from 2700 at its centre to about 918 at its rim; outside it the level is a
      // flat 200.
      double v = r < 0.42 ? 1800 + 900 * std::cos(r * 7) : 200;
      // Ribs repeat 24 times over the height and fill a quarter of each period: at size 3000,
      // about 31 rows in every 125, bent by the sine. Inside r < 0.4, y is more than a tenth of
      // the size, so the argument of fmod stays positive although the sine can be negative.
      if (r < 0.4 && std::fmod(y * 24.0 / size + 0.3 * std::sin(x * 6.0 / size), 1.0) < 0.25) v += 1100;
      seed = seed * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat quickly. The
      // remainder 0..60 less 30 gives noise from -30 to 30.
      v += static_cast<int>((seed >> 24) % 61) - 30;
      // Bounds the result to 12 bits. The terms above stay within about 170 to 3830, so it only
      // matters if they are changed.
      row[x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 4095.0));
    }
  }
  p->MakeBitmap(11);
  return p;
}

std::shared_ptr<Picture> A4Page() {
  const vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 5);
  auto p = std::make_shared<Picture>(page.width, page.height, 8);
  for (int y = 0; y < page.height; ++y) std::copy(page.Row(y), page.Row(y) + page.width, p->Row(y));
  p->MakeBitmap(-1);
  return p;
}

std::string Size(const Picture& p, const char* what) {
  return std::string(what) + " " + std::to_string(p.width) + "x" + std::to_string(p.height);
}

vkbench::Comparison Modality(int usedBits) {
  std::shared_ptr<Picture> in = Radiograph(vkbench::Scaled(3000));
  // Replaces the 11 set by Radiograph and reaches the bitmap through c.reset. With 16 used bits
  // the samples themselves are still the same 12-bit values.
  in->keptHigh = usedBits - 1;
  auto table = std::make_shared<std::vector<std::uint16_t>>(size_t{1} << usedBits);
  // One entry for each value the used bits can hold, in falling order: with 12 bits there are 4096
  // entries, 0 maps to 4095 and 4095 to 0.
  for (size_t k = 0; k < table->size(); ++k) (*table)[k] = static_cast<std::uint16_t>(table->size() - 1 - k);
  vkbench::Comparison c;
  c.op = "modality table (" + std::to_string(usedBits) + " used bits)";
  c.input = Size(*in, "16-bit radiograph") + ", " + std::to_string(in->width * in->height / 1000000.0).substr(0, 4) +
            " M samples";
  // The table is applied in place, so without the reset a second call would map samples that are
  // already mapped.
  c.reset = [in] { in->Restore(); };
  c.ours = [in, table, usedBits] {
    const LutDescriptor d = {16, static_cast<uint32_t>(table->size()), 0, static_cast<uint32_t>(usedBits)};
    return V_ApplyModalityLUT(&in->bitmap, table->data(), &d, 0) == VKIP_OK;
  };
  return c;
}

// The chain on `in` with a rescale and a window; beside the toolkit's
// rendering of `peerImage` (the same samples) when it is built in.
vkbench::Comparison Chain(std::shared_ptr<Picture> in, const std::string& input, double intercept, double slope,
                          double centre, double width, [[maybe_unused]] std::function<std::shared_ptr<void>()> peerImage) {
  vkbench::Comparison c;
  c.op = "display chain (linear modality, linear VOI, 8-bit render)";
  c.input = input;
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in, intercept, slope, centre, width] {
    // The order matters: the window is given in rescaled units. With intercept -1024 and slope 1,
    // a stored 1064 becomes 40, the centre of the 40/400 window. Each step works on the bitmap the
    // one before left, and a failure stops the chain.
    return V_ApplyLinearModalityLUT(&in->bitmap, intercept, slope, VKIP_MODALITY_WIDEN) == VKIP_OK &&
           V_ApplyLinearVOILUT(&in->bitmap, centre, width, 0) == VKIP_OK && ConvertToGray(&in->bitmap, 8) == VKIP_OK;
  };
#ifdef VKIP_HAVE_DCMTK
  // The pointer is passed as void so that the signature also compiles without the toolkit. The
  // cast is unchecked: `peerImage` must return a peer_dcmtk::Render or null.
  auto peer = std::static_pointer_cast<peer_dcmtk::Render>(peerImage());
  // The check walks both pictures with the size of `in`, so a peer image of another size has to be
  // refused here.
  if (!peer || !peer->Ok() || peer->Width() != in->width || peer->Height() != in->height)
    throw std::runtime_error("the toolkit could not take the image");
  // One byte a pixel with no row padding, unlike `pixels`; the check therefore indexes it by width
  // and not by stride.
  in->scratch.assign(static_cast<size_t>(in->width) * in->height, 0);
  c.peer = peer_dcmtk::Init() + " DicomImage, setWindow, getOutputData(8)";
  c.theirs = [in, peer, centre, width] { return peer->Run(centre, width, in->scratch.data()); };
  c.check = [in] {
    int worst = 0;
    size_t over = 0;
    // Sized by the bitmap's present stride, since the chain has turned it into 8 bits and
    // `in->stride` still describes the 16-bit rows.
    std::vector<std::uint8_t> row(in->bitmap.rowStride);
    for (int y = 0; y < in->height; ++y) {
      ReadImageRow(&in->bitmap, row.data(), y, in->bitmap.rowStride);
      for (int x = 0; x < in->width; ++x) {
        const int d = std::abs(row[x] - in->scratch[static_cast<size_t>(y) * in->width + x]);
        worst = std::max(worst, d);
        over += d > 1;
      }
    }
    return over == 0 ? std::string()
                     : std::to_string(over) + " pixels differ by more than 1 (worst " + std::to_string(worst) + ")";
  };
#endif
  return c;
}

vkbench::Comparison DisplayChain() {
  std::shared_ptr<Picture> in = Radiograph(vkbench::Scaled(3000));
  return Chain(in, Size(*in, "12-bit radiograph") + ", intercept -1024, window 40/400", -1024, 1, 40, 400,
               [in]() -> std::shared_ptr<void> {
#ifdef VKIP_HAVE_DCMTK
                 // The depth, sign, intercept and slope repeat what our side is given; change them
                 // together or the check compares two different renderings.
                 return std::make_shared<peer_dcmtk::Render>(reinterpret_cast<const std::uint16_t*>(in->pixels.data()),
                                                             in->width, in->height, in->stride, 12, false, -1024, 1);
#else
                 return nullptr;
#endif
               });
}

// The corpus CT with its own rescale and a soft-tissue window.
vkbench::Comparison CorpusCt() {
  const std::string path = vkiptest::CorpusPath("dicom/CT_small.dcm");
  vkiptest::DicomImage im;
  std::string error;
  if (path.empty() || !vkiptest::ReadDicom(path, &im, &error)) throw std::runtime_error("CT_small: " + error);
  auto in = std::make_shared<Picture>(im.columns, im.rows, 16);
  for (int y = 0; y < im.rows; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(in->Row(y));
    // The cast keeps the low 16 bits, so a negative sample keeps its two's complement pattern:
    // -1000 is stored as 64536.
    for (int x = 0; x < im.columns; ++x) row[x] = static_cast<std::uint16_t>(im.samples[static_cast<size_t>(y) * im.columns + x]);
  }
  in->MakeBitmap(im.highBit);
  if (im.isSigned) {
    // MakeBitmap has already run its Restore without the sign, so the flag is also set by hand on
    // the present bitmap; later resets take it from `signedData`.
    in->signedData = true;
    in->bitmap.stateFlags |= VKB_STATE_SIGNED;
  }
  return Chain(in, Size(*in, "corpus CT") + ", window 40/400", im.rescaleIntercept, im.rescaleSlope, 40, 400,
               [path]() -> std::shared_ptr<void> {
#ifdef VKIP_HAVE_DCMTK
                 // The peer gets only the path and reads the file itself, while our side uses the
                 // samples and rescale that ReadDicom returned.
                 return std::make_shared<peer_dcmtk::Render>(path);
#else
                 return nullptr;
#endif
               });
}

struct RangeResult {
  int32_t ours[2] = {0, 0};
  double peer[2] = {0, 0};
};

vkbench::Comparison Range(bool bits, bool page) {
  std::shared_ptr<Picture> in = page ? A4Page() : Radiograph(vkbench::Scaled(3000));
  auto out = std::make_shared<RangeResult>();
  vkbench::Comparison c;
  c.op = bits ? "used bits of the samples" : "sample range";
  c.input = page ? Size(*in, "A4 300 dpi 8-bit") : Size(*in, "16-bit radiograph");
  c.target = bits ? "<= 2.0" : "<= 1.0";
  // Nothing is put back between calls, so this row is only valid while both sides leave the
  // samples unchanged.
  c.reset = [] {};
  c.ours = [in, out, bits] {
    return (bits ? V_GetMinMaxBits(&in->bitmap, &out->ours[0], &out->ours[1], 0)
                 : V_GetMinMaxVal(&in->bitmap, &out->ours[0], &out->ours[1], 0)) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " minMaxLoc";
  c.theirs = [in, out] {
    return in->bits == 8 ? peer_opencv::MinMax8(in->pixels.data(), in->width, in->height, in->stride, &out->peer[0],
                                                &out->peer[1])
                         : peer_opencv::MinMax16(reinterpret_cast<const std::uint16_t*>(in->pixels.data()), in->width,
                                                 in->height, in->stride, &out->peer[0], &out->peer[1]);
  };
  // Only the sample range is compared: the peer reports values, which say nothing directly
  // comparable about used bits.
  if (!bits)
    c.check = [out] {
      return out->ours[0] == out->peer[0] && out->ours[1] == out->peer[1] ? std::string() : "ranges differ";
    };
#endif
  return c;
}

vkbench::Comparison Colorize(int thresholds) {
  std::shared_ptr<Picture> in = A4Page();
  auto table = std::make_shared<std::vector<ColorizeEntry>>();
  // The thresholds split 0..255 evenly and the last one is 255: 16 entries give 15, 31, ... 255.
  // With more than 16 entries the i * 16 colour would wrap in its byte. With 0 the table stays
  // empty and the call below gets a null pointer.
  for (int i = 0; i < thresholds; ++i)
    table->push_back(ColorizeEntry{VKIP_COLORIZE_ENTRY_SIZE, static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16),
                                   static_cast<uint8_t>(i * 7), 0, static_cast<uint32_t>((i + 1) * 256 / thresholds - 1)});
  // Room for the peer's 24-bit rows, padded to 4 bytes: 2481 pixels take 7443 bytes, so 7444. The
  // same stride is passed to ColorMapJet.
  in->scratch.assign(static_cast<size_t>(((in->width * 24 + 31) / 32) * 4) * in->height, 0);
  vkbench::Comparison c;
  c.op = thresholds ? "grey colourisation, " + std::to_string(thresholds) + " thresholds" : "grey colourisation, built-in table";
  c.input = Size(*in, "A4 300 dpi 8-bit");
  c.target = thresholds ? "<= 2.0" : "<= 1.0";
  // Only the created image is dropped; the source bitmap is not rewritten.
  c.reset = [in] { FreeImageData(&in->output); };
  c.ours = [in, table, thresholds] {
    return V_ColorizeGrayBitmap(&in->output, &in->bitmap, thresholds ? table->data() : nullptr,
                                static_cast<uint32_t>(table->size()), 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " applyColorMap (JET)";
  c.theirs = [in] {
    return peer_opencv::ColorMapJet(in->pixels.data(), in->width, in->height, in->stride, in->scratch.data(),
                                    ((in->width * 24 + 31) / 32) * 4);
  };
#endif
  return c;
}

vkbench::Comparison Background() {
  std::shared_ptr<Picture> in = A4Page();
  in->scratch.assign(in->pixels.size(), 0);
  vkbench::Comparison c;
  c.op = "background removal (pivot 500)";
  c.input = Size(*in, "A4 300 dpi 8-bit");
  c.target = "<= 2.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in] {
    // The 499 in the peer's table below is derived from this 543, so the two must change together.
    BackgroundOptions opt = {8, 543};  // 0.92 x 543 = 499
    return V_RemoveBackground(&in->bitmap, &opt, 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  // The same curve for the page's own range, as a 256-entry table.
  auto table = std::make_shared<std::vector<std::uint8_t>>(256);
  // Started the wrong way round so that the first pixel sets both ends.
  int lo = 255, hi = 0;
  for (int y = 0; y < in->height; ++y)
    for (int x = 0; x < in->width; ++x) {
      lo = std::min<int>(lo, in->Row(y)[x]);
      hi = std::max<int>(hi, in->Row(y)[x]);
    }
  {
    const float range = static_cast<float>(hi - lo), maxValue = 255.0f;
    // Shrinks the range when twice its size would pass 255. A range of 200 gives s = 0.6375 and R
    // = 127.5; up to 127 it stays as it is, with s = 1.
    const float s = 2.0f * range > maxValue ? 0.5f * maxValue / range : 1.0f;
    const float T = std::trunc(499.0f * s * range / 1000.0f), R = s * range;
    // Chosen so that the gain is 1 at the pivot T and brings the top of the range to the smaller
    // of 2.5 R and 255. For R = 127.5, T is 63 and k = ln 2 / 64.5, so the top is doubled to 255.
    const float k = static_cast<float>(std::log(static_cast<double>(std::min(2.5f * s * range, maxValue) / R)) /
                                       static_cast<double>(R - T));
    for (int v = 0; v < 256; ++v) {
      const float i = static_cast<float>(std::clamp(v - lo, 0, hi - lo));
      // Adding 0.5 before truncation rounds to nearest. The check accepts no differing pixel, so
      // the float and double steps are part of the curve and cannot be simplified freely.
      const float f = std::trunc(static_cast<float>(std::exp(static_cast<double>((s * i - T) * k))) * s * i + 0.5f);
      (*table)[v] = static_cast<std::uint8_t>(std::clamp(f, 0.0f, 255.0f));
    }
  }
  c.peer = peer_opencv::Init() + " LUT with the same curve";
  c.theirs = [in, table] {
    return peer_opencv::Lut8(in->pixels.data(), in->scratch.data(), in->width, in->height, in->stride, table->data());
  };
  c.check = [in] {
    std::vector<std::uint8_t> ours(in->pixels.size());
    // Read back with the stride of `pixels`, which the peer's output also uses, so both buffers
    // can be compared row by row.
    for (int y = 0; y < in->height; ++y) ReadImageRow(&in->bitmap, ours.data() + static_cast<size_t>(y) * in->stride, y, in->stride);
    std::string where;
    const size_t n = vkbench::CountDifferences(ours.data(), in->stride, in->scratch.data(), in->stride, in->width,
                                               in->height, &where);
    return n == 0 ? std::string() : std::to_string(n) + " pixels differ, first at " + where;
  };
#endif
  return c;
}

// Runs during static initialisation; the returned value only gives the constant something to hold.
// Factories are passed rather than finished comparisons, so no picture is built here, and `b` is
// captured by value because the loop is over when its factory runs.
[[maybe_unused]] const bool registered = [] {
  for (int b : {12, 16})
    vkbench::Register("medical/modality/3000/used:" + std::to_string(b), [b] { return Modality(b); });
  vkbench::Register("medical/chain/3000/12bit", DisplayChain);
  // Without the corpus file the row is left out, instead of CorpusCt throwing.
  if (!vkiptest::CorpusPath("dicom/CT_small.dcm").empty()) vkbench::Register("medical/chain/CT_small", CorpusCt);
  vkbench::Register("medical/minmaxval/3000/16bit", [] { return Range(false, false); });
  vkbench::Register("medical/minmaxval/A4/8bit", [] { return Range(false, true); });
  vkbench::Register("medical/minmaxbits/3000/16bit", [] { return Range(true, false); });
  vkbench::Register("medical/colorize/A4/builtin", [] { return Colorize(0); });
  vkbench::Register("medical/colorize/A4/t16", [] { return Colorize(16); });
  vkbench::Register("medical/removebackground/A4/8bit", Background);
  return true;
}();

}  // namespace
