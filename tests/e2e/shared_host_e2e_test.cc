// The run on a shared host: one run at a time on a board, and no signal,
// limit or failed allocation that ends a run half-way.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/posix/start_program.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/check.h"
#include "driver/config.h"
#include "driver/run.h"
#include "platform/run_lock.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

namespace fs = std::filesystem;

// A board whose run writes several notices, so that two runs at once have
// time to meet: eight callers, three dropped carriers each.
void MakeBusyBoard(const std::string& dir) {
  MakeBoard(dir);
  FixtureDb db = BoardDb();
  std::vector<std::string> log;
  for (int u = 0; u < 8; ++u) {
    const std::string name = "CALLER " + std::string(1, static_cast<char>('A' + u));
    db.users.push_back(FixtureUser{name});
    for (int call = 0; call < 3; ++call) {
      const std::string time = "1" + std::to_string(call) + ":0" + std::to_string(u);
      log.push_back(StartLine(time, name, "21-DEC-26"));
      log.push_back(DropLine(time, 5));
    }
  }
  WriteFixtureDb(db, dir + "/DB/allusers");
  WriteFileBytes(dir + "/ACTIVITY.LOG", CrlfLines(log));
}

// The bytes of every file below `dir` (dates and permissions left out:
// two runs never share a clock tick).
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& [path, state] : SnapshotTree(dir)) {
    all[path] = state.directory ? "<directory>" : state.bytes;
  }
  return all;
}

// The directory a run locks on these boards: the user-file directory.
constexpr const char* kLockedDir = "USERS";

const std::string kJohnsNotice = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter +
                                 NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers;

class SharedHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlatformForTest(); }
  void TearDown() override {
    RunLockRelease();
    ResetPlatformForTest();
  }
  ScratchDir dir_;
};

TEST_F(SharedHostTest, TwoRunsStartedTogetherLeaveWhatTwoRunsOneAfterTheOtherLeave) {
#ifdef _WIN32
  constexpr int kPairs = 20;  // every process start counts under an emulator
#else
  constexpr int kPairs = 200;
#endif
  const std::string reference = dir_.file("reference");
  fs::create_directory(reference);
  MakeBusyBoard(reference);
  const ProgramResult first = RunProgram(LostlineBinary(), {}, reference, 60000);
  const ProgramResult second = RunProgram(LostlineBinary(), {}, reference, 60000);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  std::vector<std::string> outs = {first.out, second.out};
  std::sort(outs.begin(), outs.end());
  const auto expected = Contents(reference);
  ASSERT_TRUE(fs::exists(reference + "/USERS/USER8.BBS"));

  int waited = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const std::string board = dir_.file("pair" + std::to_string(pair));
    fs::create_directory(board);
    MakeBusyBoard(board);
    ProgramResult r[2];
    std::atomic<int> ready{0};
    auto start = [&](int i) {
      ++ready;
      while (ready.load() < 2) {
      }
      r[i] = RunProgram(LostlineBinary(), {}, board, 60000);
    };
    std::thread a(start, 0);
    std::thread b(start, 1);
    a.join();
    b.join();
    for (const ProgramResult& one : r) {
      ASSERT_EQ(one.exitCode, 0) << one.err;
      // A run that found the other busy says so once, and nothing else.
      if (!one.err.empty()) {
        EXPECT_EQ(one.err, kRunLockWaitLine);
        ++waited;
      }
    }
    std::vector<std::string> pairOuts = {r[0].out, r[1].out};
    std::sort(pairOuts.begin(), pairOuts.end());
    EXPECT_EQ(pairOuts, outs);
    ASSERT_EQ(Contents(board), expected);
    fs::remove_all(board);
  }
  std::printf("%d pairs, %d runs waited for the other\n", kPairs, waited);
}

