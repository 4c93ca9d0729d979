#include "platform/dos_date.h"

#include <ctime>

#include "platform/seam.h"

void GetDate(int* year, int* month, int* day) {
  if (SeamFixedDate(year, month, day)) return;
  time_t now = time(nullptr);
  struct tm local;
  if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local)) {
    // No clock: a fixed day rather than garbage.
    *year = 1980;
    *month = 1;
    *day = 1;
    return;
  }
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
}
