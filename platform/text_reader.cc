// The line reader of text files, and what the reader and the appender
// share (the pending I/O error, the open).
//
// Map of this file, top to bottom:
//   Shared       gPendingIo and Fail (the first failure kept), CloseIfOpen,
//                OpenWith: the one open both halves use (text_shared.h).
//   Searching    FindStop (CR, LF or Ctrl-Z, eight bytes at a time),
//                FindMarkOrEnd (a mark or a Ctrl-Z, sixteen places at a
//                time), LineStart.
//   Blocks       ReadBlock and Fill (one block from the file's position),
//                ReadyToRead.
//   Reading      the opens, TextReadLineInto, TextReadLineWith (the lines
//                before a mark skipped unread), TextReadLine, TextEof.
//   Position     TextOffset, TextReadFrom (a seek that forgets the block),
//                TextReadAgain (an unended last line held back and read
//                again), TextHolders.
//   The result   TakeIoResult.
//
// Where a change goes: a new way to read lines goes under Reading and gets
// its bytes through Fill only, so that the unended line's bookkeeping
// (Unended, UnendedAt, EndAt) stays in ReadBlock and TextReadAgain; how long
// to wait for such a line is the driver's, not this file's.
#include "platform/text_file.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/seam.h"
#include "platform/text_shared.h"

using namespace text_shared;

namespace {

int gPendingIo = 0;

}  // namespace

namespace text_shared {

// Keeps the first failure: it explains the ones that follow it.
void Fail(int code) {
  SeamPendingIo(&gPendingIo);
  if (gPendingIo == 0) gPendingIo = code;
}

// A file variable reused while still open is closed first, so that no
// handle leaks and no written text is lost.
void CloseIfOpen(TextFile& f) {
  if (f.Handle >= 0) TextClose(f);
}

bool OpenWith(Spelling spelling, TextFile& f, const std::string& dosName, uint8_t mode,
              DosLinks links) {
  CloseIfOpen(f);
  int16_t handle = -1;
  const int rc = spelling == Spelling::AsSpelled ? DosOpenAsSpelled(dosName, mode, &handle, links)
                           : DosOpen(dosName, mode, &handle, links);
  if (rc != kDosOk) {
    Fail(rc);
    return false;
  }
  f = TextFile{};
  f.Handle = handle;
  return true;
}

}  // namespace text_shared

namespace {

// Index of the first CR, LF or Ctrl-Z in p[0..n), or n. Eight bytes at a
// time: a byte equal to one of the three makes a zero byte in one of the
// xor-ed words.
std::size_t FindStop(const char* p, std::size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  constexpr uint64_t kCr = kOnes * 0x0D;
  constexpr uint64_t kLf = kOnes * 0x0A;
  constexpr uint64_t kEof = kOnes * 0x1A;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t a = w ^ kCr;
    const uint64_t b = w ^ kLf;
    const uint64_t c = w ^ kEof;
    const uint64_t z = ((a - kOnes) & ~a) | ((b - kOnes) & ~b) | ((c - kOnes) & ~c);
    if (z & kHighs) break;
  }
  for (; i < n; ++i) {
    const char ch = p[i];
    if (ch == '\r' || ch == '\n' || ch == kCtrlZ) return i;
  }
  return n;
}

// Index of the first place in p[0..n) where the whole of `mark` stands, or
// of the first Ctrl-Z, whichever comes first; n when there is neither.
// Sixteen places at a time: a place is worth comparing when it holds the
// mark's first byte and the mark's last byte stands where it would end.
std::size_t FindMarkOrEnd(const char* p, std::size_t n, std::string_view mark) {
  const std::size_t m = mark.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(mark[0]);
  const __m128i last = _mm_set1_epi8(mark[m - 1]);
  const __m128i eof = _mm_set1_epi8(kCtrlZ);
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
    const __m128i hits = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last)),
                                      _mm_cmpeq_epi8(a, eof));
    for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits)); bits != 0; bits &= bits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (p[at] == kCtrlZ || std::memcmp(p + at, mark.data(), m) == 0) return at;
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == kCtrlZ) return i;
    if (p[i] == mark[0] && n - i >= m && std::memcmp(p + i, mark.data(), m) == 0) return i;
  }
  return n;
}