TEST_F(SharedHostTest, ARunThatCannotGetTheBoardStopsHavingWrittenNothing) {
  MakeOneCallerBoard(dir_.path());
  // This process holds the lock as another run would.
  ASSERT_EQ(RunLockTry(kLockedDir), RunLockState::Taken);
  const auto before = SnapshotTree(dir_.path());
  // --no-delay: the bounded wait passes at once.
  const ProgramResult stopped = RunProgram(FaultyBinary(), {"--no-delay"}, dir_.path(), 60000);
  EXPECT_EQ(stopped.exitCode, 0);
  EXPECT_EQ(stopped.out, std::string(kStopBusy) + "\n");
  EXPECT_EQ(stopped.err, kRunLockWaitLine);
  EXPECT_EQ(SnapshotTree(dir_.path()), before);

  // The check takes no lock: it neither waits nor says it would. It says
  // first that a run is busy with the board.
  const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir_.path(), 60000);
  EXPECT_FALSE(check.timedOut);
  EXPECT_EQ(check.err.find("waiting"), std::string::npos) << check.err;
  EXPECT_EQ(check.out.rfind("lostline --check: what a run would do; nothing is written.\n\n" +
                                std::string(kCheckRunBusy) + "\n\nConfiguration: ",
                            0),
            0u)
      << check.out;
  EXPECT_EQ(SnapshotTree(dir_.path()), before);

  // Once the lock is free, the next run goes through, and the check says
  // nothing of a run.
  RunLockRelease();
  EXPECT_EQ(RunProgram(LostlineBinary(), {"--check"}, dir_.path(), 60000).out.find(kCheckRunBusy),
            std::string::npos);
  const ProgramResult next = RunProgram(FaultyBinary(), {"--no-delay"}, dir_.path(), 60000);
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);
}

// A failed allocation outside the engine's heap, at every allocation of a
// run in turn: the run stops with its line, exit code 0, and the exit
// handler closes the database, so that it stays as sound as it was.
TEST_F(SharedHostTest, AFailedAllocationAnywhereStopsTheRunAsAnEarlyStopDoes) {
#ifdef _WIN32
  constexpr long kStride = 10;  // every process start counts under an emulator
#else
  constexpr long kStride = 1;
#endif
  const std::string original = dir_.file("original");
  fs::create_directory(original);
  MakeOneCallerBoard(original);
  const std::string dat = ReadFileBytes(original + "/DB/allusers.DAT");
  const std::string ix = ReadFileBytes(original + "/DB/allusers.IX");
  // The engine and the directory reading never expect an exception: a
  // record the engine was building, or a directory being read, when a
  // std::string failed is left to the end of the process, which follows at
  // once. The sanitizer build is told so for those two alone.
#ifndef _WIN32
  const std::string suppressions = dir_.file("leaks.supp");
  WriteFileBytes(suppressions, "leak:OpenFileblockCore\nleak:__alloc_dir\n");
  const char* lsanWas = std::getenv("LSAN_OPTIONS");
  const std::string lsanKept = lsanWas ? lsanWas : "";
  setenv("LSAN_OPTIONS", (lsanKept + (lsanKept.empty() ? "" : ":") + "print_suppressions=0:suppressions=" + suppressions).c_str(), 1);
  struct Restore {
    std::string was;
    bool set;
    ~Restore() {
      if (set) {
        setenv("LSAN_OPTIONS", was.c_str(), 1);
      } else {
        unsetenv("LSAN_OPTIONS");
      }
    }
  } restore{lsanKept, lsanWas != nullptr};
#endif
  long stops = 0;
  long k = 1;
  for (;; k += kStride) {
    SCOPED_TRACE("--fail-new " + std::to_string(k));
    const std::string board = dir_.file("k" + std::to_string(k));
    fs::create_directory(board);
    MakeOneCallerBoard(board);
    const ProgramResult r =
        RunProgram(FaultyBinary(), {"--no-delay", "--fail-new", std::to_string(k)}, board, 60000);
    ASSERT_EQ(r.signal, 0) << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The stop line stands on a line of its own; it says so when the notices
    // written lack their trailer.
    const auto endsIn = [&](const std::string& line) {
      return r.out == line || (r.out.size() > line.size() &&
                               r.out.compare(r.out.size() - line.size() - 1, line.size() + 1, "\n" + line) == 0);
    };
    const bool lacking = endsIn(std::string(kStopNoMemoryNoTrailer) + "\n");
    const bool stopped = lacking || endsIn(std::string(kStopNoMemory) + "\n");
    if (stopped && !lacking && fs::exists(board + "/USERS/USER1.BBS")) {
      const std::string notice = ReadFileBytes(board + "/USERS/USER1.BBS");
      EXPECT_TRUE(notice.find("Dropped carrier") == std::string::npos || notice.find("@PAUSE@") != std::string::npos)
          << "a notice written before the stop without its trailer, and no word of it: " << r.out;
    }
    EXPECT_EQ(ReadFileBytes(board + "/DB/allusers.DAT"), dat);
    EXPECT_EQ(ReadFileBytes(board + "/DB/allusers.IX"), ix);
    EXPECT_FALSE(fs::exists(board + "/DB/allusers.DIA"));
    if (!stopped) {
      // Past the run's last allocation: the undisturbed run.
      EXPECT_EQ(ReadFileBytes(board + "/USERS/USER1.BBS"), kJohnsNotice) << r.out;
      break;
    }
    ++stops;
    // The next run finds the board sound.
    const ProgramResult next = RunProgram(LostlineBinary(), {}, board, 60000);
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.out.find("Files could not be opened"), std::string::npos) << next.out;
    fs::remove_all(board);
    ASSERT_LT(k, 100000) << "the run never got past its allocations";
  }
  EXPECT_GT(stops, 0);
  std::printf("%ld runs stopped by a failed allocation, %ld allocations tried\n", stops, k);
}

