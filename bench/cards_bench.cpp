// Card and field clean-up, country flags, ID-card field binarization,
// business-card preprocessing and zoning, and preview text detection. No
// peer does the first four: their figures to hold are 5 ms for the clean-up
// between the characters of a zoned 1011 x 638 card, 10 ms for the
// form-field clean-up on such a card, 40 ms for the flag search, 10 ms for a
// 1000 x 80 field. The preprocessing of a 2400 x 1200 card runs beside
// OpenCV's resize (nearest) and medianBlur (3): within 1.5 times. Business
// card zoning of a 1050 x 600 card and of a 4000 x 2000 photo runs beside
// Tesseract's layout analysis down to text lines: no slower. The preview
// text detection of a 1600 x 1200 preview has no peer: at most twice one
// zoning plus one grid binarization of that page (the rows after it).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_gridbin.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_resize.h"
#endif
#ifdef VKIP_HAVE_TESSERACT
#include "tesseract.h"
#endif
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

// An 8-bit grey picture kept as rows, and a bitmap of ours made from them
// again before every timed call (the operations replace or resize it).
struct Page {
  int width, height, stride;
  std::vector<std::uint8_t> rows;
  BitmapRecord rec{};

  // Rows are padded to a multiple of four bytes, so a width of 1011 gives a stride of 1012. Any
  // code that walks the rows must step by the stride and not by the width.
  Page(int w, int h, std::uint8_t paper) : width(w), height(h), stride((w + 3) & ~3) {
    rows.assign(static_cast<size_t>(stride) * h, paper);
    // The first bitmap shows blank paper only. Whoever draws into the rows afterwards calls
    // Restore again, so that the bitmap is rebuilt from the finished picture.
    Restore();
  }
  ~Page() { FreeImageData(&rec); }
  std::uint8_t* Row(int y) { return rows.data() + static_cast<size_t>(y) * stride; }
  // The rectangle is clipped to the picture, so callers may pass one that reaches over an edge: x
  // = -3 with w = 5 paints columns 0 and 1.
  void Fill(int x, int y, int w, int h, std::uint8_t v) {
    for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy)
      for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx) Row(yy)[xx] = v;
  }
  void Restore() {
    // The old pixels are released first, because the record is about to be filled anew and would
    // lose its hold on them. On the constructor's call the record is still all zeros.
    FreeImageData(&rec);
    CreateImage(&rec, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, 8, 2, nullptr, 1, rows.data(),
                rows.size());
  }
};

// A card with text lines of blocks, specks between them and a framed
// photo box; black on white.
std::shared_ptr<Page> Card() {
  auto p = std::make_shared<Page>(1011, 638, 255);
  const int rows[] = {60, 170, 280, 390, 500};
  const int heights[] = {34, 26, 44, 26, 26};
  // Blocks 18 wide at a pitch of 28 leave gaps of 10. The last one of a line ends at 300 + 28 * 23
  // + 18 = 962, inside the card.
  for (int l = 0; l < 5; ++l)
    for (int k = 0; k < 24; ++k) p->Fill(300 + 28 * k, rows[l], 18, heights[l], 0);
  // The remainders scatter the specks without a random generator, so each run gets the same card.
  // Speck 11 lands at x = 1067 % 1000 + 5 = 72 and y = 671 % 620 + 8 = 59. The largest possible
  // offsets still keep a whole speck on the card.
  for (int k = 0; k < 200; ++k) p->Fill((k * 97) % 1000 + 5, (k * 61) % 620 + 8, 2, 2, 0);
  // Four bars, each 4 thick, close a frame over columns 25 to 224 and rows 25 to 154.
  p->Fill(25, 25, 200, 4, 0);
  p->Fill(25, 151, 200, 4, 0);
  p->Fill(25, 25, 4, 130, 0);
  p->Fill(221, 25, 4, 130, 0);
  p->Restore();
  return p;
}

