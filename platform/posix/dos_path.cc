#include "platform/posix/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/dir_listing.h"
#include "platform/dos_errors.h"
#include "platform/dos_name.h"
#include "platform/seam.h"

namespace {

struct PinnedDirectory {
  std::string DosDir;   // as the caller gave it, separator at the end
  std::string HostDir;
  int Fd = -1;          // the directory found, open for the rest of the run
  // Its names, read at the run's first lookup in it, then kept current by
  // the run's own creates and deletes: sound while the run holds the
  // board's lock. Anything the listing did not foresee drops it, and the
  // next lookup reads the directory again.
  bool Listed = false;
  DirListing Names;
};

std::vector<PinnedDirectory>& Pinned() {
  static std::vector<PinnedDirectory>* pinned = new std::vector<PinnedDirectory>;  // usable until the end
  if (SeamForgetPinnedDirectories()) {
    for (const PinnedDirectory& d : *pinned) close(d.Fd);
    pinned->clear();
  }
  return *pinned;
}

// "" and "." both name the current directory.
bool SameHostDir(const std::string& a, const std::string& b) {
  return a == b || ((a.empty() || a == ".") && (b.empty() || b == "."));
}

PinnedDirectory* PinnedByHost(const std::string& hostDir) {
  for (PinnedDirectory& d : Pinned()) {
    if (SameHostDir(d.HostDir, hostDir)) return &d;
  }
  return nullptr;
}

// The pinned directory that holds the file of host path `hostPath`, and
// where the file's name begins in it; null when there is none.
PinnedDirectory* PinnedHolder(const std::string& hostPath, std::size_t* nameAt) {
  const std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) {
    *nameAt = 0;
    return PinnedByHost(".");  // a name in the current directory, pinned as "."
  }
  if (slash + 1 == hostPath.size()) return nullptr;
  *nameAt = slash + 1;
  PinnedDirectory* d = PinnedByHost(hostPath.substr(0, slash == 0 ? 1 : slash));
  if (d == nullptr && slash > 0) d = PinnedByHost(hostPath.substr(0, slash + 1));
  return d;
}

void Forget(PinnedDirectory& d) {
  d.Listed = false;
  d.Names = DirListing{};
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

// Where a name's other spellings are looked for: in the pinned directory's
// listing for a file directly in it, else in the directory itself.
enum class LookIn { Listing, Directory };

// `name` in host directory `dir`: as given when that exists, otherwise as the
// directory spells it with case ignored, otherwise as given.
std::string Place(const std::string& dir, const std::string& name, LookIn lookIn) {
  const std::string exact = JoinHostPath(dir, name);
  if (Exists(exact)) return exact;
  std::string spelled;
  const std::size_t n = lookIn == LookIn::Listing ? HostDirSpellings(dir, name, &spelled)
                                                  : DirSpellings(OpenHostDir(dir), name, &spelled);
  return n > 0 ? JoinHostPath(dir, spelled) : exact;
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
        part == "." || part == ".." ? JoinHostPath(*path, part) : Place(*path, part, LookIn::Directory);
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
    *hostPath = Place(dir, last, LookIn::Listing);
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
  // Pinned again, as at the start of another run: found and read afresh.
  std::vector<PinnedDirectory>& pinned = Pinned();
  for (auto d = pinned.begin(); d != pinned.end(); ++d) {
    if (d->DosDir != dosDir) continue;
    close(d->Fd);
    pinned.erase(d);
    break;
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
  PinnedDirectory d;
  d.DosDir = dosDir;
  d.HostDir = host;
  d.Fd = fd;
  pinned.push_back(std::move(d));
}

std::size_t HostDirSpellings(const std::string& hostDir, const std::string& name, std::string* spelled) {
  PinnedDirectory* d = PinnedByHost(hostDir);
  if (d == nullptr) return DirSpellings(OpenHostDir(hostDir), name, spelled);
  if (!d->Listed) d->Listed = ReadDirListing(OpenHostDir(hostDir), &d->Names);
  if (!d->Listed) return DirSpellings(OpenHostDir(hostDir), name, spelled);
  return ListedSpellings(d->Names, name, spelled);
}

void NoteName(const std::string& hostPath, NameSeen seen) {
  std::size_t nameAt = 0;
  PinnedDirectory* d = PinnedHolder(hostPath, &nameAt);
  if (d == nullptr || !d->Listed) return;
  const std::string_view name = std::string_view(hostPath).substr(nameAt);
  switch (seen) {
    case NameSeen::Created:
    case NameSeen::Found:
      if (!ListName(d->Names, name)) Forget(*d);
      break;
    case NameSeen::Deleted:
      UnlistName(d->Names, name);
      break;
    case NameSeen::Missing:
      if (Listed(d->Names, name)) Forget(*d);
      break;
    case NameSeen::Surprise:
      Forget(*d);
      break;
  }
}

void DropDirListing(const std::string& hostDir) {
  if (PinnedDirectory* d = PinnedByHost(hostDir)) Forget(*d);
}

DIR* OpenHostDir(const std::string& hostDir) {
  const int pinned = HostDirFd(hostDir);
  if (pinned == AT_FDCWD) return opendir(hostDir.empty() ? "." : hostDir.c_str());
  const int fd = openat(pinned, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (d == nullptr && fd >= 0) close(fd);
  return d;
}

HostAt HostAtOf(const std::string& hostPath) {
  std::size_t nameAt = 0;
  if (const PinnedDirectory* d = PinnedHolder(hostPath, &nameAt)) return HostAt{d->Fd, hostPath.c_str() + nameAt};
  return HostAt{AT_FDCWD, hostPath.c_str()};
}

int HostDirFd(const std::string& hostDir) {
  const PinnedDirectory* d = PinnedByHost(hostDir);
  return d == nullptr ? AT_FDCWD : d->Fd;
}
