// The automatic line remover and the page-block detector.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_autolines.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// A 1-bit page (palette black then white: 0 is ink) with ink where `ink`.
BitmapHolder Page(int w, int h, const std::function<bool(int, int)>& ink) {
  return MakeBitmap(w, h, 1, [&](int x, int y) -> uint64_t { return ink(x, y) ? 0 : 1; });
}
bool Ink(const BitmapHolder& b, int x, int y) { return PixelValue(*b, x, y) == 0; }
long InkCount(const BitmapHolder& b, int x0, int y0, int x1, int y1) {
  long n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += Ink(b, x, y);
  return n;
}

// A 1100 x 850 form: a 2-px ruled grid (rows every 100 from 50, columns
// every 200 from 50), word-like blobs between the rules, and a 60 x 60
// black box that the rule of row 250 and the column at 450 run through.
bool FormInk(int x, int y) {
  const bool inFrame = x >= 50 && x < 1052 && y >= 50 && y < 752;
  if (inFrame && ((y - 50) % 100 < 2 || (x - 50) % 200 < 2)) return true;
  if (x >= 420 && x < 480 && y >= 220 && y < 280) return true;  // the box
  // Words: 14 x 20 blobs with 3-px strokes, in the middle of each cell.
  const int cy = (y - 50) % 100, cx = (x - 50) % 200;
  if (inFrame && cy >= 40 && cy < 60 && cx >= 30 && cx < 170 && (cx - 30) % 20 < 14)
    return (cy - 40) < 3 || (cx - 30) % 20 < 3;
  return false;
}

// ---------------------------------------------------------------- limits

TEST(AutoLineRemove, Limits) {
  struct Case {
    int32_t w, h;
    uint32_t direction, flags;
    int32_t T, minLength, minCollected;
  };
  const Case cases[] = {
      {2000, 2000, 2, 0x4, 12, 200, 15},
      {2000, 2000, 1, 0x4, 12, 120, 15},
      {2000, 2000, 2, 0xC, 12, 400, 15},  // 0x8 doubles the length
      {1499, 1000, 2, 0x4, 11, 149, 7},
      {1500, 1000, 2, 0x4, 11, 150, 15},
      {3500, 3500, 2, 0x4, 17, 350, 15},  // a larger side of 3500 keeps T
      {3501, 3501, 2, 0x4, 23, 350, 15},  // one more scales it by h / 2500
  };
  for (const Case& c : cases) {
    const vkip::LineLimits lim = vkip::ComputeLineLimits(c.w, c.h, c.direction, c.flags);
    EXPECT_EQ(lim.thickness, c.T) << c.w;
    EXPECT_EQ(lim.minLength, c.minLength) << c.w;
    EXPECT_EQ(lim.minCollected, c.minCollected) << c.w;
  }
}

TEST(AutoLineRemove, StraightLineGoesWithItsFirstRow) {
  BitmapHolder page = Page(2000, 2000, [](int x, int y) { return x >= 700 && x < 703 && y >= 500 && y < 1500; });
  ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
  EXPECT_EQ(InkCount(page, 690, 495, 710, 1505), 0);
}

TEST(AutoLineRemove, MapSizeRuleKeepsOneCandidate) {
  // On an 820 x 1100 map a 6-px line at row 38 of 116 rows stays; the same
  // line at row 40 goes.
  for (int start : {38, 40}) {
    BitmapHolder page = Page(820, 1100, [=](int x, int y) { return x >= 400 && x < 406 && y >= start && y < start + 116; });
    ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
    EXPECT_EQ(InkCount(page, 390, 0, 420, 1100) != 0, start == 38) << start;
  }
}