vkbench::Comparison CleanUpBetween() {
  auto card = Card();
  // The timed call and the check share the list, so it lives until the last of them is gone. The
  // deleter frees what the list holds before the list itself.
  std::shared_ptr<CardZoneList> list(new CardZoneList{}, [](CardZoneList* l) {
    FreeZoneList(l);
    delete l;
  });
  // Zoning runs once here, outside the timed part, and the same list serves every call. The bitmap
  // is restored each time, so the zones keep matching the picture. A failed zoning shows up later
  // as too few zones in the check.
  V_IDCardZoning(&card->rec, 12, 80, 0, 0, list.get(), nullptr);
  vkbench::Comparison c;
  c.op = "clean-up between the characters of a zoned card";
  c.input = "ID-1 card 300 dpi 8-bit 1011x638, 5 lines";
  c.target = "<= 5 ms";
  c.reset = [card] { card->Restore(); };
  c.ours = [card, list] { return CleanUpInBetweenNoises(&card->rec, list.get()) == VKIP_OK; };
  c.check = [list] {
    int zones = 0;
    // Deleted zones stay in the array and are only marked, so they have to be skipped. Five are
    // expected, one for each text line drawn.
    for (int z = 0; z < list->_outRCCount; ++z) zones += list->zones[z]._isDeleted ? 0 : 1;
    return zones >= 5 ? std::string() : "only " + std::to_string(zones) + " zones";
  };
  return c;
}

vkbench::Comparison FormField() {
  auto card = Card();
  // The value -1 is neither of the two accepted answers. Setting it again before each call lets
  // the check notice a call that returns success without writing an answer.
  auto text = std::make_shared<int>(-1);
  vkbench::Comparison c;
  c.op = "form-field frame clean-up and text test";
  c.input = "card 300 dpi 8-bit 1011x638";
  c.target = "<= 10 ms";
  c.reset = [card, text] {
    card->Restore();
    *text = -1;
  };
  c.ours = [card, text] { return V_CleanUpFormRecognitionField(&card->rec, text.get()) == VKIP_OK; };
  c.check = [text] { return *text == 0 || *text == 1 ? std::string() : std::string("no answer"); };
  return c;
}

vkbench::Comparison Flag() {
  auto card = std::make_shared<Page>(1011, 638, 250);
  // Three bands of 40 rows in greys 60, 70 and 80 make up the flag, from column 120 to 299 and row
  // 70 to 189. The light patch drawn next touches all three bands, as it covers rows 105 to 154.
  for (int b = 0; b < 3; ++b) card->Fill(120, 70 + 40 * b, 180, 40, static_cast<std::uint8_t>(60 + 10 * b));
  card->Fill(190, 105, 40, 50, 240);
  card->Fill(125, 75, 5, 5, 200);
  for (int k = 0; k < 20; ++k) card->Fill(400 + 28 * k, 300, 18, 30, 90);
  card->Restore();
  auto found = std::make_shared<RECT>();
  vkbench::Comparison c;
  c.op = "country-flag detection";
  c.input = "ID-1 card 300 dpi 8-bit 1011x638, 180x120 flag";
  c.target = "<= 40 ms";
  // The rectangle is emptied as well, since one left by an earlier call would satisfy the check
  // even if this call found nothing.
  c.reset = [card, found] {
    card->Restore();
    *found = RECT{0, 0, 0, 0};
  };
  c.ours = [card, found] {
    RECT* emblem = nullptr;
    int count = 0;
    // The last argument equals the pixel count of the card, 645018, and has to follow if the
    // card's size changes.
    const int r = V_DetectCountryFlag(&card->rec, found.get(), &emblem, &count, 1011 * 638);
    // The call hands over an array that the caller must free. Without this each timed iteration
    // would leak it; the release is therefore part of the measured time.
    if (emblem) FreeMemory(emblem, __LINE__, __FILE__);
    return r == VKIP_OK;
  };
  c.check = [found] { return found->right > found->left ? std::string() : std::string("no flag"); };
  return c;
}

vkbench::Comparison Field() {
  auto field = std::make_shared<Page>(1000, 80, 232);
  // Four sine curves, shifted in phase, run behind the characters. With centre 40 and amplitude 28
  // their two-pixel strokes stay within rows 12 to 69 of the 80.
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < 1000; ++x) field->Fill(x, static_cast<int>(40 + 28 * std::sin(x / 21.0 + 1.3 * k)), 1, 2, 190);
  // The widths cycle through 6, 12 and 18, so the blocks are not all alike. The last starts at 40
  // + 31 * 29 = 939 and ends at 957, inside the field.
  for (int k = 0; k < 30; ++k) field->Fill(40 + 31 * k, 22, 6 + (k % 3) * 6, 40, 20);
  field->Restore();
  vkbench::Comparison c;
  c.op = "ID-card field binarization";
  c.input = "field 8-bit 1000x80 over waves";
  c.target = "<= 10 ms";
  c.reset = [field] { field->Restore(); };
  c.ours = [field] {
    int value = 0;
    return V_BinarizeFilledIDCardField(&field->rec, 40, &value) == VKIP_OK;
  };
  // Only the width is looked at; the binarized pixels themselves are not judged here.
  c.check = [field] { return field->rec.pixelWidth == 1000 ? std::string() : std::string("size changed"); };
  return c;
}

