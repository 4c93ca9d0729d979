// --check: the run's start-up steps in the run's order, each reported as
// it is found, then each dropped carrier of the log with its notice's fate;
// nothing is written.
//
// Map of this file, top to bottom:
//   Lines          Line, Finish: every report line, and the check's exit
//                  code (1 when the report did not get out whole).
//   Words          Plural, EngineText, OnTheWay, NameInWords, DirectoryName:
//                  names, directories and counts in words.
//   Verdict        where a run would stop, the first stop kept.
//   Configuration  ReportConfig.
//   Database       FileLine, JournalLine, ComparedLine, why an open would
//                  fail (UnwritableText, MissingText, KeyCountWordText,
//                  HeldText), ReportDatabase.
//   No config      ReportNoConfig.
//   Notices        FateText, LinesOf (today's notice, for entries it holds
//                  already), LogTally.
//   The log        LastLineText, ListDrops (each drop, its caller, its
//                  fate), ReportReadFirst (with --new, a file read first),
//                  ReportLog.
//   Lock, --new    NoLockWords, ReportPosition.
//   RunCheck       the steps, then the closing line.
//
// Where a change goes: nothing is decided here that the run decides too:
// the steps are TakeStartStep's, a notice's fate is DecideNotice's over
// LookAtNotice's look, the start of a run with --new is PlanFollow's (and
// OpenReadFirst's and GoOnInTheLog's for a file read first). A new
// start-up step's report goes into RunCheck's switch, a new fate's words
// into FateText, a new reason an open fails into the texts of Database.
#include "driver/check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/close_settled.h"
#include "driver/config.h"
#include "driver/follow.h"
#include "driver/lookup.h"
#include "driver/name_words.h"
#include "driver/notice.h"
#include "driver/notice_look.h"
#include "driver/notice_rule.h"
#include "driver/options.h"
#include "driver/position.h"
#include "driver/startup.h"
#include "driver/scan.h"
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/run_lock.h"
#include "platform/text.h"
#include "platform/text_file.h"

namespace {

// The report is the check's product: a line that cannot be written (a full
// disk, a closed pipe) makes the check fail.
bool gUnwritten = false;

// Every line goes through the screen's glyphs: names and paths come from
// outside and must not act on a terminal.
void Line(const std::string& text = "") {
  const std::string shown = ConsoleGlyphs(text) + "\n";
  if (std::fputs(shown.c_str(), stdout) < 0) gUnwritten = true;
}

// The last word of the check: its exit code, or 1 with a line on standard
// error when the report did not get out whole.
int Finish(int exitCode) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) gUnwritten = true;
  if (!gUnwritten) return exitCode;
  std::fputs("lostline: the report of --check could not be written to standard output\n", stderr);
  return kExitWouldStop;
}