#ifndef _WIN32
// The host's own signals and limits; Windows has neither.

TEST_F(SharedHostTest, ARunWaitsForTheOtherAndAHangupWhileItWaitsEndsNothing) {
  MakeOneCallerBoard(dir_.path());
  ASSERT_EQ(RunLockTry(kLockedDir), RunLockState::Taken);
  const auto before = SnapshotTree(dir_.path());
  const std::string errPath = MakeScratchDirectory() + "/err";
  const pid_t pid = StartProgram(LostlineBinary(), dir_.path(), errPath);
  ASSERT_GT(pid, 0);
  // The run says it waits; up to then it must have left the board alone.
  std::string err;
  for (int i = 0; i < 3000 && err.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    err = fs::exists(errPath) ? ReadFileBytes(errPath) : "";
  }
  EXPECT_EQ(err, kRunLockWaitLine);
  EXPECT_EQ(SnapshotTree(dir_.path()), before);
  // The terminal goes away while the run waits: the run goes on.
  kill(pid, SIGHUP);
  RunLockRelease();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(errPath), kRunLockWaitLine);
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);
  fs::remove_all(fs::path(errPath).parent_path());
}

// An editor saves the configuration by writing a new file and renaming it
// over the old one: a run paused while it holds the board, then a second
// one, then the configuration replaced so. The second must still wait.
TEST_F(SharedHostTest, ARunStillWaitsWhenTheConfigurationIsReplacedByARename) {
  // A board whose run lasts long enough to be caught holding the lock.
  auto makeBoard = [](const std::string& dir) {
    MakeBusyBoard(dir);
    std::vector<std::string> log;
    for (int call = 0; call < 4000; ++call) {
      const std::string name = "CALLER " + std::string(1, static_cast<char>('A' + call % 8));
      log.push_back(StartLine("10:00", name, "21-DEC-26"));
      log.push_back(DropLine("10:01", 5));
    }
    WriteFileBytes(dir + "/ACTIVITY.LOG", CrlfLines(log));
  };
  const std::string reference = dir_.file("reference");
  const std::string board = dir_.file("board");
  fs::create_directory(reference);
  fs::create_directory(board);
  makeBoard(reference);
  makeBoard(board);
  for (int run = 0; run < 2; ++run) ASSERT_EQ(RunProgram(LostlineBinary(), {}, reference, 60000).exitCode, 0);

  const std::string errDir = MakeScratchDirectory();
  const pid_t first = StartProgram(LostlineBinary(), board, errDir + "/first");
  ASSERT_GT(first, 0);
  // Caught holding the board, then paused there.
  int status = 0;
  bool held = false;
  while (!held && waitpid(first, &status, WNOHANG) == 0) held = RunLockBusy(board + "/" + kLockedDir);
  ASSERT_TRUE(held) << "the first run ended before it was seen holding the board";
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  const pid_t second = StartProgram(LostlineBinary(), board, errDir + "/second");
  ASSERT_GT(second, 0);
  std::string err;
  for (int i = 0; i < 3000 && err.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    err = fs::exists(errDir + "/second") ? ReadFileBytes(errDir + "/second") : "";
  }
  EXPECT_EQ(err, kRunLockWaitLine);
  // The configuration saved as an editor saves it; the second run looks
  // again every few milliseconds.
  WriteFileBytes(board + "/lostline.cfg.new", ReadFileBytes(board + "/lostline.cfg"));
  fs::rename(board + "/lostline.cfg.new", board + "/lostline.cfg");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the second run did not wait for the first";
  ASSERT_EQ(kill(first, SIGCONT), 0);
  for (const pid_t pid : {first, second}) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // What two runs one after the other leave.
  EXPECT_EQ(Contents(board), Contents(reference));
  fs::remove_all(errDir);
}

