#include "driver/position.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_modes.h"

namespace {

constexpr std::string_view kHeading = "lostline position 1";
// Far more than a position holds (the anchor in hex is 128 KiB at most, a
// range record's notice line about 100 bytes).
constexpr int32_t kLargestFile = 1 << 24;

uint64_t Fnv(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool FromHex(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = Nibble(hex[i]);
    const int lo = Nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// A decimal number of at most 20 digits, nothing else.
bool Number(std::string_view text, uint64_t* n) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *n = v;
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// A line "key: value"; false when the key differs.
bool Field(std::string_view line, std::string_view key, std::string_view* value) {
  if (line.size() < key.size() + 2 || line.substr(0, key.size()) != key || line.substr(key.size(), 2) != ": ") {
    return false;
  }
  *value = line.substr(key.size() + 2);
  return true;
}

// The whole of a small file; false when it is missing, unreadable or too big.
bool ReadWhole(const std::string& dosName, std::string* bytes, bool* exists) {
  int16_t handle = -1;
  const int rc = DosOpen(dosName, kDosRead, &handle);
  *exists = rc != kDosFileNotFound && rc != kDosPathNotFound;
  if (rc != kDosOk) return false;
  bytes->clear();
  bool ok = true;
  constexpr std::size_t kMostPerRead = 65520;
  for (;;) {
    const std::size_t had = bytes->size();
    bytes->resize(had + kMostPerRead);
    uint16_t got = 0;
    const int rc = DosRead(handle, bytes->data() + had, static_cast<uint16_t>(kMostPerRead), &got);
    bytes->resize(had + got);
    if (rc != kDosOk) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (bytes->size() > static_cast<std::size_t>(kLargestFile)) {
      ok = false;
      break;
    }
  }
  DosClose(handle);
  return ok;
}

bool Usable(const std::string& dosName, const RunConfig& config, Position* pos, bool* exists) {
  std::string text;
  if (!ReadWhole(dosName, &text, exists)) return false;
  return ParsePosition(text, pos) && pos->UserFileDir == config.ConfiguredUserFileDir &&
         pos->ActivityLogName == config.ActivityLogName;
}

bool WriteAll(int16_t handle, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t n = std::min<std::size_t>(text.size() - done, 32768);
    uint16_t written = 0;
    if (DosWrite(handle, text.data() + done, static_cast<uint16_t>(n), &written) != kDosOk || written != n) {
      return false;
    }
    done += n;
  }
  return true;
}

// Offsets within what a position may name.
bool Offset(std::string_view text, int64_t* at) {
  uint64_t n = 0;
  if (!Number(text, &n) || n > static_cast<uint64_t>(INT32_MAX)) return false;
  *at = static_cast<int64_t>(n);
  return true;
}

// The range record: lines 8 to the one before the empty end.
bool ParseRange(const std::vector<std::string_view>& lines, Position* p) {
  std::string_view value;
  if (!Field(lines[7], "range", &value)) return false;
  const std::vector<std::string_view> r = Split(value, ' ');
  RangeRecord range;
  if (r.size() != 4 || !FromHex(r[0], &range.Before) || !Offset(r[1], &range.BeforeAt) ||
      !Offset(r[2], &range.LogAt) || !Offset(r[3], &range.End)) {
    return false;
  }
  for (std::size_t k = 8; k + 1 < lines.size(); ++k) {
    const std::vector<std::string_view> n = Split(lines[k], ' ');
    RangeNotice notice;
    int64_t offset = 0;
    if (n.size() != 5 || n[0] != "notice:" || !Number(n[1], &notice.Volume) || !Number(n[2], &notice.FileId) ||
        !Offset(n[3], &offset) || !FromHex(n[4], &notice.DosName) || notice.DosName.empty()) {
      return false;
    }
    notice.Offset = static_cast<int32_t>(offset);
    range.Notices.push_back(notice);
  }
  p->HasRange = true;
  p->Range = range;
  return true;
}

}  // namespace

uint64_t HeadHash(const std::string& bytes) { return Fnv(bytes); }

std::string PositionText(const Position& pos) {
  const FollowedFile& f = pos.Log;
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%" PRId32 " %016" PRIx64 " %" PRIu64 " %" PRIu64 " %" PRId64,
                f.HeadLength, f.HeadHash, f.Volume, f.FileId, f.Offset);
  std::string text = std::string(kHeading) + "\n";
  text += "line 3: " + pos.UserFileDir + "\n";
  text += "line 4: " + pos.ActivityLogName + "\n";
  text += std::string("moved by: ") + (pos.MovedByPlainRun ? "plain run" : "new run") + "\n";
  text += std::string("log: ") + numbers + "\n";
  text += "head: " + Hex(f.Head) + "\n";
  text += "anchor: " + Hex(f.Anchor) + "\n";
  if (pos.HasRange) {
    const RangeRecord& r = pos.Range;
    char range[96];
    std::snprintf(range, sizeof range, " %" PRId64 " %" PRId64 " %" PRId64, r.BeforeAt, r.LogAt, r.End);
    text += "range: " + Hex(r.Before) + range + "\n";
    for (const RangeNotice& n : r.Notices) {
      char mark[96];
      std::snprintf(mark, sizeof mark, "%" PRIu64 " %" PRIu64 " %" PRId32 " ", n.Volume, n.FileId, n.Offset);
      text += "notice: " + std::string(mark) + Hex(n.DosName) + "\n";
    }
  }
  char sum[32];
  std::snprintf(sum, sizeof sum, "%016" PRIx64, Fnv(text));
  return text + "check: " + sum + "\n";
}

