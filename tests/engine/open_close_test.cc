// The public open entries (normal and save mode) and the close.
//
// Map: the fixture; the normal open's dialog file (replayed and deleted,
// one that does not open, one that cannot be done with); failed core opens
// and refused record lengths; save mode; the close (what it writes back,
// the header only when owed and still its own, another program's lock,
// failures of each step). What a node does right before a write is in
// beside_nodes_test.cc.
#include "engine/open_close.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "engine/names.h"
#include "engine/open_list.h"
#include "engine/pagestack.h"
#include "engine/recovery.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/index_entries.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

constexpr int32_t kRecLen = 64;
constexpr int kKeyLen = 10;
constexpr int32_t kRowLen = 6 + 62 * (kKeyLen + 9);

std::string Entry(int seed) { return IndexEntry(kKeyLen, seed); }

class OpenCloseTest : public EnginePoolTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnginePoolTest::SetUp());
    db_.recLen = kRecLen;
    db_.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}};
    db_.reserved21 = 0x77;
    db_.reserved22 = 0x01020304;
    FixtureIndex ix;
    ix.keyLen = kKeyLen;
    ix.pages = {FixturePage{1, 5, {Entry(1), Entry(40)}}};
    db_.indexes = {ix};
    db_.extraIndexRows = 2;
  }

  // Writes the database, with junk in bytes 17 to 19 of the data-file
  // header: a rewritten header has zeros there.
  void WriteDb() {
    WriteFixtureDb(db_, dir_.file("allusers"));
    std::string data = ReadFileBytes(dir_.file("allusers.DAT"));
    data.replace(17, 3, "\x55\x66\x77");
    WriteFileBytes(dir_.file("allusers.DAT"), data);
    data0_ = data;
    index0_ = ReadFileBytes(dir_.file("allusers.IX"));
  }

  std::string Data() const { return ReadFileBytes(dir_.file("allusers.DAT")); }
  std::string Index() const { return ReadFileBytes(dir_.file("allusers.IX")); }
  bool DialogExists() const { return std::filesystem::exists(dir_.file("allusers.DIA")); }

  // The data file as a normal close leaves it: bytes 17 to 19 from the sign
  // of the key count, byte 20 the suspect flag, bytes 21 to 25 as they were.
  std::string ClosedData(uint8_t suspect) const {
    std::string d = data0_;
    d.replace(17, 3, std::string(3, '\0'));
    d[20] = static_cast<char>(suspect);
    return d;
  }

  ScratchDir dir_;
  FixtureDb db_;
  Fileblock* fb_ = nullptr;
  std::string data0_;
  std::string index0_;
};

TEST_F(OpenCloseTest, NormalOpenReplaysTheDialogFileAndDeletesIt) {
  WriteDb();
  DialogBuilder d;
  d.Page(1, 2, 9, {Entry(70)}).End();
  WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);

  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  ASSERT_NE(fb_, nullptr);
  EXPECT_TRUE(IsOpenFileblock(fb_));
  EXPECT_FALSE(fb_->SaveMode);
  EXPECT_FALSE(DialogExists());
  EXPECT_EQ(fb_->DialogFile.Handle, -1);
  EXPECT_EQ(DosOpenHandleCount(), 2);
  std::string page;
  PutLE16(page, 1);
  PutLE32(page, 9);
  page += Entry(70);
  EXPECT_EQ(Index().substr(2 * kRowLen, page.size()), page);
}

TEST_F(OpenCloseTest, DialogFileIsNamedAfterTheDataBaseName) {
  WriteFixtureDb(db_, dir_.file("base"));
  std::filesystem::rename(dir_.file("base.IX"), dir_.file("other.IX"));
  DialogBuilder d;
  d.Page(1, 1, 3, {Entry(9)}).End();
  WriteFileBytes(dir_.file("base.DIA"), d.bytes);
  WriteFileBytes(dir_.file("other.DIA"), "not a dialog file");
  // Blanks are dropped and the name is cut to its longest first: the "xx"
  // behind the cut must not reach the file names.
  const std::string name = "  base;oth er" + std::string(kFileblockNameMax - 13, ' ') + "xx";
  OpenFileblock(fb_, name);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("base.DIA")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("other.DIA")));
}

