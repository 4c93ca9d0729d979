// Signals that must not end the program half-way, switched off at its first
// step, before the command line is read.
#pragma once

// A terminal that goes away (SIGHUP) ends nothing; a write past a file-size
// limit fails (EFBIG) instead of ending the program (SIGXFSZ); a write to a
// pipe whose reader has gone (lostline | head -1) fails (EPIPE) instead of
// ending it (SIGPIPE): the run drops the line, the check and the options
// report the failed write; the break of a lease by another program's open
// (SIGIO) is ignored, as the lease is given back at once. Windows has none of these signals: nothing to do
// there.
void SignalsStart();
