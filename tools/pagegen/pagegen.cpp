// Page generator: layout, glyph rendering with FreeType, barcodes, the skew
// onto the canvas and the degraded copy.
#include "pagegen.h"
#include "pagegen_rng.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#ifdef PAGEGEN_HAVE_QRENCODE
#include <qrencode.h>
#endif
#ifdef PAGEGEN_HAVE_ZINT
#include <zint.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace pagegen {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint8_t kBorderGrey = 35;  // what the scanner shows around the paper
// Text at full coverage ends at this grey, while rules and barcode modules are painted 0.
constexpr std::uint8_t kInk = 15;

// DrawText takes text byte by byte, so these words stay plain ASCII. Adding, removing or
// reordering words changes what a given seed produces.
const char* const kWords[] = {
    "invoice", "total", "amount", "date", "account", "number", "customer", "order", "payment", "due",
    "balance", "address", "street", "city", "reference", "item", "quantity", "price", "tax", "net",
    "the", "of", "and", "to", "in", "for", "with", "on", "by", "from", "page", "report", "summary",
    "patient", "study", "series", "image", "scan", "document", "form", "field", "signature", "contract",
    "delivery", "shipping", "receipt", "statement", "period", "August", "March", "2024", "17.50", "No.",
    "1,284.00", "EUR", "Section", "clause", "agreement", "party", "hereby", "notice", "within", "days"};
constexpr int kWordCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);

// The upright sheet that is drawn on before any skew: one grey byte per pixel, row by row, so
// pixel (x, y) is px[y * w + x]. The code that sets w and h must also size px to w * h.
struct Canvas {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
  void Fill(int x0, int y0, int x1, int y1, std::uint8_t v) {
    // The range is half-open, x1 and y1 excluded. Clipping to the sheet lets callers pass boxes
    // that stick out, and an empty or reversed range paints nothing.
    x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(w, x1), y1 = std::min(h, y1);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px[static_cast<size_t>(y) * w + x] = v;
  }
};

// Owns the FreeType library and the faces opened from it. faces[i] and names[i] describe the same
// font, so both must grow together. Faces are released before the library they came from.
struct Fonts {
  FT_Library lib = nullptr;
  std::vector<FT_Face> faces;
  std::vector<std::string> names;
  ~Fonts() {
    for (FT_Face f : faces) FT_Done_Face(f);
    if (lib) FT_Done_FreeType(lib);
  }
};

// Opens the candidate fonts in a fixed order and answers false with a message when none could be
// opened. The pages pick a font by its index in that order, so the same seed gives another page
// when the set of fonts differs.
bool LoadFonts(Fonts& fonts, std::string* error) {
  if (FT_Init_FreeType(&fonts.lib)) {
    *error = "FreeType did not start";
    return false;
  }
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  // A non-empty variable replaces the built-in list altogether; an empty one counts as unset.
  if (const char* dir = std::getenv("VKIP_PAGEGEN_FONTS"); dir && *dir) {
    std::error_code ec;
    std::vector<std::string> found;
    // With the error_code form a missing folder gives no entries instead of an exception, which
    // ends in the "no font found" message below.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string ext = e.path().extension().string();
      if (ext == ".ttf" || ext == ".otf") found.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting keeps the font indices the same from run to run.
    std::sort(found.begin(), found.end());
    candidates = found;
  } else {
    candidates = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                  "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                  "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                  "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                  "/usr/share/fonts/opentype/ocr-b/OCRB.otf"};
  }
  for (const std::string& path : candidates) {
    std::error_code ec;
    // Missing or unreadable candidates are passed over, so a partly installed list still works as
    // long as one font opens.
    if (!fs::is_regular_file(path, ec)) continue;
    FT_Face face = nullptr;
    if (FT_New_Face(fonts.lib, path.c_str(), 0, &face) == 0) {
      fonts.faces.push_back(face);
      fonts.names.push_back(fs::path(path).filename().string());
    }
  }
  if (fonts.faces.empty()) {
    *error = "no font found (install fonts-dejavu-core, or set VKIP_PAGEGEN_FONTS to a folder of .ttf/.otf files)";
    return false;
  }
  return true;
}

// Draws `text` with its baseline at y from x; returns the ink box (the
// pixels it made darker than mid-grey) and the advance.
Box DrawText(Canvas& c, FT_Face face, int pixelSize, int x, int baseline, const std::string& text, int* advance,
             std::uint8_t ink = kInk) {
  // The size is state of the shared face and may have been changed by the previous call, so it is
  // set again before measuring or drawing.
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
  // The box starts inside out, so the first dark pixel sets all four edges; x1 still at -1 means
  // that no pixel was dark.
  int x0 = c.w, y0 = c.h, x1 = -1, y1 = -1;
  int pen = x;
  // The byte is taken as unsigned so that values above 127 do not turn into huge character codes.
  // Each byte is looked up as one character, which means multi-byte text is not decoded.
  for (unsigned char ch : text) {
    // A character that cannot be loaded is skipped without moving the pen. TextWidth does the
    // same, so the measured and the drawn width agree.
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER)) continue;
    FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // bitmap_top counts upwards from the baseline while rows count downwards, hence the
    // subtraction.
    int left = pen + g->bitmap_left, top = baseline - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      int y = top + static_cast<int>(r);
      if (y < 0 || y >= c.h) continue;
      for (unsigned col = 0; col < bm.width; ++col) {
        int xx = left + static_cast<int>(col);
        if (xx < 0 || xx >= c.w) continue;
        unsigned a = bm.buffer[r * static_cast<unsigned>(bm.pitch) + col];
        if (!a) continue;
        std::uint8_t& p = c.px[static_cast<size_t>(y) * c.w + xx];
        // Blends ink over the paper by the coverage a, with 127 added for rounding. On white with
        // a = 128 and ink 15: (255 * 127 + 15 * 128 + 127) / 255 = 135, a grey edge pixel that
        // stays out of the ink box because it is not below 128.
        unsigned v = (p * (255 - a) + ink * a + 127) / 255;
        // Taking the darker value keeps text from lightening a rule or glyph that is already
        // there.
        p = static_cast<std::uint8_t>(std::min<unsigned>(p, v));
        if (p < 128) {
          x0 = std::min(x0, xx), y0 = std::min(y0, y), x1 = std::max(x1, xx), y1 = std::max(y1, y);
        }
      }
    }
    // The advance is in 1/64 pixel; the shift drops the fraction, so the pen moves by whole
    // pixels.
    pen += static_cast<int>(g->advance.x >> 6);
  }
  *advance = pen - x;
  // Spaces and clipped text end here with an empty box, which callers detect by testing the width.
  if (x1 < 0) return Box{};
  return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Adds up the same whole-pixel advances as DrawText without drawing, so a caller can test whether
// text fits before it touches the sheet. Leaves the face at this size.
int TextWidth(FT_Face face, int pixelSize, const std::string& text) {
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
  int w = 0;
  for (unsigned char ch : text)
    if (!FT_Load_Char(face, ch, FT_LOAD_DEFAULT)) w += static_cast<int>(face->glyph->advance.x >> 6);
  return w;
}

// Module matrix of a symbol, row major, true = dark.
struct Matrix {
  int w = 0, h = 0;
  std::vector<bool> on;
};

#ifdef PAGEGEN_HAVE_QRENCODE
// Version 0 lets libqrencode choose the size. The symbol uses error correction level M and 8-bit
// data; the text is passed as a C string and so ends at its first zero byte. Answers false when
// the encoder refuses, and then leaves m alone.
bool EncodeQr(const std::string& data, Matrix* m, int version = 0) {
  QRcode* q = QRcode_encodeString(data.c_str(), version, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!q) return false;
  m->w = m->h = q->width;
  m->on.resize(static_cast<size_t>(q->width) * q->width);
  // libqrencode keeps several flags in each module byte; the lowest bit is the dark one.
  for (int i = 0; i < q->width * q->width; ++i) m->on[i] = (q->data[i] & 1) != 0;
  QRcode_free(q);
  return true;
}
#endif

#ifdef PAGEGEN_HAVE_ZINT
// A Code 128 symbol rendered by the encoder at one pixel per module.
bool EncodeCode128(const std::string& data, int heightModules, Matrix* m) {
  zint_symbol* s = ZBarcode_Create();
  if (!s) return false;
  s->symbology = BARCODE_CODE128;
  s->show_hrt = 0;
  // Without quiet zone or border the matrix starts and ends on the symbol itself, so the box
  // recorded for it is the box of the bars.
  s->whitespace_width = 0;
  s->border_width = 0;
  s->height = static_cast<float>(heightModules);
  s->scale = 0.5f;  // one pixel per module in the raster
  // Zint answers below 5 are success or warnings, 5 and above are errors. The bitmap is tested as
  // well because it is read next.
  bool ok = ZBarcode_Encode_and_Buffer(s, reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<int>(data.size()), 0) < 5 && s->bitmap;
  if (ok) {
    m->w = s->bitmap_width;
    m->h = s->bitmap_height;
    m->on.resize(static_cast<size_t>(m->w) * m->h);
    // The bitmap has three bytes per pixel; black and white have equal channels, so the first one
    // decides.
    for (int i = 0; i < m->w * m->h; ++i) m->on[i] = s->bitmap[3 * i] < 128;
  }
  ZBarcode_Delete(s);
  return ok;
}
#endif

// Paints the dark modules and leaves the light ones as they are, so the sheet must be white there.
// A module at column 3 with moduleW 4 covers x + 12 up to, not including, x + 16.
void DrawMatrix(Canvas& c, const Matrix& m, int x, int y, int moduleW, int moduleH) {
  for (int r = 0; r < m.h; ++r)
    for (int q = 0; q < m.w; ++q)
      if (m.on[static_cast<size_t>(r) * m.w + q])
        c.Fill(x + q * moduleW, y + r * moduleH, x + (q + 1) * moduleW, y + (r + 1) * moduleH, 0);
}

