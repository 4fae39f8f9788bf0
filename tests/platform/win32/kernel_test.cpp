/*
 * Exercises Win32-style events, threads, handle duplication, the processor query and debug output
 * through the calls in vkwin32.h. The fixture compares the live handle count before and after a
 * test, so a leaked handle fails it even when its own checks pass. Workers write through pointers
 * to the test's locals, so a body waits for or joins them before those locals go away. The debug
 * test likewise removes its sink before the object collecting the lines is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vkwin32.h"

namespace {

// Every test must close every handle it opened.
class Win32Kernel : public ::testing::Test {
 protected:
  // Taken per test instead of being compared with zero, so handles already open beforehand do not
  // count against it.
  void SetUp() override { live_ = VkwLiveHandleCount(); }
  void TearDown() override { EXPECT_EQ(VkwLiveHandleCount(), live_); }

 private:
  long live_ = 0;
};

// Polls until the condition holds (bounded, so a fault fails rather than hangs).
template <class F>
bool eventually(F f) {
  // f runs again after the loop, so the result is the state on return and not that of the last
  // poll; f must tolerate repeated calls.
  for (int i = 0; i < 2000 && !f(); ++i) Sleep(1);
  return f();
}

TEST_F(Win32Kernel, ManualAndAutoResetEvents) {
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 5), WAIT_TIMEOUT);

  HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(autoEv));
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // the wait consumed it

  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(autoEv));
  // closed handles are refused, not followed
  EXPECT_FALSE(CloseHandle(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST_F(Win32Kernel, AutoResetEventWakesOneWaiterPerSignal) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
      ++woken;
    });
  // Signal n must raise the count to exactly n. The next SetEvent has to wait for that, because
  // setting an auto-reset event that is still signalled merges two signals into one, which would
  // leave a waiter blocked and the join hanging.
  for (int n = 1; n <= 3; ++n) {
    SetEvent(ev);
    EXPECT_TRUE(eventually([&] { return woken == n; }));
    Sleep(20);  // give a wrongly woken second waiter the chance to show up
    EXPECT_EQ(woken, n);
  }
  for (auto& t : waiters) t.join();
  CloseHandle(ev);
}

std::atomic<int> g_ran{0};
// Sleeps before storing, so a handle that signalled at thread start instead of thread end would be
// caught with the flag still 0.
DWORD VKAPI slowWorker(void* param) {
  Sleep(30);
  static_cast<std::atomic<int>*>(param)->store(1);
  ++g_ran;
  return 7;
}

TEST_F(Win32Kernel, ThreadHandleSignalsOnlyAfterTheThreadEnded) {
  std::atomic<int> done{0};
  int before = g_ran;
  DWORD id = 0;
  HANDLE th = CreateThread(nullptr, 0, slowWorker, &done, CREATE_SUSPENDED, &id);
  ASSERT_NE(th, nullptr);
  EXPECT_NE(id, 0u);
  // 40 ms outlasts the worker's 30 ms sleep, so a thread that ignored CREATE_SUSPENDED would have
  // time to show itself.
  EXPECT_EQ(WaitForSingleObject(th, 40), WAIT_TIMEOUT);
  EXPECT_EQ(g_ran, before) << "a suspended thread must not run";
  // ResumeThread answers with the suspend count before the call: 1 for the suspended thread, then
  // 0 once it runs.
  EXPECT_EQ(ResumeThread(th), 1u);
  EXPECT_EQ(ResumeThread(th), 0u);
  EXPECT_EQ(WaitForSingleObject(th, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(th));
  EXPECT_EQ(ResumeThread(th), 0xFFFFFFFFu);

  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(ResumeThread(ev), 0xFFFFFFFFu);  // not a thread
  CloseHandle(ev);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// A worker that publishes a real handle on itself, then signals its start
// event, as the line finders do.
struct StartTask {
  HANDLE start = nullptr;
  HANDLE self = nullptr;
  std::atomic<int> finished{0};
};

// GetCurrentThread yields a pseudo handle that means whichever thread uses it, so it must be
// duplicated before another thread can wait on it. self is a plain field: it has to be written
// before SetEvent, as the test reads it after that wait.
void publishSelf(StartTask* t) {
  HANDLE me = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &me,
                              0, TRUE, DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
  t->self = me;
  SetEvent(t->start);
  Sleep(30);
  t->finished = 1;
}

// ASSERT_TRUE needs a function returning void, so the worker body stands apart from this DWORD
// entry point.
DWORD VKAPI startTaskProc(void* p) {
  publishSelf(static_cast<StartTask*>(p));
  return 1;
}

TEST_F(Win32Kernel, DuplicatedCurrentThreadHandleIsWaitable) {
  // a thread of our own and a plain std::thread alike
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "CreateThread" : "std::thread");
    StartTask task;
    task.start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE created = nullptr;
    std::thread plain;
    if (kind == 0)
      created = CreateThread(nullptr, 0, startTaskProc, &task, 0, nullptr);
    else
      plain = std::thread(publishSelf, &task);
    ASSERT_EQ(WaitForSingleObject(task.start, 10000), WAIT_OBJECT_0);
    CloseHandle(task.start);
    ASSERT_NE(task.self, nullptr);
    EXPECT_EQ(WaitForSingleObject(task.self, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(task.finished, 1);
    if (created) {
      // the creator's handle names the same thread
      EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
      CloseHandle(created);
    }
    EXPECT_TRUE(CloseHandle(task.self));
    // Still needed after the handle has signalled: destroying a joinable std::thread terminates
    // the process.
    if (plain.joinable()) plain.join();
  }
  HANDLE out = nullptr;
  EXPECT_FALSE(DuplicateHandle(nullptr, GetCurrentThread(), GetCurrentProcess(), &out, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), nullptr, GetCurrentProcess(), &out, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
}

TEST_F(Win32Kernel, SystemInfoCountsProcessors) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  EXPECT_EQ(si.dwNumberOfProcessors, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_GT(si.dwPageSize, 0u);
}

struct Captured {
  std::vector<std::string> lines;
};
void capture(const char* utf8, void* user) {
  static_cast<Captured*>(user)->lines.emplace_back(utf8);
}

std::vector<WCHAR> wide(std::u16string_view s) {
  std::vector<WCHAR> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

TEST_F(Win32Kernel, DebugStringsReachTheInstalledSinkAsUtf8) {
  OutputDebugStringW(wide(u"nobody listens").data());  // silent default: no effect
  Captured got;
  VkwSetDebugSink(capture, &got);
  OutputDebugStringW(wide(u"12,  34,  5,  -6\n").data());
  OutputDebugStringW(wide(u"\u00e9\u20ac\U0001F600").data());
  const WCHAR lone[] = {0x41, 0xD800, 0x42, 0xDC00, 0};  // unpaired surrogates
  OutputDebugStringW(lone);
  // Adds no line: four calls are made while the sink is installed, but three lines are expected.
  OutputDebugStringW(nullptr);
  VkwSetDebugSink(nullptr, nullptr);
  OutputDebugStringW(wide(u"after").data());
  ASSERT_EQ(got.lines.size(), 3u);
  EXPECT_EQ(got.lines[0], "12,  34,  5,  -6\n");
  EXPECT_EQ(got.lines[1], "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The literal is split because B is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(got.lines[2], "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
}

}  // namespace
