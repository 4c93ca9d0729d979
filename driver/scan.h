// The activity-log scan: finds every call that ended in a dropped carrier.
// It only reads the log; what is done with each call is the run's.
#pragma once
#include <cstdint>
#include <string>

#include "platform/file_holders.h"
#include "platform/text_file.h"

struct DroppedCarrier {
  std::string CallerName;  // at most 255
  std::string CallDate;    // at most 9
  std::string DropTime;    // at most 5
};

// Whether the scan waits for the log's unended last line, given who else
// holds the log: unless no other program is proven to have it open (an
// account that cannot prove it waits too: a line taken half-written is a
// call lost, a wait costs at most kLogAwaitQuietMs).
bool LogAwaitsLineEnd(FileHolders holders);
// How long the scan waits for the log to grow before it takes the last
// line as it stands, and how often it reads again meanwhile; and the
// longest it waits in all, growth included: a writer that trickles bytes
// without ever ending its line must not keep an unattended run from its end.
constexpr int kLogAwaitQuietMs = 2000;
constexpr int kLogAwaitStepMs = 10;
constexpr int kLogAwaitLongestMs = 30000;

// What the scan met at the log's end in the middle of a line.
struct LogTailSeen {
  bool Met = false;  // the end came in the middle of a line at least once
  FileHolders Holders = FileHolders::None;  // who held the log when it last came
  int32_t WaitedMs = 0;  // waited for the log to grow, in all
  bool Unended = false;  // the last line read had no line end when it was taken
};

// What to do with a last line the log holds without its line end.
enum class LogTail : uint8_t {
  Await,  // a run reading the whole log: wait while another program may write it
  Leave,  // a run that reads only what the log gained: leave it for the next run
  LeaveWhileHeld,  // a log renamed away: leave it while another program may write it
};

// Where the scan stands between two reads: looking for a start line, or
// for the closing line of the call whose start line stood at CallAt.
struct ScanState {
  bool InCall = false;
  DroppedCarrier Call;  // its name and date
  int64_t CallAt = -1;  // the offset of the last start line taken; -1 for none
  int64_t PrevCallAt = -1;  // of the one before it
};

// The activity log as the scan reads it.
struct ActivityLog {
  TextFile File;
  LogTail Tail = LogTail::Await;
  LogTailSeen TailSeen;
  ScanState Scan;
};

// Opens the activity log for the scan, as the run and the check read it:
// the BBS writes a line in more than one write, so a last line without its
// line end is waited for while another program may be writing the log
// (LogTail::Await). False, the failure pending, when it cannot be opened.
bool OpenActivityLog(ActivityLog& log, const std::string& dosName);

// Reads on from the log's current place to the next dropped carrier.
// False when the log came to its end first; a call still open there stays
// in log.Scan, and goes on in whatever is read next. With `callsBegun`,
// every call begun on the way (that one included) is counted there.
bool NextDroppedCarrier(ActivityLog& log, DroppedCarrier* call, long* callsBegun = nullptr);
// The same over any text file, its last line taken as it reads it.
bool NextDroppedCarrier(TextFile& log, DroppedCarrier* call, long* callsBegun = nullptr);
