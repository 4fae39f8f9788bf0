// Failing each allocation and each row call in turn: every operation answers
// an error, leaves the bitmap as it was and keeps no memory.
#include "pixutil_fixture.h"

#include <functional>

namespace {

using pixtest::Bmp;

// One swept operation: run gets both bitmaps and returns the operation's status, where 1 is
// success. Only "combine" reads the second bitmap.
struct Op {
  const char* name;
  std::function<int(BitmapRecord*, BitmapRecord*)> run;  // (bitmap, second bitmap)
};

std::vector<Op> Ops() {
  return {
      {"min", [](BitmapRecord* b, BitmapRecord*) { return MinFilterKernel(b, 3); }},
      {"max", [](BitmapRecord* b, BitmapRecord*) { return MaxFilterKernel(b, 5); }},
      {"smooth", [](BitmapRecord* b, BitmapRecord*) { return SmoothFilterKernel(b, 5); }},
      {"sharpen", [](BitmapRecord* b, BitmapRecord*) { return SharpenImage(b, 250, 25, 0, 1, 0); }},
      {"threshold", [](BitmapRecord* b, BitmapRecord*) { return ThresholdImage(b, 128, 255, 0, 0xFFFFFF, 0); }},
      {"invert", [](BitmapRecord* b, BitmapRecord*) { return InvertImage(b); }},
      {"combine", [](BitmapRecord* b, BitmapRecord* s) { return CombineImages(b, 1, 1, 6, 6, s, 0, 0, 0x300); }},
      {"signed", [](BitmapRecord* b, BitmapRecord*) {
         // The conversion does nothing to samples not flagged as signed, so the flag is set first.
         // After a failure it is taken off again, giving the record back as it came.
         b->stateFlags |= VKB_STATE_SIGNED;
         int r = ConvertSignedToUnsigned(b, 0, 0);
         if (r != 1) b->stateFlags &= ~VKB_STATE_SIGNED;
         return r;
       }},
      {"holes", [](BitmapRecord* b, BitmapRecord*) { return FillRegionHoles(b); }},
      {"histogram", [](BitmapRecord* b, BitmapRecord*) {
         uint64_t bins[256];
         return GetHistogram(b, bins, 256, 0, 0, 0);
       }},
      {"points", [](BitmapRecord* b, BitmapRecord*) {
         POINT* p = nullptr;
         int32_t n = 0;
         int r = GetRegionPoints(b, &p, &n);
         // The point array belongs to the caller and must go before Sweep compares the live
         // allocation count.
         if (p) FreeMemory(p, __LINE__, __FILE__);
         return r;
       }},
      {"reader", [](BitmapRecord* b, BitmapRecord*) {
         RowReader* rd = nullptr;
         int r = OpenRowReader(b, &rd, 2);
         if (r != 1) return r;
         void* buf = AllocRowBuffer(rd);
         // A failed buffer allocation shows up only as a null pointer, so it is turned into an
         // error status for Sweep to see.
         r = buf ? BeginRegionRowPass(rd) : VKB_ERR_FAIL;
         for (int y = 0; r == 1 && y < b->pixelHeight; ++y) r = ReadRow(rd, buf, y, nullptr, nullptr);
         if (buf) FreeMemory(buf, __LINE__, __FILE__);
         CloseRowReader(rd);
         return r;
       }},
  };
}

// Moves the fault one call further each round until the operation ends before reaching it. With
// three allocations, rounds 1 to 3 fail one each and round 4 runs clean and leaves the loop.
void Sweep(int kind, uint32_t memoryKind) {
  for (const Op& op : Ops()) {
    SCOPED_TRACE(op.name);
    for (long n = 1;; ++n) {
      Bmp b(7, 6, 8, 2, memoryKind), s(7, 6, 8, 2, memoryKind);
      std::mt19937 rng(static_cast<unsigned>(n));
      b.Fill(rng);
      s.Fill(rng);
      // Rows 1 to 3 form a frame: the middle row covers columns 1 and 5 only, so columns 2 to 4
      // are a hole for "holes" to fill.
      b.SetRegion(1, {{1, 6}, {1, 2, 5, 6}, {1, 6}});
      const auto before = b.Rows();
      // Counted after the bitmaps and the region exist, so their own blocks are part of the
      // baseline.
      const long live = VkbLiveAllocations();
      VkbFaultInjectAt(kind, n);
      const int rc = op.run(&b.r, &s.r);
      // Read before disarming, because setting the injection point starts the count again.
      const bool hit = VkbFaultCalls(kind) >= n;
      // Disarmed before b.Rows() below, whose row reads must not meet a fault still waiting.
      VkbFaultInjectAt(kind, 0);
      EXPECT_EQ(VkbLiveAllocations(), live) << "call " << n;
      if (!hit) {
        EXPECT_EQ(rc, 1);
        if (kind == VKB_FAULT_ALLOC) {
          EXPECT_GT(n, 1) << "the operation made no allocation";
        }
        break;
      }
      // A failure the kernel absorbs (a shrink that keeps the old block) may
      // still end in success; any other answer must leave the bitmap alone.
      if (rc != 1) {
        EXPECT_LT(rc, 1) << "call " << n;
        EXPECT_EQ(b.Rows(), before) << "call " << n;
      }
      // Bounds the loop if the operation keeps reaching call n. The assertion leaves Sweep, so the
      // operations after this one are skipped too.
      ASSERT_LT(n, 200);
    }
  }
}

TEST(Faults, EveryAllocationFailureIsReportedAndLeaksNothing) {
  Sweep(VKB_FAULT_ALLOC, VKB_KIND_CONVENTIONAL);
}

TEST(Faults, EveryRowFailureLeavesTheBitmapUnchanged) {
  Sweep(VKB_FAULT_ROW, VKB_KIND_ROWSTORE);
}

}  // namespace
