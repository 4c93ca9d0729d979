#include "platform/dir_search.h"

#include <algorithm>
#include <cstdint>

#include "platform/dos_errors.h"
#include "platform/dos_name.h"
#include "platform/host_dir.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace {

// One part (name or extension) against its pattern: "*" takes the rest of
// the part, "?" exactly one character, anything else itself, case-blind.
bool MatchPart(const std::string& pat, const std::string& part) {
  std::size_t i = 0;
  for (; i < pat.size(); ++i) {
    if (pat[i] == '*') return true;
    if (i >= part.size()) return false;
    if (pat[i] != '?' && FoldCase(pat[i]) != FoldCase(part[i])) return false;
  }
  return i == part.size();
}

void SplitAtLastDot(const std::string& s, std::string* name, std::string* ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string::npos) {
    *name = s;
    ext->clear();
  } else {
    *name = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

}  // namespace

DosPattern ParseDosPattern(const std::string& filePart) {
  DosPattern p;
  SplitAtLastDot(filePart, &p.Name, &p.Ext);
  return p;
}

bool DosPatternMatches(const DosPattern& pattern, const std::string& name) {
  std::string n, x;
  SplitAtLastDot(name, &n, &x);
  return MatchPart(pattern.Name, n) && MatchPart(pattern.Ext, x);
}

int FindFirst(const std::string& pattern, uint8_t attrMask, DirSearch* search, DirEntry* entry,
              bool withDetails) {
  if (int f = FaultCheck(DosService::FindFirst)) return f;
  search->Found.clear();
  search->Next = 0;

  std::size_t cut = pattern.size();
  while (cut > 0 && !IsDosSeparator(pattern[cut - 1])) --cut;
  // A drive with no directory ("C:*.*") searches that drive's directory.
  if (cut == 0 && HasDosDrive(pattern)) cut = 2;
  const std::string dirPart = pattern.substr(0, cut);
  const DosPattern filePart = ParseDosPattern(pattern.substr(cut));

  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  // Entries are looked at one by one only when their attributes are asked
  // for or can keep them out.
  const bool lookAtEach = withDetails || (special & ~attrMask) != 0;
  // Kept where the host put them, those the mask leaves out taken away in
  // place: a second copy would double the memory of a directory of tens of
  // thousands of notices.
  std::vector<DirEntry>& found = search->Found;
  if (int code = HostFindEntries(dirPart, filePart, lookAtEach, &found)) {
    found.clear();
    return code;
  }
  found.erase(std::remove_if(found.begin(), found.end(),
                             [&](const DirEntry& e) { return (e.Attr & special & ~attrMask) != 0; }),
              found.end());

  std::sort(search->Found.begin(), search->Found.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  if (search->Found.empty()) return kDosNoMoreFiles;
  *entry = search->Found[0];
  search->Next = 1;
  return kDosOk;
}

int FindNext(DirSearch* search, DirEntry* entry) {
  if (int f = FaultCheck(DosService::FindNext)) return f;
  if (search->Next >= search->Found.size()) return kDosNoMoreFiles;
  *entry = search->Found[search->Next++];
  return kDosOk;
}
