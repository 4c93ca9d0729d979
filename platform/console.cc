#include "platform/console.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/cp437.h"
#include "platform/host_console.h"
#include "platform/seam.h"

namespace {

constexpr uint8_t kNormalAttr = 0x07;

struct Screen {
  unsigned char Cells[kScreenRows][kScreenCols];
  // Per row, the rightmost column written since the row was last blank.
  int Written[kScreenRows];
  int X = 1;  // cursor, 1-based
  int Y = 1;
  uint8_t Attr = kNormalAttr;
  bool Terminal = false;
  std::string* Sink = nullptr;
  // Standard output failed once (a reader that went away, a full device):
  // the rest of the run's screen output is dropped, and nothing else changes.
  bool OutputLost = false;
  // Plain form: the row holding text not yet written out, or 0.
  int PendingRow = 0;
  // Terminal form. Until the first clear, the screen's position on the
  // terminal is unknown, so output flows from where the terminal's cursor
  // was and moves are relative; after it row 1 is the terminal's top row.
  bool Anchored = false;
  int TermX = 1;  // where the terminal's cursor stands, in screen terms;
  int TermY = 1;  // TermX 81 after the last column was written
};

Screen gScreen;

void BlankScreen(Screen& s) {
  std::memset(s.Cells, ' ', sizeof s.Cells);
  std::fill(std::begin(s.Written), std::end(s.Written), 0);
  s.X = 1;
  s.Y = 1;
  s.PendingRow = 0;
}

struct ScreenInit {
  ScreenInit() { BlankScreen(gScreen); }
} gScreenInit;

void Emit(const std::string& bytes) {
  if (gScreen.Sink) {
    *gScreen.Sink += bytes;
  } else if (!gScreen.OutputLost && !HostConsoleWrite(bytes)) {
    gScreen.OutputLost = true;
  }
}

void FlushOut() {
  if (gScreen.Sink || gScreen.OutputLost) return;
  if (!HostConsoleFlush()) gScreen.OutputLost = true;
}

// Plain form: the row as the screen shows it, up to the last column
// written; blanks never written are left off, text written (trailing
// spaces of a message included) is shown whole.
void EmitRow(int row) {
  const unsigned char* cells = gScreen.Cells[row - 1];
  const int end = gScreen.Written[row - 1];
  std::string out;
  for (int i = 0; i < end; ++i) Cp437AppendUtf8(out, cells[i]);
  out += '\n';
  Emit(out);
}

void EmitPendingRow() {
  if (gScreen.PendingRow != 0) {
    EmitRow(gScreen.PendingRow);
    gScreen.PendingRow = 0;
  }
}

std::string AttrSequence(uint8_t attr) {
  if (attr == kNormalAttr) return "\x1b[0m";
  // The screen's colour order (blue, green, red bits) against the terminal's
  // (red, green, blue bits).
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = kAnsi[attr & 7] + ((attr & 0x08) ? 90 : 30);
  const int bg = kAnsi[(attr >> 4) & 7] + 40;
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

// Terminal form: brings the terminal's cursor to the screen's cursor.
void TermSync() {
  Screen& s = gScreen;
  if (s.TermX == s.X && s.TermY == s.Y) return;
  std::string out;
  if (s.Anchored) {
    out = "\x1b[" + std::to_string(s.Y) + ";" + std::to_string(s.X) + "H";
  } else {
    out = "\r";
    if (s.Y > s.TermY) out += "\x1b[" + std::to_string(s.Y - s.TermY) + "B";
    if (s.Y < s.TermY) out += "\x1b[" + std::to_string(s.TermY - s.Y) + "A";
    if (s.X > 1) out += "\x1b[" + std::to_string(s.X - 1) + "C";
  }
  Emit(out);
  s.TermX = s.X;
  s.TermY = s.Y;
}

// The cursor goes to column 1 of the next row; on the last row the screen
// scrolls up by one.
void NextRow() {
  Screen& s = gScreen;
  if (s.Terminal) TermSync();
  const bool scroll = s.Y == kScreenRows;
  if (scroll) {
    std::memmove(s.Cells[0], s.Cells[1], sizeof s.Cells - sizeof s.Cells[0]);
    std::memset(s.Cells[kScreenRows - 1], ' ', kScreenCols);
    std::copy(std::begin(s.Written) + 1, std::end(s.Written), std::begin(s.Written));
    s.Written[kScreenRows - 1] = 0;
  } else {
    ++s.Y;
  }
  s.X = 1;
  if (!s.Terminal) return;
  if (scroll && s.Anchored) {
    // Scroll only the 25 rows of the screen, whatever the terminal's height;
    // setting and resetting the margins homes the cursor.
    Emit("\x1b[1;25r\x1b[S\x1b[r");
    s.TermX = 1;
    s.TermY = 1;
  } else {
    Emit("\r\n");
    s.TermX = 1;
    s.TermY = s.Y;
  }
}

void LineEnd() {
  if (!gScreen.Terminal) {
    EmitRow(gScreen.Y);
    gScreen.PendingRow = 0;
  }
  NextRow();
}

void PutChar(unsigned char b) {
  Screen& s = gScreen;
  s.Cells[s.Y - 1][s.X - 1] = b;
  s.Written[s.Y - 1] = std::max(s.Written[s.Y - 1], s.X);
  if (s.Terminal) {
    TermSync();
    std::string glyph;
    Cp437AppendUtf8(glyph, b);
    Emit(glyph);
    ++s.TermX;
  } else {
    s.PendingRow = s.Y;
  }
  if (++s.X > kScreenCols) LineEnd();
}

// A fresh screen with the cursor at the top left.
void StartScreen(std::string* sink, bool terminal) {
  gScreen = Screen{};
  BlankScreen(gScreen);
  gScreen.Sink = sink;
  gScreen.Terminal = terminal;
}

}  // namespace

void ConsoleInit() {
  std::string* sink = nullptr;
  bool terminal = HostConsoleStart();
  SeamConsoleOutput(&sink, &terminal);
  StartScreen(sink, terminal);
  SeamConsoleScreen(&gScreen.Cells[0][0]);
}

void ConsoleWrite(const std::string& text) {
  for (char c : text) PutChar(static_cast<unsigned char>(c));
  if (gScreen.Terminal) FlushOut();
}

void ConsoleWriteLine(const std::string& text) {
  for (char c : text) PutChar(static_cast<unsigned char>(c));
  LineEnd();
  FlushOut();
}

int ConsoleWhereX() { return gScreen.X; }
int ConsoleWhereY() { return gScreen.Y; }

void ConsoleGotoXY(int col, int row) {
  col = std::clamp(col, 1, kScreenCols);
  row = std::clamp(row, 1, kScreenRows);
  // Text left on a row the cursor leaves is written out as the row shows it.
  if (!gScreen.Terminal && row != gScreen.Y) EmitPendingRow();
  gScreen.X = col;
  gScreen.Y = row;
}

void ConsoleClearScreen() {
  if (gScreen.Terminal) {
    Emit("\x1b[2J\x1b[H");
    gScreen.Anchored = true;
    gScreen.TermX = 1;
    gScreen.TermY = 1;
    FlushOut();
  } else {
    EmitPendingRow();
  }
  BlankScreen(gScreen);
}

uint8_t ConsoleGetAttr() { return gScreen.Attr; }

void ConsoleSetAttr(uint8_t attr) {
  gScreen.Attr = attr;
  if (gScreen.Terminal) Emit(AttrSequence(attr));
}

void ConsoleBreakCheckOff() { HostConsoleIgnoreBreak(); }

void ConsoleFlush() {
  if (gScreen.Terminal) {
    TermSync();
  } else {
    EmitPendingRow();
  }
  FlushOut();
}

std::string ConsoleGlyphs(const std::string& text) {
  std::string out;
  for (char c : text) Cp437AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}
