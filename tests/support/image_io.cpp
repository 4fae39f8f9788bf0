// PNG, TIFF and PNM files to and from BitmapRecords (see image_io.h).
#include "image_io.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vkiptest {
namespace {

void SetError(std::string* error, const std::string& message) {
  // error may be null when a caller wants just the true or false.
  if (error) *error = message;
}

// An inch is 0.0254 metres. Rounding matters: 11811 per metre is 299.9994 dots per inch and must
// give 300, not 299.
int DpiFromPerMetre(double perMetre) { return (int)std::lround(perMetre * 0.0254); }

// ---------------------------------------------------------------------------
// Building a loaded bitmap

// Creates *out and copies rows of rowBytes bytes from data (row after row)
// into it. Sets dpi. false (with *out cleared) on failure.
bool CreateLoaded(BitmapRecord* out, int width, int height, int bits, int order,
                  const RGBQUAD* palette, int view, const uint8_t* data, size_t rowBytes,
                  int dpiX, int dpiY, std::string* error) {
  // Cleared at the start and again on each failure, so the caller does not get a half-built
  // record.
  std::memset(out, 0, sizeof *out);
  int rc = CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bits,
                       order, palette, view, nullptr, 0);
  if (rc != VKB_OK) {
    std::memset(out, 0, sizeof *out);
    SetError(error, "CreateImage failed with " + std::to_string(rc));
    return false;
  }
  for (int y = 0; y < height; ++y) {
    // The row offset is computed in size_t, since y times rowBytes can pass the int range on a
    // large page.
    rc = WriteImageRow(out, data + (size_t)y * rowBytes, y, (int32_t)rowBytes);
    if (rc < 1) {
      // The data has to be freed before the record is wiped, because the wipe loses what
      // FreeImageData needs to find it.
      FreeImageData(out);
      std::memset(out, 0, sizeof *out);
      SetError(error, "WriteImageRow failed with " + std::to_string(rc));
      return false;
    }
  }
  // A value of 0 means that the file gave no resolution; the writers below leave the resolution
  // out unless both values are above 0.
  out->dpiX = dpiX;
  out->dpiY = dpiY;
  return true;
}

RGBQUAD Quad(int r, int g, int b) {
  RGBQUAD q;
  q.rgbRed = (BYTE)r;
  q.rgbGreen = (BYTE)g;
  q.rgbBlue = (BYTE)b;
  q.rgbReserved = 0;
  return q;
}

// Palette of a 1-bit page: entry 0 black for min-is-black, white for
// min-is-white.
void BilevelPalette(RGBQUAD* pal, bool minIsWhite) {
  pal[0] = minIsWhite ? Quad(255, 255, 255) : Quad(0, 0, 0);
  pal[1] = minIsWhite ? Quad(0, 0, 0) : Quad(255, 255, 255);
}

// ---------------------------------------------------------------------------
// Reading a bitmap's rows into the layout of a file

enum class FileKind { Bilevel, Grey8, Palette8, Grey16, Rgb8, Rgb16 };

// Chosen once per page by ChooseLayout and then used by FileRow for each row, so the header a
// writer emits and the rows that follow agree.
struct FileLayout {
  FileKind kind = FileKind::Grey8;
  bool minIsWhite = false;        // Bilevel
  bool blackWhite = true;         // Bilevel: palette exactly black, white
  std::vector<RGBQUAD> palette;   // Bilevel (2) and Palette8 (up to 256)
  int channels = 1;
  int bytesPerSample = 1;
  // Bilevel rows are rounded up to whole bytes: 13 pixels take 2 bytes, while 13 Rgb16 pixels take
  // 13 * 3 * 2 = 78.
  size_t RowBytes(int width) const {
    if (kind == FileKind::Bilevel) return ((size_t)width + 7) / 8;
    return (size_t)width * channels * bytesPerSample;
  }
};

// The weights add up to 8, so the shift by 3 divides by their sum and the 4 rounds. White gives
// (2040 + 4) >> 3 = 255, so the result stays within 0..255.
int Brightness(const RGBQUAD& q) { return (2 * q.rgbRed + 5 * q.rgbGreen + q.rgbBlue + 4) >> 3; }
bool IsGrey(const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; }

// The palette of a bitmap of up to 8 bits: its own entries, or the grey ramp
// the kernel reads a bitmap without a palette as.
std::vector<RGBQUAD> EffectivePalette(const BitmapRecord& bmp) {
  // The result has one entry for each value a pixel can hold, so FileRow can index it without a
  // check. Entries that a short palette lacks stay black.
  const int n = 1 << bmp.bitDepth;
  std::vector<RGBQUAD> pal((size_t)n, Quad(0, 0, 0));
  if (bmp.paletteEntries && bmp.paletteCount > 0) {
    for (int i = 0; i < n && i < (int)bmp.paletteCount; ++i) pal[(size_t)i] = bmp.paletteEntries[i];
  } else {
    for (int i = 0; i < n; ++i) {
      // The ramp runs from 0 to 255 whatever the depth: at 4 bits index 5 gives 5 * 255 / 15 = 85.
      const int v = n > 1 ? i * 255 / (n - 1) : 0;
      pal[(size_t)i] = Quad(v, v, v);
    }
  }
  return pal;
}

