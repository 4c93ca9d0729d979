// Maps DOS-style names onto host paths.
#pragma once
#include <dirent.h>

#include <cstddef>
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
// Nothing is pinned when the directory cannot be found. Pinned again (the
// start of another run), it is found and listed afresh.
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
// Host directory `hostDir` ("" the current one) opened for reading its
// names, a pinned one through its open directory; null when it cannot be.
DIR* OpenHostDir(const std::string& hostDir);

// How many names of host directory `hostDir` are `name` with case ignored;
// *spelled gets the first in byte order. A pinned directory answers from its
// listing, read at its first lookup of the run; any other is read each time
// (a run looks in each of them once or twice).
std::size_t HostDirSpellings(const std::string& hostDir, const std::string& name, std::string* spelled);

// What the file services did, or met, under a host path. A pinned
// directory's listing takes the run's own creates and deletes, and a name
// an open found; a surprise (an open that finds no file the listing has, a
// create that finds one, a delete that fails) drops the listing, so that
// the next lookup reads the directory again.
enum class NameSeen { Created, Deleted, Found, Missing, Surprise };
void NoteName(const std::string& hostPath, NameSeen seen);
// The directory is about to be read whole (a directory search): its kept
// listing, if any, goes, and a lookup after that reads it again.
void DropDirListing(const std::string& hostDir);
