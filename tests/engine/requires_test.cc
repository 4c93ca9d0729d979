// The REQUIRES lines of the engine's face, checked in the debug and
// sanitizer builds: a call that breaks one stops the program, naming the
// call. Each case starts in a process of its own, so that no earlier case's
// EngineInit counts for it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "engine/engine.h"
#include "engine/fileblock.h"
#include "engine/open_list.h"
#include "engine/pagestack.h"
#include "tests/support/test_env.h"

namespace {

struct BrokenRequirement {
  const char* name;
  const char* call;                // the function the check names
  std::function<void()> arrange;   // what comes before, as a caller might do it
  std::function<void()> breakIt;   // the one call that breaks its requirement
};

void PrintTo(const BrokenRequirement& c, std::ostream* os) { *os << c.name; }

// Listed in the open-Fileblock list, never opened: enough for the checks,
// which look for it there.
Fileblock gListed;
// Neither opened nor listed.
Fileblock gStray;

void Init() { EngineInit(false); }
void InitWithPool() {
  EngineInit(false);
  ASSERT_GE(AllocPagestack(0), 8);
}
void Nothing() {}

const BrokenRequirement kCases[] = {
    {"EngineInitWithAFileblockOpen", "EngineInit",
     [] {
       Init();
       AddOpenFileblock(&gListed);
     },
     [] { EngineInit(false); }},
    {"EngineInitWithAPagePool", "EngineInit", InitWithPool, [] { EngineInit(false); }},
    {"AllocPagestackBeforeEngineInit", "AllocPagestack", Nothing, [] { AllocPagestack(0); }},
    {"AllocPagestackWithAPagePool", "AllocPagestack", InitWithPool, [] { AllocPagestack(0); }},
    {"ReleasePagestackWithAFileblockOpen", "ReleasePagestack",
     [] {
       InitWithPool();
       AddOpenFileblock(&gListed);
     },
     [] { ReleasePagestack(); }},
    {"OpenFileblockBeforeEngineInit", "OpenFileblock", Nothing,
     [] {
       Fileblock* fb = nullptr;
       OpenFileblock(fb, "allusers");
     }},
    {"OpenFileblockWithinBeforeEngineInit", "OpenFileblockWithin", Nothing,
     [] {
       Fileblock* fb = nullptr;
       OpenFileblockWithin(fb, "allusers", 64, 64);
     }},
    {"FileblockRecLenOfOneNotOpen", "FileblockRecLen", Init, [] { FileblockRecLen(gStray); }},
    {"ReadRecordOfOneNotOpen", "ReadRecord", Init,
     [] {
       char buffer[64];
       ReadRecord(gStray, 1, buffer);
     }},
    {"ReadRecordsOfOneNotOpen", "ReadRecords", Init,
     [] {
       char buffer[64];
       ReadRecords(gStray, 1, 1, buffer);
     }},
    {"ResetKeyPositionOfOneNotOpen", "ResetKeyPosition", Init, [] { ResetKeyPosition(gStray, 1); }},
    {"AdviseFileblockOfOneNotOpen", "AdviseFileblock", Init, [] { AdviseFileblock(gStray, 1); }},
};

class RequiresTest : public ::testing::TestWithParam<BrokenRequirement> {
 protected:
  void SetUp() override {
#ifndef LOSTLINE_CHECK_REQUIRES
    GTEST_SKIP() << "this build does not check the REQUIRES lines";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ResetPlatformForTest();
  }
  void TearDown() override {
    RemoveOpenFileblock(&gListed);
    ReleasePagestack();
    ResetPlatformForTest();
  }
  ScratchDir dir_;
};

TEST_P(RequiresTest, TheBreakingCallStopsTheProgramNamingItself) {
  const BrokenRequirement& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.arrange());
  EXPECT_DEATH(c.breakIt(), std::string(c.call) + " called against its REQUIRES: ");
}

INSTANTIATE_TEST_SUITE_P(EngineFace, RequiresTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