vkbench::Comparison Preprocess() {
  const int w = vkbench::Scaled(2400), h = vkbench::Scaled(1200);
  auto card = std::make_shared<Page>(w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The products are unsigned, so they wrap by definition, and the noise is the same on every
      // run and platform.
      const std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
      // About one pixel in 53 turns black and one in 47 of the others white, which gives the
      // median isolated specks to remove. The rest is a stepped ground between 120 and 209. A
      // value divisible by both numbers is black, because that test comes first.
      card->Row(y)[x] = static_cast<std::uint8_t>(v % 53 == 0 ? 0 : v % 47 == 0 ? 255 : 120 + (x / 40 + y / 30) % 90);
    }
  card->Restore();
  // The expected size: a card wider than 2000 is brought to 2000 rows with its proportions kept,
  // so 2400 x 1200 becomes 4000 x 2000. Narrower cards, as in scaled-down runs, keep their size.
  // The peer's buffers and the check both depend on these two values.
  const int ow = w > 2000 ? 2000 * w / h : w, oh = w > 2000 ? 2000 : h;
  vkbench::Comparison c;
  c.op = "business-card preprocessing (resize to 2000 rows, 3 x 3 median)";
  c.input = "card 8-bit " + std::to_string(w) + "x" + std::to_string(h);
  c.reset = [card] { card->Restore(); };
  c.ours = [card] { return V_PreprocessBusinessCard(&card->rec, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " resize (nearest) and medianBlur (3)";
  c.target = "<= 1.5";
  const int ostride = (ow + 3) & ~3;
  // The peer's buffers are allocated once, outside the timed call, so that its time holds only the
  // two filters.
  auto resized = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(ostride) * oh);
  auto filtered = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(ostride) * oh);
  c.theirs = [card, resized, filtered, ow, oh, ostride] {
    // The peer reads the kept rows and not the bitmap, which our side may already have resized.
    // The median runs only if the resize succeeded.
    return peer_opencv::Resize(card->rows.data(), card->width, card->height, card->stride, 1, resized->data(), ow, oh,
                               ostride, peer_opencv::Interpolation::Nearest) &&
           peer_opencv::MedianBlur(resized->data(), filtered->data(), ow, oh, ostride, 3);
  };
#endif
  c.check = [card, ow, oh] {
    return card->rec.pixelWidth == ow && card->rec.pixelHeight == oh ? std::string() : std::string("wrong size");
  };
  return c;
}

