// The text console: a model of an 80x25 screen with a cursor and a text
// attribute. On a terminal the model is shown with ANSI sequences (a Windows
// console draws them with its own functions); otherwise (a redirected
// output, a terminal that takes no sequences) each finished line
// is written to standard output as plain text, as its screen row shows it
// up to the last column written. Text is code page 437 and shown as UTF-8; control
// bytes are shown as their glyphs and never reach the terminal raw.
#pragma once
#include <cstdint>
#include <string>

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

// Start-up step: picks terminal or plain output from standard output.
void ConsoleInit();
// Writes text at the cursor, wrapping at column 80 and scrolling at row 25.
void ConsoleWrite(const std::string& text);
// Ends the line: the cursor goes to column 1 of the next row.
void ConsoleWriteLine(const std::string& text = "");
int ConsoleWhereX();  // 1-based column
int ConsoleWhereY();  // 1-based row
void ConsoleGotoXY(int col, int row);
void ConsoleClearScreen();
uint8_t ConsoleGetAttr();  // 0x07 at start: a host cannot report it
void ConsoleSetAttr(uint8_t attr);
// Ctrl-Break checking off: SIGINT (on Windows Ctrl-C and Ctrl-Break) is
// ignored from here on.
void ConsoleBreakCheckOff();
// Writes out whatever is pending (a line not yet ended in plain mode).
void ConsoleFlush();
// A text as the screen shows it, in UTF-8: control bytes become their
// glyphs, so nothing of it can act on a terminal.
std::string ConsoleGlyphs(const std::string& text);

