// The system date.
#pragma once

// Today's local calendar date.
void GetDate(int* year, int* month, int* day);
