// Text files as the program reads and writes them: lines end at CR (an LF
// right after it belongs to the line end; a bare LF also ends a line), the
// file ends at its physical end or at a Ctrl-Z, lines are written with CR LF.
// Built on the DOS file services and buffered in large blocks.
//
// A failed operation leaves a pending I/O error code (the DOS code) that
// TakeIoResult() returns and clears (101 for a short write). The first
// failure stays pending until it is taken. Names reach the DOS services
// whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/dos_file.h"
#include "platform/file_holders.h"

// What a reader does when the file ends in the middle of a line: a last
// line without its line end.
enum class TextTail : uint8_t {
  Take,  // takes the line as it stands
  Hold,  // stops before it, as at the end, and marks it Unended; whether and
         // how long to wait for its end is the caller's (TextReadAgain)
};

// Gives a buffer's bytes no value when it grows: each is read or copied into
// before it is looked at, and zeroing a block of 64 KiB (touching all of its
// pages) cost a short run more than reading the few bytes of its file.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TextBuffer = std::vector<char, UnfilledAllocator<char>>;

struct TextFile {
  int16_t Handle = -1;
  bool Writing = false;
  bool AtEnd = false;        // reading: the physical end or a Ctrl-Z was met
  TextBuffer Buffer;         // one block of the file
  std::size_t Pos = 0;       // next byte in buffer (reading)
  std::size_t Len = 0;       // bytes valid in buffer
  bool Failed = false;       // writing: a write failed, later text is dropped
  int32_t HeldBytes = 0;     // appending: the file's size once opened and cut
  int64_t Written = 0;       // writing: bytes taken since the open (the end: HeldBytes + Written)
  int64_t Whole = 0;         // writing: of those, the ones a TextFlush saw written whole
  bool LastBlock = false;    // reading: the block in buffer ends the file
  TextTail Tail = TextTail::Take;  // reading: a last line without its line end
  int64_t BufferAt = 0;      // reading: the file offset of the buffer's first byte
  int64_t LineAt = 0;        // reading: the file offset of the last line read
  bool Unended = false;      // reading in Hold: a line without its end was held back
  int64_t UnendedAt = 0;     // where that line starts
  int64_t EndAt = 0;         // and where the file ended then
};

// Opens an existing file for reading; `mode` is the DOS access mode used
// (a caller that must know the file may also be written passes
// kDosReadWrite).
bool TextOpenRead(TextFile& f, const std::string& dosName, uint8_t mode = 0,
                  DosLinks links = DosLinks::Follow);
// Creates a new empty file (replacing one of the same name) for writing.
bool TextCreate(TextFile& f, const std::string& dosName);
// Creates a new empty file for writing, failing when the name exists.
bool TextCreateNew(TextFile& f, const std::string& dosName);
// Opens an existing file for writing at its end, first cutting it at the
// first Ctrl-Z within its last 128 bytes; the Ctrl-Z bytes right before that
// one go too, so that no end mark is left between the old text and the new.
bool TextAppend(TextFile& f, const std::string& dosName, DosLinks links = DosLinks::Follow);
// Opens an existing file for reading and writing, as TextOpenRead with
// kDosReadWrite, but only under the last part of its name as spelled, and
// changes nothing: a probe that can go on as one of the two below.
bool TextOpenAsSpelled(TextFile& f, const std::string& dosName, DosLinks links = DosLinks::Follow);
// How many bytes of the open file an append keeps (its size, or less when
// it is cut at a Ctrl-Z first), found by reading alone; -1 (the failure
// pending) when it cannot be read. The file stays open as it was. `size`
// is its size as the caller has just found it, or -1 to ask the file.
int32_t TextHeldBytes(TextFile& f, int64_t size = -1);
// A file open for reading and writing goes on as TextAppend's file (cut at
// its Ctrl-Z, written at its end) or, restarted, emptied and written from
// its start. On failure it is closed and the failure left pending. The
// append's cut never reaches below `floor`: the caller's own text from
// there on stays, whatever Ctrl-Z the text before it holds.
bool TextAppendToOpen(TextFile& f, int32_t floor = 0);
bool TextRestartOpen(TextFile& f);
// Whether the `tail.size()` bytes of the open file right before `end` are
// exactly `tail`; reads alone, and leaves the file's place at its end.
bool TextEndsIn(TextFile& f, int32_t end, std::string_view tail);
// A file TextAppendToOpen made ready, nothing written yet: cut back to `at`
// (below its end), written from there. Closed on failure, the failure
// pending.
bool TextCutOpenTo(TextFile& f, int32_t at);
// Reads one line; returns its first `max` characters and skips the rest.
// At the end of the file: the empty text, and no error. A last line
// without its line end is taken as it stands, or in Hold held back: the
// empty text, the file at its end, Unended set.
std::string TextReadLine(TextFile& f, std::size_t max = 255);
// The same into `line`, reusing its storage: for reading big files line by
// line without an allocation per line.
void TextReadLineInto(TextFile& f, std::string& line, std::size_t max = 255);
// Reads on to the next line whose first `max` characters hold `mark` and
// gives those characters in `line`; the lines before it are passed over.
// False when the file ends first. The same lines as reading one at a time
// and testing each, but it jumps through the block from one occurrence of
// the mark to the next. `mark` holds no CR, LF or Ctrl-Z.
bool TextReadLineWith(TextFile& f, std::string_view mark, std::string& line, std::size_t max = 255);
// True at the physical end or at a Ctrl-Z.
bool TextEof(TextFile& f);
// The file offset of the next byte a read takes: after the last whole line
// read.
int64_t TextOffset(const TextFile& f);
// Reads on from `offset` (a line start) of a file open for reading.
bool TextReadFrom(TextFile& f, int64_t offset);
// The line held back in Hold, read again from its start: true when the file
// has grown past where it ended, and the next read takes what it holds now.
// Otherwise it stays held, unless the caller has set Tail to Take: then the
// next read takes it as it stands.
bool TextReadAgain(TextFile& f);
// Who else holds the open file (Unknown when the look fails).
FileHolders TextHolders(const TextFile& f);
void TextWrite(TextFile& f, const std::string& text);
// Text right-aligned in a field of `width`: spaces in front when shorter.
void TextWriteField(TextFile& f, const std::string& text, std::size_t width);
void TextWriteLine(TextFile& f, const std::string& text = "");
bool TextClose(TextFile& f);
// Writes out what is buffered and lets the buffer go; the file stays open
// for more. False (the failure pending) when a write failed.
//
// A write that fails (a full disk, a file-size limit) cuts the file back to
// where the text since the open, or since the last TextFlush, began: no
// torn line is left for the next append to glue its text onto.
bool TextFlush(TextFile& f);
// The DOS code an open of the file in `mode` would give now, found without
// opening it (so without ever opening it for writing).
int TextOpenProbe(const std::string& dosName, uint8_t mode, DosLinks links = DosLinks::Follow);
bool TextDelete(const std::string& dosName);

// Returns the pending I/O error code and clears it; 0 when none.
int TakeIoResult();
