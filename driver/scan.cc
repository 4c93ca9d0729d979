#include "driver/scan.h"

#include <string_view>

#include "platform/delay.h"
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

// The log ended in the middle of a line while another program may still be
// writing it: reads again until it grows or has not grown for
// kLogAwaitQuietMs. True when it grew.
bool AwaitLineEnd(TextFile& file, LogTailSeen& seen) {
  const FileHolders holders = TextHolders(file);
  seen.Met = true;
  seen.Holders = holders;
  if (!LogAwaitsLineEnd(holders)) return false;
  for (int quiet = 0; quiet < kLogAwaitQuietMs && seen.WaitedMs < kLogAwaitLongestMs; quiet += kLogAwaitStepMs) {
    Delay(kLogAwaitStepMs);
    seen.WaitedMs += kLogAwaitStepMs;
    if (TextReadAgain(file)) return true;
    if (!file.Unended) return false;  // the read failed
  }
  return false;
}

// The next line of the log that holds `mark`, into `line`; the lines
// before it are passed over. False at the end of the log and when a read
// failed; the failure's pending code is settled here, since nothing can be
// done about it but to end the scan (a line read only in part is not
// taken). With `seen`, an unended last line is waited for as LogTail says;
// without it, taken as it stands.
bool ReadLogLineWith(TextFile& file, LogTail tail, LogTailSeen* seen, std::string_view mark,
                     std::string& line) {
  for (;;) {
    const bool found = TextReadLineWith(file, mark, line, kMaxText);
    if (TakeIoResult() != 0) return false;
    if (!file.Unended) return found;
    if (tail == LogTail::Leave || seen == nullptr) return false;
    if (tail == LogTail::LeaveWhileHeld) {
      seen->Met = true;
      seen->Holders = TextHolders(file);
      if (LogAwaitsLineEnd(seen->Holders)) return false;
    } else if (AwaitLineEnd(file, *seen)) {
      continue;
    }
    if (TakeIoResult() != 0) return false;
    // Taken as it stands.
    file.Tail = TextTail::Take;
    TextReadAgain(file);
    const bool taken = TextReadLineWith(file, mark, line, kMaxText);
    file.Tail = TextTail::Hold;
    seen->Unended = true;
    return TakeIoResult() == 0 && taken;
  }
}

void CutStartLine(const std::string& line, DroppedCarrier* call) {
  // The character just before the first "[" is the space that ends the name.
  const long bracket = TextPos("[", line);
  call->CallerName = TextCopy(line, kNameStart, bracket - 8);
  call->CallDate = TextCopy(line, static_cast<long>(line.size()) - (kDateLength - 1), kDateLength);
}

bool NextDrop(TextFile& file, LogTail tail, LogTailSeen* seen, ScanState& scan, DroppedCarrier* call,
              long* callsBegun) {
  std::string line;
  for (;;) {
    if (!scan.InCall) {
      // Looking for a start line.
      if (!ReadLogLineWith(file, tail, seen, kStartMark, line)) return false;
      CutStartLine(line, &scan.Call);
      scan.PrevCallAt = scan.CallAt;
      scan.CallAt = file.LineAt;
      scan.InCall = true;
      if (callsBegun) ++*callsBegun;
    }

    // Looking for its closing line; a start line on the way is passed over.
    if (!ReadLogLineWith(file, tail, seen, kCloseMark, line)) return false;
    scan.InCall = false;

    if (Holds(line, kDropMark)) {
      *call = scan.Call;
      call->DropTime = TextCopy(line, 1, kTimeLength);
      return true;
    }
  }
}

}  // namespace

bool LogAwaitsLineEnd(FileHolders holders) { return holders != FileHolders::None; }

bool OpenActivityLog(ActivityLog& log, const std::string& dosName) {
  log.TailSeen = LogTailSeen{};
  log.Scan = ScanState{};
  if (!TextOpenRead(log.File, dosName)) return false;
  log.File.Tail = TextTail::Hold;
  return true;
}

bool NextDroppedCarrier(ActivityLog& log, DroppedCarrier* call, long* callsBegun) {
  return NextDrop(log.File, log.Tail, &log.TailSeen, log.Scan, call, callsBegun);
}

bool NextDroppedCarrier(TextFile& log, DroppedCarrier* call, long* callsBegun) {
  ScanState scan;
  return NextDrop(log, LogTail::Await, nullptr, scan, call, callsBegun);
}