TEST_F(OpenCloseTest, DialogFileThatDoesNotOpen) {
  struct Case {
    int dosCode;
    int16_t expected;  // 0: the open succeeds
  };
  // The data file, the index file, then the dialog file are opened.
  const Case cases[] = {
      {kDosFileNotFound, 0},
      {kDosPathNotFound, 0},
      {kDosNoHandles, kErrTooManyFiles},
      {kDosAccessDenied, kErrInternal},
      {kDosInvalidAccess, kErrInternalAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosCode);
    WriteDb();
    FaultReset();
    FaultFailCall(DosService::Open, 3, c.dosCode);
    OpenFileblock(fb_, "allusers");
    if (c.expected == 0) {
      ASSERT_TRUE(EngineOk) << EngineError;
      ASSERT_NE(fb_, nullptr);
      CloseFileblock(fb_);
      ASSERT_TRUE(EngineOk) << EngineError;
    } else {
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, c.expected);
      EXPECT_EQ(fb_, nullptr);
      // Closed again, writing nothing: not even the header a close would mend.
      EXPECT_EQ(Data(), data0_);
      EXPECT_EQ(DosOpenHandleCount(), 0);
      EXPECT_EQ(OpenFileblockList, nullptr);
    }
    EXPECT_FALSE(DialogExists());
  }
}

TEST_F(OpenCloseTest, NormalOpenFailsWhenTheDialogFileCannotBeDoneWith) {
  DialogBuilder good;
  good.End();
  DialogBuilder bad;
  bad.Raw(std::string("\x3F\x00", 2));
  struct Case {
    const char* name;
    const DialogBuilder* dialogFile;
    DosService service;
    long k;
    int dosCode;
    int16_t expected;
    bool dialogFileLeft;
  };
  // Closes during the open: the commits' duplicates of the data, index and
  // dialog files, then the dialog file itself.
  const Case cases[] = {
      {"replay fails", &bad, DosService::Any, 0, kDosOk, kErrRepair, true},
      {"dialog file does not close", &good, DosService::Close, 4, kDosInvalidHandle,
       kErrInvalidDescriptor, true},
      {"dialog file is not deleted", &good, DosService::Delete, 1, kDosAccessDenied,
       kErrInternal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    WriteFileBytes(dir_.file("allusers.DIA"), c.dialogFile->bytes);
    FaultReset();
    if (c.k > 0) FaultFailCall(c.service, c.k, c.dosCode);
    OpenFileblock(fb_, "allusers");
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.expected);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(DialogExists(), c.dialogFileLeft);
    // The close after the failure writes nothing: a refused dialog file
    // leaves the data file as it was; one replayed has had its header
    // written by the replay.
    EXPECT_EQ(Data(), c.dialogFile == &bad ? data0_ : ClosedData(0));
    ResetPlatformForTest();
  }
}

TEST_F(OpenCloseTest, FailedCoreOpenLeavesTheVariableAsItWas) {
  // No database at all.
  OpenFileblock(fb_, "allusers");
  EXPECT_EQ(EngineError, kErrFileNotFound);
  EXPECT_EQ(fb_, nullptr);
  OpenSaveFileblock(fb_, "allusers");
  EXPECT_EQ(EngineError, kErrFileNotFound);
  EXPECT_EQ(fb_, nullptr);
  EXPECT_FALSE(DialogExists());

  WriteDb();
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  Fileblock* const open = fb_;
  for (bool save : {false, true}) {
    if (save) {
      OpenSaveFileblock(fb_, "allusers");
    } else {
      OpenFileblock(fb_, "allusers");
    }
    EXPECT_EQ(EngineError, kErrAlreadyOpen);
    EXPECT_EQ(fb_, open);
    EXPECT_TRUE(IsOpenFileblock(open));
    EXPECT_FALSE(open->SaveMode);
  }
}

