// The notice writer and the trailer pass.
//
// Map of this file:
//   - What a run remembers (RunNotices): where its first write to each file
//     began, the names it leaves alone, the sysop's letter read once.
//   - The lines of a notice started afresh: the heading, the letter, the
//     progress line.
//   - WriteNotice, one straight line: look (notice_look.h), decide
//     (DecideNotice, notice_rule.h), act once (Act and its three ways:
//     StartNew, StartInPlace, AppendEntry). A surprise in the act closes
//     what it opened and sends the notice to a new look from nothing.
//   - PlanNoticeWrite and CutNoticeBack, for a run with --new's range
//     record: where the run will start writing a notice, by the same look
//     and decision, writing nothing; a notice cut back to such a place.
//   - AppendTrailers, the trailer pass (TrailersOnce with --new).
//   - The letter's open and the plain file tests (OpenLetter, FileExists,
//     FileDateDiffers).
// Where a change goes: a change to a notice's fate goes into DecideNotice,
// not here; a new surprise goes into the act that meets it, as a
// Tried::Surprise; what the run must remember goes into RunNotices.
#include "driver/notice.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "driver/close_settled.h"
#include "driver/name_words.h"
#include "driver/notice_look.h"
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
// A surprise means another program changed the name between the look and
// the act; the next look sees it settled. A name that keeps changing under
// the run must not hold it up: after three looks the notice is lost, and
// said to be.
constexpr int kTries = 3;

const char* const kBuiltInLetter[] = {
    "  In the following list you will find a record of your recent dropped carriers.",
    "If the board is hanging, please leave a comment to the sysop advising what you",
    "were doing when it hung, so that I can try to get it fixed.",
    "  If you are having hardware problems, please try to get it fixed.  If call-",
    "waiting is the problem, contact your phone service and see if it is possible",
    "to disable call-waiting temporarily while you are on line.  Thanks.",
};

// What a run remembers of its notices, from StartNotices to the end of the
// trailer pass.
struct RunNotices {
  bool Active = false;
  // A run with --new: each notice's trailer pair once, at its end.
  bool NewOnly = false;
  // Notices a run that did not finish left cut back to where it began (a
  // run with --new): their pair is put back by the trailer pass, from there.
  std::map<std::string, int32_t> CutBack;
  // Where the run's first write to each file began, by DOS name (0: started
  // afresh): no later cut of the run, the trailer's included, reaches below.
  std::map<std::string, int32_t> FirstWrite;
  // Names the trailer pass leaves alone: the spellings of notices the run
  // decided to lose, left exactly as they were, and a notice it could not
  // start, left empty so that the next run starts it afresh.
  std::set<std::string> PassedOver;
  // The letter of the notices started afresh, once read whole; a letter
  // that failed to read is read again for the next notice.
  enum class LetterSource { Unread, Own, BuiltIn } Letter = LetterSource::Unread;
  std::vector<std::string> LetterLines;
};
// The largest sysop's letter the run keeps; a longer one is read each time.
constexpr std::size_t kLetterKept = 16384;

