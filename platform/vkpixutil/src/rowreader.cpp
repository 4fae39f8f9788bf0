// Row readers and writers: stored rows converted to and from the formats of
// the reader modes, region-limited writes, segment lists and row passes.
#include "pixutil_internal.h"

#include <climits>

// Moves pixel rows between a bitmap and caller buffers in the sample format of the reader's mode.
// Reading decodes the stored row into canon and Deliver converts it; writing decodes the old row,
// Accept converts the buffer into incoming, and only the chosen column ranges are encoded back.
// Rows whose stored form already matches skip all this. OpenRowReader comes first and
// CloseRowReader last; between them a Begin call may start a pass, in which row calls count
// progress steps and return the callback's answer. The scratch rows belong to the reader, so one
// reader serves one call at a time.
static_assert(sizeof(RowPassPlan) == 32 && offsetof(RowPassPlan, stepCount) == 4, "RowPassPlan is eight 32-bit words");

namespace {

using vkp::Layout;

// The reader and what only the reader sees. The public part comes first so
// that a RowReader* is the block's address.
struct ReaderImpl {
  RowReader pub;
  Layout L;
  uint16_t* canon;     // decoded stored row, width * 3 samples
  uint16_t* incoming;  // a written row in the sample class, width * 3
  int32_t lastRow;
  int32_t touched;
  int32_t planned;
  int32_t storedAsDelivered;  // stored samples are the delivered ones (see StoredAsDelivered)
};

// Valid only for readers made by OpenRowReader: the cast relies on pub being the first member of
// the larger block.
ReaderImpl* Impl(RowReader* r) { return reinterpret_cast<ReaderImpl*>(r); }

// Modes 0 and 2 have no case of their own in ModeFormat and take its default there, so a mode
// added here needs a look at that switch too.
bool KnownMode(int mode) {
  switch (mode) {
    case 0: case 2: case 3: case 8: case 18: case 32: case 66: case 130: case 258: return true;
    default: return false;
  }
}

// Samples per pixel and bits per sample a mode delivers for a layout.
void ModeFormat(int mode, const Layout& L, int* spp, int* bps) {
  const bool wide = L.maxv > 255;
  switch (mode) {
    case 3: *spp = 3; *bps = 8; return;
    case 18: *spp = 1; *bps = 8; return;
    case 66: *spp = 3; *bps = 16; return;
    case 258: *spp = 1; *bps = 16; return;
    case 130: *spp = 1; *bps = wide ? 16 : 8; return;
    // Mode 8 hands out sample values unscaled: packed for 12-bit layouts, in 16-bit words for
    // others, even when the samples are 8 bits wide.
    case 8: *spp = L.channels; *bps = L.depth == 12 ? 12 : 16; return;
    case 32: *spp = L.channels; *bps = (L.channels == 1 && wide) ? 16 : 8; return;
    default: *spp = L.channels; *bps = wide ? 16 : 8; return;
  }
}

// Output shape used at the time of a call: the caller may have edited the
// mode and bits-per-sample fields.
struct Shape {
  int spp;
  int bits;  // 8, 12 (packed) or 16
  bool scaled;  // mode 130 words
  bool raw;     // mode 8 words
};

Shape CurrentShape(const RowReader* r, const Layout& L) {
  Shape s{};
  int spp, bps;
  ModeFormat(r->mode, L, &spp, &bps);
  s.spp = spp;
  s.bits = bps;
  // Only these four modes follow an edited bitsPerSample, and any value but 16 counts as 8. The
  // other modes keep the width that ModeFormat gives.
  if (r->mode == 0 || r->mode == 2 || r->mode == 32 || r->mode == 130)
    s.bits = r->bitsPerSample == 16 ? 16 : 8;
  s.scaled = r->mode == 130 && s.bits == 16;
  s.raw = r->mode == 8;
  return s;
}

// Brings a byte to the sample class by repeating its high bits, so that full scale stays full
// scale: for 12 bits 0xAB becomes 0xABA and 255 becomes 4095; for 16 bits 0xAB becomes 0xABAB.
uint32_t Widen8(uint32_t v, int maxv) {
  return maxv == 255 ? v : maxv == 4095 ? ((v << 4) | (v >> 4)) : v * 257u;
}

// 12-bit samples are only shifted, so 4095 becomes 65520 rather than 65535. FromWord undoes each
// case exactly: 0xABC to 0xABC0 and back, or the byte 0xAB to 0xABAB and back.
uint32_t ToWord(uint32_t v, int maxv) {
  return maxv == 65535 ? v : maxv == 4095 ? (v << 4) : v * 257u;
}

uint32_t FromWord(uint32_t w, int maxv) {
  return maxv == 65535 ? w : maxv == 4095 ? (w >> 4) : (w >> 8);
}

uint32_t BitMask(const RowReader* r) {
  int n = r->readerHighBit - r->readerLowBit + 1;
  // Shifting a 32-bit one by 32 is undefined, hence the separate case. For bits 4 to 11, n is 8
  // and the mask is 255.
  return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
}

// Layouts whose stored row already holds the samples a reader delivers in
// their own class (one grey byte with no palette or an identity ramp, one
// 16-bit grey word, B, G, R bytes or words): a whole row then passes
// between the bitmap and the caller's buffer unchanged.
bool StoredAsDelivered(const Layout& L) {
  switch (L.depth) {
    case 8:
      if (L.channels != 1) return false;
      if (!L.indexed) return true;
      // A shorter palette leaves some byte values without an entry, so such rows go through
      // decoding.
      if (L.paletteCount != 256) return false;
      for (int i = 0; i < 256; ++i)
        if (L.palette[i].rgbRed != i) return false;
      return true;
    case 16: return L.channels == 1;
    case 24: case 48: return L.order == 1;
    default: return false;
  }
}

// Bytes of a whole row when it passes unchanged, or 0 when the reader's
// current shape converts the samples.
size_t DirectRowBytes(const RowReader* r, const ReaderImpl* im) {
  // The stored flag is fixed at open, but the shape is worked out again at each call because the
  // caller may have edited the mode or the sample width since.
  if (!im->storedAsDelivered) return 0;
  const Layout& L = im->L;
  const Shape s = CurrentShape(r, L);
  const int classBits = L.maxv > 255 ? 16 : 8;
  // A 24-bit B, G, R row of 100 pixels in mode 3 gives 300 bytes. The same mode on a 48-bit layout
  // gives 0, since its samples are 16 bits wide and must be narrowed.
  if (s.spp != L.channels || s.bits != classBits || s.scaled || s.raw) return 0;
  return static_cast<size_t>(L.width) * L.channels * (classBits / 8);
}

// Converts pixels [0, count) of canon (L.channels samples each) into buf.
void Deliver(const RowReader* r, const Layout& L, const uint16_t* canon, int count, uint8_t* buf) {
  const Shape s = CurrentShape(r, L);
  const int ch = L.channels;
  if (s.bits == 12) {
    // Packed 12-bit rows, column 0 of the call at buffer sample 0.
    std::memset(buf, 0, (static_cast<size_t>(count) * 3 + 1) / 2 + 1);
    for (int x = 0; x < count; ++x) vkp::detail::Put12(buf, x, canon[x]);
    return;
  }
  uint16_t* out16 = reinterpret_cast<uint16_t*>(buf);
  const uint32_t mask = BitMask(r);
  // A scale of zero or less falls back to 65535, which also keeps the divisions by M away from
  // zero.
  const uint32_t M = r->readerSampleScale > 0 ? static_cast<uint32_t>(r->readerSampleScale) : 65535u;
  if (s.scaled && s.spp == 1 && ch == 1 && M >= mask && M <= 65535u) {
    // One grey word a pixel: the scaled word floor(v * 65535 / M) by a
    // multiply with the reciprocal. With v <= mask <= M the quotient is at
    // most 65535, so the product is within 2^-36 of it, while a quotient
    // that is not whole lies at least 1/M >= 2^-16 below the next integer:
    // the bias of 2^-20 lifts exact quotients over the rounding and keeps
    // the others under the next integer, so the floor is exact.
    const double inverse = 1.0 / static_cast<double>(M), bias = 1.0 / (1 << 20);
    const int low = r->readerLowBit;
    for (int x = 0; x < count; ++x) {
      // With bits 4 to 11 and M = 255, the sample 0xABC gives a = 171, and 171 * 65535 / 255 =
      // 43947, that is 0xABAB.
      const uint32_t a = (static_cast<uint32_t>(canon[x]) >> low) & mask;
      const uint16_t w = static_cast<uint16_t>(static_cast<double>(a * 65535u) * inverse + bias);
      // Copied bytewise because the caller's buffer need not be aligned for 16-bit words.
      std::memcpy(out16 + x, &w, 2);
    }
    return;
  }
  for (int x = 0; x < count; ++x) {
    const uint16_t* px = canon + static_cast<size_t>(x) * ch;
    uint32_t v[3];
    // Channel counts are matched first, still in the bitmap's sample class: colour collapses to
    // brightness for one sample, grey is repeated for three. The width conversion below then works
    // per sample.
    if (s.spp == 1) {
      v[0] = ch == 1 ? px[0] : static_cast<uint32_t>(vkp::Brightness(px[0], px[1], px[2]));
    } else if (ch == 1) {
      v[0] = v[1] = v[2] = px[0];
    } else {
      v[0] = px[0]; v[1] = px[1]; v[2] = px[2];
    }
    for (int c = 0; c < s.spp; ++c) {
      uint32_t a = v[c];
      // The 8-bit branch advances buf while the 16-bit branch indexes out16 from the start of the
      // same buffer. The shape is constant during a call, so the two never mix.
      if (s.bits == 8) {
        *buf++ = static_cast<uint8_t>(vkp::To8(static_cast<int>(a), L.maxv));
      } else {
        uint32_t w;
        if (s.scaled) w = static_cast<uint32_t>((static_cast<uint64_t>((a >> r->readerLowBit) & mask) * 65535u) / M);
        else if (s.raw) w = a;
        else w = ToWord(a, L.maxv);
        std::memcpy(out16 + static_cast<size_t>(x) * s.spp + c, &w, 2);  // little-endian host
      }
    }
  }
}

// Converts a written row (whole row from column 0) into incoming, in the
// bitmap's sample class; `old` is the stored row decoded (for bit ranges).
void Accept(const RowReader* r, const Layout& L, const uint8_t* buf, const uint16_t* old, uint16_t* incoming) {
  const Shape s = CurrentShape(r, L);
  const int ch = L.channels;
  const int w = L.width;
  if (s.bits == 12) {
    for (int x = 0; x < w; ++x) incoming[x] = static_cast<uint16_t>(vkp::detail::Get12(buf, x));
    return;
  }
  // The bit range and the scale are read the same way as in Deliver, so that a row read in mode
  // 130 and written back lands on the same bits.
  const uint32_t mask = BitMask(r);
  const uint32_t M = r->readerSampleScale > 0 ? static_cast<uint32_t>(r->readerSampleScale) : 65535u;
  const uint16_t* in16 = reinterpret_cast<const uint16_t*>(buf);
  if (s.scaled && s.spp == 1 && ch == 1 && M <= 65535u) {
    // One grey word a pixel, as below; wv * M + 32767 stays under 2^32,
    // so the sums and the division by the constant fit 32 bits.
    const int low = r->readerLowBit;
    const uint32_t keep = ~(mask << low), top = static_cast<uint32_t>(L.maxv);
    for (int x = 0; x < w; ++x) {
      uint16_t wv;
      std::memcpy(&wv, in16 + x, 2);
      // Reverse of the scaling in Deliver, rounded to nearest: with M = 255 the word 43947 gives
      // (11206485 + 32767) / 65535 = 171 again.
      const uint32_t part = ((wv * M + 32767u) / 65535u) & mask;
      // Bits outside the range survive from the stored sample: with bits 4 to 11, old 0xABC and
      // part 0x12 give 0x12C.
      const uint32_t a = (old[x] & keep) | (part << low);
      incoming[x] = static_cast<uint16_t>(a > top ? top : a);
    }
    return;
  }
  for (int x = 0; x < w; ++x) {
    uint32_t v[3];
    for (int c = 0; c < s.spp; ++c) {
      uint32_t a;
      if (s.bits == 8) {
        a = Widen8(buf[static_cast<size_t>(x) * s.spp + c], L.maxv);
      } else {
        uint16_t wv;
        std::memcpy(&wv, in16 + static_cast<size_t>(x) * s.spp + c, 2);
        if (s.scaled) {
          uint32_t part = static_cast<uint32_t>((static_cast<uint64_t>(wv) * M + 32767u) / 65535u) & mask;
          uint32_t prev = old[static_cast<size_t>(x) * ch];
          a = (prev & ~(mask << r->readerLowBit)) | (part << r->readerLowBit);
        } else if (s.raw) {
          a = wv;
        } else {
          a = FromWord(wv, L.maxv);
        }
      }
      // A raw or merged word can exceed the sample class: 5000 written to a 12-bit bitmap in mode
      // 8 words is stored as 4095.
      if (a > static_cast<uint32_t>(L.maxv)) a = static_cast<uint32_t>(L.maxv);
      v[c] = a;
    }
    uint16_t* px = incoming + static_cast<size_t>(x) * ch;
    if (ch == 1) {
      px[0] = static_cast<uint16_t>(s.spp == 1 ? v[0] : static_cast<uint32_t>(vkp::Brightness(v[0], v[1], v[2])));
    } else if (s.spp == 1) {
      px[0] = px[1] = px[2] = static_cast<uint16_t>(v[0]);
    } else {
      px[0] = static_cast<uint16_t>(v[0]); px[1] = static_cast<uint16_t>(v[1]); px[2] = static_cast<uint16_t>(v[2]);
    }
  }
}

// Maps finished steps onto the pass's percentage range and calls back only when the whole
// percentage changes. With a range of 0 to 50 and 200 steps, 100 done gives 25. Steps beyond the
// total are clamped, so the range's end is not overrun, and without a callback the answer is 1,
// meaning go on.
int PassReport(RowReader* r) {
  const int64_t total = r->stepCount > 0 ? r->stepCount : 1;
  const int64_t done = r->stepsDone < total ? r->stepsDone : total;
  int p = r->progressStart + static_cast<int>((static_cast<int64_t>(r->progressEnd - r->progressStart) * done) / total);
  if (p == r->lastPercent) return 1;
  r->lastPercent = p;
  return r->passCallback ? r->passCallback(p, r->passUserData) : 1;
}

// One row touched inside a pass (the same row twice counts once).
int PassRowStep(RowReader* r, int row) {
  ReaderImpl* im = Impl(r);
  // A planned pass counts only what ReportRowProgress is told, so row calls must not add steps of
  // their own.
  if (!r->passActive || im->planned) return 1;
  // Set before the repeat test: a row read and then written is one step, yet AdvanceRowPass must
  // still learn that the row calls counted it. Only the latest row is remembered, so touching rows
  // 5, 6, 5 counts three steps.
  im->touched = 1;
  if (row == im->lastRow) return 1;
  im->lastRow = row;
  ++r->stepsDone;
  return PassReport(r);
}

// Resets all the counters that PassReport and PassRowStep use. The percentage starts at -1 so that
// a first report of 0 still reaches the callback, and the last row starts at INT_MIN, which no
// valid row equals. The callback is picked up here once and serves the whole pass.
void StartPass(RowReader* r, int start, int end, int64_t steps, bool planned) {
  ReaderImpl* im = Impl(r);
  r->passActive = 1;
  r->setUp = 1;
  r->progressStart = start;
  r->progressEnd = end;
  r->lastPercent = -1;
  r->stepsDone = 0;
  r->stepCount = steps > 0 ? steps : 1;
  r->passCallback = CurrentStatusCallback(&r->passUserData);
  im->lastRow = INT_MIN;
  im->touched = 0;
  im->planned = planned ? 1 : 0;
}

bool RowOk(const RowReader* r, int row) { return row >= 0 && row < r->bitmap->pixelHeight; }

// Bytes of a row buffer of AllocRowBuffer: the delivered row and the spare
// bytes that row loops may read past it.
size_t RowBufferBytes(const RowReader* r) {
  size_t bytes = static_cast<size_t>(r->rowBytes) + 4u * r->samplesPerPixel + 8u;
  size_t natural = static_cast<size_t>(ComputeRowBytes(r->bitmap->pixelWidth, 16, 3)) + 16u;
  // 16-bit readers get room for three samples a pixel even when they deliver one: for 100 grey
  // pixels the 200 + 4 + 8 = 212 bytes grow to 616. This also covers a caller who sets
  // bitsPerSample to 16 after opening, since rowBytes keeps its value from the open.
  if (bytes < natural && (r->bitsPerSample == 16 || r->mode == 66)) bytes = natural;
  return bytes;
}

// Separated runs number at most (width + 1) / 2 in a row, with two values each, plus one spare
// pair. Width 5 allows three runs, six values, and gives 8.
int SegmentCapacityFor(int width) { return ((width + 1) / 2) * 2 + 2; }

}  // namespace

