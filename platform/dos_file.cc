#include "platform/dos_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "platform/dos_errors.h"
#include "platform/dos_path.h"
#include "platform/seam.h"

namespace {

constexpr int kMaxHandles = kDosMaxHandles;

struct Slot {
  bool used = false;
  int fd = -1;
  uint8_t mode = kDosReadWrite;
  bool duplicate = false;  // closing it makes the file durable
  int64_t position = 0;    // the file pointer, kept here so a seek costs no call
  std::string host;        // the host path, for the fault seam
};

Slot gSlots[kMaxHandles];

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

int FreeSlot() {
  const int limit = SeamHandleLimit(kDosDefaultHandles);
  for (int h = kDosFirstHandle; h < limit; ++h) {
    if (!gSlots[h].used) return h;
  }
  return -1;
}

Slot* Lookup(int16_t handle) {
  if (handle < kDosFirstHandle || handle >= kMaxHandles) return nullptr;
  Slot* s = &gSlots[handle];
  return s->used ? s : nullptr;
}

void Take(int h, int fd, uint8_t mode, bool duplicate, const std::string& host) {
  gSlots[h].used = true;
  gSlots[h].fd = fd;
  gSlots[h].mode = mode;
  gSlots[h].duplicate = duplicate;
  gSlots[h].position = 0;
  gSlots[h].host = host;
}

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

// What both creates do first: the seam, the name, a free handle.
int PrepareCreate(const std::string& dosName, std::string* host, int* h) {
  if (int f = FaultCheck(DosService::Create)) return f;
  if (int m = MapDosPath(dosName, host)) return m;
  *h = FreeSlot();
  return *h < 0 ? kDosNoHandles : kDosOk;
}

}  // namespace

int DosCreate(const std::string& dosName, int16_t* handle) {
  std::string host;
  int h = -1;
  if (int code = PrepareCreate(dosName, &host, &h)) return code;
  // The checks come before the file is cut, so a refused create leaves a
  // read-only file (or anything else) as it was.
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ReadOnlyAttr(st))) {
    return kDosAccessDenied;
  }
  int fd = -1;
  if (int code = OpenRegular(host, O_RDWR | O_CREAT, true, &fd)) return code;
  if (ftruncate(fd, 0) != 0) {
    int code = FromErrno(errno);
    CloseQuietly(fd);
    return code;
  }
  Take(h, fd, kDosReadWrite, false, host);
  FaultNoteCreated(host);
  *handle = static_cast<int16_t>(h);
  return kDosOk;
}

int DosCreateNew(const std::string& dosName, int16_t* handle) {
  std::string host;
  int h = -1;
  if (int code = PrepareCreate(dosName, &host, &h)) return code;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) return kDosFileExists;
  int fd;
  do {
    fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? kDosFileExists : FromErrno(errno);
  Take(h, fd, kDosReadWrite, false, host);
  FaultNoteCreated(host);
  *handle = static_cast<int16_t>(h);
  return kDosOk;
}

int DosOpen(const std::string& dosName, uint8_t mode, int16_t* handle) {
  if (int f = FaultCheck(DosService::Open)) return f;
  if (mode > kDosReadWrite) return kDosInvalidAccess;
  std::string host;
  if (int m = MapDosPath(dosName, &host)) return m;
  int h = FreeSlot();
  if (h < 0) return kDosNoHandles;
  const int flags = mode == kDosRead ? O_RDONLY : mode == kDosWrite ? O_WRONLY : O_RDWR;
  int fd = -1;
  if (int code = OpenRegular(host, flags, mode != kDosRead, &fd)) return code;
  Take(h, fd, mode, false, host);
  *handle = static_cast<int16_t>(h);
  return kDosOk;
}

