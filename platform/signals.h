// Signals that must not end a run half-way, switched off at the program's
// first step.
#pragma once

// A terminal that goes away (SIGHUP) ends nothing, and a write past a
// file-size limit fails (EFBIG) instead of ending the program (SIGXFSZ).
// Windows has neither signal: nothing to do there.
void SignalsStart();