extern "C" {

int ComputeRowBytes(int width, int bitsPerSample, int samplesPerPixel) {
  if (width < 0 || samplesPerPixel < 1) return 0;
  // Two 12-bit samples share three bytes and an odd last one takes two: 5 samples need (15 + 1) /
  // 2 = 8 bytes.
  if (bitsPerSample == 12) return static_cast<int>((static_cast<long>(width) * samplesPerPixel * 3 + 1) / 2);
  return static_cast<int>(static_cast<long>(width) * samplesPerPixel * ((bitsPerSample + 7) / 8));
}

// Builds a reader that borrows the bitmap: it must outlive the reader, and CloseRowReader does not
// free it. The layout is copied at this point, so a later change of the bitmap's size or format
// calls for a new reader.
int OpenRowReader(BitmapRecord* bitmap, RowReader** reader, int mode) {
  if (!reader) return VKB_ERR_NULL;
  *reader = nullptr;
  if (!bitmap) return VKB_ERR_NULL;
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!KnownMode(mode)) return VKB_ERR_PARAM;
  ReaderImpl* im = static_cast<ReaderImpl*>(VK_ALLOC_ZEROED(1, sizeof(ReaderImpl)));
  if (!im) return VKB_ERR_FAIL;
  RowReader* r = &im->pub;
  const size_t samples = static_cast<size_t>(L.width) * 3 + 4;
  const int cap = SegmentCapacityFor(L.width);
  // Each allocation is tried only if the one before succeeded, so testing the last pointer covers
  // all four. The block is zeroed, which lets CloseRowReader free a half-built reader.
  r->storedRow = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(L.stride) + 8, 1));
  im->canon = r->storedRow ? static_cast<uint16_t*>(VK_ALLOC_ZEROED(samples, sizeof(uint16_t))) : nullptr;
  im->incoming = im->canon ? static_cast<uint16_t*>(VK_ALLOC_ZEROED(samples, sizeof(uint16_t))) : nullptr;
  r->segmentList = im->incoming ? static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(cap), sizeof(int32_t))) : nullptr;
  if (!r->segmentList) {
    CloseRowReader(r);
    return VKB_ERR_FAIL;
  }
  im->L = L;
  r->bitmap = bitmap;
  r->mode = mode;
  int spp, bps;
  ModeFormat(mode, L, &spp, &bps);
  r->samplesPerPixel = spp;
  r->bitsPerSample = bps;
  r->rowBytes = ComputeRowBytes(L.width, bps, spp);
  r->segmentCapacity = cap;
  if (bitmap->regionRuns) {
    const RunList* rl = bitmap->regionRuns;
    RECT b{rl->boundsLeft, rl->boundsTop, rl->boundsRight, rl->boundsBottom};
    if (b.left < 0) b.left = 0;
    if (b.top < 0) b.top = 0;
    if (b.right > L.width) b.right = L.width;
    if (b.bottom > L.height) b.bottom = L.height;
    // A region entirely outside the bitmap, or an empty one, gives the zero rectangle, so a read
    // with segments then decodes no columns.
    if (b.left >= b.right || b.top >= b.bottom) b = RECT{0, 0, 0, 0};
    r->bounds = b;
  } else {
    r->bounds = RECT{0, 0, L.width, L.height};
  }
  r->firstRow = 0;
  r->endRow = L.height;
  r->readerLowBit = 0;
  r->readerHighBit = L.maxv == 255 ? 7 : L.maxv == 4095 ? 11 : 15;
  // With the full bit range and this scale, the largest sample becomes 65535 in scaled mode 130
  // words.
  r->readerSampleScale = L.maxv;
  im->lastRow = INT_MIN;
  im->storedAsDelivered = StoredAsDelivered(L) ? 1 : 0;
  *reader = r;
  return 1;
}

