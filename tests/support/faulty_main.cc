// Test-only build of the program: the same run, with a failure plan taken
// from its arguments. Never installed.
//
//   --fail SERVICE:K:CODE   the K-th call of SERVICE fails with DOS CODE
//   --fail-from SERVICE:K:CODE  every call of SERVICE from the K-th on fails
//   --disk-full-from K      from the K-th write on, the disk is full
//   --crash-write K         the process ends abruptly before the K-th write
//   --power-loss K          the power fails before the K-th write, create or
//                           delete, or at the end of a run that makes fewer
//   --fail-alloc K          the K-th allocation fails
//   --heap BYTES            the heap budget
//   --counts FILE           at exit, write "service count" lines and
//                           "alloc count" to FILE
//   --no-delay              skip the pauses between open attempts (and
//                           between looks at another run's lock)
//   --fail-new K            the K-th allocation outside the engine's heap
//                           (operator new) throws std::bad_alloc
//   --new                   the run takes only what the log gained, as the
//                           program's own --new
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/run.h"
#include "platform/exit_chain.h"
#include "platform/signals.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"

namespace {

std::string countsFile;
bool powerLossPlanned = false;
ExitHandler previousHandler = nullptr;

void WriteCounts() {
  FILE* f = std::fopen(countsFile.c_str(), "w");
  if (!f) return;
  const DosService services[] = {
      DosService::Any,   DosService::Create,    DosService::Open,     DosService::Close,
      DosService::Read,  DosService::Write,     DosService::Delete,   DosService::Seek,
      DosService::Duplicate, DosService::FileDate, DosService::FindFirst, DosService::FindNext,
      DosService::Holders,
  };
  for (DosService s : services) std::fprintf(f, "%s %ld\n", DosServiceName(s), FaultCallCount(s));
  std::fprintf(f, "alloc %ld\n", HeapAllocCount());
  std::fclose(f);
}

// Runs last, after the engine's handler: the run is over.
void AtExit() {
  SetExitHandler(previousHandler);
  if (!countsFile.empty()) WriteCounts();
  if (powerLossPlanned) FaultPowerLossNow();
}

[[noreturn]] void Usage(const char* what) {
  std::fprintf(stderr, "lostline_faulty: bad argument: %s\n", what);
  std::exit(2);
}

// SERVICE:K:CODE
void ParsePlan(const std::string& value, DosService* service, long* k, int* code) {
  const auto c1 = value.find(':');
  const auto c2 = value.find(':', c1 == std::string::npos ? c1 : c1 + 1);
  if (c1 == std::string::npos || c2 == std::string::npos ||
      !DosServiceFromName(value.substr(0, c1), service)) {
    Usage(value.c_str());
  }
  *k = std::atol(value.substr(c1 + 1, c2 - c1 - 1).c_str());
  *code = std::atoi(value.substr(c2 + 1).c_str());
}

}  // namespace

// operator new as the standard library's, but for the one allocation
// --fail-new names; operator delete to match it.
namespace {
long gNewCalls = 0;
long gFailNewAt = 0;
}  // namespace

// A failure goes to the new-handler first, as the standard library's does.
void* operator new(std::size_t bytes) {
  for (;;) {
    void* p = ++gNewCalls == gFailNewAt ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  SignalsStart();
  FaultReset();
  HeapResetCounters();
  bool newOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-delay") {
      SkipDelaysForTest(true);
      continue;
    }
    if (arg == "--new") {
      newOnly = true;
      continue;
    }
    if (i + 1 >= argc) Usage(arg.c_str());
    const std::string value = argv[++i];
    if (arg == "--fail" || arg == "--fail-from") {
      DosService service;
      long k = 0;
      int code = 0;
      ParsePlan(value, &service, &k, &code);
      if (arg == "--fail") {
        FaultFailCall(service, k, code);
      } else {
        FaultFailFrom(service, k, code);
      }
    } else if (arg == "--disk-full-from") {
      FaultDiskFullFrom(std::atol(value.c_str()));
    } else if (arg == "--crash-write") {
      FaultCrashAtWrite(std::atol(value.c_str()));
    } else if (arg == "--power-loss") {
      FaultPowerLossAt(std::atol(value.c_str()));
      powerLossPlanned = true;
    } else if (arg == "--fail-alloc") {
      HeapFailAllocation(std::atol(value.c_str()));
    } else if (arg == "--fail-new") {
      gFailNewAt = std::atol(value.c_str());
    } else if (arg == "--heap") {
      HeapSetBudget(std::atoi(value.c_str()));
    } else if (arg == "--counts") {
      countsFile = value;
    } else {
      Usage(arg.c_str());
    }
  }
  if (!countsFile.empty() || powerLossPlanned) {
    // Installed first, so it runs last, after the engine's handler.
    previousHandler = GetExitHandler();
    SetExitHandler(AtExit);
  }
  StartAndRun(newOnly);
}