bool ChooseLayout(const BitmapRecord& bmp, FileLayout* layout, std::string* error) {
  const int bits = bmp.bitDepth;
  if (bits == 1) {
    layout->kind = FileKind::Bilevel;
    layout->palette = EffectivePalette(bmp);
    // Polarity goes by brightness, so it also works for palettes that are not pure black and
    // white. Two equally bright entries count as min-is-black.
    layout->minIsWhite = Brightness(layout->palette[0]) > Brightness(layout->palette[1]);
    const RGBQUAD& a = layout->palette[0];
    const RGBQUAD& b = layout->palette[1];
    layout->blackWhite = a.rgbRed == 0 && a.rgbGreen == 0 && a.rgbBlue == 0 && b.rgbRed == 255 &&
                         b.rgbGreen == 255 && b.rgbBlue == 255;
  } else if (bits >= 2 && bits <= 8) {
    layout->palette = EffectivePalette(bmp);
    // With a wholly grey palette the grey values themselves are written and the file needs no
    // palette. A single coloured entry makes the page keep its indexes.
    const bool grey = std::all_of(layout->palette.begin(), layout->palette.end(), IsGrey);
    layout->kind = grey ? FileKind::Grey8 : FileKind::Palette8;
  } else if (bits == 12 || (bits == 16 && bmp.channelOrder == 2)) {
    // 12-bit samples are written as 16-bit ones; FileRow widens them.
    layout->kind = FileKind::Grey16;
    layout->bytesPerSample = 2;
  } else if (bits == 24 || bits == 32) {
    // A 32-bit page is written with three channels, so its fourth byte does not reach the file.
    layout->kind = FileKind::Rgb8;
    layout->channels = 3;
  } else if (bits == 48 || bits == 64) {
    layout->kind = FileKind::Rgb16;
    layout->channels = 3;
    layout->bytesPerSample = 2;
  } else {
    SetError(error, bits == 16 ? "16-bit colour (channelOrder other than 2) cannot be saved"
                               : "bit depth " + std::to_string(bits) + " cannot be saved");
    return false;
  }
  return true;
}

// Sample x of a packed row of 1..8 bits (most significant bit first; a
// sample may straddle two bytes). The row has one spare byte at its end.
unsigned PackedSample(const uint8_t* row, int x, int bits) {
  // At 3 bits, pixel 2 starts at bit 6 and runs into the next byte. The two bytes are joined and
  // shifted right by 16 - 3 - 6 = 7, which brings the sample to the low end for the mask.
  const size_t bit = (size_t)x * bits;
  const unsigned pair = ((unsigned)row[bit / 8] << 8) | row[bit / 8 + 1];
  return (pair >> (16 - bits - bit % 8)) & ((1u << bits) - 1);
}

unsigned Sample12(const uint8_t* row, int x) {
  // Bytes 0xBC, 0x3A, 0x12 hold two samples. Pixel 0 reads the word 0x3ABC and keeps 0xABC; pixel
  // 1 starts at byte 1, reads 0x123A and shifts it down to 0x123.
  const size_t at = (size_t)x + (size_t)x / 2;
  const unsigned word = row[at] | ((unsigned)row[at + 1] << 8);
  return (x & 1) ? (word >> 4) & 0xFFF : word & 0xFFF;
}

// Converts stored row y into the file layout (16-bit samples in host order,
// colour as R, G, B). false when the row cannot be read.
bool FileRow(const BitmapRecord& bmp, const FileLayout& layout, int y, std::vector<uint8_t>& raw,
             uint8_t* out) {
  // The extra zero bytes give PackedSample a byte to read after the last sample. raw belongs to
  // the caller so that its storage is reused from row to row.
  raw.assign((size_t)bmp.rowStride + 2, 0);
  if (ReadImageRow(&bmp, raw.data(), y, bmp.rowStride) < 1) return false;
  const int w = bmp.pixelWidth;
  const uint8_t* r = raw.data();
  switch (layout.kind) {
    case FileKind::Bilevel:
      // The bits are copied without inversion; a white-first page is expressed by the file's
      // photometric tag or palette instead.
      std::memcpy(out, r, layout.RowBytes(w));
      if (w % 8) out[w / 8] &= (uint8_t)(0xFF00u >> (w % 8));  // clear padding bits
      break;
    case FileKind::Grey8:
    case FileKind::Palette8:
      for (int x = 0; x < w; ++x) {
        const unsigned i = bmp.bitDepth == 8 ? r[x] : PackedSample(r, x, bmp.bitDepth);
        // For Grey8 the red component stands for all three, since ChooseLayout has checked that
        // they are equal.
        out[x] = layout.kind == FileKind::Grey8 ? layout.palette[i].rgbRed : (uint8_t)i;
      }
      break;
    case FileKind::Grey16: {
      uint16_t* o = reinterpret_cast<uint16_t*>(out);
      for (int x = 0; x < w; ++x) {
        if (bmp.bitDepth == 12) {
          const unsigned v = Sample12(r, x);
          // Repeating the top four bits at the bottom stretches the range fully: 0xFFF becomes
          // 0xFFFF and 0xABC becomes 0xABCA. A plain shift would leave white at 0xFFF0.
          o[x] = (uint16_t)((v << 4) | (v >> 8));
        } else {
          o[x] = (uint16_t)(r[2 * x] | (r[2 * x + 1] << 8));
        }
      }
      break;
    }
    case FileKind::Rgb8: {
      const int step = bmp.bitDepth / 8;
      // Any channel order other than 1 is taken as R, G, B.
      const bool bgr = bmp.channelOrder == 1;
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = r + (size_t)x * step;
        out[3 * x + 0] = bgr ? p[2] : p[0];
        out[3 * x + 1] = p[1];
        out[3 * x + 2] = bgr ? p[0] : p[2];
      }
      break;
    }
    case FileKind::Rgb16: {
      // Counted in 16-bit words, 3 at 48 bits and 4 at 64, which is why the pixel offset below is
      // multiplied by 2 again.
      const int step = bmp.bitDepth / 16;
      const bool bgr = bmp.channelOrder == 1;
      uint16_t* o = reinterpret_cast<uint16_t*>(out);
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = r + (size_t)x * step * 2;
        auto word = [p](int c) { return (uint16_t)(p[2 * c] | (p[2 * c + 1] << 8)); };
        o[3 * x + 0] = bgr ? word(2) : word(0);
        o[3 * x + 1] = word(1);
        o[3 * x + 2] = bgr ? word(0) : word(2);
      }
      break;
    }
  }
  return true;
}

