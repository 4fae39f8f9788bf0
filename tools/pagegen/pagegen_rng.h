// The generator's random numbers: xorshift64*, the same numbers on every
// platform (unlike the distributions of <random>).
#ifndef VKIP_TOOLS_PAGEGEN_RNG_H
#define VKIP_TOOLS_PAGEGEN_RNG_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pagegen {

struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint32_t seed) : s(0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(seed) * 0xD1B54A32D192ED03ull)) {
    if (!s) s = 1;
    for (int i = 0; i < 4; ++i) Next();
  }
  std::uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  double Normal() {
    double u = std::max(Uniform(), 1e-12), v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * 3.14159265358979323846 * v);
  }
};

}  // namespace pagegen

#endif
