// Runs beside a node that is writing the activity log: the BBS writes a
// line in more than one write, and a run must neither take half a line for
// a whole one nor hold up a log that is finished.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_modes.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

const std::string kDay = "25-Dec-26";

// The check's line on the log's last line, as the documents show it.
const std::string kTakenAtOnce =
    "last line: has no line end; no other program has the log open: a run takes it as it stands, without waiting";
const std::string kTakenAfterTheWait =
    "last line: has no line end; another program has the log open: a run waits for the log to grow, as this "
    "check did (2.0 s), and then takes it as it stands";

std::string SourceFile(const std::string& name) {
  return ReadFileBytes(std::string(LOSTLINE_SOURCE_DIR) + "/" + name);
}

// The entries of a notice file.
int EntryCount(const std::string& notice) {
  int n = 0;
  for (std::size_t at = notice.find("Dropped carrier at"); at != std::string::npos;
       at = notice.find("Dropped carrier at", at + 1)) {
    ++n;
  }
  return n;
}

// A node's open of the log, for appending as the BBS does.
class Node {
 public:
  explicit Node(const std::string& hostPath) : fd_(open(hostPath.c_str(), O_WRONLY | O_APPEND)) {}
  ~Node() {
    if (fd_ >= 0) close(fd_);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  bool ok() const { return fd_ >= 0; }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_;
};

class LiveLogTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    MakeBoard(dir_.path());
    FixtureDb db = BoardDb();
    db.users.push_back(FixtureUser{"JOHN SMITH"});
    WriteFixtureDb(db, dir_.file("DB/allusers"));
  }

  std::string LogPath() { return dir_.file("ACTIVITY.LOG"); }
  std::string Notice() { return ReadFileBytes(dir_.file("USERS/USER1.BBS")); }

  // Whether this host proves a log that only the test holds free of other
  // programs; the runs that must not wait need it.
  bool ProvenFree() {
    int16_t handle = -1;
    if (DosOpen("ACTIVITY.LOG", kDosRead, &handle) != kDosOk) return false;
    FileHolders holders = FileHolders::Unknown;
    DosFileHolders(handle, &holders);
    DosClose(handle);
    return holders == FileHolders::None;
  }

  ScratchDir dir_;
};

// A node appends calls, each line in two writes, while runs go back to
// back: each run starts with one line half written, and the node writes the
// rest of it at some moment during the run. Every call whose first bytes
// were on disk when a run started must be in that run's notice. A run that
// took the half line "17:05 45 minutes remaining." closed the call as not
// dropped, one that took "17:05 DROPPING CARRIER, 45 minutes rem" left it
// open to the end, one that took a start line cut before its "bps" saw no
// call.
TEST_F(LiveLogTest, RunsBackToBackMissNoDropOfALogWrittenInPieces) {
  WriteFileBytes(LogPath(), Crlf("Log opened"));
  Node node(LogPath());
  ASSERT_TRUE(node.ok());
  std::mt19937 random(26);
  int missed = 0;
  std::string firstMiss;
  for (int run = 0; run < 200; ++run) {
    char time[6];
    std::snprintf(time, sizeof time, "%02d:%02d", 10 + run / 60, run % 60);
    const std::string t = time;
    const std::string start = t + " JOHN SMITH [Node 1] connected at 14400 bps on " + kDay + "\r\n";
    // Where the line on disk ends when the run starts, and its rest.
    std::string before, rest;
    switch (run % 3) {
      case 0:
        before = start + t + " 45 minutes remaining.";
        rest = " DROPPING CARRIER\r\n";
        break;
      case 1:
        before = start + t + " DROPPING CARRIER, 45 minutes rem";
        rest = "aining.\r\n";
        break;
      default:
        before = t + " JOHN SMITH [Node 1] connected at 14400 b";
        rest = "ps on " + kDay + "\r\n" + t + " DROPPING CARRIER, 45 minutes remaining.\r\n";
        break;
    }
    node.Write(before);
    // Each run starts the notice afresh: its entries are that run's alone.
    std::filesystem::remove(dir_.file("USERS/USER1.BBS"));
    std::future<ProgramResult> running =
        std::async(std::launch::async, [&] { return RunProgram(LostlineBinary(), {}, dir_.path()); });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
    node.Write(rest);
    const ProgramResult r = running.get();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int entries = EntryCount(Notice());
    if (entries != run + 1 && missed++ == 0) {
      firstMiss = "run " + std::to_string(run) + ": " + std::to_string(entries) + " entries of " +
                  std::to_string(run + 1) + " drops";
    }
  }
  EXPECT_EQ(missed, 0) << firstMiss;
}

