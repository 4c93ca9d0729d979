// Termination: a chain of exit handlers. Each handler saves the one installed
// before it and reinstalls it when it runs, so handlers run in the reverse
// order of their installation.
#pragma once

using ExitHandler = void (*)();

ExitHandler GetExitHandler();
void SetExitHandler(ExitHandler handler);
// Runs the chain: takes the installed handler, clears the slot, runs it, and
// repeats while a handler is installed.
void RunExitChain();
// Ends the program: runs the chain, flushes the console and exits with 0.
[[noreturn]] void Terminate();
