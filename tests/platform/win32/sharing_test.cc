// Files that another program holds open on Windows: a file opened for
// reading and writing holds write access only from its first write to its
// commit, so a node that opens it denying writes is not refused while the
// run only reads; the look for other holders (an exclusive re-open) and
// what it leaves; a whole run beside a node that holds the database.
// Under wine, share modes are seen only between wine's own processes: the
// node is lostline_holder, or the test itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/index_entries.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Another program that holds files open (lostline_holder) for as long as
// the object lives or until Release.
class Holder {
 public:
  Holder(const std::string& sharing, const std::vector<std::string>& files, const std::string& dir)
      : marker_(dir + "/holder.marker") {
    std::string line = "\"" + ProgramPath("lostline_holder") + "\" " + sharing + " \"" + marker_ + "\"";
    for (const std::string& f : files) line += " \"" + f + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi_)) {
      return;
    }
    // Holding once the marker is there; an early exit is a refused open.
    while (GetFileAttributesA(marker_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (WaitForSingleObject(pi_.hProcess, 10) == WAIT_OBJECT_0) return;
    }
    holding_ = true;
  }
  ~Holder() { Release(); }
  bool holding() const { return holding_; }
  // Lets the files go; the holder's exit code (-1 when it never started).
  int Release() {
    if (pi_.hProcess == nullptr) return -1;
    DeleteFileA(marker_.c_str());
    WaitForSingleObject(pi_.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    pi_ = {};
    holding_ = false;
    return static_cast<int>(code);
  }

 private:
  std::string marker_;
  PROCESS_INFORMATION pi_ = {};
  bool holding_ = false;
};

class SharingTest : public PlatformTest {
 protected:
  // Whether a program could open the file now with this access and sharing
  // (the test's own handle stands for the node's).
  bool Opens(const std::string& name, DWORD access, DWORD share) {
    HANDLE h = CreateFileA(dir.file(name).c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
  bool DenyWriteOpens(const std::string& name) {
    return Opens(name, GENERIC_READ, FILE_SHARE_READ);
  }
  std::string Read(int16_t h, uint16_t count) {
    std::string bytes(count, '\0');
    uint16_t got = 0;
    EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);
    EXPECT_EQ(DosRead(h, bytes.data(), count, &got), kDosOk);
    bytes.resize(got);
    return bytes;
  }
  int Write(int16_t h, const std::string& bytes) {
    uint16_t written = 0;
    EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);
    return DosWrite(h, bytes.data(), static_cast<uint16_t>(bytes.size()), &written);
  }
  void Commit(int16_t h) {
    int16_t dup = -1;
    ASSERT_EQ(DosDuplicate(h, &dup), kDosOk);
    EXPECT_EQ(DosClose(dup), kDosOk);
  }
  FileHolders Look(int16_t h) {
    FileHolders holders = FileHolders::Unknown;
    EXPECT_EQ(DosFileHolders(h, &holders), kDosOk);
    return holders;
  }
  ScratchDir dir;
};

TEST_F(SharingTest, AReadWriteOpenWritesOnlyFromItsFirstWriteToItsCommit) {
  WriteFileBytes(dir.file("DB.DAT"), "header");
  int16_t h = -1;
  ASSERT_EQ(DosOpen("DB.DAT", kDosReadWrite, &h), kDosOk);
  EXPECT_TRUE(DenyWriteOpens("DB.DAT")) << "a run that only reads keeps write access";
  EXPECT_EQ(Read(h, 6), "header");
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));

  ASSERT_EQ(Write(h, "HEAD"), kDosOk);
  EXPECT_FALSE(DenyWriteOpens("DB.DAT")) << "written, not yet committed";
  EXPECT_TRUE(Opens("DB.DAT", GENERIC_READ | GENERIC_WRITE, kShareAll));
  Commit(h);
  EXPECT_TRUE(DenyWriteOpens("DB.DAT")) << "the commit gives write access back";
  EXPECT_EQ(ReadFileBytes(dir.file("DB.DAT")), "HEADer");

  // The next write takes it again; a cut is a write too.
  ASSERT_EQ(DosSeek(h, 2, kDosSeekStart, nullptr), kDosOk);
  uint16_t written = 0;
  ASSERT_EQ(DosWrite(h, "", 0, &written), kDosOk);
  EXPECT_FALSE(DenyWriteOpens("DB.DAT"));
  EXPECT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("DB.DAT")), "HE");
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));

  // Reading alone and writing alone are what they were.
  ASSERT_EQ(DosOpen("DB.DAT", kDosRead, &h), kDosOk);
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));
  EXPECT_EQ(Write(h, "x"), kDosAccessDenied);
  EXPECT_EQ(DosClose(h), kDosOk);
  ASSERT_EQ(DosOpen("DB.DAT", kDosWrite, &h), kDosOk);
  EXPECT_FALSE(DenyWriteOpens("DB.DAT"));
  EXPECT_EQ(DosClose(h), kDosOk);
}