RunNotices& Run() {
  static RunNotices* run = new RunNotices;  // usable until the very end
  return *run;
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

// Reads the sysop's letter, into `f` as it goes when given. The message file
// must open for reading and writing; it is read through that one open, once
// in a run that reads it whole. False when there is no letter to read: the
// built-in one is then due (for the rest of the run only when the file is
// not there at all; a file that failed to open is tried again).
bool ReadLetter(TextFile* f) {
  RunNotices& run = Run();
  using LetterSource = RunNotices::LetterSource;
  TextFile msg;
  if ((!run.Active || run.Letter == LetterSource::Unread) && OpenLetter(msg)) {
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

// Whether the open file was last written on another day than today; a date
// that cannot be read is no reason to delete a file.
bool DateDiffersOf(const TextFile& f) {
  int year = 0, month = 0, day = 0;
  const std::string today = TodayText();
  if (DosGetFileDate(f.Handle, &year, &month, &day) != kDosOk) return false;
  return DateText(year, month, day) != today;
}

// One dropped carrier on its way into its notice.
struct Entry {
  const RunConfig& Config;
  const std::string& CallerName;
  const std::string& CallDate;
  const std::string& DropTime;
  bool ProgressSaid = false;  // one progress line a notice, whatever the tries
  bool DeleteRefused = false;  // a stale spelling could not be deleted
};

void SayProgress(Entry& e, const std::string& path) {
  if (e.ProgressSaid) return;
  e.ProgressSaid = true;
  WriteProgressLine(path, e.CallerName);
}

// The one line a lost notice gets, and its count for the run's last word.
void SayLost(const std::string& path) {
  ConsoleWriteLine("Unable to write " + path);
  CountLostNotice();
}

// What one try of a notice comes to.
enum class Tried {
  Written,
  Unable,    // not written: a failure the next look would not mend
  Surprise,  // the act met what its look did not show: look again
};

// Where the run's first write to `name` begins (0: started afresh): noted
// before the write, so that no cut of the run reaches into what it wrote,
// whole or not.
void NoteFirstWrite(const std::string& name, int32_t from) {
  RunNotices& run = Run();
  if (!run.Active) return;
  if (from == 0) {
    run.FirstWrite[name] = 0;
  } else {
    run.FirstWrite.emplace(name, from);
  }
}

// A notice written whole: the trailer goes to it as to any.
void NoteWritten(const NoticeState& state, const NoticeDecision& d) {
  RunNotices& run = Run();
  for (const NoticeFile& file : state.Files) run.PassedOver.erase(file.DosName);
  run.PassedOver.erase(d.Path);
}

// A notice started afresh in `f`, open and empty. A notice that does not
// reach the file whole leaves it empty (the write's own cut), and the
// trailer pass passes over it, so that the next run starts it afresh.
Tried WriteFresh(Entry& e, const NoticeState& state, const NoticeDecision& d, const std::string& name,
                 TextFile& f) {
  TextWriteLine(f, "@CLS@ @NOSTOP@ @BELL@ @0E@");
  TextWriteLine(f, "  THIS MESSAGE WAS CREATED AUTOMATICALLY FROM THE WILDCAT! BBS ACTIVITY.LOG");
  TextWriteLine(f, "     LOSTLINE.EXE drop-notice writer for BBS sysops");
  TextWriteLine(f, Heading(e.Config));
  TextWriteLine(f, std::string(kSeparatorWidth, kDoubleLine));
  TextWriteLine(f, FirstName(e.CallerName) + ",");
  WriteLetter(f);
  TextWriteLine(f, EntryLine(e.CallDate, e.DropTime));
  NoteFirstWrite(name, 0);
  if (!TextFlush(f)) {
    CloseSettled(f);
    if (Run().Active) Run().PassedOver.insert(name);
    return Tried::Unable;
  }
  // A close that fails now leaves the text whole on disk: the trailer
  // follows it as any.
  if (!CloseSettled(f)) return Tried::Unable;
  NoteWritten(state, d);
  return Tried::Written;
}

// A new file under the notice's own name. Only a file that is really absent
// is created: one that appeared since the look is a surprise, never emptied.
Tried StartNew(Entry& e, const NoticeState& state, const NoticeDecision& d) {
  TextFile f;
  if (!TextCreateNew(f, d.Path) && TakeIoResult() == kDosFileExists) return Tried::Surprise;
  SayProgress(e, d.Path);
  if (f.Handle < 0) return Tried::Unable;
  return WriteFresh(e, state, d, d.Path, f);
}

// The target emptied and written afresh in place, once the open file
// confirms the look: of the day the look saw, and with no name but this
// one, so that emptying it cuts no other name's bytes.
Tried StartInPlace(Entry& e, const NoticeState& state, const NoticeDecision& d, const NoticeFile& target,
                   TextFile& f) {
  bool sole = false;
  if (DateDiffersOf(f) == target.Today || DosSoleNameOf(f.Handle, &sole) != kDosOk || !sole) {
    return Tried::Surprise;
  }
  // A cut that fails is a passing failure, as a failed delete is.
  if (!TextRestartOpen(f)) {
    TakeIoResult();
    return Tried::Surprise;
  }
  SayProgress(e, d.Path);
  return WriteFresh(e, state, d, target.DosName, f);
}

// The entry after the text the target keeps, never cut below what the run
// itself wrote there. A target that keeps nothing after all (it changed
// since the look) needs its heading: a surprise.
Tried AppendEntry(Entry& e, const NoticeState& state, const NoticeDecision& d, TextFile& f) {
  const auto first = Run().FirstWrite.find(d.Target);
  const int32_t floor = first == Run().FirstWrite.end() ? 0 : first->second;
  if (!TextAppendToOpen(f, floor)) {
    TakeIoResult();
    return Tried::Unable;
  }
  if (f.HeldBytes == 0) return Tried::Surprise;
  // With --new the pair moves to the end: the run's first entry goes in its
  // place.
  if (Run().NewOnly && first == Run().FirstWrite.end() && TextEndsIn(f, f.HeldBytes, kTrailerPair) &&
      !TextCutOpenTo(f, f.HeldBytes - kTrailerPairBytes)) {
    TakeIoResult();
    return Tried::Unable;
  }
  NoteFirstWrite(d.Target, f.HeldBytes);
  TextWriteLine(f, EntryLine(e.CallDate, e.DropTime));
  if (!CloseSettled(f)) return Tried::Unable;
  NoteWritten(state, d);
  return Tried::Written;
}

// Carries out the decision once. `own` is the look's open file of the
// notice's name; whatever the act leaves open, the caller closes.
Tried Act(Entry& e, const NoticeState& state, const NoticeDecision& d, TextFile& own) {
  if (d.Fate == NoticeFate::Lost) {
    // Nothing of it is touched, the trailer pass included.
    if (Run().Active) {
      for (const NoticeFile& file : state.Files) Run().PassedOver.insert(file.DosName);
    }
    SayProgress(e, d.Path);
    return Tried::Unable;
  }
  // Only the target stays open; a name to delete is never held.
  if (d.Target != state.Path) CloseSettled(own);
  for (const std::string& name : d.Stale) {
    const bool deleted = TextDelete(name);
    TakeIoResult();
    if (!deleted) {
      e.DeleteRefused = true;
      return Tried::Surprise;
    }
  }
  if (d.Target.empty()) return StartNew(e, state, d);
  const NoticeFile* target = nullptr;
  for (const NoticeFile& file : state.Files) {
    if (file.DosName == d.Target) target = &file;
  }
  if (target == nullptr) return Tried::Surprise;
  TextFile f = std::move(own);
  own = TextFile{};
  if (f.Handle < 0 && !TextOpenAsSpelled(f, d.Target, DosLinks::Refuse)) {
    TakeIoResult();
    return Tried::Surprise;  // gone, or made a link, since the look
  }
  Tried tried = d.Fate == NoticeFate::Append ? AppendEntry(e, state, d, f) : StartInPlace(e, state, d, *target, f);
  CloseSettled(f);
  return tried;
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

void StartNotices(const RunConfig& config, bool newOnly) {
  Run() = RunNotices{};
  Run().Active = true;
  Run().NewOnly = newOnly;
  // Room for what the run opens: the log, the database, the letter, a notice.
  DosSetHandleCount(kDosMaxHandles);
  PinNoticeDirectory(config);
}

int32_t RunFirstWrite(const std::string& dosName) {
  const auto it = Run().FirstWrite.find(dosName);
  return it == Run().FirstWrite.end() ? -1 : it->second;
}

void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime) {
  Entry e{config, callerName, callDate, dropTime};
  // The letter is read before the notice's file is opened, so that the two
  // never need two handles at once (a low ulimit -n); in a run, once.
  if (Run().Active && Run().Letter == RunNotices::LetterSource::Unread) ReadLetter(nullptr);
  std::string path;
  NoticeFate fate = NoticeFate::Lost;
  for (int tries = 0; tries < kTries; ++tries) {
    TextFile own;
    NoticeState state = LookAtNotice(config, userNumber, own);
    // The one fact a try hands on: a refused delete is what no look can
    // see, and a stale file that cannot be deleted takes the entry.
    if (e.DeleteRefused) state.DirWritable = false;
    const NoticeDecision d = DecideNotice(state);
    path = d.Path;
    fate = d.Fate;
    const Tried tried = Act(e, state, d, own);
    CloseSettled(own);
    if (tried == Tried::Written) return;
    if (tried == Tried::Unable) {
      SayLost(path);
      return;
    }
  }
  if (fate != NoticeFate::Append) SayProgress(e, path);
  SayLost(path);
}

bool PlanNoticeWrite(const RunConfig& config, int32_t userNumber, RangeNotice* mark) {
  TextFile own;
  NoticeState state = LookAtNotice(config, userNumber, own);
  const NoticeDecision d = DecideNotice(state);
  // Whether the file appended to ends in the pair: asked through the look's
  // open where it kept one, so that a plain run's look reads no more.
  for (NoticeFile& file : state.Files) {
    if (d.Fate != NoticeFate::Append || file.DosName != d.Target || file.Held < kTrailerPairBytes) continue;
    TextFile f;
    TextFile& at = own.Handle >= 0 ? own : f;
    if (at.Handle >= 0 || TextOpenAsSpelled(at, file.DosName, DosLinks::Refuse)) {
      file.EndsInPair = TextEndsIn(at, file.Held, kTrailerPair);
    }
    TakeIoResult();
    CloseSettled(f);
  }
  CloseSettled(own);
  const int32_t from = NoticeWriteFrom(state, d);
  if (from < 0) return false;
  *mark = RangeNotice{};
  mark->DosName = d.Target.empty() ? d.Path : d.Target;
  mark->Offset = from;
  for (const NoticeFile& file : state.Files) {
    // A file emptied in place stays the same file; a new one is not there yet.
    if (file.DosName == d.Target) {
      mark->Volume = file.Volume;
      mark->FileId = file.FileId;
    }
  }
  return true;
}

namespace {

// Whether the open file is still the one the range named and holds more
// than where that run began: the one rule of a cut back.
bool CutBackDueOf(const TextFile& f, const RangeNotice& mark) {
  uint64_t volume = 0, id = 0;
  const bool same = (mark.Volume == 0 && mark.FileId == 0) ||
                    (DosFileIdentity(f.Handle, &volume, &id) == kDosOk && volume == mark.Volume && id == mark.FileId);
  int32_t size = 0;
  return same && DosSeek(f.Handle, 0, kDosSeekEnd, &size) == kDosOk && size > mark.Offset;
}

}  // namespace

bool NoticeCutBackDue(const RangeNotice& mark) {
  TextFile f;
  if (!TextOpenRead(f, mark.DosName, kDosRead, DosLinks::Refuse)) {
    TakeIoResult();
    return false;
  }
  const bool due = CutBackDueOf(f, mark);
  CloseSettled(f);
  return due;
}

bool CutNoticeBack(const RangeNotice& mark) {
  TextFile f;
  if (!TextOpenAsSpelled(f, mark.DosName, DosLinks::Refuse)) {
    TakeIoResult();
    return false;
  }
  bool cut = false;
  if (CutBackDueOf(f, mark)) {
    cut = TextCutOpenTo(f, mark.Offset);
    if (cut && mark.Offset > 0 && Run().Active) Run().CutBack[mark.DosName] = mark.Offset;
  }
  TakeIoResult();
  CloseSettled(f);
  return cut;
}

namespace {

// Opens `name` to take the trailer pair at its end, never cut below `floor`;
// false (settled) for what is no file to append to: a directory, a
// read-only file, a link.
bool OpenForTrailer(TextFile& f, const std::string& name, int32_t floor) {
  if (TextOpenRead(f, name, kDosReadWrite, DosLinks::Refuse) && TextAppendToOpen(f, floor)) return true;
  TakeIoResult();
  return false;
}

// The trailer pass of a run with --new: only the notices the run wrote (or
// cut back), each ending in one pair, each synced, then their directory.
// A run that wrote nothing looks at nothing.
void TrailersOnce(const RunNotices& run) {
  std::map<std::string, int32_t> files = run.CutBack;
  for (const auto& [name, from] : run.FirstWrite) files[name] = from;
  for (const auto& [name, from] : files) {
    if (run.PassedOver.count(name) != 0) continue;
    TextFile f;
    if (!OpenForTrailer(f, name, from)) continue;
    if (f.HeldBytes > 0 && !TextEndsIn(f, f.HeldBytes, kTrailerPair)) TextWrite(f, kTrailerPair);
    if (TextFlush(f)) DosSyncFile(f.Handle);
    TakeIoResult();
    CloseSettled(f);
  }
  if (!files.empty()) DosSyncDirectoryOf(files.begin()->first);
}

}  // namespace

void AppendTrailers(const RunConfig& config) {
  const std::string dir = NoticeDir(config);
  const std::string pattern = dir + "User*.BBS";
  // What the run remembers of the files it wrote ends with the pass.
  RunNotices run = std::move(Run());
  Run() = RunNotices{};
  if (run.NewOnly) {
    TrailersOnce(run);
    return;
  }
  DirSearch search;
  DirEntry entry;
  // The append itself refuses what is no file to append to: the search
  // need not look at each entry's attributes.
  for (int rc = FindFirst(pattern, kAllEntries, &search, &entry, kNamesOnly); rc == kDosOk;
       rc = FindNext(&search, &entry)) {
    const std::string name = dir + entry.Name;
    if (run.PassedOver.count(name) != 0) continue;
    const auto first = run.FirstWrite.find(name);
    TextFile f;
    if (!OpenForTrailer(f, name, first == run.FirstWrite.end() ? 0 : first->second)) continue;
    TextWrite(f, kTrailerPair);
    CloseSettled(f);
  }
}
