#include "driver/follow.h"

#include <algorithm>
#include <string_view>

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_modes.h"
#include "platform/dos_name.h"

namespace {

constexpr char kCtrlZ = 0x1A;

// The file's size, or -1.
int64_t SizeOf(int16_t handle) {
  int32_t size = 0;
  return DosSeek(handle, 0, kDosSeekEnd, &size) == kDosOk ? size : -1;
}

// `count` bytes from `offset`, or fewer at the end; false on a failed read.
bool BytesAt(int16_t handle, int64_t offset, int64_t count, std::string* bytes) {
  bytes->clear();
  if (offset < 0 || offset > INT32_MAX || DosSeek(handle, static_cast<int32_t>(offset), kDosSeekStart, nullptr) != kDosOk) {
    return false;
  }
  constexpr int64_t kMostPerRead = 65520;
  while (static_cast<int64_t>(bytes->size()) < count) {
    const std::size_t had = bytes->size();
    const int64_t want = std::min<int64_t>(count - static_cast<int64_t>(had), kMostPerRead);
    bytes->resize(had + static_cast<std::size_t>(want));
    uint16_t got = 0;
    const int rc = DosRead(handle, bytes->data() + had, static_cast<uint16_t>(want), &got);
    bytes->resize(had + got);
    if (rc != kDosOk) return false;
    if (got == 0) break;
  }
  return true;
}

// Whether the open file is the one followed: its first bytes hash alike
// and the anchor stands right before the offset.
bool Continues(int16_t handle, const FollowedFile& f, int64_t size) {
  if (size < f.Offset || size < f.HeadLength) return false;
  std::string bytes;
  if (!BytesAt(handle, 0, f.HeadLength, &bytes) || HeadHash(bytes) != f.HeadHash) return false;
  const int64_t from = f.Offset - static_cast<int64_t>(f.Anchor.size());
  return BytesAt(handle, from, static_cast<int64_t>(f.Anchor.size()), &bytes) && bytes == f.Anchor;
}

// The offset right after the anchor where it stands exactly once in the
// file; -1 when it stands nowhere or more than once (log lines carry only
// the time of day, and a board's nightly lines recur every day).
int64_t AfterTheOnlyAnchor(int16_t handle, const std::string& anchor, int64_t size) {
  if (anchor.empty()) return -1;
  constexpr int64_t kChunk = 1 << 20;
  const int64_t keep = static_cast<int64_t>(anchor.size()) - 1;
  std::string window, block;
  int64_t windowAt = 0;
  int64_t found = -1;
  for (int64_t at = 0; at < size; at += kChunk) {
    if (!BytesAt(handle, at, kChunk, &block)) return -1;
    window += block;
    for (std::size_t hit = window.find(anchor); hit != std::string::npos; hit = window.find(anchor, hit + 1)) {
      if (found >= 0) return -1;
      found = windowAt + static_cast<int64_t>(hit) + static_cast<int64_t>(anchor.size());
    }
    // What could still begin a match across the chunk's end.
    if (static_cast<int64_t>(window.size()) > keep) {
      windowAt += static_cast<int64_t>(window.size()) - keep;
      window.erase(0, window.size() - static_cast<std::size_t>(keep));
    }
  }
  return found;
}

// The start of the file's last line (its size when it ends in a line end):
// a run that starts at the log's end leaves a line still being written for
// the next one.
int64_t LastLineStart(int16_t handle, int64_t size) {
  std::string tail;
  const int64_t from = std::max<int64_t>(0, size - kAnchorBytes);
  if (!BytesAt(handle, from, size - from, &tail)) return size;
  const std::size_t end = tail.find_last_of("\r\n");
  return end == std::string::npos ? (from == 0 ? 0 : size) : from + static_cast<int64_t>(end) + 1;
}

// Past the Ctrl-Z bytes at `at`: a log that grew past an end mark goes on
// after it.
int64_t PastEndMarks(int16_t handle, int64_t at, int64_t size) {
  std::string bytes;
  while (at < size && BytesAt(handle, at, 1, &bytes) && bytes.size() == 1 && bytes[0] == kCtrlZ) ++at;
  return at;
}

std::string DirectoryOf(const std::string& dosName) {
  std::size_t cut = dosName.size();
  while (cut > 0 && !IsDosSeparator(dosName[cut - 1]) && !(cut == 2 && dosName[1] == ':')) --cut;
  return dosName.substr(0, cut);
}

// A file beside the log that the followed file goes on in: renamed away
// (its host identity the same, looked at first) or copied before the log
// was emptied. Rotated or CutBack in *from; "" when there is none.
std::string FileBeside(const std::string& logName, int16_t logHandle, const FollowedFile& f, StartFrom* from) {
  uint64_t logVolume = 0, logId = 0;
  const bool logKnown = DosFileIdentity(logHandle, &logVolume, &logId) == kDosOk;
  const std::string dir = DirectoryOf(logName);
  DirSearch search;
  DirEntry entry;
  std::string copy;
  for (int rc = FindFirst(dir + "*.*", 0, &search, &entry); rc == kDosOk; rc = FindNext(&search, &entry)) {
    if (entry.Size < f.Offset) continue;
    const std::string name = dir + entry.Name;
    int16_t handle = -1;
    if (DosOpen(name, kDosRead, &handle) != kDosOk) continue;
    uint64_t volume = 0, id = 0;
    const bool known = DosFileIdentity(handle, &volume, &id) == kDosOk;
    const bool isLog = known && logKnown && volume == logVolume && id == logId;
    const bool goesOn = !isLog && Continues(handle, f, SizeOf(handle));
    DosClose(handle);
    if (!goesOn) continue;
    if (known && volume == f.Volume && id == f.FileId) {
      *from = StartFrom::Rotated;
      return name;
    }
    if (copy.empty()) copy = name;
  }
  *from = StartFrom::CutBack;
  return copy;
}

}  // namespace

