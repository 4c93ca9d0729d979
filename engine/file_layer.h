// The engine's file layer: one DOS service per operation, results turned
// into engine codes. No buffering of its own.
//
// None of these resets the status: on success it is left as it was; on
// failure EngineOk is false and EngineError holds the code given below.
// Every operation that calls DOS (all but FileSetName) fails with 10140
// when the text-file layer had an I/O error pending, without looking at
// what DOS answered; a DOS code that is not mapped below gives 10140 too.
#pragma once
#include <cstdint>
#include <string>

#include "platform/file_holders.h"

// Names as long as any the engine builds (a Fileblock name, extension
// included, is cut to 512), so that host paths longer than DOS's 64
// characters work.
constexpr int kFileNameMax = 512;
// Largest piece one DOS call moves: 4095 x 16.
constexpr int32_t kFilePiece = 65520;

struct FileHandle {
  int16_t Handle = -1;                // -1 while closed
  char Name[kFileNameMax + 1] = {};   // zero-terminated
};

// Name := the first kFileNameMax characters of `name`; Handle := -1. Cannot fail.
void FileSetName(FileHandle& f, const std::string& name);
// Creates the file Name (emptying one that exists) and opens it: Handle set.
// Fails with 9900 (no such path) or 9901 (no handle left).
void FileCreate(FileHandle& f);
// Opens the existing file Name with DOS access mode `mode`, at position 0.
// Fails with 9903 (no such file or path), 9901 (no handle left) or 10150
// (an invalid mode). Handle is set only on success.
void FileOpen(FileHandle& f, uint8_t mode);
// Closes the file: Handle := -1. Fails with 9904 for a handle DOS does not
// know; Handle then stays as it was, unless DOS did close the file.
void FileClose(FileHandle& f);
// Deletes the file Name. Fails with 9903 (no such file or path).
// REQUIRES: the file is closed.
void FileDelete(FileHandle& f);
// Moves the position to `position` from the start, or to the end. Fail with
// 9904 for a handle DOS does not know.
void FileSeek(FileHandle& f, int32_t position);
void FileSeekEnd(FileHandle& f);
// Reads up to `count` bytes; `got` is fewer at the end of the file. Fails
// with 9904 for a handle DOS does not know.
void FileRead(FileHandle& f, void* buffer, uint16_t count, uint16_t& got);
// Reads or writes exactly `count` bytes. A short read fails with 10070 and
// leaves the bytes it got in the buffer; a short write fails with 10075; a
// write of 0 bytes sets the file's size to the position. DOS refusals as
// for FileRead.
void FileReadExact(FileHandle& f, void* buffer, uint16_t count);
void FileWriteExact(FileHandle& f, const void* buffer, uint16_t count);
// Seeks to `position`, then moves `count` bytes in pieces of at most 65520,
// stopping at the first failure (the pieces before it have moved). A
// transfer that would not start and end within the signed 32-bit range of
// positions fails with 10070 or 10075 before anything is done.
// REQUIRES: `buffer` holds `count` bytes.
void FileReadAt(FileHandle& f, int32_t position, int32_t count, void* buffer);
void FileWriteAt(FileHandle& f, int32_t position, int32_t count, const void* buffer);
// Makes DOS write the file's buffers and directory entry while it stays
// open: through a duplicate handle, whose close fails with 9904; when DOS
// has no handle to spare, by closing and reopening the file (position 0
// then), with those operations' codes.
void FileCommit(FileHandle& f);
// The file's length in bytes, by a move to its end (the position stays
// there). Fails with 9907 when DOS refuses the move.
void FileLength(const FileHandle& f, int32_t* length);
// FileCreate, then one kDialogFiller byte (layout.h): the file is open at position 1.
void FileCreateOneByte(FileHandle& f);
// Whether another program holds the open file (platform/file_holders.h).
// Unknown also when DOS refuses the look. Unlike the others it leaves the
// status alone and takes no pending text-file error: it changes nothing.
// On a file open for writing that it finds free (None) the look begins a
// write (platform/dos_file.h): FileEndWrite ends it, right after the writes
// the look was for.
// *refused (when given) tells whether DOS refused the look.
FileHolders FileHoldersOf(const FileHandle& f, bool* refused = nullptr);
// Ends the write a look began; nothing when none was, or the file is closed.
// Leaves the status alone.
void FileEndWrite(const FileHandle& f);
// The engine code FileOpen sets when DOS refuses an open with `dosCode`.
int16_t OpenFailureCode(int dosCode);
// The engine code FileDelete sets when DOS refuses a delete with `dosCode`.
int16_t DeleteFailureCode(int dosCode);