// Sets the pixels whose centre lies within r of (cx, cy), with hard edges. The loops reach one
// pixel further than the radius to make up for the truncation, and the bounds test allows discs
// that run off the sheet.
void DrawDisc(Canvas& c, double cx, double cy, double r, std::uint8_t v) {
  for (int y = static_cast<int>(cy - r) - 1; y <= static_cast<int>(cy + r) + 1; ++y)
    for (int x = static_cast<int>(cx - r) - 1; x <= static_cast<int>(cx + r) + 1; ++x)
      if (x >= 0 && y >= 0 && x < c.w && y < c.h && (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
        c.px[static_cast<size_t>(y) * c.w + x] = v;
}

// The turn of the upright sheet onto the canvas.
struct Placement {
  // cosA and sinA must come from the same angle: Inverse uses the transposed rotation, which
  // undoes Forward only for a true rotation.
  double cosA = 1, sinA = 0;
  double cx = 0, cy = 0;    // sheet centre, upright
  double ccx = 0, ccy = 0;  // sheet centre on the canvas
  // Since y points down, the sign of sinA makes a positive angle turn counter-clockwise on screen.
  // At 90 degrees a point 10 right of the centre, (10, 0), lands at (0, -10), which is above it.
  Point Forward(double x, double y) const {
    double dx = x - cx, dy = y - cy;
    return Point{ccx + cosA * dx + sinA * dy, ccy - sinA * dx + cosA * dy};
  }
  Point Inverse(double x, double y) const {
    double dx = x - ccx, dy = y - ccy;
    return Point{cx + cosA * dx - sinA * dy, cy + sinA * dx + cosA * dy};
  }
};

// Records a sheet box in three ways: the box itself moved by the border, its four turned corners
// from the upright top left clockwise, and the upright rectangle around those corners. The corners
// may lie off the canvas; the bounds are cut to it.
Placed Place(const Placement& p, const Box& b, int canvasW, int canvasH) {
  Placed out;
  out.box = b;
  double xs[4] = {double(b.x), double(b.x + b.w), double(b.x + b.w), double(b.x)};
  double ys[4] = {double(b.y), double(b.y), double(b.y + b.h), double(b.y + b.h)};
  double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
  for (int i = 0; i < 4; ++i) {
    out.quad[i] = p.Forward(xs[i], ys[i]);
    minX = std::min(minX, out.quad[i].x), maxX = std::max(maxX, out.quad[i].x);
    minY = std::min(minY, out.quad[i].y), maxY = std::max(maxY, out.quad[i].y);
  }
  // Rounding outwards, down at the near edges and up at the far ones, makes the bounds take in the
  // pixels the turned box touches. Clamping keeps the size from going negative for a box that is
  // off the canvas.
  int x0 = std::clamp(static_cast<int>(std::floor(minX)), 0, canvasW);
  int y0 = std::clamp(static_cast<int>(std::floor(minY)), 0, canvasH);
  int x1 = std::clamp(static_cast<int>(std::ceil(maxX)), 0, canvasW);
  int y1 = std::clamp(static_cast<int>(std::ceil(maxY)), 0, canvasH);
  out.bounds = Box{x0, y0, x1 - x0, y1 - y0};
  // The upright box is given in canvas terms as if there were no skew.
  out.box.x += static_cast<int>(std::lround(p.ccx - p.cx));
  // The difference of the centres is just the border, since ccx is the left border plus half the
  // sheet: with a left border of 24, a box at x = 100 is reported at 124.
  out.box.y += static_cast<int>(std::lround(p.ccy - p.cy));
  return out;
}

// Turns the upright sheet by skewDeg about its centre onto a canvas with a
// dark border of border[4] pixels (left, top, right, bottom); sets the
// page's size and clean pixels and answers the placement.
Placement SheetOntoCanvas(const Canvas& sheet, double skewDeg, const int border[4], Page* page,
                          std::uint8_t outside = kBorderGrey) {
  const double a = skewDeg * kPi / 180.0;
  Placement pl;
  pl.cosA = std::cos(a), pl.sinA = std::sin(a);
  pl.cx = sheet.w / 2.0, pl.cy = sheet.h / 2.0;
  // Negative borders count as zero; otherwise the copy below would write outside the canvas.
  int bl = std::max(0, border[0]), bt = std::max(0, border[1]);
  int br = std::max(0, border[2]), bb = std::max(0, border[3]);
  // The canvas grows by the borders but not by the skew, so the corners of a turned sheet can be
  // cut off when the borders are narrow.
  page->width = sheet.w + bl + br;
  page->height = sheet.h + bt + bb;
  pl.ccx = bl + sheet.w / 2.0, pl.ccy = bt + sheet.h / 2.0;
  page->clean.assign(static_cast<size_t>(page->width) * page->height, outside);
  // Without skew the rows are copied as they are, which keeps the pixels exact and saves the
  // resampling.
  if (skewDeg == 0) {
    for (int yy = 0; yy < sheet.h; ++yy)
      std::copy_n(&sheet.px[static_cast<size_t>(yy) * sheet.w], sheet.w,
                  &page->clean[static_cast<size_t>(yy + bt) * page->width + bl]);
  } else {
    // Samples beyond the sheet read as the surroundings, so the turned paper edge blends smoothly
    // into them.
    auto at = [&](int x, int yy) -> double {
      if (x < 0 || yy < 0 || x >= sheet.w || yy >= sheet.h) return outside;
      return sheet.px[static_cast<size_t>(yy) * sheet.w + x];
    };
    for (int yy = 0; yy < page->height; ++yy)
      for (int x = 0; x < page->width; ++x) {
        // Goes from the canvas back to the sheet, so each canvas pixel gets exactly one value and
        // no holes appear. The 0.5 addresses the pixel's centre.
        Point s = pl.Inverse(x + 0.5, yy + 0.5);
        // Back from centre coordinates to sample indices: a point at 7.5 sits exactly on sample 7.
        double sx = s.x - 0.5, sy = s.y - 0.5;
        // floor, not a plain cast, because coordinates left of or above the sheet are negative:
        // -0.3 must give sample -1 with weight 0.7 for sample 0.
        int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
        double fx = sx - x0, fy = sy - y0;
        // Weights the four neighbours by nearness. With fx = 0.25 the left sample counts three
        // quarters and the right one a quarter; fy does the same between the two rows.
        double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                   (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        page->clean[static_cast<size_t>(yy) * page->width + x] = static_cast<std::uint8_t>(std::lround(v));
      }
  }
  return pl;
}

// Averages over a square of 2r + 1 pixels in two passes, rows into tmp and columns back into img,
// so the cost does not grow with the square's area. Beyond the image its edge pixels are repeated.
// A radius of zero or less changes nothing.
void BoxBlur(std::vector<std::uint8_t>& img, int w, int h, int r) {
  if (r <= 0) return;
  std::vector<std::uint8_t> tmp(img.size());
  int n = 2 * r + 1;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = &img[static_cast<size_t>(y) * w];
    std::uint8_t* dst = &tmp[static_cast<size_t>(y) * w];
    int sum = 0;
    // The first window hangs over the left edge, so the first pixel is counted again: r = 1 starts
    // with src[0] + src[0] + src[1].
    for (int k = -r; k <= r; ++k) sum += src[std::clamp(k, 0, w - 1)];
    for (int x = 0; x < w; ++x) {
      dst[x] = static_cast<std::uint8_t>((sum + n / 2) / n);
      // Slides the window by one pixel. With r = 1 at x = 0 it adds src[2] and takes off src[0],
      // the repeated one, leaving src[0] + src[1] + src[2]. The clamping must match that of the
      // starting sum, or the sum drifts.
      sum += src[std::min(x + r + 1, w - 1)] - src[std::max(x - r, 0)];
    }
  }
  // Reads tmp and writes img, so a column's averages are not fed back into its own window.
  for (int x = 0; x < w; ++x) {
    int sum = 0;
    for (int k = -r; k <= r; ++k) sum += tmp[static_cast<size_t>(std::clamp(k, 0, h - 1)) * w + x];
    for (int y = 0; y < h; ++y) {
      img[static_cast<size_t>(y) * w + x] = static_cast<std::uint8_t>((sum + n / 2) / n);
      sum += tmp[static_cast<size_t>(std::min(y + r + 1, h - 1)) * w + x] - tmp[static_cast<size_t>(std::max(y - r, 0)) * w + x];
    }
  }
}

// Protects quotes and backslashes for the JSON. Control characters pass through unchanged, so
// strings given to it must not contain them.
std::string Escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

void PutBox(std::ostringstream& o, const char* key, const Box& b) {
  o << "\"" << key << "\":[" << b.x << "," << b.y << "," << b.w << "," << b.h << "]";
}

// Writes members without the surrounding braces or a trailing comma, so that callers can add their
// own members to the same object.
void PutPlaced(std::ostringstream& o, const Placed& p) {
  PutBox(o, "box", p.box);
  o << ",\"quad\":[";
  char buf[64];
  for (int i = 0; i < 4; ++i) {
    // The comma goes before each corner except the first, which keeps the list valid JSON.
    std::snprintf(buf, sizeof buf, "%s[%.2f,%.2f]", i ? "," : "", p.quad[i].x, p.quad[i].y);
    o << buf;
  }
  o << "],";
  PutBox(o, "bounds", p.bounds);
}

}  // namespace

// Fixed when the program is built. Where it answers false, Render leaves out the QR code and
// EncodeQrModules fails.
bool HaveQr() {
#ifdef PAGEGEN_HAVE_QRENCODE
  return true;
#else
  return false;
#endif
}

bool HaveCode128() {
#ifdef PAGEGEN_HAVE_ZINT
  return true;
#else
  return false;
#endif
}

bool EncodeQrModules(const std::string& data, int version, std::vector<bool>* on, int* width) {
#ifdef PAGEGEN_HAVE_QRENCODE
  Matrix m;
  // A symbol of version v is 17 + 4v modules wide, for example 21 for 1 and 25 for 2. The width is
  // compared because the encoder may answer with another version than the one asked for when the
  // data needs it. On failure the outputs are left as they were.
  if (!EncodeQr(data, &m, version) || (version > 0 && m.w != 17 + 4 * version)) return false;
  *on = std::move(m.on);
  *width = m.w;
  return true;
#else
  (void)data, (void)version, (void)on, (void)width;
  return false;
#endif
}

bool EncodeCode128Modules(const std::string& data, std::vector<bool>* on, int* width) {
#ifdef PAGEGEN_HAVE_ZINT
  Matrix m;
  if (!EncodeCode128(data, 1, &m) || m.h < 1) return false;
  // The bars are the same in all rows of a linear code, so the first row describes the whole
  // symbol.
  on->assign(m.on.begin(), m.on.begin() + m.w);
  *width = m.w;
  return true;
#else
  (void)data, (void)on, (void)width;
  return false;
#endif
}

Options RandomOptions(std::uint32_t seed, int dpi) {
  // Starts from a changed seed because Render starts from the plain one; the options and the
  // layout thus do not share one series of draws. The order of the draws below is part of what a
  // seed means.
  Rng rng(seed ^ 0xA5A5u);
  Options o;
  o.seed = seed;
  o.dpi = dpi;
  // Between -5 and 5 degrees, rounded to two decimals: a draw of 0.1234 gives -3.766 and so -3.77.
  // The ground truth prints four decimals and therefore states the angle exactly.
  o.skewDeg = std::round((rng.Uniform() * 10.0 - 5.0) * 100.0) / 100.0;
  // 300 dpi gives 12 pixels; the lower limit keeps low resolutions from getting zero.
  int mm = std::max(1, dpi / 25);  // about a millimetre
  for (int& b : o.border) b = rng.Range(0, 8) * mm;
  // Gives 0, 2 or 4, the counts that Render understands.
  o.holes = rng.Range(0, 2) * 2;
  o.table = rng.Range(0, 3) != 0;
  o.codes = true;
  o.illumination = 0.2 + 0.4 * rng.Uniform();
  o.noiseSigma = 4 + 16 * rng.Uniform();
  o.blurRadius = rng.Range(0, 2);
  return o;
}

// Draws text into the caller's pixels one character at a time, with extra spacing between them,
// and collects an ink box per visible character when glyphs is given. pixels must hold width *
// height bytes. The font is opened and closed on each call. A failure returns before the pixels
// are touched.
bool DrawString(std::vector<std::uint8_t>& pixels, int width, int height, const std::string& fontPath,
                int pixelSize, int x, int baseline, const std::string& text, std::uint8_t ink, int spacing,
                std::vector<Box>* glyphs, std::string* error) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) {
    *error = "FreeType did not start";
    return false;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(lib, fontPath.c_str(), 0, &face)) {
    FT_Done_FreeType(lib);
    *error = "font not found: " + fontPath;
    return false;
  }
  Canvas c;
  c.w = width;
  c.h = height;
  // Lends the caller's pixels to the canvas without a copy. Between this swap and the one after
  // the loop there must be no early return, or the caller is left with an empty vector.
  c.px.swap(pixels);
  int pen = x;
  for (char ch : text) {
    int advance = 0;
    const Box b = DrawText(c, face, pixelSize, pen, baseline, std::string(1, ch), &advance, ink);
    // Spaces leave no ink and get no box, so the boxes can be fewer than the characters of the
    // text.
    if (glyphs && b.w > 0) glyphs->push_back(b);
    pen += advance + spacing;
  }
  c.px.swap(pixels);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return true;
}

