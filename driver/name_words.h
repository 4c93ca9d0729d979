// What a DOS name stands for, in a sysop's words: one wording for the
// check's report and the notices' reasons.
#pragma once
#include <string>

#include "platform/dos_name_info.h"

// What keeps a name that is there from being written as a file, in words
// that follow "is" ("it is read-only"): "a directory", "not a file (a device
// or a pipe)" or "read-only", in that order; "" when nothing does (or when
// nothing is there). A link is followed: this is of what it points to.
std::string WriteObstacleWords(const DosNameInfo& info);
