// The export frame: opening tests, the undo steps and their result rules,
// progress, muting, working copies and their hand-over, and the shared
// bad-input and fault-injection checks run on exports built with it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness.h"
#include "vkipcore_frame.h"

namespace {

using namespace vkip;
using vkiptest::BitmapSnapshot;
using vkiptest::TestBitmap;

// Records the percentages reported to it; answers `answer` at the report
// with index `stopAt` (0-based), 1 otherwise.
struct Recorder {
  // The length of this list also numbers the reports, so clearing it makes the next report index 0
  // again.
  std::vector<int> percents;
  // No report has index -1, so by default the recorder answers 1 each time and stops nothing.
  int stopAt = -1;
  int answer = 1;
  static int VKAPI Callback(int percent, void* data) {
    Recorder* r = static_cast<Recorder*>(data);
    r->percents.push_back(percent);
    // The report was already added, so its index is the size minus one: the second report has
    // index 1 and gets `answer` if stopAt is 1.
    return static_cast<int>(r->percents.size()) - 1 == r->stopAt ? r->answer : 1;
  }
};

// Installs a Recorder as the status callback and puts the previous callback and its data back at
// the end of the scope. Declare it after its Recorder: locals are destroyed in reverse order, so
// the callback is removed before the recorder it points to is gone.
class CallbackScope {
 public:
  explicit CallbackScope(Recorder* r) { SwapStatusCallback(&Recorder::Callback, r, &old_, &oldData_); }
  ~CallbackScope() { SwapStatusCallback(old_, oldData_, nullptr, nullptr); }
 private:
  VKStatusCallback old_ = nullptr;
  void* oldData_ = nullptr;
};

// Compares the function and the data, since another Recorder would use the same function.
bool CallbackIs(Recorder* r) {
  void* data = nullptr;
  return CurrentStatusCallback(&data) == &Recorder::Callback && data == r;
}

TEST(FrameChecks, OpeningTests) {
  EXPECT_EQ(CheckReserved(0), VKIP_OK);
  EXPECT_EQ(CheckReserved(4), VKIP_ERR_PARAM);
  // A flag outside the mask is what gets refused: 0x11 has no bit beyond 0x1F, while 0x20 in the
  // next line is exactly such a bit.
  EXPECT_EQ(CheckFlagMask(0x11, 0x1F), VKIP_OK);
  EXPECT_EQ(CheckFlagMask(0x20, 0x1F), VKIP_ERR_PARAM);

  // A null bitmap is refused before any field is read, with the family's code.
  EXPECT_EQ(CheckBitmap(nullptr, {}), VKIP_ERR_NULL);
  // The first code of the pair answers a null bitmap and the second a bitmap that is not
  // allocated. With the default pair the allocation test is left out, as the check with an
  // unallocated record below shows.
  EXPECT_EQ(CheckBitmap(nullptr, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}), VKIP_ERR_NOBITMAP);

