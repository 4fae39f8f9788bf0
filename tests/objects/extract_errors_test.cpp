// Object extraction's refusals: the option table, the shared bad-input
// cases and the fault sweep, each leaving the caller's out pointer alone
// and nothing allocated.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "harness.h"
#include "objects_testing.h"

namespace {

using objtest::Options;

// A non-null marker address that is only compared, not dereferenced. If the out pointer still
// holds it after a refusal, the call wrote nothing there; a null start value could not tell "left
// alone" from "set to null".
ExObjData* const kUntouched = reinterpret_cast<ExObjData*>(uintptr_t{0x5EED});

// A 1-bit page of random specks, or a grey or colour page of the same.
int MakeFixture(BitmapRecord* out, int bits) {
  const int r = CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 40, 24, bits,
                            bits == 16 ? 2 : (bits == 1 ? 0 : 1), nullptr, 1, nullptr, 0);
  if (r != VKIP_OK) return r;
  // The seed is fixed and set anew on each call, so a given depth yields the same page every time.
  // The callback test relies on this page having at least six objects.
  std::mt19937 rng(7);
  std::vector<uint8_t> row(static_cast<size_t>(out->rowStride));
  for (int y = 0; y < out->pixelHeight; ++y) {
    /* A fifth of the bytes are ink (index 1 of a 1-bit page, dark elsewhere). */
    for (auto& b : row) b = (rng() % 5 == 0) == (bits == 1) ? 0xFF : 0x00;
    // One random byte covers eight pixels of a 1-bit page, one pixel of an 8-bit page and one
    // channel of a 24-bit page. So specks are runs of 8 pixels at 1 bit, and colour pixels mix 0
    // and 255 per channel.
    WriteImageRow(out, row.data(), y, out->rowStride);
  }
  return VKIP_OK;
}

