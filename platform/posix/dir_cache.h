// Case-blind name lookup inside a host directory, for the path mapping.
// Listings are kept between calls and brought up to date from the kernel's
// change notices, so a lookup does not read the whole directory each time.
#pragma once
#include <cstddef>
#include <string>

// Finds `name` in host directory `dir` ("" is the current directory) with
// case ignored (a to z only). Several spellings (as "Data" and "DATA") give
// the first in byte order; *spellings (when given) counts them. False when
// nothing matches or the directory cannot be read.
bool DirFindCaseBlind(const std::string& dir, const std::string& name, std::string* spelled,
                      std::size_t* spellings = nullptr);

// A directory about to be looked in again and again: its listing is kept
// from its first lookup on. Any other is read directly on its first two
// lookups and kept from its third, so a name looked for once or twice costs
// no watch.
void DirCacheExpect(const std::string& dir);

// Gives every watch back and keeps none from now on: lookups read the
// directory itself. Taking the watches down at the process's exit makes the
// exit wait on the kernel (up to some 20 ms); given back while the process
// still has work to do, they cost nothing there.
void DirCacheStopWatching();