  TestBitmap b(4, 3, 32);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(CheckBitmap(b.get(), {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}), VKIP_OK);
  b->stateFlags &= ~VKB_STATE_ALLOCATED;
  // The record now breaks two rules at once, so the code returned shows which test comes first.
  b->recordSize = 200;
  EXPECT_EQ(CheckBitmap(b.get(), {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}), VKIP_ERR_NOTALLOC);  // before size
  EXPECT_EQ(CheckBitmap(b.get(), {}), VKIP_ERR_SIZE);  // no allocation test
  b->stateFlags |= VKB_STATE_ALLOCATED;
  // The older, smaller record size is accepted by default and refused only when sizeCurrentOnly is
  // set.
  b->recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
  EXPECT_EQ(CheckBitmap(b.get(), {}), VKIP_OK);
  BitmapTest currentOnly;
  currentOnly.sizeCurrentOnly = true;
  EXPECT_EQ(CheckBitmap(b.get(), currentOnly), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;

  // A negative highestBit means not set and becomes the depth minus one, here 32 - 1 = 31. A value
  // already set, such as 11, must survive.
  b->highestBit = -1;
  FixHighBit(b.get());
  EXPECT_EQ(b->highestBit, 31);
  b->highestBit = 11;
  FixHighBit(b.get());
  EXPECT_EQ(b->highestBit, 11);

  EXPECT_EQ(CheckFormat(b.get()), VKIP_OK);
  b->channelOrder = 2;
  EXPECT_EQ(CheckFormat(b.get()), VKIP_ERR_ORDER32);
  EXPECT_EQ(CheckDepth(b.get(), {8, 24}), VKIP_ERR_DEPTH);
  // The refusal code can be chosen per call, because families of exports answer a wrong depth
  // differently.
  EXPECT_EQ(CheckDepth(b.get(), {8, 24}, VKIP_ERR_PARAM), VKIP_ERR_PARAM);
  EXPECT_EQ(CheckDepth(b.get(), {8, 32}), VKIP_OK);
  EXPECT_EQ(CheckUnsigned(b.get()), VKIP_OK);
  b->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(CheckUnsigned(b.get()), VKIP_ERR_SIGNED);
  b->stateFlags &= ~VKB_STATE_SIGNED;

  struct Options {
    uint32_t size;
    uint32_t flags;
  } o = {sizeof(Options), 0};
  EXPECT_EQ(CheckOptionRecord(&o, sizeof o), VKIP_OK);
  // The record is two 32-bit fields, 8 bytes, so 12 is a wrong size even though it is larger than
  // needed.
  o.size = 12;
  EXPECT_EQ(CheckOptionRecord(&o, sizeof o), VKIP_ERR_SIZE);
  EXPECT_EQ(CheckOptionRecord(nullptr, sizeof o), VKIP_ERR_NULL);
  EXPECT_EQ(CheckOptionRecord(nullptr, sizeof o, VKIP_ERR_PARAM), VKIP_ERR_PARAM);
}

// A signed 16-bit grey bitmap with known samples.
void MakeSigned(TestBitmap& b) {
  // The largest sample on the 5 x 4 page is 3 * 7 + 4 * 1000 = 4021, so the top bit is clear in
  // all samples and a flipped sign bit is easy to recognise.
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) vkiptest::SetSample(b.get(), y, x, (y * 7 + x * 1000) & 0xFFFF);
  b->stateFlags |= VKB_STATE_SIGNED;
}

// The work below makes the back conversion fail by marking the samples as
// colour; this is what the conversion answers then.
int ColourBackCode() {
  // The code is taken from the conversion itself instead of being written down, so the tests below
  // compare against whatever it really answers.
  TestBitmap c(2, 2, 16);
  c->bitDepth = 24;
  const int r = ConvertUnsignedToSigned(c.get(), 1, 0);
  // The depth goes back before the bitmap is released, so that the record describes its samples
  // again.
  c->bitDepth = 16;
  EXPECT_LT(r, 0);
  return r;
}

TEST(FrameSigned, ConvertedForTheWorkAndBackWithTheResultRule) {
  struct Case {
    const char* name;
    int work;           // the work's result
    bool spoilBack;     // the conversion back fails
    int expected;
  };
  // The rule shown by the four rows: an error of the work is kept whatever the way back does, and
  // the result of the way back counts only when the work succeeded.
  const Case cases[] = {
      {"success", VKIP_OK, false, VKIP_OK},
      {"work fails: its code wins, samples converted back", -77, false, -77},
      {"back conversion fails after success: its code", VKIP_OK, true, ColourBackCode()},
      {"both fail: the work's code", -77, true, -77},
  };
  for (const Case& c : cases) {
    TestBitmap b(5, 4, 16);
    ASSERT_TRUE(b.ok());
    MakeSigned(b);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int r;
    {
      ExportFrame f;
      ASSERT_EQ(f.ConvertSigned(b.get(), 0), VKIP_OK);
      EXPECT_FALSE(IsSigned(b.get())) << c.name;
      // Signed samples become unsigned by flipping the top bit, which keeps their order: 7 becomes
      // 0x8007.
      EXPECT_EQ(vkiptest::GetSample(b.get(), 1, 0), 7 ^ 0x8000) << c.name;  // sign bit flipped
      if (c.spoilBack) b->bitDepth = 24;  // the back conversion refuses colour
      // Finish first converts the samples back and then settles which code is returned, so the
      // depth has to stay spoiled until it is done.
      r = f.Finish(c.work);
      b->bitDepth = 16;
    }
    EXPECT_EQ(r, c.expected) << c.name;
    // After a failed conversion back the samples are still in unsigned form, so there is no
    // original state to compare with.
    if (!c.spoilBack) {
      EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.name;
    }
  }
}

