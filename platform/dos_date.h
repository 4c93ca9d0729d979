// The system date.
#pragma once

// Today's local calendar date.
void GetDate(int* year, int* month, int* day);
// Test control: a fixed date, or the clock again with year 0.
void SetDateForTest(int year, int month, int day);
