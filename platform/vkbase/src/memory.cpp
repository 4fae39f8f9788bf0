// Source-line tracked heap shared by the general and the region allocator,
// and the fault-injection switches of the kernel.
#include "vkbase.h"
#include "vkbase_internal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/mman.h>

namespace {

// The file pointer is stored as given, not copied, so the caller's string must outlive the block,
// as a string literal does.
struct BlockInfo {
  const char* file;
  int line;
  size_t bytes;
};

// Record of each live block by address. Every access to its fields goes through lock, and peak
// never falls below inUse.
struct Heap {
  std::mutex lock;
  std::unordered_map<void*, BlockInfo> blocks;
  // Bytes requested by the live blocks, and their highest sum since the last
  // VkbResetPeakAllocationBytes (both under lock).
  size_t inUse = 0;
  size_t peak = 0;

  // The caller holds lock and has already erased any earlier record of p; otherwise its bytes
  // would be counted twice in inUse.
  void add(void* p, const BlockInfo& info) {
    blocks[p] = info;
    inUse += info.bytes;
    if (inUse > peak) peak = inUse;
  }
};

// Never destroyed: blocks may be released by static destructors and detached
// threads after main returns.
Heap& heap() {
  static Heap* h = new Heap;
  return *h;
}

// ---- fault injection ----
constexpr int kFaultKinds = 4;
// Static storage starts at zero, and a target of 0 means disarmed, so nothing fires until
// VkbFaultInjectAt is called.
std::atomic<long> g_faultTarget[kFaultKinds];
std::atomic<long> g_faultCalls[kFaultKinds];

bool validKind(int kind) { return kind > 0 && kind < kFaultKinds; }

// Large blocks (whole pages of bitmaps) are backed by huge pages where the
// system offers them: a fresh page costs one fault instead of 512.
constexpr size_t kHugePage = size_t{2} << 20;
void adviseHugePages(void* p, size_t bytes) {
  // From 4 MiB up, a block holds at least one whole aligned 2 MiB page wherever it starts.
  if (bytes < 2 * kHugePage) return;
  // Rounds the start up and the end down so that only pages wholly inside the block are advised: 5
  // MiB starting at address 1 MiB gives the range 2 MiB to 6 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* allocate(size_t bytes, bool zeroed, int line, const char* file) {
  if (VkbFaultHit(VKB_FAULT_ALLOC)) return nullptr;
  // A zero-size request is granted with a block of its own.
  size_t real = bytes ? bytes : 1;
  void* p = zeroed ? std::calloc(1, real) : std::malloc(real);
  if (!p) return nullptr;
  adviseHugePages(p, real);
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  // Records the requested size, so a zero-size block adds one live allocation but no bytes.
  h.add(p, BlockInfo{file, line, bytes});
  return p;
}

// Dividing avoids the overflow it tests for: with a 64-bit size_t and size 4, a count of 2^62 is
// refused and 2^62 - 1 passes. A size of 0 skips the division and gives 0 bytes.
bool productBytes(size_t count, size_t size, size_t* out) {
  if (size != 0 && count > SIZE_MAX / size) return false;
  *out = count * size;
  return true;
}

void* reallocate(void* block, size_t bytes, bool zeroTail, int line, const char* file) {
  if (!block) return allocate(bytes, zeroTail, line, file);
  // Tested before the record is touched, so an injected failure leaves the block and its entry as
  // they were. The null case above is counted inside allocate, once per request.
  if (VkbFaultHit(VKB_FAULT_ALLOC)) return nullptr;
  Heap& h = heap();
  BlockInfo old;
  {
    std::lock_guard<std::mutex> g(h.lock);
    auto it = h.blocks.find(block);
    if (it == h.blocks.end()) return nullptr;  // not ours: refuse, keep it
    old = it->second;
    // The record must go before realloc runs: once realloc frees the old address, another thread
    // may be given it and record it, and a later erase would drop that thread's entry. Until the
    // new record is added, the block is missing from the counts and the listing.
    h.blocks.erase(it);
    h.inUse -= old.bytes;
  }
  // Taken before the call because the value of block may not be used after a successful realloc.
  const uintptr_t oldAddress = reinterpret_cast<uintptr_t>(block);
  void* p = std::realloc(block, bytes ? bytes : 1);
  std::lock_guard<std::mutex> g(h.lock);
  if (!p) {
    h.add(reinterpret_cast<void*>(oldAddress), old);  // the old block stays valid
    return nullptr;
  }
  // Growing from 100 to 160 bytes clears bytes 100 to 159. The start is the recorded request, not
  // the allocator's rounded size.
  if (zeroTail && bytes > old.bytes) std::memset(static_cast<char*>(p) + old.bytes, 0, bytes - old.bytes);
  // The block now carries the file and line of this call instead of those of its first allocation.
  h.add(p, BlockInfo{file, line, bytes});
  return p;
}

int release(void* block) {
  if (!block) return 1;
  Heap& h = heap();
  {
    std::lock_guard<std::mutex> g(h.lock);
    auto it = h.blocks.find(block);
    // A second release of the same address also ends here, unless the address has been handed out
    // again since.
    if (it == h.blocks.end()) return 0;  // not a block of this heap
    h.inUse -= it->second.bytes;
    h.blocks.erase(it);
  }
  // Freed only after its record is gone, for the same reason as in reallocate: the address may be
  // reused at once.
  std::free(block);
  return 1;
}

}  // namespace

