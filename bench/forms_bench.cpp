// Card zoning on ID-1 cards at 300 and 600 dpi (no peer zones cards; the
// figures to hold are 10 ms for the text-line zones and 60 ms for the
// number line, which zones up to eight levels, at 300 dpi, and four times
// that at 600 dpi).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_cards.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

// A card of scale 1 (300 dpi, 1011 x 638) or 2 (600 dpi).
struct Card {
  // The page must be fully drawn before bmp is built from it; the benchmarks then work on bmp and
  // put it back with Restore().
  vkbench::GrayPage page;
  std::unique_ptr<vkbench::PageBitmap> bmp;
  std::string what;
};

// Clips at the right and bottom edges only, so x and y must not be negative. A block that runs
// past the card is cut off there.
void Fill(vkbench::GrayPage& p, int x, int y, int w, int h, std::uint8_t v) {
  for (int yy = y; yy < y + h && yy < p.height; ++yy)
    for (int xx = x; xx < x + w && xx < p.width; ++xx) p.Row(yy)[xx] = v;
}

// Rows are padded to a multiple of four bytes: a width of 1011 gives a stride of 1012, and 2022
// gives 2024. With gradient the grey falls from 235 in the left column to 166 in the right one (70
// * 1010 / 1011 truncates to 69); the padding bytes stay 255.
vkbench::GrayPage Blank(int scale, bool gradient) {
  vkbench::GrayPage p;
  p.width = 1011 * scale;
  p.height = 638 * scale;
  p.stride = (p.width + 3) & ~3;
  p.pixels.assign(static_cast<size_t>(p.stride) * p.height, 255);
  if (gradient)
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.Row(y)[x] = static_cast<std::uint8_t>(235 - 70 * x / p.width);
  return p;
}

// Text (or, without the page generator, rows of blocks) drawn at scale.
void Text(vkbench::GrayPage& p, const char* font, int size, int x, int baseline, const std::string& text,
          std::uint8_t ink, int scale) {
#ifdef VKIP_HAVE_PAGEGEN
  // DrawString is given a width but no stride, so the page is copied into a buffer without row
  // padding and copied back row by row. The copy back happens only on success; after a failure the
  // page is unchanged and the blocks below are drawn instead.
  std::vector<std::uint8_t> px(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) std::memcpy(&px[static_cast<size_t>(y) * p.width], p.Row(y), p.width);
  std::string error;
  if (pagegen::DrawString(px, p.width, p.height, font, size * scale, x * scale, baseline * scale, text, ink, 0,
                          nullptr, &error)) {
    for (int y = 0; y < p.height; ++y) std::memcpy(p.Row(y), &px[static_cast<size_t>(y) * p.width], p.width);
    return;
  }
#else
  (void)font;
#endif
  // Sizes are worked out in 300-dpi units and multiplied by scale only in the call, so the 600-dpi
  // blocks sit at exactly doubled positions. Size 40 gives blocks 20 wide and 28 high, one every
  // 26 pixels; a space draws nothing but still takes its step.
  const int h = size * 7 / 10, w = size / 2;
  for (size_t k = 0; k < text.size(); ++k)
    if (text[k] != ' ') Fill(p, (x + static_cast<int>(k) * (w + 6)) * scale, (baseline - h) * scale, w * scale, h * scale, ink);
}

std::shared_ptr<Card> IdCard(int scale) {
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  auto c = std::make_shared<Card>();
  c->page = Blank(scale, false);
  Text(c->page, font, 40, 300, 90, "IDENTITY CARD OF THE REPUBLIC", 15, scale);
  Text(c->page, font, 30, 300, 200, "SURNAME MUSTERMANN", 15, scale);
  Text(c->page, font, 52, 300, 320, "ERIKA GABRIELE", 15, scale);
  Text(c->page, font, 30, 300, 420, "NATIONALITY GERMAN", 15, scale);
  Text(c->page, font, 30, 60, 540, "BORN 12 08 1964 BERLIN", 15, scale);
  Text(c->page, font, 30, 60, 600, "VALID UNTIL 01 2031", 15, scale);
  // The dark block ends at x = 225 and y = 155 in 300-dpi units, left of the text lines that start
  // at x = 300 and above those that start at x = 60.
  Fill(c->page, 25 * scale, 25 * scale, 200 * scale, 130 * scale, 40);
  // Leaves pure black and white in an 8-bit page: the inks 15 and 40 become 0, and soft glyph
  // edges go to whichever side of 128 they lie on. It has to run before bmp is built.
  for (auto& v : c->page.pixels) v = v < 128 ? 0 : 255;
  c->bmp = std::make_unique<vkbench::PageBitmap>(c->page);
  c->what = scale == 1 ? "ID-1 card 300 dpi 8-bit" : "ID-1 card 600 dpi 8-bit";
  return c;
}

