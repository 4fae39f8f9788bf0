// The advanced zone builder with many zones: writing the records and the
// reading-order numbering, whose pick walks all zones for every zone.
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_zoning_builder.h"

namespace {

using namespace vkip_zoning;

struct Zones {
  int n = 0, width = 0, height = 0;
  std::vector<ZoneCandidate> graphics;
};

// n wide graphic candidates (not square, so all become zones) scattered
// over a page in a fixed pseudo-random order.
std::shared_ptr<Zones> MakeZones(int n) {
  auto z = std::make_shared<Zones>();
  z->n = n;
  z->width = 5000;
  z->height = 7000;
  uint32_t s = 12345;
  for (int i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    ZoneCandidate c{};
    c.left = static_cast<int32_t>((s >> 8) % 4900);
    s = s * 1103515245u + 12345u;
    c.top = static_cast<int32_t>((s >> 8) % 6980);
    c.right = c.left + 80;
    c.bottom = c.top + 15;
    c.width = 80;
    c.lineHeight = 15;
    z->graphics.push_back(c);
  }
  return z;
}

vkbench::Comparison ReadingOrderCase(int n) {
  auto z = MakeZones(vkbench::Tiny() ? 100 : n);
  vkbench::Comparison c;
  c.op = "advanced zone builder, reading order";
  c.input = std::to_string(z->n) + " graphic zones";
  c.reset = [] {};
  c.ours = [z] {
    VEXAZONEDATA* zones = nullptr;
    int count = 0;
    const int rc = BuildZonesAdvanced(&zones, 0x2, &count, nullptr, nullptr, z->graphics.data(), z->n, nullptr,
                                      nullptr, 0, z->width, z->height, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      0, 0, 0, nullptr, 0, nullptr, 0, 0, 0, nullptr);
    const bool ok = rc == VKIP_OK && count == z->n;
    V_FreeZoneData(zones, count);
    return ok;
  };
  c.check = [] { return std::string(); };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("zone_builder/reading_order10000", [] { return ReadingOrderCase(10000); });
  return true;
}();

}  // namespace
