// Lines of an activity log in the forms the BBS writes them, and the bytes
// of a text file made of CR LF lines.
#pragma once
#include <string>
#include <vector>

#include "tests/support/expected_notice.h"

inline std::string StartLine(const std::string& time, const std::string& name,
                             const std::string& date) {
  return time + " " + name + " [Node 1] connected at 14400 bps on " + date;
}
inline std::string DropLine(const std::string& time, int minutes) {
  return time + " DROPPING CARRIER, " + std::to_string(minutes) + " minutes remaining.";
}
inline std::string LogoffLine(const std::string& time) {
  return time + " Logoff, 7 minutes remaining.";
}

inline std::string CrlfLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += Crlf(l);
  return all;
}
