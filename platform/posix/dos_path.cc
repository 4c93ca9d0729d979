#include "platform/posix/dos_path.h"

#include <sys/stat.h>

#include <cstddef>
#include <vector>

#include "platform/posix/dir_cache.h"
#include "platform/dos_errors.h"
#include "platform/dos_name.h"
#include "platform/seam.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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
  if (!Exists(exact) && DirFindCaseBlind(dir, name, &spelled)) return JoinHostPath(dir, spelled);
  return exact;
}

struct PinnedDirectory {
  std::string DosDir;   // as the caller gave it, separator at the end
  std::string HostDir;
};

std::vector<PinnedDirectory>& Pinned() {
  static std::vector<PinnedDirectory>* pinned = new std::vector<PinnedDirectory>;  // usable until the end
  if (SeamForgetPinnedDirectories()) pinned->clear();
  return *pinned;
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

// Maps the components of dosName into *path; the last one is left as given
// when `keepLast`, in *last. Returns a DOS code.
int Map(const std::string& dosName, bool keepLast, std::string* path, std::string* last) {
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
  std::string path;
  if (int code = Map(dosName, false, &path, nullptr)) return code;
  if (path.empty()) path.push_back('.');
  *hostPath = path;
  return kDosOk;
}

int MapDosParent(const std::string& dosName, std::string* hostDir, std::string* last) {
  if (InPinnedDirectory(dosName, hostDir, last)) return kDosOk;
  return Map(dosName, true, hostDir, last);
}

void PinDosDirectory(const std::string& dosDir) {
  if (dosDir.empty() || !IsDosSeparator(dosDir.back())) return;
  for (const PinnedDirectory& d : Pinned()) {
    if (d.DosDir == dosDir) return;
  }
  std::string host;
  if (Map(dosDir, false, &host, nullptr) != kDosOk) return;
  Pinned().push_back({dosDir, host});
  DirCacheExpect(host);
}