int SetupRowReader(RowReader* reader) {
  if (!reader) return VKB_ERR_NULL;
  reader->setUp = 1;
  return 1;
}

// Makes later WriteRow calls without segments touch only the region's pixels. It starts no
// progress counting, and FinishRowPass leaves the flag set.
int BeginRegionRowPass(RowReader* reader) {
  if (!reader) return VKB_ERR_NULL;
  reader->setUp = 1;
  reader->regionPass = 1;
  return 1;
}

int BeginRegionRowPassWithProgress(RowReader* reader, int progressStart, int progressEnd) {
  if (!reader) return VKB_ERR_NULL;
  reader->regionPass = 1;
  return BeginRowPass(reader, progressStart, progressEnd);
}

// The caller owns the zeroed block and must release it, as CloseRowReader knows nothing of it. Its
// size follows the reader's fields at this moment, so edit the sample width before the call.
void* AllocRowBuffer(RowReader* reader) {
  if (!reader) return nullptr;
  return VK_ALLOC_ZEROED(RowBufferBytes(reader), 1);
}

int GetReaderBitsPerSample(const RowReader* reader) { return reader ? reader->bitsPerSample : VKB_ERR_NULL; }
int GetReaderSamplesPerPixel(const RowReader* reader) { return reader ? reader->samplesPerPixel : VKB_ERR_NULL; }
int GetReaderRowBytes(const RowReader* reader) { return reader ? reader->rowBytes : VKB_ERR_NULL; }

