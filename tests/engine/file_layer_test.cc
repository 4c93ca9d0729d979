/*
 * Drives the engine's file functions against real files in a scratch directory and checks the
 * engine status, the handle and the bytes left on the host. Errors come from the fault seam, which
 * fails a chosen DOS call, from a pending text-file code set by hand, or from names and handles
 * that are really wrong. The status, the pending code and the fault counters are global, so the
 * order is to reset, open, plant the fault, run one operation and then look. Call counts are part
 * of what is tested, since they show how transfers are split and how a commit is done.
 */
#include "engine/file_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

// The engine gets bare names such as "T.DAT" while the checks read dir.file("T.DAT"), so both have
// to lead to the same scratch directory.
class FileLayerTest : public EngineTest {
 protected:
  // An open file holding `bytes`, with the fault counters zeroed.
  FileHandle OpenWith(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir.file(name), bytes);
    FileHandle f;
    FileSetName(f, name);
    FileOpen(f, kDosReadWrite);
    EXPECT_TRUE(EngineOk);
    // Comes last so that the open above is not counted: tests that fail call 1 or expect exactly
    // one Open mean the calls made after this helper.
    FaultReset();
    return f;
  }

  // Byte i depends on i alone, so Pattern(10) is the start of Pattern(100). The i / 251 term
  // breaks the 256-byte period of i * 7: byte 256 is 1793 & 0xFF = 1, not 0 as at the start. A
  // piece written twice or in the wrong place therefore shows; byte 65520, where a second piece
  // begins, is 149.
  static std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
  }

  ScratchDir dir;
};

// Looks at the status without clearing it, so a test that next wants to see a success or another
// code resets it first.
void ExpectFailed(int16_t code) {
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, code);
}

