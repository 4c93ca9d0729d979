// The test build's seam: the hooks of platform/seam.h, implemented in
// tests/seam/*.cc over the state that the fault plan and the test controls
// set.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos_service.h"

int FaultCheck(DosService service);
void FaultBeforeWrite();
bool FaultDiskFull();
void FaultNoteWrite(const std::string& hostPath);
void FaultNoteCreated(const std::string& hostPath);
void FaultNoteDeleted(const std::string& hostPath);
void FaultNoteCommitted(const std::string& hostPath);
bool SeamFixedDate(int* year, int* month, int* day);
bool SeamSkipDelays();
int SeamHandleLimit(int normal);
bool SeamAllocationFails();
int32_t SeamHeapBudget(int32_t normal);
void SeamHeapLive(int64_t live);
void SeamConsoleOutput(std::string** sink, bool* terminal);
void SeamConsoleScreen(const unsigned char* cells);
bool SeamForgetPinnedDirectories();
void SeamPendingIo(int* pending);
