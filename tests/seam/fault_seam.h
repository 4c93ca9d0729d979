// Fault injection for the DOS services, in the test build of the host
// adapters only (platform/seam.h). Tests arm it in-process, lostline_faulty
// from its arguments. Counters run from the last FaultReset().
#pragma once
#include <string>

#include "platform/dos_service.h"

// Makes the k-th call (1-based, counted from now) of `service` fail with
// dosCode; Any counts every service call together.
void FaultFailCall(DosService service, long k, int dosCode);
// Ends the process at once, as a power cut would, before the k-th write
// (DosWrite with any count) reaches the file. Exit status kFaultCrashStatus.
void FaultCrashAtWrite(long k);
constexpr int kFaultCrashStatus = 86;
// Disarms everything and zeroes the counters.
void FaultReset();
// Calls of `service` seen since the last reset.
long FaultCallCount(DosService service);
// While set, DOS calls pass the seam unseen: neither counted nor failed.
// For the controls that look at the handle table through the services.
void FaultHideCalls(bool hide);

const char* DosServiceName(DosService service);
bool DosServiceFromName(const std::string& name, DosService* service);
