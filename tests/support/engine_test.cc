/*
 * Runs each test between two resets of the host adapters, starting the engine after the first and
 * releasing its files and pool before the second.
 */
#include "tests/support/engine_test.h"

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/pagestack.h"
#include "tests/support/test_env.h"

void EngineTest::SetUp() {
  ResetPlatformForTest();
  EngineInit(false);
}

void EngineTest::TearDown() {
  // Closed before the pool goes: ReleasePagestack requires it.
  CloseAllFileblocks();
  ReleasePagestack();
  ResetPlatformForTest();
}

void EnginePoolTest::SetUp() {
  EngineTest::SetUp();
  ASSERT_GE(AllocPagestack(kPoolReserve), kMaxHeight);
}
