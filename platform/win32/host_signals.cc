/*
 * On Windows, starting host signals is a call that returns at once, its body being empty.
 */
#include "platform/host_signals.h"

void HostSignalsStart() {}
