// The POSIX file host (host_file.h) over descriptors; a name in the pinned
// user-file directory is reached through that open directory (dos_path.h).
//
// In order:
//   - the DOS code of an errno, the read-only attribute (the owner's write
//     bit), the local date of a time, and OpenRegular, the open that
//     refuses whatever is not a regular file;
//   - names: the path mapping and the count of a name's spellings, passed
//     on to dos_path.h;
//   - the open file: create, open, sync, close, read, write, cut, size,
//     duplicate, date, whether a name still names it, what it is,
//     each asked of the file afresh;
//   - the end of a write (nothing to give back here) and other holders of
//     an open file (leases and locks);
//   - by name: delete, the probe of an open, what a name stands for, whether
//     a directory may be written, the current directory;
//   - for the position of a run with --new: an open file's identity, and a
//     file put in place of another.
//
// Where a change goes: a new refusal of an open goes into OpenRegular and,
// in the same order, HostProbeOpen; what a call learns of a name in the
// pinned directory is told to its listing (NoteName) where the call knows it.
#include "platform/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <climits>
#include <cstdlib>

#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/dos_errors.h"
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

// The local calendar date of a time; false when it has none.
bool LocalDate(time_t t, int* year, int* month, int* day) {
  struct tm local;
  if (!localtime_r(&t, &local)) return false;
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
  return true;
}

// Whether an open is to write: the read-only attribute then refuses it.
enum class Access { Read, Write };

// Opens with O_NONBLOCK so that a FIFO put in the file's place cannot hang
// us, then refuses whatever is not a regular file. The flag stays: it means
// nothing to a regular file.
int OpenRegular(const std::string& host, int flags, Access access, int* fdOut) {
  const bool wantWrite = access == Access::Write;
  int fd;
  const HostAt at = HostAtOf(host);
  do {
    fd = openat(at.Dir, at.Name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW meets a link: refused, as a file we may not write.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return kDosAccessDenied;
    return errno == EISDIR ? kDosAccessDenied : FromErrno(errno);
  }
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
  *fdOut = fd;
  return kDosOk;
}

}  // namespace

int HostFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) return INT_MAX;
  return static_cast<int>(limit.rlim_cur);
}

int HostFileName(const std::string& dosName, std::string* hostName) {
  return MapDosPath(dosName, hostName);
}

int HostFileParent(const std::string& dosName, std::string* hostDir, std::string* last) {
  return MapDosParent(dosName, hostDir, last);
}

std::string HostJoinName(const std::string& hostDir, const std::string& last) {
  return JoinHostPath(hostDir, last);
}

int HostSpellings(const std::string& hostDir, const std::string& last, std::string* spelled) {
  return static_cast<int>(HostDirSpellings(hostDir, last, spelled));
}

void HostPinDirectory(const std::string& dosDir) { PinDosDirectory(dosDir); }