// How a program ended under an address-space limit.
struct LimitedEnd {
  bool started = false;  // past the loader: it did not fail to map the program
  int exitCode = -1;
  int signal = 0;
  std::string out, err;
};

LimitedEnd RunUnderMemoryLimit(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir, rlim_t limitKb) {
  const std::string scratch = MakeScratchDirectory();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    const int out = open((scratch + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((scratch + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    struct rlimit limit = {limitKb * 1024, limitKb * 1024};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(126);
  }
  LimitedEnd end;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
  end.out = ReadFileBytes(scratch + "/out");
  end.err = ReadFileBytes(scratch + "/err");
  fs::remove_all(scratch);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  // The loader's own refusal: it could not map the program or its libraries.
  end.started = !(end.exitCode == 127 && end.out.empty());
  return end;
}

// Under an address-space limit, from the lowest at which the program loads
// up to one at which the run goes through: every run stops cleanly (the
// memory line, exit code 0, the database closed) or goes through, and every
// check ends with 0 or 1. Near the bottom even throwing std::bad_alloc finds
// no memory.
TEST_F(SharedHostTest, EveryAddressSpaceLimitStopsTheRunAndTheCheckCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
  const std::string board = dir_.file("board");
  const auto fresh = [&] {
    fs::remove_all(board);
    fs::create_directory(board);
    MakeOneCallerBoard(board);
  };
  fresh();
  const std::string dat = ReadFileBytes(board + "/DB/allusers.DAT");
  const std::string ix = ReadFileBytes(board + "/DB/allusers.IX");
  // The lowest limit at which the program gets past the loader, in coarse
  // steps, then every step from just below it. Far below that the loader
  // itself may end by a signal, which is not the program's.
  rlim_t low = 1024;
  // Below it the loader itself may fail, or fault.
  for (LimitedEnd v; !(v = RunUnderMemoryLimit(LostlineBinary(), {"--version"}, board, low)).started || v.signal != 0;) {
    low += 256;
    ASSERT_LT(low, 1024u * 1024u) << "the program never loaded";
  }
  long stops = 0;
  long runs = 0;
  bool through = false;
  for (rlim_t kb = low; !through; kb += 4) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    ASSERT_LT(kb, low + 64u * 1024u) << "no limit let the run go through";
    fresh();
    const LimitedEnd check = RunUnderMemoryLimit(LostlineBinary(), {"--check"}, board, kb);
    EXPECT_EQ(check.signal, 0) << check.err;
    if (check.started) {
      EXPECT_TRUE(check.exitCode == 0 || check.exitCode == 1) << check.exitCode << " " << check.err;
    }
    const LimitedEnd run = RunUnderMemoryLimit(LostlineBinary(), {}, board, kb);
    ASSERT_EQ(run.signal, 0) << run.err;
    if (!run.started) continue;
    ++runs;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(board + "/DB/allusers.DAT"), dat);
    EXPECT_EQ(ReadFileBytes(board + "/DB/allusers.IX"), ix);
    bool stopped = false;
    for (const char* stop : {kStopNoMemory, kStopNoMemoryNoTrailer}) {
      const std::string line = std::string(stop) + "\n";
      stopped = stopped || (run.out.size() >= line.size() &&
                            run.out.compare(run.out.size() - line.size(), line.size(), line) == 0);
    }
    if (stopped) {
      ++stops;
      continue;
    }
    EXPECT_EQ(ReadFileBytes(board + "/USERS/USER1.BBS"), kJohnsNotice) << run.out << run.err;
    through = true;
  }
  EXPECT_GT(stops, 0);
  std::printf("%ld runs under a limit, %ld stopped for want of memory\n", runs, stops);
}

// A file-size limit makes a notice's write fail as a full disk does: that
// notice loses its entry, every other notice, the trailer pass and the close
// go on.
TEST_F(SharedHostTest, AFileSizeLimitFailsTheWriteInsteadOfEndingTheRun) {
  MakeBoard(dir_.path());
  FixtureDb db = BoardDb();
  db.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}};
  WriteFixtureDb(db, dir_.file("DB/allusers"));
  WriteFileBytes(dir_.file("ACTIVITY.LOG"),
                 CrlfLines({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12),
                            StartLine("15:02", "MARY JONES", "21-DEC-26"), DropLine("15:31", 3)}));
  // John's notice of today already passes the limit; Mary's new one stays
  // below it.
  constexpr rlim_t kLimit = 2048;
  const std::string bigNotice(3000, 'x');
  WriteFileBytes(dir_.file("USERS/USER1.BBS"), bigNotice);
  const std::string dat = ReadFileBytes(dir_.file("DB/allusers.DAT"));
  ASSERT_LT(dat.size(), kLimit);

  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit limited = was;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const ProgramResult r = RunProgram(LostlineBinary(), {}, dir_.path(), 60000);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);

  ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), bigNotice);
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER2.BBS")),
            NoticeHead(kBoardName, kBoardSysop, "MARY") + kBuiltInLetter +
                NoticeEntry("15:31", "21-DEC-26") + kNoticeTrailers);
  // Closed as a normal run closes it.
  EXPECT_EQ(ReadFileBytes(dir_.file("DB/allusers.DAT")), dat);
  EXPECT_FALSE(fs::exists(dir_.file("DB/allusers.DIA")));
}

