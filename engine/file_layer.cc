#include "engine/file_layer.h"

#include <cstdint>
#include <cstring>

#include "engine/layout.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"

namespace {

// Close, seek, read and write share one mapping.
int16_t HandleCallCode(int dosCode) {
  return dosCode == kDosInvalidHandle ? kErrInvalidDescriptor : kErrInternal;
}

// An unknown path gives kErrInvalidPath here, whereas OpenFailureCode folds it into
// kErrFileNotFound, so the two mappings can't be merged.
bool Create(FileHandle& f) {
  int16_t h = -1;
  const int rc = DosCreate(f.Name, &h);
  if (CheckPendingIo()) {
    if (rc == kDosOk) DosClose(h);  // not ours to keep: give it back to DOS
    return false;
  }
  switch (rc) {
    case kDosOk:
      f.Handle = h;
      return true;
    case kDosPathNotFound:
      EngineFail(kErrInvalidPath);
      return false;
    case kDosNoHandles:
      EngineFail(kErrTooManyFiles);
      return false;
    default:
      EngineFail(kErrInternal);
      return false;
  }
}

bool Open(FileHandle& f, uint8_t mode) {
  int16_t h = -1;
  const int rc = DosOpen(f.Name, mode, &h);
  if (CheckPendingIo()) {
    // f.Handle has not been set yet, so h is the only record of the open file; returning without
    // this close would leak the handle.
    if (rc == kDosOk) DosClose(h);
    return false;
  }
  if (rc != kDosOk) {
    EngineFail(OpenFailureCode(rc));
    return false;
  }
  f.Handle = h;
  return true;
}

bool Close(FileHandle& f) {
  const int rc = DosClose(f.Handle);
  if (CheckPendingIo()) {
    // DOS has taken the handle back; keeping its number would let a later
    // close hit whatever file gets it next.
    if (rc == kDosOk) f.Handle = -1;
    return false;
  }
  if (rc != kDosOk) {
    EngineFail(HandleCallCode(rc));
    return false;
  }
  f.Handle = -1;
  return true;
}

bool Seek(FileHandle& f, int32_t position, uint8_t method) {
  const int rc = DosSeek(f.Handle, position, method, nullptr);
  if (CheckPendingIo()) return false;
  if (rc != kDosOk) {
    EngineFail(HandleCallCode(rc));
    return false;
  }
  return true;
}

bool Read(FileHandle& f, void* buffer, uint16_t count, uint16_t& got) {
  // Cleared before the call so that a caller who ignores the failure sees 0 bytes, not a stale
  // count.
  got = 0;
  uint16_t delivered = 0;
  const int rc = DosRead(f.Handle, buffer, count, &delivered);
  if (CheckPendingIo()) return false;
  if (rc != kDosOk) {
    EngineFail(HandleCallCode(rc));
    return false;
  }
  got = delivered;
  return true;
}

bool ReadExact(FileHandle& f, void* buffer, uint16_t count) {
  uint16_t got = 0;
  if (!Read(f, buffer, count, got)) return false;
  if (got != count) {
    EngineFail(kErrRead);
    return false;
  }
  return true;
}

bool WriteExact(FileHandle& f, const void* buffer, uint16_t count) {
  uint16_t written = 0;
  const int rc = DosWrite(f.Handle, buffer, count, &written);
  if (CheckPendingIo()) return false;
  if (rc != kDosOk) {
    EngineFail(HandleCallCode(rc));
    return false;
  }
  // DOS reports a full disk as a successful call with a smaller count, so rc alone does not show
  // it.
  if (written != count) {
    EngineFail(kErrWrite);
    return false;
  }
  return true;
}

// A transfer must start and end inside the 32-bit file range, so that no
// position wraps.
bool FitsFileRange(int32_t position, int32_t count) {
  if (count < 0) return false;
  // Added in 64 bits because a 32-bit sum could overflow before the comparison. From position
  // 2147483640 a count of 7 ends at 2147483647 and passes; a count of 8 is refused.
  const int64_t end = static_cast<int64_t>(position) + count;
  return end <= INT32_MAX;
}

}  // namespace

int16_t OpenFailureCode(int dosCode) {
  switch (dosCode) {
    case kDosFileNotFound:
    case kDosPathNotFound:
      return kErrFileNotFound;
    case kDosNoHandles:
      return kErrTooManyFiles;
    case kDosInvalidAccess:
      return kErrInternalAccess;
    default:
      return kErrInternal;
  }
}

void FileSetName(FileHandle& f, const std::string& name) {
  // A name of 600 characters is cut to 512, and the terminator then goes into Name[512], the last
  // element of the array.
  const std::size_t n = name.size() < static_cast<std::size_t>(kFileNameMax)
                            ? name.size()
                            : static_cast<std::size_t>(kFileNameMax);
  std::memcpy(f.Name, name.data(), n);
  f.Name[n] = '\0';
  // Nothing is closed here: a record that still holds an open handle must go through FileClose
  // first, or the handle's number is lost.
  f.Handle = -1;
}

