#include "engine/open_close.h"

#include <cstdint>
#include <string>

#include "engine/core_open.h"
#include "engine/file_layer.h"
#include "engine/headers.h"
#include "engine/names.h"
#include "engine/open_list.h"
#include "engine/others.h"
#include "engine/pagestack.h"
#include "engine/recovery.h"
#include "engine/requires.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_modes.h"

namespace {

// Closes the half-open Fileblock; the failure that caused it is what the
// caller learns, whatever the close reported. The close writes nothing: a
// refused dialog file leaves every file as it was, so that the next open
// finds what this one found.
void CloseAndFail(Fileblock*& var, int16_t code) {
  var->LeaveAlone = true;
  CloseFileblock(var);
  EngineFail(code);
}

// What both modes do first: the core open, then an attempt to open the
// dialog file, whose outcome is left in the status. False when the core open
// failed or refused the record length; nothing is open then.
bool OpenCoreAndDialog(Fileblock*& var, const std::string& name, bool saveMode,
                       int32_t minRecLen, int32_t maxRecLen) {
  OpenFileblockCore(var, name, kDosReadWrite, minRecLen, maxRecLen);
  if (!EngineOk) return false;
  var->SaveMode = saveMode;
  FileSetName(var->DialogFile, NameFileblockFiles(name).Dialog);
  FileOpen(var->DialogFile, kDosReadWrite);
  return true;
}

// Right before the dialog file's deletion: it is still one byte long (a
// record another program wrote into it since the cut stays) and no other
// program holds one of the files (else fb is left to it, Stopped). True
// with the look's writes begun, for the deletion. False with the status
// set when its length cannot be had.
bool DialogFileStillEmptied(Fileblock& fb) {
  if (!ClearToWrite(fb, LeftToOthers::Stopped)) return false;
  int32_t size = 0;
  FileLength(fb.DialogFile, &size);
  if (!EngineOk || size == 1) return EngineOk;
  EndFileblockWrite(fb);
  fb.LeaveAlone = true;
  fb.Left = LeftToOthers::Stopped;
  return false;
}

}  // namespace

void OpenFileblock(Fileblock*& var, const std::string& name) {
  ENGINE_REQUIRES(RequiresEngineInitRan);
  OpenFileblockWithin(var, name, INT32_MIN, INT32_MAX);
}

void OpenFileblockWithin(Fileblock*& var, const std::string& name, int32_t minRecLen,
                         int32_t maxRecLen) {
  ENGINE_REQUIRES(RequiresEngineInitRan);
  if (!OpenCoreAndDialog(var, name, false, minRecLen, maxRecLen)) return;
  Fileblock& fb = *var;
  if (!EngineOk) {
    if (EngineError == kErrFileNotFound) {
      // No dialog file left behind: nothing to replay, no write due, no
      // look at other holders.
      ResetEngineStatus();
      return;
    }
    CloseAndFail(var, EngineError);
    return;
  }

  // A dialog file another program holds (or one of a database another
  // program holds) is that program's journal, perhaps still being written.
  if (LeaveToOthersIfHeld(fb)) {
    FileClose(fb.DialogFile);
    if (!EngineOk) CloseAndFail(var, EngineError);
    return;
  }

  // A dialog file this account could not remove after its replay: every
  // open would replay it again and fail. Refused before anything is
  // written, so that every file stays as it was.
  if (!DosDirWritable(DirectoryOf(NameFileblockFiles(name).Dialog))) {
    FileClose(fb.DialogFile);
    CloseAndFail(var, DeleteFailureCode(kDosAccessDenied));
    return;
  }

  // An earlier run left its dialog file: replay it, then remove it.
  RecoverFileblock(fb);
  if (!EngineOk) {
    const int16_t code = EngineError;
    ResetEngineStatus();
    FileClose(fb.DialogFile);
    CloseAndFail(var, code);
    return;
  }
  // Removed only while it is still the one byte the cut left and no other
  // program holds a file; a node's dialog file stays.
  const bool removes = !fb.LeaveAlone && DialogFileStillEmptied(fb);
  if (!EngineOk) {
    const int16_t code = EngineError;
    ResetEngineStatus();
    EndFileblockWrite(fb);
    FileClose(fb.DialogFile);
    CloseAndFail(var, code);
    return;
  }
  FileClose(fb.DialogFile);
  if (!EngineOk) {
    EndFileblockWrite(fb);
    CloseAndFail(var, EngineError);
    return;
  }
  if (!removes) return;
  FileDelete(fb.DialogFile);
  EndFileblockWrite(fb);
  if (!EngineOk) CloseAndFail(var, EngineError);
}

void OpenSaveFileblock(Fileblock*& var, const std::string& name) {
  if (!OpenCoreAndDialog(var, name, true, INT32_MIN, INT32_MAX)) return;
  Fileblock& fb = *var;
  if (EngineOk) {
    RecoverFileblock(fb);
  } else if (EngineError == kErrFileNotFound) {
    ResetEngineStatus();
    FileCreateOneByte(fb.DialogFile);
  }
  // Any other reason the dialog file did not open fails the open: creating
  // the file afresh would destroy one that exists but was not replayed.
  if (!EngineOk) CloseAndFail(var, EngineError);
}

void CloseFileblock(Fileblock*& var) { CloseFileblock(var, nullptr); }

void CloseFileblock(Fileblock*& var, LeftToOthers* left) {
  ResetEngineStatus();
  Fileblock* fb = var;
  if (!IsOpenFileblock(fb)) {
    EngineFail(kErrNotOpen);
    return;
  }
  // From here on the Fileblock counts as closed: every step runs.
  RemoveOpenFileblock(fb);
  bool allOk = true;

  // Left to another program: nothing was replayed, so nothing is owed.
  const bool writes = !fb->SaveMode && !fb->LeaveAlone;
  if (!writes) {
    DiscardPages(*fb);
  } else {
    FlushFileblock(*fb, true);
    allOk = allOk && EngineOk;
    // No buffer may stay owned by a record about to be freed.
    if (!EngineOk) DiscardPages(*fb);
  }

  if (fb->NumKeys > 0) {
    ResetEngineStatus();
    FileClose(fb->IndexFile);
    allOk = allOk && EngineOk;
  }

  if (writes) {
    WriteDataHeaderUnlessOthers(*fb, allOk ? 0 : 1);
    allOk = allOk && EngineOk;
  }

  ResetEngineStatus();
  FileClose(fb->DataFile);
  allOk = allOk && EngineOk;

  // A half-open save-mode Fileblock may have no dialog file to close.
  if (fb->SaveMode && fb->DialogFile.Handle != -1) {
    ResetEngineStatus();
    FileClose(fb->DialogFile);
    allOk = allOk && EngineOk;
  }

  if (left) *left = fb->Left;
  FreeFileblock(fb);
  var = nullptr;

  ResetEngineStatus();
  if (!allOk) EngineFail(kErrNotClosed);
}