int GetReaderBounds(const RowReader* reader, RECT* bounds) {
  if (!reader || !bounds) return VKB_ERR_NULL;
  *bounds = reader->bounds;
  return 1;
}

int SetReaderBitRange(RowReader* reader, int low, int high) {
  if (!reader) return VKB_ERR_NULL;
  const Layout& L = Impl(reader)->L;
  const int top = L.maxv == 255 ? 7 : L.maxv == 4095 ? 11 : 15;
  if (low < 0 || high < low || high > top) return VKB_ERR_PARAM;
  reader->readerLowBit = low;
  reader->readerHighBit = high;
  // The scale becomes the largest value of the range, so that it spreads over the whole word: bits
  // 4 to 11 give 255, bits 0 to 15 give 65535.
  reader->readerSampleScale = static_cast<int32_t>((1u << (high - low + 1)) - 1u);
  return 1;
}

int BeginRowPass(RowReader* reader, int progressStart, int progressEnd) {
  if (!reader) return VKB_ERR_NULL;
  StartPass(reader, progressStart, progressEnd, static_cast<int64_t>(reader->endRow) - reader->firstRow, false);
  return 1;
}

// Starts a pass whose step total comes from the plan instead of the row range. Row calls then
// leave the progress alone, and the caller reports finished steps through ReportRowProgress.
int BeginRowPassPlanned(RowReader* reader, int progressStart, int progressEnd, const RowPassPlan* plan) {
  if (!reader || !plan) return VKB_ERR_NULL;
  vkp::RecordCall("BeginRowPassPlanned", reader->bitmap, nullptr,
                  {progressStart, progressEnd, plan->firstRow, plan->stepCount});
  if (plan->stepCount < 0) return VKB_ERR_PARAM;
  StartPass(reader, progressStart, progressEnd, plan->stepCount, true);
  reader->firstRow = plan->firstRow;
  return 1;
}

