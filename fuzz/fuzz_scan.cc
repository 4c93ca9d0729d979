// The activity-log scan over a log made of the input.
#include "driver/scan.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterScratch();
  fuzz::WriteHostFile("ACTIVITY.LOG", data, size);
  TextFile log;
  fuzz::Require(TextOpenRead(log, "ACTIVITY.LOG"), "the log did not open");
  DroppedCarrier call;
  std::size_t calls = 0;
  while (NextDroppedCarrier(log, &call)) {
    fuzz::Require(call.CallerName.size() <= 255, "caller name longer than 255");
    fuzz::Require(call.CallDate.size() <= 9, "call date longer than 9");
    fuzz::Require(call.DropTime.size() <= 5, "drop time longer than 5");
    // A call takes a start line and a closing line, each at least one byte.
    fuzz::Require(++calls <= size / 2, "more calls than the log has lines for");
  }
  // At the end the scan stays at the end.
  fuzz::Require(!NextDroppedCarrier(log, &call), "a call after the end of the log");
  TextClose(log);
  fuzz::RequireClean(0);
  return 0;
}
