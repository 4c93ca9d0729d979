#include "platform/host_console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/win32/console_draw.h"

namespace {

// Standard output and error take the bytes as they are, "\n" line ends
// included, from before main on (a help text comes before any start-up
// step): the same bytes as on POSIX.
[[maybe_unused]] const bool gBinaryStandardStreams = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

ConsoleDraw gDraw;
bool gOnConsole = false;

BOOL WINAPI IgnoreBreak(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

// A closed pipe ends nothing on Windows; a missing standard output is
// passed over by the writes.
bool HostConsoleStart() {
  gOnConsole = ConsoleDrawStart(gDraw, GetStdHandle(STD_OUTPUT_HANDLE));
  return gOnConsole;
}

bool HostConsoleWrite(const std::string& bytes) {
  if (gOnConsole) {
    ConsoleDrawBytes(gDraw, bytes);
    return true;
  }
  // Redirected: the bytes as they are, "\n" line ends included.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
        n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

// Nothing is kept back: every write goes out at once.
bool HostConsoleFlush() { return true; }

void HostConsoleIgnoreBreak() { SetConsoleCtrlHandler(IgnoreBreak, TRUE); }