void FileCreate(FileHandle& f) { Create(f); }

void FileOpen(FileHandle& f, uint8_t mode) { Open(f, mode); }

void FileClose(FileHandle& f) { Close(f); }

void FileDelete(FileHandle& f) {
  const int rc = DosDelete(f.Name);
  if (CheckPendingIo()) return;
  if (rc == kDosOk) return;
  EngineFail(DeleteFailureCode(rc));
}

// Access denied has no code of its own: the inspection passes kDosAccessDenied for a directory it
// can't write to and gets kErrInternal.
int16_t DeleteFailureCode(int dosCode) {
  return dosCode == kDosFileNotFound || dosCode == kDosPathNotFound ? kErrFileNotFound : kErrInternal;
}

void FileSeek(FileHandle& f, int32_t position) { Seek(f, position, kDosSeekStart); }

void FileSeekEnd(FileHandle& f) { Seek(f, 0, kDosSeekEnd); }

void FileRead(FileHandle& f, void* buffer, uint16_t count, uint16_t& got) {
  Read(f, buffer, count, got);
}

void FileReadExact(FileHandle& f, void* buffer, uint16_t count) { ReadExact(f, buffer, count); }

void FileWriteExact(FileHandle& f, const void* buffer, uint16_t count) {
  WriteExact(f, buffer, count);
}

void FileReadAt(FileHandle& f, int32_t position, int32_t count, void* buffer) {
  if (!FitsFileRange(position, count)) {
    EngineFail(kErrRead);
    return;
  }
  if (!Seek(f, position, kDosSeekStart)) return;
  unsigned char* at = static_cast<unsigned char*>(buffer);
  int32_t remaining = count;
  // A count of 150000 moves as 65520, 65520 and 18960 bytes. Each piece fits the 16-bit count that
  // ReadExact takes.
  while (remaining > kFilePiece) {
    if (!ReadExact(f, at, static_cast<uint16_t>(kFilePiece))) return;
    at += kFilePiece;
    remaining -= kFilePiece;
  }
  ReadExact(f, at, static_cast<uint16_t>(remaining));
}

void FileWriteAt(FileHandle& f, int32_t position, int32_t count, const void* buffer) {
  if (!FitsFileRange(position, count)) {
    EngineFail(kErrWrite);
    return;
  }
  if (!Seek(f, position, kDosSeekStart)) return;
  const unsigned char* at = static_cast<const unsigned char*>(buffer);
  int32_t remaining = count;
  // The comparison must stay strict. With >=, a count of exactly 65520 would leave 0 for the last
  // call, and a write of 0 bytes cuts the file off at the position. A count of 0 passed in does
  // reach that call and sets the file's size to `position`.
  while (remaining > kFilePiece) {
    if (!WriteExact(f, at, static_cast<uint16_t>(kFilePiece))) return;
    at += kFilePiece;
    remaining -= kFilePiece;
  }
  WriteExact(f, at, static_cast<uint16_t>(remaining));
}

void FileCommit(FileHandle& f) {
  int16_t duplicate = -1;
  // Any refusal of the duplicate, not just a lack of handles, leads to the close and reopen below.
  // If the reopen fails, the file stays closed with Handle at -1.
  if (DosDuplicate(f.Handle, &duplicate) == kDosOk) {
    // Closing the duplicate makes DOS write the buffers and the directory
    // entry; our own handle and its position stay as they are.
    if (DosClose(duplicate) != kDosOk) EngineFail(kErrInvalidDescriptor);
    return;
  }
  // No handle to spare: close and reopen, which commits as well.
  if (Close(f)) Open(f, kDosReadWrite);
}

void FileLength(const FileHandle& f, int32_t* length) {
  // DOS fills a local, so *length keeps its old value on every failure.
  int32_t end = 0;
  const int rc = DosSeek(f.Handle, 0, kDosSeekEnd, &end);
  if (CheckPendingIo()) return;
  if (rc != kDosOk) {
    EngineFail(kErrFileSize);
    return;
  }
  *length = end;
}

FileHolders FileHoldersOf(const FileHandle& f, bool* refused) {
  FileHolders holders = FileHolders::Unknown;
  const bool no = DosFileHolders(f.Handle, &holders) != kDosOk;
  if (refused) *refused = no;
  return no ? FileHolders::Unknown : holders;
}

void FileEndWrite(const FileHandle& f) {
  if (f.Handle != -1) DosEndWrite(f.Handle);
}

void FileCreateOneByte(FileHandle& f) {
  // Without a handle there is nothing to write to. If the write below fails instead, the new file
  // stays open and the caller still has to close it.
  if (!Create(f)) return;
  const uint8_t filler = kDialogFiller;
  WriteExact(f, &filler, 1);
}
