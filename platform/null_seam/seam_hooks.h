// The program's seam: every hook does nothing and compiles away
// (platform/seam.h says what each hook is for).
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos_errors.h"
#include "platform/dos_service.h"

inline int FaultCheck(DosService) { return kDosOk; }
inline void FaultBeforeWrite() {}
inline bool FaultDiskFull() { return false; }
inline void FaultNoteWrite(const std::string&) {}
inline void FaultNoteCreated(const std::string&) {}
inline void FaultNoteDeleted(const std::string&) {}
inline void FaultNoteCommitted(const std::string&) {}
inline bool SeamFixedDate(int*, int*, int*) { return false; }
inline bool SeamSkipDelays() { return false; }
inline int SeamHandleLimit(int normal) { return normal; }
inline bool SeamAllocationFails() { return false; }
inline int32_t SeamHeapBudget(int32_t normal) { return normal; }
inline void SeamHeapLive(int64_t) {}
inline void SeamConsoleOutput(std::string**, bool*) {}
inline void SeamConsoleScreen(const unsigned char*) {}
inline bool SeamForgetPinnedDirectories() { return false; }
inline void SeamPendingIo(int*) {}