namespace vkb {
// Returns the requested size; 0 means either an unknown pointer or a zero-size block.
size_t BlockSize(const void* block) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  auto it = h.blocks.find(const_cast<void*>(block));
  return it == h.blocks.end() ? 0 : it->second.bytes;
}
}  // namespace vkb

extern "C" {

VKB_EXPORT void* AllocMemory(size_t count, size_t elementSize, int line, const char* file) {
  size_t bytes;
  // An overflowing product fails before allocate, so it does not count as a call for fault
  // injection.
  if (!productBytes(count, elementSize, &bytes)) return nullptr;
  return allocate(bytes, false, line, file);
}

VKB_EXPORT void* AllocMemoryZeroed(size_t count, size_t elementSize, int line, const char* file) {
  size_t bytes;
  if (!productBytes(count, elementSize, &bytes)) return nullptr;
  return allocate(bytes, true, line, file);
}

VKB_EXPORT void* ReallocMemory(void* block, size_t bytes, int line, const char* file) {
  return reallocate(block, bytes, false, line, file);
}

// With a null block this is a zeroed allocation of newBytes.
VKB_EXPORT void* ReallocMemoryKeep(void* block, size_t oldBytes, size_t newBytes, int line,
                                   const char* file) {
  (void)oldBytes;  // the heap knows the block's real size
  return reallocate(block, newBytes, true, line, file);
}

VKB_EXPORT int FreeMemory(void* block, int line, const char* file) {
  (void)line;
  (void)file;
  return release(block);
}

// Takes the element size first, the reverse of AllocMemory. Both families share one heap, so
// either free function accepts blocks of the other.
VKB_EXPORT void* AllocRegionMemory(size_t elementSize, size_t count, int line, const char* file) {
  return AllocMemory(count, elementSize, line, file);
}

VKB_EXPORT void* AllocRegionMemoryZeroed(size_t elementSize, size_t count, int line, const char* file) {
  return AllocMemoryZeroed(count, elementSize, line, file);
}

VKB_EXPORT void* ReallocRegionMemory(void* block, size_t bytes, int line, const char* file) {
  return reallocate(block, bytes, false, line, file);
}

VKB_EXPORT int FreeRegionMemory(void* block, int line, const char* file) {
  return FreeMemory(block, line, file);
}

VKB_EXPORT long VkbLiveAllocations(void) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  return static_cast<long>(h.blocks.size());
}

VKB_EXPORT size_t VkbLiveAllocationBytes(void) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  return h.inUse;
}

VKB_EXPORT size_t VkbPeakAllocationBytes(void) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  return h.peak;
}

VKB_EXPORT void VkbResetPeakAllocationBytes(void) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  // Restarts from the current use rather than 0, since the live blocks still count.
  h.peak = h.inUse;
}

// Writes one "file:line bytes" line per live block, in no particular order. Returns the full text
// length without the terminator, so a result of at least bytes means the text was cut; a null
// buffer just asks for the length.
VKB_EXPORT size_t VkbListLiveAllocations(char* buffer, size_t bytes) {
  std::string out;
  {
    Heap& h = heap();
    std::lock_guard<std::mutex> g(h.lock);
    for (const auto& kv : h.blocks) {
      char line[512];
      std::snprintf(line, sizeof line, "%s:%d %zu\n", kv.second.file ? kv.second.file : "?",
                    kv.second.line, kv.second.bytes);
      out += line;
    }
  }
  if (buffer && bytes) {
    // Leaves room for the terminator: 25 characters into a 10-byte buffer copies 9 and still
    // returns 25.
    size_t n = out.size() < bytes - 1 ? out.size() : bytes - 1;
    std::memcpy(buffer, out.data(), n);
    buffer[n] = '\0';
  }
  return out.size();
}

// Arms the n-th call counted from now; n of 0 or less disarms. The call count restarts either way.
VKB_EXPORT void VkbFaultInjectAt(int kind, long n) {
  if (!validKind(kind)) return;
  g_faultTarget[kind].store(n < 0 ? 0 : n);
  g_faultCalls[kind].store(0);
}

VKB_EXPORT long VkbFaultCalls(int kind) {
  return validKind(kind) ? g_faultCalls[kind].load() : 0;
}

VKB_EXPORT int VkbFaultHit(int kind) {
  if (!validKind(kind)) return 0;
  // The atomic increment gives concurrent callers distinct numbers, so one of them matches the
  // target. Armed with 3, calls 1 and 2 return 0, call 3 returns 1 and clears the target, and
  // later calls are still counted but return 0.
  long call = g_faultCalls[kind].fetch_add(1) + 1;
  long target = g_faultTarget[kind].load();
  if (target > 0 && call == target) {
    // Fire once: disarm unless another thread re-armed meanwhile.
    g_faultTarget[kind].compare_exchange_strong(target, 0);
    return 1;
  }
  return 0;
}

}  // extern "C"