// Start of the line that holds p[at] (or that `at` would continue): just
// after the last CR or LF before it, and never before `from`, a line start.
std::size_t LineStart(const char* p, std::size_t from, std::size_t at) {
  while (at > from && p[at - 1] != '\r' && p[at - 1] != '\n') --at;
  return at;
}

enum class Filled { Block, End, Failed };

// Reads the next block from the file's position. End at the physical end,
// Failed on a failed read (pending); both end the file.
Filled ReadBlock(TextFile& f) {
  f.BufferAt += static_cast<int64_t>(f.Len);
  f.Pos = 0;
  f.Len = 0;
  if (f.LastBlock) {
    f.AtEnd = true;
    return Filled::End;
  }
  if (f.Buffer.size() < kBlock) f.Buffer.resize(kBlock);
  uint16_t got = 0;
  const int rc = DosRead(f.Handle, f.Buffer.data(), static_cast<uint16_t>(kBlock), &got);
  if (rc != kDosOk) {
    Fail(rc);
    f.AtEnd = true;
    return Filled::Failed;
  }
  if (got == 0) {
    f.AtEnd = true;
    return Filled::End;
  }
  f.Len = got;
  // Fewer bytes than asked for: DOS met the end of the file.
  f.LastBlock = got < kBlock;
  return Filled::Block;
}

// Reads the next block. False at the physical end or on a failed read,
// which both end the file.
bool Fill(TextFile& f) { return ReadBlock(f) == Filled::Block; }

bool ReadyToRead(TextFile& f) {
  if (f.Handle < 0) {
    Fail(kDosInvalidHandle);
    return false;
  }
  if (f.Writing) {
    Fail(kDosAccessDenied);
    return false;
  }
  return true;
}

}  // namespace

bool TextOpenRead(TextFile& f, const std::string& dosName, uint8_t mode, DosLinks links) {
  return OpenWith(Spelling::Any, f, dosName, mode, links);
}

bool TextOpenAsSpelled(TextFile& f, const std::string& dosName, DosLinks links) {
  return OpenWith(Spelling::AsSpelled, f, dosName, kDosReadWrite, links);
}

void TextReadLineInto(TextFile& f, std::string& line, std::size_t max) {
  line.clear();
  if (!ReadyToRead(f) || f.AtEnd) return;
  f.LineAt = f.BufferAt + static_cast<int64_t>(f.Pos);
  bool begun = false;  // bytes of this line were read
  for (;;) {
    if (f.Pos >= f.Len) {
      const int64_t blockAt = f.BufferAt;
      const std::size_t blockLen = f.Len;
      const Filled filled = ReadBlock(f);
      if (filled != Filled::Block) {
        // The file ends in the middle of the line: it is taken as it
        // stands, or in Hold left for the caller to read again. The last
        // block stays in hand for that.
        if (!begun || filled == Filled::Failed) return;
        if (f.Tail == TextTail::Hold) {
          f.Unended = true;
          f.UnendedAt = f.LineAt;
          f.EndAt = f.BufferAt;
          f.BufferAt = blockAt;
          f.Len = blockLen;
          f.Pos = blockLen;
          f.LastBlock = true;
          line.clear();
        }
        return;
      }
    }
    const char* base = f.Buffer.data();
    const std::size_t stop = f.Pos + FindStop(base + f.Pos, f.Len - f.Pos);
    const std::size_t take = std::min(stop - f.Pos, max - std::min(max, line.size()));
    if (take > 0) line.append(base + f.Pos, take);
    if (stop > f.Pos) begun = true;
    f.Pos = stop;
    if (stop == f.Len) continue;  // the line goes on in the next block
    const char ch = base[stop];
    if (ch == kCtrlZ) {
      f.AtEnd = true;
      return;
    }
    ++f.Pos;
    if (ch == '\r') {
      // The LF of a CR LF pair may start the next block.
      if (f.Pos >= f.Len && !Fill(f)) return;
      if (f.Buffer[f.Pos] == '\n') ++f.Pos;
    }
    return;
  }
}

