#include "driver/notice_rule.h"

#include <cstddef>

#include "driver/name_words.h"

#include "platform/dir_search.h"
#include "platform/dos_date.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text.h"
#include "platform/text_file.h"

namespace {

constexpr std::size_t kTimeField = 6;
constexpr std::size_t kDateField = 10;

// The last part of a host path.
std::string LastPart(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

bool ReadsHeld(NoticeLook look) { return look == NoticeLook::Check; }
bool OpenTells(NoticeLook look) { return look == NoticeLook::RunOpenTells; }

// `known`: what a look at this very name found a moment ago, when there was one.
NoticeFile Spelling(const std::string& dosName, NoticeLook look, const std::string& today,
                    const DosNameInfo* known = nullptr) {
  NoticeFile file;
  file.DosName = dosName;
  if (known != nullptr) {
    file.Info = *known;
  } else {
    DosQueryName(dosName, &file.Info);
  }
  const DosNameInfo& i = file.Info;
  if (i.Link || !i.Exists || !i.Regular) return file;
  if (!i.ReadOnly && !OpenTells(look)) {
    const int code = TextOpenProbe(dosName, kDosReadWrite, DosLinks::Refuse);
    file.Writable = code == kDosOk;
    file.InUse = code == kDosSharingViolation;
  } else {
    file.Writable = !i.ReadOnly;
  }
  if (i.Year != 0) file.Today = DateText(i.Year, i.Month, i.Day) == today;
  if (i.Size == 0) {
    file.Held = 0;
  } else if (ReadsHeld(look) && file.Writable) {
    file.Held = TextHeldBytes(dosName, DosLinks::Refuse);
    TakeIoResult();
  }
  return file;
}

// Why a spelling the name finds cannot take the notice; empty when it can.
std::string Unusable(const NoticeFile& file) {
  const DosNameInfo& i = file.Info;
  if (i.Link) return "it is a symbolic link";
  if (!i.Exists) return "it cannot be found again";  // gone since the directory was read
  const std::string obstacle = WriteObstacleWords(i);
  if (!obstacle.empty()) return "it is " + obstacle;
  if (file.InUse) return "it is in use by another program";
  if (!file.Writable) return "this account may not write it";
  return "";
}

bool SameDecision(const NoticeDecision& a, const NoticeDecision& b) {
  return a.Fate == b.Fate && a.Stale == b.Stale && a.Target == b.Target && a.Why == b.Why;
}

// Whether names may be created and deleted in the directory, asked only when
// the decision depends on it, and once in a run.
bool DirWritable(const std::string& dir, const NoticeState& state, int* memo) {
  NoticeState yes = state, no = state;
  yes.DirWritable = true;
  no.DirWritable = false;
  if (SameDecision(DecideNotice(yes), DecideNotice(no))) return true;
  if (memo == nullptr) return DosDirWritable(dir);
  if (*memo < 0) *memo = DosDirWritable(dir) ? 1 : 0;
  return *memo == 1;
}

// The one spelling, the name as spelled, opened for the act and looked at
// through its open: what a look at the name would find of a file that opens
// so, without asking the name twice. False, nothing open, for anything else
// (a link, a read-only file, no file, a failed open): the name is looked
// at then.
bool LookThroughOpen(NoticeState& state, const std::string& today, TextFile& opened) {
  if (!TextOpenAsSpelled(opened, state.Path, DosLinks::Refuse)) {
    TakeIoResult();
    return false;
  }
  NoticeFile file;
  file.DosName = state.Path;
  if (DosOpenFileInfo(opened.Handle, &file.Info) != kDosOk) {
    TextClose(opened);
    TakeIoResult();
    return false;
  }
  file.Writable = true;
  const DosNameInfo& i = file.Info;
  if (i.Year != 0) file.Today = DateText(i.Year, i.Month, i.Day) == today;
  if (i.Size == 0) file.Held = 0;
  state.Files.push_back(file);
  return true;
}

NoticeState LookAt(const RunConfig& config, int32_t userNumber, NoticeLook look, int* memo,
                   TextFile* opened) {
  NoticeState state;
  state.Path = NoticePath(config, userNumber);
  if (look == NoticeLook::Check) state.FileLimit = DosFileLimit();
  const std::string dir = NoticeDir(config);
  // No spelling of the name there: a notice to create. A missing directory
  // looks the same, and its create fails and says so as a lost notice
  // would; only the check must tell the two apart.
  const int spellings = DosSpellings(state.Path);
  if (spellings == 0 && OpenTells(look)) {
    state.DirWritable = DirWritable(dir, state, memo);
    return state;
  }
  const std::string today = TodayText();
  if (spellings == 1 && opened != nullptr && OpenTells(look) && LookThroughOpen(state, today, *opened)) {
    state.DirWritable = DirWritable(dir, state, memo);
    return state;
  }
  DosNameInfo info;
  if (DosQueryName(state.Path, &info) != kDosOk) {
    state.DirFound = false;
    return state;
  }
  if (spellings <= 1) {
    // The name's own mapping finds the one spelling there is, and what it is.
    if (info.Exists || info.Link) {
      state.Files.push_back(Spelling(dir + LastPart(info.HostPath), look, today, &info));
    }
    state.DirWritable = DirWritable(dir, state, memo);
    return state;
  }
  // Several: the name as spelled first, then the others in byte order, as
  // a name that is looked for again after each delete finds them.
  const std::string own = state.Path.substr(dir.size());
  std::vector<std::string> names;
  DirSearch search;
  DirEntry entry;
  for (int rc = FindFirst(state.Path, kAllEntries, &search, &entry, kNamesOnly); rc == kDosOk;
       rc = FindNext(&search, &entry)) {
    if (entry.Name == own) {
      names.insert(names.begin(), entry.Name);
    } else {
      names.push_back(entry.Name);
    }
  }
  for (const std::string& name : names) state.Files.push_back(Spelling(dir + name, look, today));
  state.DirWritable = DirWritable(dir, state, memo);
  return state;
}

}  // namespace

NoticeState ProbeNotice(const RunConfig& config, int32_t userNumber, NoticeLook look, int* dirWritable,
                        TextFile* opened) {
  return LookAt(config, userNumber, look, dirWritable, opened);
}

NoticeDecision DecideNotice(const NoticeState& state) {
  NoticeDecision d;
  d.Path = state.Path;
  if (!state.DirFound) {
    d.Why = "its directory is missing";
    return d;
  }
  if (state.FileLimit > 0 && state.FileLimit <= kRunFilesBesideANotice) {
    d.Why = "the open-file limit (ulimit -n) of " + std::to_string(state.FileLimit) +
            " leaves no handle for it: a run holds " + std::to_string(kRunFilesBesideANotice) +
            " files open before it opens a notice";
    return d;
  }
  bool earlier = false;  // a stale spelling is of an earlier day
  for (std::size_t k = 0; k < state.Files.size(); ++k) {
    const NoticeFile& file = state.Files[k];
    // A name there that cannot be written is never created over.
    d.Why = Unusable(file);
    if (!d.Why.empty()) {
      d.Stale.clear();  // nothing of a lost notice is deleted
      return d;
    }
    // Of today, unless it holds nothing and shares those bytes with another
    // name: such a file is not written afresh in place either.
    if (file.Today && (file.Held != 0 || file.Info.Links == 1)) {
      d.Target = file.DosName;
      // Nothing of it would stay (0 bytes, or only Ctrl-Z): it needs its
      // heading and letter.
      d.Fate = file.Held == 0 ? NoticeFate::Fresh : NoticeFate::Append;
      if (earlier && d.Fate == NoticeFate::Fresh) d.Fate = NoticeFate::Restart;
      return d;
    }
    // Of an earlier day (or of today, holding nothing another name shares).
    // Emptied in place only when it is the one spelling, under the notice's
    // own name, and no other name shares its bytes.
    const bool own = file.DosName == state.Path;
    if (!file.Today && state.Files.size() == 1 && own && file.Info.Links == 1) {
      d.Fate = NoticeFate::Restart;
      d.Target = file.DosName;
      return d;
    }
    if (!state.DirWritable) {
      // It cannot be deleted: it takes the entry, without a new heading;
      // one that holds nothing gets its heading in place, unless another
      // name shares its bytes.
      d.Target = file.DosName;
      if (file.Held != 0) {
        d.Fate = NoticeFate::Append;
      } else if (file.Info.Links == 1) {
        d.Fate = NoticeFate::Restart;
      } else {
        d.Target.clear();
        d.Why = std::string(file.Today ? "it holds nothing" : "it is of an earlier day") +
                ", cannot be deleted, and another name shares its bytes";
      }
      return d;
    }
    d.Stale.push_back(file.DosName);
    earlier = earlier || !file.Today;
  }
  if (!state.DirWritable) {
    d.Stale.clear();
    d.Why = "this account may not create files in its directory";
    return d;
  }
  d.Fate = earlier ? NoticeFate::Restart : NoticeFate::Fresh;
  return d;
}

void NoticeWritten(const NoticeDecision& decision, NoticeState* state) {
  if (decision.Fate == NoticeFate::Lost) return;
  std::vector<NoticeFile> kept;
  for (const NoticeFile& file : state->Files) {
    bool gone = false;
    for (const std::string& name : decision.Stale) gone = gone || name == file.DosName;
    if (!gone) kept.push_back(file);
  }
  if (decision.Target.empty()) {
    NoticeFile made;
    made.DosName = decision.Path;
    made.Info.Exists = made.Info.Regular = true;
    kept.insert(kept.begin(), made);
  }
  for (NoticeFile& file : kept) {
    if (file.DosName != (decision.Target.empty() ? decision.Path : decision.Target)) continue;
    file.Today = true;
    file.Writable = true;
    file.Info.Links = 1;
    file.Held = 1;  // it holds the entry just written
  }
  state->Files = kept;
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

std::string DateText(int year, int month, int day) {
  return TwoDigits(static_cast<unsigned>(month)) + "-" + TwoDigits(static_cast<unsigned>(day)) +
         "-" + std::to_string(year);
}

std::string TodayText() {
  int year = 0, month = 0, day = 0;
  GetDate(&year, &month, &day);
  return DateText(year, month, day);
}

std::string TwoDigits(unsigned number) {
  const std::string text = std::to_string(number);
  return text.size() == 1 ? "0" + text : text;
}