// Draws an upright sheet first, remembering the boxes of what it draws, then turns it onto the
// canvas and converts the boxes with the same placement. The degraded copy is made last from the
// finished clean page, so both images share one ground truth.
bool Render(const Options& opt, Page* page, std::string* error) {
  std::string dummy;
  // Callers may pass no error string; pointing at a local one saves the null tests further down.
  if (!error) error = &dummy;
  if (opt.dpi < 30 || opt.dpi > 1200 || opt.widthMm <= 10 || opt.heightMm <= 10) {
    *error = "resolution or paper size out of range";
    return false;
  }
  Fonts fonts;
  if (!LoadFonts(fonts, error)) return false;

  // Layout, words and code contents draw from this one generator in turn. Inserting, removing or
  // moving a draw therefore changes what follows it on the page for the same seed.
  Rng rng(opt.seed);
  // Pixels per millimetre: 11.81 at 300 dpi, which makes a 210 by 297 mm sheet 2480 by 3508
  // pixels.
  const double mm = opt.dpi / 25.4;
  Canvas sheet;
  sheet.w = static_cast<int>(std::lround(opt.widthMm * mm));
  sheet.h = static_cast<int>(std::lround(opt.heightMm * mm));
  sheet.px.assign(static_cast<size_t>(sheet.w) * sheet.h, 255);

  *page = Page{};
  page->options = opt;
  // The text stays clear of the left 25 mm, where the hole punches go, and of the lowest 45 mm,
  // where the barcodes stand.
  const int left = static_cast<int>(25 * mm), right = sheet.w - static_cast<int>(20 * mm);
  const int top = static_cast<int>(20 * mm), bottom = sheet.h - static_cast<int>(45 * mm);
  // A point is 1/72 inch: 9 points at 300 dpi are 37.5, rounded to 38 pixels. Sizes do not fall
  // below 6 pixels at low resolutions.
  auto pt = [&](double points) { return std::max(6, static_cast<int>(std::lround(points * opt.dpi / 72.0))); };

  // Text lines, collected upright first and placed once the skew is known.
  struct Upright {
    Box box;
    std::string text;
    int face, size;
  };
  std::vector<Upright> lines;
  std::vector<std::pair<Box, Cell>> cells;
  Box tableBox;
  int tableRows = 0, tableCols = 0, rule = 0;

  // Fills one line with random words until the next would exceed maxW or 40 are placed, draws it
  // and keeps its upright box. The caller moves the baseline on.
  auto writeLine = [&](int face, int size, int baseline, int x, int maxW) {
    std::string text;
    int used = 0, space = TextWidth(fonts.faces[face], size, " ");
    for (int i = 0; i < 40; ++i) {
      std::string w = kWords[rng.Range(0, kWordCount - 1)];
      int ww = TextWidth(fonts.faces[face], size, w);
      // A space counts only between words: with spaces of 10, words of 50 and 60 use 120. The word
      // that does not fit is dropped, though its draw has been spent.
      if (used + (text.empty() ? 0 : space) + ww > maxW) break;
      used += (text.empty() ? 0 : space) + ww;
      text += (text.empty() ? "" : " ") + w;
    }
    if (text.empty()) return;
    int adv = 0;
    Box b = DrawText(sheet, fonts.faces[face], size, x, baseline, text, &adv);
    // The face is kept as an index, so the font name can be looked up when the line is recorded on
    // the page.
    if (b.w > 0) lines.push_back({b, text, face, size});
  };

  int y = top;
  // Heading.
  {
    int face = rng.Range(0, static_cast<int>(fonts.faces.size()) - 1), size = pt(16 + rng.Range(0, 6));
    // The baseline lies one text size below the top, which leaves room for the capitals; the same
    // step after the line sets it apart from the body.
    y += size;
    writeLine(face, size, y, left, (right - left) * 2 / 3);
    y += size;
  }
  // The table takes the place of the second, third or fourth paragraph. -1 matches no paragraph,
  // since para starts at 0.
  const int tableAt = opt.table ? rng.Range(1, 3) : -1;
  for (int para = 0; y < bottom; ++para) {
    if (para == tableAt) {
      tableRows = rng.Range(3, 6);
      tableCols = rng.Range(2, 5);
      rule = std::max(1, static_cast<int>(std::lround(0.3 * mm)));
      // The height includes the closing rule at the bottom. At 300 dpi the size is 38, rows are 76
      // high and a rule is 4, so five rows take 384 pixels.
      int size = pt(9), rowH = size * 2, tw = right - left, th = rowH * tableRows + rule;
      if (y + th + size >= bottom) break;
      tableBox = Box{left, y, tw, th};
      int face = 0;
      std::vector<int> xs(tableCols + 1);
      // Spreads the rules so that the last one ends flush with the table's right edge. For tw =
      // 2000, rule = 4 and three columns they start at 0, 665, 1330 and 1996 from the left;
      // integer division lets the widths differ by a pixel.
      for (int c = 0; c <= tableCols; ++c) xs[c] = left + (tw - rule) * c / tableCols;
      for (int r = 0; r <= tableRows; ++r) sheet.Fill(left, y + r * rowH, left + tw, y + r * rowH + rule, 0);
      for (int c = 0; c <= tableCols; ++c) sheet.Fill(xs[c], y, xs[c] + rule, y + th, 0);
      for (int r = 0; r < tableRows; ++r)
        for (int c = 0; c < tableCols; ++c) {
          Cell cell;
          cell.row = r, cell.col = c;
          // The cell between its rules: it starts after the left and upper rule and ends where the
          // next rule begins.
          Box inner{xs[c] + rule, y + r * rowH + rule, xs[c + 1] - xs[c] - rule, rowH - rule};
          // About a quarter of the cells stay empty. A word too wide for its cell is left out as
          // well, and the recorded text stays empty to match.
          if (rng.Range(0, 3) != 0) {
            std::string w = kWords[rng.Range(0, kWordCount - 1)];
            if (TextWidth(fonts.faces[face], size, w) < inner.w - 2 * rule) {
              int adv = 0;
              // The baseline sits two thirds down the cell, which puts the text near its middle.
              DrawText(sheet, fonts.faces[face], size, inner.x + rule * 2, inner.y + inner.h * 2 / 3, w, &adv);
              cell.text = w;
            }
          }
          cells.push_back({inner, cell});
        }
      y += th + size * 2;
      continue;
    }
    int face = rng.Range(0, static_cast<int>(fonts.faces.size()) - 1);
    int size = pt(9 + rng.Range(0, 4));
    int lineH = size * 3 / 2;
    int count = rng.Range(3, 8);
    for (int i = 0; i < count && y + lineH < bottom; ++i) {
      y += lineH;
      // The last line of a paragraph is cut to 30 to 90 percent of the width, like a natural
      // paragraph end.
      int maxW = (i == count - 1) ? (right - left) * rng.Range(3, 9) / 10 : right - left;
      writeLine(face, size, y, left, maxW);
    }
    // Leaves a blank line after the paragraph. It also moves y on when no line fitted, so the
    // outer loop ends.
    y += lineH;
  }

  // Barcodes in the bottom band: Code 128 at the left, QR at the right.
  struct UprightCode {
    Box box;
    std::string kind, data;
    int module;
  };
  std::vector<UprightCode> codes;
  // The codes come after the text has been laid out, so turning them off, or building without an
  // encoder, does not change the lines or the table of a seed.
  if (opt.codes) {
    int band = sheet.h - static_cast<int>(40 * mm);
#ifdef PAGEGEN_HAVE_ZINT
    {
      std::string data = "VK" + std::to_string(opt.seed) + "-" + std::to_string(rng.Range(1000, 9999));
      int module = std::max(1, static_cast<int>(std::lround(0.3 * mm)));
      Matrix m;
      if (EncodeCode128(data, 40, &m)) {
        int hPx = static_cast<int>(12 * mm);
        // Scales the rows of the encoder's image to about 12 mm together. At 300 dpi that is 141
        // pixels, so an image 40 rows high gets 3 pixels a row.
        int rowH = std::max(1, hPx / std::max(1, m.h));
        DrawMatrix(sheet, m, left, band, module, rowH);
        codes.push_back({Box{left, band, m.w * module, m.h * rowH}, "code128", data, module});
      }
    }
#endif
#ifdef PAGEGEN_HAVE_QRENCODE
    {
      std::string data = "vkipcore page " + std::to_string(opt.seed) + " " + kWords[rng.Range(0, kWordCount - 1)];
      int module = std::max(1, static_cast<int>(std::lround(0.5 * mm)));
      Matrix m;
      if (EncodeQr(data, &m)) {
        // The width is known only after encoding, so the left edge is worked back from the right
        // margin.
        int x = right - m.w * module;
        DrawMatrix(sheet, m, x, band, module, module);
        codes.push_back({Box{x, band, m.w * module, m.h * module}, "qr", data, module});
      }
    }
#endif
  }

  // Hole punches: 6 mm across, 12 mm from the left edge, 80 mm apart.
  std::vector<Point> holes;
  // Other counts than 2 and 4 give no holes.
  if (opt.holes == 2 || opt.holes == 4) {
    double cy = sheet.h / 2.0;
    std::vector<double> offsets = opt.holes == 2 ? std::vector<double>{-40, 40} : std::vector<double>{-120, -40, 40, 120};
    for (double off : offsets) {
      Point c{12 * mm, cy + off * mm};
      // A hole that would cross the upper or lower edge is left out, so recorded holes are
      // complete discs on the upright sheet.
      if (c.y - 3 * mm < 0 || c.y + 3 * mm > sheet.h) continue;
      // Painted in the grey of the scanner border, as if the background showed through the paper.
      DrawDisc(sheet, c.x, c.y, 3 * mm, kBorderGrey);
      holes.push_back(c);
    }
  }

  // The sheet onto the canvas.
  const Placement pl = SheetOntoCanvas(sheet, opt.skewDeg, opt.border, page);
  page->paper = Place(pl, Box{0, 0, sheet.w, sheet.h}, page->width, page->height);
  for (const Upright& l : lines) {
    TextLine t;
    t.where = Place(pl, l.box, page->width, page->height);
    t.text = l.text;
    t.font = fonts.names[l.face];
    t.pixelSize = l.size;
    page->lines.push_back(t);
  }
  if (tableRows > 0) {
    Table t;
    t.where = Place(pl, tableBox, page->width, page->height);
    t.rows = tableRows, t.cols = tableCols, t.rule = rule;
    for (auto& [box, cell] : cells) {
      // Until now the cells held just row, column and text; their place could not be filled in
      // before the skew was applied.
      cell.where = Place(pl, box, page->width, page->height);
      t.cells.push_back(cell);
    }
    page->tables.push_back(t);
  }
  for (const UprightCode& c : codes) {
    Code k;
    k.where = Place(pl, c.box, page->width, page->height);
    k.kind = c.kind, k.data = c.data, k.module = c.module;
    page->codes.push_back(k);
  }
  // Turning moves the centre but does not change the radius.
  for (const Point& h : holes) page->holes.push_back(Hole{pl.Forward(h.x, h.y), 3 * mm});

  // The degraded copy: light falling off from a corner, blur, then sensor noise.
  Rng drng(opt.seed * 2654435761u + 17u);
  page->degraded = page->clean;
  double lx = drng.Uniform() * page->width, ly = drng.Uniform() * page->height;
  // The page diagonal is the greatest distance two of its points can have, so d stays between 0
  // and 1.
  double far = std::hypot(static_cast<double>(page->width), static_cast<double>(page->height));
  for (int yy = 0; yy < page->height; ++yy)
    for (int x = 0; x < page->width; ++x) {
      double d = std::hypot(x - lx, yy - ly) / far;
      // Brightness falls in proportion to the distance from the light. With illumination 0.4,
      // halfway along the diagonal gives 1 - 0.4 * 0.5 = 0.8, and white 255 becomes 204.
      double f = 1.0 - std::clamp(opt.illumination, 0.0, 1.0) * d;
      std::uint8_t& p = page->degraded[static_cast<size_t>(yy) * page->width + x];
      p = static_cast<std::uint8_t>(std::lround(p * f));
    }
  BoxBlur(page->degraded, page->width, page->height, opt.blurRadius);
  // Noise comes after the blur so that it stays independent from pixel to pixel. Clamping matters:
  // a white pixel plus noise would otherwise wrap round to black.
  if (opt.noiseSigma > 0)
    for (std::uint8_t& p : page->degraded)
      p = static_cast<std::uint8_t>(std::clamp(static_cast<long>(std::lround(p + opt.noiseSigma * drng.Normal())), 0L, 255L));
  return true;
}