// A user-file directory of separators alone is the root directory.
bool NamesTheRoot(const std::string& completedDir) {
  return std::all_of(completedDir.begin(), completedDir.end(), IsDosSeparator);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Plural(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string EngineText(int16_t code) { return std::to_string(code) + " " + ErrorMessage(code); }

enum class Want { File, Directory };

// A name whose mapping found a directory on the way missing: which one.
std::string OnTheWay(const std::string& dosName, bool isDir) {
  const std::string way = MissingOnTheWay(dosName, isDir);
  return way.empty() ? "a directory on the way is missing" : way;
}

// What a name stands for on this host, in a few words.
std::string NameInWords(const std::string& dosName, Want want) {
  DosNameInfo info;
  if (DosQueryName(dosName, &info) != kDosOk) {
    if (dosName.empty()) return "no name given";
    if (HasDosDrive(dosName)) return "a drive letter, which this host cannot use";
    return OnTheWay(dosName, want == Want::Directory);
  }
  const std::string where = info.HostPath + ": ";
  if (!info.Exists) return where + "missing";
  const std::string obstacle = WriteObstacleWords(info);
  if (info.Directory) return where + obstacle + (want == Want::Directory ? "" : ", not a file");
  if (!info.Regular) return where + obstacle;
  if (want == Want::Directory) return where + "a file, not a directory";
  std::string text = where + "a file of " + Plural(info.Size, "byte", "bytes");
  if (TextOpenProbe(dosName, kDosRead) != kDosOk) text += ", not readable";
  if (!obstacle.empty()) text += ", " + obstacle;
  return text;
}

// A completed directory as a name of the directory itself.
std::string DirectoryName(const std::string& completed) {
  std::string name = completed;
  while (name.size() > 1 && IsDosSeparator(name.back())) name.pop_back();
  return name;
}

// Where the run would stop, in the run's order; empty while it would not.
struct Verdict {
  std::string Where;   // "at start-up" or "at the database open"
  std::string Line;    // the run's own stop line
  std::string Reason;  // why, in the check's words
  void Stop(const std::string& where, const std::string& runLine, const std::string& why) {
    if (!Where.empty()) return;
    Where = where;
    Line = runLine;
    Reason = why;
  }
};

void ReportConfig(const RunConfig& config) {
  DosNameInfo info;
  DosQueryName(kConfigFileName, &info);
  const std::string name = kConfigFileName;
  Line("Configuration: " + name + (info.HostPath != name ? " (" + info.HostPath + ")" : ""));
  if (config.SavedAsUtf16) {
    Line("  warning:                      " + name +
         " is saved as UTF-16 (Notepad's \"Unicode\"), which a run cannot read: save it as ANSI or UTF-8");
  }
  Line("  line 1, sysop name:           " + Quoted(config.SysopName));
  Line("  line 2, BBS name:             " + Quoted(config.BbsName));
  Line("  line 3, user-file directory:  " + Quoted(config.ConfiguredUserFileDir) + " -> " +
       NameInWords(DirectoryName(NoticeDir(config)), Want::Directory));
  if (NamesTheRoot(config.UserFileDir)) {
    Line("  warning:                      line 3 names the root directory: every notice would go there");
  }
  Line("  line 4, activity log:         " + Quoted(config.ActivityLogName) + " -> " +
       NameInWords(config.ActivityLogName, Want::File));
  Line("  line 5, database directory:   " + Quoted(config.ConfiguredUserDbDir) + " -> " +
       NameInWords(DirectoryName(config.UserDbDir), Want::Directory));
  std::string whyNot;
  const bool ownLetter = LetterUsable(&whyNot);
  Line("  letter:                       " + std::string(kMessageFileName) + " -> " +
       NameInWords(kMessageFileName, Want::File) +
       (ownLetter ? "; used in place of the built-in letter"
                  : "; the built-in letter is used" + (whyNot.empty() ? "" : ": " + whyNot)));
}

std::string FileLine(const std::string& dosName, const std::string& hostPath, bool found,
                     int64_t size) {
  if (hostPath.empty()) return dosName + ": " + OnTheWay(dosName, false);
  if (!found) return hostPath + ": missing";
  return hostPath + ", " + Plural(size, "byte", "bytes");
}

std::string JournalLine(const FileblockInspection& db) {
  const DialogInspection& d = db.Dialog;
  if (!d.Found) return "none waiting";
  std::string text = db.DialogHostPath + " is waiting, " + Plural(d.Size, "byte", "bytes");
  if (!d.Read) return text + " (not read: the open stops before the replay)";
  text += ": " + Plural(d.CompleteRecords, "complete record", "complete records");
  if (db.HeldByOthers != FileRole::None) return text + "; another program holds the database: the open leaves it as it is";
  if (d.Comparison.Outgrown) return text + "; " + kJournalOutgrownWords;
  if (d.Refused) return text + ", then one the replay refuses; the open fails and keeps it";
  if (d.EndRecord) {
    return text + ", ends with the end record; the open replays " +
           (db.DialogStays ? "it but cannot delete it" : "and deletes it");
  }
  if (d.CutShort) text += " and a cut one";
  return text + ", no end record; the open replays the complete ones " +
         (db.DialogStays ? "but cannot delete it" : "and deletes it");
}

// Why the data and the index file must be writable, though an ordinary run
// writes neither.
constexpr const char* kReadWriteNeed =
    "a run opens the database for reading and writing, as the BBS does, so the account that runs it "
    "must be able to write it";

// The counts the journal's header images were compared with, in words;
// "" when it writes no header.
std::string ComparedLine(const DialogComparison& c) {
  if (!c.Compared) return "";
  const std::string file = c.Key == 0 ? "data file" : "index " + std::to_string(c.Key);
  std::string text = file + ": AllocCount " + std::to_string(c.AllocCount) + " on disk, at most " +
                     std::to_string(c.MaxImageAllocCount) + " in the journal; FreeCount " +
                     std::to_string(c.FreeCount) + " on disk, at least " + std::to_string(c.MinImageFreeCount) +
                     " in the journal";
  if (c.Records >= 0) {
    text += "; " + Plural(c.Records, "record", "records") + " in the file, at most " +
            std::to_string(c.RecordsAllowed) + " for that AllocCount";
  }
  return text;
}

// A file of the database that is there but that the open may not open for
// writing, and why, in words a sysop can act on. *account: the cause is
// the account or the file, not the program, so no engine code goes with it.
std::string UnwritableText(const FileblockInspection& in, bool* account) {
  *account = true;
  if (in.DialogStays) {
    DosNameInfo dir;
    const bool known = DosQueryName(in.DialogDir, &dir) == kDosOk;
    return "the database directory " + DirectoryName(known ? dir.HostPath : in.DialogDir) +
           " may not be written by the account that runs this check: a run could not remove the journal "
           "after its replay, so it stops before it and leaves every file as it is, every time";
  }
  struct Role {
    const char* What;
    const std::string& DosName;
    const DosNameInfo& Info;
    const char* Need;
  };
  const Role roles[] = {
      {"the data file", in.DataName, in.DataInfo, kReadWriteNeed},
      {"the index file", in.IndexName, in.IndexInfo, kReadWriteNeed},
      {"the journal", in.DialogName, in.DialogInfo, "a run must write it to replay and remove it"},
  };
  int role = -1;
  switch (in.WriteRefused) {
    case FileRole::None:
      break;
    case FileRole::Data:
      role = 0;
      break;
    case FileRole::Index:
      role = 1;
      break;
    case FileRole::Dialog:
      role = 2;
      break;
  }
  // A file that another program holds sharing too little (on Windows) fails
  // the open with no code of its own (an index that does not open counts as
  // corrupt): the probe that the open makes tells.
  bool inUse = role >= 0 && in.WriteRefusedDos == kDosSharingViolation;
  const bool unexplained = in.OpenError == kErrInternal || in.OpenError == kErrIndexCorrupt;
  for (int r = 0; r < 3 && role < 0 && unexplained; ++r) {
    if (DosOpenProbe(roles[r].DosName, kDosReadWrite) == kDosSharingViolation) {
      role = r;
      inUse = true;
    }
  }
  if (role < 0) return "";
  *account = !inUse;
  const Role& r = roles[role];
  // What the inspection found of the file when it looked it up.
  const std::string obstacle = inUse ? "" : WriteObstacleWords(r.Info);
  const std::string why = inUse              ? "is in use by another program"
                          : obstacle.empty() ? "may not be written by the account that runs this check"
                                             : "is " + obstacle;
  const std::string need = inUse ? "a run cannot open the database until that program closes it" : r.Need;
  const std::string& hostPath = r.Info.HostPath;
  return std::string(r.What) + " " + (hostPath.empty() ? r.DosName : hostPath) + " " + why + ": " + need;
}

// What of the database is missing, when that is why the open fails; ""
// otherwise. The engine's code alone would name the index "probably
// corrupt" and a missing directory "File not found".
std::string MissingText(const FileblockInspection& in, const std::string& dbDir) {
  if (in.OpenError == kErrFileNotFound && in.DataHostPath.empty()) {
    const std::string dir = DirectoryName(dbDir);
    DosNameInfo info;
    if (DosQueryName(dir, &info) != kDosOk) {
      const std::string way = MissingOnTheWay(dir, true);
      return way.empty() ? "a directory on the way to the database directory " + dir + " is missing" : way;
    }
    if (!info.Exists) return "the database directory " + info.HostPath + " is missing";
    if (!info.Directory) return "the database directory " + info.HostPath + " is not a directory";
    return "";
  }
  if (in.OpenError == kErrFileNotFound && !in.DataFound) return "the data file " + in.DataHostPath + " is missing";
  if (in.OpenError == kErrIndexCorrupt && in.HeaderRead && in.NumKeys > 0 && !in.IndexFound) {
    return "the index file " + (in.IndexHostPath.empty() ? in.IndexName : in.IndexHostPath) + " is missing";
  }
  return "";
}

// The key count's bytes 17 to 19, when they are not 0: the open reads byte
// 16 alone, and the header the close then owes holds that count over all
// four bytes.
std::string KeyCountWordText(const FileblockInspection& in) {
  if ((static_cast<uint32_t>(in.KeyCountWord) & 0xFFFFFF00u) == 0) return "";
  char bytes[16];
  const uint32_t word = static_cast<uint32_t>(in.KeyCountWord);
  std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X", word & 0xFF, (word >> 8) & 0xFF,
                (word >> 16) & 0xFF, word >> 24);
  std::string text = "the key count's upper bytes are not 0 (bytes 16 to 19: " + std::string(bytes) + ", " +
                     std::to_string(in.KeyCountWord) + "): the open reads " +
                     Plural(in.NumKeys, "key", "keys");
  if (in.OpenError == 0) text += " and the close will write " + std::to_string(in.NumKeys);
  return text;
}

// The file of the database that another program holds, and what a run
// does then.
std::string HeldText(const FileblockInspection& in) {
  const char* what = "the data file ";
  const std::string* path = &in.DataHostPath;
  if (in.HeldByOthers == FileRole::Index) {
    what = "the index file ";
    path = &in.IndexHostPath;
  } else if (in.HeldByOthers == FileRole::Dialog) {
    what = "the journal ";
    path = &in.DialogHostPath;
  }
  return what + *path + " is in use by another program: a run would read the database and change nothing of it";
}

// The place of a step's stop, in the verdict's words.
std::string StopPlace(StartStep step) {
  return step == StartStep::Database ? "at the database open" : "at start-up";
}

// Reports the database step's inspection.
void ReportDatabase(const StartState& start, Verdict& verdict) {
  const FileblockInspection& in = start.Inspection;
  const std::string& dbDir = start.Config.UserDbDir;
  const std::string name = UserDatabaseName(dbDir);
  Line("User database: " + name);
  Line("  data file:      " + FileLine(in.DataName, in.DataHostPath, in.DataFound, in.DataSize));
  if (!in.HeaderRead || in.NumKeys > 0) {
    Line("  index file:     " + FileLine(in.IndexName, in.IndexHostPath, in.IndexFound, in.IndexSize));
  } else {
    Line("  index file:     none needed (no keys)");
  }
  if (in.HeaderRead) {
    Line("  record length:  " + Plural(in.RecLen, "byte", "bytes"));
    const int64_t users = in.RecordCount > 0 ? in.RecordCount - 1 : 0;
    Line("  records:        " + Plural(in.RecordCount, "record", "records") + " (record 0 is the header; " +
         Plural(users, "user record", "user records") + ")");
    Line("  keys:           " + std::to_string(in.NumKeys));
    const std::string word = KeyCountWordText(in);
    if (!word.empty()) Line("                  " + word);
    Line("  IndexSuspect:   " + std::to_string(in.IndexSuspect) +
         (in.IndexSuspect != 0 ? " (the index is marked suspect: every open refuses it)" : ""));
  } else if (in.DataFound) {
    Line("  header:         cannot be read (shorter than 26 bytes, or not a readable file)");
  }
  Line("  journal:        " + JournalLine(in));
  const std::string compared = in.Dialog.Read ? ComparedLine(in.Dialog.Comparison) : "";
  if (!compared.empty()) Line("  compared:       " + compared);
  if (in.HeldByOthers != FileRole::None) Line("  in use:         " + HeldText(in));
  if (in.HoldersUnproven && in.Dialog.Read && !in.Dialog.Refused && !in.Dialog.Comparison.Outgrown) {
    Line("  holders:        " + std::string(kHoldersUnprovenWords));
  }

  // Handles the run would lack, whatever the files hold.
  const std::string limit = FileLimitStops(StartStep::Database, start);
  if (!limit.empty()) {
    Line("  open:           would fail: " + limit);
    verdict.Stop(StopPlace(StartStep::Database), StartStopLine(StartStep::Database), limit);
    return;
  }
  if (in.OpenError == 0) {
    Line("  open:           would succeed");
    return;
  }
  bool account = false;
  std::string cause = MissingText(in, dbDir);
  if (cause.empty()) cause = UnwritableText(in, &account);
  std::string refusal = cause.empty() ? "engine code " + EngineText(in.OpenError)
                        : account     ? cause
                                      : cause + " (engine code " + EngineText(in.OpenError) + ")";
  if (in.OpenError == kErrRecLen) {
    refusal += " (the record length " + std::to_string(in.RecLen) + " is outside the " +
               std::to_string(kMinRecordLength) + " to " + std::to_string(kRecordBufferSize) +
               " bytes LOSTLINE can use)";
  }
  Line("  open:           would fail: " + refusal);
  verdict.Stop(StopPlace(StartStep::Database), StartStopLine(StartStep::Database), refusal);
}

// No configuration: a run started from the wrong directory finds none,
// and the directory looked in is named.
void ReportNoConfig(Verdict& verdict) {
  const std::string here = DosCurrentDir();
  const std::string where = here.empty() ? "the current directory" : "the current directory, " + here;
  Line("Configuration: " + std::string(kConfigFileName) + " -> " + NameInWords(kConfigFileName, Want::File));
  Line("  looked for in " + where);
  DosNameInfo info;
  const bool missing = DosQueryName(kConfigFileName, &info) == kDosOk && !info.Exists;
  verdict.Stop(StopPlace(StartStep::Config), StartStopLine(StartStep::Config),
               missing ? "there is no " + std::string(kConfigFileName) + " in " + where
                       : std::string(kConfigFileName) + " in " + where + " cannot be opened for reading");
}

std::string FateText(const NoticeDecision& d) {
  switch (d.Fate) {
    case NoticeFate::Fresh:
      return d.Path + " would be started afresh";
    case NoticeFate::Restart:
      return d.Path + " is from an earlier day and would be started afresh";
    case NoticeFate::Append:
      return d.Path + " would be appended to";
    case NoticeFate::Lost:
      break;
  }
  return d.Path + " would be lost: " + d.Why;
}

// The lines of today's notice on disk, read once for all of its entries.
std::set<std::string> LinesOf(const std::string& dosName) {
  std::set<std::string> lines;
  TextFile f;
  if (!TextOpenRead(f, dosName, kDosRead, DosLinks::Refuse)) {
    CloseSettled(f);
    return lines;
  }
  std::string line;
  while (!TextEof(f)) {
    TextReadLineInto(f, line, kMaxText);
    lines.insert(line);
  }
  CloseSettled(f);
  return lines;
}

// What the log's dropped carriers would come to.
struct LogTally {
  long Notices = 0;  // dropped carriers whose caller has a notice
  long Lost = 0;
  long Twice = 0;    // entries today's notice already holds
};

// A last line that had no line end when the scan came to it: who held the
// log then, and what the scan (a run's and this check's alike) did.
std::string LastLineText(const LogTailSeen& seen) {
  std::string text = seen.Unended ? "has no line end; " : "had no line end when read; ";
  switch (seen.Holders) {
    case FileHolders::None:
      text += "no other program has the log open";
      break;
    case FileHolders::Others:
      text += "another program has the log open";
      break;
    case FileHolders::Unknown:
      text += "this account cannot tell whether another program has the log open";
      break;
  }
  if (!LogAwaitsLineEnd(seen.Holders)) return text + ": a run takes it as it stands, without waiting";
  char waited[32];
  std::snprintf(waited, sizeof waited, "%.1f s", seen.WaitedMs / 1000.0);
  if (!seen.Unended) return text + ": its end came after " + waited + "; a run waits for it the same way";
  return text + ": a run waits for the log to grow, as this check did (" + waited +
         "), and then takes it as it stands";
}

// Each notice as the run would have left it by then, across the files a
// run reads.
struct NoticeSeen {
  NoticeState State;
  std::set<std::string> OnDisk;  // the lines of today's notice before the run, when appended to
};
using NoticesSeen = std::map<std::string, NoticeSeen>;

// The drops of one file the scan reads, as the check lists them.
struct DropList {
  long Calls = 0;
  long Drops = 0;
  std::vector<std::string> Lines;
  // Start lines with blanks after their date: the date the scan cuts, its
  // last nine characters, takes the blanks in.
  long BlankDates = 0;
  std::string BlankDate;
};

// Reads on in `log` to its end: each drop, its caller and its fate, the
// notices as the drops before left them.
void ListDrops(ActivityLog& log, const RunConfig& config, UserDatabase* db, NoticesSeen& notices,
               LogTally* tally, DropList* list) {
  DroppedCarrier call;
  while (NextDroppedCarrier(log, &call, &list->Calls)) {
    ++list->Drops;
    if (!call.CallDate.empty() && (call.CallDate.back() == ' ' || call.CallDate.back() == '\t')) {
      if (list->BlankDates++ == 0) list->BlankDate = call.CallDate;
    }
    std::string text = "  " + call.DropTime + " " + call.CallDate + "  " + call.CallerName + ": ";
    if (db == nullptr) {
      text += "not looked up, the database would not open";
    } else {
      const int32_t userNumber = FindUserNumber(*db, call.CallerName);
      if (userNumber == kNoUserNumber) {
        text += "no record names this caller, no notice";
      } else {
        const std::string path = NoticePath(config, userNumber);
        auto it = notices.find(path);
        const bool first = it == notices.end();
        if (first) {
          // The run's own look; the file it leaves open for an act is let go.
          TextFile own;
          it = notices.emplace(path, NoticeSeen{LookAtNotice(config, userNumber, own), {}}).first;
          CloseSettled(own);
        }
        NoticeSeen& seen = it->second;
        const NoticeDecision d = DecideNotice(seen.State);
        if (first && d.Fate == NoticeFate::Append) seen.OnDisk = LinesOf(d.Target);
        ++tally->Notices;
        text += "user " + std::to_string(userNumber) + ", " + FateText(d);
        if (d.Fate == NoticeFate::Lost) ++tally->Lost;
        // Only what was on disk before the run can hold this log's entries.
        if (d.Fate == NoticeFate::Append && seen.OnDisk.count(EntryLine(call.CallDate, call.DropTime)) != 0) {
          ++tally->Twice;
          text += "; it already holds this entry";
        }
        NoticeWritten(d, &seen.State);
      }
    }
    list->Lines.push_back(text);
  }
  TakeIoResult();
}

std::string HostPathOf(const std::string& dosName, int64_t* size = nullptr) {
  DosNameInfo info;
  DosQueryName(dosName, &info);
  if (size != nullptr) *size = info.Size;
  return info.HostPath;
}

std::string CountsText(const DropList& list) {
  return Plural(list.Calls, "call", "calls") + ", " + Plural(list.Drops, "dropped carrier", "dropped carriers");
}

// With --new, the file a run reads first (plan.Before): its drops, before
// the log's. Returns whether the run goes on into the log.
bool ReportReadFirst(const FollowPlan& plan, ActivityLog& log, const RunConfig& config, UserDatabase* db,
                     NoticesSeen& notices, LogTally* tally, DropList* list) {
  // Static, as the log is: its buffer is large.
  static ActivityLog before;
  int64_t size = 0;
  const std::string host = HostPathOf(plan.Before, &size);
  const std::string head = "Read first: " + plan.Before + " (" + host + "), " + Plural(size, "byte", "bytes") +
                           ", from byte " + std::to_string(plan.BeforeAt);
  if (!OpenReadFirst(plan, before)) {
    CloseSettled(before.File);
    Line(head + ": cannot be opened: a run would write no notice and leave the position as it is");
    return false;
  }
  ListDrops(before, config, db, notices, tally, list);
  const bool goesOn = GoOnInTheLog(before, log);
  Line(head + ": " + CountsText(*list));
  if (!goesOn) {
    Line("  last line: has no line end and another program has the file open: a run leaves it, and the log after "
         "it, for a later run");
  } else if (before.TailSeen.Unended) {
    Line("  last line: has no line end; no other program has the file open: a run takes it as it stands");
  }
  for (const std::string& text : list->Lines) Line(text);
  CloseSettled(before.File);
  return goesOn;
}

// The log's drops; with --new (`plan`), from where a run would start
// reading, after those of a file it reads first.
void ReportLog(ActivityLog& log, const std::string& logName, const RunConfig& config, UserDatabase* db,
               const FollowPlan* plan, LogTally* tally) {
  // Found once and listed once, as a run finds it: a board of thousands of
  // notices is not read again for each.
  PinNoticeDirectory(config);
  NoticesSeen notices;
  DropList first, list;
  const bool readsFirst = plan != nullptr && !plan->Before.empty();
  const bool readsLog = !readsFirst || ReportReadFirst(*plan, log, config, db, notices, tally, &first);
  if (readsLog) ListDrops(log, config, db, notices, tally, &list);
  int64_t size = 0;
  const std::string host = HostPathOf(logName, &size);
  const std::string head = "Activity log: " + logName + " (" + host + "), " + Plural(size, "byte", "bytes");
  if (!readsLog) {
    Line(head + ": not read by a run now; the next run with --new goes on from the file read first");
  } else {
    Line(head + ": " + CountsText(list));
    if (log.TailSeen.Met) Line("  last line: " + LastLineText(log.TailSeen));
    for (const std::string& text : list.Lines) Line(text);
  }
  const long blankDates = first.BlankDates + list.BlankDates;
  if (blankDates > 0) {
    Line("  warning: " + Plural(blankDates, "dropped carrier's start line ends", "dropped carriers' start lines end") +
         " in blanks after the date: the notice takes them in, as " +
         Quoted(first.BlankDates > 0 ? first.BlankDate : list.BlankDate));
  }
}

// Why neither directory a run may lock can be: each by its host path.
std::string NoLockWords(const RunConfig& config) {
  const auto host = [](const std::string& dosName) {
    DosNameInfo info;
    return DosQueryName(dosName, &info) == kDosOk ? info.HostPath : dosName;
  };
  return "neither the user-file directory " + host(DirectoryName(NoticeDir(config))) + " nor the board's directory " +
         host(kBoardDir) + " can be opened and locked by this account";
}

// With --new: where the run would start reading, and why; the log's
// report then covers that part only, after the file a run reads first.
// Gives the run's plan.
FollowPlan ReportPosition(const RunConfig& config, ActivityLog& log) {
  const PositionFound found = ReadPosition(config);
  const FollowPlan plan = PlanFollow(found, config.ActivityLogName, log.File);
  Line(std::string("Position: ") + kPositionFileName + ": " + FollowWords(found, plan));
  if (found.Pos.HasRange) {
    // The run cuts these back before it takes the range again, so the
    // entries past the cut are written anew, not a second time.
    Line("  the last run with --new did not finish: a run first cuts back what it wrote, then takes its part of the "
         "log again");
    for (const RangeNotice& notice : found.Pos.Range.Notices) {
      if (NoticeCutBackDue(notice)) Line("    " + notice.DosName + " would first be cut back to byte " +
                                         std::to_string(notice.Offset));
    }
  }
  if (found.From != PositionFrom::None) {
    Line(std::string("  to start over: delete ") + kPositionFileName + " and " + kPositionCopyName +
         "; the next run with --new then reads the whole log");
  }
  Line();
  log.Tail = LogTail::Leave;
  return plan;
}

}  // namespace

