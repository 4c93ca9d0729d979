#include "engine/recovery.h"

#include <cstdint>
#include <limits>

#include "engine/commit.h"
#include "engine/file_layer.h"
#include "engine/le_bytes.h"
#include "engine/pagestack.h"
#include "engine/status.h"

namespace {

constexpr int kImageOffset = 4;          // header image within those 34 bytes
constexpr int kPreviousHeadOffset = 30;  // previous free head within them
constexpr int kLinkSize = 4;             // a freed unit's link to the next

bool FitsPosition(int64_t position) {
  return position >= 0 && position <= std::numeric_limits<int32_t>::max();
}

// Whether a link at `position` lands on a unit that exists: past the header
// (the data file's 26 bytes, the index file's header row) and with all its
// bytes inside the file as it stands now. A damaged journal could otherwise
// grow a file to gigabytes or write into a header. An index file is taken
// to be at least `indexLength` long (the pages a read-only walk of the
// journal has not written).
bool LandsOnUnit(const Fileblock& fb, int keyNr, int32_t position, int32_t indexLength) {
  const int32_t headerEnd = keyNr == 0 ? kHeaderSize : fb.RowLen;
  if (position < headerEnd) return false;
  int32_t length = 0;
  FileLength(keyNr == 0 ? fb.DataFile : fb.IndexFile, &length);
  if (keyNr > 0 && indexLength > length) length = indexLength;
  return EngineOk && static_cast<int64_t>(position) + kLinkSize <= length;
}

// Where the freed unit n of key K begins: data record n, or page n of index
// K. False when no such unit exists.
bool FreedPosition(const Fileblock& fb, int32_t n, int keyNr, int32_t* position,
                   int32_t indexLength) {
  const int64_t p = keyNr == 0
                        ? static_cast<int64_t>(n) * fb.Keys[0]->RecLen
                        : static_cast<int64_t>(n) * fb.RowLen + fb.Keys[keyNr]->SlotOffset;
  if (!FitsPosition(p) || !LandsOnUnit(fb, keyNr, static_cast<int32_t>(p), indexLength)) return false;
  *position = static_cast<int32_t>(p);
  return true;
}

bool NamesKey(const Fileblock& fb, int keyNr) { return keyNr >= 0 && keyNr <= fb.NumKeys; }

// Whether unit n of key K can go onto its chain: the key exists and the
// unit's place fits a position.
bool CanLink(const Fileblock& fb, int32_t n, int keyNr, int32_t* position, int32_t indexLength = 0) {
  return NamesKey(fb, keyNr) && FreedPosition(fb, n, keyNr, position, indexLength);
}

// DialogHeaderRecordFits, also giving where the freed unit's link goes when
// the record frees one, so that the replay need not look for it again.
bool HeaderRecordFits(const Fileblock& fb, const uint8_t* rest, int32_t indexLength,
                      int32_t* linkPosition) {
  const int keyNr = LoadLE16(rest + 2);
  const uint8_t* image = rest + kImageOffset;
  // A damaged journal must not reshape the Fileblock: the key must exist,
  // the key count and the record length must stay what the files have.
  if (!NamesKey(fb, keyNr)) return false;
  if (keyNr == 0 && static_cast<int8_t>(image[16]) != fb.NumKeys) return false;
  if (LoadLE32(image + 12) != fb.Keys[keyNr]->RecLen) return false;
  // Checked before the link too, so that a refused link leaves FirstFree alone.
  return LoadLE32(rest + kPreviousHeadOffset) == kNoFreedHead ||
         CanLink(fb, LoadLE32(image), keyNr, linkPosition, indexLength);
}

// LinkFreed at a place CanLink has found.
void LinkAt(Fileblock& fb, int32_t n, int keyNr, int32_t position) {
  KeyDescriptor& key = *fb.Keys[keyNr];
  key.HeaderDirty = true;
  uint8_t link[4];
  StoreLE32(link, key.FirstFree);
  FileWriteAt(keyNr == 0 ? fb.DataFile : fb.IndexFile, position, sizeof link, link);
  if (!EngineOk) return;
  key.FirstFree = n;
  // Two's complement, as the count on disk: at 2147483647 it wraps, and the
  // header image that follows the link replaces the count anyway.
  key.FreeCount = static_cast<int32_t>(static_cast<uint32_t>(key.FreeCount) + 1u);
}

}  // namespace

void RecoverFileblock(Fileblock& fb) {
  ReplayDialogFile(fb);
  if (EngineOk && EngineError == 0) {
    // Ended at the end record.
    FlushDataFile(fb);
    if (!EngineOk) {
      EngineFail(kErrRepair);
      return;
    }
    if (fb.NumKeys > 0) {
      CommitIndexFile(fb);
      if (!EngineOk) {
        EngineFail(kErrRepair);
        return;
      }
    }
    EmptyDialogFile(fb);
  } else if (EngineError == kErrRead) {
    // The journal ends without its end record; what was complete has been
    // applied. Those writes reach the disk before the journal is emptied, or
    // a power cut could lose them together with the journal.
    ResetEngineStatus();
    CommitDataFile(fb);
    if (EngineOk && fb.NumKeys > 0) CommitIndexFile(fb);
    if (!EngineOk) {
      EngineFail(kErrRepair);
      return;
    }
    EmptyDialogFile(fb);
  } else {
    EngineFail(kErrRepair);
  }
}