int HostCreateFile(const std::string& host, bool onlyNew, HostFile* file) {
  struct stat st;
  int fd = -1;
  if (onlyNew) {
    // The exclusive create refuses every name that is there, a dangling
    // link included.
    const HostAt at = HostAtOf(host);
    do {
      fd = openat(at.Dir, at.Name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) {
      NoteName(host, NameSeen::Surprise);  // the lookup before found no spelling
      return kDosFileExists;
    }
    if (fd < 0) return FromErrno(errno);
    NoteName(host, NameSeen::Created);
    *file = fd;
    return kDosOk;
  }
  // The checks come before the file is cut, so a refused create leaves a
  // read-only file (or anything else) as it was.
  const HostAt at = HostAtOf(host);
  if (fstatat(at.Dir, at.Name, &st, 0) == 0 && (!S_ISREG(st.st_mode) || ReadOnlyAttr(st))) {
    return kDosAccessDenied;
  }
  if (int code = OpenRegular(host, O_RDWR | O_CREAT, Access::Write, &fd)) return code;
  if (ftruncate(fd, 0) != 0) {
    int code = FromErrno(errno);
    CloseQuietly(fd);
    return code;
  }
  NoteName(host, NameSeen::Created);
  *file = fd;
  return kDosOk;
}

int HostOpenFile(const std::string& host, uint8_t mode, HostFile* file, bool refuseLinks) {
  int flags = mode == kDosRead ? O_RDONLY : mode == kDosWrite ? O_WRONLY : O_RDWR;
  if (refuseLinks) flags |= O_NOFOLLOW;
  int fd = -1;
  const int code = OpenRegular(host, flags, mode != kDosRead ? Access::Write : Access::Read, &fd);
  if (code == kDosFileNotFound) NoteName(host, NameSeen::Missing);
  if (code != kDosOk) return code;
  NoteName(host, NameSeen::Found);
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
  // Every file is a regular one, which reads short only at its end: a short
  // read is not asked again.
  while (done < count) {
    const std::size_t want = count - done;
    ssize_t n = pread(Fd(file), p + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;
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

// Each look asks the open file afresh: another program may have written
// it since.
int HostFileDate(HostFile file, int* year, int* month, int* day) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return FromErrno(errno);
  return LocalDate(st.st_mtime, year, month, day) ? kDosOk : kDosAccessDenied;
}

int HostNamesFile(HostFile file, const std::string& host, bool* same, int64_t* links) {
  struct stat open, named;
  if (fstat(Fd(file), &open) != 0) return FromErrno(errno);
  *links = static_cast<int64_t>(open.st_nlink);
  const HostAt at = HostAtOf(host);
  *same = fstatat(at.Dir, at.Name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == open.st_dev &&
          named.st_ino == open.st_ino;
  return kDosOk;
}

int HostFileInfo(HostFile file, DosNameInfo* info) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return FromErrno(errno);
  info->Size = static_cast<int64_t>(st.st_size);
  info->Links = static_cast<int64_t>(st.st_nlink);
  return LocalDate(st.st_mtime, &info->Year, &info->Month, &info->Day) ? kDosOk : kDosAccessDenied;
}

namespace {

// Whether this process itself has the file behind fd open once more (a
// handle whose close failed, say): the lease is refused for that open too,
// and then proves nothing of other programs. Without /proc the lease's word
// is taken.
bool OwnSecondOpen(int fd) {
  struct stat self;
  if (fstat(fd, &self) != 0) return false;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || n == fd || n == dirfd(dir)) continue;
    struct stat other;
    if (fstat(static_cast<int>(n), &other) == 0 && other.st_dev == self.st_dev && other.st_ino == self.st_ino) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

// The look holds nothing past itself here.
int HostFileEndWrite(HostFile) { return kDosOk; }

int HostFileHolders(HostFile* file, FileHolders* holders) {
  const int fd = Fd(*file);
  // A file whose every name is gone was removed or replaced by another
  // program: whatever is at its name now is not what this run opened.
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
    *holders = FileHolders::Others;
    return kDosOk;
  }
  // The lease is taken only here, where a writer is about to write, and
  // given back by the very next call: no other call, and no pause of the
  // run's between its own steps, finds it held.
  // A write lease is granted only while no other descriptor of the file is
  // open anywhere on the host; it is given back at once, so no opener waits
  // longer than the one call between.
  bool proven = false;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    proven = true;
  } else if ((errno == EAGAIN || errno == EBUSY) && !OwnSecondOpen(fd)) {
    *holders = FileHolders::Others;
    return kDosOk;
  }
  // Region locks (open-file and process ones, an emulator's share byte far
  // past the end among them) and whole-file locks of other openers.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
    *holders = FileHolders::Others;
    return kDosOk;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      *holders = FileHolders::Others;
      return kDosOk;
    }
  } else {
    flock(fd, LOCK_UN);
  }
  *holders = proven ? FileHolders::None : FileHolders::Unknown;
  return kDosOk;
}

