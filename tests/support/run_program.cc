#include "tests/support/run_program.h"

#include <fstream>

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
