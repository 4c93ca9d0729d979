#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#ifndef LOSTLINE_BINARY_DIR
#define LOSTLINE_BINARY_DIR "build"
#endif

namespace {

std::string Slurp(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

std::string TempCapture() {
  char tmpl[] = "/tmp/lostline-capture-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return tmpl;
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir) {
  ProgramResult result;
  // Files, not pipes: a program that writes a lot cannot block on us.
  const std::string outPath = TempCapture();
  const std::string errPath = TempCapture();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (pid > 0 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (pid > 0 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  int fd = open(outPath.c_str(), O_RDONLY);
  if (fd >= 0) {
    result.out = Slurp(fd);
    close(fd);
  }
  fd = open(errPath.c_str(), O_RDONLY);
  if (fd >= 0) {
    result.err = Slurp(fd);
    close(fd);
  }
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

std::string LostlineBinary() { return std::string(LOSTLINE_BINARY_DIR) + "/lostline"; }
std::string FaultyBinary() { return std::string(LOSTLINE_BINARY_DIR) + "/lostline_faulty"; }
std::string MkfixtureBinary() { return std::string(LOSTLINE_BINARY_DIR) + "/mkfixture"; }
