#include "platform/posix/dos_path.h"

#include <sys/stat.h>

#include <cstddef>
#include <vector>

#include "platform/posix/dir_cache.h"
#include "platform/dos_errors.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int MapDosPath(const std::string& dosName, std::string* hostPath) {
  if (dosName.empty()) return kDosPathNotFound;
  // A drive letter means nothing on this host.
  if (dosName.size() >= 2 && dosName[1] == ':') return kDosPathNotFound;

  std::vector<std::string> parts;
  std::string current;
  for (char c : dosName) {
    if (IsSeparator(c)) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // A trailing separator names a directory: then every part must be one.
  const bool lastIsDirectory = current.empty();
  if (!current.empty()) parts.push_back(current);

  std::string path = IsSeparator(dosName[0]) ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool mustBeDirectory = lastIsDirectory || i + 1 < parts.size();
    std::string next;
    if (part == "." || part == "..") {
      next = Join(path, part);
    } else {
      next = Join(path, part);
      std::string spelled;
      if (!Exists(next) && DirFindCaseBlind(path, part, &spelled)) next = Join(path, spelled);
    }
    if (mustBeDirectory && !IsDirectory(next)) return kDosPathNotFound;
    path = next;
  }
  if (path.empty()) path.push_back('.');
  *hostPath = path;
  return kDosOk;
}
