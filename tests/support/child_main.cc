// Test-only program: what a test must see happen in a process of its own
// (an abrupt end, the program's termination), done in the current
// directory. Never installed.
//
//   crash-writes FILE K   creates FILE and writes "one", "" and "three"
//                         to it, ending abruptly before the K-th write
//   crash-open BASE K     opens the Fileblock BASE (replaying its journal),
//                         ending abruptly before the open's K-th write
//   open-and-stop BASE    opens the Fileblock BASE and terminates; a handler
//                         installed before the engine's writes "closed" or
//                         "open" into the file "marker", as the engine's
//                         handler left the list of open Fileblocks
//   power-loss-writes K   on the files old.dat, kept.dat, gone.dat and
//                         other.dat: creates new.dat and writes to it,
//                         appends to old.dat, writes to kept.dat, commits
//                         it and writes again, deletes gone.dat and
//                         other.dat: seven changes, the power failing
//                         before the K-th
//   wait FILE             creates FILE, then waits two seconds
//   break-check-off FILE  the same after switching Ctrl-Break checking off
//
// Exit status: kFaultCrashStatus for an abrupt end, 0 after a termination,
// 2 for bad arguments, 3 when the open failed, 4 when no abrupt end came.
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "engine/open_close.h"
#include "engine/open_list.h"
#include "engine/pagestack.h"
#include "engine/status.h"
#include "platform/console.h"
#include "platform/delay.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/exit_chain.h"
#include "tests/seam/fault_seam.h"

namespace {

void MarkerHandler() {
  std::ofstream("marker") << (OpenFileblockList == nullptr ? "closed" : "open");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string command = argv[1];
  const std::string name = argv[2];
  const long k = argc > 3 ? std::atol(argv[3]) : 0;
  FaultReset();
  if (command == "crash-writes" && k > 0) {
    int16_t h = -1;
    uint16_t n = 0;
    if (DosCreate(name, &h) != kDosOk) return 3;
    FaultCrashAtWrite(k);
    DosWrite(h, "one", 3, &n);
    DosWrite(h, "", 0, &n);
    DosWrite(h, "three", 5, &n);
    return 4;
  }
  if (command == "crash-open" && k > 0) {
    EngineInit(false);
    AllocPagestack(10000);
    FaultCrashAtWrite(k);
    Fileblock* fb = nullptr;
    OpenFileblock(fb, name);
    return 4;
  }
  if (command == "open-and-stop") {
    EngineInit(false);
    SetExitHandler(MarkerHandler);
    EngineStartup();
    Fileblock* fb = nullptr;
    OpenFileblock(fb, name);
    if (!EngineOk) return 3;
    Terminate();
  }
  if (command == "power-loss-writes") {
    FaultPowerLossAt(std::atol(name.c_str()));
    int16_t h = -1;
    uint16_t n = 0;
    if (DosCreate("new.dat", &h) != kDosOk) return 3;  // change 1
    DosWrite(h, "new text", 8, &n);                     // 2
    DosClose(h);
    if (DosOpen("old.dat", kDosReadWrite, &h) != kDosOk) return 3;
    DosSeek(h, 0, kDosSeekEnd, nullptr);
    DosWrite(h, " and more", 9, &n);  // 3
    DosClose(h);
    if (DosOpen("kept.dat", kDosReadWrite, &h) != kDosOk) return 3;
    DosWrite(h, "AFTER!", 6, &n);  // 4
    int16_t dup = -1;
    if (DosDuplicate(h, &dup) != kDosOk || DosClose(dup) != kDosOk) return 3;  // the commit
    DosWrite(h, "++", 2, &n);  // 5
    DosClose(h);
    DosDelete("gone.dat");   // 6
    DosDelete("other.dat");  // 7
    return 4;
  }
  if (command == "wait" || command == "break-check-off") {
    if (command == "break-check-off") ConsoleBreakCheckOff();
    std::ofstream(name) << "ready";
    Delay(2000);
    return 0;
  }
  return 2;
}
