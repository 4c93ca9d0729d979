#include "platform/host_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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

// A terminal that says it takes no control sequences (TERM=dumb), or says
// nothing at all, gets the plain lines of a redirected output.
bool TerminalTakesSequences() {
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

bool HostConsoleStart() {
  KeepStandardDescriptorsOpen();
  // A reader that has gone (lostline | head -1) does not end the run
  // either: SignalsStart has made the write fail instead, and the console
  // drops it.
  return isatty(STDOUT_FILENO) == 1 && TerminalTakesSequences();
}

bool HostConsoleWrite(const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

bool HostConsoleFlush() { return std::fflush(stdout) == 0; }

void HostConsoleIgnoreBreak() { std::signal(SIGINT, SIG_IGN); }
