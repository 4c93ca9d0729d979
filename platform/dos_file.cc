// The DOS file services over the host's files.
//
// Map of this file:
//   - The handle table (Slot, gSlots): 255 handles at most, as under DOS;
//     every handle a caller holds is one of them.
//   - Create, OpenByName: the seam, the name, a free handle, the host's call.
//   - The services in the order of dos_file.h: open, close, read, write,
//     delete, seek, duplicate (the commit), the look at other holders.
//   - Inquiries that change nothing and pass no fault seam: the open file's
//     information, its sole name, the table's size, the probes of a name.
//   - The name lookups handed to the host (pinned directories, spellings).
//   - For the position of a run with --new: an open file's identity, its
//     sync, and one file put in place of another (the sync and the replace
//     pass the fault seam, which keeps what they put on the disk).
// Where a change goes: a new service passes FaultCheck first and takes its
// handle through Lookup; what a host must do for it goes into host_file.h
// and both hosts.
#include "platform/dos_file.h"

#include <algorithm>
#include <cstdint>

#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/seam.h"

namespace {

constexpr int kMaxHandles = kDosMaxHandles;

struct Slot {
  bool Used = false;
  HostFile File = -1;
  uint8_t Mode = kDosReadWrite;
  bool Duplicate = false;  // closing it makes the file durable
  int64_t Position = 0;    // the file pointer, kept here so a seek costs no call
  std::string Host;        // the host name, for the fault seam
};

Slot gSlots[kMaxHandles];
int gTableSize = kDosDefaultHandles;

// Host files the process holds beside the table's: the standard ones, the
// run's lock, the pinned directories, a directory being read.
constexpr int kHostFilesBeside = 16;

int TableLimit() { return SeamHandleLimit(gTableSize); }

// The host's open-file limit, asked at its first use: nothing in a run
// changes it, and every notice's look asks for it.
int gHostLimit = -1;

int HostLimit() {
  if (gHostLimit < 0) gHostLimit = HostFileLimit();
  return gHostLimit;
}

int FreeSlot() {
  const int limit = TableLimit();
  for (int h = kDosFirstHandle; h < limit; ++h) {
    if (!gSlots[h].Used) return h;
  }
  return -1;
}

Slot* Lookup(int16_t handle) {
  if (handle < kDosFirstHandle || handle >= kMaxHandles) return nullptr;
  Slot* s = &gSlots[handle];
  return s->Used ? s : nullptr;
}

// How a handle's host file came to it.
enum class Came { Opened, Duplicated };

void Take(int h, HostFile file, uint8_t mode, Came came, const std::string& host) {
  gSlots[h].Used = true;
  gSlots[h].File = file;
  gSlots[h].Mode = mode;
  gSlots[h].Duplicate = came == Came::Duplicated;
  gSlots[h].Position = 0;
  gSlots[h].Host = host;
}

// What a create does with a file already there under the name.
enum class IfThere { Replace, Fail };

// Both creates: the seam, the name, a free handle, then the host's create.
int Create(const std::string& dosName, IfThere ifThere, int16_t* handle) {
  if (int f = FaultCheck(DosService::Create)) return f;
  const bool onlyNew = ifThere == IfThere::Fail;
  std::string host, dir, last, spelled;
  if (onlyNew && HostFileParent(dosName, &dir, &last) == kDosOk) {
    // Any spelling of the name counts; the directory's listing tells, and
    // the host's exclusive create catches one made meanwhile.
    if (HostSpellings(dir, last, &spelled) > 0) return kDosFileExists;
    host = HostJoinName(dir, last);
  } else if (int m = HostFileName(dosName, &host)) {
    return m;
  }
  const int h = FreeSlot();
  if (h < 0) return kDosNoHandles;
  HostFile file = -1;
  if (int code = HostCreateFile(host, onlyNew, &file)) return code;
  Take(h, file, kDosReadWrite, Came::Opened, host);
  FaultNoteCreated(host);
  *handle = static_cast<int16_t>(h);
  return kDosOk;
}

// Which spelling of a name's last part an open takes.
enum class Spelling {
  Any,       // as spelled; when that is not there, the one spelled otherwise
             // (first in byte order)
  AsSpelled  // as spelled only
};

// Opens the host file of dosName, in the spelling `spelling` allows.
int OpenByName(const std::string& dosName, uint8_t mode, Spelling spelling, DosLinks links,
               int16_t* handle) {
  if (mode > kDosReadWrite) return kDosInvalidAccess;
  std::string dir, last, host;
  const bool split = HostFileParent(dosName, &dir, &last) == kDosOk;
  if (split) {
    host = HostJoinName(dir, last);
  } else if (int m = HostFileName(dosName, &host)) {
    return m;
  }
  int h = FreeSlot();
  if (h < 0) return kDosNoHandles;
  HostFile file = -1;
  const bool refuse = links == DosLinks::Refuse;
  int code = HostOpenFile(host, mode, &file, refuse);
  // The exact spelling first, as the name mapping does, but without asking
  // whether it is there before opening it.
  std::string spelled;
  if (code == kDosFileNotFound && split && spelling == Spelling::Any && HostSpellings(dir, last, &spelled) > 0 &&
      spelled != last) {
    host = HostJoinName(dir, spelled);
    code = HostOpenFile(host, mode, &file, refuse);
  }
  if (code != kDosOk) return code;
  Take(h, file, mode, Came::Opened, host);
  *handle = static_cast<int16_t>(h);
  return kDosOk;
}

}  // namespace