GridFormOptions RandomGridFormOptions(std::uint32_t seed, int dpi) {
  Rng rng(seed ^ 0x6A09E667u);
  GridFormOptions o;
  o.seed = seed;
  o.dpi = dpi;
  o.tables = rng.Range(1, 3);
  o.breaks = rng.Range(0, 2);
  return o;
}

// Draws ruled grids with known rule positions, optional gaps in the rules and optional text. Boxes
// are first stored upright in the page's tables and replaced by their turned forms at the end.
// When it answers false the page may be half filled.
bool RenderGridForm(const GridFormOptions& opt, Page* page, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  if (opt.dpi < 30 || opt.dpi > 1200 || opt.minRule < 1 || opt.maxRule < opt.minRule) {
    *error = "resolution or rule thickness out of range";
    return false;
  }
  Fonts fonts;
  // Fonts are loaded only when text is wanted, so a page of bare grids needs none. Code that
  // touches fonts.faces must stay behind cellText or bodyText.
  const bool text = opt.cellText || opt.bodyText;
  if (text && !LoadFonts(fonts, error)) return false;
  Rng rng(opt.seed * 747796405u + 2891336453u);
  const double mm = opt.dpi / 25.4;
  Canvas sheet;
  sheet.w = opt.width > 0 ? opt.width : static_cast<int>(std::lround(210 * mm));
  sheet.h = opt.height > 0 ? opt.height : static_cast<int>(std::lround(297 * mm));
  sheet.px.assign(static_cast<size_t>(sheet.w) * sheet.h, 255);
  *page = Page{};
  page->options.seed = opt.seed;
  page->options.dpi = opt.dpi;
  page->options.skewDeg = opt.skewDeg;
  page->options.table = true;
  page->options.codes = false;
  // The degraded copy of this page is a plain copy, so the ground truth must report no
  // degradation.
  page->options.noiseSigma = 0;
  page->options.blurRadius = 0;
  page->options.illumination = 0;
  auto pt = [&](double points) { return std::max(6, static_cast<int>(std::lround(points * opt.dpi / 72.0))); };
  const int size = pt(9);
  const int face = 0;

  struct UprightLine {
    Box box;
    std::string text;
    int size;
  };
  std::vector<UprightLine> lines;
  // Writes up to count lines below y between x0 and x1 and answers a position below them. Stops
  // early near the sheet's lower edge.
  auto bodyLines = [&](int y, int count, int x0, int x1) {
    const int lineH = size * 3 / 2;
    for (int i = 0; i < count; ++i) {
      y += lineH;
      if (y + lineH >= sheet.h) break;
      std::string t;
      int used = 0;
      const int space = TextWidth(fonts.faces[face], size, " ");
      for (int k = 0; k < 30; ++k) {
        std::string w = kWords[rng.Range(0, kWordCount - 1)];
        const int ww = TextWidth(fonts.faces[face], size, w);
        if (used + space + ww > x1 - x0) break;
        used += (t.empty() ? 0 : space) + ww;
        t += (t.empty() ? "" : " ") + w;
      }
      int adv = 0;
      const Box b = DrawText(sheet, fonts.faces[face], size, x0, y, t, &adv);
      if (b.w > 0) lines.push_back({b, t, size});
    }
    return y + lineH;
  };

  // The grids: explicit ones as given, else random ones stacked down the
  // page with body text between them.
  std::vector<GridSpec> grids = opt.grids;
  const int left = static_cast<int>(20 * mm), right = sheet.w - static_cast<int>(20 * mm);
  int y = static_cast<int>(15 * mm);
  // Must be noted before the loop below adds grids; it later decides about uneven columns and
  // where body text goes.
  const bool random = grids.empty();
  if (random) {
    const int tables = std::clamp(opt.tables, 1, 3);
    // The sheet between the upper and lower 15 mm margins is shared out equally, so stacked grids
    // cannot run into each other.
    const int band = (sheet.h - 2 * y) / tables;
    for (int t = 0; t < tables; ++t) {
      const int top = y + t * band;
      const int textRows = opt.bodyText ? rng.Range(1, 3) : 0;
      GridSpec g;
      g.rule = rng.Range(opt.minRule, opt.maxRule);
      g.rows = rng.Range(2, 8);
      g.cols = rng.Range(2, 6);
      const int rowH = static_cast<int>(mm * (5 + rng.Range(0, 50) / 10.0));
      const int avail = band - textRows * size * 3 / 2 - 2 * size;
      // Cuts the rows to what the band can hold. With three tables at 300 dpi a band is 1051
      // pixels; three text rows take 171 and the spacing 76, which leaves 804, or six rows of 118.
      g.rows = std::max(1, std::min(g.rows, avail / std::max(1, rowH)));
      const int width = (right - left) * rng.Range(60, 100) / 100;
      // The grid is shifted sideways by part of the width it does not use. Its height counts one
      // closing rule on top of the rows.
      g.area = Box{left + rng.Range(0, right - left - width), top + textRows * size * 3 / 2 + size, width,
                   rowH * g.rows + g.rule};
      if (opt.bodyText) bodyLines(top, textRows, left, right);
      grids.push_back(g);
    }
  }

  for (const GridSpec& g : grids) {
    // Explicit grids come from the caller and are checked here: a grid must lie on the sheet, and
    // its cells need on average at least two pixels beside a rule.
    if (g.rows < 1 || g.cols < 1 || g.rule < 1 || g.area.x < 0 || g.area.y < 0 || g.area.x + g.area.w > sheet.w ||
        g.area.y + g.area.h > sheet.h || g.area.w < g.cols * (g.rule + 2) || g.area.h < g.rows * (g.rule + 2)) {
      *error = "a grid does not fit the page";
      return false;
    }
    Table t;
    t.rows = g.rows;
    t.cols = g.cols;
    t.rule = g.rule;
    // Column widths vary around the mean for random grids.
    std::vector<int> xs(g.cols + 1), ys(g.rows + 1);
    // The span from the first rule's start to the last rule's start; leaving out one rule keeps
    // the closing one within the area.
    const int innerW = g.area.w - g.rule, innerH = g.area.h - g.rule;
    std::vector<double> weights(g.cols, 1.0);
    if (random)
      for (double& w : weights) w = 0.6 + 0.8 * rng.Uniform();
    double sum = 0;
    for (double w : weights) sum += w;
    double acc = 0;
    for (int c = 0; c <= g.cols; ++c) {
      // Each start is computed from the running total, so rounding errors do not pile up. For
      // innerW = 900 and weights 0.6, 1.2 and 1.2 the starts are 0, 180, 540 and 900.
      xs[c] = g.area.x + static_cast<int>(std::lround(innerW * acc / sum));
      if (c < g.cols) acc += weights[c];
    }
    for (int r = 0; r <= g.rows; ++r) ys[r] = g.area.y + innerH * r / g.rows;
    // Rules, each with up to `breaks` short gaps away from the crossings.
    auto gapsFor = [&](int from, int to, const std::vector<int>& avoid) {
      std::vector<std::pair<int, int>> gaps;
      const int n = opt.breaks > 0 ? rng.Range(0, opt.breaks) : 0;
      for (int k = 0; k < n; ++k) {
        const int len = rng.Range(2, 6);
        const int at = rng.Range(from + 10, std::max(from + 10, to - 10 - len));
        bool clear = true;
        // Keeps a gap more than 8 pixels from the crossing rules. With a crossing at 300, a rule
        // of 4 and a gap of 6, it may start up to 285 or from 313. A gap that fails is dropped,
        // not drawn again, so a rule can have fewer gaps than n.
        for (int a : avoid) clear = clear && (at + len < a - 8 || at > a + g.rule + 8);
        if (clear) gaps.push_back({at, at + len});
      }
      return gaps;
    };
    const int x0 = xs[0], x1 = xs[g.cols] + g.rule, y0 = ys[0], y1 = ys[g.rows] + g.rule;
    for (int r = 0; r <= g.rows; ++r) {
      sheet.Fill(x0, ys[r], x1, ys[r] + g.rule, 0);
      // Gaps are made by painting white over the finished rule.
      for (auto [a, b] : gapsFor(x0, x1, xs)) sheet.Fill(a, ys[r], b, ys[r] + g.rule, 255);
    }
    for (int c = 0; c <= g.cols; ++c) {
      sheet.Fill(xs[c], y0, xs[c] + g.rule, y1, 0);
      for (auto [a, b] : gapsFor(y0, y1, ys)) sheet.Fill(xs[c], a, xs[c] + g.rule, b, 255);
    }
    // Crossings stay solid.
    for (int r = 0; r <= g.rows; ++r)
      for (int c = 0; c <= g.cols; ++c) sheet.Fill(xs[c], ys[r], xs[c] + g.rule, ys[r] + g.rule, 0);
    t.where.box = Box{x0, y0, x1 - x0, y1 - y0};
    // These rule starts stay in upright sheet coordinates; unlike the boxes they are not turned
    // later.
    t.xs = xs;
    t.ys = ys;
    for (int r = 0; r < g.rows; ++r)
      for (int c = 0; c < g.cols; ++c) {
        Cell cell;
        cell.row = r;
        cell.col = c;
        cell.where.box = Box{xs[c] + g.rule, ys[r] + g.rule, xs[c + 1] - xs[c] - g.rule, ys[r + 1] - ys[r] - g.rule};
        // The grid box runs from one rule's start to the next rule's start, so neighbours meet
        // without a space, while the box above is the white inside alone.
        cell.grid.box = Box{xs[c], ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r]};
        const Box& in = cell.where.box;
        if (opt.cellText && rng.Range(0, 4) != 0) {
          std::string w = kWords[rng.Range(0, kWordCount - 1)];
          const int tw = TextWidth(fonts.faces[face], size, w);
          // Text needs a margin of one text size at either side and a cell more than two sizes
          // high, or the cell stays empty.
          if (tw < in.w - 2 * size && size * 2 < in.h) {
            int adv = 0;
            DrawText(sheet, fonts.faces[face], size, in.x + size, in.y + (in.h + size * 2 / 3) / 2, w, &adv);
            cell.text = w;
          }
        }
        t.cells.push_back(cell);
      }
    page->tables.push_back(t);
  }
  if (!random && opt.bodyText) {
    // Text below the last grid, or at the top when there is no room.
    int below = 0;
    for (const GridSpec& g : grids) below = std::max(below, g.area.y + g.area.h);
    // Six text sizes must be free below the lowest grid; with less, no body text is drawn.
    if (below + size * 6 < sheet.h) bodyLines(below + size, 3, left, right);
  }

  const int noBorder[4] = {0, 0, 0, 0};
  // White surroundings and no border: the turned sheet shows no paper edge, so the grids are the
  // only dark lines apart from text.
  const Placement pl = SheetOntoCanvas(sheet, opt.skewDeg, noBorder, page, 255);
  page->paper = Place(pl, Box{0, 0, sheet.w, sheet.h}, page->width, page->height);
  for (Table& t : page->tables) {
    // Reads the upright box and replaces the whole entry with its turned form, so this must run
    // once per box.
    t.where = Place(pl, t.where.box, page->width, page->height);
    for (Cell& c : t.cells) {
      c.where = Place(pl, c.where.box, page->width, page->height);
      c.grid = Place(pl, c.grid.box, page->width, page->height);
    }
  }
  for (const UprightLine& l : lines) {
    TextLine t;
    t.where = Place(pl, l.box, page->width, page->height);
    t.text = l.text;
    t.font = text ? fonts.names[face] : "";
    t.pixelSize = l.size;
    page->lines.push_back(t);
  }
  page->degraded = page->clean;
  return true;
}

