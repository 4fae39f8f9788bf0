/* The two extraction engines: each turns every row of the region of
 * interest into object (0) / background (1) flags, feeds the rows to the
 * outline tracer (plus one all-background row below the last), then runs
 * the container search and the finishing of the result lists.
 *
 *  - ExtractObjectsMono serves every bitmap outside colour mode: 1-bit rows
 *    are expanded a byte at a time (read in place when the data are
 *    addressable), grey and colour rows take their dark pixels.
 *  - ExtractObjectsColor makes one result per colour entry, each traced
 *    with its own chain state from the same rows, read once. */
#include <algorithm>
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

/* What both engines hold during a run, released on every exit. */
struct EngineRun {
  ExtractionContext* ctx;
  ExObjData* data = nullptr;
  vkip::ScopedBlock<uint8_t> flags;
  vkip::ScopedBlock<uint8_t> row;
  CrackRecord** chains = nullptr; /* arrays * entries chain ends */
  ChainState** states = nullptr;  /* arrays * (entries + 1) chain states */
  uint8_t* above = nullptr;       /* arrays * entries flags of the row above */
  vkip::BufferedAllocator<ChainState> statePool;
  int arrays = 0;
  int entries = 0;

  explicit EngineRun(ExtractionContext* c) : ctx(c) { statePool.Init(); }
  ~EngineRun() {
    if (data) {
      ExObjResult* r = data->pHead;
      for (int a = 0; chains && a < arrays && r; ++a, r = r->pNext) {
        ctx->result = r;
        FlushOpenChains(ctx, chains + static_cast<size_t>(a) * entries, entries, 0);
      }
      data->pInternal->cracks.Reset();
    }
    if (chains) VK_FREE(chains);
    if (states) VK_FREE(states);
    if (above) VK_FREE(above);
    statePool.Reset();
    if (data) FreeExtractData(&data);
  }

  /* The handle, its pools and results, the chain-end arrays. */
  int Allocate(uint32_t results, int chainEntries, size_t flagCount) {
    if (AllocExtractData(ctx->flags, results, ctx->pfnReleaseUserData, &data) != VKIP_OK)
      return VKIP_ERR_FAIL;
    ctx->pools = data->pInternal;
    ctx->result = data->pHead;
    flags.reset(VK_ALLOC(flagCount > 0 ? flagCount : 1, 1));
    if (!flags) return VKIP_ERR_FAIL;
    arrays = static_cast<int>(results);
    entries = chainEntries;
    chains = static_cast<CrackRecord**>(
        VK_ALLOC_ZEROED(static_cast<size_t>(arrays) * entries, sizeof(CrackRecord*)));
    if (!chains) return VKIP_ERR_FAIL;
    states = static_cast<ChainState**>(
        VK_ALLOC_ZEROED(static_cast<size_t>(arrays) * (entries + 1), sizeof(ChainState*)));
    if (!states) return VKIP_ERR_FAIL;
    above = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(arrays) * entries, 1));
    if (!above) return VKIP_ERR_FAIL;
    std::memset(above, 1, static_cast<size_t>(arrays) * entries);
    return VKIP_OK;
  }
  CrackRecord** Chains(int a) { return chains + static_cast<size_t>(a) * entries; }
  /* The open chains of result a. */
  ChainFrontier Frontier(int a) {
    return ChainFrontier{Chains(a), states + static_cast<size_t>(a) * (entries + 1), &statePool,
                         above + static_cast<size_t>(a) * entries};
  }

  /* After the last row: objects waiting when the run stopped early become
   * top-level objects; then the post-passes of every result. */
  void FlushWhenStopped() {
    if (!ctx->stop) return;
    ExObjResult* r = data->pHead;
    for (int a = 0; a < arrays && r; ++a, r = r->pNext) {
      ctx->result = r;
      FlushOpenChains(ctx, Chains(a), entries, 1);
    }
  }
  int PostPasses() {
    for (ExObjResult* r = data->pHead; r; r = r->pNext) {
      ctx->result = r;
      if (ctx->flags & VKIP_EXOBJ_CONTAINERS) {
        const int c = (ctx->flags & VKIP_EXOBJ_TABLE_MODE) ? FindContainersAndTables(ctx)
                                                           : FindContainers(ctx);
        if (c != VKIP_OK) return c;
      }
    }
    for (ExObjResult* r = data->pHead; r; r = r->pNext) {
      ctx->result = r;
      FinishResult(ctx);
    }
    return VKIP_OK;
  }
  /* The post-passes, the final progress report and the hand-over. */
  int Complete(ProgressState* progress, BitmapRecord* bm, ExObjData** out) {
    VKIP_TRY(PostPasses());
    VKIP_TRY(ReportProgress(progress, 100));
    Deliver(out);
    MarkImageChanged(bm);
    return VKIP_OK;
  }
  /* Hands the data to the caller: nothing is released any more. */
  void Deliver(ExObjData** out) {
    ExObjResult* r = data->pHead;
    for (int a = 0; a < arrays && r; ++a, r = r->pNext) {
      ctx->result = r;
      FlushOpenChains(ctx, Chains(a), entries, 0);
    }
    data->pInternal->cracks.Reset();
    *out = data;
    data = nullptr;
  }
};

