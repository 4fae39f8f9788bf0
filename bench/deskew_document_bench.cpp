// The document deskew path: the angle search alone (measure only) and the
// whole call with the kernel's rotation, on the scanned fax pages of the
// corpus and on a 300-dpi A4 page turned by 3 degrees, beside Leptonica's
// pixFindSkew and pixDeskew. The methods differ, so the results are
// compared by their angles and ink, not pixel by pixel.
//
// Accuracy: the fax pages turned by the outside image tool at six angles
// (both signs, small and large), measured by our search and by Leptonica's
// pixFindSkewSweepAndSearch over +-12 degrees; each side's error is its
// answer less the turn, its own answer on the unturned page taken as the
// page's skew. The table goes to stdout after the first call of each side.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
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

// The part both kinds of inputs share: our call on every page with `flags`
// (the pages put back before each call), and the peer's copies of the pages
// with room for its answers.
template <class In>
void MeasureEveryPage(vkbench::Comparison* c, std::shared_ptr<In> in, uint32_t flags) {
  c->input = in->what;
  in->angles.assign(in->pages.size(), 0);
  c->reset = [in] {
    for (auto& p : in->pages) p->Restore();
  };
  c->ours = [in, flags] {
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
#endif
}

// measureOnly: the angle search alone beside pixFindSkew; else the whole
// call beside pixDeskew.
vkbench::Comparison Make(std::shared_ptr<Inputs> in, bool measureOnly) {
  vkbench::Comparison c;
  c.op = measureOnly ? "document skew search (measure only)" : "document deskew, kernel rotation";
  MeasureEveryPage(&c, in, DESKEW_DOCUMENT | (measureOnly ? 1u : 0u));
#ifdef VKIP_HAVE_LEPTONICA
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

constexpr double kTurns[] = {-9.5, -3.2, -1.0, 1.5, 4.0, 10.0};
constexpr uint32_t kMeasureOnly = DESKEW_DOCUMENT | 1u;

struct TurnedInputs {
  std::string what;
  std::vector<std::unique_ptr<OneBitPage>> pages;  // every page at every turn, page by page
  size_t turns = 0;  // turns of every page
  std::vector<int> pageNumber;
  std::vector<double> turn;
  std::vector<int32_t> own, angles;  // own: ours on the unturned page of each turned one
#ifdef VKIP_HAVE_LEPTONICA
  std::vector<std::unique_ptr<peer_leptonica::SkewPage>> lept;
  std::vector<float> theirOwn, theirAngles, confidence;
#endif
};

std::shared_ptr<TurnedInputs> TurnedCorpusInputs(const std::string& tool) {
  auto in = std::make_shared<TurnedInputs>();
  std::vector<std::string> files = vkiptest::CorpusFiles("ccitt", ".png");
  if (vkbench::Tiny() && files.size() > 1) files.resize(1);
  in->turns = vkbench::Tiny() ? 1 : sizeof kTurns / sizeof kTurns[0];
  // A loaded page as a 1-bit page of ours; null when it cannot be read.
  auto page = [](BitmapRecord* rec, bool loaded) {
    std::unique_ptr<OneBitPage> p;
    if (loaded && (rec->bitDepth == 1 ||
                   ChangeBitsPerPixel(rec, rec, VKB_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0) == VKIP_OK))
      p = std::make_unique<OneBitPage>(*rec, 300);
    if (loaded) FreeImageData(rec);
    return p;
  };
  for (size_t f = 0; f < files.size(); ++f) {
    BitmapRecord rec{};
    const std::unique_ptr<OneBitPage> upright = page(&rec, vkiptest::LoadImage(files[f], &rec));
    if (!upright) return in;  // every page at every turn, or the benchmark fails
    int32_t own = 0;
    V_DeskewBitmap(upright->get(), &own, 0xFFFFFF, kMeasureOnly);
#ifdef VKIP_HAVE_LEPTONICA
    float theirOwn = 0, confidence = 0;
    peer_leptonica::SkewPage(upright->Rows(), upright->Width(), upright->Height(), upright->Stride())
        .FindSkewSweepAndSearch(12.0f, &theirOwn, &confidence);
#endif
    for (size_t t = 0; t < in->turns; ++t) {
      BitmapRecord turned{};
      std::unique_ptr<OneBitPage> p = page(&turned, vkiptest::TurnWithOutsideTool(tool, files[f], kTurns[t], &turned));
      if (!p) {
        in->pages.clear();
        return in;
      }
      in->pages.push_back(std::move(p));
      in->pageNumber.push_back(static_cast<int>(f) + 1);
      in->turn.push_back(kTurns[t]);
      in->own.push_back(own);
#ifdef VKIP_HAVE_LEPTONICA
      in->theirOwn.push_back(theirOwn);
#endif
    }
  }
  in->what = std::to_string(files.size()) + " CCITT fax pages 1-bit turned at " + std::to_string(in->turns) +
             " angles within 10 degrees";
  return in;
}

#ifdef VKIP_HAVE_LEPTONICA
// The error of every answer in hundredths of a degree, the accuracy table
// of one side and its summary line.
struct Accuracy {
  std::vector<int32_t> errors;
  int withinHalf = 0, withinStep = 0;
};

Accuracy Rate(const std::vector<int32_t>& errors) {
  // One shear step, atan(1/256), in hundredths of a degree.
  const double step = std::atan(1.0 / 256) * 180 / 3.14159265358979 * 100;
  Accuracy a;
  a.errors = errors;
  for (const int32_t e : errors) {
    a.withinHalf += std::abs(e) <= 50;
    a.withinStep += std::abs(e) <= step;
  }
  return a;
}

void PrintAccuracy(const TurnedInputs& in, const char* who, const Accuracy& a) {
  std::printf("\n%s: error in hundredths of a degree (answer less the turn, the page's own skew added)\n\n| page |", who);
  const size_t turns = in.turns;
  for (size_t t = 0; t < turns && t < in.turn.size(); ++t) std::printf(" %+.1f |", in.turn[t]);
  std::printf("\n|---|");
  for (size_t t = 0; t < turns; ++t) std::printf("---|");
  for (size_t i = 0; i < in.pages.size(); ++i) {
    if (i % turns == 0) std::printf("\n| %d |", in.pageNumber[i]);
    std::printf(" %d |", a.errors[i]);
  }
  std::printf("\n\n%s: %d / %zu within half a degree, %d / %zu within one shear step\n", who, a.withinHalf,
              in.pages.size(), a.withinStep, in.pages.size());
}

#endif

vkbench::Comparison MakeTurned(std::shared_ptr<TurnedInputs> in) {
  vkbench::Comparison c;
  c.op = "document skew search on turned pages (measure only)";
  MeasureEveryPage(&c, in, kMeasureOnly);
#ifdef VKIP_HAVE_LEPTONICA
  c.peer = "Leptonica pixFindSkewSweepAndSearch (+-12 degrees)";
  c.theirs = [in] {
    for (size_t i = 0; i < in->lept.size(); ++i)
      in->lept[i]->FindSkewSweepAndSearch(12.0f, &in->theirAngles[i], &in->confidence[i]);
    return true;
  };
  c.check = [in] {
    // The tool turns clockwise for positive degrees: our straightening turn
    // goes back, and so does the peer's answer (its positive sense is the
    // other way round).
    std::vector<int32_t> ours, theirs;
    for (size_t i = 0; i < in->pages.size(); ++i) {
      ours.push_back(in->angles[i] - (in->own[i] - static_cast<int32_t>(std::lround(in->turn[i] * 100))));
      theirs.push_back(static_cast<int32_t>(std::lround((in->theirAngles[i] - in->theirOwn[i] + in->turn[i]) * 100)));
    }
    PrintAccuracy(*in, "ours", Rate(ours));
    PrintAccuracy(*in, "Leptonica pixFindSkewSweepAndSearch", Rate(theirs));
    return std::string();
  };
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  if (!vkiptest::CorpusFiles("ccitt", ".png").empty()) {
    vkbench::Register("geometry/docdeskew/ccitt/search", [] { return Make(CorpusInputs(), true); });
    vkbench::Register("geometry/docdeskew/ccitt/deskew", [] { return Make(CorpusInputs(), false); });
  }
  const std::string tool = vkiptest::OutsideImageTool();
  if (!vkiptest::CorpusFiles("ccitt", ".png").empty() && !tool.empty())
    vkbench::Register("geometry/docdeskew/ccitt/turned/search", [tool] { return MakeTurned(TurnedCorpusInputs(tool)); });
  vkbench::Register("geometry/docdeskew/A4/search", [] { return Make(A4Inputs(), true); });
  vkbench::Register("geometry/docdeskew/A4/deskew", [] { return Make(A4Inputs(), false); });
  return true;
}();

}  // namespace
