/*
 * Tests a heap that charges blocks to a byte budget and can be told to fail a chosen allocation.
 * Blocks that outlive a check go through Keep, and TearDown frees them before the base fixture is
 * torn down.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/seam/controls.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"

namespace {

class HeapTest : public PlatformTest {
 protected:
  void TearDown() override {
    for (void* p : blocks) HeapFree(p);
    PlatformTest::TearDown();
  }
  void* Keep(void* p) {
    // A null from a refused allocation is passed on but not recorded, so callers can assert on the
    // result directly.
    if (p) blocks.push_back(p);
    return p;
  }
  std::vector<void*> blocks;
};

TEST_F(HeapTest, BudgetBoundaryIsExact) {
  const int32_t start = HeapLiveBytes();
  // The budget covers blocks that are already live, hence start + 1000 to have exactly 1000 bytes
  // free.
  HeapSetBudget(start + 1000);
  EXPECT_EQ(HeapFreeTotal(), 1000);
  ASSERT_NE(Keep(HeapAlloc(600)), nullptr);
  EXPECT_EQ(HeapFreeTotal(), 400);
  EXPECT_EQ(HeapAlloc(401), nullptr);  // one byte too many
  EXPECT_EQ(HeapFreeTotal(), 400);
  void* last = HeapAlloc(400);  // exactly what is left
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(HeapFreeTotal(), 0);
  EXPECT_EQ(HeapAlloc(1), nullptr);
  HeapFree(last);
  EXPECT_EQ(HeapFreeTotal(), 400);
  EXPECT_EQ(HeapLiveBytes(), start + 600);
}

TEST_F(HeapTest, BudgetBelowTheLiveBytesLeavesNothingFree) {
  ASSERT_NE(Keep(HeapAlloc(500)), nullptr);
  HeapSetBudget(100);
  // With at least 500 bytes live against a budget of 100, the free total is 0, not negative.
  EXPECT_EQ(HeapFreeTotal(), 0);
  EXPECT_EQ(HeapAlloc(1), nullptr);
  HeapSetBudget(-5);
  EXPECT_EQ(HeapFreeTotal(), 0);
}

TEST_F(HeapTest, KthAllocationFromNowFailsOnce) {
  ASSERT_NE(Keep(HeapAlloc(8)), nullptr);
  HeapFailAllocation(3);
  EXPECT_NE(Keep(HeapAlloc(8)), nullptr);
  EXPECT_NE(Keep(HeapAlloc(8)), nullptr);
  EXPECT_EQ(HeapAlloc(8), nullptr);
  EXPECT_NE(Keep(HeapAlloc(8)), nullptr);
  // One before arming, two that pass, the refused third and one after it make 5.
  EXPECT_EQ(HeapAllocCount(), 5);  // the failed one is counted too
  HeapResetCounters();
  EXPECT_EQ(HeapAllocCount(), 0);
  HeapFailAllocation(1);
  HeapFailAllocation(0);  // disarmed
  EXPECT_NE(Keep(HeapAlloc(8)), nullptr);
}

TEST_F(HeapTest, BlocksAreAlignedAndUsable) {
  struct Wide {
    long double x;
    int64_t y;
  };
  // Size 0 has to give a real block too, not null.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4870}}) {
    void* p = Keep(HeapAlloc(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
    for (std::size_t i = 0; i < size; ++i) static_cast<unsigned char*>(p)[i] = 0xA5;
  }
  Wide* w = HeapNew<Wide>(Wide{1.5L, 7});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->y, 7);
  // Taken while w is live, so the drop must be exactly sizeof(Wide), with no overhead charged.
  const int32_t live = HeapLiveBytes();
  HeapDelete(w);
  EXPECT_EQ(HeapLiveBytes(), live - static_cast<int32_t>(sizeof(Wide)));
  HeapFree(nullptr);
}

TEST_F(HeapTest, HugeRequestsFailWithoutTouchingTheBudget) {
  HeapSetBudget(INT32_MAX);
  const int32_t before = HeapFreeTotal();
  EXPECT_EQ(HeapAlloc(static_cast<std::size_t>(-1)), nullptr);
  // As an int32_t this size would be negative and seem to fit the budget.
  EXPECT_EQ(HeapAlloc(static_cast<std::size_t>(INT32_MAX) + 1), nullptr);
  EXPECT_EQ(HeapFreeTotal(), before);
}

}  // namespace
