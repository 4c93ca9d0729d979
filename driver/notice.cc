#include "driver/notice.h"

#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/dos_date.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text.h"
#include "platform/text_file.h"

namespace {

constexpr int kProgressNameColumn = 50;
// Every entry, whatever its attributes: read-only, hidden, system, volume
// label, directory and archive.
constexpr uint8_t kAllEntries = 0x3F;
constexpr std::size_t kSeparatorWidth = 78;
constexpr char kDoubleLine = '\xCD';
constexpr long kHeadingCentre = 39;
constexpr std::size_t kTimeField = 6;
constexpr std::size_t kDateField = 10;
// How often a notice's fate is decided: once, and again for each thing its
// open file shows (a date, a failed delete or open); a failure that lasts
// ends it there.
constexpr int kDecisions = 4;

const char* const kBuiltInLetter[] = {
    "  In the following list you will find a record of your recent dropped carriers.",
    "If the board is hanging, please leave a comment to the sysop advising what you",
    "were doing when it hung, so that I can try to get it fixed.",
    "  If you are having hardware problems, please try to get it fixed.  If call-",
    "waiting is the problem, contact your phone service and see if it is possible",
    "to disable call-waiting temporarily while you are on line.  Thanks.",
};

// The part of the name before its first space; empty when there is none.
std::string FirstName(const std::string& callerName) {
  return TextCopy(callerName, 1, TextPos(" ", callerName) - 1);
}

std::string Heading(const RunConfig& config) {
  const std::string heading =
      TextCut("U R On-Line with " + config.BbsName + ".  Your sysop is " + config.SysopName + ".");
  const long spaces = kHeadingCentre - static_cast<long>(heading.size() / 2);
  return std::string(spaces > 0 ? static_cast<std::size_t>(spaces) : 0, ' ') + heading;
}

void WriteProgressLine(const std::string& path, const std::string& callerName) {
  ConsoleGotoXY(1, ConsoleWhereY());
  ConsoleWrite("Writeing   " + path);
  ConsoleGotoXY(kProgressNameColumn, ConsoleWhereY());
  ConsoleWrite("TO: " + callerName);
  ConsoleWriteLine();
}

void WriteEntryLine(TextFile& f, const std::string& callDate, const std::string& dropTime) {
  TextWriteLine(f, EntryLine(callDate, dropTime));
}

// The sysop's own letter when there is one, else the built-in letter. The
// message file must open for reading and writing; it is read through that
// one open.
void WriteLetter(TextFile& f) {
  TextFile msg;
  if (TextOpenRead(msg, kMessageFileName, kDosReadWrite)) {
    std::string line;
    while (!TextEof(msg)) {
      TextReadLineInto(msg, line, kMaxText);
      if (TakeIoResult() != 0) break;  // the letter stays as far as it was read
      TextWriteLine(f, line);
    }
    TextClose(msg);
    TakeIoResult();
    return;
  }
  TakeIoResult();
  for (const char* line : kBuiltInLetter) TextWriteLine(f, line);
  TextWriteLine(f);
}

// A notice started afresh, into `f`: an empty file open for writing, or a
// closed one, and then the file is created. The progress line claims the
// notice, so a notice that does not reach the file whole says so.
void StartNotice(const RunConfig& config, const std::string& path, const std::string& callerName,
                 const std::string& callDate, const std::string& dropTime, TextFile& f) {
  const std::string firstName = FirstName(callerName);
  WriteProgressLine(path, callerName);

  // Only a file that is really absent is created: when the probe failed on
  // a file that is there (a passing error, a read-only file), a plain
  // create would empty it and lose the day's earlier entries.
  if (f.Handle < 0 && !TextCreateNew(f, path)) {
    TakeIoResult();
    ConsoleWriteLine("Unable to write " + path);
    return;
  }
  TextWriteLine(f, "@CLS@ @NOSTOP@ @BELL@ @0E@");
  TextWriteLine(f, "  THIS MESSAGE WAS CREATED AUTOMATICALLY FROM THE WILDCAT! BBS ACTIVITY.LOG");
  TextWriteLine(f, "     LOSTLINE.EXE drop-notice writer for BBS sysops");
  TextWriteLine(f, Heading(config));
  TextWriteLine(f, std::string(kSeparatorWidth, kDoubleLine));
  TextWriteLine(f, firstName + ",");
  WriteLetter(f);
  WriteEntryLine(f, callDate, dropTime);
  const bool whole = TextClose(f);
  TakeIoResult();
  if (!whole) ConsoleWriteLine("Unable to write " + path);
}

std::string DateText(int year, int month, int day) {
  return TwoDigits(static_cast<unsigned>(month)) + "-" + TwoDigits(static_cast<unsigned>(day)) +
         "-" + std::to_string(year);
}

std::string Today() {
  int year = 0, month = 0, day = 0;
  GetDate(&year, &month, &day);
  return DateText(year, month, day);
}

// Whether the open file was last written on another day than today; a date
// that cannot be read is no reason to delete a file.
bool DateDiffersOf(const TextFile& f) {
  int year = 0, month = 0, day = 0;
  const std::string today = Today();
  if (DosGetFileDate(f.Handle, &year, &month, &day) != kDosOk) return false;
  return DateText(year, month, day) != today;
}

// The last part of a host path.
std::string LastPart(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

NoticeFile Spelling(const std::string& dosName, bool readHeld, const std::string& today) {
  NoticeFile file;
  file.dosName = dosName;
  DosQueryName(dosName, &file.info);
  const DosNameInfo& i = file.info;
  if (i.Link || !i.Exists || !i.Regular) return file;
  file.writable = !i.ReadOnly && TextOpenProbe(dosName, kDosReadWrite) == kDosOk;
  if (i.Year != 0) file.today = DateText(i.Year, i.Month, i.Day) == today;
  if (i.Size == 0) {
    file.held = 0;
  } else if (readHeld && file.writable && file.today) {
    file.held = TextHeldBytes(dosName, DosLinks::Refuse);
    TakeIoResult();
  }
  return file;
}

// Why a spelling the name finds cannot take the notice; empty when it can.
std::string Unusable(const NoticeFile& file) {
  const DosNameInfo& i = file.info;
  if (i.Link) return "it is a symbolic link";
  if (!i.Exists) return "it cannot be found again";  // gone since the directory was read
  if (i.Directory) return "it is a directory";
  if (!i.Regular) return "it is not a file (a device or a pipe)";
  if (i.ReadOnly) return "it is read-only";
  if (!file.writable) return "this account may not write it";
  return "";
}

}  // namespace

NoticeState ProbeNotice(const RunConfig& config, int32_t userNumber, bool readHeld) {
  NoticeState state;
  state.path = NoticePath(config, userNumber);
  const std::string dir = NoticeDir(config);
  DosNameInfo info;
  if (DosQueryName(state.path, &info) != kDosOk) {
    state.dirFound = false;
    return state;
  }
  state.dirWritable = DosDirWritable(dir);
  const std::string today = Today();
  const int spellings = DosSpellings(state.path);
  if (spellings <= 1) {
    // The name's own mapping finds the one spelling there is.
    if (info.Exists || info.Link) {
      state.files.push_back(Spelling(dir + LastPart(info.HostPath), readHeld, today));
    }
    return state;
  }
  // Several: the name as spelled first, then the others in byte order, as
  // a name that is looked for again after each delete finds them.
  const std::string own = state.path.substr(dir.size());
  std::vector<std::string> names;
  DirSearch search;
  DirEntry entry;
  for (int rc = FindFirst(state.path, kAllEntries, &search, &entry, false); rc == kDosOk;
       rc = FindNext(&search, &entry)) {
    if (entry.Name == own) {
      names.insert(names.begin(), entry.Name);
    } else {
      names.push_back(entry.Name);
    }
  }
  for (const std::string& name : names) state.files.push_back(Spelling(dir + name, readHeld, today));
  return state;
}

NoticeDecision DecideNotice(const NoticeState& state) {
  NoticeDecision d;
  d.path = state.path;
  if (!state.dirFound) {
    d.why = "its directory is missing";
    return d;
  }
  for (std::size_t k = 0; k < state.files.size(); ++k) {
    const NoticeFile& file = state.files[k];
    // A name there that cannot be written is never created over.
    d.why = Unusable(file);
    if (!d.why.empty()) return d;
    if (file.today) {
      d.target = file.dosName;
      // Nothing of it would stay (0 bytes, or only Ctrl-Z): it needs its
      // heading and letter.
      d.fate = file.held == 0 ? NoticeFate::Fresh : NoticeFate::Append;
      if (!d.stale.empty() && d.fate == NoticeFate::Fresh) d.fate = NoticeFate::Restart;
      return d;
    }
    // Of an earlier day. Emptied in place only when it is the one spelling,
    // under the notice's own name, and no other name shares its bytes.
    const bool own = file.dosName == state.path;
    if (state.files.size() == 1 && own && file.info.Links == 1) {
      d.fate = NoticeFate::Restart;
      d.target = file.dosName;
      return d;
    }
    if (!state.dirWritable) {
      // It cannot be deleted: it takes the entry, without a new heading.
      d.fate = NoticeFate::Append;
      d.target = file.dosName;
      return d;
    }
    d.stale.push_back(file.dosName);
  }
  if (!state.dirWritable) {
    d.stale.clear();
    d.why = "this account may not create files in its directory";
    return d;
  }
  d.fate = d.stale.empty() ? NoticeFate::Fresh : NoticeFate::Restart;
  return d;
}

void NoticeWritten(const NoticeDecision& decision, NoticeState* state) {
  if (decision.fate == NoticeFate::Lost) return;
  std::vector<NoticeFile> kept;
  for (const NoticeFile& file : state->files) {
    bool gone = false;
    for (const std::string& name : decision.stale) gone = gone || name == file.dosName;
    if (!gone) kept.push_back(file);
  }
  if (decision.target.empty()) {
    NoticeFile made;
    made.dosName = decision.path;
    made.info.Exists = made.info.Regular = true;
    kept.insert(kept.begin(), made);
  }
  for (NoticeFile& file : kept) {
    if (file.dosName != (decision.target.empty() ? decision.path : decision.target)) continue;
    file.today = true;
    file.writable = true;
    file.info.Links = 1;
    file.held = 1;  // it holds the entry just written
  }
  state->files = kept;
}

std::string EntryLine(const std::string& callDate, const std::string& dropTime) {
  auto field = [](const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
  };
  return "Dropped carrier at  " + field(dropTime, kTimeField) + "  on" + field(callDate, kDateField);
}

std::string NoticeDir(const RunConfig& config) { return TextUpper(config.UserFileDir); }

std::string NoticePath(const RunConfig& config, int32_t userNumber) {
  return TextUpper(config.UserFileDir + "USER" + std::to_string(userNumber) + ".BBS");
}

bool FileExists(const std::string& path) {
  TextFile f;
  // A notice's name that is a link counts as absent: it is never written.
  const bool opened = TextOpenRead(f, path, kDosReadWrite, DosLinks::Refuse);
  if (opened) TextClose(f);
  TakeIoResult();
  return opened;
}

bool FileDateDiffers(const std::string& path) {
  TextFile f;
  if (!TextOpenRead(f, path, kDosRead, DosLinks::Refuse)) {
    TakeIoResult();
    return false;  // a date we cannot read is no reason to delete a file
  }
  const bool differs = DateDiffersOf(f);
  TextClose(f);
  TakeIoResult();
  return differs;
}

std::string TwoDigits(unsigned number) {
  const std::string text = std::to_string(number);
  return text.size() == 1 ? "0" + text : text;
}

void PinNoticeDirectory(const RunConfig& config) { DosPinDirectory(NoticeDir(config)); }

void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime) {
  NoticeState state = ProbeNotice(config, userNumber, false);
  const std::string path = state.path;
  auto unable = [&](bool progress) {
    if (progress) WriteProgressLine(path, callerName);
    ConsoleWriteLine("Unable to write " + path);
  };
  // The open file may show what the probe could not (an unreadable date,
  // nothing kept by an append): the decision is then taken again with it.
  NoticeFate last = NoticeFate::Lost;
  for (int round = 0; round < kDecisions; ++round) {
    const NoticeDecision d = DecideNotice(state);
    last = d.fate;
    if (d.fate == NoticeFate::Lost) {
      unable(true);
      return;
    }
    bool undeleted = false;
    for (const std::string& name : d.stale) {
      undeleted = !TextDelete(name);
      TakeIoResult();
      if (undeleted) break;
    }
    if (undeleted) {
      // A stale notice that cannot be deleted takes the entry, without a
      // new heading.
      state = ProbeNotice(config, userNumber, false);
      state.dirWritable = false;
      continue;
    }
    TextFile f;
    if (d.target.empty()) {
      StartNotice(config, path, callerName, callDate, dropTime, f);
      return;
    }
    NoticeFile* file = nullptr;
    for (NoticeFile& each : state.files) {
      if (each.dosName == d.target) file = &each;
    }
    // Never through a link, whatever may have been put there meanwhile. A
    // failed open may be a passing one: the name is looked at again.
    if (file == nullptr || !TextOpenAsSpelled(f, d.target, DosLinks::Refuse)) {
      TakeIoResult();
      state = ProbeNotice(config, userNumber, false);
      continue;
    }
    if (d.fate == NoticeFate::Append) {
      if (!TextAppendToOpen(f)) {
        TakeIoResult();
        unable(false);
        return;
      }
      file->held = f.HeldBytes;
      if (f.HeldBytes == 0 && DecideNotice(state).fate != NoticeFate::Append) {
        StartNotice(config, path, callerName, callDate, dropTime, f);
        return;
      }
      WriteEntryLine(f, callDate, dropTime);
      const bool whole = TextClose(f);
      TakeIoResult();
      if (!whole) unable(false);
      return;
    }
    // Emptied in place: a file the probe found of an earlier day only when
    // its own handle says so too.
    if (!file->today && !DateDiffersOf(f)) {
      TextClose(f);
      TakeIoResult();
      file->today = true;
      continue;
    }
    if (!TextRestartOpen(f)) {
      TakeIoResult();
      state = ProbeNotice(config, userNumber, false);
      continue;
    }
    StartNotice(config, path, callerName, callDate, dropTime, f);
    return;
  }
  unable(last != NoticeFate::Append);
}

void AppendTrailers(const RunConfig& config) {
  const std::string dir = NoticeDir(config);
  const std::string pattern = dir + "User*.BBS";
  DirSearch search;
  DirEntry entry;
  // The append itself refuses what is no file to append to: the search
  // need not look at each entry's attributes.
  for (int rc = FindFirst(pattern, kAllEntries, &search, &entry, false); rc == kDosOk;
       rc = FindNext(&search, &entry)) {
    TextFile f;
    // Directories, read-only files and links do not open for appending.
    if (!TextAppend(f, dir + entry.Name, DosLinks::Refuse)) {
      TakeIoResult();
      continue;
    }
    TextWriteLine(f, "@07@");
    TextWriteLine(f, "@PAUSE@");
    TextClose(f);
    TakeIoResult();
  }
}
