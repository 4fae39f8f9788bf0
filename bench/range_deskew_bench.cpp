// Range deskew, orientation detection, page splitting and page expansion:
// the range deskew (R 500, Q 10) beside Leptonica's pixFindSkew and
// pixDeskew, the orientation step beside pixOrientDetect, on the scanned
// fax pages of the corpus and a 300-dpi A4 page turned by 3 degrees; the
// splitter (two fax pages side by side) and the expansion have no peer.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "onebitpage.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_geometry.h"
#include "vkipcore_platform.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_docdeskew.h"
#include "leptonica_rotate.h"
#endif

namespace {

using vkbench::OneBitPage;

// Prepares the page sets and wraps each operation in a comparison made of small closures for
// reset, our call, the peer's call and a check. The factories load or draw their pages once, and
// the closures share that state through a shared pointer captured by value, so it lives as long as
// the comparison does. Our call and the peer's call leave angles and confidences in the shared
// vectors, which the check reads afterwards, so both must have run before it. The operations work
// on the pages in place, which is why the reset puts the pages back first.
struct Inputs {
  std::string what;
  std::vector<std::unique_ptr<OneBitPage>> pages;
  std::vector<int32_t> angles;
#ifdef VKIP_HAVE_LEPTONICA
  std::vector<std::unique_ptr<peer_leptonica::SkewPage>> skew;
  std::vector<std::unique_ptr<peer_leptonica::BinaryPage>> orient;
  std::vector<float> theirAngles, confidence;
#endif
};

// Gives null when the path is empty or the image does not load; Splitter tests for that before it
// touches a page.
std::unique_ptr<OneBitPage> LoadCcitt(int n) {
  const std::string path = vkiptest::CorpusPath("ccitt/page" + std::to_string(n) + ".png");
  BitmapRecord rec{};
  if (path.empty() || !vkiptest::LoadImage(path, &rec)) return nullptr;
  // Pages stored at another depth are brought to 1 bit within the same record, since the page type
  // is built from 1-bit data.
  if (rec.bitDepth != 1) ChangeBitsPerPixel(&rec, &rec, VKB_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
  auto page = std::make_unique<OneBitPage>(rec, 300);
  // The record is released as soon as the page is built, so nothing later may lean on its buffer.
  FreeImageData(&rec);
  return page;
}

std::shared_ptr<Inputs> CorpusInputs() {
  auto in = std::make_shared<Inputs>();
  in->pages = vkbench::CorpusFaxPages(300, &in->what);
  return in;
}

std::shared_ptr<Inputs> A4Inputs() {
  auto in = std::make_shared<Inputs>();
  in->pages.push_back(vkbench::TurnedA4Page(3, 300, &in->what));
  return in;
}

enum class Op { Search, Deskew, Orientation };

vkbench::Comparison Make(std::shared_ptr<Inputs> in, Op op) {
  vkbench::Comparison c;
  c.op = op == Op::Search ? "range deskew R 500 Q 10 (measure only)"
         : op == Op::Deskew ? "range deskew R 500 Q 10, kernel rotation"
                            : "orientation detection (orientation step only)";
  c.input = in->what;
  // Sized before any call because our closure writes by index and passes the address of an
  // element.
  in->angles.assign(in->pages.size(), 0);
  c.reset = [in] {
    for (auto& p : in->pages) p->Restore();
  };
  c.ours = [in, op] {
    // With no pages the loop would do nothing and still report success, so an empty list counts as
    // a failure.
    if (in->pages.empty()) return false;
    for (size_t i = 0; i < in->pages.size(); ++i) {
      BitmapRecord* b = in->pages[i]->get();
      int r;
      if (op == Op::Orientation) {
        // The first member carries the structure's size and the other two start at zero; the
        // answer is read back from the same structure after the call.
        OrientationOptions o = {VKIP_ORIENTATION_OPTIONS_SIZE, 0, 0};
        r = V_DetectBitmapDeskewOrientation(b, nullptr, &o, 0x1);
        in->angles[i] = o.orientation;
      } else {
        // The angle comes back in hundredths of a degree, as the division by 100 in the check
        // shows. The last argument is 1 to measure only and 0 to rotate the page as well.
        r = V_DeskewBitmapExt(b, &in->angles[i], 500, 10, 0xFFFFFF, op == Op::Search ? 1u : 0u);
      }
      if (r != VKIP_OK) return false;
    }
    return true;
  };
#ifdef VKIP_HAVE_LEPTONICA
  // The peer's pages are built here, from the still unturned rows and outside the closures, so
  // their conversion is not part of the peer's call.
  for (auto& p : in->pages) {
    in->skew.push_back(std::make_unique<peer_leptonica::SkewPage>(p->Rows(), p->Width(), p->Height(), p->Stride()));
    in->orient.push_back(std::make_unique<peer_leptonica::BinaryPage>(p->Rows(), p->Width(), p->Height(), p->Stride()));
  }
  in->theirAngles.assign(in->pages.size(), 0.0f);
  in->confidence.assign(in->pages.size(), 0.0f);
  c.peer = op == Op::Search ? "Leptonica pixFindSkew" : op == Op::Deskew ? "Leptonica pixDeskew" : "Leptonica pixOrientDetect";
  c.target = op == Op::Orientation ? "<= 2.0" : "<= 1.0";
  c.theirs = [in, op] {
    for (size_t i = 0; i < in->pages.size(); ++i) {
      if (op == Op::Search) {
        // The outcome is not tested here: a page without a clear skew does not end the run, and
        // the check leaves it out by its low confidence.
        in->skew[i]->FindSkew(&in->theirAngles[i], &in->confidence[i]);
      } else if (op == Op::Deskew) {
        if (!in->skew[i]->Deskew()) return false;
      } else {
        in->orient[i]->OrientDetect(&in->theirAngles[i], &in->confidence[i]);
      }
    }
    return true;
  };
  c.check = [in, op] {
    std::string out;
    // Only the search yields two angles to compare; the other operations return the empty string,
    // which means no complaint.
    if (op != Op::Search) return out;
    // Index 6 is page 7 only when the list holds exactly eight pages, hence the size test beside
    // it; the one-page A4 input is never skipped by that clause.
    for (size_t i = 0; i < in->pages.size(); ++i) {
      // One search step is about a degree; the fax page 7 has vertical text.
      if (in->confidence[i] < 3.0f || (in->pages.size() == 8 && i == 6)) continue;
      // Magnitudes are compared, so the two sides may use opposite signs. For example 300 becomes
      // 3.00, and against -2.4 the difference is 0.6, which passes the limit of 1.
      const double mine = std::abs(in->angles[i]) / 100.0, theirs = std::abs(in->theirAngles[i]);
      if (std::abs(mine - theirs) > 1.0)
        out += "page " + std::to_string(i + 1) + ": " + std::to_string(in->angles[i] / 100.0) + " against " +
               std::to_string(in->theirAngles[i]) + "; ";
    }
    return out;
  };
#endif
  return c;
}

// Two fax pages side by side with a 60-column gutter.
vkbench::Comparison Splitter() {
  vkbench::Comparison c;
  c.op = "page splitter";
  auto a = LoadCcitt(4), b = LoadCcitt(5);
  // A missing page still gives a valid comparison, one whose call fails, instead of a null pointer
  // used further down.
  if (!a || !b) {
    c.ours = [] { return false; };
    return c;
  }
  const int W = a->Width() + 60 + b->Width(), H = std::max(a->Height(), b->Height());
  BitmapRecord spread{};
  CreateImage(&spread, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, W, H, 1, 0, nullptr, 1, nullptr, 0);
  // Paper goes down first because the gutter, and the strip below the shorter page, are not
  // covered by the two copies.
  FillImage(&spread, 0xFFFFFF);
  CombineImages(&spread, 0, 0, a->Width(), a->Height(), a->get(), 0, 0, 0x120);
  CombineImages(&spread, a->Width() + 60, 0, b->Width(), b->Height(), b->get(), 0, 0, 0x120);
  auto page = std::make_shared<OneBitPage>(spread, 300);
  FreeImageData(&spread);
  c.input = "CCITT pages 4 and 5 side by side " + std::to_string(W) + "x" + std::to_string(H) + " 1-bit";
  // Both records start zeroed, so the allocation flag tested by the reset is clear before the
  // first split. Later resets release the pages that the previous split produced.
  auto pages = std::make_shared<std::vector<BitmapRecord>>(2);
  c.reset = [page, pages] {
    for (BitmapRecord& p : *pages)
      if (p.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&p);
    page->Restore();
  };
  c.ours = [page, pages] {
    int split = 0;
    // Success without a split is also a failure, since the spread is made to be split.
    return V_AutoPageSplitter(page->get(), pages->data(), &split) == VKIP_OK && split != 0;
  };
  return c;
}

vkbench::Comparison Expansion() {
  vkbench::Comparison c;
  c.op = "page expansion";
  const vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 9);
  // The page's content shrunk to two thirds in the middle of white paper.
  auto page = OneBitPage::FromGray(grey, 300);
  BitmapRecord small{};
  // The copy must be taken before the page is painted white, as it holds the only remaining
  // content.
  DuplicateImage(&small, page->get(), VKB_BITMAP_RECORD_SIZE);
  ResizeImage(&small, grey.width * 2 / 3, grey.height * 2 / 3, 0);
  FillImage(page->get(), 0xFFFFFF);
  // An offset of one sixth centres content of two thirds: at a width of 2480 it is 1653 wide and
  // starts at 413, leaving 414 on the right.
  CombineImages(page->get(), grey.width / 6, grey.height / 6, small.pixelWidth, small.pixelHeight, &small, 0, 0, 0x120);
  FreeImageData(&small);
  // A new page is made from the finished layout, so that a restore returns to the shrunken content
  // and not to the full-size drawing.
  auto input = std::make_shared<OneBitPage>(*page->get(), 300);
  c.input = vkbench::Describe(grey, "A4 300 dpi 1-bit, content at two thirds");
  c.reset = [input] { input->Restore(); };
  c.ours = [input] { return V_ExpandPage(input->get()) == VKIP_OK; };
  return c;
}

// The initialiser runs for its side effect during static initialisation and nothing reads the
// flag. Only factories are registered, so pages are loaded when a case is made; the corpus cases
// are left out when no such files exist.
[[maybe_unused]] const bool registered = [] {
  if (!vkiptest::CorpusFiles("ccitt", ".png").empty()) {
    vkbench::Register("geometry/rangedeskew/ccitt/search", [] { return Make(CorpusInputs(), Op::Search); });
    vkbench::Register("geometry/rangedeskew/ccitt/deskew", [] { return Make(CorpusInputs(), Op::Deskew); });
    vkbench::Register("geometry/orientation/ccitt", [] { return Make(CorpusInputs(), Op::Orientation); });
    vkbench::Register("geometry/pagesplit/ccitt45", [] { return Splitter(); });
  }
  vkbench::Register("geometry/rangedeskew/A4/search", [] { return Make(A4Inputs(), Op::Search); });
  vkbench::Register("geometry/rangedeskew/A4/deskew", [] { return Make(A4Inputs(), Op::Deskew); });
  vkbench::Register("geometry/orientation/A4", [] { return Make(A4Inputs(), Op::Orientation); });
  vkbench::Register("geometry/pageexpansion/A4", [] { return Expansion(); });
  return true;
}();

}  // namespace
