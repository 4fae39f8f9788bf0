// Blur detection: the level below which 99.9 % of the second differences of
// the measured pixels lie, against a grey level a quarter up their range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore/binarize_more.h"
#include "vkipcore_frame.h"

namespace {

// The column span [begin, end) of one zone on a row, or the whole interior.
struct Span {
  int begin, end;
};

struct Measure {
  uint32_t histogram[256];
  uint32_t minimum = 255, maximum = 0;
};

// Adds the measures of centre pixels begin..end-1 of row `mid` (rows up and
// down around it) to the histogram; with the range, also tracks the
// smallest and largest centre value.
inline void MeasureSpan(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int begin, int end,
                        uint32_t (*hist)[256], bool range, Measure* m) {
  uint8_t clipped[512];
  uint8_t lo = 255, hi = 0;
  for (int x0 = begin; x0 < end; x0 += 512) {
    const int n = std::min(512, end - x0);
    const uint8_t* c = mid + x0;
    const uint8_t* l = c - 1;
    const uint8_t* r = c + 1;
    const uint8_t* u = up + x0;
    const uint8_t* d = down + x0;
    for (int i = 0; i < n; ++i) {
      const int twice = 2 * c[i];
      const int hd = std::abs(twice - l[i] - r[i]);
      const int vd = std::abs(twice - u[i] - d[i]);
      const int v = std::max(hd, vd);
      clipped[i] = static_cast<uint8_t>(std::min(v, 255));
    }
    // Four partial histograms hide the store-to-load dependency of equal
    // neighbouring measures.
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      ++hist[0][clipped[i]];
      ++hist[1][clipped[i + 1]];
      ++hist[2][clipped[i + 2]];
      ++hist[3][clipped[i + 3]];
    }
    for (; i < n; ++i) ++hist[0][clipped[i]];
    if (range) {
      for (int j = 0; j < n; ++j) {
        lo = std::min(lo, c[j]);
        hi = std::max(hi, c[j]);
      }
    }
  }
  if (range && begin < end) {
    m->minimum = std::min<uint32_t>(m->minimum, lo);
    m->maximum = std::max<uint32_t>(m->maximum, hi);
  }
}

// The column spans of the centre pixels of row y that lie strictly inside
// a zone, clipped to the interior. once: merged so that a pixel inside
// several zones counts once; otherwise one span per zone.
void RowSpans(const RECT* zones, int count, int y, int width, bool once, std::vector<Span>* out) {
  out->clear();
  for (int z = 0; z < count; ++z) {
    const RECT& r = zones[z];
    if (!(r.top < y && y < r.bottom)) continue;
    const int64_t b = std::max<int64_t>(static_cast<int64_t>(r.left) + 1, 1);
    const int64_t e = std::min<int64_t>(r.right, width - 1);
    if (b < e) out->push_back(Span{static_cast<int>(b), static_cast<int>(e)});
  }
  if (!once || out->size() < 2) return;
  std::sort(out->begin(), out->end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  size_t k = 0;
  for (size_t i = 1; i < out->size(); ++i) {
    if ((*out)[i].begin <= (*out)[k].end)
      (*out)[k].end = std::max((*out)[k].end, (*out)[i].end);
    else
      (*out)[++k] = (*out)[i];
  }
  out->resize(k + 1);
}

// Colour rows measured without a grey copy: 24- and 32-bit pixels in the
// stored orders whose grey is the kernel's brightness (2R + 5G + B + 4) / 8,
// with no display table in the way.
bool DirectColour(const BitmapRecord* b) {
  if (b->bitDepth != 24 && b->bitDepth != 32) return false;
  if (b->channelOrder == 2 || (b->stateFlags & VKB_STATE_DISPLAYWIN)) return false;
  return true;
}

// Rows of grey samples of a bitmap, three at a time: 8-bit rows as stored
// (directly or through the row calls), colour rows turned grey on the way.
class GreyRows {
 public:
  explicit GreyRows(BitmapRecord* b)
      : b_(b), direct_(vkip::IsAddressable(b)), colour_(b->bitDepth != 8), stride_(static_cast<size_t>(b->rowStride)) {
    if (!direct_ || colour_) ring_.resize(3 * stride_);
    if (colour_ && !direct_) raw_.resize(stride_);
  }
  // Row y, or null after a failing row read (its code in *result).
  const uint8_t* Fetch(int y, int* result) {
    const uint8_t* src = nullptr;
    uint8_t* slot = ring_.empty() ? nullptr : ring_.data() + static_cast<size_t>(y % 3) * stride_;
    if (direct_) {
      src = b_->pixelData + static_cast<ptrdiff_t>(y) * b_->rowStride;
      if (!colour_) return src;
    } else {
      uint8_t* into = colour_ ? raw_.data() : slot;
      const int r = ReadImageRow(b_, into, y, b_->rowStride);
      if (r != VKIP_OK) {
        *result = r < 0 ? r : VKIP_ERR_FAIL;
        return nullptr;
      }
      if (!colour_) return slot;
      src = into;
    }
    const int bytes = b_->bitDepth / 8;
    const int red = b_->channelOrder == 1 ? 2 : 0, blue = 2 - red;
    const int w = b_->pixelWidth;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = src + static_cast<size_t>(x) * bytes;
      slot[x] = static_cast<uint8_t>((2 * p[red] + 5 * p[1] + p[blue] + 4) >> 3);
    }
    return slot;
  }

 private:
  BitmapRecord* b_;
  bool direct_, colour_;
  size_t stride_;
  std::vector<uint8_t> ring_, raw_;
};

