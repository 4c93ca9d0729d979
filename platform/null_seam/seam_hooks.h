// The program's seam: every hook does nothing and compiles away
// (platform/seam.h says what each hook is for).
#pragma once

#include "platform/dos_errors.h"
#include "platform/dos_service.h"

inline int FaultCheck(DosService) { return kDosOk; }
inline void FaultBeforeWrite() {}
