#include "engine/core_open.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "engine/fileblock.h"
#include "engine/headers.h"
#include "engine/layout.h"
#include "engine/memory.h"
#include "engine/names.h"
#include "engine/open_list.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/heap.h"

namespace {

// How the core open opens its files: with the caller's mode, and for an
// inspection with a probe of the access the real open asks for first.
struct Access {
  uint8_t mode = kDosReadWrite;
  int32_t minRecLen = INT32_MIN;  // the data record lengths the caller takes
  int32_t maxRecLen = INT32_MAX;
  bool probe = false;
  FileRole refused = FileRole::None;
  int refusedDos = kDosOk;
};

// Opens f; false with the status set when it does not open, or when the
// probe says the real open would fail on it.
bool OpenFor(FileHandle& f, FileRole role, Access& access) {
  if (access.probe) {
    if (const int dos = DosOpenProbe(f.Name, kDosReadWrite)) {
      if (dos == kDosAccessDenied) {  // there, but not to be written
        access.refused = role;
        access.refusedDos = dos;
      }
      EngineFail(OpenFailureCode(dos));
      return false;
    }
  }
  FileOpen(f, access.mode);
  return EngineOk;
}

// Undo of a failed open: the caller gets the code that caused it, not the
// undo's own results.
void UndoAndFail(Fileblock* fb, int16_t code) {
  UndoCoreOpen(fb);
  EngineFail(code);
}

// The KeyLen of page record length PageRecordLength(KeyLen) with KeyLen 1
// to 30; 0 for any other length. Scaled by 10000, as the old open worked
// it, so that a length between two valid ones leaves a remainder; in 64
// bits so that no length wraps into a valid one.
uint8_t KeyLenFromRecLen(int32_t recLen) {
  constexpr int64_t kScale = 10000;
  const int64_t m = (static_cast<int64_t>(recLen) * kScale - kPageEntriesAt * kScale) / kPageSize -
                    kEntryBesideKey * kScale;
  if (m % kScale != 0 || m < kScale || m > kMaxKeyLen * kScale) return 0;
  return static_cast<uint8_t>(m / kScale);
}

// Builds the Keys array and its descriptors, all zeroed; false when memory
// runs out (whatever was obtained stays reachable from fb for the undo).
bool BuildKeys(Fileblock* fb) {
  const int count = fb->NumKeys + 1;
  void* raw = HeapAlloc(sizeof(KeyDescriptor*) * static_cast<std::size_t>(count));
  if (!raw) return false;
  KeyDescriptor** keys = static_cast<KeyDescriptor**>(raw);
  for (int i = 0; i < count; ++i) new (&keys[i]) KeyDescriptor*(nullptr);
  fb->Keys = keys;
  for (int i = 0; i < count; ++i) {
    keys[i] = HeapNew<KeyDescriptor>();
    if (!keys[i]) return false;
  }
  return true;
}

// The data file and its header: opens the file, reads the header into
// `data` (the key count into fb.NumKeys) and checks the key count. The code
// to fail with, or 0.
int16_t OpenDataHeader(Fileblock& fb, const std::string& dataName, Access& access,
                       KeyDescriptor& data, uint8_t* indexSuspect) {
  FileSetName(fb.DataFile, dataName);
  if (!OpenFor(fb.DataFile, FileRole::Data, access)) return EngineError;
  ReadHeader(fb, 0, data, indexSuspect);
  if (!EngineOk) return EngineError;
  // A negative count (byte 16 with its top bit set) is as unusable as one
  // above the limit.
  if (fb.NumKeys > kMaxKeys || fb.NumKeys < 0) return kErrTooManyKeys;
  return 0;
}

// Room for the Keys array and its descriptors, before anything is built.
bool RoomForKeys(const Fileblock& fb) {
  const int count = fb.NumKeys + 1;
  const int64_t keyBytes =
      static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(KeyDescriptor) + sizeof(KeyDescriptor*));
  return EnoughMemory(static_cast<int32_t>(keyBytes));
}

// The index file, when there are keys. Whatever keeps it from opening, its
// absence included, counts as a corrupt index.
int16_t OpenIndexFile(Fileblock& fb, const std::string& indexName, Access& access) {
  if (fb.NumKeys == 0) return 0;
  FileSetName(fb.IndexFile, indexName);
  return OpenFor(fb.IndexFile, FileRole::Index, access) ? 0 : kErrIndexCorrupt;
}

