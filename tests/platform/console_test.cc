// The console screen: plain lines when redirected, terminal sequences on a
// terminal, and no raw control byte from a caller's text in either.
#include "platform/console.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/seam/controls.h"
#include "tests/support/test_env.h"

namespace {

// Drives the console with its output captured in a string, and compares the bytes sent with the
// cursor, attribute and rows the console keeps. The fixture captures in plain form; a test for
// terminal output calls Terminal() before it writes. In plain form a row comes out when it is
// ended or wraps, so an unfinished one needs ConsoleFlush before it can be compared. Several tests
// empty out_ between steps to see the bytes of one step alone. The code page 437 conversion is
// also held against the host's own converter.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ConsoleCaptureForTest(&out_); }
  // The console was given a pointer to out_, so it must let go of it before the fixture is
  // destroyed.
  void TearDown() override { ConsoleCaptureForTest(nullptr); }
  void Terminal() { ConsoleCaptureForTest(&out_, true); }
  std::string out_;
};

// Every ESC of terminal output must start one of the console's own
// sequences: CSI, parameters, one final letter of those it uses.
bool OnlyOwnSequences(const std::string& out, std::string* bad) {
  const std::string finals = "ABCHJmrS";
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Unsigned, so that the bytes of UTF-8 glyphs, 0x80 and up, do not turn negative and count as
    // control bytes below.
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == '\r' || c == '\n') continue;
    if (c == 0x1B) {
      std::size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') {
        *bad = "bare ESC at " + std::to_string(i);
        return false;
      }
      ++j;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';')) ++j;
      // A sequence cut off by the end of the output is refused here as well as one with a foreign
      // final letter.
      if (j >= out.size() || finals.find(out[j]) == std::string::npos) {
        *bad = "unknown sequence at " + std::to_string(i);
        return false;
      }
      // Continues after the final letter: for ESC[3;50H, j has passed "3;50" and stands on the H.
      i = j;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      *bad = "raw control byte " + std::to_string(c);
      return false;
    }
  }
  return true;
}

TEST_F(ConsoleTest, ProgressLinePutsTheNameAtColumn50) {
  struct Case {
    std::string path;
    std::string line;
  };
  const std::string shortPath = "C:\\BBS\\USER7.BBS";
  const std::string longPath = "C:\\BOARD\\USERS\\DISPLAY\\FILES\\OF\\BOARD\\USER123.BBS";
  // The label takes 11 columns and this path 49, so the text reaches column 60. The 14 characters
  // of "TO: JOHN SMITH" then cover columns 50 to 63, and only the first 49 columns of the label
  // and path remain.
  const std::string longShown = ("Writeing   " + longPath).substr(0, 49);
  const Case cases[] = {
      {shortPath, "Writeing   " + shortPath + std::string(49 - 11 - shortPath.size(), ' ') +
                      "TO: JOHN SMITH\n"},
      {longPath, longShown + "TO: JOHN SMITH\n"},
  };
  for (const Case& c : cases) {
    // Capturing anew puts the cursor back in row 1; otherwise the second case would end in row 3
    // instead of 2.
    ConsoleCaptureForTest(&out_);
    out_.clear();
    ConsoleGotoXY(1, ConsoleWhereY());
    ConsoleWrite("Writeing   " + c.path);
    ConsoleGotoXY(50, ConsoleWhereY());
    ConsoleWrite("TO: JOHN SMITH");
    ConsoleWriteLine();
    EXPECT_EQ(out_, c.line);
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 2);
  }
}

TEST_F(ConsoleTest, PlainLinesKeepWrittenSpacesOnly) {
  ConsoleWriteLine("Files could not be opened. Program aborting. ");
  ConsoleWriteLine();
  ConsoleWriteLine("  ");
  // The nine columns skipped come out as spaces, because something is written after them.
  ConsoleGotoXY(10, ConsoleWhereY());
  ConsoleWriteLine("x");
  EXPECT_EQ(out_, "Files could not be opened. Program aborting. \n\n  \n         x\n");
}