int ReportRowProgress(RowReader* reader, int count) {
  if (!reader) return VKB_ERR_NULL;
  if (!reader->passActive) return 1;
  reader->stepsDone += count;
  return PassReport(reader);
}

// Closes one loop turn of an unplanned pass. A turn that touched no row through the reader still
// counts as a step here, while one that did has already been counted by PassRowStep.
int AdvanceRowPass(RowReader* reader) {
  if (!reader) return VKB_ERR_NULL;
  if (!reader->passActive) return 1;
  ReaderImpl* im = Impl(reader);
  if (im->planned) return 1;
  if (!im->touched) ++reader->stepsDone;
  im->touched = 0;
  return PassReport(reader);
}

int FinishRowPass(RowReader* reader) {
  if (reader) reader->passActive = 0;
  return 1;
}

int ResolveReaderStatus(void) { return 1; }

// Without segments the whole row is delivered, unchanged where possible. With segments, buffer
// pixel 0 is column bounds.left, and only the columns of the bounds are delivered. A result other
// than 1 may also be the callback's answer, in which case the buffer is already filled.
int ReadRow(RowReader* reader, void* buffer, int row, int32_t* segments, int32_t* segmentCount) {
  if (!reader || !buffer) return VKB_ERR_NULL;
  if (!RowOk(reader, row)) return VKB_ERR_PARAM;
  if (VkbFaultHit(VKB_FAULT_ROW)) return VKB_ERR_FAIL;
  ReaderImpl* im = Impl(reader);
  const Layout& L = im->L;
  if (!segments) {
    if (const size_t bytes = DirectRowBytes(reader, im)) {
      const int r = ReadImageRow(reader->bitmap, buffer, row, static_cast<int32_t>(bytes));
      // A 0 from the row read is turned into an error code, so that callers can tell it from a
      // success.
      if (r != 1) return r == 0 ? VKB_ERR_FAIL : r;
      if (segmentCount) *segmentCount = 0;
      return PassRowStep(reader, row);
    }
  }
  int rc = vkp::ReadStoredRow(reader->bitmap, reader->storedRow, row);
  if (rc != 1) return rc;
  int x0 = 0, x1 = L.width;
  if (segments) {
    x0 = reader->bounds.left;
    x1 = reader->bounds.right;
  }
  vkp::DecodeRow<uint16_t>(L, reader->storedRow, x0, x1, im->canon);
  Deliver(reader, L, im->canon, x1 - x0, static_cast<uint8_t*>(buffer));
  if (segments) {
    int32_t n = 0;
    const int cap = reader->segmentCapacity;
    vkp::ForEachRun(reader->bitmap, row, [&](int a, int b) {
      if (n + 2 <= cap) {
        // Relative to the buffer, not the bitmap: with bounds.left = 10, a run over columns 12 to
        // 14 is stored as 2, 5. Pairs go in whole or not at all, so the count stays even.
        segments[n++] = a - x0;
        segments[n++] = b - x0;
      }
    });
    if (segmentCount) *segmentCount = n;
  } else if (segmentCount) {
    *segmentCount = 0;
  }
  return PassRowStep(reader, row);
}

