// Fast magic wand: an engine keeps a copy of the bitmap and two mark planes
// across calls; each call grows a 4-connected object from a seed by straight
// run scans (vertical and horizontal in turn) over a flat queue, so a call
// allocates only its result. A queued pixel needs the scan of the direction
// it was not taken in; the two cursors move past an entry only once it has
// that direction's mark, so no queued pixel is left unscanned. Marks
// persist, so a later object never runs through pixels an earlier one took
// in the same direction.
#include <cstdint>
#include <cstring>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_regiontools.h"

namespace {

void FreeEngine(FastMagicWandEngine* e) {
  if (!e) return;
  const int32_t w = e->copy ? e->copy->pixelWidth : 0, h = e->copy ? e->copy->pixelHeight : 0;
  const std::pair<uint32_t**, int32_t> planes[2] = {{e->markPlaneV, w}, {e->markPlaneH, h}};
  for (const auto& [plane, lines] : planes) {
    if (!plane) continue;
    for (int32_t i = 0; i < lines; ++i)
      if (plane[i]) VK_FREE(plane[i]);
    VK_FREE(plane);
  }
  if (e->queueX) VK_FREE(e->queueX);
  if (e->queueY) VK_FREE(e->queueY);
  if (e->copy) {
    FreeImageData(e->copy);
    VK_FREE(e->copy);
  }
  VK_FREE(e);
}

// lines arrays of length marks each, zeroed.
uint32_t** AllocPlane(int32_t lines, int32_t length) {
  auto** plane = static_cast<uint32_t**>(VK_ALLOC_ZEROED(static_cast<size_t>(lines), sizeof(uint32_t*)));
  if (!plane) return nullptr;
  for (int32_t x = 0; x < lines; ++x) {
    plane[x] = static_cast<uint32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(length), sizeof(uint32_t)));
    if (!plane[x]) {
      for (int32_t i = 0; i < x; ++i) VK_FREE(plane[i]);
      VK_FREE(plane);
      return nullptr;
    }
  }
  return plane;
}

// The colour test against the seed: per channel |S - C| below the
// tolerance, or equal (grey level for 8 bits, exact colour for depths other
// than 8, 24 and 32).
class ColourTest {
 public:
  ColourTest(int bits, COLORREF seed, int32_t tolerance) : bits_(bits), tol_(tolerance), seed_(seed) {
    if (bits_ == 8) seedGrey_ = Grey(seed);
  }
  bool operator()(COLORREF c) const {
    if (bits_ == 24 || bits_ == 32) {
      for (int shift = 0; shift <= 16; shift += 8)
        if (!Near(static_cast<int32_t>((seed_ >> shift) & 0xFF), static_cast<int32_t>((c >> shift) & 0xFF)))
          return false;
      return true;
    }
    if (bits_ == 8) return Near(seedGrey_, Grey(c));
    return c == seed_;
  }

 private:
  static int32_t Grey(COLORREF c) {
    return static_cast<int32_t>((2 * (c & 0xFF) + 5 * ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) + 4) >> 3);
  }
  bool Near(int32_t s, int32_t c) const {
    return s == c || (s < static_cast<int64_t>(c) + tol_ && s > static_cast<int64_t>(c) - tol_);
  }
  int bits_;
  int64_t tol_;
  COLORREF seed_;
  int32_t seedGrey_ = 0;
};

}  // namespace

VKIP_API(int) V_StartFastMagicWandEngine(FastMagicWandEngine** engine, BitmapRecord* bitmap, uint32_t) {
  vkip::CallbackMute mute;
  if (!engine) return VKIP_ERR_NULL;
  if (!bitmap || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  auto* e = static_cast<FastMagicWandEngine*>(VK_ALLOC_ZEROED(1, sizeof(FastMagicWandEngine)));
  if (!e) return VKIP_ERR_FAIL;
  int r = ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, 1);
  if (r == VKIP_OK) {
    e->copy = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    r = e->copy ? DuplicateImage(e->copy, bitmap, VKIP_BITMAP_RECORD_SIZE) : VKIP_ERR_FAIL;
    if (r != VKIP_OK && e->copy) std::memset(e->copy, 0, sizeof(BitmapRecord));
  }
  if (r == VKIP_OK) {
    e->bitsPerPixel = bitmap->bitDepth;
    const int32_t w = e->copy->pixelWidth, h = e->copy->pixelHeight;
    const size_t entries = 2 * static_cast<size_t>(w) * static_cast<size_t>(h);
    e->queueX = static_cast<int32_t*>(VK_ALLOC_ZEROED(entries, sizeof(int32_t)));
    e->queueY = static_cast<int32_t*>(VK_ALLOC_ZEROED(entries, sizeof(int32_t)));
    if (e->queueX && e->queueY) e->markPlaneV = AllocPlane(w, h);
    if (e->markPlaneV) e->markPlaneH = AllocPlane(h, w);
    if (!e->markPlaneH) r = VKIP_ERR_FAIL;
  }
  if (r != VKIP_OK) {
    FreeEngine(e);
    return r;
  }
  *engine = e;
  return VKIP_OK;
}