// The database held by a node from the start, as each sharing lets it be.
TEST_F(SharingTest, ANodeHoldingTheFileLetsTheRunReadAndIsSeen) {
  struct Case {
    const char* sharing;
    int open;        // what the run's open gives
    int write;       // and its write
  } cases[] = {
      {"share-all", kDosOk, kDosOk},
      {"share-rw", kDosOk, kDosOk},
      {"deny-write", kDosOk, kDosSharingViolation},
      {"deny-all", kDosSharingViolation, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sharing);
    WriteFileBytes(dir.file("DB.DAT"), "header");
    Holder node(c.sharing, {dir.file("DB.DAT")}, dir.path());
    ASSERT_TRUE(node.holding());
    EXPECT_EQ(DosOpenProbe("DB.DAT", kDosReadWrite), c.open);
    int16_t h = -1;
    ASSERT_EQ(DosOpen("DB.DAT", kDosReadWrite, &h), c.open);
    if (c.open != kDosOk) {
      EXPECT_EQ(node.Release(), 0);
      continue;
    }
    EXPECT_EQ(Read(h, 6), "header");
    EXPECT_EQ(Look(h), FileHolders::Others);
    EXPECT_EQ(Read(h, 6), "header") << "the look leaves the handle usable";
    EXPECT_EQ(Write(h, "HEAD"), c.write);
    EXPECT_EQ(ReadFileBytes(dir.file("DB.DAT")), c.write == kDosOk ? "HEADer" : "header");
    EXPECT_EQ(node.Release(), 0);
    EXPECT_EQ(Look(h), FileHolders::None);
    EXPECT_EQ(DosClose(h), kDosOk);
  }
}