FollowPlan PlanFollow(const PositionFound& found, const std::string& logName, TextFile& log) {
  FollowPlan plan;
  const int16_t handle = log.Handle;
  plan.LogSize = std::max<int64_t>(0, SizeOf(handle));
  const FollowedFile& f = found.Pos.Log;
  if (found.From == PositionFrom::None) {
    plan.From = StartFrom::NoPosition;
  } else if (found.From == PositionFrom::Unusable) {
    plan.From = StartFrom::Unusable;
    plan.LogAt = LastLineStart(handle, plan.LogSize);
  } else if (Continues(handle, f, plan.LogSize)) {
    plan.From = StartFrom::Grown;
    plan.LogAt = PastEndMarks(handle, f.Offset, plan.LogSize);
  } else if (std::string beside = FileBeside(logName, handle, f, &plan.From); !beside.empty()) {
    plan.Before = beside;
    plan.BeforeAt = f.Offset;
  } else if (const int64_t after = AfterTheOnlyAnchor(handle, f.Anchor, plan.LogSize); after >= 0) {
    plan.From = StartFrom::Rewritten;
    plan.LogAt = PastEndMarks(handle, after, plan.LogSize);
  } else {
    // An older copy begins as the log did, and ends before the position.
    std::string head;
    const int64_t headLength = std::min<int64_t>(plan.LogSize, f.HeadLength);
    const bool sameHead = BytesAt(handle, 0, headLength, &head) && f.Head.compare(0, head.size(), head) == 0;
    if (sameHead && plan.LogSize < f.Offset) {
      plan.From = StartFrom::OlderCopy;
      plan.LogAt = LastLineStart(handle, plan.LogSize);
    } else {
      plan.From = StartFrom::NotFound;
      if (plan.LogSize < f.Offset) {
        plan.LogAt = 0;
        plan.Unaccounted = f.Offset;
      } else {
        plan.LogAt = LastLineStart(handle, plan.LogSize);
        plan.Unaccounted = plan.LogAt;
      }
    }
  }
  TextReadFrom(log, plan.LogAt);
  return plan;
}

std::string FollowLine(const PositionFound& found, const FollowPlan& plan) {
  std::string line;
  if (found.From == PositionFrom::Copy) {
    line = "lostline: lostline.pos is damaged; its previous copy, lostline.pos.old, is used\n";
  }
  switch (plan.From) {
    case StartFrom::Unusable:
      return line + "lostline: lostline.pos and its copy are damaged or another board's: nothing is taken, and the "
                    "next run with --new starts where this one ends, at the log's end\n";
    case StartFrom::OlderCopy:
      return line + "lostline: the activity log is an older copy of the one read before: nothing in it is taken "
                    "twice; the next run with --new starts at its end\n";
    case StartFrom::NotFound:
      return line + "lostline: the activity log changed and no file beside it holds what was read last: " +
             std::to_string(plan.Unaccounted) + " bytes could not be accounted for; reading " +
             (plan.LogAt == 0 ? "the log from its start\n" : "on from the log's end\n");
    default:
      return line;
  }
}

