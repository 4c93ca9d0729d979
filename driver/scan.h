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

// Reads on from the log's current place to the next dropped carrier.
// False when the log came to its end first. With `callsBegun`, every call
// begun on the way (that one included) is counted there.
bool NextDroppedCarrier(TextFile& log, DroppedCarrier* call, long* callsBegun = nullptr);
