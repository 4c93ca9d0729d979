// A run with --new: where in the activity log it starts reading, found from
// the position the last such run left, and the position it leaves.
#pragma once
#include <cstdint>
#include <string>

#include "driver/config.h"
#include "driver/position.h"
#include "driver/scan.h"

// What became of the log since the position was taken, and so where the run
// starts reading.
enum class StartFrom {
  NoPosition,  // no --new run has finished here: the whole log
  Grown,       // the log grew, or is as it was: from the position
  Rotated,     // renamed away, a new log begun: the rest of the old one, then the new log
  CutBack,     // emptied in place after a copy: the rest of the copy, then the log
  Rewritten,   // rewritten to keep its last part: after the anchor
  OlderCopy,   // an older copy of it put back: nothing, from its end
  NotFound,    // none of these: the log from its start when it is smaller, else from its end
  Unusable,    // the position and its copy damaged or another board's: from the log's end
};

struct FollowPlan {
  StartFrom From = StartFrom::NoPosition;
  std::string Before;   // Rotated, CutBack: the file read first, from BeforeAt to its end
  int64_t BeforeAt = 0;
  int64_t LogAt = 0;    // where the log is read from
  int64_t LogSize = 0;
  int64_t Unaccounted = 0;  // NotFound: bytes that no file beside the log accounts for
};

// Decides where to start, reading only; `log` is the open activity log,
// whose place it leaves at LogAt.
FollowPlan PlanFollow(const PositionFound& found, const std::string& logName, TextFile& log);
// The run's one line about it on standard error; "" when there is nothing
// to say.
std::string FollowLine(const PositionFound& found, const FollowPlan& plan);
// The check's words: where the next run would start reading, and why.
std::string FollowWords(const PositionFound& found, const FollowPlan& plan);

// The file a run with --new reads first (plan.Before), opened for the scan
// at BeforeAt, its unended last line left while another program holds it.
// False, the failure pending, when it cannot be opened.
bool OpenReadFirst(const FollowPlan& plan, ActivityLog& before);
// After the file read first, scanned to its end: whether the log is read
// next (not while another program still writes that file's last line).
// When it is, the scan's state goes on into the log, so that a call begun
// there and dropped in the log is noticed.
bool GoOnInTheLog(const ActivityLog& before, ActivityLog& log);

// Where the file the scan read ends for the next run: before its unended
// last line, and before the start line of a call still open (CallAt).
int64_t FollowedEnd(const ActivityLog& log);
// Where the anchor of that end begins: the last start line before it (-1
// when the scan took none).
int64_t AnchorFrom(const ActivityLog& log);
// The position of the open file `file` at `offset`; false when the file
// cannot be read. It reads the file where it must, so its place for the
// reader is left anywhere: a reader goes on from TextReadFrom.
bool PositionOf(TextFile& file, int64_t offset, int64_t anchorFrom, FollowedFile* followed);
