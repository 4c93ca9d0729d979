#include "platform/text_file.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/delay.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/seam.h"

namespace {

int gPendingIo = 0;

// One DOS transfer: the largest count a single call moves, kept a multiple
// of 16.
constexpr std::size_t kBlock = 65520;
constexpr char kCtrlZ = 0x1A;
constexpr int kShortWrite = 101;
// The stretch at the end of a file searched for a Ctrl-Z before appending.
constexpr int32_t kTailSpan = 128;

// Keeps the first failure: it explains the ones that follow it.
void Fail(int code) {
  SeamPendingIo(&gPendingIo);
  if (gPendingIo == 0) gPendingIo = code;
}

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

// The longest a reader in Await waits in all for one file, growth
// included: a writer that trickles bytes without ever ending its line must
// not keep an unattended run from its end.
constexpr int32_t kAwaitLongestMs = 30000;

// The file ended in the middle of a line. In Await, and unless no other
// program is proven to hold the file, reads again from where it ended until
// it grows or has not grown for kTextAwaitQuietMs. True when it grew: the new
// bytes are in the buffer.
bool AwaitLineEnd(TextFile& f) {
  if (f.Tail != TextTail::Await) return false;
  FileHolders holders = FileHolders::Unknown;
  if (DosFileHolders(f.Handle, &holders) != kDosOk) holders = FileHolders::Unknown;
  f.TailSeen.Met = true;
  f.TailSeen.Holders = holders;
  if (!TextAwaitsLineEnd(holders)) return false;
  // What was the last block may go on now.
  f.LastBlock = false;
  for (int quiet = 0; quiet < kTextAwaitQuietMs && f.TailSeen.WaitedMs < kAwaitLongestMs;
       quiet += kTextAwaitStepMs) {
    Delay(kTextAwaitStepMs);
    f.TailSeen.WaitedMs += kTextAwaitStepMs;
    f.AtEnd = false;
    switch (ReadBlock(f)) {
      case Filled::Block:
        return true;
      case Filled::Failed:
        return false;
      case Filled::End:
        break;
    }
  }
  return false;
}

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

bool ReadyToWrite(TextFile& f) {
  if (f.Handle < 0) {
    Fail(kDosInvalidHandle);
    return false;
  }
  if (!f.Writing) {
    Fail(kDosAccessDenied);
    return false;
  }
  return !f.Failed;
}

// Cuts a file whose write failed back to where its unfinished text began.
// Best effort: the failure that led here is the one reported.
void CutBack(TextFile& f) {
  const int64_t at = f.HeldBytes + f.Whole;
  if (at > INT32_MAX) return;
  if (DosSeek(f.Handle, static_cast<int32_t>(at), kDosSeekStart, nullptr) != kDosOk) return;
  uint16_t none = 0;
  DosWrite(f.Handle, nullptr, 0, &none);
}

bool FlushBuffer(TextFile& f) {
  if (f.Len == 0) return true;  // a write of 0 bytes would cut the file
  uint16_t written = 0;
  const int rc = DosWrite(f.Handle, f.Buffer.data(), static_cast<uint16_t>(f.Len), &written);
  const std::size_t asked = f.Len;
  f.Len = 0;
  if (rc != kDosOk || written != asked) {
    Fail(rc != kDosOk ? rc : kShortWrite);
    f.Failed = true;
    CutBack(f);
    return false;
  }
  return true;
}

void Put(TextFile& f, const char* p, std::size_t n) {
  if (!ReadyToWrite(f)) return;
  while (n > 0) {
    if (f.Len == kBlock && !FlushBuffer(f)) return;
    const std::size_t take = std::min(n, kBlock - f.Len);
    // Grown as needed: most files written are a few lines long.
    if (f.Buffer.size() < f.Len + take) {
      f.Buffer.resize(std::min(kBlock, std::max({f.Len + take, 2 * f.Buffer.size(), std::size_t{512}})));
    }
    std::memcpy(f.Buffer.data() + f.Len, p, take);
    f.Len += take;
    f.Written += static_cast<int64_t>(take);
    p += take;
    n -= take;
  }
}

void PutSpaces(TextFile& f, std::size_t n) {
  static const std::string kSpaces(64, ' ');
  while (n > 0) {
    const std::size_t take = std::min(n, kSpaces.size());
    Put(f, kSpaces.data(), take);
    n -= take;
  }
}

// A file variable reused while still open is closed first, so that no
// handle leaks and no written text is lost.
void CloseIfOpen(TextFile& f) {
  if (f.Handle >= 0) TextClose(f);
}

// Moves *at back over the Ctrl-Z bytes that end right before it, never
// below `floor`. Returns a DOS code.
int BackOverCtrlZ(int16_t handle, int32_t floor, int32_t* at) {
  char block[kTailSpan];
  while (*at > floor) {
    const int32_t from = *at - floor > kTailSpan ? *at - kTailSpan : floor;
    int rc = DosSeek(handle, from, kDosSeekStart, nullptr);
    if (rc != kDosOk) return rc;
    uint16_t got = 0;
    rc = DosRead(handle, block, static_cast<uint16_t>(*at - from), &got);
    if (rc != kDosOk) return rc;
    if (got != *at - from) return kDosOk;  // shorter than it was a moment ago
    int32_t keep = got;
    while (keep > 0 && block[keep - 1] == kCtrlZ) --keep;
    *at = from + keep;
    if (keep > 0) return kDosOk;
  }
  return kDosOk;
}

// Where an append would cut the file: at the first Ctrl-Z of its last 128
// bytes, with the Ctrl-Z bytes right before it; the file's size when there
// is none. Nothing before `floor` is searched or cut: what the caller wrote
// there itself stays. *clean gets where the stretch known to hold no Ctrl-Z
// before the cut begins. Only reads. Returns a DOS code.
int FindCut(int16_t handle, int32_t floor, int32_t* cut, int32_t* size, int32_t* clean) {
  int rc = DosSeek(handle, 0, kDosSeekEnd, size);
  if (rc != kDosOk) return rc;
  const int32_t start = std::min(std::max(*size > kTailSpan ? *size - kTailSpan : 0, floor), *size);
  rc = DosSeek(handle, start, kDosSeekStart, nullptr);
  if (rc != kDosOk) return rc;
  char tail[kTailSpan];
  uint16_t got = 0;
  rc = DosRead(handle, tail, static_cast<uint16_t>(*size - start), &got);
  if (rc != kDosOk) return rc;
  const void* mark = std::memchr(tail, kCtrlZ, got);
  if (mark == nullptr) {
    *cut = *size;
    // Shorter than it was a moment ago: nothing is known of its bytes.
    *clean = got == *size - start ? start : *size;
    return kDosOk;
  }
  int32_t at = start + static_cast<int32_t>(static_cast<const char*>(mark) - tail);
  // A mark of more than 128 Ctrl-Z bytes starts before the stretch; a cut
  // inside it would leave Ctrl-Z bytes that end the file before the new
  // text, and the next append would cut that text away.
  if (at == start) {
    rc = BackOverCtrlZ(handle, floor, &at);
    if (rc != kDosOk) return rc;
  }
  *cut = at;
  *clean = at < start ? at : start;
  return kDosOk;
}

// Where an append writes from: the end of the file once it is cut where
// FindCut says.
struct AppendPoint {
  int32_t At = 0;
  int32_t CleanFrom = 0;
};

// Cuts the file where FindCut says and leaves the position at the (new)
// end. Returns a DOS code.
int CutAtCtrlZ(int16_t handle, int32_t floor, AppendPoint* point) {
  int32_t size = 0, at = 0, clean = 0;
  int rc = FindCut(handle, floor, &at, &size, &clean);
  if (rc != kDosOk) return rc;
  if (at == size) {
    *point = AppendPoint{size, clean};
    return DosSeek(handle, 0, kDosSeekEnd, nullptr);
  }
  rc = DosSeek(handle, at, kDosSeekStart, nullptr);
  if (rc != kDosOk) return rc;
  uint16_t written = 0;
  char none = 0;
  rc = DosWrite(handle, &none, 0, &written);
  if (rc == kDosOk) *point = AppendPoint{at, clean};
  return rc;
}

}  // namespace

