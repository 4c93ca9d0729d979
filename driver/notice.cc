#include "driver/notice.h"

#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/dos_date.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text.h"
#include "platform/text_file.h"

namespace {

constexpr int kProgressNameColumn = 50;
// Every entry, whatever its attributes: read-only, hidden, system, volume
// label, directory and archive.
constexpr uint8_t kAllEntries = 0x3F;
constexpr std::size_t kSeparatorWidth = 78;
constexpr char kDoubleLine = '\xCD';
constexpr long kHeadingCentre = 39;
constexpr std::size_t kTimeField = 6;
constexpr std::size_t kDateField = 10;
// USERn.BBS has seven letters: no more spellings of it can be on disk.
constexpr int kMaxSpellings = 128;

const char* const kBuiltInLetter[] = {
    "  In the following list you will find a record of your recent dropped carriers.",
    "If the board is hanging, please leave a comment to the sysop advising what you",
    "were doing when it hung, so that I can try to get it fixed.",
    "  If you are having hardware problems, please try to get it fixed.  If call-",
    "waiting is the problem, contact your phone service and see if it is possible",
    "to disable call-waiting temporarily while you are on line.  Thanks.",
};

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
  TextWrite(f, "Dropped carrier at  ");
  TextWriteField(f, dropTime, kTimeField);
  TextWrite(f, "  on");
  TextWriteField(f, callDate, kDateField);
  TextWriteLine(f);
}

// The sysop's own letter when there is one, else the built-in letter. The
// message file must open for reading and writing; it is read through that
// one open.
void WriteLetter(TextFile& f) {
  TextFile msg;
  if (TextOpenRead(msg, kMessageFileName, kDosReadWrite)) {
    std::string line;
    while (!TextEof(msg)) {
      TextReadLineInto(msg, line, kMaxText);
      if (IoResult() != 0) break;  // the letter stays as far as it was read
      TextWriteLine(f, line);
    }
    TextClose(msg);
    IoResult();
    return;
  }
  IoResult();
  for (const char* line : kBuiltInLetter) TextWriteLine(f, line);
  TextWriteLine(f);
}

// A notice started afresh, into `f`: an empty file open for writing, or a
// closed one, and then the file is created. The progress line claims the
// notice, so a notice that does not reach the file whole says so.
void StartNotice(const RunConfig& config, const std::string& path, const std::string& callerName,
                 const std::string& callDate, const std::string& dropTime, TextFile& f) {
  const std::string firstName = FirstName(callerName);
  WriteProgressLine(path, callerName);

  // Only a file that is really absent is created: when the probe failed on
  // a file that is there (a passing error, a read-only file), a plain
  // create would empty it and lose the day's earlier entries.
  if (f.handle < 0 && !TextCreateNew(f, path)) {
    IoResult();
    ConsoleWriteLine("Unable to write " + path);
    return;
  }
  TextWriteLine(f, "@CLS@ @NOSTOP@ @BELL@ @0E@");
  TextWriteLine(f, "  THIS MESSAGE WAS CREATED AUTOMATICALLY FROM THE WILDCAT! BBS ACTIVITY.LOG");
  TextWriteLine(f, "     LOSTLINE.EXE drop-notice writer for BBS sysops");
  TextWriteLine(f, Heading(config));
  TextWriteLine(f, std::string(kSeparatorWidth, kDoubleLine));
  TextWriteLine(f, firstName + ",");
  WriteLetter(f);
  WriteEntryLine(f, callDate, dropTime);
  const bool whole = TextClose(f);
  IoResult();
  if (!whole) ConsoleWriteLine("Unable to write " + path);
}

std::string DateText(int year, int month, int day) {
  return TwoDigits(static_cast<unsigned>(month)) + "-" + TwoDigits(static_cast<unsigned>(day)) +
         "-" + std::to_string(year);
}

// Whether the open file was last written on another day than today; a date
// that cannot be read is no reason to delete a file.
bool DateDiffersOf(const TextFile& f) {
  int year = 0, month = 0, day = 0;
  GetDate(&year, &month, &day);
  const std::string today = DateText(year, month, day);
  if (DosGetFileDate(f.handle, &year, &month, &day) != kDosOk) return false;
  return DateText(year, month, day) != today;
}

