// Stopping a filter through its status callback at each report in turn, for
// the filter tests that promise to leave the bitmap as it was.
#ifndef VKIP_TESTS_FILTERS_CANCEL_TESTING_H
#define VKIP_TESTS_FILTERS_CANCEL_TESTING_H

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace filters_testing {

// A status callback that answers 7 at its n-th report (1 before).
inline int g_cancelAt = 0, g_seen = 0;
inline int VKAPI CancelAt(int, void*) { return ++g_seen == g_cancelAt ? 7 : 1; }

// Runs call with the callback stopping it at each report in turn: each such
// run must return 7 and leave the bitmap as it was.
template <class Make, class Call>
void ExpectCancelLeavesBitmap(Make make, Call call) {
  for (g_cancelAt = 1;; ++g_cancelAt) {
    vkiptest::BitmapHolder b;
    ASSERT_EQ(make(b.get()), VKIP_OK);
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(b.get());
    VKStatusCallback old = nullptr;
    void* oldData = nullptr;
    g_seen = 0;
    SwapStatusCallback(&CancelAt, nullptr, &old, &oldData);
    const int r = call(b.get());
    SwapStatusCallback(old, oldData, nullptr, nullptr);
    if (g_seen < g_cancelAt) {
      EXPECT_EQ(r, VKIP_OK);
      break;
    }
    EXPECT_EQ(r, 7) << "report " << g_cancelAt;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "") << "report " << g_cancelAt;
  }
  EXPECT_GT(g_cancelAt, 2);
}

}  // namespace filters_testing

#endif
