#include "engine/others.h"

#include <cstdint>

#include "engine/file_layer.h"
#include "engine/headers.h"
#include "engine/status.h"

namespace {

// The bytes WriteHeader(fb, keyNr, indexSuspect) would write, and how many
// of the first ones a data header write owns.
int32_t OwedImage(const Fileblock& fb, int keyNr, uint8_t indexSuspect, uint8_t* image) {
  if (keyNr == 0) return DataHeaderImage(fb, indexSuspect, image);
  IndexHeaderImage(fb, keyNr, image);
  return kHeaderSize;
}

// Reads header keyNr back from its file; false (the status set) when it
// cannot be read.
bool ReadBack(Fileblock& fb, int keyNr, uint8_t* disk) {
  if (keyNr == 0) {
    FileReadAt(fb.DataFile, 0, kHeaderSize, disk);
  } else {
    FileReadAt(fb.IndexFile, fb.Keys[keyNr]->SlotOffset, kHeaderSize, disk);
  }
  return EngineOk;
}

HeaderWrite LeaveChangedHeader(Fileblock& fb) {
  fb.LeaveAlone = true;
  fb.Left = LeftToOthers::HeaderChanged;
  return HeaderWrite::Left;
}

}  // namespace

HoldersLook LookAtHolders(const Fileblock& fb) {
  HoldersLook look;
  const FileHandle* files[] = {&fb.DataFile, &fb.IndexFile, &fb.DialogFile};
  const FileRole roles[] = {FileRole::Data, FileRole::Index, FileRole::Dialog};
  for (int i = 0; i < 3; ++i) {
    if (files[i]->Handle == -1) continue;
    bool refused = false;
    const FileHolders h = FileHoldersOf(*files[i], &refused);
    // A refused look proves nothing either, but says nothing of this
    // account: it is not what the sysop is told of.
    if (h == FileHolders::Unknown && !refused) look.Unproven = true;
    if (h == FileHolders::Others && look.Held == FileRole::None) look.Held = roles[i];
  }
  return look;
}

FileRole FileblockHeldByOthers(const Fileblock& fb) {
  const FileRole held = LookAtHolders(fb).Held;
  EndFileblockWrite(fb);
  return held;
}

LeftToOthers FileblockLeftToOthers(const Fileblock& fb) { return fb.Left; }

bool FileblockLookUnproven(const Fileblock& fb) { return fb.LookUnproven; }

bool ClearToWrite(Fileblock& fb, LeftToOthers left) {
  const HoldersLook look = LookAtHolders(fb);
  // For the database, Unknown counts as free: nothing was seen, and
  // refusing every write where no lease may be taken would leave every
  // journal unreplayed for good (the log's wait counts it as busy instead:
  // waiting there costs seconds, not the board's repairs). It is said.
  if (look.Unproven) fb.LookUnproven = true;
  if (look.Held == FileRole::None) return true;
  EndFileblockWrite(fb);
  fb.LeaveAlone = true;
  fb.Left = left;
  return false;
}

void EndFileblockWrite(const Fileblock& fb) {
  FileEndWrite(fb.DataFile);
  FileEndWrite(fb.IndexFile);
  FileEndWrite(fb.DialogFile);
}

bool LeaveToOthersIfHeld(Fileblock& fb) {
  if (ClearToWrite(fb, LeftToOthers::InUse)) {
    EndFileblockWrite(fb);
    return false;
  }
  return true;
}

HeaderWrite WriteHeaderUnlessOthers(Fileblock& fb, int keyNr, uint8_t indexSuspect, LeftToOthers held) {
  ResetEngineStatus();
  uint8_t image[kHeaderSize] = {};
  const int32_t owned = OwedImage(fb, keyNr, indexSuspect, image);
  const uint8_t* seen = fb.Keys[keyNr]->HeaderSeen;
  uint8_t disk[kHeaderSize] = {};
  if (!ReadBack(fb, keyNr, disk)) {
    // A header that cannot be read back proves nothing: written as it
    // always was, so that IndexSuspect still reaches the file.
    if (!ClearToWrite(fb, held)) return HeaderWrite::Left;
  } else {
    if (HeaderHoldsOwned(disk, image, keyNr, owned)) return HeaderWrite::NotOwed;
    if (!HeaderHoldsOwned(disk, seen, keyNr, owned)) return LeaveChangedHeader(fb);
    if (!ClearToWrite(fb, held)) return HeaderWrite::Left;
    // Read again after the look, so that the write's seek is the one call
    // between them and the write.
    if (ReadBack(fb, keyNr, disk) && !HeaderHoldsOwned(disk, seen, keyNr, owned)) {
      EndFileblockWrite(fb);
      return LeaveChangedHeader(fb);
    }
  }
  WriteHeader(fb, keyNr, indexSuspect);
  EndFileblockWrite(fb);
  return HeaderWrite::Written;
}

void WriteDataHeaderUnlessOthers(Fileblock& fb, uint8_t indexSuspect) {
  WriteHeaderUnlessOthers(fb, 0, indexSuspect, LeftToOthers::InUse);
}