bool TextReadLineWith(TextFile& f, std::string_view mark, std::string& line, std::size_t max) {
  for (;;) {
    // f.pos is a line start here (or the LF of a CR that ended the last
    // block); the test fills the next block when this one is used up.
    if (TextEof(f)) {
      line.clear();
      return false;
    }
    if (mark.empty()) {
      TextReadLineInto(f, line, max);
      return true;
    }
    const char* base = f.Buffer.data();
    const std::size_t at = f.Pos + FindMarkOrEnd(base + f.Pos, f.Len - f.Pos, mark);
    if (at < f.Len && base[at] == kCtrlZ) {
      // No line before the end of the file holds the mark.
      f.Pos = at;
      f.AtEnd = true;
      line.clear();
      return false;
    }
    if (at < f.Len) {
      // The first occurrence in its line: it counts when it ends within
      // the line's first `max` characters.
      const std::size_t start = LineStart(base, f.Pos, at);
      f.Pos = start;
      TextReadLineInto(f, line, max);
      if (f.Unended) return false;
      if (at - start + mark.size() <= max) return true;
      continue;
    }
    // Every line ending in this block is without the mark; only the line
    // still open at its end can hold one, partly in the next block. (When
    // the block ends in a CR, an LF first in the next one is passed over
    // like a bare LF: the empty line it would end holds no mark.)
    const std::size_t tail = LineStart(base, f.Pos, f.Len);
    f.Pos = tail;
    if (tail == f.Len) continue;
    TextReadLineInto(f, line, max);
    if (f.Unended) return false;
    if (line.find(mark) != std::string::npos) return true;
  }
}

std::string TextReadLine(TextFile& f, std::size_t max) {
  std::string line;
  TextReadLineInto(f, line, max);
  return line;
}

bool TextEof(TextFile& f) {
  if (!ReadyToRead(f)) return true;
  if (f.AtEnd) return true;
  if (f.Pos >= f.Len && !Fill(f)) return true;
  if (f.Buffer[f.Pos] == kCtrlZ) {
    f.AtEnd = true;
    return true;
  }
  return false;
}

int TextOpenProbe(const std::string& dosName, uint8_t mode, DosLinks links) {
  return DosOpenProbe(dosName, mode, links);
}

int64_t TextOffset(const TextFile& f) { return f.BufferAt + static_cast<int64_t>(f.Pos); }

bool TextReadFrom(TextFile& f, int64_t offset) {
  if (!ReadyToRead(f)) return false;
  if (offset < 0 || offset > INT32_MAX) {
    Fail(kDosInvalidFunction);
    return false;
  }
  const int rc = DosSeek(f.Handle, static_cast<int32_t>(offset), kDosSeekStart, nullptr);
  if (rc != kDosOk) {
    Fail(rc);
    return false;
  }
  f.BufferAt = offset;
  f.Pos = 0;
  f.Len = 0;
  f.LastBlock = false;
  f.AtEnd = false;
  f.Unended = false;
  return true;
}

bool TextReadAgain(TextFile& f) {
  if (!f.Unended) return false;
  if (f.Tail == TextTail::Take && f.UnendedAt >= f.BufferAt) {
    // Taken as it stood, from the block in hand.
    f.Pos = static_cast<std::size_t>(f.UnendedAt - f.BufferAt);
    f.AtEnd = false;
    f.Unended = false;
    f.LastBlock = true;
    return false;
  }
  const int64_t end = f.EndAt;
  if (!TextReadFrom(f, f.UnendedAt)) return false;
  if (ReadBlock(f) == Filled::Failed) return false;
  bool grown = f.BufferAt + static_cast<int64_t>(f.Len) > end;
  if (!grown && !f.LastBlock) {
    // A held line longer than a block: its end is found by the file's size.
    int32_t size = 0;
    int rc = DosSeek(f.Handle, 0, kDosSeekEnd, &size);
    if (rc == kDosOk) rc = DosSeek(f.Handle, static_cast<int32_t>(f.BufferAt) + static_cast<int32_t>(f.Len), kDosSeekStart, nullptr);
    if (rc != kDosOk) {
      Fail(rc);
      f.AtEnd = true;
      return false;
    }
    grown = size > end;
  }
  if (!grown && f.Tail == TextTail::Hold) {
    // Still held: the next read meets the same end.
    f.Unended = true;
    f.EndAt = end;
    f.Pos = f.Len;
    f.AtEnd = true;
  }
  return grown;
}

FileHolders TextHolders(const TextFile& f) {
  FileHolders holders = FileHolders::Unknown;
  if (f.Handle < 0 || DosFileHolders(f.Handle, &holders) != kDosOk) return FileHolders::Unknown;
  return holders;
}

int TakeIoResult() {
  SeamPendingIo(&gPendingIo);
  const int code = gPendingIo;
  gPendingIo = 0;
  return code;
}
