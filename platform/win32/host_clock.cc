/*
 * Gives today's date in local time, not UTC; always returns true.
 */
#include "platform/host_clock.h"

#include <windows.h>

bool HostToday(int* year, int* month, int* day) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  *year = now.wYear;
  *month = now.wMonth;
  *day = now.wDay;
  return true;
}
