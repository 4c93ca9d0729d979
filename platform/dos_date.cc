#include "platform/dos_date.h"

#include "platform/host_clock.h"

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
  if (!HostToday(year, month, day)) {
    // No clock: a fixed day rather than garbage.
    *year = 1980;
    *month = 1;
    *day = 1;
  }
}

void SetDateForTest(int year, int month, int day) {
  gYear = year;
  gMonth = month;
  gDay = day;
}
