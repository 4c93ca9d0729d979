/*
 * Exercises failures planned ahead for the DOS file and directory services. A test arms a plan
 * with a service, a call number and usually an error code, then makes ordinary calls and checks
 * the returned codes, the output arguments and the bytes on disk. A plan counts calls from the
 * moment it is armed, while FaultCallCount gives totals that FaultReset clears. Crashes and power
 * cuts end the process, so they run in a child program whose exit status and leftover files are
 * examined here.
 */
#include "tests/seam/fault_seam.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "tests/seam/controls.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

class FaultSeamTest : public PlatformTest {
 protected:
  // The DOS names in the tests are relative and the same files are read back through dir.file, so
  // the scratch directory has to be the current one while a test runs.
  ScratchDir dir;
};

TEST_F(FaultSeamTest, KthCallOfOneServiceFailsOnceAndDoesNothing) {
  int16_t h = -1;
  ASSERT_EQ(DosCreate("f.dat", &h), kDosOk);
  uint16_t n = 0;
  // Counted from here: "a" is write 1, "b" is write 2 and is refused, "c" is write 3 and passes,
  // so the file ends as "ac".
  FaultFailCall(DosService::Write, 2, kDosAccessDenied);
  EXPECT_EQ(DosWrite(h, "a", 1, &n), kDosOk);
  EXPECT_EQ(DosSeek(h, 0, kDosSeekCurrent, nullptr), kDosOk);  // other services do not count
  // No one-byte write could give this count, so a value stored by the failing call would show.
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
  // A DOS create empties an existing file, so finding "keep" afterwards shows that the failure
  // came before the file was touched.
  EXPECT_EQ(DosCreate("keep.dat", &h), kDosNoHandles);
  EXPECT_EQ(ReadFileBytes(dir.file("keep.dat")), "keep");
  FaultFailCall(DosService::Delete, 1, kDosAccessDenied);
  EXPECT_EQ(DosDelete("keep.dat"), kDosAccessDenied);
  EXPECT_EQ(ReadFileBytes(dir.file("keep.dat")), "keep");
  FaultFailCall(DosService::Open, 1, kDosFileNotFound);
  EXPECT_EQ(DosOpen("keep.dat", kDosRead, &h), kDosFileNotFound);
  // Still the starting value: neither the failed create nor the failed open stored a handle.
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
  // Both plans fall due on this one call. The Any plan's code is returned, and the Seek plan is
  // used up with it instead of waiting for the next seek.
  EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosAccessDenied);  // any +3, seek 2 too
  EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);       // both plans spent
  DirSearch s;
  DirEntry e;
  EXPECT_EQ(FindFirst("*.dat", 0, &s, &e), kDosOk);
  EXPECT_EQ(FindNext(&s, &e), kDosNoMoreFiles);

  // One create, three seeks, one write and two search calls make 7; the refused seek is included,
  // and so is the create made before the plans were armed.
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
  // FindFirst does not use up this plan, although it is called next: the two search calls count as
  // separate services.
  FaultFailCall(DosService::FindNext, 1, kDosAccessDenied);
  ASSERT_EQ(FindFirst("*.bbs", 0, &s, &e), kDosOk);
  EXPECT_EQ(FindNext(&s, &e), kDosAccessDenied);
  // The entry is still the one from FindFirst, since the failed call did not write to it.
  EXPECT_EQ(e.Name, "a.bbs");
  EXPECT_EQ(FindNext(&s, &e), kDosOk);  // the failed call skipped no entry
  EXPECT_EQ(e.Name, "b.bbs");
}

TEST_F(FaultSeamTest, CrashAtTheKthWriteKeepsOnlyTheEarlierWrites) {
  // The writes are "one", "" and "three": a write of 0 bytes counts too.
  const ProgramResult r = RunProgram(ChildBinary(), {"crash-writes", "crash.dat", "3"}, dir.path());
  EXPECT_EQ(r.exitCode, kFaultCrashStatus) << r.err;
  // The crash comes in place of write 3: "one" is in the file, the empty write added nothing, and
  // "three" never arrives.
  EXPECT_EQ(ReadFileBytes(dir.file("crash.dat")), "one");
}

