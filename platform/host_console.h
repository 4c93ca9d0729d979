// What each host provides to the console's screen model (console.cc):
// where its output goes and how Ctrl-Break is switched off.
#pragma once
#include <string>

// Start-up: makes standard output safe to write to (a reader that went away
// ends nothing) and finds where it goes. True when it is a screen the model
// is drawn on; false when it is redirected, or a terminal that takes no
// control sequences (POSIX: TERM dumb, empty or unset), and plain lines are
// written.
bool HostConsoleStart();
// Hands bytes to standard output: UTF-8 text and, on a screen, the model's
// own control sequences (console_test lists them). False when the output
// failed; the model then writes nothing more.
bool HostConsoleWrite(const std::string& bytes);
bool HostConsoleFlush();
// Ctrl-C and Ctrl-Break no longer end the program.
void HostConsoleIgnoreBreak();