TEST(AutoLineRemove, RuledFormKeepsTextAndBox) {
  BitmapHolder page = Page(1100, 850, FormInk);
  int32_t crossing = 0;
  ASSERT_EQ(vkip::AutoLineRemoveDriver(page.get(), 0, 1, nullptr, nullptr, nullptr, 0x4, 0, 0, &crossing), VKIP_OK);
  EXPECT_EQ(crossing, 1);  // the lines through the box
  long lineInk = 0, lines = 0, textLost = 0, text = 0, boxLost = 0;
  for (int y = 0; y < 850; ++y)
    for (int x = 0; x < 1100; ++x) {
      const bool was = FormInk(x, y), box = x >= 420 && x < 480 && y >= 220 && y < 280;
      const bool rule = x >= 50 && x < 1052 && y >= 50 && y < 752 && ((y - 50) % 100 < 2 || (x - 50) % 200 < 2);
      if (box) boxLost += !Ink(page, x, y);
      else if (rule) lineInk += Ink(page, x, y), ++lines;
      else if (was) ++text, textLost += !Ink(page, x, y);
    }
  // What is left of the rules lies at their crossings, which each pass
  // keeps as wall rows.
  EXPECT_LT(lineInk * 100, lines * 4) << lineInk << " of " << lines;
  for (int x = 60; x < 1040; x += 200) EXPECT_FALSE(Ink(page, x + 50, 150)) << x;   // mid-cell stretches
  for (int y = 60; y < 740; y += 100) EXPECT_FALSE(Ink(page, 250, y + 40)) << y;
  EXPECT_EQ(textLost, 0) << text;
  // The box stays: a line crossing it keeps its wall rows in the page, only
  // the row where each crossing begins joins its line.
  EXPECT_LE(boxLost, 8);
}

// ---------------------------------------------------------------- driver

struct DriverRun {
  std::vector<uint8_t> rows;
  std::vector<std::vector<int32_t>> vertical, horizontal;  // start, length, removed per record
  std::vector<std::vector<int32_t>> underlines;
  int32_t crossing = 0;
  int result = 0;
};

std::vector<std::vector<int32_t>> Records(LineTraceList* list) {
  std::vector<std::vector<int32_t>> out;
  for (LineTraceItem* it = list ? list->first->next : nullptr; it; it = it->next)
    out.push_back({it->record->start, it->record->length, it->record->removed, it->record->firstCentre,
                   it->record->lastCentre});
  return out;
}

// The page's rows and the underlines into the run; the underlines are
// released.
void TakePageAndUnderlines(const BitmapRecord* page, UnderlineList* underlines, DriverRun* run) {
  for (int y = 0; y < page->pixelHeight; ++y) {
    std::vector<uint8_t> r = vkiptest::ReadRowBytes(page, y);
    run->rows.insert(run->rows.end(), r.begin(), r.end());
  }
  UnderlineNode* n = &underlines->first;
  for (int i = 0; i < underlines->count; ++i, n = n->next)
    run->underlines.push_back({n->rect.left, n->rect.top, n->rect.right, n->rect.bottom, n->kind});
  vkip::ReleaseUnderlineList(underlines);
}

DriverRun RunDriver(int cores, int threads, uint32_t flags = 0x6) {
  VkbSetCoreCountForTest(cores);
  BitmapHolder page = Page(1100, 850, FormInk);
  DriverRun run;
  UnderlineList underlines;
  vkip::InitUnderlineList(&underlines);
  LineTraceList* v = nullptr;
  LineTraceList* h = nullptr;
  run.result = vkip::AutoLineRemoveDriver(page.get(), threads, 0, &underlines, &v, &h, flags, 0, 0, &run.crossing);
  VkbSetCoreCountForTest(-1);
  run.vertical = Records(v);
  run.horizontal = Records(h);
  TakePageAndUnderlines(page.get(), &underlines, &run);
  vkip::FreeLineTraceList(v);
  vkip::FreeLineTraceList(h);
  return run;
}

// Both runs gave the same page (padding bytes included), lists, underlines
// and crossing flag.
void ExpectSameRun(const DriverRun& a, const DriverRun& b) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.vertical, b.vertical);
  EXPECT_EQ(a.horizontal, b.horizontal);
  EXPECT_EQ(a.underlines, b.underlines);
  EXPECT_EQ(a.crossing, b.crossing);
}