TEST(ExtractObjectsErrors, OptionTable) {
  vkiptest::BitmapHolder page;
  ASSERT_EQ(MakeFixture(page.get(), 1), 1);
  vkiptest::BitmapHolder grey;
  ASSERT_EQ(MakeFixture(grey.get(), 8), 1);
  // Wholly right of the 40-pixel-wide fixture. The rectangles and colour entries are static so
  // that the captureless lambdas in the table can take their addresses.
  static RECT outside{200, 5, 300, 10};
  static RECT crossed{30, 5, 10, 10};
  static ExObjColorInfo colour{VKIP_EXOBJ_COLOR_SIZE, 0, 10};
  static ExObjColorInfo badColour{8, 0, 10};
  struct Row {
    const char* what;
    std::function<void(ExtractObjectsOptions&)> spoil;
    int expected;
    BitmapRecord* bitmap;
  };
  // Sizes and the reserved word answer -789; values out of range or lacking a prerequisite answer
  // -13. The flag rows remove one bit at a time from the accepted 0x1C4 (0x100 + 0x80 + 0x40 +
  // 0x4): 0x144 lacks 0x80, 0x84 lacks 0x40, and 0x40 alone lacks 0x4. The rows with 1 pin the
  // accepted edges, such as a border share of exactly 1.0.
  const std::vector<Row> rows = {
      {"reserved word", [](auto& o) { o.reserved = 1; }, -789, page.get()},
      {"option size", [](auto& o) { o.recordSize += 4; }, -789, page.get()},
      {"unknown flag", [](auto& o) { o._uFlags = 0x1000; }, -13, page.get()},
      {"large below small", [](auto& o) { o._uFlags = 0x30; o._SmallNoiseThreshold = 5; o._LargeNoiseThreshold = 4; }, -13, page.get()},
      {"negative small taken as 0", [](auto& o) { o._uFlags = 0x30; o._SmallNoiseThreshold = -5; o._LargeNoiseThreshold = 0; }, 1, page.get()},
      {"containers without tree", [](auto& o) { o._uFlags = 0x40; }, -13, page.get()},
      {"table mode without containers", [](auto& o) { o._uFlags = 0x84; }, -13, page.get()},
      {"tables without table mode", [](auto& o) { o._uFlags = 0x144; }, -13, page.get()},
      {"border share 1.5", [](auto& o) { o._uFlags = 0x1C4; o._TableMaxBorderPercent = 1.5; }, -13, page.get()},
      {"border share -0.1", [](auto& o) { o._uFlags = 0x1C4; o._TableMaxBorderPercent = -0.1; }, -13, page.get()},
      {"border share 1.0", [](auto& o) { o._uFlags = 0x1C4; o._TableMaxBorderPercent = 1.0; }, 1, page.get()},
      {"flatten without tree", [](auto& o) { o._uFlags = 0x800; }, -13, page.get()},
      {"0x8 alone is ignored", [](auto& o) { o._uFlags = 0x8; }, 1, page.get()},
      {"region outside", [](auto& o) { o._ROI = &outside; }, -13, page.get()},
      {"region crossed", [](auto& o) { o._ROI = &crossed; }, 1, page.get()},  // empty: the whole page
      {"colour count 0", [](auto& o) { o._uFlags = 0x200; o._ColorInfo = &colour; o._ColorCount = 0; }, -13, page.get()},
      {"colour count 256", [](auto& o) { o._uFlags = 0x200; o._ColorInfo = &colour; o._ColorCount = 256; }, -13, page.get()},
      {"colour entry size", [](auto& o) { o._uFlags = 0x200; o._ColorInfo = &badColour; o._ColorCount = 1; }, -789, page.get()},
      {"count without a list", [](auto& o) { o._uFlags = 0x200; o._ColorCount = 2; }, -13, page.get()},
      {"no list, 256 palette entries", [](auto& o) { o._uFlags = 0x200; }, -13, grey.get()},
  };
  for (const Row& row : rows) {
    // Fresh options for each row, so that one row's change cannot cause the next row's refusal.
    ExtractObjectsOptions o = Options(0);
    row.spoil(o);
    ExObjData* out = kUntouched;
    // Taken before the call and compared after the result is freed, so accepted and refused rows
    // must both return to the same count.
    const long live = VkbLiveAllocations();
    const int r = V_ExtractObjectsBitmap(row.bitmap, &o, &out);
    EXPECT_EQ(r, row.expected) << row.what;
    if (r == 1) {
      EXPECT_EQ(V_ExtractObjects_FreeData(&out), 1) << row.what;
    } else {
      EXPECT_EQ(out, kUntouched) << row.what;
    }
    EXPECT_EQ(VkbLiveAllocations(), live) << row.what;
  }

  ExtractObjectsOptions o = Options(0);
  ExObjData* out = kUntouched;
  EXPECT_EQ(V_ExtractObjectsBitmap(page.get(), nullptr, &out), -13);
  EXPECT_EQ(V_ExtractObjectsBitmap(page.get(), &o, nullptr), -13);
  EXPECT_EQ(V_ExtractObjectsBitmap(nullptr, &o, &out), -13);
  page->recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;  // the older layout is refused here
  EXPECT_EQ(V_ExtractObjectsBitmap(page.get(), &o, &out), -789);
  // Restored before the internal entry point is tried: its next two checks also expect -789, and a
  // wrong bitmap size could produce that code in place of the option sizes under test.
  page->recordSize = VKIP_BITMAP_RECORD_SIZE;
  ExtractObjectsInternalOptions in{};
  in.recordSize = VKIP_EXOBJ_INTERNAL_OPTIONS_SIZE;
  in._Options = o;
  // The nested and the outer size are spoiled in turn, each with the other one right, so each -789
  // belongs to one check.
  in._Options.recordSize = 48;
  EXPECT_EQ(V_ExtractObjectsBitmap_Internal(page.get(), &in, &out), -789);
  in._Options.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  in.recordSize = 72;
  EXPECT_EQ(V_ExtractObjectsBitmap_Internal(page.get(), &in, &out), -789);
  EXPECT_EQ(V_ExtractObjectsBitmap_Internal(page.get(), nullptr, &out), -13);
  // One check covers all the refusals above, since they share this pointer.
  EXPECT_EQ(out, kUntouched);
  // Colour mode without a list needs a palette.
  vkiptest::BitmapHolder colourPage;
  ASSERT_EQ(MakeFixture(colourPage.get(), 24), 1);
  o._uFlags = VKIP_EXOBJ_COLOR;
  EXPECT_EQ(V_ExtractObjectsBitmap(colourPage.get(), &o, &out), -13);
}

