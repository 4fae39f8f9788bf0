// Scanner sheets: cards, receipts and photos laid on a flatbed, each turned
// a little, with each piece's corners as ground truth.
#include <algorithm>
#include <cmath>

#include "pagegen.h"
#include "pagegen_rng.h"

namespace pagegen {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kGap = 40;  // bed pixels kept around every piece's bounds

struct Colour {
  int r, g, b;
};

// The colour of a piece at upright coordinates (u, v) inside it.
struct PiecePattern {
  int kind;
  int w, h;
  Colour paper, band;
  int pitch, bar;          // text rows: pitch and bar height
  std::uint32_t wordSeed;  // where the gaps between words fall

  Colour At(double u, double v) const {
    if (kind == 2) {
      // A print with a white border round a light landscape: a sky fading
      // to a pale meadow.
      const double border = 0.05 * std::min(w, h);
      if (u < border || v < border || u >= w - border || v >= h - border) return paper;
      const double t = (v - border) / (h - 2 * border), s = (u - border) / (w - 2 * border);
      if (t < 0.55) return {static_cast<int>(170 + 60 * t), static_cast<int>(200 + 40 * t), 245};
      return {static_cast<int>(150 + 40 * s), static_cast<int>(205 - 30 * (t - 0.55)), static_cast<int>(150 + 30 * s)};
    }
    const double margin = kind == 0 ? 0.07 * w : 0.09 * w;
    if (kind == 0 && v < 0.2 * h) return band;
    const double top = kind == 0 ? 0.28 * h : 0.04 * h;
    if (u < margin || u >= w - margin || v < top || v >= h - 0.05 * h) return paper;
    const int row = static_cast<int>((v - top) / pitch);
    if ((v - top) - row * pitch >= bar) return paper;
    // Words: cells of 36 px, one in five a gap; the row ends at a length
    // drawn from the row number.
    const int cell = static_cast<int>((u - margin) / 36);
    const std::uint32_t hsh = (wordSeed ^ static_cast<std::uint32_t>(row * 7919 + cell * 104729)) * 2654435761u;
    const double rowEnd = margin + (w - 2 * margin) * (0.45 + 0.55 * ((wordSeed + row * 2246822519u) % 1000) / 1000.0);
    if (u >= rowEnd || (hsh >> 28) < 3) return paper;
    return {45, 45, 50};
  }
};

}  // namespace

ScannerSheetOptions RandomScannerSheetOptions(std::uint32_t seed) {
  Rng rng(seed);
  ScannerSheetOptions o;
  o.seed = seed;
  o.pieces = rng.Range(2, 6);
  o.bed = rng.Range(0, 2) == 0 ? rng.Range(80, 120) : rng.Range(8, 28);
  return o;
}

