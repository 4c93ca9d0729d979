#include "platform/host_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/dos_errors.h"
#include "platform/posix/dos_path.h"

namespace {

uint8_t Attributes(const std::string& name, const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= kAttrArchive;
  } else {
    // FIFOs, sockets and devices have no DOS kind; they show up as system
    // entries, so a plain search passes them over.
    attr |= kAttrSystem;
  }
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  return attr;
}

}  // namespace

int HostFindEntries(const std::string& dosDir, const DosPattern& pattern, bool withDetails,
                    std::vector<DirEntry>* found) {
  std::string hostDir = ".";
  if (!dosDir.empty()) {
    if (int m = MapDosPath(dosDir, &hostDir)) return m;
  }
  // A pinned directory is read as found when it was pinned.
  DIR* d = nullptr;
  const int pinned = HostDirFd(hostDir);
  if (pinned != AT_FDCWD) {
    const int fd = openat(pinned, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d && fd >= 0) close(fd);
  } else {
    d = opendir(hostDir.c_str());
  }
  if (!d) return kDosPathNotFound;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!DosPatternMatches(pattern, name)) continue;
    DirEntry entry;
    entry.Name = name;
    if (withDetails) {
      struct stat st;
      if (fstatat(dirfd(d), name.c_str(), &st, 0) != 0) continue;  // vanished or dangling
      entry.Attr = Attributes(name, st);
      entry.Size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    }
    found->push_back(entry);
  }
  closedir(d);
  return kDosOk;
}
