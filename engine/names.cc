#include "engine/names.h"

#include <algorithm>

#include "platform/dos_name.h"

namespace {

std::string CutToNameMax(std::string name) {
  if (name.size() > kFileblockNameMax) name.resize(kFileblockNameMax);
  return name;
}

}  // namespace

void RemoveSpaces(std::string& name) {
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
}

void RemoveSpacesFromFileName(std::string& name) {
  // A host directory may hold a blank ("/srv/my bbs/DB"); a DOS file name
  // cannot.
  const auto last = std::find_if(name.rbegin(), name.rend(), IsDosSeparator).base();
  // `last` is just past the final separator, or the start when there is none, so a bare name is
  // searched whole.
  name.erase(std::remove(last, name.end(), ' '), name.end());
}

void SplitFileblockName(const std::string& name, std::string* dataBase, std::string* indexBase) {
  const std::size_t semi = name.find(';');
  std::string data = semi == std::string::npos ? name : name.substr(0, semi);
  // Without a semicolon both bases are the whole name; a second semicolon would stay in the index
  // part.
  std::string index = semi == std::string::npos ? name : name.substr(semi + 1);
  RemoveSpacesFromFileName(data);
  RemoveSpacesFromFileName(index);
  if (dataBase) *dataBase = std::move(data);
  if (indexBase) *indexBase = std::move(index);
}

bool HasExtension(const std::string& name, std::size_t* dotPos) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    if (dotPos) *dotPos = 0;
    return false;
  }
  // As a length, this value takes in the dot itself: "AB.C" gives 3, and ForceExtension keeps
  // "AB." before the new extension.
  if (dotPos) *dotPos = dot + 1;
  // A dot in a directory's name, written with either separator, is no
  // extension.
  return std::none_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                      IsDosSeparator);
}

std::string ForceExtension(const std::string& name, const std::string& extension) {
  std::size_t dotPos = 0;
  if (HasExtension(name, &dotPos)) return CutToNameMax(name.substr(0, dotPos) + extension);
  return CutToNameMax(name + "." + extension);
}

FileblockFileNames NameFileblockFiles(const std::string& name) {
  std::string dataBase;
  std::string indexBase;
  SplitFileblockName(name.substr(0, kFileblockNameMax), &dataBase, &indexBase);
  FileblockFileNames names;
  names.Data = ForceExtension(dataBase, "DAT");
  names.Index = ForceExtension(indexBase, "IX");
  names.Dialog = ForceExtension(dataBase, "DIA");
  return names;
}

std::string DirectoryOf(const std::string& dosName) {
  const std::size_t cut = dosName.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".\\") : dosName.substr(0, cut + 1);
}
