// The run: every step from the console set-up to the exit.
#pragma once
#include <cstdint>
#include <string>

// The start-up steps and their stop lines.
#include "driver/startup.h"

// After a stop line, on standard error only: the screen and a log of
// standard output stay as they always were.
constexpr const char* kStopHint = "lostline: run 'lostline --check' to see why\n";

// One run at a time on a board: a second run waits this long for the first
// to end, looking again at every poll, then stops having written nothing.
constexpr int kRunLockWaitMs = 120000;
constexpr int kRunLockPollMs = 10;
// On standard error once, when a run starts to wait.
constexpr const char* kRunLockWaitLine =
    "lostline: another run is busy with this board; waiting up to 2 minutes for it to end\n";
constexpr const char* kStopBusy = "Another run is still busy with this board: nothing was done.";
// A failed allocation outside the engine's heap.
constexpr const char* kStopNoMemory = "Not enough memory: the run stops here.";

// Makes the console and the engine ready, before the lock and the start-up
// steps.
void StartComponents();
// A run, from the lock and the start-up steps to the exit; never returns.
// With `newOnly` (--new), only what the log gained since the last such run.
[[noreturn]] void RunLostline(bool newOnly = false);
// Writes one console line and ends the program with exit code 0.
[[noreturn]] void StopRun(const std::string& line);
// The early stop for a failed allocation outside the engine's heap: its
// console line, then the exit handlers close what is open; exit code 0.
// Called where the allocation fails (the new-handler), or for a
// std::bad_alloc caught; a failure while it writes its line ends the
// program without the line.
[[noreturn]] void StopRunOutOfMemory();
// The start-up steps and the run, with a failed allocation outside the
// engine's heap stopping the run as StopRunOutOfMemory says; never returns.
[[noreturn]] void StartAndRun(bool newOnly = false);
