#include "platform/host_signals.h"

#include <csignal>

void HostSignalsStart() {
  std::signal(SIGHUP, SIG_IGN);
  // The failed write then takes the path of a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
}
