// Page slicing and basic orientation.
//
// - V_SliceBitmap on generated 24-bit A4 scanner sheets (cards, receipts and
//   photos turned up to 3 degrees), deskew on, beside OpenCV's usual recipe
//   (grey, resize to 540, Otsu, external contours, minAreaRect): within 2 x,
//   since the slicer also deskews and measures the margins. Its peak heap is
//   reported against the page (target 1.5 x the 24-bit page). The turned
//   sheet is deskewed by the slicer and asks for a bitmap of every slice,
//   which the callback frees at once.
// - V_BasicOrientation on a 1-bit A4 text page beside Tesseract's
//   orientation detection on the same page in grey: no slower.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "onebitpage.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv_geometry.h"
#endif
#ifdef VKIP_HAVE_TESSERACT
#include "tesseract.h"
#endif

namespace {

#ifdef VKIP_HAVE_PAGEGEN
struct Sheet {
  BitmapRecord page{};
  std::vector<uint8_t> bgr;  // the same pixels, rows of width * 3 bytes
  int pieces = 0;
  std::string what;
  ~Sheet() {
    if (page.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&page);
  }
};

// turn: hundredths of a degree the whole sheet is turned by (bed colour
// filled in).
std::shared_ptr<Sheet> MakeSheet(uint32_t seed, int turn = 0) {
  pagegen::ScannerSheetOptions o = pagegen::RandomScannerSheetOptions(seed);
  // A turned sheet holds its pieces square to its edges, so that the
  // slicer finds the turn.
  if (turn != 0) o.maxAngle = 0;
  o.width = vkbench::Scaled(2480);
  o.height = vkbench::Scaled(3508);
  pagegen::ScannerSheet s;
  pagegen::RenderScannerSheet(o, &s);
  auto in = std::make_shared<Sheet>();
  CreateImage(&in->page, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, s.width, s.height, 24, 1, nullptr, 1, nullptr,
              0);
  in->page.dpiX = in->page.dpiY = 300;
  std::vector<uint8_t> row(static_cast<size_t>(in->page.rowStride), 0);
  for (int y = 0; y < s.height; ++y) {
    std::memcpy(row.data(), &s.bgr[static_cast<size_t>(y) * s.width * 3], static_cast<size_t>(s.width) * 3);
    WriteImageRow(&in->page, row.data(), y, in->page.rowStride);
  }
  in->bgr = std::move(s.bgr);
  if (turn != 0) {
    RotateImage(&in->page, turn, 0, RGB(o.bed, o.bed, o.bed));
    for (int y = 0; y < s.height; ++y) {
      ReadImageRow(&in->page, row.data(), y, in->page.rowStride);
      std::memcpy(&in->bgr[static_cast<size_t>(y) * s.width * 3], row.data(), static_cast<size_t>(s.width) * 3);
    }
  }
  in->pieces = static_cast<int>(s.pieces.size());
  in->what = "A4 300 dpi 24-bit scanner sheet " + std::to_string(seed) + ", " + std::to_string(in->pieces) +
             " pieces, bed " + std::to_string(o.bed);
  if (turn != 0) in->what += ", turned " + std::to_string(turn / 100.0).substr(0, 4) + " degrees, slice bitmaps";
  return in;
}

// The slice bitmap, when there is one, belongs to the callback.
int VKAPI CountSlice(BitmapRecord* slice, RECT*, int32_t, void* user) {
  ++*static_cast<int*>(user);
  if (slice) {
    FreeImageData(slice);
    VK_REGION_FREE(slice);
  }
  return 1;
}

vkbench::Comparison Slicing(uint32_t seed, int turn = 0) {
  auto in = MakeSheet(seed, turn);
  vkbench::Comparison c;
  c.op = "page slicing (deskew on)";
  c.input = in->what;
  c.target = "<= 2";
  c.reset = [] {};
  auto slices = std::make_shared<int>(0);
  auto angle = std::make_shared<int32_t>(0);
  c.ours = [in, slices, angle, turn] {
    SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, 500, 0x000000, turn != 0 ? VKIP_SLICE_CROP : 0u};
    *angle = 0;
    *slices = 0;
    return V_SliceBitmap(&in->page, &o, angle.get(), CountSlice, slices.get(), 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = "OpenCV resize + Otsu + findContours + minAreaRect";
  auto found = std::make_shared<int>(0);
  c.theirs = [in, found] {
    return peer_opencv::SlicePieces(in->bgr.data(), in->page.pixelWidth, in->page.pixelHeight,
                                    in->page.pixelWidth * 3, found.get());
  };
#endif
  c.check = [in, slices, angle, turn] {
    if (vkbench::Tiny()) return std::string();
    if (*slices != in->pieces) return std::to_string(*slices) + " slices for " + std::to_string(in->pieces) + " pieces";
    // The turned sheet is there to measure the deskewed path.
    if (turn != 0 && *angle == 0) return std::string("the turn of the sheet was not found");
    return std::string();
  };
  return c;
}
#endif

struct TextPage {
  std::unique_ptr<vkbench::OneBitPage> page;
  vkbench::GrayPage grey;
  std::string what;
};

vkbench::Comparison Orientation() {
  auto in = std::make_shared<TextPage>();
  in->grey = vkbench::SyntheticA4Page(300, 5);
  in->page = vkbench::OneBitPage::FromGray(in->grey, 300);
  in->what = vkbench::Describe(in->grey, "A4 300 dpi 1-bit text page");
  vkbench::Comparison c;
  c.op = "basic orientation";
  c.input = in->what;
  c.target = "<= 1";
  // The export takes a list; the list holds its own copy of the page, made
  // outside the timed call.
  auto list = std::make_shared<VKImageList*>(nullptr);
  c.reset = [in, list] {
    if (*list) DestroyImageList(*list);
    *list = CreateImageList();
    BitmapRecord copy{};
    DuplicateImage(&copy, in->page->get(), VKB_BITMAP_RECORD_SIZE);
    ImageListAppend(*list, &copy, VKB_BITMAP_RECORD_SIZE);
  };
  auto turned = std::make_shared<int>(-1);
  c.ours = [list, turned] { return *list && V_BasicOrientation(*list, turned.get()) == VKIP_OK; };
#ifdef VKIP_HAVE_TESSERACT
  if (peer_tesseract::HaveOrientationData()) {
    c.peer = peer_tesseract::Init() + " orientation detection (osd)";
    c.theirs = [in] {
      return peer_tesseract::DetectOrientation(in->grey.pixels.data(), in->grey.width, in->grey.height,
                                               in->grey.stride, 300) >= 0;
    };
  }
#endif
  c.check = [turned] { return *turned == 0 ? std::string() : "upright page judged turned"; };
  return c;
}

[[maybe_unused]] const bool registered = [] {
#ifdef VKIP_HAVE_PAGEGEN
  for (uint32_t seed : {1u, 2u, 3u})
    vkbench::Register("slicing/sheet" + std::to_string(seed), [seed] { return Slicing(seed); });
  vkbench::Register("slicing/sheet1turned", [] { return Slicing(1, 150); });
#endif
  vkbench::Register("orientation/A4text", [] { return Orientation(); });
  return true;
}();

}  // namespace