std::string FollowWords(const PositionFound& found, const FollowPlan& plan) {
  const std::string at = std::to_string(plan.LogAt);
  std::string words;
  switch (plan.From) {
    case StartFrom::NoPosition:
      return "no position yet (no lostline.pos): a run with --new reads the whole log, as a run without it does";
    case StartFrom::Grown:
      words = plan.LogAt == plan.LogSize ? "the log is as the last run left it: a run with --new reads nothing of it"
                                         : "the log grew: a run with --new reads from byte " + at;
      break;
    case StartFrom::Rotated:
      words = "the log was renamed to " + plan.Before + " and a new one begun: a run with --new reads " +
              plan.Before + " from byte " + std::to_string(plan.BeforeAt) + ", then the new log from its start";
      break;
    case StartFrom::CutBack:
      words = "the log was cut back after a copy to " + plan.Before + ": a run with --new reads the copy from byte " +
              std::to_string(plan.BeforeAt) + ", then the log from its start";
      break;
    case StartFrom::Rewritten:
      words = "the log was rewritten keeping its last part: a run with --new reads from byte " + at +
              ", after what was read last";
      break;
    case StartFrom::OlderCopy:
      words = "the log is an older copy of the one read before: a run with --new takes nothing of it";
      break;
    case StartFrom::NotFound:
      words = "the log changed and nothing beside it holds what was read last (" +
              std::to_string(plan.Unaccounted) + " bytes unaccounted for): a run with --new reads " +
              (plan.LogAt == 0 ? "the log from its start" : "nothing of it, and goes on from its end");
      break;
    case StartFrom::Unusable:
      words = "lostline.pos and its copy are damaged or another board's: a run with --new takes nothing and "
              "goes on from the log's end";
      break;
  }
  if (found.From == PositionFrom::Copy) words = "lostline.pos is damaged, its copy is used; " + words;
  return words;
}

bool OpenReadFirst(const FollowPlan& plan, ActivityLog& before) {
  if (!OpenActivityLog(before, plan.Before) || !TextReadFrom(before.File, plan.BeforeAt)) return false;
  before.Tail = LogTail::LeaveWhileHeld;
  return true;
}

bool GoOnInTheLog(const ActivityLog& before, ActivityLog& log) {
  if (before.File.Unended) return false;
  // The call's offsets are the other file's.
  log.Scan = before.Scan;
  log.Scan.CallAt = log.Scan.PrevCallAt = -1;
  return true;
}

int64_t FollowedEnd(const ActivityLog& log) {
  if (log.Scan.InCall) return log.Scan.CallAt;
  if (log.File.Unended) return log.File.UnendedAt;
  // A last line a whole-log run took as it stood may still be growing.
  if (log.TailSeen.Unended) return log.File.LineAt;
  return TextOffset(log.File);
}

int64_t AnchorFrom(const ActivityLog& log) { return log.Scan.InCall ? log.Scan.PrevCallAt : log.Scan.CallAt; }

bool PositionOf(TextFile& file, int64_t offset, int64_t anchorFrom, FollowedFile* followed) {
  const int16_t handle = file.Handle;
  FollowedFile f;
  f.Offset = offset;
  const int64_t size = SizeOf(handle);
  if (size < offset) return false;
  std::string head;
  if (!BytesAt(handle, 0, std::min<int64_t>(size, kHeadBytes), &head)) return false;
  f.HeadLength = static_cast<int32_t>(head.size());
  f.HeadHash = HeadHash(head);
  f.Head = head;
  if (DosFileIdentity(handle, &f.Volume, &f.FileId) != kDosOk) f.Volume = f.FileId = 0;
  const int64_t from = std::clamp<int64_t>(anchorFrom, std::max<int64_t>(0, offset - kAnchorBytes), offset);
  if (!BytesAt(handle, from, offset - from, &f.Anchor)) return false;
  *followed = f;
  return true;
}
