// The run: every step from the console set-up to the exit.
#pragma once
#include <string>

// Start-up steps of the components, in their fixed order.
void StartComponents();
// The fourteen steps of a run; never returns.
[[noreturn]] void RunLostline();
// Writes one console line and ends the program with exit code 0.
[[noreturn]] void StopRun(const std::string& line);
