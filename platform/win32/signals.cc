/*
 * On Windows, SignalsStart has nothing to set up and returns at once.
 */
#include "platform/signals.h"

void SignalsStart() {}
