// The run beside a live BBS: a node that holds the user database, its
// journal or a lock on it, or that changes the header while the run holds
// the database open, keeps what it wrote; a run that changed nothing writes
// nothing to the database.
//
// Map: the fixture and its helpers; a run that changed nothing; a header
// the close must mend; on POSIX: a node changing the header while the run
// is stopped (holding no lease), a journal a node holds, a journal the
// nodes have outgrown, locks seen as the owner and as nobody; a refused
// journal on every attempt; the pages that show the run's lines.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/posix/start_program.h"
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/lookup.h"
#include "driver/run.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/index_entries.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

namespace fs = std::filesystem;

const char* const kDbFiles[] = {"DB/allusers.DAT", "DB/allusers.IX", "DB/allusers.DIA"};

const std::string kJohnsNotice = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter +
                                 NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers;

// The database files as they stand, bytes and dates ("" state when absent).
std::map<std::string, FileState> DbState(const ScratchDir& dir) {
  std::map<std::string, FileState> all;
  for (const char* f : kDbFiles) {
    if (!fs::exists(dir.file(f))) continue;
    FileState s;
    s.bytes = ReadFileBytes(dir.file(f));
    s.mtimeNs = static_cast<int64_t>(fs::last_write_time(dir.file(f)).time_since_epoch().count());
    all[f] = s;
  }
  return all;
}

class LiveBbsTest : public PlatformTest {
 protected:
  // JOHN SMITH (user 1) and two others; the database's files three days old.
  void MakeBoardWith(FixtureDb db) {
    MakeBoard(dir_.path());
    db.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}, FixtureUser{"ANN LEE"}};
    db_ = db;
    WriteFixtureDb(db, dir_.file("DB/allusers"));
    WriteFileBytes(dir_.file("ACTIVITY.LOG"),
                   CrlfLines({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)}));
  }
  void AgeDb() {
    for (const char* f : kDbFiles) {
      if (fs::exists(dir_.file(f))) SetFileAgeDays(dir_.file(f), 3);
    }
  }
  ProgramResult Run(const std::vector<std::string>& args = {}) {
    return RunProgram(LostlineBinary(), args, dir_.path(), 60000);
  }
  ScratchDir dir_;
  FixtureDb db_;
};

// The ordinary night: nothing to replay, nothing changed. The close used
// to write the header back all the same.
TEST_F(LiveBbsTest, ARunThatChangedNothingLeavesTheDatabaseBytesAndDates) {
  FixtureDb db = BoardDb();
  db.firstFree = -1;
  db.allocCount = 3;
  MakeBoardWith(db);
  AgeDb();
  const auto before = DbState(dir_);
  const ProgramResult r = Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);
  EXPECT_EQ(DbState(dir_), before);
}

// A write the close owes (the key count's upper bytes, which a close puts
// back to 0) is still made when nobody else holds the database.
TEST_F(LiveBbsTest, AHeaderTheCloseMustMendIsStillWritten) {
  MakeBoardWith(BoardDb());
  std::string dat = ReadFileBytes(dir_.file("DB/allusers.DAT"));
  dat[17] = '\x05';
  WriteFileBytes(dir_.file("DB/allusers.DAT"), dat);
  const ProgramResult r = Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir_.file("DB/allusers.DAT"))[17], '\0');
}

#ifndef _WIN32

// A header record for the data file: a freed record's journal of a half-done
// change, with an index page and no end record, as a node leaves it while
// it works.
std::string HalfWrittenJournal(const FixtureDb& db) {
  DialogBuilder d;
  d.Header(0, HeaderImage(0, 0, 3, db.recLen, 1, 0, 0), -2);
  d.Page(1, 1, 0x01020304, IndexEntries(10, 2, 40));
  return d.bytes;
}

// Whether process `pid` has a file open whose path ends in `suffix`.
bool HoldsOpen(pid_t pid, const std::string& suffix) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    char target[4096];
    const std::string link = fdDir + "/" + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(n));
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

