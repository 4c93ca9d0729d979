#include "platform/exit_chain.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace {

ExitHandler gHandler = nullptr;

}  // namespace

ExitHandler GetExitHandler() { return gHandler; }

void SetExitHandler(ExitHandler handler) { gHandler = handler; }

void RunExitChain() {
  // Each handler reinstalls the one it replaced, so this walks the chain
  // from the last installed to the first.
  while (ExitHandler h = gHandler) {
    gHandler = nullptr;
    h();
  }
}

void Terminate() {
  RunExitChain();
  ConsoleFlush();
  std::fflush(stdout);
  std::exit(0);
}