namespace {

// Which spelling of the name's last part an open takes: as spelled only, or
// any (DosOpen's).
enum class Spelling { Any, AsSpelled };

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

}  // namespace

bool TextOpenRead(TextFile& f, const std::string& dosName, uint8_t mode, DosLinks links) {
  return OpenWith(Spelling::Any, f, dosName, mode, links);
}

bool TextOpenAsSpelled(TextFile& f, const std::string& dosName, DosLinks links) {
  return OpenWith(Spelling::AsSpelled, f, dosName, kDosReadWrite, links);
}

int32_t TextHeldBytes(TextFile& f) {
  int32_t cut = 0, size = 0, clean = 0;
  const int rc = FindCut(f.Handle, 0, &cut, &size, &clean);
  if (rc != kDosOk) {
    Fail(rc);
    return -1;
  }
  return cut;
}

namespace {

bool CreateWith(int (*create)(const std::string&, int16_t*), TextFile& f,
                const std::string& dosName) {
  CloseIfOpen(f);
  int16_t handle = -1;
  const int rc = create(dosName, &handle);
  if (rc != kDosOk) {
    Fail(rc);
    return false;
  }
  f = TextFile{};
  f.Handle = handle;
  f.Writing = true;
  return true;
}

}  // namespace

bool TextCreate(TextFile& f, const std::string& dosName) { return CreateWith(DosCreate, f, dosName); }