TEST(FrameSigned, TwoBitmapsGoBackFirstFirstAndUnsignedIsLeftAlone) {
  TestBitmap a(3, 3, 16), b(3, 3, 16), u(3, 3, 16);
  MakeSigned(a);
  MakeSigned(b);
  const BitmapSnapshot ua = BitmapSnapshot::Take(u.get());
  int r;
  {
    ExportFrame f;
    ASSERT_EQ(f.ConvertSigned(a.get(), 0), VKIP_OK);
    // An unsigned bitmap is accepted with success and gets no undo step, so an export can make
    // this call without testing for signed samples first.
    ASSERT_EQ(f.ConvertSigned(u.get(), 0), VKIP_OK);  // nothing to convert
    ASSERT_EQ(f.ConvertSigned(b.get(), 0), VKIP_OK);
    a->bitDepth = 24;  // the first back conversion fails ...
    b->bitDepth = 24;  // ... and so does the second: the first one's code
    r = f.Finish(VKIP_OK);
    a->bitDepth = 16;
    b->bitDepth = 16;
  }
  EXPECT_EQ(r, ColourBackCode());
  EXPECT_EQ(BitmapSnapshot::Take(u.get()).Diff(ua), "");
  // The destructor alone undoes as well (an early return).
  TestBitmap c(3, 3, 16);
  MakeSigned(c);
  const BitmapSnapshot sc = BitmapSnapshot::Take(c.get());
  {
    // No Finish here: leaving the block must be enough to convert the samples back, which is what
    // exports that return early depend on.
    ExportFrame f;
    ASSERT_EQ(f.ConvertSigned(c.get(), 1), VKIP_OK);
  }
  EXPECT_EQ(BitmapSnapshot::Take(c.get()).Diff(sc), "");
}

TEST(FrameView, FormsAAndBAndQuarterTurns) {
  for (int view = 1; view <= 8; ++view) {
    TestBitmap b(5, 3, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, view);
    ASSERT_TRUE(b.ok());
    vkiptest::FillRandom(b.get(), static_cast<uint32_t>(view));
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    {
      ExportFrame f;
      ASSERT_EQ(f.TurnToTopLeft(b.get()), VKIP_OK);
      EXPECT_EQ(b->viewCode, 1);
      // Views 5 to 8 are turned by a quarter, so bringing them to view 1 swaps the sides and the 5
      // x 3 bitmap becomes 3 wide. Views 1 to 4 keep the width of 5.
      EXPECT_EQ(b->pixelWidth, view >= 5 ? 3 : 5);
      EXPECT_EQ(f.Finish(VKIP_OK), VKIP_OK);
    }
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << "form (a), view " << view;

    {
      ExportFrame f;
      // This step turns only views 5 to 8 and must leave 1 to 4 untouched. The block ends without
      // Finish, so the destructor does the turning back.
      ASSERT_EQ(f.TurnQuarterViews(b.get()), VKIP_OK);
      EXPECT_TRUE(b->viewCode >= 1 && b->viewCode <= 4) << view;
      if (view <= 4) {
        EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << view;
      }
    }
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << "quarter turn, view " << view;

    {
      ExportFrame f;
      // This form records no undo step: the bitmap stays in view 1 even when the work fails with
      // -5, and the code passes through. It comes last in the loop because it changes the bitmap
      // for good.
      ASSERT_EQ(f.TurnToTopLeftAndKeep(b.get()), VKIP_OK);
      EXPECT_EQ(f.Finish(-5), -5);
    }
    EXPECT_EQ(b->viewCode, 1) << "form (b) keeps the view, view " << view;
  }
}

