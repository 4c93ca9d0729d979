// What each host provides to the directory search (dir_search.cc): the
// entries of one directory whose names match a DOS wildcard pattern. The
// pattern rules are dir_search.cc's own, so that a host's own matching
// never decides what is found.
#pragma once
#include <string>
#include <vector>

#include "platform/dir_entry.h"

// The name and extension parts of the file part of a pattern.
struct DosPattern {
  std::string Name;
  std::string Ext;
};

DosPattern ParseDosPattern(const std::string& filePart);
// Whether a host name matches, case-blind; the name splits into name and
// extension at its last dot.
bool DosPatternMatches(const DosPattern& pattern, const std::string& name);

// Host: the matching entries of the directory `dosDir` ("" for the current
// one, otherwise ending in a separator or a drive's colon), with their DOS
// attributes, in any order; "." and ".." never. Without `withDetails` the
// host need not look at each entry: attributes and sizes may then be 0, and
// a name that no longer leads to a file may be found too. kDosOk, or
// kDosPathNotFound when the directory cannot be read.
int HostFindEntries(const std::string& dosDir, const DosPattern& pattern, bool withDetails,
                    std::vector<DirEntry>* found);
