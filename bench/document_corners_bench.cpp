// Document-corner detection and the page deskew on generated 12-megapixel
// photos and on OpenCV's sudoku photo, beside OpenCV's usual pipeline:
// resize to the same working size, GaussianBlur, Canny, findContours with
// approxPolyDP, then getPerspectiveTransform and warpPerspective. A photo
// on a background of dense straight lines (hundreds of peaks) is the
// stress case.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_edges.h"
#endif

namespace {

#ifdef VKIP_HAVE_PAGEGEN

constexpr RECT kNoRect = {0, 0, 0, 0};

// Shared state of one comparison. The page stays untouched and is what the peer reads, while the
// bitmap is a disposable copy of it for our side. The lambdas hold this through a shared_ptr, so
// it outlives the function that builds them.
struct CornerInputs {
  std::string what;
  vkbench::GrayPage page;
  BitmapRecord bitmap{};
  int workWidth = 0, workHeight = 0;
  ~CornerInputs() {
    // The record starts zeroed, so without this flag test an object whose Restore() never ran
    // would hand an empty record to FreeImageData.
    if (bitmap.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&bitmap);
  }
  // A fresh 8-bit bitmap of the page (the deskew replaces it).
  void Restore() {
    if (bitmap.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&bitmap);
    // Clears what the last call left in the record, so that CreateImage starts from the same state
    // each time.
    std::memset(&bitmap, 0, sizeof bitmap);
    CreateImage(&bitmap, VKB_BITMAP_RECORD_SIZE, 1, page.width, page.height, 8, 2, nullptr, 1, nullptr, 0);
    // Copies row by row because the page's stride may carry padding; only the width's bytes of
    // each row are pixels.
    for (int y = 0; y < page.height; ++y) WriteImageRow(&bitmap, page.Row(y), y, page.width);
  }
};

vkbench::GrayPage FromPhoto(const pagegen::Photo& photo) {
  vkbench::GrayPage page;
  page.width = photo.width;
  page.height = photo.height;
  // Rounds the row up to a multiple of 4 bytes: a width of 401 gives 404, 400 stays 400.
  page.stride = (photo.width + 3) & ~3;
  page.pixels.assign(static_cast<size_t>(page.stride) * page.height, 0);
  // The photo's rows are packed without padding, so the source advances by width and the target by
  // stride.
  for (int y = 0; y < page.height; ++y)
    std::memcpy(page.Row(y), &photo.grey[static_cast<size_t>(y) * photo.width], photo.width);
  return page;
}

// A 4000 x 3000 photo (a tenth of each side in a tiny run) of a page under
// perspective; gridSpacing > 0 draws the line grid on the background.
vkbench::GrayPage PhotoPage(int gridSpacing) {
  pagegen::PhotoOptions o = pagegen::RandomPhotoOptions(5);
  const int w = vkbench::Scaled(4000), h = vkbench::Scaled(3000);
  // Must run before o.width and o.height are overwritten below, since the corners are scaled by
  // new size over old size.
  for (auto& c : o.corners) c.x *= static_cast<double>(w) / o.width, c.y *= static_cast<double>(h) / o.height;
  o.width = w;
  o.height = h;
  o.gridSpacing = gridSpacing;
  o.blurRadius = 2;
  pagegen::Photo photo;
  pagegen::RenderPhoto(o, &photo);
  return FromPhoto(photo);
}


// source: 0 clean photo, 1 grid background, -1 sudoku.
std::shared_ptr<CornerInputs> MakeInputs(int source) {
  auto in = std::make_shared<CornerInputs>();
  in->page = source < 0 ? vkbench::SudokuPage() : PhotoPage(source > 0 ? vkbench::Scaled(60) : 0);
  const double pixels = static_cast<double>(in->page.width) * in->page.height;
  // Shrinks both sides by one factor so that the working size holds at most about 524288 pixels.
  // For 4000 x 3000, s = sqrt(12000000 / 524288), about 4.784, which gives 836 x 627. Smaller
  // pages keep their size.
  const float s = pixels > 524288 ? static_cast<float>(std::sqrt(pixels / 524288.0)) : 1.0f;
  in->workWidth = static_cast<int>(in->page.width / s);
  in->workHeight = static_cast<int>(in->page.height / s);
  in->what = source < 0 ? "sudoku.png " : source > 0 ? "generated photo, line grid background " : "generated photo ";
  in->what += std::to_string(in->page.width) + "x" + std::to_string(in->page.height);
  in->Restore();
  return in;
}

vkbench::Comparison Detection(int source) {
  auto in = MakeInputs(source);
  vkbench::Comparison c;
  c.op = "document corners";
  c.input = in->what;
  c.reset = [in] { in->Restore(); };
  c.ours = [in] {
    int32_t corners[8], found = 0;
    // Only the status counts as success; the corners and the found value are not looked at.
    return V_DocumentDetection(&in->bitmap, nullptr, kNoRect, corners, &found, 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " resize, GaussianBlur, Canny, findContours and approxPolyDP";
  c.target = "<= 2.0";
  c.theirs = [in] {
    float quad[8];
    peer_opencv::DocumentQuad(in->page.pixels.data(), in->page.width, in->page.height, in->page.stride,
                              in->workWidth, in->workHeight, quad);
    return true;
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

vkbench::Comparison Deskew(int source) {
  auto in = MakeInputs(source);
  vkbench::Comparison c;
  c.op = "perspective deskew of the page";
  c.input = in->what;
  // Needed before each call because the deskew replaces the bitmap, and a second run would
  // otherwise start from the already straightened page.
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_PerspectiveDeskew(&in->bitmap) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " the corner pipeline, getPerspectiveTransform and warpPerspective";
  c.target = "<= 1.0";
  c.theirs = [in] {
    float q[8];
    // Without a quad there is nothing to warp, so the call ends here as a success and its time
    // covers the corner search alone.
    if (!peer_opencv::DocumentQuad(in->page.pixels.data(), in->page.width, in->page.height, in->page.stride,
                                   in->workWidth, in->workHeight, q))
      return true;
    // The corners run around the quad as x, y pairs. The width is the longer of edges 0-1 and 3-2,
    // the height the longer of 0-3 and 1-2, both truncated: edges of 500.7 and 480.2 give 500.
    const int ow = static_cast<int>(std::max(std::hypot(q[2] - q[0], q[3] - q[1]), std::hypot(q[4] - q[6], q[5] - q[7])));
    const int oh = static_cast<int>(std::max(std::hypot(q[6] - q[0], q[7] - q[1]), std::hypot(q[4] - q[2], q[5] - q[3])));
    // A side shorter than one pixel truncates to 0, so each is raised to 1 here and in the call
    // below. The rows are packed, so the width is also the output stride.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(ow, 1)) * std::max(oh, 1));
    return peer_opencv::WarpQuad(in->page.pixels.data(), in->page.width, in->page.height, in->page.stride, q,
                                 out.data(), std::max(ow, 1), std::max(oh, 1), std::max(ow, 1));
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

// Runs during static initialisation. Only the factories are registered here, so a photo is
// rendered when its factory is called.
[[maybe_unused]] const bool kRegistered = [] {
  vkbench::Register("document_corners/detect", [] { return Detection(0); });
  vkbench::Register("document_corners/detect_grid", [] { return Detection(1); });
  vkbench::Register("document_corners/deskew", [] { return Deskew(0); });
  vkbench::Register("document_corners/deskew_grid", [] { return Deskew(1); });
  // The sudoku rows are left out when the page has no pixels, so MakeInputs(-1) is not reached
  // with an empty page.
  if (!vkbench::SudokuPage().pixels.empty()) {
    vkbench::Register("document_corners/detect_sudoku", [] { return Detection(-1); });
    vkbench::Register("document_corners/deskew_sudoku", [] { return Deskew(-1); });
  }
  return true;
}();

#endif  // VKIP_HAVE_PAGEGEN

}  // namespace