TEST(AutoLineRemove, PoolAndSequentialAgree) {
  const long live = VkbLiveAllocations();
  const DriverRun one = RunDriver(1, 1), four = RunDriver(4, 1);
  ASSERT_EQ(one.result, VKIP_OK);
  ASSERT_EQ(four.result, VKIP_OK);
  ExpectSameRun(one, four);
  EXPECT_FALSE(one.vertical.empty());
  EXPECT_FALSE(one.horizontal.empty());
  EXPECT_FALSE(one.underlines.empty());
  EXPECT_EQ(VkbLiveAllocations(), live);

  // Horizontal records are in page coordinates: the rules of rows 50, 150,
  // ... start near column 50 and run along the row (cross-axis centre ~y).
  bool sawRule = false;
  for (const auto& r : one.horizontal)
    if (r[1] > 900 && std::abs(r[0] - 50) <= 3 && std::abs(r[3] - 150) <= 2) sawRule = true;
  EXPECT_TRUE(sawRule);
}

// The horizontal pass on one page, with or without a status callback (a
// pass that reports progress turns the whole bitmap, one that does not turns
// the page's bits on its own); its list goes into `horizontal`.
DriverRun RunHorizontalPass(BitmapRecord* page, bool reportProgress) {
  LineRemoveOptions record;
  std::memset(&record, 0, sizeof record);
  record.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  record._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  record._uRemoveFlags = 1;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  if (reportProgress) SwapStatusCallback([](int, void*) -> int { return 1; }, nullptr, &old, &oldData);
  DriverRun run;
  UnderlineList underlines;
  vkip::InitUnderlineList(&underlines);
  LineTraceList* lines = vkip::NewLineTraceList();
  run.result = vkip::RemoveLinesInDirection(page, &record, &underlines, lines, 0x6, &run.crossing);
  if (reportProgress) SwapStatusCallback(old, oldData, nullptr, nullptr);
  run.horizontal = Records(lines);
  vkip::FreeLineTraceList(lines);
  TakePageAndUnderlines(page, &underlines, &run);
  return run;
}