TEST_F(FaultSeamTest, ServiceNamesRoundTrip) {
  const DosService all[] = {
      DosService::Any,    DosService::Create, DosService::Open,      DosService::Close,
      DosService::Read,   DosService::Write,  DosService::Delete,    DosService::Seek,
      DosService::Duplicate, DosService::FileDate, DosService::FindFirst, DosService::FindNext,
  };
  for (DosService s : all) {
    // Starting from Any exposes a lookup that stores nothing, except for Any itself, where only
    // the return value tells.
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

TEST_F(FaultSeamTest, LastingPlanFailsEveryCallFromTheKthOn) {
  int16_t h = -1;
  ASSERT_EQ(DosCreate("f.dat", &h), kDosOk);
  uint16_t n = 0;
  FaultFailFrom(DosService::Write, 2, kDosAccessDenied);
  EXPECT_EQ(DosWrite(h, "a", 1, &n), kDosOk);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DosWrite(h, "b", 1, &n), kDosAccessDenied);
  EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);  // other services go on
  // This plan catches the very next call whatever its service, so the close fails too and the
  // handle stays open until the plans are reset.
  FaultFailFrom(DosService::Any, 1, kDosPathNotFound);
  EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosPathNotFound);
  EXPECT_EQ(DosClose(h), kDosPathNotFound);
  FaultReset();
  EXPECT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("f.dat")), "a");
}

TEST_F(FaultSeamTest, FullDiskWritesNothingFromTheKthWriteOn) {
  int16_t h = -1;
  ASSERT_EQ(DosCreate("f.dat", &h), kDosOk);
  uint16_t n = 0;
  // Write 1 stores "abc"; from write 2 on the code is still kDosOk but the count is 0, so only
  // comparing n with the requested length reveals the full disk.
  FaultDiskFullFrom(2);
  EXPECT_EQ(DosWrite(h, "abc", 3, &n), kDosOk);
  EXPECT_EQ(n, 3);
  for (int i = 0; i < 2; ++i) {
    n = 77;
    EXPECT_EQ(DosWrite(h, "def", 3, &n), kDosOk);
    EXPECT_EQ(n, 0);  // a short count, as DOS reports a full disk
  }
  // A cut still works.
  ASSERT_EQ(DosSeek(h, 1, kDosSeekStart, nullptr), kDosOk);
  // A write of 0 bytes ends the file at the current position: "abc" cut at offset 1 leaves "a",
  // even though the disk counts as full.
  EXPECT_EQ(DosWrite(h, "", 0, &n), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("f.dat")), "a");
}

// A power cut keeps names and what was committed; everything else written
// since the run began is lost.
TEST_F(FaultSeamTest, PowerLossLeavesWhatTheDiskHeldAtTheLastCommit) {
  WriteFileBytes(dir.file("old.dat"), "old");
  WriteFileBytes(dir.file("kept.dat"), "before");
  WriteFileBytes(dir.file("gone.dat"), "gone");
  WriteFileBytes(dir.file("other.dat"), "other");
  // An old date makes a file put back with a fresh time stamp differ from oldBefore.
  SetFileAgeDays(dir.file("old.dat"), 3);
  const auto oldBefore = std::filesystem::last_write_time(dir.file("old.dat"));
  // Seven changes; the power fails before the seventh, the second delete.
  const ProgramResult r = RunProgram(ChildBinary(), {"power-loss-writes", "7"}, dir.path());
  EXPECT_EQ(r.exitCode, kFaultCrashStatus) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.dat")));
  // The created name survives but its uncommitted content does not. By contrast kept.dat has its
  // new content, which was committed, and gone.dat stays deleted because changes to names last.
  EXPECT_EQ(ReadFileBytes(dir.file("new.dat")), "");
  EXPECT_EQ(ReadFileBytes(dir.file("old.dat")), "old");
  EXPECT_EQ(std::filesystem::last_write_time(dir.file("old.dat")), oldBefore);
  EXPECT_EQ(ReadFileBytes(dir.file("kept.dat")), "AFTER!");
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone.dat")));
  EXPECT_EQ(ReadFileBytes(dir.file("other.dat")), "other");
}

}  // namespace