// An open told which record lengths its caller can use refuses any other
// before the dialog file is looked at: nothing is written, replayed or deleted.
TEST_F(OpenCloseTest, RecordLengthOutsideTheGivenRangeIsRefusedUntouched) {
  struct Case {
    const char* name;
    int32_t minRecLen;
    int32_t maxRecLen;
    bool withIndex;
    bool accepted;
  };
  const Case cases[] = {
      {"below the range", kRecLen + 1, 4870, true, false},
      {"above the range", 5, kRecLen - 1, true, false},
      {"above the range, no index", 5, kRecLen - 1, false, false},
      {"at the lowest", kRecLen, 4870, true, true},
      {"at the highest", 5, kRecLen, false, true},
  };
  const FixtureDb board = db_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_ = board;
    if (!c.withIndex) db_.indexes.clear();
    std::filesystem::remove(dir_.file("allusers.IX"));
    WriteDb();
    // The dialog file frees record 2 of the two.
    const int32_t keys = c.withIndex ? 1 : 0;
    DialogBuilder d;
    d.Header(0, HeaderImage(2, 1, 2, kRecLen, keys, 0, 0), -1).End();
    WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);
    const std::vector<std::string> files = {"allusers.DAT", "allusers.IX", "allusers.DIA"};
    std::vector<std::filesystem::file_time_type> dates;
    for (const auto& f : files) {
      if (!std::filesystem::exists(dir_.file(f))) continue;
      SetFileAgeDays(dir_.file(f), 3);
      dates.push_back(std::filesystem::last_write_time(dir_.file(f)));
    }
    const int32_t heap = HeapLiveBytes();
    FaultReset();

    OpenFileblockWithin(fb_, "allusers", c.minRecLen, c.maxRecLen);
    if (c.accepted) {
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_FALSE(DialogExists());
      EXPECT_EQ(Data().substr(2 * kRecLen, 4), std::string(4, '\xFF'));
      CloseFileblock(fb_);
      continue;
    }
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrRecLen);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(DosOpenHandleCount(), 0);
    EXPECT_EQ(HeapLiveBytes(), heap);
    EXPECT_EQ(FaultCallCount(DosService::Write), 0);
    EXPECT_EQ(FaultCallCount(DosService::Delete), 0);
    EXPECT_EQ(Data(), data0_);
    EXPECT_EQ(Index(), index0_);
    EXPECT_EQ(ReadFileBytes(dir_.file("allusers.DIA")), d.bytes);
    std::size_t i = 0;
    for (const auto& f : files) {
      if (!std::filesystem::exists(dir_.file(f))) continue;
      EXPECT_EQ(std::filesystem::last_write_time(dir_.file(f)), dates[i++]) << f;
    }
  }
}

TEST_F(OpenCloseTest, SaveModeKeepsAnEmptyDialogFileOpenAndOnDisk) {
  for (bool withDialogFile : {false, true}) {
    SCOPED_TRACE(withDialogFile);
    WriteDb();
    std::filesystem::remove(dir_.file("allusers.DIA"));
    if (withDialogFile) {
      DialogBuilder d;
      d.Page(1, 3, 1, {Entry(2)}).End();
      WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);
    }
    OpenSaveFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_TRUE(fb_->SaveMode);
    EXPECT_NE(fb_->DialogFile.Handle, -1);
    EXPECT_EQ(ReadFileBytes(dir_.file("allusers.DIA")),
              std::string(1, static_cast<char>(kDialogFiller)));
    EXPECT_EQ(DosOpenHandleCount(), 3);

    CloseFileblock(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(ReadFileBytes(dir_.file("allusers.DIA")).size(), 1u);
    EXPECT_EQ(Data(), data0_);  // no header written
    EXPECT_EQ(DosOpenHandleCount(), 0);
  }
}

TEST_F(OpenCloseTest, SaveModeOpenFailures) {
  DialogBuilder bad;
  bad.Raw(std::string("\x00\x00", 2));
  struct Case {
    const char* name;
    const DialogBuilder* dialogFile;  // null: none on disk
    DosService service;
    long k;
    int dosCode;
    int16_t expected;
  };
  const Case cases[] = {
      {"replay fails", &bad, DosService::Any, 0, kDosOk, kErrRepair},
      {"fresh dialog file not created", nullptr, DosService::Create, 1, kDosAccessDenied,
       kErrInternal},
      {"filler byte not written", nullptr, DosService::Write, 1, kDosAccessDenied, kErrInternal},
      // A dialog file that exists but does not open is not created afresh over.
      {"dialog file does not open", &bad, DosService::Open, 3, kDosAccessDenied, kErrInternal},
      {"dialog file does not open, no handle left", &bad, DosService::Open, 3, kDosNoHandles,
       kErrTooManyFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    std::filesystem::remove(dir_.file("allusers.DIA"));
    if (c.dialogFile) WriteFileBytes(dir_.file("allusers.DIA"), c.dialogFile->bytes);
    FaultReset();
    if (c.k > 0) FaultFailCall(c.service, c.k, c.dosCode);
    OpenSaveFileblock(fb_, "allusers");
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.expected);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(DosOpenHandleCount(), 0);
    EXPECT_EQ(Data(), data0_);
    if (c.dialogFile) {
      EXPECT_EQ(ReadFileBytes(dir_.file("allusers.DIA")), c.dialogFile->bytes);
    }
    ResetPlatformForTest();
  }
}