int RunCheck(bool newOnly) {
  Line("lostline --check: what a run would do; nothing is written.");
  Line();
  Verdict verdict;
  LogTally tally;
  // The run's start-up steps, in the run's order, each reported as the
  // check finds it. Static: the database's record buffer is large.
  static StartState start;
  bool configRead = false, logOpen = false, dbOpen = false;
  for (const StartStep step : kStartSteps) {
    const bool ok = TakeStartStep(step, StartMode::Check, start);
    // The run holds more files than the check (its lock): the host's limit
    // may stop it where the check goes through.
    if (step != StartStep::Database) {
      const std::string limit = FileLimitStops(step, start);
      if (!limit.empty()) verdict.Stop(StopPlace(step), StartStopLine(step), limit);
    }
    switch (step) {
      case StartStep::Config:
        configRead = ok;
        if (!ok) ReportNoConfig(verdict);
        break;
      case StartStep::Lock:
        // Looked at without waiting or holding anything: the check keeps no
        // run out. Said first of all, before the configuration.
        if (start.Lock == RunLockState::Busy) {
          Line(kCheckRunBusy);
          Line();
        }
        ReportConfig(start.Config);
        if (!ok) {
          Line("  lock:                         " + NoLockWords(start.Config));
          verdict.Stop(StopPlace(step), StartStopLine(step),
                       "no lock on this board can be taken: " + NoLockWords(start.Config));
        }
        Line();
        break;
      case StartStep::Log: {
        logOpen = ok;
        const std::string cause = StopCause(step, start);
        if (!ok) {
          verdict.Stop(StopPlace(step), StartStopLine(step),
                       "the activity log of line 4 cannot be opened for reading" + (cause.empty() ? "" : ": " + cause));
        }
        break;
      }
      case StartStep::Screen:
        break;
      case StartStep::Engine:
        if (!ok) verdict.Stop(StopPlace(step), StartStopLine(step), "the engine does not start");
        break;
      case StartStep::Pagestack:
        if (!ok) verdict.Stop(StopPlace(step), StartStopLine(step), "too little memory for the page pool");
        break;
      case StartStep::Database:
        dbOpen = ok;
        ReportDatabase(start, verdict);
        Line();
        break;
    }
    // Without its configuration a run reads nothing else.
    if (!configRead) break;
  }

  if (configRead) {
    const RunConfig& config = start.Config;
    if (logOpen) {
      FollowPlan plan;
      if (newOnly) plan = ReportPosition(config, start.Log);
      ReportLog(start.Log, config.ActivityLogName, config, dbOpen ? &start.Db : nullptr, newOnly ? &plan : nullptr,
                &tally);
      CloseSettled(start.Log.File);
    } else {
      Line("Activity log: " + config.ActivityLogName + " -> " +
           NameInWords(config.ActivityLogName, Want::File) + ": cannot be opened");
    }
    CloseInspectedFileblock(start.Db.Handle);
    ReleasePagestack();
    EngineExit();
  }

  Line();
  if (verdict.Where.empty()) {
    if (tally.Twice > 0) {
      Line("This log seems to have been read today already: a run would add " +
           Plural(tally.Twice, "entry", "entries") + " a second time.");
    }
    if (tally.Lost == 0) {
      Line("A real run would go through.");
      return Finish(kExitOk);
    }
    Line("A real run would go through, but " + std::to_string(tally.Lost) + " of " +
         Plural(tally.Notices, "notice", "notices") + " would be lost.");
    return Finish(kExitWouldStop);
  }
  Line("A real run would stop " + verdict.Where + " with " + Quoted(verdict.Line) + ": " + verdict.Reason + ".");
  return Finish(kExitWouldStop);
}