TextPageOptions RandomTextPageOptions(std::uint32_t seed, int dpi) {
  Rng rng(seed ^ 0xBB67AE85u);
  TextPageOptions o;
  o.seed = seed;
  o.dpi = dpi;
  o.columns = rng.Range(1, 3);
  o.picture = rng.Range(0, 4) != 0;
  return o;
}

// Sets a page in one to three columns with a heading, paragraphs, an optional dithered picture and
// a page number, and records lines, paragraph blocks, pictures and small marks separately. The
// page is not skewed, so the boxes keep their drawn positions.
bool RenderTextPage(const TextPageOptions& opt, Page* page, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  if (opt.dpi < 30 || opt.dpi > 1200 || opt.columns < 1 || opt.columns > 3) {
    *error = "resolution or columns out of range";
    return false;
  }
  Fonts fonts;
  if (!LoadFonts(fonts, error)) return false;
  Rng rng(opt.seed * 2654435761u + 97u);
  const double mm = opt.dpi / 25.4;
  Canvas sheet;
  sheet.w = static_cast<int>(std::lround(210 * mm));
  sheet.h = static_cast<int>(std::lround(297 * mm));
  sheet.px.assign(static_cast<size_t>(sheet.w) * sheet.h, 255);
  *page = Page{};
  page->options.seed = opt.seed;
  page->options.dpi = opt.dpi;
  page->options.table = false;
  page->options.codes = false;
  page->options.noiseSigma = 0;
  page->options.blurRadius = 0;
  page->options.illumination = 0;
  auto pt = [&](double points) { return std::max(6, static_cast<int>(std::lround(points * opt.dpi / 72.0))); };
  const int face = 0;
  const int left = static_cast<int>(20 * mm), right = sheet.w - static_cast<int>(20 * mm);
  const int top = static_cast<int>(20 * mm), bottom = sheet.h - static_cast<int>(30 * mm);
  const int gutter = opt.gutter > 0 ? opt.gutter : static_cast<int>(8 * mm);
  // column is the text column from 0, or -1 for the heading and the caption, which belong to no
  // column's running text.
  struct Upright {
    Box box;
    std::string text;
    int size, column;
  };
  std::vector<Upright> lines;
  std::vector<Box> blocks, pictures, marks;
  // Draws one line of random words and answers its ink box. It adds to lines exactly when that box
  // is not empty; the drop cap code relies on this when it changes lines.back().
  auto line = [&](int x, int baseline, int maxW, int size, int column, bool full) {
    std::string t;
    int used = 0;
    const int space = TextWidth(fonts.faces[face], size, " ");
    for (int k = 0; k < 40; ++k) {
      std::string w = kWords[rng.Range(0, kWordCount - 1)];
      const int ww = TextWidth(fonts.faces[face], size, w);
      if (used + (t.empty() ? 0 : space) + ww > maxW) break;
      used += (t.empty() ? 0 : space) + ww;
      t += (t.empty() ? "" : " ") + w;
      // A line that need not be full may stop at random once it is past half the width, which
      // gives ragged paragraph ends.
      if (!full && used > maxW / 2 && rng.Range(0, 2) == 0) break;
    }
    int adv = 0;
    Box b = DrawText(sheet, fonts.faces[face], size, x, baseline, t, &adv);
    if (opt.mixedSizes && b.w > 0 && rng.Range(0, 2) == 0) {
      // A word in larger type on the same baseline, or a superscript
      // raised by 0.4 of the size, when it fits the line's width.
      const bool superscript = rng.Range(0, 1) == 0;
      // A text size of 38 gives a superscript of 22 or a larger word of 57.
      const int extra = superscript ? std::max(6, size * 3 / 5) : size * 3 / 2;
      const std::string w = superscript ? std::to_string(rng.Range(1, 9)) : kWords[rng.Range(0, kWordCount - 1)];
      const int gap = superscript ? size / 10 : TextWidth(fonts.faces[face], size, " ");
      // Measured before drawing, since ink cannot be taken back from the sheet. An addition that
      // would pass maxW is left out.
      if (adv + gap + TextWidth(fonts.faces[face], extra, w) <= maxW) {
        int extraAdv = 0;
        const Box e = DrawText(sheet, fonts.faces[face], extra, x + adv + gap, baseline - (superscript ? size * 2 / 5 : 0),
                               w, &extraAdv);
        if (e.w > 0) {
          const int x0 = std::min(b.x, e.x), y0 = std::min(b.y, e.y);
          const int x1 = std::max(b.x + b.w, e.x + e.w), y1 = std::max(b.y + b.h, e.y + e.h);
          b = Box{x0, y0, x1 - x0, y1 - y0};
          // The mark "^" tells a raised number from a word that follows after a space.
          t += (superscript ? "^" : " ") + w;
        }
      }
    }
    if (b.w > 0) lines.push_back({b, t, size, column});
    return b;
  };
  auto unite = [](Box a, const Box& b) {
    // An empty first box is replaced, which lets a block start out empty. The second box must not
    // be empty; the callers test its width first.
    if (a.w == 0) return b;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return Box{x0, y0, x1 - x0, y1 - y0};
  };
  // The heading across the columns.
  int y = top;
  {
    const int size = pt(18 + rng.Range(0, 4));
    y += size;
    line(left, y, (right - left) * 2 / 3, size, -1, false);
    y += size;
  }
  // What the gutters leave is shared equally: at 300 dpi three columns have (2008 - 2 * 94) / 3 =
  // 606 pixels each.
  const int colW = (right - left - (opt.columns - 1) * gutter) / opt.columns;
  const int pictureColumn = opt.picture ? rng.Range(0, opt.columns - 1) : -1;
  for (int c = 0; c < opt.columns; ++c) {
    const int x0 = left + c * (colW + gutter);
    int cy = y + pt(8);
    bool pictureDone = false;
    for (int para = 0; cy < bottom; ++para) {
      // The picture follows the first paragraph of its column and uses up that turn of the loop,
      // whether or not there was room for it.
      if (c == pictureColumn && !pictureDone && para == 1) {
        // A dithered gradient, then its caption.
        const int ph = std::min(static_cast<int>(60 * mm), bottom - cy - pt(20));
        // Near the foot of the column the height is cut to what is left; a picture of 20 mm or
        // less is dropped.
        if (ph > 20 * mm) {
          const Box pic{x0, cy, colW, ph};
          for (int yy = pic.y; yy < pic.y + pic.h; ++yy)
            for (int xx = pic.x; xx < pic.x + pic.w; ++xx) {
              const double v = 255.0 * (xx - pic.x) / pic.w;
              const double d = ((xx * 7 + yy * 13) % 16) * 16.0;
              // The threshold takes 16 values from 0 to 240 in turn along a row. In the middle of
              // the picture v is 127.5, which exceeds the eight values from 0 to 112, so half of
              // the dots are white.
              sheet.px[static_cast<size_t>(yy) * sheet.w + xx] = v > d ? 255 : 0;
            }
          pictures.push_back(pic);
          const int size = pt(8);
          if (opt.touchingCaption) {
            // Measured on a scratch canvas first: the caption's top row
            // then lands on the picture's last row.
            Canvas scratch;
            scratch.w = colW, scratch.h = size * 3;
            scratch.px.assign(static_cast<size_t>(scratch.w) * scratch.h, 255);
            int adv = 0;
            const Box probe = DrawText(scratch, fonts.faces[face], size, 0, size * 2, "Figure", &adv);
            // The distance from the baseline up to the probe's topmost dark row. Without ink the
            // text size stands in for it.
            const int rise = probe.w > 0 ? size * 2 - probe.y : size;
            cy = pic.y + pic.h - 1 + rise;
          } else {
            cy += ph + pt(12);
          }
          line(x0, cy, colW, size, -1, false);
          cy += size * 2;
        }
        pictureDone = true;
        continue;
      }
      const int size = pt(8 + rng.Range(0, 6));
      const int lineH = size * 3 / 2;
      const int count = rng.Range(3, 9);
      Box block;
      const bool bullet = opt.bullets && rng.Range(0, 3) == 0;
      const int indent = bullet ? size * 2 : 0;
      // A drop cap: a capital on the second line's baseline, as high as two
      // lines; the first two lines stand beside it, and it belongs to the
      // first line.
      Box cap;
      int capWidth = 0;
      // Needs two lines that fit, and does not go with a bullet, as both would use the space at
      // the left of the first line.
      if (opt.dropCaps && !bullet && count >= 2 && cy + 2 * lineH < bottom && rng.Range(0, 2) == 0) {
        const std::string letter(1, static_cast<char>('A' + rng.Range(0, 25)));
        int adv = 0;
        cap = DrawText(sheet, fonts.faces[face], size * 5 / 2, x0, cy + 2 * lineH, letter, &adv);
        // A letter that left no ink takes no room, and the lines then start at the margin as
        // usual.
        capWidth = cap.w > 0 ? adv + size / 3 : 0;
      }
      for (int i = 0; i < count && cy + lineH < bottom; ++i) {
        cy += lineH;
        // The first two lines are moved right and shortened by the same amount, so their right
        // limit stays where it was.
        const int beside = i < 2 ? capWidth : 0;
        const Box b = line(x0 + indent + beside, cy, colW - indent - beside, size, c, i + 1 < count);
        // Widens the box stored for the line just added; the test of b.w makes sure that
        // lines.back() is this line and not an earlier one.
        if (i == 0 && cap.w > 0 && b.w > 0) lines.back().box = unite(lines.back().box, cap);
        if (b.w > 0) block = unite(block, b);
        if (bullet && i == 0 && b.w > 0) {
          const double r = std::max(2.0, size / 7.0);
          // The bullet stands within the indent, centred on the ink of the first line, so it
          // follows that line's actual height.
          const double bx = x0 + size * 0.8, by = b.y + b.h / 2.0;
          DrawDisc(sheet, bx, by, r, 0);
          // The box is a little wider than the disc, to make up for the truncation of its position
          // and size.
          marks.push_back(Box{static_cast<int>(bx - r) - 1, static_cast<int>(by - r) - 1, static_cast<int>(2 * r) + 3,
                              static_cast<int>(2 * r) + 3});
        }
      }
      if (block.w > 0) blocks.push_back(block);
      cy += lineH;
    }
  }
  // The page number.
  {
    const int size = pt(9);
    int adv = 0;
    const std::string number = std::to_string(rng.Range(1, 99));
    const Box b = DrawText(sheet, fonts.faces[face], size, sheet.w / 2, sheet.h - static_cast<int>(15 * mm), number, &adv);
    if (b.w > 0) marks.push_back(b);
  }
  const int noBorder[4] = {0, 0, 0, 0};
  const Placement pl = SheetOntoCanvas(sheet, 0, noBorder, page, 255);
  page->paper = Place(pl, Box{0, 0, sheet.w, sheet.h}, page->width, page->height);
  for (const Upright& l : lines) {
    TextLine t;
    t.where = Place(pl, l.box, page->width, page->height);
    t.column = l.column;
    t.text = l.text;
    t.font = fonts.names[face];
    t.pixelSize = l.size;
    page->lines.push_back(t);
  }
  for (const Box& b : blocks) page->blocks.push_back(Place(pl, b, page->width, page->height));
  for (const Box& b : pictures) page->pictures.push_back(Place(pl, b, page->width, page->height));
  for (const Box& b : marks) page->marks.push_back(Place(pl, b, page->width, page->height));
  // No degradation is applied here, in step with the zeros put into the options above.
  page->degraded = page->clean;
  return true;
}

