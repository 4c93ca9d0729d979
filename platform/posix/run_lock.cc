#include "platform/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/dos_errors.h"
#include "platform/posix/dos_path.h"

namespace {

// Never closed: the lock lasts as long as the process, whichever way it
// ends. flock, not fcntl: it belongs to this open of the directory alone.
int gLockFd = -1;

// The directory opened for its lock; -1 when it cannot be.
int OpenDirectory(const std::string& dosDir) {
  std::string host;
  if (MapDosPath(dosDir, &host) != kDosOk) return -1;
  return open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
}

RunLockState Refused(int error) {
  return error == EWOULDBLOCK || error == EINTR ? RunLockState::Busy : RunLockState::Unusable;
}

}  // namespace

RunLockState RunLockTry(const std::string& dosDir) {
  if (gLockFd >= 0) return RunLockState::Taken;
  const int fd = OpenDirectory(dosDir);
  if (fd < 0) return RunLockState::Unusable;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    gLockFd = fd;
    return RunLockState::Taken;
  }
  const int error = errno;
  close(fd);
  return Refused(error);
}

RunLockState RunLockLook(const std::string& dosDir) {
  if (gLockFd >= 0) return RunLockState::Taken;
  const int fd = OpenDirectory(dosDir);
  if (fd < 0) return RunLockState::Unusable;
  // A shared lock: granted beside any other look, refused only while a run
  // holds the exclusive one; given back at once.
  const RunLockState state = flock(fd, LOCK_SH | LOCK_NB) == 0 ? RunLockState::Taken : Refused(errno);
  close(fd);
  return state;
}

void RunLockRelease() {
  if (gLockFd < 0) return;
  close(gLockFd);
  gLockFd = -1;
}
