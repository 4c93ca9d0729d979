// The activity-log scan: finds every call that ended in a dropped carrier.
// It only reads the log; what is done with each call is the run's.
#pragma once
#include <string>

#include "platform/text_file.h"

struct DroppedCarrier {
  std::string CallerName;  // at most 255
  std::string CallDate;    // at most 9
  std::string DropTime;    // at most 5
};

// Opens the activity log for the scan, as the run and the check read it:
// the BBS writes a line in more than one write, so a last line without its
// line end is waited for while another program may be writing the log
// (TextTail::Await). False, the failure pending, when it cannot be opened.
bool OpenActivityLog(TextFile& log, const std::string& dosName);

// Reads on from the log's current place to the next dropped carrier.
// False when the log came to its end first. With `callsBegun`, every call
// begun on the way (that one included) is counted there.
bool NextDroppedCarrier(TextFile& log, DroppedCarrier* call, long* callsBegun = nullptr);
