// The Windows host's files (host_file.h): DOS names handed to Windows as
// they stand, handles opened with the share modes the board's nodes meet.
//
// Map of this file, top to bottom:
//   The open file   WinFile and its sharing levels (Shared, Alone, Joined,
//                   Parked, Lost); the list of open files; kin, the run's
//                   own duplicates of one file.
//   Opening         OpenDiskFile (a disk file or nothing), Reopen (the same
//                   file by its name), Swap, Restore.
//   Level moves     Park, Unpark, Join, Share (and Restore): the only code
//                   that moves a file from one level to another, called
//                   from the look (HostFileHolders), the end of its write
//                   (HostFileEndWrite) and the close.
//   Names           the file limit, HostFileName to HostPinDirectory.
//   File calls      create, open, commit, close, read, write, size,
//                   duplicate, date, links, names, info, identity: each works on its file's handle
//                   as it is, and none ends another file's hold.
//   The look        HostFileEndWrite, HostFileHolders.
//   By name         delete, probe, query, directory, current directory,
//                   replace.
//
// Where a change goes: a new call on an open file goes with the file calls
// and leaves the levels alone; a new reason to hold a file alone, or to
// share it again, is a new caller of the level moves, never a move of its
// own inside an entry point.

#include "platform/host_file.h"

#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_name.h"
#include "platform/win32/dos_codes.h"
#include "platform/win32/names.h"