// Writes the page's truth as JSON text by hand, with coordinates in canvas pixels. Blocks,
// pictures, marks and the rule positions of tables are not part of it; a reader who needs them has
// to use the Page itself.
std::string GroundTruthJson(const Page& page) {
  std::ostringstream o;
  const Options& op = page.options;
  o << "{\"seed\":" << op.seed << ",\"dpi\":" << op.dpi << ",\"width\":" << page.width << ",\"height\":" << page.height;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", op.skewDeg);
  o << ",\"skew_deg\":" << buf;
  o << ",\"border\":[" << op.border[0] << "," << op.border[1] << "," << op.border[2] << "," << op.border[3] << "]";
  // This buffer holds the first value and the whole second member, so the text written before it
  // must end right after the "illumination" key.
  std::snprintf(buf, sizeof buf, "%.3f,\"noise_sigma\":%.3f", op.illumination, op.noiseSigma);
  o << ",\"degradation\":{\"illumination\":" << buf << ",\"blur_radius\":" << op.blurRadius << "}";
  o << ",\n\"paper\":{";
  PutPlaced(o, page.paper);
  o << "},\n\"lines\":[";
  for (size_t i = 0; i < page.lines.size(); ++i) {
    const TextLine& l = page.lines[i];
    o << (i ? ",\n" : "\n") << "{";
    PutPlaced(o, l.where);
    o << ",\"text\":\"" << Escape(l.text) << "\",\"font\":\"" << Escape(l.font) << "\",\"pixel_size\":" << l.pixelSize << "}";
  }
  o << "],\n\"tables\":[";
  for (size_t i = 0; i < page.tables.size(); ++i) {
    const Table& t = page.tables[i];
    o << (i ? "," : "") << "{";
    PutPlaced(o, t.where);
    o << ",\"rows\":" << t.rows << ",\"cols\":" << t.cols << ",\"rule\":" << t.rule << ",\"cells\":[";
    for (size_t k = 0; k < t.cells.size(); ++k) {
      const Cell& c = t.cells[k];
      o << (k ? ",\n" : "\n") << "{\"row\":" << c.row << ",\"col\":" << c.col << ",";
      PutPlaced(o, c.where);
      o << ",";
      // Of the grid cell just the upright box is written, without corners or bounds.
      PutBox(o, "grid", c.grid.box);
      o << ",\"text\":\"" << Escape(c.text) << "\"}";
    }
    o << "]}";
  }
  o << "],\n\"codes\":[";
  for (size_t i = 0; i < page.codes.size(); ++i) {
    const Code& c = page.codes[i];
    o << (i ? ",\n" : "\n") << "{\"kind\":\"" << c.kind << "\",\"data\":\"" << Escape(c.data) << "\",\"module\":" << c.module << ",";
    PutPlaced(o, c.where);
    o << "}";
  }
  o << "],\n\"holes\":[";
  for (size_t i = 0; i < page.holes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s{\"centre\":[%.2f,%.2f],", i ? "," : "", page.holes[i].centre.x, page.holes[i].centre.y);
    o << buf;
    std::snprintf(buf, sizeof buf, "\"radius\":%.2f}", page.holes[i].radius);
    o << buf;
  }
  o << "]}\n";
  return o.str();
}


