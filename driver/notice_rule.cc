#include "driver/notice_rule.h"

#include <cstddef>

#include "driver/name_words.h"

#include "platform/text.h"

namespace {

constexpr std::size_t kTimeField = 6;
constexpr std::size_t kDateField = 10;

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

}  // namespace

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

int32_t NoticeWriteFrom(const NoticeState& state, const NoticeDecision& decision) {
  if (decision.Fate == NoticeFate::Lost) return -1;
  if (decision.Fate != NoticeFate::Append) return 0;
  for (const NoticeFile& file : state.Files) {
    if (file.DosName != decision.Target) continue;
    return file.Held < 0 ? -1 : file.EndsInPair ? file.Held - kTrailerPairBytes : file.Held;
  }
  return -1;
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

std::string TwoDigits(unsigned number) {
  const std::string text = std::to_string(number);
  return text.size() == 1 ? "0" + text : text;
}