TEST(AutoLineRemove, HorizontalPassTurningItsOwnBitsAgrees) {
  // Sizes off the multiples of 8 both ways, both palettes, set padding bits.
  struct Case {
    int w, h;
    bool whiteFirst;
  };
  for (const Case c : {Case{1100, 850, false}, Case{203, 157, true}, Case{64, 300, false}, Case{9, 700, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    auto ink = [&](int x, int y) {
      // The form with a rule under it over its left half only (no page
      // symmetric left to right).
      if (c.w >= 1000) return FormInk(x, y) || (y >= 800 && y < 803 && x >= 60 && x < 700);
      // Rules every 40 rows over the left two thirds (2 px thick), a
      // crossing bar, and scattered specks.
      const bool rule = y % 40 >= 10 && y % 40 < 12 && x > 2 && x < 2 * c.w / 3;
      const bool bar = x >= c.w / 2 && x < c.w / 2 + 3 && y > 5 && y < c.h - 5;
      return rule || bar || (x * 31 + y * 17) % 97 == 0;
    };
    BitmapHolder pages[2];
    for (BitmapHolder& page : pages) {
      page = MakeBitmap(c.w, c.h, 1, [&](int x, int y) -> uint64_t { return ink(x, y) == c.whiteFirst ? 1 : 0; });
      if (c.whiteFirst) vkiptest::SetBilevelPalette(*page, true);
      for (int y = 0; y < c.h; ++y) {
        std::vector<uint8_t> r = vkiptest::ReadRowBytes(page.get(), y);
        const int used = (c.w + 7) / 8;
        if (c.w % 8) r[used - 1] |= static_cast<uint8_t>(0xFF >> (c.w % 8));
        for (size_t i = used; i < r.size(); ++i) r[i] = 0xA5;
        WriteImageRow(page.get(), r.data(), y, page->rowStride);
      }
    }
    const DriverRun turned = RunHorizontalPass(pages[0].get(), true), own = RunHorizontalPass(pages[1].get(), false);
    ASSERT_EQ(turned.result, VKIP_OK);
    ASSERT_EQ(own.result, VKIP_OK);
    EXPECT_EQ(pages[1]->pixelWidth, c.w);
    EXPECT_EQ(pages[1]->pixelHeight, c.h);
    ExpectSameRun(own, turned);
    if (c.w >= 64) {
      EXPECT_FALSE(turned.underlines.empty());
    }
  }
}

TEST(AutoLineRemove, LinesOnThePageEdgesGo) {
  // 3-px bars in the first and last columns and rules in the first and last
  // rows, on widths off the multiples of 8 and with both palettes: the
  // search for starts must reach the first and last pixels of every row of
  // both maps, whatever the padding bits hold.
  struct Case {
    int w, h;
    bool whiteFirst;
  };
  for (const Case c : {Case{701, 700, false}, Case{701, 700, true}, Case{1203, 1000, false}, Case{704, 709, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + (c.whiteFirst ? " white first" : ""));
    auto ink = [&](int x, int y) {
      const bool bar = (x < 3 || x >= c.w - 3) && y >= 60 && y < c.h - 60;
      const bool rule = (y < 3 || y >= c.h - 3) && x >= 60 && x < c.w - 60;
      return bar || rule;
    };
    BitmapHolder page = MakeBitmap(c.w, c.h, 1, [&](int x, int y) -> uint64_t { return ink(x, y) == c.whiteFirst; });
    if (c.whiteFirst) vkiptest::SetBilevelPalette(*page, true);
    for (int y = 0; y < c.h; ++y) {
      std::vector<uint8_t> r = vkiptest::ReadRowBytes(page.get(), y);
      if (c.w % 8) r[(c.w + 7) / 8 - 1] ^= static_cast<uint8_t>(0xFF >> (c.w % 8));
      WriteImageRow(page.get(), r.data(), y, page->rowStride);
    }
    ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
    long left = 0, inkLeft = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const bool isInk = (PixelValue(*page, x, y) == 1) == c.whiteFirst;
        inkLeft += isInk;
        left += isInk && ink(x, y);
      }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(inkLeft, 0);
  }
}

TEST(AutoLineRemove, RefusedPoolJobs) {
  // Job 1 refused: the pool's answer (0), nothing waited for, no merge.
  VkbFaultInjectAt(VKB_FAULT_POOL, 1);
  const DriverRun first = RunDriver(4, 1, 0x4);
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
  EXPECT_EQ(first.result, 0);
  // Job 2 refused: the answer after job 1 finished; the page keeps its lines.
  VkbFaultInjectAt(VKB_FAULT_POOL, 2);
  const DriverRun second = RunDriver(4, 1, 0x4);
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
  EXPECT_EQ(second.result, 0);
  BitmapHolder page = Page(1100, 850, FormInk);
  std::vector<uint8_t> original;
  for (int y = 0; y < 850; ++y) {
    std::vector<uint8_t> r = vkiptest::ReadRowBytes(page.get(), y);
    original.insert(original.end(), r.begin(), r.end());
  }
  EXPECT_EQ(first.rows, original);
  EXPECT_EQ(second.rows, original);
}

TEST(AutoLineRemove, StatusCallbackOnlyOnTheCallingThread) {
  static std::atomic<int> foreign{0}, calls{0};
  static std::thread::id caller;
  caller = std::this_thread::get_id();
  auto cb = [](int, void*) -> int {
    ++calls;
    if (std::this_thread::get_id() != caller) ++foreign;
    return 1;
  };
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(cb, nullptr, &old, &oldData);
  const DriverRun run = RunDriver(4, 1, 0x4);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  EXPECT_EQ(run.result, VKIP_OK);
  EXPECT_EQ(foreign.load(), 0);
  const DriverRun seq = RunDriver(1, 0, 0x4);
  EXPECT_EQ(seq.result, VKIP_OK);
}

TEST(AutoLineRemove, CollectingModeInPageCoordinates) {
  // One horizontal rule (rows 300..302, columns 100..899) on a 1000 x 600
  // page: its record starts at column 100, runs 800 columns, lies at rows
  // ~301 and was removed too.
  BitmapHolder page = Page(1000, 600, [](int x, int y) { return y >= 300 && y < 303 && x >= 100 && x < 900; });
  LineTraceList* v = nullptr;
  LineTraceList* h = nullptr;
  UnderlineList u;
  vkip::InitUnderlineList(&u);
  ASSERT_EQ(vkip::AutoLineRemoveDriver(page.get(), 0, 0, &u, &v, &h, 0x6, 0, 0, nullptr), VKIP_OK);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->count, 1u);
  const LineTrace* rec = h->first->next->record;
  EXPECT_EQ(rec->start, 100);
  EXPECT_EQ(rec->length, 800);
  EXPECT_EQ(rec->removed, 1);
  EXPECT_EQ(rec->firstCentre, 301);
  EXPECT_EQ(rec->rows[100].left, 300);
  EXPECT_EQ(rec->rows[899].right, 302);
  EXPECT_EQ(v->count, 0u);
  ASSERT_EQ(u.count, 1);
  EXPECT_EQ(u.first.rect.top, 300);
  EXPECT_EQ(InkCount(page, 0, 290, 1000, 310), 0);
  vkip::ReleaseUnderlineList(&u);
  vkip::FreeLineTraceList(v);
  vkip::FreeLineTraceList(h);

  // List mode 1: no lists, even when asked to collect.
  LineTraceList* none1 = nullptr;
  LineTraceList* none2 = nullptr;
  BitmapHolder again = Page(1000, 600, [](int x, int y) { return y >= 300 && y < 303 && x >= 100 && x < 900; });
  ASSERT_EQ(vkip::AutoLineRemoveDriver(again.get(), 0, 1, nullptr, &none1, &none2, 0x6, 0, 0, nullptr), VKIP_OK);
  EXPECT_EQ(none1, nullptr);
  EXPECT_EQ(none2, nullptr);
}

// ---------------------------------------------------------------- the export

TEST(AutoLineRemove, PagesOfOtherKinds) {
  auto line = [](int x, int y) { return x >= 100 && x < 103 && y >= 20 && y < 580; };
  {
    SCOPED_TRACE("8-bit page");
    BitmapHolder grey = MakeBitmap(300, 600, 8, [&](int x, int y) -> uint64_t { return line(x, y) ? 0 : 255; });
    ASSERT_EQ(V_AutoLineRemove(grey.get()), VKIP_OK);
    EXPECT_EQ(grey->bitDepth, 1);
    EXPECT_EQ(InkCount(grey, 90, 0, 110, 600), 0);
  }
  {
    SCOPED_TRACE("white-then-black palette");
    BitmapHolder page = MakeBitmap(300, 600, 1, [&](int x, int y) -> uint64_t { return line(x, y) ? 1 : 0; });
    vkiptest::SetBilevelPalette(*page, true);
    ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
    long left = 0;
    for (int y = 0; y < 600; ++y) left += PixelValue(*page, 101, y);
    EXPECT_EQ(left, 0);
  }
  {
    SCOPED_TRACE("view 6");
    BitmapHolder page = Page(300, 600, line);
    ASSERT_EQ(CopyWithOrientation(nullptr, page.get(), page->recordSize, 6, 0), VKIP_OK);
    ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
    EXPECT_EQ(page->viewCode, 6);
    ASSERT_EQ(CopyWithOrientation(nullptr, page.get(), page->recordSize, 1, 0), VKIP_OK);
    EXPECT_EQ(InkCount(page, 90, 0, 110, 600), 0);
  }
  {
    SCOPED_TRACE("one pixel wide");
    BitmapHolder page = Page(1, 200, [](int, int y) { return y > 10; });
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
    ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
}

TEST(AutoLineRemove, BadInputsAndFaults) {
  auto fixture = [](BitmapRecord* out, int bits) {
    BitmapHolder p = bits == 1 ? Page(120, 200, [](int x, int y) { return x == 50 && y > 10; })
                               : MakeBitmap(120, 200, bits);
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_AutoLineRemove(in.bitmap); },
                                     fixture, codes),
            "");
  BitmapHolder odd = MakeBitmap(40, 40, 1);
  RGBQUAD grey[2] = {{10, 10, 10, 0}, {200, 200, 200, 0}};
  std::memcpy(odd->paletteEntries, grey, sizeof grey);
  EXPECT_EQ(V_AutoLineRemove(odd.get()), VKIP_ERR_PALETTE);

  // A failing pass may leave the vertical pass's removals: pixels may
  // change, the view comes back and nothing leaks.
  vkiptest::SweepOptions opts;
  opts.pixelsMayChange = true;
  auto make = [](BitmapRecord* out) {
    BitmapHolder p = Page(300, 400, [](int x, int y) { return (x >= 100 && x < 103 && y > 20 && y < 380) || (y == 200 && x > 10 && x < 290); });
    const int r = DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
    return r;
  };
  const auto sweep = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return V_AutoLineRemove(b); }, opts);
  EXPECT_EQ(sweep.failures, "");
  const auto lists = vkiptest::RunFaultSweep(
      make,
      [](BitmapRecord* b) {
        LineTraceList* v = nullptr;
        LineTraceList* h = nullptr;
        UnderlineList u;
        vkip::InitUnderlineList(&u);
        const int r = vkip::AutoLineRemoveDriver(b, 0, 0, &u, &v, &h, 0x6, 0, 0, nullptr);
        vkip::ReleaseUnderlineList(&u);
        vkip::FreeLineTraceList(v);
        vkip::FreeLineTraceList(h);
        return r;
      },
      opts);
  EXPECT_EQ(lists.failures, "");
}

