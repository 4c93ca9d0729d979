#include "tests/seam/fault_seam.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "tests/seam/controls.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

class FaultSeamTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlatformForTest(); }
  void TearDown() override { ResetPlatformForTest(); }
  ScratchDir dir;
};

TEST_F(FaultSeamTest, KthCallOfOneServiceFailsOnceAndDoesNothing) {
  int16_t h = -1;
  ASSERT_EQ(DosCreate("f.dat", &h), kDosOk);
  uint16_t n = 0;
  FaultFailCall(DosService::Write, 2, kDosAccessDenied);
  EXPECT_EQ(DosWrite(h, "a", 1, &n), kDosOk);
  EXPECT_EQ(DosSeek(h, 0, kDosSeekCurrent, nullptr), kDosOk);  // other services do not count
  n = 77;
  EXPECT_EQ(DosWrite(h, "b", 1, &n), kDosAccessDenied);
  EXPECT_EQ(n, 77);
  EXPECT_EQ(DosWrite(h, "c", 1, &n), kDosOk);  // one shot
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("f.dat")), "ac");
}

TEST_F(FaultSeamTest, FailedServicesLeaveEverythingAsItWas) {
  std::ofstream(dir.file("keep.dat")) << "keep";
  int16_t h = 42;
  FaultFailCall(DosService::Create, 1, kDosNoHandles);
  EXPECT_EQ(DosCreate("keep.dat", &h), kDosNoHandles);
  EXPECT_EQ(ReadFileBytes(dir.file("keep.dat")), "keep");
  FaultFailCall(DosService::Delete, 1, kDosAccessDenied);
  EXPECT_EQ(DosDelete("keep.dat"), kDosAccessDenied);
  EXPECT_EQ(ReadFileBytes(dir.file("keep.dat")), "keep");
  FaultFailCall(DosService::Open, 1, kDosFileNotFound);
  EXPECT_EQ(DosOpen("keep.dat", kDosRead, &h), kDosFileNotFound);
  EXPECT_EQ(h, 42);
  EXPECT_EQ(DosOpenHandleCount(), 0);

  ASSERT_EQ(DosOpen("keep.dat", kDosRead, &h), kDosOk);
  FaultFailCall(DosService::Close, 1, kDosInvalidHandle);
  EXPECT_EQ(DosClose(h), kDosInvalidHandle);
  EXPECT_EQ(DosOpenHandleCount(), 1);  // a failed close keeps the handle
  EXPECT_EQ(DosClose(h), kDosOk);
}

TEST_F(FaultSeamTest, AnyCountsEveryServiceAndPlansCombine) {
  int16_t h = -1;
  ASSERT_EQ(DosCreate("f.dat", &h), kDosOk);  // any 1
  FaultFailCall(DosService::Any, 3, kDosAccessDenied);
  FaultFailCall(DosService::Seek, 2, kDosInvalidHandle);
  uint16_t n = 0;
  EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);       // any +1, seek 1
  EXPECT_EQ(DosWrite(h, "x", 1, &n), kDosOk);                     // any +2
  EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosAccessDenied);  // any +3, seek 2 too
  EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);       // both plans spent
  DirSearch s;
  DirEntry e;
  EXPECT_EQ(FindFirst("*.dat", 0, &s, &e), kDosOk);
  EXPECT_EQ(FindNext(&s, &e), kDosNoMoreFiles);

  EXPECT_EQ(FaultCallCount(DosService::Any), 7);
  EXPECT_EQ(FaultCallCount(DosService::Create), 1);
  EXPECT_EQ(FaultCallCount(DosService::Seek), 3);
  EXPECT_EQ(FaultCallCount(DosService::Write), 1);
  EXPECT_EQ(FaultCallCount(DosService::FindFirst), 1);
  EXPECT_EQ(FaultCallCount(DosService::FindNext), 1);
  FaultReset();
  EXPECT_EQ(FaultCallCount(DosService::Any), 0);
}

TEST_F(FaultSeamTest, DirectorySearchCanBeMadeToFail) {
  std::ofstream(dir.file("a.bbs")) << "x";
  std::ofstream(dir.file("b.bbs")) << "x";
  DirSearch s;
  DirEntry e;
  FaultFailCall(DosService::FindNext, 1, kDosAccessDenied);
  ASSERT_EQ(FindFirst("*.bbs", 0, &s, &e), kDosOk);
  EXPECT_EQ(FindNext(&s, &e), kDosAccessDenied);
  EXPECT_EQ(e.name, "a.bbs");
  EXPECT_EQ(FindNext(&s, &e), kDosOk);  // the failed call skipped no entry
  EXPECT_EQ(e.name, "b.bbs");
}

TEST_F(FaultSeamTest, CrashAtTheKthWriteKeepsOnlyTheEarlierWrites) {
  const std::string path = dir.file("crash.dat");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FaultReset();
    int16_t h = -1;
    uint16_t n = 0;
    if (DosCreate("crash.dat", &h) != kDosOk) _exit(1);
    FaultCrashAtWrite(3);
    DosWrite(h, "one", 3, &n);
    DosWrite(h, "", 0, &n);  // a write of 0 bytes counts as a write
    DosWrite(h, "three", 5, &n);
    _exit(2);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFaultCrashStatus);
  EXPECT_EQ(ReadFileBytes(path), "one");
}

TEST_F(FaultSeamTest, ServiceNamesRoundTrip) {
  const DosService all[] = {
      DosService::Any,    DosService::Create, DosService::Open,      DosService::Close,
      DosService::Read,   DosService::Write,  DosService::Delete,    DosService::Seek,
      DosService::Duplicate, DosService::FileDate, DosService::FindFirst, DosService::FindNext,
  };
  for (DosService s : all) {
    DosService back = DosService::Any;
    ASSERT_TRUE(DosServiceFromName(DosServiceName(s), &back)) << DosServiceName(s);
    EXPECT_EQ(back, s);
  }
  EXPECT_STREQ(DosServiceName(DosService::FileDate), "filedate");
  DosService untouched = DosService::Read;
  EXPECT_FALSE(DosServiceFromName("Write", &untouched));
  EXPECT_FALSE(DosServiceFromName("", &untouched));
  EXPECT_EQ(untouched, DosService::Read);
}

}  // namespace
