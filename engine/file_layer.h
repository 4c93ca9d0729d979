// The engine's file layer: one DOS service per operation, results turned
// into engine codes. No buffering of its own.
#pragma once
#include <cstdint>
#include <string>

// Names up to 128 characters, the longest a caller passes, so that host
// paths longer than DOS's 64 characters work.
constexpr int kFileNameMax = 128;
// Largest piece one DOS call moves: 4095 x 16.
constexpr int32_t kFilePiece = 65520;
// The byte FileCreateOneByte writes, byte 0 of every dialog file; its value
// carries no meaning.
constexpr uint8_t kDialogFiller = 0x1A;

struct FileHandle {
  int16_t Handle = -1;                // -1 while closed
  char Name[kFileNameMax + 1] = {};   // zero-terminated
};

void FileSetName(FileHandle& f, const std::string& name);
void FileCreate(FileHandle& f);
void FileOpen(FileHandle& f, uint8_t mode);
void FileClose(FileHandle& f);
void FileDelete(FileHandle& f);
void FileSeek(FileHandle& f, int32_t position);
void FileSeekEnd(FileHandle& f);
void FileRead(FileHandle& f, void* buffer, uint16_t count, uint16_t& got);
void FileReadExact(FileHandle& f, void* buffer, uint16_t count);
void FileWriteExact(FileHandle& f, const void* buffer, uint16_t count);
void FileReadAt(FileHandle& f, int32_t position, int32_t count, void* buffer);
void FileWriteAt(FileHandle& f, int32_t position, int32_t count, const void* buffer);
void FileCommit(FileHandle& f);
void FileCreateOneByte(FileHandle& f);