bool CheckSavable(const BitmapRecord& bmp, std::string* error) {
  // Tested first, so that the fields read afterwards belong to a record of a known size.
  if (!VkbValidRecordSize(bmp.recordSize)) {
    SetError(error, "not a bitmap record (recordSize " + std::to_string(bmp.recordSize) + ")");
    return false;
  }
  if (!(bmp.stateFlags & VKB_STATE_ALLOCATED) || bmp.pixelWidth < 1 || bmp.pixelHeight < 1) {
    SetError(error, "bitmap has no data");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// PNG

struct PngErrorSink {
  std::string message;
};

// libpng requires that an error handler does not return. The message is stored first, then control
// jumps to the setjmp in DecodePng or EncodePng, which frees the libpng structures and returns
// false.
void PngError(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  if (sink) sink->message = msg ? msg : "libpng error";
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

struct FileCloser {
  void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Decoded PNG: everything the bitmap needs, filled inside the setjmp frame.
struct PngImage {
  // The defaults describe 8-bit grey, the one case in which DecodePng sets neither bits nor order.
  // A dpi of 0 means that none was found.
  int width = 0, height = 0, bits = 8, order = 2, dpiX = 0, dpiY = 0;
  bool hasPalette = false;
  RGBQUAD palette[256] = {};
  size_t rowBytes = 0;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
};

// Only libpng calls and plain data after setjmp: every object lives in *img
// or *sink, outside this frame.
bool DecodePng(FILE* f, PngImage* img, PngErrorSink* sink) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, sink, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Two failures share this exit: no info structure, and a later jump from PngError. png and info
  // are assigned before setjmp, so they still hold usable values after the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  // Raises the error through PngError, so it ends in the cleanup above. The limit lets both sizes
  // fit the int fields.
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) png_error(png, "image too large");
  img->width = (int)w;
  img->height = (int)h;

  // Alpha is dropped, not blended with a background.
  if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &pal, &count);
    img->hasPalette = true;
    for (int i = 0; i < count && i < 256; ++i)
      img->palette[i] = Quad(pal[i].red, pal[i].green, pal[i].blue);
    img->order = 0;
    // 1-bit indexes stay packed, first pixel in the top bit, which is how a 1-bit bitmap row is
    // stored.
    if (depth == 1) {
      img->bits = 1;
    } else {
      png_set_packing(png);  // 2- and 4-bit indexes to one byte each
      img->bits = 8;
    }
  } else if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (depth == 1) {
      img->bits = 1;
      img->order = 0;
      img->hasPalette = true;
      // In a grey PNG the value 0 is black, so entry 0 is black.
      BilevelPalette(img->palette, false);
    } else if (depth < 8) {
      // Scales the samples as well as unpacking them: a 4-bit 5 becomes 85.
      png_set_expand_gray_1_2_4_to_8(png);
      img->bits = 8;
    } else if (depth == 16) {
      // PNG stores 16-bit samples high byte first, and the bitmap rows want the low byte first.
      png_set_swap(png);
      img->bits = 16;
    }
  } else {  // RGB
    // Colour is always loaded with 8 bits per channel, so a 48-bit page written by SavePng comes
    // back as 24 bits.
    if (depth == 16) png_set_strip_16(png);
    png_set_bgr(png);
    img->bits = 24;
    img->order = 1;
  }
  png_set_interlace_handling(png);
  // Has to follow all the transformations above and precede png_get_rowbytes. Ten 8-bit RGBA
  // pixels take 40 bytes in the file but 30 once alpha is stripped, and the buffer is sized for
  // the latter.
  png_read_update_info(png, info);

  png_uint_32 xres = 0, yres = 0;
  int unit = 0;
  // A pHYs chunk with an unknown unit gives just the pixel's aspect ratio, so the dpi stays 0.
  if (png_get_pHYs(png, info, &xres, &yres, &unit) && unit == PNG_RESOLUTION_METER) {
    img->dpiX = DpiFromPerMetre(xres);
    img->dpiY = DpiFromPerMetre(yres);
  }
  img->rowBytes = png_get_rowbytes(png, info);
  img->pixels.resize(img->rowBytes * h);
  img->rows.resize(h);
  // The pointers lead into pixels, which must not be resized after this.
  for (png_uint_32 y = 0; y < h; ++y) img->rows[y] = img->pixels.data() + (size_t)y * img->rowBytes;
  png_read_image(png, img->rows.data());
  // Reads to the end of the file, so an error in the trailing chunks also fails the load.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The buffers come from SavePng because an error leaves this function by a long jump, which would