// A limit 10 bytes above today's notice: the entry and the trailer that do
// not fit whole are cut back to where they began, so the notice ends in a
// whole line and the next run's entry follows it.
TEST_F(SharedHostTest, AWriteCutShortByAFileSizeLimitLeavesNoTornLine) {
  MakeBoard(dir_.path());
  FixtureDb db = BoardDb();
  db.users = {FixtureUser{"JOHN SMITH"}};
  WriteFixtureDb(db, dir_.file("DB/allusers"));
  WriteFileBytes(dir_.file("ACTIVITY.LOG"), CrlfLines({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)}));
  const std::string today = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter + std::string(1500, 'x') + "\r\n";
  WriteFileBytes(dir_.file("USERS/USER1.BBS"), today);
  ASSERT_LT(ReadFileBytes(dir_.file("DB/allusers.DAT")).size(), today.size());

  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit limited = was;
  limited.rlim_cur = static_cast<rlim_t>(today.size() + 10);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const ProgramResult r = RunProgram(LostlineBinary(), {}, dir_.path(), 60000);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);

  ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Unable to write USERS\\USER1.BBS\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), today);
  // Without the limit the next run's entry follows the last whole line.
  const ProgramResult next = RunProgram(LostlineBinary(), {}, dir_.path(), 60000);
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), today + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers);
}

