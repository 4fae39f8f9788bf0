// The tiled document binarizer and its 1-bit packing export.
//
// V_IntModAutoDocumentBinarization runs its stages in order: checks, view,
// the inverse-region pre-pass (RunInversePrepass), grey conversion, tile
// count, smoothing of large fine scans, tile histograms (with the framed-page
// detector), the dark-page and two-level shortcuts, the page's Otsu level,
// one threshold per tile, the thresholding, and the paste of the pre-pass's
// masks or the whitening of a detected frame. The caller's region is set
// aside for the work, so every stage sees and writes the whole page, and is
// put back on the way out.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

void ReleaseRegionRecords(RegionRecord* records, int count) {
  if (records == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (records[i].histogram) VK_FREE(records[i].histogram);
    if (records[i].holeRects) VK_FREE(records[i].holeRects);
    if (records[i].overrideMask) VK_FREE(records[i].overrideMask);
  }
  VK_FREE(records);
}

namespace {

// The pre-pass's records, released at the end of the call.
struct RegionSet {
  RegionRecord* records = nullptr;
  int count = 0;
  RegionSet() = default;
  RegionSet(const RegionSet&) = delete;
  RegionSet& operator=(const RegionSet&) = delete;
  ~RegionSet() { Release(); }
  void Release() {
    ReleaseRegionRecords(records, count);
    records = nullptr;
    count = 0;
  }
};

int OtsuOf(const uint32_t* h) {
  int32_t level = 0;
  OtsuLevelFromHistogram(h, &level, nullptr);
  return level;
}

int ThresholdWhole(BitmapRecord* b, int level) {
  return vkip::Muted([&] { return ThresholdImage(b, level, 255, 0, 0xFFFFFFu, 0); });
}

// The dense blocks among the records: large, filled, non-character regions
// (bars when smaller than half the page both ways).
void SelectDenseBlocks(BitmapRecord* page, RegionSet& regions) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  for (int i = 0; i < regions.count; ++i) {
    RegionRecord& r = regions.records[i];
    r.selectedForTiles = 0;
    r.textLighter = 0;
    if (r.characterLike != 0 || !(r.inverseCandidate == 0 || r.inverseConfirmed == 1)) continue;
    const int rh = r.bottom - r.top, rw = r.right - r.left;
    if (rh + 1 <= 20) continue;
    if (rh < h / 2 && rw < w / 2) {
      if (rh < h / 20 && rw + 1 <= w / 20) continue;
      if (!((rw + 1) / (rh + 1) >= 4 || (rh + 1) / (rw + 1) >= 2)) continue;
    }
    const float fill = static_cast<float>(r.pixelCount) /
                       (static_cast<float>(rw + 1) * static_cast<float>(rh + 1));
    if (fill > 0.32f) {
      r.selectedForTiles = 1;
      r.textLighter = IsTextLighterThanBackground(page, &r);
    }
  }
}

// Which records lie over each tile: character and confirmed regions of
// distinct dark levels (at most five, sorted by dark level) and the first
// dense block. A character region lighter than the page's level (the back
// page showing through, marks in a stain) is no ink and is not listed.
void ListTileRegions(TileBox* boxes, int k, const RegionSet& regions, int pageLevel) {
  auto meets = [](const RECT& a, const RECT& b) {
    RECT out;
    return IntersectRect(&out, &a, &b) && !IsRectEmpty(&out);
  };
  for (int t = 0; t < k; ++t) {
    TileBox& box = boxes[t];
    box.regionCount = 0;
    box.blockLevel = -1;
    // The box holds inclusive pixel bounds.
    const RECT tile = {box.minX, box.minY, box.maxX + 1, box.maxY + 1};
    for (int i = 0; i < regions.count && box.regionCount < 5; ++i) {
      const RegionRecord& r = regions.records[i];
      if (r.characterLike != 1 && r.inverseConfirmed != 1) continue;
      if (r.inverseConfirmed != 1 && r.darkLevel > pageLevel) continue;
      const RECT rr = OverrideMaskRect(r);
      if (!meets(tile, rr)) continue;
      bool close = false;
      for (int j = 0; j < box.regionCount && !close; ++j)
        close = std::abs(regions.records[box.regionIndex[j]].darkLevel - r.darkLevel) < 30;
      if (!close) box.regionIndex[box.regionCount++] = i;
    }
    for (int i = 0; i < regions.count; ++i) {
      const RegionRecord& r = regions.records[i];
      if (r.selectedForTiles != 1) continue;
      const RECT rr = OverrideMaskRect(r);
      if (!meets(tile, rr)) continue;
      const bool edges = r.lowEdgeLevel != -1 && r.highEdgeLevel != -1 && r.inverseConfirmed != 0;
      box.blockLevel = edges ? r.lowEdgeLevel : r.peakLevel;
      box.blockTextLighter = r.textLighter;
      break;
    }
    // Insertion order kept for equal levels.
    for (int a = 1; a < box.regionCount; ++a)
      for (int b = a; b > 0; --b) {
        int32_t* ix = box.regionIndex;
        if (regions.records[ix[b - 1]].darkLevel <= regions.records[ix[b]].darkLevel) break;
        std::swap(ix[b - 1], ix[b]);
      }
  }
}

