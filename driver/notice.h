// The per-user notice files and the trailer pass.
#pragma once
#include <cstdint>
#include <string>

#include "driver/config.h"
#include "driver/notice_rule.h"
#include "driver/position.h"
#include "platform/text_file.h"

constexpr const char* kMessageFileName = "LOSTLINE.MSG";

// Pins the user-file directory for the run: it is found once, and each
// notice then only looks for its file name in the directory found.
void PinNoticeDirectory(const RunConfig& config);
// Starts a run's notices: the directory fixed, and from now on to the end
// of the trailer pass the run remembers where it began to write each file
// and which names the trailer pass leaves alone. Each notice is closed
// after each write; every entry looks at its name afresh.
// With `newOnly` (a run with --new), the trailer pass gives each notice
// the run wrote one pair at its end, and no other file.
void StartNotices(const RunConfig& config, bool newOnly = false);
// Where the run's first write to the file `dosName` began (0: the run
// started it afresh); -1 when the run has not written it whole.
int32_t RunFirstWrite(const std::string& dosName);

void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime);
void AppendTrailers(const RunConfig& config);

// For a run with --new. Where the run will start writing the notice of
// `userNumber`, found by the same look and DecideNotice its write uses,
// writing nothing; false when the notice would be lost.
bool PlanNoticeWrite(const RunConfig& config, int32_t userNumber, RangeNotice* mark);
// A notice a run that did not finish wrote, cut back to where that run
// began, when it is still the same file and holds more; its pair is then
// put back by this run's trailer pass. True when cut.
bool CutNoticeBack(const RangeNotice& mark);
// Whether CutNoticeBack would cut the notice now, found by reading alone:
// the check's answer.
bool NoticeCutBackDue(const RangeNotice& mark);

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