// skip the destructors of vectors declared here.
bool EncodePng(FILE* f, const BitmapRecord* bmp, const FileLayout* layout,
               std::vector<uint8_t>* raw, std::vector<uint8_t>* row, PngErrorSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, f);
  int depth = 8, colour = PNG_COLOR_TYPE_GRAY;
  switch (layout->kind) {
    case FileKind::Bilevel:
      depth = 1;
      // A black, white palette is what 1-bit grey means in PNG. Any other pair, white then black
      // included, is written as a palette, so the bits can stay as stored.
      colour = layout->blackWhite ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
      break;
    case FileKind::Grey8: break;
    case FileKind::Palette8: colour = PNG_COLOR_TYPE_PALETTE; break;
    case FileKind::Grey16: depth = 16; break;
    case FileKind::Rgb8: colour = PNG_COLOR_TYPE_RGB; break;
    case FileKind::Rgb16: depth = 16; colour = PNG_COLOR_TYPE_RGB; break;
  }
  png_set_IHDR(png, info, (png_uint_32)bmp->pixelWidth, (png_uint_32)bmp->pixelHeight, depth,
               colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[256];
    const int n = (int)std::min<size_t>(layout->palette.size(), 256);
    for (int i = 0; i < n; ++i) {
      pal[i].red = layout->palette[(size_t)i].rgbRed;
      pal[i].green = layout->palette[(size_t)i].rgbGreen;
      pal[i].blue = layout->palette[(size_t)i].rgbBlue;
    }
    png_set_PLTE(png, info, pal, n);
  }
  if (bmp->dpiX > 0 && bmp->dpiY > 0)
    png_set_pHYs(png, info, (png_uint_32)std::lround(bmp->dpiX / 0.0254),
                 (png_uint_32)std::lround(bmp->dpiY / 0.0254), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  if (depth == 16) png_set_swap(png);  // our rows are little-endian
  row->assign(layout->RowBytes(bmp->pixelWidth), 0);
  for (int y = 0; y < bmp->pixelHeight; ++y) {
    // Goes through PngError to the cleanup above, so an unreadable row gives false like any libpng
    // error.
    if (!FileRow(*bmp, *layout, y, *raw, row->data())) png_error(png, "ReadImageRow failed");
    png_write_row(png, row->data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---------------------------------------------------------------------------
// TIFF

// libtiff reports through process-wide handlers: keep the last error of this
// thread for the caller and say nothing on the console.
thread_local std::string tiffLastError;

void TiffErrorHandler(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  // Messages longer than the buffer are cut to 511 characters instead of overflowing it.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiffLastError = std::string(module ? module : "libtiff") + ": " + buf;
}

void InstallTiffHandlers() {
  // The static's initialiser runs once even with several threads. Each function here that opens a
  // TIFF calls this first, so tiffLastError is filled from the first open on.
  static const bool installed = [] {
    TIFFSetErrorHandler(TiffErrorHandler);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)installed;
}

struct TiffCloser {
  void operator()(TIFF* t) const { if (t) TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

void TiffResolution(TIFF* tif, int* dpiX, int* dpiY) {
  float xr = 0, yr = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  // 118.11 dots per centimetre times 2.54 gives 300. Without an absolute unit the scale is 0, and
  // so is the dpi. A missing tag leaves the caller's value as it was.
  const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr)) *dpiX = (int)std::lround(xr * scale);
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) *dpiY = (int)std::lround(yr * scale);
}

// Any page libtiff can decode, as 24-bit B, G, R shown top-left.
bool LoadTiffRgba(TIFF* tif, int w, int h, int dpiX, int dpiY, BitmapRecord* out,
                  std::string* error) {
  std::vector<uint32_t> raster((size_t)w * h);
  if (!TIFFReadRGBAImageOriented(tif, (uint32_t)w, (uint32_t)h, raster.data(),
                                 ORIENTATION_TOPLEFT, 0)) {
    SetError(error, "cannot decode TIFF page: " + tiffLastError);
    return false;
  }
  const size_t rowBytes = (size_t)w * 3;
  std::vector<uint8_t> data(rowBytes * h);
  // libtiff packs each pixel into one 32-bit word, which its macros take apart; the alpha part is
  // not used.
  for (size_t i = 0; i < raster.size(); ++i) {
    data[3 * i + 0] = (uint8_t)TIFFGetB(raster[i]);
    data[3 * i + 1] = (uint8_t)TIFFGetG(raster[i]);
    data[3 * i + 2] = (uint8_t)TIFFGetR(raster[i]);
  }
  return CreateLoaded(out, w, h, 24, 1, nullptr, 1, data.data(), rowBytes, dpiX, dpiY, error);
}

// Adds one page to an open file: the tags first, since libtiff needs them before the first
// scanline, then the rows, then the directory that completes the page. Closing the file is left to
// the caller, also after a failure.
bool WriteTiffPage(TIFF* tif, const BitmapRecord& bmp, TiffCompression compression,
                   std::string* error) {
  if (!CheckSavable(bmp, error)) return false;
  FileLayout layout;
  if (!ChooseLayout(bmp, &layout, error)) return false;
  const bool bilevel = layout.kind == FileKind::Bilevel;
  // Fax coding handles two-level pages only, so other layouts are refused before any tag is
  // written.
  if (compression == TiffCompression::G4 && !bilevel) {
    SetError(error, "G4 compression needs a 1-bit page");
    return false;
  }
  uint16_t scheme = COMPRESSION_NONE;
  switch (compression) {
    // Auto gives two-level pages fax coding and everything else LZW, both without loss.
    case TiffCompression::Auto: scheme = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW; break;
    case TiffCompression::None: scheme = COMPRESSION_NONE; break;
    case TiffCompression::Lzw: scheme = COMPRESSION_LZW; break;
    case TiffCompression::Deflate: scheme = COMPRESSION_ADOBE_DEFLATE; break;
    case TiffCompression::G4: scheme = COMPRESSION_CCITTFAX4; break;
  }
  const int w = bmp.pixelWidth, h = bmp.pixelHeight;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)h);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
  // View codes 1 to 8 are stored directly as the TIFF orientation, and LoadTiff turns the tag back
  // into the view. Other codes are written as 1.
  TIFFSetField(tif, TIFFTAG_ORIENTATION,
               (uint16_t)(bmp.viewCode >= 1 && bmp.viewCode <= 8 ? bmp.viewCode : 1));
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  switch (layout.kind) {
    case FileKind::Bilevel:
      // The bits go out as stored and this tag says which value is white. For a 1-bit page the
      // polarity is all that is kept of the palette.
      photometric = layout.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      break;
    case FileKind::Grey8:
    case FileKind::Palette8:
      if (layout.kind == FileKind::Palette8) photometric = PHOTOMETRIC_PALETTE;
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      break;
    case FileKind::Grey16:
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      break;
    case FileKind::Rgb8:
    case FileKind::Rgb16:
      photometric = PHOTOMETRIC_RGB;
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.kind == FileKind::Rgb8 ? 8 : 16);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      break;
  }
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  std::vector<uint16_t> map[3];
  if (photometric == PHOTOMETRIC_PALETTE) {
    // An 8-bit palette page needs 256 entries in each map, so indexes beyond the palette are
    // filled with 0.
    for (auto& m : map) m.assign(256, 0);
    for (size_t i = 0; i < layout.palette.size() && i < 256; ++i) {
      // Colour maps hold 16-bit values. Multiplying by 257 takes 255 to 65535 and 128 to 0x8080,
      // and the shift by 8 in LoadTiff returns the original value.
      map[0][i] = (uint16_t)(layout.palette[i].rgbRed * 257);
      map[1][i] = (uint16_t)(layout.palette[i].rgbGreen * 257);
      map[2][i] = (uint16_t)(layout.palette[i].rgbBlue * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  if (bmp.dpiX > 0 && bmp.dpiY > 0) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, (float)bmp.dpiX);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, (float)bmp.dpiY);
  }
  // A request of 0 lets libtiff choose. The choice depends on the size of a scanline, so width,
  // depth and samples per pixel must already be set.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  std::vector<uint8_t> raw, row(layout.RowBytes(w));
  for (int y = 0; y < h; ++y) {
    // FileRow delivers 16-bit samples in host order, which is what libtiff expects, so no swap is
    // needed here, unlike in EncodePng.
    if (!FileRow(bmp, layout, y, raw, row.data())) {
      SetError(error, "ReadImageRow failed at row " + std::to_string(y));
      return false;
    }
    if (TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0) < 0) {
      SetError(error, "TIFF write failed: " + tiffLastError);
      return false;
    }
  }
  if (!TIFFWriteDirectory(tif)) {
    SetError(error, "TIFF write failed: " + tiffLastError);
    return false;
  }
  return true;
}

