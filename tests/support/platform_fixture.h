// The fixture of the tests that use the host adapters: each test starts and
// ends with them reset (ResetPlatformForTest: the fault plan disarmed, the
// heap budget and handle limit restored, every DOS handle closed, no I/O
// error pending). A fixture that adds its own set-up calls these first.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlatformForTest(); }
  void TearDown() override { ResetPlatformForTest(); }
};