TEST_F(OpenCloseTest, ReadOnlyDialogFileIsLeftAlone) {
  WriteDb();
  DialogBuilder d;
  d.Page(1, 1, 1, {Entry(3)}).End();
  WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);
  SetReadOnly(dir_.file("allusers.DIA"), true);
  for (bool save : {false, true}) {
    SCOPED_TRACE(save);
    if (save) {
      OpenSaveFileblock(fb_, "allusers");
    } else {
      OpenFileblock(fb_, "allusers");
    }
    EXPECT_EQ(EngineError, kErrInternal);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(ReadFileBytes(dir_.file("allusers.DIA")), d.bytes);
    EXPECT_EQ(Index(), index0_);
  }
}

TEST_F(OpenCloseTest, ClosingWhatIsNotOpen) {
  WriteDb();
  CloseFileblock(fb_);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrNotOpen);
  EXPECT_EQ(fb_, nullptr);

  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  Fileblock* stale = fb_;
  CloseFileblock(fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  const std::string closed = Data();
  const int32_t live = HeapLiveBytes();
  CloseFileblock(stale);
  EXPECT_EQ(EngineError, kErrNotOpen);
  EXPECT_NE(stale, nullptr);  // the variable keeps its value
  EXPECT_EQ(Data(), closed);
  EXPECT_EQ(HeapLiveBytes(), live);
}

TEST_F(OpenCloseTest, NormalCloseOfAFileblockOnlyReadRewritesTheHeader) {
  WriteDb();
  const int32_t live = HeapLiveBytes();
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<uint8_t> record(kRecLen);
  ReadRecord(*fb_, 1, record.data());
  ASSERT_TRUE(EngineOk) << EngineError;

  CloseFileblock(fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(EngineError, 0);
  EXPECT_EQ(fb_, nullptr);
  EXPECT_EQ(Data(), ClosedData(0));
  EXPECT_EQ(Index(), index0_);
  EXPECT_EQ(DosOpenHandleCount(), 0);
  EXPECT_EQ(OpenFileblockList, nullptr);
  EXPECT_EQ(HeapLiveBytes(), live);
}

#ifndef _WIN32
// Another program's whole-file write lock on one of the files, taken through
// an open of this process's own (its second open proves nothing by itself).
class OtherProgramsLock {
 public:
  explicit OtherProgramsLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock region = {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &region) == 0;
  }
  ~OtherProgramsLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The close writes the data header only when the file does not hold it
// already, and then only while the file holds what the open read and no
// other program holds it.
TEST_F(OpenCloseTest, TheCloseWritesTheDataHeaderOnlyWhenOwedAndStillItsOwn) {
  enum class Meanwhile { Nothing, HeaderChanged, Locked };
  struct Case {
    const char* name;
    bool owed;  // junk in bytes 17 to 19, which the close puts back to 0
    Meanwhile meanwhile;
    bool written;
    LeftToOthers left;
  };
  const Case cases[] = {
      {"nothing owed", false, Meanwhile::Nothing, false, LeftToOthers::No},
      {"owed", true, Meanwhile::Nothing, true, LeftToOthers::No},
      {"owed, header changed by another program", true, Meanwhile::HeaderChanged, false,
       LeftToOthers::HeaderChanged},
      {"nothing owed, header changed by another program", false, Meanwhile::HeaderChanged, false,
       LeftToOthers::HeaderChanged},
      {"owed, data file locked by another program", true, Meanwhile::Locked, false, LeftToOthers::InUse},
      {"nothing owed, data file locked by another program", false, Meanwhile::Locked, false, LeftToOthers::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    if (!c.owed) {
      data0_ = ClosedData(0);
      WriteFileBytes(dir_.file("allusers.DAT"), data0_);
    }
    OpenFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FileblockLeftToOthers(*fb_), LeftToOthers::No);
    std::string expected = c.written ? ClosedData(0) : data0_;
    if (c.meanwhile == Meanwhile::HeaderChanged) {
      // A node takes freed record 4: FirstFree 4 -> -1.
      std::string data = Data();
      SetLE32At(data, 0, -1);
      WriteFileBytes(dir_.file("allusers.DAT"), data);
      expected = data;
    }
    const OtherProgramsLock lock(c.meanwhile == Meanwhile::Locked ? dir_.file("allusers.DAT") : "");
    ASSERT_EQ(lock.locked(), c.meanwhile == Meanwhile::Locked);
    const long writes = FaultCallCount(DosService::Write);
    LeftToOthers left = LeftToOthers::No;
    CloseFileblock(fb_, &left);
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(FaultCallCount(DosService::Write) - writes, c.written ? 1 : 0);
    EXPECT_EQ(Data(), expected);
    EXPECT_EQ(Index(), index0_);
  }
}

// A journal waiting in a database another program holds is that program's:
// the open replays nothing, removes nothing and succeeds; the records read
// as they are; the close writes nothing, not even a header it would owe.
// The inspection sees the same holder and says the open would succeed,
// also for a journal the replay would refuse.
TEST_F(OpenCloseTest, AJournalOfADatabaseAnotherProgramHoldsIsLeftToIt) {
  for (const FileRole held : {FileRole::Data, FileRole::Index, FileRole::Dialog}) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(held)) + (refused ? " refused" : " sound"));
      WriteDb();
      DialogBuilder d;
      d.Page(1, refused ? 1000 : 1, 9, {Entry(7)}).End();
      WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);
      const char* file = held == FileRole::Data ? "allusers.DAT" : held == FileRole::Index ? "allusers.IX" : "allusers.DIA";
      const OtherProgramsLock lock(dir_.file(file));
      ASSERT_TRUE(lock.locked());

      FileblockInspection in;
      Fileblock* inspected = nullptr;
      InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, inspected);
      EXPECT_EQ(in.HeldByOthers, held);
      EXPECT_EQ(in.OpenError, 0);
      EXPECT_EQ(in.Dialog.Refused, refused);
      CloseInspectedFileblock(inspected);

      OpenFileblock(fb_, "allusers");
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(FileblockLeftToOthers(*fb_), LeftToOthers::InUse);
      EXPECT_EQ(FileblockHeldByOthers(*fb_), held == FileRole::Dialog ? FileRole::None : held);
      std::vector<uint8_t> record(kRecLen);
      ReadRecord(*fb_, 1, record.data());
      EXPECT_TRUE(EngineOk) << EngineError;
      const long writes = FaultCallCount(DosService::Write);
      LeftToOthers left = LeftToOthers::No;
      CloseFileblock(fb_, &left);
      EXPECT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(left, LeftToOthers::InUse);
      EXPECT_EQ(FaultCallCount(DosService::Write), writes);
      EXPECT_EQ(Data(), data0_);
      EXPECT_EQ(Index(), index0_);
      EXPECT_EQ(ReadFileBytes(dir_.file("allusers.DIA")), d.bytes);
      EXPECT_EQ(DosOpenHandleCount(), 0);
    }
  }
}
#endif