// Every row of the DOS-code mapping, driven through the fault seam.
TEST_F(FileLayerTest, DosCodesBecomeEngineCodesPerOperation) {
  // One injected failure: the first call of `service` made by `op` fails with `dosCode`, and the
  // engine must report `expected`. The same DOS code can give different engine codes, as
  // path-not-found does for create and for open.
  struct Row {
    const char* what;
    DosService service;
    int dosCode;
    int16_t expected;
    std::function<void(FileHandle&)> op;
  };
  uint8_t buf[8] = {};
  const std::vector<Row> rows = {
      {"create path", DosService::Create, kDosPathNotFound, kErrInvalidPath, FileCreate},
      {"create handles", DosService::Create, kDosNoHandles, kErrTooManyFiles, FileCreate},
      {"create other", DosService::Create, kDosAccessDenied, kErrInternal, FileCreate},
      {"create file-not-found", DosService::Create, kDosFileNotFound, kErrInternal, FileCreate},
      {"open file", DosService::Open, kDosFileNotFound, kErrFileNotFound,
       [](FileHandle& f) { FileOpen(f, kDosReadWrite); }},
      {"open path", DosService::Open, kDosPathNotFound, kErrFileNotFound,
       [](FileHandle& f) { FileOpen(f, kDosReadWrite); }},
      {"open handles", DosService::Open, kDosNoHandles, kErrTooManyFiles,
       [](FileHandle& f) { FileOpen(f, kDosReadWrite); }},
      {"open access", DosService::Open, kDosInvalidAccess, kErrInternalAccess,
       [](FileHandle& f) { FileOpen(f, kDosReadWrite); }},
      {"open other", DosService::Open, kDosAccessDenied, kErrInternal,
       [](FileHandle& f) { FileOpen(f, kDosReadWrite); }},
      {"delete file", DosService::Delete, kDosFileNotFound, kErrFileNotFound, FileDelete},
      {"delete path", DosService::Delete, kDosPathNotFound, kErrFileNotFound, FileDelete},
      {"delete other", DosService::Delete, kDosAccessDenied, kErrInternal, FileDelete},
      {"close handle", DosService::Close, kDosInvalidHandle, kErrInvalidDescriptor, FileClose},
      {"close other", DosService::Close, kDosAccessDenied, kErrInternal, FileClose},
      {"seek handle", DosService::Seek, kDosInvalidHandle, kErrInvalidDescriptor,
       [](FileHandle& f) { FileSeek(f, 3); }},
      {"seek other", DosService::Seek, kDosAccessDenied, kErrInternal,
       [](FileHandle& f) { FileSeek(f, 3); }},
      {"seek end handle", DosService::Seek, kDosInvalidHandle, kErrInvalidDescriptor, FileSeekEnd},
      {"seek end other", DosService::Seek, kDosAccessDenied, kErrInternal, FileSeekEnd},
      {"length handle", DosService::Seek, kDosInvalidHandle, kErrFileSize,
       [](FileHandle& f) {
         // A value no length can have, to show that a failed FileLength leaves the caller's
         // variable alone.
         int32_t length = -7;
         FileLength(f, &length);
         EXPECT_EQ(length, -7);
       }},
      {"length other", DosService::Seek, kDosAccessDenied, kErrFileSize,
       [](FileHandle& f) {
         // The length is found by seeking, so the fault goes into Seek, yet both DOS codes end in
         // the one file-size code instead of the two that the seek rows give.
         int32_t length = 0;
         FileLength(f, &length);
       }},
      {"read handle", DosService::Read, kDosInvalidHandle, kErrInvalidDescriptor,
       [&buf](FileHandle& f) {
         uint16_t got = 99;
         FileRead(f, buf, 4, got);
       }},
      {"read other", DosService::Read, kDosAccessDenied, kErrInternal,
       [&buf](FileHandle& f) { FileReadExact(f, buf, 4); }},
      {"write handle", DosService::Write, kDosInvalidHandle, kErrInvalidDescriptor,
       [](FileHandle& f) { FileWriteExact(f, "abcd", 4); }},
      {"write other", DosService::Write, kDosAccessDenied, kErrInternal,
       [](FileHandle& f) { FileWriteExact(f, "abcd", 4); }},
      {"commit: duplicate close", DosService::Close, kDosInvalidHandle, kErrInvalidDescriptor,
       FileCommit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row before left EngineOk false, and OpenWith expects it to be true after its open.
    ResetPlatformForTest();
    ResetEngineStatus();
    FileHandle f = OpenWith("T.DAT", "0123456789");
    const int16_t handleBefore = f.Handle;
    // Planted after OpenWith has zeroed the counters, so call 1 is the operation's own. For the
    // commit row the first Close is that of the duplicate, which is why the file's own handle
    // survives.
    FaultFailCall(row.service, 1, row.dosCode);
    row.op(f);
    ExpectFailed(row.expected);
    EXPECT_EQ(f.Handle, handleBefore) << "a failed call leaves Handle as it was";
    // The failed call must have had no effect: a failed create has not emptied the file, a failed
    // delete has not removed it and a failed write has changed no byte.
    EXPECT_EQ(ReadFileBytes(dir.file("T.DAT")), "0123456789");
  }
}

// No fault is planted here: the DOS layer itself finds the error, which ties the table above to
// codes that really occur.
TEST_F(FileLayerTest, RealFailuresMapAsDosReportsThem) {
  FileHandle missing;
  FileSetName(missing, "NOPE.DAT");
  FileOpen(missing, kDosReadWrite);
  ExpectFailed(kErrFileNotFound);
  EXPECT_EQ(missing.Handle, -1);

  ResetEngineStatus();
  FileSetName(missing, "NODIR\\NOPE.DAT");
  FileCreate(missing);
  ExpectFailed(kErrInvalidPath);

  ResetEngineStatus();
  // The name still lies in a directory that does not exist. Create called that an invalid path,
  // while delete reports file not found.
  FileDelete(missing);
  ExpectFailed(kErrFileNotFound);

  // An access mode DOS does not know.
  WriteFileBytes(dir.file("A.DAT"), "x");
  FileHandle f;
  FileSetName(f, "A.DAT");
  ResetEngineStatus();
  FileOpen(f, 3);
  ExpectFailed(kErrInternalAccess);

  // A handle DOS does not know: 9904 and Handle unchanged.
  FileHandle stale;
  stale.Handle = 17;
  ResetEngineStatus();
  FileClose(stale);
  ExpectFailed(kErrInvalidDescriptor);
  EXPECT_EQ(stale.Handle, 17);

  // Writing through a read-only handle is refused by DOS (access denied).
  ResetEngineStatus();
  // The refused open kept the name in f, so it can be opened again without another FileSetName.
  FileOpen(f, kDosRead);
  ASSERT_TRUE(EngineOk);
  FileWriteExact(f, "y", 1);
  ExpectFailed(kErrInternal);
  EXPECT_EQ(ReadFileBytes(dir.file("A.DAT")), "x");
}

TEST_F(FileLayerTest, OpenHandsOutHandleAtPositionZeroAndCloseGivesItBack) {
  FileHandle f = OpenWith("A.DAT", "hello");
  EXPECT_GE(f.Handle, kDosFirstHandle);
  uint8_t buf[5] = {};
  FileReadExact(f, buf, 5);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  FileClose(f);
  EXPECT_TRUE(EngineOk);
  // A Handle of -1 marks a file that is not open; the count below shows that DOS got the handle
  // back as well.
  EXPECT_EQ(f.Handle, -1);
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

// A pending text-file error is reported as 10140 at once: the DOS result is
// not looked at and a handle DOS gave out is not kept.
TEST_F(FileLayerTest, PendingIoErrorWinsOverEveryDosCall) {
  struct Row {
    const char* what;
    std::function<void(FileHandle&)> op;
  };
  uint8_t buf[4] = {};
  const std::vector<Row> rows = {
      {"open", [](FileHandle& f) { FileOpen(f, kDosReadWrite); }},
      {"create", FileCreate},
      {"create one byte", FileCreateOneByte},
      {"close", FileClose},
      {"delete", FileDelete},
      {"seek", [](FileHandle& f) { FileSeek(f, 2); }},
      {"seek end", FileSeekEnd},
      {"length",
       [](FileHandle& f) {
         int32_t length = 0;
         FileLength(f, &length);
       }},
      {"read", [&buf](FileHandle& f) { FileReadExact(f, buf, 4); }},
      {"write", [](FileHandle& f) { FileWriteExact(f, "zz", 2); }},
      {"read at", [&buf](FileHandle& f) { FileReadAt(f, 1, 2, buf); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResetPlatformForTest();
    ResetEngineStatus();
    // rfind with position 0 can match only at the start, so this is a prefix test on the row's
    // label: "create one byte" starts closed, "seek end" starts open. Renaming a row can change
    // its set-up.
    const bool startsOpen = std::string(row.what).rfind("open", 0) != 0 &&
                            std::string(row.what).rfind("create", 0) != 0;
    FileHandle f;
    if (startsOpen) {
      f = OpenWith("T.DAT", "abcdef");
    } else {
      // The file exists, so an open would succeed by itself and the failure can come only from the
      // pending code.
      WriteFileBytes(dir.file("T.DAT"), "abcdef");
      FileSetName(f, "T.DAT");
    }
    // Has to follow the set-up, because the FileOpen inside OpenWith would already report a
    // pending code and use it up.
    SetPendingIo(101);
    row.op(f);
    ExpectFailed(kErrInternal);
    EXPECT_EQ(TakeIoResult(), 0) << "the pending code is consumed";
    if (!startsOpen) {
      EXPECT_EQ(f.Handle, -1);
      EXPECT_EQ(DosOpenHandleCount(), 0) << "the handle DOS gave out was closed again";
    }
  }
}

// DOS did close the file, so Handle must go to -1 although an error is reported. This differs from
// a close that DOS refuses, where the handle is still open and Handle stays.
TEST_F(FileLayerTest, PendingIoAfterCloseDoesNotKeepTheDeadHandle) {
  FileHandle f = OpenWith("A.DAT", "abc");
  SetPendingIo(101);
  FileClose(f);
  ExpectFailed(kErrInternal);
  EXPECT_EQ(f.Handle, -1);
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

TEST_F(FileLayerTest, PositionedTransfersMoveAtMostOnePieceOf65520PerDosCall) {
  struct Row {
    int32_t count;
    long calls;
  };
  // The calls are the count divided by 65520, rounded up, but at least one: 65521 is 65520 + 1 and
  // takes two, 131040 is exactly two pieces, 131041 needs a third. A count of 0 still makes its
  // call, since a DOS write of no bytes sets the file's length.
  for (const Row row : {Row{0, 1}, Row{1, 1}, Row{65520, 1}, Row{65521, 2}, Row{131040, 2},
                        Row{131041, 3}}) {
    SCOPED_TRACE(row.count);
    ResetPlatformForTest();
    ResetEngineStatus();
    const std::string data = Pattern(static_cast<std::size_t>(row.count));
    FileHandle f = OpenWith("P.DAT", "HEAD");
    FileWriteAt(f, 4, row.count, data.data());
    ASSERT_TRUE(EngineOk);
    // One seek serves all pieces, each going on where the one before it stopped. Position 4 is
    // just behind "HEAD", which must come through unchanged.
    EXPECT_EQ(FaultCallCount(DosService::Seek), 1);
    EXPECT_EQ(FaultCallCount(DosService::Write), row.calls);
    EXPECT_EQ(ReadFileBytes(dir.file("P.DAT")), "HEAD" + data);

    FaultReset();
    std::string back(static_cast<std::size_t>(row.count), '\0');
    FileReadAt(f, 4, row.count, back.data());
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(FaultCallCount(DosService::Seek), 1);
    EXPECT_EQ(FaultCallCount(DosService::Read), row.calls);
    EXPECT_EQ(back, data);
  }
}

TEST_F(FileLayerTest, FailedPieceStopsTheTransferAfterTheEarlierPieces) {
  // Makes 131050 bytes, that is pieces of 65520, 65520 and 10. The second fails, so the first
  // stays in the file and the third is never tried.
  const std::string data = Pattern(65520 * 2 + 10);
  FileHandle f = OpenWith("P.DAT", "");
  FaultFailCall(DosService::Write, 2, kDosInvalidHandle);
  FileWriteAt(f, 0, static_cast<int32_t>(data.size()), data.data());
  ExpectFailed(kErrInvalidDescriptor);
  EXPECT_EQ(FaultCallCount(DosService::Write), 2) << "no piece after the failed one";
  EXPECT_EQ(ReadFileBytes(dir.file("P.DAT")), data.substr(0, 65520));
}

TEST_F(FileLayerTest, WriteOfZeroBytesCutsOrGrowsTheFile) {
  FileHandle f = OpenWith("Z.DAT", Pattern(100));
  // The file ends at the position of an empty write: 100 bytes become 10 here, and the write at 50
  // below adds 40 zero bytes. No data is read, so the pointer may be null.
  FileWriteAt(f, 10, 0, nullptr);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ReadFileBytes(dir.file("Z.DAT")), Pattern(10));
  FileWriteAt(f, 50, 0, nullptr);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ReadFileBytes(dir.file("Z.DAT")), Pattern(10) + std::string(40, '\0'));
}

TEST_F(FileLayerTest, ShortReadFailsWith10070AndKeepsWhatWasRead) {
  FileHandle f = OpenWith("S.DAT", "abcdef");
  char buf[10] = {};
  // Six bytes less the two skipped leave four for the ten asked for. They are delivered even
  // though the call fails.
  FileReadAt(f, 2, 10, buf);
  ExpectFailed(kErrRead);
  EXPECT_EQ(std::string(buf, 4), "cdef");

  // A count of 0 only moves the position.
  ResetEngineStatus();
  FileReadAt(f, 3, 0, buf);
  EXPECT_TRUE(EngineOk);
  uint16_t got = 0;
  // FileRead reports a short count in `got` and succeeds, where the exact reads fail. Three bytes
  // are left from position 3.
  FileRead(f, buf, 10, got);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(buf, 3), "def");
}

TEST_F(FileLayerTest, ShortWriteFailsWith10075) {
  // A file cannot grow past the 32-bit range: DOS writes only what fits.
  FileHandle f = OpenWith("W.DAT", "");
  // Leaves two bytes up to INT32_MAX, too few for the six written next.
  FileSeek(f, INT32_MAX - 2);
  ASSERT_TRUE(EngineOk);
  FileWriteExact(f, "abcdef", 6);
  ExpectFailed(kErrWrite);
  FileWriteAt(f, 0, 0, nullptr);  // give the disk space back
}

TEST_F(FileLayerTest, NegativeCountsAndPositionsBeyondTheRangeAreRefusedUntouched) {
  struct Row {
    const char* what;
    int32_t position;
    int32_t count;
  };
  char buf[16] = {};
  // The last row ends at INT32_MAX - 3 + 4, one past the largest 32-bit position, so adding the
  // two in 32 bits would overflow.
  for (const Row row : {Row{"negative count", 0, -1}, Row{"most negative", 0, INT32_MIN},
                        Row{"end beyond range", INT32_MAX - 3, 4}}) {
    SCOPED_TRACE(row.what);
    ResetPlatformForTest();
    ResetEngineStatus();
    FileHandle f = OpenWith("N.DAT", "abc");
    FileReadAt(f, row.position, row.count, buf);
    ExpectFailed(kErrRead);
    ResetEngineStatus();
    FileWriteAt(f, row.position, row.count, buf);
    ExpectFailed(kErrWrite);
    // Covers the read and the write together: both are refused before DOS is called, so not even
    // the position has moved.
    EXPECT_EQ(FaultCallCount(DosService::Any), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("N.DAT")), "abc");
  }
}

// Closing a duplicate makes DOS bring the file on disk up to date while the first handle stays
// open. The "d" written afterwards lands behind "abc", which shows that the position was kept.
TEST_F(FileLayerTest, CommitKeepsHandleAndPositionThroughADuplicate) {
  FileHandle f = OpenWith("C.DAT", "");
  FileWriteExact(f, "abc", 3);
  const int16_t handle = f.Handle;
  FileCommit(f);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(FaultCallCount(DosService::Duplicate), 1);
  EXPECT_EQ(FaultCallCount(DosService::Close), 1);
  EXPECT_EQ(f.Handle, handle);
  EXPECT_EQ(DosOpenHandleCount(), 1) << "the duplicate is closed";
  FileWriteExact(f, "d", 1);
  EXPECT_EQ(ReadFileBytes(dir.file("C.DAT")), "abcd");
}

TEST_F(FileLayerTest, CommitFallsBackToCloseAndReopenWithoutASpareHandle) {
  FileHandle f = OpenWith("C.DAT", "");
  FileWriteExact(f, "abc", 3);
  FaultFailCall(DosService::Duplicate, 1, kDosNoHandles);
  FileCommit(f);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(FaultCallCount(DosService::Open), 1);
  // The reopened file may get another number, so the test asks only for an open handle. Callers
  // cannot rely on the position after a commit either, as the next write shows.
  EXPECT_NE(f.Handle, -1);
  EXPECT_EQ(DosOpenHandleCount(), 1);
  FileWriteExact(f, "X", 1);  // the reopened file stands at position 0
  EXPECT_EQ(ReadFileBytes(dir.file("C.DAT")), "Xbc");
}

// The close has already happened when the reopen fails, so the file ends up closed and the code
// reported is that of the open, not of the missing spare handle.
TEST_F(FileLayerTest, CommitFallbackReportsTheReopenItCouldNotDo) {
  FileHandle f = OpenWith("C.DAT", "abc");
  FaultFailCall(DosService::Duplicate, 1, kDosNoHandles);
  FaultFailCall(DosService::Open, 1, kDosFileNotFound);
  FileCommit(f);
  ExpectFailed(kErrFileNotFound);
  EXPECT_EQ(f.Handle, -1);
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

TEST_F(FileLayerTest, CreateEmptiesAnExistingFileAndCreateOneByteLeavesPositionOne) {
  WriteFileBytes(dir.file("E.DAT"), "old contents");
  FileHandle f;
  FileSetName(f, "E.DAT");
  FileCreate(f);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ReadFileBytes(dir.file("E.DAT")), "");
  FileClose(f);

  FileCreateOneByte(f);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ReadFileBytes(dir.file("E.DAT")), std::string(1, static_cast<char>(kDialogFiller)));
  // Lands behind the filler byte; had the position been left at 0, it would have replaced it.
  FileWriteExact(f, "Y", 1);
  EXPECT_EQ(ReadFileBytes(dir.file("E.DAT")),
            std::string(1, static_cast<char>(kDialogFiller)) + "Y");
}