// ---------------------------------------------------------------- page block

TEST(PageBlock, MainInkBlock) {
  auto grey = [](int w, int h, const std::function<bool(int, int)>& ink, bool descending = false) {
    BitmapHolder b = MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return ink(x, y) ? 0 : 255; });
    if (descending) {
      RGBQUAD p[256];
      for (int i = 0; i < 256; ++i) p[i] = {BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0};
      std::memcpy(b->paletteEntries, p, sizeof p);
    }
    return b;
  };
  int32_t l = 0, t = 0, r = 0, bt = 0, found = -1;
  // A grid of cells from 10 % to 90 % of the page.
  BitmapHolder grid = grey(1000, 800, [](int x, int y) {
    return x >= 100 && x < 900 && y >= 80 && y < 720 && (x % 20 < 4 || y % 16 < 3);
  });
  ASSERT_EQ(vkip::FindMainInkBlock(grid.get(), 0, &l, &t, &r, &bt, &found), VKIP_OK);
  EXPECT_EQ(found, 1);
  EXPECT_NEAR(l, 100, 10);
  EXPECT_NEAR(r, 900, 10);
  EXPECT_NEAR(t, 80, 10);
  EXPECT_NEAR(bt, 720, 10);
  // The same block from the left edge, and a plain frame: not found.
  BitmapHolder edge = grey(1000, 800, [](int x, int y) { return x < 900 && y >= 80 && y < 720 && (x % 20 < 4 || y % 16 < 3); });
  ASSERT_EQ(vkip::FindMainInkBlock(edge.get(), 0, &l, &t, &r, &bt, &found), VKIP_OK);
  EXPECT_EQ(found, 0);
  BitmapHolder frame = grey(1000, 800, [](int x, int y) {
    const bool in = x >= 100 && x < 900 && y >= 80 && y < 720;
    return in && (x < 104 || x >= 896 || y < 83 || y >= 717);
  });
  ASSERT_EQ(vkip::FindMainInkBlock(frame.get(), 0, &l, &t, &r, &bt, &found), VKIP_OK);
  EXPECT_EQ(found, 0);
  BitmapHolder down = grey(100, 100, [](int, int) { return false; }, true);
  EXPECT_EQ(vkip::FindMainInkBlock(down.get(), 0, &l, &t, &r, &bt, &found), VKIP_ERR_PALETTE);
  BitmapHolder one = MakeBitmap(100, 100, 1);
  EXPECT_EQ(vkip::FindMainInkBlock(one.get(), 0, &l, &t, &r, &bt, &found), VKIP_ERR_DEPTH);
}

}  // namespace