// A journal the replay refuses at its second page: page 1 would grow an
// index file of the header row alone (R = 1), page 3 lies past the reach of
// two page records (1 <= p < R + N). Refused before page 1 is applied, it
// is refused again by the next open, and everything stays as it was.
TEST_F(OpenCloseTest, AJournalRefusedAnywhereIsRefusedWholeOnEveryOpen) {
  db_.indexes[0].pages.clear();
  db_.extraIndexRows = 0;
  WriteDb();
  ASSERT_EQ(index0_.size(), static_cast<std::size_t>(kRowLen));
  DialogBuilder d;
  d.Page(1, 1, 9, {Entry(7)}).Page(1, 3, 9, {Entry(8)}).End();
  WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    OpenFileblock(fb_, "allusers");
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrRepair);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(Index(), index0_);
    EXPECT_EQ(Data(), data0_);
    EXPECT_EQ(ReadFileBytes(dir_.file("allusers.DIA")), d.bytes);
  }
}

TEST_F(OpenCloseTest, FailedIndexCloseMarksTheIndexSuspect) {
  WriteDb();
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  FaultReset();
  FaultFailCall(DosService::Close, 1, kDosInvalidHandle);  // the index file's
  CloseFileblock(fb_);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrNotClosed);
  EXPECT_EQ(fb_, nullptr);
  EXPECT_EQ(Data(), ClosedData(1));
  EXPECT_EQ(DosOpenHandleCount(), 1);  // only the index file stayed open
  DosCloseAllForTest();

  OpenFileblock(fb_, "allusers");
  EXPECT_EQ(EngineError, kErrIndexCorrupt);
  EXPECT_EQ(fb_, nullptr);
  OpenSaveFileblock(fb_, "allusers");
  EXPECT_EQ(EngineError, kErrIndexCorrupt);
  EXPECT_EQ(fb_, nullptr);
}

