// The words for what keeps a name from being written as a file, in their
// order: a directory or a device is told as such before its attribute.
#include "driver/name_words.h"

#include <gtest/gtest.h>

namespace {

TEST(NameWordsTest, WhatKeepsANameFromBeingWrittenAsAFile) {
  struct Case {
    const char* what;
    DosNameInfo info;
    const char* words;
  };
  DosNameInfo file;
  file.Exists = true;
  file.Regular = true;
  DosNameInfo readOnly = file;
  readOnly.ReadOnly = true;
  DosNameInfo directory;
  directory.Exists = true;
  directory.Directory = true;
  directory.ReadOnly = true;  // a directory is told as one, whatever its attribute
  DosNameInfo device;
  device.Exists = true;
  device.ReadOnly = true;
  const Case cases[] = {
      {"nothing there", DosNameInfo{}, ""},
      {"a file", file, ""},
      {"a read-only file", readOnly, "read-only"},
      {"a directory", directory, "a directory"},
      {"a device", device, "not a file (a device or a pipe)"},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteObstacleWords(c.info), c.words) << c.what;
}

}  // namespace