// The entry at the end of today's notice, open for reading and writing.
void AppendEntry(const RunConfig& config, const std::string& path, const std::string& callerName,
                 const std::string& callDate, const std::string& dropTime, TextFile& f) {
  if (!TextAppendToOpen(f)) {
    IoResult();
    return;
  }
  // Created but never written (a power cut before its text reached the
  // disk): nothing in it can be lost, and it needs its heading and letter.
  if (f.heldBytes == 0) {
    StartNotice(config, path, callerName, callDate, dropTime, f);
    return;
  }
  WriteEntryLine(f, callDate, dropTime);
  TextClose(f);
  IoResult();
}

// The notice found by its name as the DOS rules find it, whatever its case
// and however many spellings of it there are.
void WriteNoticeByName(const RunConfig& config, const std::string& path, const std::string& callerName,
                       const std::string& callDate, const std::string& dropTime) {
  // Once a day the notice starts afresh. The name may be on disk in more
  // than one case (USER5.BBS and user5.bbs): none from an earlier day may be
  // left to take the entry without a heading.
  for (int spelling = 0; spelling < kMaxSpellings && FileExists(path) && FileDateDiffers(path);
       ++spelling) {
    const bool deleted = TextDelete(path);
    IoResult();
    if (!deleted) break;  // it takes the entry, without a new heading
  }

  TextFile f;
  if (!FileExists(path)) {
    StartNotice(config, path, callerName, callDate, dropTime, f);
    return;
  }
  if (!TextOpenRead(f, path, kDosReadWrite)) {
    IoResult();
    return;
  }
  AppendEntry(config, path, callerName, callDate, dropTime, f);
}

}  // namespace

std::string NoticePath(const RunConfig& config, int32_t userNumber) {
  return TextUpper(config.UserFileDir + "USER" + std::to_string(userNumber) + ".BBS");
}

bool FileExists(const std::string& path) {
  TextFile f;
  const bool opened = TextOpenRead(f, path, kDosReadWrite);
  if (opened) TextClose(f);
  IoResult();
  return opened;
}

bool FileDateDiffers(const std::string& path) {
  TextFile f;
  if (!TextOpenRead(f, path)) {
    IoResult();
    return false;  // a date we cannot read is no reason to delete a file
  }
  const bool differs = DateDiffersOf(f);
  TextClose(f);
  IoResult();
  return differs;
}

std::string TwoDigits(unsigned number) {
  const std::string text = std::to_string(number);
  return text.size() == 1 ? "0" + text : text;
}

void FixNoticeDirectory(const RunConfig& config) {
  // Notice paths are upper case, the trailer pass uses the directory as
  // configured.
  DosFixDirectory(config.UserFileDir);
  DosFixDirectory(TextUpper(config.UserFileDir));
}

void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime) {
  const std::string path = NoticePath(config, userNumber);

  // The usual cases in one open: the notice under its name as spelled,
  // written today or on an earlier day (and then, its only spelling,
  // started afresh in place), or no notice in any spelling. Everything
  // else, failures included, goes the way by name.
  TextFile f;
  if (TextOpenAsSpelled(f, path)) {
    if (!DateDiffersOf(f)) {
      AppendEntry(config, path, callerName, callDate, dropTime, f);
      return;
    }
    if (DosSpellings(path) == 1) {
      if (TextRestartOpen(f)) {
        StartNotice(config, path, callerName, callDate, dropTime, f);
        return;
      }
    } else {
      TextClose(f);
    }
  } else if (IoResult() == kDosFileNotFound) {
    if (TextCreateNew(f, path)) {
      StartNotice(config, path, callerName, callDate, dropTime, f);
      return;
    }
    if (IoResult() != kDosFileExists) {
      // What the way by name would do after its own failed create.
      WriteProgressLine(path, callerName);
      ConsoleWriteLine("Unable to write " + path);
      return;
    }
  }
  IoResult();
  WriteNoticeByName(config, path, callerName, callDate, dropTime);
}

void AppendTrailers(const RunConfig& config) {
  const std::string pattern = config.UserFileDir + "User*.BBS";
  DirSearch search;
  DirEntry entry;
  // The append itself refuses what is no file to append to: the search
  // need not look at each entry's attributes.
  for (int rc = FindFirst(pattern, kAllEntries, &search, &entry, false); rc == kDosOk;
       rc = FindNext(&search, &entry)) {
    TextFile f;
    // Directories and read-only files do not open for appending.
    if (!TextAppend(f, config.UserFileDir + entry.name)) {
      IoResult();
      continue;
    }
    TextWriteLine(f, "@07@");
    TextWriteLine(f, "@PAUSE@");
    TextClose(f);
    IoResult();
  }
}
