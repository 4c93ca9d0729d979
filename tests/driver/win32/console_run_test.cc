// The program's screen on a Windows console, seen from outside (an output
// nobody can write to is run_e2e_test's, on both hosts). A console is
// needed: without one these tests are skipped (CI runs them once more on a
// terminal of their own).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/support/expected_notice.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

// Runs lostline in `dir` with `out` as its standard output; its exit code.
DWORD RunWithOutput(const std::string& dir, HANDLE out) {
  // The child is started with handle inheritance on, but it receives just the handles that were
  // opened as inheritable. Without TRUE here the NUL handle given as its input and error would
  // mean nothing in the new process.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr);
  std::string line = "\"" + LostlineBinary() + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = out;
  si.hStdError = null;
  PROCESS_INFORMATION pi = {};
  // This value stays when CreateProcessA fails, so a program that could not be started fails the
  // caller's comparison with 0 instead of passing as a good run.
  DWORD code = 0xFFFFFFFF;
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si,
                     &pi)) {
    // A program still running after 30 seconds is ended, so a hang becomes a failed exit code and
    // not a test that blocks the whole suite.
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(null);
  return code;
}

class ConsoleRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlatformForTest(); }
  void TearDown() override {
    if (console_ != INVALID_HANDLE_VALUE) {
      // The colour belongs to the console and outlives the handle, so what the second test sets to
      // 0x1F would otherwise stay for whatever runs next on this terminal.
      SetConsoleTextAttribute(console_, 0x07);
      CloseHandle(console_);
    }
  }
  // One dropped carrier of a caller the database knows.
  void WriteBoard() {
    std::filesystem::create_directory(dir_.file("USERS"));
    std::filesystem::create_directory(dir_.file("DB"));
    WriteFileBytes(dir_.file("lostline.cfg"), Crlf("PAT SYSOP") + Crlf("THE LOST LINE") +
                                                  Crlf("USERS") + Crlf("ACTIVITY.LOG") + Crlf("DB"));
    WriteFileBytes(dir_.file("ACTIVITY.LOG"),
                   Crlf("14:02 JOHN SMITH [Node 1] connected at 14400 bps on 21-DEC-26") +
                       Crlf("14:31 DROPPING CARRIER, 12 minutes remaining."));
    FixtureDb db;
    db.recLen = 64;
    db.users = {FixtureUser{"JOHN SMITH"}};  // record 1
    WriteFixtureDb(db, dir_.file("DB/allusers"));
  }
  bool OpenConsole() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // CONOUT$ names the console's active screen buffer even when the test's own standard output is
    // redirected. The open fails when the process has no console, and the tests then skip.
    console_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    return console_ != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(console_, &info);
  }
  CONSOLE_SCREEN_BUFFER_INFO Info() {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    GetConsoleScreenBufferInfo(console_, &info);
    return info;
  }
  std::wstring Row(SHORT y, DWORD width = 40) {
    // The cells are cut to the number really read. A failed read leaves n at 0 and gives an empty
    // row, which matches no expected text.
    std::wstring cells(width, L'?');
    DWORD n = 0;
    ReadConsoleOutputCharacterW(console_, cells.data(), width, COORD{0, y}, &n);
    cells.resize(n);
    return cells;
  }
  bool NoticeWritten() {
    return ReadFileBytes(dir_.file("USERS/USER1.BBS")).find(NoticeEntry("14:31", "21-DEC-26")) !=
           std::string::npos;
  }

  ScratchDir dir_;
  HANDLE console_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleRunTest, OnAConsoleTheEarlyStopsLeaveTheScreenAsItWas) {
  if (!OpenConsole()) GTEST_SKIP() << "no console";
  DWORD n = 0;
  WriteConsoleW(console_, L"MARKER\r\n", 8, &n, nullptr);
  EXPECT_EQ(RunWithOutput(dir_.path(), console_), 0u);
  const SHORT y = Info().dwCursorPosition.Y;
  EXPECT_EQ(Info().dwCursorPosition.X, 0);
  // The two rows above the cursor are read next: the message at y - 1 and the marker at y - 2.
  // With y below 2 the marker's row would be negative, so the test stops here.
  ASSERT_GE(y, 2);
  EXPECT_EQ(Row(y - 2, 6), L"MARKER");
  EXPECT_EQ(Row(y - 1, 27), L"Unable to open LOSTLINE.CFG");
}

TEST_F(ConsoleRunTest, OnAConsoleARunEndsWithAClearedScreenInTheConsolesColours) {
  if (!OpenConsole()) GTEST_SKIP() << "no console";
  WriteBoard();
  DWORD n = 0;
  WriteConsoleW(console_, L"MARKER\r\n", 8, &n, nullptr);
  // The colour is changed after the marker and before the run. Finding 0x1F in the cleared cells
  // then shows that the program took the console's current colour rather than a fixed one.
  SetConsoleTextAttribute(console_, 0x1F);
  EXPECT_EQ(RunWithOutput(dir_.path(), console_), 0u);
  EXPECT_TRUE(NoticeWritten());
  const CONSOLE_SCREEN_BUFFER_INFO info = Info();
  EXPECT_EQ(info.wAttributes & 0xFF, 0x1F);
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, info.srWindow.Top);
  for (SHORT y = info.srWindow.Top; y <= info.srWindow.Bottom; ++y) {
    EXPECT_EQ(Row(y, 80), std::wstring(80, L' ')) << "row " << y;
    WORD attr = 0;
    ReadConsoleOutputAttribute(console_, &attr, 1, COORD{0, y}, &n);
    EXPECT_EQ(attr, 0x1F) << "row " << y;
  }
}

}  // namespace