int DosClose(int16_t handle) {
  if (int f = FaultCheck(DosService::Close)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  int code = kDosOk;
  // Closing a duplicate is the commit: the data must be on disk. A failed
  // sync is reported, but the handle is gone either way (a retried sync
  // would not bring the data back).
  if (s->duplicate) {
    if (fsync(s->fd) != 0) {
      code = FromErrno(errno);
    } else {
      FaultNoteCommitted(s->host);
    }
  }
  if (close(s->fd) != 0 && code == kDosOk && errno != EINTR) code = FromErrno(errno);
  *s = Slot{};
  return code;
}

int DosRead(int16_t handle, void* buffer, uint16_t count, uint16_t* got) {
  if (int f = FaultCheck(DosService::Read)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  if (s->mode == kDosWrite) return kDosAccessDenied;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(s->fd, p + done, count - done, static_cast<off_t>(s->position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  s->position += static_cast<int64_t>(done);
  *got = static_cast<uint16_t>(done);
  return kDosOk;
}

int DosWrite(int16_t handle, const void* buffer, uint16_t count, uint16_t* written) {
  if (int f = FaultCheck(DosService::Write)) return f;
  FaultBeforeWrite();
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  if (s->mode == kDosRead) return kDosAccessDenied;
  FaultNoteWrite(s->host);
  const int64_t pos = s->position;
  if (count > 0 && FaultDiskFull()) {
    *written = 0;
    return kDosOk;
  }
  if (count == 0) {
    if (ftruncate(s->fd, static_cast<off_t>(pos)) != 0) return FromErrno(errno);
    *written = 0;
    return kDosOk;
  }
  // A file never grows past the largest signed 32-bit position; what does
  // not fit is a short write, as on a full disk.
  int64_t room = static_cast<int64_t>(INT32_MAX) - pos;
  if (room < 0) room = 0;
  std::size_t want = count;
  if (static_cast<int64_t>(want) > room) want = static_cast<std::size_t>(room);
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < want) {
    ssize_t n = pwrite(s->fd, p + done, want - done, static_cast<off_t>(pos + done));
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
  s->position = pos + static_cast<int64_t>(done);
  *written = static_cast<uint16_t>(done);
  return kDosOk;
}

int DosDelete(const std::string& dosName) {
  if (int f = FaultCheck(DosService::Delete)) return f;
  std::string host;
  if (int m = MapDosPath(dosName, &host)) return m;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (S_ISREG(st.st_mode) && ReadOnlyAttr(st)) return kDosAccessDenied;
  if (unlink(host.c_str()) != 0) return errno == EISDIR ? kDosAccessDenied : FromErrno(errno);
  FaultNoteDeleted(host);
  return kDosOk;
}

int DosSeek(int16_t handle, int32_t offset, uint8_t method, int32_t* newPos) {
  if (int f = FaultCheck(DosService::Seek)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  int64_t base = 0;
  if (method == kDosSeekCurrent) {
    base = s->position;
  } else if (method == kDosSeekEnd) {
    struct stat st;
    if (fstat(s->fd, &st) != 0) return FromErrno(errno);
    base = static_cast<int64_t>(st.st_size);
  } else if (method != kDosSeekStart) {
    return kDosInvalidFunction;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return kDosAccessDenied;
  s->position = target;
  if (newPos) *newPos = static_cast<int32_t>(target);
  return kDosOk;
}

int DosDuplicate(int16_t handle, int16_t* duplicate) {
  if (int f = FaultCheck(DosService::Duplicate)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  int h = FreeSlot();
  if (h < 0) return kDosNoHandles;
  int fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FromErrno(errno);
  Take(h, fd, s->mode, true, s->host);
  gSlots[h].position = s->position;
  *duplicate = static_cast<int16_t>(h);
  return kDosOk;
}

int DosGetFileDate(int16_t handle, int* year, int* month, int* day) {
  if (int f = FaultCheck(DosService::FileDate)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  struct stat st;
  if (fstat(s->fd, &st) != 0) return FromErrno(errno);
  struct tm local;
  time_t t = st.st_mtime;
  if (!localtime_r(&t, &local)) return kDosAccessDenied;
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
  return kDosOk;
}

int DosOpenProbe(const std::string& dosName, uint8_t mode) {
  if (mode > kDosReadWrite) return kDosInvalidAccess;
  std::string host;
  if (int m = MapDosPath(dosName, &host)) return m;
  if (FreeSlot() < 0) return kDosNoHandles;
  // The same refusals as OpenRegular, in its order.
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return FromErrno(errno);
  const bool wantWrite = mode != kDosRead;
  if (!S_ISREG(st.st_mode) || (wantWrite && ReadOnlyAttr(st))) return kDosAccessDenied;
  const int need = mode == kDosRead ? R_OK : mode == kDosWrite ? W_OK : (R_OK | W_OK);
  if (access(host.c_str(), need) != 0) return FromErrno(errno);
  return kDosOk;
}

int DosQueryName(const std::string& dosName, DosNameInfo* info) {
  *info = DosNameInfo{};
  if (int m = MapDosPath(dosName, &info->hostPath)) return m;
  struct stat st;
  if (stat(info->hostPath.c_str(), &st) != 0) return kDosOk;
  info->exists = true;
  info->directory = S_ISDIR(st.st_mode);
  info->regular = S_ISREG(st.st_mode);
  info->readOnly = ReadOnlyAttr(st);
  info->size = static_cast<int64_t>(st.st_size);
  return kDosOk;
}

