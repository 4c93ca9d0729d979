/*
 * Gives the tests their Windows host: a private directory to work in, files set to a wanted age or
 * read-only state, and a tree recorded as a map. The functions share no state. A directory that
 * cannot be made throws, while the two setters return silently when the path cannot be opened or
 * queried, so a test must check their effect itself.
 */
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

std::string MakeScratchDirectory() {
  // The process id separates programs running at once and the atomic counter separates threads of
  // one program, so every attempt tries a new name.
  static std::atomic<unsigned> counter{0};
  std::string base = std::filesystem::temp_directory_path().string();
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path = base + "\\lostline-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(GetTickCount());
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    // Only a name already taken is worth another try; another error, such as a missing parent,
    // goes straight to the throw.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a scratch directory");
}

void SetFileAgeDays(const std::string& hostPath, int daysAgo) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  // One day is 864,000,000,000 units, far beyond 32 bits, hence the 64-bit factors.
  t.QuadPart -= static_cast<ULONGLONG>(daysAgo) * 86400ULL * 10000000ULL;  // 100 ns units
  FILETIME then;
  then.dwLowDateTime = t.LowPart;
  then.dwHighDateTime = t.HighPart;
  // The backup flag lets CreateFileA open directories as well as files.
  HANDLE h = CreateFileA(hostPath.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFileTime(h, nullptr, &then, &then);
  CloseHandle(h);
}

void SetReadOnly(const std::string& hostPath, bool readOnly) {
  const DWORD attr = GetFileAttributesA(hostPath.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesA(hostPath.c_str(), readOnly ? (attr | FILE_ATTRIBUTE_READONLY)
                                                : (attr & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)));
}

std::map<std::string, FileState> SnapshotTree(const std::string& dir) {
  std::map<std::string, FileState> tree;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // An entry whose attributes cannot be read is left out of the map.
    if (!GetFileAttributesExA(e.path().string().c_str(), GetFileExInfoStandard, &data)) continue;
    FileState state;
    state.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    state.mtimeNs = static_cast<int64_t>(ticks) * 100;
    // The attributes stand for the permission bits.
    state.mode = data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                          FILE_ATTRIBUTE_SYSTEM);
    if (!state.directory) state.bytes = ReadFileBytes(e.path().string());
    tree[std::filesystem::relative(e.path(), dir).string()] = state;
  }
  return tree;
}