PhotoOptions RandomPhotoOptions(std::uint32_t seed) {
  Rng rng(seed * 40503u + 11u);
  PhotoOptions o;
  o.seed = seed;
  const double t = rng.Uniform();
  // One draw sets both sides, so large photos are large both ways: 0.5 gives 610 by 470.
  o.width = 400 + static_cast<int>(t * 420);
  o.height = 300 + static_cast<int>(t * 340);
  const double cover = 0.3 + 0.4 * rng.Uniform();
  const double aspect = 0.6 + 0.8 * rng.Uniform();
  // Solves for a rectangle with the wanted share of the photo's area and the wanted ratio of
  // sides. For 610 by 470, cover 0.4 and aspect 1, both sides are the root of 114680, about 339.
  double qw = std::sqrt(cover * o.width * o.height * aspect), qh = qw / aspect;
  qw = std::min(qw, o.width * 0.8);
  qh = std::min(qh, o.height * 0.8);
  const double cx = o.width * (0.4 + 0.2 * rng.Uniform()), cy = o.height * (0.4 + 0.2 * rng.Uniform());
  const double turn = (rng.Uniform() - 0.5) * 0.5;  // radians
  // The corners go from top left clockwise on screen, the order that the inside test of
  // RenderPhoto depends on.
  const double sx[4] = {-0.5, 0.5, 0.5, -0.5}, sy[4] = {-0.5, -0.5, 0.5, 0.5};
  for (int k = 0; k < 4; ++k) {
    // Moves a corner by up to 8 percent of the side, so the shape is no exact rectangle, then
    // turns it about the centre.
    const double x = sx[k] * qw + (rng.Uniform() - 0.5) * 0.16 * qw;
    const double y = sy[k] * qh + (rng.Uniform() - 0.5) * 0.16 * qh;
    o.corners[k].x = cx + x * std::cos(turn) - y * std::sin(turn);
    o.corners[k].y = cy + x * std::sin(turn) + y * std::cos(turn);
  }
  // Shrink the quadrilateral about its centre until it keeps 6 % of each
  // side clear.
  for (;;) {
    bool fits = true;
    for (int k = 0; k < 4; ++k)
      fits = fits && o.corners[k].x >= 0.06 * o.width && o.corners[k].x <= 0.94 * o.width &&
             o.corners[k].y >= 0.06 * o.height && o.corners[k].y <= 0.94 * o.height;
    if (fits) break;
    for (int k = 0; k < 4; ++k) {
      // The centre lies between 40 and 60 percent of the photo, well within the limits, so
      // shrinking towards it always ends. Each round takes 5 percent off the distance.
      o.corners[k].x = cx + (o.corners[k].x - cx) * 0.95;
      o.corners[k].y = cy + (o.corners[k].y - cy) * 0.95;
    }
  }
  o.paper = 190 + rng.Range(0, 50);
  o.background = 50 + rng.Range(0, 60);
  o.texture = 6 + 14 * rng.Uniform();
  o.illumination = 0.4 * rng.Uniform();
  o.noiseSigma = 2 + 4 * rng.Uniform();
  o.blurRadius = rng.Range(0, 2);
  return o;
}

// Paints a sheet of paper lying on a patterned background, pixel by pixel, then blurs it and adds
// noise. The corners are passed on unchanged as the truth.
void RenderPhoto(const PhotoOptions& o, Photo* photo) {
  Rng rng(o.seed * 2246822519u + 3u);
  const int w = o.width, h = o.height;
  photo->width = w;
  photo->height = h;
  for (int k = 0; k < 4; ++k) photo->corners[k] = o.corners[k];
  photo->grey.assign(static_cast<size_t>(w) * h, 0);
  // Inside test: the quadrilateral is convex, corners clockwise on screen.
  auto inside = [&](double x, double y) {
    for (int k = 0; k < 4; ++k) {
      const Point& a = o.corners[k];
      const Point& b = o.corners[(k + 1) % 4];
      // The sign tells the side of the edge from a to b. For the edge (0, 0) to (10, 0) the point
      // (5, 3) gives 30 and lies inside, as y points down. Points on an edge count as inside;
      // corners in the other order would put the whole paper outside.
      if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
    }
    return true;
  };
  const double fx = 0.02 + 0.05 * rng.Uniform(), fy = 0.02 + 0.05 * rng.Uniform();
  const double ph1 = 6.28 * rng.Uniform(), ph2 = 6.28 * rng.Uniform();
  const double lx = w * rng.Uniform(), ly = h * rng.Uniform();
  const double reach = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int covered = 0;
      // Tests 16 points within the pixel, so paper edges come out grey instead of stepped.
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) covered += inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) ? 1 : 0;
      // Two waves of different direction and length; halving their sum keeps the pattern within
      // texture grey levels of the background.
      double back = o.background + o.texture * 0.5 * (std::sin(x * fx + ph1) * std::cos(y * fy + ph2) +
                                                      std::sin((x + y) * fx * 2.3 + ph2));
      // Dark lines two pixels wide on the background alone; the paper covers them because it is
      // mixed in afterwards.
      if (o.gridSpacing > 0 && (x % o.gridSpacing < 2 || y % o.gridSpacing < 2)) back *= 0.45;
      const double a = covered / 16.0;
      // A pixel with 4 of 16 points covered, paper 200 and background 80 becomes 0.25 * 200 + 0.75
      // * 80 = 110.
      double v = a * o.paper + (1 - a) * back;
      const double dist = std::hypot(x - lx, y - ly) / reach;
      v *= 1.0 - o.illumination * dist;
      photo->grey[static_cast<size_t>(y) * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  // The blur belongs before the noise, which would otherwise be smoothed away.
  BoxBlur(photo->grey, w, h, o.blurRadius);
  if (o.noiseSigma > 0)
    for (auto& p : photo->grey)
      p = static_cast<std::uint8_t>(std::clamp(p + o.noiseSigma * rng.Normal() + 0.5, 0.0, 255.0));
}