// A log the BBS has finished, its last line without a line end: the drop
// counts, and a run that can tell no other program has the log open takes
// the line at once. The check says what it found.
TEST_F(LiveLogTest, AFinishedLogWithoutAFinalLineEndStillGivesItsDrop) {
  WriteFileBytes(LogPath(), Crlf(StartLine("17:00", "JOHN SMITH", kDay)) + DropLine("17:05", 45));
  if (!ProvenFree()) GTEST_SKIP() << "this host cannot prove the log free of other programs";
  const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir_.path());
  EXPECT_NE(check.out.find(": 1 call, 1 dropped carrier\n  " + kTakenAtOnce + "\n"), std::string::npos) << check.out;
  EXPECT_NE(SourceFile("docs/host.md").find("`" + kTakenAtOnce + "`"), std::string::npos);
  // The check read the log as a run does, and the run waits no more.
  const ProgramResult r = RunProgram(FaultyBinary(), {"--counts", dir_.file("counts")}, dir_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Notice(), NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter + NoticeEntry("17:05", kDay) +
                          kNoticeTrailers);
  // One read gives the whole log; no read again for a line end to come.
  const long logReads = ReadCallCounts(dir_.file("counts")).at("read");
  const ProgramResult complete = [&] {
    WriteFileBytes(LogPath(), CrlfLines({StartLine("17:00", "JOHN SMITH", kDay), DropLine("17:05", 45)}));
    std::filesystem::remove(dir_.file("USERS/USER1.BBS"));
    return RunProgram(FaultyBinary(), {"--counts", dir_.file("counts")}, dir_.path());
  }();
  ASSERT_EQ(complete.exitCode, 0) << complete.err;
  EXPECT_EQ(logReads, ReadCallCounts(dir_.file("counts")).at("read"));
}

// A node holds the log and ends its last line while the check waits: the
// check counts the whole line, as a run would, and says what it waited for.
TEST_F(LiveLogTest, TheCheckWaitsForTheLineEndAsARunDoes) {
  WriteFileBytes(LogPath(), Crlf(StartLine("17:00", "JOHN SMITH", kDay)) + "17:05 45 minutes remaining.");
  Node node(LogPath());
  ASSERT_TRUE(node.ok());
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    node.Write(" DROPPING CARRIER\r\n");
  });
  const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir_.path());
  writer.join();
  EXPECT_NE(check.out.find(": 1 call, 1 dropped carrier\n"
                           "  last line: had no line end when read; another program has the log open: its end "
                           "came after "),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find(" s; a run waits for it the same way\n  17:05 " + kDay + "  JOHN SMITH: user 1"),
            std::string::npos)
      << check.out;
}

// A node holds the log and writes no more of its last line: the check, as
// a run, takes it as it stands once the log has not grown for the wait.
TEST_F(LiveLogTest, AHeldLogWhoseLineNeverEndsIsTakenAfterTheWait) {
  WriteFileBytes(LogPath(), Crlf(StartLine("17:00", "JOHN SMITH", kDay)) + DropLine("17:05", 45));
  Node node(LogPath());
  ASSERT_TRUE(node.ok());
  const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir_.path());
  EXPECT_NE(check.out.find(": 1 call, 1 dropped carrier\n  " + kTakenAfterTheWait + "\n"), std::string::npos)
      << check.out;
  EXPECT_NE(SourceFile("docs/usage.md").find("`" + kTakenAfterTheWait + "`"), std::string::npos);
  // The run's wait counted, not slept.
  const ProgramResult r = RunProgram(FaultyBinary(), {"--no-delay"}, dir_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(EntryCount(Notice()), 1);
}

// An account that may take no lease on the log cannot tell a finished log
// from one being written: it waits for the line end, then counts the line.
TEST_F(LiveLogTest, AnAccountThatCannotTellWaitsAndStillCountsTheLine) {
  const std::string setpriv = "/usr/bin/setpriv";
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  if (geteuid() != 0 || !std::filesystem::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv to run as nobody";
  std::vector<std::string> probe = asNobody;
  probe.push_back(LostlineBinary());
  probe.push_back("--version");
  if (RunProgram(setpriv, probe, dir_.path()).exitCode != 0) GTEST_SKIP() << "nobody cannot run the program here";
  WriteFileBytes(LogPath(), Crlf(StartLine("17:00", "JOHN SMITH", kDay)) + DropLine("17:05", 45));
  using std::filesystem::perms;
  // The board is root's; nobody may read and write it all.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    std::filesystem::permissions(entry.path(), perms::all);
  }
  std::filesystem::permissions(dir_.path(), perms::all);

  std::vector<std::string> check = asNobody;
  check.push_back(LostlineBinary());
  check.push_back("--check");
  const ProgramResult checked = RunProgram(setpriv, check, dir_.path());
  EXPECT_NE(checked.out.find(": 1 call, 1 dropped carrier\n"
                             "  last line: has no line end; this account cannot tell whether another program has "
                             "the log open: a run waits for the log to grow, as this check did (2.0 s), and then "
                             "takes it as it stands\n"),
            std::string::npos)
      << checked.out << checked.err;

  // The run's wait counted, not slept.
  std::vector<std::string> run = asNobody;
  run.push_back(FaultyBinary());
  run.push_back("--no-delay");
  const ProgramResult r = RunProgram(setpriv, run, dir_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(EntryCount(Notice()), 1);
}

}  // namespace
