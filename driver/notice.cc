#include "driver/notice.h"

#include <cstddef>
#include <map>
#include <set>

#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/dos_date.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text.h"
#include "platform/text_file.h"

namespace {

constexpr int kProgressNameColumn = 50;
constexpr std::size_t kSeparatorWidth = 78;
constexpr char kDoubleLine = '\xCD';
constexpr long kHeadingCentre = 39;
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

// What the run knows of the notices it has written whole: a later entry of
// the same run, and the trailer pass, need not look again at what the run
// itself made, nor open it again while its file is kept open. Kept from
// StartNotices to the end of the trailer pass; a notice whose writing
// failed in any way is forgotten and looked at afresh.
struct WrittenFile {
  std::string Day;        // the day it was written: on another, it is looked at again
  int32_t End = 0;        // where its text ends
  int32_t CleanFrom = 0;  // no Ctrl-Z from here to `End`
  TextFile Open;          // still open for the next entry and the trailer, or closed
};
struct RunNotices {
  bool Active = false;
  std::map<std::string, NoticeState> States;  // by notice path: what a later entry finds
  std::map<std::string, WrittenFile> Files;   // by the file's DOS name
  // Where the run's first write to each file began, by DOS name: no later
  // cut of the run, the trailer's included, reaches below it.
  std::map<std::string, int32_t> RunFrom;
  // The spellings of notices the run decided to lose, by DOS name: left
  // exactly as they were, so the trailer pass passes over them too.
  std::set<std::string> Untouched;
  int DirWritable = -1;                       // the user-file directory's; -1: not asked yet
  int KeptOpen = 0;                           // files held open
  // An open failed for want of handles (the host's open-file limit): the
  // kept files were closed, and none is kept open from then on.
  bool HandlesShort = false;
  // The letter of the notices started afresh, once read whole; a letter
  // that failed to read is read again for the next notice.
  enum class LetterSource { Unread, Own, BuiltIn } Letter = LetterSource::Unread;
  std::vector<std::string> LetterLines;
};
// The largest sysop's letter the run keeps; a longer one is read each time.
constexpr std::size_t kLetterKept = 16384;
// Enough for every caller of a long day's log; past it, notices are looked
// at each time as without the memory.
constexpr std::size_t kRememberedNotices = 4096;
// Handles a kept file never takes: the message file, the database's
// commits and whatever else the run opens meanwhile.
constexpr int kSpareHandles = 8;

RunNotices& Run() {
  static RunNotices* run = new RunNotices;  // usable until the very end
  return *run;
}

// Where a run keeps the answer of whether the user-file directory is
// writable, asked once in a run; none outside a run.
int* DirMemo() { return Run().Active ? &Run().DirWritable : nullptr; }

// The kept file of `w`, now the caller's.
TextFile TakeOpen(WrittenFile& w) {
  TextFile f = std::move(w.Open);
  w.Open = TextFile{};
  if (f.Handle >= 0) --Run().KeptOpen;
  return f;
}

void CloseKept(WrittenFile& w) {
  TextFile f = TakeOpen(w);
  if (f.Handle < 0) return;
  TextClose(f);
  TakeIoResult();
}

// Takes the notice's files out of the run's memory, kept files and all.
std::map<std::string, WrittenFile> TakeNotice(const std::string& path) {
  RunNotices& run = Run();
  std::map<std::string, WrittenFile> taken;
  const auto it = run.States.find(path);
  if (it == run.States.end()) return taken;
  for (const NoticeFile& file : it->second.Files) {
    const auto written = run.Files.find(file.DosName);
    if (written == run.Files.end()) continue;
    taken.emplace(written->first, std::move(written->second));
    run.Files.erase(written);
  }
  run.States.erase(it);
  return taken;
}

void CloseAll(std::map<std::string, WrittenFile>& files) {
  for (auto& [name, w] : files) CloseKept(w);
  files.clear();
}

// Whether a notice written now may keep its file open for what follows.
bool MayKeepOpen() {
  const RunNotices& run = Run();
  return run.Active && !run.HandlesShort && run.States.size() < kRememberedNotices &&
         DosFreeHandles() > kSpareHandles;
}

// Runs `open`; when it fails for want of handles, the files in `kept` are
// closed and it is tried once more. The failure is settled either way.
template <typename Open>
bool OpenWithHandles(std::map<std::string, WrittenFile>& kept, Open open) {
  if (open()) return true;
  if (TakeIoResult() != kDosNoHandles) return false;
  Run().HandlesShort = true;
  bool closed = false;
  for (auto& [name, w] : kept) {
    closed = closed || w.Open.Handle >= 0;
    CloseKept(w);
  }
  if (!closed) return false;
  if (open()) return true;
  TakeIoResult();
  return false;
}

// Ends the writing of a notice's text: its file kept open when it may be,
// else closed. True when the text reached the file whole.
bool EndWriting(TextFile& f) {
  if (MayKeepOpen() && TextFlush(f)) return true;
  if (f.Handle >= 0) {
    const bool whole = TextClose(f);
    TakeIoResult();
    return whole;
  }
  TakeIoResult();
  return false;
}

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
// one open, once in a run that reads it whole.
void WriteLetter(TextFile& f) {
  RunNotices& run = Run();
  using LetterSource = RunNotices::LetterSource;
  if (run.Active && run.Letter == LetterSource::Own) {
    for (const std::string& line : run.LetterLines) TextWriteLine(f, line);
    return;
  }
  TextFile msg;
  if ((!run.Active || run.Letter == LetterSource::Unread) &&
      OpenWithHandles(run.Files, [&] { return TextOpenRead(msg, kMessageFileName, kDosReadWrite); })) {
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    bool whole = true;
    std::string line;
    while (!TextEof(msg)) {
      TextReadLineInto(msg, line, kMaxText);
      if (TakeIoResult() != 0) {
        whole = false;
        break;  // the letter stays as far as it was read
      }
      TextWriteLine(f, line);
      bytes += line.size() + 2;
      if (bytes <= kLetterKept) lines.push_back(line);
    }
    if (TakeIoResult() != 0) whole = false;  // its end was a failed read
    TextClose(msg);
    TakeIoResult();
    if (run.Active && whole && bytes <= kLetterKept) {
      run.Letter = LetterSource::Own;
      run.LetterLines = std::move(lines);
    }
    return;
  }
  TakeIoResult();
  // Built in for the rest of the run only when the file is not there at all:
  // a file that failed to open is tried again.
  DosNameInfo info;
  if (run.Active && run.Letter == LetterSource::Unread && DosQueryName(kMessageFileName, &info) == kDosOk &&
      !info.Exists && !info.Link) {
    run.Letter = LetterSource::BuiltIn;
  }
  for (const char* line : kBuiltInLetter) TextWriteLine(f, line);
  TextWriteLine(f);
}

// A notice started afresh, into `f`: an empty file open for writing, or a
// closed one, and then the file is created. The progress line claims the
// notice, so a notice that does not reach the file whole says so. True when
// it did; *end gets where its text ends.
bool StartNotice(const RunConfig& config, const std::string& path, const std::string& callerName,
                 const std::string& callDate, const std::string& dropTime, TextFile& f,
                 int64_t* end) {
  const std::string firstName = FirstName(callerName);
  WriteProgressLine(path, callerName);

  // Only a file that is really absent is created: when the probe failed on
  // a file that is there (a passing error, a read-only file), a plain
  // create would empty it and lose the day's earlier entries.
  if (f.Handle < 0 && !OpenWithHandles(Run().Files, [&] { return TextCreateNew(f, path); })) {
    ConsoleWriteLine("Unable to write " + path);
    return false;
  }
  TextWriteLine(f, "@CLS@ @NOSTOP@ @BELL@ @0E@");
  TextWriteLine(f, "  THIS MESSAGE WAS CREATED AUTOMATICALLY FROM THE WILDCAT! BBS ACTIVITY.LOG");
  TextWriteLine(f, "     LOSTLINE.EXE drop-notice writer for BBS sysops");
  TextWriteLine(f, Heading(config));
  TextWriteLine(f, std::string(kSeparatorWidth, kDoubleLine));
  TextWriteLine(f, firstName + ",");
  WriteLetter(f);
  WriteEntryLine(f, callDate, dropTime);
  *end = f.HeldBytes + f.Written;
  const bool whole = EndWriting(f);
  if (!whole) ConsoleWriteLine("Unable to write " + path);
  return whole;
}

// Whether the open file was last written on another day than today; a date
// that cannot be read is no reason to delete a file.
bool DateDiffersOf(const TextFile& f) {
  int year = 0, month = 0, day = 0;
  const std::string today = TodayText();
  if (DosGetFileDate(f.Handle, &year, &month, &day) != kDosOk) return false;
  return DateText(year, month, day) != today;
}

}  // namespace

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


