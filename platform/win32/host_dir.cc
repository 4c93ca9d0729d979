#include "platform/host_dir.h"

#include <windows.h>

#include <cstdint>

#include "platform/dos_errors.h"
#include "platform/win32/names.h"

int HostFindEntries(const std::string& dosDir, const DosPattern& pattern, bool,
                    std::vector<DirEntry>* found) {
  // The listing brings every entry's details with it: they are always given.
  // Every name of the directory, matched here: the system's own matching
  // also matches the short 8.3 aliases, which must not decide.
  const std::wstring all = SystemName(dosDir) + L"*";
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(all.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // An empty root directory has not even "." and "..".
    return GetLastError() == ERROR_FILE_NOT_FOUND ? kDosOk : kDosPathNotFound;
  }
  do {
    const std::wstring wide = data.cFileName;
    if (wide == L"." || wide == L"..") continue;
    std::string name;
    if (!DosNameOf(wide, &name) || !DosPatternMatches(pattern, name)) continue;
    DirEntry entry;
    entry.Name = name;
    entry.Attr = static_cast<uint8_t>(data.dwFileAttributes &
                                      (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory |
                                       kAttrArchive));
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.Size = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    found->push_back(entry);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return kDosOk;
}
