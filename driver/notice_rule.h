// The rule of a notice's fate, shared by the run and the check: what a
// notice's name found on disk (the look, notice_look.h, gathers it) in,
// what becomes of the notice out, what a later entry of the same run
// finds, and the entry line itself. Nothing here touches a file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/config.h"
#include "platform/dos_name_info.h"

// UserFileDir + "USER" + the whole decimal number + ".BBS", upper-cased;
// never cut, so that a long host directory keeps the file inside it.
std::string NoticePath(const RunConfig& config, int32_t userNumber);
// The one directory of the notices, the restart, the trailer pass and the
// check: the completed UserFileDir, upper-cased as the notice paths are, so
// that two directories that differ in case on disk are never both used.
std::string NoticeDir(const RunConfig& config);

// What a notice's name finds on disk, gathered without writing anything.
struct NoticeFile {
  std::string DosName;  // NoticeDir + this spelling of the name
  DosNameInfo Info;     // what the name is (a link: Info.Link)
  bool Today = true;    // last written today (a date that cannot be read counts as today)
  bool Writable = false;  // this account may open it for writing
  bool InUse = false;     // another program's open keeps it from being written (Windows)
  int32_t Held = -1;    // what an append keeps of it; -1 when it could not be read
  bool EndsInPair = false;  // the bytes Held keeps end in kTrailerPair (asked by a run with --new only)
  uint64_t Volume = 0, FileId = 0;  // its host identity; 0 0 when unknown
};
struct NoticeState {
  std::string Path;         // the notice's path, as a progress line shows it
  bool DirFound = true;
  bool DirWritable = true;  // names may be created and deleted there
  int FileLimit = 0;        // the host's open-file limit; 0 where the host cannot tell
  std::vector<NoticeFile> Files;  // each spelling, in the order the name finds them
};

enum class NoticeFate { Fresh, Restart, Append, Lost };
struct NoticeDecision {
  std::string Path;
  NoticeFate Fate = NoticeFate::Lost;
  std::vector<std::string> Stale;  // deleted first: spellings of earlier days
  std::string Target;  // the file written in place (Append, or emptied); empty: a new file
  std::string Why;     // Lost: why, in a sysop's words ("it is a symbolic link")
};
// The one place the rules of a notice's fate live: the run acts on it, the
// check reports it.
NoticeDecision DecideNotice(const NoticeState& state);
// The state after a run wrote the notice as decided: what a later entry of
// the same run finds.
void NoticeWritten(const NoticeDecision& decision, NoticeState* state);
// The trailer pair the trailer pass writes. A run with --new moves it to
// the end of a notice that ends in it exactly; no other bytes of an older
// run are ever removed.
constexpr const char* kTrailerPair = "@07@\r\n@PAUSE@\r\n";
constexpr int32_t kTrailerPairBytes = 15;
// Where a run with --new starts writing the notice as decided: 0 when it
// is started afresh, else at the end of what it keeps, less the trailer
// pair it ends in; -1 for a notice that is lost.
int32_t NoticeWriteFrom(const NoticeState& state, const NoticeDecision& decision);

// The entry line of a dropped carrier, without its line end.
std::string EntryLine(const std::string& callDate, const std::string& dropTime);

// The host files a run holds open while it writes a notice, beside the
// notice itself: the standard three, the run's lock, the activity log, the
// database's data and index files and the user-file directory.
constexpr int kRunFilesBesideANotice = 8;

// A date as MM-DD-YYYY.
std::string DateText(int year, int month, int day);
std::string TwoDigits(unsigned number);
