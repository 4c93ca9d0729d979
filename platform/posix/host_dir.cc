#include "platform/host_dir.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/out_of_memory.h"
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
  // Read afresh, never from a kept listing: the trailer pass must meet
  // every notice on disk. The kept one goes first, so that the two are
  // never held at once (some 750 KB each at 20,000 notices). A pinned
  // directory is read as found when it was pinned.
  DropDirListing(hostDir);
  DIR* d = OpenHostDir(hostDir);
  if (!d && errno == ENOMEM) OutOfMemory();
  if (!d) return kDosPathNotFound;
  // The names gathered first in one block, each after a NUL, so that the
  // entries are made once at their final number: a list doubling as it
  // grew held three times its entries at its peak, some 2 MB for a
  // directory of 20,000 notices.
  std::string names;
  std::vector<DirEntry> details;  // attributes and sizes, when asked for
  std::size_t count = 0;
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!DosPatternMatches(pattern, name)) continue;
    if (withDetails) {
      struct stat st;
      if (fstatat(dirfd(d), name, &st, 0) != 0) continue;  // vanished or dangling
      DirEntry entry;
      entry.Attr = Attributes(name, st);
      entry.Size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
      details.push_back(entry);
    }
    names.append(name);
    names.push_back('\0');
    ++count;
  }
  closedir(d);
  found->reserve(found->size() + count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    DirEntry entry = withDetails ? details[i] : DirEntry{};
    entry.Name = names.c_str() + at;
    at += entry.Name.size() + 1;
    found->push_back(std::move(entry));
  }
  return kDosOk;
}
