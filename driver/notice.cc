#include "driver/notice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "driver/close_settled.h"
#include "driver/name_words.h"
#include "driver/notice_losses.h"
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
// Where the run's first write to each file began, by DOS name: the names'
// bytes in one block, each ended by a NUL, with an open-addressed table
// over them. Every notice a run writes has one, tens of thousands on a
// big board: some 40 bytes a name, where a map of strings took 100.
struct RunStarts {
  std::string Names;
  std::vector<uint32_t> At;    // 1 + the name's offset in Names; 0: empty
  std::vector<int32_t> From;
  std::size_t Count = 0;
};

uint32_t NameHash(const std::string& name) {
  uint32_t h = 2166136261u;
  for (char ch : name) {
    h ^= static_cast<unsigned char>(ch);
    h *= 16777619u;
  }
  return h;
}

// The slot of `name`, or the empty one where it would go.
std::size_t StartSlot(const RunStarts& t, const std::string& name) {
  const std::size_t mask = t.At.size() - 1;
  std::size_t i = NameHash(name) & mask;
  while (t.At[i] != 0 && name.compare(t.Names.c_str() + (t.At[i] - 1)) != 0) i = (i + 1) & mask;
  return i;
}

const int32_t* FindStart(const RunStarts& t, const std::string& name) {
  if (t.At.empty()) return nullptr;
  const std::size_t i = StartSlot(t, name);
  return t.At[i] == 0 ? nullptr : &t.From[i];
}

// Sets where the run began `name`; one set already stays unless `replace`.
void SetStart(RunStarts& t, const std::string& name, int32_t from, bool replace) {
  if ((t.Count + 1) * 2 > t.At.size()) {
    RunStarts grown;
    grown.Names = std::move(t.Names);
    grown.At.assign(std::max<std::size_t>(64, 2 * t.At.size()), 0);
    grown.From.assign(grown.At.size(), 0);
    grown.Count = t.Count;
    for (std::size_t k = 0; k < t.At.size(); ++k) {
      if (t.At[k] == 0) continue;
      const std::size_t i = StartSlot(grown, grown.Names.c_str() + (t.At[k] - 1));
      grown.At[i] = t.At[k];
      grown.From[i] = t.From[k];
    }
    t = std::move(grown);
  }
  const std::size_t i = StartSlot(t, name);
  if (t.At[i] != 0) {
    if (replace) t.From[i] = from;
    return;
  }
  t.At[i] = static_cast<uint32_t>(t.Names.size() + 1);
  t.Names.append(name);
  t.Names.push_back('\0');
  t.From[i] = from;
  ++t.Count;
}

struct RunNotices {
  bool Active = false;
  std::map<std::string, NoticeState> States;  // by notice path: what a later entry finds
  std::map<std::string, WrittenFile> Files;   // by the file's DOS name
  // Where the run's first write to each file began, by DOS name: no later
  // cut of the run, the trailer's included, reaches below it.
  RunStarts RunFrom;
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
// Of the files the host lets the process hold, those a kept file never
// takes: the message file, the database's commits and whatever else the run
// opens meanwhile.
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
  CloseSettled(f);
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
         DosHandleRoom() > kSpareHandles;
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
  // Kept out of the handle table: as many as the host lets the process
  // hold, and none of the table's handles, which the run's other opens need.
  if (MayKeepOpen() && TextFlush(f) && DosSetAside(&f.Handle) == kDosOk) return true;
  return CloseSettled(f);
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

// Reads the sysop's letter, into `f` as it goes when given. The message file
// must open for reading and writing; it is read through that one open, once
// in a run that reads it whole. False when there is no letter to read: the
// built-in one is then due (for the rest of the run only when the file is
// not there at all; a file that failed to open is tried again).
bool ReadLetter(TextFile* f) {
  RunNotices& run = Run();
  using LetterSource = RunNotices::LetterSource;
  TextFile msg;
  if ((!run.Active || run.Letter == LetterSource::Unread) &&
      OpenWithHandles(run.Files, [&] { return OpenLetter(msg); })) {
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
      if (f != nullptr) TextWriteLine(*f, line);
      bytes += line.size() + 2;
      if (bytes <= kLetterKept) lines.push_back(line);
    }
    if (TakeIoResult() != 0) whole = false;  // its end was a failed read
    CloseSettled(msg);
    if (run.Active && whole && bytes <= kLetterKept) {
      run.Letter = LetterSource::Own;
      run.LetterLines = std::move(lines);
    }
    return true;
  }
  TakeIoResult();
  DosNameInfo info;
  if (run.Active && run.Letter == LetterSource::Unread && DosQueryName(kMessageFileName, &info) == kDosOk &&
      !info.Exists && !info.Link) {
    run.Letter = LetterSource::BuiltIn;
  }
  return false;
}

