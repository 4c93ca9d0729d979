// What a DOS name stands for, in a sysop's words: one wording for the
// check's report and the notices' reasons.
#pragma once
#include <string>

#include "platform/dos_name_info.h"

// What keeps a name that is there from being written as a file, the first
// that holds in this order; None when nothing does (or when nothing is
// there). A link is followed: this is of what it points to.
enum class WriteObstacle { None, Directory, NotAFile, ReadOnly };
WriteObstacle WriteObstacleOf(const DosNameInfo& info);
// The same in words that follow "is" ("it is read-only"): "a directory",
// "not a file (a device or a pipe)" or "read-only"; "" for None.
std::string WriteObstacleWords(const DosNameInfo& info);