// The object callback stops the run with its answer; the release callback
// sees every object whose user data the first callback set.
int g_created = 0, g_released = 0;
int VKAPI CountCreated(ExObjObject* o, void* outline) {
  EXPECT_NE(outline, nullptr);
  // Set before the answer is given, so the sixth object, refused with 77, also carries user data
  // and is due for release.
  o->pUserData = o;
  return ++g_created == 6 ? 77 : 1;
}
void VKAPI CountReleased(ExObjObject*) { ++g_released; }

TEST(ExtractObjectsErrors, CallbacksStopAndRelease) {
  vkiptest::BitmapHolder page;
  ASSERT_EQ(MakeFixture(page.get(), 1), 1);
  ExtractObjectsInternalOptions in{};
  in.recordSize = VKIP_EXOBJ_INTERNAL_OPTIONS_SIZE;
  in._Options = Options(VKIP_EXOBJ_TREE);
  in.pfnObjectCreated = CountCreated;
  in.pfnReleaseUserData = CountReleased;
  // The counters are globals that the callbacks only increase, so they must start from zero for
  // the sixth call to be the one that stops.
  g_created = g_released = 0;
  const long live = VkbLiveAllocations();
  ExObjData* out = kUntouched;
  EXPECT_EQ(V_ExtractObjectsBitmap_Internal(page.get(), &in, &out), 77);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(g_created, 6);
  EXPECT_EQ(g_released, 6);  // the five stored and the refused sixth
  EXPECT_EQ(VkbLiveAllocations(), live);

  // Extents: width + height below 3 is small noise, dropped.
  in.pfnObjectCreated = nullptr;
  in.uMinObjectExtent = 3;
  in._Options._uFlags = 0;
  // Must be fatal on failure: out would still hold the marker address, and the loop below
  // dereferences it.
  ASSERT_EQ(V_ExtractObjectsBitmap_Internal(page.get(), &in, &out), 1);
  for (const ExObjObject* o : objtest::Members(out->pHead->pObjects)) {
    const RECT& b = o->rcTotalBounds;
    EXPECT_GE(b.right - b.left + b.bottom - b.top, 3);
  }
  EXPECT_EQ(V_ExtractObjects_FreeData(&out), 1);
}

TEST(ExtractObjectsErrors, SharedBadInputs) {
  for (int bits : {1, 8}) {
    vkiptest::BadInputCodes codes;
    codes.bits = bits;
    codes.nullBitmap = VKIP_ERR_PARAM;
    codes.notAllocated = VKIP_ERR_NOTALLOC;
    codes.wrongRecordSize = VKIP_ERR_SIZE;
    codes.signedSamples = vkiptest::kSignedConverted;
    codes.reservedFlags = VKIP_ERR_PARAM;
    codes.badFlags = 0x2000;
    codes.optionSize = VKIP_ERR_SIZE;
    // Applies the spoiled bitmap, flags and option size of one shared case to otherwise valid
    // options.
    auto call = [](const vkiptest::CallInput& in) {
      ExtractObjectsOptions o = Options(VKIP_EXOBJ_TREE | in.flags);
      // A negative delta wraps but still adds up in 32 bits: -4 becomes 0xFFFFFFFC, and adding it
      // lowers the size by 4.
      o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
      ExObjData* out = kUntouched;
      const int r = V_ExtractObjectsBitmap(in.bitmap, &o, &out);
      if (r == VKIP_OK) return V_ExtractObjects_FreeData(&out);
      // -99999 is none of the expected codes, so a refusal that wrote to out shows up as a wrong
      // answer.
      return out == kUntouched ? r : -99999;
    };
    EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "") << bits;
  }
}

