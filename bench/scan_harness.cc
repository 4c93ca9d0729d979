// Runs the activity-log scan alone over a log: the NextDroppedCarrier loop,
// counting the dropped carriers, with no lookups and no notices. Prints the
// count, the time and the peak resident memory.
//
//   scan_harness LOGFILE     (a DOS name of at most 79 characters)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "driver/scan.h"
#include "platform/text_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOGFILE\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  TextFile log;
  if (!TextOpenRead(log, argv[1])) {
    std::fprintf(stderr, "cannot open %s (DOS error %d)\n", argv[1], TakeIoResult());
    return 1;
  }
  long drops = 0;
  DroppedCarrier call;
  while (NextDroppedCarrier(log, &call)) ++drops;
  TextClose(log);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("drops %ld ms %.1f maxrss_kib %ld\n", drops, ms, usage.ru_maxrss);
  return 0;
}