TEST_F(ConsoleTest, ControlBytesShowAsGlyphsInPlainForm) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The literal is split so that the C is not read as another hex digit. CR and LF show as glyphs
  // too; the one line end comes from ConsoleWriteLine.
  ConsoleWriteLine(std::string("A\x1b[2JB\x07\x08\x00" "C\x7F\x01\x1A\x0D\x0A", 15));
  EXPECT_EQ(out_, "A\u2190[2JB\u2022\u25D8 C\u2302\u263A\u2192\u266A\u25D9\n");
}

TEST_F(ConsoleTest, ControlBytesNeverReachTheTerminalRaw) {
  Terminal();
  ConsoleClearScreen();
  ConsoleWriteLine("EVIL\x1b]0;title\x07\x1b[31mRED\x08\x08\x1b" "c");
  ConsoleFlush();
  std::string bad;
  EXPECT_TRUE(OnlyOwnSequences(out_, &bad)) << bad;
  // OnlyOwnSequences would accept a raw ESC[31m, since the console uses the final letter m itself.
  // This check proves that the caller's ESC came out as an arrow.
  EXPECT_NE(out_.find("EVIL\u2190]0;title\u2022\u2190[31mRED\u25D8\u25D8\u2190c"),
            std::string::npos);
}

TEST_F(ConsoleTest, HighBytesAreCodePage437) {
  ConsoleWriteLine("\x80\xCD\xCD\xB0\xE1\xFF.");
  EXPECT_EQ(out_, "\u00C7\u2550\u2550\u2591\u00DF\u00A0.\n");
}

