// One run at a time on a board: an exclusive advisory lock on a file every
// run opens, held until the program ends. Advisory only, so a DOS program or
// an emulator that shares the board's files never trips over it.
#pragma once
#include <string>

enum class RunLockState {
  Taken,     // held from now until the program ends
  Busy,      // another process holds it; try again later
  Unusable,  // no such file, or the host cannot lock it: nothing is held
};

// Tries once, without waiting, to take the lock on the file of DOS name
// `dosName`. Once taken, later calls give Taken at once.
RunLockState RunLockTry(const std::string& dosName);
// Gives the lock back. The run never does (the end of the process does);
// for a test that holds the lock to see a run wait.
void RunLockRelease();