// A low open-file limit: no notice is kept open past its write, and the
// sysop's letter is read before any notice is opened, so every notice gets
// all its entries, the sysop's letter and its trailer. Below 9 no notice
// can be opened at all, and the check, under the same limit, says so first.
TEST_F(SharedHostTest, ALowOpenFileLimitLosesNoNoticeItNeedNot) {
  for (int limit : {8, 9, 10, 11}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    const std::string board = dir_.file("n" + std::to_string(limit));
    fs::create_directory(board);
    MakeBusyBoard(board);
    WriteFileBytes(board + "/LOSTLINE.MSG", "Dear caller,\r\n");
    // One notice of an earlier day, started afresh in place: its file is
    // open while the run writes it, and the letter must not need a second.
    const std::string yesterday = "yesterday\r\n";
    WriteFileBytes(board + "/USERS/USER2.BBS", yesterday);
    SetFileAgeDays(board + "/USERS/USER2.BBS", 1);
    // Only the standard files are handed on, as from cron.
    const auto limited = [&](const std::vector<std::string>& args) {
      std::vector<std::string> all = {"-c", "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n " +
                                                std::to_string(limit) + " && exec \"$@\"",
                                      "sh", LostlineBinary()};
      all.insert(all.end(), args.begin(), args.end());
      return RunProgram("/bin/sh", all, board, 60000);
    };
    const bool starved = limit < 9;
    const ProgramResult check = limited({"--check"});
    EXPECT_EQ(check.exitCode, starved ? 1 : 0) << check.out;
    EXPECT_EQ(check.out.find("would be lost: the open-file limit (ulimit -n) of " + std::to_string(limit) +
                             " leaves no handle for it") != std::string::npos,
              starved)
        << check.out;
    const ProgramResult r = limited({});
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("Unable to write") != std::string::npos, starved) << r.out;
    if (starved) {
      EXPECT_EQ(ReadFileBytes(board + "/USERS/USER2.BBS"), yesterday);
      EXPECT_EQ(std::distance(fs::directory_iterator(board + "/USERS"), fs::directory_iterator()), 1);
      continue;
    }
    for (int u = 1; u <= 8; ++u) {
      const std::string notice = ReadFileBytes(board + "/USERS/USER" + std::to_string(u) + ".BBS");
      std::size_t entries = 0;
      for (std::size_t at = notice.find("Dropped carrier at"); at != std::string::npos;
           at = notice.find("Dropped carrier at", at + 1)) {
        ++entries;
      }
      EXPECT_EQ(entries, 3u) << u;
      EXPECT_NE(notice.find("CALLER,\r\nDear caller,\r\nDropped carrier at"), std::string::npos) << u;
      EXPECT_TRUE(notice.size() >= kNoticeTrailers.size() &&
                  notice.compare(notice.size() - kNoticeTrailers.size(), kNoticeTrailers.size(), kNoticeTrailers) == 0)
          << u;
    }
  }
}

// The files as nobody, an ordinary account, meets them: the board's
// directory 711 (nobody may pass through it, not list it), everything in it
// nobody's to read and write.
class OrdinaryAccountTest : public SharedHostTest {
 protected:
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  std::string WhyNot() {
    if (geteuid() != 0 || !fs::exists(kSetpriv)) return "needs root and setpriv to run as nobody";
    if (AsNobody(LostlineBinary(), {"--version"}).exitCode != 0) return "nobody cannot run the program here";
    return "";
  }
  ProgramResult AsNobody(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", binary};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kSetpriv, all, dir_.path(), 60000);
  }
  void OpenToNobodyBehind711() {
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      fs::permissions(e.path(), e.is_directory() ? fs::perms::all
                                                 : fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::others_read | fs::perms::others_write);
    }
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
};

