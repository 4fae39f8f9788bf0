// Edge ink: does a 1-bit page carry ink along one of its four edges?
//
// The zoning engines and the document deskew path remove scanner borders
// only when this answers 1. Ink is read through the palette (the darker of
// the two entries), so pages of either palette order answer alike, and only
// the real pixels of a row count, never the padding bits after the last
// one. The side columns are read straight from the rows: the bitmap is not
// turned, so it comes back exactly as it was on every path.
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

inline int Brightness(const RGBQUAD& q) { return ((2 * q.rgbRed + 5 * q.rgbGreen + q.rgbBlue + 4) >> 3) & 0xFF; }

// Ink pixels among the first `width` pixels of a row (set bits when
// inkIsSet, else clear bits).
int64_t RowInk(const uint8_t* row, int32_t width, bool inkIsSet) {
  const uint8_t* table = GetBitCountTable();
  const int32_t whole = width >> 3, rest = width & 7;
  int64_t set = 0;
  for (int32_t j = 0; j < whole; ++j) set += table[row[j]];
  if (rest) set += table[row[whole] & static_cast<uint8_t>(0xFF << (8 - rest))];
  return inkIsSet ? set : static_cast<int64_t>(width) - set;
}

}  // namespace

int HasInkOnEdges(BitmapRecord* bitmap) {
  if (bitmap == nullptr || bitmap->bitDepth != 1 || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return 0;
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  if (W < 1 || H < 1 || bitmap->rowStride < (W + 7) / 8) return 0;

  // Without a palette a 1-bit bitmap shows a set bit as white. Of two
  // equally bright entries the set bits count as ink.
  RGBQUAD e[2] = {};
  e[1].rgbRed = e[1].rgbGreen = e[1].rgbBlue = 255;
  if (bitmap->paletteCount >= 2 && ReadImagePaletteAll(bitmap, 0, 2, e) != VKIP_OK) return 0;
  const bool inkIsSet = !(Brightness(e[1]) > Brightness(e[0]));

  vkip::ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(bitmap->rowStride), 1));
  if (!row) return 0;
  const int64_t rowLimit = static_cast<int64_t>(0.1 * W);
  const int64_t columnLimit = static_cast<int64_t>(0.1 * H);

  if (BeginImageAccess(bitmap, 0) != VKIP_OK) return 0;
  int answer = 0;
  int64_t left = 0, right = 0;
  const uint8_t leftMask = 0x80, rightMask = static_cast<uint8_t>(0x80u >> ((W - 1) & 7));
  const int32_t rightByte = (W - 1) >> 3;
  for (int32_t y = 0; y < H; ++y) {
    if (ReadImageRow(bitmap, row.get(), y, bitmap->rowStride) < 1) {
      answer = 0;
      break;
    }
    if ((y == 0 || y == H - 1) && RowInk(row.get(), W, inkIsSet) >= rowLimit) {
      answer = 1;
      break;
    }
    left += ((row[0] & leftMask) != 0) == inkIsSet;
    right += ((row[rightByte] & rightMask) != 0) == inkIsSet;
    if (y == H - 1) answer = (left >= columnLimit || right >= columnLimit) ? 1 : 0;
  }
  EndImageAccess(bitmap, 0, VKIP_OK);
  return answer;
}
