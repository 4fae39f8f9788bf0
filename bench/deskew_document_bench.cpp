// The document deskew path: the angle search alone (measure only) and the
// whole call with the kernel's rotation, on the scanned fax pages of the
// corpus and on a 300-dpi A4 page turned by 3 degrees, beside Leptonica's
// pixFindSkew and pixDeskew. The methods differ, so the results are
// compared by their angles and ink, not pixel by pixel.
#include <cmath>
#include <cstdlib>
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
#include "leptonica_docdeskew.h"
#endif

namespace {

// The document path reads the resolution: every page here is taken at 300 dpi.
using vkbench::OneBitPage;

struct Inputs {
  std::string what;
  std::vector<std::unique_ptr<OneBitPage>> pages;
  std::vector<int32_t> angles;
#ifdef VKIP_HAVE_LEPTONICA
  std::vector<std::unique_ptr<peer_leptonica::SkewPage>> lept;
  std::vector<float> theirAngles, confidence;
#endif
};

std::shared_ptr<Inputs> CorpusInputs() {
  auto in = std::make_shared<Inputs>();
  in->pages = vkbench::CorpusFaxPages(300, &in->what);
  return in;
}

// The synthetic A4 page, thresholded and turned by 3 degrees.
std::shared_ptr<Inputs> A4Inputs() {
  auto in = std::make_shared<Inputs>();
  in->pages.push_back(vkbench::TurnedA4Page(3, 300, &in->what));
  return in;
}

// measureOnly: the angle search alone beside pixFindSkew; else the whole
// call beside pixDeskew.
vkbench::Comparison Make(std::shared_ptr<Inputs> in, bool measureOnly) {
  vkbench::Comparison c;
  c.op = measureOnly ? "document skew search (measure only)" : "document deskew, kernel rotation";
  c.input = in->what;
  in->angles.assign(in->pages.size(), 0);
  const uint32_t flags = DESKEW_DOCUMENT | (measureOnly ? 1u : 0u);
  c.reset = [in] {
    for (auto& p : in->pages) p->Restore();
  };
  c.ours = [in, flags] {
    if (in->pages.empty()) return false;
    for (size_t i = 0; i < in->pages.size(); ++i)
      if (V_DeskewBitmap(in->pages[i]->get(), &in->angles[i], 0xFFFFFF, flags) != VKIP_OK) return false;
    return true;
  };
#ifdef VKIP_HAVE_LEPTONICA
  for (auto& p : in->pages)
    in->lept.push_back(std::make_unique<peer_leptonica::SkewPage>(p->Rows(), p->Width(), p->Height(), p->Stride()));
  in->theirAngles.assign(in->pages.size(), 0.0f);
  in->confidence.assign(in->pages.size(), 0.0f);
  c.peer = measureOnly ? "Leptonica pixFindSkew" : "Leptonica pixDeskew";
  c.target = "<= 1.0";
  c.theirs = [in, measureOnly] {
    for (size_t i = 0; i < in->lept.size(); ++i) {
      if (measureOnly) {
        // A page it cannot measure is an answer, not a failure.
        in->lept[i]->FindSkew(&in->theirAngles[i], &in->confidence[i]);
      } else if (!in->lept[i]->Deskew()) {
        return false;
      }
    }
    return true;
  };
  c.check = [in, measureOnly] {
    std::string out;
    for (size_t i = 0; i < in->pages.size(); ++i) {
      if (measureOnly) {
        // The fax page 7 (vertical text) gives the shear search no
        // horizontal lines.
        if (in->confidence[i] < 3.0f || (in->pages.size() == 8 && i == 6)) continue;
        const double mine = std::abs(in->angles[i]) / 100.0, theirs = std::abs(in->theirAngles[i]);
        if (std::abs(mine - theirs) > 0.5)
          out += "page " + std::to_string(i + 1) + ": " + std::to_string(in->angles[i] / 100.0) + " against " +
                 std::to_string(in->theirAngles[i]) + "; ";
      } else {
        const long mine = in->pages[i]->Ink(), theirs = in->lept[i]->ResultInk();
        const double ratio = theirs > 0 ? static_cast<double>(mine) / static_cast<double>(theirs) : 0.0;
        if (ratio < 0.8 || ratio > 1.25)
          out += "page " + std::to_string(i + 1) + ": ink " + std::to_string(mine) + " against " +
                 std::to_string(theirs) + "; ";
      }
    }
    return out;
  };
#endif
  (void)measureOnly;
  return c;
}

[[maybe_unused]] const bool registered = [] {
  if (!vkiptest::CorpusFiles("ccitt", ".png").empty()) {
    vkbench::Register("geometry/docdeskew/ccitt/search", [] { return Make(CorpusInputs(), true); });
    vkbench::Register("geometry/docdeskew/ccitt/deskew", [] { return Make(CorpusInputs(), false); });
  }
  vkbench::Register("geometry/docdeskew/A4/search", [] { return Make(A4Inputs(), true); });
  vkbench::Register("geometry/docdeskew/A4/deskew", [] { return Make(A4Inputs(), false); });
  return true;
}();

}  // namespace
