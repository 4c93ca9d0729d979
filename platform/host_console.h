// What each host provides to the console's screen model (console.cc):
// where its output goes and how Ctrl-Break is switched off.
#pragma once
#include <string>

// Start-up: finds where standard output goes. True when it is a screen the
// model is drawn on; false when it is redirected, and plain lines are written.
bool HostConsoleStart();
// Hands bytes to standard output: UTF-8 text and, on a screen, the model's
// own control sequences (console_test lists them). A closed or broken output
// is no failure.
void HostConsoleWrite(const std::string& bytes);
void HostConsoleFlush();
// Ctrl-C and Ctrl-Break no longer end the program.
void HostConsoleIgnoreBreak();
