/*
 * Cuts, copies, searches and upper-cases texts without changing the arguments, turning 1-based
 * positions into std::string's 0-based ones and back.
 */
#include "platform/text.h"

#include <algorithm>

std::string TextCut(const std::string& s, std::size_t max) {
  return s.size() <= max ? s : s.substr(0, max);
}

std::string TextCopy(const std::string& s, long pos, long count) {
  if (pos < 1) pos = 1;
  if (count <= 0) return std::string();
  const std::size_t start = static_cast<std::size_t>(pos - 1);
  // For a start past the end, the subtraction below would wrap around and substr would throw.
  if (start >= s.size()) return std::string();
  const std::size_t n = std::min(static_cast<std::size_t>(count), s.size() - start);
  return s.substr(start, n);
}

long TextPos(const std::string& sub, const std::string& s) {
  // An empty text occurs nowhere: there is no first character to report.
  if (sub.empty()) return 0;
  const std::size_t at = s.find(sub);
  // "B" in "AB" is found at index 1, so the result is 2.
  return at == std::string::npos ? 0 : static_cast<long>(at) + 1;
}

std::string TextUpper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = FoldCase(c);
  return out;
}
