// Generated QR-like symbols for tests and benchmarks: finder patterns with
// their separators, timing patterns, an alignment pattern for 25-module
// (version 2) symbols and deterministic data modules, drawn on a 1-bit page
// (bit 1 white) through a perspective map, with the finder centres the map
// gives.
#ifndef VKIP_TEST_QR_SYMBOLS_H
#define VKIP_TEST_QR_SYMBOLS_H

#include <array>

#include "fixtures.h"
#include "vkipcore.h"

namespace vkiptest {

// x' = (m0 x + m1 y + m2) / (m6 x + m7 y + 1), y' likewise with m3..m5,
// from symbol pixels (module * moduleSize) to page pixels.
using QrMap = std::array<double, 8>;

struct QrSymbol {
  BitmapHolder page;
  POINT finders[3];  // corner, top-right, bottom-left
};

// Module (i, j) of a symbol of n modules: true = dark.
bool QrModule(int n, int i, int j);

QrSymbol MakeQrSymbol(int modules, int moduleSize, const QrMap& map, int width, int height);

}  // namespace vkiptest

#endif
