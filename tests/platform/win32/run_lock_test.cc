// The one run at a time on Windows: a named mutex of the user-file
// directory, which a configuration saved as an editor saves it (a new file
// renamed over the old one) leaves as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "driver/run.h"
#include "platform/run_lock.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

class RunLockTest : public PlatformTest {
 protected:
  void TearDown() override {
    RunLockRelease();
    PlatformTest::TearDown();
  }
  ScratchDir dir;
};

TEST_F(RunLockTest, ARunStillWaitsWhenTheConfigurationIsReplacedByARename) {
  MakeOneCallerBoard(dir.path());
  // This test holds the board as a run would: its user-file directory.
  ASSERT_EQ(RunLockTry(dir.file("USERS")), RunLockState::Taken);
  std::atomic<bool> ended{false};
  ProgramResult run;
  std::thread waiting([&] {
    run = RunProgram(LostlineBinary(), {}, dir.path(), 60000);
    ended = true;
  });
  // Once the run has met the lock, the configuration is saved anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  WriteFileBytes(dir.file("lostline.new"), ReadFileBytes(dir.file("lostline.cfg")));
  ASSERT_TRUE(MoveFileExA(dir.file("lostline.new").c_str(), dir.file("lostline.cfg").c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ended) << "the run did not wait for the board's holder";
  EXPECT_FALSE(std::filesystem::exists(dir.file("USERS/USER1.BBS")));
  RunLockRelease();
  waiting.join();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, kRunLockWaitLine);
  EXPECT_EQ(ReadFileBytes(dir.file("USERS/USER1.BBS")),
            NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") +
                kNoticeTrailers);
}

}  // namespace
