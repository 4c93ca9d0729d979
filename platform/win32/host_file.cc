#include "platform/host_file.h"

#include <windows.h>

#include "platform/dos_errors.h"
#include "platform/win32/dos_codes.h"
#include "platform/win32/names.h"

namespace {

// Everything may share the file, as DOS's compatibility mode lets a program
// open one file several times; the board may hold it open as well.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FileDispositionInfoEx, which the compiler's headers do not name (Windows
// 10 and later; elsewhere the call fails).
const FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

HANDLE Handle(HostFile file) { return reinterpret_cast<HANDLE>(file); }

int LastCode() { return DosCodeOf(GetLastError()); }

// What the name is now: INVALID_FILE_ATTRIBUTES when nothing (or no path).
DWORD AttributesOf(const std::wstring& name) { return GetFileAttributesW(name.c_str()); }

// Opens, then refuses whatever is not a disk file (a device such as NUL or
// CON, a pipe), and a read-only file for writing: the system refuses that
// itself, but not everywhere (an emulator running as root lets it pass).
// With refuseLinks the reparse point itself is opened, and refused.
int OpenDiskFile(const std::wstring& name, DWORD access, DWORD disposition, HANDLE* out,
                 bool refuseLinks = false) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastCode();
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (refuseLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) ||
      ((access & GENERIC_WRITE) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
    CloseHandle(h);
    return kDosAccessDenied;
  }
  *out = h;
  return kDosOk;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}

}  // namespace

// Handles are limited only by the system's memory here.
int HostFileLimit() { return 1 << 16; }

int HostFileName(const std::string& dosName, std::string* hostName) {
  // Windows takes DOS names as they are: drive letters, both separators,
  // case-blind names. Only the code page changes, at each call. The host
  // name is written with "/", as on POSIX, so that a report shows the same
  // names on both.
  if (dosName.empty() || dosName[0] == '\0') return kDosPathNotFound;
  *hostName = dosName;
  for (char& c : *hostName) {
    if (c == '\\') c = '/';
  }
  return kDosOk;
}

int HostFileParent(const std::string& dosName, std::string* hostDir, std::string* last) {
  std::string host;
  if (int m = HostFileName(dosName, &host)) return m;
  // The last part follows the last separator, or a drive's colon.
  std::size_t cut = host.size();
  while (cut > 0 && host[cut - 1] != '/' && !(cut == 2 && host[1] == ':')) --cut;
  *last = host.substr(cut);
  if (last->empty() || *last == "." || *last == "..") return kDosPathNotFound;
  *hostDir = host.substr(0, cut);
  return kDosOk;
}

std::string HostJoinName(const std::string& hostDir, const std::string& last) {
  // The directory ends in its separator or colon, or is empty.
  return hostDir + last;
}

int HostSpellings(const std::string& hostDir, const std::string& last, std::string* spelled) {
  // Names are case-blind here: one file at most answers to a name.
  if (AttributesOf(SystemName(HostJoinName(hostDir, last))) == INVALID_FILE_ATTRIBUTES) return 0;
  *spelled = last;
  return 1;
}

// Windows finds a directory by itself, whatever its case.
void HostPinDirectory(const std::string&) {}

int HostCreateFile(const std::string& hostName, bool onlyNew, HostFile* file) {
  const std::wstring name = SystemName(hostName);
  const DWORD attr = AttributesOf(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (onlyNew) {
    if (attr != INVALID_FILE_ATTRIBUTES) return kDosFileExists;
    if (int code = OpenDiskFile(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &h)) return code;
    *file = reinterpret_cast<HostFile>(h);
    return kDosOk;
  }
  // Checked before anything is cut, so a refused create leaves the file.
  if (attr != INVALID_FILE_ATTRIBUTES &&
      (attr & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return kDosAccessDenied;
  }
  // Opened as it is and then emptied: a hidden or system file keeps its
  // attributes, where a replacing create would refuse it.
  if (int code = OpenDiskFile(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &h)) return code;
  FILE_END_OF_FILE_INFO end = {};
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
    const int code = LastCode();
    CloseHandle(h);
    return code;
  }
  *file = reinterpret_cast<HostFile>(h);
  return kDosOk;
}

int HostOpenFile(const std::string& hostName, uint8_t mode, HostFile* file, bool refuseLinks) {
  // Size and date are read through every handle, a write-only one too.
  const DWORD access = mode == kDosRead    ? GENERIC_READ
                       : mode == kDosWrite ? GENERIC_WRITE | FILE_READ_ATTRIBUTES
                                           : GENERIC_READ | GENERIC_WRITE;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (int code = OpenDiskFile(SystemName(hostName), access, OPEN_EXISTING, &h, refuseLinks)) {
    return code;
  }
  *file = reinterpret_cast<HostFile>(h);
  return kDosOk;
}

int HostSyncFile(HostFile file) {
  // A handle that cannot write has nothing of its own to flush and is
  // refused the call.
  if (FlushFileBuffers(Handle(file)) || GetLastError() == ERROR_ACCESS_DENIED) return kDosOk;
  return LastCode();
}

int HostCloseFile(HostFile file) { return CloseHandle(Handle(file)) ? kDosOk : LastCode(); }

int HostReadAt(HostFile file, int64_t offset, void* buffer, std::size_t count, std::size_t* got) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // Every file is a disk file, which reads short only at its end: a short
  // read is not asked again.
  while (done < count) {
    const DWORD want = static_cast<DWORD>(count - done);
    OVERLAPPED ov = At(offset + static_cast<int64_t>(done));
    DWORD n = 0;
    if (!ReadFile(Handle(file), p + done, want, &n, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastCode();
    }
    done += n;
    if (n < want) break;
  }
  *got = done;
  return kDosOk;
}

int HostWriteAt(HostFile file, int64_t offset, const void* buffer, std::size_t count,
                std::size_t* written) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED ov = At(offset + static_cast<int64_t>(done));
    DWORD n = 0;
    if (!WriteFile(Handle(file), p + done, static_cast<DWORD>(count - done), &n, &ov)) {
      const DWORD err = GetLastError();
      // A full disk is a short count, not an error, as DOS reports it.
      if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) break;
      if (done > 0) break;
      return DosCodeOf(err);
    }
    if (n == 0) break;
    done += n;
  }
  *written = done;
  return kDosOk;
}

