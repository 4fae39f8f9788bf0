// Threads: the work-item pool, the wait event, the core count and the task
// threads of the line finders.
#include "vkbase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace vkb {
void ResetThreadCallback();
}

namespace {

// A pool that never starves: a new thread starts whenever no idle thread is
// left for a queued item, so items may wait for each other. Idle threads
// leave after a while.
class Pool {
 public:
  bool submit(VKThreadPool::WorkCallback cb, void* ctx) {
    std::unique_lock<std::mutex> g(lock_);
    try {
      queue_.push_back(Item{cb, ctx});
    } catch (...) {
      return false;
    }
    if (idle_ < queue_.size()) {
      try {
        std::thread(&Pool::run, this).detach();
        ++threads_;
      } catch (...) {
        if (threads_ == 0) {
          queue_.pop_back();
          return false;
        }
      }
    }
    g.unlock();
    wake_.notify_one();
    return true;
  }

 private:
  struct Item {
    VKThreadPool::WorkCallback cb;
    void* ctx;
  };

  void run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool got = wake_.wait_for(g, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!got) {
          --threads_;
          return;
        }
      }
      Item it = queue_.front();
      queue_.pop_front();
      g.unlock();
      vkb::ResetThreadCallback();
      it.cb(it.ctx);
      g.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
};

// Never destroyed: detached workers may outlive static destruction.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

std::atomic<int> g_coreOverride{-1};

// The bands of one VkbRunRowBands call: the calling thread and its pool
// items take bands in turn until none is left, and the call returns as soon
// as every band is done. An item that starts only then finds no band and
// just lets go of the run, which the last holder frees: the call never
// waits for items that a busy machine starts late.
struct BandRun {
  VkbBandWork work;
  void* context;
  int rows, bands;
  std::atomic<int> next{0};
  std::atomic<int> holders{1};  // the caller and each queued item
  std::mutex lock;
  std::condition_variable finished;
  int done = 0;  // bands done

  void TakeBands() {
    for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      const int top = static_cast<int>(static_cast<int64_t>(rows) * k / bands);
      const int bottom = static_cast<int>(static_cast<int64_t>(rows) * (k + 1) / bands);
      work(context, k, top, bottom);
      std::lock_guard<std::mutex> g(lock);
      if (++done == bands) finished.notify_all();
    }
  }
  void Release() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

unsigned VKAPI BandItem(void* context) {
  BandRun* run = static_cast<BandRun*>(context);
  run->TakeBands();
  run->Release();
  return 0;
}

// Bands below this many samples cost more to hand over than they save.
constexpr int64_t kBandSamples = 1 << 16;

}  // namespace

int VKThreadPool::QueueUserWorkItem(WorkCallback callback, void* context, unsigned long flags) {
  (void)flags;
  if (!callback) return 0;
  if (VkbFaultHit(VKB_FAULT_POOL)) return 0;
  return pool().submit(callback, context) ? 1 : 0;
}

struct VKWaitEvent::Impl {
  std::mutex lock;
  std::condition_variable cv;
  bool signalled = false;
  bool manual = false;
};

VKWaitEvent::VKWaitEvent() : impl_(new Impl) {}
VKWaitEvent::~VKWaitEvent() { delete impl_; }

int VKWaitEvent::Create(int manualReset, int initialState) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->manual = manualReset != 0;
  impl_->signalled = initialState != 0;
  return 1;
}

int VKWaitEvent::Set() {
  // Notify under the lock: a waiter may destroy the event as soon as it sees
  // the signal, so nothing of it may be touched after the lock is released.
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->signalled = true;
  impl_->cv.notify_all();
  return 1;
}

int VKWaitEvent::Reset() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->signalled = false;
  return 1;
}

int VKWaitEvent::WaitOne(uint32_t ms) {
  std::unique_lock<std::mutex> g(impl_->lock);
  auto ready = [this] { return impl_->signalled; };
  if (ms == 0xFFFFFFFFu) {
    impl_->cv.wait(g, ready);
  } else if (!impl_->cv.wait_for(g, std::chrono::milliseconds(ms), ready)) {
    return 0;
  }
  if (!impl_->manual) impl_->signalled = false;
  return 1;
}

int VADevozeDuridErazido::GetCoreCount() {
  int n = g_coreOverride.load();
  if (n >= 0) return n;
  return static_cast<int>(std::thread::hardware_concurrency());
}

namespace {
DWORD VKAPI taskThread(void* task) {
  vkb::ResetThreadCallback();
  VKThreadProc proc = *static_cast<VKThreadProc*>(task);
  return proc(task);
}
}  // namespace

extern "C" {

VKB_EXPORT int VkbRowBandCount(int rows, int64_t rowSamples, int minRows) {
  if (rows <= 0 || rowSamples <= 0) return 1;
  int64_t bands = std::max(VADevozeDuridErazido::GetCoreCount(), 1);
  bands = std::min(bands, rows / std::max<int64_t>(minRows, 1));
  bands = std::min(bands, rows * rowSamples / kBandSamples);
  return static_cast<int>(std::max<int64_t>(bands, 1));
}

VKB_EXPORT void VkbRunRowBands(int rows, int bands, VkbBandWork work, void* context) {
  if (!work || rows <= 0) return;
  bands = std::max(std::min(bands, rows), 1);
  BandRun* run = bands > 1 ? new (std::nothrow) BandRun : nullptr;
  if (!run) {
    for (int k = 0; k < bands; ++k)
      work(context, k, static_cast<int>(static_cast<int64_t>(rows) * k / bands),
           static_cast<int>(static_cast<int64_t>(rows) * (k + 1) / bands));
    return;
  }
  run->work = work;
  run->context = context;
  run->rows = rows;
  run->bands = bands;
  for (int k = 1; k < bands; ++k) {
    run->holders.fetch_add(1, std::memory_order_relaxed);
    if (!pool().submit(BandItem, run)) {
      run->holders.fetch_sub(1, std::memory_order_relaxed);
      break;
    }
  }
  run->TakeBands();
  {
    std::unique_lock<std::mutex> g(run->lock);
    run->finished.wait(g, [run] { return run->done == run->bands; });
  }
  run->Release();
}

VKB_EXPORT void VkbSetCoreCountForTest(int n) { g_coreOverride.store(n < 0 ? -1 : n); }

VKB_EXPORT HANDLE CreateStartEvent(void) { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

VKB_EXPORT int QueueThreadTask(void* task) {
  if (!task || !*static_cast<VKThreadProc*>(task)) return 0;
  if (VkbFaultHit(VKB_FAULT_POOL)) return VKB_ERR_FAIL;
  // The thread ends when the procedure returns; the worker takes its own
  // waitable handle with DuplicateThreadHandle, so this one is closed at once.
  HANDLE h = CreateThread(nullptr, 0, taskThread, task, 0, nullptr);
  if (!h) return VKB_ERR_FAIL;
  CloseHandle(h);
  return VKB_OK;
}

VKB_EXPORT BOOL DuplicateThreadHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess,
                                      HANDLE* targetHandle, DWORD access, BOOL inheritable,
                                      DWORD options) {
  return DuplicateHandle(sourceProcess, sourceHandle, targetProcess, targetHandle, access, inheritable,
                         options);
}

VKB_EXPORT BOOL CloseEventHandle(HANDLE handle) { return CloseHandle(handle); }

}  // extern "C"