TEST_F(FileLayerTest, SeekEndPlacesTheNextWriteAtTheEnd) {
  FileHandle f = OpenWith("A.DAT", "abc");
  FileSeekEnd(f);
  ASSERT_TRUE(EngineOk);
  // Without the seek the position would still be 0 after the open and the result would be "dbc".
  FileWriteExact(f, "d", 1);
  EXPECT_EQ(ReadFileBytes(dir.file("A.DAT")), "abcd");
}

TEST_F(FileLayerTest, LengthIsTheFileAsItStandsNow) {
  FileHandle f = OpenWith("A.DAT", "");
  int32_t length = -1;
  FileLength(f, &length);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(length, 0);
  // Three bytes at position 10 of an empty file make it 13 long, the gap included. The second
  // FileLength has to see this, so a length remembered from the first call would fail.
  FileWriteAt(f, 10, 3, "abc");
  FileLength(f, &length);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(length, 13);
}

TEST_F(FileLayerTest, LongNamesReachTheHostWhole) {
  const std::string longName = std::string(200, 'n') + ".DAT";
  FileHandle f;
  // A leftover number, to show that FileSetName also puts Handle back to -1.
  f.Handle = 9;
  FileSetName(f, longName);
  EXPECT_EQ(f.Handle, -1);
  FileCreate(f);
  ASSERT_TRUE(EngineOk);
  FileClose(f);
  EXPECT_EQ(ReadFileBytes(dir.file(longName)), "");

  // A name that is too long is cut to kFileNameMax characters without an error. Reading Name as a
  // C string also needs the terminator to be in place behind them.
  FileSetName(f, std::string(kFileNameMax + 50, 'x'));
  EXPECT_EQ(std::string(f.Name), std::string(kFileNameMax, 'x'));
}

}  // namespace
