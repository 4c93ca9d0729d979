/*
 * Sets up the platform and then the engine, and tears them down in reverse; the pool variant also
 * insists on at least kMaxHeight buffers.
 */
#include "tests/support/engine_fixture.h"

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/pagestack.h"

void EngineTest::SetUp() {
  PlatformTest::SetUp();
  EngineInit(false);
}

void EngineTest::TearDown() {
  // Closed before the pool goes: ReleasePagestack requires it.
  CloseAllFileblocks();
  ReleasePagestack();
  PlatformTest::TearDown();
}

void EnginePoolTest::SetUp() {
  EngineTest::SetUp();
  ASSERT_GE(AllocPagestack(kPoolReserve), kMaxHeight);
}
