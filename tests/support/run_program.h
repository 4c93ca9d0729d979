// Runs a built program in a directory and collects what it wrote.
#pragma once
#include <map>
#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;     // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if any
  bool timedOut = false; // killed because it passed its time limit
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs `program` with `args` in `workDir`, with standard input closed (on
// Windows: the NUL device).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir);
// The same with a watchdog: a program still running after `timeLimitMs`
// milliseconds is killed and reported with timedOut set. Safe to call from
// several threads at once.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, int timeLimitMs);

// The "service count" lines that lostline_faulty --counts writes.
std::map<std::string, long> ReadCallCounts(const std::string& path);

// The path of the built program `name` (without a host's suffix).
std::string ProgramPath(const std::string& name);
// Paths of the built programs.
std::string LostlineBinary();
std::string FaultyBinary();
std::string MkfixtureBinary();
// The test-only program of tests/support/child_main.cc.
std::string ChildBinary();
