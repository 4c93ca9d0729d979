// Starts a built program in the background, for the tests that stop it,
// signal it or start another beside it while it runs.
#pragma once
#include <sys/types.h>

#include <string>

// Starts `program` in `dir` with standard input and output on /dev/null,
// standard error into `errPath`, default signal handling for a hangup and
// none of this process's other files; the child's pid, or -1.
pid_t StartProgram(const std::string& program, const std::string& dir, const std::string& errPath);