TEST(FrameRegion, SetAsideAndPutBackExactly) {
  TestBitmap b(9, 7, 8);
  ASSERT_TRUE(b.ok());
  // Right and bottom edges are exclusive. Joined, r1 and r2 are not a rectangle, hence
  // COMPLEXREGION, and their common box runs from column 1 to 9.
  const RECT r1 = {1, 1, 4, 6}, r2 = {5, 0, 9, 3}, other = {0, 0, 2, 2};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r1, VKP_COMBINE_SET), 1);
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r2, VKP_COMBINE_ADD), 1);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  // Counted after the region was set, so the region's own memory belongs to the baseline and must
  // be there again after Finish.
  const long blocks = VkbLiveAllocations(), tracked = VkbLiveTrackedObjects();
  for (bool workSetsRegion : {false, true}) {
    ExportFrame f;
    ASSERT_EQ(f.SetRegionAside(b.get()), VKIP_OK);
    EXPECT_FALSE(ImageHasRegion(b.get()));
    ASSERT_NE(f.SavedRegion(), nullptr);
    RECT box;
    EXPECT_EQ(GetRgnBox(f.SavedRegion(), &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.right, 9);
    if (workSetsRegion) {
      // In the second pass the work leaves a region of its own. Finish has to discard it, release
      // its memory and still bring back the first one.
      ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &other, VKP_COMBINE_SET), 1);
    }
    EXPECT_EQ(f.Finish(workSetsRegion ? -3 : VKIP_OK), workSetsRegion ? -3 : VKIP_OK);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << workSetsRegion;
    // The frame is still alive here, so it is Finish and not the destructor that must have
    // released the saved region.
    EXPECT_EQ(VkbLiveAllocations(), blocks) << workSetsRegion;
    EXPECT_EQ(VkbLiveTrackedObjects(), tracked) << workSetsRegion;
  }
  // Without a region nothing happens.
  TestBitmap plain(3, 3, 8);
  ExportFrame f;
  EXPECT_EQ(f.SetRegionAside(plain.get()), VKIP_OK);
  EXPECT_EQ(f.SavedRegion(), nullptr);
  // With a region, the bounds are its box; without one they are the whole bitmap, which is why the
  // 3 x 3 bitmap gives a bottom of 3.
  EXPECT_EQ(RegionBounds(b.get()).right, 9);
  EXPECT_EQ(RegionBounds(plain.get()).bottom, 3);
}

