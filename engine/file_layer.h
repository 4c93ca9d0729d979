// The engine's file layer: one DOS service per operation, results turned
// into engine codes. No buffering of its own.
#pragma once
#include <cstdint>
#include <string>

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
// The file's length in bytes, by a move to its end (the position stays
// there). A failed move gives 9907.
void FileLength(const FileHandle& f, int32_t* length);
void FileCreateOneByte(FileHandle& f);
// The engine code FileOpen sets when DOS refuses an open with `dosCode`.
int16_t OpenFailureCode(int dosCode);