void PinNoticeDirectory(const RunConfig& config) { DosPinDirectory(NoticeDir(config)); }

void StartNotices(const RunConfig& config) {
  Run() = RunNotices{};
  Run().Active = true;
  // Room for the files kept open between a notice's entries and its trailer.
  DosSetHandleCount(kDosMaxHandles);
  PinNoticeDirectory(config);
}

namespace {

// The notice as the run left it when it wrote it whole today, else as a
// look at the disk finds it.
NoticeState NoticeNow(const RunConfig& config, int32_t userNumber) {
  RunNotices& run = Run();
  const std::string path = NoticePath(config, userNumber);
  const auto it = run.States.find(path);
  if (it != run.States.end()) {
    const std::string today = TodayText();
    bool sameDay = true;
    for (const NoticeFile& file : it->second.Files) {
      const auto written = run.Files.find(file.DosName);
      if (written != run.Files.end() && written->second.Day != today) sameDay = false;
    }
    if (sameDay) return it->second;
    std::map<std::string, WrittenFile> stale = TakeNotice(path);
    CloseAll(stale);
  }
  // Whether this account may write the file is left to its open, which a
  // refusal sends back to a full look; never when the decision would delete
  // a file first.
  NoticeState state = ProbeNotice(config, userNumber, NoticeLook::RunOpenTells, DirMemo());
  if (!DecideNotice(state).Stale.empty()) state = ProbeNotice(config, userNumber, NoticeLook::Run, DirMemo());
  return state;
}

// A notice written whole as decided, its text ending at `end`; `f` its
// file, still open when it may stay so.
void Remember(const NoticeDecision& d, NoticeState state, int64_t end, int32_t cleanFrom, TextFile& f) {
  RunNotices& run = Run();
  // Written now: the trailer goes to it as to any.
  for (const NoticeFile& file : state.Files) run.Untouched.erase(file.DosName);
  run.Untouched.erase(d.Path);
  if (!run.Active || run.States.size() >= kRememberedNotices || end > INT32_MAX) {
    if (f.Handle >= 0) TextClose(f);
    TakeIoResult();
    return;
  }
  NoticeWritten(d, &state);
  WrittenFile& w = run.Files[d.Target.empty() ? d.Path : d.Target];
  w = WrittenFile{TodayText(), static_cast<int32_t>(end), cleanFrom, std::move(f)};
  f = TextFile{};
  if (w.Open.Handle >= 0) ++run.KeptOpen;
  run.States[d.Path] = std::move(state);
}

// Makes `f`, open for reading and writing, one written at its end: without
// reading its tail when the run knows how it ends, and never cut below what
// the run itself wrote to it.
bool AppendToOpen(TextFile& f, const std::map<std::string, WrittenFile>& ends,
                  const std::map<std::string, int32_t>& runFrom, const std::string& dosName) {
  const auto from = runFrom.find(dosName);
  const int32_t floor = from == runFrom.end() ? 0 : from->second;
  const auto known = ends.find(dosName);
  if (known == ends.end() || known->second.Day != TodayText()) return TextAppendToOpen(f, floor);
  return TextAppendKnown(f, known->second.End, known->second.CleanFrom, floor);
}

// The run's first write to the file begins at `at` (0: the whole file is
// the run's own, started afresh).
void NoteRunFrom(const std::string& dosName, int32_t at) {
  RunNotices& run = Run();
  if (!run.Active) return;
  if (at == 0) {
    run.RunFrom[dosName] = 0;
  } else {
    run.RunFrom.emplace(dosName, at);
  }
}

}  // namespace

