#include "tests/support/posix/start_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

pid_t StartProgram(const std::string& program, const std::string& dir, const std::string& errPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    signal(SIGHUP, SIG_DFL);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    // A file of the tests left open would look to the run like another
    // program's.
    close_range(3, ~0U, 0);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}
