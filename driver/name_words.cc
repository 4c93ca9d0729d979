#include "driver/name_words.h"

std::string WriteObstacleWords(const DosNameInfo& info) {
  if (!info.Exists) return "";
  if (info.Directory) return "a directory";
  if (!info.Regular) return "not a file (a device or a pipe)";
  if (info.ReadOnly) return "read-only";
  return "";
}
