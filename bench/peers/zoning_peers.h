// The two page-layout peers of the zoning benchmarks: Tesseract's layout
// analysis down to text lines (on the grey page) and Leptonica's page
// segmentation (masks only, on the 1-bit rows). Header only: each benchmark
// program compiles it with its own peer switches.
#ifndef VKIP_BENCH_ZONING_PEERS_H
#define VKIP_BENCH_ZONING_PEERS_H

#include <memory>

#include "vkbench.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#include "leptonica_zoning.h"
#endif
#ifdef VKIP_HAVE_TESSERACT
#include "tesseract.h"
#endif

namespace vkbench {

enum class ZoningPeer { Tesseract, Leptonica };

// Sets the comparison's peer, target and peer call for a page that has
// `grey` (0 ink, 255 paper, rows of width bytes) and `bits` (a OneBitPage).
// Leaves the comparison without a peer when that library is not built in.
template <class Page>
void SetZoningPeer([[maybe_unused]] Comparison& c, const std::shared_ptr<Page>& page, ZoningPeer peer) {
  [[maybe_unused]] const int W = page->bits->Width(), H = page->bits->Height();
  if (peer == ZoningPeer::Tesseract) {
#ifdef VKIP_HAVE_TESSERACT
    c.peer = peer_tesseract::Init() + " AnalyseLayout to text lines";
    c.target = "<= 1.0";
    c.theirs = [page, W, H] { return peer_tesseract::AnalyseLayoutLines(page->grey.data(), W, H, W) >= 0; };
#endif
  } else {
#ifdef VKIP_HAVE_LEPTONICA
    auto lept = std::make_shared<peer_leptonica::PageRegions>(page->bits->Rows(), W, H, page->bits->Stride(), true);
    c.peer = peer_leptonica::Version() + " pixGetRegionsBinary (masks only)";
    c.target = "<= 2.0";
    c.theirs = [lept] { return lept->Run() >= 0; };
#endif
  }
}

}  // namespace vkbench

#endif
