// Every name a directory search returns, in its order.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/dos_errors.h"

// The code of FindFirst goes to *code; a search that found names must end
// with kDosNoMoreFiles.
inline std::vector<std::string> SearchNames(const std::string& pattern, uint8_t mask,
                                            int* code = nullptr, bool withDetails = true) {
  DirSearch s;
  DirEntry e;
  std::vector<std::string> names;
  int rc = FindFirst(pattern, mask, &s, &e, withDetails);
  if (code) *code = rc;
  while (rc == kDosOk) {
    names.push_back(e.Name);
    rc = FindNext(&s, &e);
  }
  if (!names.empty()) {
    EXPECT_EQ(rc, kDosNoMoreFiles) << pattern;
  }
  return names;
}
