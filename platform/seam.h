// The seam: the few points at which a test build reaches into the host
// adapters. The adapters are built twice from the same sources, and each
// build finds its implementation of these hooks as <seam_hooks.h> on its
// include path:
//   - the program's build takes platform/null_seam/: inline hooks that do
//     nothing, so that nothing of them is left in the compiled program;
//   - the build that the tests, lostline_faulty and the fuzz targets link
//     takes tests/seam/: the real hooks, with the fault plan and the test
//     controls behind them.
//
// The hooks:
//   int FaultCheck(DosService s)  every DOS service asks it first; it counts
//       the call and returns the DOS code the call must fail with, or
//       kDosOk (the null seam: always kDosOk).
//   void FaultBeforeWrite()  DosWrite calls it before it writes; it may end
//       the process there, as a power cut would (the null seam: nothing).
#pragma once

#include "platform/dos_errors.h"
#include "platform/dos_service.h"

#include <seam_hooks.h>