// One level for an elongated page from the pixels outside the inverse
// regions. The bitmap carries no region on entry and none on return.
int LevelOutsideInverseRegions(BitmapRecord* page, const RegionSet& regions, int* level) {
  ClearImageRegion(page);
  auto fail = [&](int r) {
    ClearImageRegion(page);
    return r;
  };
  const RECT all = {0, 0, page->pixelWidth - 1, page->pixelHeight - 1};
  int r = SetImageRegionRect(page, nullptr, &all, VKP_COMBINE_SET);
  if (r != VKIP_OK) return fail(r);
  for (int i = 0; i < regions.count; ++i) {
    const RegionRecord& rec = regions.records[i];
    if (rec.inverseCandidate != 1 || rec.overrideMask == nullptr) continue;
    const RECT rr = OverrideMaskRect(rec);
    r = SetImageRegionRect(page, nullptr, &rr, VKP_COMBINE_EXCLUDE);
    if (r != VKIP_OK) return fail(r);
  }
  uint64_t bins[256] = {};
  r = vkip::Muted([&] { return GetHistogram(page, bins, 256, 0, 0, 0); });
  ClearImageRegion(page);
  if (r != VKIP_OK) return r;
  uint32_t narrow[256];
  for (int v = 0; v < 256; ++v) narrow[v] = static_cast<uint32_t>(bins[v]);
  *level = OtsuOf(narrow);
  return VKIP_OK;
}

// The frame was painted 0 for the counting; it ends white.
int WhitenFrame(BitmapRecord* page, const int32_t* left, const int32_t* right) {
  const int w = page->pixelWidth, h = page->pixelHeight, stride = page->rowStride;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (!row) return VKIP_ERR_FAIL;
  BeginImageAccess(page, 0);
  const int limit = w * 9 / 10;
  int r = VKIP_OK;
  for (int y = 0; y < h && r == VKIP_OK; ++y) {
    r = ReadImageRow(page, row.get(), y, stride);
    if (r != VKIP_OK) break;
    if (left[y] > 0 && left[y] < limit) std::memset(row.get(), 255, static_cast<size_t>(left[y]));
    if (right[y] > 0 && right[y] < limit)
      std::memset(row.get() + (w - right[y]), 255, static_cast<size_t>(right[y]));
    r = WriteImageRow(page, row.get(), y, stride);
  }
  return EndImageAccess(page, 1, r);
}

}  // namespace

