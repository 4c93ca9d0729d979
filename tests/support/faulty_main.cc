// Test-only build of the program: the same run, with a failure plan taken
// from its arguments. Never installed.
//
//   --fail SERVICE:K:CODE   the K-th call of SERVICE fails with DOS CODE
//   --crash-write K         the process ends abruptly before the K-th write
//   --fail-alloc K          the K-th allocation fails
//   --heap BYTES            the heap budget
//   --counts FILE           at exit, write "service count" lines and
//                           "alloc count" to FILE
//   --no-delay              skip the pauses between open attempts
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "platform/exit_chain.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"

namespace {

std::string countsFile;
ExitHandler previousHandler = nullptr;

void WriteCounts() {
  SetExitHandler(previousHandler);
  FILE* f = std::fopen(countsFile.c_str(), "w");
  if (!f) return;
  const DosService services[] = {
      DosService::Any,   DosService::Create,    DosService::Open,     DosService::Close,
      DosService::Read,  DosService::Write,     DosService::Delete,   DosService::Seek,
      DosService::Duplicate, DosService::FileDate, DosService::FindFirst, DosService::FindNext,
  };
  for (DosService s : services) std::fprintf(f, "%s %ld\n", DosServiceName(s), FaultCallCount(s));
  std::fprintf(f, "alloc %ld\n", HeapAllocCount());
  std::fclose(f);
}

[[noreturn]] void Usage(const char* what) {
  std::fprintf(stderr, "lostline_faulty: bad argument: %s\n", what);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  FaultReset();
  HeapResetCounters();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-delay") {
      SkipDelaysForTest(true);
      continue;
    }
    if (i + 1 >= argc) Usage(arg.c_str());
    const std::string value = argv[++i];
    if (arg == "--fail") {
      const auto c1 = value.find(':');
      const auto c2 = value.find(':', c1 == std::string::npos ? c1 : c1 + 1);
      DosService service;
      if (c1 == std::string::npos || c2 == std::string::npos ||
          !DosServiceFromName(value.substr(0, c1), &service)) {
        Usage(value.c_str());
      }
      FaultFailCall(service, std::atol(value.substr(c1 + 1, c2 - c1 - 1).c_str()),
                    std::atoi(value.substr(c2 + 1).c_str()));
    } else if (arg == "--crash-write") {
      FaultCrashAtWrite(std::atol(value.c_str()));
    } else if (arg == "--fail-alloc") {
      HeapFailAllocation(std::atol(value.c_str()));
    } else if (arg == "--heap") {
      HeapSetBudget(std::atoi(value.c_str()));
    } else if (arg == "--counts") {
      countsFile = value;
    } else {
      Usage(arg.c_str());
    }
  }
  if (!countsFile.empty()) {
    // Installed first, so it runs last, after the engine's handler.
    previousHandler = GetExitHandler();
    SetExitHandler(WriteCounts);
  }
  StartComponents();
  RunLostline();
}
