/*
 * Breaks the system time into today's local calendar date.
 */
#include "platform/host_clock.h"

#include <ctime>

bool HostToday(int* year, int* month, int* day) {
  time_t now = time(nullptr);
  struct tm local;
  // On failure the outputs keep their old values.
  if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local)) return false;
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
  return true;
}