std::string LowerExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory: "out.d/page" has no extension, while
  // "a/Page.TIF" gives "tif".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII letters.
  for (char& c : ext) c = (char)std::tolower((unsigned char)c);
  return ext;
}

// ---------------------------------------------------------------------------
// PBM, PGM, PPM (plain and raw)

// The first character after white space and # comments.
int PnmSkip(FILE* f) {
  int c = std::fgetc(f);
  // Loops because a comment can be followed by more white space and further comments. The
  // character returned has already been taken from the file.
  for (;;) {
    while (c != EOF && std::isspace(c)) c = std::fgetc(f);
    if (c != '#') return c;
    while (c != EOF && c != '\n') c = std::fgetc(f);
  }
}

// Reads the header's (or a plain file's) next number.
bool PnmNumber(FILE* f, long* value) {
  int c = PnmSkip(f);
  if (c == EOF || !std::isdigit(c)) return false;
  long v = 0;
  while (c != EOF && std::isdigit(c)) {
    // Tested before the multiplication, so the largest result is 100000000 * 10 + 9, which still
    // fits a 32-bit long.
    if (v > 100000000) return false;
    v = v * 10 + (c - '0');
    c = std::fgetc(f);
  }
  // One white-space character ends the number (before raw data, exactly one).
  if (c != EOF && !std::isspace(c)) return false;
  *value = v;
  return true;
}