TEST(FrameProgress, RowRuleFinalReportAndStop) {
  Recorder rec;
  CallbackScope scope(&rec);
  {
    ExportFrame f;
    ASSERT_EQ(f.StartProgress(true), VKIP_OK);
    ASSERT_EQ(f.Report(0), VKIP_OK);
    // Row y of n reports y * 100 / (n - 1) in whole numbers: with 9 rows, row 1 gives 100 / 8 = 12
    // and row 8 gives 100.
    for (int y = 0; y < 9; ++y) ASSERT_EQ(f.ReportRow(y, 9), VKIP_OK);
    EXPECT_EQ(f.Finish(VKIP_OK), VKIP_OK);
  }
  // Row 0 never reports; 100 is not repeated by the final report.
  EXPECT_EQ(rec.percents, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100}));

  rec.percents.clear();
  {
    ExportFrame f;
    ASSERT_EQ(f.StartProgress(true), VKIP_OK);
    // Rows 1 and 2 of 300 both give 0 and row 3 gives 300 / 299 = 1, so repeats are dropped and
    // each percentage from 0 to 100 arrives once, 101 in all.
    for (int y = 0; y < 300; ++y) ASSERT_EQ(f.ReportRow(y, 300), VKIP_OK);  // only changes
    // With a single row the divisor n - 1 would be 0. Row 0 reports nothing, so the count stays as
    // it was.
    ASSERT_EQ(f.ReportRow(0, 1), VKIP_OK);
  }
  EXPECT_EQ(rec.percents.size(), 101u);  // 0 (row 1 of 300) .. 100

  rec.percents.clear();
  {
    ExportFrame f;
    ASSERT_EQ(f.StartProgress(true), VKIP_OK);
    EXPECT_EQ(f.Finish(VKIP_OK), VKIP_OK);
    EXPECT_EQ(f.Finish(VKIP_OK), VKIP_OK);  // a second Finish reports nothing
  }
  EXPECT_EQ(rec.percents, std::vector<int>{100});

  // A final report that does not answer 1 replaces the result 1, not an error.
  for (int work : {1, -9}) {
    rec.percents.clear();
    // Nothing is reported before Finish, so index 0 is the final report of 100.
    rec.stopAt = 0;
    rec.answer = 0;
    ExportFrame f;
    ASSERT_EQ(f.StartProgress(true), VKIP_OK);
    // The callback's 0 replaces a success, so a caller that stops at the last moment is told so,
    // while -9 is kept.
    EXPECT_EQ(f.Finish(work), work == VKIP_OK ? 0 : -9);
  }

  // The progress object keeps reporting to the caller while nested calls are muted.
  rec.percents.clear();
  rec.stopAt = -1;
  {
    ExportFrame f;
    // With false there is no final report, so the 40 below stays the only entry.
    ASSERT_EQ(f.StartProgress(false), VKIP_OK);
    // Inside Muted no callback is current, so nested exports stay silent, but the frame took the
    // callback when progress started and can still reach it.
    const int r = Muted([&] {
      EXPECT_EQ(CurrentStatusCallback(nullptr), nullptr);
      return f.Report(40);
    });
    EXPECT_EQ(r, VKIP_OK);
    EXPECT_TRUE(CallbackIs(&rec));
    EXPECT_EQ(f.Finish(VKIP_OK), VKIP_OK);
  }
  EXPECT_EQ(rec.percents, std::vector<int>{40});
}

TEST(WorkingBitmap, HandOverMovesDataWithinTheCallersRecordSize) {
  for (uint32_t size : {VKIP_BITMAP_RECORD_SIZE, VKIP_BITMAP_RECORD_SIZE_OLD}) {
    TestBitmap b(6, 4, 8);
    ASSERT_TRUE(b.ok());
    const RECT r = {1, 1, 3, 3};
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, VKP_COMBINE_SET), 1);
    b->recordSize = size;
    // The bytes a smaller record does not have must stay untouched.
    uint8_t* raw = reinterpret_cast<uint8_t*>(b.get());
    // For the current size this range is empty. For the old size it holds the bytes past the
    // caller's record, which a copy of the whole structure would overwrite.
    std::vector<uint8_t> tail(raw + size, raw + VKIP_BITMAP_RECORD_SIZE);
    const long blocks = VkbLiveAllocations();
    {
      WorkingBitmap copy;
      ASSERT_EQ(copy.Duplicate(b.get()), VKIP_OK);
      EXPECT_TRUE(ImageHasRegion(copy.get()));
      vkiptest::SetSample(copy.get(), 2, 5, 99);
      // The data changes owner: the caller's old samples are freed and the copy is left empty, so
      // its destructor releases nothing the caller now uses. That is why the block count below is
      // unchanged.
      ASSERT_EQ(copy.HandOverTo(b.get()), VKIP_OK);
      EXPECT_FALSE(copy.HasData());
    }
    EXPECT_EQ(vkiptest::GetSample(b.get(), 2, 5), 99) << size;
    EXPECT_EQ(b->recordSize, size);
    EXPECT_TRUE(ImageHasRegion(b.get()));
    EXPECT_EQ(RegionBounds(b.get()).right, 3);
    EXPECT_EQ(std::vector<uint8_t>(raw + size, raw + VKIP_BITMAP_RECORD_SIZE), tail) << size;
    EXPECT_EQ(VkbLiveAllocations(), blocks) << size;
    b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  }
}