// Gives a pointer straight into the bitmap, or returns 0 with a null pointer when the row needs
// conversion or cannot be addressed; the caller then falls back to ReadRow.
int ReadRowInPlace(RowReader* reader, int row, const void** data) {
  if (!reader || !data) return VKB_ERR_NULL;
  *data = nullptr;
  if (!RowOk(reader, row)) return VKB_ERR_PARAM;
  ReaderImpl* im = Impl(reader);
  const BitmapRecord* b = reader->bitmap;
  if (!DirectRowBytes(reader, im) || !VkbIsAddressable(b) || b->rowStride < 1) return 0;
  // A row buffer's worth of bytes from the row's start must lie inside the
  // data, so that loops reading past the row's end stay in memory.
  const size_t stride = static_cast<size_t>(b->rowStride);
  // For 100 B, G, R pixels with a stride of 300, a row buffer is 320 bytes: the last row has only
  // 300 left and is refused, the one above it has 600 and passes.
  if (static_cast<size_t>(b->pixelHeight - row) * stride < RowBufferBytes(reader)) return 0;
  if (VkbFaultHit(VKB_FAULT_ROW)) return VKB_ERR_FAIL;
  // The step comes before the pointer is set, so a pass stopped by the callback leaves it null.
  const int rc = PassRowStep(reader, row);
  if (rc != 1) return rc;
  *data = b->pixelData + static_cast<size_t>(row) * stride;
  return 1;
}