void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime) {
  NoticeState state = NoticeNow(config, userNumber);
  const std::string path = state.Path;
  // Out of the run's memory until the notice is written whole again.
  std::map<std::string, WrittenFile> ends = TakeNotice(path);
  auto unable = [&](bool progress) {
    CloseAll(ends);
    if (progress) WriteProgressLine(path, callerName);
    ConsoleWriteLine("Unable to write " + path);
  };
  auto lookAgain = [&] {
    CloseAll(ends);
    state = ProbeNotice(config, userNumber, NoticeLook::Run, DirMemo());
  };
  int64_t end = 0;
  // The open file may show what the probe could not (an unreadable date,
  // nothing kept by an append): the decision is then taken again with it.
  NoticeFate last = NoticeFate::Lost;
  for (int round = 0; round < kDecisions; ++round) {
    const NoticeDecision d = DecideNotice(state);
    last = d.Fate;
    if (d.Fate == NoticeFate::Lost) {
      if (Run().Active) {
        for (const NoticeFile& file : state.Files) Run().Untouched.insert(file.DosName);
      }
      unable(true);
      return;
    }
    bool undeleted = false;
    for (const std::string& name : d.Stale) {
      undeleted = !TextDelete(name);
      TakeIoResult();
      if (undeleted) break;
    }
    if (undeleted) {
      // A stale notice that cannot be deleted takes the entry, without a
      // new heading.
      lookAgain();
      state.DirWritable = false;
      continue;
    }
    TextFile f;
    if (d.Target.empty()) {
      CloseAll(ends);
      NoteRunFrom(path, 0);
      if (StartNotice(config, path, callerName, callDate, dropTime, f, &end)) {
        Remember(d, state, end, 0, f);
      }
      return;
    }
    NoticeFile* file = nullptr;
    for (NoticeFile& each : state.Files) {
      if (each.DosName == d.Target) file = &each;
    }
    const auto kept = ends.find(d.Target);
    if (file != nullptr && kept != ends.end()) f = TakeOpen(kept->second);
    // Never through a link, whatever may have been put there meanwhile. A
    // failed open may be a passing one: the name is looked at again.
    if (file == nullptr ||
        (f.Handle < 0 &&
         !OpenWithHandles(Run().Files, [&] { return TextOpenAsSpelled(f, d.Target, DosLinks::Refuse); }))) {
      lookAgain();
      continue;
    }
    if (d.Fate == NoticeFate::Append) {
      if (!AppendToOpen(f, ends, Run().RunFrom, d.Target)) {
        TakeIoResult();
        unable(false);
        return;
      }
      NoteRunFrom(d.Target, f.HeldBytes);
      CloseAll(ends);
      file->Held = f.HeldBytes;
      const NoticeDecision now = DecideNotice(state);
      if (f.HeldBytes == 0 && now.Fate != NoticeFate::Append) {
        if (StartNotice(config, path, callerName, callDate, dropTime, f, &end)) {
          Remember(now, state, end, 0, f);
        }
        return;
      }
      WriteEntryLine(f, callDate, dropTime);
      end = f.HeldBytes + f.Written;
      const int32_t cleanFrom = f.CleanFrom;
      if (!EndWriting(f)) {
        unable(false);
        return;
      }
      Remember(d, state, end, cleanFrom, f);
      return;
    }
    CloseAll(ends);
    // Emptied in place: a file the probe found of an earlier day only when
    // its own handle says so too.
    if (!file->Today && !DateDiffersOf(f)) {
      TextClose(f);
      TakeIoResult();
      file->Today = true;
      continue;
    }
    // The name may have been made another's hard link since the look: the
    // open file itself tells, and a file with other names is never emptied.
    int64_t links = 1;
    if (DosFileLinks(f.Handle, &links) == kDosOk && links != 1) {
      TextClose(f);
      TakeIoResult();
      file->Info.Links = links;
      continue;
    }
    if (!TextRestartOpen(f)) {
      TakeIoResult();
      lookAgain();
      continue;
    }
    NoteRunFrom(d.Target, 0);
    if (StartNotice(config, path, callerName, callDate, dropTime, f, &end)) Remember(d, state, end, 0, f);
    return;
  }
  unable(last != NoticeFate::Append);
}

