#include <cstdint>
#include <new>

#include "engine/fileblock.h"
#include "engine/memory.h"
#include "engine/status.h"
#include "platform/heap.h"

namespace {

// Undo of a failed open: files closed, descriptors and record freed. The
// undo's own results are dropped: the caller gets the code that caused it.
void UndoAndFail(Fileblock* fb, int16_t code) {
  if (fb->IndexFile.Handle != -1) FileClose(fb->IndexFile);
  if (fb->DataFile.Handle != -1) FileClose(fb->DataFile);
  FreeFileblock(fb);
  EngineFail(code);
}

// Page record length 6 + 62 * (KeyLen + 9) with KeyLen 1 to 30; 0 for any
// other length. Worked in 64 bits so that no length wraps into a valid one.
uint8_t KeyLenFromRecLen(int32_t recLen) {
  const int64_t m = (static_cast<int64_t>(recLen) * 10000 - 60000) / 62 - 90000;
  if (m % 10000 != 0 || m < 10000 || m > 300000) return 0;
  return static_cast<uint8_t>(m / 10000);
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

void OpenFileblockCore(Fileblock*& var, const std::string& name, uint8_t mode) {
  const std::string taken =
      name.size() > kFileblockNameMax ? name.substr(0, kFileblockNameMax) : name;
  ResetEngineStatus();
  if (var && IsOpenFileblock(var)) {
    EngineFail(kErrAlreadyOpen);
    return;
  }
  std::string dataBase;
  std::string indexBase;
  SplitFileblockName(taken, &dataBase, &indexBase);

  Fileblock* fb = nullptr;
  if (EnoughMemory(static_cast<int32_t>(sizeof(Fileblock)))) fb = HeapNew<Fileblock>();
  if (!fb) {
    EngineFail(kErrFileblockMemory);
    return;
  }
  fb->SaveMode = false;

  FileSetName(fb->DataFile, ForceExtension(dataBase, "DAT"));
  FileOpen(fb->DataFile, mode);
  if (!EngineOk) {
    const int16_t code = EngineError;
    FreeFileblock(fb);
    EngineFail(code);
    return;
  }

  KeyDescriptor provisional;
  uint8_t indexSuspect = 0;
  ReadHeader(*fb, 0, provisional, &indexSuspect);
  if (!EngineOk) {
    UndoAndFail(fb, EngineError);
    return;
  }
  // A negative count (byte 16 with its top bit set) is as unusable as one
  // above the limit.
  if (fb->NumKeys > kMaxKeys || fb->NumKeys < 0) {
    UndoAndFail(fb, kErrTooManyKeys);
    return;
  }
  const int count = fb->NumKeys + 1;
  const int64_t keyBytes =
      static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(KeyDescriptor) + sizeof(KeyDescriptor*));
  if (!EnoughMemory(static_cast<int32_t>(keyBytes))) {
    UndoAndFail(fb, kErrDescriptorMemory);
    return;
  }
  if (fb->NumKeys > 0) {
    FileSetName(fb->IndexFile, ForceExtension(indexBase, "IX"));
    FileOpen(fb->IndexFile, mode);
    if (!EngineOk) {
      UndoAndFail(fb, kErrIndexCorrupt);
      return;
    }
  }

  if (!BuildKeys(fb)) {
    UndoAndFail(fb, kErrDescriptorMemory);
    return;
  }
  KeyDescriptor& data = *fb->Keys[0];
  data.FirstFree = provisional.FirstFree;
  data.FreeCount = provisional.FreeCount;
  data.AllocCount = provisional.AllocCount;
  data.RecLen = provisional.RecLen;
  data.HeaderDirty = false;
  fb->RowLen = 0;

  for (int i = 1; i <= fb->NumKeys; ++i) {
    KeyDescriptor& k = *fb->Keys[i];
    k.SlotOffset = fb->RowLen;
    ReadHeader(*fb, i, k, nullptr);
    if (!EngineOk) {
      UndoAndFail(fb, EngineError);
      return;
    }
    k.KeyLen = KeyLenFromRecLen(k.RecLen);
    if (k.KeyLen == 0) {
      UndoAndFail(fb, kErrKeyLenPageSize);
      return;
    }
    // At most 100 slots of at most 2424 bytes: no overflow.
    fb->RowLen += k.RecLen;
    k.HeaderDirty = false;
    k.PosReset = false;
    k.PosState = 0;
  }

  if (indexSuspect != 0) {
    UndoAndFail(fb, kErrIndexCorrupt);
    return;
  }
  AddOpenFileblock(fb);
  if (!EngineOk) {
    UndoAndFail(fb, kErrFileblockMemory);
    return;
  }
  var = fb;
}
