// The run: every step from the console set-up to the exit.
#pragma once
#include <cstdint>
#include <string>

// Free memory the page pool leaves to the rest of the run.
constexpr int32_t kPagestackReserve = 10000;
// The lines that stop a run.
constexpr const char* kStopNoConfig = "Unable to open LOSTLINE.CFG";
constexpr const char* kStopNoLog = "Unable to open ACTIVITY.xxx";
constexpr const char* kStopNoDatabase = "Files could not be opened. Program aborting. ";
// After a stop line, on standard error only: the screen and a log of
// standard output stay as they always were.
constexpr const char* kStopHint = "lostline: run 'lostline --check' to see why\n";

// The board's directory, which the run lock holds: the current one, where
// lostline.cfg is.
constexpr const char* kBoardDir = ".";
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

// Start-up steps of the components, in their fixed order.
void StartComponents();
// The fourteen steps of a run; never returns.
[[noreturn]] void RunLostline();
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
[[noreturn]] void StartAndRun();
