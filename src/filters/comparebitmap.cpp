// Bitmap comparison: a modified bitmap placed on a reference through a
// matrix, every pixel of the union of the two classed and painted in the
// caller's colour for its class.
//
// Output pixel (u, v) lies over reference pixel (u + U.left, v + U.top), U
// the union of the reference's box and the modified bitmap's box in
// reference coordinates. The part of the reference outside the modified
// box is deletion and the rest of the union outside both is external, by
// two fills; only the modified box is classed pixel by pixel. Its source
// positions come from the inverse matrix, stepped by its linear
// coefficients (two additions a pixel), and the nearest source pixel is
// read from a small cache of the source rows one output row can touch.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

enum Class { kExternal = 0, kBackground, kMatch, kAddition, kDeletion, kChange };

inline int R8(COLORREF c) { return static_cast<int>(c & 0xFF); }
inline int G8(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int B8(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

inline uint64_t Distance2(COLORREF a, COLORREF b) {
  const int64_t dr = R8(a) - R8(b), dg = G8(a) - G8(b), db = B8(a) - B8(b);
  return static_cast<uint64_t>(dr * dr + dg * dg + db * db);
}

// 1 when the RGB parts are equal, or when t is not 0 and the squared
// distance is at most t^2 (formed in 64 bits, so that no threshold wraps).
int ColorsWithinThreshold(COLORREF a, COLORREF b, uint32_t t) {
  if ((a & 0xFFFFFFu) == (b & 0xFFFFFFu)) return 1;
  return (t != 0 && Distance2(a, b) <= static_cast<uint64_t>(t) * t) ? 1 : 0;
}

// 1 when palette entry 0 of a 1-bit bitmap stands for its background.
int PaletteEntryZeroIsBackground(COLORREF e0, COLORREF e1, COLORREF bg, COLORREF fg) {
  auto same = [](COLORREF a, COLORREF b) { return (a & 0xFFFFFFu) == (b & 0xFFFFFFu); };
  if (same(e0, bg) && same(e1, fg)) return 1;
  if (same(e0, fg) && same(e1, bg)) return 0;
  const uint64_t e0bg = Distance2(e0, bg), e1bg = Distance2(e1, bg);
  const uint64_t e0fg = Distance2(e0, fg), e1fg = Distance2(e1, fg);
  if (e0bg > e1bg) return (e0fg > e1fg && e0fg > e0bg) ? 1 : 0;
  return (e0fg < e1fg && e0fg < e0bg) ? 0 : 1;
}

COLORREF PaletteColour(const BitmapRecord* b, int index) {
  RGBQUAD q[2] = {};
  ReadImagePaletteAll(b, 0, 2, q);
  return RGB(q[index].rgbRed, q[index].rgbGreen, q[index].rgbBlue);
}

// A bitmap record the engine owns until it is handed to the caller.
struct OwnedRecord {
  BitmapRecord rec;
  OwnedRecord() { std::memset(&rec, 0, sizeof rec); }
  ~OwnedRecord() {
    if (rec.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&rec);
  }
};

// Source rows of the modified bitmap, one value a pixel for 1-bit data
// (0 or 1), blue, green, red otherwise; a ring of n consecutive rows.
class RowCache {
 public:
  int Init(BitmapRecord* b, RowReader* reader, int n, size_t slotBytes) {
    b_ = b;
    reader_ = reader;
    n_ = n;
    slotBytes_ = slotBytes;
    slots_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(n), slotBytes));
    table_.reset(VK_ALLOC_ZEROED(static_cast<size_t>(n), sizeof(uint8_t*)));
    packed_.reset(VK_ALLOC(static_cast<size_t>(b->rowStride) + 8u, 1));
    return (slots_ && table_ && packed_) ? VKIP_OK : VKIP_ERR_FAIL;
  }
  // The row sy (0 <= sy < height), or null after a read failure (*error
  // then holds its code).
  const uint8_t* Row(int sy, int* error) {
    if (start_ < 0 || sy < start_ || sy >= start_ + n_) {
      int s;
      if (start_ < 0) s = sy - n_ / 2;
      else if (sy < start_) s = sy;
      else s = start_ + (sy - (start_ + n_) + 1);
      s = std::max(0, std::min(s, b_->pixelHeight - n_));
      const int r = Move(s);
      if (r != VKIP_OK) {
        *error = r;
        return nullptr;
      }
    }
    return table_[sy - start_];
  }

 private:
  uint8_t* Slot(int row) { return slots_.get() + static_cast<size_t>(row % n_) * slotBytes_; }
  int Load(int row) {
    uint8_t* slot = Slot(row);
    if (b_->bitDepth == 1) {
      VKIP_TRY(ReadImageRow(b_, packed_.get(), row, b_->rowStride));
      for (int i = 0; i * 8 < b_->pixelWidth; ++i) std::memcpy(slot + i * 8, g_bitExpandDirect[packed_[i]], 8);
      return VKIP_OK;
    }
    return ReadRow(reader_, slot, row, nullptr, nullptr);
  }
  // Slots are keyed by row mod n, so rows the old window shares with the
  // new one stay where they are and only the missing ones are read.
  int Move(int s) {
    const int oldStart = start_;
    start_ = -1;  // a failed read leaves no window
    for (int row = s; row < s + n_; ++row) {
      const bool kept = oldStart >= 0 && row >= oldStart && row < oldStart + n_;
      if (!kept) VKIP_TRY(Load(row));
    }
    start_ = s;
    for (int i = 0; i < n_; ++i) table_[i] = Slot(s + i);
    return VKIP_OK;
  }

  BitmapRecord* b_ = nullptr;
  RowReader* reader_ = nullptr;
  int n_ = 0, start_ = -1;
  size_t slotBytes_ = 0;
  ScopedBlock<uint8_t> slots_;
  ScopedBlock<uint8_t*> table_;
  ScopedBlock<uint8_t> packed_;
};

