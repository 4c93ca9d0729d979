// One run at a time on a board: an exclusive advisory lock on a directory
// (the driver chooses which), held until the program ends. A directory, not
// a file in it: an editor that saves the configuration writes a new file
// and renames it over the old one, and a lock on the old file would let the
// next run by. Advisory only, so a DOS program or an emulator that shares
// the board's files never trips over it.
#pragma once
#include <string>

enum class RunLockState {
  Taken,     // held from now until the program ends; of a look: free, a try would take it
  Busy,      // another process holds it; try again later
  Unusable,  // no such directory, one this account may not read, or one the host cannot lock: nothing is held
};

// Tries once, without waiting, to take the lock of the directory of DOS
// name `dosDir`. Once taken, later calls give Taken at once.
RunLockState RunLockTry(const std::string& dosDir);
// What a try on `dosDir` would find now. Looks once, without waiting and
// without keeping anything: for a look at the board that must not keep a
// run out.
RunLockState RunLockLook(const std::string& dosDir);
// True when another process holds the lock of `dosDir` now.
inline bool RunLockBusy(const std::string& dosDir) { return RunLockLook(dosDir) == RunLockState::Busy; }
// Gives the lock back. The run never does (the end of the process does);
// for a test that holds the lock to see a run wait.
void RunLockRelease();
