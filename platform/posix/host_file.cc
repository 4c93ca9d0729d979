#include "platform/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/posix/dos_path.h"

namespace {

int FromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosNoHandles;
    case EBADF:
      return kDosInvalidHandle;
    default:
      return kDosAccessDenied;
  }
}

// The DOS read-only attribute: the owner write bit clear.
bool ReadOnlyAttr(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

int Fd(HostFile file) { return static_cast<int>(file); }

void CloseQuietly(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Opens with O_NONBLOCK so that a FIFO put in the file's place cannot hang
// us, then refuses whatever is not a regular file; the flag is dropped after.
int OpenRegular(const std::string& host, int flags, bool wantWrite, int* fdOut) {
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EISDIR ? kDosAccessDenied : FromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int code = FromErrno(errno);
    CloseQuietly(fd);
    return code;
  }
  if (!S_ISREG(st.st_mode) || (wantWrite && ReadOnlyAttr(st))) {
    CloseQuietly(fd);
    return kDosAccessDenied;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  *fdOut = fd;
  return kDosOk;
}

}  // namespace

int HostFileName(const std::string& dosName, std::string* hostName) {
  return MapDosPath(dosName, hostName);
}

int HostCreateFile(const std::string& host, bool onlyNew, HostFile* file) {
  struct stat st;
  int fd = -1;
  if (onlyNew) {
    if (lstat(host.c_str(), &st) == 0) return kDosFileExists;
    do {
      fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EEXIST ? kDosFileExists : FromErrno(errno);
    *file = fd;
    return kDosOk;
  }
  // The checks come before the file is cut, so a refused create leaves a
  // read-only file (or anything else) as it was.
  if (stat(host.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ReadOnlyAttr(st))) {
    return kDosAccessDenied;
  }
  if (int code = OpenRegular(host, O_RDWR | O_CREAT, true, &fd)) return code;
  if (ftruncate(fd, 0) != 0) {
    int code = FromErrno(errno);
    CloseQuietly(fd);
    return code;
  }
  *file = fd;
  return kDosOk;
}

int HostOpenFile(const std::string& host, uint8_t mode, HostFile* file) {
  const int flags = mode == kDosRead ? O_RDONLY : mode == kDosWrite ? O_WRONLY : O_RDWR;
  int fd = -1;
  if (int code = OpenRegular(host, flags, mode != kDosRead, &fd)) return code;
  *file = fd;
  return kDosOk;
}

int HostSyncFile(HostFile file) { return fsync(Fd(file)) == 0 ? kDosOk : FromErrno(errno); }

int HostCloseFile(HostFile file) {
  return close(Fd(file)) == 0 || errno == EINTR ? kDosOk : FromErrno(errno);
}

int HostReadAt(HostFile file, int64_t offset, void* buffer, std::size_t count, std::size_t* got) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(Fd(file), p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  *got = done;
  return kDosOk;
}

int HostWriteAt(HostFile file, int64_t offset, const void* buffer, std::size_t count,
                std::size_t* written) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(Fd(file), p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short count, not an error, as DOS reports it.
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
      if (done > 0) break;
      return FromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  *written = done;
  return kDosOk;
}

int HostSetFileSize(HostFile file, int64_t size) {
  return ftruncate(Fd(file), static_cast<off_t>(size)) == 0 ? kDosOk : FromErrno(errno);
}

int HostFileSize(HostFile file, int64_t* size) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return FromErrno(errno);
  *size = static_cast<int64_t>(st.st_size);
  return kDosOk;
}

int HostDuplicateFile(HostFile file, HostFile* duplicate) {
  int fd = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FromErrno(errno);
  *duplicate = fd;
  return kDosOk;
}

int HostFileDate(HostFile file, int* year, int* month, int* day) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return FromErrno(errno);
  struct tm local;
  time_t t = st.st_mtime;
  if (!localtime_r(&t, &local)) return kDosAccessDenied;
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
  return kDosOk;
}

int HostDeleteFile(const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (S_ISREG(st.st_mode) && ReadOnlyAttr(st)) return kDosAccessDenied;
  if (unlink(host.c_str()) != 0) return errno == EISDIR ? kDosAccessDenied : FromErrno(errno);
  return kDosOk;
}

int HostProbeOpen(const std::string& host, uint8_t mode) {
  // The same refusals as OpenRegular, in its order.
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return FromErrno(errno);
  const bool wantWrite = mode != kDosRead;
  if (!S_ISREG(st.st_mode) || (wantWrite && ReadOnlyAttr(st))) return kDosAccessDenied;
  const int need = mode == kDosRead ? R_OK : mode == kDosWrite ? W_OK : (R_OK | W_OK);
  if (access(host.c_str(), need) != 0) return FromErrno(errno);
  return kDosOk;
}

int HostQueryName(const std::string& host, DosNameInfo* info) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return kDosOk;
  info->exists = true;
  info->directory = S_ISDIR(st.st_mode);
  info->regular = S_ISREG(st.st_mode);
  info->readOnly = ReadOnlyAttr(st);
  info->size = static_cast<int64_t>(st.st_size);
  return kDosOk;
}