// A plain (ASCII) bit of P1: a single 0 or 1, with or without spaces.
bool PnmPlainBit(FILE* f, unsigned* bit) {
  // Takes a single character, so "0110" gives four pixels; PnmNumber would read it as one number.
  const int c = PnmSkip(f);
  if (c != '0' && c != '1') return false;
  *bit = (unsigned)(c - '0');
  return true;
}

}  // namespace

bool LoadPnm(const std::string& path, BitmapRecord* out, std::string* error) {
  std::memset(out, 0, sizeof *out);
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    SetError(error, "cannot open " + path);
    return false;
  }
  char magic[2] = {};
  if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
    SetError(error, path + ": not a PBM, PGM or PPM file");
    return false;
  }
  const int type = magic[1] - '0';
  const bool plain = type <= 3;
  // P2 and P5 both give 1 and P3 and P6 both give 2, so from here on the plain and raw forms
  // differ only in how samples are read.
  const int kind = (type - 1) % 3;  // 0 bitmap, 1 grey, 2 colour
  long w = 0, h = 0, maxval = 1;
  // The order of the conditions is the order of the numbers in the file. Bitmaps have no maximum
  // value, so maxval stays 1 for them. The pixel count is checked as a double because the product
  // could overflow a 32-bit long.
  if (!PnmNumber(f.get(), &w) || !PnmNumber(f.get(), &h) || (kind > 0 && !PnmNumber(f.get(), &maxval)) ||
      w < 1 || h < 1 || maxval < 1 || maxval > 65535 || (double)w * h > 1e9) {
    SetError(error, path + ": bad PNM header");
    return false;
  }
  const bool wide = maxval > 255;
  // Only grey keeps 16 bits; colour with a larger maxval is scaled down to 8 bits per channel.
  const int bits = kind == 0 ? 1 : kind == 1 ? (wide ? 16 : 8) : 24;
  const size_t rowBytes = kind == 0 ? ((size_t)w + 7) / 8 : (size_t)w * (bits / 8);
  std::vector<uint8_t> data(rowBytes * (size_t)h, 0);
  auto fail = [&](const char* what) {
    SetError(error, path + ": " + what);
    return false;
  };
  // One sample scaled to 0..255 (8-bit and colour files) or kept (16-bit grey).
  auto sample = [&](unsigned* v) {
    long n = 0;
    if (plain) {
      if (!PnmNumber(f.get(), &n)) return false;
    } else if (wide) {
      // The high byte comes first. Checking lo is enough, because if the file ended at hi, reading
      // lo gives EOF as well.
      const int hi = std::fgetc(f.get()), lo = std::fgetc(f.get());
      if (lo == EOF) return false;
      n = hi << 8 | lo;
    } else {
      const int c = std::fgetc(f.get());
      if (c == EOF) return false;
      n = c;
    }
    // A sample above the declared maximum fails the load. The scaling that follows rounds to the
    // nearest value: with maxval 100, a sample of 50 gives (12750 + 50) / 100 = 128.
    if (n > maxval) return false;
    *v = (kind == 1 && wide) ? (unsigned)n : (unsigned)((n * 255 + maxval / 2) / maxval);
    return true;
  };
  for (long y = 0; y < h; ++y) {
    uint8_t* row = data.data() + (size_t)y * rowBytes;
    if (kind == 0) {
      if (!plain) {
        // Raw rows are already packed from the top bit down and padded to whole bytes, just like a
        // bitmap row, so they are read straight into place.
        if (std::fread(row, 1, rowBytes, f.get()) != rowBytes) return fail("file too short");
        continue;
      }
      for (long x = 0; x < w; ++x) {
        unsigned bit = 0;
        if (!PnmPlainBit(f.get(), &bit)) return fail("bad or missing pixel");
        // Pixel 10 lands in byte 1 as 0x80 >> 2 = 0x20. Clear bits need no write because data
        // starts out as zeros.
        if (bit) row[x / 8] |= (uint8_t)(0x80u >> (x % 8));
      }
      continue;
    }
    for (long x = 0; x < w; ++x) {
      if (kind == 1) {
        unsigned v = 0;
        if (!sample(&v)) return fail("bad or missing sample");
        if (wide) {
          row[2 * x] = (uint8_t)v;
          row[2 * x + 1] = (uint8_t)(v >> 8);
        } else {
          row[x] = (uint8_t)v;
        }
      } else {
        unsigned r = 0, g = 0, b = 0;
        if (!sample(&r) || !sample(&g) || !sample(&b)) return fail("bad or missing sample");
        // The file gives R, G, B and the bitmap is created with order 1, so the channels are
        // stored reversed.
        row[3 * x] = (uint8_t)b;
        row[3 * x + 1] = (uint8_t)g;
        row[3 * x + 2] = (uint8_t)r;
      }
    }
  }
  // A set PBM bit is black: the palette is min-is-white.
  RGBQUAD pal[2];
  BilevelPalette(pal, true);
  return CreateLoaded(out, (int)w, (int)h, bits, kind == 0 ? 0 : kind == 1 ? 2 : 1, kind == 0 ? pal : nullptr, 1,
                      data.data(), rowBytes, 0, 0, error);
}

// ---------------------------------------------------------------------------