// The host's own converter as an independent table; empty when it has none.
#ifdef _WIN32
std::string HostCp437ToUtf8(const ScratchDir&, const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  // The first call only measures: with no output buffer it returns the number of wide characters
  // needed, or 0 when it fails.
  const int n = MultiByteToWideChar(437, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::string();
  std::wstring wide(static_cast<std::size_t>(n), L' ');
  MultiByteToWideChar(437, 0, bytes.data(), size, wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(m), ' ');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, text.data(), m, nullptr, nullptr);
  return text;
}
#else
std::string HostCp437ToUtf8(const ScratchDir& dir, const std::string& bytes) {
  {
    // The stream closes at the end of this block, so the bytes are in the file before iconv reads
    // it.
    std::ofstream f(dir.file("cp437.bin"), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  // A pipe opened with "r" carries only the output, so the input has to go through a file.
  FILE* p = popen(("iconv -f CP437 -t UTF-8 '" + dir.file("cp437.bin") + "' 2>/dev/null").c_str(),
                  "r");
  if (p == nullptr) return std::string();
  std::string text;
  char buf[1024];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // A failed iconv may have written part of the text; returning nothing makes the test skip rather
  // than compare half a table.
  return pclose(p) == 0 ? text : std::string();
}
#endif

TEST_F(ConsoleTest, HighHalfMatchesTheHostConverter) {
  ScratchDir dir;
  std::string first, second;  // two rows of 64, so nothing wraps
  for (int b = 0x80; b < 0xC0; ++b) first += static_cast<char>(b);
  // An int counter can pass 0xFF and end the loop; an unsigned char would wrap to 0.
  for (int b = 0xC0; b <= 0xFF; ++b) second += static_cast<char>(b);
  const std::string a = HostCp437ToUtf8(dir, first);
  const std::string b = HostCp437ToUtf8(dir, second);
  if (a.empty() || b.empty()) GTEST_SKIP() << "no CP437 converter on this host";
  ConsoleWriteLine(first);
  ConsoleWriteLine(second);
  EXPECT_EQ(out_, a + "\n" + b + "\n");
}

TEST_F(ConsoleTest, WritingPastColumn80WrapsAndTheLastRowScrolls) {
  ConsoleWrite(std::string(80, 'a') + "bcd");
  // The wrap completes row 1 and sends it, while "bcd" waits in row 2 for the flush.
  EXPECT_EQ(out_, std::string(80, 'a') + "\n");
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 2);
  ConsoleFlush();
  EXPECT_EQ(out_, std::string(80, 'a') + "\nbcd\n");

  ConsoleCaptureForTest(&out_);
  for (int i = 1; i <= 30; ++i) ConsoleWriteLine("line " + std::to_string(i));
  EXPECT_EQ(ConsoleWhereY(), kScreenRows);
  EXPECT_EQ(ConsoleRowForTest(24).substr(0, 8), "line 30 ");
  EXPECT_EQ(ConsoleRowForTest(1).substr(0, 7), "line 7 ");
  EXPECT_EQ(ConsoleRowForTest(25), std::string(80, ' '));
}

TEST_F(ConsoleTest, GotoXYStaysOnTheScreen) {
  const struct {
    int col, row, x, y;
  } cases[] = {{0, 0, 1, 1}, {81, 26, 80, 25}, {-5, 99, 1, 25}, {40, 12, 40, 12}};
  // Column and row are limited separately: (-5, 99) becomes (1, 25).
  for (const auto& c : cases) {
    ConsoleGotoXY(c.col, c.row);
    EXPECT_EQ(ConsoleWhereX(), c.x);
    EXPECT_EQ(ConsoleWhereY(), c.y);
  }
}

TEST_F(ConsoleTest, PlainFormWritesNoSequenceAtAll) {
  ConsoleSetAttr(0x1E);
  ConsoleClearScreen();
  ConsoleWriteLine("hello");
  ConsoleSetAttr(0x07);
  ConsoleClearScreen();
  ConsoleFlush();
  EXPECT_EQ(out_, "hello\n");
}

TEST_F(ConsoleTest, TerminalFormClearsMovesAndColours) {
  Terminal();
  EXPECT_EQ(ConsoleGetAttr(), 0x07);
  ConsoleWriteLine("before");  // before the first clear: flowing text
  EXPECT_EQ(out_, "before\r\n");
  out_.clear();
  ConsoleGotoXY(10, ConsoleWhereY());  // moves stay relative to the start
  ConsoleWrite("X");
  ConsoleWriteLine();
  // Column 10 is reached by a carriage return and nine steps right, with no row number.
  EXPECT_EQ(out_, "\r\x1b[9CX\r\n");
  out_.clear();

  ConsoleClearScreen();
  EXPECT_EQ(out_, "\x1b[2J\x1b[H");
  out_.clear();
  ConsoleGotoXY(50, 3);
  ConsoleWrite("X");
  // The sequence names the row first, while ConsoleGotoXY takes the column first.
  EXPECT_EQ(out_, "\x1b[3;50HX");
  out_.clear();

  ConsoleSetAttr(0x1E);  // yellow on blue
  // The low digit E is bright yellow, 93, and the high digit 1 is blue, 44: the attribute numbers
  // its colours in another order than the terminal. The leading 0 drops the earlier colours first.
  EXPECT_EQ(out_, "\x1b[0;93;44m");
  EXPECT_EQ(ConsoleGetAttr(), 0x1E);
  out_.clear();
  ConsoleSetAttr(0x04);  // red on black
  EXPECT_EQ(out_, "\x1b[0;31;40m");
  out_.clear();
  ConsoleSetAttr(0x07);  // the start attribute: the terminal's normal colours
  EXPECT_EQ(out_, "\x1b[0m");
}

TEST_F(ConsoleTest, TerminalScrollKeepsToTheScreensRows) {
  Terminal();
  ConsoleClearScreen();
  ConsoleGotoXY(1, kScreenRows);
  // The move to the last row is sent only with the next text, so emptying out_ here does not lose
  // it.
  out_.clear();
  ConsoleWriteLine("bottom");
  // The scroll region is set to rows 1 to 25, moved up by one and released, so that rows below 25
  // on a taller terminal stay put.
  EXPECT_EQ(out_, "\x1b[25;1Hbottom\x1b[1;25r\x1b[S\x1b[r");
  EXPECT_EQ(ConsoleRowForTest(24).substr(0, 7), "bottom ");
  out_.clear();
  ConsoleWrite("next");
  // Setting or releasing a scroll region moves the terminal's cursor, so the position must be sent
  // again before the text.
  EXPECT_EQ(out_, "\x1b[25;1Hnext");
}

#ifndef _WIN32
// Windows: tests/platform/win32/console_host_test.cc.
TEST_F(ConsoleTest, BreakCheckOffIgnoresInterrupts) {
  ConsoleBreakCheckOff();
  struct sigaction now {};
  // With no new action given, sigaction only reads the current one.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_EQ(std::raise(SIGINT), 0);  // still here
  // The setting holds for the whole process, so the default is put back for the tests that follow.
  std::signal(SIGINT, SIG_DFL);
}
#endif

}  // namespace