// Lines of a business card drawn scale times larger than on a 1050 x 600
// card, at (dx, dy); blocks of the same sizes where the fonts are missing.
void DrawCardText(Page& p, double scale, int dx, int dy, std::uint8_t ink) {
  struct Line {
    const char* font;
    const char* text;
    int size, x, baseline;
  };
  // Sizes, left edges and baselines are in pixels of the 1050 x 600 card and are scaled below.
  const Line lines[] = {{"liberation/LiberationSans-Bold", "JOHANNA BERGSTROM", 64, 60, 110},
                        {"dejavu/DejaVuSans", "Senior Product Designer", 40, 60, 190},
                        {"liberation/LiberationSerif-Regular", "NORDLYS STUDIO AB", 40, 60, 270},
                        {"dejavu/DejaVuSans", "Phone 0171 555 0192", 30, 60, 380},
                        {"liberation/LiberationSans-Regular", "Kungsgatan 42 Stockholm", 30, 60, 440},
                        {"dejavu/DejaVuSerif", "WWW NORDLYS STUDIO SE", 24, 60, 520}};
  // The text goes onto a white canvas of its own, without row padding, so that the drawing does
  // not depend on the page's background. Its dark pixels are carried over at the end.
  std::vector<std::uint8_t> px(static_cast<size_t>(p.width) * p.height, 255);
  for (const Line& l : lines) {
    // Fractions are cut off: at a scale of 2.833 the size 64 becomes 181 and the baseline 110
    // becomes 311, before the offset is added.
    const int size = static_cast<int>(l.size * scale), x = dx + static_cast<int>(l.x * scale);
    const int base = dy + static_cast<int>(l.baseline * scale);
    bool drawn = false;
#ifdef VKIP_HAVE_PAGEGEN
    std::string error;
    drawn = pagegen::DrawString(px, p.width, p.height, std::string("/usr/share/fonts/truetype/") + l.font + ".ttf",
                                size, x, base, l.text, 0, std::max(1, static_cast<int>(2 * scale)), nullptr, &error);
#endif
    // Reached when the text drawing is not built in or reports failure, for example because the
    // font file is absent.
    if (!drawn) {
      // At size 64 a block is 44 high and 32 wide with a gap of 10, so characters start 42 apart.
      // A space draws nothing but still advances the position, which keeps the words separated.
      // Pixels beyond the page are dropped one by one.
      const int h = size * 7 / 10, w = size / 2, gap = size / 6;
      for (int k = 0; l.text[k]; ++k)
        if (l.text[k] != ' ')
          for (int yy = base - h; yy < base; ++yy)
            for (int xx = x + k * (w + gap); xx < x + k * (w + gap) + w; ++xx)
              if (xx >= 0 && yy >= 0 && xx < p.width && yy < p.height) px[static_cast<size_t>(yy) * p.width + xx] = 0;
    }
  }
  // The threshold turns smoothed glyph edges into either full ink or untouched paper. Drawn pixels
  // thus hold exactly the ink value, which Preview relies on when it looks for them.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (px[static_cast<size_t>(y) * p.width + x] < 128) p.Row(y)[x] = ink;
}

int KeptZones(const CardZoneList& list) {
  int zones = 0;
  for (int z = 0; z < list._outRCCount; ++z) zones += list.zones[z]._isDeleted ? 0 : 1;
  return zones;
}

vkbench::Comparison BusinessCardZoning(int w, int h, bool photo) {
  // Scaling comes first because the drawing, the text scale and the description all use the
  // reduced size.
  w = vkbench::Scaled(w);
  h = vkbench::Scaled(h);
  auto card = std::make_shared<Page>(w, h, 255);
  if (photo) {
    // A preprocessed photo: a slightly uneven paper with specks.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
        // One pixel in about 211 becomes a dark speck; the paper steps between 215 and 239 in
        // tiles of 64 x 48, always far lighter than the ink of 20.
        card->Row(y)[x] = static_cast<std::uint8_t>(v % 211 == 0 ? 40 : 215 + (x / 64 + y / 48) % 25);
      }
  }
  // The text scale follows the height: 1.0 for 600 rows. The 2000-row photo gets 2000 / 600 *
  // 0.85, about 2.83, and starts 500 columns further right, which leaves a margin as around a
  // photographed card.
  DrawCardText(*card, static_cast<double>(h) / 600.0 * (photo ? 0.85 : 1.0), photo ? w / 8 : 0, 0, 20);
  card->Restore();
  auto list = std::shared_ptr<CardZoneList>(new CardZoneList{}, [](CardZoneList* l) {
    FreeZoneList(l);
    delete l;
  });
  vkbench::Comparison c;
  c.op = "business-card zoning (text lines)";
  c.input = std::string(photo ? "preprocessed photo" : "card") + " 8-bit " + std::to_string(w) + "x" +
            std::to_string(h) + ", 6 lines";
  // Each call fills the list again, so the zones of the previous one are released first. The list
  // must stay usable after that, as both the next call and the deleter work on it.
  c.reset = [card, list] {
    card->Restore();
    FreeZoneList(list.get());
  };
  c.ours = [card, list] { return V_BusinessCardZoning(&card->rec, 8, 0, list.get(), nullptr, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_TESSERACT
  c.peer = peer_tesseract::Init() + " AnalyseLayout to text lines";
  c.target = "<= 1.0";
  auto lines = std::make_shared<int>(0);
  c.theirs = [card, lines] {
    *lines = peer_tesseract::AnalyseLayoutLines(card->rows.data(), card->width, card->height, card->stride);
    // A negative count stands for failure; zero lines still pass. The count is not compared with
    // our zones.
    return *lines >= 0;
  };
#endif
  c.check = [list] {
    const int zones = KeptZones(*list);
    // At least one zone for each of the six lines is required. Scaled-down runs are exempt, since
    // there the text may be too small to be told apart.
    return zones >= 6 || vkbench::Scaled(2) == 1 ? std::string() : "only " + std::to_string(zones) + " zones";
  };
  return c;
}

// A 1600 x 1200 preview: a light card with dark text beside a dark panel
// with light text.
std::shared_ptr<Page> Preview() {
  const int w = vkbench::Scaled(1600), h = vkbench::Scaled(1200);
  auto p = std::make_shared<Page>(w, h, 235);
  DrawCardText(*p, 0.85 * w / 1600.0, 0, h / 6, 25);
  // The right half is derived from the left: ink of 25 becomes 220 and everything else 30. At a
  // width of 1600 column 800 reads column 0. The text must be drawn before this loop, and the ink
  // here must equal the value passed to DrawCardText.
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) p->Row(y)[x] = p->Row(y)[x - w / 2] == 25 ? 220 : 30;
  p->Restore();
  return p;
}