// One measure pass over the grey of a bitmap (8-bit, or colour that
// DirectColour accepts): the interior (zones null) or the pixels strictly
// inside the zones. The histogram counts exactly the pixels measured. Data
// that are not directly addressable are read row by row. 1, or the code of
// a failing row read.
int MeasurePass(BitmapRecord* b, const RECT* zones, int zoneCount, bool range, bool once, Measure* m) {
  std::memset(m->histogram, 0, sizeof m->histogram);
  const int w = b->pixelWidth, h = b->pixelHeight;
  if (w < 3 || h < 3) return VKIP_OK;
  uint32_t part[4][256] = {};
  std::vector<Span> spans;
  if (!zones) spans.push_back(Span{1, w - 1});

  BeginImageAccess(b, 0);
  int result = VKIP_OK;
  GreyRows source(b);
  const uint8_t* rows[3] = {};
  rows[0] = source.Fetch(0, &result);
  rows[1] = rows[0] ? source.Fetch(1, &result) : nullptr;
  for (int y = 1; y < h - 1 && result == VKIP_OK; ++y) {
    rows[2] = source.Fetch(y + 1, &result);
    if (!rows[2]) break;
    if (zones) RowSpans(zones, zoneCount, y, w, once, &spans);
    for (const Span& s : spans) MeasureSpan(rows[0], rows[1], rows[2], s.begin, s.end, part, range, m);
    rows[0] = rows[1];
    rows[1] = rows[2];
  }
  EndImageAccess(b, 1, 1);
  for (int v = 0; v < 256; ++v) m->histogram[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
  return result;
}

// The first level at which the running total exceeds 99.9 % of the
// measured pixels (255 at most).
int SharpnessLevel(const uint32_t* histogram) {
  int64_t measured = 0;
  for (int v = 0; v < 256; ++v) measured += histogram[v];
  const int64_t limit = static_cast<int64_t>(0.999 * static_cast<double>(measured));
  int64_t total = histogram[0];
  int k = 0;
  while (total <= limit && k < 255) {
    ++k;
    total += histogram[k];
  }
  return k;
}

// Null bitmap or flag pointer and data not allocated: -13. The record size is
// checked on every page, also the 8-bit grey ones measured without a copy
// (the copy of the other formats would refuse it anyway): -789.
int CheckArguments(const BitmapRecord* bitmap, const uint32_t* blurred) {
  if (bitmap == nullptr || blurred == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED))
    return VKIP_ERR_PARAM;
  return vkip::CheckRecordSize(bitmap);
}

int Detect(BitmapRecord* bitmap, uint32_t* blurred, double* grade, const RECT* zones, int zoneCount) {
  if (zones == nullptr || zoneCount < 1) {
    zones = nullptr;
    zoneCount = 0;
  }
  // The caller's bitmap is measured as it is when it is plain 8-bit grey or
  // 24/32-bit colour (turned grey row by row); palette colour and every
  // other depth go through a grey copy.
  vkip::WorkingBitmap copy;
  BitmapRecord* work = bitmap;
  if (!(bitmap->bitDepth == 8 && IsGrayImage(bitmap)) && !DirectColour(bitmap)) {
    VKIP_TRY(copy.Duplicate(bitmap));
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
    work = copy.get();
  }

  Measure m;
  VKIP_TRY(MeasurePass(work, zones, zoneCount, true, true, &m));
  const int level = SharpnessLevel(m.histogram);
  const double lo = static_cast<double>(m.minimum), hi = static_cast<double>(m.maximum);
  const int threshold = static_cast<int>(lo + 0.25 * (hi - lo));
  if (level > threshold) {
    *blurred = 0;
    return VKIP_OK;
  }
  if (grade == nullptr) return VKIP_OK;

  if (!copy.HasData()) {
    VKIP_TRY(copy.Duplicate(bitmap));
    if (copy->bitDepth != 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
  }
  BitmapRecord* half = copy.get();
  VKIP_TRY(vkip::Muted([&] { return ResizeImage(half, bitmap->pixelWidth >> 1, bitmap->pixelHeight >> 1, 4); }));
  std::vector<RECT> halved;
  if (zones) {
    halved.assign(zones, zones + zoneCount);
    for (RECT& r : halved) {
      r.left /= 2;
      r.top /= 2;
      r.right /= 2;
      r.bottom /= 2;
    }
  }
  VKIP_TRY(MeasurePass(half, zones ? halved.data() : nullptr, zoneCount, false, false, &m));
  *grade = 1.0 - SharpnessLevel(m.histogram) / 255.0;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_BlurDetection(BitmapRecord* bitmap, uint32_t* blurred, double* grade) {
  VKIP_TRY(CheckArguments(bitmap, blurred));
  *blurred = 1;
  if (grade) *grade = 0.0;
  return Detect(bitmap, blurred, grade, nullptr, 0);
}

VKIP_API(int) V_BlurDetectionZones(BitmapRecord* bitmap, uint32_t* blurred, double* grade, const RECT* zones,
                                   int zoneCount) {
  VKIP_TRY(CheckArguments(bitmap, blurred));
  *blurred = 1;
  return Detect(bitmap, blurred, grade, zones, zoneCount);
}