VKIP_API(int) V_IntModAutoDocumentBinarization(BitmapRecord* bitmap, int tilesPerSide,
                                               int prePass, int peakTest) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC, true}));
  vkip::FixHighBit(bitmap);
  if (bitmap->bitDepth == 1) return VKIP_OK;
  if (tilesPerSide < 0 || tilesPerSide > kMaxTilesPerSide) return VKIP_ERR_PARAM;

  vkip::ExportFrame f;
  VKIP_TRY(f.TurnToTopLeftAndKeep(bitmap));
  VKIP_FRAME_TRY(f, f.SetRegionAside(bitmap));

  RegionSet regions;
  int frameMode = 0;
  if (prePass) {
    InversePrepassResult pre;
    const int r = RunInversePrepass(bitmap, &pre);
    if (r != VKIP_OK && r != kInversePrepassSkipped) return f.Finish(r);
    regions.records = pre.records;
    regions.count = pre.count;
    frameMode = pre.frameMode;
  }

  if (bitmap->bitDepth != 8 || !IsGrayImage(bitmap) ||
      (bitmap->paletteEntries != nullptr && bitmap->paletteCount != 0))
    VKIP_FRAME_TRY(f, vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));

  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int lo = std::min(w, h), hi = std::max(w, h);
  if (!DocumentPageIsThresholded(w, h)) return f.Finish(VKIP_OK);

  const int n = DocumentTileCount(w, h, tilesPerSide);
  const int k = n * n;
  const size_t kk = static_cast<size_t>(k);

  // The page before smoothing, for the thresholding. Without smoothing it is
  // the page itself (a frame painted later is then in both). Without
  // pre-pass regions or frame detection the smoothed page is only counted
  // and thresholded: it is then smoothed a strip at a time on the way into
  // the histograms, and its values are taken again where the thresholding
  // needs them, so the page stays as it is until then (unless a shortcut
  // below thresholds the smoothed page whole), which spares a copy of the
  // page and a pass over it.
  const int smoothing = DocumentSmoothingSize(bitmap->dpiX, w, h);
  const bool stripwise = smoothing != 0 && regions.count == 0 && frameMode == 0 &&
                         (bitmap->stateFlags & VKB_STATE_ADDRESSABLE) != 0 &&
                         (bitmap->stateFlags & VKB_STATE_ROWMASK) == 0 && SamplesAreGreyLevels(bitmap);
  WorkingBitmap copy;
  if (smoothing != 0 && !stripwise) {
    VKIP_FRAME_TRY(f, copy.Duplicate(bitmap));
    VKIP_FRAME_TRY(f, vkip::Muted([&] { return SmoothFilterKernel(bitmap, smoothing); }));
  }
  BitmapRecord* unsmoothed = smoothing != 0 && !stripwise ? copy.get() : bitmap;
  auto thresholdSmoothed = [&](int level) {
    if (stripwise) {
      const int r = vkip::Muted([&] { return SmoothFilterKernel(bitmap, smoothing); });
      if (r != VKIP_OK) return r;
    }
    return ThresholdWhole(bitmap, level);
  };

  // The K tile histograms lie side by side in one zeroed block: thousands
  // of small blocks would cost more to allocate and free than the counts of
  // a small page take.
  ScopedBlock<uint32_t> pageHist(VK_ALLOC_ZEROED(256, sizeof(uint32_t)));
  ScopedBlock<uint32_t> tileCounts(VK_ALLOC_ZEROED(kk * 256, sizeof(uint32_t)));
  ScopedBlock<uint32_t*> tiles(VK_ALLOC(kk, sizeof(uint32_t*)));
  ScopedBlock<TileBox> boxes(VK_ALLOC(kk, sizeof(TileBox)));
  if (!pageHist || !tileCounts || !tiles || !boxes) return f.Finish(VKIP_ERR_FAIL);
  for (int t = 0; t < k; ++t) tiles[t] = tileCounts.get() + static_cast<size_t>(t) * 256;
  PresetTileBoxes(boxes.get(), k);

  int frameFlag = 0;
  int32_t* leftOut = nullptr;
  int32_t* rightOut = nullptr;
  if (stripwise ? !BuildSmoothedTileHistograms(bitmap, smoothing, tiles.get(), n, pageHist.get(), boxes.get())
                : !BuildTileHistograms(bitmap, tiles.get(), n, pageHist.get(), boxes.get(), frameMode,
                                       &frameFlag, &leftOut, &rightOut))
    return f.Finish(VKIP_ERR_FAIL);
  ScopedBlock<int32_t> leftRuns(leftOut), rightRuns(rightOut);

  if (frameFlag == 1) {
    // The painted page is counted a second time, on top of the first counts.
    regions.Release();
    if (smoothing != 0)
      VKIP_FRAME_TRY(f, vkip::Muted([&] { return CopyImageData(copy.get(), bitmap); }));
    if (!BuildTileHistograms(bitmap, tiles.get(), n, pageHist.get(), boxes.get(), 0, nullptr,
                             nullptr, nullptr))
      return f.Finish(VKIP_ERR_FAIL);
  }

  const uint32_t* ph = pageHist.get();
  const int g = std::min(std::max(OtsuOf(ph) - 1, 1), 245);
  if (regions.count > 0) {
    SelectDenseBlocks(bitmap, regions);
    ListTileRegions(boxes.get(), k, regions, g);
  } else {
    for (int t = 0; t < k; ++t) {
      boxes[t].regionCount = 0;
      boxes[t].blockLevel = -1;
    }
  }

  const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (!prePass && !peakTest) {
    uint64_t dark40 = 0, dark60 = 0;
    for (int v = 0; v < 60; ++v) {
      dark60 += ph[v];
      if (v < 40) dark40 += ph[v];
    }
    const uint32_t total = static_cast<uint32_t>(area);
    const uint32_t nearlyAll = static_cast<uint32_t>(0.99f * static_cast<float>(total));
    if (dark60 > nearlyAll || dark40 == total) return f.Finish(thresholdSmoothed(128));
  }
  if (static_cast<uint64_t>(ph[0]) + ph[255] == area) {
    // An all-black page has its Otsu level at 0; level 1 keeps its ink.
    return f.Finish(thresholdSmoothed(std::max(OtsuOf(ph), 1)));
  }

  ScopedBlock<int32_t> map(VK_ALLOC(kk, sizeof(int32_t)));
  if (!map) return f.Finish(VKIP_ERR_FAIL);
  ScopedBlock<int32_t> levels(VK_ALLOC_ZEROED(kk, sizeof(int32_t)));
  if (!levels) return f.Finish(VKIP_ERR_FAIL);

  if (hi / lo < 4) {
    if (!ComputeTileThresholds(tiles.get(), n, map.get(), g, levels.get(), peakTest, boxes.get(),
                               regions.records))
      return f.Finish(VKIP_ERR_FAIL);
  } else {
    int level = std::min(g, 200);
    if (regions.count > 0) VKIP_FRAME_TRY(f, LevelOutsideInverseRegions(bitmap, regions, &level));
    for (int t = 0; t < k; ++t) map[t] = levels[t] = level;
  }

  if (stripwise ? !ApplySmoothedTileThresholds(bitmap, smoothing, n, map.get())
                : !ApplyTileThresholds(bitmap, unsmoothed, n, map.get()))
    return f.Finish(VKIP_ERR_FAIL);
  MarkImageChanged(bitmap);

  if (regions.count > 0) {
    for (int i = 0; i < regions.count; ++i) {
      const RegionRecord& r = regions.records[i];
      if (r.inverseCandidate == 1 && r.overrideMask != nullptr)
        PasteRegionResult(bitmap, r.overrideMask, OverrideMaskRect(r));
    }
  } else if (frameFlag == 1) {
    VKIP_FRAME_TRY(f, WhitenFrame(bitmap, leftRuns.get(), rightRuns.get()));
  }
  return f.Finish(VKIP_OK);
}

