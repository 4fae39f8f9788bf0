// Page tests of document cleanup: despeckle of 1-bit pages beside
// Leptonica's hit-miss removal of isolated pixels, despeckle of an 8-bit
// page beside OpenCV's 3 x 3 median, and the auto-trim rectangle beside
// libvips' trim search, on the scanned fax pages of the corpus and a
// 300-dpi A4 page. The 1-bit methods differ (ours flips isolated pixels and
// pairs of both colours), so they are compared by their ink. The trim
// searches differ too (the peer leaves out thin and isolated marks, ours
// keeps every pixel past the threshold): only their times are compared.
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "onebitpage.h"
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica_rotate.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#endif
#ifdef VKIP_HAVE_VIPS
#include "vips.h"
#endif

namespace {

using vkbench::OneBitPage;

struct OneBit {
  std::string what;
  std::unique_ptr<OneBitPage> page;
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::BinaryPage> lept;
#endif
};

std::shared_ptr<OneBit> CcittPage(int n) {
  const std::string path = vkiptest::CorpusPath("ccitt/page" + std::to_string(n) + ".png");
  BitmapRecord rec{};
  if (path.empty() || !vkiptest::LoadImage(path, &rec)) return nullptr;
  if (rec.bitDepth != 1) ChangeBitsPerPixel(&rec, &rec, VKB_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
  auto in = std::make_shared<OneBit>();
  in->page = std::make_unique<OneBitPage>(rec);
  FreeImageData(&rec);
  in->what = "CCITT page " + std::to_string(n) + " " + std::to_string(in->page->Width()) + "x" +
             std::to_string(in->page->Height()) + " 1-bit";
  return in;
}

std::shared_ptr<OneBit> A4OneBit() {
  auto in = std::make_shared<OneBit>();
  const vkbench::GrayPage grey = vkbench::SyntheticA4Page(300, 5);
  in->page = OneBitPage::FromGray(grey);
  in->what = vkbench::Describe(grey, "A4 300 dpi 1-bit");
  return in;
}

vkbench::Comparison Despeckle1(std::shared_ptr<OneBit> in) {
  vkbench::Comparison c;
  c.op = "despeckle, 1 bit";
  if (!in) {
    c.ours = [] { return false; };
    return c;
  }
  c.input = in->what;
  c.reset = [in] { in->page->Restore(); };
  c.ours = [in] { return V_DespeckleBitmap(in->page->get(), 0) == VKIP_OK; };
#ifdef VKIP_HAVE_LEPTONICA
  in->lept = std::make_unique<peer_leptonica::BinaryPage>(in->page->Rows(), in->page->Width(), in->page->Height(),
                                                          in->page->Stride());
  c.peer = "Leptonica pixHMT (isolated pixels) and pixSubtract";
  c.target = "<= 1.0";
  c.theirs = [in] { return in->lept->RemoveIsolated(); };
  // The peer removes isolated black pixels only; ours removes them too
  // (with pairs, and pinholes of either colour): every black pixel that was
  // isolated must be gone.
  c.check = [in] {
    BitmapRecord* b = in->page->get();
    const int W = b->pixelWidth, H = b->pixelHeight, stride = in->page->Stride();
    auto bit = [](const std::uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; };
    std::vector<std::uint8_t> out(static_cast<size_t>(b->rowStride));
    long left = 0;
    for (int y = 1; y + 1 < H; ++y) {
      const std::uint8_t* r[3];
      for (int k = 0; k < 3; ++k) r[k] = in->page->Rows() + static_cast<size_t>(y - 1 + k) * stride;
      ReadImageRow(b, out.data(), y, b->rowStride);
      for (int x = 1; x + 1 < W; ++x) {
        int ink = 0;
        for (int k = 0; k < 3; ++k) ink += !bit(r[k], x - 1) + !bit(r[k], x) + !bit(r[k], x + 1);
        left += !bit(r[1], x) && ink == 1 && !bit(out.data(), x);
      }
    }
    return left ? std::to_string(left) + " isolated black pixels left" : std::string();
  };
#endif
  return c;
}

struct Grey {
  vkbench::GrayPage page;
  std::unique_ptr<vkbench::PageBitmap> bitmap;
  std::vector<std::uint8_t> theirs;
};

std::shared_ptr<Grey> A4Grey() {
  auto in = std::make_shared<Grey>();
  in->page = vkbench::SyntheticA4Page(300, 7);
  // Salt and pepper on one pixel in 500, for the despeckle to replace.
  uint32_t s = 12345;
  for (int y = 0; y < in->page.height; ++y)
    for (int x = 0; x < in->page.width; ++x) {
      s = s * 1664525u + 1013904223u;
      if ((s >> 8) % 500 == 0) in->page.Row(y)[x] = (s >> 20) & 1 ? 255 : 0;
    }
  in->bitmap = std::make_unique<vkbench::PageBitmap>(in->page);
  in->theirs.assign(in->page.pixels.size(), 0);
  return in;
}

vkbench::Comparison Despeckle8() {
  auto in = A4Grey();
  vkbench::Comparison c;
  c.op = "despeckle, 8 bits";
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit") + ", 0.2 % impulses";
  c.reset = [in] { in->bitmap->Restore(); };
  c.ours = [in] { return V_DespeckleBitmap(in->bitmap->get(), 0) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " medianBlur (3 x 3)";
  c.target = "<= 1.0";
  c.theirs = [in] {
    return peer_opencv::MedianBlur(in->page.pixels.data(), in->theirs.data(), in->page.width, in->page.height,
                                   in->page.stride, 3);
  };
#endif
  return c;
}

// The peer's side of the trim search: white paper, content more than 128
// levels away from it, on packed 8-bit rows.
using PackedRows = std::shared_ptr<std::vector<std::uint8_t>>;
void TrimPeer([[maybe_unused]] vkbench::Comparison* c, [[maybe_unused]] PackedRows rows, [[maybe_unused]] int width,
              [[maybe_unused]] int height) {
#ifdef VKIP_HAVE_VIPS
  c->peer = peer_vips::Init() + " vips_find_trim (threshold 128)";
  c->target = "<= 1.0";
  c->theirs = [rows, width, height] {
    int l = 0, t = 0, w = 0, h = 0;
    return peer_vips::FindTrim(rows->data(), width, height, width, 128, 255, &l, &t, &w, &h);
  };
#endif
}

vkbench::Comparison AutoTrim(bool grey) {
  vkbench::Comparison c;
  c.op = "auto-trim rectangle (threshold 128)";
  if (grey) {
    auto in = A4Grey();
    c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit");
    c.ours = [in] {
      RECT r;
      return V_GetAutoTrimRect(in->bitmap->get(), 128, &r, 0) == VKIP_OK;
    };
    auto rows = std::make_shared<std::vector<std::uint8_t>>();
    for (int y = 0; y < in->page.height; ++y)
      rows->insert(rows->end(), in->page.Row(y), in->page.Row(y) + in->page.width);
    TrimPeer(&c, rows, in->page.width, in->page.height);
  } else {
    auto in = CcittPage(1);
    if (!in) {
      c.ours = [] { return false; };
      return c;
    }
    c.input = in->what;
    c.ours = [in] {
      RECT r;
      return V_GetAutoTrimRect(in->page->get(), 128, &r, 0) == VKIP_OK;
    };
    // The peer reads the fax page as 8-bit samples, 0 for ink and 255 for paper.
    const int w = in->page->Width(), h = in->page->Height();
    auto rows = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* r = in->page->Rows() + static_cast<size_t>(y) * in->page->Stride();
      for (int x = 0; x < w; ++x)
        (*rows)[static_cast<size_t>(y) * w + x] = (r[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    }
    TrimPeer(&c, rows, w, h);
  }
  c.reset = [] {};
  return c;
}

[[maybe_unused]] const bool registered = [] {
  if (!vkiptest::CorpusFiles("ccitt", ".png").empty()) {
    for (int n = 1; n <= (vkbench::Tiny() ? 1 : 8); ++n)
      vkbench::Register("cleanup/despeckle1/ccitt" + std::to_string(n), [n] { return Despeckle1(CcittPage(n)); });
    vkbench::Register("cleanup/autotrim/ccitt1", [] { return AutoTrim(false); });
  }
  vkbench::Register("cleanup/despeckle1/A4", [] { return Despeckle1(A4OneBit()); });
  vkbench::Register("cleanup/despeckle8/A4", [] { return Despeckle8(); });
  vkbench::Register("cleanup/autotrim/A4", [] { return AutoTrim(true); });
  return true;
}();

}  // namespace