std::shared_ptr<Card> PaymentCard(int scale) {
  const char* font = "/usr/share/fonts/truetype/ocr-a/OCRA.ttf";
  auto c = std::make_shared<Card>();
  // Unlike the ID card, this page keeps its grey levels, so the number has to be found on a
  // sloping background with a two-tone patch above it.
  c->page = Blank(scale, true);
  Fill(c->page, 780 * scale, 50 * scale, 160 * scale, 100 * scale, 90);
  Fill(c->page, 800 * scale, 70 * scale, 120 * scale, 60 * scale, 200);
  Text(c->page, font, 64, 90, 400, "4556 7375 8689 9855", 20, scale);
  Text(c->page, font, 36, 90, 520, "CARDHOLDER NAME", 60, scale);
  c->bmp = std::make_unique<vkbench::PageBitmap>(c->page);
  c->what = scale == 1 ? "payment card 300 dpi 8-bit" : "payment card 600 dpi 8-bit";
  return c;
}

vkbench::Comparison Zoning(int scale) {
  auto card = IdCard(scale);
  // Shared by the two closures: ours writes the count on each run and check reads it afterwards.
  auto found = std::make_shared<int>(0);
  vkbench::Comparison c;
  c.op = "ID card zoning";
  c.input = card->what;
  c.target = scale == 1 ? "<= 10 ms" : "<= 40 ms";
  c.reset = [card] { card->bmp->Restore(); };
  // The two distances grow with scale (12 and 80 become 24 and 160), so both resolutions are zoned
  // with the same proportions.
  c.ours = [card, found, scale] {
    CardZoneList list{};
    RECT box{};
    const int r = V_IDCardZoning(card->bmp->get(), 12 * scale, 80 * scale, 1, 0, &list, &box);
    *found = 0;
    // Zones marked as deleted stay in the list, so they are skipped here. The count must be taken
    // before FreeZoneList releases the list.
    for (int z = 0; z < list._outRCCount; ++z) *found += list.zones[z]._isDeleted ? 0 : 1;
    FreeZoneList(&list);
    return r == VKIP_OK;
  };
  // Six text lines and one block are drawn; five zones are enough, which leaves room for some of
  // them to be joined.
  c.check = [found] { return *found >= 5 ? std::string() : "only " + std::to_string(*found) + " zones"; };
  return c;
}

vkbench::Comparison Number(int scale) {
  auto card = PaymentCard(scale);
  auto rect = std::make_shared<RECT>();
  vkbench::Comparison c;
  c.op = "credit-card number detection";
  c.input = card->what;
  c.target = scale == 1 ? "<= 60 ms" : "<= 240 ms";
  // The rectangle goes back to -1 so that a result left from an earlier run cannot satisfy check,
  // which takes left >= 0 as found.
  c.reset = [card, rect] {
    card->bmp->Restore();
    *rect = RECT{-1, -1, -1, -1};
  };
  c.ours = [card, rect] { return V_CreditCardDetection(card->bmp->get(), rect.get(), 0) == VKIP_OK; };
  c.check = [rect] { return rect->left >= 0 ? std::string() : std::string("no number line"); };
  return c;
}

// The lambda runs during static initialisation, only for its side effect of registering. The cards
// are drawn inside the registered factories, so a benchmark that is not asked for costs no
// drawing.
[[maybe_unused]] const bool registered = [] {
  vkbench::Register("forms/id-card-zoning/300dpi", [] { return Zoning(1); });
  vkbench::Register("forms/id-card-zoning/600dpi", [] { return Zoning(2); });
  vkbench::Register("forms/credit-card/300dpi", [] { return Number(1); });
  vkbench::Register("forms/credit-card/600dpi", [] { return Number(2); });
  return true;
}();

}  // namespace
