#include "platform/delay.h"

#include <chrono>
#include <thread>

namespace {
bool skipDelays = false;
}

void Delay(int milliseconds) {
  if (skipDelays || milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SkipDelaysForTest(bool skip) { skipDelays = skip; }
