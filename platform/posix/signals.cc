#include "platform/signals.h"

#include <csignal>

void SignalsStart() {
  std::signal(SIGHUP, SIG_IGN);
  // The failed write then takes the path of a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // A look for other holders takes a lease for an instant; a node's open in
  // that instant breaks it, and the notice of the break must not end us.
  std::signal(SIGIO, SIG_IGN);
}
