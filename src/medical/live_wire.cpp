// Live wire: the cheapest 8-connected path from a seed to any pixel. The
// tool keeps one node per pixel with the costs of its eight steps, low
// where the gradient and the edges are strong; setting a seed expands the
// cheapest paths to every pixel (Dijkstra) and a path query only follows
// the predecessor links.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_segmentation.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

void FreeFeatures(GWireHandle* h) {
  for (void* p : {static_cast<void*>(h->gradX), static_cast<void*>(h->gradY), static_cast<void*>(h->gradMag),
                  static_cast<void*>(h->edgeMap)})
    if (p) VK_FREE(p);
  h->gradX = h->gradY = h->gradMag = nullptr;
  h->edgeMap = nullptr;
}

void FreeAll(GWireHandle* h) {
  FreeFeatures(h);
  if (h->nodes) VK_FREE(h->nodes);
  h->nodes = nullptr;
}

// An 8-bit copy of a bitmap in one block of height x rowStride bytes.
int BufferOf(BitmapRecord* b, ScopedBlock<uint8_t>* out) {
  out->reset(static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(b->pixelHeight) * b->rowStride, 1)));
  if (!*out) return VKIP_ERR_FAIL;
  return CopyBitmapToBuffer(b, out->get());
}

// Sobel gradients of the 8-bit copy (taps outside the image left out), the
// magnitude range, and the edge costs from the kernel's edge detector on a
// second copy of the caller's bitmap.
int ComputeFeatures(GWireHandle* h, BitmapRecord* grey) {
  const int w = h->width, hgt = h->height;
  {
    ScopedBlock<uint8_t> buffer;
    VKIP_TRY(BufferOf(grey, &buffer));
    const size_t stride = static_cast<size_t>(grey->rowStride);
    const uint8_t* px = buffer.get();
    h->minMag = 10000000;
    h->maxMag = -100000;
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x) {
        int gx = 0, gy = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          const int yy = y + dy;
          if (yy < 0 || yy >= hgt) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx;
            if (xx < 0 || xx >= w) continue;
            const int v = px[static_cast<size_t>(yy) * stride + xx];
            gx += dx * (dy == 0 ? 2 : 1) * v;
            gy += -dy * (dx == 0 ? 2 : 1) * v;
          }
        }
        const size_t i = static_cast<size_t>(y) * w + x;
        h->gradX[i] = gx;
        h->gradY[i] = gy;
        const int m = static_cast<int>(std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy));
        h->gradMag[i] = m;
        h->minMag = std::min(h->minMag, m);
        h->maxMag = std::max(h->maxMag, m);
      }
  }
  WorkingBitmap edges;
  VKIP_TRY(edges.Duplicate(h->bitmap));
  VKIP_TRY(vkip::Muted([&] { return EdgeDetectImage(edges.get(), 15, 35, 5, 0, 0); }));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(edges.get(), 8); }));
  ScopedBlock<uint8_t> buffer;
  if (BufferOf(edges.get(), &buffer) != VKIP_OK) return VKIP_ERR_FAIL;
  const size_t stride = static_cast<size_t>(edges->rowStride);
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x)
      h->edgeMap[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(255 - buffer[static_cast<size_t>(y) * stride + x]);
  return VKIP_OK;
}

void FillLinks(GWireHandle* h) {
  const int w = h->width, hgt = h->height;
  const int32_t range = h->maxMag - h->minMag;
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) {
      GWireNode& t = h->nodes[static_cast<size_t>(y) * w + x];
      t.x = x;
      t.y = y;
      t.pred = nullptr;
      t.cost = 0;
      t.state = 0;
      t.heapSlot = -1;
      for (int d = 0; d < 8; ++d) {
        const int nx = x + kDx[d], ny = y + kDy[d];
        if (nx < 0 || ny < 0 || nx >= w || ny >= hgt) continue;
        const size_t n = static_cast<size_t>(ny) * w + nx;
        const int32_t multiplier = kDx[d] != 0 && kDy[d] != 0 ? 14 : 10;
        const int32_t edge = ((h->edgeMap[n] * 100) / 255) * h->edgeWeight;
        const int32_t gradient = range != 0 ? (((h->minMag - h->gradMag[n]) * 100) / range + 100) * h->gradWeight : 100;
        t.linkCost[d] = (gradient + edge) * multiplier;
      }
    }
}