// A look that finds nobody on a file to be written begins a write: no
// program may open the file to write until the writer ends that write, or
// closes the file; readers may. No other call ends it. One that only reads
// (the activity log) is shared again at once.
TEST_F(SharingTest, ALookHoldsTheFileFromTheLookToTheEndOfItsWrite) {
  WriteFileBytes(dir.file("DB.DAT"), "header");
  WriteFileBytes(dir.file("DB.IX"), "index");
  WriteFileBytes(dir.file("ACT.LOG"), "line\r\n");
  int16_t db = -1;
  int16_t ix = -1;
  int16_t log = -1;
  ASSERT_EQ(DosOpen("DB.DAT", kDosReadWrite, &db), kDosOk);
  ASSERT_EQ(DosOpen("DB.IX", kDosReadWrite, &ix), kDosOk);
  ASSERT_EQ(DosOpen("ACT.LOG", kDosRead, &log), kDosOk);
  auto nodeWrites = [&](const char* name) { return Opens(name, GENERIC_READ | GENERIC_WRITE, kShareAll); };

  EXPECT_EQ(Look(log), FileHolders::None);
  EXPECT_TRUE(Opens("ACT.LOG", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE))
      << "the board may go on appending";
  EXPECT_EQ(DosEndWrite(log), kDosOk) << "no write was begun";

  // From the look on, whatever the writer does with this file or another.
  EXPECT_EQ(Look(db), FileHolders::None);
  EXPECT_FALSE(nodeWrites("DB.DAT")) << "nobody between the look and the write";
  EXPECT_TRUE(Opens("DB.DAT", GENERIC_READ, kShareAll)) << "a reader takes nothing from the run";
  EXPECT_TRUE(nodeWrites("DB.IX")) << "the look holds its own file alone";
  int32_t size = 0;
  int y = 0, m = 0, d = 0;
  struct Step {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"a read of the file", [&] { EXPECT_EQ(Read(db, 6), "header"); }},
      {"a read of another file", [&] { EXPECT_EQ(Read(log, 4), "line"); }},
      {"a look at another file", [&] { EXPECT_EQ(Look(ix), FileHolders::None); }},
      {"the end of another file's write", [&] { EXPECT_EQ(DosEndWrite(ix), kDosOk); }},
      {"a write", [&] { EXPECT_EQ(Write(db, "HEAD"), kDosOk); }},
      {"a commit", [&] { Commit(db); }},
      {"a look again", [&] { EXPECT_EQ(Look(db), FileHolders::None); }},
      {"its size and date", [&] {
         EXPECT_EQ(DosSeek(db, 0, kDosSeekEnd, &size), kDosOk);
         EXPECT_EQ(DosGetFileDate(db, &y, &m, &d), kDosOk);
       }},
      {"an open of another file", [&] {
         int16_t other = -1;
         EXPECT_EQ(DosOpen("DB.IX", kDosRead, &other), kDosOk);
         EXPECT_EQ(DosClose(other), kDosOk);
       }},
      {"the end of a write begun by nobody", [&] { EXPECT_EQ(DosEndWrite(log), kDosOk); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_FALSE(nodeWrites("DB.DAT"));
  }
  EXPECT_TRUE(nodeWrites("DB.IX"));
  EXPECT_EQ(DosEndWrite(db), kDosOk);
  EXPECT_TRUE(nodeWrites("DB.DAT"));
  EXPECT_TRUE(DenyWriteOpens("DB.DAT")) << "committed: reading alone";
  EXPECT_EQ(ReadFileBytes(dir.file("DB.DAT")), "HEADer");
  EXPECT_EQ(DosEndWrite(db), kDosOk) << "once more: nothing";

  // A look and no write: held until the end of the write, or the close.
  EXPECT_EQ(Look(db), FileHolders::None);
  EXPECT_EQ(Read(db, 6), "HEADer");
  EXPECT_FALSE(nodeWrites("DB.DAT"));
  EXPECT_EQ(DosEndWrite(db), kDosOk);
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));
  EXPECT_EQ(Look(ix), FileHolders::None);
  EXPECT_EQ(DosClose(ix), kDosOk);
  EXPECT_TRUE(DenyWriteOpens("DB.IX")) << "the close ends it";

  // A write with no look holds nothing alone; its write access lasts until
  // its commit, also when it is ended before the commit.
  ASSERT_EQ(Write(db, "head"), kDosOk);
  EXPECT_TRUE(nodeWrites("DB.DAT"));
  EXPECT_FALSE(DenyWriteOpens("DB.DAT"));
  Commit(db);
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));
  EXPECT_EQ(Look(db), FileHolders::None);
  ASSERT_EQ(Write(db, "HEAD"), kDosOk);
  EXPECT_EQ(DosEndWrite(db), kDosOk);
  EXPECT_TRUE(nodeWrites("DB.DAT"));
  EXPECT_FALSE(DenyWriteOpens("DB.DAT")) << "written, not yet committed";
  Commit(db);
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));
  EXPECT_EQ(ReadFileBytes(dir.file("DB.DAT")), "HEADer");

  // The run's own duplicate is no other holder (a commit's whose close
  // failed stays open), and is held with the file; a second open of its
  // own keeps the look from telling whether anybody else holds the file,
  // as on POSIX.
  int16_t dup = -1;
  ASSERT_EQ(DosDuplicate(db, &dup), kDosOk);
  EXPECT_EQ(Look(db), FileHolders::None);
  EXPECT_EQ(Read(dup, 6), "HEADer") << "the duplicate is usable while the file is held";
  EXPECT_EQ(Look(dup), FileHolders::None);
  EXPECT_EQ(DosEndWrite(dup), kDosOk);
  EXPECT_FALSE(nodeWrites("DB.DAT")) << "the hold is the looked-at handle's to end";
  EXPECT_EQ(DosEndWrite(db), kDosOk);
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));
  EXPECT_EQ(Read(dup, 6), "HEADer");
  EXPECT_EQ(Look(dup), FileHolders::None);
  EXPECT_EQ(Read(db, 6), "HEADer");
  EXPECT_EQ(DosClose(dup), kDosOk) << "closed while it held the file";
  EXPECT_EQ(Read(db, 6), "HEADer") << "its kin is opened again";
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));
  ASSERT_EQ(DosDuplicate(db, &dup), kDosOk);
  EXPECT_EQ(Look(db), FileHolders::None);
  EXPECT_EQ(DosClose(db), kDosOk);
  EXPECT_EQ(Read(dup, 6), "HEADer");
  EXPECT_TRUE(DenyWriteOpens("DB.DAT"));
  db = dup;
  int16_t again = -1;
  ASSERT_EQ(DosOpen("DB.DAT", kDosRead, &again), kDosOk);
  EXPECT_EQ(Look(db), FileHolders::Unknown);
  {
    Holder node("share-all", {dir.file("DB.DAT")}, dir.path());
    ASSERT_TRUE(node.holding());
    EXPECT_EQ(Look(db), FileHolders::Unknown);
    EXPECT_EQ(node.Release(), 0);
  }
  EXPECT_EQ(DosClose(again), kDosOk);
  EXPECT_EQ(Look(db), FileHolders::None);
  EXPECT_EQ(DosClose(db), kDosOk);
  EXPECT_TRUE(nodeWrites("DB.DAT"));
  EXPECT_EQ(DosClose(log), kDosOk);
}

