// Per-thread status callback, the work-item pool, the wait event and the
// task threads.
#include "vkbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

int VKAPI cbA(int, void*) { return 1; }
int VKAPI cbB(int, void*) { return 2; }

TEST(VkbCallback, EachThreadKeepsItsOwn) {
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  auto body = [&](VKStatusCallback mine, void* data) {
    SwapStatusCallback(mine, data, nullptr, nullptr);
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();  // both installed now
    for (int i = 0; i < 1000; ++i) {
      VKStatusCallback old = nullptr;
      void* oldData = nullptr;
      SwapStatusCallback(nullptr, nullptr, &old, &oldData);  // mute
      if (old != mine || oldData != data || CurrentStatusCallback(nullptr)) failures.fetch_add(1);
      SwapStatusCallback(old, oldData, nullptr, nullptr);  // restore
      void* now = nullptr;
      if (CurrentStatusCallback(&now) != mine || now != data) failures.fetch_add(1);
    }
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  };
  int a = 0, b = 0;
  std::thread t1(body, cbA, &a), t2(body, cbB, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CurrentStatusCallback(nullptr), nullptr);
}

struct Shared {
  std::atomic<long> pending{0};
  std::vector<std::atomic<int>> runs;
  VKWaitEvent done;
  std::atomic<int> sawCallback{0};
  explicit Shared(size_t n) : runs(n) {}
};
struct Item {
  Shared* s;
  size_t index;
};

unsigned VKAPI job(void* p) {
  auto* it = static_cast<Item*>(p);
  it->s->runs[it->index].fetch_add(1);
  if (CurrentStatusCallback(nullptr)) it->s->sawCallback.fetch_add(1);
  SwapStatusCallback(cbB, nullptr, nullptr, nullptr);  // must not leak to the next item
  if (it->s->pending.fetch_sub(1) == 1) it->s->done.Set();
  return 0;
}

TEST(VkbPool, ThousandItemsRunOnceEach) {
  const size_t n = 1000;
  Shared s(n);
  std::vector<Item> items(n);
  ASSERT_EQ(s.done.Create(0, 0), 1);
  SwapStatusCallback(cbA, nullptr, nullptr, nullptr);  // not seen by the workers
  s.pending = static_cast<long>(n);
  for (size_t i = 0; i < n; ++i) {
    items[i] = Item{&s, i};
    ASSERT_EQ(VKThreadPool::QueueUserWorkItem(job, &items[i], 0), 1);
  }
  EXPECT_EQ(s.done.WaitOne(0xFFFFFFFFu), 1);
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s.pending.load(), 0);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(s.runs[i].load(), 1) << i;
  EXPECT_EQ(s.sawCallback.load(), 0);
}

// Items that wait for items queued after them: only a pool that grows when
// every thread is busy finishes this.
struct Chain {
  VKWaitEvent ev[8];
};
struct Link {
  Chain* c;
  int i;
};
unsigned VKAPI waiter(void* p) {
  auto* l = static_cast<Link*>(p);
  if (l->i < 7) l->c->ev[l->i + 1].WaitOne(0xFFFFFFFFu);
  l->c->ev[l->i].Set();
  return 0;
}

TEST(VkbPool, ItemsMayWaitForLaterItems) {
  Chain c;
  Link links[8];
  for (int i = 0; i < 8; ++i) {
    c.ev[i].Create(1, 0);
    links[i] = Link{&c, i};
    ASSERT_EQ(VKThreadPool::QueueUserWorkItem(waiter, &links[i], 0), 1);
  }
  EXPECT_EQ(c.ev[0].WaitOne(0xFFFFFFFFu), 1);
}

TEST(VkbPool, RefusedSubmissionThroughFaultInjection) {
  Shared s(3);
  Item items[3] = {{&s, 0}, {&s, 1}, {&s, 2}};
  s.done.Create(0, 0);
  s.pending = 3;
  VkbFaultInjectAt(VKB_FAULT_POOL, 2);
  int queued = 0;
  for (Item& it : items) {
    if (VKThreadPool::QueueUserWorkItem(job, &it, 0) == 1) ++queued;
    else if (s.pending.fetch_sub(1) == 1) s.done.Set();  // the launcher takes it off the count
  }
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
  EXPECT_EQ(queued, 2);
  EXPECT_EQ(s.done.WaitOne(0xFFFFFFFFu), 1);
  EXPECT_EQ(s.runs[1].load(), 0);
  EXPECT_EQ(s.runs[0].load() + s.runs[2].load(), 2);
}

