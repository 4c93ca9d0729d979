#include "platform/dos_date.h"

#include "platform/host_clock.h"
#include "platform/seam.h"

void GetDate(int* year, int* month, int* day) {
  if (SeamFixedDate(year, month, day)) return;
  if (!HostToday(year, month, day)) {
    // No clock: a fixed day rather than garbage.
    *year = 1980;
    *month = 1;
    *day = 1;
  }
}
