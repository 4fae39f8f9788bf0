// Barcode zone detection: the page is binarized, its components sorted into
// bars and squares, a QR code is looked for among the squares and a linear
// zone among the bars (upright, thinned, lying), a linear zone is confirmed
// on a grey work image, and the chosen zone is rendered for a reader: the
// zone binarized (a QR code straightened), everything else white.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"

namespace vkip {

int PaintOutsideZoneWhite(BitmapRecord* bitmap, const RECT& zone, int fromRow, int toRow) {
  {
    DirectRows rows(bitmap);
    if (rows.ok() && bitmap->bitDepth == 8) {
      const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
      const int l = std::clamp<int>(zone.left, 0, W), r = std::clamp<int>(zone.right, 0, W);
      const int t = std::clamp<int>(zone.top, 0, H), b = std::clamp<int>(zone.bottom, 0, H);
      const bool empty = l >= r || t >= b;
      for (int y = std::max(fromRow, 0); y < std::min(toRow, H); ++y) {
        uint8_t* row = rows.row(y);
        if (empty || y < t || y >= b) {
          std::memset(row, 255, static_cast<size_t>(W));
        } else {
          std::memset(row, 255, static_cast<size_t>(l));
          std::memset(row + r, 255, static_cast<size_t>(W - r));
        }
      }
      MarkImageChanged(bitmap);
      return VKIP_OK;
    }
  }
  VKIP_TRY(SetImageRegionRect(bitmap, nullptr, &zone, VKP_COMBINE_OUTSIDE));
  const int r = Muted([&] { return FillImage(bitmap, 0xFFFFFF); });
  ClearImageRegion(bitmap);
  return r;
}

}  // namespace vkip

int BarcodePageTiles(int width, int height) {
  return static_cast<int64_t>(width) * height >= 1500000 ? 30 : 50;
}