TEST(ExtractObjectsErrors, FaultSweep) {
  static ExObjColorInfo colours[2] = {{VKIP_EXOBJ_COLOR_SIZE, RGB(0, 0, 0), 60},
                                      {VKIP_EXOBJ_COLOR_SIZE, RGB(255, 255, 255), 60}};
  struct Case {
    int bits;
    uint32_t flags;
    uint32_t kind;
  };
  for (const Case& c : {Case{1, 0x5FEu, VKB_KIND_CONVENTIONAL}, Case{1, 0x6u, VKB_KIND_ROWSTORE},
                        Case{8, 0x4Eu | 0x30u, VKB_KIND_CONVENTIONAL}, Case{24, 0x206u, VKB_KIND_CONVENTIONAL}}) {
    // Builds the page for one run. The row-store case is filled as a conventional page first and
    // then copied row by row, so both kinds hold the same pixels.
    auto make = [c](BitmapRecord* out) -> int {
      const int r = MakeFixture(out, c.bits);
      if (r != VKIP_OK || c.kind == VKB_KIND_CONVENTIONAL) return r;
      BitmapRecord rows{};
      const int k = CreateImage(&rows, VKB_BITMAP_RECORD_SIZE, c.kind, out->pixelWidth, out->pixelHeight,
                                c.bits, out->channelOrder, nullptr, 1, nullptr, 0);
      if (k != VKIP_OK) return k;
      std::vector<uint8_t> row(static_cast<size_t>(out->rowStride));
      for (int y = 0; y < out->pixelHeight; ++y) {
        ReadImageRow(out, row.data(), y, out->rowStride);
        WriteImageRow(&rows, row.data(), y, out->rowStride);
      }
      // The conventional pixels are freed before the record is overwritten, because the assignment
      // drops the last reference to them. The row-store memory then belongs to out.
      FreeImageData(out);
      *out = rows;
      return VKIP_OK;
    };
    auto call = [c](BitmapRecord* b) {
      ExtractObjectsOptions o = Options(c.flags);
      // The values respect the rules of the option table, small noise not above large and a border
      // share within 0 to 1, so that a failure comes from the injected fault and not from the
      // options.
      o._SmallNoiseThreshold = 1;
      o._LargeNoiseThreshold = 30;
      o._ContainerMinCount = 2;
      o._TableMaxBorderPercent = 0.5;
      o._TableSizeThreshold = -1;
      // A 24-bit page has no palette to fall back on, so colour mode is refused without this list.
      if (c.flags & VKIP_EXOBJ_COLOR) {
        o._ColorInfo = colours;
        o._ColorCount = 2;
      }
      ExObjData* out = kUntouched;
      const int r = V_ExtractObjectsBitmap(b, &o, &out);
      if (r == VKIP_OK) return V_ExtractObjects_FreeData(&out);
      return out == kUntouched ? r : -99999;
    };
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, call);
    EXPECT_EQ(rep.failures, "") << c.bits << " " << c.flags;
    // Guards against an empty sweep: a call that returned early would meet few allocations and
    // report no failures.
    EXPECT_GT(rep.allocPoints, 5) << c.bits << " " << c.flags;
    // 1-bit rows of conventional memory are read in place.
    if (c.bits != 1 || c.kind != VKB_KIND_CONVENTIONAL) {
      // The other cases must go through the row reader, so the sweep has to have found row reads
      // to fail as well.
      EXPECT_GT(rep.rowPoints, 0) << c.bits;
    }
  }
}

}  // namespace
