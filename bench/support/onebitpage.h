// A 1-bit page of ours (palette black, white; a clear bit is ink) whose
// original rows are kept, so that it can be put back before every timed call
// of an operation that changes or resizes it.
#ifndef VKIP_BENCH_ONEBITPAGE_H
#define VKIP_BENCH_ONEBITPAGE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_geometry.h"

namespace vkbench {

class OneBitPage {
 public:
  // dpi 0 takes the source's resolution (300 where it has none).
  explicit OneBitPage(const BitmapRecord& source, int dpi = 0)
      : width_(source.pixelWidth), height_(source.pixelHeight) {
    dpiX_ = dpi ? dpi : (source.dpiX ? source.dpiX : 300);
    dpiY_ = dpi ? dpi : (source.dpiY ? source.dpiY : 300);
    Create();
    stride_ = rec_.rowStride;
    rows_.assign(static_cast<size_t>(stride_) * height_, 0);
    for (int y = 0; y < height_; ++y) ReadImageRow(&source, rows_.data() + static_cast<size_t>(y) * stride_, y, stride_);
    Restore();
  }
  // From 8-bit grey rows: samples from 128 up are paper.
  static std::unique_ptr<OneBitPage> FromGray(const GrayPage& p, int dpi = 0) {
    BitmapRecord tmp{};
    CreateImage(&tmp, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, p.width, p.height, 1, 0, nullptr, 1, nullptr, 0);
    std::vector<std::uint8_t> row(static_cast<size_t>(tmp.rowStride));
    for (int y = 0; y < p.height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < p.width; ++x)
        if (p.Row(y)[x] >= 128) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      WriteImageRow(&tmp, row.data(), y, tmp.rowStride);
    }
    auto page = std::make_unique<OneBitPage>(tmp, dpi);
    FreeImageData(&tmp);
    return page;
  }
  ~OneBitPage() { FreeImageData(&rec_); }
  OneBitPage(const OneBitPage&) = delete;
  OneBitPage& operator=(const OneBitPage&) = delete;

  BitmapRecord* get() { return &rec_; }
  const std::uint8_t* Rows() const { return rows_.data(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }

  // The original rows back, in view 1 (re-created when the size changed).
  void Restore() {
    if (rec_.pixelWidth != width_ || rec_.pixelHeight != height_ || rec_.bitDepth != 1) {
      FreeImageData(&rec_);
      Create();
    }
    rec_.viewCode = 1;
    for (int y = 0; y < height_; ++y) WriteImageRow(&rec_, rows_.data() + static_cast<size_t>(y) * stride_, y, stride_);
  }
  // Black pixels now.
  long Ink() const {
    std::vector<std::uint8_t> row(static_cast<size_t>(rec_.rowStride));
    long n = 0;
    for (int y = 0; y < rec_.pixelHeight; ++y) {
      ReadImageRow(&rec_, row.data(), y, rec_.rowStride);
      for (int x = 0; x < rec_.pixelWidth; ++x) n += !((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
    return n;
  }

 private:
  void Create() {
    CreateImage(&rec_, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width_, height_, 1, 0, nullptr, 1, nullptr, 0);
    rec_.dpiX = dpiX_;
    rec_.dpiY = dpiY_;
  }
  BitmapRecord rec_{};
  std::vector<std::uint8_t> rows_;
  int width_ = 0, height_ = 0, stride_ = 0, dpiX_ = 300, dpiY_ = 300;
};

// The scanned fax pages of the corpus (the first one only in a tiny run),
// at 1 bit and taken at `dpi`, and their description for the table.
inline std::vector<std::unique_ptr<OneBitPage>> CorpusFaxPages(int dpi, std::string* what) {
  std::vector<std::unique_ptr<OneBitPage>> pages;
  std::vector<std::string> files = vkiptest::CorpusFiles("ccitt", ".png");
  if (Tiny() && files.size() > 1) files.resize(1);
  for (const std::string& f : files) {
    BitmapRecord rec{};
    if (!vkiptest::LoadImage(f, &rec)) continue;
    if (rec.bitDepth != 1) ChangeBitsPerPixel(&rec, &rec, VKB_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
    pages.push_back(std::make_unique<OneBitPage>(rec, dpi));
    FreeImageData(&rec);
  }
  *what = std::to_string(pages.size()) + " CCITT fax pages 1-bit";
  if (!pages.empty()) *what += " " + std::to_string(pages[0]->Width()) + "x" + std::to_string(pages[0]->Height());
  return pages;
}

// The synthetic A4 page at 300 dpi, thresholded and turned by `angle`
// hundredths of a degree, and its description ("..., 3 degrees").
inline std::unique_ptr<OneBitPage> TurnedA4Page(std::uint32_t seed, int32_t angle, std::string* what) {
  const GrayPage grey = SyntheticA4Page(300, seed);
  auto page = OneBitPage::FromGray(grey, 300);
  FastLossyRotate(page->get(), angle, 0, 0xFFFFFF);
  *what = Describe(grey, ("A4 300 dpi 1-bit, " + std::to_string(angle / 100) + " degrees").c_str());
  return std::make_unique<OneBitPage>(*page->get(), 300);
}

}  // namespace vkbench

#endif  // VKIP_BENCH_ONEBITPAGE_H
