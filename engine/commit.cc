#include "engine/commit.h"

#include <cstdint>

#include "engine/file_layer.h"
#include "engine/headers.h"
#include "engine/others.h"
#include "engine/status.h"

void CommitDialogFile(Fileblock& fb, bool toEnd) {
  if (!StepSucceeds([&fb] { FileCommit(fb.DialogFile); })) return;
  if (toEnd) FileSeekEnd(fb.DialogFile);
}

void FlushDataFile(Fileblock& fb) {
  KeyDescriptor& data = *fb.Keys[0];
  if (data.HeaderDirty || !fb.SaveMode) {
    data.HeaderDirty = false;
    WriteHeaderUnlessOthers(fb, 0, 0, LeftToOthers::Stopped);
    if (!EngineOk || fb.LeaveAlone) return;
  }
  CommitDataFile(fb);
}

void CommitDataFile(Fileblock& fb) { FileCommit(fb.DataFile); }

void CommitIndexFile(Fileblock& fb) { FileCommit(fb.IndexFile); }

void EmptyDialogFile(Fileblock& fb) {
  // A write of 0 bytes at byte 1 cuts (or lengthens) the file to its filler.
  const uint8_t nothing = 0;
  FileWriteAt(fb.DialogFile, 1, 0, &nothing);
  if (!EngineOk) return;
  // Comes after the write, so that the commit covers the new length.
  CommitDialogFile(fb, true);
}
