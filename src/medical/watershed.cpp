// Marker-controlled watershed: the caller's polylines are the seeds, the
// smoothed gradient is flooded level by level from them, and every reached
// pixel takes the mean colour of its segment.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_segmentation.h"

namespace {

using vkip::ScopedBlock;

std::atomic<WatershedFloodObserver> gFloodObserver{nullptr};
std::atomic<void*> gFloodObserverContext{nullptr};

// Draws one marker segment into the marker rows (0 on white): the start
// point is not drawn, the end point is. -13 for an end outside the image.
int DrawMarkerLine(uint8_t* marker, size_t stride, int w, int h, int x1, int y1, int x2, int y2) {
  if (x1 < 0 || x1 >= w || y1 < 0 || y1 >= h || x2 < 0 || x2 >= w || y2 < 0 || y2 >= h) return VKIP_ERR_PARAM;
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int err = (dx > dy ? dx : -dy) / 2;
  int x = x1, y = y1;
  while (x != x2 || y != y2) {
    const int e = err;
    if (e > -dx) {
      err -= dy;
      x += sx;
    }
    if (e < dy) {
      err += dx;
      y += sy;
    }
    marker[static_cast<size_t>(y) * stride + x] = 0;
  }
  return VKIP_OK;
}

// Gives the equal-level region around (x, y) the label (8-neighbours).
int FillEqualRegion(const uint8_t* levels, int x, int y, int32_t label, int32_t* labels, int w, int h,
                    PointItemArray& stack) {
  if (x < 0 || y < 0 || x >= w || y >= h) return VKIP_OK;
  static constexpr int kDx[8] = {-1, 1, 0, 0, -1, -1, 1, 1}, kDy[8] = {0, 0, -1, 1, -1, 1, -1, 1};
  const uint8_t level = levels[static_cast<size_t>(y) * w + x];
  stack.count = 0;
  labels[static_cast<size_t>(y) * w + x] = label;
  VKIP_TRY(stack.Append(x, y));
  while (stack.count > 0) {
    const PointItem p = stack.items[--stack.count];
    for (int k = 0; k < 8; ++k) {
      const int nx = p.x + kDx[k], ny = p.y + kDy[k];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const size_t i = static_cast<size_t>(ny) * w + nx;
      if (levels[i] != level || labels[i] == label) continue;
      labels[i] = label;
      VKIP_TRY(stack.Append(nx, ny));
    }
  }
  return VKIP_OK;
}

// Floods the levels from the zero-level seeds; *segments receives the
// number of seed segments.
//
// The 256 level buckets are one array of pixel indices sorted by level (a
// counting sort, so each level keeps row-major order). The waves of a level
// are written into the same array from its first slot: by then every slot
// up to the end of the level's bucket has been read, every pixel joins a
// wave at most once (when it takes its label), and a pixel joining at
// level v has a level of at most v, so the waves of level v never reach
// past its bucket. Step one writes only into slots it has read.
int FloodWatershed(const uint8_t* levels, int32_t* labels, int w, int h, int32_t* segments) {
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  ScopedBlock<uint32_t> order(VK_ALLOC(cells + 1, sizeof(uint32_t)));
  if (!order) return VKIP_ERR_FAIL;
  uint32_t start[257] = {};
  for (size_t i = 0; i < cells; ++i) ++start[levels[i] + 1];
  for (int v = 0; v < 256; ++v) start[v + 1] += start[v];
  {
    uint32_t next[256];
    std::memcpy(next, start, sizeof(next));
    for (size_t i = 0; i < cells; ++i) order[next[levels[i]]++] = static_cast<uint32_t>(i);
  }
  PointItemArray stack;
  struct Release {
    PointItemArray& list;
    ~Release() { list.ReleaseItems(); }
  } releaseStack{stack};
  const uint32_t uw = static_cast<uint32_t>(w);
  static constexpr int kDx4[4] = {-1, 0, 1, 0}, kDy4[4] = {0, -1, 0, 1};
  static constexpr int kDx8[8] = {-1, 1, 0, 0, -1, 1, -1, 1}, kDy8[8] = {0, 0, -1, 1, -1, 1, 1, -1};
  constexpr uint32_t kAhead = 16;
  int32_t nextSegment = 0;
  for (int v = 0; v < 256; ++v) {
    const uint32_t begin = start[v], end = start[v + 1];
    uint32_t tail = 0;
    for (uint32_t b = begin; b < end; ++b) {
      // The bucket's pixels lie scattered over the labels: fetch the rows
      // around a pixel some steps ahead, so that its neighbours' labels
      // are in the cache when it is reached.
      if (b + kAhead < end) {
        const uint32_t ahead = order[b + kAhead];
        __builtin_prefetch(labels + ahead);
        __builtin_prefetch(labels + (ahead >= uw ? ahead - uw : ahead));
        __builtin_prefetch(labels + (ahead + uw < cells ? ahead + uw : ahead));
      }
      const uint32_t pi = order[b];
      const int x = static_cast<int>(pi % uw), y = static_cast<int>(pi / uw);
      for (int k = 0; k < 4; ++k) {
        const int nx = x + kDx4[k], ny = y + kDy4[k];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const int32_t l = labels[static_cast<size_t>(ny) * w + nx];
        if (l < 0) continue;
        labels[pi] = l;
        order[tail++] = pi;
        break;
      }
    }
    uint32_t waveBegin = 0, waveEnd = tail;
    while (waveEnd > waveBegin) {
      for (uint32_t j = waveEnd; j-- > waveBegin;) {
        const uint32_t pi = order[j];
        const int x = static_cast<int>(pi % uw), y = static_cast<int>(pi / uw);
        const int32_t l = labels[pi];
        for (int k = 0; k < 8; ++k) {
          const int nx = x + kDx8[k], ny = y + kDy8[k];
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const size_t i = static_cast<size_t>(ny) * w + nx;
          if (levels[i] > v || labels[i] >= 0) continue;
          labels[i] = l;
          order[tail++] = static_cast<uint32_t>(i);
        }
      }
      waveBegin = waveEnd;
      waveEnd = tail;
    }
    if (v == 0)
      for (uint32_t b = begin; b < end; ++b) {
        const uint32_t pi = order[b];
        if (labels[pi] >= 0) continue;
        VKIP_TRY(FillEqualRegion(levels, static_cast<int>(pi % uw), static_cast<int>(pi / uw), nextSegment++, labels,
                                 w, h, stack));
      }
  }
  *segments = nextSegment;
  return VKIP_OK;
}

// Paints every labelled pixel with its segment's mean; the sums are 64-bit
// and there is one per segment, however many the seeds made. The means are
// divided out once per segment, between the summing and the painting pass.
int PaintSegmentMeans(BitmapRecord* bitmap, const int32_t* labels, int32_t segments) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight, bits = bitmap->bitDepth;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  ScopedBlock<uint8_t> buffer(VK_ALLOC(static_cast<size_t>(h) * stride + 1, 1));
  const size_t n = static_cast<size_t>(segments > 0 ? segments : 1);
  ScopedBlock<uint64_t> sums(VK_ALLOC_ZEROED(n * 3, sizeof(uint64_t)));
  ScopedBlock<uint64_t> counts(VK_ALLOC_ZEROED(n, sizeof(uint64_t)));
  if (!buffer || !sums || !counts) return VKIP_ERR_FAIL;
  VKIP_TRY(CopyBitmapToBuffer(bitmap, buffer.get()));
  const int bytes = bits / 8;
  const int channels = bits == 16 ? 1 : (bytes >= 3 ? 3 : 1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = buffer.get() + static_cast<size_t>(y) * stride;
    const int32_t* line = labels + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int32_t l = line[x];
      if (l < 0) continue;
      const uint8_t* p = row + static_cast<size_t>(x) * bytes;
      uint64_t* s = sums.get() + 3 * static_cast<size_t>(l);
      ++counts[l];
      if (bits == 16) {
        s[0] += p[0] | (p[1] << 8);
      } else {
        for (int c = 0; c < channels; ++c) s[c] += p[c];
      }
    }
  }
  // Each segment's sums become its means in place (a segment without
  // pixels is never painted).
  for (size_t l = 0; l < n; ++l)
    if (counts[l] > 0)
      for (int c = 0; c < channels; ++c) sums[3 * l + c] /= counts[l];
  for (int y = 0; y < h; ++y) {
    uint8_t* row = buffer.get() + static_cast<size_t>(y) * stride;
    const int32_t* line = labels + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int32_t l = line[x];
      if (l < 0) continue;
      uint8_t* p = row + static_cast<size_t>(x) * bytes;
      const uint64_t* mean = sums.get() + 3 * static_cast<size_t>(l);
      if (bits == 16) {
        p[0] = static_cast<uint8_t>(mean[0] & 0xFF);
        p[1] = static_cast<uint8_t>(mean[0] >> 8);
      } else {
        for (int c = 0; c < channels; ++c) p[c] = static_cast<uint8_t>(mean[c]);
      }
    }
  }
  BeginImageAccess(bitmap, 0);
  const int r = CopyBufferToBitmap(bitmap, buffer.get());
  EndImageAccess(bitmap, 1, 1);
  if (r == VKIP_OK) MarkImageChanged(bitmap);
  return r;
}

}  // namespace

