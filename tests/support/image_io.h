// Image files for tests, benchmarks and the example program: PNG and TIFF
// read into and written from a BitmapRecord, PBM/PGM/PPM read.
//
// Loaded bitmaps are created with vkbase's CreateImage (conventional memory,
// record size VKB_BITMAP_RECORD_SIZE) and belong to the caller, who frees
// their data with FreeImageData (or holds them in a vkiptest::BitmapHolder).
//
// Formats read
//   PNG   1-bit grey (palette black, white), 2/4/8-bit grey (as 8-bit grey),
//         16-bit grey, palette images (1-bit stays 1-bit with the file's two
//         colours, 2/4/8-bit become 8-bit palettised), RGB and RGBA (as
//         24-bit, alpha dropped). pHYs gives dpiX/dpiY.
//   TIFF  1-bit bilevel in any compression libtiff decodes (CCITT G4 among
//         them), 8- and 16-bit grey, 8-bit palette, 24-bit RGB (contiguous or
//         planar); anything else libtiff can turn into RGBA is read as 24-bit.
//         Resolution tags give dpiX/dpiY, the orientation tag gives viewCode.
//   PNM   PBM (1-bit, a set bit black: palette entry 0 white, entry 1 black),
//         PGM (8-bit grey scaled from maxval; 16-bit grey with the file's
//         values when maxval is above 255), PPM (24-bit, samples scaled to
//         0..255), plain and raw forms.
//
// Pixel conventions of a loaded bitmap
//   1 bit   bits as stored in the file; the palette carries the file's
//           photometric: min-is-black (and PNG grey) gives entry 0 black,
//           entry 1 white; min-is-white gives entry 0 white, entry 1 black.
//   8/16    grey, channelOrder 2, 0 is black (min-is-white grey files are
//           inverted on load); 16-bit samples little-endian.
//   24      channelOrder 1: bytes B, G, R.
//
// Writing
//   PNG   1-bit (grey when the palette is black, white; else a two-entry
//         palette), 8-bit grey (or palette when the palette is not a grey
//         ramp), 16-bit grey, 24- and 32-bit colour (as RGB). The stored rows
//         are written as they are; the view code is not applied.
//   TIFF  1-bit (photometric from the palette: min-is-white when entry 0 is
//         the brighter one), 8/16-bit grey, 8-bit palette, 24/32-bit colour
//         as RGB; viewCode goes into the orientation tag.
//   dpiX/dpiY are written when positive.
//
// Rows are read with ReadImageRow, so any memory kind can be saved.
// Every function returns false on failure and, when error is given, a short
// reason; a failed load leaves *out without data (recordSize and the rest
// zero).
#ifndef VKIP_TESTSUPPORT_IMAGE_IO_H
#define VKIP_TESTSUPPORT_IMAGE_IO_H

#include <string>
#include <vector>

#include "vkbase.h"

namespace vkiptest {

enum class TiffCompression {
  Auto,     // CCITT G4 for 1-bit pages, LZW otherwise
  None,
  Lzw,
  Deflate,
  G4        // 1-bit pages only
};

// By file contents (PNG signature, TIFF byte-order mark, PNM P1..P6); page is
// the TIFF directory (0 for PNG and PNM).
bool LoadImage(const std::string& path, BitmapRecord* out, std::string* error = nullptr,
               int page = 0);
bool LoadPng(const std::string& path, BitmapRecord* out, std::string* error = nullptr);
bool LoadPnm(const std::string& path, BitmapRecord* out, std::string* error = nullptr);
bool LoadTiff(const std::string& path, BitmapRecord* out, int page = 0,
              std::string* error = nullptr);
// Number of pages (directories) of a TIFF file, -1 when it cannot be read.
int TiffPageCount(const std::string& path);

// By file name extension: .png, or .tif/.tiff (any case).
bool SaveImage(const std::string& path, const BitmapRecord& bmp, std::string* error = nullptr);
bool SavePng(const std::string& path, const BitmapRecord& bmp, std::string* error = nullptr);
bool SaveTiff(const std::string& path, const BitmapRecord& bmp,
              TiffCompression compression = TiffCompression::Auto,
              std::string* error = nullptr);
// One page per bitmap, in order.
bool SaveTiffPages(const std::string& path, const std::vector<const BitmapRecord*>& pages,
                   TiffCompression compression = TiffCompression::Auto,
                   std::string* error = nullptr);

}  // namespace vkiptest

#endif  // VKIP_TESTSUPPORT_IMAGE_IO_H