int HostDeleteFile(const std::string& host) {
  struct stat st;
  const HostAt at = HostAtOf(host);
  int code = kDosOk;
  if (fstatat(at.Dir, at.Name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    code = FromErrno(errno);
  } else if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && ReadOnlyAttr(st))) {
    code = kDosAccessDenied;
  } else if (unlinkat(at.Dir, at.Name, 0) != 0) {
    code = errno == EISDIR ? kDosAccessDenied : FromErrno(errno);
  }
  NoteName(host, code == kDosOk ? NameSeen::Deleted : NameSeen::Surprise);
  return code;
}

int HostProbeOpen(const std::string& host, uint8_t mode, bool refuseLinks) {
  // The same refusals as OpenRegular, in its order.
  struct stat st;
  const HostAt at = HostAtOf(host);
  if (fstatat(at.Dir, at.Name, &st, refuseLinks ? AT_SYMLINK_NOFOLLOW : 0) != 0) return FromErrno(errno);
  const bool wantWrite = mode != kDosRead;
  if (!S_ISREG(st.st_mode) || (wantWrite && ReadOnlyAttr(st))) return kDosAccessDenied;
  const int need = mode == kDosRead ? R_OK : mode == kDosWrite ? W_OK : (R_OK | W_OK);
  if (faccessat(at.Dir, at.Name, need, 0) != 0) return FromErrno(errno);
  return kDosOk;
}

int HostQueryName(const std::string& host, DosNameInfo* info) {
  struct stat st;
  const HostAt at = HostAtOf(host);
  if (fstatat(at.Dir, at.Name, &st, AT_SYMLINK_NOFOLLOW) != 0) return kDosOk;
  if (S_ISLNK(st.st_mode)) {
    info->Link = true;
    if (fstatat(at.Dir, at.Name, &st, 0) != 0) return kDosOk;  // dangling
  }
  info->Exists = true;
  info->Directory = S_ISDIR(st.st_mode);
  info->Regular = S_ISREG(st.st_mode);
  info->ReadOnly = ReadOnlyAttr(st);
  info->Links = static_cast<int64_t>(st.st_nlink);
  info->Size = static_cast<int64_t>(st.st_size);
  LocalDate(st.st_mtime, &info->Year, &info->Month, &info->Day);
  return kDosOk;
}

bool HostDirWritable(const std::string& hostDir) {
  const int pinned = HostDirFd(hostDir);
  if (pinned != AT_FDCWD) return faccessat(pinned, ".", W_OK | X_OK, 0) == 0;
  return access(hostDir.empty() ? "." : hostDir.c_str(), W_OK | X_OK) == 0;
}

std::string HostCurrentDir() {
  std::vector<char> path(256);
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE || path.size() > (1u << 20)) return "";
    path.resize(path.size() * 2);
  }
  return path.data();
}

int HostFileIdentity(HostFile file, uint64_t* volume, uint64_t* id) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return FromErrno(errno);
  *volume = static_cast<uint64_t>(st.st_dev);
  *id = static_cast<uint64_t>(st.st_ino);
  return kDosOk;
}

int HostReplaceFile(const std::string& fresh, const std::string& target, const std::string& backup) {
  // The old target's second name first, so that the target's name never
  // stands empty; where the file system has no hard links, a rename, and a
  // reader that finds no target takes the backup. Nothing to put in place
  // changes nothing.
  struct stat st;
  if (stat(fresh.c_str(), &st) != 0) return FromErrno(errno);
  if (unlink(backup.c_str()) != 0 && errno != ENOENT) return FromErrno(errno);
  if (link(target.c_str(), backup.c_str()) != 0) {
    if (errno != ENOENT && rename(target.c_str(), backup.c_str()) != 0) return FromErrno(errno);
  }
  if (rename(fresh.c_str(), target.c_str()) != 0) return FromErrno(errno);
  const std::size_t slash = target.rfind('/');
  return HostSyncDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
}

int HostSyncDirectory(const std::string& hostDir) {
  const int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  const int rc = fsync(fd) == 0 || errno == EINVAL ? kDosOk : FromErrno(errno);
  close(fd);
  return rc;
}
