// The run: every step from the console set-up to the exit.
#pragma once
#include <cstdint>
#include <string>

// The start-up steps and their stop lines.
#include "driver/startup.h"

// After a stop line, on standard error only: the screen and a log of
// standard output stay as they always were. With a cause it knows, the
// line names it before the same pointer.
constexpr const char* kStopHint = "lostline: run 'lostline --check' to see why\n";

// A failed allocation outside the engine's heap.
constexpr const char* kStopNoMemory = "Not enough memory: the run stops here.";
// The same, where the trailer pass could not be run for the notices
// written before the stop.
constexpr const char* kStopNoMemoryNoTrailer =
    "Not enough memory: the run stops here; the notices it wrote lack their trailer.";

// Makes the console and the engine ready, before the start-up steps.
void StartComponents();
// A run, from the start-up steps (the lock among them) to the exit; never
// returns. With `newOnly` (--new), only what the log gained since the last
// such run.
[[noreturn]] void RunLostline(bool newOnly = false);
// The early stop for a failed allocation outside the engine's heap: its
// console line, then the exit handlers close what is open; exit code 0.
// Called where the allocation fails (the new-handler), or for a
// std::bad_alloc caught; a failure while it writes its line ends the
// program without the line.
[[noreturn]] void StopRunOutOfMemory();
// The start-up steps and the run, with a failed allocation outside the
// engine's heap stopping the run as StopRunOutOfMemory says; never returns.
[[noreturn]] void StartAndRun(bool newOnly = false);
