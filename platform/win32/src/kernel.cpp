// KERNEL32 services: events, thread handles, system information, sleeping
// and the debug string output.
//
// A HANDLE points to a handle entry that holds one reference to a kernel
// object (event or thread). Duplicating makes a new entry on the same
// object; CloseHandle drops the entry. Live entries are kept in a
// process-wide set so that a stale or foreign handle is refused instead of
// being followed.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>

#include "vkwin32.h"

namespace {

// A waitable object: signalled state under its own mutex.
class KernelObject {
 public:
  // The last shared_ptr to go may be a shared_ptr<KernelObject> inside a handle entry, so
  // destruction has to work through the base class.
  virtual ~KernelObject() = default;

  // Waits until signalled; consumes the signal when the object resets
  // itself on a satisfied wait.
  DWORD wait(DWORD ms) {
    // The lock is held from the check of signalled_ to its reset below, so one set(true) on an
    // auto-reset object lets exactly one waiter through, even though set() wakes them all.
    std::unique_lock<std::mutex> lock(mu_);
    auto ready = [this] { return signalled_; };
    // INFINITE needs its own branch; passed on as a number it would be a timeout of about 49.7
    // days. With ms == 0 the other branch only tests the state and returns at once.
    if (ms == INFINITE) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
      return WAIT_TIMEOUT;
    }
    if (autoReset_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

  void set(bool on) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      signalled_ = on;
    }
    // Waking everyone is required for manual-reset events and ended threads, where each waiter
    // must proceed. On an auto-reset event the losers find signalled_ false again and go back to
    // waiting.
    if (on) cv_.notify_all();
  }

 protected:
  KernelObject(bool autoReset, bool signalled) : autoReset_(autoReset), signalled_(signalled) {}
  std::mutex mu_;
  std::condition_variable cv_;

 private:
  // Fixed at construction: true for events made without manualReset, false for threads, so an
  // ended thread satisfies any number of waits.
  const bool autoReset_;
  bool signalled_;
};

class Event final : public KernelObject {
 public:
  Event(bool manual, bool initial) : KernelObject(!manual, initial) {}
};

// Signalled once the thread has ended. Threads from CreateThread can start
// suspended; any other thread gets an object on first use of its pseudo
// handle, ended when the thread's thread-local storage is destroyed.
class Thread final : public KernelObject {
 public:
  explicit Thread(DWORD suspend) : KernelObject(false, false), suspend_(suspend) {}

  DWORD resume() {
    std::lock_guard<std::mutex> lock(mu_);
    DWORD prev = suspend_;
    // Waiters for the thread's end share cv_ with waitUntilRunnable(), so notify_one could wake
    // the wrong one. A thread created suspended has count 1: the first resume() returns 1 and
    // releases it, later calls return 0 and change nothing.
    if (suspend_ > 0 && --suspend_ == 0) cv_.notify_all();
    return prev;
  }
  void waitUntilRunnable() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return suspend_ == 0; });
  }

 private:
  // Guarded by mu_, like signalled_; the thread may run its start routine once this is 0.
  DWORD suspend_;
};

struct HandleEntry {
  std::shared_ptr<KernelObject> object;
};

struct HandleTable {
  std::mutex mu;
  std::unordered_set<HandleEntry*> live;
};

// Never destroyed: threads may still close handles during process exit.
HandleTable& table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

// Neither pseudo handle is ever in the live table, so functions that accept one compare against it
// before any table lookup.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Takes over the caller's reference. On a null return that reference is dropped, which frees the
// object if nobody else holds it.
HANDLE newHandle(std::shared_ptr<KernelObject> object) {
  auto* e = new (std::nothrow) HandleEntry{std::move(object)};
  if (!e) return nullptr;
  HandleTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.live.insert(e);
  return e;
}

// The calling thread's object, made on first use.
struct ThreadSelf {
  std::shared_ptr<Thread> object;
  ~ThreadSelf() {
    // For a thread from CreateThread this repeats the set(true) made after its start routine; a
    // second call has no further effect since thread objects never reset.
    if (object) object->set(true);
  }
};
thread_local ThreadSelf t_self;

std::shared_ptr<Thread> currentThread() {
  if (!t_self.object) t_self.object = std::make_shared<Thread>(0);
  return t_self.object;
}

// Returns a counted reference copied under the table lock, so a concurrent CloseHandle cannot
// delete the entry between the find and the copy, and the object outlives the handle for as long
// as the caller uses it. The current-process pseudo handle is not in the table and yields null.
std::shared_ptr<KernelObject> lookup(HANDLE h) {
  if (h == kCurrentThread) return currentThread();
  HandleTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.live.find(static_cast<HandleEntry*>(h));
  return it == t.live.end() ? nullptr : (*it)->object;
}

std::atomic<DWORD> g_nextThreadId{1};

struct DebugSinkState {
  std::mutex mu;
  VkwDebugSink sink = nullptr;
  void* user = nullptr;
};
DebugSinkState& debugSink() {
  static DebugSinkState* s = new DebugSinkState;
  return *s;
}