TEST(VkbWaitEvent, ResetModesAndTimeout) {
  VKWaitEvent autoEv, manualEv;
  ASSERT_EQ(autoEv.Create(0, 1), 1);
  ASSERT_EQ(manualEv.Create(1, 0), 1);
  EXPECT_EQ(autoEv.WaitOne(0), 1);
  EXPECT_EQ(autoEv.WaitOne(0), 0);  // auto reset after the wait
  EXPECT_EQ(manualEv.WaitOne(1), 0);
  manualEv.Set();
  EXPECT_EQ(manualEv.WaitOne(0), 1);
  EXPECT_EQ(manualEv.WaitOne(0), 1);
  manualEv.Reset();
  EXPECT_EQ(manualEv.WaitOne(0), 0);
}

TEST(VkbCores, CountIsInjectable) {
  VkbSetCoreCountForTest(0);
  EXPECT_EQ(VADevozeDuridErazido::GetCoreCount(), 0);
  VkbSetCoreCountForTest(6);
  EXPECT_EQ(VADevozeDuridErazido::GetCoreCount(), 6);
  VkbSetCoreCountForTest(-1);
  EXPECT_EQ(VADevozeDuridErazido::GetCoreCount(), static_cast<int>(std::thread::hardware_concurrency()));
}

// Row bands: the bands tile the rows exactly once, also when a band runs
// bands of its own, and they are not counted as pool submissions.
TEST(VkbRowBands, EveryRowOnceAndNoPoolSubmissions) {
  VkbSetCoreCountForTest(8);
  EXPECT_EQ(VkbRowBandCount(1000, 10, 1), 1);        // too few samples
  EXPECT_EQ(VkbRowBandCount(3000, 4000, 1), 8);      // the core count
  EXPECT_EQ(VkbRowBandCount(6, 1 << 20, 2), 3);      // minRows rows a band
  VkbSetCoreCountForTest(1);
  EXPECT_EQ(VkbRowBandCount(3000, 4000, 1), 1);
  VkbSetCoreCountForTest(-1);

  VkbFaultInjectAt(VKB_FAULT_POOL, 1);  // would refuse the first submission
  for (int bands : {1, 2, 7, 40}) {
    const int rows = 37;
    std::vector<std::atomic<int>> seen(rows * rows);
    std::atomic<int> calls{0};
    VkbForEachRowBand(rows, bands, [&](int k, int top, int bottom) {
      ++calls;
      EXPECT_EQ(top, rows * k / std::min(bands, rows));
      for (int y = top; y < bottom; ++y)
        VkbForEachRowBand(rows, 3, [&](int, int t, int b) {
          for (int x = t; x < b; ++x) ++seen[static_cast<size_t>(y * rows + x)];
        });
    });
    EXPECT_EQ(calls.load(), std::min(bands, rows)) << bands;
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << bands << " bands, cell " << i;
  }
  EXPECT_EQ(VkbFaultCalls(VKB_FAULT_POOL), 0);
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
}

// The line finders' protocol: the worker publishes its own thread handle,
// signals the start event, and the launcher waits for the thread to end.
struct Task {
  VKThreadProc proc;
  HANDLE thread;
  HANDLE start;
  std::atomic<int>* finished;
  VKStatusCallback seen;
};

unsigned VKAPI worker(void* p) {
  auto* t = static_cast<Task*>(p);
  HANDLE me = nullptr;
  DuplicateThreadHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &me, 0, TRUE, 3);
  t->thread = me;
  t->seen = CurrentStatusCallback(nullptr);
  SetEvent(t->start);
  Sleep(20);  // the launcher is already waiting for the thread now
  t->finished->store(1);
  return 1;
}

TEST(VkbThreadService, WaitReturnsAfterTheWorkerEnded) {
  const long handles = VkwLiveHandleCount();
  std::atomic<int> finished{0};
  Task t{worker, nullptr, CreateStartEvent(), &finished, cbA};
  ASSERT_TRUE(t.start);
  SwapStatusCallback(cbA, nullptr, nullptr, nullptr);
  ASSERT_EQ(QueueThreadTask(&t), 1);
  ASSERT_EQ(WaitForSingleObject(t.start, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseEventHandle(t.start));
  ASSERT_TRUE(t.thread);
  ASSERT_EQ(WaitForSingleObject(t.thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(t.seen, nullptr);  // the worker thread starts without a callback
  EXPECT_TRUE(CloseEventHandle(t.thread));
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(VkwLiveHandleCount(), handles);

  VkbFaultInjectAt(VKB_FAULT_POOL, 1);
  EXPECT_EQ(QueueThreadTask(&t), VKB_ERR_FAIL);
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
}

}  // namespace