// A read-only file is looked at with the access it has; a file whose name
// went away, or now names another file, is lost to its handle, which then
// refuses its calls but still closes.
TEST_F(SharingTest, ALookWhoseReopenFailsLeavesAHandleThatStillCloses) {
  WriteFileBytes(dir.file("RO.DAT"), "keep");
  SetReadOnly(dir.file("RO.DAT"), true);
  int16_t h = -1;
  ASSERT_EQ(DosOpen("RO.DAT", kDosRead, &h), kDosOk);
  EXPECT_EQ(Look(h), FileHolders::None);
  EXPECT_EQ(Read(h, 4), "keep");
  EXPECT_EQ(DosClose(h), kDosOk);
  SetReadOnly(dir.file("RO.DAT"), false);

  struct Case {
    const char* what;
    bool replaced;  // another file under the name
    int look;
  } cases[] = {{"the name gone", false, kDosFileNotFound}, {"another file under the name", true, kDosAccessDenied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir.file("DB.DAT"), "header");
    ASSERT_EQ(DosOpen("DB.DAT", kDosReadWrite, &h), kDosOk);
    ASSERT_TRUE(MoveFileA(dir.file("DB.DAT").c_str(), dir.file("OLD.DAT").c_str()));
    if (c.replaced) WriteFileBytes(dir.file("DB.DAT"), "other");
    FileHolders holders = FileHolders::None;
    EXPECT_EQ(DosFileHolders(h, &holders), c.look);
    EXPECT_NE(holders, FileHolders::None);
    uint16_t got = 0;
    char byte = 0;
    EXPECT_EQ(DosRead(h, &byte, 1, &got), kDosInvalidHandle);
    EXPECT_EQ(Write(h, "x"), kDosInvalidHandle);
    EXPECT_EQ(DosClose(h), kDosOk);
    EXPECT_EQ(ReadFileBytes(dir.file("OLD.DAT")), "header");
    if (c.replaced) {
      EXPECT_EQ(ReadFileBytes(dir.file("DB.DAT")), "other");
    }
    std::filesystem::remove(dir.file("OLD.DAT"));
    std::filesystem::remove(dir.file("DB.DAT"));
  }
}

// Whole runs beside a node that holds the user database.
class SharedDatabaseRunTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    MakeOneCallerBoard(dir.path());
  }
  ScratchDir dir;
};

// The database as a run may leave it: its bytes and its data file's date.
struct DbOnDisk {
  std::string data, index;
  std::filesystem::file_time_type written;
  bool operator==(const DbOnDisk&) const = default;
};

