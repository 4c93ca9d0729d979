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
  unsigned char cells[kScreenRows][kScreenCols];
  // Per row, the rightmost column written since the row was last blank.
  int written[kScreenRows];
  int x = 1;  // cursor, 1-based
  int y = 1;
  uint8_t attr = kNormalAttr;
  bool terminal = false;
  std::string* sink = nullptr;
  // Standard output failed once (a reader that went away, a full device):
  // the rest of the run's screen output is dropped, and nothing else changes.
  bool outputLost = false;
  // Plain form: the row holding text not yet written out, or 0.
  int pendingRow = 0;
  // Terminal form. Until the first clear, the screen's position on the
  // terminal is unknown, so output flows from where the terminal's cursor
  // was and moves are relative; after it row 1 is the terminal's top row.
  bool anchored = false;
  int termX = 1;  // where the terminal's cursor stands, in screen terms;
  int termY = 1;  // termX 81 after the last column was written
};

Screen gScreen;

void BlankScreen(Screen& s) {
  std::memset(s.cells, ' ', sizeof s.cells);
  std::fill(std::begin(s.written), std::end(s.written), 0);
  s.x = 1;
  s.y = 1;
  s.pendingRow = 0;
}

struct ScreenInit {
  ScreenInit() { BlankScreen(gScreen); }
} gScreenInit;

void Emit(const std::string& bytes) {
  if (gScreen.sink) {
    *gScreen.sink += bytes;
  } else if (!gScreen.outputLost && !HostConsoleWrite(bytes)) {
    gScreen.outputLost = true;
  }
}

void FlushOut() {
  if (gScreen.sink || gScreen.outputLost) return;
  if (!HostConsoleFlush()) gScreen.outputLost = true;
}

// Plain form: the row as the screen shows it, up to the last column
// written; blanks never written are left off, text written (trailing
// spaces of a message included) is shown whole.
void EmitRow(int row) {
  const unsigned char* cells = gScreen.cells[row - 1];
  const int end = gScreen.written[row - 1];
  std::string out;
  for (int i = 0; i < end; ++i) Cp437AppendUtf8(out, cells[i]);
  out += '\n';
  Emit(out);
}

void EmitPendingRow() {
  if (gScreen.pendingRow != 0) {
    EmitRow(gScreen.pendingRow);
    gScreen.pendingRow = 0;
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
  if (s.termX == s.x && s.termY == s.y) return;
  std::string out;
  if (s.anchored) {
    out = "\x1b[" + std::to_string(s.y) + ";" + std::to_string(s.x) + "H";
  } else {
    out = "\r";
    if (s.y > s.termY) out += "\x1b[" + std::to_string(s.y - s.termY) + "B";
    if (s.y < s.termY) out += "\x1b[" + std::to_string(s.termY - s.y) + "A";
    if (s.x > 1) out += "\x1b[" + std::to_string(s.x - 1) + "C";
  }
  Emit(out);
  s.termX = s.x;
  s.termY = s.y;
}

// The cursor goes to column 1 of the next row; on the last row the screen
// scrolls up by one.
void NextRow() {
  Screen& s = gScreen;
  if (s.terminal) TermSync();
  const bool scroll = s.y == kScreenRows;
  if (scroll) {
    std::memmove(s.cells[0], s.cells[1], sizeof s.cells - sizeof s.cells[0]);
    std::memset(s.cells[kScreenRows - 1], ' ', kScreenCols);
    std::copy(std::begin(s.written) + 1, std::end(s.written), std::begin(s.written));
    s.written[kScreenRows - 1] = 0;
  } else {
    ++s.y;
  }
  s.x = 1;
  if (!s.terminal) return;
  if (scroll && s.anchored) {
    // Scroll only the 25 rows of the screen, whatever the terminal's height;
    // setting and resetting the margins homes the cursor.
    Emit("\x1b[1;25r\x1b[S\x1b[r");
    s.termX = 1;
    s.termY = 1;
  } else {
    Emit("\r\n");
    s.termX = 1;
    s.termY = s.y;
  }
}

void LineEnd() {
  if (!gScreen.terminal) {
    EmitRow(gScreen.y);
    gScreen.pendingRow = 0;
  }
  NextRow();
}

void PutChar(unsigned char b) {
  Screen& s = gScreen;
  s.cells[s.y - 1][s.x - 1] = b;
  s.written[s.y - 1] = std::max(s.written[s.y - 1], s.x);
  if (s.terminal) {
    TermSync();
    std::string glyph;
    Cp437AppendUtf8(glyph, b);
    Emit(glyph);
    ++s.termX;
  } else {
    s.pendingRow = s.y;
  }
  if (++s.x > kScreenCols) LineEnd();
}

// A fresh screen with the cursor at the top left.
void StartScreen(std::string* sink, bool terminal) {
  gScreen = Screen{};
  BlankScreen(gScreen);
  gScreen.sink = sink;
  gScreen.terminal = terminal;
}

}  // namespace

void ConsoleInit() {
  std::string* sink = nullptr;
  bool terminal = HostConsoleStart();
  SeamConsoleOutput(&sink, &terminal);
  StartScreen(sink, terminal);
  SeamConsoleScreen(&gScreen.cells[0][0]);
}

void ConsoleWrite(const std::string& text) {
  for (char c : text) PutChar(static_cast<unsigned char>(c));
  if (gScreen.terminal) FlushOut();
}

void ConsoleWriteLine(const std::string& text) {
  for (char c : text) PutChar(static_cast<unsigned char>(c));
  LineEnd();
  FlushOut();
}

int ConsoleWhereX() { return gScreen.x; }
int ConsoleWhereY() { return gScreen.y; }

void ConsoleGotoXY(int col, int row) {
  col = std::clamp(col, 1, kScreenCols);
  row = std::clamp(row, 1, kScreenRows);
  // Text left on a row the cursor leaves is written out as the row shows it.
  if (!gScreen.terminal && row != gScreen.y) EmitPendingRow();
  gScreen.x = col;
  gScreen.y = row;
}

void ConsoleClearScreen() {
  if (gScreen.terminal) {
    Emit("\x1b[2J\x1b[H");
    gScreen.anchored = true;
    gScreen.termX = 1;
    gScreen.termY = 1;
    FlushOut();
  } else {
    EmitPendingRow();
  }
  BlankScreen(gScreen);
}

uint8_t ConsoleGetAttr() { return gScreen.attr; }

void ConsoleSetAttr(uint8_t attr) {
  gScreen.attr = attr;
  if (gScreen.terminal) Emit(AttrSequence(attr));
}

void ConsoleBreakCheckOff() { HostConsoleIgnoreBreak(); }

void ConsoleFlush() {
  if (gScreen.terminal) {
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
