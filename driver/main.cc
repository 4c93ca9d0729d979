// lostline: leaves a notice for every caller whose modem dropped carrier.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/check.h"
#include "driver/options.h"
#include "driver/run.h"
#include "platform/signals.h"

namespace {

// Help and version text; a failed write (a full disk, a closed pipe) is not
// reported as success.
int Print(std::FILE* stream, const std::string& text, int exitCode) {
  const bool written = std::fputs(text.c_str(), stream) >= 0;
  return std::fflush(stream) == 0 && written ? exitCode : kExitWouldStop;
}

constexpr const char* kCheckNoMemory = "lostline: not enough memory for the check\n";

// A failed allocation ends the options at once, where it happens: throwing
// it would need memory as well. Standard error is unbuffered and takes the
// line without any.
[[noreturn]] void NoMemoryForOptions() {
  std::fputs("lostline: not enough memory\n", stderr);
  std::exit(kExitWouldStop);
}

[[noreturn]] void NoMemoryForCheck() {
  std::fputs(kCheckNoMemory, stderr);
  std::exit(kExitWouldStop);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(NoMemoryForOptions);
  // First of all: a terminal that goes away in the first moments must not
  // end the run.
  SignalsStart();
  // Everything is decided before any file is touched: a mistyped option
  // must never start a run.
  const Command command = ParseCommandLine(argc, argv);
  switch (command.Kind) {
    case CommandKind::Help:
      return Print(stdout, UsageText(), kExitOk);
    case CommandKind::Version:
      return Print(stdout, VersionText() + "\n", kExitOk);
    case CommandKind::Unknown:
      std::fputs(RefusalText(command).c_str(), stderr);
      return kExitUsage;
    case CommandKind::Check:
      std::set_new_handler(NoMemoryForCheck);
      try {
        return RunCheck(command.New);
      } catch (const std::bad_alloc&) {
        std::fputs(kCheckNoMemory, stderr);
        return kExitWouldStop;
      }
    case CommandKind::Run:
      break;
  }
  StartAndRun(command.New);
}