void ReplayDialogFile(Fileblock& fb) {
  ResetEngineStatus();
  DiscardPages(fb);
  FileSeek(fb.DialogFile, 1);  // byte 0 is the filler
  if (!EngineOk) {
    EngineFail(kErrRepair);
    return;
  }
  for (;;) {
    uint8_t kindBytes[2];
    FileReadExact(fb.DialogFile, kindBytes, sizeof kindBytes);
    if (!EngineOk) return;  // at the end of the file: 10070
    const int16_t kind = LoadLE16(kindBytes);
    if (kind >= 1 && kind <= kPageRecordMaxKind) {
      ReplayPageRecord(fb, kind);
    } else if (kind == kDialogHeaderKind) {
      ReplayHeaderRecord(fb);
    } else if (kind == kDialogEndKind) {
      return;
    } else {
      EngineFail(kErrRepair);
      return;
    }
    if (!EngineOk) return;
  }
}

void ReplayPageRecord(Fileblock& fb, int16_t entryCount) {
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

  uint8_t keyField[2];  // key number, then a byte without meaning
  FileReadExact(fb.DialogFile, keyField, sizeof keyField);
  if (!EngineOk) return;
  const int keyNr = keyField[0];
  // Checked before its KeyLen sizes the rest of the read.
  if (!DialogPageKeyFits(fb, keyNr)) {
    EngineFail(kErrRepair);
    return;
  }
  const KeyDescriptor& key = *fb.Keys[keyNr];
  const int entriesLen = entryCount * (key.KeyLen + 9);

  SetPageEntryCount(*b, entryCount);
  b->KeyNr = static_cast<int8_t>(keyNr);
  // The two bytes without meaning and the packed entries go straight into
  // the page image from byte 4 (the HeaderLong is set below); the two
  // trailing numbers would run past the image, so they are read apart.
  FileReadExact(fb.DialogFile, b->Page + 4, static_cast<uint16_t>(2 + entriesLen));
  if (!EngineOk) return;
  uint8_t trailer[8];
  FileReadExact(fb.DialogFile, trailer, sizeof trailer);
  if (!EngineOk) return;
  const int32_t pageNr = LoadLE32(trailer);
  const int32_t headerLong = LoadLE32(trailer + 4);
  if (!DialogPagePlaceFits(fb, keyNr, pageNr)) {
    EngineFail(kErrRepair);
    return;
  }
  b->PageNr = pageNr;
  SetPageHeaderLong(*b, headerLong);

  b->Owner = &fb;
  b->Dirty = false;
  b->DialogPending = false;
  UnpackPage(*b, key.KeyLen);
  WritePage(b, true);
  b->Owner = nullptr;
}

bool DialogPageKeyFits(const Fileblock& fb, int keyNr) { return keyNr >= 1 && keyNr <= fb.NumKeys; }

bool DialogPagePlaceFits(const Fileblock& fb, int keyNr, int32_t pageNr) {
  // Row 0 holds the index headers; a page there, or past what a position
  // can reach, is a damaged journal.
  return pageNr >= 1 &&
         FitsPosition(static_cast<int64_t>(pageNr) * fb.RowLen + fb.Keys[keyNr]->SlotOffset);
}

bool DialogHeaderRecordFits(const Fileblock& fb, const uint8_t* rest, int32_t indexLength) {
  int32_t position = 0;
  return HeaderRecordFits(fb, rest, indexLength, &position);
}

void ApplyDialogHeaderImage(Fileblock& fb, const uint8_t* rest) {
  const int keyNr = LoadLE16(rest + 2);
  const uint8_t* image = rest + kImageOffset;
  KeyDescriptor& key = *fb.Keys[keyNr];
  key.FirstFree = LoadLE32(image);
  key.FreeCount = LoadLE32(image + 4);
  key.AllocCount = LoadLE32(image + 8);
  key.RecLen = LoadLE32(image + 12);
  if (keyNr == 0) {
    fb.NumKeys = static_cast<int8_t>(image[16]);
  } else {
    key.HdrLong16 = LoadLE32(image + 16);
    key.HdrByte20 = image[20];
    key.HdrLong22 = LoadLE32(image + 22);
  }
}

void ReplayHeaderRecord(Fileblock& fb) {
  uint8_t rest[kDialogHeaderRest];
  FileReadExact(fb.DialogFile, rest, sizeof rest);
  if (!EngineOk) return;
  int32_t linkPosition = 0;
  if (!HeaderRecordFits(fb, rest, 0, &linkPosition)) {
    EngineFail(kErrRepair);
    return;
  }
  const int keyNr = LoadLE16(rest + 2);
  KeyDescriptor& key = *fb.Keys[keyNr];
  const int32_t previousHead = LoadLE32(rest + kPreviousHeadOffset);
  if (previousHead != kNoFreedHead) {
    key.FirstFree = previousHead;
    LinkAt(fb, LoadLE32(rest + kImageOffset), keyNr, linkPosition);
    if (!EngineOk) return;
  }
  ApplyDialogHeaderImage(fb, rest);
  WriteHeader(fb, keyNr, 0);
  key.HeaderDirty = false;
}

void LinkFreed(Fileblock& fb, int32_t n, int16_t keyNr) {
  int32_t position = 0;
  if (!CanLink(fb, n, keyNr, &position)) {
    EngineFail(kErrRepair);
    return;
  }
  LinkAt(fb, n, keyNr, position);
}