void RenderScannerSheet(const ScannerSheetOptions& options, ScannerSheet* sheet) {
  Rng rng(options.seed * 2654435761u + 17);
  const int W = std::max(options.width, 200), H = std::max(options.height, 200);
  const int n = std::max(1, std::min(options.pieces, 6));
  sheet->width = W;
  sheet->height = H;
  sheet->bgr.assign(static_cast<size_t>(W) * H * 3, static_cast<std::uint8_t>(std::clamp(options.bed, 0, 255)));
  sheet->pieces.clear();

  // One grid cell per piece; the pieces take their cells in order.
  const int cols = n == 1 ? 1 : 2;
  const int rows = (n + cols - 1) / cols;
  const double cw = static_cast<double>(W) / cols, ch = static_cast<double>(H) / rows;
  std::vector<PiecePattern> patterns;
  for (int i = 0; i < n; ++i) {
    SheetPiece p;
    p.kind = rng.Range(0, 2);
    p.angle = (rng.Uniform() * 2 - 1) * options.maxAngle;
    // Natural sizes at 300 dpi (card 86 x 54 mm, receipt 80 mm wide, photo
    // 5 x 3.5 in), shrunk to fit the cell turned.
    double w = p.kind == 0 ? 1012 : p.kind == 1 ? 945 : 1500;
    double h = p.kind == 0 ? 638 : p.kind == 1 ? 1400 + rng.Range(0, 1400) : 1050;
    const double a = std::abs(p.angle) * kPi / 180;
    const double fit = std::min((cw - 2 * kGap - 20) / (w * std::cos(a) + h * std::sin(a)),
                                (ch - 2 * kGap - 20) / (w * std::sin(a) + h * std::cos(a)));
    if (fit < 1) w *= fit, h *= fit;
    p.w = std::max(20, static_cast<int>(w));
    p.h = std::max(20, static_cast<int>(h));
    const double bw = p.w * std::cos(a) + p.h * std::sin(a), bh = p.w * std::sin(a) + p.h * std::cos(a);
    const int c = i % cols, r = i / cols;
    const double slackX = std::max(0.0, cw - 2 * kGap - bw), slackY = std::max(0.0, ch - 2 * kGap - bh);
    p.centre.x = c * cw + kGap + bw / 2 + rng.Uniform() * slackX;
    p.centre.y = r * ch + kGap + bh / 2 + rng.Uniform() * slackY;
    // Corners: the upright box turned about its centre (y grows downwards,
    // so a counter-clockwise turn on the page is -angle in these axes).
    const double t = -p.angle * kPi / 180, ct = std::cos(t), st = std::sin(t);
    const double ux[4] = {-p.w / 2.0, p.w / 2.0, p.w / 2.0, -p.w / 2.0};
    const double uy[4] = {-p.h / 2.0, -p.h / 2.0, p.h / 2.0, p.h / 2.0};
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int k = 0; k < 4; ++k) {
      p.quad[k] = {p.centre.x + ux[k] * ct - uy[k] * st, p.centre.y + ux[k] * st + uy[k] * ct};
      x0 = std::min(x0, p.quad[k].x), x1 = std::max(x1, p.quad[k].x);
      y0 = std::min(y0, p.quad[k].y), y1 = std::max(y1, p.quad[k].y);
    }
    p.bounds.x = std::max(0, static_cast<int>(std::floor(x0)));
    p.bounds.y = std::max(0, static_cast<int>(std::floor(y0)));
    p.bounds.w = std::min(W, static_cast<int>(std::ceil(x1)) + 1) - p.bounds.x;
    p.bounds.h = std::min(H, static_cast<int>(std::ceil(y1)) + 1) - p.bounds.y;
    PiecePattern pat;
    pat.kind = p.kind;
    pat.w = p.w;
    pat.h = p.h;
    const int paper = p.kind == 1 ? 250 : 240;
    pat.paper = {paper, paper, paper - 4};
    pat.band = {rng.Range(40, 200), rng.Range(40, 200), rng.Range(40, 200)};
    if (!options.darkBands) {
      // Light bands: lift the colour until its grey is at least 170.
      const int grey = (pat.band.r * 299 + pat.band.g * 587 + pat.band.b * 114) / 1000;
      const int lift = std::max(0, 170 - grey);
      pat.band = {std::min(255, pat.band.r + lift), std::min(255, pat.band.g + lift), std::min(255, pat.band.b + lift)};
    }
    pat.pitch = p.kind == 1 ? 34 : 56;
    pat.bar = p.kind == 1 ? 10 : 14;
    pat.wordSeed = static_cast<std::uint32_t>(rng.Next());
    patterns.push_back(pat);
    sheet->pieces.push_back(p);
  }

  // Draw each piece over its bounds, 2 x 2 samples a pixel.
  for (size_t i = 0; i < sheet->pieces.size(); ++i) {
    const SheetPiece& p = sheet->pieces[i];
    const PiecePattern& pat = patterns[i];
    const double t = p.angle * kPi / 180, ct = std::cos(t), st = std::sin(t);  // back to upright
    for (int y = p.bounds.y; y < p.bounds.y + p.bounds.h; ++y)
      for (int x = p.bounds.x; x < p.bounds.x + p.bounds.w; ++x) {
        double r = 0, g = 0, b = 0;
        int inside = 0;
        {
          // Well inside the piece one sample does.
          const double dx = x + 0.5 - p.centre.x, dy = y + 0.5 - p.centre.y;
          const double u = dx * ct - dy * st + p.w / 2.0, v = dx * st + dy * ct + p.h / 2.0;
          if (u >= 2 && v >= 2 && u < p.w - 2 && v < p.h - 2) {
            const Colour c = pat.At(u, v);
            std::uint8_t* px = &sheet->bgr[(static_cast<size_t>(y) * W + x) * 3];
            px[0] = static_cast<std::uint8_t>(c.b), px[1] = static_cast<std::uint8_t>(c.g),
            px[2] = static_cast<std::uint8_t>(c.r);
            continue;
          }
        }
        for (int sy = 0; sy < 2; ++sy)
          for (int sx = 0; sx < 2; ++sx) {
            const double dx = x + 0.25 + 0.5 * sx - p.centre.x, dy = y + 0.25 + 0.5 * sy - p.centre.y;
            const double u = dx * ct - dy * st + p.w / 2.0, v = dx * st + dy * ct + p.h / 2.0;
            if (u < 0 || v < 0 || u >= p.w || v >= p.h) continue;
            const Colour c = pat.At(u, v);
            r += c.r, g += c.g, b += c.b;
            ++inside;
          }
        if (!inside) continue;
        std::uint8_t* px = &sheet->bgr[(static_cast<size_t>(y) * W + x) * 3];
        const double bed = px[0];
        const double cover = inside / 4.0;
        px[0] = static_cast<std::uint8_t>(std::lround(b / inside * cover + bed * (1 - cover)));
        px[1] = static_cast<std::uint8_t>(std::lround(g / inside * cover + bed * (1 - cover)));
        px[2] = static_cast<std::uint8_t>(std::lround(r / inside * cover + bed * (1 - cover)));
      }
  }
  if (options.noiseSigma > 0) {
    // Near-normal noise from the sum of four 16-bit uniforms (variance
    // 4 / 12 of the unit square), cheap enough for 26 million samples.
    Rng noise(options.seed ^ 0x5A5A5A5Au);
    const double scale = options.noiseSigma / (65536.0 * std::sqrt(4.0 / 12.0));
    for (std::uint8_t& v : sheet->bgr) {
      const std::uint64_t bits = noise.Next();
      const double sum = static_cast<double>((bits & 0xFFFF) + ((bits >> 16) & 0xFFFF) + ((bits >> 32) & 0xFFFF) +
                                             (bits >> 48)) - 2 * 65536.0;
      v = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v + sum * scale)), 0, 255));
    }
  }
}

}  // namespace pagegen