/* Progress of the row loop: every step rows, y / step. */
struct RowProgress {
  ProgressState state{};
  int step = 1;
  int Start(int rows) {
    std::memset(&state, 0, sizeof state);
    step = (rows + 1 + 99) / 100;
    if (step < 1) step = 1;
    return StartProgress(&state);
  }
  int Row(int y) { return (y != 0 && y % step == 0) ? ReportProgress(&state, y / step) : VKIP_OK; }
};

/* Dark pixels of a grey or colour row of samples (8 or 16 bits) become
 * objects. */
template <class S>
void DarkFlags(const S* samples, int spp, int first, int count, uint8_t* flags) {
  constexpr int kShift = sizeof(S) * 8 - 1;
  if (spp == 1) {
    for (int i = 0; i < count; ++i) flags[i] = static_cast<uint8_t>((samples[first + i] >> kShift) & 1);
    return;
  }
  const S* p = samples + static_cast<size_t>(first) * spp;
  for (int i = 0; i < count; ++i, p += spp) {
    const uint32_t mix = (static_cast<uint32_t>(p[0]) + 5u * p[1] + 2u * p[2] + 4u) / 8u;
    flags[i] = static_cast<uint8_t>((mix >> kShift) & 1);
  }
}

}  // namespace

int ExtractObjectsMono(BitmapRecord* bm, ExtractionContext* c, ExObjData** out) {
  const int left = c->roiLeft, top = c->roiTop, right = c->roiRight, rows = c->roiBottom - c->roiTop;
  const int left8 = left & ~7;
  const int span = right - left8;
  const int bytesPerRow = ((span + 31) / 8) & ~3;
  const size_t flagCount = static_cast<size_t>(bytesPerRow) * 8;
  const bool oneBit = bm->bitDepth == 1;

  EngineRun run(c);
  /* The row source first, so that it is ended after the run's data. */
  bool accessOpen = false;
  const uint8_t* inPlace = nullptr;
  vkip::ScopedRowReader reader;
  int bits = 8, spp = 1;
  struct AccessEnd {
    BitmapRecord* b;
    bool* open;
    ~AccessEnd() {
      if (*open) EndImageAccess(b, 1, VKIP_ERR_FAIL);
    }
  } accessEnd{bm, &accessOpen};

  if (oneBit) {
    InitBitExpandTables();
    VKIP_TRY(BeginImageAccess(bm, 0));
    accessOpen = true;
    if (vkip::IsAddressable(bm) && bm->pixelData) inPlace = bm->pixelData;
  } else {
    VKIP_TRY(reader.Open(bm, VKP_MODE_SAMPLES));
    bits = GetReaderBitsPerSample(reader.get());
    spp = GetReaderSamplesPerPixel(reader.get());
  }
  VKIP_TRY(run.Allocate(1, span + 1, flagCount));
  if (oneBit) {
    if (!inPlace) run.row.reset(VK_ALLOC(bytesPerRow > 0 ? bytesPerRow : 1, 1));
  } else {
    run.row.reset(AllocRowBuffer(reader.get()));
  }
  if (!inPlace && !run.row) return VKIP_ERR_FAIL;

  RowProgress progress;
  VKIP_TRY(progress.Start(rows));
  const uint8_t (*expand)[8] = (c->flags & VKIP_EXOBJ_PALETTE0) ? g_bitExpandDirect : g_bitExpandInverted;
  uint8_t* flags = run.flags.get();
  ChainFrontier frontier = run.Frontier(0);
  for (int y = 0; y <= rows; ++y) {
    /* A row's flags are all written from its samples; the row below the
     * last is background. */
    if (y == rows) std::memset(flags, 1, flagCount);
    else {
      const int row = top + y;
      if (oneBit) {
        const uint8_t* src;
        if (inPlace) {
          src = inPlace + static_cast<size_t>(bm->rowStride) * row + left8 / 8;
        } else {
          const int r = ReadImageRowPart(bm, run.row.get(), row, left8, bytesPerRow);
          if (r < 1) return r;
          src = run.row.get();
        }
        const int whole = span / 8;
        for (int i = 0; i < whole; ++i) std::memcpy(flags + 8 * i, expand[src[i]], 8);
        if (span % 8) std::memcpy(flags + 8 * whole, expand[src[whole]], static_cast<size_t>(span % 8));
      } else {
        VKIP_TRY(ReadRow(reader.get(), run.row.get(), row, nullptr, nullptr));
        if (bits == 16) DarkFlags(reinterpret_cast<const uint16_t*>(run.row.get()), spp, left8, span, flags);
        else DarkFlags(run.row.get(), spp, left8, span, flags);
      }
    }
    VKIP_TRY(TraceRow(c, left, right, top + y, flags + (left - left8), &frontier));
    VKIP_TRY(progress.Row(y));
    if (c->stop) break;
  }
  run.FlushWhenStopped();
  if (oneBit) {
    accessOpen = false;
    VKIP_TRY(EndImageAccess(bm, 1, VKIP_OK));
  } else {
    reader.reset();
  }
  return run.Complete(&progress.state, bm, out);
}

