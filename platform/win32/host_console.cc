#include "platform/host_console.h"

#include <windows.h>

#include "platform/win32/console_draw.h"

namespace {

ConsoleDraw gDraw;
bool gOnConsole = false;
bool gBroken = false;  // redirected output that no longer takes anything

BOOL WINAPI IgnoreBreak(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

bool HostConsoleStart() {
  gOnConsole = ConsoleDrawStart(gDraw, GetStdHandle(STD_OUTPUT_HANDLE));
  gBroken = false;
  return gOnConsole;
}

void HostConsoleWrite(const std::string& bytes) {
  if (gOnConsole) {
    ConsoleDrawBytes(gDraw, bytes);
    return;
  }
  // Redirected: the bytes as they are, "\n" line ends included. A closed or
  // broken output is given up quietly; the run goes on.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (gBroken || out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
        n == 0) {
      gBroken = true;
      return;
    }
    done += n;
  }
}

// Nothing is kept back: every write goes out at once.
void HostConsoleFlush() {}

void HostConsoleIgnoreBreak() { SetConsoleCtrlHandler(IgnoreBreak, TRUE); }