// The letter read before a notice's file is opened, so that the notice and
// the message file never need two handles at once (a low open-file limit);
// in a run, once. What it could not read whole is read again as the notice
// is written.
void ReadLetterAhead() {
  if (Run().Active && Run().Letter == RunNotices::LetterSource::Unread) ReadLetter(nullptr);
}

// The sysop's own letter when there is one, else the built-in letter.
void WriteLetter(TextFile& f) {
  RunNotices& run = Run();
  if (run.Active && run.Letter == RunNotices::LetterSource::Own) {
    for (const std::string& line : run.LetterLines) TextWriteLine(f, line);
    return;
  }
  if (ReadLetter(&f)) return;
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
    CountLostNotice();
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
  if (!whole) {
    ConsoleWriteLine("Unable to write " + path);
    CountLostNotice();
  }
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

// The letter's one rule: it opens for reading and writing.
constexpr uint8_t kLetterMode = kDosReadWrite;

bool OpenLetter(TextFile& msg) { return TextOpenRead(msg, kMessageFileName, kLetterMode); }

bool LetterUsable(std::string* why) {
  why->clear();
  const int code = TextOpenProbe(kMessageFileName, kLetterMode);
  if (code == kDosOk) return true;
  DosNameInfo info;
  if (DosQueryName(kMessageFileName, &info) != kDosOk) return false;
  if (!info.Exists) {
    if (info.Link) *why = "it is a symbolic link that leads nowhere";
    return false;
  }
  const WriteObstacle obstacle = WriteObstacleOf(info);
  if (obstacle != WriteObstacle::None) {
    *why = "it is " + WriteObstacleWords(info);
    if (obstacle == WriteObstacle::ReadOnly) *why += ", and a run opens the letter for reading and writing";
  } else if (code == kDosAccessDenied) {
    *why = "this account may not write it, and a run opens the letter for reading and writing";
  } else {
    *why = "it does not open for reading and writing (DOS error " + std::to_string(code) + ")";
  }
  return false;
}

bool FileExists(const std::string& path) {
  TextFile f;
  // A notice's name that is a link counts as absent: it is never written.
  const bool opened = TextOpenRead(f, path, kDosReadWrite, DosLinks::Refuse);
  CloseSettled(f);
  return opened;
}

bool FileDateDiffers(const std::string& path) {
  TextFile f;
  if (!TextOpenRead(f, path, kDosRead, DosLinks::Refuse)) {
    TakeIoResult();
    return false;  // a date we cannot read is no reason to delete a file
  }
  const bool differs = DateDiffersOf(f);
  CloseSettled(f);
  return differs;
}


void PinNoticeDirectory(const RunConfig& config) { DosPinDirectory(NoticeDir(config)); }

void StartNotices(const RunConfig& config) {
  Run() = RunNotices{};
  Run().Active = true;
  // Room for what the run opens; the files kept open between a notice's
  // entries and its trailer are set aside, out of the table.
  DosSetHandleCount(kDosMaxHandles);
  PinNoticeDirectory(config);
}

namespace {

// The notice as the run left it when it wrote it whole today, else as a
// look at the disk finds it; *opened gets the file that look opened, when
// it did.
NoticeState NoticeNow(const RunConfig& config, int32_t userNumber, TextFile* opened) {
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
  NoticeState state = ProbeNotice(config, userNumber, NoticeLook::RunOpenTells, DirMemo(), opened);
  if (!DecideNotice(state).Stale.empty()) {
    CloseSettled(*opened);
    state = ProbeNotice(config, userNumber, NoticeLook::Run, DirMemo());
  }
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
    CloseSettled(f);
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
                  const RunStarts& runFrom, const std::string& dosName) {
  const int32_t* from = FindStart(runFrom, dosName);
  const int32_t floor = from == nullptr ? 0 : *from;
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
    SetStart(run.RunFrom, dosName, 0, true);
  } else {
    SetStart(run.RunFrom, dosName, at, false);
  }
}

}  // namespace