VKIP_API(int) V_AutoDocumentBinarization(BitmapRecord* bitmap) {
  const int r = V_IntModAutoDocumentBinarization(bitmap, 0, 1, 0);
  if (r != VKIP_OK) return r;
  if (bitmap->bitDepth != 8) return VKIP_OK;

  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  WorkingBitmap packed;
  // A set bit is paper: entry 0 black, entry 1 white.
  const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  const uint32_t kind = (bitmap->stateFlags & VKB_STATE_KIND4) ? VKB_KIND_ROWSTORE
                                                                : VKB_KIND_CONVENTIONAL;
  const int created = CreateImage(packed.get(), VKIP_BITMAP_RECORD_SIZE, kind, w, h, 1, 1, palette,
                                  bitmap->viewCode, nullptr, 0);
  if (created != VKIP_OK) {
    packed.reset();
    return created;
  }
  packed->dpiX = bitmap->dpiX;
  packed->dpiY = bitmap->dpiY;

  BeginImageAccess(packed.get(), 0);
  BeginImageAccess(bitmap, 0);
  auto endAccess = [&](int result) {
    EndImageAccess(packed.get(), 1, 1);
    EndImageAccess(bitmap, 1, 1);
    return result;
  };
  // The input row is read 8 bytes at a time, up to 7 past the last pixel.
  ScopedBlock<uint8_t> out(VK_ALLOC_ZEROED(static_cast<size_t>(packed->rowStride) + 8, 1));
  ScopedBlock<uint8_t> in(VK_ALLOC_ZEROED(static_cast<size_t>(bitmap->rowStride) + 8, 1));
  if (!out || !in) return endAccess(VKIP_ERR_FAIL);
  const int bytes = (w + 7) / 8;
  // On a thresholded page 254 is the white that an inverse region's mask
  // pasted into its large holes: paper, like 255. A page the binarizer left
  // grey keeps only its samples of 255 as paper.
  const uint8_t paper = DocumentPageIsThresholded(w, h) ? 254 : 255;
  for (int y = 0; y < h; ++y) {
    int rr = ReadImageRow(bitmap, in.get(), y, bitmap->rowStride);
    if (rr != VKIP_OK) return endAccess(rr);
    const uint8_t* s = in.get();
    uint8_t* o = out.get();
    for (int i = 0; i < bytes; ++i, s += 8) {
      unsigned v = 0;
      for (int b = 0; b < 8; ++b) v |= static_cast<unsigned>(s[b] >= paper) << (7 - b);
      o[i] = static_cast<uint8_t>(v);
    }
    rr = WriteImageRow(packed.get(), o, y, packed->rowStride);
    if (rr != VKIP_OK) return endAccess(rr);
  }
  endAccess(VKIP_OK);
  // The caller's 8-bit data are released only once the 1-bit page is in
  // its record; a smaller caller record receives only its own size.
  return packed.HandOverTo(bitmap);
}
