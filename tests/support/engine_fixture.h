// The fixture of the tests that use the engine. Before each test the host
// adapters are reset (ResetPlatformForTest) and the engine made ready
// (EngineInit); after it every Fileblock still listed as open is closed, the
// page pool freed and the adapters reset again. A fixture that adds its own
// set-up calls these first (ASSERT_NO_FATAL_FAILURE for EnginePoolTest's).
// A parameterised fixture adds ::testing::WithParamInterface<T>.
#pragma once
#include <cstdint>

#include "tests/support/platform_fixture.h"

class EngineTest : public PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// With the pool of index page buffers that a replay of index pages needs:
// the heap less kPoolReserve bytes, at least MaxHeight buffers.
class EnginePoolTest : public EngineTest {
 protected:
  static constexpr int32_t kPoolReserve = 10000;
  void SetUp() override;
};
