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

// Where the program's standard output goes, for the runs that test a
// console nobody can write to.
enum class StdoutTarget {
  Captured,    // a file, read back into ProgramResult::out
  ReaderGone,  // a pipe whose reading end is already closed
  Closed,      // no descriptor 1 at all
  FullDevice,  // /dev/full: every write fails with "no space" (on Windows,
               // which has no such device, a handle that takes no writes)
};
// Runs `program` with default signal handling for a broken pipe, whatever
// the test runner set.
ProgramResult RunProgramWithStdout(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::string& workDir, StdoutTarget target);

// The host's part: the run itself, with standard output as `target` says.
ProgramResult RunProgramOn(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, int timeLimitMs, StdoutTarget target);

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
