#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/seam.h"

namespace {

constexpr uint8_t kNormalAttr = 0x07;

// Code page 437 as Unicode. The control bytes have glyphs on the screen, so
// they are shown as such; NUL shows as a blank.
constexpr char16_t kCp437[256] = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~',
    u'\u2302',
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

void AppendGlyph(std::string& out, unsigned char b) {
  const unsigned cp = kCp437[b];
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
  } else if (!gScreen.outputLost &&
             std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    gScreen.outputLost = true;
  }
}

void FlushOut() {
  if (gScreen.sink || gScreen.outputLost) return;
  if (std::fflush(stdout) != 0) gScreen.outputLost = true;
}

// A standard descriptor that was closed when the program started would be
// handed out again by the first open, and screen lines would then go into
// that file. /dev/null takes its place.
void KeepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// Plain form: the row as the screen shows it, up to the last column
// written; blanks never written are left off, text written (trailing
// spaces of a message included) is shown whole.
void EmitRow(int row) {
  const unsigned char* cells = gScreen.cells[row - 1];
  const int end = gScreen.written[row - 1];
  std::string out;
  for (int i = 0; i < end; ++i) AppendGlyph(out, cells[i]);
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
    AppendGlyph(glyph, b);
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
  KeepStandardDescriptorsOpen();
  // A reader that has gone (lostline | head -1) must not end the run: the
  // failed write is dropped instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::string* sink = nullptr;
  bool terminal = isatty(STDOUT_FILENO) == 1;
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

void ConsoleBreakCheckOff() { std::signal(SIGINT, SIG_IGN); }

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
  for (char c : text) AppendGlyph(out, static_cast<unsigned char>(c));
  return out;
}