int ExtractObjectsColor(BitmapRecord* bm, ExtractionContext* c, ExObjData** out) {
  const int left = c->roiLeft, top = c->roiTop, right = c->roiRight, rows = c->roiBottom - c->roiTop;
  const int width = right - left;
  const uint32_t n = c->colorCount;
  EngineRun run(c);
  vkip::ScopedRowReader reader;
  VKIP_TRY(reader.Open(bm, VKP_MODE_BGR));
  VKIP_TRY(run.Allocate(n, width + 1, static_cast<size_t>(width)));
  run.row.reset(AllocRowBuffer(reader.get()));
  if (!run.row) return VKIP_ERR_FAIL;

  RowProgress progress;
  VKIP_TRY(progress.Start(rows));
  uint8_t* flags = run.flags.get();
  const uint8_t* bgr = run.row.get() + static_cast<size_t>(left) * 3;
  for (int y = 0; y <= rows; ++y) {
    if (y < rows) VKIP_TRY(ReadRow(reader.get(), run.row.get(), top + y, nullptr, nullptr));
    ExObjResult* res = run.data->pHead;
    for (uint32_t k = 0; k < n && res; ++k, res = res->pNext) {
      c->result = res;
      if (y == rows) std::memset(flags, 1, static_cast<size_t>(width));
      else {
        const COLORREF colour = c->colors[k]._Color;
        const int32_t R = colour & 0xFF, G = (colour >> 8) & 0xFF, B = (colour >> 16) & 0xFF;
        /* Squared distances stay below 3 * 255^2, so 32-bit sums hold them
         * and a larger limit takes every pixel. */
        const int64_t t = c->colors[k]._Threshold;
        const int32_t limit = static_cast<int32_t>(std::min<int64_t>(t * t, 3 * 255 * 255 + 1));
        const uint8_t* p = bgr;
        for (int i = 0; i < width; ++i, p += 3) {
          const int32_t db = B - p[0], dg = G - p[1], dr = R - p[2];
          flags[i] = static_cast<uint8_t>(db * db + dg * dg + dr * dr > limit);
        }
      }
      ChainFrontier frontier = run.Frontier(static_cast<int>(k));
      VKIP_TRY(TraceRow(c, left, right, top + y, flags, &frontier));
      if (c->stop) break;
    }
    VKIP_TRY(progress.Row(y));
    if (c->stop) break;
  }
  run.FlushWhenStopped();
  reader.reset();
  return run.Complete(&progress.state, bm, out);
}
