// A Fileblock's name and the names of its files. No status, no file work.
#pragma once
#include <cstddef>
#include <string>

// Far beyond what the configuration can give (a directory of 255
// characters, a separator and "allusers"), so that no host path is cut.
constexpr std::size_t kFileblockNameMax = 512;

void RemoveSpaces(std::string& name);
// Deletes the blanks after the last directory separator; the directory part
// is kept as given.
void RemoveSpacesFromFileName(std::string& name);
void SplitFileblockName(const std::string& name, std::string* dataBase, std::string* indexBase);
// Position (1-based) of the last "." in *dotPos (0 when none); true when
// there is one and no "\" after it.
bool HasExtension(const std::string& name, std::size_t* dotPos);
std::string ForceExtension(const std::string& name, const std::string& extension);

// The names of a Fileblock's three files, derived from the Fileblock name as
// every open and the inspection take it: its first kFileblockNameMax
// characters, split at the first ";" and blanks dropped from each file-name
// part; the data base name gives DAT and DIA, the index base name IX.
struct FileblockFileNames {
  std::string Data;
  std::string Index;
  std::string Dialog;
};
FileblockFileNames NameFileblockFiles(const std::string& name);

// The directory part of a DOS name, ending in a separator; the current
// directory for a name without one.
std::string DirectoryOf(const std::string& dosName);
