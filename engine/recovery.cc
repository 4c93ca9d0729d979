#include "engine/recovery.h"

#include <cstdint>

#include "engine/commit.h"
#include "engine/file_layer.h"
#include "engine/headers.h"
#include "engine/le_bytes.h"
#include "engine/others.h"
#include "engine/pagestack.h"
#include "engine/status.h"

namespace {

// LinkFreed at a place FreedUnitPosition has found.
void LinkAt(Fileblock& fb, int32_t n, int keyNr, int32_t position) {
  KeyDescriptor& key = *fb.Keys[keyNr];
  key.HeaderDirty = true;
  uint8_t link[kLinkSize];
  StoreLE32(link, key.FirstFree);
  if (!ClearToWrite(fb, LeftToOthers::Stopped)) {
    EngineFail(kErrRepair);
    return;
  }
  FileWriteAt(keyNr == 0 ? fb.DataFile : fb.IndexFile, position, sizeof link, link);
  EndFileblockWrite(fb);
  if (!EngineOk) return;
  key.FirstFree = n;
  // Two's complement, as the count on disk: at 2147483647 it wraps, and the
  // header image that follows the link replaces the count anyway.
  key.FreeCount = static_cast<int32_t>(static_cast<uint32_t>(key.FreeCount) + 1u);
}

// The replay's end: the data header's write when needed and the commits,
// then the dialog file emptied, while it is still `walkedSize` bytes long
// (what the walk read: a record another program added since stays).
void FinishReplay(Fileblock& fb, int32_t walkedSize) {
  if (fb.LeaveAlone) return;
  if (EngineOk && EngineError == 0) {
    // Ended at the end record.
    FlushDataFile(fb);
    if (!EngineOk) {
      EngineFail(kErrRepair);
      return;
    }
    if (fb.LeaveAlone) return;
    if (fb.NumKeys > 0) {
      CommitIndexFile(fb);
      if (!EngineOk) {
        EngineFail(kErrRepair);
        return;
      }
    }
    EmptyDialogFileOf(fb, walkedSize);
  } else if (EngineError == kErrRead) {
    // The dialog file ends without its end record; what was complete has
    // been applied. Those writes reach the disk before the dialog file is
    // emptied, or a power cut could lose them together with its records.
    ResetEngineStatus();
    CommitDataFile(fb);
    if (EngineOk && fb.NumKeys > 0) CommitIndexFile(fb);
    if (!EngineOk) {
      EngineFail(kErrRepair);
      return;
    }
    EmptyDialogFileOf(fb, walkedSize);
  } else {
    EngineFail(kErrRepair);
  }
}

}  // namespace

void EmptyDialogFileOf(Fileblock& fb, int32_t walkedSize) {
  if (!ClearToWrite(fb, LeftToOthers::Stopped)) return;
  // Measured after the look, so that the cut's own seek is the one call
  // between them.
  int32_t size = 0;
  FileLength(fb.DialogFile, &size);
  if (EngineOk && size != walkedSize) {
    fb.LeaveAlone = true;
    fb.Left = LeftToOthers::Stopped;
  }
  if (EngineOk && !fb.LeaveAlone) EmptyDialogFile(fb);
  EndFileblockWrite(fb);
}

void RecoverFileblock(Fileblock& fb) {
  int32_t walkedSize = 0;
  FileLength(fb.DialogFile, &walkedSize);
  if (!EngineOk) {
    EngineFail(kErrRepair);
    return;
  }
  // The whole dialog file first: one it refuses anywhere is left as it is,
  // with the data and index files, rather than applied up to the record it
  // refuses, which would move the bounds the next open checks it against.
  DialogWalk walk;
  WalkDialogFile(fb, fb.DialogFile, HeaderImages::Leave, &walk);
  if (walk.Refused) {
    EngineFail(kErrRepair);
    return;
  }
  // One the database has outgrown would undo what was written since.
  if (CompareDialogWithDisk(fb, walk).Outgrown) {
    ResetEngineStatus();
    fb.LeaveAlone = true;
    fb.Left = LeftToOthers::Outgrown;
    return;
  }
  ResetEngineStatus();
  ReplayDialogFile(fb);
  FinishReplay(fb, walkedSize);
  // Stopped for another program: what was applied stays, the dialog file
  // too, and the open goes on to read the database as it stands.
  if (fb.LeaveAlone) ResetEngineStatus();
}

