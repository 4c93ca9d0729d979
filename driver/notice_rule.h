// The rule of a notice's fate, shared by the run and the check: what a
// notice's name finds on disk, what becomes of the notice, what a later
// entry of the same run finds, and the entry line itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/config.h"
#include "platform/dos_name_info.h"

struct TextFile;

// Every directory entry, whatever its attributes: read-only, hidden, system,
// volume label, directory and archive.
constexpr uint8_t kAllEntries = 0x3F;
// A directory search that need not look at each entry's attributes.
constexpr bool kNamesOnly = false;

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
  int32_t Held = -1;    // what an append keeps of it; -1 while not read
};
struct NoticeState {
  std::string Path;         // the notice's path, as a progress line shows it
  bool DirFound = true;
  bool DirWritable = true;  // names may be created and deleted there
  int FileLimit = 0;        // the host's open-file limit, when the look judged it; 0: left to the opens
  std::vector<NoticeFile> Files;  // each spelling, in the order the name finds them
};

// How a notice's name is looked at.
enum class NoticeLook {
  Run,          // whether this account may write each file is asked of the host
  RunOpenTells, // that is left to the open, which a refusal sends back to a full look
  Check,        // as Run, and each usable file is read for what an append keeps of
                // it, and the host's open-file limit is judged
};
// Reads what the name finds. `dirWritable`, when given, keeps the answer of
// the one question of the directory for the next look (-1: not asked yet).
// `opened`, given with RunOpenTells: the one spelling there is, when it is
// the name as spelled and opens for reading and writing (links refused), is
// looked at through that open, which is left in *opened for the act; any
// other name is looked at as without it, and *opened stays closed.
NoticeState ProbeNotice(const RunConfig& config, int32_t userNumber, NoticeLook look,
                        int* dirWritable = nullptr, TextFile* opened = nullptr);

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
// The entry line of a dropped carrier, without its line end.
std::string EntryLine(const std::string& callDate, const std::string& dropTime);

// The host files a run holds open while it writes a notice, beside the
// notice itself: the standard three, the run's lock, the activity log, the
// database's data and index files and the user-file directory.
constexpr int kRunFilesBesideANotice = 8;

// A date as MM-DD-YYYY, and today's.
std::string DateText(int year, int month, int day);
std::string TodayText();
std::string TwoDigits(unsigned number);
