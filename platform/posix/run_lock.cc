#include "platform/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_errors.h"
#include "platform/posix/dos_path.h"

namespace {

// Never closed: the lock lasts as long as the process, whichever way it
// ends. flock, not fcntl: closing another descriptor of the same file (the
// configuration is read and closed after this) keeps it.
int gLockFd = -1;

}  // namespace

RunLockState RunLockTry(const std::string& dosName) {
  if (gLockFd >= 0) return RunLockState::Taken;
  std::string host;
  if (MapDosPath(dosName, &host) != kDosOk) return RunLockState::Unusable;
  // Non-blocking, so that a FIFO of that name cannot hold the run.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return RunLockState::Unusable;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return RunLockState::Unusable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    gLockFd = fd;
    return RunLockState::Taken;
  }
  const int error = errno;
  close(fd);
  return error == EWOULDBLOCK || error == EINTR ? RunLockState::Busy : RunLockState::Unusable;
}

void RunLockRelease() {
  if (gLockFd < 0) return;
  close(gLockFd);
  gLockFd = -1;
}
