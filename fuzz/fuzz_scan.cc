// The activity-log scan over a log made of the input, compared call by
// call with a plain reading of the log's rules. When the first byte has its
// top bit set, the input is placed after filler lines so that it begins
// just before the end of the text layer's first 65520-byte block (the low
// seven bits give how far before), where lines are split across blocks.
#include <string>
#include <vector>

#include "driver/scan.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kBlock = 65520;

// Complete lines of dots, `length` bytes in all.
std::string Filler(std::size_t length) {
  std::string s;
  while (s.size() < length) {
    const std::size_t room = length - s.size();
    const std::size_t dots = room >= 202 ? 200 : (room >= 2 ? room - 2 : 0);
    s.append(dots, '.');
    s.append(room >= 2 ? "\r\n" : "\r");
  }
  return s;
}

std::string Copy(const std::string& s, long pos, long count) {
  if (pos < 1) pos = 1;
  if (count < 0) count = 0;
  if (static_cast<std::size_t>(pos) > s.size()) return "";
  return s.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(count));
}

long Pos(const std::string& sub, const std::string& s) {
  const std::size_t at = s.find(sub);
  return at == std::string::npos ? 0 : static_cast<long>(at) + 1;
}

// The log's lines: each ends at CR (with an LF right after it), or at a
// bare LF; the log ends at its end or at its first Ctrl-Z; a line gives its
// first 255 characters.
std::vector<std::string> Lines(const std::string& log) {
  const std::size_t end = std::min(log.find('\x1A'), log.size());
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < end) {
    std::size_t j = i;
    while (j < end && log[j] != '\r' && log[j] != '\n') ++j;
    lines.push_back(log.substr(i, std::min<std::size_t>(j - i, 255)));
    if (j < end && log[j] == '\r' && j + 1 < end && log[j + 1] == '\n') ++j;
    i = j + 1;
  }
  return lines;
}

std::vector<DroppedCarrier> Reference(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  std::vector<DroppedCarrier> calls;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& start = lines[i];
    if (Pos("bps", start) == 0) continue;
    DroppedCarrier c;
    c.CallerName = Copy(start, 7, Pos("[", start) - 8);
    c.CallDate = Copy(start, static_cast<long>(start.size()) - 8, 9);
    std::size_t k = i + 1;
    while (k < lines.size() && Pos("minutes remaining.", lines[k]) == 0) ++k;
    if (k == lines.size()) break;
    if (Pos("DROPPING CARRIER", lines[k]) != 0) {
      c.DropTime = Copy(lines[k], 1, 5);
      calls.push_back(c);
    }
    i = k;
  }
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterScratch();
  std::string log;
  if (size > 0 && (data[0] & 0x80) != 0) {
    log = Filler(kBlock - (data[0] & 0x7F));
    ++data;
    --size;
  }
  log.append(reinterpret_cast<const char*>(data), size);
  fuzz::WriteHostFile("ACTIVITY.LOG", reinterpret_cast<const uint8_t*>(log.data()), log.size());

  const std::vector<DroppedCarrier> expected = Reference(log);
  TextFile file;
  fuzz::Require(TextOpenRead(file, "ACTIVITY.LOG"), "the log did not open");
  DroppedCarrier call;
  std::size_t n = 0;
  while (NextDroppedCarrier(file, &call)) {
    fuzz::Require(n < expected.size(), "a dropped carrier the log does not hold");
    const DroppedCarrier& e = expected[n++];
    fuzz::Require(call.CallerName == e.CallerName, "caller name differs");
    fuzz::Require(call.CallDate == e.CallDate, "call date differs");
    fuzz::Require(call.DropTime == e.DropTime, "drop time differs");
  }
  fuzz::Require(n == expected.size(), "a dropped carrier was missed");
  // At the end the scan stays at the end.
  fuzz::Require(!NextDroppedCarrier(file, &call), "a call after the end of the log");
  TextClose(file);
  fuzz::RequireClean(0);
  return 0;
}