namespace {

using vkip::Muted;
using vkip::ScopedBlock;
using vkip::WorkingBitmap;

// The four record arrays of one bar collection, freed at the end.
struct BarArrays {
  ScopedBlock<ObjectRecord> upright, lying, nested, large;
  int uprightCount = 0, lyingCount = 0, nestedCount = 0, largeCount = 0;
  int Collect(BitmapRecord* b, int mode) {
    ObjectRecord *u = nullptr, *l = nullptr, *n = nullptr, *g = nullptr;
    const int r = CollectBarCandidates(b, &u, &l, &n, &g, &uprightCount, &lyingCount, &nestedCount, &largeCount,
                                       mode);
    upright.reset(u), lying.reset(l), nested.reset(n), large.reset(g);
    return r;
  }
  void reset() {
    upright.reset(), lying.reset(), nested.reset(), large.reset();
    uprightCount = lyingCount = nestedCount = largeCount = 0;
  }
};

int ToGrey(BitmapRecord* b) {
  if (b->bitDepth == 8) return VKIP_OK;
  return Muted([&] { return ConvertToGray(b, 8); });
}

int DuplicateGrey(WorkingBitmap& w, const BitmapRecord* source) {
  VKIP_TRY(w.Duplicate(source));
  const int r = ToGrey(w.get());
  if (r != VKIP_OK) w.reset();
  return r;
}

// A saved page that is 8-bit grey without a region is its own grey work
// image: once nothing needs it as it came, it becomes the work image
// instead of being copied.
bool SavedIsGreyWork(const BitmapRecord* saved) { return saved->bitDepth == 8 && saved->regionRuns == nullptr; }

int MoveInto(WorkingBitmap& work, WorkingBitmap& saved) {
  work.reset();
  work->recordSize = VKIP_BITMAP_RECORD_SIZE;
  return saved.HandOverTo(work.get());
}

// The grey work image of a zone found when the saved page is no longer
// needed afterwards.
int LastWorkImage(WorkingBitmap& work, WorkingBitmap& saved, int ink) {
  if (SavedIsGreyWork(saved.get())) return MoveInto(work, saved);
  return PrepareZoneWorkImage(work.get(), ink, saved.get());
}

int TurnQuarter(BitmapRecord* b, int direction) {
  return Muted([&] { return RotateImageQuarter(b, direction, 0, 1); });
}

// A lying bar in the frame of the page turned a quarter clockwise.
void TurnRecord(ObjectRecord& r, int H) {
  const int l = r.left, t = r.top, rt = r.right, b = r.bottom;
  r.left = H - b;
  r.top = l;
  r.right = H - t;
  r.bottom = rt;
  std::swap(r.height, r.width);
  r.aspect = r.aspect != 0.0f ? 1.0f / r.aspect : 0.0f;
  r.removed = 0;
}

// Whether the bars left in the band of a zone found on the thin-bar image
// stand like the vertical rules of a table: the median distance between
// neighbouring bars is a third of the band's height or more. Neighbouring
// bars of a symbol are a few modules apart and the symbol is many modules
// tall; table rules are a column apart. 1 for rules, 0 for bars, -1 when
// memory runs out.
int SpacedLikeTableRules(const ObjectRecord* records, int count, const RECT& zone) {
  ScopedBlock<int32_t> centres(VK_ALLOC(static_cast<size_t>(count) + 1, sizeof(int32_t)));
  if (!centres) return -1;
  int n = 0;
  for (int i = 0; i < count; ++i)
    if (!records[i].removed) centres[n++] = (records[i].left + records[i].right) / 2;
  if (n < 2) return 0;
  std::sort(centres.get(), centres.get() + n);
  for (int i = 0; i + 1 < n; ++i) centres[i] = centres[i + 1] - centres[i];
  std::sort(centres.get(), centres.get() + n - 1);
  return 3 * centres[(n - 1) / 2] >= zone.bottom - zone.top ? 1 : 0;
}

// A zone of the turned frame back in page coordinates, and the reverse.
RECT TurnBack(const RECT& z, int H) { return RECT{z.top, H - z.right, z.bottom, H - z.left}; }
RECT TurnOn(const RECT& z, int H) { return RECT{H - z.bottom, z.left, H - z.top, z.right}; }

}  // namespace

