// The names of one host directory, for finding a name whatever its case.
#pragma once
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A directory's names, read once and then kept: their bytes in one arena,
// each followed by a NUL, found through an open-addressed table keyed by the
// folded name. Some 30 bytes a name: a user-file directory may hold tens of
// thousands of notices.
struct DirListing {
  struct Slot {
    uint32_t At = 0;  // 1 + the name's offset in the arena; 0 empty, UINT32_MAX removed
    uint32_t Hash = 0;
  };
  std::string Arena;
  std::vector<Slot> Slots;  // a power of two in size, or none
  std::size_t Live = 0;
  std::size_t Filled = 0;  // live names and removed ones
};

// Reads every name of directory `d` into *listing and closes `d`. False
// when `d` is null or the names are more than the arena can number;
// *listing is then empty.
bool ReadDirListing(DIR* d, DirListing* listing);
// How many names of the listing match `name` with case ignored (a to z
// only); *first gets the first of them in byte order.
std::size_t ListedSpellings(const DirListing& listing, std::string_view name, std::string* first);
// Whether the listing holds `name` spelled exactly so.
bool Listed(const DirListing& listing, std::string_view name);
// Adds a name unless it is there. False when the arena is full: the
// listing then no longer tells the directory.
bool ListName(DirListing& listing, std::string_view name);
void UnlistName(DirListing& listing, std::string_view name);

// The same count read from directory `d` itself, which it closes; 0 when
// `d` is null.
std::size_t DirSpellings(DIR* d, std::string_view name, std::string* first);
