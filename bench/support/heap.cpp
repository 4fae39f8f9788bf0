// Heap accounting for the benchmark programs: the malloc family is replaced
// for the whole process by thin wrappers over glibc's own allocator that
// keep the bytes in use and their peak. This file is pulled into a program
// together with the comparison runner, which reads the figures.
#include "vkbench.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VKBENCH_NO_HEAP_HOOKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VKBENCH_NO_HEAP_HOOKS 1
#endif
#endif

namespace {
std::atomic<std::int64_t> g_inUse{0};
std::atomic<std::int64_t> g_peak{0};
}  // namespace

#ifndef VKBENCH_NO_HEAP_HOOKS
#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
inline void Grow(void* p) {
  if (!p) return;
  std::int64_t now = g_inUse.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                                       std::memory_order_relaxed) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
inline void Shrink(void* p) {
  if (p) g_inUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Grow(p);
  return p;
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Grow(p);
  return p;
}
void* realloc(void* old, size_t n) {
  // The old block's size must be read before glibc may release it.
  std::int64_t before = old ? static_cast<std::int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p) {
    g_inUse.fetch_sub(before, std::memory_order_relaxed);
    Grow(p);
  } else if (n == 0 && old) {
    g_inUse.fetch_sub(before, std::memory_order_relaxed);
  }
  return p;
}
void free(void* p) {
  Shrink(p);
  __libc_free(p);
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  Grow(p);
  return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = memalign(align, n);
  if (!p && n != 0) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace vkbench {

bool HeapTracked() {
#ifdef VKBENCH_NO_HEAP_HOOKS
  return false;
#else
  return true;
#endif
}

std::int64_t HeapInUse() { return g_inUse.load(std::memory_order_relaxed); }

std::int64_t HeapResetPeak() {
  std::int64_t now = g_inUse.load(std::memory_order_relaxed);
  g_peak.store(now, std::memory_order_relaxed);
  return now;
}

std::int64_t HeapPeak() { return g_peak.load(std::memory_order_relaxed); }

}  // namespace vkbench