vkbench::Comparison PreviewText() {
  auto page = Preview();
  // The pair starts at zero, so a call that writes no count fails the check below, which asks only
  // for the first one.
  auto counts = std::make_shared<std::pair<uint32_t, uint32_t>>();
  vkbench::Comparison c;
  c.op = "preview text detection";
  c.input = "preview 8-bit " + std::to_string(page->width) + "x" + std::to_string(page->height) + ", both polarities";
  c.target = "<= 2 x (zoning + grid binarization)";
  c.reset = [page] { page->Restore(); };
  c.ours = [page, counts] {
    return V_PreviewTextDetection(&page->rec, &counts->first, &counts->second) == VKIP_OK;
  };
  c.check = [counts] { return counts->first > 0 ? std::string() : std::string("no text"); };
  return c;
}

// The two parts of one pass of the preview detection, for its bound.
vkbench::Comparison PreviewPass(bool zoning) {
  auto page = Preview();
  vkbench::Comparison c;
  c.op = zoning ? "preview pass: business-card zoning (flags 8)" : "preview pass: grid binarization (30 tiles)";
  c.input = "preview 8-bit " + std::to_string(page->width) + "x" + std::to_string(page->height);
  c.reset = [page, zoning] {
    page->Restore();
    // Zoning is to start from a binarized page, so that step is done here, where it is not timed.
    // Moving it into the timed call would count it twice, as it has a row of its own.
    if (zoning) GridBinarize(&page->rec, 30);
  };
  c.ours = [page, zoning] {
    if (!zoning) return GridBinarize(&page->rec, 30) == VKIP_OK;
    CardZoneList list{};
    const int h = page->rec.pixelHeight;
    // The second argument never falls below 15: 1200 rows give 1200 / 130 = 9 and so 15, with 150
    // as the third. The floor stops mattering from 2080 rows on.
    const int r = V_BusinessCardZoning(&page->rec, std::max(h / 130, 15), h / 8, &list, nullptr, 8);
    // The list is local to the call and released whether or not the zoning succeeded, so repeated
    // iterations do not pile up zones.
    FreeZoneList(&list);
    return r == VKIP_OK;
  };
  // These two rows only supply times for the bound, so no result is checked.
  c.check = [] { return std::string(); };
  return c;
}

// The variable exists for its initializer, which registers the rows during static initialization,
// before main runs. Each row passes a function that makes the comparison, so no card is drawn at
// this point unless the registration itself calls it.
[[maybe_unused]] const bool registered = [] {
  vkbench::Register("cards/clean-up-between-characters", [] { return CleanUpBetween(); });
  vkbench::Register("cards/form-field-clean-up", [] { return FormField(); });
  vkbench::Register("cards/country-flag", [] { return Flag(); });
  vkbench::Register("cards/id-card-field", [] { return Field(); });
  vkbench::Register("cards/business-card-preprocessing", [] { return Preprocess(); });
  vkbench::Register("cards/business-card-zoning", [] { return BusinessCardZoning(1050, 600, false); });
  vkbench::Register("cards/business-card-zoning-photo", [] { return BusinessCardZoning(4000, 2000, true); });
  vkbench::Register("cards/preview-text-detection", [] { return PreviewText(); });
  vkbench::Register("cards/preview-pass-zoning", [] { return PreviewPass(true); });
  vkbench::Register("cards/preview-pass-grid-binarization", [] { return PreviewPass(false); });
  return true;
}();

}  // namespace