namespace {

// One entry on its way into its notice: what the notice's name found, and
// the files of the notice the run kept open, out of the run's memory until
// the notice is written whole again.
struct Pass {
  const RunConfig& Config;
  int32_t UserNumber;
  const std::string& CallerName;
  const std::string& CallDate;
  const std::string& DropTime;
  NoticeState State;
  std::map<std::string, WrittenFile> Ends;
  // The target already open and emptied by an append that found nothing
  // to keep: the next act writes the heading into it.
  TextFile Emptied;
  std::string EmptiedName;
  // The target as the look opened it (the notice's own name), unwritten.
  TextFile Opened;
};

// What an act on a decided notice comes to.
enum class Act {
  Ended,      // written, or its failure said on the console
  LookAgain,  // the state was looked at again, or corrected by what the act learnt
  Unable,     // not written; nothing said yet (no progress line was due)
};

// Looks at the notice's name afresh, its kept files closed.
Act LookAgain(Pass& p) {
  CloseAll(p.Ends);
  if (p.Opened.Handle >= 0) CloseSettled(p.Opened);
  p.State = ProbeNotice(p.Config, p.UserNumber, NoticeLook::Run, DirMemo());
  return Act::LookAgain;
}

// Deletes the stale spellings; false when one stays (the state then says
// the directory keeps its names).
bool DeleteStale(Pass& p, const NoticeDecision& d) {
  for (const std::string& name : d.Stale) {
    const bool deleted = TextDelete(name);
    TakeIoResult();
    if (!deleted) {
      LookAgain(p);
      p.State.DirWritable = false;
      return false;
    }
  }
  return true;
}

NoticeFile* TargetOf(Pass& p, const NoticeDecision& d) {
  for (NoticeFile& each : p.State.Files) {
    if (each.DosName == d.Target) return &each;
  }
  return nullptr;
}

// Opens the decided target for reading and writing: the file kept open, or
// the one an append emptied, else a new open, never through a link. False
// when it does not open (the state looked at again).
bool OpenTarget(Pass& p, const NoticeDecision& d, TextFile& f) {
  if (p.Emptied.Handle >= 0) {
    if (p.EmptiedName == d.Target) {
      f = std::move(p.Emptied);
      p.Emptied = TextFile{};
      return true;
    }
    CloseSettled(p.Emptied);
  }
  if (p.Opened.Handle >= 0) {
    if (d.Target == p.State.Path) {
      f = std::move(p.Opened);
      p.Opened = TextFile{};
      return true;
    }
    CloseSettled(p.Opened);
  }
  const auto kept = p.Ends.find(d.Target);
  if (kept != p.Ends.end()) f = TakeOpen(kept->second);
  if (f.Handle >= 0 ||
      OpenWithHandles(Run().Files, [&] { return TextOpenAsSpelled(f, d.Target, DosLinks::Refuse); })) {
    return true;
  }
  // A failed open may be a passing one: the name is looked at again.
  LookAgain(p);
  return false;
}

// The notice started afresh in `f` (open and empty, or closed: a new file).
Act Start(Pass& p, const NoticeDecision& d, TextFile& f) {
  CloseAll(p.Ends);
  const std::string& name = d.Target.empty() ? d.Path : d.Target;
  NoteRunFrom(name, 0);
  int64_t end = 0;
  if (StartNotice(p.Config, d.Path, p.CallerName, p.CallDate, p.DropTime, f, &end)) {
    Remember(d, p.State, end, 0, f);
  }
  return Act::Ended;
}

// An existing file written afresh in place, once the open file itself has
// confirmed what the look found: of an earlier day when the look said so,
// and with no other name.
Act StartInPlace(Pass& p, const NoticeDecision& d) {
  NoticeFile* file = TargetOf(p, d);
  TextFile f;
  if (file == nullptr) return LookAgain(p);
  if (!OpenTarget(p, d, f)) return Act::LookAgain;
  if (f.Writing) return Start(p, d, f);  // emptied already
  if (!file->Today && !DateDiffersOf(f)) {
    CloseSettled(f);
    file->Today = true;
    return Act::LookAgain;
  }
  // The name may have been made another's hard link since the look.
  int64_t links = 1;
  if (DosFileLinks(f.Handle, &links) == kDosOk && links != 1) {
    CloseSettled(f);
    file->Info.Links = links;
    return Act::LookAgain;
  }
  if (!TextRestartOpen(f)) {
    TakeIoResult();
    return LookAgain(p);
  }
  return Start(p, d, f);
}

// Fresh: a new file (once the spellings that gave way are deleted), or
// today's that holds nothing written in place.
Act ActFresh(Pass& p, const NoticeDecision& d) {
  ReadLetterAhead();
  if (!DeleteStale(p, d)) return Act::LookAgain;
  if (!d.Target.empty()) return StartInPlace(p, d);
  TextFile f;
  return Start(p, d, f);
}

// Restart: as fresh, the earlier days' spellings deleted first, or the one
// spelling emptied in place.
Act ActRestart(Pass& p, const NoticeDecision& d) { return ActFresh(p, d); }

// Append: the entry after the text the file keeps. A file that keeps
// nothing (only an end mark) needs its heading: the state learns it, and
// the file stays open, emptied, for the next act.
Act ActAppend(Pass& p, const NoticeDecision& d) {
  if (!DeleteStale(p, d)) return Act::LookAgain;
  NoticeFile* file = TargetOf(p, d);
  if (file == nullptr) return LookAgain(p);
  TextFile f;
  if (!OpenTarget(p, d, f)) return Act::LookAgain;
  if (!AppendToOpen(f, p.Ends, Run().RunFrom, d.Target)) {
    TakeIoResult();
    return Act::Unable;
  }
  NoteRunFrom(d.Target, f.HeldBytes);
  CloseAll(p.Ends);
  if (f.HeldBytes == 0) {
    file->Held = 0;
    if (DecideNotice(p.State).Fate != NoticeFate::Append) {
      p.Emptied = std::move(f);
      p.EmptiedName = d.Target;
      return Act::LookAgain;
    }
  }
  WriteEntryLine(f, p.CallDate, p.DropTime);
  const int64_t end = f.HeldBytes + f.Written;
  const int32_t cleanFrom = f.CleanFrom;
  if (!EndWriting(f)) return Act::Unable;
  Remember(d, p.State, end, cleanFrom, f);
  return Act::Ended;
}

// Lost: nothing of it is touched, the trailer pass included.
Act ActLost(Pass& p, const NoticeDecision& d) {
  if (Run().Active) {
    for (const NoticeFile& file : p.State.Files) Run().Untouched.insert(file.DosName);
  }
  CloseAll(p.Ends);
  WriteProgressLine(d.Path, p.CallerName);
  ConsoleWriteLine("Unable to write " + d.Path);
  CountLostNotice();
  return Act::Ended;
}

}  // namespace

