// Maps DOS-style names onto host paths.
#pragma once
#include <string>

// Turns a DOS name into a host path. "\" and "/" both separate directories;
// a leading separator is the root. Each component that exists is taken with
// its exact spelling first, otherwise matched case-blind; a component that
// does not exist keeps the spelling given (so new files are created as named).
// Returns kDosOk, or kDosPathNotFound for an empty name, a drive prefix
// ("C:") or a directory component that is missing or not a directory.
int MapDosPath(const std::string& dosName, std::string* hostPath);
// The same for every component but the last: *hostDir is the directory's
// host path ("" for the current one) and *last the last component as given.
// Empty when the name ends in a separator or its last component is "." or
// "..": such names are for MapDosPath.
int MapDosParent(const std::string& dosName, std::string* hostDir, std::string* last);
// The host path of `name` in host directory `dir`.
std::string JoinHostPath(const std::string& dir, const std::string& name);

// Pins the DOS directory `dosDir` (ending in a separator): maps it once,
// and from then on the names that begin with exactly these characters and
// have no further separator are placed in the directory found now, without
// looking it up again. For the directories a run uses for every notice.
// Nothing is pinned when the directory cannot be found.
void PinDosDirectory(const std::string& dosDir);

// A pinned directory stays the directory found when it was pinned, even
// when it is renamed or another is put in its place: it is held open, and
// the calls below reach its files through that open directory.
//
// How a host path is reached: the open directory and the last part when
// the path names a file in a pinned directory, else AT_FDCWD and the whole
// path. Name points into hostPath.
struct HostAt {
  int Dir;
  const char* Name;
};
HostAt HostAtOf(const std::string& hostPath);
// The open directory of a pinned host directory ("" the current one), or
// AT_FDCWD.
int HostDirFd(const std::string& hostDir);
// A path that names the pinned directory itself (under /proc/self/fd where
// the host has it), for calls that take only a path; else hostDir.
std::string HostDirPath(const std::string& hostDir);
