// The run's configuration: the five lines of lostline.cfg.
#pragma once
#include <string>

struct RunConfig {
  std::string SysopName;
  std::string BbsName;
  std::string UserFileDir;
  std::string ActivityLogName;
  std::string UserDbDir;
};

constexpr const char* kConfigFileName = "lostline.cfg";

// Opens lostline.cfg in the current directory, reads five lines (each cut to
// 255 characters; missing lines give empty values) and closes it. The three
// paths lose their leading and trailing blanks; a UTF-8 byte-order mark at
// the start of the file is ignored. False when the file cannot be opened.
bool ReadRunConfig(RunConfig* config);
// Appends a backslash unless the text already ends in "\" or "/".
std::string CompleteDir(const std::string& dir);