namespace {

// Everything may share the file, as DOS's compatibility mode lets a program
// open one file several times; the board may hold it open as well.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Size and date are read through every handle, a write-only one too.
constexpr DWORD kWriteOnly = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
// FileDispositionInfoEx, which the compiler's headers do not name (Windows
// 10 and later; elsewhere the call fails).
const FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// --- The open file ---

// How a handle lets other programs at its file. Only the level moves below
// change a file's level, and only the look, the end of its write and the
// close call them: no other call begins or ends a hold. (A shared file's
// write access, taken at a write and given back at the commit, is no
// level: nothing is held alone by it.)
enum class Hold : uint8_t {
  // Shares reading, writing and deleting with every program. A file opened
  // for reading and writing holds write access only from its first write to
  // its commit: a handle that may write keeps out every program that opens
  // the file denying writes, as a node of the board does.
  Shared,
  // The run's alone to write: opened to write and sharing reading alone,
  // from a look that found no other holder of a file open for writing to
  // the end of the write the look began, or the file's close.
  Alone,
  // A kin of an Alone file, holding a duplicate of its handle; shared again
  // when that hold ends.
  Joined,
  // Closed for a moment inside a level move of a kin of it.
  Parked,
  // No handle: a re-open failed. Its calls fail; its close succeeds.
  Lost,
};

// One open file. Write access is got by a second open of the same name,
// made while the first is still open, so that a shared file is never let go.
struct WinFile {
  HANDLE Handle = INVALID_HANDLE_VALUE;  // invalid while Parked or Lost
  std::wstring Name;                     // the system name, for the re-opens
  DWORD Want = GENERIC_READ;             // the access the DOS mode asks for
  DWORD Access = GENERIC_READ;           // the access Handle has now
  Hold Level = Hold::Shared;
  bool Dirty = false;                    // written since its last commit
  WinFile* Origin = nullptr;             // a duplicate's file, while that is open
  // The file's identity, so that a re-open by name finds the same file.
  DWORD Volume = 0;
  DWORD IndexHigh = 0;
  DWORD IndexLow = 0;
};

// The open files, for the kin of each and for a look's own other opens.
std::vector<WinFile*>& Files() {
  static std::vector<WinFile*>* files = new std::vector<WinFile*>;  // usable until the end
  return *files;
}

WinFile* Of(HostFile file) { return reinterpret_cast<WinFile*>(file); }
HANDLE Handle(HostFile file) { return Of(file)->Handle; }

int LastCode() { return DosCodeOf(GetLastError()); }

// What the name is now: INVALID_FILE_ATTRIBUTES when nothing (or no path).
DWORD AttributesOf(const std::wstring& name) { return GetFileAttributesW(name.c_str()); }

// A delete refused because the file is held is refused as DOS refuses it.
int Denied(int code) { return code == kDosSharingViolation ? kDosAccessDenied : code; }

bool Writes(DWORD access) { return (access & GENERIC_WRITE) != 0; }

// The access a shared handle of f has: writing only while a write waits
// for its commit, where the DOS mode is reading and writing.
DWORD SharedAccess(const WinFile& f) {
  return f.Dirty || f.Want != kReadWrite ? f.Want : GENERIC_READ;
}

// --- Opening ---

// Opens, then refuses whatever is not a disk file (a device such as NUL or
// CON, a pipe), and a read-only file for writing: the system refuses that
// itself, but not everywhere (an emulator running as root lets it pass).
// With refuseLinks the reparse point itself is opened, and refused.
int OpenDiskFile(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                 HANDLE* out, BY_HANDLE_FILE_INFORMATION* info, bool refuseLinks = false) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastCode();
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, info) ||
      (refuseLinks && (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) ||
      (Writes(access) && (info->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
    CloseHandle(h);
    return kDosAccessDenied;
  }
  *out = h;
  return kDosOk;
}

bool SameFile(const WinFile& f, const BY_HANDLE_FILE_INFORMATION& info) {
  return f.Volume == info.dwVolumeSerialNumber && f.IndexHigh == info.nFileIndexHigh &&
         f.IndexLow == info.nFileIndexLow;
}

// A new record for handle h; null when memory is out (h is closed then).
WinFile* Keep(HANDLE h, const std::wstring& name, DWORD want, DWORD access,
              const BY_HANDLE_FILE_INFORMATION& info) {
  WinFile* f = new (std::nothrow) WinFile;
  if (f != nullptr) {
    try {
      f->Name = name;
      Files().push_back(f);
    } catch (const std::bad_alloc&) {
      delete f;
      f = nullptr;
    }
  }
  if (f == nullptr) {
    CloseHandle(h);
    return nullptr;
  }
  f->Handle = h;
  f->Want = want;
  f->Access = access;
  f->Volume = info.dwVolumeSerialNumber;
  f->IndexHigh = info.nFileIndexHigh;
  f->IndexLow = info.nFileIndexLow;
  return f;
}

void Forget(WinFile* f) {
  std::vector<WinFile*>& files = Files();
  for (std::size_t i = 0; i < files.size();) {
    if (files[i] == f) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (files[i]->Origin == f) files[i]->Origin = nullptr;
    ++i;
  }
  delete f;
}

// Whether g is one open of the same file as f: f itself, the file f was
// duplicated from, or a duplicate of either. The run's own duplicates are
// no other holder, as a duplicated descriptor is none on POSIX (a commit's
// duplicate whose close failed stays open).
const WinFile* Root(const WinFile* f) {
  while (f->Origin != nullptr) f = f->Origin;
  return f;
}
bool Kin(const WinFile* f, const WinFile* g) { return Root(f) == Root(g); }

// Opens f's name again, with `access` and `share`, into *h; the same file
// or nothing (a name that now stands for another file is refused).
int Reopen(const WinFile& f, DWORD access, DWORD share, HANDLE* h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (int code = OpenDiskFile(f.Name, access, share, OPEN_EXISTING, h, &info)) return code;
  if (!SameFile(f, info)) {
    CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
    return kDosAccessDenied;
  }
  return kDosOk;
}

// Gives a shared f's handle a new access, opening the new handle before
// the old one is closed, so that the file is held throughout.
int Swap(WinFile* f, DWORD access) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (int code = Reopen(*f, access, kShareAll, &h)) return code;
  CloseHandle(f->Handle);
  f->Handle = h;
  f->Access = access;
  return kDosOk;
}