// ---- Machine-readable zones ---------------------------------------------

int MrzCheckDigit(const std::string& field) {
  // The weights repeat along the field. For "520727" the sum is 35 + 6 + 0 + 49 + 6 + 7 = 103, so
  // the check digit is 3.
  static const int weights[3] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // Digits count as themselves and A to Z as 10 to 35; the filler '<' and other characters count
    // 0.
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    sum += v * weights[i % 3];
  }
  return sum % 10;
}

namespace {

// Answers exactly n characters: longer text is cut, shorter text is filled up with '<'.
std::string Padded(std::string s, size_t n) {
  s.resize(std::min(s.size(), n));
  s.append(n - s.size(), '<');
  return s;
}

std::string WithCheck(const std::string& field) { return field + static_cast<char>('0' + MrzCheckDigit(field)); }

// The zone's lines for the layout, from the seed.
std::vector<std::string> MrzLines(int lines, int chars, Rng& rng) {
  // A '<' within a name separates its parts; a double one separates surname and given names.
  const char* const surnames[] = {"ERIKSSON", "MARTINEZ", "OKONKWO", "VAN<DER<BERG", "NAKAMURA", "SILVA"};
  const char* const givens[] = {"ANNA<MARIA", "JUAN", "CHIDI<PAUL", "ELISE", "HARU", "MARIA<JOSE"};
  auto digits = [&rng](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng.Range(0, 9));
    return d;
  };
  // Six digits, year, month and day, where 2030 is written 30. Days stop at 28, so the date exists
  // in whichever month is drawn.
  auto date = [&rng](int y0, int y1) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d%02d%02d", rng.Range(y0, y1) % 100, rng.Range(1, 12), rng.Range(1, 28));
    return std::string(b);
  };
  // Nine characters with the letter added next, the full width of the number field, so no filler
  // is needed before its check digit.
  std::string number = "L" + digits(7);
  number += static_cast<char>('A' + rng.Range(0, 25));
  const std::string nationality = "UTO", birth = date(1950, 1999), expiry = date(2030, 2039);
  const char sex = rng.Range(0, 1) ? 'F' : 'M';
  const std::string name = std::string(surnames[rng.Range(0, 5)]) + "<<" + givens[rng.Range(0, 5)];
  std::vector<std::string> out;
  if (lines == 3) {  // TD1
    const std::string docNo = WithCheck(number), optional1 = Padded("", 15);
    const std::string l1 = Padded("I<" + nationality + docNo + optional1, 30);
    const std::string mid = WithCheck(birth) + sex + WithCheck(expiry) + nationality;
    const std::string l2core = Padded(mid, 29);
    // The overall check covers the first line from the document number on, then birth date, expiry
    // date and the optional field of the second, with their check digits. Positions 7 and 15 to
    // 17, sex and nationality, are left out. The offsets depend on the field widths above.
    const std::string composite = l1.substr(5, 25) + l2core.substr(0, 7) + l2core.substr(8, 7) + l2core.substr(18, 11);
    out = {l1, l2core + static_cast<char>('0' + MrzCheckDigit(composite)), Padded(name, 30)};
  } else {
    const bool td3 = chars == 44;
    const std::string l1 = Padded((td3 ? "P<" : "I<") + nationality + name, chars);
    const std::string docNo = WithCheck(number), dob = WithCheck(birth), exp = WithCheck(expiry);
    std::string l2;
    if (td3) {
      const std::string personal = WithCheck(Padded(digits(6), 14));
      // 10 + 3 + 7 + 1 + 7 + 15 = 43 characters; the overall check digit makes it 44.
      l2 = docNo + nationality + dob + sex + exp + personal;
      l2 += static_cast<char>('0' + MrzCheckDigit(docNo + dob + exp + personal));
    } else {
      // 10 + 3 + 7 + 1 + 7 + 7 = 35 characters, and 36 with the overall check digit.
      l2 = docNo + nationality + dob + sex + exp + Padded("", 7);
      l2 += static_cast<char>('0' + MrzCheckDigit(docNo + dob + exp + Padded("", 7)));
    }
    out = {l1, l2};
  }
  return out;
}

// Answers the first face that opens, trying the names folder by folder with the one from the
// environment first, or null. The caller must release it before the library.
FT_Face LoadFace(FT_Library lib, const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  std::vector<std::string> dirs;
  if (const char* dir = std::getenv("VKIP_PAGEGEN_FONTS"); dir && *dir) dirs.push_back(dir);
  dirs.push_back("/usr/share/fonts/opentype/ocr-b");
  dirs.push_back("/usr/share/fonts/truetype/dejavu");
  for (const std::string& d : dirs)
    for (const std::string& n : names) {
      const std::string path = (fs::path(d) / n).string();
      std::error_code ec;
      FT_Face face = nullptr;
      if (fs::is_regular_file(path, ec) && FT_New_Face(lib, path.c_str(), 0, &face) == 0) return face;
    }
  return nullptr;
}

// The smallest box around both. An empty box on either side is ignored, so a total can start out
// empty.
Box Union(const Box& a, const Box& b) {
  if (a.w <= 0 || a.h <= 0) return b;
  if (b.w <= 0 || b.h <= 0) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return Box{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

bool RenderMrzPage(const MrzPageOptions& opt, MrzPage* page, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  if (!((opt.lines == 2 && (opt.chars == 44 || opt.chars == 36)) || (opt.lines == 3 && opt.chars == 30)) ||
      opt.pitch < 8 || opt.pitch > 60) {
    *error = "not a machine-readable zone layout";
    return false;
  }
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) {
    *error = "FreeType did not start";
    return false;
  }
  // Releases the faces and then the library on each way out of the function from here on.
  struct Release {
    FT_Library lib;
    std::vector<FT_Face> faces;
    ~Release() {
      for (FT_Face f : faces)
        if (f) FT_Done_Face(f);
      FT_Done_FreeType(lib);
    }
  } release{lib, {}};
  FT_Face ocrb = LoadFace(lib, {"OCRB.otf"});
  FT_Face text = LoadFace(lib, {"DejaVuSans.ttf"});
  // Handed over before the null test, so that a face that did open is released when the other is
  // missing.
  release.faces = {ocrb, text};
  if (!ocrb || !text) {
    *error = "OCR-B or DejaVu Sans not found (install fonts-ocr-b and fonts-dejavu-core)";
    return false;
  }
  Rng rng(opt.seed * 2654435761u + 7u);
  Canvas c;
  c.w = 1240;
  c.h = 1748;
  c.px.assign(static_cast<size_t>(c.w) * c.h, 255);
  *page = MrzPage{};
  page->width = c.w;
  page->height = c.h;
  // The photo: a dark block with a lighter face-like oval.
  c.Fill(80, 200, 380, 600, 70);
  DrawDisc(c, 230, 380, 100, 150);
  // Text beside the photo.
  int advance = 0;
  for (int row = 0; row < 10; ++row) {
    std::string words;
    while (words.size() < 28) words += std::string(kWords[rng.Range(0, static_cast<int>(std::size(kWords)) - 1)]) + " ";
    const Box b = DrawText(c, text, 28, 450, 250 + row * 48, words, &advance);
    page->text = Union(page->text, b);
  }
  // The zone: OCR-B at the size whose advance is the pitch, centred.
  FT_Set_Pixel_Sizes(ocrb, 0, 100);
  int px = 100;
  if (!FT_Load_Char(ocrb, 'M', FT_LOAD_DEFAULT) && ocrb->glyph->advance.x > 0)
    px = static_cast<int>(std::lround(100.0 * opt.pitch / (ocrb->glyph->advance.x / 64.0)));
  page->lines = MrzLines(opt.lines, opt.chars, rng);
  // Centres the zone: 44 characters at a pitch of 20 take 880 of the 1240 pixels and start at 180.
  const int step = opt.pitch * 2, left = (c.w - opt.chars * opt.pitch) / 2;
  // Counts back from the last baseline, which stays 120 pixels above the lower edge: two lines at
  // a pitch of 20 stand at 1588 and 1628.
  const int firstBaseline = c.h - 120 - (opt.lines - 1) * step;
  for (int l = 0; l < opt.lines; ++l)
    for (int i = 0; i < opt.chars; ++i) {
      const char ch = page->lines[l][i];
      // Places each character at its own multiple of the pitch rather than after the previous
      // advance, so rounding does not add up along the line.
      const Box b = DrawText(c, ocrb, px, left + i * opt.pitch, firstBaseline + l * step, std::string(1, ch), &advance);
      if (b.w > 0 && b.h > 0) {
        page->zone = Union(page->zone, b);
        // Fillers count towards the zone's box but get no glyph box, so glyphs cannot be matched
        // to the lines by position without skipping '<'.
        if (ch != '<') page->glyphs.push_back(b);
      }
    }
  page->grey = std::move(c.px);
  return true;
}

}  // namespace pagegen