// A board directory the account may not read: the lock is on the user-file
// directory, so a second run still waits for the first; where neither
// directory can be locked, the run says so and does nothing, and the check
// says so first.
TEST_F(OrdinaryAccountTest, TheLockHoldsWhateverTheBoardDirectorysMode) {
  const std::string why = WhyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  MakeOneCallerBoard(dir_.path());
  OpenToNobodyBehind711();
  ASSERT_EQ(RunLockTry(kLockedDir), RunLockState::Taken);
  const auto before = SnapshotTree(dir_.path());
  const ProgramResult waited = AsNobody(FaultyBinary(), {"--no-delay"});
  EXPECT_EQ(waited.out, std::string(kStopBusy) + "\n");
  EXPECT_EQ(waited.err, kRunLockWaitLine);
  EXPECT_EQ(SnapshotTree(dir_.path()), before);
  EXPECT_NE(AsNobody(LostlineBinary(), {"--check"}).out.find(kCheckRunBusy), std::string::npos);
  RunLockRelease();
  const ProgramResult next = AsNobody(FaultyBinary(), {"--no-delay"});
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USER1.BBS")), kJohnsNotice);

  // Nobody may read the user-file directory either: no lock at all.
  fs::remove(dir_.file("USERS/USER1.BBS"));
  fs::permissions(dir_.file("USERS"), fs::perms::owner_all);
  const auto unlocked = SnapshotTree(dir_.path());
  const ProgramResult check = AsNobody(LostlineBinary(), {"--check"});
  EXPECT_EQ(check.exitCode, 1);
  const std::string words = "neither the user-file directory USERS nor the board's directory . can be opened and "
                            "locked by this account";
  EXPECT_NE(check.out.find("  lock:                         " + words + "\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("A real run would stop at start-up with \"" + std::string(kStopNoLock) +
                           "\": no lock on this board can be taken: " + words + ".\n"),
            std::string::npos)
      << check.out;
  const ProgramResult refused = AsNobody(FaultyBinary(), {"--no-delay"});
  EXPECT_EQ(refused.exitCode, 0);
  EXPECT_EQ(refused.out, std::string(kStopNoLock) + "\n");
  EXPECT_EQ(refused.err, "lostline: no lock on this board can be taken; run 'lostline --check' to see why\n");
  EXPECT_EQ(SnapshotTree(dir_.path()), unlocked);
}

// Two runs started together as nobody behind a board directory of mode
// 711, which nobody may not list: each pair leaves what two runs one after
// the other leave.
TEST_F(OrdinaryAccountTest, TwoRunsBehindA711DirectoryTakeTurns) {
  const std::string why = WhyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr int kPairs = 40;
  MakeBusyBoard(dir_.path());
  OpenToNobodyBehind711();
  // The reference: one run, then the other.
  for (int run = 0; run < 2; ++run) ASSERT_EQ(AsNobody(LostlineBinary(), {}).exitCode, 0);
  std::map<std::string, std::string> expected;
  for (const auto& e : fs::directory_iterator(dir_.file("USERS"))) {
    expected[e.path().filename().string()] = ReadFileBytes(e.path().string());
  }
  ASSERT_EQ(expected.size(), 8u);
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    for (const auto& e : fs::directory_iterator(dir_.file("USERS"))) fs::remove(e.path());
    std::atomic<int> ready{0};
    ProgramResult r[2];
    auto start = [&](int i) {
      ++ready;
      while (ready.load() < 2) {
      }
      r[i] = AsNobody(LostlineBinary(), {});
    };
    std::thread a(start, 0);
    std::thread b(start, 1);
    a.join();
    b.join();
    for (const ProgramResult& one : r) {
      ASSERT_EQ(one.exitCode, 0) << one.err;
      if (!one.err.empty()) {
        EXPECT_EQ(one.err, kRunLockWaitLine);
      }
    }
    std::map<std::string, std::string> got;
    for (const auto& e : fs::directory_iterator(dir_.file("USERS"))) {
      got[e.path().filename().string()] = ReadFileBytes(e.path().string());
    }
    ASSERT_EQ(got, expected);
  }
}