bool ParsePosition(const std::string& text, Position* pos) {
  // The check line covers every byte before it: a torn or edited file is
  // refused whole.
  const std::size_t last = text.rfind("check: ");
  if (last == std::string::npos || text.size() != last + 7 + 16 + 1 || text.back() != '\n') return false;
  char sum[32];
  std::snprintf(sum, sizeof sum, "%016" PRIx64, Fnv(std::string_view(text).substr(0, last)));
  if (text.compare(last + 7, 16, sum) != 0) return false;
  const std::vector<std::string_view> lines = Split(std::string_view(text).substr(0, last), '\n');
  // Seven lines (a range record's after them) and the empty text after the
  // last line end.
  if (lines.size() < 8 || lines[0] != kHeading || !lines.back().empty()) return false;
  Position p;
  std::string_view value;
  if (!Field(lines[1], "line 3", &value)) return false;
  p.UserFileDir = std::string(value);
  if (!Field(lines[2], "line 4", &value)) return false;
  p.ActivityLogName = std::string(value);
  if (!Field(lines[3], "moved by", &value) || (value != "plain run" && value != "new run")) return false;
  p.MovedByPlainRun = value == "plain run";
  if (!Field(lines[4], "log", &value)) return false;
  const std::vector<std::string_view> n = Split(value, ' ');
  uint64_t headLength = 0, offset = 0;
  if (n.size() != 5 || !Number(n[0], &headLength) || headLength > static_cast<uint64_t>(kHeadBytes) ||
      n[1].size() != 16 || !Number(n[2], &p.Log.Volume) || !Number(n[3], &p.Log.FileId) ||
      !Number(n[4], &offset) || offset > static_cast<uint64_t>(INT32_MAX)) {
    return false;
  }
  std::string hash;
  if (!FromHex(n[1], &hash)) return false;
  for (const char c : hash) p.Log.HeadHash = (p.Log.HeadHash << 8) | static_cast<unsigned char>(c);
  p.Log.HeadLength = static_cast<int32_t>(headLength);
  p.Log.Offset = static_cast<int64_t>(offset);
  if (!Field(lines[5], "head", &value) || !FromHex(value, &p.Log.Head) ||
      p.Log.Head.size() != headLength || Fnv(p.Log.Head) != p.Log.HeadHash) {
    return false;
  }
  if (!Field(lines[6], "anchor", &value) || !FromHex(value, &p.Log.Anchor)) return false;
  if (p.Log.Anchor.size() > static_cast<std::size_t>(kAnchorBytes) ||
      static_cast<int64_t>(p.Log.Anchor.size()) > p.Log.Offset) {
    return false;
  }
  if (lines.size() > 8 && !ParseRange(lines, &p)) return false;
  *pos = p;
  return true;
}

PositionFound ReadPosition(const RunConfig& config) {
  PositionFound found;
  bool fileThere = false, copyThere = false;
  if (Usable(kPositionFileName, config, &found.Pos, &fileThere)) {
    found.From = PositionFrom::File;
  } else if (Usable(kPositionCopyName, config, &found.Pos, &copyThere)) {
    found.From = PositionFrom::Copy;
  } else {
    found.Pos = Position{};
    found.From = fileThere || copyThere ? PositionFrom::Unusable : PositionFrom::None;
  }
  return found;
}

bool WritePosition(const Position& pos) {
  // A run that found nothing new leaves the file, and its copy, alone: the
  // copy stays the position before the last change.
  const std::string text = PositionText(pos);
  std::string now;
  bool exists = false;
  if (ReadWhole(kPositionFileName, &now, &exists) && now == text) return true;
  int16_t handle = -1;
  if (DosCreate(kPositionNewName, &handle) != kDosOk) return false;
  const bool written = WriteAll(handle, text) && DosSyncFile(handle) == kDosOk;
  const bool closed = DosClose(handle) == kDosOk;
  if (written && closed && DosReplaceFile(kPositionNewName, kPositionFileName, kPositionCopyName) == kDosOk) {
    return true;
  }
  DosDelete(kPositionNewName);
  return false;
}