void ReplayDialogFile(Fileblock& fb) {
  ResetEngineStatus();
  DiscardPages(fb);
  DialogReader reader;
  StartDialogReader(reader, fb.DialogFile);
  if (!EngineOk) return;
  for (;;) {
    int16_t kind = 0;
    const DialogRecordType type = ReadDialogKind(reader, &kind);
    if (!EngineOk) return;  // at the end of the file: 10070
    switch (type) {
      case DialogRecordType::Page:
        ReplayPageRecord(fb, reader, kind);
        break;
      case DialogRecordType::Header:
        ReplayHeaderRecord(fb, reader);
        break;
      case DialogRecordType::End:
        return;
      case DialogRecordType::Invalid:
        EngineFail(kErrRepair);
        return;
    }
    if (!EngineOk) return;
  }
}

void ReplayPageRecord(Fileblock& fb, DialogReader& r, int16_t entryCount) {
  PageBuffer* b = PagestackHead;
  if (b == nullptr) {
    EngineFail(kErrRepair);  // no pool to carry the page
    return;
  }
  if (entryCount < 1 || entryCount > kPageSize) {
    EngineFail(kErrRepair);
    return;
  }
  if (b->Dirty) {
    WritePage(b, true);
    if (!EngineOk) return;
  }
  b->Owner = nullptr;  // a failure from here on leaves a free buffer

  const int keyNr = ReadDialogPageKey(r, fb);
  if (!EngineOk) return;
  const KeyDescriptor& key = *fb.Keys[keyNr];
  SetEntryCount(*b, entryCount);
  b->KeyNr = static_cast<int8_t>(keyNr);
  // The two bytes without meaning and the packed entries go straight into
  // the page image, the two bytes just before the entries (inside
  // HeaderLong, which is set below); the two trailing numbers would run past
  // the image, so they are read apart.
  int32_t pageNr = 0;
  int32_t headerLong = 0;
  ReadDialogPageRest(r, fb, keyNr, entryCount, b->Page + kPageEntriesAt - kDialogPageBlankSize, &pageNr,
                     &headerLong);
  if (!EngineOk) return;
  b->PageNr = pageNr;
  SetHeaderLong(*b, headerLong);

  b->Owner = &fb;
  b->Dirty = false;
  b->DialogPending = false;
  UnpackPage(*b, key.KeyLen);
  if (!ClearToWrite(fb, LeftToOthers::Stopped)) {
    b->Owner = nullptr;
    EngineFail(kErrRepair);
    return;
  }
  WritePage(b, true);
  EndFileblockWrite(fb);
  b->Owner = nullptr;
}

void ReplayHeaderRecord(Fileblock& fb, DialogReader& r) {
  uint8_t rest[kDialogHeaderRest];
  int32_t linkPosition = 0;
  ReadDialogHeaderRest(r, fb, rest, 0, &linkPosition);
  if (!EngineOk) return;
  const int keyNr = DialogHeaderKey(rest);
  KeyDescriptor& key = *fb.Keys[keyNr];
  const int32_t previousHead = DialogPreviousHead(rest);
  if (previousHead != kNoFreedHead) {
    key.FirstFree = previousHead;
    LinkAt(fb, DialogFreedUnit(rest), keyNr, linkPosition);
    if (!EngineOk) return;
  }
  ApplyDialogHeaderImage(fb, rest);
  const HeaderWrite write = WriteHeaderUnlessOthers(fb, keyNr, 0, LeftToOthers::Stopped);
  key.HeaderDirty = false;
  if (write == HeaderWrite::Left) EngineFail(kErrRepair);
}

void LinkFreed(Fileblock& fb, int32_t n, int16_t keyNr) {
  int32_t position = 0;
  if (!FreedUnitPosition(fb, n, keyNr, 0, &position)) {
    EngineFail(kErrRepair);
    return;
  }
  LinkAt(fb, n, keyNr, position);
}
