#include "platform/signals.h"

#include <csignal>

void SignalsStart() {
  std::signal(SIGHUP, SIG_IGN);
  // The failed write then takes the path of a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}
