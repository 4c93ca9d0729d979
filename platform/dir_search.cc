#include "platform/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "platform/dos_errors.h"
#include "platform/dos_path.h"
#include "platform/seam.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

uint8_t Attributes(const std::string& name, const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= kAttrArchive;
  } else {
    // FIFOs, sockets and devices have no DOS kind; they show up as system
    // entries, so a plain search passes them over.
    attr |= kAttrSystem;
  }
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  return attr;
}

}  // namespace

int FindFirst(const std::string& pattern, uint8_t attrMask, DirSearch* search, DirEntry* entry) {
  if (int f = FaultCheck(DosService::FindFirst)) return f;
  search->found.clear();
  search->next = 0;

  std::size_t cut = pattern.size();
  while (cut > 0 && !IsSeparator(pattern[cut - 1])) --cut;
  const std::string dirPart = pattern.substr(0, cut);
  const std::string filePart = pattern.substr(cut);
  if (pattern.size() >= 2 && pattern[1] == ':') return kDosPathNotFound;

  std::string hostDir = ".";
  if (!dirPart.empty()) {
    if (int m = MapDosPath(dirPart, &hostDir)) return m;
  }
  std::string patName, patExt;
  SplitAtLastDot(filePart, &patName, &patExt);

  DIR* d = opendir(hostDir.c_str());
  if (!d) return kDosPathNotFound;
  const std::string prefix = hostDir.back() == '/' ? hostDir : hostDir + "/";
  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string n, x;
    SplitAtLastDot(name, &n, &x);
    if (!MatchPart(patName, n) || !MatchPart(patExt, x)) continue;
    struct stat st;
    if (stat((prefix + name).c_str(), &st) != 0) continue;  // vanished or dangling
    const uint8_t attr = Attributes(name, st);
    if ((attr & special & ~attrMask) != 0) continue;
    DirEntry found;
    found.name = name;
    found.attr = attr;
    found.size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    search->found.push_back(found);
  }
  closedir(d);

  std::sort(search->found.begin(), search->found.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  if (search->found.empty()) return kDosNoMoreFiles;
  *entry = search->found[0];
  search->next = 1;
  return kDosOk;
}

int FindNext(DirSearch* search, DirEntry* entry) {
  if (int f = FaultCheck(DosService::FindNext)) return f;
  if (search->next >= search->found.size()) return kDosNoMoreFiles;
  *entry = search->found[search->next++];
  return kDosOk;
}
