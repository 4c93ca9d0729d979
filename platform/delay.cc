/*
 * Blocks the calling thread, unless the seam skips delays.
 */
#include "platform/delay.h"

#include <chrono>
#include <thread>

#include "platform/seam.h"

void Delay(int milliseconds) {
  // Zero or less returns without sleeping.
  if (SeamSkipDelays() || milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