void SetWatershedFloodObserverForTest(WatershedFloodObserver observer, void* context) {
  gFloodObserverContext.store(context);
  gFloodObserver.store(observer);
}

VKIP_API(int) V_WatershedBitmap(BitmapRecord* bitmap, const POINT* const* polylines, const int32_t* pointCounts,
                                int32_t polylineCount) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckDepth(bitmap, {8, 16, 24, 32}, VKIP_ERR_OTSUDEPTH));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (polylineCount < 0) return VKIP_ERR_PARAM;
  if (polylineCount > 0 && (polylines == nullptr || pointCounts == nullptr)) return VKIP_ERR_NULL;
  uint32_t colours = 0;
  VKIP_TRY(vkip::Muted([&] { return CountImageColors(bitmap, &colours, 0); }));
  if (colours <= 1) return VKIP_OK;

  // The markers, drawn in the coordinates of view 1.
  const bool turned = bitmap->viewCode >= 5 && bitmap->viewCode <= 8;
  const int w = turned ? bitmap->pixelHeight : bitmap->pixelWidth;
  const int h = turned ? bitmap->pixelWidth : bitmap->pixelHeight;
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  ScopedBlock<uint8_t> marker(VK_ALLOC(cells + 1, 1));
  if (!marker) return VKIP_ERR_FAIL;
  std::memset(marker.get(), 0xFF, cells);
  for (int32_t i = 0; i < polylineCount; ++i) {
    if (pointCounts[i] < 2) continue;
    if (polylines[i] == nullptr) return VKIP_ERR_NULL;
    for (int32_t k = 1; k < pointCounts[i]; ++k)
      VKIP_TRY(DrawMarkerLine(marker.get(), static_cast<size_t>(w), w, h, polylines[i][k - 1].x,
                              polylines[i][k - 1].y, polylines[i][k].x, polylines[i][k].y));
  }

  vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, bitmap->recordSize, 1); });
  if (bitmap->bitDepth == 8 && !IsGrayImage(bitmap))
    VKIP_TRY(vkip::Muted([&] {
      return ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, 24, 1, 0, nullptr, 0, 0, 0);
    }));
  if (bitmap->pixelWidth != w || bitmap->pixelHeight != h) return VKIP_ERR_FAIL;

  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
  const size_t stride = static_cast<size_t>(copy->rowStride);
  ScopedBlock<uint8_t> work(VK_ALLOC(static_cast<size_t>(h) * stride + 1, 1));
  ScopedBlock<uint8_t> levels(VK_ALLOC(cells + 1, 1));
  if (!work || !levels) return VKIP_ERR_FAIL;
  VKIP_TRY(vkip::Muted([&] { return ImageOp61(copy.get(), 3); }));
  VKIP_TRY(CopyBitmapToBuffer(copy.get(), work.get()));
  for (size_t i = 0; i < cells; ++i) marker[i] = marker[i] < 250 ? 0 : 255;

  // Sobel magnitude of the interior, kept in a 16-bit plane (it is at most
  // 1020 x sqrt(2)); the border replicates its nearest interior neighbour
  // (a constant 20 when there is no interior). Every magnitude is rescaled
  // through a table that holds the level of each value once.
  const bool interior = w > 2 && h > 2;
  if (!interior) {
    std::memset(levels.get(), 20, cells);
  } else {
    ScopedBlock<uint16_t> gradient(VK_ALLOC(cells + 1, sizeof(uint16_t)));
    if (!gradient) return VKIP_ERR_FAIL;
    int32_t smallest = 0x7FFFFFFF, largest = 0;
    for (int y = 1; y < h - 1; ++y) {
      const uint8_t* up = work.get() + static_cast<size_t>(y - 1) * stride;
      const uint8_t* mid = up + stride;
      const uint8_t* down = mid + stride;
      uint16_t* out = gradient.get() + static_cast<size_t>(y) * w;
      for (int x = 1; x < w - 1; ++x) {
        const int gx = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
        const int gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
        const int32_t g = static_cast<int32_t>(std::sqrt(static_cast<float>(gy * gy + gx * gx)));
        out[x] = static_cast<uint16_t>(g);
        smallest = g < smallest ? g : smallest;
        largest = g > largest ? g : largest;
      }
    }
    // Equal extremes (a constant gradient) map everything to 20.
    const float span = static_cast<float>(largest - smallest);
    uint8_t level[1448];
    for (int32_t g = smallest; g <= largest; ++g) {
      int v = 20;
      if (span > 0.0f) v = 20 - static_cast<int>(static_cast<float>(g - smallest) / span * -235.0f);
      level[g] = static_cast<uint8_t>(v < 20 ? 20 : (v > 255 ? 255 : v));
    }
    for (int y = 0; y < h; ++y) {
      const int iy = y < 1 ? 1 : (y > h - 2 ? h - 2 : y);
      const uint16_t* in = gradient.get() + static_cast<size_t>(iy) * w;
      uint8_t* out = levels.get() + static_cast<size_t>(y) * w;
      out[0] = level[in[1]];
      for (int x = 1; x < w - 1; ++x) out[x] = level[in[x]];
      out[w - 1] = level[in[w - 2]];
    }
  }
  for (int y = 0; y < h; ++y)
    std::memcpy(work.get() + static_cast<size_t>(y) * stride, levels.get() + static_cast<size_t>(y) * w,
                static_cast<size_t>(w));
  BeginImageAccess(copy.get(), 0);
  const int written = CopyBufferToBitmap(copy.get(), work.get());
  EndImageAccess(copy.get(), 1, 1);
  VKIP_TRY(written);
  VKIP_TRY(vkip::Muted([&] { return ImageOp61(copy.get(), 3); }));
  VKIP_TRY(CopyBitmapToBuffer(copy.get(), work.get()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = work[static_cast<size_t>(y) * stride + x];
      v = v < 20 ? 20 : v;
      levels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(marker[static_cast<size_t>(y) * w + x] & v);
    }
  copy.reset();
  work.reset();
  marker.reset();

  // The labels are taken only now, when the grey planes are gone.
  ScopedBlock<int32_t> labels(VK_ALLOC(cells + 1, sizeof(int32_t)));
  if (!labels) return VKIP_ERR_FAIL;
  for (size_t i = 0; i < cells; ++i) labels[i] = -1;

  int32_t segments = 0;
  VKIP_TRY(FloodWatershed(levels.get(), labels.get(), w, h, &segments));
  if (const WatershedFloodObserver observer = gFloodObserver.load())
    observer(levels.get(), labels.get(), w, h, gFloodObserverContext.load());
  levels.reset();
  if (segments == 0) return VKIP_OK;
  return PaintSegmentMeans(bitmap, labels.get(), segments);
}
