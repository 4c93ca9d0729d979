// The activity-log scan: finds every call that ended in a dropped carrier.
#pragma once
#include <string>

#include "driver/config.h"
#include "driver/lookup.h"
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

// The whole scan: for each dropped carrier one lookup and one notice.
void ScanActivityLog(TextFile& log, const RunConfig& config, UserDatabase& db);
