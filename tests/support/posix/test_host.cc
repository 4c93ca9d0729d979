/*
 * Does the host-dependent part of the test scaffolding with POSIX calls: scratch directories, file
 * times, write permission and tree snapshots. The two setters return silently when a call fails,
 * so a test that depends on them has to check the effect itself.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

std::string MakeScratchDirectory() {
  char tmpl[] = "/tmp/lostline-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void SetFileAgeDays(const std::string& hostPath, int daysAgo) {
  struct timeval tv[2];
  gettimeofday(&tv[0], nullptr);
  // Whole days of 86400 seconds, so 2 takes off 172800; a negative count gives a time in the
  // future.
  tv[0].tv_sec -= static_cast<time_t>(daysAgo) * 86400;
  tv[1] = tv[0];
  utimes(hostPath.c_str(), tv);
}

void SetReadOnly(const std::string& hostPath, bool readOnly) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return;
  mode_t mode = st.st_mode & 07777;
  // Group and other write bits stay as they are: 0666 becomes 0466.
  mode = readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  chmod(hostPath.c_str(), mode);
}

std::map<std::string, FileState> SnapshotTree(const std::string& dir) {
  std::map<std::string, FileState> tree;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    // lstat describes a symbolic link itself, not its target.
    if (lstat(e.path().c_str(), &st) != 0) continue;
    FileState state;
    state.directory = S_ISDIR(st.st_mode);
    state.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.mode = st.st_mode & 07777;
    if (!state.directory) state.bytes = ReadFileBytes(e.path().string());
    tree[std::filesystem::relative(e.path(), dir).string()] = state;
  }
  return tree;
}