int HostSetFileSize(HostFile file, int64_t size) {
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &end, sizeof end) ? kDosOk
                                                                                     : LastCode();
}

int HostFileSize(HostFile file, int64_t* size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(Handle(file), &n)) return LastCode();
  *size = n.QuadPart;
  return kDosOk;
}

int HostDuplicateFile(HostFile file, HostFile* duplicate) {
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), Handle(file), GetCurrentProcess(), &dup, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return LastCode();
  }
  *duplicate = reinterpret_cast<HostFile>(dup);
  return kDosOk;
}

int HostFileDate(HostFile file, int* year, int* month, int* day) {
  FILETIME written;
  SYSTEMTIME utc, local;
  if (!GetFileTime(Handle(file), nullptr, nullptr, &written)) return LastCode();
  // The zone's rules of that day, summer time included.
  if (!FileTimeToSystemTime(&written, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return kDosAccessDenied;
  }
  *year = local.wYear;
  *month = local.wMonth;
  *day = local.wDay;
  return kDosOk;
}

int HostFileLinks(HostFile file, int64_t* links) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Handle(file), &info)) return LastCode();
  *links = static_cast<int64_t>(info.nNumberOfLinks);
  return kDosOk;
}

int HostFileHolders(HostFile* file, FileHolders* holders) {
  (void)file;
  *holders = FileHolders::Unknown;
  return kDosOk;
}

int HostDeleteFile(const std::string& hostName) {
  const std::wstring name = SystemName(hostName);
  const DWORD attr = AttributesOf(name);
  if (attr == INVALID_FILE_ATTRIBUTES) return LastCode();
  if ((attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return kDosAccessDenied;
  // Where the file system can, the name goes at once, also while another
  // program holds the file open (as on POSIX).
  HANDLE h = CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastCode();
  FILE_DISPOSITION_INFO_EX now = {};
  now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  const bool gone = SetFileInformationByHandle(h, kFileDispositionInfoEx, &now, sizeof now) != 0;
  CloseHandle(h);
  if (gone) return kDosOk;
  // Elsewhere a deleted file lingers under its name until its last close,
  // neither usable nor creatable anew meanwhile; so a file still open
  // anywhere is refused, as DOS refuses it.
  h = CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastCode();
  FILE_DISPOSITION_INFO atClose = {};
  atClose.DeleteFile = TRUE;
  const int code = SetFileInformationByHandle(h, FileDispositionInfo, &atClose, sizeof atClose)
                       ? kDosOk
                       : LastCode();
  CloseHandle(h);
  return code;
}

int HostProbeOpen(const std::string& hostName, uint8_t mode) {
  // Opened as HostOpenFile opens it (the board holding the file shows so)
  // and closed again at once: nothing is read or written.
  HostFile file = -1;
  if (int code = HostOpenFile(hostName, mode, &file)) return code;
  CloseHandle(Handle(file));
  return kDosOk;
}

int HostQueryName(const std::string& hostName, DosNameInfo* info) {
  const std::wstring name = SystemName(hostName);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? kDosOk : kDosPathNotFound;
  }
  info->Exists = true;
  info->Link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info->Directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->ReadOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->Size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                    data.nFileSizeLow);
  // A device (NUL, CON) is no file, whatever its attributes say.
  HANDLE h = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  info->Regular = !info->Directory && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION byHandle;
  if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &byHandle)) {
    info->Links = static_cast<int64_t>(byHandle.nNumberOfLinks);
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  SYSTEMTIME utc, local;
  if (FileTimeToSystemTime(&data.ftLastWriteTime, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    info->Year = local.wYear;
    info->Month = local.wMonth;
    info->Day = local.wDay;
  }
  return kDosOk;
}

// The read-only attribute of a directory does not keep names out of it;
// what the account may not do shows when it tries.
bool HostDirWritable(const std::string&) { return true; }
