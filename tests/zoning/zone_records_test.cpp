// Zone records: their release and the reading order of zones.
#include <gtest/gtest.h>

#include <vector>

#include "vkipcore.h"
#include "vkipcore_zones.h"

namespace {

// Zero-filled memory from the library's allocator, so the release functions can free it and the
// live count includes it.
template <class T>
T* Block(size_t n = 1) {
  return static_cast<T*>(VK_ALLOC_ZEROED(n, sizeof(T)));
}

// The data pointer is stored as it is; nothing is copied, so whoever frees the zone's data frees
// the caller's block.
VEXAZONEDATA Zone(int type, RECT r, void* data = nullptr) {
  VEXAZONEDATA z{VKIP_ZONE_DATA_SIZE, 0, type, r, data};
  return z;
}

TEST(ZoneRecords, FreeReleasesEveryTypeAndRefusesANegativeCount) {
  // Tests compare with this starting count, so blocks that were already live do not matter.
  const long before = VkbLiveAllocations();
  auto* zones = Block<VEXAZONEDATA>(5);
  auto* text = Block<TEXTZONEDATA>();
  text->_pieces = Block<RECT>(3);
  text->_count = 3;
  auto* table = Block<TABLEZONEDATA>();
  // Also the number of entries in the outer array of inside cells, whose two inner arrays are
  // separate blocks to free.
  table->_cellsCount = 2;
  table->_cells = Block<RECT>(2);
  table->_cellTypes = Block<int32_t>(2);
  table->_insideCellsNumber = Block<int32_t>(2);
  table->_insideCells = Block<RECT*>(2);
  table->_insideCells[0] = Block<RECT>(1);
  table->_insideCells[1] = Block<RECT>(4);
  table->_boundsToDraw = Block<RECT>(2);
  table->_cellFlags = Block<int32_t>(2);
  auto* list = Block<RectListZoneData>();
  list->_rects = Block<RECT>(2);
  zones[0] = Zone(0, {0, 0, 10, 10}, text);
  zones[1] = Zone(1, {0, 0, 10, 10}, Block<int32_t>());  // a graphic zone's stray data go too
  zones[2] = Zone(2, {0, 0, 10, 10}, table);
  zones[3] = Zone(3, {0, 0, 10, 10}, list);
  // Type 0 and type 3 without data (zero-filled records) do not crash.
  zones[4] = Zone(3, {0, 0, 1, 1});
  // The refusal is tested first, while all the blocks are still there to be counted.
  EXPECT_EQ(V_FreeZoneData(zones, -1), VKIP_ERR_PARAM);
  EXPECT_GT(VkbLiveAllocations(), before);  // nothing freed
  // The last zone is now of type 0 with a null data pointer, which the release has to pass over.
  zones[4]._zoneType = 0;
  EXPECT_EQ(V_FreeZoneData(zones, 5), VKIP_OK);
  // All 15 blocks are gone: the zone array, 2 for the text, 9 for the table, 2 for the list and
  // the stray one.
  EXPECT_EQ(VkbLiveAllocations(), before);
  EXPECT_EQ(V_FreeZoneData(nullptr, 0), VKIP_OK);
  // A null array must not be read even when the count says 3.
  EXPECT_EQ(V_FreeZoneData(nullptr, 3), VKIP_OK);
}

TEST(ZoneRecords, IntFreeReleasesTheArrayOnly) {
  const long before = VkbLiveAllocations();
  auto* zones = Block<VEXAZONEDATA>(1);
  auto* text = Block<TEXTZONEDATA>();
  zones[0] = Zone(0, {0, 0, 5, 5}, text);
  EXPECT_EQ(V_IntFreeZoneData(zones), VKIP_OK);
  // One block more than at the start: the text record, which the test still holds and frees
  // itself.
  EXPECT_EQ(VkbLiveAllocations(), before + 1);
  VK_FREE(text);
  EXPECT_EQ(V_IntFreeZoneData(nullptr), VKIP_OK);
  // Count 0 frees the array alone.
  zones = Block<VEXAZONEDATA>(2);
  EXPECT_EQ(V_FreeZoneData(zones, 0), VKIP_OK);
  EXPECT_EQ(VkbLiveAllocations(), before);
}

TEST(ZoneRecords, ReadingOrder) {
  struct Case {
    const char* what;
    int width, height;
    std::vector<RECT> zones;
    // The number expected for the zone at the same position, not a list of zones in order. {1, 2,
    // 0} means that the third zone is read first, then the first, then the second.
    std::vector<int> indices;
  };
  // On the large page a position counted as top * width + left reaches 49990 * 50000 + 49000 =
  // 2499549000, more than a signed 32-bit integer holds.
  const Case cases[] = {
      {"equal top-left corners: the later zone first", 100, 100, {{10, 10, 20, 20}, {10, 10, 50, 50}}, {1, 0}},
      {"a lower top after everything above it", 100, 100,
       {{80, 11, 90, 20}, {0, 50, 10, 60}, {5, 10, 9, 90}}, {1, 2, 0}},
      {"left to right along equal tops", 100, 100, {{60, 5, 70, 9}, {20, 5, 30, 9}, {40, 5, 50, 9}}, {2, 0, 1}},
      {"a 50000 x 50000 page", 50000, 50000,
       {{49000, 49990, 49999, 49999}, {100, 49990, 200, 49999}, {40000, 45000, 41000, 46000}}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<VEXAZONEDATA> z;
    for (const RECT& r : c.zones) z.push_back(Zone(1, r));
    vkip_zoning::NumberZonesInReadingOrder(c.width, c.height, z.data(), static_cast<int>(z.size()));
    std::vector<int> got;
    for (const VEXAZONEDATA& v : z) got.push_back(v._index);
    EXPECT_EQ(got, c.indices) << c.what;
  }
  // A zone below the page (no key up to the limit): the array order stands.
  std::vector<VEXAZONEDATA> z{Zone(1, {0, 500, 1, 501}), Zone(1, {0, 0, 1, 1})};
  vkip_zoning::NumberZonesInReadingOrder(100, 100, z.data(), 2);
  // The second zone lies at the page's corner and would come first by position, yet it keeps
  // number 1.
  EXPECT_EQ(z[0]._index, 0);
  EXPECT_EQ(z[1]._index, 1);
}

TEST(ZoneRecords, NumberingMatchesRepeatedPicks) {
  // Many zones on few corners (equal keys), with and without memory for the
  // numbering's work array.
  for (bool memory : {true, false}) {
    std::vector<VEXAZONEDATA> z, picked;
    // A fixed start value gives the same zones on each run; the unsigned arithmetic wraps by
    // definition.
    uint32_t s = 7;
    for (int i = 0; i < 300; ++i) {
      s = s * 1103515245u + 12345u;
      // 6 by 5 possible corners for 300 zones, so many zones must share a corner.
      const int x = static_cast<int>((s >> 16) % 6) * 10, y = static_cast<int>((s >> 8) % 5) * 20;
      z.push_back(Zone(1, {x, y, x + 5, y + 5}));
    }
    picked = z;
    const int n = static_cast<int>(z.size());
    // The numbers given run from 0 to 299, so 301 marks a zone as not yet picked.
    for (VEXAZONEDATA& v : picked) v._index = n + 1;
    // The slow reference: pick the next zone, number it, and let the next pick see that number.
    for (int i = 0; i < n; ++i) picked[vkip_zoning::NextZoneInReadingOrderForSize(100, 100, picked.data(), n)]._index = i;
    if (!memory) VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
    vkip_zoning::NumberZonesInReadingOrder(100, 100, z.data(), n);
    // Switched off before the comparison, because a failing ASSERT leaves the test at once.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(z[i]._index, picked[i]._index) << i << (memory ? "" : " without memory");
  }
}

TEST(ZoneRecords, RemovingACandidateMovesTheLastIntoItsSlot) {
  vkip_zoning::ZoneCandidate list[3] = {};
  for (int i = 0; i < 3; ++i) list[i].left = i + 1;
  // Set in the last record to show that the whole record moves, not just its first fields.
  list[2].corners[1] = POINT{7, 8};
  int32_t count = 3;
  vkip_zoning::RemoveCandidate(list, &count, 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[0].left, 3);
  EXPECT_EQ(list[0].corners[1].y, 8);
  // The middle record stays put, so the order of lefts goes from 1, 2, 3 to 3, 2.
  EXPECT_EQ(list[1].left, 2);
}

}  // namespace
