#include "driver/scan.h"

#include <string_view>

#include "platform/text.h"

namespace {

constexpr std::string_view kStartMark = "bps";
constexpr std::string_view kCloseMark = "minutes remaining.";
constexpr std::string_view kDropMark = "DROPPING CARRIER";

// Characters 1 to 6 of a start line hold the time; the name follows.
constexpr long kNameStart = 7;
constexpr long kDateLength = 9;
constexpr long kTimeLength = 5;

bool Holds(const std::string& line, std::string_view mark) {
  return std::string_view(line).find(mark) != std::string_view::npos;
}

// The next line of the log that holds `mark`, into `line`; the lines
// before it are passed over. False at the end of the log and when a read
// failed; the failure's pending code is settled here, since nothing can be
// done about it but to end the scan (a line read only in part is not
// taken).
bool ReadLogLineWith(TextFile& log, std::string_view mark, std::string& line) {
  const bool found = TextReadLineWith(log, mark, line, kMaxText);
  return TakeIoResult() == 0 && found;
}

void CutStartLine(const std::string& line, DroppedCarrier* call) {
  // The character just before the first "[" is the space that ends the name.
  const long bracket = TextPos("[", line);
  call->CallerName = TextCopy(line, kNameStart, bracket - 8);
  call->CallDate = TextCopy(line, static_cast<long>(line.size()) - (kDateLength - 1), kDateLength);
}

}  // namespace

bool OpenActivityLog(TextFile& log, const std::string& dosName) {
  if (!TextOpenRead(log, dosName)) return false;
  log.Tail = TextTail::Await;
  return true;
}

bool NextDroppedCarrier(TextFile& log, DroppedCarrier* call, long* callsBegun) {
  std::string line;
  for (;;) {
    // Looking for a start line.
    if (!ReadLogLineWith(log, kStartMark, line)) return false;
    CutStartLine(line, call);
    if (callsBegun) ++*callsBegun;

    // Looking for its closing line; a start line on the way is passed over.
    if (!ReadLogLineWith(log, kCloseMark, line)) return false;

    if (Holds(line, kDropMark)) {
      call->DropTime = TextCopy(line, 1, kTimeLength);
      return true;
    }
  }
}
