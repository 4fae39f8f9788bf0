// Registration marks on an A4 300-dpi form: the search of three 300 x 300
// rectangles for T marks (no peer; the figure to hold is 15 ms), and the
// undoing of a shift, turn and scale beside OpenCV warpAffine doing the
// same similarity in one pass. Ours runs the three stages one after the
// other, so the pages are not compared pixel by pixel.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_marks.h"
#endif

namespace {

// Mark width, height and stroke thickness in pixels. InT draws with them and Search passes the
// same width and height to the export, so the drawn and the sought mark stay equal.
const int kMarkW = 40, kMarkH = 60, kStroke = 4;

// Tests a pixel against a T lying on its side, with (mx, my) as its top left corner: a 4-pixel
// upright over the full height, and an arm running right from its middle. With my = 0, mid is 30 -
// 2 = 28, so the arm fills rows 28 to 31.
bool InT(int x, int y, int mx, int my) {
  const int mid = my + kMarkH / 2 - kStroke / 2;
  return (x >= mx && x < mx + kStroke && y >= my && y < my + kMarkH) ||
         (x >= mx && x < mx + kMarkW && y >= mid && y < mid + kStroke);
}

// The synthetic A4 page with T marks near three corners.
struct Form {
  vkbench::GrayPage page = vkbench::SyntheticA4Page();
  std::unique_ptr<vkbench::PageBitmap> bmp;
  POINT corners[3];
  Form() {
    const int w = page.width, h = page.height;
    const int m = vkbench::Scaled(150);
    corners[0] = {m, m};
    corners[1] = {w - m - kMarkW, m};
    corners[2] = {m, h - m - kMarkH};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Page content around the corners is first painted over with 235, so that only the mark is
        // left there. The mark test has to follow, or the fill would erase the mark.
        const bool near = x < 2 * m + kMarkW + 100 || x > w - 2 * m - kMarkW - 100;
        if (near && (y < 2 * m + kMarkH + 100 || y > h - 2 * m - kMarkH - 100)) page.Row(y)[x] = 235;
        for (const POINT& c : corners)
          if (InT(x, y, c.x, c.y)) page.Row(y)[x] = 10;
      }
    // Built last, because the bitmap has to be made from the page with its marks drawn.
    bmp = std::make_unique<vkbench::PageBitmap>(page);
  }
};

// One form, built on the first call and shared by the comparisons, which is why each of them
// restores the bitmap in its reset.
std::shared_ptr<Form> TheForm() {
  static std::shared_ptr<Form> form = std::make_shared<Form>();
  return form;
}

vkbench::Comparison Search() {
  auto f = TheForm();
  auto points = std::make_shared<std::vector<POINT>>(3);
  auto recs = std::make_shared<std::vector<RegMarkSearchRecord>>(3);
  vkbench::Comparison c;
  c.op = "registration-mark search, three 300 x 300 rectangles";
  c.input = vkbench::Describe(f->page, "A4 form 300 dpi 8-bit");
  c.target = "<= 15 ms";
  c.reset = [f] { f->bmp->Restore(); };
  c.ours = [f, points, recs] {
    const int half = vkbench::Scaled(150);
    for (int k = 0; k < 3; ++k) {
      RegMarkSearchRecord& r = (*recs)[k];
      // Clearing the record on each run keeps a count from an earlier run from satisfying the
      // check.
      std::memset(&r, 0, sizeof r);
      r.recordSize = VKIP_REGMARK_SEARCH_RECORD_SIZE;
      r._uWidth = kMarkW;
      r._uHeight = kMarkH;
      r._uMinScale = 80;
      r._uMaxScale = 120;
      const POINT m = f->corners[k];
      // The rectangle is centred on the mark. With half = 150 and a corner at (150, 150), it runs
      // from (20, 30) to (320, 330).
      r._rcRect = {m.x + kMarkW / 2 - half, m.y + kMarkH / 2 - half, m.x + kMarkW / 2 + half, m.y + kMarkH / 2 + half};
      r._uSearchMarkCount = 1;
      // The record points into the points vector, so the lambda holds that vector too and it must
      // not be resized.
      r.points = &(*points)[k];
    }
    return V_SearchRegMarksBitmap(f->bmp->get(), recs->data(), 3, 0) == VKIP_OK;
  };
  c.check = [recs] {
    for (const RegMarkSearchRecord& r : *recs)
      if (r._uMarkDetectedCount != 1) return std::string("a mark was not found");
    return std::string();
  };
  return c;
}

// Method runs from 1 to 3; the name table and the peer count from 0, hence method - 1.
vkbench::Comparison Apply(int method) {
  auto f = TheForm();
  vkbench::Comparison c;
  static const char* kNames[3] = {"nearest", "bilinear", "bicubic"};
  c.op = std::string("form transformation, ") + kNames[method - 1];
  c.input = vkbench::Describe(f->page, "A4 300 dpi 8-bit") + ", shift (3.2, -1.5) px, 1.2 deg, 98 %";
  c.target = "<= 2.0";
  c.reset = [f] { f->bmp->Restore(); };
  // Shift and angle go in as hundredths (320 for 3.2 px, 120 for 1.2 degrees), the two scales as
  // whole percent.
  c.ours = [f, method] { return V_ApplyTransformationParameters(f->bmp->get(), 320, -150, 120, 98, 98, method) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  auto out = std::make_shared<std::vector<uint8_t>>(f->page.pixels.size());
  c.peer = peer_opencv::Init() + " warpAffine";
  c.theirs = [f, out, method] {
    // The peer reads the page's own pixels and writes to a separate buffer, so it does not depend
    // on what our run did to the bitmap.
    return peer_opencv::WarpSimilarity(f->page.pixels.data(), out->data(), f->page.width, f->page.height,
                                       f->page.stride, 3, -1, 1.2, 98, method - 1);
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

// The initialiser runs at program start for its side effect of registering; m is captured by value
// because the loop variable is gone when the factory is called later.
[[maybe_unused]] const bool registered = [] {
  vkbench::Register("regmark_search/A4", Search);
  for (int m = 1; m <= 3; ++m) vkbench::Register("form_transform/A4/" + std::to_string(m), [m] { return Apply(m); });
  return true;
}();

}  // namespace
