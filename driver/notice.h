// The per-user notice files and the trailer pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/config.h"
#include "platform/dos_file.h"
#include "platform/text_file.h"

constexpr const char* kMessageFileName = "LOSTLINE.MSG";

// UserFileDir + "USER" + the whole decimal number + ".BBS", upper-cased;
// never cut, so that a long host directory keeps the file inside it.
std::string NoticePath(const RunConfig& config, int32_t userNumber);
// The one directory of the notices, the restart, the trailer pass and the
// check: the completed UserFileDir, upper-cased as the notice paths are, so
// that two directories that differ in case on disk are never both used.
std::string NoticeDir(const RunConfig& config);
// Pins the user-file directory for the run: it is found once, and each
// notice then only looks for its file name in the directory found.
void PinNoticeDirectory(const RunConfig& config);
// Starts a run's notices: the directory fixed, and from now on to the end
// of the trailer pass the run remembers the notices it writes whole (a
// later entry needs no new look at one, and its file may stay open for the
// next entry and the trailer).
void StartNotices(const RunConfig& config);

// What a notice's name finds on disk, gathered without writing anything.
struct NoticeFile {
  std::string DosName;  // NoticeDir + this spelling of the name
  DosNameInfo Info;     // what the name is (a link: Info.Link)
  bool Today = true;    // last written today (a date that cannot be read counts as today)
  bool Writable = false;  // this account may open it for writing
  int32_t Held = -1;    // what an append keeps of it; -1 while not read
};
struct NoticeState {
  std::string Path;         // the notice's path, as a progress line shows it
  bool DirFound = true;
  bool DirWritable = true;  // names may be created and deleted there
  std::vector<NoticeFile> Files;  // each spelling, in the order the name finds them
};
// Reads what the name finds; `readHeld` also reads each usable file of
// today to learn whether an append would keep anything of it.
NoticeState ProbeNotice(const RunConfig& config, int32_t userNumber, bool readHeld);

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
void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime);
void AppendTrailers(const RunConfig& config);

// The sysop's letter, LOSTLINE.MSG, replaces the built-in one when it opens
// for reading and writing: the run opens it with OpenLetter, and the check
// asks LetterUsable, which gives *why in a sysop's words when the file is
// there but would not be used (empty when there is none).
bool OpenLetter(TextFile& msg);
bool LetterUsable(std::string* why);

// True when the file opens for reading and writing (a link never does).
bool FileExists(const std::string& path);
// True when the existing file's last-write date is not today.
bool FileDateDiffers(const std::string& path);
std::string TwoDigits(unsigned number);