void PatchFile(const std::string& path, int32_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string LE32(int32_t v) {
  std::string s;
  PutLE32(s, v);
  return s;
}

// Whether process `pid` holds a lease on any file (/proc/locks).
bool HoldsLease(pid_t pid) {
  const std::string locks = ReadFileBytes("/proc/locks");
  const std::string mark = " " + std::to_string(pid) + " ";
  std::size_t start = 0;
  while (start < locks.size()) {
    std::size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(start, end - start);
    if (line.find("LEASE") != std::string::npos && line.find(mark) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

// (a) A node changes the header while the run holds the database open: the
// run is stopped once it has the index file open (its open has read the
// data header by then), the node writes, the run goes on. The node's
// header survives, and standard error says once what happened. A run with
// nothing to write looks for no holder and so takes no lease: stopped
// there, it keeps no node's open waiting.
TEST_F(LiveBbsTest, AHeaderANodeChangesDuringTheRunIsLeftAsTheNodeWroteIt) {
  struct Change {
    const char* name;
    int32_t at;          // the field's offset in the header
    int32_t before, after;
    int32_t at2 = -1;    // a second field, or -1
    int32_t before2 = 0, after2 = 0;
  };
  const Change changes[] = {
      {"a freed record taken by a new caller", 0, 4, -1, 4, 1, 0},
      {"a record appended", 8, 8, 9},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    bool caught = false;
    // A run of a long log lasts long enough to be caught holding the
    // database; should one slip through, the next is tried.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
      FixtureDb db = BoardDb();
      db.firstFree = 4;
      db.freeCount = 1;
      db.allocCount = 8;
      MakeBoardWith(db);
      std::vector<std::string> lines = {StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)};
      for (int i = 0; i < 400000; ++i) lines.push_back("14:40 Caller read bulletin " + std::to_string(i));
      WriteFileBytes(dir_.file("ACTIVITY.LOG"), CrlfLines(lines));

      const std::string errPath = dir_.file("err.txt");
      const pid_t pid = StartProgram(LostlineBinary(), dir_.path(), errPath);
      ASSERT_GT(pid, 0);
      int status = 0;
      bool ended = false;
      while (!HoldsOpen(pid, "/DB/allusers.IX")) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
          ended = true;
          break;
        }
      }
      if (ended) continue;
      ASSERT_EQ(kill(pid, SIGSTOP), 0);
      // kill returns before the run has stopped: a look of its at the data
      // file while the node writes would see the node as a holder.
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      EXPECT_FALSE(HoldsLease(pid));
      const std::string dat = dir_.file("DB/allusers.DAT");
      const std::string was = ReadFileBytes(dat).substr(0, 26);
      ASSERT_EQ(was.substr(static_cast<std::size_t>(c.at), 4), LE32(c.before));
      PatchFile(dat, c.at, LE32(c.after));
      if (c.at2 >= 0) PatchFile(dat, c.at2, LE32(c.after2));
      const std::string nodes = ReadFileBytes(dat);
      ASSERT_EQ(kill(pid, SIGCONT), 0);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      caught = true;
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(ReadFileBytes(dat), nodes);
      EXPECT_EQ(ReadFileBytes(errPath), kDatabaseChangedLine);
      EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);
    }
    EXPECT_TRUE(caught) << "no run was caught holding the database";
  }
}

