// Exports run at once on pool threads, each on its own page and with its
// own status callback: every run must give the pixels and answers of a run
// alone, and the callbacks must see only their own thread's reports. Meant
// for the thread-sanitizer build as much as for the default one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

uint64_t Grey(int x, int y) { return static_cast<uint64_t>((x * 7 + y * 13 + ((x / 9 + y / 5) % 2) * 90) & 0xFF); }

// Ruled lines, a black band on the left and some text-like ink.
uint64_t Page(int x, int y) {
  const bool ink = x < 6 || y % 40 == 20 || x == 90 || (y % 12 < 5 && x % 9 < 4 && x > 20 && x < 80);
  return ink ? 0 : 1;
}

struct Job {
  const char* name;
  int bits;
  std::function<int(BitmapRecord*)> call;
};

std::vector<Job> Jobs() {
  return {
      {"median", 8, [](BitmapRecord* b) { return V_MedianFilterBitmap(b, 5, 0); }},
      {"sigma", 8, [](BitmapRecord* b) { return V_SigmaFilterBitmap(b, 5, 2, 0.2f, 0, 0); }},
      {"automatic binarization", 8, [](BitmapRecord* b) { return V_AutoBinarizeBitmap(b, 0, 0); }},
      {"document binarization", 8, [](BitmapRecord* b) { return V_AutoDocumentBinarization(b); }},
      {"blur detection", 8,
       [](BitmapRecord* b) {
         uint32_t blurred = 0;
         double grade = 0;
         const int r = V_BlurDetection(b, &blurred, &grade);
         return r == VKIP_OK ? static_cast<int>(100 + blurred) : r;
       }},
      {"line removal", 1,
       [](BitmapRecord* b) {
         LineRemoveOptions o{};
         o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
         o._iMinLineLength = 50;
         o._iMaxLineWidth = 2;
         o._iWall = 3;
         o._iMaxWallPercent = 20;
         o._uRemoveFlags = 1;
         return V_LineRemoveBitmap(b, &o, nullptr, nullptr, 0);
       }},
      {"border removal", 1, [](BitmapRecord* b) { return V_BorderRemoveBitmap(b, nullptr, nullptr, nullptr, 0); }},
      {"deskew", 1,
       [](BitmapRecord* b) {
         int32_t angle = 0;
         return V_DeskewBitmap(b, &angle, 0xFFFFFF, 0);
       }},
  };
}

BitmapHolder MakePage(int bits) { return MakeBitmap(120, 100, bits, bits == 1 ? Page : Grey); }

struct Reports {
  std::atomic<int> count{0};
  std::atomic<int> foreign{0};  // reports that reached this callback from another run
  const void* owner = nullptr;
};
thread_local const void* t_running = nullptr;

int VKAPI OnReport(int, void* user) {
  auto* r = static_cast<Reports*>(user);
  r->count.fetch_add(1, std::memory_order_relaxed);
  if (t_running != r->owner) r->foreign.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

struct JobRun {
  const Job* job = nullptr;
  BitmapHolder page;
  int result = 0;
  Reports reports;
  VKWaitEvent* done = nullptr;
  std::atomic<int>* pending = nullptr;
};

unsigned VKAPI RunJob(void* context) {
  auto* run = static_cast<JobRun*>(context);
  t_running = run;
  run->reports.owner = run;
  SwapStatusCallback(OnReport, &run->reports, nullptr, nullptr);
  run->result = run->job->call(run->page.get());
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  t_running = nullptr;
  if (run->pending->fetch_sub(1) == 1) run->done->Set();
  return 0;
}

TEST(ConcurrentExports, PoolThreadsGiveTheResultsOfSingleRuns) {
  const std::vector<Job> jobs = Jobs();
  // Each job alone first.
  std::vector<int> alone;
  std::vector<vkiptest::BitmapSnapshot> expected;
  for (const Job& j : jobs) {
    BitmapHolder page = MakePage(j.bits);
    alone.push_back(j.call(page.get()));
    expected.push_back(vkiptest::BitmapSnapshot::Take(page.get()));
  }
  // Then three runs of every job at once.
  constexpr int kRounds = 3;
  std::vector<JobRun> runs(jobs.size() * kRounds);
  VKWaitEvent done;
  ASSERT_EQ(done.Create(1, 0), 1);
  std::atomic<int> pending{static_cast<int>(runs.size())};
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].job = &jobs[i % jobs.size()];
    runs[i].page = MakePage(runs[i].job->bits);
    runs[i].done = &done;
    runs[i].pending = &pending;
  }
  for (JobRun& r : runs) ASSERT_EQ(VKThreadPool::QueueUserWorkItem(RunJob, &r, 0), 1);
  ASSERT_EQ(done.WaitOne(0xFFFFFFFF), 1);
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t j = i % jobs.size();
    EXPECT_EQ(runs[i].result, alone[j]) << jobs[j].name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(runs[i].page.get()).Diff(expected[j]), "") << jobs[j].name;
    EXPECT_EQ(runs[i].reports.foreign.load(), 0) << jobs[j].name;
  }
}

}  // namespace
