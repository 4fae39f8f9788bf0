// Kernel region values: 32-bit ids for region copies held by this library,
// for the managed side, which cannot carry a native pointer in an int.
#include "run_rows.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

// Slot table. An id is (generation << 20) | (slot + 1), kept below 2^31 so
// that it stays positive when sign-extended; the generation makes a released
// id unknown even after its slot is reused.
constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kGenMask = (1u << (31 - kSlotBits)) - 1;

struct Slot {
  RunList* list = nullptr;
  uint32_t generation = 1;
  bool used = false;
};

std::mutex g_mutex;
std::vector<Slot> g_slots;
std::vector<uint32_t> g_free;
long g_live = 0;

Slot* Find(uint32_t value) {
  uint32_t index = (value & kSlotMask);
  if (index == 0 || index > g_slots.size()) return nullptr;
  Slot& s = g_slots[index - 1];
  if (!s.used || s.generation != (value >> kSlotBits)) return nullptr;
  return &s;
}

}  // namespace

extern "C" int RegionToKernelValue(HRGN region, uint32_t* value, int) {
  if (!region || !value) return VKB_ERR_NULL;
  RunList* list = nullptr;
  try {
    vkpaint::RunRows rows;
    if (!vkpaint::FromRegion(region, rows)) return VKB_ERR_PARAM;
    if (vkpaint::ToRunList(rows, &list) != VKB_OK) return VKB_ERR_FAIL;
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t index;
    if (!g_free.empty()) {
      index = g_free.back();
      g_free.pop_back();
    } else {
      if (g_slots.size() >= kSlotMask) {
        FreeRegionRunList(list);
        return VKB_ERR_FAIL;
      }
      g_slots.emplace_back();
      index = static_cast<uint32_t>(g_slots.size() - 1);
    }
    Slot& s = g_slots[index];
    s.list = list;
    s.used = true;
    ++g_live;
    *value = (s.generation << kSlotBits) | (index + 1);
    return VKB_OK;
  } catch (const std::bad_alloc&) {
    if (list) FreeRegionRunList(list);
    return VKB_ERR_FAIL;
  }
}

extern "C" int KernelValueToRegion(uint32_t value, HRGN* out) {
  if (!out) return VKB_ERR_NULL;
  std::lock_guard<std::mutex> lock(g_mutex);
  Slot* s = Find(value);
  if (!s) return VKB_ERR_PARAM;
  return RunListToRegion(s->list, out);
}

extern "C" int ReleaseKernelValue(uint32_t value) {
  RunList* list;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Slot* s = Find(value);
    if (!s) return VKB_ERR_PARAM;
    list = s->list;
    s->list = nullptr;
    s->used = false;
    s->generation = (s->generation % kGenMask) + 1;
    try {
      g_free.push_back(static_cast<uint32_t>(s - g_slots.data()));
    } catch (const std::bad_alloc&) {
      // The slot is lost for reuse, nothing else.
    }
    --g_live;
  }
  FreeRegionRunList(list);
  return VKB_OK;
}

extern "C" long KernelValueCount(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_live;
}
