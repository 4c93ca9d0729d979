/*
 * Turns a stream of UTF-8 text, CR, LF and escape sequences into console API calls.
 * ConsoleDrawStart comes first and takes the handle, the colours and the window's top row.
 * ConsoleDrawBytes then cuts the stream up: runs of text go to Text, line feeds to LineFeed and
 * finished sequences to Sequence, while an unfinished tail waits in Pending for the next call. The
 * cursor is not stored but asked of the console each time, so every step must leave it where the
 * next one starts.
 */
#include "platform/win32/console_draw.h"

#include <algorithm>
#include <vector>

namespace {

bool Info(const ConsoleDraw& d, CONSOLE_SCREEN_BUFFER_INFO* info) {
  return GetConsoleScreenBufferInfo(d.Out, info) != 0;
}

// A target outside the screen buffer is refused by the console, so it is clamped: a move past an
// edge stops at the edge.
void MoveTo(ConsoleDraw& d, int x, int y) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Info(d, &info)) return;
  COORD at;
  at.X = static_cast<SHORT>(std::clamp(x, 0, info.dwSize.X - 1));
  at.Y = static_cast<SHORT>(std::clamp(y, 0, info.dwSize.Y - 1));
  SetConsoleCursorPosition(d.Out, at);
}

COORD Cursor(const ConsoleDraw& d) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return Info(d, &info) ? info.dwCursorPosition : COORD{0, 0};
}

// Rows top..bottom move up by n; the rows freed at the bottom are blank.
void ScrollUp(ConsoleDraw& d, SHORT top, SHORT bottom, int n) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Info(d, &info) || bottom < top || n < 1) return;
  const SHORT width = info.dwSize.X;
  // With n as large as the range no row survives, and the fill below does all the work.
  if (top + n <= bottom) {
    const SMALL_RECT moved = {0, static_cast<SHORT>(top + n), static_cast<SHORT>(width - 1), bottom};
    CHAR_INFO blank;
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = d.Attr;
    ScrollConsoleScreenBufferW(d.Out, &moved, nullptr, COORD{0, top}, &blank);
  }
  // Rows 2..10 up by 3: rows 5..10 land on 2..7 and 8..10 are blanked. With n = 20 the max gives
  // 2, so the whole range is blanked and nothing above it.
  const SHORT freed = static_cast<SHORT>(std::max<int>(top, bottom - n + 1));
  const DWORD cells = static_cast<DWORD>(width) * static_cast<DWORD>(bottom - freed + 1);
  DWORD done = 0;
  FillConsoleOutputCharacterW(d.Out, L' ', cells, COORD{0, freed}, &done);
  FillConsoleOutputAttribute(d.Out, d.Attr, cells, COORD{0, freed}, &done);
}

// The text is put into the cells from the cursor on; the console's own
// wrapping never comes into it (the model ends its rows itself).
void Text(ConsoleDraw& d, const std::string& utf8) {
  if (utf8.empty()) return;
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<std::size_t>(n), L' ');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  const COORD at = Cursor(d);
  DWORD done = 0;
  WriteConsoleOutputCharacterW(d.Out, wide.data(), static_cast<DWORD>(n), at, &done);
  FillConsoleOutputAttribute(d.Out, d.Attr, static_cast<DWORD>(n), at, &done);
  // Writing cells leaves the cursor alone, so it is moved here, by UTF-16 units. After a full row
  // it stays on the last column.
  MoveTo(d, at.X + n, at.Y);
}

// Keeps the column; a CR has to come separately. On the buffer's last row the whole buffer scrolls
// instead, and its top row is lost.
void LineFeed(ConsoleDraw& d) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Info(d, &info)) return;
  const COORD at = info.dwCursorPosition;
  if (at.Y + 1 < info.dwSize.Y) {
    MoveTo(d, at.X, at.Y + 1);
  } else {
    ScrollUp(d, 0, static_cast<SHORT>(info.dwSize.Y - 1), 1);
  }
}

// The model's colour sequences back to a console attribute, whose bits are
// the screen's own: blue, green, red, bright; the background above them.
WORD Colours(const ConsoleDraw& d, const std::vector<int>& p) {
  // Red and blue swap bits: ANSI 1 (red) is 4 here, ANSI 4 (blue) is 1.
  static const int kFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Starts from Normal, not from the current colours, so a sequence must name all it wants: with
  // Normal 0x07, "93;44" gives 0x0E, then 0x1E.
  WORD attr = d.Normal;
  for (int v : p) {
    if (v == 0) {
      attr = d.Normal;
    } else if (v >= 30 && v <= 37) {
      attr = static_cast<WORD>((attr & 0xF0) | kFromAnsi[v - 30]);
    } else if (v >= 90 && v <= 97) {
      attr = static_cast<WORD>((attr & 0xF0) | kFromAnsi[v - 90] | 0x08);
    } else if (v >= 40 && v <= 47) {
      attr = static_cast<WORD>((attr & 0x0F) | (kFromAnsi[v - 40] << 4));
    }
  }
  return attr;
}