struct Colours {
  bool oneBit;
  int foregroundValue;  // 1-bit: the value of ink
  COLORREF bg, fg;
  uint32_t threshold;
};

int CompareBitmapCore(BitmapRecord* reference, BitmapRecord* modified, OwnedRecord* output, const V_MATRIX* matrix,
                      const CompareOptions* o, vkip::ExportFrame& frame) {
  const int rw = reference->pixelWidth, rh = reference->pixelHeight;
  const int mw = modified->pixelWidth, mh = modified->pixelHeight;

  // Geometry.
  double bx = 0.0, by = 0.0, bw = mw, bh = mh;
  VKIP_TRY(TransformMatrixPoint(matrix, &bx, &by, &bw, &bh));
  const double limit = 1.0e9;
  if (!(std::fabs(bx) < limit && std::fabs(by) < limit && std::fabs(bx + bw) < limit && std::fabs(by + bh) < limit))
    return VKIP_ERR_PARAM;
  RECT R = {0, 0, rw, rh};
  RECT M = {static_cast<LONG>(std::floor(bx)), static_cast<LONG>(std::floor(by)), static_cast<LONG>(std::ceil(bx + bw)),
            static_cast<LONG>(std::ceil(by + bh))};
  const RECT U = {std::min(R.left, M.left), std::min(R.top, M.top), std::max(R.right, M.right),
                  std::max(R.bottom, M.bottom)};
  RECT Rp = R, Mp = M;
  OffsetRectangle(&Rp, -U.left, -U.top);
  OffsetRectangle(&Mp, -U.left, -U.top);
  if (reference->bitDepth == 1 || modified->bitDepth == 1) InitBitExpandTables();

  // Classification colours.
  Colours ref{reference->bitDepth == 1, 0, o->_crReferenceBackground, o->_crReferenceForeground, o->_uThreshold};
  if (ref.oneBit)
    ref.foregroundValue = PaletteEntryZeroIsBackground(PaletteColour(reference, 0), PaletteColour(reference, 1),
                                                       ref.bg, ref.fg);
  Colours mod{modified->bitDepth == 1, 0, o->_crModifiedBackground, o->_crModifiedForeground, o->_uThreshold};
  COLORREF modPalette[2] = {0, 0};
  if (mod.oneBit) {
    modPalette[0] = PaletteColour(modified, 0);
    modPalette[1] = PaletteColour(modified, 1);
    const int z = PaletteEntryZeroIsBackground(modPalette[0], modPalette[1], mod.bg, mod.fg);
    mod.bg = modPalette[z ? 0 : 1];
    mod.fg = modPalette[z ? 1 : 0];
    mod.threshold = 0;
  }

  // The output.
  const int64_t ow = static_cast<int64_t>(U.right) - U.left, oh = static_cast<int64_t>(U.bottom) - U.top;
  if (ow > 0x7FFFFFFF || oh > 0x7FFFFFFF) return VKIP_ERR_PARAM;
  // A placement far from the reference makes a union mostly external: held
  // to the bound of bounded work against the pixels of both bitmaps.
  VKIP_TRY(vkip::CheckWorkCells(vkip::MulCells(static_cast<uint64_t>(ow), static_cast<uint64_t>(oh)),
                                vkip::PagePixels(reference) + vkip::PagePixels(modified)));
  const COLORREF classColour[6] = {o->_crOutputExternal, o->_crOutputBackground, o->_crOutputMatch,
                                   o->_crOutputAddition, o->_crOutputDeletion,   o->_crOutputChange};
  RGBQUAD palette[8] = {};
  for (int i = 0; i < 6; ++i)
    palette[i] = RGBQUAD{static_cast<BYTE>(B8(classColour[i])), static_cast<BYTE>(G8(classColour[i])),
                         static_cast<BYTE>(R8(classColour[i])), 0};
  BitmapRecord* out = &output->rec;
  VKIP_TRY(CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, static_cast<int32_t>(ow),
                       static_cast<int32_t>(oh), 3, 1, palette, 1, nullptr, 0));
  out->dpiX = reference->dpiX;
  out->dpiY = reference->dpiY;

  // Sources.
  RECT overlap;
  const bool intersect = IntersectRectangles(&overlap, &R, &M) != 0;
  ScopedRowReader refReader, modReader, outReader;
  ScopedBlock<uint8_t> refRow, refBits, modPixelRow, outRow;
  if (intersect) {
    if (ref.oneBit) {
      refBits.reset(VK_ALLOC(static_cast<size_t>(reference->rowStride) + 8u, 1));
      refRow.reset(VK_ALLOC(static_cast<size_t>(rw) + 16u, 1));
      if (!refBits || !refRow) return VKIP_ERR_FAIL;
    } else {
      VKIP_TRY(refReader.Open(reference, VKP_MODE_BGR));
      refRow.reset(AllocRowBuffer(refReader.get()));
      if (!refRow) return VKIP_ERR_FAIL;
    }
  }
  if (!mod.oneBit) VKIP_TRY(modReader.Open(modified, VKP_MODE_BGR));
  VKIP_TRY(outReader.Open(out, VKP_MODE_BGR));
  VKIP_TRY(SetupRowReader(outReader.get()));
  outRow.reset(AllocRowBuffer(outReader.get()));
  if (!outRow) return VKIP_ERR_FAIL;

  // Source mapping.
  V_MATRIX inverse = *matrix;
  VKIP_TRY(InvertTransformMatrix(&inverse));
  double sx0 = M.left, sy0 = M.top;
  MapPointByMatrix(&inverse, &sx0, &sy0);
  sx0 += 0.5;
  sy0 += 0.5;
  const double stepXx = MatrixCoefficientA(&inverse), stepXy = MatrixCoefficientB(&inverse);
  const double stepYx = MatrixCoefficientC(&inverse), stepYy = MatrixCoefficientD(&inverse);

  // Row cache: the source rows one output row can touch.
  RowCache cache;
  bool cached = false;
  {
    double hx = M.left, hy = M.top, hw = static_cast<double>(M.right) - M.left, hh = 1.0;
    if (TransformMatrixPoint(&inverse, &hx, &hy, &hw, &hh) == VKIP_OK && hh < 1.0e9) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(std::ceil(hh)), mh);
      const size_t slot = mod.oneBit ? static_cast<size_t>(8) * static_cast<size_t>((mw + 31) / 32 * 4)
                                     : static_cast<size_t>(GetReaderRowBytes(modReader.get())) + 64u;
      if (n >= 1 && n <= 1024 && static_cast<uint64_t>(n) * slot <= 104857600u) {
        VKIP_TRY(cache.Init(modified, modReader.get(), static_cast<int>(n), slot));
        cached = true;
      }
    }
  }

  VKIP_TRY(frame.StartProgress(true));
  VKIP_TRY(vkip::Muted([&] { return FillImage(out, o->_crOutputExternal); }));
  VKIP_TRY(SetImageRegionRect(out, nullptr, &Mp, VKP_COMBINE_OUTSIDE));
  VKIP_TRY(SetImageRegionRect(out, nullptr, &Rp, VKP_COMBINE_AND));
  VKIP_TRY(vkip::Muted([&] { return FillImage(out, o->_crOutputDeletion); }));
  VKIP_TRY(ClearImageRegion(out));

  const int rows = Mp.bottom - Mp.top;
  const int step = (rows + 1 + 99) / 100;
  double rowX = sx0, rowY = sy0;
  for (int k = 0; k < rows; ++k, rowX += stepYx, rowY += stepYy) {
    const int v = Mp.top + k;
    const int ry = v + U.top;
    const bool refRowThere = intersect && ry >= 0 && ry < rh;
    if (refRowThere) {
      if (ref.oneBit) {
        // Only the bytes of the part under the modified box, never past the row.
        VKIP_TRY(ReadImageRow(reference, refBits.get(), ry, reference->rowStride));
        const int first = std::max<int>(M.left, 0) / 8;
        const int end = (std::min<int>(M.right, rw) + 7) / 8;
        for (int i = first; i < end; ++i) std::memcpy(refRow.get() + i * 8, g_bitExpandDirect[refBits[i]], 8);
      } else {
        VKIP_TRY(ReadRow(refReader.get(), refRow.get(), ry, nullptr, nullptr));
      }
    }
    VKIP_TRY(ReadRow(outReader.get(), outRow.get(), v, nullptr, nullptr));
    double x = rowX, y = rowY;
    for (int u = Mp.left; u < Mp.right; ++u, x += stepXx, y += stepXy) {
      const int rx = u + U.left;
      const bool inRef = rx >= 0 && rx < rw && ry >= 0 && ry < rh;
      const double fx = std::floor(x), fy = std::floor(y);
      int c;
      if (!(fx >= 0.0 && fx < mw && fy >= 0.0 && fy < mh)) {
        c = inRef ? kDeletion : kExternal;
      } else if (!inRef) {
        c = kAddition;
      } else {
        const int sx = static_cast<int>(fx), sy = static_cast<int>(fy);
        COLORREF mc;
        if (cached) {
          int error = VKIP_OK;
          const uint8_t* srow = cache.Row(sy, &error);
          if (!srow) return error;
          if (mod.oneBit) {
            mc = modPalette[srow[sx] ? 1 : 0];
          } else {
            const uint8_t* p = srow + static_cast<size_t>(sx) * 3;
            mc = RGB(p[2], p[1], p[0]);
          }
        } else {
          mc = ReadPixelColor(modified, sy, sx);
        }
        const bool modBg = ColorsWithinThreshold(mc, mod.bg, mod.threshold) != 0;
        int refKind;  // 0 background, 1 ink, 2 neither
        COLORREF rc = 0;
        if (ref.oneBit) {
          refKind = refRow[rx] == ref.foregroundValue ? 1 : 0;
        } else {
          const uint8_t* p = refRow.get() + static_cast<size_t>(rx) * 3;
          rc = RGB(p[2], p[1], p[0]);
          refKind = ColorsWithinThreshold(rc, ref.bg, ref.threshold)   ? 0
                    : ColorsWithinThreshold(rc, ref.fg, ref.threshold) ? 1
                                                                        : 2;
        }
        if (refKind == 0)
          c = modBg ? kBackground : kAddition;
        else if (refKind == 1)
          c = modBg ? kDeletion : (ColorsWithinThreshold(mc, mod.fg, mod.threshold) ? kMatch : kChange);
        else
          c = ColorsWithinThreshold(mc, rc, o->_uThreshold) ? kMatch : (modBg ? kDeletion : kChange);
      }
      uint8_t* q = outRow.get() + static_cast<size_t>(u) * 3;
      q[0] = static_cast<uint8_t>(B8(classColour[c]));
      q[1] = static_cast<uint8_t>(G8(classColour[c]));
      q[2] = static_cast<uint8_t>(R8(classColour[c]));
    }
    VKIP_TRY(WriteRowConverted(outReader.get(), outRow.get(), v));
    if (k > 0 && k % step == 0) VKIP_TRY(frame.Report(k / step));
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_CompareBitmap(BitmapRecord* reference, BitmapRecord* modified, BitmapRecord* output,
                              const V_MATRIX* matrix, const CompareOptions* options) {
  if (reference == nullptr) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckRecordSize(reference, true));
  if (modified == nullptr) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckRecordSize(modified, true));
  if (output == nullptr) return VKIP_ERR_PARAM;
  // The output record receives as many bytes as its own size says.
  if (!vkip::IsAcceptedRecordSize(output->recordSize)) return VKIP_ERR_SIZE;
  V_MATRIX identity;
  if (matrix != nullptr && !IsMatrixValid(matrix)) return VKIP_ERR_PARAM;
  if (matrix == nullptr) {
    SetIdentityMatrix(&identity);
    matrix = &identity;
  }
  VKIP_TRY(vkip::CheckOptionRecord(options, VKIP_COMPARE_OPTIONS_SIZE, VKIP_ERR_PARAM));

  // Bitmaps in other views are compared through turned copies, so that
  // both stay as they are on every path.
  vkip::WorkingBitmap refCopy, modCopy;
  BitmapRecord* ref = reference;
  BitmapRecord* mod = modified;
  if (reference->viewCode != 1) {
    VKIP_TRY(refCopy.Duplicate(reference));
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, refCopy.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));
    ref = refCopy.get();
  }
  if (modified->viewCode != 1) {
    VKIP_TRY(modCopy.Duplicate(modified));
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, modCopy.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));
    mod = modCopy.get();
  }
  OwnedRecord result;
  vkip::ExportFrame frame;
  VKIP_TRY(frame.Finish(CompareBitmapCore(ref, mod, &result, matrix, options, frame)));
  const uint32_t size = output->recordSize;
  std::memcpy(output, &result.rec, size);
  output->recordSize = size;
  std::memset(&result.rec, 0, sizeof result.rec);
  return VKIP_OK;
}
