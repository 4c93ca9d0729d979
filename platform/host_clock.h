// The host's clock, behind the system date (dos_date.cc).
#pragma once

// Today's local calendar date; false when the host cannot tell it.
bool HostToday(int* year, int* month, int* day);
