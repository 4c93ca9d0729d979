// A replay cut short by a power cut is run again at the next open and ends
// in the same files as one that was never interrupted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "engine/open_close.h"
#include "engine/pagestack.h"
#include "engine/recovery.h"
#include "engine/status.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/index_entries.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

class DurabilityTest : public EnginePoolTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnginePoolTest::SetUp());
    std::filesystem::create_directory(dir_.file("ref"));
    std::filesystem::create_directory(dir_.file("run"));

    db_.recLen = 64;
    for (const char* n : {"JOHN SMITH", "MARY JONES", "OLD USER", "ANN OTHER", "LAST ONE"}) {
      db_.users.push_back(FixtureUser{n});
    }
    FixtureIndex a;
    a.keyLen = 10;
    a.pages = {FixturePage{1, 1, IndexEntries(10, 20, 1)}, FixturePage{2, 2, IndexEntries(10, 7, 50)}};
    FixtureIndex b;
    b.keyLen = 25;
    b.pages = {FixturePage{1, 3, IndexEntries(25, 62, 90)}};
    db_.indexes = {a, b};
    db_.extraIndexRows = 2;

    // Pages, then header records that free a data record, a page that a
    // page record of the same dialog file wrote, and a second data record on
    // top of the first one's chain.
    const int32_t ix1 = PageRecLen(10);
    const int32_t ix2 = PageRecLen(25);
    dialogFile_.Page(1, 3, 0x0101, IndexEntries(10, 5, 200))
        .Page(2, 2, 0x0202, IndexEntries(25, 62, 300))
        .Page(1, 1, 0x0303, IndexEntries(10, 21, 400))
        .Header(0, HeaderImage(2, 1, 6, 64, 2, 0, 0), 0)
        .Header(1, HeaderImage(3, 1, 4, ix1, 7, 8, 9), 0)
        .Page(2, 4, 0x0404, IndexEntries(25, 1, 500))
        .Header(0, HeaderImage(4, 2, 6, 64, 2, 0, 0), 2)
        .Header(2, HeaderImage(0, 0, 5, ix2, 1, 2, 3), kNoFreedHead)
        .End();
  }

  void Prepare(const std::string& sub) {
    WriteFixtureDb(db_, dir_.file(sub + "/allusers"));
    WriteFileBytes(dir_.file(sub + "/allusers.DIA"), dialogFile_.bytes);
  }

  // An undisturbed open and close; the number of writes the open made.
  long OpenAndClose(const std::string& sub) {
    Fileblock* fb = nullptr;
    FaultReset();
    OpenFileblock(fb, sub + "\\allusers");
    EXPECT_TRUE(EngineOk) << EngineError;
    const long writes = FaultCallCount(DosService::Write);
    CloseFileblock(fb);
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_FALSE(std::filesystem::exists(dir_.file(sub + "/allusers.DIA")));
    return writes;
  }

  std::string Data(const std::string& sub) const {
    return ReadFileBytes(dir_.file(sub + "/allusers.DAT"));
  }
  std::string Index(const std::string& sub) const {
    return ReadFileBytes(dir_.file(sub + "/allusers.IX"));
  }

  ScratchDir dir_;
  FixtureDb db_;
  DialogBuilder dialogFile_;
};

TEST_F(DurabilityTest, SecondReplayOfTheSameDialogFileChangesNothing) {
  Prepare("ref");
  OpenAndClose("ref");
  const std::string data = Data("ref");
  const std::string index = Index("ref");
  // The dialog file really changed both files.
  Prepare("run");
  EXPECT_NE(Data("run"), data);
  EXPECT_NE(Index("run"), index);

  WriteFileBytes(dir_.file("ref/allusers.DIA"), dialogFile_.bytes);
  OpenAndClose("ref");
  EXPECT_EQ(Data("ref"), data);
  EXPECT_EQ(Index("ref"), index);
}

TEST_F(DurabilityTest, ReplayCutAtAnyWriteEndsInTheSameFiles) {
  Prepare("ref");
  const long writes = OpenAndClose("ref");
  ASSERT_GT(writes, 8);
  const std::string data = Data("ref");
  const std::string index = Index("ref");

  for (long k = 1; k <= writes; ++k) {
    SCOPED_TRACE(k);
    Prepare("run");
    const ProgramResult cut =
        RunProgram(ChildBinary(), {"crash-open", "run\\allusers", std::to_string(k)}, dir_.path());
    ASSERT_EQ(cut.exitCode, kFaultCrashStatus) << cut.err;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("run/allusers.DIA")));

    OpenAndClose("run");
    EXPECT_EQ(Data("run"), data);
    EXPECT_EQ(Index("run"), index);
  }
}

}  // namespace