namespace {

void WriteDecided(Pass& p);

}  // namespace

void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime) {
  TextFile opened;
  NoticeState state = NoticeNow(config, userNumber, &opened);
  Pass p{config, userNumber, callerName, callDate, dropTime, std::move(state), {}, {}, {}, std::move(opened)};
  WriteDecided(p);
  // What the look opened and no act took.
  if (p.Opened.Handle >= 0) CloseSettled(p.Opened);
}

namespace {

void WriteDecided(Pass& p) {
  const std::string& callerName = p.CallerName;
  p.Ends = TakeNotice(p.State.Path);
  // Decided once per pass; an act that finds what the look could not (an
  // unreadable date, nothing kept by an append, a failed delete or open)
  // sends the notice round again with it, and a failure that lasts ends it.
  NoticeFate last = NoticeFate::Lost;
  for (int pass = 0; pass < kDecisions; ++pass) {
    const NoticeDecision d = DecideNotice(p.State);
    last = d.Fate;
    Act act = Act::Unable;
    switch (d.Fate) {
      case NoticeFate::Fresh:
        act = ActFresh(p, d);
        break;
      case NoticeFate::Restart:
        act = ActRestart(p, d);
        break;
      case NoticeFate::Append:
        act = ActAppend(p, d);
        break;
      case NoticeFate::Lost:
        act = ActLost(p, d);
        break;
    }
    if (act == Act::Ended) return;
    if (act == Act::Unable) {
      CloseAll(p.Ends);
      ConsoleWriteLine("Unable to write " + p.State.Path);
      CountLostNotice();
      return;
    }
  }
  CloseAll(p.Ends);
  CloseSettled(p.Emptied);
  if (last != NoticeFate::Append) WriteProgressLine(p.State.Path, callerName);
  ConsoleWriteLine("Unable to write " + p.State.Path);
  CountLostNotice();
}

}  // namespace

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
    CloseSettled(f);
  }
  // Those the search did not find again.
  CloseAll(run.Files);
}