bool TextCreateNew(TextFile& f, const std::string& dosName) {
  return CreateWith(DosCreateNew, f, dosName);
}

bool TextAppend(TextFile& f, const std::string& dosName, DosLinks links) {
  return TextOpenRead(f, dosName, kDosReadWrite, links) && TextAppendToOpen(f);
}

namespace {

// A file open for reading and writing becomes one written from the point
// `prepare` finds, or is closed (with the failure pending) when it fails.
template <typename Prepare>
bool WriteFromHere(TextFile& f, Prepare prepare) {
  const int16_t handle = f.Handle;
  AppendPoint point;
  const int rc = prepare(handle, &point);
  if (rc != kDosOk) {
    Fail(rc);
    DosClose(handle);
    f = TextFile{};
    return false;
  }
  f = TextFile{};
  f.Handle = handle;
  f.Writing = true;
  f.HeldBytes = point.At;
  f.CleanFrom = point.CleanFrom;
  return true;
}

int CutToNothing(int16_t handle, AppendPoint* point) {
  *point = AppendPoint{};
  const int rc = DosSeek(handle, 0, kDosSeekStart, nullptr);
  if (rc != kDosOk) return rc;
  uint16_t written = 0;
  return DosWrite(handle, nullptr, 0, &written);
}

}  // namespace

bool TextAppendToOpen(TextFile& f, int32_t floor) {
  return WriteFromHere(f, [floor](int16_t handle, AppendPoint* point) { return CutAtCtrlZ(handle, floor, point); });
}

bool TextRestartOpen(TextFile& f) { return WriteFromHere(f, CutToNothing); }

void TextReadLineInto(TextFile& f, std::string& line, std::size_t max) {
  line.clear();
  if (!ReadyToRead(f) || f.AtEnd) return;
  bool begun = false;  // bytes of this line were read
  for (;;) {
    if (f.Pos >= f.Len) {
      const Filled filled = ReadBlock(f);
      if (filled != Filled::Block) {
        // The file ends in the middle of the line: it is taken as it
        // stands, unless Await waited and the file grew.
        if (!begun || filled == Filled::Failed) return;
        if (!AwaitLineEnd(f)) {
          if (f.Tail == TextTail::Await) f.TailSeen.Unended = true;
          return;
        }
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

void TextWrite(TextFile& f, const std::string& text) { Put(f, text.data(), text.size()); }

void TextWriteField(TextFile& f, const std::string& text, std::size_t width) {
  if (text.size() < width) PutSpaces(f, width - text.size());
  TextWrite(f, text);
}

void TextWriteLine(TextFile& f, const std::string& text) {
  TextWrite(f, text);
  Put(f, "\r\n", 2);
}

bool TextClose(TextFile& f) {
  if (f.Handle < 0) {
    Fail(kDosInvalidHandle);
    return false;
  }
  bool ok = !f.Failed;
  if (f.Writing && !f.Failed) ok = FlushBuffer(f);
  const int rc = DosClose(f.Handle);
  if (rc != kDosOk) {
    Fail(rc);
    ok = false;
  }
  // Released either way, buffer included.
  f = TextFile{};
  return ok;
}

bool TextFlush(TextFile& f) {
  if (!ReadyToWrite(f) || !FlushBuffer(f)) return false;
  f.Whole = f.Written;
  TextBuffer().swap(f.Buffer);
  return true;
}

int TextOpenProbe(const std::string& dosName, uint8_t mode, DosLinks links) {
  return DosOpenProbe(dosName, mode, links);
}

bool TextDelete(const std::string& dosName) {
  const int rc = DosDelete(dosName);
  if (rc != kDosOk) {
    Fail(rc);
    return false;
  }
  return true;
}

bool TextAwaitsLineEnd(FileHolders holders) { return holders != FileHolders::None; }

int TakeIoResult() {
  SeamPendingIo(&gPendingIo);
  const int code = gPendingIo;
  gPendingIo = 0;
  return code;
}
