/*
 * Sorts a name's facts into one obstacle to writing, then words that obstacle, so both answers
 * rest on the same tests.
 */
#include "driver/name_words.h"

WriteObstacle WriteObstacleOf(const DosNameInfo& info) {
  if (!info.Exists) return WriteObstacle::None;
  if (info.Directory) return WriteObstacle::Directory;
  if (!info.Regular) return WriteObstacle::NotAFile;
  // Tested last, so a read-only directory is reported as a directory.
  if (info.ReadOnly) return WriteObstacle::ReadOnly;
  return WriteObstacle::None;
}

std::string WriteObstacleWords(const DosNameInfo& info) {
  switch (WriteObstacleOf(info)) {
    case WriteObstacle::None:
      return "";
    case WriteObstacle::Directory:
      return "a directory";
    case WriteObstacle::NotAFile:
      return "not a file (a device or a pipe)";
    case WriteObstacle::ReadOnly:
      return "read-only";
  }
  return "";
}
