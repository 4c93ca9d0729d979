// The test build's seam: the hooks of platform/seam.h, implemented in
// tests/seam/*.cc over the state that the fault plan and the test controls
// set.
#pragma once

#include "platform/dos_service.h"

int FaultCheck(DosService service);
void FaultBeforeWrite();
