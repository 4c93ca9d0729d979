#include "driver/check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/config.h"
#include "driver/lookup.h"
#include "driver/notice.h"
#include "driver/notice_rule.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/scan.h"
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/text.h"
#include "platform/text_file.h"

namespace {

// Every line goes through the screen's glyphs: names and paths come from
// outside and must not act on a terminal.
// The report is the check's product: a line that cannot be written (a full
// disk, a closed pipe) makes the check fail.
bool gUnwritten = false;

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

// What a name stands for on this host, in a few words.
std::string NameInWords(const std::string& dosName, Want want) {
  DosNameInfo info;
  if (DosQueryName(dosName, &info) != kDosOk) {
    if (dosName.empty()) return "no name given";
    if (dosName.size() >= 2 && dosName[1] == ':') return "a drive letter, which this host cannot use";
    return "a directory on the way is missing";
  }
  const std::string where = info.HostPath + ": ";
  if (!info.Exists) return where + "missing";
  if (info.Directory) return where + (want == Want::Directory ? "a directory" : "a directory, not a file");
  if (!info.Regular) return where + "not a file (a device or a pipe)";
  if (want == Want::Directory) return where + "a file, not a directory";
  std::string text = where + "a file of " + Plural(info.Size, "byte", "bytes");
  if (TextOpenProbe(dosName, kDosRead) != kDosOk) text += ", not readable";
  if (info.ReadOnly) text += ", read-only";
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
  const bool ownLetter = TextOpenProbe(kMessageFileName, kDosReadWrite) == kDosOk;
  Line("  letter:                       " + std::string(kMessageFileName) + " -> " +
       NameInWords(kMessageFileName, Want::File) +
       (ownLetter ? "; used in place of the built-in letter" : "; the built-in letter is used"));
}

std::string FileLine(const std::string& dosName, const std::string& hostPath, bool found,
                     int64_t size) {
  if (hostPath.empty()) return dosName + ": a directory on the way is missing";
  if (!found) return hostPath + ": missing";
  return hostPath + ", " + Plural(size, "byte", "bytes");
}

std::string JournalLine(const FileblockInspection& db) {
  const DialogInspection& d = db.Dialog;
  if (!d.Found) return "none waiting";
  std::string text = db.DialogHostPath + " is waiting, " + Plural(d.Size, "byte", "bytes");
  if (!d.Read) return text + " (not read: the open stops before the replay)";
  text += ": " + Plural(d.CompleteRecords, "complete record", "complete records");
  if (d.EndRecord) return text + ", ends with the end record; the open replays and deletes it";
  if (d.Refused) return text + ", then one the replay refuses; the open fails and keeps it";
  if (d.CutShort) text += " and a cut one";
  return text + ", no end record; the open replays the complete ones and deletes it";
}

// A file of the database that is there but that the open may not open for
// writing, and why, in words a sysop can act on.
std::string UnwritableText(const FileblockInspection& in) {
  struct Role {
    const char* What;
    const std::string& DosName;
    const std::string& HostPath;
    const char* Need;
  };
  const Role roles[] = {
      {"the data file", in.DataName, in.DataHostPath, "a run must write it to close the database"},
      {"the index file", in.IndexName, in.IndexHostPath, "a run must open it for writing to use the database"},
      {"the journal", in.DialogName, in.DialogHostPath, "a run must write it to replay and remove it"},
  };
  int role = 0;
  switch (in.WriteRefused) {
    case FileRole::None:
      return "";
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
  const std::string what = roles[role].What;
  const std::string& dosName = roles[role].DosName;
  const std::string& hostPath = roles[role].HostPath;
  const std::string need = roles[role].Need;
  DosNameInfo info;
  std::string why = "may not be written by the account that runs this check";
  if (DosQueryName(dosName, &info) == kDosOk && info.Exists) {
    if (info.Directory) {
      why = "is a directory, not a file";
    } else if (!info.Regular) {
      why = "is not a file (a device or a pipe)";
    } else if (info.ReadOnly) {
      why = "is read-only";
    }
  }
  return what + " " + (hostPath.empty() ? dosName : hostPath) + " " + why + ": " + need;
}

// The key count's bytes 17 to 19, when they are not 0: the open reads byte
// 16 alone, and a close writes that count back over all four bytes.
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

// Reports the database; true when a run's open would succeed.
bool ReportDatabase(const std::string& name, UserDatabase& db, Verdict& verdict) {
  FileblockInspection in;
  InspectFileblock(name, kMinRecordLength, kRecordBufferSize, &in, db.Handle);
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

  if (in.OpenError == 0) {
    Line("  open:           would succeed");
    return true;
  }
  const std::string unwritable = UnwritableText(in);
  std::string refusal = unwritable.empty() ? "engine code " + EngineText(in.OpenError)
                                           : unwritable + " (engine code " + EngineText(in.OpenError) + ")";
  if (in.OpenError == kErrRecLen) {
    refusal += " (the record length " + std::to_string(in.RecLen) + " is outside the " +
               std::to_string(kMinRecordLength) + " to " + std::to_string(kRecordBufferSize) +
               " bytes LOSTLINE can use)";
  }
  Line("  open:           would fail: " + refusal);
  verdict.Stop("at the database open", kStopNoDatabase, refusal);
  return false;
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
    TakeIoResult();
    return lines;
  }
  std::string line;
  while (!TextEof(f)) {
    TextReadLineInto(f, line, kMaxText);
    lines.insert(line);
  }
  TextClose(f);
  TakeIoResult();
  return lines;
}

// What the log's dropped carriers would come to.
struct LogTally {
  long Notices = 0;  // dropped carriers whose caller has a notice
  long Lost = 0;
  long Twice = 0;    // entries today's notice already holds
};

void ReportLog(TextFile& log, const std::string& logName, const RunConfig& config,
               UserDatabase* db, LogTally* tally) {
  DosNameInfo info;
  DosQueryName(logName, &info);
  long calls = 0;
  long drops = 0;
  // Each notice as this run would have left it by then.
  struct Seen {
    NoticeState State;
    std::set<std::string> OnDisk;  // the lines of today's notice before the run, when appended to
  };
  std::map<std::string, Seen> notices;
  std::vector<std::string> lines;
  DroppedCarrier call;
  while (NextDroppedCarrier(log, &call, &calls)) {
    ++drops;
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
        if (first) it = notices.emplace(path, Seen{ProbeNotice(config, userNumber, NoticeLook::Check), {}}).first;
        Seen& seen = it->second;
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
    lines.push_back(text);
  }
  TakeIoResult();
  Line("Activity log: " + logName + " (" + info.HostPath + "), " + Plural(info.Size, "byte", "bytes") +
       ": " + Plural(calls, "call", "calls") + ", " +
       Plural(drops, "dropped carrier", "dropped carriers"));
  for (const std::string& text : lines) Line(text);
}

}  // namespace