// Splits the code point into 6-bit groups behind a lead byte. U+20AC takes the three-byte branch
// and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(const WCHAR* s) {
  std::string out;
  for (size_t i = 0; s[i]; ++i) {
    uint32_t c = s[i];
    // Reading s[i + 1] stays within the string: s[i] is not zero, so the next unit is at worst the
    // terminator, which fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace

extern "C" {

HANDLE VKAPI CreateEventW(void*, BOOL manualReset, BOOL initialState, const WCHAR*) {
  std::shared_ptr<KernelObject> e(new (std::nothrow) Event(manualReset, initialState));
  return e ? newHandle(std::move(e)) : nullptr;
}

BOOL VKAPI SetEvent(HANDLE event) {
  // The cast gives null both for an unknown handle and for a thread handle, so only events can be
  // set or reset from outside.
  auto e = std::dynamic_pointer_cast<Event>(lookup(event));
  if (!e) return FALSE;
  e->set(true);
  return TRUE;
}

BOOL VKAPI ResetEvent(HANDLE event) {
  auto e = std::dynamic_pointer_cast<Event>(lookup(event));
  if (!e) return FALSE;
  e->set(false);
  return TRUE;
}

HANDLE VKAPI CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* param, DWORD flags,
                          DWORD* threadId) {
  if (!start) return nullptr;
  std::shared_ptr<Thread> th(new (std::nothrow) Thread((flags & CREATE_SUSPENDED) ? 1 : 0));
  if (!th) return nullptr;
  HANDLE h = newHandle(th);
  if (!h) return nullptr;
  try {
    // The lambda owns a reference to th, so closing the handle neither stops the thread nor frees
    // its object. The thread is detached because waiting on the handle takes the place of a join.
    std::thread([th, start, param] {
      th->waitUntilRunnable();
      // Must precede start(), so that GetCurrentThread() used inside it resolves to the object
      // behind the handle returned to the creator, not to a fresh one.
      t_self.object = th;
      start(param);
      th->set(true);
    }).detach();
  } catch (...) {
    CloseHandle(h);
    return nullptr;
  }
  if (threadId) *threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return h;
}

DWORD VKAPI ResumeThread(HANDLE thread) {
  auto th = std::dynamic_pointer_cast<Thread>(lookup(thread));
  return th ? th->resume() : 0xFFFFFFFFu;
}

HANDLE VKAPI GetCurrentProcess(void) { return kCurrentProcess; }
HANDLE VKAPI GetCurrentThread(void) { return kCurrentThread; }

BOOL VKAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                           HANDLE* target, DWORD, BOOL, DWORD options) {
  if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess) return FALSE;
  auto object = lookup(source);
  if (!object) return FALSE;
  // The reference in object keeps the event or thread alive across this close, even if source was
  // its last handle.
  if ((options & DUPLICATE_CLOSE_SOURCE) && source != kCurrentThread) CloseHandle(source);
  if (!target) return TRUE;  // only the close was asked for
  *target = newHandle(std::move(object));
  return *target ? TRUE : FALSE;
}

DWORD VKAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = lookup(handle);
  return object ? object->wait(milliseconds) : WAIT_FAILED;
}

BOOL VKAPI CloseHandle(HANDLE handle) {
  if (handle == kCurrentThread || handle == kCurrentProcess) return TRUE;
  HandleTable& t = table();
  HandleEntry* e = static_cast<HandleEntry*>(handle);
  {
    std::lock_guard<std::mutex> lock(t.mu);
    // Erasing under the lock decides the winner: of two closes of one handle, only the first finds
    // it, so the entry is deleted once. The pointer is compared, not followed.
    if (!t.live.erase(e)) return FALSE;
  }
  delete e;
  return TRUE;
}

long VKAPI VkwLiveHandleCount(void) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return static_cast<long>(t.live.size());
}

void VKAPI GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  long page = sysconf(_SC_PAGESIZE);
  info->wProcessorArchitecture = sizeof(void*) == 8 ? 9 : 0;  // x64 : x86
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(uintptr_t(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(~uintptr_t(0) >> 1);
  // hardware_concurrency() may answer 0 when the count is unknown.
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  info->dwNumberOfProcessors = n;
  // One bit per processor: 8 give 0xFF. Shifting by the full width of the type is undefined, hence
  // the separate all-ones case.
  info->dwActiveProcessorMask =
      n >= sizeof(uintptr_t) * 8 ? ~uintptr_t(0) : (uintptr_t(1) << n) - 1;
  info->dwProcessorType = sizeof(void*) == 8 ? 8664 : 586;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void VKAPI Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void VKAPI OutputDebugStringW(const WCHAR* text) {
  if (!text) return;
  DebugSinkState& s = debugSink();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.sink) return;
  std::string utf8 = toUtf8(text);
  // Runs with the sink mutex held, which serialises the calls. The mutex is not recursive, so a
  // sink must not call OutputDebugStringW or VkwSetDebugSink itself.
  s.sink(utf8.c_str(), s.user);
}

void VKAPI VkwSetDebugSink(VkwDebugSink sink, void* user) {
  DebugSinkState& s = debugSink();
  // Waits for a running sink call to finish, so once this returns the previous sink and its user
  // pointer are no longer in use here.
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = sink;
  s.user = user;
}

}  // extern "C"