// Under a low open-file limit the check counts the run's lock, names the
// limit, and says what the run then does.
TEST_F(SharedHostTest, UnderATightOpenFileLimitTheCheckAndTheRunAgree) {
  const struct {
    int limit;
    bool stops;  // at the database open
  } cases[] = {{5, true}, {6, true}, {7, true}, {8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ulimit -n " + std::to_string(c.limit));
    const std::string board = dir_.file("n" + std::to_string(c.limit));
    fs::create_directory(board);
    MakeOneCallerBoard(board);
    const auto limited = [&](const std::vector<std::string>& args) {
      std::vector<std::string> all = {"-c", "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n " +
                                                std::to_string(c.limit) + " && exec \"$@\"",
                                      "sh", LostlineBinary()};
      all.insert(all.end(), args.begin(), args.end());
      return RunProgram("/bin/sh", all, board, 60000);
    };
    const ProgramResult check = limited({"--check"});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    const std::string cause = "the open-file limit (ulimit -n) of " + std::to_string(c.limit) +
                              " leaves too few handles: a run holds 5 files open (the standard three, its lock "
                              "and the activity log) when it opens the database, which takes 3 more";
    EXPECT_EQ(check.out.find("A real run would stop at the database open with \"Files could not be opened. Program "
                             "aborting. \": " + cause + ".\n") != std::string::npos,
              c.stops)
        << check.out;
    EXPECT_EQ(check.out.find("engine code"), std::string::npos) << check.out;
    const ProgramResult run = limited({});
    EXPECT_EQ(run.out == "Files could not be opened. Program aborting. \n", c.stops) << run.out;
  }
}

// A 1,500-caller run under address-space limits that stop it partway: the
// notices written before the stop get their trailer, or the stop line says
// they lack it.
TEST_F(SharedHostTest, ARunStoppedForWantOfMemoryGivesItsNoticesTheirTrailerOrSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
  const std::string original = dir_.file("original");
  fs::create_directory(original);
  MakeBoard(original);
  FixtureDb db = BoardDb();
  std::vector<std::string> log;
  for (int u = 0; u < 1500; ++u) {
    const std::string name = "CALLER " + std::to_string(1000 + u);
    db.users.push_back(FixtureUser{name});
    log.push_back(StartLine("10:00", name, "21-DEC-26"));
    log.push_back(DropLine("10:01", 5));
  }
  WriteFixtureDb(db, original + "/DB/allusers");
  WriteFileBytes(original + "/ACTIVITY.LOG", CrlfLines(log));
  // Where a run stops partway depends on the build and the loader: the
  // limits are walked up until a few runs did.
  long partway = 0;
  for (rlim_t kb = 1500; kb <= 12000 && partway < 3; kb += 20) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    const std::string board = dir_.file("v" + std::to_string(kb));
    fs::copy(original, board, fs::copy_options::recursive);
    const LimitedEnd run = RunUnderMemoryLimit(LostlineBinary(), {}, board, kb);
    if (!run.started) continue;
    ASSERT_EQ(run.signal, 0) << run.err;
    const bool lacking = run.out.find(kStopNoMemoryNoTrailer) != std::string::npos;
    long entries = 0, untrailed = 0;  // notices with an entry, and of those without a trailer
    for (const auto& e : fs::directory_iterator(board + "/USERS")) {
      const std::string notice = ReadFileBytes(e.path().string());
      if (notice.find("Dropped carrier at") == std::string::npos) continue;
      ++entries;
      untrailed += notice.find(kNoticeTrailers) == std::string::npos;
    }
    const bool stopped = lacking || run.out.find(kStopNoMemory) != std::string::npos;
    if (stopped && entries > 0 && entries < 1500) ++partway;
    if (!lacking) {
      EXPECT_EQ(untrailed, 0) << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
    }
    fs::remove_all(board);
  }
  EXPECT_GT(partway, 0);
}
#endif

}  // namespace
