// Text blobs against generated text pages with known lines, columns,
// pictures and marks.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <cstdio>
#include <vector>

#include "pagegen.h"
#include "zoning_testing.h"

namespace {

using vkip_zoning::ZoneCandidate;

// Candidate edges are inclusive and one shared pixel is enough: a blob ending at x = 99 misses a
// box starting at 100, and one ending at 100 meets it.
bool Overlap(const ZoneCandidate& c, const pagegen::Box& b) {
  return c.left <= b.x + b.w - 1 && c.right >= b.x && c.top <= b.y + b.h - 1 && c.bottom >= b.y;
}

// The classic engine's text analysis: the 1-bit page reduced by the scale,
// made grey, smeared; its blobs classified.
std::vector<ZoneCandidate> Blobs(BitmapRecord* page) {
  vkip::WorkingBitmap w;
  // The reduction works on a copy because the later steps still need the page at its own size. The
  // checks are EXPECT since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(w.Duplicate(page), VKIP_OK);
  const double s = vkip_zoning::TextAnalysisScale(page->pixelWidth, page->pixelHeight);
  // The scale is a divisor and the casts cut off fractions: a width of 2481 at scale 2 becomes
  // 1240. The same scale goes to FindTextBlobs along with both bitmaps.
  EXPECT_EQ(ResizeImage(w.get(), static_cast<int>(page->pixelWidth / s), static_cast<int>(page->pixelHeight / s), 0),
            VKIP_OK);
  EXPECT_EQ(ConvertToGray(w.get(), 8), VKIP_OK);
  EXPECT_EQ(vkip_zoning::SmearPageHorizontally(w.get()), VKIP_OK);
  ZoneCandidate* list = nullptr;
  int32_t n = 0;
  EXPECT_EQ(vkip_zoning::FindTextBlobs(page, w.get(), &list, &n, s), VKIP_OK);
  vkip::ScopedBlock<ZoneCandidate> hold(list);
  // The four stages work on the same list one after another, and the kinds are read only once the
  // last has run.
  EXPECT_EQ(vkip_zoning::ClassifyBlobsByHeight(page, list, n), VKIP_OK);
  vkip_zoning::ClassifyBlobsBySize(page, list, n);
  vkip_zoning::AttachMarksToText(page, list, n);
  vkip_zoning::PairHeadingBlobs(page, list, n);
  return std::vector<ZoneCandidate>(list, list + n);
}

TEST(BlobScore, GeneratedTextPages) {
  int lines = 0, covered = 0, spanning = 0, pictures = 0, pictureBlobs = 0, marks = 0, marksOk = 0;
  std::string notes;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    pagegen::Page page;
    std::string error;
    ASSERT_TRUE(pagegen::RenderTextPage(pagegen::RandomTextPageOptions(seed, 300), &page, &error)) << error;
    auto bitmap = zoningtest::PageFromGrey(page.width, page.height, page.clean);
    const std::vector<ZoneCandidate> blobs = Blobs(bitmap.get());
    for (const pagegen::TextLine& l : page.lines) {
      ++lines;
      bool hit = false;
      // Touching is enough for a line to count as covered; blobs that reach too far are caught by
      // the spanning check below.
      for (const ZoneCandidate& b : blobs) hit = hit || (b.kind == vkip_zoning::kKindText && Overlap(b, l.where.box));
      covered += hit;
      if (!hit) notes += "seed " + std::to_string(seed) + ": line \"" + l.text + "\" not covered\n";
    }
    for (const ZoneCandidate& b : blobs) {
      if (b.kind != vkip_zoning::kKindText) continue;
      // Two lines of one column, or lines of two columns, in one blob.
      std::vector<const pagegen::TextLine*> in;
      for (const pagegen::TextLine& l : page.lines)
        if (Overlap(b, l.where.box)) in.push_back(&l);
      bool bad = false;
      for (size_t i = 0; i < in.size(); ++i)
        for (size_t j = i + 1; j < in.size(); ++j) {
          const pagegen::Box &a = in[i]->where.box, &c = in[j]->where.box;
          // Rows are the same when the vertical extents overlap: y 100 with height 30 and y 120
          // share a row, while y 100 and y 140 do not, as 140 < 130 fails.
          const bool sameRow = a.y < c.y + c.h && c.y < a.y + a.h;
          // Lines in different rows always make the blob bad. In one row it is bad only if both
          // have a column number of 0 or more and these differ, so columns 0 and 1 fail but -1 and
          // 0 pass.
          bad = bad || !sameRow || (in[i]->column != in[j]->column && in[i]->column >= 0 && in[j]->column >= 0);
        }
      // Counts the blob once, however many of its line pairs clash.
      spanning += bad;
      if (bad)
        notes += "seed " + std::to_string(seed) + ": a text blob " + std::to_string(b.left) + "," +
                 std::to_string(b.top) + "," + std::to_string(b.right) + "," + std::to_string(b.bottom) +
                 " spans lines\n";
    }
    for (const pagegen::Placed& p : page.pictures) {
      ++pictures;
      int n = 0;
      for (const ZoneCandidate& b : blobs) n += b.kind == vkip_zoning::kKindGraphic && Overlap(b, p.box);
      // Exactly one graphic blob must meet the picture, so a split picture fails just as a missed
      // one does.
      pictureBlobs += n == 1;
      if (n != 1) notes += "seed " + std::to_string(seed) + ": picture in " + std::to_string(n) + " graphic blobs\n";
    }
    // A mark may end up as a mark or as part of text; one met only by graphic blobs, or by none,
    // is a miss.
    for (const pagegen::Placed& m : page.marks) {
      ++marks;
      bool ok = false;
      for (const ZoneCandidate& b : blobs)
        ok = ok || (Overlap(b, m.box) && (b.kind == vkip_zoning::kKindMark || b.kind == vkip_zoning::kKindText));
      marksOk += ok;
    }
  }
  std::printf("text blobs: %d of %d lines covered, %d spanning blobs, pictures %d of %d, marks %d of %d\n", covered,
              lines, spanning, pictureBlobs, pictures, marksOk, marks);
  // No tolerance is allowed, and the notes gathered over all seeds are printed with a failure to
  // show which page and item caused it.
  EXPECT_EQ(covered, lines) << notes;
  EXPECT_EQ(spanning, 0) << notes;
  EXPECT_EQ(pictureBlobs, pictures) << notes;
  EXPECT_EQ(marksOk, marks) << notes;
}

}  // namespace
#endif
