// The per-user notice files and the trailer pass.
#pragma once
#include <cstdint>
#include <string>

#include "driver/config.h"

constexpr const char* kMessageFileName = "LOSTLINE.MSG";

// UserFileDir + "USER" + the whole decimal number + ".BBS", upper-cased;
// never cut, so that a long host directory keeps the file inside it.
std::string NoticePath(const RunConfig& config, int32_t userNumber);
// Finds the user-file directory once for the run: each notice then only
// looks for its file name in the directory found.
void FixNoticeDirectory(const RunConfig& config);
void WriteNotice(const RunConfig& config, const std::string& callerName, int32_t userNumber,
                 const std::string& callDate, const std::string& dropTime);
void AppendTrailers(const RunConfig& config);

// True when the file opens for reading and writing.
bool FileExists(const std::string& path);
// True when the existing file's last-write date is not today.
bool FileDateDiffers(const std::string& path);
std::string TwoDigits(unsigned number);
