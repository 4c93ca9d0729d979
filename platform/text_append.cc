// The appender and writer of text files: creates, appends after the cut at
// a Ctrl-Z, buffered writes and the cut back of a failed one.
//
// Map of this file, top to bottom:
//   Writing      ReadyToWrite, the buffer (Put, FlushBuffer) and CutBack, which
//                takes a failed write's text back out.
//   The cut      BackOverCtrlZ, FindCut, CutAtCtrlZ: where an append writes
//                from (the first Ctrl-Z of the last 128 bytes, never below the
//                caller's floor); TextHeldBytes reads it alone.
//   Opening      TextCreate, TextCreateNew, TextAppend; WriteFromHere turns an
//                open file into one written from a prepared point
//                (TextAppendToOpen, TextRestartOpen, TextCutOpenTo), and
//                TextEndsIn reads a file's last bytes.
//   Text out     TextWrite, TextWriteField, TextWriteLine, TextFlush,
//                TextClose, TextDelete.
// Where a change goes: a new place to write from is a new `prepare` for
// WriteFromHere; nothing here decides whose file it is or whether to write.
#include "platform/text_file.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text_shared.h"

using namespace text_shared;

namespace {

constexpr int kShortWrite = 101;
// The stretch at the end of a file searched for a Ctrl-Z before appending.
constexpr int32_t kTailSpan = 128;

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

// Cuts the file at `at` (a write of no bytes there, as DOS cuts) and leaves
// the position there. Returns a DOS code.
int CutAt(int16_t handle, int32_t at) {
  const int rc = DosSeek(handle, at, kDosSeekStart, nullptr);
  if (rc != kDosOk) return rc;
  uint16_t written = 0;
  return DosWrite(handle, nullptr, 0, &written);
}

// Cuts a file whose write failed back to where its unfinished text began.
// Best effort: the failure that led here is the one reported.
void CutBack(TextFile& f) {
  const int64_t at = f.HeldBytes + f.Whole;
  if (at <= INT32_MAX) CutAt(f.Handle, static_cast<int32_t>(at));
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
// there itself stays. Only reads. Returns a DOS code.
int FindCutIn(int16_t handle, int32_t floor, int32_t* cut, const int32_t* size) {
  const int32_t start = std::min(std::max(*size > kTailSpan ? *size - kTailSpan : 0, floor), *size);
  int rc = DosSeek(handle, start, kDosSeekStart, nullptr);
  if (rc != kDosOk) return rc;
  char tail[kTailSpan];
  uint16_t got = 0;
  rc = DosRead(handle, tail, static_cast<uint16_t>(*size - start), &got);
  if (rc != kDosOk) return rc;
  const void* mark = std::memchr(tail, kCtrlZ, got);
  if (mark == nullptr) {
    *cut = *size;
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
  return kDosOk;
}

// FindCut of a file whose size is not known yet.
int FindCut(int16_t handle, int32_t floor, int32_t* cut, int32_t* size) {
  const int rc = DosSeek(handle, 0, kDosSeekEnd, size);
  if (rc != kDosOk) return rc;
  return FindCutIn(handle, floor, cut, size);
}

// Cuts the file where FindCut says and leaves the position at the (new)
// end, *at. The size FindCut took is the end: asking the file again would
// cost a call and learn nothing the write at that end does not. Returns a
// DOS code.
int CutAtCtrlZ(int16_t handle, int32_t floor, int32_t* at) {
  int32_t size = 0, cut = 0;
  int rc = FindCut(handle, floor, &cut, &size);
  if (rc != kDosOk) return rc;
  rc = cut == size ? DosSeek(handle, cut, kDosSeekStart, nullptr) : CutAt(handle, cut);
  if (rc == kDosOk) *at = cut;
  return rc;
}

}  // namespace

int32_t TextHeldBytes(TextFile& f, int64_t size) {
  int32_t cut = 0, known = static_cast<int32_t>(size);
  const int rc = size >= 0 && size <= INT32_MAX ? FindCutIn(f.Handle, 0, &cut, &known)
                                                : FindCut(f.Handle, 0, &cut, &known);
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
  int32_t at = 0;
  const int rc = prepare(handle, &at);
  if (rc != kDosOk) {
    Fail(rc);
    DosClose(handle);
    f = TextFile{};
    return false;
  }
  f = TextFile{};
  f.Handle = handle;
  f.Writing = true;
  f.HeldBytes = at;
  return true;
}

int CutToNothing(int16_t handle, int32_t* at) {
  *at = 0;
  return CutAt(handle, 0);
}

}  // namespace

bool TextAppendToOpen(TextFile& f, int32_t floor) {
  return WriteFromHere(f, [floor](int16_t handle, int32_t* at) { return CutAtCtrlZ(handle, floor, at); });
}

bool TextRestartOpen(TextFile& f) { return WriteFromHere(f, CutToNothing); }

bool TextEndsIn(TextFile& f, int32_t end, std::string_view tail) {
  const auto n = static_cast<int32_t>(tail.size());
  if (f.Handle < 0 || end < n || n > kTailSpan) return false;
  char bytes[kTailSpan];
  uint16_t got = 0;
  const bool read = DosSeek(f.Handle, end - n, kDosSeekStart, nullptr) == kDosOk &&
                    DosRead(f.Handle, bytes, static_cast<uint16_t>(n), &got) == kDosOk && got == n;
  DosSeek(f.Handle, 0, kDosSeekEnd, nullptr);
  return read && std::string_view(bytes, tail.size()) == tail;
}

bool TextCutOpenTo(TextFile& f, int32_t at) {
  return WriteFromHere(f, [at](int16_t handle, int32_t* point) {
    int32_t size = 0;
    int rc = DosSeek(handle, 0, kDosSeekEnd, &size);
    if (rc != kDosOk) return rc;
    if (at < 0 || at > size) return kDosAccessDenied;
    *point = at;
    return CutAt(handle, at);
  });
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

bool TextDelete(const std::string& dosName) {
  const int rc = DosDelete(dosName);
  if (rc != kDosOk) {
    Fail(rc);
    return false;
  }
  return true;
}