bool LoadPng(const std::string& path, BitmapRecord* out, std::string* error) {
  std::memset(out, 0, sizeof *out);
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    SetError(error, "cannot open " + path);
    return false;
  }
  // Both objects live in this frame, so they are destroyed normally even when DecodePng is left by
  // a long jump.
  PngImage img;
  PngErrorSink sink;
  if (!DecodePng(f.get(), &img, &sink)) {
    SetError(error, path + ": " + (sink.message.empty() ? "not a PNG file" : sink.message));
    return false;
  }
  return CreateLoaded(out, img.width, img.height, img.bits, img.order,
                      img.hasPalette ? img.palette : nullptr, 1, img.pixels.data(), img.rowBytes,
                      img.dpiX, img.dpiY, error);
}

bool SavePng(const std::string& path, const BitmapRecord& bmp, std::string* error) {
  // Both checks come before the file is opened, so a bitmap that cannot be saved does not empty an
  // existing file.
  if (!CheckSavable(bmp, error)) return false;
  FileLayout layout;
  if (!ChooseLayout(bmp, &layout, error)) return false;
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    SetError(error, "cannot create " + path);
    return false;
  }
  std::vector<uint8_t> raw, row;
  PngErrorSink sink;
  if (!EncodePng(f.get(), &bmp, &layout, &raw, &row, &sink)) {
    SetError(error, path + ": " + sink.message);
    return false;
  }
  // Buffered data may reach the disk only at this point, so the result of closing is checked.
  // release() gives up ownership first, or FilePtr would close the file a second time.
  if (std::fclose(f.release()) != 0) {
    SetError(error, "cannot write " + path);
    return false;
  }
  return true;
}

int TiffPageCount(const std::string& path) {
  InstallTiffHandlers();
  TiffPtr tif(TIFFOpen(path.c_str(), "r"));
  // A file that cannot be opened as TIFF gives -1, which no page count can equal.
  if (!tif) return -1;
  return (int)TIFFNumberOfDirectories(tif.get());
}

bool LoadTiff(const std::string& path, BitmapRecord* out, int page, std::string* error) {
  InstallTiffHandlers();
  std::memset(out, 0, sizeof *out);
  TiffPtr holder(TIFFOpen(path.c_str(), "r"));
  TIFF* tif = holder.get();
  if (!tif) {
    SetError(error, "cannot open TIFF " + path + ": " + tiffLastError);
    return false;
  }
  // Pages count from 0. The sign is tested before the cast, which would turn -1 into a large page
  // number.
  if (page < 0 || !TIFFSetDirectory(tif, (tdir_t)page)) {
    SetError(error, path + ": no page " + std::to_string(page));
    return false;
  }
  uint32_t w32 = 0, h32 = 0;
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w32);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h32);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  // libtiff offers no default for this tag, so it is chosen from the samples per pixel: three or
  // more mean RGB, fewer mean min-is-white.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  if (w32 < 1 || h32 < 1 || w32 > 0x7FFFFFFF || h32 > 0x7FFFFFFF) {
    SetError(error, path + ": bad image size");
    return false;
  }
  const int w = (int)w32, h = (int)h32;
  int dpiX = 0, dpiY = 0;
  TiffResolution(tif, &dpiX, &dpiY);
  // The rows keep their order in the file and the orientation is handed on as the view code, so no
  // pixels are moved.
  const int view = orientation >= 1 && orientation <= 8 ? orientation : 1;

  const bool grey = spp == 1 && (photometric == PHOTOMETRIC_MINISBLACK ||
                                 photometric == PHOTOMETRIC_MINISWHITE);
  const bool palette = spp == 1 && photometric == PHOTOMETRIC_PALETTE && bps <= 8;
  const bool rgb = photometric == PHOTOMETRIC_RGB && bps == 8 && spp >= 3;
  // Pages that fit a bitmap format are read directly and keep their depth; the rest go through
  // libtiff's RGBA conversion and become 24-bit. A 4-bit palette page stays at 4 bits, whereas a
  // 4-bit grey, a tiled or a CMYK page is converted.
  const bool direct = !TIFFIsTiled(tif) && ((grey && (bps == 1 || bps == 8 || bps == 16)) ||
                                            palette || rgb);
  if (!direct) return LoadTiffRgba(tif, w, h, dpiX, dpiY, out, error);

  const tmsize_t scanBytes = TIFFScanlineSize(tif);
  std::vector<uint8_t> scan((size_t)scanBytes);
  const int bits = rgb ? 24 : bps;
  // Packed rows are rounded up to whole bytes: 13 pixels of 4 bits are 52 bits, so 7 bytes.
  const size_t rowBytes = rgb ? (size_t)w * 3 : ((size_t)w * bits + 7) / 8;
  std::vector<uint8_t> data(rowBytes * h);
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = data.data() + (size_t)y * rowBytes;
    if (rgb && planar == PLANARCONFIG_SEPARATE) {
      for (int s = 0; s < 3; ++s) {
        if (TIFFReadScanline(tif, scan.data(), (uint32_t)y, (uint16_t)s) < 0) goto fail;
        // Planes 0, 1, 2 hold red, green and blue and go to bytes 2, 1, 0 of the pixel. Further
        // planes, such as alpha, are not read.
        for (int x = 0; x < w; ++x) dst[3 * x + (2 - s)] = scan[(size_t)x];
      }
      continue;
    }
    if (TIFFReadScanline(tif, scan.data(), (uint32_t)y, 0) < 0) goto fail;
    if (rgb) {
      for (int x = 0; x < w; ++x) {
        // Steps by the file's samples per pixel, so extra samples after the first three are passed
        // over.
        const uint8_t* p = scan.data() + (size_t)x * spp;
        dst[3 * x + 0] = p[2];
        dst[3 * x + 1] = p[1];
        dst[3 * x + 2] = p[0];
      }
    } else {
      // The smaller of the two sizes bounds the copy, whichever of the buffers is longer.
      std::memcpy(dst, scan.data(), std::min(rowBytes, (size_t)scanBytes));
      // 8- and 16-bit grey bitmaps are created without a palette, so white-first samples must be
      // inverted here: an 8-bit 0 becomes 255. 1-bit pages keep their bits and get a white-first
      // palette below.
      if (grey && bps > 1 && photometric == PHOTOMETRIC_MINISWHITE) {
        if (bps == 8) {
          for (int x = 0; x < w; ++x) dst[x] = (uint8_t)(255 - dst[x]);
        } else {
          uint16_t* d16 = reinterpret_cast<uint16_t*>(dst);
          for (int x = 0; x < w; ++x) d16[x] = (uint16_t)(0xFFFF - d16[x]);
        }
      }
    }
  }
  {
    // The extra block keeps these variables out of the scope at the fail label; C++ does not allow
    // a goto to jump past their initialisation.
    RGBQUAD pal[256] = {};
    const RGBQUAD* usePal = nullptr;
    int order = rgb ? 1 : 2;
    if (grey && bps == 1) {
      BilevelPalette(pal, photometric == PHOTOMETRIC_MINISWHITE);
      usePal = pal;
      order = 0;
    } else if (palette) {
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        SetError(error, path + ": palette image without a colour map");
        return false;
      }
      // Colour maps are 16-bit; a few writers store 8-bit values.
      const int n = 1 << bps;
      // One value above 255 in any of the three maps shows that the map is 16-bit, and then the
      // upper byte is used: 65535 >> 8 = 255.
      bool eightBit = true;
      for (int i = 0; i < n; ++i)
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
      for (int i = 0; i < n; ++i)
        pal[i] = eightBit ? Quad(r[i], g[i], b[i]) : Quad(r[i] >> 8, g[i] >> 8, b[i] >> 8);
      usePal = pal;
      order = 0;
    }
    return CreateLoaded(out, w, h, bits, order, usePal, view, data.data(), rowBytes, dpiX, dpiY,
                        error);
  }
