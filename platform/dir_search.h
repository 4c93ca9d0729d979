// Directory search with a DOS wildcard pattern and an attribute mask.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dir_entry.h"

struct DirSearch {
  std::vector<DirEntry> Found;  // in sorted order
  std::size_t Next = 0;
};

// Pattern: a DOS path whose last component may hold "*" and "?"; matching is
// case-blind, "*" stands for the rest of the name part or of the extension,
// "?" for one character, and a host name splits into name and extension at
// its last dot. Normal files always match; hidden (on POSIX a host name
// starting with "."), system and directory entries only when their bit is
// in attrMask.
// "." and ".." are never returned. Returns kDosOk with the first entry,
// kDosFileNotFound / kDosNoMoreFiles when nothing matches, or
// kDosPathNotFound. Without `withDetails`, a search whose mask takes every
// kind of entry need not look at each entry: Attr and Size may be left at 0
// (and a name that no longer leads to a file may be found too).
int FindFirst(const std::string& pattern, uint8_t attrMask, DirSearch* search, DirEntry* entry,
              bool withDetails = true);
// kDosOk with the next entry, or kDosNoMoreFiles.
int FindNext(DirSearch* search, DirEntry* entry);
