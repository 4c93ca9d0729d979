// The start-up steps, taken as the check takes them and then as a run
// does, on boards that fail at each step: both come to the same step, and
// the check's pass writes nothing.
#include "driver/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/run_lock.h"
#include "tests/seam/controls.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/platform_fixture.h"
#include "tools/fixture/fixture.h"

namespace {

class StartUpTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    SkipDelaysForTest(true);
  }
  void TearDown() override {
    SkipDelaysForTest(false);
    PlatformTest::TearDown();
  }

  // The steps in their order, each true when it went through; the screen's
  // step is the console's and is left out. Everything is given back after.
  std::vector<bool> TakeAll(StartMode mode) {
    static StartState state;
    state = StartState{};
    std::vector<bool> taken;
    for (const StartStep step : kStartSteps) {
      if (step == StartStep::Screen) continue;
      const bool ok = TakeStartStep(step, mode, state);
      taken.push_back(ok);
      if (step == StartStep::Config && !ok) break;
    }
    if (mode == StartMode::Check) {
      CloseInspectedFileblock(state.Db.Handle);
    } else if (state.Db.Handle != nullptr) {
      CloseFileblock(state.Db.Handle);
    }
    ReleasePagestack();
    EngineExit();
    RunLockRelease();
    if (state.Log.File.Handle >= 0) TextClose(state.Log.File);
    TakeIoResult();
    return taken;
  }

  ScratchDir dir_;
};

TEST_F(StartUpTest, TheCheckAndTheRunComeToTheSameStep) {
  struct Case {
    const char* what;
    std::function<void(const std::string&, FixtureDb&)> shape;  // before the database is written
    std::function<void(const std::string&)> after;
    std::vector<bool> taken;  // config, lock, log, engine, page pool, database
  };
  const Case cases[] = {
      {"a sound board", nullptr, nullptr, {true, true, true, true, true, true}},
      {"no configuration", nullptr, [](const std::string& d) { std::filesystem::remove(d + "/lostline.cfg"); },
       {false}},
      {"no activity log", nullptr, [](const std::string& d) { std::filesystem::remove(d + "/ACTIVITY.LOG"); },
       {true, true, false, true, true, true}},
      {"no index file", nullptr, [](const std::string& d) { std::filesystem::remove(d + "/DB/allusers.IX"); },
       {true, true, true, true, true, false}},
      {"a record too long for the record buffer",
       [](const std::string&, FixtureDb& db) { db.recLen = kRecordBufferSize + 1; }, nullptr,
       {true, true, true, true, true, false}},
      // The lock falls back to the board's directory.
      {"no user-file directory", nullptr, [](const std::string& d) { std::filesystem::remove_all(d + "/USERS"); },
       {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string board = dir_.file("board");
    std::filesystem::remove_all(board);
    std::filesystem::create_directory(board);
    MakeBoard(board);
    FixtureDb db = BoardDb();
    db.users.push_back(FixtureUser{"JOHN SMITH"});
    if (c.shape) c.shape(board, db);
    WriteFixtureDb(db, board + "/DB/allusers");
    WriteFileBytes(board + "/ACTIVITY.LOG", CrlfLines({StartLine("14:02", "JOHN SMITH", "21-DEC-26")}));
    if (c.after) c.after(board);
    std::filesystem::current_path(board);

    const auto before = SnapshotTree(board);
    EXPECT_EQ(TakeAll(StartMode::Check), c.taken);
    EXPECT_EQ(SnapshotTree(board), before);
    EXPECT_EQ(TakeAll(StartMode::Run), c.taken);
    std::filesystem::current_path(dir_.path());
  }
}

// Which directories the run's lock is tried on, in order: the user-file
// directory, then the board's when that one cannot be locked or is the
// root, which boards sharing nothing else would share.
std::vector<std::string> gAsked;
RunLockState gUsersAnswer = RunLockState::Taken;
RunLockState Recorded(const std::string& dosDir) {
  gAsked.push_back(dosDir);
  return dosDir == "." ? RunLockState::Taken : gUsersAnswer;
}

TEST(BoardLockTest, TheUserFileDirectoryFirstThenTheBoardsOwn) {
  const struct {
    const char* what;
    std::string line3;
    RunLockState users;
    std::vector<std::string> asked;
    RunLockState result;
  } cases[] = {
      {"taken", "users", RunLockState::Taken, {"USERS\\"}, RunLockState::Taken},
      {"busy: no second directory", "users", RunLockState::Busy, {"USERS\\"}, RunLockState::Busy},
      {"unusable", "users", RunLockState::Unusable, {"USERS\\", "."}, RunLockState::Taken},
      {"the root", "\\", RunLockState::Taken, {"."}, RunLockState::Taken},
      {"line 3 empty", "", RunLockState::Taken, {"."}, RunLockState::Taken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunConfig config;
    config.UserFileDir = CompleteDir(c.line3);
    gAsked.clear();
    gUsersAnswer = c.users;
    EXPECT_EQ(BoardLock(config, Recorded), c.result);
    EXPECT_EQ(gAsked, c.asked);
  }
}

}  // namespace
