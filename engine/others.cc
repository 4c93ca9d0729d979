#include "engine/others.h"

#include <cstdint>
#include <cstring>

#include "engine/file_layer.h"
#include "engine/headers.h"
#include "engine/status.h"

namespace {

bool HeldByOthers(const FileHandle& f) {
  // Unknown counts as free: nothing was seen, and refusing every write
  // where no lease may be taken would leave every journal unreplayed.
  return f.Handle != -1 && FileHoldersOf(f) == FileHolders::Others;
}

}  // namespace

FileRole FileblockHeldByOthers(const Fileblock& fb) {
  if (HeldByOthers(fb.DataFile)) return FileRole::Data;
  if (HeldByOthers(fb.IndexFile)) return FileRole::Index;
  if (HeldByOthers(fb.DialogFile)) return FileRole::Dialog;
  return FileRole::None;
}

LeftToOthers FileblockLeftToOthers(const Fileblock& fb) { return fb.Left; }

bool LeaveToOthersIfHeld(Fileblock& fb) {
  if (FileblockHeldByOthers(fb) == FileRole::None) return false;
  fb.LeaveAlone = true;
  fb.Left = LeftToOthers::InUse;
  return true;
}

void WriteDataHeaderUnlessOthers(Fileblock& fb, uint8_t indexSuspect) {
  ResetEngineStatus();
  uint8_t image[kHeaderSize];
  const int32_t owned = DataHeaderImage(fb, indexSuspect, image);
  uint8_t disk[kHeaderSize] = {};
  FileReadAt(fb.DataFile, 0, owned, disk);
  if (EngineOk) {
    const std::size_t n = static_cast<std::size_t>(owned);
    if (std::memcmp(disk, image, n) == 0) return;  // nothing to write
    if (std::memcmp(disk, fb.HeaderSeen, n) != 0) {
      fb.Left = LeftToOthers::HeaderChanged;
      return;
    }
    if (FileblockHeldByOthers(fb) != FileRole::None) {
      fb.Left = LeftToOthers::InUse;
      return;
    }
  }
  // A header that cannot be read back proves nothing: written as it
  // always was, so that IndexSuspect still reaches the file.
  WriteHeader(fb, 0, indexSuspect);
}