// Builds the tool's nodes from its bitmap; on failure every block and copy
// the build made is released and the handle keeps no node array.
int BuildTool(GWireHandle* h) {
  BitmapRecord* b = h->bitmap;
  if (b == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(b));
  h->width = b->pixelWidth;
  h->height = b->pixelHeight;
  const size_t n = static_cast<size_t>(h->width) * static_cast<size_t>(h->height);
  h->nodes = static_cast<GWireNode*>(VK_ALLOC(n, sizeof(GWireNode)));
  h->gradX = static_cast<int32_t*>(VK_ALLOC(n, sizeof(int32_t)));
  h->gradY = static_cast<int32_t*>(VK_ALLOC(n, sizeof(int32_t)));
  h->gradMag = static_cast<int32_t*>(VK_ALLOC(n, sizeof(int32_t)));
  h->edgeMap = static_cast<uint8_t*>(VK_ALLOC(n, 1));
  if (!h->nodes || !h->gradX || !h->gradY || !h->gradMag || !h->edgeMap) {
    FreeAll(h);
    return VKIP_ERR_FAIL;
  }
  int r;
  {
    WorkingBitmap grey;
    r = grey.Duplicate(b);
    if (r == VKIP_OK && b->bitDepth != 8) r = vkip::Muted([&] { return ConvertToGray(grey.get(), 8); });
    if (r == VKIP_OK) r = ComputeFeatures(h, grey.get());
  }
  if (r != VKIP_OK) {
    FreeAll(h);
    return r;
  }
  FillLinks(h);
  FreeFeatures(h);
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_GWireInit(BitmapRecord* bitmap, GWireHandle** handle, uint32_t weight) {
  if (bitmap == nullptr || handle == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  if (weight > 100) return VKIP_ERR_PARAM;
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }
  auto* h = new (std::nothrow) GWireHandle{};
  *handle = h;
  if (h == nullptr) return VKIP_ERR_FAIL;
  h->bitmap = bitmap;
  h->curvatureWeight = 100 - static_cast<int32_t>(weight);
  h->linkWeight = static_cast<int32_t>(weight);
  h->gradWeight = 43;
  h->edgeWeight = 21;
  h->busy = 0;
  h->seedAllowed = 1;
  TrackResource(VKB_TRACK_NATIVE, h, __LINE__, __FILE__);
  return BuildTool(h);
}

VKIP_API(int) V_GWireSetSeedPoint(GWireHandle* h, int32_t x, int32_t y) {
  if (h == nullptr) return VKIP_ERR_NULL;
  if (h->busy == 1 || h->seedAllowed == 0) return 2;
  if (h->nodes == nullptr) return VKIP_ERR_NOBITMAP;  // the build failed
  const int w = h->width, hgt = h->height;
  if (x < 0 || y < 0 || x >= w || y >= hgt) return VKIP_ERR_PARAM;
  h->busy = 1;
  const size_t total = static_cast<size_t>(w) * static_cast<size_t>(hgt);
  NodeHeap<GWireNode> queue;
  struct Release {
    GWireHandle* h;
    NodeHeap<GWireNode>* q;
    ~Release() {
      q->Release();
      h->busy = 0;
    }
  } release{h, &queue};
  VKIP_TRY(queue.Create(static_cast<uint32_t>(total)));
  for (size_t i = 0; i < total; ++i) {
    h->nodes[i].state = 0;
    h->nodes[i].heapSlot = -1;
  }
  GWireNode* seed = &h->nodes[static_cast<size_t>(y) * w + x];
  seed->pred = nullptr;
  seed->state = 2;
  seed->cost = 0;
  ProgressState progress{};
  VKIP_TRY(StartProgress(&progress));
  VKIP_TRY(ReportProgress(&progress, 2));
  int last = 0;
  queue.Push(seed);
  const float pixels = static_cast<float>(total);
  const int64_t bend = static_cast<int64_t>(h->curvatureWeight) * 10000;
  for (uint64_t k = 1; queue.count > 0; ++k) {
    const int percent = static_cast<int>(std::min(static_cast<float>(k) * 100.0f / pixels + 2.0f, 100.0f));
    if (percent - last > 5) {
      last = percent;
      VKIP_TRY(ReportProgress(&progress, percent));
    }
    GWireNode* t = queue.PopMin();
    t->state = 2;
    const GWireNode* p = t->pred;
    for (int d = 0; d < 8; ++d) {
      const int nx = t->x + kDx[d], ny = t->y + kDy[d];
      if (nx < 0 || ny < 0 || nx >= w || ny >= hgt) continue;
      GWireNode* n = &h->nodes[static_cast<size_t>(ny) * w + nx];
      if (n->state == 2) continue;
      int64_t curvature = 0;
      if (p != nullptr && bend != 0) {
        const int64_t a = p->y - 2 * t->y + n->y, b = p->x - 2 * t->x + n->x;
        curvature = (a * a + b * b) * bend;
      }
      const int64_t candidate = static_cast<int64_t>(h->linkWeight) * t->linkCost[d] + t->cost + curvature;
      if (n->state == 0) {
        n->cost = candidate;
        n->state = 1;
        n->pred = t;
        queue.Push(n);
      } else if (n->cost > candidate) {
        n->cost = candidate;
        n->pred = t;
        queue.KeyLowered(n);
      }
    }
  }
  ReportProgress(&progress, 100);
  h->seedAllowed = 0;
  return VKIP_OK;
}

VKIP_API(int) V_GWireSetSeedPoint2(GWireHandle* handle, const POINT* point) {
  if (handle == nullptr || point == nullptr) return VKIP_ERR_NULL;
  return V_GWireSetSeedPoint(handle, point->x, point->y);
}

VKIP_API(int) V_GWireGetMinPath(GWireHandle* h, int32_t x, int32_t y, POINT** points, int32_t* count) {
  if (h == nullptr || points == nullptr || count == nullptr) return VKIP_ERR_NULL;
  *points = nullptr;
  *count = 0;
  if (h->busy == 1) {
    h->seedAllowed = 0;
    return VKIP_ERR_PARAM;
  }
  if (h->nodes == nullptr) return VKIP_ERR_NOBITMAP;  // the build failed
  const int w = h->width, hgt = h->height;
  if (x < 0 || y < 0 || x >= w || y >= hgt) {
    h->seedAllowed = 0;
    return VKIP_FALSE;
  }
  const GWireNode* target = &h->nodes[static_cast<size_t>(y) * w + x];
  if (target->pred == nullptr) {
    h->seedAllowed = 0;
    return VKIP_FALSE;
  }
  // One walk from the target towards the seed (the seed itself is not
  // stored), then the points are turned round so that the path runs from
  // the seed's neighbour to the target. Following the links is a chain of
  // dependent loads, one node per step: counting them first and walking
  // again would double the query. The block starts at the longest side,
  // which holds every straight path, and doubles when the path winds more.
  // The links are a tree towards the seed; the walk is bounded anyway.
  const size_t total = static_cast<size_t>(w) * static_cast<size_t>(hgt);
  size_t capacity = std::min(total, static_cast<size_t>(std::max(w, hgt)));
  auto* out = static_cast<POINT*>(VK_ALLOC(capacity, sizeof(POINT)));
  size_t n = 0;
  for (const GWireNode* c = target; out != nullptr && c->pred != nullptr && n < total; c = c->pred) {
    if (n == capacity) {
      capacity = std::min(total, 2 * capacity);
      auto* grown = static_cast<POINT*>(VK_REALLOC(out, capacity * sizeof(POINT)));
      if (grown == nullptr) VK_FREE(out);
      out = grown;
      if (out == nullptr) break;
    }
    out[n++] = POINT{c->x, c->y};
  }
  if (out == nullptr) {
    h->seedAllowed = 0;
    return VKIP_ERR_FAIL;
  }
  std::reverse(out, out + n);
  *points = out;
  *count = static_cast<int32_t>(n);
  h->seedAllowed = 1;
  return VKIP_OK;
}

VKIP_API(int) V_GWireGetMinPath2(GWireHandle* handle, const POINT* point, POINT** points, int32_t* count) {
  if (handle == nullptr || point == nullptr) return VKIP_ERR_NULL;
  return V_GWireGetMinPath(handle, point->x, point->y, points, count);
}

VKIP_API(int) V_FreeGWirePath(POINT* points) {
  if (points == nullptr) return 0;
  return VK_FREE(points);
}

VKIP_API(void) V_DestroyGWireHandle(GWireHandle* h) {
  if (h == nullptr) return;
  UntrackResource(VKB_TRACK_NATIVE, h, __LINE__, __FILE__);
  FreeAll(h);
  delete h;
}