int WriteRowInPlace(RowReader* reader, int row, void** data) {
  if (!reader || !data) return VKB_ERR_NULL;
  *data = nullptr;
  if (!RowOk(reader, row)) return VKB_ERR_PARAM;
  ReaderImpl* im = Impl(reader);
  BitmapRecord* b = reader->bitmap;
  // A region pass is refused because a plain pointer cannot keep the caller from changing pixels
  // outside the region. Unlike reading, no spare bytes are checked for, so the caller must write
  // only within the row.
  if (reader->regionPass || !DirectRowBytes(reader, im) || !VkbIsAddressable(b) || b->rowStride < 1) return 0;
  if (VkbFaultHit(VKB_FAULT_ROW)) return VKB_ERR_FAIL;
  const int rc = PassRowStep(reader, row);
  if (rc != 1) return rc;
  *data = b->pixelData + static_cast<size_t>(row) * static_cast<size_t>(b->rowStride);
  return 1;
}

// The buffer always starts at column 0 of the bitmap, and segments are bitmap columns, unlike the
// relative ones ReadRow returns. Explicit segments take precedence over a region pass.
int WriteRow(RowReader* reader, const void* buffer, int row, const int32_t* segments, int32_t segmentCount) {
  if (!reader || !buffer) return VKB_ERR_NULL;
  if (!RowOk(reader, row)) return VKB_ERR_PARAM;
  if (segments && segmentCount < 0) return VKB_ERR_PARAM;
  if (VkbFaultHit(VKB_FAULT_ROW)) return VKB_ERR_FAIL;
  ReaderImpl* im = Impl(reader);
  const Layout& L = im->L;
  if (!segments && !reader->regionPass) {
    if (const size_t bytes = DirectRowBytes(reader, im)) {
      // The pixels' bytes only: the padding keeps its stored value.
      const int r = WriteImageRow(reader->bitmap, buffer, row, static_cast<int32_t>(bytes));
      if (r != 1) return r == 0 ? VKB_ERR_FAIL : r;
      return PassRowStep(reader, row);
    }
  }
  // The old row is needed twice: EncodeRow replaces only the chosen columns in it, and Accept
  // merges partial bit ranges with its samples.
  int rc = vkp::ReadStoredRow(reader->bitmap, reader->storedRow, row);
  if (rc != 1) return rc;
  vkp::DecodeRow<uint16_t>(L, reader->storedRow, 0, L.width, im->canon);
  Accept(reader, L, static_cast<const uint8_t*>(buffer), im->canon, im->incoming);
  auto put = [&](int a, int b) {
    if (a < 0) a = 0;
    if (b > L.width) b = L.width;
    if (a < b) vkp::EncodeRow<uint16_t>(L, im->incoming + static_cast<size_t>(a) * L.channels, a, b, reader->storedRow);
  };
  if (segments) {
    // An odd value at the end has no partner and is ignored; put clips each pair to the row.
    for (int32_t i = 0; i + 1 < segmentCount; i += 2) put(segments[i], segments[i + 1]);
  } else if (reader->regionPass) {
    vkp::ForEachRun(reader->bitmap, row, put);
  } else {
    put(0, L.width);
  }
  rc = vkp::WriteStoredRow(reader->bitmap, reader->storedRow, row);
  if (rc != 1) return rc;
  return PassRowStep(reader, row);
}

