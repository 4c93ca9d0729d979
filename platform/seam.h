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
//   bool FaultDiskFull()  DosWrite asks it before a write of one byte or
//       more; true when the disk is full for it (null: false).
//   void FaultNoteWrite/Created/Deleted/Committed(const std::string& host)
//       the file services tell what they did to which host file, so that a
//       simulated power cut knows what each file held at its last commit:
//       before a write or cut, after a create, a delete and a commit
//       (null: nothing).
//   bool SeamFixedDate(int* y, int* m, int* d)  GetDate asks it first; true
//       when a test fixed the date, which it then stores (null: false).
//   bool SeamSkipDelays()  whether Delay returns at once (null: false).
//   int SeamHandleLimit(int normal)  the size of the DOS handle table, the
//       standard handles included (null: `normal`).
//   bool SeamAllocationFails()  HeapAlloc asks it first; it counts the
//       allocation and says whether this one must fail (null: false).
//   int32_t SeamHeapBudget(int32_t normal)  the heap's size (null: `normal`).
//   void SeamHeapLive(int64_t live)  the heap tells its live bytes after
//       each change (null: nothing).
//   void SeamConsoleOutput(std::string** sink, bool* terminal)  ConsoleInit
//       asks it once it has chosen the output; a test may send the output
//       to a string instead, in plain or terminal form (null: unchanged).
//   void SeamConsoleScreen(const unsigned char* cells)  ConsoleInit tells
//       where the screen's 25 x 80 characters lie (null: nothing).
//   bool SeamForgetPinnedDirectories()  the path mapping asks it before it
//       looks at the directories it was told to pin; true once after a
//       test asked to forget them all (null: false).
//   void SeamPendingIo(int* pending)  the text-file layer passes its pending
//       I/O error code before it looks at it; a test may set it there
//       (null: unchanged).
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos_errors.h"
#include "platform/dos_service.h"

#include <seam_hooks.h>