// The key descriptors; element 0 takes the data header's values.
int16_t MakeKeys(Fileblock& fb, const KeyDescriptor& provisional) {
  if (!BuildKeys(&fb)) return kErrDescriptorMemory;
  KeyDescriptor& data = *fb.Keys[0];
  data.FirstFree = provisional.FirstFree;
  data.FreeCount = provisional.FreeCount;
  data.AllocCount = provisional.AllocCount;
  data.RecLen = provisional.RecLen;
  std::memcpy(data.HeaderSeen, provisional.HeaderSeen, sizeof data.HeaderSeen);
  data.HeaderDirty = false;
  fb.RowLen = 0;
  return 0;
}

// Each index's header, in index order: its slot starts where the one
// before ended, and its page record length must give a KeyLen.
int16_t ReadIndexHeaders(Fileblock& fb) {
  for (int i = 1; i <= fb.NumKeys; ++i) {
    KeyDescriptor& k = *fb.Keys[i];
    k.SlotOffset = fb.RowLen;
    ReadHeader(fb, i, k, nullptr);
    if (!EngineOk) return EngineError;
    k.KeyLen = KeyLenFromRecLen(k.RecLen);
    if (k.KeyLen == 0) return kErrKeyLenPageSize;
    // At most 100 slots of at most 2424 bytes: no overflow.
    fb.RowLen += k.RecLen;
    k.HeaderDirty = false;
    k.PosReset = false;
    k.PosState = SequentialPosition::None;
  }
  return 0;
}

}  // namespace

void FreeFileblock(Fileblock* fb) {
  if (!fb) return;
  if (fb->Keys) {
    for (int i = 0; i <= fb->NumKeys; ++i) HeapDelete(fb->Keys[i]);
    HeapFree(fb->Keys);
    fb->Keys = nullptr;
  }
  HeapDelete(fb);
}

void UndoCoreOpen(Fileblock* fb) {
  RemoveOpenFileblock(fb);
  if (fb->DialogFile.Handle != -1) FileClose(fb->DialogFile);
  if (fb->IndexFile.Handle != -1) FileClose(fb->IndexFile);
  if (fb->DataFile.Handle != -1) FileClose(fb->DataFile);
  FreeFileblock(fb);
  ResetEngineStatus();
}

namespace {

void CoreOpen(Fileblock*& var, const std::string& name, Access& access) {
  const FileblockFileNames names = NameFileblockFiles(name);
  ResetEngineStatus();
  if (var && IsOpenFileblock(var)) {
    EngineFail(kErrAlreadyOpen);
    return;
  }

  Fileblock* fb = nullptr;
  if (EnoughMemory(static_cast<int32_t>(sizeof(Fileblock)))) fb = HeapNew<Fileblock>();
  if (!fb) {
    EngineFail(kErrFileblockMemory);
    return;
  }
  fb->SaveMode = false;

  // Each step runs only when the ones before succeeded; the first failure
  // hides the later ones.
  KeyDescriptor provisional;
  uint8_t indexSuspect = 0;
  int16_t failure = OpenDataHeader(*fb, names.Data, access, provisional, &indexSuspect);
  if (failure == 0 && !RoomForKeys(*fb)) failure = kErrDescriptorMemory;
  if (failure == 0) failure = OpenIndexFile(*fb, names.Index, access);
  if (failure == 0) failure = MakeKeys(*fb, provisional);
  if (failure == 0) failure = ReadIndexHeaders(*fb);
  // Only after every index header: a damaged one is reported first.
  if (failure == 0 && indexSuspect != 0) failure = kErrIndexCorrupt;
  // A record length the caller cannot use is refused before the Fileblock
  // counts as open, so that nothing is written back to its files.
  if (failure == 0) {
    const int32_t recLen = fb->Keys[0]->RecLen;
    if (recLen < access.minRecLen || recLen > access.maxRecLen) failure = kErrRecLen;
  }
  if (failure == 0) {
    AddOpenFileblock(fb);
    if (!EngineOk) failure = kErrFileblockMemory;
  }
  if (failure != 0) {
    UndoAndFail(fb, failure);
    return;
  }
  var = fb;
}

}  // namespace

void OpenFileblockCore(Fileblock*& var, const std::string& name, uint8_t mode, int32_t minRecLen,
                       int32_t maxRecLen) {
  Access access;
  access.mode = mode;
  access.minRecLen = minRecLen;
  access.maxRecLen = maxRecLen;
  CoreOpen(var, name, access);
}

void ProbeFileblockCore(Fileblock*& var, const std::string& name, uint8_t mode, int32_t minRecLen,
                        int32_t maxRecLen, FileRole* refused, int* refusedDos) {
  Access access;
  access.mode = mode;
  access.minRecLen = minRecLen;
  access.maxRecLen = maxRecLen;
  access.probe = true;
  CoreOpen(var, name, access);
  *refused = access.refused;
  *refusedDos = access.refusedDos;
}
