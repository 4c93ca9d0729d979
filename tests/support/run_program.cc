/*
 * Every run ends in RunProgramOn, which the host supplies; the wrappers here only choose its time
 * limit and output target. A limit of 0 waits for as long as the program runs.
 */
#include "tests/support/run_program.h"

#include <fstream>

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir) {
  return RunProgramOn(program, args, workDir, 0, StdoutTarget::Captured);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, int timeLimitMs) {
  return RunProgramOn(program, args, workDir, timeLimitMs, StdoutTarget::Captured);
}

ProgramResult RunProgramWithStdout(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::string& workDir, StdoutTarget target) {
  return RunProgramOn(program, args, workDir, 0, target);
}

// Reading stops at the first pair that does not parse: "a 3 b x c 5" gives only a. A repeated name
// keeps its last number, and a file that cannot be opened gives an empty map.
std::map<std::string, long> ReadCallCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::ifstream in(path);
  std::string name;
  long n;
  while (in >> name >> n) counts[name] = n;
  return counts;
}

std::string LostlineBinary() { return ProgramPath("lostline"); }
std::string FaultyBinary() { return ProgramPath("lostline_faulty"); }
std::string MkfixtureBinary() { return ProgramPath("mkfixture"); }
std::string ChildBinary() { return ProgramPath("lostline_child"); }
