// Shared by the fuzz targets: a scratch directory per process, entered
// once, and the checks that every target makes after each input.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/fileblock.h"
#include "engine/open_list.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"

namespace fuzz {

inline std::string& ScratchPath() {
  static std::string path;
  return path;
}

inline void RemoveScratch() {
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(ScratchPath(), ec);
}

// Makes a directory of its own under /tmp and enters it, once per process:
// every file a target writes lies there. The fuzzer's own paths (corpus,
// artifacts) must therefore be absolute.
inline void EnterScratch() {
  if (!ScratchPath().empty()) return;
  char tmpl[] = "/tmp/lostline-fuzz-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) {
    std::perror("scratch directory");
    std::abort();
  }
  ScratchPath() = tmpl;
  std::atexit(RemoveScratch);
}

// Writes the bytes with the host's own calls, past every layer under test.
inline void WriteHostFile(const char* name, const uint8_t* data, std::size_t size) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// The first `count` bytes of a file (fewer when it is shorter). A replay
// may leave a sparse file of up to 2 GB: it is never read whole.
inline std::string ReadHostPrefix(const char* name, std::size_t count) {
  std::string bytes(count, '\0');
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t n = pread(fd, bytes.data(), count, 0);
  close(fd);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// After each input: no handle open, no I/O error left pending, no
// Fileblock listed, no heap memory held beyond `heapBaseline`.
inline void RequireClean(int32_t heapBaseline) {
  Require(DosOpenHandleCount() == 0, "a DOS handle stayed open");
  Require(TakeIoResult() == 0, "an I/O error stayed pending");
  Require(OpenFileblockList == nullptr, "a Fileblock stayed in the open list");
  Require(HeapLiveBytes() == heapBaseline, "heap memory stayed allocated");
}

}  // namespace fuzz
