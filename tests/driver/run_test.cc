// The run's start-up stops, seen from outside: the built program in a
// scratch directory, its console output and its exit code.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/run.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace {

class StartupStopTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlatformForTest(); }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(dir_.file(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  void WriteConfig(const std::string& logName) {
    WriteFile("lostline.cfg", "PAT SYSOP\r\nTHE LOST LINE\r\nUSERS\r\n" + logName + "\r\nDB\r\n");
  }
  ProgramResult Run() { return RunProgram(LostlineBinary(), {}, dir_.path()); }
  ScratchDir dir_;
};

TEST_F(StartupStopTest, NoConfigurationFileStopsWithItsMessage) {
  const ProgramResult r = Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Unable to open LOSTLINE.CFG\n");
  // The pointer to the check goes to standard error alone.
  EXPECT_EQ(r.err, kStopHint);
}

TEST_F(StartupStopTest, ALogThatCannotBeOpenedStopsWithTheFixedMessage) {
  std::filesystem::create_directory(dir_.file("LOGDIR"));
  WriteFile("ACTIVITY.LOG", "12:00 JOHN SMITH [Node 1] at 2400 bps on 06-14-91\r\n");
  // The pointer to the check names a directory on the way that is missing.
  const std::string missing = "lostline: the directory " + dir_.file("NODIR") +
                              " is missing; run 'lostline --check' to see why\n";
  const struct {
    const char* what;
    std::string logName;
    std::string err;
  } cases[] = {
      {"missing", "MISSING.LOG", kStopHint},
      {"a directory", "LOGDIR", kStopHint},
#ifndef _WIN32
      // Drive letters are real on Windows (run_e2e_test.cc).
      {"a drive letter", "C:ACTIVITY.LOG", kStopHint},
      {"a drive and a path", "C:\\ACTIVITY.LOG", kStopHint},
      {"a missing directory", "NODIR\\ACTIVITY.LOG", "lostline: the directory NODIR is missing; run 'lostline --check' to see why\n"},
      {"a missing directory, the path whole", dir_.file("NODIR") + "/LOGS/ACTIVITY.LOG", missing},
#endif
      {"an empty name", "", kStopHint},
  };
  for (const auto& c : cases) {
    WriteConfig(c.logName);
    const ProgramResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << c.what;
    // Nothing else: in particular no screen clear before the stop.
    EXPECT_EQ(r.out, "Unable to open ACTIVITY.xxx\n") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

#ifndef _WIN32
// A terminal of our own is POSIX's; the Windows console has its own test
// (tests/driver/win32/console_run_test.cc).

// Runs the program with its standard output on a terminal of our own and
// returns what reached the terminal.
// `term` is the TERM the program sees; null leaves it unset.
std::string RunOnTerminal(const std::string& workDir, int* exitCode,
                          const char* term = "xterm") {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "<no pty>";
  const std::string slaveName = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0 || chdir(workDir.c_str()) != 0) _exit(127);
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // the bytes as written, without line-end translation
    tcsetattr(slave, TCSANOW, &raw);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(slave, 1);
    dup2(null, 2);
    if (term) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    const std::string program = LostlineBinary();
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(master);
  return out;
}

TEST_F(StartupStopTest, OnATerminalTheEarlyStopsLeaveTheScreenAsItWas) {
  int exitCode = -1;
  EXPECT_EQ(RunOnTerminal(dir_.path(), &exitCode), "Unable to open LOSTLINE.CFG\r\n");
  EXPECT_EQ(exitCode, 0);

  WriteConfig("MISSING.LOG");
  EXPECT_EQ(RunOnTerminal(dir_.path(), &exitCode), "Unable to open ACTIVITY.xxx\r\n");
  EXPECT_EQ(exitCode, 0);
}

// A terminal that takes no control sequences gets the plain lines of a
// redirected output: the progress line, no screen clear, no colours.
TEST_F(StartupStopTest, ATerminalWithoutSequencesGetsPlainLines) {
  MakeBoard(dir_.path());
  FixtureDb db = BoardDb();
  db.users.push_back(FixtureUser{"JOHN SMITH"});
  const std::string progress = "Writeing   USERS\\USER1.BBS";
  const std::string plain = progress + std::string(49 - progress.size(), ' ') + "TO: JOHN SMITH\n";
  const struct {
    const char* what;
    const char* term;
    bool sequences;
  } cases[] = {
      {"TERM=dumb", "dumb", false},
      {"TERM unset", nullptr, false},
      {"TERM empty", "", false},
      {"TERM=xterm", "xterm", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFixtureDb(db, dir_.file("DB/allusers"));
    WriteFile("ACTIVITY.LOG", CrlfLines({StartLine("14:02", "JOHN SMITH", "21-DEC-26"),
                                         DropLine("14:31", 12)}));
    std::filesystem::remove(dir_.file("USERS/USER1.BBS"));
    int exitCode = -1;
    const std::string out = RunOnTerminal(dir_.path(), &exitCode, c.term);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.sequences) << out;
    if (!c.sequences) {
      EXPECT_EQ(out, plain);
    }
  }
}
#endif

}  // namespace