VKIP_API(int) V_FastMagicWand(FastMagicWandEngine* engine, int32_t tolerance, int32_t x, int32_t y, ObjectInfo* info,
                              uint32_t) {
  if (!engine) return VKIP_ERR_PARAM;
  if (!engine->copy || !engine->markPlaneV || !engine->markPlaneH || !engine->queueX || !engine->queueY)
    return VKIP_ERR_NOBITMAP;
  if (!info) return VKIP_ERR_NULL;
  std::memset(info, 0, sizeof *info);
  const BitmapRecord* copy = engine->copy;
  const int32_t w = copy->pixelWidth, h = copy->pixelHeight;
  if (x < 0 || y < 0 || x >= w || y >= h) return VKIP_ERR_PARAM;
  uint32_t** const markV = engine->markPlaneV;
  uint32_t** const markH = engine->markPlaneH;
  int32_t* const qx = engine->queueX;
  int32_t* const qy = engine->queueY;
  const ColourTest passes(engine->bitsPerPixel, ReadPixelColor(copy, y, x), tolerance);
  // 8-bit grey rows in memory: the test depends on the sample alone, so it
  // is made once per sample value and the scans read the rows directly.
  SampleRows stored(engine->copy);
  const bool direct = stored.direct() && copy->bitDepth == 8;
  bool table[256] = {};
  if (direct)
    for (uint32_t v = 0; v < 256; ++v) {
      const RGBQUAD* q = copy->paletteEntries && v < copy->paletteCount ? &copy->paletteEntries[v] : nullptr;
      table[v] = passes(q ? RGB(q->rgbRed, q->rgbGreen, q->rgbBlue) : RGB(v, v, v));
    }
  auto takes = [&](int32_t px, int32_t py) {
    return direct ? table[stored.Row(py)[px]] : passes(ReadPixelColor(copy, py, px));
  };

  size_t n = 1;
  qx[0] = x;
  qy[0] = y;
  size_t cV = 0, cH = 0;
  int32_t minX = x, maxX = x, minY = y, maxY = y;
  int32_t vx = x, vy = y, hx = x, hy = y;
  bool down = true, up = true, right = true, left = true;
  // Appends the m pixels a scan took, the farthest first.
  auto append = [&](int32_t fx, int32_t fy, int32_t dx, int32_t dy, int32_t m) {
    for (int32_t i = m; i >= 1; --i) {
      qx[n] = fx + dx * i;
      qy[n] = fy + dy * i;
      ++n;
    }
  };
  for (;;) {
    while (cV < n && markV[qx[cV]][qy[cV]]) ++cV;
    if (cV < n) {
      vx = qx[cV];
      vy = qy[cV];
      ++cV;
      down = up = true;
    }
    markV[vx][vy] = 1;
    uint32_t* const col = markV[vx];
    if (down) {
      int32_t yy = vy;
      while (yy < h - 1 && !col[yy + 1] && takes(vx, yy + 1)) col[++yy] = 1;
      const int32_t m = yy - vy;
      if (m >= 1) {
        if (yy > maxY) maxY = yy;
        append(vx, vy, 0, 1, m);
      }
      down = false;
    }
    if (up) {
      int32_t yy = vy;
      while (yy >= 1 && !col[yy - 1] && takes(vx, yy - 1)) col[--yy] = 1;
      const int32_t m = vy - yy;
      if (m >= 1) {
        if (yy < minY) minY = yy;
        append(vx, vy, 0, -1, m);
      }
      up = false;
    }
    while (cH < n && markH[qy[cH]][qx[cH]]) ++cH;
    if (cH < n) {
      hx = qx[cH];
      hy = qy[cH];
      ++cH;
      right = left = true;
    }
    uint32_t* const line = markH[hy];
    line[hx] = 1;
    if (right) {
      int32_t xx = hx;
      while (xx < w - 1 && !line[xx + 1] && takes(xx + 1, hy)) line[++xx] = 1;
      const int32_t m = xx - hx;
      if (m >= 1) {
        if (xx > maxX) maxX = xx;
        append(hx, hy, 1, 0, m);
      }
      right = false;
    }
    if (left) {
      int32_t xx = hx;
      while (xx >= 1 && !line[xx - 1] && takes(xx - 1, hy)) line[--xx] = 1;
      const int32_t m = hx - xx;
      if (m >= 1) {
        if (xx < minX) minX = xx;
        append(hx, hy, -1, 0, m);
      }
      left = false;
    }
    // Every entry before cV has its vertical mark and every entry before
    // cH its horizontal one; the object is complete when both reach the end.
    if (cV >= n && cH >= n) break;
  }

  const int32_t cols = maxX - minX + 1, rows = maxY - minY + 1;
  auto** columns = static_cast<uint32_t**>(VK_ALLOC_ZEROED(static_cast<size_t>(cols), sizeof(uint32_t*)));
  if (!columns) return VKIP_ERR_FAIL;
  for (int32_t c = 0; c < cols; ++c) {
    columns[c] = static_cast<uint32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(rows), sizeof(uint32_t)));
    if (!columns[c]) {
      for (int32_t i = 0; i < c; ++i) VK_FREE(columns[i]);
      VK_FREE(columns);
      return VKIP_ERR_FAIL;
    }
  }
  for (size_t k = 0; k < n; ++k) columns[qx[k] - minX][qy[k] - minY] = 1;
  info->left = minX;
  info->top = minY;
  info->right = maxX;
  info->bottom = maxY;
  info->columns = columns;
  return VKIP_OK;
}

VKIP_API(int) V_DeleteObjectInfo(ObjectInfo* info, uint32_t) {
  if (!info) return VKIP_ERR_NULL;
  if (!info->columns) return VKIP_OK;
  const int64_t cols = static_cast<int64_t>(info->right) - info->left + 1;
  for (int64_t c = 0; c < cols; ++c)
    if (info->columns[c]) VK_FREE(info->columns[c]);
  VK_FREE(info->columns);
  info->columns = nullptr;
  return VKIP_OK;
}

VKIP_API(int) V_EndFastMagicWandEngine(FastMagicWandEngine* engine, uint32_t) {
  if (!engine) return VKIP_ERR_PARAM;
  FreeEngine(engine);
  return VKIP_OK;
}
