#include "platform/dos_date.h"

#include <ctime>

namespace {

int gYear = 0;  // 0: the clock
int gMonth = 0;
int gDay = 0;

}  // namespace

void GetDate(int* year, int* month, int* day) {
  if (gYear != 0) {
    *year = gYear;
    *month = gMonth;
    *day = gDay;
    return;
  }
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

void SetDateForTest(int year, int month, int day) {
  gYear = year;
  gMonth = month;
  gDay = day;
}