// After f's handle was closed: the file shared again, with `access`, or
// with reading alone where writing is refused now and no write waits for
// its commit. A file that cannot be opened again at all is lost to this
// handle: its calls fail from then on.
int Restore(WinFile* f, DWORD access) {
  HANDLE h = INVALID_HANDLE_VALUE;
  int code = Reopen(*f, access, kShareAll, &h);
  if (code != kDosOk && access != GENERIC_READ && (f->Want & GENERIC_READ) != 0 && !f->Dirty) {
    access = GENERIC_READ;
    code = Reopen(*f, access, kShareAll, &h);
  }
  f->Handle = h;
  f->Access = code == kDosOk ? access : 0;
  f->Level = code == kDosOk ? Hold::Shared : Hold::Lost;
  return code;
}

// Whether the process holds the file of f in an open of its own beside f
// and its kin.
bool OwnOtherOpen(const WinFile& f) {
  for (const WinFile* g : Files()) {
    if (!Kin(&f, g) && g->Volume == f.Volume && g->IndexHigh == f.IndexHigh &&
        g->IndexLow == f.IndexLow) {
      return true;
    }
  }
  return false;
}

// --- Level moves ---

// Closes the handles of f's kin but f, which no open of the file may
// outlive when f's own handle changes its sharing.
void Park(const WinFile* f) {
  for (WinFile* g : Files()) {
    if (g == f || !Kin(f, g) || g->Handle == INVALID_HANDLE_VALUE) continue;
    CloseHandle(g->Handle);
    g->Handle = INVALID_HANDLE_VALUE;
    g->Level = Hold::Parked;
  }
}

// g, parked, holds a duplicate of f's Alone handle with the access it had.
void Join(const WinFile* f, WinFile* g) {
  HANDLE dup = nullptr;
  const bool ok = DuplicateHandle(GetCurrentProcess(), f->Handle, GetCurrentProcess(), &dup,
                                  g->Access, FALSE, 0) != 0;
  g->Handle = ok ? dup : INVALID_HANDLE_VALUE;
  g->Level = ok ? Hold::Joined : Hold::Lost;
}

// f's parked kin follow f: joined to its handle while f holds its file
// alone, shared again otherwise, each with the access it had.
void Unpark(const WinFile* f) {
  for (WinFile* g : Files()) {
    if (g->Level != Hold::Parked || !Kin(f, g)) continue;
    if (f->Level == Hold::Alone) {
      Join(f, g);
    } else {
      Restore(g, g->Access);
    }
  }
}

// Ends the hold of f, Alone: the file and its kin shared again, so that
// the board's nodes may open it. A file written since its last commit
// keeps its write access for that commit; one that was not gives it back.
int Share(WinFile* f) {
  Park(f);
  CloseHandle(f->Handle);
  const int code = Restore(f, SharedAccess(*f));
  Unpark(f);
  return code;
}

// Write access for f, got when its first write comes.
int ForWriting(WinFile* f) {
  if (f->Handle == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  if (Writes(f->Access)) return kDosOk;
  if (!Writes(f->Want)) return kDosAccessDenied;
  return Swap(f, f->Want);
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}

int Opened(HANDLE h, const std::wstring& name, DWORD want, DWORD access,
           const BY_HANDLE_FILE_INFORMATION& info, HostFile* file) {
  WinFile* f = Keep(h, name, want, access, info);
  if (f == nullptr) return kDosNoHandles;
  *file = reinterpret_cast<HostFile>(f);
  return kDosOk;
}

}  // namespace

// --- Names ---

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
  while (cut > 0 && host[cut - 1] != '/' && !(cut == 2 && HasDosDrive(host))) --cut;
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

// --- File calls ---