fail:
  // Reached when a scanline cannot be read. The record was cleared on entry and CreateLoaded has
  // not run yet, so there is nothing to free.
  SetError(error, path + ": cannot read page " + std::to_string(page) + ": " + tiffLastError);
  return false;
}

bool SaveTiffPages(const std::string& path, const std::vector<const BitmapRecord*>& pages,
                   TiffCompression compression, std::string* error) {
  InstallTiffHandlers();
  // Refused before the file is opened, so an empty list does not create or empty a file.
  if (pages.empty()) {
    SetError(error, "no pages to write");
    return false;
  }
  TiffPtr tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) {
    SetError(error, "cannot create " + path + ": " + tiffLastError);
    return false;
  }
  // Pages are written in list order, one directory each. A failure part way stops the loop, and
  // the pages before it have already gone to the file.
  for (const BitmapRecord* page : pages) {
    if (!page) {
      SetError(error, "null page");
      return false;
    }
    if (!WriteTiffPage(tif.get(), *page, compression, error)) return false;
  }
  return true;
}

bool SaveTiff(const std::string& path, const BitmapRecord& bmp, TiffCompression compression,
              std::string* error) {
  return SaveTiffPages(path, {&bmp}, compression, error);
}

bool LoadImage(const std::string& path, BitmapRecord* out, std::string* error, int page) {
  std::memset(out, 0, sizeof *out);
  // Eight bytes is the length of the PNG signature, the longest mark tested here.
  unsigned char magic[8] = {};
  {
    // The inner scope closes the file before a loader opens it again by its path.
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
      SetError(error, "cannot open " + path);
      return false;
    }
    if (std::fread(magic, 1, sizeof magic, f.get()) != sizeof magic) {
      SetError(error, path + ": file too short");
      return false;
    }
  }
  if (png_sig_cmp(magic, 0, sizeof magic) == 0) {
    if (page != 0) {
      SetError(error, path + ": a PNG file has one page");
      return false;
    }
    return LoadPng(path, out, error);
  }
  // TIFF files start with their byte order, II or MM. Only these two letters are tested; LoadTiff
  // reports a file that turns out not to be TIFF.
  if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'))
    return LoadTiff(path, out, page, error);
  if (magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
    if (page != 0) {
      SetError(error, path + ": a PNM file has one page");
      return false;
    }
    return LoadPnm(path, out, error);
  }
  SetError(error, path + ": neither PNG, TIFF nor PBM/PGM/PPM");
  return false;
}

bool SaveImage(const std::string& path, const BitmapRecord& bmp, std::string* error) {
  // Saving goes by the extension, in either case of letters, while LoadImage looks at the content
  // and ignores the name.
  const std::string ext = LowerExtension(path);
  if (ext == "png") return SavePng(path, bmp, error);
  if (ext == "tif" || ext == "tiff") return SaveTiff(path, bmp, TiffCompression::Auto, error);
  SetError(error, path + ": unknown extension (use .png, .tif or .tiff)");
  return false;
}

}  // namespace vkiptest
