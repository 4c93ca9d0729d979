// The screen model drawn on a Windows console through the console API, and
// Ctrl-Break switched off. A console is needed: without one (tests run with
// their output redirected) these tests are skipped; CI runs them once more
// on a terminal of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/win32/console_draw.h"
#include "tests/seam/controls.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace {

class ConsoleDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (buffer_ == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(buffer_, &info)) {
      GTEST_SKIP() << "no console";
    }
    SetConsoleTextAttribute(buffer_, 0x07);
    ASSERT_TRUE(ConsoleDrawStart(draw_, buffer_));
    ConsoleCaptureForTest(&out_, true);
  }
  void TearDown() override {
    ConsoleCaptureForTest(nullptr);
    if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
  }
  // What the model wrote so far, drawn; byte by byte when `split`, so that
  // every sequence and character arrives in pieces.
  void Draw(bool split = false) {
    if (split) {
      for (char c : out_) ConsoleDrawBytes(draw_, std::string(1, c));
    } else {
      ConsoleDrawBytes(draw_, out_);
    }
    out_.clear();
  }
  // Screen row `row` (1-based) as the console shows it.
  std::wstring ConsoleRow(int row) {
    std::wstring cells(kScreenCols, L'?');
    DWORD n = 0;
    const COORD at = {0, static_cast<SHORT>(draw_.Top + row - 1)};
    ReadConsoleOutputCharacterW(buffer_, cells.data(), kScreenCols, at, &n);
    cells.resize(n);
    return cells;
  }
  WORD AttrAt(int col, int row) {
    WORD attr = 0;
    DWORD n = 0;
    const COORD at = {static_cast<SHORT>(col - 1), static_cast<SHORT>(draw_.Top + row - 1)};
    ReadConsoleOutputAttribute(buffer_, &attr, 1, at, &n);
    return attr;
  }
  COORD Cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(buffer_, &info);
    return info.dwCursorPosition;
  }
  static std::wstring Glyphs(const std::string& cp437) {
    std::wstring w;
    for (char c : cp437) w.push_back(static_cast<wchar_t>(Cp437Glyph(static_cast<unsigned char>(c))));
    return w;
  }
  void ExpectScreenIsTheModel() {
    ConsoleFlush();  // brings the console's cursor to the model's
    Draw();
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_EQ(ConsoleRow(row), Glyphs(ConsoleRowForTest(row))) << "row " << row;
    }
    const COORD at = Cursor();
    EXPECT_EQ(at.X, ConsoleWhereX() - 1);
    EXPECT_EQ(at.Y, draw_.Top + ConsoleWhereY() - 1);
  }

  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  ConsoleDraw draw_;
  std::string out_;
};

TEST_F(ConsoleDrawTest, ClearMovesTextAndColoursLandInTheCells) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "in pieces" : "whole");
    ConsoleClearScreen();
    ConsoleGotoXY(50, 3);
    ConsoleWrite("X");
    ConsoleGotoXY(1, 5);
    ConsoleWrite("Writeing   C:\\BBS\\USER7.BBS");
    ConsoleGotoXY(50, 5);
    ConsoleWriteLine("TO: JOHN SMITH");
    ConsoleSetAttr(0x1E);
    ConsoleWriteLine("\xCD\xCD\xB0 \x01\x1A");  // box lines, shade, control glyphs
    ConsoleSetAttr(0x07);
    ConsoleWrite(std::string(80, 'w'));  // the whole row, then on at the next
    ConsoleWrite("next");
    Draw(split);
    ExpectScreenIsTheModel();
    EXPECT_EQ(ConsoleRow(6).substr(0, 6), L"\u2550\u2550\u2591 \u263A\u2192");
    EXPECT_EQ(AttrAt(1, 6), 0x1E);
    EXPECT_EQ(AttrAt(1, 7), 0x07);
    EXPECT_EQ(AttrAt(50, 3), 0x07);
  }
}

TEST_F(ConsoleDrawTest, TheLastRowScrollsOnlyTheScreensRows) {
  ConsoleClearScreen();
  for (int i = 1; i <= 30; ++i) ConsoleWriteLine("line " + std::to_string(i));
  Draw();
  ExpectScreenIsTheModel();
  EXPECT_EQ(ConsoleRow(24).substr(0, 7), L"line 30");
  EXPECT_EQ(ConsoleRow(1).substr(0, 7), L"line 7 ");
}

TEST_F(ConsoleDrawTest, BeforeTheFirstClearOutputFlowsFromTheCursor) {
  const COORD start = {0, 10};
  SetConsoleCursorPosition(buffer_, start);
  ConsoleWriteLine("Unable to open LOSTLINE.CFG");
  ConsoleGotoXY(10, ConsoleWhereY());
  ConsoleWrite("X");
  Draw();
  std::wstring cells(27, L' ');
  DWORD n = 0;
  ReadConsoleOutputCharacterW(buffer_, cells.data(), 27, start, &n);
  EXPECT_EQ(cells, L"Unable to open LOSTLINE.CFG");
  const COORD at = Cursor();
  EXPECT_EQ(at.Y, 11);
  EXPECT_EQ(at.X, 10);
  wchar_t x = 0;
  ReadConsoleOutputCharacterW(buffer_, &x, 1, COORD{9, 11}, &n);
  EXPECT_EQ(x, L'X');
}

TEST_F(ConsoleDrawTest, NormalColoursAreTheConsolesOwn) {
  SetConsoleTextAttribute(buffer_, 0x1F);
  ASSERT_TRUE(ConsoleDrawStart(draw_, buffer_));
  ConsoleSetAttr(0x4E);
  ConsoleWrite("a");
  ConsoleSetAttr(0x07);  // the start attribute: the console's colours
  ConsoleWrite("b");
  ConsoleClearScreen();
  Draw();
  EXPECT_EQ(AttrAt(1, 1), 0x1F);
  ConsoleWrite("c");
  Draw();
  EXPECT_EQ(AttrAt(1, 1), 0x1F);
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(buffer_, &info);
  EXPECT_EQ(info.wAttributes & 0xFF, 0x1F);
}

// Ctrl-Break reaches a program through its console's process group. Wine's
// console cannot send it, so there the test is skipped.
TEST(ConsoleBreakTest, BreakCheckOffIgnoresCtrlBreak) {
  ScratchDir dir;
  struct Case {
    const char* command;
    DWORD exitCode;
  } cases[] = {{"wait", STATUS_CONTROL_C_EXIT}, {"break-check-off", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DeleteFileA("ready");
    std::string line = "\"" + ChildBinary() + "\" " + c.command + " ready";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                               CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi));
    for (int i = 0; i < 500 && GetFileAttributesA("ready") == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId) != 0;
    if (!sent) TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!sent) GTEST_SKIP() << "this console cannot send Ctrl-Break";
    EXPECT_EQ(code, c.exitCode);
  }
}

}  // namespace