void AppendTrailers(const RunConfig& config) {
  const std::string dir = NoticeDir(config);
  const std::string pattern = dir + "User*.BBS";
  // What the run knows of the files it wrote ends with the pass.
  RunNotices run = std::move(Run());
  Run() = RunNotices{};
  DirSearch search;
  DirEntry entry;
  // The append itself refuses what is no file to append to: the search
  // need not look at each entry's attributes.
  for (int rc = FindFirst(pattern, kAllEntries, &search, &entry, kNamesOnly); rc == kDosOk;
       rc = FindNext(&search, &entry)) {
    const std::string name = dir + entry.Name;
    if (run.Untouched.count(name) != 0) continue;
    const auto written = run.Files.find(name);
    TextFile f;
    if (written != run.Files.end()) f = TakeOpen(written->second);
    // Directories, read-only files and links do not open for appending.
    if ((f.Handle < 0 &&
         !OpenWithHandles(run.Files, [&] { return TextOpenRead(f, name, kDosReadWrite, DosLinks::Refuse); })) ||
        !AppendToOpen(f, run.Files, run.RunFrom, name)) {
      TakeIoResult();
      continue;
    }
    TextWriteLine(f, "@07@");
    TextWriteLine(f, "@PAUSE@");
    TextClose(f);
    TakeIoResult();
  }
  // Those the search did not find again.
  CloseAll(run.Files);
}
