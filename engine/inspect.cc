#include "engine/engine.h"

#include <cstdint>

#include "engine/core_open.h"
#include "engine/dialog_reader.h"
#include "engine/file_layer.h"
#include "engine/fileblock.h"
#include "engine/headers.h"
#include "engine/le_bytes.h"
#include "engine/names.h"
#include "engine/others.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"

namespace {

constexpr uint8_t kReadOnly = kDosRead;

// Where DOS name `name` leads on the host, whether a file is there and its
// size; left as they are when the name cannot be looked up.
void LookUpHostFile(const std::string& name, DosNameInfo* info, std::string* hostPath, bool* found,
                    int64_t* size) {
  if (DosQueryName(name, info) != kDosOk) {
    *info = DosNameInfo{};
    return;
  }
  *hostPath = info->HostPath;
  *found = info->Exists;
  *size = info->Size;
}

// The bytes behind the key count, which the open does not read.
void ReadKeyCountWord(FileHandle& dataFile, FileblockInspection* out) {
  uint8_t word[kIndexSuspectAt - kKeyCountAt];  // bytes 16 to 19
  FileReadAt(dataFile, kKeyCountAt, sizeof word, word);
  if (EngineOk) out->KeyCountWord = LoadLE32(word);
}

// The data-file header as the core open took it, from its Fileblock.
void HeaderOfOpen(Fileblock& fb, FileblockInspection* out) {
  const KeyDescriptor& data = *fb.Keys[0];
  out->HeaderRead = true;
  out->RecLen = data.RecLen;
  out->NumKeys = fb.NumKeys;
  out->IndexSuspect = 0;  // a marked index fails the core open
  ReadKeyCountWord(fb.DataFile, out);
  if (data.RecLen > 0) out->RecordCount = out->DataSize / data.RecLen;
}

// The data-file header alone, through the same reader as the open: for a
// core open that refused it.
void ReadDataHeader(FileblockInspection* out) {
  Fileblock scratch;
  FileSetName(scratch.DataFile, out->DataName);
  FileOpen(scratch.DataFile, kReadOnly);
  if (!EngineOk) return;
  KeyDescriptor header;
  uint8_t suspect = 0;
  ReadHeader(scratch, 0, header, &suspect);
  if (EngineOk) {
    out->HeaderRead = true;
    out->RecLen = header.RecLen;
    out->NumKeys = scratch.NumKeys;
    out->IndexSuspect = suspect;
    ReadKeyCountWord(scratch.DataFile, out);
    if (header.RecLen > 0) out->RecordCount = out->DataSize / header.RecLen;
  }
  FileClose(scratch.DataFile);
}

// Walks the dialog file (open in fb) through the replay's reader, making
// its checks and keeping its header images in fb's descriptors; closes it.
void WalkDialog(Fileblock& fb, DialogInspection* d) {
  d->Read = true;
  DialogWalk walk;
  WalkDialogFile(fb, fb.DialogFile, HeaderImages::Apply, &walk);
  d->CompleteRecords = walk.CompleteRecords;
  d->EndRecord = walk.EndRecord;
  d->Refused = walk.Refused;
  if (!d->Refused) d->Comparison = CompareDialogWithDisk(fb, walk);
  // Without an end record the records stop at the end of the file, after a
  // whole record or inside one.
  d->CutShort = !d->EndRecord && !d->Refused && walk.WholeEnd < d->Size;
  FileClose(fb.DialogFile);
  ResetEngineStatus();
}

}  // namespace

void InspectFileblock(const std::string& name, int32_t minRecLen, int32_t maxRecLen,
                      FileblockInspection* out, Fileblock*& var) {
  *out = FileblockInspection{};
  ResetEngineStatus();
  const FileblockFileNames names = NameFileblockFiles(name);
  out->DataName = names.Data;
  out->IndexName = names.Index;
  out->DialogName = names.Dialog;
  LookUpHostFile(out->DataName, &out->DataInfo, &out->DataHostPath, &out->DataFound, &out->DataSize);
  LookUpHostFile(out->IndexName, &out->IndexInfo, &out->IndexHostPath, &out->IndexFound, &out->IndexSize);
  LookUpHostFile(out->DialogName, &out->DialogInfo, &out->DialogHostPath, &out->Dialog.Found,
                 &out->Dialog.Size);

  // The open's own steps and checks, on files opened for reading only; at
  // each file's step the read-and-write access the open asks for is probed.
  Fileblock* fb = nullptr;
  ProbeFileblockCore(fb, name, kReadOnly, minRecLen, maxRecLen, &out->WriteRefused,
                     &out->WriteRefusedDos);
  int16_t code = EngineOk ? 0 : EngineError;
  // The header, also when the open refuses it; the data file is opened a
  // second time only then.
  if (code == 0) {
    HeaderOfOpen(*fb, out);
  } else {
    ResetEngineStatus();
    ReadDataHeader(out);
  }
  ResetEngineStatus();
  if (code == 0) {
    FileSetName(fb->DialogFile, out->DialogName);
    const int dos = DosOpenProbe(out->DialogName, kDosReadWrite);
    if (dos == kDosOk) {
      FileOpen(fb->DialogFile, kReadOnly);
      ResetEngineStatus();
      // The open looks for other holders with its dialog file open, as
      // the write it would make is due.
      const HoldersLook look = LookAtHolders(*fb);
      EndFileblockWrite(*fb);
      out->HeldByOthers = look.Held;
      out->HoldersUnproven = look.Held == FileRole::None && look.Unproven;
      if (fb->DialogFile.Handle != -1) WalkDialog(*fb, &out->Dialog);
      // A dialog file of a database another program holds is not replayed.
      if (out->HeldByOthers != FileRole::None || out->Dialog.Comparison.Outgrown) {
        // Left as it is: not replayed, refused or not, nor deleted.
      } else if (out->Dialog.Refused) {
        code = kErrRepair;
      } else if (!DosDirWritable(out->DialogDir = DirectoryOf(out->DialogName))) {
        // The replay would go through; the delete after it would not.
        out->DialogStays = true;
        code = DeleteFailureCode(kDosAccessDenied);
      }
    } else if (OpenFailureCode(dos) == kErrFileNotFound) {
      // No dialog file: the open writes nothing and makes no look.
    } else {
      code = OpenFailureCode(dos);
      if (dos == kDosAccessDenied) {
        out->WriteRefused = FileRole::Dialog;
        out->WriteRefusedDos = dos;
      }
    }
  }

  out->OpenError = code;
  if (fb != nullptr && code != 0) CloseInspectedFileblock(fb);
  var = fb;
  ResetEngineStatus();
}

void CloseInspectedFileblock(Fileblock*& var) {
  if (var == nullptr) return;
  UndoCoreOpen(var);
  var = nullptr;
}