TEST(WorkingBitmap, FailuresLeaveTheCallerAlone) {
  TestBitmap b(6, 4, 8);
  vkiptest::FillRandom(b.get(), 3);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  const long blocks = VkbLiveAllocations();
  {
    WorkingBitmap copy;
    EXPECT_NE(copy.HandOverTo(b.get()), VKIP_OK);  // nothing to hand over
    // Makes the first allocation from here on fail; the call with 0 switches this off again, so
    // the second Duplicate can succeed.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
    EXPECT_NE(copy.Duplicate(b.get()), VKIP_OK);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_FALSE(copy.HasData());
    ASSERT_EQ(copy.Duplicate(b.get()), VKIP_OK);
    b->recordSize = 200;
    // The size is tested before anything moves, so after the refusal the copy still owns its data
    // and the caller's bitmap is whole.
    EXPECT_EQ(copy.HandOverTo(b.get()), VKIP_ERR_SIZE);
    b->recordSize = VKIP_BITMAP_RECORD_SIZE;
    EXPECT_TRUE(copy.HasData());
  }
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  EXPECT_EQ(VkbLiveAllocations(), blocks);
}

TEST(Temporaries, ReleasedAtTheEndOfTheScope) {
  TestBitmap b(6, 4, 8);
  const long blocks = VkbLiveAllocations(), tracked = VkbLiveTrackedObjects();
  {
    ScopedBlock<uint8_t> one(VK_ALLOC(10, 1));
    // The pointers start as null and entry 1 is never filled, so the release has to cope with
    // gaps, as after an allocation loop that stopped halfway.
    ScopedBlockArray<int> many(VK_ALLOC_ZEROED(3, sizeof(int*)), 3);
    many[0] = static_cast<int*>(VK_ALLOC(4, sizeof(int)));
    many[2] = static_cast<int*>(VK_ALLOC(4, sizeof(int)));
    ScopedRowReader reader;
    ASSERT_EQ(reader.Open(b.get(), VKP_MODE_SAMPLES), VKIP_OK);
    ScopedGdiRegion rgn;
    ASSERT_EQ(CopyImageRegionOut(b.get(), 0, rgn.out()), VKIP_OK);
    ScopedBlock<uint8_t> adopted;
    adopted.reset(VK_ALLOC(3, 1));
    // Shows that the counters do see these temporaries; otherwise the equal counts after the block
    // would prove nothing.
    EXPECT_GT(VkbLiveAllocations(), blocks);
  }
  EXPECT_EQ(VkbLiveAllocations(), blocks);
  EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
}

