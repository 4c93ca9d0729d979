#include "platform/posix/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "platform/posix/dir_cache.h"
#include "platform/dos_errors.h"
#include "platform/dos_name.h"
#include "platform/seam.h"

namespace {

struct PinnedDirectory {
  std::string DosDir;   // as the caller gave it, separator at the end
  std::string HostDir;
  int Fd = -1;          // the directory found, open for the rest of the run
  std::string FdPath;   // a path that names that very directory, for the calls that take one
};

std::vector<PinnedDirectory>& Pinned() {
  static std::vector<PinnedDirectory>* pinned = new std::vector<PinnedDirectory>;  // usable until the end
  if (SeamForgetPinnedDirectories()) {
    for (const PinnedDirectory& d : *pinned) close(d.Fd);
    pinned->clear();
  }
  return *pinned;
}

const PinnedDirectory* PinnedByHost(const std::string& hostDir) {
  for (const PinnedDirectory& d : Pinned()) {
    if (d.HostDir == hostDir || (d.HostDir.empty() && hostDir == ".")) return &d;
  }
  return nullptr;
}

bool Exists(const std::string& path) {
  struct stat st;
  const HostAt at = HostAtOf(path);
  return fstatat(at.Dir, at.Name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `name` in host directory `dir`: as given when that exists, otherwise as the
// directory spells it with case ignored, otherwise as given.
std::string Place(const std::string& dir, const std::string& name) {
  const std::string exact = JoinHostPath(dir, name);
  std::string spelled;
  if (!Exists(exact) && DirFindCaseBlind(HostDirPath(dir), name, &spelled)) return JoinHostPath(dir, spelled);
  return exact;
}

// A name in a pinned directory: its host directory and last component.
bool InPinnedDirectory(const std::string& dosName, std::string* hostDir, std::string* last) {
  for (const PinnedDirectory& d : Pinned()) {
    if (dosName.size() <= d.DosDir.size() || dosName.compare(0, d.DosDir.size(), d.DosDir) != 0) continue;
    const std::string rest = dosName.substr(d.DosDir.size());
    for (char c : rest) {
      if (IsDosSeparator(c)) return false;
    }
    if (rest == "." || rest == "..") return false;
    *hostDir = d.HostDir;
    *last = rest;
    return true;
  }
  return false;
}

// What Map does with the name's last component.
enum class LastPart { Mapped, Kept };

// Maps the components of dosName into *path; the last one is left as given
// when `lastPart` is Kept, in *last. Returns a DOS code.
int Map(const std::string& dosName, LastPart lastPart, std::string* path, std::string* last) {
  const bool keepLast = lastPart == LastPart::Kept;
  if (dosName.empty()) return kDosPathNotFound;
  // A drive letter means nothing on this host.
  if (HasDosDrive(dosName)) return kDosPathNotFound;

  std::vector<std::string> parts;
  std::string current;
  for (char c : dosName) {
    if (IsDosSeparator(c)) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // A trailing separator names a directory: then every part must be one.
  const bool lastIsDirectory = current.empty();
  if (!current.empty()) parts.push_back(current);
  if (keepLast) {
    if (lastIsDirectory || parts.back() == "." || parts.back() == "..") return kDosPathNotFound;
    *last = parts.back();
    parts.pop_back();
  }

  path->clear();
  if (IsDosSeparator(dosName[0])) path->push_back('/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool mustBeDirectory = keepLast || lastIsDirectory || i + 1 < parts.size();
    const std::string next =
        part == "." || part == ".." ? JoinHostPath(*path, part) : Place(*path, part);
    if (mustBeDirectory && !IsDirectory(next)) return kDosPathNotFound;
    *path = next;
  }
  return kDosOk;
}

}  // namespace

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

int MapDosPath(const std::string& dosName, std::string* hostPath) {
  std::string dir, last;
  if (InPinnedDirectory(dosName, &dir, &last)) {
    *hostPath = Place(dir, last);
    return kDosOk;
  }
  for (const PinnedDirectory& d : Pinned()) {
    if (d.DosDir != dosName) continue;
    *hostPath = d.HostDir;
    return kDosOk;
  }
  std::string path;
  if (int code = Map(dosName, LastPart::Mapped, &path, nullptr)) return code;
  if (path.empty()) path.push_back('.');
  *hostPath = path;
  return kDosOk;
}

int MapDosParent(const std::string& dosName, std::string* hostDir, std::string* last) {
  if (InPinnedDirectory(dosName, hostDir, last)) return kDosOk;
  return Map(dosName, LastPart::Kept, hostDir, last);
}

void PinDosDirectory(const std::string& dosDir) {
  if (dosDir.empty() || !IsDosSeparator(dosDir.back())) return;
  for (const PinnedDirectory& d : Pinned()) {
    if (d.DosDir == dosDir) return;
  }
  std::string host;
  if (Map(dosDir, LastPart::Mapped, &host, nullptr) != kDosOk) return;
  const char* const open_as = host.empty() ? "." : host.c_str();
#ifdef O_PATH
  const int fd = open(open_as, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  const int fd = open(open_as, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) return;
  PinnedDirectory pinned{dosDir, host, fd, host};
  // The descriptor's own name in /proc, where the host has one that leads
  // to the same directory.
  const std::string byFd = "/proc/self/fd/" + std::to_string(fd);
  struct stat a, b;
  if (fstat(fd, &a) == 0 && stat(byFd.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    pinned.FdPath = byFd;
  }
  Pinned().push_back(pinned);
  DirCacheExpect(pinned.FdPath);  // the name the cache is asked by
}

HostAt HostAtOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  if (slash != std::string::npos && slash + 1 < hostPath.size()) {
    const PinnedDirectory* d = PinnedByHost(hostPath.substr(0, slash == 0 ? 1 : slash));
    if (d == nullptr && slash > 0) d = PinnedByHost(hostPath.substr(0, slash + 1));
    if (d != nullptr) return HostAt{d->Fd, hostPath.c_str() + slash + 1};
  } else if (slash == std::string::npos) {
    // A name in the current directory, pinned as "."
    if (const PinnedDirectory* d = PinnedByHost(".")) return HostAt{d->Fd, hostPath.c_str()};
  }
  return HostAt{AT_FDCWD, hostPath.c_str()};
}

int HostDirFd(const std::string& hostDir) {
  const PinnedDirectory* d = PinnedByHost(hostDir.empty() ? "." : hostDir);
  return d == nullptr ? AT_FDCWD : d->Fd;
}

std::string HostDirPath(const std::string& hostDir) {
  const PinnedDirectory* d = PinnedByHost(hostDir.empty() ? "." : hostDir);
  return d == nullptr ? hostDir : d->FdPath;
}