int DosCreate(const std::string& dosName, int16_t* handle) {
  return Create(dosName, IfThere::Replace, handle);
}

int DosCreateNew(const std::string& dosName, int16_t* handle) {
  return Create(dosName, IfThere::Fail, handle);
}

int DosOpen(const std::string& dosName, uint8_t mode, int16_t* handle, DosLinks links) {
  if (int f = FaultCheck(DosService::Open)) return f;
  return OpenByName(dosName, mode, Spelling::Any, links, handle);
}

int DosOpenAsSpelled(const std::string& dosName, uint8_t mode, int16_t* handle, DosLinks links) {
  if (int f = FaultCheck(DosService::Open)) return f;
  return OpenByName(dosName, mode, Spelling::AsSpelled, links, handle);
}

int DosClose(int16_t handle) {
  if (int f = FaultCheck(DosService::Close)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  int code = kDosOk;
  // Closing a duplicate is the commit: the data must be on disk. A failed
  // sync is reported, but the handle is gone either way (a retried sync
  // would not bring the data back).
  if (s->Duplicate) {
    code = HostSyncFile(s->File);
    if (code == kDosOk) FaultNoteCommitted(s->Host);
  }
  const int closed = HostCloseFile(s->File);
  if (code == kDosOk) code = closed;
  *s = Slot{};
  return code;
}

int DosRead(int16_t handle, void* buffer, uint16_t count, uint16_t* got) {
  if (int f = FaultCheck(DosService::Read)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  if (s->Mode == kDosWrite) return kDosAccessDenied;
  std::size_t done = 0;
  if (int code = HostReadAt(s->File, s->Position, buffer, count, &done)) return code;
  s->Position += static_cast<int64_t>(done);
  *got = static_cast<uint16_t>(done);
  return kDosOk;
}

int DosWrite(int16_t handle, const void* buffer, uint16_t count, uint16_t* written) {
  if (int f = FaultCheck(DosService::Write)) return f;
  FaultBeforeWrite();
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  if (s->Mode == kDosRead) return kDosAccessDenied;
  FaultNoteWrite(s->Host);
  const int64_t pos = s->Position;
  if (count > 0 && FaultDiskFull()) {
    *written = 0;
    return kDosOk;
  }
  if (count == 0) {
    if (int code = HostSetFileSize(s->File, pos)) return code;
    *written = 0;
    return kDosOk;
  }
  // A file never grows past the largest signed 32-bit position; what does
  // not fit is a short write, as on a full disk.
  int64_t room = static_cast<int64_t>(INT32_MAX) - pos;
  if (room < 0) room = 0;
  std::size_t want = count;
  if (static_cast<int64_t>(want) > room) want = static_cast<std::size_t>(room);
  std::size_t done = 0;
  if (want > 0) {
    if (int code = HostWriteAt(s->File, pos, buffer, want, &done)) return code;
  }
  s->Position = pos + static_cast<int64_t>(done);
  *written = static_cast<uint16_t>(done);
  return kDosOk;
}

int DosDelete(const std::string& dosName) {
  if (int f = FaultCheck(DosService::Delete)) return f;
  std::string host;
  if (int m = HostFileName(dosName, &host)) return m;
  if (int code = HostDeleteFile(host)) return code;
  FaultNoteDeleted(host);
  return kDosOk;
}

int DosSeek(int16_t handle, int32_t offset, uint8_t method, int32_t* newPos) {
  if (int f = FaultCheck(DosService::Seek)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  int64_t base = 0;
  if (method == kDosSeekCurrent) {
    base = s->Position;
  } else if (method == kDosSeekEnd) {
    if (int code = HostFileSize(s->File, &base)) return code;
  } else if (method != kDosSeekStart) {
    return kDosInvalidFunction;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return kDosAccessDenied;
  s->Position = target;
  if (newPos) *newPos = static_cast<int32_t>(target);
  return kDosOk;
}

int DosDuplicate(int16_t handle, int16_t* duplicate) {
  if (int f = FaultCheck(DosService::Duplicate)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  int h = FreeSlot();
  if (h < 0) return kDosNoHandles;
  HostFile dup = -1;
  if (int code = HostDuplicateFile(s->File, &dup)) return code;
  Take(h, dup, s->Mode, Came::Duplicated, s->Host);
  gSlots[h].Position = s->Position;
  *duplicate = static_cast<int16_t>(h);
  return kDosOk;
}

int DosFileHolders(int16_t handle, FileHolders* holders) {
  if (int f = FaultCheck(DosService::Holders)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  return HostFileHolders(&s->File, holders);
}

int DosEndWrite(int16_t handle) {
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  return HostFileEndWrite(s->File);
}

int DosGetFileDate(int16_t handle, int* year, int* month, int* day) {
  if (int f = FaultCheck(DosService::FileDate)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  return HostFileDate(s->File, year, month, day);
}

int DosSoleNameOf(int16_t handle, bool* sole) {
  *sole = false;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  bool same = false;
  int64_t links = 0;
  if (int code = HostNamesFile(s->File, s->Host, &same, &links)) return code;
  *sole = same && links == 1;
  return kDosOk;
}

int DosSetHandleCount(int count) {
  int size = std::clamp(count, kDosFirstHandle + 1, kDosMaxHandles);
  // More than the usual only as far as the host lets the process hold files.
  const int host = HostLimit() - kHostFilesBeside + kDosFirstHandle;
  if (size > kDosDefaultHandles && size > host) size = std::max(host, kDosDefaultHandles);
  for (int h = kMaxHandles - 1; h >= size; --h) {
    if (gSlots[h].Used) {
      size = h + 1;
      break;
    }
  }
  gTableSize = size;
  return size;
}

int DosFreeHandles() {
  int free = 0;
  for (int h = kDosFirstHandle; h < TableLimit(); ++h) {
    if (!gSlots[h].Used) ++free;
  }
  return free;
}

int DosFileLimit() { return HostLimit(); }

int DosOpenProbe(const std::string& dosName, uint8_t mode, DosLinks links) {
  if (mode > kDosReadWrite) return kDosInvalidAccess;
  std::string host;
  if (int m = HostFileName(dosName, &host)) return m;
  if (FreeSlot() < 0) return kDosNoHandles;
  return HostProbeOpen(host, mode, links == DosLinks::Refuse);
}

int DosQueryName(const std::string& dosName, DosNameInfo* info) {
  *info = DosNameInfo{};
  std::string dir, last, spelled;
  if (HostFileParent(dosName, &dir, &last) != kDosOk) {
    if (int m = HostFileName(dosName, &info->HostPath)) return m;
    return HostQueryName(info->HostPath, info);
  }
  // The name as spelled, then as the directory spells it, as the mapping
  // finds it; the look at the spelled name is the one the mapping would
  // make to find it.
  info->HostPath = HostJoinName(dir, last);
  if (int code = HostQueryName(info->HostPath, info)) return code;
  if (info->Exists || info->Link || HostSpellings(dir, last, &spelled) == 0 || spelled == last) return kDosOk;
  *info = DosNameInfo{};
  info->HostPath = HostJoinName(dir, spelled);
  return HostQueryName(info->HostPath, info);
}

int DosOpenFileInfo(int16_t handle, DosNameInfo* info) {
  *info = DosNameInfo{};
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  // The opens refuse whatever is not a file, and a read-only one for writing.
  if (s->Mode == kDosRead) return kDosAccessDenied;
  if (int code = HostFileInfo(s->File, info)) return code;
  info->HostPath = s->Host;
  info->Exists = info->Regular = true;
  return kDosOk;
}

bool DosDirWritable(const std::string& dosDir) {
  std::string host;
  if (HostFileName(dosDir, &host) != kDosOk) return false;
  return HostDirWritable(host);
}

std::string DosCurrentDir() { return HostCurrentDir(); }

void DosPinDirectory(const std::string& dosDir) { HostPinDirectory(dosDir); }

int DosSpellings(const std::string& dosName) {
  std::string dir, last, spelled;
  if (HostFileParent(dosName, &dir, &last) != kDosOk) return 0;
  return HostSpellings(dir, last, &spelled);
}

int DosFileIdentity(int16_t handle, uint64_t* volume, uint64_t* file) {
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  return HostFileIdentity(s->File, volume, file);
}

int DosSyncFile(int16_t handle) {
  if (int f = FaultCheck(DosService::Sync)) return f;
  Slot* s = Lookup(handle);
  if (!s) return kDosInvalidHandle;
  const int code = HostSyncFile(s->File);
  if (code == kDosOk) FaultNoteCommitted(s->Host);
  return code;
}

int DosReplaceFile(const std::string& dosNew, const std::string& dosTarget, const std::string& dosBackup) {
  std::string fresh, target, backup;
  if (int m = HostFileName(dosNew, &fresh)) return m;
  if (int m = HostFileName(dosTarget, &target)) return m;
  if (int m = HostFileName(dosBackup, &backup)) return m;
  if (int f = FaultCheck(DosService::Replace)) return f;
  const int code = HostReplaceFile(fresh, target, backup);
  if (code == kDosOk) {
    // On the disk for good: the new file under the target's name, the
    // target's old bytes under the backup's, the new name gone.
    FaultNoteCommitted(target);
    FaultNoteCommitted(backup);
    FaultNoteDeleted(fresh);
  }
  return code;
}

int DosSyncDirectoryOf(const std::string& dosName) {
  std::string dir, last;
  if (int m = HostFileParent(dosName, &dir, &last)) return m;
  return HostSyncDirectory(dir);
}
