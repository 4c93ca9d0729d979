// The run's configuration: the five lines of lostline.cfg.
#pragma once
#include <string>

struct RunConfig {
  std::string SysopName;
  std::string BbsName;
  std::string UserFileDir;  // completed (CompleteDir)
  std::string ActivityLogName;
  std::string UserDbDir;    // completed (CompleteDir)
  // Lines 3 and 5 as the file holds them, for the check's report.
  std::string ConfiguredUserFileDir;
  std::string ConfiguredUserDbDir;
  // The file starts with the byte-order mark of UTF-16 (Notepad's
  // "Unicode"): its lines are read as bytes, as always, and mean nothing.
  bool SavedAsUtf16 = false;
};

constexpr const char* kConfigFileName = "lostline.cfg";

// Opens lostline.cfg in the current directory, reads five lines (each cut to
// 255 characters; missing lines give empty values) and closes it. The three
// paths lose their leading and trailing blanks; a UTF-8 byte-order mark at
// the start of the file is ignored. The two directories are then completed,
// once, so that every reader of the configuration sees the same names.
// False when the file cannot be opened.
bool ReadRunConfig(RunConfig* config);
// Appends a backslash unless the text already ends in "\" or "/".
std::string CompleteDir(const std::string& dir);