int HostCreateFile(const std::string& hostName, bool onlyNew, HostFile* file) {
  const std::wstring name = SystemName(hostName);
  const DWORD attr = AttributesOf(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  if (onlyNew) {
    if (attr != INVALID_FILE_ATTRIBUTES) return kDosFileExists;
    if (int code = OpenDiskFile(name, kReadWrite, kShareAll, CREATE_NEW, &h, &info)) return code;
    return Opened(h, name, kReadWrite, kReadWrite, info, file);
  }
  // Checked before anything is cut, so a refused create leaves the file.
  if (attr != INVALID_FILE_ATTRIBUTES &&
      (attr & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return kDosAccessDenied;
  }
  // Opened as it is and then emptied: a hidden or system file keeps its
  // attributes, where a replacing create would refuse it.
  if (int code = OpenDiskFile(name, kReadWrite, kShareAll, OPEN_ALWAYS, &h, &info)) return code;
  FILE_END_OF_FILE_INFO end = {};
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
    const int code = LastCode();
    CloseHandle(h);
    return code;
  }
  return Opened(h, name, kReadWrite, kReadWrite, info, file);
}

int HostOpenFile(const std::string& hostName, uint8_t mode, HostFile* file, bool refuseLinks) {
  const std::wstring name = SystemName(hostName);
  const DWORD want = mode == kDosRead ? GENERIC_READ : mode == kDosWrite ? kWriteOnly : kReadWrite;
  // Reading and writing: the file is held for reading, and the writing open
  // is only tried, so that it refuses what it would refuse (a read-only
  // file, an account that may not write) without keeping write access. A
  // program that holds the file denying writes lets it pass (the first
  // write learns whether it may), so that a node holding the database so
  // does not keep the run from reading it. A file opened refusing links is
  // one the run opens to write it (a notice): that program keeps it out at
  // once, as the probe of it says.
  const DWORD first = want == kReadWrite ? GENERIC_READ : want;
  HANDLE h = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  if (int code = OpenDiskFile(name, first, kShareAll, OPEN_EXISTING, &h, &info, refuseLinks)) {
    return code;
  }
  if (want == kReadWrite) {
    HANDLE tried = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION triedInfo;
    const int code = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0
                         ? kDosAccessDenied
                         : OpenDiskFile(name, kReadWrite, kShareAll, OPEN_EXISTING, &tried,
                                        &triedInfo, refuseLinks);
    if (code == kDosOk) CloseHandle(tried);
    if (code != kDosOk && (code != kDosSharingViolation || refuseLinks)) {
      CloseHandle(h);
      return code;
    }
  }
  return Opened(h, name, want, first, info, file);
}

int HostSyncFile(HostFile file) {
  WinFile* f = Of(file);
  if (f->Handle == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  // A handle that cannot write has nothing of its own to flush and is
  // refused the call.
  if (!FlushFileBuffers(f->Handle) && GetLastError() != ERROR_ACCESS_DENIED) return LastCode();
  // The commit ends the writes: a shared file (the one it was duplicated
  // from) gives its write access back (the next write takes it again), and
  // so lets the board's nodes open it denying writes for the rest of the
  // run. A file held alone keeps it until the end of its write.
  WinFile* origin = f->Origin != nullptr ? f->Origin : f;
  origin->Dirty = false;
  if (origin->Level == Hold::Shared && origin->Want == kReadWrite && Writes(origin->Access)) {
    Swap(origin, GENERIC_READ);  // kept as it is where reading alone is refused
  }
  return kDosOk;
}

int HostCloseFile(HostFile file) {
  WinFile* f = Of(file);
  // The close ends a hold as the end of its write does: its kin, joined to
  // its handle, are shared again.
  if (f->Level == Hold::Alone) Park(f);
  const bool closed = f->Handle == INVALID_HANDLE_VALUE || CloseHandle(f->Handle);
  const int code = closed ? kDosOk : LastCode();
  f->Handle = INVALID_HANDLE_VALUE;
  f->Level = Hold::Lost;
  Unpark(f);
  Forget(f);
  return code;
}

int HostReadAt(HostFile file, int64_t offset, void* buffer, std::size_t count, std::size_t* got) {
  const HANDLE h = Handle(file);
  if (h == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // Every file is a disk file, which reads short only at its end: a short
  // read is not asked again.
  while (done < count) {
    const DWORD want = static_cast<DWORD>(count - done);
    OVERLAPPED ov = At(offset + static_cast<int64_t>(done));
    DWORD n = 0;
    if (!ReadFile(h, p + done, want, &n, &ov)) {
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
  WinFile* f = Of(file);
  if (int code = ForWriting(f)) return code;
  f->Dirty = true;
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED ov = At(offset + static_cast<int64_t>(done));
    DWORD n = 0;
    if (!WriteFile(f->Handle, p + done, static_cast<DWORD>(count - done), &n, &ov)) {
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
  WinFile* f = Of(file);
  if (int code = ForWriting(f)) return code;
  f->Dirty = true;
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(f->Handle, FileEndOfFileInfo, &end, sizeof end) ? kDosOk
                                                                                  : LastCode();
}

int HostFileSize(HostFile file, int64_t* size) {
  if (Handle(file) == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  LARGE_INTEGER n;
  if (!GetFileSizeEx(Handle(file), &n)) return LastCode();
  *size = n.QuadPart;
  return kDosOk;
}

int HostDuplicateFile(HostFile file, HostFile* duplicate) {
  WinFile* f = Of(file);
  if (f->Handle == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), f->Handle, GetCurrentProcess(), &dup, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return LastCode();
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  info.dwVolumeSerialNumber = f->Volume;
  info.nFileIndexHigh = f->IndexHigh;
  info.nFileIndexLow = f->IndexLow;
  WinFile* d = Keep(dup, f->Name, f->Want, f->Access, info);
  if (d == nullptr) return kDosNoHandles;
  // Its flush is the commit of what was written through f; a duplicate of
  // a file held alone is held with it.
  d->Origin = f;
  d->Dirty = f->Dirty;
  d->Level = f->Level == Hold::Shared ? Hold::Shared : Hold::Joined;
  *duplicate = reinterpret_cast<HostFile>(d);
  return kDosOk;
}

int HostFileDate(HostFile file, int* year, int* month, int* day) {
  if (Handle(file) == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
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

int HostNamesFile(HostFile file, const std::string& hostName, bool* same, int64_t* links) {
  *same = false;
  BY_HANDLE_FILE_INFORMATION open;
  if (!GetFileInformationByHandle(Handle(file), &open)) return LastCode();
  *links = static_cast<int64_t>(open.nNumberOfLinks);
  const std::wstring name = SystemName(hostName);
  HANDLE h = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kDosOk;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) *same = SameFile(*Of(file), info);
  CloseHandle(h);
  return kDosOk;
}

int HostFileInfo(HostFile file, DosNameInfo* info) {
  if (int code = HostFileSize(file, &info->Size)) return code;
  if (int code = HostFileDate(file, &info->Year, &info->Month, &info->Day)) return code;
  BY_HANDLE_FILE_INFORMATION links;
  if (!GetFileInformationByHandle(Handle(file), &links)) return LastCode();
  info->Links = static_cast<int64_t>(links.nNumberOfLinks);
  return kDosOk;
}

int HostFileIdentity(HostFile file, uint64_t* volume, uint64_t* id) {
  WinFile* f = Of(file);
  if (f->Handle == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(f->Handle, &info)) return LastCode();
  *volume = info.dwVolumeSerialNumber;
  *id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return kDosOk;
}

// --- The look ---

int HostFileEndWrite(HostFile file) {
  WinFile* f = Of(file);
  // A joined kin's hold is the Alone file's to end.
  if (f->Level != Hold::Alone) return kDosOk;
  return Share(f);
}

int HostFileHolders(HostFile* file, FileHolders* holders) {
  WinFile* f = Of(*file);
  if (f->Handle == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  // Held alone already, by f or by a kin of it: no program can have opened
  // the file to write since.
  if (f->Level != Hold::Shared) {
    *holders = FileHolders::None;
    return kDosOk;
  }
  // Windows says whether any other handle of the file is open only to an
  // open that shares nothing, and our own handles count: they are closed
  // for it. A file that may be written is then held for the write the look
  // begins: opened to write, sharing reading alone, so that no program can
  // open it to write between the look and the write (one that did so just
  // before this open keeps it out, and is seen). Readers are let in: they
  // take nothing from the run. It is shared again at the end of that write,
  // or at the close. One that only reads is shared again at once, so that
  // the board may go on writing it (the activity log).
  const DWORD had = f->Access;
  Park(f);
  CloseHandle(f->Handle);
  f->Handle = INVALID_HANDLE_VALUE;
  f->Level = Hold::Parked;
  HANDLE h = INVALID_HANDLE_VALUE;
  int code = Reopen(*f, had, 0, &h);
  if (code == kDosOk) {
    CloseHandle(h);
    if (Writes(f->Want)) {
      code = Reopen(*f, f->Want, FILE_SHARE_READ, &h);
      if (code == kDosOk) {
        f->Handle = h;
        f->Access = f->Want;
        f->Level = Hold::Alone;
        Unpark(f);
        *holders = FileHolders::None;
        return kDosOk;
      }
      // Not to be written now (the write says why): the look alone.
      if (code == kDosAccessDenied) code = kDosOk;
    }
  }
  if (code == kDosOk) {
    *holders = FileHolders::None;
  } else if (code == kDosSharingViolation) {
    // Another open of the run's own is in the way as well (one whose close
    // failed): whether anybody else holds the file cannot be told, as a
    // lease on POSIX cannot be had beside such an open.
    *holders = OwnOtherOpen(*f) ? FileHolders::Unknown : FileHolders::Others;
  } else {
    // Neither free nor held (the name now stands for another file, or
    // none): nothing is proven.
    *holders = FileHolders::Unknown;
  }
  code = Restore(f, had);
  Unpark(f);
  return code;
}

// --- By name ---

int HostDeleteFile(const std::string& hostName) {
  const std::wstring name = SystemName(hostName);
  const DWORD attr = AttributesOf(name);
  if (attr == INVALID_FILE_ATTRIBUTES) return LastCode();
  if ((attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return kDosAccessDenied;
  // Where the file system can, the name goes at once, also while another
  // program holds the file open (as on POSIX).
  HANDLE h = CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Denied(LastCode());
  FILE_DISPOSITION_INFO_EX now = {};
  now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  const bool gone = SetFileInformationByHandle(h, kFileDispositionInfoEx, &now, sizeof now) != 0;
  CloseHandle(h);
  if (gone) return kDosOk;
  // Elsewhere a deleted file lingers under its name until its last close,
  // neither usable nor creatable anew meanwhile; so a file still open
  // anywhere is refused, as DOS refuses it.
  h = CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Denied(LastCode());
  FILE_DISPOSITION_INFO atClose = {};
  atClose.DeleteFile = TRUE;
  const int code = SetFileInformationByHandle(h, FileDispositionInfo, &atClose, sizeof atClose)
                       ? kDosOk
                       : LastCode();
  CloseHandle(h);
  return code;
}

int HostProbeOpen(const std::string& hostName, uint8_t mode, bool refuseLinks) {
  // Opened as HostOpenFile opens it (the board holding the file shows so)
  // and closed again at once: nothing is read or written.
  HostFile file = -1;
  if (int code = HostOpenFile(hostName, mode, &file, refuseLinks)) return code;
  return HostCloseFile(file);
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

std::string HostCurrentDir() {
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return "";
  std::wstring wide(need, L'\0');
  const DWORD n = GetCurrentDirectoryW(need, wide.data());
  if (n == 0 || n >= need) return "";
  wide.resize(n);
  std::string name;
  return DosNameOf(wide, &name) ? name : "";
}

int HostReplaceFile(const std::string& fresh, const std::string& target, const std::string& backup) {
  const std::wstring from = SystemName(fresh);
  const std::wstring to = SystemName(target);
  const std::wstring kept = SystemName(backup);
  if (AttributesOf(to) == INVALID_FILE_ATTRIBUTES) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? kDosOk
                                                                                                     : LastCode();
  }
  return ReplaceFileW(to.c_str(), from.c_str(), kept.c_str(), REPLACEFILE_WRITE_THROUGH, nullptr, nullptr)
             ? kDosOk
             : LastCode();
}

int HostSyncDirectory(const std::string& hostDir) {
  // A directory opens only with backup semantics; a flush it refuses (a
  // file system without it, an account that may not write the directory)
  // leaves the entries to the file system's own journal.
  const std::wstring dir = SystemName(hostDir);
  const HANDLE h = CreateFileW(dir.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kDosOk;
  FlushFileBuffers(h);
  CloseHandle(h);
  return kDosOk;
}
