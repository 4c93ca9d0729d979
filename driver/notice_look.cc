#include "driver/notice_look.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "driver/close_settled.h"
#include "platform/dir_search.h"
#include "platform/dos_date.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"

namespace {

// The last part of a host path.
std::string LastPart(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// One spelling, opened as the act would open it; `f` keeps that open.
NoticeFile LookAtSpelling(const std::string& dosName, const std::string& today, TextFile& f) {
  NoticeFile file;
  file.DosName = dosName;
  int code = kDosOk;
  if (!TextOpenAsSpelled(f, dosName, DosLinks::Refuse)) {
    code = TakeIoResult();
  } else if (DosOpenFileInfo(f.Handle, &file.Info) != kDosOk) {
    code = kDosAccessDenied;
    CloseSettled(f);
  }
  if (code != kDosOk) {
    // What it is, by its name: a link, a directory, read-only, gone; and
    // whether the host's rules let it open, should the refusal have been a
    // passing one (the act opens it again, and a refusal there looks again).
    DosQueryName(dosName, &file.Info);
    const DosNameInfo& i = file.Info;
    if (i.Exists && i.Regular && !i.Link && !i.ReadOnly) {
      code = TextOpenProbe(dosName, kDosReadWrite, DosLinks::Refuse);
      file.Writable = code == kDosOk;
    }
    file.InUse = code == kDosSharingViolation;
    if (i.Year != 0) file.Today = DateText(i.Year, i.Month, i.Day) == today;
    if (i.Size == 0) file.Held = 0;
    return file;
  }
  file.Writable = true;
  // The date as the act reads it; one that cannot be read counts as today,
  // no reason to delete a file.
  int year = 0, month = 0, day = 0;
  if (DosGetFileDate(f.Handle, &year, &month, &day) == kDosOk) file.Today = DateText(year, month, day) == today;
  file.Held = file.Info.Size == 0 ? 0 : TextHeldBytes(f, file.Info.Size);
  TakeIoResult();
  if (DosFileIdentity(f.Handle, &file.Volume, &file.FileId) != kDosOk) file.Volume = file.FileId = 0;
  return file;
}

// Whether names may be created and deleted in the directory, asked only
// when the decision depends on it.
bool DirWritable(const std::string& dir, const NoticeState& state) {
  NoticeState yes = state, no = state;
  yes.DirWritable = true;
  no.DirWritable = false;
  const NoticeDecision a = DecideNotice(yes), b = DecideNotice(no);
  if (a.Fate == b.Fate && a.Stale == b.Stale && a.Target == b.Target && a.Why == b.Why) return true;
  return DosDirWritable(dir);
}

// The spellings of the notice's name there, the name as spelled first and
// the others in byte order, as a name looked for again after each delete
// finds them; none when the directory is missing (*dirFound false).
std::vector<std::string> SpellingsOf(const std::string& path, const std::string& dir, bool* dirFound) {
  std::vector<std::string> names;
  const int spellings = DosSpellings(path);
  if (spellings <= 1) {
    // The name's own mapping finds the one spelling there is.
    DosNameInfo info;
    if (DosQueryName(path, &info) != kDosOk) {
      *dirFound = false;
    } else if (info.Exists || info.Link) {
      names.push_back(dir + LastPart(info.HostPath));
    }
    return names;
  }
  const std::string own = path.substr(dir.size());
  DirSearch search;
  DirEntry entry;
  for (int rc = FindFirst(path, kAllEntries, &search, &entry, kNamesOnly); rc == kDosOk;
       rc = FindNext(&search, &entry)) {
    if (entry.Name == own) {
      names.insert(names.begin(), dir + entry.Name);
    } else {
      names.push_back(dir + entry.Name);
    }
  }
  return names;
}

}  // namespace

NoticeState LookAtNotice(const RunConfig& config, int32_t userNumber, TextFile& own) {
  CloseSettled(own);
  NoticeState state;
  state.Path = NoticePath(config, userNumber);
  state.FileLimit = DosFileLimit();
  const std::string dir = NoticeDir(config);
  const std::vector<std::string> names = SpellingsOf(state.Path, dir, &state.DirFound);
  if (!state.DirFound) return state;
  const std::string today = TodayText();
  for (const std::string& name : names) {
    TextFile f;
    state.Files.push_back(LookAtSpelling(name, today, f));
    // Kept for the act only when it is the one spelling: beside another, it
    // would hold a handle that the other's look may need (a low ulimit -n).
    if (names.size() == 1 && name == state.Path && f.Handle >= 0) {
      own = std::move(f);
    } else {
      CloseSettled(f);
    }
  }
  state.DirWritable = DirWritable(dir, state);
  return state;
}

std::string TodayText() {
  int year = 0, month = 0, day = 0;
  GetDate(&year, &month, &day);
  return DateText(year, month, day);
}
