// Shared test scaffolding: a scratch directory that is also the current
// directory, and a reset of every process-wide state of the program.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class ScratchDir {
 public:
  ScratchDir();   // makes a fresh directory (MakeScratchDirectory) and enters it
  ~ScratchDir();  // leaves it and removes it with everything inside
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Host path of a file inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// A new empty directory in the host's place for temporary files.
std::string MakeScratchDirectory();

// Disarms the fault seam, restores the heap budget and the handle limit,
// closes every DOS handle and clears any pending I/O error.
void ResetPlatformForTest();

// Sets a file's modification time to `daysAgo` days before now.
void SetFileAgeDays(const std::string& hostPath, int daysAgo);
// Gives a file the DOS read-only attribute (readOnly true) or takes it away:
// the owner write bit on POSIX, the file's own attribute on Windows.
void SetReadOnly(const std::string& hostPath, bool readOnly);

// Everything a file or directory shows from outside: for a file its bytes,
// for both its modification time and permission bits.
struct FileState {
  bool directory = false;
  std::string bytes;
  int64_t mtimeNs = 0;
  unsigned mode = 0;
  bool operator==(const FileState&) const = default;
};
// Every entry below `dir`, by its path relative to it.
std::map<std::string, FileState> SnapshotTree(const std::string& dir);