// (b) A node holds the journal open, as in save mode, in the middle of a
// change: the run leaves journal, data file and index file as they are and
// writes the notices; once the node has let go, the next run replays it.
TEST_F(LiveBbsTest, AJournalANodeHoldsIsNeitherReplayedNorRemoved) {
  MakeBoardWith(BoardDb());
  WriteFileBytes(dir_.file("DB/allusers.DIA"), HalfWrittenJournal(db_));
  AgeDb();
  const auto before = DbState(dir_);
  const int node = open(dir_.file("DB/allusers.DIA").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(node, 0);

  const ProgramResult check = Run({"--check"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_NE(check.out.find("  in use:         the journal "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("is in use by another program: a run would read the database and change nothing of it"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("another program holds the database: the open leaves it as it is"), std::string::npos)
      << check.out;

  const ProgramResult r = Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("could not"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, kDatabaseInUseLine);
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);
  EXPECT_EQ(DbState(dir_), before);
  close(node);

  WriteFileBytes(dir_.file("ACTIVITY.LOG"), "");
  const ProgramResult next = Run();
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_FALSE(fs::exists(dir_.file("DB/allusers.DIA")));
  EXPECT_EQ(ReadFileBytes(dir_.file("DB/allusers.DAT")).substr(8, 4), LE32(3));
}

// A journal a node left when it crashed, after which the other nodes went
// on and appended a caller (AllocCount 2 in the journal, 3 on disk): the
// run leaves journal and database as they are, reads the database as it
// stands and says why; the check shows the numbers it compared.
TEST_F(LiveBbsTest, AJournalTheNodesHaveOutgrownIsLeftAndSaid) {
  FixtureDb db = BoardDb();
  db.firstFree = -1;
  db.allocCount = 3;
  MakeBoardWith(db);
  DialogBuilder d;
  d.Header(0, HeaderImage(-1, 0, 2, db.recLen, 1, 0, 0), -2);
  d.Page(1, 1, 0, IndexEntries(10, 2, 40));
  d.End();
  WriteFileBytes(dir_.file("DB/allusers.DIA"), d.bytes);
  AgeDb();
  const auto before = DbState(dir_);

  const ProgramResult check = Run({"--check"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_NE(check.out.find(std::string("2 complete records; ") + kJournalOutgrownWords + "\n"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("  compared:       data file: AllocCount 3 on disk, at most 2 in the journal; FreeCount 0 "
                           "on disk, at least 0 in the journal; 4 records in the file, at most 3 for that "
                           "AllocCount\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("  open:           would succeed\n"), std::string::npos) << check.out;

  for (int run = 0; run < 2; ++run) {
    const ProgramResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, kJournalOutgrownLine);
    EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);
    EXPECT_EQ(DbState(dir_), before);
    fs::remove(dir_.file("USERS/USER1.BBS"));
  }
}

// Whether the account nobody can run the program here; the reason when not.
std::string NobodyCannotRun(const std::string& dir) {
  const std::string setpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || !fs::exists(setpriv)) return "needs root and setpriv to run as nobody";
  const ProgramResult r = RunProgram(
      setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", LostlineBinary(), "--version"}, dir);
  return r.exitCode == 0 ? "" : "nobody cannot run " + LostlineBinary();
}

// (c) The locks emulators put on the host file, and an flock, on the data
// file while a journal waits: the run replays nothing and writes nothing.
// As the files' owner (or root) the lease already sees the node's open; as
// an account that may take no lease (nobody, on root's files) the locks
// alone must tell. With no lock at all, such an account cannot prove the
// database free and the run goes on as it always did.
TEST_F(LiveBbsTest, ALockOnTheDataFileKeepsItsBytesAndDate) {
  enum class Lock { None, OfdWholeFile, PosixShareByte, Flock };
  struct Case {
    const char* name;
    Lock lock;
  };
  const Case cases[] = {
      {"no lock", Lock::None},
      {"an OFD write lock over the whole file", Lock::OfdWholeFile},
      {"a POSIX read lock on the byte at 4 GiB", Lock::PosixShareByte},
      {"an exclusive flock", Lock::Flock},
  };
  const std::string nobodyWhyNot = NobodyCannotRun(dir_.path());
  for (const bool asNobody : {false, true}) {
    if (asNobody && !nobodyWhyNot.empty()) {
      std::printf("not as nobody: %s\n", nobodyWhyNot.c_str());
      continue;
    }
    for (const Case& c : cases) {
      // As the owner, any open is seen: only the locks need the other account.
      if (c.lock == Lock::None && !asNobody) continue;
      SCOPED_TRACE(std::string(c.name) + (asNobody ? ", as nobody" : ", as the owner"));
      for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
      MakeBoardWith(BoardDb());
      WriteFileBytes(dir_.file("DB/allusers.DIA"), HalfWrittenJournal(db_));
      if (asNobody) {
        for (const char* d : {"", "DB", "USERS"}) fs::permissions(dir_.file(d), fs::perms::all);
        for (const char* f : kDbFiles) {
          fs::permissions(dir_.file(f), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::group_write | fs::perms::others_read |
                                            fs::perms::others_write);
        }
      }
      AgeDb();
      const auto before = DbState(dir_);

      int node = -1;
      if (c.lock != Lock::None) {
        node = open(dir_.file("DB/allusers.DAT").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(node, 0);
      }
      struct flock region = {};
      region.l_whence = SEEK_SET;
      switch (c.lock) {
        case Lock::None:
          break;
        case Lock::OfdWholeFile:
          region.l_type = F_WRLCK;
          ASSERT_EQ(fcntl(node, F_OFD_SETLK, &region), 0);
          break;
        case Lock::PosixShareByte:
          region.l_type = F_RDLCK;
          region.l_start = static_cast<off_t>(1) << 32;
          region.l_len = 1;
          ASSERT_EQ(fcntl(node, F_SETLK, &region), 0);
          break;
        case Lock::Flock:
          ASSERT_EQ(flock(node, LOCK_EX | LOCK_NB), 0);
          break;
      }

      std::vector<std::string> args;
      std::string program = LostlineBinary();
      if (asNobody) {
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", LostlineBinary()};
        program = "/usr/bin/setpriv";
      }
      if (asNobody && c.lock == Lock::None) {
        // The check says what the run cannot tell, beside the journal it
        // would replay.
        std::vector<std::string> checkArgs = args;
        checkArgs.push_back("--check");
        const ProgramResult check = RunProgram(program, checkArgs, dir_.path(), 60000);
        EXPECT_NE(check.out.find("  holders:        " + std::string(kHoldersUnprovenWords) + "\n"),
                  std::string::npos)
            << check.out;
      }
      const ProgramResult r = RunProgram(program, args, dir_.path(), 60000);
      if (node >= 0) close(node);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);
      if (c.lock == Lock::None) {
        // Replayed as always, and said: nothing could be seen either way.
        EXPECT_EQ(r.err, kHoldersUnprovenLine);
        EXPECT_FALSE(fs::exists(dir_.file("DB/allusers.DIA")));
      } else {
        EXPECT_EQ(r.err, kDatabaseInUseLine);
        EXPECT_EQ(DbState(dir_), before);
      }
    }
  }
}

#endif  // _WIN32

// A journal the replay refuses (a page out of the index's reach) is refused
// whole: the first attempt of the open, and the retry after it, leave data
// file, index file and journal as they were, run after run; the check says
// the same as the run.
TEST_F(LiveBbsTest, ARefusedJournalLeavesEveryFileAsItWasOnEveryAttempt) {
  struct Journal {
    const char* name;
    std::vector<int32_t> pages;  // of one entry each, in this order
  };
  std::vector<int32_t> escalating;
  for (int32_t i = 1; i <= 200; ++i) escalating.push_back(2 * i);
  const Journal journals[] = {
      // Index file of the header row alone (R = 1), two page records (N = 2):
      // page 3 lies past 1 <= p < R + N, and page 1 grows the file.
      {"page 1, then page 3", {1, 3}},
      {"200 escalating pages", escalating},
  };
  for (const Journal& j : journals) {
    SCOPED_TRACE(j.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    MakeBoardWith(BoardDb());
    DialogBuilder d;
    for (int32_t p : j.pages) d.Page(1, p, 0, IndexEntries(10, 1, p));
    d.End();
    WriteFileBytes(dir_.file("DB/allusers.DIA"), d.bytes);
    const auto before = DbState(dir_);
    const ProgramResult check = Run({"--check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("then one the replay refuses; the open fails and keeps it"), std::string::npos)
        << check.out;
    for (int run = 0; run < 2; ++run) {
      // Every attempt of the open, the retries included (without their
      // pauses), must refuse it.
      const ProgramResult r = RunProgram(FaultyBinary(), {"--no-delay"}, dir_.path(), 60000);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, std::string(kStopNoDatabase) + "\n");
      EXPECT_EQ(DbState(dir_), before);
      EXPECT_FALSE(fs::exists(dir_.file("USERS/USER1.BBS")));
    }
  }
}

// The host page and the manual page show the lines of standard error on
// the database as the run writes them.
TEST(LiveBbsDocs, ThePagesShowTheLinesTheRunWrites) {
  for (const char* doc : {"/docs/host.md", "/docs/usage.md"}) {
    SCOPED_TRACE(doc);
    const std::string page = ReadFileBytes(std::string(LOSTLINE_SOURCE_DIR) + doc);
    for (const char* line : {kDatabaseInUseLine, kDatabaseChangedLine, kDatabaseReplayStoppedLine,
                             kJournalOutgrownLine, kHoldersUnprovenLine}) {
      EXPECT_NE(page.find("\n    " + std::string(line)), std::string::npos) << line;
    }
  }
}

}  // namespace