void Sequence(ConsoleDraw& d, const std::vector<int>& p, char final) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Info(d, &info)) return;
  const COORD at = info.dwCursorPosition;
  const int n = p.empty() || p[0] == 0 ? 1 : p[0];
  switch (final) {
    case 'A':
      MoveTo(d, at.X, at.Y - n);
      break;
    case 'B':
      MoveTo(d, at.X, at.Y + n);
      break;
    case 'C':
      MoveTo(d, at.X + n, at.Y);
      break;
    case 'H': {
      const int row = p.size() > 0 && p[0] > 0 ? p[0] : 1;
      const int col = p.size() > 1 && p[1] > 0 ? p[1] : 1;
      // Row and column count from 1, the row from Top: with Top 100, "5;10H" goes to x 9, y 104.
      MoveTo(d, col - 1, d.Top + row - 1);
      break;
    }
    case 'J': {
      // The visible window is the screen; what scrolled out above stays.
      const SHORT top = info.srWindow.Top;
      const DWORD cells =
          static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.srWindow.Bottom - top + 1);
      DWORD done = 0;
      FillConsoleOutputCharacterW(d.Out, L' ', cells, COORD{0, top}, &done);
      FillConsoleOutputAttribute(d.Out, d.Attr, cells, COORD{0, top}, &done);
      d.Top = top;
      break;
    }
    case 'm':
      d.Attr = Colours(d, p);
      SetConsoleTextAttribute(d.Out, d.Attr);
      break;
    case 'r':
      if (p.size() >= 2) {
        // Kept as buffer rows: with Top 100, "1;24" becomes 100..123. A later clear that changes
        // Top does not shift them.
        d.RegionTop = static_cast<SHORT>(d.Top + p[0] - 1);
        d.RegionBottom = static_cast<SHORT>(d.Top + p[1] - 1);
      } else {
        d.RegionTop = d.RegionBottom = -1;
      }
      MoveTo(d, 0, d.Top);  // setting the margins homes the cursor
      break;
    case 'S':
      if (d.RegionTop >= 0) {
        ScrollUp(d, d.RegionTop, d.RegionBottom, n);
      } else {
        ScrollUp(d, info.srWindow.Top, info.srWindow.Bottom, n);
      }
      break;
    default:
      break;
  }
}

// Bytes at the end of `s` that start a UTF-8 character not yet complete.
std::size_t OpenCharacter(const std::string& s) {
  // A lead byte tells the length: after E2 94 the lead is 2 back and needs 3, so 2 bytes are open.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

bool ConsoleDrawStart(ConsoleDraw& d, HANDLE out) {
  d = ConsoleDraw{};
  d.Out = out;
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  // GetConsoleMode fails for a file or a pipe, which is how redirected output is told from a
  // console.
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode) ||
      !Info(d, &info)) {
    return false;
  }
  d.Normal = d.Attr = static_cast<WORD>(info.wAttributes & 0xFF);
  d.Top = info.srWindow.Top;
  return true;
}

void ConsoleDrawBytes(ConsoleDraw& d, const std::string& bytes) {
  const std::string s = d.Pending + bytes;
  d.Pending.clear();
  std::string text;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c != '\x1b' && c != '\r' && c != '\n') {
      text.push_back(c);
      ++i;
      continue;
    }
    // The text so far is drawn first, while the cursor and colours it was meant for still hold.
    Text(d, text);
    text.clear();
    if (c == '\r') {
      MoveTo(d, 0, Cursor(d).Y);
      ++i;
      continue;
    }
    if (c == '\n') {
      LineFeed(d);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Only the ESC is dropped; the byte after it is handled as usual.
    if (j < s.size() && s[j] != '[') {  // not one of ours: passed over
      i = j;
      continue;
    }
    std::vector<int> params;
    int value = -1;
    for (++j; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
      if (s[j] == ';') {
        // An empty parameter counts as 0: ";5H" gives 0 and 5.
        params.push_back(value < 0 ? 0 : value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value) * 10 + (s[j] - '0');
        // The cap keeps a long run of digits from overflowing the int.
        if (value > 9999) value = 9999;
      }
    }
    // Cut off before its final byte, the sequence is kept from its ESC on and parsed afresh next
    // time. A lone ESC at the end also comes here.
    if (j >= s.size()) {
      d.Pending = s.substr(i);
      return;
    }
    if (value >= 0) params.push_back(value);
    Sequence(d, params, s[j]);
    i = j + 1;
  }
  // A character split between two calls would be converted as broken halves, so its first bytes
  // wait.
  const std::size_t open = OpenCharacter(text);
  d.Pending = text.substr(text.size() - open);
  text.resize(text.size() - open);
  Text(d, text);
}