// An export built with every step, in the committed-last form: inverts the
// bitmap's samples inside its region.
int SampleExport(BitmapRecord* b, int flags) {
  VKIP_TRY(CheckReserved(static_cast<uint32_t>(flags)));
  VKIP_TRY(CheckBitmap(b, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  FixHighBit(b);
  VKIP_TRY(CheckFormat(b));
  VKIP_TRY(CheckDepth(b, {8, 16}));
  // Declared before the frame and so destroyed after it: the frame's undo steps work on the copy
  // and need its data. The samples, view and region change only in the copy, so each early return
  // leaves the caller's as they were.
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(b));
  ExportFrame f;
  VKIP_FRAME_TRY(f, f.ConvertSigned(copy.get(), 0));
  VKIP_FRAME_TRY(f, f.TurnToTopLeft(copy.get()));
  VKIP_FRAME_TRY(f, f.StartProgress(true));
  VKIP_FRAME_TRY(f, f.Report(0));
  // Read after the turn, so that the box is in top-left coordinates, and before the region is set
  // aside, since after that the bounds would be the whole bitmap.
  const RECT box = RegionBounds(copy.get());
  VKIP_FRAME_TRY(f, f.SetRegionAside(copy.get()));
  BitmapRecord* w = copy.get();
  // Allocated only now because a quarter turn swaps the sides and with them the row length.
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(w->rowStride), 1));
  if (!row) return f.Finish(VKIP_ERR_FAIL);
  const int bytes = w->bitDepth / 8;
  for (int y = box.top; y < box.bottom; ++y) {
    VKIP_FRAME_TRY(f, ReadImageRow(w, row.get(), y, w->rowStride));
    // The box is in pixels and the row in bytes: at 16 bits, columns 1 to 4 are bytes 2 to 7.
    // Flipping all bits twice gives the old value back, which a later test uses.
    for (int i = box.left * bytes; i < box.right * bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    VKIP_FRAME_TRY(f, WriteImageRow(w, row.get(), y, w->rowStride));
    // Rows count from the top of the box, so progress runs to 100 over the region alone.
    VKIP_FRAME_TRY(f, f.ReportRow(y - box.top, box.bottom - box.top));
  }
  // Finish comes before the hand-over, so the copy has its old view, region and sign again when
  // the caller receives it. If an undo step fails or the final report is answered with a stop, the
  // function returns here and the copy is dropped.
  VKIP_TRY(f.Finish(VKIP_OK));
  return copy.HandOverTo(b);
}

int MakeSampleFixture(BitmapRecord* out, int bits, int view, bool withRegion, bool isSigned) {
  int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 7, 5, bits, vkiptest::DefaultOrder(bits), nullptr,
                      view, nullptr, 0);
  if (r != VKIP_OK) return r;
  // The fixed seed gives the same samples each time, so separate runs can be compared.
  vkiptest::FillRandom(out, 11);
  if (withRegion) {
    const RECT rc = {1, 1, 4, 4};
    r = SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
  }
  // The signed mark applies to 16 bits only; for other depths the request is ignored.
  if (isSigned && bits == 16) out->stateFlags |= VKB_STATE_SIGNED;
  return r;
}

TEST(FrameHarness, SampleExportRefusesBadInputs) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  // Signed samples are not refused by this export but converted for the work, and the marker tells
  // the check to expect that.
  codes.signedSamples = vkiptest::kSignedConverted;
  codes.reservedFlags = VKIP_ERR_PARAM;
  const std::string failures = vkiptest::CheckBadInputs(
      [](const vkiptest::CallInput& in) { return SampleExport(in.bitmap, static_cast<int>(in.flags)); },
      [](BitmapRecord* out, int bits) { return MakeSampleFixture(out, bits, 1, true, false); }, codes);
  EXPECT_EQ(failures, "");
}

TEST(FrameHarness, SampleExportSurvivesEveryInjectedFault) {
  struct Case {
    int bits, view;
    bool region, isSigned;
  };
  // Between them the cases reach each undo step: a plain bitmap, a quarter-turned one with a
  // region, and a signed one with a region in view 3.
  const Case cases[] = {{8, 1, false, false}, {8, 6, true, false}, {16, 3, true, true}};
  for (const Case& c : cases) {
    Recorder rec;
    CallbackScope scope(&rec);
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        [&](BitmapRecord* out) { return MakeSampleFixture(out, c.bits, c.view, c.region, c.isSigned); },
        [](BitmapRecord* b) { return SampleExport(b, 0); });
    EXPECT_EQ(rep.failures, "") << c.bits << "/" << c.view;
    // Guards against an empty sweep, which would report no failures because it never injected
    // anything.
    EXPECT_GT(rep.allocPoints, 2) << c.bits;
    EXPECT_GT(rep.rowPoints, 2) << c.bits;
  }
}

