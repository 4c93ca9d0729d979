// The engine's start and end, the close of every open Fileblock, and the
// exit handler that runs that close when the program terminates.
#include "engine/lifecycle.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/fileblock.h"
#include "engine/open_close.h"
#include "engine/open_list.h"
#include "engine/pagestack.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/exit_chain.h"
#include "platform/heap.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

int gEarlierHandlerRuns = 0;
void EarlierHandler() { ++gEarlierHandlerRuns; }

class LifecycleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetExitHandler(nullptr);
    gEarlierHandlerRuns = 0;
  }
  void TearDown() override {
    EngineTest::TearDown();
    SetExitHandler(nullptr);
  }

  // A database whose data-file header has junk in bytes 17 to 19: a close
  // rewrites them as zeros.
  std::string WriteDb(const std::string& base) {
    FixtureDb db;
    db.recLen = 64;
    db.users = {FixtureUser{"JOHN SMITH"}};
    FixtureIndex ix;
    ix.keyLen = 10;
    db.indexes = {ix};
    WriteFixtureDb(db, dir_.file(base));
    std::string data = ReadFileBytes(dir_.file(base + ".DAT"));
    data.replace(17, 3, "\x11\x22\x33");
    WriteFileBytes(dir_.file(base + ".DAT"), data);
    return data;
  }
  std::string Header(const std::string& base) const {
    return ReadFileBytes(dir_.file(base + ".DAT")).substr(0, 26);
  }
  static std::string Closed(std::string data, uint8_t suspect) {
    data.replace(17, 3, std::string(3, '\0'));
    data[20] = static_cast<char>(suspect);
    return data.substr(0, 26);
  }

  ScratchDir dir_;
};

TEST_F(LifecycleTest, EngineInitEmptiesTheGlobalsWhateverItIsGiven) {
  for (bool networked : {false, true}) {
    SCOPED_TRACE(networked);
    const int32_t live = HeapLiveBytes();
    Fileblock a;
    Fileblock b;
    AddOpenFileblock(&a);
    AddOpenFileblock(&b);
    PagestackCount = 9;
    EngineOk = false;
    EngineError = kErrRead;
#ifdef LOSTLINE_CHECK_REQUIRES
    // Listed Fileblocks break EngineInit's REQUIRES: a checked build stops
    // there; the emptying is seen in the other builds.
    EXPECT_DEATH(EngineInit(networked), "EngineInit called against its REQUIRES");
    RemoveOpenFileblock(&a);
    RemoveOpenFileblock(&b);
    PagestackCount = 0;
    EXPECT_EQ(HeapLiveBytes(), live);
#else
    EngineInit(networked);
    EXPECT_TRUE(EngineOk);
    EXPECT_EQ(EngineError, 0);
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(PagestackCount, 0);
    EXPECT_EQ(HeapLiveBytes(), live);  // the list's nodes went back
#endif
  }
}

TEST_F(LifecycleTest, CloseAllClosesEveryFileblockAndKeepsTheFirstFailure) {
  struct Case {
    const char* name;
    long failingClose;  // 0: none; the first Fileblock's index close is 1,
                        // the second's is 3
    uint8_t suspectA;
    uint8_t suspectB;
  };
  const Case cases[] = {
      {"none fails", 0, 0, 0},
      {"first fails", 1, 1, 0},
      {"second fails", 3, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = WriteDb("first");
    const std::string b = WriteDb("second");
    Fileblock* fa = nullptr;
    Fileblock* fb = nullptr;
    OpenFileblock(fa, "first");
    OpenFileblock(fb, "second");
    ASSERT_TRUE(EngineOk) << EngineError;
    FaultReset();
    if (c.failingClose > 0) FaultFailCall(DosService::Close, c.failingClose, kDosInvalidHandle);
    CloseAllFileblocks();
    EXPECT_EQ(EngineOk, c.failingClose == 0);
    EXPECT_EQ(EngineError, c.failingClose == 0 ? 0 : kErrNotClosed);
    EXPECT_EQ(OpenFileblockList, nullptr);
    // Closed in the order they were opened, each header rewritten.
    EXPECT_EQ(Header("first"), Closed(a, c.suspectA));
    EXPECT_EQ(Header("second"), Closed(b, c.suspectB));
    DosCloseAllForTest();
  }
}

TEST_F(LifecycleTest, ExitHandlerClosesWhatIsOpenThenHandsOn) {
  WriteDb("allusers");
  SetExitHandler(EarlierHandler);
  EngineStartup();
  EngineStartup();  // a second start-up must not make the chain endless
  Fileblock* fb = nullptr;
  OpenFileblock(fb, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  RunExitChain();
  EXPECT_EQ(OpenFileblockList, nullptr);
  EXPECT_EQ(DosOpenHandleCount(), 0);
  EXPECT_EQ(gEarlierHandlerRuns, 1);
  EXPECT_EQ(GetExitHandler(), nullptr);
}

TEST_F(LifecycleTest, ProgramThatStopsEarlyClosesItsFileblockAtTermination) {
  const std::string data = WriteDb("allusers");
  // A handler installed before the engine's notes in "marker" whether the
  // engine's handler had already closed everything when it ran.
  const ProgramResult r = RunProgram(ChildBinary(), {"open-and-stop", "allusers"}, dir_.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Header("allusers"), Closed(data, 0));
  EXPECT_EQ(ReadFileBytes(dir_.file("marker")), "closed");
}

}  // namespace
