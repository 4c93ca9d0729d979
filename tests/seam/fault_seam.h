// Fault injection for the DOS services, in the test build of the host
// adapters only (platform/seam.h). Tests arm it in-process, lostline_faulty
// from its arguments. Counters run from the last FaultReset().
#pragma once
#include <functional>
#include <string>

#include "platform/dos_service.h"

// Makes the k-th call (1-based, counted from now) of `service` fail with
// dosCode; Any counts every service call together.
void FaultFailCall(DosService service, long k, int dosCode);
// Makes every call of `service` from the k-th on fail with dosCode: a share
// that went away, a disk that stays refused.
void FaultFailFrom(DosService service, long k, int dosCode);
// From the k-th write on, every write of one byte or more writes nothing, as
// on a disk that stays full (a short count, no error). Cuts still work.
void FaultDiskFullFrom(long k);
// Ends the process at once, as a power cut would, before the k-th write
// (DosWrite with any count) reaches the file. Exit status kFaultCrashStatus.
void FaultCrashAtWrite(long k);
constexpr int kFaultCrashStatus = 86;
// A power cut before the k-th write, create, cut or delete (counted
// together): every file the run changed goes back to what it held at its
// last commit, or, never committed, to what it held before the run changed
// it; names are kept, so a file the run created is there and empty, one it
// deleted is gone. Then the process ends with kFaultCrashStatus.
void FaultPowerLossAt(long k);
// The same power cut now (at the end of a run that made fewer changes).
[[noreturn]] void FaultPowerLossNow();
// Runs `action` right before the k-th call of `service` does its work: a
// change made by someone else between two steps of a run.
void FaultBeforeCall(DosService service, long k, std::function<void()> action);
// Disarms everything and zeroes the counters.
void FaultReset();
// Calls of `service` seen since the last reset.
long FaultCallCount(DosService service);
// While set, DOS calls pass the seam unseen: neither counted nor failed.
// For the controls that look at the handle table through the services.
void FaultHideCalls(bool hide);

const char* DosServiceName(DosService service);
bool DosServiceFromName(const std::string& name, DosService* service);