TEST_F(OpenCloseTest, EveryCloseStepRunsWhateverFails) {
  struct Case {
    const char* name;
    bool save;
    bool dirtyPage;    // a page of the Fileblock waits in the pool
    bool dirtyHeader;  // the index header waits
    DosService service;
    long k;
    int suspectOnDisk;  // -1: no header written
  };
  // Normal mode: page write, index header (two writes), index close, data
  // header write, data close. Save mode: index, data, dialog closes.
  const Case cases[] = {
      {"page write", false, true, false, DosService::Write, 1, 1},
      {"index header write", false, false, true, DosService::Write, 1, 1},
      {"index close", false, false, false, DosService::Close, 1, 1},
      {"data header write", false, false, false, DosService::Write, 1, -1},
      {"data close", false, false, false, DosService::Close, 2, 0},
      {"save mode index close", true, true, false, DosService::Close, 1, -1},
      {"save mode data close", true, false, false, DosService::Close, 2, -1},
      {"save mode dialog close", true, false, false, DosService::Close, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    const int32_t live = HeapLiveBytes();
    if (c.save) {
      OpenSaveFileblock(fb_, "allusers");
    } else {
      OpenFileblock(fb_, "allusers");
    }
    ASSERT_TRUE(EngineOk) << EngineError;
    PageBuffer* page = PagestackHead->NextBuffer;
    if (c.dirtyPage) {
      page->Owner = fb_;
      page->KeyNr = 1;
      page->PageNr = 2;
      page->Dirty = true;
      SetEntryCount(*page, 0);
    }
    if (c.dirtyHeader) fb_->Keys[1]->HeaderDirty = true;
    FaultReset();
    FaultFailCall(c.service, c.k, kDosInvalidHandle);
    CloseFileblock(fb_);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrNotClosed);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(page->Owner, nullptr);  // no buffer outlives its Fileblock
    EXPECT_EQ(HeapLiveBytes(), live);
    // Every file was closed but the one whose close failed.
    EXPECT_EQ(DosOpenHandleCount(), c.service == DosService::Close ? 1 : 0);
    // The files as another program finds them once the process lets the
    // one that failed go (on Windows it may still hold it alone).
    ResetPlatformForTest();
    if (c.suspectOnDisk < 0) {
      EXPECT_EQ(Data(), data0_);
    } else {
      EXPECT_EQ(Data(), ClosedData(static_cast<uint8_t>(c.suspectOnDisk)));
    }
    // A save-mode close writes nothing, not even the waiting page.
    if (c.save) {
      EXPECT_EQ(Index(), index0_);
    }
  }
}

TEST_F(OpenCloseTest, NormalCloseWritesBackWaitingPagesAndHeaders) {
  WriteDb();
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  PageBuffer* page = PagestackHead->NextBuffer;
  page->Owner = fb_;
  page->KeyNr = 1;
  page->PageNr = 3;
  page->Dirty = true;
  SetEntryCount(*page, 0);
  SetHeaderLong(*page, 0x0BADCAFE);
  fb_->Keys[1]->AllocCount = 12;
  fb_->Keys[1]->HeaderDirty = true;

  CloseFileblock(fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(page->Owner, nullptr);
  EXPECT_FALSE(page->Dirty);
  std::string expected = index0_;
  std::string image;
  PutLE16(image, 0);
  PutLE32(image, 0x0BADCAFE);
  expected.replace(3 * kRowLen, 6, image);
  std::string alloc;
  PutLE32(alloc, 12);
  expected.replace(8, 4, alloc);
  EXPECT_EQ(Index(), expected);
  EXPECT_EQ(Data(), ClosedData(0));
}

TEST_F(OpenCloseTest, FileblockWithoutKeysTouchesNoIndexFile) {
  db_.indexes.clear();
  WriteDb();
  WriteFileBytes(dir_.file("allusers.IX"), "not an index");
  FaultReset();
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(FaultCallCount(DosService::Open), 2);  // data file, dialog file
  FaultReset();
  CloseFileblock(fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(FaultCallCount(DosService::Close), 1);
  EXPECT_EQ(ReadFileBytes(dir_.file("allusers.IX")), "not an index");
  EXPECT_EQ(Data(), ClosedData(0));
}

}  // namespace
