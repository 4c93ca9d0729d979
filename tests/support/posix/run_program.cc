#include "tests/support/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef LOSTLINE_BINARY_DIR
#define LOSTLINE_BINARY_DIR "build"
#endif

namespace {

// One start at a time, each until its child has let go of the files it took
// over at the fork: a file another thread of the tests had open then (a
// board being written) would otherwise stay open in that child while the
// board's own run starts, and look to it like another program's.
std::mutex gStarting;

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

std::string SlurpFile(const std::string& path) {
  std::string all;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    all = Slurp(fd);
    close(fd);
  }
  return all;
}

// Waits for the child; with a limit, polls and kills it once the limit has
// passed. Returns the wait status.
int WaitFor(pid_t pid, int timeLimitMs, bool* timedOut) {
  int status = 0;
  if (timeLimitMs <= 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
  long pauseNs = 100000;  // grows to 5 ms: short runs are seen at once
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return status;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      *timedOut = true;
      return status;
    }
    struct timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    if (pauseNs < 5000000) pauseNs *= 2;
  }
}

}  // namespace

ProgramResult RunProgramOn(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, int timeLimitMs, StdoutTarget target) {
  ProgramResult result;
  // Files, not pipes: a program that writes a lot cannot block on us.
  const std::string outPath = TempCapture();
  const std::string errPath = TempCapture();
  // Everything the child needs is made before the fork: with other threads
  // running, the child may not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  if (target == StdoutTarget::ReaderGone) {
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
      unlink(outPath.c_str());
      unlink(errPath.c_str());
      return result;
    }
    close(pipeEnds[0]);  // nobody will ever read
  }
  std::unique_lock<std::mutex> starting(gStarting);
  // Its write end is closed in the child with the files it took over: the
  // parent's read then ends.
  int letGo[2] = {-1, -1};
  if (pipe2(letGo, O_CLOEXEC) != 0) letGo[0] = letGo[1] = -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Files another thread has open at the fork stay open in the child until
    // it lets them go: to a run started meanwhile, another holder of a
    // database file. They go first of all, before the program is started.
    if (pipeEnds[1] >= 0 && dup2(pipeEnds[1], 1) < 0) _exit(127);
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    if (chdir(workDir.c_str()) != 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    int out = -1;
    switch (target) {
      case StdoutTarget::Captured:
        out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        break;
      case StdoutTarget::ReaderGone:
        out = 1;  // moved there first
        break;
      case StdoutTarget::FullDevice:
        out = open("/dev/full", O_WRONLY);
        break;
      case StdoutTarget::Closed:
        break;
    }
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || err < 0 || (out < 0 && target != StdoutTarget::Closed)) _exit(127);
    dup2(in, 0);
    if (out >= 0) {
      if (out != 1) dup2(out, 1);
    } else {
      close(1);
    }
    dup2(err, 2);
    if (in > 2) close(in);
    if (out > 2) close(out);
    if (err > 2) close(err);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (letGo[1] >= 0) close(letGo[1]);
  if (letGo[0] >= 0) {
    char byte;
    while (pid > 0 && read(letGo[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(letGo[0]);
  }
  starting.unlock();
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (pid > 0) {
    const int status = WaitFor(pid, timeLimitMs, &result.timedOut);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.out = SlurpFile(outPath);
  result.err = SlurpFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

std::string ProgramPath(const std::string& name) {
  return std::string(LOSTLINE_BINARY_DIR) + "/" + name;
}