TEST_F(SharedDatabaseRunTest, ARunBesideANodeThatHoldsTheDatabaseWritesItsNoticesAndNotTheDatabase) {
  const std::string notice = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter +
                             NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers;
  // An hour back, so that any write shows in the date.
  const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(dir.file("DB/allusers.DAT"), past);
  auto onDisk = [&] {
    return DbOnDisk{ReadFileBytes(dir.file("DB/allusers.DAT")), ReadFileBytes(dir.file("DB/allusers.IX")),
                    std::filesystem::last_write_time(dir.file("DB/allusers.DAT"))};
  };
  const DbOnDisk before = onDisk();
  // No node: a run that changed nothing writes nothing either. With nothing
  // to write, the run does not look who holds the database, and has
  // nothing to say of a node.
  for (const char* sharing : {"", "share-rw", "deny-write"}) {
    SCOPED_TRACE(*sharing == '\0' ? "no node" : sharing);
    std::filesystem::remove(dir.file("USERS/USER1.BBS"));
    std::unique_ptr<Holder> node;
    if (*sharing != '\0') {
      node = std::make_unique<Holder>(sharing, std::vector<std::string>{dir.file("DB/allusers.DAT"),
                                                                      dir.file("DB/allusers.IX")},
                                      dir.path());
      ASSERT_TRUE(node->holding());
    }
    const ProgramResult run = RunProgram(LostlineBinary(), {}, dir.path(), 60000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(dir.file("USERS/USER1.BBS")), notice) << run.out << run.err;
    // Nothing to write: the run looks for no holder, and has nothing to say.
    EXPECT_EQ(run.err, "");
    if (node) {
      EXPECT_EQ(node->Release(), 0);
    }
    EXPECT_TRUE(onDisk() == before);
  }
}

// A journal that a node holds (save mode), perhaps half-written: neither
// replayed nor removed while the node holds it, and replayed by the first
// run after.
TEST_F(SharedDatabaseRunTest, AJournalANodeHoldsIsNeitherReplayedNorRemoved) {
  const std::string notice = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter +
                             NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers;
  const char* const files[] = {"DB/allusers.DAT", "DB/allusers.IX", "DB/allusers.DIA"};
  auto onDisk = [&] {
    std::vector<std::string> all;
    for (const char* f : files) all.push_back(ReadFileBytes(dir.file(f)));
    all.push_back(std::to_string(std::filesystem::last_write_time(dir.file(files[0])).time_since_epoch().count()));
    return all;
  };
  for (const char* sharing : {"share-rw", "deny-write"}) {
    SCOPED_TRACE(sharing);
    FixtureDb db = BoardDb();
    db.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}, FixtureUser{"ANN LEE"}};
    WriteFixtureDb(db, dir.file("DB/allusers"));
    // A header record and an index page, with no end record.
    DialogBuilder journal;
    journal.Header(0, HeaderImage(0, 0, 3, db.recLen, 1, 0, 0), -2);
    journal.Page(1, 1, 0x01020304, IndexEntries(10, 2, 40));
    WriteFileBytes(dir.file("DB/allusers.DIA"), journal.bytes);
    WriteFileBytes(dir.file("ACTIVITY.LOG"),
                   CrlfLines({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)}));
    std::filesystem::remove(dir.file("USERS/USER1.BBS"));
    std::filesystem::last_write_time(dir.file(files[0]),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const std::vector<std::string> before = onDisk();
    Holder node(sharing, {dir.file("DB/allusers.DIA")}, dir.path());
    ASSERT_TRUE(node.holding());
    const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir.path(), 60000);
    EXPECT_NE(check.out.find("is in use by another program: a run would read the database and change nothing of it"),
              std::string::npos)
        << check.out;
    const ProgramResult run = RunProgram(LostlineBinary(), {}, dir.path(), 60000);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "lostline: the user database is in use by another program; it was read, not changed\n");
    EXPECT_EQ(ReadFileBytes(dir.file("USERS/USER1.BBS")), notice) << run.out;
    EXPECT_TRUE(onDisk() == before);
    EXPECT_EQ(node.Release(), 0);

    WriteFileBytes(dir.file("ACTIVITY.LOG"), "");
    const ProgramResult next = RunProgram(LostlineBinary(), {}, dir.path(), 60000);
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("DB/allusers.DIA")));
    std::string three;
    PutLE32(three, 3);
    EXPECT_EQ(ReadFileBytes(dir.file("DB/allusers.DAT")).substr(8, 4), three);
  }
}