int RunCheck() {
  Line("lostline --check: what a run would do; nothing is written.");
  Line();
  Verdict verdict;
  LogTally tally;

  RunConfig config;
  if (!ReadRunConfig(&config)) {
    Line("Configuration: " + std::string(kConfigFileName) + " -> " + NameInWords(kConfigFileName, Want::File));
    verdict.Stop("at start-up", kStopNoConfig, std::string(kConfigFileName) + " cannot be opened for reading");
  } else {
    ReportConfig(config);
    Line();

    TextFile log;
    const bool logOpen = TextOpenRead(log, config.ActivityLogName);
    TakeIoResult();
    if (!logOpen) {
      verdict.Stop("at start-up", kStopNoLog, "the activity log of line 4 cannot be opened for reading");
    }

    // The engine and its pool start as in a run; both are memory only.
    EngineInit(NetworkPresent());
    if (!EngineOk) verdict.Stop("at start-up", ErrorMessage(EngineError), "the engine does not start");
    AllocPagestack(kPagestackReserve);
    if (!EngineOk) verdict.Stop("at start-up", ErrorMessage(EngineError), "too little memory for the page pool");

    static UserDatabase db;
    const bool dbOpen = ReportDatabase(config.UserDbDir + "allusers", db, verdict);
    Line();

    if (logOpen) {
      ReportLog(log, config.ActivityLogName, config, dbOpen ? &db : nullptr, &tally);
      TextClose(log);
      TakeIoResult();
    } else {
      Line("Activity log: " + config.ActivityLogName + " -> " +
           NameInWords(config.ActivityLogName, Want::File) + ": cannot be opened");
    }
    CloseInspectedFileblock(db.Handle);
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
