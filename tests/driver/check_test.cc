// --check in process: not one write, create or delete reaches the DOS
// services, on a board where a run would do all three.
#include "driver/check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "driver/options.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/expected_notice.h"
#include "tools/fixture/fixture.h"
#include "tests/support/test_env.h"

namespace {

TEST(CheckTest, MakesNoWriteCreateOrDeleteCall) {
  ResetPlatformForTest();
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("USERS"));
  std::filesystem::create_directory(dir.file("DB"));
  WriteFileBytes(dir.file("lostline.cfg"),
                 Crlf("PAT SYSOP") + Crlf("THE LOST LINE") + Crlf("USERS") + Crlf("LOG") + Crlf("DB"));
  WriteFileBytes(dir.file("LOG"), Crlf("14:02 JOHN SMITH [Node 1] connected at 2400 bps on 21-DEC-26") +
                                      Crlf("14:31 DROPPING CARRIER, 9 minutes remaining."));
  FixtureDb db;
  db.recLen = 64;
  db.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"GONE", 0}};
  db.indexes.push_back(FixtureIndex{});
  WriteFixtureDb(db, dir.file("DB/allusers"));
  // A journal (replayed and deleted by a run) and yesterday's notice
  // (deleted and created afresh).
  DialogBuilder journal;
  journal.Header(0, HeaderImage(2, 1, 2, db.recLen, 1, 0, 0), 0).End();
  WriteFileBytes(dir.file("DB/allusers.DIA"), journal.bytes);
  WriteFileBytes(dir.file("USERS/USER1.BBS"), "old\r\n");
  SetFileAgeDays(dir.file("USERS/USER1.BBS"), 1);

  FaultReset();
  testing::internal::CaptureStdout();
  const int exitCode = RunCheck();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(exitCode, kExitOk) << out;
  EXPECT_NE(out.find("user 1, USERS\\USER1.BBS is from an earlier day and would be started afresh"),
            std::string::npos)
      << out;
  EXPECT_GT(FaultCallCount(DosService::Open), 0);
  EXPECT_EQ(FaultCallCount(DosService::Write), 0);
  EXPECT_EQ(FaultCallCount(DosService::Create), 0);
  EXPECT_EQ(FaultCallCount(DosService::Delete), 0);
  EXPECT_EQ(FaultCallCount(DosService::Duplicate), 0);  // no commit either
  ResetPlatformForTest();
}

}  // namespace