VKIP_API(int) V_AnalyzeBarcode2(BitmapRecord* bitmap, int* type, RECT* zone, BarcodeZoneCallback callback,
                                void* userData, uint32_t flags) {
  if (type == nullptr || zone == nullptr) return VKIP_ERR_NULL;
  *type = 0;
  *zone = RECT{0, 0, 0, 0};
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  if (bitmap->bitDepth == 1) return VKIP_OK;
  if (bitmap->viewCode != 1)
    VKIP_TRY(Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));
  const int depth = bitmap->bitDepth;
  if (depth != 8 && depth != 24 && depth != 32) VKIP_TRY(ToGrey(bitmap));

  if (flags & 0x4) {
    VKIP_TRY(ToGrey(bitmap));
    *type = 1;
    return RunReaderPasses(bitmap, zone, (flags & 0x8) ? 1 : 0, callback, userData);
  }

  // The page as it came (top-left, 8, 24 or 32 bits), put back when nothing
  // is found.
  WorkingBitmap saved;
  VKIP_TRY(saved.Duplicate(bitmap));
  VKIP_TRY(ToGrey(bitmap));
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  if (flags & 0x2) {
    const int tiles = BarcodePageTiles(W, H);
    VKIP_TRY(Muted([&] { return V_IntModAutoDocumentBinarization(bitmap, tiles, 0, 0); }));
  } else {
    VKIP_TRY(BinarizeBarDips(bitmap));
  }

  BarArrays bars;
  VKIP_TRY(bars.Collect(bitmap, 0));

  // QR finders among the nested squares; the squares are kept for the
  // straightening when exactly three finders were found.
  bool qrFound = false;
  RECT qrZone = {0, 0, 0, 0};
  QrFinderItem items[3];
  int exactThree = 0;
  ScopedBlock<ObjectRecord> squares;
  int squareCount = 0;
  if (bars.nestedCount > 0) {
    squareCount = bars.nestedCount;
    squares.reset(VK_ALLOC(static_cast<size_t>(squareCount), sizeof(ObjectRecord)));
    if (!squares) return VKIP_ERR_FAIL;
    std::memcpy(squares.get(), bars.nested.get(), static_cast<size_t>(squareCount) * sizeof(ObjectRecord));
    if (FindQrFinderTriple(bitmap, bars.nested.get(), &bars.nestedCount, &qrZone, items, &exactThree) == 1) {
      qrFound = true;
      const LONG gx = (qrZone.right - qrZone.left) / 10, gy = (qrZone.bottom - qrZone.top) / 10;
      qrZone.left = std::max<LONG>(qrZone.left - gx, 5);
      qrZone.top = std::max<LONG>(qrZone.top - gy, 5);
      qrZone.right = std::min<LONG>(qrZone.right + gx, W - 5);
      qrZone.bottom = std::min<LONG>(qrZone.bottom + gy, H - 5);
    }
    if (exactThree != 1) {
      squares.reset();
      squareCount = 0;
    }
  }

  WorkingBitmap work;
  bool linearFound = false, confirmed = false, turned = false;
  RECT linearZone = {0, 0, 0, 0}, confirmedZone = {0, 0, 0, 0};
  uint8_t ink[3] = {0, 0, 0};
  int uprightCount = bars.uprightCount;

  const bool firstRuns = !qrFound && !(bars.uprightCount == 0 && bars.nestedCount != 0);
  if (firstRuns) {
    RECT z = {0, 0, 0, 0};
    if (AssembleLinearZone(saved.get(), bars.upright.get(), &bars.uprightCount, &z, nullptr, ink, 0) == 1) {
      linearFound = true;
      linearZone = z;
      if (SavedIsGreyWork(saved.get())) {
        // The check reads the saved page, the copy's equal; a confirmed
        // zone ends the search, and the page becomes the work image.
        const int c = ConfirmLinearZone(saved.get(), &confirmedZone, linearZone);
        if (c < 0) return c;
        confirmed = c == 1;
        if (confirmed) VKIP_TRY(MoveInto(work, saved));
      } else {
        VKIP_TRY(PrepareZoneWorkImage(work.get(), ink[2], saved.get()));
        const int c = ConfirmLinearZone(work.get(), &confirmedZone, linearZone);
        if (c < 0) return c;
        confirmed = c == 1;
        if (!confirmed) work.reset();
      }
    }
    uprightCount = bars.uprightCount;

    if (!confirmed) {
      // Second attempt: the bars thinned to their darkest columns.
      BarArrays thin;
      {
        WorkingBitmap v;
        VKIP_TRY(DuplicateGrey(v, saved.get()));
        if (BuildThinBarImage(v.get(), RECT{0, 0, W - 1, H - 1}) == 0) return VKIP_ERR_FAIL;
        VKIP_TRY(thin.Collect(v.get(), 1));
      }
      RECT t = {0, 0, 0, 0};
      int found = AssembleLinearZone(saved.get(), thin.upright.get(), &thin.uprightCount, &t, nullptr, ink, 0);
      if (found == 1) {
        // The thinned vertical rules of a ruled table are upright bars too.
        const int rules = SpacedLikeTableRules(thin.upright.get(), thin.uprightCount, t);
        if (rules < 0) return VKIP_ERR_FAIL;
        if (rules == 1) found = 0;
      }
      thin.reset();
      if (found == 1) {
        linearFound = true;
        linearZone = t;
        VKIP_TRY(LastWorkImage(work, saved, ink[2]));
        const int c = ConfirmLinearZone(work.get(), &confirmedZone, linearZone);
        if (c < 0) return c;
        confirmed = c == 1;
      } else if (linearFound) {
        // The work image of the zone the first attempt found unconfirmed
        // (without one, a lying zone makes its own).
        if (SavedIsGreyWork(saved.get())) {
          VKIP_TRY(MoveInto(work, saved));
        } else {
          VKIP_TRY(DuplicateGrey(work, saved.get()));
          VKIP_TRY(ExtractFirstChannel(saved.get(), work.get()));
        }
      }
    }
  }

  // Third attempt: bars lying flat, worked in the frame of the page turned
  // a quarter clockwise.
  if (!linearFound && !qrFound && bars.lyingCount > 2 * uprightCount) {
    for (int i = 0; i < bars.lyingCount; ++i) TurnRecord(bars.lying[i], H);
    RECT z = {0, 0, 0, 0};
    if (AssembleLinearZone(saved.get(), bars.lying.get(), &bars.lyingCount, &z, nullptr, nullptr, 0) == 1) {
      linearFound = true;
      turned = true;
      if (SavedIsGreyWork(saved.get())) VKIP_TRY(MoveInto(work, saved));
      else VKIP_TRY(DuplicateGrey(work, saved.get()));
      VKIP_TRY(TurnQuarter(work.get(), 1));
      RECT c = {0, 0, 0, 0};
      const int cf = ConfirmLinearZone(work.get(), &c, z);
      if (cf < 0) return cf;
      confirmed = cf == 1;
      linearZone = TurnBack(z, H);
      if (confirmed) confirmedZone = TurnBack(c, H);
    }
  }
  bars.reset();

  if (linearFound) {
    *type = 1;
    *zone = confirmed ? confirmedZone : RECT{0, 0, 0, 0};
    RECT r = confirmed ? confirmedZone : linearZone;
    if (turned) r = TurnOn(r, H);
    saved.reset();
    if (flags & 0x2) {
      VKIP_TRY(Muted([&] { return V_IntModAutoDocumentBinarization(work.get(), 50, 0, 0); }));
      // The clamp uses the work image's own size, which differs from the
      // page's when the work image is turned.
      const int ww = work->pixelWidth, wh = work->pixelHeight;
      const LONG gx = (r.right - r.left) / 3, gy = (r.bottom - r.top) / 3;
      r.left = std::max<LONG>(r.left - gx, 10);
      r.top = std::max<LONG>(r.top - gy, 10);
      r.right = std::min<LONG>(r.right + gx, ww - 10);
      r.bottom = std::min<LONG>(r.bottom + gy, wh - 10);
      VKIP_TRY(vkip::PaintOutsideZoneWhite(work.get(), r));
    } else {
      VKIP_TRY(NormalizeZoneContrast(work.get(), r));
      const RECT s = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
      VKIP_TRY(vkip::PaintOutsideZoneWhite(work.get(), s));
      // Whether any row held bars does not matter; a failure does.
      if (const int rb = RebuildBarRows(work.get(), s); rb < 0) return rb;
      // The rebuilt rows (one above each row of the shrunk zone) span the
      // whole width: what they drew beside the zone is cleared again.
      VKIP_TRY(vkip::PaintOutsideZoneWhite(work.get(), r, s.top - 2, s.bottom));
    }
    if (turned) VKIP_TRY(TurnQuarter(work.get(), 0));
    return work.HandOverTo(bitmap);
  }
  if (qrFound) {
    *type = 2;
    *zone = qrZone;
    saved.reset();
    work.reset();
    if (exactThree == 1) RectifyQrZone(bitmap, items, squares.get(), squareCount);
    squares.reset();
    return vkip::PaintOutsideZoneWhite(bitmap, qrZone);
  }
  *zone = RECT{0, 0, W - 1, H - 1};
  work.reset();
  return saved.HandOverTo(bitmap);
}

VKIP_API(int) V_AnalyzeBarcode(BitmapRecord* bitmap, int* type, RECT* zone, uint32_t flags) {
  return V_AnalyzeBarcode2(bitmap, type, zone, nullptr, nullptr, flags);
}