// A node that holds a notice denying writes keeps the run from writing it,
// and the check foresees that; one that shares writing does not.
TEST_F(SharedDatabaseRunTest, ANoticeThatANodeHoldsDenyingWritesIsLostInTheCheckAsInTheRun) {
  const std::string today = "Yesterday's talk.\r\n";
  struct Case {
    const char* sharing;
    bool written;
    const char* check;  // the check's words of the notice
  } cases[] = {
      {"share-rw", true, "USER1.BBS would be appended to"},
      {"deny-write", false, "USER1.BBS would be lost: it is in use by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sharing);
    WriteFileBytes(dir.file("USERS/USER1.BBS"), today);
    Holder node(c.sharing, {dir.file("USERS/USER1.BBS")}, dir.path());
    ASSERT_TRUE(node.holding());
    const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir.path(), 60000);
    EXPECT_NE(check.out.find(c.check), std::string::npos) << check.out;
    const ProgramResult run = RunProgram(LostlineBinary(), {}, dir.path(), 60000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("Unable to write ") == std::string::npos, c.written) << run.out;
    EXPECT_EQ(node.Release(), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("USERS/USER1.BBS")),
              c.written ? today + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers : today);
  }
}

// The activity log's last line without its line end: awaited while a node
// holds the log open, and taken at once when nobody does.
TEST_F(SharedDatabaseRunTest, TheLogsUnendedLastLineIsAwaitedOnlyWhileANodeHoldsTheLog) {
  const std::string start = Crlf(StartLine("14:02", "JOHN SMITH", "21-DEC-26"));
  const std::string notice = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter +
                             NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers;
  struct Case {
    const char* what;
    bool held;
    const char* says;
  } cases[] = {
      {"no node", false, "no other program has the log open: a run takes it as it stands, without waiting"},
      {"a node", true, "another program has the log open: a run waits for the log to grow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir.file("ACTIVITY.LOG"), start + DropLine("14:31", 12));
    std::unique_ptr<Holder> node;
    if (c.held) {
      node = std::make_unique<Holder>("share-rw", std::vector<std::string>{dir.file("ACTIVITY.LOG")}, dir.path());
      ASSERT_TRUE(node->holding());
    }
    const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir.path(), 60000);
    EXPECT_NE(check.out.find("  last line: has no line end; " + std::string(c.says)), std::string::npos)
        << check.out;
  }
  // The node ends the line while the run waits for it: " DROPPING CARRIER"
  // comes after the scan met "14:31 12 minutes remaining." (it starts well
  // before the node writes, and waits until the log has not grown for 2 s).
  std::filesystem::remove(dir.file("USERS/USER1.BBS"));
  WriteFileBytes(dir.file("ACTIVITY.LOG"), start + "14:31 12 minutes remaining.");
  Holder node("share-rw", {dir.file("ACTIVITY.LOG")}, dir.path());
  ASSERT_TRUE(node.holding());
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::ofstream(dir.file("ACTIVITY.LOG"), std::ios::binary | std::ios::app) << " DROPPING CARRIER\r\n";
  });
  const ProgramResult run = RunProgram(LostlineBinary(), {}, dir.path(), 60000);
  writer.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.file("USERS/USER1.BBS")), notice) << run.out << run.err;
  EXPECT_EQ(node.Release(), 0);
}

// What the check says of a database that a node holds: nothing in the way
// while the node lets it be read, and the program and the file named, not
// the account or a corrupt index, while it lets nobody open it.
TEST_F(SharedDatabaseRunTest, TheCheckNamesAProgramThatHoldsTheDatabase) {
  struct Case {
    const char* sharing;
    const char* says;
    const char* file = "DB/allusers.DAT";
  } cases[] = {
      {"deny-write", "  open:           would succeed\n"},
      {"deny-all",
       "  open:           would fail: the data file DB/allusers.DAT is in use by another program: a run "
       "cannot open the database until that program closes it (engine code 10140"},
      {"deny-all", "  open:           would fail: the index file DB/allusers.IX is in use by another program: a run "
       "cannot open the database until that program closes it (engine code 10010", "DB/allusers.IX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SCOPED_TRACE(c.sharing);
    Holder node(c.sharing, {dir.file(c.file)}, dir.path());
    ASSERT_TRUE(node.holding());
    const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir.path(), 60000);
    EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("may not be written"), std::string::npos) << check.out;
    EXPECT_EQ(node.Release(), 0);
  }
}

}  // namespace