TEST(FrameHarness, SampleExportWorksAndStopsOnAnswer) {
  BitmapRecord b = {};
  ASSERT_EQ(MakeSampleFixture(&b, 8, 6, true, false), VKIP_OK);
  const BitmapSnapshot before = BitmapSnapshot::Take(&b);
  Recorder rec;
  CallbackScope scope(&rec);
  // Index 0 is the report of 0 before the loop. The region is 3 rows high and its first row
  // reports nothing, so index 1 is the second row with 1 * 100 / 2 = 50.
  rec.stopAt = 1;  // the first row report answers 7
  rec.answer = 7;
  EXPECT_EQ(SampleExport(&b, 0), 7);
  // The stop came after a row of the copy was already inverted, yet the caller's bitmap is
  // unchanged because the copy was never handed over.
  EXPECT_EQ(BitmapSnapshot::Take(&b).Diff(before), "");
  rec.stopAt = -1;
  rec.percents.clear();
  ASSERT_EQ(SampleExport(&b, 0), VKIP_OK);
  EXPECT_EQ(rec.percents.front(), 0);
  EXPECT_EQ(rec.percents.back(), 100);
  const BitmapSnapshot after = BitmapSnapshot::Take(&b);
  EXPECT_EQ(after.viewCode, 6);
  EXPECT_EQ(after.regionRows, before.regionRows);
  EXPECT_NE(after.rows, before.rows);
  ASSERT_EQ(SampleExport(&b, 0), VKIP_OK);  // inverting twice restores
  EXPECT_EQ(BitmapSnapshot::Take(&b).Diff(before), "");
  // The record is a plain local without a holder, so its data has to be freed by hand.
  FreeImageData(&b);
}

// The checks must catch an export that breaks the rules.
TEST(FrameHarness, ChecksCatchBrokenExports) {
  auto fixture = [](BitmapRecord* out) { return MakeSampleFixture(out, 8, 1, false, false); };
  // Leaks its buffer when the second allocation fails.
  auto leaks = [](BitmapRecord* b) {
    void* a = VK_ALLOC(8, 1);
    if (!a) return -1;
    void* c = VK_ALLOC(8, 1);
    if (!c) return -1;
    VK_FREE(c);
    VK_FREE(a);
    return SampleExport(b, 0);
  };
  // Reports success, without doing the work, when an allocation failed.
  auto swallows = [](BitmapRecord* b) {
    void* a = VK_ALLOC(8, 1);
    if (!a) return 1;
    VK_FREE(a);
    return SampleExport(b, 0);
  };
  // Changes the caller's pixels before a step that fails.
  auto spoils = [](BitmapRecord* b) {
    vkiptest::SetSample(b, 0, 0, 1 + vkiptest::GetSample(b, 0, 0));
    void* a = VK_ALLOC(8, 1);
    if (!a) return -1;
    VK_FREE(a);
    return 1;
  };
  // The plus sign turns each lambda, which captures nothing, into a function pointer. The three
  // then share one type, which the list needs.
  for (auto* call : {+leaks, +swallows, +spoils}) {
    vkiptest::SweepOptions o;
    // The three broken exports go wrong around allocations, so faults in row access are left out.
    o.rowFaults = false;
    EXPECT_NE(vkiptest::RunFaultSweep(fixture, call, o).failures, "");
  }
  // Refusing without a code of the table, or changing the bitmap on refusal.
  vkiptest::BadInputCodes codes;
  // Only this code is set, and the export below answers VKIP_ERR_PARAM to everything, so the check
  // must report a mismatch.
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_NE(vkiptest::CheckBadInputs([](const vkiptest::CallInput&) { return VKIP_ERR_PARAM; },
                                     [](BitmapRecord* out, int bits) {
                                       return MakeSampleFixture(out, bits, 1, false, false);
                                     },
                                     codes),
            "");
}

// Both calls really run, so registering again has to give the same answer as the first time.
TEST(LoadHook, ReturnsTheKernelsAnswer) { EXPECT_EQ(VEXA_Load(), RegisterModule(nullptr)); }

}  // namespace
