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

// Start-up steps of the components, in their fixed order.
void StartComponents();
// The fourteen steps of a run; never returns.
[[noreturn]] void RunLostline();
// Writes one console line and ends the program with exit code 0.
[[noreturn]] void StopRun(const std::string& line);
