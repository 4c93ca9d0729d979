// The notices a run could not write, counted where each "Unable to write"
// line is said, so that the run's last word can point the sysop to the
// check.
#pragma once

// One notice lost: its "Unable to write" line was said.
void CountLostNotice();
// How many were lost since the run began.
int LostNotices();