int WriteRowConverted(RowReader* reader, const void* buffer, int row) {
  if (!reader) return VKB_ERR_NULL;
  const int mode = reader->mode;
  // CurrentShape reads the mode at call time, so swapping it for one call makes WriteRow take
  // three 8-bit samples a pixel; the old mode returns even when the write fails.
  reader->mode = 3;
  int rc = WriteRow(reader, buffer, row, nullptr, 0);
  reader->mode = mode;
  return rc;
}

int WritePassRow(RowReader* reader, const void* buffer, int row, const int32_t* segments, int32_t segmentCount) {
  return WriteRow(reader, buffer, row, segments, segmentCount);
}

int WritePassRowExt(RowReader* reader, const void* buffer, int row, const int32_t* segments, int32_t segmentCount, int) {
  return WriteRow(reader, buffer, row, segments, segmentCount);
}

// The buffer must hold width + 2 pixels. The row lands one pixel in, then its end pixels are
// repeated outward: with 4 pixels of 3 bytes it fills bytes 3 to 14, bytes 0 to 2 copy 3 to 5, and
// 15 to 17 copy 12 to 14. Packed 12-bit rows are refused because their pixels do not start on
// whole bytes.
int ReadRowWithBorder(RowReader* reader, void* buffer, int width, int row, int samplesPerPixel, int bitsPerSample) {
  if (!reader || !buffer) return VKB_ERR_NULL;
  if (width != reader->bitmap->pixelWidth || samplesPerPixel != reader->samplesPerPixel ||
      bitsPerSample != reader->bitsPerSample || (bitsPerSample != 8 && bitsPerSample != 16))
    return VKB_ERR_PARAM;
  const size_t px = static_cast<size_t>(samplesPerPixel) * (bitsPerSample / 8);
  uint8_t* b = static_cast<uint8_t*>(buffer);
  int rc = ReadRow(reader, b + px, row, nullptr, nullptr);
  if (rc != 1) return rc;
  std::memcpy(b, b + px, px);
  std::memcpy(b + px * (static_cast<size_t>(width) + 1), b + px * static_cast<size_t>(width), px);
  return 1;
}

int CloseRowReader(RowReader* reader) {
  if (!reader) return 1;
  ReaderImpl* im = Impl(reader);
  // The rows hang off the block, so they are freed before it; null entries are from an open that
  // failed midway.
  if (reader->storedRow) VK_FREE(reader->storedRow);
  if (im->canon) VK_FREE(im->canon);
  if (im->incoming) VK_FREE(im->incoming);
  if (reader->segmentList) VK_FREE(reader->segmentList);
  VK_FREE(im);
  return 1;
}

int GetRowSegmentCapacity(const BitmapRecord* bitmap, int32_t* count) {
  if (!bitmap || !count) return VKB_ERR_NULL;
  if (bitmap->pixelWidth < 1) return VKB_ERR_PARAM;
  *count = SegmentCapacityFor(bitmap->pixelWidth);
  return 1;
}

// Columns here are the bitmap's own, not relative to the region's bounds. The array must hold the
// number of values GetRowSegmentCapacity reports.
int GetRegionRowSegments(const BitmapRecord* bitmap, int row, int32_t* segments, int32_t* count) {
  if (!bitmap || !segments || !count) return VKB_ERR_NULL;
  if (row < 0 || row >= bitmap->pixelHeight) return VKB_ERR_PARAM;
  int32_t n = 0;
  const int cap = SegmentCapacityFor(bitmap->pixelWidth);
  vkp::ForEachRun(bitmap, row, [&](int a, int b) {
    if (n + 2 <= cap) {
      segments[n++] = a;
      segments[n++] = b;
    }
  });
  *count = n;
  return 1;
}

}  // extern "C"
